// Small helpers the element drawing routines of this folder share: the current graph
// destination, line widths in the graphics state, option slots of the plot statement,
// numbers and messages written into text fields, and text set-up and measuring.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "graphics/graphics.h"
#include "host/host.h"
#include "host/machine.h"
#include "records/cells.h"
#include "records/context.h"
#include "records/plots.h"
#include "records/statements.h"
#include "capability_slots.h"

namespace qel {

// Positions are compared with this tolerance; tick loops run to the far edge + 0.001.
inline constexpr double position_tolerance = 1.053671212772351e-8;
inline constexpr double tick_reach = 0.001;
// A cell whose count is below this is treated as empty.
inline constexpr double empty_count = unit_roundoff;

// Whether the host's output style is in effect for the destination.
inline bool output_style_on(const GraphDest* gd)
{
    return gd != nullptr && gd->state != nullptr && (gd->state->flags & graphics_output_style) != 0;
}

inline GraphDest* current_destination(const ProcedureContext* context)
{
    return context->current_request ? context->current_request->graph_destination : nullptr;
}

// Line widths live in the destination's graphics state, not in the drawing calls.
inline void set_line_width(GraphDest* gd, double width)
{
    if (gd == nullptr || gd->state == nullptr) return;
    int w = std::isfinite(width) && width >= 1 ? static_cast<int>(width + 0.5) : 1;
    if (w > 1000) w = 1000;
    gd->state->line_width = w;
    gd->state->line_width_copy = static_cast<std::int16_t>(w);
}

inline bool request_flag(const PlotRequest* request, int n)
{
    return request != nullptr && request->statement != nullptr && statement_flag(request->statement, n);
}

// CPKSCALE of Q-Q and probability plots: the quantile axis counts in thirds.
inline bool cpkscale_on(const PlotRequest* request) { return request_flag(request, flag::plot::cpkscale); }

// The cell's distribution line as drawn: its intercept and slope with CPKSCALE applied.
inline void drawn_line(const PlotRequest* request, const CellBlock* block, double* intercept, double* slope)
{
    double i = block->line_intercept, s = block->line_slope;
    if (cpkscale_on(request)) {
        if (request->rotate) {
            i /= 3;
            s /= 3;
        } else {
            s *= 3;
        }
    }
    *intercept = i;
    *slope = s;
}

inline bool request_given(const PlotRequest* request, int slot)
{
    return request != nullptr && request->statement != nullptr && given(request->statement, slot);
}

// A number option: true with the value when given and finite.
inline bool request_number(const PlotRequest* request, int slot, double* value)
{
    if (!request_given(request, slot)) return false;
    const OptionSlot& o = request->statement->options[slot];
    if (o.given != option_number || !std::isfinite(o.number)) return false;
    *value = o.number;
    return true;
}

// A code option (BARLABEL=, CLIPSPEC= ...): its code, 0 when not given.
inline int request_code(const PlotRequest* request, int slot)
{
    if (!request_given(request, slot)) return 0;
    return request->statement->options[slot].code;
}

// A name option (colours): its 8-character field, null when not given.
inline const char* request_name(const PlotRequest* request, int slot)
{
    return request_given(request, slot) ? request->statement->options[slot].name : nullptr;
}

// A text option (VAXISLABEL=, NLEGEND= ...): text and length, null when not given.
inline const char* request_text(const PlotRequest* request, int slot, int* length)
{
    if (!request_given(request, slot)) return nullptr;
    const OptionSlot& o = request->statement->options[slot];
    if (o.ptr == nullptr) return nullptr;
    *length = o.count;
    return static_cast<const char*>(o.ptr);
}

// A count option (HMINOR=, VMINOR=): an integer in [0, 1000], or -1 when not given or
// out of range.
inline int request_count(const PlotRequest* request, int slot)
{
    double v = 0;
    if (!request_number(request, slot, &v)) return -1;
    if (v < 0) return -1;
    return v > 1000 ? 1000 : static_cast<int>(v);
}

// Length of a field without its trailing blanks and NULs.
inline int trimmed_length(const char* text, int length)
{
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
    return length;
}

// Leading blanks moved off: the text starts at the first non-blank (returned).
inline const char* skip_blanks(const char* text, int* length)
{
    while (*length > 0 && *text == ' ') {
        ++text;
        --*length;
    }
    return text;
}

// A number written by xpfs (left-justified in |width| characters), trailing blanks off.
inline int number_text(double value, char* field, int width, int decimals)
{
    const int n = xpfs(value, field, width, decimals);
    int length = trimmed_length(field, n);
    int lead = 0;
    while (lead < length && field[lead] == ' ') ++lead;
    if (lead > 0) {
        std::memmove(field, field + lead, static_cast<std::size_t>(length - lead));
        length -= lead;
    }
    return length;
}

// A catalog message with its arguments formatted into `field` (NUL-terminated); its
// length, or 0 when the message is not in the catalog.
template <class M, class... A>
int message_text(char* field, int capacity, M message, A... args)
{
    char format[512];
    const int n = wkread(message, format, static_cast<int>(sizeof format) - 1);
    if (n <= 0) {
        if (capacity > 0) field[0] = '\0';
        return 0;
    }
    // the catalog's placeholders are filled by the host's message formatter
    int length = xpmstra(field, capacity - 1, message, args...);
    if (length < 0) length = 0;
    if (length > capacity - 1) length = capacity - 1;
    length = trimmed_length(field, length);
    field[length] = '\0';
    return length;
}

inline bool blank_name(const char* name)
{
    for (int i = 0; i < 8; ++i)
        if (name[i] != ' ' && name[i] != '\0') return false;
    return true;
}

// A text record in the given font (blank: the page's value font), height and colour.
inline TextSpec text_record(GraphDest* gd, const char* font, double height, int colour, int justification)
{
    TextSpec spec{};
    ggstri(&spec);
    const char* f = font != nullptr && !blank_name(font) ? font : gd->layout.value_font;
    std::memcpy(spec.font, f, 8);
    spec.height = static_cast<float>(height);
    spec.colour = colour;
    spec.justification = justification;
    return spec;
}

// Measures the text of the record; its width in horizontal percent.
inline double text_width(TextSpec* spec, const char* text, int length)
{
    spec->text = text;
    spec->length = static_cast<std::int16_t>(length);
    ggstrl(0, spec);
    return spec->width;
}

inline void draw_text(TextSpec* spec, const char* text, int length, double x, double y)
{
    spec->text = text;
    spec->length = static_cast<std::int16_t>(length);
    spec->x = static_cast<float>(x);
    spec->y = static_cast<float>(y);
    ggstr(0, spec);
}

// A line type as given, or solid (1) when not positive; the host draws the types it has no
// pattern for solid, and beyond the program's 1 .. 46 it has patterns of its own (the
// limits' lines of its symbol definitions).
inline int line_type_of(int type) { return type >= 1 ? type : 1; }

// The least text height a reader can take in on the page, about 7 points (percent of the
// page's height): texts made smaller to fit their room stop there.
inline double readable_height()
{
    const double h = ggl2pct(0, unit_points, 2, 7);
    return std::isfinite(h) && h > 0 && h < 100 ? h : 0;
}

// Room for a fitted label and its ellipsis (UTF-8, three bytes).
inline constexpr int fitted_label_capacity = 256 + 3;
// Fits the text of `spec` (text, length and height set) to `limit` percent along its
// direction (its extent across the page, or up it when `vertical`): smaller down to the
// readable height, then cut at a character and ended with
// "…", written into `buffer` (fitted_label_capacity bytes). False when nothing fits.
bool fit_label(TextSpec* spec, bool vertical, double limit, char* buffer);

// Sizes the page layout may leave unset fall back to the tick-value text height.
inline double reference_height(const GraphDest* gd)
{
    return gd->panel.reference_label_height > 0 ? gd->panel.reference_label_height : gd->layout.value_height;
}
inline double symbol_height(const GraphDest* gd) { return gd->panel.symbol_height > 0 ? gd->panel.symbol_height : gd->layout.value_height; }
// One line-width unit in horizontal percent (a device pixel of a 640-pixel page when unset).
inline double line_unit(const GraphDest* gd) { return gd->panel.line_unit > 0 ? gd->panel.line_unit : 100.0 / 640; }
inline int bar_label_colour(const GraphDest* gd)
{
    return gd->panel.bar_label_colour > 0 ? gd->panel.bar_label_colour : gd->colours.data_text;
}

// Whether an inset box drawn in the plot (not one in a margin) covers any of the area
// x0..x1 across, y0..y1 up (percent), its shadow too. The boxes are drawn after the axes,
// so a tick value under one would show in part, and a cut number reads as another: such
// a value is left out.
bool covered_by_inset(const ProcedureContext* context, double x0, double y0, double x1, double y1);

inline double frame_right(const GraphDest* gd) { return gd->layout.frame_left + gd->layout.frame_width; }
// How far below the first row of horizontal tick values the second row stands.
inline double second_value_row(const PanelLayout& l) { return 1.2 * l.value_height; }
// Whether the panels side by side are too narrow for two tick values on one
// row: the farthest tick whose value stays clear of the next panel's first value is not a
// value's width away from the first (the layout then gives the values a second row).
bool values_need_second_row(ProcedureContext* context, const PanelLayout& l);
inline double frame_top(const GraphDest* gd) { return gd->layout.frame_bottom + gd->layout.frame_height; }

// The four sides of the frame (INBORDER): bottom, right, top, left, in the axis colour.
inline void inborder_frame(GraphDest* gd)
{
    const int colour = gd->horizontal.line_colour_number;
    if (colour < 0) return;
    const double f[4] = {gd->layout.frame_left, gd->layout.frame_bottom, frame_right(gd), frame_top(gd)};
    ggdraw(0, f[0], f[1], f[2], f[1], 1, colour);
    ggdraw(0, f[2], f[1], f[2], f[3], 1, colour);
    ggdraw(0, f[2], f[3], f[0], f[3], 1, colour);
    ggdraw(0, f[0], f[3], f[0], f[1], 1, colour);
}

}  // namespace qel
