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
