// Beta fit through zfit against the real host, with reference values from
// scripts/oracles/fits_bj.py (likelihood equations solved in 40-digit arithmetic from
// SciPy's fits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fitting/fit.h"
#include "tests/support/fit_fixtures.h"
#include "tests/support/test_host.h"

namespace {

using qel::FitDistributionCode;
using qel::FitRequest;
using qel::missing_value;

using fittest::expect_rel;
using fittest::ids_since;
using fittest::ValueList;

const std::vector<double>& sample(const std::string& name)
{
    static const auto data = fittest::read_samples("fitbj_data.csv");
    return data.at(name);
}

double expected(const std::string& c, const std::string& name)
{
    static const auto values = fittest::read_expected("fitbj_expected.csv");
    return fittest::lookup(values, c, name);
}

// A beta request for a fixture sample with its summary; parameters in the order
// theta, sigma, alpha, beta (missing = estimate).
struct Fit {
    ValueList list;
    FitRequest r{};
    explicit Fit(const std::string& name) : list(sample(name))
    {
        fittest::start_request(r, list, FitDistributionCode::beta);
        fittest::set_summary(r, expected, name);
        r.kurtosis = expected("summary_" + name, "kurtosis");
    }
    void set(double theta, double sigma, double alpha, double beta)
    {
        r.parameters[0] = theta;
        r.parameters[1] = sigma;
        r.parameters[2] = alpha;
        r.parameters[3] = beta;
    }
};

double loglik(const std::vector<double>& x, double theta, double sigma, double a, double b)
{
    double s = 0;
    for (double v : x)
        s += (a - 1) * std::log(v - theta) + (b - 1) * std::log(theta + sigma - v) -
             (std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b)) - (a + b - 1) * std::log(sigma);
    return s;
}

// ---- shapes with threshold and scale given: the likelihood equations directly --------------

TEST(FitBeta, ShapeEquationsWithThresholdAndScaleGiven)
{
    struct Case {
        const char* sample;
        const char* oracle;
        double alpha, beta;  // given values; NAN = estimate
    };
    const Case cases[] = {
        {"beta", "beta_shapes", NAN, NAN},   // two shapes: table search and Newton
        {"beta", "beta_alpha2", 2.0, NAN},   // beta alone
        {"beta", "beta_beta4", NAN, 4.0},    // alpha alone (roles swapped)
        {"beta_sym", "beta_sym", NAN, NAN},  // symmetric data: alpha = beta
    };
    for (const Case& c : cases) {
        qeltest::TestHost host;
        Fit f(c.sample);
        f.set(1.0, 3.0, std::isnan(c.alpha) ? missing_value : c.alpha, std::isnan(c.beta) ? missing_value : c.beta);
        ASSERT_EQ(qel::zfit(&f.r), 0) << c.oracle;
        EXPECT_EQ(f.r.parameters[0], 1.0);
        EXPECT_EQ(f.r.parameters[1], 3.0);
        const bool sym = std::string(c.oracle) == "beta_sym";
        if (std::isnan(c.alpha)) expect_rel(f.r.parameters[2], expected(c.oracle, "alpha"), 1e-6, std::string(c.oracle) + " alpha");
        else EXPECT_EQ(f.r.parameters[2], c.alpha);
        if (std::isnan(c.beta))
            expect_rel(f.r.parameters[3], expected(c.oracle, sym ? "alpha" : "beta"), 1e-6, std::string(c.oracle) + " beta");
        else EXPECT_EQ(f.r.parameters[3], c.beta);
        if (sym) {
            EXPECT_EQ(f.r.parameters[2], f.r.parameters[3]);
        }
        EXPECT_TRUE(std::isnan(f.r.mode));  // height not requested
        EXPECT_EQ(ids_since(host), "");
    }
}

TEST(FitBeta, Zbtamle)
{
    double p = missing_value, q = 0, residual = -1;
    // psi(2) - psi(1) = 1: the grid point itself, no refinement
    ASSERT_EQ(qel::zbtamle(1.0, 1.0, &p, &q, 1e-12, &residual), 0);
    EXPECT_EQ(p, 1.0);
    EXPECT_EQ(q, 1.0);
    EXPECT_EQ(residual, 0.0);
    // symmetric equation with g below psi(2000) - psi(1000): no root in the table's range
    // (the bracket ends share a sign); the bounded refinement gives up
    p = missing_value;
    EXPECT_EQ(qel::zbtamle(0.6932, 0.6932, &p, &q, 1e-12, &residual), 1);
    // symmetric with a negative mean logarithm: refused
    p = missing_value;
    EXPECT_EQ(qel::zbtamle(-0.5, -0.5, &p, &q, 1e-12, &residual), 1);
    // one shape whose equation psi(a+b) - psi(b) = g2 has no root (g2 < 0)
    p = 2.0;
    q = 7.0;
    EXPECT_EQ(qel::zbtamle(0.3, -0.1, &p, &q, 1e-12, &residual), 1);
    EXPECT_EQ(q, 7.0);
    EXPECT_GT(residual, 1e-12);
}

// ---- maximum likelihood through the minimiser ---------------------------------------------

TEST(FitBeta, LikelihoodWithThresholdOrScaleEstimated)
{
    const auto& x = sample("beta");
    {
        qeltest::TestHost host;
        Fit f("beta");
        ASSERT_EQ(qel::zfit(&f.r), 0);
        const double* p = f.r.parameters;
        const double want = expected("beta_all", "loglik");
        const double got = loglik(x, p[0], p[1], p[2], p[3]);
        EXPECT_GE(got, want - 1e-10 * std::fabs(want));
        EXPECT_NEAR(got, want, 1e-9 * std::fabs(want));
        expect_rel(p[0], expected("beta_all", "theta"), 1e-4, "theta");
        expect_rel(p[1], expected("beta_all", "sigma"), 1e-4, "sigma");
        expect_rel(p[2], expected("beta_all", "alpha"), 1e-4, "alpha");
        expect_rel(p[3], expected("beta_all", "beta"), 1e-4, "beta");
        EXPECT_EQ(ids_since(host), "");
    }
    {
        qeltest::TestHost host;
        Fit f("beta");
        f.r.parameters[0] = 1.0;
        ASSERT_EQ(qel::zfit(&f.r), 0);
        const double* p = f.r.parameters;
        EXPECT_EQ(p[0], 1.0);
        const double want = expected("beta_theta1", "loglik");
        EXPECT_NEAR(loglik(x, p[0], p[1], p[2], p[3]), want, 1e-9 * std::fabs(want));
        // the parameters to the minimiser's relative-gradient stopping rule (1e-8 of the
        // objective), the log-likelihood much closer
        expect_rel(p[1], expected("beta_theta1", "sigma"), 1e-4, "sigma");
        expect_rel(p[2], expected("beta_theta1", "alpha"), 1e-4, "alpha");
        expect_rel(p[3], expected("beta_theta1", "beta"), 1e-4, "beta");
    }
}

TEST(FitBeta, LikelihoodWithOneShapeGiven)
{
    qeltest::TestHost host;
    Fit f("beta");
    f.r.parameters[2] = 2.0;
    ASSERT_EQ(qel::zfit(&f.r), 0);
    const double* p = f.r.parameters;
    EXPECT_EQ(p[2], 2.0);
    const double want = expected("beta_alpha2_ml", "loglik");
    EXPECT_GE(loglik(sample("beta"), p[0], p[1], p[2], p[3]), want - 1e-9 * std::fabs(want));
    expect_rel(p[0], expected("beta_alpha2_ml", "theta"), 1e-4, "theta");
    expect_rel(p[1], expected("beta_alpha2_ml", "sigma"), 1e-4, "sigma");
    expect_rel(p[3], expected("beta_alpha2_ml", "beta"), 1e-4, "beta");
    EXPECT_EQ(ids_since(host), "");
}

TEST(FitBeta, DerivativesMatchDifferences)
{
    qeltest::TestHost host;
    Fit f("beta");
    qel::FitWork w{};
    w.request = &f.r;
    w.values = f.r.values;
    std::int32_t flags[4] = {1, 1, 1, 1};
    double point[4] = {2.2, 3.1, 0.9, 2.6};  // alpha, beta, theta, sigma
    double gradient[4], hessian[10];
    qel::MinimiserProblem p{};
    p.n = 4;
    p.estimate_flags = flags;
    p.parameters = point;
    p.gradient = gradient;
    p.hessian = hessian;
    p.fit = &w;
    qel::betaDerNegLogLike(&p);
    const std::vector<double> g0(gradient, gradient + 4), h0(hessian, hessian + 10);
    for (int j = 0; j < 4; ++j) {
        const double h = 1e-6;
        const double keep = point[j];
        double gp[4], gm[4];
        point[j] = keep + h;
        const double fp = qel::betaNegLogLike(&p);
        qel::betaDerNegLogLike(&p);
        std::copy(gradient, gradient + 4, gp);
        point[j] = keep - h;
        const double fm = qel::betaNegLogLike(&p);
        qel::betaDerNegLogLike(&p);
        std::copy(gradient, gradient + 4, gm);
        point[j] = keep;
        EXPECT_NEAR(g0[j], (fp - fm) / (2 * h), 1e-5 * (1 + std::fabs(g0[j]))) << j;
        for (int i = 0; i < 4; ++i) {
            const int a = std::max(i, j), b = std::min(i, j);
            const double want = (gp[i] - gm[i]) / (2 * h);
            EXPECT_NEAR(h0[a * (a + 1) / 2 + b], want, 1e-5 * (1 + std::fabs(want))) << i << "," << j;
        }
    }
    // beyond the data: the objective refuses the point
    point[3] = 1.0;
    EXPECT_EQ(qel::betaNegLogLike(&p), DBL_MAX);
}

TEST(FitBeta, RefusalsAndShapeChecks)
{
    struct Case {
        double theta, sigma, alpha, beta;
        bool no_skewness;
        int status;
        const char* ids;
    };
    const double M = missing_value;
    const double lo = expected("summary_beta", "minimum");
    const Case cases[] = {
        {lo, 3.0, M, M, false, 1, ""},                // threshold not below the smallest value
        {M, 1.0, M, M, false, 1, ""},                 // given scale not above the range
        {1.0, 2.0, M, M, false, 1, ""},               // theta + sigma not above the largest value
        {M, M, M, M, true, 1, "308/1324"},            // likelihood path needs the moments
        {M, M, 2.0, M, true, 1, "308/1324 308/363"},  // one shape estimated: the hint too
        {1.0, 3.0, -1.0, 2.0, false, 1, "308/357 308/358"},
        {1.0, 3.0, 2.0, -0.5, false, 1, "308/359 308/360"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        qeltest::TestHost host;
        Fit f("beta");
        f.set(c.theta, c.sigma, c.alpha, c.beta);
        if (c.no_skewness) f.r.skewness = missing_value;
        EXPECT_EQ(qel::zfit(&f.r), c.status) << i;
        EXPECT_EQ(ids_since(host), c.ids) << i;
    }
}

TEST(FitBeta, ModeAndPeakHeight)
{
    qeltest::TestHost host;
    const double n = expected("summary_beta", "n");
    {
        Fit f("beta");
        f.set(0.5, 4.0, 2.0, 3.0);
        f.r.height_requested = 1;
        f.r.bin_width = 0.25;
        ASSERT_EQ(qel::zfit(&f.r), 0);
        EXPECT_NEAR(f.r.mode, 0.5 + 4.0 / 3.0, 1e-14);
        // density of Beta(2, 3) at 1/3 is 12 (1/3)(2/3)^2 = 16/9, over the scale 4
        EXPECT_NEAR(f.r.peak_height, n * 0.25 * 16.0 / 9.0 / 4.0, 1e-12);
    }
    {
        Fit f("beta");
        f.set(0.5, 4.0, 1.0, 1.0);
        f.r.height_requested = 1;
        f.r.vertical_scale = 2;  // percent
        ASSERT_EQ(qel::zfit(&f.r), 0);
        EXPECT_TRUE(std::isnan(f.r.mode));
        EXPECT_NEAR(f.r.peak_height, 100.0 / 4.0, 1e-12);
    }
    {
        Fit f("beta");
        f.set(0.5, 4.0, 2.0, 1.0);  // J-shaped: neither mode nor height
        f.r.height_requested = 1;
        ASSERT_EQ(qel::zfit(&f.r), 0);
        EXPECT_TRUE(std::isnan(f.r.mode));
        EXPECT_TRUE(std::isnan(f.r.peak_height));
    }
    {
        Fit f("beta");
        f.set(0.5, 4.0, 0.0, 2.0);  // ln Gamma(0) fails: not fitted, no message
        f.r.height_requested = 1;
        EXPECT_EQ(qel::zfit(&f.r), 1);
    }
    EXPECT_EQ(ids_since(host), "");
}

TEST(FitBeta, WorkMemoryShortage)
{
    // the start block and the derivative block (1016, no message), then the minimiser's
    // work blocks (the memory note and the failed fit)
    const struct {
        int status;
        const char* ids;
    } want[] = {{1016, ""}, {1016, ""}, {1, "1/10 308/1324"}, {1, "1/10 308/1324"}};
    for (long nth = 1; nth <= 4; ++nth) {
        qeltest::TestHost host;
        const std::size_t pools = host.session.live_pool_count();
        host.session.add_pool_fault(qelhost::PoolFault{4096, nth, false});
        Fit f("beta");
        EXPECT_EQ(qel::zfit(&f.r), want[nth - 1].status) << nth;
        EXPECT_EQ(ids_since(host), want[nth - 1].ids) << nth;
        EXPECT_EQ(host.session.live_pool_count(), pools);
    }
}

}  // namespace
