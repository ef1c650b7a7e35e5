// Margin insets: top and bottom bands whose rows flow into columns across the page, left
// and right columns beside the plot, the page room they take, and their height after the
// page layout.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/element_tools.h"
#include "graphics/graphics.h"
#include "host/host.h"
#include "records/context.h"
#include "records/plots.h"
#include "records/records.h"

namespace qel {

namespace {

using inset::position_is;

// Steps and floor of the band shrink.
constexpr double band_step = 0.05;
// Together with the step this allows scales from 0.95 down to 0.20, sixteen tries in all.
constexpr double band_floor = 0.2;
// The least share of the page's width a plot keeps beside its left and right margin insets.
constexpr double least_plot_share = 0.4;

// Both ends of a span one text height long, taken near mid-page, are snapped to the character
// grid. Their distance is the height a row takes on the grid, which may differ from the nominal
// text height.
double cell_height_of(const InsetBox* box)
{
    const double c1 = ggcell(0, 50, 2, 1);
    return c1 - ggcell(0, c1 - box->text_height, 2, 0);
}

// The result of one trial layout. The height covers the rows, the vertical margins and any header
// band, but not the shadow.
struct Band {
    int columns;
    int lines;
    double height;
};

// The sizes are arguments so that the shrink loop can try scaled values without touching the box.
// Row count, header length and cell height still come from the box.
Band band_layout(const InsetBox* box, double available, double label, double value, double gap, double text, double row_gap, double vm,
                 bool cell_text)
{
    Band b{1, 1, 0};
    const double c = label + value + gap;
    // A column is c wide and neighbours stand 4 gaps apart. With 100 available, c = 20 and gap =
    // 2, (100 + 8) / 28 gives 3 columns: three need 76, four would need 104. The small tolerance
    // may admit one too many, which the loop takes back.
    if (available >= c && c > 0) {
        // n columns with 4 gaps between neighbours
        b.columns = std::max(1, static_cast<int>(std::floor((available + 4 * gap) / (c + 4 * gap) + 1e-9)));
        while (b.columns > 1 && b.columns * c + (b.columns - 1) * 4 * gap > available) --b.columns;
    }
    // An inset without rows still gets one line. The division rounds up, so 7 rows in 3 columns
    // take 3 lines.
    const int rows = std::max(box->row_count, 1);
    b.lines = (rows + b.columns - 1) / b.columns;
    if (cell_text) {
        // In cell text the extra cell stands in for the top and bottom margins, and a header takes
        // two cells.
        b.height = (b.lines + 1) * box->cell_height + (box->header_length > 0 ? 2 * box->cell_height : 0);
    } else {
        b.height = (b.lines - 1) * row_gap + b.lines * text + 2 * vm;
        if (box->header_length > 0) b.height += 2 * vm + text;
    }
    return b;
}

// Keeps the band one cell away from the page's edge when nothing has taken that side yet. With ch
// = 2, H = 10 and S = 1, a top band at T = 100 spans 88 to 98 with its shadow down to 87. A bottom
// band at B = 0 has its shadow from 2 and spans 3 to 13.
void vertical_place(InsetBox* box, bool top_band, double T, double B, double ch, double H)
{
    const double S = box->shadow_offset;
    if (top_band) {
        box->top = T >= 100 ? T - ch : T;
        box->bottom = box->top - H;
        box->shadow_y = box->bottom - S;
    } else {
        double bottom = B <= 0 ? B + ch : B;
        box->shadow_y = bottom;
        if (S > 0) bottom += S;
        box->bottom = bottom;
        box->top = bottom + H;
    }
}

// Lays out the first TM or BM inset; false when it is dropped.
bool top_or_bottom(InsetBox* box, bool top_band, double* page, double ch, double cw, bool both)
{
    // The page array holds left, bottom, right and top, and is narrowed in place for the insets
    // placed later.
    const double L = page[0], B = page[1], R = page[2], T = page[3];
    const double S = box->shadow_offset;
    box->left = L + cw;
    box->right = R - cw;
    // The shadow ends where the box would have ended, so box and shadow together stay inside the
    // cell-wide side gaps.
    if (S > 0) {
        box->shadow_x = box->right;
        box->right -= S;
    }
    const double A = box->right - box->left - 2 * box->horizontal_margin;
    const double c = box->label_width + box->value_width + box->column_gap;
    double f = A < c && c > 0 ? A / c : 1;
    if (box->cell_text) box->cell_height = cell_height_of(box);
    // a single column wider than the page: every length scales with the column
    if (f < 1) {
        // This catches margins that leave no width at all, where no positive factor would make a
        // column fit.
        if (!(f > 0 && std::isfinite(f))) {
            box->drawable = 0;
            xpmlog(msg::either(top_band, msg::capab::inset_top_margin_does, msg::capab::inset_bottom_margin_does));
            return false;
        }
        inset::scale(box, f, true);
    }
    Band band = band_layout(box, A, box->label_width, box->value_width, box->column_gap, box->text_height, box->row_gap,
                            box->vertical_margin, box->cell_text);
    vertical_place(box, top_band, T, B, ch, band.height);
    // The frame is put half a cell off the snapped position, and the height is kept. The header
    // edge and shadow are then set from the moved box, since vertical_place worked with the
    // unsnapped one.
    if (box->cell_text) {
        const double cell = box->cell_height;
        if (top_band) {
            box->top = ggcell(0, box->top, 2, 0) - 0.5 * cell;
            box->bottom = box->top - band.height;
        } else {
            box->bottom = ggcell(0, box->bottom, 2, 1) + 0.5 * cell;
            box->top = box->bottom + band.height;
        }
        box->header_bottom = box->top - 2 * cell;
        box->shadow_y = box->bottom - S;
    }
    // A band may take half of the remaining height, or a quarter when both margins are asked for.
    // Since the first band has already narrowed the page, the second gets a quarter of what is
    // left.
    const double limit = (T - B) * (both ? 0.25 : 0.5) - S;
    double shrink = 1;
    if (box->top - box->bottom > limit) {
        // Cell text cannot be scaled in steps, so the box goes over to a scalable font first. This
        // remeasures it, and the sizes below must be read afterwards.
        if (box->cell_text) uniuncell(box, top_band ? 0 : 1);
        // The unshrunk sizes are kept, so each try multiplies them by g itself and the steps do
        // not compound.
        const double text = box->text_height, label = box->label_width, value = box->value_width, gap = box->column_gap,
                     vm = box->vertical_margin, row_gap = box->row_gap, shadow = box->shadow_offset;
        double g = 1;
        for (;;) {
            g -= band_step;
            if (g < band_floor - 1e-9) {
                box->drawable = 0;
                xpmlog(msg::either(top_band, msg::capab::inset_top_margin_does, msg::capab::inset_bottom_margin_does));
                return false;
            }
            // vertical_place reads the shadow offset from the box, so it has to be scaled before
            // the call.
            box->shadow_offset = shadow * g;
            // The width A stays the same while the text shrinks, so more columns may fit and the
            // height can drop faster than g. In the example of 100 available, label and value 18
            // and gap 2, g = 0.7 gives 5 columns instead of 3.
            band = band_layout(box, A, label * g, value * g, gap * g, text * g, row_gap * g, vm * g, false);
            vertical_place(box, top_band, T, B, ch, band.height);
            if (box->top - box->bottom <= limit) break;
        }
        shrink = g;
        box->text_height = text * g;
        box->label_width = label * g;
        box->value_width = value * g;
        box->vertical_margin = vm * g;
        box->row_gap = row_gap * g;
        // The remaining lengths are scaled once, by the final g. column_gap is left out because it
        // is worked out afresh below.
        for (double* v : {&box->contents_width, &box->horizontal_margin, &box->box_height, &box->widest_title, &box->widest_curve_label,
                          &box->blank_width, &box->sample_width, &box->header_width})
            *v *= g;
    }
    const int n = band.columns;
    // Spare width is spread evenly: one gap inside each column and four between neighbours make 5n
    // - 4. With A = 100, n = 3 and label plus value 18, the gap is 46 / 11, about 4.18. draw_box
    // steps by the same rule.
    box->column_gap = 5 * n - 4 > 0 ? (A - n * (box->label_width + box->value_width)) / (5 * n - 4) : box->column_gap;
    box->column_count = n;
    // The width and height reductions are reported as one figure: 0.8 and 0.75 give 60 percent.
    const double reported = f * shrink;
    if (reported != 1)
        xpmlog(msg::either(top_band, msg::capab::inset_top_margin_drawn, msg::capab::inset_bottom_margin_drawn),
               static_cast<int>(std::trunc(100 * reported + 0.5)));
    if (box->header_length > 0) inset::header_band(box);
    // The plot's room now ends one vertical margin beyond the band, counted from the shadow where
    // a top band has one.
    if (top_band) page[3] = (S > 0 ? box->shadow_y : box->bottom) - box->vertical_margin;
    else page[1] = box->top + box->vertical_margin;
    return true;
}

// The factor that takes a box's text to the least readable height (1 for text no larger).
double least_factor(const InsetBox* box) { return box->text_height > 0 ? std::fmin(1.0, readable_height() / box->text_height) : 1; }

void side_margin_not_drawn(InsetBox* box, bool left_margin, bool too_tall)
{
    box->drawable = 0;
    const char* side = left_margin ? "left" : "right";
    if (too_tall) xpmlog(msg::capab::inset_side_margin_too_tall, side);
    else xpmlog(msg::capab::inset_side_margin_too_wide, side);
}

// `page_width` is the page's width before any margin inset took from it.
void left_or_right(InsetBox* box, bool left_margin, double* page, double cw, bool both, double page_width)
{
    const double L = page[0], R = page[2];
    const double S = box->shadow_offset;
    double w = 2 * box->horizontal_margin + box->contents_width;
    if (left_margin) {
        box->left = L + cw;
        box->right = box->left + w;
    } else {
        box->right = R - cw;
        box->left = box->right - w;
    }
    // The limit is half of the remaining width, or a quarter when both sides are asked for, less
    // the shadow.
    const double limit = (R - L) * (both ? 0.25 : 0.5) - S;
    if (w > limit) {
        if (box->cell_text) uniuncell(box, left_margin ? 3 : 1);
        // The margins are taken off at full size, which leaves the scaled box slightly inside the
        // limit. With limit 30, margin 1 and contents 40, f is 0.7 and the box becomes 29.4 wide.
        double f = (limit - 2 * box->horizontal_margin) / box->contents_width;
        // the text stays readable: the plot gives up width instead, as long as it keeps
        // the least share of the page a plot can be read at
        const double least = least_factor(box);
        // A finite factor that is too small, even a negative one, is raised to the readable
        // minimum. An infinite or undefined one, as from zero contents width, is left for the next
        // test, which drops the box.
        if (!(f >= least) && std::isfinite(f)) f = least;
        if (!(f > 0 && std::isfinite(f))) {
            box->drawable = 0;
            return;
        }
        const double needed = f * (2 * box->horizontal_margin + box->contents_width) + S + cw + f * box->horizontal_margin;
        // The share is taken of the full page width, not of what is left, so a second side inset
        // cannot squeeze the plot further. On a page 100 wide with 30 already taken, an oversized
        // box may need at most 30.
        if ((R - L) - needed < least_plot_share * page_width) {
            side_margin_not_drawn(box, left_margin, false);
            return;
        }
        inset::scale(box, f, true);
        w = 2 * box->horizontal_margin + box->contents_width;
        if (left_margin) box->right = box->left + w;
        else box->left = box->right - w;
        box->header_left = box->left;
        box->header_right = box->right;
        box->header_bottom = box->top - box->text_height - 2 * box->vertical_margin;
        // The factor is kept so that unisrnk can multiply in its own and report the total.
        box->margin_scale *= f;
    }
    // On the left the shadow lies towards the plot, so the plot's room starts beyond it. On the
    // right the shadow takes the box's outer edge and the box moves inwards by S.
    if (left_margin) {
        if (S > 0) {
            box->shadow_x = box->right + S;
            page[0] = box->shadow_x + box->horizontal_margin;
        } else {
            page[0] = box->right + box->horizontal_margin;
        }
    } else {
        if (S > 0) {
            box->shadow_x = box->right;
            box->right -= S;
            box->left = box->right - box->contents_width - 2 * box->horizontal_margin;
        }
        page[2] = box->left - box->horizontal_margin;
    }
}

}  // namespace

// Takes a box from cell text to a scalable font. The font and flag change before anything is
// measured, and the header width is renewed before inset::measure runs. Positions are left alone,
// so callers must place the box again from the new sizes.
void uniuncell(InsetBox* box, int margin)
{
    inset::locale_font(box);
    xpmlog(msg::either(margin == 0, msg::capab::inset_top_margin_uses, msg::capab::margin_inset_uses_font),
           MessageText{box->font, trimmed_length(box->font, 8)});
    box->cell_text = 0;
    box->row_gap = box->vertical_margin;
    if (box->header_length > 0) box->header_width = inset::width_of(box, box->header, box->header_length);
    inset::measure(box, true);
}

// Places the bands first and the side columns second, each narrowing context->page_area. Side
// insets get only their horizontal extent here; unisrnk gives them their height once the panel
// layout is known.
int uniimrg(ProcedureContext* context)
{
    GraphDest* gd = inset::destination(context);
    if (gd == nullptr) return 0;
    double* page = context->page_area;
    const GraphicsState* state = gd->state;
    const double ch = state != nullptr ? state->cell_height : 0, cw = state != nullptr ? state->cell_width : 0;
    // These flags count every inset asking for a margin, drawable or not, and they decide between
    // the half and quarter limits.
    bool has[4] = {};  // TM BM LM RM
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        has[0] = has[0] || position_is(box, "TM");
        has[1] = has[1] || position_is(box, "BM");
        has[2] = has[2] || position_is(box, "LM");
        has[3] = has[3] || position_is(box, "RM");
    }
    bool taken[4] = {};
    bool noted_band = false, noted_side = false;
    // The bands change only the page's top and bottom, so this is still the full width when the
    // side insets are placed.
    const double page_width = page[2] - page[0];
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        if (!box->drawable) continue;
        const bool top = position_is(box, "TM"), bottom = position_is(box, "BM");
        if (!top && !bottom) continue;
        const int k = top ? 0 : 1;
        if (taken[k]) {
            // a margin holds one inset
            if (!noted_band) xpmlog(msg::either(taken[0], msg::capab::top_margin_already_holds, msg::capab::bottom_margin_already_holds));
            noted_band = true;
            box->drawable = 0;
            continue;
        }
        // A band that was dropped leaves its margin free, so a later inset for the same margin can
        // still be placed.
        taken[k] = top_or_bottom(box, top, page, ch, cw, has[0] && has[1]);
    }
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        // Reset for every box before any skip, because left_or_right and unisrnk both multiply
        // into it.
        box->margin_scale = 1;
        if (!box->drawable) continue;
        const bool left = position_is(box, "LM"), right = position_is(box, "RM");
        if (!left && !right) continue;
        const int k = left ? 2 : 3;
        if (taken[k]) {
            if (!noted_side) xpmlog(msg::either(taken[3], msg::capab::right_margin_already_holds, msg::capab::left_margin_already_holds));
            noted_side = true;
            box->drawable = 0;
            continue;
        }
        left_or_right(box, left, page, cw, has[2] && has[3], page_width);
        taken[k] = box->drawable != 0;
    }
    return 0;
}

// Runs after uniimrg and the panel layout: it relies on the horizontal edges and margin_scale set
// there, and on the frame's final position.
int unisrnk(ProcedureContext* context)
{
    GraphDest* gd = inset::destination(context);
    if (gd == nullptr) return 0;
    const PanelLayout& l = gd->layout;
    // The column spans the plot frame together with the extents below and above it.
    const double yb = l.frame_bottom - l.vertical_below_extent, yt = l.frame_bottom + l.frame_height + l.vertical_above_extent;
    bool done[2] = {};
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        if (!box->drawable) continue;
        const bool left = position_is(box, "LM"), right = position_is(box, "RM");
        if (!left && !right) continue;
        if (done[left ? 0 : 1]) continue;
        done[left ? 0 : 1] = true;
        const double S = box->shadow_offset;
        box->bottom = yb;
        box->top = yt;
        // The shadow stands on the lower limit and the box is raised above it, which shortens the
        // height left for the rows.
        if (S > 0) {
            box->shadow_y = yb;
            box->bottom = yb + S;
        }
        if (box->cell_text) {
            box->cell_height = cell_height_of(box);
            box->box_height =
                2 * box->vertical_margin + box->row_count * box->cell_height + (box->header_length > 0 ? 2 * box->cell_height : 0);
            box->header_bottom = box->top - 2 * box->cell_height;
        }
        if (box->top - box->bottom < box->box_height) {
            // The fit is judged in cells first. If it fails, the box is measured again in a
            // scalable font, and K uses that new height.
            if (box->cell_text) {
                inset::locale_font(box);
                xpmlog(msg::either(right, msg::capab::inset_right_margin_uses, msg::capab::inset_left_margin_uses),
                       MessageText{box->font, trimmed_length(box->font, 8)});
                box->cell_text = 0;
                box->row_gap = box->vertical_margin;
                inset::measure(box, true);
            }
            // With 30 available and a box height of 40, K is 0.75. A zero or undefined height
            // gives no usable factor, and the box is dropped.
            const double K = (box->top - box->bottom) / box->box_height;
            if (!(K > 0 && std::isfinite(K))) {
                box->drawable = 0;
                continue;
            }
            // rows that need text below the readable size beside the plot are not drawn
            if (K < least_factor(box) - 1e-9) {
                side_margin_not_drawn(box, left, true);
                continue;
            }
            inset::scale(box, K, true);
            const double w = box->contents_width + 2 * box->horizontal_margin;
            // The edge facing the plot stays in place and the outer edge moves, so a shrunk inset
            // does not drift away from the plot.
            if (left) box->left = box->right - w;
            else box->right = box->left + w;
            if (right) box->shadow_x = box->right + box->shadow_offset;
            else if (box->shadow_offset > 0) {
                // The shadow ends at the edge that faced the plot, and the box moves outwards by
                // the scaled offset to make room for it.
                box->shadow_x = box->right;
                box->left -= box->shadow_offset;
                box->right -= box->shadow_offset;
            }
            box->margin_scale *= K;
        }
        if (box->shadow_offset <= 0) box->shadow_y = box->bottom;
        // The header edges are copied only now, after shrinking and shifting, or the band would no
        // longer match the frame.
        if (box->header_length > 0) {
            box->header_left = box->left;
            box->header_right = box->right;
            box->header_bottom = box->cell_text ? box->top - 2 * box->cell_height : box->top - box->text_height - 2 * box->vertical_margin;
        }
        // The percentage is cut, not rounded as it is for the bands: 0.857 is reported as 85.
        if (box->margin_scale < 1)
            xpmlog(msg::either(right, msg::capab::inset_right_margin_drawn, msg::capab::inset_left_margin_drawn),
                   static_cast<int>(std::trunc(100 * box->margin_scale)));
    }
    return 0;
}

// Adds up the frame heights of the drawable top and bottom bands, without shadows or the gaps to
// the plot. It is meaningful only after uniimrg has placed them, and it is 0 when there are none.
double inset_band_height(ProcedureContext* context)
{
    double m = 0;
    for (const InsetBox* box = context->insets; box != nullptr; box = box->next)
        if (box->drawable && (position_is(box, "TM") || position_is(box, "BM"))) m += box->top - box->bottom;
    return m;
}

}  // namespace qel
