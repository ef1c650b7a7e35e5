// The drawing routines of the graphics library. Every call is mapped from percent of the
// graphics area to device units, checked, clipped in doubles and recorded in the selected
// segment; ggcseg then renders the recording (render.cpp).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>

#include "host/machine.h"
#include "qelhost/core/clip.h"
#include "qelhost/core/messages.h"
#include "qelhost/core/session.h"
#include "qelhost/gfx/drawing.h"
#include "qelhost/gfx/services.h"

namespace qelhost {

namespace {

using qel::pi;
constexpr int max_points = 10000000;  // one polyline or polygon
constexpr int max_text = 32767;
constexpr int legend_entry_limit = 64;  // entries one legend lists
// Pages up to this many pixels keep one bit per pixel for the markers of a batch.
constexpr double max_marker_pixels = 1 << 28;

std::string field_upper(const char* field, int limit)
{
    std::string text;
    if (field == nullptr) return text;
    for (int i = 0; i < limit && field[i] != '\0'; ++i) text += static_cast<char>(std::toupper(static_cast<unsigned char>(field[i])));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    return text;
}

template <std::size_t N>
void put_field(char (&field)[N], const std::string& text)
{
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

void put_field(char* field, int n, const std::string& text)
{
    std::memset(field, ' ', static_cast<std::size_t>(n));
    std::memcpy(field, text.data(), std::min(static_cast<std::size_t>(n), text.size()));
}

// The drawing context of a call: the session, its selected segment and its page.
struct Target {
    Session* session = nullptr;
    GraphicsServices* g = nullptr;
    GraphSegment* segment = nullptr;
    const PageGeometry* page = nullptr;  // the segment's page, or the device's for measuring
    PageGeometry device_page;
};

bool target_of(const char* routine, Target* t)
{
    t->session = Session::current();
    if (t->session == nullptr) return false;
    t->g = &t->session->graphics();
    t->segment = t->g->selected;
    if (t->segment == nullptr || !t->segment->open) {
        t->session->host_error(qel::msg::host::graphics_request, {routine, "no segment is open for drawing"});
        return false;
    }
    t->page = &t->segment->page;
    return true;
}

// Texts are measured before the first page of a chart is opened: without an open segment
// they are measured on the page of the session's device.
bool measuring_target(Target* t)
{
    t->session = Session::current();
    if (t->session == nullptr) return false;
    t->g = &t->session->graphics();
    t->segment = t->g->selected;
    if (t->segment != nullptr && t->segment->open) {
        t->page = &t->segment->page;
    } else {
        t->device_page = page_geometry(*t->session);
        t->page = &t->device_page;
    }
    return true;
}

void note_once(Target& t, int number, const std::string& key, std::initializer_list<std::string> args)
{
    if (t.g->notes_written.insert(std::to_string(number) + ":" + key).second) t.session->host_note(number, args);
}

double px(const PageGeometry& p, double x) { return x / 100.0 * p.width; }
double py(const PageGeometry& p, double y) { return (1.0 - y / 100.0) * p.height; }

// A non-finite coordinate drops the whole call: recorded as dropped, noted once per step.
bool finite_or_dropped(Target& t, const char* routine, std::initializer_list<double> values)
{
    for (double v : values) {
        if (!std::isfinite(v)) {
            Primitive p;
            p.kind = PrimitiveKind::dropped;
            p.call = routine;
            p.arguments.assign(values.begin(), values.end());
            t.segment->primitives.push_back(std::move(p));
            note_once(t, 322, routine, {routine});
            return false;
        }
    }
    return true;
}

// Coordinates far beyond the page are cut back in doubles: cairo's fixed-point range
// would wrap them. The box is the page widened by its own size on every side.
bool same_area(const std::vector<DeviceRect>& a, const std::vector<DeviceRect>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const DeviceRect& r, const DeviceRect& s) {
        return r.x0 == s.x0 && r.y0 == s.y0 && r.x1 == s.x1 && r.y1 == s.y1;
    });
}

DeviceRect guard_box(const PageGeometry& p) { return {-p.width, -p.height, 2 * p.width, 2 * p.height}; }

// Liang-Barsky: the part of the segment inside the box; false when none.
bool clip_segment(const DeviceRect& box, double& x1, double& y1, double& x2, double& y2)
{
    double t0 = 0, t1 = 1;
    const double dx = x2 - x1, dy = y2 - y1;
    if (!clip_parameters(x1, y1, dx, dy, box.x0, box.y0, box.x1, box.y1, &t0, &t1)) return false;
    const double ax = x1 + t0 * dx, ay = y1 + t0 * dy;
    x2 = x1 + t1 * dx;
    y2 = y1 + t1 * dy;
    x1 = ax;
    y1 = ay;
    return true;
}

// Sutherland-Hodgman against the guard box.
std::vector<double> clip_polygon(const DeviceRect& box, const std::vector<double>& points)
{
    std::vector<double> current = points;
    for (int edge = 0; edge < 4 && !current.empty(); ++edge) {
        auto inside = [&](double x, double y) {
            switch (edge) {
            case 0: return x >= box.x0;
            case 1: return x <= box.x1;
            case 2: return y >= box.y0;
            default: return y <= box.y1;
            }
        };
        auto cross = [&](double ax, double ay, double bx, double by, double* x, double* y) {
            double t = 0;
            switch (edge) {
            case 0: t = (box.x0 - ax) / (bx - ax); break;
            case 1: t = (box.x1 - ax) / (bx - ax); break;
            case 2: t = (box.y0 - ay) / (by - ay); break;
            default: t = (box.y1 - ay) / (by - ay); break;
            }
            *x = ax + t * (bx - ax);
            *y = ay + t * (by - ay);
        };
        std::vector<double> out;
        const std::size_t n = current.size() / 2;
        for (std::size_t i = 0; i < n; ++i) {
            const double ax = current[2 * i], ay = current[2 * i + 1];
            const double bx = current[2 * ((i + 1) % n)], by = current[2 * ((i + 1) % n) + 1];
            const bool a_in = inside(ax, ay), b_in = inside(bx, by);
            double x = 0, y = 0;
            if (a_in) {
                out.push_back(ax);
                out.push_back(ay);
                if (!b_in) {
                    cross(ax, ay, bx, by, &x, &y);
                    out.push_back(x);
                    out.push_back(y);
                }
            } else if (b_in) {
                cross(ax, ay, bx, by, &x, &y);
                out.push_back(x);
                out.push_back(y);
            }
        }
        current = std::move(out);
    }
    return current;
}

// The drawable area: the page less the union of the blank areas, as disjoint rectangles
// (an even-odd clip of overlapping blanks would open their overlap again).
std::vector<DeviceRect> drawable_area(const PageGeometry& page, const std::vector<DeviceRect>& blanks)
{
    if (blanks.empty()) return {};
    std::vector<double> xs{0, page.width}, ys{0, page.height};
    for (const DeviceRect& b : blanks) {
        xs.push_back(std::clamp(b.x0, 0.0, page.width));
        xs.push_back(std::clamp(b.x1, 0.0, page.width));
        ys.push_back(std::clamp(b.y0, 0.0, page.height));
        ys.push_back(std::clamp(b.y1, 0.0, page.height));
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::vector<DeviceRect> area;
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
        const double cy = (ys[j] + ys[j + 1]) / 2;
        std::size_t i = 0;
        while (i + 1 < xs.size()) {
            auto blank = [&](std::size_t k) {
                const double cx = (xs[k] + xs[k + 1]) / 2;
                return std::any_of(blanks.begin(), blanks.end(),
                                   [&](const DeviceRect& b) { return cx > b.x0 && cx < b.x1 && cy > b.y0 && cy < b.y1; });
            };
            if (blank(i)) {
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            while (end + 1 < xs.size() && !blank(end)) ++end;
            area.push_back({xs[i], ys[j], xs[end], ys[j + 1]});
            i = end;
        }
    }
    if (area.empty()) area.push_back({0, 0, 0, 0});  // everything blank: nothing drawn
    return area;
}

// The line width of the state (1/96 inch, at least 1), in device units.
double state_width(const Target& t, int width)
{
    if (width < 1) width = 1;
    return width * t.segment->page.units_per_inch / 96.0;
}

int current_width(const Target& t)
{
    const qel::GraphicsState* state = t.g->library.current;
    return state != nullptr ? state->line_width : 1;
}

Primitive stroke_primitive(Target& t, PrimitiveKind kind, const char* routine, int line_type, int colour)
{
    Primitive p;
    p.kind = kind;
    p.call = routine;
    p.stroke = colour > 0;
    p.colour = colour_rgb(*t.g, colour);
    p.line_type = line_type;
    p.width = state_width(t, current_width(t));
    p.clip = t.segment->clip;
    return p;
}

// A colour given by name (ggpoly): its number, with the unknown-name note.
int named_colour(Target& t, const char* name)
{
    bool known = true;
    const int number = colour_number(*t.g, name, &known);
    if (!known) note_once(t, 320, field_upper(name, 8), {field_upper(name, 8)});
    return number;
}

// How a pattern fills: 'S' solid, 'E' empty (outline only); other patterns fill solid
// after a note.
char pattern_kind(Target& t, const char* pattern)
{
    const std::string name = field_upper(pattern, 8);
    if (name.empty() || name == "S" || name == "SOLID") return 'S';
    if (name == "E" || name == "EMPTY") return 'E';
    note_once(t, 321, name, {name});
    return 'S';
}

// One text resolved for drawing or measuring: device-unit size, angle, family.
struct ResolvedText {
    std::string text;
    std::string family;
    double size = 0;   // em size, device units
    double angle = 0;  // degrees
    int justification = 1;
    bool stacked = false;
    double advance = 0;  // device units
    double height = 0;   // device units
};

bool resolve_text(Target& t, const qel::TextSpec* spec, ResolvedText* r)
{
    const PageGeometry& page = *t.page;
    r->text = clean_text(spec->text, std::min<int>(spec->length, max_text));
    bool known = true;
    r->family = font_family(field_upper(spec->font, 8), &known);
    if (!known) note_once(t, 326, field_upper(spec->font, 8), {field_upper(spec->font, 8)});
    double height = std::isfinite(spec->height) && spec->height > 0 ? spec->height : 0;
    // A text taller than the page is drawn at the page's height (what fits it then shrinks
    // it further): measured as given, its size would overflow the text layout.
    if (height > 100) {
        note_once(t, 327, "", {format_number(height)});
        height = 100;
    }
    r->size = height / 100.0 * page.height;
    r->angle = spec->angle != nullptr && std::isfinite(spec->angle[0]) ? spec->angle[0] : 0;
    r->justification = spec->justification & 0x7F;
    r->stacked = (spec->justification & qel::text_stacked) != 0;
    // stacked letters stand upright one under the other: the second angle turns each letter
    // back from the stack's direction, so nothing is turned
    if (r->stacked) r->angle = 0;
    r->height = r->size;
    if (r->text.empty() || r->size <= 0) {
        r->advance = 0;
        return true;
    }
    if (r->stacked) {
        // upright characters one under the other: as wide as the widest
        double widest = 0;
        for (std::size_t i = 0; i < r->text.size();) {
            std::size_t n = 1;
            while (i + n < r->text.size() && (static_cast<unsigned char>(r->text[i + n]) & 0xC0) == 0x80) ++n;
            double w = 0, h = 0;
            if (t.g->fixed_text_metrics) w = 0.6 * r->size;
            else if (!measure_text(r->text.substr(i, n), r->family, r->size, &w, &h)) return false;
            widest = std::max(widest, w);
            i += n;
        }
        r->advance = widest;
        return true;
    }
    if (t.g->fixed_text_metrics) {
        std::size_t characters = 0;
        for (unsigned char c : r->text) characters += (c & 0xC0) != 0x80;
        r->advance = static_cast<double>(characters) * 0.6 * r->size;
        return true;
    }
    double h = 0;
    return measure_text(r->text, r->family, r->size, &r->advance, &h);
}

// As resolve_text, with the host error naming the missing fonts on failure.
bool resolve_text_or_error(Target& t, const qel::TextSpec* spec, ResolvedText* r)
{
    if (resolve_text(t, spec, r)) return true;
    std::string folder;
    fonts_available(&folder);
    t.session->host_error(qel::msg::host::dejavu_fonts_not_installed, {folder});
    return false;
}

// The start of the baseline after justification, in device units, and the box's corners
// (LL, LR, UR, UL) for a text of that advance and height, turned by the angle.
void text_box(const PageGeometry& page, const qel::TextSpec* spec, const ResolvedText& r, double* start_x, double* start_y,
              double corners[8])
{
    const double ax = px(page, spec->x), ay = py(page, spec->y);
    const double a = r.angle * pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    double along = r.stacked ? r.advance : r.advance;
    double shift = 0;
    if (r.justification == qel::text_end) shift = -along;
    else if (r.justification == qel::text_centre) shift = -along / 2;
    // device y runs downward: a turn counter-clockwise on the page is (c, -s)
    *start_x = ax + shift * c;
    *start_y = ay - shift * s;
    const double up = r.stacked ? r.height * std::max<std::size_t>(1, r.text.size()) : r.height;
    const double lx[4] = {0, along, along, 0};
    const double ly[4] = {0, 0, up, up};
    for (int k = 0; k < 4; ++k) {
        const double u = lx[k], v = r.stacked ? ly[k] - up + r.height : ly[k];
        corners[2 * k] = *start_x + u * c - v * s;
        corners[2 * k + 1] = *start_y - (u * s + v * c);
    }
}

}  // namespace

std::string longest_cut(const std::string& text, const std::string& tail, bool at_blanks, bool keep_some,
                        const std::function<bool(const std::string&)>& fits)
{
    // the prefixes' ends, shortest first, each with its trailing blanks dropped
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (at_blanks && text[at] != ' ') continue;
        std::size_t end = at;
        while (end > 0 && text[end - 1] == ' ') --end;
        if (keep_some && end == 0) continue;
        if (ends.empty() || ends.back() != end) ends.push_back(end);
    }
    auto cut = [&](std::size_t i) { return text.substr(0, ends[i]) + tail; };
    // the first end that does not fit, the ones before it fitting
    std::size_t low = 0, high = ends.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (fits(cut(middle))) low = middle + 1;
        else high = middle;
    }
    return low > 0 ? cut(low - 1) : std::string();
}

// Valid UTF-8 with control characters blanked: pango gets plain text only.
std::string clean_text(const char* text, int length)
{
    std::string out;
    if (text == nullptr || length <= 0) return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int i = 0;
    while (i < length) {
        const unsigned char c = s[i];
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        bool valid = extra >= 0 && i + extra < length;
        for (int k = 1; valid && k <= extra; ++k) valid = (s[i + k] & 0xC0) == 0x80;
        if (valid && extra > 0) {
            std::uint32_t cp = c & (0x3F >> extra);
            for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
            const std::uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
            valid = cp >= least[extra] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (!valid) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (extra == 0) out += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
        else out.append(text + i, static_cast<std::size_t>(extra + 1));
        i += extra + 1;
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// colours
// ---------------------------------------------------------------------------------------

std::vector<std::string> device_colour_names(const DeviceMember& member)
{
    std::vector<std::string> names;
    qel::DeviceHeaderRecord header{};
    if (!device_header(member, &header)) return names;
    std::size_t at = device_record_length + static_cast<std::size_t>(std::max(0, header.item8_count)) * 8;
    const bool version7 = std::memcmp(header.format_name, "version7", 8) == 0;
    for (int k = 0; k < header.colour_count && k < 256; ++k) {
        if (version7) {
            qel::DeviceColourRecord7 record{};
            if (at + sizeof record > member.image.size()) break;
            std::memcpy(&record, member.image.data() + at, sizeof record);
            std::uint16_t length = 0;
            std::memcpy(&length, &record.length, sizeof length);
            names.emplace_back(record.name, std::min<std::size_t>(length, sizeof record.name));
            at += sizeof record;
        } else {
            qel::DeviceColourRecordOld record{};
            if (at + sizeof record > member.image.size()) break;
            std::memcpy(&record, member.image.data() + at, sizeof record);
            std::string name(record.name, sizeof record.name);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
            names.push_back(name);
            at += sizeof record;
        }
    }
    return names;
}

int gfx_ggcnum(const char* name)
{
    Session* s = Session::current();
    if (s == nullptr) return -1;
    GraphicsServices& g = s->graphics();
    bool known = true;
    const int number = colour_number(g, name, &known);
    if (!known) {
        const std::string shown = field_upper(name, 8);
        if (g.notes_written.insert("320:" + shown).second) s->host_note(qel::msg::host::colour_name_not_known, {shown});
    }
    return number;
}

int gfx_ggcnum5(int n, char* name)
{
    Session* s = Session::current();
    if (s == nullptr || name == nullptr) return 1;
    GraphicsServices& g = s->graphics();
    std::string device = g.device;
    if (g.library.current != nullptr) {
        device = field_upper(g.library.current->device_name, 8);
        if (device.empty()) device = g.device;
    }
    const DeviceMember* member = g.find_device(device);
    const std::vector<std::string> names = member != nullptr ? device_colour_names(*member) : std::vector<std::string>{};
    if (n < 1 || static_cast<std::size_t>(n) > names.size()) return 1;
    put_field(name, 8, names[static_cast<std::size_t>(n) - 1]);
    return 0;
}

// ---------------------------------------------------------------------------------------
// lines, areas and markers
// ---------------------------------------------------------------------------------------

int gfx_ggdraw(int, double x1, double y1, double x2, double y2, int line_type, int colour)
{
    Target t;
    if (!target_of("ggdraw", &t)) return 1;
    if (!finite_or_dropped(t, "ggdraw", {x1, y1, x2, y2})) return 0;
    const PageGeometry& page = t.segment->page;
    Primitive p = stroke_primitive(t, PrimitiveKind::line, "ggdraw", line_type, colour);
    p.arguments = {x1, y1, x2, y2, static_cast<double>(line_type), static_cast<double>(colour)};
    double ax = px(page, x1), ay = py(page, y1), bx = px(page, x2), by = py(page, y2);
    if (clip_segment(guard_box(page), ax, ay, bx, by)) p.paths.push_back({ax, ay, bx, by});
    t.segment->primitives.push_back(std::move(p));
    return 0;
}

int gfx_ggfill(int, double x1, double y1, double x2, double y2, const char* pattern, int fill_colour, int mode, int outline_colour,
               int outline_type, int outline_width)
{
    Target t;
    if (!target_of("ggfill", &t)) return 1;
    if (!finite_or_dropped(t, "ggfill", {x1, y1, x2, y2})) return 0;
    const PageGeometry& page = t.segment->page;
    const char kind = pattern_kind(t, pattern);
    Primitive p;
    p.kind = PrimitiveKind::rectangle;
    p.call = "ggfill";
    p.arguments = {x1,
                   y1,
                   x2,
                   y2,
                   static_cast<double>(fill_colour),
                   static_cast<double>(mode),
                   static_cast<double>(outline_colour),
                   static_cast<double>(outline_type),
                   static_cast<double>(outline_width)};
    const DeviceRect box = guard_box(page);
    const double l = std::clamp(std::min(px(page, x1), px(page, x2)), box.x0, box.x1);
    const double r = std::clamp(std::max(px(page, x1), px(page, x2)), box.x0, box.x1);
    const double top = std::clamp(std::min(py(page, y1), py(page, y2)), box.y0, box.y1);
    const double bottom = std::clamp(std::max(py(page, y1), py(page, y2)), box.y0, box.y1);
    p.paths.push_back({l, bottom, r, bottom, r, top, l, top});
    p.closed = true;
    p.fill = kind != 'E' && fill_colour > 0;
    p.fill_colour = colour_rgb(*t.g, fill_colour);
    if (mode != 0 && outline_colour > 0) {
        p.stroke = true;
        p.colour = colour_rgb(*t.g, outline_colour);
        p.line_type = outline_type;
        p.width = state_width(t, outline_width);
    } else if (kind == 'E' && fill_colour > 0) {
        // an empty pattern shows its outline in the fill colour
        p.stroke = true;
        p.colour = p.fill_colour;
        p.line_type = 1;
        p.width = state_width(t, current_width(t));
    }
    p.clip = t.segment->clip;
    t.segment->primitives.push_back(std::move(p));
    take_web_region(*t.segment, t.segment->primitives.back());
    return 0;
}

int gfx_ggpline(int, int count, const double* x, const double* y, int line_type, int colour)
{
    Target t;
    if (!target_of("ggpline", &t)) return 1;
    if (count < 0 || count > max_points || (count > 0 && (x == nullptr || y == nullptr))) {
        t.session->host_error(qel::msg::host::graphics_request,
                              {"ggpline", "the point count " + std::to_string(count) + " or the point arrays are not usable"});
        return 1;
    }
    for (int i = 0; i < count; ++i)
        if (!finite_or_dropped(t, "ggpline", {x[i], y[i]})) return 0;
    const PageGeometry& page = t.segment->page;
    Primitive p = stroke_primitive(t, PrimitiveKind::polyline, "ggpline", line_type, colour);
    p.arguments.reserve(static_cast<std::size_t>(count) * 2);
    const DeviceRect box = guard_box(page);
    std::vector<double> path;
    for (int i = 0; i < count; ++i) {
        p.arguments.push_back(x[i]);
        p.arguments.push_back(y[i]);
        if (i == 0) continue;
        double ax = px(page, x[i - 1]), ay = py(page, y[i - 1]), bx = px(page, x[i]), by = py(page, y[i]);
        if (!clip_segment(box, ax, ay, bx, by)) {
            if (path.size() >= 4) p.paths.push_back(std::move(path));
            path.clear();
            continue;
        }
        // a segment that was cut at its start begins a new sub-path
        if (path.empty() || path[path.size() - 2] != ax || path.back() != ay) {
            if (path.size() >= 4) p.paths.push_back(std::move(path));
            path = {ax, ay};
        }
        path.push_back(bx);
        path.push_back(by);
    }
    if (path.size() >= 4) p.paths.push_back(std::move(path));
    t.segment->primitives.push_back(std::move(p));
    return 0;
}

int gfx_ggpoly(int, int count, const double* x, const double* y, const char* fill_colour, const char* pattern, const char* outline_colour)
{
    Target t;
    if (!target_of("ggpoly", &t)) return 1;
    if (count < 0 || count > max_points || (count > 0 && (x == nullptr || y == nullptr))) {
        t.session->host_error(qel::msg::host::graphics_request,
                              {"ggpoly", "the point count " + std::to_string(count) + " or the point arrays are not usable"});
        return 1;
    }
    for (int i = 0; i < count; ++i)
        if (!finite_or_dropped(t, "ggpoly", {x[i], y[i]})) return 0;
    const PageGeometry& page = t.segment->page;
    // a polygon without pattern and colours only marks a region (a web link's)
    const bool region_only =
        field_upper(pattern, 8).empty() && field_upper(fill_colour, 8).empty() && field_upper(outline_colour, 8).empty();
    const char kind = region_only ? 'E' : pattern_kind(t, pattern);
    const int fill = region_only ? -1 : named_colour(t, fill_colour);
    const int outline = region_only ? -1 : named_colour(t, outline_colour);
    Primitive p;
    p.kind = PrimitiveKind::polygon;
    p.call = "ggpoly";
    std::vector<double> points;
    for (int i = 0; i < count; ++i) {
        p.arguments.push_back(x[i]);
        p.arguments.push_back(y[i]);
        points.push_back(px(page, x[i]));
        points.push_back(py(page, y[i]));
    }
    points = clip_polygon(guard_box(page), points);
    if (points.size() >= 6) p.paths.push_back(std::move(points));
    p.closed = true;
    p.fill = kind != 'E' && fill > 0;
    p.fill_colour = colour_rgb(*t.g, fill);
    p.stroke = outline > 0;
    p.colour = colour_rgb(*t.g, outline);
    p.width = state_width(t, current_width(t));
    p.clip = t.segment->clip;
    t.segment->primitives.push_back(std::move(p));
    take_web_region(*t.segment, t.segment->primitives.back());
    return 0;
}

int gfx_ggpmark(int, double x, double y, const char* symbol, double height, int colour)
{
    Target t;
    if (!target_of("ggpmark", &t)) return 1;
    if (!finite_or_dropped(t, "ggpmark", {x, y, height})) return 0;
    GraphSegment& segment = *t.segment;
    const PageGeometry& page = segment.page;
    const std::string name = field_upper(symbol, 8);
    const Rgb rgb = colour_rgb(*t.g, colour);
    const double width = state_width(t, current_width(t));
    Primitive* batch = segment.primitives.empty() ? nullptr : &segment.primitives.back();
    const bool joins = batch != nullptr && batch->kind == PrimitiveKind::marker && batch->text == name && batch->arguments[0] == height &&
                       batch->arguments[1] == colour && batch->colour == rgb && batch->width == width &&
                       same_area(batch->clip, segment.clip);
    if (!joins) {
        Primitive p = stroke_primitive(t, PrimitiveKind::marker, "ggpmark", 1, colour);
        p.arguments = {height, static_cast<double>(colour)};
        p.text = name;
        p.marker_half = std::fabs(height) / 100.0 * page.height / 2;
        p.closed = name == "SQUARE" || name == "DIAMOND" || name == "TRIANGLE" || name == "CIRCLE" || name == "DOT";
        if (name == "DOT") {
            p.fill = colour > 0;
            p.fill_colour = p.colour;
        }
        segment.primitives.push_back(std::move(p));
        batch = &segment.primitives.back();
        const double pixels = std::ceil(page.width) * std::ceil(page.height);
        segment.marker_pixels.assign(pixels > 0 && pixels <= max_marker_pixels ? static_cast<std::size_t>(pixels + 63) / 64 : 0, 0);
    }
    double cx = px(page, x), cy = py(page, y);
    if (!(cx >= -page.width && cx <= 2 * page.width && cy >= -page.height && cy <= 2 * page.height)) {
        cx = std::numeric_limits<double>::quiet_NaN();
        cy = cx;
    } else if (!segment.marker_pixels.empty() && cx >= 0 && cy >= 0 && cx < std::ceil(page.width) && cy < std::ceil(page.height)) {
        const auto pixel = static_cast<std::size_t>(std::floor(cy)) * static_cast<std::size_t>(std::ceil(page.width)) +
                           static_cast<std::size_t>(std::floor(cx));
        std::uint64_t& word = segment.marker_pixels[pixel / 64];
        const std::uint64_t bit = std::uint64_t{1} << (pixel % 64);
        if ((word & bit) != 0) return 0;  // drawn there already: the picture stays the same
        word |= bit;
    }
    batch->marker_calls.push_back(x);
    batch->marker_calls.push_back(y);
    batch->marker_centres.push_back(cx);
    batch->marker_centres.push_back(cy);
    return 0;
}

std::vector<std::vector<double>> marker_paths(const std::string& name, double cx, double cy, double h)
{
    if (!std::isfinite(cx) || !std::isfinite(cy)) return {};
    if (name == "X") return {{cx - h, cy - h, cx + h, cy + h}, {cx - h, cy + h, cx + h, cy - h}};
    if (name == "STAR")
        return {{cx - h, cy, cx + h, cy}, {cx, cy - h, cx, cy + h}, {cx - h, cy - h, cx + h, cy + h}, {cx - h, cy + h, cx + h, cy - h}};
    if (name == "SQUARE") return {{cx - h, cy - h, cx + h, cy - h, cx + h, cy + h, cx - h, cy + h}};
    if (name == "DIAMOND") return {{cx, cy - h, cx + h, cy, cx, cy + h, cx - h, cy}};
    if (name == "TRIANGLE") return {{cx, cy - h, cx + h, cy + h, cx - h, cy + h}};
    if (name == "CIRCLE" || name == "DOT") {
        std::vector<double> ring;
        ring.reserve(64);
        for (int k = 0; k < 32; ++k) {
            ring.push_back(cx + h * std::cos(2 * pi * k / 32));
            ring.push_back(cy + h * std::sin(2 * pi * k / 32));
        }
        return {std::move(ring)};
    }
    // PLUS, and any other name
    return {{cx - h, cy, cx + h, cy}, {cx, cy - h, cx, cy + h}};
}

Primitive single_marker(const Primitive& batch, std::size_t index)
{
    Primitive p;
    p.kind = batch.kind;
    p.call = batch.call;
    p.closed = batch.closed;
    p.stroke = batch.stroke;
    p.colour = batch.colour;
    p.line_type = batch.line_type;
    p.width = batch.width;
    p.fill = batch.fill;
    p.fill_colour = batch.fill_colour;
    p.text = batch.text;
    p.clip = batch.clip;
    const double x = batch.marker_calls[2 * index], y = batch.marker_calls[2 * index + 1];
    p.arguments = {x, y};
    p.arguments.insert(p.arguments.end(), batch.arguments.begin(), batch.arguments.end());
    p.paths = marker_paths(batch.text, batch.marker_centres[2 * index], batch.marker_centres[2 * index + 1], batch.marker_half);
    if (p.paths.empty()) {  // far off the page: recorded, nothing drawn
        p.closed = false;
        p.fill = false;
    }
    return p;
}

int gfx_ggrba(int, double x1, double y1, double x2, double y2)
{
    Target t;
    if (!target_of("ggrba", &t)) return 1;
    if (!finite_or_dropped(t, "ggrba", {x1, y1, x2, y2})) return 0;
    const PageGeometry& page = t.segment->page;
    t.segment->blank_areas.push_back({std::min(px(page, x1), px(page, x2)), std::min(py(page, y1), py(page, y2)),
                                      std::max(px(page, x1), px(page, x2)), std::max(py(page, y1), py(page, y2))});
    t.segment->clip = drawable_area(page, t.segment->blank_areas);
    return 0;
}

int gfx_ggrdba(int)
{
    Target t;
    if (!target_of("ggrdba", &t)) return 1;
    t.segment->blank_areas.clear();
    t.segment->clip.clear();
    return 0;
}

// ---------------------------------------------------------------------------------------
// text
// ---------------------------------------------------------------------------------------

int gfx_ggstri(qel::TextSpec* spec)
{
    if (spec == nullptr) return 1;
    *spec = qel::TextSpec{};
    spec->colour = 1;
    std::memset(spec->colour_name, ' ', sizeof spec->colour_name);
    put_field(spec->font, "SIMPLEX");
    Session* s = Session::current();
    const qel::GraphicsState* state = s != nullptr ? s->graphics().library.current : nullptr;
    spec->height = static_cast<float>(state != nullptr && state->cell_height > 0 ? state->cell_height : 2.5);
    spec->justification = qel::text_start;
    return 0;
}

int gfx_ggstxfm(double angle, double second, double* record)
{
    if (record == nullptr) return 1;
    record[0] = angle;
    record[1] = second;
    return 0;
}

int gfx_ggstrl(int, qel::TextSpec* spec)
{
    Target t;
    if (spec == nullptr || !measuring_target(&t)) return 1;
    ResolvedText r;
    if (!resolve_text_or_error(t, spec, &r)) return 1;
    const PageGeometry& page = *t.page;
    spec->width = static_cast<float>(r.advance / page.width * 100.0);
    spec->height = static_cast<float>(r.size / page.height * 100.0);
    if (spec->extent != nullptr && std::isfinite(spec->x) && std::isfinite(spec->y)) {
        double sx = 0, sy = 0, corners[8];
        text_box(page, spec, r, &sx, &sy, corners);
        for (int k = 0; k < 4; ++k) {
            spec->extent[2 * k] = static_cast<float>(corners[2 * k] / page.width * 100.0);
            spec->extent[2 * k + 1] = static_cast<float>((1.0 - corners[2 * k + 1] / page.height) * 100.0);
        }
    }
    return 0;
}

int gfx_ggstr(int, qel::TextSpec* spec)
{
    Target t;
    if (spec == nullptr || !target_of("ggstr", &t)) return 1;
    if (!finite_or_dropped(t, "ggstr", {spec->x, spec->y, spec->height})) return 0;
    ResolvedText r;
    if (!resolve_text_or_error(t, spec, &r)) return 1;
    const PageGeometry& page = t.segment->page;
    Primitive p;
    p.kind = PrimitiveKind::text;
    p.call = "ggstr";
    p.arguments = {spec->x, spec->y, spec->height, r.angle, static_cast<double>(spec->justification), static_cast<double>(spec->colour)};
    double sx = 0, sy = 0, corners[8];
    text_box(page, spec, r, &sx, &sy, corners);
    p.paths = {{sx, sy}, std::vector<double>(corners, corners + 8)};
    p.text = r.text;
    p.font = r.family;
    p.font_size = r.size;
    p.angle = r.angle;
    p.justification = r.justification;
    p.stacked = r.stacked;
    p.colour = colour_rgb(*t.g, spec->colour);
    p.fill = spec->colour > 0;
    p.fill_colour = p.colour;
    p.width = r.advance;
    p.clip = t.segment->clip;
    if (sx < -page.width || sx > 2 * page.width || sy < -page.height || sy > 2 * page.height) p.fill = false;
    t.segment->primitives.push_back(std::move(p));
    return 0;
}

int gfx_ggfname(const char* name, char* family)
{
    bool known = true;
    const std::string shown = field_upper(name, 8);
    const std::string resolved = font_family(shown, &known);
    if (family != nullptr) put_field(family, 8, resolved == "DejaVu Sans Mono" ? "MONO" : resolved == "DejaVu Serif" ? "SERIF" : "SANS");
    // the family written back is a known one, so the text drawn later says nothing: the
    // unknown name is noted here, once a step
    if (!known)
        if (Session* s = Session::current(); s != nullptr && s->graphics().notes_written.insert("326:" + shown).second)
            s->host_note(qel::msg::host::font_name_not_known, {shown});
    return known ? 0 : 1;
}

// ---------------------------------------------------------------------------------------
// cells and units
// ---------------------------------------------------------------------------------------

namespace {

double cell_of(int axis)
{
    Session* s = Session::current();
    const qel::GraphicsState* state = s != nullptr ? s->graphics().library.current : nullptr;
    if (axis == 2) return state != nullptr && state->cell_height > 0 ? state->cell_height : 2.5;
    return state != nullptr && state->cell_width > 0 ? state->cell_width : 1.25;
}

double page_inches(int axis)
{
    Session* s = Session::current();
    if (s == nullptr) return axis == 2 ? 5.0 : 640.0 / 96.0;
    const PageGeometry page = page_geometry(*s);
    return (axis == 2 ? page.height : page.width) / page.units_per_inch;
}

}  // namespace

double gfx_ggcell(int, double value, int axis, int mode)
{
    const double cell = cell_of(axis);
    if (!std::isfinite(value) || !(cell > 0)) return value;
    const double cells = value / cell;
    // within 1e-9 of a whole cell counts as on it
    const double snapped = mode == 1 ? std::ceil(cells - 1e-9) : std::floor(cells + 1e-9);
    return snapped * cell;
}

double gfx_ggl2pct(int, int unit, int axis, double value)
{
    switch (unit) {
    case qel::unit_percent:
    case qel::unit_percent_too: return value;
    case qel::unit_inches: return value / page_inches(axis) * 100.0;
    case qel::unit_centimetres: return value / 2.54 / page_inches(axis) * 100.0;
    case qel::unit_points: return value / 72.0 / page_inches(axis) * 100.0;
    case qel::unit_pixels: {
        Session* s = Session::current();
        const PageGeometry page = s != nullptr ? page_geometry(*s) : PageGeometry{};
        const double units = axis == 2 ? page.height : page.width;
        return units > 0 ? value / units * 100.0 : value;
    }
    default: return value * cell_of(axis);  // cells, and any code we do not know
    }
}

double gfx_ggpct2l(int unit, int axis, double value, char* unit_name)
{
    double result = value;
    std::string name = "PCT";
    switch (unit) {
    case qel::unit_cells:
    case qel::unit_cells_too:
        result = value / cell_of(axis);
        name = "CELLS";
        break;
    case qel::unit_inches:
        result = value / 100.0 * page_inches(axis);
        name = "IN";
        break;
    case qel::unit_centimetres:
        result = value / 100.0 * page_inches(axis) * 2.54;
        name = "CM";
        break;
    case qel::unit_points:
        result = value / 100.0 * page_inches(axis) * 72.0;
        name = "PT";
        break;
    case qel::unit_pixels: {
        Session* s = Session::current();
        const PageGeometry page = s != nullptr ? page_geometry(*s) : PageGeometry{};
        const double units = axis == 2 ? page.height : page.width;
        result = value / 100.0 * units;
        name = "PX";
        break;
    }
    default: break;
    }
    if (unit_name != nullptr) put_field(unit_name, 8, name);
    return result;
}

// ---------------------------------------------------------------------------------------
// titles and footnotes, the default pattern
// ---------------------------------------------------------------------------------------

namespace {

// Heading heights in character cells: the titles are the largest texts of a page, the
// footnotes small; a heading too wide for the page shrinks to its floor, then wraps into
// lines of words, and a line that still does not fit ends in an ellipsis.
constexpr double title_cells = 1.25, title_floor_cells = 1.0;
constexpr double footnote_cells = 0.8, footnote_floor_cells = 0.6;
constexpr double heading_row_factor = 1.25;   // a row is this many text heights
constexpr double heading_top_gap = 0.4;       // text heights between the page's top and the first title
constexpr double heading_width_share = 0.98;  // of the page's width
constexpr int heading_wrap_lines = 3;

// The advance of a text at an em size in device units (0 when the fonts cannot be had).
double advance_of(const GraphicsServices& g, const std::string& text, double size)
{
    if (g.fixed_text_metrics) {
        std::size_t characters = 0;
        for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
        return static_cast<double>(characters) * 0.6 * size;
    }
    double w = 0, h = 0;
    return measure_text(text, "DejaVu Sans", size, &w, &h) ? w : 0;
}

// The text cut at a character boundary, with "…", to fit the width.
std::string with_ellipsis(const GraphicsServices& g, const std::string& text, double size, double width)
{
    return longest_cut(text, "\xE2\x80\xA6", false, false, [&](const std::string& cut) { return advance_of(g, cut, size) <= width; });
}

}  // namespace

double readable_height(const PageGeometry& page)
{
    return page.height > 0 ? readable_points / 72.0 * page.units_per_inch / page.height * 100.0 : 0;
}

namespace {

// One heading fitted to the page: its lines, each at `height` percent of the page, never
// below the readable height.
void fit_heading(const GraphicsServices& g, const PageGeometry& page, const std::string& text, double height, double floor, bool top,
                 std::vector<HeadingLine>* lines)
{
    floor = std::fmax(floor, readable_height(page));
    height = std::fmax(height, floor);
    const double width = heading_width_share * page.width;
    const double per_percent = page.height / 100.0;
    const double natural = advance_of(g, text, height * per_percent);
    if (natural <= width) {
        lines->push_back({text, height, top});
        return;
    }
    const double shrunk = std::fmax(floor, height * width / natural);
    if (advance_of(g, text, shrunk * per_percent) <= width) {
        lines->push_back({text, shrunk, top});
        return;
    }
    // words into lines at the floor height; the last line takes what is left
    std::vector<std::string> words;
    std::istringstream split(text);
    for (std::string w; split >> w;) words.push_back(w);
    std::vector<std::string> wrapped;
    std::string line;
    for (const std::string& w : words) {
        const std::string longer = line.empty() ? w : line + " " + w;
        // the last line takes the rest unmeasured: it is cut once, below
        if (!line.empty() && static_cast<int>(wrapped.size()) + 1 < heading_wrap_lines &&
            advance_of(g, longer, floor * per_percent) > width) {
            wrapped.push_back(line);
            line = w;
        } else {
            line = longer;
        }
    }
    if (!line.empty()) wrapped.push_back(line);
    for (std::string& l : wrapped) {
        if (advance_of(g, l, floor * per_percent) > width) l = with_ellipsis(g, l, floor * per_percent, width);
        lines->push_back({l, floor, top});
    }
}

}  // namespace

std::vector<HeadingLine> heading_lines(Session& session, int by_line_value, const char* by_line)
{
    GraphicsServices& g = session.graphics();
    const qel::GraphicsState* state = g.library.current;
    const double cell = state != nullptr && state->cell_height > 0 ? state->cell_height : 2.5;
    const PageGeometry page = g.selected != nullptr && g.selected->open ? g.selected->page : page_geometry(session);
    std::vector<HeadingLine> lines;
    for (const auto& [n, text] : session.titles())
        if (!text.empty()) fit_heading(g, page, text, title_cells * cell, title_floor_cells * cell, true, &lines);
    if (by_line != nullptr && by_line_value > 0)
        fit_heading(g, page, std::string(by_line, static_cast<std::size_t>(std::min(by_line_value, max_text))), cell,
                    footnote_floor_cells * cell, true, &lines);
    for (const auto& [n, text] : session.footnotes())
        if (!text.empty()) fit_heading(g, page, text, footnote_cells * cell, footnote_floor_cells * cell, false, &lines);
    // the first heading at the top keeps clear of the page's edge
    for (HeadingLine& line : lines)
        if (line.top) {
            line.above = heading_top_gap * line.height;
            break;
        }
    return lines;
}

double heading_row(const HeadingLine& line) { return heading_row_factor * line.height + line.above; }

int gfx_ggphdr(int, int by_line_value, const char* by_line)
{
    Target t;
    if (!target_of("ggphdr", &t)) return 1;
    const std::vector<HeadingLine> lines = heading_lines(*t.session, by_line_value, by_line);
    auto draw = [&](const HeadingLine& line, double baseline) {
        qel::TextSpec spec{};
        gfx_ggstri(&spec);
        spec.x = 50;
        spec.y = static_cast<float>(baseline);
        spec.height = static_cast<float>(line.height);
        spec.justification = qel::text_centre;
        spec.text = line.text.data();
        spec.length = static_cast<std::int16_t>(std::min<std::size_t>(line.text.size(), max_text));
        return gfx_ggstr(0, &spec);
    };
    // the rows ggphdrl reserved: titles from the top down, footnotes from the bottom up
    double top = 100, bottom = 0;
    for (const HeadingLine& line : lines) {
        if (!line.top) bottom += heading_row(line);
        else {
            top -= heading_row(line);
            if (draw(line, top + 0.25 * line.height) != 0) return 1;
        }
    }
    for (const HeadingLine& line : lines) {
        if (line.top) continue;
        bottom -= heading_row(line);
        if (draw(line, bottom + 0.25 * line.height) != 0) return 1;
    }
    return 0;
}

int gfx_ggetpat(int, char* pattern)
{
    if (pattern == nullptr) return 1;
    put_field(pattern, 8, "S");
    return 3;  // the device's pattern count
}

namespace {

// Legend rows: each row is a little taller than its text so that descenders and the next
// row's capitals never meet; the text's box sits in the row above a quarter-height margin.
constexpr double legend_row_factor = 1.3;
constexpr double legend_baseline_factor = 0.25;  // baseline above the row's bottom, in text heights
constexpr double legend_sample_ems = 3.0;        // line sample length
constexpr double legend_gap_ems = 0.5;           // between the sample and its text
constexpr double legend_column_ems = 1.5;        // between two columns of entries
constexpr double legend_width_share = 0.88;      // of the page area, from the frame's left on
constexpr double legend_right_edge = 99.0;       // the legend may reach this far right (percent)
constexpr double legend_area_share_most = 0.5;   // the most of the page area's height a readable legend takes

double legend_text_height(const GraphicsServices& g)
{
    const qel::GraphicsState* state = g.library.current;
    return state != nullptr && state->cell_height > 0 ? state->cell_height : 100.0 / 40.0;
}

int legend_colour(const char* name, int fallback)
{
    if (name == nullptr || std::all_of(name, name + 8, [](char c) { return c == ' ' || c == 0; })) return fallback;
    return gfx_ggcnum(name);
}

bool legend_has_title(const qel::LegendRecord& legend) { return legend.title != nullptr && legend.title_length > 0; }

int legend_title_length(const qel::LegendRecord& legend) { return std::min<int>(legend.title_length, qel::legend_title_capacity); }

int legend_entry_length(const qel::LegendText& entry)
{
    return entry.text != nullptr ? std::clamp<int>(entry.length, 0, std::min<int>(entry.capacity, qel::legend_text_capacity)) : 0;
}

// A text as the legend draws it: left-justified at (x, baseline), percent of the page.
qel::TextSpec legend_text_spec(double x, double baseline, double height, const char* chars, int length, int colour)
{
    qel::TextSpec spec{};
    gfx_ggstri(&spec);
    spec.x = static_cast<float>(x);
    spec.y = static_cast<float>(baseline);
    spec.height = static_cast<float>(height);
    spec.justification = qel::text_start;
    spec.colour = colour;
    spec.text = chars;
    spec.length = static_cast<std::int16_t>(std::clamp(length, 0, max_text));
    return spec;
}

// The length of the legend's line samples in device units for text height `height`: long
// enough for every entry's pattern to show a whole dash, its gap and the next dash, as the
// line itself does, and never shorter than legend_sample_ems.
double legend_sample_units(const Target& t, const qel::LegendRecord& legend, double height)
{
    double length = legend_sample_ems * height / 100.0 * t.page->height;
    for (int i = 0; legend.symbols != nullptr && i < legend.entry_count; ++i) {
        const qel::LegendSymbol& symbol = legend.symbols[i];
        const std::vector<double> dashes = dash_pattern(symbol.line_type);
        if (dashes.empty()) continue;
        double period = 0;
        for (double d : dashes) period += d;
        const double width = std::max<int>(symbol.line_width, 1) * t.page->units_per_inch / 96.0;
        length = std::fmax(length, (period + dashes[0]) * width);
    }
    return length;
}

// The widest title and entry (a sample, the gap and the entry's text) in device units for
// text height `height`. False when the fonts cannot be had.
bool legend_widths(Target& t, const qel::LegendRecord& legend, double height, double* title, double* entry,
                   std::vector<double>* each = nullptr)
{
    if (each != nullptr) each->assign(static_cast<std::size_t>(std::max(legend.entry_count, 0)), 0.0);
    const double em = height / 100.0 * t.page->height;
    const double sample = legend_sample_units(t, legend, height);
    *title = *entry = 0;
    auto measure = [&](const char* chars, int length, double* width) {
        const qel::TextSpec spec = legend_text_spec(0, 0, height, chars, length, 1);
        ResolvedText r;
        if (!resolve_text_or_error(t, &spec, &r)) return false;
        *width = r.advance;
        return true;
    };
    if (legend_has_title(legend) && !measure(legend.title, legend_title_length(legend), title)) return false;
    for (int i = 0; i < legend.entry_count; ++i) {
        double w = 0;
        const int length = legend_entry_length(legend.texts[i]);
        if (length > 0 && !measure(legend.texts[i].text, length, &w)) return false;
        *entry = std::max(*entry, sample + legend_gap_ems * em + w);
        if (each != nullptr) (*each)[static_cast<std::size_t>(i)] = sample + legend_gap_ems * em + w;
    }
    return true;
}

// The width of `shown` entries of widths `each` laid out down `columns` columns, each column
// as wide as its widest entry, `gap` between them; the columns' widths into `widths`.
double legend_across(const std::vector<double>& each, int shown, int listed, int columns, double gap, std::vector<double>* widths = nullptr)
{
    const int rows = std::max(1, (listed + columns - 1) / std::max(columns, 1));
    std::vector<double> local;
    std::vector<double>& w = widths != nullptr ? *widths : local;
    w.assign(static_cast<std::size_t>(std::max(columns, 1)), 0.0);
    for (int i = 0; i < shown && i < static_cast<int>(each.size()); ++i) {
        const std::size_t c = static_cast<std::size_t>(std::min(i / rows, columns - 1));
        w[c] = std::max(w[c], each[static_cast<std::size_t>(i)]);
    }
    double across = (columns - 1) * gap;
    for (double x : w) across += x;
    return across;
}

// The lines of an entry's text in `width` device units at em size `em`: broken between
// words, a word (a number) never split; a word wider than the width stands alone on its line.
std::vector<std::string> legend_lines(const GraphicsServices& g, const std::string& text, double em, double width)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        const std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && advance_of(g, longer, em) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// The text of entry `i`, as drawn.
std::string legend_entry_text(const qel::LegendRecord& legend, int i)
{
    const int length = legend_entry_length(legend.texts[i]);
    return length > 0 ? clean_text(legend.texts[i].text, length) : std::string();
}

// A text cut to `width` between words with an ellipsis after the last whole word, so that
// no number is shown shortened; a first word wider than the width is kept whole.
std::string cut_between_words(const GraphicsServices& g, const std::string& text, double em, double width)
{
    std::string cut = longest_cut(text, " \xE2\x80\xA6", true, true, [&](const std::string& c) { return advance_of(g, c, em) <= width; });
    if (!cut.empty()) return cut;
    const std::size_t first = text.find(' ');
    return first == std::string::npos ? text : text.substr(0, first) + " \xE2\x80\xA6";
}

}  // namespace

int gfx_gglsize(int, qel::LegendRecord* legend, double* page_area)
{
    Session* s = Session::current();
    if (s == nullptr) return 1;
    if (legend == nullptr || page_area == nullptr || legend->entry_count < 0) {
        s->host_error(qel::msg::host::graphics_request, {"gglsize", "the legend or the page area is missing or out of range"});
        return 1;
    }
    // a legend of more entries than a page can list keeps the first ones (the limits come
    // first, then the curves), and the log says how many were left out
    if (legend->entry_count > legend_entry_limit) {
        s->host_note(qel::msg::host::legend_entries_more_than,
                     {std::to_string(legend->entry_count), std::to_string(legend_entry_limit), std::to_string(legend_entry_limit)});
        legend->entry_count = legend_entry_limit;
    }
    Target t;
    if (!measuring_target(&t)) return 1;
    double height = legend_text_height(s->graphics());
    // entries side by side in as many columns as the frame's width holds, under the title
    double title = 0, entry = 0;
    std::vector<double> each;
    if (!legend_widths(t, *legend, height, &title, &entry, &each)) return 1;
    // The rows and half a row of margin take a fifth of the area at most: a long legend
    // gets more columns or smaller text, never rows on top of each other. Of the column
    // counts, the one whose text can be largest wins, or one with fewer rows whose text is
    // nearly as large.
    const double available = legend_width_share * (page_area[2] - page_area[0]) / 100.0 * t.page->width;
    const double gap = legend_column_ems * height / 100.0 * t.page->height;
    const double room = (page_area[3] - page_area[1]) / 5.0;
    const int titled = legend_has_title(*legend) ? 1 : 0;
    const int most = std::max(legend->entry_count, 1);
    auto text_for = [&](int columns) {
        const int rows = (legend->entry_count + columns - 1) / columns + titled;
        double h = height;
        const double across = legend_across(each, legend->entry_count, legend->entry_count, columns, gap);
        if (across > available && across > 0) h = std::fmin(h, height * available / across);
        if (title > available && title > 0) h = std::fmin(h, height * available / title);
        const double wanted = (rows + 0.5) * legend_row_factor;
        if (wanted * h > room && rows > 0) h = room / wanted;
        return h;
    };
    double best = 0;
    for (int c = 1; c <= most; ++c) best = std::fmax(best, text_for(c));
    int columns = 1;
    for (int c = most; c >= 1; --c)
        if (text_for(c) >= 0.9 * best) {
            columns = c;
            break;
        }
    height = text_for(columns);
    // the samples keep their length at a smaller height: measured again until the columns
    // fit the width
    for (int pass = 0; pass < 3 && height > 0; ++pass) {
        if (!legend_widths(t, *legend, height, &title, &entry, &each)) return 1;
        const double across =
            legend_across(each, legend->entry_count, legend->entry_count, columns, legend_column_ems * height / 100.0 * t.page->height);
        if (!(across > available)) break;
        height *= available / across * 0.99;
    }
    // never below the readable height: there, as many columns as the width holds and as
    // many rows as the room holds; entries past them are counted on the last line
    int listed = legend->entry_count;
    int wrapped_lines = 0;  // lines of a one-column legend whose entries are broken
    legend->shown_count = 0;
    legend->wrap_width = 0;
    legend->band_left = page_area[0];
    const double least = readable_height(*t.page);
    if (height < least && least > 0) {
        height = least;
        if (!legend_widths(t, *legend, height, &title, &entry, &each)) return 1;
        const double gap_least = legend_column_ems * height / 100.0 * t.page->height;
        // as many columns as the width holds, each as wide as its widest entry
        columns = 1;
        for (int c = most; c > 1; --c)
            if (legend_across(each, legend->entry_count, legend->entry_count, c, gap_least) <= available) {
                columns = c;
                break;
            }
        // at the least height the band grows (the plot's room shrinks) up to half the area
        // before an entry is left out
        const double room_least = std::fmax(room, (page_area[3] - page_area[1]) * legend_area_share_most);
        const int rows_room = std::max(1, static_cast<int>(std::floor(room_least / (legend_row_factor * height) - 0.5)) - titled);
        const double em = height / 100.0 * t.page->height;
        if (columns == 1 && legend_across(each, legend->entry_count, legend->entry_count, 1, gap_least) > available) {
            // one column is still too wide: an entry goes on to more lines, broken between
            // words, before anything is cut; the lines past the room are counted
            legend->wrap_width = available / t.page->width * 100.0;
            const double text_room = available - legend_sample_units(t, *legend, height) - legend_gap_ems * em;
            std::vector<int> before(1, 0);  // the lines of the entries before each
            for (int i = 0; i < legend->entry_count; ++i)
                before.push_back(before.back() + static_cast<int>(legend_lines(*t.g, legend_entry_text(*legend, i), em, text_room).size()));
            wrapped_lines = before.back();
            if (wrapped_lines > rows_room) {
                int shown = 1;
                while (shown + 1 < legend->entry_count && before[static_cast<std::size_t>(shown + 1)] + 1 <= rows_room) ++shown;
                legend->shown_count = shown;
                wrapped_lines = before[static_cast<std::size_t>(shown)] + 1;
            }
        } else if (legend->entry_count > rows_room * columns) {
            legend->shown_count = std::max(1, rows_room * columns - 1);
            listed = legend->shown_count + 1;
        }
    }
    const int rows = (wrapped_lines > 0 ? wrapped_lines : (listed + columns - 1) / columns) + titled;
    // a page whose room for the plot cannot give half of itself to the title and one row of
    // entries at the least readable size draws no legend, and says so
    const double area_height = page_area[3] - page_area[1];
    if ((rows + 0.5) * legend_row_factor * height > std::fmax(room, area_height * legend_area_share_most) * 1.0001) {
        s->host_note(qel::msg::host::legend_no_room, {std::to_string(std::lround(std::fmax(area_height, 0.0)))});
        legend->band_height = legend->row_height = 0;
        return 0;
    }
    legend->text_height = height;
    legend->row_height = legend_row_factor * height;
    legend->band_bottom = page_area[1];
    legend->band_height = (rows + 0.5) * legend->row_height;
    legend->columns = columns;
    page_area[1] += legend->band_height;
    return 0;
}

int gfx_ggldraw(int, const qel::LegendRecord* legend, const qel::LegendFrame* frame)
{
    Target t;
    if (!target_of("ggldraw", &t)) return 1;
    if (legend == nullptr || frame == nullptr || legend->entry_count < 0 || legend->entry_count > legend_entry_limit ||
        (legend->entry_count > 0 && (legend->texts == nullptr || legend->symbols == nullptr))) {
        t.session->host_error(qel::msg::host::graphics_request, {"ggldraw", "the legend or its frame is missing or out of range"});
        return 1;
    }
    if (legend->band_height <= 0 || legend->row_height <= 0) return 0;  // no room was taken: nothing to draw
    const PageGeometry& page = t.segment->page;
    const double row = legend->row_height;
    // from the frame's left edge to the page's right margin
    double left = frame->corners[0];
    const double right = std::fmax(frame->corners[4], legend_right_edge);
    const int columns = std::clamp<int>(legend->columns, 1, std::max(legend->entry_count, 1));
    // measured: columns (or a title) wider than the frame get smaller text (the rows keep
    // their places)
    double height = legend->text_height > 0 ? legend->text_height : row / legend_row_factor;
    double title = 0, entry = 0;
    std::vector<double> each, column_widths;
    if (!legend_widths(t, *legend, height, &title, &entry, &each)) return 1;
    const double gap_units = legend_column_ems * height / 100.0 * page.height;
    const int shown = legend->shown_count > 0 && legend->shown_count < legend->entry_count ? legend->shown_count : legend->entry_count;
    const int listed = shown < legend->entry_count ? shown + 1 : shown;
    const bool wrapping = legend->wrap_width > 0 && columns == 1;
    const double widest = std::max(title, legend_across(each, shown, listed, columns, gap_units, &column_widths));
    // entries wider than the frame's reach (a margin inset narrows the frame) start further
    // left, at the page area's edge at most
    const double needed = wrapping ? legend->wrap_width : widest / page.width * 100.0;
    if (right - left < needed && legend->band_left < left) left = std::fmax(legend->band_left, right - needed);
    const double available = (right - left) / 100.0 * page.width;
    // smaller to fit, but readable: at the least height a text too long for its column is
    // cut between words with an ellipsis
    const double least = std::fmin(height, readable_height(page));
    const double shrink = !wrapping && widest > available && available > 0 ? std::fmax(available / widest, least / height) : 1;
    height *= shrink;
    const double em_x = height / 100.0 * page.height / page.width * 100.0;  // one em in percent of the width
    const double sample = legend_sample_units(t, *legend, height) / page.width * 100.0, gap = legend_gap_ems * em_x;
    // each column's left edge, in percent of the width
    std::vector<double> column_left(column_widths.size() + 1, left);
    for (std::size_t c = 0; c < column_widths.size(); ++c)
        column_left[c + 1] = column_left[c] + (column_widths[c] + gap_units) * shrink / page.width * 100.0;
    auto column_of = [&](int c) { return column_left[static_cast<std::size_t>(std::clamp(c, 0, columns - 1))]; };
    const double top = legend->band_bottom + legend->band_height - row * 0.25;
    const int text_colour = legend_colour(legend->text_colour, 1);
    const double fit_slack = 1e-6 * page.width;
    // a text with `room` device units to its right (or to the page's right margin when 0)
    auto text = [&](double x, double baseline, const char* chars, int length, int colour, double room = 0) {
        qel::TextSpec spec = legend_text_spec(x, baseline, height, chars, length, colour);
        const double room_units = room > 0 ? room : (right - x) / 100.0 * page.width;
        const std::string whole = clean_text(chars, length);
        std::string cut;
        // (a text measured to fit exactly may come out a rounding wider here)
        if (advance_of(*t.g, whole, height / 100.0 * page.height) > room_units + fit_slack) {
            cut = cut_between_words(*t.g, whole, height / 100.0 * page.height, room_units);
            spec.text = cut.data();
            spec.length = static_cast<std::int16_t>(std::min<std::size_t>(cut.size(), max_text));
        }
        const int rc = gfx_ggstr(0, &spec);
        if (rc == 0 && !t.segment->primitives.empty()) t.segment->primitives.back().call = "ggldraw";
        return rc;
    };
    // row k spans [top - (k + 1) row, top - k row]: the title first, then the entries
    // down the columns
    const int entry_rows = (listed + columns - 1) / columns;
    int k = 0;
    if (legend_has_title(*legend)) {
        if (text(left, top - row + legend_baseline_factor * height, legend->title, legend_title_length(*legend), text_colour) != 0)
            return 1;
        ++k;
    }
    int line = 0;  // lines drawn of a legend whose entries are broken
    for (int i = 0; i < shown; ++i) {
        const qel::LegendSymbol& symbol = legend->symbols[i];
        const qel::LegendText& entry_text = legend->texts[i];
        const double x = column_of(i / entry_rows);
        const double baseline = top - (k + (wrapping ? line : i % entry_rows) + 1) * row + legend_baseline_factor * height;
        const double middle = baseline + 0.35 * height;  // through the middle of the capitals
        const int line_colour = legend_colour(symbol.colours[0], 1);
        Primitive p = stroke_primitive(t, PrimitiveKind::line, "ggldraw", symbol.line_type, line_colour);
        p.width = state_width(t, symbol.line_width);
        p.arguments = {x,
                       middle,
                       x + sample,
                       middle,
                       static_cast<double>(symbol.line_type),
                       static_cast<double>(line_colour),
                       static_cast<double>(symbol.line_width)};
        double ax = px(page, x), ay = py(page, middle), bx = px(page, x + sample), by = py(page, middle);
        if (clip_segment(guard_box(page), ax, ay, bx, by)) p.paths.push_back({ax, ay, bx, by});
        t.segment->primitives.push_back(std::move(p));
        const int length = legend_entry_length(entry_text);
        // the text in the text colour: a light line colour would be hard to read
        if (wrapping) {
            const double text_x = x + sample + gap;
            const double text_room = (right - text_x) / 100.0 * page.width;
            for (const std::string& part : legend_lines(*t.g, legend_entry_text(*legend, i), height / 100.0 * page.height, text_room)) {
                const double at = top - (k + line + 1) * row + legend_baseline_factor * height;
                if (!part.empty() && text(text_x, at, part.data(), static_cast<int>(part.size()), text_colour) != 0) return 1;
                ++line;
            }
            continue;
        }
        // an entry ends before the next column's sample
        const double room = i / entry_rows + 1 < columns
                                ? (column_of(i / entry_rows + 1) - x - sample - gap) / 100.0 * page.width - 0.25 * gap_units * shrink
                                : 0;
        // too long for its room: on to the free row below it in its column, broken between
        // words, before anything is cut
        const double room_units = room > 0 ? room : (right - (x + sample + gap)) / 100.0 * page.width;
        const bool row_below_free = i + 1 >= listed && i % entry_rows + 1 < entry_rows;
        const std::string whole = legend_entry_text(*legend, i);
        const double em = height / 100.0 * page.height;
        if (length > 0 && row_below_free && advance_of(*t.g, whole, em) > room_units + fit_slack) {
            const std::vector<std::string> parts = legend_lines(*t.g, whole, em, room_units);
            if (parts.size() == 2) {
                for (std::size_t part = 0; part < 2; ++part) {
                    const std::string& piece = parts[part];
                    const double at = baseline - static_cast<double>(part) * row;
                    if (!piece.empty() && text(x + sample + gap, at, piece.data(), static_cast<int>(piece.size()), text_colour, room) != 0)
                        return 1;
                }
                continue;
            }
        }
        if (length > 0 && text(x + sample + gap, baseline, entry_text.text, length, text_colour, room) != 0) return 1;
    }
    if (shown < legend->entry_count) {
        // the entries left out, counted where the next one would stand
        const std::string more = "... and " + std::to_string(legend->entry_count - shown) + " more";
        const double x = column_of(wrapping ? 0 : shown / entry_rows);
        const double baseline = top - (k + (wrapping ? line : shown % entry_rows) + 1) * row + legend_baseline_factor * height;
        if (text(x, baseline, more.data(), static_cast<int>(more.size()), text_colour) != 0) return 1;
        if (wrapping) ++line;
    }
    k += wrapping ? line : entry_rows;
    const int frame_colour = legend_colour(legend->frame_colour, -1);
    if (frame_colour > 0) {
        const double bottom = top - k * row - row * 0.125, upper = top + row * 0.125;
        const double xs[5] = {left, left, right, right, left};
        const double ys[5] = {bottom, upper, upper, bottom, bottom};
        if (gfx_ggpline(0, 5, xs, ys, 1, frame_colour) != 0) return 1;
        if (!t.segment->primitives.empty()) t.segment->primitives.back().call = "ggldraw";
    }
    return 0;
}

}  // namespace qelhost
