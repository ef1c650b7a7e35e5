// Singleton's mixed-radix FFT against numpy.fft, its factoring and refusals, and the
// Sheather-Jones equation solve against the same equations in Python, the exact pairwise
// equation and R bw.SJ(method = "ste") (fixtures from scripts/oracles/kernel_density.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/machine.h"
#include "numeric/bandwidth.h"
#include "numeric/fft.h"
#include "tests/support/fixture_rows.h"

namespace qel {
namespace {

using Table = std::vector<std::vector<std::string>>;

Table read_fixture(const std::string& name) { return qeltest::read_fixture_fields(name); }

double num(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// The test input the oracle script rebuilds exactly.
double input_re(long t) { return static_cast<double>((t * 7919 + 13) % 2003) / 2003.0 - 0.5; }
double input_im(long t) { return static_cast<double>((t * 104729 + 7) % 1999) / 1999.0 - 0.5; }

struct Expected {
    std::vector<int> k;
    std::vector<double> re, im;
};

TEST(MixedRadixFft, MatchesNumpyForMixedLengthsAndBothSigns)
{
    std::map<std::tuple<std::string, int, int, int>, Expected> cases;
    for (const auto& r : read_fixture("fft_values.csv")) {
        auto& e = cases[{r[0], std::stoi(r[1]), std::stoi(r[2]), std::stoi(r[3])}];
        e.k.push_back(std::stoi(r[4]));
        e.re.push_back(num(r[5]));
        e.im.push_back(num(r[6]));
    }
    ASSERT_EQ(cases.size(), 29u);
    for (const auto& [key, e] : cases) {
        const auto& [kind, n1, n2, isn] = key;
        const int total = n1 * n2, inc = std::abs(isn);
        std::vector<double> a(static_cast<size_t>(total) * inc, 99.0), b(static_cast<size_t>(total) * inc, 99.0);
        for (int t = 0; t < total; ++t) {
            a[t * inc] = input_re(t);
            b[t * inc] = input_im(t);
        }
        ASSERT_EQ(zfft(a.data(), b.data(), total, n1, n1, isn), 0);
        if (n2 > 1) {
            ASSERT_EQ(zfft(a.data(), b.data(), total, n2, total, isn), 0);
        }
        double scale = 0.0;
        for (size_t i = 0; i < e.k.size(); ++i) scale = std::max({scale, std::fabs(e.re[i]), std::fabs(e.im[i])});
        for (size_t i = 0; i < e.k.size(); ++i) {
            EXPECT_NEAR(a[e.k[i] * inc], e.re[i], 1e-13 * scale) << kind << " n " << n1 << "x" << n2 << " isn " << isn;
            EXPECT_NEAR(b[e.k[i] * inc], e.im[i], 1e-13 * scale) << kind << " n " << n1 << "x" << n2 << " isn " << isn;
        }
        // values between the strided ones are never touched
        for (int t = 0; t < total * inc; ++t) {
            if (t % inc != 0) {
                EXPECT_EQ(a[t], 99.0);
            }
        }
    }
}

TEST(MixedRadixFft, InverseOfForwardIsNTimesTheData)
{
    for (int n : {3, 16, 45, 120, 1024, 1584}) {
        std::vector<double> a(n), b(n);
        for (int t = 0; t < n; ++t) {
            a[t] = input_re(t);
            b[t] = input_im(t);
        }
        ASSERT_EQ(zfft(a.data(), b.data(), n, n, n, -1), 0);
        ASSERT_EQ(zfft(a.data(), b.data(), n, n, n, 1), 0);
        for (int t = 0; t < n; ++t) {
            EXPECT_NEAR(a[t] / n, input_re(t), 1e-14) << n;
            EXPECT_NEAR(b[t] / n, input_im(t), 1e-14) << n;
        }
    }
}

TEST(MixedRadixFft, RefusedLengthsLeaveTheData)
{
    // 1; a prime 29; 29 squared (square factor above 23); square-free parts 210 and 1001.
    for (int n : {1, 29, 58, 841, 210, 1001, 2 * 3 * 5 * 7 * 4}) {
        std::vector<double> a(n), b(n);
        for (int t = 0; t < n; ++t) {
            a[t] = input_re(t);
            b[t] = input_im(t);
        }
        const std::vector<double> a0 = a, b0 = b;
        EXPECT_EQ(zfft(a.data(), b.data(), n, n, n, -1), 1) << n;
        EXPECT_EQ(a, a0);
        EXPECT_EQ(b, b0);
    }
    std::vector<double> a(12, 1.0), b(12, 0.0);
    EXPECT_EQ(zfft(a.data(), b.data(), 12, 12, 12, 0), 1);  // no direction
    EXPECT_EQ(zfft(a.data(), b.data(), 12, 5, 12, 1), 1);   // span not a multiple of n
    EXPECT_EQ(zfft(a.data(), b.data(), 12, 4, 8, 1), 1);    // total not a multiple of the span
}

TEST(MixedRadixFft, FactorListsAndLimits)
{
    struct Case {
        int n;
        std::vector<int> factors;
        int squares, largest, product;
    };
    const Case cases[] = {
        {1584, {4, 3, 11, 3, 4}, 2, 11, 11},  // 16 * 9 * 11
        {1024, {4, 4, 2, 2, 4, 4}, 3, 4, 1},  // 16 * 16 * 4
        {8, {2, 2, 2}, 1, 2, 2},
        {4, {2, 2}, 1, 2, 1},
        {2, {2}, 0, 2, 2},
        {105, {3, 5, 7}, 0, 7, 105},
        {23, {23}, 0, 23, 23},
        {441, {3, 7, 7, 3}, 2, 7, 1},
        {50, {5, 2, 5}, 1, 5, 2},
        {209, {11, 19}, 0, 19, 209},
        {96, {4, 2, 3, 4}, 1, 4, 6},  // 16 * 2 * 3
    };
    for (const auto& c : cases) {
        int factors[fft_factor_capacity] = {};
        int count = -1, squares = -1, largest = fft_largest_factor, product = fft_largest_product;
        EXPECT_EQ(zfftfac(factors, c.n, &count, &squares, &largest, &product), static_cast<int>(c.factors.size()));
        EXPECT_EQ(count, static_cast<int>(c.factors.size()));
        EXPECT_EQ(std::vector<int>(factors, factors + c.factors.size()), c.factors) << c.n;
        EXPECT_EQ(squares, c.squares) << c.n;
        EXPECT_EQ(largest, c.largest) << c.n;
        EXPECT_EQ(product, c.product) << c.n;
    }
    // Refused: the count is 0 and the offending value is reported.
    const std::tuple<int, int, int> refused[] = {{29, 29, 29}, {841, 29, 1}, {210, 7, 210}, {1001, 13, 1001}};
    for (const auto& [n, largest_found, product_found] : refused) {
        int factors[fft_factor_capacity] = {};
        int count = -1, squares = -1, largest = fft_largest_factor, product = fft_largest_product;
        EXPECT_EQ(zfftfac(factors, n, &count, &squares, &largest, &product), 0) << n;
        EXPECT_EQ(count, 0);
        EXPECT_EQ(largest, largest_found) << n;
        EXPECT_EQ(product, product_found) << n;
    }
    // The limits are the caller's: a tighter product limit refuses 105.
    int factors[fft_factor_capacity] = {};
    int count = 0, squares = 0, largest = 23, product = 100;
    EXPECT_EQ(zfftfac(factors, 105, &count, &squares, &largest, &product), 0);
}

// ---------------------------------------------------------------- Sheather-Jones

struct SjCase {
    std::string name;
    double lo, hi, h_max, h_min;
    int n_h;
    double same_equations, exact_pairwise, r_ste;
    std::vector<double> counts;
};

// The cases with the data, the ends and the candidate range in a unit `scale` times theirs.
std::vector<SjCase> load_sj(double scale = 1.0)
{
    std::map<std::string, std::vector<double>> data;
    for (const auto& r : read_fixture("kde_sj_data.csv")) data[r[0]].push_back(num(r[1]) * scale);
    std::vector<SjCase> cases;
    for (const auto& r : read_fixture("kde_sj.csv")) {
        SjCase c{r[0],
                 num(r[1]) * scale,
                 num(r[2]) * scale,
                 num(r[3]) * scale,
                 num(r[4]) * scale,
                 std::stoi(r[5]),
                 num(r[6]) * scale,
                 num(r[7]) * scale,
                 num(r[8]) * scale,
                 {}};
        // 401 bins over the data range, centres at the extremes, linear binning.
        const int m = 401;
        const double step = (c.hi - c.lo) / (m - 1);
        c.counts.assign(m, 0.0);
        for (double x : data[c.name]) {
            const double u = (x - c.lo) / step;
            const int i = std::min(static_cast<int>(u), m - 2);
            const double f = u - i;
            c.counts[i] += 1.0 - f;
            c.counts[i + 1] += f;
        }
        cases.push_back(c);
    }
    return cases;
}

struct SjWork {
    std::vector<double> candidates, transforms;
    SjWork(int n_h, int m) : candidates(4 * n_h), transforms(6 * sjpi_transform_length(m), 0.0) {}
};

double solve(const SjCase& c, double tolerance, int* status, SjWork* keep = nullptr)
{
    SjWork local(c.n_h, 401);
    SjWork& w = keep ? *keep : local;
    double h = 0.0;
    *status =
        sjpi_solve(c.counts.data(), 401, c.lo, c.hi, c.h_max, c.h_min, c.n_h, tolerance, w.candidates.data(), w.transforms.data(), &h);
    return h;
}

TEST(SheatherJones, AgreesWithTheSameEquationsTheExactPairwiseSolveAndR)
{
    const auto cases = load_sj();
    ASSERT_EQ(cases.size(), 2u);
    EXPECT_EQ(sjpi_transform_length(401), 1024);
    for (const auto& c : cases) {
        int status = -1;
        const double h = solve(c, 1e-13, &status);
        EXPECT_EQ(status, 0);
        EXPECT_NEAR(h, c.same_equations, 1e-9 * c.same_equations) << c.name;  // binning identical
        EXPECT_NEAR(h, c.exact_pairwise, 1e-3 * c.exact_pairwise) << c.name;  // binning error only
        EXPECT_NEAR(h, c.r_ste, 0.05 * c.r_ste) << c.name;                    // R bins differently and scales by min(sd, IQR)
    }
}

// The tolerance is relative to the bandwidth: in a unit a million times smaller or larger
// the solve takes the same steps and gives the same bandwidth in that unit, with the
// kernel code's tolerance and with a coarse one (an absolute 0.001 left bandwidths below
// about 0.007 unbisected, in the middle of a bracket 15% wide).
TEST(SheatherJones, BandwidthScalesWithTheUnit)
{
    for (const double tolerance : {1e-12, 0.001}) {
        const auto base = load_sj();
        for (const double scale : {1e-6, 1e-4, 1e3, 1e6}) {
            const auto scaled = load_sj(scale);
            for (std::size_t i = 0; i < base.size(); ++i) {
                int status = -1;
                const double h1 = solve(base[i], tolerance, &status);
                const double hs = solve(scaled[i], tolerance, &status);
                EXPECT_EQ(status, 0);
                EXPECT_NEAR(hs / scale, h1, 1e-12 * h1) << base[i].name << " scale " << scale << " tolerance " << tolerance;
                EXPECT_NEAR(hs, scaled[i].same_equations, std::fmax(tolerance, 1e-9) * hs) << base[i].name << " scale " << scale;
            }
        }
    }
}

TEST(SheatherJones, ToleranceRulesAndBracket)
{
    const SjCase c = load_sj().front();
    int status = -1;
    // A tolerance of 0 (or NaN) is raised to 10 * 2^-53.
    const double floor_tol = solve(c, 10.0 * qel::unit_roundoff, &status);
    EXPECT_EQ(solve(c, 0.0, &status), floor_tol);
    EXPECT_EQ(solve(c, std::nan(""), &status), floor_tol);

    // A bracket not wider than the tolerance gives its midpoint without iterating.
    SjWork w(c.n_h, 401);
    const double mid = solve(c, 10.0, &status, &w);
    ASSERT_EQ(status, 0);
    const double* h = w.candidates.data();
    const double* r = w.candidates.data() + 3 * c.n_h;
    int k = c.n_h - 1;
    while (k >= 1 && !(r[k] > 0.0 && r[k - 1] < 0.0)) --k;
    ASSERT_GE(k, 1);
    EXPECT_EQ(mid, 0.5 * (h[k - 1] + h[k]));
    EXPECT_LE(h[k - 1], c.same_equations);
    EXPECT_GE(h[k], c.same_equations);
    // Candidates equally spaced in log10 from h_min to h_max.
    EXPECT_EQ(h[0], c.h_min);
    EXPECT_NEAR(h[c.n_h - 1], c.h_max, 1e-13 * c.h_max);
    for (int i = 1; i < c.n_h; ++i) EXPECT_NEAR(std::log10(h[i] / h[i - 1]), std::log10(c.h_max / c.h_min) / (c.n_h - 1), 1e-13);

    // No sign change in the candidate range: status 1 and h_max.
    SjCase low = c;
    low.h_max = 0.5 * c.same_equations;
    low.h_min = low.h_max / 18.0;
    EXPECT_EQ(solve(low, 1e-12, &status), low.h_max);
    EXPECT_EQ(status, 1);
    SjCase one = c;
    one.n_h = 1;
    EXPECT_EQ(solve(one, 1e-12, &status), c.h_max);
    EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace qel
