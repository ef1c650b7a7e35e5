// The noncentral chi-square law chi'^2(df, nc): the plain distribution function zplbcnc
// (the Poisson mixture of incomplete gammas summed both ways from a start index), the
// log-scale request zlogcnc (both log tails by the same series on the log scale, or by
// scaled quadrature of the density; the log density; the quantile), the log density
// zldncnc, and zbess, ln I_nu for orders above -2. Re-entrant.
#pragma once
#include "numeric/distrequest.h"
#include "numeric/special.h"

namespace qel {

// P = P(X <= x), Q = 1 - P. 0 ok; 1 refused (x < 0, df <= 0, nc < 0: P and Q missing) or
// failed; -1 the series did not settle within 1000 terms (P and Q the start values).
int zplbcnc(double x, double df, double nc, double* P, double* Q);

// Noncentral chi-square request: fields operation, x, p, df, nc, tolerance, scale_floor.
// Operation bits 1 probability, 2 log density, 4 quantile (alone). Status 0 ok, 1 refused
// or failed.
int zlogcnc(DistRequest* r);

// ln f(x) into *logf: 0 ok, otherwise the failing status of the Bessel or gamma routine.
int zldncnc(double x, double df, double nc, double* logf);

// Integrand of the request's quadrature (twice the density, scaled; data = the request).
int fntrcnc(double t, void* data, double* value);

// ln I_nu(x) (mode 2) for orders above -2: orders below 0 by the recurrence
// I_nu = I_(nu+2) + (2 (nu + 1)/x) I_(nu+1). Status of zibess.
int zbess(BesselRequest* b);

}  // namespace qel
