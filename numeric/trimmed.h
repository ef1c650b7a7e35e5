// Trimmed and Winsorized means with their standard errors, a t test against MU0 and
// t-based confidence limits.
#pragma once
#include <cstdint>

#include "numeric/values.h"
#include "numeric/statistics.h"

namespace qel {

// One trimmed (trim = 1) or Winsorized (trim = 0) mean into *result. amount >= 0.5 is a
// count per tail (its integer part), below 0.5 a proportion of N. The limits are
// two-sided at 1 - alpha/2. The data come from the ascending list (first and last node)
// or, with array_mode nonzero, from `values` with optional int32
// `counts` (item_count entries). Returns 0, or 1 when 2k >= N (or the amount is missing
// or negative): then only MU0, the amount, the percent, the count and alpha are set.
int zunitwm(int array_mode, int item_count, const MomentsBlock* moments, const ValueNode* first, const ValueNode* last,
            const double* values, const std::int32_t* counts, int trim, double amount, double mu0, double alpha, TrimmedMeanResult* result);

}  // namespace qel
