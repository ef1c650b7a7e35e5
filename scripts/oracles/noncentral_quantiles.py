#!/usr/bin/python3
"""Reference quantiles of the noncentral t (the percentile limits under normality: the
gamma quantile of t(n - 1, z_p sqrt(n))), the central F (the limits of a standard
deviation pooled over k groups) and the chi-square, each the root of the distribution
function computed by mpmath at 25 digits, written with 17 significant digits to
tests/fixtures/noncentral_quantiles.csv ("law,p,a,b,quantile": t with df a and
noncentrality b; f with df a and b; chisq with df a). Run once
from the repository root: /usr/bin/python3 scripts/oracles/noncentral_quantiles.py
"""
import csv
import os
from multiprocessing import Pool

import mpmath as mp
from scipy import stats

mp.mp.dps = 25  # the roots to 22 digits
FIX = os.path.join("tests", "fixtures")


def g17(v):
    return "%.17g" % float(v)


def nct_cdf(x, nu, delta):
    """P(T <= x) = E[Phi(x sqrt(V / nu) - delta)], V chi-square with nu degrees of freedom,
    written over U = V / 2 ~ gamma(nu / 2)."""
    x, nu, delta = mp.mpf(x), mp.mpf(nu), mp.mpf(delta)
    w = nu / 2
    c = x * mp.sqrt(2 / nu)
    lg = mp.loggamma(w)

    def f(u):
        if u == 0:
            return mp.mpf(0)
        return mp.exp((w - 1) * mp.log(u) - u - lg) * mp.ncdf(mp.sqrt(u) * c - delta)

    centre = max(w - 1, mp.mpf("0.5"))
    sd = mp.sqrt(w)
    pts = [mp.mpf(0)]
    for k in (-6, -3, -1.5, 0, 1.5, 3, 6, 12):
        u = centre + k * sd
        if u > pts[-1]:
            pts.append(u)
    # where the normal factor turns over, when it lies on the gamma's body
    if c != 0:
        turn = (delta / c) ** 2
        if turn > 0:
            pts = sorted(set(pts + [turn]))
    pts.append(mp.inf)
    return mp.quad(f, pts)


def root(cdf, p, start):
    p = mp.mpf(p)
    return mp.findroot(lambda x: cdf(x) - p, (mp.mpf(start), mp.mpf(start) * (1 + mp.mpf("1e-6")) + mp.mpf("1e-9")),
                       solver="secant", tol=mp.mpf(10) ** -22, maxsteps=60)


def t_row(case):
    gamma, n, delta = case
    start = stats.nct.ppf(gamma, n - 1, delta)
    return ("t", gamma, n - 1, delta, root(lambda x: nct_cdf(x, n - 1, delta), gamma, start))


def f_row(case):
    pp, d1, d2 = case
    a, b = mp.mpf(d1) / 2, mp.mpf(d2) / 2

    def fcdf(x):
        x = mp.mpf(x)
        return mp.betainc(a, b, 0, a * x / (a * x + b), regularized=True)
    return ("f", pp, d1, d2, root(fcdf, pp, stats.f.ppf(pp, d1, d2)))


def chisq_row(case):
    pp, df = case
    k = mp.mpf(df) / 2
    return ("chisq", pp, df, 0, root(lambda x: mp.gammainc(k, 0, mp.mpf(x) / 2, regularized=True), pp, stats.chi2.ppf(pp, df)))


# noncentral t: df n - 1, noncentrality z_p sqrt(n) (p the percentile), at the probabilities
# of one- and two-sided limits
t_cases = []
for n in (2, 5, 10, 30, 100, 500):
    for pp in (0.01, 0.1, 0.5, 0.9, 0.99):
        delta = float(mp.sqrt(2) * mp.erfinv(2 * mp.mpf(pp) - 1) * mp.sqrt(n))
        for gamma in (0.005, 0.05, 0.95, 0.995):
            t_cases.append((gamma, n, delta))
# central F and chi-square quantiles as the interval tables ask for them
f_cases = [(pp, d1, d2) for d1 in (1, 4, 29, 999) for d2 in (1, 2, 9) for pp in (0.005, 0.05, 0.95, 0.995)]
chisq_cases = [(pp, df) for df in (1, 2, 9, 29, 999) for pp in (0.005, 0.05, 0.5, 0.95, 0.995)]

if __name__ == "__main__":
    with Pool(3) as pool:
        rows = pool.map(t_row, t_cases) + pool.map(f_row, f_cases) + pool.map(chisq_row, chisq_cases)
    with open(os.path.join(FIX, "noncentral_quantiles.csv"), "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(["law", "p", "a", "b", "quantile"])
        for r in rows:
            w.writerow([r[0], g17(r[1]), g17(r[2]), g17(r[3]), mp.nstr(r[4], 20, strip_zeros=False)])
    print(len(rows), "rows")
