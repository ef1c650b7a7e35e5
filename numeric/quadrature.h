// Trapezoidal quadrature in a transformed variable u with step halving.
//
// The grid is regular in u and reaches out from a start point in both directions until the
// terms are negligible; each halving reuses every earlier point and evaluates only the new
// midpoints, until two successive estimates agree. Interval kinds:
//   1  the whole line, x = u, integrand at t = x with weight 1;
//   2  the half line [a, inf), x = e^u, t = a + x, weight x;
//   3  the finite [a, b], x = e^u, t = (b x + a)/(1 + x), weight x/(1 + x)^2, sum times b - a.
// In the scaled mode the integrand returns a mantissa and keeps an exponent (base^exponent)
// in the problem record, so that integrals far outside the double range can be summed; every
// sum and the estimate then mean stored number times base^(current exponent).
//
// Both integrators keep all their state in the caller's records and are re-entrant.
#pragma once
#include <cstdint>

namespace qel {

// Scalar integrand: value at t into *value; a nonzero result fails the call. It may write the
// problem's integrand exponent (scaled mode) and abort flag, reaching them through data.
using QuadratureIntegrand = int (*)(double t, void* data, double* value);

// The caller zero-fills the record, sets the inputs and keeps it for the duration of the call.
struct QuadratureProblem {
    double sweep_sum;                   // work: sum of the weighted values of the current sweeps
    double tolerance;                   // input tau
    double tolerance_third;             // work: 0.33333333333333 * tau
    double last_value;                  // work: the most recent weighted integrand value
    double reference_magnitude;         // work R: compared with the values met at an end of the interval
    double lower_limit;                 // input a (kinds 2 and 3)
    double upper_limit;                 // input b (kind 3)
    double interval_length;             // work: b - a (kind 3)
    double estimate;                    // output: current estimate (the mantissa in the scaled mode)
    std::int32_t left_count;            // work: left-sweep points; after the first pass the running total
    std::int32_t right_count;           // the same for the right
    std::int32_t abort_flag;            // input 0; set by the integrand to stop, or by the integrators
    std::int32_t end_status;            // input: result of an evaluation that meets an end of the interval
                                        // while the last value is not negligible (0 goes on)
    double start_point;                 // input t0, converted in place to the start abscissa x0
    double initial_step;                // input h0: first-pass step in u
    double step;                        // work h
    double half_step;                   // work
    std::int32_t halving_limit;         // input: most halvings allowed
    std::int32_t halving_count;         // output
    std::int32_t interval_kind;         // input: 1 whole line, 2 half line [a, inf), 3 finite [a, b]
    std::int32_t convergence_test;      // input: 0 mixed absolute/relative, 1 relative, other none
    double last_relative_change;        // output
    double scale_base;                  // input (scaled mode)
    double reciprocal_log_base;         // work: 1/ln(base)
    std::int32_t current_exponent;      // in/out: exponent of the sums
    std::int32_t integrand_exponent;    // in/out: exponent the integrand last used (start it at
                                        // -2147483647 or -100000)
    std::int32_t scaled;                // input: nonzero selects the scaled mode
    void* integrand_data;               // input: handed to the integrand unchanged
    QuadratureIntegrand integrand;      // input
    double vector_step;                 // work of zhrdyv: step applied to the current abscissa
    double vector_start_offset;         // work of zhrdyv: offset from x0 to a sweep's first point
    double current_abscissa;            // work of zhrdyv
    double log_base;                    // work: ln(base)
    std::int32_t evaluation_cap;        // input: the effective cap is the larger of this and 32767
    std::int32_t small_log_acceptance;  // input: scaled mode with test 1 accepts |value| < tau
    std::int32_t sweep_side;            // work of zhrdyv: 1 left, 2 right
    std::int32_t tight_test_key;        // input: 1234567 selects the factor tau^(3/4)
    std::int32_t end_reached;           // output: 1 once an evaluation met an end of the interval
    double end_abscissa;                // output: the t at which that happened
    double value_before_end;            // output: the last value at that moment
};

// The inputs an integration chooses; the rest of the problem starts at zero. The defaults are
// the library's usual integration: the half line, step 1, ten halvings, the relative test,
// and the scaled mode in base e with both exponents starting below any the integrand returns.
// The limits are read as the interval kind needs them.
struct QuadratureSetting {
    std::int32_t interval_kind = 2;                 // 1 whole line, 2 half line [a, inf), 3 finite [a, b]
    double lower_limit = 0.0;                       // a
    double upper_limit = 0.0;                       // b
    double start_point = 0.0;                       // t0
    double initial_step = 1.0;                      // h0
    double tolerance = 0.0;                         // tau
    std::int32_t halving_limit = 10;                // most halvings allowed
    std::int32_t convergence_test = 1;              // 0 mixed absolute/relative, 1 relative, other none
    std::int32_t end_status = 0;                    // result when an end is met with terms left (0 goes on)
    std::int32_t evaluation_cap = 0;                // 0 keeps the integrator's own cap
    std::int32_t scaled = 1;                        // 0 selects the plain mode
    std::int32_t current_exponent = -2147483647;    // scaled mode: the sums' starting exponent
    std::int32_t integrand_exponent = -2147483647;  // scaled mode: the integrand's starting exponent
};

// The problem record of integrating integrand(t, data) as s chooses, ready for zhrdys.
QuadratureProblem quadrature_problem(const QuadratureSetting& s, QuadratureIntegrand integrand, void* data);

struct VectorQuadratureProblem;

// Vector integrand: writes n values at t to out; its result is ignored. It reports failure
// through the problem's abort flag and in the scaled mode writes the problem's integrand
// exponent.
using VectorQuadratureIntegrand = int (*)(double t, double weight, double* out, VectorQuadratureProblem* v);

// Built and zero-filled by the caller. The vector form ignores the problem's end status,
// evaluation cap, small-logarithm acceptance, integrand data and integrand.
struct VectorQuadratureProblem {
    QuadratureProblem* problem;          // scalar settings and work
    std::int32_t n;                      // number of components
    double* work;                        // caller's array of 6 n doubles
    double* estimate;                    // T = work[0, n): the results
    double* difference;                  // D = work[2n, 3n): also the raw values for kinds 2 and 3
    double* sum;                         // S = work[n, 2n)
    double* history1;                    // H1 = work[3n, 4n) at first: receives each evaluation
    double* history2;                    // H2 = work[4n, 5n) at first
    double* history3;                    // H3 = work[5n, 6n) at first
    VectorQuadratureIntegrand callback;  // input
    std::int32_t first_pass;             // work
};

// Integrates q's integrand. 0: converged, *result = the estimate. 1: any failure, *result
// untouched, q->estimate the latest value (abort flag 1 after a sum overflow; the end-reached
// fields tell whether an end of the interval was met).
int zhrdys(QuadratureProblem* q, double* result);

// zhrdys with *current pointing at q meanwhile, for an integrand that reaches the problem
// through its own record; *current is null again on return.
int integrate_through(QuadratureProblem* q, QuadratureProblem** current, double* result);

// zhrdyv statuses (all but converged and no-callback are also left in the abort flag).
inline constexpr int quadrature_converged = 0;
inline constexpr int quadrature_first_pass_failed = 1;
inline constexpr int quadrature_left_sweep_failed = 2;
inline constexpr int quadrature_right_sweep_failed = 3;
inline constexpr int quadrature_halving_limit = 4;
inline constexpr int quadrature_sum_overflow = 5;
inline constexpr int quadrature_count_limit = 6;
inline constexpr int quadrature_end_met = 7;  // abort flag only: an end was met, tolerated
inline constexpr int quadrature_bad_kind = 8;
inline constexpr int quadrature_no_callback = 100000;

// Integrates v's vector integrand; the n integrals are left in v->estimate.
int zhrdyv(VectorQuadratureProblem* v);

}  // namespace qel
