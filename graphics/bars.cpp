// The bars of a histogram panel: filled by specification-limit zone (below LSL, between
// the limits, above USL), split at a limit a bar straddles, labelled with their heights;
// the limit lines, the sample-size legend, and bars hanging from the first fitted curve.
#include <cmath>
#include <cstring>

#include "graphics/element_tools.h"
#include "records/cells.h"
#include "records/curves.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

constexpr int slot_nlegendpos = 37;
constexpr int slot_cbarline = 43;
constexpr int slot_barlabel = 180;
constexpr int slot_clipspec = 194;
constexpr int flag_cframenleg = 33;
constexpr int clipspec_clip = 1;
constexpr int clipspec_nofill = 2;

// The fill of one zone as the bars are drawn with it.
struct ZoneStyle {
    // Eight characters padded with blanks and without a terminator, so it is copied and compared
    // by length and must not be passed to string functions that look for a zero byte.
    char pattern[8];
    int fill;
    int outline;
};

bool same_style(const ZoneStyle& a, const ZoneStyle& b)
{
    // Comparing all eight bytes works because set_pattern blanks the whole field first; leftover
    // bytes would make equal patterns differ and split a bar for nothing.
    return a.fill == b.fill && a.outline == b.outline && std::memcmp(a.pattern, b.pattern, 8) == 0;
}

// Copies exactly eight characters, so a non-null name must have at least that many readable. A
// null or blank name becomes 'E' followed by seven blanks.
void set_pattern(ZoneStyle& z, const char* name)
{
    std::memset(z.pattern, ' ', 8);
    if (name != nullptr && !blank_name(name)) std::memcpy(z.pattern, name, 8);
    else z.pattern[0] = 'E';
}

struct BarPanel {
    GraphDest* gd;
    const CellBlock* block;
    ZoneStyle zones[3];  // 0 between the limits, 1 below LSL, 2 above USL
    // pitch is the distance between the left edges of neighbouring bars, width plus spacing;
    // bottom is the frame's lower edge, from which the bars rise.
    double pitch, bottom;
    int outline_type, outline_width;
    // bar labels
    int label_kind;
    // Turns a bar height, in units of the vertical axis, into the units the label asks for; set
    // only when label_kind is not 0.
    double label_factor;
    TextSpec label_spec;
};

// k indexes the block's own bins, while first_bin_index says how many pitches the first of them
// lies from the frame's left edge. With first_bin_index 2, pitch 5 and frame_left 10, bar 0 starts
// at 20 and bar 1 at 25.
double left_of(const BarPanel& p, int k) { return (p.block->first_bin_index + k) * p.pitch + p.gd->layout.frame_left; }
double right_of(const BarPanel& p, int k) { return left_of(p, k) + p.gd->layout.bar_width; }
double height_of(const BarPanel& p, int k) { return p.block->bins[k]; }
double top_of(const BarPanel& p, int k) { return height_of(p, k) * p.gd->layout.y_scale + p.gd->layout.y_offset; }

void fill_bar(const BarPanel& p, int k, const ZoneStyle& z)
{
    ggfill(0, left_of(p, k), p.bottom, right_of(p, k), top_of(p, k), z.pattern, z.fill, 6, z.outline, p.outline_type, p.outline_width);
}

// The web link of a zone (0 below LSL, 1 between the limits, 2 above USL), named to the
// host for the region drawn next; false when the zone has none.
bool zone_link(const BarPanel& p, int zone)
{
    const CellText& link = p.block->link_texts[zone];
    if (!link.given || link.text == nullptr || link.length <= 0) return false;
    ggwbref(0, link.text, link.length);
    return true;
}

// A bar's zone linked as a whole: its link, then the bar.
void fill_linked_bar(const BarPanel& p, int k, int zone)
{
    // The result is ignored on purpose: the bar has to be drawn whether or not its zone has a
    // link.
    zone_link(p, zone);
    // Links count zones from left to right, but the styles put the middle zone first, so 0 becomes
    // 1, 1 becomes 0 and 2 stays 2.
    fill_bar(p, k, p.zones[zone == 0 ? 1 : zone == 1 ? 0 : 2]);
}

// The part of bar k between x0 and x1 as a region of its own (no pattern, no colours),
// carrying the zone's link, when the zone has one and the part is wide enough to click.
void link_bar_part(const BarPanel& p, int k, int zone, double x0, double x1)
{
    // The width is tested before zone_link is called, because that call already names the link to
    // the host. In the other order a part too narrow to draw would leave its link to be picked up
    // by the next region.
    if (!(x1 - x0 > 0.1) || !zone_link(p, zone)) return;
    const double xs[4] = {x0, x1, x1, x0};
    const double ys[4] = {p.bottom, p.bottom, top_of(p, k), top_of(p, k)};
    ggpoly(0, 4, xs, ys, "        ", "        ", "        ");
}

// The bar's height as its label asks, written over the bar.
void label_bar(BarPanel& p, int k)
{
    if (p.label_kind == 0 || p.label_spec.colour < 0) return;
    char field[41];
    std::memset(field, ' ', sizeof field);
    const double value = height_of(p, k) * p.label_factor;
    const int length = p.label_kind == 1 ? number_text(value, field, -8, 99) : number_text(value, field, -4, 2);
    const double w = text_width(&p.label_spec, field, length);
    const double h = p.label_spec.height;
    // The text starts at its left end, so centring is done here: a bar from 20 to 30 with a label
    // 4 wide starts it at 23. The gap above the bar is half the text height, but at most 1.
    draw_text(&p.label_spec, field, length, (left_of(p, k) + right_of(p, k) - w) / 2, top_of(p, k) + std::fmin(0.5 * h, 1.0));
}

// Settles the three styles in stages whose order matters: patterns first, then the CLIPSPEC= and
// CBARLINE= changes, and last the fill colours, which depend on the final patterns and on solid.
// clip[0] and clip[1] report whether the part of a bar beyond LSL or USL is to be left out.
void zone_styles(ProcedureContext* context, PlotRequest* r, ClassCell* cell, BarPanel& p, bool clip[2])
{
    GraphDest* gd = p.gd;
    const int outline = gd->colours.bar_outline;
    bool solid = false;
    for (int k = 0; k < 3; ++k) {
        ZoneStyle& z = p.zones[k];
        z.outline = outline;
        if (r->fill_count > 0) {
            set_pattern(z, "E       ");
            continue;
        }
        set_pattern(z, gd->zones[k].pattern);
        // A single zone with an 'S' pattern switches all three to the solid rule below, where the
        // fill takes the zone colour and the outline keeps what was set before.
        if (z.pattern[0] == 'S') solid = true;
        if (z.pattern[0] == 'E') z.outline = ggcnum(gd->zones[k].colour);
    }
    // CLIPSPEC= on a side with a limit and no observations beyond it
    const int clipspec = request_code(r, slot_clipspec);
    const VariableWorkRecord* record = record_of(context, cell);
    const VariableResultBlock* results = record ? record->result_block : nullptr;
    // Without a result block both sides count as not empty, so CLIPSPEC= then changes nothing. The
    // test is for exactly zero percent beyond the limit.
    const bool empty_side[2] = {p.block->lsl_given && results && results->percent_below_lsl == 0,
                                p.block->usl_given && results && results->percent_above_usl == 0};
    for (int side = 0; side < 2; ++side) {
        clip[side] = false;
        if (!empty_side[side]) continue;
        // side + 1 skips the middle zone: side 0 is the style below LSL, side 1 the one above USL.
        if (clipspec == clipspec_nofill) set_pattern(p.zones[side + 1], "E       ");
        if (clipspec == clipspec_clip) clip[side] = true;
    }
    // Forcing solid keeps the common outline set here; the non-solid rule in the next loop would
    // overwrite it with the zone colour for any pattern other than 'E'.
    if (request_given(r, slot_cbarline)) {
        for (auto& z : p.zones) z.outline = outline;
        solid = true;
    }
    for (int k = 0; k < 3; ++k) {
        ZoneStyle& z = p.zones[k];
        const int colour = ggcnum(gd->zones[k].colour);
        if (!solid) {
            if (z.pattern[0] != 'E') z.fill = z.outline = colour;
            else z.fill = 0;
        } else {
            z.fill = r->fill_count > 0 ? 0 : colour;
        }
    }
}

// The index k runs over LSL, target and USL, and the local arrays and the colour, width and type
// arrays of the destination must all keep that order. A negative colour suppresses its line.
void draw_limit_lines(GraphDest* gd, const CellBlock* block)
{
    const PanelLayout& l = gd->layout;
    const double low = l.frame_left - l.horizontal_left_extent, high = frame_right(gd) + l.horizontal_right_extent;
    const double bottom = l.frame_bottom - l.vertical_below_extent;
    const double top = frame_top(gd) + l.vertical_above_extent - (gd->panel.strip_height > 0 ? gd->panel.strip_height : 0);
    const double values[3] = {block->lsl, block->target, block->usl};
    const bool present[3] = {block->lsl_given != 0, block->target_given != 0, block->usl_given != 0};
    for (int k = 0; k < 3; ++k) {
        if (!present[k] || gd->colours.limit_colour[k] < 0) continue;
        const double x = values[k] * gd->layout.x_scale + gd->layout.x_offset;
        // Lines on or outside the outer edges are skipped, not moved to the edge.
        if (!(x > low && x < high)) continue;
        set_line_width(gd, gd->colours.limit_width[k]);
        ggdraw(0, x, bottom, x, top, line_type_of(gd->colours.limit_type[k]), gd->colours.limit_colour[k]);
    }
    set_line_width(gd, 1);
}

// Builds the text by legend mode, measures it, and then places it in the upper right or left
// corner, with or without a box. Mode 0 draws nothing, 1 gives a text such as "N = 25", 2 puts the
// descriptor's text before the count, and other modes use the block's tile legend alone.
void draw_sample_legend(ProcedureContext* context, PlotRequest* r, GraphDest* gd, const CellBlock* block)
{
    const ClassDescriptor* d = r->class_descriptor;
    const int mode = d ? d->legend_mode : 0;
    if (mode == 0) return;
    const PanelLayout& l = gd->layout;
    const double h = reference_height(gd);
    const double a = l.aspect;
    double m = std::fmin(0.5 * h, 2.0);
    // aspect turns a vertical length into a horizontal one, so margins look equal both ways. With
    // h 3 and aspect 0.5, m is 1.5 and mx is 0.75.
    const double mx = m * a;
    const bool framed = request_flag(r, flag_cframenleg);
    const double pad = framed ? std::fmin(0.2 * h, 1.0) : 0;
    const double px = pad * a;
    // Done after mx is derived, so only the vertical position moves. The added extent cancels the
    // one contained in top below, which makes the legend hang from the frame's top instead of the
    // outer edge.
    if (gd->panel.strip_height > 0) m += l.vertical_above_extent;

    char text[64];
    std::memset(text, ' ', sizeof text);
    int length = 0;
    char number[16];
    const int nl = number_text(block->n, number, -12, 99);
    if (mode == 1) {
        std::memcpy(text, "N = ", 4);
        std::memcpy(text + 4, number, static_cast<std::size_t>(nl));
        length = 4 + nl;
    } else if (mode == 2) {
        const int tl = trimmed_length(d->legend_text, 16);
        std::memcpy(text, d->legend_text, static_cast<std::size_t>(tl));
        std::memcpy(text + tl, " = ", 3);
        std::memcpy(text + tl + 3, number, static_cast<std::size_t>(nl));
        // For a legend text "Parts" and a count of 25 this is 5 + 3 + 2 = 10, the length of "Parts
        // = 25".
        length = tl + 3 + nl;
    } else {
        length = trimmed_length(block->tile_legend, 16);
        std::memcpy(text, block->tile_legend, static_cast<std::size_t>(length));
    }
    if (length > 40) length = 40;
    if (length <= 0) return;
    TextSpec spec = text_record(gd, gd->panel.default_font, h, gd->colours.data_text, text_start);
    const double w = text_width(&spec, text, length);
    // Margin and padding count on both sides: with mx 1, px 0.5 and a text 20 wide, 23 is needed.
    // A legend that does not fit is dropped, and legend_noted keeps the message from being
    // repeated for the panel.
    if ((mx + px) * 2.0 + w > l.frame_width) {
        if (!gd->panel.legend_noted) {
            gd->panel.legend_noted = 1;
            xpmlog(msg::cells::sample_size_legend_wider);
        }
        return;
    }
    const bool right = request_code(r, slot_nlegendpos) != 1;  // NE is the default
    const double top = frame_top(gd) + l.vertical_above_extent;
    const double outer_right = frame_right(gd) + l.horizontal_right_extent;
    const double outer_left = l.frame_left - l.horizontal_left_extent;
    if (!framed) {
        // Without a box, the right-hand legend is anchored by its end, so its width need not be
        // subtracted. The boxed one keeps text_start and is placed from the box's left edge.
        spec.justification = right ? text_end : text_start;
        draw_text(&spec, text, length, right ? outer_right - mx : outer_left + mx, top - (m + h));
        return;
    }
    // The text below sits pad + h under box_top, which leaves pad plus 0.2 * h beneath it. With h
    // 3 and pad 0.6 the box is 4.8 high and 1.2 remains under the text position.
    const double box_top = top - m, box_bottom = box_top - 1.2 * h - 2 * pad;
    const double box_width = w + 2 * px;
    const double x0 = right ? outer_right - mx - box_width : outer_left + mx;
    char pattern[8];
    std::memset(pattern, ' ', 8);
    pattern[0] = gd->panel.legend_pattern != 0 ? gd->panel.legend_pattern : 'E';
    ggfill(0, x0, box_bottom, x0 + box_width, box_top, pattern, gd->panel.legend_fill, 4, gd->panel.legend_outline,
           line_type_of(gd->panel.legend_outline_type), gd->panel.legend_outline_width);
    draw_text(&spec, text, length, x0 + px, box_top - pad - h);
    (void)context;
}

}  // namespace

// Sets up styles and labels, then draws bars beyond the limits, bars straddling a limit and bars
// between them, and finally the limit lines and legend, which therefore lie over the bars. The bar
// loops rely on bars running left to right with rising index.
void unigbr2(ProcedureContext* context, ClassCell* cell)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr || cell == nullptr || cell->skip_mark) return;
    const CellBlock* block = block_of(context, r, cell);
    if (block == nullptr || !(block->n > empty_count)) return;

    BarPanel p{};
    p.gd = gd;
    p.block = block;
    p.pitch = gd->layout.bar_width + gd->layout.bar_spacing;
    p.bottom = gd->layout.frame_bottom;
    p.outline_type = line_type_of(gd->colours.bar_outline_type);
    p.outline_width = gd->colours.bar_outline_width > 0 ? gd->colours.bar_outline_width : 1;
    set_line_width(gd, p.outline_width);
    bool clip[2] = {false, false};
    zone_styles(context, r, cell, p, clip);

    p.label_kind = request_code(r, slot_barlabel);
    if (p.label_kind >= 1 && p.label_kind <= 3) {
        const double n = block->n;
        const double asked = p.label_kind == 1 ? 1 : p.label_kind == 2 ? 100 / n : 1 / n;
        const double scale = r->vertical_scale == 1 ? 1 : r->vertical_scale == 0 ? 100 / n : 1 / n;
        // Heights are divided by the axis scale to get back to counts, then multiplied by the
        // scale asked for. With n 50, a percent axis and count labels this is 1 / (100 / 50) =
        // 0.5, so a bar of height 20 is labelled 10.
        p.label_factor = asked / scale;
        p.label_spec = text_record(gd, gd->panel.default_font, reference_height(gd), bar_label_colour(gd), text_start);
    } else {
        p.label_kind = 0;
    }

    // A hanging panel gets no bars here but still gets its limit lines and legend; unihang draws
    // the hanging bars themselves.
    const bool no_bars = r->no_bars || r->hanging;
    const int count = block->bins != nullptr ? block->bin_count : 0;
    if (!no_bars && count > 0) {
        constexpr double eps = position_tolerance;
        // A limit that is not given is replaced by the edge of the 0 to 100 drawing range, so the
        // loop for the middle zone needs no separate case for it.
        const double xl = block->lsl_given ? block->lsl * gd->layout.x_scale + gd->layout.x_offset : 0;
        const double xu = block->usl_given ? block->usl * gd->layout.x_scale + gd->layout.x_offset : 100;
        // below LSL and above USL, stopping at the ends of the bar array
        if (block->lsl_given) {
            // The tolerance counts a bar ending right at the limit as below it. With xl 30, a bar
            // from 25 to 30 belongs here and one from 30 to 35 to the middle zone.
            for (int k = 0; k < count && right_of(p, k) < xl + eps; ++k) {
                // Empty bins are passed over without ending the loop, since filled ones may
                // follow.
                if (height_of(p, k) <= 0) continue;
                fill_linked_bar(p, k, 0);
                label_bar(p, k);
            }
        }
        if (block->usl_given) {
            for (int k = count - 1; k >= 0 && left_of(p, k) > xu - eps; --k) {
                if (height_of(p, k) <= 0) continue;
                fill_linked_bar(p, k, 2);
                label_bar(p, k);
            }
        }
        // a bar straddling a limit is filled twice, each time with the other side blanked
        const int lsl_k = block->lsl_bin - block->first_bin_index;
        // Subtracting first_bin_index gave an array index, which can fall outside the bins when
        // the limit lies beyond them, so the range is checked before the height is read. The
        // tolerances leave out bars that merely touch the limit; the loops for whole bars take
        // those.
        if (block->lsl_given && lsl_k >= 0 && lsl_k < count && height_of(p, lsl_k) > 0 && left_of(p, lsl_k) < xl - eps &&
            xl + eps < right_of(p, lsl_k)) {
            const bool split = !same_style(p.zones[1], p.zones[0]);
            if (!clip[0]) link_bar_part(p, lsl_k, 0, left_of(p, lsl_k), xl);
            if (!clip[0] && split) {
                // The whole bar is drawn while everything right of the limit is blanked: for a bar
                // from 25 to 30 and xl 27, only 25 to 27 appears. The blanking must be released
                // before the other part is drawn, or it would hide that part.
                ggrba(0, xl, 0, 100, 100);
                fill_bar(p, lsl_k, p.zones[1]);
                ggrdba(0);
            }
            link_bar_part(p, lsl_k, 1, xl, right_of(p, lsl_k));
            // When both styles match and nothing is clipped, one unblanked fill covers the whole
            // bar. When clipping, this blanking is what keeps the part below LSL off the panel, as
            // it was not filled above.
            if (split || clip[0]) ggrba(0, 0, 0, xl, 100);
            fill_bar(p, lsl_k, p.zones[0]);
            if (split || clip[0]) ggrdba(0);
            label_bar(p, lsl_k);
        }
        const int usl_k = block->usl_bin - block->first_bin_index;
        // The mirror image of the LSL case: the part within the limits is filled first, then the
        // part above USL unless it is clipped.
        if (block->usl_given && usl_k >= 0 && usl_k < count && height_of(p, usl_k) > 0 && left_of(p, usl_k) < xu - eps &&
            xu + eps < right_of(p, usl_k)) {
            const bool split = !same_style(p.zones[2], p.zones[0]);
            link_bar_part(p, usl_k, 1, left_of(p, usl_k), xu);
            if (split || clip[1]) ggrba(0, xu, 0, 100, 100);
            fill_bar(p, usl_k, p.zones[0]);
            if (split || clip[1]) ggrdba(0);
            if (!clip[1]) link_bar_part(p, usl_k, 2, xu, right_of(p, usl_k));
            if (!clip[1] && split) {
                ggrba(0, 0, 0, xu, 100);
                fill_bar(p, usl_k, p.zones[2]);
                ggrdba(0);
            }
            label_bar(p, usl_k);
        }
        for (int k = 0; k < count; ++k) {
            if (left_of(p, k) > xl - eps && right_of(p, k) < xu + eps && height_of(p, k) > 0) {
                fill_linked_bar(p, k, 1);
                label_bar(p, k);
            }
        }
    }
    draw_limit_lines(gd, block);
    draw_sample_legend(context, r, gd, block);
    set_line_width(gd, 1);
}

// Draws a vertical line for each bin, starting on the first curve and reaching down by the bin's
// height. Without a ready curve it logs a message and draws nothing; with a curve whose density
// cannot be used it falls back to unigbr2.
void unihang(ProcedureContext* context, ClassCell* cell)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr || cell == nullptr) return;
    CellBlock* block = block_of(context, r, cell);
    if (block == nullptr || block->bins == nullptr) return;
    const CurveRecord* curve = block->curves != nullptr && block->curve_count > 0 ? &block->curves[0] : nullptr;
    if (curve == nullptr || !curve->ready) {
        xpmlog(msg::capab::hanging_needs_fitted_curve_none, variable_name_of(context));
        return;
    }
    double factor = 0;
    // The code range is tested first, so unicnst runs only for a supported distribution and the
    // table lookup below stays within that range. A nonzero return means there is no usable
    // factor.
    if (curve->code < code_normal || curve->code > code_johnson_su || unicnst(context, r, cell, 0, &factor) != 0) {
        // no density to hang from: the panel keeps ordinary bars
        xpmlog(msg::capab::hanging_bars_need_fitted, variable_name_of(context));
        const std::int32_t hanging = r->hanging;
        // unigbr2 leaves out the bars while hanging is set, so it is cleared for this call and
        // then put back for later users of the same request.
        r->hanging = 0;
        unigbr2(context, cell);
        r->hanging = hanging;
        return;
    }
    const DensityMember density = distribution_members[static_cast<std::size_t>(curve->code)].plt;
    set_line_width(gd, gd->colours.bar_outline_width > 0 ? gd->colours.bar_outline_width : 1);
    const char* cbarline = request_name(r, slot_cbarline);
    // A negative colour stops the drawing loop before its first pass, so nothing hangs if
    // CBARLINE= is absent and there are no symbols to take a colour from.
    int colour = -1;
    if (cbarline != nullptr) colour = ggcnum(cbarline);
    else if (gd->symbols != nullptr && gd->symbol_count > 0) colour = ggcnum(data_colour_name(gd));
    // x is in data units. With first_bin_index 2, bin width 5 and axis minimum 10 it starts at 20,
    // or at 22.5 when endpoints is set and half a bin is added.
    double x = block->first_bin_index * block->bin_width + block->axis_minimum;
    if (r->endpoints) x += block->bin_width / 2;
    for (int k = 0; k < block->bin_count && colour >= 0; ++k) {
        const double c = density(x, factor, curve->parameters);
        // A density can be infinite or undefined at some points; such a bin gets no line, but x
        // still advances below so that later bins stay in place.
        if (std::isfinite(c)) {
            const double px = x * gd->layout.x_scale + gd->layout.x_offset;
            // The lower end shows the misfit: with the curve at 12 and a bin of 10 the line runs
            // from 12 down to 2, and it ends below zero when the bin exceeds the curve.
            ggdraw(0, px, c * gd->layout.y_scale + gd->layout.y_offset, px, (c - block->bins[k]) * gd->layout.y_scale + gd->layout.y_offset,
                   1, colour);
        }
        x += block->bin_width;
    }
    set_line_width(gd, 1);
}

}  // namespace qel
