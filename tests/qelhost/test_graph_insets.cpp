// Insets drawn by the host from hand-made inset dynamics and InsetData objects: inside and
// margin boxes, per-cell boxes with proportion strips and cell legends, boxes too big for
// their room, escaping, and the PNG that goes with the SVG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/gfx/scene.h"
#include "qelhost/qds/graphs/graph_parts.h"
#include "qelhost/qds/graphs/graphs.h"
#include "qelhost/qds/graphs/insets.h"
#include "qelhost/qds/services.h"
#include "tests/support/recording.h"
#include "tests/support/stat_graph_host.h"

namespace {

namespace fs = std::filesystem;
using qeltest::attribute;
using qeltest::Column;
using qeltest::Dyn;
using qeltest::StatGraphSender;

using Host = qeltest::StatGraphHost;

struct Rect {
    double x0 = NAN, y0 = NAN, x1 = NAN, y1 = NAN;
};

// A drawn inset box: where, its frame, its texts in order.
struct Box {
    std::string place;
    Rect r;
    std::vector<std::string> texts;
    std::vector<double> text_y;
    std::vector<double> sizes;
};

std::vector<Box> boxes_of(const std::string& svg)
{
    std::vector<Box> out;
    const std::string start = "<g class=\"inset\"";
    for (std::size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at + 1)) {
        const std::string head = svg.substr(at, svg.find('>', at) - at);
        const std::string body = svg.substr(at, svg.find("</g>", at) - at);
        Box b;
        std::smatch m;
        if (std::regex_search(head, m, std::regex("data-place=\"([a-z]+)\""))) b.place = m[1];
        b.r = {attribute(head, "data-x0"), attribute(head, "data-y0"), attribute(head, "data-x1"), attribute(head, "data-y1")};
        const std::regex text("<text class=\"inset-[a-z]+\"[^>]* y=\"([-0-9.]+)\" [^>]*font-size=\"([0-9.]+)\"[^>]*>([^<]*)</text>");
        for (auto it = std::sregex_iterator(body.begin(), body.end(), text); it != std::sregex_iterator(); ++it) {
            b.text_y.push_back(std::stod((*it)[1]));
            b.sizes.push_back(std::stod((*it)[2]));
            b.texts.push_back((*it)[3]);
        }
        out.push_back(b);
    }
    return out;
}

// The plot areas with the SVG between one and the next.
struct Area {
    Rect r;
    std::string cell;
    std::string body;
};
std::vector<Area> areas_of(const std::string& svg)
{
    std::vector<Area> out;
    const std::string start = "<g class=\"plot-area\"";
    for (std::size_t at = svg.find(start); at != std::string::npos;) {
        const std::size_t next = svg.find(start, at + 1);
        const std::string head = svg.substr(at, svg.find('>', at) - at);
        Area a;
        a.r = {attribute(head, "data-px0"), attribute(head, "data-py0"), attribute(head, "data-px1"), attribute(head, "data-py1")};
        std::smatch m;
        if (std::regex_search(head, m, std::regex("data-cell=\"([^\"]*)\""))) a.cell = m[1];
        a.body = svg.substr(at, next == std::string::npos ? std::string::npos : next - at);
        out.push_back(a);
        at = next;
    }
    return out;
}

bool overlap(const Rect& a, const Rect& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

// The tick values and axis labels, each with the room its glyphs take (ascent and descent
// of the font around the baseline; a label turned a quarter runs upwards from its start).
struct AxisText {
    std::string what, text;
    Rect r;
};
std::vector<AxisText> axis_texts(const std::string& svg)
{
    std::vector<AxisText> out;
    const std::regex text(
        "<text class=\"((?:tick-value|axis-label)[^\"]*)\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" "
        "[^>]*font-size=\"([0-9.]+)\"([^>]*)>([^<]*)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator(); ++it) {
        const double x = std::stod((*it)[2]), y = std::stod((*it)[3]), size = std::stod((*it)[4]);
        const std::string rest = (*it)[5], s = (*it)[6];
        const double w = qelhost::scene_text_width(s, size);
        const Rect r = rest.find("rotate(-90") != std::string::npos ? Rect{x - 0.93 * size, y - w, x + 0.24 * size, y}
                                                                    : Rect{x, y - 0.93 * size, x + w, y + 0.24 * size};
        out.push_back({(*it)[1], s, r});
    }
    return out;
}

const std::vector<Column> bins = {{"BinX", 0, ""}, {"BinCount", 0, ""}};
const std::vector<std::vector<std::string>> bin_rows = {{"9.25", "10"}, {"9.75", "30"}, {"10.25", "40"}, {"10.75", "20"}};

// The dynamics the module sends for the first program of the feature: an NE box, a
// fitted-distribution box in the right margin, a two-pair box in the top margin.
const std::string hostile = "<b>&\"'";
std::vector<Dyn> summary_insets()
{
    return {Dyn::b("_INSET1", true),
            Dyn::t("_I1_VALIGN", "TOP"),
            Dyn::t("_I1_HALIGN", "RIGHT"),
            Dyn::t("_I1_HEADER", "Summary " + hostile),
            Dyn::b("_I1_BORDER", true),
            Dyn::b("_I1_CFILL", true),
            Dyn::t("_I1_BGCOLOR", "GraphBackground:Color"),
            Dyn::t("_I1_LABEL1", "N"),
            Dyn::t("_I1_VALUE1", "40"),
            Dyn::t("_I1_LABEL2", "Mean"),
            Dyn::t("_I1_VALUE2", "10.0123"),
            Dyn::t("_I1_LABEL3", "Std Dev " + hostile),
            Dyn::t("_I1_VALUE3", "0.4567"),
            Dyn::t("_I1_LABEL4", "Cpk"),
            Dyn::t("_I1_VALUE4", "bad\xff"),
            Dyn::d("_PADRIGHT", 5),
            Dyn::t("_MARGIN4", "RIGHT"),
            Dyn::d("_M4_NCOLS", 2),
            Dyn::t("_M4_GUTTER", "4.000000 pct"),
            Dyn::b("_M4_BORDER", true),
            Dyn::b("_M4_CFILL", false),
            Dyn::t("_M4_LABEL1", "Normal"),
            Dyn::t("_M4_LABEL2", "   Mean (Mu)"),
            Dyn::t("_M4_VALUE2", "10.01"),
            Dyn::t("_M4_LABEL3", "   Std Dev (Sigma)"),
            Dyn::t("_M4_VALUE3", "0.457"),
            Dyn::d("_PADTOP", 5),
            Dyn::t("_MARGIN1", "TOP"),
            Dyn::d("_M1_NCOLS", 4),
            Dyn::t("_M1_GUTTER", "6.000000 pct"),
            Dyn::b("_M1_BORDER", true),
            Dyn::b("_M1_CFILL", false),
            Dyn::t("_M1_LABEL1", "Minimum"),
            Dyn::t("_M1_VALUE1", "9.1"),
            Dyn::t("_M1_LABEL2", "Maximum"),
            Dyn::t("_M1_VALUE2", "10.9"),
            Dyn::b("_MARGININSET", true),
            Dyn::d("_PADLEGEND", 5)};
}

const std::vector<Dyn> one_panel = {Dyn::d("_NROWS", 1), Dyn::d("_NCOLS", 1), Dyn::d("_PANEL", 1)};

TEST(GraphInsets, InsideAndMarginBoxesFromDynamics)
{
    Host h;
    h.step([&] {
        StatGraphSender s;
        s.manager = h.manager();
        s.data("HistogramData", "vq.capab.HistogramData", bins, bin_rows);
        // room above the bars, so that the NE box covers none and stays in its corner
        std::vector<Dyn> list = summary_insets();
        list.push_back(Dyn::d("_YMAX", 80));
        EXPECT_EQ(s.graph("Histogram", "Histogram", "vq.capab.Graphics.Histogram", one_panel, list), 0);
        EXPECT_EQ(s.failures, 0);
    });
    auto graphs = h.graphs();
    ASSERT_EQ(graphs.size(), 1u);
    const std::string& svg = graphs[0]->graph_svg;
    const auto areas = areas_of(svg);
    ASSERT_EQ(areas.size(), 1u);
    const Rect plot = areas[0].r;
    const auto boxes = boxes_of(svg);
    ASSERT_EQ(boxes.size(), 3u);

    // the NE box: header, then label and value of each row in order, texts escaped
    const Box& ne = boxes[0];
    EXPECT_EQ(ne.place, "inside");
    const std::vector<std::string> ne_texts = {"Summary &lt;b&gt;&amp;&quot;&#39;", "N",      "40",  "Mean",           "10.0123",
                                               "Std Dev &lt;b&gt;&amp;&quot;&#39;", "0.4567", "Cpk", "bad\xEF\xBF\xBD"};
    EXPECT_EQ(ne.texts, ne_texts);
    EXPECT_NE(svg.find("font-weight=\"bold\" fill=\"#202020\" xml:space=\"preserve\">Summary"), std::string::npos) << "header is bold";
    EXPECT_LE(std::fabs(plot.x1 - ne.r.x1), 6.0);
    EXPECT_LE(std::fabs(ne.r.y0 - plot.y0), 6.0);
    EXPECT_GT(ne.r.x0, plot.x0);
    EXPECT_EQ(svg.find("<b>"), std::string::npos);
    EXPECT_EQ(svg.find('\xff'), std::string::npos);
    // label and value on one line, the value after the widest label
    EXPECT_EQ(ne.text_y[1], ne.text_y[2]);
    EXPECT_LT(ne.text_y[1], ne.text_y[3]);

    // the right margin box lies right of the plot area, the top one above it; neither overlaps it
    const Box& rm = boxes[1];
    const Box& tm = boxes[2];
    EXPECT_EQ(rm.place, "right");
    EXPECT_EQ(tm.place, "top");
    EXPECT_GE(rm.r.x0, plot.x1 + 4);
    EXPECT_LE(rm.r.x1, 640);
    EXPECT_LE(tm.r.y1, plot.y0 - 4);
    EXPECT_GE(tm.r.y0, 22);  // under the title
    EXPECT_FALSE(overlap(rm.r, plot));
    EXPECT_FALSE(overlap(tm.r, plot));
    EXPECT_FALSE(overlap(rm.r, tm.r));
    // the distribution's name spans the row above its parameters
    EXPECT_EQ(rm.texts, (std::vector<std::string>{"Normal", "   Mean (Mu)", "10.01", "   Std Dev (Sigma)", "0.457"}));
    EXPECT_LT(rm.text_y[0], rm.text_y[1]);
    // four text columns: both pairs on one line
    EXPECT_EQ(tm.texts, (std::vector<std::string>{"Minimum", "9.1", "Maximum", "10.9"}));
    EXPECT_EQ(tm.text_y[0], tm.text_y[3]);

    // the PNG shows the NE box's frame at its corner
    qeltest::PngImage png;
    ASSERT_TRUE(png.load(graphs[0]->graph_file));
    const int cx = static_cast<int>(std::floor(ne.r.x1)), cy = static_cast<int>(std::floor(ne.r.y0));
    EXPECT_TRUE(png.near(cx, cy + 3, 0x3c3c3c, 12)) << std::hex << png.at(cx, cy + 3);
    EXPECT_TRUE(png.near(cx - 3, cy, 0x3c3c3c, 12)) << std::hex << png.at(cx - 3, cy);
    EXPECT_TRUE(png.near(cx - 2, cy + 2, 0xffffff, 12)) << "the fill inside the frame";

    std::ofstream(h.folder.path / "g.svg") << svg;
    EXPECT_EQ(std::system(("xmllint --noout " + (h.folder.path / "g.svg").string()).c_str()), 0);
}

// A box's fill names the style's background or wall colour; the PNG shows it inside the box's
// frame, over the plot area's walls and outside the area on the page. Any other value fills
// with the background and is noted once per graph.
TEST(GraphInsets, FillsFromTheStyleColours)
{
    struct Case {
        const char* fill;  // _BGCOLOR of both boxes
        bool filled;       // _CFILL
        std::uint32_t inside, margin;
        int notes;
    };
    constexpr std::uint32_t white = 0xffffff, walls = 0xeef2f7;
    const Case cases[] = {
        {"GraphBackground:Color", true, white, white, 0},
        {"GraphWalls:Color", true, walls, walls, 0},
        {"RED", true, white, white, 1},
        {"GraphWalls:Color", false, walls, white, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fill) + (c.filled ? " filled" : " not filled"));
        Host h;
        h.step([&] {
            StatGraphSender s;
            s.manager = h.manager();
            // low bars, so that the inside box at the top left lies over the walls alone
            s.data("HistogramData", "vq.capab.HistogramData", bins, {{"9.25", "1"}, {"9.75", "2"}, {"10.25", "2"}, {"10.75", "1"}});
            std::vector<Dyn> list = {Dyn::d("_YMAX", 40)};
            for (const char* p : {"_I1_", "_M4_"}) {
                const std::string k = p;
                if (k == "_I1_")
                    list.insert(list.end(), {Dyn::b("_INSET1", true), Dyn::t("_I1_VALIGN", "TOP"), Dyn::t("_I1_HALIGN", "LEFT")});
                else list.insert(list.end(), {Dyn::d("_PADRIGHT", 5), Dyn::t("_MARGIN4", "RIGHT"), Dyn::d("_M4_NCOLS", 2)});
                list.insert(list.end(), {Dyn::b(k + "BORDER", true), Dyn::b(k + "CFILL", c.filled), Dyn::t(k + "BGCOLOR", c.fill),
                                         Dyn::t(k + "LABEL1", "N"), Dyn::t(k + "VALUE1", "40")});
            }
            EXPECT_EQ(s.graph("Histogram", "Histogram", "vq.capab.Graphics.Histogram", one_panel, list), 0);
        });
        const auto graphs = h.graphs();
        ASSERT_EQ(graphs.size(), 1u);
        const auto boxes = boxes_of(graphs[0]->graph_svg);
        ASSERT_EQ(boxes.size(), 2u);
        qeltest::PngImage png;
        ASSERT_TRUE(png.load(graphs[0]->graph_file));
        // just inside each frame's bottom left corner, below the text
        for (const Box& b : boxes) {
            const int x = static_cast<int>(std::floor(b.r.x0)) + 2, y = static_cast<int>(std::floor(b.r.y1)) - 2;
            const std::uint32_t want = b.place == "inside" ? c.inside : c.margin;
            EXPECT_TRUE(png.near(x, y, want, 3)) << b.place << ": " << std::hex << png.at(x, y);
        }
        EXPECT_EQ(h.notes(387), c.notes);
    }
}

// rsvg-convert's raster of our SVG agrees with our PNG inside every inset box.
TEST(GraphInsets, SvgRasterisedMatchesThePngInTheBoxes)
{
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsvg-convert is not installed";
    Host h;
    h.step([&] {
        StatGraphSender s;
        s.manager = h.manager();
        s.data("HistogramData", "vq.capab.HistogramData", bins, bin_rows);
        EXPECT_EQ(s.graph("Histogram", "Histogram", "vq.capab.Graphics.Histogram", one_panel, summary_insets()), 0);
    });
    const auto graphs = h.graphs();
    ASSERT_EQ(graphs.size(), 1u);
    const fs::path svg = h.folder.path / "g.svg", raster = h.folder.path / "g.png";
    std::ofstream(svg) << graphs[0]->graph_svg;
    ASSERT_EQ(std::system(("rsvg-convert -w 640 -h 480 -b white -o " + raster.string() + " " + svg.string()).c_str()), 0);
    qeltest::PngImage ours, theirs;
    ASSERT_TRUE(ours.load(graphs[0]->graph_file));
    ASSERT_TRUE(theirs.load(raster.string()));
    for (const Box& b : boxes_of(graphs[0]->graph_svg)) {
        double total = 0, count = 0;
        for (int y = static_cast<int>(b.r.y0); y <= static_cast<int>(b.r.y1); ++y)
            for (int x = static_cast<int>(b.r.x0); x <= static_cast<int>(b.r.x1); ++x, ++count)
                for (int shift = 0; shift <= 16; shift += 8)
                    total +=
                        std::abs(static_cast<int>((ours.at(x, y) >> shift) & 0xFF) - static_cast<int>((theirs.at(x, y) >> shift) & 0xFF)) /
                        3.0;
        EXPECT_LT(total / count, 8.0) << b.place;  // text edges differ a little
    }
}

qelhost::DynamicValue text(const std::string& name, const std::string& v) { return {name, 66, v, 0}; }
qelhost::DynamicValue flag(const std::string& name, bool v) { return {name, 13, v ? "1" : "0", v ? 1.0 : 0.0}; }
qelhost::DynamicValue number(const std::string& name, double v) { return {name, 5, "", v}; }

std::string draw(const qelhost::GraphRecord& graph, std::vector<qelhost::GraphNote>* notes = nullptr)
{
    qelhost::Scene scene;
    std::vector<qelhost::GraphNote> ignored;
    EXPECT_TRUE(qelhost::build_graph_scene(graph, &scene, notes ? notes : &ignored));
    return qelhost::scene_svg(scene);
}

// A histogram without bars: every inside box stands at its own place.
qelhost::TableInstance empty_histogram_table()
{
    qelhost::TableInstance t;
    t.columns.resize(2);
    t.columns[0].name = "BinX";
    t.columns[1].name = "BinCount";
    return t;
}

qelhost::TableInstance histogram_table()
{
    qelhost::TableInstance t;
    t.columns.resize(2);
    t.columns[0].name = "BinX";
    t.columns[1].name = "BinCount";
    for (double x : {9.25, 9.75, 10.25, 10.75}) t.rows.push_back({{x, ""}, {20, ""}});
    return t;
}

void add_inside_box(qelhost::GraphRecord& g, int k, const std::string& valign, const std::string& halign, int rows,
                    const std::string& label = "Row")
{
    const std::string p = "_I" + std::to_string(k) + "_";
    g.dynamics.push_back(flag("_INSET" + std::to_string(k), true));
    g.dynamics.push_back(text(p + "VALIGN", valign));
    g.dynamics.push_back(text(p + "HALIGN", halign));
    g.dynamics.push_back(flag(p + "BORDER", true));
    for (int r = 1; r <= rows; ++r) {
        g.dynamics.push_back(text(p + "LABEL" + std::to_string(r), label + " " + std::to_string(r)));
        g.dynamics.push_back(text(p + "VALUE" + std::to_string(r), std::to_string(r * 11)));
    }
}

// Each alignment puts the box 4 px from the frame's edge, or centres it; a box that overlaps
// or touches an earlier one at its place is not drawn (one note), boxes apart are all drawn.
TEST(GraphInsets, PlacementAndOverlaps)
{
    const qelhost::TableInstance table = empty_histogram_table();
    struct Case {
        const char* valign;
        const char* halign;
    };
    for (const Case& c : std::vector<Case>{{"TOP", "LEFT"},
                                           {"TOP", "CENTER"},
                                           {"TOP", "RIGHT"},
                                           {"CENTER", "LEFT"},
                                           {"CENTER", "CENTER"},
                                           {"CENTER", "RIGHT"},
                                           {"BOTTOM", "LEFT"},
                                           {"BOTTOM", "CENTER"},
                                           {"BOTTOM", "RIGHT"},
                                           {"", ""}}) {
        qelhost::GraphRecord g;
        g.template_path = "vq.capab.Graphics.Histogram";
        g.data = {&table};
        add_inside_box(g, 1, c.valign, c.halign, 3);
        const std::string svg = draw(g);
        const Rect plot = areas_of(svg).at(0).r;
        const auto boxes = boxes_of(svg);
        ASSERT_EQ(boxes.size(), 1u);
        const Rect b = boxes[0].r;
        const std::string v = c.valign, hz = c.halign;
        SCOPED_TRACE(v + "/" + hz);
        // LEFT and TOP are also the defaults
        const double want_x = hz == "RIGHT"    ? plot.x1 - 4 - (b.x1 - b.x0)
                              : hz == "CENTER" ? (plot.x0 + plot.x1 - (b.x1 - b.x0)) / 2
                                               : plot.x0 + 4;
        const double want_y = v == "BOTTOM"   ? plot.y1 - 4 - (b.y1 - b.y0)
                              : v == "CENTER" ? (plot.y0 + plot.y1 - (b.y1 - b.y0)) / 2
                                              : plot.y0 + 4;
        EXPECT_NEAR(b.x0, want_x, 1.5);
        EXPECT_NEAR(b.y0, want_y, 1.5);
    }
    struct Overlap {
        const char* what;
        std::vector<std::pair<const char*, const char*>> places;  // valign, halign of each box in order
        int rows;
        std::vector<std::string> drawn;  // the first label of each box drawn
        int notes;
    };
    const std::vector<Overlap> overlaps = {
        // three at one place: the first stays, the two later ones are left out
        {"one place", {{"BOTTOM", "RIGHT"}, {"BOTTOM", "RIGHT"}, {"BOTTOM", "RIGHT"}}, 2, {"Box1 1"}, 1},
        // a tall box at the top right and a short one at the top left do not touch: both stay
        {"NE and NW", {{"TOP", "RIGHT"}, {"TOP", "LEFT"}}, 12, {"Box1 1", "Box2 1"}, 0},
        // a tall box on the left reaches down to the one at the bottom left
        {"NW and SW", {{"TOP", "LEFT"}, {"BOTTOM", "LEFT"}}, 26, {"Box1 1"}, 1},
        // all eight compass places, boxes of two rows: none touches another
        {"eight places",
         {{"TOP", "LEFT"},
          {"TOP", "CENTER"},
          {"TOP", "RIGHT"},
          {"CENTER", "LEFT"},
          {"CENTER", "RIGHT"},
          {"BOTTOM", "LEFT"},
          {"BOTTOM", "CENTER"},
          {"BOTTOM", "RIGHT"}},
         2,
         {"Box1 1", "Box2 1", "Box3 1", "Box4 1", "Box5 1", "Box6 1", "Box7 1", "Box8 1"},
         0},
    };
    for (const Overlap& c : overlaps) {
        SCOPED_TRACE(c.what);
        qelhost::GraphRecord g;
        g.template_path = "vq.capab.Graphics.Histogram";
        g.data = {&table};
        int k = 0;
        for (const auto& [v, hz] : c.places) {
            ++k;
            add_inside_box(g, k, v, hz, k == 1 ? c.rows : 2, "Box" + std::to_string(k));
        }
        std::vector<qelhost::GraphNote> notes;
        const auto boxes = boxes_of(draw(g, &notes));
        std::vector<std::string> drawn;
        for (const Box& b : boxes) drawn.push_back(b.texts.at(0));
        EXPECT_EQ(drawn, c.drawn);
        int dropped = 0;
        for (const auto& n : notes)
            if (n.number == qel::msg::host::insets_overlap_earlier.number) {
                ++dropped;
                EXPECT_EQ(n.args.at(0), std::to_string(c.places.size() - c.drawn.size()));
            }
        EXPECT_EQ(dropped, c.notes);
    }
}

// A histogram of the given bar heights (at 9.25 ... 10.75 of _YMAX 50), a normal curve over
// them, LSL 9.1 and USL 10.9: what a box may cover.
struct PlotData {
    std::vector<double> heights;
    bool curve = true, limits = true;
};
qelhost::TableInstance plot_table(const PlotData& d)
{
    qelhost::TableInstance t;
    const char* names[] = {"BinX", "BinCount", "CurveX", "CurveY", "CurveLabel", "LSL", "USL"};
    t.columns.resize(7);
    for (int i = 0; i < 7; ++i) t.columns[static_cast<std::size_t>(i)].name = names[i];
    t.columns[4].type = qel::column_type_char;
    const double points[] = {9.25, 9.75, 10.25, 10.75};
    for (std::size_t i = 0; i < d.heights.size() && i < 4; ++i)
        t.rows.push_back({{points[i], ""}, {d.heights[i], ""}, {NAN, ""}, {NAN, ""}, {0, ""}, {NAN, ""}, {NAN, ""}});
    if (d.curve)
        for (double x = 9.0; x <= 11.0 + 1e-9; x += 0.05)
            t.rows.push_back({{NAN, ""},
                              {NAN, ""},
                              {x, ""},
                              {48 * std::exp(-0.5 * (x - 10) * (x - 10) / 0.16), ""},
                              {0, "Normal(Mu=10 Sigma=0.4)"},
                              {NAN, ""},
                              {NAN, ""}});
    if (d.limits) t.rows.push_back({{NAN, ""}, {NAN, ""}, {NAN, ""}, {NAN, ""}, {0, ""}, {9.1, ""}, {10.9, ""}});
    return t;
}

bool covers_a_bar(const std::string& svg, const Rect& b)
{
    for (const std::string& bar : qeltest::elements(svg, "<rect class=\"bar\"")) {
        const Rect r{attribute(bar, "x"), attribute(bar, "y"), attribute(bar, "x") + attribute(bar, "width"),
                     attribute(bar, "y") + attribute(bar, "height")};
        if (overlap(b, r)) return true;
    }
    return false;
}

// A box stays at its place over the bars, curve and limits, with its text at the full size:
// no other place is tried and the vertical axis is not raised for it. One note per plot
// names the place, what the box covers and a corner (or margin) that would keep it clear.
TEST(GraphInsets, BoxesStayAtTheirPlacesAndANoteNamesWhatTheyCover)
{
    struct Case {
        const char* valign;
        const char* halign;
        std::vector<double> heights;
        bool curve, limits;
        std::string place, covers, suggested;  // the note's words; no note when `covers` is empty
    };
    // a box of three rows takes about the top (or bottom) eighth of the frame; LSL 9.1 and
    // USL 10.9 lie under the left and right boxes, so with them no corner is free
    const std::vector<Case> cases = {
        {"TOP", "RIGHT", {5, 5, 45, 45}, true, true, "NE", "bars and the USL line", "TM"},
        {"TOP", "LEFT", {45, 45, 5, 5}, false, false, "NW", "bars", "NE"},
        {"TOP", "LEFT", {5, 5, 5, 5}, false, true, "NW", "the LSL line", "TM"},
        {"CENTER", "RIGHT", {45, 45, 45, 45}, false, true, "E", "bars and the USL line", "TM"},
        {"BOTTOM", "LEFT", {20, 20, 20, 20}, true, true, "SW", "bars, the normal curve and the LSL line", "TM"},
        {"BOTTOM", "CENTER", {30, 30, 30, 30}, true, false, "S", "bars", "NW"},
        {"TOP", "CENTER", {5, 5, 5, 5}, true, false, "N", "the normal curve", "NW"},
        {"BOTTOM", "RIGHT", {0, 0, 0, 0}, false, false, "SE", "", ""},
        {"TOP", "RIGHT", {45, 45, 5, 5}, true, false, "NE", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        const qelhost::TableInstance t = plot_table({c.heights, c.curve, c.limits});
        qelhost::GraphRecord g;
        g.template_path = "vq.capab.Graphics.Histogram";
        g.data = {&t};
        g.dynamics.push_back(number("_YMAX", 50));
        add_inside_box(g, 1, c.valign, c.halign, 3);
        std::vector<qelhost::GraphNote> notes;
        const std::string svg = draw(g, &notes);
        const Rect plot = areas_of(svg).at(0).r;
        const auto boxes = boxes_of(svg);
        ASSERT_EQ(boxes.size(), 1u);
        const Rect b = boxes[0].r;
        const std::string v = c.valign, hz = c.halign;
        const double want_x = hz == "RIGHT"    ? plot.x1 - 4 - (b.x1 - b.x0)
                              : hz == "CENTER" ? (plot.x0 + plot.x1 - (b.x1 - b.x0)) / 2
                                               : plot.x0 + 4;
        const double want_y = v == "BOTTOM"   ? plot.y1 - 4 - (b.y1 - b.y0)
                              : v == "CENTER" ? (plot.y0 + plot.y1 - (b.y1 - b.y0)) / 2
                                              : plot.y0 + 4;
        EXPECT_NEAR(b.x0, want_x, 1.5);
        EXPECT_NEAR(b.y0, want_y, 1.5);
        for (double s : boxes[0].sizes) EXPECT_EQ(s, 10.0);
        if (c.covers.find("bars") != std::string::npos) {
            EXPECT_TRUE(covers_a_bar(svg, b));
        }
        std::vector<std::vector<std::string>> covering;
        for (const auto& n : notes)
            if (n.number == qel::msg::host::inset_covers_plot_data.number) covering.push_back(n.args);
        if (c.covers.empty()) {
            EXPECT_TRUE(covering.empty()) << ::testing::PrintToString(covering);
        } else {
            ASSERT_EQ(covering.size(), 1u);
            EXPECT_EQ(covering[0], (std::vector<std::string>{c.place, c.covers, c.suggested}));
        }
    }
}

// The note's words as the log shows them.
TEST(GraphInsets, CoveringNoteText)
{
    Host h;
    h.step([&] {
        StatGraphSender s;
        s.manager = h.manager();
        s.data("HistogramData", "vq.capab.HistogramData", bins, {{"9.25", "49"}, {"9.75", "49"}, {"10.25", "49"}, {"10.75", "49"}});
        std::vector<Dyn> list = {Dyn::d("_YMAX", 50),           Dyn::b("_INSET1", true),   Dyn::t("_I1_VALIGN", "TOP"),
                                 Dyn::t("_I1_HALIGN", "RIGHT"), Dyn::t("_I1_LABEL1", "N"), Dyn::t("_I1_VALUE1", "40")};
        EXPECT_EQ(s.graph("Histogram", "Histogram", "vq.capab.Graphics.Histogram", one_panel, list), 0);
    });
    EXPECT_EQ(h.notes(672), 1);
    EXPECT_NE(h.log.str().find("The inset at NE covers bars; POSITION=TM would keep them clear."), std::string::npos) << h.log.str();

    // a margin that holds a box already is not suggested: a wide box gets the bottom band, a
    // tall one the left column when the right one is taken
    struct Case {
        int rows;
        std::vector<std::pair<const char*, int>> margins;  // side word and _MARGINk number
        const char* suggested;
    };
    for (const Case& c : std::vector<Case>{{2, {{"TOP", 1}}, "BM"}, {12, {}, "RM"}, {12, {{"RIGHT", 4}}, "LM"}}) {
        SCOPED_TRACE(c.suggested);
        const qelhost::TableInstance t = plot_table({{49, 49, 49, 49}, false, false});
        qelhost::GraphRecord g;
        g.template_path = "vq.capab.Graphics.Histogram";
        g.data = {&t};
        g.dynamics.push_back(number("_YMAX", 50));
        add_inside_box(g, 1, "TOP", "RIGHT", c.rows);
        for (const auto& [side, k] : c.margins) {
            g.dynamics.push_back(text("_MARGIN" + std::to_string(k), side));
            g.dynamics.push_back(text("_M" + std::to_string(k) + "_LABEL1", "Min"));
            g.dynamics.push_back(text("_M" + std::to_string(k) + "_VALUE1", "9.1"));
        }
        std::vector<qelhost::GraphNote> notes;
        draw(g, &notes);
        std::vector<std::string> suggested;
        for (const auto& n : notes)
            if (n.number == qel::msg::host::inset_covers_plot_data.number) suggested.push_back(n.args.at(2));
        EXPECT_EQ(suggested, std::vector<std::string>{c.suggested});
    }

    // bars to the top everywhere and every margin holding a box: no place is offered as clear
    const qelhost::TableInstance t = plot_table({{49, 49, 49, 49}, false, false});
    qelhost::GraphRecord g;
    g.template_path = "vq.capab.Graphics.Histogram";
    g.data = {&t};
    g.dynamics.push_back(number("_YMAX", 50));
    add_inside_box(g, 1, "TOP", "RIGHT", 12);
    for (const auto& [side, k] : std::vector<std::pair<const char*, int>>{{"TOP", 1}, {"BOTTOM", 2}, {"LEFT", 3}, {"RIGHT", 4}}) {
        g.dynamics.push_back(text("_MARGIN" + std::to_string(k), side));
        g.dynamics.push_back(text("_M" + std::to_string(k) + "_LABEL1", "Min"));
        g.dynamics.push_back(text("_M" + std::to_string(k) + "_VALUE1", "9.1"));
    }
    std::vector<qelhost::GraphNote> notes;
    draw(g, &notes);
    std::vector<std::vector<std::string>> nowhere;
    for (const auto& n : notes) {
        EXPECT_NE(n.number, qel::msg::host::inset_covers_plot_data.number) << ::testing::PrintToString(n.args);
        if (n.number == qel::msg::host::inset_covers_plot_data_nowhere.number) nowhere.push_back(n.args);
    }
    EXPECT_EQ(nowhere, (std::vector<std::vector<std::string>>{{"NE", "bars"}}));
}

// Each box over the data gets its own note, naming its place and what it covers; a box at the
// same place in every cell of a comparative plot gets one. Boxes that cover nothing get none.
TEST(GraphInsets, EachCoveringBoxIsNotedOncePerPlot)
{
    using Notes = std::vector<std::vector<std::string>>;
    auto covering = [](const std::vector<qelhost::GraphNote>& notes) {
        Notes out;
        for (const auto& n : notes)
            if (n.number == qel::msg::host::inset_covers_plot_data.number ||
                n.number == qel::msg::host::inset_covers_plot_data_nowhere.number)
                out.push_back(n.args);
        return out;
    };
    // bars to 45 of 50 everywhere, no curve: boxes at the top and at the bottom cover bars; LSL
    // 9.1 lies under the left-hand boxes
    struct Case {
        const char* what;
        bool limits;
        std::vector<std::pair<const char*, const char*>> places;
        Notes want;
    };
    const std::vector<Case> cases = {
        {"NW and NE", false, {{"TOP", "LEFT"}, {"TOP", "RIGHT"}}, {{"NW", "bars", "TM"}, {"NE", "bars", "TM"}}},
        {"three places, limits",
         true,
         {{"TOP", "LEFT"}, {"BOTTOM", "CENTER"}, {"TOP", "RIGHT"}},
         {{"NW", "bars and the LSL line", "TM"}, {"S", "bars", "TM"}, {"NE", "bars and the USL line", "TM"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qelhost::TableInstance t = plot_table({{45, 45, 45, 45}, false, c.limits});
        qelhost::GraphRecord g;
        g.template_path = "vq.capab.Graphics.Histogram";
        g.data = {&t};
        g.dynamics.push_back(number("_YMAX", 50));
        int k = 0;
        for (const auto& [v, hz] : c.places) add_inside_box(g, ++k, v, hz, 3);
        std::vector<qelhost::GraphNote> notes;
        EXPECT_EQ(boxes_of(draw(g, &notes)).size(), c.places.size());
        EXPECT_EQ(covering(notes), c.want);
    }

    // three cells, each with a box at NW and one at NE over its bar: two notes, not six
    qelhost::TableInstance table;
    table.columns.resize(3);
    table.columns[0].name = "Class1";
    table.columns[0].type = qel::column_type_char;
    table.columns[1].name = "BinX";
    table.columns[2].name = "BinCount";
    for (const char* cell : {"A", "B", "C"})
        for (double x : {9.5, 10.0, 10.5}) table.rows.push_back({{0, cell}, {x, ""}, {5, ""}});
    qelhost::GraphRecord g;
    g.template_path = "vq.capab.Graphics.CompHistogram";
    g.data = {&table};
    g.dynamics = {number("_NROWS", 3), number("_YMAX", 5)};
    add_inside_box(g, 1, "TOP", "LEFT", 2);
    add_inside_box(g, 2, "TOP", "RIGHT", 2);
    std::vector<qelhost::GraphNote> notes;
    EXPECT_EQ(boxes_of(draw(g, &notes)).size(), 6u);
    const Notes got = covering(notes);
    ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[0].at(0), "NW");
    EXPECT_EQ(got[0].at(1), "bars");
    EXPECT_EQ(got[1].at(0), "NE");
    EXPECT_EQ(got[1].at(1), "bars");
}

// The vertical axis of a histogram is the same with an inset as without one, at any place
// and over bars of any height.
TEST(GraphInsets, TheAxisIsNotRaisedForABox)
{
    auto axis_texts = [](const std::string& svg) {
        std::vector<std::string> texts;
        const std::regex tick("<text class=\"tick-value y\"[^>]*>([^<]*)</text>");
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator(); ++it) texts.push_back((*it)[1]);
        return texts;
    };
    for (const std::vector<double>& heights : std::vector<std::vector<double>>{{40, 44, 47, 41}, {3, 9, 47, 30}}) {
        const qelhost::TableInstance t = plot_table({heights, true, true});
        qelhost::GraphRecord bare;
        bare.template_path = "vq.capab.Graphics.Histogram";
        bare.data = {&t};
        const std::vector<std::string> without = axis_texts(draw(bare));
        ASSERT_GE(without.size(), 2u);
        for (const char* halign : {"LEFT", "RIGHT"}) {
            qelhost::GraphRecord g = bare;
            add_inside_box(g, 1, "TOP", halign, 12);
            EXPECT_EQ(axis_texts(draw(g)), without) << halign;
        }
    }
}

// A box shrinks to fit its room down to the readable size (about 7 pt) and no further; a box
// that does not fit even then stays at that size, in full, at its place, within the graph:
// 28 rows with a header, 31 rows. Only a box taller than the whole graph is cut with "…"
// and noted; a label wider than the graph ends in "…". Margin boxes are cut to their room.
TEST(GraphInsets, BoxesTooBigStayAtTheReadableSize)
{
    const qelhost::TableInstance table = histogram_table();
    struct Case {
        int rows;
        std::string label;
        bool margin;
        bool cut;
    };
    const std::string wide(300, 'W');
    for (const Case& c : std::vector<Case>{{3, "Row", false, false},
                                           {28, "Row", false, false},
                                           {31, "Row", false, false},
                                           {480, "Row", false, true},
                                           {2, wide, false, true},
                                           {400, "Row", true, true}}) {
        SCOPED_TRACE(std::to_string(c.rows) + (c.margin ? " margin" : " inside"));
        qelhost::GraphRecord g;
        g.template_path = "vq.capab.Graphics.Histogram";
        g.data = {&table};
        if (c.margin) {
            g.dynamics.push_back(text("_MARGIN1", "TOP"));
            g.dynamics.push_back(number("_M1_NCOLS", 6));
            for (int r = 1; r <= c.rows; ++r) {
                g.dynamics.push_back(text("_M1_LABEL" + std::to_string(r), c.label));
                g.dynamics.push_back(text("_M1_VALUE" + std::to_string(r), "1.5"));
            }
        } else {
            add_inside_box(g, 1, "TOP", "LEFT", c.rows, c.label);
            if (c.rows == 28) g.dynamics.push_back(text("_I1_HEADER", "Twenty-eight rows"));
        }
        std::vector<qelhost::GraphNote> notes;
        const std::string svg = draw(g, &notes);
        const Rect plot = areas_of(svg).at(0).r;
        const auto boxes = boxes_of(svg);
        ASSERT_EQ(boxes.size(), 1u);
        const Box& b = boxes[0];
        for (double s : b.sizes) {
            EXPECT_GE(s, qelhost::graph_parts::readable_size);
            EXPECT_LE(s, 10.0);
        }
        EXPECT_GE(b.r.x0, 0);
        EXPECT_LE(b.r.x1, 640);
        EXPECT_GE(b.r.y0, 0);
        EXPECT_LE(b.r.y1, 480);
        if (c.margin) {
            EXPECT_LE(b.r.y1, plot.y0);
        } else {
            // at its place, the top left corner of the plot area
            if (!c.cut) {
                EXPECT_NEAR(b.r.x0, plot.x0 + 4, 1.5);
                EXPECT_NEAR(b.r.y0, plot.y0 + 4, 1.5);
            }
        }
        int cut_notes = 0;
        for (const auto& n : notes) cut_notes += n.number == 385;
        EXPECT_EQ(cut_notes, c.cut ? 1 : 0);
        if (!c.margin && !c.cut) {
            // every row whole, at the readable size when it does not fit the plot area
            EXPECT_EQ(b.texts.size(), static_cast<std::size_t>(2 * c.rows + (c.rows == 28 ? 1 : 0)));
            EXPECT_EQ(b.texts.back(), std::to_string(c.rows * 11));
            if (b.r.y1 > plot.y1) {
                EXPECT_EQ(b.sizes[0], qelhost::graph_parts::readable_size);
            }
        }
        if (c.rows == 31) {
            EXPECT_GT(b.r.y1, plot.y1) << "taller than the plot area";
        }
        if (c.cut && c.rows > 100) {
            EXPECT_EQ(b.texts.back(), "\xE2\x80\xA6");
        }
        if (c.label == wide) {
            EXPECT_EQ(b.texts[0].substr(b.texts[0].size() - 3), "\xE2\x80\xA6");
            const std::size_t at = svg.find("<g class=\"inset\"");
            EXPECT_EQ(svg.substr(at, svg.find("</g>", at) - at).find("clip-path"), std::string::npos) << "cut, not clipped";
        }
    }
}

// A box cut in every cell of a comparative graph is noted once; a switched-off box is not drawn.
TEST(GraphInsets, OneCutNotePerGraphAndSwitchedOffBoxes)
{
    qelhost::TableInstance table;
    table.columns.resize(3);
    table.columns[0].name = "Class1";
    table.columns[0].type = qel::column_type_char;
    table.columns[1].name = "BinX";
    table.columns[2].name = "BinCount";
    for (const char* cell : {"A", "B", "C"}) table.rows.push_back({{0, cell}, {10, ""}, {5, ""}});
    qelhost::GraphRecord g;
    g.template_path = "vq.capab.Graphics.CompHistogram";
    g.data = {&table};
    g.dynamics = {number("_NROWS", 3)};
    add_inside_box(g, 1, "TOP", "LEFT", 300);
    add_inside_box(g, 2, "TOP", "RIGHT", 2, "On");
    g.dynamics.push_back(flag("_INSET3", false));
    g.dynamics.push_back(text("_I3_LABEL1", "Off 3"));
    std::vector<qelhost::GraphNote> notes;
    const std::string svg = draw(g, &notes);
    // boxes 1 and 2 in each of three cells; box 1 of the upper two cells would cover the
    // next cell's label: not drawn, and noted
    int cut = 0, not_drawn = 0;
    for (const auto& n : notes) {
        cut += n.number == 385;
        not_drawn += n.number == 682;
    }
    EXPECT_EQ(boxes_of(svg).size(), 4u);
    EXPECT_EQ(not_drawn, 2);
    EXPECT_EQ(cut, 1);
    EXPECT_EQ(svg.find(">Off 3<"), std::string::npos);
}

// InsetData rows are mapped to cells by position as the module emits them.
TEST(GraphInsets, InsetDataRowsMapToCellsByPosition)
{
    using qelhost::CellGrid;
    struct Case {
        CellGrid grid;
        std::size_t rows;
        std::vector<int> targets;
        bool by_group;
    };
    const std::vector<Case> cases = {
        {{{{0, 0}, {1, 0}, {2, 0}}, 3, 1, 0, true, false, false}, 3, {0, 1, 2}, false},
        {{{{0, 0}, {0, 1}, {0, 2}}, 1, 3, 0, false, true, false}, 3, {0, 1, 2}, false},  // one variable laid out in columns
        {{{{0, 0}, {1, 0}, {2, 0}}, 3, 1, 0, true, false, false}, 2, {}, false},
        // two variables: row k is position (k div Q, k mod Q); position (1, 0) has no cell
        {{{{0, 0}, {0, 1}, {1, 1}}, 2, 2, 0, true, true, false}, 4, {0, 1, -1, 2}, false},
        {{{{0, 1}, {0, 0}, {1, 0}, {1, 1}}, 2, 2, 0, true, true, false}, 4, {1, 0, 2, 3}, false},
        {{{{0, 0}, {0, 1}, {1, 1}}, 2, 2, 0, true, true, false}, 3, {}, false},
        // overlaid: one variable by group, two by the panel's cells
        {{{{0, 0}}, 1, 1, 3, false, false, true}, 3, {0, 1, 2}, true},
        {{{{0, 0}, {1, 0}}, 2, 1, 3, true, false, true}, 2, {0, 1}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        bool by_group = false;
        EXPECT_EQ(qelhost::inset_row_targets(cases[i].grid, cases[i].rows, &by_group), cases[i].targets) << "case " << i;
        if (!cases[i].targets.empty()) {
            EXPECT_EQ(by_group, cases[i].by_group) << "case " << i;
        }
        // read cell by cell, as each panel reads its own: the same rows for every cell
        const CellGrid& grid = cases[i].grid;
        const qelhost::InsetRowsBy by = qelhost::inset_rows_by(grid, grid.cells.size(), cases[i].rows);
        EXPECT_EQ(by == qelhost::InsetRowsBy::none, cases[i].targets.empty()) << "case " << i;
        for (std::size_t cell = 0; cell < grid.cells.size(); ++cell) {
            std::vector<std::size_t> expected;
            for (std::size_t k = 0; k < cases[i].targets.size(); ++k)
                if (cases[i].by_group ? cell == 0 : cases[i].targets[k] == static_cast<int>(cell)) expected.push_back(k);
            EXPECT_EQ(qelhost::inset_rows_of_cell(by, grid, cases[i].rows, cell, grid.cells[cell].first, grid.cells[cell].second), expected)
                << "case " << i << " cell " << cell;
        }
    }
}

const std::vector<Column> lot_bins = {{"Class1", 8, ""}, {"BinX", 0, ""}, {"BinCount", 0, ""}};
const std::vector<std::vector<std::string>> lot_rows = {{"A", "9.5", "6"}, {"A", "10", "7"},  {"A", "10.5", "3"},
                                                        {"B", "9.5", "5"}, {"B", "10", "12"}, {"B", "10.5", "7"}};
const std::vector<Column> notes_columns = {
    {"Cprop", 0, ""}, {"InsetRow1", 24, "N"}, {"InsetRow2", 24, "Mean"}, {"InsetRow3", 24, "Gauge"}, {"InsetRow4", 24, "Operator"}};
const std::vector<std::vector<std::string>> notes_rows = {{"0.4", "16", "9.98", "G-12", ""}, {"0.6", "24", "10.03", "G-07", "<b>&\"x\""}};
const std::vector<Dyn> lot_dynamics = {Dyn::b("_MARGININSET", false),
                                       Dyn::t("_INSETTITLE", "Lot"),
                                       Dyn::t("_INSETVALIGN", "TOP"),
                                       Dyn::t("_INSETHALIGN", "LEFT"),
                                       Dyn::b("_INSETBORDER", true),
                                       Dyn::b("_INSETCFILL", true),
                                       Dyn::t("_INSETBGCOLOR", "GraphWalls:Color")};
const std::vector<Dyn> two_rows = {Dyn::d("_NROWS", 2), Dyn::d("_NCOLS", 1), Dyn::d("_PANEL", 1)};

TEST(GraphInsets, InsetDataBoxesAndProportionStripsPerCell)
{
    Host h;
    h.step([&] {
        StatGraphSender s;
        s.manager = h.manager();
        s.data("HistogramData", "vq.capab.HistogramData", lot_bins, lot_rows);
        s.data("InsetData", "vq.capab.InsetData", notes_columns, notes_rows);
        EXPECT_EQ(s.graph("CompHistogram", "Lots", "vq.capab.Graphics.CompHistogram", two_rows, lot_dynamics), 0);
        EXPECT_EQ(s.failures, 0);
    });
    auto graphs = h.graphs();
    ASSERT_EQ(graphs.size(), 1u);
    const std::string& svg = graphs[0]->graph_svg;
    const auto areas = areas_of(svg);
    ASSERT_EQ(areas.size(), 2u);
    const std::vector<double> shares = {0.4, 0.6};
    const std::vector<std::vector<std::string>> texts = {
        {"Lot", "N", "16", "Mean", "9.98", "Gauge", "G-12", "Operator"},
        {"Lot", "N", "24", "Mean", "10.03", "Gauge", "G-07", "Operator", "&lt;b&gt;&amp;&quot;x&quot;"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const Area& a = areas[i];
        EXPECT_EQ(a.cell, i == 0 ? "A" : "B");
        // the strip along the top of the cell, filled to the cell's share
        std::smatch strip, fill;
        ASSERT_TRUE(std::regex_search(a.body, strip, std::regex("<rect class=\"cprop-strip\"[^>]*>")));
        ASSERT_TRUE(std::regex_search(a.body, fill, std::regex("<rect class=\"cprop-fill\"[^>]*>")));
        const double width = attribute(strip[0], "width");
        EXPECT_NEAR(width, a.r.x1 - a.r.x0, 0.5);
        EXPECT_NEAR(attribute(fill[0], "width"), shares[i] * width, 0.5);
        EXPECT_NEAR(attribute(strip[0], "y"), a.r.y0, 0.5);
        const auto boxes = boxes_of(a.body);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].texts, texts[i]);
        EXPECT_GE(boxes[0].r.y0, attribute(strip[0], "y") + attribute(strip[0], "height"));
        EXPECT_GE(boxes[0].r.x0, a.r.x0);
        EXPECT_LE(boxes[0].r.y1, a.r.y1);
        // the walls' colour fills the box
        EXPECT_TRUE(std::regex_search(a.body, std::regex("<rect class=\"inset-box\"[^>]* fill=\"#eef2f7\" stroke=\"#3c3c3c\"")));
    }
    EXPECT_EQ(h.notes(386), 0);
}

// Eight cells side by side: a cell's box narrower than "Mean  25.003" at the readable size
// puts the value on a line of its own rather than cut it. Nothing is clipped, and every text
// lies inside its box, the box inside its cell.
TEST(GraphInsets, NarrowCellsShowValuesWhole)
{
    std::vector<std::vector<std::string>> bins_of_cells, inset_rows;
    const std::string lots = "ABCDEFGH";
    for (char lot : lots) {
        for (const char* x : {"24.5", "25", "25.5"}) bins_of_cells.push_back({std::string(1, lot), x, "5"});
        inset_rows.push_back({"30", "25.003", "0.4987"});
    }
    struct Case {
        int ncols, nrows;
        const char* third;  // the third row's label
        bool cut;           // the box ends in a line "…"
        const char* note;   // the cut note's "n of its m lines", if any
    };
    for (const Case& c : {Case{8, 1, "Std Dev", false, ""}}) {
        const std::vector<Column> columns = {{"InsetRow1", 24, "N"}, {"InsetRow2", 24, "Mean"}, {"InsetRow3", 24, c.third}};
        SCOPED_TRACE(std::to_string(c.nrows) + "x" + std::to_string(c.ncols));
        // one CLASS variable laid out in columns comes as Class2
        const std::vector<Column> cell_bins = {{c.ncols > 1 ? "Class2" : "Class1", 8, ""}, {"BinX", 0, ""}, {"BinCount", 0, ""}};
        Host h;
        h.step([&] {
            StatGraphSender s;
            s.manager = h.manager();
            s.data("HistogramData", "vq.capab.HistogramData", cell_bins, bins_of_cells);
            s.data("InsetData", "vq.capab.InsetData", columns, inset_rows);
            const std::vector<Dyn> layout = {Dyn::d("_NROWS", c.nrows), Dyn::d("_NCOLS", c.ncols), Dyn::d("_PANEL", 1)};
            const std::vector<Dyn> dynamics = {Dyn::b("_MARGININSET", false), Dyn::t("_INSETVALIGN", "TOP"),
                                               Dyn::t("_INSETHALIGN", "RIGHT"), Dyn::b("_INSETBORDER", true)};
            EXPECT_EQ(s.graph("CompHistogram", "Lots", "vq.capab.Graphics.CompHistogram", layout, dynamics), 0);
        });
        const auto graphs = h.graphs();
        ASSERT_EQ(graphs.size(), 1u);
        const std::string& svg = graphs[0]->graph_svg;
        const auto areas = areas_of(svg);
        ASSERT_EQ(areas.size(), 8u);
        for (const Area& a : areas) {
            const auto boxes = boxes_of(a.body);
            ASSERT_EQ(boxes.size(), 1u);
            const Box& b = boxes[0];
            const std::size_t at = a.body.find("<g class=\"inset\"");
            EXPECT_EQ(a.body.substr(at, a.body.find("</g>", at) - at).find("clip-path"), std::string::npos) << "cut, not clipped";
            EXPECT_GE(b.r.x0, a.r.x0);
            EXPECT_LE(b.r.x1, a.r.x1);
            EXPECT_GE(b.r.y0, a.r.y0);
            EXPECT_LE(b.r.y1, a.r.y1);
            for (std::size_t i = 0; i < b.texts.size(); ++i) {
                EXPECT_GE(b.sizes[i], qelhost::graph_parts::readable_size);
                // every number whole: no "25.0" for "25.003"
                if (!b.texts[i].empty() && std::isdigit(static_cast<unsigned char>(b.texts[i][0]))) {
                    EXPECT_TRUE(b.texts[i] == "30" || b.texts[i] == "25.003" || b.texts[i] == "0.4987") << b.texts[i];
                }
            }
            const bool ends_cut = !b.texts.empty() && b.texts.back() == "\xE2\x80\xA6";
            EXPECT_EQ(ends_cut, c.cut);
            if (!c.cut) {
                EXPECT_NE(std::find(b.texts.begin(), b.texts.end(), "25.003"), b.texts.end());
            }
        }
        EXPECT_EQ(h.notes(385), *c.note ? 1 : 0);
        if (*c.note) {
            EXPECT_NE(h.log.str().find(c.note), std::string::npos) << h.log.str();
        }
    }
}

// A cell's box that does not fit its cell at the readable size keeps that size and its place
// (4 px in from the cell's NE corner), whole, across the cell's edge and within the graph;
// it is drawn after every cell, so that no later cell covers it, and one note per graph says
// so. Where it would cover the box of an earlier cell it moves along its cell's top, still
// over the middle of its cell; where no place keeps them apart a note says a box is covered.
// Eight cells one above the other with three rows and with four (each box reaching into the
// next cell's box), 2 x 2 cells with fourteen rows, eight side by side with a label a little wider than
// a cell and with one far wider (whole, not cut, but covered); a box that fits its cell
// stays in it, without the notes.
TEST(GraphInsets, CellBoxesTooBigCrossTheirCellsEdgesOverEveryCell)
{
    struct Case {
        int nrows, ncols, rows;
        std::string first;  // the first row's label
        bool across;
        bool covered;  // no place keeps every box clear of the others
    };
    const std::string wide = "Standard deviation of the lot";
    for (const Case& c :
         {Case{8, 1, 3, "Row 1", true, false}, Case{8, 1, 4, "Row 1", true, false}, Case{2, 2, 14, "Row 1", true, false},
          Case{1, 8, 3, wide, true, true}, Case{1, 8, 3, "Std Deviation x", true, false}, Case{2, 1, 3, "Row 1", false, false}}) {
        SCOPED_TRACE(std::to_string(c.nrows) + "x" + std::to_string(c.ncols) + " " + std::to_string(c.rows) + " rows, " + c.first);
        const int cells = c.nrows * c.ncols;
        // one CLASS variable laid out in columns comes as Class2
        std::vector<Column> cell_bins = {{"BinX", 0, ""}, {"BinCount", 0, ""}};
        if (c.nrows > 1) cell_bins.insert(cell_bins.begin(), Column{"Class1", 8, ""});
        if (c.ncols > 1) cell_bins.insert(cell_bins.begin() + (c.nrows > 1), Column{"Class2", 8, ""});
        std::vector<std::vector<std::string>> bins_of_cells, inset_rows;
        std::vector<Column> columns;
        for (int r = 1; r <= c.rows; ++r)
            columns.push_back({"InsetRow" + std::to_string(r), 40, r == 1 ? c.first : r == 2 ? "Mean" : "Row " + std::to_string(r)});
        for (int k = 0; k < cells; ++k) {
            std::vector<std::string> cell;
            if (c.nrows > 1) cell.push_back(std::string(1, static_cast<char>('A' + k / c.ncols)));
            if (c.ncols > 1) cell.push_back(std::string(1, static_cast<char>('a' + k % c.ncols)));
            for (const char* x : {"24.5", "25", "25.5"}) {
                std::vector<std::string> row = cell;
                row.insert(row.end(), {x, "5"});
                bins_of_cells.push_back(row);
            }
            std::vector<std::string> values;
            for (int r = 1; r <= c.rows; ++r) values.push_back(r == 2 ? "25.003" : std::to_string(10 * k + r));
            inset_rows.push_back(values);
        }
        Host h;
        h.step([&] {
            StatGraphSender s;
            s.manager = h.manager();
            s.data("HistogramData", "vq.capab.HistogramData", cell_bins, bins_of_cells);
            s.data("InsetData", "vq.capab.InsetData", columns, inset_rows);
            const std::vector<Dyn> layout = {Dyn::d("_NROWS", c.nrows), Dyn::d("_NCOLS", c.ncols), Dyn::d("_PANEL", 1)};
            const std::vector<Dyn> dynamics = {Dyn::b("_MARGININSET", false), Dyn::t("_INSETVALIGN", "TOP"),
                                               Dyn::t("_INSETHALIGN", "RIGHT"), Dyn::b("_INSETBORDER", true)};
            EXPECT_EQ(s.graph("CompHistogram", "Lots", "vq.capab.Graphics.CompHistogram", layout, dynamics), 0);
        });
        const auto graphs = h.graphs();
        ASSERT_EQ(graphs.size(), 1u);
        const std::string& svg = graphs[0]->graph_svg;
        const auto areas = areas_of(svg);
        ASSERT_EQ(areas.size(), static_cast<std::size_t>(cells));
        const auto boxes = boxes_of(svg);
        if (c.covered) {
            // a box that would cover part of a neighbour's is not drawn, with a note
            EXPECT_LT(boxes.size(), static_cast<std::size_t>(cells));
            EXPECT_EQ(boxes.size() + static_cast<std::size_t>(h.notes(682)), static_cast<std::size_t>(cells)) << h.log.str();
            for (std::size_t i = 0; i < boxes.size(); ++i)
                for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(overlap(boxes[i].r, boxes[j].r)) << "box " << i << " over box " << j;
            EXPECT_NE(h.log.str().find("reaches past its cell over the inset of another cell"), std::string::npos) << h.log.str();
            continue;
        }
        ASSERT_EQ(boxes.size(), static_cast<std::size_t>(cells));
        // where each plot area and each box begins in the drawing order
        std::vector<std::size_t> area_at, box_at;
        for (std::size_t at = svg.find("<g class=\"plot-area\""); at != std::string::npos; at = svg.find("<g class=\"plot-area\"", at + 1))
            area_at.push_back(at);
        for (std::size_t at = svg.find("<g class=\"inset\""); at != std::string::npos; at = svg.find("<g class=\"inset\"", at + 1))
            box_at.push_back(at);
        int crossing = 0;
        for (int k = 0; k < cells; ++k) {
            const Area& a = areas[static_cast<std::size_t>(k)];
            // the cell's own box, drawn in the cells' order: at its NE corner, or moved along
            // the cell's top and still over the middle third of the cell
            const auto own = boxes.begin() + k;
            const Box& b = *own;
            EXPECT_NEAR(b.r.y0, a.r.y0 + 4, 1.5) << "cell " << k;
            if (std::abs(b.r.x1 - (a.r.x1 - 4)) > 1.5) {
                EXPECT_TRUE(c.across) << "cell " << k;
                EXPECT_LE(b.r.x0, a.r.x1 - (a.r.x1 - a.r.x0) / 3 + 1) << "cell " << k;
                EXPECT_GE(b.r.x1, a.r.x0 + (a.r.x1 - a.r.x0) / 3 - 1) << "cell " << k;
            }
            EXPECT_EQ(std::find(b.texts.begin(), b.texts.end(), "\xE2\x80\xA6"), b.texts.end()) << "nothing cut";
            ASSERT_GE(b.texts.size(), static_cast<std::size_t>(2 * c.rows));
            EXPECT_EQ(b.texts[0], c.first);
            EXPECT_EQ(b.texts.back(), std::to_string(10 * k + c.rows)) << "every row, the last one too";
            for (double size : b.sizes) EXPECT_EQ(size, c.across ? qelhost::graph_parts::readable_size : 10.0);
            EXPECT_GE(b.r.x0, 0);
            EXPECT_LE(b.r.x1, 640);
            EXPECT_GE(b.r.y0, 0);
            EXPECT_LE(b.r.y1, 480);
            const bool crosses = b.r.y1 > a.r.y1 || b.r.x0 < a.r.x0 || b.r.x1 > a.r.x1;
            crossing += crosses;
            if (!c.across) {
                EXPECT_FALSE(crosses);
            }
            // no cell drawn after the box: every plot area it overlaps (its cell strip included)
            // comes before it in the drawing
            const std::size_t drawn_at = box_at[static_cast<std::size_t>(own - boxes.begin())];
            for (int j = 0; j < cells; ++j) {
                const Area& other = areas[static_cast<std::size_t>(j)];
                std::smatch strip;
                ASSERT_TRUE(std::regex_search(other.body, strip, std::regex("<rect class=\"cell-strip\"[^>]*>")));
                const Rect whole{other.r.x0, attribute(strip[0], "y"), other.r.x1, other.r.y1};
                if (j != k && overlap(b.r, whole)) {
                    EXPECT_LT(area_at[static_cast<std::size_t>(j)], drawn_at) << "cell " << k << " under cell " << j;
                }
            }
        }
        if (c.across) {
            EXPECT_EQ(crossing, cells);
        }
        // no box hides part of another's values
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(overlap(boxes[i].r, boxes[j].r)) << "box " << i << " over box " << j;
        EXPECT_EQ(h.notes(681) + h.notes(682), 0);
        // a tick value or axis label a box covers even in part is not drawn: half a number
        // reads as another number ("24.975" as "24.973", "40" as "4")
        const auto texts = axis_texts(svg);
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const AxisText& t) { return t.what.rfind("tick-value x", 0) == 0; }));
        for (const AxisText& t : texts)
            for (const Box& b : boxes) EXPECT_FALSE(overlap(t.r, b.r)) << t.what << " \"" << t.text << "\" under a box";
        EXPECT_EQ(h.notes(675), c.across ? 1 : 0);
        EXPECT_EQ(h.notes(385), 0);
        if (c.across) {
            EXPECT_NE(h.log.str().find("An inset of the graph CompHistogram does not fit its cell with its text at 7 points"),
                      std::string::npos)
                << h.log.str();
            // the cells may lie side by side as well as one above the other
            EXPECT_NE(h.log.str().find("fewer cells in a row or column would let it fit"), std::string::npos) << h.log.str();
        }
    }
}

// A cell's box too big for its cell that is in the end not drawn (it would cover a label or
// another cell's box) covers nothing: only the boxes drawn may get the note of what they
// cover, once a graph. Where the top row's cells have their one bar at the right, clear of
// their boxes, every other cell has a bar under its box: when only the top row's boxes are
// drawn, over the cells below, there is no such note.
TEST(GraphInsets, ACellBoxNotDrawnIsNotNotedAsCovering)
{
    struct Case {
        int nrows, ncols, rows;
        bool top_bars_right;
        bool covering;  // a box drawn covers bars
    };
    for (const Case& c : {Case{5, 5, 8, false, true}, Case{5, 5, 14, true, true}, Case{4, 4, 12, true, false}}) {
        SCOPED_TRACE(std::to_string(c.nrows) + "x" + std::to_string(c.ncols) + " " + std::to_string(c.rows) + " rows");
        const int cells = c.nrows * c.ncols;
        const std::vector<Column> cell_bins = {{"Class1", 8, ""}, {"Class2", 8, ""}, {"BinX", 0, ""}, {"BinCount", 0, ""}};
        std::vector<std::vector<std::string>> bins_of_cells, inset_rows;
        std::vector<Column> columns;
        for (int r = 1; r <= c.rows; ++r) columns.push_back({"InsetRow" + std::to_string(r), 40, "Row " + std::to_string(r)});
        for (int k = 0; k < cells; ++k) {
            const std::string row(1, static_cast<char>('A' + k / c.ncols)), column(1, static_cast<char>('a' + k % c.ncols));
            const bool right_only = c.top_bars_right && k < c.ncols;
            for (const char* x : {"24.5", "25", "25.5"})
                bins_of_cells.push_back({row, column, x, right_only && std::string(x) != "25.5" ? "0" : "5"});
            std::vector<std::string> values;
            for (int r = 1; r <= c.rows; ++r) values.push_back(std::to_string(10 * k + r));
            inset_rows.push_back(values);
        }
        Host h;
        h.step([&] {
            StatGraphSender s;
            s.manager = h.manager();
            s.data("HistogramData", "vq.capab.HistogramData", cell_bins, bins_of_cells);
            s.data("InsetData", "vq.capab.InsetData", columns, inset_rows);
            const std::vector<Dyn> layout = {Dyn::d("_NROWS", c.nrows), Dyn::d("_NCOLS", c.ncols), Dyn::d("_PANEL", 1)};
            const std::vector<Dyn> dynamics = {Dyn::b("_MARGININSET", false), Dyn::t("_INSETVALIGN", "TOP"), Dyn::t("_INSETHALIGN", "LEFT"),
                                               Dyn::b("_INSETBORDER", true)};
            EXPECT_EQ(s.graph("CompHistogram", "Lots", "vq.capab.Graphics.CompHistogram", layout, dynamics), 0);
        });
        const auto graphs = h.graphs();
        ASSERT_EQ(graphs.size(), 1u);
        const std::string& svg = graphs[0]->graph_svg;
        if (const char* keep = std::getenv("QEL_INSET_GALLERY")) {
            std::error_code ec;
            fs::copy(graphs[0]->graph_file, fs::path(keep) / ("not_drawn_" + std::to_string(cells) + ".png"),
                     fs::copy_options::overwrite_existing, ec);
        }
        const auto areas = areas_of(svg);
        ASSERT_EQ(areas.size(), static_cast<std::size_t>(cells));
        const auto boxes = boxes_of(svg);
        // some boxes are drawn, the others not, each with its note
        EXPECT_GT(h.notes(682), 0) << h.log.str();
        EXPECT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.size() + static_cast<std::size_t>(h.notes(682)), static_cast<std::size_t>(cells)) << h.log.str();
        // whether a box drawn stands over a bar of its own cell (its first value is 10 k + 1)
        bool over_bars = false;
        for (const Box& b : boxes) {
            ASSERT_GE(b.texts.size(), 2u);
            const auto k = static_cast<std::size_t>(std::stoi(b.texts[1]) / 10);
            ASSERT_LT(k, areas.size());
            over_bars = over_bars || covers_a_bar(areas[k].body, b.r);
        }
        EXPECT_EQ(over_bars, c.covering);
        EXPECT_EQ(h.notes(672) + h.notes(674), c.covering ? 1 : 0) << h.log.str();
    }
}

// The cell legend is one line; a missing Cprop draws no strip; rows that do not fit the
// cells draw no cell insets and are noted.
TEST(GraphInsets, CellLegendMissingShareAndRowsThatDoNotFit)
{
    const std::vector<Column> legend_columns = {{"Cprop", 0, ""}, {"InsetRow1", 50, " "}};
    struct Case {
        std::vector<std::vector<std::string>> rows;
        int strips;
        int boxes;
        int notes;
    };
    const std::vector<Case> cases = {
        {{{"0.25", "N = 16"}, {".", "N = 24"}}, 1, 2, 0},
        {{{"0.25", "N = 16"}, {"0.75", ""}}, 2, 1, 0},
        {{{"0.25", "N = 16"}}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        Host h;
        h.step([&] {
            StatGraphSender s;
            s.manager = h.manager();
            s.data("HistogramData", "vq.capab.HistogramData", lot_bins, lot_rows);
            s.data("InsetData", "vq.capab.InsetData", legend_columns, c.rows);
            EXPECT_EQ(s.graph("CompHistogram", "Lots", "vq.capab.Graphics.CompHistogram", two_rows,
                              {Dyn::t("_INSETVALIGN", "TOP"), Dyn::t("_INSETHALIGN", "RIGHT"), Dyn::b("_INSETBORDER", false)}),
                      0);
        });
        const std::string& svg = h.graphs().at(0)->graph_svg;
        int strips = 0;
        for (std::size_t at = svg.find("class=\"cprop-strip\""); at != std::string::npos; at = svg.find("class=\"cprop-strip\"", at + 1))
            ++strips;
        EXPECT_EQ(strips, c.strips);
        const auto boxes = boxes_of(svg);
        EXPECT_EQ(static_cast<int>(boxes.size()), c.boxes);
        for (const Box& b : boxes) {
            ASSERT_EQ(b.texts.size(), 1u);
            EXPECT_EQ(b.texts[0].rfind("N = ", 0), 0u);
        }
        EXPECT_EQ(svg.find("inset-box"), std::string::npos) << "no frame asked for";
        EXPECT_EQ(h.notes(386), c.notes);
    }
}

}  // namespace

namespace {

// A report with every kind of inset: inside boxes, the four margins beside a legend, the
// InsetData boxes with proportion strips and INSET DATA= rows, and cell legends. Kept in
// QEL_INSET_GALLERY when that names a folder, for a look in a browser.
TEST(GraphInsets, ReportWithEveryInsetKind)
{
    Host h;
    h.step([&] {
        StatGraphSender s;
        s.manager = h.manager();
        const std::vector<Column> columns = {{"BinX", 0, ""}, {"BinCount", 0, ""}, {"LSL", 0, ""}, {"USL", 0, ""}};
        s.data("HistogramData", "vq.capab.HistogramData", columns,
               {{"9.25", "10", "9", "11"}, {"9.75", "30", "9", "11"}, {"10.25", "40", "9", "11"}, {"10.75", "20", "9", "11"}});
        std::vector<Dyn> list = summary_insets();
        for (const Dyn& d : std::vector<Dyn>{Dyn::b("_INSET2", true),
                                             Dyn::t("_I2_VALIGN", "BOTTOM"),
                                             Dyn::t("_I2_HALIGN", "LEFT"),
                                             Dyn::b("_I2_BORDER", true),
                                             Dyn::b("_I2_CFILL", true),
                                             Dyn::t("_I2_BGCOLOR", "GraphWalls:Color"),
                                             Dyn::t("_I2_LABEL1", "Lognormal"),
                                             Dyn::t("_I2_LABEL2", "   Shape"),
                                             Dyn::t("_I2_VALUE2", "0.21"),
                                             Dyn::d("_PADBOTTOM", 5),
                                             Dyn::t("_MARGIN2", "BOTTOM"),
                                             Dyn::d("_M2_NCOLS", 6),
                                             Dyn::t("_M2_GUTTER", "4.000000 pct"),
                                             Dyn::b("_M2_BORDER", true),
                                             Dyn::t("_M2_HEADER", "Below"),
                                             Dyn::t("_M2_LABEL1", "Skewness"),
                                             Dyn::t("_M2_VALUE1", "0.12"),
                                             Dyn::t("_M2_LABEL2", "Kurtosis"),
                                             Dyn::t("_M2_VALUE2", "-0.3"),
                                             Dyn::t("_M2_LABEL3", "Range"),
                                             Dyn::t("_M2_VALUE3", "1.8"),
                                             Dyn::d("_PADLEFT", 5),
                                             Dyn::t("_MARGIN3", "LEFT"),
                                             Dyn::d("_M3_NCOLS", 2),
                                             Dyn::b("_M3_BORDER", true),
                                             Dyn::t("_M3_LABEL1", "LSL"),
                                             Dyn::t("_M3_VALUE1", "9"),
                                             Dyn::t("_M3_LABEL2", "USL"),
                                             Dyn::t("_M3_VALUE2", "11"),
                                             Dyn::t("_LSLLAB", "Lower limit"),
                                             Dyn::t("_USLLAB", "Upper limit")})
            list.push_back(d);
        EXPECT_EQ(s.graph("Histogram", "Inside boxes and all four margins", "vq.capab.Graphics.Histogram", one_panel, list), 0);
    });
    h.step([&] {
        StatGraphSender s;
        s.manager = h.manager();
        s.data("HistogramData", "vq.capab.HistogramData", lot_bins, lot_rows);
        s.data("InsetData", "vq.capab.InsetData", notes_columns, notes_rows);
        EXPECT_EQ(s.graph("CompHistogram", "Cell insets with proportions and DATA= rows", "vq.capab.Graphics.CompHistogram", two_rows,
                          lot_dynamics),
                  0);
    });
    h.step([&] {
        StatGraphSender s;
        s.manager = h.manager();
        s.data("HistogramData", "vq.capab.HistogramData", lot_bins, lot_rows);
        s.data("InsetData", "vq.capab.InsetData", {{"Cprop", 0, ""}, {"InsetRow1", 50, " "}}, {{"0.4", "N = 16"}, {"0.6", "N = 24"}});
        EXPECT_EQ(s.graph("CompHistogram", "Cell legends", "vq.capab.Graphics.CompHistogram", two_rows,
                          {Dyn::t("_INSETVALIGN", "TOP"), Dyn::t("_INSETHALIGN", "RIGHT"), Dyn::b("_INSETBORDER", true),
                           Dyn::b("_INSETCFILL", true), Dyn::t("_INSETBGCOLOR", "GraphBackground:Color")}),
                  0);
    });
    const auto graphs = h.graphs();
    ASSERT_EQ(graphs.size(), 3u);
    const auto first = boxes_of(graphs[0]->graph_svg);
    ASSERT_EQ(first.size(), 6u);
    const Rect plot = areas_of(graphs[0]->graph_svg).at(0).r;
    for (const Box& b : first) {
        EXPECT_GE(b.r.x0, 0);
        EXPECT_LE(b.r.x1, 640);
        EXPECT_GE(b.r.y0, 0);
        EXPECT_LE(b.r.y1, 480);
        if (b.place != "inside") {
            EXPECT_FALSE(overlap(b.r, plot)) << b.place;
        }
        for (const Box& other : first) {
            if (&other != &b) {
                EXPECT_FALSE(overlap(b.r, other.r)) << b.place << " " << other.place;
            }
        }
    }
    // the bottom box sits under the axis label and above the legend
    std::smatch m;
    const std::string& svg = graphs[0]->graph_svg;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("<text class=\"axis-label x\"[^>]* y=\"([0-9.]+)\"")));
    const double axis_label = std::stod(m[1]);
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("<text class=\"legend-text\"[^>]* y=\"([0-9.]+)\"")));
    const double legend = std::stod(m[1]);
    for (const Box& b : first)
        if (b.place == "bottom") {
            EXPECT_GT(b.r.y0, axis_label);
            EXPECT_LT(b.r.y1, legend - 10);
        }
    const std::string report = (h.folder.path / "insets.html").string();
    ASSERT_TRUE(qelhost::write_html_report(h.session, report));
    EXPECT_EQ(std::system(("xmllint --noout --html " + report + " 2>/dev/null").c_str()), 0);
    // ids are shared by every inline SVG of the report: an id used twice names one clip
    std::ifstream in(report);
    std::stringstream html;
    html << in.rdbuf();
    const std::string page = html.str();
    std::map<std::string, std::string> clips;
    const std::regex clip("<clipPath id=\"([^\"]+)\">(.*?)</clipPath>");
    int defined = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), clip); it != std::sregex_iterator(); ++it, ++defined) {
        auto [at, fresh] = clips.emplace((*it)[1], (*it)[2]);
        if (!fresh) {
            EXPECT_EQ(at->second, (*it)[2].str()) << "clip " << (*it)[1];
        }
    }
    EXPECT_GE(defined, 3);
    if (const char* keep = std::getenv("QEL_INSET_GALLERY")) {
        std::error_code ec;
        fs::copy(report, fs::path(keep) / "insets.html", fs::copy_options::overwrite_existing, ec);
        for (std::size_t i = 0; i < graphs.size(); ++i)
            fs::copy(graphs[i]->graph_file, fs::path(keep) / ("insets" + std::to_string(i + 1) + ".png"),
                     fs::copy_options::overwrite_existing, ec);
    }
}

}  // namespace
