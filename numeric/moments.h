// Moments, the extreme-observation references and the tests for location of one analysis
// variable and cell, from the sums and the ascending distinct-value list the data reader
// leaves in its work record. No state between calls; results that cannot be computed
// stay the missing value.
#pragma once
#include <cstdint>

#include "numeric/values.h"
#include "numeric/statistics.h"

namespace qel {

// The variance divisor for a VARDEF= text (told apart by its second character): DF n - d,
// N n, WDF w - d (0 when d + 0.0001 (w - d) == d), WEIGHT/WGT w; negative results become 0.
// Any other text is an internal error that ends the step through the host (no return).
double zvardiv(const char* vardef, double n, double d, double w);

// Takes the sums of the record again over its ascending value list (or, without WEIGHT,
// the arrays copied from it), with compensated sums, and puts them in place of the reader's
// running sums (which carry one rounding per observation): the weight sum, the weighted
// sum, the uncorrected sum of squares, the corrected sum of squares about the mean to about
// twice the precision, and the mean's residue (mean_residue). 0 when it did; 1 when it left
// the record as it was: an overflow level, a list whose counts do not add up to N, nodes
// without their weight sums, a weight sum too small to divide by, or a sum that overflows.
int zunisum(VariableWorkRecord* record, const double* values = nullptr, const std::int32_t* counts = nullptr, int value_count = 0);

// Moments into *moments; the list heads are handed out unchanged. Returns 0, 1 when the
// corrected sum of squares was taken as rounding noise and set to 0, 2 when the mean was
// set to 0 as negligible against the standard deviation (2 wins). The mean's residue comes
// from the record (see zunisum) and goes into moments->mean_residue; skewness and kurtosis
// take the deviations from the mean with it. Without WEIGHT the caller
// may pass the value list copied into arrays (values ascending, their counts): the sums then
// read the arrays, in the same order and with the same operations as over the list.
int zunimnt(const VariableWorkRecord* record, const char* vardef, ValueNode** value_head, ValueNode** missing_head, MomentsBlock* moments,
            const double* values = nullptr, const std::int32_t* counts = nullptr, int value_count = 0);

// Copies the extremes count and the ten array references (lowest first).
void zuniext(const VariableWorkRecord* record, ExtremeObsRefs* refs);

// Student's t against mu0 (VARDEF=DF only), and with `nonparametric` set and no WEIGHT the
// sign test and the Wilcoxon signed-rank test (the list is walked both ways).
void zuniloc(const MomentsBlock* moments, ValueNode* head, double mu0, int weighted, int nonparametric, LocationTests* tests);

// Number of sign patterns of k ranks whose doubled signed-rank sum is at most s (s <= 210):
// the exact null distribution of the signed-rank statistic. `doubled_ranks` holds the
// doubled ranks, `running_sums` their running sums; `ties` nonzero when ranks may be odd
// (tied groups), else only even sums are counted.
double hfcn(int k, int s, int ties, const std::int32_t* doubled_ranks, const std::int32_t* running_sums);

}  // namespace qel
