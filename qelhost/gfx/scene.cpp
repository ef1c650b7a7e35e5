// Building a scene, and its text log for tests.
#include <cmath>
#include <cstdio>

#include "host/machine.h"
#include "qelhost/gfx/scene.h"

namespace qelhost {

namespace {

using qel::pi;

// Appends a shape item and returns a reference to it inside scene.items. The next push_back may
// move the vector's storage, so callers fill the shape in at once and keep no reference past their
// own return.
SceneItem& add_shape(Scene& scene, const std::string& css_class, PrimitiveKind kind)
{
    SceneItem item;
    item.kind = SceneItemKind::shape;
    item.css_class = css_class;
    item.shape.kind = kind;
    scene.items.push_back(std::move(item));
    return scene.items.back();
}

void number(std::string& out, double v)
{
    char buffer[32];
    // Two decimals keep the log steady, so 3 becomes "3.00"; a number too long for the buffer is
    // cut short rather than written past its end.
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    out += buffer;
}

std::string hex(const Rgb& c)
{
    // Exactly '#', six digits and the terminating NUL: {255, 128, 0} gives "#ff8000".
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c[0], c[1], c[2]);
    return buffer;
}

}  // namespace

void scene_begin(Scene& scene, const std::string& css_class, std::vector<std::pair<std::string, std::string>> attributes,
                 const std::string& title)
{
    SceneItem item;
    item.kind = SceneItemKind::group_begin;
    item.css_class = css_class;
    // Only the values are cleaned, in this function's own copy; attribute names go in as given.
    for (auto& [name, value] : attributes) value = clean_text(value.data(), static_cast<int>(value.size()));
    item.attributes = std::move(attributes);
    item.title = clean_text(title.data(), static_cast<int>(title.size()));
    scene.items.push_back(std::move(item));
}

// The end item carries no class, so it pairs with its scene_begin by position alone; nothing here
// checks that the two balance.
void scene_end(Scene& scene)
{
    SceneItem item;
    item.kind = SceneItemKind::group_end;
    scene.items.push_back(std::move(item));
}

void scene_rect(Scene& scene, const std::string& css_class, const DeviceRect& r, const Rgb* fill, const Rgb* stroke, double width,
                const std::vector<DeviceRect>& clip)
{
    Primitive& p = add_shape(scene, css_class, PrimitiveKind::rectangle).shape;
    // Four corners in order round the rectangle, without repeating the first since closed is set:
    // (0, 0) to (10, 5) gives 0 0 10 0 10 5 0 5.
    p.paths = {{r.x0, r.y0, r.x1, r.y0, r.x1, r.y1, r.x0, r.y1}};
    p.closed = true;
    if (fill) {
        p.fill = true;
        p.fill_colour = *fill;
    }
    // A null stroke leaves the outline unset, and the width passed in is then ignored.
    if (stroke) {
        p.stroke = true;
        p.colour = *stroke;
        p.width = width;
    }
    p.clip = clip;
}

void scene_polyline(Scene& scene, const std::string& css_class, std::vector<std::vector<double>> paths, const Rgb& colour, double width,
                    int line_type, const std::vector<DeviceRect>& clip)
{
    Primitive& p = add_shape(scene, css_class, PrimitiveKind::polyline).shape;
    p.paths = std::move(paths);
    p.stroke = true;
    p.colour = colour;
    p.width = width;
    p.line_type = line_type;
    p.clip = clip;
}

void scene_polygon(Scene& scene, const std::string& css_class, std::vector<double> path, const Rgb* fill, const Rgb* stroke,
                   const std::vector<DeviceRect>& clip)
{
    Primitive& p = add_shape(scene, css_class, PrimitiveKind::polygon).shape;
    p.paths = {std::move(path)};
    p.closed = true;
    if (fill) {
        p.fill = true;
        p.fill_colour = *fill;
    }
    if (stroke) {
        p.stroke = true;
        p.colour = *stroke;
        // The outline width is fixed here; unlike scene_rect, there is no parameter for it.
        p.width = 1;
    }
    p.clip = clip;
}

double scene_text_width(const std::string& text, double size, bool bold)
{
    double w = 0, h = 0;
    // With a width of 0, scene_text has nothing to shift by, so centred and end-anchored text then
    // starts at x itself.
    if (text.empty() || !measure_text(text, bold ? "DejaVu Sans Bold" : "DejaVu Sans", size, &w, &h)) return 0;
    return w;
}

void scene_text(Scene& scene, const std::string& css_class, const std::string& text, double x, double y, double size, TextAnchor anchor,
                const Rgb& colour, double angle, bool bold)
{
    // Cleaning and dropping trailing blanks come before measuring, so the width belongs to the
    // text stored and unseen blanks do not push anchored text aside.
    std::string clean = clean_text(text.data(), static_cast<int>(text.size()));
    while (!clean.empty() && clean.back() == ' ') clean.pop_back();
    if (clean.empty()) return;
    const double w = scene_text_width(clean, size, bold);
    // The distance back along the baseline from the anchor to the text's start: for a width of 40,
    // 0, 20 or 40.
    const double shift = anchor == TextAnchor::start ? 0 : anchor == TextAnchor::middle ? w / 2 : w;
    const double a = angle * pi / 180.0;
    Primitive& p = add_shape(scene, css_class, PrimitiveKind::text).shape;
    p.text = std::move(clean);
    p.font = bold ? "DejaVu Sans Bold" : "DejaVu Sans";
    p.font_size = size;
    p.angle = angle;
    p.fill = true;
    p.colour = colour;
    // For text this field holds the measured width, not a line width.
    p.width = w;
    // With y downward, a counter-clockwise baseline runs along (cos a, -sin a), so stepping back
    // adds to y. End-anchored text 40 wide at 90 degrees starts at (x, y + 40).
    p.paths = {{x - shift * std::cos(a), y + shift * std::sin(a)}};
}

std::string scene_recording(const Scene& scene)
{
    std::string out;
    for (const SceneItem& item : scene.items) {
        switch (item.kind) {
        case SceneItemKind::group_begin:
            out += "begin " + item.css_class;
            for (const auto& [name, value] : item.attributes) out += ' ' + name + '=' + value;
            out += '\n';
            break;
        case SceneItemKind::group_end: out += "end\n"; break;
        case SceneItemKind::shape: {
            const Primitive& p = item.shape;
            // Indexed by the enum's value, so the names must stay in the order of PrimitiveKind.
            static const char* const kinds[] = {"line", "polyline", "rect", "polygon", "marker", "text", "dropped"};
            out += kinds[static_cast<int>(p.kind)];
            out += ' ' + item.css_class;
            if (p.kind == PrimitiveKind::text) {
                out += " size ";
                number(out, p.font_size);
                out += " at ";
                // Relies on the single x, y pair that scene_text stores; a text primitive without
                // it would be read out of bounds.
                number(out, p.paths[0][0]);
                out += ' ';
                number(out, p.paths[0][1]);
                out += " | " + p.text;
            } else {
                for (const auto& path : p.paths) {
                    out += " [";
                    for (std::size_t i = 0; i < path.size(); ++i) {
                        if (i) out += ' ';
                        number(out, path[i]);
                    }
                    out += ']';
                }
                if (p.fill) out += " fill " + hex(p.fill_colour);
                if (p.stroke) out += " stroke " + hex(p.colour);
                // Only the presence of a clip is logged; its rectangles, like line widths and
                // types, do not show in the log.
                if (!p.clip.empty()) out += " clipped";
            }
            out += '\n';
            break;
        }
        }
    }
    return out;
}

}  // namespace qelhost
