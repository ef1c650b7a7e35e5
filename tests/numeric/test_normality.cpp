// Normality tests: Shapiro-Wilk W and p against R's shapiro.test; D, W-squared and
// A-squared against nortest (both parameters estimated) and ks.test / goftest (parameters
// given); the p-values from Stephens' tables at and around the critical values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/normality.h"
#include "tests/numeric/value_list.h"

namespace {

using namespace univtest;

struct Normality {
    ValueList list;
    qel::MomentsBlock moments;
    qel::NormalityTests tests{};
};

Normality run(const std::vector<double>& x, int case_code = 3, int edf = 1, double mean = qel::missing_value,
              double sd = qel::missing_value)
{
    Normality r{make_list(plain(x)), simple_moments(x)};
    qel::zuninrm(0, static_cast<int>(r.list.nodes.size()), &r.moments, r.list.head(), nullptr, nullptr, case_code, edf, mean, sd, &r.tests);
    return r;
}

TEST(Zuninrm, ShapiroWilkMatchesR)
{
    const Fixture f("univ_shapiro.csv");
    ASSERT_GT(f.rows.size(), 25u);
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        // the offset set (1e6 + N(0, 0.05)) keeps its spread: W as at origin 0
        const auto& x = data_sets().at(f.text(i, "set"));
        SCOPED_TRACE(f.text(i, "set"));
        const auto r = run(x, 3, 0);
        const double n = static_cast<double>(x.size());
        // R's coefficients carry single-precision constants: close agreement from n = 50.
        EXPECT_LT(relative_error(r.tests.w, f.number(i, "w")), n < 50 ? 5e-7 : 1e-9);
        const double p = f.number(i, "p");
        if (p > 1e-10) {
            EXPECT_LT(relative_error(r.tests.p_w, p), 5e-6);
        }
        EXPECT_EQ(r.tests.leading_statistic, r.tests.w);
        EXPECT_EQ(r.tests.leading_p, r.tests.p_w);
        EXPECT_EQ(r.tests.test_count, 4);
        // EDF flag zero: nothing after the Shapiro-Wilk test.
        EXPECT_TRUE(missing_bits(r.tests.d) && missing_bits(r.tests.a2));
    }
}

TEST(Zuninrm, EdfStatisticsMatchR)
{
    const Fixture f("univ_edf.csv");
    ASSERT_EQ(f.rows.size(), 40u);
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        const auto& x = data_sets().at(f.text(i, "set"));
        const int case_code = static_cast<int>(f.number(i, "case"));
        SCOPED_TRACE(f.text(i, "set") + " case " + f.text(i, "case"));
        // The given parameters: the mean for cases 0 and 2, the standard deviation for 0 and 1.
        const auto r = run(x, case_code, 1, f.number(i, "mean"), f.number(i, "sd"));
        EXPECT_LT(relative_error(r.tests.mean, f.number(i, "mean")), 1e-13);
        EXPECT_LT(relative_error(r.tests.standard_deviation, f.number(i, "sd")), 1e-12);
        EXPECT_LT(relative_error(r.tests.d, f.number(i, "d")), 1e-10);
        EXPECT_LT(relative_error(r.tests.w2, f.number(i, "w2")), 1e-10);
        EXPECT_LT(relative_error(r.tests.a2, f.number(i, "a2")), 1e-10);
        // Cases 1 and 2 have no D table.
        EXPECT_EQ(std::isnan(r.tests.p_d), case_code == 1 || case_code == 2);
        EXPECT_FALSE(std::isnan(r.tests.p_w2));
        EXPECT_FALSE(std::isnan(r.tests.p_a2));
    }
}

TEST(Zuninrm, SizeLimitsOfTheShapiroWilkTest)
{
    auto r = run(data_sets().at("n2000"));
    EXPECT_EQ(r.tests.test_count, 4);
    EXPECT_FALSE(std::isnan(r.tests.w));
    EXPECT_EQ(r.tests.leading_statistic, r.tests.w);

    r = run(data_sets().at("n2001"));
    EXPECT_EQ(r.tests.test_count, 3);
    EXPECT_TRUE(missing_bits(r.tests.w));
    EXPECT_EQ(r.tests.leading_statistic, r.tests.d);
    EXPECT_EQ(r.tests.leading_p, r.tests.p_d);

    r = run({1.0, 4.0});
    EXPECT_EQ(r.tests.w, 1.0);
    EXPECT_EQ(r.tests.p_w, 1.0);

    // n = 3 at the smallest possible W (equally spaced): W = 0.75, p = 0 by the arcsine law.
    r = run({1.0, 2.0, 3.0});
    EXPECT_NEAR(r.tests.w, 1.0, 1e-12);  // equally spaced three points fit a line exactly
    r = run({0.0, 0.0, 1.0});
    EXPECT_NEAR(r.tests.w, 0.75, 1e-12);
    EXPECT_NEAR(r.tests.p_w, 0.0, 1e-6);
}

TEST(Zuninrm, ReferencesNameTheFirstReportedTest)
{
    for (const char* name : {"n2000", "n2001"}) {
        const auto& x = data_sets().at(name);
        const auto list = make_list(plain(x));
        const auto moments = simple_moments(x);
        qel::NormalityTests t{};
        qel::zuninrm(0, static_cast<int>(list.nodes.size()), &moments, list.nodes.data(), nullptr, nullptr, 3, 1, 0, 0, &t);
        const bool four = x.size() <= 2000;
        EXPECT_EQ(t.first_statistic, four ? &t.w : &t.d);
        EXPECT_EQ(t.first_p, four ? &t.p_w : &t.p_d);
    }
}

TEST(Zuninrm, RefusedParametersLeaveEverythingMissing)
{
    const std::vector<double> x = {1, 2, 4, 7, 11};
    for (auto [case_code, mean, sd] : {std::tuple{0, 1.0, 0.0}, std::tuple{0, qel::missing_value, 1.0}, std::tuple{1, 0.0, -2.0}}) {
        const auto r = run(x, case_code, 1, mean, sd);
        EXPECT_EQ(r.tests.case_code, case_code);
        EXPECT_EQ(r.tests.test_count, 3);
        for (double v : {r.tests.w, r.tests.d, r.tests.w2, r.tests.a2, r.tests.p_d, r.tests.p_w2, r.tests.p_a2})
            EXPECT_TRUE(missing_bits(v));
        EXPECT_EQ(std::string(r.tests.qualifiers, 4), "    ");
    }
    // No spread (case 3): a standard deviation within the rounding of the mean's last ten
    // bits, (1000 x 2^-53 x mean)^2 x N >= CSS; values a few units in the last place apart.
    std::vector<double> flat(40, 1e6);
    for (std::size_t i = 0; i < flat.size(); i += 3) flat[i] = std::nextafter(1e6, 2e6);
    auto r = run(flat);
    EXPECT_TRUE(missing_bits(r.tests.w) && missing_bits(r.tests.d) && missing_bits(r.tests.p_w));
    EXPECT_FALSE(std::isnan(r.tests.mean));
    // Case 0 with N = 4: no A-squared p-value.
    r = run({1, 2, 3, 5}, 0, 1, 2.0, 1.5);
    EXPECT_FALSE(std::isnan(r.tests.a2));
    EXPECT_TRUE(missing_bits(r.tests.p_a2));
    EXPECT_FALSE(std::isnan(r.tests.p_w2));
}

TEST(Zuninrm, ArrayModeEqualsListMode)
{
    const std::vector<double> x = {1, 1, 2, 3, 3, 3, 5, 8, 13, 21};
    const auto from_list = run(x);
    const double values[] = {1, 2, 3, 5, 8, 13, 21};
    const std::int32_t counts[] = {2, 1, 3, 1, 1, 1, 1};
    qel::NormalityTests t{};
    qel::zuninrm(1, 7, &from_list.moments, nullptr, values, counts, 3, 1, 0, 0, &t);
    EXPECT_EQ(t.w, from_list.tests.w);
    EXPECT_EQ(t.d, from_list.tests.d);
    EXPECT_EQ(t.a2, from_list.tests.a2);
}

// Stephens' tables as published (levels, then the critical values of the modified statistic).
struct StephensRow {
    int case_code, statistic;
    std::vector<double> levels, critical;
};
const std::vector<StephensRow> stephens = {
    {0, 1, {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005, 0.001}, {1.019, 1.138, 1.224, 1.358, 1.480, 1.628, 1.731, 1.950}},
    {0, 2, {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005, 0.001}, {0.209, 0.284, 0.347, 0.461, 0.581, 0.743, 0.869, 1.167}},
    {0, 3, {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005, 0.001}, {1.248, 1.610, 1.933, 2.492, 3.070, 3.880, 4.500, 6.000}},
    {1, 2, {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005, 0.0025}, {0.094, 0.117, 0.134, 0.165, 0.197, 0.238, 0.270, 0.302}},
    {1, 3, {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005, 0.0025}, {0.644, 0.782, 0.894, 1.087, 1.285, 1.551, 1.756, 1.964}},
    {2, 2, {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005, 0.0025}, {0.190, 0.263, 0.327, 0.442, 0.562, 0.725, 0.851, 0.978}},
    {2, 3, {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005, 0.0025}, {1.072, 1.430, 1.743, 2.308, 2.898, 3.702, 4.324, 4.954}},
    {3, 1, {0.15, 0.10, 0.05, 0.025, 0.01}, {0.775, 0.819, 0.895, 0.955, 1.035}},
    {3, 2, {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005}, {0.074, 0.091, 0.104, 0.126, 0.148, 0.178, 0.201}},
    {3, 3, {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005}, {0.470, 0.561, 0.631, 0.752, 0.873, 1.035, 1.159}},
};

TEST(NormalityTable, LevelsAtAndAroundTheCriticalValues)
{
    for (const auto& row : stephens) {
        SCOPED_TRACE(::testing::Message() << "case " << row.case_code << " statistic " << row.statistic);
        const std::size_t m = row.levels.size();
        auto lookup = [&](double s, char* q) {
            double p = qel::missing_value;
            *q = ' ';
            qel::normality_table_p(row.case_code, row.statistic, s, &p, q);
            return p;
        };
        char q = 0;
        // At the first critical value: not above it, so '>' and the first level.
        EXPECT_EQ(lookup(row.critical[0], &q), row.levels[0]);
        EXPECT_EQ(q, '>');
        EXPECT_EQ(lookup(row.critical[0] * 0.5, &q), row.levels[0]);
        EXPECT_EQ(q, '>');
        for (std::size_t k = 1; k < m; ++k) {
            // At a critical value: that level; just below: a little above it; half-way:
            // the mean of the two levels.
            EXPECT_NEAR(lookup(row.critical[k], &q), row.levels[k], 1e-15);
            EXPECT_EQ(q, ' ');
            const double below = lookup(std::nextafter(row.critical[k], 0.0), &q);
            EXPECT_GT(below, row.levels[k]);
            EXPECT_NEAR(below, row.levels[k], 1e-12);
            const double mid = (row.critical[k - 1] + row.critical[k]) / 2;
            EXPECT_NEAR(lookup(mid, &q), (row.levels[k - 1] + row.levels[k]) / 2, 1e-15);
            // Just above the previous critical value: just below the previous level.
            const double above = lookup(std::nextafter(row.critical[k - 1], 10.0), &q);
            EXPECT_LT(above, row.levels[k - 1]);
            EXPECT_NEAR(above, row.levels[k - 1], 1e-12);
        }
        // Above the last critical value: '<' and the last level.
        EXPECT_EQ(lookup(std::nextafter(row.critical[m - 1], 10.0), &q), row.levels[m - 1]);
        EXPECT_EQ(q, '<');
    }
    // Cases 1 and 2 have no D table: nothing is written.
    double p = 0.5;
    char q = 'x';
    qel::normality_table_p(1, 1, 1.0, &p, &q);
    EXPECT_EQ(p, 0.5);
    EXPECT_EQ(q, 'x');
}

TEST(Zuninrm, ModifiedStatisticsFeedTheTable)
{
    // The p-values of a run are the table values at the modified statistics.
    const auto& x = data_sets().at("n50");
    const auto r = run(x);
    const double n = 50, root = std::sqrt(n);
    double p = 0;
    char q = ' ';
    qel::normality_table_p(3, 1, r.tests.d * (root - 0.01 + 0.85 / root), &p, &q);
    EXPECT_EQ(r.tests.p_d, p);
    EXPECT_EQ(r.tests.qualifiers[1], q);
    qel::normality_table_p(3, 2, r.tests.w2 * (1 + 0.5 / n), &p, &q);
    EXPECT_EQ(r.tests.p_w2, p);
    qel::normality_table_p(3, 3, r.tests.a2 * (1 + 0.75 / n + 2.25 / (n * n)), &p, &q);
    EXPECT_EQ(r.tests.p_a2, p);
    // n50 is exponential data: far from normal.
    EXPECT_EQ(r.tests.qualifiers[3], '<');
    EXPECT_EQ(r.tests.p_a2, 0.005);
}

}  // namespace
