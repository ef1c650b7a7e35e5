// The scaled density members of the fitted curves (uninplt ... uniuplt), shared by the
// procedure and the histogram widget.
#include "numeric/densities.h"

#include <cmath>

#include "host/machine.h"
#include "numeric/support.h"

namespace qel {

// Computes the ordinates of eight curve shapes at one point, each scaled by a factor from the
// caller. The functions share no state and do not call one another. Each reads its own parameter
// block, tests x against a cut-off where it has one, and then evaluates the exponential.
double uninplt(double x, double f, const double* p)
{
    const double z = (x - p[0]) / p[1];
    if (std::fabs(z) > 4) return 0;
    return f * std::exp(-z * z / 2);
}

double unilplt(double x, double f, const double* p)
{
    // The guard must precede the logarithm, which needs x above p[0]; p[1] is on the log scale,
    // hence exp.
    if (below_support(x, p[0], std::exp(p[1]))) return 0;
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
    if (below_support(x, p[0], p[1])) return 0;
    const double z = (x - p[0]) / p[1];
    const double zc = std::pow(z, p[2]);
    // The cut-off acts on the power, not on z: with p[2] = 2 it starts near z = 3.16.
    if (zc > 10) return 0;
    return f * std::pow(z, p[2] - 1) * std::exp(-zc);
}

double unigplt(double x, double log_factor, const double* p)
{
    if (below_support(x, p[0], p[1])) return 0;
    const double z = (x - p[0]) / p[1];
    const double exponent = log_factor - z + (p[2] - 1) * std::log(z);
    if (exponent <= log_smallest_normal) return 0;
    return std::exp(exponent);
}

double unibplt(double x, double f, const double* p)
{
    const double theta = p[0], sigma = p[1];
    const double end = theta + sigma;
    // The negated form makes a NaN give 0 too, before the logarithms are reached.
    if (!(x - theta > support_margin * sigma && end - x > support_margin * sigma)) return 0;
    return std::exp(std::log(f) + (p[2] - 1) * std::log(x - theta) + (p[3] - 1) * std::log(end - x) - (p[2] + p[3] - 1) * std::log(sigma));
}

double univplt(double x, double f, const double* p)
{
    const double end = p[0] + p[1];
    if (!(x - p[0] > support_margin * p[1] && end - x > support_margin * p[1])) return 0;
    const double z = (x - p[0]) / p[1];
    const double u = p[3] + p[2] * std::log(z / (1 - z));
    return std::exp(std::log(f) - std::log(z) - std::log(1 - z) - u * u / 2);
}

double uniuplt(double x, double f, const double* p)
{
    const double z = (x - p[0]) / p[1];
    // This logarithm is asinh z, defined for every real z, so no support test is needed.
    const double u = p[3] + p[2] * std::log(z + std::sqrt(z * z + 1));
    return std::exp(std::log(f) - std::log(z * z + 1) / 2 - u * u / 2);
}

}  // namespace qel
