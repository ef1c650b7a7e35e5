// Normal tolerance factors against Owen's Table 3 and Table 4 integrals evaluated with R
// integrate() and uniroot(), the one-sided factor qt(gamma, n - 1, sqrt(n) z_P)/sqrt(n)
// (scripts/oracles/noncentral.R), and published two-sided tables.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "numeric/normal.h"
#include "numeric/tolerance.h"

#include "tests/support/fixture_rows.h"

namespace qel {
namespace {

using Row = qeltest::FixtureRow;

std::vector<Row> read_fixture(const std::string& name) { return qeltest::read_fixture_rows(name); }
double rel_err(double got, double want) { return qeltest::relative_error(got, want); }

// tolerance_large_n.csv: centre factors of samples of 2001 to 1e5, whose integrand's
// incomplete gamma comes from Temme's expansion
TEST(Ztollim, FactorsMatchOwensIntegralsAndR)
{
    std::vector<Row> rows = read_fixture("tolerance_r.csv");
    const std::vector<Row> large = read_fixture("tolerance_large_n.csv");
    ASSERT_FALSE(rows.empty());
    ASSERT_FALSE(large.empty());
    rows.insert(rows.end(), large.begin(), large.end());
    for (const auto& c : rows) {
        SCOPED_TRACE(c.group + " n=" + std::to_string(c.v[0]) + " P=" + std::to_string(c.v[1]) + " gamma=" + std::to_string(c.v[2]));
        ToleranceRequest r{};
        r.mode = c.group == "centre" ? tolerance_centre : c.group == "both_tails" ? tolerance_both_tails : tolerance_one_sided;
        r.sub_mode = tolerance_factor;
        r.n = c.v[0];
        r.P = c.v[1];
        r.gamma = c.v[2];
        ASSERT_EQ(ztollim(&r), 0);
        EXPECT_LE(rel_err(r.k, c.v[3]), c.group == "one_sided" ? 1e-9 : 1e-6) << r.k << " vs " << c.v[3];
        if (c.group == "one_sided") continue;
        ToleranceRequest g{};
        g.mode = r.mode;
        g.sub_mode = tolerance_confidence;
        g.n = c.v[0];
        g.P = c.v[1];
        g.k = c.v[3];
        ASSERT_EQ(ztollim(&g), 0);
        EXPECT_NEAR(g.gamma, c.v[2], 1e-8);
    }
}

// The factors the tolerance interval tables print limits from, against roots of Owen's
// integral by mpmath (scripts/oracles/tolerance_centre.py) for two-sided intervals and of
// the noncentral t distribution function (scripts/oracles/noncentral_quantiles.py: its
// quantiles at df n - 1, noncentrality z_P sqrt(n), for P above 1/2) for one-sided ones.
TEST(Ztollim, FactorsToNearThePrecisionOfADoubleAgainstMpmath)
{
    for (const auto& c : qeltest::read_fixture_fields("tolerance_centre.csv")) {
        const double n = std::stod(c.at(0)), P = std::stod(c.at(1)), gamma = std::stod(c.at(2)), k = std::stod(c.at(3));
        SCOPED_TRACE("two-sided n=" + c[0] + " P=" + c[1] + " gamma=" + c[2]);
        ToleranceRequest r{};
        r.mode = tolerance_centre;
        r.sub_mode = tolerance_factor;
        r.n = n;
        r.P = P;
        r.gamma = gamma;
        ASSERT_EQ(ztollim(&r), 0);
        EXPECT_LE(rel_err(r.k, k), 2e-14) << r.k << " vs " << k;
    }
    int one_sided = 0;
    for (const auto& c : read_fixture("noncentral_quantiles.csv")) {
        const double n = c.v[1] + 1.0, gamma = c.v[0];
        if (c.group != "t" || !(c.v[2] > 0.0) || gamma < 0.5) continue;
        ++one_sided;
        ToleranceRequest r{};
        r.mode = tolerance_one_sided;
        r.sub_mode = tolerance_factor;
        r.n = n;
        // the P whose normal quantile times sqrt(n) the fixture's noncentrality is
        r.P = zprbnrm(c.v[2] / std::sqrt(n));
        r.gamma = gamma;
        SCOPED_TRACE("one-sided n=" + std::to_string(n) + " P=" + std::to_string(r.P) + " gamma=" + std::to_string(gamma));
        ASSERT_EQ(ztollim(&r), 0);
        EXPECT_LE(rel_err(r.k * std::sqrt(n), c.v[3]), 1e-13) << r.k * std::sqrt(n) << " vs " << c.v[3];
    }
    EXPECT_GT(one_sided, 20);
}

TEST(Ztollim, PublishedTwoSidedFactors)
{
    // Odeh and Owen's two-sided factors (to the published three decimals)
    struct Case {
        double n, P, gamma, k;
    };
    for (const Case& c : {Case{10, 0.90, 0.95, 2.856}, Case{5, 0.99, 0.95, 6.598}}) {
        ToleranceRequest r{};
        r.mode = tolerance_centre;
        r.sub_mode = tolerance_factor;
        r.n = c.n;
        r.P = c.P;
        r.gamma = c.gamma;
        ASSERT_EQ(ztollim(&r), 0);
        EXPECT_NEAR(r.k, c.k, 0.0006) << c.n;
    }
}

TEST(Ztollim, EdgeCasesAndRefusals)
{
    // n above 1e5: the large-sample factor
    ToleranceRequest r{};
    r.mode = tolerance_centre;
    r.sub_mode = tolerance_factor;
    r.n = 100001;
    r.P = 0.9;
    r.gamma = 0.95;
    ASSERT_EQ(ztollim(&r), 0);
    EXPECT_NEAR(r.k, 1.6448536269514722, 1e-12);
    // a mode word of 3 runs the centre only; no bit gives 1
    r = ToleranceRequest{};
    r.mode = 3;
    r.sub_mode = tolerance_factor;
    r.n = 10;
    r.P = 0.9;
    r.gamma = 0.95;
    ASSERT_EQ(ztollim(&r), 0);
    EXPECT_NEAR(r.k, 2.856, 0.0006);
    r.mode = 8;
    EXPECT_EQ(ztollim(&r), 1);
    // refusals
    ToleranceRequest t{};
    t.mode = tolerance_both_tails;
    t.sub_mode = tolerance_factor;
    t.n = 10;
    t.P = 0.5;
    t.gamma = 0.95;
    EXPECT_EQ(ztollim(&t), 1);
    t.P = 0.05;
    t.sub_mode = 3;
    EXPECT_EQ(ztollim(&t), 1000);
    ToleranceRequest o{};
    o.mode = tolerance_one_sided;
    o.sub_mode = tolerance_factor;
    o.n = 1.5;
    o.P = 0.9;
    o.gamma = 0.95;
    EXPECT_EQ(ztollim(&o), 1);
    ToleranceRequest c{};
    c.mode = tolerance_centre;
    c.sub_mode = tolerance_confidence;
    c.n = 10;
    c.P = 0.9;
    c.k = 0.0;
    EXPECT_EQ(ztollim(&c), 1000);
    c.k = 50.0;  // the confidence is capped below 1
    ASSERT_EQ(ztollim(&c), 0);
    EXPECT_EQ(c.gamma, 0.99999999);
    // n above 1e5 with a given k: computed from the integral, not (1 + P)/2
    c.n = 200000;
    c.k = 1.6448536269514722;
    ASSERT_EQ(ztollim(&c), 0);
    EXPECT_LT(c.gamma, 0.6);
    EXPECT_GT(c.gamma, 0.4);
}
}  // namespace
}  // namespace qel
