// Insets of statistical graphs: inside boxes drawn at the places the program gives them,
// margin boxes placed around the plot area (their room is taken before the plot area is
// sized), and the per-cell boxes, proportion strips and cell legends of the InsetData
// object. A box that does not fit its room is drawn at smaller text, down to the readable
// size, and stays at its place; a box that overlaps an earlier one is not drawn, and a box
// over the plot's data is noted with a place that would keep it clear.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "host/message_id.h"
#include "qelhost/core/clip.h"
#include "qelhost/qds/graphs/graph_parts.h"
#include "qelhost/qds/graphs/insets.h"
#include "qelhost/qds/graphs/labels.h"

namespace qelhost {

namespace {

using namespace graph_parts;

constexpr Rgb inset_border{60, 60, 60};
constexpr Rgb cprop_fill{0, 90, 160};
constexpr Rgb cprop_track{255, 255, 255};

constexpr double box_pad = 4;      // inside the frame
constexpr double edge_gap = 4;     // between a box and the frame or the next box
constexpr double pair_gap = 6;     // between a label and its value
constexpr double header_room = 4;  // besides the padding, on either side of the header
constexpr double start_size = 10, least_size = readable_size;
constexpr double strip_height = 6;  // a cell's proportion strip
const std::string more = "\xE2\x80\xA6";

// The room a box leaves beside its texts: the padding inside its frame on the left and right,
// and the gap between a label and its value. A box wider than its room gives some of it up,
// down to the least.
struct Spacing {
    double pad = box_pad, gap = pair_gap;
};
constexpr Spacing least_spacing{1.5, 3};
constexpr int spacing_steps = 5;
Spacing spacing_at(int step)
{
    const double t = static_cast<double>(step) / spacing_steps;
    return {box_pad + t * (least_spacing.pad - box_pad), pair_gap + t * (least_spacing.gap - pair_gap)};
}

// The fills a box may ask for: the style's background and wall colours, named as style
// references. Anything else (or nothing) fills with the background; false for a value
// given that is not one of them.
struct StyleEntry {
    const char* name;
    Rgb colour;
};
constexpr StyleEntry fills[] = {{"GraphBackground:Color", {255, 255, 255}}, {"GraphWalls:Color", wall_colour}};

bool fill_of(const std::string& name, Rgb* colour)
{
    *colour = fills[0].colour;
    for (const StyleEntry& e : fills)
        if (name == e.name) {
            *colour = e.colour;
            return true;
        }
    return name.empty();
}

std::string trim_right(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

double line_height(double size) { return std::ceil(size * 1.35); }

double text_width(const std::string& text, double size, bool bold = false)
{
    const std::string clean = trim_right(clean_text(text.data(), static_cast<int>(text.size())));
    return scene_text_width(clean, size, bold);
}

// "_I12_LABEL3": prefix 'I', number 12, key "LABEL", index 3. False for other names.
bool split_name(const std::string& name, char* prefix, int* number, std::string* key, int* index)
{
    if (name.size() < 5 || name[0] != '_' || (name[1] != 'I' && name[1] != 'M')) return false;
    std::size_t i = 2;
    int n = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && n < 100000) n = n * 10 + (name[i++] - '0');
    if (i == 2 || i >= name.size() || name[i] != '_') return false;
    std::string rest = name.substr(i + 1);
    std::size_t j = rest.size();
    while (j > 0 && std::isdigit(static_cast<unsigned char>(rest[j - 1]))) --j;
    *index = 0;
    if (j < rest.size()) {
        if (rest.size() - j > 6) return false;
        *index = std::stoi(rest.substr(j));
    }
    *prefix = name[1];
    *number = n;
    *key = rest.substr(0, j);
    return true;
}

// "_INSET3" or "_MARGIN2": the number after the word, else 0.
int number_after(const std::string& name, const char* word)
{
    const std::string w = word;
    if (name.rfind(w, 0) != 0 || name.size() == w.size() || name.size() - w.size() > 5) return 0;
    int n = 0;
    for (std::size_t i = w.size(); i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

int side_of(const std::string& word, int number)
{
    if (number >= 1 && number <= 4) return number;
    const char* words[] = {"", "TOP", "BOTTOM", "LEFT", "RIGHT"};
    for (int s = 1; s <= 4; ++s)
        if (word == words[s]) return s;
    return 0;
}

bool is_empty(const InsetBoxSpec& box) { return box.rows.empty() && trim_right(box.header).empty(); }

std::vector<InsetLine> lines_of(const InsetBoxSpec& box)
{
    std::vector<InsetLine> lines;
    if (!box.margin) {
        for (const InsetRowText& r : box.rows) {
            if (r.has_value) lines.push_back({{r.label, r.value}, false});
            else lines.push_back({{r.label}, true});
        }
        return lines;
    }
    // a margin box flows label, value, label, value ... left to right over its columns
    std::vector<std::string> items;
    for (const InsetRowText& r : box.rows) {
        items.push_back(r.label);
        items.push_back(r.has_value ? r.value : std::string());
    }
    const std::size_t n = static_cast<std::size_t>(std::max(1, box.ncols));
    for (std::size_t i = 0; i < items.size(); i += n)
        lines.push_back({std::vector<std::string>(items.begin() + static_cast<long>(i),
                                                  items.begin() + static_cast<long>(std::min(items.size(), i + n))),
                         false});
    return lines;
}

InsetLayout measure(const InsetBoxSpec& box, std::vector<InsetLine> lines, double size, double gutter, Spacing spacing = {})
{
    InsetLayout layout;
    layout.size = size;
    layout.pad = spacing.pad;
    std::size_t columns = box.margin ? static_cast<std::size_t>(std::max(1, box.ncols)) : 2;
    layout.columns.assign(columns, 0);
    layout.gaps.assign(columns, 0);
    for (std::size_t j = 0; j + 1 < columns; ++j) layout.gaps[j] = box.margin && j % 2 == 1 ? gutter : spacing.gap;
    double spans = 0;
    for (const InsetLine& line : lines) {
        if (line.span) {
            spans = std::max(spans, text_width(line.cells[0], size));
            continue;
        }
        for (std::size_t j = 0; j < line.cells.size() && j < columns; ++j)
            layout.columns[j] = std::max(layout.columns[j], text_width(line.cells[j], size));
    }
    // columns nobody fills take no room
    std::size_t used = 0;
    for (const InsetLine& line : lines)
        if (!line.span) used = std::max(used, line.cells.size());
    used = std::min(used, columns);
    double content = 0;
    for (std::size_t j = 0; j < used; ++j) content += layout.columns[j] + (j + 1 < used ? layout.gaps[j] : 0);
    content = std::max(content, spans);
    const bool header = !trim_right(box.header).empty();
    // the bold header keeps clear of the frame's sides by more than the rows
    if (header) content = std::max(content, text_width(box.header, size, true) + 2 * header_room * spacing.pad / box_pad);
    layout.width = std::ceil(content + 2 * spacing.pad);
    layout.height = 2 * box_pad + line_height(size) * static_cast<double>(lines.size() + (header ? 1 : 0));
    layout.lines = std::move(lines);
    layout.total = layout.shown = layout.lines.size();
    return layout;
}

// Where a box's texts must fit: `fit` is the room it shrinks to fit (down to the readable
// size); `hard` the room it may not leave, where a line too long goes on two lines and
// what still does not fit is cut with "…" (and noted).
struct Room {
    double fit_w = 0, fit_h = 0, hard_w = 0, hard_h = 0;
};

// An inside box's lines with each value too wide beside its label put on a line of its own,
// right-aligned under the label.
std::vector<InsetLine> split_values(const std::vector<InsetLine>& lines, double size, double width, Spacing spacing)
{
    std::vector<InsetLine> out;
    for (const InsetLine& line : lines) {
        if (line.span || line.cells.size() != 2 ||
            text_width(line.cells[0], size) + spacing.gap + text_width(line.cells[1], size) + 2 * spacing.pad <= width) {
            out.push_back(line);
            continue;
        }
        out.push_back({{line.cells[0]}, true});
        InsetLine value{{line.cells[1]}, true};
        value.value = true;
        out.push_back(std::move(value));
    }
    return out;
}

// The box at the largest text size from `largest` (10 px) down to the readable size that
// fits its fit room; else at the readable size, in full where its hard room holds it. An
// inside box's value that does not fit beside its label goes on the next line; a text
// wider than the hard room is cut with "…", and lines past its height give way to a last
// line "…" (a cut box is noted). A number is never shown shortened without that mark.
InsetLayout layout_box(const InsetBoxSpec& box, const Room& room, double gutter, double largest = start_size)
{
    std::vector<InsetLine> lines = lines_of(box);
    for (double size = largest; size >= least_size; size -= 0.5) {
        InsetLayout layout = measure(box, lines, size, gutter);
        if (layout.width <= room.fit_w && layout.height <= room.fit_h) return layout;
    }
    InsetLayout layout = measure(box, lines, least_size, gutter);
    const std::size_t total = lines.size();
    bool cut = false;
    std::size_t shortened = 0;  // lines whose text ends in "…"
    Spacing spacing;
    if (!box.margin && layout.width > room.fit_w) {
        // an inside box too wide first draws its texts closer together, then puts values
        // under their labels, each way at the widest spacing that lets it fit
        bool fits = false;
        for (int step = 1; step <= spacing_steps && !fits; ++step) {
            spacing = spacing_at(step);
            layout = measure(box, lines, least_size, gutter, spacing);
            fits = layout.width <= room.fit_w;
        }
        for (int step = 0; step <= spacing_steps && !fits; ++step) {
            spacing = spacing_at(step);
            layout = measure(box, split_values(lines, least_size, room.fit_w, spacing), least_size, gutter, spacing);
            fits = layout.width <= room.fit_w;
        }
        lines = std::move(layout.lines);
        layout = measure(box, lines, least_size, gutter, spacing);
    }
    if (!box.margin && layout.width > room.hard_w) {
        const double text_room = room.hard_w - 2 * spacing.pad;
        for (InsetLine& line : lines) {
            if (!line.span) continue;
            if (text_width(line.cells[0], least_size) <= text_room) continue;
            line.cells[0] = fit_text(trim_right(line.cells[0]), least_size, least_size, text_room).text;
            cut = true;
            ++shortened;
        }
        layout = measure(box, lines, least_size, gutter, spacing);
    }
    if (layout.height > room.hard_h && !lines.empty()) {
        const double header = trim_right(box.header).empty() ? 0 : line_height(least_size);
        const double fit = std::floor((room.hard_h - 2 * box_pad - header) / line_height(least_size));
        const std::size_t keep = fit >= 1 ? static_cast<std::size_t>(fit) : 1;
        if (keep < lines.size()) {
            lines.resize(keep - 1);
            lines.push_back({{more}, true});
            layout = measure(box, std::move(lines), least_size, gutter, spacing);
            cut = true;
        }
    }
    layout.cut = cut;
    layout.total = total;
    layout.shown = 0;
    for (const InsetLine& line : layout.lines) layout.shown += !line.value && !(line.span && line.cells[0] == more);
    layout.shown = std::min(layout.shown, total) - std::min(std::min(layout.shown, total), shortened);
    if (layout.width > room.hard_w || layout.height > room.hard_h) {
        layout.clipped = true;
        layout.width = std::max(0.0, std::min(layout.width, room.hard_w));
        layout.height = std::max(0.0, std::min(layout.height, room.hard_h));
    }
    return layout;
}

void note_cut(const InsetLayout& layout, const std::string& graph_name, std::vector<GraphNote>* notes)
{
    if ((layout.cut || layout.clipped) && notes)
        notes->push_back(
            {qel::msg::host::inset_does_not_fit.number, {graph_name, std::to_string(layout.shown), std::to_string(layout.total)}});
}

std::string pixels(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", v);
    return buffer;
}

void draw_box(Scene& scene, const InsetBoxSpec& box, const InsetLayout& layout, double x0, double y0, const char* where,
              const std::string& graph_name, std::vector<GraphNote>* notes, bool clear = true)
{
    // on half pixels, so that a one-pixel frame is one crisp pixel wide
    x0 = std::floor(x0) + 0.5;
    y0 = std::floor(y0) + 0.5;
    const double x1 = x0 + layout.width, y1 = y0 + layout.height;
    const std::size_t first = scene.items.size();
    scene_begin(scene, "inset",
                {{"data-place", where},
                 {"data-x0", pixels(x0)},
                 {"data-y0", pixels(y0)},
                 {"data-x1", pixels(x1)},
                 {"data-y1", pixels(y1)},
                 {"data-clear", clear ? "1" : "0"}});
    Rgb fill{};
    if (!fill_of(box.background, &fill) && box.fill && notes)
        notes->push_back({qel::msg::host::inset_graph_asks_fill.number, {graph_name, box.background}});
    // every box is opaque, so that no line or bar of the plot runs through its texts: one
    // not filled takes the colour it lies on
    if (!box.fill) fill = box.margin ? fills[0].colour : wall_colour;
    scene_rect(scene, box.border ? "inset-box" : "inset-fill", {x0, y0, x1, y1}, &fill, box.border ? &inset_border : nullptr);
    const double size = layout.size, lh = line_height(size);
    double top = y0 + box_pad;
    auto baseline = [&] { return top + (lh - 1.16 * size) / 2 + 0.93 * size; };
    if (!trim_right(box.header).empty()) {
        scene_text(scene, "inset-header", box.header, (x0 + x1) / 2, baseline(), size, TextAnchor::middle, ink, 0, true);
        top += lh;
    }
    for (const InsetLine& line : layout.lines) {
        if (line.value) {
            scene_text(scene, "inset-value", line.cells[0], x1 - layout.pad, baseline(), size, TextAnchor::end, ink);
        } else if (line.span) {
            scene_text(scene, line.cells[0] == more ? "inset-more" : "inset-label", line.cells[0], x0 + layout.pad, baseline(), size,
                       TextAnchor::start, ink);
        } else {
            double x = x0 + layout.pad;
            for (std::size_t j = 0; j < line.cells.size() && j < layout.columns.size(); ++j) {
                scene_text(scene, j % 2 == 0 ? "inset-label" : "inset-value", line.cells[j], x, baseline(), size, TextAnchor::start, ink);
                x += layout.columns[j] + layout.gaps[j];
            }
        }
        top += lh;
    }
    scene_end(scene);
    if (layout.clipped)
        for (std::size_t i = first; i < scene.items.size(); ++i)
            if (scene.items[i].kind == SceneItemKind::shape) scene.items[i].shape.clip = {{x0, y0, x1, y1}};
}

// What an inside box may cover in its plot area: the bars, markers, curves, limit lines and
// reference lines drawn there, each with the words a note names it by.
struct Obstacle {
    std::string what;  // "bars", "points", "the normal curve", "the LSL line", ...
    std::vector<PixelBox> boxes;
    std::vector<std::array<double, 4>> segments;
};

// "Normal(Mu=10 Sigma=1)" -> "the normal curve"; a kernel's ("Normal Kernel(c=0.5)") -> "the
// kernel density curve".
std::string curve_words(const std::string& key)
{
    std::string name = trim(key.substr(0, key.find('(')));
    if (name.empty()) return "the curve";
    if (name.find("Kernel") != std::string::npos) return "the kernel density curve";
    for (const char* common : {"Normal", "Lognormal", "Exponential", "Gamma", "Beta"})
        if (name == common) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return "the " + name + " curve";
}

std::string obstacle_words(const SceneItem& item)
{
    const std::string& c = item.css_class;
    if (c == "bar") return "bars";
    if (c == "marker") return "points";
    if (c == "curve") {
        for (const auto& [name, value] : item.attributes)
            if (name == "data-curve") return curve_words(value);
        return "the curve";
    }
    if (c == "ecdf") return "the empirical CDF curve";
    if (c == "specline LSL") return "the LSL line";
    if (c == "specline USL") return "the USL line";
    if (c == "specline Target") return "the target line";
    if (c == "distline" || c == "refline") return "the reference line";
    return "";
}

// The order the note lists them in: bars, points, curves, then the lines.
int obstacle_rank(const std::string& what)
{
    if (what == "bars") return 0;
    if (what == "points") return 1;
    if (what == "the LSL line") return 3;
    if (what == "the USL line") return 4;
    if (what == "the target line") return 5;
    if (what == "the reference line") return 6;
    return 2;
}

// The box around a shape's paths (x0 > x1 when it has no point).
PixelBox path_bounds(const Primitive& p)
{
    PixelBox b{1e300, 1e300, -1e300, -1e300};
    for (const auto& path : p.paths)
        for (std::size_t k = 0; k + 1 < path.size(); k += 2) {
            b.x0 = std::min(b.x0, path[k]);
            b.x1 = std::max(b.x1, path[k]);
            b.y0 = std::min(b.y0, path[k + 1]);
            b.y1 = std::max(b.y1, path[k + 1]);
        }
    return b;
}

std::vector<Obstacle> obstacles_since(const Scene& scene, std::size_t first)
{
    std::vector<Obstacle> out;
    for (std::size_t i = first; i < scene.items.size(); ++i) {
        const SceneItem& item = scene.items[i];
        if (item.kind != SceneItemKind::shape) continue;
        const std::string what = obstacle_words(item);
        if (what.empty()) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const Obstacle& o) { return o.what == what; });
        if (it == out.end()) {
            out.push_back({what, {}, {}});
            it = out.end() - 1;
        }
        const Primitive& p = item.shape;
        if (item.css_class == "bar" || item.css_class == "marker") {
            const PixelBox b = path_bounds(p);
            if (b.x0 <= b.x1) it->boxes.push_back(b);
        } else {
            for (const auto& path : p.paths)
                for (std::size_t k = 0; k + 3 < path.size(); k += 2)
                    it->segments.push_back({path[k], path[k + 1], path[k + 2], path[k + 3]});
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Obstacle& a, const Obstacle& b) { return obstacle_rank(a.what) < obstacle_rank(b.what); });
    return out;
}

bool overlaps(const PixelBox& a, const PixelBox& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }
bool touches(const PixelBox& a, const PixelBox& b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

// Whether the segment passes through the box (Liang-Barsky).
bool crosses(const std::array<double, 4>& s, const PixelBox& b)
{
    double t0 = 0, t1 = 1;
    return clip_parameters(s[0], s[1], s[2] - s[0], s[3] - s[1], b.x0, b.y0, b.x1, b.y1, &t0, &t1);
}

// What the box covers, in the order of the list; `items` counts the bars, points and line
// pieces under it, for telling the place that covers least.
std::vector<std::string> covered(const std::vector<Obstacle>& obstacles, const PixelBox& box, int* items = nullptr)
{
    std::vector<std::string> out;
    if (items) *items = 0;
    for (const Obstacle& o : obstacles) {
        int n = 0;
        for (const PixelBox& p : o.boxes) n += overlaps(p, box);
        for (const auto& s : o.segments) n += crosses(s, box);
        if (n > 0) out.push_back(o.what);
        if (items) *items += n;
    }
    return out;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
        out += words[i];
    }
    return out;
}

// The place as the program wrote it, from the box's alignment.
std::string place_name(const std::string& valign, const std::string& halign)
{
    if (valign == "CENTER" && halign == "CENTER") return "the centre";
    std::string s = valign == "TOP" ? "N" : valign == "BOTTOM" ? "S" : "";
    if (halign == "LEFT") s += "W";
    else if (halign == "RIGHT") s += "E";
    return s;
}

// Where a block of w x h pixels sits at its place in the area.
PixelBox block_at(const std::string& valign, const std::string& halign, double w, double h, const PixelBox& area)
{
    const double x = halign == "RIGHT" ? area.x1 - edge_gap - w : halign == "CENTER" ? (area.x0 + area.x1) / 2 - w / 2 : area.x0 + edge_gap;
    const double y = valign == "BOTTOM"   ? area.y1 - edge_gap - h
                     : valign == "CENTER" ? (area.y0 + area.y1) / 2 - h / 2
                                          : area.y0 + edge_gap;
    return {x, y, x + w, y + h};
}

// A block taller or wider than its area, moved the least into the room it may not leave.
PixelBox kept_within(PixelBox b, const PixelBox& room)
{
    const double w = b.x1 - b.x0, h = b.y1 - b.y0;
    if (b.x1 > room.x1) b.x0 = room.x1 - w;
    if (b.x0 < room.x0) b.x0 = room.x0;
    if (b.y1 > room.y1) b.y0 = room.y1 - h;
    if (b.y0 < room.y0) b.y0 = room.y0;
    return {b.x0, b.y0, b.x0 + w, b.y0 + h};
}

// One place of an area: the boxes of one INSET statement there (an InsetData row per group
// of an overlay stacks its boxes away from the place's edge).
struct PlacedBlock {
    std::vector<const InsetBoxSpec*> boxes;
    std::vector<InsetLayout> layouts;
    PixelBox block;
    bool margins_allowed = false;  // the plot takes margin boxes (no CLASS cells)
};

// The place a note suggests for a block that covers data: the first corner where it covers
// nothing and touches no other box, else a free margin where the plot takes one (for a box
// taller than wide a right or left column first, else a top or bottom band), else the other
// corner covering least. `margin_taken` is indexed by side: 1 top, 2 bottom, 3 left, 4 right.
std::string suggested_place(const PlacedBlock& p, std::size_t self, const std::vector<PlacedBlock>& all,
                            const std::vector<Obstacle>& obstacles, const PixelBox& area, const bool (&margin_taken)[5])
{
    static constexpr const char* corners[4][3] = {
        {"NW", "TOP", "LEFT"}, {"NE", "TOP", "RIGHT"}, {"SW", "BOTTOM", "LEFT"}, {"SE", "BOTTOM", "RIGHT"}};
    const double w = p.block.x1 - p.block.x0, h = p.block.y1 - p.block.y0;
    const std::string own = place_name(p.boxes[0]->valign, p.boxes[0]->halign);
    for (const auto& corner : corners) {
        const PixelBox b = block_at(corner[1], corner[2], w, h, area);
        bool free = true;
        for (std::size_t k = 0; k < all.size(); ++k)
            if (k != self && touches(all[k].block, b)) free = false;
        int items = 0;
        if (free && own != corner[0] && covered(obstacles, b, &items).empty()) return corner[0];
    }
    if (p.margins_allowed) {
        static constexpr int tall_first[4] = {4, 3, 1, 2}, wide_first[4] = {1, 2, 4, 3};
        static constexpr const char* names[5] = {"", "TM", "BM", "LM", "RM"};
        for (int side : h > w ? tall_first : wide_first)
            if (!margin_taken[side]) return names[side];
    }
    return "";  // every place covers something
}

std::string valign_of(const std::string& v) { return v == "BOTTOM" || v == "CENTER" ? v : "TOP"; }
std::string halign_of(const std::string& v) { return v == "RIGHT" || v == "CENTER" ? v : "LEFT"; }

}  // namespace

InsetPlan plan_insets(const GraphRecord& graph, double width, double height, bool legend_shown)
{
    InsetPlan plan;
    std::map<std::pair<char, int>, std::size_t> current;  // the latest box of each prefix and number
    double pads[5] = {-1, -1, -1, -1, -1};
    double pad_legend = -1;
    std::set<int> switched_off;  // inside boxes whose _INSETk is false
    auto box_for = [&](char prefix, int number) -> InsetBoxSpec& {
        auto it = current.find({prefix, number});
        std::vector<InsetBoxSpec>& list = prefix == 'M' ? plan.margin : plan.inside;
        if (it == current.end()) {
            InsetBoxSpec b;
            b.margin = prefix == 'M';
            b.number = number;
            list.push_back(b);
            it = current.insert_or_assign({prefix, number}, list.size() - 1).first;
        }
        return list[it->second];
    };
    for (const DynamicValue& d : graph.dynamics) {
        const std::string& name = d.name;
        if (const int k = number_after(name, "_INSET"); k > 0) {
            if (!Dynamics::flag_of(d)) {
                switched_off.insert(k);
                continue;
            }
            switched_off.erase(k);
            InsetBoxSpec b;
            b.number = k;
            plan.inside.push_back(b);
            current.insert_or_assign(std::make_pair('I', k), plan.inside.size() - 1);
            continue;
        }
        if (const int k = number_after(name, "_MARGIN"); k > 0) {
            const int side = side_of(trim(d.text), k);
            if (side == 0) continue;
            InsetBoxSpec b;
            b.margin = true;
            b.number = side;
            b.ncols = side <= 2 ? 6 : 2;
            plan.margin.push_back(b);
            current.insert_or_assign(std::make_pair('M', k), plan.margin.size() - 1);
            continue;
        }
        const char* pad_names[] = {"", "_PADTOP", "_PADBOTTOM", "_PADLEFT", "_PADRIGHT"};
        for (int s = 1; s <= 4; ++s)
            if (name == pad_names[s]) pads[s] = Dynamics::number_of(d);
        if (name == "_PADLEGEND") pad_legend = Dynamics::number_of(d);
        char prefix = 0;
        int number = 0, index = 0;
        std::string key;
        if (!split_name(name, &prefix, &number, &key, &index)) continue;
        if (prefix == 'I' && switched_off.count(number)) continue;
        InsetBoxSpec& b = box_for(prefix, number);
        const std::string text = trim(d.text);
        if (key == "VALIGN") b.valign = valign_of(text);
        else if (key == "HALIGN") b.halign = halign_of(text);
        else if (key == "HEADER") b.header = trim_right(d.text);
        else if (key == "BORDER") b.border = Dynamics::flag_of(d);
        else if (key == "CFILL") b.fill = Dynamics::flag_of(d);
        else if (key == "BGCOLOR") b.background = text;
        else if (key == "NCOLS") {
            const double n = Dynamics::number_of(d);
            if (std::isfinite(n) && n >= 1) b.ncols = static_cast<int>(std::min(n, 40.0));
        } else if (key == "GUTTER") {
            const double g = std::strtod(text.c_str(), nullptr);  // "4.000000 pct"
            if (std::isfinite(g) && g >= 0) b.gutter_percent = std::min(g, 50.0);
        } else if ((key == "LABEL" || key == "VALUE") && index > 0) {
            auto it = std::find_if(b.rows.begin(), b.rows.end(), [&](const InsetRowText& r) { return r.number == index; });
            if (it == b.rows.end()) {
                b.rows.push_back({index, "", "", false});
                it = b.rows.end() - 1;
            }
            if (key == "LABEL") {
                it->label = trim_right(d.text);
            } else {
                it->value = trim(d.text);
                it->has_value = true;
            }
        }
    }
    for (auto* list : {&plan.inside, &plan.margin})
        for (InsetBoxSpec& b : *list)
            std::stable_sort(b.rows.begin(), b.rows.end(),
                             [](const InsetRowText& a, const InsetRowText& c) { return a.number < c.number; });

    // the margins' room, each side's boxes stacked outward
    double used_w[5] = {}, used_h[5] = {};
    bool any[5] = {};
    for (const InsetBoxSpec& b : plan.margin) {
        const int s = b.number;
        const bool across = s <= 2;
        const double max_w = across ? width - 2 * edge_gap : width * 0.25 - used_w[s];
        const double max_h = across ? height * 0.25 - used_h[s] : height - 150 - used_h[s];
        InsetLayout layout;
        if (is_empty(b)) {
            layout.width = layout.height = 0;
        } else if (max_w > 2 * box_pad + 1 && max_h >= 2 * box_pad + line_height(least_size)) {
            layout = layout_box(b, Room{max_w, max_h, max_w, max_h}, b.gutter_percent / 100 * width);
        } else {
            // no room left on this side: the box is not drawn, and that is noted
            layout.total = lines_of(b).size();
            layout.clipped = true;
            layout.width = layout.height = 0;
        }
        plan.margin_layouts.push_back(layout);
        if (layout.height <= 0) continue;
        used_h[s] += layout.height + (any[s] ? edge_gap : 0);
        used_w[s] = std::max(used_w[s], layout.width);
        any[s] = true;
    }
    for (int s = 1; s <= 4; ++s) {
        if (!any[s]) continue;
        plan.pad[s] = std::isfinite(pads[s]) && pads[s] >= 0 ? std::min(pads[s], 50.0) : 5.0;
        plan.reserve[s] = (s <= 2 ? used_h[s] : used_w[s] + edge_gap) + plan.pad[s];
    }
    if (any[2] && legend_shown) {
        plan.pad_legend = std::isfinite(pad_legend) && pad_legend >= 0 ? std::min(pad_legend, 50.0) : 0.0;
        plan.reserve[2] += plan.pad_legend;
    }
    return plan;
}

void draw_margin_insets(Scene& scene, const InsetPlan& plan, const PixelBox& block, double top_start, double below_axis,
                        const std::string& graph_name, std::vector<GraphNote>* notes)
{
    double next[5] = {0, top_start, below_axis + plan.pad[2], block.y0, block.y0};
    for (std::size_t i = 0; i < plan.margin.size() && i < plan.margin_layouts.size(); ++i) {
        const InsetBoxSpec& b = plan.margin[i];
        const InsetLayout& l = plan.margin_layouts[i];
        note_cut(l, graph_name, notes);
        if (l.width <= 0 || l.height <= 0) continue;
        const int s = b.number;
        double x = 0;
        const char* where = "";
        switch (s) {
        case 1:
        case 2:
            x = std::max(edge_gap, std::min((block.x0 + block.x1) / 2 - l.width / 2, scene.width - edge_gap - l.width));
            where = s == 1 ? "top" : "bottom";
            break;
        case 3:
            x = edge_gap;
            where = "left";
            break;
        default:
            x = block.x1 + plan.pad[4];
            where = "right";
            break;
        }
        draw_box(scene, b, l, x, next[s], where, graph_name, notes);
        next[s] += l.height + edge_gap;
    }
}

CellInsets find_cell_insets(const GraphRecord& graph)
{
    CellInsets out;
    for (const TableInstance* t : graph.data) {
        if (t == nullptr) continue;
        const std::string suffix = ".InsetData";
        const bool by_path = t->template_path.size() >= suffix.size() &&
                             t->template_path.compare(t->template_path.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (t->name == "InsetData" || by_path) {
            out.table = t;
            break;
        }
    }
    if (out.table == nullptr) return out;
    for (std::size_t i = 0; i < out.table->columns.size(); ++i) {
        const TableColumn& c = out.table->columns[i];
        if (c.name == "Cprop" && (c.type == qel::column_type_double || c.type == qel::column_type_byte)) out.cprop = static_cast<int>(i);
        else if (c.name.rfind("InsetRow", 0) == 0 && c.type != qel::column_type_double && c.type != qel::column_type_byte)
            out.rows.push_back(static_cast<int>(i));
    }
    const Dynamics dyn{graph};
    out.box.header = trim_right(dyn.find("_INSETTITLE") ? dyn.find("_INSETTITLE")->text : std::string());
    out.box.valign = valign_of(dyn.text("_INSETVALIGN"));
    out.box.halign = halign_of(dyn.text("_INSETHALIGN"));
    out.box.border = dyn.flag("_INSETBORDER", true);
    out.box.fill = dyn.flag("_INSETCFILL", false);
    out.box.background = dyn.text("_INSETBGCOLOR");
    return out;
}

std::vector<int> inset_row_targets(const CellGrid& grid, std::size_t row_count, bool* by_group)
{
    std::vector<int> out;
    *by_group = false;
    if (grid.group && !grid.class1 && !grid.class2) {
        // one CLASS variable overlaid: row k is the k-th group of the one panel
        if (row_count != static_cast<std::size_t>(grid.groups)) return out;
        *by_group = true;
        for (std::size_t k = 0; k < row_count; ++k) out.push_back(static_cast<int>(k));
        return out;
    }
    if (grid.class1 && grid.class2 && !grid.group) {
        // two CLASS variables: row k is matrix position (k div Q, k mod Q)
        const std::size_t q = static_cast<std::size_t>(std::max(1, grid.cols));
        if (row_count != static_cast<std::size_t>(grid.rows) * q) return out;
        // the cell at each position (the last, should two share one), found by a look-up
        std::unordered_map<std::size_t, int> at;
        for (std::size_t i = 0; i < grid.cells.size(); ++i) {
            const auto [r, c] = grid.cells[i];
            if (r >= 0 && c >= 0 && static_cast<std::size_t>(c) < q)
                at[static_cast<std::size_t>(r) * q + static_cast<std::size_t>(c)] = static_cast<int>(i);
        }
        for (std::size_t k = 0; k < row_count; ++k) {
            const auto it = at.find(k);
            out.push_back(it == at.end() ? -1 : it->second);
        }
        return out;
    }
    // one CLASS variable, or two overlaid: row k is the k-th cell
    if (row_count != grid.cells.size()) return out;
    for (std::size_t k = 0; k < row_count; ++k) out.push_back(static_cast<int>(k));
    return out;
}

InsetRowsBy inset_rows_by(const CellGrid& grid, std::size_t cell_count, std::size_t row_count)
{
    if (row_count == 0) return InsetRowsBy::none;
    if (grid.group && !grid.class1 && !grid.class2)
        return row_count == static_cast<std::size_t>(grid.groups) ? InsetRowsBy::group : InsetRowsBy::none;
    if (grid.class1 && grid.class2 && !grid.group)
        return row_count == static_cast<std::size_t>(grid.rows) * static_cast<std::size_t>(std::max(1, grid.cols)) ? InsetRowsBy::place
                                                                                                                   : InsetRowsBy::none;
    return row_count == cell_count ? InsetRowsBy::cell : InsetRowsBy::none;
}

std::vector<std::size_t> inset_rows_of_cell(InsetRowsBy by, const CellGrid& grid, std::size_t row_count, std::size_t cell, int grid_row,
                                            int grid_col)
{
    std::vector<std::size_t> out;
    switch (by) {
    case InsetRowsBy::none: break;
    case InsetRowsBy::group:
        // one panel: every row is a group's box in it
        if (cell == 0)
            for (std::size_t k = 0; k < row_count; ++k) out.push_back(k);
        break;
    case InsetRowsBy::place: {
        const std::size_t q = static_cast<std::size_t>(std::max(1, grid.cols));
        if (grid_row < 0 || grid_col < 0 || static_cast<std::size_t>(grid_col) >= q) break;
        const std::size_t k = static_cast<std::size_t>(grid_row) * q + static_cast<std::size_t>(grid_col);
        if (k < row_count) out.push_back(k);
        break;
    }
    case InsetRowsBy::cell:
        if (cell < row_count) out.push_back(cell);
        break;
    }
    return out;
}

void draw_area_insets(Scene& scene, std::size_t first_item, const InsetPlan& plan, const CellInsets& cells,
                      const std::vector<std::size_t>& rows, const std::vector<Rgb>& strip_colours, const PixelBox& area,
                      const std::string& graph_name, std::vector<GraphNote>* notes, std::vector<LateInset>* late, bool cell)
{
    PixelBox room = area;
    std::vector<InsetBoxSpec> cell_boxes;
    if (cells.table != nullptr) {
        const TableInstance& t = *cells.table;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::size_t r = rows[i];
            if (r >= t.rows.size()) continue;
            // the proportion strip: missing draws none
            if (cells.cprop >= 0) {
                double share = t.rows.number(r, static_cast<std::size_t>(cells.cprop));
                if (std::isfinite(share) && room.y1 - room.y0 > strip_height) {
                    share = std::clamp(share, 0.0, 1.0);
                    const Rgb colour = i < strip_colours.size() ? strip_colours[i] : cprop_fill;
                    scene_begin(scene, "cprop", {{"data-cprop", pixels(share)}});
                    scene_rect(scene, "cprop-strip", {room.x0, room.y0, room.x1, room.y0 + strip_height}, &cprop_track, &frame_colour);
                    if (share > 0)
                        scene_rect(scene, "cprop-fill", {room.x0, room.y0, room.x0 + share * (room.x1 - room.x0), room.y0 + strip_height},
                                   &colour, nullptr);
                    scene_end(scene);
                    room.y0 += strip_height;
                }
            }
            InsetBoxSpec box = cells.box;
            for (int c : cells.rows) {
                const TableColumn& column = t.columns[static_cast<std::size_t>(c)];
                const std::string label = trim_right(column.label);
                const std::string value = trim(t.rows.text(r, static_cast<std::size_t>(c)));
                const bool no_label = trim(label).empty();
                if (value.empty()) {
                    if (!no_label) box.rows.push_back({0, label, "", false});
                } else if (no_label) {
                    box.rows.push_back({0, value, "", false});  // the cell legend: one line
                } else {
                    box.rows.push_back({0, label, value, true});
                }
            }
            if (!box.rows.empty()) cell_boxes.push_back(std::move(box));
        }
    }
    // each inside box at its own place; the InsetData boxes of the area (one per overlay
    // group) stacked at theirs
    std::vector<PlacedBlock> blocks;
    for (const InsetBoxSpec& b : plan.inside)
        if (!is_empty(b)) blocks.push_back({{&b}, {}, {}, true});
    PlacedBlock cell_block;
    for (const InsetBoxSpec& b : cell_boxes) cell_block.boxes.push_back(&b);
    if (!cell_block.boxes.empty()) blocks.push_back(std::move(cell_block));

    const std::vector<Obstacle> obstacles = obstacles_since(scene, first_item);
    const PixelBox image{edge_gap, edge_gap, scene.width - edge_gap, scene.height - edge_gap};
    const PixelBox inner{room.x0 + edge_gap, room.y0 + edge_gap, room.x1 - edge_gap, room.y1 - edge_gap};
    std::vector<PlacedBlock> drawn;
    std::vector<std::pair<std::size_t, std::size_t>> late_of;  // each drawn block's boxes in `late`, if there
    int dropped = 0;
    for (PlacedBlock& p : blocks) {
        // a box too big for its area at the readable size keeps that size and its place,
        // reaching past the area (a cell's box over its neighbours) but not past the graph
        Room r{inner.x1 - inner.x0, inner.y1 - inner.y0, image.x1 - image.x0, image.y1 - image.y0};
        std::vector<const InsetBoxSpec*> shown;
        double total = 0, widest = 0;
        for (const InsetBoxSpec* b : p.boxes) {
            if (r.fit_w < 2 * box_pad + 1 || r.hard_h < 2 * box_pad + line_height(least_size)) {
                if (notes)
                    notes->push_back({qel::msg::host::inset_does_not_fit.number, {graph_name, "0", std::to_string(lines_of(*b).size())}});
                continue;
            }
            InsetLayout layout = layout_box(*b, r, 0);
            note_cut(layout, graph_name, notes);
            r.fit_h -= layout.height + edge_gap;
            r.hard_h -= layout.height + edge_gap;
            total += layout.height + (shown.empty() ? 0 : edge_gap);
            widest = std::max(widest, layout.width);
            p.layouts.push_back(std::move(layout));
            shown.push_back(b);
        }
        if (shown.empty()) continue;
        p.boxes = std::move(shown);
        const std::string& valign = p.boxes[0]->valign;
        const std::string& halign = p.boxes[0]->halign;
        p.block = kept_within(block_at(valign, halign, widest, total, room), image);
        // a box that overlaps or touches an earlier one at its place is not drawn
        if (std::any_of(drawn.begin(), drawn.end(), [&](const PlacedBlock& q) { return touches(q.block, p.block); })) {
            ++dropped;
            continue;
        }
        const bool clear = covered(obstacles, p.block).empty();
        // a box across the area's edge is drawn once every cell and its axes are, so that
        // neither the cells drawn after this one nor the tick values cover it
        const bool across = late != nullptr && (widest > r.fit_w || total > inner.y1 - inner.y0);
        // (a cell's box is noted where it is drawn: it may not be)
        if (across && notes && !cell) notes->push_back({qel::msg::host::inset_across_plot_edge.number, {graph_name}});
        // the first box at the edge of the place, the others stacked away from it
        const bool bottom = valign == "BOTTOM";
        late_of.emplace_back(across ? late->size() : 0, across ? late->size() + p.boxes.size() : 0);
        double y = bottom ? p.block.y1 : p.block.y0;
        for (std::size_t i = 0; i < p.boxes.size(); ++i) {
            const InsetLayout& l = p.layouts[i];
            double x = p.block.x0;
            if (halign == "RIGHT") x = p.block.x1 - l.width;
            else if (halign == "CENTER") x = (p.block.x0 + p.block.x1) / 2 - l.width / 2;
            const double top = bottom ? y - l.height : y;
            if (across) late->push_back({*p.boxes[i], l, x, top, clear, room, cell, {}, 1, 1, 0, 0, {}});
            else draw_box(scene, *p.boxes[i], l, x, top, "inside", graph_name, notes, clear);
            y = bottom ? top - edge_gap : top + l.height + edge_gap;
        }
        drawn.push_back(std::move(p));
    }
    if (dropped > 0 && notes) notes->push_back({qel::msg::host::insets_overlap_earlier.number, {std::to_string(dropped), graph_name}});
    // a note for each box over the data, with a place that would keep it clear
    if (notes == nullptr) return;
    bool margin_taken[5] = {};
    for (const InsetBoxSpec& b : plan.margin)
        if (b.number >= 1 && b.number <= 4) margin_taken[b.number] = true;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const std::vector<std::string> words = covered(obstacles, drawn[i].block);
        if (words.empty()) continue;
        const std::string where = place_name(drawn[i].boxes[0]->valign, drawn[i].boxes[0]->halign);
        const std::string better = suggested_place(drawn[i], i, drawn, obstacles, room, margin_taken);
        const GraphNote note = better.empty() ? GraphNote{qel::msg::host::inset_covers_plot_data_nowhere.number, {where, joined(words)}}
                                              : GraphNote{qel::msg::host::inset_covers_plot_data.number, {where, joined(words), better}};
        // a box drawn late may in the end not be drawn, and then covers nothing
        const auto [first, end] = late_of[i];
        if (first == end) notes->push_back(note);
        for (std::size_t k = first; k < end; ++k) (*late)[k].covering = {note};
    }
}

namespace {

// The room a text of the scene takes, as the scene measured it: from its start along its
// direction by its width, from the ascent above the baseline to the descent below.
PixelBox text_bounds(const Primitive& p)
{
    const double a = p.angle * 3.14159265358979323846 / 180.0;
    const double ux = std::cos(a), uy = -std::sin(a);  // along the text
    const double vx = std::sin(a), vy = std::cos(a);   // down from the baseline
    const double x = p.paths.empty() || p.paths[0].size() < 2 ? 0 : p.paths[0][0];
    const double y = p.paths.empty() || p.paths[0].size() < 2 ? 0 : p.paths[0][1];
    PixelBox b{1e300, 1e300, -1e300, -1e300};
    for (double along : {0.0, p.width})
        for (double down : {-0.93 * p.font_size, 0.24 * p.font_size}) {
            const double cx = x + along * ux + down * vx, cy = y + along * uy + down * vy;
            b.x0 = std::min(b.x0, cx);
            b.x1 = std::max(b.x1, cx);
            b.y0 = std::min(b.y0, cy);
            b.y1 = std::max(b.y1, cy);
        }
    return b;
}

bool axis_text(const SceneItem& item)
{
    return item.kind == SceneItemKind::shape && item.shape.kind == PrimitiveKind::text &&
           (item.css_class.rfind("tick-value", 0) == 0 || item.css_class.rfind("axis-label", 0) == 0);
}

}  // namespace

namespace {

PixelBox frame_of(const LateInset& b, double x)
{
    const double x0 = std::floor(x) + 0.5, y0 = std::floor(b.y) + 0.5;
    return {x0, y0, x0 + b.layout.width, y0 + b.layout.height};
}

// Where each box goes along its area's side so that no box covers one drawn before it: a box
// that would moves beside the one it covers, keeping over the middle third of its own area and
// within the graph; when that runs into the graph's edge, the boxes before it give way
// towards the other side. False for each box that still covers an earlier one.
std::vector<bool> place_late_insets(std::vector<LateInset>& boxes, double graph_width)
{
    const std::size_t n = boxes.size();
    std::vector<double> lo(n), hi(n);
    for (std::size_t i = 0; i < n; ++i) {
        // the box keeps over the middle third of its area
        const double w = boxes[i].layout.width, third = (boxes[i].area.x1 - boxes[i].area.x0) / 3;
        lo[i] = std::max(edge_gap, boxes[i].area.x0 + third - w);
        hi[i] = std::min(graph_width - edge_gap - w - 1, boxes[i].area.x1 - third);
        if (lo[i] > hi[i]) lo[i] = hi[i] = boxes[i].x;
    }
    auto clear_of_earlier = [&](std::size_t i, double x) {
        const PixelBox f = frame_of(boxes[i], x);
        for (std::size_t j = 0; j < i; ++j)
            if (overlaps(frame_of(boxes[j], boxes[j].x), f)) return false;
        return true;
    };
    std::vector<bool> placed(n, true);
    for (std::size_t i = 0; i < n; ++i) {
        if (clear_of_earlier(i, boxes[i].x)) continue;
        const double w = boxes[i].layout.width, wanted = boxes[i].x;
        // beside each earlier box it would cover, the nearest place that covers none
        double best = NAN;
        for (std::size_t j = 0; j < i; ++j) {
            const PixelBox f = frame_of(boxes[j], boxes[j].x);
            for (double x : {std::ceil(f.x1), std::floor(f.x0) - 1 - w})
                if (x >= lo[i] && x <= hi[i] && clear_of_earlier(i, x) &&
                    (std::isnan(best) || std::abs(x - wanted) < std::abs(best - wanted)))
                    best = x;
        }
        if (!std::isnan(best)) {
            boxes[i].x = best;
            continue;
        }
        // as far as it may go away from the earlier box it covers, the earlier boxes in its
        // way moved aside in turn, nearest first, the other way
        double covered_middle = 0;
        for (std::size_t j = 0; j < i; ++j) {
            const PixelBox f = frame_of(boxes[j], boxes[j].x);
            if (overlaps(f, frame_of(boxes[i], wanted))) {
                covered_middle = (f.x0 + f.x1) / 2;
                break;
            }
        }
        const bool rightwards = covered_middle <= wanted + w / 2;
        std::vector<double> moved(n);
        for (std::size_t k = 0; k < n; ++k) moved[k] = boxes[k].x;
        moved[i] = rightwards ? hi[i] : lo[i];
        std::vector<std::size_t> order(i);
        for (std::size_t k = 0; k < i; ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return rightwards ? boxes[a].x > boxes[b].x : boxes[a].x < boxes[b].x; });
        std::vector<std::size_t> settled{i};
        bool ok = true;
        for (std::size_t j : order) {
            double x = moved[j];
            for (std::size_t tries = 0; tries <= settled.size(); ++tries) {
                const PixelBox f = frame_of(boxes[j], x);
                const auto in_way =
                    std::find_if(settled.begin(), settled.end(), [&](std::size_t k) { return overlaps(frame_of(boxes[k], moved[k]), f); });
                if (in_way == settled.end()) break;
                const PixelBox g = frame_of(boxes[*in_way], moved[*in_way]);
                x = rightwards ? std::floor(g.x0) - 1 - boxes[j].layout.width : std::ceil(g.x1);
            }
            if (x != moved[j] && (x < lo[j] || x > hi[j])) {
                ok = false;
                break;
            }
            moved[j] = x;
            settled.push_back(j);
        }
        for (std::size_t a = 0; a <= i && ok; ++a)
            for (std::size_t j = 0; j < a && ok; ++j)
                if (overlaps(frame_of(boxes[a], moved[a]), frame_of(boxes[j], moved[j]))) ok = false;
        if (ok)
            for (std::size_t k = 0; k <= i; ++k) boxes[k].x = moved[k];
        else placed[i] = false;
    }
    return placed;
}

}  // namespace

namespace {

PixelBox bounds_of(const Primitive& p) { return p.kind == PrimitiveKind::text ? text_bounds(p) : path_bounds(p); }

// What a late box may not cover, with whether it is a box: the legend, the titles, the axis
// labels, the cell labels and proportion strips, and the boxes drawn so far (a cell's strip
// around its label is not a value).
struct Kept {
    PixelBox at;
    bool box;
};
std::vector<Kept> kept_clear(const Scene& scene)
{
    std::vector<Kept> out;
    int legend = 0;  // depth inside the legend's group
    for (const SceneItem& item : scene.items) {
        if (item.kind == SceneItemKind::group_begin) {
            if (legend > 0 || item.css_class == "legend") ++legend;
            continue;
        }
        if (item.kind == SceneItemKind::group_end) {
            if (legend > 0) --legend;
            continue;
        }
        const std::string& c = item.css_class;
        const bool box = c == "inset-box" || c == "inset-fill";
        const bool text = item.shape.kind == PrimitiveKind::text &&
                          (c.rfind("axis-label", 0) == 0 || c == "cell-label" || c == "graph-title" || c == "by-line" || c == "reflabel");
        if (legend > 0 || box || text || c == "cprop-strip") {
            const PixelBox b = bounds_of(item.shape);
            if (b.x0 <= b.x1) out.push_back({b, box});
        }
    }
    return out;
}

// The layout that would let a box fit its cell: fewer rows or columns of cells, or fewer
// inset rows.
std::string fitting_layout(const LateInset& b)
{
    const double area_h = b.area.y1 - b.area.y0, area_w = b.area.x1 - b.area.x0;
    const double need_h = b.layout.height + 2 * edge_gap, need_w = b.layout.width + 2 * edge_gap;
    std::vector<std::string> ways;
    if (need_h > area_h && b.rows > 1 && b.pitch_h > 0) {
        const int rows = static_cast<int>(std::floor(b.rows * b.pitch_h / (need_h + b.pitch_h - area_h)));
        if (rows >= 1 && rows < b.rows) ways.push_back("NROWS=" + std::to_string(rows));
    }
    if (need_w > area_w && b.cols > 1 && b.pitch_w > 0) {
        const int cols = static_cast<int>(std::floor(b.cols * b.pitch_w / (need_w + b.pitch_w - area_w)));
        if (cols >= 1 && cols < b.cols) ways.push_back("NCOLS=" + std::to_string(cols));
    }
    const std::size_t rows = b.box.rows.size();
    if (need_h > area_h && rows > 1) {
        const double lh = line_height(b.layout.size);
        const double header = trim_right(b.box.header).empty() ? 0 : lh;
        std::size_t values = 0;
        for (const InsetLine& line : b.layout.lines) values += line.value;
        double fit = std::floor((area_h - 2 * edge_gap - 2 * box_pad - header) / lh);
        if (values > 0) fit = std::floor(fit / 2);
        if (fit >= 1 && fit < static_cast<double>(rows))
            ways.push_back("at most " + std::to_string(static_cast<int>(fit)) + (fit == 1 ? " inset row" : " inset rows"));
    }
    if (ways.empty()) return "fewer cells on a page or shorter labels";
    std::string text = ways[0];
    for (std::size_t k = 1; k < ways.size(); ++k) text += " or " + ways[k];
    return text;
}

}  // namespace

void draw_late_insets(Scene& scene, const std::vector<LateInset>& given, const std::string& graph_name, std::vector<GraphNote>* notes)
{
    if (given.empty()) return;
    std::vector<LateInset> boxes = given;
    place_late_insets(boxes, scene.width);
    const std::vector<Kept> kept = kept_clear(scene);
    const PixelBox image{0, 0, scene.width, scene.height};
    std::vector<PixelBox> frames;  // of the late boxes drawn
    std::vector<std::size_t> drawn;
    // 0 clear, 1 over another box, 2 over a label, a title or the legend, or off the graph
    auto blocked = [&](const PixelBox& f) {
        if (f.x0 < image.x0 || f.y0 < image.y0 || f.x1 > image.x1 || f.y1 > image.y1) return 2;
        for (const PixelBox& g : frames)
            if (overlaps(g, f)) return 1;
        int reason = 0;
        for (const Kept& k : kept)
            if (overlaps(k.at, f)) reason = std::max(reason, k.box ? 1 : 2);
        return reason;
    };
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        LateInset& b = boxes[i];
        if (!b.in_cell) {
            frames.push_back(frame_of(b, b.x));
            drawn.push_back(i);
            continue;
        }
        int reason = blocked(frame_of(b, b.x));
        // values under their labels, the box as narrow as its longest line, may keep it clear
        if (reason != 0) {
            std::vector<InsetLine> lines = split_values(b.layout.lines, b.layout.size, 0, {b.layout.pad, pair_gap});
            LateInset trial = b;
            trial.layout = measure(b.box, lines, b.layout.size, 0, {b.layout.pad, pair_gap});
            trial.layout.total = b.layout.total;
            trial.layout.shown = b.layout.shown;
            if (b.box.halign == "RIGHT") trial.x = b.x + b.layout.width - trial.layout.width;
            if (b.box.valign == "BOTTOM") trial.y = b.y + b.layout.height - trial.layout.height;
            if (trial.layout.lines.size() != b.layout.lines.size() && blocked(frame_of(trial, trial.x)) == 0) {
                b = trial;
                reason = 0;
            }
        }
        if (reason != 0) {
            if (notes)
                notes->push_back(
                    {qel::msg::host::inset_cell_box_not_drawn.number,
                     {graph_name, b.cell, reason == 1 ? "the inset of another cell" : "the axis or cell labels, a title or the legend",
                      fitting_layout(b)}});
            continue;
        }
        frames.push_back(frame_of(b, b.x));
        drawn.push_back(i);
    }
    // a tick value a box covers even in part would show a different number than it is: it
    // is left out rather than half hidden
    // (a cell's box keeps off the axis labels; a single plot's leaves out those it covers)
    std::erase_if(scene.items, [&](const SceneItem& item) {
        if (!axis_text(item)) return false;
        const bool label = item.css_class.rfind("tick-value", 0) != 0;
        const PixelBox t = text_bounds(item.shape);
        for (std::size_t k = 0; k < drawn.size(); ++k)
            if ((!label || !boxes[drawn[k]].in_cell) && touches(frames[k], t)) return true;
        return false;
    });
    for (const std::size_t i : drawn) {
        const LateInset& b = boxes[i];
        if (notes && b.in_cell) notes->push_back({qel::msg::host::inset_across_cell_edge.number, {graph_name}});
        if (notes) notes->insert(notes->end(), b.covering.begin(), b.covering.end());
        draw_box(scene, b.box, b.layout, b.x, b.y, "inside", graph_name, notes, b.clear);
    }
}

}  // namespace qelhost
