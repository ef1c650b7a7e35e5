// Incomplete gamma, chi-square and c4 routines and the gamma request against R (pgamma,
// qgamma, qchisq; scripts/oracles/beta_t_gamma.R) and mpmath (c4; beta_t_gamma.py), with
// the sentinels and statuses their callers rely on.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "numeric/gamma.h"
#include "tests/support/fixture_rows.h"

namespace qel {
namespace {

using Row = qeltest::FixtureRow;

std::vector<Row> read_fixture(const std::string& name) { return qeltest::read_fixture_rows(name); }
bool is_missing_bits(double x) { return std::bit_cast<std::uint64_t>(x) == missing_value_bits; }

double rel_err(double got, double want) { return qeltest::relative_error(got, want); }

// Relative tolerance on the smaller tail.
//  - Away from the centre the prefactor G = (w-1) ln x - x - ln Gamma(w) (w = a, or a + 1
//    for a < 1) is summed from terms of a few hundred or thousand, and their rounding
//    (about their size x 2^-53, absolute) is the tail's relative error. Near the centre
//    of a shape of 10 or more, G has no such terms.
//  - Upper tails of a shape below 1 lose log10(x/a) digits to the shift
//    Q(a) = Q(a+1) - e^G: the fraction's own tolerance grows by x/a.
//  - The Wilson-Hilferty form is an approximation: 1e-10 within 5 standard deviations,
//    1e-9 further out.
double pq_tolerance(const std::string& group, double x, double a)
{
    if (group == "wilson_hilferty") return 1e-10;
    if (group == "wh_tail") return 1e-9;
    const double w = a < 1.0 ? a + 1.0 : a;
    double tol = 3e-14;
    if (!(w >= 10.0 && std::fabs(x / w - 1.0) <= 0.3)) {
        tol += 1.5e-16 * (std::fabs((w - 1.0) * std::log(x)) + x + std::fabs(std::lgamma(w)));
    }
    if (a < 1.0 && x > a + 1.0) tol = std::fmax(tol, 3e-15 * x / a);
    return tol;
}

// The density is e^G: its error is the absolute error of G.
double density_tolerance(const std::string& group, double x, double a, double d)
{
    if (group == "wilson_hilferty" || group == "wh_tail") return 2e-14 + 2e-16 * std::fabs(std::log(d));
    return pq_tolerance(group, x, std::fmax(a, 1.0));
}

// ---------------------------------------------------------------- zigamma

TEST(Zigamma, TailsAndDensityMatchR)
{
    const auto rows = read_fixture("gamma_pq.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& r : rows) {
        const double x = r.v[0], a = r.v[1], p_ref = r.v[2], q_ref = r.v[3], d_ref = r.v[4];
        double p = 0, q = 0, d = 0;
        SCOPED_TRACE(r.group + " x=" + std::to_string(x) + " a=" + std::to_string(a));
        ASSERT_EQ(zigamma(x, a, &p, &q, &d), 0);
        const double tol = pq_tolerance(r.group, x, a);
        if (p_ref <= q_ref) {
            EXPECT_LE(rel_err(p, p_ref), tol) << p << " vs " << p_ref;
            EXPECT_LE(std::fabs(q - q_ref), tol * p_ref + 2.3e-16);
        } else {
            EXPECT_LE(rel_err(q, q_ref), tol) << q << " vs " << q_ref;
            EXPECT_LE(std::fabs(p - p_ref), tol * q_ref + 2.3e-16);
        }
        EXPECT_LE(rel_err(d, d_ref), density_tolerance(r.group, x, a, d_ref)) << d << " vs " << d_ref;
    }
}

TEST(Zigamma, EdgeValuesAndFailure)
{
    double p = 9, q = 9, d = 9;
    ASSERT_EQ(zigamma(0, 2, &p, &q, &d), 0);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(q, 1.0);
    EXPECT_EQ(d, 0.0);
    ASSERT_EQ(zigamma(0, 1, &p, &q, &d), 0);
    EXPECT_EQ(d, 1.0);
    ASSERT_EQ(zigamma(3, 0, &p, &q, &d), 0);
    EXPECT_EQ(p, 1.0);
    EXPECT_EQ(q, 0.0);
    EXPECT_EQ(d, 0.0);
    for (auto [x, a] : {std::pair{1.0, -1.0}, {-1.0, 2.0}, {std::nan(""), 2.0}, {1.0, std::nan("")}}) {
        p = q = d = 9;
        EXPECT_EQ(zigamma(x, a, &p, &q, &d), 1);
        EXPECT_EQ(p, -2.0);
        EXPECT_EQ(q, -2.0);
        EXPECT_EQ(d, 0.0);
    }
}

// The smaller tail to `tol` relative, the other to the same absolute amount; subnormal
// tails carry only their absolute precision.
void expect_tails_near(double p, double q, double p_ref, double q_ref, double tol)
{
    if (std::fmin(p_ref, q_ref) < 1e-300) {
        EXPECT_LE(std::fabs(std::fmin(p, q) - std::fmin(p_ref, q_ref)), 1e-310);
    } else if (p_ref <= q_ref) {
        EXPECT_LE(rel_err(p, p_ref), tol) << p << " vs " << p_ref;
        EXPECT_LE(std::fabs(q - q_ref), tol * p_ref + 2.3e-16);
    } else {
        EXPECT_LE(rel_err(q, q_ref), tol) << q << " vs " << q_ref;
        EXPECT_LE(std::fabs(p - p_ref), tol * q_ref + 2.3e-16);
    }
}

// Near the centre of shapes from about 1e5 to 1e9 the power series needs more than its
// 2000 terms (below the mean) and Legendre's fraction more than its 1000 steps (just above
// it, where it is also imprecise); Temme's uniform expansion takes over there. Against R
// pgamma and qchisq (scripts/oracles/gamma_large_shape.R): the smaller tail to 2e-14
// relative near the centre (3e-14 below a shape of 1e5, the series and fraction); k
// standard deviations out the tail is about e^-(k^2/2) times a factor, and the rounding of
// that exponent (a few units in its last place) adds about 8e-16 k^2/2.
TEST(Zigamma, LargeShapesNearTheCentreMatchR)
{
    const auto rows = read_fixture("gamma_large_shape.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& r : rows) {
        if (r.group != "pgamma") continue;
        const double x = r.v[0], a = r.v[1], p_ref = r.v[2], q_ref = r.v[3];
        SCOPED_TRACE("x=" + std::to_string(x) + " a=" + std::to_string(a));
        double p = 9, q = 9, d = 9;
        ASSERT_EQ(zigamma(x, a, &p, &q, &d), 0);
        const double k = (x - a) / std::sqrt(a);
        expect_tails_near(p, q, p_ref, q_ref, (a < 1e5 ? 3e-14 : 2e-14) + 8e-16 * k * k / 2.0);
    }
}

// Within a quarter of the shape of the centre, from a shape of 20 (power series and
// Legendre's fraction) across 1e3, where Temme's expansion takes over, to 2e5, against
// 50-digit values (scripts/oracles/gamma_centre_shapes.py): the smaller tail to 2e-14
// relative, plus the rounding of its exponent k standard deviations out (as above).
TEST(Zigamma, CentreOfShapesFrom20To2e5MatchesMpmath)
{
    const auto rows = read_fixture("gamma_centre_shapes.csv");
    std::map<double, int> per_shape;
    for (const auto& r : rows) {
        const double x = r.v[0], a = r.v[1], p_ref = r.v[2], q_ref = r.v[3];
        SCOPED_TRACE("x=" + std::to_string(x) + " a=" + std::to_string(a));
        double p = 9, q = 9, d = 9;
        ASSERT_EQ(zigamma(x, a, &p, &q, &d), 0);
        ++per_shape[a];
        const double k = (x - a) / std::sqrt(a);
        expect_tails_near(p, q, p_ref, q_ref, 2e-14 + 8e-16 * k * k / 2.0);
    }
    EXPECT_EQ(per_shape.size(), 13u);
}

TEST(ChiSquare, QuantilesOfLargeDegreesOfFreedomMatchR)
{
    // chi-square confidence limits of samples above about 200,000
    const auto rows = read_fixture("gamma_large_shape.csv");
    int n = 0;
    for (const auto& r : rows) {
        if (r.group != "qchisq") continue;
        ++n;
        double x = -1;
        ASSERT_EQ(zqc(r.v[0], r.v[1], &x), 0) << r.v[0] << " df=" << r.v[1];
        EXPECT_LE(rel_err(x, r.v[2]), 1e-12) << r.v[0] << " df=" << r.v[1];
    }
    EXPECT_GT(n, 0);
}

// The chi-square quantiles of the confidence limits of a standard deviation, against roots
// of the regularised incomplete gamma by mpmath (scripts/oracles/noncentral_quantiles.py).
TEST(ChiSquare, QuantilesToTheLastBitsAgainstMpmath)
{
    int n = 0;
    for (const auto& r : read_fixture("noncentral_quantiles.csv")) {
        if (r.group != "chisq") continue;
        ++n;
        double x = -1;
        ASSERT_EQ(zqc(r.v[0], r.v[1], &x), 0) << r.v[0] << " df=" << r.v[1];
        EXPECT_LE(rel_err(x, r.v[3]), 2e-14) << r.v[0] << " df=" << r.v[1] << ": " << x << " vs " << r.v[3];
    }
    EXPECT_GT(n, 20);
}

TEST(Zigamma, HugeShapeBandEdges)
{
    // Inside the Wilson-Hilferty band and just outside it (continued fractions): far in the
    // tail on both sides, the tails are exactly 0 and 1.
    const double a = 1e9;
    const double band = 0.02 * a + 0.7 * std::sqrt(a);
    for (double x : {a - band - 1.0, a - band + 1.0, a + band - 1.0, a + band + 1.0}) {
        double p = 9, q = 9, d = 9;
        ASSERT_EQ(zigamma(x, a, &p, &q, &d), 0) << x;
        EXPECT_EQ(x < a ? p : q, 0.0) << x;
        EXPECT_EQ(x < a ? q : p, 1.0) << x;
    }
}

// ---------------------------------------------------------------- chi-square

TEST(ChiSquare, UpperTailsAndQuantilesMatchR)
{
    const auto rows = read_fixture("gamma_chisq.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.group + " " + std::to_string(r.v[0]) + " df=" + std::to_string(r.v[1]));
        if (r.group == "qchisq") {
            double x = -1;
            ASSERT_EQ(zqc(r.v[0], r.v[1], &x), 0);
            EXPECT_LE(rel_err(x, r.v[2]), 1e-12) << x << " vs " << r.v[2];
        } else {
            EXPECT_LE(rel_err(zpgx2f(r.v[0], r.v[1]), r.v[2]), 2e-14);
            if (r.v[1] == std::trunc(r.v[1])) {
                EXPECT_EQ(zpgx2(r.v[0], static_cast<int>(r.v[1])), zpgx2f(r.v[0], r.v[1]));
            }
            if (r.v[1] == 1.0) {
                EXPECT_EQ(zpgx2DF1(r.v[0]), zpgx2f(r.v[0], 1.0));
            }
        }
    }
}

TEST(ChiSquare, SentinelsAndRefusals)
{
    EXPECT_NEAR(zpgx2(3.841458820694124, 1), 0.05, 1e-15);
    EXPECT_EQ(zpgx2DF1(0.0), 1.0);
    EXPECT_EQ(zpgx2DF1(2.225073858507202e-308), 1.0);
    EXPECT_TRUE(is_missing_bits(zpgx2(-1.0, 3)));
    EXPECT_TRUE(is_missing_bits(zpgx2f(1.0, -2.0)));

    double x = 0;
    ASSERT_EQ(zqc(0.95, 1, &x), 0);
    EXPECT_NEAR(x, 3.841458820694124, 1e-12);
    ASSERT_EQ(zqc(0.0, 5, &x), 0);
    EXPECT_EQ(x, 0.0);
    for (auto [p, df] : {std::pair{0.9999999999999, 5.0}, {0.5, 1e14}, {-0.1, 5.0}, {0.5, 0.0}, {std::nan(""), 5.0}, {0.5, std::nan("")}}) {
        x = 7.0;
        EXPECT_EQ(zqc(p, df, &x), 1) << p << " " << df;
        EXPECT_EQ(x, 7.0);
    }
}

TEST(ChiSquare, QuantileThroughNoncentralRequestMatchesR)
{
    // zqcl answers through the noncentral chi-square request with nc = 0, whose search
    // accepts a log odds within 1e-7 of the target's
    for (const auto& r : read_fixture("gamma_chisq.csv")) {
        if (r.group != "qchisq" || r.v[0] > 1.0 - 1.053671212772351e-08) continue;
        double x = -1;
        ASSERT_EQ(zqcl(r.v[0], r.v[1], &x), 0) << r.v[0] << " df=" << r.v[1];
        EXPECT_LE(rel_err(x, r.v[2]), 1e-7) << r.v[0] << " df=" << r.v[1];
    }
    double x = 7.0;
    EXPECT_EQ(zqcl(1.0, 3, &x), 1);
    EXPECT_EQ(zqcl(0.5, 0.0, &x), 1);
    EXPECT_EQ(zqcl(-0.1, 3, &x), 1);
    EXPECT_EQ(x, 7.0);
    EXPECT_EQ(zqcl(0.0, 3, &x), 0);
    EXPECT_EQ(x, 0.0);
}

// ---------------------------------------------------------------- c4

TEST(C4, MatchesMpmath)
{
    const auto rows = read_fixture("gamma_c4.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& r : rows) {
        double c4 = 0;
        ASSERT_EQ(zqc4(r.v[0], &c4), 0);
        EXPECT_LE(rel_err(c4, r.v[1]), 1e-13) << "n=" << r.v[0] << " " << c4 << " vs " << r.v[1];
    }
    double c4 = 0;
    ASSERT_EQ(zqc4(2, &c4), 0);
    EXPECT_NEAR(c4, std::sqrt(2.0 / 3.141592653589793), 1e-15);
    ASSERT_EQ(zqc4(1, &c4), 0);
    EXPECT_EQ(c4, 1.0);
    for (double n : {0.0, -3.0, 0.5, std::nan("")}) {
        c4 = 0;
        EXPECT_EQ(zqc4(n, &c4), 1) << n;
        EXPECT_TRUE(is_missing_bits(c4));
    }
}

// ---------------------------------------------------------------- log density

TEST(Zldngam, MatchesRAndEdges)
{
    for (const auto& r : read_fixture("gamma_pq.csv")) {
        if (r.v[4] == 0.0) continue;  // density below the double range
        double out = 0;
        ASSERT_EQ(zldngam(r.v[0], r.v[1], &out), 0);
        EXPECT_LE(std::fabs(out - r.v[7]), 2e-14 * std::fmax(1.0, std::fabs(r.v[7]))) << r.v[0] << " " << r.v[1];
    }
    double out = 9;
    ASSERT_EQ(zldngam(0, 1, &out), 0);
    EXPECT_EQ(out, 0.0);
    ASSERT_EQ(zldngam(0, 2, &out), 0);
    EXPECT_TRUE(is_missing_bits(out));
    out = 9;
    EXPECT_EQ(zldngam(-1, 2, &out), 1);
    EXPECT_EQ(zldngam(1, 0, &out), 1);
    EXPECT_EQ(out, 9.0);
}

// ---------------------------------------------------------------- the request

DistRequest probability_request(double x, double a, std::int32_t op = dist_probability)
{
    DistRequest r{};
    r.operation = op;
    r.x = x;
    r.a = a;
    return r;
}

// Smaller tail: the error of its logarithm is the tail's relative error; larger tail
// ln(1 - T) ~ -T: relative error on the log value.
void expect_log_tails(const DistRequest& r, double lp, double lq, double tol)
{
    const bool lower_smaller = lp < lq;
    const double ls = lower_smaller ? r.log_lower : r.log_upper;
    const double ls_ref = lower_smaller ? lp : lq;
    const double ll = lower_smaller ? r.log_upper : r.log_lower;
    const double ll_ref = lower_smaller ? lq : lp;
    EXPECT_LE(std::fabs(ls - ls_ref), tol * std::fmax(1.0, std::fabs(ls_ref))) << ls << " vs " << ls_ref;
    EXPECT_LE(rel_err(ll, ll_ref), tol) << ll << " vs " << ll_ref;
}

// The log-scale Wilson-Hilferty form has no correction term; the asymptotic expansion
// stops at terms below 1e-12 of its sum.
double log_tolerance(const std::string& group, double x, double a)
{
    if (group == "wilson_hilferty") return 1e-7;
    if (group == "wh_tail") return 3e-6;
    if (group == "asymptotic") return 1e-12;
    if (group == "integration") return 1e-11;
    return pq_tolerance(group, x, a);
}

TEST(Zloggam, LogTailsMatchR)
{
    auto rows = read_fixture("gamma_pq.csv");
    for (const auto& r : read_fixture("gamma_log.csv")) {
        // same columns as gamma_pq.csv apart from the plain-scale values
        rows.push_back(Row{r.group, {r.v[0], r.v[1], 0, 0, 0, r.v[2], r.v[3], r.v[4]}});
    }
    for (const auto& row : rows) {
        const double x = row.v[0], a = row.v[1];
        SCOPED_TRACE(row.group + " x=" + std::to_string(x) + " a=" + std::to_string(a));
        DistRequest r = probability_request(x, a, dist_probability | dist_log_density);
        ASSERT_EQ(zloggam(&r), 0);
        expect_log_tails(r, row.v[5], row.v[6], log_tolerance(row.group, x, a));
        EXPECT_LE(std::fabs(r.log_density - row.v[7]),
                  density_tolerance(row.group, x, a, std::exp(row.v[7])) * std::fmax(1.0, std::fabs(row.v[7])))
            << r.log_density;
    }
}

TEST(Zloggam, MethodChoice)
{
    struct Case {
        double x, a;
        std::int32_t method;
    };
    const double big = 1e7;
    const Case cases[] = {
        {0.5, 0.5, gamma_method_series},
        {3, 2.5, gamma_method_upper_fraction},
        {1000, 5, gamma_method_asymptotic},
        {1e5 - 0.5 * std::sqrt(1e5), 1e5, gamma_method_lower_fraction},  // series runs out
        {big - 0.5 * std::sqrt(big), big, gamma_method_integration},     // both fractions too
        {1e9 + 1e5, 1e9, gamma_method_wilson_hilferty},
    };
    for (const auto& c : cases) {
        DistRequest r = probability_request(c.x, c.a);
        ASSERT_EQ(zloggam(&r), 0) << c.x;
        EXPECT_EQ(r.gamma.method, c.method) << c.x << " " << c.a;
    }
}

TEST(Zloggam, OperationsAndRefusals)
{
    for (std::int32_t op : {0, 8, -1, 9}) {
        DistRequest r = probability_request(2, 3, op);
        EXPECT_EQ(zloggam(&r), 1) << op;
    }
    // entry floors
    DistRequest r = probability_request(2, 3);
    ASSERT_EQ(zloggam(&r), 0);
    EXPECT_EQ(r.tolerance, 8.881784197001256e-16);
    EXPECT_EQ(r.scale_floor, 2.225073858507202e-305 / 8.881784197001256e-16);
    // density alone
    r = probability_request(2, 3, dist_log_density);
    ASSERT_EQ(zloggam(&r), 0);
    EXPECT_EQ(r.log_lower, 0.0);                             // not computed
    EXPECT_NEAR(r.log_density, std::log(2.0) - 2.0, 1e-15);  // ln(x^2 e^-x / 2)
    // x = 0
    for (auto [a, ld] : {std::pair{0.5, 1.7976931348623157e308}, {1.0, 0.0}, {2.0, -1.7976931348623157e308}}) {
        r = probability_request(0, a);
        ASSERT_EQ(zloggam(&r), 0);
        EXPECT_EQ(r.log_lower, -1.7976931348623157e308);
        EXPECT_EQ(r.log_upper, 0.0);
        EXPECT_EQ(r.log_density, ld);
    }
    // refused arguments
    for (auto [x, a] : {std::pair{-1.0, 2.0}, {1.0, 1e-9}, {1.0, 0.0}, {std::nan(""), 2.0}}) {
        r = probability_request(x, a);
        EXPECT_EQ(zloggam(&r), 1) << x << " " << a;
    }
}

TEST(Zloggam, QuantileMatchesR)
{
    const auto rows = read_fixture("gamma_quantile.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        DistRequest r{};
        r.operation = dist_quantile | dist_probability;
        r.p = row.v[0];
        r.a = row.v[1];
        ASSERT_EQ(zloggam(&r), 0) << row.v[0] << " " << row.v[1];
        EXPECT_EQ(r.operation, dist_quantile | dist_probability);
        EXPECT_LE(rel_err(r.x, row.v[2]), 1e-9) << "p=" << row.v[0] << " a=" << row.v[1] << " " << r.x << " vs " << row.v[2];
    }
    for (auto [p, a] : {std::pair{0.0, 2.0}, {1.0 - 1e-8, 2.0}, {0.5, 1e-9}, {std::nan(""), 2.0}}) {
        DistRequest r{};
        r.operation = dist_quantile;
        r.p = p;
        r.a = a;
        EXPECT_EQ(zloggam(&r), 1) << p << " " << a;
    }
}

}  // namespace
}  // namespace qel
