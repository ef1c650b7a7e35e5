// Moments (zunimnt) from the sums taken again over the value list (zunisum, as the
// statistics core does), against exact rational means and standard deviations of NIST
// StRD-style data (NumAcc1-4, digits of pi) and SciPy's skewness and kurtosis
// (scripts/oracles/univariate.py); the variance divisor with its internal-error exit.
// Host-backed: an impossible VARDEF ends the step.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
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
    Moments m{make_list(sample, weighted), {}};
    m.record = read_sums(sample, &m.list, weighted);
    EXPECT_EQ(qel::zunisum(&m.record), 0);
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
        // The sums taken again: the mean and standard deviation to their last bits, also
        // for NumAcc3 and NumAcc4 (1e6 and 1e7 with spread 0.1) and the offset set (1e6,
        // sd 0.05), where the reader's running sums lost 1e-10 to 1e-9 and skewness 1e-7.
        EXPECT_LT(relative_error(m.block.mean, f.number(i, "mean")), 2.5e-16);
        const double shape_tolerance = 1e-12;  // the sums of z^3 and z^4 are plain sums
        EXPECT_LT(relative_error(m.block.standard_deviation, f.number(i, "sd")), 2.5e-16);
        const double skew = f.number(i, "skewness"), kurt = f.number(i, "kurtosis");
        if (!std::isnan(skew)) {
            EXPECT_NEAR(m.block.skewness, skew, shape_tolerance * std::max(1.0, std::fabs(skew)));
        }
        if (!std::isnan(kurt)) {
            EXPECT_NEAR(m.block.kurtosis, kurt, shape_tolerance * std::max(1.0, std::fabs(kurt)));
        } else {
            EXPECT_TRUE(missing_bits(m.block.kurtosis));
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

// The sums taken again give the mean as the nearest double plus the residue the exact
// rational mean of the stored values has beyond it (scripts/oracles/numacc_exact.py), and
// skewness and kurtosis from deviations with it; where the list cannot stand for the data,
// the reader's sums stay as they are.
TEST(Zunisum, MeanResidueAndTheCasesThatKeepTheReadersSums)
{
    qeltest::TestHost host;
    const Fixture f("numacc_exact.csv");
    for (const char* name : {"numacc1", "numacc2", "numacc3", "numacc4"}) {
        SCOPED_TRACE(name);
        std::map<std::string, double> exact;
        for (std::size_t i = 0; i < f.rows.size(); ++i)
            if (f.text(i, "set") == name) exact[f.text(i, "statistic")] = f.number(i, "value");
        const auto m = moments_of(plain(named_data(name)), "DF      ");
        EXPECT_EQ(m.block.mean, exact.at("mean"));  // the nearest double
        EXPECT_NEAR(m.block.mean_residue, exact.at("mean_residue"), 1e-6 * std::fabs(exact.at("mean_residue")) + 1e-30);
        EXPECT_NEAR(m.block.skewness, exact.at("skewness"), 1e-14);
        if (exact.count("kurtosis")) {
            EXPECT_NEAR(m.block.kurtosis, exact.at("kurtosis"), 1e-14);
        }
    }

    struct Case {
        const char* what;
        void (*damage)(qel::VariableWorkRecord*);
    };
    const Case kept[] = {
        {"an overflow level", [](qel::VariableWorkRecord* r) { r->overflow_level = 1; }},
        {"a list short of N", [](qel::VariableWorkRecord* r) { r->n += 1.0; }},
        {"nodes without weight sums", [](qel::VariableWorkRecord* r) { r->weighted = 1; }},
        {"an empty list", [](qel::VariableWorkRecord* r) { r->value_tree = nullptr; }},
    };
    for (const Case& c : kept) {
        SCOPED_TRACE(c.what);
        Moments m{make_list(plain(named_data("numacc3")), false), {}};
        m.record = read_sums(plain(named_data("numacc3")), &m.list, false);
        c.damage(&m.record);
        const qel::VariableWorkRecord before = m.record;
        EXPECT_EQ(qel::zunisum(&m.record), 1);
        EXPECT_EQ(std::memcmp(&before, &m.record, sizeof before), 0);
    }
    // weights that are all 0: nothing to divide by
    const std::vector<Observation> zero_weights = {{1.0, 1, 0.0}, {2.0, 1, 0.0}};
    Moments z{make_list(zero_weights, true), {}};
    z.record = read_sums(zero_weights, &z.list, true);
    EXPECT_EQ(qel::zunisum(&z.record), 1);
    // with WEIGHT the sums are weighted by the nodes' weight sums
    const std::vector<Observation> weighted = {{1000000.1, 2, 0.5}, {1000000.3, 1, 3.0}, {1000000.2, 1, 1.5}};
    Moments w{make_list(weighted, true), {}};
    w.record = read_sums(weighted, &w.list, true);
    ASSERT_EQ(qel::zunisum(&w.record), 0);
    EXPECT_EQ(w.record.weight_sum, 5.5);
    // sum w (x - 1000000.2) = -0.1 + 0.3 (in the doubles' own digits) over 5.5
    const double mean_gap = (2 * 0.5 * (1000000.1 - 1000000.2) + 3.0 * (1000000.3 - 1000000.2)) / 5.5;
    EXPECT_NEAR((w.record.weighted_sum / w.record.weight_sum - 1000000.2) + w.record.mean_residue, mean_gap, 3e-17);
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
    for (double v : {m.block.variance, m.block.standard_deviation, m.block.skewness, m.block.kurtosis}) EXPECT_TRUE(missing_bits(v));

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
    EXPECT_NEAR(m.block.kurtosis, n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * t4 - 3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3)), 1e-13);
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
    EXPECT_EQ(qel::zvardiv("DF      ", 0, 1, 0), 0.0);     // negative raised to 0
    EXPECT_EQ(qel::zvardiv("WDF     ", 10, 1, 1.0), 0.0);  // w - d = 0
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
                counts.push_back(qel::value_count(node));
            }
            Moments copy{make_list(plain(named_data(name)), false), {}};
            copy.record = read_sums(plain(named_data(name)), &copy.list, false);
            EXPECT_EQ(qel::zunisum(&copy.record, values.data(), counts.data(), static_cast<int>(values.size())), 0);
            qel::ValueNode* head = nullptr;
            qel::ValueNode* missing = nullptr;
            copy.status = qel::zunimnt(&copy.record, vardef, &head, &missing, &copy.block, values.data(), counts.data(),
                                       static_cast<int>(values.size()));
            EXPECT_EQ(copy.status, from_list.status);
            EXPECT_TRUE(std::memcmp(&copy.block, &from_list.block, sizeof copy.block) == 0);
            EXPECT_EQ(copy.record.mean_residue, from_list.record.mean_residue);
            EXPECT_FALSE(std::isnan(copy.block.skewness));  // the sums were taken
        }
    }
}

}  // namespace
