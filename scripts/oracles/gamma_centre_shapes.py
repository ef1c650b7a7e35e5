#!/usr/bin/python3
"""Reference values for the incomplete gamma function near the centre of shapes from 20
to 2e5, where zigamma may use Temme's uniform expansion instead of the power series or
Legendre's fraction (the tolerance-factor integrals ask for Q((n-1)/2, x) there at every
node). mpmath at 50 digits or more (the series of 1F1); |x/a - 1| up to 0.25, the band the expansion serves,
on a grid of standard deviations and of relative offsets.

Writes tests/fixtures/gamma_centre_shapes.csv (group,x,a,P,Q, 17 significant digits).
Run once from the repository root with /usr/bin/python3.
"""
import csv
import os

import mpmath as mp

mp.mp.dps = 50
HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "fixtures"))

SHAPES = [20, 50, 100, 200, 500, 1000, 2000, 4999.5, 1e4, 3e4, 49999.5, 1e5, 2e5]
DEVIATIONS = [-30, -12, -6, -3, -1, -0.3, -0.05, 0, 0.05, 0.3, 1, 3, 6, 12, 30]
OFFSETS = [-0.25, -0.2, -0.1, -0.02, 0.02, 0.1, 0.2, 0.25]


def g17(v):
    return "%.17g" % float(v)


def upper_fraction(a, x):
    """Q(a, x) by Legendre's continued fraction (modified Lentz), for x well above a where
    it converges in few steps."""
    with mp.workdps(80):
        tiny = mp.mpf("1e-300")
        b = x + 1 - a
        c = 1 / tiny
        d = 1 / b
        h = d
        for i in range(1, 100000):
            an = -i * (i - a)
            b += 2
            d = an * d + b
            d = tiny if d == 0 else d
            c = b + an / c
            c = tiny if c == 0 else c
            d = 1 / d
            delta = d * c
            h *= delta
            if abs(delta - 1) < mp.mpf("1e-60"):
                break
        else:
            raise RuntimeError("fraction did not settle")
        return mp.exp(a * mp.log(x) - x - mp.loggamma(a)) * h


rows = []
for a in SHAPES:
    xs = set()
    for k in DEVIATIONS:
        x = a + k * a ** 0.5
        if abs(x / a - 1) <= 0.25:
            xs.add(float(x))
    for m in OFFSETS:
        xs.add(float(a * (1 + m)))
    for x in sorted(xs):
        xm, am = mp.mpf(x), mp.mpf(a)  # the doubles the C++ test passes, exactly
        # P(a, x) = x^a e^-x / Gamma(a + 1) 1F1(1; a + 1; x), its series summed as far as
        # it takes near the centre of a large shape; Q = 1 - P at 300 digits keeps 50 of
        # an upper tail down to 1e-250, and smaller ones are taken directly
        with mp.workdps(300):
            p = mp.exp(am * mp.log(xm) - xm - mp.loggamma(am + 1)) * mp.hyp1f1(1, am + 1, xm, maxterms=10**7)
            q = 1 - p
        if xm > am and q < mp.mpf("1e-200"):
            q = upper_fraction(am, xm)
        rows.append(["centre", g17(x), g17(a), g17(p), g17(q)])

with open(os.path.join(FIX, "gamma_centre_shapes.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["group", "x", "a", "P", "Q"])
    w.writerows(rows)
