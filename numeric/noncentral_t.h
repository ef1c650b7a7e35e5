// The noncentral t law (nu degrees of freedom, noncentrality delta): the log-scale request
// form zlogtnc (both log tails by scaled quadrature over the gamma mixing variable, the log
// density, the quantile) and three plain routines: the distribution function zplbtnc by a
// two-sided Poisson-weighted incomplete-beta series, its quantile zqtnc and the
// noncentrality solver znct. Re-entrant: the state lives in the arguments and requests.
#pragma once
#include "numeric/distrequest.h"

namespace qel {

// Noncentral t request: fields operation, x, p, nu, delta, tolerance, scale_floor,
// step_tolerance and t.evaluation_cap (the caller zero-fills the rest). Operation bits
// 1 probability (log_lower, log_upper), 2 log density, 4 quantile (alone; result in x).
// Status 1 when the operation word is 0 or has other bits, or when an operation fails.
int zlogtnc(DistRequest* r);

// ln f(x) of the noncentral t density into *result: 0 ok, 1 failed.
int zldntnc(double* result, double x, double nu, double delta);

// P(T <= t) into *prob: 0 ok; 1 failed, *prob missing.
int zplbtnc(double t, double nu, double delta, double* prob);

// The p-quantile into *x: 0 ok, the root of P(x) = p to the rounding of the distribution
// function (a search to |P - p| <= 1e-6 min(p, 1 - p), then Newton steps); 1 failed (*x
// untouched).
int zqtnc(double p, double nu, double delta, double* x);

// The noncentrality delta with P(T <= t; nu, delta) = p into *delta: 0 ok; 1 refused or
// not converged (*delta untouched). p = 0 gives the largest double, p = 1 (or above
// 1 - 1e-12) its negative.
int znct(double t, double nu, double p, double* delta);

}  // namespace qel
