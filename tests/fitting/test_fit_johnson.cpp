// Johnson SB and SU fits through zfit against the real host, with reference values from
// scripts/oracles/fits_bj.py: the percentile method recomputed from the same order
// statistics, the moment equations solved with mpmath quadrature, likelihood solutions in
// 40-digit arithmetic, the modes as roots of the density's derivative.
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

// A parameter slot holding M asks the fit to estimate that parameter. It is a NaN, so the tests
// detect it with std::isnan, never with ==.
constexpr double M = missing_value;
constexpr auto SB = FitDistributionCode::johnson_sb;
constexpr auto SU = FitDistributionCode::johnson_su;

using fittest::expect_rel;
using fittest::ids_since;
using fittest::ValueList;

// The fixture is read on the first call and kept in a static, so the returned reference stays good
// for the whole run and a test may hold it across several fits.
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

// A request for a fixture sample with its summary; parameters in the order theta, sigma,
// then the two shapes (missing = estimate).
struct Fit {
    ValueList list;
    FitRequest r{};
    // The summary is taken from the oracle's file, not computed from the sample, so an error in a
    // fit cannot be hidden by one in the summary. Kurtosis is stored as the excess over 3, which
    // is why the solver calls below add 3 to it. Tests that need other values overwrite r after
    // construction.
    Fit(const std::string& name, FitDistributionCode code) : list(sample(name))
    {
        fittest::start_request(r, list, code);
        fittest::set_summary(r, expected, name);
        r.kurtosis = expected("summary_" + name, "kurtosis");
    }
    // Writes all four slots, so pass M for each one left to estimate. The order is delta before
    // gamma, whereas the solvers zjsdsb and zjsdsu take gamma first.
    void set(double theta, double sigma, double delta, double gamma)
    {
        r.parameters[0] = theta;
        r.parameters[1] = sigma;
        r.parameters[2] = delta;
        r.parameters[3] = gamma;
    }
};

// Going through erfc keeps small lower-tail probabilities accurate; z = -1.572 gives about 0.058.
double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// ---- Johnson SB ------------------------------------------------------------------------------

TEST(FitSB, LikelihoodWithThresholdAndScaleGiven)
{
    qeltest::TestHost host;
    Fit f("sb", SB);
    // Fixing theta and sigma pins the support to 2..7, and the likelihood then has a closed
    // solution for the two shapes. That allows a tolerance of 1e-13, where the iterative fits need
    // a far wider one.
    f.set(2.0, 5.0, M, M);
    f.r.method = qel::fit_maximum_likelihood;
    ASSERT_EQ(qel::zfit(&f.r), 0);
    EXPECT_EQ(f.r.parameters[0], 2.0);
    EXPECT_EQ(f.r.parameters[1], 5.0);
    expect_rel(f.r.parameters[2], expected("sb_ml", "delta"), 1e-13, "delta");
    expect_rel(f.r.parameters[3], expected("sb_ml", "gamma"), 1e-13, "gamma");
    EXPECT_EQ(ids_since(host), "308/1448");
}

TEST(FitSB, PercentileMethod)
{
    // Four equally spaced normal points, -3z, -z, z and 3z, give four equations for the four
    // parameters. This z must equal the spacing the fit works with, or the quantile and percent
    // checks below fail.
    const double z = 0.524;
    {
        qeltest::TestHost host;
        Fit f("sb", SB);
        f.r.method = qel::fit_percentile_method;
        ASSERT_EQ(qel::zfit(&f.r), 0);
        const double* p = f.r.parameters;
        for (int k = 0; k < 4; ++k) {
            const char* names[] = {"theta", "sigma", "delta", "gamma"};
            expect_rel(p[k], expected("sb_pct", names[k]), 1e-12, names[k]);
        }
        // the fitted curve's quantiles at Phi(-3z), Phi(-z), Phi(z), Phi(3z) are the sample's
        const double ks[] = {-3, -1, 1, 3};
        for (int k = 0; k < 4; ++k) {
            // Solves kz = gamma + delta ln(y / (1 - y)) for y and maps it to theta + sigma y. At
            // kz = gamma the exponential is 1, so y = 1/2 and q is the middle of the support.
            const double q = p[0] + p[1] / (1.0 + std::exp(-(ks[k] * z - p[3]) / p[2]));
            expect_rel(q, expected("sb_pct", "q" + std::to_string(k)), 1e-9, "quantile");
        }
        EXPECT_EQ(ids_since(host), "308/1449 308/1331 308/1335 308/1334 308/1457 308/1332");
        // the percents of the note: 100 Phi(-1.572), 100 Phi(-0.524), 100 Phi(0.524), 100 Phi(1.572)
        const auto& note = host.session.messages()[1];
        // Index 1 is the 308/1331 of the sequence just checked, which holds because the host is
        // new in this block. Its arguments are text; they should read about 5.8, 30.0, 70.0 and
        // 94.2. The size is asserted first because the loop indexes all four.
        ASSERT_EQ(note.args.size(), 4u);
        const double ks2[] = {-3, -1, 1, 3};
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(std::stod(note.args[k]), 100 * normal_cdf(ks2[k] * z), 1e-4);
    }
    {
        // threshold and scale given: only the shapes, which do not depend on them
        qeltest::TestHost host;
        Fit f("sb", SB);
        f.set(1.5, 6.0, M, M);
        f.r.method = qel::fit_percentile_method;
        ASSERT_EQ(qel::zfit(&f.r), 0);
        EXPECT_EQ(f.r.parameters[0], 1.5);
        EXPECT_EQ(f.r.parameters[1], 6.0);
        expect_rel(f.r.parameters[2], expected("sb_pct", "delta"), 1e-12, "delta");
        expect_rel(f.r.parameters[3], expected("sb_pct", "gamma"), 1e-12, "gamma");
    }
}

TEST(FitSB, MethodOfMoments)
{
    qeltest::TestHost host;
    Fit f("sb", SB);
    f.r.method = qel::fit_method_of_moments;
    ASSERT_EQ(qel::zfit(&f.r), 0);
    const char* names[] = {"theta", "sigma", "delta", "gamma"};
    // The shapes come from an iterative solve here, hence 1e-6 and not the 1e-12 of the percentile
    // method.
    for (int k = 0; k < 4; ++k) expect_rel(f.r.parameters[k], expected("sb_mom", names[k]), 1e-6, names[k]);
    EXPECT_EQ(ids_since(host), "308/1450");

    // the solver alone: skewness and kurtosis of the fitted shapes through a second solve
    // from the oracle's own shapes
    double gamma = 0, delta = 0, mean = 0, variance = 0, d[6], work[200];
    // The solver wants the kurtosis that is 3 for a normal law, so 3 is added to the stored
    // excess. The caller supplies both the six results in d and the scratch array.
    ASSERT_EQ(
        qel::zjsdsb(&gamma, &delta, expected("summary_sb", "skewness"), expected("summary_sb", "kurtosis") + 3, &mean, &variance, d, work),
        0);
    // d[0] and d[1] are the skewness and kurtosis that the solved shapes actually reach, so this
    // checks that the solve closed on its targets without needing the oracle's shapes.
    EXPECT_NEAR(d[0], expected("summary_sb", "skewness"), 1e-7);
    EXPECT_NEAR(d[1], expected("summary_sb", "kurtosis") + 3, 1e-7);
}

TEST(FitSB, Refusals)
{
    // Each row is one request that zfit must turn down with status 1. Methods 0, 1 and 2 are
    // likelihood, percentiles and moments, as their first message shows. An empty ids string means
    // that the refusal writes no message at all.
    struct Case {
        double theta, sigma, delta, gamma;
        int method;
        bool no_skewness;
        double region_tolerance;
        const char* ids;
    };
    // With theta equal to the smallest value, that observation has y = 0 and ln(y / (1 - y)) does
    // not exist, so the threshold has to lie strictly below the data.
    const double lo = expected("summary_sb", "minimum");
    const Case cases[] = {
        {lo, 5.0, M, M, 0, false, M, ""},                // threshold not below the data
        {2.0, 4.0, M, M, 0, false, M, ""},               // theta + sigma not above the data
        {M, 3.0, M, M, 0, false, M, ""},                 // scale not above the range
        {M, 5.0, M, M, 1, false, M, "308/1340"},         // threshold without the scale
        {2.0, 5.0, 1.0, M, 1, false, M, "308/1340"},     // one shape given
        {M, M, M, M, 0, false, M, "308/1448 308/1345"},  // likelihood for four parameters
        {M, M, M, M, 2, true, M, "308/1450 308/1463"},   // moments without the skewness
        {M, M, M, M, 1, false, 10.0, "308/1449 308/1331 308/1335 308/1334 308/1458 308/1332 308/1459"},
        {2.0, 5.0, -1.0, 0.0, 0, false, M, ""},  // all given, delta not positive
        {M, M, M, M, 7, false, M, ""},           // no such method
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        qeltest::TestHost host;
        Fit f("sb", SB);
        f.set(c.theta, c.sigma, c.delta, c.gamma);
        f.r.method = c.method;
        // The tolerance of 10 is what makes the percentile row fail: the same sample passes with
        // the setting used in PercentileMethod, and the message sequence departs from that one at
        // 308/1458.
        f.r.region_tolerance = c.region_tolerance;
        if (c.no_skewness) f.r.skewness = M;
        EXPECT_EQ(qel::zfit(&f.r), 1) << i;
        EXPECT_EQ(ids_since(host), c.ids) << i;
        // a failed fit leaves the parameters as they came
        EXPECT_EQ(std::isnan(f.r.parameters[2]), std::isnan(c.delta)) << i;
    }
}

TEST(FitSB, ModesAntimodeAndPeak)
{
    qeltest::TestHost host;
    const double n = expected("summary_sb", "n");
    {
        Fit f("sb", SB);
        // Here 1 - 2 * 0.25 = 0.5. The support runs from -1 to 9 and has to enclose the sample, or
        // the fit would be refused before any mode is sought.
        f.set(-1.0, 10.0, 0.5, 0.2);  // bimodal: 1 - 2 delta^2 > 0 and |gamma| small
        f.r.height_requested = 1;
        f.r.bin_width = 0.5;
        ASSERT_EQ(qel::zfit(&f.r), 0);
        // The oracle's roots lie on the unit interval, so a mode is theta + sigma * root.
        EXPECT_NEAR(f.r.mode, -1.0 + 10.0 * expected("sb_bimodal", "root0"), 1e-7);
        EXPECT_NEAR(f.r.second_mode, -1.0 + 10.0 * expected("sb_bimodal", "root2"), 1e-7);
        // The antimode is reported on the unit interval, unlike the two modes, so it is compared
        // with the root itself. Code that draws it has to apply theta and sigma first.
        EXPECT_NEAR(f.r.antimode, expected("sb_bimodal", "root1"), 1e-8);
        // The unit-interval density is divided by sigma for the data's scale, then multiplied by n
        // and the bin width to give a count.
        expect_rel(f.r.peak_height, n * 0.5 / 10.0 * expected("sb_bimodal", "peak"), 1e-7, "peak");
    }
    {
        Fit f("sb", SB);
        f.set(-1.0, 10.0, 0.5, 0.0);  // symmetric bimodal: antimode at the middle
        f.r.height_requested = 1;
        ASSERT_EQ(qel::zfit(&f.r), 0);
        // With gamma = 0 the modes mirror each other about theta + sigma / 2 = 4, so they add up
        // to 8. The sum holds whichever of them is reported first.
        EXPECT_NEAR(f.r.mode + f.r.second_mode, 2 * (-1.0 + 5.0), 1e-7);
        EXPECT_NEAR(f.r.antimode, 0.5, 1e-8);
    }
    {
        Fit f("sb", SB);
        f.set(-1.0, 10.0, 1.2, 0.5);  // unimodal
        f.r.height_requested = 1;
        f.r.vertical_scale = 2;
        ASSERT_EQ(qel::zfit(&f.r), 0);
        EXPECT_NEAR(f.r.mode, -1.0 + 10.0 * expected("sb_unimodal", "root0"), 1e-7);
        // Here 1 - 2 * 1.44 = -1.88 is negative, so one root remains, and the second mode and
        // antimode must come back missing.
        EXPECT_TRUE(std::isnan(f.r.second_mode));
        EXPECT_TRUE(std::isnan(f.r.antimode));
        // On the percent scale 100 takes the place of n, so the height no longer depends on the
        // sample size. No bin width is set in this block; 100 / 10 corresponds to a width of 1.
        expect_rel(f.r.peak_height, 100.0 / 10.0 * expected("sb_unimodal", "peak"), 1e-7, "peak");
    }
    EXPECT_EQ(ids_since(host), "");
}

// ---- Johnson SU ------------------------------------------------------------------------------

double su_loglik(const std::vector<double>& x, double theta, double sigma, double delta, double gamma)
{
    double s = 0;
    for (double v : x) {
        const double y = (v - theta) / sigma;
        const double u = gamma + delta * std::asinh(y);
        // Log density of x when u is standard normal: the normal term plus the log of du/dx =
        // delta / (sigma sqrt(1 + y^2)). log1p keeps the last part accurate when y is small.
        s += std::log(delta) - std::log(sigma) - 0.5 * std::log(2 * M_PI) - 0.5 * std::log1p(y * y) - u * u / 2;
    }
    return s;
}

// Skewness and kurtosis of sinh((Z - gamma)/delta) from E e^(tX) = exp(-t gamma/delta + t^2/(2 delta^2)).
void su_shape_stats(double gamma, double delta, double* skew, double* kurt)
{
    // Raw moments of sinh(X), indexed by order. The k-th comes from expanding ((e^X - e^-X) / 2)^k
    // by the binomial theorem and taking the expectation of each exponential.
    double raw[5] = {1, 0, 0, 0, 0};
    for (int k = 1; k <= 4; ++k) {
        double tot = 0, binom = 1;
        for (int j = 0; j <= k; ++j) {
            // The exponent left by k - j factors e^X and j factors -e^-X. For k = 2 the terms have
            // t = 2, 0, -2 with weights 1, -2, 1.
            const double t = k - 2 * j;
            tot += binom * (j % 2 ? -1 : 1) * std::exp(-t * gamma / delta + t * t / (2 * delta * delta));
            // Steps from C(k, j) to C(k, j + 1); for k = 4 it runs through 1, 4, 6, 4, 1. It must
            // follow the use of binom in the sum.
            binom = binom * (k - j) / (j + 1);
        }
        raw[k] = tot / std::pow(2.0, k);
    }
    // Converts raw moments to central ones. The kurtosis returned is not reduced by 3, so callers
    // compare it with the stored value plus 3.
    const double mu = raw[1], V = raw[2] - mu * mu;
    *skew = (raw[3] - 3 * mu * raw[2] + 2 * mu * mu * mu) / std::pow(V, 1.5);
    *kurt = (raw[4] - 4 * mu * raw[3] + 6 * mu * mu * raw[2] - 3 * mu * mu * mu * mu) / (V * V);
}

TEST(FitSU, LikelihoodClosedFormWithThresholdAndScaleGiven)
{
    qeltest::TestHost host;
    Fit f("su", SU);
    f.set(1.0, 2.0, M, M);
    // No method is chosen here, and the message 308/1451 shows that likelihood is what runs.
    ASSERT_EQ(qel::zfit(&f.r), 0);
    EXPECT_EQ(f.r.parameters[0], 1.0);
    EXPECT_EQ(f.r.parameters[1], 2.0);
    expect_rel(f.r.parameters[2], expected("su_ml2", "delta"), 1e-13, "delta");
    expect_rel(f.r.parameters[3], expected("su_ml2", "gamma"), 1e-13, "gamma");
    EXPECT_EQ(ids_since(host), "308/1451");
}

TEST(FitSU, LikelihoodThroughTheMinimiser)
{
    const auto& x = sample("su");
    struct Case {
        double theta;
        const char* oracle;
    };
    // The first case leaves all four parameters free; the second holds theta at 1.0, which the fit
    // must return unchanged, and solves for the other three.
    for (const Case c : {Case{M, "su_ml4"}, Case{1.0, "su_ml3"}}) {
        qeltest::TestHost host;
        Fit f("su", SU);
        f.r.parameters[0] = c.theta;
        ASSERT_EQ(qel::zfit(&f.r), 0) << c.oracle;
        const double* p = f.r.parameters;
        const double want = expected(c.oracle, "loglik");
        // The likelihood is recomputed here from the fitted parameters. The check below is
        // one-sided because a fit that beats the oracle slightly is no failure.
        const double got = su_loglik(x, p[0], p[1], p[2], p[3]);
        // the minimiser stops when g'H^-1 g is below 1e-8 of the objective per observation:
        // the log-likelihood to about that, the parameters to about its square root
        EXPECT_GE(got, want - 1e-9 * std::fabs(want)) << c.oracle;
        if (std::isnan(c.theta)) expect_rel(p[0], expected(c.oracle, "theta"), 1e-3, "theta");
        else EXPECT_EQ(p[0], c.theta);
        expect_rel(p[1], expected(c.oracle, "sigma"), 1e-3, "sigma");
        expect_rel(p[2], expected(c.oracle, "delta"), 1e-3, "delta");
        expect_rel(p[3], expected(c.oracle, "gamma"), 1e-3, "gamma");
        EXPECT_EQ(ids_since(host), "308/1451");
    }
    {
        // one iteration is not enough: the fit fails and keeps the parameters it had
        qeltest::TestHost host;
        Fit f("su", SU);
        f.r.iteration_limit = 1.9;
        EXPECT_EQ(qel::zfit(&f.r), 1);
        EXPECT_TRUE(std::isnan(f.r.parameters[2]));
        EXPECT_EQ(ids_since(host), "308/1451 308/1338");
    }
}

TEST(FitSU, DerivativesMatchDifferences)
{
    qeltest::TestHost host;
    Fit f("su", SU);
    qel::FitWork w{};
    w.request = &f.r;
    w.values = f.r.values;
    std::int32_t flags[4] = {1, 1, 1, 1};
    double point[4] = {1.3, -0.6, 0.8, 2.2};
    // The Hessian is the packed lower triangle of a 4 by 4 matrix, 4 * 5 / 2 = 10 entries, with
    // row a and column b <= a at a(a + 1)/2 + b.
    double gradient[4], hessian[10];
    qel::MinimiserProblem p{};
    p.n = 4;
    p.estimate_flags = flags;
    p.parameters = point;
    p.gradient = gradient;
    p.hessian = hessian;
    p.fit = &w;
    qel::SUDerNegLogLike(&p);
    // Copies are needed because each later SUDerNegLogLike call writes into the same gradient and
    // hessian arrays.
    const double g0[4] = {gradient[0], gradient[1], gradient[2], gradient[3]};
    const std::vector<double> h0(hessian, hessian + 10);
    for (int j = 0; j < 4; ++j) {
        // A step near 1e-5 balances the two errors of a central difference: truncation of order
        // h^2 = 1e-10 and rounding of about 1e-16 / h = 1e-11.
        const double h = 1e-5 * std::max(1.0, std::fabs(point[j]));
        const double keep = point[j];
        double gp[4], gm[4];
        point[j] = keep + h;
        const double fp = qel::SUNegLogLike(&p);
        qel::SUDerNegLogLike(&p);
        std::copy(gradient, gradient + 4, gp);
        point[j] = keep - h;
        const double fm = qel::SUNegLogLike(&p);
        qel::SUDerNegLogLike(&p);
        std::copy(gradient, gradient + 4, gm);
        // Restores the saved value, since adding and subtracting h could leave a rounding error
        // that carries into the next column.
        point[j] = keep;
        EXPECT_NEAR(g0[j], (fp - fm) / (2 * h), 1e-7) << j;
        for (int i = 0; i < 4; ++i) {
            // Only the lower triangle is stored, so (0, 2) is looked up as (2, 0), at index 3.
            const int a = std::max(i, j), b = std::min(i, j);
            EXPECT_NEAR(h0[a * (a + 1) / 2 + b], (gp[i] - gm[i]) / (2 * h), 1e-6) << i << "," << j;
        }
    }
    // a fixed parameter: zero gradient and mixed entries, unit diagonal
    flags[2] = 0;
    qel::SUDerNegLogLike(&p);
    // Parameter 2 owns row 2, entries 3 to 5, and its mixed term with parameter 3 is entry 8. The
    // unit diagonal keeps the matrix invertible, and the zero gradient then gives this parameter
    // no step.
    EXPECT_EQ(gradient[2], 0.0);
    EXPECT_EQ(hessian[3], 0.0);
    EXPECT_EQ(hessian[4], 0.0);
    EXPECT_EQ(hessian[5], 1.0);
    EXPECT_EQ(hessian[8], 0.0);
}

TEST(FitSU, PercentileMethod)
{
    const double z = 0.524;
    qeltest::TestHost host;
    Fit f("su", SU);
    f.r.method = qel::fit_percentile_method;
    ASSERT_EQ(qel::zfit(&f.r), 0);
    const double* p = f.r.parameters;
    const char* names[] = {"theta", "sigma", "delta", "gamma"};
    for (int k = 0; k < 4; ++k) expect_rel(p[k], expected("su_pct", names[k]), 1e-12, names[k]);
    const double ks[] = {-3, -1, 1, 3};
    for (int k = 0; k < 4; ++k) {
        // Inverse of kz = gamma + delta asinh((q - theta) / sigma); at kz = gamma it gives q =
        // theta.
        const double q = p[0] + p[1] * std::sinh((ks[k] * z - p[3]) / p[2]);
        expect_rel(q, expected("su_pct", "q" + std::to_string(k)), 1e-9, "quantile");
    }
    EXPECT_EQ(ids_since(host), "308/1452 308/1331 308/1335 308/1334 308/1306 308/1332");
}

TEST(FitSU, MethodOfMoments)
{
    qeltest::TestHost host;
    Fit f("su", SU);
    f.r.method = qel::fit_method_of_moments;
    ASSERT_EQ(qel::zfit(&f.r), 0);
    const double* p = f.r.parameters;
    const char* names[] = {"theta", "sigma", "delta", "gamma"};
    for (int k = 0; k < 4; ++k) expect_rel(p[k], expected("su_mom", names[k]), 1e-6, names[k]);
    double skew = 0, kurt = 0;
    // Recomputes the statistics from the fitted shapes alone; theta and sigma do not enter,
    // because shift and positive scale leave skewness and kurtosis unchanged.
    su_shape_stats(p[3], p[2], &skew, &kurt);
    EXPECT_NEAR(skew, f.r.skewness, 1e-6);
    EXPECT_NEAR(kurt, f.r.kurtosis + 3, 1e-5);
    EXPECT_EQ(ids_since(host), "308/1453");
}

TEST(FitSU, JohnsonMomentFormulas)
{
    for (int i = 0; i < 4; ++i) {
        const std::string c = "albeta" + std::to_string(i);
        double d[6];
        ASSERT_EQ(qel::albeta(expected(c, "Omega"), expected(c, "omega"), d), 0) << c;
        // One is added to both sides so that the relative comparison still works when the skewness
        // is near zero. d holds skewness, kurtosis, then the two derivatives of each, by Omega
        // first.
        expect_rel(d[0] + 1.0, expected(c, "skew") + 1.0, 1e-12, c + " skew");
        expect_rel(d[1], expected(c, "kurt"), 1e-12, c + " kurt");
        EXPECT_NEAR(d[2], expected(c, "dskew_dOmega"), 1e-8 * (1 + std::fabs(d[2]))) << c;
        EXPECT_NEAR(d[3], expected(c, "dskew_domega"), 1e-8 * (1 + std::fabs(d[3]))) << c;
        EXPECT_NEAR(d[4], expected(c, "dkurt_dOmega"), 1e-8 * (1 + std::fabs(d[4]))) << c;
        EXPECT_NEAR(d[5], expected(c, "dkurt_domega"), 1e-8 * (1 + std::fabs(d[5]))) << c;
    }
    double d[6];
    EXPECT_EQ(qel::albeta(71.0, 2.0, d), 1);
    EXPECT_EQ(qel::albeta(0.5, 0.99, d), 1);

    // normal-like moments lie on the edge of the region; kurtosis 4 without skewness inside
    double gamma = 0, delta = 0, mean = 0, variance = 0;
    // Kurtosis is again on the scale where a normal law has 3. Status 2 reports moments outside
    // the region, while the extreme kurtosis at the end of this test gives 1.
    EXPECT_EQ(qel::zjsdsu(&gamma, &delta, 0.0, 3.0, &mean, &variance), 2);
    ASSERT_EQ(qel::zjsdsu(&gamma, &delta, 0.0, 4.0, &mean, &variance), 0);
    // Zero skewness must give gamma exactly 0. The kurtosis is then (w^4 + 2w^2 + 3) / 2 with w =
    // exp(1 / delta^2), and setting it to 4 gives w^2 = sqrt(6) - 1, so delta is about 2.32.
    EXPECT_EQ(gamma, 0.0);
    double skew = 1, kurt = 0;
    su_shape_stats(gamma, delta, &skew, &kurt);
    EXPECT_NEAR(kurt, 4.0, 1e-7);
    EXPECT_NEAR(mean, 0.0, 1e-15);
    EXPECT_EQ(qel::zjsdsu(&gamma, &delta, 0.0, 200000.0, &mean, &variance), 1);
}

TEST(FitSU, Refusals)
{
    struct Case {
        double theta, sigma, delta, gamma;
        int method;
        double skewness, kurtosis, region_tolerance;
        const char* ids;
    };
    const double S = expected("summary_su", "skewness");
    const double K = expected("summary_su", "kurtosis");
    const Case cases[] = {
        {M, 2.0, M, M, 0, S, K, M, "308/1340"},
        {1.0, 2.0, 1.0, M, 1, S, K, M, "308/1340"},
        {M, M, M, M, 1, S, K, 10.0, "308/1452 308/1331 308/1335 308/1334 308/1458 308/1332 308/1347"},
        {M, M, M, M, 0, S, K, 10.0, "308/1451 308/1338"},
        {M, M, M, M, 2, M, K, M, "308/1453 308/1307"},
        {M, M, M, M, 2, 0.0, 0.0, M, "308/1453 308/1336"},  // normal: outside the SU region
        {1.0, 2.0, -0.5, 0.0, 0, S, K, M, "308/1126 308/1127"},
        {M, M, M, M, 5, S, K, M, ""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        qeltest::TestHost host;
        Fit f("su", SU);
        f.set(c.theta, c.sigma, c.delta, c.gamma);
        f.r.method = c.method;
        // Replaces the summary the constructor loaded, so every row carries its own skewness and
        // kurtosis, the real ones where they are not under test.
        f.r.skewness = c.skewness;
        f.r.kurtosis = c.kurtosis;
        // A tolerance of 10 also stops the four-parameter likelihood row, with 308/1338, although
        // this sample converges in LikelihoodThroughTheMinimiser. That fit therefore depends on
        // the region setting too.
        f.r.region_tolerance = c.region_tolerance;
        EXPECT_EQ(qel::zfit(&f.r), 1) << i;
        EXPECT_EQ(ids_since(host), c.ids) << i;
        EXPECT_EQ(std::isnan(f.r.parameters[2]), std::isnan(c.delta)) << i;
    }
}

TEST(FitSU, ModeAndPeakHeight)
{
    qeltest::TestHost host;
    const double n = expected("summary_su", "n");
    struct Case {
        double delta, gamma;
        const char* oracle;
    };
    // One case for each sign of gamma: the median of y is sinh(-gamma / delta), so a negative
    // gamma moves the curve up and a positive one moves it down.
    for (const Case c : {Case{1.5, -0.8, "su_mode_neg"}, Case{0.7, 2.0, "su_mode_pos"}}) {
        Fit f("su", SU);
        f.set(1.0, 2.0, c.delta, c.gamma);
        f.r.height_requested = 1;
        f.r.bin_width = 0.5;
        ASSERT_EQ(qel::zfit(&f.r), 0) << c.oracle;
        EXPECT_NEAR(f.r.mode, 1.0 + 2.0 * expected(c.oracle, "y"), 1e-8) << c.oracle;
        expect_rel(f.r.peak_height, n * 0.5 / 2.0 * expected(c.oracle, "density"), 1e-10, c.oracle);
    }
    EXPECT_EQ(ids_since(host), "");
}

TEST(FitSU, WorkMemoryShortage)
{
    // the start block (memory note only), the derivative block, then the minimiser's blocks
    const char* want[] = {"308/1451 1/10", "308/1451 308/1338 1/10", "308/1451 1/10 308/1338", "308/1451 1/10 308/1338"};
    for (long nth = 1; nth <= 4; ++nth) {
        qeltest::TestHost host;
        const std::size_t pools = host.session.live_pool_count();
        // Makes the nth memory request fail, not a pool creation, which the last field would
        // select. It has to be set before zfit runs.
        host.session.add_pool_fault(qelhost::PoolFault{4096, nth, false});
        Fit f("su", SU);
        EXPECT_EQ(qel::zfit(&f.r), 1) << nth;
        // The position of 1/10 is part of the check: it follows 308/1338 when the derivative block
        // fails but comes before it for the minimiser's blocks.
        EXPECT_EQ(ids_since(host), want[nth - 1]) << nth;
        // Counted while f is still alive and without any cleanup call, so the failed fit must have
        // released its pools itself.
        EXPECT_EQ(host.session.live_pool_count(), pools);
    }
}

}  // namespace
