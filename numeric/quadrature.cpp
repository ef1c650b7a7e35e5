// Trapezoidal quadrature with step halving in a transformed variable (see quadrature.h).
#include "numeric/quadrature.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/numbers.h"
#include "host/machine.h"
#include "numeric/vector.h"

namespace qel {

namespace {

// sqrt of the largest double: abscissas and sums beyond it are treated as overflow.
constexpr double huge_value = 1.3407807929943e154;
// The smallest usable magnitude of a start value in the vector form.
constexpr double smallest_usable = 1.491668147e-154;
constexpr std::int32_t first_pass_count = 10000;
constexpr std::int32_t vector_count_cap = 32767;
constexpr std::int32_t tight_key = 1234567;

// ---------------------------------------------------------------- shared set-up

// Settings common to both integrators, made on entry.
double prepare(QuadratureProblem* q)
{
    q->tolerance_third = 0.33333333333333 * q->tolerance;
    q->half_step = q->initial_step;
    q->left_count = first_pass_count;
    q->right_count = first_pass_count;
    q->halving_count = 0;
    if (q->scaled != 0) {
        q->log_base = std::log(q->scale_base);
        q->reciprocal_log_base = 1.0 / q->log_base;
    }
    const double root = std::sqrt(q->tolerance);
    return q->tight_test_key == tight_key ? root * std::sqrt(root) : root;
}

// Turns the start point t0 into the start abscissa x0, in place.
void convert_start(QuadratureProblem* q)
{
    const double t0 = q->start_point;
    const double a = q->lower_limit;
    const double b = q->upper_limit;
    double x0 = t0;
    switch (q->interval_kind) {
    case 2:
        x0 = t0 - a;
        if (!(x0 > 0.0)) x0 = q->initial_step;
        break;
    case 3:
        q->interval_length = b - a;
        // Too close to b for (t0 - a)/(b - t0) to mean anything: start at the middle.
        if (std::fabs(t0 - b) < 1.053671212772351e-08 * std::fabs(b)) {
            x0 = 1.0;
        } else {
            x0 = (t0 - a) / (b - t0);
            if (x0 < 0.0) x0 = 1.0;
        }
        break;
    default: break;
    }
    q->start_point = x0;
}

// Step in x for a step h in u: added on the whole line, multiplied otherwise.
inline double x_step(const QuadratureProblem* q, double h) { return q->interval_kind == 1 ? h : std::exp(h); }
inline double advance(const QuadratureProblem* q, double x, double step) { return q->interval_kind == 1 ? x + step : x * step; }

// ---------------------------------------------------------------- zhrdys

// One weighted evaluation at *x, which then moves on by step. Nonzero fails the call.
int map(QuadratureProblem* q, double* x, double step, double* value)
{
    const double a = q->lower_limit;
    const double b = q->upper_limit;
    double t = *x;
    double weight = 1.0;
    bool at_end = false;
    switch (q->interval_kind) {
    case 1: break;
    case 2:
        t = a + *x;
        weight = *x;
        at_end = t == a;
        break;
    case 3:
        t = (b * *x + a) / (1.0 + *x);
        weight = *x / (1.0 + *x) / (1.0 + *x);
        at_end = t == a || t == b;
        break;
    default: at_end = true; break;
    }
    if (at_end) {
        // The transformation has run out of precision: the point adds nothing, and the call
        // goes on only when what came before was already negligible or the caller allows it.
        *value = 0.0;
        q->end_reached = 1;
        q->end_abscissa = t;
        q->value_before_end = q->last_value;
        if (std::fabs(q->last_value) > q->tolerance * std::fabs(q->reference_magnitude)) return q->end_status;
        return 0;
    }
    double f = 0.0;
    const int status = q->integrand(t, q->integrand_data, &f);
    const double v = status == 0 && q->abort_flag == 0 ? weight * f : 0.0;
    *x = advance(q, *x, step);
    if (status != 0 || *x > huge_value) return 1;
    q->last_value = v;
    *value = v;
    return 0;
}

// Scaled mode: brings the sums to the exponent the integrand just used. The estimate is
// rescaled too (in the first pass it holds the start value); magnitudes, when given, are the
// first pass's two remembered values.
int rescale(QuadratureProblem* q, double* magnitude_1, double* magnitude_2)
{
    if (q->scaled == 0 || q->integrand_exponent == q->current_exponent) return 0;
    const double d = -q->log_base * (static_cast<double>(q->integrand_exponent) - static_cast<double>(q->current_exponent));
    double factor = 0.0;
    if (d > log_largest_double) return 1;
    if (!(d < log_smallest_normal)) factor = std::exp(d);
    q->sweep_sum *= factor;
    q->estimate *= factor;
    if (magnitude_1 != nullptr) {
        *magnitude_1 *= factor;
        *magnitude_2 *= factor;
    }
    q->current_exponent = q->integrand_exponent;
    return 0;
}

// One first-pass sweep from x: ends when three successive magnitudes are negligible beside
// the sweep sum (recording the point count), or after 10001 points.
int add(QuadratureProblem* q, double x, double step, std::int32_t* count)
{
    // The two magnitudes before the first point count as huge: no sweep ends before its third.
    double older = huge_value;
    double old = huge_value;
    for (std::int32_t k = 1; k <= first_pass_count + 1; ++k) {
        double v = 0.0;
        if (map(q, &x, step, &v) != 0) return 1;
        if (rescale(q, &older, &old) != 0) return 1;
        q->sweep_sum += v;
        if (std::fabs(q->sweep_sum) > huge_value) {
            q->abort_flag = 1;
            return 1;
        }
        const double magnitude = std::fabs(v);
        if (older + old + magnitude <= std::fabs(q->tolerance_third * q->sweep_sum)) {
            *count = k;
            return 0;
        }
        older = old;
        old = magnitude;
    }
    return 0;
}

inline double exponent_term(const QuadratureProblem* q) { return q->scaled != 0 ? static_cast<double>(q->current_exponent) : 0.0; }

// First pass of zhrdys: the start value and a sweep to each side with step h0.
int shaccum(QuadratureProblem* q)
{
    q->step = q->initial_step;
    convert_start(q);
    const double x0 = q->start_point;
    double x = x0;
    double y0 = 0.0;
    // A step of 1 (added or multiplied) makes a start beyond the overflow bound fail.
    if (map(q, &x, 1.0, &y0) != 0) return 1;
    if (q->scaled != 0) q->current_exponent = q->integrand_exponent;
    if (std::fabs(y0) < (1.0 / q->tolerance) / largest_double || q->abort_flag != 0) return 1;
    // The start value waits in the estimate so that a rescale reaches it.
    q->estimate = y0;
    q->sweep_sum = 0.0;
    q->reference_magnitude = 1.0 + exponent_term(q);
    const double h = q->step;
    if (add(q, advance(q, x0, x_step(q, h)), x_step(q, h), &q->right_count) != 0) return 1;
    q->reference_magnitude = q->sweep_sum + exponent_term(q);
    if (add(q, advance(q, x0, x_step(q, -h)), x_step(q, -h), &q->left_count) != 0) return 1;
    q->estimate = (q->sweep_sum + q->estimate) * q->initial_step;
    q->reference_magnitude = q->estimate + exponent_term(q);
    if (q->interval_kind == 3) q->estimate *= q->interval_length;
    return 0;
}

// The estimate as compared between halvings: in the scaled mode its logarithm in the base.
inline double comparable(const QuadratureProblem* q)
{
    if (q->scaled == 0) return q->estimate;
    return static_cast<double>(q->current_exponent) + std::log(std::fabs(q->estimate)) * q->reciprocal_log_base;
}

// One midpoint sweep of a halving: points + 1 points from x with the given step.
int midpoint_sweep(QuadratureProblem* q, double x, double step, std::int64_t points)
{
    for (std::int64_t j = 0; j <= points; ++j) {
        double v = 0.0;
        if (map(q, &x, step, &v) != 0) return 1;
        if (rescale(q, nullptr, nullptr) != 0) return 1;
        q->sweep_sum += v;
        if (std::fabs(q->sweep_sum) > huge_value) {
            q->abort_flag = 1;
            return 1;
        }
    }
    return 0;
}

// Adds doubled sweep counts to a running total kept in an int32 field; false when the total
// would leave the field's range (it then exceeds every cap anyway).
bool add_to_total(std::int32_t* total, std::int64_t points)
{
    const std::int64_t sum = static_cast<std::int64_t>(*total) + points;
    if (sum > std::numeric_limits<std::int32_t>::max()) return false;
    *total = static_cast<std::int32_t>(sum);
    return true;
}

// ---------------------------------------------------------------- zhrdyv

inline bool tolerated(std::int32_t flag) { return flag == 0 || flag == 7; }

// y += x over n components.
void zvAdd(double* y, const double* x, int n)
{
    for (int i = 0; i < n; ++i) y[i] += x[i];
}

// Largest a_i + b_i + |c_i|; c_i is replaced by |c_i| so that it serves later as a magnitude.
double zvmadd3(const double* a, const double* b, double* c, int n)
{
    double m = 0.0;
    for (int i = 0; i < n; ++i) {
        c[i] = std::fabs(c[i]);
        const double s = a[i] + b[i] + c[i];
        if (i == 0 || s > m) m = s;
    }
    return m;
}

void fill(double* x, int n, double value)
{
    for (int i = 0; i < n; ++i) x[i] = value;
}

// One evaluation at the current abscissa into out, which then moves on by the vector step.
void MapAccordingToInterval(VectorQuadratureProblem* v, double* out)
{
    QuadratureProblem* q = v->problem;
    const int n = v->n;
    const double a = q->lower_limit;
    const double b = q->upper_limit;
    const double x = q->current_abscissa;
    switch (q->interval_kind) {
    case 1:
        v->callback(x, 1.0, out, v);
        q->current_abscissa = x + q->vector_step;
        return;
    case 2:
    case 3: {
        double t = 0.0;
        double weight = 0.0;
        if (q->interval_kind == 2) {
            t = a + x;
            weight = x;
        } else {
            t = (b * x + a) / (1.0 + x);
            weight = x / (1.0 + x) / (1.0 + x);
        }
        if (t == a || (q->interval_kind == 3 && t == b)) {
            // An end of the interval: zero values, and the flag stays set for good.
            q->abort_flag = 7;
            fill(out, n, 0.0);
            return;
        }
        v->callback(t, weight, v->difference, v);
        if (tolerated(q->abort_flag)) zvscl11(out, v->difference, n, weight);
        q->current_abscissa = x * q->vector_step;
        return;
    }
    default:
        q->abort_flag = 8;
        fill(out, n, huge_value);
        return;
    }
}

// Scaled mode: brings T, S and the remembered values to the integrand's new exponent.
void AdjustTheScaling(VectorQuadratureProblem* v)
{
    QuadratureProblem* q = v->problem;
    const int n = v->n;
    const double change = static_cast<double>(q->integrand_exponent) - static_cast<double>(q->current_exponent);
    const double factor = std::pow(q->scale_base, -change);
    zvscl11(v->estimate, v->estimate, n, factor);
    zvscl11(v->sum, v->sum, n, factor);
    zvscl11(v->history2, v->history2, n, factor);
    zvscl11(v->history3, v->history3, n, factor);
    q->current_exponent = q->integrand_exponent;
}

// One sweep to a side (1 left, 2 right) of count + 1 points, added into S. In the first pass
// it ends once three successive evaluations are negligible and records the count.
int AddTheVectors(VectorQuadratureProblem* v, int side, std::int32_t count)
{
    QuadratureProblem* q = v->problem;
    const int n = v->n;
    const bool whole_line = q->interval_kind == 1;
    double sign = 0.0;
    if (side == 1) sign = -1.0;
    else if (side == 2) sign = 1.0;
    else return 1;
    q->sweep_side = side;
    q->vector_step = whole_line ? sign * q->step : std::exp(sign * q->step);
    q->vector_start_offset = whole_line ? sign * q->half_step : std::exp(sign * q->half_step);
    q->current_abscissa = whole_line ? q->start_point + q->vector_start_offset : q->start_point * q->vector_start_offset;
    const bool first_pass = v->first_pass != 0;
    if (first_pass) {
        fill(v->history2, n, huge_value);
        fill(v->history3, n, huge_value);
    }
    const std::int64_t last = static_cast<std::int64_t>(count) + 1;
    for (std::int64_t k = 1; k <= last; ++k) {
        MapAccordingToInterval(v, v->history1);
        if (!tolerated(q->abort_flag)) return q->abort_flag;
        if (q->scaled != 0 && q->integrand_exponent != q->current_exponent) AdjustTheScaling(v);
        zvAdd(v->sum, v->history1, n);
        if (!first_pass) continue;
        double* newest = v->history1;
        v->history1 = v->history2;
        v->history2 = v->history3;
        v->history3 = newest;
        const double largest = zvamx(v->sum, n);
        if (largest > huge_value) {
            q->abort_flag = 5;
            return 5;
        }
        if (zvmadd3(v->history1, v->history2, v->history3, n) < q->tolerance_third * largest) {
            if (side == 1) q->left_count = static_cast<std::int32_t>(k);
            else q->right_count = static_cast<std::int32_t>(k);
            return 0;
        }
    }
    return 0;
}

// First pass of zhrdyv: the start values and a sweep to each side with step h0 give T.
int AccumulateFirstPass(VectorQuadratureProblem* v)
{
    QuadratureProblem* q = v->problem;
    const int n = v->n;
    q->step = q->initial_step;
    q->half_step = q->initial_step;
    fill(v->estimate, n, 0.0);
    convert_start(q);
    q->current_abscissa = q->start_point;
    q->vector_step = q->interval_kind == 1 ? 0.0 : 1.0;
    MapAccordingToInterval(v, v->sum);
    if (q->scaled != 0) q->current_exponent = q->integrand_exponent;
    if (zvamx(v->sum, n) < smallest_usable) return 1;
    if (AddTheVectors(v, 1, q->left_count) != 0 || !tolerated(q->abort_flag)) return 1;
    if (AddTheVectors(v, 2, q->right_count) != 0 || !tolerated(q->abort_flag)) return 1;
    zvscl11(v->estimate, v->sum, n, q->initial_step);
    if (q->interval_kind == 3) zvscl11(v->estimate, v->estimate, n, q->interval_length);
    return 0;
}

}  // namespace

QuadratureProblem quadrature_problem(const QuadratureSetting& s, QuadratureIntegrand integrand, void* data)
{
    QuadratureProblem q{};
    q.interval_kind = s.interval_kind;
    q.lower_limit = s.lower_limit;
    q.upper_limit = s.upper_limit;
    q.start_point = s.start_point;
    q.initial_step = s.initial_step;
    q.tolerance = s.tolerance;
    q.halving_limit = s.halving_limit;
    q.convergence_test = s.convergence_test;
    q.end_status = s.end_status;
    q.evaluation_cap = s.evaluation_cap;
    if (s.scaled != 0) {
        q.scaled = s.scaled;
        q.scale_base = 2.718281828459045;
        q.current_exponent = s.current_exponent;
        q.integrand_exponent = s.integrand_exponent;
    }
    q.integrand = integrand;
    q.integrand_data = data;
    return q;
}

int zhrdys(QuadratureProblem* q, double* result)
{
    const double test_factor = prepare(q);
    const std::int32_t cap = q->evaluation_cap > 32767 ? q->evaluation_cap : 32767;
    if (shaccum(q) != 0) return 1;

    q->half_step = q->step / 2.0;
    double previous = comparable(q);
    std::int64_t left_points = q->left_count;
    std::int64_t right_points = q->right_count;
    for (;;) {
        ++q->halving_count;
        if (q->halving_count > q->halving_limit || q->abort_flag != 0) return 1;
        q->sweep_sum = 0.0;
        const double x0 = q->start_point;
        const double h = q->step;
        const double half = q->half_step;
        if (midpoint_sweep(q, advance(q, x0, x_step(q, half)), x_step(q, h), right_points) != 0) return 1;
        if (midpoint_sweep(q, advance(q, x0, x_step(q, -half)), x_step(q, -h), left_points) != 0) return 1;
        double midpoint_sum = q->sweep_sum * h;
        if (q->interval_kind == 3) midpoint_sum *= q->interval_length;
        q->estimate = (midpoint_sum + q->estimate) * 0.5;
        const double current = comparable(q);

        q->step = q->half_step;
        q->half_step = q->step / 2.0;
        left_points *= 2;
        right_points *= 2;
        if (q->left_count > cap || q->right_count > cap) return 1;
        if (!add_to_total(&q->left_count, left_points) || !add_to_total(&q->right_count, right_points)) return 1;

        const double change = std::fabs(previous - current);
        q->last_relative_change = current == 0.0 ? huge_value : change / std::fabs(current);
        // Written as "not at least the bound" so that a NaN counts as converged.
        bool converged = false;
        if (q->convergence_test == 0) {
            converged = !(change >= qel::fmax(test_factor * std::fabs(current), q->tolerance));
        } else if (q->convergence_test == 1) {
            converged = !(change >= test_factor * std::fabs(current)) ||
                        (q->scaled != 0 && q->small_log_acceptance != 0 && std::fabs(current) < q->tolerance);
        }
        if (converged) {
            *result = q->estimate;
            return 0;
        }
        previous = current;
    }
}

int zhrdyv(VectorQuadratureProblem* v)
{
    if (v->callback == nullptr) return quadrature_no_callback;
    QuadratureProblem* q = v->problem;
    const double test_factor = prepare(q);
    const int n = v->n;
    // No components: nothing can carry a usable start value.
    if (n < 1) {
        q->abort_flag = 1;
        return quadrature_first_pass_failed;
    }
    double* work = v->work;
    const std::ptrdiff_t width = n;
    v->estimate = work;
    v->sum = work + width;
    v->difference = work + 2 * width;
    v->history1 = work + 3 * width;
    v->history2 = work + 4 * width;
    v->history3 = work + 5 * width;
    v->first_pass = 1;
    const int first = AccumulateFirstPass(v);
    v->first_pass = 0;
    if (first != 0) {
        q->abort_flag = 1;
        return quadrature_first_pass_failed;
    }

    // The first halving's midpoints lie half a first-pass step from the grid.
    q->half_step = q->step / 2.0;
    std::int64_t left_points = q->left_count;
    std::int64_t right_points = q->right_count;
    for (;;) {
        ++q->halving_count;
        if (q->halving_count > q->halving_limit) {
            q->abort_flag = quadrature_halving_limit;
            return quadrature_halving_limit;
        }
        fill(v->sum, n, 0.0);
        if (AddTheVectors(v, 1, static_cast<std::int32_t>(left_points)) != 0) {
            q->abort_flag = quadrature_left_sweep_failed;
            return quadrature_left_sweep_failed;
        }
        if (AddTheVectors(v, 2, static_cast<std::int32_t>(right_points)) != 0) {
            q->abort_flag = quadrature_right_sweep_failed;
            return quadrature_right_sweep_failed;
        }
        if (!tolerated(q->abort_flag)) return q->abort_flag;
        zvscl11(v->sum, v->sum, n, q->step);
        if (q->interval_kind == 3) zvscl11(v->sum, v->sum, n, q->interval_length);
        zvaxpy(v->estimate, v->estimate, v->sum, n, 1.0);
        zvscl11(v->estimate, v->estimate, n, 0.5);

        q->step = q->half_step;
        q->half_step = q->step / 2.0;
        left_points *= 2;
        right_points *= 2;
        if (!add_to_total(&q->left_count, left_points) || !add_to_total(&q->right_count, right_points) ||
            q->left_count > vector_count_cap || q->right_count > vector_count_cap) {
            q->abort_flag = quadrature_count_limit;
            return quadrature_count_limit;
        }

        // D = S - T_new = T_new - T_old: the change of the estimate.
        zvaxpy(v->difference, v->sum, v->estimate, n, -1.0);
        double error = zvamx(v->difference, n);
        if (q->convergence_test != 0) error /= zvamx(v->estimate, n);
        if (!(error >= test_factor)) return quadrature_converged;
    }
}

int integrate_through(QuadratureProblem* q, QuadratureProblem** current, double* result)
{
    *current = q;
    const int status = zhrdys(q, result);
    *current = nullptr;
    return status;
}

}  // namespace qel
