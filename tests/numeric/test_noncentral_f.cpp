// Noncentral F against R pf, df, qf with ncp (scripts/oracles/noncentral.R) and mpmath's
// Poisson mixture of incomplete betas in the far tails (noncentral.py).
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "numeric/noncentral_f.h"

#include "tests/support/fixture_rows.h"

namespace qel {
namespace {

using Row = qeltest::FixtureRow;

std::vector<Row> read_fixture(const std::string& name) { return qeltest::read_fixture_rows(name); }
double rel_err(double got, double want) { return qeltest::relative_error(got, want); }

DistRequest request(double x, double d1, double d2, double nc, std::int32_t op = 3)
{
    DistRequest r{};
    r.operation = op;
    r.x = x;
    r.d1 = d1;
    r.d2 = d2;
    r.nc = nc;
    return r;
}

TEST(Zplbfnc, AndRequestMatchR)
{
    const auto rows = read_fixture("ncf_r.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& c : rows) {
        SCOPED_TRACE(c.group + " x=" + std::to_string(c.v[0]) + " d1=" + std::to_string(c.v[1]) + " d2=" + std::to_string(c.v[2]) +
                     " nc=" + std::to_string(c.v[3]));
        DistRequest r = request(c.v[0], c.v[1], c.v[2], c.v[3]);
        ASSERT_EQ(zlogfnc(&r), 0);
        const bool lower_smaller = c.v[5] < c.v[6];
        // R's noncentral beta keeps about 1e-9 relative (it matches the mpmath mixture below
        // to 1e-10 only in the central case); the far tails are checked against mpmath
        // R loses up to 1e-3 in small noncentral tails (its values there disagree with the
        // mpmath mixture, which ours matches to 1e-15: see FarTailsMatchMpmath): R is the
        // oracle in the regular group only
        double P = 0;
        const int s = zplbfnc(c.v[0], c.v[1], c.v[2], c.v[3], &P);
        if (c.group != "regular") continue;
        const double tol = c.v[3] == 0.0 ? 1e-12 : 1e-8;
        EXPECT_LE(rel_err(lower_smaller ? r.log_lower : r.log_upper, lower_smaller ? c.v[5] : c.v[6]), tol);
        EXPECT_LE(rel_err(r.log_density, c.v[7]), 1e-12) << r.log_density << " vs " << c.v[7];
        ASSERT_EQ(s, 0);
        EXPECT_LE(rel_err(P, c.v[4]), tol) << P << " vs " << c.v[4];
    }
}

TEST(Zlogfnc, FarTailsMatchMpmath)
{
    const auto rows = read_fixture("ncf_mpmath.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& c : rows) {
        SCOPED_TRACE("x=" + std::to_string(c.v[0]) + " nc=" + std::to_string(c.v[3]));
        DistRequest r = request(c.v[0], c.v[1], c.v[2], c.v[3], 1);
        ASSERT_EQ(zlogfnc(&r), 0);
        const bool lower_smaller = c.v[4] < c.v[5];
        EXPECT_LE(rel_err(lower_smaller ? r.log_lower : r.log_upper, lower_smaller ? c.v[4] : c.v[5]), 1e-10);
    }
}

TEST(Zqfnc, QuantilesMatchR)
{
    const auto rows = read_fixture("ncf_quantile.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& c : rows) {
        SCOPED_TRACE("p=" + std::to_string(c.v[0]) + " d1=" + std::to_string(c.v[1]) + " d2=" + std::to_string(c.v[2]) +
                     " nc=" + std::to_string(c.v[3]));
        const double central = c.v[3] == 0.0;
        // zqfnc stops once |P - p| <= 1e-6 p and returns the next secant step: its own rule;
        // the central quantile is one beta quantile (whose accuracy near 1 is about 2e-10)
        double x = -1;
        if (c.v[0] < 1.0 - 1e-6) {
            ASSERT_EQ(zqfnc(c.v[0], c.v[1], c.v[2], c.v[3], &x), 0);
            if (central) {
                EXPECT_LE(rel_err(x, c.v[4]), c.v[0] > 0.999 ? 3e-10 : 1e-12) << x << " vs " << c.v[4];
            } else {
                double P = 0;
                ASSERT_EQ(zplbfnc(x, c.v[1], c.v[2], c.v[3], &P), 0);
                EXPECT_LE(std::fabs(P - c.v[0]), 1e-6 * c.v[0]) << x << " vs " << c.v[4];
                EXPECT_LE(rel_err(x, c.v[4]), 1e-6) << x << " vs " << c.v[4];
            }
        }
        DistRequest r{};
        r.operation = 4;
        r.p = c.v[0];
        r.d1 = c.v[1];
        r.d2 = c.v[2];
        r.nc = c.v[3];
        ASSERT_EQ(zlogfnc(&r), 0);
        EXPECT_LE(rel_err(r.x, c.v[4]), central ? 3e-10 : 1e-6) << r.x << " vs " << c.v[4];
    }
}

// The central F quantiles the interval tables print limits from, against roots of the
// regularised incomplete beta by mpmath (scripts/oracles/noncentral_quantiles.py).
TEST(Zqfnc, CentralQuantilesToTheLastBitsAgainstMpmath)
{
    int seen = 0;
    for (const auto& c : read_fixture("noncentral_quantiles.csv")) {
        if (c.group != "f") continue;
        ++seen;
        SCOPED_TRACE("p=" + std::to_string(c.v[0]) + " d1=" + std::to_string(c.v[1]) + " d2=" + std::to_string(c.v[2]));
        double x = -1;
        ASSERT_EQ(zqfnc(c.v[0], c.v[1], c.v[2], 0.0, &x), 0);
        EXPECT_LE(rel_err(x, c.v[3]), 2e-14) << x << " vs " << c.v[3];
    }
    EXPECT_GT(seen, 40);
}

TEST(NoncentralF, EdgeCasesAndRefusals)
{
    double x = 7;
    ASSERT_EQ(zqfnc(0.0, 3, 4, 2, &x), 0);
    EXPECT_EQ(x, 0.0);
    ASSERT_EQ(zqfnc(0.5, 1, 1, 0, &x), 0);
    EXPECT_NEAR(x, 1.0, 1e-14);
    x = 7;
    for (auto c : {std::array<double, 4>{0.999999, 3, 4, 0}, {0.5, 0.4, 4, 0}, {0.5, 3, 0.9, 0}, {0.5, 3, 4, -1}}) {
        EXPECT_EQ(zqfnc(c[0], c[1], c[2], c[3], &x), 1);
    }
    EXPECT_EQ(x, 7.0);
    double P = 9;
    ASSERT_EQ(zplbfnc(0.0, 3, 4, 2, &P), 0);
    EXPECT_EQ(P, 0.0);
    EXPECT_EQ(zplbfnc(-1.0, 3, 4, 2, &P), 1);
    EXPECT_EQ(zplbfnc(2.0, 3, 4, 3000, &P), 1);  // the Poisson weight at the start underflows
    // request: x = 0, operation words, refused degrees of freedom
    for (double d1 : {1.0, 2.0, 3.0}) {
        DistRequest r = request(0.0, d1, 5, 1, 1);
        ASSERT_EQ(zlogfnc(&r), 0);
        EXPECT_EQ(r.log_lower, -1.7976931348623157e308);
        EXPECT_EQ(r.log_upper, 0.0);
        EXPECT_EQ(r.log_density, d1 < 2 ? 1.7976931348623157e308 : d1 == 2 ? 0.0 : -1.7976931348623157e308);
    }
    for (std::int32_t op : {0, 8}) {
        DistRequest r = request(1.0, 3, 5, 1, op);
        EXPECT_EQ(zlogfnc(&r), 1);
    }
    DistRequest r = request(1.0, 0.0009765625, 5, 1, 1);
    EXPECT_EQ(zlogfnc(&r), 1);
    r = request(1.0, 0.001, 5, 1, 1);
    EXPECT_EQ(zlogfnc(&r), 0);
    // moments: d2 = 5, d1 = 1, nc = 0 gives mean 5/3
    r = request(1.0, 1, 5, 0, 1);
    ASSERT_EQ(zlogfnc(&r), 0);
    EXPECT_NEAR(r.mean, 5.0 / 3.0, 1e-15);
    r = request(1.0, 1, 2, 0, 1);
    ASSERT_EQ(zlogfnc(&r), 0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.mean), missing_value_bits);
    double lp = 0, lq = 0;
    ASSERT_EQ(zlogFNCApproxLarge(0.0, 3, 4, 1, &lp, &lq), 0);
    EXPECT_EQ(lp, -1.3407807929943e+154);
    EXPECT_EQ(zlogFNCApproxLarge(-1.0, 3, 4, 1, &lp, &lq), 1234567);
}
}  // namespace
}  // namespace qel
