// Elementary and special functions: exp(x)-1, ln(1+x), gamma family, polygamma, the
// normal Mills ratio and the modified Bessel function I_nu. Everything is computed in
// doubles; intermediates are stored as doubles too.
//
// Gamma and ln Gamma from rational approximations on [1, 2] with the recurrence and
// reflection, and Stirling's series with Bernoulli coefficients for large arguments;
// digamma and trigamma likewise with their asymptotic series; the Mills ratio by Laplace's
// continued fraction; I_nu(x) by its power series, Hankel's expansion for large x, Debye's
// uniform expansion for large orders (Abramowitz and Stegun 9.3.9, 9.7.7) and backward
// recurrence. Checked against mpmath and SciPy (tests/fixtures/special_values.csv,
// special_bessel.csv), worst relative errors measured: ln Gamma 1.4e-16 (7e-17 absolute
// next to its zeros at 1 and 2), Gamma 1.7e-13 next to its poles (x = -2.999), digamma
// 2.4e-14 (9e-17 absolute next to its zero), trigamma 1.6e-15, ln B 1.4e-15, exp(x) - 1
// 4e-15, ln(1 + x) 3.3e-15, the Mills ratio 8.3e-15 (x from -20 to 1000), I_nu(x) 1.3e-12
// for x from 0.5 to 2000 and orders 0 to 100 (Hankel's expansion stops at terms below
// 1e-12 of its sum).
#include "host/machine.h"
#include "numeric/special.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "host/missing.h"
#include "numeric/normal.h"

namespace qel {
namespace {

constexpr double eps_half = unit_roundoff;
constexpr double ln_2 = 0.6931471805599453;
constexpr double exp_overflow = log_largest_double;  // ln of the largest double
constexpr double smallest_normal = 2.225073858507202e-308;

// Polynomial with coefficients lowest power first, in Horner form.
template <std::size_t N>
double horner(const std::array<double, N>& c, double x)
{
    double r = c[N - 1];
    for (std::size_t i = N - 1; i-- > 0;) r = r * x + c[i];
    return r;
}

// ---- rational approximations of Gamma(1+u)-1 and Gamma(2+u)-1 ----
constexpr std::array<double, 6> gamma_n1 = {-0.5772156649015329,  0.25472591714733017,   0.3098460568601646,
                                            0.017528892500123194, -0.007510271533842285, 0.002625070040437531};
constexpr std::array<double, 7> gamma_d1 = {1.2721936060171066,   0.07093636364673782,    -0.20811952170101305, 0.007359937308245615,
                                            0.012161691626495507, -0.0019925700585908582, 6.856025300447944e-05};
constexpr std::array<double, 6> gamma_n2 = {0.42278433509846713,  0.6538471125765124,   0.24766843010599837,
                                            0.019387015799639237, 0.004928316425130836, 0.0021469534024007183};
constexpr std::array<double, 7> gamma_d2 = {0.5724118943378274,   -0.16474307835695642,  -0.0797327318216399,  0.021218073289239688,
                                            0.002705006167117301, -0.001184778421571799, 8.768061728710059e-05};

// ---- rational approximations of ln Gamma on [1, 1.5) and [1.5, 2] ----
constexpr std::array<double, 7> lgamma_a1 = {-0.5772156649015329, -0.8017986934675778, 0.2079812846119617,  0.7494577256954738,
                                             0.36252537533106266, 0.05692342633165193, 0.002126546376940967};
constexpr std::array<double, 7> lgamma_b1 = {
    1, 2.8139668163177345, 2.9550965510668346, 1.4276752135116328, 0.31469269123782706, 0.026724016735058816, 0.0005124543681927987};
constexpr std::array<double, 7> lgamma_a2 = {0.42278433509846713, 0.9712118746069075,   0.8058203645027399,   0.3098673634213962,
                                             0.05678875296955259, 0.004410493669232917, 9.627912858833401e-05};
constexpr std::array<double, 7> lgamma_b2 = {
    1, 1.5344580849517535, 0.8949255863507323, 0.24611091348667924, 0.03194668377437606, 0.0016767266689027731, 2.1326962979603636e-05};

// ---- digamma about its positive zero ----
constexpr double digamma_root = 1.4616321449683622;
constexpr std::array<double, 7> digamma_p = {0.9676722454476212,   1.204498326430075,     0.5378360457327382,    0.10584618401804752,
                                             0.008905175232167111, 0.0002457423193842438, 4.6358835743887255e-07};
constexpr std::array<double, 7> digamma_q = {
    1, 1.7022927992025696, 1.067560678680108, 0.31252643484142645, 0.04399281485507783, 0.002693446899164847, 5.07487259536148e-05};
// Asymptotic digamma: B_2k/(2k) for k = 1..8, coefficients of y^-2k.
constexpr std::array<double, 8> digamma_asym = {1.0 / 12,  -1.0 / 120,     1.0 / 252, -1.0 / 240,
                                                1.0 / 132, -691.0 / 32760, 1.0 / 12,  -3617.0 / 8160};

// ---- trigamma on [5, 6) about 6.5 ----
constexpr std::array<double, 6> trigamma_n = {0.16628453574995825,  0.0993741848240434,    0.0223858766303939,
                                              0.002253271559834363, 8.552400851648394e-05, -1.3926211662443963e-15};
constexpr std::array<double, 6> trigamma_d = {
    1, 0.7635231680342955, 0.23383445541222814, 0.035912632976248214, 0.002766415611841837, 8.552400846207363e-05};

// ---- Debye polynomials u_1 .. u_11 (Abramowitz and Stegun 9.3.9, 9.3.10) ----
// u_k holds the powers t^k, t^(k+2), ..., t^(3k): k+1 coefficients, lowest power first.
constexpr std::array<double, 77> debye = {0.125,
                                          -0.20833333333333334,
                                          0.0703125,
                                          -0.4010416666666667,
                                          0.3342013888888889,
                                          0.0732421875,
                                          -0.8912109375,
                                          1.8464626736111112,
                                          -1.0258125964506173,
                                          0.112152099609375,
                                          -2.3640869140625,
                                          8.78912353515625,
                                          -11.207002616222994,
                                          4.669584423426247,
                                          0.22710800170898438,
                                          -7.368794359479632,
                                          42.53499874538846,
                                          -91.81824154324002,
                                          84.63621767460073,
                                          -28.212072558200244,
                                          0.5725014209747314,
                                          -26.491430486951554,
                                          218.1905117442116,
                                          -699.5796273761325,
                                          1059.9904525279999,
                                          -765.2524681411817,
                                          212.57013003921713,
                                          1.7277275025844574,
                                          -108.09091978839466,
                                          1200.9029132163525,
                                          -5305.646978613403,
                                          11655.393336864534,
                                          -13586.550006434138,
                                          8061.722181737309,
                                          -1919.457662318407,
                                          6.074042001273483,
                                          -493.915304773088,
                                          7109.514302489364,
                                          -41192.65496889755,
                                          122200.46498301746,
                                          -203400.17728041555,
                                          192547.00123253153,
                                          -96980.59838863752,
                                          20204.29133096615,
                                          24.380529699556064,
                                          -2499.8304818112097,
                                          45218.76898136273,
                                          -331645.1724845636,
                                          1268365.2733216248,
                                          -2813563.226586534,
                                          3763271.297656404,
                                          -2998015.9185381066,
                                          1311763.6146629772,
                                          -242919.18790055133,
                                          110.01714026924674,
                                          -13886.08975371704,
                                          308186.4046126624,
                                          -2785618.1280864547,
                                          13288767.166421818,
                                          -37567176.66076335,
                                          66344512.27472903,
                                          -74105148.21153265,
                                          50952602.49266464,
                                          -19706819.118432228,
                                          3284469.853072038,
                                          551.3358961220206,
                                          -84005.43360302408,
                                          2243768.1779224495,
                                          -24474062.72573873,
                                          142062907.7975331,
                                          -495889784.2750303,
                                          1106842816.8230145,
                                          -1621080552.1083372,
                                          1553596899.57058,
                                          -939462359.6815784,
                                          325573074.18576574,
                                          -49329253.66450996};

constexpr double log_of_zero = -1.3407807929943e+154;      // stands for ln 0
constexpr double recurrence_split = 1.3407807929943e+154;  // 2^512

// Laplace's continued fraction of the Mills ratio, R(x) = 1/(x + 1/(x + 2/(x + ...))),
// by the forward three-term recurrence on the form scaled by 1/x. Status 1 when the
// 101st convergent had to be formed.
int zcnfmill(double x, double* r)
{
    const double e = 1.0 / x;
    const double e2 = e * e;
    double n_prev = 0.0, n_cur = e;
    double d_prev = 1.0, d_cur = 1.0;
    double f = e2;
    double a_prev = e;
    for (int k = 1; k <= 101; ++k) {
        const double n_next = n_cur + f * n_prev;
        const double d_next = d_cur + f * d_prev;
        n_prev = n_cur;
        n_cur = n_next;
        d_prev = d_cur;
        d_cur = d_next;
        f = f + e2;
        const double a = n_cur / d_cur;
        if (k == 101) {
            *r = a;
            return 1;
        }
        if (std::fabs(a - a_prev) <= 5.0 * eps_half * a) {
            *r = a;
            return 0;
        }
        a_prev = a;
    }
    return 1;  // not reached
}

// ---- internal Bessel routines, each working on the request record ----

// Power series at the working order n, as a log value.
double series(BesselRequest* req)
{
    const double n = req->working_order;
    double h;
    if (n < 15.0) {
        h = n * std::log(req->half) - zlgamma(n + 1.0);
    } else {
        h = (std::log(req->half / (n + 1.0)) + 1.0) * (n + 0.5) - (std::log(req->half) - 1.0) / 2.0 - ln_sqrt_2pi - zlgbern(n + 1.0);
    }
    const double ah = std::fabs(h);
    double sum = 0.0;
    double term = 1.0;
    for (int k = 1;; ++k) {
        term = term * req->half_squared / (k * (k + n));
        if (!(std::fabs(term) > 1.110223024625157e-17 * (ah + sum))) break;
        sum += term;
        if (k >= 100) {
            req->status = 1;
            break;
        }
    }
    return h + zln1px(sum);
}

// Hankel's asymptotic expansion for large x; gives ln(e^-x I_nu(x)) and sets scaled.
double largex(BesselRequest* req)
{
    const double mu = 4.0 * req->order * req->order;
    const double f = 0.125 / req->x;
    double term = -(mu - 1.0) * f;
    double sum = 1.0 + term;
    for (int k = 2;; ++k) {
        const double odd = 2.0 * k - 1.0;
        term = term * (-f * (mu - odd * odd) / k);
        if (!(std::fabs(term) > 1e-12 * std::fabs(sum))) break;
        sum += term;
        if (k >= 50) {
            req->status = 1;
            break;
        }
    }
    req->scaled = 1;
    return std::log(sum) - ln_sqrt_2pi - 0.5 * std::log(req->x);
}

// u_k(t)/n^k for k = 1..11.
void get_u(double t, double n, double* u)
{
    std::size_t at = 0;
    const double t2 = t * t;
    double npow = 1.0;
    for (int k = 1; k <= 11; ++k) {
        npow *= n;
        // u_k = t^k * (c0 + c1 t^2 + ... + ck t^(2k))
        double poly = debye[at + static_cast<std::size_t>(k)];
        for (int j = k - 1; j >= 0; --j) poly = poly * t2 + debye[at + static_cast<std::size_t>(j)];
        u[k - 1] = poly * std::pow(t, k) / npow;
        at += static_cast<std::size_t>(k) + 1;
    }
}

// Debye's uniform expansion at the working order n, as a log value.
double largen(BesselRequest* req)
{
    const double n = req->working_order;
    const double z = req->x / n;
    const double s = std::sqrt(1.0 + z * z);
    const double eta = s + std::log(z / (1.0 + s));
    const double t = 1.0 / s;
    double u[11];
    get_u(t, n, u);
    double sum = 0.0;
    for (double v : u) sum += v;
    return n * eta + std::log(1.0 + sum) - 0.5 * std::log(2.0 * pi * n * s);
}

// Backward recurrence I_(k-1) = I_(k+1) + (2k/x) I_k from the two starting log values
// down to the requested order, in scaled form so nothing overflows.
double recur(BesselRequest* req)
{
    double scale = req->upper_value > req->lower_value ? req->upper_value : req->lower_value;
    double v_upper = std::exp(req->upper_value - scale);
    double v_lower = std::exp(req->lower_value - scale);
    for (std::int32_t k = req->start_index; k > req->integer_order; --k) {
        const double index = k + req->fraction;
        const double next = v_upper + index * req->two_over_x * v_lower;
        v_upper = v_lower;
        v_lower = next;
        if (v_lower > recurrence_split) {
            int e = 0;
            v_lower = std::frexp(v_lower, &e);
            v_upper = std::ldexp(v_upper, -e);
            scale += e * ln_2;
        }
    }
    return std::log(v_lower) + scale;
}

}  // namespace

double zexpm1(double x)
{
    if (std::fabs(x) > 0.01) return std::exp(x) - 1.0;
    return x * (1.0 + x / 2.0 * (1.0 + x / 3.0 * (1.0 + x / 4.0 * (1.0 + x / 5.0 * (1.0 + x / 6.0)))));
}

double zln1px(double x)
{
    if (std::fabs(x) > 0.03125) return std::log(1.0 + x);
    // rational form of 2 atanh(u/2)
    const double u = x / (1.0 + x / 2.0);
    const double v = u * u;
    return u + u * v * (0.08333333333333427 - 0.0023812878804825234 * v) / (1.0 - 0.178575454351365 * v);
}

double zlnSumOfExp(double a, double b)
{
    if (a > b) return a + zln1px(std::exp(b - a));
    if (a == b) return a + ln_2;
    return b + zln1px(std::exp(a - b));
}

int zgamma(double x, double* g)
{
    if (std::isnan(x)) {
        *g = missing_value;
        return 1;
    }
    double h = x < 0.5 ? 1.0 - x : x;  // reflection argument
    double m;
    if (h >= 20.0) {
        // Stirling series with four Bernoulli terms
        const double o = 1.0 / (h * h);
        const double l = (h - 0.5) * std::log(h) - h + ln_sqrt_2pi + (1.0 / 12 - o / 360 + o * o / 1260 - o * o * o / 1680) / h;
        *g = l;
        if (l >= exp_overflow) {
            *g = missing_value;
            return 1;
        }
        m = std::exp(l);
    } else {
        double s = 1.0;
        while (h < 1.0) {
            s = s / h;
            h = h + 1.0;
        }
        while (h > 2.0) {
            h = h - 1.0;
            s = s * h;
        }
        double r;
        if (h >= 1.5) {
            const double u = h - 2.0;
            r = u * horner(gamma_n2, u) / (1.0 + u * horner(gamma_d2, u));
        } else {
            const double u = h - 1.0;
            r = u * horner(gamma_n1, u) / (1.0 + u * horner(gamma_d1, u));
        }
        m = s * (1.0 + r);
    }
    if (x >= 0.5) {
        *g = m;
        return 0;
    }
    const double s = std::sin(pi * x);
    if (std::fabs(s) <= 1e-12) {
        *g = missing_value;
        return 1;
    }
    *g = pi / (s * m);
    return 0;
}

double zlgbern(double x)
{
    const double e = 1.0 / x;
    const double f = e * e;
    return e * (1.0 / 12 - f / 360 + f * f / 1260 - f * f * f / 1680 + f * f * f * f / 1188 - 691.0 * f * f * f * f * f / 360360);
}

double zlgamma(double x)
{
    if (x <= smallest_normal) return -99.0;
    if (std::fabs(x - 1.0) < eps_half || std::fabs(x - 2.0) < eps_half) return 0.0;
    if (x >= 15.0) return (x - 0.5) * std::log(x) - x + ln_sqrt_2pi + zlgbern(x);
    double f = 1.0;
    double xr = x;
    while (xr < 1.0) {
        f = f / xr;
        xr = xr + 1.0;
    }
    while (xr > 2.0) {
        xr = xr - 1.0;
        f = f * xr;
    }
    if (std::fabs(x - std::trunc(x) - 0.5) < eps_half) return std::log(f) - 0.12078223763524522;  // ln Gamma(1.5)
    if (xr >= 1.5) {
        const double w = xr - 2.0;
        return w * horner(lgamma_a2, w) / horner(lgamma_b2, w) + std::log(f);
    }
    const double w = xr - 1.0;
    return w * horner(lgamma_a1, w) / horner(lgamma_b1, w) + std::log(f);
}

double zlbeta(double a, double b)
{
    if (a <= 0.0 || b <= 0.0) return 99.0;
    const double g = a < b ? a : b;
    const double h = a < b ? b : a;
    if (h < 15.0) return zlgamma(h) + zlgamma(g) - zlgamma(g + h);
    // large-argument form: avoids the cancellation of two big log-gammas
    const double s = g + h;
    const double t = zln1px(-g / s);  // ln(h/s)
    return g + ((s - 0.5) * t - g * std::log(h)) + zlgamma(g) + zlgbern(h) - zlgbern(s);
}

int zlgammaMV(double a, int p, double* out)
{
    *out = missing_value;
    if (p < 1) return 1;
    const double m = a - (p - 1) * 0.5;
    if (!(m > 0.0)) return 1;
    const double c = p * 0.25 * (p - 1) * 1.1447298858494002;  // p(p-1)/4 ln pi
    const double g0 = zlgamma(m);
    if (g0 == -99.0) return 1;
    double total = c + g0;
    if (p == 1) {
        *out = total;
        return 0;
    }
    const double g1 = zlgamma(m + 0.5);
    if (g1 == -99.0) return 1;
    total += g1;
    // the two chains m, m+1, ... and m+0.5, m+1.5, ... advanced alternately
    double chain[2] = {g0, g1};
    double y = m;
    for (int k = 2; k < p; ++k) {
        double& c_k = chain[k % 2];
        c_k += std::log(y);
        total += c_k;
        y += 0.5;
    }
    *out = total;
    return 0;
}

int zlbetaMV(double a, double b, int p, double* out)
{
    if (p < 1) return 1;
    const double limit = (p - 1) / 2.0;
    if (!(a > limit) || !(b > limit)) return 1;
    if (p == 1) {
        *out = zlbeta(a, b);
        return 0;
    }
    double ga, gb, gab;
    if (zlgammaMV(a, p, &ga) != 0 || zlgammaMV(b, p, &gb) != 0 || zlgammaMV(a + b, p, &gab) != 0) return 1;
    *out = ga + gb - gab;
    return 0;
}

int zdigama(double x, double* r)
{
    double r0 = 0.0;
    double y = x;
    if (x < 0.5) {
        // reflection psi(x) = psi(1-x) - pi cot(pi x)
        if (-x > 2147483647.0) {
            *r = missing_value;
            return 1;
        }
        const double d = x + std::floor(0.5 - x);  // signed distance to the nearest integer
        const double scale = -x > 1.0 ? -x : 1.0;
        if (std::fabs(d) < 1e-12 * scale) {
            *r = missing_value;
            return 1;
        }
        r0 = -pi * std::cos(pi * x) / std::sin(pi * x);
        y = 1.0 - x;
    }
    if (y >= 20.0) {
        const double w = 1.0 / (y * y);
        *r = r0 + (std::log(y) - 0.5 / y - w * horner(digamma_asym, w));
        return 0;
    }
    while (y > 2.0) {
        y = y - 1.0;
        r0 += 1.0 / y;
    }
    while (y < 1.0) {
        r0 -= 1.0 / y;
        y = y + 1.0;
    }
    const double g = y - digamma_root;
    *r = r0 + g * horner(digamma_p, g) / horner(digamma_q, g);
    return 0;
}

double ztigama(double x, int* fail)
{
    double c = 0.0;
    double y = x;
    if (x < 0.5) {
        const double s = std::sin(pi * x);
        if (std::fabs(s) < 1e-12) {
            *fail = 1;
            return -1e35;
        }
        c = (pi / s) * (pi / s);
        y = 1.0 - x;
    }
    *fail = 0;
    if (y > 1e35) return 1.0 / y;
    double t;
    if (y > 25.0) {
        // asymptotic series with B_2 .. B_12
        const double h = 1.0 / y;
        const double l = h * h;
        t = h * (1.0 + h * (0.5 + h * (1.0 / 6 + l * (-1.0 / 30 + l * (1.0 / 42 + l * (-1.0 / 30 + l * (5.0 / 66 - 691.0 / 2730 * l)))))));
    } else {
        double sum = 0.0;
        while (y < 6.0) {
            sum += 1.0 / (y * y);
            y += 1.0;
        }
        while (y >= 6.0) {
            y -= 1.0;
            sum -= 1.0 / (y * y);
        }
        const double h = y - 6.5;
        t = sum + horner(trigamma_n, h) / horner(trigamma_d, h);
    }
    return x < 0.5 ? c - t : t;
}

int zmillsr(double x, double* r)
{
    if (x >= 5.0) return zcnfmill(x, r);
    double v = std::exp(0.5 * x * x + ln_sqrt_2pi);  // 1/phi(x)
    // below -10 the factor 1 - Phi(x) is 1 to double precision
    if (x >= -10.0) v = v * zprbnrm(-x);
    *r = v;
    return 0;
}

int zibess(BesselRequest* req)
{
    req->half = req->x / 2.0;
    req->half_squared = req->half * req->half;
    req->scaled = 0;
    // NaN is refused like a negative value: nothing below could give it a meaning.
    if (req->order < 0.0 || req->x < 0.0 || std::isnan(req->order) || std::isnan(req->x)) {
        req->result = -largest_double;
        req->status = 1;
        return 1;
    }
    req->status = 0;
    const double x = req->x;
    const double nu = req->order;
    double log_value;
    if (x == 0.0) {
        log_value = nu == 0.0 ? 0.0 : log_of_zero;
    } else {
        const double whole = std::trunc(nu);
        req->integer_order = whole < 2147483647.0 ? static_cast<std::int32_t>(whole) : INT32_MAX;
        req->fraction = nu - whole;
        const double q = 1.348 * std::sqrt(x);
        if (x < 2.0 || nu + 1.0 > req->half_squared) {
            req->working_order = nu;
            log_value = series(req);
        } else if (x >= 17.0 && q > nu) {
            log_value = largex(req);
        } else if (nu > 35.0) {
            req->working_order = nu;
            log_value = largen(req);
        } else if (x > 12.0) {
            req->working_order = req->fraction + 36.0;
            req->upper_value = largen(req);
            req->working_order = req->fraction + 35.0;
            req->lower_value = largen(req);
            req->two_over_x = 2.0 / x;
            req->start_index = 35;
            log_value = recur(req);
        } else {
            // x <= 12 here, so n0 <= 37
            const double n0 = std::ceil(req->half_squared + 1.0);
            req->working_order = n0 + req->fraction + 1.0;
            req->upper_value = series(req);
            req->working_order = n0 + req->fraction;
            req->lower_value = series(req);
            req->two_over_x = 2.0 / x;
            req->start_index = static_cast<std::int32_t>(n0);
            log_value = recur(req);
        }
    }
    if (req->scaled != 0 && req->mode != 1) log_value += x;
    if (req->scaled == 0 && req->mode == 1) log_value -= x;
    if (req->mode == 2) {
        req->result = log_value;
        return req->status;
    }
    if (log_value >= exp_overflow) {
        req->status = 1;
        req->result = log_value;
    } else {
        req->result = std::exp(log_value);
    }
    return req->status;
}

}  // namespace qel
