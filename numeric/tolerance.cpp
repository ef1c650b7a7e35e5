// Normal tolerance factors after Owen's tables: the centre confidence is his Table 3
// integral over the standardised mean, the both-tails confidence his Table 4 integral over
// the chi-square variable, the one-sided factor a noncentral t quantile; k is found from a
// confidence by a bracketing walk and secant steps.
//
// Checked against Owen's integrals evaluated by R's integrate() and uniroot() and its
// noncentral t quantile (tests/fixtures/tolerance_r.csv: n 2 to 1000, P 0.01 to 0.99, gamma
// 0.5 to 0.999): the factors within 1.1e-9 relative at the worst measured, a two-sided one
// (the tests hold one-sided factors to 1e-9, two-sided ones to 1e-6).
#include "host/machine.h"
#include "numeric/tolerance.h"

#include <cmath>
#include <cstdint>

#include "common/numbers.h"
#include "host/missing.h"
#include "numeric/gamma.h"
#include "numeric/noncentral_t.h"
#include "numeric/normal.h"
#include "numeric/quadrature.h"
#include "numeric/special.h"

namespace qel {
namespace {

constexpr double inv_sqrt_2pi = 0.3989422804014327;
constexpr double gamma_cap = 0.99999999;

// ---------------------------------------------------------------- centre

int VerifyCenter(ToleranceRequest* r)
{
    if (!(r->n > 1.0) || !(r->P > 1e-6) || !(r->P < 0.999999)) return 1;
    r->tolerance = fmax(r->tolerance, 1e-12);
    r->k_tolerance = fmax(r->k_tolerance, 0.00001);
    r->n_minus_one = r->n - 1.0;
    r->half_n_minus_one = r->n_minus_one / 2.0;
    r->inv_sqrt_n = 1.0 / std::sqrt(r->n);
    r->up_factor = 1.0 + 5.0 * r->inv_sqrt_n;
    r->down_factor = 1.0 - 5.0 * r->inv_sqrt_n;
    return 0;
}

// r with Phi(z + r) - Phi(z - r) = P, by Newton's method.
int ComputeR(const ToleranceRequest* t, double z, double* r)
{
    double x = zprobit(t->P * 0.5 + 0.5) + z;
    for (int step = 0; step < 30; ++step) {
        const double F = zprbnrm(x + z) - zprbnrm(z - x) - t->P;
        const double a = x + z, b = z - x;
        const double dF = (std::exp(-a * a / 2.0) + std::exp(-b * b / 2.0)) * inv_sqrt_2pi;
        const double h = F / dF;
        x -= h;
        if (std::fabs(h) <= t->tolerance) {
            *r = x;
            return 0;
        }
    }
    *r = x;
    return 1;
}

int OwenTable3Integrand(double y, void* data, double* value)
{
    auto* t = static_cast<ToleranceRequest*>(data);
    const double z = std::fabs(y) * t->inv_sqrt_n;
    double r = 0.0;
    if (ComputeR(t, z, &r) != 0) return 1;
    double P = 0.0, Q = 0.0, density = 0.0;
    if (zigamma(t->half_n_minus_one * r * r / (t->k * t->k), t->half_n_minus_one, &P, &Q, &density) != 0) return 1;
    *value = std::exp(-0.5 * y * y) * Q * inv_sqrt_2pi;
    return 0;
}

// gamma = int phi(y) Q((n-1)/2, (n-1)/2 r^2/k^2) dy, r = r(|y|/sqrt(n)).
int ComputeGammaForFiniteNCenter(ToleranceRequest* t)
{
    if (!(t->k > 0.0)) return 1000;
    QuadratureProblem q = quadrature_problem(
        {.interval_kind = 1, .start_point = 0.0, .initial_step = 0.25, .tolerance = fmax(t->tolerance, 1e-12), .scaled = 0},
        OwenTable3Integrand, t);
    double result = 0.0;
    const int status = integrate_through(&q, &t->quadrature, &result);
    if (status != 0) {
        t->gamma = -1.0;
        return 1;
    }
    t->gamma = fmin(fmax(result, unit_roundoff), gamma_cap);
    return 0;
}

int ComputeGammaCenter(ToleranceRequest* t)
{
    // The large-sample form (1 + P)/2 ignores k; the integral holds for every n.
    return ComputeGammaForFiniteNCenter(t);
}

int ComputeKForInfiniteNCenter(ToleranceRequest* t)
{
    t->k = zprobit(t->P * 0.5 + 0.5);
    return 0;
}

double ComputeTheInitialGuessCenter(const ToleranceRequest* t) { return zprobit(t->P * 0.5 + 0.5); }

// The search below stops at a relative step of k_tolerance (1e-5 at least), some 1e-9 of
// the factor; the limits printed from it need more. Further secant steps on the log odds of
// the confidence, each kept only while it brings them nearer to the target, finish the
// root to what the integral holds.
double polish_centre_factor(ToleranceRequest* t, double target, double k_other, double l_other, double k, double l)
{
    for (int step = 0; step < 8 && l != target && l != l_other; ++step) {
        const double next = k * std::exp((target - l) / (l_other - l) * (std::log(k_other) - std::log(k)));
        t->k = next;
        if (!(next > 0.0) || !std::isfinite(next) || next == k || ComputeGammaForFiniteNCenter(t) != 0 || t->gamma == 1.0) break;
        const double l_next = std::log(t->gamma / (1.0 - t->gamma));
        if (!(std::fabs(l_next - target) < std::fabs(l - target))) break;
        k_other = k;
        l_other = l;
        k = next;
        l = l_next;
    }
    return k;
}

int ComputeKForFiniteNCenter(ToleranceRequest* t)
{
    t->target_gamma = t->gamma;
    const double g = t->target_gamma;
    if (!(g > 0.0 && g < 1.0)) return 1;
    const double target = std::log(g / (1.0 - g));
    auto log_odds = [t](double k, double* l) {
        t->k = k;
        if (ComputeGammaForFiniteNCenter(t) != 0 || t->gamma == 1.0) return false;
        *l = std::log(t->gamma / (1.0 - t->gamma));
        return true;
    };
    double kb = ComputeTheInitialGuessCenter(t);
    double lb = 0.0;
    if (!log_odds(kb, &lb)) return 1;
    double ka = kb, la = lb;
    const bool down = lb > target;
    int steps = 0;
    while (down ? lb > target : lb < target) {
        if (++steps > 40) return 1;
        ka = kb;
        la = lb;
        kb *= down ? t->down_factor : t->up_factor;
        if (!log_odds(kb, &lb)) return 1;
    }
    if (steps == 0) {
        // the start already lies on the target's side: take a second point across
        ka = kb * t->up_factor;
        if (!log_odds(ka, &la)) return 1;
    }
    for (int iteration = 0; iteration < 30; ++iteration) {
        if (la == lb) return 1;
        const double k = ka * std::exp((target - la) / (lb - la) * (std::log(kb) - std::log(ka)));
        if (!(k > 0.0) || !std::isfinite(k)) return 1;
        double l = 0.0;
        if (!log_odds(k, &l)) return 1;
        if (std::fabs(kb - k) < t->k_tolerance * fmax(k, 1.0)) {
            t->k = polish_centre_factor(t, target, kb, lb, k, l);
            t->gamma = t->target_gamma;
            return 0;
        }
        ka = kb;
        la = lb;
        kb = k;
        lb = l;
    }
    return 1;
}

int ComputeKCenter(ToleranceRequest* t)
{
    if (t->n > 1e5) return ComputeKForInfiniteNCenter(t);
    return ComputeKForFiniteNCenter(t);
}

int ControlCenter(ToleranceRequest* t)
{
    if (VerifyCenter(t) != 0) return 1;
    if ((t->sub_mode & tolerance_confidence) != 0) return ComputeGammaCenter(t);
    if ((t->sub_mode & tolerance_factor) != 0) return ComputeKCenter(t);
    return 1;
}

// ---------------------------------------------------------------- both tails

int OwenTable4Integrand(double u, void* data, double* value)
{
    auto* t = static_cast<ToleranceRequest*>(data);
    QuadratureProblem* q = t->quadrature;
    const double e = zferf(std::sqrt(u) * t->w - t->d);
    double L = (t->half_n_minus_one - 1.0) * std::log(u) + std::log(e) - u - t->log_gamma_half_n_minus_one;
    if (q->scaled != 0) {
        if (L > static_cast<double>(q->integrand_exponent) && std::fabs(L) < 2147483647.0) {
            q->integrand_exponent = static_cast<std::int32_t>(std::trunc(L));
        }
        *value = std::exp(L - static_cast<double>(q->integrand_exponent));
    } else {
        *value = std::exp(L);
    }
    if (std::isnan(*value)) *value = 0.0;
    return 0;
}

int ComputeGammaCont2Tail(ToleranceRequest* t)
{
    if (-t->z_p > t->k) return 1;
    t->q = t->sqrt_n_minus_one * (-t->z_p) / t->k;
    if (t->q < 0.0 || t->n_minus_one < 0.5) return 1;
    t->sqrt_n_k = std::sqrt(t->n) * t->k;
    t->w = t->sqrt_n_k / t->sqrt_n_minus_one;
    t->half_q_squared = t->q * t->q / 2.0;
    QuadratureProblem q = quadrature_problem({.lower_limit = t->half_q_squared,
                                              .start_point = fmax(t->half_q_squared + 1.0, t->half_n_minus_one - 1.0),
                                              .tolerance = 1e-12,
                                              .convergence_test = 0},
                                             OwenTable4Integrand, t);
    double result = 0.0;
    const int status = integrate_through(&q, &t->quadrature, &result);
    if (status != 0 || !(result > 0.0)) {
        t->gamma = -1.0;
        return 1;
    }
    t->log_gamma = std::log(result) + static_cast<double>(q.integrand_exponent);
    t->gamma = fmin(fmax(std::exp(t->log_gamma), unit_roundoff), gamma_cap);
    return 0;
}

int ComputeKCont2Tail(ToleranceRequest* t)
{
    const double g = t->gamma;
    if (!(g > 1e-12 && g < 0.999999999999)) {
        t->k = missing_value;
        return 1;
    }
    const double target = std::log(1.0 - g);
    auto value = [t](double k, double* l) {
        t->k = k;
        if (ComputeGammaCont2Tail(t) != 0) return false;
        *l = std::log(1.0 - fmin(t->gamma, 0.999999999999));
        return true;
    };
    const double step = 1.0 / t->sqrt_n_minus_one;
    double ka = step - t->z_p, kb = ka + step;
    double la = 0.0, lb = 0.0;
    if (!value(ka, &la) || !value(kb, &lb)) return 1;
    for (int iteration = 0; iteration < 30; ++iteration) {
        if (la == lb) return 1;
        const double k = kb + (target - lb) / (la - lb) * (ka - kb);
        if (!std::isfinite(k)) return 1;
        double l = 0.0;
        if (!value(k, &l)) return 1;
        if (std::fabs(kb - k) < 0.00001 * fmax(k, 1.0)) {
            t->k = k;
            t->gamma = g;
            return 0;
        }
        ka = kb;
        la = lb;
        kb = k;
        lb = l;
    }
    return 1;
}

int Control2Tail(ToleranceRequest* t)
{
    if (!(t->P < 0.5) || !(t->n >= 2.0)) return 1;
    t->z_p = zprobit(t->P);
    t->n_minus_one = t->n - 1.0;
    t->half_n_minus_one = t->n_minus_one / 2.0;
    t->sqrt_n_minus_one = std::sqrt(t->n_minus_one);
    t->half_n_minus_one_minus_one = t->half_n_minus_one - 1.0;
    t->log_gamma_half_n_minus_one = zlgamma(t->half_n_minus_one);
    t->d = std::sqrt(t->n) * (-t->z_p) * 0.7071067811865476;
    if (t->sub_mode == tolerance_confidence) return ComputeGammaCont2Tail(t);
    if (t->sub_mode == tolerance_factor) return ComputeKCont2Tail(t);
    return 1000;
}

// ---------------------------------------------------------------- one-sided

// k sqrt(n) is the gamma-quantile of the noncentral t with n - 1 degrees of freedom and
// noncentrality sqrt(n) z_P.
int Control1Tail(ToleranceRequest* t)
{
    if (!(t->P > 0.0) || !(t->P < 1.0) || !(t->n >= 2.0)) return 1;
    t->z_p = zprobit(t->P);
    DistRequest r{};
    r.operation = dist_quantile;
    r.nu = t->n - 1.0;
    r.delta = std::sqrt(t->n) * t->z_p;
    r.p = t->gamma;
    r.tolerance = 1e-14;
    const int status = zlogtnc(&r);
    if (status == 0) t->k = r.x / std::sqrt(t->n);
    return status;
}

}  // namespace

int ztollim(ToleranceRequest* r)
{
    if ((r->mode & tolerance_centre) != 0) return ControlCenter(r);
    if ((r->mode & tolerance_both_tails) != 0) return Control2Tail(r);
    if ((r->mode & tolerance_one_sided) != 0) return Control1Tail(r);
    return 1;
}

}  // namespace qel
