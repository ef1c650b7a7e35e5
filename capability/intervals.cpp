// The INTERVALS driver: per analysis variable and statement, the "Intervals" section, the
// CLASS-level headings and sections, and per cell the requested methods in order 1 to 6,
// each computed, printed as one table and written to OUTINTERVALS=.
#include "capability/capability.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/connection.h"
#include "common/scales.h"
#include "common/textnum.h"
#include "host/missing.h"
#include "host/parser.h"
#include "records/cells.h"
#include "records/outcall.h"
#include "records/outvars.h"
#include "records/records.h"
#include "records/statements.h"
#include "capability_slots.h"

namespace qel {

namespace {

// a label of the tables: a message of the capability catalog
using Label = MessageNumber<308>;

// INTERVALS statement slots and flags.
enum IntervalsSlot {
    int_variables = slot::intervals::variables,
    int_alpha = slot::intervals::alpha,
    int_k = slot::intervals::k,
    int_type = slot::intervals::type,
    int_p = slot::intervals::p,
    int_methods = slot::intervals::methods,
    int_outintervals = slot::intervals::outintervals,
    int_contents = slot::intervals::contents
};
constexpr int flag_noprint = flag::intervals::noprint;
constexpr int flag_no_table_contents = flag::intervals::notabcontents;

constexpr double default_alphas[3] = {0.01, 0.05, 0.10};
constexpr double default_ks[3] = {1, 2, 3};
constexpr double default_ps[3] = {0.90, 0.95, 0.99};

// What differs between the six tables.
struct MethodTable {
    const char* name;
    Label label;
    const char* second;  // the K or P column, or none
    Label second_label;
    Label lower_label, upper_label, span_label;
    void (*compute)(IntervalRequest*);
};
constexpr MethodTable method_tables[interval_method_count] = {
    {"Intervals1", msg::capability::prediction_interval_containing_all, "K", msg::capability::k_column,
     msg::capability::prediction_lower_limit, msg::capability::prediction_upper_limit, msg::capability::prediction_limits, capsi1x},
    {"Intervals2", msg::capability::prediction_interval_containing_mean, "K", msg::capability::k_column,
     msg::capability::prediction_lower_limit, msg::capability::prediction_upper_limit, msg::capability::prediction_limits, capsi2x},
    {"Intervals3", msg::capability::tolerance_interval_containing_least, "P", msg::capability::p_column,
     msg::capability::tolerance_lower_limit, msg::capability::tolerance_upper_limit, msg::capability::tolerance_limits, capsi3x},
    {"Intervals4",
     msg::capability::confidence_limits_containing_mean,
     nullptr,
     {},
     msg::capability::confidence_lower_limit,
     msg::capability::confidence_upper_limit,
     msg::capability::confidence_limits_span,
     capsi4x},
    {"Intervals5", msg::capability::prediction_interval_containing_standard, "K", msg::capability::k_column,
     msg::capability::prediction_lower_limit, msg::capability::prediction_upper_limit, msg::capability::prediction_limits, capsi5x},
    {"Intervals6",
     msg::capability::confidence_limits_containing_standard,
     nullptr,
     {},
     msg::capability::confidence_lower_limit,
     msg::capability::confidence_upper_limit,
     msg::capability::confidence_limits_span,
     capsi6x},
};

// The state of one statement's pass over one variable.
struct IntervalState {
    const StatementNode* statement;
    bool printing;
    bool contents;     // contents entries for the interval tables
    int heading_line;  // the number of the interval heading line
    char control;      // the Control cell of the rows
};

TextHandle text(const char* t) { return qdstxt(t, -1); }

bool has_lower(const IntervalRequest* r) { return r->type != IntervalType::upper; }
bool has_upper(const IntervalRequest* r) { return r->type != IntervalType::lower; }

// The decimal exponent of |value| as printf rounds it (0 for 0).
int decimal_exponent_of(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.16e", std::fabs(value));
    const char* e = std::strchr(buffer, 'e');
    return e ? std::atoi(e + 1) : 0;
}

// A limit as a table shows it with `digits` significant digits, at origin 0 or far from
// it alike: a limit a thousand spreads or more from 0 with at least the decimals those
// digits give ten times the spread (see location_spread), at most 15 significant digits.
void limit_text(char* out, std::size_t size, double value, int digits, double spread)
{
    const int own = digits - 1 - decimal_exponent_of(value);
    const int far = spread > 0.0 && std::fabs(value) >= 1000.0 * spread
                        ? min(digits - 1 - decimal_exponent_of(10.0 * spread), 14 - decimal_exponent_of(value))
                        : -1;
    if (max(own, far) >= 0) std::snprintf(out, size, "%.*f", max(own, far), value);
    else std::snprintf(out, size, "%.*E", digits - 1, value);
}

// The spread that the limits of a method keep their decimals by: the standard deviation for
// the limits of values and of the mean; the limits of a standard deviation have their own
// size and need none.
double location_spread(const IntervalRequest* r, int method) { return method <= 4 && std::isfinite(r->s) ? r->s : 0.0; }

// The significant digits of a table's limits: five, or more until every two different
// limits of the table (a lower and an upper one too) print differently. Counted in
// significant digits, so a table shows the same digits in any unit and at any origin.
int limit_digits(const IntervalRequest* r, int count, double spread)
{
    auto present = [&](int i) {
        const bool lower = i < count;
        const double v = lower ? r->lower[i] : r->upper[i - count];
        return (lower ? has_lower(r) : has_upper(r)) && !is_missing(v) && std::isfinite(v);
    };
    auto value = [&](int i) { return i < count ? r->lower[i] : r->upper[i - count]; };
    int digits = 5;
    for (; digits < 15; ++digits) {
        bool alike = false;
        for (int i = 0; i < 2 * count && !alike; ++i) {
            if (!present(i)) continue;
            char a[400];
            limit_text(a, sizeof a, value(i), digits, spread);
            for (int j = i + 1; j < 2 * count && !alike; ++j) {
                if (!present(j) || value(j) == value(i)) continue;
                char b[400];
                limit_text(b, sizeof b, value(j), digits, spread);
                alike = std::strcmp(a, b) == 0;
            }
        }
        if (!alike) break;
    }
    return digits;
}

// Values in the second column of a method: K=, P= or none (one row per ALPHA= value).
int value_count(int method, const IntervalRequest* r) { return method == 3 ? r->p_count : (method == 4 || method == 6) ? 1 : r->k_count; }
const double* values_of(int method, const IntervalRequest* r)
{
    return method == 3 ? r->ps : (method == 4 || method == 6) ? nullptr : r->ks;
}
// A row of method 5 exists only for k > 1.
bool row_exists(int method, const IntervalRequest* r, int j) { return method != 5 || r->ks[j] > 1.0; }

void interval_print(CapabilityContext* capability, IntervalState* st, IntervalRequest* r, int method)
{
    ProcedureContext* context = capability->procedure;
    const MethodTable& m = method_tables[method - 1];
    TableRowCells& cells = *context->row_cells;
    void* manager = context->output_manager;
    const int values = value_count(method, r);

    void* def = table_define(manager, text(m.name), qdsmsg(m.label));
    table_column(def, {.name = text("Confidence"), .label = qdsmsg(msg::capability::confidence), .cell = &cells.ValueCell[0]});
    if (m.second) table_column(def, {.name = text(m.second), .label = qdsmsg(m.second_label), .cell = &cells.ValueCell[1]});
    // every limit with the same significant digits in any unit: best fit in one character
    // more than the digits, in E notation or with more decimals where that cannot hold them
    const double spread = location_spread(r, method);
    const int digits = limit_digits(r, r->alpha_count * values, spread);
    if (has_lower(r))
        table_column(def, {.name = text("LowerLimit"),
                           .label = qdsmsg(m.lower_label),
                           .cell = &cells.ValueCell[2],
                           .width = digits + 1,
                           .decimals = 99,
                           .precision = digits,
                           .spread = spread});
    if (has_upper(r))
        table_column(def, {.name = text("UpperLimit"),
                           .label = qdsmsg(m.upper_label),
                           .cell = &cells.ValueCell[3],
                           .width = digits + 1,
                           .decimals = 99,
                           .precision = digits,
                           .spread = spread});
    const char* start = has_lower(r) ? "LowerLimit" : "UpperLimit";
    const char* end = has_upper(r) ? "UpperLimit" : "LowerLimit";
    const Label span = r->type == IntervalType::lower   ? msg::capability::lower_limit
                       : r->type == IntervalType::upper ? msg::capability::upper_limit
                                                        : m.span_label;
    const SpannerPair pairs[] = {{"StartLimit", text(start)}, {"EndLimit", text(end)}, {"SpanInterval", qdsmsg(span)}};
    table_spanner(def, pairs);
    table_column(
        def,
        {.type = column_type_char, .name = text("Control"), .label = qdsmsg(msg::capability::control), .cell = &st->control, .length = 1});
    table_end_columns(def);

    TextHandle name = qdstxt(context->current_name.text, context->current_name.length);
    TextHandle label = context->current_label.length > 0 ? qdstxt(context->current_label.text, context->current_label.length) : name;
    char path[24];
    std::snprintf(path, sizeof path, "vq.capab.%s%d", r->type == IntervalType::two_sided ? "Interval" : "Limit", method);
    const TableDynamic dynamics[] = {dynamic_text("varname", name), dynamic_text("varlabel", label)};
    void* published = table_publish(manager, def, path, dynamics, st->contents ? table_label(def) : nullptr);

    const double* list = values_of(method, r);
    bool noted = false;
    for (int a = 0; a < r->alpha_count; ++a) {
        bool first = method == 4 || method == 6 ? a == 0 : true;
        for (int j = 0; j < values; ++j) {
            if (!row_exists(method, r, j)) {
                // said only for a K= value of the statement: the default list's 1 is left out quietly
                if (!noted && given(st->statement, int_k)) {
                    const bool single = list_count(st->statement, int_methods) == 1 && list_count(st->statement, int_k) == 1;
                    xpmlog(msg::either(single, msg::capab::k_1_no_prediction_interval, msg::capab::k_values_of_1_skipped));
                    noted = true;
                }
                continue;
            }
            const int index = a * values + j;
            cells.ValueCell[0] = 1.0 - r->alphas[a];
            if (list) cells.ValueCell[1] = list[j];
            cells.ValueCell[2] = r->lower[index];
            cells.ValueCell[3] = r->upper[index];
            st->control = first ? '1' : ' ';
            first = false;
            table_emit_row(def);
        }
    }
    table_end_rows(def);
    table_finish(manager, published);
}

// The method's OUTINTERVALS= observations of the cell, one per table row.
void interval_output(IntervalRequest* r, int method, IntervalOutput* out)
{
    ValuePutter* putter = out->putter;
    if (putter == nullptr || putter->data_set == nullptr) return;
    IntervalObservation& o = out->observation;
    const int values = value_count(method, r);
    const double* list = values_of(method, r);
    for (int a = 0; a < r->alpha_count; ++a)
        for (int j = 0; j < values; ++j) {
            if (!row_exists(method, r, j)) continue;
            const int index = a * values + j;
            o.method = method;
            o.alpha = r->alphas[a];
            o.k = method == 1 || method == 2 || method == 5 ? list[j] : missing_value;
            o.p = method == 3 ? list[j] : missing_value;
            o.upper = r->upper[index];
            o.lower = r->lower[index];
            write_observation(putter);
        }
}

// The records of the cell for the current variable (the whole group without CLASS).
VariableWorkRecord* cell_record(ProcedureContext* context, ClassCell* cell)
{
    const int v = context->pass_first + context->current_position;
    VariableWorkRecord* records = nullptr;
    if (cell && cell->records) records = cell->records;
    else if (context->global_records) records = context->global_records;
    else if (context->class_descriptor_count > 0 && context->class_descriptors[0].first_cell)
        records = context->class_descriptors[0].first_cell->records;
    return records ? &records[v] : nullptr;
}

int interval_cell(CapabilityContext* capability, IntervalState* st, int ordinal, ClassCell* cell)
{
    ProcedureContext* context = capability->procedure;
    const StatementNode* s = st->statement;
    IntervalRequest r{};
    r.name_length = static_cast<std::int16_t>(min(static_cast<int>(context->current_name.length), 32));
    std::memcpy(r.name, context->current_name.text, static_cast<std::size_t>(r.name_length));
    const MessageText name{r.name, r.name_length};
    const VariableWorkRecord* record = cell_record(context, cell);
    r.mean = record ? record->saved_statistics[0] : missing_value;
    r.s = record ? record->saved_statistics[1] : missing_value;
    r.n = record ? record->n : 0.0;
    if (is_missing(r.s) || r.s == 0.0) {
        xpmlog(msg::capability::standard_deviation_variable_missing, name);
        return 1;
    }
    if (!(r.n >= 2.0)) {
        xpmlog(msg::capability::variable_fewer_than_two, name);
        return 1;
    }

    bool on[interval_method_count] = {};
    const int method_count = list_count(s, int_methods);
    for (int i = 0; i < method_count; ++i) {
        const int m = static_cast<int>(numbers(s, int_methods)[i] + 0.1);
        if (m >= 1 && m <= interval_method_count) on[m - 1] = true;
    }
    if (method_count == 0)
        for (bool& m : on) m = true;

    r.type = IntervalType::two_sided;
    IntervalOutput* out = capability->interval_outputs && given(s, int_outintervals) ? &capability->interval_outputs[ordinal] : nullptr;
    if (out) std::memcpy(out->observation.type, "TWOSIDED", 8);
    if (given(s, int_type)) {
        if (out) std::memcpy(out->observation.type, s->options[int_type].name, 8);
        const char* t = s->options[int_type].name;
        if (std::memcmp(t, "LOWER   ", 8) == 0) r.type = IntervalType::lower;
        else if (std::memcmp(t, "UPPER   ", 8) == 0) r.type = IntervalType::upper;
    }
    auto list = [&](int slot, const double* fallback, const double** values, std::int32_t* count) {
        *count = list_count(s, slot);
        *values = *count > 0 ? numbers(s, slot) : fallback;
        if (*count == 0) *count = 3;
    };
    list(int_alpha, default_alphas, &r.alphas, &r.alpha_count);
    list(int_k, default_ks, &r.ks, &r.k_count);
    list(int_p, default_ps, &r.ps, &r.p_count);

    const int J = max(r.k_count, r.p_count) * r.alpha_count;
    const std::size_t bytes = 2 * static_cast<std::size_t>(J) * sizeof(double);
    auto* block = static_cast<double*>(vmalcp_handler(capability->pools[0], bytes, module_request | pool_bit_4));
    if (block == nullptr) {
        // the cell's tables would be missing without a word: say so and fail the step
        xmemmsg(bytes);
        raise_return_code(context, return_code::memory_shortage);
        return 1;
    }
    r.lower = block;
    r.upper = block + J;
    // kept for the step; without it every factor is computed afresh
    if (capability->tolerance_cache == nullptr)
        capability->tolerance_cache =
            static_cast<ToleranceCache*>(vmalcp_handler(capability->pools[0], sizeof(ToleranceCache), module_request | pool_zero_fill));
    r.tolerance_cache = capability->tolerance_cache;
    st->contents = !statement_flag(s, flag_no_table_contents);

    if (st->printing) {
        const auto heading = msg::either(r.type == IntervalType::two_sided, msg::capability::two_sided_statistical_intervals,
                                         msg::either(r.type == IntervalType::lower, msg::capability::lower_statistical_limits_assuming,
                                                     msg::capability::upper_statistical_limits_assuming));
        heading_line_set(context->output_manager, st->heading_line, qdsmsgs(heading, name), false, true);
    }
    for (int m = 1; m <= interval_method_count; ++m) {
        if (!on[m - 1]) continue;
        vzfdl(missing_value, block, 2 * J);
        method_tables[m - 1].compute(&r);
        if (st->printing) interval_print(capability, st, &r, m);
        if (out) interval_output(&r, m, out);
    }
    vmfree_handler(capability->pools[0], block);
    if (st->printing) heading_lines_drop(context->output_manager, st->heading_line);
    return 0;
}

// Makes a CLASS level current, writes its heading line and opens its section.
void* open_level(ProcedureContext* context, ClassDescriptor* d, ClassCell* cell, int level, int line)
{
    make_level_current(d, cell, level);

    int length = wzstrip(cell->text, cell->text_length);
    const bool empty = d->types[level] == variable_character && (length == 0 || cell->text[0] == ' ');
    if (empty) length = 0;
    const VariableNameRecord& name = d->names[level];
    const MessageText variable{name.text, name.length};
    TextHandle label = empty ? qdsmsgs(msg::univariate::by_value_empty, variable)
                             : qdsmsgs(msg::univariate::by_value, variable, MessageText{cell->text, length});
    // without printing there is no heading to carry the level (this host refuses line 0)
    if (line > 0) heading_line_set(context->output_manager, line, label);
    SectionSpec spec;
    spec.name = qdstxt(cell->text, length);
    spec.name_width = length;
    spec.kind = qdstxt(name.text, name.length);
    spec.label = label;
    spec.in_contents = true;
    return section_open(context->output_manager, spec);
}

}  // namespace

int capicls(CapabilityContext* capability, int ordinal, ClassCell* cell)
{
    IntervalState st{};
    st.statement = capability->current_intervals;
    st.printing = !statement_flag(st.statement, flag_noprint);
    st.heading_line = 2;
    return interval_cell(capability, &st, ordinal, cell);
}

int capival(CapabilityContext* capability, int ordinal)
{
    ProcedureContext* context = capability->procedure;
    const StatementNode* s = capability->current_intervals;
    void* manager = context->output_manager;
    if (context->row_cells == nullptr) {
        context->row_cells =
            static_cast<TableRowCells*>(vmalcp_handler(context->run_pool, sizeof(TableRowCells), module_request | pool_zero_fill));
        if (context->row_cells == nullptr) {
            xmemmsg(sizeof(TableRowCells));
            raise_return_code(context, return_code::memory_shortage);
            return 0;
        }
    }
    IntervalState st{};
    st.statement = s;
    st.printing = !statement_flag(s, flag_noprint);
    st.heading_line = 1;

    void* section = nullptr;
    if (st.printing) {
        report_block_new(manager);
        TextHandle label = nullptr;
        if (given(s, int_contents)) {
            // cut at the 256-character label after #VARNAME is replaced
            char buffer[257];
            std::memset(buffer, ' ', 256);
            int length = min(s->options[int_contents].count, 256);
            std::memcpy(buffer, s->options[int_contents].ptr, static_cast<std::size_t>(length));
            unisubs(context, buffer, &length);
            label = qdstxt(buffer, min(length, 256));
        } else {
            label = qdsmsgs(msg::capability::intervals, ordinal + 1);
        }
        SectionSpec spec;
        spec.name = text("Intervals");
        spec.kind = text("Intervals");
        spec.label = label;
        spec.has_ordinal = true;
        spec.ordinal = ordinal + 1;
        spec.in_contents = true;
        section = section_open(manager, spec);
        heading_lines_drop(manager, 1);
        heading_line_set(manager, 1, qdsmsg(msg::capability::capability_procedure), true, true);
    }

    ClassDescriptor* d = context->class_descriptor_count > 0 ? &context->class_descriptors[0] : nullptr;
    const int class_count = d ? d->variable_count : 0;
    st.heading_line = st.printing ? 2 + class_count : 1;
    const int line = st.printing ? 2 : 0;
    if (class_count == 0) {
        interval_cell(capability, &st, ordinal, nullptr);
    } else {
        for (ClassCell* cell = d->first_cell; cell; cell = static_cast<ClassCell*>(cell->links.left)) {
            void* outer = open_level(context, d, cell, 0, line);
            if (class_count == 1) {
                interval_cell(capability, &st, ordinal, cell);
            } else {
                for (ClassCell* second = cell->second_level; second; second = static_cast<ClassCell*>(second->links.left)) {
                    void* inner = open_level(context, d, second, 1, st.printing ? 3 : 0);
                    interval_cell(capability, &st, ordinal, second);
                    if (inner) section_close(inner);
                }
            }
            if (outer) section_close(outer);
        }
    }
    if (st.printing) {
        heading_lines_drop(manager, 1);
        if (section) section_close(section);
    }
    return 0;
}

}  // namespace qel
