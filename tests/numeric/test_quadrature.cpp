// Trapezoidal quadrature with step halving: integrals against mpmath references
// (scripts/oracles/quadrature.py), closed forms, the scaled mode far outside the double
// range, and the documented failure and edge paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/quadrature.h"
#include "tests/support/test_paths.h"

namespace qel {
namespace {

const double pi_value = 3.14159265358979323846;
const double log_root_two_pi = 0.91893853320467274178;  // ln sqrt(2 pi)

std::vector<std::map<std::string, std::string>> read_fixture(const std::string& name)
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/" + name);
    std::vector<std::map<std::string, std::string>> rows;
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        if (header.empty()) {
            header = cells;
            continue;
        }
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

// ---------------------------------------------------------------- scalar integrands

struct Data {
    QuadratureProblem* q = nullptr;
    double p = 0.0;
    double (*f)(double t, double p) = nullptr;
    int calls = 0;
    int fail_after = -1;   // integrand returns nonzero from this call on
    int abort_after = -1;  // integrand sets the abort flag from this call on
};

int plain(double t, void* data, double* value)
{
    auto* d = static_cast<Data*>(data);
    ++d->calls;
    if (d->fail_after >= 0 && d->calls > d->fail_after) return 3;
    if (d->abort_after >= 0 && d->calls > d->abort_after) d->q->abort_flag = 9;
    *value = d->f(t, d->p);
    return 0;
}

// Same formulas as the oracle script.
const std::map<std::string, double (*)(double, double)> integrands = {
    {"gauss_shift", [](double t, double p) { return std::exp(-(t - p) * (t - p) / 2); }},
    {"gauss_over_quadratic", [](double t, double p) { return std::exp(-t * t / 2) / (p + t * t); }},
    {"student_kernel", [](double t, double p) { return std::pow(1 + t * t / p, -(p + 1) / 2); }},
    {"logistic",
     [](double t, double p) {
         double e = std::exp(-t / p);
         return e / (p * (1 + e) * (1 + e));
     }},
    {"gamma_kernel", [](double t, double p) { return std::pow(t, p - 1) * std::exp(-t); }},
    {"lognormal_kernel",
     [](double t, double p) {
         double l = std::log(t) - p;
         return std::exp(-l * l / 2) / t;
     }},
    {"gauss_half", [](double t, double p) { return std::exp(-(t - p) * (t - p) / 2); }},
    {"beta_kernel", [](double t, double p) { return std::pow(t, p - 1) * std::pow(1 - t, 1.5); }},
    {"shifted_beta", [](double t, double p) { return std::pow(t - 2, p - 1) * (5 - t) * (5 - t); }},
    {"gauss_window", [](double t, double p) { return std::exp(-(t - p) * (t - p) / 2); }},
    {"cosine", [](double t, double p) { return std::cos(p * t); }},
    {"tiny_gauss", [](double t, double p) { return p * std::exp(-t * t / 2); }},
};

double gauss(double t, double) { return std::exp(-t * t / 2); }

// A zero-filled problem with the usual inputs.
QuadratureProblem problem(Data& d, int kind, double a, double b, double t0, double h0, double tolerance, int test)
{
    QuadratureProblem q{};
    q.tolerance = tolerance;
    q.lower_limit = a;
    q.upper_limit = b;
    q.start_point = t0;
    q.initial_step = h0;
    q.halving_limit = 20;
    q.interval_kind = kind;
    q.convergence_test = test;
    q.integrand = plain;
    q.integrand_data = &d;
    return q;
}

TEST(Zhrdys, OracleIntegralsOverEveryIntervalKind)
{
    const auto rows = read_fixture("quadrature_scalar.csv");
    ASSERT_EQ(rows.size(), 12u);
    for (const auto& row : rows) {
        const std::string name = row.at("name");
        const int kind = std::stoi(row.at("kind"));
        const double a = std::stod(row.at("a")), b = std::stod(row.at("b")), p = std::stod(row.at("p"));
        const double t0 = std::stod(row.at("t0")), h0 = std::stod(row.at("h0"));
        const double expected = std::stod(row.at("integral"));
        for (int test : {0, 1}) {
            Data d;
            d.f = integrands.at(name);
            d.p = p;
            QuadratureProblem q = problem(d, kind, a, b, t0, h0, 1e-12, test);
            d.q = &q;
            double result = -1.0;
            ASSERT_EQ(zhrdys(&q, &result), 0) << name << " test " << test;
            EXPECT_EQ(result, q.estimate);
            // Relative test: 1e-10 relative. Mixed test: the absolute part 1e-12 may end it
            // earlier for integrals of small size.
            const double allowed = test == 1 ? 1e-10 * std::fabs(expected) : 1e-10 * std::fabs(expected) + 1e-11;
            EXPECT_NEAR(result, expected, allowed) << name << " test " << test;
            EXPECT_GE(q.halving_count, 1) << name;
            EXPECT_EQ(q.end_reached, 0) << name;
        }
    }
}

TEST(Zhrdys, MixedTestStopsOnTheAbsoluteToleranceForSmallIntegrals)
{
    // The integral is 2.5e-20: far below the absolute tolerance, so the mixed test accepts
    // the first halving, while the relative test goes on until the step is fine enough.
    int halvings[2] = {0, 0};
    for (int test : {0, 1}) {
        Data d;
        d.f = integrands.at("tiny_gauss");
        d.p = 1e-20;
        QuadratureProblem q = problem(d, 1, 0, 0, 0.0, 3.0, 1e-10, test);
        double result = 0.0;
        ASSERT_EQ(zhrdys(&q, &result), 0);
        halvings[test] = q.halving_count;
        if (test == 1) {
            EXPECT_NEAR(result, 1e-20 * std::sqrt(2 * pi_value), 1e-30);
        }
    }
    EXPECT_EQ(halvings[0], 1);
    EXPECT_GE(halvings[1], 3);
}

// exp(-t^2/2) below sqrt(2), zero above: the jump keeps the trapezoid error of order h.
double gauss_cut(double t, double) { return t < std::sqrt(2.0) ? std::exp(-t * t / 2) : 0.0; }

TEST(Zhrdys, TightTestKeyDemandsMoreAgreement)
{
    // With an error of order h the factor tau^(3/4) instead of tau^(1/2) needs about
    // log2(10) more halvings at tau = 1e-4.
    int halvings[2] = {0, 0};
    for (int tight : {0, 1}) {
        Data d;
        d.f = gauss_cut;
        QuadratureProblem q = problem(d, 1, 0, 0, 0.0, 1.0, 1e-4, 1);
        q.tight_test_key = tight ? 1234567 : 7654321;
        double result = 0.0;
        ASSERT_EQ(zhrdys(&q, &result), 0);
        halvings[tight] = q.halving_count;
    }
    EXPECT_GE(halvings[1], halvings[0] + 2);
}

// ---------------------------------------------------------------- scaled mode

// exp(-(t - shift)^2/2 + c) in base `base`, returned as base^(L - e) with e the running
// maximum of L truncated toward zero (L the base-`base` logarithm of the value).
struct ScaledData {
    QuadratureProblem* q = nullptr;
    double c = 0.0;
    double shift = 0.0;
};

int scaled_gauss(double t, void* data, double* value)
{
    auto* d = static_cast<ScaledData*>(data);
    QuadratureProblem* q = d->q;
    const double L = (-(t - d->shift) * (t - d->shift) / 2 + d->c) / std::log(q->scale_base);
    if (L > static_cast<double>(q->integrand_exponent) && L < 2e9) q->integrand_exponent = static_cast<std::int32_t>(std::trunc(L));
    *value = std::pow(q->scale_base, L - static_cast<double>(q->integrand_exponent));
    return 0;
}

TEST(Zhrdys, ScaledModeFarOutsideTheDoubleRange)
{
    struct Case {
        double c, base, t0;
        int kind;
        double a;
        std::int32_t start_exponent;
    };
    const Case cases[] = {
        {1000.0, 2.718281828459045, 0.0, 1, 0.0, -2147483647},
        {1000.0, 2.718281828459045, 3.0, 1, 0.0, -2147483647},  // the exponent grows after the start value
        {1e6, 2.718281828459045, -2.0, 1, 0.0, -100000},
        {-5000.0, 10.0, 1.5, 1, 0.0, -100000},  // far below the smallest double
        {1000.0, 2.0, 0.5, 1, 0.0, -2147483647},
        {800.0, 2.718281828459045, 0.0, 2, -4.0, -100000},  // half line [-4, inf)
    };
    for (const auto& c : cases) {
        ScaledData d;
        d.c = c.c;
        QuadratureProblem q{};
        d.q = &q;
        q.tolerance = 1e-12;
        q.start_point = c.t0;
        q.lower_limit = c.a;
        q.initial_step = 1.0;
        q.halving_limit = 10;
        q.interval_kind = c.kind;
        q.convergence_test = 1;
        q.scale_base = c.base;
        q.scaled = 1;
        q.current_exponent = c.start_exponent;
        q.integrand_exponent = c.start_exponent;
        q.integrand = scaled_gauss;
        q.integrand_data = &d;
        double result = 0.0;
        ASSERT_EQ(zhrdys(&q, &result), 0) << c.c << " " << c.t0;
        const double log_value = std::log(result) + q.current_exponent * std::log(c.base);
        // ln of sqrt(2 pi) e^c, over the half line [-4, inf) times Phi(4).
        double expected = c.c + log_root_two_pi;
        if (c.kind == 2) expected += std::log(0.5 * std::erfc(-4.0 / std::sqrt(2.0)));
        EXPECT_NEAR(log_value, expected, 1e-11 * std::fabs(expected)) << c.c << " " << c.t0;
        EXPECT_NEAR(q.current_exponent * std::log(c.base), c.c, std::log(c.base) + 1e-6);
    }
}

TEST(Zhrdys, ScaledGaussTailMatchesOracle)
{
    // ln of the integral of exp(-t^2/2) over [a, inf): the value itself underflows a double.
    const auto rows = read_fixture("quadrature_scaled.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        const double a = std::stod(row.at("a"));
        const double expected = std::stod(row.at("log_integral"));
        ScaledData d;
        QuadratureProblem q{};
        d.q = &q;
        q.tolerance = 1e-12;
        q.start_point = a;  // on the limit: the start moves to x0 = h0
        q.lower_limit = a;
        q.initial_step = 1.0;
        q.halving_limit = 12;
        q.interval_kind = 2;
        q.convergence_test = 1;
        q.scale_base = 2.718281828459045;
        q.scaled = 1;
        q.current_exponent = -100000;
        q.integrand_exponent = -100000;
        q.integrand = scaled_gauss;
        q.integrand_data = &d;
        double result = 0.0;
        ASSERT_EQ(zhrdys(&q, &result), 0) << a;
        EXPECT_EQ(q.start_point, 1.0);
        const double log_value = std::log(result) + q.current_exponent;
        EXPECT_NEAR(log_value, expected, 1e-10 * std::fabs(expected)) << a;
    }
}

TEST(Zhrdys, SmallLogarithmAcceptance)
{
    // The normal density integrates to 1, whose logarithm 0 a relative test can settle only
    // when two estimates agree to the last bit; the acceptance of |log| < tau ends at the first
    // halving, whose estimate is already within 1e-15.
    int halvings[2] = {0, 0};
    for (int accept : {0, 1}) {
        ScaledData d;
        d.c = -log_root_two_pi;
        QuadratureProblem q{};
        d.q = &q;
        q.tolerance = 1e-10;
        q.initial_step = 1.0;
        q.halving_limit = 8;
        q.interval_kind = 1;
        q.convergence_test = 1;
        q.scale_base = 2.718281828459045;
        q.scaled = 1;
        q.small_log_acceptance = accept;
        q.current_exponent = -100000;
        q.integrand_exponent = -100000;
        q.integrand = scaled_gauss;
        q.integrand_data = &d;
        double result = -1.0;
        const int rc = zhrdys(&q, &result);
        halvings[accept] = q.halving_count;
        if (accept) {
            ASSERT_EQ(rc, 0);
            EXPECT_NEAR(result * std::exp(q.current_exponent), 1.0, 1e-14);
        }
    }
    EXPECT_EQ(halvings[1], 1);
    EXPECT_GE(halvings[0], 2);
}

// ---------------------------------------------------------------- failures and edges

TEST(Zhrdys, HalvingLimitAndNoTest)
{
    const double expected = std::sqrt(2 * pi_value);
    struct Case {
        int test, limit;
    };
    for (const Case c : {Case{2, 5}, Case{-1, 3}, Case{1, 0}, Case{0, 0}}) {
        Data d;
        d.f = gauss;
        QuadratureProblem q = problem(d, 1, 0, 0, 0.0, 1.0, 1e-10, c.test);
        q.halving_limit = c.limit;
        double result = -1.0;
        EXPECT_EQ(zhrdys(&q, &result), 1) << c.test << " " << c.limit;
        EXPECT_EQ(result, -1.0);  // untouched
        EXPECT_EQ(q.halving_count, c.limit + 1);
        // The latest estimate stays in the record (at step 1 already within 2e-8).
        EXPECT_NEAR(q.estimate, expected, 2e-8);
    }
}

TEST(Zhrdys, CountCapEndsSlowConvergence)
{
    Data d;
    d.f = gauss_cut;
    QuadratureProblem q = problem(d, 1, 0, 0, 0.0, 1.0, 1e-14, 1);
    q.halving_limit = 40;
    double result = -1.0;
    EXPECT_EQ(zhrdys(&q, &result), 1);
    EXPECT_GT(std::max(q.left_count, q.right_count), 32767);
    EXPECT_LT(q.halving_count, 40);
    const int capped_halvings = q.halving_count;

    // A larger evaluation cap allows more halvings.
    Data d2;
    d2.f = gauss_cut;
    QuadratureProblem q2 = problem(d2, 1, 0, 0, 0.0, 1.0, 1e-14, 1);
    q2.halving_limit = 40;
    q2.evaluation_cap = 1 << 20;
    EXPECT_EQ(zhrdys(&q2, &result), 1);
    EXPECT_GT(q2.halving_count, capped_halvings);
    EXPECT_GT(std::max(q2.left_count, q2.right_count), 1 << 20);
}

TEST(Zhrdys, StartConversion)
{
    struct Case {
        int kind;
        double a, b, t0, h0, x0;
    };
    const Case cases[] = {
        {2, 1.0, 0.0, 0.5, 0.25, 0.25},       // t0 below a: x0 = h0
        {2, 1.0, 0.0, 1.0, 0.5, 0.5},         // t0 on a
        {2, 1.0, 0.0, 3.0, 1.0, 2.0},         // x0 = t0 - a
        {3, 0.0, 2.0, 0.5, 1.0, 1.0 / 3.0},   // (t0 - a)/(b - t0)
        {3, 0.0, 2.0, 2.0 - 1e-9, 1.0, 1.0},  // within 1.05e-8 |b| of b
        {3, 0.0, 2.0, 3.0, 1.0, 1.0},         // outside [a, b]
        {3, 0.0, 2.0, -1.0, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        Data d;
        d.f = gauss;
        QuadratureProblem q = problem(d, c.kind, c.a, c.b, c.t0, c.h0, 1e-10, 1);
        double result = 0.0;
        ASSERT_EQ(zhrdys(&q, &result), 0) << c.kind << " " << c.t0;
        EXPECT_DOUBLE_EQ(q.start_point, c.x0) << c.kind << " " << c.t0;
        double expected = std::sqrt(pi_value / 2) * std::erfc(c.a / std::sqrt(2.0));
        if (c.kind == 3) expected -= std::sqrt(pi_value / 2) * std::erfc(c.b / std::sqrt(2.0));
        EXPECT_NEAR(result, expected, 1e-9) << c.kind << " " << c.t0;
    }
}

TEST(Zhrdys, StartOnAnEndOfTheIntervalFails)
{
    Data d;
    d.f = gauss;
    QuadratureProblem q = problem(d, 3, -1.0, 2.0, -1.0, 1.0, 1e-10, 1);
    double result = -1.0;
    EXPECT_EQ(zhrdys(&q, &result), 1);
    EXPECT_EQ(result, -1.0);
    EXPECT_EQ(q.start_point, 0.0);
    EXPECT_EQ(q.end_reached, 1);
    EXPECT_EQ(q.end_abscissa, -1.0);
    EXPECT_EQ(d.calls, 0);

    // An interval kind outside 1..3 meets an "end" at once.
    Data d2;
    d2.f = gauss;
    QuadratureProblem q2 = problem(d2, 4, 0.0, 1.0, 0.5, 1.0, 1e-10, 1);
    EXPECT_EQ(zhrdys(&q2, &result), 1);
    EXPECT_EQ(q2.end_reached, 1);
    EXPECT_EQ(d2.calls, 0);
}

double spike(double t, double) { return t == 0.25 ? 1.0 : 0.0; }

TEST(Zhrdys, FirstPassSidesNeverEndBeforeTheirThirdPoint)
{
    Data d;
    d.f = spike;
    QuadratureProblem q = problem(d, 1, 0, 0, 0.25, 1.0, 1e-10, 1);
    q.halving_limit = 0;
    double result = 0.0;
    EXPECT_EQ(zhrdys(&q, &result), 1);
    EXPECT_EQ(q.left_count, 3);
    EXPECT_EQ(q.right_count, 3);
    EXPECT_EQ(d.calls, 7);
    EXPECT_EQ(q.estimate, 1.0);
}

TEST(Zhrdys, FirstPassSweepLengthsForAGaussian)
{
    // Values e^(-k^2/2) from a start at 0 with step 1. Right sweep (sum 0.7533): at k = 5 the
    // last three values add to 0.011448 > tau/3 * 0.7533 = 0.0075, so it ends at k = 6. Left
    // sweep (sum 1.5066): 0.011448 <= 0.015066 ends it at k = 5.
    Data d;
    d.f = gauss;
    QuadratureProblem q = problem(d, 1, 0, 0, 0.0, 1.0, 0.03, 1);
    q.halving_limit = 0;
    double result = 0.0;
    EXPECT_EQ(zhrdys(&q, &result), 1);
    EXPECT_EQ(q.right_count, 6);
    EXPECT_EQ(q.left_count, 5);
    EXPECT_EQ(d.calls, 12);
    EXPECT_NEAR(q.estimate, std::sqrt(2 * pi_value), 1e-6);
}

// (b - t)^(-1/2) on [0, 1]: the transformation runs into t = b while the weighted values
// (about x^(-1/2)) are still far from negligible.
double root_singularity(double t, double) { return 1.0 / std::sqrt(1.0 - t); }

TEST(Zhrdys, EndOfTheIntervalWithValuesNotNegligible)
{
    for (int status : {0, 5}) {
        Data d;
        d.f = root_singularity;
        QuadratureProblem q = problem(d, 3, 0.0, 1.0, 0.5, 1.0, 1e-12, 1);
        q.end_status = status;
        double result = -1.0;
        const int rc = zhrdys(&q, &result);
        EXPECT_EQ(q.end_reached, 1);
        EXPECT_EQ(q.end_abscissa, 1.0);
        EXPECT_GT(q.value_before_end, 1e-10);
        if (status == 0) {
            // Goes on with zeros; the tail beyond x = 2^53 (about 2e-8 of 2) is lost.
            EXPECT_EQ(rc, 0);
            EXPECT_NEAR(result, 2.0, 1e-6);
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(result, -1.0);
        }
    }
}

TEST(Zhrdys, IntegrandFailuresAndOverflow)
{
    double result = -1.0;
    {
        Data d;  // the integrand fails in the first halving
        d.f = gauss;
        d.fail_after = 30;
        QuadratureProblem q = problem(d, 1, 0, 0, 0.0, 1.0, 1e-10, 1);
        EXPECT_EQ(zhrdys(&q, &result), 1);
    }
    {
        Data d;  // the integrand sets the abort flag during the first pass
        d.f = gauss;
        d.abort_after = 3;
        QuadratureProblem q = problem(d, 1, 0, 0, 0.0, 1.0, 1e-10, 1);
        d.q = &q;
        EXPECT_EQ(zhrdys(&q, &result), 1);
        EXPECT_EQ(q.halving_count, 1);
        EXPECT_EQ(q.abort_flag, 9);
    }
    {
        Data d;  // a start value that is zero
        d.f = gauss;
        d.p = 0.0;
        QuadratureProblem q = problem(d, 1, 0, 0, 40.0, 1.0, 1e-10, 1);
        EXPECT_EQ(zhrdys(&q, &result), 1);
        EXPECT_EQ(d.calls, 1);
    }
    {
        Data d;  // sums beyond 1.34e154
        d.f = [](double t, double) { return 1e154 * std::exp(-t * t / 2); };
        QuadratureProblem q = problem(d, 1, 0, 0, 0.0, 1.0, 1e-10, 1);
        EXPECT_EQ(zhrdys(&q, &result), 1);
        EXPECT_EQ(q.abort_flag, 1);
    }
    {
        Data d;  // a start abscissa beyond the overflow bound
        d.f = [](double, double) { return 1.0; };
        QuadratureProblem q = problem(d, 1, 0, 0, 2e154, 1.0, 1e-10, 1);
        EXPECT_EQ(zhrdys(&q, &result), 1);
    }
    {
        Data d;  // a half-line integrand decaying too slowly: the abscissa e^u overflows
        d.f = [](double t, double) { return 1.0 / (1.0 + t); };
        QuadratureProblem q = problem(d, 2, 0, 0, 1.0, 1.0, 1e-10, 1);
        EXPECT_EQ(zhrdys(&q, &result), 1);
    }
    EXPECT_EQ(result, -1.0);
    {
        Data d;  // NaN values: comparisons with NaN count as converged
        d.f = [](double, double) { return std::nan(""); };
        QuadratureProblem q = problem(d, 1, 0, 0, 0.0, 1.0, 1e-10, 1);
        EXPECT_EQ(zhrdys(&q, &result), 0);
        EXPECT_TRUE(std::isnan(result));
    }
}

// ---------------------------------------------------------------- zhrdyv

struct VectorData {
    VectorQuadratureProblem* v = nullptr;
    double gamma = 0.0, delta = 1.0;
    int mode = 0;
    int calls = 0;
    int abort_after = -1;
};

// Johnson SB moments in the scaled mode: phi(z) x(z)^k, k = 1..4, x = 1/(1 + e^(-(z - gamma)/delta)).
int sb_moments(double z, double, double* out, VectorQuadratureProblem* v)
{
    auto* d = static_cast<VectorData*>(v->problem->integrand_data);
    QuadratureProblem* q = v->problem;
    const double log_x = -std::log1p(std::exp(-(z - d->gamma) / d->delta));
    const double log_phi = -z * z / 2 - log_root_two_pi;
    const double L = log_phi + log_x;  // the largest component is k = 1
    if (L > static_cast<double>(q->integrand_exponent) && L < 2e9) q->integrand_exponent = static_cast<std::int32_t>(std::trunc(L));
    for (int k = 1; k <= 4; ++k) out[k - 1] = std::exp(log_phi + k * log_x - q->integrand_exponent);
    return 0;
}

// Closed-form vector integrands selected by mode.
int closed_forms(double t, double, double* out, VectorQuadratureProblem* v)
{
    auto* d = static_cast<VectorData*>(v->problem->integrand_data);
    QuadratureProblem* q = v->problem;
    ++d->calls;
    if (d->abort_after >= 0 && d->calls > d->abort_after) q->abort_flag = 9;
    switch (d->mode) {
    case 0:  // t^k e^(-t) on [0, inf): k!
        for (int k = 0; k < 4; ++k) out[k] = std::pow(t, k) * std::exp(-t);
        break;
    case 1:  // t^k times the Beta(2, 3) density on [0, 1]
        for (int k = 0; k < 4; ++k) out[k] = std::pow(t, k) * 12.0 * t * (1 - t) * (1 - t);
        break;
    case 2: {  // t^k exp(-t^2/2 + 1000), scaled in base e
        const double L = -t * t / 2 + 1000.0;
        if (L > q->integrand_exponent) q->integrand_exponent = static_cast<std::int32_t>(std::trunc(L));
        for (int k = 0; k < 4; ++k) out[k] = std::pow(t, k) * std::exp(L - q->integrand_exponent);
        break;
    }
    case 3:  // (t - 1)^(-1/2) e^(-t) on [1, inf): the left sweep reaches t = a
        for (int k = 0; k < 4; ++k) out[k] = std::exp(-t) / std::sqrt(t - 1.0) * (k + 1);
        break;
    case 4:  // exp(-t^2/2) cut at sqrt(2): slow convergence
        for (int k = 0; k < 4; ++k) out[k] = t < std::sqrt(2.0) ? std::exp(-t * t / 2) : 0.0;
        break;
    case 5:  // exp(-t^2/2)
        for (int k = 0; k < 4; ++k) out[k] = std::exp(-t * t / 2);
        break;
    default:  // zero everywhere
        for (int k = 0; k < 4; ++k) out[k] = 0.0;
        break;
    }
    return 0;
}

struct VectorSetup {
    QuadratureProblem q{};
    VectorQuadratureProblem v{};
    std::vector<double> work = std::vector<double>(24, -7.0);
    VectorData d;

    VectorSetup(int kind, double a, double b, double t0, int test, VectorQuadratureIntegrand callback)
    {
        q.tolerance = 1e-12;
        q.start_point = t0;
        q.initial_step = 1.0;
        q.halving_limit = 10;
        q.interval_kind = kind;
        q.convergence_test = test;
        q.lower_limit = a;
        q.upper_limit = b;
        q.integrand_data = &d;
        v.problem = &q;
        v.n = 4;
        v.work = work.data();
        v.callback = callback;
        d.v = &v;
    }
    void scaled()
    {
        q.scaled = 1;
        q.scale_base = 2.718281828459045;
        q.current_exponent = -2147483647;
        q.integrand_exponent = -2147483647;
    }
};

TEST(Zhrdyv, JohnsonSBMomentsMatchOracle)
{
    const auto rows = read_fixture("quadrature_vector.csv");
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        VectorSetup s(1, 0, 0, 0.0, 1, sb_moments);
        s.scaled();
        s.d.gamma = std::stod(row.at("gamma"));
        s.d.delta = std::stod(row.at("delta"));
        ASSERT_EQ(zhrdyv(&s.v), 0) << s.d.gamma;
        EXPECT_EQ(s.v.estimate, s.work.data());
        EXPECT_EQ(s.q.abort_flag, 0);
        const double scale = std::exp(s.q.current_exponent);
        const char* const columns[] = {"m1", "m2", "m3", "m4"};
        for (int k = 1; k <= 4; ++k) {
            const double expected = std::stod(row.at(columns[k - 1]));
            EXPECT_NEAR(s.v.estimate[k - 1] * scale, expected, 1e-11 * expected) << s.d.gamma << " k=" << k;
        }
    }
}

TEST(Zhrdyv, ClosedFormsOnTheHalfLineAndAFiniteInterval)
{
    struct Case {
        int kind;
        double a, b, t0;
        int test, mode;
        double expected[4];
    };
    const Case cases[] = {
        {2, 0.0, 0.0, 1.0, 1, 0, {1.0, 1.0, 2.0, 6.0}},
        {2, 0.0, 0.0, 1.0, 0, 0, {1.0, 1.0, 2.0, 6.0}},
        {3, 0.0, 1.0, 0.4, 1, 1, {1.0, 0.4, 0.2, 24.0 / 210.0}},
        {3, 0.0, 1.0, 1.0, 0, 1, {1.0, 0.4, 0.2, 24.0 / 210.0}},  // t0 on b: x0 = 1
    };
    for (const auto& c : cases) {
        VectorSetup s(c.kind, c.a, c.b, c.t0, c.test, closed_forms);
        s.d.mode = c.mode;
        ASSERT_EQ(zhrdyv(&s.v), 0) << c.kind << " " << c.test;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(s.v.estimate[k], c.expected[k], 1e-10 * c.expected[k]) << c.kind << " k=" << k;
        EXPECT_GE(s.q.halving_count, 1);
    }
}

TEST(Zhrdyv, ScaledModeFarOutsideTheDoubleRange)
{
    // Start off the peak so that the exponent grows after the start values.
    VectorSetup s(1, 0, 0, 2.5, 1, closed_forms);
    s.scaled();
    s.d.mode = 2;
    ASSERT_EQ(zhrdyv(&s.v), 0);
    EXPECT_EQ(s.q.current_exponent, 1000);
    const double expected_log = 1000.0 + log_root_two_pi;
    EXPECT_NEAR(std::log(s.v.estimate[0]) + s.q.current_exponent, expected_log, 1e-12 * expected_log);
    EXPECT_NEAR(std::log(s.v.estimate[2]) + s.q.current_exponent, expected_log, 1e-12 * expected_log);
    EXPECT_NEAR(s.v.estimate[1] / s.v.estimate[0], 0.0, 1e-12);
    EXPECT_NEAR(s.v.estimate[3] / s.v.estimate[0], 0.0, 1e-12);
}

TEST(Zhrdyv, EndOfTheHalfLineIsToleratedWithFlagSeven)
{
    VectorSetup s(2, 1.0, 0.0, 2.0, 1, closed_forms);
    s.d.mode = 3;
    EXPECT_EQ(zhrdyv(&s.v), 0);
    EXPECT_EQ(s.q.abort_flag, 7);
}

TEST(Zhrdyv, FirstPassSweepLengthsForAGaussian)
{
    // The sum starts with the start value 1; left sweep first. At k = 5 the last three values
    // add to 0.011448 > tau/3 * 1.7533 = 0.0058 (left) and > tau/3 * 2.5066 = 0.0084 (right),
    // so both sides end at k = 6.
    VectorSetup s(1, 0, 0, 0.0, 1, closed_forms);
    s.d.mode = 5;
    s.q.tolerance = 0.01;
    s.q.halving_limit = 0;
    EXPECT_EQ(zhrdyv(&s.v), 4);
    EXPECT_EQ(s.q.left_count, 6);
    EXPECT_EQ(s.q.right_count, 6);
    EXPECT_EQ(s.d.calls, 13);
    // T holds the first-pass trapezoid sum (points -6 .. 6).
    double expected = 0.0;
    for (int k = -6; k <= 6; ++k) expected += std::exp(-k * k / 2.0);
    EXPECT_NEAR(s.v.estimate[0], expected, 1e-15);
}

TEST(Zhrdyv, FailureStatuses)
{
    {
        VectorSetup s(1, 0, 0, 0.0, 1, nullptr);
        EXPECT_EQ(zhrdyv(&s.v), 100000);
        EXPECT_EQ(s.q.abort_flag, 0);
    }
    {
        VectorSetup s(1, 0, 0, 0.0, 1, closed_forms);  // zero start values
        s.d.mode = 9;
        EXPECT_EQ(zhrdyv(&s.v), 1);
        EXPECT_EQ(s.q.abort_flag, 1);
    }
    {
        VectorSetup s(5, 0, 0, 0.0, 1, closed_forms);  // no such interval kind
        s.d.mode = 4;
        EXPECT_EQ(zhrdyv(&s.v), 1);
        EXPECT_EQ(s.q.abort_flag, 1);
    }
    {
        VectorSetup s(1, 0, 0, 0.0, 1, closed_forms);  // the callback aborts in the first pass
        s.d.mode = 4;
        s.d.abort_after = 4;
        EXPECT_EQ(zhrdyv(&s.v), 1);
        EXPECT_EQ(s.q.abort_flag, 1);
    }
    {
        VectorSetup s(1, 0, 0, 0.0, 1, closed_forms);  // ... and in the first halving's left sweep
        s.d.mode = 4;
        s.d.abort_after = 20;
        EXPECT_EQ(zhrdyv(&s.v), 2);
        EXPECT_EQ(s.q.abort_flag, 2);
        EXPECT_EQ(s.q.halving_count, 1);
    }
    {
        VectorSetup s(1, 0, 0, 0.0, 1, closed_forms);  // halving limit
        s.d.mode = 4;
        s.q.halving_limit = 3;
        EXPECT_EQ(zhrdyv(&s.v), 4);
        EXPECT_EQ(s.q.abort_flag, 4);
        EXPECT_EQ(s.q.halving_count, 4);
    }
    {
        VectorSetup s(1, 0, 0, 0.0, 1, closed_forms);  // running totals above 32767
        s.d.mode = 4;
        s.q.halving_limit = 40;
        EXPECT_EQ(zhrdyv(&s.v), 6);
        EXPECT_EQ(s.q.abort_flag, 6);
        EXPECT_GT(std::max(s.q.left_count, s.q.right_count), 32767);
    }
    {
        VectorSetup s(1, 0, 0, 0.0, 1, closed_forms);  // no components
        s.v.n = 0;
        EXPECT_EQ(zhrdyv(&s.v), 1);
    }
}

}  // namespace
}  // namespace qel
