// Student t, F and beta quantiles and the two-sided t probability against R (qt, qf,
// qbeta, pt; scripts/oracles/beta_t_gamma.R), with the sentinels and statuses their
// callers rely on.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "numeric/tdist.h"
#include "tests/support/fixture_rows.h"

namespace qel {
namespace {

using Row = qeltest::FixtureRow;

std::vector<Row> read_fixture(const std::string& name) { return qeltest::read_fixture_rows(name); }
bool is_missing_bits(double x) { return std::bit_cast<std::uint64_t>(x) == missing_value_bits; }

double rel_err(double got, double want) { return qeltest::relative_error(got, want); }

TEST(TDistribution, MatchesR)
{
    const auto rows = read_fixture("tdist_values.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& r : rows) {
        const double a = r.v[0], b = r.v[1], c = r.v[2], want = r.v[3];
        SCOPED_TRACE(r.group + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
        if (r.group == "qt") {
            double t = 7;
            ASSERT_EQ(zqt(a, b, &t), 0);
            // below one degree of freedom the beta quantile's first shape is below 1/2:
            // its stopping rule (1e-7 of p, then one step) leaves about 1e-12 relative
            EXPECT_LE(rel_err(t, want), b < 1.0 ? 5e-12 : 1e-12) << t << " vs " << want;
        } else if (r.group == "qunf") {
            EXPECT_LE(rel_err(zqunf(a, b, c), want), 1e-12) << zqunf(a, b, c) << " vs " << want;
        } else if (r.group == "probin") {
            double x = 7;
            ASSERT_EQ(zprobin(a, b, c, &x), 0);
            EXPECT_LE(rel_err(x, want), 1e-12) << x << " vs " << want;
        } else {
            EXPECT_LE(rel_err(zpgt2f(a, b), want), 1e-13) << zpgt2f(a, b) << " vs " << want;
            double p = 0;
            ASSERT_EQ(zpgt2New(a, b, &p), 0);
            EXPECT_EQ(p, zpgt2f(a, b));
            if (b == std::trunc(b) && b < 2147483647.0) {
                EXPECT_EQ(zpgt2(a, static_cast<int>(b)), zpgt2f(a, b));
            }
        }
    }
}

// 1e4 to 1e9 degrees of freedom, t from 0.05 to 12 (scripts/oracles/beta_large_shapes.py):
// the complement s/(df + s) is formed directly, and a probability below 1/2 is summed on
// its own side, not as the complement of the larger tail.
// The t quantiles of the t limits, against roots of the distribution function by mpmath
// (scripts/oracles/central_t_quantiles.py) up to 999999 degrees of freedom: t came from
// 1 - y, y the beta quantile near 1, which left some 1e-12 of t at 1e5 degrees of freedom.
TEST(Zqt, QuantilesOfManyDegreesOfFreedomToTheLastBitsAgainstMpmath)
{
    const auto rows = read_fixture("central_t_quantiles.csv");
    ASSERT_GT(rows.size(), 50u);
    for (const auto& r : rows) {
        const double p = std::stod(r.group), df = r.v[0];
        double t = 0.0;
        ASSERT_EQ(zqt(p, df, &t), 0) << p << " df=" << df;
        EXPECT_LE(rel_err(t, r.v[1]), 2e-14) << p << " df=" << df << ": " << t << " vs " << r.v[1];
    }
}

TEST(Zpgt2, LargeDegreesOfFreedomKeepFullDigits)
{
    const auto rows = read_fixture("beta_large_shapes.csv");
    int checked = 0;
    for (const auto& r : rows) {
        if (r.group != "t2") continue;
        const double s = r.v[0], df = r.v[1], want = r.v[3];
        SCOPED_TRACE("t^2=" + std::to_string(s) + " df=" + std::to_string(df));
        EXPECT_LE(rel_err(zpgt2f(s, df), want), 1e-13) << zpgt2f(s, df) << " vs " << want;
        double p = 0;
        ASSERT_EQ(zpgt2New(s, df, &p), 0);
        EXPECT_EQ(p, zpgt2f(s, df));
        EXPECT_EQ(zpgt2(s, static_cast<int>(df)), p);
        ++checked;
    }
    EXPECT_GE(checked, 40);
}

TEST(Zqt, CentreBranchAndRefusals)
{
    double t = 7;
    ASSERT_EQ(zqt(0.5, 30, &t), 0);
    EXPECT_EQ(t, 0.0);
    // just inside the centre branch the series inverse is as good as the beta branch
    ASSERT_EQ(zqt(0.5004, 30, &t), 0);
    EXPECT_NEAR(t, 0.0010110402684387924, 1e-15);  // R qt(0.5004, 30)
    double t_left = 0;
    ASSERT_EQ(zqt(0.4996, 30, &t_left), 0);
    EXPECT_NEAR(t_left, -t, 1e-15);
    ASSERT_EQ(zqt(0.975, 10, &t), 0);
    EXPECT_NEAR(t, 2.2281388519862739, 1e-12);  // R qt(0.975, 10)
    // below the smallest step the quantile is B = (p - 1/2)/f(0) itself; f(0) = 1/pi at df 1
    const double p = 0.5 + 1e-12;
    ASSERT_EQ(zqt(p, 1, &t), 0);
    EXPECT_NEAR(t, (p - 0.5) * 3.141592653589793, 1e-26);
    for (auto [p, df] : {std::pair{1.0, 5.0}, {0.3, 0.0}, {0.0, 5.0}, {-0.1, 5.0}, {std::nan(""), 5.0}, {0.3, std::nan("")}}) {
        t = 7;
        EXPECT_EQ(zqt(p, df, &t), 1) << p << " " << df;
        EXPECT_EQ(t, 7.0);
    }
    // the beta quantile fails (shape above the int32 range): status 1 with t = 0
    t = 7;
    EXPECT_EQ(zqt(0.9, 1e10, &t), 1);
    EXPECT_EQ(t, 0.0);
}

TEST(Zqunf, Sentinels)
{
    EXPECT_NEAR(zqunf(0.05, 3, 20), 3.0983912121407795, 1e-12);
    EXPECT_EQ(zqunf(1.0, 3, 20), 0.0);
    for (auto [p, d1, d2] :
         {std::tuple{0.0, 3.0, 20.0}, {1.5, 3.0, 20.0}, {0.05, 0.0, 20.0}, {0.05, 3.0, -1.0}, {std::nan(""), 3.0, 20.0}}) {
        EXPECT_EQ(zqunf(p, d1, d2), -1.0) << p << " " << d1 << " " << d2;
    }
}

TEST(Zprobin, EdgesAndFailure)
{
    double x = 7;
    ASSERT_EQ(zprobin(0.0, 2, 3, &x), 0);
    EXPECT_EQ(x, 0.0);
    ASSERT_EQ(zprobin(1.0, 2, 3, &x), 0);
    EXPECT_EQ(x, 1.0);
    ASSERT_EQ(zprobin(0.5, 2, 2, &x), 0);
    EXPECT_NEAR(x, 0.5, 1e-15);
    ASSERT_EQ(zprobin(0.9, 1, 1, &x), 0);
    EXPECT_NEAR(x, 0.9, 1e-15);
    for (auto [p, a, b] : {std::tuple{0.5, 3e9, 2.0}, {-0.5, 2.0, 2.0}, {0.5, 0.0, 2.0}, {std::nan(""), 2.0, 2.0}}) {
        x = 7;
        EXPECT_EQ(zprobin(p, a, b, &x), 1) << p << " " << a << " " << b;
        EXPECT_EQ(x, -1.0);
    }
}

TEST(Zpgt2, Sentinels)
{
    EXPECT_EQ(zpgt2(0.0, 5), 1.0);
    EXPECT_EQ(zpgt2(-1.0, 5), -2.0);
    EXPECT_EQ(zpgt2f(1.0, 0.0), -2.0);
    EXPECT_EQ(zpgt2f(INFINITY, 10.0), 0.0);
    EXPECT_EQ(zpgt2f(1e-300, 10.0), 1.0);
    double p = 0;
    EXPECT_EQ(zpgt2New(-1.0, 5, &p), -1);
    EXPECT_TRUE(is_missing_bits(p));
    p = 0;
    EXPECT_EQ(zpgt2New(1.0, 0.0, &p), -1);
    EXPECT_TRUE(is_missing_bits(p));
    p = 0;
    EXPECT_EQ(zpgt2New(1.0, 1e10, &p), -2);  // the incomplete beta refuses the shape
    EXPECT_TRUE(is_missing_bits(p));
}

}  // namespace
}  // namespace qel
