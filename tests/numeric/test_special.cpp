// Special functions against mpmath/SciPy values (scripts/oracles/special_normal.py) and
// the sentinels and branch points their callers rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "numeric/special.h"
#include "tests/support/fixture_rows.h"

namespace qel {
namespace {

using Row = qeltest::FixtureRow;

std::vector<Row> read_fixture(const std::string& name) { return qeltest::read_fixture_rows(name); }
bool is_missing_bits(double x) { return std::bit_cast<std::uint64_t>(x) == missing_value_bits; }

double rel_err(double got, double want) { return qeltest::relative_error(got, want); }

// ---------------------------------------------------------------- fixture values

TEST(SpecialFixture, ValuesAgreeWithReference)
{
    const auto rows = read_fixture("special_values.csv");
    ASSERT_GT(rows.size(), 100u);
    for (const auto& r : rows) {
        const double a = r.v[0], b = r.v[1], want = r.v[2];
        double got = 0.0, tol = 0.0, err = 0.0;
        int status = 0;
        bool absolute = false;
        if (r.group == "expm1") {
            got = zexpm1(a);
            // above |x| = 0.01 exp(x) - 1 is formed directly: e^x's rounding is relative
            // to e^x, not to the difference
            tol = std::fabs(a) > 0.01 ? 4e-16 + 2.5e-16 * std::exp(a) / std::fabs(want) : 4e-16;
        } else if (r.group == "ln1px") {
            got = zln1px(a);
            // above |x| = 0.03125 ln(1 + x) carries the rounding of 1 + x
            tol = std::fabs(a) > 0.03125 ? 4e-16 + 1.2e-16 / std::fabs(want) : 4e-16;
        } else if (r.group == "lnSumOfExp") {
            got = zlnSumOfExp(a, b);
            tol = 4e-16;
        } else if (r.group == "gamma") {
            status = zgamma(a, &got);
            // exp(L) carries L's rounding: the bound grows with ln Gamma; reflection
            // near a pole carries sin(pi x)'s relative error eps |x| / distance.
            if (a > 0.0) {
                tol = std::fmax(1e-14, 4e-16 * std::fabs(std::log(std::fabs(want))));
            } else {
                const double d = std::fabs(a - std::round(a));
                tol = std::fmax(1e-13, 4e-16 * std::fabs(a) / d) + 4e-16 * std::fabs(std::log(std::fabs(want)));
            }
        } else if (r.group == "lgamma") {
            got = zlgamma(a);
            tol = 1e-15;
            absolute = std::fabs(want) <= 0.5;
        } else if (r.group == "lgbern") {
            got = zlgbern(a);
            tol = 1e-15;
        } else if (r.group == "lbeta") {
            got = zlbeta(a, b);
            tol = 2e-15;
            absolute = std::fabs(want) <= 0.5;
        } else if (r.group == "lgammaMV") {
            status = zlgammaMV(a, static_cast<int>(b), &got);
            tol = 2e-15;
        } else if (r.group.rfind("lbetaMV_", 0) == 0) {
            status = zlbetaMV(a, b, std::stoi(r.group.substr(8)), &got);
            tol = 2e-15;
        } else if (r.group == "digamma") {
            status = zdigama(a, &got);
            tol = 1e-13;
            absolute = std::fabs(want) <= 0.1;  // near its root 1.4616...
            if (absolute) tol = 1e-14;
        } else if (r.group == "trigamma") {
            int fail = -1;
            got = ztigama(a, &fail);
            status = fail;
            tol = 5e-15;
        } else if (r.group == "millsr") {
            status = zmillsr(a, &got);
            // below 5, 1/phi(x) = exp(x^2/2 + ln sqrt(2 pi)) carries its exponent's rounding
            tol = a < 5.0 ? 1e-15 + 2.5e-16 * (0.5 * a * a + 1.0) : 1e-15;
        } else {
            ADD_FAILURE() << "unknown routine " << r.group;
            continue;
        }
        err = absolute ? std::fabs(got - want) : rel_err(got, want);
        EXPECT_EQ(status, 0) << r.group << "(" << a << ", " << b << ")";
        EXPECT_LE(err, tol) << r.group << "(" << a << ", " << b << ") = " << got << " want " << want;
    }
}

// ln I_nu(x) in all three modes. The error of a value is the absolute error of its log,
// which carries the log's own rounding (4e-16 |ln I|). Hankel's expansion (x >= 17 and
// 1.348 sqrt(x) > nu) stops at the first term below 1e-12 of the sum; its omitted tail of
// same-signed terms is bounded by about 3e-12.
TEST(SpecialFixture, BesselInAllThreeModes)
{
    const auto rows = read_fixture("special_bessel.csv");
    ASSERT_GT(rows.size(), 20u);
    for (const auto& r : rows) {
        const double x = r.v[0], nu = r.v[1], ln_i = r.v[2];
        const bool hankel = x >= 17.0 && 1.348 * std::sqrt(x) > nu && nu + 1.0 <= x * x / 4.0;
        const double base = hankel ? 3e-12 : 1e-13;
        for (int mode = 0; mode <= 2; ++mode) {
            BesselRequest req{};
            req.x = x;
            req.order = nu;
            req.mode = mode;
            const int status = zibess(&req);
            EXPECT_EQ(status, req.status);
            const double log_want = mode == 1 ? ln_i - x : ln_i;
            const double tol = base + 4e-16 * (std::fabs(ln_i) + x);
            if (mode == 2) {
                EXPECT_EQ(status, 0);
                EXPECT_LE(std::fabs(req.result - log_want), tol) << "ln I(" << x << ", " << nu << ")";
            } else if (log_want >= 709.782712893384) {
                // overflow: status 1 and the log value kept
                EXPECT_EQ(status, 1) << x << " " << nu;
                EXPECT_LE(std::fabs(req.result - log_want), tol);
            } else {
                EXPECT_EQ(status, 0) << x << " " << nu;
                EXPECT_LE(rel_err(req.result, std::exp(log_want)), tol + 2e-16) << "mode " << mode << " I(" << x << ", " << nu << ")";
            }
        }
    }
}

// ---------------------------------------------------------------- elementary functions

TEST(Elementary, BranchesMeetAndSmallArgumentsAreExact)
{
    EXPECT_EQ(zln1px(1e-20), 1e-20);
    EXPECT_EQ(zexpm1(1e-300), 1e-300);
    EXPECT_EQ(zexpm1(0.0), 0.0);
    EXPECT_NEAR(zln1px(0.03125), std::log1p(0.03125), 1e-17);
    // just above the switch the library log of 1 + x is used: 1 + x is rounded first
    EXPECT_NEAR(zln1px(0.0313), std::log1p(0.0313), 2e-16);
    EXPECT_EQ(zlnSumOfExp(1000.0, 1000.0), 1000.0 + 0.6931471805599453);
    EXPECT_EQ(zlnSumOfExp(-1e300, 3.0), 3.0);
}

// ---------------------------------------------------------------- gamma family

TEST(Gamma, ExactPointsAndFailures)
{
    double g = 0.0;
    EXPECT_EQ(zgamma(1.0, &g), 0);
    EXPECT_EQ(g, 1.0);
    EXPECT_EQ(zgamma(2.0, &g), 0);
    EXPECT_EQ(g, 1.0);
    EXPECT_EQ(zgamma(0.5, &g), 0);
    EXPECT_NEAR(g, std::sqrt(std::numbers::pi), 4e-16);
    EXPECT_EQ(zgamma(-1.5, &g), 0);
    EXPECT_NEAR(g, 4.0 * std::sqrt(std::numbers::pi) / 3.0, 1e-15);
    for (double x : {0.0, -2.0, -1.0, -3.0 + 1e-14, 171.7, -171.5, std::nan("")}) {
        g = 0.0;
        EXPECT_EQ(zgamma(x, &g), 1) << x;
        EXPECT_TRUE(is_missing_bits(g)) << x;
    }
    // just below the overflow threshold still works
    EXPECT_EQ(zgamma(171.6, &g), 0);
    EXPECT_NEAR(g / std::tgamma(171.6), 1.0, 1e-12);
}

TEST(Lgamma, SentinelsExactZerosAndBranchSwitch)
{
    EXPECT_EQ(zlgamma(1.0), 0.0);
    EXPECT_EQ(zlgamma(2.0), 0.0);
    EXPECT_EQ(zlgamma(0.0), -99.0);
    EXPECT_EQ(zlgamma(-3.0), -99.0);
    EXPECT_EQ(zlgamma(2.225073858507202e-308), -99.0);
    EXPECT_NE(zlgamma(4.5e-308), -99.0);
    // half-integer branch
    EXPECT_NEAR(zlgamma(0.5), 0.5 * std::log(std::numbers::pi), 1e-16);
    EXPECT_NEAR(zlgamma(10.5), std::lgamma(10.5), 2e-15 * std::lgamma(10.5));
    // the rational and Stirling branches meet at 15
    const double below = zlgamma(std::nextafter(15.0, 0.0)), at = zlgamma(15.0);
    EXPECT_NEAR(below, at, 1e-13);
    EXPECT_NEAR(zlgamma(14.999), std::lgamma(14.999), 1e-15 * std::lgamma(14.999));
}

TEST(Lbeta, SentinelAndLargeArgumentForm)
{
    EXPECT_EQ(zlbeta(1.0, 1.0), 0.0);
    EXPECT_EQ(zlbeta(0.0, 2.0), 99.0);
    EXPECT_EQ(zlbeta(2.0, -1.0), 99.0);
    const double direct = zlgamma(0.5) + zlgamma(30.0) - zlgamma(30.5);
    EXPECT_NEAR(zlbeta(0.5, 30.0), direct, 1e-14);
    EXPECT_EQ(zlbeta(3.0, 7.0), zlbeta(7.0, 3.0));
}

TEST(MultivariateGamma, DomainAndStatuses)
{
    double out = 0.0;
    EXPECT_EQ(zlgammaMV(3.0, 1, &out), 0);
    EXPECT_EQ(out, zlgamma(3.0));
    EXPECT_EQ(zlgammaMV(1.0, 3, &out), 1);  // a - (p-1)/2 = 0
    EXPECT_TRUE(is_missing_bits(out));
    EXPECT_EQ(zlgammaMV(3.0, 0, &out), 1);
    EXPECT_TRUE(is_missing_bits(out));

    out = 123.0;
    EXPECT_EQ(zlbetaMV(1.0, 5.0, 3, &out), 1);  // a <= (p-1)/2
    EXPECT_EQ(zlbetaMV(5.0, 1.0, 3, &out), 1);
    EXPECT_EQ(zlbetaMV(5.0, 5.0, 0, &out), 1);
    EXPECT_EQ(out, 123.0);  // not written on failure
    EXPECT_EQ(zlbetaMV(2.0, 3.0, 1, &out), 0);
    EXPECT_EQ(out, zlbeta(2.0, 3.0));
}

// ---------------------------------------------------------------- polygamma

TEST(Digamma, EulerConstantAndPoles)
{
    double r = 0.0;
    EXPECT_EQ(zdigama(1.0, &r), 0);
    EXPECT_NEAR(r, -0.5772156649015329, 2e-16);
    for (double x : {-1.0, 0.0, 1e-13, -5.0 + 1e-12, -3e9}) {
        r = 0.0;
        EXPECT_EQ(zdigama(x, &r), 1) << x;
        EXPECT_TRUE(is_missing_bits(r)) << x;
    }
    // 1e-11 from a pole is still computed (1e-12 relative guard)
    EXPECT_EQ(zdigama(-2.0 + 1e-10, &r), 0);
    EXPECT_NEAR(r * 1e-10, -1.0, 1e-4);  // psi ~ -1/(x + 2) near the pole
}

TEST(Trigamma, ZetaTwoPolesAndReflection)
{
    int fail = -1;
    EXPECT_NEAR(ztigama(1.0, &fail), std::numbers::pi * std::numbers::pi / 6.0, 5e-16 * std::numbers::pi * std::numbers::pi / 6.0);
    EXPECT_EQ(fail, 0);
    EXPECT_EQ(ztigama(-2.0, &fail), -1e35);
    EXPECT_EQ(fail, 1);
    EXPECT_EQ(ztigama(0.0, &fail), -1e35);
    EXPECT_EQ(fail, 1);
    // beyond 1e35 the leading term alone
    EXPECT_EQ(ztigama(1e36, &fail), 1e-36);
    EXPECT_EQ(fail, 0);
}

// ---------------------------------------------------------------- Mills ratio

TEST(MillsRatio, KnownValuesAndContinuedFractionSwitch)
{
    double r = 0.0;
    EXPECT_EQ(zmillsr(0.0, &r), 0);
    EXPECT_NEAR(r, std::sqrt(std::numbers::pi / 2.0), 4e-16);
    EXPECT_EQ(zmillsr(-20.0, &r), 0);
    EXPECT_EQ(r, std::exp(0.5 * 400.0 + 0.9189385332046728));
    double below = 0.0, at = 0.0;
    EXPECT_EQ(zmillsr(std::nextafter(5.0, 0.0), &below), 0);
    EXPECT_EQ(zmillsr(5.0, &at), 0);
    EXPECT_NEAR(below, at, 4e-15 * at);
    // huge arguments settle at once on 1/x
    EXPECT_EQ(zmillsr(1e200, &r), 0);
    EXPECT_DOUBLE_EQ(r, 1e-200);
}

// ---------------------------------------------------------------- Bessel

TEST(Bessel, ZeroArgumentAndRefusals)
{
    BesselRequest req{};
    req.x = 0.0;
    req.order = 0.0;
    EXPECT_EQ(zibess(&req), 0);
    EXPECT_EQ(req.result, 1.0);
    req = BesselRequest{};
    req.order = 2.5;
    EXPECT_EQ(zibess(&req), 0);
    EXPECT_EQ(req.result, 0.0);
    req = BesselRequest{};
    req.order = 2.5;
    req.mode = 2;
    EXPECT_EQ(zibess(&req), 0);
    EXPECT_EQ(req.result, -1.3407807929943e+154);
    for (double x : {-1.0, std::nan("")}) {
        req = BesselRequest{};
        req.x = x;
        req.order = 1.0;
        EXPECT_EQ(zibess(&req), 1);
        EXPECT_EQ(req.status, 1);
        EXPECT_EQ(req.result, -1.7976931348623157e+308);
    }
    req = BesselRequest{};
    req.x = 1.0;
    req.order = -0.5;
    EXPECT_EQ(zibess(&req), 1);
    EXPECT_EQ(req.result, -1.7976931348623157e+308);
}

TEST(Bessel, MethodsAgreeAcrossTheirSwitches)
{
    // either side of x = 2, 12 and 17 and of nu = 35 the value moves smoothly
    struct Pair {
        double x0, nu0, x1, nu1;
    };
    const Pair pairs[] = {{std::nextafter(2.0, 0.0), 0.5, 2.0, 0.5},
                          {12.0, 3.0, std::nextafter(12.0, 20.0), 3.0},
                          {std::nextafter(17.0, 0.0), 2.0, 17.0, 2.0},
                          {60.0, 35.0, 60.0, std::nextafter(35.0, 40.0)}};
    for (const auto& p : pairs) {
        BesselRequest a{}, b{};
        a.x = p.x0;
        a.order = p.nu0;
        a.mode = 2;
        b.x = p.x1;
        b.order = p.nu1;
        b.mode = 2;
        EXPECT_EQ(zibess(&a), 0);
        EXPECT_EQ(zibess(&b), 0);
        EXPECT_NEAR(a.result, b.result, 1e-12 * std::fmax(1.0, std::fabs(a.result))) << p.x0 << " " << p.nu0;
    }
}

TEST(Bessel, ScaledModeAvoidsOverflow)
{
    BesselRequest req{};
    req.x = 1000.0;
    req.order = 1.0;
    req.mode = 0;
    EXPECT_EQ(zibess(&req), 1);
    EXPECT_GT(req.result, 709.0);  // the log value is kept
    req = BesselRequest{};
    req.x = 1000.0;
    req.order = 1.0;
    req.mode = 1;
    EXPECT_EQ(zibess(&req), 0);
    // e^-x I_1(x) ~ 1/sqrt(2 pi x) (1 - 3/(8x))
    EXPECT_NEAR(req.result, 1.0 / std::sqrt(2000.0 * std::numbers::pi) * (1.0 - 3.0 / 8000.0), 1e-8);
}

}  // namespace
}  // namespace qel
