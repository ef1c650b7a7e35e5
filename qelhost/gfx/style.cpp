// The host's one output style and its symbol definitions. While the system option GSTYLE
// is on (the default) a new graphics state carries the style: procedures read its graph
// elements by name, and the symbol definitions give the specification limits, the target
// and the curves the colours the statistical graphics draw them in. With NOGSTYLE there is
// no style and every definition is black, each kind of line with a dash pattern of its own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"

namespace qelhost {

namespace {

// The colours of the curves in turn, the statistical graphs' own.
constexpr const Rgb (&data_colours)[style_curve_colour_count] = style_curve_colours;
constexpr int data_colour_count = style_curve_colour_count;
// The line patterns of the curves in turn (device line types): solid, dash, dot, dash-dot,
// long dash, long dash-dot. Past the colours the patterns shift by one per round, so that
// no two curves share both. The statistical graphs' shorter ones: `curve_patterns` in qds/graphs/graph_parts.h.
constexpr int data_line_types[] = {1, line_type_dash, line_type_dot, line_type_dash_dot, line_type_long_dash, line_type_long_dash_dot};
constexpr int data_line_type_count = sizeof data_line_types / sizeof data_line_types[0];
int data_line_type(int index)
{
    const int round = index / data_colour_count;
    return data_line_types[(index + round) % data_line_type_count];
}
constexpr Rgb data_ink{32, 32, 32};
constexpr Rgb bar_fill{159, 184, 214};
constexpr Rgb bar_outline{64, 96, 138};
constexpr Rgb limit_red{178, 34, 34};
constexpr Rgb target_green{34, 120, 60};
constexpr Rgb reference_grey{96, 96, 96};
// the grid lines: thin and light, under the data, as the statistical graphs draw GRID
constexpr Rgb grid_light{204, 210, 219};

// The target's and the limits' patterns (symbol entries 0, 1, 2), with and without the
// style: those the statistical graphs draw.
constexpr int limit_line_types[3] = {target_line_type, lsl_line_type, usl_line_type};
// The curves' patterns without the style, the n-th curve of a plot (symbol 3 + n) the n-th
// in turn: the style's six, then short dashes with wide gaps.
constexpr int plain_curve_types[] = {1, line_type_dash, line_type_dot, line_type_dash_dot, line_type_long_dash, line_type_long_dash_dot,
                                     38};

std::string hex_name(const Rgb& rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "_%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return text;
}

void put_name(char* field, const std::string& text)
{
    std::memset(field, ' ', 8);
    std::memcpy(field, text.data(), std::min<std::size_t>(8, text.size()));
}

struct StyleElement {
    Rgb colour;
    Rgb contrast;
    int line_style;
    double width;
};

// The elements of the style; false for a name it does not define (the procedure then
// keeps its own default).
bool style_element(const char* name, int length, StyleElement* e)
{
    if (name == nullptr || length <= 0) return false;
    std::string n(name, static_cast<std::size_t>(std::min(length, 64)));
    while (!n.empty() && n.back() == ' ') n.pop_back();
    if (n == "GraphDataDefault") {
        *e = {bar_fill, bar_outline, 1, 1};
        return true;
    }
    if (n == "GraphOutlines") {
        *e = {bar_outline, bar_outline, 1, 1};
        return true;
    }
    if (n == "GraphWalls") {
        *e = {style_walls, style_walls, 1, 1};
        return true;
    }
    if (n == "GraphReference") {
        *e = {reference_grey, reference_grey, 2, 1};
        return true;
    }
    // the texts of values (insets) and the borders around them, as the statistical graphs
    // draw their insets
    if (n == "GraphValueText") {
        *e = {style_value_text, style_value_text, 1, 1};
        return true;
    }
    if (n == "GraphBorderLines") {
        *e = {style_border_lines, style_border_lines, 1, 1};
        return true;
    }
    if (n == "GraphGridLines") {
        *e = {grid_light, grid_light, 1, 1};
        return true;
    }
    int k = 0;
    if (std::sscanf(n.c_str(), "GraphData%d", &k) == 1 && k >= 1 && k <= 12 && n == "GraphData" + std::to_string(k)) {
        const Rgb& c = data_colours[(k - 1) % data_colour_count];
        *e = {c, c, data_line_type(k - 1), 2};
        return true;
    }
    return false;
}

}  // namespace

const Rgb* style_data_colours(int* count)
{
    *count = data_colour_count;
    return data_colours;
}

bool output_style_option(Session& session)
{
    const std::string* value = session.option_text("GSTYLE");
    return value == nullptr || *value != "0";
}

int gfx_ggetsym(int index, qel::SymbolDefaults* symbol)
{
    if (symbol == nullptr) return 1;
    Session* s = Session::current();
    const qel::GraphicsState* state = s != nullptr ? s->graphics().library.current : nullptr;
    const bool styled = state != nullptr && (state->flags & qel::graphics_output_style) != 0;
    const int i = std::max(index, 0);
    std::memset(symbol->symbol, ' ', 8);
    std::memcpy(symbol->symbol, "PLUS", 4);
    put_name(symbol->marker_colour, styled ? hex_name(data_ink) : "BLACK");
    if (styled) {
        // the limits and the target as the statistical graphs draw them, curves in turn
        const Rgb colour = i == 0 ? target_green : i <= 2 ? limit_red : data_colours[(i - 3) % data_colour_count];
        // each limit its own pattern; the curves take theirs from the style's data elements
        symbol->line_type = i <= 2 ? limit_line_types[i] : 1;
        symbol->width = 2;
        put_name(symbol->colour, hex_name(colour));
        return 0;
    }
    constexpr int curve_types = sizeof plain_curve_types / sizeof plain_curve_types[0];
    symbol->line_type = i <= 2 ? limit_line_types[i] : plain_curve_types[(i - 3) % curve_types];
    symbol->width = i >= 1 && i <= 2 ? 2 : 1;
    put_name(symbol->colour, "BLACK");
    return 0;
}

// The style readers: a colour (its fill), its contrast colour (lines and outlines), its
// background (the walls' only), line style and width. Non-zero: the element defines it.
int gfx_gqdsclr(void*, const char* element, int length, char* colour)
{
    StyleElement e;
    if (colour == nullptr || !style_element(element, length, &e)) return 0;
    put_name(colour, hex_name(e.colour));
    return 1;
}

// Only the walls have a background of their own.
int gfx_gqdsbclr(void*, const char* element, int length, char* colour)
{
    if (colour == nullptr || element == nullptr || length <= 0) return 0;
    std::string n(element, static_cast<std::size_t>(std::min(length, 64)));
    while (!n.empty() && n.back() == ' ') n.pop_back();
    if (n != "GraphWalls") return 0;
    put_name(colour, hex_name(style_walls));
    return 1;
}

int gfx_gqdscclr(void*, const char* element, int length, char* colour)
{
    StyleElement e;
    if (colour == nullptr || !style_element(element, length, &e)) return 0;
    put_name(colour, hex_name(e.contrast));
    return 1;
}

// Only the value text has a font of its own: the statistical graphs' sans serif at their
// inset size, 10 units of a 480-unit page, as a height in percent of the page's height.
int gfx_gqdsfont(void*, const char* element, int length, char* font, double* height)
{
    if (font == nullptr || height == nullptr || element == nullptr || length <= 0) return 0;
    std::string n(element, static_cast<std::size_t>(std::min(length, 64)));
    while (!n.empty() && n.back() == ' ') n.pop_back();
    if (n != "GraphValueText") return 0;
    put_name(font, "SWISS");
    *height = style_value_text_height;
    return 1;
}

int gfx_gqdslsty(void*, const char* element, int length, int* line_type)
{
    StyleElement e;
    if (line_type == nullptr || !style_element(element, length, &e)) return 0;
    *line_type = e.line_style;
    return 1;
}

int gfx_gqdslwid(void*, const char* element, int length, double* width)
{
    StyleElement e;
    if (width == nullptr || !style_element(element, length, &e)) return 0;
    *width = e.width;
    return 1;
}

}  // namespace qelhost
