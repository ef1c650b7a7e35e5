// Fitted curves against the observations they are to describe, through the real runner and
// module: a Johnson SB curve whose fitted range (theta, theta + sigma) leaves observations
// out is not fitted, with a warning naming the curve, the range and the count outside (R:
// tests/fixtures/fitted_ranges.csv from scripts/oracles/fitted_ranges.R), and nothing of it
// reaches the report or the data sets; a chi-square test does not drop a bin that holds
// observations; the fit report names the tests it does not give; two curves of one
// distribution have names of their own in the log and in OUTFIT=.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/messages.h"
#include "tests/support/fixture_rows.h"
#include "tests/support/program_run.h"

namespace {

struct Range {
    double lower, upper;
    int outside, n;
};

std::map<std::string, Range> oracle_ranges()
{
    std::map<std::string, Range> ranges;
    for (const auto& r : qeltest::read_fixture_fields("fitted_ranges.csv"))
        ranges[r[0]] = {std::strtod(r[1].c_str(), nullptr), std::strtod(r[2].c_str(), nullptr), std::atoi(r[3].c_str()),
                        std::atoi(r[4].c_str())};
    return ranges;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The rows of a CSV data set of library OUT, header first.
std::vector<std::vector<std::string>> out_rows(const qeltest::ProgramRun& run, const std::string& name)
{
    std::istringstream in(read_text((run.out.path / (name + ".csv")).string()));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string cell; std::getline(s, cell, ',');) fields.push_back(cell);
        if (!line.empty() && line.back() == ',') fields.emplace_back();
        rows.push_back(fields);
    }
    return rows;
}

std::size_t column_of(const std::vector<std::string>& header, const std::string& name)
{
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

bool near(const std::string& printed, double want)
{
    return std::fabs(std::strtod(printed.c_str(), nullptr) - want) <= 1e-10 * std::fabs(want) + 1e-12;
}

// Percentile and moment fits whose range leaves observations out, with the threshold
// estimated, at its default 0 and given: each is refused with the warning's range and
// count, has no report, no OUTFIT= row and no fitted bin percents, and the step goes on.
TEST(FittedRangePrograms, ASbCurveWhoseRangeLeavesOutObservationsIsNotFitted)
{
    const auto ranges = oracle_ranges();
    ASSERT_EQ(ranges.size(), 6u);
    const int warning = qel::msg::capability::fitted_range_leaves_out.number;
    const int refused = qel::msg::capab::distribution_could_not_fitted.number;
    struct Case {
        const char* lot;
        const char* curve;
        const char* oracle;
    };
    const Case cases[] = {
        {"a", "sb(theta=est sigma=est indices midpercents)", "percentile"},
        {"a", "sb(sigma=est indices)", "percentile_theta0"},
        {"a", "sb(theta=6 sigma=est)", "percentile_theta6"},
        {"b", "sb(theta=est sigma=est fitmethod=moments)", "moments_b"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.curve);
        qeltest::ProgramRun run(std::string("proc capability data=plant.fitted_range_") + k.lot +
                                    ";\n  var x;\n  spec lsl=7.16 usl=13.031;\n  histogram x / " + k.curve +
                                    " noplot outfit=out.fit outhistogram=out.bins;\nrun;\n",
                                qelhost::GraphicsMode::none);
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto found = run.messages(308, warning);
        ASSERT_EQ(found.size(), 1u) << run.log.str();
        const auto& args = found[0]->args;
        ASSERT_EQ(args.size(), 6u);
        const Range& want = ranges.at(k.oracle);
        EXPECT_TRUE(near(args[0], want.lower)) << args[0] << " for " << want.lower;
        EXPECT_TRUE(near(args[1], want.upper)) << args[1] << " for " << want.upper;
        EXPECT_EQ(args[2], "Johnson SB");
        EXPECT_EQ(args[3], "x");
        EXPECT_EQ(std::atoi(args[4].c_str()), want.outside);
        EXPECT_EQ(std::atoi(args[5].c_str()), want.n);
        EXPECT_EQ(found[0]->severity, 'W');
        EXPECT_EQ(run.count(431, refused), 1) << run.ids();
        // nothing computed from the refused curve
        EXPECT_EQ(run.listing.str().find("Johnson SB Distribution"), std::string::npos) << run.listing.str();
        EXPECT_EQ(out_rows(run, "fit").size(), 1u) << "OUTFIT= has only its header";
        const auto bins = out_rows(run, "bins");
        ASSERT_GT(bins.size(), 1u);
        const std::size_t curve = column_of(bins[0], "_CURVE_"), expected = column_of(bins[0], "_EXPPCT_");
        for (std::size_t i = 1; i < bins.size(); ++i) {
            ASSERT_GT(bins[i].size(), expected);
            EXPECT_EQ(bins[i][curve], "");
            EXPECT_EQ(bins[i][expected], "");
        }
    }
}

// Per CLASS cell: each cell's fit is judged on its own observations, in the cell's form of
// the warning; a moment fit whose range covers its cell's data is kept.
TEST(FittedRangePrograms, EachCellsRangeIsJudgedOnItsOwnObservations)
{
    const auto ranges = oracle_ranges();
    const int cell_warning = qel::msg::capability::fitted_range_leaves_out_cell.number;
    qeltest::ProgramRun percentile(
        "proc capability data=plant.fitted_ranges noprint;\n  var x;\n"
        "  comphistogram x / class=lot sb(theta=est sigma=est) noplot outfit=out.fit;\nrun;\n",
        qelhost::GraphicsMode::none);
    ASSERT_EQ(percentile.status, 0) << percentile.log.str();
    const auto found = percentile.messages(308, cell_warning);
    ASSERT_EQ(found.size(), 2u) << percentile.log.str();
    for (const auto* m : found) {
        ASSERT_EQ(m->args.size(), 8u);
        EXPECT_EQ(m->args[0], "lot");
        const Range& want = ranges.at(m->args[1] == "A" ? "percentile" : "percentile_b");
        EXPECT_TRUE(near(m->args[2], want.lower)) << m->args[1] << ": " << m->args[2];
        EXPECT_TRUE(near(m->args[3], want.upper)) << m->args[1] << ": " << m->args[3];
        EXPECT_EQ(std::atoi(m->args[6].c_str()), want.outside) << m->args[1];
        EXPECT_EQ(std::atoi(m->args[7].c_str()), want.n) << m->args[1];
    }
    EXPECT_EQ(out_rows(percentile, "fit").size(), 1u);

    // moments: lot A's range covers its data, lot B's leaves one value out
    qeltest::ProgramRun moments(
        "proc capability data=plant.fitted_ranges noprint;\n  var x;\n"
        "  comphistogram x / class=lot sb(theta=est sigma=est fitmethod=moments) noplot outfit=out.fit;\nrun;\n",
        qelhost::GraphicsMode::none);
    ASSERT_EQ(moments.status, 0) << moments.log.str();
    const auto refused = moments.messages(308, cell_warning);
    ASSERT_EQ(refused.size(), 1u) << moments.log.str();
    EXPECT_EQ(refused[0]->args[1], "B");
    const auto rows = out_rows(moments, "fit");
    ASSERT_EQ(rows.size(), 2u);
    const Range& a = ranges.at("moments_a");
    const std::size_t location = column_of(rows[0], "_LOCATN_"), scale = column_of(rows[0], "_SCALE_");
    EXPECT_EQ(rows[1][0], "A");
    const double theta = std::strtod(rows[1][location].c_str(), nullptr), sigma = std::strtod(rows[1][scale].c_str(), nullptr);
    EXPECT_NEAR(theta, a.lower, 1e-6 * std::fabs(a.lower));
    EXPECT_NEAR(theta + sigma, a.upper, 1e-6 * std::fabs(a.upper));
}

// A bin that holds observations stays in the chi-square sum however little the curve expects
// there (R: every bin in Pearson's sum); where the curve gives such bins no probability at
// all the test is not computed, with a note, and the EDF tests stay.
TEST(FittedRangePrograms, ChiSquareDoesNotDropABinThatHoldsObservations)
{
    std::map<std::string, std::vector<std::string>> oracle;
    for (const auto& r : qeltest::read_fixture_fields("chi_square_bins.csv")) oracle[r[0]] = r;
    ASSERT_EQ(oracle.size(), 2u);
    const int note = qel::msg::capability::chi_square_bins_without_probability.number;
    struct Case {
        const char* data;
        const char* curve;
        const char* oracle;
    };
    const Case cases[] = {
        {"far_value", "normal", "far_value"},
        {"fitted_range_a", "normal(mu=10 sigma=0.01)", "narrow_normal"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.curve);
        qeltest::ProgramRun run(std::string("proc capability data=plant.") + k.data + ";\n  var x;\n  histogram x / " + k.curve +
                                    " noplot outfit=out.fit;\nrun;\n",
                                qelhost::GraphicsMode::none);
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto& want = oracle.at(k.oracle);
        const auto rows = out_rows(run, "fit");
        ASSERT_EQ(rows.size(), 2u);
        auto field = [&](const char* name) { return rows[1][column_of(rows[0], name)]; };
        EXPECT_NE(field("_ADASQ_"), "");
        const auto found = run.messages(308, note);
        if (want[4] == "0") {
            EXPECT_TRUE(found.empty()) << run.log.str();
            const double statistic = std::strtod(want[1].c_str(), nullptr);
            EXPECT_NEAR(std::strtod(field("_CHISQ_").c_str(), nullptr), statistic, 1e-6 * statistic);
            EXPECT_EQ(field("_DF_"), want[2]);
            EXPECT_LE(std::strtod(field("_PCHISQ_").c_str(), nullptr), std::strtod(want[3].c_str(), nullptr) + 1e-300);
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << run.log.str();
        EXPECT_EQ(found[0]->args, (std::vector<std::string>{"Normal", "x", want[4]}));
        EXPECT_EQ(run.listing.str().find("Chi-Sq"), std::string::npos) << run.listing.str();
        for (const char* name : {"_CHISQ_", "_DF_", "_PCHISQ_"}) EXPECT_EQ(field(name), "") << name;
    }
}

// The fit report of a curve with a chi-square test but no EDF tests names the tests that
// are not available; without any test the general note stays.
TEST(FittedRangePrograms, TheFitReportNamesTheTestsItDoesNotGive)
{
    const int edf = qel::msg::univariate::edf_goodness_fit_tests_not.number;
    const int none = qel::msg::univariate::goodness_fit_tests_not.number;
    struct Case {
        const char* statement;
        int edf_notes, general_notes;
    };
    const Case cases[] = {
        {"histogram x / sb(theta=0 sigma=15) noplot;", 1, 0},
        // three bins leave the chi-square test no degrees of freedom
        {"histogram x / sb(theta=0 sigma=15) midpoints=7 9.5 12 noplot;", 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.statement);
        qeltest::ProgramRun run(std::string("proc capability data=plant.fitted_range_a;\n  var x;\n  ") + k.statement + "\nrun;\n",
                                qelhost::GraphicsMode::none);
        ASSERT_EQ(run.status, 0) << run.log.str();
        EXPECT_EQ(run.count(189, edf), k.edf_notes) << run.log.str();
        EXPECT_EQ(run.count(189, none), k.general_notes) << run.log.str();
        for (const auto* m : run.messages(189, edf)) EXPECT_EQ(m->args, (std::vector<std::string>{"Johnson SB"}));
    }
}

// Two Weibull curves of one statement: the second is "Weibull 2" in OUTFIT=, OUTHISTOGRAM=
// and the log, not "Weibull2", the two-parameter Weibull's keyword.
TEST(FittedRangePrograms, TwoCurvesOfADistributionHaveNamesOfTheirOwn)
{
    qeltest::ProgramRun run(
        "proc capability data=plant.far_value noprint;\n  var x;\n"
        "  histogram x / weibull(theta=0) weibull(theta=est) noplot outfit=out.fit outhistogram=out.bins;\nrun;\n",
        qelhost::GraphicsMode::none);
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto rows = out_rows(run, "fit");
    ASSERT_EQ(rows.size(), 3u) << run.log.str();
    const std::size_t curve = column_of(rows[0], "_CURVE_");
    EXPECT_EQ(rows[1][curve], "Weibull");
    EXPECT_EQ(rows[2][curve], "Weibull 2");
    std::map<std::string, int> binned;
    const auto bins = out_rows(run, "bins");
    for (std::size_t i = 1; i < bins.size(); ++i) ++binned[bins[i][column_of(bins[0], "_CURVE_")]];
    EXPECT_EQ(binned.size(), 2u);
    EXPECT_GT(binned["Weibull 2"], 0);
    // the log's notes on the chi-square tests name each curve
    std::map<std::string, int> named;
    for (int number :
         {qel::msg::capability::expected_count_least_one.number, qel::msg::capability::chi_square_bins_without_probability.number})
        for (const auto* m : run.messages(308, number)) ++named[m->args[0]];
    EXPECT_EQ(named, (std::map<std::string, int>{{"Weibull", 1}, {"Weibull 2", 1}})) << run.log.str();
}

}  // namespace
