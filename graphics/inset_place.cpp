// Inset placement inside the plot area: default corners, compass and coordinate
// positions, shrinking a box that does not fit, dropping overlapping insets and the blank
// areas of boxes filled with the background.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/element_tools.h"
#include "graphics/graphics.h"
#include "host/host.h"
#include "records/cells.h"
#include "records/context.h"
#include "records/curves.h"
#include "records/plots.h"
#include "records/records.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

using inset::position_is;

constexpr const char* corners[4] = {"NW", "NE", "SW", "SE"};

struct Area {
    double left, bottom, right, top;
    double width() const { return right - left; }
};

Area plot_area(const ProcedureContext* context, const GraphDest* gd, const ClassCell* cell)
{
    const PanelLayout& l = gd->layout;
    Area a{l.frame_left - l.horizontal_left_extent, l.frame_bottom - l.vertical_below_extent,
           l.frame_left + l.frame_width + l.horizontal_right_extent, l.frame_bottom + l.frame_height + l.vertical_above_extent};
    const PlotRequest* r = context->current_request;
    const bool cprop = r->statement != nullptr && statement_flag(r->statement, flag::plot::cprop) && r->class_descriptor != nullptr &&
                       r->class_descriptor->variable_count > 0;
    if (cprop && cell != nullptr && l.proportion_bar_height > 0) a.top -= l.proportion_bar_height;
    return a;
}

bool refpoint(const InsetBox* box, const char* name) { return std::memcmp(box->refpoint, name, 2) == 0; }

// The quantile of the cell's current curve at p, for DATA positions on probability axes.
bool curve_quantile(ProcedureContext* context, ClassCell* cell, double p, double* q)
{
    const CellBlock* b = block_of(context, context->current_request, cell);
    if (b == nullptr || b->curves == nullptr || b->current_curve < 0 || b->current_curve >= b->curve_count) return false;
    const CurveRecord& c = b->curves[b->current_curve];
    // percent points of the standard families with the curve's parameters; 0 and 100 are
    // finite only where the family has a bounded end
    const double threshold = c.parameters[0], scale = c.parameters[1], shape = c.parameters[2];
    auto normal_quantile = [](double u) {
        // bisection on the normal distribution function: ample for a position
        if (u <= 0) return -HUGE_VAL;
        if (u >= 1) return HUGE_VAL;
        double lo = -40, hi = 40;
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            if (0.5 * std::erfc(-mid / std::sqrt(2.0)) < u) lo = mid;
            else hi = mid;
        }
        return 0.5 * (lo + hi);
    };
    double v = NAN;
    switch (c.code) {
    case code_normal: v = threshold + scale * normal_quantile(p); break;
    case code_lognormal: v = p <= 0 ? threshold : threshold + std::exp(scale + shape * normal_quantile(p)); break;
    case code_exponential: v = p >= 1 ? HUGE_VAL : threshold - scale * std::log1p(-p); break;
    case code_weibull:
    case code_weibull_two: v = p >= 1 ? HUGE_VAL : threshold + scale * std::pow(-std::log1p(-p), 1 / shape); break;
    default: return false;
    }
    *q = v;
    return std::isfinite(v);
}

// The point of a USER position in percent: false when the inset cannot be placed.
bool user_point(ProcedureContext* context, ClassCell* cell, InsetBox* box, const Area& a)
{
    const PlotRequest* r = context->current_request;
    const GraphDest* gd = inset::destination(context);
    const PanelLayout& l = gd->layout;
    if (box->units == 3) {
        if (!(box->x > 0 && box->x < 100)) {
            if (inset::once(context, inset::once_percent_x)) xpmlog(msg::capab::inset_position_x_percent, box->x);
            return false;
        }
        if (!(box->y > 0 && box->y < 100)) {
            if (inset::once(context, inset::once_percent_y)) xpmlog(msg::capab::inset_position_y_percent, box->y);
            return false;
        }
        box->x = a.left + a.width() * box->x / 100;
        box->y = a.bottom + (a.top - a.bottom) * box->y / 100;
        return true;
    }
    const bool probability = r->kind == plot_probability;
    const bool rotated = probability && r->rotate;
    double x = box->x, y = box->y;
    if (probability && !rotated) {
        double q = 0;
        if (!(x >= 0 && x <= 100) || !curve_quantile(context, cell, x / 100, &q)) {
            xpmlog(msg::capab::inset_position_x_lies, box->x);
            return false;
        }
        x = q * l.x_scale + l.x_offset;
    } else {
        x = x * l.x_scale + l.x_offset;
        if (!(x >= a.left && x <= a.right)) {
            if (inset::once(context, inset::once_data_x)) xpmlog(msg::capab::inset_position_x_lies, box->x);
            return false;
        }
    }
    if (rotated) {
        double q = 0;
        if (!(y >= 0 && y <= 100) || !curve_quantile(context, cell, y / 100, &q)) {
            xpmlog(msg::capab::inset_position_y_lies, box->y);
            return false;
        }
        y = q * l.y_scale + l.y_offset;
    } else {
        y = y * l.y_scale + l.y_offset;
        if (!(y >= a.bottom && y <= a.top)) {
            if (inset::once(context, inset::once_data_y)) xpmlog(msg::capab::inset_position_y_lies, box->y);
            return false;
        }
    }
    box->x = x;
    box->y = y;
    return true;
}

void set_box(InsetBox* box, double left, double top, double w, double h)
{
    box->left = left;
    box->right = left + w;
    box->top = top;
    box->bottom = top - h;
}

// Step 2 and 3: the box at its position; false when the position is not usable.
bool place(ProcedureContext* context, ClassCell* cell, InsetBox* box, const Area& a, double a_factor)
{
    const GraphDest* gd = inset::destination(context);
    const PanelLayout& l = gd->layout;
    const double w = 2 * box->horizontal_margin + box->contents_width, h = box->box_height, S = box->shadow_offset;
    const double W = a.width();
    const double frame_right = l.frame_left + l.frame_width;
    const bool left_side = position_is(box, "NW") || position_is(box, "W") || position_is(box, "SW");
    const bool right_side = position_is(box, "NE") || position_is(box, "E") || position_is(box, "SE");
    const bool corner = position_is(box, "NW") || position_is(box, "NE") || position_is(box, "SW") || position_is(box, "SE");
    if (left_side || right_side) {
        double x = left_side ? (l.frame_left - a.left > 0.02 * W ? a.left + 0.02 * W : l.frame_left)
                             : (a.right - frame_right > 0.02 * W ? a.right - 0.02 * W : frame_right);
        double g = left_side ? x - a.left : a.right - x;
        if (corner) {
            double vg = g / a_factor;
            if (g > 5 && g / a_factor > 5) {
                g = 2 * a_factor;
                vg = 2;
                x = left_side ? a.left + g : a.right - g;
            }
            const bool top = position_is(box, "NW") || position_is(box, "NE");
            const double top_edge = top ? a.top - vg : a.bottom + vg + h;
            set_box(box, left_side ? x : x - w, top_edge, w, h);
        } else {
            if (g > 5) x = left_side ? a.left + 2 * a_factor : a.right - 2 * a_factor;
            set_box(box, left_side ? x : x - w, l.frame_bottom + l.frame_height / 2 + h / 2, w, h);
        }
    } else if (position_is(box, "N") || position_is(box, "S")) {
        double vg = std::min(l.horizontal_left_extent, 0.02 * W) / a_factor;
        if (vg > 5) vg = 2;
        const double left = l.frame_left + l.frame_width / 2 - w / 2;
        set_box(box, left, position_is(box, "N") ? a.top - vg : a.bottom + vg + h, w, h);
    } else if (position_is(box, "USER")) {
        if (!user_point(context, cell, box, a)) return false;
        if (refpoint(box, "TR")) set_box(box, box->x - w, box->y, w, h);
        else if (refpoint(box, "TL")) set_box(box, box->x, box->y, w, h);
        else if (refpoint(box, "BR")) set_box(box, box->x - w, box->y + h, w, h);
        else {
            std::memcpy(box->refpoint, "BL      ", 8);
            set_box(box, box->x, box->y + h, w, h);
        }
    } else if (inset::margin_position(box)) {
        return true;
    } else {
        if (inset::once(context, inset::once_name))
            xpmlog(msg::capab::inset_position_not_known, MessageText{box->position, trimmed_length(box->position, 8)});
        return false;
    }
    // the shadow keeps the anchor
    if (S > 0) {
        double dx = 0, dy = 0;
        if (position_is(box, "NE") || position_is(box, "E") || position_is(box, "SE") ||
            (position_is(box, "USER") && (refpoint(box, "TR") || refpoint(box, "BR"))))
            dx = S;
        if (position_is(box, "N") || position_is(box, "S")) dx = S / 2;
        if (position_is(box, "SW") || position_is(box, "S") || position_is(box, "SE") ||
            (position_is(box, "USER") && (refpoint(box, "BL") || refpoint(box, "BR"))))
            dy = S;
        if (position_is(box, "W") || position_is(box, "E")) dy = S / 2;
        box->left -= dx;
        box->right -= dx;
        box->top += dy;
        box->bottom += dy;
    }
    box->shadow_x = box->right + S;
    box->shadow_y = box->bottom - S;
    return true;
}

// Shrinks a box that crosses a side of the area; the product of the factors (0: no room).
double shrink(InsetBox* box, const Area& a)
{
    double product = 1;
    enum Side { left, right, top, bottom };
    for (Side side : {left, right, top, bottom}) {
        const double S = box->shadow_offset;
        const double outer_right = box->right + S, outer_bottom = box->bottom - S;
        bool crosses = false;
        double A = 0, D = 0, p = 0;
        switch (side) {
        case left:
            crosses = box->left <= a.left;
            A = box->right - a.left;
            D = 2 * box->horizontal_margin + box->contents_width;
            p = box->horizontal_margin;
            break;
        case right:
            crosses = outer_right >= a.right;
            A = a.right - box->left;
            D = 2 * box->horizontal_margin + box->contents_width + S;
            p = box->horizontal_margin;
            break;
        case top:
            crosses = box->top >= a.top;
            A = a.top - box->bottom;
            D = box->box_height;
            p = box->vertical_margin;
            break;
        case bottom:
            crosses = outer_bottom <= a.bottom;
            A = box->top - a.bottom;
            D = box->box_height + S;
            p = box->vertical_margin;
            break;
        }
        if (!crosses) continue;
        const double r = A / D;
        const double s = A / (D + r * p);
        // no room left: the box cannot be drawn
        if (!(std::isfinite(s) && s > 0)) return 0;
        const double old_top = box->top, old_bottom = box->bottom, old_left = box->left, old_right = box->right;
        inset::scale(box, s, true);
        const double w = 2 * box->horizontal_margin + box->contents_width, h = box->box_height;
        const bool user = position_is(box, "USER");
        if (side == left || side == right) {
            if (side == left) box->left = box->right - w;
            else box->right = box->left + w;
            const bool keep_top = side == left ? (position_is(box, "N") || position_is(box, "NE") || (user && !refpoint(box, "BR")))
                                               : (position_is(box, "N") || position_is(box, "NW") || (user && !refpoint(box, "BL")));
            const bool keep_bottom = side == left ? (position_is(box, "S") || position_is(box, "SE") || (user && refpoint(box, "BR")))
                                                  : (position_is(box, "S") || position_is(box, "SW") || (user && refpoint(box, "BL")));
            const bool keep_centre = side == left ? position_is(box, "E") : position_is(box, "W");
            if (keep_top) box->bottom = old_top - h;
            else if (keep_bottom) box->top = old_bottom + h;
            else if (keep_centre) {
                const double c = (old_top + old_bottom) / 2;
                box->top = c + h / 2;
                box->bottom = c - h / 2;
            }
        } else {
            if (side == top) box->top = box->bottom + h;
            else box->bottom = box->top - h;
            const bool keep_left = side == top ? (position_is(box, "SW") || position_is(box, "W") || (user && refpoint(box, "BL")))
                                               : (position_is(box, "NW") || position_is(box, "W") || (user && refpoint(box, "TL")));
            const bool keep_right = side == top ? (position_is(box, "E") || position_is(box, "SE") || (user && !refpoint(box, "BL")))
                                                : (position_is(box, "E") || position_is(box, "NE") || (user && !refpoint(box, "TL")));
            const bool keep_centre = side == top ? position_is(box, "S") : position_is(box, "N");
            if (keep_left) box->right = old_left + w;
            else if (keep_right) box->left = old_right - w;
            else if (keep_centre) {
                const double c = (old_left + old_right) / 2;
                box->left = c - w / 2;
                box->right = c + w / 2;
            }
        }
        box->shadow_x = box->right + box->shadow_offset;
        box->shadow_y = box->bottom - box->shadow_offset;
        product *= s;
    }
    return product;
}

bool touches(const InsetBox* a, const InsetBox* b)
{
    return b->left <= a->right && b->right >= a->left && b->bottom <= a->top && b->top >= a->bottom;
}

bool top_side(const InsetBox* box) { return position_is(box, "NW") || position_is(box, "N") || position_is(box, "NE"); }

void move_box(InsetBox* box, double dx, double dy)
{
    box->left += dx;
    box->right += dx;
    box->shadow_x += dx;
    box->top += dy;
    box->bottom += dy;
    box->shadow_y += dy;
}

// A histogram's bars and curves stay below an inset at the top of the frame: the vertical
// axis is raised by whole steps until the tallest bar and the highest curve peak lie under
// the box (unless the axis values were given, or the box leaves under a third of the frame).
void raise_vertical_axis(ProcedureContext* context, GraphDest* gd, const InsetBox* box)
{
    const PlotRequest* r = context->current_request;
    CellBlock* key = key_block_of(context, r);
    PanelLayout& l = gd->layout;
    if (key == nullptr || r->statement == nullptr || !(l.y_scale > 0) || !(key->vertical_step > 0)) return;
    const OptionSlot& given_values = r->statement->options[slot::plot::vaxis_values];
    if (given_values.given && given_values.count > 0) return;
    const double first = key->vertical_first, top = key->data_top;
    if (!(top > first) || !std::isfinite(top)) return;
    const double gap = 0.02 * l.frame_height;
    const double room = box->bottom - box->shadow_offset - gap - l.frame_bottom;
    if (room < l.frame_height / 3) return;
    if (top * l.y_scale + l.y_offset <= l.frame_bottom + room) return;
    const double span = (top - first) * l.frame_height / room;
    double steps = std::ceil(span / key->vertical_step - 1e-9);
    // a percent (proportion) axis ends at 100 (1) at most, or where it ended already
    const double whole = r->vertical_scale == 0 ? 100 : r->vertical_scale == 2 ? 1 : HUGE_VAL;
    const double highest = std::fmax(whole, key->vertical_last);
    if (first + steps * key->vertical_step > highest * (1 + 1e-9)) steps = std::floor((highest - first) / key->vertical_step + 1e-9);
    if (!(steps >= 1 && steps < 1000) || first + steps * key->vertical_step <= key->vertical_last) return;
    key->vertical_last = first + steps * key->vertical_step;
    key->vertical_tick_count = static_cast<std::int32_t>(steps) + 1;
    l.y_scale = l.frame_height / (key->vertical_last - first);
    l.y_offset = l.frame_bottom - first * l.y_scale;
}

// A box along the top or bottom side slides along it, as little as it can, to a place that
// crosses no limit line; where there is none it keeps its place.
void keep_off_limit_lines(ProcedureContext* context, ClassCell* cell, GraphDest* gd, InsetBox* box)
{
    const PlotRequest* r = context->current_request;
    const CellBlock* b = block_of(context, r, cell);
    const PanelLayout& l = gd->layout;
    if (b == nullptr || !(l.x_scale > 0)) return;
    const double lo = l.frame_left, hi = l.frame_left + l.frame_width;
    double lines[5];
    int n = 0;
    const double values[3] = {b->lsl, b->target, b->usl};
    const bool present[3] = {b->lsl_given != 0, b->target_given != 0, b->usl_given != 0};
    for (int k = 0; k < 3; ++k) {
        const double x = values[k] * l.x_scale + l.x_offset;
        if (present[k] && std::isfinite(x) && x > lo && x < hi) lines[n++] = x;
    }
    const double pad = 0.01 * l.frame_width, width = box->shadow_x - box->left;
    auto crosses = [&](double left) {
        for (int k = 0; k < n; ++k)
            if (lines[k] > left - pad && lines[k] < left + width + pad) return true;
        return false;
    };
    if (n == 0 || !crosses(box->left)) return;
    std::sort(lines, lines + n);
    lines[n] = hi;
    double best = NAN;
    double from = lo;
    for (int k = 0; k <= n; ++k) {
        const double start = from + pad, end = lines[k] - pad - width;
        from = lines[k];
        if (end < start) continue;
        const double left = std::clamp(box->left, start, end);
        if (std::isnan(best) || std::fabs(left - box->left) < std::fabs(best - box->left)) best = left;
    }
    if (std::isnan(best)) return;
    move_box(box, best - box->left, 0);
    if (box->header_length > 0) inset::header_band(box);
}

bool side_box(const InsetBox* box) { return position_is(box, "W") || position_is(box, "E"); }

// What an inside box of a histogram panel must not hide: a bar, a fitted curve, a limit
// line or another inset, with a margin of half a hundredth of the frame's width beside the box and a
// hundredth of its height below it.
struct PanelData {
    ProcedureContext* context;
    ClassCell* cell;
    const CellBlock* block;
    const GraphDest* gd;
    const InsetBox* self;      // the box being placed
    double curve_factors[16];  // each curve's density factor (NAN: not drawn as a family curve)
};

PanelData panel_data(ProcedureContext* context, ClassCell* cell, const GraphDest* gd, const InsetBox* self)
{
    PlotRequest* r = context->current_request;
    PanelData p{context, cell, block_of(context, r, cell), gd, self, {}};
    for (double& f : p.curve_factors) f = NAN;
    const CellBlock* b = p.block;
    for (int i = 0; b != nullptr && b->curves != nullptr && i < b->curve_count && i < 16; ++i) {
        const CurveRecord& c = b->curves[i];
        double factor = 0;
        if (c.ready && c.code <= code_johnson_su && distribution_members[static_cast<std::size_t>(c.code)].plt != nullptr &&
            unicnst(context, r, cell, i, &factor) == 0 && std::isfinite(factor))
            p.curve_factors[i] = factor;
    }
    return p;
}

bool hides_data(const PanelData& p, double left, double bottom, double right, double top)
{
    const PlotRequest* r = p.context->current_request;
    const CellBlock* b = p.block;
    const PanelLayout& l = p.gd->layout;
    if (b == nullptr) return false;
    left -= 0.005 * l.frame_width;
    right += 0.005 * l.frame_width;
    bottom -= 0.01 * l.frame_height;
    const double values[3] = {b->lsl, b->target, b->usl};
    const bool present[3] = {b->lsl_given != 0, b->target_given != 0, b->usl_given != 0};
    for (int k = 0; k < 3; ++k) {
        const double x = values[k] * l.x_scale + l.x_offset;
        if (present[k] && x > l.frame_left && x < l.frame_left + l.frame_width && x > left && x < right) return true;
    }
    // nor another inset
    for (const InsetBox* other = p.context->insets; other != nullptr; other = other->next)
        if (other != p.self && other->drawable && !inset::margin_position(other) && other->left < right && other->shadow_x > left &&
            other->shadow_y < top && other->top > bottom)
            return true;
    const double pitch = l.bar_width + l.bar_spacing;
    for (int k = 0; !r->no_bars && !r->hanging && b->bins != nullptr && k < b->bin_count; ++k) {
        if (!(b->bins[k] > 0)) continue;
        const double x0 = l.frame_left + (b->first_bin_index + k) * pitch, x1 = x0 + l.bar_width;
        const double y1 = b->bins[k] * l.y_scale + l.y_offset;
        if (x1 > left && x0 < right && y1 > bottom && l.frame_bottom < top) return true;
    }
    // the curves, at points a few hundredths of the frame apart across the box
    const int samples = std::max(2, static_cast<int>(std::ceil(32 * (right - left) / l.frame_width)));
    for (int i = 0; b->curves != nullptr && i < b->curve_count && i < 16; ++i) {
        if (std::isnan(p.curve_factors[i])) continue;
        const CurveRecord& c = b->curves[i];
        const DensityMember density = distribution_members[static_cast<std::size_t>(c.code)].plt;
        for (int j = 0; j <= samples; ++j) {
            const double x = left + (right - left) * j / samples;
            const double y = density((x - l.x_offset) / l.x_scale, p.curve_factors[i], c.parameters) * l.y_scale + l.y_offset;
            if (std::isfinite(y) && y > bottom && y < top) return true;
        }
    }
    return false;
}

// Moves the box along its side (across the frame, or up and down it, within the frame) to
// the place nearest to where it is that hides nothing. False, and the box where it was,
// when there is none.
bool move_off_data(const PanelData& p, InsetBox* box, bool across)
{
    const PanelLayout& l = p.gd->layout;
    const double width = box->shadow_x - box->left, height = box->top - box->shadow_y;
    const double lo = across ? l.frame_left : l.frame_bottom + height;  // lowest left (top)
    const double hi = across ? l.frame_left + l.frame_width - width : l.frame_bottom + l.frame_height;
    const double at = across ? box->left : box->top;
    if (hi < lo) return false;
    auto free_at = [&](double v) {
        return across ? !hides_data(p, v, box->shadow_y, v + width, box->top) : !hides_data(p, box->left, v - height, box->shadow_x, v);
    };
    constexpr int steps = 200;
    const double step = (across ? l.frame_width : l.frame_height) / steps;
    for (int k = 0; k <= 2 * steps; ++k) {
        const double v = std::clamp(at + (k % 2 == 0 ? 1 : -1) * ((k + 1) / 2) * step, lo, hi);
        if (!free_at(v)) continue;
        if (across) move_box(box, v - box->left, 0);
        else move_box(box, 0, v - box->top);
        if (box->header_length > 0) inset::header_band(box);
        return true;
    }
    return false;
}

// A box that hides data wherever it goes along its side is made smaller, a tenth at a time
// down to the least readable text height, until a place holds it; the factor (1: not shrunk, 0: no
// place at any size, the box as it was).
double shrink_off_data(const PanelData& p, InsetBox* box, bool across, double least_height)
{
    const InsetBox before = *box;
    double product = 1;
    for (int k = 0; k < 6 && box->text_height > least_height * (1 + 1e-9); ++k) {
        // the last step stops at the least height
        const double f = std::fmax(0.9, least_height / box->text_height);
        const double right = box->shadow_x;
        inset::scale(box, f, true);
        product *= f;
        const double w = 2 * box->horizontal_margin + box->contents_width, h = box->box_height;
        // the corner or side the box is anchored to stays in place
        const bool right_side = position_is(box, "NE") || position_is(box, "E") || position_is(box, "SE");
        if (right_side) box->left = right - box->shadow_offset - w;
        box->right = box->left + w;
        box->bottom = box->top - h;
        box->shadow_x = box->right + box->shadow_offset;
        box->shadow_y = box->bottom - box->shadow_offset;
        if (box->header_length > 0) inset::header_band(box);
        if (move_off_data(p, box, across)) return product;
    }
    *box = before;
    return 0;
}

}  // namespace

void uniipos(ProcedureContext* context)
{
    bool taken[4] = {};
    for (InsetBox* box = context->insets; box != nullptr; box = box->next)
        for (int k = 0; k < 4; ++k)
            if (position_is(box, corners[k])) taken[k] = true;
    int dropped = 0;
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        if (box->position_kind != 0) continue;
        int k = 0;
        while (k < 4 && taken[k]) ++k;
        if (k == 4) {
            box->drawable = 0;
            ++dropped;
            continue;
        }
        std::memset(box->position, ' ', 8);
        std::memcpy(box->position, corners[k], 2);
        box->position_kind = 1;
        taken[k] = true;
    }
    if (dropped > 0 && inset::once(context, inset::once_corners)) xpmlog(msg::capab::no_free_corner_inset, dropped);
    bool duplicates = false;
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        if (!box->drawable || position_is(box, "USER")) continue;
        for (InsetBox* later = box->next; later != nullptr; later = later->next)
            if (later->drawable && std::memcmp(later->position, box->position, 8) == 0) {
                later->drawable = 0;
                duplicates = true;
            }
    }
    if (duplicates && inset::once(context, inset::once_duplicates)) xpmlog(msg::capab::two_insets_same_position);
}

int uniivld(ProcedureContext* context, ClassCell* cell, double* offsets)
{
    GraphDest* gd = inset::destination(context);
    if (gd == nullptr || context->insets == nullptr) return 0;
    const double dx = offsets != nullptr ? offsets[0] : 0, dy = offsets != nullptr ? offsets[1] : 0;
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        double mx = 0, my = 0;
        if (position_is(box, "TM")) my = -dy;
        else if (position_is(box, "BM")) my = dy;
        else if (position_is(box, "RM")) mx = -dx;
        else if (position_is(box, "LM")) mx = dx;
        box->left += mx;
        box->right += mx;
        box->shadow_x += mx;
        box->top += my;
        box->bottom += my;
        box->shadow_y += my;
    }
    const Area a = plot_area(context, gd, cell);
    const double a_factor = inset::aspect(gd);
    uniipos(context);
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        if (!box->drawable) continue;
        if (box->cell_text) {
            const double c1 = ggcell(0, 50, 2, 1), c2 = ggcell(0, c1 - box->text_height, 2, 0);
            box->cell_height = c1 - c2;
            box->vertical_margin = 0.5 * box->cell_height;
            box->box_height = (box->row_count + 1) * box->cell_height + (box->header_length > 0 ? 2 * box->cell_height : 0);
        }
        if (!place(context, cell, box, a, a_factor)) {
            box->drawable = 0;
            continue;
        }
        if (box->cell_text && !inset::margin_position(box)) {
            const double ch = box->cell_height, h = box->box_height;
            if (position_is(box, "NW") || position_is(box, "N") || position_is(box, "NE")) {
                box->top = ggcell(0, box->top, 2, 1) + 0.5 * ch;
                if (box->top >= a.top) box->top -= ch;
                box->bottom = box->top - h;
            } else {
                box->bottom = ggcell(0, box->bottom, 2, 0) - 0.5 * ch;
                for (int k = 0; k < 1000 && box->bottom <= a.bottom + box->shadow_offset; ++k) box->bottom += ch;
                box->top = box->bottom + h;
            }
            box->shadow_x = box->right + box->shadow_offset;
            box->shadow_y = box->bottom - box->shadow_offset;
        }
        if (box->header_length > 0) inset::header_band(box);
    }
    // bars, curves and limit lines stay in sight: a top box raises the vertical axis over
    // them and moves across to where it hides none; a box at a side or the bottom first moves
    // along its side, else goes to the top of the frame above its place and does the same;
    // a box that fits nowhere is made smaller (down to readable text), and where no size
    // fits either it keeps off the limit lines alone
    if (context->current_request->kind == plot_histogram)
        for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
            if (!box->drawable || inset::margin_position(box) || position_is(box, "USER")) continue;
            if (top_side(box)) raise_vertical_axis(context, gd, box);
            if (move_off_data(panel_data(context, cell, gd, box), box, !side_box(box))) continue;
            if (!top_side(box)) {
                const double top = a.top - 0.02 * (a.top - a.bottom);
                move_box(box, 0, top - box->top);
                if (box->header_length > 0) inset::header_band(box);
                raise_vertical_axis(context, gd, box);
                if (move_off_data(panel_data(context, cell, gd, box), box, true)) continue;
            }
            const double shrunk = shrink_off_data(panel_data(context, cell, gd, box), box, true, readable_height());
            if (shrunk > 0) {
                if (inset::once(context, inset::once_shrunk))
                    xpmlog(msg::capab::inset_drawn_percent_size_fit, MessageText{box->position, trimmed_length(box->position, 8)},
                           static_cast<int>(shrunk * 100));
                continue;
            }
            keep_off_limit_lines(context, cell, gd, box);
        }
    // fitting into the area
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        if (!box->drawable || inset::margin_position(box)) continue;
        const double S = box->shadow_offset;
        if (!(box->left <= a.left || box->right + S >= a.right || box->bottom - S <= a.bottom || box->top >= a.top)) continue;
        const bool user = position_is(box, "USER");
        if (box->cell_text) {
            inset::locale_font(box);
            const MessageText font{box->font, trimmed_length(box->font, 8)};
            if (user) xpmlog(msg::capab::inset_uses_font_can, box->x, box->y, font);
            else xpmlog(msg::capab::inset_uses_font_can_reduced, MessageText{box->position, trimmed_length(box->position, 8)}, font);
            box->cell_text = 0;
            box->row_gap = box->vertical_margin;
            if (box->header_length > 0) box->header_width = inset::width_of(box, box->header, box->header_length);
            inset::measure(box, true);
        }
        const double product = shrink(box, a);
        if (product <= 0) {
            box->drawable = 0;
            if (user) xpmlog(msg::capab::inset_drawn_percent_size, box->x, box->y, 0);
            else xpmlog(msg::capab::inset_drawn_percent_size_fit, MessageText{box->position, trimmed_length(box->position, 8)}, 0);
            continue;
        }
        if (box->header_length > 0) inset::header_band(box);
        const int percent = static_cast<int>(product * 100);
        if (user) {
            if (inset::once(context, inset::once_shrunk_user)) xpmlog(msg::capab::inset_drawn_percent_size, box->x, box->y, percent);
        } else if (inset::once(context, inset::once_shrunk)) {
            xpmlog(msg::capab::inset_drawn_percent_size_fit, MessageText{box->position, trimmed_length(box->position, 8)}, percent);
        }
    }
    // overlaps: a later box that touches an earlier one goes
    bool dropped = false;
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        if (!box->drawable) continue;
        for (InsetBox* later = box->next; later != nullptr; later = later->next)
            if (later->drawable && touches(box, later)) {
                later->drawable = 0;
                dropped = true;
            }
    }
    if (dropped) xpmlog(msg::capab::insets_overlap_earlier_inset);
    // boxes filled with the background keep the plot elements out
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        if (!box->drawable || std::memcmp(box->fill, "BLANK   ", 8) != 0) continue;
        ggrba(0, box->left, box->bottom, box->right, box->top);
        box->blank_area[0] = 1;
    }
    return 0;
}

}  // namespace qel
