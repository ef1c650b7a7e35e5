// Student t and F quantiles, the beta quantile they rest on, and the two-sided t
// probability. Pure functions of their arguments.
#pragma once

namespace qel {

// x with I_x(a, b) = p in *x, to the rounding of I (a search to |I - p| < 1e-7 p, then
// Newton steps). 0 on success; 1 (with *x = -1.0) for p outside [0, 1], a <= 0 or b <= 0,
// when zibeta fails, or when 30 evaluations do not settle.
int zprobin(double p, double a, double b, double* x);

// The t quantile: P(T <= *t) = p for T with df degrees of freedom. 0 on success; 1 for
// p <= 0, p >= 1 or df <= 0 (*t untouched) or a failed beta quantile (*t = 0).
int zqt(double p, double df, double* t);

// f with P(F > f) = p for F with (d1, d2) degrees of freedom; -1.0 for d1 <= 0, d2 <= 0,
// p <= 0, p > 1 or a failed beta quantile; 1.7976931348623157e+308 when the beta
// quantile is 0.
double zqunf(double p, double d1, double d2);

// The two-sided t probability P(|T| >= sqrt(s)) = I_(df/(df+s))(df/2, 1/2), s being the
// squared t statistic; -2.0 when the incomplete beta fails (s < 0 included).
double zpgt2(double s, int df);
double zpgt2f(double s, double df);
// The same with a status: 0 ok; -1 for s < 0 or df <= 0; -2 when the incomplete beta
// fails. *prob holds the missing value on every failure.
int zpgt2New(double s, double df, double* prob);

}  // namespace qel
