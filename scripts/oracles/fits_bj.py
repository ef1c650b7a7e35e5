#!/usr/bin/python3
"""Reference values for the beta, Johnson SB and Johnson SU fits.

Writes tests/fixtures/fitbj_data.csv (sample, value) and tests/fixtures/fitbj_expected.csv
(case, name, value) at 17 significant digits. Maximum-likelihood solutions come from the
likelihood equations solved in 40-digit arithmetic with mpmath, started from SciPy's fits;
percentile and moment fits are recomputed here from the same order statistics or moments.

    /usr/bin/python3 scripts/oracles/fits_bj.py            # fixtures
    /usr/bin/python3 scripts/oracles/fits_bj.py --tables   # grid tables of the beta search
"""
import os
import sys

import mpmath as mp
import numpy as np
from scipy import stats

mp.mp.dps = 40
HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.join(HERE, "..", "..", "tests", "fixtures")

GRID = [0.001, 0.01, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 2, 3, 4, 5, 6, 7,
        8, 9, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 200, 400, 800, 1000]


def tables():
    def sig(v, n):
        return mp.nstr(v, n, min_fixed=-30, max_fixed=30)
    print("digama (7 digits; entries 0, 33, 34 kept to 10):")
    print([sig(mp.digamma(mp.mpf(str(t))), 7) for t in GRID])
    print("digam2 = psi(2x) - psi(x) (10 digits; the last entry is stored as 0):")
    print([sig(mp.digamma(2 * mp.mpf(str(t))) - mp.digamma(mp.mpf(str(t))), 10) for t in GRID])


data = {}
expected = []


def put(case, name, value):
    expected.append((case, name, float(value)))


def summary(name, x):
    x = np.asarray(x, dtype=float)
    n = len(x)
    m = x.mean()
    d = x - m
    s2 = (d ** 2).sum() / (n - 1)
    s = np.sqrt(s2)
    # sample skewness and excess kurtosis as the univariate statistics compute them (VARDEF=DF)
    skew = n / ((n - 1) * (n - 2)) * (d ** 3).sum() / s ** 3
    kurt = (n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * (d ** 4).sum() / s ** 4
            - 3 * (n - 1) ** 2 / ((n - 2) * (n - 3)))
    c = "summary_" + name
    put(c, "n", n)
    put(c, "minimum", x.min())
    put(c, "maximum", x.max())
    put(c, "mean", m)
    put(c, "std", s)
    put(c, "skewness", skew)
    put(c, "kurtosis", kurt)


def sample(name, x):
    x = [float(np.float64(v)) for v in x]
    data[name] = x
    summary(name, x)
    return x


# ---- beta ------------------------------------------------------------------------------------

def beta_g(x, theta, sigma):
    z = [(mp.mpf(v) - theta) / sigma for v in x]
    n = len(z)
    g1 = -sum(mp.log(t) for t in z) / n
    g2 = -sum(mp.log(1 - t) for t in z) / n
    return g1, g2


def beta_loglik(x, a, b, theta, sigma):
    s = 0
    for v in x:
        v = mp.mpf(v)
        s += (a - 1) * mp.log(v - theta) + (b - 1) * mp.log(theta + sigma - v)
    n = len(x)
    return s - n * (mp.log(mp.beta(a, b)) + (a + b - 1) * mp.log(sigma))


def beta_cases():
    rng = np.random.default_rng(20117)
    theta, sigma = 1.0, 3.0
    x = sample("beta", theta + sigma * rng.beta(2.5, 4.0, size=80))
    g1, g2 = beta_g(x, mp.mpf(theta), mp.mpf(sigma))
    # two shapes (SciPy's fit with the location and scale fixed as the start)
    a0, b0, _, _ = stats.beta.fit(x, floc=theta, fscale=sigma)
    a, b = mp.findroot(lambda a, b: [mp.digamma(a) - mp.digamma(a + b) + g1,
                                     mp.digamma(b) - mp.digamma(a + b) + g2], (a0, b0))
    put("beta_shapes", "alpha", a)
    put("beta_shapes", "beta", b)
    put("beta_shapes", "loglik", beta_loglik(x, a, b, theta, sigma))
    # one shape with beta given as 4, and alpha alone with beta given as 4
    q = mp.findroot(lambda q: mp.digamma(q) - mp.digamma(2 + q) + g2, 4)
    put("beta_alpha2", "beta", q)
    p = mp.findroot(lambda p: mp.digamma(p) - mp.digamma(p + 4) + g1, 2)
    put("beta_beta4", "alpha", p)
    # symmetric data about theta + sigma/2
    half = theta + sigma * rng.beta(3.0, 3.0, size=30)
    xs = sample("beta_sym", list(half) + [2 * theta + sigma - v for v in half])
    s1, s2 = beta_g(xs, mp.mpf(theta), mp.mpf(sigma))
    put("beta_sym", "g1", s1)
    put("beta_sym", "g2", s2)
    c = mp.findroot(lambda c: mp.digamma(2 * c) - mp.digamma(c) - s1, 3)
    put("beta_sym", "alpha", c)
    # all four parameters: the stationary point of the log-likelihood, from SciPy's fit
    a0, b0, t0, s0 = stats.beta.fit(x)
    n = len(x)

    def grad(a, b, t, s):
        A = sum(mp.log(mp.mpf(v) - t) for v in x)
        B = sum(mp.log(t + s - mp.mpf(v)) for v in x)
        U1 = sum(1 / (mp.mpf(v) - t) for v in x)
        V1 = sum(1 / (t + s - mp.mpf(v)) for v in x)
        return [n * (mp.digamma(a) - mp.digamma(a + b) + mp.log(s)) - A,
                n * (mp.digamma(b) - mp.digamma(a + b) + mp.log(s)) - B,
                (a - 1) * U1 - (b - 1) * V1,
                (a + b - 1) * n / s - (b - 1) * V1]
    a, b, t, s = mp.findroot(grad, (a0, b0, t0, s0))
    for k, v in zip(("alpha", "beta", "theta", "sigma"), (a, b, t, s)):
        put("beta_all", k, v)
    put("beta_all", "loglik", beta_loglik(x, a, b, t, s))
    # theta given (1), sigma and the shapes estimated
    a1, b1, s1 = mp.findroot(lambda a, b, s: [grad(a, b, mp.mpf(theta), s)[i] for i in (0, 1, 3)],
                             (a0, b0, s0 + t0 - theta))
    for k, v in zip(("alpha", "beta", "sigma"), (a1, b1, s1)):
        put("beta_theta1", k, v)
    put("beta_theta1", "loglik", beta_loglik(x, a1, b1, theta, s1))
    # alpha given (2), the rest estimated
    b3, t3, s3 = mp.findroot(lambda b, t, s: [grad(mp.mpf(2), b, t, s)[i] for i in (1, 2, 3)], (b, t, s))
    for k, v in zip(("beta", "theta", "sigma"), (b3, t3, s3)):
        put("beta_alpha2_ml", k, v)
    put("beta_alpha2_ml", "loglik", beta_loglik(x, 2, b3, t3, s3))


# ---- Johnson: percentile positions and the percentile method ----------------------------------

def pctl5(x, p):
    """Quantile under percentile definition 5 (the fitting library's default)."""
    xs = sorted(x)
    n = len(xs)
    fuzz = min(1e-12 * n, 1e-8)
    t = n * p + fuzz
    ft = int(t)
    w = mp.ceil((t - ft) - fuzz - 1e-10)
    w = 0.5 if w < 1e-10 else float(w)
    i = max(min(ft - 1, n - 1), 0)
    j = max(min(ft, n - 1), 0)
    return (1 - w) * xs[i] + w * xs[j]


def four_quantiles(x, z):
    return [pctl5(x, float(stats.norm.cdf(k * z))) for k in (-3, -1, 1, 3)]


def sb_moments_mp(g, d):
    """Raw moments 1-4 of Y = 1/(1 + exp(-(Z - g)/d))."""
    def m(k):
        return mp.quad(lambda t: mp.npdf(t) * (1 / (1 + mp.exp(-(t - g) / d))) ** k, [-mp.inf, g, mp.inf])
    return [m(k) for k in range(1, 5)]


def shape_stats(M):
    mu = M[0]
    V = M[1] - mu ** 2
    s = (M[2] - 3 * mu * M[1] + 2 * mu ** 3) / V ** 1.5
    k = (M[3] - 4 * mu * M[2] + 6 * mu ** 2 * M[1] - 3 * mu ** 4) / V ** 2
    return mu, V, s, k


def sb_cases():
    rng = np.random.default_rng(20118)
    theta, sigma, gamma, delta = 2.0, 5.0, 0.5, 1.2
    zz = rng.standard_normal(150)
    x = sample("sb", theta + sigma / (1 + np.exp(-(zz - gamma) / delta)))
    # method 0 with theta and sigma given
    u = [mp.log((mp.mpf(v) - theta) / (theta + sigma - mp.mpf(v))) for v in x]
    n = len(u)
    ub = sum(u) / n
    s2 = sum(t * t for t in u) / n - ub * ub
    d = 1 / mp.sqrt(s2)
    put("sb_ml", "delta", d)
    put("sb_ml", "gamma", -ub * d)
    # percentile method (Slifker and Shapiro) from the definition-5 quantiles
    z = 0.524
    q = four_quantiles(x, z)
    for k, v in enumerate(q):
        put("sb_pct", "q%d" % k, v)
    m, nn, p = q[3] - q[2], q[1] - q[0], q[2] - q[1]
    a, b = mp.mpf(p) / m, mp.mpf(p) / nn
    c = (1 + a) * (1 + b)
    d = z / mp.acosh(mp.sqrt(c) / 2)
    g = d * mp.asinh((b - a) * mp.sqrt(c - 4) / (2 * (a * b - 1)))
    lam = p * mp.sqrt((c - 2) ** 2 - 4) / (a * b - 1)
    eps = (q[1] + q[2]) / 2 - lam / 2 + p * (b - a) / (2 * (a * b - 1))
    for k, v in zip(("theta", "sigma", "delta", "gamma"), (eps, lam, d, g)):
        put("sb_pct", k, v)
    # method of moments: the shapes whose skewness and kurtosis equal the sample's
    xa = np.asarray(x)
    sk = [e for e in expected if e[0] == "summary_sb"]
    S = dict((k, v) for _, k, v in sk)
    mp.mp.dps = 30
    gg, dd = mp.findroot(lambda g, d: [shape_stats(sb_moments_mp(g, d))[2] - S["skewness"],
                                       shape_stats(sb_moments_mp(g, d))[3] - (S["kurtosis"] + 3)],
                         (float(g), float(d)))
    mu, V, _, _ = shape_stats(sb_moments_mp(gg, dd))
    lam = S["std"] / mp.sqrt(V)
    put("sb_mom", "gamma", gg)
    put("sb_mom", "delta", dd)
    put("sb_mom", "sigma", lam)
    put("sb_mom", "theta", S["mean"] - lam * mu)
    mp.mp.dps = 40
    # modes of given curves: bimodal (delta 0.5, gamma 0.2) and unimodal (delta 1.2, gamma 0.5)
    for name, g, d in (("sb_bimodal", mp.mpf("0.2"), mp.mpf("0.5")), ("sb_unimodal", mp.mpf("0.5"), mp.mpf("1.2"))):
        gfun = lambda t: 2 * t - 1 - d * (g + d * mp.log(t / (1 - t)))
        roots = []
        grid = [mp.mpf(k) / 1000 for k in range(1, 1000)]
        for lo, hi in zip(grid[:-1], grid[1:]):
            if gfun(lo) * gfun(hi) < 0:
                roots.append(mp.findroot(gfun, (lo, hi), solver="anderson"))
        for k, r in enumerate(roots):
            put(name, "root%d" % k, r)
        dens = lambda t: d / (mp.sqrt(2 * mp.pi) * t * (1 - t)) * mp.exp(-(g + d * mp.log(t / (1 - t))) ** 2 / 2)
        put(name, "peak", max(dens(r) for r in roots))


def su_raw(g, d, k):
    """E[Y^k] of Y = sinh((Z - g)/d) from E[e^(tX)] = exp(-t g/d + t^2/(2 d^2))."""
    tot = 0
    for j in range(k + 1):
        t = k - 2 * j
        tot += mp.binomial(k, j) * (-1) ** j * mp.exp(-t * g / d + t * t / (2 * d * d))
    return tot / 2 ** k


def su_stats(g, d):
    return shape_stats([su_raw(g, d, k) for k in range(1, 5)])


def su_loglik(x, t, s, d, g):
    tot = 0
    for v in x:
        y = (mp.mpf(v) - t) / s
        u = g + d * mp.asinh(y)
        tot += mp.log(d) - mp.log(s) - mp.log(2 * mp.pi) / 2 - mp.log(1 + y * y) / 2 - u * u / 2
    return tot


def su_cases():
    rng = np.random.default_rng(20120)
    theta, sigma, gamma, delta = 1.0, 2.0, -0.8, 1.5
    zz = rng.standard_normal(200)
    x = sample("su", theta + sigma * np.sinh((zz - gamma) / delta))
    n = len(x)
    # theta and sigma given: closed form in asinh
    u = [mp.asinh((mp.mpf(v) - theta) / sigma) for v in x]
    ub = sum(u) / n
    d = 1 / mp.sqrt(sum(t * t for t in u) / n - ub * ub)
    put("su_ml2", "delta", d)
    put("su_ml2", "gamma", -ub * d)
    # all four, and theta given: stationary points of the log-likelihood
    g0, d0, t0, s0 = stats.johnsonsu.fit(x)
    xs = [mp.mpf(v) for v in x]

    def score(d, g, t, s):
        X = [mp.asinh((v - t) / s) for v in xs]
        Y = [(v - t) / s for v in xs]
        F = [1 / mp.sqrt(1 + y * y) for y in Y]
        E = [y / (1 + y * y) for y in Y]
        sX = sum(X) / n
        sXX = sum(a * a for a in X) / n
        sXF = sum(a * b for a, b in zip(X, F)) / n
        sF = sum(F) / n
        sE = sum(E) / n
        sXFv = sum(a * b * c for a, b, c in zip(X, F, Y)) / n
        sFv = sum(b * c for b, c in zip(F, Y)) / n
        sG = sum(y * y / (1 + y * y) for y in Y) / n
        return [g * sX + d * sXX - 1 / d, g + d * sX,
                -(d * d * sXF + sE + g * d * sF) / s,
                1 / s - (d * d * sXFv + sG + g * d * sFv) / s]
    d1, g1, t1, s1 = mp.findroot(score, (d0, g0, t0, s0))
    for k, v in zip(("theta", "sigma", "delta", "gamma"), (t1, s1, d1, g1)):
        put("su_ml4", k, v)
    put("su_ml4", "loglik", su_loglik(x, t1, s1, d1, g1))
    d2, g2, s2 = mp.findroot(lambda d, g, s: [score(d, g, mp.mpf(theta), s)[i] for i in (0, 1, 3)], (d1, g1, s1))
    for k, v in zip(("sigma", "delta", "gamma"), (s2, d2, g2)):
        put("su_ml3", k, v)
    put("su_ml3", "loglik", su_loglik(x, theta, s2, d2, g2))
    # percentile method
    z = 0.524
    q = four_quantiles(x, z)
    for k, v in enumerate(q):
        put("su_pct", "q%d" % k, v)
    m, nn, p = q[3] - q[2], q[1] - q[0], q[2] - q[1]
    a, b = mp.mpf(m) / p, mp.mpf(nn) / p
    d = 2 * z / mp.acosh((a + b) / 2)
    g = d * mp.asinh((b - a) / (2 * mp.sqrt(a * b - 1)))
    lam = 2 * p * mp.sqrt(a * b - 1) / ((a + b - 2) * mp.sqrt(a + b + 2))
    eps = (q[1] + q[2]) / 2 + p * (b - a) / (2 * (a + b - 2))
    for k, v in zip(("theta", "sigma", "delta", "gamma"), (eps, lam, d, g)):
        put("su_pct", k, v)
    # method of moments from the sample skewness and kurtosis
    S = dict((k, v) for c, k, v in expected if c == "summary_su")
    gg, dd = mp.findroot(lambda g, d: [su_stats(g, d)[2] - S["skewness"], su_stats(g, d)[3] - (S["kurtosis"] + 3)],
                         (g1, d1))
    mu, V, _, _ = su_stats(gg, dd)
    lam = S["std"] / mp.sqrt(V)
    for k, v in zip(("theta", "sigma", "delta", "gamma"), (S["mean"] - lam * mu, lam, dd, gg)):
        put("su_mom", k, v)
    # Johnson's moment formulas at a few (Omega, omega): skewness, kurtosis and derivatives
    for i, (O, w) in enumerate(((0.3, 1.5), (-1.2, 1.1), (2.0, 3.0), (0.0, 1.8))):
        O, w = mp.mpf(O), mp.mpf(w)
        f1 = lambda O, w: su_stats(O * (1 / mp.sqrt(mp.log(w))), 1 / mp.sqrt(mp.log(w)))[2]
        f2 = lambda O, w: su_stats(O * (1 / mp.sqrt(mp.log(w))), 1 / mp.sqrt(mp.log(w)))[3]
        c = "albeta%d" % i
        put(c, "Omega", O)
        put(c, "omega", w)
        put(c, "skew", f1(O, w))
        put(c, "kurt", f2(O, w))
        put(c, "dskew_dOmega", mp.diff(lambda t: f1(t, w), O))
        put(c, "dskew_domega", mp.diff(lambda t: f1(O, t), w))
        put(c, "dkurt_dOmega", mp.diff(lambda t: f2(t, w), O))
        put(c, "dkurt_domega", mp.diff(lambda t: f2(O, t), w))
    # mode of a given curve
    for name, g, d in (("su_mode_neg", mp.mpf(-0.8), mp.mpf(1.5)), ("su_mode_pos", mp.mpf(2), mp.mpf("0.7"))):
        h = lambda y: y / mp.sqrt(1 + y * y) + d * (g + d * mp.asinh(y))
        y = mp.findroot(h, 0)
        put(name, "y", y)
        put(name, "density", d / mp.sqrt(2 * mp.pi) / mp.sqrt(1 + y * y) * mp.exp(-(g + d * mp.asinh(y)) ** 2 / 2))


def write():
    with open(os.path.join(FIX, "fitbj_data.csv"), "w") as f:
        f.write("sample,value\n")
        for k, xs in data.items():
            for v in xs:
                f.write(f"{k},{v:.17g}\n")
    with open(os.path.join(FIX, "fitbj_expected.csv"), "w") as f:
        f.write("case,name,value\n")
        for c, k, v in expected:
            f.write(f"{c},{k},{v:.17g}\n")


if __name__ == "__main__":
    if "--tables" in sys.argv:
        tables()
        sys.exit(0)
    beta_cases()
    sb_cases()
    su_cases()
    write()
