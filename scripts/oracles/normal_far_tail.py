#!/usr/bin/python3
"""Reference values of the normal distribution function's far tails.

Writes tests/fixtures/normal_far_tail.csv: Phi(x) on a grid of half units from -0.5 to
-38.5 with the points -37.3 and -38.47 added (the last ones subnormal), erfc to its
underflow, and ln Phi(x) and ln(1 - Phi(x)) from the centre to x = -1e5. mpmath at 50
digits; every value with 17 significant digits. Run with /usr/bin/python3 from anywhere.
"""
import os

import mpmath as mp

mp.mp.dps = 50
HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "fixtures"))


def g17(v):
    return "%.17g" % float(v)


rows = []
for x in [-0.5 * k for k in range(1, 78)] + [-37.3, -38.47]:
    rows.append(("phi", x, mp.ncdf(mp.mpf(x))))
for y in [0.5, 1, 2.5, 4, 6, 10, 15, 20, 25, 26, 26.5]:
    rows.append(("erfc", y, mp.erfc(mp.mpf(y))))
for x in [-0.1, -1, -3, -5, -8, -15, -20, -30, -37, -37.3, -38, -40, -100, -1e3, -1e4, -1e5]:
    X = mp.mpf(x)
    rows.append(("log_lower", x, mp.log(mp.ncdf(X))))
    rows.append(("log_upper", x, mp.log1p(-mp.ncdf(X))))
with open(os.path.join(FIX, "normal_far_tail.csv"), "w") as f:
    f.write("routine,x,value\n")
    for name, x, v in rows:
        f.write(f"{name},{g17(x)},{g17(v)}\n")
