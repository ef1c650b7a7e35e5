#!/usr/bin/env python3
"""Writes tests/fixtures/clip_segments.csv: segments and rectangles with the part of each
segment inside its rectangle (numbers written so they read back exactly), by the Liang-Barsky parametric clip written out here in its
textbook p/q form. Run from the repository root: python3 scripts/oracles/clip.py"""
import csv
import random

EPS = 1000.0 * 2.0 ** -53


def liang_barsky(x0, y0, x1, y1, xmin, ymin, xmax, ymax):
    """Returns None when nothing lies inside, else (t0, t1)."""
    dx, dy = x1 - x0, y1 - y0
    # p_k t <= q_k for the left, top, right and bottom boundaries
    checks = [(-dx, x0 - xmin), (dy, ymax - y0), (dx, xmax - x0), (-dy, y0 - ymin)]
    t0, t1 = 0.0, 1.0
    for p, q in checks:
        if abs(p) <= EPS:
            if q < 0:
                return None
            continue
        r = q / p
        if p < 0:
            if r > 1:
                return None
            t0 = max(t0, r)
        else:
            if r < 0:
                return None
            t1 = min(t1, r)
    if t0 >= t1:
        return None
    return t0, t1


def inside_part(seg, rect):
    x0, y0, x1, y1 = seg
    xmin, ymin, xmax, ymax = rect
    t = liang_barsky(x0, y0, x1, y1, xmin, ymin, xmax, ymax)
    if t is None:
        return None
    dx, dy = x1 - x0, y1 - y0
    sx, sy = (x0, y0) if abs(t[0]) <= EPS else (x0 + t[0] * dx, y0 + t[0] * dy)
    ex, ey = (x1, y1) if abs(t[1] - 1) <= EPS else (x0 + t[1] * dx, y0 + t[1] * dy)
    clamp = lambda v, lo, hi: min(max(v, lo), hi)
    return (clamp(sx, xmin, xmax), clamp(sy, ymin, ymax), clamp(ex, xmin, xmax), clamp(ey, ymin, ymax))


def main():
    rng = random.Random(20261215)
    cases = [
        ("inside", (2, 2, 8, 8), (0, 0, 10, 10)),
        ("crossing", (-5, 5, 15, 5), (0, 0, 10, 10)),
        ("diagonal", (-5, -5, 15, 15), (0, 0, 10, 10)),
        ("corner_touch", (-1, 1, 1, -1), (0, 0, 10, 10)),
        ("on_edge", (2, 0, 8, 0), (0, 0, 10, 10)),
        ("on_right_edge", (10, 1, 10, 9), (0, 0, 10, 10)),
        ("parallel_outside", (2, -1, 8, -1), (0, 0, 10, 10)),
        ("zero_inside", (3, 4, 3, 4), (0, 0, 10, 10)),
        ("zero_outside", (13, 4, 13, 4), (0, 0, 10, 10)),
        ("enters_only", (5, 5, 20, 5), (0, 0, 10, 10)),
        ("outside_beyond", (11, 0, 20, 9), (0, 0, 10, 10)),
    ]
    for i in range(10000):
        xmin, ymin = round(rng.uniform(-50, 50), 3), round(rng.uniform(-50, 50), 3)
        rect = (xmin, ymin, round(xmin + rng.uniform(0.5, 60), 3), round(ymin + rng.uniform(0.5, 60), 3))
        seg = tuple(round(rng.uniform(-120, 120), 3) for _ in range(4))
        cases.append(("random%d" % i, seg, rect))
    with open("tests/fixtures/clip_segments.csv", "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["name", "x0", "y0", "x1", "y1", "xmin", "ymin", "xmax", "ymax", "inside", "cx0", "cy0", "cx1", "cy1"])
        for name, seg, rect in cases:
            part = inside_part(seg, rect)
            values = [repr(float(v)) for v in seg + rect]
            if part is None:
                w.writerow([name] + values + [0, "", "", "", ""])
            else:
                w.writerow([name] + values + [1] + [repr(float(v)) for v in part])


if __name__ == "__main__":
    main()
