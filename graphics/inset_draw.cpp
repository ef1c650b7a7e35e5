// Inset drawing: shadow, body, header band, header and rows of every drawable inset, in
// that order, over the panel's plot elements.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/element_tools.h"
#include "graphics/graphics.h"
#include "host/host.h"
#include "records/context.h"
#include "records/curves.h"
#include "records/plots.h"
#include "records/records.h"

namespace qel {

namespace {

using inset::position_is;

// A blank name gives colour 1, the foreground, so an option left unset needs no device lookup.
int colour_number(const char* name) { return blank_name(name) ? 1 : ggcnum(name); }

// The line attributes of the curve a row belongs to.
const SymbolRecord* curve_symbol(const GraphDest* gd, const CurveRecord* curve)
{
    // A null result is normal here: it means there is no symbol table, no curve, or an entry
    // outside the table on either side. line_sample then draws with width 1, line type 1 and
    // colour 1.
    if (gd == nullptr || curve == nullptr || gd->symbols == nullptr) return nullptr;
    const int entry = gd->curve_symbol_start + curve->index;
    return entry >= 0 && entry < gd->symbol_count ? &gd->symbols[entry] : nullptr;
}

// x is the sample's left end and y the height of the line itself, so callers pass the middle of
// the text row. The line width stays set on the destination, which is why it goes back to 1 for
// the frames and fills drawn next.
void line_sample(GraphDest* gd, const CurveRecord* curve, double x, double y, double width)
{
    const SymbolRecord* symbol = curve_symbol(gd, curve);
    set_line_width(gd, symbol != nullptr ? symbol->line_width : 1);
    ggdraw(0, x, y, x + width, y, symbol != nullptr ? line_type_of(symbol->line_type) : 1, symbol != nullptr ? ggcnum(symbol->colour) : 1);
    set_line_width(gd, 1);
}

// Each given flag is tested before inset::once, so once is asked only about options this box
// really has.
void noframe_notes(ProcedureContext* context, const InsetBox* box)
{
    if (box->shadow_given && inset::once(context, inset::once_noframe_shadow)) xpmlog(msg::capab::cshadow_no_effect_inset);
    if (box->fill_given && inset::once(context, inset::once_noframe_fill)) xpmlog(msg::capab::cfill_no_effect_inset);
    if (box->header_fill_given && inset::once(context, inset::once_noframe_header)) xpmlog(msg::capab::cfillh_no_effect_inset);
    if (box->frame_given && inset::once(context, inset::once_noframe_frame)) xpmlog(msg::capab::cframe_no_effect_inset);
}

void frame_and_fill(ProcedureContext* context, InsetBox* box)
{
    const double x1 = box->left, y1 = box->bottom, x2 = box->right, y2 = box->top, S = box->shadow_offset;
    const bool blank_fill = std::memcmp(box->fill, "BLANK   ", 8) == 0;
    char fill[8];
    std::memcpy(fill, box->fill, 8);
    if (blank_fill) std::memset(fill, ' ', 8);
    const int frame = colour_number(box->frame);
    if (box->shadow_given) {
        // The shadow is an L-shaped strip along the bottom and right sides, not a full rectangle
        // behind the box, so it does not show through an EMPTY body. With a box from 10,20 to
        // 40,50, S = 2, shadow_x = 42 and shadow_y = 18, the corners are 10,20; 40,20; 40,50;
        // 42,48; 42,18 and 12,18.
        const double xs[6] = {x1, x2, x2, box->shadow_x, box->shadow_x, x1 + S};
        const double ys[6] = {y1, y1, y2, y2 - S, box->shadow_y, box->shadow_y};
        ggpoly(0, 6, xs, ys, box->shadow, "SOLID   ", box->shadow);
    }
    const bool header = box->header_length > 0;
    // without a fill colour the box takes the background: lines drawn under it stay out of
    // its text (a BLANK fill keeps them out through its blank area instead)
    const int background = ggcnum("BLANK   ");
    const char* pattern = blank_fill ? "EMPTY   " : "SOLID   ";
    // With a header the body stops at the header's lower edge, and the band above it is filled
    // separately below.
    const double body_x2 = header ? box->header_right : x2, body_y2 = header ? box->header_bottom : y2;
    // There are three cases: a BLANK fill draws only an outline in the frame colour, an unset fill
    // paints the background, and a named fill paints its own colour.
    ggfill(0, x1, y1, body_x2, body_y2, pattern, blank_fill ? frame : blank_name(fill) ? background : ggcnum(fill), 3, frame, 1, 1);
    if (header) {
        if (box->header_fill_given || box->fill_given) {
            const bool blank_header = std::memcmp(box->header_fill, "BLANK   ", 8) == 0 || blank_name(box->header_fill);
            ggfill(0, box->header_left, box->header_bottom, x2, y2, blank_header ? "EMPTY   " : "SOLID   ",
                   blank_header ? frame : ggcnum(box->header_fill), 3, frame, 1, 1);
        } else {
            // With no fill given, header and body should read as one box. The header's edge is
            // therefore painted in the background colour, and only its left, top and right sides
            // are redrawn in the frame colour, with no dividing line added above the rows.
            ggfill(0, box->header_left, box->header_bottom, x2, y2, "SOLID   ", background, 3, background, 1, 1);
            ggdraw(0, box->header_left, box->header_bottom, x1, y2, 1, frame);
            ggdraw(0, x1, y2, x2, y2, 1, frame);
            ggdraw(0, x2, y2, box->header_right, box->header_bottom, 1, frame);
        }
    } else if (box->header_fill_given && inset::once(context, inset::once_header_fill)) {
        xpmlog(msg::capab::cfillh_no_effect_inset_without);
    }
}

// The zone fill of a percentage row's swatch: 0 below LSL, 1 above USL, 2 between.
const BarZone& zone_of(const GraphDest* gd, int zone) { return gd->zones[zone == 0 ? 1 : zone == 1 ? 2 : 0]; }

void draw_box(ProcedureContext* context, GraphDest* gd, InsetBox* box)
{
    if (box->noframe) {
        noframe_notes(context, box);
        // no frame, but the background under the text all the same
        const int background = ggcnum("BLANK   ");
        // Any fill other than BLANK is painted as background here, edge included, because a box
        // without a frame does not use its fill colour.
        if (std::memcmp(box->fill, "BLANK   ", 8) != 0)
            ggfill(0, box->left, box->bottom, box->right, box->top, "SOLID   ", background, 3, background, 1, 1);
    } else {
        frame_and_fill(context, box);
    }

    const double hm = box->horizontal_margin, vm = box->vertical_margin, h = box->text_height;
    // a text in its own fill's colour (a fill name the device does not know falls back to
    // the foreground, as does the text's) takes one that contrasts with it
    const int background = ggcnum("BLANK   ");
    // The fallback is the background, or colour 1 when the fill is itself the background. If the
    // background is 0, text 3 on fill 3 becomes 0, and text 0 on fill 0 becomes 1.
    const auto readable_on = [background](int text, int fill) { return text != fill ? text : fill != background ? background : 1; };
    const bool blank_fill = std::memcmp(box->fill, "BLANK   ", 8) == 0;
    // -1 marks an unfilled body, so the comparison in readable_on leaves the text colour as it is.
    const int body_fill = blank_fill ? -1 : blank_name(box->fill) || box->noframe ? background : ggcnum(box->fill);
    const bool header_filled = !box->noframe && (box->header_fill_given || box->fill_given);
    const bool blank_header = std::memcmp(box->header_fill, "BLANK   ", 8) == 0 || blank_name(box->header_fill);
    const int header_fill = header_filled ? (blank_header ? -1 : ggcnum(box->header_fill)) : box->noframe ? body_fill : background;
    const int text_colour = readable_on(colour_number(box->text_colour), body_fill);
    // One spec serves every text in the box. Colour and justification are changed on it as drawing
    // goes on, so each must be set again before a text that needs another value.
    TextSpec spec = text_record(gd, box->font, h, text_colour, text_start);
    double left_x = box->left + hm, right_x = box->right - hm, y = box->top - vm;
    const bool cells = box->cell_text != 0;
    if (cells) {
        // Snapping to the character grid may move the line up to the frame or past it, so the
        // snapped position counts only when it lies below the box's top.
        const double snapped = ggcell(0, y, 2, 1);
        if (snapped < box->top) y = snapped;
        left_x = ggcell(0, left_x, 1, 1);
        right_x = ggcell(0, right_x, 1, 0);
    }
    if (box->header_length > 0) {
        spec.colour = readable_on(colour_number(box->header_text_colour), header_fill);
        // From here y is the lower edge of a text line, and the text reaches up to y + h.
        y -= h;
        if (cells) y = ggcell(0, y, 2, 0);
        double x = left_x;
        // The header's sample takes its line attributes from the first row's curve, so it needs at
        // least one row.
        if (box->header_sample && box->rows != nullptr) {
            line_sample(gd, box->rows->curve, x, y + 0.5 * h, box->sample_width);
            x += box->sample_width + box->blank_width;
            if (cells) x = ggcell(0, x, 1, 1);
        }
        spec.justification = text_start;
        draw_text(&spec, box->header, box->header_length, x, y);
        spec.colour = text_colour;
        // One margin closes the header band and one opens the body. With top 90, h = 2 and vm = 1,
        // the header text sits at 87, its band ends at 86, y becomes 85 and the first row lands at
        // 83.
        y -= cells ? h : 2 * vm;
    }
    const bool margin = inset::margin_position(box);
    double x = left_x;
    y -= h;
    if (cells) y = ggcell(0, y, 2, 0);
    // At the start of each pass x is the left of the current column and y the bottom of the
    // current row. Every path through the body must leave both ready for the next row.
    for (const InsetEntry* row = box->rows; row != nullptr; row = row->next) {
        if (row->kind == 1 && row->swatch) {
            const BarZone& z = zone_of(gd, row->sub_code);
            const double w = inset::width_of(box, "XX", 2);
            const int fill = blank_name(z.colour) ? 1 : ggcnum(z.colour);
            // An empty pattern shows nothing but its edge, so the edge carries the zone's colour
            // instead of the frame's.
            const bool empty = z.pattern[0] == 'E';
            ggfill(0, x, y, x + w, y + h, blank_name(z.pattern) ? "SOLID   " : z.pattern, fill, 3, empty ? fill : colour_number(box->frame),
                   1, 1);
        } else {
            spec.justification = text_start;
            double lx = x;
            if (row->kind == 3) {
                line_sample(gd, row->curve, lx, y + 0.5 * h, box->sample_width);
                lx += box->sample_width + box->blank_width;
            } else if (row->kind == 5) {
                // No sample is drawn for kind 5, but its space is skipped so that the label lines
                // up with those of kind 3.
                lx += box->sample_width + box->blank_width;
            }
            if (cells) lx = ggcell(0, lx, 1, 1);
            if (row->kind == 2 || row->kind == 3) {
                char title[40];
                const int n = xpmstr(title, 40,
                                     row->sub_code == code_kernel ? msg::after(msg::capab::kernel, 0)
                                                                  : msg::after(msg::capab::normal_curve_title, row->sub_code));
                // The length is clamped to the buffer before trimming, so a result outside 0 to 40
                // cannot lead to a read past title.
                draw_text(&spec, title, trimmed_length(title, std::clamp(n, 0, 40)), lx, y);
            }
            // Kinds 2 to 5 all step over the widest title, whether or not they draw one, which
            // keeps their labels in one column.
            if (row->kind >= 2 && row->kind <= 5) {
                lx += box->widest_title + box->blank_width;
                if (cells) lx = ggcell(0, lx, 1, 1);
            }
            if (row->label_length > 0) draw_text(&spec, row->label, row->label_length, lx, y);
        }
        spec.justification = text_end;
        if (!margin) {
            // A value below its label takes a line of its own. With h = 2 and row_gap = 1, a label
            // at 80 has its value at 77 and the next row at 74.
            if (row->value_length > 0 && box->values_below) {
                y -= box->row_gap + h;
                if (cells) y = ggcell(0, y, 2, 0);
            }
            if (row->value_length > 0) draw_text(&spec, row->value, row->value_length, right_x, y);
            y -= box->row_gap + h;
            if (cells) y = ggcell(0, y, 2, 0);
            x = left_x;
            continue;
        }
        const double e = row->kind >= 2 && row->kind <= 5 ? box->widest_curve_label + box->value_width + box->column_gap
                                                          : box->label_width + box->column_gap + box->value_width;
        // The value is justified to its end, so value_x is its right edge: the contents' edge for
        // a single column, otherwise the end of this column.
        const double value_x = box->column_count < 2 ? left_x + box->contents_width : x + e;
        if (row->value_length > 0) draw_text(&spec, row->value, row->value_length, value_x, y);
        x += box->column_count < 2 ? e : e + 4 * box->column_gap;
        // Rows fill across before going down. A new line starts when another column would end past
        // the right margin; using 0.9 of that margin leaves slack, so rounding does not push the
        // last fitting column down.
        if (box->column_count < 2 || x + e > box->right - 0.9 * hm) {
            y -= box->row_gap + h;
            if (cells) y = ggcell(0, y, 2, 0);
            x = left_x;
        }
    }
}

}  // namespace

int uniidrw(ProcedureContext* context)
{
    GraphDest* gd = inset::destination(context);
    if (gd == nullptr) return 0;
    // every blank area goes before the first box is drawn, so that no box hides its own text
    bool blanks = false;
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) blanks = blanks || box->blank_area[0] != 0;
    if (blanks) {
        // The release is a single call for all areas, so every box's marker is cleared with it and
        // inset_release_blanks finds nothing left to do.
        ggrdba(0);
        for (InsetBox* box = context->insets; box != nullptr; box = box->next) box->blank_area[0] = 0;
    }
    // a box across its cell's edge is drawn at its page's end, over every cell
    for (InsetBox* box = context->insets; box != nullptr; box = box->next)
        if (box->drawable && box->late == 0) draw_box(context, gd, box);
    return 0;
}

// Releases the blank areas a panel reserved without drawing its insets.
void inset_release_blanks(ProcedureContext* context)
{
    // The markers are cleared while looking for them, so a second call, or one after uniidrw has
    // released the areas, makes no device call.
    bool blanks = false;
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        blanks = blanks || box->blank_area[0] != 0;
        box->blank_area[0] = 0;
    }
    if (blanks) ggrdba(0);
}

}  // namespace qel
