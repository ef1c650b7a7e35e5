// Noncentral chi-square against R pchisq, dchisq, qchisq with ncp (scripts/oracles/
// noncentral.R) and mpmath's Poisson mixture in the far tails (noncentral.py); zqcl.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "numeric/gamma.h"
#include "numeric/noncentral_chisq.h"

#include "tests/support/fixture_rows.h"

namespace qel {
namespace {

using Row = qeltest::FixtureRow;

std::vector<Row> read_fixture(const std::string& name) { return qeltest::read_fixture_rows(name); }
double rel_err(double got, double want) { return qeltest::relative_error(got, want); }

DistRequest request(double x, double df, double nc, std::int32_t op = 3)
{
    DistRequest r{};
    r.operation = op;
    r.x = x;
    r.df = df;
    r.nc = nc;
    return r;
}

TEST(Zplbcnc, AndRequestMatchR)
{
    const auto rows = read_fixture("ncchisq_r.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& c : rows) {
        SCOPED_TRACE(c.group + " x=" + std::to_string(c.v[0]) + " df=" + std::to_string(c.v[1]) + " nc=" + std::to_string(c.v[2]));
        DistRequest r = request(c.v[0], c.v[1], c.v[2]);
        ASSERT_EQ(zlogcnc(&r), 0);
        const bool lower_smaller = c.v[4] < c.v[5];
        EXPECT_LE(rel_err(lower_smaller ? r.log_lower : r.log_upper, lower_smaller ? c.v[4] : c.v[5]), 1e-10);
        // R's noncentral density keeps 1e-10 in the body only (it warns of lost precision
        // beyond); the closed Bessel form is checked against mpmath-free identities below
        if (c.group == "regular" && c.v[6] > -10.0) {
            EXPECT_LE(rel_err(r.log_density, c.v[6]), 1e-10) << r.log_density << " vs " << c.v[6];
        }
        double ld = 0;
        ASSERT_EQ(zldncnc(c.v[0], c.v[1], c.v[2], &ld), 0);
        EXPECT_EQ(ld, r.log_density);
        double P = 0, Q = 0;
        const int s = zplbcnc(c.v[0], c.v[1], c.v[2], &P, &Q);
        if (c.group == "integration") continue;  // the plain series is not meant for nc > 500
        ASSERT_EQ(s, 0);
        EXPECT_LE(std::fabs(P - c.v[3]), 1e-13 * std::fmax(c.v[3], 1e-3)) << P << " vs " << c.v[3];
        EXPECT_EQ(Q, 1.0 - P);
    }
}

TEST(Zlogcnc, FarTailsMatchMpmath)
{
    const auto rows = read_fixture("ncchisq_mpmath.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& c : rows) {
        SCOPED_TRACE("x=" + std::to_string(c.v[0]) + " df=" + std::to_string(c.v[1]) + " nc=" + std::to_string(c.v[2]));
        DistRequest r = request(c.v[0], c.v[1], c.v[2], 1);
        ASSERT_EQ(zlogcnc(&r), 0);
        const bool lower_smaller = c.v[3] < c.v[4];
        EXPECT_LE(rel_err(lower_smaller ? r.log_lower : r.log_upper, lower_smaller ? c.v[3] : c.v[4]), 1e-10);
    }
}

TEST(Zlogcnc, QuantilesMatchR)
{
    const auto rows = read_fixture("ncchisq_quantile.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& c : rows) {
        SCOPED_TRACE("p=" + std::to_string(c.v[0]) + " df=" + std::to_string(c.v[1]) + " nc=" + std::to_string(c.v[2]));
        DistRequest r{};
        r.operation = 4;
        r.p = c.v[0];
        r.df = c.v[1];
        r.nc = c.v[2];
        ASSERT_EQ(zlogcnc(&r), 0);
        EXPECT_EQ(r.operation, 4);
        // the search accepts a log odds within 1e-7 |target| of the target: its own rule
        EXPECT_LE(rel_err(r.x, c.v[3]), 1e-7) << r.x << " vs " << c.v[3];
        if (c.v[2] == 0.0) {
            double x = 0;
            ASSERT_EQ(zqcl(c.v[0], c.v[1], &x), 0);
            EXPECT_LE(rel_err(x, c.v[3]), 1e-7);
        }
    }
}

TEST(NoncentralChisq, EdgeCasesAndRefusals)
{
    double P = 9, Q = 9;
    ASSERT_EQ(zplbcnc(0.0, 3.0, 2.0, &P, &Q), 0);
    EXPECT_EQ(P, 0.0);
    EXPECT_EQ(Q, 1.0);
    EXPECT_EQ(zplbcnc(-1.0, 3.0, 2.0, &P, &Q), 1);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(P), missing_value_bits);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(Q), missing_value_bits);
    // nc = 0 is the incomplete gamma
    double gp = 0, gq = 0, gd = 0;
    ASSERT_EQ(zplbcnc(7.0, 5.0, 0.0, &P, &Q), 0);
    ASSERT_EQ(zigamma(3.5, 2.5, &gp, &gq, &gd), 0);
    EXPECT_EQ(P, gp);
    // far in the upper tail the start increment underflows: the clamped start value stands
    ASSERT_EQ(zplbcnc(5000.0, 4.0, 100.0, &P, &Q), 0);
    EXPECT_EQ(P, 1.0);
    // the request refuses x = 0 and df below 1e-8, operation words 0 and 8
    DistRequest r = request(0.0, 3.0, 1.0, 1);
    EXPECT_EQ(zlogcnc(&r), 1);
    r = request(1.0, 1e-9, 1.0, 1);
    EXPECT_EQ(zlogcnc(&r), 1);
    for (std::int32_t op : {0, 8}) {
        r = request(1.0, 3.0, 1.0, op);
        EXPECT_EQ(zlogcnc(&r), 1);
    }
    for (double p : {0.0, 1.0 - 1e-9}) {
        DistRequest q{};
        q.operation = 4;
        q.p = p;
        q.df = 3;
        q.nc = 1;
        EXPECT_EQ(zlogcnc(&q), 1) << p;
    }
    // zbess: order -0.5 from orders 0.5 and 1.5: I_-1/2(x) = sqrt(2/(pi x)) cosh x
    BesselRequest b{};
    b.x = 2.0;
    b.order = -0.5;
    b.mode = 2;
    ASSERT_EQ(zbess(&b), 0);
    EXPECT_NEAR(b.result, std::log(std::sqrt(2.0 / (3.141592653589793 * 2.0)) * std::cosh(2.0)), 1e-14);
    EXPECT_EQ(b.order, -0.5);
    // zqcl refusals and p = 0
    double x = 7;
    EXPECT_EQ(zqcl(1.0, 3, &x), 1);
    EXPECT_EQ(zqcl(0.5, 0.0, &x), 1);
    EXPECT_EQ(x, 7.0);
    ASSERT_EQ(zqcl(0.0, 3, &x), 0);
    EXPECT_EQ(x, 0.0);
}
}  // namespace
}  // namespace qel
