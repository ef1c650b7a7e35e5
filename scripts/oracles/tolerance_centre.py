#!/usr/bin/python3
"""Reference two-sided normal tolerance factors k (an interval xbar +- k s that holds at least
the proportion P of the population with confidence gamma): the root in k of Owen's
integral gamma(k) = 2 int_0^inf phi(y) Q((n - 1)/2, (n - 1) r^2 / (2 k^2)) dy, r the root of
Phi(y/sqrt(n) + r) - Phi(y/sqrt(n) - r) = P, by mpmath at 30 digits (the roots to 24).
Writes tests/fixtures/tolerance_centre.csv ("n,P,gamma,k"). Run once from the repository
root: /usr/bin/python3 scripts/oracles/tolerance_centre.py
"""
import csv
import os
from multiprocessing import Pool

import mpmath as mp

mp.mp.dps = 30


def r_of(z, P):
    # Phi(z + r) - Phi(z - r) = P, from the value at z = 0
    f = lambda r: mp.ncdf(z + r) - mp.ncdf(z - r) - P
    start = mp.sqrt(2) * mp.erfinv(P) + z
    return mp.findroot(f, start, tol=mp.mpf(10) ** -56)


def gamma_of(k, n, P):
    h = (n - 1) / mp.mpf(2)
    root_n = mp.sqrt(n)

    def f(y):
        r = r_of(y / root_n, P)
        return mp.npdf(y) * mp.gammainc(h, h * r * r / (k * k), mp.inf, regularized=True)
    return 2 * mp.quad(f, [0, 1, 2, 3, 4, 6, 9, 14])


def factor(case):
    n, P, g = case
    n, P, g = mp.mpf(n), mp.mpf(P), mp.mpf(g)
    start = mp.sqrt(2) * mp.erfinv(P) * (1 + 2 / mp.sqrt(n))
    k = mp.findroot(lambda k: gamma_of(k, n, P) - g, (start, start * mp.mpf("1.01")), solver="secant",
                    tol=mp.mpf(10) ** -40, maxsteps=40)
    return case, k


CASES = [(2, 0.9, 0.95), (5, 0.95, 0.9), (10, 0.9, 0.95), (20, 0.99, 0.99), (30, 0.95, 0.95), (60, 0.9, 0.99),
         (100, 0.99, 0.95), (500, 0.95, 0.9)]

if __name__ == "__main__":
    with Pool(3) as pool:
        rows = pool.map(factor, CASES)
    with open(os.path.join("tests", "fixtures", "tolerance_centre.csv"), "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(["n", "P", "gamma", "k"])
        for (n, P, g), k in rows:
            w.writerow([n, P, g, mp.nstr(k, 20, strip_zeros=False)])
