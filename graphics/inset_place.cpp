// Inset placement inside the plot area: default corners, compass and coordinate
// positions, shrinking a box that does not fit, dropping overlapping insets and the blank
// areas of boxes filled with the background.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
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

// The index of a corner matters as well as its name: it is the order in which free corners are
// handed out and suggested, and bit k of corners_covered stands for corners[k], so bit 2 is SW.
constexpr const char* corners[4] = {"NW", "NE", "SW", "SE"};

// Edges in the coordinates the boxes use, with y growing upwards, so top is greater than bottom.
struct Area {
    double left, bottom, right, top;
    double width() const { return right - left; }
};

// The frame widened by its four extents: with frame_left 20 and a left extent of 5 the area starts
// at 15. Placement and shrinking work against this area, while coverage is tested against the
// narrower frame.
Area plot_area(const ProcedureContext* context, const GraphDest* gd, const ClassCell* cell)
{
    const PanelLayout& l = gd->layout;
    Area a{l.frame_left - l.horizontal_left_extent, l.frame_bottom - l.vertical_below_extent,
           l.frame_left + l.frame_width + l.horizontal_right_extent, l.frame_bottom + l.frame_height + l.vertical_above_extent};
    const PlotRequest* r = context->current_request;
    // The proportion bars take a strip off the top of the area when the statement has the flag,
    // there is at least one class variable and the caller passes a cell.
    const bool cprop = r->statement != nullptr && statement_flag(r->statement, flag::plot::cprop) && r->class_descriptor != nullptr &&
                       r->class_descriptor->variable_count > 0;
    if (cprop && cell != nullptr && l.proportion_bar_height > 0) a.top -= l.proportion_bar_height;
    return a;
}

// Compares the first two characters only, so the blank padding after them plays no part.
bool refpoint(const InsetBox* box, const char* name) { return std::memcmp(box->refpoint, name, 2) == 0; }

// Where percent p of the plot's distribution lies on a probability plot's percent axis
// (which holds the distribution's standardised quantiles, not data values): false when the
// percent has no quantile or lies off the axis.
bool percent_point(ProcedureContext* context, bool vertical, double percent, double* at)
{
    PercentAxis axis{};
    // The test is written as a negation so that a NaN percent fails too. Exactly 0 and 100 are
    // refused before the axis is asked for.
    if (!(percent > 0 && percent < 100) || !percent_axis_of(context, vertical, &axis)) return false;
    return percent_position(axis, percent, at);
}

// The point of a USER position in percent: false when the inset cannot be placed.
bool user_point(ProcedureContext* context, InsetBox* box, const Area& a)
{
    const PlotRequest* r = context->current_request;
    const GraphDest* gd = inset::destination(context);
    const PanelLayout& l = gd->layout;
    // Units 3 are percentages of the plot area. Both coordinates are checked before either is
    // converted, so a refused position leaves x and y as they were written.
    if (box->units == 3) {
        if (!(box->x > 0 && box->x < 100)) {
            if (inset::once(context, inset::once_percent_x)) xpmlog(msg::capab::inset_position_x_percent, box->x);
            return false;
        }
        if (!(box->y > 0 && box->y < 100)) {
            if (inset::once(context, inset::once_percent_y)) xpmlog(msg::capab::inset_position_y_percent, box->y);
            return false;
        }
        // Example: with the area's left edge at 10 and a width of 80, x = 25 becomes 10 + 80 * 25
        // / 100 = 30.
        box->x = a.left + a.width() * box->x / 100;
        box->y = a.bottom + (a.top - a.bottom) * box->y / 100;
        return true;
    }
    const bool probability = r->kind == plot_probability;
    // On a probability plot one axis holds percents and the other data. Unrotated, x is the
    // percent and y the data value; rotated, they change places.
    const bool rotated = probability && r->rotate;
    double x = box->x, y = box->y;
    // a two-parameter Weibull plot draws the data as log(value - threshold)
    if (probability) {
        const CellBlock* key = key_block_of(context, r);
        // Takes the key cell's current curve, or its first curve when the current index is out of
        // range; no curve at all leaves the data value untransformed.
        const CurveRecord* curve =
            key != nullptr && key->curves != nullptr && key->curve_count > 0
                ? &key->curves[key->current_curve >= 0 && key->current_curve < key->curve_count ? key->current_curve : 0]
                : nullptr;
        if (curve != nullptr && curve->code == code_weibull_two) {
            // A reference, so that the logarithm replaces whichever of x and y holds the data.
            double& data = rotated ? x : y;
            // A value at or below the threshold has no logarithm. Minus infinity stands in for it
            // and fails the range test below, so the position is refused with the usual message.
            data = data > curve->parameters[0] ? std::log(data - curve->parameters[0]) : -HUGE_VAL;
        }
    }
    if (probability && !rotated) {
        // The converted percent goes into the local x, so the message can still print box->x as it
        // was written.
        if (!percent_point(context, false, x, &x) || !(x >= a.left && x <= a.right)) {
            xpmlog(msg::capab::inset_position_x_lies, box->x);
            return false;
        }
    } else {
        // Data values reach the page through a scale and an offset: with x_scale 2 and x_offset
        // 10, a data x of 15 lands at 40.
        x = x * l.x_scale + l.x_offset;
        // Both ends of the area are allowed. The negated form also refuses a NaN.
        if (!(x >= a.left && x <= a.right)) {
            if (inset::once(context, inset::once_data_x)) xpmlog(msg::capab::inset_position_x_lies, box->x);
            return false;
        }
    }
    if (rotated) {
        // Rotated probability plots have the percent axis upright, so here y takes the quantile
        // route that x takes in the unrotated case.
        if (!percent_point(context, true, y, &y) || !(y >= a.bottom && y <= a.top)) {
            xpmlog(msg::capab::inset_position_y_lies, box->y);
            return false;
        }
    } else {
        y = y * l.y_scale + l.y_offset;
        if (!(y >= a.bottom && y <= a.top)) {
            if (inset::once(context, inset::once_data_y)) xpmlog(msg::capab::inset_position_y_lies, box->y);
            return false;
        }
    }
    // The box receives its converted point only after both coordinates have passed. From here x
    // and y are page coordinates, which is why messages take the written values from elsewhere.
    box->x = x;
    box->y = y;
    return true;
}

// Builds the four edges from the top left corner. The shadow corner is not touched, so a caller
// has to set shadow_x and shadow_y afterwards.
void set_box(InsetBox* box, double left, double top, double w, double h)
{
    box->left = left;
    box->right = left + w;
    box->top = top;
    box->bottom = top - h;
}

// Step 2 and 3: the box at its position; false when the position is not usable.
bool place(ProcedureContext* context, InsetBox* box, const Area& a, double a_factor)
{
    const GraphDest* gd = inset::destination(context);
    const PanelLayout& l = gd->layout;
    // The width is derived from the contents and two margins, while the height is stored ready
    // made; the shadow is in neither.
    const double w = 2 * box->horizontal_margin + box->contents_width, h = box->box_height, S = box->shadow_offset;
    const double W = a.width();
    const double frame_right = l.frame_left + l.frame_width;
    const bool left_side = position_is(box, "NW") || position_is(box, "W") || position_is(box, "SW");
    const bool right_side = position_is(box, "NE") || position_is(box, "E") || position_is(box, "SE");
    const bool corner = position_is(box, "NW") || position_is(box, "NE") || position_is(box, "SW") || position_is(box, "SE");
    if (left_side || right_side) {
        // Where the extent beside the frame is wider than 2% of the area, the box starts 2% inside
        // the area's edge, else at the frame's edge. With W = 80 and a left extent of 5, x is
        // a.left + 1.6; with an extent of 1 it is frame_left.
        double x = left_side ? (l.frame_left - a.left > 0.02 * W ? a.left + 0.02 * W : l.frame_left)
                             : (a.right - frame_right > 0.02 * W ? a.right - 0.02 * W : frame_right);
        // The gap between the box and the area's edge, measured back from x, so it is the smaller
        // of the extent and 2% of the width.
        double g = left_side ? x - a.left : a.right - x;
        if (corner) {
            // Dividing by the aspect factor turns the horizontal gap into the vertical one: a gap
            // of 1.6 with a factor of 0.8 gives 2.
            double vg = g / a_factor;
            // When both gaps exceed 5 they are cut to 2 vertically and 2 * a_factor horizontally,
            // and x is moved to match.
            if (g > 5 && g / a_factor > 5) {
                g = 2 * a_factor;
                vg = 2;
                x = left_side ? a.left + g : a.right - g;
            }
            const bool top = position_is(box, "NW") || position_is(box, "NE");
            // set_box wants the top edge, so a bottom corner adds the box height to the gap: area
            // bottom 10, gap 2 and height 15 give a top of 27.
            const double top_edge = top ? a.top - vg : a.bottom + vg + h;
            set_box(box, left_side ? x : x - w, top_edge, w, h);
        } else {
            if (g > 5) x = left_side ? a.left + 2 * a_factor : a.right - 2 * a_factor;
            // Side positions are centred on the frame's middle, not the area's, so unequal extents
            // above and below do not pull them off centre.
            set_box(box, left_side ? x : x - w, l.frame_bottom + l.frame_height / 2 + h / 2, w, h);
        }
    } else if (position_is(box, "N") || position_is(box, "S")) {
        // Uses the same horizontal measure as a left corner, the left extent or 2% of the width,
        // converted by the aspect factor and cut to 2 when it exceeds 5.
        double vg = std::min(l.horizontal_left_extent, 0.02 * W) / a_factor;
        if (vg > 5) vg = 2;
        const double left = l.frame_left + l.frame_width / 2 - w / 2;
        set_box(box, left, position_is(box, "N") ? a.top - vg : a.bottom + vg + h, w, h);
    } else if (position_is(box, "USER")) {
        if (!user_point(context, box, a)) return false;
        // The reference point names the corner of the box that sits on the given point. Since
        // set_box starts from the top left, the right-hand ones subtract the width and the bottom
        // ones add the height.
        if (refpoint(box, "TR")) set_box(box, box->x - w, box->y, w, h);
        else if (refpoint(box, "TL")) set_box(box, box->x, box->y, w, h);
        else if (refpoint(box, "BR")) set_box(box, box->x - w, box->y + h, w, h);
        else {
            // Any other reference point becomes BL and is written back, so that the shadow shift
            // below, shrink and keep_anchor all see one of the four names.
            std::memcpy(box->refpoint, "BL      ", 8);
            set_box(box, box->x, box->y + h, w, h);
        }
    } else if (inset::margin_position(box)) {
        // Margin boxes keep the edges they already have and return before the shadow shift;
        // uniivld has moved their shadow corner along with the box.
        return true;
    } else {
        if (inset::once(context, inset::once_name))
            xpmlog(msg::capab::inset_position_not_known, MessageText{box->position, trimmed_length(box->position, 8)});
        return false;
    }
    // the shadow keeps the anchor
    if (S > 0) {
        // The box moves so that box and shadow together fill the anchored place. An NE box whose
        // right edge is 90 with a shadow of 1 moves to 89, and the shadow ends at 90. Centred
        // directions take half the offset, and left or top anchors need no shift.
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
        // y grows upwards, so making room for a shadow below means raising the box.
        box->top += dy;
        box->bottom += dy;
    }
    box->shadow_x = box->right + S;
    box->shadow_y = box->bottom - S;
    return true;
}

// Shrinks a box that crosses a side of the area, its text no smaller than least_height (or
// its own height when that is smaller); the product of the factors (0: no room).
double shrink(InsetBox* box, const Area& a, double least_height)
{
    // Each side that forces a reduction multiplies in its own factor: 0.8 for the left and then
    // 0.5 for the top give 0.4.
    double product = 1;
    enum Side { left, right, top, bottom };
    // The sides are taken one after another, and each sees the edges left by the previous
    // reduction, so a box already narrowed for the left may no longer cross the right.
    for (Side side : {left, right, top, bottom}) {
        const double S = box->shadow_offset;
        const double outer_right = box->right + S, outer_bottom = box->bottom - S;
        bool crosses = false;
        // A is the room from the edge that stays fixed to the area's side, D the size the box
        // needs along that direction, and p its margin there.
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
            // Right and bottom include the shadow in both the test and the size, since it sticks
            // out on those two sides.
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
        // Plain A / D would make the box end on the area's side. Adding r * p to the divisor
        // leaves a small gap: A = 30, D = 40 and p = 2 give r = 0.75 and s = 30 / 41.5, about
        // 0.72, so the box takes about 28.9 of the 30.
        const double r = A / D;
        double s = A / (D + r * p);
        // the text stops at the least readable height: a box that does not fit at that
        // height keeps it, at its place
        const double least = box->text_height > 0 ? std::fmin(1.0, least_height / box->text_height) : 1;
        // A factor that is not finite comes from a zero size, and one that is negative from a box
        // lying past the side; both fall back to the least factor.
        if (!std::isfinite(s) || s < least) s = least;
        if (!(s > 0)) return 0;
        // A factor of 1 leaves the box across the side. The caller detects that by comparing the
        // edges again, not from the product.
        if (s >= 1) continue;
        // The old edges are kept because one edge is rebuilt from the fixed side below, and the
        // other direction is then anchored to where the box was.
        const double old_top = box->top, old_bottom = box->bottom, old_left = box->left, old_right = box->right;
        inset::scale(box, s, true);
        // The size is worked out again from the fields inset::scale has changed; the edges still
        // describe the old size until they are rebuilt below.
        const double w = 2 * box->horizontal_margin + box->contents_width, h = box->box_height;
        const bool user = position_is(box, "USER");
        // The edge opposite the crossed side stays, so the reduction pulls the crossing edge
        // inwards.
        if (side == left || side == right) {
            if (side == left) box->left = box->right - w;
            else box->right = box->left + w;
            // The height shrank too, so one of top, bottom or centre has to hold. The position
            // name decides it, and for a USER box the reference point.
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
            // The mirror case for top and bottom: the opposite edge holds vertically, and the
            // position name then picks the left edge, the right edge or the centre to keep
            // horizontally.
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
        // The shadow corner follows the new edges before the next side is tested or the caller
        // reads it.
        box->shadow_x = box->right + box->shadow_offset;
        box->shadow_y = box->bottom - box->shadow_offset;
        product *= s;
    }
    return product;
}

// Edges that merely meet count as touching. Shadows are left out, so a box may lie over another's
// shadow without being dropped.
bool touches(const InsetBox* a, const InsetBox* b)
{
    return b->left <= a->right && b->right >= a->left && b->bottom <= a->top && b->top >= a->bottom;
}

// Shifts the shadow corner with the edges, since it is stored as a position of its own and not
// derived when read.
void move_box(InsetBox* box, double dx, double dy)
{
    box->left += dx;
    box->right += dx;
    box->shadow_x += dx;
    box->top += dy;
    box->bottom += dy;
    box->shadow_y += dy;
}

// A box that stays larger than its area at the least text height still stays on the page.
void keep_on_page(InsetBox* box)
{
    // The page runs from 0 to 100 in both directions, and the shadow counts as part of the box
    // here.
    const double outer_right = std::fmax(box->right, box->shadow_x), outer_bottom = std::fmin(box->bottom, box->shadow_y);
    double dx = 0, dy = 0;
    if (outer_right > 100) dx = 100 - outer_right;
    // Tested after the shift for the right side, so the left edge wins. A box from 10 to 130 would
    // first move by -30, which puts its left at -20; the shift becomes -10 and the box starts at
    // 0.
    if (box->left + dx < 0) dx = -box->left;
    // the top row and the left column stay in sight when the box is larger than the page
    if (outer_bottom < 0) dy = -outer_bottom;
    // The top wins over the bottom in the same way: this replaces the upward shift when that would
    // push the first row off the page.
    if (box->top + dy > 100) dy = 100 - box->top;
    if (dx != 0 || dy != 0) move_box(box, dx, dy);
}

// What a box at a place covers of what the panel draws: each kind of element, and how much
// of it (bars, points, sampled curve points and lines), to tell two places apart.
struct Coverage {
    // Each flag corresponds to one phrase in covered_words and one bit in cover_bits, so a new
    // kind of element has to be added in all three places and in cover_of_bits.
    bool bars = false, points = false, lsl = false, usl = false, target = false, reference = false, empirical = false, kernel = false;
    bool curve[9] = {};  // fitted curves by DistributionCode
    double amount = 0;
    bool any() const
    {
        bool c = false;
        for (bool b : curve) c = c || b;
        return c || bars || points || lsl || usl || target || reference || empirical || kernel;
    }
};

// A coverage as bits (bars, points, the nine curves, kernel, empirical, LSL, USL, target,
// reference), kept with a comparative page's boxes until its end, and back.
std::uint32_t cover_bits(const Coverage& c)
{
    // The position in this list is the bit number, and cover_of_bits has to list the members in
    // the same order. Bars and LSL together give bits 0 and 13, that is 1 + 8192 = 8193.
    const bool flags[17] = {c.bars,     c.points,   c.curve[0], c.curve[1],  c.curve[2], c.curve[3], c.curve[4], c.curve[5], c.curve[6],
                            c.curve[7], c.curve[8], c.kernel,   c.empirical, c.lsl,      c.usl,      c.target,   c.reference};
    std::uint32_t bits = 0;
    for (int k = 0; k < 17; ++k)
        if (flags[k]) bits |= 1u << k;
    return bits;
}
Coverage cover_of_bits(std::uint32_t bits)
{
    // The flags come back but the amount does not: it stays 0, because the bits have no place for
    // it.
    Coverage c;
    bool* flags[17] = {&c.bars,     &c.points,   &c.curve[0], &c.curve[1],  &c.curve[2], &c.curve[3], &c.curve[4], &c.curve[5], &c.curve[6],
                       &c.curve[7], &c.curve[8], &c.kernel,   &c.empirical, &c.lsl,      &c.usl,      &c.target,   &c.reference};
    for (int k = 0; k < 17; ++k) *flags[k] = (bits >> k) & 1u;
    return c;
}

struct Rect {
    double left, bottom, right, top;
    // Points on the edge are outside, unlike in crosses, where the rectangle is widened a little.
    bool holds(double x, double y) const { return x > left && x < right && y > bottom && y < top; }
    bool crosses(double x0, double y0, double x1, double y1) const
    {
        // a line along the box's edge (a limit at the frame's bottom under a box standing on
        // it) is hidden by the border: a tenth of a percent of the page counts as inside
        constexpr double edge = 0.1;
        const double segment[4] = {x0, y0, x1, y1}, rectangle[4] = {left - edge, bottom - edge, right + edge, top + edge};
        double inside[4];
        // The clipped part itself is not used; a result other than zero is taken to mean that some
        // of the line lies inside.
        return ggclpli(segment, rectangle, inside) != 0;
    }
};

// The part of a box over the frame (empty when it lies beside it).
Rect over_frame(const InsetBox* box, const PanelLayout& l)
{
    // The overlap of two rectangles: the larger of the lower limits and the smaller of the upper
    // ones. A box wholly beside the frame ends up with right not above left, or top not above
    // bottom, which coverage tests for.
    return {std::fmax(box->left, l.frame_left), std::fmax(std::fmin(box->bottom, box->shadow_y), l.frame_bottom),
            std::fmin(std::fmax(box->right, box->shadow_x), l.frame_left + l.frame_width),
            std::fmin(box->top, l.frame_bottom + l.frame_height)};
}

// Limit lines across the frame: vertical at a data x, or horizontal at a data y (Q-Q and
// probability plots that are not rotated).
void cover_limits(const CellBlock* b, const PanelLayout& l, const Rect& r, bool horizontal, double (*map)(double), Coverage* c)
{
    const double values[3] = {b->lsl, b->target, b->usl};
    const bool present[3] = {b->lsl_given != 0, b->target_given != 0, b->usl_given != 0};
    bool* flags[3] = {&c->lsl, &c->target, &c->usl};
    for (int k = 0; k < 3; ++k) {
        if (!present[k]) continue;
        // The map lets a limit be tested where the plot draws it, for instance at its logarithm. A
        // limit of zero or less then has no finite place and is skipped.
        const double v = map != nullptr ? map(values[k]) : values[k];
        if (!std::isfinite(v)) continue;
        // A limit is a full line across the frame, so it is tested as a segment from one side to
        // the other and not at a single point.
        const bool hit =
            horizontal ? r.crosses(l.frame_left, v * l.y_scale + l.y_offset, l.frame_left + l.frame_width, v * l.y_scale + l.y_offset)
                       : r.crosses(v * l.x_scale + l.x_offset, l.frame_bottom, v * l.x_scale + l.x_offset, l.frame_bottom + l.frame_height);
        if (hit) {
            *flags[k] = true;
            c->amount += 1;
        }
    }
}

// HREF= and VREF= lines.
void cover_reference_lines(const PlotRequest* p, const PanelLayout& l, const Rect& r, Coverage* c)
{
    // Values the scale turns into something not finite are skipped, and a missing array gives no
    // lines at all.
    for (int k = 0; p->href_values != nullptr && k < p->href_count; ++k) {
        const double x = p->href_values[k] * l.x_scale + l.x_offset;
        if (std::isfinite(x) && r.crosses(x, l.frame_bottom, x, l.frame_bottom + l.frame_height)) c->reference = true;
    }
    for (int k = 0; p->vref_values != nullptr && k < p->vref_count; ++k) {
        const double y = p->vref_values[k] * l.y_scale + l.y_offset;
        if (std::isfinite(y) && r.crosses(l.frame_left, y, l.frame_left + l.frame_width, y)) c->reference = true;
    }
}

// What the coverage functions share about the panel being tested. The request is read from the
// context and the layout from the destination, so both must still describe this panel.
struct Scene {
    ProcedureContext* context;
    ClassCell* cell;
    const GraphDest* gd;
};

void cover_histogram(const Scene& s, const Rect& r, Coverage* c)
{
    PlotRequest* p = s.context->current_request;
    const CellBlock* b = block_of(s.context, p, s.cell);
    const PanelLayout& l = s.gd->layout;
    if (b == nullptr) return;
    // Bars repeat every bar_width + bar_spacing: with a frame starting at 10, a pitch of 5 and a
    // first index of 0, the bin with k = 2 starts at 20.
    const double pitch = l.bar_width + l.bar_spacing;
    // Bars are tested only when the plot draws them standing on the axis; with no_bars or hanging
    // set the loop does not start.
    for (int k = 0; !p->no_bars && !p->hanging && b->bins != nullptr && k < b->bin_count; ++k) {
        if (!(b->bins[k] > 0)) continue;
        const double x0 = l.frame_left + (b->first_bin_index + k) * pitch, x1 = x0 + l.bar_width;
        const double y1 = b->bins[k] * l.y_scale + l.y_offset;
        // The bar spans from the frame's bottom to y1. The comparisons are strict, so a bar that
        // just meets the box's edge is not covered.
        if (x1 > r.left && x0 < r.right && y1 > r.bottom && l.frame_bottom < r.top) {
            c->bars = true;
            c->amount += 1;
        }
    }
    // the fitted curves, sampled across the box
    const int samples = std::max(2, static_cast<int>(std::ceil(64 * (r.right - r.left) / l.frame_width)));
    double xs[130], heights[130];
    for (int i = 0; b->curves != nullptr && i < b->curve_count; ++i) {
        const CurveRecord& curve = b->curves[i];
        if (curve.code == code_kernel) {
            // its grid points joined by lines, as drawn
            const int n = std::min(samples, 128) + 1;
            // The sample places are page coordinates turned back into data values, because the
            // density is computed at data values; the test below maps them forward again.
            for (int j = 0; j < n; ++j) xs[j] = (r.left + (r.right - r.left) * j / (n - 1) - l.x_offset) / l.x_scale;
            // The heights for all sample places come from one call, and a curve that is not usable
            // or whose call fails is passed over.
            if (!curve.usable || unikdfh(s.context, s.cell, i, xs, n, heights) != 0) continue;
            for (int j = 0; j + 1 < n; ++j) {
                const double y0 = heights[j] * l.y_scale + l.y_offset, y1 = heights[j + 1] * l.y_scale + l.y_offset;
                if (std::isfinite(y0) && std::isfinite(y1) &&
                    r.crosses(xs[j] * l.x_scale + l.x_offset, y0, xs[j + 1] * l.x_scale + l.x_offset, y1)) {
                    c->kernel = true;
                    c->amount += 1;
                }
            }
            continue;
        }
        double factor = 0;
        // The code is checked against both ends of the list before it is used as an index. A
        // family without a density member, or without a finite factor to scale the density to the
        // axis, has no curve to test.
        if (!curve.ready || curve.code < 0 || curve.code > code_johnson_su ||
            distribution_members[static_cast<std::size_t>(curve.code)].plt == nullptr || unicnst(s.context, p, s.cell, i, &factor) != 0 ||
            !std::isfinite(factor))
            continue;
        const DensityMember density = distribution_members[static_cast<std::size_t>(curve.code)].plt;
        for (int j = 0; j <= samples; ++j) {
            const double x = r.left + (r.right - r.left) * j / samples;
            // The page place is turned back into a data value, the density taken there, and the
            // height mapped to the page again.
            const double y = density((x - l.x_offset) / l.x_scale, factor, curve.parameters) * l.y_scale + l.y_offset;
            // The horizontal test is not needed, since the samples are taken across the box
            // itself.
            if (std::isfinite(y) && y > r.bottom && y < r.top) {
                c->curve[curve.code] = true;
                c->amount += 1;
            }
        }
    }
    // On a histogram the limits are data values on the horizontal axis, hence vertical lines and
    // no mapping.
    cover_limits(b, l, r, false, nullptr, c);
}

// Maps data values of the key cell's axes to the frame, as the points and curves are drawn.
struct AxisMap {
    double h_min, h_range, v_first, v_range;
    const PanelLayout* l;
    // Example: a minimum of 10 and a range of 20 put the value 15 a quarter of the way across the
    // frame.
    double x(double v) const { return (v - h_min) / h_range * l->frame_width + l->frame_left; }
    double y(double v) const { return (v - v_first) / v_range * l->frame_height + l->frame_bottom; }
};

bool axis_map(const Scene& s, AxisMap* m)
{
    // The axes come from the key cell, not from the cell being tested, so every panel is mapped
    // with the same ones.
    const CellBlock* key = key_block_of(s.context, s.context->current_request);
    if (key == nullptr) return false;
    *m = {key->axis_minimum, key->axis_maximum - key->axis_minimum, key->vertical_first, key->vertical_last - key->vertical_first,
          &s.gd->layout};
    // Both ranges are divisors in AxisMap, so a zero, negative or non-finite range gives no map,
    // and the caller then reports nothing covered by points or curves.
    return std::isfinite(m->h_range) && m->h_range > 0 && std::isfinite(m->v_range) && m->v_range > 0;
}

double log_of(double v) { return std::log(v); }

void cover_points(const Scene& s, const Rect& r, Coverage* c)
{
    PlotRequest* p = s.context->current_request;
    CellBlock* b = block_of(s.context, p, s.cell);
    const PanelLayout& l = s.gd->layout;
    AxisMap m{};
    if (b == nullptr || !axis_map(s, &m)) return;
    PointWalk walk;
    if (start_point_walk(s.context, s.cell, &walk) > 0) {
        // Points arrive in runs of up to 256, as pairs: run[2 * j] is the horizontal and run[2 * j
        // + 1] the vertical value. The walk ends when a run comes back empty.
        double run[2 * 256];
        for (long n; (n = walk_points(&walk, run, 256)) > 0;)
            for (long j = 0; j < n; ++j)
                if (!is_missing(run[2 * j]) && !is_missing(run[2 * j + 1]) && r.holds(m.x(run[2 * j]), m.y(run[2 * j + 1]))) {
                    c->points = true;
                    c->amount += 1;
                }
    }
    // the distribution line
    double i = 0, slope = 0;
    drawn_line(p, b, &i, &slope);
    // The line is taken from one end of the horizontal axis to the other; crosses clips away the
    // parts beyond the box.
    if (b->line_on && std::isfinite(i) && std::isfinite(slope) &&
        r.crosses(m.x(m.h_min), m.y(i + slope * m.h_min), m.x(m.h_min + m.h_range), m.y(i + slope * (m.h_min + m.h_range)))) {
        c->reference = true;
        c->amount += 1;
    }
    // the limits: across the plot at their values, logarithms for the two-parameter Weibull
    const CurveRecord* curve = current_curve(key_block_of(s.context, p));
    if (curve != nullptr && curve->code == code_weibull_two) {
        // The threshold is taken off a copy of the block, so the cell's own limits stay in data
        // units. A limit at or below the threshold has no finite logarithm and cover_limits skips
        // it.
        CellBlock shifted = *b;
        shifted.lsl -= curve->parameters[0];
        shifted.usl -= curve->parameters[0];
        shifted.target -= curve->parameters[0];
        cover_limits(&shifted, l, r, !p->rotate, log_of, c);
    } else {
        // Data run up the vertical axis unless the plot is rotated, so the limits are horizontal
        // lines in the ordinary case.
        cover_limits(b, l, r, !p->rotate, nullptr, c);
    }
}

void cover_cdf(const Scene& s, const Rect& r, Coverage* c)
{
    PlotRequest* p = s.context->current_request;
    const CellBlock* b = block_of(s.context, p, s.cell);
    const VariableWorkRecord* record = record_of(s.context, s.cell);
    AxisMap m{};
    if (b == nullptr || !axis_map(s, &m)) return;
    // The fitted curve comes as x and y pairs, and neighbouring points are joined by straight
    // segments for the test, as many as there are points less one.
    double curve[2 * cdf_curve_points];
    if (b->fitted_count > 0 && b->curves != nullptr && b->curve_count > 0 && unicdfpts(s.context, s.cell, curve) == 0)
        for (int j = 0; j + 1 < cdf_curve_points; ++j)
            if (r.crosses(m.x(curve[2 * j]), m.y(curve[2 * j + 1]), m.x(curve[2 * j + 2]), m.y(curve[2 * j + 3]))) {
                const int code = b->curves[0].code;
                // The code indexes the flag array, so one outside 0 to 8 sets no flag.
                if (code >= 0 && code <= 8) c->curve[code] = true;
                c->amount += 1;
            }
    // the empirical step line
    const CellBlock* key = key_block_of(s.context, p);
    if (!request_flag(p, flag::plot::noecdf) && key != nullptr && record != nullptr && record->n > 0) {
        // The factor carries the height of the vertical axis for a full share: with a factor of
        // 100, 20 observations and 3 of them equal, one step rises by 15.
        const double e = key->vertical_factor;
        // The steps begin at the axis minimum with height zero, so the flat part before the
        // smallest value is tested too.
        double x = key->axis_minimum, y = 0, total = 0;
        long seen = 0;
        // Bounded by the number of distinct values as well as by the end of the tree.
        for (const ValueNode* v = record->value_tree; v != nullptr && seen < record->distinct_values; v = next_node(v), ++seen) {
            const double rise = y + e * value_count(v) / record->n;
            // Each value contributes two segments: the flat run from the previous value at the old
            // height, then the rise at the value itself.
            if (r.crosses(m.x(x), m.y(y), m.x(v->key.value), m.y(y)) ||
                r.crosses(m.x(v->key.value), m.y(y), m.x(v->key.value), m.y(rise))) {
                c->empirical = true;
                total += 1;
            }
            x = v->key.value;
            y = rise;
        }
        // After the last value the curve runs flat to the end of the axis, and that piece belongs
        // to no value in the loop.
        if (r.crosses(m.x(x), m.y(y), m.x(key->axis_maximum), m.y(y))) {
            c->empirical = true;
            total += 1;
        }
        c->amount += total;
    }
    cover_limits(b, s.gd->layout, r, false, nullptr, c);
}

void cover_pp(const Scene& s, const Rect& r, Coverage* c)
{
    PlotRequest* p = s.context->current_request;
    CellBlock* b = block_of(s.context, p, s.cell);
    const VariableWorkRecord* record = record_of(s.context, s.cell);
    const PanelLayout& l = s.gd->layout;
    const CurveRecord* curve = current_curve(b);
    if (b == nullptr || curve == nullptr || record == nullptr || !(record->n > 0)) return;
    double cumulative = 0;
    long seen = 0;
    for (const ValueNode* v = record->value_tree; v != nullptr && seen < record->distinct_values; v = next_node(v), ++seen) {
        // Counted before the distribution function is tried, so a value for which it fails still
        // raises the points after it.
        cumulative += value_count(v);
        double f = 0;
        if (distribution_function(curve->code, curve->parameters, v->key.value, true, &f) != 0) continue;
        // The point has the fitted probability across and the observed share upwards: 5 of 20
        // observations so far give a height of 0.25 before scaling.
        if (r.holds(l.x_offset + l.x_scale * f, l.y_offset + l.y_scale * cumulative / record->n)) {
            c->points = true;
            c->amount += 1;
        }
    }
    // The comparison line runs from (0, 0) to (1, 1) in probabilities, which the scales and
    // offsets turn into page places.
    if (b->line_on && r.crosses(l.x_offset, l.y_offset, l.x_offset + l.x_scale, l.y_offset + l.y_scale)) {
        c->reference = true;
        c->amount += 1;
    }
}

Coverage coverage(const Scene& s, const InsetBox* box)
{
    Coverage c;
    const PanelLayout& l = s.gd->layout;
    const Rect r = over_frame(box, l);
    // A box beside the frame, for instance in an extent, has an empty rectangle and covers
    // nothing.
    if (!(r.right > r.left && r.top > r.bottom)) return c;
    PlotRequest* p = s.context->current_request;
    switch (p->kind) {
    case plot_histogram: cover_histogram(s, r, &c); break;
    case plot_qq:
    case plot_probability: cover_points(s, r, &c); break;
    case plot_cdf: cover_cdf(s, r, &c); break;
    case plot_pp: cover_pp(s, r, &c); break;
    }
    // The P-P plot is left out: its axes are probabilities, and no HREF or VREF lines are tested
    // there.
    if (p->kind != plot_pp) cover_reference_lines(p, l, r, &c);
    return c;
}

// "a", "a and b", "a, b and c" into text (NUL-terminated); the length.
int covered_words(const Coverage& c, char* text, int capacity)
{
    const char* words[16];
    char curves[9][40];
    int n = 0;
    if (c.bars) words[n++] = "bars";
    if (c.points) words[n++] = "points";
    for (int code = 0; code < 9; ++code) {
        if (!c.curve[code]) continue;
        char name[16];
        // The reported length is held within the buffer before trailing blanks are cut; the name
        // is not NUL-terminated, so it is used with this length from here on.
        const int length = trimmed_length(name, std::clamp(unidistname(code, name), 0, 16));
        // a one-word family name reads in lower case within the sentence
        const bool one_word = std::memchr(name, ' ', static_cast<std::size_t>(length)) == nullptr;
        std::snprintf(curves[code], sizeof curves[code], "the %.*s curve", length, name);
        // Index 4 is the first letter after "the ", so "the Normal curve" becomes "the normal
        // curve", while a name of several words keeps its capitals.
        if (one_word && length > 0) curves[code][4] = static_cast<char>(std::tolower(static_cast<unsigned char>(curves[code][4])));
        words[n++] = curves[code];
    }
    if (c.kernel) words[n++] = "the kernel density curve";
    if (c.empirical) words[n++] = "the empirical CDF curve";
    if (c.lsl) words[n++] = "the LSL line";
    if (c.usl) words[n++] = "the USL line";
    if (c.target) words[n++] = "the target line";
    if (c.reference) words[n++] = "the reference line";
    int length = 0;
    text[0] = '\0';
    for (int k = 0; k < n; ++k) {
        // The last phrase is joined by "and" and the ones between by commas, which turns three
        // phrases into "a, b and c".
        const char* joint = k == 0 ? "" : k == n - 1 ? " and " : ", ";
        const int written = std::snprintf(text + length, static_cast<std::size_t>(capacity - length), "%s%s", joint, words[k]);
        // A phrase that does not fit ends the list, and the returned length leaves out the piece
        // that was cut off.
        if (written < 0 || written >= capacity - length) break;
        length += written;
    }
    return length;
}

// The place to suggest for a box that covers what the panel draws: the first corner where
// the box at its size covers nothing and touches no other inset; else the right margin
// where the plot has margins; else the corner covering the least.
const char* suggested_place(const Scene& s, const InsetBox* box, const Area& a, double a_factor, bool margins)
{
    for (const char* corner : corners) {
        if (position_is(box, corner)) continue;
        // The corner is tried on a copy at the box's present size, so the real box is neither
        // moved nor renamed.
        InsetBox trial = *box;
        std::memset(trial.position, ' ', 8);
        std::memcpy(trial.position, corner, 2);
        if (!place(s.context, &trial, a, a_factor)) continue;
        bool touching = false;
        // Only insets still drawable count, and the box itself is skipped because it would leave
        // its present place.
        for (const InsetBox* other = s.context->insets; other != nullptr; other = other->next)
            if (other != box && other->drawable && touches(other, &trial)) touching = true;
        if (!touching && !coverage(s, &trial).any()) return corner;
    }
    // No corner passed. The caller decides beforehand whether the right margin is free, and a null
    // result selects the message without a suggestion.
    if (margins) return "RM";
    return nullptr;  // every place covers something
}

// The position as the program wrote it.
int written_position(const InsetBox* box, double x, double y, char* text, int capacity)
{
    // Named positions are blank-padded to eight characters and printed without the padding. USER
    // positions print as a pair, such as (10, 25).
    if (!position_is(box, "USER")) {
        const int length = trimmed_length(box->position, 8);
        std::snprintf(text, static_cast<std::size_t>(capacity), "%.*s", length, box->position);
        return length;
    }
    char xs[16], ys[16];
    const int xl = number_text(x, xs, -12, 99), yl = number_text(y, ys, -12, 99);
    return std::snprintf(text, static_cast<std::size_t>(capacity), "(%.*s, %.*s)", xl, xs, yl, ys);
}
// Where the program put a box, kept before USER points become percent.
struct WrittenPosition {
    const InsetBox* box;
    double x, y;
};
constexpr int most_written = 64;

int written_text(const InsetBox* box, const WrittenPosition* written, int written_count, char* text, int capacity)
{
    // Falls back on the box's own x and y when no kept position belongs to it.
    double x = box->x, y = box->y;
    for (int k = 0; k < written_count; ++k)
        if (written[k].box == box) {
            x = written[k].x;
            y = written[k].y;
        }
    return written_position(box, x, y, text, capacity);
}

// True when the request has class variables, meaning the page is made of cells and the notes wait
// for its end.
bool comparative(const ProcedureContext* context)
{
    const PlotRequest* r = context->current_request;
    return r->class_descriptor != nullptr && r->class_descriptor->variable_count > 0;
}

// A comparative page notes what its boxes cover at its end, over every cell: each box keeps
// what it covers in its own cell and the corners where it would cover something too.
void keep_covered_data(ProcedureContext* context, ClassCell* cell, GraphDest* gd, const Area& a, double a_factor)
{
    const Scene scene{context, cell, gd};
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        if (!box->drawable || inset::margin_position(box)) continue;
        box->covered = cover_bits(coverage(scene, box));
        box->corners_covered = 0;
        // A box that covers nothing needs no other place, so its corners are left at 0 and it
        // rules none out for the page.
        if (box->covered == 0) continue;
        for (int k = 0; k < 4; ++k) {
            InsetBox trial = *box;
            std::memset(trial.position, ' ', 8);
            std::memcpy(trial.position, corners[k], 2);
            // The box's present corner is ruled out at once, because it is known to cover
            // something there. The remaining tests run only while the corner is still good.
            bool bad = position_is(box, corners[k]) || !place(context, &trial, a, a_factor);
            for (const InsetBox* other = context->insets; !bad && other != nullptr; other = other->next)
                if (other != box && other->drawable && touches(other, &trial)) bad = true;
            if (!bad && coverage(scene, &trial).any()) bad = true;
            // Example: 5, with bits 0 and 2 set, rules out NW and SW and leaves NE and SE.
            if (bad) box->corners_covered = static_cast<std::uint8_t>(box->corners_covered | (1u << k));
        }
    }
}

// One note per page for each inset that covers what the panel draws, with a place that
// would keep it clear: the notes of the first panel where a box covers something.
void note_covered_data(ProcedureContext* context, ClassCell* cell, GraphDest* gd, const Area& a, double a_factor,
                       const WrittenPosition* written, int written_count)
{
    // The mark holds for one segment. A later panel of the same segment returns here, and a new
    // segment value allows notes again.
    if (gd->inset_cover_noted && gd->inset_cover_segment == gd->segment) return;
    const Scene scene{context, cell, gd};
    const PlotRequest* r = context->current_request;
    // a plot without CLASS cells may take a box in its right margin, unless one is there
    bool margins = !(r->class_descriptor != nullptr && r->class_descriptor->variable_count > 0);
    for (const InsetBox* box = context->insets; box != nullptr; box = box->next)
        if (box->drawable && position_is(box, "RM")) margins = false;
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        if (!box->drawable || inset::margin_position(box)) continue;
        const Coverage c = coverage(scene, box);
        if (!c.any()) continue;
        char where[64], what[400];
        const int where_length = written_text(box, written, written_count, where, sizeof where);
        const int what_length = covered_words(c, what, sizeof what);
        const char* place_name = suggested_place(scene, box, a, a_factor, margins);
        if (place_name == nullptr)
            xpmlog(msg::capab::inset_covers_plot_data_nowhere, MessageText{where, where_length}, MessageText{what, what_length});
        else
            xpmlog(msg::capab::inset_covers_plot_data, MessageText{where, where_length}, MessageText{what, what_length},
                   MessageText{place_name, static_cast<int>(std::strlen(place_name))});
        // Set inside the loop but tested only on entry, so the other boxes of this same panel
        // still get their notes.
        gd->inset_cover_noted = 1;
        gd->inset_cover_segment = gd->segment;
    }
}

}  // namespace

// Gives boxes without a position the free corners in the order NW, NE, SW, SE, then drops a later
// box that repeats an earlier one's position. It has to run before placement, which goes by the
// position names.
void uniipos(ProcedureContext* context)
{
    // Corners named by the program are collected from the whole list first, so a default box does
    // not take one that a later box asks for. With NW named, the first default box goes to NE.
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
        // Marks the corner as assigned, so a further call for another panel leaves it alone.
        box->position_kind = 1;
        taken[k] = true;
    }
    if (dropped > 0 && inset::once(context, inset::once_corners)) xpmlog(msg::capab::no_free_corner_inset, dropped);
    bool duplicates = false;
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        // USER boxes share a name but have points of their own, so equal names say nothing about
        // them. They are compared by their edges after placement.
        if (!box->drawable || position_is(box, "USER")) continue;
        for (InsetBox* later = box->next; later != nullptr; later = later->next)
            if (later->drawable && std::memcmp(later->position, box->position, 8) == 0) {
                later->drawable = 0;
                duplicates = true;
            }
    }
    if (duplicates && inset::once(context, inset::once_duplicates)) xpmlog(msg::capab::two_insets_same_position);
}

// Settles the boxes of one panel in stages that depend on their order: positions, placement,
// fitting into the area, dropping overlaps, noting covered data, and blanking. Later stages look
// only at boxes still drawable. It returns 0 on every path; a box that fails is marked as not
// drawable.
int uniivld(ProcedureContext* context, ClassCell* cell, double* offsets)
{
    GraphDest* gd = inset::destination(context);
    if (gd == nullptr || context->insets == nullptr) return 0;
    const double dx = offsets != nullptr ? offsets[0] : 0, dy = offsets != nullptr ? offsets[1] : 0;
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        // The offsets pull margin boxes inwards: top ones down, bottom ones up, right ones left
        // and left ones right. Other boxes shift by zero, and place sets their edges afresh.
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
    WrittenPosition written[most_written];
    int written_count = 0;
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        // Kept before place turns a USER point into page coordinates. inset_page_end prints these
        // values, while the local list serves the notes of this panel.
        box->written_x = box->x;
        box->written_y = box->y;
        box->late = 0;
        if (box->drawable && position_is(box, "USER") && written_count < most_written) written[written_count++] = {box, box->x, box->y};
    }
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        if (!box->drawable) continue;
        if (box->cell_text) {
            // The height of a character cell is the distance between two positions ggcell returns,
            // one text height apart before the call, starting near the middle of the page.
            const double c1 = ggcell(0, 50, 2, 1), c2 = ggcell(0, c1 - box->text_height, 2, 0);
            box->cell_height = c1 - c2;
            box->vertical_margin = 0.5 * box->cell_height;
            // One cell row more than the data rows makes up the two half-cell margins, and a
            // header adds two. With 4 rows, a header and a cell height of 3 the box is 5 * 3 + 6 =
            // 21 high.
            box->box_height = (box->row_count + 1) * box->cell_height + (box->header_length > 0 ? 2 * box->cell_height : 0);
        }
        if (!place(context, box, a, a_factor)) {
            box->drawable = 0;
            continue;
        }
        if (box->cell_text && !inset::margin_position(box)) {
            const double ch = box->cell_height, h = box->box_height;
            if (position_is(box, "NW") || position_is(box, "N") || position_is(box, "NE")) {
                // The edge is passed through ggcell and moved out by the half-cell margin. If that
                // reaches the area's top, the box goes down by a whole cell, which keeps its rows
                // in step.
                box->top = ggcell(0, box->top, 2, 1) + 0.5 * ch;
                if (box->top >= a.top) box->top -= ch;
                box->bottom = box->top - h;
            } else {
                box->bottom = ggcell(0, box->bottom, 2, 0) - 0.5 * ch;
                // Climbs in whole cells until box and shadow clear the area's bottom. The count
                // ends the loop even if the cell height is zero and nothing moves.
                for (int k = 0; k < 1000 && box->bottom <= a.bottom + box->shadow_offset; ++k) box->bottom += ch;
                box->top = box->bottom + h;
            }
            box->shadow_x = box->right + box->shadow_offset;
            box->shadow_y = box->bottom - box->shadow_offset;
        }
        // Comes after the last change of the edges; every later move that rebuilds the box calls
        // it again.
        if (box->header_length > 0) inset::header_band(box);
    }
    // fitting into the area
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        if (!box->drawable || inset::margin_position(box)) continue;
        const double S = box->shadow_offset;
        // Touching a side counts as not fitting, the same test shrink makes side by side.
        if (!(box->left <= a.left || box->right + S >= a.right || box->bottom - S <= a.bottom || box->top >= a.top)) continue;
        const bool user = position_is(box, "USER");
        if (box->cell_text) {
            // Cell text comes in fixed sizes, so a box that has to shrink first changes its font
            // and is measured again as ordinary text.
            inset::locale_font(box);
            const MessageText font{box->font, trimmed_length(box->font, 8)};
            if (user) xpmlog(msg::capab::inset_uses_font_can, box->x, box->y, font);
            else xpmlog(msg::capab::inset_uses_font_can_reduced, MessageText{box->position, trimmed_length(box->position, 8)}, font);
            box->cell_text = 0;
            box->row_gap = box->vertical_margin;
            // Worked out with the new font before the box is measured.
            if (box->header_length > 0) box->header_width = inset::width_of(box, box->header, box->header_length);
            inset::measure(box, true);
        }
        // a box too wide for the plot even at the least text height puts its values under
        // their labels, as narrow as its longest line, before it shrinks
        InsetBox trial = *box;
        shrink(&trial, a, readable_height());
        // The trial has shrunk as far as readable text allows. If it is still too wide, moving the
        // values under the labels narrows the box at the cost of height.
        if (!box->values_below && (trial.left < a.left || trial.right + trial.shadow_offset > a.right)) {
            box->values_below = 1;
            inset::measure(box, true);
            if (!place(context, box, a, a_factor)) {
                box->drawable = 0;
                continue;
            }
            if (box->header_length > 0) inset::header_band(box);
        }
        const double product = shrink(box, a, readable_height());
        // Strict comparisons: after shrinking, a box that exactly meets the area's side fits. This
        // is judged before keep_on_page moves the box.
        const bool too_big = box->left < a.left || box->right + box->shadow_offset > a.right ||
                             box->bottom - box->shadow_offset < a.bottom || box->top > a.top;
        // a cell's box across its cell's edge waits for the page's other cells: drawn
        // after them where it covers no other box and nothing beyond the cells, or noted
        if (too_big && comparative(context)) box->late = 1;
        else if (too_big && inset::once(context, inset::once_too_big)) {
            char where[64];
            const int where_length = written_text(box, written, written_count, where, sizeof where);
            xpmlog(msg::capab::inset_larger_than_single_plot, MessageText{where, where_length});
        }
        keep_on_page(box);
        // A product of 0 means shrink found no room at all, so the box is dropped with a note of 0
        // percent.
        if (product <= 0) {
            box->drawable = 0;
            if (user) xpmlog(msg::capab::inset_drawn_percent_size, box->x, box->y, 0);
            else xpmlog(msg::capab::inset_drawn_percent_size_fit, MessageText{box->position, trimmed_length(box->position, 8)}, 0);
            continue;
        }
        if (box->header_length > 0) inset::header_band(box);
        // a box that still does not fit has its own note: it was not made to fit
        const int percent = static_cast<int>(product * 100);
        if (too_big || percent >= 100) continue;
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
        // List order decides. A dropped box no longer counts: if the first touches the second and
        // the second touches the third, the second goes and the third stays unless it touches the
        // first.
        for (InsetBox* later = box->next; later != nullptr; later = later->next)
            if (later->drawable && touches(box, later)) {
                later->drawable = 0;
                dropped = true;
            }
    }
    if (dropped) xpmlog(msg::capab::insets_overlap_earlier_inset);
    // A page of cells stores what each box covers for the joint note at its end, while a single
    // plot writes its notes now.
    if (comparative(context)) keep_covered_data(context, cell, gd, a, a_factor);
    else note_covered_data(context, cell, gd, a, a_factor, written, written_count);
    // boxes filled with the background keep the plot elements out
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        // Done last, after shrinking and dropping, so the blank area has the final edges and a
        // dropped box leaves none.
        if (!box->drawable || std::memcmp(box->fill, "BLANK   ", 8) != 0) continue;
        ggrba(0, box->left, box->bottom, box->right, box->top);
        box->blank_area[0] = 1;
    }
    return 0;
}

namespace {

// The outer edges of a box, its shadow's included.
Rect outer(const InsetBox* box)
{
    // The shadow corner can lie inside or level with the box edges when there is no shadow, hence
    // the larger and the smaller of the two.
    return {box->left, std::fmin(box->bottom, box->shadow_y), std::fmax(box->right, box->shadow_x), box->top};
}

// Whether the box lies within the plot areas of the page's cells: beyond them are the axis
// values and labels, the cell labels and the legend (the areas do not overlap).
bool within_cells(const GraphDest* gd, const InsetBox* box)
{
    const Rect b = outer(box);
    const double whole = (b.right - b.left) * (b.top - b.bottom);
    double inside = 0;
    for (const PageCell* c = gd->page_cells; c != nullptr; c = c->next) {
        // Adds up the overlap with each cell, so a box across two neighbouring cells passes: 60 of
        // its 100 units in one and 40 in the other make the whole.
        const double w = std::fmin(b.right, c->right) - std::fmax(b.left, c->left);
        const double h = std::fmin(b.top, c->top) - std::fmax(b.bottom, c->bottom);
        if (w > 0 && h > 0) inside += w * h;
    }
    // The small allowance absorbs rounding in the sum, which would otherwise refuse a box whose
    // edge meets the cell's.
    return inside >= whole * (1 - 1e-9);
}

// Whether the box covers the texts of a box of the page drawn in its panel or of one drawn
// late before it (their margins may lie under it).
bool touches_other_box(const GraphDest* gd, const InsetBox* box, const InsetBox* itself)
{
    const Rect b = outer(box);
    for (const PageCell* c = gd->page_cells; c != nullptr; c = c->next)
        for (const InsetBox* other = c->boxes; other != nullptr; other = other->next) {
            // A box with late at 1 is still waiting and occupies nothing yet; once drawn it has 2
            // and counts. The box itself is passed separately because the one tested may be a
            // changed copy of it.
            if (other == itself || !other->drawable || other->late == 1) continue;
            // Shrinks the other box by its margins, so the late box may cover an empty border but
            // not the contents.
            const Rect texts{other->left + other->horizontal_margin, other->bottom + other->vertical_margin,
                             other->right - other->horizontal_margin, other->top - other->vertical_margin};
            if (b.left < texts.right && texts.left < b.right && b.bottom < texts.top && texts.bottom < b.top) return true;
        }
    return false;
}

// A box measured again keeps its anchor: the corner or side its position names.
void keep_anchor(InsetBox* box, const InsetBox& was)
{
    // The new size is put back onto the old edges: an NE box with its right edge at 90 and a new
    // width of 20 starts at 70.
    const double w = 2 * box->horizontal_margin + box->contents_width, h = box->box_height;
    const bool user = position_is(box, "USER");
    const bool keeps_right =
        position_is(box, "NE") || position_is(box, "E") || position_is(box, "SE") || (user && (refpoint(box, "TR") || refpoint(box, "BR")));
    const bool keeps_middle = position_is(box, "N") || position_is(box, "S");
    const bool keeps_top =
        position_is(box, "NW") || position_is(box, "N") || position_is(box, "NE") || (user && (refpoint(box, "TL") || refpoint(box, "TR")));
    const bool keeps_centre = position_is(box, "W") || position_is(box, "E");
    box->left = keeps_right ? was.right - w : keeps_middle ? (was.left + was.right) / 2 - w / 2 : was.left;
    box->right = box->left + w;
    // Positions that hold neither the top nor the centre, such as S, SW or a BL point, hold their
    // bottom edge.
    box->top = keeps_top ? was.top : keeps_centre ? (was.top + was.bottom) / 2 + h / 2 : was.bottom + h;
    box->bottom = box->top - h;
    box->shadow_x = box->right + box->shadow_offset;
    box->shadow_y = box->bottom - box->shadow_offset;
    if (box->header_length > 0) inset::header_band(box);
}

// "lot = 2" or "a = 1, b = 2": the cell as the log names it.
int cell_words(const ProcedureContext* context, const PageCell* c, char* text, int capacity)
{
    const ClassDescriptor* d = context->current_request->class_descriptor;
    if (d == nullptr || c->cell == nullptr) return 0;
    const auto name = [&](int k) { return MessageText{d->names[k].text, std::clamp<int>(d->names[k].length, 0, 32)}; };
    const char* value = c->cell->text;
    const int value_length = trimmed_length(value, c->cell->text_length);
    // With two class variables and a row label for this panel both are named, the row's first.
    // Otherwise the first variable stands alone with the cell's own text.
    if (d->variable_count < 2 || d->row_labels == nullptr || c->panel < 0 || c->panel >= d->matrix_rows)
        return std::snprintf(text, static_cast<std::size_t>(capacity), "%.*s = %.*s", name(0).length, name(0).text, value_length, value);
    const CellLabel& row = d->row_labels[c->panel];
    return std::snprintf(text, static_cast<std::size_t>(capacity), "%.*s = %.*s, %.*s = %.*s", name(0).length, name(0).text,
                         trimmed_length(row.text, row.length), row.text, name(1).length, name(1).text, value_length, value);
}

// The layout that would let a box fit its cell: fewer cells along the side it is too long
// for, or fewer inset rows.
int fitting_layout(const PageCell* c, const InsetBox* box, char* text, int capacity)
{
    const double area_h = c->top - c->bottom, area_w = c->right - c->left;
    const Rect b = outer(box);
    // A further margin on each side is asked for, so the suggested layout does not leave the box
    // tight against the cell.
    const double need_h = b.top - b.bottom + 2 * box->vertical_margin, need_w = b.right - b.left + 2 * box->horizontal_margin;
    int length = 0;
    // Appends one suggestion, joined by "or" to any before it, as in "NROWS=3 or at most 2 inset
    // rows".
    const auto add = [&](const char* format, int n) {
        if (length > 0) length += std::snprintf(text + length, static_cast<std::size_t>(capacity - length), " or ");
        length += std::snprintf(text + length, static_cast<std::size_t>(capacity - length), format, n);
    };
    if (need_h > area_h && c->rows > 1) {
        // The numerator is the height of all rows on the page, the divisor the height one panel
        // would need with its surroundings unchanged. With 4 rows of 25, an area of 20 and a need
        // of 28, 100 / 33 gives 3 rows.
        const int rows = static_cast<int>(std::floor(c->rows * c->panel_height / (need_h + c->panel_height - area_h)));
        if (rows >= 1 && rows < c->rows) add("NROWS=%d", rows);
    }
    if (need_w > area_w && c->columns > 1) {
        const int columns = static_cast<int>(std::floor(c->columns * c->panel_width / (need_w + c->panel_width - area_w)));
        if (columns >= 1 && columns < c->columns) add("NCOLS=%d", columns);
    }
    if (need_h > area_h && box->row_count > 1) {
        const double pitch = box->text_height + box->row_gap;
        const int lines = box->row_count * (box->values_below ? 2 : 1);
        // The height that does not depend on the rows. The last row has no gap after it, so one
        // gap is added back: height 21, 5 lines, pitch 3 and gap 1 leave 21 - 15 + 1 = 7.
        const double fixed = box->box_height - lines * pitch + box->row_gap;
        int rows = pitch > 0 ? static_cast<int>(std::floor((area_h - 2 * box->vertical_margin - fixed + box->row_gap) / pitch)) : 0;
        // Values under their labels take two lines for each row, so half as many rows fit.
        if (box->values_below) rows /= 2;
        // Suggested only when it really lowers the count and leaves at least one row.
        if (rows >= 1 && rows < box->row_count) add(rows == 1 ? "at most %d inset row" : "at most %d inset rows", rows);
    }
    if (length == 0) length = std::snprintf(text, static_cast<std::size_t>(capacity), "fewer cells on a page or shorter labels");
    // snprintf reports the length it would have written, so the result is held to what the buffer
    // can contain.
    return std::min(length, capacity - 1);
}

// Whether a late box at its place, with its values under their labels, or then at the least
// readable text, keeps within the cells and clear of the other boxes: the box takes the
// first that does. Else what it would cover: 1 another box, 2 what lies beyond the cells.
int fit_late_box(const GraphDest* gd, InsetBox* box)
{
    int reason = 0;
    // Looks at the cells first, then at other boxes, and leaves the cause in reason. The original
    // box is passed along so that a trial copy is not compared with it.
    const auto clear = [&](const InsetBox* b) {
        if (!within_cells(gd, b)) reason = 2;
        else if (touches_other_box(gd, b, box)) reason = 1;
        else return true;
        return false;
    };
    if (clear(box)) return 0;
    // The message names what the box covers at its own place, so the cause is kept before the
    // trials overwrite it.
    const int first = reason;
    // The changes are made on a copy. The box takes them only on success, so after a failure it
    // still has its original size for the layout advice.
    InsetBox trial = *box;
    if (!trial.values_below) {
        trial.values_below = 1;
        inset::measure(&trial, true);
        keep_anchor(&trial, *box);
        if (clear(&trial)) {
            *box = trial;
            return 0;
        }
    }
    // The factor that brings the text down to the readable height, applied to the trial and so to
    // whatever arrangement it now has. Text already that small leaves nothing more to try.
    const double least = trial.text_height > 0 ? readable_height() / trial.text_height : 1;
    if (least < 1 - 1e-9) {
        const InsetBox was = trial;
        inset::scale(&trial, least, true);
        keep_anchor(&trial, was);
        if (clear(&trial)) {
            *box = trial;
            return 0;
        }
    }
    return first;
}

}  // namespace

// Records one cell of the page and copies of its boxes for inset_page_end. A cell with nothing
// drawn is recorded too, without boxes, so that its area still counts as cell space.
void inset_page_cell(ProcedureContext* context, ClassCell* cell, int panel, bool drawn)
{
    GraphDest* gd = inset::destination(context);
    if (gd == nullptr || cell == nullptr) return;
    auto* c = static_cast<PageCell*>(inset::allocate(context, sizeof(PageCell)));
    if (c == nullptr) {
        raise_return_code(context, return_code::memory_shortage);
        return;
    }
    const Area a = plot_area(context, gd, cell);
    const PanelLayout& l = gd->layout;
    const PlotRequest* r = context->current_request;
    *c = PageCell{a.left,
                  a.bottom,
                  a.right,
                  a.top,
                  l.horizontal_gap + l.horizontal_left_extent + l.frame_width + l.horizontal_right_extent,
                  l.vertical_gap + l.vertical_below_extent + l.frame_height + l.vertical_above_extent,
                  std::max(r->rows, 1),
                  std::max(r->columns, 1),
                  cell,
                  panel,
                  nullptr,
                  nullptr};
    // The boxes are copied because the next panel places the same list again. Appending at the
    // tail keeps their order, which decides who counts as earlier.
    InsetBox* tail = nullptr;
    for (const InsetBox* box = context->insets; drawn && box != nullptr; box = box->next) {
        if (!box->drawable) continue;
        auto* copy = static_cast<InsetBox*>(inset::allocate(context, sizeof(InsetBox)));
        if (copy == nullptr) {
            raise_return_code(context, return_code::memory_shortage);
            break;
        }
        *copy = *box;
        copy->blank_area[0] = 0;  // released with its panel's
        copy->next = nullptr;
        if (tail != nullptr) tail->next = copy;
        else c->boxes = copy;
        tail = copy;
    }
    if (gd->page_cells_tail != nullptr) gd->page_cells_tail->next = c;
    else gd->page_cells = c;
    // The tail makes each cell follow the previous one, so the page end goes through the cells in
    // the order they were recorded.
    gd->page_cells_tail = c;
}

// First draws or gives up the boxes left waiting by uniivld, then writes the notes on covered
// data. The order matters, since a box given up here is no longer drawable and takes no part in
// the notes.
void inset_page_end(ProcedureContext* context)
{
    GraphDest* gd = inset::destination(context);
    if (gd == nullptr || gd->page_cells == nullptr) return;
    // Drawing takes its boxes from the context's list, so the panel's own list is set aside and
    // put back at the end.
    InsetBox* const panel_boxes = context->insets;
    for (PageCell* c = gd->page_cells; c != nullptr; c = c->next)
        for (InsetBox* box = c->boxes; box != nullptr; box = box->next) {
            if (!box->drawable || box->late != 1) continue;
            char where[64];
            const int where_length = written_position(box, box->written_x, box->written_y, where, sizeof where);
            const int reason = fit_late_box(gd, box);
            if (reason != 0) {
                // Given up: the message names the position, the cell, what would be covered, and a
                // layout that would make room.
                box->drawable = 0;
                char cell[160], layout[160];
                const int cell_length = cell_words(context, c, cell, sizeof cell);
                const int layout_length = fitting_layout(c, box, layout, sizeof layout);
                const char* what = reason == 1 ? "the inset of another cell" : "the axis values and labels, the cell labels or the legend";
                xpmlog(msg::capab::inset_cell_box_not_drawn, MessageText{where, where_length},
                       MessageText{cell, std::clamp(cell_length, 0, 159)}, MessageText{what, static_cast<int>(std::strlen(what))},
                       MessageText{layout, layout_length});
                continue;
            }
            if (inset::once(context, inset::once_too_big)) xpmlog(msg::capab::inset_larger_than_plot, MessageText{where, where_length});
            // drawn now, over every cell: the box alone, as an ordinary box
            InsetBox* next = box->next;
            // Cut off from its neighbours for the call, so that exactly this box is drawn; the
            // link is restored right after.
            box->next = nullptr;
            box->late = 0;
            context->insets = box;
            uniidrw(context);
            box->next = next;
            // From now on it counts as a drawn box, and touches_other_box keeps later ones clear
            // of its texts.
            box->late = 2;
        }
    // one note for each INSET statement whose boxes cover data in any cell, with a corner
    // that keeps every cell's box clear
    for (PageCell* c = gd->page_cells; c != nullptr; c = c->next)
        for (InsetBox* box = c->boxes; box != nullptr; box = box->next) {
            if (!box->drawable || box->statement == nullptr) continue;
            bool seen = false;
            // Looks through the cells up to and including this one, and within this one only at
            // the boxes before this box. An earlier drawable box of the same statement means its
            // note has been dealt with.
            for (PageCell* e = gd->page_cells; e != nullptr && !seen && e != c->next; e = e->next)
                for (InsetBox* other = e->boxes; other != nullptr && other != box; other = other->next)
                    if (other->drawable && other->statement == box->statement) seen = true;
            if (seen) continue;
            std::uint32_t covered = 0;
            unsigned corners_covered = 0;
            for (PageCell* e = gd->page_cells; e != nullptr; e = e->next)
                for (InsetBox* other = e->boxes; other != nullptr; other = other->next)
                    if (other->drawable && other->statement == box->statement) {
                        // Joins what the statement's boxes cover in all cells, so one note lists
                        // it together.
                        covered |= other->covered;
                        // A corner is ruled out as soon as one cell rules it out. With 1 from one
                        // cell and 4 from another the result is 5, and NE is the first corner
                        // left.
                        corners_covered |= other->covered != 0 ? other->corners_covered : 0u;
                    }
            if (covered == 0) continue;
            char where[64], what[400];
            const int where_length = written_position(box, box->written_x, box->written_y, where, sizeof where);
            const int what_length = covered_words(cover_of_bits(covered), what, sizeof what);
            int k = 0;
            while (k < 4 && (corners_covered & (1u << k)) != 0) ++k;
            if (k == 4)
                xpmlog(msg::capab::inset_covers_plot_data_nowhere, MessageText{where, where_length}, MessageText{what, what_length});
            else
                xpmlog(msg::capab::inset_covers_plot_data, MessageText{where, where_length}, MessageText{what, what_length},
                       MessageText{corners[k], static_cast<int>(std::strlen(corners[k]))});
        }
    // The context gets its panel list back, and the page's list is emptied so that the next page
    // starts without these cells.
    context->insets = panel_boxes;
    gd->page_cells = gd->page_cells_tail = nullptr;
}

}  // namespace qel
