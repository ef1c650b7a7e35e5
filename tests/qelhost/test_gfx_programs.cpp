// The graphics programs of tests/e2e (gfx_single, gfx_panels) run through the real runner
// and module, their pages probed: pixels of the PNG and of the PDF rasterised by pdftoppm
// at points the recording shows to be free of later primitives, the SVG checked by xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/services.h"
#include "qelhost/qds/services.h"
#include "qelhost/lang/program.h"
#include "tests/support/fixture_rows.h"
#include "tests/support/program_run.h"
#include "tests/support/recording.h"
#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using qelhost::GraphSegment;
using qelhost::Primitive;
using qelhost::PrimitiveKind;
using qeltest::PngImage;

const std::string e2e_folder = std::string(QEL_SOURCE_DIR) + "/tests/e2e";

std::string shell(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

bool on_path(const std::string& tool) { return !shell("command -v " + tool + " 2>/dev/null").empty(); }

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One e2e program run on a device in a session of its own; its library reference to the
// data folder made absolute, the graphs under a fresh folder.
struct GraphicsProgram {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    qeltest::TempFolder out;
    int status = -1;

    GraphicsProgram(const std::string& name, const std::string& device)
    {
        const std::string program = qeltest::e2e_program(name);
        session.data().libraries["OUT"] = out.path.string();
        qelhost::set_graphics_mode(session, qelhost::GraphicsMode::device);
        session.graphics().device = device;
        session.graphics().gpath = graphs().string();
        qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
        status = runner.run(program);
    }
    fs::path graphs() const { return out.path / "graphs"; }
    std::vector<const GraphSegment*> pages() { return qeltest::rendered_segments(session.graphics()); }
    // Every file written under the graph folder, relative to it, sorted.
    std::vector<std::string> files() const
    {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(graphs(), ec))
            if (e.is_regular_file()) found.push_back(fs::relative(e.path(), graphs()).string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

bool same_rgb(const qelhost::Rgb& c, std::uint32_t rgb)
{
    return c[0] == ((rgb >> 16) & 0xFF) && c[1] == ((rgb >> 8) & 0xFF) && c[2] == (rgb & 0xFF);
}

struct Box {
    double x0, y0, x1, y1;
    bool holds(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

Box bounds(const Primitive& p, double margin)
{
    Box b{1e300, 1e300, -1e300, -1e300};
    for (const auto& path : p.paths)
        for (std::size_t i = 0; i + 1 < path.size(); i += 2) {
            b.x0 = std::min(b.x0, path[i]);
            b.x1 = std::max(b.x1, path[i]);
            b.y0 = std::min(b.y0, path[i + 1]);
            b.y1 = std::max(b.y1, path[i + 1]);
        }
    return {b.x0 - margin, b.y0 - margin, b.x1 + margin, b.y1 + margin};
}

double distance_to_segment(double x, double y, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay, length2 = dx * dx + dy * dy;
    const double t = length2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// Whether a primitive may have painted the point (device units), with 2 units to spare.
bool covers(const Primitive& p, double x, double y)
{
    if (p.kind == PrimitiveKind::dropped) return false;
    if (p.kind == PrimitiveKind::marker) {
        for (std::size_t i = 0; i < qelhost::marker_count(p); ++i)
            if (bounds(qelhost::single_marker(p, i), 2 + p.width).holds(x, y)) return true;
        return false;
    }
    if (p.kind == PrimitiveKind::text || p.fill) return bounds(p, 2 + p.width).holds(x, y);
    const double reach = p.width / 2 + 2;
    for (const auto& path : p.paths) {
        const std::size_t n = path.size() / 2;
        for (std::size_t i = 0; i + 1 < n + (p.closed ? 1 : 0); ++i) {
            const std::size_t j = (i + 1) % n;
            if (distance_to_segment(x, y, path[2 * i], path[2 * i + 1], path[2 * j], path[2 * j + 1]) <= reach) return true;
        }
    }
    return false;
}

// A point inside the filled rectangle `index` of the page that no later primitive touches,
// in device units.
std::optional<std::pair<double, double>> free_point(const GraphSegment& page, std::size_t index)
{
    const Box inside = bounds(page.primitives[index], -3);
    for (int i = 1; i < 20; ++i)
        for (int j = 1; j < 20; ++j) {
            const double x = inside.x0 + (inside.x1 - inside.x0) * i / 20, y = inside.y0 + (inside.y1 - inside.y0) * j / 20;
            bool hidden = false;
            for (std::size_t k = index + 1; k < page.primitives.size() && !hidden; ++k) hidden = covers(page.primitives[k], x, y);
            if (!hidden) return std::make_pair(x, y);
        }
    return std::nullopt;
}

std::vector<std::size_t> fills_of(const GraphSegment& page, std::uint32_t rgb)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < page.primitives.size(); ++i) {
        const Primitive& p = page.primitives[i];
        if (p.kind == PrimitiveKind::rectangle && p.fill && same_rgb(p.fill_colour, rgb)) found.push_back(i);
    }
    return found;
}

const Primitive* text_of(const GraphSegment& page, const std::string& text)
{
    for (const auto& p : page.primitives)
        if (p.kind == PrimitiveKind::text && p.text == text) return &p;
    return nullptr;
}

// The probes every picture of gfx_single passes, whatever wrote it: a white corner, the
// frame fill where nothing covers it, ink in the title's and the footnote's rows.
void probe_single_page(const PngImage& png, const GraphSegment& page)
{
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 480);
    const double scale = 640 / page.page.width;  // device units to pixels
    EXPECT_TRUE(png.near(2, 2, 0xFFFFFF)) << std::hex << png.at(2, 2);
    const auto frames = fills_of(page, 0xE0E0E0);
    ASSERT_EQ(frames.size(), 1u);
    const auto point = free_point(page, frames[0]);
    ASSERT_TRUE(point.has_value());
    const int px = static_cast<int>(point->first * scale), py = static_cast<int>(point->second * scale);
    EXPECT_TRUE(png.near(px, py, 0xE0E0E0)) << px << "," << py << ": " << std::hex << png.at(px, py);
    for (const std::string text : {"Widths of three lots", "Test data"}) {
        const Primitive* p = text_of(page, text);
        ASSERT_NE(p, nullptr) << text;
        const double baseline = p->paths[0][1];
        const int top = static_cast<int>((baseline - p->font_size) * scale),
                  bottom = static_cast<int>((baseline + 0.3 * p->font_size) * scale);
        const auto box = png.ink_box(0, std::max(top, 0), 639, std::min(bottom, 479));
        EXPECT_GE(box[0], 0) << "no ink in the row of '" << text << "'";
        // the ink spans a good part of the text's own width, not a stray dot
        const Box extent = bounds(*p, 0);
        EXPECT_GT(box[2] - box[0], 0.6 * (extent.x1 - extent.x0) * scale) << text;
    }
}

TEST(GfxPrograms, SingleHistogramPng)
{
    GraphicsProgram run("gfx_single", "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    EXPECT_EQ(run.files(), std::vector<std::string>{"GSEG/WIDTHS.png"});
    const auto pages = run.pages();
    ASSERT_EQ(pages.size(), 1u);
    PngImage png;
    ASSERT_TRUE(png.load((run.graphs() / "GSEG/WIDTHS.png").string()));
    probe_single_page(png, *pages[0]);
}

TEST(GfxPrograms, SingleHistogramSvg)
{
    GraphicsProgram run("gfx_single", "SVG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    ASSERT_EQ(run.files(), std::vector<std::string>{"GSEG/WIDTHS.svg"});
    const fs::path file = run.graphs() / "GSEG/WIDTHS.svg";
    const std::string svg = read_file(file);
    if (on_path("xmllint")) {
        EXPECT_EQ(shell("xmllint --noout '" + file.string() + "' 2>&1; echo rc=$?"), "rc=0\n");
    } else {
        // without xmllint: one root element that is closed at the end
        ASSERT_NE(svg.find("<svg"), std::string::npos);
        EXPECT_NE(svg.rfind("</svg>"), std::string::npos);
    }
    const auto root = svg.find("<svg");
    ASSERT_NE(root, std::string::npos);
    const std::string head = svg.substr(root, svg.find('>', root) - root);
    EXPECT_NE(head.find("width=\"480pt\""), std::string::npos) << head;
    EXPECT_NE(head.find("height=\"360pt\""), std::string::npos) << head;
    // texts are glyph outlines: nothing of the title or footnote in any element or attribute
    for (const char* word : {"Widths", "three", "lots", "Test data"}) EXPECT_EQ(svg.find(word), std::string::npos) << word;
    EXPECT_EQ(svg.find("<text"), std::string::npos);
}

TEST(GfxPrograms, SingleHistogramPdf)
{
    if (!on_path("pdftoppm") || !on_path("pdfinfo")) GTEST_SKIP() << "pdftoppm and pdfinfo (poppler-utils) are not installed";
    GraphicsProgram run("gfx_single", "PDF");
    ASSERT_EQ(run.status, 0) << run.log.str();
    ASSERT_EQ(run.files(), std::vector<std::string>{"GSEG/WIDTHS.pdf"});
    const fs::path file = run.graphs() / "GSEG/WIDTHS.pdf";
    const std::string info = shell("pdfinfo '" + file.string() + "'");
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("480 x 360 pts"), std::string::npos) << info;
    const std::string stem = (run.out.path / "raster").string();
    shell("pdftoppm -r 96 -png -singlefile '" + file.string() + "' '" + stem + "'");
    PngImage png;
    ASSERT_TRUE(png.load(stem + ".png"));
    const auto pages = run.pages();
    ASSERT_EQ(pages.size(), 1u);
    probe_single_page(png, *pages[0]);
}

// Two pages of comparative panels: A and B, then C; each side label sits in a box filled
// with the CFRAMESIDE= colour.
TEST(GfxPrograms, PanelsFillTheirSideLabelBoxes)
{
    GraphicsProgram run("gfx_panels", "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto files = run.files();
    ASSERT_EQ(files.size(), 2u);
    const auto pages = run.pages();
    ASSERT_EQ(pages.size(), 2u);
    const std::size_t boxes_per_page[] = {2, 1};
    const std::vector<std::vector<std::string>> labels = {{"A", "B"}, {"C"}};
    for (std::size_t k = 0; k < 2; ++k) {
        const GraphSegment& page = *pages[k];
        ASSERT_EQ(fs::path(page.file).parent_path(), run.graphs() / "GSEG");
        PngImage png;
        ASSERT_TRUE(png.load(page.file)) << page.file;
        ASSERT_EQ(png.width, 640);
        ASSERT_EQ(png.height, 480);
        EXPECT_TRUE(png.near(2, 2, 0xFFFFFF));
        const auto boxes = fills_of(page, 0xFFF0C0);
        ASSERT_EQ(boxes.size(), boxes_per_page[k]) << "page " << k + 1;
        for (std::size_t b : boxes) {
            const auto point = free_point(page, b);
            ASSERT_TRUE(point.has_value());
            const int px = static_cast<int>(point->first), py = static_cast<int>(point->second);
            EXPECT_TRUE(png.near(px, py, 0xFFF0C0)) << "page " << k + 1 << " at " << px << "," << py << ": " << std::hex << png.at(px, py);
        }
        for (const auto& label : labels[k]) EXPECT_NE(text_of(page, label), nullptr) << "side label " << label;
    }
}

// An annotate data set on a histogram: the label at the TARGET line's x (X = 13 in data
// units), the red line drawn where the recording puts it, the symbol.
TEST(GfxPrograms, AnnotatedHistogramPng)
{
    GraphicsProgram run("gfx_annotate", "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto pages = run.pages();
    ASSERT_EQ(pages.size(), 1u);
    const GraphSegment& page = *pages[0];
    const Primitive* label = text_of(page, "aim");
    ASSERT_NE(label, nullptr);
    bool on_target = false;
    const Primitive* red = nullptr;
    for (const auto& p : page.primitives) {
        if (p.kind != PrimitiveKind::line) continue;
        if (p.arguments[0] == p.arguments[2] && std::fabs(p.arguments[0] - label->arguments[0]) < 1e-5 && p.call == "ggdraw")
            on_target = true;
        if (same_rgb(p.colour, 0xFF0000)) red = &p;
    }
    EXPECT_TRUE(on_target) << "no vertical line at the label's x";
    ASSERT_NE(red, nullptr);
    int markers = 0;
    for (const auto& p : qeltest::drawn_primitives(page)) markers += p.kind == PrimitiveKind::marker;
    EXPECT_EQ(markers, 1);
    PngImage png;
    ASSERT_TRUE(png.load(page.file)) << page.file;
    // the middle of the red line, in pixels (the page is 640 x 480 device units)
    const auto& path = red->paths[0];
    const int px = static_cast<int>(std::lround((path[0] + path[2]) / 2)), py = static_cast<int>(std::lround((path[1] + path[3]) / 2));
    bool found = false;
    // red, or pink where the line falls between two pixel columns and is shared out
    auto reddish = [&](int x, int y) {
        const std::uint32_t p = png.at(x, y);
        const int red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
        return red > 200 && red - green > 60 && red - blue > 60;
    };
    for (int dx = -1; dx <= 1; ++dx) found = found || reddish(px + dx, py);
    EXPECT_TRUE(found) << px << "," << py << ": " << std::hex << png.at(px, py);
}

}  // namespace

namespace {

// The stored axis definitions of axis_definitions.qel on its first page: the ORDER= values
// as the horizontal ticks, evenly spaced on one baseline, the LABEL= text under them at the
// height it asks (1.2 percent of the page), the vertical label turned upwards and the
// texts of ticks 1 and 3.
TEST(GfxPrograms, StoredAxisDefinitionsOnThePage)
{
    GraphicsProgram run("axis_definitions", "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto pages = run.pages();
    ASSERT_FALSE(pages.empty());
    const GraphSegment& page = *pages[0];
    std::vector<const Primitive*> ticks;
    for (const char* t : {"10", "12", "14", "16", "18"}) {
        ticks.push_back(text_of(page, t));
        ASSERT_NE(ticks.back(), nullptr) << t;
    }
    const double step = ticks[1]->paths[0][0] - ticks[0]->paths[0][0];
    EXPECT_GT(step, 0);
    for (std::size_t k = 1; k < ticks.size(); ++k) {
        EXPECT_NEAR(ticks[k]->paths[0][0] - ticks[k - 1]->paths[0][0], step, 0.5);
        EXPECT_NEAR(ticks[k]->paths[0][1], ticks[0]->paths[0][1], 0.5);
    }
    const Primitive* label = text_of(page, "Width (mm)");
    ASSERT_NE(label, nullptr);
    EXPECT_GT(label->paths[0][1], ticks[0]->paths[0][1]);  // below the tick values (device y grows downwards)
    EXPECT_NEAR(label->font_size, 0.012 * page.page.height, 0.1 * 0.012 * page.page.height);
    const Primitive* vertical = text_of(page, "Percent");
    ASSERT_NE(vertical, nullptr);
    EXPECT_NEAR(std::fabs(vertical->angle), 90, 1e-9);
    EXPECT_NE(text_of(page, "0"), nullptr);
    EXPECT_NE(text_of(page, "20"), nullptr);

    PngImage png;
    ASSERT_TRUE(png.load((run.graphs() / "GSEG/CAPABILI.png").string()));
    const double scale = png.width / page.page.width;
    const Box extent = bounds(*label, 0);
    const auto box = png.ink_box(std::max(static_cast<int>(extent.x0 * scale), 0), std::max(static_cast<int>(extent.y0 * scale), 0),
                                 std::min(static_cast<int>(extent.x1 * scale), png.width - 1),
                                 std::min(static_cast<int>(extent.y1 * scale), png.height - 1));
    EXPECT_GE(box[0], 0) << "no ink where the label is";
}

}  // namespace

namespace {

// The x of a text's middle, device units (texts record their start).
double middle_x(const Primitive& p)
{
    const Box b = bounds(p, 0);
    return (b.x0 + b.x1) / 2;
}

std::size_t tallest_fill(const GraphSegment& page, const std::vector<std::size_t>& fills)
{
    std::size_t tallest = fills[0];
    for (std::size_t b : fills)
        if (bounds(page.primitives[b], 0).y0 < bounds(page.primitives[tallest], 0).y0) tallest = b;
    return tallest;
}

bool is_count(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The histogram with limit zones: blue in-spec bars, red bars beyond the limits, one count
// label per bar reading the widths of lots.csv in that bar, the HREF line at x(14).
TEST(GfxPrograms, HistogramZonesCountsAndReference)
{
    GraphicsProgram run("gfx_histogram", "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto pages = run.pages();
    ASSERT_EQ(pages.size(), 1u);
    const GraphSegment& page = *pages[0];
    PngImage png;
    ASSERT_TRUE(png.load(page.file)) << page.file;
    const auto blue = fills_of(page, 0x0000FF), red = fills_of(page, 0xFF0000);
    ASSERT_FALSE(blue.empty());
    ASSERT_FALSE(red.empty());
    const std::size_t tallest = tallest_fill(page, blue);
    // the last bar lies wholly above USL
    std::size_t last = red[0];
    for (std::size_t b : red)
        if (bounds(page.primitives[b], 0).x1 > bounds(page.primitives[last], 0).x1) last = b;
    for (std::size_t b : {tallest, last}) {
        const auto point = free_point(page, b);
        ASSERT_TRUE(point.has_value());
        const std::uint32_t colour = b == tallest ? 0x0000FF : 0xFF0000;
        const int px = static_cast<int>(point->first), py = static_cast<int>(point->second);
        EXPECT_TRUE(png.near(px, py, colour)) << px << "," << py << ": " << std::hex << png.at(px, py);
    }
    // the bars' extent, to tell count labels (over the bars) from tick labels (beside them)
    double left = 1e300, right = -1e300, bottom = -1e300;
    for (std::size_t b : blue) {
        const Box box = bounds(page.primitives[b], 0);
        left = std::min(left, box.x0), right = std::max(right, box.x1), bottom = std::max(bottom, box.y1);
    }
    for (std::size_t b : red) {
        const Box box = bounds(page.primitives[b], 0);
        left = std::min(left, box.x0), right = std::max(right, box.x1), bottom = std::max(bottom, box.y1);
    }
    // x of a horizontal tick value, from its label (the labels are the bin midpoints)
    auto x_of = [&](const std::string& value) {
        for (const auto& p : page.primitives)
            if (p.kind == PrimitiveKind::text && p.text == value && p.paths[0][1] > bottom) return middle_x(p);
        ADD_FAILURE() << "no tick label " << value;
        return 0.0;
    };
    // the widths of the lots per bar of width 1 round 12 .. 16, counted here from the data
    std::vector<double> widths;
    {
        std::ifstream in(e2e_folder + "/data/lots.csv");
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) widths.push_back(std::stod(line.substr(line.find(',') + 1)));
    }
    ASSERT_EQ(widths.size(), 25u);
    int labels = 0;
    for (const auto& p : page.primitives) {
        if (p.kind != PrimitiveKind::text || !is_count(p.text)) continue;
        const double x = middle_x(p), y = p.paths[0][1];
        if (x < left || x > right || y > bottom - 1) continue;
        ++labels;
        // the bar under the label: the midpoint whose tick is nearest
        int midpoint = 0;
        double nearest = 1e300;
        for (int m = 12; m <= 16; ++m)
            if (std::fabs(x_of(std::to_string(m)) - x) < nearest) nearest = std::fabs(x_of(std::to_string(m)) - x), midpoint = m;
        const long count = std::count_if(widths.begin(), widths.end(), [&](double w) { return w >= midpoint - 0.5 && w < midpoint + 0.5; });
        EXPECT_EQ(std::stol(p.text), count) << "label over the bar at " << midpoint;
    }
    EXPECT_EQ(labels, 5);
    // the HREF line: vertical at x(14), drawn over the frame height
    const double x14 = x_of("14");
    bool href = false;
    for (const auto& p : page.primitives)
        if (p.kind == PrimitiveKind::line && std::fabs(p.paths[0][0] - x14) < 1 && std::fabs(p.paths[0][2] - x14) < 1 &&
            std::fabs(p.paths[0][1] - p.paths[0][3]) > 0.5 * (bottom - 0))
            href = true;
    EXPECT_TRUE(href);
    // the limit lines at x(12), x(13) and x(15) carry their colour in the PNG (within 1 px)
    for (const std::string limit : {"12", "13", "15"}) {
        const double x = x_of(limit);
        const Primitive* line = nullptr;  // the longest vertical line there (not the tick mark)
        for (const auto& p : page.primitives)
            if (p.kind == PrimitiveKind::line && std::fabs(p.paths[0][0] - x) < 1 && std::fabs(p.paths[0][2] - x) < 1 &&
                (line == nullptr || std::fabs(p.paths[0][1] - p.paths[0][3]) > std::fabs(line->paths[0][1] - line->paths[0][3])))
                line = &p;
        ASSERT_NE(line, nullptr) << limit;
        const std::uint32_t colour = (line->colour[0] << 16) | (line->colour[1] << 8) | line->colour[2];
        const double y0 = std::min(line->paths[0][1], line->paths[0][3]), y1 = std::max(line->paths[0][1], line->paths[0][3]);
        for (double f : {0.1, 0.5, 0.9}) {
            const int py = static_cast<int>(y0 + f * (y1 - y0));
            bool found = false;
            // a dashed line (the USL) is looked for within one dash and gap of the probe
            const int reach = line->line_type == 1 ? 0 : 24;
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    found = found || png.near(static_cast<int>(std::lround(line->paths[0][0])) + dx, py + dy, colour,
                                              135);  // a 1-unit line off the pixel grid paints two half pixels
            EXPECT_TRUE(found) << "limit " << limit << " at " << line->paths[0][0] << "," << py << ": " << std::hex << colour << " vs "
                               << png.at(static_cast<int>(std::lround(line->paths[0][0])), py);
        }
    }
}

TEST(GfxPrograms, HistogramSvgAndPdf)
{
    {
        GraphicsProgram run("gfx_histogram", "SVG");
        ASSERT_EQ(run.status, 0) << run.log.str();
        ASSERT_EQ(run.files(), std::vector<std::string>{"GSEG/HIST.svg"});
        if (on_path("xmllint")) {
            EXPECT_EQ(shell("xmllint --noout '" + (run.graphs() / "GSEG/HIST.svg").string() + "' 2>&1; echo rc=$?"), "rc=0\n");
        }
    }
    if (!on_path("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    GraphicsProgram run("gfx_histogram", "PDF");
    ASSERT_EQ(run.status, 0) << run.log.str();
    ASSERT_EQ(run.files(), std::vector<std::string>{"GSEG/HIST.pdf"});
    const std::string stem = (run.out.path / "raster").string();
    shell("pdftoppm -r 96 -png -singlefile '" + (run.graphs() / "GSEG/HIST.pdf").string() + "' '" + stem + "'");
    PngImage png;
    ASSERT_TRUE(png.load(stem + ".png"));
    const auto pages = run.pages();
    ASSERT_EQ(pages.size(), 1u);
    const double scale = png.width / pages[0]->page.width;
    const auto blue = fills_of(*pages[0], 0x0000FF);
    ASSERT_FALSE(blue.empty());
    const auto point = free_point(*pages[0], tallest_fill(*pages[0], blue));
    ASSERT_TRUE(point.has_value());
    EXPECT_TRUE(png.near(static_cast<int>(point->first * scale), static_cast<int>(point->second * scale), 0x0000FF, 20));
}

// The probability plot: percent ticks at the normal quantiles (R qnorm), the 25 markers,
// and the annotate label with XSYS '2' and X = 50 at the x of the 50 percent tick, in blue
// on the PNG; the other three plots written too.
TEST(GfxPrograms, ProbabilityPlotTicksMarkersAndAnnotation)
{
    GraphicsProgram run("gfx_probplot", "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    EXPECT_EQ(run.files(), (std::vector<std::string>{"GSEG/CDF.png", "GSEG/PP.png", "GSEG/PROB.png", "GSEG/QQ.png"}));
    const GraphSegment* prob = nullptr;
    for (const GraphSegment* s : run.pages())
        if (fs::path(s->file).filename() == "PROB.png") prob = s;
    ASSERT_NE(prob, nullptr);
    const Primitive* median = text_of(*prob, "median");
    ASSERT_NE(median, nullptr);
    // tick labels below the plot: the lowest-placed text of each value
    auto tick_x = [&](const std::string& value) {
        const Primitive* best = nullptr;
        for (const auto& p : prob->primitives)
            if (p.kind == PrimitiveKind::text && p.text == value && (best == nullptr || p.paths[0][1] > best->paths[0][1])) best = &p;
        EXPECT_NE(best, nullptr) << value;
        return best != nullptr ? middle_x(*best) : 0.0;
    };
    struct Tick {
        const char* text;
        double q;  // R: qnorm(p / 100)
    };
    const Tick ticks[] = {{"1", -2.32634787404084076}, {"10", -1.28155156554460081}, {"25", -0.67448975019608171}, {"50", 0},
                          {"90", 1.28155156554460081}, {"99", 2.32634787404084076}};
    const double x1 = tick_x("1"), x99 = tick_x("99");
    ASSERT_GT(x99 - x1, 100);
    for (const Tick& t : ticks)
        EXPECT_NEAR(tick_x(t.text), x1 + (x99 - x1) * (t.q - ticks[0].q) / (ticks[5].q - ticks[0].q), 1.0) << t.text;
    EXPECT_NEAR(middle_x(*median), tick_x("50"), 1.0);
    EXPECT_EQ(qeltest::primitives_of(*prob, PrimitiveKind::marker).size(), 25u);
    PngImage png;
    ASSERT_TRUE(png.load(prob->file));
    const Box box = bounds(*median, 0);
    bool blue = false;
    for (int y = static_cast<int>(box.y0); y <= static_cast<int>(box.y1) && !blue; ++y)
        for (int x = static_cast<int>(box.x0); x <= static_cast<int>(box.x1) && !blue; ++x) blue = png.near(x, y, 0x0000FF, 90);
    EXPECT_TRUE(blue) << "no blue ink in the annotate label";
}

// Rows of an annotate data set in percent positions (XSYS '2') are drawn from a converted
// copy; what the notes say about its rows names the program's data set, not the copy.
TEST(GfxPrograms, ProbabilityPlotAnnotateNotesNameTheProgramsDataSet)
{
    qeltest::TempFolder lib;
    std::ofstream(lib.path / "marks.csv") << "FUNCTION,X,Y,XSYS,YSYS,TEXT,COLOR,SIZE\n"
                                          << "LABEL,50,50,2,1,median,BLUE,3\n"
                                          << "LABEL,0,50,2,1,none,BLUE,3\n";
    for (const char* statement : {"probplot width", "probplot width / normal(mu=est sigma=est)"}) {
        qeltest::ProgramRun run("libname t '" + lib.path.string() +
                                    "';\nproc capability data=plant.lots noprint annotate=t.marks;\n  var width;\n  " + statement +
                                    ";\nrun;\n",
                                qelhost::GraphicsMode::device, "PNG");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto notes = run.messages(1, 333);
        ASSERT_EQ(notes.size(), 1u) << statement << ": " << run.ids();
        EXPECT_EQ(notes[0]->args, (std::vector<std::string>{"T.marks", "1"})) << statement;
    }
}

// R's values for the lots' widths (tests/fixtures/lots_plots.csv from
// scripts/oracles/lots_plots.R): name -> values in index order.
std::map<std::string, std::vector<double>> lots_oracle()
{
    std::map<std::string, std::vector<double>> values;
    std::ifstream in(std::string(QEL_SOURCE_DIR) + "/tests/fixtures/lots_plots.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const auto a = line.find(','), b = line.find(',', a + 1);
        values[line.substr(0, a)].push_back(std::stod(line.substr(b + 1)));
    }
    return values;
}

const GraphSegment* page_named(GraphicsProgram& run, const std::string& file)
{
    for (const GraphSegment* s : run.pages())
        if (fs::path(s->file).filename() == file) return s;
    return nullptr;
}

bool reads_as_number(const std::string& text)
{
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
}

// The tick values of a page's axes, sorted as texts: the horizontal ones are the numbers
// written lowest on the page (one baseline), the vertical ones the numbers left of `x`
// (device units), above that baseline, that share the rightmost right edge there
// (right-justified).
double lowest_number_baseline(const GraphSegment& page)
{
    double lowest = -1e300;
    for (const auto& p : page.primitives)
        if (p.kind == PrimitiveKind::text && reads_as_number(p.text)) lowest = std::max(lowest, p.paths[0][1]);
    return lowest;
}
std::vector<std::string> horizontal_values(const GraphSegment& page)
{
    const double lowest = lowest_number_baseline(page);
    std::vector<std::string> found;
    for (const auto& p : page.primitives)
        if (p.kind == PrimitiveKind::text && reads_as_number(p.text) && std::fabs(p.paths[0][1] - lowest) < 0.5) found.push_back(p.text);
    std::sort(found.begin(), found.end());
    return found;
}
std::vector<std::string> vertical_values(const GraphSegment& page, double x)
{
    const double lowest = lowest_number_baseline(page);
    auto candidate = [&](const Primitive& p) {
        return p.kind == PrimitiveKind::text && reads_as_number(p.text) && p.paths[0][1] < lowest - 0.5 && bounds(p, 0).x1 < x;
    };
    double edge = -1e300;
    for (const auto& p : page.primitives)
        if (candidate(p)) edge = std::max(edge, bounds(p, 0).x1);
    std::vector<std::string> found;
    for (const auto& p : page.primitives)
        if (candidate(p) && std::fabs(bounds(p, 0).x1 - edge) < 0.5) found.push_back(p.text);
    std::sort(found.begin(), found.end());
    return found;
}

// One axis of a page in percent of the graphics area, from two of its tick marks: the short
// line (under 3 percent) across the axis nearest to each tick label's middle. The marks are
// drawn at the exact positions, the labels only centred on them.
struct PageAxis {
    double at_first = 0, at_last = 0, first = 0, last = 0;
    double operator()(double v) const { return at_first + (v - first) / (last - first) * (at_last - at_first); }
};
PageAxis axis_from_ticks(const GraphSegment& page, bool vertical, const std::string& first, const std::string& last, const Box& labels)
{
    auto mark = [&](const std::string& value) {
        const Primitive* label = nullptr;
        for (const auto& p : page.primitives)
            if (p.kind == PrimitiveKind::text && p.text == value && labels.holds(middle_x(p), bounds(p, 0).y0)) label = &p;
        EXPECT_NE(label, nullptr) << value;
        if (label == nullptr) return 0.0;
        const Box b = bounds(*label, 0);
        const double middle = vertical ? (1 - (b.y0 + b.y1) / 2 / page.page.height) * 100 : (b.x0 + b.x1) / 2 / page.page.width * 100;
        double best = 0, distance = 1e300;
        for (const auto& p : page.primitives) {
            if (p.kind != PrimitiveKind::line) continue;
            const auto& a = p.arguments;
            const bool across = vertical ? a[1] == a[3] && std::fabs(a[0] - a[2]) < 3 : a[0] == a[2] && std::fabs(a[1] - a[3]) < 3;
            const double at = vertical ? a[1] : a[0];
            if (across && std::fabs(at - middle) < distance) distance = std::fabs(at - middle), best = at;
        }
        EXPECT_LT(distance, 1.0) << "no tick mark by the label " << value;
        return best;
    };
    return {mark(first), mark(last), std::stod(first), std::stod(last)};
}

// The Q-Q plot with PCTLAXIS(GRID): the 25 markers at R's normal quantiles of the sorted
// widths, the line mean + sd x q between the quantile axis' ends, the axes' ranges, and the
// percent texts on the page above the frame at R's qnorm along the quantile axis, each
// with its tick pointing up and its grid line.
TEST(GfxPrograms, QqPlotMarkersLineAndPercentileAxis)
{
    const auto r = lots_oracle();
    GraphicsProgram run("gfx_probplot", "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const GraphSegment* qq = page_named(run, "QQ.png");
    ASSERT_NE(qq, nullptr);
    const double w = qq->page.width, h = qq->page.height;
    // the vertical axis' labels (left of every marker) and the horizontal ones (below them)
    const auto markers = qeltest::primitives_of(*qq, PrimitiveKind::marker);
    ASSERT_EQ(markers.size(), 25u);
    Box cloud{1e300, 1e300, -1e300, -1e300};
    for (const auto* m : markers) {
        const Box b = bounds(*m, 0);
        cloud = {std::min(cloud.x0, b.x0), std::min(cloud.y0, b.y0), std::max(cloud.x1, b.x1), std::max(cloud.y1, b.y1)};
    }
    const Box left_of{-1e300, -1e300, cloud.x0, 1e300}, below{-1e300, cloud.y1, 1e300, 1e300};
    EXPECT_EQ(vertical_values(*qq, cloud.x0), (std::vector<std::string>{"11", "12", "13", "14", "15", "16", "17"}));
    EXPECT_EQ(horizontal_values(*qq), (std::vector<std::string>{"-1", "-2", "0", "1", "2"}));
    const PageAxis x_of = axis_from_ticks(*qq, false, "-2", "2", below);
    const PageAxis y_of = axis_from_ticks(*qq, true, "11", "17", left_of);
    std::vector<std::pair<double, double>> at;
    for (const auto* m : markers) at.emplace_back(m->arguments[0], m->arguments[1]);
    std::sort(at.begin(), at.end());
    for (std::size_t i = 0; i < 25; ++i) {
        EXPECT_NEAR(at[i].first, x_of(r.at("qq_q")[i]), 1e-6) << i;
        EXPECT_NEAR(at[i].second, y_of(r.at("qq_x")[i]), 1e-6) << i;
    }
    // the distribution line ends at the quantile axis' ends, inside the data range
    const double mean = r.at("mean")[0], sd = r.at("sd")[0];
    bool line = false;
    for (const auto& p : qq->primitives)
        if (p.kind == PrimitiveKind::line && std::fabs(p.arguments[0] - x_of(-2)) < 1e-6 && std::fabs(p.arguments[2] - x_of(2)) < 1e-6)
            line =
                line || (std::fabs(p.arguments[1] - y_of(mean - 2 * sd)) < 1e-6 && std::fabs(p.arguments[3] - y_of(mean + 2 * sd)) < 1e-6);
    EXPECT_TRUE(line) << "no line from (-2, mean - 2 sd) to (2, mean + 2 sd)";
    // the percentile axis: the percents whose quantile lies within -2 .. 2, texts above the
    // frame (the top of the vertical axis) and on the page
    const double frame_top_y = (1 - y_of(17) / 100) * h;
    const auto& pct = r.at("pct");
    const auto& pct_q = r.at("pct_q");
    int shown = 0;
    for (std::size_t k = 0; k < pct.size(); ++k) {
        std::ostringstream name;
        name << pct[k];
        const Primitive* text = nullptr;
        for (const auto& p : qq->primitives)
            if (p.kind == PrimitiveKind::text && p.text == name.str() && bounds(p, 0).y1 < frame_top_y) text = &p;
        const bool within = pct_q[k] >= -2 && pct_q[k] <= 2;
        EXPECT_EQ(text != nullptr, within) << name.str();
        if (text == nullptr) continue;
        ++shown;
        const Box b = bounds(*text, 0);
        EXPECT_GE(b.y0, 0) << name.str() << " is off the page";
        EXPECT_NEAR(middle_x(*text) / w * 100, x_of(pct_q[k]), 100.0 / w) << name.str();
        int tick = 0, grid = 0;
        for (const auto& p : qq->primitives) {
            if (p.kind != PrimitiveKind::line || std::fabs(p.arguments[0] - x_of(pct_q[k])) > 1e-6 || p.arguments[0] != p.arguments[2])
                continue;
            if (p.arguments[1] >= y_of(17) && p.arguments[3] > p.arguments[1] && p.arguments[3] - p.arguments[1] < 3) ++tick;
            if (p.arguments[1] < y_of(11) + 1e-6 && p.arguments[3] > y_of(17) - 1e-6) ++grid;
        }
        EXPECT_EQ(tick, 1) << name.str();
        EXPECT_EQ(grid, 1) << name.str();
    }
    EXPECT_EQ(shown, 7);
}

// PCTLMINOR on a Q-Q plot's percentile axis: besides the major ticks at the percents, shorter
// ticks along the top at R's qnorm of the fixed minor percents (tests/fixtures/qq_minor_ticks.csv
// from scripts/oracles/qq_minor_ticks.R) that lie on the quantile axis (-2 to 2 for the lots),
// placed by the scale the major ticks give.
TEST(GfxPrograms, QqPercentileAxisMinorTicksAtTheMinorPercents)
{
    qeltest::ProgramRun run(
        "proc capability data=plant.lots noprint;\n  var width;\n"
        "  qqplot width / normal(mu=est sigma=est) pctlaxis pctlminor;\nrun;\n",
        qelhost::GraphicsMode::device);
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(pages.size(), 1u);
    const auto rows = qeltest::read_fixture_rows("qq_minor_ticks.csv");
    ASSERT_FALSE(rows.empty());
    std::vector<double> major_q, minor_q;  // the quantiles on the axis, in increasing order
    for (const auto& row : rows)
        if (row.v.at(1) >= -2 && row.v.at(1) <= 2) (row.group == "major" ? major_q : minor_q).push_back(row.v.at(1));
    std::sort(minor_q.begin(), minor_q.end());

    // the ticks along the top: short vertical lines pointing up, majors the longest
    struct Tick {
        double x, length;
    };
    std::vector<Tick> ticks;
    for (const auto& p : pages[0]->primitives) {
        const auto& a = p.arguments;
        if (p.kind == PrimitiveKind::line && a[0] == a[2] && a[3] > a[1] && a[3] - a[1] < 3) ticks.push_back({a[0], a[3] - a[1]});
    }
    ASSERT_FALSE(ticks.empty());
    double major_length = 0;
    for (const Tick& t : ticks) major_length = std::max(major_length, t.length);
    std::vector<double> majors, minors;
    for (const Tick& t : ticks) (t.length > major_length - 1e-9 ? majors : minors).push_back(t.x);
    std::sort(majors.begin(), majors.end());
    std::sort(minors.begin(), minors.end());
    ASSERT_EQ(majors.size(), major_q.size());

    // x(q) from the outer major ticks; the inner majors check the scale
    auto x_of = [&](double q) {
        return majors.front() + (q - major_q.front()) / (major_q.back() - major_q.front()) * (majors.back() - majors.front());
    };
    for (std::size_t i = 0; i < majors.size(); ++i) EXPECT_NEAR(majors[i], x_of(major_q[i]), 1e-6) << "major " << i;
    ASSERT_EQ(minors.size(), minor_q.size());
    for (std::size_t i = 0; i < minors.size(); ++i)
        EXPECT_NEAR(minors[i], x_of(minor_q[i]), 1e-6) << "minor " << i << " at qnorm " << minor_q[i];
}

// The CDF plot: the normal curve of 200 points on R's pnorm with the sample's mean and sd,
// and the empirical CDF as a step line of 2n + 2 points (n distinct widths) rising by 4
// percent at each sorted width; axes 11 .. 17 and 0 .. 100.
TEST(GfxPrograms, CdfPlotCurveAndEmpiricalSteps)
{
    const auto r = lots_oracle();
    GraphicsProgram run("gfx_probplot", "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const GraphSegment* cdf = page_named(run, "CDF.png");
    ASSERT_NE(cdf, nullptr);
    const auto lines = qeltest::primitives_of(*cdf, PrimitiveKind::polyline);
    const Primitive* curve = nullptr;
    const Primitive* steps = nullptr;
    const std::size_t distinct = static_cast<std::size_t>(r.at("distinct")[0]);
    for (const auto* p : lines) {
        if (p->paths.size() == 1 && p->paths[0].size() == 2 * 200) curve = p;
        if (p->paths.size() == 1 && p->paths[0].size() == 2 * (2 * distinct + 2)) steps = p;
    }
    ASSERT_NE(curve, nullptr) << "no curve of 200 points";
    ASSERT_NE(steps, nullptr) << "no step line of 2n + 2 points";
    Box plot = bounds(*steps, 0);
    EXPECT_EQ(horizontal_values(*cdf), (std::vector<std::string>{"11", "12", "13", "14", "15", "16", "17"}));
    EXPECT_EQ(vertical_values(*cdf, plot.x0), (std::vector<std::string>{"0", "100", "20", "40", "60", "80"}));
    const Box below{-1e300, plot.y1, 1e300, 1e300}, left_of{-1e300, -1e300, plot.x0, 1e300};
    const PageAxis x_of = axis_from_ticks(*cdf, false, "11", "17", below);
    const PageAxis y_of = axis_from_ticks(*cdf, true, "0", "100", left_of);
    // device units back to data: the recording keeps the path, not the call's percents
    const double w = cdf->page.width, h = cdf->page.height;
    auto value_x = [&](double px) { return 11 + (px / w * 100 - x_of(11)) / (x_of(17) - x_of(11)) * 6; };
    auto value_y = [&](double py) { return ((1 - py / h) * 100 - y_of(0)) / (y_of(100) - y_of(0)) * 100; };
    const double mean = r.at("mean")[0], sd = r.at("sd")[0];
    const double unit_x = 6 / ((x_of(17) - x_of(11)) / 100 * w), unit_y = 100 / ((y_of(100) - y_of(0)) / 100 * h);  // data per device unit
    for (std::size_t j = 0; j < 200; ++j) {
        const double x = value_x(curve->paths[0][2 * j]), y = value_y(curve->paths[0][2 * j + 1]);
        // pnorm through erfc; within a hundredth of a device unit both ways
        const double f = 50 * std::erfc(-(x - mean) / (sd * std::sqrt(2.0)));
        EXPECT_NEAR(y, f, 0.01 * unit_y + 0.01 * unit_x * 40) << j;
    }
    // the steps: up at each sorted width by 100 / n, flat between
    const auto& sorted = r.at("qq_x");
    const auto& path = steps->paths[0];
    EXPECT_NEAR(value_y(path[1]), 0, 0.01 * unit_y);
    EXPECT_NEAR(value_y(path.back()), 100, 0.01 * unit_y);
    for (std::size_t i = 0; i < distinct; ++i) {
        const double x0 = value_x(path[2 * (2 * i + 1)]), y0 = value_y(path[2 * (2 * i + 1) + 1]);
        const double x1 = value_x(path[2 * (2 * i + 2)]), y1 = value_y(path[2 * (2 * i + 2) + 1]);
        EXPECT_NEAR(x0, sorted[i], 0.01 * unit_x) << i;
        EXPECT_NEAR(x1, sorted[i], 0.01 * unit_x) << i;
        EXPECT_NEAR(y0, 100.0 * static_cast<double>(i) / 25, 0.01 * unit_y) << i;
        EXPECT_NEAR(y1, 100.0 * static_cast<double>(i + 1) / 25, 0.01 * unit_y) << i;
    }
}

// The P-P plot: the 25 markers at (R pnorm(x, mean, sd), ecdf(x)), the 45-degree line from
// (0, 0) to (1, 1) in data units, both axes 0 .. 1.
TEST(GfxPrograms, PpPlotMarkersAndDiagonal)
{
    const auto r = lots_oracle();
    GraphicsProgram run("gfx_probplot", "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const GraphSegment* pp = page_named(run, "PP.png");
    ASSERT_NE(pp, nullptr);
    const auto markers = qeltest::primitives_of(*pp, PrimitiveKind::marker);
    ASSERT_EQ(markers.size(), 25u);
    Box cloud{1e300, 1e300, -1e300, -1e300};
    for (const auto* m : markers) {
        const Box b = bounds(*m, 0);
        cloud = {std::min(cloud.x0, b.x0), std::min(cloud.y0, b.y0), std::max(cloud.x1, b.x1), std::max(cloud.y1, b.y1)};
    }
    const std::vector<std::string> values{"0", "0.2", "0.4", "0.6", "0.8", "1.0"};
    EXPECT_EQ(horizontal_values(*pp), values);
    EXPECT_EQ(vertical_values(*pp, cloud.x0 - 10), values);
    const Box below{-1e300, cloud.y1 + 10, 1e300, 1e300}, left_of{-1e300, -1e300, cloud.x0 - 10, 1e300};
    const PageAxis x_of = axis_from_ticks(*pp, false, "0", "1.0", below);
    const PageAxis y_of = axis_from_ticks(*pp, true, "0", "1.0", left_of);
    std::vector<std::pair<double, double>> at;
    for (const auto* m : markers) at.emplace_back(m->arguments[0], m->arguments[1]);
    std::sort(at.begin(), at.end());
    for (std::size_t i = 0; i < 25; ++i) {
        EXPECT_NEAR(at[i].first, x_of(r.at("pp_x")[i]), 1e-6) << i;
        EXPECT_NEAR(at[i].second, y_of(r.at("pp_y")[i]), 1e-6) << i;
    }
    bool diagonal = false;
    for (const auto& p : pp->primitives)
        if (p.kind == PrimitiveKind::line && std::fabs(p.arguments[0] - x_of(0)) < 1e-6 && std::fabs(p.arguments[1] - y_of(0)) < 1e-6 &&
            std::fabs(p.arguments[2] - x_of(1)) < 1e-6 && std::fabs(p.arguments[3] - y_of(1)) < 1e-6)
            diagonal = true;
    EXPECT_TRUE(diagonal);
}

// The percentile axis' label: above the top percent texts, and on rotated plots right of
// the percent texts along the right side, reading upwards or as upright letters one under
// the other (the blank leaving an empty line); always wholly on the page.
TEST(GfxPrograms, PercentileAxisLabelsOnThePage)
{
    GraphicsProgram run("gfx_qqlabels", "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    auto on_page = [](const GraphSegment& page, const Box& b) {
        return b.x0 >= 0 && b.y0 >= 0 && b.x1 <= page.page.width && b.y1 <= page.page.height;
    };
    // the percent texts: "5" to "95", those not on the quantile or data axes
    auto percent_box = [](const GraphSegment& page, const std::function<bool(const Primitive&)>& on_axis) {
        Box all{1e300, 1e300, -1e300, -1e300};
        for (const auto& p : page.primitives)
            if (p.kind == PrimitiveKind::text && (p.text == "5" || p.text == "25" || p.text == "75" || p.text == "95") && on_axis(p)) {
                const Box b = bounds(p, 0);
                all = {std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1), std::max(all.y1, b.y1)};
            }
        return all;
    };
    {
        const GraphSegment* top = page_named(run, "QQTOP.png");
        ASSERT_NE(top, nullptr);
        const Primitive* label = text_of(*top, "Normal Percentiles");
        ASSERT_NE(label, nullptr);
        const Box percents = percent_box(*top, [](const Primitive& p) { return p.paths[0][1] < 100; });
        ASSERT_LT(percents.x0, percents.x1);
        EXPECT_TRUE(on_page(*top, percents));
        EXPECT_TRUE(on_page(*top, bounds(*label, 0)));
        EXPECT_LT(bounds(*label, 0).y1, percents.y0 + 1);
    }
    {
        const GraphSegment* right = page_named(run, "QQRIGHT.png");
        ASSERT_NE(right, nullptr);
        const Primitive* label = text_of(*right, "Percent");
        ASSERT_NE(label, nullptr);
        EXPECT_NEAR(label->angle, 90, 1e-9);
        const Box percents = percent_box(*right, [&](const Primitive& p) { return bounds(p, 0).x0 > right->page.width / 2; });
        ASSERT_LT(percents.x0, percents.x1);
        EXPECT_TRUE(on_page(*right, bounds(*label, 0)));
        EXPECT_GT(bounds(*label, 0).x0, percents.x1 - 1);
    }
    const GraphSegment* turned = page_named(run, "QQTURNED.png");
    ASSERT_NE(turned, nullptr);
    const Box percents = percent_box(*turned, [&](const Primitive& p) { return bounds(p, 0).x0 > turned->page.width / 2; });
    ASSERT_LT(percents.x0, percents.x1);
    std::vector<const Primitive*> letters;
    for (const auto& p : turned->primitives)
        if (p.kind == PrimitiveKind::text && p.text.size() == 1 && std::string("Percnt").find(p.text) != std::string::npos &&
            bounds(p, 0).x0 > percents.x1 - 1)
            letters.push_back(&p);
    ASSERT_EQ(letters.size(), 7u);
    const std::string order = "Percent";
    for (std::size_t k = 0; k < letters.size(); ++k) {
        EXPECT_EQ(letters[k]->text, order.substr(k, 1));
        EXPECT_TRUE(on_page(*turned, bounds(*letters[k], 0))) << k;
        EXPECT_NEAR(letters[k]->paths[0][0], letters[0]->paths[0][0], 1e-9);
    }
    // one line per character of "Per cent", the blank's line left empty
    const double line = letters[1]->paths[0][1] - letters[0]->paths[0][1];
    EXPECT_GT(line, 0);
    EXPECT_NEAR(letters[3]->paths[0][1] - letters[2]->paths[0][1], 2 * line, 1e-3);
    EXPECT_NEAR(letters[6]->paths[0][1] - letters[0]->paths[0][1], 7 * line, 1e-3);
}

}  // namespace

// A comparative Q-Q plot with estimated normal lines: every panel draws its own lot's line
// (slope = that lot's standard deviation), not the key lot's. The panels share their axes,
// so on the page the slopes stand in the ratios of the lots' standard deviations.
TEST(GfxPrograms, ComparativeQqPanelsDrawTheirOwnLines)
{
    std::map<std::string, std::vector<double>> lots;
    std::ifstream in(e2e_folder + "/data/lots.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const auto a = line.find(','), b = line.find(',', a + 1);
        lots[line.substr(0, a)].push_back(std::stod(line.substr(a + 1, b - a - 1)));
    }
    std::vector<double> sds;
    for (const auto& [lot, x] : lots) {
        double mean = 0, ss = 0;
        for (double v : x) mean += v / static_cast<double>(x.size());
        for (double v : x) ss += (v - mean) * (v - mean);
        sds.push_back(std::sqrt(ss / static_cast<double>(x.size() - 1)));
    }
    ASSERT_EQ(sds.size(), 3u);
    GraphicsProgram run("gfx_qq_class", "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    std::vector<double> slopes;
    for (const GraphSegment* page : run.pages())
        for (const auto& p : page->primitives) {
            if (p.kind != PrimitiveKind::line) continue;
            const auto& a = p.arguments;
            if (std::fabs(a[2] - a[0]) > 1 && std::fabs(a[3] - a[1]) > 1) slopes.push_back((a[3] - a[1]) / (a[2] - a[0]));
        }
    ASSERT_EQ(slopes.size(), 3u) << "one distribution line per panel";
    std::sort(slopes.begin(), slopes.end());
    std::sort(sds.begin(), sds.end());
    for (std::size_t k = 1; k < 3; ++k) EXPECT_NEAR(slopes[k] / slopes[0], sds[k] / sds[0], 1e-9) << k;
}

namespace {

// Text heights far beyond the page (an inset's HEIGHT=, an axis label's HEIGHT= in percent)
// once overflowed the text layout's integer size: cairo failed to make the font and the
// page was drawn without the text. Now such a text is drawn at most as tall as the page, and
// a note says so once.
TEST(GfxPrograms, TextTallerThanThePageIsDrawnAtThePageHeight)
{
    struct Case {
        const char* what;
        const char* statements;
        const char* text;  // a text of the case that must be on the page
    };
    const Case cases[] = {
        {"axis label height",
         "axis1 label=(height=10000000 pct 'Diameter'); proc capability data=plant.bore noprint; var diam; histogram diam / haxis=axis1; "
         "run;",
         "Diameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qeltest::ProgramRun run(c.statements, qelhost::GraphicsMode::device);
        ASSERT_EQ(run.status, 0) << run.log.str();
        EXPECT_EQ(run.count(1, 327), 1) << run.ids();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        const qelhost::Primitive* text = text_of(*pages[0], c.text);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(text->font_size, 0);
        for (const auto& p : pages[0]->primitives)
            if (p.kind == PrimitiveKind::text) EXPECT_LE(p.font_size, pages[0]->page.height) << p.text;
        // drawn large: a good part of the page's height
        EXPECT_GT(text->font_size, pages[0]->page.height / 20) << c.text;
    }
    // an inset's height past the page is refused: the inset keeps its default height
    qeltest::ProgramRun inset("proc capability data=plant.bore noprint; var diam; histogram diam; inset n mean / height=4294967297; run;",
                              qelhost::GraphicsMode::device);
    ASSERT_EQ(inset.status, 0) << inset.log.str();
    EXPECT_EQ(inset.count(431, 1000), 1) << inset.ids();
    EXPECT_EQ(inset.count(1, 327), 0) << inset.ids();
    const auto pages = qeltest::rendered_segments(inset.session.graphics());
    ASSERT_EQ(pages.size(), 1u);
    const qelhost::Primitive* mean = text_of(*pages[0], "Mean");
    ASSERT_NE(mean, nullptr);
    EXPECT_GT(mean->font_size, 0);
    EXPECT_LT(mean->font_size, pages[0]->page.height / 20);
}

}  // namespace
