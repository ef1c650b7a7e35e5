// Trimmed and Winsorized means against explicitly trimmed and Winsorized samples, with
// t, p and limits from R's pt and qt (scripts/oracles/univariate.R).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numeric/trimmed.h"
#include "tests/numeric/value_list.h"

namespace {

using namespace univtest;

struct Trimmed {
    ValueList list;
    qel::MomentsBlock moments;
    qel::TrimmedMeanResult result{};
    int status = -1;
};

Trimmed trim(const std::vector<double>& x, int trimmed, double amount, double mu0, double alpha)
{
    Trimmed t{make_list(plain(x)), simple_moments(x)};
    t.status = qel::zunitwm(0, 0, &t.moments, t.list.head(), t.list.last(), nullptr, nullptr, trimmed, amount, mu0, alpha, &t.result);
    return t;
}

TEST(Zunitwm, MatchesExplicitSamplesAndR)
{
    const Fixture f("univ_trimmed.csv");
    ASSERT_GT(f.rows.size(), 50u);
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        const auto& x = data_sets().at(f.text(i, "set"));
        const int trimmed = static_cast<int>(f.number(i, "trim"));
        SCOPED_TRACE(f.text(i, "set") + " trim " + f.text(i, "trim") + " amount " + f.text(i, "amount"));
        const auto t = trim(x, trimmed, f.number(i, "amount"), f.number(i, "mu0"), 0.05);
        ASSERT_EQ(t.status, 0);
        const auto& r = t.result;
        EXPECT_EQ(r.removed, f.number(i, "amount") >= 0.5 ? f.number(i, "amount") : f.number(i, "k"));
        EXPECT_EQ(r.percent, 100 * r.removed / x.size());
        EXPECT_EQ(r.df, f.number(i, "df"));
        EXPECT_LT(relative_error(r.mean, f.number(i, "mean")), 1e-14);
        // The standard error rests on the Winsorized sum of squares, updated from the
        // moments: 1e-10 relative; for the offset data (mean 1e6, sd 0.05) the update terms
        // carry eps |S| |mean - Z| each, well inside the |mean| eps / sd^2 (9e-8) bound.
        const bool offset = f.text(i, "set") == "offset";
        EXPECT_LT(relative_error(r.std_error, f.number(i, "se")), offset ? 2e-9 : 1e-10);
        // t inherits the cancellation in mean - MU0 (|mean| / |mean - MU0| times eps).
        const double condition = std::max(1.0, std::fabs(r.mean) / std::fabs(r.mean - r.mu0));
        EXPECT_LT(std::fabs(r.t - f.number(i, "t")), 5e-10 * condition * std::max(1.0, std::fabs(f.number(i, "t"))));
        EXPECT_LT(relative_error(r.p, f.number(i, "p")), 1e-9 * condition);
        EXPECT_LT(relative_error(r.lower, f.number(i, "lower")), 1e-12);
        EXPECT_LT(relative_error(r.upper, f.number(i, "upper")), 1e-12);
        EXPECT_EQ(r.alpha, 0.05);
        EXPECT_EQ(r.mu0, f.number(i, "mu0"));
    }
}

TEST(Zunitwm, TStatisticAndLimitsFollowFromTheStandardError)
{
    // With the standard error fixed, t, p and the limits against R's pt/qt to 1e-12.
    const auto& x = data_sets().at("n20");
    const auto t = trim(x, 1, 2, 10.0, 0.1);
    const auto& r = t.result;
    ASSERT_EQ(r.df, 15.0);
    EXPECT_NEAR(r.t, (r.mean - 10.0) / r.std_error, 1e-15 * std::fabs(r.t));
    // qt(0.95, 15) = 1.7530503556925547 (R)
    EXPECT_LT(relative_error(r.upper - r.mean, 1.7530503556925547 * r.std_error), 1e-12);
    EXPECT_LT(relative_error(r.mean - r.lower, 1.7530503556925547 * r.std_error), 1e-12);
}

TEST(Zunitwm, AmountsAndDegenerateCases)
{
    std::vector<double> x20, x25;
    for (int i = 1; i <= 20; ++i) x20.push_back(i * i);
    for (int i = 1; i <= 25; ++i) x25.push_back(i);
    // A proportion of 0.1 with N = 20 removes 2; with N = 25, G = 2.5 and k = 3.
    EXPECT_EQ(trim(x20, 1, 0.1, 0, 0.05).result.removed, 2.0);
    EXPECT_EQ(trim(x25, 1, 0.1, 0, 0.05).result.removed, 3.0);
    EXPECT_EQ(trim(x25, 1, 0.1, 0, 0.05).result.percent, 12.0);
    // A product exceeding an integer by no more than 1.05e-8 counts as that integer.
    EXPECT_EQ(trim(x20, 1, 0.15 + 4e-10, 0, 0.05).result.removed, 3.0);
    EXPECT_EQ(trim(x20, 1, 0.15 + 1e-9, 0, 0.05).result.removed, 4.0);
    // A count: its integer part.
    auto t = trim(x20, 0, 3.7, 0, 0.05);
    EXPECT_EQ(t.result.removed, 3.7);
    EXPECT_EQ(t.result.df, 20 - 6 - 1);

    // 2k >= N: status 1 and only the head of the result set.
    t = trim(x20, 1, 10, 1.5, 0.05);
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.result.mu0, 1.5);
    EXPECT_EQ(t.result.removed, 10.0);
    EXPECT_EQ(t.result.percent, 50.0);
    EXPECT_EQ(t.result.alpha, 0.05);
    for (double v : {t.result.mean, t.result.std_error, t.result.df, t.result.t, t.result.p}) EXPECT_TRUE(missing_bits(v));

    // 2k = N - 1: df = 0, everything after the mean missing.
    t = trim(std::vector<double>(x20.begin(), x20.begin() + 7), 1, 3, 0, 0.05);
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.result.mean, 16.0);
    EXPECT_EQ(t.result.df, 0.0);
    for (double v : {t.result.std_error, t.result.t, t.result.p, t.result.lower, t.result.upper}) EXPECT_TRUE(missing_bits(v));

    // All values between the tails equal: standard error 0, no t, limits at the mean.
    t = trim({1, 5, 5, 5, 5, 5, 9}, 0, 1, 4, 0.05);
    EXPECT_EQ(t.result.mean, 5.0);
    EXPECT_EQ(t.result.std_error, 0.0);
    EXPECT_TRUE(missing_bits(t.result.t) && missing_bits(t.result.p));
    EXPECT_EQ(t.result.lower, 5.0);
    EXPECT_EQ(t.result.upper, 5.0);

    // Alpha outside (0, 1): no limits.
    t = trim(x20, 1, 2, 0, 1.0);
    EXPECT_TRUE(missing_bits(t.result.lower) && missing_bits(t.result.upper));
    EXPECT_FALSE(std::isnan(t.result.p));
}

// The same data in another unit give the same t and standard errors that scale with the
// unit: the test that takes a tiny standard error for rounding is relative to the mean (it
// was once against max(|mean|, 1) in the data's unit, which took the standard errors of
// data in a unit a million times larger than these for rounding).
TEST(Zunitwm, StandardErrorScalesWithTheUnit)
{
    const auto& base = data_sets().at("n20");
    for (const int trimmed : {1, 0}) {
        const auto one = trim(base, trimmed, 2, 10.0, 0.05).result;
        ASSERT_GT(one.std_error, 0.0);
        for (const double scale : {1e-6, 1e6}) {
            std::vector<double> x;
            for (double v : base) x.push_back(v * scale);
            const auto r = trim(x, trimmed, 2, 10.0 * scale, 0.05).result;
            SCOPED_TRACE("trimmed " + std::to_string(trimmed) + " scale " + std::to_string(scale));
            EXPECT_LT(relative_error(r.mean, one.mean * scale), 1e-14);
            EXPECT_LT(relative_error(r.std_error, one.std_error * scale), 1e-12);
            EXPECT_LT(relative_error(r.t, one.t), 1e-12);
            EXPECT_LT(relative_error(r.upper, one.upper * scale), 1e-12);
        }
    }
    // Values that differ only in their last bits still give 0 in any unit.
    for (const double scale : {1e-6, 1.0, 1e6}) {
        const double v = 3.0 * scale;
        const auto r = trim({v, v, std::nextafter(v, 0.0), v, std::nextafter(v, 10 * v), v, v}, 1, 0, 0, 0.05).result;
        EXPECT_EQ(r.std_error, 0.0) << scale;
    }
}

TEST(Zunitwm, TiesAcrossTheCutAndArrayMode)
{
    // 2 2 2 | 3 4 5 | 7 7 7 with k = 2: a node only partly removed contributes its share.
    const std::vector<double> x = {2, 2, 2, 3, 4, 5, 7, 7, 7};
    auto t = trim(x, 1, 2, 0, 0.05);
    EXPECT_EQ(t.result.mean, (2 + 3 + 4 + 5 + 7) / 5.0);
    t = trim(x, 0, 2, 0, 0.05);
    EXPECT_NEAR(t.result.mean, (2 * 3 + 3 + 4 + 5 + 7 * 3) / 9.0, 1e-15);
    // The same data from arrays.
    const double values[] = {2, 3, 4, 5, 7};
    const std::int32_t counts[] = {3, 1, 1, 1, 3};
    qel::TrimmedMeanResult a{};
    EXPECT_EQ(qel::zunitwm(1, 5, &t.moments, nullptr, nullptr, values, counts, 0, 2, 0, 0.05, &a), 0);
    EXPECT_EQ(a.mean, t.result.mean);
    EXPECT_EQ(a.std_error, t.result.std_error);
}

}  // namespace
