#!/usr/bin/env python3
"""Writes examples/data/bores.csv: a machined bore measured on 25 parts in each of five
lots. The diameter (mm) has two-sided limits around a target; lot 4 drifts high and lot 5
is noisier, so the indices differ from lot to lot. The flatness (mm) has only an upper
limit; it cannot be negative and is skewed to the right (lognormal), as form errors are.
Run from the project folder: python3 scripts/make-example-data.py"""
import random

random.seed(20261214)
# the flatness draws come from a stream of their own
flatness_draws = random.Random(12)
rows = ["lot,part,diameter,flatness"]
part = 0
for lot in range(1, 6):
    centre = 25.000 + (0.012 if lot == 4 else 0.0)
    spread = 0.011 if lot == 5 else 0.007
    for _ in range(25):
        part += 1
        diameter = random.gauss(centre, spread)
        flatness = flatness_draws.lognormvariate(-5.3, 0.45)  # median about 0.005 mm
        rows.append(f"{lot},{part},{diameter:.4f},{flatness:.4f}")
with open("examples/data/bores.csv", "w") as out:
    out.write("\n".join(rows) + "\n")
