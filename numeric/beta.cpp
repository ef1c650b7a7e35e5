// Incomplete beta function: one continued fraction in K = (1 - x)/x, evaluated on the
// tail where it converges faster, for both the plain routine and the log-scale request.
#include "numeric/beta.h"

#include <cmath>
#include <cstdint>

#include "common/textnum.h"
#include "host/missing.h"
#include "numeric/normal.h"
#include "numeric/special.h"

namespace qel {
namespace {

constexpr double eps = 1.110223024625157e-16;  // 2^-53
constexpr double largest_double = 1.7976931348623157e308;
constexpr double largest_int32 = 2147483647.0;
constexpr double exp_underflow = -708.3964185;
constexpr int fraction_term_limit = 400;
// Densities below this leave Newton's step meaningless.
constexpr double smallest_density = 1.0 / 1.7976931348623155e304;

// The continued fraction for the working x (with omx = 1 - x formed directly), first shape
// p and second shape q. true when it settled; *value holds the last value either way.
bool fraction(double x, double omx, double p, double q, double tol, double* value)
{
    const double k = omx / x;
    const double two_k = 2.0 * k;
    double w = p * two_k;
    double e = k * p * (p + 1.0);
    double h = -p * (q - 1.0);
    double i = p - q;
    double o = p + q;
    double c = p + q;
    double num = 1.0, num_prev = 0.0;  // Q, Q'
    double den = 1.0, den_prev = 1.0;  // P, P'
    double f = 1.0, f_prev = 0.0;
    for (int term = 1;; ++term) {
        if (f * tol > std::fabs(f - f_prev)) {
            *value = f;
            return true;
        }
        if (term >= fraction_term_limit) {
            *value = f;
            return false;
        }
        const double alpha = h / e;
        i += 2.0;
        h += i;
        const double u = w + two_k;
        const double s = e + u;
        num_prev = alpha * num_prev + num;
        den_prev = den + alpha * den_prev;
        const double beta = o / s;
        c += 2.0;
        num = num_prev + beta * num;
        den = den_prev + beta * den;
        o += c;
        w = two_k + u;
        e = s + w;
        f_prev = f;
        int exponent = 0;
        const double mantissa = std::frexp(den, &exponent);
        if (exponent >= 355 || exponent <= -355) {
            den = mantissa;
            num = std::ldexp(num, -exponent);
            num_prev = std::ldexp(num_prev, -exponent);
            den_prev = std::ldexp(den_prev, -exponent);
        }
        f = den == 0.0 ? largest_double : num / den;
    }
}

// The tail I_x(p0, q) from the fraction value f, where p is the first shape the fraction
// used (p0 + 1 after a shift) and d the density of beta(p0, q) at x.
double tail_from_fraction(double x, double omx, double p, double q, double d, bool shifted, double f)
{
    if (!shifted) return x * d * f / p;
    return x * d * (omx + (p + q - 1.0) * x * f / p) / (p - 1.0);
}

// ln of the same tail, with d given by its logarithm.
double log_tail_from_fraction(double x, double omx, double p, double q, double log_d, bool shifted, double f)
{
    if (!shifted) return std::log(x) + log_d + std::log(f / p);
    return std::log(x) + log_d + std::log((omx + (p + q - 1.0) * x * f / p) / (p - 1.0));
}

// The fraction runs on the upper tail when x lies beyond the bulk.
bool use_other_tail(double x, double a, double b)
{
    const double m = a + 2.0 * std::sqrt(a * b / (a + b + 1.0));
    const double w = (a + b) * x;
    return m < w || a + 3.0 < w + 6.0 * x;
}

double log_density_of(double x, double a, double b)
{
    return (a - 1.0) * std::log(x) + (b - 1.0) * zln1px(-x) - zlbeta(a, b);
}

// ---------------------------------------------------------------- request form

int Verify(DistRequest* r)
{
    if (r->operation == 0) r->operation = dist_probability;
    // NaN shapes pass here; the operations refuse them.
    if (r->a <= 0.0 || r->b <= 0.0) return 1;
    if ((r->operation & dist_probability) != 0) {
        if (r->x < 0.0 || r->x > 1.0) return 1;
    } else if ((r->operation & dist_quantile) != 0) {
        if (r->p < 0.0 || r->p > 1.0) return 1;
    }
    return 0;
}

void BetaContinuedFraction(DistRequest* r)
{
    BetaWork& k = r->beta;
    const double log_d = log_density_of(r->x, r->a, r->b);
    r->log_density = log_d;
    k.a_plus_b = r->a + r->b;
    k.one_minus_x = 1.0 - r->x;
    if (use_other_tail(r->x, r->a, r->b)) {
        k.exchanged = 1;
        const double t = r->x;
        r->x = k.one_minus_x;
        k.one_minus_x = t;
        const double s = r->a;
        r->a = r->b;
        r->b = s;
    }
    if (r->a < 1.0) {
        k.shifted = 1;
        k.a_minus_one = r->a;
        r->a += 1.0;
    }
    // DoTheContinuedF: a fraction still unsettled after its term limit gives its last value.
    double f = 0.0;
    fraction(r->x, k.one_minus_x, r->a, r->b, r->tolerance, &f);
    k.fraction_value = f;
    double log_t = log_tail_from_fraction(r->x, k.one_minus_x, r->a, r->b, log_d, k.shifted != 0, f);
    // rounding may carry the computed tail a hair above 1
    log_t = fmin(log_t, 0.0);
    k.fraction_value = log_t;
    const double other = zln1px(-std::exp(log_t));
    if (k.exchanged != 0) {
        r->log_upper = log_t;
        r->log_lower = other;
    } else {
        r->log_lower = log_t;
        r->log_upper = other;
    }
}

int ComputeTheProbability(DistRequest* r)
{
    BetaWork& k = r->beta;
    if (r->moments_known == 0) {
        const double s = r->a + r->b;
        r->mean = r->a / s;
        r->standard_deviation = std::sqrt(r->a * r->b / s / s / (1.0 + s));
        r->moments_known = 1;
    }
    k.saved_x = r->x;
    k.saved_a = r->a;
    k.saved_b = r->b;
    r->tolerance = fmax(r->tolerance, 5.0 * eps);
    k.a_minus_one = r->a - 1.0;
    const double x = r->x, a = r->a, b = r->b;
    if (a > largest_int32 || b > largest_int32) return 1;
    if (!(x >= 0.0 && x <= 1.0) || !(a > 0.0) || !(b > 0.0)) return 1;
    if (x == 0.0) {
        if (a != 1.0) return 1;
        r->log_density = std::log(b);
        r->log_lower = -largest_double;
        r->log_upper = 0.0;
        return 0;
    }
    if (x == 1.0) {
        if (b != 1.0) return 1;
        r->log_density = std::log(a);
        r->log_lower = 0.0;
        r->log_upper = -largest_double;
        return 0;
    }
    BetaContinuedFraction(r);
    r->x = k.saved_x;
    r->a = k.saved_a;
    r->b = k.saved_b;
    k.shifted = 0;
    k.exchanged = 0;
    return 0;
}

int ComputeTheDensity(DistRequest* r) { return zldnbet(&r->log_density, r->x, r->a, r->b); }

// Probability at the brackets of the search; 2 or 3 when p lies beyond one of them.
int CheckBoundsQ(DistRequest* r)
{
    BetaWork& k = r->beta;
    k.log_p = std::log(r->p);
    k.lower_bracket = 2.225073858507202e-293;
    k.upper_bracket = 0.999999999999889;
    r->x = k.lower_bracket;
    if (ComputeTheProbability(r) != 0) return 1;
    if (r->log_lower > k.log_p) return 2;
    k.log_lower_at_lower_bracket = r->log_lower;
    r->x = k.upper_bracket;
    if (ComputeTheProbability(r) != 0) return 1;
    if (r->log_lower < k.log_p) return 3;
    k.log_lower_at_upper_bracket = r->log_lower;
    return 0;
}

// The starting approximation of algorithm AS 109, in the orientation with p' <= 0.5.
void GetTheInitialGuess(DistRequest* r)
{
    BetaWork& k = r->beta;
    double pp = r->p, g = r->a, f = r->b;
    k.upper_orientation = 0;
    if (r->p > 0.5) {
        pp = 1.0 - r->p;
        g = r->b;
        f = r->a;
        k.upper_orientation = 1;
    }
    k.target_p = pp;
    k.target_a = g;
    k.target_b = f;
    double y = std::sqrt(-2.0 * std::log(pp));
    y = y - (2.30753 + 0.27061 * y) / (1.0 + y * (0.99229 + 0.04481 * y));
    double start = 0.0;
    if (g > 1.0 && f > 1.0) {
        k.start_kind = 1;
        const double s = 1.0 / (2.0 * g - 1.0);
        const double t = 1.0 / (2.0 * f - 1.0);
        const double h = 2.0 / (s + t);
        const double rr = (y * y - 3.0) / 6.0;
        const double w = y * std::sqrt(h + rr) / h - (t - s) * (rr + 0.8333 - 0.6666 / h);
        start = g / (g + f * std::exp(2.0 * w));
    } else {
        k.start_kind = 0;
        start = g / (g + f) - y * std::sqrt(g * f / ((g + f) * (g + f + 1.0)));
        if (start < 1e-09) start = std::exp(std::log(pp) / g);
    }
    k.quantile_start = start;
}

int UseHalley_sMethod(DistRequest* r)
{
    const BetaWork& k = r->beta;
    const double pp = k.target_p, a = k.target_a, b = k.target_b;
    double x = k.quantile_start;
    for (int step = 1; step <= 30; ++step) {
        double prob = 0.0, d = 0.0;
        if (zibeta(x, a, b, &prob, &d) != 0) return 1;
        double next = 0.0;
        if (d >= smallest_density) {
            const double delta = k.start_kind == 1
                ? (prob - pp) / (((a - 1.0) / x - (b - 1.0) / (1.0 - x)) * (pp - prob) * 0.5 + d)
                : (prob - pp) / d;
            next = x - delta;
        } else {
            next = pp >= prob ? 1.0 : 0.0;
        }
        if (next >= 1.0) next = (x + 1.0) * 0.5;
        if (next <= 0.0) next = x * 0.5;
        if (std::fabs(pp - prob) < 1e-07 * pp) {
            if (step == 30) return 1;
            r->x = k.upper_orientation != 0 ? 1.0 - next : next;
            return 0;
        }
        x = next;
    }
    return 1;
}

// Log odds ln P - ln Q at x = exp(-exp(-z)), clamped to the brackets.
int ComputeTheBetaFunctionForQ(DistRequest* r, double z, double* log_odds)
{
    BetaWork& k = r->beta;
    double x = std::exp(-std::exp(-z));
    k.clamp_side = 0;
    if (!(x >= k.lower_bracket)) {
        x = k.lower_bracket;
        k.clamp_side = 1;
        if (k.log_lower_at_lower_bracket > k.log_p) return 2;
    } else if (x > k.upper_bracket) {
        x = k.upper_bracket;
        k.clamp_side = 2;
        if (k.log_lower_at_upper_bracket < k.log_p) return 3;
    }
    r->x = x;
    if (ComputeTheProbability(r) != 0) return 1;
    *log_odds = r->log_lower - r->log_upper;
    return 0;
}

// Fallback: a walk and a secant search in z = -ln(-ln x) on the log odds of the lower tail.
int UseLogScaleMethod(DistRequest* r)
{
    BetaWork& k = r->beta;
    const double p = r->p;
    if (r->a < 1e-12 || r->b < 0.001 || p == 0.0 || p > 1.0 - 1.053671212772351e-08) return 1;
    k.secant_tolerance = 1e-07;
    const double target = std::log(p) - zln1px(-p);
    double start = k.upper_orientation != 0 ? 1.0 - k.quantile_start : k.quantile_start;
    start = fmin(fmax(start, k.lower_bracket), k.upper_bracket);
    double z1 = -std::log(-std::log(start));
    double l1 = 0.0;
    if (ComputeTheBetaFunctionForQ(r, z1, &l1) != 0) return 1;
    if (l1 == target) {
        r->x = std::exp(-std::exp(-z1));
        return 0;
    }
    double z0 = z1, l0 = l1;
    const double direction = l1 > target ? -1.0 : 1.0;
    for (int step = 0; step < 30; ++step) {
        z0 = z1;
        l0 = l1;
        z1 += direction;
        if (ComputeTheBetaFunctionForQ(r, z1, &l1) != 0) return 1;
        if (direction < 0.0 ? !(l1 > target) : !(l1 < target)) break;
    }
    for (int step = 0; step < 30; ++step) {
        if (l1 == l0) return 1;
        const double z = z1 + (target - l1) * (z1 - z0) / (l1 - l0);
        double l = 0.0;
        if (!std::isfinite(z) || ComputeTheBetaFunctionForQ(r, z, &l) != 0) return 1;
        const bool settled = std::fabs(l - l1) < std::fabs(target) * r->tolerance
            || std::fabs(z - z1) < std::fabs(z) * k.secant_tolerance;
        z0 = z1;
        l0 = l1;
        z1 = z;
        l1 = l;
        if (settled) {
            r->x = std::exp(-std::exp(-z));
            return 0;
        }
    }
    return 1;
}

int ComputeTheQuantile(DistRequest* r)
{
    const double p = r->p;
    if (std::isnan(p) || !(r->a > 0.0) || !(r->b > 0.0)) return 1;
    if (p == 0.0) {
        r->x = 0.0;
        return 0;
    }
    if (p == 1.0) {
        r->x = 1.0;
        return 0;
    }
    if (CheckBoundsQ(r) != 0) return 1;
    GetTheInitialGuess(r);
    if (UseHalley_sMethod(r) == 0) return 0;
    return UseLogScaleMethod(r) != 0 ? 1 : 0;
}

}  // namespace

int zibeta(double x, double a, double b, double* prob, double* density)
{
    if (a > largest_int32 || b > largest_int32) return 1;
    if (!(x >= 0.0 && x <= 1.0) || !(a > 0.0) || !(b > 0.0)) {
        *prob = -1.0;
        *density = 0.0;
        return -1;
    }
    if (x == 0.0 || x == 1.0) {
        *prob = x;
        *density = 0.0;
        return 0;
    }
    const double log_d = log_density_of(x, a, b);
    if (log_d < exp_underflow) {
        *density = 0.0;
        *prob = x > a / (a + b) ? 1.0 : 0.0;
        return 0;
    }
    const double d = std::exp(log_d);
    const bool exchanged = use_other_tail(x, a, b);
    double xw = x, omx = 1.0 - x, p = a, q = b;
    if (exchanged) {
        xw = omx;
        omx = x;
        p = b;
        q = a;
    }
    const bool shifted = p < 1.0;
    if (shifted) p += 1.0;
    double f = 0.0;
    double result = 0.0;
    if (fraction(xw, omx, p, q, 8.0 * eps, &f)) {
        const double tail = tail_from_fraction(xw, omx, p, q, d, shifted, f);
        result = exchanged ? 1.0 - tail : tail;
    } else if ((a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0)) {
        // Paulson's normal approximation to the F law with 2a and 2b degrees of freedom
        const double t = 0.1111111111111111 / a;
        const double u = 0.1111111111111111 / b;
        const double y = std::pow(x * b / (a * (1.0 - x)), 0.3333333333333333);
        result = zprbnrm((y * (1.0 - u) - (1.0 - t)) / std::sqrt(t + u * y * y));
    } else {
        *prob = -1.0;
        *density = 0.0;
        return -1;
    }
    *prob = fmin(fmax(result, 0.0), 1.0);
    *density = d;
    return 0;
}

int zlogbet(DistRequest* r)
{
    if (Verify(r) != 0) return 1;
    const std::int32_t op = r->operation;
    if ((op & dist_probability) != 0) return ComputeTheProbability(r);
    if ((op & dist_quantile) != 0) return ComputeTheQuantile(r);
    if ((op & dist_log_density) != 0) return ComputeTheDensity(r);
    return 0;
}

int zldnbet(double* result, double x, double a, double b)
{
    if (!(x >= 0.0 && x <= 1.0) || !(a > 0.0) || !(b > 0.0)) return 1;
    if (x == 0.0) {
        *result = a == 1.0 ? std::log(b) : missing_value;
        return 0;
    }
    if (x == 1.0) {
        *result = b == 1.0 ? std::log(a) : missing_value;
        return 0;
    }
    *result = log_density_of(x, a, b);
    return 0;
}

}  // namespace qel
