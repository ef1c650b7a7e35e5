// A drawn graph as plain data: shapes in pixels (y downward) inside named groups. One scene
// is painted three ways: as inline SVG (text stays text, every element keeps its class),
// by cairo into a PNG file, and as a text log that tests query. All three read the same
// shapes, so what the report shows and what the file holds cannot drift apart.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "qelhost/gfx/drawing.h"

namespace qelhost {

enum class SceneItemKind { group_begin, group_end, shape };

struct SceneItem {
    SceneItemKind kind = SceneItemKind::shape;
    std::string css_class;                                        // group or shape class
    std::vector<std::pair<std::string, std::string>> attributes;  // a group's data-* attributes
    std::string title;                                            // a group's tooltip text
    Primitive shape;                                              // a shape: rectangle, polyline, polygon, text
};

struct Scene {
    double width = 640;
    double height = 480;
    Rgb background{255, 255, 255};
    std::vector<SceneItem> items;
};

// Text placement along the baseline.
enum class TextAnchor { start, middle, end };

void scene_begin(Scene& scene, const std::string& css_class, std::vector<std::pair<std::string, std::string>> attributes = {},
                 const std::string& title = "");
void scene_end(Scene& scene);
void scene_rect(Scene& scene, const std::string& css_class, const DeviceRect& rect, const Rgb* fill, const Rgb* stroke, double width = 1,
                const std::vector<DeviceRect>& clip = {});
// A polyline of x, y pairs per sub-path (a missing value breaks the line into sub-paths).
void scene_polyline(Scene& scene, const std::string& css_class, std::vector<std::vector<double>> paths, const Rgb& colour, double width,
                    int line_type = 1, const std::vector<DeviceRect>& clip = {});
void scene_polygon(Scene& scene, const std::string& css_class, std::vector<double> path, const Rgb* fill, const Rgb* stroke,
                   const std::vector<DeviceRect>& clip = {});
// A text at (x, y) (baseline), turned `angle` degrees counter-clockwise about that point.
// The start is worked out here from the measured width, so every painter draws it alike.
void scene_text(Scene& scene, const std::string& css_class, const std::string& text, double x, double y, double size, TextAnchor anchor,
                const Rgb& colour, double angle = 0, bool bold = false);
// Width of a text at a size, in pixels (0 when the fonts cannot be had).
double scene_text_width(const std::string& text, double size, bool bold = false);

// The painters.
// Element ids start with `id_prefix`: several SVGs inline in one page must not share ids.
std::string scene_svg(const Scene& scene, const std::string& id_prefix = "");
bool scene_png(const Scene& scene, const std::string& path, std::string* why);
std::string scene_recording(const Scene& scene);

}  // namespace qelhost
