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
#include "tests/support/recording.h"

namespace {

using qeltest::TempFolder;

const std::string data_folder = std::string(QEL_SOURCE_DIR) + "/tests/e2e/data";
const std::string fixture_folder = std::string(QEL_SOURCE_DIR) + "/tests/fixtures";

struct KindRun {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    TempFolder out;
    int status = -1;
    explicit KindRun(const std::string& statements)
    {
        qelhost::set_graphics_mode(session, qelhost::GraphicsMode::stat);
        session.graphics().gpath = (out.path / "graphs").string();
        qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
        status = runner.run("libname plant '" + data_folder + "';\n" + statements);
    }
    std::vector<const qelhost::OutputNode*> graphs()
    {
        std::vector<const qelhost::OutputNode*> found;
        std::function<void(const qelhost::OutputNode&)> walk = [&](const qelhost::OutputNode& n) {
            if (n.kind == qelhost::NodeKind::graph) found.push_back(&n);
            for (const auto& c : n.children) walk(*c);
        };
        walk(session.output().root);
        return found;
    }
};

struct OracleRow {
    double data, quantile, percentile, ecdf, pnorm;
};

std::vector<OracleRow> oracle_rows()
{
    std::vector<OracleRow> rows;
    std::ifstream in(fixture_folder + "/stat_graph_kinds_lots.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        OracleRow r{};
        char comma;
        std::istringstream s(line);
        s >> r.data >> comma >> r.quantile >> comma >> r.percentile >> comma >> r.ecdf >> comma >> r.pnorm;
        rows.push_back(r);
    }
    return rows;
}

std::map<std::string, double> oracle_fit()
{
    std::map<std::string, double> values;
    std::ifstream in(fixture_folder + "/stat_graph_kinds_lots_fit.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const auto comma = line.find(',');
        values[line.substr(0, comma)] = std::stod(line.substr(comma + 1));
    }
    return values;
}

int column(const qelhost::TableInstance& t, const std::string& name)
{
    for (std::size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].name == name) return static_cast<int>(i);
    return -1;
}

// Runs one plot statement and gives its single graph's data object.
const qelhost::TableInstance* one_graph(KindRun& run, const char* template_path, const char* data_path)
{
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
    const int cx = column(*t, "CDFX"), cy = column(*t, "CDFY"), ex = column(*t, "ECDFX"), ey = column(*t, "ECDFY"), lsl = column(*t, "LSL"),
              usl = column(*t, "USL");
    ASSERT_TRUE(cx >= 0 && cy >= 0 && ex >= 0 && ey >= 0 && lsl >= 0 && usl >= 0);
    ASSERT_EQ(t->rows.size(), 200u);
    // the fitted curve: pnorm at the sample mean and standard deviation, in percent
    for (const auto& row : t->rows) {
        const double z = (row[cx].number - fit.at("mean")) / fit.at("sd");
        EXPECT_NEAR(row[cy].number, 100 * 0.5 * std::erfc(-z / std::sqrt(2.0)), 1e-9 * 100);
    }
    // the empirical CDF: a first point at the axis minimum, one per distinct value, a last at the maximum
    ASSERT_EQ(rows.size() + 2, 27u);
    EXPECT_EQ(t->rows[0][ey].number, 0);
    EXPECT_LE(t->rows[0][ex].number, rows.front().data);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(t->rows[i + 1][ex].number, rows[i].data, 1e-12);
        EXPECT_NEAR(t->rows[i + 1][ey].number, 100 * rows[i].ecdf, 1e-12);
    }
    EXPECT_GE(t->rows[26][ex].number, rows.back().data);
    EXPECT_NEAR(t->rows[26][ey].number, 100, 1e-12);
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
    EXPECT_NEAR(t->rows[0][ri].number, fit.at("mean"), 1e-9);
    EXPECT_NEAR(t->rows[0][rs].number, fit.at("sd"), 1e-9);
    EXPECT_TRUE(std::isnan(t->rows[1][ri].number));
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
        EXPECT_NEAR(t->rows[i][th].number, rows[i].pnorm, 1e-12) << i;
        EXPECT_NEAR(t->rows[i][em].number, rows[i].ecdf, 1e-12) << i;
    }
}

}  // namespace
