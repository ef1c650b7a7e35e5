#!/usr/bin/env python3
"""Reference log tails of the noncentral t (quadrature of E[Phi(x sqrt(2U/nu) - delta)] over
U ~ gamma(nu/2)), and of the noncentral chi-square and F (their Poisson mixtures of
regularized incomplete gamma and beta functions, summed term by term), with mpmath at 40
digits, for the body and the far tails where R loses its relative accuracy. Run once from
the repository root: /usr/bin/python3 scripts/oracles/noncentral.py
"""
import os
import mpmath as mp

mp.mp.dps = 40
FIX = os.path.join("tests", "fixtures")


def g17(v):
    return "%.17g" % float(v)


def nct_log_tails(x, nu, delta):
    x, nu, delta = mp.mpf(x), mp.mpf(nu), mp.mpf(delta)
    w = nu / 2
    c = x * mp.sqrt(2 / nu)
    lg = mp.loggamma(w)
    def logg(u): return (w - 1) * mp.log(u) - u - lg
    def lower(u):
        z = mp.sqrt(u) * c - delta
        return mp.exp(logg(u)) * mp.erfc(-z / mp.sqrt(2)) / 2
    def upper(u):
        z = mp.sqrt(u) * c - delta
        return mp.exp(logg(u)) * mp.erfc(z / mp.sqrt(2)) / 2
    out = []
    for f in (lower, upper):
        # locate the peak of the integrand on a log grid, then integrate around it
        us = [mp.mpf(10) ** (k / mp.mpf(8)) for k in range(-200, 80)]
        vals = [(mp.log(f(u)) if f(u) > 0 else -mp.inf) for u in us]
        i = max(range(len(us)), key=lambda k: vals[k])
        pk = us[i]
        # a fine geometric grid around the peak: the integrands of far tails are narrow
        pts = [0] + [pk * mp.mpf(2) ** (k / mp.mpf(4)) for k in range(-40, 41)] + [mp.inf]
        out.append(mp.log(mp.quad(f, pts)))
    return out

def ncf_tails(x, d1, d2, nc):
    x, d1, d2, nc = map(mp.mpf, (x, d1, d2, nc)); lam = nc/2; a = d1/2; b = d2/2
    y = d1*x/(d1*x+d2)
    j0 = int(lam); P = mp.mpf(0); Q = mp.mpf(0)
    # far tails shift the terms that matter well away from the Poisson mean
    lo = max(0, j0 - 60 - int(30*mp.sqrt(lam+1))); hi = j0 + 100 + int(30*mp.sqrt(lam+1)) + int(x)
    for j in range(lo, hi):
        w = mp.exp(j*mp.log(lam) - lam - mp.loggamma(j+1)) if lam > 0 else (1 if j == 0 else 0)
        P += w*mp.betainc(a+j, b, 0, y, regularized=True)
        Q += w*mp.betainc(a+j, b, y, 1, regularized=True)
    return mp.log(P), mp.log(Q)


def ncchisq_tails(x, df, nc):
    x, df, nc = map(mp.mpf, (x, df, nc)); lam = nc/2; a = df/2
    j0 = int(lam); P = mp.mpf(0); Q = mp.mpf(0)
    # far tails shift the terms that matter well away from the Poisson mean
    lo = max(0, j0 - 60 - int(30*mp.sqrt(lam+1))); hi = j0 + 100 + int(30*mp.sqrt(lam+1)) + int(x)
    for j in range(lo, hi):
        w = mp.exp(j*mp.log(lam) - lam - mp.loggamma(j+1)) if lam > 0 else (1 if j == 0 else 0)
        P += w*mp.gammainc(a+j, 0, x/2, regularized=True)
        Q += w*mp.gammainc(a+j, x/2, mp.inf, regularized=True)
    return mp.log(P), mp.log(Q)


def write(name, header, rows):
    with open(os.path.join(FIX, name), "w") as f:
        f.write(",".join(header) + "\n")
        for r in rows:
            f.write(",".join([r[0]] + [g17(v) for v in r[1:]]) + "\n")


rows = []
for g, cases in [("body", [(1, 5, 1), (-1, 5, 1), (1, 1, 0.5), (1, 0.6, 0.5), (-1, 0.6, 0.5), (1, 1, 3), (3, 10, 2),
                           (2, 3, -1.5), (7, 12, 5), (0.2, 200, 0.4), (50, 400, 45)]),
                  ("far", [(40, 10, 5), (-3, 8, 2), (10, 4, 25), (-20, 6, 3), (200, 5, 2), (1, 30, 15),
                           (60, 30, 38), (-5, 3, -40), (0.5, 2000, 9)])]:
    for x, nu, d in cases:
        a, b = nct_log_tails(x, nu, d)
        rows.append([g, x, nu, d, a, b])
write("nct_mpmath.csv", ["group", "x", "nu", "delta", "logP", "logQ"], rows)

rows = []
for x, df, nc in [(100, 10, 20), (400, 100, 150), (0.01, 4, 30), (3000, 10, 1000), (700, 4, 600), (1e-4, 0.5, 3), (300, 2, 50)]:
    a, b = ncchisq_tails(x, df, nc)
    rows.append(["far", x, df, nc, a, b])
write("ncchisq_mpmath.csv", ["group", "x", "df", "nc", "logP", "logQ"], rows)

rows = []
for x, d1, d2, nc in [(2.5, 3, 20, 5), (2.5, 3, 20, 600), (60, 4, 30, 3), (0.01, 5, 10, 40), (15, 2, 40, 200), (30, 6, 20, 700)]:
    a, b = ncf_tails(x, d1, d2, nc)
    rows.append(["far", x, d1, d2, nc, a, b])
write("ncf_mpmath.csv", ["group", "x", "d1", "d2", "nc", "logP", "logQ"], rows)
