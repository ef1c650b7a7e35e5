// CDF, Q-Q, probability and P-P plots as statistical graphs, end to end: programs on the
// widths of tests/e2e/data/lots.csv with a normal fit, their data objects checked against R
// (tests/fixtures/stat_graph_kinds_lots*.csv from scripts/oracles/stat_graph_kinds.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/services.h"
#include "tests/support/program_run.h"
#include "tests/support/test_paths.h"

namespace {

using qeltest::column;

// Built from the QEL_SOURCE_DIR macro, so the fixtures are found whatever directory the tests are
// started in.
const std::string fixture_folder = std::string(QEL_SOURCE_DIR) + "/tests/fixtures";

// Fixes the graphics mode to stat, so a test passes only its program text. The tests keep the run
// in scope for as long as they read the tables and graph records reached through it.
struct KindRun : qeltest::ProgramRun {
    explicit KindRun(const std::string& statements) : ProgramRun(statements, qelhost::GraphicsMode::stat) {}
};

// One line of the R results, fields in the order of the file's columns. The units differ:
// percentile is compared as it stands with a percent column, while ecdf and pnorm are fractions,
// which the CDF test multiplies by 100 and the P-P test uses unscaled.
struct OracleRow {
    double data, quantile, percentile, ecdf, pnorm;
};

// Reads the R results by position, not by column name, so a reordered fixture would put values in
// the wrong fields. A file that cannot be opened gives an empty vector and no failure here; the
// size checks in the tests catch that.
std::vector<OracleRow> oracle_rows()
{
    std::vector<OracleRow> rows;
    std::ifstream in(fixture_folder + "/stat_graph_kinds_lots.csv");
    std::string line;
    // The header line is read and dropped.
    std::getline(in, line);
    while (std::getline(in, line)) {
        // The braces zero the fields, so a short line leaves zeros in the fields it lacks instead
        // of indeterminate values.
        OracleRow r{};
        char comma;
        std::istringstream s(line);
        s >> r.data >> comma >> r.quantile >> comma >> r.percentile >> comma >> r.ecdf >> comma >> r.pnorm;
        rows.push_back(r);
    }
    return rows;
}

// Maps names to values from a two-column file. The tests ask for keys such as "mean", "sd", "mean
// A" and "qnorm 5" through at(), which throws on an absent key, so a gap in the fixture fails the
// test instead of reading as 0.
std::map<std::string, double> oracle_fit()
{
    std::map<std::string, double> values;
    std::ifstream in(fixture_folder + "/stat_graph_kinds_lots_fit.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const auto comma = line.find(',');
        // Only the first comma splits the line. std::stod throws where no number follows it, so a
        // blank line in the fixture would end the test with an exception.
        values[line.substr(0, comma)] = std::stod(line.substr(comma + 1));
    }
    return values;
}

// Runs one plot statement and gives its single graph's data object.
const qelhost::TableInstance* one_graph(KindRun& run, const char* template_path, const char* data_path)
{
    // The fatal ASSERT macros need a function returning void, so this one records failures with
    // EXPECT and returns null where it cannot go on. Callers must check for null before they use
    // the table.
    EXPECT_EQ(run.status, 0) << run.log.str();
    auto graphs = run.graphs();
    EXPECT_EQ(graphs.size(), 1u) << run.log.str();
    if (graphs.size() != 1) return nullptr;
    const qelhost::GraphRecord& g = *graphs[0]->graph;
    EXPECT_EQ(g.template_path, template_path);
    EXPECT_FALSE(g.data.empty());
    if (g.data.empty()) return nullptr;
    EXPECT_EQ(g.data[0]->template_path, data_path);
    return g.data[0];
}

const std::string program_head = "proc capability data=plant.lots noprint;\n  spec lsl=11.5 usl=16;\n  var width;\n";

TEST(StatGraphKinds, CdfPlotAgainstR)
{
    KindRun run(program_head + "  cdfplot width / normal;\nrun;\n");
    const qelhost::TableInstance* t = one_graph(run, "vq.capab.Graphics.CDFPlot", "vq.capab.CDFData");
    ASSERT_NE(t, nullptr);
    const auto rows = oracle_rows();
    const auto fit = oracle_fit();
    // column gives -1 for a name the table lacks, so the indices are asserted before any of them
    // is used on a row.
    const int cx = column(*t, "CDFX"), cy = column(*t, "CDFY"), ex = column(*t, "ECDFX"), ey = column(*t, "ECDFY"), lsl = column(*t, "LSL"),
              usl = column(*t, "USL");
    ASSERT_TRUE(cx >= 0 && cy >= 0 && ex >= 0 && ey >= 0 && lsl >= 0 && usl >= 0);
    // The 200 rows belong to the fitted curve. The empirical points share the table and fill only
    // its first 27 rows.
    ASSERT_EQ(t->rows.size(), 200u);
    // the fitted curve: pnorm at the sample mean and standard deviation, in percent
    for (const auto& row : t->rows) {
        const double z = (row[cx].number - fit.at("mean")) / fit.at("sd");
        // The normal CDF written with erfc: at z = 0, erfc(0) is 1 and the result 50 percent. The
        // tolerance carries the same factor of 100 as the values.
        EXPECT_NEAR(row[cy].number, 100 * 0.5 * std::erfc(-z / std::sqrt(2.0)), 1e-9 * 100);
    }
    // the empirical CDF: a first point at the axis minimum, one per distinct value, a last at the maximum
    ASSERT_EQ(rows.size() + 2, 27u);
    EXPECT_EQ(t->rows[0][ey].number, 0);
    EXPECT_LE(t->rows[0][ex].number, rows.front().data);
    // The point at the axis minimum shifts the table by one against the R rows: R row 0 is table
    // row 1, and R row 24 is table row 25. Row 26 is then the closing point, and row 27 the first
    // without an empirical value.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(t->rows[i + 1][ex].number, rows[i].data, 1e-12);
        EXPECT_NEAR(t->rows[i + 1][ey].number, 100 * rows[i].ecdf, 1e-12);
    }
    EXPECT_GE(t->rows[26][ex].number, rows.back().data);
    EXPECT_NEAR(t->rows[26][ey].number, 100, 1e-12);
    // A missing numeric cell reads as NaN, which is how these tests tell an unfilled row from a
    // zero.
    EXPECT_TRUE(std::isnan(t->rows[27][ex].number));
    // limits in the first row only
    EXPECT_EQ(t->rows[0][lsl].number, 11.5);
    EXPECT_EQ(t->rows[0][usl].number, 16);
    EXPECT_TRUE(std::isnan(t->rows[1][lsl].number));
}

TEST(StatGraphKinds, CdfPlotWithoutDistribution)
{
    // no distribution: no fitted columns, the rows carry the empirical points
    KindRun plain(program_head + "  cdfplot width;\nrun;\n");
    const qelhost::TableInstance* t = one_graph(plain, "vq.capab.Graphics.CDFPlot", "vq.capab.CDFData");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(column(*t, "CDFX"), -1);
    EXPECT_GE(column(*t, "ECDFX"), 0);
    // 25 distinct values and the two end points. Without a curve nothing stretches the table to
    // 200 rows.
    EXPECT_EQ(t->rows.size(), 27u);
}

TEST(StatGraphKinds, ProbabilityPlotAgainstR)
{
    KindRun run(program_head + "  probplot width / normal(mu=est sigma=est);\nrun;\n");
    const qelhost::TableInstance* t = one_graph(run, "vq.capab.Graphics.ProbPlot", "vq.capab.ProbPlotData");
    ASSERT_NE(t, nullptr);
    const auto rows = oracle_rows();
    const auto fit = oracle_fit();
    const int q = column(*t, "Quantile"), d = column(*t, "Data"), pc = column(*t, "Percentile"), ri = column(*t, "RefInt"),
              rs = column(*t, "RefSlope");
    ASSERT_TRUE(q >= 0 && d >= 0 && pc >= 0 && ri >= 0 && rs >= 0);
    ASSERT_EQ(t->rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(t->rows[i][q].number, rows[i].quantile, 1e-12) << i;
        EXPECT_NEAR(t->rows[i][d].number, rows[i].data, 1e-12) << i;
        EXPECT_NEAR(t->rows[i][pc].number, rows[i].percentile, 1e-12) << i;
    }
    // The plot sets data values against normal quantiles, so the reference line is mean + sd *
    // quantile: its intercept is the mean, reached at quantile 0, and its slope the standard
    // deviation.
    EXPECT_NEAR(t->rows[0][ri].number, fit.at("mean"), 1e-9);
    EXPECT_NEAR(t->rows[0][rs].number, fit.at("sd"), 1e-9);
    EXPECT_TRUE(std::isnan(t->rows[1][ri].number));
}

// Returns the first entry of that name, as a pointer into the record's own list, or null when
// there is none. The tests assert the pointer before they read through it.
const qelhost::DynamicValue* dynamic(const qelhost::GraphRecord& g, const std::string& name)
{
    for (const auto& d : g.dynamics)
        if (d.name == name) return &d;
    return nullptr;
}

// Splits at white space and stops at the first word that is not a number: "5 10 x 20" gives 5 and
// 10. A damaged list therefore comes back short, which the size comparisons in the tests show.
std::vector<double> numbers_in(const std::string& text)
{
    std::vector<double> out;
    std::istringstream in(text);
    double v;
    while (in >> v) out.push_back(v);
    return out;
}

TEST(StatGraphKinds, QqPlotAgainstR)
{
    KindRun run(program_head + "  qqplot width / normal(mu=est sigma=est) pctlaxis href=-1 0 1;\nrun;\n");
    const qelhost::TableInstance* t = one_graph(run, "vq.capab.Graphics.QQPlot", "vq.capab.QQPlotData");
    ASSERT_NE(t, nullptr);
    const auto rows = oracle_rows();
    const auto fit = oracle_fit();
    const int q = column(*t, "Quantile"), d = column(*t, "Data"), ri = column(*t, "RefInt"), rs = column(*t, "RefSlope"),
              lsl = column(*t, "LSL"), usl = column(*t, "USL");
    ASSERT_TRUE(q >= 0 && d >= 0 && ri >= 0 && rs >= 0 && lsl >= 0 && usl >= 0);
    // The order of the columns in the table is checked too: Quantile must come before Data.
    EXPECT_LT(q, d);
    // Blom's positions as normal quantiles against the ordered data
    ASSERT_EQ(t->rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(t->rows[i][q].number, rows[i].quantile, 1e-12) << i;
        EXPECT_NEAR(t->rows[i][d].number, rows[i].data, 1e-12) << i;
    }
    // the line and the limits in the first row only
    EXPECT_NEAR(t->rows[0][ri].number, fit.at("mean"), 1e-9);
    EXPECT_NEAR(t->rows[0][rs].number, fit.at("sd"), 1e-9);
    EXPECT_EQ(t->rows[0][lsl].number, 11.5);
    EXPECT_EQ(t->rows[0][usl].number, 16);
    EXPECT_TRUE(std::isnan(t->rows[1][ri].number));
    EXPECT_TRUE(std::isnan(t->rows[1][lsl].number));
    // The limits' positions on the quantile axis appear only with CPKREF, which this statement
    // does not give.
    EXPECT_EQ(column(*t, "CPL"), -1);
    // the reference values in the first rows of the cell
    const int h = column(*t, "HRefValue");
    ASSERT_GE(h, 0);
    // Row i holds the value i - 1, which gives -1, 0 and 1 in the order of the HREF list.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t->rows[static_cast<std::size_t>(i)][h].number, i - 1);
    EXPECT_TRUE(std::isnan(t->rows[3][h].number));

    const qelhost::GraphRecord& g = *run.graphs()[0]->graph;
    // the quantile axis: ticks by one step that cover every quantile, listed as its labels
    const auto* values = dynamic(g, "_QNTLVALUES");
    const auto* labels = dynamic(g, "_QNTLLABELS");
    ASSERT_TRUE(values && labels);
    EXPECT_EQ(values->text, labels->text);
    const std::vector<double> ticks = numbers_in(values->text);
    ASSERT_GE(ticks.size(), 3u);
    // Every later step is compared with the first one. The check for at least three ticks makes
    // sure that this loop runs.
    for (std::size_t i = 2; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i] - ticks[i - 1], ticks[1] - ticks[0], 1e-9);
    EXPECT_LE(ticks.front(), rows.front().quantile);
    EXPECT_GE(ticks.back(), rows.back().quantile);
    ASSERT_TRUE(dynamic(g, "_QNTLMIN") && dynamic(g, "_QNTLMAX"));
    EXPECT_EQ(dynamic(g, "_QNTLMIN")->number, ticks.front());
    EXPECT_EQ(dynamic(g, "_QNTLMAX")->number, ticks.back());
    // the percentile axis: the percents inside the plotting positions and their normal quantiles
    ASSERT_TRUE(dynamic(g, "_PCTLVALUES") && dynamic(g, "_PCTLLABELS"));
    const std::vector<double> quantiles = numbers_in(dynamic(g, "_PCTLVALUES")->text);
    const std::vector<double> percents = numbers_in(dynamic(g, "_PCTLLABELS")->text);
    // With 25 values Blom's first position is (1 - 0.375) / 25.25, about 2.5 percent, and the last
    // about 97.5. So 5 and 95 lie inside, while 1 and 99 would not.
    EXPECT_EQ(percents, (std::vector<double>{5, 10, 25, 50, 75, 90, 95}));
    ASSERT_EQ(quantiles.size(), percents.size());
    for (std::size_t i = 0; i < percents.size(); ++i) {
        std::ostringstream key;
        // The stream writes 5.0 as "5", which gives the key "qnorm 5"; std::to_string would give
        // "5.000000" and miss it.
        key << "qnorm " << percents[i];
        // The quantiles are read back from the text of a dynamic, so they are held to 1e-4, not to
        // the 1e-12 used for table cells.
        EXPECT_NEAR(quantiles[i], fit.at(key.str()), 1e-4) << key.str();
    }
    ASSERT_TRUE(dynamic(g, "_PCTLGRID"));
    EXPECT_EQ(dynamic(g, "_PCTLGRID")->text, "OFF");
    ASSERT_TRUE(dynamic(g, "_REFLINELAB"));
    EXPECT_FALSE(dynamic(g, "_REFLINELAB")->text.empty());
}

// Rotated, CPKSCALE and CPKREF: the quantiles shrink by 3, the line is handed over in the
// plot's own axes (quantile against data value), and LSL and USL get their standardised
// positions on the quantile axis.
TEST(StatGraphKinds, RotatedQqPlotWithCapabilityScale)
{
    const auto rows = oracle_rows();
    const auto fit = oracle_fit();
    const double m = fit.at("mean"), sd = fit.at("sd");
    struct Case {
        // Pasted straight after "sigma=est", so a text that is not empty must begin with a blank.
        const char* normal_options;
        const char* options;
        const char* path;
        double quantile_factor;
        double intercept, slope;  // the line y = a + b x as drawn
        bool positions;
    };
    // The lines follow from x = m + sd * q. Turned, q = -m / sd + x / sd; with q' = q / 3, x = m +
    // 3 * sd * q'; with both, q' = -m / sd / 3 + x / sd / 3. For a mean of 14 and a deviation of 1
    // these are 14 + q, -14 + x, 14 + 3q' and -14/3 + x/3.
    const Case cases[] = {
        {"", "rotate", "vq.capab.Graphics.QQPlotRotated", 1, -m / sd, 1 / sd, false},
        {" cpkscale cpkref", "", "vq.capab.Graphics.QQPlot", 1.0 / 3, m, 3 * sd, true},
        {" cpkscale cpkref", "rotate", "vq.capab.Graphics.QQPlotRotated", 1.0 / 3, -m / sd / 3, 1 / sd / 3, true},
    };
    // Set by the one case without CPKREF, which is rotated, and compared at the end with the label
    // of an unrotated plot.
    std::string line_label;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.normal_options) + " / " + c.options);
        KindRun run(program_head + "  qqplot width / normal(mu=est sigma=est" + c.normal_options + ") " + c.options + ";\nrun;\n");
        const qelhost::TableInstance* t = one_graph(run, c.path, "vq.capab.QQPlotData");
        ASSERT_NE(t, nullptr);
        const int q = column(*t, "Quantile"), d = column(*t, "Data"), ri = column(*t, "RefInt"), rs = column(*t, "RefSlope");
        ASSERT_TRUE(q >= 0 && d >= 0 && ri >= 0 && rs >= 0);
        ASSERT_EQ(t->rows.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_NEAR(t->rows[i][q].number, rows[i].quantile * c.quantile_factor, 1e-12) << i;
            EXPECT_NEAR(t->rows[i][d].number, rows[i].data, 1e-12) << i;
        }
        EXPECT_NEAR(t->rows[0][ri].number, c.intercept, 1e-9);
        EXPECT_NEAR(t->rows[0][rs].number, c.slope, 1e-9);
        const int cpl = column(*t, "CPL"), cpu = column(*t, "CPU");
        EXPECT_EQ(cpl >= 0, c.positions);
        EXPECT_EQ(cpu >= 0, c.positions);
        // A failed EXPECT does not stop the test, so the indices are tested again here: -1 must
        // not be used on a row.
        if (c.positions && cpl >= 0 && cpu >= 0) {
            // A limit's distance from the mean in units of three standard deviations: with a mean
            // of 14 and a deviation of 1, LSL 11.5 stands at -2.5 / 3, about -0.83.
            EXPECT_NEAR(t->rows[0][cpl].number, (11.5 - m) / sd / 3, 1e-9);
            EXPECT_NEAR(t->rows[0][cpu].number, (16 - m) / sd / 3, 1e-9);
            EXPECT_TRUE(std::isnan(t->rows[1][cpl].number));
        }
        // the legend names the fitted line's mu and sigma however the plot is turned
        const qelhost::GraphRecord& g = *run.graphs()[0]->graph;
        if (!c.positions) {
            ASSERT_TRUE(dynamic(g, "_REFLINELAB"));
            line_label = dynamic(g, "_REFLINELAB")->text;
        }
    }
    // the percentile axis goes with the points: under CPKSCALE its ticks sit at a third of
    // the normal quantiles, where the plot puts those percents
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.normal_options) + " / " + c.options + " pctlaxis");
        KindRun run(program_head + "  qqplot width / normal(mu=est sigma=est" + c.normal_options + ") pctlaxis " + c.options + ";\nrun;\n");
        ASSERT_EQ(run.graphs().size(), 1u);
        const qelhost::GraphRecord& g = *run.graphs()[0]->graph;
        ASSERT_TRUE(dynamic(g, "_PCTLVALUES") && dynamic(g, "_PCTLLABELS"));
        const std::vector<double> quantiles = numbers_in(dynamic(g, "_PCTLVALUES")->text);
        const std::vector<double> percents = numbers_in(dynamic(g, "_PCTLLABELS")->text);
        // An empty list would let the loop below pass without comparing anything.
        ASSERT_FALSE(percents.empty());
        ASSERT_EQ(quantiles.size(), percents.size());
        for (std::size_t i = 0; i < percents.size(); ++i) {
            std::ostringstream key;
            key << "qnorm " << percents[i];
            // The 95 percent tick, for example, has the normal quantile 1.645 and stands at about
            // 0.548 when the factor is a third.
            EXPECT_NEAR(quantiles[i], fit.at(key.str()) * c.quantile_factor, 1e-4) << key.str();
        }
    }
    KindRun plain(program_head + "  qqplot width / normal(mu=est sigma=est);\nrun;\n");
    ASSERT_EQ(plain.graphs().size(), 1u);
    const auto* label = dynamic(*plain.graphs()[0]->graph, "_REFLINELAB");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text, line_label);
}

// CLASS cells: a comparative plot gives each cell its own fitted line; OVERLAY puts the
// lots into one plot as groups titled by the CLASS variable.
TEST(StatGraphKinds, QqPlotClassCellsAndOverlay)
{
    const auto fit = oracle_fit();
    const std::string head = "proc capability data=plant.lots noprint;\n  spec lsl=11.5 usl=16;\n  class lot;\n  var width;\n";
    {
        KindRun run(head + "  qqplot width / normal(mu=est sigma=est) nrows=3;\nrun;\n");
        const qelhost::TableInstance* t = one_graph(run, "vq.capab.Graphics.CompQQPlot", "vq.capab.QQPlotData");
        ASSERT_NE(t, nullptr);
        const int c1 = column(*t, "Class1"), d = column(*t, "Data"), ri = column(*t, "RefInt"), rs = column(*t, "RefSlope");
        ASSERT_TRUE(c1 >= 0 && d >= 0 && ri >= 0 && rs >= 0);
        ASSERT_EQ(t->rows.size(), 25u);
        std::map<std::string, int> counts;
        std::string previous;
        for (std::size_t i = 0; i < t->rows.size(); ++i) {
            // The first character of the CLASS text is the lot's letter, which also ends the
            // fixture's keys "mean A" and "sd A".
            const std::string lot = t->rows[i][c1].text.substr(0, 1);
            ++counts[lot];
            // previous starts empty, so the very first row counts as the start of a cell. Rows of
            // different lots mixed together would fail here, because a row that is not its cell's
            // first has no line values.
            if (lot != previous) {
                // the first row of a cell carries that cell's own line
                EXPECT_NEAR(t->rows[i][ri].number, fit.at("mean " + lot), 1e-9) << lot;
                EXPECT_NEAR(t->rows[i][rs].number, fit.at("sd " + lot), 1e-9) << lot;
            } else {
                EXPECT_TRUE(std::isnan(t->rows[i][ri].number));
                // The data ascend within a cell only; the order starts afresh with the next lot.
                EXPECT_LE(t->rows[i - 1][d].number, t->rows[i][d].number);
            }
            previous = lot;
        }
        // The three counts add up to the 25 rows, so no observation is lost or put in two cells.
        EXPECT_EQ(counts, (std::map<std::string, int>{{"A", 10}, {"B", 8}, {"C", 7}}));
    }
    {
        KindRun run(head + "  qqplot width / normal overlay;\nrun;\n");
        const qelhost::TableInstance* t = one_graph(run, "vq.capab.Graphics.QQPlot", "vq.capab.QQPlotData");
        ASSERT_NE(t, nullptr);
        // one CLASS variable overlaid keeps its "Class1" column
        EXPECT_GE(column(*t, "Class1"), 0);
        EXPECT_EQ(column(*t, "Group"), -1);
        const qelhost::GraphRecord& g = *run.graphs()[0]->graph;
        ASSERT_TRUE(dynamic(g, "_GROUPLABEL"));
        // The group title is the variable's name as the program writes it, since the statements
        // give it no label.
        EXPECT_EQ(dynamic(g, "_GROUPLABEL")->text, "lot");
        ASSERT_TRUE(dynamic(g, "_OVERLAY"));
        EXPECT_EQ(dynamic(g, "_OVERLAY")->number, 1);
    }
}

TEST(StatGraphKinds, PpPlotAgainstR)
{
    KindRun run(program_head + "  ppplot width / normal(mu=est sigma=est);\nrun;\n");
    const qelhost::TableInstance* t = one_graph(run, "vq.capab.Graphics.PPPlot", "vq.capab.PPPlotData");
    ASSERT_NE(t, nullptr);
    const auto rows = oracle_rows();
    const int th = column(*t, "Theoretical"), em = column(*t, "Empirical");
    ASSERT_TRUE(th >= 0 && em >= 0);
    ASSERT_EQ(t->rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Both axes hold fractions from 0 to 1, the fitted normal CDF against the empirical one,
        // so nothing is multiplied by 100 as in the CDF plot.
        EXPECT_NEAR(t->rows[i][th].number, rows[i].pnorm, 1e-12) << i;
        EXPECT_NEAR(t->rows[i][em].number, rows[i].ecdf, 1e-12) << i;
    }
}

}  // namespace
