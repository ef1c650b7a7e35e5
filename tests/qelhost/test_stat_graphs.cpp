// The host's statistical-graph renderer: hand-made data objects and graphs sent through the
// real output methods, drawn by template into inline SVG, PNG files and the recording.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/gfx/scene.h"
#include "qelhost/gfx/services.h"
#include "qelhost/qds/graphs/graphs.h"
#include "qelhost/qds/services.h"
#include "tests/support/recording.h"
#include "tests/support/stat_graph_host.h"

namespace {

namespace fs = std::filesystem;
using qeltest::attribute;
using qeltest::Column;
using qeltest::count_of;
using qeltest::Dyn;
using qeltest::elements;
using qeltest::StatGraphSender;

using Host = qeltest::StatGraphHost;

// A histogram of four bars of width 0.25 with a curve of five points, two limits and one
// reference line labelled with text that must be escaped.
const std::vector<Column> histogram_columns = {{"BinX"}, {"BinCount"}, {"CurveLabel", 40}, {"CurveX"},    {"CurveY"},
                                               {"LSL"},  {"USL"},      {"CLeft"},          {"HRefValue"}, {"HRefLabel", 16}};
const std::vector<std::vector<std::string>> histogram_rows = {
    {"9.625", "10", "", ".", ".", "9.6", "10.45", "9.6", ".", ""},
    {"9.875", "40", "", ".", ".", "9.6", "10.45", "9.6", ".", ""},
    {"10.125", "35", "", ".", ".", "9.6", "10.45", "9.6", ".", ""},
    {"10.375", "15", "", ".", ".", "9.6", "10.45", "9.6", ".", ""},
    {".", ".", "Normal <fit>", "9.5", "2", "9.6", "10.45", "9.6", ".", ""},
    {".", ".", "Normal <fit>", "9.75", "20", "9.6", "10.45", "9.6", ".", ""},
    {".", ".", "Normal <fit>", "10", "38", "9.6", "10.45", "9.6", ".", ""},
    {".", ".", "Normal <fit>", "", "", "9.6", "10.45", "9.6", ".", ""},
    {".", ".", "Normal <fit>", "10.5", "10", "9.6", "10.45", "9.6", ".", ""},
    {".", ".", "", ".", ".", ".", ".", ".", "10.25", "<script>&\"'"},
};
const std::vector<Dyn> histogram_list = {Dyn::t("_XTICKS", "9.5 9.75 10 10.25 10.5 x"),
                                         Dyn::d("_XMIN", 9.5),
                                         Dyn::d("_XMAX", 10.5),
                                         Dyn::t("_XVALUES", "MIDPOINTS"),
                                         Dyn::b("_NOHANG", true),
                                         Dyn::t("_VARLABEL", "Diameter"),
                                         Dyn::t("_YLABEL", "Percent"),
                                         Dyn::t("_LEGENDTITLE", "Limits and curve"),
                                         Dyn::t("_LSLLAB", "Lower <limit>"),
                                         Dyn::t("_USLLAB", "Upper limit")};
const std::vector<Dyn> one_panel = {Dyn::d("_NROWS", 1), Dyn::d("_NCOLS", 1), Dyn::d("_PANEL", 1)};

TEST(StatGraphs, HistogramBarsCurveLimitsAndReferenceMapBackToTheirData)
{
    Host h;
    h.step([&] {
        StatGraphSender s;
        s.manager = h.manager();
        s.data("HistogramData", "vq.capab.HistogramData", histogram_columns, histogram_rows);
        EXPECT_EQ(s.graph("Histogram", "Histogram of <diam>", "vq.capab.Graphics.Histogram", one_panel, histogram_list), 0);
        EXPECT_EQ(s.failures, 0);
    });
    auto graphs = h.graphs();
    ASSERT_EQ(graphs.size(), 1u);
    const std::string& svg = graphs[0]->graph_svg;
    ASSERT_FALSE(svg.empty()) << h.log.str();
    // the data window of the one panel
    auto areas = elements(svg, "<g class=\"plot-area\"");
    ASSERT_EQ(areas.size(), 1u);
    const double x0 = attribute(areas[0], "data-x0"), x1 = attribute(areas[0], "data-x1");
    const double y0 = attribute(areas[0], "data-y0"), y1 = attribute(areas[0], "data-y1");
    const double px0 = attribute(areas[0], "data-px0"), px1 = attribute(areas[0], "data-px1");
    const double py0 = attribute(areas[0], "data-py0"), py1 = attribute(areas[0], "data-py1");
    EXPECT_EQ(x0, 9.5);
    EXPECT_EQ(x1, 10.5);
    EXPECT_EQ(y0, 0);
    EXPECT_GE(y1, 40);
    auto to_x = [&](double px) { return x0 + (px - px0) / (px1 - px0) * (x1 - x0); };
    auto to_y = [&](double py) { return y0 + (py1 - py) / (py1 - py0) * (y1 - y0); };
    auto bars = elements(svg, "<rect class=\"bar\"");
    ASSERT_EQ(bars.size(), 4u);
    const double mids[] = {9.625, 9.875, 10.125, 10.375}, heights[] = {10, 40, 35, 15};
    const double px_per_x = (px1 - px0) / (x1 - x0), px_per_y = (py1 - py0) / (y1 - y0);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const double bx = attribute(bars[i], "x"), bw = attribute(bars[i], "width"), by = attribute(bars[i], "y");
        EXPECT_NEAR(to_x(bx), mids[i] - 0.125, 0.5 / px_per_x) << i;
        EXPECT_NEAR(to_x(bx + bw), mids[i] + 0.125, 0.5 / px_per_x) << i;
        EXPECT_NEAR(to_y(by), heights[i], 0.5 / px_per_y) << i;
    }
    // the curve: one vertex per row with values, broken at the missing row
    auto curves = elements(svg, "<path class=\"curve\"");
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_EQ(count_of(curves[0], "M"), 2);
    EXPECT_EQ(count_of(curves[0], "L"), 2);
    EXPECT_EQ(count_of(svg, "class=\"specline LSL\""), 1);
    EXPECT_EQ(count_of(svg, "class=\"specline USL\""), 1);
    EXPECT_EQ(count_of(svg, "class=\"spec-shade\""), 1);
    EXPECT_EQ(count_of(svg, "class=\"refline\""), 1);
    // tick values are the numeric _XTICKS tokens, all with the same decimals
    std::vector<std::string> ticks;
    for (const auto& e : elements(svg, "<text class=\"tick-value x\"")) {
        const std::size_t end = svg.find("</text>", svg.find(e));
        ticks.push_back(svg.substr(svg.find(e) + e.size() + 1, end - svg.find(e) - e.size() - 1));
    }
    EXPECT_EQ(ticks, (std::vector<std::string>{"9.50", "9.75", "10.00", "10.25", "10.50"}));
    // texts escaped wherever they land
    EXPECT_EQ(svg.find("<script>"), std::string::npos);
    EXPECT_NE(svg.find("&lt;script&gt;&amp;&quot;&#39;"), std::string::npos);
    EXPECT_NE(svg.find("Normal &lt;fit&gt;"), std::string::npos);
    EXPECT_NE(svg.find("Lower &lt;limit&gt;"), std::string::npos);
    EXPECT_NE(svg.find("Histogram of &lt;diam&gt;"), std::string::npos);

    // the PNG: bar fill inside the tallest bar, wall above it, limit colour on the LSL line
    ASSERT_FALSE(graphs[0]->graph_file.empty());
    EXPECT_EQ(fs::path(graphs[0]->graph_file).filename(), "Histogram.png");
    qeltest::PngImage png;
    ASSERT_TRUE(png.load(graphs[0]->graph_file));
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.height, 480);
    auto px = [&](double x) { return static_cast<int>(std::lround(px0 + (x - x0) * px_per_x)); };
    auto py = [&](double y) { return static_cast<int>(std::lround(py1 - (y - y0) * px_per_y)); };
    EXPECT_TRUE(png.near(px(9.82), py(20), 0x9fb8d6, 6));
    EXPECT_TRUE(png.near(px(9.82), py(45), 0xeef2f7, 6));
    // the USL line is dashed: a dash within one period of the probe
    bool usl = false;
    for (int dy = -8; dy <= 8; ++dy) usl = usl || png.near(px(10.45), py(25) + dy, 0xb22222, 40);
    EXPECT_TRUE(usl);
}

// A step of two histograms of the same name from one data object.
void two_histograms(Host& h, const char* second_label, const char* second_path)
{
    h.step([&] {
        StatGraphSender s;
        s.manager = h.manager();
        s.data("HistogramData", "vq.capab.HistogramData", histogram_columns, histogram_rows);
        EXPECT_EQ(s.graph("Histogram", "H1", "vq.capab.Graphics.Histogram", one_panel, histogram_list), 0);
        EXPECT_EQ(s.graph("Histogram", second_label, second_path, one_panel, histogram_list), 0);
    });
}

TEST(StatGraphs, SecondGraphOfANameGetsANumberedFileAndHtmlIsValid)
{
    Host h;
    two_histograms(h, "H2 <&>", "base.univariate.Graphics.Histogram");
    auto graphs = h.graphs();
    ASSERT_EQ(graphs.size(), 2u);
    EXPECT_EQ(fs::path(graphs[1]->graph_file).filename(), "Histogram1.png");
    const std::string report = (h.folder.path / "r.html").string();
    ASSERT_TRUE(qelhost::write_html_report(h.session, report));
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(count_of(text.str(), "<svg "), 2);
    EXPECT_EQ(count_of(text.str(), "<figure class=\"graph stat-graph\""), 2);
    // the drawn graph shows its label as its title; the figure names it without a caption
    EXPECT_NE(text.str().find("aria-label=\"H2 &lt;&amp;&gt;\"><svg "), std::string::npos);
    EXPECT_EQ(count_of(text.str(), "<figcaption>"), 0);
    EXPECT_EQ(std::system(("xmllint --noout --html " + report + " 2>/dev/null").c_str()), 0);
    // ids are unique in the page, so each graph clips to its own plot area
    std::set<std::string> ids;
    const std::string page = text.str();
    const std::regex id_pattern(" id=\"([^\"]*)\"");
    for (std::sregex_iterator it(page.begin(), page.end(), id_pattern), end; it != end; ++it)
        EXPECT_TRUE(ids.insert((*it)[1]).second) << (*it)[1];
    EXPECT_GE(ids.size(), 2u);
    // the inline SVG is well-formed XML on its own
    std::ofstream(h.folder.path / "g.svg") << graphs[1]->graph_svg;
    EXPECT_EQ(std::system(("xmllint --noout " + (h.folder.path / "g.svg").string()).c_str()), 0);
}

// rsvg-convert rasterises our SVG; it must match our PNG of the same graph.
TEST(StatGraphs, SvgRasterisedMatchesThePng)
{
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsvg-convert is not installed";
    Host h;
    h.step([&] {
        StatGraphSender s;
        s.manager = h.manager();
        s.data("HistogramData", "vq.capab.HistogramData", histogram_columns, histogram_rows);
        EXPECT_EQ(s.graph("Histogram", "Histogram", "vq.capab.Graphics.Histogram", one_panel, histogram_list), 0);
    });
    auto graphs = h.graphs();
    ASSERT_EQ(graphs.size(), 1u);
    const fs::path svg = h.folder.path / "g.svg", raster = h.folder.path / "g.png";
    std::ofstream(svg) << graphs[0]->graph_svg;
    ASSERT_EQ(std::system(("rsvg-convert -w 640 -h 480 -b white -o " + raster.string() + " " + svg.string()).c_str()), 0);
    qeltest::PngImage ours, theirs;
    ASSERT_TRUE(ours.load(graphs[0]->graph_file));
    ASSERT_TRUE(theirs.load(raster.string()));
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    double total = 0;
    // differing pixels, gathered in 20 x 20 blocks: no block may differ throughout
    std::vector<int> block(static_cast<std::size_t>((640 / 20) * (480 / 20)));
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const std::uint32_t a = ours.at(x, y), b = theirs.at(x, y);
            int d = 0;
            for (int shift = 0; shift <= 16; shift += 8)
                d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
            total += d / 3.0;
            if (d / 3 > 64) ++block[static_cast<std::size_t>(y / 20 * 32 + x / 20)];
        }
    EXPECT_LT(total / (640.0 * 480.0), 3.0);
    for (std::size_t i = 0; i < block.size(); ++i) EXPECT_LT(block[i], 400) << "block " << i;
}

// Every template row, drawn from hand-made data into the recording: its plot areas and the
// layers its data call for.
struct TemplateCase {
    const char* path;
    std::vector<std::string> columns;
    std::vector<std::vector<double>> rows;
    std::vector<qelhost::DynamicValue> dynamics;
    std::vector<const char*> expected;  // recording fragments
};

qelhost::DynamicValue flag(const char* name) { return {name, 13, "1", 1}; }
qelhost::DynamicValue text(const char* name, const char* v) { return {name, 66, v, 0}; }

// A graph of one data object from hand-made rows; the record points at the table it holds.
struct HandGraph {
    qelhost::TableInstance table;
    qelhost::GraphRecord graph;
    HandGraph(const char* path, const std::vector<std::string>& columns, const std::vector<std::vector<double>>& rows,
              std::vector<qelhost::DynamicValue> dynamics)
    {
        for (const auto& name : columns) table.columns.push_back({name, name});
        for (const auto& row : rows) {
            std::vector<qelhost::CellValue> cells;
            for (double v : row) cells.push_back({v, ""});
            table.rows.push_back(cells);
        }
        graph.name = "G";
        graph.template_path = path;
        graph.data = {&table};
        graph.dynamics = std::move(dynamics);
    }
    HandGraph(const HandGraph&) = delete;
    HandGraph& operator=(const HandGraph&) = delete;
};

TEST(StatGraphs, EveryTemplateRowDrawsItsLayers)
{
    const double m = NAN;
    const std::vector<TemplateCase> cases = {
        {"vq.capab.Graphics.Histogram",
         {"BinX", "BinCount", "HangYorigin", "HangY", "DataX"},
         {{1, 10, 12, 2, m}, {2, 30, 28, -2, m}, {m, m, m, m, 1.4}},
         {flag("_HANG"), flag("_FRINGEPLOT")},
         {"begin hang-bars", "rect bar", "polyline fringe"}},
        {"vq.capab.Graphics.QQPlot",
         {"Quantile", "Data", "RefInt", "RefSlope", "LSL", "CPL"},
         {{-1, 8, 10, 2, 7, -1.5}, {0, 10, m, m, m, m}, {1, 12, m, m, m, m}},
         {flag("_REFLINE")},
         {"begin markers", "polygon marker", "polyline distline", "polyline specline LSL", "polyline cpk-mark"}},
        {"vq.capab.Graphics.QQPlotRotated",
         {"Quantile", "Data", "RefInt", "RefSlope"},
         {{-1, 8, 10, 2}, {1, 12, m, m}},
         {flag("_REFLINE")},
         {"polygon marker", "polyline distline"}},
        {"base.univariate.Graphics.ProbPlot",
         {"Quantile", "Data", "Percentile"},
         {{-1, 8, 16}, {1, 12, 84}},
         {text("_PCTLVALUES", "-1.28 0 1.28"), text("_PCTLLABELS", "10 50 90")},
         {"polygon marker", "text tick-value x size 10.00"}},
        {"vq.capab.Graphics.CompProbPlotRotated", {"Quantile", "Data"}, {{-1, 8}, {1, 12}}, {}, {"polygon marker"}},
        {"vq.capab.Graphics.CDFPlot",
         {"CDFX", "CDFY", "ECDFX", "ECDFY", "USL"},
         {{1, 10, 1, 0, 3}, {2, 50, 2, 50, m}, {3, 90, 3, 100, m}},
         {text("_CDFLAB", "Normal")},
         {"polyline ecdf", "polyline curve", "polyline specline USL", "text legend-text"}},
        {"base.univariate.Graphics.CompPPPlot",
         {"Theoretical", "Empirical", "VRefValue"},
         {{0.1, 0.2, 0.5}, {0.9, 0.8, m}},
         {},
         {"polyline diagonal", "polygon marker", "polyline refline"}},
    };
    for (const TemplateCase& c : cases) {
        const HandGraph hand(c.path, c.columns, c.rows, c.dynamics);
        const qelhost::GraphRecord& graph = hand.graph;
        qelhost::Scene scene;
        std::vector<qelhost::GraphNote> notes;
        ASSERT_TRUE(qelhost::build_graph_scene(graph, &scene, &notes)) << c.path;
        const std::string log = qelhost::scene_recording(scene);
        EXPECT_EQ(count_of(log, "begin plot-area"), 1) << c.path;
        for (const char* e : c.expected) EXPECT_NE(log.find(e), std::string::npos) << c.path << ": " << e << "\n" << log;
        EXPECT_TRUE(notes.empty()) << c.path;
    }
    // every row of the template table is among the cases, by its plain or comparative name
    for (const auto& t : qelhost::graph_templates()) {
        std::string plain = t.path;
        if (plain.rfind("Graphics.Comp", 0) == 0) plain = "Graphics." + plain.substr(13);
        bool found = false;
        for (const auto& c : cases) {
            std::string p = c.path;
            p = p.substr(p.find("Graphics."));
            if (p.rfind("Graphics.Comp", 0) == 0) p = "Graphics." + p.substr(13);
            found = found || p == plain;
        }
        EXPECT_TRUE(found) << t.path;
    }
}

// Lines and marks drawn from the data map back through the panel's data window: the P-P
// axes run over 0 .. 1 and the diagonal from (0, 0) to (1, 1); the distribution line is
// y = RefInt + RefSlope x in the plot's own axes, rotated or not; the CPL mark sits on the
// quantile axis (the vertical one when rotated).
TEST(StatGraphs, LinesAndMarksMapBackThroughTheDataWindow)
{
    const double m = NAN;
    struct Case {
        const char* path;
        std::vector<std::string> columns;
        std::vector<std::vector<double>> rows;
        const char* shape;           // class of the polyline checked
        std::vector<double> ends;    // its two ends in data units (x0, y0, x1, y1), NaN: any
        std::vector<double> window;  // the expected data window (x0, x1, y0, y1), NaN: any
    };
    const std::vector<Case> cases = {
        {"vq.capab.Graphics.PPPlot",
         {"Theoretical", "Empirical"},
         {{0.31, 0.3}, {0.52, 0.6}, {0.73, 0.7}},
         "diagonal",
         {0, 0, 1, 1},
         {0, 1, 0, 1}},
        {"vq.capab.Graphics.QQPlot",
         {"Quantile", "Data", "RefInt", "RefSlope"},
         {{-1, 8, 10, 2}, {0, 10, m, m}, {1, 12, m, m}},
         "distline",
         {-1, 8, 1, 12},
         {m, m, m, m}},
        // turned: the quantile as a line in the data value, q = (x - 10) / 2
        {"vq.capab.Graphics.QQPlotRotated",
         {"Data", "Quantile", "RefInt", "RefSlope"},
         {{8, -1, -5, 0.5}, {10, 0, m, m}, {12, 1, m, m}},
         "distline",
         {8, -1, 12, 1},
         {m, m, m, m}},
        {"vq.capab.Graphics.QQPlotRotated",
         {"Data", "Quantile", "LSL", "CPL"},
         {{8, -1, 9, -0.5}, {12, 1, m, m}},
         "cpk-mark",
         {m, -0.5, m, -0.5},
         {m, m, m, m}},
        {"vq.capab.Graphics.QQPlot",
         {"Quantile", "Data", "LSL", "CPL"},
         {{-1, 8, 9, -0.5}, {1, 12, m, m}},
         "cpk-mark",
         {-0.5, m, -0.5, m},
         {m, m, m, m}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.shape);
        const HandGraph hand(c.path, c.columns, c.rows, {flag("_REFLINE")});
        const qelhost::GraphRecord& graph = hand.graph;
        qelhost::Scene scene;
        std::vector<qelhost::GraphNote> notes;
        ASSERT_TRUE(qelhost::build_graph_scene(graph, &scene, &notes));
        std::map<std::string, double> window;
        const qelhost::Primitive* shape = nullptr;
        for (const auto& item : scene.items) {
            if (item.kind == qelhost::SceneItemKind::group_begin && item.css_class == "plot-area")
                for (const auto& [k, v] : item.attributes) window[k] = std::stod(v);
            if (item.kind == qelhost::SceneItemKind::shape && item.css_class == c.shape && shape == nullptr) shape = &item.shape;
        }
        ASSERT_NE(shape, nullptr);
        ASSERT_EQ(shape->paths.size(), 1u);
        ASSERT_EQ(shape->paths[0].size(), 4u);
        const double x0 = window["data-x0"], x1 = window["data-x1"], y0 = window["data-y0"], y1 = window["data-y1"];
        const double px0 = window["data-px0"], px1 = window["data-px1"], py0 = window["data-py0"], py1 = window["data-py1"];
        const double given[4] = {x0, x1, y0, y1};
        for (int i = 0; i < 4; ++i) {
            if (!std::isnan(c.window[static_cast<std::size_t>(i)])) {
                EXPECT_EQ(given[i], c.window[static_cast<std::size_t>(i)]) << i;
            }
        }
        const double unit_x = (x1 - x0) / (px1 - px0), unit_y = (y1 - y0) / (py1 - py0);
        const std::vector<double>& p = shape->paths[0];
        const double data[4] = {x0 + (p[0] - px0) * unit_x, y0 + (py1 - p[1]) * unit_y, x0 + (p[2] - px0) * unit_x,
                                y0 + (py1 - p[3]) * unit_y};
        for (int i = 0; i < 4; ++i) {
            const double expected = c.ends[static_cast<std::size_t>(i)];
            if (std::isnan(expected)) continue;
            if (std::string(c.shape) == "distline") {
                // the ends lie on the line through the two given points
                const double slope = (c.ends[3] - c.ends[1]) / (c.ends[2] - c.ends[0]);
                if (i % 2 == 1) {
                    EXPECT_NEAR(data[i], c.ends[1] + slope * (data[i - 1] - c.ends[0]), 0.5 * unit_y) << i;
                }
            } else {
                EXPECT_NEAR(data[i], expected, 0.5 * (i % 2 ? unit_y : unit_x)) << i;
            }
        }
    }
}

// The zones beyond the limits are shaded along the axis whose values CLeft and CRight are:
// on Q-Q plots the limits' positions on the quantile axis (horizontal, or vertical when
// rotated), on histograms the limits themselves on the data axis. Each shaded rectangle,
// mapped back through the panel's data window, spans the full other axis and runs from the
// axis end to the position.
TEST(StatGraphs, LimitZonesShadeAlongTheAxisOfTheirPositions)
{
    const double m = NAN;
    struct Case {
        const char* path;
        std::vector<std::string> columns;
        std::vector<std::vector<double>> rows;
        std::vector<qelhost::DynamicValue> dynamics;
        bool zone_on_y;             // the shaded axis
        std::vector<double> zones;  // expected (from, to) per shaded zone; NaN: that axis end
    };
    const std::vector<qelhost::DynamicValue> quantile_axis = {text("_QNTLMIN", "-2"), text("_QNTLMAX", "2"),
                                                              text("_QNTLVALUES", "-2 -1 0 1 2")};
    const std::vector<Case> cases = {
        // data 8 .. 12 against quantiles -2 .. 2; LSL 9 sits at quantile -0.5, USL 11 at 0.5
        {"vq.capab.Graphics.QQPlot",
         {"Quantile", "Data", "LSL", "USL", "CLeft", "CRight"},
         {{-1, 8, 9, 11, -0.5, m}, {1, 12, m, m, m, m}},
         quantile_axis,
         false,
         {m, -0.5}},
        {"vq.capab.Graphics.QQPlot",
         {"Quantile", "Data", "LSL", "USL", "CLeft", "CRight"},
         {{-1, 8, 9, 11, m, 0.5}, {1, 12, m, m, m, m}},
         quantile_axis,
         false,
         {0.5, m}},
        {"vq.capab.Graphics.QQPlotRotated",
         {"Data", "Quantile", "LSL", "USL", "CLeft", "CRight"},
         {{8, -1, 9, 11, -0.5, m}, {12, 1, m, m, m, m}},
         quantile_axis,
         true,
         {m, -0.5}},
        {"vq.capab.Graphics.CompQQPlotRotated",
         {"Data", "Quantile", "LSL", "USL", "CLeft", "CRight"},
         {{8, -1, 9, 11, m, 0.5}, {12, 1, m, m, m, m}},
         quantile_axis,
         true,
         {0.5, m}},
        {"vq.capab.Graphics.QQPlotRotated",
         {"Data", "Quantile", "LSL", "USL", "CLeft", "CRight"},
         {{8, -1, 9, 11, -0.5, 0.5}, {12, 1, m, m, m, m}},
         quantile_axis,
         true,
         {m, -0.5, 0.5, m}},
        // a histogram's zones are the limits themselves on the data axis
        {"vq.capab.Graphics.Histogram",
         {"BinX", "BinCount", "LSL", "USL", "CLeft", "CRight"},
         {{9.75, 10, 9.6, 10.3, 9.6, 10.3}, {10.25, 20, m, m, m, m}},
         {text("_XMIN", "9.5"), text("_XMAX", "10.5"), text("_XTICKS", "9.5 10 10.5")},
         false,
         {m, 9.6, 10.3, m}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " zones " + std::to_string(c.zones.size() / 2));
        const HandGraph hand(c.path, c.columns, c.rows, c.dynamics);
        const qelhost::GraphRecord& graph = hand.graph;
        qelhost::Scene scene;
        std::vector<qelhost::GraphNote> notes;
        ASSERT_TRUE(qelhost::build_graph_scene(graph, &scene, &notes));
        std::map<std::string, double> window;
        std::vector<const qelhost::Primitive*> shades;
        for (const auto& item : scene.items) {
            if (item.kind == qelhost::SceneItemKind::group_begin && item.css_class == "plot-area")
                for (const auto& [k, v] : item.attributes) window[k] = std::stod(v);
            if (item.kind == qelhost::SceneItemKind::shape && item.css_class == "spec-shade") shades.push_back(&item.shape);
        }
        ASSERT_EQ(shades.size(), c.zones.size() / 2);
        const double x0 = window["data-x0"], x1 = window["data-x1"], y0 = window["data-y0"], y1 = window["data-y1"];
        const double px0 = window["data-px0"], px1 = window["data-px1"], py0 = window["data-py0"], py1 = window["data-py1"];
        if (c.zone_on_y || std::string(c.path).find("QQ") != std::string::npos) {
            // the quantile axis keeps its given ends
            EXPECT_EQ(c.zone_on_y ? y0 : x0, -2);
            EXPECT_EQ(c.zone_on_y ? y1 : x1, 2);
        }
        const double unit_x = (x1 - x0) / (px1 - px0), unit_y = (y1 - y0) / (py1 - py0);
        for (std::size_t i = 0; i < shades.size(); ++i) {
            const std::vector<double>& p = shades[i]->paths.at(0);
            ASSERT_EQ(p.size(), 8u);
            const double left = x0 + (std::min(p[0], p[4]) - px0) * unit_x, right = x0 + (std::max(p[0], p[4]) - px0) * unit_x;
            const double bottom = y0 + (py1 - std::max(p[1], p[5])) * unit_y, top = y0 + (py1 - std::min(p[1], p[5])) * unit_y;
            const double lo = c.zone_on_y ? bottom : left, hi = c.zone_on_y ? top : right;
            const double across_lo = c.zone_on_y ? left : bottom, across_hi = c.zone_on_y ? right : top;
            const double unit = c.zone_on_y ? unit_y : unit_x, across_unit = c.zone_on_y ? unit_x : unit_y;
            const double axis_lo = c.zone_on_y ? y0 : x0, axis_hi = c.zone_on_y ? y1 : x1;
            const double want_lo = std::isnan(c.zones[2 * i]) ? axis_lo : c.zones[2 * i];
            const double want_hi = std::isnan(c.zones[2 * i + 1]) ? axis_hi : c.zones[2 * i + 1];
            EXPECT_NEAR(lo, want_lo, 0.5 * unit) << i;
            EXPECT_NEAR(hi, want_hi, 0.5 * unit) << i;
            // across the whole other axis
            EXPECT_NEAR(across_lo, c.zone_on_y ? x0 : y0, 0.5 * across_unit) << i;
            EXPECT_NEAR(across_hi, c.zone_on_y ? x1 : y1, 0.5 * across_unit) << i;
        }
    }
}

// Cells: distinct Class1/Class2 values in order of first appearance; panel p shows the p-th
// block of NROWS x NCOLS cells; overlay groups get their own marker groups and a legend.
TEST(StatGraphs, CellsPanelsAndOverlayGroups)
{
    struct Case {
        std::vector<std::string> class_columns;
        std::vector<std::vector<std::string>> classes;  // per row
        int nrows, ncols, panel;
        std::vector<std::string> cells_shown;
    };
    const std::vector<Case> cases = {
        {{"Class1"}, {{"B"}, {"A"}, {"B"}}, 2, 1, 1, {"B", "A"}},
        {{"Class2"}, {{"x"}, {"y"}, {"z"}}, 1, 2, 2, {"z"}},
        {{"Class1", "Class2"}, {{"r1", "c1"}, {"r1", "c2"}, {"r2", "c1"}, {"r2", "c2"}, {"r3", "c1"}}, 2, 1, 2, {"r1 / c2", "r2 / c2"}},
        {{"Class1", "Class2"}, {{"r1", "c1"}, {"r1", "c2"}, {"r2", "c1"}, {"r2", "c2"}, {"r3", "c1"}}, 2, 2, 2, {"r3 / c1"}},
    };
    for (const Case& c : cases) {
        qelhost::TableInstance table;
        for (const auto& name : c.class_columns) table.columns.push_back({name, name, qel::column_type_char, 8});
        table.columns.push_back({"Quantile", "Quantile"});
        table.columns.push_back({"Data", "Data"});
        for (std::size_t i = 0; i < c.classes.size(); ++i) {
            std::vector<qelhost::CellValue> row;
            for (const auto& v : c.classes[i]) row.push_back({0, v});
            row.push_back({static_cast<double>(i), ""});
            row.push_back({static_cast<double>(i * 2), ""});
            table.rows.push_back(row);
        }
        qelhost::GraphRecord graph;
        graph.template_path = "vq.capab.Graphics.CompQQPlot";
        graph.data = {&table};
        graph.dynamics = {{"_NROWS", 3, "", static_cast<double>(c.nrows)},
                          {"_NCOLS", 3, "", static_cast<double>(c.ncols)},
                          {"_PANEL", 3, "", static_cast<double>(c.panel)}};
        qelhost::Scene scene;
        std::vector<qelhost::GraphNote> notes;
        ASSERT_TRUE(qelhost::build_graph_scene(graph, &scene, &notes));
        std::vector<std::string> shown;
        for (const auto& item : scene.items)
            if (item.kind == qelhost::SceneItemKind::group_begin && item.css_class == "plot-area") shown.push_back(item.title);
        EXPECT_EQ(shown, c.cells_shown) << c.class_columns.size() << " " << c.panel;
    }

    // overlay: two groups, two marker groups, a legend titled by the group label
    qelhost::TableInstance table;
    table.columns = {
        {"Class1", "Class1", qel::column_type_char, 4}, {"Group", "Group", qel::column_type_char, 4}, {"Quantile", "Q"}, {"Data", "D"}};
    table.rows = {
        {{0, "a"}, {0, "A"}, {0, ""}, {1, ""}}, {{0, "a"}, {0, "B\xff"}, {1, ""}, {2, ""}}, {{0, "a"}, {0, "A"}, {2, ""}, {3, ""}}};
    qelhost::GraphRecord graph;
    graph.template_path = "vq.capab.Graphics.QQPlot";
    graph.data = {&table};
    graph.dynamics = {{"_GROUPLABEL", 66, "Lot <no>", 0}, {"_OVERLAY", 13, "1", 1}};
    qelhost::Scene scene;
    std::vector<qelhost::GraphNote> notes;
    ASSERT_TRUE(qelhost::build_graph_scene(graph, &scene, &notes));
    const std::string log = qelhost::scene_recording(scene);
    EXPECT_EQ(count_of(log, "begin markers data-group="), 2);
    EXPECT_NE(log.find("text legend-title size 10.00"), std::string::npos);
    EXPECT_NE(log.find("| Lot <no>"), std::string::npos);
    EXPECT_EQ(count_of(qelhost::scene_svg(scene), "Lot &lt;no&gt;"), 1);
    // a byte that is not UTF-8 reaches neither the SVG's texts nor its attributes
    EXPECT_EQ(qelhost::scene_svg(scene).find('\xff'), std::string::npos);
    EXPECT_EQ(count_of(qelhost::scene_svg(scene), "data-group=\"B\xEF\xBF\xBD\""), 1);

    // one CLASS variable overlaid keeps its "Class1" column: under _OVERLAY its values are
    // the groups of one panel; without, they are cells of their own
    for (const bool overlay : {true, false}) {
        SCOPED_TRACE(overlay ? "overlaid" : "comparative");
        qelhost::TableInstance one;
        one.columns = {{"Class1", "Class1", qel::column_type_char, 4}, {"Quantile", "Q"}, {"Data", "D"}};
        one.rows = {{{0, "A"}, {0, ""}, {1, ""}}, {{0, "B"}, {1, ""}, {2, ""}}, {{0, "A"}, {2, ""}, {3, ""}}};
        qelhost::GraphRecord g;
        g.template_path = overlay ? "vq.capab.Graphics.QQPlot" : "vq.capab.Graphics.CompQQPlot";
        g.data = {&one};
        g.dynamics = {{"_GROUPLABEL", 66, "Lot", 0}, {"_OVERLAY", 13, overlay ? "1" : "0", overlay ? 1.0 : 0.0}, {"_NROWS", 3, "", 2}};
        qelhost::Scene drawn;
        std::vector<qelhost::GraphNote> drawn_notes;
        ASSERT_TRUE(qelhost::build_graph_scene(g, &drawn, &drawn_notes));
        const std::string recording = qelhost::scene_recording(drawn);
        int areas = 0;
        for (const auto& item : drawn.items)
            if (item.kind == qelhost::SceneItemKind::group_begin && item.css_class == "plot-area") ++areas;
        EXPECT_EQ(areas, overlay ? 1 : 2);
        EXPECT_EQ(count_of(recording, "begin markers data-group="), overlay ? 2 : 0);
        EXPECT_EQ(recording.find("| Lot") != std::string::npos, overlay);
    }
}

// The panels of one finished data object read the index the first of them found: each
// panel, in any order, and a graph that reads the same column in another role (overlay
// groups, not cells) draw what they draw from a data object of their own. An unfinished
// object may still grow: its next graph sees the rows added since.
TEST(StatGraphs, PanelsOfOneDataObjectShareWhatTheyFindInIt)
{
    // seven levels whose rows come apart, padded texts that trim alike, and a row whose
    // quantile is missing
    auto comparative = [](bool finished) {
        auto t = std::make_unique<qelhost::TableInstance>();
        t->columns = {{"Class1", "Class1", qel::column_type_char, 6}, {"Quantile", "Q"}, {"Data", "D"}};
        const char* levels[] = {"L5", "L1", "L3 ", "L0", "L6", "L2", "L4"};
        for (int k = 0; k < 21; ++k) {
            const double q = k == 8 ? std::nan("") : k * 0.5 - 4;
            t->rows.push_back({{0, k == 9 ? "L3" : levels[k % 7]}, {q, ""}, {k * 1.25 + (k % 7), ""}});
        }
        t->finished = finished;
        return t;
    };
    auto draw = [](const qelhost::TableInstance& t, const char* path, std::vector<qelhost::DynamicValue> dynamics) {
        qelhost::GraphRecord g;
        g.template_path = path;
        g.data = {&t};
        g.dynamics = std::move(dynamics);
        qelhost::Scene scene;
        std::vector<qelhost::GraphNote> notes;
        EXPECT_TRUE(qelhost::build_graph_scene(g, &scene, &notes));
        std::string out = qelhost::scene_recording(scene);
        for (const auto& n : notes) out += "\nnote " + std::to_string(n.number);
        return out;
    };
    auto panel = [](int p) {
        return std::vector<qelhost::DynamicValue>{{"_NROWS", 3, "", 2}, {"_NCOLS", 3, "", 1}, {"_PANEL", 3, "", static_cast<double>(p)}};
    };
    const std::vector<qelhost::DynamicValue> overlaid = {{"_GROUPLABEL", 66, "Lot", 0}, {"_OVERLAY", 13, "1", 1}};

    const auto shared = comparative(true);
    for (const int p : {3, 1, 4, 2}) {
        SCOPED_TRACE("panel " + std::to_string(p));
        const std::string drawn = draw(*shared, "vq.capab.Graphics.CompQQPlot", panel(p));
        EXPECT_EQ(drawn, draw(*comparative(false), "vq.capab.Graphics.CompQQPlot", panel(p)));
        EXPECT_NE(drawn.find("plot-area"), std::string::npos);
    }
    EXPECT_EQ(draw(*shared, "vq.capab.Graphics.QQPlot", overlaid), draw(*comparative(false), "vq.capab.Graphics.QQPlot", overlaid));
    EXPECT_EQ(count_of(draw(*shared, "vq.capab.Graphics.QQPlot", overlaid), "begin markers data-group="), 7);
    // a copy describes its own rows
    qelhost::TableInstance copy = *shared;
    copy.rows.push_back({{0, "L7"}, {9, ""}, {9, ""}});
    EXPECT_NE(draw(copy, "vq.capab.Graphics.CompQQPlot", panel(5)).find("| L7"), std::string::npos);

    const auto growing = comparative(false);
    EXPECT_EQ(draw(*growing, "vq.capab.Graphics.CompQQPlot", panel(4)).find("| L8"), std::string::npos);
    growing->rows.push_back({{0, "L8"}, {9, ""}, {9, ""}});
    EXPECT_NE(draw(*growing, "vq.capab.Graphics.CompQQPlot", panel(4)).find("| L8"), std::string::npos);
}

// A curve's own look comes from the first row of its label that gives one, in whichever
// panel that row lies; a row without a label names the graph's own curve (_CDFLAB), so that
// two graphs of one finished object may tell its looks apart differently. The panels read
// the looks from the object's index and draw what they would from an object of their own.
TEST(StatGraphs, PanelsOfOneDataObjectShareTheCurvesLooks)
{
    // level A: two bars, an unlabelled curve and a Kernel curve without looks; level B: a
    // Normal curve in blue, the unlabelled curve red and wide, the Kernel curve dotted
    auto histogram = [](bool finished) {
        auto t = std::make_unique<qelhost::TableInstance>();
        t->columns = {{"Class1", "Class1", qel::column_type_char, 2},     {"BinX", "X"},       {"BinCount", "N"},
                      {"CurveLabel", "Curve", qel::column_type_char, 8},  {"CurveX", "CX"},    {"CurveY", "CY"},
                      {"CurveColor", "Colour", qel::column_type_char, 8}, {"CurveWidth", "W"}, {"CurvePattern", "L"}};
        const double none = std::nan("");
        struct Row {
            const char *level, *label, *colour;
            double bin, count, width, pattern;
        };
        const Row rows[] = {{"A", "", "", 1, 5, none, none},
                            {"A", "", "", 2, 7, none, none},
                            {"A", "", "", none, none, none, none},
                            {"A", "Kernel", "", none, none, none, none},
                            {"B", "Normal", "BLUE", none, none, none, none},
                            {"B", "", "RED", none, none, 4, none},
                            {"B", "Kernel", "", none, none, none, 3}};
        for (const Row& r : rows)
            for (const double x : {1.0, 2.0}) {
                const bool bar = std::isfinite(r.bin);
                if (bar && x == 2) continue;
                t->rows.push_back({{0, r.level},
                                   {r.bin, ""},
                                   {r.count, ""},
                                   {0, r.label},
                                   {bar ? none : x, ""},
                                   {bar ? none : x + 1, ""},
                                   {0, r.colour},
                                   {r.width, ""},
                                   {r.pattern, ""}});
            }
        t->finished = finished;
        return t;
    };
    // each curve drawn, in order: colour, width and line type
    auto curves = [](const qelhost::TableInstance& t, const char* unlabelled, int panel) {
        qelhost::GraphRecord g;
        g.template_path = "vq.capab.Graphics.CompHistogram";
        g.data = {&t};
        g.dynamics = {
            {"_CDFLAB", 66, unlabelled, 0}, {"_NROWS", 3, "", 1}, {"_NCOLS", 3, "", 1}, {"_PANEL", 3, "", static_cast<double>(panel)}};
        qelhost::Scene scene;
        std::vector<qelhost::GraphNote> notes;
        EXPECT_TRUE(qelhost::build_graph_scene(g, &scene, &notes));
        std::string out;
        for (const qelhost::SceneItem& item : scene.items)
            if (item.kind == qelhost::SceneItemKind::shape && item.css_class == "curve") {
                const qelhost::Primitive& c = item.shape;
                char look[64];
                std::snprintf(look, sizeof look, "%d,%d,%d w%g l%d; ", c.colour[0], c.colour[1], c.colour[2], c.width, c.line_type);
                out += look;
            }
        return out;
    };
    struct Case {
        const char* unlabelled;
        int panel;
        const char* drawn;
    };
    // blue and red as given; the Kernel curve dotted in its place's colour. Level B lists
    // Normal before the unlabelled curve, which level A lacks: with "Fit" the curves are
    // Normal, Fit, Kernel in every panel, Fit taking the second pattern (101, dash) and
    // Kernel the third colour; with "Normal" the unlabelled curve is the Normal one.
    const Case cases[] = {
        {"Normal", 1, "0,0,255 w2 l1; 200,140,0 w2 l3; "},
        {"Normal", 2, "0,0,255 w2 l1; 0,0,255 w2 l1; 200,140,0 w2 l3; "},
        {"Fit", 1, "255,0,0 w4 l101; 120,50,160 w2 l3; "},
        {"Fit", 2, "0,0,255 w2 l1; 255,0,0 w4 l101; 120,50,160 w2 l3; "},
    };
    const auto shared = histogram(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.unlabelled) + " panel " + std::to_string(c.panel));
        const std::string drawn = curves(*shared, c.unlabelled, c.panel);
        EXPECT_EQ(drawn, c.drawn);
        EXPECT_EQ(drawn, curves(*histogram(false), c.unlabelled, c.panel));
    }
}

// Missing values are skipped, never drawn at 0; a marker on an already-drawn pixel is not
// drawn again; an axis without a range is widened with a note.
TEST(StatGraphs, MissingValuesDuplicatePixelsAndEmptyRanges)
{
    qelhost::TableInstance table;
    table.columns = {{"Quantile", "Q"}, {"Data", "D"}};
    table.rows = {{{1, ""}, {5, ""}}, {{NAN, ""}, {0, ""}}, {{1, ""}, {5, ""}}, {{1, ""}, {5, ""}}};
    qelhost::GraphRecord graph;
    graph.name = "QQPlot";
    graph.template_path = "base.univariate.Graphics.QQPlot";
    graph.data = {&table};
    qelhost::Scene scene;
    std::vector<qelhost::GraphNote> notes;
    ASSERT_TRUE(qelhost::build_graph_scene(graph, &scene, &notes));
    EXPECT_EQ(count_of(qelhost::scene_recording(scene), "polygon marker"), 1);
    ASSERT_EQ(notes.size(), 1u);  // one value on the horizontal axis
    EXPECT_EQ(notes[0].number, 381);
    EXPECT_EQ(notes[0].args[1], "horizontal");
    EXPECT_EQ(notes[0].args[3], "0.99 .. 1.01");

    graph.template_path = "vq.capab.Graphics.NoSuchPlot";
    EXPECT_FALSE(qelhost::build_graph_scene(graph, &scene, &notes));
}

TEST(StatGraphs, UnknownTemplateShowsItsDataAndAnUnwritableFolderIsAnError)
{
    Host h;
    std::ofstream(h.folder.path / "graphs") << "a file where the folder should be";
    h.step([&] {
        StatGraphSender s;
        s.manager = h.manager();
        s.data("HistogramData", "vq.capab.HistogramData", histogram_columns, histogram_rows);
        EXPECT_EQ(s.graph("Odd", "Odd graph", "vq.capab.Graphics.Spiral", one_panel, {}), 0);
        EXPECT_EQ(s.graph("Histogram", "Histogram", "vq.capab.Graphics.Histogram", one_panel, histogram_list), 0);
    });
    EXPECT_TRUE(h.logged(380));
    EXPECT_TRUE(h.logged(302));
    EXPECT_TRUE(h.session.host_error_written());
    auto graphs = h.graphs();
    ASSERT_EQ(graphs.size(), 2u);
    EXPECT_TRUE(graphs[0]->graph_svg.empty());
    EXPECT_FALSE(graphs[1]->graph_svg.empty());
    EXPECT_TRUE(graphs[1]->graph_file.empty());
    const std::string report = (h.folder.path / "r.html").string();
    ASSERT_TRUE(qelhost::write_html_report(h.session, report));
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(count_of(text.str(), "<svg "), 1);
    EXPECT_NE(text.str().find("<table class=\"qds\">"), std::string::npos);
    for (const auto& e : fs::directory_iterator(h.folder.path))
        EXPECT_EQ(e.path().extension(), e.path().extension() == ".part" ? "" : e.path().extension());
}

TEST(StatGraphs, GraphDataGoesToCsvInColumnOrder)
{
    Host h;
    h.step([&] {
        StatGraphSender s;
        s.manager = h.manager();
        s.data("PPPlotData", "vq.capab.PPPlotData", {{"Theoretical"}, {"Empirical"}, {"Class1", 8}},
               {{"0.25", ".", "a,b"}, {"0.5", "0.75", "x"}});
        s.data("PPPlotData", "vq.capab.PPPlotData", {{"Theoretical"}}, {{"1e-300"}});
    });
    const std::string folder = (h.folder.path / "data").string();
    ASSERT_TRUE(qelhost::write_graph_data(h.session, folder));
    std::ifstream first(folder + "/PPPlotData.csv"), second(folder + "/PPPlotData1.csv");
    std::stringstream a, b;
    a << first.rdbuf();
    b << second.rdbuf();
    EXPECT_EQ(a.str(), "Theoretical,Empirical,Class1\n0.25,,\"a,b\"\n0.5,0.75,x\n");
    EXPECT_EQ(b.str(), "Theoretical\n1e-300\n");
}

}  // namespace

namespace {

struct Centre {
    double x, y;
};

// The marker centres of each markers layer of a scene (circles and squares: the mean of
// their corners).
std::vector<std::vector<Centre>> marker_layers(const qelhost::Scene& scene)
{
    std::vector<std::vector<Centre>> layers;
    bool inside = false;
    for (const auto& item : scene.items) {
        if (item.kind == qelhost::SceneItemKind::group_begin) {
            inside = item.css_class == "markers";
            if (inside) layers.emplace_back();
        } else if (item.kind == qelhost::SceneItemKind::group_end) {
            inside = false;
        } else if (inside && item.css_class == "marker") {
            const std::vector<double>& p = item.shape.paths.at(0);
            double x = 0, y = 0;
            for (std::size_t i = 0; i + 1 < p.size(); i += 2) x += p[i], y += p[i + 1];
            layers.back().push_back({x / static_cast<double>(p.size() / 2), y / static_cast<double>(p.size() / 2)});
        }
    }
    return layers;
}

// Dense markers: one per device pixel (rounded) in each layer (overlay group) on its own,
// and a marker on every pixel some point of the layer lands on.
TEST(StatGraphs, DenseMarkersOnePerPixelInEachLayer)
{
    qelhost::TableInstance table;
    table.columns = {{"Quantile", "Q"}, {"Data", "D"}, {"Group", "G", qel::column_type_char, 4}};
    std::vector<std::vector<qelhost::CellValue>> rows;
    for (int i = 0; i < 12000; ++i) {
        // the same curve in both groups, so their markers fall on the same places; points a
        // thousandth of a pixel apart, and a few hundredths
        const double t = (i / 6) / 2000.0 + (i % 3) * 1e-9;
        rows.push_back({{-2 + 4 * t, ""}, {std::sin(6 * t), ""}, {0, i % 2 ? "B   " : "A   "}});
    }
    rows.push_back({{0.5, ""}, {0.5, ""}, {0, "A   "}});
    rows.push_back({{0.5, ""}, {0.5, ""}, {0, "A   "}});  // the very same point again
    table.rows = rows;
    qelhost::GraphRecord graph;
    graph.name = "QQPlot";
    graph.template_path = "base.univariate.Graphics.QQPlot";
    graph.data = {&table};
    std::vector<qelhost::GraphNote> notes;

    qelhost::Scene scene;
    ASSERT_TRUE(qelhost::build_graph_scene(graph, &scene, &notes));
    const auto layers = marker_layers(scene);
    const std::string svg_text = qelhost::scene_svg(scene);
    ASSERT_EQ(layers.size(), 2u);
    for (std::size_t layer = 0; layer < 2; ++layer) {
        SCOPED_TRACE("layer " + std::to_string(layer));
        std::set<std::pair<long, long>> pixels;
        for (const Centre& c : layers[layer]) EXPECT_TRUE(pixels.insert({std::lround(c.x), std::lround(c.y)}).second) << c.x << ' ' << c.y;
        // dense: far fewer markers than points, but both groups drew theirs
        EXPECT_LT(layers[layer].size(), 2002u);
        EXPECT_GT(layers[layer].size(), 100u);
    }
    EXPECT_EQ(layers[0].size(), layers[1].size() + 1);  // group A's extra point off the curve
    // and one marker a group in the legend
    EXPECT_EQ(count_of(svg_text, "class=\"marker\""), layers[0].size() + layers[1].size() + 2);
}

}  // namespace

namespace {

std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two histograms in a step, the report written.
std::string report_of(Host& h, const fs::path& report)
{
    two_histograms(h, "H2", "vq.capab.Graphics.Histogram");
    EXPECT_TRUE(qelhost::write_html_report(h.session, report.string())) << h.log.str();
    return file_text(report);
}

// With a spool folder each graph's SVG waits in an unnamed file there, not with its graph,
// and the report is the one made without; a folder that cannot take it keeps the SVG in
// memory; a spool that cannot be read back fails the report and keeps the earlier one.
TEST(StatGraphs, SpooledSvgGivesTheSameReport)
{
    Host plain;
    const std::string expected = report_of(plain, plain.folder.path / "r.html");
    ASSERT_NE(expected.find("<svg"), std::string::npos);

    Host spooled;
    spooled.session.output().svg_spool.folder = spooled.folder.path.string();
    EXPECT_EQ(report_of(spooled, spooled.folder.path / "r.html"), expected);
    for (const auto* g : spooled.graphs()) {
        EXPECT_TRUE(g->svg_spooled);
        EXPECT_TRUE(g->graph_svg.empty());
    }
    // the spool has no name: beside the report only the graphs' folder
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(spooled.folder.path)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"graphs", "r.html"}));

    Host missing;
    missing.session.output().svg_spool.folder = (missing.folder.path / "no such folder").string();
    EXPECT_EQ(report_of(missing, missing.folder.path / "r.html"), expected);
    for (const auto* g : missing.graphs()) EXPECT_FALSE(g->graph_svg.empty());

    // the spool's file gone bad: the report is not written, the earlier one stays
    const fs::path report = spooled.folder.path / "r.html";
    qelhost::SvgSpool& spool = spooled.session.output().svg_spool;
    ASSERT_GE(spool.fd, 0);
    ::close(spool.fd);
    spool.fd = ::open("/dev/null", O_RDONLY);
    EXPECT_FALSE(qelhost::write_html_report(spooled.session, report.string()));
    EXPECT_TRUE(spooled.logged(220));
    EXPECT_EQ(file_text(report), expected);
}

}  // namespace
