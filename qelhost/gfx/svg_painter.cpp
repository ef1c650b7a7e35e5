// The inline SVG of a scene: every group and shape keeps its class, text stays text at the
// positions pango measured, and every text or attribute value is escaped.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "qelhost/gfx/scene.h"

namespace qelhost {

namespace {

// Appends v with at most two decimals and no trailing zeros: 12.50 gives "12.5", 3.00 gives "3".
// The text goes straight onto the caller's string, so coordinates, sizes and dash lengths are all
// written alike.
void number(std::string& out, double v)
{
    char buffer[64];
    // Rounding before formatting turns a value such as -0.004 into a negative zero, which the next
    // line can then catch; formatted directly, it would come out as "-0.00".
    double r = std::round(v * 100) / 100;
    if (r == 0) r = 0;  // no "-0"
    // two decimals as "%.2f" writes them (both round correctly), without the locale's cost
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, r, std::chars_format::fixed, 2);
    // When the number does not fit the buffer, last stays at its start, which marks the failure
    // and makes the output "0".
    const char* last = error == std::errc{} ? end : buffer;
    if (last == buffer) {
        out += "0";
        return;
    }
    while (last[-1] == '0') --last;
    // The zero loop stops at the decimal point at the latest, so 100.00 shrinks to "100." and here
    // to "100", with its whole-number zeros kept.
    if (last[-1] == '.') --last;
    out.append(buffer, static_cast<std::size_t>(last - buffer));
}

// Both quote characters are replaced as well, so one function serves element text and attribute
// values. Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
std::string escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Components of at most 255 give seven characters, which with the terminator fill the buffer
// exactly: 178, 34, 34 becomes "#b22222".
std::string colour(const Rgb& c)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c[0], c[1], c[2]);
    return buffer;
}

// An axis-aligned rectangle as SVG writes one: x, y, width, height.
bool as_rect(const Primitive& p, double* x, double* y, double* w, double* h)
{
    // Four corners as x,y pairs, without a repeated closing point.
    if (p.paths.size() != 1 || p.paths[0].size() != 8) return false;
    const auto& q = p.paths[0];
    // The edges must run horizontal, vertical, horizontal, vertical, compared exactly. Corners
    // (10,20), (50,20), (50,5), (10,5) give x 10, y 5, width 40, height 15; other shapes are left
    // to the path output of scene_svg.
    if (q[1] != q[3] || q[2] != q[4] || q[5] != q[7] || q[6] != q[0]) return false;
    *x = std::min(q[0], q[2]);
    *y = std::min(q[1], q[5]);
    *w = std::fabs(q[2] - q[0]);
    *h = std::fabs(q[5] - q[1]);
    return true;
}

// Orders clip areas by their exact corners, so shapes share a clip path only when all four values
// are equal.
struct ClipKey {
    double x0, y0, x1, y1;
    bool operator<(const ClipKey& o) const { return std::tie(x0, y0, x1, y1) < std::tie(o.x0, o.y0, o.x1, o.y1); }
};

}  // namespace

// Goes through the items twice: first to collect the clip paths, then to write groups and shapes
// in scene order, which is also the painting order. The prefix keeps clip ids apart when several
// pictures share one HTML page.
std::string scene_svg(const Scene& scene, const std::string& id_prefix)
{
    std::string out;
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"qel-graph\" width=\"";
    number(out, scene.width);
    out += "\" height=\"";
    number(out, scene.height);
    out += "\" viewBox=\"0 0 ";
    number(out, scene.width);
    out += ' ';
    number(out, scene.height);
    out += "\" font-family=\"DejaVu Sans\">\n";
    // one clip path per distinct drawable area
    std::map<ClipKey, int> clips;
    std::string defs;
    for (const SceneItem& item : scene.items) {
        // The drawing pass uses the same test of a single clip rectangle, so each area it looks up
        // already has an id. Change both together.
        if (item.kind != SceneItemKind::shape || item.shape.clip.size() != 1) continue;
        const DeviceRect& r = item.shape.clip[0];
        ClipKey key{r.x0, r.y0, r.x1, r.y1};
        if (clips.count(key)) continue;
        const int id = static_cast<int>(clips.size());
        clips[key] = id;
        defs += "<clipPath id=\"" + id_prefix + "clip" + std::to_string(id) + "\"><rect x=\"";
        number(defs, r.x0);
        defs += "\" y=\"";
        number(defs, r.y0);
        defs += "\" width=\"";
        number(defs, r.x1 - r.x0);
        defs += "\" height=\"";
        number(defs, r.y1 - r.y0);
        defs += "\"/></clipPath>";
    }
    if (!defs.empty()) out += "<defs>" + defs + "</defs>\n";
    // Written before the items because SVG paints in document order.
    out += "<rect class=\"background\" width=\"100%\" height=\"100%\" fill=\"" + colour(scene.background) + "\"/>\n";
    for (const SceneItem& item : scene.items) {
        // Begin and end items must balance in the scene, as each is written as a bare tag without
        // a depth count.
        if (item.kind == SceneItemKind::group_begin) {
            out += "<g class=\"" + escape(item.css_class) + "\"";
            for (const auto& [name, value] : item.attributes) out += ' ' + name + "=\"" + escape(value) + "\"";
            out += '>';
            if (!item.title.empty()) out += "<title>" + escape(item.title) + "</title>";
            out += '\n';
            continue;
        }
        if (item.kind == SceneItemKind::group_end) {
            out += "</g>\n";
            continue;
        }
        const Primitive& p = item.shape;
        std::string common = " class=\"" + escape(item.css_class) + "\"";
        if (p.clip.size() == 1) {
            const DeviceRect& r = p.clip[0];
            // The lookup would insert an unknown area with id 0, so it relies on the first pass
            // having registered this one.
            common += " clip-path=\"url(#" + id_prefix + "clip" + std::to_string(clips[ClipKey{r.x0, r.y0, r.x1, r.y1}]) + ")\"";
        }
        if (p.kind == PrimitiveKind::text) {
            if (p.paths.empty() || p.paths[0].size() < 2) continue;
            out += "<text" + common + " x=\"";
            number(out, p.paths[0][0]);
            out += "\" y=\"";
            number(out, p.paths[0][1]);
            out += "\" font-family=\"DejaVu Sans\" font-size=\"";
            number(out, p.font_size);
            // The leading quote closes the font-size value, and the weight's own quote is closed
            // by the fill text that follows.
            if (p.font == "DejaVu Sans Bold") out += "\" font-weight=\"bold";
            out += "\" fill=\"" + colour(p.colour) + "\"";
            if (p.angle != 0) {
                out += " transform=\"rotate(";
                // SVG turns clockwise for positive angles, hence the sign change: an angle of 90
                // becomes rotate(-90 x y), about the text's own position.
                number(out, -p.angle);
                out += ' ';
                number(out, p.paths[0][0]);
                out += ' ';
                number(out, p.paths[0][1]);
                out += ")\"";
            }
            // Without xml:space, leading and repeated blanks would collapse.
            out += " xml:space=\"preserve\">" + escape(p.text) + "</text>\n";
            continue;
        }
        std::string paint;
        // "none" has to be written out, since SVG fills a shape black by default, open lines
        // included.
        paint += " fill=\"" + (p.fill && p.closed ? colour(p.fill_colour) : std::string("none")) + "\"";
        if (p.stroke) {
            paint += " stroke=\"" + colour(p.colour) + "\" stroke-width=\"";
            number(paint, p.width > 0 ? p.width : 1);
            paint += "\"";
            const std::vector<double> dashes = dash_pattern(p.line_type);
            if (!dashes.empty()) {
                paint += " stroke-dasharray=\"";
                for (std::size_t i = 0; i < dashes.size(); ++i) {
                    if (i) paint += ' ';
                    // Dash lengths are multiples of the line width: an entry of 4 at width 2 is
                    // written as 8. A width of zero or less counts as 1, as for the stroke.
                    number(paint, dashes[i] * (p.width > 0 ? p.width : 1));
                }
                paint += "\"";
            }
        }
        double x, y, w, h;
        // x, y, w and h are set only when as_rect succeeds; otherwise the rectangle is drawn as a
        // path below.
        if (p.kind == PrimitiveKind::rectangle && as_rect(p, &x, &y, &w, &h)) {
            out += "<rect" + common + " x=\"";
            number(out, x);
            out += "\" y=\"";
            number(out, y);
            out += "\" width=\"";
            number(out, w);
            out += "\" height=\"";
            number(out, h);
            out += "\"" + paint + "/>\n";
            continue;
        }
        std::string d;
        for (const auto& path : p.paths) {
            if (path.size() < 2) continue;
            for (std::size_t i = 0; i + 1 < path.size(); i += 2) {
                // Each path starts its own subpath within one element, as in "M10 20L50 20Z", so
                // they all share one fill and stroke.
                d += i == 0 ? 'M' : 'L';
                number(d, path[i]);
                d += ' ';
                number(d, path[i + 1]);
            }
            if (p.closed) d += 'Z';
        }
        if (d.empty()) continue;
        out += "<path" + common + " d=\"" + d + "\"" + paint + "/>\n";
    }
    out += "</svg>\n";
    return out;
}

}  // namespace qelhost
