// The statistics core (unistat) with its robust scales (uniscl, zsclqn, rsort) and the
// record set-up (unizset), against base-R oracles (scripts/oracles/statcore.R): moments,
// the five percentile definitions, basic confidence limits, sign and signed-rank tests,
// modes, box-plot whiskers and the robust scales by brute force over all pairs.
// Host-backed: the core writes its messages and takes work memory through the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/textnum.h"
#include "records/plots.h"
#include "tests/numeric/value_list.h"
#include "tests/support/test_host.h"
#include "univariate/univariate.h"

namespace {

using namespace univtest;

// Values of one named set, in the row order of the CSV. A name that matches no row gives an empty
// vector rather than an error, so the callers depend on the fixtures agreeing on the set names.
std::vector<double> statcore_set(const std::string& name)
{
    // Static, so the CSV is read on the first call and then shared by the tests that follow in the
    // same process.
    static const Fixture f("statcore_data.csv");
    std::vector<double> x;
    for (std::size_t i = 0; i < f.rows.size(); ++i)
        if (f.text(i, "set") == name) x.push_back(f.number(i, "value"));
    return x;
}

// Missing values are NaNs here, and a NaN is unequal even to itself, so EXPECT_EQ cannot test for
// one.
bool missing(double x) { return std::isnan(x); }

// Expected value from a fixture cell: "nan" means the result must be missing.
void expect_value(double got, double want, double tolerance, const char* what)
{
    // Puts the statistic's name into the failure text, since the line reported is the one in this
    // helper and not the caller's.
    SCOPED_TRACE(what);
    if (std::isnan(want)) {
        EXPECT_TRUE(missing(got)) << got;
    } else {
        // The tolerance is relative above 1 and absolute below: with 1e-12, a wanted 250 may be
        // off by 2.5e-10 and a wanted 0.02 by 1e-12. A tolerance of 0 demands equality. A NaN
        // result fails, because its difference compares false with the bound.
        EXPECT_NEAR(got, want, tolerance * std::max(1.0, std::fabs(want)));
    }
}

// One variable and cell run through unistat the way the per-cell driver runs it.
struct CellRun {
    // Value-initialized, so an option that a test does not set stays 0 or null, which the tests
    // use as "not asked for".
    qel::ProcedureContext context{};
    qel::VariableNameRecord name{1, "X"};
    double mu0 = 0.0;
    ValueList list;
    qel::VariableWorkRecord record{};
    // Left uninitialized here; unizset at the end of the constructor clears it. It holds pointers
    // to its own blocks, so a copied record would still point into the first one.
    qel::StatisticsRecord s;

    // Builds the inputs but does not run the core, so that a test can set options, mu0 or damaged
    // sums between construction and run(). The vardef text must have at least 8 characters,
    // blank-padded, because 8 bytes are copied without looking for a terminator.
    explicit CellRun(const std::vector<Observation>& sample, int pctldef = 5, const char* vardef = "DF      ")
    {
        context.variable_count = 1;
        // The context points at this object's own name and mu0. A later assignment to r.mu0 is
        // therefore seen by the core, and a CellRun must not be copied or moved, since the copy's
        // context would still refer to the original.
        context.variable_names = &name;
        context.mu0 = &mu0;
        context.pctldef = pctldef;
        std::memcpy(context.vardef, vardef, 8);
        context.noprint = 0;
        // The list has to exist before read_sums, which is handed its address along with the same
        // sample.
        list = make_list(sample, false);
        record = read_sums(sample, &list, false);
        qel::unizset(&s, pctldef, vardef);
    }

    // The pre-fill has to come after unizset, which sets the moments to 0, and before unistat. A
    // statistic that the core skips then stays missing, and a test can tell it from a computed 0.
    void run()
    {
        // the driver's pre-fill of the blocks that reach the OUTPUT data sets
        qel::MomentsBlock& m = s.moments;
        for (double* x : {&m.n, &m.mean, &m.standard_deviation, &m.skewness, &m.uss, &m.cv, &m.sum_weights, &m.sum, &m.variance,
                          &m.kurtosis, &m.css, &m.std_error_mean, &m.nmiss, &m.nobs})
            *x = qel::missing_value;
        qel::vzfdl(qel::missing_value, s.quantiles, 14);
        qel::vzfdl(qel::missing_value, s.robust_scale, 10);
        qel::LocationTests& t = s.location_tests;
        // The counts and mu0 of this block are not pre-filled, only the statistics and their
        // p-values.
        for (double* x : {&t.t, &t.m, &t.s, &t.p_t, &t.p_m, &t.p_s}) *x = qel::missing_value;
        // Only the leading pair is pre-filled. The w, d and a2 fields are not, so where a test
        // expects one of them to be missing, the code under test has to have set it.
        s.normality.leading_statistic = s.normality.leading_p = qel::missing_value;
        qel::unistat(&context, &record, &s, 0);
    }
};

// Only the length of this array is used; the loops take the set names from the fixtures. It guards
// against a shortened fixture: 6 sets mean 6 x 5 = 30 checked runs, 6 x 3 = 18 rows of confidence
// limits and 6 rows of robust scales. A new set needs an entry here and rows in those files.
const char* const oracle_sets[] = {"ties12", "seven", "normal25", "counts200", "exp60", "skew15"};

// Runs each set under all five percentile definitions. The moments do not depend on the
// definition, so they are compared with the same fixture row each time.
TEST(Unistat, MomentsAndPercentilesMatchR)
{
    // Declared before the first CellRun, whose constructor already calls unizset to load label
    // texts, and kept alive until the last run is over.
    qeltest::TestHost host;
    const Fixture moments("statcore_moments.csv");
    const Fixture quantiles("statcore_quantiles.csv");
    std::size_t checked = 0;
    for (std::size_t i = 0; i < moments.rows.size(); ++i) {
        const std::string set = moments.text(i, "set");
        SCOPED_TRACE(set);
        const auto x = statcore_set(set);
        for (int pctldef = 1; pctldef <= 5; ++pctldef) {
            SCOPED_TRACE(pctldef);
            // A fresh run for each definition, because unistat changes the record it is given, as
            // the rounding-noise case in EdgeCases shows.
            CellRun r(plain(x), pctldef);
            r.run();
            const qel::MomentsBlock& m = r.s.moments;
            EXPECT_EQ(m.n, moments.number(i, "n"));
            expect_value(m.mean, moments.number(i, "mean"), 1e-14, "mean");
            expect_value(m.standard_deviation, moments.number(i, "std"), 1e-12, "std");
            expect_value(m.variance, moments.number(i, "var"), 1e-12, "var");
            expect_value(m.skewness, moments.number(i, "skewness"), 1e-11, "skewness");
            expect_value(m.kurtosis, moments.number(i, "kurtosis"), 1e-11, "kurtosis");
            expect_value(m.cv, moments.number(i, "cv"), 1e-12, "cv");
            expect_value(m.uss, moments.number(i, "uss"), 1e-14, "uss");
            expect_value(m.css, moments.number(i, "css"), 1e-12, "css");
            expect_value(m.std_error_mean, moments.number(i, "stdmean"), 1e-12, "stdmean");
            std::vector<double> want;
            // The values are collected in file order and compared by position, so the fixture must
            // list the percentiles of a set and definition from lowest to highest.
            for (std::size_t j = 0; j < quantiles.rows.size(); ++j)
                if (quantiles.text(j, "set") == set && quantiles.number(j, "pctldef") == pctldef)
                    want.push_back(quantiles.number(j, "value"));
            // Fatal on a mismatch, as the loop below indexes want up to 8.
            ASSERT_EQ(want.size(), 9u);
            for (int j = 0; j < 9; ++j) {
                EXPECT_NEAR(r.s.percentiles[j], want[j], 1e-13 * std::max(1.0, std::fabs(want[j]))) << "percent " << j;
                // The two arrays run in opposite directions: percentiles rises and quantiles falls
                // from P99. So j = 0 compares P99 with percentiles[8], and j = 8 compares the last
                // of the nine slots with percentiles[0].
                EXPECT_EQ(r.s.quantiles[qel::quantile_p99 + j], r.s.percentiles[8 - j]);
            }
            const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
            EXPECT_EQ(r.s.quantiles[qel::quantile_min], *lo);
            EXPECT_EQ(r.s.quantiles[qel::quantile_max], *hi);
            EXPECT_EQ(r.s.quantiles[qel::quantile_range], *hi - *lo);
            // Slots 3 and 5 are the quartiles. Where the oracle's quartiles coincide the range
            // must be exactly 0, with no rounding residue; otherwise it must be the plain
            // difference of the two computed percentiles.
            EXPECT_EQ(r.s.quantiles[qel::quantile_qrange], want[5] == want[3] ? 0.0 : r.s.percentiles[5] - r.s.percentiles[3]);
            // The printed tables have their own copies of the median and the interquartile range,
            // which must equal the quantile slots bit for bit.
            EXPECT_EQ(r.s.location_measures[1], r.s.quantiles[qel::quantile_median]);
            EXPECT_EQ(r.s.variability_measures[3], r.s.quantiles[qel::quantile_qrange]);
            EXPECT_EQ(r.context.last_value_node, r.s.last_node);
            // The value list is in ascending order, so its last node carries the maximum. The
            // context and the statistics record must name the same node.
            EXPECT_EQ(r.s.last_node->key.value, *hi);
            ++checked;
        }
    }
    // Catches a fixture that is empty or short, with which the loop above would pass without
    // checking enough.
    EXPECT_EQ(checked, 5 * std::size(oracle_sets));
    EXPECT_EQ(host.message_ids(), "");
}

// Each set has three rows, one for each limit type. A nan cell in the fixture means that the limit
// must be missing.
TEST(Unistat, BasicConfidenceLimitsMatchTTestAndChiSquare)
{
    qeltest::TestHost host;
    const Fixture f("statcore_basic.csv");
    ASSERT_EQ(f.rows.size(), 3 * std::size(oracle_sets));
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        const std::string set = f.text(i, "set");
        const int type = static_cast<int>(f.number(i, "type"));
        SCOPED_TRACE(set + " type " + std::to_string(type));
        CellRun r(plain(statcore_set(set)));
        r.context.cibasic_type = type;
        r.context.cibasic_alpha = 0.05;
        r.run();
        // The estimate, lower and upper arrays share one slot order: 0 mean, 1 standard deviation,
        // 2 variance.
        EXPECT_EQ(r.s.basic_estimates[0], r.s.moments.mean);
        EXPECT_EQ(r.s.basic_estimates[1], r.s.moments.standard_deviation);
        EXPECT_EQ(r.s.basic_estimates[2], r.s.moments.variance);
        expect_value(r.s.basic_lower[0], f.number(i, "mean_lower"), 1e-12, "mean lower");
        expect_value(r.s.basic_upper[0], f.number(i, "mean_upper"), 1e-12, "mean upper");
        expect_value(r.s.basic_lower[1], f.number(i, "std_lower"), 1e-11, "std lower");
        expect_value(r.s.basic_upper[1], f.number(i, "std_upper"), 1e-11, "std upper");
        expect_value(r.s.basic_lower[2], f.number(i, "var_lower"), 1e-11, "var lower");
        expect_value(r.s.basic_upper[2], f.number(i, "var_upper"), 1e-11, "var upper");
    }
}

TEST(Unistat, BasicLimitsEdgeCases)
{
    qeltest::TestHost host;
    // N = 1: every limit missing.
    CellRun one(plain({4.0}));
    // One observation leaves no degrees of freedom for a variance, so nothing is available to base
    // a limit on, whatever the type.
    one.context.cibasic_type = 3;
    one.context.cibasic_alpha = 0.05;
    one.run();
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(missing(one.s.basic_lower[j]) && missing(one.s.basic_upper[j]));
    // VARDEF=N and WDF: no standard error, so no mean limits; the scale limits stand, and
    // they are sigma's limits from the corrected sum of squares (R's, as with VARDEF=DF),
    // not the DF factor applied to the N-divisor standard deviation
    const Fixture f("statcore_basic.csv");
    for (const char* vardef : {"N       ", "WDF     "}) {
        for (std::size_t i = 0; i < f.rows.size(); ++i) {
            if (f.text(i, "set") != "seven") continue;
            const int type = static_cast<int>(f.number(i, "type"));
            SCOPED_TRACE(std::string(vardef) + " type " + std::to_string(type));
            // The expected limits are the same fixture rows as for VARDEF=DF. With seven
            // observations, the N divisor gives a standard deviation of sqrt(6/7) = 0.926 times
            // the DF one, so limits scaled from it would be about 7% low, far outside the
            // tolerance.
            CellRun n(plain(statcore_set("seven")), 5, vardef);
            n.context.cibasic_type = type;
            n.context.cibasic_alpha = 0.05;
            n.run();
            EXPECT_TRUE(missing(n.s.basic_lower[0]) && missing(n.s.basic_upper[0]));
            // The estimate itself still follows VARDEF; only the limits around it are independent
            // of the divisor.
            EXPECT_EQ(n.s.basic_estimates[1], n.s.moments.standard_deviation);
            expect_value(n.s.basic_lower[1], f.number(i, "std_lower"), 1e-11, "std lower");
            expect_value(n.s.basic_upper[1], f.number(i, "std_upper"), 1e-11, "std upper");
            expect_value(n.s.basic_lower[2], f.number(i, "var_lower"), 1e-11, "var lower");
            expect_value(n.s.basic_upper[2], f.number(i, "var_upper"), 1e-11, "var upper");
        }
    }
}

TEST(Unistat, SignAndSignedRankTestsMatchR)
{
    qeltest::TestHost host;
    const Fixture f("statcore_location.csv");
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        SCOPED_TRACE(f.text(i, "set"));
        CellRun r(plain(statcore_set(f.text(i, "set"))));
        // Set after construction; the context holds the address of mu0, so the core reads this
        // value.
        r.mu0 = f.number(i, "mu0");
        // Asks for the location counts, whose four slots are checked at the end of the loop.
        r.context.loccount = 1;
        r.run();
        const qel::LocationTests& t = r.s.location_tests;
        EXPECT_EQ(t.mu0, r.mu0);
        expect_value(t.t, f.number(i, "t"), 1e-12, "t");
        expect_value(t.p_t, f.number(i, "p_t"), 1e-10, "p t");
        // Compared exactly, like S below: both are built from counts and ranks, where ties give at
        // worst half ranks, and a double holds such sums without rounding.
        EXPECT_EQ(t.m, f.number(i, "m"));
        expect_value(t.p_m, f.number(i, "p_m"), 1e-12, "p M");
        EXPECT_EQ(t.s, f.number(i, "s"));
        expect_value(t.p_s, f.number(i, "p_s"), 1e-12, "p S");
        EXPECT_EQ(r.s.location_counts[0], r.mu0);
        EXPECT_EQ(r.s.location_counts[1], t.count_above);
        EXPECT_EQ(r.s.location_counts[2], t.n);
        // The last count is the remainder, not an independent tally: with t.n = 7 and 4 above, it
        // must be 3.
        EXPECT_EQ(r.s.location_counts[3], t.n - t.count_above);
    }
    // NOPRINT without any demand: no sign or signed-rank test, but Student's t still.
    CellRun quiet(plain(statcore_set("seven")));
    quiet.mu0 = 3.3;
    quiet.context.noprint = 1;
    quiet.run();
    // These are still the missing values that run() filled in, which shows that the core skipped
    // both tests.
    EXPECT_TRUE(missing(quiet.s.location_tests.m) && missing(quiet.s.location_tests.s));
    EXPECT_TRUE(missing(quiet.s.location_tests.p_m) && missing(quiet.s.location_tests.p_s));
    EXPECT_FALSE(missing(quiet.s.location_tests.t) || missing(quiet.s.location_tests.p_t));
    // ... unless an OUTPUT statement asks for them for this variable.
    CellRun asked(plain(statcore_set("seven")));
    asked.mu0 = 3.3;
    asked.context.noprint = 1;
    asked.context.location_test_outputs = 1;
    asked.run();
    EXPECT_FALSE(missing(asked.s.location_tests.s));
}

TEST(Unistat, ModesWhiskersAndRobustScalesMatchR)
{
    qeltest::TestHost host;
    const Fixture f("statcore_robust.csv");
    ASSERT_EQ(f.rows.size(), std::size(oracle_sets));
    // The names follow the slot order of robust_scale: five scales, then in the same order the
    // five estimates of sigma made from them, so slot j + 5 belongs to slot j.
    const char* const robust_names[10] = {"iqr", "gini", "mad", "sn", "qn", "std_iqr", "std_gini", "std_mad", "std_sn", "std_qn"};
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        SCOPED_TRACE(f.text(i, "set"));
        CellRun r(plain(statcore_set(f.text(i, "set"))));
        r.context.robustscale = 1;
        r.run();
        // A tolerance of 0 makes this an exact comparison that still accepts a nan cell for a set
        // without a mode.
        expect_value(r.s.quantiles[qel::quantile_mode], f.number(i, "mode"), 0.0, "mode");
        EXPECT_EQ(r.s.mode_count, f.number(i, "mode_count"));
        EXPECT_EQ(r.s.mode_frequency, f.number(i, "mode_frequency"));
        EXPECT_EQ(r.s.mode_count_copy, r.s.mode_count);
        EXPECT_EQ(r.s.whiskers[0], f.number(i, "whisker_lower"));
        EXPECT_EQ(r.s.whiskers[1], f.number(i, "whisker_upper"));
        for (int j = 0; j < 10; ++j) expect_value(r.s.robust_scale[j], f.number(i, robust_names[j]), 1e-13, robust_names[j]);
        EXPECT_EQ(r.s.robust_scale[0], r.s.quantiles[qel::quantile_qrange]);
    }
    EXPECT_EQ(host.message_ids(), "");
}

// A frequency-weighted input gives the statistics of the expanded sample.
TEST(Unistat, FrequenciesEqualTheExpandedSample)
{
    qeltest::TestHost host;
    // Twelve distinct values, 27 observations once expanded. They are out of order on purpose of
    // the check, so both lists have to be sorted as they are built.
    const std::vector<Observation> grouped = {{1.5, 3}, {2.0, 1},  {4.25, 5}, {7.0, 2}, {9.5, 1}, {-3.0, 4},
                                              {0.5, 2}, {11.0, 1}, {3.0, 2},  {5.5, 3}, {6.0, 1}, {8.0, 2}};
    std::vector<Observation> expanded;
    for (const auto& o : grouped)
        for (int k = 0; k < o.frequency; ++k) expanded.push_back({o.value});
    for (int pctldef = 1; pctldef <= 5; ++pctldef) {
        SCOPED_TRACE(pctldef);
        CellRun a(grouped, pctldef), b(expanded, pctldef);
        // Both runs need identical options, or a difference could come from the demand and not
        // from the frequencies.
        for (CellRun* r : {&a, &b}) {
            r->mu0 = 2.0;
            r->context.robustscale = 1;
            r->context.normality_tests = 1;
            r->context.cibasic_type = 3;
            r->context.cibasic_alpha = 0.1;
            r->run();
        }
        const qel::MomentsBlock &ma = a.s.moments, &mb = b.s.moments;
        EXPECT_EQ(ma.n, mb.n);
        // A value added once with its frequency and the same value added several times can round
        // differently, so results that rest on sums are compared with a tolerance.
        for (auto [x, y] : {std::pair{ma.mean, mb.mean},
                            {ma.standard_deviation, mb.standard_deviation},
                            {ma.skewness, mb.skewness},
                            {ma.kurtosis, mb.kurtosis},
                            {a.s.basic_upper[0], b.s.basic_upper[0]},
                            {a.s.location_tests.t, b.s.location_tests.t},
                            {a.s.normality.w, b.s.normality.w}})
            EXPECT_NEAR(x, y, 1e-12 * std::max(1.0, std::fabs(y)));
        // Quantiles, robust scales, whiskers and the signed-rank results must not depend on how
        // the sample was grouped, so no tolerance is given.
        for (int j = 0; j < 14; ++j) EXPECT_EQ(a.s.quantiles[j], b.s.quantiles[j]) << j;
        for (int j = 0; j < 10; ++j) EXPECT_EQ(a.s.robust_scale[j], b.s.robust_scale[j]) << j;
        EXPECT_EQ(a.s.whiskers[0], b.s.whiskers[0]);
        EXPECT_EQ(a.s.whiskers[1], b.s.whiskers[1]);
        EXPECT_EQ(a.s.location_tests.s, b.s.location_tests.s);
        EXPECT_EQ(a.s.location_tests.p_s, b.s.location_tests.p_s);
    }
}

TEST(Unistat, EdgeCases)
{
    qeltest::TestHost host;
    struct Case {
        const char* name;
        std::vector<double> x;
        // The lowest of the tied modes: 2 for 1, 2, 2, 3, 3. Missing if several values each occur
        // once, but a single observation is its own mode.
        double mode;
        // How many values tie for the mode, not how often they occur: 2 for 1, 2, 2, 3, 3, and 0
        // where there is no mode.
        int mode_count;
        // The whiskers end at data values, not at the fences. For 1, 2, 3, 4, 100 the quartiles
        // are 2 and 4, so the upper fence is 4 + 1.5 x 2 = 7 and the whisker stops at 4.
        double whisker_lower, whisker_upper, range, qrange;
    };
    const double na = qel::missing_value;
    const Case cases[] = {
        {"two modes", {1, 2, 2, 3, 3}, 2, 2, 1, 3, 2, 1},
        {"outlier beyond the fence", {1, 2, 3, 4, 100}, na, 0, 1, 4, 99, 2},
        {"one distinct value", {7, 7, 7}, 7, 1, 7, 7, 0, 0},
        {"every value once", {5, 1, 4, 2}, na, 0, 1, 5, 4, 3},
        {"single observation", {3.5}, 3.5, 1, 3.5, 3.5, 0, 0},
        // the fences' tolerance is a fraction of the spread, not of a unit: the same whiskers
        // in a small unit (2^-30, exact) and far from zero
        {"outlier in a small unit", {0x1p-30, 0x2p-30, 0x3p-30, 0x4p-30, 0xap-30}, na, 0, 0x1p-30, 0x4p-30, 0x9p-30, 0x2p-30},
        {"outlier far from zero", {1e9 + 1, 1e9 + 2, 1e9 + 3, 1e9 + 4, 1e9 + 100}, na, 0, 1e9 + 1, 1e9 + 4, 99, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellRun r(plain(c.x));
        r.context.robustscale = 1;
        r.run();
        const double* q = r.s.quantiles;
        if (std::isnan(c.mode)) {
            EXPECT_TRUE(missing(q[qel::quantile_mode]));
        } else {
            EXPECT_EQ(q[qel::quantile_mode], c.mode);
        }
        EXPECT_EQ(r.s.mode_count, c.mode_count);
        EXPECT_EQ(r.s.whiskers[0], c.whisker_lower);
        EXPECT_EQ(r.s.whiskers[1], c.whisker_upper);
        EXPECT_EQ(q[qel::quantile_range], c.range);
        EXPECT_EQ(q[qel::quantile_qrange], c.qrange);
        // Without any spread all ten robust scales are 0 and not missing, even for a single
        // observation.
        if (c.range == 0) {
            for (int j = 0; j < 10; ++j) EXPECT_EQ(r.s.robust_scale[j], 0.0) << j;
        }
    }

    // A sum that is rounding noise against the spread becomes exactly 0, and so the mean.
    CellRun noise(plain({-std::sqrt(0.5), std::sqrt(0.5)}));
    // Planted after construction, in place of the sums that the constructor took. Against a
    // corrected sum of squares of 1, a sum of 1e-20 is only noise.
    noise.record.weighted_sum = 1e-20;
    noise.record.corrected_sum_of_squares = 1.0;
    noise.run();
    // The core writes the cleaned sum back into the caller's record, not only into the moments.
    EXPECT_EQ(noise.record.weighted_sum, 0.0);
    EXPECT_EQ(noise.s.moments.sum, 0.0);
    EXPECT_EQ(noise.s.moments.mean, 0.0);
    // Needed as a separate check because -0.0 compares equal to 0.0.
    EXPECT_FALSE(std::signbit(noise.s.moments.mean));

    // Every observation missing: missing statistics, no distinct values, no message.
    CellRun empty({{qel::missing_value, 2}, {qel::missing_of_code(5), 1}});
    empty.context.robustscale = 1;
    empty.context.cibasic_type = 3;
    empty.run();
    EXPECT_EQ(empty.s.distinct, 0);
    EXPECT_EQ(empty.s.moments.n, 0.0);
    EXPECT_EQ(empty.s.moments.nmiss, 3.0);
    EXPECT_EQ(empty.s.moments.observation_count, 3.0);
    for (int slot : {qel::quantile_max, qel::quantile_q3, qel::quantile_median, qel::quantile_q1, qel::quantile_min})
        EXPECT_TRUE(missing(empty.s.quantiles[slot]));
    EXPECT_TRUE(missing(empty.s.whiskers[0]) && missing(empty.s.whiskers[1]) && missing(empty.s.moments.mean));
    EXPECT_TRUE(missing(empty.s.robust_scale[1]));
    // Fatal if null, since the next line reads through the pointer.
    ASSERT_NE(empty.context.last_missing_node, nullptr);
    // The ordinary missing value comes before the coded one in the list, so the last missing node
    // is the one with code 5.
    EXPECT_EQ(empty.context.last_missing_node->key.missing.kind, 5);
    EXPECT_EQ(empty.context.last_value_node, nullptr);
    EXPECT_EQ(host.message_ids(), "");

    // Damaged sums: level 1 drops the uncorrected sum of squares, 3 all three sums.
    CellRun damaged(plain({1, 2, 4}));
    damaged.record.overflow_level = 1;
    damaged.run();
    EXPECT_TRUE(missing(damaged.s.moments.uss));
    EXPECT_FALSE(missing(damaged.s.moments.mean));
    CellRun ruined(plain({1, 2, 4}));
    ruined.record.overflow_level = 3;
    ruined.run();
    // The sums are set to missing in the record itself, so whoever reads the record after the core
    // sees the damage too.
    EXPECT_TRUE(missing(ruined.record.weighted_sum) && missing(ruined.record.corrected_sum_of_squares));
    EXPECT_EQ(ruined.s.quantiles[qel::quantile_median], 2.0);  // the quantiles need no sums
}

TEST(Unistat, OptionalStatisticsFollowTheirDemand)
{
    qeltest::TestHost host;
    const auto x = statcore_set("normal25");
    // No robust-scale demand: the pre-filled missing values stay.
    CellRun none(plain(x));
    none.run();
    // Starts at 1 because slot 0 repeats the interquartile range, on which nothing is asserted
    // here.
    for (int j = 1; j < 10; ++j) EXPECT_TRUE(missing(none.s.robust_scale[j])) << j;
    EXPECT_TRUE(missing(none.s.normality.leading_statistic));
    // An OUTPUT demand for robust scales but not for Qn: Qn and its estimate stay missing.
    CellRun some(plain(x));
    // The separate demand for Qn, qn_outputs, is still 0 from the constructor.
    some.context.robust_scale_outputs = 1;
    some.run();
    // Slots 3 and 8 are Sn and its estimate of sigma; 4 and 9 are the same pair for Qn.
    EXPECT_FALSE(missing(some.s.robust_scale[3]) || missing(some.s.robust_scale[8]));
    EXPECT_TRUE(missing(some.s.robust_scale[4]) && missing(some.s.robust_scale[9]));
    // NORMAL=: only Shapiro-Wilk without the NORMAL option.
    CellRun sw(plain(x));
    sw.context.normality_test_outputs = 1;
    sw.run();
    EXPECT_FALSE(missing(sw.s.normality.w));
    // The leading pair repeats whichever test comes first; here that is Shapiro-Wilk.
    EXPECT_EQ(sw.s.normality.leading_statistic, sw.s.normality.w);
    EXPECT_TRUE(missing(sw.s.normality.d));
    CellRun all(plain(x));
    all.context.normality_tests = 1;
    all.run();
    EXPECT_FALSE(missing(all.s.normality.d) || missing(all.s.normality.a2));
}

TEST(Unistat, TrimmedMeansAndTheRefusalMessage)
{
    qeltest::TestHost host;
    // The first number is the count to cut from each end. Cutting 1 of five values leaves three;
    // cutting 3 would take 6 of 5, which is refused with message 153.
    qel::TrimRequest requests[2] = {{1.0, 3, 0.05}, {3.0, 3, 0.05}};
    qel::TrimmedMeanResult results[2];
    CellRun r(plain({1, 2, 3, 4, 100}));
    r.context.trimmed = requests;
    r.context.trimmed_count = 2;
    // Requests and results are parallel arrays owned by the caller: results needs as many elements
    // as trimmed_count, and both must outlive the run.
    r.s.trimmed = results;
    r.run();
    EXPECT_DOUBLE_EQ(results[0].mean, 3.0);  // 2, 3, 4
    EXPECT_EQ(host.message_ids(), "189/153");
}

TEST(Unistat, PctlptsPercentilesAndMessages)
{
    qeltest::TestHost host;
    // The OUTPUT statements' percentiles: 20% and 100% of 1, 2, 4, 8, 16 (definition 5).
    CellRun r(plain({16, 2, 8, 1, 4}));
    double fractions[2] = {0.2, 1.0};
    // Filled with -1, which is not in the sample, so that a slot left unwritten shows up.
    double values[2] = {-1.0, -1.0};
    r.s.pctlpts_count = 2;
    r.s.pctlpts_fractions = fractions;
    r.s.pctlpts_values = values;
    r.run();
    // Definition 5 averages two neighbours when n times p is whole: 5 x 0.2 = 1 gives (1 + 2) / 2
    // = 1.5. At 100% there is no sixth value to average with, so the maximum stands.
    EXPECT_EQ(values[0], 1.5);
    EXPECT_EQ(values[1], 16.0);
    EXPECT_EQ(host.message_ids(), "");

    // Values a last bit apart: a corrected sum of squares below what the rounding of the
    // mean can produce is set to 0, message 179, code 4.
    std::vector<double> close(6, 0.1);
    // The seventh value is about 1.4e-17 above the others, so the true corrected sum of squares
    // would be near 1.7e-34.
    close.push_back(std::nextafter(0.1, 1.0));
    CellRun same(plain(close));
    same.run();
    EXPECT_EQ(same.s.moments.css, 0.0);
    EXPECT_EQ(same.context.ReturnCode, 4);
    EXPECT_EQ(host.message_ids(), "189/179");
    // Equal values: the reader's rounding noise goes with its running sums (the core takes
    // the sums again over the value list), so no message.
    CellRun equal(plain(std::vector<double>(7, 0.1)));
    equal.record.corrected_sum_of_squares = 1e-30;
    equal.run();
    EXPECT_EQ(equal.s.moments.css, 0.0);
    EXPECT_EQ(equal.context.ReturnCode, 0);
    // message_ids collects over the life of the host, so an unchanged list means that this run
    // added no message. The later checks in this test read the same way.
    EXPECT_EQ(host.message_ids(), "189/179");

    // Too many observations for Qn's selection: message 183 only when ROBUSTSCALE asks.
    std::vector<Observation> big;
    // 12 values x 6000 = 72000 observations. The later Uniscl test states the two limits that this
    // exceeds: 65526 observations and 10 distinct values.
    for (int v = 0; v < 12; ++v) big.push_back({static_cast<double>(v), 6000});
    CellRun quiet(big);
    quiet.context.robust_scale_outputs = 1;
    quiet.context.qn_outputs = 0;
    quiet.run();
    EXPECT_EQ(host.message_ids(), "189/179");
    CellRun loud(big);
    loud.context.robustscale = 1;
    loud.run();
    EXPECT_TRUE(missing(loud.s.robust_scale[4]) && missing(loud.s.robust_scale[9]));
    // Only Qn is given up; Sn is still computed from the same sample.
    EXPECT_FALSE(missing(loud.s.robust_scale[3]));
    EXPECT_EQ(loud.context.ReturnCode, 4);
    EXPECT_EQ(host.message_ids(), "189/179 189/183");
}

// An inset of a plot request that lists the variable asks for robust scales (and Qn).
TEST(Unistat, PlotRequestsAskForRobustScales)
{
    qeltest::TestHost host;
    const auto x = statcore_set("ties12");
    // Index 0 is the one variable of the CellRun; -1 matches none.
    std::int32_t not_listed = -1, listed = 0;
    qel::PlotRequest requests[2]{};
    requests[0].variable_index = &not_listed;
    requests[0].robust_inset = 1;
    // A decoy: this request wants Qn but does not list the variable, so Qn would wrongly appear if
    // the core ignored the variable index.
    requests[0].qn_inset = 1;
    requests[1].variable_index = &listed;
    requests[1].robust_inset = 1;
    CellRun r(plain(x));
    r.context.plot_requests = requests;
    r.context.plot_request_count = 2;
    r.run();
    EXPECT_FALSE(missing(r.s.robust_scale[1]));
    EXPECT_TRUE(missing(r.s.robust_scale[4]));  // the listing request does not ask for Qn
    requests[1].qn_inset = 1;
    CellRun q(plain(x));
    q.context.plot_requests = requests;
    q.context.plot_request_count = 2;
    q.run();
    EXPECT_FALSE(missing(q.s.robust_scale[4]));
}

// No memory for the robust-scale work arrays: the host's memory message, code 1016, the
// robust scales stay missing and the later statistics are still computed.
TEST(Unistat, RobustScaleWithoutMemory)
{
    qeltest::TestHost host;
    std::string error;
    // Set before the run so that the first allocation to fail is that of the robust-scale arrays.
    // If something allocated from this pool earlier, the fault would hit there and the byte count
    // checked at the end would differ.
    ASSERT_TRUE(host.session.parse_pool_faults("4098:1", &error)) << error;  // the current pool's first allocation
    CellRun r(plain(statcore_set("seven")));
    r.context.robustscale = 1;
    r.mu0 = 3.3;
    r.run();
    EXPECT_EQ(r.context.ReturnCode, 1016);
    for (int j = 1; j < 10; ++j) EXPECT_TRUE(missing(r.s.robust_scale[j])) << j;
    EXPECT_FALSE(missing(r.s.location_tests.s));
    EXPECT_FALSE(missing(r.s.whiskers[1]));
    EXPECT_EQ(host.message_ids(), "1/10");
    // 6 x 7 x 4 bytes = 168, which ties the failure to this array and to the seven distinct values
    // of the set.
    EXPECT_NE(host.log.str().find(" 168 bytes"), std::string::npos);  // the integer work array: 6 x 7 int32
}

TEST(Uniscl, SmallSamplesAndTies)
{
    qeltest::TestHost host;
    // 1..5: Gini 2, and the small-sample factors c(5) and d(5).
    auto scales = [](const std::vector<Observation>& sample, int skip_qn, int* status = nullptr) {
        // Calls uniscl without unistat, so the work arrays are sized here: 2 doubles and 6 int32
        // for each distinct value, and 10 results. The results start at 0, so a missing value in
        // them was written by uniscl itself.
        ValueList list = make_list(sample, false);
        const int d = static_cast<int>(list.nodes.size());
        std::vector<double> values(2 * d);
        std::vector<std::int32_t> counts(6 * d);
        std::vector<double> out(10);
        const int rc = qel::uniscl(5, d, list.head(), values.data(), counts.data(), out.data(), skip_qn);
        if (status) *status = rc;
        return out;
    };
    auto a = scales(plain({1, 2, 3, 4, 5}), 0);
    // The ten pairs of 1..5 have distances summing to 4x1 + 3x2 + 2x3 + 1x4 = 20, and 20 / 10 = 2.
    EXPECT_DOUBLE_EQ(a[1], 2.0);
    EXPECT_DOUBLE_EQ(a[8], 1.351 * a[3]);
    EXPECT_DOUBLE_EQ(a[9], 0.844 * a[4]);
    // 1 and 2 three times each: k = 6 pairs at distance 0 already, so Qn is 0.
    auto b = scales({{1.0, 3}, {2.0, 3}}, 0);
    // With n = 6, h = 6/2 + 1 = 4 and k = 4 x 3 / 2 = 6. Each group of three equal values has 3
    // pairs at distance 0, together 6, so the sixth smallest distance is still 0.
    EXPECT_EQ(b[4], 0.0);
    EXPECT_EQ(b[9], 0.0);
    // skip-Qn leaves Qn missing but the other eight filled.
    auto c = scales(plain({1, 2, 3, 4, 5}), 1);
    EXPECT_TRUE(missing(c[4]) && missing(c[9]));
    for (int j : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_FALSE(missing(c[j])) << j;
    // More than 65526 observations over more than 10 distinct values: Qn cannot be selected.
    std::vector<Observation> big;
    for (int v = 0; v < 12; ++v) big.push_back({static_cast<double>(v), 6000});
    int status = -1;
    auto e = scales(big, 0, &status);
    // The nonzero status reports that Qn was not selected; the other scales are valid all the
    // same.
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(missing(e[4]) && missing(e[9]));
    EXPECT_FALSE(missing(e[3]));
}

// Qn's selection over distinct values against the k-th smallest of all pairwise distances.
TEST(Zsclqn, SelectsTheKthPairwiseDistance)
{
    qeltest::TestHost host;  // work memory from the current pool
    // A fixed seed, so a failing trial number can be reproduced.
    std::mt19937 rng(15);
    for (int trial = 0; trial < 300; ++trial) {
        // From 11 to 50 distinct values, just above the count of 10 up to which the size limit on
        // Qn does not apply.
        const int d = 11 + static_cast<int>(rng() % 40);
        std::vector<double> x;
        std::vector<std::int32_t> f;
        double v = 0.0;
        for (int i = 0; i < d; ++i) {
            // Steps are multiples of 0.25, so values and distances are exact in binary and the
            // final comparison needs no tolerance.
            v += trial % 3 == 0 ? 1.0 : 0.25 * static_cast<double>(1 + rng() % 8);  // equal spacing makes equal distances
            x.push_back(v);
            // Odd trials have frequency 1 throughout; even trials draw 1 to 6.
            f.push_back(1 + static_cast<std::int32_t>(rng() % (trial % 2 ? 1 : 6)));
        }
        std::vector<double> all;
        for (int i = 0; i < d; ++i)
            for (int k = 0; k < f[i]; ++k) all.push_back(x[i]);
        std::vector<double> pairs;
        for (std::size_t i = 0; i < all.size(); ++i)
            for (std::size_t j = i + 1; j < all.size(); ++j) pairs.push_back(std::fabs(all[i] - all[j]));
        // Integer division is intended: n = 11 gives h = 6 and k = 15 out of 55 pairs. k counts
        // from 1, hence the k - 1 in the lines below.
        const std::size_t n = all.size(), h = n / 2 + 1, k = h * (h - 1) / 2;
        std::nth_element(pairs.begin(), pairs.begin() + static_cast<long>(k - 1), pairs.end());
        std::vector<double> work(d);
        // The caller provides the work space: d doubles and 5 x d integers.
        std::vector<std::int32_t> iwork(5 * d);
        EXPECT_EQ(qel::zsclqn(d, x.data(), f.data(), work.data(), iwork.data()), pairs[k - 1]) << "trial " << trial;
    }
}

// rsort works in place and shrinks the count it is given. Weights of equal values are added: -1
// gets 2 + 5 = 7 and 3 gets 1 + 3 = 4, and the total of 28 is preserved.
TEST(Rsort, SortsCarryingWeightsAndMergesEqualValues)
{
    double values[] = {3.0, -1.0, 3.0, 2.5, -1.0, 7.0, 0.0};
    std::int32_t weights[] = {1, 2, 3, 4, 5, 6, 7};
    int m = 7;
    qel::rsort(&m, values, weights);
    // Fatal, since m bounds the loop over the five expected values.
    ASSERT_EQ(m, 5);
    const double want_values[] = {-1.0, 0.0, 2.5, 3.0, 7.0};
    const std::int32_t want_weights[] = {7, 7, 4, 4, 6};
    for (int i = 0; i < m; ++i) {
        EXPECT_EQ(values[i], want_values[i]);
        EXPECT_EQ(weights[i], want_weights[i]);
    }
}

TEST(Unizset, ClearsTheRecordAndLoadsLabels)
{
    qeltest::TestHost host;
    qel::StatisticsRecord s;
    // A nonzero pattern in every byte, so that the zeros and null pointers checked below must have
    // been written by unizset.
    std::memset(&s, 0x5A, sizeof s);
    qel::unizset(&s, 4, "N       ");
    EXPECT_EQ(s.pctldef, 4);
    EXPECT_EQ(std::string(s.vardef, 8), "N       ");
    EXPECT_EQ(s.first_node, nullptr);
    EXPECT_EQ(s.moments.n, 0.0);
    // The column tables hold addresses inside this same record, so they are right only while the
    // record stays where it was set up.
    EXPECT_EQ(s.moments_columns[0], &s.moments.n);
    EXPECT_EQ(s.moments_columns[1], &s.moments.sum_weights);
    EXPECT_EQ(s.measure_columns[0], s.location_measures);
    EXPECT_EQ(s.quantile_column, s.quantiles);
    // The second robust column starts at slot 5, where the estimates of sigma begin.
    EXPECT_EQ(s.robust_columns[1], s.robust_scale + 5);
    // Labels: blank-padded catalog texts, with the longest length of each group.
    EXPECT_EQ(std::string(s.moments_labels[0][0], 3), "N  ");
    EXPECT_EQ(std::string(s.quantile_labels[0], 10), "100% Max  ");
    EXPECT_EQ(std::string(s.location_labels[3], 40), std::string(40, ' '));
    int longest = 0;
    // Recomputes the longest label without its trailing blanks, for example 8 for "100% Max", and
    // compares it with the length that unizset stored.
    for (const auto& label : s.quantile_labels) {
        int length = 40;
        while (length > 0 && label[length - 1] == ' ') --length;
        longest = std::max(longest, length);
    }
    EXPECT_EQ(s.quantile_longest, longest);
    EXPECT_GT(s.robust_longest, 0);
    EXPECT_EQ(host.message_ids(), "");
}

}  // namespace
