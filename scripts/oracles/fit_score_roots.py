#!/usr/bin/env python3
"""Roots of the likelihood (score) equations of the threshold and beta fits at 40 digits.

For a few samples per family, each in several units (the values multiplied by the unit in
double precision, as the tests do), solves the score equations with mpmath at 40 digits:

  gamma3     theta, sigma, alpha: sigma = mean(y)/alpha, psi(alpha) = mean ln(y/sigma),
             (alpha - 1) sum 1/y = n/sigma  (y = x - theta)
  weibull3   theta, sigma, c: sigma^c = mean(y^c), the c and theta equations
  lognormal3 theta, zeta, sigma as the fitter defines them: zeta = mean ln y, sigma^2 =
             sum (ln y - zeta)^2 / (n - 1), and the theta score sum 1/y + sum (ln y - zeta)/(sigma^2 y) = 0
  beta2      alpha, beta with theta and sigma given: psi(a) - psi(a+b) = mean ln u,
             psi(b) - psi(a+b) = mean ln(1 - u), u = (x - theta)/sigma
  beta4      theta, sigma, alpha, beta all estimated
  weibull2   c (theta = 0, sigma profiled): 1/c + mean ln x - sum x^c ln x / sum x^c = 0

The threshold families are reduced to a profile in theta (the shape solved for each theta),
bracketed on a grid of log(min - theta) and refined by a bracketing solver, then the whole
system is polished by Newton's method; the point is checked to be a maximum (the profile's
theta-derivative changes sign from + to -). The beta4 root is found by Newton's method from
a start stated below and checked to have a negative definite Hessian.

Writes tests/fixtures/fit_score_roots_data.csv (sample,value) and
tests/fixtures/fit_score_roots.csv (case,name,value), case = family_sample_unit.
Run once from the repository root: python3 scripts/oracles/fit_score_roots.py
"""
import random
from statistics import NormalDist
import mpmath as mp

mp.mp.dps = 40

ISSUE12 = [13.461760150579888, 9.640927655915746, 12.550195555014241, 6.787124210459563, 17.318472266312067,
           11.161990079684788, 15.488073011757155, 10.844254224770115, 10.468409632340194, 9.130171914532415,
           11.43247587240944, 7.800505765251955]


def samples():
    rnd = random.Random(90)
    s = {"issue12": ISSUE12}
    s["gam40"] = [round(3.0 + rnd.gammavariate(2.5, 1.7), 4) for _ in range(40)]
    s["wei60"] = [round(20.0 + rnd.weibullvariate(4.0, 2.2), 4) for _ in range(60)]
    # a gamma likelihood whose maximum lies at a shape in the hundreds
    # (Wilson-Hilferty quantiles of a gamma law of shape 364, at (i - 0.5)/60)
    a = 364.0
    s["big"] = [round(10.0 + 0.5 * a * (1 - 1 / (9 * a) + NormalDist().inv_cdf((i - 0.5) / 60) * (1 / (9 * a)) ** 0.5) ** 3, 4)
                for i in range(1, 61)]
    # likelihoods without an interior maximum: a left-skewed sample (the gamma and Weibull
    # likelihoods grow with the shape without end) and a sample whose gamma shape falls below
    # 1 (the likelihood grows without bound as the threshold nears the smallest value)
    s["left40"] = [round(20 - rnd.gammavariate(2.0, 1.0), 4) for _ in range(40)]
    s["steep40"] = [round(5 + rnd.gammavariate(0.45, 2.0), 4) for _ in range(40)]
    # two-parameter Weibull near 1e-6 (theta = 0)
    s["micro"] = [rnd.weibullvariate(1.3e-6, 5.0) for _ in range(15)]
    # a beta sample near 4e-6 whose likelihood has an interior maximum that the fit once
    # refused (the fifth of a run of samples of 40)
    beta = random.Random(11)
    for _ in range(5):
        s["beta40"] = [float("%.10g" % (4.15e-6 + 8.09e-7 * beta.betavariate(1.43, 1.83))) for _ in range(40)]
    return s


def mpl(xs):
    return [mp.mpf(v) for v in xs]


def bracket_root(f, lo_log, hi_log, steps=400):
    """Sign changes of f(t) for t on a grid, t = exp(k) from lo_log to hi_log, where f (the
    score in theta) goes from < 0 to > 0 as t = min - theta grows: maxima in theta."""
    ks = [lo_log + (hi_log - lo_log) * i / steps for i in range(steps + 1)]
    prev = None
    found = []
    for k in ks:
        t = mp.e ** k
        try:
            v = f(t)
        except (ZeroDivisionError, ValueError):
            prev = None
            continue
        if prev is not None and prev[1] < 0 and v > 0:
            found.append((prev[0], t))
        prev = (t, v)
    return found


def gamma_profile(x):
    n = len(x)
    m = min(x)

    def shape(t):
        y = [v - (m - t) for v in x]
        a = mp.log(mp.fsum(y) / n) - mp.fsum(mp.log(v) for v in y) / n
        return mp.findroot(lambda al: mp.log(al) - mp.digamma(al) - a, (1 / (2 * a)))

    def score(t):  # d loglik / d theta, shape and scale at their profile values
        y = [v - (m - t) for v in x]
        al = shape(t)
        s = mp.fsum(y) / n / al
        return -(al - 1) * mp.fsum(1 / v for v in y) + n / s

    return m, shape, score


def gamma3(x):
    x = mpl(x)
    n = len(x)
    m, shape, score = gamma_profile(x)
    sd = mp.sqrt(mp.fsum((v - mp.fsum(x) / n) ** 2 for v in x) / (n - 1))
    roots = bracket_root(score, mp.log(sd * mp.mpf("1e-4")), mp.log(sd * 200))
    if len(roots) != 1:
        return None
    t = mp.findroot(score, roots[0], solver="anderson")
    th = m - t

    def eqs(theta, sigma, alpha):
        y = [v - theta for v in x]
        return [mp.fsum(mp.log(v) for v in y) - n * mp.log(sigma) - n * mp.digamma(alpha),
                mp.fsum(y) / sigma ** 2 - n * alpha / sigma,
                -(alpha - 1) * mp.fsum(1 / v for v in y) + n / sigma]

    al = shape(t)
    s = mp.fsum(v - th for v in x) / n / al
    th, s, al = mp.findroot(eqs, (th, s, al))
    return {"theta": th, "sigma": s, "shape": al}


def weibull_sigma(y, c):
    return (mp.fsum(v ** c for v in y) / len(y)) ** (1 / c)


def weibull_shape(y):
    n = len(y)
    ly = [mp.log(v) for v in y]
    tl = mp.fsum(ly) / n

    def h(c):
        yc = [v ** c for v in y]
        return 1 / c + tl - mp.fsum(a * b for a, b in zip(yc, ly)) / mp.fsum(yc)

    return mp.findroot(h, (mp.mpf("0.05"), mp.mpf(200)), solver="anderson")


def weibull3(x):
    x = mpl(x)
    n = len(x)
    m = min(x)
    sd = mp.sqrt(mp.fsum((v - mp.fsum(x) / n) ** 2 for v in x) / (n - 1))

    def score(t):
        y = [v - (m - t) for v in x]
        c = weibull_shape(y)
        s = weibull_sigma(y, c)
        return -(c - 1) * mp.fsum(1 / v for v in y) + c / s * mp.fsum((v / s) ** (c - 1) for v in y)

    roots = bracket_root(score, mp.log(sd * mp.mpf("1e-3")), mp.log(sd * 50), 200)
    if len(roots) != 1:
        return None
    t = mp.findroot(score, roots[0], solver="anderson")
    y = [v - (m - t) for v in x]
    c = weibull_shape(y)
    if c <= 1:
        return None

    def eqs(theta, sigma, c):
        y = [v - theta for v in x]
        z = [v / sigma for v in y]
        return [n / c - n * mp.log(sigma) + mp.fsum(mp.log(v) for v in y) - mp.fsum(v ** c * mp.log(v) for v in z),
                -n * c / sigma + c / sigma * mp.fsum(v ** c for v in z),
                -(c - 1) * mp.fsum(1 / v for v in y) + c / sigma * mp.fsum(v ** (c - 1) for v in z)]

    th, s, c = mp.findroot(eqs, (m - t, weibull_sigma(y, c), c))
    return {"theta": th, "sigma": s, "shape": c}


def lognormal3(x):
    x = mpl(x)
    n = len(x)
    m = min(x)
    sd = mp.sqrt(mp.fsum((v - mp.fsum(x) / n) ** 2 for v in x) / (n - 1))

    def parts(theta):
        ly = [mp.log(v - theta) for v in x]
        zeta = mp.fsum(ly) / n
        s2 = mp.fsum((v - zeta) ** 2 for v in ly) / (n - 1)
        return ly, zeta, s2

    def score(t):
        theta = m - t
        ly, zeta, s2 = parts(theta)
        return mp.fsum(1 / (v - theta) for v in x) + mp.fsum((a - zeta) / (v - theta) for a, v in zip(ly, x)) / s2

    roots = bracket_root(score, mp.log(sd * mp.mpf("1e-6")), mp.log(sd * 1e4), 400)
    if len(roots) != 1:
        return None
    t = mp.findroot(score, roots[0], solver="anderson")
    _, zeta, s2 = parts(m - t)
    return {"theta": m - t, "zeta": zeta, "sigma": mp.sqrt(s2)}


def beta_start(u):
    n = len(u)
    mu = mp.fsum(u) / n
    var = mp.fsum((v - mu) ** 2 for v in u) / n
    k = mu * (1 - mu) / var - 1
    return mu * k, (1 - mu) * k


def beta2(x, theta, sigma):
    u = [(mp.mpf(v) - theta) / sigma for v in x]
    n = len(u)
    g1 = mp.fsum(mp.log(v) for v in u) / n
    g2 = mp.fsum(mp.log(1 - v) for v in u) / n
    a0, b0 = beta_start(u)
    a, b = mp.findroot(lambda a, b: [mp.digamma(a) - mp.digamma(a + b) - g1, mp.digamma(b) - mp.digamma(a + b) - g2], (a0, b0))
    return {"alpha": a, "beta": b}


def beta4(x, start):
    x = mpl(x)
    n = len(x)

    def eqs(theta, sigma, a, b):
        u = [v - theta for v in x]
        t = [theta + sigma - v for v in x]
        # the gradient of the log-likelihood in the order of the parameters
        return [-(a - 1) * mp.fsum(1 / v for v in u) + (b - 1) * mp.fsum(1 / v for v in t),
                -n * (a + b - 1) / sigma + (b - 1) * mp.fsum(1 / v for v in t),
                n * (mp.digamma(a + b) - mp.digamma(a) - mp.log(sigma)) + mp.fsum(mp.log(v) for v in u),
                n * (mp.digamma(a + b) - mp.digamma(b) - mp.log(sigma)) + mp.fsum(mp.log(v) for v in t)]

    th, s, a, b = mp.findroot(eqs, [mp.mpf(v) for v in start], tol=mp.mpf(10) ** -60, maxsteps=200)
    # a maximum: the Hessian of the log-likelihood is negative definite
    J = mp.jacobian(lambda *p: eqs(*p), [th, s, a, b])
    H = (J + J.T) / 2
    ev = mp.eigsy(H)[0]
    assert all(e < 0 for e in ev), ev
    return {"theta": th, "sigma": s, "alpha": a, "beta": b}


UNITS = {"u1": 1.0, "um": 1e-6, "u4": 1e4}
# starts of the beta4 roots (sample: theta, sigma, alpha, beta), in the unit 1
BETA4 = {"wei60": (20.2335, 7.3956, 2.5695, 3.4938), "issue12": None}


def main():
    s = samples()
    data = open("tests/fixtures/fit_score_roots_data.csv", "w")
    data.write("sample,value\n")
    for k, xs in s.items():
        for v in xs:
            data.write("%s,%.17g\n" % (k, v))
    data.close()
    out = open("tests/fixtures/fit_score_roots.csv", "w")
    out.write("case,name,value\n")

    def put(case, d):
        for name, v in d.items():
            out.write("%s,%s,%s\n" % (case, name, mp.nstr(v, 25, strip_zeros=False)))
        print(case, {k: mp.nstr(v, 14) for k, v in d.items()})

    for k in ("issue12", "gam40", "wei60", "big"):
        for uname, unit in UNITS.items():
            xs = [v * unit for v in s[k]]
            for fam, fn in (("gamma3", gamma3), ("weibull3", weibull3), ("lognormal3", lognormal3)):
                if k == "big" and fam != "gamma3":
                    continue
                r = fn(xs)
                if r is not None:
                    put("%s_%s_%s" % (fam, k, uname), r)
            if k != "big":
                lo = min(s[k]) - 0.5
                hi = max(s[k]) + 1.0
                put("beta2_%s_%s" % (k, uname), beta2(xs, mp.mpf(lo * unit), mp.mpf((hi - lo) * unit)))
                out.write("beta2_%s_%s,given_theta,%.17g\nbeta2_%s_%s,given_sigma,%.17g\n" % (k, uname, lo * unit, k, uname, (hi - lo) * unit))
            if BETA4.get(k):
                st = BETA4[k]
                put("beta4_%s_%s" % (k, uname), beta4(xs, (st[0] * unit, st[1] * unit, st[2], st[3])))
    for uname, unit in UNITS.items():
        xs = [v * unit for v in s["beta40"]]
        put("beta4_beta40_%s" % uname, beta4(xs, (4.15e-6 * unit, 8.09e-7 * unit, 1.43, 1.83)))
    # no maximum with the threshold below the minimum and the shape (Weibull: 1 or more) finite:
    # the profile's theta-score has no sign change from - to + on a wide grid
    for k in ("left40", "steep40"):
        for fam, fn in (("gamma3", gamma3), ("weibull3", weibull3)):
            r = fn(s[k])
            assert r is None, (fam, k, r)
            out.write("%s_%s,interior,0\n" % (fam, k))
            print(fam, k, "no interior maximum")
    for uname, unit in (("u1", 1e6), ("um", 1.0)):
        xs = [v * unit for v in s["micro"]]
        y = mpl(xs)
        c = weibull_shape(y)
        put("weibull2_micro_%s" % uname, {"sigma": weibull_sigma(y, c), "shape": c})
    out.close()


if __name__ == "__main__":
    main()
