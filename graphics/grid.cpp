// Three small parts of a page: the grid lines of a Q-Q panel, the bottom-margin plot in a
// band under a histogram (box plot, dot plot or carpet), and the tile-colour legend.
#include <cmath>
#include <cstring>

#include "graphics/element_tools.h"
#include "records/cells.h"
#include "records/statrecord.h"

namespace qel {

namespace {

// Draws with the gg calls on the current graphics destination, taking the geometry from its
// PanelLayout. unibotm works out the rectangle and colour of the band, puts them in a Band and
// passes that to box_plot, dot_plot or carpet; these place data through Band::x and read counts
// and values from the value tree of the request's key cell. unigrid and unigleg are independent of
// it and of one another. Some state outlasts a call: unigrid leaves the line width at 1, and
// dot_plot can lower the panel's symbol height.
constexpr int slot_bmplot = 241;
constexpr int slot_bmcolor = 242;
constexpr int slot_bmcframe = 243;
constexpr int slot_bmcfill = 244;
constexpr int axis_horizontal = 1;
constexpr int axis_vertical = 2;
// quantiles[] of the statistics record
constexpr int q_maximum = 0, q_upper = 4, q_median = 5, q_lower = 6, q_minimum = 10;

// A negative colour means that no plot is drawn. The height must stay equal to top minus bottom,
// as the plots use all three.
struct Band {
    GraphDest* gd;
    double top, bottom, height;
    int colour;
    // Linear from data to page: with scale 2 and offset 10, the value 5 lands at 20. Nothing is
    // clipped to the frame.
    double x(double value) const { return value * gd->layout.x_scale + gd->layout.x_offset; }
};

// The box and median come from the quantiles; only the schematic form walks the value tree. The
// caller must have checked that context->statistics is set.
void box_plot(ProcedureContext* context, const Band& b, int kind, const char* fill_name)
{
    const double* q = context->statistics->quantiles;
    // The box takes the middle half of the band: bottom 10 and height 8 give edges at 12 and 16
    // and a centre line at 14.
    const double yb = b.bottom + 0.25 * b.height, yt = b.top - 0.25 * b.height, ym = (yt + yb) / 2;
    const double x1 = b.x(q[q_lower]), x3 = b.x(q[q_upper]);
    if (fill_name != nullptr) {
        ggfill(0, x1, yb, x3, yt, "S       ", ggcnum(fill_name), 3, b.colour, 1, 1);
    } else {
        ggdraw(0, x1, yb, x3, yb, 1, b.colour);
        ggdraw(0, x3, yb, x3, yt, 1, b.colour);
        ggdraw(0, x3, yt, x1, yt, 1, b.colour);
        ggdraw(0, x1, yt, x1, yb, 1, b.colour);
    }
    const double xm = b.x(q[q_median]);
    // Drawn after the fill, which would otherwise cover the median line.
    ggdraw(0, xm, yb, xm, yt, 1, b.colour);
    if (kind == 1) {
        ggdraw(0, b.x(q[q_minimum]), ym, x1, ym, 1, b.colour);
        ggdraw(0, b.x(q[q_maximum]), ym, x3, ym, 1, b.colour);
        return;
    }
    // schematic: values beyond the fences are symbols, whiskers end at the last values inside
    const double iqr = q[q_upper] - q[q_lower];
    // Quartiles of 10 and 20 give a range of 10 and fences at -5 and 35.
    const double low_fence = q[q_lower] - 1.5 * iqr, high_fence = q[q_upper] + 1.5 * iqr;
    const CellBlock* key = key_block_of(context, context->current_request);
    const ClassDescriptor* d = context->current_request->class_descriptor;
    const VariableWorkRecord* record = d && key ? record_of(context, d->key_cell) : nullptr;
    // With no record or no value inside the fences, the whiskers keep zero length at the box
    // edges.
    double low_inside = q[q_lower], high_inside = q[q_upper];
    bool any_low = false, any_high = false;
    const SymbolRecord* symbol = b.gd->symbols != nullptr && b.gd->symbol_count > 0 ? &b.gd->symbols[0] : nullptr;
    for (const ValueNode* n = record ? record->value_tree : nullptr; n != nullptr; n = next_node(n)) {
        const double v = n->key.value;
        // The comparisons are strict, so a value equal to a fence counts as inside. A value
        // outside gets one symbol whatever its count, and without a symbol record it is still kept
        // out of the whiskers.
        if (v < low_fence || v > high_fence) {
            if (symbol != nullptr) ggpmark(0, b.x(v), ym, symbol->host.symbol, symbol_height(b.gd), b.colour);
            continue;
        }
        // The first inside value replaces the quartile outright, so the result is the extreme of
        // the inside values alone.
        if (!any_low || v < low_inside) low_inside = v;
        if (!any_high || v > high_inside) high_inside = v;
        any_low = any_high = true;
    }
    const double cap_top = (yt + ym) / 2, cap_bottom = (ym + yb) / 2;
    ggdraw(0, x1, ym, b.x(low_inside), ym, 1, b.colour);
    ggdraw(0, b.x(low_inside), cap_bottom, b.x(low_inside), cap_top, 1, b.colour);
    ggdraw(0, x3, ym, b.x(high_inside), ym, 1, b.colour);
    ggdraw(0, b.x(high_inside), cap_bottom, b.x(high_inside), cap_top, 1, b.colour);
}

// Null when the request has no class descriptor; the callers' loops treat that as an empty tree.
const VariableWorkRecord* key_record(ProcedureContext* context)
{
    const ClassDescriptor* d = context->current_request->class_descriptor;
    return d ? record_of(context, d->key_cell) : nullptr;
}

// Stacks symbols downward from the top of the band, one column per value. If the largest count
// does not fit, a symbol stands for several observations and a key says how many.
void dot_plot(ProcedureContext* context, const Band& b)
{
    GraphDest* gd = b.gd;
    if (gd->symbols == nullptr || gd->symbol_count <= 0) return;
    SymbolRecord& symbol = gd->symbols[0];
    double s = symbol_height(gd);
    if (0.5 * b.height < s) {
        // Logged before s changes, because the percentage is relative to the requested height: a
        // band of 10 and a symbol of 8 give 62.5.
        xpmlog(msg::capab::bottom_margin_band_too, 100 * 0.5 * b.height / s);
        s = 0.5 * b.height;
        gd->panel.symbol_height = s;  // it stays reduced for the later panels
    }
    // Keeps zero out of the division below; the negated comparison also stops a NaN.
    if (!(s > 0)) return;
    // One symbol height of the band is held back: height 10 and symbols of 2 leave room for 4.
    const int room = static_cast<int>(std::floor((b.height - s) / s));
    const int per_column = room > 0 ? room : 1;
    const VariableWorkRecord* record = key_record(context);
    int largest = 0;
    for (const ValueNode* n = record ? record->value_tree : nullptr; n != nullptr; n = next_node(n))
        if (value_count(n) > largest) largest = value_count(n);
    // Division rounded up: a largest count of 23 with 5 per column gives a step of 5, and so 5
    // symbols.
    const int step = largest <= per_column ? 1 : (largest + per_column - 1) / per_column;
    const int colour = b.colour;
    if (step > 1) {
        const double kx = gd->layout.frame_left - gd->layout.horizontal_left_extent + s;
        const double ky = b.bottom + s / 2;
        ggpmark(0, kx, ky, symbol.host.symbol, s, colour);
        char text[64];
        const int length = message_text(text, 17, msg::capab::each_symbol_represents_observations, step);
        TextSpec spec = text_record(gd, gd->layout.value_font, gd->layout.value_height, gd->colours.value_text, text_start);
        draw_text(&spec, text, length, kx + s, ky - s / 2);
    }
    for (const ValueNode* n = record ? record->value_tree : nullptr; n != nullptr; n = next_node(n)) {
        // Centre of the topmost symbol, held at 1 or higher.
        double y = std::fmax(b.top - 0.5 * s, 1.0);
        // A part group still gets its symbol: a count of 7 with step 3 draws three.
        for (int i = 0; i < value_count(n); i += step) {
            ggpmark(0, b.x(n->key.value), y, symbol.host.symbol, s, colour);
            y -= s;
        }
    }
}

void carpet(ProcedureContext* context, const Band& b)
{
    const VariableWorkRecord* record = key_record(context);
    const double unit = line_unit(b.gd);
    for (const ValueNode* n = record ? record->value_tree : nullptr; n != nullptr; n = next_node(n)) {
        const double x = b.x(n->key.value);
        if (value_count(n) < 2) {
            ggdraw(0, x, b.bottom, x, b.top, 1, b.colour);
        } else {
            // The bar's width grows with the count: 4 observations and a unit of 0.1 make a bar
            // 0.4 wide, centred on the value.
            const double half = value_count(n) * 0.5 * unit;
            ggfill(0, x - half, b.bottom, x + half, b.top, "S       ", b.colour, 0, b.colour, 1, 1);
        }
    }
}

}  // namespace

// A nonzero across draws horizontal lines at the vertical axis step, zero draws vertical lines at
// the horizontal one. Lines start at the frame's left or bottom edge, without regard to tick
// values.
void unigrid(ProcedureContext* context, int across)
{
    GraphDest* gd = current_destination(context);
    const CellBlock* key = key_block_of(context, context->current_request);
    if (gd == nullptr || key == nullptr) return;
    const PanelLayout& l = gd->layout;
    set_line_width(gd, gd->colours.grid_width);
    const int colour = gd->colours.grid;
    const int type = line_type_of(gd->colours.grid_type);
    if (colour >= 0) {
        if (across) {
            const double range = key->vertical_last - key->vertical_first;
            const double spacing = key->vertical_step * l.frame_height / range;
            // An empty axis range makes the spacing infinite or NaN, and a step against the
            // direction of the range makes it negative; none of these may reach the loop.
            if (std::isfinite(spacing) && spacing > 0) {
                // Positions are computed from k rather than summed, so rounding does not build up,
                // and the limit on k ends the loop when the spacing is tiny.
                for (long k = 0; k <= 1000000; ++k) {
                    const double y = l.frame_bottom + static_cast<double>(k) * spacing;
                    if (!(y <= frame_top(gd) + tick_reach)) break;
                    ggdraw(0, l.frame_left - l.horizontal_left_extent, y, frame_right(gd) + l.horizontal_right_extent, y, type, colour);
                }
            } else if (!gd->panel.spacing_noted) {
                // Both directions share this flag, so a note about one axis also silences the
                // other while it is set.
                gd->panel.spacing_noted = 1;
                xpmlog(msg::cells::tick_spacing_axis_cannot, "vertical");
            }
        } else {
            const double range = key->axis_maximum - key->axis_minimum;
            // A zero axis step falls back to the bin width.
            const double unit = key->axis_step != 0 ? key->axis_step : key->bin_width;
            const double spacing = unit * l.frame_width / range;
            if (std::isfinite(spacing) && spacing > 0) {
                const double y0 = l.frame_bottom - l.vertical_below_extent;
                for (long k = 0; k <= 1000000; ++k) {
                    const double x = l.frame_left + static_cast<double>(k) * spacing;
                    if (!(x <= frame_right(gd) + tick_reach)) break;
                    ggdraw(0, x, y0, x, frame_top(gd) + l.vertical_above_extent, type, colour);
                }
            } else if (!gd->panel.spacing_noted) {
                gd->panel.spacing_noted = 1;
                xpmlog(msg::cells::tick_spacing_axis_cannot, "horizontal");
            }
        }
    }
    set_line_width(gd, 1);
}

// The order of drawing matters: background first, then the plot, then the outline, so that
// full-height carpet marks do not cover the border.
void unibotm(ProcedureContext* context, double height)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr || context->statistics == nullptr || !(height > 0)) return;
    const PanelLayout& l = gd->layout;
    // the room the page set aside under the horizontal axis, its values and its label: the
    // page area's bottom was raised by the band and a gap of 1
    const double page_bottom = gd->page_area != nullptr ? gd->page_area[1] : l.frame_bottom - l.bottom_reserve;
    // The bottom is filled in next because it depends on the top: a page bottom of 12 and a height
    // of 5 give 11 and 6.
    Band b{gd, page_bottom - 1, 0, height, -1};
    b.bottom = b.top - height;
    const double x0 = l.frame_left - l.horizontal_left_extent;
    const double x1 = x0 + l.frame_width + l.horizontal_right_extent;
    const char* colour_name = request_name(r, slot_bmcolor);
    // Without a named colour or a symbol the colour stays -1; the plot is then left out, but
    // background and outline can still appear.
    if (colour_name != nullptr) b.colour = ggcnum(colour_name);
    else if (gd->symbols != nullptr && gd->symbol_count > 0) b.colour = ggcnum(data_colour_name(gd));
    const int axis_colour = gd->horizontal.line_colour_number;
    const char* frame_name = request_name(r, slot_bmcframe);
    if (frame_name != nullptr) ggfill(0, x0, b.bottom, x1, b.top, "S       ", ggcnum(frame_name), 3, axis_colour, 1, 1);
    if (b.colour >= 0) {
        const int kind = request_code(r, slot_bmplot);
        if (kind == 1 || kind == 2) box_plot(context, b, kind, request_name(r, slot_bmcfill));
        else if (kind == 3) dot_plot(context, b);
        else if (kind == 4) carpet(context, b);
    }
    if (axis_colour >= 0) {
        ggdraw(0, x0, b.bottom, x1, b.bottom, 1, axis_colour);
        ggdraw(0, x1, b.bottom, x1, b.top, 1, axis_colour);
        ggdraw(0, x1, b.top, x0, b.top, 1, axis_colour);
        ggdraw(0, x0, b.top, x0, b.bottom, 1, axis_colour);
    }
}

void unigleg(ProcedureContext* context)
{
    GraphDest* gd = current_destination(context);
    if (gd == nullptr) return;
    const PanelLayout& l = gd->layout;
    const PanelDraw& pd = gd->panel;
    const double h = l.value_height;
    const double box_height = 0.9 * h;
    const double box_width = l.hardware_text ? l.cell_width : l.aspect * h;
    const double pitch = l.hardware_text ? h : pd.legend_row_gap + h;
    const int rows = pd.legend_rows > 0 ? pd.legend_rows : 1;
    const int columns = pd.legend_columns > 0 ? pd.legend_columns : 1;
    // Height of the top row, from which later rows go down: frame bottom 10, offset 1, three rows
    // and a pitch of 2 give 15, and the last row sits at 11.
    double y0 = l.frame_bottom + pd.legend_start_offset + (rows - 1) * pitch;
    double x0 = pd.legend_start_x;
    if (l.hardware_text) {
        y0 = ggcell(0, y0, axis_vertical, 0);
        x0 = ggcell(0, x0, axis_horizontal, 0);
    }
    TextSpec spec = text_record(gd, l.value_font, h, gd->colours.value_text, text_start);
    const int title_length = trimmed_length(pd.legend_title, 16);
    if (title_length > 0 && spec.colour >= 0) {
        draw_text(&spec, pd.legend_title, title_length, x0, y0);
        // The entries move right only if the title was really drawn.
        x0 += pd.legend_title_width + pd.legend_title_gap;
    }
    int i = 0;
    // The count limit ends the walk even if the list never does.
    for (const LegendEntry* e = pd.legend_entries; e != nullptr && i < 100000; e = e->next, ++i) {
        // Entries fill a row before the next one starts: with 3 columns, entry 7 goes to row 2,
        // column 1, counted from 0.
        const int row = i / columns, column = i % columns;
        const double x = x0 + column * pd.legend_column_pitch;
        double y = y0 - row * pitch;
        if (l.hardware_text) y = ggcell(0, y, axis_vertical, 0);
        // Only the first five characters are compared, so a longer name with this beginning
        // matches too.
        const bool empty = std::memcmp(e->colour_name, "EMPTY", 5) == 0;
        // A negative colour drops the box, but the entry keeps its place and its label.
        if (e->colour >= 0)
            ggfill(0, x, y, x + box_width, y + box_height, empty ? "E       " : "S       ", e->colour, 4, gd->horizontal.line_colour_number,
                   1, 1);
        const int length = trimmed_length(e->label, 16);
        if (length > 0 && spec.colour >= 0) draw_text(&spec, e->label, length, x + pd.legend_label_offset, y);
    }
}

}  // namespace qel
