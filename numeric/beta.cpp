// Incomplete beta function I_x(a, b), its density, the log-scale request and its quantile.
//
// Shapes of 15 and more: DiDonato and Morris, Algorithm 708 (ACM TOMS 18, 1992). The power
// terms x^a y^b / B(a, b) come from lambda = a - (a + b) x through e - ln(1 + e) (their
// BRCOMP; lambda with the roundings of a + b and of the product put back); near the mean
// (both shapes above 100, lambda within 0.03 min(a, b)) the tail is Temme's uniform
// asymptotic expansion in their form BASYM, elsewhere a continued fraction in
// K = (1 - x)/x on the side of the mean where x lies, so the smaller tail is never a
// complement. Smaller shapes: that continued fraction on the tail where it converges
// faster (the other one as well when its complement, the result, would lose digits), with
// Paulson's normal approximation where it does not settle; the quantile starts from
// algorithm AS 109's approximation. Checked against mpmath (the positive power series at 40
// digits and more, scripts/oracles/beta_large_shapes.py) from 9 standard deviations below
// the mean to 9 above on 1500 random cases: I_x(a, b) within 2.9e-14 relative with both
// shapes in [15, 1e6] (2.3e-14 in [1e3, 1e6]), 4.1e-14 with one shape in [0.5, 15] and the
// other up to 1e6, 1.2e-14 with both in [0.05, 15]; the density within 1.5e-14; the request
// form's log tails within 1e-13 (tests).
#include "host/machine.h"
#include "numeric/beta.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "common/numbers.h"
#include "host/missing.h"
#include "numeric/normal.h"
#include "numeric/special.h"

namespace qel {
namespace {

constexpr double largest_int32 = 2147483647.0;
constexpr double exp_underflow = log_smallest_normal;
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

// ---------------------------------------------------------------- large shapes
// DiDonato and Morris, Algorithm 708 (ACM TOMS 18, 1992): for both shapes of 15 or more the
// power terms x^a y^b / B(a, b) come from lambda = a - (a + b) x through e - ln(1 + e), so no
// large logarithms cancel; near the mean (both shapes above 100, lambda <= 0.03 min(a, b))
// the tail is Temme's uniform asymptotic expansion in the form of their BASYM; elsewhere
// the continued fraction gives it.

constexpr double large_shape = 15.0;

// e - ln(1 + e) for e > -1, without the cancellation near 0: with r = e/(2 + e),
// ln(1 + e) = 2 atanh(r) and e - 2r = r e.
double rlog1(double e)
{
    if (e < -0.6 || e > 0.6) return e - std::log1p(e);
    const double r = e / (2.0 + e), r2 = r * r;
    double sum = 0.0, power = r * r2;
    for (int k = 3; k < 99; k += 2) {
        const double term = power / k;
        sum += term;
        if (std::fabs(term) <= 1e-17 * std::fabs(sum)) break;
        power *= r2;
    }
    return r * e - 2.0 * sum;
}

// ln Gamma(a) + ln Gamma(b) - ln Gamma(a + b) less its Stirling main terms (a, b >= 15).
double bcorr(double a, double b) { return zlgbern(a) + zlgbern(b) - zlgbern(a + b); }

// lambda = a - (a + b) x = (a + b) y - b, from whichever of x and y is exact (the smaller
// one as the caller forms them), with the roundings of a + b and of the product put back.
double lambda_of(double a, double b, double x, double y)
{
    const double s = a + b;
    const double bb = s - a;
    const double s_error = (a - (s - bb)) + (b - bb);  // a + b = s + s_error exactly
    if (x <= y) {
        const double p = s * x;
        return ((a - p) - std::fma(s, x, -p)) - s_error * x;
    }
    const double p = s * y;
    return ((p - b) + std::fma(s, y, -p)) + s_error * y;
}

// e - ln(1 + e) where 1 + e = t/t0 is also given as t and the shape fraction t0 = c/(a + b):
// far from 0, ln(t/t0) from t itself, for e near -1 carries lambda's rounding magnified.
double rlog1_of_ratio(double e, double t, double c, double s)
{
    if (e >= -0.6 && e <= 0.6) return rlog1(e);
    return e - std::log(t * s / c);
}

// ln(x^a y^b / B(a, b)) for a, b >= 15: x/x0 = 1 - lambda/a and y/y0 = 1 + lambda/b with
// x0 = a/(a + b), y0 = b/(a + b), and a ln(x/x0) + b ln(y/y0) is minus the a- and b-weighted
// sums of e - ln(1 + e) (the first-order terms cancel).
double log_power_terms(double a, double b, double x, double y, double lambda)
{
    const double s = a + b;
    const double z = -(a * rlog1_of_ratio(-lambda / a, x, a, s) + b * rlog1_of_ratio(lambda / b, y, b, s));
    return z + 0.5 * std::log(a * b / s) - ln_sqrt_2pi - bcorr(a, b);
}

// ln I_x(a, b) for a, b > 100 and 0 <= lambda <= 0.03 min(a, b) (x at or below the mean):
// the uniform asymptotic expansion, its coefficients by DiDonato and Morris's recursion.
double log_basym(double a, double b, double lambda)
{
    constexpr int terms = 20;
    constexpr double e0 = 1.1283791670955126;   // 2/sqrt(pi)
    constexpr double e1 = 0.35355339059327373;  // 2^(-3/2)
    double h, r0, r1, w0;
    if (a < b) {
        h = a / b;
        r0 = 1.0 / (1.0 + h);
        r1 = (b - a) / b;
        w0 = 1.0 / std::sqrt(a * (1.0 + h));
    } else {
        h = b / a;
        r0 = 1.0 / (1.0 + h);
        r1 = (b - a) / a;
        w0 = 1.0 / std::sqrt(b * (1.0 + h));
    }
    const double f = a * rlog1(-lambda / a) + b * rlog1(lambda / b);
    const double z0 = std::sqrt(f);
    const double z = 0.5 * (z0 / e1);
    const double z2 = f + f;
    double a0[terms + 2], b0[terms + 2], c[terms + 2], d[terms + 2];
    a0[0] = 2.0 / 3.0 * r1;
    c[0] = -0.5 * a0[0];
    d[0] = -c[0];
    double j0 = 0.5 / e0 * zerfcx(z0);
    double j1 = e1;
    double sum = j0 + d[0] * w0 * j1;
    double s = 1.0, hn = 1.0, w = w0, znm1 = z, zn = z2;
    const double h2 = h * h;
    for (int n = 2; n <= terms; n += 2) {
        hn *= h2;
        a0[n - 1] = 2.0 * r0 * (1.0 + h * hn) / (n + 2.0);
        s += hn;
        a0[n] = 2.0 * r1 * s / (n + 3.0);
        for (int i = n; i <= n + 1; ++i) {
            const double r = -0.5 * (i + 1.0);
            b0[0] = r * a0[0];
            for (int m = 2; m <= i; ++m) {
                double bsum = 0.0;
                for (int j = 1; j < m; ++j) bsum += (j * r - (m - j)) * a0[j - 1] * b0[m - j - 1];
                b0[m - 1] = r * a0[m - 1] + bsum / m;
            }
            c[i - 1] = b0[i - 1] / (i + 1.0);
            double dsum = 0.0;
            for (int j = 1; j < i; ++j) dsum += d[i - j - 1] * c[j - 1];
            d[i - 1] = -(dsum + c[i - 1]);
        }
        j0 = e1 * znm1 + (n - 1.0) * j0;
        j1 = e1 * zn + n * j1;
        znm1 *= z2;
        zn *= z2;
        w *= w0;
        const double t0 = d[n - 1] * w * j0;
        w *= w0;
        const double t1 = d[n] * w * j1;
        sum += t0 + t1;
        if (std::fabs(t0) + std::fabs(t1) <= 1e-16 * sum) break;
    }
    return std::log(e0) - f - bcorr(a, b) + std::log(sum);
}

// lambda and ln(x^a y^b / B(a, b)) at x (y = 1 - x) for a, b >= 15; both tails and the
// density start from them.
struct PowerTerms {
    double lambda;
    double log_value;
};

PowerTerms power_terms(double a, double b, double x, double y)
{
    const double lambda = lambda_of(a, b, x, y);
    return {lambda, log_power_terms(a, b, x, y, lambda)};
}

// ln of the tail on x's side of the mean for a, b >= 15 (y = 1 - x, the power terms of
// these): ln I_x(a, b) when x lies at or below the mean, else ln(1 - I_x(a, b)) with
// *upper set. false when the continued fraction does not settle.
bool large_shape_log_tail(double x, double y, double a, double b, const PowerTerms& terms, double tol, double* log_tail, bool* upper)
{
    double lambda = terms.lambda;
    *upper = lambda < 0.0;
    if (*upper) {
        std::swap(x, y);
        std::swap(a, b);
        lambda = -lambda;
    }
    const double smaller = a < b ? a : b;
    if (smaller > 100.0 && lambda <= 0.03 * smaller) {
        *log_tail = log_basym(a, b, lambda);
        return true;
    }
    // the fraction's tail x d f/a, x d being the power terms over y
    double f = 0.0;
    if (!fraction(x, y, a, b, tol, &f)) return false;
    *log_tail = terms.log_value + std::log(f / (a * y));  // the power terms do not change with the swap
    return true;
}

// The fraction runs on the upper tail when x lies beyond the bulk.
bool use_other_tail(double x, double a, double b)
{
    const double m = a + 2.0 * std::sqrt(a * b / (a + b + 1.0));
    const double w = (a + b) * x;
    return m < w || a + 3.0 < w + 6.0 * x;
}

// ln x and ln y for y = 1 - x, each from whichever of the two is exact or the more accurate.
double log_of(double x, double y) { return x <= 0.5 ? std::log(x) : std::log1p(-y); }

bool large_shapes(double a, double b) { return a >= large_shape && b >= large_shape; }

double log_density_of(double x, double y, double a, double b)
{
    if (large_shapes(a, b)) return power_terms(a, b, x, y).log_value - log_of(x, y) - log_of(y, x);
    return (a - 1.0) * log_of(x, y) + (b - 1.0) * log_of(y, x) - zlbeta(a, b);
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
    const double y = 1.0 - r->x;
    const bool large = large_shapes(r->a, r->b);
    const PowerTerms terms = large ? power_terms(r->a, r->b, r->x, y) : PowerTerms{0.0, 0.0};
    const double log_d = large ? terms.log_value - log_of(r->x, y) - log_of(y, r->x) : log_density_of(r->x, y, r->a, r->b);
    r->log_density = log_d;
    k.a_plus_b = r->a + r->b;
    k.one_minus_x = y;
    double log_t = 0.0;
    bool upper = false;
    if (large && large_shape_log_tail(r->x, y, r->a, r->b, terms, r->tolerance, &log_t, &upper)) {
        k.exchanged = upper ? 1 : 0;
    } else {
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
        log_t = log_tail_from_fraction(r->x, k.one_minus_x, r->a, r->b, log_d, k.shifted != 0, f);
    }
    // rounding may carry the computed tail a hair above 1
    log_t = fmin(log_t, 0.0);
    k.fraction_value = log_t;
    const double other = std::log1p(-std::exp(log_t));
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
    r->tolerance = fmax(r->tolerance, 5.0 * unit_roundoff);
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
            const double delta =
                k.start_kind == 1 ? (prob - pp) / (((a - 1.0) / x - (b - 1.0) / (1.0 - x)) * (pp - prob) * 0.5 + d) : (prob - pp) / d;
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
        const bool settled = std::fabs(l - l1) < std::fabs(target) * r->tolerance || std::fabs(z - z1) < std::fabs(z) * k.secant_tolerance;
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

int zibeta(double x, double a, double b, double* prob, double* density) { return zibeta_pair(x, 1.0 - x, a, b, prob, density); }

int zibeta_pair(double x, double y, double a, double b, double* prob, double* density)
{
    if (a > largest_int32 || b > largest_int32) return 1;
    if (!(x >= 0.0 && x <= 1.0) || !(y >= 0.0 && y <= 1.0) || !(a > 0.0) || !(b > 0.0)) {
        *prob = -1.0;
        *density = 0.0;
        return -1;
    }
    if (x == 0.0 || y == 0.0) {
        *prob = x == 0.0 ? 0.0 : 1.0;
        *density = 0.0;
        return 0;
    }
    const bool large = large_shapes(a, b);
    const PowerTerms terms = large ? power_terms(a, b, x, y) : PowerTerms{0.0, 0.0};
    const double log_d = large ? terms.log_value - log_of(x, y) - log_of(y, x) : log_density_of(x, y, a, b);
    if (log_d < exp_underflow) {
        *density = 0.0;
        *prob = x > a / (a + b) ? 1.0 : 0.0;
        return 0;
    }
    const double d = std::exp(log_d);
    double log_tail = 0.0;
    bool upper = false;
    double result = 0.0;
    if (large && large_shape_log_tail(x, y, a, b, terms, 8.0 * unit_roundoff, &log_tail, &upper)) {
        const double tail = std::exp(log_tail);
        result = upper ? 1.0 - tail : tail;
    } else {
        const bool exchanged = use_other_tail(x, a, b);
        double xw = x, omx = y, p = a, q = b;
        if (exchanged) {
            xw = y;
            omx = x;
            p = b;
            q = a;
        }
        const bool shifted = p < 1.0;
        if (shifted) p += 1.0;
        double f = 0.0;
        if (fraction(xw, omx, p, q, 8.0 * unit_roundoff, &f)) {
            const double tail = tail_from_fraction(xw, omx, p, q, d, shifted, f);
            result = exchanged ? 1.0 - tail : tail;
            // an exchanged tail above 0.9 leaves the result, its complement, with the tail's
            // rounding magnified tenfold and more (a small shape next to a large one: the t
            // law at many degrees of freedom); the fraction on the result's own side gives it
            // directly where it settles (there it does so in tens of terms)
            const double p_direct = a < 1.0 ? a + 1.0 : a;
            if (exchanged && tail > 0.9 && fraction(x, y, p_direct, b, 8.0 * unit_roundoff, &f))
                result = tail_from_fraction(x, y, p_direct, b, d, a < 1.0, f);
        } else if ((a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0)) {
            // Paulson's normal approximation to the F law with 2a and 2b degrees of freedom
            const double t = 0.1111111111111111 / a;
            const double u = 0.1111111111111111 / b;
            const double z = std::pow(x * b / (a * y), 0.3333333333333333);
            result = zprbnrm((z * (1.0 - u) - (1.0 - t)) / std::sqrt(t + u * z * z));
        } else {
            *prob = -1.0;
            *density = 0.0;
            return -1;
        }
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
    *result = log_density_of(x, 1.0 - x, a, b);
    return 0;
}

}  // namespace qel
