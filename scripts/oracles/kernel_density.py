#!/usr/bin/python3
"""Reference values for the binned kernel density, its real FFT, the reflection at bounds,
the mixed-radix FFT and the Sheather-Jones bandwidth.

Writes tests/fixtures/fft_values.csv, kde_rfft.csv, kde_data.csv, kde_cases.csv,
kde_values.csv, kde_reflect.csv, kde_sj_data.csv and kde_sj.csv. Run once with
/usr/bin/python3 from the repository root (R with KernSmooth gives the bw.SJ and dpik
columns through Rscript). Every value is written with 17 significant digits.

Oracles:
- transforms: numpy.fft (unnormalised; the sign of isn is the sign of the exponent);
- kernel density: (a) the linearly binned weights circularly convolved with the normal
  kernel sampled at the grid offsets, (b) the exact unbinned kernel sum at the grid points;
- reflection: the density plus its linear interpolate at the mirror point, taken over the
  support zone, with zero off the grid;
- Sheather-Jones: (1) the same bandwidth equation on the same bins with direct O(m^2) lag
  sums, solved by brentq; (2) the exact pairwise equation on the raw data with the same
  normal-reference pilots; (3) R bw.SJ(method = "ste").
"""
import csv
import math
import os
import subprocess

import numpy as np
from scipy import optimize

HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "fixtures"))


def g17(v):
    return "%.17g" % float(v)


def write(name, header, rows):
    with open(os.path.join(FIX, name), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        for r in rows:
            w.writerow([r[0]] + [v if isinstance(v, (int, str)) else g17(v) for v in r[1:]])


# Test inputs that the C++ side rebuilds exactly (integer arithmetic, one rounded division).
def input_re(t):
    return ((t * 7919 + 13) % 2003) / 2003.0 - 0.5


def input_im(t):
    return ((t * 104729 + 7) % 1999) / 1999.0 - 0.5


# ---------------------------------------------------------------- mixed-radix FFT
rows = []
for n in [2, 7, 8, 11, 12, 13, 23, 50, 64, 105, 209, 441, 1024, 1584]:
    z = np.array([complex(input_re(t), input_im(t)) for t in range(n)])
    for isn in (-1, 1):
        out = np.fft.fft(z) if isn < 0 else np.fft.ifft(z) * n
        keep = range(n) if n <= 50 else [k for k in range(n) if k % 31 == 0 or k == 1 or k == n - 1]
        for k in keep:
            rows.append(("1d", n, 1, isn, k, out[k].real, out[k].imag))
# two dimensions, inner 12 by outer 10, stride 2: zfft over each dimension in turn
n1, n2 = 12, 10
z = np.array([complex(input_re(t), input_im(t)) for t in range(n1 * n2)]).reshape(n2, n1)
out = np.fft.fft2(z).reshape(-1)
for k in range(n1 * n2):
    rows.append(("2d", n1, n2, -2, k, out[k].real, out[k].imag))
write("fft_values.csv", ["case", "n1", "n2", "isn", "k", "re", "im"], rows)

# ---------------------------------------------------------------- packed real FFT
rows = []
for m in [8, 64, 256]:
    v = np.array([input_re(t) for t in range(m)])
    F = np.fft.rfft(v) / m
    packed = np.zeros(m)
    packed[0] = F[0].real
    packed[m // 2] = F[m // 2].real
    for j in range(1, m // 2):
        packed[j] = F[j].real
        packed[m // 2 + j] = F[j].imag
    for j in range(m):
        rows.append((m, j, packed[j]))
write("kde_rfft.csv", ["m", "j", "packed"], rows)

# ---------------------------------------------------------------- kernel density
rng = np.random.default_rng(20240521)
n = 150
x = np.concatenate([rng.normal(10.0, 1.5, 100), rng.normal(15.0, 0.8, 50)])
weights = rng.uniform(0.5, 2.0, n)
multipliers = rng.integers(1, 4, n).astype(float)
write("kde_data.csv", ["x", "weight", "multiplier"], [(g17(x[i]), weights[i], multipliers[i]) for i in range(n)])

SQRT2PI = math.sqrt(2.0 * math.pi)


def kernel(kind, u, h):
    u = np.asarray(u, dtype=float)
    if kind == 1:
        return np.exp(-0.5 * (u / h) ** 2) / (h * SQRT2PI)
    a = np.abs(u) / h
    if kind == 2:
        return np.where(a < 1.0, (1.0 - a) / h, 0.0)
    return np.where(a < 1.0, 0.75 * (1.0 - a * a) / h, 0.0)


def make_grid(lo, d, m):
    g = [lo]
    for _ in range(m - 1):
        g.append(g[-1] + d)
    return np.array(g)


def linear_bins(xs, mass, lo, d, m):
    c = np.zeros(m)
    for xi, mi in zip(xs, mass):
        u = (xi - lo) / d
        i = int(u)  # toward zero
        f = u - math.floor(u)
        if i < m - 1:
            c[i] += mi * (1.0 - f)
            c[i + 1] += mi * f
    return c


cases = []  # name, kernel, h, lo, hi, m, weighted
cases.append(("normal", 1, 0.6, 4.0, 20.0, 128, 0))             # h/d = 4.8
cases.append(("normal_weighted", 1, 0.5, 4.0, 20.0, 128, 1))    # h/d = 4
cases.append(("triangular", 2, 1.5, 4.0, 20.0, 128, 0))    # h/d = 12
cases.append(("quadratic", 3, 2.0, 4.0, 20.0, 128, 1))     # h/d = 16
rows = []
for name, kind, h, lo, hi, m, weighted in cases:
    d = (hi - lo) / m
    grid = make_grid(lo, d, m)
    mass = weights * multipliers if weighted else np.ones(n)
    W = weights.sum() if weighted else float(n)
    exact = np.array([np.sum(mass * kernel(kind, gk - x, h)) / W for gk in grid])
    conv = np.full(m, np.nan)
    if kind == 1:
        c = linear_bins(x, mass, lo, d, m) / (W * d)
        conv = np.zeros(m)
        for k in range(m):
            s = 0.0
            for p in range(-2, 3):
                s += np.sum(c * kernel(1, ((k - np.arange(m)) + p * m) * d, h)) * d
            conv[k] = s
    for k in range(m):
        rows.append((name, k, conv[k], exact[k]))
write("kde_cases.csv", ["case", "kernel", "h", "lo", "hi", "m", "weighted"],
      [(c[0], c[1], c[2], c[3], c[4], c[5], c[6]) for c in cases])
write("kde_values.csv", ["case", "k", "convolution", "exact"], rows)

# ---------------------------------------------------------------- reflection at bounds
m = 64
lo, hi = 0.0, 16.0
d = (hi - lo) / m
grid = make_grid(lo, d, m)
# an arbitrary smooth vector standing for an estimate of data on [4, 11]
dens = np.array([math.exp(-0.5 * ((gk - 7.5) / 1.7) ** 2) * (1.0 + 0.1 * math.sin(gk)) for gk in grid])
dlo, dhi, h = 4.0, 11.0, 0.5


def reflect(kind, a, b, den):
    den = den.copy()
    at = lambda k: den[k] if 0 <= k < m else 0.0
    reach = 3 * h if kind == 1 else h
    w, B = dlo - reach, dhi + reach
    lower = a is not None and a > grid[0]
    upper = b is not None and b < grid[m - 1]
    if lower and upper:
        if a <= w:
            lower = False
        elif b >= B:
            upper = False
        elif b < 2 * a - w or a > 2 * b - B:
            return None
    dd = grid[1] - grid[0]
    if lower:
        idx = next(k for k in range(m) if grid[k] >= a)
        N = math.floor((w - grid[0]) / dd)
        on_grid = grid[idx] == a
        orig = den.copy()
        for t in range(idx, m):
            p = (2 * a - grid[0]) / dd - t
            if (p >= N) if on_grid else (p > N):
                k = math.floor(p)
                v = p - k
                den[t] += (1 - v) * (orig[k] if 0 <= k < m else 0.0) + v * (orig[k + 1] if 0 <= k + 1 < m else 0.0)
        den[:idx] = 0.0
    if upper:
        idx = max(k for k in range(m) if grid[k] <= b)
        N = math.floor((B - grid[0]) / dd)
        if N < m - 2:
            N += 1
        orig = den.copy()
        for i in range(idx, -1, -1):
            p = (2 * b - grid[0]) / dd - i
            j = math.floor(p)
            if j <= N and j < m:
                v = p - j
                den[i] += (1 - v) * (orig[j] if j < m else 0.0) + v * (orig[j + 1] if j + 1 < m else 0.0)
        den[idx + 1:] = 0.0
    return den


MISSING = "missing"
rcases = [("lower_between", 1, 4.3, None), ("lower_on_grid", 1, grid[18], None),
          ("upper_high_fraction", 1, None, 11.9), ("upper_low_fraction", 2, None, 11.05),
          ("upper_on_grid", 3, None, grid[44]), ("both", 1, 3.9, 12.2), ("lower_only_of_both", 1, 1.0, 11.4)]
rows = [("input", 0, MISSING, MISSING, k, dens[k]) for k in range(m)]  # the density reflected
for name, kind, a, b in rcases:
    out = reflect(kind, a, b, dens)
    for k in range(m):
        rows.append((name, kind, MISSING if a is None else g17(a), MISSING if b is None else g17(b), k, out[k]))
write("kde_reflect.csv", ["case", "kernel", "a", "b", "k", "value"], rows)

# ---------------------------------------------------------------- Sheather-Jones
sj_sets = {
    "bimodal": np.concatenate([rng.normal(0.0, 1.0, 200), rng.normal(4.0, 0.6, 100)]),
    "lognormal": rng.lognormal(0.0, 0.5, 400),
}
write("kde_sj_data.csv", ["case", "x"], [(k, v) for k, xs in sj_sets.items() for v in xs])


def phi(z):
    return np.exp(-0.5 * z * z) / SQRT2PI


def he4(z):
    return z ** 4 - 6 * z ** 2 + 3


def he6(z):
    return z ** 6 - 15 * z ** 4 + 45 * z ** 2 - 15


RPHI = 1.0 / (2.0 * math.sqrt(math.pi))


def sj_equation(psi4, psi6, t0, sigma):
    a = (6.0 / (t0 * SQRT2PI * 15.0 * sigma ** -7 / (16.0 * math.sqrt(math.pi)))) ** (1 / 7)
    b = (30.0 / (t0 * SQRT2PI * 105.0 * sigma ** -9 / (32.0 * math.sqrt(math.pi)))) ** (1 / 9)
    T = (psi4(a) * 6.0 / SQRT2PI / psi6(b) / RPHI) ** (1 / 7)
    return lambda hh: hh - (RPHI / (t0 * psi4(T * hh ** (5 / 7)))) ** 0.2


def bracket_root(res, hmin, hmax, nh):
    lg = [math.log10(hmin)]
    step = (math.log10(hmax) - lg[0]) / (nh - 1)
    hs = [hmin]
    for k in range(1, nh):
        lg.append(lg[-1] + step)
        hs.append(10.0 ** lg[-1])
    r = [res(v) for v in hs]
    for k in range(nh - 1, 0, -1):
        if r[k] > 0 and r[k - 1] < 0:
            return optimize.brentq(res, hs[k - 1], hs[k], xtol=1e-15, rtol=1e-15, maxiter=500)
    return None


rows = []
for name, xs in sj_sets.items():
    nn = len(xs)
    mb = 401
    lo, hi = xs.min(), xs.max()
    G = (hi - lo) / (mb - 1)
    c = np.zeros(mb)
    for xi in xs:  # linear binning onto the bin centres, the ends at the extremes
        u = (xi - lo) / G
        i = min(int(u), mb - 2)
        f = u - i
        c[i] += 1.0 - f
        c[i + 1] += f
    gx = lo + np.arange(mb) * G
    t0, t1, t2 = c.sum(), (c * gx).sum(), (c * gx * gx).sum()
    sigma_b = math.sqrt((t2 - t1 * t1 / t0) / t0)
    K = np.array([np.dot(c[: mb - dd], c[dd:]) * (1.0 if dd == 0 else 2.0) for dd in range(mb)])
    lags = np.arange(mb) * G
    psi4b = lambda g: np.sum(K * he4(lags / g) * phi(lags / g)) / (t0 * t0 * g ** 5)
    psi6b = lambda g: -np.sum(K * he6(lags / g) * phi(lags / g)) / (t0 * t0 * g ** 7)
    hmax = 2.0 * 1.06 * np.std(xs) * nn ** -0.2
    hmin = hmax / 18.0
    binned = bracket_root(sj_equation(psi4b, psi6b, t0, sigma_b), hmin, hmax, 21)

    diffs = (xs[:, None] - xs[None, :]).ravel()
    psi4e = lambda g: np.sum(he4(diffs / g) * phi(diffs / g)) / (nn * nn * g ** 5)
    psi6e = lambda g: -np.sum(he6(diffs / g) * phi(diffs / g)) / (nn * nn * g ** 7)
    exact = bracket_root(sj_equation(psi4e, psi6e, float(nn), float(np.std(xs))), hmin, hmax, 21)

    src = "x <- c(%s); cat(sprintf('%%.17g', bw.SJ(x, method = 'ste')))" % ",".join(g17(v) for v in xs)
    r_ste = float(subprocess.run(["Rscript", "-e", src], capture_output=True, text=True, check=True).stdout)
    rows.append((name, lo, hi, hmax, hmin, 21, binned, exact, r_ste))
write("kde_sj.csv", ["case", "lo", "hi", "h_max", "h_min", "n_h", "same_equations", "exact_pairwise", "r_bw_sj_ste"],
      rows)
