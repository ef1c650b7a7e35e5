// Percentiles against R's quantile types (PCTLDEF 1-5 = types 4, 3, 1, 6, 2), weighted
// percentiles against replication, normal-theory limits against R's noncentral qt, and
// the distribution-free rank search against the same rule written with R's pbinom plus
// a brute-force property check (scripts/oracles/univariate.R).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "host/machine.h"
#include "numeric/beta.h"
#include "numeric/quantiles.h"
#include "tests/numeric/value_list.h"

namespace {

using namespace univtest;

struct Percentiles {
    ValueList list;
    qel::MomentsBlock moments;
    std::vector<double> percents, quantiles, normal_lower, normal_upper, df_lower, df_upper, lower_ranks, upper_ranks, coverage;
    qel::QuantileRequest request{};

    Percentiles(const std::vector<Observation>& sample, std::vector<double> p, bool weighted = false)
        : list(make_list(sample, weighted)), percents(std::move(p))
    {
        std::vector<double> values;
        for (const auto& o : sample)
            for (int i = 0; i < o.frequency; ++i) values.push_back(o.value);
        moments = simple_moments(values);
        if (weighted) {
            double w = 0;
            for (const auto& o : sample) w += o.frequency * o.weight;
            moments.sum_weights = w;
        }
        const std::size_t k = percents.size();
        for (auto* v : {&quantiles, &normal_lower, &normal_upper, &df_lower, &df_upper, &lower_ranks, &upper_ranks, &coverage})
            v->assign(k, qel::missing_value);
        request.count = static_cast<std::int32_t>(k);
        request.percents = percents.data();
        request.quantiles = quantiles.data();
        request.normal_lower = normal_lower.data();
        request.normal_upper = normal_upper.data();
        request.distribution_free_lower = df_lower.data();
        request.distribution_free_upper = df_upper.data();
        request.lower_ranks = lower_ranks.data();
        request.upper_ranks = upper_ranks.data();
        request.coverage = coverage.data();
    }
    void run(int pctldef) { EXPECT_EQ(qel::zuniqnt(0, pctldef, &moments, list.head(), 0, 0, 0, 0, &request), 0); }
};

bool within_one_ulp(double got, double want) { return got == want || std::nextafter(want, got) == got; }

TEST(Zuniqnt, PercentileDefinitionsMatchRQuantileTypes)
{
    const Fixture f("univ_quantile.csv");
    std::map<std::pair<std::string, int>, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < f.rows.size(); ++i) groups[{f.text(i, "set"), static_cast<int>(f.number(i, "pctldef"))}].push_back(i);
    ASSERT_EQ(groups.size(), 50u);
    int bit_equal = 0, total = 0;
    for (const auto& [key, rows] : groups) {
        // Percents out of order: the walk serves them in ascending order through `order`.
        std::vector<std::size_t> sorted = rows;
        std::sort(sorted.begin(), sorted.end(), [&](auto a, auto b) { return f.number(a, "p") < f.number(b, "p"); });
        std::vector<double> p;
        std::vector<std::int32_t> order;
        for (std::size_t i : sorted) {
            p.push_back(f.number(i, "p"));
            order.push_back(static_cast<std::int32_t>(std::find(rows.begin(), rows.end(), i) - rows.begin()));
        }
        Percentiles q(plain(data_sets().at(key.first)), p);
        q.request.order = order.data();
        q.run(key.second);
        for (std::size_t j = 0; j < rows.size(); ++j) {
            const double want = f.number(rows[j], "value");
            SCOPED_TRACE(key.first + " pctldef " + std::to_string(key.second) + " p " + f.text(rows[j], "p"));
            EXPECT_TRUE(within_one_ulp(q.quantiles[j], want)) << q.quantiles[j] << " vs " << want;
            bit_equal += q.quantiles[j] == want;
            ++total;
        }
    }
    EXPECT_GE(bit_equal, total - 10);
}

TEST(Zuniqnt, WeightedPercentilesEqualReplication)
{
    const Fixture f("univ_wquantile.csv");
    std::map<std::string, std::vector<Observation>> data;
    std::map<std::string, std::vector<std::pair<double, double>>> expected;
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        if (f.text(i, "kind") == "data") data[f.text(i, "set")].push_back({f.number(i, "a"), 1, f.number(i, "b")});
        else expected[f.text(i, "set")].push_back({f.number(i, "a"), f.number(i, "b")});
    }
    ASSERT_EQ(data.size(), 3u);
    for (const auto& [name, sample] : data) {
        std::vector<std::pair<double, double>> e = expected[name];
        std::sort(e.begin(), e.end());
        std::vector<double> p;
        for (const auto& [pp, v] : e) p.push_back(pp);
        Percentiles q(sample, p, true);
        q.request.modes = 1;
        q.run(6);
        for (std::size_t j = 0; j < e.size(); ++j) {
            SCOPED_TRACE(name + " p " + std::to_string(e[j].first));
            EXPECT_EQ(q.quantiles[j], e[j].second);
        }
        // No confidence limits with weights.
        for (double v : q.lower_ranks) EXPECT_TRUE(missing_bits(v));
    }
}

TEST(Zuniqnt, WeightedBoundaryAveragesWithNextWeightedValue)
{
    // Weights 1, 1, 0, 2: W = 4; at p = 0.5 the cumulative weight 2 sits on W p, and the
    // next value with weight is 9 (7 has none).
    Percentiles q({{1.0, 1, 1.0}, {3.0, 1, 1.0}, {7.0, 1, 0.0}, {9.0, 1, 2.0}}, {0.25, 0.5, 0.75}, true);
    q.moments.sum_weights = 4.0;
    q.run(6);
    EXPECT_EQ(q.quantiles[0], 2.0);
    EXPECT_EQ(q.quantiles[1], 6.0);
    EXPECT_EQ(q.quantiles[2], 9.0);
}

TEST(Zuniqnt, NormalTheoryLimitsMatchRNoncentralT)
{
    const Fixture f("univ_normal_limits.csv");
    ASSERT_FALSE(f.rows.empty());
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        Percentiles q(plain(data_sets().at(f.text(i, "set"))), {f.number(i, "p")});
        q.request.normal = 3;
        q.request.normal_alpha = f.number(i, "alpha");
        q.run(5);
        SCOPED_TRACE(f.text(i, "set") + " p " + f.text(i, "p") + " alpha " + f.text(i, "alpha"));
        EXPECT_LT(relative_error(q.normal_lower[0], f.number(i, "lower")), 1e-6);
        EXPECT_LT(relative_error(q.normal_upper[0], f.number(i, "upper")), 1e-6);
    }
    // One-sided codes fill one side only; the arrays run in reverse order of the percents.
    Percentiles q(plain(data_sets().at("n20")), {0.1, 0.9});
    q.request.normal = 1;
    q.request.normal_alpha = 0.05;
    q.run(5);
    EXPECT_TRUE(missing_bits(q.normal_upper[0]) && missing_bits(q.normal_upper[1]));
    EXPECT_GT(q.normal_lower[0], q.normal_lower[1]);  // element 0 holds the 90th percentile's limit
}

// The eighteen limits of the nine standard percentiles of a sample of 20, two-sided at 95%,
// against the same limits by mpmath (scripts/oracles/cipctlnormal.py): to near the precision
// of a double, so that each is right in every digit a table prints. Their noncentral t
// quantiles once stopped at |P - p| <= 1e-6 min(p, 1 - p), some 4e-9 relative, which put
// the last printed digit of some limits wrong.
TEST(Zuniqnt, NormalTheoryLimitsToTheLastDigitsAgainstMpmath)
{
    const Fixture f("cipctlnormal_limits.csv");
    std::vector<double> sample, percents, lower, upper;
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        if (f.text(i, "kind") == "x") {
            sample.push_back(f.number(i, "lower"));
            continue;
        }
        percents.push_back(f.number(i, "p"));
        lower.push_back(f.number(i, "lower"));
        upper.push_back(f.number(i, "upper"));
    }
    ASSERT_EQ(sample.size(), 20u);
    ASSERT_EQ(percents.size(), 9u);
    Percentiles q(plain(sample), percents);
    q.request.normal = 3;
    q.request.normal_alpha = 0.05;
    q.run(5);
    // the limit arrays run in reverse order of the percents
    for (std::size_t j = 0; j < percents.size(); ++j) {
        const std::size_t slot = percents.size() - 1 - j;
        SCOPED_TRACE("p " + std::to_string(percents[j]));
        EXPECT_LT(relative_error(q.normal_lower[slot], lower[j]), 1e-14) << q.normal_lower[slot] << " vs " << lower[j];
        EXPECT_LT(relative_error(q.normal_upper[slot], upper[j]), 1e-14) << q.normal_upper[slot] << " vs " << upper[j];
    }
}

double binomial_coverage(double l, double u, double n, double p)
{
    auto cdf = [&](double h) {
        if (h < 0) return 0.0;
        if (h >= n) return 1.0;
        double v = 0, d = 0;
        qel::zibeta(1 - p, n - h, h + 1, &v, &d);
        return v;
    };
    return cdf(u - 1) - cdf(l - 1);
}

TEST(Zdfciqt, MatchesTheRankRuleWithRBinomial)
{
    const Fixture f("univ_dfci.csv");
    ASSERT_GT(f.rows.size(), 1000u);
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        const int type = static_cast<int>(f.number(i, "type"));
        const double n = f.number(i, "n"), alpha = f.number(i, "alpha"), p = f.number(i, "p");
        double lower = 0, upper = 0, coverage = 0;
        const int status = qel::zdfciqt(type, n, alpha, p, &lower, &upper, &coverage);
        SCOPED_TRACE(::testing::Message() << "type " << type << " n " << n << " alpha " << alpha << " p " << p);
        ASSERT_EQ(status, f.number(i, "status"));
        if (std::isnan(f.number(i, "lower"))) {
            EXPECT_TRUE(missing_bits(lower) && missing_bits(upper) && missing_bits(coverage));
            continue;
        }
        EXPECT_EQ(lower, f.number(i, "lower"));
        EXPECT_EQ(upper, f.number(i, "upper"));
        EXPECT_NEAR(coverage, f.number(i, "coverage"), 1e-12);
    }
}

TEST(Zdfciqt, ChosenRanksAreTheNarrowestThatReachTheLevel)
{
    for (double n : {5.0, 12.0, 30.0, 61.0, 200.0})
        for (double p : {0.05, 0.2, 0.5, 0.63, 0.9})
            for (double alpha : {0.01, 0.05, 0.2}) {
                SCOPED_TRACE(::testing::Message() << "n " << n << " p " << p << " alpha " << alpha);
                double l = 0, u = 0, c = 0;
                // Lower one-sided: no larger lower rank reaches the level.
                if (qel::zdfciqt(3, n, alpha, p, &l, &u, &c) == 0) {
                    EXPECT_GE(c, 1 - alpha);
                    EXPECT_EQ(u, n);
                    for (double m = l + 1; m <= n; ++m) EXPECT_LT(binomial_coverage(m, n + 1, n, p), 1 - alpha);
                }
                // Upper one-sided: no smaller upper rank reaches it.
                if (qel::zdfciqt(4, n, alpha, p, &l, &u, &c) == 0) {
                    EXPECT_GE(c, 1 - alpha);
                    EXPECT_EQ(l, 1);
                    for (double m = 1; m < u; ++m) EXPECT_LT(binomial_coverage(0, m, n, p), 1 - alpha);
                }
                // Symmetric: among the pairs the widening search can reach (ends moved
                // apart by k and k or k and k + 1 from the start pair), none narrower
                // reaches the level, and of the same width none with smaller coverage.
                if (qel::zdfciqt(1, n, alpha, p, &l, &u, &c) == 0) {
                    EXPECT_NEAR(c, binomial_coverage(l, u, n, p), 1e-12);
                    EXPECT_GE(c, 1 - alpha);
                    for (double a = 1; a <= n; ++a)
                        for (double b = a; b <= n; ++b) {
                            if (b - a > u - l) continue;
                            const double mid = (a + b) / 2, chosen_mid = (l + u) / 2;
                            if (std::fabs(mid - chosen_mid) > 1.0) continue;  // outside the search's family
                            const double cb = binomial_coverage(a, b, n, p);
                            if (b - a < u - l - 1) {
                                EXPECT_LT(cb, 1 - alpha) << a << " " << b;
                            }
                        }
                }
            }
}

TEST(Zdfciqt, RefusesArgumentsOutOfRange)
{
    double l = 0, u = 0, c = 0;
    for (auto [n, alpha, p] : {std::tuple{1.0, 0.05, 0.5}, std::tuple{10.0, 0.0, 0.5}, std::tuple{10.0, 0.6, 0.5},
                               std::tuple{10.0, 0.05, 0.0}, std::tuple{10.0, 0.05, 1.0}, std::tuple{10.0, qel::missing_value, 0.5}}) {
        EXPECT_EQ(qel::zdfciqt(1, n, alpha, p, &l, &u, &c), 2);
        EXPECT_TRUE(missing_bits(l) && missing_bits(u) && missing_bits(c));
    }
}

TEST(Zuniqnt, DistributionFreeLimitsStoredInReverseWithValues)
{
    // Values 1..40 (value = rank), so the limit values equal the ranks.
    std::vector<double> x;
    for (int i = 1; i <= 40; ++i) x.push_back(i);
    Percentiles q(plain(x), {0.25, 0.5, 0.9});
    q.request.distribution_free = 4;
    q.request.distribution_free_alpha = 0.05;
    q.run(5);
    for (int j = 0; j < 3; ++j) {
        double l = 0, u = 0, c = 0;
        ASSERT_EQ(qel::zdfciqt(1, 40, 0.05, q.percents[j], &l, &u, &c), 0);
        EXPECT_EQ(q.lower_ranks[2 - j], l);
        EXPECT_EQ(q.upper_ranks[2 - j], u);
        EXPECT_EQ(q.coverage[2 - j], 100 * c);
        EXPECT_EQ(q.df_lower[2 - j], l);
        EXPECT_EQ(q.df_upper[2 - j], u);
    }

    // Symmetric search with n p below one half stores nothing; the asymmetric option
    // falls back to the asymmetric search.
    Percentiles small(plain(x), {0.01});
    small.request.distribution_free = 4;
    small.request.distribution_free_alpha = 0.05;
    small.run(5);
    EXPECT_TRUE(missing_bits(small.lower_ranks[0]) && missing_bits(small.df_lower[0]));
    small.request.distribution_free = 5;
    small.run(5);
    EXPECT_EQ(small.lower_ranks[0], 1.0);
    EXPECT_EQ(small.df_lower[0], 1.0);

    // A lower one-sided request gives the lower value only.
    Percentiles one(plain(x), {0.5});
    one.request.distribution_free = 1;
    one.request.distribution_free_alpha = 0.05;
    one.run(5);
    EXPECT_FALSE(std::isnan(one.df_lower[0]));
    EXPECT_TRUE(missing_bits(one.df_upper[0]));
    EXPECT_EQ(one.upper_ranks[0], 40.0);

    // N = 1: no limits of either kind.
    Percentiles single(plain({5.0}), {0.5});
    single.request.distribution_free = 4;
    single.request.normal = 3;
    single.request.distribution_free_alpha = single.request.normal_alpha = 0.05;
    single.run(5);
    EXPECT_EQ(single.quantiles[0], 5.0);
    for (double v : {single.lower_ranks[0], single.normal_lower[0], single.normal_upper[0]}) EXPECT_TRUE(missing_bits(v));
}

TEST(Zuniqnt, ModesDistinctCountsAndBackwardLinks)
{
    Percentiles q({{3.0, 2}, {1.0, 1}, {7.0, 3}, {5.0, 3}, {9.0, 1}}, {0.5});
    q.request.modes = 1;
    q.run(5);
    EXPECT_EQ(q.request.distinct, 5);
    EXPECT_EQ(q.request.largest_frequency, 3);
    EXPECT_EQ(q.request.mode_count, 2);
    EXPECT_EQ(q.request.mode, 5.0);  // the smaller of the two values with frequency 3
    EXPECT_EQ(q.request.last_node, q.list.last());
    for (std::size_t i = 1; i < q.list.nodes.size(); ++i) EXPECT_EQ(qel::previous_node(&q.list.nodes[i]), &q.list.nodes[i - 1]);
    EXPECT_EQ(qel::previous_node(q.list.head()), nullptr);

    Percentiles distinct(plain({4, 2, 8, 6}), {0.5});
    distinct.request.modes = 1;
    distinct.run(1);
    EXPECT_TRUE(missing_bits(distinct.request.mode));
    EXPECT_EQ(distinct.request.mode_count, 0);
    EXPECT_EQ(distinct.request.distinct, 4);

    Percentiles single(plain({2.5}), {0.5});
    single.request.modes = 1;
    single.run(1);
    EXPECT_EQ(single.request.mode, 2.5);
    EXPECT_EQ(single.request.mode_count, 1);

    // Without the modes flag the distinct count is the one passed in.
    Percentiles passed(plain({1, 2, 3}), {0.5});
    EXPECT_EQ(qel::zuniqnt(0, 5, &passed.moments, passed.list.head(), 17, 0, 0, 0, &passed.request), 0);
    EXPECT_EQ(passed.request.distinct, 0);  // untouched: the count is reported only with modes
}

TEST(Zunifct, PositionEdgeCases)
{
    double lo = 0, hi = 0;
    // PCTLDEF 5 with n p an integer: the average of the two neighbours; PCTLDEF 3 the lower.
    EXPECT_EQ(qel::zunifct(5, 10, 0.3, &lo, &hi), 0.5);
    EXPECT_EQ(lo, 2.0);
    EXPECT_EQ(hi, 3.0);
    EXPECT_EQ(qel::zunifct(3, 10, 0.3, &lo, &hi), 0.0);
    EXPECT_EQ(lo, 2.0);
    // PCTLDEF 2 half-way: the even order statistic (np = 2.5 -> x(2); np = 3.5 -> x(4)).
    EXPECT_EQ(qel::zunifct(2, 10, 0.25, &lo, &hi), 0.0);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 1.0);
    qel::zunifct(2, 10, 0.35, &lo, &hi);
    EXPECT_EQ(lo, 3.0);
    // PCTLDEF 4 with (n + 1) p beyond n: the largest value.
    qel::zunifct(4, 10, 0.99, &lo, &hi);
    EXPECT_EQ(lo, 9.0);
    EXPECT_EQ(hi, 9.0);
    // Weighted: the window around W p.
    EXPECT_EQ(qel::zunifct(6, 8.0, 0.5, &lo, &hi), 0.5);
    EXPECT_LT(lo, 4.0);
    EXPECT_GT(hi, 4.0);
    EXPECT_NEAR(hi - lo, 2 * 8.0 * 1000 * qel::unit_roundoff, 1e-20);
}

}  // namespace
