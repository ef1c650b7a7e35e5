#!/usr/bin/env python3
"""Fixture for the widget's colour shades: HSV of 16-bit colours by Python's colorsys, and
the shades the widget derives (a value at full scale with a factor above 1 loses
saturation instead: s x (2 - factor); otherwise the value is scaled; both limited), turned
back with colorsys.hsv_to_rgb and rounded to 16-bit components.

Run: python3 scripts/oracles/widget_hsv.py > tests/fixtures/widget_hsv.csv
"""
import colorsys
import math

colours = [
    (65535, 0, 0), (0, 65535, 0), (0, 0, 65535), (65535, 65535, 65535), (0, 0, 0), (32768, 32768, 32768),
    (61680, 61680, 61680), (41120, 46260, 52685), (65535, 42405, 0), (12345, 54321, 33333), (100, 200, 300),
    (65535, 1, 65534), (51400, 0, 0), (0, 25700, 0), (43690, 21845, 65535),
]
factors = [1.2, 1.1, 0.8, 0.0, 2.5, 1.0]


def round16(x):
    return int(math.floor(x * 65535 + 0.5))


def shade(rgb, factor):
    factor = min(max(factor, 0.0), 2.0)
    h, s, v = colorsys.rgb_to_hsv(*(c / 65535 for c in rgb))
    if rgb and max(rgb) == 65535 and factor > 1:
        s = min(max(s * (2 - factor), 0.0), 1.0)
    else:
        v = min(max(v * factor, 0.0), 1.0)
    return tuple(round16(c) for c in colorsys.hsv_to_rgb(h, s, v))


print("r,g,b,hue,saturation,value,factor,shade_r,shade_g,shade_b")
for rgb in colours:
    h, s, v = colorsys.rgb_to_hsv(*(c / 65535 for c in rgb))
    hue = h * 360 if s > 0 else -1
    for f in factors:
        sr, sg, sb = shade(rgb, f)
        print(f"{rgb[0]},{rgb[1]},{rgb[2]},{hue:.17g},{s:.17g},{v * 65535:.17g},{f},{sr},{sg},{sb}")
