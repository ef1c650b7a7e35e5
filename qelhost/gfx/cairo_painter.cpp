// A scene into a PNG file: its shapes become one page's recording, which the cairo back end
// of the graphics library draws (same fonts, same text layout) and writes to a temporary
// file renamed into place.
#include "qelhost/gfx/scene.h"
#include "qelhost/gfx/services.h"

namespace qelhost {

bool scene_png(const Scene& scene, const std::string& path, std::string* why)
{
    GraphSegment segment;
    segment.page.width = scene.width;
    segment.page.height = scene.height;
    segment.page.driver = "PNG";
    segment.page.extension = ".png";
    segment.page.background = scene.background;
    for (const SceneItem& item : scene.items)
        if (item.kind == SceneItemKind::shape) segment.primitives.push_back(item.shape);
    return render_segment(segment, path, why);
}

}  // namespace qelhost
