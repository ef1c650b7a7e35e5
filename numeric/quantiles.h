// Percentiles of one variable and cell from its ascending distinct-value list, with
// normal-theory and distribution-free confidence limits, the mode and the number of
// distinct values; the order-statistic rule of each percentile definition; the
// noncentral t quantile with a fallback; and the distribution-free rank search.
#pragma once
#include <cstdint>

#include "numeric/values.h"
#include "numeric/statistics.h"

namespace qel {

// Percentile definitions (PCTLDEF=): 1 weighted average at x(np), 2 observation closest
// to np, 3 empirical distribution function, 4 weighted average at x((n+1)p), 5 empirical
// distribution function with averaging, 6 weighted percentiles.
//
// Positions of the p-th percentile. Codes 1-5: *lo and *hi are 0-based order-statistic
// indexes and the percentile is (1 - g) x(lo) + g x(hi), g the result. Code 6: n is the
// sum of weights and [*lo, *hi] the cumulative-weight window n p -+ eps; the result 0.5.
double zunifct(int code, double n, double p, double* lo, double* hi);

// Percentiles, limits and modes into *request (see QuantileRequest). `start_distinct` is
// the distinct count to start from when the modes flag is zero. Always 0.
int zuniqnt(int unused1, int pctldef, const MomentsBlock* moments, ValueNode* head, int start_distinct, int unused2, int unused3,
            int unused4, QuantileRequest* request);

// The noncentral t quantile: zqtnc, and when it fails the log-scale request form at
// tolerance 1e-14. 0 ok (*q set), else the fallback's status.
int zuniqnc(double probability, double df, double noncentrality, double* q);

// Order statistics (1-based ranks, as doubles) that bracket the p-quantile of n
// observations with confidence 1 - alpha; coverage is the binomial probability. Types:
// 1 symmetric, 2 asymmetric, 3 lower one-sided, 4 upper one-sided. Returns 0 found; 1
// level not met (the best candidate, when any, is set); 2 bad arguments or nothing to
// return; 3 the incomplete beta failed.
int zdfciqt(int type, double n, double alpha, double p, double* lower_rank, double* upper_rank, double* coverage);

}  // namespace qel
