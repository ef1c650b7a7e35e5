// The curves of a CDF panel: the fitted distribution function as a smooth line of 200
// points and the empirical distribution function as a step line. The point routines are
// shared with the statistical-graphics objects.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/element_tools.h"
#include "numeric/beta.h"
#include "numeric/gamma.h"
#include "numeric/normal.h"
#include "numeric/support.h"
#include "records/cells.h"
#include "records/connection.h"
#include "records/curves.h"

namespace qel {

// Puts the distribution function of the law named by code, taken at x, in *result. Returns 0 on
// success and 1 for an unknown code, a non-finite x or a parameter outside its range. *result is
// zeroed first, so the branches for x below the support can simply return 0. p needs two entries
// for every code, a third for lognormal, Weibull and gamma, and four for beta and the Johnson
// laws.
int distribution_function(int code, const double* p, double x, bool beta_upper_end, double* result)
{
    const double theta = p[0], sigma = p[1];
    *result = 0;
    if (!std::isfinite(x)) return 1;
    for (int i = 0; i < 2; ++i)
        if (!std::isfinite(p[i])) return 1;
    // sigma divides in most of the laws and so must be positive. The lognormal is exempt because
    // its p[1] is a log-scale value that may be zero or negative; the normal case makes the same
    // test itself.
    if (code != code_normal && code != code_lognormal && !(sigma > 0)) return 1;
    switch (code) {
    case code_normal:
        if (!(sigma > 0)) return 1;
        *result = zprbnrm((x - theta) / sigma);
        return 0;
    case code_lognormal: {
        const double s = p[2];
        if (!(s > 0) || !std::isfinite(s)) return 1;
        // sigma holds zeta here: the law's scale is exp(zeta)
        *result = below_support(x, theta, std::exp(sigma)) ? 0 : zprbnrm((std::log(x - theta) - sigma) / s);
        return 0;
    }
    // -expm1(-z) equals 1 - exp(-z) but keeps its digits when z is tiny, where the subtraction
    // would cancel to 0. One sigma above theta gives about 0.632.
    case code_exponential: *result = below_support(x, theta, sigma) ? 0 : -std::expm1(-(x - theta) / sigma); return 0;
    case code_weibull: {
        const double c = p[2];
        if (!(c > 0) || !std::isfinite(c)) return 1;
        *result = below_support(x, theta, sigma) ? 0 : -std::expm1(-std::pow((x - theta) / sigma, c));
        return 0;
    }
    case code_gamma: {
        const double a = p[2];
        if (!(a > 0) || !std::isfinite(a)) return 1;
        if (below_support(x, theta, sigma)) return 0;
        double lower = 0, upper = 0, density = 0;
        if (zigamma((x - theta) / sigma, a, &lower, &upper, &density) != 0) return 1;
        *result = lower;
        return 0;
    }
    case code_beta: {
        const double a = p[2], b = p[3];
        if (!(a > 0) || !(b > 0) || !std::isfinite(a) || !std::isfinite(b)) return 1;
        if (below_support(x, theta, sigma)) return 0;
        // With beta_upper_end set, an x that above_support accepts already counts as the end of
        // the support and gives 1. Without it, only the exact test u >= 1 below does.
        if (beta_upper_end && above_support(x, theta + sigma, sigma)) {
            *result = 1;
            return 0;
        }
        const double u = (x - theta) / sigma;
        // Needed with either setting of beta_upper_end, so that zibeta is only called with u below
        // 1.
        if (u >= 1) {
            *result = 1;
            return 0;
        }
        double prob = 0, density = 0;
        if (zibeta(u, a, b, &prob, &density) != 0) return 1;
        *result = prob;
        return 0;
    }
    case code_johnson_sb: {
        const double delta = p[2], gamma = p[3];
        if (!std::isfinite(delta) || !std::isfinite(gamma)) return 1;
        const double u = (x - theta) / sigma;
        // The two end tests keep u strictly between 0 and 1, where log(u / (1 - u)) is finite. At
        // u = 0.5 the log is 0 and the result depends on gamma alone.
        if (u <= support_margin) return 0;
        if (u >= 1) {
            *result = 1;
            return 0;
        }
        *result = zprbnrm(delta * std::log(u / (1 - u)) + gamma);
        return 0;
    }
    case code_johnson_su: {
        const double delta = p[2], gamma = p[3];
        if (!std::isfinite(delta) || !std::isfinite(gamma)) return 1;
        // This law has no support limits to test, since asinh takes any real u.
        const double u = (x - theta) / sigma;
        *result = zprbnrm(delta * std::asinh(u) + gamma);
        return 0;
    }
    default: return 1;
    }
}

namespace {

// Linear map from data units to the page coordinates of the panel's frame. With an axis from 10 to
// 20, left 15 and width 80, the value 15 maps to 0.5 * 80 + 15 = 55. Both ranges are divisors, so
// use the map only after percent_map has returned true.
struct PercentMap {
    double h_min, h_range, v_first, v_range;
    double left, width, bottom, height;
    double x(double v) const { return (v - h_min) / h_range * width + left; }
    double y(double v) const { return (v - v_first) / v_range * height + bottom; }
};

bool percent_map(ProcedureContext* context, PercentMap* m)
{
    const CellBlock* key = key_block_of(context, context->current_request);
    const GraphDest* gd = current_destination(context);
    if (key == nullptr || gd == nullptr) return false;
    const PanelLayout& l = gd->layout;
    *m = {key->axis_minimum,   key->axis_maximum - key->axis_minimum,
          key->vertical_first, key->vertical_last - key->vertical_first,
          l.frame_left,        l.frame_width,
          l.frame_bottom,      l.frame_height};
    // Rejects empty, reversed and non-finite axes. *m is already filled by then, so the return
    // value alone tells whether it can be used.
    return std::isfinite(m->h_range) && m->h_range > 0 && std::isfinite(m->v_range) && m->v_range > 0;
}

}  // namespace

// Draws a polyline with nothing outside the plot area widened by the frame margins.
int clipped_polyline(GraphDest* gd, int count, const double* x, const double* y, int line_type, int colour)
{
    const PanelLayout& l = gd->layout;
    const double x0 = l.frame_left - l.horizontal_left_extent, x1 = frame_right(gd) + l.horizontal_right_extent;
    const double y0 = l.frame_bottom - l.vertical_below_extent, y1 = frame_top(gd) + l.vertical_above_extent;
    // Four rectangles cover the page around the permitted area: full-height strips at the left and
    // right, then the strips below and above between x0 and x1.
    ggrba(0, 0, 0, x0, 100);
    ggrba(0, x1, 0, 100, 100);
    ggrba(0, x0, 0, x1, y0);
    ggrba(0, x0, y1, x1, 100);
    const int rc = ggpline(0, count, x, y, line_type, colour);
    // The rectangles apply to this line only, so they are removed before returning, whether or not
    // the drawing succeeded.
    ggrdba(0);
    return rc;
}

// Fills points with x, y pairs, so the caller must supply 2 * cdf_curve_points doubles. The axis
// and vertical factor come from the key block and the curve from the cell's own block, which keeps
// panels on one scale. If a point cannot be computed it returns 1 with the array only partly
// written.
int unicdfpts(ProcedureContext* context, ClassCell* cell, double* points)
{
    PlotRequest* r = context->current_request;
    const CellBlock* key = key_block_of(context, r);
    const CellBlock* block = block_of(context, r, cell);
    if (key == nullptr || block == nullptr || block->curves == nullptr || block->curve_count <= 0) return 1;
    const CurveRecord& curve = block->curves[0];
    const double minimum = key->axis_minimum, maximum = key->axis_maximum;
    const double factor = key->vertical_factor;
    // 200 points have 199 gaps between them, so the last point falls on the axis maximum: an axis
    // from 0 to 398 gives a step of 2, and 199 * 2 = 398.
    const double step = (maximum - minimum) / 199;
    for (int j = 0; j < cdf_curve_points; ++j) {
        const double x = minimum + j * step;
        double f = 0;
        if (curve.code == code_johnson_sb) {
            // the upper end of the support, by a margin in the curve's scale
            const double theta = curve.parameters[0], sigma = curve.parameters[1];
            if (above_support(x, theta + sigma, sigma) && !below_support(x, theta, sigma) && std::isfinite(theta + sigma)) {
                points[2 * j] = x;
                points[2 * j + 1] = factor;
                continue;
            }
        }
        if (distribution_function(curve.code, curve.parameters, x, true, &f) != 0) return 1;
        points[2 * j] = x;
        points[2 * j + 1] = factor * f;
    }
    return 0;
}

int unicgr(ProcedureContext* context, ClassCell* cell)
{
    GraphDest* gd = current_destination(context);
    // The curve is drawn with the fourth symbol definition, symbols[3], so at least four must
    // exist.
    if (gd == nullptr || gd->symbols == nullptr || gd->symbol_count <= 3) return 1;
    double points[2 * cdf_curve_points];
    const int rc = unicdfpts(context, cell, points);
    if (rc != 0) return rc;
    PercentMap m{};
    if (!percent_map(context, &m)) return 1;
    double x[cdf_curve_points], y[cdf_curve_points];
    for (int j = 0; j < cdf_curve_points; ++j) {
        x[j] = m.x(points[2 * j]);
        y[j] = m.y(points[2 * j + 1]);
    }
    const SymbolRecord& line = gd->symbols[3];
    const int colour = ggcnum(line.colour);
    // Without a usable colour the curve is left out, and this is not reported as an error.
    if (colour < 0) return 0;
    set_line_width(gd, line.line_width);
    const int drawn = clipped_polyline(gd, cdf_curve_points, x, y, line_type_of(line.line_type), colour);
    set_line_width(gd, 1);
    return drawn != 0 ? 1 : 0;
}

namespace {

// The step line's points in data units, from the left end of the axis through each distinct
// value to its right end: a rise at each value, and with `corners` the point before the rise.
template <class Put>
void walk_step_line(const CellBlock* key, const VariableWorkRecord* record, bool corners, Put put)
{
    // Example with factor 100, the value 1 once and the value 2 three times: total is 4 and c goes
    // 0, 25, 100. With corners the points are (min, 0), (1, 0), (1, 25), (2, 25), (2, 100), (max,
    // 100). total is a divisor, so callers check n > 0 first.
    const double e = key->vertical_factor, total = record->n;
    double c = 0;
    put(key->axis_minimum, 0.0);
    long seen = 0;
    // Stopping at distinct_values as well as at the end of the list bounds the number of points by
    // the count from which callers size their arrays.
    for (const ValueNode* v = record->value_tree; v != nullptr && seen < record->distinct_values; v = next_node(v), ++seen) {
        if (corners) put(v->key.value, c);
        c += e * value_count(v) / total;
        put(v->key.value, c);
    }
    put(key->axis_maximum, c);
}

}  // namespace

// Returns the number of x, y pairs and hands the array over in *points, or returns -1 with *points
// null. The array comes from the run pool and is not freed here.
int uniecdfpts(ProcedureContext* context, ClassCell* cell, double** points)
{
    PlotRequest* r = context->current_request;
    *points = nullptr;
    const CellBlock* key = key_block_of(context, r);
    const VariableWorkRecord* record = record_of(context, cell);
    if (key == nullptr || record == nullptr || record->value_tree == nullptr || !(record->n > 0)) return -1;
    const bool statistical = context->statistical_graphics != 0;
    const long n = record->distinct_values;
    if (n <= 0) return -1;
    // Both forms have the two axis ends. Statistical graphics get one point per distinct value,
    // the other form two, so 5 values make 7 or 12 points.
    const long count = statistical ? n + 2 : 2 * n + 2;
    const std::size_t size = static_cast<std::size_t>(count) * 2 * sizeof(double);
    double* p = static_cast<double*>(vmalcp_handler(context->run_pool, size, module_request | pool_zero_fill));
    if (p == nullptr) {
        xmemmsg(size);
        return -1;
    }
    long k = 0;
    walk_step_line(key, record, !statistical, [&](double x, double y) {
        if (k < count) {
            p[2 * k] = x;
            p[2 * k + 1] = y;
            ++k;
        }
    });
    *points = p;
    return static_cast<int>(k);
}

void uniecdf(ProcedureContext* context, ClassCell* cell) { uniecdf_in_runs(context, cell, most_points_a_line); }

void uniecdf_in_runs(ProcedureContext* context, ClassCell* cell, long most_points)
{
    GraphDest* gd = current_destination(context);
    if (gd == nullptr || gd->symbols == nullptr || gd->symbol_count <= 0) return;
    const CellBlock* key = key_block_of(context, context->current_request);
    const VariableWorkRecord* record = record_of(context, cell);
    if (key == nullptr || record == nullptr || record->value_tree == nullptr || !(record->n > 0) || record->distinct_values <= 0) return;
    // The step line is walked from the value list and drawn in runs of at most most_points,
    // each beginning at the last point of the one before, and no array of every point is made.
    const long n = record->distinct_values, count = 2 * n + 2;
    // A run needs room for two points: after a flush the first place holds the carried-over point
    // and the next one goes in beside it.
    const long run = count < most_points ? count : std::max(most_points, 2L);
    const std::size_t size = static_cast<std::size_t>(run) * 2 * sizeof(double);
    double* xy = static_cast<double*>(vmalcp_handler(context->run_pool, size, 0x2));
    if (xy == nullptr) {
        xmemmsg(size);
        return;
    }
    // One allocation holds both arrays, the x values in the first half and the y values in the
    // second.
    double* x = xy;
    double* y = xy + run;
    PercentMap m{};
    // the data's own thin solid line: the first symbol definition also draws the target
    const int colour = percent_map(context, &m) ? ggcnum(data_colour_name(gd)) : -1;
    // colour is also -1 when the axes cannot be mapped, so this one test skips the drawing in both
    // cases and still reaches the release of the buffer.
    if (colour >= 0) {
        set_line_width(gd, 1);
        long k = 0;
        walk_step_line(key, record, true, [&](double value, double level) {
            // The buffer is flushed only when another point arrives. With 10 points and runs of 4,
            // the lines cover points 0 to 3, 3 to 6 and 6 to 9, and the shared points leave no
            // gap.
            if (k == run) {
                clipped_polyline(gd, static_cast<int>(k), x, y, 1, colour);
                x[0] = x[k - 1];
                y[0] = y[k - 1];
                k = 1;
            }
            x[k] = m.x(value);
            y[k] = m.y(level);
            ++k;
        });
        // Draws what remains after the walk. This is at least two points, because each flush is
        // followed at once by a new point.
        clipped_polyline(gd, static_cast<int>(k), x, y, 1, colour);
        set_line_width(gd, 1);
    }
    vmfree_handler(context->run_pool, xy);
}

}  // namespace qel
