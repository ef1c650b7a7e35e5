// Four-parameter beta fit (threshold, scale and two shapes).
//
// With threshold and scale given, the shapes solve the likelihood equations in the digamma
// function directly: Newton's method for one shape, a table-guided search feeding a
// two-dimensional Newton solver for two, and a bracketed root search when the data are
// symmetric. Otherwise the negative log-likelihood goes to the bound-constrained minimiser
// from Pearson's type I moment starting values.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/connection.h"
#include "common/textnum.h"
#include "fitting/fit.h"
#include "fitting/fit_curves.h"
#include "host/machine.h"
#include "numeric/minimiser.h"
#include "numeric/special.h"

namespace qel {

namespace {

// Largest argument for which std::exp stays finite; fitbeta tests the log of the curve factor
// against it before raising it.
constexpr double exp_overflow = log_largest_double;
constexpr int pool_flags = module_request | pool_bit_4 | pool_zero_fill;  // zero-filled, from the fit's pool
constexpr int grid_last = 34;
constexpr int beta_step_limit = 400;

// The search grid of the shape equations and, at each point, psi(x) and psi(2x) - psi(x).
// The tables only steer the searches (every accepted root is checked with digam), so they
// are kept to a few digits; scripts/oracles/fits_bj.py --tables regenerates them. The last
// psi(2x) - psi(x) entry is 0, which bounds the symmetric search at x = 800.
constexpr double x[grid_last + 1] = {0.001, 0.01, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1,   2,   3,   4,   5,   6,
                                     7,     8,    9,    10,  20,  30,  40,  50,  60,  70,  80,  90,  100, 200, 400, 800, 1000};
// psi at the grid points, in ascending order. two_shapes relies on that order: the difference from
// a target changes sign at most once along the table, so the first sign change brackets the root.
constexpr double digama[grid_last + 1] = {-1000.575572, -100.5609, -20.49784, -10.42375,  -5.289040,  -3.502524,    -2.561385,
                                          -1.963510,    -1.540619, -1.220024, -0.9650086, -0.7549269, -0.5772157,   0.4227843,
                                          0.9227843,    1.256118,  1.506118,  1.706118,   1.872784,   2.015641,     2.140641,
                                          2.251753,     2.970524,  3.384438,  3.676327,   3.901990,   4.085988,     4.241335,
                                          4.375764,     4.494244,  4.600162,  5.295815,   5.990214,   6.6839865975, 6.9072551956};
constexpr double digam2[grid_last + 1] = {500.002,      50.0161,      10.0741,      5.134715044,  2.727655352,  1.961905008,  1.596375978,
                                          1.386294361,  1.251579317,  1.158639009,  1.091056019,  1.039918383,  1.0,          0.8333333333,
                                          0.7833333333, 0.7595238095, 0.7456349206, 0.7365440115, 0.7301337551, 0.7253718504, 0.7216953798,
                                          0.7187714032, 0.7058033818, 0.7015499487, 0.6994362400, 0.6981721793, 0.6973312077, 0.6967313639,
                                          0.6962819460, 0.6959326743, 0.6956534305, 0.6943987431, 0.6937725712, 0.6934597782, 0.0};

// Bound on the symmetric-case false-position refinement: when both bracket ends have the
// same sign (the last table entry above), the refinement could never end.
constexpr int intrp3_limit = 200;

// psi with a floor: below the grid's first point, 0.001, zero and negative arguments included, it
// gives -1000 without calling zdigama. A Newton step that overshoots past zero thus gets a large
// residual and is not accepted as a root by accident.
double digam(double v)
{
    if (v < 0.001) return -1000.0;
    double r = 0.0;
    zdigama(v, &r);
    return r;
}

double trigam(double v)
{
    int fail = 0;
    return ztigama(v, &fail);
}

// Sum of the squared residuals of the two shape equations, zero at their root. solv compares it
// with the tolerance, so the tolerance bounds a square: 1e-12 allows residuals of about 1e-6.
double fval(double a, double b, double g1, double g2)
{
    const double s = digam(a + b);
    const double e1 = s - digam(a) - g1;
    const double e2 = s - digam(b) - g2;
    return e1 * e1 + e2 * e2;
}

// Root of psi(2c) - psi(c) = g in [lo, hi] by false position; the missing value (and a
// residual of DBL_MAX) when the iteration bound is reached.
double intrp3(double lo, double hi, double g, double tol, double* residual)
{
    // Falls steadily from about 1/(2c) near zero towards ln 2, about 0.6931, so it has at most one
    // root, and none for a g of ln 2 or less.
    auto f = [g](double c) { return digam(2.0 * c) - digam(c) - g; };
    // With equal shapes both equations have this same residual, and the reported sum of squares is
    // 2 f^2; the root of the tolerance is therefore what a single residual is held to.
    const double root_tol = std::sqrt(tol);
    double fl = f(lo);
    double fh = f(hi);
    if (std::fabs(fh) <= root_tol) {
        *residual = 2.0 * fh * fh;
        return hi;
    }
    for (int pass = 0; pass < intrp3_limit; ++pass) {
        double c = lo - fl * (lo - hi) / (fl - fh);
        // Bisects when the secant point practically coincides with an end, which would stall the
        // bracket, and also while the lower end is the grid point 0.01. From there to 0.05 the
        // function drops from 50 to 10, too curved for a straight line. The exact comparison works
        // because lo comes unchanged from the table.
        if (std::fabs(c - lo) < 1e-12 || std::fabs(hi - c) < 1e-12 || lo == 0.01) c = (lo + hi) / 2.0;
        const double fc = f(c);
        // The end whose sign matches fc is replaced, so a bracket with a sign change keeps one. If
        // both ends and fc share a sign, nothing moves and the loop runs to its bound.
        if ((fc > 0.0) != (fl > 0.0)) {
            hi = c;
            fh = fc;
        } else if ((fc > 0.0) != (fh > 0.0)) {
            lo = c;
            fl = fc;
        }
        if (std::fabs(fc) <= root_tol) {
            *residual = 2.0 * fc * fc;
            return c;
        }
    }
    *residual = DBL_MAX;
    return missing_value;
}

// Newton's method for psi(a) - psi(a+b) + g1 = 0, psi(b) - psi(a+b) + g2 = 0; gives the
// sum of squares at the point left in P and Q.
double solv(double* P, double* Q, double a, double b, double g1, double g2, double tol)
{
    double f = fval(a, b, g1, g2);
    for (int pass = 1; pass <= 50; ++pass) {
        const double s = digam(a + b);
        const double F1 = digam(a) - s + g1;
        const double F2 = digam(b) - s + g2;
        const double ta = trigam(a);
        const double tb = trigam(b);
        const double ts = trigam(a + b);
        // Determinant of the Jacobian with rows (ta - ts, -ts) and (-ts, tb - ts). The two lines
        // after it are the Newton step written out by Cramer's rule.
        const double D = (ta - ts) * (tb - ts) - ts * ts;
        const double a1 = a + ((ts - tb) * F1 - ts * F2) / D;
        const double b1 = b + ((ts - ta) * F2 - ts * F1) / D;
        const double f1 = fval(a1, b1, g1, g2);
        if (f1 < tol) {
            *P = a1;
            *Q = b1;
            return f1;
        }
        // The last step is dropped when it misses the tolerance, so that the returned f belongs to
        // the point left in P and Q. two_shapes uses that point to decide where to resume its
        // search.
        if (pass == 50) break;
        a = a1;
        b = b1;
        f = f1;
    }
    *P = a;
    *Q = b;
    return f;
}

// Solves psi(a + b) - psi(b) = g2 for b with a known. Unlike the solvers for two shapes, tol here
// bounds the residual itself and not its square. On failure *q is left alone and 1 is returned.
int one_shape(double a, double g2, double* q, double tol, double* residual)
{
    // The left side is falling and convex in b, so Newton steps started to the left of the root
    // climb towards it without overshooting. Starting at the small end is what gives this.
    double b = 0.001;
    double F = DBL_MAX;
    bool negative = false;
    for (int pass = 0; pass < 50 && std::fabs(F) > tol; ++pass) {
        F = digam(a + b) - digam(b) - g2;
        b = b - F / (trigam(a + b) - trigam(b));
        // A step below zero means the left side is already under g2 at the start, so the root, if
        // there is one, lies below 0.001; this counts as a failure.
        if (b < 0.0) {
            negative = true;
            break;
        }
    }
    *residual = negative ? DBL_MAX : std::fabs(F);
    if (tol < *residual) return 1;
    *q = b;
    return 0;
}

// Solves for equal shapes c from psi(2c) - psi(c) = g1 by looking for a sign change along the
// table. With g1 = 0.72 the difference is +0.0017 at 9 and -0.0012 at 10, so intrp3 refines within
// [9, 10].
int symmetric(double g1, double* p, double* q, double tol, double* residual)
{
    // psi(2c) - psi(c) is positive for every positive c, so a negative g1 has no solution.
    if (g1 < 0.0) return 1;
    const double root_tol = std::sqrt(tol);
    double previous = digam2[0] - g1;
    for (int i = 1; i <= grid_last; ++i) {
        const double d = digam2[i] - g1;
        // A grid point can be the answer itself: g1 = 1 matches the entry at x = 1 and gives both
        // shapes as 1, the uniform law. This has to come before the sign test, which would count a
        // zero difference as a change.
        if (std::fabs(d) < root_tol) {
            *p = *q = x[i];
            *residual = d * d;
            return 0;
        }
        if ((d > 0.0) != (previous > 0.0)) {
            const double c = intrp3(x[i - 1], x[i], g1, tol, residual);
            // A g1 below ln 2 changes sign only at the table's closing zero. intrp3 then finds no
            // real bracket there and hands back the missing value, which becomes a failure here.
            if (is_missing(c)) return 1;
            *p = *q = c;
            return 0;
        }
        previous = d;
    }
    return 1;
}

// Tries each grid value x[k] as the sum of the shapes. The equations then give psi(alpha) =
// psi(x[k]) - g1 and psi(beta) = psi(x[k]) - g2, which are looked up in the table for start
// values. With g1 = 1.0833 and g2 = 0.5833 a sum of 5 gives 0.4228 and 0.9228, the entries at 2
// and 3, so the shapes are 2 and 3.
int two_shapes(double g1, double g2, double* p, double* q, double tol, double* residual)
{
    double P = 0.0;
    double Q = 0.0;
    for (int k = 1; k <= grid_last; ++k) {
        // After a Newton run that failed, P and Q hold the point where it stopped; grid sums below
        // P + Q are passed over. The inner loop cannot run off the table, because a sum beyond the
        // last grid point has already ended the search.
        if (P + Q > x[k]) {
            if (P + Q > x[grid_last]) return 1;
            while (x[k] < P + Q) ++k;
        }
        const double t1 = digama[k] - g1;
        const double t2 = digama[k] - g2;
        int j = 0;
        double e_prev = t1 - digama[0];
        double e = 0.0;
        for (int jj = 1; jj <= k; ++jj) {
            e = t1 - digama[jj];
            // The target for psi(alpha) lies between entries j - 1 and j, so alpha lies between
            // those grid points.
            if ((e > 0.0) != (e_prev > 0.0)) {
                j = jj;
                break;
            }
            e_prev = e;
        }
        if (j == 0) continue;
        // Linear interpolation of alpha in its cell. For g1 = 1.0833 and x[k] = 2 the target is
        // -0.6605, between the entries at 0.9 and 1, and alpha0 comes to about 0.953.
        const double alpha0 = x[j - 1] - e_prev * (x[j - 1] - x[j]) / (e_prev - e);
        // Smallest beta that fits the sum, taken with alpha at the upper end of its cell. When
        // that end is x[k] itself the difference is 0, so it is raised to the first grid point.
        const double m = fmax(x[k] - x[j], 0.001);
        int l = 0;
        for (int ll = 1; ll <= k; ++ll) {
            if (x[ll - 1] <= m && m <= x[ll]) {
                l = ll;
                break;
            }
        }
        if (l == 0) continue;
        const int L = l - 1;
        // Largest beta that fits the sum, with alpha at the lower end of its cell. Beta is then
        // sought from the cell of m up to the cell of M.
        double M = x[k] - x[j - 1];
        for (int i = L; i <= k - 1; ++i) {
            // The start is used only if the psi target of beta also falls within that stretch;
            // otherwise this sum does not suit both equations. In the example with x[k] = 2, g2 =
            // 0.5833 gives the target -0.1605, between the entries at 0.9 and 2, and beta0 is
            // about 1.455.
            if (x[i] <= M && M <= x[i + 1] && digama[L] < t2 && t2 < digama[i + 1]) {
                const double u0 = t2 - digama[L];
                const double u1 = t2 - digama[i + 1];
                const double beta0 = x[L] - u0 * (x[L] - x[i + 1]) / (u0 - u1);
                *residual = solv(&P, &Q, alpha0, beta0, g1, g2, tol);
                if (*residual < tol) {
                    *p = P;
                    *q = Q;
                    return 0;
                }
                M = beta0;
            }
        }
    }
    return 1;
}

// Newton's method on the shape equations psi(a) - psi(a+b) = -g1, psi(b) - psi(a+b) = -g2
// (only the estimated shapes' equations) from the solvers' root, which they leave at a
// squared residual of about their tolerance: every step that lowers the squared residual
// is kept, until one does not.
void finish_shapes(double g1, double g2, double* a, double* b, bool est_a, bool est_b)
{
    // The equation of a given shape contributes 0, so the squared residual measures only what the
    // step can change.
    auto residual = [&](double p, double q, double* F1, double* F2) {
        const double s = digam(p + q);
        *F1 = est_a ? digam(p) - s + g1 : 0.0;
        *F2 = est_b ? digam(q) - s + g2 : 0.0;
        return *F1 * *F1 + *F2 * *F2;
    };
    double F1 = 0.0, F2 = 0.0;
    double f = residual(*a, *b, &F1, &F2);
    for (int pass = 0; pass < 20 && f > 0.0; ++pass) {
        const double ta = trigam(*a), tb = trigam(*b), ts = trigam(*a + *b);
        double p = *a, q = *b;
        if (est_a && est_b) {
            const double D = (ta - ts) * (tb - ts) - ts * ts;
            p = *a + ((ts - tb) * F1 - ts * F2) / D;
            q = *b + ((ts - ta) * F2 - ts * F1) / D;
        } else if (est_a) {
            // With one shape free the step divides by the derivative of its own equation alone,
            // trigamma at the shape less trigamma at the sum.
            p = *a - F1 / (ta - ts);
        } else {
            q = *b - F2 / (tb - ts);
        }
        // A step that leaves the positive range or is not finite ends the polishing, and the last
        // good point stays. The negated test catches NaN as well.
        if (!(p > 0.0 && q > 0.0 && std::isfinite(p) && std::isfinite(q))) return;
        double G1 = 0.0, G2 = 0.0;
        const double next = residual(p, q, &G1, &G2);
        if (!(next < f)) return;
        *a = p;
        *b = q;
        f = next;
        F1 = G1;
        F2 = G2;
    }
}

// ---- maximum likelihood in (alpha, beta, theta, sigma) ----

constexpr int parameter_count = 4;
constexpr int packed_count = parameter_count * (parameter_count + 1) / 2;
// Twelve doubles in one block: the four start values, the four lower bounds and the four upper
// bounds, the layout fit_minimise expects.
constexpr std::size_t start_block_bytes = 3 * parameter_count * sizeof(double);
constexpr std::size_t derivative_block_bytes = (parameter_count + packed_count) * sizeof(double);
constexpr std::size_t work_block_bytes = (4 * parameter_count + packed_count) * 16;
constexpr std::size_t active_block_bytes = parameter_count * sizeof(std::int32_t);

void* take(MemoryPool* pool, std::size_t bytes) { return vmalcp_handler(pool, bytes, pool_flags); }
void give(MemoryPool* pool, void* block)
{
    if (block != nullptr) vmfree_handler(pool, block);
}

FitWork* fit_of(MinimiserProblem* p) { return static_cast<FitWork*>(p->fit); }

// Index into the lower triangle stored by rows; i must not be less than j. Entry (3, 2) is 3 * 4 /
// 2 + 2 = 8.
int packed(int i, int j) { return i * (i + 1) / 2 + j; }

// Runs znewrap from start[0..3] within start[4..7], start[8..11]; true on success. The
// derivative block comes from the caller.
bool minimise(FitWork* w, double* start, double* derivative_block, std::int32_t* flags)
{
    MemoryPool* pool = w->request->pool;
    auto* work_block = static_cast<double*>(take(pool, work_block_bytes));
    if (work_block == nullptr) {
        // A refusal here is reported at once and returned as plain false, so likelihood_path gives
        // 1 for it and not the memory code.
        xmemmsg(work_block_bytes);
        return false;
    }
    auto* active = static_cast<std::int32_t*>(take(pool, active_block_bytes));
    if (active == nullptr) {
        xmemmsg(active_block_bytes);
        give(pool, work_block);
        return false;
    }
    // Along the flat ridge of the four-parameter likelihood the ridged search may need a few
    // hundred steps to reach an interior maximum (50 refused such fits).
    const int result = fit_minimise(w, parameter_count, start, flags, active, derivative_block, work_block, beta_step_limit, 1e-8,
                                    betaNegLogLike, betaDerNegLogLike);
    give(pool, active);
    give(pool, work_block);
    // Results 0 and 4 both count as a fit; any other is a failure.
    return result == 0 || result == 4;
}

// Maximum-likelihood path: 0 fitted, 1 failed (message written by the caller), 1016 no
// memory for the start or derivative blocks.
int likelihood_path(FitWork* w)
{
    const FitRequest* r = w->request;
    MemoryPool* pool = r->pool;
    auto* start = static_cast<double*>(take(pool, start_block_bytes));
    if (start == nullptr) return return_code::memory_shortage;
    double* lower = start + parameter_count;
    double* upper = start + 2 * parameter_count;

    const double b1 = r->skewness * r->skewness;
    const double b2 = r->kurtosis + 3.0;
    // Sum of the two shapes by moments. For a uniform law b1 = 0 and b2 = 1.8, so rr = 4.8 / 2.4 =
    // 2, O = 48, t = 0 and both shapes start at 1.
    double rr = std::fabs(6.0 * (b2 - b1 - 1.0) / (6.0 + 3.0 * b1 - 2.0 * b2));
    // A sum near zero would start both shapes at about zero, below their bound of 0.001.
    if (rr < 1e-6) rr = 0.1;
    const double O = 16.0 * (rr + 1.0) + b1 * (rr + 2.0) * (rr + 2.0);
    // O exceeds b1 (rr + 2)^2 by 16 (rr + 1), so t stays below 1 and m1 and m2 are both positive,
    // with m1 the smaller.
    const double t = (rr + 2.0) * std::sqrt(b1 / O);
    const double m1 = rr / 2.0 * (1.0 - t);
    const double m2 = rr / 2.0 * (1.0 + t);
    const double range = w->data_range;
    const double minimum = r->minimum;
    const double maximum = r->maximum;

    // The search order is alpha, beta, theta, sigma, while the record holds theta, sigma, alpha,
    // beta. A given parameter has both bounds set to its value, which pins it. Positive skewness
    // means the smaller shape belongs to alpha.
    auto set = [&](int k, bool estimate, double value, double lo, double hi) {
        start[k] = value;
        lower[k] = estimate ? lo : value;
        upper[k] = estimate ? hi : value;
    };
    const bool est_a = w->estimate[2] != 0;
    const bool est_b = w->estimate[3] != 0;
    const bool est_t = w->estimate[0] != 0;
    const bool est_s = w->estimate[1] != 0;
    set(0, est_a, est_a ? (r->skewness > 0.0 ? m1 : m2) : w->parameters[2], 0.001, DBL_MAX);
    set(1, est_b, est_b ? (r->skewness > 0.0 ? m2 : m1) : w->parameters[3], 0.001, DBL_MAX);
    // The scale is set before the threshold, whose start value is computed from it.
    if (est_s) {
        double s0 = r->std_dev / 2.0 * std::sqrt(O);
        // A scale shorter than the data range cannot cover the data. With a range of 3 and a
        // smaller moment value, the start becomes 3.1 and the lower bound 3.002, so the start lies
        // inside its bounds.
        if (s0 < range) s0 = range + 0.1;
        set(3, true, s0, range + fmin(0.002, (s0 - range) / 10.0), DBL_MAX);
    } else {
        set(3, false, w->parameters[1], 0.0, 0.0);
    }
    if (est_t) {
        // From the mean of the beta law, theta + sigma alpha / (alpha + beta). The start and the
        // upper bound are both kept under the minimum, so that the log of x - theta exists for
        // every value: with minimum 0 and a start of -0.1 the bound is -0.001.
        double t0 = r->mean - start[3] * start[0] / (start[0] + start[1]);
        if (t0 > minimum) t0 = minimum - 0.1;
        set(2, true, t0, -DBL_MAX, minimum - fmin(0.001, (minimum - t0) / 10.0));
    } else {
        set(2, false, w->parameters[0], 0.0, 0.0);
    }
    // The start has to cover the maximum too, or betaNegLogLike would give DBL_MAX at the first
    // point. A free scale is lengthened; with the scale given, theta goes midway between maximum -
    // sigma and the minimum, so for data from 0 to 3 and sigma 4 it is -0.5.
    if (start[2] + start[3] < maximum) {
        if (est_s) start[3] = maximum - start[2] + 0.1;
        else if (est_t) start[2] = (maximum - start[3] + minimum) / 2.0;
    }

    auto* derivative_block = static_cast<double*>(take(pool, derivative_block_bytes));
    if (derivative_block == nullptr) {
        give(pool, start);
        return return_code::memory_shortage;
    }
    std::int32_t flags[parameter_count] = {w->estimate[2], w->estimate[3], w->estimate[0], w->estimate[1]};
    const bool ok = minimise(w, start, derivative_block, flags);
    // Estimates are copied back after a failed search as well; given parameters are never written.
    if (est_a) w->parameters[2] = start[0];
    if (est_b) w->parameters[3] = start[1];
    if (est_t) w->parameters[0] = start[2];
    if (est_s) w->parameters[1] = start[3];
    give(pool, derivative_block);
    give(pool, start);
    return ok ? 0 : 1;
}

}  // namespace

int zbtamle(double g1, double g2, double* p, double* q, double tol, double* residual)
{
    if (!std::isnan(*p)) return one_shape(*p, g2, q, tol, residual);
    if (std::fabs(g1 - g2) <= tol) return symmetric(g1, p, q, tol, residual);
    return two_shapes(g1, g2, p, q, tol, residual);
}

double betaNegLogLike(MinimiserProblem* problem)
{
    problem->evaluation_count += 1;
    const FitWork* w = fit_of(problem);
    const FitRequest* r = w->request;
    const double* v = problem->parameters;
    const double alpha = v[0], beta = v[1], theta = v[2], sigma = v[3];
    // An upper end below the maximum makes the data impossible, so the largest double stands in
    // for an infinite value.
    if (theta + sigma < r->maximum) {
        problem->objective = DBL_MAX;
        return DBL_MAX;
    }
    double A = 0.0, B = 0.0;
    for (const ValueNode* node = w->values; node != nullptr; node = next_node(node)) {
        const double f = value_count(node);
        const double u = fit_value(w, node) - theta;
        const double t = theta + sigma - fit_value(w, node);
        if (u > 0.0) A += f * std::log(u);
        if (t > 0.0) B += f * std::log(t);
    }
    // Written with the sums of logs A and B weighted by frequency, so repeated values cost one
    // pass of the list per distinct value and n is the total frequency.
    const double result = r->n * (zlgamma(alpha) + zlgamma(beta) - zlgamma(alpha + beta) + (alpha + beta - 1.0) * std::log(sigma)) -
                          (alpha - 1.0) * A - (beta - 1.0) * B;
    problem->objective = result;
    return result;
}

int betaDerNegLogLike(MinimiserProblem* problem)
{
    const FitWork* w = fit_of(problem);
    const double N = w->request->n;
    const double* v = problem->parameters;
    const double alpha = v[0], beta = v[1], theta = v[2], sigma = v[3];
    const std::int32_t* e = problem->estimate_flags;
    double A = 0, B = 0, U1 = 0, U2 = 0, V1 = 0, V2 = 0;
    for (const ValueNode* node = w->values; node != nullptr; node = next_node(node)) {
        const double u = fit_value(w, node) - theta;
        const double t = theta + sigma - fit_value(w, node);
        // Values on or outside an end are left out, since the reciprocals below would divide by
        // zero.
        if (!(u > 0.0 && t > 0.0)) continue;
        const double f = value_count(node);
        A += f * std::log(u);
        B += f * std::log(t);
        U1 += f / u;
        U2 += f / (u * u);
        V1 += f / t;
        V2 += f / (t * t);
    }
    double pa = 0, pb = 0, ps = 0, ta = 0, tb = 0, ts = 0;
    // The digamma and trigamma values enter only the entries of the two shapes, so they are
    // skipped when both shapes are given.
    if (e[0] != 0 || e[1] != 0) {
        pa = digam(alpha);
        pb = digam(beta);
        ps = digam(alpha + beta);
        ta = trigam(alpha);
        tb = trigam(beta);
        ts = trigam(alpha + beta);
    }
    const double ls = std::log(sigma);
    double* g = problem->gradient;
    double* h = problem->hessian;
    g[0] = e[0] ? N * (pa - ps + ls) - A : 0.0;
    g[1] = e[1] ? N * (pb - ps + ls) - B : 0.0;
    g[2] = e[2] ? (alpha - 1.0) * U1 - (beta - 1.0) * V1 : 0.0;
    g[3] = e[3] ? (alpha + beta - 1.0) * N / sigma - (beta - 1.0) * V1 : 0.0;
    auto both = [e](int i, int j) { return e[i] != 0 && e[j] != 0; };
    // A parameter that is not estimated gets gradient 0, diagonal 1 and zeros off the diagonal.
    // The Hessian then does not become singular on its account, and its own Newton step is 0.
    h[packed(0, 0)] = e[0] ? N * (ta - ts) : 1.0;
    h[packed(1, 0)] = both(1, 0) ? -N * ts : 0.0;
    h[packed(1, 1)] = e[1] ? N * (tb - ts) : 1.0;
    h[packed(2, 0)] = both(2, 0) ? U1 : 0.0;
    h[packed(2, 1)] = both(2, 1) ? -V1 : 0.0;
    h[packed(2, 2)] = e[2] ? (alpha - 1.0) * U2 + (beta - 1.0) * V2 : 1.0;
    h[packed(3, 0)] = both(3, 0) ? N / sigma : 0.0;
    h[packed(3, 1)] = both(3, 1) ? N / sigma - V1 : 0.0;
    h[packed(3, 2)] = both(3, 2) ? (beta - 1.0) * V2 : 0.0;
    h[packed(3, 3)] = e[3] ? (beta - 1.0) * V2 - (alpha + beta - 1.0) * N / (sigma * sigma) : 1.0;
    return 0;
}

int fitbeta(FitWork* w)
{
    FitRequest* r = w->request;
    w->density = betaplot;
    w->curve_lower = r->lower_bound;
    w->curve_upper = r->upper_bound;
    double& theta = w->parameters[0];
    double& sigma = w->parameters[1];
    double& alpha = w->parameters[2];
    double& beta = w->parameters[3];
    const bool est_t = w->estimate[0] != 0;
    const bool est_s = w->estimate[1] != 0;
    const bool est_a = w->estimate[2] != 0;
    const bool est_b = w->estimate[3] != 0;
    const bool one_shape_estimated = est_a != est_b;

    // A given threshold must lie strictly below the minimum; equality would put log 0 into the
    // likelihood. The next two tests ask the same of a given scale: longer than the data range
    // when theta is free, and reaching past the maximum when theta is given too.
    if (!est_t && theta >= r->minimum) return 1;
    if (!est_s && est_t && w->data_range >= sigma) return 1;
    if (!est_s && !est_t && theta + sigma <= r->maximum) return 1;

    // With threshold and scale known, the data enter the likelihood only through the mean logs of
    // the two distances to the ends. The checks above put both scaled distances strictly between 0
    // and 1, so g1 and g2 are positive; for uniform data both are near 1.
    if ((est_a || est_b) && !est_t && !est_s) {
        double s1 = 0.0, s2 = 0.0;
        for (const ValueNode* node = w->values; node != nullptr; node = next_node(node)) {
            const double f = value_count(node);
            s1 -= f * std::log((fit_value(w, node) - theta) / sigma);
            s2 -= f * std::log((theta + sigma - fit_value(w, node)) / sigma);
        }
        const double g1 = s1 / r->n;
        const double g2 = s2 / r->n;
        const double tol = is_missing(r->region_tolerance) ? 1e-12 : r->region_tolerance;
        double residual = 0.0;
        // zbtamle takes its first shape as given when it holds a number. If only alpha is wanted,
        // the call is mirrored, with beta first and g1 and g2 exchanged, which the symmetry of the
        // equations allows.
        const int status = est_b ? zbtamle(g1, g2, &alpha, &beta, tol, &residual) : zbtamle(g2, g1, &beta, &alpha, tol, &residual);
        if (status != 0) {
            xpmlog(msg::capability::likelihood_equations_beta_shape);
            if (one_shape_estimated) xpmlog(msg::capability::giving_other_shape_parameter);
            return 1;
        }
        // the solvers' default tolerance leaves the root's digits from about the sixth; a
        // tolerance the user gives is kept
        if (is_missing(r->region_tolerance)) finish_shapes(g1, g2, &alpha, &beta, est_a, est_b);
    } else if (est_t || est_s || est_a || est_b) {
        // The moment start values need both statistics, so without them the search cannot begin.
        if (is_missing(r->skewness) || is_missing(r->kurtosis)) {
            xpmlog(msg::capability::maximum_likelihood_estimates_beta);
            if (one_shape_estimated) xpmlog(msg::capability::giving_other_shape_parameter);
            return 1;
        }
        // on the data standardised by their minimum and standard deviation, so that the search
        // takes the same path whatever their unit
        ScaledFit scaled{};
        scale_fit(w, &scaled, 1);
        const int status = likelihood_path(&scaled.work);
        // Done before the status is looked at, so the parameters are back in the data's unit on
        // failure too.
        unscale_fit(&scaled, w, 1);
        if (status == return_code::memory_shortage) return return_code::memory_shortage;
        if (status != 0) {
            xpmlog(msg::capability::maximum_likelihood_estimates_beta);
            if (one_shape_estimated) xpmlog(msg::capability::giving_other_shape_parameter);
            return 1;
        }
    }

    // When all four parameters are given neither branch above has run, so given shapes are first
    // examined here.
    if (alpha < 0.0) {
        xpmlog(msg::capability::beta_shape_parameter_alpha_negative, alpha);
        xpmlog(msg::capability::beta_curve_not_fitted);
        return 1;
    }
    if (beta < 0.0) {
        xpmlog(msg::capability::beta_shape_parameter_beta_negative, beta);
        xpmlog(msg::capability::beta_curve_not_fitted_because);
        return 1;
    }

    if (r->height_requested != 0) {
        const double lab = zlgamma(alpha + beta);
        const double la = zlgamma(alpha);
        const double lb = zlgamma(beta);
        // -99 is treated as the failure value of zlgamma.
        if (lab == -99.0 || la == -99.0 || lb == -99.0) return 1;
        const double K = lab - la - lb;
        if (K >= exp_overflow) return 1;
        // Gamma(alpha + beta) / (Gamma(alpha) Gamma(beta)) times total frequency and bin width,
        // which turns the density into counts. Shapes 2 and 3 give 24 / (1 * 2) = 12 before the
        // scaling.
        const double factor = std::exp(K) * r->n * r->bin_width;
        w->density_factor = factor;
        // Only two shapes above 1 give a peak inside the range. Shapes 2 and 3 on (0, 1) put it at
        // 1/3 with density 12 * (1/3) * (2/3)^2, about 1.78. The height is summed in logs so that
        // large shapes do not underflow the separate powers.
        if (alpha > 1.0 && beta > 1.0) {
            const double m = theta + sigma * (alpha - 1.0) / (alpha + beta - 2.0);
            r->mode = m;
            r->peak_height = std::exp(std::log(factor) + (alpha - 1.0) * std::log(m - theta) + (beta - 1.0) * std::log(theta + sigma - m) -
                                      (alpha + beta - 1.0) * std::log(sigma));
        } else if (alpha == 1.0 && beta == 1.0) {
            // The uniform case is flat, so it has a height but no single mode, and the mode field
            // is left as it was. For the remaining shapes neither field is written.
            r->peak_height = factor / sigma;
        }
    }
    return 0;
}

}  // namespace qel
