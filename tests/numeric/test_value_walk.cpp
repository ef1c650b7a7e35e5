// Walks over a value list in one block, forward from the first node and backward from the
// last, without and with WEIGHT (16- and 40-byte strides): the sums over the nodes, the
// type 2 percentiles and a trimmed mean against R (scripts/oracles/value_walk.R).
#include <gtest/gtest.h>

#include <vector>

#include "numeric/quantiles.h"
#include "numeric/trimmed.h"
#include "tests/numeric/value_list.h"

namespace {

using namespace univtest;

struct WalkOracle {
    std::vector<Observation> sample;  // distinct values with frequencies and weights
    // rows of sums: {sum f, sum fw, sum fw sqrt(w)}, {sum fx, sum fwx, sum fw^2}, {sum fx^2, sum fwx^2}
    double sums[3][3] = {};
    std::vector<double> probs, quantiles;
    double trim_count = 0, trimmed_mean = 0;

    WalkOracle()
    {
        const Fixture f("value_walk.csv");
        int sum_row = 0;
        for (std::size_t i = 0; i < f.rows.size(); ++i) {
            const std::string kind = f.text(i, "kind");
            const double a = f.number(i, "a"), b = f.number(i, "b"), c = f.number(i, "c");
            if (kind == "data") {
                sample.push_back({a, static_cast<int>(b), c});
            } else if (kind == "sums") {
                sums[sum_row][0] = a;
                sums[sum_row][1] = b;
                sums[sum_row][2] = c;
                ++sum_row;
            } else if (kind == "q") {
                probs.push_back(a);
                quantiles.push_back(b);
            } else if (kind == "trimmed") {
                trim_count = a;
                trimmed_mean = b;
            }
        }
    }
};

// The sums the nodes carry, taken in the order a walk meets them.
struct NodeSums {
    double f = 0, fx = 0, fx2 = 0, fw = 0, fwx = 0, fwx2 = 0, fw_sqrtw = 0, fw2 = 0;
    std::vector<double> values;

    void add(const qel::ValueNode* node)
    {
        const double x = node->key.value, count = qel::value_count(node);
        f += count;
        fx += count * x;
        fx2 += count * x * x;
        if (const qel::ValueWeights* w = qel::value_weights(node)) {
            fw += w->sum_fw;
            fwx += w->sum_fw * x;
            fwx2 += w->sum_fw * x * x;
            fw_sqrtw += w->sum_fw_sqrtw;
            fw2 += w->sum_fw2;
        }
        values.push_back(x);
    }
};

TEST(ValueWalk, ForwardAndBackwardWalksMeetEveryNodeWithItsCountsAndWeights)
{
    const WalkOracle oracle;
    ASSERT_EQ(oracle.sample.size(), 8u);
    for (bool weighted : {false, true}) {
        SCOPED_TRACE(weighted ? "WEIGHT" : "no WEIGHT");
        ValueList list = make_list(oracle.sample, weighted);
        NodeSums forward, backward;
        for (const qel::ValueNode* n = list.head(); n; n = qel::next_node(n)) forward.add(n);
        for (const qel::ValueNode* n = list.last(); n; n = qel::previous_node(n)) backward.add(n);
        ASSERT_EQ(forward.values.size(), oracle.sample.size());
        ASSERT_EQ(backward.values.size(), oracle.sample.size());
        for (std::size_t i = 0; i < oracle.sample.size(); ++i) {
            EXPECT_EQ(forward.values[i], oracle.sample[i].value);
            EXPECT_EQ(backward.values[i], oracle.sample[oracle.sample.size() - 1 - i].value);
        }
        for (const NodeSums* s : {&forward, &backward}) {
            EXPECT_EQ(s->f, oracle.sums[0][0]);
            EXPECT_LT(relative_error(s->fx, oracle.sums[1][0]), 1e-15);
            EXPECT_LT(relative_error(s->fx2, oracle.sums[2][0]), 1e-15);
            if (weighted) {
                EXPECT_LT(relative_error(s->fw, oracle.sums[0][1]), 1e-15);
                EXPECT_LT(relative_error(s->fwx, oracle.sums[1][1]), 1e-15);
                EXPECT_LT(relative_error(s->fwx2, oracle.sums[2][1]), 1e-15);
                EXPECT_LT(relative_error(s->fw_sqrtw, oracle.sums[0][2]), 1e-15);
                EXPECT_LT(relative_error(s->fw2, oracle.sums[1][2]), 1e-15);
            } else {
                EXPECT_EQ(s->fw, 0.0);  // no weights follow the nodes
            }
        }
    }
}

// The percentile routine walks forward, the trimmed mean from both ends: both give R's
// values over the replicated sample whatever the stride of the nodes.
TEST(ValueWalk, PercentilesAndTrimmedMeanOverEitherStrideMatchR)
{
    const WalkOracle oracle;
    std::vector<double> replicated;
    for (const Observation& o : oracle.sample)
        for (int i = 0; i < o.frequency; ++i) replicated.push_back(o.value);
    for (bool weighted : {false, true}) {
        SCOPED_TRACE(weighted ? "WEIGHT" : "no WEIGHT");
        ValueList list = make_list(oracle.sample, weighted);
        qel::MomentsBlock moments = simple_moments(replicated);
        std::vector<double> percents = oracle.probs, quantiles(percents.size(), qel::missing_value);
        qel::QuantileRequest request{};
        request.count = static_cast<std::int32_t>(percents.size());
        request.percents = percents.data();
        request.quantiles = quantiles.data();
        request.modes = 1;
        ASSERT_EQ(qel::zuniqnt(0, 5, &moments, list.head(), 0, 0, 0, 0, &request), 0);
        for (std::size_t j = 0; j < percents.size(); ++j) EXPECT_EQ(quantiles[j], oracle.quantiles[j]) << percents[j];
        EXPECT_EQ(request.distinct, static_cast<std::int32_t>(oracle.sample.size()));
        EXPECT_EQ(request.last_node, list.last());
        EXPECT_EQ(request.largest_frequency, 4);

        qel::TrimmedMeanResult trimmed{};
        ASSERT_EQ(qel::zunitwm(0, 0, &moments, list.head(), list.last(), nullptr, nullptr, 1, oracle.trim_count, 0.0, 0.05, &trimmed), 0);
        EXPECT_LT(relative_error(trimmed.mean, oracle.trimmed_mean), 1e-15);
    }
}

}  // namespace
