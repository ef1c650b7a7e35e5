#!/usr/bin/python3
"""Exact statistics of the certified NumAcc1-4 data sets for the doubles they are stored as.

The data sets of the standard accuracy suite for statistical software (NumAcc1: 10000001,
10000003, 10000002; NumAcc2-4: 1.2, 1000000.2 or 10000000.2 followed by 500 pairs of the
values 0.1 below and above) have certified answers for exact decimals, which NumAcc2-4's
values are not in binary. The reachable answers are those of the doubles: every sum here
is exact rational arithmetic (fractions) on them, and square roots and the t and
chi-square quantiles of the confidence limits are taken at 50 digits (mpmath).

Writes the four data sets as tests/e2e/data/numacc1.csv to numacc4.csv and the statistics
(VARDEF=DF, MU0=0, the specification limits of tests/qelhost/test_numacc_programs.cpp)
as tests/fixtures/numacc_exact.csv, 20 significant digits. Run with /usr/bin/python3 from
anywhere.
"""
import os
from fractions import Fraction

import mpmath as mp

mp.mp.dps = 50
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

SETS = {
    "numacc1": [10000001.0, 10000003.0, 10000002.0],
    "numacc2": [1.2] + [1.1, 1.3] * 500,
    "numacc3": [1000000.2] + [1000000.1, 1000000.3] * 500,
    "numacc4": [10000000.2] + [10000000.1, 10000000.3] * 500,
}
# LSL, TARGET, USL: close to the mean, so that the indices take differences of nearly equal
# numbers (as the limits are written in the program: their doubles are the ones used)
LIMITS = {
    "numacc1": (9999999.0, 10000002.5, 10000006.0),
    "numacc2": (1.0, 1.25, 1.5),
    "numacc3": (1000000.0, 1000000.25, 1000000.5),
    "numacc4": (10000000.0, 10000000.25, 10000000.5),
}


def mpq(q):
    return mp.mpf(q.numerator) / q.denominator


def bisect(f, lo, hi):
    """The root of the increasing f between lo and hi, to the working precision."""
    lo, hi = mp.mpf(lo), mp.mpf(hi)
    for _ in range(200):
        mid = (lo + hi) / 2
        if f(mid) < 0:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def t_quantile(p, df):
    """P(T <= t) = p for p > 1/2: P(T > t) = I_x(df/2, 1/2)/2 at x = df/(df + t^2)."""
    upper = 1 - mp.mpf(p)
    tail = lambda t: upper - mp.betainc(mp.mpf(df) / 2, mp.mpf(0.5), 0, df / (df + t * t), regularized=True) / 2
    return bisect(tail, 0, 1000)


def chisq_quantile(p, df):
    return bisect(lambda y: mp.gammainc(mp.mpf(df) / 2, 0, y / 2, regularized=True) - p, 0, 10 * df + 100)


def statistics(name, values):
    x = [Fraction(v) for v in values]
    n = len(x)
    total = sum(x)
    mean = total / n
    dev = [v - mean for v in x]
    css = sum(d * d for d in dev)
    var = css / (n - 1)
    sd = mp.sqrt(mpq(var))
    out = {
        "n": n, "mean": mpq(mean), "std": sd, "var": mpq(var), "uss": mpq(sum(v * v for v in x)),
        "css": mpq(css), "sum": mpq(total), "cv": 100 * sd / mpq(mean), "stdmean": sd / mp.sqrt(n),
        "t": mpq(mean) * mp.sqrt(n) / sd,
        # what the double nearest the mean leaves out
        "mean_residue": mpq(mean - Fraction(float(mean))),
    }
    m3 = sum(d ** 3 for d in dev)
    out["skewness"] = mp.mpf(n) / ((n - 1) * (n - 2)) * mpq(m3) / mp.power(mpq(var), 1.5)
    if n > 3:
        m4 = sum(d ** 4 for d in dev)
        out["kurtosis"] = mpq(Fraction(n * (n + 1), (n - 1) * (n - 2) * (n - 3)) * m4 / (var * var)
                              - Fraction(3 * (n - 1) ** 2, (n - 2) * (n - 3)))
    lsl, target, usl = (Fraction(v) for v in LIMITS[name])
    out["cp"] = mpq(usl - lsl) / (6 * sd)
    out["cpl"] = mpq(mean - lsl) / (3 * sd)
    out["cpu"] = mpq(usl - mean) / (3 * sd)
    out["cpk"] = min(out["cpl"], out["cpu"])
    out["k"] = 2 * abs(mpq((usl + lsl) / 2 - mean)) / mpq(usl - lsl)
    out["cpm"] = mpq(min(target - lsl, usl - target)) / (3 * mp.sqrt(mpq(var + (mean - target) ** 2)))
    # the 95% basic confidence limits of the mean and the standard deviation
    half = t_quantile(mp.mpf("0.975"), n - 1) * sd / mp.sqrt(n)
    out["lclm"] = mpq(mean) - half
    out["uclm"] = mpq(mean) + half
    out["lcls"] = mp.sqrt((n - 1) / chisq_quantile(mp.mpf("0.975"), n - 1)) * sd
    out["ucls"] = mp.sqrt((n - 1) / chisq_quantile(mp.mpf("0.025"), n - 1)) * sd
    return out


with open(os.path.join(ROOT, "tests", "fixtures", "numacc_exact.csv"), "w") as f:
    f.write("set,statistic,value\n")
    for name, values in SETS.items():
        with open(os.path.join(ROOT, "tests", "e2e", "data", name + ".csv"), "w") as d:
            d.write("x\n" + "".join(repr(v) + "\n" for v in values))
        for key, value in statistics(name, values).items():
            f.write(f"{name},{key},{mp.nstr(mp.mpf(value), 20, min_fixed=-30, max_fixed=30)}\n")
