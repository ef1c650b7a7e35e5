#!/usr/bin/python3
"""Empirical size of the EDF tests of the fits that estimate the threshold with the shape
(gamma and Weibull with THETA=EST, SIGMA= given or estimated), through the procedure itself: samples of the fitted family go to build/bin/qel as BY
groups of one data set, HISTOGRAM fits and tests each, and OUTFIT= gives the p-values.

For every case, n and shape of the grid it draws batches of samples until TARGET of them have
p-values (or MOST_DRAWS samples were drawn) and counts, per statistic, the share of them with
p <= 0.10, 0.05 and 0.01. Each share must lie in the band of its level: 3.08 binomial standard
errors of 2,000 samples around it (0.035 to 0.065 at 0.05, 0.0794 to 0.1206 at 0.10, 0.0032
to 0.0168 at 0.01). Samples without p-values (a failed fit, a fitted shape outside the tests'
range) are counted apart; a point where fewer than 2,000 samples get p-values reports "too few
p-values" (inside the tests' range every fitted curve gets them, from the tables or from the
bootstrap). The count of samples whose p-values came from the parametric bootstrap is read
from the log.

With 140 points of nine shares each, about three shares fall outside 3.08 standard errors by
chance alone. A point with a share outside its band is drawn on (--recheck, 20,000 samples,
its first 2,000 the same): the point passes when every share of the larger run lies in the
band, that is when its size, now known to about a third of the band, holds. Both runs are
reported.

    scripts/edf-size.py [--cases gamma6,gamma7,weibull6,weibull7] [--n 10,15,20,30,50,100,500]
                        [--shapes 1] [--target 2000] [--recheck 20000] [--jobs 3] [--work DIR]

Run with `nice -n 10`. Writes univariate/edf_size_report.txt. Deterministic: the samples of
batch b of grid point k come from Python's random.Random(SEED + 1000 * k + b).
"""
import argparse
import csv
import math
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SEED = 20261216
TARGET = 2000
LEAST = 2000
BATCH = 2000
# a point where few fits end inside the tests' range (gamma case 7 at 10 observations and
# alpha 200: under 1% of them) needs many draws for its 2,000 tested samples
MOST_DRAWS = 400000
# a point below this share of tested samples after its first batches lies outside the region
LEAST_TESTED_SHARE = 0.002
RECHECK = 20000
LEVELS = [0.10, 0.05, 0.01]
THETA, SIGMA = 10.0, 2.0
# case: (family, HISTOGRAM option, shapes near the region's lower edge, in the middle, high
# and far beyond)
CASES = {
    "gamma6": ("gamma", "gamma(theta=est sigma=%g)" % SIGMA, [1.2, 3, 5, 20, 200]),
    "gamma7": ("gamma", "gamma(theta=est)", [1.2, 3, 5, 20, 200]),
    "weibull6": ("weibull", "weibull(theta=est sigma=%g)" % SIGMA, [2.2, 3, 5, 10, 25]),
    "weibull7": ("weibull", "weibull(theta=est)", [2.2, 3, 5, 10, 25]),
}
N_GRID = (10, 15, 20, 30, 50, 100, 500)
STATISTICS = [("D", "_KSP_"), ("W2", "_CVMP_"), ("A2", "_ADP_")]


def band(level, count=LEAST):
    half = 3.08 * math.sqrt(level * (1 - level) / count)
    return level - half, level + half


def draw(rng, family, shape):
    if family == "gamma":
        return THETA + rng.gammavariate(shape, SIGMA)
    return THETA + rng.weibullvariate(SIGMA, shape)


def run_batch(qel, work, family, option, n, shape, seed, first_sample):
    """The p-values of one batch: per sample (in order) a triple or None."""
    import random

    rng = random.Random(seed)
    folder = tempfile.mkdtemp(dir=work)
    with open(os.path.join(folder, "s.csv"), "w") as out:
        out.write("sample,x\n")
        for k in range(BATCH):
            for _ in range(n):
                out.write("%d,%.17g\n" % (first_sample + k, draw(rng, family, shape)))
    program = os.path.join(folder, "size.qel")
    with open(program, "w") as out:
        out.write("libname s '%s';\n" % folder)
        out.write("proc capability data=s.s noprint;\n  by sample;\n  var x;\n  histogram x / %s outfit=s.fit noplot;\nrun;\n" % option)
    # a fit that ends in an ERROR (a Weibull scale whose power overflows) keeps the step from
    # writing OUTFIT=: such samples are failed fits, left out of the data and the step run again
    errored = set()
    for _ in range(4):
        subprocess.run([qel, "--graphics", "none", "--log", os.path.join(folder, "log.txt"), "--listing", os.devnull, program],
                       check=False)
        if os.path.exists(os.path.join(folder, "fit.csv")):
            break
        group = None
        found = set()
        for line in open(os.path.join(folder, "log.txt"), errors="replace"):
            if line.startswith("In BY group sample="):
                group = int(line.split("=")[1].split(",")[0])
            elif line.startswith("ERROR") and group is not None:
                found.add(group)
        if not found:
            break
        errored |= found
        lines = open(os.path.join(folder, "s.csv")).read().split("\n")
        with open(os.path.join(folder, "s.csv"), "w") as out:
            out.write("\n".join(l for l in lines if not l or l == lines[0] or int(l.split(",")[0]) not in errored))
    rows = {}
    log = os.path.join(folder, "log.txt")
    bootstrapped = open(log, errors="replace").read().count("parametric bootstrap of") if os.path.exists(log) else 0
    fit = os.path.join(folder, "fit.csv")
    if os.path.exists(fit):
        for row in csv.DictReader(open(fit)):
            rows[int(float(row["sample"]))] = row
    result = []
    for k in range(BATCH):
        row = rows.get(first_sample + k)
        if row is None or row["_SHAPE1_"] in ("", "."):
            result.append("failed")
            continue
        ps = []
        for _, name in STATISTICS:
            v = row[name]
            ps.append(None if v in ("", ".") else float(v))
        result.append(ps if any(p is not None for p in ps) else "untested")
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    os.rmdir(folder)
    return result, bootstrapped


def grid_point(args, index, case, n, shape, target=None):
    family, option, _ = CASES[case]
    target = target or args.target
    tested, failed, untested, draws, batch, bootstrapped = [], 0, 0, 0, 0, 0
    while len(tested) < target and draws < MOST_DRAWS * max(1, target // TARGET):
        results, booted = run_batch(args.qel, args.work, family, option, n, shape, SEED + 1000 * index + batch, draws)
        bootstrapped += booted
        for r in results:
            if r == "failed":
                failed += 1
            elif r == "untested":
                untested += 1
            elif len(tested) < target:
                tested.append(r)
        draws += BATCH
        batch += 1
        # a point whose first batches give almost no p-values lies outside the served region
        if draws >= 2 * BATCH and len(tested) < LEAST_TESTED_SHARE * draws:
            break
    return {"case": case, "n": n, "shape": shape, "draws": draws, "failed": failed, "untested": untested, "tested": tested,
            "bootstrapped": bootstrapped}


def summary(point, least=LEAST):
    lines = []
    tested = point["tested"]
    head = "%-8s n %4d shape %-4g: %6d drawn, %5.1f%% failed fits, %5.1f%% fitted shape outside, %4d tested, %4d bootstrapped" % (
        point["case"], point["n"], point["shape"], point["draws"], 100.0 * point["failed"] / point["draws"],
        100.0 * point["untested"] / point["draws"], len(tested), point["bootstrapped"])
    verdicts = []
    if len(tested) < least:
        lines.append(head + ": too few p-values for the check")
        return lines, None
    cells = []
    for s, (label, _) in enumerate(STATISTICS):
        have = [t[s] for t in tested if t[s] is not None]
        for level in LEVELS:
            rate = sum(1 for p in have if p <= level + 1e-12) / len(have)
            lo, hi = band(level)
            ok = lo <= rate <= hi
            verdicts.append(ok)
            cells.append("%s %.2f: %.4f%s" % (label, level, rate, "" if ok else " OUT"))
    lines.append(head)
    for s in range(3):
        lines.append("    " + ",  ".join(cells[3 * s:3 * s + 3]))
    return lines, all(verdicts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cases", default="gamma6,gamma7,weibull6,weibull7")
    ap.add_argument("--n", default=",".join(str(n) for n in N_GRID))
    ap.add_argument("--shapes", default="", help="comma-separated shape indexes (0 lowest) instead of all")
    ap.add_argument("--target", type=int, default=TARGET, help="samples with p-values per point")
    ap.add_argument("--recheck", type=int, default=RECHECK, help="samples of a point with a share outside its band (0: none)")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--qel", default=os.path.join(ROOT, "build", "bin", "qel"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build"), help="where the batches' data sets are written")
    ap.add_argument("--report", default=os.path.join(ROOT, "univariate", "edf_size_report.txt"))
    args = ap.parse_args()
    points = []
    for case in args.cases.split(","):
        for n in [int(v) for v in args.n.split(",")]:
            for k, shape in enumerate(CASES[case][2]):
                if not args.shapes or str(k) in args.shapes.split(","):
                    points.append((case, n, shape))
    index = {p: k for k, p in enumerate((c, n, s) for c in CASES for n in N_GRID for s in CASES[c][2])}
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(lambda p: grid_point(args, index.get(p, 900 + points.index(p)), *p), points))
        missed = [k for k, r in enumerate(results) if summary(r, min(LEAST, args.target))[1] is False]
        rechecked = {}
        if args.recheck > args.target and missed:
            again = list(pool.map(lambda k: grid_point(args, index.get(points[k], 900 + k), *points[k], target=args.recheck), missed))
            rechecked = dict(zip(missed, again))
    report = ["Empirical size of the EDF tests through the procedure (scripts/edf-size.py): samples of the family with",
              "threshold %g and scale %g, %d with p-values per point (batches of %d, at most %d drawn), seeds %d + 1000 * point + batch."
              % (THETA, SIGMA, args.target, BATCH, MOST_DRAWS, SEED),
              "Bands: level +- 3.08 binomial standard errors of 2000 samples (0.035 to 0.065 at 0.05); the shares are of the samples",
              "with that p-value (standard error about 0.0049 at 0.05 for 2000). OUT marks a share outside its band.", ""]
    failures, held = 0, 0
    for k, point in enumerate(results):
        lines, ok = summary(point, min(LEAST, args.target))
        report.extend(lines)
        if ok is False:
            failures += 1
            if k in rechecked:
                more, more_ok = summary(rechecked[k], min(LEAST, args.target))
                report.append("  drawn on: %s" % ("every share in its band" if more_ok else "a share OUT of its band"))
                report.extend("  " + line for line in more)
                held += 1 if more_ok else 0
    report.append("")
    report.append("%d of %d points checked with a share outside its band, %d of them with every share in its band on %d samples"
                  % (failures, sum(1 for p in results if len(p["tested"]) >= min(LEAST, args.target)), held, args.recheck))
    with open(args.report, "w") as out:
        out.write("\n".join(report) + "\n")
    print("\n".join(report))


if __name__ == "__main__":
    main()
