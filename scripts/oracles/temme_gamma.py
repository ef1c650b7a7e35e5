#!/usr/bin/env python3
"""Taylor coefficients, in eta, of the coefficient functions C_k(eta) of Temme's uniform
asymptotic expansion of the incomplete gamma function,

    Q(a, x) = erfc(eta sqrt(a/2))/2 + e^(-a eta^2/2)/sqrt(2 pi a) sum_k C_k(eta) a^-k,
    lambda = x/a, mu = lambda - 1, eta^2/2 = mu - ln(1 + mu), sign(eta) = sign(mu),

derived exactly in rational arithmetic from C_0 = 1/mu - 1/eta and
C_k = (1/eta) C_(k-1)'(eta) + (-1)^k gamma_k/mu, gamma_k the coefficients of Stirling's
series Gamma*(a) ~ sum gamma_k a^-k. Prints the C++ tables used by zigamma and checks
the expansion against mpmath. Run: /usr/bin/python3 scripts/oracles/temme_gamma.py
"""
from fractions import Fraction as F
import mpmath as mp

N = 40          # working series length
KMAX = 4        # C_0 .. C_3
TERMS = 22      # coefficients printed per C_k

def mul(a, b):
    n = min(len(a), len(b))
    return [sum(a[i] * b[k - i] for i in range(k + 1)) for k in range(n)]

def inv(a):  # 1/a, a[0] != 0
    r = [F(1) / a[0]]
    for k in range(1, len(a)):
        r.append(-sum(a[i] * r[k - i] for i in range(1, k + 1)) / a[0])
    return r

def sqrt1(a):  # sqrt(a), a[0] == 1
    r = [F(1)] + [F(0)] * (len(a) - 1)
    for k in range(1, len(a)):
        s = sum(r[i] * r[k - i] for i in range(1, k))
        r[k] = (a[k] - s) / 2
    return r

# eta = mu h(mu), h = sqrt(2 sum_{n>=2} (-1)^n mu^(n-2)/n)
h = sqrt1([F(2 * (-1) ** n, n) for n in range(2, N + 2)])
# revert eta = mu h(mu): mu = sum m_k eta^k, by fixed-point iteration mu = eta / h(mu)
mu = [F(0), F(1)] + [F(0)] * (N - 1)
for _ in range(N + 1):
    # h(mu) as a series in eta
    hm = [F(0)] * (N + 1)
    p = [F(1)] + [F(0)] * N
    for c in h:
        hm = [x + c * y for x, y in zip(hm, p)]
        p = mul(p, mu)
    mu = [F(0)] + inv(hm)[:N]
# mu = eta (1 + r1 eta + ...): 1/mu = (1/eta) R(eta)
R = inv(mu[1:])
# C_0 = (R - 1)/eta
C = [[R[i + 1] for i in range(len(R) - 1)]]
gam = [F(1), F(1, 12), F(1, 288), F(-139, 51840), F(-571, 2488320), F(163879, 209018880)]
for k in range(1, KMAX):
    prev = C[-1]
    # (1/eta) C' = sum n c_n eta^(n-2); eta^-1 part c_1 cancels with (-1)^k gamma_k R_0 / eta
    sign = (-1) ** k
    assert prev[1] + sign * gam[k] * R[0] == 0
    nxt = []
    for j in range(len(prev) - 2):
        # coefficient of eta^j: (j+2) c_(j+2) + sign gamma_k R_(j+1)
        nxt.append((j + 2) * prev[j + 2] + sign * gam[k] * R[j + 1])
    C.append(nxt)

for k, ck in enumerate(C):
    print("constexpr double temme_c%d[] = {" % k)
    vals = ["%.17g" % float(c) for c in ck[:TERMS]]
    for i in range(0, len(vals), 4):
        print("    " + ", ".join(vals[i:i + 4]) + ",")
    print("};")

# check against mpmath
mp.mp.dps = 40
def temme_q(a, x):
    a, x = mp.mpf(a), mp.mpf(x)
    m = x / a - 1
    eta = mp.sign(m) * mp.sqrt(2 * (m - mp.log1p(m)))
    s = sum(sum(mp.mpf(c.numerator) / c.denominator * eta ** j for j, c in enumerate(C[k][:TERMS])) / a ** k
            for k in range(KMAX))
    return mp.erfc(eta * mp.sqrt(a / 2)) / 2 + mp.exp(-a * eta ** 2 / 2) / mp.sqrt(2 * mp.pi * a) * s
for a, k in [(1e4, -3), (1e5, 0.5), (1e6, -10), (1e8, 40), (1e5, -300)]:
    x = a + k * a ** 0.5
    q = mp.gammainc(a, x, mp.inf, regularized=True)
    print("# a=%g x=%.6g rel err %.3g" % (a, x, float(abs(temme_q(a, x) / q - 1))))
