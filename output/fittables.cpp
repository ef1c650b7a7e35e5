// The fit tables of one reported curve: ParameterEstimates and GoodnessOfFit (filled by
// the distribution's row member), FitSpecs and FitIndices (capability procedure), Bins
// and FitQuantiles. Every table is defined anew for each curve.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/scales.h"
#include "common/textnum.h"
#include "graphics/graphics.h"
#include "output/output.h"
#include "plots/plots.h"
#include "records/connection.h"
#include "records/curveopts.h"
#include "records/outcall.h"
#include "records/statements.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

// Field size for short names and row labels. It is also the default cut in message_length and
// distribution_name, so a buffer passed with a larger capacity must really be that large, as
// title_field is with twice this value.
constexpr int name_capacity = 16;
constexpr int flag_pindices = flag::proc::pindices;  // PROC statement: the indices are labelled as performance indices

TextHandle text(const char* t) { return qdstxt(t, -1); }

// The length of a message's text cut to `capacity` characters.
int message_length(MessageNumber<308> message, int capacity = name_capacity)
{
    char field[256];
    const int length = xpmstr(field, static_cast<int>(sizeof field), message);
    // The length xpmstr returns is clamped to 0..256 before wzstrip reads the field, so a negative
    // or oversized return cannot send the scan outside the buffer. The cut to `capacity` comes
    // last, on the stripped text.
    return min(wzstrip(field, max(0, min(length, static_cast<int>(sizeof field)))), capacity);
}

// The longest of `count` messages in a run from `first`.
int longest_message(MessageNumber<308> first, int count)
{
    // Starting at 1 keeps a column length from becoming 0 when all the messages are blank.
    int longest = 1;
    for (int k = 0; k < count; ++k) longest = max(longest, message_length(msg::after(first, k)));
    return longest;
}

// Null handles are skipped and the result is at least 1, so it can serve directly as a column
// width.
int longest_text(const TextHandle* texts, int count)
{
    int longest = 1;
    for (int i = 0; i < count; ++i)
        if (texts[i] != nullptr) longest = max(longest, qdsslen(texts[i]));
    return longest;
}

// A distribution name message formatted into a blank-filled 16-character field.
template <class M>
MessageText distribution_name(char* field, M message, int capacity = name_capacity)
{
    // The whole field is blanked first because only the kept characters are copied over it, with
    // no terminator. The result points into the caller's `field`, which must therefore outlive
    // every use of the returned MessageText and hold at least `capacity` characters.
    std::memset(field, ' ', static_cast<std::size_t>(capacity));
    char text[256];
    const int length = max(0, min(xpmstr(text, static_cast<int>(sizeof text), message), static_cast<int>(sizeof text)));
    const int kept = min(wzstrip(text, length), capacity);
    std::memcpy(field, text, static_cast<std::size_t>(kept));
    return {field, kept};
}

// Null when the request does not list its tables; publish hands that null on to table_publish as
// the contents label.
TextHandle contents_label(const PlotRequest* request, void* definition)
{
    return request->tables_listed ? table_label(definition) : nullptr;
}

// Called once a table's columns are ended and before its first row. The title comes from the
// caller, but the variable name and label are read from the shared FitTables, so fitqds has to set
// them before any table is published. The procedure kind decides which of the two template paths
// is used.
void* publish(ProcedureContext* context, void* definition, const char* capability_path, const char* univariate_path, TextHandle title)
{
    FitTables* t = context->fit_tables;
    const TableDynamic dynamics[] = {dynamic_text("DistTitle", title), dynamic_text("varname", t->variable_name),
                                     dynamic_text("varlabel", t->variable_label)};
    return table_publish(context->output_manager, definition, template_path(context->procedure_kind, capability_path, univariate_path),
                         dynamics, contents_label(context->current_request, definition));
}

// Takes both handles: the rows are ended on the definition first, then the published table is
// finished on the output manager. Each table function ends with this call after its last row.
void finish(ProcedureContext* context, void* definition, void* published)
{
    table_end_rows(definition);
    table_finish(context->output_manager, published);
}

// One print format for a column of a limit and its two percentages outside: the four
// decimals of the neighbouring p-values, more when the limit needs them, E notation when
// fixed decimals cannot hold it in the column. The decimals a limit needs are judged
// relative to its size (1.9E-8 needs nine, 3000000019 none), so that it reads the same in
// any unit and at any origin.
void limit_column_format(const double values[3], int* width, int* decimals)
{
    // `best_fit` is the decimals value used once fixed decimals are given up, `most_decimals` caps
    // the search for a limit's digits, and `widest` is the longest fixed field accepted.
    constexpr int best_fit = 99, most_decimals = 9, widest = 15;
    int d = 4;
    bool fixed = true;
    const double limit = values[0];
    // A missing or infinite limit skips the digit search and leaves four decimals, so the two
    // percentages alone set the width.
    if (!is_missing(limit) && std::isfinite(limit)) {
        // the digits a limit holds: to 1e-12 of its size, what a user writes
        const double tolerance = 1e-12 * std::fabs(limit);
        int needed = 0;
        // Tries 0, 1, 2... decimals until rounding reproduces the limit. For 0.00125 the scales 1
        // to 10000 all fail and 100000 succeeds, so needed is 5 and d becomes 5. A limit of 0
        // passes at once and keeps d at 4. For 1/3 no scale passes: needed reaches 10, the loop
        // breaks and fixed turns false.
        for (double scale = 1; std::fabs(std::nearbyint(limit * scale) / scale - limit) > tolerance; scale *= 10)
            if (++needed > most_decimals) break;
        fixed = needed <= most_decimals;
        d = max(d, needed);
    }
    int w = 1;
    for (int i = 0; fixed && i < 3; ++i) {
        if (is_missing(values[i]) || !std::isfinite(values[i])) continue;
        char field[64];
        // snprintf returns the full length even when the text does not fit in `field`, so a huge
        // value still gives its true width and fails the `widest` test below. With d = 4, the
        // values 10.5 and 2.275 print in 7 and 6 characters, giving w = 7.
        w = max(w, std::snprintf(field, sizeof field, "%.*f", d, values[i]));
    }
    // Reached when the limit needs over nine decimals or a value prints wider than 15:
    // 123456789012 with four decimals takes 17 characters. The format is then rebuilt from the
    // limit alone, and the two percentages below it share the result.
    if (!fixed || w > widest) {
        d = best_fit;
        w = 10;
        widen_value_format(limit, &w, &d);
    }
    *width = w;
    *decimals = d;
}

// The capability procedure's table of the limits with the observed and the fitted
// percentages outside them.
void fit_specs(ProcedureContext* context, ClassCell* cell, const CellBlock* block, const CurveRecord* curve, TextHandle title)
{
    TableRowCells& cells = *context->row_cells;
    // A limit that is given but missing counts as absent. fitqds calls this function only when at
    // least one side passes the same test, so the table has at least one pair of columns.
    const bool lower = block->lsl_given && !is_missing(block->lsl);
    const bool upper = block->usl_given && !is_missing(block->usl);
    void* d = table_define(context->output_manager, text("FitSpecs"), qdsmsg(msg::capability::percents_outside_limits), 3);
    // Each length is measured over the three row labels of its side and used twice, for the column
    // definition and for text_cell_fill, which must agree on the size of the character cell.
    const int lower_length = longest_message(msg::capability::lsl_419, 3), upper_length = longest_message(msg::capability::usl_422, 3);
    if (lower) {
        table_column(d, {.type = column_type_char,
                         .name = text("LSLLabel"),
                         .label = qdsmsg(msg::capability::lower_limit_1018),
                         .cell = cells.TextCell1,
                         .length = lower_length});
        table_column(d, {.name = text("LSLValue"), .label = qdsmsg(msg::capability::blank_lsl_value_label), .cell = &cells.ValueCell[0]});
    }
    if (upper) {
        table_column(d, {.type = column_type_char,
                         .name = text("USLLabel"),
                         .label = qdsmsg(msg::capability::upper_limit_1020),
                         .cell = cells.TextCell2,
                         .length = upper_length});
        table_column(d, {.name = text("USLValue"), .label = qdsmsg(msg::capability::blank_usl_value_label), .cell = &cells.ValueCell[1]});
    }
    const VariableWorkRecord* record = cell_record(context, cell);
    const VariableResultBlock* results = record ? record->result_block : nullptr;
    // Element order is the row order: the limit, the observed percentage, the fitted percentage.
    // The same row number picks the label message below, so arrays and messages have to stay in
    // step. Without a work record or result block for the cell the observed percentage is missing,
    // while the other two rows are still shown.
    const double lower_values[3] = {block->lsl, results ? results->percent_below_lsl : missing_value, curve->fit.percent_below_lsl};
    const double upper_values[3] = {block->usl, results ? results->percent_above_usl : missing_value, curve->fit.percent_above_usl};
    int width = 0, decimals = 0;
    if (lower) {
        // Both calls overwrite width and decimals, so each side's format is applied before the
        // next is computed. The formats refer to columns by name and are set after those columns
        // exist but before table_end_columns.
        limit_column_format(lower_values, &width, &decimals);
        table_column_format(d, text("LSLValue"), decimals, width);
    }
    if (upper) {
        limit_column_format(upper_values, &width, &decimals);
        table_column_format(d, text("USLValue"), decimals, width);
    }
    table_end_columns(d);
    void* published = publish(context, d, "vq.capab.FitSpecs", "vq.capab.FitSpecs", title);
    // The columns are bound to addresses in the shared row cells, so a row is made by overwriting
    // those cells and then emitting. Both sides must be filled before the single table_emit_row.
    for (int row = 0; row < 3; ++row) {
        char field[name_capacity];
        if (lower) {
            const int length = max(0, min(xpmstr(field, name_capacity, msg::after(msg::capability::lsl_419, row)), name_capacity));
            text_cell_fill(cells.TextCell1, lower_length, field, wzstrip(field, length));
            cells.ValueCell[0] = lower_values[row];
        }
        if (upper) {
            const int length = max(0, min(xpmstr(field, name_capacity, msg::after(msg::capability::usl_422, row)), name_capacity));
            text_cell_fill(cells.TextCell2, upper_length, field, wzstrip(field, length));
            cells.ValueCell[1] = upper_values[row];
        }
        table_emit_row(d);
    }
    finish(context, d, published);
}

// The percentile-based capability indices of the curve: a row for each present index.
void fit_indices(ProcedureContext* context, const CurveRecord* curve, TextHandle title)
{
    TableRowCells& cells = *context->row_cells;
    const FitRow& row = curve->fit;
    // The order must match the five consecutive label messages, since labels[i] is taken at offset
    // i from the first one.
    const double values[5] = {row.cp, row.cpl, row.cpu, row.cpk, row.cpm};
    // The flag changes only the labels, by moving the start of the message run from cp to pp; the
    // values are the same either way. Without a statements node the cp labels are used.
    const MessageNumber<308> first_label =
        msg::either(context->statements && statement_flag(context->statements, flag_pindices), msg::capability::pp, msg::capability::cp);
    TextHandle labels[5];
    int label_width = 1;
    for (int i = 0; i < 5; ++i) {
        labels[i] = qdsmsg(msg::after(first_label, i));
        label_width = max(label_width, message_length(msg::after(first_label, i), 256));
    }
    int width = 10, decimals = 0;
    double x = 0, y = 0, resolution = 0;
    // One format serves all five indices, taken from the range of their sizes. If all are missing,
    // significant_range returns false, the width stays 10 with no decimals, and no row is emitted
    // below.
    if (significant_range(values, 5, &x, &y, &resolution)) zqsig2(x, y, resolution, 8, 10, &width, &decimals);

    void* d = table_define(context->output_manager, text("FitIndices"), qdsmsg(msg::capability::fitted_capability_indices));
    table_column(d, {.type = column_type_text,
                     .name = text("IndexLab"),
                     .label = qdsmsg(msg::capability::index),
                     .cell = &cells.LabelCell1,
                     .width = label_width});
    table_column(d, {.name = text("Index"), .label = qdsmsg(msg::capability::value_996), .cell = &cells.ValueCell[0]});
    table_column_format(d, text("Index"), decimals, width);
    table_end_columns(d);
    void* published = publish(context, d, "vq.capab.FitIndices", "vq.capab.FitIndices", title);
    for (int i = 0; i < 5; ++i) {
        // Skipping leaves i tied to its own label, so a missing cpl does not shift the label of
        // cpu.
        if (is_missing(values[i])) continue;
        cells.LabelCell1 = labels[i];
        cells.ValueCell[0] = values[i];
        table_emit_row(d);
    }
    finish(context, d, published);
}

// Observed and fitted percents of every bin of the cell.
void fit_bins(ProcedureContext* context, ClassCell* cell, const CellBlock* block, const CurveRecord* curve, TextHandle title)
{
    PlotRequest* request = context->current_request;
    TableRowCells& cells = *context->row_cells;
    // Bin width and origin come from the key block, while the bin count, first index and heights
    // come from the cell's own block. The first index is thus counted on the key block's scale,
    // which lets cells share one axis yet cover different stretches of it.
    const CellBlock* key = key_block(context, request, cell);
    const double w = key->bin_width, origin = key->first_bin_point;
    int width = 1, decimals = 0;
    for (int j = 0; j < block->bin_count; ++j) widen_value_format(scale_point(origin, w, block->first_bin_index + j), &width, &decimals);
    const char* point = "Midpoint";
    MessageNumber<308> point_label = msg::capability::midpoint;
    // The column name must be the same in table_column and table_column_format, hence the single
    // `point` variable. Only with endpoints does the side of the included end matter; otherwise
    // the bins are shown by midpoint.
    if (request->endpoints) {
        point = request->right_end_included ? "MaxPoint" : "MinPoint";
        point_label = msg::either(request->right_end_included, msg::capability::bin_maximum_point, msg::capability::bin_minimum_point);
    }
    void* d = table_define(context->output_manager, text("Bins"), qdsmsg(msg::capability::bin_percents));
    table_column(d, {.name = text(point), .label = qdsmsg(point_label), .cell = &cells.ValueCell[0]});
    table_column_format(d, text(point), decimals, width);
    table_column(d, {.name = text("ObsPercent"), .label = qdsmsg(msg::capability::observed_percent), .cell = &cells.ValueCell[1]});
    table_column(d, {.name = text("EstPercent"), .label = qdsmsg(msg::capability::estimated_percent), .cell = &cells.ValueCell[2]});
    table_end_columns(d);
    void* published = publish(context, d, "vq.capab.BinPercents", "base.univariate.BinPercents", title);
    // the bar heights over the cell's N (not N plus missing values, as in HistogramBins)
    const double base = block->n * block->height_scale / 100;
    const bool upper_ends = request->endpoints && request->right_end_included;
    for (int j = 0; j < block->bin_count; ++j) {
        // With the right end included the origin moves up by one bin width, so each row shows the
        // upper end of its bin; otherwise the unshifted point is the midpoint or the lower end.
        cells.ValueCell[0] = scale_point(origin + (upper_ends ? w : 0), w, block->first_bin_index + j);
        // No bin heights, or a base that is zero or not finite, gives a missing observed percent
        // instead of a division by zero; the row and its fitted percent are still emitted.
        cells.ValueCell[1] = block->bins && base > 0 && std::isfinite(base) ? block->bins[j] / base : missing_value;
        cells.ValueCell[2] = curve_bin_percent(curve, j);
        table_emit_row(d);
    }
    finish(context, d, published);
}

// Observed and fitted quantiles at the curve's percents.
void fit_quantiles(ProcedureContext* context, ClassCell* cell, const CurveRecord* curve, const MessageText& note_name, TextHandle title)
{
    PlotRequest* request = context->current_request;
    TableRowCells& cells = *context->row_cells;
    const int code = curve->code;
    // the PERCENTS= of the curve's own distribution option
    const StatementNode* s = curve_options(request->statement, code, curve->instance).options;
    const int slot = fit_option_tables.percents[static_cast<std::size_t>(code)];
    const double* percents = default_fit_percents.data();
    int count = static_cast<int>(default_fit_percents.size());
    if (const int given_count = list_count(s, slot); given_count > 0) {
        const double* given_list = numbers(s, slot);
        bool valid = true;
        // Both ends are excluded, and one bad value rejects the whole list: 5, 50, 100 falls back
        // to the default percents rather than keeping 5 and 50. The accepted list is used in
        // place, not copied.
        for (int k = 0; k < given_count; ++k) valid = valid && given_list[k] > 0 && given_list[k] < 100;
        if (valid) {
            percents = given_list;
            count = given_count;
        } else {
            xpmlog(msg::capability::percents_value_curve_not, note_name);
            xpmlog(msg::capability::default_percents_used_fitted);
        }
    }
    // the two quantile columns' formats come from their values (computed again for the rows)
    const FittedQuantileMember member = fitted_quantile_members[static_cast<std::size_t>(code)];
    SignificantRange observed_range, fitted_range;
    // Both ranges are gathered before table_define because the width and decimals are part of the
    // column definitions.
    for (int k = 0; k < count; ++k) {
        observed_range.add(uniopct(context, cell, percents[k]));
        fitted_range.add(member(context, cell, percents[k]));
    }
    int observed_width = 10, observed_decimals = 0;
    double x = 0, y = 0, resolution = 0;
    // zqsig2 counts the sign and the 0 of a fraction as digits: the smallest quantile keeps
    // five significant digits (0.0019409, not 0.00194), or the column goes to best fit
    if (observed_range.get(&x, &y, &resolution)) {
        zqsig2(x, y, resolution, 7, 12, &observed_width, &observed_decimals);
        keep_significant_digits(&y, 1, 5, 12, &observed_width, &observed_decimals);
    }
    // The fitted column starts from the observed column's format and keeps it when every fitted
    // quantile is missing, since get then returns false.
    int fitted_width = observed_width, fitted_decimals = observed_decimals;
    if (fitted_range.get(&x, &y, &resolution)) {
        zqsig2(x, y, resolution, 7, 12, &fitted_width, &fitted_decimals);
        keep_significant_digits(&y, 1, 5, 12, &fitted_width, &fitted_decimals);
    }

    void* d = table_define(context->output_manager, text("FitQuantiles"), qdsmsg(msg::capability::quantiles));
    table_column(d, {.name = text("Percent"), .label = qdsmsg(msg::capability::percent_1025), .cell = &cells.ValueCell[0]});
    table_column(d, {.name = text("ObsQuantile"),
                     .label = qdsmsg(msg::capability::observed_quantile),
                     .cell = &cells.ValueCell[1],
                     .width = observed_width,
                     .decimals = observed_decimals});
    table_column(d, {.name = text("EstQuantile"),
                     .label = qdsmsg(msg::capability::estimated_quantile),
                     .cell = &cells.ValueCell[2],
                     .width = fitted_width,
                     .decimals = fitted_decimals});
    table_end_columns(d);
    void* published = publish(context, d, "vq.capab.FitQuant", "base.univariate.FitQuant", title);
    for (int k = 0; k < count; ++k) {
        cells.ValueCell[0] = percents[k];
        cells.ValueCell[1] = uniopct(context, cell, percents[k]);
        cells.ValueCell[2] = member(context, cell, percents[k]);
        table_emit_row(d);
    }
    finish(context, d, published);
}

}  // namespace

// Works on absolute values and ignores missing ones, so a missing value changes nothing. The first
// value seeds largest, smallest and resolution alike: a single 3 gives 3 for all of them. A
// following -5 makes largest 5, smallest 3 and resolution 2.
void SignificantRange::add(double value)
{
    if (is_missing(value)) return;
    const double v = std::fabs(value);
    last = any ? std::fabs(v - last) : v;
    if (!any) {
        largest = smallest = resolution = v;
    } else {
        largest = std::fmax(largest, v);
        smallest = std::fmin(smallest, v);
        resolution = std::fmin(resolution, last);
    }
    any = true;
}

// Both ends are returned negated, so a format computed from them has room for a minus sign
// whatever the signs were: 3 and -5 give x = -5 and y = -3. The outputs are written even when
// nothing was added, so they may be used only if the result is true.
bool SignificantRange::get(double* x, double* y, double* r) const
{
    *x = -largest;
    *y = -smallest;
    *r = resolution;
    return any;
}

// For values already in an array; fit_quantiles feeds two SignificantRange objects directly
// because it gathers two columns in one loop.
bool significant_range(const double* values, int count, double* x, double* y, double* resolution)
{
    SignificantRange range;
    for (int k = 0; k < count; ++k) range.add(values[k]);
    return range.get(x, y, resolution);
}

// Allocates on the first call and returns the same storage afterwards, as the context keeps both
// pointers. Callers use the result and context->row_cells without a null test, relying on the exit
// below when either allocation fails.
FitTables* fit_tables_of(ProcedureContext* context)
{
    if (context->row_cells == nullptr)
        context->row_cells =
            static_cast<TableRowCells*>(vmalcp_handler(context->run_pool, sizeof(TableRowCells), module_request | pool_zero_fill));
    if (context->fit_tables == nullptr) {
        auto* t = static_cast<FitTables*>(vmalcp_handler(context->run_pool, sizeof(FitTables), module_request | pool_zero_fill));
        if (t != nullptr) {
            // The names, labels and p-value types are parallel arrays: index i refers to the same
            // test in all three, taken from three message runs in the same order.
            for (int i = 0; i < 5; ++i) {
                t->test_names[i] = qdsmsg(msg::after(msg::capability::shapiro_wilk, i));
                t->test_labels[i] = qdsmsg(msg::after(msg::capability::w_1095, i));
                t->p_value_types[i] = qdsmsg(msg::after(msg::capability::pr_w, i));
            }
            // Measured only after the handles are filled; fitqds uses these as column widths in
            // every GoodnessOfFit table, so they are computed once.
            t->test_name_width = longest_text(t->test_names, 5);
            t->test_label_width = longest_text(t->test_labels, 5);
            t->p_value_type_width = longest_text(t->p_value_types, 5);
        }
        context->fit_tables = t;
    }
    if (context->row_cells == nullptr || context->fit_tables == nullptr) {
        // a report with tables left out would pass for a whole one
        xmemmsg(sizeof(TableRowCells) + sizeof(FitTables));
        xexit(return_code::memory_shortage, 0);
    }
    return context->fit_tables;
}

// Prepares the shared FitTables, opens a heading line and usually a contents section, produces the
// tables inside them, then closes both in reverse order. The order matters because later steps
// read what earlier ones stored in the context, the block and FitTables.
void fitqds(ProcedureContext* context, int curve_index, ClassCell* cell, int level)
{
    PlotRequest* request = context->current_request;
    const StatementNode* s = request->statement;
    CellBlock* block = request_block(context, request, cell);
    // Returns before any heading, section or table is opened, so a missing block or an index
    // outside the curves leaves nothing to undo.
    if (block == nullptr || block->curves == nullptr || curve_index < 0 || curve_index >= block->curve_count) return;
    FitTables* t = fit_tables_of(context);
    TableRowCells& cells = *context->row_cells;
    void* manager = context->output_manager;
    // The row members and fitted quantile functions receive only the context and the cell, not the
    // curve, so the current index is recorded before they are called.
    block->current_curve = curve_index;
    const CurveRecord* curve = &block->curves[curve_index];
    // This one code selects the message offsets, the option slots and the row and quantile
    // members. Those runs and tables all have to list the distributions in the same order.
    const int code = curve->code;
    const bool capability = context->procedure_kind == ProcedureKind::capability;
    // CONTENTS=, INDICES and MIDPERCENTS as the curve's own distribution option gives them
    const StatementNode* own = curve_options(s, code, curve->instance).options;

    if (capability) {
        report_block_new(manager);
        xppage(0);
    }
    const MessageText variable = current_variable_name(context);
    t->variable_name = qdstxt(variable.text, variable.length);
    const VariableLabelRecord& label = context->current_label;
    // An empty label falls back to the variable name, so the tables' varlabel is set in either
    // case.
    t->variable_label = label.length > 0 ? qdstxt(label.text, label.length) : t->variable_name;
    heading_line_set(manager, level, qdsmsgs(msg::after(msg::capability::fitted_normal_distribution_830, code), variable), false, true);

    // the title name gets room for the longest "... Distribution" text, which 16 characters would cut
    char note_field[name_capacity], title_field[2 * name_capacity];
    const MessageText note_name = distribution_name(note_field, msg::after(msg::capab::normal_curve_title, code));
    const MessageText title_name =
        distribution_name(title_field, msg::after(msg::capability::normal_distribution_1050, code), 2 * name_capacity);

    // the distribution's contents section
    TextHandle section_label = nullptr;
    // A given CONTENTS= text wins, cut to 256 characters. If it is given but empty the label stays
    // null and no section is opened. Otherwise the label is the distribution's own message, with a
    // number added when the request has several curves of that code: instance 0 is shown as 1.
    const OptionSlot* contents = slot_of(own, fit_option_tables.contents[static_cast<std::size_t>(code)]);
    if (contents && contents->given && contents->ptr != nullptr) {
        if (contents->count > 0) section_label = qdstxt(static_cast<const char*>(contents->ptr), min(contents->count, 256));
    } else if (curves_of_code(request, code) <= 1) {
        section_label = qdsmsg(msg::after(msg::capability::fitted_normal_distribution, code));
    } else {
        section_label = qdsmsgs(msg::after(msg::capability::fitted_normal_distribution_1469, code), curve->instance + 1);
    }
    void* section = nullptr;
    if (section_label != nullptr) {
        SectionSpec spec;
        spec.name = qdstxt(title_name.text, title_name.length);
        spec.name_width = 11;
        spec.kind = text("Distribution");
        spec.label = section_label;
        spec.in_contents = true;
        section = section_open(manager, spec);
    }

    // ParameterEstimates, and GoodnessOfFit when there is a test to show
    t->parameter_length = parameter_label_length();
    // Kept in FitTables along with the parameter length so that code filling the character cells
    // can use the same lengths as the columns.
    t->symbol_length = longest_message(msg::capability::mu, 7);
    // Only the columns are set up here; the definition is left in FitTables for the row member
    // called further down, and this function neither publishes nor finishes it.
    t->parameter_estimates = table_define(manager, text("ParameterEstimates"), qdsmsg(msg::capability::parameters));
    table_column(t->parameter_estimates, {.type = column_type_char,
                                          .name = text("Parameter"),
                                          .label = qdsmsg(msg::capability::parameter),
                                          .cell = cells.TextCell1,
                                          .length = t->parameter_length});
    table_column(t->parameter_estimates, {.type = column_type_char,
                                          .name = text("Symbol"),
                                          .label = qdsmsg(msg::capability::symbol),
                                          .cell = cells.TextCell2,
                                          .length = t->symbol_length});
    table_column(t->parameter_estimates,
                 {.name = text("Estimate"), .label = qdsmsg(msg::capability::estimate_1017), .cell = &cells.ValueCell[0]});
    table_end_columns(t->parameter_estimates);

    const FitRow& row = curve->fit;
    // FitTables is reused from curve to curve, so the previous handle must be cleared; null is
    // what tells later code that this curve has no such table.
    t->goodness_of_fit = nullptr;
    // The chi-square p-value counts only in the capability procedure. There it is enough to open
    // the table when the other tests are unavailable; elsewhere tests_available alone decides.
    if (row.tests_available || (capability && !is_missing(row.chi_square_p))) {
        void* d = table_define(manager, text("GoodnessOfFit"), qdsmsg(msg::capability::goodness_fit_tests), 4);
        table_column(d, {.type = column_type_text,
                         .name = text("Test"),
                         .label = qdsmsg(msg::capability::test),
                         .cell = &cells.LabelCell1,
                         .width = t->test_name_width});
        table_column(d, {.type = column_type_text,
                         .name = text("TestLab"),
                         .label = qdsmsg(msg::capability::statistic),
                         .cell = &cells.LabelCell2,
                         .width = t->test_label_width});
        table_column(d, {.name = text("Stat"),
                         .label = qdsmsg(msg::capability::blank_stat_label),
                         .cell = &cells.ValueCell[0],
                         .width = 10,
                         .precision = 2});
        // The cells do not follow the column order: the statistic is in ValueCell[0], the p-value
        // in [1] and the degrees of freedom in [2], so the first two keep their places whether or
        // not this column exists.
        if (capability) table_column(d, {.name = text("DF"), .label = qdsmsg(msg::capability::df), .cell = &cells.ValueCell[2]});
        table_column(d, {.type = column_type_text,
                         .name = text("pType"),
                         .label = qdsmsg(msg::capability::p_value),
                         .cell = &cells.LabelCell3,
                         .width = t->p_value_type_width});
        table_column(d, {.type = column_type_char,
                         .name = text("pSign"),
                         .label = qdsmsg(msg::capability::blank_p_sign_label),
                         .cell = &cells.FitSignCell,
                         .length = 1});
        table_column(d, {.name = text("pValue"), .label = qdsmsg(msg::capability::blank_p_value_label), .cell = &cells.ValueCell[1]});
        table_end_columns(d);
        t->goodness_of_fit = d;
    }
    // Must follow both definitions, since it works from the handles just stored, and comes before
    // the notes and the remaining tables.
    fit_row_members[static_cast<std::size_t>(code)](context, cell);
    // with a chi-square table the note names the tests that are missing
    if (!row.tests_available && t->goodness_of_fit != nullptr) xpmlog(msg::univariate::edf_goodness_fit_tests_not, note_name);
    else if (!row.tests_available) xpmlog(msg::univariate::goodness_fit_tests_not, note_name);

    // Captures title_name by reference and is called only within this function, while the buffer
    // behind that name is still alive.
    const auto titled = [&](MessageNumber<308> message) { return qdsmsgs(message, title_name); };
    if (capability && ((block->lsl_given && !is_missing(block->lsl)) || (block->usl_given && !is_missing(block->usl)))) {
        fit_specs(context, cell, block, curve, titled(msg::capability::percents_outside_limits_793));
        // Nested under the limits test, so INDICES has no effect on a curve without a usable lower
        // or upper limit.
        if (statement_flag(own, fit_option_tables.indices[static_cast<std::size_t>(code)]))
            fit_indices(context, curve, titled(msg::capability::capability_indices_based));
    }
    // Not tied to the capability procedure or to limits, unlike the two tables above.
    if (statement_flag(own, fit_option_tables.midpercents[static_cast<std::size_t>(code)]))
        fit_bins(context, cell, block, curve, titled(msg::capability::histogram_bin_percents));
    fit_quantiles(context, cell, curve, note_name, titled(msg::capability::quantiles_785));

    // The section was opened after the heading line was set, so it is closed first. The heading is
    // dropped at the same level it was set, which keeps it from standing over later output.
    section_close(section);
    heading_lines_drop(manager, level);
}

}  // namespace qel
