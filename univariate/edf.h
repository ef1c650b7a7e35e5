// EDF goodness-of-fit statistics of a fitted curve and their p-values, as pure routines:
// the test members of the fitted curves use them, and so does the simulator that makes the
// critical-value regressions (tools/edfsim.cpp), so both compute the same statistics.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>

#include "numeric/normal.h"
#include "records/records.h"

namespace qel {

// The sample: ascending distinct values with their frequencies, from a value list (head)
// or, when `values` is given, from `count` ascending values each seen once. `n` is the
// number of observations.
struct EdfSample {
    const ValueNode* head = nullptr;
    const double* values = nullptr;
    int count = 0;
    double n = 0;
};

// D, W-squared and A-squared as computed (unmodified). status 0 all three; 1 A-squared
// not available (a logarithm of the CDF is not finite); 2 the CDF failed: none available.
struct EdfStatistics {
    double d;
    double w2;
    double a2;
    int status;
};

// The statistics of the distribution `code` (DistributionCode 1 to 5; the normal one is
// computed by zuninrm) with parameters p (threshold, scale, shape 1, shape 2).
EdfStatistics edf_statistics(int code, const double* p, const EdfSample& sample);

// The eleven levels of the regression critical values, largest first.
extern const double regression_levels[11];

// Critical-value regression of one table: code (2 exponential, 3 Weibull, 1 lognormal,
// 4 gamma, 5 beta), case (1 to 7), statistic (0 D, 1 W-squared, 2 A-squared), n and the
// parameters of the fitted curve (for the shape). Writes the terms of the table: `rows`
// (level-dependent terms) and `shared`, with their counts; false when there is no such
// table. The lognormal's case 6 picks its table by sigma.
bool edf_regression_terms(int code, int edf_case, int statistic, double n, const double* p, double* rows, int* row_count, double* shared,
                          int* shared_count);

// The eleven critical values of one table at n and the curve's shape: true when every one
// is finite and they increase strictly; false (c untouched or partly written) otherwise,
// also when no coefficients exist for the table.
bool edf_regression_critical(int code, int edf_case, int statistic, double n, const double* p, double* c);

// False when the case's tables hold critical values only in part of the (n, shape) plane and
// this n and fitted shape lie outside it: too few of the simulated null samples whose fit
// succeeded have such a fitted shape at such a size for their quantiles to hold (the region
// is in the generated tables). The gamma and Weibull curves there take the bootstrap.
bool edf_regression_served(int code, int edf_case, double n, const double* p);

// Whether the regression cases test a curve of this shape at all (the fitted or given one):
// gamma alpha > 1, Weibull c > 2, lognormal sigma < 3, beta both shapes below 5.
bool edf_regression_shape_ok(int code, const double* p);

// The random numbers of the null samples, for the critical-value simulator and the
// parametric bootstrap alike: std::mt19937_64 (its sequence is fixed by the standard) with
// our own transformations, so that both draw the same samples from the same seed.
struct EdfRandom {
    std::mt19937_64 engine;
    explicit EdfRandom(std::uint64_t seed) : engine(seed) {}
    double uniform() { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53; }
    double normal() { return zprobit(uniform()); }
    // Marsaglia and Tsang's method; shapes below 1 by the boost G(a) = G(a + 1) U^(1/a)
    double gamma(double a)
    {
        if (a < 1) return gamma(a + 1) * std::pow(uniform(), 1 / a);
        const double d = a - 1.0 / 3, c = 1 / std::sqrt(9 * d);
        for (;;) {
            double z, v;
            do {
                z = normal();
                v = 1 + c * z;
            } while (v <= 0);
            v = v * v * v;
            const double u = uniform();
            if (std::log(u) < 0.5 * z * z + d - d * v + d * std::log(v)) return d * v;
        }
    }
};

// P-values of a gamma or Weibull curve by a parametric bootstrap, where no table of
// critical values holds: samples of the curve's size drawn at its fitted parameters, each
// refitted like the curve (the same parameters estimated, the same controls) and tested;
// only the samples a table would count count here too (the refit and the statistics
// succeed, the refitted shape lies in the tests' range).
inline constexpr int edf_bootstrap_replicates = 2000;   // the p-value to about +-0.01 at 0.05
inline constexpr int edf_bootstrap_least = 500;         // fewer counted samples: no p-values
inline constexpr int edf_bootstrap_most_draws = 20000;  // draws at most

// The refit's controls: iteration limit, shape start and tolerance (missing: the defaults).
struct EdfRefitControls {
    double iteration_limit, shape_start, tolerance;
};

struct EdfBootstrap {
    double p[3];  // D, W-squared, A-squared (missing where the statistic is missing)
    int counted;  // samples counted
    int draws;    // samples drawn
    int status;   // 0 p-values; 1 too few samples counted; 2 no memory
};

struct FitRequest;

// The fit request of `count` ascending values x as the procedure hands a cell to its fitter:
// their value list in `nodes` (count of them, one observation each), the cell's moments as
// zunimnt computes them (VARDEF=DF), the bounds, n and the percentile definition. The
// distribution, the parameters and the controls are the caller's to set.
void edf_fit_request(const double* x, int count, ValueNode* nodes, FitRequest* f);

// `code` gamma or Weibull, `p` the fitted parameters, `estimated` which of them were
// estimated, `sample` the data and `t` their sqrt(n) D, W-squared and A-squared. The seed
// comes from the data, so that the same data give the same p-values.
EdfBootstrap edf_bootstrap(int code, const double* p, const bool* estimated, const EdfRefitControls& controls, const EdfSample& sample,
                           const double* t);

// P-value of t in a table of `count` increasing critical values at decreasing `levels`:
// below the first the first level with '>', above the last the last level with '<',
// else linear interpolation with ' '.
void edf_table_p(double t, const double* critical, const double* levels, int count, double* p, char* prefix);

// P-value of t from eleven regression critical values: 0.5 '>' below c0, 0.25 '>' below
// c1, 0.001 '<' above c10, else interpolation between c1 and c10.
void edf_regression_p(double t, const double* c, double* p, char* prefix);

}  // namespace qel
