// Heights of the fitted curves in counts, as the fitters leave them in the fit work record
// (density factor and parameters), and the entry of the curve-point path.
#include <cmath>

#include "numeric/fit.h"

namespace qel {

namespace {

constexpr double exp_underflow = 708.3964185;

// Strictly above the threshold, with a margin relative to its size.
bool inside(double x, double theta) { return theta + std::fabs(theta) * 1e-7 < x; }

}  // namespace

double normalplot(double x, FitWork* w)
{
    const double z = (x - w->parameters[0]) / w->parameters[1];
    return w->density_factor * std::exp(-z * z / 2.0);
}

double expoplot(double x, FitWork* w)
{
    const double z = (x - w->parameters[0]) / w->parameters[1];
    if (z == 0.0) return w->request->peak_height;
    if (z < 0.0 || z > 10.0) return 0.0;
    return w->density_factor * std::exp(-z);
}

double lognormplot(double x, FitWork* w)
{
    const double theta = w->parameters[0];
    if (!inside(x, theta)) return 0.0;
    const double z = (std::log(x - theta) - w->parameters[1]) / w->parameters[2];
    if (!(std::fabs(z) <= 5.0)) return 0.0;
    return w->density_factor * std::exp(-z * z / 2.0) / (x - theta);
}

double weibullplot(double x, FitWork* w)
{
    const double theta = w->parameters[0];
    if (!inside(x, theta)) return 0.0;
    const double c = w->parameters[2];
    const double z = (x - theta) / w->parameters[1];
    const double t = std::pow(z, c);
    if (!(t <= 10.0)) return 0.0;
    return w->density_factor * std::pow(z, c - 1.0) * std::exp(-t);
}

double gammaplot(double x, FitWork* w)
{
    const double theta = w->parameters[0];
    if (!inside(x, theta)) return 0.0;
    const double z = (x - theta) / w->parameters[1];
    const double e = w->density_factor - z + (w->parameters[2] - 1.0) * std::log(z);
    return e > -exp_underflow ? std::exp(e) : 0.0;
}

// The curve-point service (reading the data itself and returning a polyline) is not part of
// this library yet: no points are delivered.
int zfit1(FitWork* w)
{
    w->request->point_count = 0.0;
    w->request->points = nullptr;
    return 1;
}

}  // namespace qel
