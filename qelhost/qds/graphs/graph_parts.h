// What the graph drawing routines share: the graph's dynamics read by name, and the colours
// every part of a statistical graph is drawn in.
#pragma once
#include <cstdlib>
#include <limits>
#include <string>

#include "qelhost/gfx/drawing.h"
#include "qelhost/gfx/services.h"
#include "qelhost/qds/model.h"

namespace qelhost::graph_parts {

inline constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

inline constexpr Rgb ink{32, 32, 32};
// No text of a graph is drawn smaller: about 7 pt on the 640 x 480 page at 96 pixels to
// the inch. A text that does not fit at it wraps or is cut.
inline constexpr double readable_size = 9.5;
inline constexpr Rgb wall_colour = style_walls;
inline constexpr Rgb frame_colour{128, 128, 128};
// Colours of curves, overlay groups and strips, in order: the style's (gfx/services.h).
inline constexpr const Rgb (&palette)[style_curve_colour_count] = style_curve_colours;
inline constexpr int palette_size = style_curve_colour_count;
// The line patterns of curves, in order: solid, dash, dot, dash-dot, long dash, long
// dash-dot. Shorter than the device's like-named types: `data_line_types` in gfx/style.cpp.
inline constexpr int curve_patterns[] = {1, style_dash, style_dot, style_dash_dot, style_long_dash, style_long_dash_dot};
inline constexpr int curve_pattern_count = sizeof curve_patterns / sizeof curve_patterns[0];

// The colour and pattern of the i-th curve of a plot: the i-th of each, and past the
// colours the patterns shift by one per round, so that no two curves share both.
inline Rgb curve_colour(std::size_t index) { return palette[index % palette_size]; }
inline int curve_line_type(std::size_t index)
{
    const std::size_t round = index / static_cast<std::size_t>(palette_size);
    return curve_patterns[(index + round) % static_cast<std::size_t>(curve_pattern_count)];
}

inline std::string trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

// The graph's dynamics: inline ones come first in the record, so the first match wins.
struct Dynamics {
    const GraphRecord& graph;
    const DynamicValue* find(const char* name) const
    {
        if (name == nullptr) return nullptr;
        for (const DynamicValue& d : graph.dynamics)
            if (d.name == name) return &d;
        return nullptr;
    }
    std::string text(const char* name) const
    {
        const DynamicValue* d = find(name);
        return d ? trim(d->text) : std::string();
    }
    double number(const char* name) const
    {
        const DynamicValue* d = find(name);
        if (d == nullptr) return nan_value;
        return number_of(*d);
    }
    // Present and true; `absent` when the dynamic is not there.
    bool flag(const char* name, bool absent) const
    {
        const DynamicValue* d = find(name);
        return d == nullptr ? absent : flag_of(*d);
    }
    static double number_of(const DynamicValue& d)
    {
        if (d.numeric()) return d.number;
        const std::string t = trim(d.text);
        char* end = nullptr;
        const double v = std::strtod(t.c_str(), &end);
        return end != t.c_str() && *end == '\0' ? v : nan_value;
    }
    static bool flag_of(const DynamicValue& d)
    {
        if (d.numeric()) return d.number != 0;
        const std::string t = trim(d.text);
        return t == "1" || t == "TRUE" || t == "true" || t == "ON";
    }
};

}  // namespace qelhost::graph_parts
