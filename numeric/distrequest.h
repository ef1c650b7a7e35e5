// The request record of the library's log-scale distribution routines.
//
// One record type serves every distribution entry (zloggam, zlogbet and the noncentral
// laws). Conventions shared by all entries:
//   - The caller zero-fills the record (`DistRequest r{};`) and sets the inputs: the
//     operation word, the argument x or the probability p, the law's parameters and,
//     optionally, the tolerance, the scale floor and the step tolerance.
//   - Operation bits: 1 probability (both log tails), 2 log density, 4 quantile. The
//     t, chi-square, F and gamma entries refuse 0 and any other bit; the beta entry takes
//     0 as 1.
//   - Outputs: log_lower = ln P(X <= x), log_upper = ln P(X > x), log_density = ln f(x);
//     the smaller tail is computed directly and the other as ln(1 - e^tail), so tails far
//     below the smallest double keep their precision. The quantile operation takes p (a
//     lower-tail probability) and returns the quantile in x.
//   - Every entry raises the tolerance on entry (to at least 8 x 2^-53 in the t,
//     chi-square, F and gamma entries; the beta entry raises it to at least 5 x 2^-53 at
//     each probability evaluation) and the quantile's scale floor (per entry).
//   - Results start as whatever the caller put there; what cannot be computed stays; the
//     status is the only failure signal (0 success, 1 refused or failed).
//
// Adding a law: put its parameters in the parameter block (named after the law's own
// symbols: df, nc, d1, d2, delta, ...) and its private work in a nested work record of its
// own, as GammaWork and BetaWork below; keep the common head unchanged so that entries
// which build requests for other laws (the noncentral routines build gamma and beta
// requests) only ever set the head and the parameters.
#pragma once
#include <cmath>
#include <cstdint>

#include "numeric/quadrature.h"

namespace qel {

// Operation bits of the operation word.
inline constexpr std::int32_t dist_probability = 1;
inline constexpr std::int32_t dist_log_density = 2;
inline constexpr std::int32_t dist_quantile = 4;

// Work of the gamma entry (zloggam).
struct GammaWork {
    double shape_minus_one;  // a - 1, or a itself when a < 1 and the working shape is a + 1
    double tail_value;       // series or continued-fraction value, then its logarithm
    double log_peak;         // integration form: (w - 1) ln w - w at the working shape w
    std::int32_t method;     // form that gave the tails (gamma_method_*)
    std::int32_t shifted;    // 1 when the working shape is a + 1
};

inline constexpr std::int32_t gamma_method_series = 0;
inline constexpr std::int32_t gamma_method_wilson_hilferty = 2;
inline constexpr std::int32_t gamma_method_upper_fraction = 3;
inline constexpr std::int32_t gamma_method_lower_fraction = 4;
inline constexpr std::int32_t gamma_method_asymptotic = 5;
inline constexpr std::int32_t gamma_method_integration = 6;

// Work of the beta entry (zlogbet).
struct BetaWork {
    double fraction_value;  // continued-fraction value, then ln of the tail it produced
    double one_minus_x;     // 1 - x (after an exchange: the caller's x)
    double a_minus_one;     // a - 1 (after a shift: the unshifted first shape)
    double a_plus_b;
    double saved_x, saved_a, saved_b;  // restored after every probability evaluation
    std::int32_t shifted;              // 1 when the working first shape was raised by 1
    std::int32_t exchanged;            // 1 when the fraction ran on the other tail (x <-> 1-x, a <-> b)
    std::int32_t start_kind;           // 1 when the quantile start came from the two-shape formula
    double secant_tolerance;           // 1e-7, set by the log-scale quantile method
    double quantile_start;             // start value of the quantile search
    double target_p;                   // quantile search in the working orientation: p', a', b'
    double target_a;
    double target_b;
    std::uint8_t clamp_side;         // 0 none, 1 clamped to the lower bracket, 2 to the upper
    std::uint8_t upper_orientation;  // 1 when the search works on 1 - p with exchanged shapes
    double lower_bracket;            // 2.225073858507202e-293
    double upper_bracket;            // 1 - 1000 x 2^-53
    double log_p;
    double log_lower_at_lower_bracket;
    double log_lower_at_upper_bracket;
};

// Work of the noncentral t entry (zlogtnc) and of its integrands.
struct NoncentralTWork {
    std::int32_t lower_tail;  // 1 when x < delta (after reflection): the integral gives P
    std::int32_t reflected;   // 1 when delta < 0 and the signs of x and delta were turned
    double abs_x, x_squared, x_squared_over_nu;
    double scale;  // c = x sqrt(2/nu)
    double half_nu, half_nu_minus_one, log_gamma_half_nu;
    double log_constant;          // density integrand: 0.5 ln(nu/2) + ln Gamma(nu/2) + ln sqrt(2 pi)
    std::int32_t evaluation_cap;  // handed to the integrator (values below 1 become 0)
    // the log peak height of the gamma(w) density, kept for the w it was computed for (0:
    // none yet), so that the integrands do not work it out at every point
    double peak_of, log_peak;
};

// Work of the noncentral chi-square entry (zlogcnc).
struct NoncentralChisqWork {
    std::int32_t lower_tail;  // 1 when the normal approximation puts x at z <= -2
    double bessel_order;      // (df - 2)/2
    double half_order;
    double root_nc;
};

// Work of the noncentral F entry (zlogfnc).
struct NoncentralFWork {
    std::int32_t lower_tail;  // 1 when the normal approximation puts x at z <= -2
    double gamma_factor;      // (d2/2)/(x d1)
    double bessel_order;      // d1/2 - 1
    double half_order;
    double half_d2;
    double root_nc;
    double log_nc;
};

struct DistRequest {
    // ---- common head ----
    std::int32_t operation;  // dist_probability | dist_log_density | dist_quantile
    double x;                // argument; output of the quantile operation
    double p;                // input of the quantile operation (lower tail)
    double log_lower;        // output ln P(X <= x)
    double log_upper;        // output ln P(X > x)
    double log_density;      // output ln f(x) (gamma: also work, see zloggam)
    double tolerance;        // relative tolerance; raised on entry

    // ---- parameters ----
    double a;       // gamma shape; beta first shape
    double b;       // beta second shape
    double nu;      // noncentral t degrees of freedom
    double delta;   // noncentral t noncentrality
    double df;      // noncentral chi-square degrees of freedom
    double nc;      // noncentral chi-square and F noncentrality
    double d1, d2;  // noncentral F numerator and denominator degrees of freedom

    // ---- quantile controls ----
    double up_factor;       // growth factor of the bracketing walk (1.5)
    double down_factor;     // shrink factor (0.7)
    double scale_floor;     // floor of the scale in the quantile's stopping test
    double step_tolerance;  // relative step tolerance of the quantile search

    // ---- moments ----
    std::int32_t moments_known;  // set once mean and standard deviation are filled
    double mean;
    double standard_deviation;

    // ---- integration ----
    QuadratureProblem* quadrature;  // problem of the current integration form, if any

    // ---- per-law work ----
    GammaWork gamma;
    BetaWork beta;
    NoncentralTWork t;
    NoncentralChisqWork chisq;
    NoncentralFWork f;
};

// The p-quantile sought on the log odds l = ln P - ln Q, whose target is ln p - ln(1 - p).
// An evaluation whose log odds lie within acceptance |target| of the target is taken as the
// quantile (0 takes none).
struct QuantileTarget {
    double log_p;
    double target;
    double acceptance;
};

// Whether log odds l are taken as the quantile.
inline bool quantile_accepted(const QuantileTarget& t, double l) { return std::fabs(t.target - l) < std::fabs(t.target) * t.acceptance; }

// The last two points of a quantile's bracketing walk: (x1, l1) the latest, (x0, l0) the one
// before.
struct QuantileBracket {
    bool found = false;  // the start or a step met the quantile: r->x holds it, no points
    double x0 = 0.0, l0 = 0.0;
    double x1 = 0.0, l1 = 0.0;
};

// The bracketing walk of a quantile search: evaluates probability(r) at the start x, then
// multiplies x by the up factor while the lower tail stays below p (by the down factor while
// it stays above), at most 50 steps, so that the two points hold the quantile unless the
// walk ran out. 0 with *b set; 1 when an evaluation failed.
int bracket_quantile(DistRequest* r, const QuantileTarget& t, double x, int (*probability)(DistRequest*), QuantileBracket* b);

}  // namespace qel
