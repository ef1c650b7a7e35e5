// Elementary and special functions of the numerical library: pure functions of IEEE
// doubles (no state, no host calls). Failures follow what each routine's callers expect:
// a status (0 success, 1 failure) with the value through an out-argument, a sentinel
// return value, or the missing value written to the out-argument.
#pragma once
#include <cstdint>

namespace qel {

// ---- elementary functions accurate near zero ----
double zexpm1(double x);                 // exp(x) - 1
double zln1px(double x);                 // ln(1 + x)
double zlnSumOfExp(double a, double b);  // ln(e^a + e^b) without overflow

// ---- gamma and beta family ----
// Gamma(x) in *g; status 1 with the missing value at poles and on overflow.
int zgamma(double x, double* g);
// ln Gamma(x); the sentinel -99 for x <= 2.225073858507202e-308 (callers test for it).
double zlgamma(double x);
// Stirling remainder ln Gamma(x) - [(x - 1/2) ln x - x + ln(2 pi)/2], for large x.
double zlgbern(double x);
// ln B(a, b); the sentinel 99 when a <= 0 or b <= 0.
double zlbeta(double a, double b);
// Multivariate log-gamma ln Gamma_p(a); status 1 leaves the missing value in *out.
int zlgammaMV(double a, int p, double* out);
// Multivariate log-beta ln B_p(a, b); status 1 leaves *out unwritten.
int zlbetaMV(double a, double b, int p, double* out);

// ---- polygamma ----
// Digamma psi(x) in *r; status 1 with the missing value at (or next to) poles.
int zdigama(double x, double* r);
// Trigamma psi'(x); at poles *fail = 1 and the result is -1e35.
double ztigama(double x, int* fail);

// ---- normal Mills ratio ----
// R(x) = (1 - Phi(x)) / phi(x) in *r; status 1 when the continued fraction (x >= 5)
// does not settle within its step limit (the last convergent is still stored).
int zmillsr(double x, double* r);

// ---- modified Bessel function of the first kind ----
// Request and work record of zibess. The caller sets x, order and mode; every other
// field is work written by zibess.
struct BesselRequest {
    double x;                    // argument, x >= 0
    double half;                 // x/2
    double half_squared;         // (x/2)^2
    double order;                // nu >= 0
    double fraction;             // nu - trunc(nu)
    double two_over_x;           // 2/x, for the recurrence
    double working_order;        // order at which the series or an expansion is evaluated
    double upper_value;          // log I at (start index + fraction + 1)
    double lower_value;          // log I at (start index + fraction)
    double result;               // the result, as asked by mode
    std::int32_t integer_order;  // trunc(nu)
    std::int32_t start_index;    // highest integer index of the backward recurrence
    std::int32_t scaled;         // 1 when the working log value is ln(e^-x I_nu(x))
    std::int32_t mode;           // 0: I_nu(x); 1: e^-x I_nu(x); 2: ln I_nu(x)
    std::int32_t status;         // 0 or 1, as returned
};
// Status 1 for a negative (or NaN) argument or order (result -1.7976931348623157e+308),
// for a series or expansion that did not settle (value still computed), and for an
// overflowing final exponential (result keeps the log value).
int zibess(BesselRequest* req);

}  // namespace qel
