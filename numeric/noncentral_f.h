// The noncentral F law F'(d1, d2, nc) = (chi'^2(d1, nc)/d1)/(chi^2(d2)/d2): the plain
// distribution function zplbfnc (Poisson-weighted incomplete-beta series) and the quantile
// zqfnc (the library's F quantile: with nc = 0 one beta quantile), and the log-scale
// request zlogfnc with its log density zldnfnc and a large-df wrapper. Re-entrant.
#pragma once
#include "numeric/distrequest.h"

namespace qel {

// The p-quantile into *x: 0 ok; 1 refused (p < 0, p >= 1 - 1e-6, d1 <= 0.4, d2 <= 0.9,
// nc < 0) or failed, *x not written. p = 0 gives 0.
int zqfnc(double p, double d1, double d2, double nc, double* x);

// P(F <= x) into *P (set to 0 on entry): 0 ok; 1 refused or failed.
int zplbfnc(double x, double d1, double d2, double nc, double* P);

// Noncentral F request: fields operation, x, p, d1, d2, nc, tolerance, step_tolerance,
// moments_known. Operation bits 1 probability, 2 log density, 4 quantile (alone).
int zlogfnc(DistRequest* r);

// ln f(x) into *logf: 0 ok (the missing value when the beta log density is NaN); 1 refused
// or failed.
int zldnfnc(double x, double d1, double d2, double nc, double* logf);

// ln P(F <= x) and ln P(F > x) with fallbacks for very large degrees of freedom: 0 ok;
// 1234567 refused arguments; otherwise the status of the last fallback.
int zlogFNCApproxLarge(double x, double d1, double d2, double nc, double* logP, double* logQ);

// Integrand of the request's quadrature (data = the request).
int fntrfnc(double t, void* data, double* value);

}  // namespace qel
