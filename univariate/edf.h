// EDF goodness-of-fit statistics of a fitted curve and their p-values, as pure routines:
// the test members of the fitted curves use them, and so does the simulator that makes the
// critical-value regressions (tools/edfsim.cpp), so both compute the same statistics.
#pragma once
#include <cstdint>

#include "driver/records.h"

namespace qel {

// The sample: ascending distinct values with their frequencies, from a value list (head)
// or, when `values` is given, from `count` ascending values each seen once. `n` is the
// number of observations.
struct EdfSample {
    const ValueNode* head = nullptr;
    const double* values = nullptr;
    int count = 0;
    double n = 0;
};

// D, W-squared and A-squared as computed (unmodified). status 0 all three; 1 A-squared
// not available (a logarithm of the CDF is not finite); 2 the CDF failed: none available.
struct EdfStatistics {
    double d;
    double w2;
    double a2;
    int status;
};

// The statistics of the distribution `code` (DistributionCode 1 to 5; the normal one is
// computed by zuninrm) with parameters p (threshold, scale, shape 1, shape 2).
EdfStatistics edf_statistics(int code, const double* p, const EdfSample& sample);

// The eleven levels of the regression critical values, largest first.
extern const double regression_levels[11];

// Critical-value regression of one table: code (2 exponential, 3 Weibull, 1 lognormal,
// 4 gamma, 5 beta), case (1 to 7), statistic (0 D, 1 W-squared, 2 A-squared), n and the
// parameters of the fitted curve (for the shape). Writes the terms of the table: `rows`
// (level-dependent terms) and `shared`, with their counts; false when there is no such
// table. The lognormal's case 6 picks its table by sigma.
bool edf_regression_terms(int code, int edf_case, int statistic, double n, const double* p, double* rows, int* row_count, double* shared,
                          int* shared_count);

// The eleven critical values of one table at n and the curve's shape: true when every one
// is finite and they increase strictly; false (c untouched or partly written) otherwise,
// also when no coefficients exist for the table.
bool edf_regression_critical(int code, int edf_case, int statistic, double n, const double* p, double* c);

// False when the case's critical values hold only in part of the (n, shape) plane and this
// n and shape lie outside it: there too many of the fits to null samples fail for the
// quantiles of the successful ones to hold (the region is in the generated tables).
bool edf_regression_served(int code, int edf_case, double n, const double* p);

// Whether the regression cases test a curve of this shape at all (the fitted or given one):
// gamma alpha > 1, Weibull c > 2, lognormal sigma < 3, beta both shapes below 5.
bool edf_regression_shape_ok(int code, const double* p);

// P-value of t in a table of `count` increasing critical values at decreasing `levels`:
// below the first the first level with '>', above the last the last level with '<',
// else linear interpolation with ' '.
void edf_table_p(double t, const double* critical, const double* levels, int count, double* p, char* prefix);

// P-value of t from eleven regression critical values: 0.5 '>' below c0, 0.25 '>' below
// c1, 0.001 '<' above c10, else interpolation between c1 and c10.
void edf_regression_p(double t, const double* c, double* p, char* prefix);

}  // namespace qel
