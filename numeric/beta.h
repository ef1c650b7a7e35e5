// The regularized incomplete beta function I_x(a, b) = P(X <= x) for X ~ beta(a, b), its
// density, the log-scale request form and the beta quantile of that form. Every routine
// is re-entrant: state lives in the arguments and the caller's request.
#pragma once
#include "numeric/distrequest.h"

namespace qel {

// I_x(a, b) in *prob and the density at x in *density.
//   0  success (prob clamped into [0, 1]); at x = 0 and x = 1 the density is 0, and far
//      tails (log density below -708.3964185) give exactly 0 or 1 with density 0;
//   1  a or b above 2147483647 (outputs untouched);
//  -1  x outside [0, 1], a <= 0, b <= 0 (or NaN), or a continued fraction that did not
//      settle within 400 terms where Paulson's normal approximation does not apply:
//      *prob = -1.0 and *density = 0.
int zibeta(double x, double a, double b, double* prob, double* density);

// zibeta at x with its complement y = 1 - x given as accurately as x: for points near 1
// formed as ratios (df/(df + t^2)), where 1 - x would keep only x's rounding. The same
// results and statuses; x or y equal to 0 gives the end values.
int zibeta_pair(double x, double y, double a, double b, double* prob, double* density);

// Beta request (fields x, p, a, b, tolerance and the operation word). One operation runs,
// chosen in the order probability (bit 1; also leaves the log density), quantile (bit 4),
// log density (bit 2); operation 0 is taken as 1. Status 1 when the request check fails
// (a <= 0, b <= 0, x outside [0, 1] for the probability, p outside [0, 1] for the
// quantile) or the operation fails; else 0. A word without any of the bits gives 0.
int zlogbet(DistRequest* r);

// ln of the beta density into *result: 0 on success (the missing value at x = 0 unless
// a = 1, and at x = 1 unless b = 1); 1 for x outside [0, 1], a <= 0 or b <= 0.
int zldnbet(double* result, double x, double a, double b);

}  // namespace qel
