# Oracle values for the moments (exact rational mean, standard deviation, skewness and
# kurtosis of the doubles fed; SciPy's own skew and kurtosis carry the rounding of their
# mean, 1e-8 on the offset set) and for the ordering index (NumPy's stable argsort). Run
# with /usr/bin/python3 from the repository root after univariate.R.
import csv
from fractions import Fraction

import mpmath
import numpy as np

mpmath.mp.dps = 50
FIX = "tests/fixtures/"


def g17(x):
    return "nan" if x != x else format(float(x), ".17g")


def numacc():
    """The NIST StRD NumAcc constructions (and PiDigits-like digits of pi)."""
    sets = {
        "numacc1": [10000001.0, 10000003.0, 10000002.0],
        "numacc2": [1.2] + [1.1, 1.3] * 500,
        "numacc3": [1000000.2] + [1000000.1, 1000000.3] * 500,
        "numacc4": [10000000.2] + [10000000.1, 10000000.3] * 500,
    }
    digits = mpmath.nstr(+mpmath.pi, 1001, strip_zeros=False).replace(".", "")[:1000]
    sets["pidigits"] = [float(d) for d in digits]
    with open(FIX + "univ_pidigits.csv", "w") as f:
        f.write("digits\n" + digits + "\n")
    return sets


def read_sets():
    sets = {}
    with open(FIX + "univ_data.csv") as f:
        for row in csv.DictReader(f):
            sets.setdefault(row["set"], []).append(float(row["value"]))
    return sets


def exact_mean_sd(x, divisor_offset):
    fx = [Fraction(v) for v in x]
    n = len(fx)
    mean = sum(fx) / n
    css = sum((v - mean) ** 2 for v in fx)
    var = css / (n - divisor_offset)
    sd = mpmath.sqrt(mpmath.mpf(var.numerator) / var.denominator)
    return float(mpmath.mpf(mean.numerator) / mean.denominator), float(sd)


def exact_shape(x, bias):
    """Skewness and excess kurtosis, biased (VARDEF=N) or not, as SciPy defines them."""
    fx = [Fraction(v) for v in x]
    n = len(fx)
    mean = sum(fx) / n
    d = [v - mean for v in fx]
    m2, m3, m4 = (sum(t ** k for t in d) / n for k in (2, 3, 4))
    q = lambda r: mpmath.mpf(r.numerator) / r.denominator
    g1 = q(m3) / mpmath.power(q(m2), 1.5) if m2 else float("nan")
    g2 = q(m4 / (m2 * m2)) - 3 if m2 else float("nan")
    if not bias:
        g1 = g1 * mpmath.sqrt(n * (n - 1)) / (n - 2) if n >= 3 else float("nan")
        g2 = ((n + 1) * g2 + 6) * (n - 1) / ((n - 2) * (n - 3)) if n >= 4 else float("nan")
    return g1, g2


with open(FIX + "univ_moments.csv", "w") as f:
    f.write("set,vardef,n,mean,sd,skewness,kurtosis\n")
    all_sets = dict(numacc())
    for name, x in read_sets().items():
        if name in ("n04", "n10", "n25", "ties12", "n50", "n500", "offset", "skewed"):
            all_sets[name] = x
    for name, x in all_sets.items():
        for vardef, offset, bias in (("DF", 1, False), ("N", 0, True)):
            mean, sd = exact_mean_sd(x, offset)
            sk, ku = exact_shape(x, bias)
            f.write(f"{name},{vardef},{len(x)},{g17(mean)},{g17(sd)},{g17(sk)},{g17(ku)}\n")

# The ordering index of distinct values (and of values with ties, for the key order).
rng = np.random.default_rng(7)
with open(FIX + "univ_rank.csv", "w") as f:
    f.write("case,value,index\n")
    for case, values in (
        ("distinct", rng.normal(size=40).round(6)),
        ("runs", np.array([3.0, 4, 5, 1, 2, 9, 8, 7, 6, 10, 11, 0.5, 12, -1, 13])),
        ("descending", np.arange(25, 0, -1, dtype=float)),
    ):
        order = np.argsort(values, kind="stable")
        for v, i in zip(values, order):
            f.write(f"{case},{g17(v)},{int(i)}\n")
print("written")
