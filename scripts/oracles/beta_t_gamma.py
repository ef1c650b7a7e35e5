#!/usr/bin/python3
"""Reference values for the incomplete beta function and the constant c4(n).

Writes tests/fixtures/beta_ibeta.csv (the regularized incomplete beta I_x(a, b) and the
beta density, mpmath betainc at 60 digits) and tests/fixtures/gamma_c4.csv (c4(n) =
sqrt(2/(n-1)) Gamma(n/2)/Gamma((n-1)/2) in mpmath). The R script beta_t_gamma.R writes
the other fixtures of these routines. Run once with /usr/bin/python3 from the repository
root; every value has 17 significant digits. The group column names the table a case
belongs to; the tests choose the tolerance by group.
"""
import csv
import os

import mpmath as mp

mp.mp.dps = 60
HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "fixtures"))


def g17(v):
    return "%.17g" % float(v)


def write(name, header, rows):
    with open(os.path.join(FIX, name), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        for r in rows:
            w.writerow([r[0]] + [g17(v) for v in r[1:]])


def mpf(x):
    return mp.mpf(float(x))  # the double the C++ test passes, exactly


def ibeta(x, a, b):
    x, a, b = mpf(x), mpf(a), mpf(b)
    p = mp.betainc(a, b, 0, x, regularized=True)
    d = mp.exp((a - 1) * mp.log(x) + (b - 1) * mp.log(1 - x) - mp.log(mp.beta(a, b)))
    return p, d


cases = {
    "regular": [(0.3, 2, 3), (0.7, 2, 3), (0.5, 0.5, 0.5), (0.01, 0.2, 5), (0.9, 30, 4), (0.5, 100, 100),
                (0.1, 1, 1), (0.25, 0.05, 0.05), (0.6, 3000, 2000), (0.999, 0.5, 30), (1e-6, 0.05, 3000),
                (0.45, 2.5, 0.7), (0.8, 12, 0.3)],
    # the tail choice switches where a + 2 sqrt(ab/(a+b+1)) or a + 3 meets (a+b)x (+6x)
    "boundary": [(0.4, 2, 3), (0.4000001, 2, 3), (0.5, 3, 3), (0.5714285, 3, 4), (0.5714286, 3, 4),
                 (0.9999999, 1, 0.5), (0.2, 0.999999, 1.000001)],
    "far": [(1e-6, 3, 4), (1e-30, 2, 2), (0.999999, 3, 4), (0.02, 200, 50), (0.98, 200, 50),
            (0.05, 500, 500), (1e-3, 20, 1e4)],
    # shapes where the fraction was expected to need more than 400 terms: it settles
    "large_shapes": [(0.9677, 6000, 200), (0.969, 6000, 200), (0.0323, 200, 6000)],
}
rows = []
for g, lst in cases.items():
    for x, a, b in lst:
        p, d = ibeta(x, a, b)
        rows.append((g, x, a, b, p, d))
write("beta_ibeta.csv", ["group", "x", "a", "b", "P", "density"], rows)

rows = []
for n in [1.5, 2, 3, 4, 5, 10, 25, 100, 1000, 9999, 10000, 20000, 1e6]:
    n_ = mpf(n)
    c4 = mp.sqrt(2 / (n_ - 1)) * mp.gamma(n_ / 2) / mp.gamma((n_ - 1) / 2)
    rows.append(("c4", n, c4))
write("gamma_c4.csv", ["group", "n", "c4"], rows)
