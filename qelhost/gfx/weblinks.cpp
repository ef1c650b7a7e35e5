// Web links of graph regions: ggwbref names the link of the region drawn next (a bar or a
// part of one); each written page keeps its linked regions in pixels of its picture, for
// the HTML report's image maps and for the IMAGEMAP= data set of the step.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "qelhost/core/session.h"
#include "qelhost/data/routines.h"
#include "qelhost/gfx/services.h"

namespace qelhost {

namespace {

// The region's corners as whole pixels, comma-separated: "x0,y0,x1,y1" of a rectangle
// (left, top, right, bottom) or "x,y,x,y,..." of a polygon.
std::string pixel_coordinates(const WebRegion& region)
{
    std::string text;
    for (double v : region.points) {
        if (!text.empty()) text += ',';
        text += std::to_string(static_cast<long>(std::lround(v)));
    }
    return text;
}

void put_text(char* field, std::size_t capacity, const std::string& text)
{
    std::memset(field, ' ', capacity);
    std::memcpy(field, text.data(), std::min(capacity, text.size()));
}

// Defines the IMAGEMAP= data set's variables the first time a page of the step is written.
bool image_map_ready(GraphicsServices& g, qel::DataSet* data_set, int step)
{
    ImageMapOutput& m = g.image_map;
    if (m.data_set != data_set || m.step != step) m = ImageMapOutput{data_set, nullptr, step, false, {}, {}, {}, {}};
    if (m.putter != nullptr) return true;
    if (m.failed) return false;
    m.failed = true;  // until the definitions are through
    qel::ValuePutter* putter = nullptr;
    if (data_xvputi(data_set, 4, 32, &putter) != 0 || putter == nullptr) return false;
    struct Variable {
        const char* name;
        const char* label;
        char* field;
        int length;
    } variables[] = {{"GRAPH", "Graph name", m.graph, static_cast<int>(sizeof m.graph)},
                     {"SHAPE", "Region shape", m.shape, static_cast<int>(sizeof m.shape)},
                     {"COORDS", "Region corners in pixels", m.coords, static_cast<int>(sizeof m.coords)},
                     {"HREF", "Link", m.href, static_cast<int>(sizeof m.href)}};
    for (const Variable& v : variables) {
        qel::VariableInfo info;
        data_xvnamei(&info);
        info.name = v.name;
        info.name_length = static_cast<std::int16_t>(std::strlen(v.name));
        info.label = v.label;
        info.label_length = static_cast<std::int16_t>(std::strlen(v.label));
        info.type = 2;
        info.length = v.length;
        if (data_xvputd(putter, &info, 0, v.field, v.length, 0, 0) != 0) return false;
    }
    if (data_xvpute(putter) != 0) return false;
    m.putter = putter;
    m.failed = false;
    return true;
}

// Blanks, controls, quotes and markup characters: a link holding one is refused.
bool holds_forbidden_character(const std::string& link)
{
    for (unsigned char c : link)
        if (c < 0x21 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`') return true;
    return false;
}

// The link with each byte that is not part of a UTF-8 character written as %XX, as a URL
// writes a byte: the image map and the report then hold the same text.
std::string bytes_escaped(const std::string& link)
{
    std::string out;
    for (std::size_t i = 0; i < link.size();) {
        const auto c = static_cast<unsigned char>(link[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool whole = n > 0 && i + n <= link.size();
        for (std::size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(link[i + k]) & 0xC0) == 0x80;
        // no overlong forms, surrogates or code points past U+10FFFF
        if (whole && n == 3) {
            const auto d = static_cast<unsigned char>(link[i + 1]);
            whole = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
        } else if (whole && n == 4) {
            const auto d = static_cast<unsigned char>(link[i + 1]);
            whole = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
        }
        if (whole) {
            out.append(link, i, n);
            i += n;
            continue;
        }
        static const char hex[] = "0123456789ABCDEF";
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
        ++i;
    }
    return out;
}

}  // namespace

bool allowed_web_link(const std::string& link)
{
    // the report's rule for links: no blanks, quotes or markup characters, no other host
    // without a scheme, and a scheme (what stands before the first ':' ahead of any '/',
    // '?' or '#') only when it is http or https
    if (link.empty()) return false;
    if (holds_forbidden_character(link)) return false;
    if (link.rfind("//", 0) == 0) return false;
    const auto colon = link.find(':');
    const auto stop = link.find_first_of("/?#");
    if (colon == std::string::npos || (stop != std::string::npos && stop < colon)) return true;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(link[i])));
    return (scheme == "http" || scheme == "https") && link.compare(colon, 3, "://") == 0;
}

int gfx_ggwbref(int, const char* link, int length)
{
    Session* s = Session::current();
    if (s == nullptr) return 1;
    GraphicsServices& g = s->graphics();
    GraphSegment* segment = g.selected;
    if (segment == nullptr || !segment->open) {
        s->host_error(qel::msg::host::graphics_request, {"ggwbref", "no segment is open for drawing"});
        return 1;
    }
    std::string text = link != nullptr && length > 0 ? std::string(link, static_cast<std::size_t>(length)) : std::string();
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    segment->pending_link.clear();
    if (text.empty()) return 0;
    text = bytes_escaped(text);
    if (!allowed_web_link(text)) {
        if (!g.notes_written.insert("ggwbref " + text).second) return 0;
        if (holds_forbidden_character(text)) s->host_note(qel::msg::host::web_link_characters_refused, {text});
        else s->host_note(qel::msg::host::web_link_refused, {text});
        return 0;
    }
    segment->pending_link = text;
    return 0;
}

void take_web_region(GraphSegment& segment, const Primitive& region)
{
    if (segment.pending_link.empty()) return;
    WebRegion r;
    r.link = std::move(segment.pending_link);
    segment.pending_link.clear();
    if (region.paths.empty() || region.paths[0].size() < 6) return;  // nothing of it on the page
    const std::vector<double>& path = region.paths[0];
    if (region.kind == PrimitiveKind::rectangle) {
        double x0 = path[0], y0 = path[1], x1 = path[0], y1 = path[1];
        for (std::size_t i = 0; i + 1 < path.size(); i += 2) {
            x0 = std::min(x0, path[i]);
            x1 = std::max(x1, path[i]);
            y0 = std::min(y0, path[i + 1]);
            y1 = std::max(y1, path[i + 1]);
        }
        r.points = {x0, y0, x1, y1};
    } else {
        r.polygon = true;
        r.points = path;
    }
    segment.web_regions.push_back(std::move(r));
}

void web_regions_written(Session& session, GraphicsServices& g, const GraphSegment& segment, const qel::GraphicsState* state)
{
    if (segment.file.empty()) return;
    // pixels of the picture: device units are pixels (PNG) or points (SVG, PDF)
    const double scale = segment.page.units_per_inch > 0 ? 96.0 / segment.page.units_per_inch : 1;
    std::vector<WebRegion> regions = segment.web_regions;
    for (WebRegion& r : regions)
        for (double& v : r.points) v *= scale;
    if (regions.empty()) g.web_maps.erase(segment.file);
    else g.web_maps[segment.file] = regions;
    qel::DataSet* data_set = state != nullptr ? state->imagemap : nullptr;
    if (data_set == nullptr) return;
    const std::string graph = segment.long_name.empty() ? segment.entry_name : segment.long_name;
    if (!image_map_ready(g, data_set, segment.step)) {
        if (g.notes_written.insert("image map " + std::to_string(segment.step)).second)
            session.host_note(qel::msg::host::image_map_not_written, {graph, "its variables could not be defined"});
        return;
    }
    ImageMapOutput& m = g.image_map;
    for (const WebRegion& r : regions) {
        put_text(m.graph, sizeof m.graph, graph);
        put_text(m.shape, sizeof m.shape, r.polygon ? "POLY" : "RECT");
        put_text(m.coords, sizeof m.coords, pixel_coordinates(r));
        put_text(m.href, sizeof m.href, r.link);
        data_xyvput(m.putter, 0);
        qel::DataSetCursor cursor{};
        cursor.data_set = data_set;
        cursor.mode = qel::cursor_mode_write;
        if (data_write_routine(&cursor) != 0) {
            session.host_note(qel::msg::host::image_map_not_written, {graph, "an observation could not be written"});
            return;
        }
    }
}

std::string web_map_coordinates(const WebRegion& region) { return pixel_coordinates(region); }

}  // namespace qelhost
