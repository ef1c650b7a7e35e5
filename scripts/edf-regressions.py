#!/usr/bin/python3
"""Critical-value regressions of the EDF tests with estimated parameters.

Drives build/bin/edfsim (our own fitters and EDF statistics) over the simulation grid, fits
log(critical value) at each of the eleven levels as a linear combination of the terms of
each table (level-specific coefficients for the row terms, common ones for the shared
terms) by one least-squares problem per table, and writes the tables and the check report
univariate/edf_regressions_report.txt. A table whose regression misses the simulated values
at the grid points by more than the bounds of check (a) is written instead as the simulated
critical values on the grid, which the C++ code interpolates bilinearly in (n^-1/2,
ln shape), keeping the edge values outside the grid.

Two groups of cases, each with its own tables file and part of the report:
  main    univariate/edf_coefficients.inc: every sample whose fit succeeds counts;
  region  univariate/edf_region_tables.inc: the cases that estimate the threshold with the
          shape (gamma and Weibull 6 and 7). Only the samples the tests report on count
          (fit and statistics succeed, the fitted shape lies in the tests' range); the
          critical values are the quantiles given the fitted shape (the tested samples of
          every true shape at the same n, pooled, binned by their fitted shape), and a grid
          point serves when its cell holds REGION_MIN_TESTED samples, however many fits fail
          there (a test is only asked of a sample whose fit succeeded). Where a curve's
          interpolation weighs a point that does not serve, the members find its p-values by
          a parametric bootstrap. The tested samples are kept in build/edfsim-samples (about
          0.2 GB with --region-reps 20000).

    scripts/edf-regressions.py [--group main|region|all] [--reps N] [--region-reps N]
                               [--region-draws N] [--jobs J] [--edfsim PATH] [--families gamma,...]

Run with `nice -n 10`. Needs python3-numpy. Deterministic: one random stream per grid point,
seeded 20250101 + 1000 * case + grid index; the output does not depend on --jobs. A run of
one group keeps the other group's tables and part of the report as they are.
"""
import argparse
import math
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
LEVELS = [0.5, 0.25, 0.2, 0.15, 0.1, 0.05, 0.025, 0.01, 0.005, 0.0025, 0.001]
N_GRID = [10, 12, 15, 20, 25, 30, 40, 50, 75, 100, 200, 500]
SHAPES = {
    4: [1.1, 1.25, 1.5, 2, 2.5, 3, 4, 6, 10, 20, 50],  # gamma alpha
    3: [2.1, 2.5, 3, 3.5, 4, 5, 7, 10, 20],  # Weibull c
    1: [0.1, 0.2, 0.3, 0.5, 0.7, 0.85, 1, 1.25, 1.5, 2, 2.5, 2.9],  # lognormal sigma
}
BETA_SHAPES = [0.5, 0.75, 1, 1.5, 2, 3, 4, 4.9]
CASES = {4: [1, 2, 3, 4, 5], 1: [4, 5, 6, 7], 3: [4, 5], 5: [3]}
# The region group: threshold and shape estimated together (gamma and Weibull 6 and 7).
REGION_CASES = {4: [6, 7], 3: [6, 7]}
# Its shapes reach far past the main grid: the top cell holds every larger fitted shape (the
# gamma tends to the normal, the Weibull to the smallest extreme value law), so no fitted
# shape falls off the table. The Weibull stops at c = 30: beyond it almost every fit with
# the threshold estimated fails (all of them from c = 50 with the scale given).
REGION_SHAPES = {
    4: [1.1, 1.25, 1.5, 2, 2.5, 3, 4, 6, 10, 20, 50, 1000],
    3: [2.1, 2.5, 3, 3.5, 4, 5, 7, 10, 20, 30],
}
# A grid point serves when its cell holds at least REGION_MIN_TESTED samples for its
# quantiles, whatever the share of fits that fail: a p-value is only asked of a sample whose
# fit succeeded, and the quantiles are those of such samples. Where the cells cannot hold,
# the members find the p-values by a parametric bootstrap.
REGION_MIN_TESTED = 4000
# Grid points whose cells hold enough samples but whose critical values do not keep the size
# of the tests at the true shapes there (scripts/edf-size.py, univariate/edf_size_report.txt):
# the pooled cell mixes samples of other true shapes. Gamma case 6 at alpha 1.2 and 20
# observations rejected 3.0% at 5% by A-squared and 0.25% at 1%. Gamma case 7 at 10
# observations and fitted alpha above 4: at alpha 200 (where under 1% of the fits end above
# alpha 1) the cells rejected 25-32% at 10%, the bootstrap about 17%, and it keeps the size at
# alpha 5 and 20. They do not serve: the members bootstrap there.
SIZE_BOOTSTRAP = {(4, 6): {(n, s) for n in (15, 20, 25) for s in (1.1, 1.25)},
                  (4, 7): {(10, s) for s in (6, 10, 20, 50, 1000)}}
NAMES = {1: "lognormal", 2: "exponential", 3: "weibull", 4: "gamma", 5: "beta"}
STATS = ["d", "w2", "a2"]
SEED = 20250101
# Tables fitted but not written: the members then give no p-values for these cases.
EXCLUDED = {}


def is_region_case(code, case):
    return case in REGION_CASES.get(code, [])


# Further validation points of the region cases for check (b), inside the region where it
# is narrow and near its edges (another seed).
REGION_VALIDATION = {
    (4, 6): [(14, 5), (35, 3.5), (45, 2.2), (120, 1.4)],
    (4, 7): [(90, 5), (120, 2.2), (150, 3.5), (300, 8)],
    (3, 6): [(13, 3), (27, 4.5), (60, 2.3), (300, 15)],
    (3, 7): [(13, 3), (27, 4.5), (60, 2.3), (300, 15)],
}

# The served grid points of each region case, {(code, case): {"n": [...], "shapes": [...],
# "served": set of (n, shape)}}, filled as the region group is simulated.
SERVED = {}


def locate_served(region, n, shape):
    """The grid points the interpolation at (n, shape) weighs, as the C++ code finds them."""
    i, wx = locate([1 / math.sqrt(v) for v in region["n"]], 1 / math.sqrt(n))
    j, wy = locate([math.log(v) for v in region["shapes"]], math.log(shape))
    points = []
    for a, wa in ((i, 1 - wx), (i + 1, wx)):
        for b, wb in ((j, 1 - wy), (j + 1, wy)):
            if wa > 0 and wb > 0:
                points.append((region["n"][a], region["shapes"][b]))
    return points


def in_region(code, case, n, shape):
    region = SERVED.get((code, case))
    if region is None:
        return True
    return all(p in region["served"] for p in locate_served(region, n, shape))


def shape_pairs(code, shapes=None):
    if code == 5:
        # beta(a, b) and beta(b, a) mirror each other: the statistics and fits agree
        grid = shapes or BETA_SHAPES
        return [(a, b) for a in grid for b in grid if a <= b]
    return [(s, 0.0) for s in (shapes or SHAPES[code])]


# Points added to a case's grid where its critical values change fast, in rounds of new
# shapes (at every n of the grid) or new n (at every shape so far); the points of each round
# come after the original grid and the earlier rounds, so that the seeds of the others stay
# as they were.
EXTRA_ROUNDS = {
    # lognormal case 6: the steep rise between sigma = 0.5 and 0.85; within it the tail
    # quantiles at n = 15-20 climb fastest between sigma = 0.55 and 0.65 (where the share of
    # fits with a threshold close to the smallest value passes the level) and peak in n
    # between 15 and 20
    (1, 6): [("shapes", [0.4, 0.55, 0.65, 0.775]), ("shapes", [0.575, 0.625]), ("shapes", [0.5875, 0.6125]), ("n", [16, 18])],
}


def grid(code, case, n_grid=None, shapes=None, seed=SEED):
    points = []
    ns = list(n_grid or N_GRID)
    pairs = shape_pairs(code, shapes)

    def add(n, s1, s2):
        points.append((code, case, n, s1, s2, seed + 1000 * case + len(points)))

    for n in ns:
        for s1, s2 in pairs:
            add(n, s1, s2)
    if shapes is None:
        for kind, values in EXTRA_ROUNDS.get((code, case), []):
            if kind == "shapes":
                for n in ns:
                    for s1 in values:
                        add(n, s1, 0.0)
                pairs = pairs + [(s1, 0.0) for s1 in values]
            else:
                for n in values:
                    for s1, s2 in pairs:
                        add(n, s1, s2)
                ns = ns + list(values)
    return points


CACHE = {}


def samples_file(point):
    """Where the region group's draws keep the tested samples of a point."""
    return os.path.join(SAMPLES_DIR, "%d_%d_%g_%r_%d.f32" % (point[0], point[1], point[2], point[3], point[5]))


def run_edfsim(edfsim, points, reps, jobs, draws=0):
    """One output record per point, in the order of `points` (cached by point and counts).
    With `draws`, only the samples the tests report on count: up to `draws` draws until
    `reps` of them, which are also kept in the point's samples file."""
    key = reps if not draws else (reps, draws)
    todo = [p for p in points if (p, key) not in CACHE or (draws and not os.path.exists(samples_file(p)))]
    if todo:
        for p, line in zip(todo, simulate(edfsim, todo, reps, jobs, draws)):
            CACHE[(p, key)] = line
            if CACHE_FILE:
                with open(CACHE_FILE, "a") as out:
                    out.write("%r|%r|%s\n" % (p, key, line))
    return [parse(CACHE[(p, key)]) for p in points]


CACHE_FILE = None
SAMPLES_DIR = os.path.join(ROOT, "build", "edfsim-samples")


def load_cache(path):
    global CACHE_FILE
    CACHE_FILE = path
    if os.path.exists(path):
        for text in open(path):
            point, key, line = text.rstrip("\n").split("|")
            CACHE[(eval(point), eval(key))] = line


def simulate(edfsim, points, reps, jobs, draws=0):
    chunks = [points[k::jobs] for k in range(jobs)]
    if draws:
        os.makedirs(SAMPLES_DIR, exist_ok=True)

    def work(chunk):
        text = "".join("%d %d %d %r %r %d %d %d%s\n" % (c, k, n, s1, s2, seed, reps, draws, " " + samples_file(p) if draws else "")
                       for p in chunk for c, k, n, s1, s2, seed in [p])
        out = subprocess.run([edfsim], input=text, capture_output=True, text=True, check=True).stdout
        return out.strip().split("\n") if out.strip() else []

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(work, chunks))
    lines = [None] * len(points)
    for k, chunk_lines in enumerate(results):
        for j, line in enumerate(chunk_lines):
            lines[k + j * jobs] = line
    return lines


def parse(line):
    """reps: the draws; failures: failed fits or statistics; untested: samples whose fitted
    shape the tests do not take (left out only with the region group's draws)."""
    f = line.split(",")
    r = {"code": int(f[0]), "case": int(f[1]), "n": float(f[2]), "s1": float(f[3]), "s2": float(f[4]),
         "reps": int(f[5]), "failures": int(f[6]), "untested": int(f[7]), "stats": []}
    r["tested"] = r["reps"] - r["failures"] - r["untested"]
    i = 8
    for _ in STATS:
        q = [float(v) for v in f[i:i + 11]]
        i += 11
        mc = [float(v) for v in f[i:i + 11]]
        i += 11
        nr = int(f[i]); rows = [float(v) for v in f[i + 1:i + 1 + nr]]; i += 1 + nr
        ns = int(f[i]); shared = [float(v) for v in f[i + 1:i + 1 + ns]]; i += 1 + ns
        r["stats"].append({"q": q, "mc": mc, "rows": rows, "shared": shared})
    return r


def variant(code, case, s1):
    return 1 if code == 1 and case == 6 and s1 >= 1 else 0


def fit_table(records, stat):
    """Least squares over points and levels; the coefficient vector (rows, then shared)."""
    R = len(records[0]["stats"][stat]["rows"])
    M = len(records[0]["stats"][stat]["shared"])
    A, y = [], []
    for r in records:
        s = r["stats"][stat]
        for k in range(11):
            row = np.zeros(11 * R + M)
            for j, t in enumerate(s["rows"]):
                row[11 * j + k] = t
            for m, t in enumerate(s["shared"]):
                row[11 * R + m] = t
            A.append(row)
            y.append(math.log(s["q"][k]))
    coef, *_ = np.linalg.lstsq(np.array(A), np.array(y), rcond=None)
    return coef


def critical(coef, rows, shared):
    R, M = len(rows), len(shared)
    common = sum(coef[11 * R + m] * shared[m] for m in range(M))
    return [math.exp(common + sum(coef[11 * j + k] * rows[j] for j in range(R))) for k in range(11)]


def worst_errors(coef, records, stat):
    """Largest relative error for levels 0.5-0.01 and for 0.005-0.001."""
    upper, tail = 0.0, 0.0
    for r in records:
        s = r["stats"][stat]
        c = critical(coef, s["rows"], s["shared"])
        for k in range(11):
            e = abs(c[k] / s["q"][k] - 1)
            if k <= 7:
                upper = max(upper, e)
            else:
                tail = max(tail, e)
    return upper, tail


def usable(records, report):
    keep = []
    for r in records:
        if r["reps"] > 0 and r["failures"] > 0.01 * r["reps"]:
            report.append("  left out (%d of %d fits failed): code %d case %d n %g shape %g %g"
                          % (r["failures"], r["reps"], r["code"], r["case"], r["n"], r["s1"], r["s2"]))
            continue
        if any(not math.isfinite(q) or q <= 0 for s in r["stats"] for q in s["q"]):
            report.append("  left out (no quantiles): code %d case %d n %g shape %g %g" % (r["code"], r["case"], r["n"], r["s1"], r["s2"]))
            continue
        keep.append(r)
    return keep


def make_grid(records, stat, report, name):
    """The simulated log critical values on the (n, shape) grid of a case: every cell, also
    those with more than 1% failed fits (their quantiles are those of the samples whose fit
    succeeded, the only ones the members test); a cell without usable quantiles takes those
    of the next larger n."""
    ns = sorted({r["n"] for r in records}, reverse=True)
    shapes = sorted({r["s1"] for r in records})
    cells = {(r["n"], r["s1"]): r for r in records}
    values = []
    kept = 0
    for n in ns:
        for s1 in shapes:
            r = cells.get((n, s1))
            q = r["stats"][stat]["q"] if r else None
            if not q or not all(math.isfinite(x) and x > 0 for x in q) or any(q[k + 1] <= q[k] for k in range(10)):
                if n == ns[0]:
                    sys.exit("%s: no usable quantiles at n %g shape %g" % (name, n, s1))
                report.append("  %s: no usable quantiles at n %g shape %g, those of the next larger n taken" % (name, n, s1))
                above = 11 * ((ns.index(n) - 1) * len(shapes) + shapes.index(s1))
                q = [math.exp(v) for v in values[above:above + 11]]
            elif r["failures"] > 0.01 * r["reps"]:
                kept += 1
            values.extend(math.log(x) for x in q)
    if kept:
        report.append("  %s: %d cells with more than 1%% failed fits kept (quantiles of the successful fits)" % (name, kept))
    return {"n": ns, "shapes": shapes, "values": values}


def locate(xs, x):
    if not x > xs[0]:
        return 0, 0.0
    if not x < xs[-1]:
        return len(xs) - 2, 1.0
    j = 0
    while j < len(xs) - 2 and x >= xs[j + 1]:
        j += 1
    return j, (x - xs[j]) / (xs[j + 1] - xs[j])


def grid_critical(g, n, shape):
    """Bilinear interpolation of log c_k in (n^-1/2, ln shape), as the C++ code does it."""
    i, wx = locate([1 / math.sqrt(v) for v in g["n"]], 1 / math.sqrt(n))
    j, wy = locate([math.log(v) for v in g["shapes"]], math.log(shape))
    S = len(g["shapes"])

    def at(a, b, k):
        return g["values"][11 * (a * S + b) + k]

    return [math.exp((1 - wx) * ((1 - wy) * at(i, j, k) + wy * at(i, j + 1, k)) + wx * ((1 - wy) * at(i + 1, j, k) + wy * at(i + 1, j + 1, k)))
            for k in range(11)]


def c_array(name, coef):
    body = ",\n    ".join(", ".join("%.10g" % v for v in coef[k:k + 6]) for k in range(0, len(coef), 6))
    return "constexpr double %s[] = {\n    %s};\n" % (name, body)


# Stephens' exponential tables (case 1 D with its dropped digit restored), for check (e).
EXPONENTIAL = {
    (1, 0): [[-0.1880318, 0.01898755, 0.0711226, 0.13006802, 0.20267903, 0.30668926, 0.39336034, 0.49029461, 0.5533429, 0.60357367, 0.66971909],
             [-0.20652846, -0.16679491, -0.16755907, -0.16454187, -0.15293427, -0.14267496, -0.13646324, -0.14551843, -0.16048468, -0.1259946, -0.13547152],
             [0.18711928, -0.26921778, -0.26471205, -0.16196104, -0.26803949, -0.53471849, -0.79360973, -0.85934334, -0.86389918, -1.4966097, -2.0135789]],
    (1, 1): [[-2.1308363, -1.5618844, -1.4203776, -1.2582052, -1.0567643, -0.77417375, -0.54428916, -0.30102612, -0.1401565, -0.00324516, 0.1517132],
             [0.21272455, 0.04205112, 0.01837406, -0.01466264, -0.07569159, -0.21282362, -0.3561997, -0.4572686, -0.63000387, -0.80758823, -1.0320772]],
    (1, 2): [[-0.2555143, 0.22181459, 0.34317831, 0.48201135, 0.65800011, 0.91253926, 1.12219051, 1.3517246, 1.50407819, 1.64011453, 1.79272159],
             [-0.07775099, -0.01800514, -0.00545342, 0.04086803, 0.07632829, 0.10267162, 0.13559866, 0.18626199, 0.15393238, 0.105906, 0.12212243]],
    (2, 0): [[-0.34884625, -0.16567106, -0.12109459, -0.06896504, -0.00260487, 0.09382164, 0.1753938, 0.26713071, 0.32615868, 0.37922604, 0.43764642],
             [-0.2237514, -0.21533671, -0.2053766, -0.19554437, -0.20086635, -0.21179441, -0.22531372, -0.23995834, -0.24779166, -0.24382217, -0.22806409],
             [0.17486795, 0.0811213, -0.04688748, -0.19590888, -0.19138697, -0.22651095, -0.27868198, -0.43034813, -0.76755233, -1.2217659, -1.8113455]],
    (2, 1): [[-2.6056895, -2.1568413, -2.04413, -1.9123271, -1.7469892, -1.5067391, -1.3066812, -1.0831492, -0.93636232, -0.8055666, -0.65283933],
             [0.18479393, 0.04187505, 0.02149181, -0.01537821, -0.09140959, -0.24603488, -0.37657834, -0.58328568, -0.8041545, -0.95564045, -1.192646]],
    (2, 2): [[-0.70180186, -0.30653442, -0.20555538, -0.08816246, 0.05996144, 0.27846455, 0.46388675, 0.67090395, 0.8078886, 0.92997681, 1.0763137],
             [-0.2147402, -0.30192468, -0.31465587, -0.33593033, -0.38303162, -0.45957353, -0.45493574, -0.36978474, -0.21808416, 0.00896518, 0.26815749]],
    (3, 0): [[-0.348134, -0.16995139, -0.12199367, -0.0690534, -0.00235169, 0.09381459, 0.17697729, 0.26510385, 0.32672117, 0.3866408, 0.43334322],
             [-0.23732181, -0.16266977, -0.19751486, -0.20376548, -0.21865553, -0.22891231, -0.26783961, -0.22159365, -0.29924764, -0.40324334, -0.14035849],
             [-0.43764886, -0.64539379, -0.52355559, -0.48039334, -0.40470909, -0.38984819, -0.23664388, -0.42923785, -0.12438271, 0.22997952, -0.76510682],
             [-0.94529455, -0.3113225, -0.63246777, -0.91170047, -1.3508482, -1.4857804, -2.2226247, -2.2670288, -3.3586959, -4.5193242, -2.1654585]],
    (3, 1): [[-2.5823807, -2.1384254, -2.0310676, -1.9065991, -1.7492204, -1.5101355, -1.3149815, -1.0920466, -0.95338453, -0.83692236, -0.6960093],
             [-0.40159718, -0.2658554, -0.18536061, -0.0958071, 0.02456784, 0.06148346, 0.13385682, 0.19236082, 0.30120114, 0.4330389, 0.51963659],
             [-0.41659897, -1.1064228, -1.3705747, -1.6719008, -2.0779952, -2.3695116, -2.6999987, -3.1117203, -3.5821639, -3.9851576, -4.2926435]],
    (3, 2): [[-0.71940969, -0.317372, -0.21629039, -0.100039, 0.0488662, 0.26948285, 0.45296004, 0.65739, 0.79209856, 0.91671452, 1.067331],
             [-4.3586614, -4.9944919, -5.0192176, -4.8589883, -4.8582838, -5.0615871, -4.8844429, -4.4492338, -4.2458822, -4.1969881, -3.116039],
             [26.7976435, 29.3455876, 28.2869663, 24.4478564, 22.7715691, 23.0002786, 18.7644176, 11.5929654, 8.99352021, 6.07805512, -2.772148],
             [-65.225476, -76.490117, -73.443849, -61.67257, -57.88102, -60.74452, -49.035546, -29.918027, -25.56038, -11.966731, 13.199618]],
}

# The Part's telling D intercepts, for check (d).
D_INTERCEPTS = {
    (4, 1): [-0.41806574, -0.25885287, -0.21977984, -0.175025, -0.11951437, -0.03868108, 0.03025134, 0.1046898, 0.15410558, 0.20129523, 0.25511228],
    (5, 3): [-0.4935788, -0.33298133, -0.29301588, -0.24658657, -0.18870349, -0.10399148, -0.03245568, 0.04797031, 0.10145278, 0.14957155, 0.20799018],
    (1, 7): [-0.56318208, -0.41170957, -0.37432318, -0.33076422, -0.27623613, -0.19689587, -0.12939952, -0.05276554, -0.00243836, 0.04344329, 0.09812958],
    (3, 7): [-0.55643601, -0.4056245, -0.36819112, -0.32438129, -0.27057619, -0.1932963, -0.12648398, -0.04916247, -0.00126263, 0.04299159, 0.09306431],
}
LIMIT_SHAPES = {(4, 1): (1000, 0), (5, 3): (1000, 1000), (1, 7): (0.02, 0), (3, 7): (1000, 0)}
# Lognormal case 7 reaches its intercepts only where the threshold can be told from the data:
# the skewness 3 sigma must stand well above its sampling sd sqrt(6 / n). At n = 2000 and
# sigma = 0.02 (0.06 against 0.055) a share of the fits sends the threshold far down and is
# in effect a normal fit, whose critical values are larger; n = 20000 and sigma = 0.05 (0.15
# against 0.017) is in the limit. 20000 replications (a sample of 20000 is slow to fit).
LIMIT_EXTRA = {(1, 7): (20000, 0.05, 20000)}
VALIDATION = {4: [1.8, 7], 3: [2.8, 6], 1: [0.6, 1.8], 5: [(1.3, 2.7)]}
DENSE_SHAPES = {4: (1.01, 1000), 3: (2.01, 1000), 1: (0.1, 2.99)}


def errors_against(coef, records, stat, reference):
    up, tail = 0.0, 0.0
    for r in records:
        s = r["stats"][stat]
        c = critical(coef, s["rows"], s["shared"])
        ref = reference(r, s)
        for k in range(11):
            e = abs(c[k] / ref[k] - 1)
            if k <= 7:
                up = max(up, e)
            else:
                tail = max(tail, e)
    return up, tail


def errors_against_grid(g, records, stat):
    up, tail = 0.0, 0.0
    for r in records:
        c = grid_critical(g, r["n"], r["s1"])
        for k in range(11):
            e = abs(c[k] / r["stats"][stat]["q"][k] - 1)
            if k <= 7:
                up = max(up, e)
            else:
                tail = max(tail, e)
    return up, tail


def written_critical(fitted, grids, code, case, stat, r):
    """The critical values the C++ code computes for record r, or None without a table."""
    g = grids.get((code, case, stat))
    if not in_region(code, case, r["n"], r["s1"]):
        return None
    if g is not None:
        return grid_critical(g, r["n"], r["s1"])
    coef = fitted.get((code, case, stat, variant(code, case, r["s1"])))
    if coef is None:
        return None
    s = r["stats"][stat]
    return critical(coef, s["rows"], s["shared"])


def verdict(up, tail):
    return "pass" if up <= 0.025 and tail <= 0.075 else "FAIL"


def unwritten(code, case):
    return " (tables not written)" if (code, case) in EXCLUDED else ""


def simulate_cases(args, points, reps, group):
    """Records of points: the group's kind of draws (region: only the tested samples)."""
    if group == "region":
        return run_edfsim(args.edfsim, points, args.region_reps, args.jobs, args.region_draws)
    return run_edfsim(args.edfsim, points, reps, args.jobs)


def usable_for(records, report, group):
    """Records whose quantiles a check may use: the main group's usable ones; in the region
    group those at points where enough fits succeed (the others do not serve)."""
    if group != "region":
        return usable(records, report)
    keep = []
    for r in records:
        if r["tested"] < REGION_MIN_TESTED:
            report.append("  not checked (%d of %d fits failed, %d tested): code %d case %d n %g shape %g"
                          % (r["failures"], r["reps"], r["tested"], r["code"], r["case"], r["n"], r["s1"]))
            continue
        keep.append(r)
    return keep


def checks(args, group, codes, fitted, grids, report):
    cases = REGION_CASES if group == "region" else CASES
    jobs = args.jobs
    if "b" in args.checks and group == "region":
        report.append("")
        report.append("(b) not run for this group: its critical values are those given the fitted shape, so the simulated quantiles at")
        report.append("    a true shape are not theirs; scripts/edf-size.py checks the empirical size of the tests through the")
        report.append("    procedure instead (univariate/edf_size_report.txt)")
    elif "b" in args.checks:
        report.append("")
        report.append("(b) validation at off-grid points (n = 17, 60, 150), seed %d + ..." % (SEED + 500000))
        for code in codes:
            for case in cases.get(code, []):
                if code == 5:
                    pts = [(code, case, n, a, b, SEED + 500000 + 1000 * case + i)
                           for i, (n, (a, b)) in enumerate((n, ab) for n in (17, 60, 150) for ab in VALIDATION[5])]
                else:
                    pts = [(code, case, n, s1, 0.0, SEED + 500000 + 1000 * case + i)
                           for i, (n, s1) in enumerate((n, s) for n in (17, 60, 150) for s in VALIDATION[code])]
                if group == "region":
                    pts += [(code, case, n, s1, 0.0, SEED + 700000 + 1000 * case + i)
                            for i, (n, s1) in enumerate(REGION_VALIDATION[(code, case)])]
                    outside = [p for p in pts if not in_region(code, case, p[2], p[3])]
                    if outside:
                        report.append("  %s case %d: outside the served region, not checked: %s"
                                      % (NAMES[code], case, ", ".join("n %g shape %g" % (p[2], p[3]) for p in outside)))
                    pts = [p for p in pts if in_region(code, case, p[2], p[3])]
                recs = usable_for(simulate_cases(args, pts, args.reps, group), report, group)
                for stat in range(3):
                    for v in sorted({variant(code, case, r["s1"]) for r in recs}):
                        part = [r for r in recs if variant(code, case, r["s1"]) == v]
                        if ((code, case, stat, v) not in fitted and (code, case, stat) not in grids) or not part:
                            continue
                        up, tail = 0.0, 0.0
                        for r in part:
                            c = written_critical(fitted, grids, code, case, stat, r)
                            for k in range(11):
                                e = abs(c[k] / r["stats"][stat]["q"][k] - 1)
                                up, tail = (max(up, e), tail) if k <= 7 else (up, max(tail, e))
                        report.append("  %s case %d %s%s: %.4f, %.4f: %s%s" % (NAMES[code], case, STATS[stat], " (sigma >= 1)" if v else "",
                                                                            up, tail, verdict(up, tail), unwritten(code, case)))
    if "c" in args.checks:
        report.append("")
        report.append("(c) increasing critical values on a dense grid, n = 10..1000 and the valid shape range%s"
                      % (" (the served region)" if group == "region" else ""))
        ns = sorted({int(round(10 * 100 ** (k / 39))) for k in range(40)})
        for code in codes:
            if code == 5:
                g = [0.5 + 4.49 * k / 11 for k in range(12)]
                shapes = [(a, b) for a in g for b in g if a <= b]
            else:
                lo, hi = DENSE_SHAPES[code]
                if code == 1:
                    shapes = [(lo + (hi - lo) * k / 39, 0.0) for k in range(40)]
                else:
                    shapes = [(lo * (hi / lo) ** (k / 39), 0.0) for k in range(40)]
            for case in cases.get(code, []):
                pts = [(code, case, n, a, b, 0) for n in ns for a, b in shapes]
                recs = run_edfsim(args.edfsim, pts, 0, jobs)
                for stat in range(3):
                    bad = checked = 0
                    first_bad = None
                    for r in recs:
                        c = written_critical(fitted, grids, code, case, stat, r)
                        if c is None:
                            continue
                        checked += 1
                        if not all(math.isfinite(x) for x in c) or any(c[k + 1] <= c[k] for k in range(10)):
                            bad += 1
                            first_bad = first_bad or (r["n"], r["s1"], r["s2"])
                    report.append("  %s case %d %s: %d of %d points not increasing%s: %s%s"
                                  % (NAMES[code], case, STATS[stat], bad, checked, "" if not bad else " (first at n, shapes %s)" % (first_bad,),
                                     "pass" if bad == 0 else "FAIL", unwritten(code, case)))
    if group == "region":
        return
    edfsim, reps = args.edfsim, args.reps
    if "d" in args.checks:
        report.append("")
        report.append("(d) limits: n = 2000 at extreme shapes against exp(D intercept)")
        for (code, case), icpt in D_INTERCEPTS.items():
            if code not in codes:
                continue
            a, b = LIMIT_SHAPES[(code, case)]
            recs = run_edfsim(edfsim, [(code, case, 2000, a, b, SEED + 900000 + case)], reps, 1)
            r = recs[0]
            q = r["stats"][0]["q"]
            if r["failures"] > 0.01 * max(r["reps"], 1) or not all(math.isfinite(x) for x in q):
                report.append("  %s case %d: %d of %d fits failed: not checked" % (NAMES[code], case, r["failures"], r["reps"]))
                continue
            worst = max(abs(q[k] / math.exp(icpt[k]) - 1) for k in range(11))
            report.append("  %s case %d: worst relative difference %.4f: %s" % (NAMES[code], case, worst, "pass" if worst <= 0.05 else "FAIL"))
            if (code, case) in LIMIT_EXTRA:
                n, shape, count = LIMIT_EXTRA[(code, case)]
                r = run_edfsim(edfsim, [(code, case, n, shape, 0.0, SEED + 950000 + case)], count, 1)[0]
                q = r["stats"][0]["q"]
                worst = max(abs(q[k] / math.exp(icpt[k]) - 1) for k in range(11))
                report.append("  %s case %d at n = %d, shape %g (%d replications): worst relative difference %.4f: %s"
                              % (NAMES[code], case, n, shape, count, worst, "pass" if worst <= 0.05 else "FAIL"))
    if "e" in args.checks:
        report.append("")
        report.append("(e) the generator on the exponential cases against the published tables")
        for case in (1, 2, 3):
            recs = usable(run_edfsim(edfsim, grid(2, case, N_GRID, [0.0]), reps, jobs), report)
            for stat in range(3):
                coef = fit_table(recs, stat)
                table = EXPONENTIAL[(case, stat)]

                def published(r, s, table=table):
                    return [math.exp(sum(table[j][k] * s["rows"][j] for j in range(len(table)))) for k in range(11)]

                up, tail = errors_against(coef, recs, stat, published)
                report.append("  exponential case %d %s: %.4f, %.4f: %s" % (case, STATS[stat], up, tail, verdict(up, tail)))


def c_bytes(name, values):
    body = ",\n    ".join(", ".join("%d" % v for v in values[k:k + 24]) for k in range(0, len(values), 24))
    return "constexpr unsigned char %s[] = {\n    %s};\n" % (name, body)


def matrix(report, title, ns, shapes, value, mark):
    """A table of one value per grid point: n in rows, shapes in columns; mark(n, s) adds '*'."""
    report.append("  " + title)
    report.append("  %6s " % "n" + " ".join("%7g" % s for s in shapes))
    for n in ns:
        report.append("  %6g " % n + " ".join("%6s%s" % (value(n, s), "*" if mark(n, s) else " ") for s in shapes))


MC_LEVELS = [(5, "0.05"), (7, "0.01"), (10, "0.001")]


def upper_quantiles(values):
    """The upper quantiles at the levels (linear between order statistics, as edfsim takes
    them) and their relative Monte-Carlo errors (half the spread of the order statistics one
    binomial standard deviation around each)."""
    m = len(values)
    q, mc = [], []
    for level in LEVELS:
        h = (m - 1) * (1 - level)
        lo = int(math.floor(h))
        hi = min(lo + 1, m - 1)
        value = values[lo] + (h - lo) * (values[hi] - values[lo])
        spread = math.sqrt(m * level * (1 - level))
        at = lambda k: values[int(min(max(round(k), 0), m - 1))]
        q.append(float(value))
        mc.append(float((at(h + spread) - at(h - spread)) / (2 * value)))
    return q, mc


def condition_on_fitted_shape(points, records):
    """Makes each record's quantiles those of the statistics given the fitted shape: of the
    tested samples of every grid point at the same n, pooled, those whose fitted shape lies
    in the record's cell (nearer to its shape than to the neighbouring grid shapes, in logs).
    The members look the critical values up at the fitted shape, and the statistics depend on
    the sample through it: given the fitted shape their law hardly depends on the true one, so
    that the tests keep their size whatever the true shape and wherever p-values are given."""
    by_n = {}
    for p, r in zip(points, records):
        by_n.setdefault(r["n"], []).append((r["s1"], p, r))
    for n, members in by_n.items():
        members.sort(key=lambda m: m[0])
        pooled = np.concatenate([np.fromfile(samples_file(p), dtype=np.float32).reshape(-1, 4) for _, p, _ in members])
        logs = np.log(pooled[:, 0].astype(float))
        ls = [math.log(s) for s, _, _ in members]
        for j, (_, _, r) in enumerate(members):
            lo = -math.inf if j == 0 else (ls[j - 1] + ls[j]) / 2
            hi = math.inf if j == len(members) - 1 else (ls[j] + ls[j + 1]) / 2
            cell = pooled[(logs > lo) & (logs <= hi)]
            r["cell"] = len(cell)
            for t in range(3):
                if len(cell) < 2:
                    r["stats"][t]["q"], r["stats"][t]["mc"] = [math.nan] * 11, [math.nan] * 11
                    continue
                r["stats"][t]["q"], r["stats"][t]["mc"] = upper_quantiles(np.sort(cell[:, 1 + t].astype(float)))


def region_case(args, code, case, n_grid, report, arrays, entries, grid_entries, region_entries, fitted, grids):
    points = grid(code, case, n_grid, REGION_SHAPES[code])
    records = simulate_cases(args, points, None, "region")
    print("%s case %d simulated" % (NAMES[code], case), file=sys.stderr, flush=True)
    condition_on_fitted_shape(points, records)
    by_point = {(r["n"], r["s1"]): r for r in records}
    ns = sorted({r["n"] for r in records}, reverse=True)
    shapes = sorted({r["s1"] for r in records})
    served = {p for p, r in by_point.items() if r["cell"] >= REGION_MIN_TESTED and p not in SIZE_BOOTSTRAP.get((code, case), set())}
    SERVED[(code, case)] = {"n": ns, "shapes": shapes, "served": served}
    draws = sum(r["reps"] for r in records)
    report.append("%s case %d: %d grid points, %d draws, %d of the points serve" % (NAMES[code], case, len(records), draws, len(served)))
    if SIZE_BOOTSTRAP.get((code, case)):
        report.append("  left to the bootstrap for the size of the tests (n, shape): %s"
                      % ", ".join("(%g, %g)" % p for p in sorted(SIZE_BOOTSTRAP[(code, case)])))
    unserved = lambda n, s: (n, s) not in served
    matrix(report, "fits that failed, percent of the draws (* the point does not serve)", list(sorted(ns)), shapes,
           lambda n, s: "%.2f" % (100.0 * by_point[(n, s)]["failures"] / by_point[(n, s)]["reps"]), unserved)
    matrix(report, "samples tested (fitted shape in the tests' range), percent of the draws", list(sorted(ns)), shapes,
           lambda n, s: "%.1f" % (100.0 * by_point[(n, s)]["tested"] / by_point[(n, s)]["reps"]), unserved)
    matrix(report, "tested samples of all the draws at n whose fitted shape lies in the point's cell, thousands", list(sorted(ns)), shapes,
           lambda n, s: "%.1f" % (by_point[(n, s)]["cell"] / 1000.0), unserved)
    report.append("  Monte-Carlo error of the critical values (given the fitted shape) at the serving points: largest relative")
    report.append("  standard error over the shapes")
    report.append("  %6s  %s" % ("n", "   ".join("%s at %s" % (STATS[t], ", ".join(l for _, l in MC_LEVELS)) for t in range(3))))
    for n in sorted(ns):
        here = [by_point[(n, s)] for s in shapes if (n, s) in served]
        if not here:
            report.append("  %6g  (no serving point)" % n)
            continue
        report.append("  %6g  %s" % (n, "   ".join(" ".join("%.4f" % max(r["stats"][t]["mc"][k] for r in here) for k, _ in MC_LEVELS)
                                                   for t in range(3))))
    serving = [by_point[p] for p in sorted(served)]
    if not serving:
        sys.exit("%s case %d: no grid point serves" % (NAMES[code], case))
    shapes_name = "%s%d_shapes" % (NAMES[code], case)
    ns_name = "%s%d_n" % (NAMES[code], case)
    served_name = "%s%d_served" % (NAMES[code], case)
    arrays.append(c_array(shapes_name, shapes))
    arrays.append(c_array(ns_name, ns))
    arrays.append(c_bytes(served_name, [1 if (n, s) in served else 0 for n in ns for s in shapes]))
    region_entries.append("QEL_REGION(%d, %d, %s, %s, %s)" % (code, case, ns_name, shapes_name, served_name))
    for stat in range(3):
        coef = fit_table(serving, stat)
        up, tail = worst_errors(coef, serving, stat)
        name = "%s_%s%d" % (NAMES[code], STATS[stat], case)
        fitted[(code, case, stat, 0)] = coef
        report.append("  (a) %-19s worst relative error %.4f (levels 0.5-0.01), %.4f (0.005-0.001) at the serving points: %s"
                      % (name, up, tail, verdict(up, tail)))
        # the cells' quantiles themselves are written, also where a regression would pass:
        # they are what the size of the tests was measured with
        del fitted[(code, case, stat, 0)]
        grid_name = name + "_grid"
        g = make_grid(records, stat, report, grid_name)
        grids[(code, case, stat)] = g
        gu, gt = errors_against_grid(g, serving, stat)
        report.append("  (a) %-19s the regression above replaced by the simulated values on the grid: %.4f, %.4f: %s"
                      % (grid_name, gu, gt, verdict(gu, gt)))
        arrays.append(c_array(grid_name, g["values"]))
        grid_entries.append("QEL_GRID(%d, %d, %d, %s, %s, %s)" % (code, case, stat, ns_name, shapes_name, grid_name))


def main_case(args, code, case, n_grid, report, arrays, entries, grid_entries, fitted, grids):
    points = grid(code, case, n_grid)
    all_records = run_edfsim(args.edfsim, points, args.reps, args.jobs)
    print("%s case %d simulated" % (NAMES[code], case), file=sys.stderr, flush=True)
    report.append("%s case %d: %d grid points" % (NAMES[code], case, len(all_records)))
    records = usable(all_records, report)
    variants = sorted({variant(code, case, r["s1"]) for r in records})
    shapes_name = None
    for stat in range(3):
        regressions = []
        for v in variants:
            part = [r for r in records if variant(code, case, r["s1"]) == v]
            coef = fit_table(part, stat)
            up, tail = worst_errors(coef, part, stat)
            name = "%s_%s%d%s" % (NAMES[code], STATS[stat], case, "_upper" if v else "")
            fitted[(code, case, stat, v)] = coef
            regressions.append((name, v, coef, up <= 0.025 and tail <= 0.075))
            report.append("  (a) %-19s worst relative error %.4f (levels 0.5-0.01), %.4f (0.005-0.001): %s"
                          % (name, up, tail, verdict(up, tail)))
        tabulate = code != 5 and not all(ok for _, _, _, ok in regressions)
        if tabulate:
            name = "%s_%s%d_grid" % (NAMES[code], STATS[stat], case)
            g = make_grid(all_records, stat, report, name)
            grids[(code, case, stat)] = g
            up, tail = errors_against_grid(g, records, stat)
            report.append("  (a) %-19s the regression above replaced by the simulated values on the grid: %.4f, %.4f: %s"
                          % (name, up, tail, verdict(up, tail)))
        if (code, case) in EXCLUDED:
            continue
        if tabulate:
            if shapes_name is None:
                shapes_name = "%s%d_shapes" % (NAMES[code], case)
                arrays.append(c_array(shapes_name, g["shapes"]))
                ns_name = "grid_n"
                if g["n"] != sorted(n_grid, reverse=True):
                    ns_name = "%s%d_n" % (NAMES[code], case)
                    arrays.append(c_array(ns_name, g["n"]))
            arrays.append(c_array(name, g["values"]))
            grid_entries.append("QEL_GRID(%d, %d, %d, %s, %s, %s)" % (code, case, stat, ns_name, shapes_name, name))
        else:
            for name, v, coef, _ in regressions:
                arrays.append(c_array(name, coef))
                entries.append("QEL_TABLE(%d, %d, %d, %d, %s)" % (code, case, stat, v, name))


REGION_HEADING = "== The region group: threshold and shape estimated together =="


def write_tables(path, header, arrays, lists):
    with open(path, "w") as out:
        out.write(header)
        out.write("".join(arrays))
        for kind, name, entries, empty in lists:
            out.write("constexpr %s %s[] = {\n    %s,\n};\n" % (kind, name, ",\n    ".join(entries or [empty])))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--group", choices=["main", "region", "all"], default="all")
    ap.add_argument("--reps", type=int, default=100000)
    ap.add_argument("--region-reps", type=int, default=100000, help="tested samples per grid point of the region group")
    ap.add_argument("--region-draws", type=int, default=300000, help="most draws per grid point of the region group")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--edfsim", default=os.path.join(ROOT, "build", "bin", "edfsim"))
    ap.add_argument("--families", default="gamma,lognormal,weibull,beta")
    ap.add_argument("--n-grid", default="", help="comma-separated n values instead of the full grid")
    ap.add_argument("--checks", default="abcde")
    ap.add_argument("--cache", default=os.path.join(ROOT, "build", "edfsim-cache.txt"),
                    help="simulated grid points kept between runs (same point, seed and counts)")
    args = ap.parse_args()
    load_cache(args.cache)
    codes = [c for c, name in NAMES.items() if name in args.families.split(",")]
    n_grid = [int(v) for v in args.n_grid.split(",")] if args.n_grid else N_GRID
    report_path = os.path.join(ROOT, "univariate", "edf_regressions_report.txt")
    kept_main, kept_region = [], []
    if os.path.exists(report_path):
        old = open(report_path).read().rstrip("\n").split("\n")
        cut = old.index(REGION_HEADING) if REGION_HEADING in old else len(old)
        kept_main, kept_region = old[:cut], old[cut:]
    header = ("// Generated by scripts/edf-regressions.py: do not edit.\n"
              "// %d replications per grid point; seeds %d + 1000 * case + grid index (std::mt19937_64).\n"
              % (args.reps, SEED))
    # the region group first: the main group's checks do not read it, and its report part follows
    region_report = kept_region
    if args.group in ("region", "all"):
        region_report = [REGION_HEADING,
                         "Only the samples the tests report on count: fit and statistics succeed and the fitted shape lies in the",
                         "tests' range (gamma alpha > 1, Weibull c > 2). Up to %d draws per grid point (true shape) until %d such"
                         % (args.region_draws, args.region_reps),
                         "samples; seeds %d + 1000 * case + grid index. The critical values of a grid point are the quantiles of the"
                         % SEED,
                         "tested samples of all points at its n whose fitted shape lies in its cell (nearer its shape than the",
                         "neighbours', in logs): the members look them up at the fitted shape. A grid point serves when its cell",
                         "holds at least %d samples, whatever the share of failed fits; a curve gets p-values from the tables when"
                         % REGION_MIN_TESTED,
                         "every grid point its interpolation weighs serves, else from a parametric bootstrap.",
                         "n grid: %s" % n_grid, ""]
        arrays, entries, grid_entries, region_entries = [], [], [], []
        fitted, grids = {}, {}
        for code in sorted(codes):
            for case in REGION_CASES.get(code, []):
                region_case(args, code, case, n_grid, region_report, arrays, entries, grid_entries, region_entries, fitted, grids)
        write_tables(os.path.join(ROOT, "univariate", "edf_region_tables.inc"),
                     "// Generated by scripts/edf-regressions.py --group region: do not edit.\n"
                     "// Up to %d draws per grid point until %d tested samples; seeds %d + 1000 * case + grid index (std::mt19937_64).\n"
                     % (args.region_draws, args.region_reps, SEED), arrays,
                     [("Coefficients", "region_tables", entries, "{0, 0, 0, 0, nullptr, 0}"),
                      ("GridTable", "region_grids", grid_entries, "{0, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0}"),
                      ("ServedRegion", "served_regions", region_entries, "{0, 0, nullptr, 0, nullptr, 0, nullptr, 0}")])
        checks(args, "region", sorted(codes), fitted, grids, region_report)
    main_report = kept_main
    if args.group in ("main", "all"):
        main_report = ["EDF critical-value regressions: %d replications per grid point, seeds %d + 1000 * case + grid index"
                       % (args.reps, SEED), "n grid: %s" % n_grid, ""]
        arrays, entries, grid_entries = [c_array("grid_n", sorted(n_grid, reverse=True))], [], []
        fitted, grids = {}, {}
        for code in sorted(codes):
            for case in CASES[code]:
                main_case(args, code, case, n_grid, main_report, arrays, entries, grid_entries, fitted, grids)
        write_tables(os.path.join(ROOT, "univariate", "edf_coefficients.inc"), header, arrays,
                     [("Coefficients", "generated_tables", entries, "{0, 0, 0, 0, nullptr, 0}"),
                      ("GridTable", "generated_grids", grid_entries, "{0, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0}")])
        main_report.append("")
        for key, reason in sorted(EXCLUDED.items()):
            if key[0] in codes:
                main_report.append("not written: " + reason)
        checks(args, "main", sorted(codes), fitted, grids, main_report)
        main_report.append("")
    with open(report_path, "w") as out:
        out.write("\n".join(main_report + region_report) + "\n")
    print("\n".join(main_report + region_report))


if __name__ == "__main__":
    main()
