# Oracle packages: python3-mpmath (Debian); run with /usr/bin/python3.
# Writes tests/fixtures/fit_johnson_moments.csv: the raw moments E[Y^k], k = 1..4, of the
# standard SB variable Y = 1/(1 + exp(-(Z - gamma)/delta)) by 30-digit quadrature of
# y(x)^k delta phi(delta x + gamma), and the mean, standard deviation, skewness and excess
# kurtosis of Johnson SU curves from the moments of sinh((Z - gamma)/delta).
import csv, os
import mpmath as mp

mp.mp.dps = 30
here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, '..', '..', 'tests', 'fixtures', 'fit_johnson_moments.csv')
rows = []
for gamma, delta in [(0.4, 1.3), (-0.5, 0.7), (2.0, 3.5), (0.0, 0.2), (1.2, 0.05)]:
    phi = lambda u: mp.exp(-u * u / 2) / mp.sqrt(2 * mp.pi)
    for k in range(1, 5):
        f = lambda x: (1 / (1 + mp.exp(-x))) ** k * delta * phi(delta * x + gamma)
        v = mp.quad(f, [-mp.inf, -gamma / delta - 10, -gamma / delta, -gamma / delta + 10, mp.inf])
        rows.append(('sb', gamma, delta, 0, 0, 'm%d' % k, v))
for theta, sigma, delta, gamma in [(5, 2, 1.5, -0.8), (0, 1, 0.9, 0.3), (-3, 0.5, 3.0, 1.0)]:
    m = []
    for k in range(1, 5):
        f = lambda z: mp.sinh((z - gamma) / delta) ** k * mp.exp(-z * z / 2) / mp.sqrt(2 * mp.pi)
        m.append(mp.quad(f, [-mp.inf, 0, mp.inf]))
    mean = m[0]
    var = m[1] - mean ** 2
    mu3 = m[2] - 3 * mean * m[1] + 2 * mean ** 3
    mu4 = m[3] - 4 * mean * m[2] + 6 * mean ** 2 * m[1] - 3 * mean ** 4
    rows.append(('su', theta, sigma, delta, gamma, 'mean', theta + sigma * mean))
    rows.append(('su', theta, sigma, delta, gamma, 'std', sigma * mp.sqrt(var)))
    rows.append(('su', theta, sigma, delta, gamma, 'skewness', mu3 / var ** 1.5))
    rows.append(('su', theta, sigma, delta, gamma, 'kurtosis', mu4 / var ** 2 - 3))
with open(out, 'w', newline='') as f:
    w = csv.writer(f)
    w.writerow(['kind', 'a', 'b', 'c', 'd', 'name', 'value'])
    for r in rows:
        w.writerow([r[0]] + [mp.nstr(mp.mpf(x), 17) for x in r[1:5]] + [r[5], mp.nstr(r[6], 17)])
