// Histogram bins (hand-worked cases and the nice-width and coverage properties), number
// widths, the ordering index against NumPy's argsort (scripts/oracles/univariate.py) and
// the byte-key comparator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "numeric/histbins.h"
#include "tests/numeric/value_list.h"

namespace {

using namespace univtest;

struct Bins {
    int count;
    double first, width;
};

Bins bins(int n, double a, double b)
{
    double out[2] = {0, 0};
    const int count = qel::zhist(n, a, b, out);
    return {count, out[0], out[1]};
}

// The bins of a + s x are a + s times the bins of x, in any unit s and at any origin a
// that leaves the values seven digits of spread: "no spread" is judged by the values' own
// resolution, not by a fraction of their size. (The origins are multiples of 3000 s, so
// of every nice half width: bin centres sit on multiples of the half width.)
TEST(Zhist, SameBinsInAnyUnitAndAtAnyOrigin)
{
    struct Range {
        int n;
        double lo, hi;
    };
    const Range ranges[] = {{20, 20.96, 26.7}, {5, 0.1, 1.2}, {100, 0, 10}, {4, -3.5, -1.25}};
    const double origins[] = {3e3, 3e6, 3e9};
    const double units[] = {1e-9, 1e-3, 1, 1e3, 1e9};
    for (const Range& r : ranges) {
        const Bins base = bins(r.n, r.lo, r.hi);
        ASSERT_GT(base.count, 1);
        for (double s : units)
            for (double a : origins) {
                const double origin = a * s;
                SCOPED_TRACE(std::to_string(r.lo) + " unit " + std::to_string(s) + " origin " + std::to_string(origin));
                const Bins b = bins(r.n, origin + s * r.lo, origin + s * r.hi);
                EXPECT_EQ(b.count, base.count);
                EXPECT_NEAR(b.width / s, base.width, 1e-6 * base.width);
                // the first midpoint carries the rounding of the origin's size
                EXPECT_NEAR((b.first - origin) / s, base.first, 1e-6 * base.width + 4.5e-16 * origin / s);
            }
    }
}

TEST(Zhist, HandWorkedCases)
{
    // n = 100 over [0, 10]: k = ceil(200^(1/3)) = 6, raw width 5/3, nice width 1.5, half
    // widths from 0.75 to 9.75 (12 halves, even): 7 bins.
    auto b = bins(100, 0, 10);
    EXPECT_EQ(b.count, 7);
    EXPECT_DOUBLE_EQ(b.first, 0.75);
    EXPECT_DOUBLE_EQ(b.width, 1.5);
    b = bins(100, 10, 0);  // either order
    EXPECT_EQ(b.count, 7);
    EXPECT_DOUBLE_EQ(b.first, 0.75);

    // n = 4 over [0, 1]: k = 2, raw width 0.5; halves from 0.25 to 1 are 3 (odd) and the
    // lower end has more room, so the first midpoint moves down to 0.
    b = bins(4, 0, 1);
    EXPECT_EQ(b.count, 3);
    EXPECT_NEAR(b.first, 0.0, 1e-15);
    EXPECT_NEAR(b.width, 0.5, 1e-15);

    // Degenerate: one bin at lo, width |lo| (1 at 0).
    b = bins(10, 3.5, 3.5);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.first, 3.5);
    EXPECT_EQ(b.width, 3.5);
    b = bins(10, 0, 0);
    EXPECT_EQ(b.first, 0.0);
    EXPECT_EQ(b.width, 1.0);
    b = bins(10, -2, -2 + 1e-13);  // apart only in the last ten bits: no spread
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.first, -2.0);
    EXPECT_EQ(b.width, 2.0);
    b = bins(0, 1, 5);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.first, 1.0);
}

TEST(Zhist, NiceWidthsThatCoverTheRange)
{
    const double units[] = {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10};
    for (int n : {1, 7, 30, 100, 1000, 100000})
        for (auto [lo, hi] : {std::pair{0.0, 1.0}, std::pair{-3.7, 12.2}, std::pair{1e6, 1e6 + 37.0}, std::pair{0.0012, 0.0049},
                              std::pair{-5e4, -1e4}, std::pair{17.0, 17.25}}) {
            const auto b = bins(n, lo, hi);
            SCOPED_TRACE(::testing::Message() << "n " << n << " [" << lo << ", " << hi << "]");
            ASSERT_GE(b.count, 1);
            const double mantissa = b.width / std::pow(10.0, std::floor(std::log10(b.width)));
            EXPECT_TRUE(std::any_of(std::begin(units), std::end(units), [&](double u) { return std::fabs(mantissa - u) < 1e-9 * u; }))
                << "width " << b.width;
            const double slack = 1e-7 * (std::fabs(lo) + std::fabs(hi));
            EXPECT_LE(b.first - b.width / 2, lo + slack);
            EXPECT_GE(b.first + (b.count - 0.5) * b.width, hi - slack);
            // Not more than two extra bins beyond the range.
            EXPECT_LE((b.count - 2) * b.width, hi - lo + slack);
        }
}

TEST(Zpsig, WidthsAndDecimals)
{
    struct Case {
        double x;
        int digits, limit, width, decimals;
    };
    const Case cases[] = {
        {0.0123, 3, 12, 5, 4},  // .0123
        {-9.96, 2, 12, 3, 0},   // -10 after the carry
        {9.96, 2, 12, 2, 0},    {0.0, 3, 12, 1, 0},    {qel::missing_value, 3, 12, 1, 0},
        {123.456, 4, 12, 5, 1}, {99.996, 4, 12, 5, 1},                            // 100.0 after the carry
        {99.96, 4, 12, 5, 2},   {1000.0, 3, 12, 4, 0},                            // log10 exact
        {0.001, 1, 12, 4, 3},                                                     // .001
        {1e-5, 2, 12, 7, 6},    {-0.5, 1, 12, 3, 1},   {1234567.0, 3, 5, 5, 99},  // too wide for the limit
        {-123.25, 5, 6, 6, 99},                                                   // 7 columns with the sign
    };
    for (const auto& c : cases) {
        int width = -1, decimals = -1;
        qel::zpsig(c.x, c.digits, c.limit, &width, &decimals);
        SCOPED_TRACE(::testing::Message() << c.x << " digits " << c.digits);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(decimals, c.decimals);
    }
}

TEST(Zpsig2, SharedFormat)
{
    int width = 0, decimals = 0;
    double step = 0;
    qel::zpsig2(1.5, 250, 3, 10, &width, &decimals, &step);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(decimals, 2);
    EXPECT_EQ(step, 1.0);
    // Over the limit: decimals shrink to fit, 99 when the smaller decimals do not fit.
    qel::zpsig2(1.5, 25000, 3, 8, &width, &decimals, &step);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(decimals, 1);
    EXPECT_EQ(step, 10.0);
    qel::zpsig2(1.5, 25000, 3, 6, &width, &decimals, &step);
    EXPECT_EQ(width, 6);
    EXPECT_EQ(decimals, 99);
    EXPECT_EQ(step, 0.0);
    // A missing value counts as 0.
    qel::zpsig2(qel::missing_value, 0.25, 2, 10, &width, &decimals, &step);
    EXPECT_EQ(decimals, 2);
    EXPECT_EQ(width, 4);
}

TEST(Zrankl, MatchesNumpyArgsort)
{
    const Fixture f("univ_rank.csv");
    std::map<std::string, std::pair<std::vector<double>, std::vector<int>>> cases;
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        auto& c = cases[f.text(i, "case")];
        c.first.push_back(f.number(i, "value"));
        c.second.push_back(static_cast<int>(f.number(i, "index")));
    }
    ASSERT_EQ(cases.size(), 3u);
    for (const auto& [name, c] : cases) {
        const int n = static_cast<int>(c.first.size());
        std::vector<std::int32_t> index(2 * n, -1);
        EXPECT_EQ(qel::zrankl(c.first.data(), n, index.data(), 0), n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(index[i], c.second[i]) << name << " " << i;
    }
}

TEST(Zrankl, TiesAndMissingValues)
{
    const double m = qel::missing_value;
    const std::vector<double> x = {3, m, 1, 3, 2, 2, m, 0, 3, 1};
    const int n = static_cast<int>(x.size());
    for (int skip : {0, 1}) {
        std::vector<std::int32_t> index(2 * n, -1);
        const int k = qel::zrankl(x.data(), n, index.data(), skip);
        EXPECT_EQ(k, skip ? 8 : 10);
        std::vector<std::int32_t> sorted(index.begin(), index.begin() + k);
        // Missing values first (when kept), then ascending values; a permutation.
        for (int i = 0; i < (skip ? 0 : 2); ++i) EXPECT_TRUE(std::isnan(x[sorted[i]]));
        for (int i = skip ? 1 : 3; i < k; ++i) EXPECT_LE(x[sorted[i - 1]], x[sorted[i]]);
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    }
    std::vector<std::int32_t> index(6, -1);
    const double all_missing[] = {m, m, m};
    EXPECT_EQ(qel::zrankl(all_missing, 3, index.data(), 1), 0);
    const double one[] = {4.0};
    EXPECT_EQ(qel::zrankl(one, 1, index.data(), 0), 1);
    EXPECT_EQ(index[0], 0);
}

TEST(Ztrecc, ComparesKeyBytes)
{
    struct Node {
        char pad[4];
        char key[4];
    };
    const Node a{{}, {'a', 'b', 'c', 'd'}}, b{{}, {'a', 'b', 'x', 'd'}}, c{{}, {'a', 'b', 'c', 'd'}};
    const auto offset = static_cast<std::ptrdiff_t>(offsetof(Node, key));
    EXPECT_LT(qel::ztrecc(&a, &b, 4, offset), 0);
    EXPECT_GT(qel::ztrecc(&b, &a, 4, offset), 0);
    EXPECT_EQ(qel::ztrecc(&a, &c, 4, offset), 0);
    EXPECT_EQ(qel::ztrecc(&a, &b, 2, offset), 0);
}

}  // namespace
