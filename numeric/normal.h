// The standard normal law and its relatives: error functions, distribution function,
// quantile, log tails, close differences, the inverse Gaussian distribution function,
// negative-log-likelihood kernels of normal and smallest-extreme-value observations with
// their derivative weights, and a finite normal mixture. Pure functions of their
// arguments, except the mixture, which works on a caller-owned record.
#pragma once
#include <cstdint>

namespace qel {

// ---- error functions and the distribution function ----
// Cody's rational Chebyshev erf (kind 0) and erfc (kind 1), result in *result.
void calerf(double x, int kind, double* result);
double zferf(double x);
double zferfc(double x);
double zprbnrm(double x);  // Phi(x), full relative accuracy in the lower tail
// exp(x^2) erfc(x), Cody's rational factor without the exponential (x >= 0; below 0 it
// is formed as 2 exp(x^2) - exp(x^2) erfc(-x), which overflows beyond about -26.6).
double zerfcx(double x);

// ---- quantile ----
// Phi^-1(p). Never fails: p = 0 gives -37.64030867301702, p = 1 gives
// 7.941345326170997; p outside [0, 1] (or NaN) gives a NaN.
double zprobit(double p);

// ---- logarithms of the tails and density ----
// ln Phi(x), ln(1 - Phi(x)), ln phi(x); status 1 when the Mills ratio fails.
int zlognrm(double x, double* lnLower, double* lnUpper, double* lnDensity);

// One side of zlognrm: ln Phi(x) (`lower`) or ln(1 - Phi(x)), with the same bits as
// zlognrm gives for that side; the status as zlognrm's.
int zlognrm_side(double x, bool lower, double* ln_side);

// Phi(a) - Phi(b) with d = a - b given separately (kept exact by the caller).
double DiffNormal(double a, double b, double d);

// Distribution function at t of the inverse Gaussian law with mean 1 and shape lambda.
double zprbigs(double t, double lambda);

// ---- negative-log-likelihood kernels of one standardised observation ----
// Codes: 0 exact observation z[0]; -1 censored on the right at z[0]; -2 censored on the
// left at z[0]; -3 known to lie in [z[0] - z[1], z[0] + z[1]]. The third argument is not
// read. Value kernels store -ln(likelihood) in *out; weight kernels store derivatives in
// w: for codes 0, -1, -2 w[0] = dK/dz and w[1] = d2K/dz2; for code -3 the derivatives
// with respect to centre and half-width: w[0] = K_c, w[1] = K_h, w[2] = K_cc,
// w[3] = K_ch, w[4] = K_hh.
int zprblnm(int code, const double* z, const void* unused, double* out);     // normal
int zprblnmLog(int code, const double* z, const void* unused, double* out);  // normal, via zlognrm
int zprbwnm(int code, const double* z, const void* unused, double* w);
int zprbwnmLog(int code, const double* z, const void* unused, double* w);
int zprblwb(int code, const double* z, const void* unused, double* out);  // smallest extreme value
int zprbwwb(int code, const double* z, const void* unused, double* w);

// ---- finite mixture of normal laws ----
// Caller-owned request, zero-filled before first use.
struct MixtureRequest {
    std::int32_t state;           // bit value 1: tables validated (validation skipped)
    std::int32_t operation;       // bit value 2: quantile; otherwise probabilities and density
    std::int32_t quantile_mode;   // work: 1 lower tail, 2 interior, 3 upper tail
    double x;                     // the point (input), or the quantile (output)
    double target;                // work: log probability the quantile search matches
    double p;                     // probability whose quantile is wanted
    std::int32_t count;           // number of components k
    double* weights;              // k mixing probabilities in (0, 1], summing to 1
    double* means;                // k means (reordered by ascending mean for a quantile)
    double* standard_deviations;  // k standard deviations >= 0
    double log_lower;             // output ln P(X <= x)
    double log_upper;             // output ln P(X > x)
    double log_density;           // output ln f(x)
};
// Status 0 on success. Table errors (outputs untouched), with 0-based index i:
// k + i weight i not in (0, 1]; 10k weights do not sum to 1; 2k + i standard deviation i
// negative; 1 no components or no tables. Status 1 also when an evaluation fails (the
// three outputs missing) or the quantile search does not finish (last point in x).
int zmxnorm(MixtureRequest* req);

}  // namespace qel
