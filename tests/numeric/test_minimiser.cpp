// Newton-Raphson-ridge minimiser: bound-constrained minima against L-BFGS-B and linearly
// constrained minima against SLSQP (scripts/oracles/minimiser.py, answers polished on their
// KKT systems), the ridge sequence and its cap, refused starts, fixed parameters, released
// constraints and the line search's documented steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/minimiser.h"
#include "tests/support/test_paths.h"

namespace qel {
namespace {

constexpr double no_lower = -DBL_MAX;
constexpr double no_upper = DBL_MAX;

struct FixtureRow {
    int n = 0;
    double x[4] = {};
    double fmin = 0.0;
};

std::map<std::string, FixtureRow> read_fixture(const std::string& name)
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/" + name);
    std::map<std::string, FixtureRow> rows;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        if (cells.size() != 7) continue;
        FixtureRow r;
        r.n = std::stoi(cells[1]);
        for (int i = 0; i < 4; ++i) r.x[i] = std::stod(cells[2 + i]);
        r.fmin = std::stod(cells[6]);
        rows[cells[0]] = r;
    }
    return rows;
}

// ---------------------------------------------------------------- test functions

// A smooth function with exact gradient and packed Hessian.
struct TestFunction {
    int n = 0;
    std::function<double(const double*)> f;
    std::function<void(const double*, double*)> gradient;
    std::function<void(const double*, double*)> hessian;  // packed lower triangle by rows
};

TestFunction quadratic(std::vector<std::vector<double>> Q, std::vector<double> c, double k)
{
    const int n = static_cast<int>(c.size());
    TestFunction t;
    t.n = n;
    t.f = [=](const double* x) {
        double s = k;
        for (int i = 0; i < n; ++i) {
            s += c[i] * x[i];
            for (int j = 0; j < n; ++j) s += 0.5 * x[i] * Q[i][j] * x[j];
        }
        return s;
    };
    t.gradient = [=](const double* x, double* g) {
        for (int i = 0; i < n; ++i) {
            g[i] = c[i];
            for (int j = 0; j < n; ++j) g[i] += Q[i][j] * x[j];
        }
    };
    t.hessian = [=](const double*, double* h) {
        int at = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) h[at++] = Q[i][j];
    };
    return t;
}

TestFunction rosenbrock(double offset)
{
    TestFunction t;
    t.n = 2;
    t.f = [=](const double* x) {
        const double a = x[1] - x[0] * x[0];
        return 100.0 * a * a + (1.0 - x[0]) * (1.0 - x[0]) + offset;
    };
    t.gradient = [](const double* x, double* g) {
        g[0] = -400.0 * x[0] * (x[1] - x[0] * x[0]) - 2.0 * (1.0 - x[0]);
        g[1] = 200.0 * (x[1] - x[0] * x[0]);
    };
    t.hessian = [](const double* x, double* h) {
        h[0] = 1200.0 * x[0] * x[0] - 400.0 * x[1] + 2.0;
        h[1] = -400.0 * x[0];
        h[2] = 200.0;
    };
    return t;
}

// log(sum_r exp(A_r x + b_r)) + 0.05 |x|^2 in three parameters.
TestFunction logsumexp3()
{
    static const double A[4][3] = {{1, 1, 0}, {1, 0, -1}, {0, -1, 2}, {-1, 0, 0}};
    static const double b[4] = {0, 0, 0, 1};
    auto weights = [](const double* x, double* p) {
        double z[4];
        double m = -DBL_MAX;
        for (int r = 0; r < 4; ++r) {
            z[r] = b[r] + A[r][0] * x[0] + A[r][1] * x[1] + A[r][2] * x[2];
            m = std::max(m, z[r]);
        }
        double s = 0.0;
        for (int r = 0; r < 4; ++r) s += p[r] = std::exp(z[r] - m);
        for (int r = 0; r < 4; ++r) p[r] /= s;
        return m + std::log(s);
    };
    TestFunction t;
    t.n = 3;
    t.f = [=](const double* x) {
        double p[4];
        return weights(x, p) + 0.05 * (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    };
    t.gradient = [=](const double* x, double* g) {
        double p[4];
        weights(x, p);
        for (int i = 0; i < 3; ++i) {
            g[i] = 0.1 * x[i];
            for (int r = 0; r < 4; ++r) g[i] += A[r][i] * p[r];
        }
    };
    t.hessian = [=](const double* x, double* h) {
        double p[4];
        weights(x, p);
        int at = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j <= i; ++j) {
                double mean_i = 0.0, mean_j = 0.0, cross = 0.0;
                for (int r = 0; r < 4; ++r) {
                    mean_i += A[r][i] * p[r];
                    mean_j += A[r][j] * p[r];
                    cross += A[r][i] * A[r][j] * p[r];
                }
                h[at++] = cross - mean_i * mean_j + (i == j ? 0.1 : 0.0);
            }
    };
    return t;
}

// sum_i a_i sqrt(1 + (x_i - 2)^2): convex, but Newton's step overshoots by far away from 2.
TestFunction pseudo_huber(std::vector<double> a)
{
    const int n = static_cast<int>(a.size());
    TestFunction t;
    t.n = n;
    t.f = [=](const double* x) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += a[i] * std::sqrt(1.0 + (x[i] - 2.0) * (x[i] - 2.0));
        return s;
    };
    t.gradient = [=](const double* x, double* g) {
        for (int i = 0; i < n; ++i) g[i] = a[i] * (x[i] - 2.0) / std::sqrt(1.0 + (x[i] - 2.0) * (x[i] - 2.0));
    };
    t.hessian = [=](const double* x, double* h) {
        int at = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) {
                const double s = std::sqrt(1.0 + (x[i] - 2.0) * (x[i] - 2.0));
                h[at++] = i == j ? a[i] / (s * s * s) : 0.0;
            }
    };
    return t;
}

// ---------------------------------------------------------------- harness

// Owns every array of one minimisation and counts the callbacks.
struct Harness {
    TestFunction fn;
    MinimiserProblem problem{};
    MinimiserWork work{};
    OptimizerOptions options{};
    std::vector<double> scratch, hess, grad, reduced, saved, point, lower, upper, rows, rhs;
    std::vector<double> problem_scratch;
    int f_calls = 0;
    int g_calls = 0;
    int checks = 0;
    int releases = 0;
    int outside_evaluations = 0;        // objective evaluated outside the bounds
    int always_converged = 0;           // the convergence test answers 0 at once
    int hold_until = 0;                 // answer "not yet" until this many constraints are
                                        // active, then release the first of them once
    std::vector<int> active_at_checks;  // active count seen by each check
    double ridge = -1.0;

    // Bounds case.
    Harness(TestFunction f, std::vector<double> start, std::vector<double> lo, std::vector<double> hi)
        : fn(std::move(f)), point(std::move(start)), lower(std::move(lo)), upper(std::move(hi))
    {
        setup(1, 0, 0);
    }
    // General case: rows A x = b (the first equalities) and A x >= b.
    Harness(TestFunction f, std::vector<double> start, std::vector<std::vector<double>> A, std::vector<double> b, int equalities)
        : fn(std::move(f)), point(std::move(start)), rhs(std::move(b))
    {
        for (const auto& r : A) rows.insert(rows.end(), r.begin(), r.end());
        setup(0, equalities, static_cast<int>(rhs.size()) - equalities);
    }

    void setup(int bounds_only, int eq, int ineq)
    {
        const int n = fn.n;
        const int m = eq + ineq;
        const int packed = n * (n + 1) / 2;
        hess.assign(packed, 0.0);
        grad.assign(n, 0.0);
        reduced.assign(n, 0.0);
        saved.assign(n, 0.0);
        problem_scratch.assign(2 * n + packed, 0.0);
        if (bounds_only) {
            scratch.assign(packed + 3 * n + n, 0.0);
        } else {
            scratch.assign(std::max(n * n, packed + n) + n + n * m + m + n + m, 0.0);
        }
        options.n = n;
        options.equality_rows = eq;
        options.inequality_rows = ineq;
        options.bounds_only = bounds_only;
        options.use_defaults = 0;
        options.iteration_limit = 50;
        options.recompute_derivatives = 0;
        options.no_extrapolation = 1;
        options.singularity_factor = 1e-6;
        options.ridge_cap = 1024.0;
        options.first_ridge = 0.3125;
        options.ridge_factor = 4.0;

        work.scratch = scratch.data();
        work.hessian = hess.data();
        work.gradient = grad.data();
        work.reduced = reduced.data();
        work.saved_point = saved.data();
        work.point = point.data();
        work.constraints = rows.empty() ? nullptr : rows.data();
        work.right_hand_sides = rhs.empty() ? nullptr : rhs.data();
        work.lower = lower.empty() ? nullptr : lower.data();
        work.upper = upper.empty() ? nullptr : upper.data();
        work.active_list = nullptr;  // carved from the scratch area

        problem.n = n;
        problem.iteration_limit = options.iteration_limit;
        problem.tolerance = 1e-11;
        problem.criterion = DBL_MAX;
        problem.parameters = point.data();
        problem.lower = work.lower;
        problem.upper = work.upper;
        problem.gradient = grad.data();
        problem.hessian = hess.data();
        problem.scratch = problem_scratch.data();
        problem.fit = this;
    }

    int run(MinimiserConvergence convergence = nullptr);
};

Harness* of(MinimiserProblem* p) { return static_cast<Harness*>(p->fit); }

double objective(MinimiserProblem* p)
{
    Harness* h = of(p);
    ++h->f_calls;
    ++p->evaluation_count;
    if (h->options.bounds_only)
        for (int i = 0; i < p->n; ++i)
            if (p->parameters[i] < p->lower[i] || p->parameters[i] > p->upper[i]) ++h->outside_evaluations;
    p->objective = h->fn.f(p->parameters);
    return p->objective;
}

int derivatives(MinimiserProblem* p)
{
    Harness* h = of(p);
    ++h->g_calls;
    h->fn.gradient(p->parameters, p->gradient);
    h->fn.hessian(p->parameters, p->hessian);
    return 0;
}

// Solves the small dense system M y = r by Gaussian elimination with partial pivoting; a
// singular M gives non-finite entries.
std::vector<double> solve(std::vector<std::vector<double>> M, std::vector<double> r)
{
    const int n = static_cast<int>(r.size());
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int i = c + 1; i < n; ++i)
            if (std::fabs(M[i][c]) > std::fabs(M[piv][c])) piv = i;
        std::swap(M[c], M[piv]);
        std::swap(r[c], r[piv]);
        for (int i = c + 1; i < n; ++i) {
            const double f = M[i][c] / M[c][c];
            for (int j = c; j < n; ++j) M[i][j] -= f * M[c][j];
            r[i] -= f * r[c];
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        for (int j = i + 1; j < n; ++j) r[i] -= M[i][j] * r[j];
        r[i] /= M[i][i];
    }
    return r;
}

double hessian_at(const MinimiserProblem* p, int i, int j)
{
    return i >= j ? p->hessian[i * (i + 1) / 2 + j] : p->hessian[j * (j + 1) / 2 + i];
}

// The relative Newton decrement |g'y|/|f|, y the Newton step in the free space (r'r, r the
// gradient left in the free space, when y could not be computed), against the problem's
// tolerance. The minimiser refuses a step whose predicted gain is below about 2e-12 |f|, so
// the tolerance must not be far below that.
int decrement_verdict(MinimiserProblem* p, const std::vector<double>& g, const std::vector<double>& y, const std::vector<double>& r)
{
    double delta = 0.0;
    for (std::size_t i = 0; i < g.size(); ++i) delta += g[i] * y[i];
    delta = std::fabs(delta);
    if (!std::isfinite(delta)) {
        delta = 0.0;
        for (double v : r) delta += v * v;
    }
    const double f = std::fabs(p->objective);
    p->criterion = f >= 1e-12 ? delta / f : (delta == 0.0 ? 0.0 : DBL_MAX);
    return p->criterion < p->tolerance ? 0 : 1;
}

int held_release(Harness* h)
{
    if (h->options.active_count < h->hold_until) return 1;
    h->hold_until = 0;
    ++h->releases;
    // Bounds case: the parameter first in the active list; general case: active row 0.
    return h->options.bounds_only ? -h->work.active_list[0] - 1 : -1;
}

// Bounds case: release a bound whose gradient points into the box (the side found from the
// bounds and their midpoint); otherwise test the Newton decrement of the free parameters.
int bounds_convergence(MinimiserProblem* p)
{
    Harness* h = of(p);
    ++h->checks;
    ++p->check_count;
    h->active_at_checks.push_back(h->options.active_count);
    if (h->always_converged) return 0;
    if (h->hold_until > 0) return held_release(h);
    const int n = p->n;
    std::vector<bool> fixed(n, false);
    for (int e = 0; e < n; ++e) {
        const int k = h->work.active_list[e];
        if (k < 0) continue;
        const double lo = p->lower[k];
        const double hi = p->upper[k];
        const bool at_lower = hi == DBL_MAX ? true : lo == -DBL_MAX ? false : 0.5 * (lo + hi) > p->parameters[k];
        const double g = p->gradient[k];
        if ((at_lower && g < -1e-12) || (!at_lower && g > 1e-12)) {
            ++h->releases;
            return -k - 1;
        }
        fixed[k] = true;
    }
    std::vector<int> free;
    for (int i = 0; i < n; ++i)
        if (!fixed[i]) free.push_back(i);
    const std::size_t k = free.size();
    std::vector<std::vector<double>> H(k, std::vector<double>(k));
    std::vector<double> g(k);
    for (std::size_t i = 0; i < k; ++i) {
        g[i] = p->gradient[free[i]];
        for (std::size_t j = 0; j < k; ++j) H[i][j] = hessian_at(p, free[i], free[j]);
    }
    return decrement_verdict(p, g, solve(H, g), g);
}

// General case: multipliers of the active rows (rows 0 .. t-1 of the work record, in their
// current order) by least squares; release the inequality row with the most negative one,
// else test the Newton decrement of the step that keeps the active rows (from the KKT
// system).
int linear_convergence(MinimiserProblem* p)
{
    Harness* h = of(p);
    ++h->checks;
    h->active_at_checks.push_back(h->options.active_count);
    if (h->always_converged) return 0;
    if (h->hold_until > 0) return held_release(h);
    const int n = p->n;
    const int t = h->options.active_count;
    const double* A = h->work.constraints;
    std::vector<double> residual(p->gradient, p->gradient + n);
    if (t > 0) {
        std::vector<std::vector<double>> M(t, std::vector<double>(t, 0.0));
        std::vector<double> r(t, 0.0);
        for (int i = 0; i < t; ++i) {
            for (int k = 0; k < n; ++k) r[i] += A[i * n + k] * p->gradient[k];
            for (int j = 0; j < t; ++j)
                for (int k = 0; k < n; ++k) M[i][j] += A[i * n + k] * A[j * n + k];
        }
        const std::vector<double> lambda = solve(M, r);
        int worst = -1;
        for (int i = h->options.equality_rows; i < t; ++i)
            if (lambda[i] < -1e-10 && (worst < 0 || lambda[i] < lambda[worst])) worst = i;
        if (worst >= 0) {
            ++h->releases;
            return -worst - 1;
        }
        for (int i = 0; i < t; ++i)
            for (int k = 0; k < n; ++k) residual[k] -= lambda[i] * A[i * n + k];
    }
    std::vector<std::vector<double>> K(n + t, std::vector<double>(n + t, 0.0));
    std::vector<double> rhs(n + t, 0.0);
    for (int i = 0; i < n; ++i) {
        rhs[i] = p->gradient[i];
        for (int j = 0; j < n; ++j) K[i][j] = hessian_at(p, i, j);
        for (int r = 0; r < t; ++r) K[i][n + r] = K[n + r][i] = A[r * n + i];
    }
    std::vector<double> y = solve(K, rhs);
    y.resize(n);
    return decrement_verdict(p, std::vector<double>(p->gradient, p->gradient + n), y, residual);
}

int Harness::run(MinimiserConvergence convergence)
{
    if (convergence == nullptr) convergence = options.bounds_only ? bounds_convergence : linear_convergence;
    return znewrap(&problem, &work, &options, &ridge, objective, derivatives, convergence);
}

// ---------------------------------------------------------------- oracle problems

struct BoundsCase {
    const char* name;
    TestFunction fn;
    std::vector<double> start, lower, upper;
};

std::vector<BoundsCase> bounds_cases()
{
    return {
        {"quad2_lower", quadratic({{4, 1}, {1, 3}}, {-1, -2}, 0.5), {0.5, 0.5}, {0.3, -1}, {2, 2}},
        {"quad3_mixed",
         quadratic({{5, 1, 0.5}, {1, 4, 1}, {0.5, 1, 3}}, {-20, 8, -1}, 3.0),
         {0, 0, 0},
         {-1, -1, no_lower},
         {2, 1, no_upper}},
        {"quad4_interior",
         quadratic({{6, 2, 1, 0}, {2, 5, 2, 1}, {1, 2, 4, 1}, {0, 1, 1, 3}}, {1, -2, 3, -4}, 10.0),
         {1, 1, 1, 1},
         {-5, no_lower, -5, no_lower},
         {5, 5, no_upper, no_upper}},
        {"quad2_start_on_bound", quadratic({{2, 0.5}, {0.5, 1}}, {3, -1}, 2.0), {0, 0}, {0, -3}, {4, 3}},
        {"rosen_bounded", rosenbrock(0.0), {-1.2, 1}, {-1.5, -0.5}, {0.5, 2}},
        {"rosen_interior", rosenbrock(1.0), {-1.2, 1}, {-2, -1}, {2, 3}},
        {"rosen_upper_y", rosenbrock(0.0), {-1.2, 0.5}, {no_lower, no_lower}, {no_upper, 0.64}},
        {"logsumexp3", logsumexp3(), {0.5, 0.5, 0.0}, {0.2, -0.5, -2}, {3, 3, 0.1}},
    };
}

TEST(MinimiserBounds, MatchesLbfgsbMinima)
{
    const auto expected = read_fixture("minimiser_bounds.csv");
    for (auto& c : bounds_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(expected.count(c.name));
        const FixtureRow& e = expected.at(c.name);
        ASSERT_EQ(e.n, c.fn.n);
        Harness h(c.fn, c.start, c.lower, c.upper);
        EXPECT_EQ(h.run(), 0);
        for (int i = 0; i < e.n; ++i) {
            EXPECT_NEAR(h.point[i], e.x[i], 1e-6) << "parameter " << i;
            EXPECT_GE(h.point[i], c.lower[i]);
            EXPECT_LE(h.point[i], c.upper[i]);
        }
        const double f = c.fn.f(h.point.data());
        EXPECT_NEAR(f, e.fmin, 1e-10 * std::fabs(e.fmin));
        EXPECT_EQ(h.work.objective, f);  // the value kept belongs to the point left
        EXPECT_LE(h.work.objective, h.work.previous_objective);
        EXPECT_EQ(h.outside_evaluations, 0);
    }
}

// The same box written as inequality rows takes the general path to the same minimum.
TEST(MinimiserLinear, BoxAsRowsAgreesWithBoundsPath)
{
    const auto expected = read_fixture("minimiser_bounds.csv");
    for (auto& c : bounds_cases()) {
        SCOPED_TRACE(c.name);
        const int n = c.fn.n;
        std::vector<std::vector<double>> A;
        std::vector<double> b;
        for (int i = 0; i < n; ++i) {
            std::vector<double> row(n, 0.0);
            if (c.lower[i] != no_lower) {
                row[i] = 1.0;
                A.push_back(row);
                b.push_back(c.lower[i]);
            }
            if (c.upper[i] != no_upper) {
                row[i] = -1.0;
                A.push_back(row);
                b.push_back(-c.upper[i]);
            }
        }
        Harness h(c.fn, c.start, A, b, 0);
        EXPECT_EQ(h.run(), 0);
        const FixtureRow& e = expected.at(c.name);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(h.point[i], e.x[i], 1e-6) << "parameter " << i;
        EXPECT_NEAR(c.fn.f(h.point.data()), e.fmin, 1e-10 * std::fabs(e.fmin));
    }
}

struct LinearCase {
    const char* name;
    TestFunction fn;
    std::vector<double> start;
    std::vector<std::vector<double>> A;
    std::vector<double> b;
    int equalities;
};

TEST(MinimiserLinear, MatchesSlsqpMinima)
{
    const auto expected = read_fixture("minimiser_linear.csv");
    const std::vector<LinearCase> cases = {
        {"quad3_sum_one", quadratic({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {-1, -2, 0.5}, 1.0), {1, 0, 0}, {{1, 1, 1}}, {1}, 1},
        {"quad3_two_inequalities",
         quadratic({{3, 1, 0}, {1, 2, 0.5}, {0, 0.5, 1.5}}, {1, 1, -1}, 4.0),
         {3, 3, 3},
         {{1, 2, 0}, {1, -1, 1}, {0, 0, 1}},
         {4, -1, -2},
         0},
        {"quad4_mixed",
         quadratic({{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 4}}, {-2, 1, -3, 0.5}, 0.0),
         {1, 0.5, 1.5, 1},
         {{1, 1, 1, 1}, {1, 0, -1, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}},
         {4, -1, -0.5, -2},
         1},
        {"rosen_half_plane", rosenbrock(1.0), {-1.2, 1}, {{-1, -1}}, {-1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(expected.count(c.name));
        const FixtureRow& e = expected.at(c.name);
        Harness h(c.fn, c.start, c.A, c.b, c.equalities);
        EXPECT_EQ(h.run(), 0);
        for (int i = 0; i < e.n; ++i) EXPECT_NEAR(h.point[i], e.x[i], 1e-6) << "parameter " << i;
        const double f = c.fn.f(h.point.data());
        EXPECT_NEAR(f, e.fmin, 1e-10 * std::fabs(e.fmin));
        // Feasible at the end, equalities to rounding.
        for (std::size_t r = 0; r < c.b.size(); ++r) {
            double a = 0.0;
            for (int i = 0; i < e.n; ++i) a += c.A[r][i] * h.point[i];
            if (static_cast<int>(r) < c.equalities) EXPECT_NEAR(a, c.b[r], 1e-12 * std::max(1.0, std::fabs(a))) << "row " << r;
            else EXPECT_GE(a, c.b[r] - 1e-12 * std::max(1.0, std::fabs(a))) << "row " << r;
        }
    }
}

// ---------------------------------------------------------------- active set

// Two overshooting Newton steps put both parameters on their upper bounds, x0 (bound 2.5)
// first, while the convergence test holds every release back; then it releases x0, the
// first of the two active constraints (reflections rebuilt in the general case), and the
// minimum is (2, 1.8) with x1 still on its bound.
TEST(MinimiserActiveSet, ReleasesTheEarlierOfTwoActiveConstraints)
{
    for (int general = 0; general < 2; ++general) {
        SCOPED_TRACE(general ? "linear rows" : "bounds");
        const TestFunction fn = pseudo_huber({3.0, 1.0});
        Harness h = general ? Harness(fn, {0, 1}, {{-1, 0}, {0, -1}, {1, 0}}, {-2.5, -1.8, -10}, 0)
                            : Harness(fn, {0, 1}, {-10, no_lower}, {2.5, 1.8});
        h.hold_until = 2;
        EXPECT_EQ(h.run(), 0);
        EXPECT_NEAR(h.point[0], 2.0, 1e-6);
        EXPECT_NEAR(h.point[1], 1.8, 1e-15);  // stays on its bound
        EXPECT_EQ(h.releases, 1);
        EXPECT_EQ(*std::max_element(h.active_at_checks.begin(), h.active_at_checks.end()), 2);
        EXPECT_EQ(h.options.active_count, 1);
        EXPECT_EQ(h.work.active_list[0], 1);  // the constraint left: parameter / row 1
        if (!general) {
            EXPECT_EQ(h.work.active_list[1], -1);
        }
    }
}

// One parameter: the Newton step from 0 (length 10) meets the bound 2.5, where the objective
// is lower than half-way, so the step stops on the bound; the convergence test releases it
// and the next steps reach the interior minimum.
TEST(MinimiserActiveSet, BoundReachedThenReleased)
{
    Harness h(pseudo_huber({1.0}), {0}, {-10}, {2.5});
    EXPECT_EQ(h.run(), 0);
    EXPECT_NEAR(h.point[0], 2.0, 1e-6);
    EXPECT_EQ(h.releases, 1);
    ASSERT_GE(h.active_at_checks.size(), 2u);
    EXPECT_EQ(h.active_at_checks[0], 1);  // on the bound at the first check
    EXPECT_EQ(h.options.active_count, 0);
    EXPECT_EQ(h.work.active_list[0], -1);
}

// A direction that meets a bound within 1e-5 fixes the parameter on the bound without a new
// evaluation of the objective.
TEST(MinimiserActiveSet, ShortStepToBoundActivatesIt)
{
    const TestFunction fn = quadratic({{1}}, {-5}, 0.0);  // minimum at 5, outside [0, 1]
    const double start = 1.0 - 1e-6;
    Harness h(fn, {start}, {0}, {1});
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.point[0], 1.0);
    EXPECT_EQ(h.f_calls, 1);  // only the start was evaluated
    EXPECT_EQ(h.work.objective, fn.f(&start));
    EXPECT_EQ(h.options.active_count, 1);
    EXPECT_EQ(h.work.active_list[0], 0);
    EXPECT_EQ(h.checks, 1);
}

// The step to a bound ends exactly on it, although x0 + A d computes to one unit in the last
// place beyond it here (0.525 + 0.17026194144838216 * 5.192 = 1.4090000000000003).
TEST(MinimiserActiveSet, StepToBoundEndsExactlyOnIt)
{
    Harness h(quadratic({{1}}, {-5.717}, 0.0), {0.525}, {no_lower}, {1.409});
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.point[0], 1.409);
    EXPECT_EQ(h.outside_evaluations, 0);
    EXPECT_EQ(h.options.active_count, 1);
}

// ---------------------------------------------------------------- edge cases

TEST(MinimiserEdges, AllParametersFixed)
{
    // Fixed parameters: gradient 0, Hessian the identity.
    TestFunction fn;
    fn.n = 3;
    fn.f = [](const double* x) { return 1.0 + x[0] + x[1] * x[1] + std::exp(x[2]); };
    fn.gradient = [](const double*, double* g) { g[0] = g[1] = g[2] = 0.0; };
    fn.hessian = [](const double*, double* hp) {
        for (int i = 0; i < 6; ++i) hp[i] = 0.0;
        hp[0] = hp[2] = hp[5] = 1.0;
    };
    const std::vector<double> start = {0.5, -2.0, 3.0};
    Harness h(fn, start, start, start);
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.point, start);
    EXPECT_EQ(h.checks, 1);  // converged in the first iteration
    EXPECT_EQ(h.f_calls, 1);
    EXPECT_EQ(h.ridge, 0.0);
}

TEST(MinimiserEdges, InfeasibleStartRefused)
{
    const TestFunction fn = quadratic({{2, 0}, {0, 2}}, {0, 0}, 0.0);
    struct Case {
        const char* what;
        std::vector<double> start;
        bool general;
        std::vector<std::vector<double>> A;
        std::vector<double> b;
        int equalities;
        int status;
    };
    const std::vector<Case> cases = {
        {"below a lower bound", {-0.5, 0.0}, false, {}, {}, 0, 5},
        {"above an upper bound", {0.0, 1.0 + 1e-15}, false, {}, {}, 0, 5},
        {"equality missed", {1.0, 1.0}, true, {{1, 1}}, {2.0 + 1e-10}, 1, 5},
        {"equality within 1e-12", {1.0, 1.0}, true, {{1, 1}, {1, 0}}, {2.0 + 1e-13, -5}, 1, 0},
        {"inequality violated", {1.0, 1.0}, true, {{1, 1}, {1, -1}}, {2.0, 1e-9}, 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h = c.general ? Harness(fn, c.start, c.A, c.b, c.equalities) : Harness(fn, c.start, {-0.25, -1.0}, {1.0, 1.0});
        EXPECT_EQ(h.run(), c.status);
        if (c.status == 5) {
            EXPECT_EQ(h.f_calls, 1);
            EXPECT_EQ(h.g_calls, 1);
            EXPECT_EQ(h.checks, 0);
            EXPECT_EQ(h.point, c.start);
        }
    }
}

// Hessian diag(-1, D, 0, ..., 0) in 30 parameters (q = 465 packed elements) with a zero
// gradient. The ridged pivot -1 + ridge*sqrt(1 + D^2)/465 turns positive first at the ridge
// chosen by D; the convergence test then answers 0 at once, and the full Hessian fails the
// final positive-definiteness test.
TEST(MinimiserEdges, RidgeSequenceAndCap)
{
    const int n = 30;
    const double q = n * (n + 1) / 2.0;
    const double sequence[] = {0.3125, 1.25, 5.0, 20.0, 80.0, 320.0};
    for (int j = 0; j <= 6; ++j) {
        // Threshold between the previous ridge and this one; past the cap for j = 6.
        const double target = j < 6 ? sequence[j] : 1280.0;
        const double previous = target / 4.0;
        // Past the cap D = 0: the shift is at most 320/465 and the pivot stays negative.
        const double norm = j < 6 ? q / std::sqrt(previous * target) : 1.0;
        const double D = std::sqrt(norm * norm - 1.0);
        SCOPED_TRACE(target);
        TestFunction fn;
        fn.n = n;
        fn.f = [](const double*) { return 1.0; };
        fn.gradient = [=](const double*, double* g) { std::fill(g, g + n, 0.0); };
        fn.hessian = [=](const double*, double* hp) {
            std::fill(hp, hp + n * (n + 1) / 2, 0.0);
            hp[0] = -1.0;
            hp[2] = D;
        };
        std::vector<double> start(n, 0.25);
        Harness h(fn, start, std::vector<double>(n, no_lower), std::vector<double>(n, no_upper));
        h.options.recompute_derivatives = j % 2;
        if (j < 6) {
            EXPECT_EQ(h.run(), 4);
            EXPECT_EQ(h.ridge, target);
            EXPECT_EQ(h.checks, 1);
            EXPECT_EQ(h.g_calls, 2 + j % 2);  // start, after the step, recomputed
        } else {
            EXPECT_EQ(h.run(), 3);
            EXPECT_EQ(h.ridge, 1280.0);
            EXPECT_EQ(h.checks, 0);
        }
    }
}

// After a good first iteration the Hessian turns into diag(-1, 0, ..., 0) in 30 parameters,
// which no ridge up to the cap repairs (the shift is at most 320/465): the call returns 3
// with the point restored to the start of the failing iteration. A NaN in the Hessian is
// never taken for a positive pivot and ends the same way.
TEST(MinimiserEdges, RidgeCapRestoresIterationStart)
{
    const int n = 30;
    for (const double bad : {0.0, std::nan("")}) {
        SCOPED_TRACE(bad);
        std::vector<std::vector<double>> Q(n, std::vector<double>(n, 0.0));
        std::vector<double> c(n);
        for (int i = 0; i < n; ++i) {
            Q[i][i] = 2.0;
            c[i] = -2.0 * (i + 1);  // minimum at (1, 2, ..., 30)
        }
        TestFunction fn = quadratic(Q, c, 0.0);
        auto calls = std::make_shared<int>(0);
        const auto good_hessian = fn.hessian;
        fn.hessian = [good_hessian, calls, bad](const double* x, double* hp) {
            if (++*calls <= 2) {
                good_hessian(x, hp);
            } else {
                std::fill(hp, hp + n * (n + 1) / 2, 0.0);
                hp[0] = -1.0;
                hp[4] = bad;  // element (2, 1)
            }
        };
        Harness h(fn, std::vector<double>(n, 0.5), std::vector<double>(n, no_lower), std::vector<double>(n, no_upper));
        h.problem.tolerance = -1.0;  // never converged
        EXPECT_EQ(h.run(), 3);
        EXPECT_EQ(h.ridge, 1280.0);
        // The first Newton step reached the minimum; the failing iteration started there.
        for (int i = 0; i < n; ++i) EXPECT_NEAR(h.point[i], i + 1.0, 1e-13);
        EXPECT_EQ(h.point, h.saved);
        EXPECT_EQ(h.checks, 2);
    }
}

// A Hessian of zeros: the unridged factorisation fails on pivot 0 <= 0 and the first ridged
// one uses the shift 1.0, so the step is the negative gradient.
TEST(MinimiserEdges, ZeroHessianTakesUnitShift)
{
    TestFunction fn;
    fn.n = 2;
    fn.f = [](const double* x) { return 3.0 * x[0] - 4.0 * x[1]; };
    fn.gradient = [](const double*, double* g) {
        g[0] = 3.0;
        g[1] = -4.0;
    };
    fn.hessian = [](const double*, double* hp) { hp[0] = hp[1] = hp[2] = 0.0; };
    Harness h(fn, {1.0, 2.0}, {no_lower, no_lower}, {no_upper, no_upper});
    h.always_converged = 1;
    EXPECT_EQ(h.run(), 4);  // ridged, and the zero Hessian is not positive definite
    EXPECT_EQ(h.ridge, 0.3125);
    EXPECT_EQ(h.point[0], 1.0 - 3.0);
    EXPECT_EQ(h.point[1], 2.0 + 4.0);
}

// x^4 - x^2 is concave near 0: the first iteration needs the ridge 1.25. From 0.1 the step
// lands where the Hessian is positive (0); from 0.01 it does not (4).
TEST(MinimiserEdges, FinalPositiveDefinitenessTest)
{
    TestFunction fn;
    fn.n = 1;
    fn.f = [](const double* x) { return x[0] * x[0] * x[0] * x[0] - x[0] * x[0]; };
    fn.gradient = [](const double* x, double* g) { g[0] = 4.0 * x[0] * x[0] * x[0] - 2.0 * x[0]; };
    fn.hessian = [](const double* x, double* hp) { hp[0] = 12.0 * x[0] * x[0] - 2.0; };
    const struct {
        double start;
        int status;
    } cases[] = {{0.1, 0}, {0.01, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        Harness h(fn, {c.start}, {no_lower}, {no_upper});
        h.always_converged = 1;
        EXPECT_EQ(h.run(), c.status);
        EXPECT_EQ(h.ridge, 1.25);
        EXPECT_GT(h.point[0], c.start);
    }
}

// A quadratic is minimised by the full Newton step (length min(A, 2)/2 = 1) in one iteration.
TEST(MinimiserEdges, FullNewtonStepOnQuadratic)
{
    const TestFunction fn = quadratic({{4, 1, 0}, {1, 3, 1}, {0, 1, 2}}, {-1, 2, -3}, 1.0);
    const std::vector<double> start = {10.0, -7.0, 3.0};
    Harness h(fn, start, {-100, -100, -100}, {100, 100, 100});
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.checks, 1);
    // Q x = -c solved by hand: x = (2/3, -5/3, 7/3).
    EXPECT_NEAR(h.point[0], 2.0 / 3.0, 1e-14);
    EXPECT_NEAR(h.point[1], -5.0 / 3.0, 1e-14);
    EXPECT_NEAR(h.point[2], 7.0 / 3.0, 1e-14);
    EXPECT_EQ(h.work.previous_objective, fn.f(start.data()));
    EXPECT_EQ(h.ridge, 0.0);
}

// Near the minimum of an objective far from zero the gain a Newton step promises falls below
// the objective's rounding, where its values cannot judge the step: the unridged step is taken
// whole, since the gradient still points the way to many more digits. A step that would
// raise the objective beyond its rounding is still refused.
TEST(MinimiserEdges, StepBelowTheObjectivesRoundingTakenWhole)
{
    // 1e6 + (x - 1)^2 - 1 from 1 + 1e-5: the step promises 1e-10, rounding is about 1e-10 too
    Harness h(quadratic({{2}}, {-2}, 1e6), {1.0 + 1e-5}, {no_lower}, {no_upper});
    h.problem.tolerance = 1e-30;
    EXPECT_EQ(h.run(), 0);
    EXPECT_NEAR(h.point[0], 1.0, 1e-15);
    EXPECT_EQ(h.checks, 1);

    // a Hessian 2000 times too small: the step still promises a gain below the rounding, but
    // overshoots and raises the objective by 1e-4; refused, the zero steps end the call there
    TestFunction wrong = quadratic({{2}}, {-2}, 1e6);
    wrong.hessian = [](const double*, double* hp) { hp[0] = 1e-3; };
    Harness r(wrong, {1.0 + 5e-6}, {no_lower}, {no_upper});
    r.problem.tolerance = 1e-30;
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.point[0], 1.0 + 5e-6);
}

TEST(MinimiserEdges, IterationLimitAndZeroSteps)
{
    {
        SCOPED_TRACE("iteration limit");
        Harness h(rosenbrock(0.0), {-1.2, 1.0}, {-5, -5}, {5, 5});
        h.options.iteration_limit = 3;
        EXPECT_EQ(h.run(), 1);
        EXPECT_EQ(h.checks, 3);
    }
    {
        // A flat objective with a nonzero gradient: every line search fails, and after n + 1
        // zero steps in a row the next one ends the call.
        SCOPED_TRACE("zero steps");
        TestFunction fn;
        fn.n = 2;
        fn.f = [](const double*) { return 7.0; };
        fn.gradient = [](const double*, double* g) {
            g[0] = 1.0;
            g[1] = 2.0;
        };
        fn.hessian = [](const double*, double* hp) {
            hp[0] = hp[2] = 1.0;
            hp[1] = 0.0;
        };
        const std::vector<double> start = {0.5, 0.5};
        Harness h(fn, start, {no_lower, no_lower}, {no_upper, no_upper});
        EXPECT_EQ(h.run(), 1);
        EXPECT_EQ(h.checks, 3);  // n + 1 zero steps checked, the (n + 2)-th returns
        EXPECT_EQ(h.work.objective, 7.0);
        // The failed search leaves the point at its last, shortest trial.
        EXPECT_LT(std::fabs(h.point[0] - start[0]), 1e-12);
        EXPECT_NE(h.point, start);
    }
}

TEST(MinimiserEdges, DefaultsFlagWritesDefaults)
{
    Harness h(quadratic({{1}}, {-1}, 0.0), {0.0}, {no_lower}, {no_upper});
    h.options.use_defaults = 1;
    h.options.iteration_limit = 0;  // would stop at once without the defaults
    h.options.no_extrapolation = 0;
    h.options.singularity_factor = 0.5;
    h.options.ridge_cap = 1.0;
    h.options.first_ridge = 2.0;
    h.options.ridge_factor = 9.0;
    h.options.recompute_derivatives = 1;
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.options.iteration_limit, 50);
    EXPECT_EQ(h.options.recompute_derivatives, 0);
    EXPECT_EQ(h.options.no_extrapolation, 1);
    EXPECT_EQ(h.options.singularity_factor, 1e-6);
    EXPECT_EQ(h.options.ridge_cap, 1024.0);
    EXPECT_EQ(h.options.first_ridge, 0.3125);
    EXPECT_EQ(h.options.ridge_factor, 4.0);
    EXPECT_EQ(h.point[0], 1.0);
}

// With extrapolation allowed the search lengthens an accepted step by 1.2 while the gain
// keeps up; the minimum found is the same.
TEST(MinimiserEdges, ExtrapolationReachesTheSameMinimum)
{
    const auto expected = read_fixture("minimiser_bounds.csv");
    for (auto& c : bounds_cases()) {
        SCOPED_TRACE(c.name);
        Harness h(c.fn, c.start, c.lower, c.upper);
        h.options.no_extrapolation = 0;
        EXPECT_EQ(h.run(), 0);
        const FixtureRow& e = expected.at(c.name);
        for (int i = 0; i < e.n; ++i) EXPECT_NEAR(h.point[i], e.x[i], 1e-6) << "parameter " << i;
        EXPECT_EQ(h.work.objective, c.fn.f(h.point.data()));
        EXPECT_EQ(h.problem.objective, h.work.objective);
    }
}

// A caller-supplied active list is used in place of one carved from the scratch area.
TEST(MinimiserEdges, CallerSuppliedActiveList)
{
    Harness h(quadratic({{4, 1}, {1, 3}}, {-1, -2}, 0.5), {0.5, 0.5}, {0.3, -1}, {2, 2});
    std::vector<std::int32_t> list(2, 7);
    h.work.active_list = list.data();
    h.problem.active_list = list.data();
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(list[0], 0);  // parameter 0 on its lower bound
    EXPECT_EQ(list[1], -1);
    EXPECT_EQ(h.point[0], 0.3);
}

}  // namespace
}  // namespace qel
