// OUTPUT statement data sets against the real host: the layout made at set-up, one
// observation per BY group written from the per-cell rows, values checked against R
// (scripts/oracles/output_data_set.R), the data set's labels, the definition error of two
// equal variable names, after which no data set is saved, and the box-plot summaries saved
// to the step's utility file (scripts/oracles/box_summary.R); the univariate procedure's
// filling of the OUTPUT row from the statistics record (scripts/oracles/uniouts.R).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capability/capability.h"
#include "common/textnum.h"
#include "procedure/entry.h"
#include "procedure/outputs.h"
#include "procedure/percell.h"
#include "procedure/reader.h"
#include "procedure/spec.h"
#include "qelhost/data/datasets.h"
#include "qelhost/lang/program.h"
#include "tests/support/capab_step.h"
#include "tests/support/test_host.h"
#include "tests/support/test_paths.h"

namespace {

using capabtest::has;
using capabtest::Step;

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string lots_library(const std::string& name)
{
    return capabtest::library(name, {{"lots", read_file(std::string(QEL_FIXTURE_DIR) + "/../e2e/data/lots.csv")}});
}

using Table = std::vector<std::map<std::string, std::string>>;

Table read_csv(const std::string& path, std::vector<std::string>* header_out = nullptr)
{
    std::ifstream in(path);
    Table rows;
    std::string line;
    std::vector<std::string> header;
    auto split = [](const std::string& text) {
        std::vector<std::string> cells;
        std::stringstream ss(text);
        std::string cell;
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        if (!text.empty() && text.back() == ',') cells.emplace_back();
        return cells;
    };
    if (std::getline(in, line)) header = split(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> cells = split(line);
        std::map<std::string, std::string> row;
        for (std::size_t k = 0; k < header.size() && k < cells.size(); ++k) row[header[k]] = cells[k];
        rows.push_back(row);
    }
    if (header_out) *header_out = header;
    return rows;
}

// The BY-group loop of the procedure entry, without plots: read, compute each variable's
// cells, write the group's OUTPUT observations; then close the OUTPUT data sets.
void by_groups(qel::ProcedureContext& c, std::vector<int>* uniout_results)
{
    using namespace qel;
    c.first_by_group = 1;
    while (xbynext(c.input) > 0) {
        c.by_pool = xmpoolc(0, 1024, PoolKind::by_group);
        ++c.by_group_number;
        if (c.output_row) vzfdl(missing_value, c.output_row, c.output_row_length);
        for (int v = 0; v < c.variable_count; ++v) {
            c.variable_pools[v] = xmpoolc(8192, 8192, PoolKind::variable_nodes);
            c.nodes_used[v] = c.nodes_per_block;
            c.node_blocks[v] = nullptr;
        }
        c.pass_first = 0;
        c.pass_count = c.variable_count;
        const qel::GroupRead read = capin(&c);
        ASSERT_EQ(read, qel::GroupRead::complete);
        ASSERT_EQ(capspec(&c), 0);
        for (int p = 0; p < c.pass_count; ++p) {
            c.current_position = p;
            c.current_name = c.variable_names[p];
            ASSERT_EQ(capclass(&c, read), 0);
        }
        for (int v = 0; v < c.variable_count; ++v) {
            xmpoold(c.variable_pools[v]);
            c.variable_pools[v] = nullptr;
        }
        uniout_results->push_back(uniout(&c, 76));
        xmpoold(c.by_pool);
        c.by_pool = nullptr;
        c.first_by_group = 0;
    }
    for (int k = 0; k < c.output_statement_count; ++k)
        if (c.output_putters[k]) xvputt(c.output_putters[k]);
}

double number(const std::string& text)
{
    char* end = nullptr;
    double x = std::strtod(text.c_str(), &end);
    EXPECT_TRUE(end && *end == '\0' && !text.empty()) << "not a number: '" << text << "'";
    return x;
}

// Two analysis variables in three BY groups; the first statement has keywords for both
// variables and three percentiles with prefixes, the second one keyword for the first
// variable only and a PCTLNAME= suffix. Each group gives one observation per data set.
TEST(OutputDataSet, ObservationsPerByGroupMatchR)
{
    static std::vector<int> uniout_results;
    static int setup;
    static int row_length;
    uniout_results.clear();
    auto body = [](Step& s) {
        setup = s.setup;
        row_length = s.context.output_row_length;
        if (s.setup == 0) by_groups(s.context, &uniout_results);
    };
    const std::string lib = lots_library("output_values");
    auto run = capabtest::run(lib,
                              "data=lib.lots noprint; by lot; var width depth; spec lsl=10 28 usl=16 33;"
                              " output out=lib.stats mean=wmean dmean std=wstd dstd cp=wcp dcp cpk=wcpk dcpk"
                              " pctlpts=2.5 50 95 pctlpre=w_ d_;"
                              " output out=lib.more median=wmedian p1=ignored_beyond dp1 extra pctlpts=50 pctlname=mid pctlpre=w;",
                              body);
    ASSERT_EQ(setup, 0) << run.ids;
    EXPECT_EQ(run.code, 0) << run.ids;
    // 8 statistics + 2 x 3 percentiles, then 1 + 2 (P1= names beyond the variables are ignored) + 1
    EXPECT_EQ(row_length, 18);
    EXPECT_EQ(uniout_results, (std::vector<int>{0, 0, 0}));

    std::vector<std::string> header;
    Table stats = read_csv(lib + "/stats.csv", &header);
    // keyword order: CPK before CP
    EXPECT_EQ(header, (std::vector<std::string>{"lot", "wmean", "dmean", "wstd", "dstd", "wcpk", "dcpk", "wcp", "dcp", "w_2_5", "w_50",
                                                "w_95", "d_2_5", "d_50", "d_95"}));
    Table expected = read_csv(std::string(QEL_FIXTURE_DIR) + "/output_data_set.csv");
    ASSERT_EQ(stats.size(), expected.size());
    const std::vector<std::pair<std::string, std::string>> columns = {
        {"wmean", "width_mean"}, {"dmean", "depth_mean"}, {"wstd", "width_std"}, {"dstd", "depth_std"},   {"wcp", "width_cp"},
        {"dcp", "depth_cp"},     {"wcpk", "width_cpk"},   {"dcpk", "depth_cpk"}, {"w_2_5", "width_p2_5"}, {"w_50", "width_p50"},
        {"w_95", "width_p95"},   {"d_2_5", "depth_p2_5"}, {"d_50", "depth_p50"}, {"d_95", "depth_p95"}};
    for (std::size_t r = 0; r < stats.size(); ++r) {
        EXPECT_EQ(stats[r]["lot"], expected[r]["lot"]);
        for (const auto& [ours, theirs] : columns) {
            const double a = number(stats[r][ours]), e = number(expected[r][theirs]);
            EXPECT_NEAR(a, e, 1e-13 * std::fmax(1.0, std::fabs(e))) << expected[r]["lot"] << " " << ours;
        }
    }

    Table more = read_csv(lib + "/more.csv", &header);
    EXPECT_EQ(header, (std::vector<std::string>{"lot", "wmedian", "ignored_beyond", "dp1", "wmid"}));
    ASSERT_EQ(more.size(), expected.size());
    for (std::size_t r = 0; r < more.size(); ++r) {
        EXPECT_EQ(more[r]["wmedian"], more[r]["wmid"]);
        EXPECT_NEAR(number(more[r]["wmid"]), number(expected[r]["width_p50"]), 1e-13);
        EXPECT_FALSE(more[r]["dp1"].empty());
    }

    // labels: the data set's type and label, and each statistic's label with its variable
    const std::string schema = read_file(lib + "/stats.schema");
    EXPECT_NE(schema.find("#dataset,STATS,,,\"Statistics, PCTLDEF=5\""), std::string::npos) << schema;
    EXPECT_NE(schema.find("wmean,num,8,,Mean of width\n"), std::string::npos) << schema;
    EXPECT_NE(schema.find("dcpk,num,8,,CPK of depth\n"), std::string::npos) << schema;
    EXPECT_NE(schema.find("w_95,num,8,,\n"), std::string::npos) << schema;
}

// Confidence-limit variables: labelled by the limit type and level; none: blank labels.
// A statement without keywords and without BY or CLASS variables makes no data set.
TEST(OutputDataSet, LimitLabelsAndEmptyStatement)
{
    struct Case {
        const char* options;
        const char* label;
    };
    const Case cases[] = {
        {"", "cplcl,num,8,,Lower limit of the 95% confidence interval for CP of width\n"},
        {" ciindices(type=lower alpha=0.1)", "cplcl,num,8,,90% lower confidence bound for CP of width\n"},
        {" ciindices(type=none)", "cplcl,num,8,,\n"},
    };
    for (const Case& k : cases) {
        static std::vector<int> results;
        results.clear();
        const std::string lib = lots_library("output_limits");
        auto run = capabtest::run(lib,
                                  std::string("data=lib.lots noprint") + k.options +
                                      "; var width; spec lsl=10 usl=16; output out=lib.lim cplcl=cplcl cpkucl=cpkucl; output out=lib.none;",
                                  [](Step& s) {
                                      if (s.setup == 0) by_groups(s.context, &results);
                                  });
        EXPECT_EQ(run.code, 0) << run.ids;
        const std::string schema = read_file(lib + "/lim.schema");
        EXPECT_NE(schema.find(k.label), std::string::npos) << k.options << "\n" << schema;
        EXPECT_EQ(read_csv(lib + "/lim.csv").size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(lib + "/none.csv"));
    }
}

// Two equal names, whether from percentile suffixes (2.5 and 2.55 both give "2_5") or
// from two keywords, are a definition error: the step fails and saves no data set.
TEST(OutputDataSet, EqualNamesAreADefinitionError)
{
    const char* statements[] = {
        "data=lib.lots; var width; output out=lib.dup mean=m pctlpts=2.5 2.55 pctlpre=p_;",
        "data=lib.lots; var width; output out=lib.dup mean=a std=A;",
        "data=lib.lots; by lot; var width; output out=lib.dup mean=lot;",
    };
    for (const char* text : statements) {
        const std::string lib = lots_library("output_dup");
        qeltest::TestHost host;
        host.session.data().libraries["LIB"] = lib;
        std::string program = std::string("proc capability ") + text;
        ASSERT_TRUE(host.set_step_source(program));
        const int code = host.step([] { qel::qelcapab(); });
        const std::string ids = host.message_ids();
        EXPECT_TRUE(has(ids, "431/351")) << text << ": " << ids;
        EXPECT_GE(code, 1000) << text;
        EXPECT_FALSE(std::filesystem::exists(lib + "/dup.csv")) << text;
    }
}

// Whole and fractional percentages name their variables; a long suffix shortens the
// prefix so that every name keeps within 32 characters. Points need not be in order.
TEST(OutputDataSet, PercentileNames)
{
    const std::string lib = lots_library("output_names");
    static std::vector<int> results;
    results.clear();
    auto run = capabtest::run(lib,
                              "data=lib.lots noprint; var width;"
                              " output out=lib.names pctlpts=100 0.5 33.3 pctlpre=abcdefghijklmnopqrstuvwxyz012345;",
                              [](Step& s) {
                                  if (s.setup == 0) by_groups(s.context, &results);
                              });
    EXPECT_EQ(run.code, 0) << run.ids;
    std::vector<std::string> header;
    Table rows = read_csv(lib + "/names.csv", &header);
    EXPECT_EQ(header, (std::vector<std::string>{"abcdefghijklmnopqrstuvwxyz01100", "abcdefghijklmnopqrstuvwxyz010_5",
                                                "abcdefghijklmnopqrstuvwxyz0133_3"}));
    ASSERT_EQ(rows.size(), 1u);
    // the points out of order each get their own percentile (R quantile(type = 2))
    EXPECT_EQ(number(rows[0]["abcdefghijklmnopqrstuvwxyz01100"]), 16.3);
    EXPECT_EQ(number(rows[0]["abcdefghijklmnopqrstuvwxyz010_5"]), 11.8);
    EXPECT_EQ(number(rows[0]["abcdefghijklmnopqrstuvwxyz0133_3"]), 13.0);
}

}  // namespace

namespace {

// CLASS variables come after the BY variables and take the value the driver placed for the
// cell being written: one observation per uniout call.
TEST(OutputDataSet, ClassValuesOfEachCell)
{
    const std::string lib = lots_library("output_class");
    static std::vector<int> results;
    results.clear();
    auto run = capabtest::run(lib, "data=lib.lots noprint; class lot; var width depth; output out=lib.cells n=nw nd;", [](Step& s) {
        qel::ProcedureContext& c = s.context;
        if (s.setup != 0 || c.output_row_length != 2) return;
        qel::ClassDescriptor& d = c.class_descriptors[0];
        const char* levels[] = {"C", "A"};
        for (int k = 0; k < 2; ++k) {
            d.level_formatted[0].length = qel::wzstmov(levels[k], 1, d.level_formatted[0].text, d.level_formatted[0].capacity);
            c.output_row[0] = 10.0 + k;
            c.output_row[1] = qel::missing_value;
            results.push_back(qel::uniout(&c, 76));
        }
        qel::xvputt(c.output_putters[0]);
    });
    EXPECT_EQ(run.code, 0) << run.ids;
    EXPECT_EQ(results, (std::vector<int>{0, 0}));
    std::vector<std::string> header;
    Table rows = read_csv(lib + "/cells.csv", &header);
    EXPECT_EQ(header, (std::vector<std::string>{"lot", "nw", "nd"}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["lot"], "C");
    EXPECT_EQ(rows[1]["lot"], "A");
    EXPECT_EQ(rows[1]["nw"], "11");
    EXPECT_EQ(rows[1]["nd"], "");  // missing
}

// The statistics spool: each BY group's record in the utility file is the BY value, then
// per analysis variable MIN, the lower whisker's end, Q1, MEDIAN, MEAN, Q3, the upper
// whisker's end and MAX. Outliers in both lots put the whisker ends inside the extremes.
TEST(OutputDataSet, BoxPlotSummariesInTheUtilityFile)
{
    static std::string saved;
    static int spool_results;
    saved.clear();
    spool_results = -1;
    const std::string lib =
        capabtest::library("box_summary", {{"lots", read_file(std::string(QEL_FIXTURE_DIR) + "/box_summary_data.csv")}});
    auto run = capabtest::run(lib, "data=lib.lots noprint; by lot; var width depth; output out=lib.stats mean=wmean;", [](Step& s) {
        if (s.setup != 0) return;
        ASSERT_EQ(qel::capxvpi(&s.capability), 0);
        ASSERT_NE(s.capability.statistics_file, nullptr);
        // the spool's PROC flag: the reader keeps each group's BY values for it
        qel::set_statement_flag(s.context.statements, 2);
        s.context.statistics_spool = 1;
        std::vector<int> results;
        by_groups(s.context, &results);
        spool_results = static_cast<int>(s.capability.statistics_file->bytes_written);
        auto* state = static_cast<qelhost::UtilityState*>(s.capability.statistics_file->host);
        ASSERT_EQ(std::fflush(state->out), 0);
        saved = read_file(state->path);
    });
    EXPECT_EQ(run.code, 0) << run.ids;
    const Table expected = read_csv(std::string(QEL_FIXTURE_DIR) + "/box_summary.csv");
    ASSERT_EQ(expected.size(), 4u);  // two lots, two variables
    constexpr std::size_t group_bytes = 8 + 2 * 8 * 8;
    ASSERT_EQ(saved.size(), 2 * group_bytes);
    EXPECT_EQ(spool_results, static_cast<int>(saved.size()));
    const char* fields[] = {"min", "lower_whisker", "q1", "median", "mean", "q3", "upper_whisker", "max"};
    for (std::size_t g = 0; g < 2; ++g) {
        const char* group = saved.data() + g * group_bytes;
        EXPECT_EQ(std::string(group, 8), expected[2 * g].at("lot") + std::string(7, ' '));
        for (std::size_t v = 0; v < 2; ++v) {
            const std::map<std::string, std::string>& row = expected[2 * g + v];
            for (std::size_t k = 0; k < 8; ++k) {
                double value = 0;
                std::memcpy(&value, group + 8 + (v * 8 + k) * 8, 8);
                const double e = number(row.at(fields[k]));
                EXPECT_NEAR(value, e, 1e-13 * std::fmax(1.0, std::fabs(e)))
                    << row.at("lot") << " " << row.at("variable") << " " << fields[k];
            }
        }
    }
}

}  // namespace

namespace {

// The univariate keywords in keyword-slot order, by their fixture names.
const char* const univariate_keywords[] = {
    "n",     "mean",  "std",    "skewness", "uss",        "cv",       "sumwgt",   "sum",    "var",    "kurtosis", "css",    "stdmean",
    "nmiss", "nobs",  "max",    "p99",      "p95",        "p90",      "q3",       "median", "q1",     "p10",      "p5",     "p1",
    "min",   "range", "qrange", "mode",     "t",          "msign",    "signrank", "probt",  "probm",  "probs",    "normal", "probn",
    "gini",  "mad",   "sn",     "qn",       "std_qrange", "std_gini", "std_mad",  "std_sn", "std_qn",
};

bool location_keyword(const std::string& k)
{
    return k == "t" || k == "msign" || k == "signrank" || k == "probt" || k == "probm" || k == "probs";
}

}  // namespace

// uniouts against R (scripts/oracles/uniouts.R): two analysis variables (y, x; missing values
// in both), every univariate keyword named for both (the location tests for y only), CPK
// for both, PCTLPTS= in two statements (100.00000000001, a rounded 100, asks for the maximum). After each variable's statistics the row takes that
// variable's values at its positions; the other variable's positions and CPK's keep what
// the row held.
TEST(OutputDataSet, UnivariateRowFromTheStatisticsRecordMatchesR)
{
    static constexpr double untouched = 777.25;
    static std::vector<std::vector<double>> rows;  // the row after y, after x
    static int row_length;
    rows.clear();
    row_length = -1;
    std::string first = "output out=lib.o1";
    for (const char* k : univariate_keywords) {
        first += " " + std::string(k) + "=" + k + "_y";
        if (!location_keyword(k)) first += " " + std::string(k) + "_x";
    }
    first += " cpk=cpk_y cpk_x pctlpts=10 62.5 pctlpre=py px;";
    // a PCTLPTS= value a rounding above 100 asks for the 100th percentile, the maximum
    const std::string second = "output out=lib.o2 median=my mx pctlpts=5 100.00000000001 pctlpre=qy qx;";
    const std::string lib = capabtest::library("uniouts", {{"u", read_file(std::string(QEL_FIXTURE_DIR) + "/uniouts_data.csv")}});
    auto run = capabtest::run(lib, "data=lib.u noprint; var y x; " + first + " " + second, [](Step& s) {
        using namespace qel;
        if (s.setup != 0) return;
        ProcedureContext& c = s.context;
        row_length = c.output_row_length;
        std::vector<double> row(static_cast<std::size_t>(c.output_row_length), untouched);
        c.first_by_group = 1;
        ASSERT_GT(xbynext(c.input), 0);
        c.by_pool = xmpoolc(0, 1024, PoolKind::by_group);
        for (int v = 0; v < c.variable_count; ++v) {
            c.variable_pools[v] = xmpoolc(8192, 8192, PoolKind::variable_nodes);
            c.nodes_used[v] = c.nodes_per_block;
            c.node_blocks[v] = nullptr;
        }
        c.pass_first = 0;
        c.pass_count = c.variable_count;
        const qel::GroupRead read = capin(&c);
        ASSERT_EQ(read, qel::GroupRead::complete);
        ASSERT_EQ(capspec(&c), 0);
        for (int p = 0; p < c.pass_count; ++p) {
            c.current_position = p;
            c.current_name = c.variable_names[p];
            ASSERT_EQ(capclass(&c, read), 0);
            uniouts(&c, c.statistics, row.data());
            rows.push_back(row);
        }
        for (int v = 0; v < c.variable_count; ++v) xmpoold(c.variable_pools[v]);
        xmpoold(c.by_pool);
        c.by_pool = nullptr;
    });
    EXPECT_EQ(run.code, 0) << run.ids;
    ASSERT_EQ(rows.size(), 2u);

    // the row's layout: statement 1's keywords (two names each, one for the location tests),
    // CPK, its percentiles (py10 py62_5 px10 px62_5), then statement 2's MEDIAN and percentile
    std::map<std::string, double> want;
    for (const auto& r : read_csv(std::string(QEL_FIXTURE_DIR) + "/uniouts.csv"))
        want[r.at("variable") + "/" + r.at("keyword")] = r.at("value") == "nan" ? std::nan("") : number(r.at("value"));
    struct Position {
        int at;
        std::string expected;  // "variable/keyword", or empty: keeps its value
        int variable;
    };
    std::vector<Position> layout;
    int at = 0;
    for (const char* k : univariate_keywords) {
        layout.push_back({at++, std::string("y/") + k, 0});
        if (!location_keyword(k)) layout.push_back({at++, std::string("x/") + k, 1});
    }
    layout.push_back({at++, "", 0});  // CPK
    layout.push_back({at++, "", 1});
    for (const char* v : {"y", "x"})
        for (const char* k : {"pctl10", "pctl62_5"}) layout.push_back({at++, std::string(v) + "/" + k, v[0] == 'y' ? 0 : 1});
    layout.push_back({at++, "y/median", 0});
    layout.push_back({at++, "x/median", 1});
    layout.push_back({at++, "y/pctl5", 0});
    layout.push_back({at++, "y/max", 0});
    layout.push_back({at++, "x/pctl5", 1});
    layout.push_back({at++, "x/max", 1});
    ASSERT_EQ(row_length, at);
    for (int after = 0; after < 2; ++after)
        for (const Position& p : layout) {
            const double got = rows[static_cast<std::size_t>(after)][static_cast<std::size_t>(p.at)];
            SCOPED_TRACE(testing::Message() << "after variable " << after << " position " << p.at << " " << p.expected);
            if (p.expected.empty() || p.variable > after) {
                EXPECT_EQ(got, untouched);
                continue;
            }
            ASSERT_EQ(want.count(p.expected), 1u);
            const double e = want[p.expected];
            if (std::isnan(e)) {
                EXPECT_TRUE(qel::is_missing(got)) << got;
                continue;
            }
            // Shapiro-Wilk's W and the p-values: Royston's approximations on both sides
            const bool approximated = p.expected.find("/prob") != std::string::npos || p.expected.find("/normal") != std::string::npos;
            EXPECT_NEAR(got, e, (approximated ? 1e-6 : 1e-11) * std::fmax(1.0, std::fabs(e)));
        }
}
