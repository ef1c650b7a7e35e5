// Insets of statistical graphs, end to end through the real runner and module: the inset
// dynamics of a plot without CLASS variables as the ordered name/value list the host got,
// and the InsetData object of a comparative plot (its row columns, CPROP and INSET DATA=
// rows), with the statistics checked against R (tests/fixtures/stat_insets_bore.csv from
// scripts/oracles/insets.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/scene.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/services.h"
#include "tests/support/program_run.h"
#include "tests/support/recording.h"
#include "tests/support/test_paths.h"

namespace {

const std::string fixture_folder = std::string(QEL_SOURCE_DIR) + "/tests/fixtures";

struct InsetRun : qeltest::ProgramRun {
    explicit InsetRun(const std::string& statements) : ProgramRun(statements, qelhost::GraphicsMode::stat) {}
};

// The dynamics as "name=value" in the order received (numbers as the host shows them).
std::vector<std::string> dynamics(const qelhost::GraphRecord& g, const std::string& prefix = "")
{
    std::vector<std::string> out;
    for (const auto& d : g.dynamics)
        if (d.name.compare(0, prefix.size(), prefix) == 0) out.push_back(d.name + "=" + d.text);
    return out;
}

const qelhost::DynamicValue* dynamic(const qelhost::GraphRecord& g, const std::string& name)
{
    for (const auto& d : g.dynamics)
        if (d.name == name) return &d;
    return nullptr;
}

std::string text_of(const qelhost::GraphRecord& g, const std::string& name)
{
    const qelhost::DynamicValue* d = dynamic(g, name);
    return d != nullptr ? d->text : "<absent>";
}

const qelhost::TableInstance* data_object(const qelhost::GraphRecord& g, const std::string& name)
{
    for (const qelhost::TableInstance* t : g.data)
        if (t->name == name) return t;
    return nullptr;
}

// The InsetData object of the run's first graph; null, with a failure saying why, when the
// run drew no graph or its first graph has none.
const qelhost::TableInstance* first_inset_data(InsetRun& run)
{
    const auto graphs = run.graph_records();
    if (graphs.empty()) {
        ADD_FAILURE() << "no graph";
        return nullptr;
    }
    const qelhost::TableInstance* t = data_object(*graphs[0], "InsetData");
    if (t == nullptr) ADD_FAILURE() << "the first graph has no InsetData";
    return t;
}

std::string trim(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

// R's values of a fixture (group,statistic,value rows) by "group.statistic": by default
// tests/fixtures/stat_insets_bore.csv, with groups "all", "A", "B".
std::map<std::string, double> oracle(const std::string& file = "stat_insets_bore.csv")
{
    std::map<std::string, double> values;
    std::ifstream in(fixture_folder + "/" + file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const auto a = line.find(','), b = line.find(',', a + 1);
        values[line.substr(0, a) + "." + line.substr(a + 1, b - a - 1)] = std::stod(line.substr(b + 1));
    }
    return values;
}

// A printed value agrees with R's to half a unit of its last printed digit.
void expect_printed(const std::string& printed, double expected, const std::string& what)
{
    const std::string t = trim(printed);
    ASSERT_FALSE(t.empty()) << what;
    const auto dot = t.find('.');
    const int decimals = dot == std::string::npos ? 0 : static_cast<int>(t.size() - dot - 1);
    EXPECT_LE(std::fabs(std::stod(t) - expected), 0.5 * std::pow(10.0, -decimals) * (1 + 1e-9)) << what << ": " << t << " vs " << expected;
}

TEST(StatInsets, DynamicsOfInsideAndMarginBoxesAgainstR)
{
    InsetRun run(
        "proc capability data=plant.bore noprint;\n"
        "  spec lsl=9 target=10 usl=11;\n  var diam;\n  histogram diam / normal;\n"
        "  inset n mean std cpk / pos=ne header='Summary';\n"
        "  inset normal(mu sigma) / pos=rm;\n"
        "  inset min max / pos=tm ncols=2 gutter=6;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto graphs = run.graph_records();
    ASSERT_EQ(graphs.size(), 1u);
    const qelhost::GraphRecord& g = *graphs[0];
    // the inside box, in the order the template reads it
    const std::vector<std::string> inside = dynamics(g, "_I");
    ASSERT_EQ(inside.size(), 14u) << ::testing::PrintToString(inside);
    EXPECT_EQ(inside[0], "_INSET1=1");
    EXPECT_EQ(inside[1], "_I1_VALIGN=TOP");
    EXPECT_EQ(inside[2], "_I1_HALIGN=RIGHT");
    EXPECT_EQ(inside[3], "_I1_HEADER=Summary");
    EXPECT_EQ(inside[4], "_I1_BORDER=1");
    EXPECT_EQ(inside[5], "_I1_CFILL=0");
    const auto r = oracle();
    const char* keys[4] = {"n", "mean", "std", "cpk"};
    const char* labels[4] = {"N", "Mean", "Std Deviation", "Cpk"};
    for (int k = 0; k < 4; ++k) {
        const std::string row = std::to_string(k + 1);
        EXPECT_EQ(text_of(g, "_I1_LABEL" + row), labels[k]);
        expect_printed(text_of(g, "_I1_VALUE" + row), r.at(std::string("all.") + keys[k]), keys[k]);
    }
    EXPECT_EQ(trim(text_of(g, "_I1_VALUE1")), "40");  // N without decimals

    // the right margin: one curve alone names the box, its rows are the parameters
    EXPECT_EQ(text_of(g, "_MARGIN4"), "RIGHT");
    EXPECT_EQ(dynamic(g, "_M4_NCOLS")->number, 2);
    EXPECT_EQ(text_of(g, "_M4_GUTTER"), "4.000000 pct");
    EXPECT_NE(dynamic(g, "_M4_HEADER"), nullptr);
    expect_printed(text_of(g, "_M4_VALUE1"), r.at("all.mean"), "mu");
    expect_printed(text_of(g, "_M4_VALUE2"), r.at("all.std"), "sigma");
    EXPECT_EQ(dynamic(g, "_M4_VALUE3"), nullptr);
    // the top margin: two label/value columns, the gutter given
    EXPECT_EQ(text_of(g, "_MARGIN1"), "TOP");
    EXPECT_EQ(dynamic(g, "_M1_NCOLS")->number, 4);
    EXPECT_EQ(text_of(g, "_M1_GUTTER"), "6.000000 pct");
    expect_printed(text_of(g, "_M1_VALUE1"), r.at("all.min"), "min");
    expect_printed(text_of(g, "_M1_VALUE2"), r.at("all.max"), "max");
    EXPECT_EQ(dynamic(g, "_PADRIGHT")->number, 5.0);
    EXPECT_EQ(dynamic(g, "_PADTOP")->number, 5.0);
    EXPECT_EQ(text_of(g, "_MARGININSET"), "1");
    // a right margin box and a legend: the legend keeps its distance
    EXPECT_EQ(dynamic(g, "_PADLEGEND")->number, 5.0);
}

TEST(StatInsets, PositionsAndColumnCounts)
{
    struct Case {
        const char* inset;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {"_MARGININSET=0", "_PADLEGEND=0"}},
        {"inset n;", {"_INSET1=1", "_I1_VALIGN=TOP", "_I1_HALIGN=LEFT"}},
        {"inset n / pos=se noframe cfill;",
         {"_I1_VALIGN=BOTTOM", "_I1_HALIGN=RIGHT", "_I1_BORDER=0", "_I1_CFILL=1", "_I1_BGCOLOR=GraphBackground:Color"}},
        {"inset n / pos=w cfill=blank;", {"_I1_VALIGN=CENTER", "_I1_HALIGN=LEFT", "_I1_BGCOLOR=GraphWalls:Color"}},
        {"inset n / pos=tm;", {"_M1_NCOLS=6", "_MARGININSET=1", "_PADLEGEND=0"}},
        {"inset n / pos=lm;", {"_M3_NCOLS=2", "_PADLEFT=5"}},
        {"inset n / pos=bm ncols=3;", {"_M2_NCOLS=6", "_MARGIN2=BOTTOM"}},
        {"inset n / pos=rm ncols=1 cfill;", {"_M4_NCOLS=2", "_M4_BGCOLOR=GraphWalls:Color"}},
    };
    for (const Case& c : cases) {
        InsetRun run(std::string("proc capability data=plant.bore noprint;\n  var diam;\n  histogram diam;\n  ") + c.inset + "\nrun;\n");
        ASSERT_EQ(run.status, 0) << c.inset << "\n" << run.log.str();
        const auto graphs = run.graph_records();
        ASSERT_EQ(graphs.size(), 1u) << c.inset;
        const std::vector<std::string> all = dynamics(*graphs[0]);
        for (const std::string& e : c.expected) {
            bool found = false;
            for (const std::string& d : all) found = found || d == e;
            EXPECT_TRUE(found) << c.inset << ": " << e << " in " << ::testing::PrintToString(all);
        }
    }
}

// The boxes of a plot without CLASS variables take the places the program gives; a box
// without POSITION= takes the first free corner (NW, NE, SW, SE), a fifth one none (431/648),
// and a later box at a place already taken is left out (431/649), as on a device.
TEST(StatInsets, PlacesAsTheProgramGivesThem)
{
    struct Case {
        const char* insets;
        std::vector<std::string> places;  // "VALIGN/HALIGN" of _I1_, _I2_ ...
        int no_corner, same_place;
    };
    const std::vector<Case> cases = {
        {"inset n;", {"TOP/LEFT"}, 0, 0},
        {"inset n / pos=nw; inset mean;", {"TOP/LEFT", "TOP/RIGHT"}, 0, 0},
        {"inset n / pos=se; inset mean; inset std; inset min;", {"BOTTOM/RIGHT", "TOP/LEFT", "TOP/RIGHT", "BOTTOM/LEFT"}, 0, 0},
        {"inset n / pos=nw; inset mean / pos=nw;", {"TOP/LEFT"}, 0, 1},
        {"inset n / pos=s; inset mean / pos=e; inset std / pos=s;", {"BOTTOM/CENTER", "CENTER/RIGHT"}, 0, 1},
        {"inset n; inset mean; inset std; inset min; inset max;", {"TOP/LEFT", "TOP/RIGHT", "BOTTOM/LEFT", "BOTTOM/RIGHT"}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.insets);
        InsetRun run(std::string("proc capability data=plant.bore noprint;\n  var diam;\n  histogram diam;\n  ") + c.insets + "\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto graphs = run.graph_records();
        ASSERT_EQ(graphs.size(), 1u);
        std::vector<std::string> places;
        for (int k = 1; dynamic(*graphs[0], "_INSET" + std::to_string(k)) != nullptr; ++k) {
            const std::string p = "_I" + std::to_string(k) + "_";
            places.push_back(text_of(*graphs[0], p + "VALIGN") + "/" + text_of(*graphs[0], p + "HALIGN"));
        }
        EXPECT_EQ(places, c.places);
        EXPECT_EQ(run.count(431, 648), c.no_corner) << run.ids();
        EXPECT_EQ(run.count(431, 649), c.same_place) << run.ids();
    }
}

TEST(StatInsets, ABoxTallerThanThePlotIsDrawnOverTheTickValues)
{
    // 28 rows at NE reach below the plot at the least readable size: the box is drawn after
    // the axes, so no tick value prints through it, and a note says it does not fit
    const std::string rows =
        "n mean std min max range median q1 q3 mode var stdmean sum css uss cv skewness kurtosis p1 p5 p10 p90 "
        "p95 p99 qrange cp cpk cpl";
    for (const bool tall : {true, false}) {
        SCOPED_TRACE(tall ? "28 rows" : "3 rows");
        InsetRun run(
            "proc capability data=plant.bore noprint;\n  var diam;\n  spec lsl=24.98 usl=25.02;\n  histogram diam / normal;\n"
            "  inset " +
            (tall ? rows : std::string("n mean std")) + " / pos=ne;\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto graphs = run.graphs();
        ASSERT_EQ(graphs.size(), 1u);
        const std::string& svg = graphs[0]->graph_svg;
        const std::size_t box = svg.find("<g class=\"inset\""), last_tick = svg.rfind("tick-value x");
        ASSERT_NE(box, std::string::npos);
        ASSERT_NE(last_tick, std::string::npos);
        EXPECT_EQ(box > last_tick, tall);
        EXPECT_EQ(run.count(1, 680), tall ? 1 : 0) << run.ids();
    }
}

TEST(StatInsets, InsetDataRowsPerLotWithProportionsAndDataRows)
{
    InsetRun run(
        "proc capability data=plant.bore noprint;\n  class lot;\n  var diam;\n"
        "  histogram diam / nrows=2 cprop;\n"
        "  inset n mean data=plant.bore_notes / pos=nw header='Lot';\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const qelhost::TableInstance* t = first_inset_data(run);
    ASSERT_NE(t, nullptr);
    const qelhost::GraphRecord& g = *run.graph_records()[0];
    EXPECT_EQ(text_of(g, "_MARGININSET"), "0");
    EXPECT_EQ(text_of(g, "_INSETTITLE"), "Lot");
    EXPECT_EQ(text_of(g, "_INSETVALIGN"), "TOP");
    EXPECT_EQ(text_of(g, "_INSETHALIGN"), "LEFT");
    EXPECT_EQ(text_of(g, "_INSETBORDER"), "1");
    EXPECT_EQ(t->template_path, "vq.capab.InsetData");
    ASSERT_EQ(t->columns.size(), 5u);
    const std::vector<std::string> names = {"Cprop", "InsetRow1", "InsetRow2", "InsetRow3", "InsetRow4"};
    const std::vector<std::string> labels = {"Cprop", "N", "Mean", "Gauge", "Operator"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(t->columns[i].name, names[i]);
        EXPECT_EQ(trim(t->columns[i].label), labels[i]);
    }
    ASSERT_EQ(t->rows.size(), 2u);
    const auto r = oracle();
    const char* lots[2] = {"A", "B"};
    for (int k = 0; k < 2; ++k) {
        const auto& row = t->rows[static_cast<std::size_t>(k)];
        const std::string lot = lots[k];
        EXPECT_EQ(row[0].number, r.at(lot + ".prop")) << lot;
        EXPECT_EQ(trim(row[1].text), std::to_string(static_cast<int>(r.at(lot + ".n"))));
        expect_printed(row[2].text, r.at(lot + ".mean"), lot + " mean");
        EXPECT_EQ(trim(row[3].text), k == 0 ? "G-12" : "G-07");
        EXPECT_EQ(trim(row[4].text), k == 0 ? "" : "<b>&\"x\"");  // lot A has no operator
    }
}

TEST(StatInsets, DataRowsAreTheUnionOfTheCellsLabels)
{
    // lot A has labels A, B; lot B has A, K, B: rows A, B, K, B, lot B's values in A, K and
    // the second B
    InsetRun run(
        "proc capability data=plant.bore noprint;\n  class lot;\n  var diam;\n"
        "  histogram diam / nrows=2;\n  inset data=plant.inset_union;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const qelhost::TableInstance* t = first_inset_data(run);
    ASSERT_NE(t, nullptr);
    std::vector<std::string> labels;
    for (const auto& c : t->columns) labels.push_back(trim(c.label));
    EXPECT_EQ(labels, (std::vector<std::string>{"A", "B", "K", "B"}));
    ASSERT_EQ(t->rows.size(), 2u);
    std::vector<std::string> a, b;
    for (const auto& cell : t->rows[0]) a.push_back(trim(cell.text));
    for (const auto& cell : t->rows[1]) b.push_back(trim(cell.text));
    EXPECT_EQ(a, (std::vector<std::string>{"1", "2", "", ""}));
    EXPECT_EQ(b, (std::vector<std::string>{"3", "", "4", "5"}));
}

TEST(StatInsets, ValueFormsByKind)
{
    // N without decimals, PROBT with four, a user format, a fitted curve's heading and rows
    InsetRun run(
        "proc capability data=plant.bore noprint;\n  class lot;\n  spec lsl=9 usl=11;\n  var diam;\n"
        "  histogram diam / nrows=2 normal;\n"
        "  inset n probt mean (8.1) normal;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const qelhost::TableInstance* t = first_inset_data(run);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->columns.size(), 6u);
    EXPECT_EQ(trim(t->columns[3].label), "Normal");
    EXPECT_EQ(t->columns[4].label.substr(0, 3), "   ");  // parameter rows under the heading
    const auto r = oracle();
    const char* lots[2] = {"A", "B"};
    for (int k = 0; k < 2; ++k) {
        const auto& row = t->rows[static_cast<std::size_t>(k)];
        const std::string lot = lots[k];
        EXPECT_EQ(trim(row[0].text), "20");
        const std::string probt = trim(row[1].text);
        EXPECT_EQ(probt.size() - probt.find('.') - 1, 4u) << probt;
        EXPECT_EQ(trim(row[2].text), [&] {
            char b[32];
            std::snprintf(b, sizeof b, "%.1f", r.at(lot + ".mean"));
            return std::string(b);
        }());
        EXPECT_EQ(trim(row[3].text), "1");  // the first normal curve
        expect_printed(row[4].text, r.at(lot + ".mean"), lot + " mu");
        expect_printed(row[5].text, r.at(lot + ".std"), lot + " sigma");
    }
}

TEST(StatInsets, ClassFormRefusesMarginsOnceAndUsesOnlyTheFirstInset)
{
    InsetRun run(
        "proc capability data=plant.bore noprint;\n  class lot;\n  var diam;\n"
        "  histogram diam / nrows=2;\n  inset n / pos=tm;\n  inset mean;\n"
        "  histogram diam / nrows=2 cprop;\n  inset n / pos=bm;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    EXPECT_EQ(run.count(189, 298), 1) << run.ids();
    EXPECT_EQ(run.count(439, 305), 1) << run.ids();
    const auto graphs = run.graph_records();
    ASSERT_GE(graphs.size(), 2u);
    EXPECT_EQ(data_object(*graphs[0], "InsetData"), nullptr);  // no box, no CPROP
    const qelhost::TableInstance* t = data_object(*graphs.back(), "InsetData");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->columns.size(), 1u);  // CPROP alone
    EXPECT_EQ(t->columns[0].name, "Cprop");
}

TEST(StatInsets, CellLegendWithoutABox)
{
    InsetRun run(
        "proc capability data=plant.bore noprint;\n  var diam;\n"
        "  comphistogram diam / class=lot nrows=2 nlegend cframenleg;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const qelhost::TableInstance* t = first_inset_data(run);
    ASSERT_NE(t, nullptr);
    const qelhost::GraphRecord& g = *run.graph_records()[0];
    ASSERT_EQ(t->columns.size(), 1u);
    EXPECT_EQ(t->columns[0].name, "InsetRow1");
    ASSERT_EQ(t->rows.size(), 2u);
    EXPECT_EQ(trim(t->rows[0][0].text), "N = 20");
    EXPECT_EQ(text_of(g, "_INSETHALIGN"), "RIGHT");
    EXPECT_EQ(text_of(g, "_INSETBORDER"), "1");
    EXPECT_EQ(text_of(g, "_INSETCFILL"), "1");
}

TEST(StatInsets, ManyInsetRowsGrowTheDynamicList)
{
    std::string program = "proc capability data=plant.bore noprint;\n  spec lsl=9 usl=11;\n  var diam;\n  histogram diam;\n";
    std::string keywords;
    for (int i = 0; i < 40; ++i) keywords += i % 2 ? " mean" : " n";
    // twelve places, since a later box at a place taken is left out
    const char* places[12] = {"nw", "n", "ne", "w", "e", "sw", "s", "se", "tm", "bm", "lm", "rm"};
    for (int k = 0; k < 12; ++k) program += "  inset" + keywords + " / pos=" + places[k] + ";\n";
    program += "run;\n";
    InsetRun run(program);
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto graphs = run.graph_records();
    ASSERT_EQ(graphs.size(), 1u);
    EXPECT_GT(2 * graphs[0]->dynamics.size(), 1900u);  // two list entries per variable
    EXPECT_EQ(text_of(*graphs[0], "_I8_LABEL40"), "Mean");
    EXPECT_EQ(text_of(*graphs[0], "_M4_LABEL40"), "Mean");
}

}  // namespace

namespace {

TEST(StatInsets, TwoCurvesAndTwoKernelsRepeatTheirRows)
{
    InsetRun run(
        "proc capability data=plant.bore noprint;\n  class lot;\n  spec lsl=9 usl=11;\n  var diam;\n"
        "  histogram diam / nrows=2 normal(mu=est 10 sigma=est 0.5) kernel(c=0.5 1);\n"
        "  inset normal(mu sigma ksdpval) kernel;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const qelhost::TableInstance* t = first_inset_data(run);
    ASSERT_NE(t, nullptr);
    // per normal curve a heading and three rows, per kernel a heading and C, bandwidth, AMISE
    ASSERT_EQ(t->columns.size(), 16u);
    EXPECT_EQ(trim(t->columns[0].label), "Normal");
    EXPECT_EQ(trim(t->columns[4].label), "Normal");
    EXPECT_EQ(trim(t->columns[8].label), "Kernel Normal");
    EXPECT_EQ(trim(t->columns[12].label), "Kernel Normal");
    const auto r = oracle();
    const char* lots[2] = {"A", "B"};
    for (int k = 0; k < 2; ++k) {
        const auto& row = t->rows[static_cast<std::size_t>(k)];
        const std::string lot = lots[k];
        EXPECT_EQ(trim(row[0].text), "1");
        EXPECT_EQ(trim(row[4].text), "2");
        expect_printed(row[1].text, r.at(lot + ".mean"), lot + " estimated mu");
        EXPECT_EQ(trim(row[5].text), "10");  // the given mu
        EXPECT_EQ(trim(row[6].text), "0.5");
        const std::string p = trim(row[3].text);
        ASSERT_FALSE(p.empty());
        EXPECT_TRUE(p[0] == '>' || p[0] == '<' || p[0] == '0') << p;  // a prefix or none
        EXPECT_EQ(trim(row[8].text), "1");
        EXPECT_EQ(trim(row[12].text), "2");
        EXPECT_EQ(trim(row[9].text), "0.5");  // C of each kernel
        EXPECT_EQ(trim(row[13].text), "1");
    }
}

}  // namespace

namespace {

TEST(StatInsets, TwoClassVariablesGiveOneRowPerMatrixPosition)
{
    // lots A and B by shifts 1 and 2, B without shift 2: rows A1, A2, B1 and a blank B2
    InsetRun run(
        "proc capability data=plant.inset_matrix noprint;\n  class lot shift;\n  var width;\n"
        "  histogram width / nrows=2 ncols=2 cprop;\n  inset n;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const qelhost::TableInstance* t = first_inset_data(run);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->columns.size(), 2u);
    ASSERT_EQ(t->rows.size(), 4u);
    const double shares[3] = {4 / 20.0, 6 / 20.0, 10 / 20.0};
    const char* counts[3] = {"4", "6", "10"};
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(t->rows[static_cast<std::size_t>(k)][0].number, shares[k]) << k;
        EXPECT_EQ(trim(t->rows[static_cast<std::size_t>(k)][1].text), counts[k]) << k;
    }
    EXPECT_TRUE(std::isnan(t->rows[3][0].number));  // no cell at B2
    EXPECT_EQ(trim(t->rows[3][1].text), "");
}

}  // namespace

namespace {

// R's values of the value-form cases (tests/fixtures/stat_insets_forms.csv): "all.ksd",
// "A.pchisq", "sb.mode" ...
std::map<std::string, double> forms_oracle() { return oracle("stat_insets_forms.csv"); }

// The rows of the inset as (label, value) pairs: the InsetData columns of one cell's row,
// or the _I1_ dynamics of a plot without CLASS variables.
std::vector<std::pair<std::string, std::string>> inset_rows(const qelhost::GraphRecord& g, std::size_t cell)
{
    std::vector<std::pair<std::string, std::string>> rows;
    if (const qelhost::TableInstance* t = data_object(g, "InsetData")) {
        if (cell >= t->rows.size()) return rows;
        for (std::size_t c = 0; c < t->columns.size(); ++c)
            if (t->columns[c].name.rfind("InsetRow", 0) == 0) rows.emplace_back(trim(t->columns[c].label), trim(t->rows[cell][c].text));
        return rows;
    }
    for (int r = 1; dynamic(g, "_I1_LABEL" + std::to_string(r)) != nullptr; ++r) {
        const qelhost::DynamicValue* v = dynamic(g, "_I1_VALUE" + std::to_string(r));
        rows.emplace_back(trim(text_of(g, "_I1_LABEL" + std::to_string(r))), v != nullptr ? trim(v->text) : "");
    }
    return rows;
}

// Value forms through the real runner: the chi-square p-value below 0.001, FORMAT= for all
// values and per keyword (also on p-values, which then lose their prefix), percentages,
// and the Johnson SB and SU rows, with and without CLASS variables, against R.
TEST(StatInsets, ValueFormsAgainstR)
{
    // how a printed value is checked: "fixed" with `decimals` decimals, "near" in the host's
    // own decimals, either within half a unit of its last digit of R's value; "below" as
    // "<0.0010" with R's value below 0.001; "re" by the regular expression in `key`
    struct Check {
        std::string label, how, key;
        int decimals = 0;
        std::string suffix = {};
    };
    struct Case {
        const char* what;
        bool classes;
        const char* curves;
        const char* inset;
        std::vector<Check> checks;
    };
    const std::vector<Case> cases = {
        {"chi-square p-value below 0.001, CLASS",
         true,
         "normal(mu=10.5 sigma=0.2)",
         "normal(pchisq)",
         {{"Normal", "re", ""}, {"Pr > Chi-Square", "below", "pchisq"}}},
        {"chi-square p-value below 0.001, heading numbered",
         true,
         "normal(mu=10.5 sigma=0.2)",
         "normal(pchisq) n",
         {{"Normal", "re", "1"}, {"Pr > Chi-Square", "below", "pchisq"}}},
        {"chi-square p-value below 0.001",
         false,
         "normal(mu=10.5 sigma=0.2)",
         "normal(pchisq) n",
         {{"Pr > Chi-Square", "below", "pchisq"}}},
        {"FORMAT= for all values, CLASS",
         true,
         "",
         "n mean std / format=8.3",
         {{"N", "fixed", "n", 3}, {"Mean", "fixed", "mean", 3}, {"Std Deviation", "fixed", "std", 3}}},
        {"a keyword's format over FORMAT=",
         false,
         "",
         "mean (6.1) std / format=8.3",
         {{"Mean", "fixed", "mean", 1}, {"Std Deviation", "fixed", "std", 3}}},
        {"user formats on D and its p-value, CLASS",
         true,
         "normal(mu=10 sigma=0.5)",
         "normal(ksd (6.4) ksdpval (6.3))",
         {{"D", "fixed", "ksd", 4}, {"Pr > D", "re", "[0-9]\\.[0-9]{3}"}}},
        {"user formats on D and its p-value",
         false,
         "normal(mu=10 sigma=0.5)",
         "normal(ksd (6.4) ksdpval (6.3)) n",
         {{"D", "fixed", "ksd", 4}, {"Pr > D", "re", "[0-9]\\.[0-9]{3}"}}},
        {"percentages, CLASS",
         true,
         "",
         "lslpct lslpct (5.1)",
         {{"Pct < LSL", "fixed", "lslpct", 2, "%"}, {"Pct < LSL#2", "fixed", "lslpct", 1, "%"}}},
        {"Johnson SB rows, CLASS",
         true,
         "sb(theta=8.5 sigma=3 delta=1.2 gamma=0.3)",
         "sb(mean std skewness kurtosis mode)",
         {{"Mean", "near", "sb.mean"},
          {"Std Dev", "near", "sb.std"},
          {"Skewness", "near", "sb.skewness"},
          {"Kurtosis", "near", "sb.kurtosis"},
          {"Mode", "near", "sb.mode"}}},
        {"Johnson SU rows",
         false,
         "su(theta=10 sigma=0.5 delta=2 gamma=0.1)",
         "su(mean std skewness kurtosis mode) n",
         {{"Mean", "near", "su.mean"},
          {"Std Dev", "near", "su.std"},
          {"Skewness", "near", "su.skewness"},
          {"Kurtosis", "near", "su.kurtosis"},
          {"Mode", "near", "su.mode"}}},
    };
    const auto r = forms_oracle();
    const auto stats = oracle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InsetRun run(std::string("proc capability data=plant.bore noprint;\n") + (c.classes ? "  class lot;\n" : "") +
                     "  spec lsl=9.5 usl=11;\n  var diam;\n  histogram diam / midpoints=9 to 11.2 by 0.2 " + (c.classes ? "nrows=2 " : "") +
                     c.curves + ";\n  inset " + c.inset + ";\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto graphs = run.graph_records();
        ASSERT_FALSE(graphs.empty());
        const std::vector<std::string> groups = c.classes ? std::vector<std::string>{"A", "B"} : std::vector<std::string>{"all"};
        for (std::size_t cell = 0; cell < groups.size(); ++cell) {
            const auto rows = inset_rows(*graphs[0], cell);
            for (const Check& k : c.checks) {
                // "label#2": the second row of that label
                const auto hash = k.label.find('#');
                const std::string label = k.label.substr(0, hash);
                int skip = hash == std::string::npos ? 0 : std::stoi(k.label.substr(hash + 1)) - 1;
                const std::string* printed = nullptr;
                for (const auto& [l, v] : rows)
                    if (l == label && skip-- == 0) printed = &v;
                ASSERT_NE(printed, nullptr) << groups[cell] << " " << k.label << " in " << ::testing::PrintToString(rows);
                const std::string where = groups[cell] + " " + k.label + ": " + *printed;
                const std::string key = k.key.find('.') != std::string::npos ? k.key : groups[cell] + "." + k.key;
                if (k.how == "re") {
                    EXPECT_TRUE(std::regex_match(*printed, std::regex(k.key))) << where;
                } else if (k.how == "below") {
                    EXPECT_LT(r.at(key), 0.001) << key;
                    EXPECT_EQ(*printed, "<0.0010") << where;
                } else {
                    const double expected = r.count(key) ? r.at(key) : stats.at(key);
                    if (k.how == "fixed") {
                        // exactly `decimals` decimals, then the suffix; a value halfway between
                        // two printed ones may go either way
                        const std::string number = printed->substr(0, printed->size() - k.suffix.size());
                        EXPECT_EQ(printed->substr(number.size()), k.suffix) << where;
                        EXPECT_EQ(number.size() - number.find('.') - 1, static_cast<std::size_t>(k.decimals)) << where;
                        expect_printed(number, expected, where);
                    } else {
                        expect_printed(*printed, expected, where);
                    }
                }
            }
        }
    }
}

// INSET DATA= sets that cannot be used give their messages and an inset without DATA rows;
// with BY groups the set is read in step with the input, and a group it lacks is noted
// once. The step's return code is not raised.
TEST(StatInsets, DataSetMessagesAndByGroups)
{
    struct Case {
        const char* what;
        const char* by;
        const char* data;
        std::vector<std::string> ids;                  // catalog/number, each expected once
        std::vector<std::vector<std::string>> labels;  // per graph: the InsetData row labels
        bool error;
    };
    const std::vector<Case> cases = {
        {"_LABEL_ missing", "", "inset_nolabel", {"435/338"}, {{"N"}}, true},
        {"_LABEL_ numeric", "", "inset_numlabel", {"435/337"}, {{"N"}}, true},
        {"BY groups in step", "lot", "inset_by_lot", {}, {{"N", "Gauge"}, {"N", "Gauge"}}, false},
        {"a BY group the set lacks", "lot", "inset_by_lot_a", {"435/40", "431/739", "435/342"}, {{"N", "Gauge"}, {"N"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InsetRun run(std::string("proc capability data=plant.inset_matrix noprint;\n") +
                     (*c.by ? std::string("  by ") + c.by + ";\n" : "") +
                     "  class shift;\n  var width;\n  histogram width / nrows=2;\n  inset n data=plant." + c.data + ";\nrun;\n");
        EXPECT_EQ(run.status != 0, c.error) << run.log.str();
        for (int code : run.step_codes) EXPECT_LT(code, 1000) << "the step's return code is not raised";
        for (const std::string& id : c.ids) {
            const auto slash = id.find('/');
            EXPECT_EQ(run.count(std::stoi(id.substr(0, slash)), std::stoi(id.substr(slash + 1))), 1) << id << " in " << run.ids();
        }
        const auto graphs = run.graph_records();
        ASSERT_EQ(graphs.size(), c.labels.size()) << run.ids();
        for (std::size_t k = 0; k < graphs.size(); ++k) {
            const qelhost::TableInstance* t = data_object(*graphs[k], "InsetData");
            ASSERT_NE(t, nullptr) << k;
            std::vector<std::string> labels;
            for (const auto& column : t->columns) labels.push_back(trim(column.label));
            EXPECT_EQ(labels, c.labels[k]) << "graph " << k;
        }
        if (std::string(c.data) == "inset_by_lot") {
            // lot A's shifts show G-12, lot B's G-07
            EXPECT_EQ(trim(data_object(*graphs[0], "InsetData")->rows.at(1)[1].text), "G-12");
            EXPECT_EQ(trim(data_object(*graphs[1], "InsetData")->rows.at(0)[1].text), "G-07");
        }
    }
}

}  // namespace

namespace {

double svg_number(const std::string& svg, const std::string& element, const std::string& name)
{
    const auto at = svg.find("<g class=\"" + element + "\"");
    if (at == std::string::npos) return NAN;
    const std::string head = svg.substr(at, svg.find('>', at) - at);
    std::smatch m;
    if (!std::regex_search(head, m, std::regex(" " + name + "=\"([-0-9.e]+)\""))) return NAN;
    return std::stod(m[1]);
}

// POSITION=(x, y) is a device-graphics position: with statistical graphics every such
// INSET statement is noted and its box takes the default place, the top left corner of the
// plot area.
TEST(StatInsets, PointPositionsTakeTheDefaultPlace)
{
    InsetRun run(
        "proc capability data=plant.bore noprint;\n  var diam;\n"
        "  histogram diam;\n  inset n mean / pos=(10, 5) data refpoint=tr;\n"
        "  histogram diam;\n  inset n / pos=(50, 50) percent;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    EXPECT_EQ(run.count(435, 647), 2) << run.ids();
    std::vector<const qelhost::OutputNode*> nodes;
    std::function<void(const qelhost::OutputNode&)> walk = [&](const qelhost::OutputNode& n) {
        if (n.kind == qelhost::NodeKind::graph && n.graph) nodes.push_back(&n);
        for (const auto& c : n.children) walk(*c);
    };
    walk(run.session.output().root);
    ASSERT_EQ(nodes.size(), 2u);
    for (const qelhost::OutputNode* node : nodes) {
        EXPECT_EQ(text_of(*node->graph, "_I1_VALIGN"), "TOP");
        EXPECT_EQ(text_of(*node->graph, "_I1_HALIGN"), "LEFT");
        const std::string& svg = node->graph_svg;
        const double left = svg_number(svg, "plot-area", "data-px0"), top = svg_number(svg, "plot-area", "data-py0");
        const double x0 = svg_number(svg, "inset", "data-x0"), y0 = svg_number(svg, "inset", "data-y0");
        ASSERT_TRUE(std::isfinite(left) && std::isfinite(x0)) << svg.substr(0, 400);
        EXPECT_NEAR(x0, left + 4, 1.5);
        EXPECT_NEAR(y0, top + 4, 1.5);
    }
}

// A cell's box too big for its cell, in a 5 x 5 comparative plot: drawn only where it
// covers no legend, axis label, cell label or other box (those are left as they were), or
// not drawn, with a note naming its cell and a layout that would hold it.
TEST(StatInsets, CellBoxesAcrossTheirEdgesHideNoLabelLegendOrBox)
{
    qeltest::TempFolder folder;
    {
        std::ofstream grid(folder.path / "grid.csv");
        grid << "a,b,x\n";
        for (int a = 1; a <= 5; ++a)
            for (int b = 1; b <= 5; ++b)
                for (int k = 0; k < 20; ++k) grid << a << "," << b << "," << 10 + 0.05 * ((k * 7 + a * 3 + b) % 17 - 8) << "\n";
    }
    InsetRun run("libname e '" + folder.path.string() +
                 "';\nproc capability data=e.grid noprint;\n  spec lsl=9 target=10 usl=11;\n"
                 "  comphistogram x / class=(a b) normal nrows=5 ncols=5;\n  inset n mean std min max range cp cpk / pos=ne;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto graphs = run.graphs();
    ASSERT_EQ(graphs.size(), 1u);
    const std::string& svg = graphs[0]->graph_svg;
    struct Box {
        double x0, y0, x1, y1;
    };
    const auto overlap = [](const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; };
    std::vector<Box> boxes;
    const std::regex inset(
        "<g class=\"inset\"[^>]*data-x0=\"([-0-9.]+)\" data-y0=\"([-0-9.]+)\" data-x1=\"([-0-9.]+)\" data-y1=\"([-0-9.]+)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), inset); it != std::sregex_iterator(); ++it)
        boxes.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    // the texts no box may cover, with the room each takes
    const std::regex text(
        "<text class=\"((?:legend|axis-label|cell-label)[^\"]*)\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" "
        "[^>]*font-size=\"([0-9.]+)\"([^>]*)>([^<]*)</text>");
    int texts = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator(); ++it) {
        const double x = std::stod((*it)[2]), y = std::stod((*it)[3]), size = std::stod((*it)[4]);
        const std::string rest = (*it)[5], s = (*it)[6];
        const double w = qelhost::scene_text_width(s, size);
        const Box t = rest.find("rotate(-90") != std::string::npos ? Box{x - 0.93 * size, y - w, x + 0.24 * size, y}
                                                                   : Box{x, y - 0.93 * size, x + w, y + 0.24 * size};
        ++texts;
        for (const Box& b : boxes) EXPECT_FALSE(overlap(t, b)) << (*it)[1] << " '" << s << "' under a box";
    }
    EXPECT_GE(texts, 25 + 2 + 4) << "the cell labels, both axis labels and the legend";
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(overlap(boxes[i], boxes[j])) << "box " << i << " over box " << j;
    // each cell's box drawn or noted
    EXPECT_EQ(boxes.size() + static_cast<std::size_t>(run.count(1, 682)), 25u) << run.log.str();
    EXPECT_NE(run.log.str().find("in the cell 1 / 1 is not drawn: with its text at 7 points it reaches past its cell over"),
              std::string::npos)
        << run.log.str();
}

}  // namespace
