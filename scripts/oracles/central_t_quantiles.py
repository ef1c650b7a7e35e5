#!/usr/bin/python3
"""Reference quantiles of Student's t with many degrees of freedom (the t limits of large
samples), each the root of 1 - I_(nu/(nu + t^2))(nu/2, 1/2)/2 = p by mpmath at 30 digits.
Writes tests/fixtures/central_t_quantiles.csv ("p,df,quantile"). Run once from the
repository root: /usr/bin/python3 scripts/oracles/central_t_quantiles.py
"""
import csv
import os

import mpmath as mp
from scipy import stats

mp.mp.dps = 30
rows = []
for df in (3, 29, 999, 1999, 9999, 99999, 999999):
    nu = mp.mpf(df)
    for p in (0.0005, 0.025, 0.05, 0.2, 0.8, 0.95, 0.975, 0.995):
        def cdf(t):
            tail = mp.betainc(nu / 2, mp.mpf(1) / 2, 0, nu / (nu + t * t), regularized=True) / 2
            return tail if t < 0 else 1 - tail
        q = mp.findroot(lambda t: cdf(t) - mp.mpf(p), mp.mpf(stats.t.ppf(p, df)), tol=mp.mpf(10) ** -50)
        rows.append((p, df, q))
with open(os.path.join("tests", "fixtures", "central_t_quantiles.csv"), "w", newline="") as fh:
    w = csv.writer(fh, lineterminator="\n")
    w.writerow(["p", "df", "quantile"])
    for p, df, q in rows:
        w.writerow(["%.17g" % p, df, mp.nstr(q, 20, strip_zeros=False)])
