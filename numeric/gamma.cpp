// Incomplete gamma function by its power series, Legendre's continued fraction for the
// upper tail, a continued fraction for the lower tail, Temme's uniform asymptotic expansion
// near the centre of shapes from 1e3 (SIAM J. Math. Anal. 10, 1979) and, for shapes of 1e9
// and more near the centre, the Wilson-Hilferty approximation (1931); the chi-square
// routines and c4 built on it; and the log-scale gamma request with an asymptotic
// expansion, a quadrature fallback and a quantile secant.
//
// Checked against R's pgamma, dgamma and qchisq (tests/fixtures/gamma_*.csv: shapes 1e-8
// to 3e12, x from 1e-300 to 3e12) and mpmath (c4), worst relative errors measured: the
// smaller tail 2.6e-13 near the centre of shapes 1e5 to 1e9 (tails near 1e-200; 2e-14
// within a few standard deviations); elsewhere its prefactor (w - 1) ln x - x - ln Gamma(w)
// is summed from terms as large as x, whose rounding (about 1e-16 times their size) is the
// tail's relative error; the Wilson-Hilferty band 4.8e-10 (shape 4e9, 30 standard
// deviations out); the density 2.5e-13; chi-square upper tails 1.4e-14 and quantiles
// 3.2e-15 (1.9e-16 up to 2e7 degrees of freedom); c4 3.4e-16; the request's quantile 1.2e-12.
#include "host/machine.h"
#include "numeric/gamma.h"

#include <cmath>
#include <cstdint>

#include "common/numbers.h"
#include "host/missing.h"
#include "numeric/noncentral_chisq.h"
#include "numeric/normal.h"
#include "numeric/quadrature.h"
#include "numeric/special.h"
#include "numeric/test_control.h"

namespace qel {
namespace {

constexpr double smallest_normal = 2.225073858507202e-308;
constexpr double exp_overflow = log_largest_double;
constexpr double rescale_high = 1.3407807929943e+154;
constexpr double rescale_low = 1.491668147e-154;
constexpr double huge_shape = 1e9;
constexpr int series_term_limit = 2000;
constexpr int fraction_step_limit = 1000;

// (w - 1) ln(x/w) + (w - x) for x within 30 % of w, as v (2 (w-1) s + (w - x) - 2) with
// v = (x - w)/(x + w) and ln(x/w) = 2 v (1 + s), s = v^2/3 + v^4/5 + ...: no term is formed
// whose rounding the large shape would multiply.
double centre_log_ratio(double x, double w)
{
    const double v = (x - w) / (x + w);
    const double v2 = v * v;
    double s = 0.0;
    double power = v2;
    for (int j = 1; j < 60; ++j) {
        const double term = power / (2.0 * j + 1.0);
        s += term;
        if (term <= 1e-17 * s) break;
        power *= v2;
    }
    return v * (2.0 * (w - 1.0) * s + (w - x) - 2.0);
}

// ln(x^(w-1) e^-x / Gamma(w)). Near the centre of a large shape the Stirling form avoids
// the cancellation between ln Gamma(w) and (w-1) ln x.
double log_prefactor(double x, double w)
{
    if (w >= 10.0 && std::fabs(x / w - 1.0) <= 0.3) {
        return centre_log_ratio(x, w) - 0.5 * std::log(w) - zlgbern(w) - ln_sqrt_2pi;
    }
    return (w - 1.0) * std::log(x) - x - zlgamma(w);
}

// e^g v, without rounding g + ln v while e^g is representable.
double scaled_tail(double g, double v)
{
    if (g > -708.0) return std::exp(g) * v;
    return std::exp(g + std::log(v));
}

// Bounded exponential of the density.
double bounded_exp(double g)
{
    if (g < -exp_overflow) return 0.0;
    if (g > exp_overflow) return largest_double;
    return std::exp(g);
}

// Power series S = sum x^n/(w (w+1) ... (w+n)); P(w, x) = e^G x S.
bool series(double x, double w, double tol, double* s)
{
    double term = 1.0 / w;
    double sum = term;
    for (int n = 1; n <= series_term_limit; ++n) {
        term *= x / (w + n);
        sum += term;
        if (term / sum <= tol) {
            *s = sum;
            return true;
        }
    }
    return false;
}

// 1/(1 + c1/(1 + c2/(1 + ...))) by the forward recurrence, rescaling by powers of two.
template <typename Coefficient>
bool fraction(Coefficient c, double tol, double* value)
{
    double a_prev = 0.0, a = 1.0, b_prev = 1.0, b = 1.0;
    double f_prev = 1.0;
    for (int k = 1; k <= fraction_step_limit; ++k) {
        const double ck = c(k);
        const double a_next = a + ck * a_prev;
        const double b_next = b + ck * b_prev;
        a_prev = a;
        b_prev = b;
        a = a_next;
        b = b_next;
        const double mb = std::fabs(b);
        if (mb > rescale_high || (mb < rescale_low && mb != 0.0)) {
            int e = 0;
            std::frexp(b, &e);
            a = std::ldexp(a, -e);
            b = std::ldexp(b, -e);
            a_prev = std::ldexp(a_prev, -e);
            b_prev = std::ldexp(b_prev, -e);
        }
        const double f = a / b;
        if (std::fabs(f - f_prev) < tol * f) {
            *value = f;
            return true;
        }
        f_prev = f;
    }
    return false;
}

// Legendre's continued fraction (Abramowitz and Stegun 6.5.31) scaled by 1/x:
// Q(w, x) = e^G F.
bool upper_fraction(double x, double w, double tol, double* value)
{
    return fraction(
        [x, w](int k) {
            const double j = static_cast<double>((k + 1) / 2);
            return (k % 2 == 1 ? j - w : j) / x;
        },
        tol, value);
}

// The lower-tail continued fraction: P(w, x) = e^G F.
bool lower_fraction(double x, double w, double tol, double* value)
{
    double f = 0.0;
    const bool ok = fraction(
        [x, w](int k) {
            if (k == 1) return -x / (w + 1.0);
            const double j = static_cast<double>(k / 2);
            if (k % 2 == 0) return j * x / ((w + 2.0 * j - 1.0) * (w + 2.0 * j));
            return -(w + j) * x / ((w + 2.0 * j) * (w + 2.0 * j + 1.0));
        },
        tol, &f);
    *value = x / w * f;
    return ok;
}

// The Wilson-Hilferty deviate ((x/a)^(1/3) - (1 - 1/(9a))) sqrt(9a), with the cube root
// less 1 formed as d/(c^2 + c + 1), d = (x - a)/a: at shapes of 1e9 and more sqrt(9a)
// would otherwise multiply the rounding of the cube root.
double wilson_hilferty_deviate(double x, double a)
{
    const double v = 9.0 * a;
    const double c = std::cbrt(x / a);
    const double c_minus_one = ((x - a) / a) / (c * c + c + 1.0);
    return (c_minus_one + 1.0 / v) * std::sqrt(v);
}

// Wilson-Hilferty with its first correction term: returns P and stores Q.
double wilhil(double a, double x, double* q)
{
    const double f = x / a;
    if (f > 1000.0) {
        *q = 0.0;
        return 1.0;
    }
    if (f < 0.001) {
        *q = 1.0;
        return 0.0;
    }
    const double v = 9.0 * a;
    const double rv = std::sqrt(v);
    const double r = wilson_hilferty_deviate(x, a);
    const double r2 = r * r;
    const double phi = 0.3989422804014327 * std::exp(-r2 / 2.0);
    const double correction = phi * (r * (r2 / 3.0 - 1.0) / 4.0 - (7.0 - r2 * (r2 + 4.0)) / (15.0 * rv)) / v;
    if (r > 0.0) {
        *q = zprbnrm(-r) - correction;
        return 1.0 - *q;
    }
    const double p = zprbnrm(r) + correction;
    *q = 1.0 - p;
    return p;
}

// Taylor coefficients in eta of C_0 .. C_3 of Temme's uniform asymptotic expansion
// (derived exactly by scripts/oracles/temme_gamma.py).
constexpr double temme_c0[] = {
    -0.33333333333333331,    0.083333333333333329,    -0.014814814814814815,  0.0011574074074074073,   0.00035273368606701942,
    -0.0001787551440329218,  3.9192631785224377e-05,  -2.185448510679992e-06, -1.85406221071516e-06,   8.2967113409530865e-07,
    -1.7665952736826078e-07, 6.7078535434014984e-09,  1.0261809784240309e-08, -4.3820360184533529e-09, 9.1476995822367902e-10,
    -2.5514193994946248e-11, -5.8307721325504256e-11, 2.4361948020667415e-11, -5.0276692801141755e-12, 1.1004392031956135e-13,
    3.3717632624009851e-13,  -1.3923887224181621e-13,
};
constexpr double temme_c1[] = {
    -0.0018518518518518519, -0.003472222222222222,   0.0026455026455026454,  -0.00099022633744855963, 0.00020576131687242798,
    -4.018775720164609e-07, -1.8098550334489977e-05, 7.6491609160811098e-06, -1.6120900894563446e-06, 4.647127802807434e-09,
    1.3786334469157209e-07, -5.7525456035177047e-08, 1.1951628599778148e-08, -1.7543241719747647e-11, -1.0091543710600413e-09,
    4.1627929918425828e-10, -8.5639070264929801e-11, 6.0672151016047582e-14, 7.1624989648114856e-12,  -2.9331866437714371e-12,
    5.9966963656836885e-13, -2.1671786527323313e-16,
};
constexpr double temme_c2[] = {
    0.0041335978835978834,   -0.0026813271604938273,  0.0007716049382716049,   2.0093878600823047e-06, -0.0001073665322636516,
    5.2923448829120125e-05,  -1.2760635188618728e-05, 3.4235787340961378e-08,  1.3721957309062934e-06, -6.2989921383800548e-07,
    1.4280614206064242e-07,  -2.0477098421990866e-10, -1.409252991086752e-08,  6.2289740849220218e-09, -1.3670488396617114e-09,
    9.428356159014678e-13,   1.2872252400089318e-10,  -5.5645956134363323e-11, 1.1975935546366981e-11, -4.1689782251838634e-15,
    -1.0940640427884595e-12, 4.6622399463901356e-13,
};
constexpr double temme_c3[] = {
    0.00064943415637860077,  0.00022947209362139917, -0.0004691894943952557,  0.00026772063206283885,  -7.5618016718839766e-05,
    -2.3965051138672968e-07, 1.1082654115347302e-05, -5.6749528269915965e-06, 1.4230900732435883e-06,  -2.7861080291528143e-11,
    -1.6958404091930278e-07, 8.0994649053880827e-08, -1.9111168485973655e-08, 2.3928620439808118e-12,  2.0620131815488797e-09,
    -9.460496661855133e-10,  2.1541049775774907e-10, -1.388823336813903e-14,  -2.1894761681963938e-11, 9.7909989511716844e-12,
    -2.1782191880180961e-12, 6.2088195734079008e-17,
};

double temme_polynomial(const double* c, int n, double eta)
{
    double s = 0.0;
    for (int j = n - 1; j >= 0; --j) s = s * eta + c[j];
    return s;
}

// Temme's uniform asymptotic expansion near the centre of a large shape, where the power
// series needs more than its term limit: with eta^2/2 = mu - ln(1 + mu), mu = x/w - 1,
//   Q(w, x) = erfc(eta sqrt(w/2))/2 + e^(-w eta^2/2)/sqrt(2 pi w) (C_0 + C_1/w + C_2/w^2 + C_3/w^3).
// Beyond w = 1e4 the omitted terms are below 1e-16 of the correction. mu - ln(1 + mu) is
// formed from v = (x - w)/(x + w) as 2v^2/(1 - v) - 2v^3 (1/3 + v^2/5 + ...), free of the
// cancellation of the direct form. Gives the smaller tail and whether it is the upper one.
constexpr double temme_min_shape = 1e4;
constexpr double temme_max_deviation = 0.25;  // |x/w - 1|

bool temme_applies(double x, double w) { return w >= temme_min_shape && std::fabs(x / w - 1.0) <= temme_max_deviation; }

// From a shape of 1e3 the expansion is as close as the series and Legendre's fraction
// (within 1e-14 of 50-digit values over the band, nearer at the centre, where they
// gather rounding over some 300 terms), at the cost of one erfc and one exp instead of
// terms that grow as the root of the shape: the tolerance-factor integrals ask for it at
// every node. From 1e5 the series needs more than its 2000 terms just below the mean, and
// by 1e9 the fraction has gathered rounding of up to 1e-11.
constexpr double temme_preferred_shape = 1e3;

bool temme_preferred(double x, double w)
{
    return w >= temme_preferred_shape && w < huge_shape && std::fabs(x / w - 1.0) <= temme_max_deviation;
}

double temme_tail(double x, double w, bool* upper)
{
    const double v = (x - w) / (x + w);
    const double v2 = v * v;
    double s = 0.0;
    double power = 1.0;
    for (int j = 1; j < 40; ++j) {
        const double term = power / (2.0 * j + 1.0);
        s += term;
        if (term <= 1e-17 * s) break;
        power *= v2;
    }
    const double half_eta2 = 2.0 * v2 / (1.0 - v) - 2.0 * v2 * v * s;  // mu - ln(1 + mu)
    const double eta = std::copysign(std::sqrt(2.0 * half_eta2), v);
    constexpr int n = static_cast<int>(sizeof(temme_c0) / sizeof(temme_c0[0]));
    const double series_sum =
        temme_polynomial(temme_c0, n, eta) +
        (temme_polynomial(temme_c1, n, eta) + (temme_polynomial(temme_c2, n, eta) + temme_polynomial(temme_c3, n, eta) / w) / w) / w;
    const double correction = std::exp(-w * half_eta2) / std::sqrt(2.0 * pi * w) * series_sum;
    const double z = std::fabs(eta) * std::sqrt(w / 2.0);
    *upper = eta > 0.0;
    // Q = erfc(eta sqrt(w/2))/2 + R; P = erfc(-eta sqrt(w/2))/2 - R
    return 0.5 * zferfc(z) + (*upper ? correction : -correction);
}

bool in_wilson_hilferty_band(double x, double w) { return w >= huge_shape && std::fabs(x - w) <= 0.02 * w + 0.7 * std::sqrt(w); }

// ln(1 + x), with -1 giving a large negative number instead of -inf.
double SpecialLog1PlusX(double x)
{
    if (x == -1.0) return -1.3407807929943e+154;
    return zln1px(x);
}

// ---------------------------------------------------------------- the request

// Wilson-Hilferty on the log scale, without the correction term.
int lwilhil(DistRequest* r, double w)
{
    const double z = wilson_hilferty_deviate(r->x, w);
    double log_density = 0.0;
    r->gamma.method = gamma_method_wilson_hilferty;
    return zlognrm(z, &r->log_lower, &r->log_upper, &log_density);
}

int zsergam(DistRequest* r, double w, double* value)
{
    double s = 0.0;
    if (!series(r->x, w, r->tolerance, &s)) return 1;
    *value = r->x * s;
    return 0;
}

int zcnf1gm(DistRequest* r, double w, double* value) { return upper_fraction(r->x, w, r->tolerance, value) ? 0 : 1; }

int zcnf2gm(DistRequest* r, double w, double* value) { return lower_fraction(r->x, w, r->tolerance, value) ? 0 : 1; }

// The log of the tail at shape a from the tail at the working shape a + 1, whose
// prefactor is g: P(a) = P(a+1) + e^g, Q(a) = Q(a+1) - e^g.
double unshift(double log_tail, double g, bool upper)
{
    if (upper) return log_tail + SpecialLog1PlusX(-std::exp(g - log_tail));
    return zlnSumOfExp(log_tail, g);
}

void store_tails(DistRequest* r, double log_tail, bool upper)
{
    r->gamma.tail_value = log_tail;
    const double other = SpecialLog1PlusX(-std::exp(log_tail));
    if (upper) {
        r->log_upper = log_tail;
        r->log_lower = other;
    } else {
        r->log_lower = log_tail;
        r->log_upper = other;
    }
}

// Method choice on the log scale, as in zigamma.
int zbsgam(DistRequest* r)
{
    const double x = r->x;
    const bool shifted = r->a < 1.0;
    const double w = shifted ? r->a + 1.0 : r->a;
    r->gamma.shifted = shifted ? 1 : 0;
    r->gamma.shape_minus_one = w - 1.0;
    const double g = log_prefactor(x, w);
    r->log_density = g;
    if (in_wilson_hilferty_band(x, w)) return lwilhil(r, w);
    const bool upper = w < x && x > 1.0;
    double value = 0.0;
    if (upper) {
        if (zcnf1gm(r, w, &value) != 0) return 1;
        r->gamma.method = gamma_method_upper_fraction;
    } else if (w < huge_shape && zsergam(r, w, &value) == 0) {
        r->gamma.method = gamma_method_series;
    } else {
        if (zcnf2gm(r, w, &value) != 0) return 1;
        r->gamma.method = gamma_method_lower_fraction;
    }
    if (shifted) value += upper ? -1.0 : 1.0;  // Q(a) = Q(a+1) - e^G, P(a) = P(a+1) + e^G
    if (!(value > 0.0)) return 1;
    const double log_tail = g + std::log(value);
    if (!(log_tail <= 0.0)) return 1;
    store_tails(r, log_tail, upper);
    return 0;
}

// Asymptotic expansion of the upper tail for x >= 100 a.
int zasgam(DistRequest* r)
{
    const double x = r->x, a = r->a;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1;; ++k) {
        if (k >= 100) return 1;
        term *= -(k - a) / x;
        if (!(std::fabs(term) > 1e-12 * std::fabs(sum))) break;
        sum += term;
    }
    r->log_density = (a - 1.0) * std::log(x) - x - zlgamma(a);
    r->gamma.method = gamma_method_asymptotic;
    store_tails(r, fmin(std::log(sum) + r->log_density, 0.0), true);
    return 0;
}

// Integrand of zintgam: t^(w-1) e^-t relative to its value at t = w, scaled by the
// problem's running exponent. Taking it relative to the peak keeps the exponent small,
// so that its rounding is not multiplied by a large shape.
int fntrgam(double t, void* data, double* value)
{
    auto* r = static_cast<DistRequest*>(data);
    QuadratureProblem* q = r->quadrature;
    const double w = r->gamma.shape_minus_one + 1.0;
    const double e = r->gamma.shape_minus_one * zln1px((t - w) / w) - (t - w);
    if (e > static_cast<double>(q->integrand_exponent)) {
        if (!(std::fabs(e) <= 2147483647.0)) return 1;
        q->integrand_exponent = static_cast<std::int32_t>(std::trunc(e));
    }
    *value = std::exp(e - static_cast<double>(q->integrand_exponent));
    return 0;
}

// (w - 1) ln w - w - ln Gamma(w): the log of the regularized integrand at its peak.
double log_peak_density(double w)
{
    if (w >= 10.0) return -0.5 * std::log(w) - zlgbern(w) - ln_sqrt_2pi;
    return (w - 1.0) * std::log(w) - w - zlgamma(w);
}

// The upper tail as the integral of the density over [x, inf).
int zintgam(DistRequest* r)
{
    const double x = r->x;
    const bool shifted = r->a < 1.0;
    const double w = shifted ? r->a + 1.0 : r->a;
    r->gamma.shifted = shifted ? 1 : 0;
    r->gamma.shape_minus_one = w - 1.0;
    r->gamma.log_peak = (w - 1.0) * std::log(w) - w;
    double start = fmax(w - 1.0, 0.0);
    if (start < x) start = x * (1.0 / w + 1.0);
    QuadratureProblem q = quadrature_problem({.lower_limit = x,
                                              .start_point = start,
                                              .initial_step = 1.0 / fmax(1.0, std::log(w)),
                                              .tolerance = r->tolerance,
                                              .halving_limit = 30},
                                             fntrgam, r);
    double estimate = 0.0;
    const int status = integrate_through(&q, &r->quadrature, &estimate);
    if (status != 0 || !(estimate > 0.0)) return 1;
    double log_upper = static_cast<double>(q.current_exponent) + std::log(estimate) + log_peak_density(w);
    if (shifted) log_upper = unshift(log_upper, log_prefactor(x, w), true);
    log_upper = fmin(log_upper, 0.0);
    if (std::isnan(log_upper)) return 1;
    r->gamma.method = gamma_method_integration;
    store_tails(r, log_upper, true);
    return 0;
}

int ComputeTheProbability(DistRequest* r)
{
    const double x = r->x, a = r->a;
    if (!(x >= 0.0) || !(a > 1e-9)) return 1;
    if (x == 0.0) {
        r->log_lower = -largest_double;
        r->log_upper = 0.0;
        r->log_density = a < 1.0 ? largest_double : (a == 1.0 ? 0.0 : -largest_double);
        return 0;
    }
    r->tolerance = fmax(r->tolerance, 5.0 * unit_roundoff);
    int status = 1;
    if (x / a >= 100.0 && a >= 0.5) status = zasgam(r);
    if (status != 0) status = zbsgam(r);
    if (status != 0) status = zintgam(r);
    if (status != 0) return 1;
    if (!(r->log_lower <= 0.0) || !(r->log_upper <= 0.0)) return 1;
    return 0;
}

// Secant in ln x on the log odds ln P - ln Q, from a multiplicative walk that brackets p.
int ComputeTheQuantile(DistRequest* r)
{
    const double p = r->p, a = r->a;
    if (!(a > 1e-9) || !(p > 0.0) || p > 1.0 - 1.053671212772351e-08) return 1;
    r->up_factor = 1.5;
    r->down_factor = 0.7;
    const double log_p = std::log(p);
    const double target = log_p - zln1px(-p);
    double x1 = fmax(a + zprobit(p) * std::sqrt(a), 1.0);
    r->x = x1;
    if (ComputeTheProbability(r) != 0) return 1;
    if (r->log_lower == log_p) return 0;
    const bool up = log_p > r->log_lower;
    const double factor = up ? r->up_factor : r->down_factor;
    double x0 = x1;
    double l0 = 0.0;
    double l1 = r->log_lower - r->log_upper;
    for (int step = 0; step < 50; ++step) {
        x0 = x1;
        l0 = l1;
        x1 *= factor;
        r->x = x1;
        if (ComputeTheProbability(r) != 0) return 1;
        l1 = r->log_lower - r->log_upper;
        if (up ? !(log_p > r->log_lower) : !(log_p < r->log_lower)) break;
    }
    for (int iteration = 0; iteration < 70; ++iteration) {
        const double lx = std::log(x1) + (target - l1) / (l0 - l1) * (std::log(x0) - std::log(x1));
        const double x = std::exp(lx);
        if (!(x >= smallest_normal)) return 1;
        r->x = x;
        if (ComputeTheProbability(r) != 0) return 1;
        if (std::fabs(x - x1) < 1e-07 * fmax(std::fabs(x), r->scale_floor)) return 0;
        x0 = x1;
        l0 = l1;
        x1 = x;
        l1 = r->log_lower - r->log_upper;
    }
    return 1;
}

}  // namespace

int zigamma(double x, double a, double* P, double* Q, double* density)
{
    const double tol = 5.0 * unit_roundoff;
    auto fail = [&]() {
        *P = -2.0;
        *Q = -2.0;
        *density = 0.0;
        return 1;
    };
    long& countdown = numeric_test_control().zigamma_failure_countdown;
    if (countdown > 0 && --countdown == 0) return fail();
    if (!(a >= 0.0) || !(x >= 0.0)) return fail();
    if (a == 0.0) {
        *P = 1.0;
        *Q = 0.0;
        *density = 0.0;
        return 0;
    }
    if (x == 0.0) {
        *P = 0.0;
        *Q = 1.0;
        *density = a == 1.0 ? 1.0 : 0.0;
        return 0;
    }
    const bool shifted = a < 1.0;
    const double w = shifted ? a + 1.0 : a;
    const double g = log_prefactor(x, w);
    bool upper = w < x && x > 1.0;
    double tail = 0.0;
    if (in_wilson_hilferty_band(x, w)) {
        double q = 0.0;
        const double p = wilhil(w, x, &q);
        upper = q < p;
        tail = upper ? q : p;
    } else {
        // the series or fraction value V with the tail e^G V; after a shift the tail at a is
        // e^G (V - 1) (upper) or e^G (V + 1) (lower)
        double v = 0.0;
        bool uniform = false;
        if (temme_preferred(x, w)) {
            uniform = true;
        } else if (upper ? upper_fraction(x, w, tol, &v) : w >= huge_shape ? lower_fraction(x, w, tol, &v) : series(x, w, tol, &v)) {
            if (!upper && w < huge_shape) v *= x;
        } else if (temme_applies(x, w)) {
            // near the centre of a large shape the series and the fraction run out of
            // terms (no shift at such shapes)
            uniform = true;
        } else {
            return fail();
        }
        if (uniform) {
            tail = temme_tail(x, w, &upper);
        } else {
            if (shifted) v += upper ? -1.0 : 1.0;
            tail = scaled_tail(g, v);
        }
    }
    const double eg = bounded_exp(g);
    const double d = shifted ? eg * (w - 1.0) / x : eg;
    tail = fmin(fmax(tail, 0.0), 1.0);
    *P = upper ? 1.0 - tail : tail;
    *Q = upper ? tail : 1.0 - tail;
    *density = d;
    return 0;
}

double zpgx2f(double x, double df)
{
    double p = 0.0, q = 0.0, d = 0.0;
    if (zigamma(x / 2.0, df / 2.0, &p, &q, &d) != 0) return missing_value;
    return q;
}

double zpgx2(double x, int df) { return zpgx2f(x, static_cast<double>(df)); }

double zpgx2DF1(double x)
{
    if (x <= smallest_normal) return 1.0;
    return zpgx2f(x, 1.0);
}

int zqc(double p, double df, double* x)
{
    if (!(p >= 0.0) || p >= 0.9999999999999 || !(df > 0.0) || df >= 1e14) return 1;
    if (p == 0.0) {
        *x = 0.0;
        return 0;
    }
    const double l = df / 2.0;
    const double q = fmin(p, 1.0 - p);
    const double v = 1e-07 * q;
    // Abramowitz and Stegun 26.2.22
    const double t = std::sqrt(-2.0 * std::log(q));
    double z = t - (2.30753 + 0.27061 * t) / (1.0 + 0.99229 * t + 0.04481 * t * t);
    if (p < 0.5) z = -z;
    // Wilson-Hilferty start, or the small-x form P ~ y^l / Gamma(l + 1)
    const double h = 1.0 - 1.0 / (9.0 * l) + z / std::sqrt(9.0 * l);
    double y = h > 0.0 ? l * h * h * h : std::exp((std::log(p * l) + zlgamma(l)) / l);
    if (!(y > smallest_normal)) y = l;
    const double m = fmax(l - 1.0, 0.0);
    for (int evaluation = 1; evaluation <= 11; ++evaluation) {
        if (!(y > smallest_normal)) return 1;
        double pp = 0.0, qq = 0.0, f = 0.0;
        if (zigamma(y, l, &pp, &qq, &f) != 0) return 1;
        if (qq == 0.0 || f == 0.0) {
            y /= 2.0;
            continue;
        }
        if (pp == 0.0) {
            y *= 2.0;
            continue;
        }
        if (pp == 1.0) return 1;
        double diff = p - pp;
        if (p < 0.2) {
            y = y * std::pow(p / pp, pp / (y * f));
        } else if (p > 0.8) {
            // Newton on ln Q, with Q as zigamma computed it rather than 1 - P (which has
            // lost the digits of a small upper tail); 1 - p is exact here
            diff = qq - (1.0 - p);
            y = y - zln1px(-diff / qq) * qq / f;
        } else {
            y = y + diff / (diff / 2.0 * (m / y - 1.0) + f);
        }
        if (std::fabs(diff) <= v) {
            *x = 2.0 * y;
            return 0;
        }
    }
    return 1;
}

int zqcl(double p, double df, double* x)
{
    if (!(p >= 0.0) || p >= 1.0 || !(df > 0.0)) return 1;
    if (p == 0.0) {
        *x = 0.0;
        return 0;
    }
    DistRequest r{};
    r.operation = dist_quantile;
    r.p = p;
    r.df = df;
    r.nc = 0.0;
    const int status = zlogcnc(&r);
    *x = r.x;
    return status;
}

int zqc4(double n, double* c4)
{
    if (!(n >= 1.0)) {
        *c4 = missing_value;
        return 1;
    }
    if (n == 1.0) {
        *c4 = 1.0;
        return 0;
    }
    if (n >= 10000.0) {
        const double e = 1.0 / n;
        const double e2 = e * e, e3 = e2 * e, e4 = e3 * e, e5 = e4 * e, e6 = e5 * e, e7 = e6 * e;
        *c4 = 1.0 - (1.0 / 4.0) * e - (7.0 / 32.0) * e2 - (19.0 / 128.0) * e3 - (101.0 / 2048.0) * e4 + (161.0 / 8192.0) * e5 -
              (2355.0 / 65536.0) * e6 - (47883.0 / 262144.0) * e7;
        return 0;
    }
    const double z = n / 2.0;
    double d = 0.0;  // ln Gamma(z) - ln Gamma(z - 1/2)
    if (z >= 10.0) {
        // Stirling's series for both: the large logarithms cancel in closed form, where
        // their difference would lose the digits of ln Gamma(z)
        d = 0.5 * std::log(z) - (z - 1.0) * zln1px(-0.5 / z) - 0.5 + zlgbern(z) - zlgbern(z - 0.5);
    } else {
        d = zlgamma(z) - zlgamma(z - 0.5);
    }
    *c4 = std::sqrt(2.0 / (n - 1.0)) * std::exp(d);
    return 0;
}

int zldngam(double x, double a, double* out)
{
    if (!(x >= 0.0) || !(a > 0.0)) return 1;
    if (x == 0.0) {
        *out = a == 1.0 ? 0.0 : missing_value;
        return 0;
    }
    *out = log_prefactor(x, a);
    return 0;
}

int zloggam(DistRequest* r)
{
    const std::int32_t op = r->operation;
    if (op < 1 || op > 7) return 1;
    r->tolerance = fmax(r->tolerance, 8.881784197001256e-16);
    r->scale_floor = fmax(r->scale_floor, 2.225073858507202e-305 / r->tolerance);
    if ((op & dist_quantile) != 0) {
        const int status = ComputeTheQuantile(r);
        r->operation = op;
        return status;
    }
    if ((op & dist_probability) != 0) {
        const int status = ComputeTheProbability(r);
        if (status != 0) return status;
    }
    if ((op & dist_log_density) != 0) return zldngam(r->x, r->a, &r->log_density);
    return 0;
}

}  // namespace qel
