#!/usr/bin/python3
"""Reference values for the special functions and the normal-family routines.

Writes tests/fixtures/special_values.csv, special_bessel.csv, normal_values.csv,
normal_weights.csv, normal_mixture.csv and normal_mixture_quantile.csv. Values come
from mpmath at 60 digits; SciPy cross-checks the multivariate log-gamma and the inverse
Gaussian law, and its brentq solves for the mixture quantiles. Run once with
/usr/bin/python3 from the repository root; every value is written with 17 significant
digits.
"""
import csv
import os

import mpmath as mp
from scipy import optimize, special, stats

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
    return mp.mpf(float(x))  # the double the C++ test will pass, exactly


# ---------------------------------------------------------------- special functions
rows = []
for x in [-20, -0.5, -0.0100001, -0.01, -0.0099999, -1e-5, 1e-300, 1e-10, 1e-3, 0.00999, 0.01, 0.0100001, 0.5, 3]:
    rows.append(("expm1", x, 0, mp.expm1(mpf(x))))
for x in [-0.5, -0.0313, -0.03125, -1e-3, 1e-20, 1e-8, 0.01, 0.03125, 0.0313, 1, 100]:
    rows.append(("ln1px", x, 0, mp.log1p(mpf(x))))
for a, b in [(0, 0), (1000, 1000), (1, -3), (-3, 1), (-745, -746), (700, 0.5)]:
    rows.append(("lnSumOfExp", a, b, mp.log(mp.exp(mpf(a)) + mp.exp(mpf(b)))))
for x in [0.001, 0.1, 0.5, 0.9, 1.25, 1.5, 1.75, 2.5, 3.3, 10, 19.9, 20, 20.1, 50, 100, 170.5,
          -0.0001, -0.5, -1.5, -2.999, -2.5, -10.3, -19.5, -25.5, -60.25]:
    rows.append(("gamma", x, 0, mp.gamma(mpf(x))))
for x in [1e-300, 1e-10, 0.1, 0.5, 0.9, 0.999999, 1.000001, 1.1, 1.4999, 1.5, 1.9, 1.999999, 2.000001, 2.1,
          3.7, 7.25, 14.999, 15, 15.5, 100, 1e5, 1e10, 1e300]:
    rows.append(("lgamma", x, 0, mp.loggamma(mpf(x))))
for x in [15, 30, 100, 1e4]:
    X = mpf(x)
    rows.append(("lgbern", x, 0, mp.loggamma(X) - ((X - 0.5) * mp.log(X) - X + mp.log(2 * mp.pi) / 2)))
for a, b in [(1, 1), (2, 3), (0.5, 30), (14, 14.9), (3, 14.99), (3, 15), (20, 25), (0.1, 1000), (100, 1e6)]:
    rows.append(("lbeta", a, b, mp.log(mp.beta(mpf(a), mpf(b)))))
for a, p in [(3, 1), (3, 2), (5.5, 3), (10, 7), (2.6, 4), (40, 10)]:
    exact = p * (p - 1) / mp.mpf(4) * mp.log(mp.pi) + mp.fsum(mp.loggamma(mpf(a) - mp.mpf(k) / 2) for k in range(p))
    assert abs(exact - special.multigammaln(a, p)) < 1e-12 * max(1, abs(exact))
    rows.append(("lgammaMV", a, p, exact))


def lgmv(a, p):
    return p * (p - 1) / mp.mpf(4) * mp.log(mp.pi) + mp.fsum(mp.loggamma(a - mp.mpf(k) / 2) for k in range(p))


for a, b, p in [(3, 4, 1), (5, 6, 3), (10.5, 2.5, 4)]:
    rows.append(("lbetaMV_%d" % p, a, b, lgmv(mpf(a), p) + lgmv(mpf(b), p) - lgmv(mpf(a) + mpf(b), p)))
for x in [1, 0.001, 0.5, 1.4, 1.4616, 1.4616321449683622, 1.47, 1.5, 2, 3.5, 19.9, 20, 20.1, 100, 1e10,
          -0.5, -1.3, -2.7, -10.5, -100.25, -0.00001]:
    rows.append(("digamma", x, 0, mp.digamma(mpf(x))))
for x in [1, 0.5, 0.001, 2.5, 5.5, 6, 10, 24.9, 25, 25.1, 100, 1e6, -0.5, -1.5, -3.3, -24.5, -30.25]:
    rows.append(("trigamma", x, 0, mp.psi(1, mpf(x))))
for x in [-20, -10.5, -10, -9.5, -5, -1, 0, 1, 3, 4.999, 5, 5.001, 7, 10, 30, 1e3]:
    X = mpf(x)
    rows.append(("millsr", x, 0, mp.ncdf(-X) / mp.npdf(X)))
write("special_values.csv", ["routine", "a", "b", "expected"], rows)

# ln I_nu(x) at points on both sides of every method boundary
brows = []
for x, nu in [(0.5, 0), (0.5, 50), (1.9, 0.3), (1.999, 1), (2, 1), (2, 0), (5, 0), (5, 1.5), (5, 5.24), (5, 5.26), (5, 10),
              (11.9, 2.5), (12, 0), (12, 35), (12.1, 0), (12.1, 2.25), (16.9, 3.7), (17, 0), (17, 5.5), (17, 5.6),
              (30, 7.3), (30, 10), (50, 9.5), (50, 35), (50, 35.5), (100, 13), (100, 13.6), (100, 40), (300, 80.5),
              (700, 2), (800, 0), (800, 30), (2000, 100)]:
    brows.append(("besseli", x, nu, mp.log(mp.besseli(mpf(nu), mpf(x)))))
write("special_bessel.csv", ["routine", "x", "order", "ln_i"], brows)

# ---------------------------------------------------------------- normal family
rows = []
for x in [0, 1e-20, 4.2e-16, 4.3e-16, 0.1, 0.46875, 0.46876, 1, 2, 3.9999, 4, 4.0001, 5, 10, 26, 26.5, 27, 30]:
    for s in (1, -1):
        X = mpf(s * x)
        rows.append(("erf", s * x, 0, mp.erf(X)))
        rows.append(("erfc", s * x, 0, mp.erfc(X)))
for x in [-40, -38, -37.6, -37.5, -30, -20, -10, -5, -3, -1, -0.5, 0, 0.5, 1, 3, 8, 9]:
    rows.append(("prbnrm", x, 0, mp.ncdf(mpf(x))))
mp.mp.dps = 400
for p in [1e-300, 1e-20, 1e-17, 9.9e-17, 1e-16, 1e-12, 1e-5, 0.001, 0.0099999, 0.01, 0.0100001, 0.1, 0.3, 0.5,
          0.7, 0.9, 0.99, 0.999999, 1 - 1e-12]:
    P = mpf(p)
    z = -mp.sqrt(2) * mp.erfinv(1 - 2 * P)
    z = mp.findroot(lambda t: mp.ncdf(t) - P, z)
    rows.append(("probit", p, 0, z))
mp.mp.dps = 60
for x in [-40, -38, -20, -5.0001, -5, -4.999, -1, 0, 1, 4.999, 5, 10, 20, 38, 40]:
    X = mpf(x)
    rows.append(("lognrm_lower", x, 0, mp.log(mp.ncdf(X))))
    rows.append(("lognrm_upper", x, 0, mp.log(mp.ncdf(-X))))
    rows.append(("lognrm_density", x, 0, mp.log(mp.npdf(X))))
for a, b in [(1.00005, 1.0), (-3, -3.00009), (0.00003, -0.00004), (2, 1), (5, 4), (-1, -2), (0.5, -0.5), (8, 7.99995), (9, 7)]:
    rows.append(("DiffNormal", a, b, mp.ncdf(mpf(a)) - mp.ncdf(mpf(b))))


def invgauss_cdf(t, lam):
    t, lam = mpf(t), mpf(lam)
    r = mp.sqrt(lam / t)
    return mp.ncdf(r * (t - 1)) + mp.exp(2 * lam) * mp.ncdf(-r * (t + 1))


for t in [0.01, 0.1, 0.5, 1, 2, 5, 20]:
    for lam in [0.1, 1, 5, 20, 200]:
        v = invgauss_cdf(t, lam)
        sp = stats.invgauss.cdf(t, mu=1 / lam, scale=lam)
        assert abs(sp - float(v)) <= 1e-12 * max(float(v), 1e-300) or float(v) < 1e-280, (t, lam, sp, v)
        rows.append(("zprbigs", t, lam, v))


# negative-log-likelihood kernels: code -3 takes (centre, half-width)
def nk(code, z, h=0):
    z, h = mp.mpf(z), mp.mpf(h)
    if code == 0:
        return z * z / 2 + mp.log(2 * mp.pi) / 2
    if code == -1:
        return -mp.log(mp.ncdf(-z))
    if code == -2:
        return -mp.log(mp.ncdf(z))
    return -mp.log(mp.ncdf(z + h) - mp.ncdf(z - h))


def wk(code, z, h=0):
    z, h = mp.mpf(z), mp.mpf(h)
    if code == 0:
        return mp.exp(z) - z
    if code == -1:
        return mp.exp(z)
    if code == -2:
        return -mp.log(-mp.expm1(-mp.exp(z)))
    lo, hi = z - h, z + h
    return -mp.log(mp.exp(-mp.exp(lo)) - mp.exp(-mp.exp(hi)))


single = [-40, -12, -10.0001, -10, -9.999, -5, -1, 0, 1, 5, 10, 30]
for code in (0, -1, -2):
    for z in single:
        rows.append(("lnm_%d" % -code, z, 0, nk(code, mpf(z))))
intervals = [(0, 0.5), (1.5, 0.2), (-2, 1), (-6, 0.3), (3, 1e-3), (0.2, 1e-5), (-1, 4e-6), (2, 1e-7), (-12, 0.5)]
for c, h in intervals:
    rows.append(("lnm_3", c, h, nk(-3, mpf(c), mpf(h))))
for code in (0, -1, -2):
    for z in [-30, -21.0001, -21, -20.99, -10, -3, -1, 0, 1, 3, 6, 354]:
        rows.append(("lwb_%d" % -code, z, 0, wk(code, mpf(z))))
for c, h in [(-1, 0.5), (1, 0.5), (0, 2), (-5, 0.1), (2, 3), (-0.3, 1e-4), (5, 0.01)]:
    rows.append(("lwb_3", c, h, wk(-3, mpf(c), mpf(h))))
write("normal_values.csv", ["routine", "a", "b", "expected"], rows)

# derivative weights: exact derivatives of the kernels above
wrows = []
for code in (0, -1, -2):
    for z in [-25, -19, -7, -5.9, -2, 0, 1.5, 5.9, 6, 6.5, 10, 19, 25]:
        f = lambda t: nk(code, t)
        wrows.append(("wnm_%d" % -code, z, 0, mp.diff(f, mpf(z), 1), mp.diff(f, mpf(z), 2), 0, 0, 0))
for c, h in [(0, 0.5), (1.5, 0.2), (-2, 1), (-6, 0.3), (3, 1e-3), (0.2, 1e-5), (-1, 4e-6), (0.7, 2e-6), (-12, 0.5)]:
    f = lambda a, b: nk(-3, a, b)
    C, H = mpf(c), mpf(h)
    wrows.append(("wnm_3", c, h, mp.diff(f, (C, H), (1, 0)), mp.diff(f, (C, H), (0, 1)), mp.diff(f, (C, H), (2, 0)),
                  mp.diff(f, (C, H), (1, 1)), mp.diff(f, (C, H), (0, 2))))
for code in (0, -1, -2):
    for z in [-100, -30, -18.5, -10, -3, -1, -0.01, 0, 0.5, 1, 2.5, 5]:
        f = lambda t: wk(code, t)
        wrows.append(("wwb_%d" % -code, z, 0, mp.diff(f, mpf(z), 1), mp.diff(f, mpf(z), 2), 0, 0, 0))
for c, h in [(-1, 0.5), (1, 0.5), (0, 2), (-5, 0.1), (2, 3), (-0.3, 1e-4), (0.5, 0.01)]:
    f = lambda a, b: wk(-3, a, b)
    C, H = mpf(c), mpf(h)
    wrows.append(("wwb_3", c, h, mp.diff(f, (C, H), (1, 0)), mp.diff(f, (C, H), (0, 1)), mp.diff(f, (C, H), (2, 0)),
                  mp.diff(f, (C, H), (1, 1)), mp.diff(f, (C, H), (0, 2))))
write("normal_weights.csv", ["routine", "a", "b", "w0", "w1", "w2", "w3", "w4"], wrows)

# normal mixtures (the tables are repeated in the C++ test)
MIXTURES = {
    1: ([0.3, 0.7], [0.0, 2.0], [1.0, 0.5]),
    2: ([0.2, 0.5, 0.3], [5.0, -1.0, 2.0], [2.0, 1.0, 0.25]),
    3: ([0.25, 0.25, 0.25, 0.25], [-3.0, 0.0, 3.0, 40.0], [0.5, 3.0, 0.5, 1.0]),
}
mrows, qrows = [], []
for mid, (w, m, s) in MIXTURES.items():
    def lower(x):
        return mp.fsum(mpf(wi) * mp.ncdf((mpf(x) - mpf(mi)) / mpf(si)) for wi, mi, si in zip(w, m, s))

    def upper(x):
        return mp.fsum(mpf(wi) * mp.ncdf(-(mpf(x) - mpf(mi)) / mpf(si)) for wi, mi, si in zip(w, m, s))

    def dens(x):
        return mp.fsum(mpf(wi) * mp.npdf((mpf(x) - mpf(mi)) / mpf(si)) / mpf(si) for wi, mi, si in zip(w, m, s))

    for x in [-30, -4, -1, 0, 0.7, 2, 3.3, 6, 12, 45, 60]:
        mrows.append((str(mid), x, mp.log(lower(x)), mp.log(upper(x)), mp.log(dens(x))))
    for p in [1e-10, 0.001, 0.05, 0.3, 0.5, 0.62, 0.8, 0.95, 0.999, 1 - 1e-9]:
        fl = lambda x: float(mp.log(lower(x)) - mp.log(p))
        fu = lambda x: float(mp.log(upper(x)) - mp.log1p(-mp.mpf(p)))
        lo, hi = min(m) - 20 * max(s), max(m) + 20 * max(s)
        g = fl if p < 0.5 else fu
        q = optimize.brentq(g, lo, hi, xtol=1e-14, rtol=1e-14)
        qrows.append((str(mid), p, q))
write("normal_mixture.csv", ["mixture", "x", "ln_lower", "ln_upper", "ln_density"], mrows)
write("normal_mixture_quantile.csv", ["mixture", "p", "quantile"], qrows)
print("fixtures written to", FIX)
