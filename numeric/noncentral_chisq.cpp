// Noncentral chi-square: P(X <= x) = sum_j w_j P_G(a + j, x/2), a = df/2, w_j the
// Poisson(nc/2) weights, summed in both directions from a start index below the Poisson
// mean so that few terms are needed; every later weight and gamma increment follows by a
// one-step recurrence. The request form runs the same series on the log scale, or
// integrates the density in scaled form when nc > 500 or the series fails.
//
// Checked against R's pchisq, dchisq and qchisq with ncp (tests/fixtures/ncchisq_r.csv,
// ncchisq_quantile.csv: df 0.5 to 2e5, nc to 1200) and mpmath's Poisson mixture far in the
// tails (ncchisq_mpmath.csv: logs of the tails down to -270), worst measured: the log of
// the smaller tail 1.8e-11 relative (an absolute 2.3e-10, the tail's own relative error),
// the log density 1e-10 where R keeps that, the quantile 5.9e-8 (the search stops at a log
// odds within 1e-7 of the target).
#include "host/machine.h"
#include "numeric/noncentral_chisq.h"

#include <cmath>
#include <cstdint>

#include "common/numbers.h"
#include "host/missing.h"
#include "numeric/gamma.h"
#include "numeric/normal.h"
#include "numeric/quadrature.h"
#include "numeric/special.h"

namespace qel {
namespace {

constexpr double small_step = 1.053671212772351e-08;
constexpr double exp_underflow = log_smallest_normal;
constexpr double ln2 = 0.6931471805599453;
constexpr double rescale_high = 1.3407807929943e+154;
constexpr int term_limit = 1000;

// Start index of the series, from a normal approximation of where the terms peak; the
// constants are those of the method as published, not 1/9 and 1/3.
bool start_index(double xh, double a, double lambda, double* k0)
{
    if (lambda == 0.0) {
        *k0 = 0.0;
        return true;
    }
    const double s = a + lambda;
    const double B = (lambda / s + 1.0) * 0.11111111111 / s;
    const double u = std::pow(xh / s, 0.333333);
    const double v = -1.2 * (lambda / s) * (u - (1.0 - B)) / std::sqrt(B);
    const double m = fmax(1.0, v);
    const double k = lambda / (1.0 + m * 0.5 / std::sqrt(lambda));
    if (!(k <= 2147483647.0)) return false;
    *k0 = std::trunc(k);
    return true;
}

// ln(xh^t e^-xh / Gamma(t + 1)), by Stirling's form with its remainder for t > 15.
double log_increment(double xh, double t)
{
    if (t <= 15.0) return t * std::log(xh) - xh - zlgamma(t + 1.0);
    const double t1 = t + 1.0;
    return (t1 - 0.5) * std::log(xh / t1) - (xh - t1) - (0.5 * std::log(xh) + ln_sqrt_2pi + zlgbern(t1));
}

int ComputeTheCentralProbability(DistRequest* r)
{
    DistRequest g{};
    g.operation = dist_probability;
    g.x = r->x / 2.0;
    g.a = r->df / 2.0;
    g.tolerance = r->tolerance;
    if (zloggam(&g) != 0) return 1;
    r->log_lower = g.log_lower;
    r->log_upper = g.log_upper;
    r->log_density = g.log_density - ln2;
    return 0;
}

// The series of zplbcnc on the log scale: the sums are rescaled by a natural-log exponent
// before they leave the range of a double.
int zsercnc(DistRequest* r)
{
    const double x = r->x, df = r->df, nc = r->nc;
    if (!(x >= 0.0) || !(df > 0.0) || !(nc >= 0.0)) return 1;
    const double xh = x / 2.0, a = df / 2.0, lambda = nc / 2.0;
    double k0 = 0.0;
    if (!start_index(xh, a, lambda, &k0)) return 1;
    DistRequest g{};
    g.operation = dist_probability;
    g.x = xh;
    g.a = a + k0;
    g.tolerance = r->tolerance;
    if (zloggam(&g) != 0) return 1;
    // the log density proper (after a probability evaluation at a shape below 1 the
    // request's field holds the prefactor of the raised working shape)
    const double lP = g.log_lower, lQ = g.log_upper;
    double ld = 0.0;
    if (zldngam(xh, a + k0, &ld) != 0) return 1;
    if (lambda == 0.0) {
        r->log_lower = lP;
        r->log_upper = lQ;
        r->log_density = ld - ln2;
        return 0;
    }
    // ln G_k0 = ln(xh^(a+k0) e^-xh / Gamma(a + k0 + 1)) from the gamma log density
    const double LG = ld + std::log(xh / (a + k0));
    double E = std::trunc(LG);
    const double f = LG - E;
    const double Lw = k0 * std::log(lambda) - (zlgamma(k0 + 1.0) + lambda);
    if (f + Lw <= exp_underflow) return 1;
    const double G = std::exp(f), w = std::exp(Lw);
    double wb = w * k0 / lambda, Gb = G * (k0 + a) / xh, Cb = Gb;
    double wf = w * lambda / (k0 + 1.0), Gf = G, Cf = G;
    double j = k0, i = k0 + 1.0;
    double Sb = 0.0, Sf = 0.0;
    int n = 1;
    const double tol = r->tolerance;
    for (;;) {
        double tb = 0.0;
        j -= 1.0;
        if (j >= 0.0) {
            tb = wb * Cb;
            Sb += tb;
            ++n;
            Gb = Gb * (j + a) / xh;
            wb = wb * j / lambda;
            Cb += Gb;
        }
        const double tf = wf * Cf;
        Sf += tf;
        ++n;
        i += 1.0;
        wf = wf * lambda / i;
        Gf = Gf * xh / (i + a - 1.0);
        Cf += Gf;
        if (Gb > rescale_high || Gf > rescale_high) {
            const double R = std::log(Cb <= Cf ? Cf : Cb);
            E += R;
            const double s = std::exp(-R);
            Cb *= s;
            Cf *= s;
            Gb *= s;
            Gf *= s;
            Sb *= s;
            Sf *= s;
        }
        if (tf + tb < std::fabs(Sb - Sf) * tol) break;
        if (n >= term_limit) return -1;
    }
    const double S = Sb - Sf;
    if (S == 0.0) {
        r->log_lower = lP;
        r->log_upper = lQ;
        return 0;
    }
    const double lS = std::log(std::fabs(S)) + E;
    const double sigma = S > 0.0 ? 1.0 : -1.0;
    if (lP <= lS) r->log_lower = lS + std::log(sigma + std::exp(lP - lS));
    else r->log_lower = lP + zln1px(sigma * std::exp(lS - lP));
    if (lQ <= lS) r->log_upper = lS + std::log(std::exp(lQ - lS) - sigma);
    else r->log_upper = lQ + zln1px(-sigma * std::exp(lS - lQ));
    if (!(r->log_lower <= 0.0) || !(r->log_upper <= 0.0)) return 1;
    return 0;
}

// The density integrated over the tail away from the bulk: [x, inf) for Q, or [0, x] for
// P when the normal approximation puts x at z <= -2.
int zintcnc(DistRequest* r)
{
    r->chisq.bessel_order = (r->df - 2.0) / 2.0;
    r->chisq.half_order = r->chisq.bessel_order / 2.0;
    r->chisq.root_nc = std::sqrt(r->nc);
    const bool lower = r->chisq.lower_tail != 0;
    QuadratureSetting s{.tolerance = r->tolerance, .end_status = 1};
    if (lower) {
        s.interval_kind = 3;
        s.lower_limit = 0.0;
        s.upper_limit = r->x;
        s.start_point = 0.999 * r->x;
    } else {
        s.interval_kind = 2;
        s.lower_limit = r->x;
        s.start_point = fmax(r->x + 1.0, r->nc);
    }
    QuadratureProblem q = quadrature_problem(s, fntrcnc, r);
    double result = 0.0;
    const int status = integrate_through(&q, &r->quadrature, &result);
    if (status != 0 || !(result > 0.0)) return 1;
    const double lI = static_cast<double>(q.integrand_exponent) + std::log(result);
    if (lower) {
        r->log_lower = lI;
        r->log_upper = zln1px(-std::exp(lI));
    } else {
        r->log_upper = lI;
        r->log_lower = zln1px(-std::exp(lI));
    }
    if (!(r->log_lower <= 0.0) || !(r->log_upper <= 0.0)) return 1;
    return 0;
}

int ComputeTheProbability(DistRequest* r)
{
    const double x = r->x, df = r->df, nc = r->nc;
    if (!(x > 0.0) || !(df >= 1e-08) || !(nc >= 0.0)) return 1;
    r->tolerance = fmax(r->tolerance, 5.0 * unit_roundoff);
    if (r->moments_known == 0) {
        r->mean = df + nc;
        r->standard_deviation = std::sqrt(r->mean + nc) * 1.4142135623730951;
        r->moments_known = 1;
    }
    if (nc == 0.0) return ComputeTheCentralProbability(r);
    const double s2 = df + nc;
    const double B2 = (nc / s2 + 1.0) * 0.2222222222222222 / s2;
    const double z = (std::cbrt(x / s2) - (1.0 - B2)) / std::sqrt(B2);
    r->chisq.lower_tail = z <= -2.0 ? 1 : 0;
    if (nc <= 500.0 && zsercnc(r) == 0) return 0;
    return zintcnc(r);
}

// Wilson-Hilferty start of the central quantile, with the normal deviate of Abramowitz and
// Stegun 26.2.22.
double ComputeTheCentralInitialGuess(DistRequest* local)
{
    const double p = local->p;
    const double a = local->df / 2.0;
    const double q = p <= 0.5 ? p : 1.0 - p;
    const double r = std::sqrt(-2.0 * std::log(q));
    const double z0 = r - (2.30753 + 0.27061 * r) / (1.0 + (0.99229 + 0.04481 * r) * r);
    const double z = p >= 0.5 ? z0 : -z0;
    const double v = 1.0 - 1.0 / (9.0 * a) + z / std::sqrt(9.0 * a);
    double g = v > 0.0 ? a * v * v * v : 0.0;
    if (g <= 0.0) g = std::exp((zlgamma(a) + std::log(p * a)) / a);
    local->up_factor = 1.5;
    local->down_factor = 0.7;
    return g > 0.0 ? g : a;
}

// Bracketing walk and secant on the log odds, evaluating probability(r) at r->x. With accept
// set, an evaluation whose log odds lie within 1e-7 |target| of the target ends the search
// (the start included).
int search(DistRequest* r, double p, double x0, double floor, bool accept, int (*probability)(DistRequest*), double* result)
{
    const double log_p = std::log(p);
    const QuantileTarget t{log_p, log_p - zln1px(-p), accept ? 1e-07 : 0.0};
    QuantileBracket b{};
    if (bracket_quantile(r, t, x0, probability, &b) != 0) return 1;
    if (b.found) {
        *result = r->x;
        return 0;
    }
    // point 1 = (x1, l1) the last, point 2 = (xa, la) the one before
    double xa = b.x0, la = b.l0, x1 = b.x1, l1 = b.l1;
    const double target = t.target;
    double x = x1;
    for (int iteration = 0; iteration < 70; ++iteration) {
        x = x1 * std::exp((target - l1) / (la - l1) * (std::log(xa) - std::log(x1)));
        if (!(x > 0.0) || !std::isfinite(x)) return 1;
        r->x = x;
        if (probability(r) != 0) return 1;
        const double l = r->log_lower - r->log_upper;
        if (quantile_accepted(t, l)) {
            *result = x;
            return 0;
        }
        if (std::fabs(x1 - x) < 1e-07 * fmax(std::fabs(x), floor)) {
            *result = x;
            return 0;
        }
        xa = x1;
        la = l1;
        x1 = x;
        l1 = l;
    }
    *result = x;
    return 1;
}

int ComputeTheCentralQuantile(DistRequest* r)
{
    DistRequest local{};
    local.p = r->p;
    local.df = r->df;
    local.tolerance = r->tolerance;
    if (!(local.p > 0.0 && local.p < 1.0) || !(local.df > 0.0)) return 1;
    const double x0 = ComputeTheCentralInitialGuess(&local);
    double x = 0.0;
    if (search(&local, local.p, x0, r->scale_floor, false, ComputeTheCentralProbability, &x) != 0) return 1;
    r->x = x;
    return 0;
}

// Patnaik's central approximation: (df + nc)^2/(df + 2 nc) degrees of freedom, scaled.
double ComputeTheInitialGuess(DistRequest* r)
{
    const double df = r->df, nc = r->nc;
    const double df_prime = (df + nc) / (nc / (df + nc) + 1.0);
    const double c = 1.0 + nc / (df + nc);
    r->df = df_prime;
    double x0 = 0.0;
    if (ComputeTheCentralQuantile(r) == 0) {
        x0 = c * r->x;
    } else {
        const double z = zprobit(r->p);
        x0 = std::fabs(1.0 - 0.222222222222222 * c + z * std::sqrt(2.0 * c));
    }
    r->df = df;
    r->up_factor = 1.5;
    r->down_factor = 0.7;
    return x0;
}

int ComputeTheQuantile(DistRequest* r)
{
    const double p = r->p, df = r->df, nc = r->nc;
    if (!(df > 1e-08) || !(df <= 2147483647.0) || !(nc >= 0.0) || !(p > 0.0) || !(p <= 1.0 - small_step)) return 1;
    const double x0 = ComputeTheInitialGuess(r);
    double x = 0.0;
    const int status = search(r, p, x0, r->scale_floor, true, ComputeTheProbability, &x);
    r->x = x;
    return status;
}

}  // namespace

int zbess(BesselRequest* b)
{
    const double nu = b->order;
    if (nu >= 0.0) return zibess(b);
    b->order = nu + 1.0;
    int status = zibess(b);
    if (status != 0) {
        b->order = nu;
        return status;
    }
    const double r1 = b->result;
    b->order = nu + 2.0;
    status = zibess(b);
    const double r2 = b->result;
    const double m = fmax(r1, r2);
    b->result = m + std::log(std::exp(r2 - m) + (2.0 * (nu + 1.0) / b->x) * std::exp(r1 - m));
    b->order = nu;
    return status;
}

int fntrcnc(double t, void* data, double* value)
{
    auto* r = static_cast<DistRequest*>(data);
    QuadratureProblem* q = r->quadrature;
    q->end_status = 0;
    const double z = std::sqrt(r->nc * t);
    BesselRequest b{};
    b.x = z;
    b.order = r->chisq.bessel_order;
    b.mode = 2;
    const int status = zbess(&b);
    if (status != 0) return status;
    const double d = r->chisq.root_nc - std::sqrt(t);
    const double v = b.result - z + r->chisq.half_order * std::log(t / r->nc) - 0.5 * d * d;
    if (static_cast<double>(q->integrand_exponent) < v) {
        if (v > 2147483646.0 || v < -2147483646.0) return 1;
        q->integrand_exponent = static_cast<std::int32_t>(std::trunc(v)) + 1;
    }
    if (q->scaled != 0) *value = 0.5 * std::exp(v - static_cast<double>(q->integrand_exponent));
    return 0;
}

int zplbcnc(double x, double df, double nc, double* P, double* Q)
{
    *Q = missing_value;
    if (!(x >= 0.0) || !(df > 0.0) || !(nc >= 0.0)) {
        *P = missing_value;
        return 1;
    }
    if (x == 0.0) {
        *P = 0.0;
        *Q = 1.0;
        return 0;
    }
    *P = missing_value;
    const double xh = x / 2.0, a = df / 2.0, lambda = nc / 2.0;
    double k0 = 0.0;
    if (!start_index(xh, a, lambda, &k0)) return 1;
    double density = 0.0;
    if (zigamma(xh, a + k0, P, Q, &density) != 0) {
        *P = missing_value;
        *Q = missing_value;
        return 1;
    }
    if (lambda == 0.0) return 0;
    const double LG = log_increment(xh, a + k0);
    const double Lw = k0 * std::log(lambda) - (lambda + zlgamma(k0 + 1.0));
    if (LG + Lw <= exp_underflow) {
        // Far in the upper tail the start increment underflows: every further term is
        // negligible beside the start value, which stands.
        if (x > df + nc) {
            *P = fmin(1.0, fmax(0.0, *P));
            *Q = 1.0 - *P;
            return 0;
        }
        return 1;
    }
    const double G = std::exp(LG), w = std::exp(Lw);
    double wb = w * k0 / lambda, Gb = G * (k0 + a) / xh, Cb = Gb;
    double wf = w * lambda / (k0 + 1.0), Gf = G, Cf = G;
    double j = k0, i = k0 + 1.0;
    double S = 0.0;
    int n = 1;
    for (;;) {
        double tb = 0.0;
        j -= 1.0;
        if (j >= 0.0) {
            tb = wb * Cb;
            S += tb;
            ++n;
            Gb = Gb * (j + a) / xh;
            wb = wb * j / lambda;
            Cb += Gb;
        }
        const double tf = wf * Cf;
        S -= tf;
        ++n;
        i += 1.0;
        wf = wf * lambda / i;
        Gf = Gf * xh / (i + a - 1.0);
        Cf += Gf;
        if (n >= term_limit) return -1;
        if (tf + tb < std::fabs(S) * unit_roundoff) break;
    }
    *P = fmin(1.0, fmax(0.0, *P + S));
    *Q = 1.0 - *P;
    return 0;
}

int zlogcnc(DistRequest* r)
{
    const std::int32_t op = r->operation;
    if (op == 0 || (op & ~(dist_probability | dist_log_density | dist_quantile)) != 0) return 1;
    r->tolerance = fmax(8.0 * unit_roundoff, r->tolerance);
    r->scale_floor = fmax(r->scale_floor, 2.225073858507202e-308 / r->tolerance);
    if ((op & dist_quantile) != 0) {
        const int status = ComputeTheQuantile(r);
        r->operation = op;
        return status;
    }
    if ((op & dist_probability) != 0) {
        const int status = ComputeTheProbability(r);
        if (status != 0) return status;
    }
    if ((op & dist_log_density) != 0) return zldncnc(r->x, r->df, r->nc, &r->log_density);
    return 0;
}

int zldncnc(double x, double df, double nc, double* logf)
{
    if (nc == 0.0) {
        double g = 0.0;
        if (zldngam(x / 2.0, df / 2.0, &g) != 0) return 1;
        *logf = g - ln2;
        return 0;
    }
    const double nu = df / 2.0 - 1.0;
    BesselRequest b{};
    b.x = std::sqrt(nc * x);
    b.order = nu;
    b.mode = 2;
    const int status = zbess(&b);
    if (status != 0) return status;
    const double d = std::sqrt(nc) - std::sqrt(x);
    *logf = -0.5 * d * d + 0.5 * nu * std::log(x / nc) + b.result - b.x - ln2;
    return 0;
}

}  // namespace qel
