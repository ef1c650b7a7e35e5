// The regularized incomplete gamma function P(a, x), Q(a, x) = 1 - P(a, x) of the standard
// gamma law (shape a, scale 1) with its density, the chi-square upper tail and quantile,
// the control-chart constant c4(n) and the gamma log-scale request. Re-entrant: state lives
// in the arguments and the caller's request.
#pragma once
#include "numeric/distrequest.h"

namespace qel {

// P, Q and the density of the gamma(a) law at x. 0 on success; 1 for x < 0, a < 0 (or NaN)
// or a series or fraction that ran out of terms, with P = Q = -2.0 and density 0.
int zigamma(double x, double a, double* P, double* Q, double* density);

// Chi-square upper tail Q(df/2, x/2); the missing value when zigamma fails.
double zpgx2(double x, int df);
double zpgx2f(double x, double df);
// Q(1/2, x/2); 1.0 for x <= 2.225073858507202e-308.
double zpgx2DF1(double x);

// Chi-square quantile: 0 with P(X <= *x) = p; 1 refused (p < 0, p >= 0.9999999999999,
// df <= 0, df >= 1e14) or not converged, *x untouched.
int zqc(double p, double df, double* x);

// The chi-square quantile through the noncentral chi-square request with noncentrality 0:
// 0 ok; 1 refused (p < 0, p >= 1, df <= 0; *x untouched) or failed (*x the request's last
// point). p = 0 gives 0.
int zqcl(double p, double df, double* x);

// c4(n) = sqrt(2/(n-1)) Gamma(n/2)/Gamma((n-1)/2), the expected sample standard deviation
// of n normal observations in units of sigma. 0 on success; 1 with the missing value for
// n < 1 (or NaN); c4(1) = 1.
int zqc4(double n, double* c4);

// Gamma request (fields operation, x, p, a, tolerance, scale_floor). Operation 1..7: the
// quantile bit runs the quantile alone (result in x); otherwise the probability (both log
// tails) and, when it succeeds, the log density. Status 1 when the operation is refused
// or fails.
int zloggam(DistRequest* r);

// ln of the gamma(a) density at x into *out: 0 on success (the missing value at x = 0
// unless a = 1, where it is 0); 1 for x < 0 or a <= 0.
int zldngam(double x, double a, double* out);

}  // namespace qel
