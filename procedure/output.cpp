// The OUTPUT statement data sets: their layout, made once at set-up (capgout), and one
// observation per BY group or CLASS cell written from the bound buffers (uniout), and the
// variables' box-plot summaries saved to the step's utility file (unioutp), and the
// univariate procedure's filling of the OUTPUT row from the statistics record (uniouts).
//
// Layout of one data set: BY variables, ID variables (PROC flag 66), CLASS variables, then
// per statistic keyword in keyword order one variable per named analysis variable, then
// the PCTLPTS= percentiles (prefix of each analysis variable followed by each suffix).
// Statistic and percentile variables read consecutive doubles of the step's OUTPUT row,
// in that order, statement after statement; the per-cell computation fills the row.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/connection.h"
#include "common/textnum.h"
#include "procedure/outputs.h"
#include "records/outvars.h"
#include "records/statrecord.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr int out_data_set_slot = slot::output::out;
constexpr int pctlpts_slot = slot::output::pctlpts;
constexpr int pctlname_slot = slot::output::pctlname;
constexpr int pctlpre_slot = slot::output::pctlpre;
constexpr int first_statistic_slot = slot::output::n;
constexpr int first_limit_slot = slot::output::cpklcl;  // CPKLCL and the confidence limits after it
constexpr int last_statistic_slot = slot::output::cpuucl;
constexpr int first_percentile_keyword = 20;  // P99 ... P1
constexpr int last_percentile_keyword = 28;
constexpr int proc_var_slot = slot::proc::variables;
constexpr int proc_id_flag = 66;
constexpr int first_quantile_slot = slot::output::max;  // MAX ... MODE: the quantile block
constexpr int first_test_slot = slot::output::t;        // T ... PROBS: the location tests
constexpr int normal_slot = slot::output::normal;       // NORMAL, PROBN
constexpr int first_robust_slot = slot::output::gini;   // GINI ... STD_QN: the robust scales
constexpr int last_robust_slot = slot::output::std_qn;
constexpr double whole_tolerance = 1.110223024625157e-13;
constexpr int name_width = 32;

bool is_output(const StatementNode* s) { return std::strncmp(s->keyword, "OUTPUT  ", 8) == 0; }

int list_length(const StatementNode* s, int slot)
{
    if (slot >= s->option_count) return 0;
    const OptionSlot& o = s->options[slot];
    return o.given == option_list && o.ptr != nullptr ? o.count : 0;
}

// The k-th name of a new-name list, blank-trimmed.
std::string list_name(const StatementNode* s, int slot, int k)
{
    const char* text = nullptr;
    int length = 0;
    if (k >= list_length(s, slot) || zgetnmr(s->options[slot].ptr, k, &text, &length) != 0 || text == nullptr) return {};
    return std::string(text, static_cast<std::size_t>(wzstrip(text, length)));
}

// Values the statement puts into the OUTPUT row: its statistics and percentiles.
int row_values(const ProcedureContext* context, const StatementNode* s, int last_slot)
{
    const int nv = context->variable_count;
    int n = 0;
    for (int slot = first_statistic_slot; slot <= last_slot; ++slot) n += min(list_length(s, slot), nv);
    const int points = list_length(s, pctlpts_slot);
    const int prefixes = list_length(s, pctlpre_slot);
    if (points > 0 && prefixes > 0) n += min(prefixes, nv) * points;
    return n;
}

bool ids_in_output(const ProcedureContext* context) { return context->id_count > 0 && statement_flag(context->statements, proc_id_flag); }

// All variables of the statement's data set, row values and BY, ID and CLASS variables.
int variable_total(const ProcedureContext* context, const StatementNode* s, int last_slot)
{
    int n = row_values(context, s, last_slot) + context->by_count + context->class_descriptors[0].variable_count;
    if (ids_in_output(context)) n += context->id_count;
    return n;
}

// A catalog text with its {s}, {d} and {g} places filled in order from `args`.
template <class Message>
std::string catalog_text(Message message, const std::vector<std::string>& args = {})
{
    const std::string in = label_text(message);
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '{' && i + 2 < in.size() && in[i + 2] == '}' && std::strchr("sdg", in[i + 1]) != nullptr) {
            if (next < args.size()) out += args[next];
            ++next;
            i += 2;
            continue;
        }
        out += in[i];
    }
    return out;
}

std::string number_text(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", x);
    return text;
}

// The name suffix of a PCTLPTS= percentage: a whole number as such ("95"), otherwise the
// value truncated to tenths with "_" for the point ("2_5").
std::string percentile_suffix(double percent)
{
    const double whole = std::trunc(percent);
    char text[32];
    if (std::fabs(percent - whole) <= whole_tolerance) {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(whole));
        return text;
    }
    std::snprintf(text, sizeof text, "%8.1f", std::trunc(percent * 10.0) / 10.0);
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ') continue;
        out += *p == '.' ? '_' : *p;
    }
    return out;
}

// The percentile variables' names of a statement: prefix of each analysis variable (k
// outer) followed by each suffix (l inner).
std::vector<std::string> percentile_names(const ProcedureContext* context, const StatementNode* s)
{
    std::vector<std::string> names;
    const int points = list_length(s, pctlpts_slot);
    const int prefixes = min(list_length(s, pctlpre_slot), context->variable_count);
    if (points <= 0 || prefixes <= 0) return names;
    const auto* percents = static_cast<const double*>(s->options[pctlpts_slot].ptr);
    std::vector<std::string> suffixes;
    std::size_t width = 0;
    for (int l = 0; l < points; ++l) {
        std::string suffix = l < list_length(s, pctlname_slot) ? list_name(s, pctlname_slot, l) : percentile_suffix(percents[l]);
        width = std::max(width, suffix.size());
        suffixes.push_back(std::move(suffix));
    }
    width = std::min<std::size_t>(width, name_width - 1);
    for (int k = 0; k < prefixes; ++k) {
        std::string prefix = list_name(s, pctlpre_slot, k);
        prefix = prefix.substr(0, name_width - width);
        for (const std::string& suffix : suffixes) names.push_back(prefix + suffix.substr(0, width));
    }
    return names;
}

bool same_name(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// One variable of the module's own: numeric, 8 bytes, bound to `value`.
int define_number(ValuePutter* putter, const std::string& name, const std::string& label, double* value)
{
    return define_own_variable(putter, name.c_str(), static_cast<int>(name.size()), label, variable_numeric, 8, value);
}

// A copy of an input variable's definition bound to the module's buffer.
int define_copy(ProcedureContext* context, ValuePutter* putter, int number, void* buffer, int length)
{
    VariableInfo* input = nullptr;
    if (xvname(context->input, number, &input) != 0 || input == nullptr) return 1;
    VariableInfo info = *input;
    info.number = 0;
    return xvputd(putter, &info, 0, buffer, input->type == variable_character ? length : 8, 0, 0);
}

// The name of an input variable.
std::string input_name(ProcedureContext* context, int number)
{
    VariableInfo* info = nullptr;
    if (xvname(context->input, number, &info) != 0 || info == nullptr || info->name == nullptr) return {};
    return std::string(info->name, static_cast<std::size_t>(wzstrip(info->name, info->name_length)));
}

// The label of keyword slot j's variable for analysis variable v.
std::string statistic_label(ProcedureContext* context, int slot, int v)
{
    const VariableNameRecord& variable = context->variable_names[v];
    const std::string name(variable.text, static_cast<std::size_t>(max(0, min(variable.length, name_width))));
    if (slot < first_limit_slot) return catalog_text(msg::after(msg::capab::number_observations, slot - first_statistic_slot), {name});
    const CapabilityContext* capability = context->capability;
    const int type = capability ? capability->confidence_limit_type : 0;
    if (type == 0) return {};
    const std::string level = number_text((1.0 - capability->index_alpha) * 100.0);
    return catalog_text(
        msg::after(msg::either(type == 1, msg::capab::lower_limit_confidence_interval, msg::capab::lower_confidence_bound_cpk),
                   slot - first_limit_slot),
        {level, name});
}

// The BY and ID value buffers: numbers at their positions, texts at ascending offsets.
bool make_value_buffers(ProcedureContext* context)
{
    auto take = [context](std::size_t bytes) {
        return vmalcp_handler(context->run_pool, bytes == 0 ? 1 : bytes, module_request | pool_zero_fill);
    };
    const int nb = context->by_count;
    if (nb > 0) {
        context->by_types = static_cast<std::int32_t*>(take(sizeof(std::int32_t) * static_cast<std::size_t>(nb)));
        context->by_offsets = static_cast<std::int32_t*>(take(sizeof(std::int32_t) * static_cast<std::size_t>(nb + 1)));
        context->output_by_numbers = static_cast<double*>(take(sizeof(double) * static_cast<std::size_t>(nb)));
        if (!context->by_types || !context->by_offsets || !context->output_by_numbers) return false;
        int offset = 0;
        for (int i = 0; i < nb; ++i) {
            VariableInfo* info = nullptr;
            if (xvname(context->input, context->by_numbers[i], &info) != 0 || info == nullptr) return false;
            context->by_types[i] = info->type;
            context->by_offsets[i] = offset;
            if (info->type == variable_character) offset += max(1, info->length);
            context->output_by_numbers[i] = missing_value;
        }
        context->by_offsets[nb] = offset;
        context->output_by_texts = static_cast<char*>(take(static_cast<std::size_t>(offset)));
        if (!context->output_by_texts) return false;
        std::memset(context->output_by_texts, ' ', static_cast<std::size_t>(offset));
    }
    if (ids_in_output(context) && context->id_types && context->id_offsets) {
        const int ni = context->id_count;
        context->output_id_numbers = static_cast<double*>(take(sizeof(double) * static_cast<std::size_t>(ni)));
        const int width = context->id_offsets[ni];
        context->output_id_texts = static_cast<char*>(take(static_cast<std::size_t>(max(width, 0))));
        if (!context->output_id_numbers || !context->output_id_texts) return false;
        vzfdl(missing_value, context->output_id_numbers, ni);
        std::memset(context->output_id_texts, ' ', static_cast<std::size_t>(max(width, 0)));
    }
    return true;
}

// Defines the data set of one statement; `row` is where its first value lies.
int define_statement(ProcedureContext* context, const StatementNode* s, int ordinal, double* row, ValuePutter** out)
{
    *out = nullptr;
    const int total = variable_total(context, s, last_statistic_slot);
    if (total == 0) return 0;
    auto* data_set = static_cast<DataSet*>(s->options[out_data_set_slot].handle);
    if (data_set == nullptr) return 1;
    const int nv = context->variable_count;
    ClassDescriptor* main = &context->class_descriptors[0];
    const bool ids = ids_in_output(context) && context->output_id_numbers != nullptr;

    // every name first: two equal names would make an unusable data set
    std::vector<std::string> names;
    for (int i = 0; i < context->by_count; ++i) names.push_back(input_name(context, context->by_numbers[i]));
    if (ids)
        for (int i = 0; i < context->id_count; ++i) names.push_back(input_name(context, context->id_numbers[i]));
    for (int level = 0; level < main->variable_count; ++level) names.push_back(input_name(context, main->variable_numbers[level]));
    const std::size_t first_statistic = names.size();
    for (int slot = first_statistic_slot; slot <= last_statistic_slot; ++slot)
        for (int v = 0; v < min(list_length(s, slot), nv); ++v) names.push_back(list_name(s, slot, v));
    const std::size_t first_percentile = names.size();
    for (std::string& name : percentile_names(context, s)) names.push_back(std::move(name));
    for (std::size_t a = 0; a < names.size(); ++a)
        for (std::size_t b = a + 1; b < names.size(); ++b)
            if (same_name(names[a], names[b])) {
                xpmlog(msg::capab::variable_would_appear_twice, names[b].c_str(), ordinal + 1);
                return 1;
            }

    ValuePutter* putter = nullptr;
    if (xvputi(data_set, total, 32, &putter) != 0 || putter == nullptr) return 1;
    for (int i = 0; i < context->by_count; ++i) {
        const bool text = context->by_types[i] == variable_character;
        void* buffer = text ? static_cast<void*>(context->output_by_texts + context->by_offsets[i]) : &context->output_by_numbers[i];
        if (define_copy(context, putter, context->by_numbers[i], buffer, context->by_offsets[i + 1] - context->by_offsets[i]) != 0)
            return 1;
    }
    if (ids)
        for (int i = 0; i < context->id_count; ++i) {
            const bool text = context->id_types[i] == variable_character;
            void* buffer = text ? static_cast<void*>(context->output_id_texts + context->id_offsets[i]) : &context->output_id_numbers[i];
            if (define_copy(context, putter, context->id_numbers[i], buffer, context->id_offsets[i + 1] - context->id_offsets[i]) != 0)
                return 1;
        }
    for (int level = 0; level < main->variable_count; ++level) {
        const bool text = main->types[level] == variable_character;
        TextField& field = main->level_formatted[level];
        if (text && field.text == nullptr) return 1;
        void* buffer = text ? static_cast<void*>(field.text) : &main->current_values[level];
        if (define_copy(context, putter, main->variable_numbers[level], buffer, field.capacity) != 0) return 1;
    }
    std::size_t at = first_statistic;
    int value = 0;
    for (int slot = first_statistic_slot; slot <= last_statistic_slot; ++slot)
        for (int v = 0; v < min(list_length(s, slot), nv); ++v)
            if (define_number(putter, names[at++], statistic_label(context, slot, v), row + value++) != 0) return 1;
    for (at = first_percentile; at < names.size(); ++at)
        if (define_number(putter, names[at], std::string(), row + value++) != 0) return 1;

    // the data set's type and label
    bool percentiles = list_length(s, pctlpts_slot) > 0 && list_length(s, pctlpre_slot) > 0;
    for (int slot = first_percentile_keyword; slot <= last_percentile_keyword; ++slot)
        percentiles = percentiles || list_length(s, slot) > 0;
    std::string label = !percentiles            ? catalog_text(msg::univariate::statistics)
                        : context->weight_given ? catalog_text(msg::capab::weighted_statistics_percentiles)
                                                : catalog_text(msg::capab::statistics_pctldef, {std::to_string(context->pctldef)});
    describe_data_set(data_set, label_text(msg::capab::stats_data_set_type), label);
    if (xvpute(putter) != 0) return 1;
    *out = putter;
    return 0;
}

}  // namespace

int capgout(ProcedureContext* context)
{
    int statements = 0;
    for (StatementNode* s = context->statements; s; s = s->next)
        if (is_output(s)) ++statements;
    if (statements == 0) return 0;
    context->output_statement_count = statements;
    context->output_row_length = 0;
    context->output_value_count = 0;

    const OptionSlot& var = context->statements->options[proc_var_slot];
    if (!var.given && context->variable_count > 1) {
        xpmlog(msg::univariate::output_statement_needs_var);
        xexit(2000, 0);
    }
    if (!make_value_buffers(context)) {
        xmemmsg(0);
        return 1;
    }
    int values = 0;
    for (StatementNode* s = context->statements; s; s = s->next)
        if (is_output(s)) values += row_values(context, s, last_statistic_slot);

    context->output_putters = static_cast<ValuePutter**>(
        vmalcp_handler(context->run_pool, sizeof(ValuePutter*) * static_cast<std::size_t>(statements), module_request | pool_zero_fill));
    if (context->output_putters == nullptr) {
        xmemmsg(sizeof(ValuePutter*) * static_cast<std::size_t>(statements));
        return 1;
    }
    if (values > 0) {
        context->output_row = static_cast<double*>(
            vmalcp_handler(context->run_pool, sizeof(double) * static_cast<std::size_t>(values), module_request | pool_zero_fill));
        if (context->output_row == nullptr) {
            xmemmsg(sizeof(double) * static_cast<std::size_t>(values));
            return 1;
        }
        vzfdl(missing_value, context->output_row, values);
    }
    context->output_row_length = values;
    context->output_value_count = values;

    int ordinal = 0;
    int offset = 0;
    for (StatementNode* s = context->statements; s; s = s->next) {
        if (!is_output(s)) continue;
        if (define_statement(context, s, ordinal, context->output_row + offset, &context->output_putters[ordinal]) != 0) return 1;
        offset += row_values(context, s, last_statistic_slot);
        ++ordinal;
    }
    return 0;
}

int uniout(ProcedureContext* context, int last_slot)
{
    int ordinal = 0;
    for (StatementNode* s = context->statements; s; s = s->next) {
        if (!is_output(s)) continue;
        const int k = ordinal++;
        if (variable_total(context, s, min(last_slot, last_statistic_slot)) == 0) continue;
        ValuePutter* putter = context->output_putters && k < context->output_statement_count ? context->output_putters[k] : nullptr;
        if (putter == nullptr || putter->data_set == nullptr) continue;
        if (write_observation(putter) != 0) return 1;
    }
    return 0;
}

// The current variable's box-plot summary appended to the utility file: MIN, the lower
// whisker's end, Q1, MEDIAN, MEAN, Q3, the upper whisker's end and MAX, each a whole double
// (the saved value length), after the BY values when the variable is the first analysis
// variable. The host's write result; the callers do not use it.
int unioutp(ProcedureContext* context, StatisticsRecord* statistics)
{
    UtilityFile* file = context->capability ? context->capability->statistics_file : nullptr;
    if (file == nullptr || statistics == nullptr) return -1;
    int result = 0;
    if (context->current_position == 0 && context->by_count > 0 && context->by_values) {
        result = xcwrite(file, context->by_values, 8 * context->by_count);
    }
    const double summary[8] = {
        statistics->quantiles[quantile_min],
        statistics->whiskers[0],
        statistics->quantiles[quantile_q1],
        statistics->quantiles[quantile_median],
        statistics->moments.mean,
        statistics->quantiles[quantile_q3],
        statistics->whiskers[1],
        statistics->quantiles[quantile_max],
    };
    for (double value : summary) {
        const int written = xcwrite(file, &value, static_cast<int>(sizeof value));
        if (written != 0) result = written;
    }
    return result;
}

namespace {

// The univariate value of keyword slot j, or false for a slot the record does not hold
// (the capability keywords from CPL on).
bool univariate_value(const StatisticsRecord* s, int slot, double* value)
{
    const MomentsBlock& m = s->moments;
    const LocationTests& t = s->location_tests;
    if (slot < first_quantile_slot) {
        // N MEAN STD SKEWNESS USS CV SUMWGT SUM VAR KURTOSIS CSS STDMEAN NMISS NOBS
        const double moments[] = {m.n,        m.mean, m.standard_deviation, m.skewness, m.uss, m.cv, m.sum_weights, m.sum, m.variance,
                                  m.kurtosis, m.css,  m.std_error_mean,     m.nmiss,    m.nobs};
        *value = moments[slot - first_statistic_slot];
    } else if (slot < first_test_slot) {
        *value = s->quantiles[slot - first_quantile_slot];
    } else if (slot < normal_slot) {
        const double tests[] = {t.t, t.m, t.s, t.p_t, t.p_m, t.p_s};
        *value = tests[slot - first_test_slot];
    } else if (slot < first_robust_slot) {
        *value = slot == normal_slot ? s->normality.leading_statistic : s->normality.leading_p;
    } else if (slot <= last_robust_slot) {
        *value = s->robust_scale[1 + slot - first_robust_slot];  // from Gini's mean difference on
    } else {
        return false;
    }
    return true;
}

}  // namespace

// The current analysis variable's values in the OUTPUT row, statement after statement in
// the row's layout (each keyword slot owns min(names, analysis variables) doubles, then the
// PCTLPTS= runs): moments, quantiles, location tests, the normality pair and the robust
// scales from the statistics record, the percentiles from the PCTLPTS= output array (all
// statements' percentiles in statement order). Every other position keeps its value.
void uniouts(ProcedureContext* context, const StatisticsRecord* statistics, double* row)
{
    if (statistics == nullptr || row == nullptr) return;
    const int nv = context->variable_count;
    const int variable = context->pass_first + context->current_position;
    const int length = context->output_row_length;
    auto put = [&](int at, double value) {
        if (at >= 0 && at < length) row[at] = value;
    };
    int offset = 0;
    int percentile_offset = 0;
    for (StatementNode* s = context->statements; s; s = s->next) {
        if (!is_output(s)) continue;
        for (int slot = first_statistic_slot; slot <= last_statistic_slot; ++slot) {
            const int owned = min(list_length(s, slot), nv);
            double value = 0;
            if (variable < owned && univariate_value(statistics, slot, &value)) put(offset + variable, value);
            offset += owned;
        }
        const int points = list_length(s, pctlpts_slot);
        const int runs = points > 0 ? min(list_length(s, pctlpre_slot), nv) : 0;
        if (variable < runs)
            for (int j = 0; j < points; ++j) {
                const int k = percentile_offset + j;
                put(offset + variable * points + j,
                    statistics->pctlpts_values && k < statistics->pctlpts_count ? statistics->pctlpts_values[k] : missing_value);
            }
        offset += runs * points;
        percentile_offset += points;
    }
}

}  // namespace qel
