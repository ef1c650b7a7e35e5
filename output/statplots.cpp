// The CDF, Q-Q, probability and P-P kinds of the statistical graphics: their data objects
// (CDFData, QQPlotData, ProbPlotData, PPPlotData) and one graph per panel.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "common/connection.h"
#include "common/textnum.h"
#include "graphics/graphics.h"
#include "host/missing.h"
#include "output/output.h"
#include "records/cells.h"
#include "records/curves.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

// Tested in unistgcdf, which defines the ECDF columns, and in putcdf, which fills them. The two
// tests must stay the same, or the rows stop matching the columns.
constexpr int flag_noecdf = flag::plot::noecdf;

bool has_classes(const PlotRequest* r) { return r->class_descriptor && r->class_descriptor->variable_count > 0; }

// Chooses between the single and comparative templates by weighing the number of class variables
// against the overlay value. With overlay 1 and one class variable the test is 1 > 1, so the plain
// template is used; with two it is 2 > 1 and the comparative one is. No class descriptor counts as
// zero variables.
bool comparative(const StatGraphState* s, const PlotRequest* r)
{
    return (r->class_descriptor ? r->class_descriptor->variable_count : 0) > s->overlay;
}

// The order of the tests matters: curves[0] is read only once the block, its curve array and a
// positive curve count are known. A null block is therefore a valid argument and gives false.
bool curve_valid(const CellBlock* b)
{
    return b != nullptr && b->curves != nullptr && b->curve_count > 0 && b->fitted_count > 0 && b->curves[0].ready;
}

TextHandle name_text(const ProcedureContext* context)
{
    const VariableNameRecord& name = context->variable_names[binning_variable(context)];
    return qdstxt(name.text, name.length);
}

// Publishes the finished columns, writes every cell's rows and adds the insets.
void publish_rows(ProcedureContext* context, StatGraphState* s, const char* data_name)
{
    // Runs only for the capability procedure, the same condition under which limit_cells fills the
    // limit cells. Like unirefs below, it has to come before table_end_columns closes the column
    // list.
    if (context->procedure_kind == ProcedureKind::capability) unispecs(context, s);
    const PlotRequest* r = context->current_request;
    if (r->href_count > 0 || r->vref_count > 0) unirefs(context, s);
    table_end_columns(s->data_object);
    void* published = nullptr;
    // The new reference is received in the first free slot of s->references, and the count goes up
    // only after the call. create_graphs later passes the whole array, so publishing must be
    // finished before any graph is created.
    OutputAttribute publish[] = {attribute_out(tag_untagged, &published), attribute_object(tag_untagged, s->data_object),
                                 attribute_text(tag_template, stat_path_text(context, data_name)), attribute_flag(tag_graph_data, 1),
                                 attribute_handle_slot(tag_reference_slot, &s->references[s->reference_count])};
    output_call(context->output_manager, method_publish, publish);
    ++s->reference_count;
    // The rows go in between the end of the columns and the end of the rows. The columns were tied
    // to addresses inside s->cells, so a row is sent by filling those cells and calling emit_row.
    putdata(context, s);
    table_end_rows(s->data_object);
    table_finish(context->output_manager, published);
    unistgins(context, s);
}

// The label of the vertical axis: one blank when it is suppressed in a stack of rows.
TextHandle vertical_label(ProcedureContext* context, StatGraphState* s)
{
    const PlotRequest* r = context->current_request;
    // A single row of panels keeps its label even when suppression is asked for. This branch also
    // adds a dynamic, so the function has to be called before create_graphs hands over
    // s->dynamics.
    if (r->novlabel && r->rows >= 2) {
        stat_dynamic_number(s, "_YLABELHT", 1.0);
        return qdstxt(" ", 1);
    }
    char text[262];
    const int length = univlab(context, text);
    // The length is held to the buffer's 262 characters before wzstrip looks at the text, and a
    // length of zero or less gives an empty label.
    return qdstxt(text, length > 0 ? wzstrip(text, length < 262 ? length : 262) : 0);
}

// One graph per panel; `extra` holds name/value pairs that come before the panel pairs.
void create_graphs(ProcedureContext* context, StatGraphState* s, const char* name, TextHandle label, TextHandle path,
                   const OutputAttribute* extra, int extra_count)
{
    const PlotRequest* r = context->current_request;
    // Panels count from 1. Every panel gets the same references, extra pairs and dynamics; only
    // the contents label and _PANEL change from one graph to the next.
    for (int p = 1; p <= s->panels; ++p) {
        OutputAttribute a[32];
        int n = 0;
        a[n++] = attribute_text(tag_name, qdstxt(name, -1));
        a[n++] = attribute_text(tag_label, label);
        a[n++] = attribute_text(tag_contents_label, qdsmsgs(msg::capability::panel, p));
        a[n++] = attribute_text(tag_template, path);
        a[n++] = attribute_handles(tag_graph_references, s->references, s->reference_count);
        for (int i = 0; i < extra_count && n < 22; ++i) a[n++] = extra[i];
        // Each dynamic is two neighbouring attributes, the name and then its value, so a new one
        // has to be added as a pair in this order.
        a[n++] = attribute_text(tag_dynamic_name, qdstxt("_OVERLAY", -1));
        a[n++] = attribute_flag(tag_value, s->overlay);
        a[n++] = attribute_text(tag_dynamic_name, qdstxt("_GROUPLABEL", -1));
        // A missing group label is sent as an empty text, which keeps the pair complete.
        a[n++] = attribute_text(tag_value, s->group_label ? s->group_label : qdstxt("", 0));
        a[n++] = attribute_text(tag_dynamic_name, qdstxt("_NROWS", -1));
        a[n++] = attribute_int32(tag_value, r->rows);
        a[n++] = attribute_text(tag_dynamic_name, qdstxt("_NCOLS", -1));
        a[n++] = attribute_int32(tag_value, r->columns);
        a[n++] = attribute_text(tag_dynamic_name, qdstxt("_PANEL", -1));
        a[n++] = attribute_int32(tag_value, p);
        a[n++] = attribute_dynamics(tag_dynamic_list, s->dynamics, s->dynamic_count);
        output_call(context->output_manager, method_create_graph, std::span<OutputAttribute>(a, static_cast<std::size_t>(n)));
    }
}

// For other procedures, or without a block, the cells are left as they are, so the caller has to
// reset them first. A limit that was not given becomes a missing value rather than whatever number
// the block holds.
void limit_cells(ProcedureContext* context, StatGraphState* s, const CellBlock* block)
{
    if (context->procedure_kind != ProcedureKind::capability || block == nullptr) return;
    s->cells[cell_lsl] = block->lsl_given ? block->lsl : missing_value;
    s->cells[cell_target] = block->target_given ? block->target : missing_value;
    s->cells[cell_usl] = block->usl_given ? block->usl : missing_value;
}

// The CDF legend text of a fitted curve into 256 characters; its length.
int cdf_legend(const ProcedureContext* context, const CurveRecord& curve, char* text)
{
    std::memset(text, ' ', 256);
    const bool classes = has_classes(context->current_request);
    int count = uninparms(curve.code);
    // The count is held to 0 through 4 because p has four entries and the loop below writes one
    // entry per parameter.
    if (count < 0) count = 0;
    if (count > 4) count = 4;
    char p[4][legend_number_width];
    // Starting from count > 0 keeps a curve without parameters from passing as one whose
    // parameters are all estimated.
    bool all_est = count > 0;
    // All four entries are blanked, including those past count, so that t() can strip any of them
    // without reading unset characters.
    for (int i = 0; i < 4; ++i) std::memset(p[i], ' ', legend_number_width);
    for (int i = 0; i < count; ++i) {
        // With class variables one legend serves cells that may each have their own estimate, so
        // an estimated parameter reads "EST". Without classes the estimate itself is printed.
        if (curve.estimated[i] && classes) {
            std::memset(p[i], ' ', legend_number_width);
            std::memcpy(p[i], "EST", 3);
        } else {
            stat_curve_parameter_text(curve, i, stat_full_parameters(curve.code, true), p[i]);
            all_est = false;
        }
    }
    // When every number would read "EST", a general message replaces the parameter list. One
    // parameter that was not estimated is enough to bring back the full list.
    if (classes && all_est) return xpmstra(text, 256, msg::capability::fitted_distribution);
    auto t = [&](int i) { return MessageText{p[i], wzstrip(p[i], legend_number_width)}; };
    // The entries are stored as threshold, scale, then shapes, while the messages want the shapes
    // before the scale; hence the order 0, 2, 1 or 0, 2, 3, 1. A code outside 0 to 7 gives length
    // 0, which the caller turns into an empty legend.
    switch (curve.code) {
    case 0: return xpmstra(text, 256, msg::capability::normal_mu_sigma_1494, t(0), t(1));
    case 1:
    case 3:
    case 4: return xpmstra(text, 256, msg::capability::theta_shape_scale_1495, t(0), t(2), t(1));
    case 2: return xpmstra(text, 256, msg::capability::exponential_theta_sigma_1496, t(0), t(1));
    case 5: return xpmstra(text, 256, msg::capability::beta_theta_alpha_beta, t(0), t(2), t(3), t(1));
    case 6: return xpmstra(text, 256, msg::capability::johnson_sb_theta_delta, t(0), t(2), t(3), t(1));
    case 7: return xpmstra(text, 256, msg::capability::johnson_su_theta_delta, t(0), t(2), t(3), t(1));
    default: return 0;
    }
}

// The distribution line's message in catalog 308 and its two numbers as the legend shows
// them, from the unrotated line (intercept, slope); 0 for a slope that is zero, missing or
// not finite, or a number that does not exist.
int line_numbers(int code, double intercept, double slope, bool rotated, ShownNumber shown[2])
{
    // Zero slopes are turned away here because the rotated case below divides by the slope.
    if (!(std::isfinite(slope) && std::isfinite(intercept)) || slope == 0 || is_missing(slope) || is_missing(intercept)) return 0;
    double b = intercept, a = slope;
    // A rotated plot stores the quantile as a line in the data value, so the line is inverted to
    // get back the data value as a line in the quantile. A stored intercept of -5 and slope of 0.5
    // give a = 1 / 0.5 = 2 and b = 5 / 0.5 = 10.
    if (rotated) {
        a = 1 / slope;
        b = -intercept / slope;
    }
    bool complete = false;
    const int number = stat_line_texts(code, b, a, shown, &complete);
    // The message number is passed on only when both numbers could be formed, so a caller needs to
    // test for 0 alone.
    return complete ? number : 0;
}

// The distribution line's legend text into 256 characters; its length. Each cell of a
// comparative plot draws its own line: a number that differs between the cells' lines
// shows as "EST", as the histogram legends show the parameters each cell estimates.
int reference_line_label(ProcedureContext* context, const CellBlock* key, bool rotated, char* text)
{
    std::memset(text, ' ', 256);
    const PlotRequest* r = context->current_request;
    ShownNumber shown[2];
    // The key cell's line supplies the numbers to show, and the other cells are only compared with
    // it. The key is read without a test, so callers must have checked that it is not null.
    const int number = line_numbers(r->distribution_code, key->line_intercept, key->line_slope, rotated, shown);
    if (number == 0) return 0;
    bool differs[2] = {false, false};
    if (has_classes(r))
        for_each_cell(r->class_descriptor, [&](ClassCell* cell) {
            const CellBlock* b = block_of(context, r, cell);
            ShownNumber own[2];
            // Cells without a usable curve, without a line or with a line that has no numbers do
            // not take part, so they cannot turn a number into "EST".
            if (!curve_valid(b) || !b->line_on || line_numbers(r->distribution_code, b->line_intercept, b->line_slope, rotated, own) == 0)
                return;
            // A difference found in one cell is kept through the rest of the walk. The comparison
            // is made on the numbers as shown, so cells whose lines print alike still share one
            // legend number.
            for (int k = 0; k < 2; ++k) differs[k] = differs[k] || !shown_alike(own[k], shown[k]);
        });
    show_estimated(shown, differs, 2);
    // the line's numbers after the distribution's name, as the fitted curves' legends read
    char numbers[256];
    // The numbers are composed in a buffer of their own because they become an argument of the
    // final message, which is written into text.
    std::memset(numbers, ' ', sizeof numbers);
    const int length = xpmstra(numbers, 256, MessageNumber<308>{number}, shown[0].message(), shown[1].message());
    const int code = r->distribution_code;
    if (length <= 0 || code < 0 || code > 8) return length;
    char name[64];
    std::memset(name, ' ', sizeof name);
    // The name messages are two apart in the catalog: code 3 takes the message 6 places after
    // normal_curve_name.
    const int name_length = xpmstr(name, static_cast<int>(sizeof name), msg::after(msg::capability::normal_curve_name, 2 * code));
    if (name_length <= 0) return length;
    return xpmstra(text, 256, msg::capability::distribution_line_parameters, MessageText{name, wzstrip(name, name_length)},
                   MessageText{numbers, wzstrip(numbers, length)});
}

TextHandle buffer_text(const char* text, int length) { return qdstxt(text, length > 0 ? wzstrip(text, length < 256 ? length : 256) : 0); }

// The standardised quantile of a probability under the key cell's distribution.
double key_quantile(ProcedureContext* context, CellBlock* key, double p)
{
    const int code = context->current_request->distribution_code;
    // The tests run from left to right, so the member table is indexed only with a code from 0 to
    // 8. A distribution without a quantile function gives a missing value, as does a null key.
    if (key == nullptr || code < 0 || code > 8 || distribution_members[static_cast<std::size_t>(code)].q == nullptr) return missing_value;
    return distribution_members[static_cast<std::size_t>(code)].q(context, key, p);
}

// The limits of a Q-Q or probability cell: on the two-parameter Weibull's log scale,
// ln(limit - threshold). The set-up has already dropped the limits too close to the
// threshold for that axis; one not above it has no logarithm.
void log_scale_limits(ProcedureContext* context, StatGraphState* s, const CellBlock* block, const CellBlock* key)
{
    if (context->procedure_kind != ProcedureKind::capability || block == nullptr) return;
    // The plain limits are filled first; for any distribution code other than 8 they are already
    // final.
    limit_cells(context, s, block);
    if (context->current_request->distribution_code != 8) return;
    // The threshold comes from the key cell, not the cell being written, so all cells of a
    // comparative plot share one log axis. Without a key curve it is missing, and all three limits
    // then become missing too.
    const double threshold = key && key->curves && key->curve_count > 0 ? key->curves[0].parameters[0] : missing_value;
    for (int c : {static_cast<int>(cell_lsl), static_cast<int>(cell_target), static_cast<int>(cell_usl)}) {
        const double v = s->cells[c];
        // With threshold 2 a limit of 10 becomes ln 8, about 2.079, while a limit of 2 or less
        // becomes missing. A missing limit stays missing.
        s->cells[c] = !is_missing(v) && !is_missing(threshold) && v > threshold ? std::log(v - threshold) : missing_value;
    }
}

// The percentile axis of a probability or Q-Q plot: the quantiles of its percents under the
// key cell's distribution (divided by `scale_down`, 3 on a Q-Q plot under CPKSCALE whose
// points sit at a third of their quantiles), and the percents, as number lists. False (the
// host ticks the axis itself) when there are no percents or no work array.
bool percentile_lists(ProcedureContext* context, CellBlock* key, TextHandle* values, TextHandle* labels, double scale_down = 1)
{
    const PlotRequest* r = context->current_request;
    const int count = r->percent_ticks ? r->percent_tick_count : 0;
    // On either false return the two handles are not written, so callers have to set them to null
    // beforehand.
    if (count <= 0) return false;
    const std::size_t size = sizeof(double) * static_cast<std::size_t>(count);
    double* quantiles = static_cast<double*>(vmalcp_handler(context->run_pool, size, 0x2));
    if (quantiles == nullptr) {
        xmemmsg(size);
        raise_return_code(context, return_code::memory_shortage);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // The ticks are percents and the quantile function takes a probability, hence the division
        // by 100. With scale_down 3 a quantile of 1.5 is listed at 0.5, in line with points drawn
        // at a third of their quantiles.
        const double q = key_quantile(context, key, r->percent_ticks[i] / 100) / scale_down;
        // Rounding can leave a quantile that ought to be zero as a tiny number; it is listed as a
        // plain 0.
        quantiles[i] = std::fabs(q) < 1.053671212772351e-8 ? 0 : q;
    }
    *values = makenumlist(quantiles, count, 7);
    *labels = makenumlist(r->percent_ticks, count, 7);
    vmfree_handler(context->run_pool, quantiles);
    return true;
}

// The points of a probability or Q-Q cell, a run at a time: the rows go to the graph data
// one by one, and a plot of millions of values need not hold all its points at once.
struct PointRows {
    // Keeps the position between calls of walk_points, so one PointRows can be read through only
    // once and only forwards.
    PointWalk walk;
    double* run;  // the current run's x, y pairs, from the run pool
    // Counted in points, not doubles: the run holds 2 * room doubles.
    long room;
    long run_first;  // the point at run[0]
    // Zero until the first run is fetched, which is what makes curve_point fetch at point 0.
    long run_count;
    int count;  // the points of the cell
};

// Points drawn from the walk at a time.
constexpr long point_rows_run = 1 << 14;

// The points of a probability or Q-Q cell (none when the cell has no usable curve) and its
// row count: the most of the points and the reference values, one row at least.
int point_rows(ProcedureContext* context, ClassCell* cell, bool available, PointRows* p)
{
    const PlotRequest* r = context->current_request;
    *p = PointRows{};
    // An unusable cell still gets one row, which can carry limits and the first reference values.
    // With count and run at zero, curve_point and release_point_rows do nothing for it.
    if (!available) return 1;
    const long total = start_point_walk(context, cell, &p->walk);
    if (total > 0) {
        // A smaller cell takes only the space it needs. With 20000 points the room is 16384, and
        // the run is filled a second time for the remaining 3616.
        p->room = std::min(total, point_rows_run);
        const std::size_t size = static_cast<std::size_t>(p->room) * 2 * sizeof(double);
        p->run = static_cast<double*>(vmalcp_handler(context->run_pool, size, module_request | pool_zero_fill));
        // The count is set only when the run was allocated, so after a failure no point is looked
        // for in a null run. The cell then still gets rows for its reference values.
        if (p->run == nullptr) xmemmsg(size);
        else p->count = static_cast<int>(total);
    }
    int rows = p->count;
    if (r->href_count > rows) rows = r->href_count;
    if (r->vref_count > rows) rows = r->vref_count;
    return rows < 1 ? 1 : rows;
}

// The curve point i, while there is one, into the curve cells; the points are asked for
// in order.
void curve_point(StatGraphState* s, PointRows* p, int i)
{
    if (i >= p->count) return;
    // The next run starts where the current one ends. With full runs of 16384, point 16384 moves
    // run_first from 0 to 16384 and is then read from run[0] and run[1]. Skipping ahead by more
    // than one run would leave the window short of i.
    if (i >= p->run_first + p->run_count) {
        p->run_first += p->run_count;
        p->run_count = walk_points(&p->walk, p->run, p->room);
        // If the walk yields fewer points than announced, the curve cells stay blank and the row
        // is still sent.
        if (i >= p->run_first + p->run_count) return;
    }
    s->cells[cell_curve_x] = p->run[2 * (i - p->run_first)];
    s->cells[cell_curve_y] = p->run[2 * (i - p->run_first) + 1];
}

// The pointer is cleared after the release, so a second call does nothing.
void release_point_rows(ProcedureContext* context, PointRows* p)
{
    if (p->run) vmfree_handler(context->run_pool, p->run);
    p->run = nullptr;
}

// The curve point i of `count` x, y pairs, while there is one, into the curve cells.
void curve_point(StatGraphState* s, const double* points, int count, int i)
{
    // Returning before the read matters: with count 0 the array may be null or, for the fitted
    // curve in putcdf, never filled.
    if (i >= count) return;
    s->cells[cell_curve_x] = points[2 * i];
    s->cells[cell_curve_y] = points[2 * i + 1];
}

// Sends the row and starts the next one blank.
void emit_row(StatGraphState* s)
{
    table_emit_row(s->data_object);
    // Because every cell is cleared here, values set once before a row loop, such as the limits
    // and the line's intercept and slope, appear only in the first row of a class cell.
    stat_reset_cells(s);
}

// Rows of the curve points and the reference values; the points go back to the pool.
void put_point_rows(ProcedureContext* context, StatGraphState* s, double* points, int count, int rows)
{
    for (int i = 0; i < rows; ++i) {
        curve_point(s, points, count, i);
        stat_reference_row(s, i);
        emit_row(s);
    }
    // The points belong to this function once passed in; the caller must not use or free them
    // afterwards. A null pointer is allowed when count is 0.
    if (points) vmfree_handler(context->run_pool, points);
}

// Does the same for points that arrive in runs. The loop has to go up from 0 without gaps, because
// curve_point can only move forwards, and the run is released at the end.
void put_point_rows(ProcedureContext* context, StatGraphState* s, PointRows* points, int rows)
{
    for (int i = 0; i < rows; ++i) {
        curve_point(s, points, i);
        stat_reference_row(s, i);
        emit_row(s);
    }
    release_point_rows(context, points);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CDF plots
// ---------------------------------------------------------------------------------------

void unistgcdf(ProcedureContext* context, StatGraphState* s)
{
    PlotRequest* r = context->current_request;
    const CellBlock* key = key_block_of(context, r);
    s->data_object = graph_data_define(context->output_manager, qdstxt("CDFData", -1));
    if (has_classes(r)) classcols(r->class_descriptor, s);
    // This decides whether the theoretical columns exist at all, whereas the legend also needs a
    // usable curve in the key cell. The columns may therefore be present without a legend text,
    // for the sake of other cells that do have a curve.
    const bool fitted = r->distributions > 0 && r->distribution_code >= 0;
    if (fitted && curve_valid(key)) {
        char text[256];
        const int length = cdf_legend(context, key->curves[0], text);
        stat_dynamic_text(s, "_CDFLAB", qdstxt(text, length > 0 ? wzstrip(text, length < 256 ? length : 256) : 0));
    }
    stat_dynamic_number(s, "_YMAX", r->vertical_scale == 0 ? 100.0 : 1.0);
    static constexpr const char* scale_words[3] = {"Percent", "Count", "Probability"};
    // A scale outside 0 to 2 falls back to "Percent" instead of reading past the three words.
    const char* word = scale_words[r->vertical_scale >= 0 && r->vertical_scale <= 2 ? r->vertical_scale : 0];
    char label[64];
    if (fitted) {
        std::snprintf(label, sizeof label, "Theoretical Cumulative %s", word);
        stat_value_column(s, "CDFX", name_text(context), &s->cells[cell_curve_x], true);
        stat_value_column(s, "CDFY", qdstxt(label, -1), &s->cells[cell_curve_y], false);
    }
    if (!statement_flag(r->statement, flag_noecdf)) {
        std::snprintf(label, sizeof label, "Empirical Cumulative %s", word);
        // The bin cells hold the empirical x and y here. The Q-Q and probability plots use the
        // same two cells for the line's intercept and slope, so what they mean depends on the plot
        // being written.
        stat_value_column(s, "ECDFX", name_text(context), &s->cells[cell_bin_x], true);
        stat_value_column(s, "ECDFY", qdstxt(label, -1), &s->cells[cell_bin_count], false);
    }
    // All columns have to be defined by this point, since publish_rows closes the column list and
    // then writes the rows.
    publish_rows(context, s, "CDFData");

    TextHandle y_label = vertical_label(context, s);
    const VariableNameRecord& name = context->variable_names[binning_variable(context)];
    const MessageText variable{name.text, name.length};
    const OutputAttribute extra[] = {attribute_text(tag_dynamic_name, qdstxt("_YLABEL", -1)), attribute_text(tag_value, y_label),
                                     attribute_text(tag_dynamic_name, qdstxt("_YSHORT", -1)),
                                     attribute_text(tag_value, qdsmsgs(msg::capability::cdf, variable))};
    // The trailing count must match the entries in extra: two name and value pairs make 4.
    create_graphs(context, s, "CDFPlot", qdsmsgs(msg::capability::cumulative_distribution_function_plot, variable),
                  stat_path_text(context, comparative(s, r) ? "Graphics.CompCDFPlot" : "Graphics.CDFPlot"), extra, 4);
}

// Writes one class cell's rows, with the fitted and the empirical curve side by side. The two
// series are independent: row i holds point i of each, and the shorter one leaves its cells blank
// after its last point.
void putcdf(ProcedureContext* context, StatGraphState* s, ClassCell* cell)
{
    PlotRequest* r = context->current_request;
    const CellBlock* block = block_of(context, r, cell);
    double fitted[2 * cdf_curve_points];
    int fitted_count = 0;
    // A return value other than 0 from unicdfpts leaves the count at 0, and the array is then
    // never read.
    if (r->distributions > 0 && r->distribution_code >= 0 && curve_valid(block) && unicdfpts(context, cell, fitted) == 0)
        fitted_count = cdf_curve_points;
    double* empirical = nullptr;
    int empirical_count = 0;
    if (!statement_flag(r->statement, flag_noecdf) && cell != nullptr && !cell->skip_mark) {
        // The empirical points are handed over to this function, which gives them back to the run
        // pool after the loop. The count may drop to 0 below while the pointer is still set, so
        // the release tests the pointer, not the count.
        empirical_count = uniecdfpts(context, cell, &empirical);
        if (empirical_count < 0 || empirical == nullptr) empirical_count = 0;
    }
    int rows = 1;
    // The row count is the largest of the two curves and the two reference lists: 40 empirical
    // points with 3 reference values and no fitted curve give 40 rows. With neither curve there is
    // a single row, whatever the number of reference values.
    if (fitted_count > 0 || empirical_count > 0) {
        rows = fitted_count > empirical_count ? fitted_count : empirical_count;
        if (r->href_count > rows) rows = r->href_count;
        if (r->vref_count > rows) rows = r->vref_count;
    }
    stat_reset_cells(s);
    // Has to follow the reset, which would wipe the limits, and precede the loop, so that they go
    // out with the first row.
    limit_cells(context, s, block);
    for (int i = 0; i < rows; ++i) {
        curve_point(s, fitted, fitted_count, i);
        if (i < empirical_count) {
            s->cells[cell_bin_x] = empirical[2 * i];
            s->cells[cell_bin_count] = empirical[2 * i + 1];
        }
        stat_reference_row(s, i);
        emit_row(s);
    }
    if (empirical) vmfree_handler(context->run_pool, empirical);
}

// ---------------------------------------------------------------------------------------
// probability plots
// ---------------------------------------------------------------------------------------

namespace {
constexpr int slot_vaxislabel = slot::plot::vaxislabel;
constexpr int flag_square = flag::plot::square;
}  // namespace

// Sets up the probability plot in a fixed order: data object, columns, rows through publish_rows,
// and then labels and ticks for create_graphs. The columns must agree with the cells that putprob
// fills.
void unistgprob(ProcedureContext* context, StatGraphState* s)
{
    PlotRequest* r = context->current_request;
    CellBlock* key = key_block_of(context, r);
    s->data_object = graph_data_define(context->output_manager, qdstxt("ProbPlotData", -1));
    if (has_classes(r)) classcols(r->class_descriptor, s);
    const bool rotated = r->rotate != 0;
    const bool line = r->line_requested != 0;
    if (line && key && key->curves && key->curve_count > 0) {
        char text[256];
        const int length = reference_line_label(context, key, rotated, text);
        if (length > 0) stat_dynamic_text(s, "_REFLINELAB", buffer_text(text, length));
    }
    if (statement_flag(r->statement, flag_square)) stat_dynamic_number(s, "_ASPECTRATIO", 1.0);
    // the point routine gives (value, quantile) pairs when rotated
    stat_value_column(s, "Quantile", qdstxt("Quantile", -1), &s->cells[rotated ? cell_curve_y : cell_curve_x], false);
    // Rotation changes only which cell feeds each column. The column names keep their meaning, and
    // the rotated template takes care of the axes.
    stat_value_column(s, "Data", name_text(context), &s->cells[rotated ? cell_curve_x : cell_curve_y], true);
    stat_value_column(s, "Percentile", qdstxt("Percentile", -1), &s->cells[cell_data_x], false);
    if (line) {
        // These columns follow the request, while putprob fills the cells when a cell's own
        // line_on is set; a cell without a line leaves them blank.
        stat_value_column(s, "RefInt", qdstxt("RefInt", -1), &s->cells[cell_bin_x], false);
        stat_value_column(s, "RefSlope", qdstxt("RefSlope", -1), &s->cells[cell_bin_count], false);
    }
    publish_rows(context, s, "ProbPlotData");

    static constexpr const char* templates[4] = {"Graphics.ProbPlot", "Graphics.CompProbPlot", "Graphics.ProbPlotRotated",
                                                 "Graphics.CompProbPlotRotated"};
    // Rotation counts 2 and comparison 1, so a rotated comparative plot takes entry 3. The order
    // of the names above depends on this weighting.
    const int index = (rotated ? 2 : 0) + (comparative(s, r) ? 1 : 0);

    // percentile ticks: the quantiles of the axis percents
    TextHandle values = nullptr, labels = nullptr;
    // The result can be ignored because both handles stay null on failure, and the percentile
    // pairs below are added only when values is set.
    percentile_lists(context, key, &values, &labels);

    char x_text[262];
    int x_length = unihlab(context, x_text);
    TextHandle x_label = qdstxt(x_text, x_length > 0 ? wzstrip(x_text, x_length < 262 ? x_length : 262) : 0);
    TextHandle horizontal = rotated ? s->variable_label : x_label, vertical = rotated ? x_label : s->variable_label;
    int given_length = 0;
    if (r->statement->options[slot_vaxislabel].given && r->statement->options[slot_vaxislabel].ptr) {
        given_length = r->statement->options[slot_vaxislabel].count;
        vertical = qdstxt(static_cast<const char*>(r->statement->options[slot_vaxislabel].ptr), given_length);
    }
    // Comes after the given label on purpose: in a stack of rows suppression wins even over a
    // label from the statement.
    if (r->novlabel && r->rows > 1) {
        stat_dynamic_number(s, "_YLABELHT", 1.0);
        vertical = qdstxt(" ", 1);
    }
    // The array is exactly full when there are percentile lists: 6 label entries, 4 for the ticks
    // and 2 for the line make 12. Another pair needs a larger array.
    OutputAttribute extra[12];
    int n = 0;
    extra[n++] = attribute_text(tag_dynamic_name, qdstxt("_VARLABEL", -1));
    extra[n++] = attribute_text(tag_value, s->variable_label);
    extra[n++] = attribute_text(tag_dynamic_name, qdstxt("_XLABEL", -1));
    extra[n++] = attribute_text(tag_value, horizontal);
    extra[n++] = attribute_text(tag_dynamic_name, qdstxt("_YLABEL", -1));
    extra[n++] = attribute_text(tag_value, vertical);
    if (values != nullptr) {
        extra[n++] = attribute_text(tag_dynamic_name, qdstxt("_PCTLVALUES", -1));
        extra[n++] = attribute_text(tag_value, values);
        extra[n++] = attribute_text(tag_dynamic_name, qdstxt("_PCTLLABELS", -1));
        extra[n++] = attribute_text(tag_value, labels);
    }
    extra[n++] = attribute_text(tag_dynamic_name, qdstxt("_REFLINE", -1));
    extra[n++] = attribute_flag(tag_value, line ? 1 : 0);
    const VariableNameRecord& name = context->variable_names[binning_variable(context)];
    create_graphs(context, s, "ProbPlot", qdsmsgs(msg::capability::probability_plot, MessageText{name.text, name.length}),
                  stat_path_text(context, templates[index]), extra, n);
}

// Writes one class cell's rows. It has a loop of its own instead of using put_point_rows because
// each row also carries a percentile, and the references on one axis need converting.
void putprob(ProcedureContext* context, StatGraphState* s, ClassCell* cell)
{
    PlotRequest* r = context->current_request;
    CellBlock* key = key_block_of(context, r);
    const CellBlock* block = block_of(context, r, cell);
    const bool available = block && block->curves && block->curve_count > 0;
    PointRows points;
    const int rows = point_rows(context, cell, available, &points);
    const int m = points.count;
    stat_reset_cells(s);
    if (available && block->line_on) {
        s->cells[cell_bin_x] = block->line_intercept;
        s->cells[cell_bin_count] = block->line_slope;
    }
    log_scale_limits(context, s, block, key);
    // The 0 for a null block never reaches the division below, because such a cell has no points
    // and m is 0.
    const double n = block ? block->n : 0;
    for (int i = 0; i < rows; ++i) {
        curve_point(s, &points, i);
        // This is the plotting position as a percent. With rankadj -0.375, nadj 0.25 and n 10, the
        // first point gets 0.625 * 100 / 10.25, about 6.1. It relies on point i being the
        // observation of rank i + 1.
        if (i < m) s->cells[cell_data_x] = (r->rankadj + 1 + i) * 100 / (n + r->nadj);
        // Has to run before the two conversions below, which overwrite the plain percent it leaves
        // in the reference cell.
        stat_reference_row(s, i);
        // the reference values on the probability axis are percents
        if (i < r->href_count && !r->rotate) s->cells[cell_href] = key_quantile(context, key, r->href_values[i] / 100);
        // Rotation moves the probability axis from horizontal to vertical, so only one of the two
        // reference lists is converted. The key cell's distribution is used for all cells, as it
        // is for the ticks, so a line at 97.5 lies on the 97.5 tick.
        if (i < r->vref_count && r->rotate) s->cells[cell_vref] = key_quantile(context, key, r->vref_values[i] / 100);
        emit_row(s);
    }
    release_point_rows(context, &points);
}

// ---------------------------------------------------------------------------------------
// Q-Q plots
// ---------------------------------------------------------------------------------------

namespace {

constexpr int flag_cpkscale = flag::plot::cpkscale;
constexpr int flag_cpkref = flag::plot::cpkref;
constexpr int flag_pctl_grid = flag::plot::pctlaxis_grid;
constexpr int slot_pctl_label = slot::plot::pctlaxis_label;
constexpr int slot_pctl_cgrid = slot::plot::pctlaxis_cgrid, slot_pctl_lgrid = slot::plot::pctlaxis_lgrid,
              slot_pctl_wgrid = slot::plot::pctlaxis_wgrid;
// a non-ending tick loop is cut here
constexpr int quantile_tick_limit = 1000;

// The tick values of the quantile axis from the key cell's first tick by its step up to
// the first value that reaches the last tick; near-zero values are listed as 0. A step
// that is not positive and finite gives the first tick alone.
int quantile_ticks(const CellBlock* key, double* ticks)
{
    const double first = key->first_bin_point, last = key->last_bin_point, step = key->bin_width;
    int count = 0;
    // Infinite, missing-like or non-positive steps would never reach the last value, so the loop
    // then stops after one tick. It does the same when first is not below last.
    const bool stepping = std::isfinite(step) && step > 0 && first < last;
    // Each tick is computed from the first one rather than added to the one before, so rounding
    // errors do not build up.
    for (double t = first; count < quantile_tick_limit; t = first + count * step) {
        // At least one tick is stored in every case, so callers may read ticks[0] and ticks[count
        // - 1]. From -3 to 2.5 by 1 the list runs -3, -2, ... 2, 3: the value that passes the end
        // is still included, giving 7 ticks.
        ticks[count++] = std::fabs(t) < 1.110223024625157e-13 ? 0 : t;
        if (!stepping || !(t < last)) break;
    }
    return count;
}

// A null result means that the option was not given or has no text, so callers can test the handle
// to choose their default.
TextHandle statement_text(const StatementNode* st, int slot)
{
    const OptionSlot& o = st->options[slot];
    if (!o.given || o.ptr == nullptr) return nullptr;
    return qdstxt(static_cast<const char*>(o.ptr), o.count);
}

}  // namespace

// Follows the same order as the probability plot, but passes its axis ticks as dynamics on s
// instead of extra pairs. They all have to be added before create_graphs, which sends the list.
void unistgqq(ProcedureContext* context, StatGraphState* s)
{
    PlotRequest* r = context->current_request;
    const StatementNode* st = r->statement;
    CellBlock* key = key_block_of(context, r);
    s->data_object = graph_data_define(context->output_manager, qdstxt("QQPlotData", -1));
    if (has_classes(r)) classcols(r->class_descriptor, s);
    const bool rotated = r->rotate != 0;
    const bool line = r->line_requested != 0;
    if (line && curve_valid(key)) {
        char text[256];
        const int length = reference_line_label(context, key, rotated, text);
        if (length > 0) stat_dynamic_text(s, "_REFLINELAB", buffer_text(text, length));
    }
    if (statement_flag(st, flag_square)) stat_dynamic_number(s, "_ASPECTRATIO", 1.0);
    // the point routine gives (value, quantile) pairs when rotated
    stat_value_column(s, "Quantile", qdsmsg(msg::capability::quantile), &s->cells[rotated ? cell_curve_y : cell_curve_x], false);
    stat_value_column(s, "Data", name_text(context), &s->cells[rotated ? cell_curve_x : cell_curve_y], true);
    if (line) {
        stat_value_column(s, "RefInt", qdstxt("RefInt", -1), &s->cells[cell_bin_x], false);
        stat_value_column(s, "RefSlope", qdstxt("RefSlope", -1), &s->cells[cell_bin_count], false);
    }
    publish_rows(context, s, "QQPlotData");

    static constexpr const char* templates[4] = {"Graphics.QQPlot", "Graphics.QQPlotRotated", "Graphics.CompQQPlot",
                                                 "Graphics.CompQQPlotRotated"};
    // Here comparison counts 2 and rotation 1, the opposite of the probability plot's table, so
    // the two template lists cannot be swapped or merged as they stand.
    const int index = (rotated ? 1 : 0) + (comparative(s, r) ? 2 : 0);

    char x_text[262];
    const int x_length = unihlab(context, x_text);
    TextHandle x_label = qdstxt(x_text, x_length > 0 ? wzstrip(x_text, x_length < 262 ? x_length : 262) : 0);
    TextHandle horizontal = rotated ? s->variable_label : x_label, vertical = rotated ? x_label : s->variable_label;
    if (TextHandle given = statement_text(st, slot_vaxislabel)) vertical = given;
    if (r->novlabel && r->rows >= 2) {
        stat_dynamic_number(s, "_YLABELHT", 1.0);
        vertical = qdstxt(" ", 1);
    }

    // the quantile axis
    if (key != nullptr) {
        const bool percent_scale = r->percentile_scale != 0;
        // A percent scale doubles the block: the first 1000 doubles hold the ticks and the second
        // 1000 their percents, 16000 bytes in all.
        const std::size_t size = sizeof(double) * quantile_tick_limit * (percent_scale ? 2 : 1);
        // lives until the run pool goes at the end of the run
        double* ticks = static_cast<double*>(vmalcp_handler(context->run_pool, size, 0x2));
        // A failed allocation leaves out the quantile axis dynamics and raises the return code,
        // but the graph is still created.
        if (ticks == nullptr) {
            xmemmsg(size);
            raise_return_code(context, return_code::memory_shortage);
        } else {
            const int count = quantile_ticks(key, ticks);
            TextHandle values = makenumlist(ticks, count, 7);
            stat_dynamic_text(s, "_QNTLVALUES", values);
            // The axis ends come from the ticks actually listed, so the maximum can lie beyond
            // last_bin_point when the step does not divide the range evenly.
            stat_dynamic_number(s, "_QNTLMIN", ticks[0]);
            stat_dynamic_number(s, "_QNTLMAX", ticks[count - 1]);
            const int code = r->distribution_code;
            // Percent labels need the key cell's fitted parameters and a code within the member
            // table. Otherwise the ticks are labelled with their own quantile values.
            if (percent_scale && curve_valid(key) && code >= 0 && code <= 8) {
                double* percents = ticks + quantile_tick_limit;
                for (int i = 0; i < count; ++i)
                    percents[i] = distribution_members[static_cast<std::size_t>(code)].p(key->curves[0].parameters, ticks[i]);
                stat_dynamic_text(s, "_QNTLLABELS", makenumlist(percents, count, 4));
            } else {
                stat_dynamic_text(s, "_QNTLLABELS", values);
            }
        }
    }

    // the percentile axis: the quantiles of its percents
    stat_dynamic_flag(s, "_PCTLAXIS", r->percentile_axis);
    if (r->percentile_axis) {
        TextHandle values = nullptr, labels = nullptr;
        // Under CPKSCALE the points sit at a third of their quantiles, so the percentile ticks
        // have to be divided by 3 as well to line up with them.
        if (percentile_lists(context, key, &values, &labels, statement_flag(st, flag_cpkscale) ? 3 : 1)) {
            stat_dynamic_text(s, "_PCTLVALUES", values);
            stat_dynamic_text(s, "_PCTLLABELS", labels);
        }
        if (TextHandle label = statement_text(st, slot_pctl_label)) {
            stat_dynamic_text(s, "_PCTLAXISLAB", label);
            stat_dynamic_text(s, "_PCTLOPTS", qdstxt("STANDARD", -1));
        } else {
            stat_dynamic_text(s, "_PCTLOPTS", qdstxt("LINE TICKS TICKVALUES", -1));
        }
        // Any one of the grid's colour, line or width options switches the grid on, even without
        // the grid flag itself.
        const bool grid = statement_flag(st, flag_pctl_grid) || st->options[slot_pctl_cgrid].given || st->options[slot_pctl_lgrid].given ||
                          st->options[slot_pctl_wgrid].given;
        stat_dynamic_text(s, "_PCTLGRID", qdstxt(grid ? "ON" : "OFF", -1));
    }

    const OutputAttribute extra[] = {
        attribute_text(tag_dynamic_name, qdstxt("_VARLABEL", -1)), attribute_text(tag_value, s->variable_label),
        attribute_text(tag_dynamic_name, qdstxt("_XLABEL", -1)),   attribute_text(tag_value, horizontal),
        attribute_text(tag_dynamic_name, qdstxt("_YLABEL", -1)),   attribute_text(tag_value, vertical),
        attribute_text(tag_dynamic_name, qdstxt("_REFLINE", -1)),  attribute_flag(tag_value, line ? 1 : 0)};
    const VariableNameRecord& name = context->variable_names[binning_variable(context)];
    create_graphs(context, s, "QQPlot", qdsmsgs(msg::capability::q_q_plot, MessageText{name.text, name.length}),
                  stat_path_text(context, templates[index]), extra, 8);
}

// Writes one class cell's rows. The line, the limit positions and the specification limits are set
// once between the reset and the loop, and so go out with the first row only.
void putqq(ProcedureContext* context, StatGraphState* s, ClassCell* cell)
{
    PlotRequest* r = context->current_request;
    const StatementNode* st = r->statement;
    CellBlock* key = key_block_of(context, r);
    const CellBlock* block = block_of(context, r, cell);
    const bool valid = curve_valid(block);
    PointRows points;
    const int rows = point_rows(context, cell, valid, &points);
    stat_reset_cells(s);
    const bool cpk_scale = statement_flag(st, flag_cpkscale);
    if (valid && block->line_on) {
        // the cell's own line (a comparative plot fits each cell); a rotated plot keeps it
        // turned: the quantile as a line in the data value
        const double mu = block->line_intercept, sigma = block->line_slope;
        const bool rotated = r->rotate != 0;
        // CPKSCALE plots z / 3 in place of the quantile z. Unrotated, mu + sigma * z equals mu + 3
        // * sigma * (z / 3), so the intercept stays and a slope of 2 becomes 6. Rotated, the
        // quantile is the result of the line, so intercept and slope are both divided by 3.
        s->cells[cell_bin_x] = cpk_scale && rotated ? mu / 3 : mu;
        s->cells[cell_bin_count] = !cpk_scale ? sigma : rotated ? sigma / 3 : 3 * sigma;
        if (statement_flag(st, flag_cpkref)) {
            // The positions need the data value as a line in the quantile, so a rotated line is
            // turned back: intercept -5 and slope 0.5 give a = 2 and b = 10. The unscaled mu and
            // sigma are used, and the division by 3 is applied at the end.
            const double a = rotated ? 1 / sigma : sigma, b = rotated ? -mu / sigma : mu;
            const double down = cpk_scale ? 3 : 1;
            // no position without a usable scale
            if (std::isfinite(a) && std::isfinite(b) && a != 0) {
                // Solves limit = b + a * z for z. With b 10, a 2 and a lower limit of 4, z is -3,
                // or -1 under CPKSCALE. A limit that was not given leaves its cell as the reset
                // left it.
                if (block->lsl_given) s->cells[cell_left] = (block->lsl - b) / a / down;
                if (block->usl_given) s->cells[cell_right] = (block->usl - b) / a / down;
            }
        }
    }
    log_scale_limits(context, s, block, key);
    put_point_rows(context, s, &points, rows);
}

// ---------------------------------------------------------------------------------------
// P-P plots
// ---------------------------------------------------------------------------------------

void unistgpp(ProcedureContext* context, StatGraphState* s)
{
    PlotRequest* r = context->current_request;
    const CellBlock* key = key_block_of(context, r);
    s->data_object = graph_data_define(context->output_manager, qdstxt("PPPlotData", -1));
    if (has_classes(r)) classcols(r->class_descriptor, s);
    // The P-P plot takes the line from the key cell's line_on, not from the request. putpp repeats
    // this test, so the RefInt column and its cell go together.
    const bool line = key != nullptr && key->line_on;
    stat_value_column(s, "Theoretical", qdstxt("Theoretical Cumulative Probability", -1), &s->cells[cell_curve_x], false);
    stat_value_column(s, "Empirical", qdstxt("Empirical Cumulative Probability", -1), &s->cells[cell_curve_y], false);
    // Only an intercept column is defined, with no slope column as in the Q-Q and probability
    // plots.
    if (line) stat_value_column(s, "RefInt", qdstxt("RefInt", -1), &s->cells[cell_bin_x], false);
    if (r->href_count > 0 || r->vref_count > 0) unirefs(context, s);
    table_end_columns(s->data_object);
    void* published = nullptr;
    OutputAttribute publish[] = {attribute_out(tag_untagged, &published), attribute_object(tag_untagged, s->data_object),
                                 attribute_text(tag_template, stat_path_text(context, "PPPlotData")), attribute_flag(tag_graph_data, 1),
                                 attribute_handle_slot(tag_reference_slot, &s->references[s->reference_count])};
    // The reference goes into the first free slot before the count moves on, so that create_graphs
    // below includes it.
    output_call(context->output_manager, method_publish, publish);
    ++s->reference_count;
    putdata(context, s);
    table_end_rows(s->data_object);
    table_finish(context->output_manager, published);
    unistgins(context, s);

    const bool comp = comparative(s, r);
    const bool square = statement_flag(r->statement, flag_square);
    if (comp && square) stat_dynamic_number(s, "_ASPECTRATIO", 1.0);
    char x_text[262];
    const int x_length = unihlab(context, x_text);
    // May add the _YLABELHT dynamic, so it has to stay ahead of create_graphs.
    TextHandle y_label = vertical_label(context, s);
    const VariableNameRecord& name = context->variable_names[binning_variable(context)];
    const MessageText variable{name.text, name.length};
    const OutputAttribute extra[] = {
        attribute_text(tag_dynamic_name, qdstxt("_REFLINE", -1)),
        attribute_flag(tag_value, line ? 1 : 0),
        attribute_text(tag_dynamic_name, qdstxt("_XLABEL", -1)),
        attribute_text(tag_value, qdstxt(x_text, x_length > 0 ? wzstrip(x_text, x_length < 262 ? x_length : 262) : 0)),
        attribute_text(tag_dynamic_name, qdstxt("_YLABEL", -1)),
        attribute_text(tag_value, y_label),
        attribute_text(tag_dynamic_name, qdstxt("_YSHORT", -1)),
        attribute_text(tag_value, qdsmsgs(msg::capability::cumulative_distribution_of, variable)),
        attribute_text(tag_dynamic_name, qdstxt("_SQUARE", -1)),
        attribute_flag(tag_value, square ? 1 : 0)};
    // The 10 is the length of extra, five name and value pairs, and has to change along with it.
    create_graphs(context, s, "PPPlot", qdsmsgs(msg::capability::p_p_plot, variable),
                  stat_path_text(context, comp ? "Graphics.CompPPPlot" : "Graphics.PPPlot"), extra, 10);
}

// Writes one class cell's rows from a complete array of points, which passes from unizpts through
// here to put_point_rows, where it is released.
void putpp(ProcedureContext* context, StatGraphState* s, ClassCell* cell)
{
    PlotRequest* r = context->current_request;
    const CellBlock* key = key_block_of(context, r);
    const CellBlock* block = block_of(context, r, cell);
    const bool available = block && block->curves && block->curve_count > 0;
    double* points = nullptr;
    int m = 0;
    if (available) {
        m = unizpts(context, cell, &points);
        // A negative count or a null array is treated as no points. The cell still goes on to
        // write its rows.
        if (m < 0 || points == nullptr) m = 0;
    }
    int rows = 1;
    if (available) {
        rows = m;
        if (r->href_count > rows) rows = r->href_count;
        if (r->vref_count > rows) rows = r->vref_count;
        // A usable block without points or references still gets one row, the same minimum as a
        // cell without curves.
        if (rows < 1) rows = 1;
    }
    stat_reset_cells(s);
    // Set after the reset so that it goes out with the first row. Cells without points leave the
    // intercept blank.
    if (key && key->line_on && m > 0) s->cells[cell_bin_x] = 0.0;
    put_point_rows(context, s, points, m, rows);
}

}  // namespace qel
