// Three-parameter Weibull and gamma fits by maximum likelihood.
//
// With the threshold given, the shape solves its one-dimensional likelihood equation by
// Newton's method (the scale profiled out or held at its given value). With the threshold
// estimated, the negative log-likelihood in (shape, threshold) goes to the bound-constrained
// minimiser with exact first and second derivatives. The scale, when estimated, is its
// closed-form maximum-likelihood value at the final shape and threshold.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/connection.h"
#include "common/textnum.h"
#include "fitting/fit.h"
#include "host/machine.h"
#include "numeric/minimiser.h"
#include "numeric/special.h"

namespace qel {

namespace {

constexpr double machine_eps = unit_roundoff;
constexpr double exp_overflow = log_largest_double;
constexpr double exp_underflow = -log_smallest_normal;
constexpr int pool_flags = module_request | pool_bit_4 | pool_zero_fill;  // zero-filled, from the fit's pool

// The Weibull shape is kept at 1 or more while the threshold moves: below 1 the likelihood
// grows without bound as the threshold nears the smallest value.
constexpr double weibull_shape_lower = 1.0;
constexpr double gamma_shape_lower = 1e-6;
// Distance the estimated threshold keeps from the smallest value, in standard deviations.
constexpr double threshold_gap = 1e-6;

int limit_of(double requested, int fallback)
{
    if (is_missing(requested)) return fallback;
    const double t = std::trunc(requested);
    if (t >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (t <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(t);
}

double tolerance_of(double requested, double fallback) { return is_missing(requested) ? fallback : requested; }

// A fitter's message, unless the request asks for silence.
template <class M, class... A>
void fit_note(const FitRequest* r, M message, A... a)
{
    if (r->quiet == 0) xpmlog(message, a...);
}

double* take(MemoryPool* pool, std::size_t bytes) { return static_cast<double*>(vmalcp_handler(pool, bytes, pool_flags)); }
void give(MemoryPool* pool, void* block)
{
    if (block != nullptr) vmfree_handler(pool, block);
}

FitWork* fit_of(MinimiserProblem* p) { return static_cast<FitWork*>(p->fit); }

// Layout of the start block: point, lower bounds, upper bounds (two parameters each).
constexpr int parameter_count = 2;
constexpr std::size_t start_block_bytes = 3 * parameter_count * sizeof(double);
constexpr int packed_count = parameter_count * (parameter_count + 1) / 2;
constexpr std::size_t derivative_block_bytes = (parameter_count + packed_count) * sizeof(double);
constexpr std::size_t work_block_bytes = (4 * parameter_count + packed_count) * 16;
constexpr std::size_t active_block_bytes = parameter_count * sizeof(std::int32_t);

constexpr int no_derivative_memory = -2;
constexpr int no_work_memory = -1;

// Minimises over (shape, theta) from start[0..1] within start[2..3] and start[4..5]. Gives
// znewrap's result, no_work_memory (a failed run) or no_derivative_memory.
int minimise(FitWork* w, double* start, int limit, double tolerance, std::int32_t* flags, MinimiserObjective objective,
             MinimiserDerivatives derivatives)
{
    MemoryPool* pool = w->request->pool;
    double* derivative_block = take(pool, derivative_block_bytes);
    if (derivative_block == nullptr) {
        xmemmsg(derivative_block_bytes);
        w->request->memory_short = 1;
        return no_derivative_memory;
    }
    double* work_block = take(pool, work_block_bytes);
    if (work_block == nullptr) {
        xmemmsg(work_block_bytes);
        w->request->memory_short = 1;
        give(pool, derivative_block);
        return no_work_memory;
    }
    auto* active = static_cast<std::int32_t*>(vmalcp_handler(pool, active_block_bytes, pool_flags));
    if (active == nullptr) {
        xmemmsg(active_block_bytes);
        w->request->memory_short = 1;
        give(pool, work_block);
        give(pool, derivative_block);
        return no_work_memory;
    }

    const int result =
        fit_minimise(w, parameter_count, start, flags, active, derivative_block, work_block, limit, tolerance, objective, derivatives);
    give(pool, active);
    give(pool, work_block);
    give(pool, derivative_block);
    return result;
}

// Writes the given-or-estimated bounds of one minimiser parameter.
void set_bounds(double* start, int k, bool estimate, double value, double lower, double upper)
{
    start[k] = value;
    start[parameter_count + k] = estimate ? lower : value;
    start[2 * parameter_count + k] = estimate ? upper : value;
}

// What the fit of the threshold takes from the distribution.
struct ThresholdFit {
    // The start of (shape, threshold); false, its note made, where there is none.
    bool (*start)(const FitWork* w, double* shape, double* theta);
    double shape_lower;
    double shape_upper;
    MinimiserObjective objective;
    MinimiserDerivatives derivatives;
    // notes where the likelihood has no maximum: at any finite shape (the search ran up the
    // shape), or inside the bounds (it ended on the threshold's or the shape's lower bound)
    MessageNumber<308> no_finite_shape;
    MessageNumber<308> no_maximum_inside;
};

// Beyond this shape a search that has not converged is taken to be running up a likelihood
// that grows with the shape without end (the gamma tends to the normal law: its skewness at
// this shape is 0.02).
constexpr double runaway_shape = 1e4;

// Estimates the threshold, and the shape unless it is given, by minimising the negative
// log-likelihood; the scale is the caller's. Gives 0, or 1 with its note made: no_estimate
// where the minimiser ends without one, shape_not_positive where it ends at a shape of 0
// or less.
int fit_threshold(FitWork* w, const ThresholdFit& d, MessageNumber<308> no_estimate, MessageNumber<308> shape_not_positive)
{
    FitRequest* r = w->request;
    const bool sigma_estimated = w->estimate[1] != 0;
    const bool shape_estimated = w->estimate[2] != 0;
    const int limit = limit_of(r->iteration_limit, 50);
    const double tolerance = tolerance_of(r->tolerance, 1e-8);
    MemoryPool* pool = r->pool;
    double* start = take(pool, start_block_bytes);
    if (start == nullptr) {
        xmemmsg(start_block_bytes);
        r->memory_short = 1;
        return 1;
    }
    double shape0 = 0.0;
    double theta0 = 0.0;
    if (!d.start(w, &shape0, &theta0)) {
        give(pool, start);
        return 1;
    }
    // The start must lie inside the threshold's bound to be feasible.
    const double gap = threshold_gap * data_spread(r);
    if (!(theta0 <= r->minimum - gap)) theta0 = r->minimum - 0.1 * data_spread(r);

    set_bounds(start, 0, shape_estimated, shape0, d.shape_lower, d.shape_upper);
    set_bounds(start, 1, true, theta0, -DBL_MAX, r->minimum - gap);
    std::int32_t flags[3] = {shape_estimated ? 1 : 0, sigma_estimated ? 1 : 0, 1};
    const int result = minimise(w, start, limit, tolerance, flags, d.objective, d.derivatives);
    if (result == no_derivative_memory) {
        give(pool, start);
        return 1;
    }
    if (shape_estimated) w->parameters[2] = start[0];
    w->parameters[0] = start[1];
    give(pool, start);
    if (result != 0 && result != 4) {
        fit_note(r, shape_estimated && w->parameters[2] >= runaway_shape ? d.no_finite_shape : no_estimate);
        return 1;
    }
    // A search that ends on a bound has found no maximum of the likelihood: the bound only
    // keeps it from running off (to a threshold at the smallest value, to a shape below the
    // Weibull's 1 or beyond any double).
    if (shape_estimated && w->parameters[2] >= d.shape_upper) {
        fit_note(r, d.no_finite_shape);
        return 1;
    }
    if (w->parameters[0] >= r->minimum - gap || (shape_estimated && w->parameters[2] <= d.shape_lower)) {
        fit_note(r, d.no_maximum_inside);
        return 1;
    }
    if (w->parameters[2] <= 0.0) {
        fit_note(r, shape_not_positive);
        return 1;
    }
    return 0;
}

// fit_threshold on the data standardised by their minimum and standard deviation, so that
// the search takes the same path whatever the unit of the data.
int fit_threshold_scaled(FitWork* w, const ThresholdFit& d, MessageNumber<308> no_estimate, MessageNumber<308> shape_not_positive)
{
    ScaledFit scaled{};
    scale_fit(w, &scaled, 1);
    const int status = fit_threshold(&scaled.work, d, no_estimate, shape_not_positive);
    unscale_fit(&scaled, w, 1);
    return status;
}

// ---- Weibull ----

// Shape whose Weibull skewness matches s (s >= -1), by bracketing and bisection to 0.1.
double weibull_moment_shape(double s)
{
    double c = 1.8;
    double b = sqrtbeta1(c);
    double lower = 0.0;
    double upper = 0.0;
    double kept = c;
    if (s < b) {
        do {
            kept = c;
            c = 1.5 * c;
            b = sqrtbeta1(c);
        } while (b > s);
        lower = kept;
        upper = c;
    } else {
        do {
            kept = c;
            c = c / 1.5;
            b = sqrtbeta1(c);
        } while (b <= s);
        lower = c;
        upper = kept;
    }
    double start = c;
    while (upper - lower > 0.1) {
        const double middle = (lower + upper) / 2.0;
        start = middle;
        if (s < sqrtbeta1(middle)) lower = middle;
        else upper = middle;
    }
    return start;
}

// The threshold fit's start: the shape given, or matching the skewness; the threshold that
// gives the mean with the scale given or matching the standard deviation.
bool weibull_start(const FitWork* w, double* shape, double* theta)
{
    const FitRequest* r = w->request;
    double c0 = w->parameters[2];
    if (w->estimate[2] != 0) {
        if (!is_missing(r->shape_start)) {
            c0 = r->shape_start;
        } else if (is_missing(r->skewness)) {
            fit_note(r, msg::capability::maximum_likelihood_estimate_weibull);
            return false;
        } else if (r->skewness < -1.0) {
            c0 = 1.8;
        } else {
            c0 = weibull_moment_shape(r->skewness);
        }
        if (!(c0 >= weibull_shape_lower && c0 <= exp_overflow)) c0 = 1.8;
    }
    double g1 = 0.0;
    double g2 = 0.0;
    if (zgamma(1.0 + 1.0 / c0, &g1) != 0) g1 = 1.0;
    if (zgamma(1.0 + 2.0 / c0, &g2) != 0) g2 = 2.0;
    const double sigma0 = w->estimate[1] != 0 ? r->std_dev / std::sqrt(g2 - g1 * g1) : w->parameters[1];
    *shape = c0;
    *theta = r->mean - sigma0 * g1;
    return true;
}

// Weighted sums over the observations above the threshold for the Weibull derivatives,
// with powers scaled by the largest distance M so that they stay finite.
struct WeibullSums {
    double t = 0;   // sum f ln y
    double v0 = 0;  // sum f u^c, u = y/M
    double v1 = 0;  // sum f u^c ln y
    double v2 = 0;  // sum f u^c ln^2 y
    double a1 = 0;  // sum f / y
    double a2 = 0;  // sum f / y^2
    double b1 = 0;  // sum f u^c / y
    double b2 = 0;  // sum f u^c / y^2
    double c1 = 0;  // sum f u^c ln y / y
};

WeibullSums weibull_sums(const FitWork* w, double c, double theta, double m)
{
    WeibullSums s;
    for (const ValueNode* v = w->values; v != nullptr; v = next_node(v)) {
        const double y = fit_value(w, v) - theta;
        if (!(y > 0.0)) continue;
        const double f = value_count(v);
        const double ly = std::log(y);
        const double uc = std::pow(y / m, c);
        s.t += f * ly;
        s.v0 += f * uc;
        s.v1 += f * uc * ly;
        s.v2 += f * uc * ly * ly;
        s.a1 += f / y;
        s.a2 += f / (y * y);
        s.b1 += f * uc / y;
        s.b2 += f * uc / (y * y);
        s.c1 += f * uc * ly / y;
    }
    return s;
}

// Fixed parameters keep a zero gradient and a unit diagonal so the minimiser leaves them.
void mask_fixed(const MinimiserProblem* p, bool shape_estimated, bool theta_estimated)
{
    if (!shape_estimated) {
        p->gradient[0] = 0.0;
        p->hessian[0] = 1.0;
        p->hessian[1] = 0.0;
    }
    if (!theta_estimated) {
        p->gradient[1] = 0.0;
        p->hessian[2] = 1.0;
        p->hessian[1] = 0.0;
    }
}

}  // namespace

double sqrtbeta1(double c)
{
    double g1 = 0.0;
    double g2 = 0.0;
    double g3 = 0.0;
    zgamma(1.0 + 1.0 / c, &g1);
    zgamma(1.0 + 2.0 / c, &g2);
    zgamma(1.0 + 3.0 / c, &g3);
    return (g3 - 3.0 * g1 * g2 + 2.0 * g1 * g1 * g1) / std::pow(g2 - g1 * g1, 1.5);
}

int NRweibull(FitWork* w, int limit, double tolerance)
{
    const FitRequest* r = w->request;
    const double theta = w->parameters[0];
    const bool sigma_estimated = w->estimate[1] != 0;
    const double n = r->n;
    double c = w->parameters[2];
    int count = 0;
    bool failed = false;
    // The equations hold for the distances y and sigma in any unit: they are solved in units
    // of the largest distance, so that the sums neither vanish nor overflow for data far
    // from 1 in size.
    double largest = 0.0;
    for (const ValueNode* v = w->values; v != nullptr; v = next_node(v)) largest = fmax(largest, fit_value(w, v) - theta);
    if (!(largest > 0.0 && largest <= DBL_MAX)) largest = 1.0;
    const double sigma = w->parameters[1] / largest;

    if (!(limit < 1) && std::fabs(2.0 * tolerance) > tolerance) {
        for (;;) {
            double t = 0.0, s0 = 0.0, s1 = 0.0, s2 = 0.0;
            for (const ValueNode* v = w->values; v != nullptr && !failed; v = next_node(v)) {
                const double y = (fit_value(w, v) - theta) / largest;
                const double f = value_count(v);
                const double ly = std::log(y);
                if (c * ly >= exp_overflow) {
                    failed = true;
                    break;
                }
                const double yc = std::pow(y, c);
                t += f * ly;
                s0 += f * yc;
                s1 += f * yc * ly;
                s2 += f * yc * ly * ly;
                if (std::fabs(t) >= DBL_MAX || std::fabs(s0) >= DBL_MAX || std::fabs(s1) >= DBL_MAX || std::fabs(s2) >= DBL_MAX)
                    failed = true;
            }
            if (failed || std::fabs(s0) <= machine_eps) {
                failed = true;
                break;
            }
            const double ratio = s1 / s0 - t / n;
            if (std::fabs(ratio) <= machine_eps) {
                failed = true;
                break;
            }
            double h = 0.0;
            double dh = 0.0;
            if (sigma_estimated) {
                h = c - 1.0 / ratio;
                dh = 1.0 + (s2 / s0 - (s1 / s0) * (s1 / s0)) / (ratio * ratio);
            } else {
                const double ls = std::log(sigma);
                const double scale = std::pow(sigma, -c);
                h = t + n / c - n * ls - scale * (s1 - s0 * ls);
                dh = -n / (c * c) - scale * (s0 * ls * ls + s2 - 2.0 * s1 * ls);
            }
            if (std::fabs(dh) <= machine_eps) {
                failed = true;
                break;
            }
            const double delta = h / dh;
            c -= delta;
            if (c < 0.0) c = 0.05;
            ++count;
            if (count == limit || !(std::fabs(delta) > tolerance)) break;
        }
    }
    w->parameters[2] = c;
    if (failed) {
        fit_note(r, msg::capability::likelihood_equation_weibull_shape);
        if (is_missing(r->parameters[0])) fit_note(r, msg::capability::threshold_parameter_estimated);
        else fit_note(r, msg::capability::threshold_parameter, theta);
        fit_note(r, msg::capability::smaller_threshold_or_given);
        return 1;
    }
    if (count == limit) {
        fit_note(r, msg::capability::weibull_shape_parameter_estimate, count);
        fit_note(r, msg::capability::maximum_likelihood_estimate_weibull);
    }
    return 0;
}

double NegLogLike(MinimiserProblem* p)
{
    const FitWork* w = fit_of(p);
    const FitRequest* r = w->request;
    const double c = p->parameters[0];
    const double theta = p->parameters[1];
    const double n = r->n;
    const double m = r->maximum - theta;
    double t = 0.0;
    double s = 0.0;
    for (const ValueNode* v = w->values; v != nullptr; v = next_node(v)) {
        const double y = fit_value(w, v) - theta;
        if (!(y > 0.0)) continue;
        t += value_count(v) * std::log(y);
        s += value_count(v) * std::pow(y / m, c);
    }
    double value = 0.0;
    if (p->estimate_flags[1] != 0) value = -(c - 1.0) * t + n * (std::log(s) + c * std::log(m) - std::log(c) + 1.0 - std::log(n));
    else {
        const double sigma = w->parameters[1];
        value = -(c - 1.0) * t + s * std::pow(m / sigma, c) + n * (c * std::log(sigma) - std::log(c));
    }
    p->evaluation_count += 1;
    p->objective = value;
    return value;
}

int DerNegLogLike(MinimiserProblem* p)
{
    const FitWork* w = fit_of(p);
    const FitRequest* r = w->request;
    const double c = p->parameters[0];
    const double theta = p->parameters[1];
    const double n = r->n;
    const double m = r->maximum - theta;
    const WeibullSums s = weibull_sums(w, c, theta, m);
    double* g = p->gradient;
    double* h = p->hessian;
    if (p->estimate_flags[1] != 0) {
        const double q1 = s.v1 / s.v0;
        const double qb = s.b1 / s.v0;
        g[0] = n * (q1 - 1.0 / c) - s.t;
        g[1] = (c - 1.0) * s.a1 - c * n * qb;
        h[0] = n * (s.v2 / s.v0 - q1 * q1) + n / (c * c);
        h[1] = s.a1 - n * (c * s.c1 + s.b1) / s.v0 + n * c * q1 * qb;
        h[2] = (c - 1.0) * s.a2 + n * (c * (c - 1.0) * s.b2 / s.v0 - c * c * qb * qb);
    } else {
        // Sums of (y/sigma)^c are the scaled sums times k = (M/sigma)^c.
        const double sigma = w->parameters[1];
        const double ls = std::log(sigma);
        const double k = std::pow(m / sigma, c);
        const double e1 = k * (s.v1 - ls * s.v0);
        const double e2 = k * (s.v2 - 2.0 * ls * s.v1 + ls * ls * s.v0);
        g[0] = -s.t + e1 + n * ls - n / c;
        g[1] = (c - 1.0) * s.a1 - c * k * s.b1;
        h[0] = e2 + n / (c * c);
        h[1] = s.a1 - k * (c * (s.c1 - ls * s.b1) + s.b1);
        h[2] = (c - 1.0) * s.a2 + c * (c - 1.0) * k * s.b2;
    }
    mask_fixed(p, p->estimate_flags[0] != 0, p->estimate_flags[2] != 0);
    return 0;
}

int fitweibull(FitWork* w)
{
    FitRequest* r = w->request;
    w->density = weibullplot;
    const double lo = r->lower_bound;
    const double hi = r->upper_bound;
    w->curve_lower = lo;
    w->curve_upper = hi;
    double& theta = w->parameters[0];
    double& sigma = w->parameters[1];
    double& c = w->parameters[2];
    const bool theta_estimated = w->estimate[0] != 0;
    const bool sigma_estimated = w->estimate[1] != 0;
    const bool shape_estimated = w->estimate[2] != 0;

    if (shape_estimated && !theta_estimated) {
        c = is_missing(r->shape_start) ? 1.8 : r->shape_start;
        if (NRweibull(w, limit_of(r->iteration_limit, 20), tolerance_of(r->tolerance, 1e-5)) != 0) return 1;
    } else if (theta_estimated) {
        const ThresholdFit weibull = {weibull_start,
                                      weibull_shape_lower,
                                      exp_overflow,
                                      NegLogLike,
                                      DerNegLogLike,
                                      msg::capability::weibull_likelihood_no_finite_shape,
                                      msg::capability::weibull_likelihood_no_maximum_shape};
        if (fit_threshold_scaled(w, weibull, msg::capability::maximum_likelihood_estimate_weibull,
                                 msg::capability::weibull_shape_parameter_estimate_not) != 0)
            return 1;
    }

    int status = 0;
    if (sigma_estimated) {
        // in units of the largest distance, so that the powers neither vanish nor overflow
        const double largest = r->maximum - theta;
        const double unit = largest > 0.0 && largest <= DBL_MAX ? largest : 1.0;
        double s = 0.0;
        for (const ValueNode* v = w->values; v != nullptr && status == 0; v = next_node(v))
            s += value_count(v) * zpower((v->key.value - theta) / unit, c, &status);
        if (status == 0) sigma = unit * zpower(s / r->n, 1.0 / c, &status);
        if (status != 0) {
            fit_note(r, msg::capability::weibull_scale_parameter_could);
            return 1;
        }
    }

    if (r->height_requested == 0) return 0;
    const double d = r->n * r->bin_width * c / sigma;
    w->density_factor = d;
    double height = 0.0;
    double mode = theta;
    if (c > 1.0 + 1e-10) {
        mode = theta + sigma * zpower((c - 1.0) / c, 1.0 / c, &status);
        double x = 0.0;
        bool inside = true;
        if (lo < mode && mode < hi) x = mode;
        else if (lo > mode) x = lo;
        else if (hi > theta) x = hi;
        else inside = false;
        if (status == 0 && inside) {
            const double z = (x - theta) / sigma;
            const double t = zpower(z, c, &status);
            if (status == 0) {
                if (t < exp_underflow) {
                    const double zc1 = zpower(z, c - 1.0, &status);
                    height = d * zc1 * std::exp(-t);
                } else {
                    height = 0.0;
                }
            }
        }
        if (status != 0) {
            fit_note(r, msg::capability::mode_or_peak_height);
            return 1;
        }
    } else if (std::fabs(c - 1.0) <= 1e-10) {
        if (lo <= theta && theta <= hi) {
            height = d;
        } else if (lo > theta) {
            const double z = (lo - theta) / sigma;
            height = z < exp_underflow ? d * std::exp(-z) : 0.0;
        }
        if (height > 100.0) height = 0.0;
    }
    r->mode = mode;
    r->peak_height = height;
    return 0;
}

// ---- gamma ----

namespace {

// Closed-form shape from the log ratio a of the arithmetic to the geometric mean above the
// threshold.
double gamma_closed_shape(const FitWork* w, double* a, double* geometric_mean)
{
    const FitRequest* r = w->request;
    const double theta = w->parameters[0];
    double log_sum = 0.0;
    for (const ValueNode* v = w->values; v != nullptr; v = next_node(v)) log_sum += value_count(v) * std::log(fit_value(w, v) - theta);
    *geometric_mean = std::exp(log_sum / r->n);
    *a = std::log((r->mean - theta) / *geometric_mean);
    double alpha0 = (1.0 + std::sqrt(1.0 + 1.33 * *a)) * 0.25 / *a;
    if (alpha0 > 0.9) alpha0 = alpha0 + (alpha0 - 1.0) / (24.0 - 96.0 * alpha0) + 0.0092;
    return alpha0;
}

// The threshold fit's start: the shape given or in closed form, the threshold from the
// mean and the standard deviation.
bool gamma_start(const FitWork* w, double* shape, double* theta)
{
    const FitRequest* r = w->request;
    double alpha0 = w->parameters[2];
    if (w->estimate[2] != 0 && !is_missing(r->shape_start)) {
        alpha0 = r->shape_start;
    } else if (w->estimate[2] != 0) {
        // the closed form taken a tenth of a standard deviation below the smallest value
        FitWork below = *w;
        below.parameters[0] = r->minimum - 0.1 * data_spread(r);
        double a = 0.0;
        double geometric_mean = 0.0;
        alpha0 = gamma_closed_shape(&below, &a, &geometric_mean);
    }
    *shape = alpha0;
    *theta = r->mean - std::sqrt(r->std_dev * r->std_dev / alpha0) * alpha0;
    return true;
}

}  // namespace

int NRgamma(FitWork* w, int limit, double tolerance, double a, double geometric_mean)
{
    const FitRequest* r = w->request;
    const double n = r->n;
    const double log_sum = n * std::log(geometric_mean);
    const bool sigma_estimated = w->estimate[1] != 0;
    const double sigma = w->parameters[1];
    double& alpha = w->parameters[2];
    double d = 2.0 * tolerance;
    int count = 0;
    if (limit > 0) {
        while (d > tolerance) {
            double psi = 0.0;
            int fail = 0;
            const int status = zdigama(alpha, &psi);
            const double trigamma = ztigama(alpha, &fail);
            if (status != 0 || fail != 0) {
                fit_note(r, msg::capability::gamma_function_or_derivatives);
                return 1;
            }
            double f = 0.0;
            double df = 0.0;
            if (sigma_estimated) {
                f = std::log(alpha) - psi - a;
                df = 1.0 / alpha - trigamma;
            } else {
                f = psi + std::log(sigma) - log_sum / n;
                df = trigamma;
            }
            const double delta = f / df;
            alpha -= delta;
            if (alpha < 0.0) alpha = 0.05;
            d = std::fabs(delta);
            ++count;
            if (count == limit) break;
        }
    }
    if (count == limit) {
        fit_note(r, msg::capability::gamma_shape_parameter_estimate, count);
        fit_note(r, msg::capability::maximum_likelihood_estimate_gamma);
    }
    return 0;
}

double gammaNegLogLike(MinimiserProblem* p)
{
    const FitWork* w = fit_of(p);
    const FitRequest* r = w->request;
    const double alpha = p->parameters[0];
    const double theta = p->parameters[1];
    const double n = r->n;
    double l = 0.0;
    double s = 0.0;
    for (const ValueNode* v = w->values; v != nullptr; v = next_node(v)) {
        const double y = fit_value(w, v) - theta;
        if (!(y > 0.0)) continue;
        l += value_count(v) * std::log(y);
        s += value_count(v) * y;
    }
    double value = 0.0;
    if (p->estimate_flags[1] != 0) value = n * zlgamma(alpha) - (alpha - 1.0) * l + n * alpha * (1.0 - std::log(n * alpha) + std::log(s));
    else {
        const double sigma = w->parameters[1];
        value = s / sigma - (alpha - 1.0) * l + n * (zlgamma(alpha) + alpha * std::log(sigma));
    }
    p->evaluation_count += 1;
    p->objective = value;
    return value;
}

int gammaDerNegLogLike(MinimiserProblem* p)
{
    const FitWork* w = fit_of(p);
    const FitRequest* r = w->request;
    const double alpha = p->parameters[0];
    const double theta = p->parameters[1];
    const double n = r->n;
    double l = 0.0, s = 0.0, f0 = 0.0, a1 = 0.0, a2 = 0.0;
    for (const ValueNode* v = w->values; v != nullptr; v = next_node(v)) {
        const double y = fit_value(w, v) - theta;
        if (!(y > 0.0)) continue;
        const double f = value_count(v);
        l += f * std::log(y);
        s += f * y;
        f0 += f;
        a1 += f / y;
        a2 += f / (y * y);
    }
    double psi = 0.0;
    int fail = 0;
    zdigama(alpha, &psi);
    const double trigamma = ztigama(alpha, &fail);
    double* g = p->gradient;
    double* h = p->hessian;
    if (p->estimate_flags[1] != 0) {
        // The gradient in the deviations d = y - mean(y): at a large shape each of its terms is
        // far larger than their sum, and the plain sums would leave the root's digits to their
        // rounding. With m the mean, sum ln y - n ln m = sum log1p(d/m), and
        // (alpha - 1) sum 1/y - alpha n/m = (alpha/m^2) (sum d^2/y - sum d) - sum 1/y (all y > 0).
        const double m = s / f0;
        double log_ratio = 0.0, d1 = 0.0, d2 = 0.0;
        for (const ValueNode* v = w->values; v != nullptr; v = next_node(v)) {
            const double y = fit_value(w, v) - theta;
            if (!(y > 0.0)) continue;
            const double f = value_count(v);
            const double d = y - m;
            log_ratio += f * std::log1p(d / m);
            d1 += f * d;
            d2 += f * d * d / y;
        }
        g[0] = n * (psi - std::log(alpha) - std::log(n / f0)) + (n - f0) * std::log(m) - log_ratio;
        g[1] = alpha / (m * m) * (d2 - d1) - a1 - alpha * (n - f0) / m;
        h[0] = n * trigamma - n / alpha;
        h[1] = a1 - n * f0 / s;
        h[2] = (alpha - 1.0) * a2 - n * alpha * (f0 / s) * (f0 / s);
    } else {
        const double sigma = w->parameters[1];
        g[0] = n * (psi + std::log(sigma)) - l;
        g[1] = -f0 / sigma + (alpha - 1.0) * a1;
        h[0] = n * trigamma;
        h[1] = a1;
        h[2] = (alpha - 1.0) * a2;
    }
    mask_fixed(p, p->estimate_flags[0] != 0, p->estimate_flags[2] != 0);
    return 0;
}

int fitgamma(FitWork* w)
{
    FitRequest* r = w->request;
    w->density = gammaplot;
    const double lo = r->lower_bound;
    const double hi = r->upper_bound;
    w->curve_lower = lo;
    w->curve_upper = hi;
    double& theta = w->parameters[0];
    double& sigma = w->parameters[1];
    double& alpha = w->parameters[2];
    const bool theta_estimated = w->estimate[0] != 0;
    const bool sigma_estimated = w->estimate[1] != 0;
    const bool shape_estimated = w->estimate[2] != 0;

    if (shape_estimated && !theta_estimated) {
        double a = 0.0;
        double geometric_mean = 0.0;
        const double alpha0 = gamma_closed_shape(w, &a, &geometric_mean);
        alpha = is_missing(r->shape_start) ? alpha0 : r->shape_start;
        if (NRgamma(w, limit_of(r->iteration_limit, 20), tolerance_of(r->tolerance, 1e-5), a, geometric_mean) != 0) return 1;
        if (alpha <= 0.0) {
            fit_note(r, msg::capability::gamma_shape_parameter_estimate_not);
            return 1;
        }
    } else if (theta_estimated) {
        const ThresholdFit gamma = {gamma_start,
                                    gamma_shape_lower,
                                    DBL_MAX,
                                    gammaNegLogLike,
                                    gammaDerNegLogLike,
                                    msg::capability::gamma_likelihood_no_finite_shape,
                                    msg::capability::gamma_likelihood_no_maximum_threshold};
        if (fit_threshold_scaled(w, gamma, msg::capability::maximum_likelihood_estimate_gamma,
                                 msg::capability::gamma_shape_parameter_estimate_not) != 0)
            return 1;
    }

    if (sigma_estimated) sigma = (r->mean - theta) / alpha;
    const double lambda = zlgamma(alpha);
    if (lambda == -99.0 || lambda <= -exp_underflow) {
        if (sigma_estimated) fit_note(r, msg::capability::gamma_shape_parameter_estimate_too, alpha);
        fit_note(r, msg::capability::gamma_function_or_derivatives);
        return 1;
    }

    if (r->height_requested == 0) return 0;
    const double k = std::log(r->n) + std::log(r->bin_width) - std::log(sigma) - lambda;
    w->density_factor = k;
    if (alpha > 1.0 + 1e-10) {
        const double mode = theta + (alpha - 1.0) * sigma;
        r->mode = mode;
        double x = mode;
        if (mode < lo) x = lo;
        else if (mode > hi) x = hi;
        const double z = (x - theta) / sigma;
        double height = 0.0;
        if (z > 0.0) {
            const double e = k - z + (alpha - 1.0) * std::log(z);
            if (e > exp_overflow) return 1;
            height = e > -exp_underflow ? std::exp(e) : 0.0;
        }
        r->peak_height = height;
    } else if (std::fabs(alpha - 1.0) <= 1e-10) {
        r->mode = theta;
        double height = 0.0;
        if (lo <= theta && theta <= hi) {
            height = std::exp(k);
        } else if (theta < lo) {
            const double z = (lo - theta) / sigma;
            height = k - z <= -exp_underflow ? 0.0 : std::exp(k - z);
        }
        if (height > 100.0) height = 0.0;
        r->peak_height = height;
    } else {
        r->mode = theta;
    }
    return 0;
}

}  // namespace qel
