// Moments (zunimnt) from the sums the data reader accumulates, against exact rational
// means and standard deviations of NIST StRD-style data (NumAcc1-4, digits of pi) and
// SciPy's skewness and kurtosis (scripts/oracles/univariate.py); the variance divisor
// with its internal-error exit. Host-backed: an impossible VARDEF ends the step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "numeric/moments.h"
#include "tests/numeric/value_list.h"
#include "tests/support/test_host.h"

namespace {

using namespace univtest;

std::vector<double> named_data(const std::string& name)
{
    std::vector<double> x;
    if (name == "numacc1") return {10000001.0, 10000003.0, 10000002.0};
    const double base = name == "numacc2" ? 1.2 : name == "numacc3" ? 1000000.2 : 10000000.2;
    const double lo = name == "numacc2" ? 1.1 : name == "numacc3" ? 1000000.1 : 10000000.1;
    const double hi = name == "numacc2" ? 1.3 : name == "numacc3" ? 1000000.3 : 10000000.3;
    if (name.rfind("numacc", 0) == 0) {
        x.push_back(base);
        for (int i = 0; i < 500; ++i) {
            x.push_back(lo);
            x.push_back(hi);
        }
        return x;
    }
    if (name == "pidigits") {  // the first 1000 digits of pi, as the oracle script wrote them
        const Fixture f("univ_pidigits.csv");
        for (char c : f.rows.at(0).at(0)) x.push_back(c - '0');
        return x;
    }
    return data_sets().at(name);
}

struct Moments {
    ValueList list;
    qel::VariableWorkRecord record;
    qel::MomentsBlock block{};
    int status = -1;
};

Moments moments_of(const std::vector<Observation>& sample, const char* vardef, bool weighted = false)
{
    Moments m{make_list(sample, weighted, false), {}};
    m.record = read_sums(sample, &m.list, weighted);
    qel::ValueNode* head = nullptr;
    qel::ValueNode* missing = nullptr;
    m.status = qel::zunimnt(&m.record, vardef, &head, &missing, &m.block);
    EXPECT_EQ(head, m.record.value_tree);
    EXPECT_EQ(missing, m.record.missing_tree);
    return m;
}

TEST(Zunimnt, MatchesExactMomentsAndScipy)
{
    qeltest::TestHost host;
    const Fixture f("univ_moments.csv");
    ASSERT_GT(f.rows.size(), 20u);
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        const std::string name = f.text(i, "set");
        const bool df = f.text(i, "vardef") == "DF";
        SCOPED_TRACE(name + " " + f.text(i, "vardef"));
        const auto x = named_data(name);
        ASSERT_EQ(static_cast<double>(x.size()), f.number(i, "n"));
        const auto m = moments_of(plain(x), df ? "DF      " : "N       ");
        EXPECT_EQ(m.block.n, f.number(i, "n"));
        EXPECT_LT(relative_error(m.block.mean, f.number(i, "mean")), 1e-14);
        // The reader's updating corrected sum of squares: 1e-12; NumAcc3 and NumAcc4 (1e6
        // and 1e7 with spread 0.1, where each update's deviation carries the rounding of
        // the running sum) about 1e-10 and 1e-9; so for the offset set (1e6, sd 0.05),
        // whose skewness and kurtosis inherit the error through z.
        const bool offset = name == "offset" || name == "numacc3";
        const double sd_tolerance = name == "numacc4" ? 1e-9 : offset ? 2e-10 : 1e-12;
        const double shape_tolerance = name == "offset" ? 1e-7 : 1e-12;  // z shifts by mean error / sd
        EXPECT_LT(relative_error(m.block.standard_deviation, f.number(i, "sd")), sd_tolerance);
        const double skew = f.number(i, "skewness"), kurt = f.number(i, "kurtosis");
        if (!std::isnan(skew)) {
            EXPECT_NEAR(m.block.skewness, skew, shape_tolerance * std::max(1.0, std::fabs(skew)));
            EXPECT_NEAR(m.block.kurtosis, kurt, shape_tolerance * std::max(1.0, std::fabs(kurt)));
        }
        if (df) {
            EXPECT_EQ(m.block.std_error_mean, m.block.standard_deviation / std::sqrt(m.block.n));
        } else {
            EXPECT_TRUE(missing_bits(m.block.std_error_mean));
        }
        EXPECT_EQ(m.block.cv, 100 * m.block.standard_deviation / m.block.mean);
    }
    EXPECT_EQ(host.message_ids(), "");
}

TEST(Zunimnt, CopiesCountsAndSums)
{
    qeltest::TestHost host;
    std::vector<Observation> sample = {{2.0, 3}, {5.0, 1}, {qel::missing_value, 2}, {qel::missing_of_code(4), 1}};
    const auto m = moments_of(sample, "DF      ");
    EXPECT_EQ(std::string(m.block.vardef, 8), "DF      ");
    EXPECT_EQ(m.block.n, 4.0);
    EXPECT_EQ(m.block.nmiss, 3.0);
    EXPECT_EQ(m.block.nobs, 7.0);
    EXPECT_EQ(m.block.observation_count, 7.0);
    EXPECT_EQ(m.block.sum_weights, 4.0);
    EXPECT_EQ(m.block.sum, 11.0);
    EXPECT_EQ(m.block.uss, 37.0);
    EXPECT_EQ(m.block.mean, 2.75);
    EXPECT_EQ(m.block.css, 6.75);
    EXPECT_EQ(m.block.variance, 2.25);
    EXPECT_EQ(m.block.standard_deviation, 1.5);
    EXPECT_EQ(m.block.std_error_mean, 0.75);
    EXPECT_EQ(m.status, 0);
}

TEST(Zunimnt, DegenerateDataAndStatusCodes)
{
    qeltest::TestHost host;
    // All values equal with rounding noise in CSS: CSS becomes 0 and the status 1.
    std::vector<Observation> same(7, Observation{0.1});
    auto m = moments_of(same, "DF      ");
    qel::VariableWorkRecord noisy = m.record;
    noisy.corrected_sum_of_squares = 1e-30;
    qel::ValueNode *head = nullptr, *missing = nullptr;
    qel::MomentsBlock b{};
    EXPECT_EQ(qel::zunimnt(&noisy, "DF      ", &head, &missing, &b), 1);
    EXPECT_EQ(b.css, 0.0);
    EXPECT_EQ(b.variance, 0.0);
    EXPECT_EQ(b.standard_deviation, 0.0);
    EXPECT_TRUE(missing_bits(b.skewness) && missing_bits(b.kurtosis));
    // CSS exactly 0: the same statistics, status 0.
    noisy.corrected_sum_of_squares = 0.0;
    EXPECT_EQ(qel::zunimnt(&noisy, "DF      ", &head, &missing, &b), 0);
    EXPECT_EQ(b.standard_deviation, 0.0);
    EXPECT_TRUE(missing_bits(b.skewness));

    // A mean negligible against the standard deviation becomes 0 (status 2).
    m = moments_of(plain({-1e20, 1e20 + 1e5, 3.0}), "DF      ");
    EXPECT_EQ(m.status, 2);
    EXPECT_EQ(m.block.mean, 0.0);
    EXPECT_TRUE(missing_bits(m.block.cv));

    // VARDEF=WDF with a weight sum of exactly 1: divisor 0.
    m = moments_of({{1.0, 1, 0.25}, {3.0, 1, 0.75}}, "WDF     ", true);
    EXPECT_EQ(m.block.mean, 2.5);
    for (double v : {m.block.variance, m.block.standard_deviation, m.block.skewness, m.block.kurtosis})
        EXPECT_TRUE(missing_bits(v));

    // VARDEF=WEIGHT / WGT: no skewness, kurtosis or standard error; VARDEF=N: no standard error.
    for (const char* v : {"WEIGHT  ", "WGT     "}) {
        m = moments_of({{1.0, 1, 2.0}, {3.0, 1, 1.0}, {4.0, 1, 1.0}}, v, true);
        EXPECT_EQ(m.block.variance, m.block.css / 4.0);
        EXPECT_TRUE(missing_bits(m.block.skewness) && missing_bits(m.block.kurtosis) && missing_bits(m.block.std_error_mean));
    }
    m = moments_of(plain({1, 2, 4, 8}), "N       ");
    EXPECT_TRUE(missing_bits(m.block.std_error_mean));
    EXPECT_FALSE(std::isnan(m.block.kurtosis));

    // No observations: only the copies stand.
    qel::VariableWorkRecord empty{};
    EXPECT_EQ(qel::zunimnt(&empty, "DF      ", &head, &missing, &b), 0);
    EXPECT_TRUE(missing_bits(b.mean) && missing_bits(b.standard_deviation));
    EXPECT_EQ(b.n, 0.0);
    EXPECT_EQ(host.message_ids(), "");
}

TEST(Zunimnt, WeightedSkewnessUsesTheNodeWeights)
{
    qeltest::TestHost host;
    // Integer weights under VARDEF=DF: the weighted sums of z^3 and z^4 use sum f w sqrt(w)
    // and sum f w^2 per node.
    const std::vector<Observation> sample = {{1.0, 1, 1.0}, {2.0, 1, 4.0}, {4.0, 1, 1.0}, {7.0, 1, 9.0}};
    const auto m = moments_of(sample, "DF      ", true);
    double t3 = 0, t4 = 0;
    for (const auto& o : sample) {
        const double z = (o.value - m.block.mean) / m.block.standard_deviation;
        t3 += o.weight * std::sqrt(o.weight) * z * z * z;
        t4 += o.weight * o.weight * z * z * z * z;
    }
    const double n = 4;
    EXPECT_NEAR(m.block.skewness, n / ((n - 1) * (n - 2)) * t3, 1e-14);
    EXPECT_NEAR(m.block.kurtosis, n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * t4 - 3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3)),
                1e-13);
}

TEST(Zvardiv, DivisorsByVardefText)
{
    qeltest::TestHost host;
    EXPECT_EQ(qel::zvardiv("DF      ", 10, 1, 7.5), 9.0);
    EXPECT_EQ(qel::zvardiv("N       ", 10, 1, 7.5), 10.0);
    EXPECT_EQ(qel::zvardiv("WDF     ", 10, 1, 7.5), 6.5);
    EXPECT_EQ(qel::zvardiv("WEIGHT  ", 10, 1, 7.5), 7.5);
    EXPECT_EQ(qel::zvardiv("WGT     ", 10, 1, 7.5), 7.5);
    const char nul_text[8] = {'N', '\0'};
    EXPECT_EQ(qel::zvardiv(nul_text, 10, 1, 7.5), 10.0);
    EXPECT_EQ(qel::zvardiv("DF      ", 0, 1, 0), 0.0);          // negative raised to 0
    EXPECT_EQ(qel::zvardiv("WDF     ", 10, 1, 1.0), 0.0);       // w - d = 0
    EXPECT_EQ(qel::zvardiv("WDF     ", 10, 1, 1.0 + 1e-17), 0.0);
    EXPECT_EQ(qel::zvardiv("WDF     ", 10, 1, 1.0 + 1e-12), 0.0);  // 1 + 0.0001 x 1e-12 == 1
    EXPECT_GT(qel::zvardiv("WDF     ", 10, 1, 1.0 + 1e-10), 0.0);
    EXPECT_TRUE(std::isnan(qel::zvardiv("DF      ", qel::missing_value, 1, 1)));
    EXPECT_EQ(host.message_ids(), "");

    // Any other second character: the internal-error print, then the step ends (9999).
    const int rc = host.step([] { qel::zvardiv("XYZ     ", 10, 1, 7.5); });
    EXPECT_EQ(rc, 9999);
    EXPECT_NE(host.log.str().find("ERROR: impossible vardef, was XYZ     ."), std::string::npos) << host.log.str();
}

}  // namespace

namespace {

// The step hands zunimnt the value list copied into arrays; skewness and kurtosis must keep
// every bit of the walk over the list (ties included, so counts above 1 are summed).
TEST(Zunimnt, ArraysGiveTheListsBits)
{
    qeltest::TestHost host;
    for (const char* name : {"numacc1", "numacc3", "pidigits"}) {
        for (const char* vardef : {"DF      ", "N       "}) {
            SCOPED_TRACE(std::string(name) + " " + vardef);
            const auto from_list = moments_of(plain(named_data(name)), vardef);
            std::vector<double> values;
            std::vector<std::int32_t> counts;
            for (const qel::ValueNode* node = from_list.record.value_tree; node; node = qel::next_node(node)) {
                values.push_back(node->key.value);
                counts.push_back(node->count);
            }
            Moments copy{make_list(plain(named_data(name)), false, false), {}};
            copy.record = read_sums(plain(named_data(name)), &copy.list, false);
            qel::ValueNode* head = nullptr;
            qel::ValueNode* missing = nullptr;
            copy.status = qel::zunimnt(&copy.record, vardef, &head, &missing, &copy.block, values.data(), counts.data(),
                                       static_cast<int>(values.size()));
            EXPECT_EQ(copy.status, from_list.status);
            EXPECT_TRUE(std::memcmp(&copy.block, &from_list.block, sizeof copy.block) == 0);
            EXPECT_FALSE(std::isnan(copy.block.skewness));  // the sums were taken
        }
    }
}

}  // namespace
