// Distribution fits through zfit against the real host (pools and messages), with reference
// values from scripts/oracles/fits.py (closed forms and likelihood solutions in 40-digit
// arithmetic, cross-checked against SciPy's fits).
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
using qel::FitWork;
using qel::missing_value;

// ---- fixtures ------------------------------------------------------------------------------

using fittest::expect_rel;
using fittest::ids_since;
using fittest::ValueList;

// The samples are read from the fixture once, on first use, and kept until the program ends, so
// tests may hold references into the map. Callers look names up with at(), which throws on a name
// the file lacks instead of yielding an empty sample.
const std::map<std::string, std::vector<double>>& samples()
{
    static const auto data = fittest::read_samples("fit_data.csv");
    return data;
}

// Looks up one reference value by case and quantity, as in ("normal_mu_given", "sigma"). Fit also
// hands this function itself to set_summary, so a change of signature touches both uses.
double expected(const std::string& c, const std::string& name)
{
    static const auto values = fittest::read_expected("fit_expected.csv");
    return fittest::lookup(values, c, name);
}

// A request as an estimator builds it: every default asked for, the summary of the sample.
struct Fit {
    // Declared ahead of the request because members are built in this order: the constructor fills
    // the list first and then passes both to start_request.
    ValueList list;
    FitRequest r{};
    // Builds the plain summary from the values first, then overwrites it with the reference
    // summary stored under the same sample name. The name therefore has to exist in both the data
    // and the expected-value fixtures.
    Fit(const char* sample, FitDistributionCode code) : Fit(samples().at(sample), code) { fittest::set_summary(r, expected, sample); }
    Fit(const std::vector<double>& x, FitDistributionCode code) : list(x)
    {
        fittest::start_request(r, list, code);
        // Method 0 leaves the ordinary estimation in place. The lognormal tests set 1 for the
        // percentile method and 2 for one that zfit refuses.
        r.method = 0;
        // plain summary (divisor N - 1); the oracle-backed cases use the fixture's
        double s = 0, n = 0;
        // A first pass gives the mean, which the second pass below needs for the squared
        // deviations.
        for (double v : x) s += v, n += 1;
        r.n = n;
        r.mean = s / n;
        double ss = 0;
        for (double v : x) ss += (v - r.mean) * (v - r.mean);
        // A single value would give 0/0 here, so its spread is set to 0. The exponential test with
        // the one value 4.0 depends on this.
        r.std_dev = n > 1 ? std::sqrt(ss / (n - 1)) : 0.0;
        // Dereferencing min_element or max_element of an empty range is undefined, hence the
        // guards. An empty list still leaves the mean as NaN from 0/0.
        r.minimum = x.empty() ? 0.0 : *std::min_element(x.begin(), x.end());
        r.maximum = x.empty() ? 0.0 : *std::max_element(x.begin(), x.end());
        // The plain summary has no skewness. A three-parameter Weibull fit needs one for its
        // starting shape, so a test that builds such a fit from a bare vector has to set it, as
        // WorkMemoryShortage does with 0.3.
        r.skewness = missing_value;
        // An odd, non-missing value, so that a NaN found afterwards must have been written by
        // zfit.
        r.mode = r.peak_height = 1234.5;  // zfit resets them
    }
};

// Returns the first logged message with this catalog and number, or null. When several fits share
// a host the earliest match wins, so most callers look right after the fit that logged it. The
// pointer refers to the session's log and is used before the next fit adds to it.
const qelhost::LoggedMessage* find_message(const qeltest::TestHost& host, int catalog, int number)
{
    for (const auto& m : host.session.messages())
        if (m.catalog == catalog && m.number == number) return &m;
    return nullptr;
}

// Independent density for checking peak heights. It needs x above theta, since the logarithm has
// no finite value at or below it; callers handle a range without density separately.
double lognormal_pdf(double x, double theta, double zeta, double sigma)
{
    const double z = (std::log(x - theta) - zeta) / sigma;
    return std::exp(-z * z / 2) / ((x - theta) * sigma * std::sqrt(2 * M_PI));
}

// Sums log(c/sigma) + (c-1) log z - z^c over the sample, with z = (v - theta)/sigma. Each value
// must lie above theta. It is written out separately from qel::NegLogLike so that a fit is judged
// by a second formula.
double weibull_loglik(const std::vector<double>& x, double theta, double sigma, double c)
{
    double s = 0;
    for (double v : x) {
        const double z = (v - theta) / sigma;
        s += std::log(c / sigma) + (c - 1) * std::log(z) - std::pow(z, c);
    }
    return s;
}

// Keeps the constant terms -lgamma(a) - a log(sigma) for each value, so the sum can be compared
// directly with the reference log-likelihood and not only between parameter sets.
double gamma_loglik(const std::vector<double>& x, double theta, double sigma, double a)
{
    double s = 0;
    for (double v : x) {
        const double y = v - theta;
        s += -std::lgamma(a) - a * std::log(sigma) + (a - 1) * std::log(y) - y / sigma;
    }
    return s;
}

// ---- driver ----------------------------------------------------------------------------------

TEST(Zfit, UnknownCodeLeavesRequestAndCreatesNoPool)
{
    qeltest::TestHost host;
    for (int code : {-1, 9, 10}) {
        Fit f({1.0, 2.0, 3.0}, static_cast<FitDistributionCode>(code));
        // A given value in slot 1 shows that the request is left alone: 7.0 must survive, while
        // slot 0 must still be missing, which is how a request asks for an estimate.
        f.r.parameters[1] = 7.0;
        const std::size_t pools = host.session.live_pool_count();
        host.session.add_pool_fault(qelhost::PoolFault{4096, 1, true});  // a pool request would fail
        // The result tells the order of the checks. A failed pool gives 1016, as
        // NoPoolGives1016AndFitsNothing shows, so a 1 with the fault armed means the code was
        // refused before a pool was asked for.
        EXPECT_EQ(qel::zfit(&f.r), 1) << code;
        EXPECT_TRUE(std::isnan(f.r.parameters[0]));
        EXPECT_EQ(f.r.parameters[1], 7.0);
        EXPECT_TRUE(std::isnan(f.r.mode));
        EXPECT_TRUE(std::isnan(f.r.peak_height));
        EXPECT_EQ(host.session.live_pool_count(), pools);
    }
    EXPECT_EQ(ids_since(host), "");
}

TEST(Zfit, PercentileDefinitionAndOperation)
{
    qeltest::TestHost host;
    // Values on both sides of the valid definitions 1 to 5; each is replaced in the request by 5.
    for (int d : {0, 6, -3}) {
        Fit f({1.0, 2.0, 4.0}, FitDistributionCode::normal);
        f.r.pctldef = d;
        EXPECT_EQ(qel::zfit(&f.r), 0);
        EXPECT_EQ(f.r.pctldef, 5) << d;
    }
    Fit other({1.0, 2.0, 4.0}, FitDistributionCode::normal);
    // An operation zfit does not carry out is no error: the result is 0 with the parameters still
    // missing, so a caller cannot take 0 alone as proof of a fit.
    other.r.operation = 7;
    EXPECT_EQ(qel::zfit(&other.r), 0);
    EXPECT_TRUE(std::isnan(other.r.parameters[0]));  // nothing fitted
    EXPECT_EQ(other.r.pctldef, 5);
}

TEST(Zfit, NoPoolGives1016AndFitsNothing)
{
    qeltest::TestHost host;
    const std::size_t pools = host.session.live_pool_count();
    host.session.add_pool_fault(qelhost::PoolFault{4096, 1, true});
    Fit f({1.0, 2.0, 4.0}, FitDistributionCode::normal);
    // 1016 is kept apart from 1, the result for a distribution that could not be fitted, and
    // nothing is logged for it here.
    EXPECT_EQ(qel::zfit(&f.r), 1016);
    EXPECT_TRUE(std::isnan(f.r.parameters[0]));
    EXPECT_EQ(host.session.live_pool_count(), pools);
    EXPECT_EQ(ids_since(host), "");
}

TEST(Zfit, PoolIsDeletedAfterEveryFit)
{
    qeltest::TestHost host;
    const std::size_t pools = host.session.live_pool_count();
    // One sample goes through six distributions and the results are ignored on purpose: whether a
    // fit succeeds or is refused, the number of live pools must return to its starting value.
    for (auto code : {FitDistributionCode::normal, FitDistributionCode::exponential, FitDistributionCode::lognormal,
                      FitDistributionCode::weibull, FitDistributionCode::gamma, FitDistributionCode::beta}) {
        Fit f("weibull", code);
        qel::zfit(&f.r);
        EXPECT_EQ(host.session.live_pool_count(), pools) << static_cast<int>(code);
    }
}

// ---- normal ------------------------------------------------------------------------------------

TEST(FitNormal, ClosedForms)
{
    qeltest::TestHost host;
    Fit both("lognormal", FitDistributionCode::normal);
    ASSERT_EQ(qel::zfit(&both.r), 0);
    // Compared for exact equality, because with both parameters asked for the fit takes the
    // summary's mean and standard deviation unchanged.
    EXPECT_EQ(both.r.parameters[0], both.r.mean);
    EXPECT_EQ(both.r.parameters[1], both.r.std_dev);
    EXPECT_TRUE(std::isnan(both.r.mode));  // height not requested

    Fit mu_given("lognormal", FitDistributionCode::normal);
    // With the mean fixed at 6.5, sigma measures the spread about 6.5 and not about the sample
    // mean, so it needs its own reference value and differs from std_dev.
    mu_given.r.parameters[0] = 6.5;
    ASSERT_EQ(qel::zfit(&mu_given.r), 0);
    EXPECT_EQ(mu_given.r.parameters[0], 6.5);
    expect_rel(mu_given.r.parameters[1], expected("normal_mu_given", "sigma"), 1e-15, "sigma");

    // every value equal to the given mean: no spread, not fitted, no message
    Fit flat({3.0, 3.0, 3.0}, FitDistributionCode::normal);
    // All deviations from 3.0 are 0, so sigma is 0. The request keeps that 0 although the fit
    // reports 1.
    flat.r.parameters[0] = 3.0;
    EXPECT_EQ(qel::zfit(&flat.r), 1);
    EXPECT_EQ(flat.r.parameters[1], 0.0);
    EXPECT_EQ(ids_since(host), "");
}

TEST(FitNormal, PeakHeightInEachVerticalScale)
{
    qeltest::TestHost host;
    struct Case {
        int scale;
        double factor;  // height over N h / (sqrt(2 pi) sigma)
    };
    // The sample has 60 values and h is 0.5, so the numerator over sqrt(2 pi) sigma is 60 x 0.5 =
    // 30 for counts (scale 1), 100 x 0.5 = 50 for percents (scale 2) and 0.5 for proportions
    // (scale 3).
    for (const Case c : {Case{1, 1.0}, Case{2, 100.0 / 60.0}, Case{3, 1.0 / 60.0}}) {
        Fit f("lognormal", FitDistributionCode::normal);
        f.r.height_requested = 1;
        f.r.bin_width = 0.5;
        f.r.vertical_scale = c.scale;
        ASSERT_EQ(qel::zfit(&f.r), 0);
        // After the fit the bounds stand inverted, lower at the largest double and upper at its
        // negative, which describes an empty range.
        EXPECT_EQ(f.r.lower_bound, DBL_MAX);
        EXPECT_EQ(f.r.upper_bound, -DBL_MAX);
        EXPECT_EQ(f.r.mode, f.r.mean);
        expect_rel(f.r.peak_height, 60.0 * 0.5 / (std::sqrt(2 * M_PI) * f.r.std_dev) * c.factor, 1e-15, "height");
    }
}

// ---- exponential -------------------------------------------------------------------------------

TEST(FitExponential, ClosedForms)
{
    qeltest::TestHost host;
    Fit both("exponential", FitDistributionCode::exponential);
    ASSERT_EQ(qel::zfit(&both.r), 0);
    expect_rel(both.r.parameters[0], expected("exponential_both", "theta"), 1e-15, "theta");
    expect_rel(both.r.parameters[1], expected("exponential_both", "sigma"), 1e-15, "sigma");

    Fit given("exponential", FitDistributionCode::exponential);
    // With theta given, only sigma is estimated, as the mean less theta. The case after this one
    // shows the same rule once theta has been moved to the minimum.
    given.r.parameters[0] = 1.25;
    ASSERT_EQ(qel::zfit(&given.r), 0);
    EXPECT_EQ(given.r.parameters[0], 1.25);
    expect_rel(given.r.parameters[1], expected("exponential_theta_given", "sigma"), 1e-15, "sigma");

    // a given threshold above the minimum is replaced by the minimum
    Fit above("exponential", FitDistributionCode::exponential);
    above.r.parameters[0] = 2.5;
    ASSERT_EQ(qel::zfit(&above.r), 0);
    EXPECT_EQ(above.r.parameters[0], above.r.minimum);
    EXPECT_EQ(above.r.parameters[1], above.r.mean - above.r.minimum);

    // N = 10, minimum 2, mean 5: sigma = 10/3, theta = 5/3
    Fit ten({2, 2, 3, 4, 5, 5, 6, 7, 8, 8}, FitDistributionCode::exponential);
    // The numbers follow from sigma = N (mean - minimum)/(N - 1) = 10 x 3/9 = 10/3 and theta =
    // minimum - sigma/N = 2 - 1/3 = 5/3.
    ASSERT_EQ(qel::zfit(&ten.r), 0);
    EXPECT_DOUBLE_EQ(ten.r.parameters[1], 10.0 / 3.0);
    EXPECT_DOUBLE_EQ(ten.r.parameters[0], 5.0 / 3.0);
    EXPECT_EQ(ids_since(host), "");
}

TEST(FitExponential, NoScaleIsNotFitted)
{
    qeltest::TestHost host;
    // With N = 1 the estimate of sigma is 0/0, since the mean equals the minimum and N - 1 is 0.
    Fit one({4.0}, FitDistributionCode::exponential);  // both parameters from one value
    EXPECT_EQ(qel::zfit(&one.r), 1);
    Fit flat({4.0, 4.0, 4.0}, FitDistributionCode::exponential);
    flat.r.parameters[0] = 4.0;  // sigma = mean - theta = 0
    EXPECT_EQ(qel::zfit(&flat.r), 1);
    EXPECT_EQ(flat.r.parameters[1], 0.0);
    Fit negative({4.0, 5.0}, FitDistributionCode::exponential);
    // A given scale is checked too: a negative sigma is refused even though theta could be
    // estimated.
    negative.r.parameters[1] = -1.0;
    EXPECT_EQ(qel::zfit(&negative.r), 1);
}

TEST(FitExponential, PeakHeight)
{
    qeltest::TestHost host;
    struct Case {
        double lo, hi, want_over_d;  // height / (N h / sigma)
    };
    // theta = 5/3, sigma = 10/3 for this sample
    const double theta = 5.0 / 3.0, sigma = 10.0 / 3.0;
    // The common factor is N h/sigma = 10 x 0.25/(10/3) = 0.75. A range holding theta gives the
    // full 0.75; one starting at 3 gives 0.75 exp(-0.4), because the density only falls from theta
    // on; one ending at 1 lies below theta and gives 0. The last starts 708.4 scales out, just
    // past the point near 708.396 where exp(-x) drops below the smallest normal double.
    for (const Case c : {Case{0.0, 10.0, 1.0}, Case{3.0, 10.0, std::exp(-(3.0 - theta) / sigma)}, Case{-5.0, 1.0, 0.0},
                         Case{theta + 708.4 * sigma, 1e9, 0.0}}) {
        Fit f({2, 2, 3, 4, 5, 5, 6, 7, 8, 8}, FitDistributionCode::exponential);
        f.r.height_requested = 1;
        f.r.bin_width = 0.25;
        f.r.lower_bound = c.lo;
        f.r.upper_bound = c.hi;
        ASSERT_EQ(qel::zfit(&f.r), 0);
        // The mode stays at theta even when the plotted range leaves it out; only the height
        // depends on the bounds.
        EXPECT_DOUBLE_EQ(f.r.mode, theta);
        EXPECT_NEAR(f.r.peak_height, 10 * 0.25 / sigma * c.want_over_d, 1e-14) << c.lo;
    }
}

// ---- lognormal ---------------------------------------------------------------------------------

TEST(FitLognormal, ThresholdGiven)
{
    qeltest::TestHost host;
    Fit f("lognormal", FitDistributionCode::lognormal);
    // Lognormal parameters are stored as theta, zeta, sigma. With theta fixed the other two come
    // from the logarithms of x - 4 without a search, hence the tight tolerance compared with the
    // estimated threshold below.
    f.r.parameters[0] = 4.0;
    ASSERT_EQ(qel::zfit(&f.r), 0);
    expect_rel(f.r.parameters[1], expected("lognormal_theta_given", "zeta"), 1e-13, "zeta");
    expect_rel(f.r.parameters[2], expected("lognormal_theta_given", "sigma"), 1e-13, "sigma");
    EXPECT_EQ(ids_since(host), "");
}

TEST(FitLognormal, ThresholdEstimatedIsTheScoreRoot)
{
    qeltest::TestHost host;
    Fit f("lognormal", FitDistributionCode::lognormal);
    ASSERT_EQ(qel::zfit(&f.r), 0);
    // the bisection stops at a bracket of 1e-8 standard deviations
    EXPECT_NEAR(f.r.parameters[0], expected("lognormal_ml", "theta"), 1e-7);
    EXPECT_NEAR(f.r.parameters[1], expected("lognormal_ml", "zeta"), 1e-7);
    EXPECT_NEAR(f.r.parameters[2], expected("lognormal_ml", "sigma"), 1e-7);
    EXPECT_EQ(ids_since(host), "");
}

TEST(FitLognormal, ThresholdSearchFarFromZero)
{
    qeltest::TestHost host;
    // values near 1e11: the search ends, on the data standardised
    std::vector<double> far;
    // Doubles near 1e11 are about 1.5e-5 apart, so a bracket width asked for on the raw values
    // could fall below what they can resolve and never be reached. The test asks only that the
    // search ends with a threshold below the minimum and a positive sigma.
    for (double v : samples().at("lognormal")) far.push_back(1e11 + 1000.0 * v);
    Fit g(far, FitDistributionCode::lognormal);
    EXPECT_EQ(qel::zfit(&g.r), 0);
    EXPECT_LT(g.r.parameters[0], g.r.minimum);
    EXPECT_GT(g.r.parameters[2], 0.0);
    EXPECT_EQ(ids_since(host), "");
}

TEST(FitLognormal, ThresholdSearchReachingTheMinimum)
{
    qeltest::TestHost host;
    // most of the weight on the smallest value: the likelihood grows without bound as the
    // threshold nears it
    Fit f({1, 1, 1, 1, 1, 1, 1, 1, 2, 3}, FitDistributionCode::lognormal);
    // Eight of the ten values sit on the minimum 1. No interior root is found, so the fit is
    // refused with its own message and no parameters from the edge are accepted.
    EXPECT_EQ(qel::zfit(&f.r), 1);
    EXPECT_EQ(ids_since(host), "308/1462");
}

TEST(FitLognormal, Refusals)
{
    qeltest::TestHost host;
    Fit at_min("lognormal", FitDistributionCode::lognormal);
    // At theta = minimum the smallest value would need log(0), so equality is refused as well. The
    // second message carries the minimum as its argument, which tells the user the limit.
    at_min.r.parameters[0] = at_min.r.minimum;
    EXPECT_EQ(qel::zfit(&at_min.r), 1);
    EXPECT_EQ(ids_since(host), "308/1461 308/249");
    const auto* m = find_message(host, 308, 249);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->args.size(), 1u);
    EXPECT_DOUBLE_EQ(std::stod(m->args[0]), at_min.r.minimum);

    // The log grows over the life of the host, so its length is noted before each fit and only
    // later messages are compared.
    const std::size_t mark = host.session.messages().size();
    Fit moments("lognormal", FitDistributionCode::lognormal);
    moments.r.method = 2;
    EXPECT_EQ(qel::zfit(&moments.r), 1);
    EXPECT_EQ(ids_since(host, mark), "308/1456 308/1351");

    const std::size_t mark2 = host.session.messages().size();
    Fit huge("lognormal", FitDistributionCode::lognormal);
    huge.r.parameters[0] = 0.0;
    // The mode needs exp(zeta - sigma^2) = exp(799), and a double overflows beyond about
    // exp(709.78). All parameters are given, so the failure comes from the height step and not
    // from estimation.
    huge.r.parameters[1] = 800.0;
    huge.r.parameters[2] = 1.0;
    huge.r.height_requested = 1;
    EXPECT_EQ(qel::zfit(&huge.r), 1);
    EXPECT_EQ(ids_since(host, mark2), "431/826");
}

TEST(FitLognormal, PercentileMethodPerDefinition)
{
    for (int d : {1, 3, 4, 5}) {
        // A new host for each definition keeps the message list and find_message confined to this
        // round.
        qeltest::TestHost host;
        const std::string c = "lognormal_pct" + std::to_string(d);
        Fit f("lognormal", FitDistributionCode::lognormal);
        f.r.method = 1;
        f.r.pctldef = d;
        // The default tolerance of 0.01 would refuse this sample, as PercentileMethodRefusals
        // shows with a ratio of 1.10. Widening it to 0.5 lets the fit go on to the parameters.
        f.r.region_tolerance = 0.5;
        f.r.parameters[1] = 99.0;  // given zeta and sigma are replaced
        f.r.parameters[2] = 99.0;
        ASSERT_EQ(qel::zfit(&f.r), 0) << d;
        // the positions carry a fuzz of 1e-12 n, which moves interpolated quantiles by about
        // 1e-11 relative
        expect_rel(f.r.parameters[0], expected(c, "theta"), 1e-9, "theta");
        expect_rel(f.r.parameters[1], expected(c, "zeta"), 1e-9, "zeta");
        expect_rel(f.r.parameters[2], expected(c, "sigma"), 1e-9, "sigma");
        EXPECT_EQ(ids_since(host), "308/1455 308/1331 308/1335 308/1334 308/1458 308/1332") << d;
        const auto* quantiles = find_message(host, 308, 1335);
        ASSERT_NE(quantiles, nullptr);
        // The eight arguments form four pairs with the quantile second, so quantile k is argument
        // 2k + 1: k = 0 reads argument 1 and k = 3 reads argument 7.
        ASSERT_EQ(quantiles->args.size(), 8u);
        for (int k = 0; k < 4; ++k) {
            std::string q = "q";
            q += std::to_string(k);
            EXPECT_NEAR(std::stod(quantiles->args[2 * k + 1]), expected(c, q), 1e-10) << d << k;
        }
        const auto* ratio = find_message(host, 308, 1458);
        ASSERT_NE(ratio, nullptr);
        EXPECT_NEAR(std::stod(ratio->args[0]), expected(c, "ratio"), 1e-10);
        const auto* percents = find_message(host, 308, 1331);
        ASSERT_NE(percents, nullptr);
        // The lowest percent is the normal tail below -3 x 0.524 = -1.572. As 100 Phi(-z) = 50
        // erfc(z/sqrt(2)), this is about 5.8 percent.
        EXPECT_NEAR(std::stod(percents->args[0]), 50 * std::erfc(3 * 0.524 / std::sqrt(2.0)), 1e-9);
    }
}

TEST(FitLognormal, PercentileMethodRefusals)
{
    qeltest::TestHost host;
    // the ratio 1.10 is outside the default tolerance 0.01
    Fit f("lognormal", FitDistributionCode::lognormal);
    f.r.method = 1;
    f.r.pctldef = 1;
    EXPECT_EQ(qel::zfit(&f.r), 1);
    // Up to the ratio the messages match those of a successful fit. Then 308/1306 takes the place
    // of 308/1458, and 308/1460 closes the refusal.
    EXPECT_EQ(ids_since(host), "308/1455 308/1331 308/1335 308/1334 308/1306 308/1332 308/1460");

    // equal middle percentiles
    const std::size_t mark = host.session.messages().size();
    // Ten of the 14 values are 5, so both middle percentiles are 5 and their distance, which the
    // ratio divides by, is 0. No ratio message appears.
    Fit flat({1, 2, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 8, 9}, FitDistributionCode::lognormal);
    flat.r.method = 1;
    EXPECT_EQ(qel::zfit(&flat.r), 1);
    EXPECT_EQ(ids_since(host, mark), "308/1455 308/1331 308/1335 308/1334 308/1333");

    // a given threshold at the minimum is refused after the percentile report
    const std::size_t mark2 = host.session.messages().size();
    Fit at_min("lognormal", FitDistributionCode::lognormal);
    at_min.r.method = 1;
    at_min.r.region_tolerance = 0.5;
    // The percentile method keeps a given theta, so the rule that it must lie below the minimum
    // applies here as well, with the same two closing messages as in Refusals.
    at_min.r.parameters[0] = at_min.r.minimum;
    EXPECT_EQ(qel::zfit(&at_min.r), 1);
    EXPECT_EQ(ids_since(host, mark2), "308/1455 308/1331 308/1335 308/1334 308/1458 308/1332 308/1461 308/249");
}

TEST(FitLognormal, ModeAndPeakHeight)
{
    qeltest::TestHost host;
    const double theta = 4.0, zeta = 1.2, sigma = 0.4;
    // With these parameters the mode is 4 + exp(1.2 - 0.16) = 4 + exp(1.04), about 6.83.
    const double mode = theta + std::exp(zeta - sigma * sigma);
    struct Case {
        double lo, hi, at;  // at: where the height is taken (NaN: 0)
    };
    // The density rises up to the mode and falls after it. A range to the right of the mode
    // therefore peaks at its lower end, one to the left at its upper end, and a range ending at
    // theta holds no density and gives 0.
    for (const Case c : {Case{0, 100, mode}, Case{mode + 1, 100, mode + 1}, Case{0, mode - 1, mode - 1}, Case{0, theta, NAN}}) {
        Fit f("lognormal", FitDistributionCode::lognormal);
        f.r.parameters[0] = theta;
        f.r.parameters[1] = zeta;
        f.r.parameters[2] = sigma;
        f.r.height_requested = 1;
        f.r.bin_width = 0.5;
        f.r.lower_bound = c.lo;
        f.r.upper_bound = c.hi;
        ASSERT_EQ(qel::zfit(&f.r), 0);
        EXPECT_DOUBLE_EQ(f.r.mode, mode);
        const double want = std::isnan(c.at) ? 0.0 : 60 * 0.5 * lognormal_pdf(c.at, theta, zeta, sigma);
        // The added 1 makes the tolerance absolute when the wanted height is 0, where a relative
        // one would demand exact equality.
        EXPECT_NEAR(f.r.peak_height, want, 1e-13 * (1 + want)) << c.lo << " " << c.hi;
    }
}

// ---- percentile positions ------------------------------------------------------------------------

TEST(Calcfrac, PositionsAndWeights)
{
    // Positions i and j count from 0, and w is the share of the value at j, the rest going to the
    // value at i.
    struct Case {
        int d;
        double n, p;
        int i, j;
        double w;
    };
    // Two traces with n = 10. Definition 5 at p = 0.5: n p = 5 is whole, so the 5th and 6th
    // values, positions 4 and 5, are averaged with weight 0.5. Definition 4 at p = 0.25: (n + 1) p
    // = 2.75 gives positions 1 and 2 with weight 0.75. Near the ends both positions are held
    // inside 0 to 9, as for p = 0.01 and 0.999.
    const Case cases[] = {
        {2, 10, 0.25, 2, 2, 0.0},    {5, 10, 0.5, 4, 5, 0.5},   {1, 10, 0.25, 1, 2, 0.5}, {3, 10, 0.25, 1, 2, 1.0},
        {3, 10, 0.5, 4, 5, 0.0},     {4, 10, 0.25, 1, 2, 0.75}, {5, 10, 0.25, 1, 2, 1.0}, {1, 10, 0.01, 0, 0, 0.1},
        {4, 10, 0.999, 9, 9, 0.989}, {2, 10, 0.999, 9, 9, 0.0}, {1, 1, 0.5, 0, 0, 0.5},
    };
    FitRequest r{};
    FitWork w{};
    w.request = &r;
    for (const Case& c : cases) {
        r.pctldef = c.d;
        // -7 is no valid position, so an output that calcfrac failed to write would show up.
        int i = -7, j = -7;
        const double weight = qel::calcfrac(&w, &i, &j, c.p, c.n);
        EXPECT_EQ(i, c.i) << c.d << " " << c.p;
        EXPECT_EQ(j, c.j) << c.d << " " << c.p;
        EXPECT_NEAR(weight, c.w, 1e-9) << c.d << " " << c.p;
    }
    // n far beyond int range and a NaN probability still give positions inside the data
    r.pctldef = 1;
    int i = -7, j = -7;
    // Converting a position near 5e299 to int would be undefined behaviour in C++, so the limit
    // has to be applied before the conversion.
    qel::calcfrac(&w, &i, &j, 0.5, 1e300);
    EXPECT_GE(i, 0);
    qel::calcfrac(&w, &i, &j, NAN, 10);
    EXPECT_TRUE(i >= 0 && i <= 9 && j >= 0 && j <= 9);
}

// ---- convergence test --------------------------------------------------------------------------

struct CheckProblem {
    // A two-parameter problem for calling ConvCheck on its own. The Hessian is packed as h11, h12,
    // h22. x, lo, hi, g and h start out unset, so a test fills them before its first call. The
    // problem points into this object's own arrays, so a copy would still refer to the original's.
    double x[2], lo[2], hi[2], g[2], h[3], scratch[7];
    // Parameter indices held at a bound, with -1 marking an empty slot.
    std::int32_t active[2] = {-1, -1};
    qel::MinimiserProblem p{};
    CheckProblem()
    {
        p.n = 2;
        p.parameters = x;
        p.lower = lo;
        p.upper = hi;
        p.gradient = g;
        p.hessian = h;
        p.scratch = scratch;
        p.active_list = active;
        p.tolerance = 1e-8;
        // This and the count of 5 are values the check must overwrite, so the tests can see that
        // it stored a criterion and reset the count to 0.
        p.criterion = DBL_MAX;
        p.evaluation_count = 5;
    }
};

TEST(ConvCheck, RelativeNewtonDecrement)
{
    CheckProblem c;
    c.x[0] = c.x[1] = 0.5;
    // Bounds at the ends of the double range leave both parameters free.
    c.lo[0] = c.lo[1] = -DBL_MAX;
    c.hi[0] = c.hi[1] = DBL_MAX;
    c.g[0] = 1, c.g[1] = 2;
    // With H = (4 1; 1 3) the determinant is 11 and H^-1 g = (1, 7)/11 for g = (1, 2), so g'H^-1 g
    // = (1 + 14)/11 = 15/11. Dividing by |f| = 2 gives 15/22, about 0.68: above the tolerance 1e-8
    // the result is 1, go on, and with 0.7 below it is 0, converged.
    c.h[0] = 4, c.h[1] = 1, c.h[2] = 3;  // g' H^-1 g = 15/11
    c.p.objective = -2.0;
    EXPECT_EQ(qel::ConvCheck(&c.p), 1);
    EXPECT_NEAR(c.p.criterion, 15.0 / 22.0, 1e-15);
    EXPECT_EQ(c.p.evaluation_count, 0);
    EXPECT_EQ(c.p.check_count, 1);

    c.p.tolerance = 0.7;
    EXPECT_EQ(qel::ConvCheck(&c.p), 0);

    // not positive definite: the plain gradient norm
    c.h[0] = 1, c.h[1] = 2, c.h[2] = 1;
    qel::ConvCheck(&c.p);
    EXPECT_NEAR(c.p.criterion, 5.0 / 2.0, 1e-15);
    // and never converged there, however small the gradient (in a large unit it always is)
    c.g[0] = 1e-7, c.g[1] = -2e-7;
    EXPECT_EQ(qel::ConvCheck(&c.p), 1);
    EXPECT_LT(c.p.criterion, c.p.tolerance);
    // Restores the gradient so that the next check turns on the objective alone.
    c.g[0] = 1, c.g[1] = 2;

    // an objective of (nearly) zero cannot scale the test
    c.p.objective = 1e-13;
    EXPECT_EQ(qel::ConvCheck(&c.p), 1);
    EXPECT_EQ(c.p.criterion, DBL_MAX);
}

// Besides 0 and 1, ConvCheck can answer ~k, meaning parameter k should leave its bound. The
// complement is negative for k = 0 too (~0 is -1, ~1 is -2), so a release cannot be confused with
// converged or go on.
TEST(ConvCheck, BoundsReleasedOrLeftOut)
{
    CheckProblem c;
    c.lo[0] = 1.0, c.hi[0] = 709.0, c.x[0] = 1.0;     // at its lower bound
    c.lo[1] = -DBL_MAX, c.hi[1] = 3.0, c.x[1] = 3.0;  // at its upper bound
    c.h[0] = 2, c.h[1] = 0, c.h[2] = 2;
    c.p.objective = 10.0;
    // Parameter 1 is listed ahead of parameter 0, so the check has to go through the list and may
    // not assume that slot number and parameter number agree.
    c.active[0] = 1;
    c.active[1] = 0;

    // gradients pushing into the bounds: both left out, nothing free, converged
    c.g[0] = 3.0, c.g[1] = -4.0;
    EXPECT_EQ(qel::ConvCheck(&c.p), 0);
    EXPECT_EQ(c.p.criterion, 0.0);

    // parameter 0 pulled inward is released (after parameter 1, listed first, is kept)
    c.g[0] = -1.0;
    EXPECT_EQ(qel::ConvCheck(&c.p), ~0);
    EXPECT_TRUE(std::isnan(c.p.criterion));
    EXPECT_EQ(c.p.evaluation_count, 0);

    // only parameter 1 on its bound, pulled inward
    c.active[0] = 1, c.active[1] = -1;
    c.g[1] = 1.0;
    EXPECT_EQ(qel::ConvCheck(&c.p), ~1);

    // parameter 1 left out: the criterion of parameter 0 alone
    c.g[1] = -1.0;
    // With parameter 1 held, the criterion is g0^2/h11/|f| = 4/2/10 = 0.2.
    c.g[0] = 2.0;
    EXPECT_EQ(qel::ConvCheck(&c.p), 1);
    EXPECT_NEAR(c.p.criterion, 4.0 / 2.0 / 10.0, 1e-15);
}

// ---- Weibull -----------------------------------------------------------------------------------

TEST(FitWeibull, ThresholdGiven)
{
    qeltest::TestHost host;
    const auto& x = samples().at("weibull");
    Fit f("weibull", FitDistributionCode::weibull_two);
    f.r.parameters[0] = 1.5;
    ASSERT_EQ(qel::zfit(&f.r), 0);
    // Weibull and gamma parameters are stored as theta, sigma, shape. Near the maximum the
    // log-likelihood changes only with the square of a parameter error, so parameters good to 1e-6
    // allow the tighter 1e-10 on the likelihood.
    expect_rel(f.r.parameters[2], expected("weibull_theta_given", "c"), 1e-6, "c");
    expect_rel(f.r.parameters[1], expected("weibull_theta_given", "sigma"), 1e-6, "sigma");
    expect_rel(weibull_loglik(x, 1.5, f.r.parameters[1], f.r.parameters[2]), expected("weibull_theta_given", "loglik"), 1e-10, "loglik");

    Fit s("weibull", FitDistributionCode::weibull);
    s.r.parameters[0] = 1.5;
    s.r.parameters[1] = 3.0;
    ASSERT_EQ(qel::zfit(&s.r), 0);
    EXPECT_EQ(s.r.parameters[1], 3.0);
    expect_rel(s.r.parameters[2], expected("weibull_sigma_given", "c"), 1e-6, "c, sigma given");
    expect_rel(weibull_loglik(x, 1.5, 3.0, s.r.parameters[2]), expected("weibull_sigma_given", "loglik"), 1e-10, "loglik, sigma given");

    Fit c("weibull", FitDistributionCode::weibull);
    c.r.parameters[0] = 1.5;
    // With theta and c known sigma has a closed form, so its tolerance is near rounding level and
    // an iteration limit of 0 does no harm.
    c.r.parameters[2] = 2.0;
    c.r.iteration_limit = 0;  // no iteration is made on this path either
    ASSERT_EQ(qel::zfit(&c.r), 0);
    EXPECT_EQ(c.r.parameters[2], 2.0);
    expect_rel(c.r.parameters[1], expected("weibull_c_given", "sigma"), 1e-14, "sigma, c given");
    EXPECT_EQ(ids_since(host), "");
}

TEST(FitWeibull, NewtonLimitAndFailure)
{
    qeltest::TestHost host;
    Fit f("weibull", FitDistributionCode::weibull);
    f.r.parameters[0] = 1.5;
    f.r.iteration_limit = 0;
    f.r.shape_start = 3.25;
    // Reaching the limit on this path is a warning, not a refusal: the result is 0 and the last
    // shape is kept. With no iteration allowed that is the start, 3.25.
    ASSERT_EQ(qel::zfit(&f.r), 0);
    EXPECT_EQ(f.r.parameters[2], 3.25);
    EXPECT_EQ(ids_since(host), "308/242 308/243");
    EXPECT_EQ(find_message(host, 308, 242)->args.at(0), "0");

    const std::size_t mark = host.session.messages().size();
    Fit two("weibull", FitDistributionCode::weibull);
    two.r.parameters[0] = 1.5;
    two.r.iteration_limit = 2;
    ASSERT_EQ(qel::zfit(&two.r), 0);
    EXPECT_EQ(ids_since(host, mark), "308/242 308/243");

    // every value equal: the equation degenerates
    const std::size_t mark2 = host.session.messages().size();
    // Each value less the threshold is 1 and its logarithm 0, so the likelihood equation for the
    // shape reduces to 1/c = 0, which no finite c satisfies.
    Fit flat({4.0, 4.0, 4.0, 4.0}, FitDistributionCode::weibull);
    flat.r.parameters[0] = 3.0;
    EXPECT_EQ(qel::zfit(&flat.r), 1);
    EXPECT_EQ(ids_since(host, mark2), "308/388 308/370 308/371");
    EXPECT_DOUBLE_EQ(std::stod(find_message(host, 308, 370)->args.at(0)), 3.0);
}

// The minimiser stops when g'H^-1 g / |f| falls below the tolerance (1e-8 by default), that
// is with the log-likelihood within about 1e-8 relative of its maximum; on this flat ridge
// the parameters are then good to about 1e-4. With a tolerance near the rounding level the
// fit reaches the reference solution itself.
TEST(FitWeibull, ThreeParameters)
{
    const auto& x = samples().at("weibull");
    struct Case {
        const char* what;
        double skewness;
        double start;
        double tolerance;
    };
    // The starting shape varies but the target does not: every case must reach the same maximum.
    // NAN in a case means that the setting keeps its default or the fixture's value.
    for (const Case c :
         {Case{"moment start", NAN, NAN, NAN}, Case{"skewness below -1", -2.0, NAN, NAN}, Case{"shape start 0.5", NAN, 0.5, NAN},
          Case{"shape start 3", NAN, 3.0, NAN}, Case{"tight tolerance", NAN, NAN, 1e-15}}) {
        qeltest::TestHost host;
        Fit f("weibull", FitDistributionCode::weibull);
        if (!std::isnan(c.skewness)) f.r.skewness = c.skewness;
        f.r.shape_start = std::isnan(c.start) ? missing_value : c.start;
        f.r.tolerance = std::isnan(c.tolerance) ? missing_value : c.tolerance;
        ASSERT_EQ(qel::zfit(&f.r), 0) << c.what;
        // The default stopping rule bounds the likelihood and not the parameters, so they get the
        // wider tolerance unless the case tightens the rule.
        const double tol = std::isnan(c.tolerance) ? 1e-4 : 1e-6;
        expect_rel(f.r.parameters[0], expected("weibull_ml", "theta"), tol, c.what);
        expect_rel(f.r.parameters[2], expected("weibull_ml", "c"), tol, c.what);
        expect_rel(f.r.parameters[1], expected("weibull_ml", "sigma"), tol, c.what);
        const double ll = weibull_loglik(x, f.r.parameters[0], f.r.parameters[1], f.r.parameters[2]);
        const double best = expected("weibull_ml", "loglik");
        // Both sides are bounded. A likelihood above the reference maximum beyond rounding would
        // mean that the reference or the formula is wrong; one too far below means that the fit
        // stopped early.
        EXPECT_LE(ll, best + 1e-12 * std::fabs(best)) << c.what;
        EXPECT_GE(ll, best - (std::isnan(c.tolerance) ? 1e-8 : 1e-12) * std::fabs(best)) << c.what;
        EXPECT_EQ(ids_since(host), "") << c.what;
    }
}

TEST(FitWeibull, ThreeParameterRefusals)
{
    qeltest::TestHost host;
    Fit f("weibull", FitDistributionCode::weibull);
    // Neither a skewness nor a shape start is present, so there is nothing to begin the
    // three-parameter search from.
    f.r.skewness = missing_value;
    EXPECT_EQ(qel::zfit(&f.r), 1);
    EXPECT_EQ(ids_since(host), "308/243");

    // the minimiser's iteration limit
    const std::size_t mark = host.session.messages().size();
    Fit g("weibull", FitDistributionCode::weibull);
    g.r.iteration_limit = 1;
    // Unlike the fit with a given threshold, which keeps its last shape and returns 0, the
    // three-parameter search refuses the fit when it runs out of iterations.
    EXPECT_EQ(qel::zfit(&g.r), 1);
    EXPECT_EQ(ids_since(host, mark), "308/243");
    // the note names the option that sets the start (C= would fix the shape)
    const std::string text = find_message(host, 308, 243)->text;
    EXPECT_NE(text.find("another CINITIAL= start"), std::string::npos) << text;
}

TEST(FitWeibull, WorkMemoryShortage)
{
    const auto& x = samples().at("weibull");
    // the start block, the derivative block, then the minimiser's work blocks
    const char* expected_ids[] = {"1/10", "1/10", "1/10 308/243", "1/10 308/243"};
    // Fails the first to fourth block request in turn. The last two happen inside the minimiser,
    // so its failure adds 308/243 to the memory message. The pool itself is created, and it must
    // be gone again after each failure.
    for (long nth = 1; nth <= 4; ++nth) {
        qeltest::TestHost host;
        const std::size_t pools = host.session.live_pool_count();
        host.session.add_pool_fault(qelhost::PoolFault{4096, nth, false});
        Fit f(x, FitDistributionCode::weibull);
        // Without a skewness the fit would be refused for want of a start, as in
        // ThreeParameterRefusals, and the memory faults would not be reached as intended.
        f.r.skewness = 0.3;
        EXPECT_EQ(qel::zfit(&f.r), 1) << nth;
        EXPECT_EQ(ids_since(host), expected_ids[nth - 1]) << nth;
        EXPECT_EQ(host.session.live_pool_count(), pools);
    }
}

TEST(FitWeibull, ModeAndPeakHeight)
{
    qeltest::TestHost host;
    struct Case {
        double c, lo, hi;
    };
    const double theta = 1.0, sigma = 2.0;
    // For c = 2.5 the mode is 1 + 2 x 0.6^0.4, about 2.63. The ranges contain it, start beyond it
    // at 5, end before it at 2, or end below theta. For c = 1 the mode is theta with height 3 x
    // 0.5/2 = 0.75, or 0.75 exp(-0.5) when the range starts at 2.
    for (const Case k : {Case{2.5, 0, 100}, Case{2.5, 5, 100}, Case{2.5, 0, 2}, Case{2.5, 0, 0.5}, Case{0.8, 0, 100}, Case{1.0, 0, 100},
                         Case{1.0, 2, 100}}) {
        Fit f(std::vector<double>{2, 3, 4}, FitDistributionCode::weibull);
        f.r.parameters[0] = theta;
        f.r.parameters[1] = sigma;
        f.r.parameters[2] = k.c;
        f.r.height_requested = 1;
        f.r.bin_width = 0.5;
        f.r.lower_bound = k.lo;
        f.r.upper_bound = k.hi;
        ASSERT_EQ(qel::zfit(&f.r), 0);
        const double mode = k.c > 1 ? theta + sigma * std::pow((k.c - 1) / k.c, 1 / k.c) : theta;
        double at = mode;
        if (!(k.lo < mode && mode < k.hi)) at = k.lo > mode ? k.lo : (k.hi > theta ? k.hi : NAN);
        // For c below 1 the density has no finite peak at theta; the fit reports the mode as theta
        // and the height as 0.
        if (k.c < 1) at = NAN;
        // N h times the Weibull density
        double want = 0;
        if (!std::isnan(at)) {
            const double z = (at - theta) / sigma;
            // At c = 1 and z = 0 this relies on std::pow(0, 0) being 1, which leaves N h/sigma.
            want = 3 * 0.5 * k.c / sigma * std::pow(z, k.c - 1) * std::exp(-std::pow(z, k.c));
        }
        EXPECT_NEAR(f.r.mode, mode, 1e-15) << k.c << " " << k.lo << " " << k.hi;
        EXPECT_NEAR(f.r.peak_height, want, 1e-14) << k.c << " " << k.lo << " " << k.hi;
    }
    // an exponential shape with a large N: a count-scale height above 100 is reported as 0
    std::vector<double> many(1000, 3.0);
    Fit big(many, FitDistributionCode::weibull);
    big.r.parameters[0] = 1.0;
    big.r.parameters[1] = 2.0;
    big.r.parameters[2] = 1.0;
    big.r.height_requested = 1;
    big.r.lower_bound = 0;
    big.r.upper_bound = 10;
    ASSERT_EQ(qel::zfit(&big.r), 0);
    EXPECT_EQ(big.r.peak_height, 0.0);
}

// Objective values and exact derivatives of the negative log-likelihoods.
struct Likelihood {
    // Calls the objective and derivative functions directly, without zfit or a host. The problem
    // and the work area point into this object and its list, so it is passed by reference and must
    // not be copied.
    ValueList list;
    FitRequest r{};
    FitWork w{};
    double x[2], lo[2] = {-DBL_MAX, -DBL_MAX}, hi[2] = {DBL_MAX, DBL_MAX}, g[2], h[3];
    // Slot 0 stands for the shape and slot 1 for the scale, which is not one of the two values in
    // x (shape, threshold). A flag of 1 has the scale profiled out; 0 takes it from the work
    // area's parameters[1].
    std::int32_t flags[3] = {1, 1, 1};
    qel::MinimiserProblem p{};
    explicit Likelihood(const std::string& sample) : list(samples().at(sample))
    {
        r.n = expected("summary_" + sample, "n");
        r.maximum = expected("summary_" + sample, "maximum");
        w.request = &r;
        w.values = list.head();
        p.n = 2;
        p.parameters = x;
        p.lower = lo;
        p.upper = hi;
        p.gradient = g;
        p.hessian = h;
        p.estimate_flags = flags;
        p.fit = &w;
    }
};

// Compares the analytic derivatives with central differences: the gradient against differences of
// the objective, the Hessian against differences of the analytic gradient. On return l.x holds the
// last shifted point (threshold less 1e-4), so callers set x again before evaluating.
void check_derivatives(Likelihood& l, qel::MinimiserObjective f, qel::MinimiserDerivatives d, double shape, double theta, const char* what)
{
    l.x[0] = shape;
    l.x[1] = theta;
    d(&l.p);
    // Copied because each later call of d overwrites g and h in place.
    const double g[2] = {l.g[0], l.g[1]};
    const double h[3] = {l.h[0], l.h[1], l.h[2]};
    const double step[2] = {1e-4 * shape, 1e-4};
    double fd_g[2], fd_h[2][2];
    // Shifts one parameter at a time. The cross term is thus obtained twice, from the threshold
    // gradient under a shape shift and from the shape gradient under a threshold shift, and both
    // must agree with h[1].
    for (int k = 0; k < 2; ++k) {
        double xp[2] = {shape, theta}, xm[2] = {shape, theta};
        xp[k] += step[k];
        xm[k] -= step[k];
        l.x[0] = xp[0], l.x[1] = xp[1];
        const double fp = f(&l.p);
        d(&l.p);
        const double gp[2] = {l.g[0], l.g[1]};
        l.x[0] = xm[0], l.x[1] = xm[1];
        const double fm = f(&l.p);
        d(&l.p);
        fd_g[k] = (fp - fm) / (2 * step[k]);
        for (int j = 0; j < 2; ++j) fd_h[k][j] = (gp[j] - l.g[j]) / (2 * step[k]);
    }
    // The added 1 keeps the tolerance usable near a stationary point, where both gradient parts
    // approach 0.
    const double scale_g = std::fabs(g[0]) + std::fabs(g[1]) + 1;
    EXPECT_NEAR(g[0], fd_g[0], 1e-6 * scale_g) << what;
    EXPECT_NEAR(g[1], fd_g[1], 1e-6 * scale_g) << what;
    EXPECT_NEAR(h[0], fd_h[0][0], 1e-6 * std::fabs(h[0])) << what;
    EXPECT_NEAR(h[1], fd_h[1][0], 1e-6 * (std::fabs(h[1]) + 1)) << what;
    EXPECT_NEAR(h[1], fd_h[0][1], 1e-6 * (std::fabs(h[1]) + 1)) << what;
    EXPECT_NEAR(h[2], fd_h[1][1], 1e-6 * std::fabs(h[2])) << what;
}

TEST(WeibullLikelihood, ValuesAndDerivatives)
{
    Likelihood l("weibull");
    const double points[3][2] = {{1.7, 1.0}, {2.5, 1.9}, {1.1, -3.0}};
    for (int i = 0; i < 3; ++i) {
        const std::string c = "weibull_nll" + std::to_string(i);
        l.x[0] = points[i][0], l.x[1] = points[i][1];
        l.flags[1] = 1;
        expect_rel(qel::NegLogLike(&l.p), expected(c, "profiled"), 1e-12, "profiled");
        // The function must also store its value in the problem, since ConvCheck scales its
        // criterion by that stored objective.
        EXPECT_EQ(l.p.objective, qel::NegLogLike(&l.p));
        check_derivatives(l, qel::NegLogLike, qel::DerNegLogLike, points[i][0], points[i][1], c.c_str());
        l.flags[1] = 0;
        l.w.parameters[1] = 2.5;
        // Needed because check_derivatives left x at a shifted point.
        l.x[0] = points[i][0], l.x[1] = points[i][1];
        expect_rel(qel::NegLogLike(&l.p), expected(c, "given"), 1e-12, "given");
        check_derivatives(l, qel::NegLogLike, qel::DerNegLogLike, points[i][0], points[i][1], (c + " given").c_str());
    }
    // a parameter that is not estimated: zero gradient, unit diagonal, no cross term
    l.flags[0] = 0;
    l.x[0] = 2.0, l.x[1] = 1.0;
    qel::DerNegLogLike(&l.p);
    EXPECT_EQ(l.g[0], 0.0);
    EXPECT_EQ(l.h[0], 1.0);
    EXPECT_EQ(l.h[1], 0.0);
    EXPECT_NE(l.g[1], 0.0);
}

TEST(Sqrtbeta1, WeibullSkewness)
{
    // exponential (c = 1) has skewness 2; near c = 3.602 the skewness vanishes
    EXPECT_NEAR(qel::sqrtbeta1(1.0), 2.0, 1e-13);
    EXPECT_NEAR(qel::sqrtbeta1(3.6023494), 0.0, 1e-6);
    EXPECT_GT(qel::sqrtbeta1(1.5), qel::sqrtbeta1(2.5));
}

// ---- gamma --------------------------------------------------------------------------------------

TEST(FitGamma, ThresholdGiven)
{
    qeltest::TestHost host;
    const auto& x = samples().at("gamma");
    Fit f("gamma", FitDistributionCode::gamma);
    f.r.parameters[0] = 0.5;
    ASSERT_EQ(qel::zfit(&f.r), 0);
    expect_rel(f.r.parameters[2], expected("gamma_theta_given", "alpha"), 1e-6, "alpha");
    expect_rel(f.r.parameters[1], expected("gamma_theta_given", "sigma"), 1e-6, "sigma");
    expect_rel(gamma_loglik(x, 0.5, f.r.parameters[1], f.r.parameters[2]), expected("gamma_theta_given", "loglik"), 1e-10, "loglik");

    Fit s("gamma", FitDistributionCode::gamma);
    s.r.parameters[0] = 0.5;
    // With sigma fixed at 2.0 the shape solves a different equation than when sigma follows from
    // it, so this case has its own reference values.
    s.r.parameters[1] = 2.0;
    ASSERT_EQ(qel::zfit(&s.r), 0);
    expect_rel(s.r.parameters[2], expected("gamma_sigma_given", "alpha"), 1e-6, "alpha, sigma given");
    expect_rel(gamma_loglik(x, 0.5, 2.0, s.r.parameters[2]), expected("gamma_sigma_given", "loglik"), 1e-10, "loglik, sigma given");
    EXPECT_EQ(ids_since(host), "");
}

TEST(FitGamma, ClosedFormStartAndNewtonLimit)
{
    qeltest::TestHost host;
    // two values 1 and b with ln(arithmetic / geometric mean) = 0.5
    const double b = expected("gamma_start", "b");
    Fit f({1.0, b}, FitDistributionCode::gamma);
    f.r.parameters[0] = 0.0;
    f.r.iteration_limit = 0;
    ASSERT_EQ(qel::zfit(&f.r), 0);
    expect_rel(f.r.parameters[2], expected("gamma_start", "alpha0"), 1e-13, "alpha0");
    EXPECT_EQ(ids_since(host), "308/240 308/241");
    EXPECT_EQ(find_message(host, 308, 240)->args.at(0), "0");
}

TEST(FitGamma, ThreeParameters)
{
    const auto& x = samples().at("gamma");
    struct Case {
        double start, tolerance;
    };
    // The cases are the default start, a given start of 2.0, and a tolerance near rounding level
    // that allows the parameters to be held to 1e-6.
    for (const Case c : {Case{NAN, NAN}, Case{2.0, NAN}, Case{NAN, 1e-15}}) {
        qeltest::TestHost host;
        Fit f("gamma", FitDistributionCode::gamma);
        f.r.shape_start = std::isnan(c.start) ? missing_value : c.start;
        f.r.tolerance = std::isnan(c.tolerance) ? missing_value : c.tolerance;
        ASSERT_EQ(qel::zfit(&f.r), 0) << c.start;
        // see the Weibull case; the gamma ridge is flatter still
        const double tol = std::isnan(c.tolerance) ? 1e-3 : 1e-6;
        expect_rel(f.r.parameters[0], expected("gamma_ml", "theta"), tol, "theta");
        expect_rel(f.r.parameters[2], expected("gamma_ml", "alpha"), tol, "alpha");
        expect_rel(f.r.parameters[1], expected("gamma_ml", "sigma"), tol, "sigma");
        const double ll = gamma_loglik(x, f.r.parameters[0], f.r.parameters[1], f.r.parameters[2]);
        const double best = expected("gamma_ml", "loglik");
        EXPECT_LE(ll, best + 1e-12 * std::fabs(best));
        EXPECT_GE(ll, best - (std::isnan(c.tolerance) ? 1e-8 : 1e-12) * std::fabs(best));
        EXPECT_EQ(ids_since(host), "");
    }
    qeltest::TestHost host;
    Fit g("gamma", FitDistributionCode::gamma);
    // As with the Weibull, the three-parameter search refuses the fit at its limit, while
    // ClosedFormStartAndNewtonLimit shows the fit with a given threshold still returning 0.
    g.r.iteration_limit = 1;
    EXPECT_EQ(qel::zfit(&g.r), 1);
    EXPECT_EQ(ids_since(host), "308/241");
    // the note names the option that sets the start (SHAPE= would fix alpha)
    const std::string text = find_message(host, 308, 241)->text;
    EXPECT_NE(text.find("another ALPHAINITIAL= start"), std::string::npos) << text;
}

TEST(FitGamma, ModeAndPeakHeight)
{
    qeltest::TestHost host;
    const double theta = 1.0, sigma = 2.0, n = 3, h = 0.5;
    struct Case {
        double alpha, lo, hi;
    };
    // For alpha = 3 the mode is 1 + 2 x 2 = 5, and the ranges put the height at 5, 8 and 3. For
    // alpha = 1 the mode is theta, with height 3 x 0.5/2 = 0.75 there.
    for (const Case k : {Case{3.0, 0, 100}, Case{3.0, 8, 100}, Case{3.0, 0, 3}, Case{1.0, 0, 100}, Case{1.0, 2, 100}, Case{1.0, -5, 0.5}}) {
        Fit f(std::vector<double>{2, 3, 4}, FitDistributionCode::gamma);
        f.r.parameters[0] = theta;
        f.r.parameters[1] = sigma;
        f.r.parameters[2] = k.alpha;
        f.r.height_requested = 1;
        f.r.bin_width = h;
        f.r.lower_bound = k.lo;
        f.r.upper_bound = k.hi;
        ASSERT_EQ(qel::zfit(&f.r), 0);
        const double mode = theta + (k.alpha - 1) * sigma;
        // The density has a single peak, so its largest value in a range lies at the mode moved to
        // the nearest bound.
        double at = std::min(std::max(mode, k.lo), k.hi);
        // The range ends at 0.5, below theta = 1, where there is no density and the height is 0.
        if (k.alpha == 1.0 && k.hi < theta) at = NAN;
        double want = 0;
        if (!std::isnan(at)) {
            const double y = at - theta;
            want = n * h * std::exp(-std::lgamma(k.alpha) - k.alpha * std::log(sigma) + (k.alpha - 1) * std::log(y) - y / sigma);
            // At the mode y is 0, and the general form would compute 0 x log(0), which is NaN, so
            // the exponential case has its own formula.
            if (k.alpha == 1.0) want = n * h / sigma * std::exp(-y / sigma);
        }
        EXPECT_NEAR(f.r.mode, mode, 1e-15);
        EXPECT_NEAR(f.r.peak_height, want, 1e-13) << k.alpha << " " << k.lo << " " << k.hi;
    }
    Fit small(std::vector<double>{2, 3, 4}, FitDistributionCode::gamma);
    small.r.parameters[0] = theta;
    small.r.parameters[1] = sigma;
    // Below alpha = 1 the density grows without bound towards theta. The gamma fit reports the
    // height as missing, whereas the Weibull fit reports 0 for a shape below 1.
    small.r.parameters[2] = 0.8;
    small.r.height_requested = 1;
    ASSERT_EQ(qel::zfit(&small.r), 0);
    EXPECT_EQ(small.r.mode, theta);
    EXPECT_TRUE(std::isnan(small.r.peak_height));
}

TEST(GammaLikelihood, ValuesAndDerivatives)
{
    Likelihood l("gamma");
    // Shape and threshold pairs, with one shape below 1 and one negative threshold, so that the
    // derivatives are checked on both sides of the exponential case.
    const double points[3][2] = {{2.0, 0.0}, {3.5, 1.2}, {0.8, -2.0}};
    for (int i = 0; i < 3; ++i) {
        const std::string c = "gamma_nll" + std::to_string(i);
        l.x[0] = points[i][0], l.x[1] = points[i][1];
        l.flags[1] = 1;
        expect_rel(qel::gammaNegLogLike(&l.p), expected(c, "profiled"), 1e-12, "profiled");
        check_derivatives(l, qel::gammaNegLogLike, qel::gammaDerNegLogLike, points[i][0], points[i][1], c.c_str());
        // As in the Weibull test, this switches from a profiled scale to the fixed 2.5 set on the
        // next line, which changes both the objective and its derivatives.
        l.flags[1] = 0;
        l.w.parameters[1] = 2.5;
        l.x[0] = points[i][0], l.x[1] = points[i][1];
        expect_rel(qel::gammaNegLogLike(&l.p), expected(c, "given"), 1e-12, "given");
        check_derivatives(l, qel::gammaNegLogLike, qel::gammaDerNegLogLike, points[i][0], points[i][1], (c + " given").c_str());
    }
}

}  // namespace
