#!/usr/bin/python3
"""Reference percentile limits under normality (CIPCTLNORMAL) of a small sample, with mpmath
at 25 digits: for the nine standard percentiles p, the limits mean + s t / sqrt(n) with t the
0.025 and 0.975 quantiles of the noncentral t with n - 1 degrees of freedom and
noncentrality z_p sqrt(n) (for p < 0.5, mean - s t / sqrt(n) at z_(1-p)). Writes
tests/fixtures/cipctlnormal_limits.csv ("kind,p,lower,upper"; kind x rows hold the sample
in the lower column) and tests/e2e/data/cipctl.csv. Run once from the repository root:
/usr/bin/python3 scripts/oracles/cipctlnormal.py
"""
import csv
import os
import sys
from multiprocessing import Pool

import mpmath as mp
from scipy import stats

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from noncentral_quantiles import nct_cdf, root  # noqa: E402

mp.mp.dps = 25
SAMPLE = ["81.37", "79.52", "83.06", "80.11", "78.94", "82.45", "80.88", "79.07", "81.93", "80.26",
          "84.12", "77.85", "80.63", "81.09", "79.71", "82.78", "80.02", "78.36", "81.54", "80.47"]
PERCENTS = [0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99]


def quantile(case):
    gamma, nu, delta = case
    return root(lambda x: nct_cdf(x, nu, delta), gamma, stats.nct.ppf(gamma, nu, float(delta)))


if __name__ == "__main__":
    x = [mp.mpf(v) for v in SAMPLE]
    n = len(x)
    mean = mp.fsum(x) / n
    s = mp.sqrt(mp.fsum((v - mean) ** 2 for v in x) / (n - 1))
    root_n = mp.sqrt(n)
    cases = []
    for p in PERCENTS:
        z = mp.sqrt(2) * mp.erfinv(2 * mp.mpf(max(p, 1 - p)) - 1) if p != 0.5 else mp.mpf(0)
        # the double the program computes the noncentrality in
        delta = float(z) * float(root_n)
        cases += [(0.025, n - 1, delta), (0.975, n - 1, delta)]
    with Pool(3) as pool:
        t = pool.map(quantile, cases)
    rows = [("x", 0, v, 0) for v in SAMPLE]
    for i, p in enumerate(PERCENTS):
        lo, hi = t[2 * i], t[2 * i + 1]
        if p >= 0.5:
            rows.append(("limit", p, mean + s * lo / root_n, mean + s * hi / root_n))
        else:
            rows.append(("limit", p, mean - s * hi / root_n, mean - s * lo / root_n))
    with open(os.path.join("tests", "fixtures", "cipctlnormal_limits.csv"), "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(["kind", "p", "lower", "upper"])
        for r in rows:
            w.writerow([r[0], r[1], r[2] if isinstance(r[2], str) else mp.nstr(r[2], 20, strip_zeros=False),
                        mp.nstr(r[3], 20, strip_zeros=False) if not isinstance(r[3], int) else 0])
    with open(os.path.join("tests", "e2e", "data", "cipctl.csv"), "w") as fh:
        fh.write("strength\n" + "\n".join(SAMPLE) + "\n")
