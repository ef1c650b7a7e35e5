// Noncentral F: P(F <= x) = sum_j w_j I_y(a + j, b), y = d1 x/(d1 x + d2), a = d1/2,
// b = d2/2, w_j the Poisson(nc/2) weights, summed both ways from a start index above the
// Poisson mode with one-step recurrences of the weights and the beta increments. The
// request form runs the same series on the log scale, or integrates over the noncentral
// chi-square numerator in scaled form when nc > 500 or the series fails.
//
// Checked against R's pf, df and qf with ncp in the central and regular cases
// (tests/fixtures/ncf_r.csv, ncf_quantile.csv: d1 0.5 to 250, d2 1 to 3000, nc to 900) and
// mpmath's Poisson mixture in the far tails (ncf_mpmath.csv: logs of the tails down to
// -195), worst measured: the log tails 3.9e-15 relative against mpmath (R's own small
// noncentral tails are off by up to 1e-3 there; 7.8e-9 apart from it in its regular group),
// the log density 1.3e-15; the quantile 6.6e-7 noncentral (the search stops within 1e-6)
// and 2e-10 central near p = 1 (one beta quantile).
#include "host/machine.h"
#include "numeric/noncentral_f.h"

#include <cmath>
#include <cstdint>

#include "common/numbers.h"
#include "host/missing.h"
#include "numeric/beta.h"
#include "numeric/gamma.h"
#include "numeric/noncentral_chisq.h"
#include "numeric/normal.h"
#include "numeric/quadrature.h"
#include "numeric/special.h"
#include "numeric/tdist.h"

namespace qel {
namespace {

constexpr double small_step = 1.053671212772351e-08;
constexpr double exp_underflow = log_smallest_normal;
constexpr double exp_overflow = log_largest_double;
// The request form refuses d1 or d2 at or below this bound, which is 2^-10. The plain routines
// have their own limits.
constexpr double df_floor = 0.0009765625;
// Counts backward and forward terms of mixture_sum together, not per direction.
constexpr int term_limit = 1000;

// y = d1 x/(d1 x + d2) and its complement, each formed directly.
void beta_variable(double x, double d1, double d2, double* y, double* yc)
{
    // Dividing the smaller of d1 and d2 by the larger keeps c at most 1. With d1 = 2, d2 = 10, x =
    // 3: c = 0.2, yc = 1/1.6 = 0.625 and y = 0.6 * 0.625 = 0.375, which is 6/16.
    if (d2 > d1) {
        const double c = d1 / d2;
        *yc = 1.0 / (1.0 + c * x);
        *y = c * x * *yc;
    } else {
        const double c = d2 / d1;
        *y = x / (c + x);
        *yc = c / (c + x);
    }
}

// ln D_H = ln(y^(a+H) yc^b / ((a + H) B(a + H, b))).
double log_start_increment(double y, double yc, double a, double b, double H)
{
    double ly = 0.0, lyc = 0.0;
    // The log of the larger of the pair is taken as ln(1 - smaller), so it keeps its digits when
    // that value is close to 1.
    if (y <= yc) {
        ly = std::log(y);
        lyc = zln1px(-y);
    } else {
        lyc = std::log(yc);
        ly = zln1px(-yc);
    }
    // D_H is the drop I_y(a + H, b) - I_y(a + H + 1, b). Stepping it by one-term recurrences
    // therefore gives every other I_y(a + j, b) from the one at H.
    return (a + H) * ly + b * lyc - std::log(a + H) - zlbeta(a + H, b);
}

// The two-directional sum of the series relative to the start value: backward terms add
// w_j sum_(i=j..H-1) D_i, forward terms subtract w_j sum_(i=H..j-1) D_i.
bool mixture_sum(double y, double a, double b, double lambda, double H, double wH, double DH, double tol, double* sum)
{
    // S collects w_j (I_y(a + j, b) - I_y(a + H, b)). The Poisson weights sum to 1, so the caller
    // gets the mixture by adding S to I_y(a + H, b); the term j = H contributes nothing.
    double S = 0.0;
    int k = 0;
    // The value 1 for tb and tf is a seed that lets the loop start while S is still 0. A direction
    // whose term falls below the tolerance has its term set to 0 and is not resumed. With H = 0
    // the backward side ends on its first pass.
    double n = H, wb = wH, Db = DH, Cb = 0.0, tb = 1.0;
    double m = H, wf = wH, Df = DH, Cf = 0.0, tf = 1.0;
    while (std::fabs(tb) + std::fabs(tf) > std::fabs(tol * S)) {
        if (n >= 1.0 && std::fabs(tb) > std::fabs(tol * S)) {
            // D_(n-1) = D_n (a + n)/((a + b + n - 1) y) and w_(n-1) = w_n n/lambda. Cb must take
            // the stepped Db before the product is formed, since I_y(a + n - 1, b) exceeds the
            // start value by D_(n-1) + ... + D_(H-1).
            Db = Db * (a + n) / ((b + a + n - 1.0) * y);
            Cb += Db;
            wb = wb * n / lambda;
            tb = wb * Cb;
            S += tb;
            n -= 1.0;
            ++k;
        } else {
            tb = 0.0;
        }
        if (std::fabs(tf) > std::fabs(tol * S)) {
            // Here the old Df is used before it is stepped: I_y(a + m + 1, b) lies below the start
            // value by D_H + ... + D_m. Moving the Df update ahead of this line would shift each
            // increment by one index.
            Cf -= Df;
            wf = wf * lambda / (m + 1.0);
            tf = wf * Cf;
            S += tf;
            ++k;
            Df = Df * y * (m + a + b) / (m + 1.0 + a);
            m += 1.0;
        } else {
            tf = 0.0;
        }
        // On this exit *sum is left unwritten, so callers must set their own start value.
        if (k >= term_limit) return false;
    }
    *sum = S;
    return true;
}

// The mean needs d2 > 2 and the standard deviation d2 > 4; the small margins keep the divisors d2
// - 2 and d2 - 4 away from 0. For d1 = 4, d2 = 10, nc = 0 the mean is 2.5 * 4/8 = 1.25, and the
// deviation is sqrt((2 + 1)/6) * 1.25 * sqrt(2) = 1.25.
void CalculateTheMeanAndStdDeviation(DistRequest* r)
{
    const double d1 = r->d1, d2 = r->d2, nc = r->nc;
    if (d2 <= 2.0 + small_step) {
        r->mean = missing_value;
        r->standard_deviation = missing_value;
        return;
    }
    r->mean = (d2 / d1) * (d1 + nc) / (d2 - 2.0);
    if (d2 <= 4.0 + small_step) {
        r->standard_deviation = missing_value;
        return;
    }
    r->standard_deviation =
        std::sqrt(((d1 + 2.0 * nc) * (d2 - 2.0) / (d1 + nc) / (d1 + nc) + 1.0) / (d2 - 4.0)) * r->mean * 1.4142135623730951;
}

// Both log tails by the series: the tails of I_y(a + H, b) come from zlogbet and are corrected by
// the S of mixture_sum. Needs nc > 0, because ln lambda is taken. A return of 1 is not final, as
// ComputeTheProbability then turns to zintfnc.
int zserfnc(DistRequest* r)
{
    const double tau = fmax(r->tolerance, 5.0 * unit_roundoff);
    r->tolerance = tau;
    const double a = r->d1 / 2.0, b = r->d2 / 2.0, lambda = r->nc / 2.0;
    double y = 0.0, yc = 0.0;
    beta_variable(r->x, r->d1, r->d2, &y, &yc);
    // Written as a negated comparison so that a NaN is refused as well. For nc = 100, lambda is 50
    // and the start index H is 58.
    if (!(1.16 * lambda <= 2147483647.0)) return 1;
    const double H = fmax(std::trunc(1.16 * lambda), 0.0);
    const double LD = log_start_increment(y, yc, a, b, H);
    // Both start factors, D_H here and w_H below, must be representable as normal doubles, because
    // mixture_sum works on the plain scale.
    if (!(LD >= exp_underflow && LD <= exp_overflow)) return 1;
    DistRequest beta{};
    beta.operation = dist_probability;
    beta.tolerance = tau;
    double lP = 0.0, lQ = 0.0;
    // zlogbet is given the smaller of y and yc. In the other branch I_y(a, b) = 1 - I_yc(b, a),
    // which is why the shapes are exchanged and the lower and upper logs swap places.
    if (y <= yc) {
        beta.x = y;
        beta.a = a + H;
        beta.b = b;
        if (zlogbet(&beta) != 0) return 1;
        lP = beta.log_lower;
        lQ = beta.log_upper;
    } else {
        beta.x = yc;
        beta.a = b;
        beta.b = a + H;
        if (zlogbet(&beta) != 0) return 1;
        lP = beta.log_upper;
        lQ = beta.log_lower;
    }
    const double Lw = H * std::log(lambda) - lambda - zlgamma(H + 1.0);
    if (Lw < exp_underflow) return 1;
    double S = 0.0;
    if (!mixture_sum(y, a, b, lambda, H, std::exp(Lw), std::exp(LD), tau, &S)) return 1;
    // A zero sum has no logarithm, so the case is left to the quadrature.
    if (S == 0.0) return 1;
    const double s = S > 0.0 ? 1.0 : -1.0;
    const double lS = std::log(std::fabs(S));
    // The lower tail is e^lP + S and the upper e^lQ - S. Taking out the larger exponent first
    // keeps the exponentials from both underflowing: lP = -700, lS = -701 with S > 0 gives -700 +
    // ln(1 + e^-1) = -699.69.
    const double m = fmax(lP, lS);
    r->log_lower = m + std::log(std::exp(lP - m) + s * std::exp(lS - m));
    const double m2 = fmax(lQ, lS);
    r->log_upper = m2 + std::log(std::exp(lQ - m2) - s * std::exp(lS - m2));
    // Besides positive logs this rejects the NaN that arises when the subtraction leaves a
    // negative tail.
    if (!(r->log_lower <= 0.0) || !(r->log_upper <= 0.0)) return 1;
    return 0;
}

// Integrates one tail over the numerator's noncentral chi-square variable t and gets the other as
// its complement. The constants stored in r->f must be set before the integration, since fntrfnc
// reads them at each point. lower_tail must already have been chosen by ComputeTheProbability.
int zintfnc(DistRequest* r)
{
    const double nc = r->nc;
    if (nc == 0.0) return 1;
    r->f.log_nc = std::log(nc);
    r->f.root_nc = std::sqrt(nc);
    r->f.bessel_order = r->d1 / 2.0 - 1.0;
    r->f.half_order = r->f.bessel_order / 2.0;
    r->f.half_d2 = r->d2 / 2.0;
    // With numerator t, F <= x means that half the denominator chi-square is at least t d2/(2 d1
    // x); this factor is that threshold per unit of t.
    r->f.gamma_factor = (r->d2 / 2.0) / (r->x * r->d1);
    QuadratureProblem q = quadrature_problem(
        {.start_point = r->d2 / 2.0, .initial_step = 0.5 / std::sqrt(r->d2 / 2.0), .tolerance = 10.0 * unit_roundoff, .end_status = 1},
        fntrfnc, r);
    double result = 0.0;
    const int status = integrate_through(&q, &r->quadrature, &result);
    if (status != 0 || !(result > 0.0)) return 1;
    // The integral is held as a mantissa and a running exponent, which are joined only here, so
    // tails far below the smallest double still have a log.
    const double lI = static_cast<double>(q.integrand_exponent) + std::log(result);
    if (r->f.lower_tail == 0) {
        r->log_upper = lI;
        r->log_lower = zln1px(-std::exp(lI));
    } else {
        r->log_lower = lI;
        r->log_upper = zln1px(-std::exp(lI));
    }
    if (!(r->log_lower <= 0.0) || !(r->log_upper <= 0.0)) return 1;
    return 0;
}

int ComputeTheProbability(DistRequest* r)
{
    const double x = r->x, d1 = r->d1, d2 = r->d2, nc = r->nc;
    if (!(d1 > df_floor) || !(d1 <= 2147483647.0) || !(d2 > df_floor) || !(d2 <= 2147483647.0) || !(nc >= 0.0) || !(x >= 0.0)) {
        return 1;
    }
    // ln 0 is represented by -largest_double. The density at 0 is unbounded for d1 < 2 and zero
    // for d1 > 2. This exit comes before the moments are computed.
    if (x == 0.0) {
        r->log_lower = -largest_double;
        r->log_upper = 0.0;
        r->log_density = d1 < 2.0 ? largest_double : (d1 == 2.0 ? 0.0 : -largest_double);
        return 0;
    }
    if (r->moments_known == 0) CalculateTheMeanAndStdDeviation(r);
    if (nc != 0.0) {
        // The cube root of d1 x/(d1 + nc) is roughly normal, and z is its standardized value. It
        // serves only to choose the tail zintfnc integrates: the lower one when z <= -2, where it
        // is about 0.023 or less, otherwise the upper one.
        const double u = std::pow(d1 * x / (d1 + nc), 0.3333333333333);
        const double A = 0.2222222222222222 / d2;
        const double B = (2.0 * nc + d1) * 0.222222222222222 / (d1 + nc) / (d1 + nc);
        const double z = ((1.0 - A) * u - (1.0 - B)) / std::sqrt(A * u * u + B);
        r->f.lower_tail = z <= -2.0 ? 1 : 0;
        // Neither of these routes sets log_density; a noncentral caller gets it through the
        // density bit of zlogfnc.
        if (nc <= 500.0 && zserfnc(r) == 0) return 0;
        return zintfnc(r);
    }
    const double c = d2 / d1;
    DistRequest beta{};
    beta.tolerance = r->tolerance;
    if (x <= c) {
        beta.x = x / (x + c);
        beta.a = d1 / 2.0;
        beta.b = d2 / 2.0;
        if (zlogbet(&beta) != 0) return 1;
        r->log_lower = beta.log_lower;
        r->log_upper = beta.log_upper;
    } else {
        beta.x = c / (x + c);
        beta.a = d2 / 2.0;
        beta.b = d1 / 2.0;
        if (zlogbet(&beta) != 0) return 1;
        r->log_lower = beta.log_upper;
        r->log_upper = beta.log_lower;
    }
    // The last term is the log of the Jacobian c/(x + c)^2. It has the same size for x/(x + c) and
    // for its complement, so one line serves both branches.
    r->log_density = beta.log_density + std::log(c / (x + c) / (c + x));
    return 0;
}

// Cube-root normal start of the noncentral quantile.
double cube_root_start(double p, double d1, double d2, double nc)
{
    const double A = 0.2222222222222222 / d2;
    const double B = (d1 + 2.0 * nc) * 0.2222222222222222 / (d1 + nc) / (d1 + nc);
    const double U = 1.0 - A;
    const double E = (1.0 - B) / U;
    const double z = zprobit(p);
    // The start is a root of r^2 - M r + Q = 0, with r standing for the cube root of d1 x/(d1 +
    // nc). It need only be near the quantile, since both callers iterate from it.
    const double M = z * z * A / U / U + 2.0 * E;
    const double Q = E * E - z * z * B / U;
    const double N = M * M - 4.0 * Q;
    double r = 0.0;
    if (N >= 0.0) {
        r = (M + std::sqrt(N)) / 2.0;
        // For p up to 1/2 the smaller root is taken if it is positive, otherwise the larger. With
        // no real root the midpoint M/2 serves.
        if (p <= 0.5 && (M - std::sqrt(N)) / 2.0 > 0.0) r = (M - std::sqrt(N)) / 2.0;
    } else {
        r = M / 2.0;
    }
    // Undoes the cube-root transformation, so a negative r yields a negative start.
    return (d1 + nc) * r * r * r / d1;
}

// Solves for x by matching the log odds ln P - ln Q to those of p, calling ComputeTheProbability
// at each trial x. On success the answer is in r->x, and the tails in the request belong to it.
int ComputeTheQuantile(DistRequest* r)
{
    const double p = r->p, d1 = r->d1, d2 = r->d2, nc = r->nc;
    if (!(d1 > df_floor) || !(d1 <= 2147483647.0) || !(d2 > df_floor) || !(d2 <= 2147483647.0) || !(nc >= 0.0) || !(p > 0.0) ||
        !(p <= 1.0 - small_step)) {
        return 1;
    }
    const double log_p = std::log(p);
    // The log odds of p; for p = 0.9 this is ln 9 = 2.197.
    const double target = log_p - zln1px(-p);
    r->up_factor = 1.5;
    r->down_factor = 0.7;
    double start = cube_root_start(p, d1, d2, nc);
    // The search takes ln x, so the start has to be positive and finite.
    if (!(start > 0.0) || !std::isfinite(start)) start = 1.0;
    QuantileBracket b{};
    if (bracket_quantile(r, {log_p, target, 0.0}, start, ComputeTheProbability, &b) != 0) return 1;
    if (b.found) return 0;
    double xa = b.x0, la = b.l0, x1 = b.x1, l1 = b.l1;
    for (int iteration = 0; iteration < 70; ++iteration) {
        // Secant step in ln x against the log odds. With x1 = 2, l1 = 1, xa = 1, la = 0 and target
        // 0.5, the fraction is 0.5 and x = 2 * (1/2)^0.5 = 1.414. Equal log odds at both points
        // give 0, infinity or NaN, which the next test refuses.
        const double x = x1 * std::exp((target - l1) / (la - l1) * (std::log(xa) - std::log(x1)));
        if (!(x > 0.0) || !std::isfinite(x)) return 1;
        r->x = x;
        if (ComputeTheProbability(r) != 0) return 1;
        if (std::fabs(x1 - x) < r->step_tolerance * fmax(std::fabs(x), r->scale_floor)) return 0;
        xa = x1;
        la = l1;
        x1 = x;
        l1 = r->log_lower - r->log_upper;
    }
    return 1;
}

}  // namespace

// The same series as zserfnc on the plain scale: the start value I_y(a + H, b) from zibeta plus
// the S of mixture_sum, with no fallback to quadrature.
int zplbfnc(double x, double d1, double d2, double nc, double* P)
{
    *P = 0.0;
    if (!(d1 > 0.0) || !(d2 > 0.0) || !(nc >= 0.0) || !(x >= 0.0)) return 1;
    if (x == 0.0) return 0;
    double y = 0.0, yc = 0.0;
    beta_variable(x, d1, d2, &y, &yc);
    const double a = d1 / 2.0, b = d2 / 2.0;
    double density = 0.0;
    if (nc == 0.0) return zibeta(y, a, b, P, &density) == 0 ? 0 : 1;
    const double lambda = nc / 2.0;
    if (!(1.16 * lambda <= 2147483647.0)) return 1;
    const double H = fmax(std::trunc(1.16 * lambda), 0.0);
    const double LD = log_start_increment(y, yc, a, b, H);
    if (!(LD >= exp_underflow && LD <= exp_overflow)) return 1;
    double PH = 0.0;
    if (zibeta(y, a + H, b, &PH, &density) != 0) return 1;
    const double Lw = H * std::log(lambda) - lambda - zlgamma(H + 1.0);
    if (Lw < exp_underflow) return 1;
    double S = 0.0;
    // mixture_sum writes S only when it succeeds, so a series that does not settle leaves *P at 0.
    if (!mixture_sum(y, a, b, lambda, H, std::exp(Lw), std::exp(LD), unit_roundoff, &S)) {
        *P = S;
        return 1;
    }
    *P = S + PH;
    return 0;
}

// With nc = 0 one beta quantile gives the answer. Otherwise a secant search in ln x against the
// log odds of zplbfnc starts from two points 1 % apart near cube_root_start.
int zqfnc(double p, double d1, double d2, double nc, double* x)
{
    if (p < 0.0 || p >= 1.0 - 1e-06 || d1 <= 0.4 || d2 <= 0.9 || nc < 0.0) return 1;
    if (p == 0.0) {
        *x = 0.0;
        return 0;
    }
    if (nc == 0.0) {
        // x = d2 y / (d1 (1 - y)) with y the beta quantile; above 1/2 the beta quantile is
        // asked for 1 - y on the exchanged shapes, so that 1 - y keeps its digits (formed
        // as 1 - y it would keep only y's rounding, some 1e-12 of a large quantile)
        const double a = std::ldexp(d1, -1), b = std::ldexp(d2, -1);
        double y = 0.0, one_minus_y = 0.0;
        if (p > 0.5) {
            if (zprobin(1.0 - p, b, a, &one_minus_y) != 0 || one_minus_y == 0.0) return 1;
            y = 1.0 - one_minus_y;
        } else {
            // For p = 0.5, d1 = 2, d2 = 4 the beta quantile is y = 0.2929, giving x = 4 *
            // 0.2929/(0.7071 * 2) = 0.828. A y of exactly 1 is refused because 1 - y is the
            // divisor.
            if (zprobin(p, a, b, &y) != 0 || y == 1.0) return 1;
            one_minus_y = 1.0 - y;
        }
        *x = d2 * y / (one_minus_y * d1);
        return 0;
    }
    const double g = cube_root_start(p, d1, d2, nc);
    double x0 = 1.01 * g;
    double P0 = 0.0;
    // P0 and, in the loop, P1 must lie strictly between 0 and 1, or their log odds would be
    // infinite.
    if (zplbfnc(x0, d1, d2, nc, &P0) != 0 || P0 >= 1.0 || P0 <= 0.0) return 1;
    // Relative to p and applied to the probability, not to x: for p = 0.95 the search stops within
    // 9.5e-7 of it.
    const double tol = 1e-06 * p;
    double x1 = g;
    for (int iteration = 1; iteration <= 31; ++iteration) {
        double P1 = 0.0;
        if (zplbfnc(x1, d1, d2, nc, &P1) != 0 || P1 >= 1.0 || P1 <= 0.0) return 1;
        const double ratio = std::log((1.0 / p - 1.0) / (1.0 / P1 - 1.0)) / std::log((1.0 / P0 - 1.0) / (1.0 / P1 - 1.0));
        const double x2 = x1 * std::exp(ratio * std::log(x0 / x1));
        // The secant point x2 has already been formed from the accepted P1, so it is returned
        // rather than x1 and gains that last step.
        if (!(std::fabs(P1 - p) > tol)) {
            *x = x2;
            return 0;
        }
        if (iteration == 31) return 1;
        x0 = x1;
        P0 = P1;
        x1 = x2;
    }
    return 1;
}

// The log integrand v is the numerator's log density at t, without its factor 1/2, plus the log
// probability that the denominator puts F in the wanted tail.
int fntrfnc(double t, void* data, double* value)
{
    auto* r = static_cast<DistRequest*>(data);
    QuadratureProblem* q = r->quadrature;
    q->end_status = 0;
    const double z = std::sqrt(r->nc * t);
    BesselRequest bessel{};
    bessel.x = z;
    bessel.order = r->f.bessel_order;
    bessel.mode = 2;
    if (zbess(&bessel) != 0) return 1;
    DistRequest g{};
    g.operation = dist_probability;
    g.x = r->f.gamma_factor * t;
    g.a = r->f.half_d2;
    g.tolerance = 1e-13;
    if (zloggam(&g) != 0) return 1;
    // F is large when the denominator is small, so the upper tail of F takes the lower gamma tail
    // and the lower tail of F the upper one.
    const double G = r->f.lower_tail == 0 ? g.log_lower : g.log_upper;
    const double d = r->f.root_nc - std::sqrt(t);
    // The exponent -(t + nc)/2 is split into -z - d^2/2 with z = sqrt(nc t). The -z offsets the
    // growth of ln I_nu(z), and the square avoids subtracting two large numbers.
    const double v = bessel.result - z + G + r->f.half_order * (std::log(t) - r->f.log_nc) - 0.5 * d * d;
    // The exponent only rises, to the integer part of the largest v so far, so the exponential
    // below stays under e. The range test comes first because the value must fit an int32.
    if (static_cast<double>(q->integrand_exponent) < v) {
        if (v > 2147483647.0 || v < -2147483647.0) return 1;
        q->integrand_exponent = static_cast<std::int32_t>(std::trunc(v));
    }
    if (q->scaled != 0) *value = 0.5 * std::exp(v - static_cast<double>(q->integrand_exponent));
    return 0;
}

int zlogfnc(DistRequest* r)
{
    const std::int32_t op = r->operation;
    if (op == 0 || (op & ~(dist_probability | dist_log_density | dist_quantile)) != 0) return 1;
    r->tolerance = fmax(8.0 * unit_roundoff, r->tolerance);
    r->scale_floor = unit_roundoff;
    r->step_tolerance = fmax(small_step, r->step_tolerance);
    // A quantile request is handled first and returns, so other bits set with it have no effect.
    if ((op & dist_quantile) != 0) {
        const int status = ComputeTheQuantile(r);
        r->operation = op;
        return status;
    }
    if ((op & dist_probability) != 0) {
        const int status = ComputeTheProbability(r);
        if (status != 0) return status;
    }
    // Runs after the probability step and replaces the log density that its central branch stores.
    if ((op & dist_log_density) != 0) return zldnfnc(r->x, r->d1, r->d2, r->nc, &r->log_density);
    return 0;
}

// Log density as ln dy/dx plus the log of a Poisson mixture of beta densities. The terms are
// summed relative to the one at index k, in both directions.
int zldnfnc(double x, double d1, double d2, double nc, double* logf)
{
    if (!(x >= 0.0) || !(d1 > 0.0) || !(d2 > 0.0) || !(nc >= 0.0)) return 1;
    const double a = d1 / 2.0, b = d2 / 2.0;
    double y = 0.0, J = 0.0;
    if (d2 <= d1) {
        y = 1.0 / ((d2 / d1) / x + 1.0);
        // J is ln dy/dx = ln(c/(x + c)^2) with c = d2/d1; the two branches are the same formula
        // arranged for either size of c. For d1 = d2 and x = 1, y is 1/2 and J is ln(1/4).
        J = -zln1px(d1 * x / d2) - std::log(d2 / d1 + x);
    } else {
        const double u = x * d1 / d2;
        y = u / (u + 1.0);
        J = std::log(d1 / d2) - 2.0 * zln1px(u);
    }
    if (nc == 0.0) {
        double lb = 0.0;
        if (zldnbet(&lb, y, a, b) != 0) return 1;
        *logf = std::isnan(lb) ? missing_value : J + lb;
        return 0;
    }
    const double w = y * nc / 2.0;
    const double h = (w + a - 1.0) / 2.0;
    const double q = h * h + (a + b) * w - a;
    // Any k >= 0 leads to the same sum, since both sweeps are relative to term k; the choice
    // affects how many terms are needed.
    double k = q > 0.0 ? std::trunc(-h + std::sqrt(q)) : 0.0;
    if (!(k >= 0.0)) k = 0.0;
    double lw = 0.0, lb = 0.0;
    // The gamma(k + 1) density at nc/2 equals the Poisson weight of k.
    if (zldngam(nc / 2.0, k + 1.0, &lw) != 0) return 1;
    if (zldnbet(&lb, y, a + k, b) != 0) return 1;
    if (std::isnan(lb)) {
        *logf = missing_value;
        return 0;
    }
    const double l0 = J + lb + lw;
    // R leaves out term k itself, which counts as 1; that is why the result ends with ln(1 + R).
    double R = 0.0;
    int count = 0;
    double rho = 1.0;
    for (double j = k; j >= 1.0; j -= 1.0) {
        rho = rho * (j + a - 1.0) * j / ((j + a + b - 1.0) * w);
        if (rho < unit_roundoff * R) break;
        R += rho;
        // The count is shared with the forward sweep, so the limit applies to both together.
        if (++count >= 1002) return 1;
    }
    rho = 1.0;
    for (double j = k + 1.0; unit_roundoff * R < rho; j += 1.0) {
        rho = rho * (j + a + b - 1.0) * (w / j) / (j + a - 1.0);
        R += rho;
        if (++count >= 1002) return 1;
    }
    *logf = l0 + zln1px(R);
    return 0;
}

// Tries the ordinary request first, which refuses degrees of freedom above 2147483647. If it
// fails, a single chi-square is used when just one of d1 and d2 exceeds 1e7, and a normal law
// after that.
int zlogFNCApproxLarge(double x, double d1, double d2, double nc, double* logP, double* logQ)
{
    if (!(x >= 0.0) || !(d1 > 0.0) || !(d2 > 0.0) || !(nc >= 0.0)) return 1234567;
    if (x == 0.0) {
        *logP = -1.3407807929943e+154;
        *logQ = 0.0;
        return 0;
    }
    DistRequest r{};
    r.operation = dist_probability;
    r.x = x;
    r.d1 = d1;
    r.d2 = d2;
    r.nc = nc;
    r.tolerance = small_step;
    if (zlogfnc(&r) == 0) {
        *logP = r.log_lower;
        *logQ = r.log_upper;
        return 0;
    }
    constexpr double large = 10000000.0;
    if ((d2 > large && d1 < large) || (d1 > large && d2 < large)) {
        DistRequest c{};
        c.operation = dist_probability;
        c.tolerance = small_step;
        if (d2 > large) {
            // the denominator is 1 to within its sampling error: F ~ chi'^2(d1, nc)/d1
            c.x = d1 * x;
            c.df = d1;
            c.nc = nc;
            if (zlogcnc(&c) == 0) {
                *logP = c.log_lower;
                *logQ = c.log_upper;
                return 0;
            }
        } else {
            // the numerator is 1 + nc/d1 to within its sampling error:
            // P(F <= x) = P(chi^2(d2) >= d2 (1 + nc/d1)/x)
            c.x = d2 * (1.0 + nc / d1) / x;
            c.df = d2;
            c.nc = 0.0;
            // F is small when this chi-square is large, so its upper tail is ln P and its lower
            // tail ln Q.
            if (zlogcnc(&c) == 0) {
                *logP = c.log_upper;
                *logQ = c.log_lower;
                return 0;
            }
        }
    }
    // normal approximation: the variance of numerator and denominator added
    const double mu = d2 / (d2 - 2.0);
    const double ratio = 1.0 + nc / d1;
    // The first term is the variance of the numerator over d1; the second is that of the
    // denominator over d2, scaled by the squared numerator mean. For d1 = d2 = 1e8 and nc = 0,
    // sigma = sqrt(4e-8) = 2e-4.
    const double sigma = std::sqrt(2.0 * (d1 + 2.0 * nc) / (d1 * d1) + 2.0 * ratio * ratio / d2);
    double log_density = 0.0;
    return zlognrm((x - mu) / sigma, logP, logQ, &log_density);
}

}  // namespace qel
