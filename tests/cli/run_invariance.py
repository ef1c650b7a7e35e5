#!/usr/bin/env python3
"""One program asking for much (normality tests, basic and index confidence limits, special
indices, fitted curves with thresholds (the Johnson SB by its moments), kernels, intervals, two-parameter Weibull probability
and Q-Q plots on the log axis, the LSL at the threshold of one, OUTPUT, OUTTABLE=, OUTFIT=,
OUTHISTOGRAM=, OUTKERNEL=, OUTINTERVALS=) run on a + b x for units b from 1e-18 to 1e18 and
origins a up to where seven digits of the data's spread remain. Every number of every data
set, taken back to the data's own unit (location (v - a)/b, scale v/b, ...), must agree
with the run on x itself; no value may be present in one run and missing in the other, and
the same messages must be logged.
    run_invariance.py QEL WORK"""
import csv
import math
import os
import re
import subprocess
import sys

qel, work = sys.argv[1], sys.argv[2]
failures = []


def fail(what):
    failures.append(what)
    print("FAILED:", what)


# 60 values of 20 + a gamma(3, 1.5) variate, to two decimals
X = [22.45, 26.05, 25.76, 24.12, 22.9, 26.29, 27.72, 24.54, 22.51, 23.92, 21.54, 28.61, 28.0, 27.67, 27.34,
     22.92, 23.56, 23.21, 24.77, 21.28, 26.45, 22.39, 23.77, 24.99, 25.0, 21.91, 26.28, 25.75, 23.62, 23.09,
     26.45, 24.42, 23.73, 22.11, 26.6, 23.17, 20.64, 27.68, 22.11, 23.52, 27.11, 23.61, 23.77, 25.35, 26.11,
     22.79, 24.4, 25.22, 24.35, 23.7, 23.35, 23.53, 24.62, 26.91, 24.58, 22.61, 24.48, 24.32, 22.73, 27.39]
SPREAD = 1.8887517998884662  # the standard deviation of X

# Left out: the Johnson SB curve by its percentiles (that fit does not take these data).
PROGRAM = """libname d '.';
proc capability data=d.v normaltest outtable=d.ot cibasic specialindices ciindices(type=twosided);
  var x;
  spec lsl={lsl!r} target={target!r} usl={usl!r};
  histogram x / normal lognormal(theta=est) exponential(theta=est) weibull(theta=est) gamma(theta=est)
                beta(theta={theta!r} sigma={sigma!r})
                sb(theta={theta!r} sigma=est fitmethod=moments) su kernel(c=0.5 1) midpercents
                outhistogram=d.oh outfit=d.of outkernel=d.ok noplot;
  intervals x / methods=1 2 3 4 5 6 outintervals=d.oi;
  probplot x / weibull2(theta={low!r});
  qqplot x / weibull2(theta={theta!r});
  output out=d.oo n=n mean=m std=s min=mn max=mx median=md p5=p5 p95=p95 cp=cp cpk=cpk cpm=cpm lsl=l usl=u
         pctlss=pl pctgtr=pg;
run;
"""

# How each column moves with a + b x: loc (a + b v), scale (b v), var (b^2 v), logscale
# (v + ln b), density (v / b), sum (N a + b v), same (unchanged), text.
LOC, SCALE, VAR, LOGSCALE, DENSITY, SUM, SAME, TEXT = range(8)
COLUMNS = {
    "ot": {"_VAR_": TEXT, "_NOBS_": SAME, "_NMISS_": SAME, "_SUMWGT_": SAME, "_SUM_": SUM, "_MEAN_": LOC, "_STD_": SCALE,
           "_VARI_": VAR, "_SKEW_": SAME, "_KURT_": SAME, "_RANGE_": SCALE, "_QRANGE_": SCALE, "_MODE_": LOC,
           "_SGNRNK_": SAME, "_LSL_": LOC, "_TARGET_": LOC, "_USL_": LOC, "_PCTLSS_": SAME, "_PCTGTR_": SAME,
           "_CPL_": SAME, "_CPU_": SAME, "_CPK_": SAME, "_CP_": SAME, "_K_": SAME, "_CPM_": SAME,
           **{q: LOC for q in ["_MIN_", "_P1_", "_P5_", "_P10_", "_Q1_", "_MEDIAN_", "_Q3_", "_P90_", "_P95_", "_P99_", "_MAX_"]}},
    "oh": {"_VAR_": TEXT, "_MIDPT_": LOC, "_OBSPCT_": SAME, "_COUNT_": SAME, "_CURVE_": TEXT, "_EXPPCT_": SAME},
    "of": {"_VAR_": TEXT, "_CURVE_": TEXT, "_LOCATN_": LOC, "_SCALE_": SCALE, "_SHAPE1_": SAME, "_SHAPE2_": SAME,
           "_CHISQ_": SAME, "_DF_": SAME, "_PCHISQ_": SAME, "_MIDPT1_": LOC, "_WIDTH_": SCALE, "_MIDPTN_": LOC,
           "_LSL_": LOC, "_OBSLSS_": SAME, "_ESTLSS_": SAME, "_USL_": LOC, "_OBSGTR_": SAME, "_ESTGTR_": SAME,
           "_TARGET_": LOC, "_EXPECT_": LOC, "_ESTSTD_": SCALE, "_ADASQ_": SAME, "_ADP_": SAME, "_CVMWSQ_": SAME,
           "_CVMP_": SAME, "_KSD_": SAME, "_KSP_": SAME},
    "ok": {"_VAR_": TEXT, "_TYPE_": TEXT, "_C_": SAME, "_VALUE_": LOC, "_PERCENT_": SAME, "_DENSITY_": DENSITY},
    "oi": {"_VAR_": TEXT, "_TYPE_": TEXT, "_METHOD_": SAME, "_ALPHA_": SAME, "_K_": SAME, "_P_": SAME,
           "_LOWER_": LOC, "_UPPER_": LOC},
    "oo": {"n": SAME, "m": LOC, "s": SCALE, "mn": LOC, "mx": LOC, "md": LOC, "p5": LOC, "p95": LOC, "cp": SAME,
           "cpk": SAME, "cpm": SAME, "l": LOC, "u": LOC, "pl": SAME, "pg": SAME},
}
# the size of a column's numbers in the data's unit, for the absolute part of the tolerance
SIZE = {LOC: SPREAD, SCALE: SPREAD, VAR: SPREAD ** 2, LOGSCALE: 1.0, DENSITY: 1.0 / SPREAD, SUM: SPREAD, SAME: 1.0}
# the data far from zero are rounded to 2^-53 of their size: every number may move by that
# over the spread, times what the statistic makes of it (fits with thresholds most)
RELATIVE = 2e-5


def run(name, a, b):
    folder = os.path.join(work, name)
    subprocess.run(["rm", "-rf", folder], check=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "v.csv"), "w") as f:
        f.write("x\n" + "".join(f"{a + b * x!r}\n" for x in X))
    with open(os.path.join(folder, "p.qel"), "w") as f:
        f.write(PROGRAM.format(lsl=a + b * 19, target=a + b * 24, usl=a + b * 30, theta=a + b * 19, sigma=b * 12,
                            low=a + b * 15))
    r = subprocess.run([qel, "--graphics", "none", "--listing", "p.lst", "--message-ids", "ids.txt", "p.qel"], cwd=folder,
                       capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        fail(f"{name}: exit status {r.returncode}\n{r.stderr}")
        return None
    sets = {}
    for d in COLUMNS:
        with open(os.path.join(folder, d + ".csv"), newline="") as f:
            sets[d] = list(csv.reader(f))
    with open(os.path.join(folder, "ids.txt")) as f:
        sets["ids"] = f.read().split()
    # the listing's missing values: a lone "." in a table cell
    with open(os.path.join(folder, "p.lst")) as f:
        sets["dots"] = len(re.findall(r"(?<=\s)\.(?=\s)", f.read()))
    return sets


def back(kind, v, a, b, n):
    """v in the data's own unit."""
    if kind == LOC:
        return (v - a) / b
    if kind == SCALE:
        return v / b
    if kind == VAR:
        return v / (b * b)
    if kind == LOGSCALE:
        return v - math.log(b)
    if kind == DENSITY:
        return v * b
    if kind == SUM:
        return (v - n * a) / b
    return v


def column_kind(d, column, row, header):
    kind = COLUMNS[d].get(column)
    if d == "of" and column == "_SCALE_" and row[header.index("_CURVE_")] == "Lognormal":
        return LOGSCALE  # zeta
    if d == "oi" and column in ("_LOWER_", "_UPPER_") and row[header.index("_METHOD_")] in ("5", "6"):
        return SCALE  # limits of the standard deviation
    return kind


def compare(name, got, ref, a, b):
    if got["dots"] != ref["dots"]:
        fail(f"{name}: the listing shows {got['dots']} missing values where the reference shows {ref['dots']}")
    if got["ids"] != ref["ids"]:
        fail(f"{name}: logged messages {got['ids']} where the reference logged {ref['ids']}")
    for d in COLUMNS:
        g, r = got[d], ref[d]
        if g[0] != r[0]:
            fail(f"{name} {d}: columns {g[0]} against {r[0]}")
            continue
        header = r[0]
        unknown = [c for c in header if c not in COLUMNS[d]]
        if unknown:
            fail(f"{d}: no rule for the columns {unknown}")
            continue
        if len(g) != len(r):
            fail(f"{name} {d}: {len(g) - 1} observations against {len(r) - 1}")
            continue
        for i in range(1, len(r)):
            n = float(r[i][header.index("_SUMWGT_")]) if "_SUMWGT_" in header else 0.0
            for j, column in enumerate(header):
                kind = column_kind(d, column, r[i], header)
                where = f"{name} {d} row {i} {column}"
                if kind == TEXT or g[i][j] == r[i][j]:
                    if g[i][j] != r[i][j]:
                        fail(f"{where}: {g[i][j]!r} against {r[i][j]!r}")
                    continue
                if (g[i][j] == "") != (r[i][j] == ""):
                    fail(f"{where}: {g[i][j] or 'missing'} against {r[i][j] or 'missing'}")
                    continue
                value, expected = back(kind, float(g[i][j]), a, b, n), float(r[i][j])
                # the origin's own rounding, taken back to the data's unit
                rounding = 8 * 2.0 ** -53 * (abs(a) * (n if kind == SUM else 1)) / b if kind in (LOC, SUM) else 0.0
                if not abs(value - expected) <= RELATIVE * (abs(expected) + SIZE[kind]) + rounding:
                    fail(f"{where}: {g[i][j]} is {value!r} in the data's unit against {expected!r}")


reference = run("reference", 0.0, 1.0)
if reference is None:
    sys.exit(1)
for b in [1e-18, 1e-9, 1e-3, 1.0, 1e3, 1e9, 1e18]:
    # origins that are multiples of every nice half bin width (bin centres sit on them),
    # the largest leaving the data 8 / 3e9, about seven digits, of spread
    for a_over_b in [0.0, 3e3, 3e6, 3e9]:
        if a_over_b == 0.0 and b == 1.0:
            continue
        a = a_over_b * b
        name = f"b{b:g}_a{a:g}"
        got = run(name, a, b)
        if got is not None:
            compare(name, got, reference, a, b)

print(f"{len(failures)} failed" if failures else "every number agrees in every unit and at every origin")
sys.exit(1 if failures else 0)
