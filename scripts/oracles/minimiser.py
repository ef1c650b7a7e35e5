#!/usr/bin/python3
"""Reference minima for the minimiser tests.

Bound-constrained problems are solved with SciPy's L-BFGS-B, problems with linear
constraints with SLSQP. Each answer is then polished by Newton's method on the KKT
system of the active set found there (free parameters only for bounds; Lagrange
multipliers for linear rows), the KKT signs are checked, and the polished answer must lie
within 1e-6 of the SciPy answer. The problems are kept in step with
tests/numeric/test_minimiser.cpp.

Writes tests/fixtures/minimiser_bounds.csv and tests/fixtures/minimiser_linear.csv:
name, n, x0, x1, x2, x3 (unused entries 0), fmin.
Run: /usr/bin/python3 scripts/oracles/minimiser.py
"""
import csv
import os

import numpy as np
from scipy.optimize import minimize

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "fixtures")
BIG = 1.7976931348623157e308


def g17(x):
    return "%.17g" % float(x)


def quadratic(Q, c, k):
    Q = np.array(Q, float)
    c = np.array(c, float)
    return (lambda x: 0.5 * x @ Q @ x + c @ x + k,
            lambda x: Q @ x + c,
            lambda x: Q)


def rosenbrock(offset):
    def f(x):
        return 100.0 * (x[1] - x[0] ** 2) ** 2 + (1 - x[0]) ** 2 + offset

    def g(x):
        return np.array([-400.0 * x[0] * (x[1] - x[0] ** 2) - 2 * (1 - x[0]),
                         200.0 * (x[1] - x[0] ** 2)])

    def h(x):
        return np.array([[1200.0 * x[0] ** 2 - 400.0 * x[1] + 2, -400.0 * x[0]],
                         [-400.0 * x[0], 200.0]])
    return f, g, h


def logsumexp_problem():
    # log(e^(x0+x1) + e^(x0-x2) + e^(-x1+2 x2) + e^(1-x0)) + 0.05 |x|^2
    A = np.array([[1.0, 1.0, 0.0], [1.0, 0.0, -1.0], [0.0, -1.0, 2.0], [-1.0, 0.0, 0.0]])
    b = np.array([0.0, 0.0, 0.0, 1.0])

    def f(x):
        z = A @ x + b
        m = z.max()
        return m + np.log(np.exp(z - m).sum()) + 0.05 * x @ x

    def g(x):
        z = A @ x + b
        p = np.exp(z - z.max())
        p /= p.sum()
        return A.T @ p + 0.1 * x

    def h(x):
        z = A @ x + b
        p = np.exp(z - z.max())
        p /= p.sum()
        return A.T @ (np.diag(p) - np.outer(p, p)) @ A + 0.1 * np.eye(3)
    return f, g, h


# name: (f, g, h, start, lower, upper); None = no bound.
BOUNDS = {
    "quad2_lower": quadratic([[4.0, 1.0], [1.0, 3.0]], [-1.0, -2.0], 0.5)
    + ([0.5, 0.5], [0.3, -1.0], [2.0, 2.0]),
    "quad3_mixed": quadratic([[5.0, 1.0, 0.5], [1.0, 4.0, 1.0], [0.5, 1.0, 3.0]],
                             [-20.0, 8.0, -1.0], 3.0)
    + ([0.0, 0.0, 0.0], [-1.0, -1.0, None], [2.0, 1.0, None]),
    "quad4_interior": quadratic([[6.0, 2.0, 1.0, 0.0], [2.0, 5.0, 2.0, 1.0],
                                 [1.0, 2.0, 4.0, 1.0], [0.0, 1.0, 1.0, 3.0]],
                                [1.0, -2.0, 3.0, -4.0], 10.0)
    + ([1.0, 1.0, 1.0, 1.0], [-5.0, None, -5.0, None], [5.0, 5.0, None, None]),
    "quad2_start_on_bound": quadratic([[2.0, 0.5], [0.5, 1.0]], [3.0, -1.0], 2.0)
    + ([0.0, 0.0], [0.0, -3.0], [4.0, 3.0]),
    "rosen_bounded": rosenbrock(0.0) + ([-1.2, 1.0], [-1.5, -0.5], [0.5, 2.0]),
    "rosen_interior": rosenbrock(1.0) + ([-1.2, 1.0], [-2.0, -1.0], [2.0, 3.0]),
    "rosen_upper_y": rosenbrock(0.0) + ([-1.2, 0.5], [None, None], [None, 0.64]),
    "logsumexp3": logsumexp_problem() + ([0.5, 0.5, 0.0], [0.2, -0.5, -2.0], [3.0, 3.0, 0.1]),
}

# name: (f, g, h, start, A rows, b, equality count); rows A x = b first, then A x >= b.
LINEAR = {
    "quad3_sum_one": quadratic(np.eye(3), [-1.0, -2.0, 0.5], 1.0)
    + ([1.0, 0.0, 0.0], [[1.0, 1.0, 1.0]], [1.0], 1),
    "quad3_two_inequalities": quadratic([[3.0, 1.0, 0.0], [1.0, 2.0, 0.5], [0.0, 0.5, 1.5]],
                                        [1.0, 1.0, -1.0], 4.0)
    + ([3.0, 3.0, 3.0], [[1.0, 2.0, 0.0], [1.0, -1.0, 1.0], [0.0, 0.0, 1.0]],
       [4.0, -1.0, -2.0], 0),
    "quad4_mixed": quadratic(np.diag([2.0, 3.0, 1.0, 4.0]), [-2.0, 1.0, -3.0, 0.5], 0.0)
    + ([1.0, 0.5, 1.5, 1.0], [[1.0, 1.0, 1.0, 1.0], [1.0, 0.0, -1.0, 0.0],
                              [0.0, -1.0, 0.0, 0.0], [0.0, 0.0, -1.0, 0.0]],
       [4.0, -1.0, -0.5, -2.0], 1),
    "rosen_half_plane": rosenbrock(1.0) + ([-1.2, 1.0], [[-1.0, -1.0]], [-1.0], 0),
}


def polish_bounds(f, g, h, x, lo, hi):
    n = len(x)
    x = x.copy()
    fixed = []
    for i in range(n):
        if lo[i] is not None and abs(x[i] - lo[i]) < 1e-7:
            x[i] = lo[i]
            fixed.append(i)
        elif hi[i] is not None and abs(x[i] - hi[i]) < 1e-7:
            x[i] = hi[i]
            fixed.append(i)
    free = [i for i in range(n) if i not in fixed]
    for _ in range(60):
        if not free:
            break
        gr = g(x)[free]
        H = h(x)[np.ix_(free, free)]
        step = np.linalg.solve(H, gr)
        x[free] -= step
        if np.abs(step).max() < 1e-17 * (1 + np.abs(x).max()):
            break
    gr = g(x)
    for i in fixed:  # the gradient must push against the active bound
        at_lower = lo[i] is not None and x[i] == lo[i]
        assert (gr[i] >= -1e-9) if at_lower else (gr[i] <= 1e-9), (i, gr[i])
    assert all(np.abs(gr[free]) < 1e-9)
    return x


def polish_linear(f, g, h, x, A, b, neq):
    A = np.array(A, float)
    b = np.array(b, float)
    r = A @ x - b
    active = [i for i in range(len(b)) if i < neq or abs(r[i]) < 1e-7]
    Aa = A[active]
    n = len(x)
    lam = np.zeros(len(active))
    x = x.copy()
    for _ in range(60):
        K = np.block([[h(x), -Aa.T], [-Aa, np.zeros((len(active), len(active)))]])
        rhs = -np.concatenate([g(x) - Aa.T @ lam, -(Aa @ x - b[active])])
        step = np.linalg.solve(K, rhs)
        x += step[:n]
        lam += step[n:]
        if np.abs(step).max() < 1e-17 * (1 + np.abs(x).max()):
            break
    for j, i in enumerate(active):
        if i >= neq:
            assert lam[j] >= -1e-9, (i, lam[j])
    assert all(A[neq:] @ x - b[neq:] >= -1e-12)
    return x


def write(name, rows):
    with open(os.path.join(OUT, name), "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(["name", "n", "x0", "x1", "x2", "x3", "fmin"])
        for r in rows:
            w.writerow(r)


def main():
    rows = []
    for name, (f, g, h, start, lo, hi) in BOUNDS.items():
        res = minimize(f, np.array(start, float), jac=g, method="L-BFGS-B",
                       bounds=list(zip(lo, hi)),
                       options={"ftol": 0.0, "gtol": 0.0, "maxiter": 10000, "maxcor": 20})
        x = polish_bounds(f, g, h, res.x, lo, hi)
        assert np.abs(x - res.x).max() < 1e-6, (name, x, res.x)
        assert abs(f(x) - res.fun) <= 1e-10 * max(1.0, abs(f(x))), name
        xs = list(x) + [0.0] * (4 - len(x))
        rows.append([name, len(x)] + [g17(v) for v in xs] + [g17(f(x))])
    write("minimiser_bounds.csv", rows)

    rows = []
    for name, (f, g, h, start, A, b, neq) in LINEAR.items():
        An = np.array(A, float)
        bn = np.array(b, float)
        cons = [{"type": "eq" if i < neq else "ineq",
                 "fun": (lambda x, i=i: An[i] @ x - bn[i]),
                 "jac": (lambda x, i=i: An[i])} for i in range(len(b))]
        res = minimize(f, np.array(start, float), jac=g, method="SLSQP", constraints=cons,
                       options={"ftol": 1e-16, "maxiter": 1000})
        x = polish_linear(f, g, h, res.x, A, b, neq)
        assert np.abs(x - res.x).max() < 1e-6, (name, x, res.x)
        xs = list(x) + [0.0] * (4 - len(x))
        rows.append([name, len(x)] + [g17(v) for v in xs] + [g17(f(x))])
    write("minimiser_linear.csv", rows)


if __name__ == "__main__":
    main()
