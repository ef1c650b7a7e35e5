# Oracle packages: python3-scipy, python3-mpmath (Debian); run with /usr/bin/python3.
# Writes tests/fixtures/fit_members.csv: the percent, density, quantile values of the nine
# distribution codes of the fitted curves, and tests/fixtures/fit_binpercents.csv: bin
# percents 100*diff(cdf(edges)) with the edges built as e0 + w*(k0 + j).
import csv, math, os
from scipy import stats
import mpmath

mpmath.mp.dps = 40
here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, '..', '..', 'tests', 'fixtures')
g = lambda v: repr(float(v)) if abs(float(v)) == 0 or math.isfinite(float(v)) else 'nan'
fmt = lambda v: '%.17g' % float(v)

def law(code, p):
    t, s, a, b = p
    if code == 0: return stats.norm(loc=t, scale=s)
    if code == 1: return stats.lognorm(a, loc=t, scale=math.exp(s))
    if code == 2: return stats.expon(loc=t, scale=s)
    if code == 3: return stats.weibull_min(a, loc=t, scale=s)
    if code == 4: return stats.gamma(a, loc=t, scale=s)
    if code == 5: return stats.beta(a, b, loc=t, scale=s)
    if code == 6: return stats.johnsonsb(b, a, loc=t, scale=s)   # a = gamma, b = delta
    if code == 7: return stats.johnsonsu(b, a, loc=t, scale=s)
    if code == 8: return stats.gumbel_l()

# standardised laws of the p members (threshold 0, scale 1; the Johnson ones delta 1, gamma 0)
def standard(code, p):
    t, s, a, b = p
    if code == 0: return stats.norm()
    if code == 1: return stats.lognorm(a)
    if code == 2: return stats.expon()
    if code == 3: return stats.weibull_min(a)
    if code == 4: return stats.gamma(a)
    if code == 5: return stats.beta(a, b)
    if code == 6: return stats.johnsonsb(0, 1)
    if code == 7: return stats.johnsonsu(0, 1)
    if code == 8: return stats.gumbel_l()

params = {
    0: [(10, 2, 0, 0), (-3.5, 0.25, 0, 0)],
    1: [(1, 0.5, 0.75, 0), (0, -1.2, 0.3, 0)],
    2: [(1.5, 2, 0, 0), (0, 0.4, 0, 0)],
    3: [(1, 2, 1.7, 0), (0, 5, 0.6, 0)],
    4: [(1.5, 2, 3, 0), (0, 0.5, 0.7, 0), (2, 1, 40, 0)],
    5: [(0, 1, 2, 3), (-1, 4, 0.8, 1.5)],
    6: [(0, 10, 1.3, 0.4), (2, 3, 0.7, -0.5)],   # (theta, sigma, delta, gamma)
    7: [(5, 2, 1.5, -0.8), (0, 1, 0.9, 0.3)],
    8: [(0, 1, 0, 0)],
}
rows = []
zs = [0.05, 0.3, 0.9, 1.0, 1.7, 3.2]
ps = [0.001, 0.05, 0.3, 0.5, 0.77, 0.99]
for code, plist in params.items():
    for p in plist:
        d = standard(code, p)
        for z in zs + ([-2.5, -0.4] if code in (0, 7, 8) else []):
            if code in (5, 6) and z >= 1: continue
            rows.append(('p', code, *p, z, 100 * d.cdf(z)))
        for q in ps:
            if code in (6, 7):   # standardised with the curve's shapes
                w = (stats.norm.ppf(q) - p[3]) / p[2]
                v = mpmath.mpf(1) / (1 + mpmath.e ** (-w)) if code == 6 else mpmath.sinh(w)
                rows.append(('q', code, *p, q, float(v)))
            else:
                shp = standard(code, p)
                rows.append(('q', code, *p, q, shp.ppf(q)))
        if code == 8: continue
        L = law(code, p)
        lo, hi = L.ppf(0.002), L.ppf(0.998)
        for k in range(7):
            x = lo + (hi - lo) * k / 6.0
            rows.append(('d', code, *p, x, L.pdf(x)))
with open(os.path.join(out, 'fit_members.csv'), 'w', newline='') as f:
    w = csv.writer(f)
    w.writerow(['role', 'code', 'p1', 'p2', 'p3', 'p4', 'argument', 'expected'])
    for r in rows: w.writerow([r[0], r[1]] + [fmt(v) for v in r[2:]])

# bin percents: (code, parameters, first bin point, width, midpoint mode, first bin index, bins)
cases = [
    (0, (10, 2, 0, 0), 4.0, 1.0, 1, 0, 13),
    (1, (1, 0.5, 0.75, 0), 0.5, 0.5, 0, 1, 16),
    (2, (0, 1.5, 0, 0), -1.0, 1.0, 0, 0, 9),
    (3, (1, 2, 1.7, 0), 0.0, 0.75, 1, 2, 10),
    (4, (1.5, 2, 3, 0), 1.0, 2.0, 0, 0, 12),
    (5, (0, 1, 2, 3), 0.1, 0.2, 1, 0, 6),
    (6, (0, 10, 1.3, 0.4), -1.0, 1.5, 0, 0, 9),
    (7, (5, 2, 1.5, -0.8), -2.0, 1.25, 1, 0, 14),
]
with open(os.path.join(out, 'fit_binpercents.csv'), 'w', newline='') as f:
    w = csv.writer(f)
    w.writerow(['code', 'p1', 'p2', 'p3', 'p4', 'first', 'width', 'midpoints', 'first_index', 'bin', 'expected'])
    for code, p, first, width, mid, k0, bins in cases:
        L = law(code, p)
        e0 = first - width / 2 if mid else first
        e1 = e0 + width
        for j in range(bins):
            lower = e0 + width * (k0 + j)
            upper = e1 + width * (k0 + j)
            w.writerow([code] + [fmt(v) for v in p] + [fmt(first), fmt(width), mid, k0, j, fmt(100 * (L.cdf(upper) - L.cdf(lower)))])
