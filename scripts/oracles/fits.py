#!/usr/bin/python3
"""Reference values for the distribution fits (normal, exponential, lognormal, Weibull, gamma).

Samples are drawn once with fixed seeds and rounded to three decimals (so some values
repeat and the fits see frequency counts). For each sample the data summary the estimators
hand to the fits (N, minimum, maximum, mean, standard deviation with divisor N - 1,
adjusted skewness) is computed in 40-digit arithmetic and rounded to doubles; the tests use
these doubles, so closed forms can be compared to the last bits.

Reference fits:
  normal, exponential: the closed forms in 40-digit arithmetic;
  lognormal, threshold given: mean and standard deviation (divisor N - 1) of log(x - theta);
  lognormal, threshold estimated: the root of the likelihood score in theta with zeta and
    sigma at their estimates for each theta (sigma with divisor N - 1, as the fit defines
    it), found by 40-digit bisection;
  lognormal percentile method: quantiles by numpy's percentile methods (inverted_cdf,
    averaged_inverted_cdf, interpolated_inverted_cdf, weibull, which are the R types 1, 2,
    4 and 6) and the Slifker-Shapiro lognormal formulas;
  Weibull and gamma, threshold given: SciPy's maximum-likelihood fit with the location
    fixed (and the scale fixed where given), polished by solving the likelihood equation in
    40-digit arithmetic; both must agree to 1e-6;
  Weibull and gamma, threshold estimated: SciPy profile-likelihood maximisation over the
    threshold (inner one-dimensional solves), polished by Newton's method on the two
    likelihood equations in 40-digit arithmetic; both must agree to 1e-5.

Writes tests/fixtures/fit_data.csv (sample, value) and tests/fixtures/fit_expected.csv
(case, name, value). Run: /usr/bin/python3 scripts/oracles/fits.py
"""
import csv
import os

import mpmath as mp
import numpy as np
from scipy import optimize, special, stats

mp.mp.dps = 40
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "fixtures")


def g17(x):
    return "%.17g" % float(x)


def sample(name):
    if name == "lognormal":
        x = 5.0 + np.exp(1.0 + 0.5 * np.random.RandomState(11).standard_normal(60))
    elif name == "weibull":
        x = 2.0 + 3.0 * np.random.RandomState(12).weibull(2.2, 100)
    elif name == "gamma":
        x = 1.0 + 2.0 * np.random.RandomState(13).gamma(3.0, size=100)
    elif name == "exponential":
        x = 2.0 + 1.5 * np.random.RandomState(14).exponential(size=40)
    else:
        raise ValueError(name)
    return [float(v) for v in np.round(x, 3)]


def summary(x):
    xs = [mp.mpf(v) for v in x]
    n = len(xs)
    mean = mp.fsum(xs) / n
    m2 = mp.fsum((v - mean) ** 2 for v in xs)
    m3 = mp.fsum((v - mean) ** 3 for v in xs)
    sd = mp.sqrt(m2 / (n - 1))
    skew = n * m3 / ((n - 1) * (n - 2) * sd ** 3)
    return {"n": n, "minimum": min(x), "maximum": max(x), "mean": float(mean), "std": float(sd), "skewness": float(skew)}


rows = []


def put(case, name, value):
    rows.append((case, name, g17(value)))


# ---- normal and exponential closed forms -------------------------------------------------
def normal_cases(x, s):
    xs = [mp.mpf(v) for v in x]
    mu = mp.mpf(6.5)
    put("normal_mu_given", "sigma", mp.sqrt(mp.fsum((v - mu) ** 2 for v in xs) / len(xs)))


def exponential_cases(x, s):
    n = mp.mpf(s["n"])
    mean, mn = mp.mpf(s["mean"]), mp.mpf(s["minimum"])
    sigma = (mean - mn) * n / (n - 1)
    put("exponential_both", "theta", mn - sigma / n)
    put("exponential_both", "sigma", sigma)
    put("exponential_theta_given", "sigma", mean - mp.mpf(1.25))


# ---- lognormal -----------------------------------------------------------------------------
def lognormal_given(x, theta):
    logs = [mp.log(mp.mpf(v) - theta) for v in x]
    zeta = mp.fsum(logs) / len(logs)
    sigma = mp.sqrt(mp.fsum((l - zeta) ** 2 for l in logs) / (len(logs) - 1))
    return zeta, sigma


def lognormal_score(x, theta):
    zeta, sigma = lognormal_given(x, theta)
    a = mp.fsum(1 / (mp.mpf(v) - theta) for v in x)
    b = mp.fsum((mp.log(mp.mpf(v) - theta) - zeta) / sigma / (mp.mpf(v) - theta) for v in x)
    return a + b / sigma


def lognormal_cases(x, s):
    zeta, sigma = lognormal_given(x, mp.mpf(4))
    put("lognormal_theta_given", "zeta", zeta)
    put("lognormal_theta_given", "sigma", sigma)
    # root of the score below the minimum, bracketed and bisected
    mn = mp.mpf(s["minimum"])
    # the score is positive far below the data and negative next to the minimum
    lo, hi = mn - 100, mn - mp.mpf("0.5")
    assert lognormal_score(x, lo) > 0 > lognormal_score(x, hi)
    for _ in range(140):
        mid = (lo + hi) / 2
        if lognormal_score(x, mid) > 0:
            lo = mid
        else:
            hi = mid
    theta = (lo + hi) / 2
    zeta, sigma = lognormal_given(x, theta)
    put("lognormal_ml", "theta", theta)
    put("lognormal_ml", "zeta", zeta)
    put("lognormal_ml", "sigma", sigma)
    # the same root by SciPy's brentq in doubles, as a cross-check of the bisection
    f = lambda t: float(lognormal_score(x, mp.mpf(t)))
    assert abs(optimize.brentq(f, float(mn) - 100, float(mn) - 0.5, xtol=1e-12) - float(theta)) < 1e-8

    z = 0.524
    p = [stats.norm.cdf(-3 * z), stats.norm.cdf(-z), stats.norm.cdf(z), stats.norm.cdf(3 * z)]
    methods = {1: "interpolated_inverted_cdf", 3: "inverted_cdf", 4: "weibull", 5: "averaged_inverted_cdf"}
    data = np.sort(np.array(x))
    for d, method in methods.items():
        q = [float(np.quantile(data, pk, method=method)) for pk in p]
        m1, nn, pp = q[3] - q[2], q[1] - q[0], q[2] - q[1]
        ratio = m1 * nn / pp ** 2
        mp_ = m1 / pp
        delta = 2 * z / np.log(mp_)
        gam = delta * np.log((mp_ - 1) / (pp * np.sqrt(mp_)))
        case = "lognormal_pct%d" % d
        for k in range(4):
            put(case, "q%d" % k, q[k])
        put(case, "ratio", ratio)
        put(case, "theta", (q[1] + q[2]) / 2 + pp * (1 + mp_) / (2 * (1 - mp_)))
        put(case, "zeta", -gam / delta)
        put(case, "sigma", 1 / delta)


# ---- Weibull ---------------------------------------------------------------------------------
def tight(func, x0, args=(), disp=0):
    return optimize.fmin(func, x0, args=args, disp=0, xtol=1e-13, ftol=1e-15, maxiter=20000, maxfun=40000)


def weibull_c_equation(y, c, sigma=None):
    n = len(y)
    logs = [mp.log(v) for v in y]
    if sigma is None:
        s0 = mp.fsum(v ** c for v in y)
        s1 = mp.fsum(v ** c * l for v, l in zip(y, logs))
        return 1 / c + mp.fsum(logs) / n - s1 / s0
    ls = mp.log(sigma)
    return n / c + mp.fsum(logs) - n * ls - mp.fsum((v / sigma) ** c * (l - ls) for v, l in zip(y, logs))


def weibull_loglik(y, c, sigma):
    return mp.fsum(mp.log(c / sigma) + (c - 1) * mp.log(v / sigma) - (v / sigma) ** c for v in y)


def weibull_profile_sigma(y, c):
    return (mp.fsum(v ** c for v in y) / len(y)) ** (1 / c)


def weibull_cases(x, s):
    theta = 1.5
    y = [mp.mpf(v) - theta for v in x]
    c_sp, _, scale_sp = stats.weibull_min.fit(np.array(x), floc=theta, optimizer=tight)
    c = mp.findroot(lambda c: weibull_c_equation(y, c), mp.mpf(c_sp))
    sigma = weibull_profile_sigma(y, c)
    assert abs(c / c_sp - 1) < 1e-6 and abs(sigma / scale_sp - 1) < 1e-6, (c, c_sp, sigma, scale_sp)
    put("weibull_theta_given", "c", c)
    put("weibull_theta_given", "sigma", sigma)
    put("weibull_theta_given", "loglik", weibull_loglik(y, c, sigma))

    # shape and threshold given: the scale alone, in closed form
    put("weibull_c_given", "sigma", weibull_profile_sigma(y, mp.mpf(2)))

    sigma_fixed = mp.mpf(3)
    c_sp, _, _ = stats.weibull_min.fit(np.array(x), floc=theta, fscale=3.0, optimizer=tight)
    c = mp.findroot(lambda c: weibull_c_equation(y, c, sigma_fixed), mp.mpf(c_sp))
    assert abs(c / c_sp - 1) < 1e-6, (c, c_sp)
    put("weibull_sigma_given", "c", c)
    put("weibull_sigma_given", "loglik", weibull_loglik(y, c, sigma_fixed))

    # three parameters: profile likelihood over theta in SciPy
    data = np.array(x)
    n = len(x)

    def profile(t):
        yy = data - t
        ly = np.log(yy)
        def eq(c):
            w = (yy / yy.max()) ** c
            return 1 / c + ly.mean() - (w * ly).sum() / w.sum()
        c = optimize.brentq(eq, 0.05, 50, xtol=1e-14)
        sg = ((yy ** c).mean()) ** (1 / c)
        return -float(np.sum(stats.weibull_min.logpdf(yy, c, scale=sg))), c

    mn = s["minimum"]
    res = optimize.minimize_scalar(lambda t: profile(t)[0], bounds=(mn - 5, mn - 1e-6), method="bounded",
                                   options={"xatol": 1e-10})
    t_sp = res.x
    c_sp = profile(t_sp)[1]
    # polish: both likelihood equations in 40 digits
    xs = [mp.mpf(v) for v in x]

    def equations(c, t):
        yy = [v - t for v in xs]
        q = mp.fsum(v ** c for v in yy)
        dtheta = n * c * mp.fsum(v ** (c - 1) for v in yy) / q - (c - 1) * mp.fsum(1 / v for v in yy)
        return [weibull_c_equation(yy, c), dtheta]

    c3, t3 = mp.findroot(equations, (mp.mpf(c_sp), mp.mpf(t_sp)))
    assert abs(t3 - t_sp) < 1e-5 and abs(c3 / c_sp - 1) < 1e-5, (t3, t_sp, c3, c_sp)
    assert c3 > 1 and t3 < mn
    yy = [v - t3 for v in xs]
    s3 = weibull_profile_sigma(yy, c3)
    put("weibull_ml", "theta", t3)
    put("weibull_ml", "c", c3)
    put("weibull_ml", "sigma", s3)
    put("weibull_ml", "loglik", weibull_loglik(yy, c3, s3))

    # objective values at a few points, sigma profiled and given (negative log-likelihood)
    for i, (c, t) in enumerate([(1.7, 1.0), (2.5, 1.9), (1.1, -3.0)]):
        yy = [v - mp.mpf(t) for v in xs]
        put("weibull_nll%d" % i, "profiled", -weibull_loglik(yy, mp.mpf(c), weibull_profile_sigma(yy, mp.mpf(c))))
        put("weibull_nll%d" % i, "given", -weibull_loglik(yy, mp.mpf(c), mp.mpf(2.5)))


# ---- gamma -------------------------------------------------------------------------------------
def gamma_loglik(y, a, sigma):
    return mp.fsum(-mp.loggamma(a) - a * mp.log(sigma) + (a - 1) * mp.log(v) - v / sigma for v in y)


def gamma_cases(x, s):
    theta = 0.5
    y = [mp.mpf(v) - theta for v in x]
    n = len(y)
    a_sp, _, scale_sp = stats.gamma.fit(np.array(x), floc=theta, optimizer=tight)
    big_a = mp.log(mp.fsum(y) / n) - mp.fsum(mp.log(v) for v in y) / n
    a = mp.findroot(lambda a: mp.log(a) - mp.digamma(a) - big_a, mp.mpf(a_sp))
    sigma = mp.fsum(y) / n / a
    assert abs(a / a_sp - 1) < 1e-6 and abs(sigma / scale_sp - 1) < 1e-6, (a, a_sp, sigma, scale_sp)
    put("gamma_theta_given", "alpha", a)
    put("gamma_theta_given", "sigma", sigma)
    put("gamma_theta_given", "loglik", gamma_loglik(y, a, sigma))

    # the closed-form shape start at A = 0.5, from two values 1 and b with that A
    root = mp.e ** mp.mpf(0.5) + mp.sqrt(mp.e - 1)
    put("gamma_start", "b", root ** 2)
    a0 = (1 + mp.sqrt(1 + mp.mpf("1.33") * mp.mpf(0.5))) * mp.mpf(0.25) / mp.mpf(0.5)
    put("gamma_start", "alpha0", a0 + (a0 - 1) / (24 - 96 * a0) + mp.mpf("0.0092"))

    sigma_fixed = mp.mpf(2)
    a_sp, _, _ = stats.gamma.fit(np.array(x), floc=theta, fscale=2.0, optimizer=tight)
    mean_log = mp.fsum(mp.log(v) for v in y) / n
    a = mp.findroot(lambda a: mp.digamma(a) + mp.log(sigma_fixed) - mean_log, mp.mpf(a_sp))
    assert abs(a / a_sp - 1) < 1e-6, (a, a_sp)
    put("gamma_sigma_given", "alpha", a)
    put("gamma_sigma_given", "loglik", gamma_loglik(y, a, sigma_fixed))

    data = np.array(x)

    def profile(t):
        yy = data - t
        aa = np.log(yy.mean()) - np.log(yy).mean()
        a = optimize.brentq(lambda a: np.log(a) - special.digamma(a) - aa, 1e-3, 1e4, xtol=1e-14)
        return -float(np.sum(stats.gamma.logpdf(yy, a, scale=yy.mean() / a))), a

    mn = s["minimum"]
    res = optimize.minimize_scalar(lambda t: profile(t)[0], bounds=(mn - 10, mn - 1e-6), method="bounded",
                                   options={"xatol": 1e-10})
    t_sp = res.x
    a_sp = profile(t_sp)[1]
    xs = [mp.mpf(v) for v in x]

    def equations(a, t):
        yy = [v - t for v in xs]
        ssum = mp.fsum(yy)
        e1 = mp.log(a) - mp.digamma(a) - (mp.log(ssum / n) - mp.fsum(mp.log(v) for v in yy) / n)
        e2 = n * a * n / ssum - (a - 1) * mp.fsum(1 / v for v in yy)
        return [e1, e2]

    a3, t3 = mp.findroot(equations, (mp.mpf(a_sp), mp.mpf(t_sp)))
    assert abs(t3 - t_sp) < 1e-5 and abs(a3 / a_sp - 1) < 1e-5, (t3, t_sp, a3, a_sp)
    assert t3 < mn
    yy = [v - t3 for v in xs]
    s3 = mp.fsum(yy) / n / a3
    put("gamma_ml", "theta", t3)
    put("gamma_ml", "alpha", a3)
    put("gamma_ml", "sigma", s3)
    put("gamma_ml", "loglik", gamma_loglik(yy, a3, s3))

    for i, (a, t) in enumerate([(2.0, 0.0), (3.5, 1.2), (0.8, -2.0)]):
        yy = [v - mp.mpf(t) for v in xs]
        put("gamma_nll%d" % i, "profiled", -gamma_loglik(yy, mp.mpf(a), mp.fsum(yy) / n / mp.mpf(a)))
        put("gamma_nll%d" % i, "given", -gamma_loglik(yy, mp.mpf(a), mp.mpf(2.5)))


def main():
    data_rows = []
    for name, cases in [("lognormal", [normal_cases, lognormal_cases]), ("weibull", [weibull_cases]),
                        ("gamma", [gamma_cases]), ("exponential", [exponential_cases])]:
        x = sample(name)
        s = summary(x)
        for v in x:
            data_rows.append((name, g17(v)))
        for key in ("n", "minimum", "maximum", "mean", "std", "skewness"):
            put("summary_" + name, key, s[key])
        for f in cases:
            f(x, s)
    with open(os.path.join(OUT, "fit_data.csv"), "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(["sample", "value"])
        w.writerows(data_rows)
    with open(os.path.join(OUT, "fit_expected.csv"), "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(["case", "name", "value"])
        w.writerows(rows)


if __name__ == "__main__":
    main()
