#!/usr/bin/env python3
"""Writes tests/e2e/data/bore.csv: 40 bore diameters (three decimals) in lots A and B, none
on a bin edge of the 0.25-wide bins centred on 8.5 .. 11.5 and none outside them."""
import os
import random

random.seed(20261215)
rows = []
for lot, mean, sd in (("A", 10.0, 0.45), ("B", 10.1, 0.40)):
    n = 0
    while n < 20:
        x = round(random.gauss(mean, sd), 3)
        edge = (x - 8.375) / 0.25
        if x <= 8.375 or x >= 11.625 or abs(edge - round(edge)) < 1e-9:
            continue
        rows.append((lot, x))
        n += 1
path = os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "data", "bore.csv")
with open(path, "w") as f:
    f.write("lot,diam\n")
    for lot, x in rows:
        f.write(f"{lot},{x:.3f}\n")
