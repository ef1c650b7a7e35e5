// Fitted curves of the widget: the curve heights from the procedure's scaled density
// members, the scale constant that puts a density on the histogram's vertical scale
// (capcnst) and the peak over the horizontal axis range (capmode).
#include <cmath>

#include "host/machine.h"
#include "histwidget/model.h"
#include "numeric/densities.h"
#include "numeric/special.h"

namespace qel {

namespace {

constexpr double inv_sqrt_2pi = 0.3989422804014327;
constexpr double exp_limit = -log_smallest_normal;            // exp(-x) underflows beyond this
constexpr double squared_z_limit = -2 * log_smallest_normal;  // exp(-z^2/2) underflows beyond this
// The value of zlgamma that is taken as a failure, compared exactly.
constexpr double log_gamma_failed = -99;

// The curve's parameters in its density member's order.
void member_parameters(const HistogramCurve* c, double* p)
{
    // The result for types 3 and 4 is threshold, scale, shape. peak_height reads this order, while
    // capcnst and capmode read the curve's own order with the shape second; mixing them up swaps
    // scale and shape.
    const double* q = c->parameters;
    p[0] = q[0];
    p[1] = q[1];
    p[2] = q[2];
    p[3] = q[3];
    if (c->type == 3 || c->type == 4) {  // held as THETA, shape, SIGMA
        p[1] = q[2];
        p[2] = q[1];
    }
}

}  // namespace

double curve_height(const HistogramCurve* curve, double x)
{
    double p[4];
    member_parameters(curve, p);
    // Set by capcnst, which therefore has to succeed before any height is asked for.
    const double f = curve->scale_constant;
    switch (curve->type) {
    case 0: return uninplt(x, f, p);
    case 1: return unilplt(x, f, p);
    case 2: return unieplt(x, f, p);
    case 3: return uniwplt(x, f, p);
    case 4: return unigplt(x, f, p);
    case 5: return unibplt(x, f, p);
    case 6: return univplt(x, f, p);
    case 7: return uniuplt(x, f, p);
    default: return 0;
    }
}

// Computes the part of the scaled density that does not depend on x and stores it in the curve. On
// failure it sets cannot_compute, returns 1 and leaves the old scale_constant; it never clears the
// flag, which capmode does before calling.
double capcnst(HistogramCurve* c)
{
    const double nobs = std::trunc(c->nobs);
    // The area under the curve on the histogram's scale. With a bin width of 5, a factor of 1 and
    // 100 observations it is 500, and a normal curve with sigma 2 gets a constant of about 99.7.
    const double base = c->bin_width * c->vscale_factor * nobs;
    const double* q = c->parameters;
    double k = 1;
    switch (c->type) {
    case 0: k = base * inv_sqrt_2pi / q[1]; break;
    case 1: k = base * inv_sqrt_2pi / q[2]; break;
    case 2: k = base / q[1]; break;
    case 3: k = base * q[1] / q[2]; break;
    case 4: {
        const double lg = zlgamma(q[1]);
        if (lg == log_gamma_failed || !(lg > -exp_limit)) {
            c->cannot_compute = 1;
            return 1;
        }
        // For this type the constant is kept as a logarithm, because the gamma function alone can
        // overflow; peak_height adds it inside the exponent.
        k = std::log(c->vscale_factor) + std::log(nobs) + std::log(c->bin_width) - std::log(q[2]) - lg;
        break;
    }
    case 5: {
        const double a = zlgamma(q[2] + q[3]), b = zlgamma(q[2]), d = zlgamma(q[3]);
        const double exponent = a - b - d;
        // The negated comparison also catches a NaN exponent, and the bound keeps the exponential
        // below from overflowing.
        if (a == log_gamma_failed || b == log_gamma_failed || d == log_gamma_failed || !(exponent < log_largest_double)) {
            c->cannot_compute = 1;
            return 1;
        }
        k = base * std::exp(exponent);
        break;
    }
    case 6:
    case 7: k = base * q[2] * inv_sqrt_2pi / q[1]; break;
    default: k = base; break;
    }
    if (!std::isfinite(k)) {
        c->cannot_compute = 1;
        return 1;
    }
    c->scale_constant = k;
    return k;
}

namespace {

// The scaled density at x for the peak: the full formulas, without the drawing cut-offs
// (only the underflow limits), so a mode far out still gives its true height.
double peak_height(const HistogramCurve* c, double x)
{
    double p[4];
    member_parameters(c, p);
    const double k = c->scale_constant;
    switch (c->type) {
    case 0: {
        const double z = (x - p[0]) / p[1];
        return z * z >= squared_z_limit ? 0 : k * std::exp(-z * z / 2);
    }
    case 1: {
        if (!(x > p[0])) return 0;
        const double z = (std::log(x - p[0]) - p[1]) / p[2];
        return z * z >= squared_z_limit ? 0 : k * std::exp(-z * z / 2) / (x - p[0]);
    }
    case 2: {
        const double z = (x - p[0]) / p[1];
        return z < 0 || z >= exp_limit ? 0 : k * std::exp(-z);
    }
    case 3: {
        const double z = (x - p[0]) / p[1];
        if (z < 0) return 0;
        // At the threshold the height depends on the shape: the constant itself for shape 1, zero
        // above 1, and unbounded below 1, which is reported as -1 for capmode to recognise.
        if (z == 0) return std::fabs(p[2] - 1) <= 1e-10 ? k : p[2] < 1 ? -1 : 0;
        const double zc = std::pow(z, p[2]);
        return zc >= exp_limit ? 0 : k * std::pow(z, p[2] - 1) * std::exp(-zc);
    }
    case 4: {
        const double z = (x - p[0]) / p[1];
        if (z < 0) return 0;
        // The same three cases as for type 3, except that the constant is a logarithm and needs
        // exp.
        if (z == 0) return std::fabs(p[2] - 1) <= 1e-10 ? std::exp(k) : p[2] < 1 ? -1 : 0;
        const double exponent = k - z + (p[2] - 1) * std::log(z);
        return exponent <= -exp_limit ? 0 : std::exp(exponent);
    }
    default: return curve_height(c, x);
    }
}

}  // namespace

// Finds the curve's mode and its height, storing both in the curve. It computes the scale constant
// first, since the heights depend on it, and returns 1 when that fails.
double capmode(HistogramObject* object, HistogramCurve* c)
{
    c->cannot_compute = 0;
    capcnst(c);
    if (c->cannot_compute) return 1;
    const double lo = object->horizontal.minimum, hi = object->horizontal.maximum;
    const double* q = c->parameters;
    double mode = 0;
    bool shape_one = false;
    switch (c->type) {
    case 0: mode = q[0]; break;
    case 1: mode = q[0] + std::exp(q[1] - q[2] * q[2]); break;
    case 2: mode = q[0]; break;
    case 3:
        // A shape of 1 or less has its highest point at the threshold. With threshold 0, scale 10
        // and shape 2 the mode is 10 * sqrt(0.5), about 7.07.
        mode = q[1] > 1.0000000001 ? q[0] + q[2] * std::pow((q[1] - 1) / q[1], 1 / q[1]) : q[0];
        shape_one = std::fabs(q[1] - 1) <= 1e-10;
        break;
    case 4:
        // With threshold 0, scale 2 and shape 3 the mode is 4.
        mode = q[1] > 1.0000000001 ? q[0] + q[2] * (q[1] - 1) : q[0];
        shape_one = std::fabs(q[1] - 1) <= 1e-10;
        break;
    case 5: {
        const double a = q[2], b = q[3];
        double peak = 0;
        // An interior mode exists only when both shapes exceed 1: threshold 0, range 10 and shapes
        // 2 and 4 give 2.5. Shapes of exactly 1 give a flat curve of height constant / range;
        // other shapes leave the peak at 0.
        if (a > 1 && b > 1) {
            mode = q[0] + q[1] * (a - 1) / (a + b - 2);
            peak = curve_height(c, mode);
        } else if (a == 1 && b == 1) {
            mode = q[0];
            peak = c->scale_constant / q[1];
        }
        c->mode = mode;
        c->peak = peak;
        return peak;
    }
    default:
        c->mode = 0;
        c->peak = 0;
        return 0;
    }
    // at the mode when it lies in the axis range, else at the nearer end
    const double low = std::fmin(lo, hi), high = std::fmax(lo, hi);
    // Each of these densities falls away on both sides of its mode, so the end nearer to the mode
    // is the highest point in view.
    if (mode < low) mode = low;
    else if (mode > high) mode = high;
    const double peak = peak_height(c, mode);
    c->mode = mode;
    c->peak = peak;
    // An unbounded peak is recorded as -1 in the curve but returned as 0, so it does not stretch
    // an axis scaled from the result.
    if (!std::isfinite(peak) || peak < 0) {
        c->peak = -1;
        return 0;
    }
    // For an exponential shape a peak above 100 is returned as 0 too, while c->peak keeps the real
    // height.
    if ((c->type == 2 || shape_one) && peak > 100) return 0;
    return peak;
}

}  // namespace qel
