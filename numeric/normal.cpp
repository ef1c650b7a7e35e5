// Normal, lognormal and Weibull probability routines.
//
// erf and erfc: W. J. Cody's rational Chebyshev approximations (Math. Comp. 23, 1969; his
// routine CALERF of ACM Algorithm 715), with Cody's evaluation of exp(-y^2) as
// exp(-ya^2) exp(-(y - ya)(y + ya)), ya the multiple of 1/16 below y, whose square is exact.
// The normal distribution function and its complement take Cody's rational factor
// G(y) = exp(y^2) erfc(y) at y = |x|/sqrt(2) (a well-conditioned function: the rounding of y
// moves it by about as much) and multiply it by exp(-x^2/2), split the same way in x, so no
// rounded square reaches the exponential. Checked against mpmath at 50 digits on 4000
// random points of [-38.5, 0] and the fixture's grid: Phi(x) (and 1 - Phi(-x), the same
// routine) within 8.3e-16 relative (3.7 ulp, worst near x = -4.2) for x down to -37.5, and
// rounded to the nearest subnormal beyond (within 0.47 of its spacing) until it underflows at
// -38.5; erfc within 6.8e-16 relative on [-3, 26.6] (0 beyond); ln Phi(x) and ln(1 - Phi(x))
// within 8.7e-16 relative on [-38.5, 0] and ln Phi(x) within 2.7e-16 on [-1e5, -3] (the
// Mills ratio's continued fraction), and likewise on the mirrored side. The quantile (the
// rational forms below in sqrt(-2 ln q), Newton's method on ln Phi under 1e-16) is within
// 6.1e-15 relative of mpmath on 900 random points of [1e-300, 0.99] (worst next to p = 1/2,
// where the quantile nears 0); the kernels, the inverse Gaussian law and the mixture are
// built on these and checked to 1e-13 against mpmath (tests/fixtures/normal_values.csv).

#include "host/machine.h"
#include "numeric/normal.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/numbers.h"
#include "host/missing.h"
#include "numeric/special.h"

namespace qel {
namespace {

constexpr double inv_sqrt_2pi = 0.3989422804014327;
constexpr double sqrt_half = 0.7071067811865476;
constexpr double inv_sqrt_pi = 0.5641895835477563;
constexpr double exp_overflow = log_largest_double;
constexpr double exp_underflow = log_smallest_normal;  // ln of the smallest normal double
constexpr double smallest_normal = 2.225073858507202e-308;
constexpr double eps_half = unit_roundoff;
constexpr double overflow_substitute = largest_double / 1000;
constexpr double sqrt_huge = 1.3407807929943e+154;
constexpr double sqrt_tiny = 1.491668147e-154;
constexpr double sqrt_eps = 1.053671212772351e-08;

// ---- Cody's coefficients (ACM Algorithm 715, CALERF) ----
constexpr std::array<double, 5> cody_a = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02, 3.20937758913846947e03,
                                          1.85777706184603153e-1};
constexpr std::array<double, 4> cody_b = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03, 2.84423683343917062e03};
constexpr std::array<double, 9> cody_c = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                                          2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                                          2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr std::array<double, 8> cody_d = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02, 1.62138957456669019e03,
                                          3.29079923573345963e03, 4.36261909014324716e03, 3.43936767414372164e03, 1.23033935480374942e03};
constexpr std::array<double, 6> cody_p = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                                          1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr std::array<double, 5> cody_q = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1, 6.05183413124413191e-2,
                                          2.33520497626869185e-3};

// Cody's far-tail correction R(z) at z = 1/y^2: erfc(y) = exp(-y^2)/y (1/sqrt(pi) - R).
double cody_far_tail(double z)
{
    double num = cody_p[5] * z;
    double den = z;
    for (int i = 0; i < 4; ++i) {
        num = (num + cody_p[static_cast<std::size_t>(i)]) * z;
        den = (den + cody_q[static_cast<std::size_t>(i)]) * z;
    }
    return z * (num + cody_p[4]) / (den + cody_q[4]);
}

// Cody's rational factor G(y) = exp(y^2) erfc(y) for y > 0.46875.
double cody_scaled_erfc(double y)
{
    if (y > 4.0) return (inv_sqrt_pi - cody_far_tail(1.0 / (y * y))) / y;
    double num = cody_c[8] * y;
    double den = y;
    for (int i = 0; i < 7; ++i) {
        num = (num + cody_c[static_cast<std::size_t>(i)]) * y;
        den = (den + cody_d[static_cast<std::size_t>(i)]) * y;
    }
    return (num + cody_c[7]) / (den + cody_d[7]);
}

// exp(-y^2) without the rounding of y^2 (Cody's device): y = ya + (y - ya) with ya the
// multiple of 1/16 below y, whose square is exact, and the small rest (y - ya)(y + ya).
double exp_minus_square(double y)
{
    const double ya = std::trunc(16.0 * y) / 16.0;
    return std::exp(-ya * ya) * std::exp(-(y - ya) * (y + ya));
}

// 1 - Phi(a) for a >= 0 (and NaN through), with full relative accuracy: G at a/sqrt(2)
// times exp(-a^2/2), split as above in a itself.
double upper_tail(double a)
{
    const double y = a * sqrt_half;
    if (!(y > 0.46875)) return 0.5 * zferfc(y);
    if (a > 38.6) return 0.0;  // below half the smallest subnormal
    const double g = 0.5 * cody_scaled_erfc(y);
    const double aa = std::trunc(16.0 * a) / 16.0;
    const double rest = g * std::exp(-(a - aa) * (a + aa) / 2.0);
    if (aa < 37.0) return rest * std::exp(-aa * aa / 2.0);
    // exp(-aa^2/2) alone would lose digits as a subnormal: it is taken as the square of
    // exp(-aa^2/4), so that the one rounding onto the subnormal grid comes last
    const double half = std::exp(-aa * aa / 4.0);
    return (rest * half) * half;
}

// ---- probit approximations in t = sqrt(-2 ln q) - sqrt(2 ln 2) ----
constexpr std::array<double, 8> probit_n = {1.4756646266356057, 3.827787912267809,   3.926527220876258,    2.0524292014826053,
                                            0.5906175347671243, 0.09433047102597236, 0.007748014532123519, 0.00023850990628812184};
constexpr std::array<double, 8> probit_d = {1,
                                            2.757985744718407,
                                            3.0193046324086072,
                                            1.6853868285749263,
                                            0.5155497927835685,
                                            0.08675117268832777,
                                            0.007472090148248392,
                                            0.00023846672191006805};
// The far form is M(u)/(u E(u)) with u = 1/t (M from 1.3896718225467155e-05 up to
// 2.2366406817573622e-07, E from 1.389640654034189e-05 up to 1, lowest power of u first).
// It is evaluated as the same rational function in t, M(1/t) t^8 / (E(1/t) t^7), whose
// coefficients are those of M and E in reverse order: this saves the rounding of 1/t and
// gives the correctly rounded quantile at p = 1e-12.
constexpr std::array<double, 9> probit_m_in_t = {2.2366406817573622e-07, 1.4756630668977935,    2.9349133839409465,
                                                 2.302486886454419,      0.9208235553699621,    0.1971184884114817,
                                                 0.021322238814693088,   0.0009933095513250212, 1.3896718225467155e-05};
constexpr std::array<double, 8> probit_e_in_t = {1,
                                                 2.152916059924272,
                                                 1.8195065884540687,
                                                 0.7785719242838022,
                                                 0.1775558927085442,
                                                 0.020255719894916695,
                                                 0.000977052221781334,
                                                 1.389640654034189e-05};

template <std::size_t N>
double horner(const std::array<double, N>& c, double x)
{
    double r = c[N - 1];
    for (std::size_t i = N - 1; i-- > 0;) r = r * x + c[i];
    return r;
}

// Far lower tail of the quantile (0 < p < 1e-16): Newton's method on ln Phi(z) = ln p.
double szprobit(double p)
{
    const double fallback = -std::sqrt(-2.0 * std::log(100.0 * smallest_normal));
    const double ln_p = std::log(p);
    double z = -std::sqrt(-2.0 * ln_p);
    for (int step = 1; step <= 30; ++step) {
        double ln_lower, ln_upper, ln_density;
        if (zlognrm(z, &ln_lower, &ln_upper, &ln_density) != 0) return fallback;
        const double g = ln_lower - ln_p;
        const double next = z - g * std::exp(ln_lower - ln_density);
        if (std::fabs(g) < 1e-12 * std::fabs(ln_p)) return step >= 30 ? fallback : next;
        z = next;
    }
    return fallback;
}

// Standard normal density, taken as 0 below -20 (as the interval weights want).
double density_cut(double z) { return z < -20.0 ? 0.0 : inv_sqrt_2pi * std::exp(-z * z / 2.0); }

// Hazard-type ratio for the censored weights: z / (1 - 1/(z^2+3) - 6/(z^2(z^2(z^2+13)+25)+145)),
// the asymptotic form of phi(z)/(1 - Phi(z)) for large z.
double asymptotic_hazard(double z)
{
    const double z2 = z * z;
    return z / (1.0 - 1.0 / (z2 + 3.0) - 6.0 / (z2 * (z2 * (z2 + 13.0) + 25.0) + 145.0));
}

// Second-order derivatives of K = -ln P from ratios pc = P_c/P, ph = P_h/P,
// pcc = P_cc/P, pch = P_ch/P, phh = P_hh/P.
void interval_weights(double pc, double ph, double pcc, double pch, double phh, double* w)
{
    w[0] = -pc;
    w[1] = -ph;
    w[2] = -pcc + pc * pc;
    w[3] = -pch + pc * ph;
    w[4] = -phh + ph * ph;
}

// ---- mixture internals ----

// Error codes k + i, 10k and 2k + i, held to the int range for absurd counts.
int table_error(long long code) { return code > INT_MAX ? INT_MAX : static_cast<int>(code); }

int VerifyQ(const MixtureRequest* req)
{
    const long long k = req->count;
    if (k < 1 || req->weights == nullptr || req->means == nullptr || req->standard_deviations == nullptr) return 1;
    double sum = 0.0;
    for (long long i = 0; i < k; ++i) {
        const double w = req->weights[i];
        if (!(w > 0.0 && w <= 1.0)) return table_error(k + i);
        sum += w;
        // sum - 1 > 1e-15 (rather than sum > 1.000000000000001, the same double as
        // 1 + 5 ulp) so that a sum of exactly 1 + 5 ulp is refused too
        if (sum - 1.0 > 1e-15) return table_error(10 * k);
    }
    if (sum < 0.9999999999999989) return table_error(10 * k);
    for (long long i = 0; i < k; ++i)
        if (req->standard_deviations[i] < 0.0) return table_error(2 * k + i);
    return 0;
}

// Shell sort of the three tables together by ascending mean, gaps k/2, k/4, ..., 1.
void SortAccordingToTheMeans(MixtureRequest* req)
{
    const int k = req->count;
    double* m = req->means;
    double* w = req->weights;
    double* s = req->standard_deviations;
    for (int gap = k / 2; gap > 0; gap /= 2) {
        for (int i = gap; i < k; ++i) {
            const double mi = m[i], wi = w[i], si = s[i];
            int j = i;
            for (; j >= gap && m[j - gap] > mi; j -= gap) {
                m[j] = m[j - gap];
                w[j] = w[j - gap];
                s[j] = s[j - gap];
            }
            m[j] = mi;
            w[j] = wi;
            s[j] = si;
        }
    }
}

int ComputeTheProbOrTheDens(MixtureRequest* req)
{
    const double log_zero = -9007199254740992.0;  // -2^53 stands for ln 0
    double lower = log_zero, upper = log_zero, dens = log_zero;
    for (int i = 0; i < req->count; ++i) {
        const double s = qel::fmax(req->standard_deviations[i], sqrt_eps);
        double a, b, f;
        if (zlognrm((req->x - req->means[i]) / s, &a, &b, &f) != 0) {
            req->log_lower = req->log_upper = req->log_density = missing_value;
            return 1;
        }
        const double lw = std::log(req->weights[i]);
        lower = qel::fmin(zlnSumOfExp(lower, a + lw), 0.0);
        upper = qel::fmin(zlnSumOfExp(upper, b + lw), 0.0);
        dens = zlnSumOfExp(dens, f + lw - std::log(s));
    }
    req->log_lower = lower;
    req->log_upper = upper;
    req->log_density = dens;
    return 0;
}

// One end of the quantile bracket with the mixture's values there.
struct BracketEnd {
    double x;
    double prob;     // P(X <= x)
    double density;  // f(x)
};

// The mixture's standard deviation: the unit the search's tolerances are measured in, so
// that the same mixture in another unit takes the same steps.
double MixtureSpread(const MixtureRequest* req)
{
    double mean = 0.0;
    for (int i = 0; i < req->count; ++i) mean += req->weights[i] * req->means[i];
    double variance = 0.0;
    for (int i = 0; i < req->count; ++i) {
        const double d = req->means[i] - mean, s = req->standard_deviations[i];
        variance += req->weights[i] * (s * s + d * d);
    }
    return std::sqrt(variance);
}

// Next point of the search: a log-space Newton step in the tail modes, the root of the
// cubic (Hermite) model of the distribution function in the interior mode; either is
// kept inside the bracket.
double SolveApproxF(const MixtureRequest* req, const BracketEnd& lo, const BracketEnd& hi, double spread)
{
    const double x = req->x;
    double next;
    if (req->quantile_mode == 1) {
        next = x + std::exp(req->log_lower - req->log_density) * (req->target - req->log_lower);
    } else if (req->quantile_mode == 3) {
        next = x - std::exp(req->log_upper - req->log_density) * (req->target - req->log_upper);
    } else {
        const double width = hi.x - lo.x;
        const double f0 = lo.prob, f1 = hi.prob;
        const double d0 = lo.density * width, d1 = hi.density * width;
        const double p = req->p;
        double t = f1 > f0 ? (p - f0) / (f1 - f0) : 0.5;
        t = qel::fmin(qel::fmax(t, 0.0), 1.0);
        for (int step = 0; step < 30; ++step) {
            const double t2 = t * t, t3 = t2 * t;
            const double c = (2 * t3 - 3 * t2 + 1) * f0 + (t3 - 2 * t2 + t) * d0 + (-2 * t3 + 3 * t2) * f1 + (t3 - t2) * d1;
            const double dc = (6 * t2 - 6 * t) * f0 + (3 * t2 - 4 * t + 1) * d0 + (-6 * t2 + 6 * t) * f1 + (3 * t2 - 2 * t) * d1;
            if (!(dc > 0.0)) break;
            const double dt = (c - p) / dc;
            t -= dt;
            const double xt = lo.x + t * width;
            if (!(t > 0.0 && t < 1.0)) break;
            if (std::fabs(dt * width) < 1e-7 * qel::fmax(std::fabs(xt), 0.001 * spread)) break;
        }
        next = lo.x + t * width;
    }
    // keep inside the bracket: halve towards the violated end
    if (!(next < hi.x)) next = 0.5 * (x + hi.x);
    if (!(next > lo.x)) next = 0.5 * (lo.x + x);
    if (!(next > lo.x && next < hi.x) && std::isfinite(lo.x) && std::isfinite(hi.x)) next = 0.5 * (lo.x + hi.x);
    return next;
}

// Replaces the bracket end on the same side of the target as the point just evaluated.
void ResetBracket(const MixtureRequest* req, BracketEnd* lo, BracketEnd* hi)
{
    const BracketEnd here = {req->x, std::exp(req->log_lower), std::exp(req->log_density)};
    const bool above = req->quantile_mode == 3 ? req->log_upper < req->target : req->log_lower > req->target;
    if (above) *hi = here;
    else *lo = here;
}

int ComputeTheQuantile(MixtureRequest* req)
{
    const double p = req->p;
    if (!(p > 0.0 && p < 1.0)) {
        req->x = missing_value;
        return 1;
    }
    const double ln_p = std::log(p);
    const double ln_q = zln1px(-p);
    const int k = req->count;
    const double inf = INFINITY;

    // first component mean whose lower probability exceeds p
    int first = -1;
    BracketEnd previous = {-inf, 0.0, 0.0};
    BracketEnd at_mean = previous;
    for (int i = 0; i < k; ++i) {
        req->x = req->means[i];
        if (ComputeTheProbOrTheDens(req) != 0) return 1;
        at_mean = {req->x, std::exp(req->log_lower), std::exp(req->log_density)};
        if (req->log_lower > ln_p) {
            first = i;
            break;
        }
        previous = at_mean;
    }

    BracketEnd lo, hi;
    if (first == 0 || first == -1) {
        const int c = first == 0 ? 0 : k - 1;
        req->quantile_mode = first == 0 ? 1 : 3;
        req->target = first == 0 ? ln_p : ln_q;
        if (first == 0) {
            lo = {-inf, 0.0, 0.0};
            hi = at_mean;
        } else {
            lo = at_mean;
            hi = {inf, 1.0, 0.0};
        }
        // start from the outer component's own quantile when it lies outside the inner mean
        const double start = zprobit(p) * qel::fmax(req->standard_deviations[c], sqrt_eps) + req->means[c];
        if (start > lo.x && start < hi.x) {
            req->x = start;
            if (ComputeTheProbOrTheDens(req) != 0) return 1;
            ResetBracket(req, &lo, &hi);
        }
        // otherwise the search starts from the mean just evaluated
    } else {
        req->quantile_mode = 2;
        req->target = ln_p;
        lo = previous;
        hi = at_mean;
    }

    const double spread = MixtureSpread(req);
    for (int iteration = 0; iteration < 40; ++iteration) {
        const double before = req->x;
        const double next = SolveApproxF(req, lo, hi, spread);
        if (!std::isfinite(next)) return 1;
        req->x = next;
        if (ComputeTheProbOrTheDens(req) != 0) return 1;
        ResetBracket(req, &lo, &hi);
        if (!(std::fabs(next - before) >= 1e-05 * spread)) return 0;
    }
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------
// error functions

void calerf(double x, int kind, double* result)
{
    const double y = std::fabs(x);
    double r;  // the erfc part for |x| > 0.46875
    if (y > 1.4142135623730951 * exp_overflow) {
        r = 0.0;
    } else if (y > 4.0) {
        r = -y * y < exp_underflow ? 0.0 : exp_minus_square(y) * cody_scaled_erfc(y);
    } else if (y > 0.46875) {
        r = exp_minus_square(y) * cody_scaled_erfc(y);
    } else {
        const double s = y > 4.2e-16 ? y * y : 0.0;
        double num = cody_a[4] * s;
        double den = s;
        for (int i = 0; i < 3; ++i) {
            num = (num + cody_a[static_cast<std::size_t>(i)]) * s;
            den = (den + cody_b[static_cast<std::size_t>(i)]) * s;
        }
        const double erf = x * (num + cody_a[3]) / (den + cody_b[3]);
        *result = kind == 1 ? 1.0 - erf : erf;
        return;
    }
    if (kind == 0) {
        const double e = (0.5 - r) + 0.5;
        *result = x < 0.0 ? -e : e;
    } else {
        *result = x < 0.0 ? 2.0 - r : r;
    }
}

double zferf(double x)
{
    double r;
    calerf(x, 0, &r);
    return r;
}

double zferfc(double x)
{
    double r;
    calerf(x, 1, &r);
    return r;
}

double zerfcx(double x)
{
    if (x > 0.46875) return cody_scaled_erfc(x);
    if (!(x < 0.0)) return std::exp(x * x) * zferfc(x);  // NaN too
    return 2.0 * std::exp(x * x) - zerfcx(-x);
}

double zprbnrm(double x)
{
    if (x > 0.0 && x * sqrt_half <= 0.46875) return (1.0 + zferf(x * sqrt_half)) / 2.0;
    if (x > 0.0) return 1.0 - upper_tail(x);
    return upper_tail(-x);  // full relative accuracy in the lower tail
}

double zprobit(double p)
{
    if (p == 0.0) return -37.64030867301702;  // -sqrt(-2 * -708.3964185)
    if (p == 1.0) return 7.941345326170997;   // quantile of 1 - 1e-15
    if (p > 0.0 && p < 1e-16) return szprobit(p);
    const double q = p > 0.5 ? 1.0 - p : p;
    const double s = std::sqrt(-2.0 * std::log(q));
    const double t = s - 1.1774100225154747;
    double z;
    if (q > 0.01) {
        z = t * horner(probit_n, t) / horner(probit_d, t);
    } else {
        z = horner(probit_m_in_t, t) / horner(probit_e_in_t, t);
    }
    return p > 0.5 ? z : -z;
}

namespace {

// ln(1 - Phi(a)) for a = |x| >= 0, given the log density at x and 1 - Phi(a).
double log_tail_of_abs(double a, double ln_density, double tail, int* status)
{
    if (a >= 5.0) {
        double r;
        *status = zmillsr(a, &r);
        return std::log(r) + ln_density;
    }
    return std::log(tail);
}

// ln(1 - t) for the small tail t = 1 - Phi(a), taken from t itself (not from its logarithm,
// whose absolute rounding would become t's relative error); 0 beyond t's underflow. The
// library's log1p: zln1px forms 1 + t above 1/32, which costs t's last digits.
double log_other_side(double tail) { return std::log1p(-tail); }

}  // namespace

int zlognrm(double x, double* lnLower, double* lnUpper, double* lnDensity)
{
    const double ln_density = -0.5 * x * x - ln_sqrt_2pi;
    *lnDensity = ln_density;
    int status = 0;
    const double a = std::fabs(x);
    const double small_tail = upper_tail(a);
    const double tail = log_tail_of_abs(a, ln_density, small_tail, &status);  // ln(1 - Phi(|x|))
    const double other = log_other_side(small_tail);
    if (x <= 0.0) {
        *lnLower = tail;
        *lnUpper = other;
    } else {
        *lnLower = other;
        *lnUpper = tail;
    }
    return status;
}

int zlognrm_side(double x, bool lower, double* ln_side)
{
    int status = 0;
    const double a = std::fabs(x);
    const double small_tail = upper_tail(a);
    const double tail = log_tail_of_abs(a, -0.5 * x * x - ln_sqrt_2pi, small_tail, &status);
    *ln_side = lower == (x <= 0.0) ? tail : log_other_side(small_tail);
    return status;
}

double DiffNormal(double a, double b, double d)
{
    if (std::fabs(a - b) < 0.0001) {
        // Taylor expansion of Phi about b in the step d
        const double phi_b = inv_sqrt_2pi * std::exp(-b * b / 2.0);
        const double b2 = b * b;
        const double u = d * (-b / 2.0 + d * ((b2 - 1.0) / 6.0 + d * (b / 8.0 - b2 * b / 24.0 + d * (1.0 / 40 - b2 / 20 + b2 * b2 / 120))));
        return phi_b * d * (1.0 + u);
    }
    if (a > 0.0 && b > 0.0) return zprbnrm(-b) - zprbnrm(-a);  // upper tails, for accuracy
    return zprbnrm(a) - zprbnrm(b);
}

double zprbigs(double t, double lambda)
{
    if (t == 0.0) return 0.0;
    const double h = std::sqrt(t);
    const double l = std::sqrt(lambda);
    const double m = (h + 1.0 / h) * l * sqrt_half;
    double second;  // e^(2 lambda) Phi(-sqrt(lambda/t) (t + 1))
    if (m <= 4.0) {
        second = std::exp(2.0 * lambda) * zferfc(m) / 2.0;
    } else {
        const double e = 2.0 * lambda - m * m;
        second = e < exp_underflow ? 0.0 : 0.5 * std::exp(e) / m * (inv_sqrt_pi - cody_far_tail(1.0 / (m * m)));
    }
    return second + zprbnrm(l * (h - 1.0 / h));
}

// ---------------------------------------------------------------------------------
// normal kernels

int zprblnm(int code, const double* z, const void*, double* out)
{
    switch (code) {
    case 0: *out = z[0] * z[0] / 2.0 + ln_sqrt_2pi; return 0;
    case -1:
    case -2: {
        const double g = code == -1 ? -z[0] : z[0];
        if (g > -10.0) {
            *out = -std::log(zprbnrm(g));
        } else {
            // four-level Laplace continued fraction of the Mills ratio
            const double v = -g;
            *out = g * g / 2.0 + ln_sqrt_2pi - std::log(1.0 / (v + 1.0 / (v + 2.0 / (v + 3.0 / v))));
        }
        return 0;
    }
    case -3: {
        const double g = -std::fabs(z[0]);  // reflected to the left by symmetry
        const double p = zprbnrm(g + z[1]) - zprbnrm(g - z[1]);
        if (p > 0.0) {
            *out = -std::log(p);
            return 0;
        }
        *out = overflow_substitute;
        return 1;
    }
    default: return 0;
    }
}

int zprblnmLog(int code, const double* z, const void* unused, double* out)
{
    double lower, upper, dens;
    switch (code) {
    case 0: return zprblnm(0, z, unused, out);
    case -1:
    case -2: {
        if (zlognrm(z[0], &lower, &upper, &dens) != 0) return 1;
        *out = code == -1 ? -upper : -lower;
        return 0;
    }
    case -3: {
        const double g = -std::fabs(z[0]);
        const double h = z[1];
        if (h >= 1e-05) {
            double a, b;
            if (zlognrm(g + h, &a, &upper, &dens) != 0) return 1;
            if (zlognrm(g - h, &b, &upper, &dens) != 0) return 1;
            const double larger = a > b ? a : b;
            if (!(std::fabs(larger) < 2147483647.0)) return 1;
            const double w = std::trunc(larger);
            const double scaled_p = std::exp(a - w) - std::exp(b - w);
            if (!(scaled_p > 0.0)) {
                // both endpoints round to the same log probability: nothing left to take
                *out = overflow_substitute;
                return 1;
            }
            *out = -(std::log(scaled_p) + w);
            return 0;
        }
        if (h > 0.0 && std::fabs(g * h) <= 0.001) {
            // fourth-order series of -ln(Phi(g+h) - Phi(g-h)) in h
            const double g2 = g * g, h2 = h * h, h4 = h2 * h2;
            *out = 0.2257913526447274 + g2 / 2 - std::log(h) + h2 / 6 - g2 * h2 / 6 - h4 / 90 + g2 * h4 / 45 + g2 * g2 * h4 / 180;
            return 0;
        }
        return 1;
    }
    default: return 1;
    }
}

int zprbwnm(int code, const double* z, const void*, double* w)
{
    switch (code) {
    case 0:
        w[0] = z[0];
        w[1] = 1.0;
        return 0;
    case -1: {
        const double x = z[0];
        double m;
        if (x < -20.0) m = 0.0;
        else if (x < 6.0) m = inv_sqrt_2pi * std::exp(-x * x / 2.0) / zprbnrm(-x);
        else m = asymptotic_hazard(x);
        w[0] = m;
        w[1] = m * (m - x);
        return 0;
    }
    case -2: {
        const double x = z[0];
        double m;
        if (x > 20.0) m = 0.0;
        else if (x > -6.0) m = -inv_sqrt_2pi * std::exp(-x * x / 2.0) / zprbnrm(x);
        else m = asymptotic_hazard(x);
        w[0] = m;
        w[1] = m * (m - x);
        return 0;
    }
    case -3: {
        const double g = -std::fabs(z[0]);
        const double h = z[1];
        const double a = g + h, b = g - h;
        const double p = zprbnrm(a) - zprbnrm(b);
        if (p * p <= smallest_normal) return 1;
        const double fa = density_cut(a) / p, fb = density_cut(b) / p;
        interval_weights(fa - fb, fa + fb, -a * fa + b * fb, -a * fa - b * fb, -a * fa + b * fb, w);
        if (z[0] > 0.0) {
            w[0] = -w[0];
            w[3] = -w[3];
        }
        return 0;
    }
    default: return 0;
    }
}

int zprbwnmLog(int code, const double* z, const void*, double* w)
{
    double lower, upper, dens;
    switch (code) {
    case 0:
        w[0] = z[0];
        w[1] = 1.0;
        return 0;
    case -1:
    case -2: {
        const double x = z[0];
        if (zlognrm(x, &lower, &upper, &dens) != 0) return 1;
        const double m = code == -1 ? std::exp(dens - upper) : -std::exp(dens - lower);
        w[0] = m;
        w[1] = m * (m - x);
        return 0;
    }
    case -3: {
        const double g = -std::fabs(z[0]);
        const double h = z[1];
        if (h >= 1e-05) {
            const double a = g + h, b = g - h;
            double la, lb, da, db;
            if (zlognrm(a, &la, &upper, &da) != 0) return 1;
            if (zlognrm(b, &lb, &upper, &db) != 0) return 1;
            const double larger = la > lb ? la : lb;
            if (!(std::fabs(larger) < 2147483647.0)) return 1;
            const double s = std::trunc(larger);
            const double scaled_p = std::exp(la - s) - std::exp(lb - s);
            if (!(scaled_p > 0.0)) return 1;
            const double fa = std::exp(da - s) / scaled_p, fb = std::exp(db - s) / scaled_p;
            interval_weights(fa - fb, fa + fb, -a * fa + b * fb, -a * fa - b * fb, -a * fa + b * fb, w);
        } else if (h > 0.0 && std::fabs(g * h) <= 0.001) {
            // derivatives of the fourth-order small-width series
            const double g2 = g * g, g3 = g2 * g, g4 = g2 * g2;
            const double h2 = h * h, h3 = h2 * h, h4 = h2 * h2;
            w[0] = g - g * h2 / 3 + 2 * g * h4 / 45 + g3 * h4 / 45;
            w[1] = -1 / h + h / 3 - g2 * h / 3 - 2 * h3 / 45 + 4 * g2 * h3 / 45 + g4 * h3 / 45;
            w[2] = 1 - h2 / 3 + 2 * h4 / 45 + g2 * h4 / 15;
            w[3] = -2 * g * h / 3 + 8 * g * h3 / 45 + 4 * g3 * h3 / 45;
            w[4] = 1 / h2 + 1.0 / 3 - g2 / 3 - 2 * h2 / 15 + 4 * g2 * h2 / 15 + g4 * h2 / 15;
        } else {
            return 1;
        }
        if (z[0] > 0.0) {
            w[0] = -w[0];
            w[3] = -w[3];
        }
        return 0;
    }
    default: return 1;
    }
}

// ---------------------------------------------------------------------------------
// smallest-extreme-value kernels: density exp(z - e^z), F(z) = 1 - exp(-e^z)

int zprblwb(int code, const double* z, const void*, double* out)
{
    const double x = z[0];
    if (x >= 0.5 * exp_overflow) {
        if (code == -2) {
            *out = 0.0;
            return 0;
        }
        *out = sqrt_huge;
        return 1;
    }
    switch (code) {
    case 0: *out = std::exp(x) - x; return 0;
    case -2: *out = x >= -21.0 ? -zln1px(-std::exp(-std::exp(x))) : -x; return 0;
    case -3: {
        const double h = z[1];
        if (h >= exp_overflow) {
            *out = overflow_substitute;
            return 1;
        }
        const double lo = x - h, hi = x + h;
        if (x > 0.0) {
            const double elo = std::exp(lo);
            const double ratio = std::exp(elo - std::exp(hi));  // upper tails' ratio S(hi)/S(lo)
            if (!(ratio < 1.0)) {
                // an interval of no (or negative) width has no probability
                *out = overflow_substitute;
                return 1;
            }
            *out = elo - zln1px(-ratio);
            return 0;
        }
        if (hi > exp_overflow) {
            *out = -zln1px(zexpm1(-std::exp(lo)));
            return 0;
        }
        const double f_lo = -zexpm1(-std::exp(lo));
        const double f_hi = -zexpm1(-std::exp(hi));
        if (f_hi <= 0.0 || -f_lo / f_hi <= -1.0 + 4.0 * eps_half) {
            *out = overflow_substitute;
            return 1;
        }
        *out = -zln1px(-f_lo / f_hi) - std::log(f_hi);
        return 0;
    }
    default:  // -1 and any other code: right-censored
        *out = std::exp(x);
        return 0;
    }
}

int zprbwwb(int code, const double* z, const void*, double* w)
{
    const double x = z[0];
    if (x >= exp_overflow) {
        if (code == -2) {
            w[0] = 0.0;
            w[1] = 0.0;
            return 0;
        }
        return 1;
    }
    switch (code) {
    case 0: {
        const double e = std::exp(x);
        w[0] = e - 1.0;
        w[1] = e;
        return 0;
    }
    case -2: {
        // K = -ln(1 - exp(-u)), u = e^z: K' = -u/(e^u - 1), K'' = K' (1 - u/(1 - e^-u))
        const double u = std::exp(x);
        if (u >= 1e-3) {
            const double q = -zexpm1(-u);
            w[0] = -u * std::exp(-u) / q;
            w[1] = w[0] * (1.0 - u / q);
        } else {
            // small u: r = u/(e^u - 1), K'' = u r^2 (1/2 + u/3 + u^2/8 + u^3/30)
            const double r = u < sqrt_eps ? 1.0 - u / 2.0 : u / zexpm1(u);
            w[0] = -r;
            w[1] = u * r * r * (0.5 + u * (1.0 / 3 + u * (1.0 / 8 + u / 30)));
        }
        return 0;
    }
    case -3: {
        const double h = z[1];
        const double lo = x - h, hi = x + h;
        const double ulo = std::exp(lo), uhi = std::exp(hi);
        double p;
        if (x > 0.0) p = std::exp(-ulo) * -zexpm1(ulo - uhi);
        else p = zexpm1(-ulo) - zexpm1(-uhi);
        if (!(std::fabs(p) >= sqrt_tiny)) return 1;
        const double flo = std::exp(lo - ulo) / p, fhi = std::exp(hi - uhi) / p;
        // f'(z) = f(z) (1 - e^z); a vanished density has a vanished slope
        const double dlo = flo == 0.0 ? 0.0 : flo * (1.0 - ulo);
        const double dhi = fhi == 0.0 ? 0.0 : fhi * (1.0 - uhi);
        interval_weights(fhi - flo, fhi + flo, dhi - dlo, dhi + dlo, dhi - dlo, w);
        return 0;
    }
    default: {
        const double e = std::exp(x);
        w[0] = e;
        w[1] = e;
        return 0;
    }
    }
}

// ---------------------------------------------------------------------------------
// normal mixture

int zmxnorm(MixtureRequest* req)
{
    const bool quantile = (req->operation & 2) != 0;
    if ((req->state & 1) == 0) {
        const int error = VerifyQ(req);
        if (error != 0) return error;
        req->state |= 1;
    }
    if (quantile) {
        // idempotent on sorted tables, so tables validated by an earlier call are sorted too
        SortAccordingToTheMeans(req);
        return ComputeTheQuantile(req);
    }
    return ComputeTheProbOrTheDens(req);
}

}  // namespace qel
