// The curve-point path of zfit (operation 0) against the real host: curve heights checked
// against SciPy's densities, kernel percentiles against R's quantile type 2, the kernel AMISE
// against its formula, and the thinning of nearly collinear points (reference values from
// scripts/oracles/curves.py).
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
#include "fitting/fit_curves.h"
#include "numeric/normal.h"
#include "tests/support/fit_fixtures.h"
#include "tests/support/test_host.h"

namespace {

using qel::FitDistributionCode;
using qel::FitRequest;
using qel::FitWork;
using qel::missing_value;

using fittest::read_csv;

// (x, height) rows of one case of a fixture with columns case, x, height.
std::vector<std::pair<double, double>> fixture_case(const std::string& file, const std::string& name)
{
    std::vector<std::pair<double, double>> out;
    for (const auto& row : read_csv(file))
        if (row[0] == name) out.emplace_back(std::stod(row[1]), std::stod(row[2]));
    EXPECT_FALSE(out.empty()) << file << " " << name;
    return out;
}

// The caller's data behind the reader routine: values with weights, delivered in chunks as
// asked; the finisher rewinds.
struct Source {
    std::vector<double> x;
    std::vector<double> w;
    std::size_t at = 0;
    int finished = 0;
    int calls = 0;
    int fail_on_call = 0;  // > 0: that call returns error code 77
};
Source* current_source = nullptr;

int source_reader(FitRequest*, double* values, double* weights, int* count)
{
    Source& s = *current_source;
    ++s.calls;
    if (s.fail_on_call == s.calls) return 77;
    if (s.at >= s.x.size()) return 2049;
    EXPECT_GE(*count, 1);
    EXPECT_LE(*count, 100);
    int k = 0;
    for (; k < *count && s.at < s.x.size(); ++k, ++s.at) {
        values[k] = s.x[s.at];
        weights[k] = s.w.empty() ? 1.0 : s.w[s.at];
    }
    *count = k;
    return 0;
}

void source_finisher(FitRequest*)
{
    current_source->at = 0;
    current_source->finished += 1;
}

// A curve request as a plot routine builds it: defaults asked for, summary unknown.
struct Curve {
    Source source;
    FitRequest r{};
    explicit Curve(FitDistributionCode code, std::vector<double> x = {}, std::vector<double> w = {})
    {
        source.x = std::move(x);
        source.w = std::move(w);
        r.operation = 0;
        r.distribution = code;
        for (double& p : r.parameters) p = missing_value;
        r.vertical_scale = 1;
        r.pctldef = 5;
        r.lower_bound = r.upper_bound = missing_value;
        r.bin_width = 1.0;
        r.n = r.minimum = r.maximum = r.mean = r.std_dev = r.skewness = r.kurtosis = missing_value;
        r.reader = source_reader;
        r.finisher = source_finisher;
        r.use_weights = source.w.empty() ? 0 : 1;
        r.kernel_type = 1;
        r.point_count = missing_value;
    }
    int fit()
    {
        current_source = &source;
        const int status = qel::zfit(&r);
        current_source = nullptr;
        return status;
    }
    std::vector<std::pair<double, double>> points() const
    {
        std::vector<std::pair<double, double>> p;
        for (int i = 0; i < static_cast<int>(r.point_count); ++i) p.emplace_back(r.points[2 * i], r.points[2 * i + 1]);
        return p;
    }
};

std::vector<double> ramp(double start, double step, int n)
{
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(start + step * i);
    return x;
}

// Every point of the curve must be one of the oracle's points, with its height.
void expect_on_curve(const std::vector<std::pair<double, double>>& got, const std::vector<std::pair<double, double>>& want,
                     double tolerance, const std::string& what)
{
    double peak = 0.0;
    for (const auto& p : want) peak = std::max(peak, p.second);
    for (const auto& point : got) {
        const double x = point.first, y = point.second;
        const auto it = std::min_element(want.begin(), want.end(),
                                         [&](const auto& a, const auto& b) { return std::fabs(a.first - x) < std::fabs(b.first - x); });
        ASSERT_NE(it, want.end());
        ASSERT_LE(std::fabs(it->first - x), 1e-13 * std::max(1.0, std::fabs(x))) << what << " x=" << x;
        EXPECT_NEAR(y, it->second, tolerance * std::max(std::fabs(it->second), 1e-3 * peak)) << what << " x=" << x;
    }
}

void expect_increasing(const std::vector<std::pair<double, double>>& p, const std::string& what)
{
    for (std::size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1].first, p[i].first) << what << " at " << i;
}

// ---- curves of fits with their parameters given, against SciPy ------------------------------

TEST(CurvePoints, HeightsMatchScipyTimesNTimesBinWidth)
{
    qeltest::TestHost host;
    struct Case {
        const char* name;
        FitDistributionCode code;
        double parameters[3];
        double n;  // given N (missing: the data's)
        double bin_width;
        double lower, upper;
        double minimum, mean;  // given summary (missing: from the data)
        int wanted;
        std::vector<double> data;
    };
    const Case cases[] = {
        {"normal",
         FitDistributionCode::normal,
         {10.0, 2.0, missing_value},
         50.0,
         0.5,
         missing_value,
         missing_value,
         missing_value,
         missing_value,
         200,
         {}},
        {"exponential", FitDistributionCode::exponential, {1.0, 2.0, missing_value}, 80.0, 0.25, 0.0, 15.0, 1.2, 3.0, 60, {}},
        {"weibull",
         FitDistributionCode::weibull,
         {0.0, 2.0, 1.7},
         missing_value,
         0.2,
         0.0,
         5.0,
         missing_value,
         missing_value,
         120,
         ramp(0.3, 0.1, 40)},
        {"gamma",
         FitDistributionCode::gamma,
         {1.0, 1.5, 2.5},
         missing_value,
         0.5,
         1.0,
         12.0,
         missing_value,
         missing_value,
         90,
         ramp(1.3, 0.1, 40)},
    };
    for (const Case& c : cases) {
        const std::size_t pools = host.session.live_pool_count();
        Curve curve(c.code, c.data);
        for (int k = 0; k < 3; ++k) curve.r.parameters[k] = c.parameters[k];
        curve.r.n = c.n;
        curve.r.bin_width = c.bin_width;
        curve.r.lower_bound = c.lower;
        curve.r.upper_bound = c.upper;
        curve.r.minimum = c.minimum;
        curve.r.mean = c.mean;
        curve.r.point_count = c.wanted;
        ASSERT_EQ(curve.fit(), 0) << c.name << " " << host.message_ids();
        const auto want = fixture_case("curves_points.csv", c.name);
        const auto got = curve.points();
        ASSERT_GE(got.size(), 2u) << c.name;
        if (c.code == FitDistributionCode::normal) {
            EXPECT_LT(got.size(), static_cast<std::size_t>(c.wanted)) << "thinned";
        }
        EXPECT_EQ(got.front().first, want.front().first) << c.name;
        EXPECT_EQ(got.back().first, want.back().first) << c.name;
        expect_on_curve(got, want, 1e-12, c.name);
        expect_increasing(got, c.name);
        if (!c.data.empty()) {
            EXPECT_EQ(curve.r.n, static_cast<double>(c.data.size())) << c.name;
        }
        qel::zfittrm(&curve.r);
        EXPECT_EQ(curve.r.points, nullptr);
        EXPECT_EQ(host.session.live_pool_count(), pools) << c.name;
    }
    EXPECT_FALSE(host.session.host_error_written());
}

TEST(CurvePoints, VerticalScaleDividesByN)
{
    qeltest::TestHost host;
    const auto want = fixture_case("curves_points.csv", "normal");
    for (int scale : {2, 3}) {
        Curve curve(FitDistributionCode::normal);
        curve.r.parameters[0] = 10.0;
        curve.r.parameters[1] = 2.0;
        curve.r.n = 50.0;
        curve.r.bin_width = 0.5;
        curve.r.vertical_scale = scale;
        ASSERT_EQ(curve.fit(), 0);
        auto got = curve.points();
        for (auto& p : got) p.second *= 50.0 / (scale == 2 ? 100.0 : 1.0);
        expect_on_curve(got, want, 1e-12, "scaled");
        qel::zfittrm(&curve.r);
    }
}

// ---- density routines of the other fits, against SciPy --------------------------------------

TEST(CurveHeights, LognormalBetaJohnsonMatchScipy)
{
    const double inv_sqrt_2pi = 0.3989422804014327;
    struct Case {
        const char* name;
        qel::FitDensity density;
        double parameters[4];
        double factor;  // the density factor as the fit leaves it
    };
    const double beta_fn = std::exp(std::lgamma(2.3) + std::lgamma(3.7) - std::lgamma(6.0));
    const Case cases[] = {
        {"lognormal", qel::lognormplot, {2.0, 0.5, 0.6, 0.0}, inv_sqrt_2pi * 120 * 0.25 / 0.6},
        {"beta", qel::betaplot, {-1.0, 4.0, 2.3, 3.7}, 75 * 0.5 / beta_fn},
        {"sb", qel::sbplot, {5.0, 10.0, 1.3, -0.4}, 1.3 * 64 * 0.2 * inv_sqrt_2pi / 10.0},
        {"su", qel::suplot, {1.0, 2.0, 1.6, 0.7}, 1.6 * 90 * 0.1 * inv_sqrt_2pi / 2.0},
    };
    for (const Case& c : cases) {
        FitRequest r{};
        FitWork w{};
        w.request = &r;
        w.density_factor = c.factor;
        for (int k = 0; k < 4; ++k) w.parameters[k] = c.parameters[k];
        for (const auto& [x, want] : fixture_case("curves_density.csv", c.name)) {
            const double got = c.density(x, &w);
            if (want == 0.0) EXPECT_EQ(got, 0.0) << c.name << " x=" << x;
            else EXPECT_NEAR(got, want, 1e-12 * want) << c.name << " x=" << x;
        }
        // the same heights with the data and the threshold far from zero: the support's ends
        // are judged in the curve's scale (|theta| 1e-7 was 100 units at 1e9)
        for (double origin : {1e6, 1e9}) {
            FitWork far = w;
            far.parameters[0] = c.parameters[0] + origin;
            for (const auto& [x, want] : fixture_case("curves_density.csv", c.name)) {
                const double got = c.density(x + origin, &far);
                // the rounding of x at the origin's size, over its distance from the ends
                const double ends = std::fmin(std::fabs(x - c.parameters[0]), std::fabs(c.parameters[0] + c.parameters[1] - x));
                if (want == 0.0 || ends < 1e-3) continue;
                EXPECT_NEAR(got, want, (1e-9 + 20 * 2.2e-16 * origin / ends) * want) << c.name << " x=" << x << " origin " << origin;
            }
        }
    }
}

// ---- thinning ------------------------------------------------------------------------------

TEST(CurveThinning, CollinearRunsCollapseToTheirEnds)
{
    struct Case {
        const char* what;
        std::vector<double> in;   // (x, y) pairs
        std::vector<double> out;  // kept pairs
    };
    const Case cases[] = {
        {"two points stay", {0, 0, 1, 5}, {0, 0, 1, 5}},
        {"one straight run", {0, 1, 1, 3, 2, 5, 3, 7, 4, 9}, {0, 1, 4, 9}},
        {"a tent keeps its apex", {0, 0, 1, 1, 2, 2, 3, 1, 4, 0}, {0, 0, 2, 2, 4, 0}},
        {"flat zeros then a ramp", {0, 0, 1, 0, 2, 0, 3, 1, 4, 2, 5, 3}, {0, 0, 2, 0, 5, 3}},
        // the chord from the last kept point is compared with the reference slope
        {"a bend that turns the chord by 1% is within the tolerance", {0, 0, 1, 1, 2, 2.02}, {0, 0, 2, 2.02}},
        {"a bend that turns the chord by 2% is not", {0, 0, 1, 1, 2, 2.04}, {0, 0, 1, 1, 2, 2.04}},
        {"slow drift is caught by the chord", {0, 0, 1, 1, 2, 2.01, 3, 3.03, 4, 4.08}, {0, 0, 3, 3.03, 4, 4.08}},
        {"uneven spacing on one line", {0, 0, 0.5, 1, 3, 6, 3.25, 6.5}, {0, 0, 3.25, 6.5}},
        {"three runs", {0, 0, 1, 2, 2, 4, 3, 4, 4, 4, 5, 1, 6, -2}, {0, 0, 2, 4, 4, 4, 6, -2}},
    };
    for (const Case& c : cases) {
        std::vector<double> p = c.in;
        const int n = qel::thin_curve_points(p.data(), static_cast<int>(p.size() / 2));
        p.resize(2 * static_cast<std::size_t>(n));
        EXPECT_EQ(p, c.out) << c.what;
    }
}

// ---- curve points of a fit: the mode among them --------------------------------------------

TEST(CurvePoints, ModeIsInsertedBetweenItsNeighbours)
{
    qeltest::TestHost host;
    const std::size_t base = host.session.live_pool_count();
    struct Case {
        double mode;
        int wanted;
        int delivered;
    };
    // lo = 0, hi = 10, step 10 / (wanted - 2) with the mode inserted
    const Case cases[] = {
        {4.5, 12, 12},  // between two abscissas
        {5.0, 12, 11},  // on an abscissa: drawn once
        {9.5, 12, 12},  // in the last interval: takes the last interior position
        {0.5, 12, 12},  // in the first interval
        {4.5, 2, 2},    // no room inside: just the ends
        {4.5, 1, 2},    // both ends are always drawn
    };
    for (const Case& c : cases) {
        FitRequest r{};
        r.pool = qel::xmpoolc(0, 1024, qel::PoolKind::fit);
        r.mode = c.mode;
        r.peak_height = 123.0;
        r.point_count = c.wanted;
        FitWork w{};
        w.request = &r;
        w.curve_lower = 0.0;
        w.curve_upper = 10.0;
        w.density = [](double x, FitWork*) { return x; };
        ASSERT_EQ(qel::fitpoints(&w), 0);
        ASSERT_EQ(r.point_count, c.delivered) << c.mode << " " << c.wanted;
        std::vector<std::pair<double, double>> p;
        for (int i = 0; i < c.delivered; ++i) p.emplace_back(r.points[2 * i], r.points[2 * i + 1]);
        expect_increasing(p, "fitpoints");
        EXPECT_EQ(p.front(), std::make_pair(0.0, 0.0));
        EXPECT_EQ(p.back(), std::make_pair(10.0, 10.0));
        const bool room = c.wanted >= 3;
        const auto at_mode = std::find_if(p.begin(), p.end(), [&](const auto& q) { return q.first == c.mode; });
        EXPECT_EQ(at_mode != p.end(), room) << c.mode;
        if (room && c.mode != 5.0) {
            EXPECT_EQ(at_mode->second, 123.0);
        }
        qel::zfittrm(&r);
    }
    EXPECT_EQ(host.session.live_pool_count(), base);
}

TEST(CurvePoints, NormalCurveOfTheDataHasItsModeBeforeThinning)
{
    // With the mean estimated from the data and the standard deviation given the curve spans
    // mean +- 3 sd; 200 points are drawn with the mode, and thinning keeps the top.
    qeltest::TestHost host;
    Curve curve(FitDistributionCode::normal, {1.0, 2.0, 2.0, 4.0, 6.0});
    curve.r.parameters[1] = 1.5;
    ASSERT_EQ(curve.fit(), 0);
    EXPECT_EQ(curve.r.mean, 3.0);
    EXPECT_EQ(curve.r.parameters[0], 3.0);
    const auto p = curve.points();
    EXPECT_EQ(p.front().first, 3.0 - 4.5);
    EXPECT_EQ(p.back().first, 3.0 + 4.5);
    const double peak = 5.0 / (1.5 * std::sqrt(2.0 * M_PI));
    const auto top = std::max_element(p.begin(), p.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(top->first, 3.0);
    EXPECT_NEAR(top->second, peak, 1e-14 * peak);
    qel::zfittrm(&curve.r);
}

TEST(CurvePoints, LognormalCurveByThePercentileMethod)
{
    // The curve path always fits the lognormal by the percentile method; data at the
    // quantiles of a lognormal law pass its region test, and the points lie on the fitted
    // density (mode inserted) between the drawing bounds.
    qeltest::TestHost host;
    const double theta = 3.0, zeta = 1.0, sigma = 0.5;
    std::vector<double> x;
    for (int i = 1; i <= 400; ++i) x.push_back(theta + std::exp(zeta + sigma * qel::zprobit((i - 0.5) / 400.0)));
    Curve curve(FitDistributionCode::lognormal, x);
    curve.r.lower_bound = 2.0;
    curve.r.upper_bound = 20.0;
    curve.r.bin_width = 0.5;
    curve.r.vertical_scale = 2;
    ASSERT_EQ(curve.fit(), 0) << host.message_ids();
    EXPECT_NE(host.message_ids().find("308/1455"), std::string::npos);
    const double t = curve.r.parameters[0], z = curve.r.parameters[1], s = curve.r.parameters[2];
    EXPECT_NEAR(t, theta, 0.05);
    EXPECT_NEAR(z, zeta, 0.05);
    EXPECT_NEAR(s, sigma, 0.02);
    const auto p = curve.points();
    EXPECT_EQ(p.front().first, 2.0);
    EXPECT_EQ(p.back().first, 20.0);
    expect_increasing(p, "lognormal");
    bool mode_seen = false;
    for (const auto& [xi, yi] : p) {
        double want = 0.0;
        if (xi > t + std::fabs(t) * 1e-7) {
            const double u = (std::log(xi - t) - z) / s;
            if (std::fabs(u) <= 5.0) want = std::exp(-u * u / 2) / ((xi - t) * s * std::sqrt(2 * M_PI)) * 400 * 0.5;
        }
        EXPECT_NEAR(yi, want * 100.0 / 400.0, 1e-12 * std::max(want, 1.0)) << xi;
        mode_seen = mode_seen || xi == curve.r.mode;
    }
    EXPECT_TRUE(mode_seen);
    qel::zfittrm(&curve.r);
}

// ---- the data pass ---------------------------------------------------------------------------

TEST(CurveData, WeightsTruncateAndUnusableObservationsAreSkipped)
{
    qeltest::TestHost host;
    const std::size_t base = host.session.live_pool_count();
    // usable: 1 (weight 2.7 counts 2), 3 (1), 4 (1.2 counts 1); a weight of 0.5 is an
    // observation with no frequency
    Curve curve(FitDistributionCode::normal, {1.0, 3.0, missing_value, 5.0, 7.0, 9.0, 4.0, 8.0, NAN},
                {2.7, 1.0, 1.0, missing_value, 0.0, -1.0, 1.2, 0.5, 1.0});
    curve.r.parameters[0] = 2.0;  // mu given, sigma from the value list
    ASSERT_EQ(curve.fit(), 0);
    EXPECT_EQ(curve.r.n, 4.0);
    EXPECT_EQ(curve.r.minimum, 1.0);
    EXPECT_EQ(curve.r.maximum, 8.0);
    EXPECT_EQ(curve.r.mean, 9.0 / 4.0);
    // sum f (x - mu)^2 / N = (2 * 1 + 1 + 4 + 0 * 36) / 4
    EXPECT_DOUBLE_EQ(curve.r.parameters[1], std::sqrt(7.0 / 4.0));
    EXPECT_EQ(curve.source.finished, 1);
    qel::zfittrm(&curve.r);
    EXPECT_EQ(host.session.live_pool_count(), base);
}

TEST(CurveData, StandardDeviationFromASecondReading)
{
    // Normal with mu estimated and no value list: the standard deviation comes from a second
    // reading of the data, with divisor N - 1.
    qeltest::TestHost host;
    Curve curve(FitDistributionCode::normal, ramp(1.0, 1.0, 250));
    ASSERT_EQ(curve.fit(), 0);
    EXPECT_EQ(curve.source.finished, 2);
    EXPECT_EQ(curve.r.mean, 125.5);
    EXPECT_NEAR(curve.r.std_dev, std::sqrt(250.0 * 251.0 / 12.0), 1e-12 * 73.0);
    EXPECT_EQ(curve.r.parameters[1], curve.r.std_dev);
    qel::zfittrm(&curve.r);
}

TEST(CurveData, GivenNLimitsTheReading)
{
    qeltest::TestHost host;
    Curve curve(FitDistributionCode::kernel, ramp(1.0, 1.0, 30));
    curve.r.n = 10.0;
    ASSERT_EQ(curve.fit(), 0);
    EXPECT_EQ(curve.r.n, 10.0);
    EXPECT_EQ(curve.r.maximum, 10.0);
    qel::zfittrm(&curve.r);
}

TEST(CurveData, TooFewObservationsReaderErrorsAndBadCodes)
{
    qeltest::TestHost host;
    const std::size_t base = host.session.live_pool_count();
    {
        Curve one(FitDistributionCode::lognormal, {3.0, missing_value, 4.0}, {1.0, 1.0, 0.0});
        EXPECT_EQ(one.fit(), 1);
        EXPECT_EQ(one.r.point_count, 0.0);
        EXPECT_EQ(one.r.points, nullptr);
        qel::zfittrm(&one.r);
    }
    {
        Curve light(FitDistributionCode::kernel, {3.0, 4.0, 5.0}, {0.5, 0.5, 1.5});  // N = 1
        EXPECT_EQ(light.fit(), 1);
        EXPECT_EQ(light.r.points, nullptr);
    }
    {
        Curve failing(FitDistributionCode::gamma, ramp(1.0, 1.0, 250));
        failing.source.fail_on_call = 2;
        EXPECT_EQ(failing.fit(), 77);
        EXPECT_EQ(failing.r.points, nullptr);
        EXPECT_EQ(failing.source.finished, 0);
    }
    for (int code : {-1, 10}) {
        Curve bad(static_cast<FitDistributionCode>(code), {1.0, 2.0, 3.0});
        EXPECT_EQ(bad.fit(), 1);
        EXPECT_EQ(bad.source.calls, 0);
    }
    {
        // Without drawing bounds a Weibull curve has no extent.
        Curve open(FitDistributionCode::weibull, ramp(1.0, 0.5, 20));
        open.r.parameters[0] = 0.0;
        open.r.parameters[1] = 5.0;
        open.r.parameters[2] = 2.0;
        EXPECT_EQ(open.fit(), 1);
        EXPECT_EQ(open.r.points, nullptr);
    }
    EXPECT_EQ(host.session.live_pool_count(), base);
    EXPECT_FALSE(host.session.host_error_written());
}

TEST(CurveData, MemoryShortageGives1016WithoutLeaks)
{
    qeltest::TestHost host;
    const std::size_t base = host.session.live_pool_count();
    const auto data = ramp(1.0, 0.25, 600);  // two node blocks
    for (long nth = 1; nth <= 7; ++nth) {
        Curve curve(FitDistributionCode::kernel, data);
        host.session.add_pool_fault(qelhost::PoolFault{4096, nth, false});
        // tree node blocks 1 and 2, the value list's block, the expanded data, the grid work
        // block, the points
        const int status = curve.fit();
        EXPECT_EQ(status, nth <= 6 ? 1016 : 0) << nth;
        if (status == 1016) {
            EXPECT_EQ(curve.r.points, nullptr);
        }
        qel::zfittrm(&curve.r);
        EXPECT_EQ(host.session.live_pool_count(), base) << nth;
    }
    for (long nth = 1; nth <= 2; ++nth) {
        Curve curve(FitDistributionCode::gamma, data);
        host.session.add_pool_fault(qelhost::PoolFault{4096, nth, true});
        EXPECT_EQ(curve.fit(), 1016) << nth;
        EXPECT_EQ(host.session.live_pool_count(), base) << nth;
    }
    EXPECT_EQ(host.message_ids(), "");
}

// ---- kernel density curve --------------------------------------------------------------------

std::map<std::string, double> kernel_values()
{
    std::map<std::string, double> m;
    for (const auto& row : read_csv("curves_kernel.csv")) m[row[0]] = std::stod(row[1]);
    return m;
}

std::vector<double> kernel_data()
{
    std::vector<double> x;
    for (const auto& row : read_csv("curves_kernel_data.csv")) x.push_back(std::stod(row[0]));
    return x;
}

TEST(KernelCurve, PercentilesAmiseAndHeights)
{
    qeltest::TestHost host;
    const std::size_t base = host.session.live_pool_count();
    const auto want = kernel_values();
    Curve curve(FitDistributionCode::kernel, kernel_data());
    curve.r.bin_width = want.at("bin_width");
    ASSERT_EQ(curve.fit(), 0) << host.message_ids();
    EXPECT_EQ(curve.r.n, want.at("n"));
    EXPECT_EQ(curve.r.parameters[0], want.at("c"));

    const char* names[9] = {"1", "5", "10", "25", "50", "75", "90", "95", "99"};
    for (int m = 0; m < 9; ++m) EXPECT_EQ(curve.r.percentiles[m], want.at(std::string("percentile_") + names[m])) << names[m];

    // AMISE of h = c IQR / N^0.2 for the normal kernel, by hand from the formula and from the
    // normal-reference curvature the oracle integrates.
    const double n = curve.r.n;
    const double c = 0.78520352;
    const double iqr = curve.r.percentiles[5] - curve.r.percentiles[3];
    const double by_hand = (0.28209479177387814 / c + 0.236278331 * c * c * c * c) / (iqr * std::pow(n, 0.8));
    EXPECT_NEAR(curve.r.kernel_amise, by_hand, 1e-15 * by_hand);
    // The curvature constant 0.236278331 is good to about 2e-6 of itself.
    EXPECT_NEAR(curve.r.kernel_amise, want.at("amise"), 1e-6 * want.at("amise"));

    // Heights: the binned estimate on a 256-point grid (512 points asked for), times N times
    // the bin width; the curve reaches 2.5 bandwidths beyond the data, rounded to the grid.
    std::vector<std::pair<double, double>> grid;
    for (const auto& row : read_csv("curves_kernel_points.csv")) grid.emplace_back(std::stod(row[0]), std::stod(row[1]));
    const auto got = curve.points();
    ASSERT_GE(got.size(), 10u);
    EXPECT_LT(got.size(), grid.size());
    EXPECT_EQ(got.front().first, grid.front().first);
    EXPECT_EQ(got.back().first, grid.back().first);
    expect_on_curve(got, grid, 1e-9, "kernel");
    expect_increasing(got, "kernel");
    const double step = (curve.r.maximum - curve.r.minimum) * 2.0 / 256.0;
    for (std::size_t i = 1; i + 1 < got.size(); ++i) {
        const double k = (got[i].first - (curve.r.minimum - (curve.r.maximum - curve.r.minimum) / 2.0)) / step;
        EXPECT_NEAR(k, std::round(k), 1e-9) << "grid point " << i;
    }
    qel::zfittrm(&curve.r);
    EXPECT_EQ(host.session.live_pool_count(), base);
}

TEST(KernelCurve, TypesGridsAndBandwidthParameter)
{
    qeltest::TestHost host;
    const std::size_t base = host.session.live_pool_count();
    const auto data = kernel_data();
    for (int k : {0, 1, 2, 3, 7}) {
        for (double wanted : {missing_value, 9.0, 40.0, 1000.0}) {
            Curve curve(FitDistributionCode::kernel, data);
            curve.r.kernel_type = k;
            curve.r.point_count = wanted;
            curve.r.vertical_scale = 2;
            ASSERT_EQ(curve.fit(), 0) << k << " " << wanted;
            EXPECT_EQ(curve.r.kernel_type, (k >= 1 && k <= 3) ? k : 1);
            const auto p = curve.points();
            expect_increasing(p, "kernel");
            // percent scale: the curve's area is about 100 times the bin width
            double area = 0.0;
            for (std::size_t i = 1; i < p.size(); ++i) area += (p[i].first - p[i - 1].first) * (p[i].second + p[i - 1].second) / 2;
            EXPECT_NEAR(area, 100.0, 3.0) << k << " " << wanted;
            for (const auto& q : p) EXPECT_GE(q.second, 0.0);
            qel::zfittrm(&curve.r);
        }
    }
    for (double c : {0.0, -1.0}) {
        const std::size_t before = host.session.messages().size();
        Curve curve(FitDistributionCode::kernel, data);
        curve.r.parameters[0] = c;
        EXPECT_EQ(curve.fit(), 1);
        ASSERT_EQ(host.session.messages().size(), before + 1);
        EXPECT_EQ(host.session.messages().back().catalog, 431);
        EXPECT_EQ(host.session.messages().back().number, 177);
        EXPECT_EQ(host.session.messages().back().text.find("has no text"), std::string::npos);
    }
    {
        // All values equal: the spread falls back to max(|x|, 1).
        Curve flat(FitDistributionCode::kernel, {5.0, 5.0, 5.0, 5.0});
        ASSERT_EQ(flat.fit(), 0);
        const auto p = flat.points();
        EXPECT_LT(p.front().first, 5.0);
        EXPECT_GT(p.back().first, 5.0);
        const auto top = std::max_element(p.begin(), p.end(), [](auto& a, auto& b) { return a.second < b.second; });
        EXPECT_NEAR(top->first, 5.0, 0.2);
        qel::zfittrm(&flat.r);
    }
    EXPECT_EQ(host.session.live_pool_count(), base);
    EXPECT_FALSE(host.session.host_error_written());
}

// Every memory request and pool creation of a curve that reads its values into a tree and
// lists them (a normal curve with mu given, whose sigma comes from the values) fails in turn: the curve fails as a shortage,
// with no points and no pool left behind, or recovers and gives the points of a run
// without faults.
TEST(CurveData, EveryRequestThatFailsIsAShortage)
{
    auto mu_given = [] {
        Curve curve(FitDistributionCode::normal, ramp(1.0, 0.5, 120));
        curve.r.parameters[0] = 30.0;
        return curve;
    };
    std::map<int, long> requests, creations;
    std::vector<std::pair<double, double>> expected;
    {
        qeltest::TestHost host;
        Curve curve = mu_given();
        ASSERT_EQ(curve.fit(), 0);
        expected = curve.points();
        requests = host.session.request_counts();
        creations = host.session.creation_counts();
        qel::zfittrm(&curve.r);
    }
    ASSERT_FALSE(requests.empty());
    int failed = 0;
    for (const auto* counts : {&requests, &creations})
        for (const auto& [kind, n] : *counts)
            for (long k = 1; k <= n; ++k) {
                SCOPED_TRACE((counts == &creations ? "creation " : "request ") + std::to_string(kind) + ":" + std::to_string(k));
                qeltest::TestHost host;
                const std::size_t base = host.session.live_pool_count();
                host.session.add_pool_fault({kind, k, counts == &creations});
                Curve curve = mu_given();
                const int status = curve.fit();
                if (status == 0) {
                    EXPECT_EQ(curve.points(), expected);
                } else {
                    ++failed;
                    EXPECT_EQ(status, qel::return_code::memory_shortage);
                    EXPECT_EQ(curve.r.points, nullptr);
                }
                qel::zfittrm(&curve.r);
                EXPECT_EQ(host.session.live_pool_count(), base);
            }
    EXPECT_GT(failed, 0);
}

}  // namespace
