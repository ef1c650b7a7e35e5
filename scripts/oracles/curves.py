#!/usr/bin/python3
"""Reference values for the fitted-curve points and the kernel density curve.

Writes tests/fixtures/curves_points.csv, curves_density.csv, curves_kernel_data.csv,
curves_kernel.csv and curves_kernel_points.csv. Run once with /usr/bin/python3 from the
repository root; every value is written with 17 significant digits.

Oracles:
- curve points of fits with every parameter given: SciPy's pdf times N times the bin width at
  the abscissas the curve is drawn at (lo + k * step, both ends, and the mode when it lies
  strictly inside), for the normal, exponential, Weibull and gamma fits;
- the lognormal, beta, Johnson SB and SU curve heights: SciPy's pdf times N times the bin
  width at chosen points, 0 where the curve is cut (lognormal |z| > 5, outside the support);
- kernel percentiles: numpy's averaged inverted empirical distribution function (the same
  definition as R's quantile type 2; checked against Rscript when it is available);
- kernel AMISE: R(K)/(N h) + mu2^2 h^4 R(f'')/4 with h = c IQR / N^0.2 and R(f'') of the
  normal density whose interquartile range is the sample's, 3 / (8 sqrt(pi) sigma^5);
- kernel curve heights: the linearly binned data circularly convolved with the normal kernel
  sampled at the grid offsets (wrapped over the grid's span), times N times the bin width.
"""
import csv
import math
import os
import shutil
import subprocess

import numpy as np
from scipy import stats

HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "fixtures"))


def g17(v):
    return "%.17g" % float(v)


def write(name, header, rows):
    with open(os.path.join(FIX, name), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        for r in rows:
            w.writerow([c if isinstance(c, str) else g17(c) for c in r])


# ---- curve points of fits with every parameter given ----------------------------------------
# (case, scipy distribution, lo, hi, mode or None, N, bin width, points wanted). The cases and
# their request fields are repeated in tests/fitting/test_fit_curves.cpp.
weibull_mode = 0.0 + 2.0 * ((1.7 - 1.0) / 1.7) ** (1.0 / 1.7)
POINT_CASES = [
    ("normal", stats.norm(10.0, 2.0), 10.0 - 3.0 * 2.0, 10.0 + 3.0 * 2.0, 10.0, 50.0, 0.5, 200),
    ("exponential", stats.expon(1.0, 2.0), 1.0, 15.0, None, 80.0, 0.25, 60),
    ("weibull", stats.weibull_min(1.7, 0.0, 2.0), 0.0, 5.0, weibull_mode, 40.0, 0.2, 120),
    ("gamma", stats.gamma(2.5, 1.0, 1.5), 1.0, 12.0, 1.0 + 1.5 * 1.5, 40.0, 0.5, 90),
]


def abscissas(lo, hi, mode, n):
    inserted = 1 if (mode is not None and lo < mode < hi) else 0
    step = (hi - lo) / (n - 1 - inserted)
    xs = [lo] + [lo + k * step for k in range(1, n - 1 - inserted)] + [hi]
    if inserted:
        xs.append(mode)
    return sorted(set(xs))


rows = []
for name, dist, lo, hi, mode, n, h, count in POINT_CASES:
    for x in abscissas(lo, hi, mode, count):
        rows.append((name, x, dist.pdf(x) * n * h))
write("curves_points.csv", ["case", "x", "height"], rows)

# ---- density routines at chosen points -----------------------------------------------------
# (case, support test, scipy distribution, N, bin width, points)
rows = []
ln_theta, ln_zeta, ln_sigma = 2.0, 0.5, 0.6
for x in [2.0, 2.0 + 1e-9, 2.05, 2.3, 2.9, 3.6475, 4.5, 7.0, 15.0, 40.0]:
    d = x - ln_theta
    inside = ln_theta + abs(ln_theta) * 1e-7 < x and abs((math.log(d) - ln_zeta) / ln_sigma) <= 5
    y = stats.lognorm(ln_sigma, ln_theta, math.exp(ln_zeta)).pdf(x) * 120 * 0.25 if inside else 0.0
    rows.append(("lognormal", x, y))
b_theta, b_sigma, b_a, b_b = -1.0, 4.0, 2.3, 3.7
for x in [-1.5, -1.0, -0.999, -0.5, 0.3, 1.0, 2.2, 2.9999, 3.0, 3.5]:
    inside = b_theta + abs(b_theta) * 1e-7 < x < 3.0 - 3.0 * 1e-7
    y = stats.beta(b_a, b_b, b_theta, b_sigma).pdf(x) * 75 * 0.5 if inside else 0.0
    rows.append(("beta", x, y))
sb_theta, sb_sigma, sb_delta, sb_gamma = 5.0, 10.0, 1.3, -0.4
for x in [4.0, 5.0, 5.01, 6.0, 8.5, 10.0, 12.0, 14.99, 15.0, 16.0]:
    inside = sb_theta + abs(sb_theta) * 1e-7 < x < 15.0 - 15.0 * 1e-7
    y = stats.johnsonsb(sb_gamma, sb_delta, sb_theta, sb_sigma).pdf(x) * 64 * 0.2 if inside else 0.0
    rows.append(("sb", x, y))
su_theta, su_sigma, su_delta, su_gamma = 1.0, 2.0, 1.6, 0.7
for x in [-30.0, -8.0, -2.0, 0.0, 0.5, 1.0, 3.0, 9.0, 40.0]:
    y = stats.johnsonsu(su_gamma, su_delta, su_theta, su_sigma).pdf(x) * 90 * 0.1
    rows.append(("su", x, y))
write("curves_density.csv", ["case", "x", "height"], rows)

# ---- kernel density curve ------------------------------------------------------------------
rng = np.random.default_rng(20261214)
data = np.round(np.concatenate([rng.normal(20.0, 3.0, 30), rng.normal(28.0, 1.5, 12)]), 1)
data = np.concatenate([data, data[:5]])  # ties
write("curves_kernel_data.csv", ["x"], [(v,) for v in data])
x = np.sort(data)
N = len(x)
probs = [0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99]
pct = np.quantile(x, probs, method="averaged_inverted_cdf")
if shutil.which("Rscript"):
    script = ("x <- scan(file('stdin'), quiet=TRUE); cat(sprintf('%.17g', quantile(x, c("
              + ",".join(str(p) for p in probs) + "), type=2, names=FALSE)))")
    r = subprocess.run(["Rscript", "-e", script], input=" ".join(g17(v) for v in x),
                       capture_output=True, text=True, check=True)
    rq = [float(v) for v in r.stdout.split()]
    assert rq == list(pct), (rq, list(pct))
iqr = pct[5] - pct[3]
c = 0.78520352
h = c * iqr / N ** 0.2
sigma_ref = iqr / (2 * stats.norm.ppf(0.75))
rf2 = 3 / (8 * math.sqrt(math.pi) * sigma_ref ** 5)
amise = (1 / (2 * math.sqrt(math.pi))) / (N * h) + h ** 4 * rf2 / 4
bin_width = 0.5
rows = [("percentile_%g" % (100 * p), q) for p, q in zip(probs, pct)]
rows += [("amise", amise), ("n", N), ("bin_width", bin_width), ("c", c)]
write("curves_kernel.csv", ["name", "value"], rows)

# Grid of the kernel curve for 512 points: [min - R/2, max + R/2] in 256 steps, widened by R on
# both sides into 512 steps when 3h exceeds R/2.
lo_x, hi_x = x[0], x[-1]
R = hi_x - lo_x
g, q, H, W = 256, 64, R / 2, R
grid_lo, grid_hi = lo_x - H, hi_x + H
if 3 * h > H:
    grid_lo, grid_hi, g, q = grid_lo - W, grid_hi + W, 512, 192
d = (grid_hi - grid_lo) / g
grid = []
v = grid_lo
for k in range(g):
    grid.append(v)
    v += d
grid = np.array(grid)
counts = np.zeros(g)
for xi in x:
    u = (xi - grid_lo) / d
    k = int(u)
    f = u - math.floor(u)
    counts[k] += 1 - f
    counts[k + 1] += f
offsets = np.arange(g) * d
wrapped = sum(stats.norm.pdf(offsets + j * g * d, scale=h) + stats.norm.pdf(offsets - (j + 1) * g * d, scale=h)
              for j in range(0, 3))
# circular convolution of the bin weights with the kernel sampled at every lag
dens = np.array([sum(counts[m] * wrapped[(k - m) % g] for m in range(g)) for k in range(g)]) / N
margin = d * min(math.ceil(2.5 * h / d), q - 1)
a, b = lo_x - margin, hi_x + margin
rows = []
for k in range(g):
    if a <= grid[k] <= b:
        rows.append((grid[k], dens[k] * N * bin_width))
first = next(k for k in range(g) if grid[k] >= a)
last = max(k for k in range(g) if grid[k] <= b)
if first > 0 and grid[first] > a:
    t = (a - grid[first - 1]) / (grid[first] - grid[first - 1])
    rows.insert(0, (a, (dens[first - 1] + t * (dens[first] - dens[first - 1])) * N * bin_width))
if last < g - 1 and grid[last] < b:
    t = (b - grid[last]) / (grid[last + 1] - grid[last])
    rows.append((b, (dens[last] + t * (dens[last + 1] - dens[last])) * N * bin_width))
write("curves_kernel_points.csv", ["x", "height"], rows)
print("grid", g, "h", h, "H", H, "points", len(rows))
