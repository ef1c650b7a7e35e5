#!/usr/bin/python3
"""Reference values of the incomplete beta at large shapes and of Student's t at large
degrees of freedom.

Writes tests/fixtures/beta_large_shapes.csv: I_x(a, b) (and the density) for shapes from 1e3 to 1e6 (equal,
unequal, one large and one small) at points from 8 standard deviations below the mean to
8 above, each case also mirrored (I_(1-x)(b, a) at the double nearest 1 - x, which gives
the upper tail as a lower one); and the two-sided t probability P(|T| >= t) for 1e4 to 1e9
degrees of freedom (at the double t*t the test passes). mpmath's own betainc does not
settle at these shapes, so I_x(a, b) is summed here from the series
x^a (1-x)^b / (a B(a, b)) sum_n (a+b)_n/(a+1)_n x^n, whose terms are all positive (no
cancellation), with the working precision raised by the digits a complement 1 - I loses.
Every argument is the double the test passes; every value has 17 significant digits. Run
with /usr/bin/python3 from anywhere (a few minutes).
"""
import os

import mpmath as mp

HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "fixtures"))


def g17(v):
    return "%.17g" % float(v)


def lower_series(a, b, x):
    """I_x(a, b) by the positive series; a, b, x are mpf."""
    log_pre = a * mp.log(x) + b * mp.log1p(-x) - mp.log(a) - (mp.loggamma(a) + mp.loggamma(b) - mp.loggamma(a + b))
    total = term = mp.mpf(1)
    n = 0
    eps = mp.mpf(10) ** (-mp.mp.dps)
    while True:
        term *= (a + b + n) / (a + 1 + n) * x
        n += 1
        total += term
        if term < total * eps and n > 2:
            break
    return mp.exp(log_pre) * total


def ibeta(x, a, b):
    """I_x(a, b) for the doubles x, a, b: the series in whichever of x and 1 - x is the
    smaller (it converges at about that rate), complemented when it is 1 - x, at a
    precision that keeps 20 digits of the result however small."""
    digits = 40
    while True:
        mp.mp.dps = digits
        X, A, B = mp.mpf(x), mp.mpf(a), mp.mpf(b)
        value = lower_series(A, B, X) if X <= 0.5 else 1 - lower_series(B, A, 1 - X)  # 1 - X exact
        needed = 40 + int(-mp.log10(value)) if value > 0 else 400
        if needed <= digits:
            return value
        digits = needed


def t_two_sided(s, df):
    """P(|T| >= sqrt(s)) = 1 - I_y(1/2, df/2) with y = s/(df + s), s the squared t."""
    digits = 40
    while True:
        mp.mp.dps = digits
        S, D = mp.mpf(s), mp.mpf(df)
        value = 1 - lower_series(mp.mpf(0.5), D / 2, S / (D + S))
        needed = 40 + int(-mp.log10(value)) if value > 0 else 2 * digits
        if needed <= digits:
            return value
        digits = needed


def density(x, a, b):
    mp.mp.dps = 40
    X, A, B = mp.mpf(x), mp.mpf(a), mp.mpf(b)
    return mp.exp((A - 1) * mp.log(X) + (B - 1) * mp.log1p(-X) - (mp.loggamma(A) + mp.loggamma(B) - mp.loggamma(A + B)))


rows = []
shapes = [(1e3, 1e3), (1e3, 5e3), (1e4, 1e4), (2e4, 1e5), (1e5, 1e5), (1e5, 3e5), (1e6, 1e6), (1e6, 1e3),
          (3e3, 1e6), (150, 1e6), (1e5, 20), (1e6, 0.5), (2.5, 1e5)]
for a, b in shapes:
    m = a / (a + b)
    sd = (a * b / (a + b) ** 2 / (a + b + 1)) ** 0.5
    for k in [-8, -3, -1, -0.2, 0, 0.1, 0.7, 2, 5, 8]:
        x = m + k * sd
        if not 0 < x < 1:
            continue
        rows.append(("ibeta", x, a, b, ibeta(x, a, b), density(x, a, b)))
        xm = 1.0 - x  # the double nearest 1 - x; the mirrored case is taken there exactly
        if 0 < xm < 1:
            rows.append(("ibeta", xm, b, a, ibeta(xm, b, a), density(xm, b, a)))
for df in [1e4, 1e5, 1e6, 1e7, 1e8, 1e9]:
    for t in [0.05, 0.5, 1, 1.96, 3, 5, 8, 12]:
        rows.append(("t2", t * t, df, 0, t_two_sided(t * t, df), 0))
with open(os.path.join(FIX, "beta_large_shapes.csv"), "w") as f:
    f.write("routine,x,a,b,value,density\n")
    for r in rows:
        f.write(",".join([r[0]] + [g17(v) for v in r[1:]]) + "\n")
