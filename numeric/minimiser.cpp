// Newton-Raphson-ridge minimiser with simple bounds or linear constraints (see minimiser.h).
#include "host/machine.h"
#include "numeric/minimiser.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <new>

#include "common/numbers.h"
#include "numeric/vector.h"

namespace qel {

namespace {

constexpr double machine_eps = unit_roundoff;
constexpr double negligible = 1000.0 * machine_eps;

using Index = std::ptrdiff_t;

inline Index packed_size(Index k) { return k * (k + 1) / 2; }

// Work vectors that are not fields of the work record.
struct Carved {
    double* direction;
    double* solve_scratch;
};

int total_rows(const OptimizerOptions* o) { return o->equality_rows + o->inequality_rows; }

double* row_of(const MinimiserWork* w, int n, int k) { return w->constraints + static_cast<Index>(k) * n; }

// Lays the work arrays out in the scratch area; an active list the caller did not supply
// becomes int32 storage after the doubles.
Carved carve(const OptimizerOptions* o, MinimiserWork* w)
{
    const Index n = o->n;
    Carved c{};
    double* p = w->scratch;
    Index list_length = 0;
    if (o->bounds_only != 0) {
        w->working = p;
        p += packed_size(n);
        w->free_flags = p;
        p += n;
        c.direction = p;
        p += n;
        c.solve_scratch = p;
        p += n;
        list_length = n;
    } else {
        const Index m = total_rows(o);
        const Index square = n * n;
        const Index packed_plus = packed_size(n) + n;
        w->working = p;
        // The Hessian is unpacked to n x n here, then packed in place; the Newton solve uses
        // the space after the packed part.
        c.solve_scratch = p + packed_size(n);
        p += square > packed_plus ? square : packed_plus;
        w->free_flags = p;
        p += n;
        w->householder_vectors = p;
        p += n * m;
        w->householder_factors = p;
        p += m;
        c.direction = p;
        p += n;
        list_length = m;
    }
    if (w->active_list == nullptr) {
        std::int32_t* list = reinterpret_cast<std::int32_t*>(p);
        for (Index i = 0; i < list_length; ++i) ::new (static_cast<void*>(list + i)) std::int32_t(-1);
        w->active_list = list;
    }
    return c;
}

void zconadd(OptimizerOptions* o, MinimiserWork* w, int k, double* ridge);

int zbinit(OptimizerOptions* o, MinimiserWork* w)
{
    o->active_count = 0;
    for (int i = 0; i < o->n; ++i) {
        w->free_flags[i] = 1.0;
        w->active_list[i] = -1;
    }
    for (int i = 0; i < o->n; ++i)
        if (w->point[i] < w->lower[i] || w->point[i] > w->upper[i]) return 5;
    return 0;
}

int zcinit(OptimizerOptions* o, MinimiserWork* w, double* ridge)
{
    const int n = o->n;
    const int m = total_rows(o);
    o->active_count = 0;
    for (int i = 0; i < m; ++i) w->active_list[i] = i;
    for (int i = 0; i < o->equality_rows; ++i) {
        const double a = zinner(row_of(w, n, i), w->point, n);
        const double s = 1e-12 * fmax(1.0, std::fabs(a));
        if (std::fabs(a - w->right_hand_sides[i]) > s) return 5;
        zconadd(o, w, i, ridge);
    }
    o->active_count = o->equality_rows;
    for (int i = o->equality_rows; i < m; ++i) {
        const double a = zinner(row_of(w, n, i), w->point, n);
        const double s = 1e-12 * fmax(1.0, std::fabs(a));
        if (a < w->right_hand_sides[i] - s) return 5;
    }
    return 0;
}

// Reduced Hessian into the working matrix: the free rows and columns (bounds case) or the
// trailing block of Q'HQ (general case).
void zhproj(OptimizerOptions* o, MinimiserWork* w)
{
    const int n = o->n;
    const int t = o->active_count;
    if (t == 0) {
        for (Index i = 0; i < packed_size(n); ++i) w->working[i] = w->hessian[i];
        return;
    }
    if (o->bounds_only != 0) {
        Index out = 0;
        for (Index i = 0; i < n; ++i) {
            if (w->free_flags[i] == 0.0) continue;
            for (Index j = 0; j <= i; ++j)
                if (w->free_flags[j] != 0.0) w->working[out++] = w->hessian[packed_size(i) + j];
        }
        return;
    }
    double* full = w->working;
    zmmovsr(w->hessian, full, n);
    for (int e = 0; e < t; ++e)
        for (int j = 0; j < n; ++j) zhh2(full + j, w->householder_vectors, e, w->householder_factors[e], n, n);
    for (int e = 0; e < t; ++e)
        for (Index i = t; i < n; ++i) zhh2(full + i * n, w->householder_vectors, e, w->householder_factors[e], 1, n);
    zmmovrs(full, w->working, t + 1, n, n);
}

// Adds the ridge shift to the working matrix's diagonal; returns the pivot threshold.
double zridgit(MinimiserWork* w, OptimizerOptions* o, double ridge)
{
    const Index k = o->n - o->active_count;
    const Index q = packed_size(k);
    if (k <= 0) return 0.0;
    double shift = 0.0;
    if (ridge > 0.0) {
        double sum = 0.0;
        for (Index i = 0; i < q; ++i) sum += w->working[i] * w->working[i];
        shift = ridge * std::sqrt(sum) / static_cast<double>(q);
        if (shift < o->singularity_factor) shift = 1.0;
    }
    double largest = 0.0;
    for (Index i = 0; i < k; ++i) {
        double& d = w->working[packed_size(i) + i];
        d += shift;
        if (d > largest) largest = d;
    }
    return largest > 0.0 ? o->singularity_factor * largest : 0.0;
}

int bigger(OptimizerOptions* o, MinimiserWork* w, double* ridge)
{
    *ridge = *ridge == 0.0 ? o->first_ridge : *ridge * o->ridge_factor;
    if (*ridge > o->ridge_cap) {
        for (int i = 0; i < o->n; ++i) w->point[i] = w->saved_point[i];
        return 1;
    }
    return 0;
}

// Newton direction from the factored working matrix.
void zgproj(OptimizerOptions* o, MinimiserWork* w, double* direction, double* scratch)
{
    const int n = o->n;
    const int t = o->active_count;
    const int k = n - t;
    if (o->bounds_only != 0) {
        int j = 0;
        for (int i = 0; i < n; ++i)
            if (w->free_flags[i] != 0.0) w->reduced[j++] = w->gradient[i];
        zchol2(k, w->working, w->reduced);
        zbaksub(k, w->working, w->reduced);
        j = 0;
        for (int i = 0; i < n; ++i) direction[i] = w->free_flags[i] != 0.0 ? -w->reduced[j++] : 0.0;
        return;
    }
    if (k <= 0) {
        // The active rows leave no free direction.
        for (int i = 0; i < n; ++i) direction[i] = 0.0;
        return;
    }
    double* v = scratch;
    for (int i = 0; i < n; ++i) v[i] = w->gradient[i];
    for (int e = 0; e < t; ++e) zhh2(v, w->householder_vectors, e, w->householder_factors[e], 1, n);
    for (int i = 0; i < t; ++i) v[i] = 0.0;
    zchol2(k, w->working, v + t);
    zbaksub(k, w->working, v + t);
    for (int i = 0; i < k; ++i) w->reduced[i] = v[t + i];
    for (int e = t - 1; e >= 0; --e) zhh2(v, w->householder_vectors, e, w->householder_factors[e], 1, n);
    for (int i = 0; i < n; ++i) direction[i] = -v[i];
}

// Row k into the row buffer, and rows k and (active count) exchanged with their right-hand
// sides and active-list entries.
void colswap(MinimiserWork* w, OptimizerOptions* o, int k)
{
    const int n = o->n;
    const int t = o->active_count;
    double* rk = row_of(w, n, k);
    for (int i = 0; i < n; ++i) w->free_flags[i] = rk[i];
    if (k == t) return;
    double* rt = row_of(w, n, t);
    for (int i = 0; i < n; ++i) {
        const double a = rk[i];
        rk[i] = rt[i];
        rt[i] = a;
    }
    const double b = w->right_hand_sides[k];
    w->right_hand_sides[k] = w->right_hand_sides[t];
    w->right_hand_sides[t] = b;
    const std::int32_t a = w->active_list[k];
    w->active_list[k] = w->active_list[t];
    w->active_list[t] = a;
}

void zconadd(OptimizerOptions* o, MinimiserWork* w, int k, double* ridge)
{
    const int t = o->active_count;
    if (o->bounds_only != 0) {
        w->free_flags[k] = 0.0;
        w->active_list[t] = k;
        o->active_count = t + 1;
        *ridge = 0.0;
        return;
    }
    const int n = o->n;
    colswap(w, o, k);
    for (int e = 0; e < t; ++e) zhh2(w->free_flags, w->householder_vectors, e, w->householder_factors[e], 1, n);
    zhh1(w->free_flags, w->householder_vectors, &w->householder_factors[t], t, 1, n);
    *ridge = 0.0;
    o->active_count = t + 1;
}

// Releases constraint k. A k that names no releasable constraint (a parameter not in the
// active list, an equality row or an inactive row) is ignored: acting on it would corrupt the
// active set.
void zcondrp(OptimizerOptions* o, MinimiserWork* w, int k, double* ridge)
{
    const int n = o->n;
    const int t = o->active_count;
    if (o->bounds_only != 0) {
        if (k < 0 || k >= n) return;
        int at = -1;
        for (int i = 0; i < t; ++i)
            if (w->active_list[i] == k) {
                at = i;
                break;
            }
        if (at < 0) return;
        for (int i = at; i + 1 < n; ++i) w->active_list[i] = w->active_list[i + 1];
        w->active_list[n - 1] = -1;
        w->free_flags[k] = 1.0;
        o->active_count = t - 1;
        *ridge = 0.0;
        return;
    }
    if (k < o->equality_rows || k >= t) return;
    *ridge = 0.0;
    o->active_count = t - 1;
    colswap(w, o, k);
    for (int e = k; e < o->active_count; ++e) {
        const double* re = row_of(w, n, e);
        for (int i = 0; i < n; ++i) w->free_flags[i] = re[i];
        for (int f = 0; f < e; ++f) zhh2(w->free_flags, w->householder_vectors, f, w->householder_factors[f], 1, n);
        zhh1(w->free_flags, w->householder_vectors, &w->householder_factors[e], e, 1, n);
    }
}

// Sets the current point to x0 + alpha d. A step to the binding bound `snap` (or -1) puts
// that parameter exactly on the bound, since x0 + A d may pass it by a rounding error.
void place(OptimizerOptions* o, MinimiserWork* w, const double* d, double alpha, int snap)
{
    zvz111(w->point, w->saved_point, d, o->n, alpha);
    if (snap >= 0) w->point[snap] = d[snap] > 0.0 ? w->upper[snap] : w->lower[snap];
}

// The objective at x0 + alpha d.
double trial(MinimiserProblem* p, OptimizerOptions* o, MinimiserWork* w, const double* d, double alpha, MinimiserObjective f, int snap)
{
    place(o, w, d, alpha, snap);
    return f(p);
}

double getalf(MinimiserProblem* p, OptimizerOptions* o, MinimiserWork* w, const double* d, MinimiserObjective f, MinimiserDerivatives /*g*/,
              double max_step, double* ridge, int binding, double min_step)
{
    const double f0 = w->objective;
    const double alpha0 = fmin(max_step, 2.0);
    const double sigma1 = -0.05 * zinner(w->gradient, d, o->n);
    if (negligible * std::fabs(f0) > sigma1) {
        // The decrease the step promises is below the objective's rounding, so its values
        // cannot judge the step. An unridged Newton step that no bound cuts short is still
        // good there, the gradient being exact to far more digits: take it whole when it
        // leaves the objective no worse than its rounding.
        if (!(*ridge == 0.0 && max_step >= 1.0 && sigma1 > 0.0)) return 0.0;
        const double f1 = trial(p, o, w, d, 1.0, f, -1);
        if (!(f1 <= f0 + negligible * std::fabs(f0))) {
            place(o, w, d, 0.0, -1);
            f(p);
            return 0.0;
        }
        w->previous_objective = f0;
        w->objective = f1;
        return 1.0;
    }

    double alpha = 0.0;
    double f_alpha = 0.0;
    bool accepted = false;
    const int snap = binding >= 0 && o->bounds_only != 0 ? binding : -1;
    if (binding >= 0) {
        if (max_step <= 1e-5) {
            // On the bound without evaluating: the objective value stays f0.
            place(o, w, d, max_step, snap);
            zconadd(o, w, binding, ridge);
            return 0.0;
        }
        const double f1 = trial(p, o, w, d, max_step, f, snap);
        const double f2 = trial(p, o, w, d, alpha0 / 2.0, f, -1);
        if (f1 < f2) {
            alpha = max_step;
            f_alpha = f1;
        } else {
            alpha = alpha0 / 2.0;
            f_alpha = f2;
        }
        if (f0 - f_alpha > alpha * sigma1) {
            if (alpha == max_step) {
                f_alpha = trial(p, o, w, d, max_step, f, snap);
                zconadd(o, w, binding, ridge);
                w->previous_objective = f0;
                w->objective = f_alpha;
                return alpha;
            }
            accepted = true;
        }
    }
    if (!accepted) {
        alpha = alpha0 / 2.0;
        for (;;) {
            if (!(alpha > min_step)) return 0.0;
            f_alpha = trial(p, o, w, d, alpha, f, -1);
            if (f0 - f_alpha >= alpha * sigma1) break;
            alpha /= 2.0;
        }
        if (o->no_extrapolation == 0) {
            // Lengthen by 1.2 while the gain keeps the sufficient-decrease rate and the step
            // stays short of the maximum step.
            double f_best = f_alpha;
            bool moved = false;
            for (double next = 1.2 * alpha; next < max_step; next = 1.2 * alpha) {
                const double f_next = trial(p, o, w, d, next, f, -1);
                moved = true;
                if (f_best - f_next <= alpha * sigma1) break;
                f_best = f_next;
                alpha = next;
                moved = false;
            }
            f_alpha = f_best;
            // The last trial was past the step kept: evaluate there again so that the
            // problem record's value belongs to the point left.
            if (moved) f_alpha = trial(p, o, w, d, alpha, f, -1);
        }
    }
    zvz111(w->point, w->saved_point, d, o->n, alpha);
    w->previous_objective = f0;
    w->objective = f_alpha;
    return alpha;
}

double znewstp(MinimiserProblem* p, OptimizerOptions* o, MinimiserWork* w, const double* d, double* ridge, MinimiserObjective f,
               MinimiserDerivatives g)
{
    const int n = o->n;
    if (std::sqrt(zinner(d, d, n)) <= negligible * std::sqrt(zinner(w->point, w->point, n))) {
        w->previous_objective = w->objective;
        return 0.0;
    }
    double max_step = 10.0;
    double min_step = negligible;
    int binding = -1;
    if (o->bounds_only != 0) {
        for (int i = 0; i < n; ++i) {
            if (w->free_flags[i] == 0.0) continue;
            const double v = -d[i];
            const double lo = w->lower[i];
            const double hi = w->upper[i];
            if (std::fabs(v) < machine_eps) continue;
            if (lo == -DBL_MAX && hi == DBL_MAX) continue;
            if (v < 0.0 && hi == DBL_MAX) continue;
            if (v > 0.0 && lo == -DBL_MAX) continue;
            const double t = v < 0.0 ? (w->point[i] - hi) / v : (w->point[i] - lo) / v;
            if (t <= max_step) {
                max_step = t > 0.0 ? t : 0.0;
                binding = i;
                if (max_step <= min_step) min_step = max_step;
            }
        }
    } else {
        const int m = total_rows(o);
        for (int i = o->active_count; i < m; ++i) {
            const double* ri = row_of(w, n, i);
            const double u = -zinner(ri, d, n);
            if (!(u > 0.0)) continue;
            const double t = (zinner(ri, w->point, n) - w->right_hand_sides[i]) / u;
            if (t <= max_step) {
                // A start a rounding error outside the row gives t < 0: no step backwards.
                max_step = t > 0.0 ? t : 0.0;
                binding = i;
                min_step = fmin(min_step, max_step);
            }
        }
    }
    return getalf(p, o, w, d, f, g, max_step, ridge, binding, min_step);
}

// The positive-definiteness test of the full Hessian after convergence under ridging.
int final_test(MinimiserProblem* p, OptimizerOptions* o, MinimiserWork* w, double ridge, double threshold, MinimiserDerivatives g)
{
    if (ridge == 0.0) return 0;
    if (o->recompute_derivatives != 0) g(p);
    const Index n = o->n;
    for (Index i = 0; i < packed_size(n); ++i) w->working[i] = w->hessian[i];
    for (int i = 0; i < o->n; ++i) zchol(i, w->working, threshold);
    for (Index i = 0; i < n; ++i)
        // A NaN diagonal element fails the test as well.
        if (!(w->working[packed_size(i) + i] >= threshold)) return 4;
    return 0;
}

}  // namespace

int znewrap(MinimiserProblem* problem, MinimiserWork* work, OptimizerOptions* options, double* ridge, MinimiserObjective objective,
            MinimiserDerivatives derivatives, MinimiserConvergence convergence)
{
    OptimizerOptions* o = options;
    MinimiserWork* w = work;
    if (o->use_defaults != 0) {
        o->iteration_limit = 50;
        o->recompute_derivatives = 0;
        o->no_extrapolation = 1;
        o->singularity_factor = 1e-6;
        o->ridge_cap = 1024.0;
        o->first_ridge = 0.3125;
        o->ridge_factor = 4.0;
    }
    w->objective = objective(problem);
    derivatives(problem);

    const Carved c = carve(o, w);
    const int start = o->bounds_only != 0 ? zbinit(o, w) : zcinit(o, w, ridge);
    if (start > 0) return start;

    const int n = o->n;
    int zero_steps = 0;
    double threshold = 0.0;
    for (int iteration = 0; iteration < o->iteration_limit; ++iteration) {
        *ridge = 0.0;
        for (int i = 0; i < n; ++i) w->saved_point[i] = w->point[i];
        zhproj(o, w);
        threshold = zridgit(w, o, *ridge);
        const int k = n - o->active_count;
        for (int row = 0; row < k;) {
            const double pivot = zchol(row, w->working, threshold);
            // Not above the threshold (or NaN): ridge more and factor again from the top.
            if (!(pivot > threshold)) {
                if (bigger(o, w, ridge) == 1) return 3;
                for (int i = 0; i < n; ++i) w->saved_point[i] = w->point[i];
                zhproj(o, w);
                threshold = zridgit(w, o, *ridge);
                row = 0;
                continue;
            }
            ++row;
        }
        zgproj(o, w, c.direction, c.solve_scratch);
        const int active_before = o->active_count;
        const double alpha = znewstp(problem, o, w, c.direction, ridge, objective, derivatives);
        if (alpha == 0.0) {
            if (zero_steps > n) return 1;
            ++zero_steps;
            if (o->active_count > active_before) continue;
        } else {
            zero_steps = 0;
        }
        derivatives(problem);
        const int verdict = convergence(problem);
        if (verdict == 0) return final_test(problem, o, w, *ridge, threshold, derivatives);
        if (verdict < 0) {
            // -k-1 names constraint k; computed without overflow for any negative int.
            const int k_release = -(verdict + 1);
            zcondrp(o, w, k_release, ridge);
        }
    }
    return 1;
}

}  // namespace qel
