#!/usr/bin/python3
# Oracle package: python3-scipy (Debian). Writes tests/fixtures/edf_kstwo.csv: sqrt(n)
# times the upper quantiles of the exact Kolmogorov-Smirnov D of n observations
# (scipy.stats.kstwo) at the eleven levels of the EDF regressions, "n,level index,value".
import os
from scipy.stats import kstwo

levels = [0.5, 0.25, 0.2, 0.15, 0.1, 0.05, 0.025, 0.01, 0.005, 0.0025, 0.001]
root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
with open(os.path.join(root, "tests", "fixtures", "edf_kstwo.csv"), "w") as out:
    out.write("n,level,critical\n")
    for n in (8, 10, 12, 15, 20, 30, 50, 100, 500):
        for k, level in enumerate(levels):
            out.write("%d,%d,%.17g\n" % (n, k, n ** 0.5 * kstwo.isf(level, n)))
