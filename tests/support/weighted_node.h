// A value node built by hand under WEIGHT: its weights follow it in one record, where
// value_weights() looks for them, as the reader lays them out.
#pragma once
#include <cstddef>

#include "records/records.h"

namespace qeltest {

struct WeightedNode {
    qel::ValueNode node{};
    qel::ValueWeights weights{};
};
static_assert(offsetof(WeightedNode, weights) == sizeof(qel::ValueNode));
static_assert(sizeof(WeightedNode) == qel::value_node_bytes(true));

}  // namespace qeltest
