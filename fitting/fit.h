// Distribution fits for the fitted curves of the univariate statistics: the request record
// the per-distribution estimators fill, the fit work record, the driver zfit, the normal,
// exponential, lognormal, Weibull and gamma fitters, and the convergence test every
// maximum-likelihood fitter hands to the minimiser znewrap.
//
// zfit and the fitters run against the host: each fit takes a memory pool of its own and
// reports what went wrong through host messages (catalogs 308 and 431).
#pragma once
#include <cfloat>
#include <cstdint>

#include "numeric/values.h"
#include "host/host.h"
#include "numeric/minimiser.h"

namespace qel {

// The distribution field of a FitRequest. Exponential and lognormal are numbered the other
// way round from the probability routines' distribution codes.
enum class FitDistributionCode : std::int32_t {
    normal = 0,       // mu, sigma
    exponential = 1,  // theta (threshold), sigma (scale)
    lognormal = 2,    // theta, zeta (log scale), sigma (shape)
    weibull = 3,      // theta, sigma (scale), c (shape)
    gamma = 4,        // theta, sigma (scale), alpha (shape)
    beta = 5,
    johnson_sb = 6,
    johnson_su = 7,
    weibull_two = 8,  // the Weibull fit with the threshold given by the caller
    kernel = 9,       // curve points only
};

// Estimation methods (the method field).
inline constexpr std::int32_t fit_maximum_likelihood = 0;
inline constexpr std::int32_t fit_percentile_method = 1;
inline constexpr std::int32_t fit_method_of_moments = 2;

struct FitRequest;
struct FitWork;

// Curve-point path: reads up to *count (at most 100) values and weights; 0 data delivered
// (*count updated), 2049 no more data, any other code an error.
using FitReader = int (*)(FitRequest* request, double* values, double* weights, int* count);
using FitFinisher = void (*)(FitRequest* request);
// Height of the fitted curve at x, in counts.
using FitDensity = double (*)(double x, FitWork* work);

// Built zero-filled by an estimator and passed to zfit. Doubles that hold the missing value
// ask for the default (or, for the parameters, for an estimate).
struct FitRequest {
    std::int32_t operation;  // 1 estimate; 0 curve points; others do nothing
    ValueNode* values;       // the distinct values, ascending, in one block (next_node)
    FitDistributionCode distribution;
    double parameters[4];           // given values, missing = estimate; fitted values out
    double percentile_z;            // missing = 0.524 (percentile methods)
    double region_tolerance;        // missing = 0.01 (percentile region test)
    double shape_start;             // missing = computed
    double tolerance;               // convergence tolerance, missing = the fit's default
    double iteration_limit;         // truncated; missing = the fit's default
    std::int32_t vertical_scale;    // 1 counts, 2 percent, other proportion
    std::int32_t method;            // fit_maximum_likelihood, fit_percentile_method, ...
    std::int32_t pctldef;           // percentile definition 1-5 (others become 5)
    std::int32_t height_requested;  // nonzero: write the mode and the peak height
    double lower_bound;             // lower drawing bound
    double bin_width;               // histogram bin width (1 without bins)
    double upper_bound;             // upper drawing bound
    double n;                       // total frequency
    double minimum;
    double maximum;
    double mean;
    double std_dev;
    double skewness;
    double kurtosis;     // excess
    double mode;         // out (missing unless the height is requested)
    double peak_height;  // out, in the caller's vertical scale
    double second_mode;  // out, Johnson SB: second mode on the data scale
    double antimode;     // out, Johnson SB: antimode as a position in (0, 1)
    MemoryPool* pool;    // the fit's pool while zfit runs
    // curve-point path
    FitReader reader;
    FitFinisher finisher;
    std::uint8_t use_weights;
    std::int32_t kernel_type;  // 1 normal, 2 triangular, 3 quadratic
    double percentiles[9];     // kernel fit: 1, 5, 10, 25, 50, 75, 90, 95, 99 percent
    double point_count;        // in: points wanted; out: points delivered
    double kernel_amise;
    double* points;  // (x, y) pairs from the fit pool
    // nonzero: the gamma and Weibull fitters report nothing (a bootstrap's refits, whose
    // failures are counted, not the user's)
    std::int32_t quiet;
    // out: nonzero when a memory request of the fit was refused (the fit failed for want of
    // memory, not for its data)
    std::int32_t memory_short;
};

// One fit: built zero-filled by zfit on its stack and handed to the fitter.
struct FitWork {
    FitRequest* request;
    double density_factor;  // curve height at the scale origin in counts (gamma: its log)
    double parameters[4];   // copies of the request's; the fitter replaces estimated ones
    double curve_lower;     // x range the curve-point path draws over
    double curve_upper;
    double interquartile_range;  // kernel fit
    double data_range;           // maximum - minimum
    double* expanded_data;       // kernel fit: sorted copy of the data
    FitDensity density;          // set by the fitter
    MemoryPool* curve_pool;      // curve-point path
    std::int32_t key_offset;     // curve-point path: key offset of the value tree
    std::int32_t estimate[4];    // 1 when the parameter is to be estimated
    ValueNode* values;           // the value list
    ValueTreeNode* value_root;   // curve-point path: the value tree before it is listed
    ValueTreeNode* free_nodes;   // curve-point path: nodes not yet in the tree
    // The fitters that search for a threshold work on the standardised values
    // (x - data_shift) / data_unit, so that their path does not depend on the unit of the
    // data; a data_unit of 0 (the zero-filled record) means the values as they are.
    double data_shift;
    double data_unit;
};

// A value of the list as the fitter sees it (standardised while a threshold search runs).
inline double fit_value(const FitWork* work, const ValueNode* node)
{
    return work->data_unit > 0.0 ? (node->key.value - work->data_shift) / work->data_unit : node->key.value;
}

// The data's standard deviation, the unit of the fitters' unit-free tests (1 where it cannot
// serve: 0 or missing).
inline double data_spread(const FitRequest* request)
{
    return request->std_dev > 0.0 && request->std_dev <= DBL_MAX ? request->std_dev : 1.0;
}

// A copy of a fit with the data standardised: values (x - minimum) / standard deviation (1
// where the deviation is 0 or missing), the request's summary, bounds and the location and
// scale parameters in that unit. The copy shares the value list and the pool; `unscale`
// brings the copy's location (slot 0) and scale (slot `scale_slot`) parameters back.
struct ScaledFit {
    FitRequest request;
    FitWork work;
};
void scale_fit(const FitWork* work, ScaledFit* scaled, int scale_slot);
void unscale_fit(const ScaledFit* scaled, FitWork* work, int scale_slot);

// ---- driver ----
// 0 fitted; 1 not fitted (unknown code or the fitter's failure); 1016 no pool. The fitted
// parameters are copied back into the request whenever a fitter ran.
int zfit(FitRequest* request);
int zfit2(FitWork* work);
// Runs the minimiser for an n-parameter maximum-likelihood fit with its usual settings
// (bounds only, ridge from 0.3125 by 4 up to 1024, no extrapolation, ConvCheck). `start`
// holds the start values, then the n lower and the n upper bounds; `derivative_block` the
// gradient, then the packed Hessian; `work_block` 2n + n(n+1)/2 doubles of convergence
// scratch, a saved point, a reduced gradient and the minimiser's scratch. Gives znewrap's result.
int fit_minimise(FitWork* work, int n, double* start, std::int32_t* flags, std::int32_t* active, double* derivative_block,
                 double* work_block, int iteration_limit, double tolerance, MinimiserObjective objective, MinimiserDerivatives derivatives);
// Curve-point path (operation 0): the points of a fitted curve or kernel estimate (fitting/fit_curves.cpp).
int zfit1(FitWork* work);

// ---- fitters: 0 fitted, 1 not fitted ----
int fitnormal(FitWork* work);
int fitexponential(FitWork* work);
int fitlognormal(FitWork* work);
int fitweibull(FitWork* work);
int fitgamma(FitWork* work);
int fitbeta(FitWork* work);
int fitsb(FitWork* work);
int fitsu(FitWork* work);

// ---- lognormal pieces ----
// Score of the lognormal log-likelihood in theta at the record's theta, with zeta and sigma
// at their estimates for that theta; missing when sigma vanishes.
double ThreshEst(FitWork* work);
void ZetaEst(FitWork* work);
void SigmaEst(FitWork* work);
// Positions (from 0) of the two order statistics of the p-quantile of n values under the
// request's percentile definition, and the weight of the upper one.
double calcfrac(FitWork* work, int* lower, int* upper, double p, double n);

// ---- Weibull and gamma pieces ----
int NRweibull(FitWork* work, int limit, double tolerance);
int NRgamma(FitWork* work, int limit, double tolerance, double a, double geometric_mean);
double sqrtbeta1(double c);  // skewness of the Weibull law with shape c
// Objectives and derivatives in (shape, theta) for znewrap; problem->fit is the FitWork.
double NegLogLike(MinimiserProblem* problem);
int DerNegLogLike(MinimiserProblem* problem);
double gammaNegLogLike(MinimiserProblem* problem);
int gammaDerNegLogLike(MinimiserProblem* problem);

// ---- beta pieces ----
// Shapes from the likelihood equations psi(p) - psi(p+q) = -g1, psi(q) - psi(p+q) = -g2 of
// standardised data: *p given (a number) solves q alone; *p missing solves both (the
// symmetric equation when |g1 - g2| <= tol). 0 solved, 1 not; the residual through *residual.
int zbtamle(double g1, double g2, double* p, double* q, double tol, double* residual);
// Negative log-likelihood and its derivatives in (alpha, beta, theta, sigma).
double betaNegLogLike(MinimiserProblem* problem);
int betaDerNegLogLike(MinimiserProblem* problem);

// ---- Johnson pieces ----
// Shapes gamma, delta of the SB curve with skewness root_b1 and kurtosis b2 (not excess),
// and the mean and variance of the standard SB variable 1/(1 + e^(-(Z - gamma)/delta)).
// derivatives: 6 doubles; work: at least 72 doubles. 0 solved, 1 not.
int zjsdsb(double* gamma, double* delta, double root_b1, double b2, double* mean, double* variance, double* derivatives, double* work);
// Shapes gamma, delta of the SU curve with skewness root_b1 and kurtosis b2 by Johnson's
// moment equations, with the mean and variance of sinh((Z - gamma)/delta). 0 solved, 1 not,
// 2 (b1, b2) outside the SU region.
int zjsdsu(double* gamma, double* delta, double root_b1, double b2, double* mean, double* variance);
// Skewness and kurtosis of the standard SU variable in Johnson's parameters Omega = gamma/delta,
// omega = e^(1/delta^2), into d[0..1], and their derivatives: d[2] sqrt b1 in Omega, d[3]
// sqrt b1 in omega, d[4] b2 in Omega, d[5] b2 in omega. 1 when |Omega| > 70.98 or omega < 1.
int albeta(double Omega, double omega, double* d);
// Negative log-likelihood per observation, without its constant, and its derivatives in
// (delta, gamma, theta, sigma).
double SUNegLogLike(MinimiserProblem* problem);
int SUDerNegLogLike(MinimiserProblem* problem);

// Relative-gradient convergence test for znewrap: 0 converged, 1 not yet, ~k to release
// the bound of parameter k.
int ConvCheck(MinimiserProblem* problem);

// ---- curve heights of the fitted densities (curve-point path) ----
double normalplot(double x, FitWork* work);
double expoplot(double x, FitWork* work);
double lognormplot(double x, FitWork* work);
double weibullplot(double x, FitWork* work);
double gammaplot(double x, FitWork* work);

}  // namespace qel
