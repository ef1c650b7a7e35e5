// The density curves of one histogram panel drawn on the device: every ready fitted and
// kernel curve of the cell over its range of the horizontal axis, the one FILL curve
// shaded below LSL, between the limits and above USL, and each curve continued along the
// axis line where its density has no support.
#include <array>
#include <cmath>
#include <cstring>

#include "common/numbers.h"
#include "graphics/graphics.h"
#include "host/machine.h"
#include "plots/plots.h"
#include "records/cells.h"
#include "records/connection.h"
#include "records/curves.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr int curve_points = 200;
constexpr int kernel_points = 513;  // 512 grid points and a closing one

// FILL flags of NORMAL, LOGNORMAL, EXPONENTIAL, WEIBULL, GAMMA, BETA, SB, SU and KERNEL.
constexpr int fill_flags[9] = {flag::plot::normal_fill,  flag::plot::lognormal_fill, flag::plot::exponential_fill,
                               flag::plot::weibull_fill, flag::plot::gamma_fill,     flag::plot::beta_fill,
                               flag::plot::sb_fill,      flag::plot::su_fill,        flag::plot::kernel_fill};

int fill_flag(int code) { return code == code_kernel ? fill_flags[8] : code >= 0 && code <= 7 ? fill_flags[code] : -1; }

// The panel's data-to-percent transform and the box the curves are clipped to.
struct CurveFrame {
    double x_scale = 1, x_offset = 0, y_scale = 1, y_offset = 0;
    double box[4] = {0, 0, 100, 100};  // left, bottom, right, top
};

CurveFrame curve_frame(const GraphDest* gd)
{
    CurveFrame f;
    if (gd == nullptr) return f;
    const PanelLayout& l = gd->layout;
    f.x_scale = l.x_scale;
    f.x_offset = l.x_offset;
    f.y_scale = l.y_scale;
    f.y_offset = l.y_offset;
    // the frame, widened by how far the axes reach beyond it
    f.box[0] = l.frame_left - l.horizontal_left_extent;
    f.box[1] = l.frame_bottom - l.vertical_below_extent;
    f.box[2] = l.frame_left + l.frame_width + l.horizontal_right_extent;
    f.box[3] = l.frame_bottom + l.frame_height + l.vertical_above_extent;
    return f;
}

// Points in percent of the graphics area, x and y apart as the drawing calls take them.
// Room for a kernel part, the polygon's three closing points and a clipped polygon's
// extra corners.
struct PercentPath {
    std::array<double, 2 * kernel_points + 8> x{}, y{};
    int count = 0;
    void add(double px, double py)
    {
        if (count >= static_cast<int>(x.size())) return;
        x[static_cast<std::size_t>(count)] = px;
        y[static_cast<std::size_t>(count)] = py;
        ++count;
    }
};

// The part of the segment (x0, y0)-(x1, y1) inside the box, by its entry and exit
// parameters; false when none of it is inside.
bool clip_segment(const double box[4], double& x0, double& y0, double& x1, double& y1)
{
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - box[0], box[2] - x0, y0 - box[1], box[3] - y0};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0) return false;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0) t0 = std::fmax(t0, t);
        else t1 = std::fmin(t1, t);
        if (t0 > t1) return false;
    }
    const double ax = x0 + t0 * dx, ay = y0 + t0 * dy, bx = x0 + t1 * dx, by = y0 + t1 * dy;
    x0 = ax, y0 = ay, x1 = bx, y1 = by;
    return true;
}

// Draws the line through the path, clipped to the box: one ggpline per piece inside.
// 0, or 1 when a call fails.
int draw_clipped_line(const PercentPath& path, const double box[4], int line_type, int colour)
{
    if (colour < 0 || path.count < 2) return 0;
    PercentPath piece;
    auto flush = [&]() {
        int rc = 0;
        if (piece.count >= 2) rc = ggpline(0, piece.count, piece.x.data(), piece.y.data(), line_type, colour) != 0 ? 1 : 0;
        piece.count = 0;
        return rc;
    };
    for (int i = 1; i < path.count; ++i) {
        double x0 = path.x[static_cast<std::size_t>(i - 1)], y0 = path.y[static_cast<std::size_t>(i - 1)];
        double x1 = path.x[static_cast<std::size_t>(i)], y1 = path.y[static_cast<std::size_t>(i)];
        const bool whole_start = x0 >= box[0] && x0 <= box[2] && y0 >= box[1] && y0 <= box[3];
        if (!clip_segment(box, x0, y0, x1, y1)) {
            if (flush() != 0) return 1;
            continue;
        }
        if (piece.count == 0 || !whole_start) {
            if (flush() != 0) return 1;
            piece.add(x0, y0);
        }
        piece.add(x1, y1);
        const bool whole_end = x1 == path.x[static_cast<std::size_t>(i)] && y1 == path.y[static_cast<std::size_t>(i)];
        if (!whole_end && flush() != 0) return 1;
    }
    return flush();
}

// The polygon cut to the box, one edge of the box after the other.
PercentPath clip_polygon(const PercentPath& polygon, const double box[4])
{
    PercentPath in = polygon;
    for (int edge = 0; edge < 4; ++edge) {
        PercentPath out;
        auto inside = [&](double x, double y) {
            switch (edge) {
            case 0: return x >= box[0];
            case 1: return y >= box[1];
            case 2: return x <= box[2];
            default: return y <= box[3];
            }
        };
        auto cross = [&](double ax, double ay, double bx, double by) {
            const double limit = box[edge];
            if (edge == 0 || edge == 2) {
                const double t = (limit - ax) / (bx - ax);
                out.add(limit, ay + t * (by - ay));
            } else {
                const double t = (limit - ay) / (by - ay);
                out.add(ax + t * (bx - ax), limit);
            }
        };
        for (int i = 0; i < in.count; ++i) {
            const int j = (i + 1) % in.count;
            const double ax = in.x[static_cast<std::size_t>(i)], ay = in.y[static_cast<std::size_t>(i)];
            const double bx = in.x[static_cast<std::size_t>(j)], by = in.y[static_cast<std::size_t>(j)];
            const bool a_in = inside(ax, ay), b_in = inside(bx, by);
            if (a_in) out.add(ax, ay);
            if (a_in != b_in) cross(ax, ay, bx, by);
        }
        in = out;
    }
    return in;
}

bool pattern_empty(const char* pattern) { return pattern[0] == 'E' && std::memcmp(pattern + 1, "       ", 7) == 0; }

bool blank_name(const char* name)
{
    for (int k = 0; k < 8; ++k)
        if (name[k] != ' ' && name[k] != '\0') return false;
    return true;
}

// What one panel's curve drawing works with.
struct CurveDrawing {
    ProcedureContext* context;
    ClassCell* cell;
    CellBlock* block;
    GraphDest* gd;
    CurveFrame frame;
    double* work;  // the kernel curves' values, frequencies and grid (null without kernels)
    std::array<double, 2 * kernel_points> points;
};

// The points of curve i over [low, high] in data units; capacity in points. -1 when the
// kernel library fails.
int curve_points_of(CurveDrawing& d, int i, double low, double high, int capacity)
{
    CurveRecord& curve = d.block->curves[i];
    int count = capacity;
    if (curve.code == code_kernel) {
        if (d.work == nullptr) return -1;
        if (unikdf(d.context, d.cell, d.work, d.points.data(), low, high, &count, &curve) != 0) return -1;
    } else {
        unigden(d.context, d.cell, d.points.data(), low, high, &count, i);
    }
    return count;
}

PercentPath to_percent(const CurveDrawing& d, int count)
{
    PercentPath path;
    for (int k = 0; k < count; ++k)
        path.add(d.frame.x_offset + d.frame.x_scale * d.points[static_cast<std::size_t>(2 * k)],
                 d.frame.y_offset + d.frame.y_scale * d.points[static_cast<std::size_t>(2 * k + 1)]);
    return path;
}

// One part of a filled curve over [low, high]: the area down to the axis line in the
// zone's pattern (unless it is empty), then the line. 0, or 1 on a failure.
int filled_part(CurveDrawing& d, int i, double low, double high, int capacity, const BarZone& zone, const char* curve_colour, int line_type,
                int colour)
{
    const int count = curve_points_of(d, i, low, high, capacity);
    if (count < 0) return 1;
    if (count == 0) return 0;
    const PercentPath line = to_percent(d, count);
    if (!pattern_empty(zone.pattern)) {
        PercentPath polygon = line;
        const double axis = d.frame.y_offset;
        polygon.add(d.frame.x_offset + d.frame.x_scale * high, axis);
        polygon.add(d.frame.x_offset + d.frame.x_scale * low, axis);
        polygon.add(line.x[0], line.y[0]);
        const PercentPath clipped = clip_polygon(polygon, d.frame.box);
        const char* fill = blank_name(zone.colour) ? curve_colour : zone.colour;
        if (clipped.count >= 3 && ggpoly(0, clipped.count, clipped.x.data(), clipped.y.data(), fill, zone.pattern, fill) >= 1) return 1;
    }
    return draw_clipped_line(line, d.frame.box, line_type, colour);
}

}  // namespace

int unicmh5(ProcedureContext* context, ClassCell* cell)
{
    if (cell == nullptr || cell->skip_mark) return 0;
    PlotRequest* request = context->current_request;
    CellBlock* block = request ? block_of(context, request, cell) : nullptr;
    const CellBlock* key = request ? key_block_of(context, request) : nullptr;
    if (block == nullptr || key == nullptr || block->curves == nullptr) return 0;
    GraphDest* gd = request->graph_destination;

    CurveDrawing d{context, cell, block, gd, curve_frame(gd), nullptr, {}};
    const double half = request->endpoints ? 0 : key->bin_width / 2;
    const double axis_lower = key->axis_minimum - half, axis_upper = key->axis_maximum + half;
    const double axis_y = d.frame.y_offset;
    auto px = [&](double x) { return d.frame.x_offset + d.frame.x_scale * x; };

    // the kernel curves' work array: the cell's distinct values and frequencies, then room
    // for the grid
    MemoryPool* pool = v_global_gcb_anchor->global_pool;
    const VariableWorkRecord* record = record_of(context, cell);
    if (request->kernel_count > 0 && block->kernel_count > 0 && record != nullptr && block->grid_size > 0) {
        const int n = record->distinct_values > 0 ? record->distinct_values : 0;
        const std::size_t size = 2 * static_cast<std::size_t>(n) + 3 * static_cast<std::size_t>(block->grid_size);
        d.work = static_cast<double*>(vmalcp_handler(pool, size * sizeof(double), module_request | pool_bit_4));
        if (d.work == nullptr) {
            // the graph and the OUTKERNEL= observations would lack these curves
            xmemmsg(size * sizeof(double));
            raise_return_code(context, return_code::memory_shortage);
            return 1;
        }
        int m = 0;
        for (const ValueNode* node = record->value_tree; node && m < n; node = next_node(node), ++m) {
            d.work[m] = node->key.value;
            d.work[n + m] = value_count(node);
        }
    }

    int result = 0;
    bool filled = false;
    for (int i = 0; i < block->curve_count && result == 0; ++i) {
        const CurveRecord& curve = block->curves[i];
        // line attributes of the curve's symbol entry; the width lives in the graphics state
        const int entry = gd ? gd->curve_symbol_start + i : -1;
        const SymbolRecord* symbol = gd && gd->symbols && entry >= 0 && entry < gd->symbol_count ? &gd->symbols[entry] : nullptr;
        char colour_name[8];
        std::memcpy(colour_name, symbol ? symbol->colour : "BLACK   ", 8);
        const int colour = ggcnum(colour_name);
        const int line_type = symbol ? symbol->line_type : 1;
        if (gd && gd->state) {
            gd->state->line_width = symbol ? symbol->line_width : 1;
            gd->state->line_width_copy = static_cast<std::int16_t>(gd->state->line_width);
        }
        if (!curve.ready) continue;

        // the curve's range within the drawn axis
        const double theta = curve.parameters[0], sigma = curve.parameters[1];
        double lo = axis_lower, hi = axis_upper;
        switch (curve.code) {
        case code_normal:
            if (is_missing(sigma) || sigma == 0) continue;
            break;
        case code_lognormal:
        case code_exponential:
        case code_weibull:
        case code_gamma: lo = std::fmax(axis_lower, theta); break;
        case code_beta:
        case code_johnson_sb:
            lo = std::fmax(axis_lower, theta);
            hi = std::fmin(axis_upper, theta + sigma);
            break;
        case code_johnson_su: break;
        case code_kernel:
            lo = std::fmax(axis_lower, block->kernel_low);
            hi = std::fmin(axis_upper, block->kernel_high);
            break;
        default: continue;
        }
        // a range within the rounding of its ends has no curve to draw, in any unit
        if (!(hi > lo) || without_spread(lo, hi)) continue;
        const double step = (hi - lo) / (curve_points - 1);
        const int capacity = curve.code == code_kernel ? kernel_points : curve_points;

        const int flag = fill_flag(curve.code);
        if (request->fill_count != 0 && flag >= 0 && statement_flag(request->statement, flag) && !filled && gd) {
            // the limits are taken within the curve's range, so the parts never ask for
            // more than the curve's points nor reach outside its support
            double middle_lo = lo, middle_hi = hi;
            int below = 0, above = 0;
            if (block->lsl_given) {
                const double lsl = std::fmin(std::fmax(block->lsl, lo), hi);
                below = static_cast<int>(std::fmax(std::trunc((lsl - lo) / step), 0));
                if (below >= 1) result = filled_part(d, i, lo, lsl, below, gd->zones[1], colour_name, line_type, colour);
                middle_lo = lsl;
            }
            if (result == 0 && block->usl_given) {
                const double usl = std::fmin(std::fmax(block->usl, middle_lo), hi);
                above = static_cast<int>(std::fmax(std::trunc((hi - usl) / step), 0));
                if (above >= 1) result = filled_part(d, i, usl, hi, above, gd->zones[2], colour_name, line_type, colour);
                middle_hi = usl;
            }
            const int middle = curve_points - below - above;
            if (result == 0 && middle >= 2 && middle_hi > middle_lo && !without_spread(middle_lo, middle_hi))
                result = filled_part(d, i, middle_lo, middle_hi, middle, gd->zones[0], colour_name, line_type, colour);
            filled = true;
        } else {
            const int count = curve_points_of(d, i, lo, hi, capacity);
            if (count < 0) result = 1;
            else result = draw_clipped_line(to_percent(d, count), d.frame.box, line_type, colour);
        }

        // along the axis line where the curve has no support
        if (result == 0 && colour >= 0) {
            if (axis_lower < lo) ggdraw(0, px(axis_lower), axis_y, px(lo), axis_y, line_type, colour);
            if (hi < axis_upper) ggdraw(0, px(hi), axis_y, px(axis_upper), axis_y, line_type, colour);
        }
    }

    if (gd && gd->state) {
        gd->state->line_width = 1;
        gd->state->line_width_copy = 1;
    }
    if (d.work != nullptr) vmfree_handler(pool, d.work);
    return result;
}

}  // namespace qel
