#!/usr/bin/env python3
"""Writes the data sets of the end-to-end programs that need generated data (fixed seeds,
so the files are the same on every run):

  tests/e2e/data/runout.csv  line (A, B) and runout, 150 values per line: line A lognormal
                             (threshold 0, zeta 0.3, sigma 0.4), line B gamma (threshold 0,
                             shape 6, scale 0.25); four decimals.
  tests/e2e/data/hardness.csv  12 values of hardness: gamma (threshold 40, shape 3, scale 2);
                               two decimals.
  tests/e2e/data/gaps.csv      30 values of gap: Weibull (threshold 1, shape 3, scale 2);
                               three decimals.
  tests/e2e/data/legend_grid.csv  a 6 x 5 grid of cells (row r 1-6, column c 1-5), 8 values
                               of x each: normal (mean 25, standard deviation 0.008); four
                               decimals.

Usage: scripts/make-e2e-data.py   (from anywhere)
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(HERE), "tests", "e2e", "data")


def runout():
    rng = random.Random(20261215)
    rows = []
    for _ in range(150):
        rows.append(("A", rng.lognormvariate(0.3, 0.4)))
    for _ in range(150):
        rows.append(("B", rng.gammavariate(6.0, 0.25)))
    with open(os.path.join(DATA, "runout.csv"), "w") as f:
        f.write("line,runout\n")
        for line, value in rows:
            f.write("%s,%.4f\n" % (line, value))


def one_column(name, variable, values, digits):
    with open(os.path.join(DATA, name + ".csv"), "w") as f:
        f.write(variable + "\n")
        for value in values:
            f.write("%.*f\n" % (digits, value))


def hardness():
    rng = random.Random(20261218)
    one_column("hardness", "hardness", [40 + rng.gammavariate(3.0, 2.0) for _ in range(12)], 2)


def gaps():
    rng = random.Random(20261217)
    one_column("gaps", "gap", [1 + rng.weibullvariate(2.0, 3.0) for _ in range(30)], 3)


def legend_grid():
    rng = random.Random(20261219)
    with open(os.path.join(DATA, "legend_grid.csv"), "w") as f:
        f.write("r,c,x\n")
        for r in range(1, 7):
            for c in range(1, 6):
                for _ in range(8):
                    f.write("%d,%d,%.4f\n" % (r, c, rng.gauss(25, 0.008)))


if __name__ == "__main__":
    runout()
    hardness()
    gaps()
    legend_grid()
