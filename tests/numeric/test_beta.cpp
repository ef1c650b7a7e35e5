// Incomplete beta function and the beta request against mpmath betainc
// (scripts/oracles/beta_t_gamma.py) and R pbeta/qbeta (beta_t_gamma.R), with the
// sentinels and statuses their callers rely on.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/machine.h"
#include "host/missing.h"
#include "numeric/beta.h"
#include "tests/support/fixture_rows.h"

namespace qel {
namespace {

using Row = qeltest::FixtureRow;

std::vector<Row> read_fixture(const std::string& name) { return qeltest::read_fixture_rows(name); }
bool is_missing_bits(double x) { return std::bit_cast<std::uint64_t>(x) == missing_value_bits; }

double rel_err(double got, double want) { return qeltest::relative_error(got, want); }

DistRequest beta_request(std::int32_t op, double x, double a, double b)
{
    DistRequest r{};
    r.operation = op;
    r.x = x;
    r.a = a;
    r.b = b;
    return r;
}

// ---------------------------------------------------------------- zibeta

TEST(Zibeta, MatchesMpmath)
{
    const auto rows = read_fixture("beta_ibeta.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& r : rows) {
        const double x = r.v[0], a = r.v[1], b = r.v[2];
        SCOPED_TRACE(r.group + " x=" + std::to_string(x) + " a=" + std::to_string(a) + " b=" + std::to_string(b));
        double p = -5, d = -5;
        ASSERT_EQ(zibeta(x, a, b, &p, &d), 0);
        if (r.v[3] == 0.0) {
            // log density below -708.3964185: exactly 0 with density 0
            EXPECT_EQ(p, 0.0);
            EXPECT_EQ(d, 0.0);
            continue;
        }
        // large shapes too: their power terms come without cancelling logarithms
        const double tol = 5e-14;
        EXPECT_LE(rel_err(p, r.v[3]), tol) << p << " vs " << r.v[3];
        EXPECT_LE(rel_err(d, r.v[4]), tol) << d << " vs " << r.v[4];
    }
}

// Shapes from 1e3 to 1e6, and one of them small (scripts/oracles/beta_large_shapes.py, the
// positive series in mpmath): from 8 standard deviations below the mean to 8 above, each
// point also mirrored, so that upper tails are checked as lower ones; the request form's
// two log tails and the density with them.
TEST(Zibeta, LargeShapesKeepFullDigits)
{
    const auto rows = read_fixture("beta_large_shapes.csv");
    ASSERT_GT(rows.size(), 200u);
    int checked = 0;
    for (const auto& r : rows) {
        if (r.group != "ibeta") continue;
        const double x = r.v[0], a = r.v[1], b = r.v[2], want = r.v[3], density = r.v[4];
        SCOPED_TRACE("x=" + std::to_string(x) + " a=" + std::to_string(a) + " b=" + std::to_string(b));
        double p = -5, d = -5;
        ASSERT_EQ(zibeta(x, a, b, &p, &d), 0);
        EXPECT_LE(rel_err(p, want), 1e-13) << p << " vs " << want;
        EXPECT_LE(rel_err(d, density), 1e-13) << d << " vs " << density;
        DistRequest q = beta_request(dist_probability, x, a, b);
        ASSERT_EQ(zlogbet(&q), 0);
        EXPECT_LE(std::fabs(q.log_lower - std::log(want)), 1e-13) << q.log_lower;
        if (want <= 0.5) {
            EXPECT_LE(std::fabs(q.log_upper - std::log1p(-want)), 1e-13 * want) << q.log_upper;
        }
        EXPECT_LE(std::fabs(q.log_density - std::log(density)), 1e-13);
        EXPECT_EQ(q.beta.exchanged, 0);
        ++checked;
    }
    EXPECT_GT(checked, 200);
}

TEST(Zibeta, EndsFarTailsAndRefusals)
{
    double p = -5, d = -5;
    // the density at the ends is 0 even where it is unbounded
    ASSERT_EQ(zibeta(0.0, 0.5, 0.5, &p, &d), 0);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(d, 0.0);
    ASSERT_EQ(zibeta(1.0, 0.5, 0.5, &p, &d), 0);
    EXPECT_EQ(p, 1.0);
    EXPECT_EQ(d, 0.0);
    // log density below -708.3964185 on either side of the mean
    ASSERT_EQ(zibeta(0.95, 500, 500, &p, &d), 0);
    EXPECT_EQ(p, 1.0);
    EXPECT_EQ(d, 0.0);
    ASSERT_EQ(zibeta(0.05, 500, 500, &p, &d), 0);
    EXPECT_EQ(p, 0.0);
    // refused arguments
    struct Case {
        double x, a, b;
    };
    for (const Case& c :
         {Case{-0.1, 2, 3}, Case{1.1, 2, 3}, Case{0.5, 0, 3}, Case{0.5, 2, -1}, Case{std::nan(""), 2, 3}, Case{0.5, std::nan(""), 3}}) {
        p = d = -5;
        EXPECT_EQ(zibeta(c.x, c.a, c.b, &p, &d), -1) << c.x << " " << c.a << " " << c.b;
        EXPECT_EQ(p, -1.0);
        EXPECT_EQ(d, 0.0);
    }
    // shapes beyond the int32 range: status 1, outputs untouched
    p = d = -5;
    EXPECT_EQ(zibeta(0.5, 3e9, 3, &p, &d), 1);
    EXPECT_EQ(zibeta(0.5, 3, 3e9, &p, &d), 1);
    EXPECT_EQ(p, -5.0);
    EXPECT_EQ(d, -5.0);
}

// ---------------------------------------------------------------- the request

TEST(Zlogbet, LogTailsAndDensityMatchR)
{
    const auto rows = read_fixture("beta_log.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        const double x = row.v[0], a = row.v[1], b = row.v[2];
        SCOPED_TRACE(row.group + " x=" + std::to_string(x) + " a=" + std::to_string(a) + " b=" + std::to_string(b));
        DistRequest r = beta_request(dist_probability, x, a, b);
        ASSERT_EQ(zlogbet(&r), 0);
        EXPECT_LE(rel_err(r.log_lower, row.v[3]), 1e-12) << r.log_lower << " vs " << row.v[3];
        EXPECT_LE(rel_err(r.log_upper, row.v[4]), 1e-12) << r.log_upper << " vs " << row.v[4];
        EXPECT_LE(std::fabs(r.log_density - row.v[5]), 1e-12 * std::fmax(1.0, std::fabs(row.v[5])));
        // the caller's arguments come back, with the moments filled once
        EXPECT_EQ(r.x, x);
        EXPECT_EQ(r.a, a);
        EXPECT_EQ(r.b, b);
        EXPECT_EQ(r.moments_known, 1);
        EXPECT_DOUBLE_EQ(r.mean, a / (a + b));
        EXPECT_EQ(r.beta.exchanged, 0);
        EXPECT_EQ(r.beta.shifted, 0);
        EXPECT_GE(r.tolerance, 5.0 * qel::unit_roundoff);
        double ld = 0;
        ASSERT_EQ(zldnbet(&ld, x, a, b), 0);
        EXPECT_EQ(ld, r.log_density);
    }
}

TEST(Zlogbet, QuantileMatchesR)
{
    const auto rows = read_fixture("beta_quantile.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        DistRequest r{};
        r.operation = dist_quantile;
        r.p = row.v[0];
        r.a = row.v[1];
        r.b = row.v[2];
        SCOPED_TRACE(row.group + " p=" + std::to_string(r.p) + " a=" + std::to_string(r.a) + " b=" + std::to_string(r.b));
        ASSERT_EQ(zlogbet(&r), 0);
        // the log-scale secant stops at a change of z = -ln(-ln x) below 1e-7 of z; x then
        // carries that error times ln(1/x)
        EXPECT_LE(rel_err(r.x, row.v[3]), row.group == "log_scale" ? 1e-9 : 1e-10) << r.x << " vs " << row.v[3];
    }
}

TEST(Zlogbet, OperationChoiceAndEdges)
{
    // operation 0 is the probability; 3 runs the probability only (which leaves the log
    // density); 6 the quantile; 8 nothing
    DistRequest r = beta_request(0, 0.3, 2, 3);
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_EQ(r.operation, dist_probability);
    EXPECT_NEAR(std::exp(r.log_lower), 0.3483, 1e-15);
    r = beta_request(dist_probability | dist_log_density, 0.3, 2, 3);
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_NEAR(r.log_density, std::log(1.764), 1e-14);
    r = beta_request(dist_log_density | dist_quantile, 0.3, 2, 3);
    r.p = 0.3483;
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_NEAR(r.x, 0.3, 1e-12);
    r = beta_request(dist_log_density, 0.3, 2, 3);
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_EQ(r.log_lower, 0.0);  // not computed
    EXPECT_NEAR(r.log_density, std::log(1.764), 1e-14);
    r = beta_request(8, 0.3, 2, 3);
    EXPECT_EQ(zlogbet(&r), 0);
    EXPECT_EQ(r.log_density, 0.0);

    // the ends: refused unless the density is finite there
    r = beta_request(dist_probability, 0.0, 2, 3);
    EXPECT_EQ(zlogbet(&r), 1);
    r = beta_request(dist_probability, 0.0, 1, 3);
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_NEAR(r.log_density, std::log(3.0), 1e-15);
    EXPECT_EQ(r.log_lower, -largest_double);
    EXPECT_EQ(r.log_upper, 0.0);
    r = beta_request(dist_probability, 1.0, 2, 3);
    EXPECT_EQ(zlogbet(&r), 1);
    r = beta_request(dist_probability, 1.0, 2, 1);
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_NEAR(r.log_density, std::log(2.0), 1e-15);
    EXPECT_EQ(r.log_upper, -largest_double);

    // the log density alone returns the missing value at an end instead
    double ld = 0;
    ASSERT_EQ(zldnbet(&ld, 0.0, 2, 3), 0);
    EXPECT_TRUE(is_missing_bits(ld));
    ASSERT_EQ(zldnbet(&ld, 1.0, 2, 3), 0);
    EXPECT_TRUE(is_missing_bits(ld));
    ASSERT_EQ(zldnbet(&ld, 0.0, 1, 3), 0);
    EXPECT_NEAR(ld, std::log(3.0), 1e-15);
    ld = 9;
    EXPECT_EQ(zldnbet(&ld, 1.5, 2, 3), 1);
    EXPECT_EQ(zldnbet(&ld, 0.5, 0, 3), 1);
    EXPECT_EQ(ld, 9.0);

    // quantile ends and refusals
    r = beta_request(dist_quantile, 0.5, 2, 3);
    r.p = 0.0;
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_EQ(r.x, 0.0);
    r.p = 1.0;
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_EQ(r.x, 1.0);
    struct Case {
        std::int32_t op;
        double x, p, a, b;
    };
    for (const Case& c : {Case{dist_probability, -0.1, 0, 2, 3}, Case{dist_probability, 1.1, 0, 2, 3}, Case{dist_probability, 0.5, 0, 0, 3},
                          Case{dist_probability, 0.5, 0, 2, -3}, Case{dist_probability, std::nan(""), 0, 2, 3},
                          Case{dist_quantile, 0, 1.5, 2, 3}, Case{dist_quantile, 0, -0.5, 2, 3}, Case{dist_quantile, 0, std::nan(""), 2, 3},
                          // the quantile lies below the lower bracket 2.2e-293 / above 1 - 1.1e-13
                          Case{dist_quantile, 0, 1e-3, 0.01, 1}, Case{dist_quantile, 0, 0.5, 1, 0.01}}) {
        r = beta_request(c.op, c.x, c.a, c.b);
        r.p = c.p;
        EXPECT_EQ(zlogbet(&r), 1) << c.op << " " << c.x << " " << c.p << " " << c.a << " " << c.b;
    }
}

}  // namespace
}  // namespace qel
