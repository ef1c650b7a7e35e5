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
    write()
