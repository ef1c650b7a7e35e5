// Noncentral t request, series, quantile and noncentrality against mpmath quadrature of
// E[Phi(x sqrt(2U/nu) - delta)] (scripts/oracles/noncentral.py) and R pt, dt, qt with ncp
// for |ncp| <= 37 (scripts/oracles/noncentral.R), with the sentinels and refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/machine.h"
#include "host/missing.h"
#include "numeric/noncentral_t.h"
#include "numeric/normal.h"
#include "numeric/tdist.h"

#include "tests/support/fixture_rows.h"

namespace qel {
namespace {

using Row = qeltest::FixtureRow;

std::vector<Row> read_fixture(const std::string& name) { return qeltest::read_fixture_rows(name); }
double rel_err(double got, double want) { return qeltest::relative_error(got, want); }

DistRequest request(double x, double nu, double delta, std::int32_t op = 3)
{
    DistRequest r{};
    r.operation = op;
    r.x = x;
    r.nu = nu;
    r.delta = delta;
    return r;
}

// The smaller tail is computed directly: relative to 1e-12 in the body, 1e-10 in the far
// tails. The larger one is ln(1 - e^smaller); beyond 1e-35 the 40-digit oracle has lost it.
TEST(Zlogtnc, LogTailsMatchMpmathQuadrature)
{
    const auto rows = read_fixture("nct_mpmath.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& c : rows) {
        SCOPED_TRACE(c.group + " x=" + std::to_string(c.v[0]) + " nu=" + std::to_string(c.v[1]) + " delta=" + std::to_string(c.v[2]));
        DistRequest r = request(c.v[0], c.v[1], c.v[2], 1);
        ASSERT_EQ(zlogtnc(&r), 0);
        const double tol = c.group == "body" ? 1e-12 : 1e-10;
        const bool lower_smaller = c.v[3] < c.v[4];
        const double small_ref = lower_smaller ? c.v[3] : c.v[4];
        EXPECT_LE(rel_err(lower_smaller ? r.log_lower : r.log_upper, small_ref), tol);
        if (small_ref > -80.0) {
            const double big_ref = lower_smaller ? c.v[4] : c.v[3];
            EXPECT_LE(rel_err(lower_smaller ? r.log_upper : r.log_lower, big_ref), tol);
        }
    }
}

TEST(Zplbtnc, SeriesAndIntegrationMatchR)
{
    const auto rows = read_fixture("nct_r.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& c : rows) {
        SCOPED_TRACE(c.group + " x=" + std::to_string(c.v[0]) + " nu=" + std::to_string(c.v[1]) + " delta=" + std::to_string(c.v[2]));
        double P = 0.0;
        ASSERT_EQ(zplbtnc(c.v[0], c.v[1], c.v[2], &P), 0);
        DistRequest r = request(c.v[0], c.v[1], c.v[2], 3);
        ASSERT_EQ(zlogtnc(&r), 0);
        if (c.group == "integration") {
            // R's own series loses about 1e-8 at delta above 20: the integration path is
            // checked against the request, which matches the mpmath quadrature to 1e-12
            EXPECT_LE(rel_err(P, std::exp(r.log_lower)), 1e-12) << P;
        } else {
            // R's own accuracy (about 1e-13 absolute); the series subtracts from Phi(-delta)
            EXPECT_LE(std::fabs(P - c.v[3]), 1e-10 * c.v[3] + 1e-13) << P << " vs " << c.v[3];
            EXPECT_LE(std::fabs(std::exp(r.log_lower) - c.v[3]), 1e-10 * c.v[3] + 1e-13);
        }
        // R's log density is a difference of two distribution functions: finite and within
        // 1e-9 in the body
        if (std::isfinite(c.v[4]) && c.v[4] > -8.0) {
            EXPECT_LE(rel_err(r.log_density, c.v[4]), 1e-9) << r.log_density << " vs " << c.v[4];
        }
        double ld = 0.0;
        ASSERT_EQ(zldntnc(&ld, c.v[0], c.v[1], c.v[2]), 0);
        EXPECT_EQ(ld, r.log_density);
    }
}

TEST(Zlogtnc, QuantilesMatchR)
{
    const auto rows = read_fixture("nct_quantile.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& c : rows) {
        SCOPED_TRACE("p=" + std::to_string(c.v[0]) + " nu=" + std::to_string(c.v[1]) + " delta=" + std::to_string(c.v[2]));
        DistRequest r{};
        r.operation = 4;
        r.p = c.v[0];
        r.nu = c.v[1];
        r.delta = c.v[2];
        ASSERT_EQ(zlogtnc(&r), 0);
        EXPECT_EQ(r.operation, 4);
        EXPECT_LE(std::fabs(r.x - c.v[3]), 1e-9 * std::fabs(c.v[3]) + 1e-12) << r.x << " vs " << c.v[3];
        // zqtnc stops at |P - p| <= 1e-6 min(p, 1 - p)
        double x = 0.0;
        ASSERT_EQ(zqtnc(c.v[0], c.v[1], c.v[2], &x), 0);
        double P = 0.0;
        ASSERT_EQ(zplbtnc(x, c.v[1], c.v[2], &P), 0);
        EXPECT_LE(std::fabs(P - c.v[0]), 1e-6 * std::fmin(c.v[0], 1.0 - c.v[0]) * 1.0001);
    }
}

// The quantiles the percentile limits under normality are built from (df n - 1,
// noncentrality z_p sqrt(n)), against roots of the distribution function by mpmath
// (scripts/oracles/noncentral_quantiles.py): to near the precision of a double, so that every
// printed digit of a limit is right (a search that stopped at |P - p| <= 1e-6 min(p, 1 - p)
// left errors near 1e-9).
TEST(Zqtnc, QuantilesToTheLastBitsAgainstMpmath)
{
    int seen = 0;
    for (const auto& c : read_fixture("noncentral_quantiles.csv")) {
        if (c.group != "t") continue;
        ++seen;
        const double p = c.v[0], nu = c.v[1], delta = c.v[2], want = c.v[3];
        SCOPED_TRACE("p=" + std::to_string(p) + " nu=" + std::to_string(nu) + " delta=" + std::to_string(delta));
        double x = 0.0;
        ASSERT_EQ(zqtnc(p, nu, delta, &x), 0);
        EXPECT_LE(rel_err(x, want), 2e-14) << x << " vs " << want;
        // the noncentrality that puts p below the quantile is the fixture's (to 1e-11: the
        // log tails the solve reads are good to about 1e-12 of their size, and at one
        // degree of freedom the tails move slowly with the noncentrality)
        double d = 99.0;
        ASSERT_EQ(znct(want, nu, p, &d), 0);
        EXPECT_LE(std::fabs(d - delta), (nu == 1.0 ? 1e-11 : 1e-12) * std::fmax(std::fabs(delta), 1.0)) << d << " vs " << delta;
    }
    EXPECT_GT(seen, 100);
}

TEST(Znct, MatchesRootOfR)
{
    const auto rows = read_fixture("nct_znct.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& c : rows) {
        SCOPED_TRACE("t=" + std::to_string(c.v[0]) + " nu=" + std::to_string(c.v[1]) + " p=" + std::to_string(c.v[2]));
        double d = 99.0;
        ASSERT_EQ(znct(c.v[0], c.v[1], c.v[2], &d), 0);
        EXPECT_LE(std::fabs(d - c.v[3]), 1e-7 * std::fmax(std::fabs(c.v[3]), 1.0)) << d << " vs " << c.v[3];
    }
}

TEST(NoncentralT, EdgeCasesAndRefusals)
{
    // x = 0: the normal tails at -delta
    DistRequest r = request(0.0, 7.0, 1.3, 1);
    ASSERT_EQ(zlogtnc(&r), 0);
    double lo = 0, up = 0, d = 0;
    zlognrm(-1.3, &lo, &up, &d);
    EXPECT_EQ(r.log_lower, lo);
    EXPECT_EQ(r.log_upper, up);
    r = request(0.0, 0.3, 0.0, 1);  // nu below 0.5 is accepted at x = 0
    ASSERT_EQ(zlogtnc(&r), 0);
    EXPECT_NEAR(r.log_lower, std::log(0.5), 1e-16);
    // delta = 0: the central t, each tail half a beta tail
    r = request(2.0, 5.0, 0.0, 1);
    ASSERT_EQ(zlogtnc(&r), 0);
    double q = 0;
    ASSERT_EQ(zqt(std::exp(r.log_lower), 5.0, &q), 0);
    EXPECT_NEAR(q, 2.0, 1e-10);
    // reflection: P(T <= x; delta) = P(T >= -x; -delta)
    DistRequest a = request(1.5, 6.0, -2.0, 1), b = request(-1.5, 6.0, 2.0, 1);
    ASSERT_EQ(zlogtnc(&a), 0);
    ASSERT_EQ(zlogtnc(&b), 0);
    EXPECT_EQ(a.log_lower, b.log_upper);
    // refusals: operation words, nu below 0.5 on the integration path, the quantile's p
    for (std::int32_t op : {0, 8, 9, -1}) {
        DistRequest x = request(1.0, 5.0, 1.0, op);
        EXPECT_EQ(zlogtnc(&x), 1) << op;
    }
    r = request(1.0, 0.3, 1.0, 1);
    EXPECT_EQ(zlogtnc(&r), 1);
    for (double p : {0.0, 1.0 - 1e-9, -0.1}) {
        DistRequest x{};
        x.operation = 4;
        x.p = p;
        x.nu = 5;
        x.delta = 1;
        EXPECT_EQ(zlogtnc(&x), 1) << p;
    }
    // entry floors
    r = request(1.0, 5.0, 1.0, 1);
    ASSERT_EQ(zlogtnc(&r), 0);
    EXPECT_EQ(r.tolerance, 8 * qel::unit_roundoff);
    EXPECT_EQ(r.scale_floor, 1.053671212772351e-08);
    EXPECT_EQ(r.step_tolerance, 1.053671212772351e-08);
    // zplbtnc: t = 0 gives Phi(-delta) exactly; delta = 25 integrates; nu = 0.3 there fails
    double P = 0;
    ASSERT_EQ(zplbtnc(0.0, 4.0, 1.7, &P), 0);
    EXPECT_EQ(P, zprbnrm(-1.7));
    ASSERT_EQ(zplbtnc(10.0, 4.0, 25.0, &P), 0);
    EXPECT_NEAR(P, 7.4326998234215e-05, 1e-15);
    EXPECT_EQ(zplbtnc(10.0, 0.3, 25.0, &P), 1);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(P), missing_value_bits);
    // zqtnc with delta = 0 is zqt; znct sentinels
    double x = 0, t = 0;
    ASSERT_EQ(zqtnc(0.9, 7.0, 0.0, &x), 0);
    ASSERT_EQ(zqt(0.9, 7.0, &t), 0);
    EXPECT_EQ(x, t);
    double delta = 7;
    ASSERT_EQ(znct(0.0, 5.0, 0.5, &delta), 0);
    EXPECT_EQ(delta, 0.0);
    ASSERT_EQ(znct(1.0, 5.0, 0.0, &delta), 0);
    EXPECT_EQ(delta, 1.7976931348623157e308);
    ASSERT_EQ(znct(1.0, 5.0, 1.0, &delta), 0);
    EXPECT_EQ(delta, -1.7976931348623157e308);
    delta = 7;
    EXPECT_EQ(znct(1.0, 0.0, 0.5, &delta), 1);
    EXPECT_EQ(znct(3e9, 5.0, 0.5, &delta), 1);
    EXPECT_EQ(delta, 7.0);
}

}  // namespace
}  // namespace qel
