// Binned kernel density estimates: the packed real FFT against numpy, the estimates against
// a binned circular convolution and the exact kernel sum, the reflection at bounds against
// a direct mirror-point sum (fixtures from scripts/oracles/kernel_density.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "numeric/kernel_density.h"
#include "tests/support/fixture_rows.h"

namespace qel {
namespace {

using Table = std::vector<std::vector<std::string>>;

Table read_fixture(const std::string& name) { return qeltest::read_fixture_fields(name); }

double num(const std::string& s) { return s == "missing" ? missing_value : std::strtod(s.c_str(), nullptr); }

int log2_of(int m)
{
    int k = 0;
    while ((1 << k) < m) ++k;
    return k;
}

// The test input the oracle script rebuilds exactly.
double input_re(long t) { return static_cast<double>((t * 7919 + 13) % 2003) / 2003.0 - 0.5; }

double max_abs(const std::vector<double>& v)
{
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

TEST(RealTransform, PackedForwardTransformMatchesNumpy)
{
    std::map<int, std::vector<double>> expected;
    for (const auto& r : read_fixture("kde_rfft.csv")) expected[std::stoi(r[0])].push_back(num(r[2]));
    ASSERT_EQ(expected.size(), 3u);
    for (auto& [m, want] : expected) {
        std::vector<double> v(m);
        for (int t = 0; t < m; ++t) v[t] = input_re(t);
        zkerft(v.data(), m, log2_of(m));
        const double scale = max_abs(want);
        for (int j = 0; j < m; ++j) EXPECT_NEAR(v[j], want[j], 1e-13 * scale) << "m " << m << " element " << j;
    }
}

TEST(RealTransform, InverseAfterForwardReturnsTheValues)
{
    for (int m : {2, 4, 8, 16, 32, 64, 128, 256, 1024}) {
        std::vector<double> v(m), w(m);
        for (int t = 0; t < m; ++t) v[t] = w[t] = std::sin(0.37 * t * t) + 0.3 * t / m;
        zkerft(w.data(), m, log2_of(m));
        zkerfti(w.data(), m, log2_of(m));
        const double tol = (m <= 256 ? 1e-15 : 3e-15) * max_abs(v);
        for (int t = 0; t < m; ++t) EXPECT_NEAR(w[t], v[t], tol) << "m " << m << " t " << t;
    }
}

TEST(RealTransform, ComplexTransformOfAnImpulseInBitReversedOrder)
{
    // x_1 = 1: the forward transform is exp(-2 pi i k / 8) / 8, delivered at position
    // bitreverse(k); scrag restores the natural order; the inverse undoes it unscaled.
    const int n = 8;
    std::vector<double> re(n, 0.0), im(n, 0.0);
    re[1] = 1.0;
    fastg(re.data(), im.data(), n, 1);
    const int reversed[n] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int p = 0; p < n; ++p) {
        const double angle = -2.0 * 3.14159265358979323846 * reversed[p] / n;
        EXPECT_NEAR(re[p], std::cos(angle) / n, 1e-16);
        EXPECT_NEAR(im[p], std::sin(angle) / n, 1e-16);
    }
    scrag(re.data(), n, 3);
    scrag(im.data(), n, 3);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(re[k], std::cos(-2.0 * 3.14159265358979323846 * k / n) / n, 1e-16);
    // scrag is its own inverse; fastg inverse of the bit-reversed transform without scaling
    scrag(re.data(), n, 3);
    scrag(im.data(), n, 3);
    for (int k = 0; k < n; ++k) {
        re[k] *= n;
        im[k] *= n;
    }
    std::vector<double> fre(n), fim(n);
    for (int k = 0; k < n; ++k) {
        fre[k] = re[reversed[k]];
        fim[k] = im[reversed[k]];
    }
    fastg(fre.data(), fim.data(), n, -1);
    scrag(fre.data(), n, 3);
    scrag(fim.data(), n, 3);
    for (int t = 0; t < n; ++t) {
        EXPECT_NEAR(fre[t], t == 1 ? n : 0.0, 1e-14);
        EXPECT_NEAR(fim[t], 0.0, 1e-14);
    }
}

struct KdeData {
    std::vector<double> x, weight, multiplier;
};

KdeData load_data()
{
    KdeData d;
    for (const auto& r : read_fixture("kde_data.csv")) {
        d.x.push_back(num(r[0]));
        d.weight.push_back(num(r[1]));
        d.multiplier.push_back(num(r[2]));
    }
    return d;
}

TEST(KernelDensity, NormalMatchesBinnedConvolutionAndAllKernelsTheExactSum)
{
    const KdeData data = load_data();
    ASSERT_EQ(data.x.size(), 150u);
    std::map<std::string, std::vector<std::pair<double, double>>> values;
    for (const auto& r : read_fixture("kde_values.csv")) values[r[0]].push_back({num(r[2]), num(r[3])});
    const Table cases = read_fixture("kde_cases.csv");
    ASSERT_EQ(cases.size(), 4u);
    for (const auto& c : cases) {
        const int kernel = std::stoi(c[1]), m = std::stoi(c[5]);
        const double h = num(c[2]), lo = num(c[3]), hi = num(c[4]);
        const bool weighted = c[6] == "1";
        const int n = static_cast<int>(data.x.size());
        std::vector<double> grid(m), ft(m), out(m);
        ASSERT_EQ(zkerset(data.x.data(), weighted ? data.multiplier.data() : nullptr, weighted ? data.weight.data() : nullptr, n, lo, hi,
                          grid.data(), ft.data(), m),
                  0);
        const std::vector<double> ft_before = ft;
        ASSERT_EQ(zkerfit(kernel, 0, h, lo, hi, ft.data(), out.data(), m), 0);
        EXPECT_EQ(ft, ft_before);  // reusable for the next bandwidth
        const auto& want = values[c[0]];
        ASSERT_EQ(want.size(), static_cast<size_t>(m));
        double peak = 0.0;
        for (const auto& w : want) peak = std::max(peak, w.second);
        for (int k = 0; k < m; ++k) {
            if (kernel == 1) {
                EXPECT_NEAR(out[k], want[k].first, 1e-13 * peak) << c[0] << " point " << k;
            }
            EXPECT_NEAR(out[k], want[k].second, 3e-3 * peak) << c[0] << " point " << k;
        }
    }
}

TEST(KernelDensity, GridAndBinningEdges)
{
    std::vector<double> grid(8), ft(8);
    const double x_ok[] = {2.5};
    // m must be a power of two of at least 8
    EXPECT_EQ(zkerset(x_ok, nullptr, nullptr, 1, 0.0, 8.0, grid.data(), ft.data(), 4), 1);
    std::vector<double> big(100);
    EXPECT_EQ(zkerset(x_ok, nullptr, nullptr, 1, 0.0, 8.0, big.data(), big.data(), 100), 1);

    // lo = 1, hi = 3, d = 0.25: the grid stops one step short of hi.
    ASSERT_EQ(zkerset(x_ok, nullptr, nullptr, 1, 1.0, 3.0, grid.data(), ft.data(), 8), 0);
    double g = 1.0;
    for (int k = 0; k < 8; ++k, g += 0.25) EXPECT_EQ(grid[k], g);
    // Each point is lo + k d, not a sum of steps: far from zero such a sum drifts by a unit
    // in the last place per step.
    {
        const double lo = 1e6 + 0.1, hi = lo + 7.3, d = (hi - lo) / 512;
        const double far[] = {lo + 3};
        std::vector<double> far_grid(512), far_ft(512);
        ASSERT_EQ(zkerset(far, nullptr, nullptr, 1, lo, hi, far_grid.data(), far_ft.data(), 512), 0);
        for (int k = 0; k < 512; ++k) EXPECT_EQ(far_grid[static_cast<std::size_t>(k)], lo + k * d) << k;
    }
    // One observation on grid point 6: all of its mass binned, mean density 1/R.
    EXPECT_NEAR(ft[0], 0.5, 1e-16);

    // An observation on the last grid point lo + (m - 1) d is not binned: half the mass lost.
    const double two[] = {2.0, 2.75};
    ASSERT_EQ(zkerset(two, nullptr, nullptr, 2, 1.0, 3.0, nullptr, ft.data(), 8), 0);
    EXPECT_NEAR(ft[0] * 8 * 0.25 * 2, 1.0, 1e-15);  // sum of bin masses / W
    // Within one step above hi: not binned either, but accepted.
    const double above[] = {2.0, 3.2};
    EXPECT_EQ(zkerset(above, nullptr, nullptr, 2, 1.0, 3.0, nullptr, ft.data(), 8), 0);
    // One step beyond hi, at or below lo - d, and missing values are refused.
    for (double bad : {3.25, 3.5, 0.75, 0.0, missing_value, std::numeric_limits<double>::quiet_NaN()}) {
        const double x[] = {2.0, bad};
        EXPECT_EQ(zkerset(x, nullptr, nullptr, 2, 1.0, 3.0, nullptr, ft.data(), 8), 2) << bad;
    }
    // Less than one step below lo is accepted.
    const double below[] = {0.8};
    EXPECT_EQ(zkerset(below, nullptr, nullptr, 1, 1.0, 3.0, nullptr, ft.data(), 8), 0);

    // Weights and multipliers: mass = weight * multiplier, normaliser the sum of the weights.
    const double x3[] = {1.5, 2.0};
    const double w3[] = {1.0, 3.0}, f3[] = {2.0, 1.0};
    ASSERT_EQ(zkerset(x3, f3, w3, 2, 1.0, 3.0, nullptr, ft.data(), 8), 0);
    EXPECT_NEAR(ft[0] * 8 * 0.25, (1.0 * 2.0 + 3.0 * 1.0) / 4.0, 1e-15);
}

TEST(KernelDensity, KernelTransformCutsAndRefusals)
{
    const int m = 64;
    const double lo = 0.0, hi = 16.0, d = 0.25;
    std::vector<double> x;
    for (int i = 0; i < 40; ++i) x.push_back(5.0 + 0.137 * i);
    std::vector<double> ft(m), out(m);
    ASSERT_EQ(zkerset(x.data(), nullptr, nullptr, static_cast<int>(x.size()), lo, hi, nullptr, ft.data(), m), 0);

    // A huge bandwidth cuts every frequency (the Nyquist term underflows): uniform 1/R; an
    // unknown kernel keeps element 0 only; so does a triangular kernel past its limit.
    for (auto [kernel, h] : {std::pair{1, 1600.0}, {7, 1.0}, {2, 1e16}}) {
        ASSERT_EQ(zkerfit(kernel, 0, h, lo, hi, ft.data(), out.data(), m), 0);
        for (int k = 0; k < m; ++k) EXPECT_NEAR(out[k], 1.0 / 16.0, 1e-15) << kernel << " " << k;
    }

    // A tiny normal bandwidth keeps every frequency: the bin densities come back.
    std::vector<double> bins(m, 0.0);
    for (double v : x) {
        const double u = (v - lo) / d;
        const int k = static_cast<int>(u);
        bins[k] += (1.0 - (u - k)) / (x.size() * d);
        bins[k + 1] += (u - k) / (x.size() * d);
    }
    ASSERT_EQ(zkerfit(1, 0, 1e-9, lo, hi, ft.data(), out.data(), m), 0);
    for (int k = 0; k < m; ++k) EXPECT_NEAR(out[k], bins[k], 1e-14) << k;

    // Narrow bandwidths ring: the ripple clean-up applies either way, and negatives that
    // survive it stay only when asked for (the triangular kernel at h = 2d leaves one).
    std::vector<double> kept(m);
    for (int kernel : {1, 2, 3})
        for (double h : {0.2, 0.5}) {
            ASSERT_EQ(zkerfit(kernel, 0, h, lo, hi, ft.data(), out.data(), m), 0);
            ASSERT_EQ(zkerfit(kernel, 1, h, lo, hi, ft.data(), kept.data(), m), 0);
            int negatives = 0;
            for (int k = 0; k < m; ++k) {
                EXPECT_GE(out[k], 0.0);
                EXPECT_EQ(out[k], std::max(kept[k], 0.0));
                negatives += kept[k] < 0.0;
            }
            if (kernel == 2 && h == 0.5) {
                EXPECT_GT(negatives, 0);
            }
        }

    for (int bad : {0, 1, 12, 100}) EXPECT_EQ(zkerfit(1, 0, 1.0, lo, hi, ft.data(), out.data(), bad), 1) << bad;
}

TEST(KernelReflection, MatchesTheMirrorPointSum)
{
    const Table rows = read_fixture("kde_reflect.csv");
    std::vector<double> input;
    std::map<std::string, std::vector<double>> expected;
    std::map<std::string, std::vector<double>> params;  // kernel, a, b
    for (const auto& r : rows) {
        if (r[0] == "input") input.push_back(num(r[5]));
        else {
            expected[r[0]].push_back(num(r[5]));
            params[r[0]] = {num(r[1]), num(r[2]), num(r[3])};
        }
    }
    const int m = static_cast<int>(input.size());
    ASSERT_EQ(m, 64);
    std::vector<double> grid(m);
    double g = 0.0;
    for (int k = 0; k < m; ++k, g += 0.25) grid[k] = g;
    const double peak = max_abs(input);
    ASSERT_EQ(expected.size(), 7u);
    for (const auto& [name, want] : expected) {
        const auto& p = params[name];
        std::vector<double> density = input;
        ASSERT_EQ(zkermod(static_cast<int>(p[0]), 0.5, 4.0, 11.0, p[1], p[2], grid.data(), density.data(), m), 0) << name;
        for (int k = 0; k < m; ++k) EXPECT_NEAR(density[k], want[k], 1e-12 * peak) << name << " " << k;
        if (name == "lower_on_grid") {
            const int idx = static_cast<int>(std::find(grid.begin(), grid.end(), p[1]) - grid.begin());
            EXPECT_EQ(density[idx], 2.0 * input[idx]);  // the point on the bound doubles
            EXPECT_EQ(density[idx - 1], 0.0);
        }
    }
}

TEST(KernelReflection, BoundsNotAppliedAndBoundsTooClose)
{
    const int m = 64;
    std::vector<double> grid(m), density(m);
    for (int k = 0; k < m; ++k) {
        grid[k] = 0.25 * k;
        density[k] = std::exp(-0.5 * (grid[k] - 7.5) * (grid[k] - 7.5));
    }
    const std::vector<double> before = density;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // missing (or NaN) bounds, a lower bound at or below grid[0], an upper one at or beyond the end
    EXPECT_EQ(zkermod(1, 0.5, 4.0, 11.0, missing_value, nan, grid.data(), density.data(), m), 0);
    EXPECT_EQ(zkermod(1, 0.5, 4.0, 11.0, 0.0, grid[m - 1], grid.data(), density.data(), m), 0);
    EXPECT_EQ(zkermod(2, 0.5, 4.0, 11.0, -3.0, 40.0, grid.data(), density.data(), m), 0);
    EXPECT_EQ(density, before);
    // Normal support [2.5, 12.5]: a = 6 mirrors [2.5, 6] onto [6, 9.5] beyond b = 9.
    EXPECT_EQ(zkermod(1, 0.5, 4.0, 11.0, 6.0, 9.0, grid.data(), density.data(), m), 1);
    // Triangular support [3.5, 11.5]: b = 8 mirrors [8, 11.5] onto [4.5, 8] below a = 5.
    EXPECT_EQ(zkermod(2, 0.5, 4.0, 11.0, 5.0, 8.0, grid.data(), density.data(), m), 1);
    EXPECT_EQ(density, before);
    // A bound far from the data: zones and mirrors past the grid ends stay inside the arrays.
    EXPECT_EQ(zkermod(1, 5.0, 4.0, 11.0, 0.1, missing_value, grid.data(), density.data(), m), 0);
    EXPECT_EQ(zkermod(1, 5.0, 4.0, 11.0, missing_value, 15.7, grid.data(), density.data(), m), 0);
    EXPECT_EQ(zkermod(1, 0.5, 4.0, 11.0, missing_value, -1.0, grid.data(), density.data(), m), 0);
    for (double v : density) EXPECT_EQ(v, 0.0);
}

}  // namespace
}  // namespace qel
