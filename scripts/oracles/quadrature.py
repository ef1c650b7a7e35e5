#!/usr/bin/python3
"""Reference integrals for the quadrature tests, computed with mpmath at 40 digits.

Writes tests/fixtures/quadrature_scalar.csv (one integrand per row, named as in
tests/numeric/test_quadrature.cpp, with its interval kind, limits and parameter) and
tests/fixtures/quadrature_vector.csv (the first four moments of a Johnson SB variable) and
tests/fixtures/quadrature_scaled.csv (ln of the Gaussian tail integral over [a, inf), whose
value lies below the smallest double).
Run: /usr/bin/python3 scripts/oracles/quadrature.py
"""
import csv
import os

import mpmath as mp

mp.mp.dps = 40
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "fixtures")


def g17(x):
    return "%.17g" % float(x)


# name -> integrand f(t, p); kept in step with the C++ test's table.
INTEGRANDS = {
    "gauss_shift": lambda t, p: mp.exp(-(t - p) ** 2 / 2),
    "gauss_over_quadratic": lambda t, p: mp.exp(-t * t / 2) / (p + t * t),
    "student_kernel": lambda t, p: (1 + t * t / p) ** (-(p + 1) / 2),
    "logistic": lambda t, p: mp.exp(-t / p) / (p * (1 + mp.exp(-t / p)) ** 2),
    "gamma_kernel": lambda t, p: t ** (p - 1) * mp.exp(-t),
    "lognormal_kernel": lambda t, p: mp.exp(-(mp.log(t) - p) ** 2 / 2) / t,
    "gauss_half": lambda t, p: mp.exp(-(t - p) ** 2 / 2),
    "beta_kernel": lambda t, p: t ** (p - 1) * (1 - t) ** 1.5,
    "shifted_beta": lambda t, p: (t - 2) ** (p - 1) * (5 - t) ** 2,
    "gauss_window": lambda t, p: mp.exp(-(t - p) ** 2 / 2),
    "cosine": lambda t, p: mp.cos(p * t),
    "tiny_gauss": lambda t, p: p * mp.exp(-t * t / 2),
}

# name, kind, a, b, p, t0, h0
CASES = [
    ("gauss_shift", 1, 0, 0, 0.75, 0.75, 1.0),
    ("gauss_over_quadratic", 1, 0, 0, 1.0, 0.0, 1.0),
    ("student_kernel", 1, 0, 0, 5.0, 0.0, 1.0),
    ("logistic", 1, 0, 0, 2.0, 1.0, 1.0),
    ("gamma_kernel", 2, 1.0, 0, 2.5, 2.0, 1.0),
    ("lognormal_kernel", 2, 0.0, 0, 0.3, 1.0, 1.0),
    ("gauss_half", 2, -3.0, 0, 0.0, 0.0, 1.0),
    ("beta_kernel", 3, 0.0, 1.0, 0.5, 0.3, 1.0),
    ("shifted_beta", 3, 2.0, 5.0, 1.5, 3.0, 1.0),
    ("gauss_window", 3, -1.0, 2.0, 0.5, 0.0, 1.0),
    ("cosine", 3, 0.0, float(mp.pi / 2), 1.0, 0.5, 1.0),
    ("tiny_gauss", 1, 0, 0, 1e-20, 0.0, 1.0),
]


def reference(name, kind, a, b, p):
    f = lambda t: INTEGRANDS[name](t, mp.mpf(p))
    if kind == 1:
        return mp.quad(f, [-mp.inf, -5, 0, 5, mp.inf])
    if kind == 2:
        return mp.quad(f, [a, a + 1, a + 5, mp.inf])
    return mp.quad(f, [a, (a + b) / 2, b])


def sb_moments(gamma, delta):
    """E[X^k], k = 1..4, for X = 1/(1 + exp(-(Z - gamma)/delta)), Z standard normal."""
    out = []
    for k in range(1, 5):
        f = lambda z: mp.npdf(z) * (1 / (1 + mp.exp(-(z - gamma) / delta))) ** k
        out.append(mp.quad(f, [-mp.inf, -5, 0, 5, mp.inf]))
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "quadrature_scalar.csv"), "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(["name", "kind", "a", "b", "p", "t0", "h0", "integral"])
        for name, kind, a, b, p, t0, h0 in CASES:
            value = reference(name, kind, mp.mpf(a), mp.mpf(b), p)
            w.writerow([name, kind, g17(a), g17(b), g17(p), g17(t0), g17(h0), g17(value)])
    with open(os.path.join(OUT, "quadrature_vector.csv"), "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(["gamma", "delta", "m1", "m2", "m3", "m4"])
        for gamma, delta in [(0.5, 1.2), (-1.0, 0.6), (2.0, 3.0)]:
            m = sb_moments(mp.mpf(gamma), mp.mpf(delta))
            w.writerow([g17(gamma), g17(delta)] + [g17(x) for x in m])

    with open(os.path.join(OUT, "quadrature_scaled.csv"), "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(["a", "log_integral"])
        for a in [40.0, 100.0, 300.0]:
            # integral of exp(-t^2/2) over [a, inf) = sqrt(pi/2) erfc(a/sqrt 2)
            value = mp.sqrt(mp.pi / 2) * mp.erfc(mp.mpf(a) / mp.sqrt(2))
            w.writerow([g17(a), g17(mp.log(value))])


if __name__ == "__main__":
    main()
