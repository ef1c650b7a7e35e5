// Tests of fit to the normal distribution for one variable and cell: Shapiro-Wilk W
// (Royston's approximation; both parameters estimated, N <= 2000) and the EDF statistics
// D, W-squared and A-squared with p-values from Stephens' tables.
#pragma once
#include <cstdint>

#include "numeric/values.h"
#include "numeric/statistics.h"

namespace qel {

// Case: 0 mean and standard deviation given; 1 mean estimated; 2 standard deviation
// estimated; 3 both estimated (from *moments). The data come from the ascending list
// (array_mode 0) or from `values` with optional int32 `counts` (array_mode nonzero),
// `item_count` entries. With case 3, N <= 2000 and edf zero only the Shapiro-Wilk test
// is computed.
void zuninrm(int array_mode, int item_count, const MomentsBlock* moments, const ValueNode* head, const double* values,
             const std::int32_t* counts, int case_code, int edf, double mean, double standard_deviation, NormalityTests* tests);

// The table step of zuninrm: the p-value of a modified statistic (1 D, 2 W-squared,
// 3 A-squared) under a case by linear interpolation in Stephens' table, or the end level
// with qualifier '>' (not above the first critical value) or '<' (above the last).
// Nothing is written when the case has no table for the statistic or it is missing.
void normality_table_p(int case_code, int statistic, double modified, double* p, char* qualifier);

}  // namespace qel
