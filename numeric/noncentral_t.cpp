// Noncentral t: T = (Z + delta)/sqrt(V/nu), V chi-square(nu). With U = V/2 ~ gamma(nu/2),
// P(T <= x) = E[Phi(x sqrt(2U/nu) - delta)], integrated in scaled form on the log scale by
// the request routines; the plain distribution function sums the Poisson-weighted
// incomplete-beta series of AS 243 in both directions from a middle index.
//
// Checked against R's pt and dt with ncp (tests/fixtures/nct_r.csv: nu 1 to 100, delta to
// 36.5) and mpmath quadrature (nct_mpmath.csv: nu 0.6 to 2000, delta -40 to 45, logs of the
// tails down to -100), worst measured: the request's log tails 1e-12 relative against the
// quadrature (an absolute 8.4e-11 at a log tail of -83); the series within R's own accuracy
// (1e-13 absolute), and within 1.4e-14 of the request where R's series loses 1e-8 (delta
// above 20); the log density 2.3e-11 against R's.
#include "host/machine.h"
#include "numeric/noncentral_t.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "common/numbers.h"
#include "host/missing.h"
#include "numeric/beta.h"
#include "numeric/gamma.h"
#include "numeric/normal.h"
#include "numeric/quadrature.h"
#include "numeric/special.h"
#include "numeric/tdist.h"

namespace qel {
namespace {

constexpr double small_step = 1.053671212772351e-08;
constexpr double smallest_normal = 2.225073858507202e-308;
constexpr double exp_underflow = log_smallest_normal;
constexpr double exp_overflow = log_largest_double;
constexpr double sqrt2 = 1.4142135623730951;

// ln of the gamma(w) density at u, taken relative to its peak: (w - 1) ln(u/w) - (u - w)
// plus the log peak height, so that a large w does not multiply the rounding of ln u.
double log_gamma_peak(double w) { return -0.5 * std::log(w) - zlgbern(w) - ln_sqrt_2pi; }

double log_gamma_density(double u, double w, double peak)
{
    if (w < 10.0) return (w - 1.0) * std::log(u) - u - zlgamma(w);
    const double r = (u - w) / w;
    return (w - 1.0) * (std::fabs(r) <= 0.5 ? zln1px(r) : std::log(u / w)) - (u - w) + peak;
}

double log_gamma_density(double u, double w) { return log_gamma_density(u, w, w < 10.0 ? 0.0 : log_gamma_peak(w)); }

// The same with the peak kept in the request.
double log_gamma_density(double u, NoncentralTWork& t)
{
    const double w = t.half_nu;
    if (w >= 10.0 && t.peak_of != w) {
        t.log_peak = log_gamma_peak(w);
        t.peak_of = w;
    }
    return log_gamma_density(u, w, t.log_peak);
}

// e^x; below the smallest subnormal's logarithm exactly 0, without the library's slow
// underflow path (most points of a tail integral lie there).
double exp_or_zero(double x) { return x < -746.0 ? 0.0 : std::exp(x); }

void CalculateTheMeanAndStdDeviation(DistRequest* r)
{
    const double nu = r->nu, delta = r->delta;
    r->t.half_nu = nu / 2.0;
    const double h = nu / 2.0;
    r->moments_known = 1;
    if (nu <= 2.0 + small_step) {
        r->mean = delta == 0.0 ? 0.0 : missing_value;
        r->standard_deviation = missing_value;
        return;
    }
    if (delta == 0.0) {
        r->mean = 0.0;
        r->standard_deviation = std::sqrt(h / (h - 1.0));
        return;
    }
    const double mean = delta * std::exp(0.5 * std::log(h) + zlgamma(h - 0.5) - zlgamma(h));
    const double variance = h / (h - 1.0) * (delta * delta + 1.0) - mean * mean;
    r->mean = mean;
    r->standard_deviation = variance >= unit_roundoff ? std::sqrt(variance) : missing_value;
}

// Integrand of zinttnc: the gamma(nu/2) density times Phi(z) or 1 - Phi(z), z = sqrt(u) c -
// delta, as a mantissa against the problem's running exponent.
int T_EntryProbScale(double u, void* data, double* value)
{
    auto* r = static_cast<DistRequest*>(data);
    QuadratureProblem* q = r->quadrature;
    q->end_status = 0;
    const double L = log_gamma_density(u, r->t);
    const double z = std::sqrt(u) * r->t.scale - r->delta;
    double side = 0.0;
    if (zlognrm_side(z, r->t.lower_tail != 0, &side) != 0) return 1;
    const double v = L + side;
    // The exponent follows the weighted value u e^v that the integrator sums (the half
    // line starts at 0, so the weight is u): for nu < 2 the gamma density itself grows
    // without bound towards 0, and an exponent that followed it would shrink the sums
    // there faster than the sweep's terms, which then never become negligible.
    const double weighted = v + std::log(u);
    if (weighted > static_cast<double>(q->integrand_exponent)) {
        if (!(std::fabs(weighted) <= 2147483647.0)) return 1;
        q->integrand_exponent = static_cast<std::int32_t>(std::trunc(weighted));
    }
    *value = exp_or_zero(v - static_cast<double>(q->integrand_exponent));
    return 0;
}

int zinttnc(DistRequest* r)
{
    const double nu = r->nu;
    if (!(nu >= 0.5)) return 1;
    r->t.log_gamma_half_nu = zlgamma(nu / 2.0);
    r->t.scale = r->x * sqrt2 / std::sqrt(nu);
    double start = small_step, step = 1.0;
    if (r->t.half_nu_minus_one >= 0.5) {
        const double s = is_missing(r->standard_deviation) ? 1.0 : r->standard_deviation;
        step = 1.0 / std::sqrt(s);
        if (r->x * r->delta >= 0.0) {
            const double d = r->delta / fmax(r->t.scale, 1.0);
            start = d * d;
        }
    }
    // a start at 0 would meet the end of the half line at once
    if (!(start >= small_step)) start = small_step;
    QuadratureProblem q = quadrature_problem({.start_point = start,
                                              .initial_step = step,
                                              .tolerance = r->tolerance,
                                              .halving_limit = 20,
                                              .end_status = 1,
                                              .evaluation_cap = r->t.evaluation_cap < 1 ? 0 : r->t.evaluation_cap,
                                              .current_exponent = -100000},
                                             T_EntryProbScale, r);
    double result = 0.0;
    const int status = integrate_through(&q, &r->quadrature, &result);
    if (status != 0 || !(result > 0.0)) return 1;
    const double log_tail = std::log(result) + static_cast<double>(q.integrand_exponent);
    const double other = zln1px(-std::exp(log_tail));
    if (r->t.lower_tail != 0) {
        r->log_lower = log_tail;
        r->log_upper = other;
    } else {
        r->log_upper = log_tail;
        r->log_lower = other;
    }
    if (!(r->log_lower <= 0.0) || !(r->log_upper <= 0.0)) return 1;
    return 0;
}

int ComputeTheProbability(DistRequest* r)
{
    const double nu = r->nu;
    if (!(nu <= 2147483647.0)) return 1;
    if (r->moments_known == 0) CalculateTheMeanAndStdDeviation(r);
    const double x = r->x;
    r->t.half_nu = nu / 2.0;
    r->t.x_squared = x * x;
    r->t.x_squared_over_nu = x * x / nu;
    r->t.half_nu_minus_one = nu / 2.0 - 1.0;
    r->t.abs_x = std::fabs(x);
    if (x == 0.0) {
        double d = 0.0;
        return zlognrm(-r->delta, &r->log_lower, &r->log_upper, &d);
    }
    if (r->delta == 0.0) {
        // central t: each tail is half a beta tail
        const double ratio = r->t.x_squared_over_nu;
        DistRequest b{};
        b.tolerance = r->tolerance;
        b.operation = dist_probability;
        double log_upper = 0.0;
        if (ratio > 1.0) {
            b.x = 1.0 / (1.0 + ratio);
            b.a = nu / 2.0;
            b.b = 0.5;
            if (zlogbet(&b) != 0) return 1;
            log_upper = b.log_lower - 0.6931471805599453;
        } else {
            b.x = ratio / (1.0 + ratio);
            b.a = 0.5;
            b.b = nu / 2.0;
            if (zlogbet(&b) != 0) return 1;
            log_upper = b.log_upper - 0.6931471805599453;
        }
        const double log_lower = zln1px(-std::exp(log_upper));
        r->log_upper = x < 0.0 ? log_lower : log_upper;
        r->log_lower = x < 0.0 ? log_upper : log_lower;
        return 0;
    }
    if (!(nu >= 0.5)) return 1;
    r->t.reflected = 0;
    if (r->delta < 0.0) {
        r->t.reflected = 1;
        r->x = -r->x;
        r->delta = -r->delta;
    }
    r->t.lower_tail = r->x < r->delta ? 1 : 0;
    const int status = zinttnc(r);
    if (r->t.reflected != 0) {
        r->x = -r->x;
        r->delta = -r->delta;
        if (status == 0) {
            const double t = r->log_lower;
            r->log_lower = r->log_upper;
            r->log_upper = t;
        }
    }
    return status;
}

// ---------------------------------------------------------------- log density

int T_EntryDensityScale(double u, void* data, double* value)
{
    auto* r = static_cast<DistRequest*>(data);
    QuadratureProblem* q = r->quadrature;
    const double w = std::sqrt(u) * r->x - r->delta;
    // (nu/2 - 1/2) ln u - u - ln Gamma(nu/2) - ln sqrt(nu/2) - ln sqrt(2 pi) - w^2/2
    double L = log_gamma_density(u, r->t) + 0.5 * std::log(u / r->t.half_nu) - ln_sqrt_2pi - w * w / 2.0;
    if (q->scaled != 0) {
        if (!(std::fabs(L) < 2147483647.0)) {
            q->abort_flag = 1;
            return 1;
        }
        // the exponent follows the weighted value, as in T_EntryProbScale
        const double e = std::trunc(L + std::log(u));
        if (e > static_cast<double>(q->integrand_exponent)) q->integrand_exponent = static_cast<std::int32_t>(e);
        L -= static_cast<double>(q->integrand_exponent);
    }
    if (L > exp_overflow) {
        q->abort_flag = 1;
        return 1;
    }
    *value = exp_or_zero(L);
    return 0;
}

// The density as the sum T_k = s^k P_k f_B(y; (k+1)/2, nu/2) over k >= 0, relative to its
// term at a reference index near the largest, summed in pairs both ways.
int zldnser(double* result, double x, double nu, double delta)
{
    const double x2 = x * x;
    const double y = x2 / (nu + x2);
    const double log_jacobian = std::log(nu / ((nu + x2) * (nu + x2)) * std::fabs(x));
    if (std::fabs(delta) <= unit_roundoff) {
        double lb = 0.0;
        if (zldnbet(&lb, y, 0.5, nu / 2.0) != 0 || is_missing(lb)) return 1;
        *result = lb + log_jacobian;
        return 0;
    }
    const double s = x * delta > 0.0 ? 1.0 : -1.0;
    const double lambda = delta * delta / 2.0;
    const double d2 = delta * delta;
    const double A = (3.0 - d2 * y) / 2.0;
    const double Q = A * A - (2.0 - d2 * (nu + 1.0) * y);
    double E = 1.0;
    if (Q > 0.0) E = std::trunc(std::sqrt(Q) - A);
    if (!(E < 2147483646.0)) return 1;
    double L = std::fmod(E, 2.0) != 0.0 ? E : E + 1.0;
    if (L < 1.0) L = 1.0;
    const double b = nu / 2.0;
    double lp_l = 0.0, lp_lm1 = 0.0, lf_l = 0.0, lf_lm1 = 0.0;
    // P_k = e^-lambda lambda^(k/2)/Gamma(k/2 + 1) = the gamma(k/2 + 1) density at lambda
    if (zldngam(lambda, L / 2.0 + 1.0, &lp_l) != 0 || zldngam(lambda, L / 2.0 + 0.5, &lp_lm1) != 0) return 1;
    if (zldnbet(&lf_l, y, (L + 1.0) / 2.0, b) != 0 || zldnbet(&lf_lm1, y, L / 2.0, b) != 0) return 1;
    if (!std::isfinite(lp_l) || !std::isfinite(lp_lm1) || !std::isfinite(lf_l) || !std::isfinite(lf_lm1)) return 1;
    if (is_missing(lf_l) || is_missing(lf_lm1)) return 1;
    // terms relative to |T_L| (L odd: T_L has sign s)
    double sum = s + std::exp(lp_lm1 - lp_l + lf_lm1 - lf_l);
    // backward: ratios of P_k and f_B((k+1)/2) from index L down
    {
        double odd_p = 1.0, odd_f = 1.0;  // P_k/P_L, f_B/f_B at odd k
        double even_p = std::exp(lp_lm1 - lp_l), even_f = std::exp(lf_lm1 - lf_l);
        for (double k = L - 2.0; k >= 1.0; k -= 2.0) {
            // odd k from k + 2: P_k/P_(k+2) = (k/2 + 1)/lambda; f_B(a)/f_B(a + 1) = a/((a + b) y), a = (k+1)/2
            const double a_odd = (k + 1.0) / 2.0;
            odd_p *= (k / 2.0 + 1.0) / lambda;
            odd_f *= a_odd / ((a_odd + b) * y);
            const double ke = k - 1.0;
            const double a_even = (ke + 1.0) / 2.0;
            even_p *= (ke / 2.0 + 1.0) / lambda;
            even_f *= a_even / ((a_even + b) * y);
            sum += s * odd_p * odd_f + even_p * even_f;
        }
    }
    {
        double odd_p = 1.0, odd_f = 1.0;
        double even_p = std::exp(lp_lm1 - lp_l), even_f = std::exp(lf_lm1 - lf_l);
        for (int n = 0; n < 100000; ++n) {
            const double k_even = L + 1.0 + 2.0 * n;  // even index after the odd one
            const double k_odd = k_even + 1.0;
            // from k - 2 to k: P_k/P_(k-2) = lambda/(k/2); f_B(a)/f_B(a - 1) = (a - 1 + b) y/(a - 1)
            even_p *= lambda / (k_even / 2.0);
            even_f *= ((k_even - 1.0) / 2.0 + b) * y / ((k_even - 1.0) / 2.0);
            odd_p *= lambda / (k_odd / 2.0);
            odd_f *= ((k_odd - 1.0) / 2.0 + b) * y / ((k_odd - 1.0) / 2.0);
            const double te = even_p * even_f;
            const double to = s * odd_p * odd_f;
            sum += te + to;
            if (std::fabs(te) + std::fabs(to) <= 2e-15 * std::fabs(sum)) break;
        }
    }
    if (!(std::fabs(sum) > small_step)) return 1;
    *result = log_jacobian + std::log(std::fabs(sum)) + lp_l + lf_l;
    return 0;
}

// ---------------------------------------------------------------- quantile

double ComputeTheInitialGuess(DistRequest* r, double p)
{
    const double z = zprobit(p);
    const double d = r->delta, nu = r->nu;
    const double z2 = z * z, d2 = d * d;
    double x0 = (z + d) + (d * (2.0 * z2 + 1.0) + z * (z2 + 1.0) + z * d2) / (4.0 * nu) +
                (d2 * z * (6.0 * z2 + 24.0) + z * (16.0 * z2 + 3.0 + 5.0 * z2 * z2) + d * (12.0 * z2 * z2 + 36.0 * z2 + 3.0) -
                 d * d2 * 4.0 * (z2 - 1.0) - 3.0 * z * d2 * d2) /
                    (96.0 * nu * nu);
    if (zprbnrm(-d) > p) {
        r->up_factor = 0.7;
        r->down_factor = 1.5;
        if (!(x0 < 0.0)) x0 = -1.0;
    } else {
        r->up_factor = 1.5;
        r->down_factor = 0.7;
        if (!(x0 > 0.0)) x0 = 1.0;
    }
    return x0;
}

int ComputeTheQuantile(DistRequest* r)
{
    const double p = r->p;
    if (!(r->nu >= small_step) || !(p > 0.0) || !(p <= 1.0 - small_step)) return 1;
    const double log_p = std::log(p);
    const double target = log_p - zln1px(-p);
    QuantileBracket b{};
    if (bracket_quantile(r, {log_p, target, 0.0}, ComputeTheInitialGuess(r, p), ComputeTheProbability, &b) != 0) return 1;
    if (b.found) return 0;
    double x0 = b.x0, l0 = b.l0, x1 = b.x1, l1 = b.l1;
    for (int iteration = 0; iteration < 70; ++iteration) {
        if (l1 == l0) return 1;
        const double x = x1 + (target - l1) / (l0 - l1) * (x0 - x1);
        if (!std::isfinite(x)) return 1;
        r->x = x;
        if (ComputeTheProbability(r) != 0) return 1;
        const double l = r->log_lower - r->log_upper;
        if (std::fabs(l - target) <= std::fabs(target) * r->tolerance) return 0;
        if (std::fabs(x - x1) < fmax(std::fabs(x), r->scale_floor) * r->step_tolerance) return 0;
        x0 = x1;
        l0 = l1;
        x1 = x;
        l1 = l;
    }
    return 1;
}

// ---------------------------------------------------------------- plain routines

struct PlainIntegrand {
    double scale, delta, half_nu;
};

int T_EntryProbNoScale(double u, void* data, double* value)
{
    const auto* d = static_cast<const PlainIntegrand*>(data);
    *value = zprbnrm(std::sqrt(u) * d->scale - d->delta) * std::exp(log_gamma_density(u, d->half_nu));
    return 0;
}

// One of the two sums of the series: (1/2) sum_j w_j I_y(j + 1/2, nu/2) over j = k/2 + n,
// split into A = (1/2) I_start (sum of this parity's weights) and B, the weighted
// deviations from the start value, summed both ways from k/2.
int ComputePartialSeries(int k, double t, double nu, double delta, double* A, double* B)
{
    const double tol = 2e-15;
    const double t2 = t * t;
    const double y = t2 / (nu + t2);
    const double y_c = nu / (nu + t2);
    if (y_c < 1e-15) return 1;
    const double lambda = delta * delta / 2.0;
    const double b = nu / 2.0;
    const double j0 = k / 2.0;
    const double a0 = j0 + 0.5;
    double ly = 0.0, lyc = 0.0;
    if (y <= y_c) {
        ly = std::log(y);
        lyc = zln1px(-y);
    } else {
        lyc = std::log(y_c);
        ly = zln1px(-y_c);
    }
    const double V = std::exp(a0 * ly + b * lyc - std::log(a0) - zlbeta(a0, b));
    double I = 0.0, density = 0.0;
    if (zibeta(y, a0, b, &I, &density) != 0) return 1;
    const double lw = j0 * std::log(lambda) - lambda - zlgamma(j0 + 1.0);
    if (lw < exp_underflow) return 1;
    const double U = std::exp(lw) / 2.0;
    double sum = 0.0;
    // backward state
    double wb = U, db = V, cb = 0.0, tb = 1.0;
    double jb = j0;
    bool back = jb >= 1.0;
    // forward state
    double wf = U, df = V, cf = 0.0, tf = 1.0;
    double jf = j0;
    int forward_steps = 0;
    for (int n = 0; n < 1000; ++n) {
        if (back) {
            const double a = jb;  // stepping from index jb to jb - 1
            wb *= jb / lambda;
            db *= (a + 0.5) / ((b + a - 0.5) * y);
            cb += db;
            tb = wb * cb;
            sum += tb;
            jb -= 1.0;
            if (jb < 1.0 || std::fabs(tb) <= std::fabs(tol * sum)) back = false;
        } else {
            tb = 0.0;
        }
        wf *= lambda / (jf + 1.0);
        cf -= df;
        const double a = jf + 1.0;
        df *= (b + a - 0.5) * y / (a + 0.5);
        tf = wf * cf;
        sum += tf;
        jf += 1.0;
        ++forward_steps;
        if (std::fabs(tb) + std::fabs(tf) <= std::fabs(tol * sum) && !back) break;
        if (std::fabs(tf) <= std::fabs(tol * sum) && !back) break;
    }
    if (forward_steps >= 1000) return 1;
    const double weight_sum = (k % 2 == 0) ? 1.0 : zferf(std::fabs(delta) / sqrt2);
    *A = 0.5 * I * weight_sum;
    *B = sum;
    return 0;
}

}  // namespace

int zldntnc(double* result, double x, double nu, double delta)
{
    const double h = nu / 2.0;
    if (x == 0.0) {
        *result = ((zlgamma(h + 0.5) - zlgamma(h)) * 2.0 - delta * delta - std::log(2.0 * pi * h)) * 0.5;
        return 0;
    }
    if (std::fabs(delta) < 2.0 && zldnser(result, x, nu, delta) == 0) return 0;
    if (!(nu >= 0.5)) return 1;
    DistRequest local{};
    local.x = x * sqrt2 / std::sqrt(nu);
    local.delta = delta;
    local.t.half_nu = h;
    local.t.half_nu_minus_one = h - 0.5;
    local.t.log_constant = 0.5 * std::log(h) + zlgamma(h) + ln_sqrt_2pi;
    QuadratureProblem q = quadrature_problem({.start_point = 1.0,
                                              .tolerance = 2e-15,
                                              .halving_limit = 7,
                                              .end_status = 1,
                                              .current_exponent = -100000,
                                              .integrand_exponent = -100000},
                                             T_EntryDensityScale, &local);
    double value = 0.0;
    if (integrate_through(&q, &local.quadrature, &value) != 0 || !(value > 0.0)) return 1;
    *result = std::log(value) + static_cast<double>(q.integrand_exponent);
    return 0;
}

int zlogtnc(DistRequest* r)
{
    const std::int32_t op = r->operation;
    if (op == 0 || (op & ~(dist_probability | dist_log_density | dist_quantile)) != 0) return 1;
    r->tolerance = fmax(r->tolerance, 8.0 * unit_roundoff);
    r->scale_floor = fmax(r->scale_floor, small_step);
    r->step_tolerance = fmax(r->step_tolerance, small_step);
    if ((op & dist_quantile) != 0) {
        const int status = ComputeTheQuantile(r);
        r->operation = op;
        return status;
    }
    if ((op & dist_probability) != 0) {
        const int status = ComputeTheProbability(r);
        if (status != 0) return status;
    }
    if ((op & dist_log_density) != 0) return zldntnc(&r->log_density, r->x, r->nu, r->delta);
    return 0;
}

int zplbtnc(double t, double nu, double delta, double* prob)
{
    *prob = missing_value;
    if (t == 0.0) {
        *prob = zprbnrm(-delta);
        return 0;
    }
    if (delta == 0.0) {
        double I = 0.0, density = 0.0;
        if (zibeta(nu / (t * t + nu), nu / 2.0, 0.5, &I, &density) != 0) return 1;
        *prob = t > 0.0 ? 1.0 - 0.5 * I : 0.5 * I;
        return 0;
    }
    double P = 0.0;
    if ((t < 0.0 && delta > 0.0) || delta > 20.0) {
        if (!(nu >= 0.5)) return 1;
        PlainIntegrand data{t * sqrt2 / std::sqrt(nu), delta, nu / 2.0};
        double start = 1.0, v = 0.0;
        T_EntryProbNoScale(start, &data, &v);
        int doublings = 0;
        while (v < 2.0 * smallest_normal / unit_roundoff) {
            if (++doublings > 8) return 1;
            start *= 2.0;
            T_EntryProbNoScale(start, &data, &v);
        }
        QuadratureProblem q =
            quadrature_problem({.start_point = start, .tolerance = 2e-15, .halving_limit = 8, .scaled = 0}, T_EntryProbNoScale, &data);
        if (zhrdys(&q, &P) != 0) return 1;
    } else {
        const double m = (delta * delta - 1.0) * 0.55;
        if (!(m <= 2147483647.0)) return 1;
        int k = m > 0.0 ? static_cast<int>(std::trunc(m)) : 0;
        if (k % 2 != 0) --k;
        if (k < 0) k = 0;
        double A0 = 0.0, B0 = 0.0, A1 = 0.0, B1 = 0.0;
        if (ComputePartialSeries(k, t, nu, delta, &A0, &B0) != 0) return 1;
        if (ComputePartialSeries(k + 1, t, nu, delta, &A1, &B1) != 0) return 1;
        const double E = t * delta > 0.0 ? A0 + A1 + B0 + B1 : A0 - A1 + (B0 - B1);
        P = t > 0.0 ? zprbnrm(-delta) + E : zprbnrm(-delta) - E;
    }
    *prob = fmin(fmax(P, 0.0), 1.0);
    return 0;
}

namespace {

// The secant search of zqtnc stops within 1e-6 min(p, 1 - p) of p, some 1e-9 of the
// quantile, and its series distribution function is good to some 1e-13 only in places;
// the limits printed from the quantile need every digit of a double. Secant steps on the
// log odds of the log-scale form, good to the last bits in both tails, finish the root from
// the search's last two points, each kept only while it brings the log odds nearer to the
// target, so the last one lands within their rounding of the root.
double polish_quantile(double p, double nu, double delta, double x, double x_other)
{
    const double target = std::log(p) - zln1px(-p);
    DistRequest r{};
    r.nu = nu;
    r.delta = delta;
    r.t.evaluation_cap = 32767000;
    auto log_odds = [&r](double at, double* l) {
        r.operation = dist_probability;
        r.x = at;
        if (zlogtnc(&r) != 0 || !std::isfinite(r.log_lower - r.log_upper)) return false;
        *l = r.log_lower - r.log_upper;
        return true;
    };
    double l = 0.0, l_other = 0.0;
    if (!log_odds(x, &l) || !log_odds(x_other, &l_other)) return x;
    if (std::fabs(l_other - target) < std::fabs(l - target)) {
        std::swap(x, x_other);
        std::swap(l, l_other);
    }
    for (int step = 0; step < 12 && l != target && l != l_other; ++step) {
        const double next = x + (target - l) * (x_other - x) / (l_other - l);
        double l_next = 0.0;
        if (!std::isfinite(next) || next == x || !log_odds(next, &l_next) || !(std::fabs(l_next - target) < std::fabs(l - target))) break;
        x_other = x;
        l_other = l;
        x = next;
        l = l_next;
    }
    return x;
}

}  // namespace

int zqtnc(double p, double nu, double delta, double* x)
{
    double q = 0.0;
    if (zqt(p, nu, &q) != 0) return 1;
    if (delta == 0.0) {
        *x = q;
        return 0;
    }
    double x1 = 0.0, x2 = 0.0;
    if (nu > 10.0) {
        x1 = q + delta;
        x2 = x1 + 0.1;
    } else if (p >= zprbnrm(-delta)) {
        x1 = (std::fabs(delta) + 1.0) * 0.5;
        x2 = std::fabs(delta) + 1.0;
    } else {
        x1 = -1.0;
        x2 = -(std::fabs(delta) + 1.0);
    }
    if (std::fabs(x2 - x1) < small_step) x2 = x1 + 0.1;
    double P2 = 0.0;
    if (zplbtnc(x2, nu, delta, &P2) != 0 || P2 < 200.0 * smallest_normal) return 1;
    const double tol = 1e-06 * fmin(p, 1.0 - p);
    for (int evaluation = 0; evaluation < 71; ++evaluation) {
        double P = 0.0;
        if (zplbtnc(x1, nu, delta, &P) != 0 || P < 200.0 * smallest_normal) return 1;
        if (std::fabs(P - p) <= tol) {
            *x = polish_quantile(p, nu, delta, x1, x2);
            return 0;
        }
        if (P <= 1.0 - 1e-12) {
            const double next = x1 + (x2 - x1) * std::log(P / p * (1.0 - p) / (1.0 - P)) / std::log(P / P2 * (1.0 - P2) / (1.0 - P));
            x2 = x1;
            P2 = P;
            x1 = next;
            if (!std::isfinite(x1)) return 1;
        } else {
            x1 = x1 > 0.0 ? x1 / 2.0 : x1 * 2.0;
        }
    }
    return 1;
}

int znct(double t, double nu, double p, double* delta)
{
    if (!(std::fabs(t) <= 2147483647.0) || !(nu > 0.0)) return 1;
    if (t == 0.0) {
        if (!(p >= 0.0 && p <= 1.0)) return 1;
        *delta = -zprobit(p);
        return 0;
    }
    if (p == 0.0) {
        *delta = largest_double;
        return 0;
    }
    if (p == 1.0 || p > 1.0 - 1e-12) {
        *delta = -largest_double;
        return 0;
    }
    if (!(p > 0.0)) return 1;
    DistRequest r{};
    r.operation = dist_probability;
    r.nu = nu;
    r.x = t;
    r.tolerance = 1e-14;
    r.t.evaluation_cap = 32767000;
    auto evaluate = [&r](double d, double* lower, double* upper) {
        r.delta = d;
        r.moments_known = 0;
        r.operation = dist_probability;
        if (zlogtnc(&r) != 0) return false;
        *lower = r.log_lower;
        *upper = r.log_upper;
        return true;
    };
    double lower = 0.0, upper = 0.0;
    if (!evaluate(0.0, &lower, &upper)) return 1;
    double sign = 1.0;
    double pp = p;
    if (std::log(p) >= lower) {
        sign = -1.0;
        pp = 1.0 - p;
        r.x = -t;
    }
    const double tt = r.x;
    const double log_p = std::log(pp);
    const double target = log_p - zln1px(-pp);
    double d1 = fmax(tt * (1.0 - 0.25 / nu) - zprobit(pp) * std::sqrt(tt * (tt * 0.5) / nu + 1.0), 1.0);
    if (!evaluate(d1, &lower, &upper)) return 1;
    if (lower == log_p) {
        *delta = sign * d1;
        return 0;
    }
    double d0 = d1, lower0 = lower, upper0 = upper;
    for (int step = 0; step < 40; ++step) {
        const bool too_large = lower < log_p;  // P decreases as delta grows
        const double next = too_large ? d1 * 0.5 : d1 * 1.5;
        d0 = d1;
        lower0 = lower;
        upper0 = upper;
        d1 = next;
        if (!evaluate(d1, &lower, &upper)) return 1;
        if (too_large ? !(lower < log_p) : !(lower > log_p)) break;
    }
    for (int iteration = 0; iteration < 30; ++iteration) {
        if (lower == lower0 || upper == upper0) return 1;
        const double l1 = lower - upper, l0 = lower0 - upper0;
        const double d = d1 + (target - l1) / (l0 - l1) * (d0 - d1);
        if (!std::isfinite(d)) return 1;
        d0 = d1;
        lower0 = lower;
        upper0 = upper;
        d1 = d;
        if (!evaluate(d1, &lower, &upper)) return 1;
        // Stopping at a relative step of 1e-5 left errors of a few 1e-6 where the secant
        // still moved slowly; the confidence limits built on it need the root to 1e-7.
        if (std::fabs(d0 - d1) < 1e-09 * fmax(std::fabs(d1), 1.0)) {
            *delta = sign * d1;
            return 0;
        }
    }
    return 1;
}

}  // namespace qel
