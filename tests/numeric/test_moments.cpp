// Tests for location (Student's t, sign test, Wilcoxon signed rank) against R's t.test,
// binom.test and wilcox.test (scripts/oracles/univariate.R), and against brute-force
// enumeration of the sign patterns where ties make R's exact test unavailable.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "numeric/moments.h"
#include "tests/numeric/value_list.h"

namespace {

using namespace univtest;

struct Location {
    ValueList list;
    qel::MomentsBlock moments;
    qel::LocationTests tests{};
};

Location locate(const std::vector<double>& x, double mu0, int weighted = 0, int nonparametric = 1)
{
    Location l{make_list(plain(x)), simple_moments(x)};
    qel::zuniloc(&l.moments, l.list.head(), mu0, weighted, nonparametric, &l.tests);
    return l;
}

TEST(Zuniloc, MatchesR)
{
    const Fixture f("univ_location.csv");
    ASSERT_FALSE(f.rows.empty());
    int exact_rows = 0;
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        const auto& x = data_sets().at(f.text(i, "set"));
        const double mu0 = f.number(i, "mu0");
        SCOPED_TRACE(f.text(i, "set") + " mu0 " + f.text(i, "mu0"));
        const auto l = locate(x, mu0);
        EXPECT_EQ(l.tests.mu0, mu0);
        EXPECT_LT(relative_error(l.tests.t, f.number(i, "t")), 1e-12);
        EXPECT_LT(relative_error(l.tests.p_t, f.number(i, "p_t")), 1e-12);
        EXPECT_EQ(l.tests.n, f.number(i, "n"));
        EXPECT_EQ(l.tests.count_above, f.number(i, "above"));
        EXPECT_EQ(l.tests.m, f.number(i, "above") - f.number(i, "n") / 2);
        EXPECT_LT(relative_error(l.tests.p_m, f.number(i, "p_sign")), 1e-13);
        const double p_rank = f.number(i, "p_rank");
        if (!std::isnan(p_rank)) {
            ++exact_rows;
            EXPECT_NEAR(l.tests.p_s, p_rank, 1e-15);
        }
    }
    EXPECT_GT(exact_rows, 20);
}

// Average ranks of |x - mu0| (zeros dropped) and the count of differences above mu0.
std::vector<double> average_ranks(const std::vector<double>& x, double mu0, std::vector<bool>* positive)
{
    std::vector<std::pair<double, bool>> d;
    for (double v : x)
        if (v != mu0) d.push_back({std::fabs(v - mu0), v > mu0});
    std::sort(d.begin(), d.end());
    std::vector<double> ranks(d.size());
    for (std::size_t i = 0; i < d.size();) {
        std::size_t j = i;
        while (j < d.size() && d[j].first == d[i].first) ++j;
        for (std::size_t k = i; k < j; ++k) ranks[k] = (i + 1 + j) / 2.0;
        i = j;
    }
    positive->clear();
    for (const auto& e : d) positive->push_back(e.second);
    return ranks;
}

// Two-sided p of the signed-rank statistic by enumerating all 2^n sign patterns.
double enumerated_p(const std::vector<double>& ranks, const std::vector<bool>& positive)
{
    const std::size_t n = ranks.size();
    int observed = 0, total = 0;  // doubled sums are integers
    for (std::size_t i = 0; i < n; ++i) {
        const int twice = static_cast<int>(2 * ranks[i] + 0.5);
        total += twice;
        if (positive[i]) observed += twice;
    }
    if (2 * observed == total) return 1.0;
    const int s = std::min(observed, total - observed);
    std::vector<int> sums(std::size_t{1} << n, 0);
    double count = 0;
    for (std::size_t mask = 1; mask < sums.size(); ++mask) {
        const int low = std::countr_zero(mask);
        sums[mask] = sums[mask & (mask - 1)] + static_cast<int>(2 * ranks[low] + 0.5);
    }
    for (int v : sums) count += v <= s;
    return 2 * count / static_cast<double>(sums.size());
}

TEST(Zuniloc, SignedRankWithTiesMatchesEnumeration)
{
    const std::vector<std::pair<std::vector<double>, double>> cases = {
        {data_sets().at("ties12"), 5.0},
        {data_sets().at("ties12"), 4.5},
        {data_sets().at("ties18"), 0.0},
        {data_sets().at("ties18"), 1.5},
        {{1, 2, 2, 3, 3, 3, 4, 4, 4, 4, -1, -2, -2, 5, 6, 6, 7, 8, 9, -3}, 0.0},
        {{0.5, -0.5, 1.5, -1.5, 2.5, 2.5, 3.5, -3.5, 4.5, 0.5}, 0.0},  // symmetric: p = 1
        {{3, 3, 3, 3, 3, 3}, 1.0},                                     // one group, all above
    };
    for (const auto& [x, mu0] : cases) {
        std::vector<bool> positive;
        const auto ranks = average_ranks(x, mu0, &positive);
        ASSERT_LE(ranks.size(), 20u);
        const auto l = locate(x, mu0);
        SCOPED_TRACE(::testing::Message() << "n " << ranks.size() << " mu0 " << mu0);
        EXPECT_NEAR(l.tests.p_s, enumerated_p(ranks, positive), 1e-15);
        double t_plus = 0;
        for (std::size_t i = 0; i < ranks.size(); ++i) t_plus += positive[i] ? ranks[i] : 0;
        const double n = static_cast<double>(ranks.size());
        EXPECT_EQ(l.tests.s, t_plus - n * (n + 1) / 4);
    }
}

// Data on a 0.5 grid with MU0 on the grid, in other units and at other origins: the
// distances tied in the data stay tied and the values on MU0 stay zeros although the
// rescaled doubles differ in their last bits, so n, the count above and S are R's
// (wilcox.test on the exact values) and the p-value is the one at the data's own unit.
TEST(Zuniloc, SignedRankTiesAndZerosAreTheSameInAnyUnitAndOrigin)
{
    struct Scale {
        double b, a;
        const char* mu0;  // MU0 as a user would type it in that unit
    };
    const Scale scales[] = {{1.0, 0.0, "10"},    {1e-9, 1e-6, "1.01e-6"}, {1e3, 0.0, "10000"}, {1.0, 1e9, "1000000010"},
                            {1e-9, 0.0, "1e-8"}, {1e9, 0.0, "1e10"},      {1e-3, 5.0, "5.01"}, {1e-6, 1e3, "1000.00001"}};
    const Fixture f("signed_rank_units.csv");
    ASSERT_EQ(f.rows.size(), 2u);
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        std::vector<double> x;
        std::istringstream values(f.text(i, "values"));
        for (double v; values >> v;) x.push_back(v);
        ASSERT_GT(f.number(i, "ties"), 0.0);
        ASSERT_GT(f.number(i, "zeros"), 0.0);
        double p_own = 0.0;
        for (const Scale& sc : scales) {
            std::vector<double> y;
            for (double v : x) y.push_back(v * sc.b + sc.a);
            const double mu0 = std::strtod(sc.mu0, nullptr);
            SCOPED_TRACE(f.text(i, "set") + " at " + sc.mu0);
            const auto l = locate(y, mu0);
            EXPECT_EQ(l.tests.n, f.number(i, "n"));
            EXPECT_EQ(l.tests.count_above, f.number(i, "above"));
            EXPECT_EQ(l.tests.s, f.number(i, "s"));
            if (sc.b == 1.0 && sc.a == 0.0) p_own = l.tests.p_s;
            EXPECT_NEAR(l.tests.p_s, p_own, 1e-14);
        }
    }
}

// Exact null distribution of T+ for distinct ranks 1..n by counting subsets.
double exact_p_distinct(int n, double t_plus)
{
    const int total = n * (n + 1) / 2;
    std::vector<double> ways(total + 1, 0.0);
    ways[0] = 1;
    for (int r = 1; r <= n; ++r)
        for (int s = total; s >= r; --s) ways[s] += ways[s - r];
    const double tail = std::min(t_plus, total - t_plus);
    double count = 0;
    for (int s = 0; s <= total && s <= tail + 1e-9; ++s) count += ways[s];
    return std::min(1.0, 2 * count / std::ldexp(1.0, n));
}

TEST(Zuniloc, ApproximationAbove20CloseToExact)
{
    for (int n = 21; n <= 25; ++n) {
        const auto& x = data_sets().at("n" + std::to_string(n));
        for (double mu0 : {8.0, 9.0, 9.5, 10.0, 10.7, 11.5, 12.0}) {
            std::vector<bool> positive;
            const auto ranks = average_ranks(x, mu0, &positive);
            double t_plus = 0;
            for (std::size_t i = 0; i < ranks.size(); ++i) t_plus += positive[i] ? ranks[i] : 0;
            const auto l = locate(x, mu0);
            ASSERT_EQ(l.tests.n, n);
            SCOPED_TRACE(::testing::Message() << "n " << n << " mu0 " << mu0);
            // Without a continuity correction the approximation misses by up to half a
            // probability atom at the centre (n = 23, S = 1: 0.9765 against 0.9881).
            const double exact = exact_p_distinct(n, t_plus);
            EXPECT_LT(std::fabs(l.tests.p_s - exact), exact < 0.5 ? 0.01 : 0.02);
        }
    }
}

TEST(Zuniloc, EdgeCases)
{
    // T+ at its mean gives p = 1 exactly.
    auto l = locate({-3, -2, 1, 4}, 0.0);  // ranks 3, 2 below; 1, 4 above: T+ = 5 = 4*5/4
    EXPECT_EQ(l.tests.s, 0.0);
    EXPECT_EQ(l.tests.p_s, 1.0);

    // Every value equal to MU0: n = 0, the rest missing; t cannot be formed either.
    l = locate({2, 2, 2}, 2.0);
    EXPECT_EQ(l.tests.n, 0.0);
    EXPECT_EQ(l.tests.count_above, 0.0);
    for (double v : {l.tests.t, l.tests.p_t, l.tests.m, l.tests.s, l.tests.p_m, l.tests.p_s}) EXPECT_TRUE(missing_bits(v));

    // Magnitudes equal to a relative 1000 x 2^-53 form one tie group.
    const double a = 1.0, b = 1.0 + 500 * 2.220446049250313e-16;
    l = locate({-a, b, 3.0}, 0.0);
    EXPECT_EQ(l.tests.s, (1.5 + 3.0) - 3.0);
    l = locate({-a, 1.0 + 2e-12, 3.0}, 0.0);  // far enough apart: ranks 1 and 2
    EXPECT_EQ(l.tests.s, (2.0 + 3.0) - 3.0);

    // n = 21, all on one side and of one magnitude: Q = 0 and p = 0.
    l = locate(std::vector<double>(21, 4.0), 1.0);
    EXPECT_EQ(l.tests.n, 21.0);
    EXPECT_EQ(l.tests.p_s, 0.0);
    // n = 20 the same way: exact, one pattern of 2^20 on each side.
    l = locate(std::vector<double>(20, 4.0), 1.0);
    EXPECT_EQ(l.tests.p_s, 2.0 / 1048576.0);

    // WEIGHT or no nonparametric request: only the t test.
    const std::vector<double> x = {1, 2, 3, 4, 6};
    for (auto [weighted, nonparametric] : {std::pair{1, 1}, std::pair{0, 0}}) {
        l = locate(x, 0.5, weighted, nonparametric);
        EXPECT_FALSE(std::isnan(l.tests.t));
        EXPECT_FALSE(std::isnan(l.tests.p_t));
        for (double v : {l.tests.n, l.tests.count_above, l.tests.m, l.tests.s, l.tests.p_m, l.tests.p_s}) EXPECT_TRUE(missing_bits(v));
    }
    // VARDEF other than DF: no t test.
    Location v{make_list(plain(x)), simple_moments(x)};
    std::memcpy(v.moments.vardef, "N       ", 8);
    qel::zuniloc(&v.moments, v.list.head(), 0.5, 0, 1, &v.tests);
    EXPECT_TRUE(missing_bits(v.tests.t));
    EXPECT_TRUE(missing_bits(v.tests.p_t));
    EXPECT_EQ(v.tests.n, 5.0);
}

TEST(Hfcn, CountsSignPatterns)
{
    // Doubled ranks 2, 4, 6: subset sums 0 2 4 6 6 8 10 12.
    const std::int32_t ranks[] = {2, 4, 6}, sums[] = {2, 6, 12};
    EXPECT_EQ(qel::hfcn(3, 4, 0, ranks, sums), 3.0);
    EXPECT_EQ(qel::hfcn(3, 6, 0, ranks, sums), 5.0);
    EXPECT_EQ(qel::hfcn(3, 12, 0, ranks, sums), 8.0);
    // A tie of the first two (average rank 1.5, doubled 3) and rank 3 (doubled 6).
    const std::int32_t tied[] = {3, 3, 6}, tied_sums[] = {3, 6, 12};
    EXPECT_EQ(qel::hfcn(3, 3, 1, tied, tied_sums), 3.0);  // 0, 3, 3
    EXPECT_EQ(qel::hfcn(3, 6, 1, tied, tied_sums), 5.0);  // + 6, 6
}

TEST(Zuniext, CopiesTheArraysLowestFirst)
{
    double low[2] = {1, 2}, high[2] = {8, 9}, low_id[2] = {}, high_id[2] = {};
    char low_text[4] = {}, high_text[4] = {};
    std::int32_t low_obs[2] = {}, high_obs[2] = {}, low_f[2] = {}, high_f[2] = {};
    qel::VariableWorkRecord r{};
    r.extremes_kept = 2;
    r.lowest_values = low;
    r.highest_values = high;
    r.lowest_id_numbers = low_id;
    r.highest_id_numbers = high_id;
    r.lowest_id_texts = low_text;
    r.highest_id_texts = high_text;
    r.lowest_observations = low_obs;
    r.highest_observations = high_obs;
    r.lowest_frequencies = low_f;
    r.highest_frequencies = high_f;
    qel::ExtremeObsRefs e{};
    qel::zuniext(&r, &e);
    EXPECT_EQ(e.extremes_kept, 2);
    EXPECT_EQ(e.lowest_values, low);
    EXPECT_EQ(e.highest_values, high);
    EXPECT_EQ(e.lowest_id_numbers, low_id);
    EXPECT_EQ(e.highest_id_numbers, high_id);
    EXPECT_EQ(e.lowest_id_texts, low_text);
    EXPECT_EQ(e.highest_id_texts, high_text);
    EXPECT_EQ(e.lowest_observations, low_obs);
    EXPECT_EQ(e.highest_observations, high_obs);
    EXPECT_EQ(e.lowest_frequencies, low_f);
    EXPECT_EQ(e.highest_frequencies, high_f);
}

}  // namespace
