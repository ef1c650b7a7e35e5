// The scaled density members of the fitted curves (uninplt ... uniuplt), shared by the
// procedure and the histogram widget.
#include "numeric/densities.h"

#include <cmath>

#include "host/machine.h"

namespace qel {

namespace {

// The threshold with its relative tolerance: values at or below it are outside the support.
double above_threshold(double theta) { return theta + std::fabs(theta) * 1e-7; }

}  // namespace

double uninplt(double x, double f, const double* p)
{
    const double z = (x - p[0]) / p[1];
    if (std::fabs(z) > 4) return 0;
    return f * std::exp(-z * z / 2);
}

double unilplt(double x, double f, const double* p)
{
    if (x <= above_threshold(p[0])) return 0;
    const double z = (std::log(x - p[0]) - p[1]) / p[2];
    if (std::fabs(z) > 5) return 0;
    return f * std::exp(-z * z / 2) / (x - p[0]);
}

double unieplt(double x, double f, const double* p)
{
    const double z = (x - p[0]) / p[1];
    if (z <= 0 || z > 10) return 0;
    return f * std::exp(-z);
}

double uniwplt(double x, double f, const double* p)
{
    if (x <= above_threshold(p[0])) return 0;
    const double z = (x - p[0]) / p[1];
    const double zc = std::pow(z, p[2]);
    if (zc > 10) return 0;
    return f * std::pow(z, p[2] - 1) * std::exp(-zc);
}

double unigplt(double x, double log_factor, const double* p)
{
    if (x <= above_threshold(p[0])) return 0;
    const double z = (x - p[0]) / p[1];
    const double exponent = log_factor - z + (p[2] - 1) * std::log(z);
    if (exponent <= log_smallest_normal) return 0;
    return std::exp(exponent);
}

double unibplt(double x, double f, const double* p)
{
    const double theta = p[0], sigma = p[1];
    const double end = theta + sigma;
    const double t1 = theta == 0 ? unit_roundoff : std::fabs(theta) * 1e-7;
    const double t2 = end == 0 ? unit_roundoff : std::fabs(end) * 1e-7;
    if (!(x > theta + t1 && x < end - t2)) return 0;
    return std::exp(std::log(f) + (p[2] - 1) * std::log(x - theta) + (p[3] - 1) * std::log(end - x) - (p[2] + p[3] - 1) * std::log(sigma));
}

double univplt(double x, double f, const double* p)
{
    const double end = p[0] + p[1];
    if (!(x > above_threshold(p[0]) && x < end - std::fabs(end) * 1e-7)) return 0;
    const double z = (x - p[0]) / p[1];
    const double u = p[3] + p[2] * std::log(z / (1 - z));
    return std::exp(std::log(f) - std::log(z) - std::log(1 - z) - u * u / 2);
}

double uniuplt(double x, double f, const double* p)
{
    const double z = (x - p[0]) / p[1];
    const double u = p[3] + p[2] * std::log(z + std::sqrt(z * z + 1));
    return std::exp(std::log(f) - std::log(z * z + 1) / 2 - u * u / 2);
}

}  // namespace qel
