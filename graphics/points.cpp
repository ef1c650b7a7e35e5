// The data of P-P, Q-Q and probability panels: the plot points, the P-P plot's diagonal,
// the distribution reference line (clipped to the plot area) and the specification-limit
// lines. The point routines are shared with the statistical-graphics objects.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/element_tools.h"
#include "host/missing.h"
#include "records/cells.h"
#include "records/connection.h"
#include "records/curves.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

// The block's selected curve, or curve 0 when the stored index lies outside 0 to curve_count - 1.
// Null means the block has no curves, so callers test the result before reading a code or
// parameters.
const CurveRecord* current_curve(const CellBlock* block)
{
    if (block == nullptr || block->curves == nullptr || block->curve_count <= 0) return nullptr;
    const int i = block->current_curve >= 0 && block->current_curve < block->curve_count ? block->current_curve : 0;
    return &block->curves[i];
}

// The sum of the frequencies of the cell's values.
long frequency_total(const VariableWorkRecord* record)
{
    // The walk stops at the tree's end or after distinct_values nodes, whichever comes first. Zero
    // and negative counts add nothing, which matches walk_points, where such nodes give no points.
    long total = 0;
    long seen = 0;
    for (const ValueNode* v = record->value_tree; v != nullptr && seen < record->distinct_values; v = next_node(v), ++seen)
        if (value_count(v) > 0) total += value_count(v);
    return total;
}

// Just the first four characters are compared, so a longer name that begins with NONE also turns
// the markers off.
bool symbol_drawn(const SymbolRecord& s) { return !blank_name(s.host.symbol) && std::memcmp(s.host.symbol, "NONE", 4) != 0; }

// Markers are drawn inside the plot area widened by the frame margins: the clip is set
// before the first run of points and taken off after the last.
struct MarkerRun {
    // Borrowed from the destination's symbol record, so the run must not outlive it.
    const char* symbol;
    double height;
    int colour;  // negative: nothing is drawn
};

// Blanks out four strips that together surround the widened plot area: left and right over the
// full height, then below and above between them. With a negative colour it returns before any
// strip is set, and end_markers tests the same colour so that it removes strips only when they
// were set.
MarkerRun begin_markers(GraphDest* gd)
{
    const SymbolRecord& s = gd->symbols[0];
    const int colour = ggcnum(data_colour_name(gd));
    if (colour < 0) return {s.host.symbol, 0, colour};
    const PanelLayout& l = gd->layout;
    const double x0 = l.frame_left - l.horizontal_left_extent, x1 = frame_right(gd) + l.horizontal_right_extent;
    const double y0 = l.frame_bottom - l.vertical_below_extent, y1 = frame_top(gd) + l.vertical_above_extent;
    ggrba(0, 0, 0, x0, 100);
    ggrba(0, x1, 0, 100, 100);
    ggrba(0, x0, 0, x1, y0);
    ggrba(0, x0, y1, x1, 100);
    return {s.host.symbol, symbol_height(gd), colour};
}

// Draws each point (x, y pairs in percent) as a marker.
void draw_marker_run(const MarkerRun& m, long count, const double* xy)
{
    if (m.colour < 0) return;
    // A pair with a non-finite member is skipped rather than ending the run, so one observation
    // without a position does not lose those after it.
    for (long j = 0; j < count; ++j)
        if (std::isfinite(xy[2 * j]) && std::isfinite(xy[2 * j + 1])) ggpmark(0, xy[2 * j], xy[2 * j + 1], m.symbol, m.height, m.colour);
}

void end_markers(const MarkerRun& m)
{
    if (m.colour >= 0) ggrdba(0);
}

// For points that are all in memory at once. unigpts calls the three steps itself, because its
// points come in several runs under one clip.
void draw_markers(GraphDest* gd, int count, const double* xy)
{
    const MarkerRun m = begin_markers(gd);
    if (m.colour < 0) return;
    draw_marker_run(m, count, xy);
    end_markers(m);
}

constexpr int flag_cpkref = 69;
// COLOR= of each plot's distribution option, by DistributionCode 0-8
constexpr int distribution_colour_slots[9] = {79, 80, 81, 82, 83, 84, 149, 167, 87};

// The distribution line as drawn: intercept and slope (CPKSCALE applied) and its colour;
// false when there is no usable line.
// The line of the panel's own cell: in a comparative plot each cell has its own estimates,
// and the key cell only sets the shared axes.
bool distribution_line(PlotRequest* request, const CellBlock* block, double* intercept, double* slope, int* colour)
{
    // More than three symbols are required because symbols[3] supplies the fallback colour here
    // and the line type and width in unigdl.
    GraphDest* gd = request->graph_destination;
    if (gd == nullptr || block == nullptr || gd->symbols == nullptr || gd->symbol_count <= 3) return false;
    double i = 0, s = 0;
    drawn_line(request, block, &i, &s);
    // The outputs are written only past this test, so a false return leaves the caller's values as
    // they were.
    if (!std::isfinite(i) || !std::isfinite(s)) return false;
    *intercept = i;
    *slope = s;
    const int code = request->distribution_code;
    // The distribution's own colour option wins; symbols[3] serves when it was not given or the
    // code is outside 0 to 8. The resulting number may be negative even though the function
    // returns true, so callers test the colour separately before drawing.
    const char* given = code >= 0 && code <= 8 ? request_name(request, distribution_colour_slots[code]) : nullptr;
    *colour = ggcnum(given != nullptr ? given : gd->symbols[3].colour);
    return true;
}

}  // namespace

// Builds one point per distinct value: x is the fitted distribution function, y the cumulative
// share of observations, both times the key cell's vertical factor. Returns the number of points,
// 0 when there is nothing to plot, or -1 when memory runs out. On a positive return the caller
// owns the array and frees it from run_pool.
int unizpts(ProcedureContext* context, ClassCell* cell, double** points)
{
    PlotRequest* r = context->current_request;
    *points = nullptr;
    const CellBlock* key = key_block_of(context, r);
    const CellBlock* block = block_of(context, r, cell);
    const VariableWorkRecord* record = record_of(context, cell);
    const CurveRecord* curve = current_curve(block);
    // The test on n is written as a negation so that a NaN is refused too, since n is the divisor
    // of every step below.
    if (key == nullptr || record == nullptr || curve == nullptr || record->distinct_values <= 0 || !(record->n > 0)) return 0;
    const int n = record->distinct_values;
    const std::size_t size = static_cast<std::size_t>(n) * 2 * sizeof(double);
    double* p = static_cast<double*>(vmalcp_handler(context->run_pool, size, module_request | pool_zero_fill));
    if (p == nullptr) {
        xmemmsg(size);
        return -1;
    }
    // The factor comes from the key cell while the curve and the counts come from the cell's own
    // block and record, so the cells of a comparative plot share one scale.
    const double s = key->vertical_factor, total = record->n;
    double cumulative = 0;
    int k = 0;
    // The running sum is a cumulative share only if next_node visits the values in ascending
    // order. With counts 1, 2, 1, a total of 4 and a factor of 1, y becomes 0.25, 0.75, 1.
    for (const ValueNode* v = record->value_tree; v != nullptr && k < n; v = next_node(v), ++k) {
        double f = 0;
        const bool usable = distribution_function(curve->code, curve->parameters, v->key.value, false, &f) == 0;
        cumulative += s * value_count(v) / total;
        // A value whose distribution function cannot be computed keeps its row with a missing x,
        // so the cumulative y of later values still includes its count.
        p[2 * k] = usable ? s * f : missing_value;
        p[2 * k + 1] = cumulative;
    }
    *points = p;
    // The number of nodes actually visited, which is below distinct_values if the tree ends early;
    // rows past it hold no points.
    return k;
}

void unizdrw(ProcedureContext* context, ClassCell* cell)
{
    GraphDest* gd = current_destination(context);
    if (gd == nullptr || gd->symbols == nullptr || gd->symbol_count <= 0 || !symbol_drawn(gd->symbols[0])) return;
    double* points = nullptr;
    const int n = unizpts(context, cell, &points);
    // Covers both an empty cell and a failed allocation; in neither case is there an array to
    // free.
    if (n <= 0) return;
    const PanelLayout& l = gd->layout;
    // in place: x, y pairs become percent
    for (int j = 0; j < n; ++j) {
        points[2 * j] = l.x_offset + l.x_scale * points[2 * j];
        points[2 * j + 1] = l.y_offset + l.y_scale * points[2 * j + 1];
    }
    draw_markers(gd, n, points);
    // Reached also when draw_markers gave up on a negative colour, so the array is released on
    // both paths.
    vmfree_handler(context->run_pool, points);
}

void unig45(ProcedureContext* context)
{
    GraphDest* gd = current_destination(context);
    if (gd == nullptr || gd->symbols == nullptr || gd->symbol_count <= 3) return;
    const SymbolRecord& line = gd->symbols[3];
    const int colour = ggcnum(line.colour);
    if (colour < 0) return;
    const PanelLayout& l = gd->layout;
    set_line_width(gd, line.line_width);
    // Joins the positions of (0, 0) and (1, 1), using the same offset and scale that unizdrw
    // applies to the points.
    ggdraw(0, l.x_offset, l.y_offset, l.x_offset + l.x_scale, l.y_offset + l.y_scale, line_type_of(line.line_type), colour);
    // Width 1 is put back so that whatever is drawn next does not inherit this line's width.
    set_line_width(gd, 1);
}

// Each observation's point is (quantile, value), or (value, quantile) when rotated.
long start_point_walk(ProcedureContext* context, ClassCell* cell, PointWalk* w)
{
    // Sets up a walk that walk_points then advances. Returns the number of observations to expect;
    // on 0 the walk has not been filled in and must not be used.
    PlotRequest* r = context->current_request;
    CellBlock* key = key_block_of(context, r);
    const VariableWorkRecord* record = record_of(context, cell);
    if (key == nullptr || record == nullptr || record->value_tree == nullptr) return 0;
    const long total = frequency_total(record);
    // The upper bound keeps the total within the int that unipoints returns and the buffer size it
    // computes from it: 100000000 pairs of doubles take 1.6 billion bytes.
    if (total <= 0 || total > 100000000) return 0;
    // The distribution is the key cell's, not the cell's own, so the points of all cells are
    // placed on the same quantile axis.
    const CurveRecord* curve = current_curve(key);
    // Without a curve, or with a code outside 0 to 8, the quantiles are normal ones; the code also
    // indexes distribution_members, so it has to be in range.
    const int code = curve != nullptr && curve->code >= 0 && curve->code <= 8 ? curve->code : code_normal;
    *w = PointWalk{context,
                   r,
                   key,
                   record,
                   distribution_members[static_cast<std::size_t>(code)].q,
                   code,
                   curve != nullptr ? curve->parameters[0] : 0,
                   static_cast<double>(total),
                   cpkscale_on(r),
                   total,
                   0,
                   0,
                   0,
                   record->value_tree};
    return total;
}

// Writes up to room pairs and returns how many; 0 means the walk is finished. The position is kept
// in the walk (node, of_node, nodes_seen, given), so the next call goes on where this one stopped,
// even in the middle of a repeated value.
long walk_points(PointWalk* w, double* p, long room)
{
    const PlotRequest* r = w->request;
    long given = 0;
    while (given < room && w->node != nullptr && w->nodes_seen < w->record->distinct_values && w->given < w->total) {
        const ValueNode* v = w->node;
        // A value with frequency 3 yields three points at successive ranks before the walk moves
        // to the next node. A zero or negative count moves on at once.
        if (w->of_node >= value_count(v)) {
            w->node = next_node(v);
            w->of_node = 0;
            ++w->nodes_seen;
            continue;
        }
        // The two-parameter Weibull plot is linear in the logarithm of the value above the
        // threshold. A value at or below theta has no finite logarithm.
        const double value = w->code == code_weibull_two ? std::log(v->key.value - w->theta) : v->key.value;
        ++w->of_node;
        // Raised before the plotting position is computed, so ranks start at 1. With n 10, rankadj
        // -0.375 and nadj 0.25 the first position is 0.625 / 10.25, about 0.061. With both
        // adjustments 0 the last position is exactly 1 and has no quantile.
        ++w->given;
        // a position outside (0, 1) keeps its row, with no quantile
        const double pp = (static_cast<double>(w->given) + r->rankadj) / (w->n + r->nadj);
        double q = pp > 0 && pp < 1 ? w->quantile(w->context, w->key, pp) : missing_value;
        // A quantile function that fails is treated like a position outside (0, 1). Otherwise
        // CPKSCALE divides by 3, so a quantile of 3 is plotted at 1.
        if (!std::isfinite(q)) q = missing_value;
        else if (w->cpk_scale) q /= 3;
        p[2 * given] = r->rotate ? value : q;
        p[2 * given + 1] = r->rotate ? q : value;
        ++given;
    }
    return given;
}

// Collects the points of all observations in one array, which the caller owns and frees from
// run_pool. Returns the count, 0 for no points or -1 when memory runs out; *points is null in the
// last two cases.
int unipoints(ProcedureContext* context, ClassCell* cell, double** points)
{
    *points = nullptr;
    PointWalk walk;
    const long total = start_point_walk(context, cell, &walk);
    if (total <= 0) return 0;
    const std::size_t size = static_cast<std::size_t>(total) * 2 * sizeof(double);
    double* p = static_cast<double*>(vmalcp_handler(context->run_pool, size, module_request | pool_zero_fill));
    if (p == nullptr) {
        xmemmsg(size);
        return -1;
    }
    const long n = walk_points(&walk, p, total);
    *points = p;
    return static_cast<int>(n);
}

// Points drawn at a time: the markers of a plot of millions of values need not be held at
// once beside the values.
constexpr long drawn_points_run = 1 << 14;

void unigpts(ProcedureContext* context, void*, ClassCell* cell)
{
    GraphDest* gd = current_destination(context);
    if (gd == nullptr || gd->symbols == nullptr || gd->symbol_count <= 0 || !symbol_drawn(gd->symbols[0])) return;
    const CellBlock* key = key_block_of(context, context->current_request);
    if (key == nullptr) return;
    PointWalk walk;
    const long total = start_point_walk(context, cell, &walk);
    if (total <= 0) return;
    // A small cell takes a buffer of just its own size. For 40000 observations the buffer holds
    // 16384 pairs and is filled three times, the last time with 7232.
    const long room = std::min(total, drawn_points_run);
    const std::size_t size = static_cast<std::size_t>(room) * 2 * sizeof(double);
    double* points = static_cast<double*>(vmalcp_handler(context->run_pool, size, module_request | pool_zero_fill));
    if (points == nullptr) {
        xmemmsg(size);
        return;
    }
    const PanelLayout& l = gd->layout;
    // Both ranges are the key cell's, so equal values land at equal heights in every cell.
    const double h_range = key->axis_maximum - key->axis_minimum, v_range = key->vertical_last - key->vertical_first;
    // Set once around all runs, not per run, because end_markers takes the clip off again.
    MarkerRun markers = begin_markers(gd);
    // Each pass overwrites the buffer with the next pairs, so a run has to be drawn before the
    // following call to walk_points.
    for (long n; (n = walk_points(&walk, points, room)) > 0;) {
        // in place: values become percent
        for (long j = 0; j < n; ++j) {
            double& x = points[2 * j];
            double& y = points[2 * j + 1];
            // Missing is tested first so that the marker value is not put through the arithmetic.
            // With an axis from -3 to 3, a frame left of 10 and a width of 80, a quantile of 0
            // goes to 50.
            x = is_missing(x) ? missing_value : (x - key->axis_minimum) / h_range * l.frame_width + l.frame_left;
            y = is_missing(y) ? missing_value : (y - key->vertical_first) / v_range * l.frame_height + l.frame_bottom;
        }
        draw_marker_run(markers, n, points);
    }
    end_markers(markers);
    vmfree_handler(context->run_pool, points);
}

void unigdl(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    GraphDest* gd = request->graph_destination;
    const CellBlock* key = key_block_of(context, request);
    if (gd == nullptr || key == nullptr || gd->symbols == nullptr || gd->symbol_count <= 3) return;
    // Without a cell the key cell's own line is drawn. The axes below come from the key in both
    // cases.
    const CellBlock* block = cell != nullptr ? block_of(context, request, cell) : key;
    double i = 0, s = 0;
    int colour = -1;
    if (!distribution_line(request, block, &i, &s, &colour)) return;  // no usable line
    const PanelLayout& l = gd->layout;
    const double v_range = key->vertical_last - key->vertical_first;
    auto y_of = [&](double x) { return (i + s * x - key->vertical_first) / v_range * l.frame_height + l.frame_bottom; };
    // The line runs over the whole horizontal axis first; its ends may lie far above or below the
    // frame, which is why it is clipped before drawing.
    const double segment[4] = {l.frame_left, y_of(key->axis_minimum), frame_right(gd), y_of(key->axis_maximum)};
    const double area[4] = {l.frame_left, l.frame_bottom, frame_right(gd), frame_top(gd)};
    double inside[4];
    // Zero means that no part of the line crosses the frame, and the log gets a message instead of
    // a line.
    if (ggclpli(segment, area, inside) == 0) {
        xpmlog(msg::capability::distribution_reference_line_lies);
        return;
    }
    const SymbolRecord& line = gd->symbols[3];
    // Tested after the clipping, so the message about a line outside the frame does not depend on
    // the colour.
    if (colour < 0) return;
    set_line_width(gd, line.line_width);
    ggdraw(0, inside[0], inside[1], inside[2], inside[3], line_type_of(line.line_type), colour);
    set_line_width(gd, 1);
}

namespace {

// CPKREF: from the axis to where the limit line meets the distribution line, at the
// limit's quantile on that line; a quantile off the frame is noted.
void cpk_connector(ProcedureContext*, PlotRequest* request, const CellBlock* block, MessageNumber<308> off_frame, double value)
{
    GraphDest* gd = request->graph_destination;
    // Needs both the CPKREF option and a distribution line switched on for this cell, since the
    // connector ends on that line.
    if (!request_flag(request, flag_cpkref) || !block->line_on) return;
    double i = 0, s = 0;
    int colour = -1;
    if (!distribution_line(request, block, &i, &s, &colour)) return;
    // Unrotated, the line gives value = i + s * q and is solved for q: with i 10, s 2 and a limit
    // of 16, q is 3. Rotated, the value is on the horizontal axis and the line gives q directly.
    // The value arrives already in logarithms for a two-parameter Weibull plot, because unigsl
    // converts it.
    double q = request->rotate ? i + s * value : (value - i) / s;
    if (cpkscale_on(request)) q /= 3;
    const PanelLayout& l = gd->layout;
    if (!request->rotate) {
        const double x = l.x_offset + l.x_scale * q;
        // Written as a negation so that a NaN, such as 0 / 0 from a zero slope, counts as off the
        // frame and is not drawn.
        if (!(x >= l.frame_left - l.horizontal_left_extent && x <= frame_right(gd) + l.horizontal_right_extent)) {
            xpmlog(off_frame);
            return;
        }
        if (colour >= 0) ggdraw(0, x, l.frame_bottom - l.vertical_below_extent, x, l.y_offset + l.y_scale * value, 2, colour);
    } else {
        const double y = l.y_offset + l.y_scale * q;
        if (!(y >= l.frame_bottom - l.vertical_below_extent && y <= frame_top(gd) + l.vertical_above_extent)) {
            xpmlog(off_frame);
            return;
        }
        if (colour >= 0) ggdraw(0, l.frame_left - l.horizontal_left_extent, y, l.x_offset + l.x_scale * value, y, 2, colour);
    }
}

}  // namespace

void unigsl(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    GraphDest* gd = request->graph_destination;
    const CellBlock* block = block_of(context, request, cell);
    const CellBlock* key = key_block_of(context, request);
    if (gd == nullptr || block == nullptr) return;
    // The log scale and its threshold come from the key cell's curve, as in start_point_walk, so
    // limits and points stay on the same scale. A null key gives no curve and plain values.
    const CurveRecord* curve = current_curve(key);
    const bool logs = curve != nullptr && curve->code == code_weibull_two;
    const PanelLayout& l = gd->layout;
    // LSL, USL, then TARGET; the colour arrays are kept as LSL, TARGET, USL
    const int order[3] = {0, 2, 1};
    const double values[3] = {block->lsl, block->target, block->usl};
    const bool present[3] = {block->lsl_given != 0, block->target_given != 0, block->usl_given != 0};
    for (int k : order) {
        // A line needs the limit itself, a positive type and width and a usable colour; lacking
        // one of these, it is skipped together with its connector.
        if (!present[k] || gd->colours.limit_type[k] <= 0 || gd->colours.limit_width[k] <= 0 || gd->colours.limit_colour[k] < 0) continue;
        const double value = logs ? std::log(values[k] - curve->parameters[0]) : values[k];
        // On the log scale a limit at or below the threshold has no finite position.
        if (!std::isfinite(value)) continue;
        set_line_width(gd, gd->colours.limit_width[k]);
        if (!request->rotate) {
            const double y = l.y_offset + l.y_scale * value;
            ggdraw(0, l.frame_left - l.horizontal_left_extent, y, frame_right(gd) + l.horizontal_right_extent, y,
                   line_type_of(gd->colours.limit_type[k]), gd->colours.limit_colour[k]);
        } else {
            const double x = l.x_offset + l.x_scale * value;
            // The rotated lines stop below the strip at the top of the panel so that they do not
            // run through it; a height of 0 or less changes nothing.
            const double top = frame_top(gd) + l.vertical_above_extent - (gd->panel.strip_height > 0 ? gd->panel.strip_height : 0);
            ggdraw(0, x, l.frame_bottom - l.vertical_below_extent, x, top, line_type_of(gd->colours.limit_type[k]),
                   gd->colours.limit_colour[k]);
        }
        // The target has no connector. The one for a limit is drawn while the limit's own line
        // width is still set, because the width goes back to 1 only after the loop.
        if (k != 1)
            cpk_connector(
                context, request, block,
                msg::either(k == 0, msg::capability::cpkref_line_lower_specification, msg::capability::cpkref_line_upper_specification),
                value);
    }
    set_line_width(gd, 1);
}

}  // namespace qel
