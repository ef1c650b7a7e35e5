// Histograms as statistical graphs, end to end: a program on tests/e2e/data/bore.csv run
// through the real runner and module, its HistogramData checked against R
// (tests/fixtures/stat_graphs_bore.csv from scripts/oracles/stat_graphs.R), its SVG mapped
// back to the data and its PNG probed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/graphs/graphs.h"
#include "qelhost/qds/services.h"
#include "tests/support/program_run.h"
#include "tests/support/recording.h"
#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using qeltest::attribute;
using qeltest::column;
using qeltest::count_of;
using qeltest::elements;

const std::string data_folder = std::string(QEL_SOURCE_DIR) + "/tests/e2e/data";
const std::string fixture_folder = std::string(QEL_SOURCE_DIR) + "/tests/fixtures";

struct GraphRun : qeltest::ProgramRun {
    explicit GraphRun(const std::string& statements) : ProgramRun(statements, qelhost::GraphicsMode::stat) {}
};

std::map<std::string, double> fixture()
{
    std::map<std::string, double> values;
    std::ifstream in(fixture_folder + "/stat_graphs_bore.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const auto comma = line.find(',');
        values[line.substr(0, comma)] = std::stod(line.substr(comma + 1));
    }
    return values;
}

std::string trim(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST(StatGraphPrograms, HistogramWithNormalCurveAgainstR)
{
    GraphRun run(
        "proc capability data=plant.bore noprint;\n"
        "  spec lsl=9 target=10 usl=11;\n  var diam;\n"
        "  histogram diam / normal(mu=est sigma=est) midpoints=8.5 to 11.5 by 0.25 href=10.5 hreflabels='ref';\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    auto graphs = run.graphs();
    ASSERT_EQ(graphs.size(), 1u) << run.log.str();
    const qelhost::GraphRecord& g = *graphs[0]->graph;
    EXPECT_EQ(g.template_path, "vq.capab.Graphics.Histogram");
    ASSERT_EQ(g.data.size(), 1u);
    const qelhost::TableInstance& t = *g.data[0];
    EXPECT_EQ(t.template_path, "vq.capab.HistogramData");
    const auto oracle = fixture();
    const double mean = oracle.at("mean"), sd = oracle.at("sd");
    const int bx = column(t, "BinX"), bc = column(t, "BinCount"), cx = column(t, "CurveX"), cy = column(t, "CurveY");
    const int lsl = column(t, "LSL"), target = column(t, "Target"), usl = column(t, "USL"), href = column(t, "HRefValue"),
              hlabel = column(t, "HRefLabel");
    ASSERT_TRUE(bx >= 0 && bc >= 0 && cx >= 0 && cy >= 0 && lsl >= 0 && target >= 0 && usl >= 0 && href >= 0 && hlabel >= 0);
    int bars = 0, curve_rows = 0, refs = 0;
    for (const auto& row : t.rows) {
        if (!std::isnan(row[bx].number)) {
            char key[32];
            std::snprintf(key, sizeof key, "bin %.2f", row[bx].number);
            ASSERT_TRUE(oracle.count(key)) << key;
            EXPECT_NEAR(row[bc].number, oracle.at(key), 1e-12) << key;
            ++bars;
        }
        if (!std::isnan(row[cx].number)) {
            const double z = (row[cx].number - mean) / sd;
            const double expected = std::exp(-z * z / 2) / (sd * std::sqrt(2 * M_PI)) * 100 * 0.25;
            EXPECT_NEAR(row[cy].number, expected, 1e-9 * expected) << row[cx].number;
            ++curve_rows;
        }
        if (!std::isnan(row[href].number)) {
            EXPECT_EQ(row[href].number, 10.5);
            EXPECT_EQ(trim(row[hlabel].text), "ref");
            ++refs;
        }
        EXPECT_EQ(row[lsl].number, 9);
        EXPECT_EQ(row[target].number, 10);
        EXPECT_EQ(row[usl].number, 11);
    }
    EXPECT_EQ(bars, 13);
    EXPECT_EQ(curve_rows, 200);
    EXPECT_EQ(refs, 1);
    std::map<std::string, std::string> dynamics;
    for (const auto& d : g.dynamics) dynamics.emplace(d.name, trim(d.text));
    EXPECT_EQ(dynamics["_LSLLAB"], "LSL = 9");
    EXPECT_EQ(dynamics["_TGTLAB"], "Target = 10");
    EXPECT_EQ(dynamics["_USLLAB"], "USL = 11");
    EXPECT_EQ(dynamics["_XVALUES"], "MIDPOINTS");
    EXPECT_EQ(dynamics["_XMIN"], "8.375");
    EXPECT_EQ(dynamics["_XMAX"], "11.625");

    // the SVG: bars back to BinX +- 0.125 and BinCount, one vertex per curve row, the lines
    const std::string& svg = graphs[0]->graph_svg;
    auto areas = elements(svg, "<g class=\"plot-area\"");
    ASSERT_EQ(areas.size(), 1u);
    const double x0 = attribute(areas[0], "data-x0"), x1 = attribute(areas[0], "data-x1");
    const double y0 = attribute(areas[0], "data-y0"), y1 = attribute(areas[0], "data-y1");
    const double px0 = attribute(areas[0], "data-px0"), px1 = attribute(areas[0], "data-px1");
    const double py0 = attribute(areas[0], "data-py0"), py1 = attribute(areas[0], "data-py1");
    const double px_per_x = (px1 - px0) / (x1 - x0), px_per_y = (py1 - py0) / (y1 - y0);
    for (const auto& bar : elements(svg, "<rect class=\"bar\"")) {
        const double left = x0 + (attribute(bar, "x") - px0) / px_per_x;
        const double mid = std::round((left + 0.125) * 4) / 4;
        char key[32];
        std::snprintf(key, sizeof key, "bin %.2f", mid);
        ASSERT_TRUE(oracle.count(key)) << key;
        EXPECT_NEAR(left, mid - 0.125, 0.5 / px_per_x);
        EXPECT_NEAR(y0 + (py1 - attribute(bar, "y")) / px_per_y, oracle.at(key), 0.5 / px_per_y);
    }
    auto curve = elements(svg, "<path class=\"curve\"");
    ASSERT_EQ(curve.size(), 1u);
    EXPECT_EQ(count_of(curve[0], "L") + 1, curve_rows);
    EXPECT_EQ(count_of(svg, "class=\"specline "), 3);
    EXPECT_EQ(count_of(svg, "class=\"refline\""), 1);

    // the PNG: bar fill inside the tallest bar, the wall above it, the limit colour on LSL
    qeltest::PngImage png;
    ASSERT_TRUE(png.load(graphs[0]->graph_file));
    EXPECT_EQ(fs::path(graphs[0]->graph_file).filename(), "Histogram.png");
    double tallest = 0, tallest_x = 0;
    for (const auto& [key, v] : oracle)
        if (key.rfind("bin ", 0) == 0 && v > tallest) tallest = v, tallest_x = std::stod(key.substr(4));
    auto px = [&](double x) { return static_cast<int>(std::lround(px0 + (x - x0) * px_per_x)); };
    auto py = [&](double y) { return static_cast<int>(std::lround(py1 - (y - y0) * px_per_y)); };
    EXPECT_TRUE(png.near(px(tallest_x + 0.06), py(tallest / 4), 0x9fb8d6, 6));
    EXPECT_TRUE(png.near(px(tallest_x + 0.06), (py(tallest) + static_cast<int>(py0)) / 2, 0xeef2f7, 6));
    // the 2-pixel line covers one of the pixels around the limit's position
    bool on_line = false;
    for (int dx = -1; dx <= 1; ++dx) on_line = on_line || png.near(px(9) + dx, py(tallest / 2), 0xb22222, 12);
    EXPECT_TRUE(on_line);
}

// The diameters of tests/e2e/data/bore.csv.
std::vector<double> bore_diameters()
{
    std::vector<double> diameters;
    std::ifstream in(data_folder + "/bore.csv");
    std::string line;
    std::getline(in, line);
    const int at = static_cast<int>(std::count(line.begin(), line.begin() + static_cast<long>(line.find("diam")), ','));
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string field;
        for (int k = 0; k <= at; ++k) std::getline(fields, field, ',');
        diameters.push_back(std::stod(field));
    }
    return diameters;
}

// The bore diameters (9.005 to 11.094) in a file of their own, in `unit`.
std::string bore_in_unit(const qeltest::TempFolder& folder, double unit)
{
    std::ofstream out(folder.path / "d.csv");
    out.precision(17);
    out << "diam\n";
    for (double x : bore_diameters()) out << x * unit << "\n";
    return folder.path.string();
}

// The same bore diameters in units from 1e-18 to 1e9 as large: every bar of the SVG is one
// bin wide, the bins' spacing in the graph data, and the kernel curve is drawn, whatever
// the unit.
TEST(StatGraphPrograms, BarsAndCurveInAnyUnit)
{
    ASSERT_GT(bore_diameters().size(), 10u);
    for (double unit : {1.0, 1e-9, 1e-13, 1e-15, 1e-18, 1e9}) {
        qeltest::TempFolder folder;
        GraphRun run("libname u '" + bore_in_unit(folder, unit) +
                     "';\nproc capability data=u.d noprint;\n  var diam;\n  histogram diam / kernel;\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        auto graphs = run.graphs();
        ASSERT_EQ(graphs.size(), 1u) << run.log.str();
        const qelhost::TableInstance& t = *graphs[0]->graph->data[0];
        const int bx = column(t, "BinX");
        std::vector<double> points;
        for (const auto& row : t.rows)
            if (!std::isnan(row[bx].number)) points.push_back(row[bx].number);
        ASSERT_GE(points.size(), 3u);
        std::sort(points.begin(), points.end());
        const double width = points[1] - points[0];
        const std::string& svg = graphs[0]->graph_svg;
        auto areas = elements(svg, "<g class=\"plot-area\"");
        ASSERT_EQ(areas.size(), 1u);
        const double px_per_x = (attribute(areas[0], "data-px1") - attribute(areas[0], "data-px0")) /
                                (attribute(areas[0], "data-x1") - attribute(areas[0], "data-x0"));
        const auto bars = elements(svg, "<rect class=\"bar\"");
        ASSERT_FALSE(bars.empty());
        for (const auto& bar : bars)
            EXPECT_NEAR(attribute(bar, "width") / px_per_x / width, 1.0, 1.0 / (width * px_per_x)) << "unit " << unit;
        EXPECT_EQ(elements(svg, "<path class=\"curve\"").size(), 1u) << "unit " << unit;
    }
}

// A two-parameter Weibull probability plot of the bore diameters over the threshold 9, with
// limits 0.5 to 1.5 above it: the graph data hold ln(limit - threshold) in every unit, from
// 1e-9 to 1e9, the limits of a small unit no nearer the threshold than those of a large one.
TEST(StatGraphPrograms, WeibullTwoLimitsOnTheLogAxisInAnyUnit)
{
    for (double unit : {1.0, 1e-9, 1e9}) {
        qeltest::TempFolder folder;
        const std::string where = bore_in_unit(folder, unit);
        std::ostringstream program;
        program.precision(17);
        program << "libname u '" << where << "';\nproc capability data=u.d noprint;\n  var diam;\n  spec lsl=" << 9.5 * unit
                << " target=" << 10 * unit << " usl=" << 10.5 * unit << ";\n  probplot diam / weibull2(theta=" << 9 * unit << ");\nrun;\n";
        GraphRun run(program.str());
        ASSERT_EQ(run.status, 0) << run.log.str();
        auto graphs = run.graphs();
        ASSERT_EQ(graphs.size(), 1u) << run.log.str();
        const qelhost::TableInstance& t = *graphs[0]->graph->data[0];
        const struct {
            const char* name;
            double above;
        } limits[] = {{"LSL", 0.5}, {"Target", 1.0}, {"USL", 1.5}};
        for (const auto& l : limits) {
            const int c = column(t, l.name);
            ASSERT_GE(c, 0) << l.name << " in unit " << unit;
            ASSERT_FALSE(t.rows.empty());
            EXPECT_NEAR(t.rows[0][c].number, std::log(l.above * unit), 1e-9) << l.name << " in unit " << unit;
        }
    }
}

TEST(StatGraphPrograms, ClassCellsStackInOneGraph)
{
    // kernel curves widen the axis: the bars must stay where the cell's values are
    GraphRun run("proc capability data=plant.bore noprint;\n  class lot;\n  var diam;\n  histogram diam / nrows=2 kernel;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    auto graphs = run.graphs();
    ASSERT_EQ(graphs.size(), 1u);
    EXPECT_EQ(graphs[0]->graph->template_path, "vq.capab.Graphics.CompHistogram");
    EXPECT_EQ(count_of(graphs[0]->graph_svg, "<g class=\"plot-area\""), 2);
    EXPECT_NE(graphs[0]->graph_svg.find("data-cell=\"A\""), std::string::npos);
    EXPECT_NE(graphs[0]->graph_svg.find("data-cell=\"B\""), std::string::npos);
    std::map<std::string, std::pair<double, double>> range;
    std::ifstream in(data_folder + "/bore.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const std::string lot = line.substr(0, line.find(','));
        const double v = std::stod(line.substr(line.find(',') + 1));
        auto it = range.emplace(lot, std::make_pair(v, v)).first;
        it->second.first = std::min(it->second.first, v);
        it->second.second = std::max(it->second.second, v);
    }
    const qelhost::TableInstance& t = *graphs[0]->graph->data[0];
    const int c1 = column(t, "Class1"), bx = column(t, "BinX"), bc = column(t, "BinCount");
    ASSERT_TRUE(c1 >= 0 && bx >= 0 && bc >= 0);
    double width = 0;
    for (std::size_t i = 1; i < t.rows.size(); ++i)
        if (!std::isnan(t.rows[i][bx].number) && !std::isnan(t.rows[i - 1][bx].number) && width == 0)
            width = t.rows[i][bx].number - t.rows[i - 1][bx].number;
    ASSERT_GT(width, 0);
    int filled = 0;
    for (const auto& row : t.rows) {
        if (std::isnan(row[bc].number) || row[bc].number <= 0) continue;
        const auto& r = range.at(trim(row[c1].text));
        EXPECT_LE(row[bx].number - width / 2, r.second) << trim(row[c1].text) << " " << row[bx].number;
        EXPECT_GE(row[bx].number + width / 2, r.first) << trim(row[c1].text) << " " << row[bx].number;
        ++filled;
    }
    EXPECT_GT(filled, 4);
}

// The Q-Q plot of the bore program: Blom's positions as normal quantiles against the
// sorted data, the distribution line in the first row; and the CLASS run's overlaid Q-Q
// plot, one marker group per lot under a legend titled by the CLASS variable.
TEST(StatGraphPrograms, QqPlotsOfTheBoreProgram)
{
    const auto f = fixture();
    GraphRun run(
        "proc capability data=plant.bore noprint;\n  spec lsl=9 target=10 usl=11;\n  var diam;\n"
        "  qqplot diam / normal(mu=est sigma=est);\nrun;\n"
        "proc capability data=plant.bore noprint;\n  class lot;\n  var diam;\n  qqplot diam / normal overlay;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    auto graphs = run.graphs();
    ASSERT_EQ(graphs.size(), 2u);
    const qelhost::TableInstance& t = *graphs[0]->graph->data[0];
    const int q = column(t, "Quantile"), d = column(t, "Data"), ri = column(t, "RefInt"), rs = column(t, "RefSlope");
    ASSERT_TRUE(q >= 0 && d >= 0 && ri >= 0 && rs >= 0);
    ASSERT_EQ(t.rows.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_NEAR(t.rows[i][q].number, f.at("quantile " + std::to_string(i + 1)), 1e-12) << i;
        EXPECT_NEAR(t.rows[i][d].number, f.at("data " + std::to_string(i + 1)), 1e-12) << i;
    }
    EXPECT_NEAR(t.rows[0][ri].number, f.at("mean"), 1e-9);
    EXPECT_NEAR(t.rows[0][rs].number, f.at("sd"), 1e-9);
    EXPECT_TRUE(std::isnan(t.rows[1][ri].number));
    const std::string& svg = graphs[0]->graph_svg;
    EXPECT_EQ(std::regex_search(svg, std::regex("class=\"distline\"")), true);
    for (const char* limit : {"LSL", "Target", "USL"})
        EXPECT_NE(svg.find(std::string("class=\"specline ") + limit + "\""), std::string::npos);

    const std::string& overlay = graphs[1]->graph_svg;
    EXPECT_EQ(graphs[1]->graph->template_path, "vq.capab.Graphics.QQPlot");
    std::size_t groups = 0;
    for (std::size_t at = overlay.find("<g class=\"markers\" data-group="); at != std::string::npos;
         at = overlay.find("<g class=\"markers\" data-group=", at + 1))
        ++groups;
    EXPECT_EQ(groups, 2u);
    EXPECT_NE(overlay.find(">lot</text>"), std::string::npos);
}

// The framework's panels, class columns and common dynamics, and the reference and limit
// columns with their label dynamics, over small programs.
// A CLASSSPEC= or SPEC= data set of a header alone is refused for having no rows, not for
// the type its empty _VAR_ column was given.
TEST(StatGraphPrograms, SpecDataSetOfAHeaderAloneIsRefusedForHavingNoRows)
{
    qeltest::TempFolder lib;
    std::ofstream(lib.path / "empty_limits.csv") << "lot,_VAR_,_LSL_,_USL_\n";
    const struct {
        const char* option;
        const char* step;
    } cases[] = {
        {"CLASSSPEC=",
         "proc capability data=plant.lots noprint;\n  var width;\n  comphistogram width / class=lot nrows=3 classspec=t.empty_limits;\n"},
        {"SPEC=", "proc capability data=plant.lots spec=t.empty_limits noprint;\n  var width;\n  histogram width;\n"},
    };
    for (const auto& c : cases) {
        qeltest::ProgramRun run("libname t '" + lib.path.string() + "';\n" + c.step + "run;\n", qelhost::GraphicsMode::stat);
        EXPECT_NE(run.status, 0) << c.option;
        const auto refused = run.messages(308, 2020);
        ASSERT_EQ(refused.size(), 1u) << c.option << ": " << run.ids();
        EXPECT_EQ(refused[0]->args, (std::vector<std::string>{c.option}));
        EXPECT_EQ(run.count(308, 471), 0) << c.option;
    }
}

TEST(StatGraphPrograms, PanelsClassColumnsReferenceAndLimitColumns)
{
    struct Case {
        const char* statements;
        int graphs;
        std::vector<std::string> columns;  // must be there
        std::vector<std::string> absent;   // columns or dynamics that must not be there
        std::map<std::string, std::string> dynamics;
    };
    const std::vector<Case> cases = {
        // no CLASS: no class columns, no _INTERTILE, one panel
        {"data=plant.bore; var diam; histogram diam / href=9 9.5 10;",
         1,
         {"BinX", "BinCount", "HRefValue"},
         {"Class1", "Class2", "HRefLabel", "_INTERTILE", "LSL", "_LSLLAB"},
         {{"_HREFLABPOS", "MAX"}, {"_NOHANG", "1"}, {"_XDISPLAY", "LINE TICKS TICKVALUES LABEL"}}},
        // one CLASS variable, 3 cells, NROWS 1 and NCOLS 2: "Class2" and 2 panels
        {"data=plant.lots; class lot; var width; histogram width / nrows=1 ncols=2 hreflabpos=3 href=12 hreflabels='a';",
         2,
         {"Class2", "HRefLabel"},
         {"Class1"},
         {{"_INTERTILE", "0.750000 pct"}, {"_HREFLABPOS", "MIN"}}},
        // two CLASS variables, 1 x 2 cells, NROWS 2 NCOLS 1: 2 panels
        {"data=plant.ivtwo; class lot shift; var width; histogram width / nrows=2 ncols=1 intertile=-2;",
         2,
         {"Class1", "Class2"},
         {},
         {{"_INTERTILE", "0.000000 pct"}}},
        // only USL: its column and label alone
        {"data=plant.bore; spec usl=11; var diam; histogram diam;",
         1,
         {"USL"},
         {"LSL", "Target", "_LSLLAB", "_TGTLAB"},
         {{"_USLLAB", "USL = 11"}, {"_SPECLEGEND", "1"}}},
        // NOSPECLEGEND: the columns stay, the label dynamics go
        {"data=plant.bore; spec lsl=9 usl=11; var diam; histogram diam / nospeclegend;",
         1,
         {"LSL", "USL"},
         {"_LSLLAB", "_USLLAB"},
         {{"_SPECLEGEND", "0"}}},
        // with CLASS variables the limit columns are there, and the legend's label of the
        // limit the panels share
        {"data=plant.bore; class lot; spec lsl=9; var diam; histogram diam / nrows=2;", 1, {"LSL", "Class1"}, {}, {{"_LSLLAB", "LSL = 9"}}},
        // a comparative histogram whose cells have limits of their own (A 11/16, B 12/14,
        // C 13/17): the legend names the limits without a value, no cell's standing for all
        {"data=plant.lots; var width; comphistogram width / class=lot nrows=3 classspec=plant.lot_limits;",
         1,
         {"LSL", "USL"},
         {"_TGTLAB"},
         {{"_LSLLAB", "LSL"}, {"_USLLAB", "USL"}}},
        // the same limits in every cell: the legend gives them
        {"data=plant.lots; var width; comphistogram width / class=lot nrows=3 classspec=plant.lot_limits_same;",
         1,
         {"LSL", "USL"},
         {},
         {{"_LSLLAB", "LSL = 11"}, {"_USLLAB", "USL = 16"}}},
        // CPKREF with a distribution line: each limit's position on the quantile axis
        {"data=plant.bore; spec lsl=9 usl=11; var diam; qqplot diam / normal(mu=est sigma=est cpkref);",
         1,
         {"LSL", "CPL", "USL", "CPU"},
         {"CLeft", "CRight", "Target"},
         {{"_LSLLAB", "LSL = 9"}}},
        {"data=plant.bore; spec usl=11; var diam; qqplot diam / normal(mu=est sigma=est cpkref);", 1, {"USL", "CPU"}, {"LSL", "CPL"}, {}},
        // no line drawn, or no CPKREF: no positions
        {"data=plant.bore; spec lsl=9 usl=11; var diam; qqplot diam / normal(cpkref);", 1, {"LSL", "USL"}, {"CPL", "CPU"}, {}},
        {"data=plant.bore; spec lsl=9 usl=11; var diam; qqplot diam / normal(mu=est sigma=est);", 1, {"LSL", "USL"}, {"CPL", "CPU"}, {}},
        // the SPEC statement's CLEFT shades below LSL
        {"data=plant.bore; spec lsl=9 usl=11 cleft; var diam; histogram diam;", 1, {"LSL", "CLeft", "USL"}, {"CRight", "CPL"}, {}},
        // no observations: no data object and no graph
        {"data=plant.blank; var x; histogram x;", 0, {}, {}, {}},
    };
    for (const Case& c : cases) {
        std::string program = c.statements;
        const auto first = program.find(';');
        GraphRun run("proc capability " + program.substr(0, first) + " noprint;\n" + program.substr(first + 1) + "\nrun;\n");
        auto graphs = run.graphs();
        ASSERT_EQ(static_cast<int>(graphs.size()), c.graphs) << c.statements << "\n" << run.log.str();
        if (graphs.empty()) continue;
        for (std::size_t p = 0; p < graphs.size(); ++p) {
            std::map<std::string, std::string> d;
            for (const auto& v : graphs[p]->graph->dynamics) d.emplace(v.name, trim(v.text));
            EXPECT_EQ(d["_PANEL"], std::to_string(p + 1)) << c.statements;
        }
        const qelhost::GraphRecord& g = *graphs[0]->graph;
        std::map<std::string, std::string> d;
        for (const auto& v : g.dynamics) d.emplace(v.name, trim(v.text));
        for (const auto& name : c.columns) EXPECT_GE(column(*g.data[0], name), 0) << c.statements << ": " << name;
        for (const auto& name : c.absent) {
            EXPECT_LT(column(*g.data[0], name), 0) << c.statements << ": " << name;
            EXPECT_EQ(d.count(name), 0u) << c.statements << ": " << name;
        }
        for (const auto& [name, value] : c.dynamics) EXPECT_EQ(d[name], value) << c.statements << ": " << name;
    }
}

// The percentile axis of a Q-Q plot marks the same percents in every mode: those of the
// default list whose normal quantiles lie on the quantile axis. The bore data's 40 Blom
// positions run from 1.55% to 98.45% (z = -2.16 to 2.16), and the axis reaches past
// qnorm(0.01) = -2.326 but not to qnorm(0.001) = -3.090 (R), so 1 to 99 percent.
TEST(StatGraphPrograms, QqPercentileAxisMarksTheSamePercentsInEveryMode)
{
    const std::vector<std::string> expected = {"1", "5", "10", "25", "50", "75", "90", "95", "99"};
    const std::string program =
        "proc capability data=plant.bore noprint;\n  var diam;\n"
        "  qqplot diam / normal(mu=est sigma=est) pctlaxis(grid label='Percentile');\nrun;\n";
    GraphRun stat(program);
    ASSERT_EQ(stat.status, 0) << stat.log.str();
    auto graphs = stat.graphs();
    ASSERT_EQ(graphs.size(), 1u);
    std::vector<std::string> top;
    const std::string& svg = graphs[0]->graph_svg;
    const std::regex top_text("<text class=\"tick-value top\"[^>]*>([^<]*)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), top_text); it != std::sregex_iterator(); ++it) top.push_back((*it)[1]);
    EXPECT_EQ(top, expected);

    qeltest::ProgramRun listing(program, qelhost::GraphicsMode::none);
    ASSERT_EQ(listing.status, 0) << listing.log.str();
    std::istringstream lines(listing.listing.str());
    std::vector<std::string> printed;
    for (std::string line; std::getline(lines, line);)
        if (line.find("Percentile") != std::string::npos) {
            std::getline(lines, line);  // the blank line between the label and the percents
            std::getline(lines, line);
            std::istringstream words(line);
            for (std::string w; words >> w;) printed.push_back(w);
            break;
        }
    EXPECT_EQ(printed, expected) << listing.listing.str();

    qeltest::ProgramRun device(program, qelhost::GraphicsMode::device);
    ASSERT_EQ(device.status, 0) << device.log.str();
    std::set<std::string> drawn;
    for (const auto* segment : qeltest::rendered_segments(device.session.graphics()))
        for (const auto& p : segment->primitives)
            if (p.kind == qelhost::PrimitiveKind::text) drawn.insert(p.text);
    // the quantile axis's own values (-3 to 3) share only "1" with the percents
    for (const char* pct : {"5", "10", "25", "50", "75", "90", "95", "99"}) EXPECT_TRUE(drawn.count(pct)) << pct;
    for (const char* pct : {"0.1", "99.9"}) EXPECT_FALSE(drawn.count(pct)) << pct;
}

// Rotated, the percentile axis runs up the right side, each percent at its normal quantile
// on the vertical quantile axis (qnorm in R: 1.281552 for 90, 2.326348 for 99), the same
// percents as the unrotated plot marks along the top, its label beside it.
TEST(StatGraphPrograms, RotatedQqPlotHasItsPercentileAxisOnTheRight)
{
    const std::map<std::string, double> quantile_of = {{"1", -2.326348},   {"5", -1.644854}, {"10", -1.281552},
                                                       {"25", -0.6744898}, {"50", 0},        {"75", 0.6744898},
                                                       {"90", 1.281552},   {"95", 1.644854}, {"99", 2.326348}};
    GraphRun stat(
        "proc capability data=plant.bore noprint;\n  var diam;\n"
        "  qqplot diam / normal(mu=est sigma=est) pctlaxis(grid label='Percentile') rotate;\nrun;\n");
    ASSERT_EQ(stat.status, 0) << stat.log.str();
    const auto records = stat.graph_records();
    ASSERT_EQ(records.size(), 1u);
    qelhost::Scene scene;
    std::vector<qelhost::GraphNote> notes;
    ASSERT_TRUE(qelhost::build_graph_scene(*records[0], &scene, &notes));
    double y0 = NAN, y1 = NAN, py0 = NAN, py1 = NAN, px1 = NAN;
    std::vector<std::string> right;
    std::vector<const qelhost::Primitive*> right_texts;
    int top = 0, label = 0, grid = 0;
    for (const qelhost::SceneItem& item : scene.items) {
        if (item.kind == qelhost::SceneItemKind::group_begin && item.css_class == "plot-area")
            for (const auto& [key, value] : item.attributes) {
                if (key == "data-y0") y0 = std::stod(value);
                if (key == "data-y1") y1 = std::stod(value);
                if (key == "data-py0") py0 = std::stod(value);
                if (key == "data-py1") py1 = std::stod(value);
                if (key == "data-px1") px1 = std::stod(value);
            }
        if (item.kind != qelhost::SceneItemKind::shape) continue;
        if (item.css_class == "tick-value right") {
            right.push_back(item.shape.text);
            right_texts.push_back(&item.shape);
        }
        top += item.css_class == "tick-value top";
        label += item.css_class == "axis-label right" && item.shape.text == "Percentile";
        grid += item.css_class == "grid";
    }
    EXPECT_EQ(right, (std::vector<std::string>{"1", "5", "10", "25", "50", "75", "90", "95", "99"}));
    EXPECT_EQ(top, 0);
    EXPECT_EQ(label, 1);
    EXPECT_EQ(grid, 1);
    ASSERT_TRUE(std::isfinite(y0) && std::isfinite(py1));
    for (const qelhost::Primitive* t : right_texts) {
        // the baseline stands 3.5 pixels below the tick; the text starts right of the frame
        const double tick = t->paths.at(0).at(1) - 3.5;
        const double expected = py1 + (quantile_of.at(t->text) - y0) / (y1 - y0) * (py0 - py1);
        EXPECT_NEAR(tick, expected, 0.5) << t->text;
        EXPECT_GT(t->paths.at(0).at(0), px1) << t->text;
        EXPECT_LT(t->paths.at(0).at(0) + t->width, scene.width) << t->text;
    }
}

// The cells a plot leaves out because their values do not vary (the log names them) get no
// panel: with one CLASS variable the others close up (and need fewer pages), with two the
// cell's place stays empty, without a frame. Every kind that leaves such a cell out.
TEST(StatGraphPrograms, CellsWhoseValuesDoNotVaryGetNoPanel)
{
    qeltest::TempFolder folder;
    {
        // B / Q does not vary; "one" holds the Q cells only; in "row" neither B cell varies
        std::ofstream out(folder.path / "cells.csv"), one(folder.path / "one.csv"), row(folder.path / "row.csv");
        out << "g,h,x\n";
        one << "g,x\n";
        row << "g,h,x\n";
        for (const char* g : {"A", "B", "C"})
            for (const char* h : {"P", "Q"})
                for (int i = 0; i < 12; ++i) {
                    const bool constant = std::string(g) == "B" && std::string(h) == "Q";
                    const double x = constant ? 25.0 : 25 + 0.001 * ((i * 7) % 12) + (h[0] == 'Q' ? 0.002 : 0);
                    out << g << "," << h << "," << x << "\n";
                    row << g << "," << h << "," << (g[0] == 'B' ? 25.0 : x) << "\n";
                    if (h[0] == 'Q') one << g << "," << x << "\n";
                }
    }
    const std::string lib = "libname d '" + folder.path.string() + "';\n";
    const std::string head_one = lib + "proc capability data=d.one noprint;\n  var x;\n  class g;\n";
    const std::string head_two = lib + "proc capability data=d.cells noprint;\n  var x;\n  class g h;\n";
    const std::string head_row = lib + "proc capability data=d.row noprint;\n  var x;\n  class g h;\n";
    struct Case {
        int data;  // one CLASS variable, two, two with a whole row left out
        const char* statement;
        std::vector<std::vector<std::string>> pages;  // the cells of each page
    };
    const std::vector<std::string> five = {"A / P", "A / Q", "B / P", "C / P", "C / Q"};
    const Case cases[] = {
        {0, "qqplot x / normal(mu=est sigma=est) nrows=3;", {{"A", "C"}}},
        {0, "qqplot x / normal(mu=est sigma=est) nrows=1 ncols=1;", {{"A"}, {"C"}}},
        {0, "cdfplot x / normal nrows=3;", {{"A", "C"}}},
        {0, "probplot x / normal(mu=est sigma=est) nrows=3;", {{"A", "C"}}},
        {0, "ppplot x / normal(mu=est sigma=est) nrows=3;", {{"A", "C"}}},
        {1, "qqplot x / normal(mu=est sigma=est) nrows=3 ncols=2;", {five}},
        {1, "cdfplot x / normal nrows=3 ncols=2;", {five}},
        // a row of cells left out takes no page
        {2, "qqplot x / normal(mu=est sigma=est) nrows=1 ncols=2;", {{"A / P", "A / Q"}, {"C / P", "C / Q"}}},
        // a histogram draws the cell: its one bar
        {0, "histogram x / nrows=3;", {{"A", "B", "C"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        GraphRun run((c.data == 0 ? head_one : c.data == 1 ? head_two : head_row) + "  " + c.statement + "\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        std::vector<std::vector<std::string>> pages;
        for (const qelhost::GraphRecord* g : run.graph_records()) {
            qelhost::Scene scene;
            std::vector<qelhost::GraphNote> notes;
            ASSERT_TRUE(qelhost::build_graph_scene(*g, &scene, &notes));
            std::vector<std::string> cells;
            for (const qelhost::SceneItem& item : scene.items)
                if (item.kind == qelhost::SceneItemKind::group_begin && item.css_class == "plot-area")
                    for (const auto& [key, value] : item.attributes)
                        if (key == "data-cell") cells.push_back(value);
            pages.push_back(cells);
        }
        EXPECT_EQ(pages, c.pages);
    }
    // the empty place hands its row's axis on the right, and its column's values along the
    // bottom, to the cell before it and above it
    struct Axes {
        const char* classes;
        const char* tick_class;
        std::set<std::string> cells;  // the cells that draw those tick values
    };
    const Axes axes[] = {{"g h", "tick-value right", {"A / Q", "B / P", "C / Q"}}, {"h g", "tick-value x", {"Q / A", "P / B", "Q / C"}}};
    for (const Axes& a : axes) {
        SCOPED_TRACE(a.classes);
        GraphRun run(lib + "proc capability data=d.cells noprint;\n  var x;\n  class " + a.classes +
                     ";\n  qqplot x / normal(mu=est sigma=est) pctlaxis rotate nrows=3 ncols=3;\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto records = run.graph_records();
        ASSERT_EQ(records.size(), 1u);
        qelhost::Scene scene;
        std::vector<qelhost::GraphNote> notes;
        ASSERT_TRUE(qelhost::build_graph_scene(*records[0], &scene, &notes));
        std::string cell;
        std::set<std::string> with_values;
        for (const qelhost::SceneItem& item : scene.items) {
            if (item.kind == qelhost::SceneItemKind::group_begin && item.css_class == "plot-area")
                for (const auto& [key, value] : item.attributes)
                    if (key == "data-cell") cell = value;
            if (item.kind == qelhost::SceneItemKind::shape && item.css_class == a.tick_class) with_values.insert(cell);
        }
        EXPECT_EQ(with_values, a.cells);
    }
}

// The pictures of a BY run tell their groups apart: each shows its BY line under its title.
TEST(StatGraphPrograms, GraphsOfByGroupsShowTheirByLine)
{
    GraphRun run(
        "proc capability data=plant.fit_groups noprint;\n  by lot;\n  var x;\n"
        "  histogram x;\n  qqplot x / normal(mu=est sigma=est) pctlaxis rotate;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    std::vector<std::string> by_lines;
    for (const qelhost::GraphRecord* g : run.graph_records()) {
        qelhost::Scene scene;
        std::vector<qelhost::GraphNote> notes;
        ASSERT_TRUE(qelhost::build_graph_scene(*g, &scene, &notes));
        double title_y = NAN, by_y = NAN;
        for (const qelhost::SceneItem& item : scene.items) {
            if (item.kind != qelhost::SceneItemKind::shape) continue;
            if (item.css_class == "graph-title") title_y = item.shape.paths.at(0).at(1);
            if (item.css_class == "by-line") {
                by_lines.push_back(item.shape.text);
                by_y = item.shape.paths.at(0).at(1);
            }
        }
        EXPECT_GT(by_y, title_y + 8) << "under the title";
    }
    ASSERT_GE(by_lines.size(), 4u);
    // two graphs per group, each naming its group
    EXPECT_EQ(by_lines.size() % 2, 0u);
    std::set<std::string> distinct(by_lines.begin(), by_lines.end());
    EXPECT_EQ(distinct.size(), by_lines.size() / 2);
    for (const std::string& line : by_lines) EXPECT_EQ(line.rfind("lot=", 0), 0u) << line;
}

// What statistical graphs leave out is said once a step: an ANNOTATE= data set (the PROC
// statement's or a plot's) is drawn in device graphics only; a FONT= name the host does not
// know is named with the font used, in either mode. The NPMETHOD= note names the quantiles
// each method takes.
TEST(StatGraphPrograms, NotesForWhatIsNotDrawnAsAsked)
{
    struct Case {
        const char* statements;
        qelhost::GraphicsMode mode;
        int annotate_notes;  // 308/1850
        int font_notes;      // 1/326
    };
    const Case cases[] = {
        {"proc capability data=plant.lots annotate=plant.anno;\n  var width;\n  histogram width;\n  qqplot width;\nrun;\n",
         qelhost::GraphicsMode::stat, 1, 0},
        {"proc capability data=plant.lots;\n  var width;\n  histogram width / annotate=plant.annohist font=nosuch;\n"
         "  inset n / font=nosuch;\n  histogram width / infont=other;\nrun;\n",
         qelhost::GraphicsMode::stat, 1, 2},
        // a plot not drawn needs no note; device graphics draw the annotation
        {"proc capability data=plant.lots;\n  var width;\n  histogram width / annotate=plant.annohist noplot;\nrun;\n",
         qelhost::GraphicsMode::stat, 0, 0},
        {"proc capability data=plant.lots;\n  var width;\n  histogram width / annotate=plant.annohist font=nosuch;\nrun;\n",
         qelhost::GraphicsMode::device, 0, 1},
        {"proc capability data=plant.lots;\n  var width;\n  histogram width / font=serif;\nrun;\n", qelhost::GraphicsMode::stat, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        qeltest::ProgramRun run(c.statements, c.mode);
        EXPECT_EQ(run.status, 0) << run.log.str();
        EXPECT_EQ(run.count(308, 1850), c.annotate_notes) << run.log.str();
        EXPECT_EQ(run.count(1, 326), c.font_notes) << run.log.str();
    }

    struct Method {
        const char* npmethod;
        const char* says;  // in note 431/705; empty: no note
    };
    for (const Method& m : {Method{"quantile", "the sample quantiles of the data"}, Method{"lquantile", "Harrell-Davis estimates"},
                            Method{"bquantile", ""}}) {
        qeltest::ProgramRun run(std::string("proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=10 usl=16 npmethod=") +
                                    m.npmethod + ";\nrun;\n",
                                qelhost::GraphicsMode::stat);
        const auto notes = run.messages(431, 705);
        ASSERT_EQ(notes.size(), m.says[0] ? 1u : 0u) << m.npmethod << "\n" << run.log.str();
        if (!notes.empty()) EXPECT_NE(notes[0]->text.find(m.says), std::string::npos) << notes[0]->text;
    }
}

}  // namespace
