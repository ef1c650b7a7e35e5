// The statistics record of a run: made and cleared once before any data are read, with
// the percentile definition, the variance divisor, the PCTLPTS= links of the OUTPUT
// statements, the trimmed and Winsorized result arrays, the column pointers into its own
// arrays and the row labels of the statistics tables from the message catalog.
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "host/missing.h"
#include "numeric/histbins.h"
#include "records/context.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr int label_width = static_cast<int>(sizeof(StatisticsLabel));
constexpr int output_pctlpts_slot = slot::output::pctlpts;

// Loads the run of count messages from first (in catalog order) into consecutive labels
// (blank-filled first) and gives the longest text length.
std::int32_t load_labels(StatisticsLabel* labels, MessageNumber<189> first, int count)
{
    std::memset(labels, ' ', sizeof(StatisticsLabel) * static_cast<std::size_t>(count));
    std::int32_t longest = 0;
    for (int i = 0; i < count; ++i) {
        const int length = xpmstr(labels[i], label_width, msg::after(first, i));
        if (length > longest) longest = length;
    }
    return longest;
}

void load_all_labels(StatisticsRecord* s)
{
    s->moments_columns[0] = &s->moments.n;
    s->moments_columns[1] = &s->moments.sum_weights;
    s->moments_longest[0] = load_labels(s->moments_labels[0], msg::univariate::n_73, 6);
    s->moments_longest[1] = load_labels(s->moments_labels[1], msg::univariate::sum_weights, 6);
    s->measure_columns[0] = s->location_measures;
    s->measure_columns[1] = s->variability_measures;
    s->measure_longest[0] = load_labels(s->location_labels, msg::univariate::mean, 4);
    s->measure_longest[1] = load_labels(s->variability_labels, msg::univariate::std_deviation, 4);
    s->basic_longest = load_labels(s->basic_labels, msg::univariate::mean_70, 3);
    s->normality_longest[0] = load_labels(s->normality_labels[0], msg::univariate::shapiro_wilk, 4);
    s->normality_longest[1] = load_labels(s->normality_labels[1], msg::univariate::w_106, 4);
    s->normality_longest[2] = load_labels(s->normality_labels[2], msg::univariate::pr_w, 4);
    s->quantile_column = s->quantiles;
    s->quantile_longest = load_labels(s->quantile_labels, msg::univariate::n100_max, 11);
    s->robust_columns[0] = s->robust_scale;
    s->robust_columns[1] = s->robust_scale + 5;
    s->robust_longest = load_labels(s->robust_labels, msg::univariate::interquartile_range_85, 5);
    s->location_test_longest[0] = load_labels(s->location_test_labels[0], msg::univariate::students_t, 3);
    s->location_test_longest[1] = load_labels(s->location_test_labels[1], msg::univariate::t_93, 3);
    s->location_test_longest[2] = load_labels(s->location_test_labels[2], msg::univariate::pr_t, 3);
    s->location_count_longest = load_labels(s->location_count_labels, msg::univariate::num_obs_mu0, 3);
}

template <class T>
T* run_array(ProcedureContext* context, int count)
{
    if (count <= 0 || context->run_pool == nullptr) return nullptr;
    return static_cast<T*>(vmalcp_handler(context->run_pool, sizeof(T) * static_cast<std::size_t>(count), module_request | pool_zero_fill));
}

// The PCTLPTS= links and the trimmed and Winsorized result arrays from the options.
void link_options(ProcedureContext* context, StatisticsRecord* s)
{
    s->trimmed_count = context->trimmed_count;
    s->winsorized_count = context->winsorized_count;
    if (s->trimmed == nullptr) s->trimmed = run_array<TrimmedMeanResult>(context, context->trimmed_count);
    if (s->winsorized == nullptr) s->winsorized = run_array<TrimmedMeanResult>(context, context->winsorized_count);

    int points = 0;
    for (StatementNode* st = context->statements; st; st = st->next) {
        if (std::strncmp(st->keyword, "OUTPUT  ", 8) != 0 || st->option_count <= output_pctlpts_slot) continue;
        const OptionSlot& slot = st->options[output_pctlpts_slot];
        if (slot.given == option_list) points += slot.count;
    }
    if (points <= 0 || s->pctlpts_fractions != nullptr) return;
    s->pctlpts_fractions = run_array<double>(context, points);
    s->pctlpts_values = run_array<double>(context, points);
    if (s->pctlpts_fractions == nullptr || s->pctlpts_values == nullptr) {
        xmemmsg(sizeof(double) * static_cast<std::size_t>(points));
        raise_return_code(context, return_code::memory_shortage);
        s->pctlpts_fractions = s->pctlpts_values = nullptr;
        return;
    }
    int k = 0;
    for (StatementNode* st = context->statements; st; st = st->next) {
        if (std::strncmp(st->keyword, "OUTPUT  ", 8) != 0 || st->option_count <= output_pctlpts_slot) continue;
        const OptionSlot& slot = st->options[output_pctlpts_slot];
        if (slot.given != option_list) continue;
        const auto* percents = static_cast<const double*>(slot.ptr);
        for (int j = 0; j < slot.count; ++j) s->pctlpts_fractions[k++] = qel::fmin(percents[j] / 100.0, 1.0);
    }
    vzfdl(missing_value, s->pctlpts_values, points);
    // The quantile walk takes the fractions in ascending order and puts each value back at
    // its place in statement order through the ranking.
    s->pctlpts_start = run_array<std::int32_t>(context, 2 * points);
    auto* sorted = run_array<double>(context, points);
    if (s->pctlpts_start == nullptr || sorted == nullptr || zrankl(s->pctlpts_fractions, points, s->pctlpts_start, 1) != points) {
        xmemmsg(sizeof(double) * static_cast<std::size_t>(points));
        raise_return_code(context, return_code::memory_shortage);
        s->pctlpts_fractions = s->pctlpts_values = nullptr;
        s->pctlpts_start = nullptr;
        return;
    }
    for (int j = 0; j < points; ++j) sorted[j] = s->pctlpts_fractions[s->pctlpts_start[j]];
    s->pctlpts_fractions = sorted;
    s->pctlpts_count = points;
}

}  // namespace

void unizset(StatisticsRecord* statistics, int pctldef, const char* vardef)
{
    std::memset(statistics, 0, sizeof *statistics);
    statistics->pctldef = pctldef;
    std::memset(statistics->vardef, ' ', sizeof statistics->vardef);
    if (vardef) std::memcpy(statistics->vardef, vardef, sizeof statistics->vardef);
    load_all_labels(statistics);
}

StatisticsRecord* unizset(ProcedureContext* context)
{
    if (context->statistics == nullptr) {
        context->statistics =
            static_cast<StatisticsRecord*>(vmalcp_handler(context->run_pool, sizeof(StatisticsRecord), module_request | pool_zero_fill));
        if (context->statistics == nullptr) {
            xmemmsg(sizeof(StatisticsRecord));
            raise_return_code(context, return_code::memory_shortage);
            return nullptr;
        }
    }
    unizset(context->statistics, context->pctldef, context->vardef);
    link_options(context, context->statistics);
    return context->statistics;
}

void unistat_prepare(ProcedureContext* context, StatisticsRecord* statistics)
{
    load_all_labels(statistics);
    if (statistics->pctldef == 0) statistics->pctldef = context->pctldef;
    if (statistics->vardef[0] == '\0') std::memcpy(statistics->vardef, context->vardef, sizeof statistics->vardef);
    link_options(context, statistics);
}

// The entry's set-up call, made before the record exists and without the context: it
// loads the labels of a record already made; otherwise unistat sets the record up on
// its first call (unistat_prepare).
void unizset(OptionSlot*, StatisticsRecord* statistics)
{
    if (statistics) load_all_labels(statistics);
}

}  // namespace qel
