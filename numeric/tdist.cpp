// Student t, F and beta quantiles by Newton or Halley steps on the incomplete beta (from
// algorithm AS 109's start), and the two-sided t probability I_x(df/2, 1/2) with
// x = df/(df + t^2). Its complement t^2/(df + t^2) is formed directly and handed to the
// incomplete beta with x, so that at many degrees of freedom it keeps its digits (1 - x
// would keep only x's rounding); the incomplete beta then sums the probability on its own
// side where it is below 0.1 (above, the complement's rounding is magnified at most
// tenfold). Checked against mpmath (scripts/oracles/beta_large_shapes.py): within 2.2e-14
// relative for 1e4 to 2e9 degrees of freedom and t from 0.01 to 12 (330 points); the
// quantiles within 1e-12 of R's (tests).
#include "numeric/tdist.h"

#include <cmath>

#include "host/machine.h"
#include "host/missing.h"
#include "numeric/beta.h"
#include "numeric/special.h"

namespace qel {
namespace {

constexpr double smallest_density = 1.0 / 1.7976931348623155e304;

// The search of zprobin stops within 1e-7 p of p, short of the last bits its quantiles
// need in the tables printed from them. Newton steps on I_v(a, b) - p finish the root, each
// kept only while it brings the probability nearer to p, so the last one lands within the
// rounding of the incomplete beta.
double polish_beta_root(double p, double a, double b, double v)
{
    double prob = 0.0, f = 0.0;
    if (zibeta(v, a, b, &prob, &f) != 0) return v;
    double gap = std::fabs(prob - p);
    for (int step = 0; step < 8 && gap > 0.0 && f >= smallest_density; ++step) {
        const double next = v - (prob - p) / f;
        if (!(next > 0.0 && next < 1.0) || next == v) break;
        double next_prob = 0.0, next_f = 0.0;
        if (zibeta(next, a, b, &next_prob, &next_f) != 0 || !(std::fabs(next_prob - p) < gap)) break;
        v = next;
        prob = next_prob;
        f = next_f;
        gap = std::fabs(prob - p);
    }
    return v;
}

// t^2 from the beta quantile gives t through 1 - y, which keeps only y's rounding where y
// is near 1 (many degrees of freedom: some 1e-12 of t at 1e5). Newton steps on the two-sided
// tail I_x(df/2, 1/2) = 2q in s = t^2, with x = df/(df + s) and its complement s/(df + s)
// formed directly, finish the root, each kept only while it brings the tail nearer to 2q.
double polish_t_square(double s, double df, double two_q)
{
    auto tail = [df](double at, double* prob, double* density) {
        return zibeta_pair(df / (df + at), at / (df + at), df / 2.0, 0.5, prob, density) == 0;
    };
    double prob = 0.0, density = 0.0;
    if (!tail(s, &prob, &density)) return s;
    double gap = std::fabs(prob - two_q);
    for (int step = 0; step < 8 && gap > 0.0; ++step) {
        const double slope = -density * df / ((df + s) * (df + s));
        if (!(slope < 0.0)) break;
        const double next = s - (prob - two_q) / slope;
        double next_prob = 0.0, next_density = 0.0;
        if (!(next > 0.0) || next == s || !std::isfinite(next) || !tail(next, &next_prob, &next_density) ||
            !(std::fabs(next_prob - two_q) < gap))
            break;
        s = next;
        prob = next_prob;
        density = next_density;
        gap = std::fabs(prob - two_q);
    }
    return s;
}

}  // namespace

int zprobin(double p, double a, double b, double* x)
{
    *x = -1.0;
    if (!(p >= 0.0 && p <= 1.0) || !(a > 0.0) || !(b > 0.0)) return 1;
    if (p == 0.0 || p == 1.0) {
        *x = p;
        return 0;
    }
    const bool exchanged = p > 0.5;
    if (exchanged) {
        const double t = a;
        a = b;
        b = t;
        p = 1.0 - p;
    }
    // Abramowitz and Stegun 26.2.22 (the upper-tail normal deviate of p)
    const double t = std::sqrt(-2.0 * std::log(p));
    const double y = t - (2.30753 + 0.27061 * t) / (1.0 + 0.99229 * t + 0.04481 * t * t);
    double v = 0.0;
    bool halley = false;
    if (a > 1.0 && b > 1.0) {
        // the start of algorithm AS 109
        halley = true;
        const double r = (y * y - 3.0) / 6.0;
        const double s = 1.0 / (2.0 * a - 1.0);
        const double u = 1.0 / (2.0 * b - 1.0);
        const double h = 2.0 / (s + u);
        const double w = y * std::sqrt(h + r) / h - (u - s) * (r + 0.8333 - 0.6666 / h);
        v = a / (a + b * std::exp(2.0 * w));
    } else {
        v = a / (a + b) - y * std::sqrt(a * b / ((a + b) * (a + b) * (a + b + 1.0)));
        if (v < 1e-9) v = std::pow(p, 1.0 / a);
    }
    for (int evaluation = 1; evaluation <= 30; ++evaluation) {
        double prob = 0.0, f = 0.0;
        if (zibeta(v, a, b, &prob, &f) != 0) return 1;
        double next = 0.0;
        if (f >= smallest_density) {
            const double d = halley ? (prob - p) / ((p - prob) / 2.0 * ((a - 1.0) / v - (b - 1.0) / (1.0 - v)) + f) : (prob - p) / f;
            next = v - d;
            if (next >= 1.0) next = (v + 1.0) / 2.0;
            if (next <= 0.0) next = v / 2.0;
        } else {
            next = p >= prob ? (v + 1.0) / 2.0 : v / 2.0;
        }
        v = next;
        if (std::fabs(p - prob) < 1e-07 * p) {
            v = polish_beta_root(p, a, b, v);
            *x = exchanged ? 1.0 - v : v;
            return 0;
        }
    }
    return 1;
}

int zqt(double p, double df, double* t)
{
    if (!(p > 0.0 && p < 1.0) || !(df > 0.0)) return 1;
    *t = 0.0;
    if (std::fabs(p - 0.5) < 0.001 && df >= 1.0) {
        // (p - 1/2)/f(0), f the t density; then the inverse of the series
        // P(T <= t) - 1/2 = f(0) (t - F t^3/6 + F (1 + 3/df) t^5/40 - ...)
        const double b = (p - 0.5) * std::exp(0.5 * std::log(df) + zlbeta(0.5, df / 2.0));
        if (std::fabs(b) < 1.053671212772351e-08) {
            *t = b;
            return 0;
        }
        const double f = 1.0 + 1.0 / df;
        const double g = f * (1.0 + 3.0 / df);
        double v = b;
        for (int step = 0; step < 50; ++step) {
            const double v2 = v * v;
            const double value = v * (1.0 - v2 * (f / 6.0 - g * v2 / 40.0)) - b;
            const double slope = 1.0 - v2 * (f / 2.0 - g * v2 / 8.0);
            const double next = v - value / slope;
            const bool settled = std::fabs(v - next) <= 1e-07 * std::fabs(next);
            v = next;
            if (settled) break;
        }
        *t = v;
        return 0;
    }
    // y = df/(df + t^2) solves I_y(df/2, 1/2) = 2q. Above 1/2 the beta quantile solves
    // for 1 - y on the exchanged shapes and would hand back 1 - (1 - y): it is called in
    // that form here so that 1 - y keeps its digits (t depends on it alone near the centre).
    const double q = p <= 0.5 ? p : 1.0 - p;
    double y = 0.0, one_minus_y = 0.0;
    if (2.0 * q > 0.5) {
        if (zprobin(1.0 - 2.0 * q, 0.5, df / 2.0, &one_minus_y) != 0) {
            return 1;
        }
        y = 1.0 - one_minus_y;
    } else {
        if (zprobin(2.0 * q, df / 2.0, 0.5, &y) != 0) return 1;
        one_minus_y = 1.0 - y;
    }
    const double v = std::sqrt(polish_t_square(df * one_minus_y / y, df, 2.0 * q));
    *t = p > 0.5 ? v : -v;
    return 0;
}

double zqunf(double p, double d1, double d2)
{
    if (!(d2 > 0.0) || !(d1 > 0.0) || !(p > 0.0) || p > 1.0) return -1.0;
    double x = 0.0;
    if (zprobin(p, d2 / 2.0, d1 / 2.0, &x) != 0) return -1.0;
    if (x == 0.0) return largest_double;
    return d2 * (1.0 - x) / (d1 * x);
}

namespace {

// I_x(df/2, 1/2) at x = df/(df + s), its complement s/(df + s) formed directly: 1 - x
// would keep only x's rounding, a relative error of about df/s ulps in it.
int two_sided_t(double s, double df, double* prob)
{
    double density = 0.0;
    const double y = std::isinf(s) ? 1.0 : s / (df + s);
    return zibeta_pair(df / (df + s), y, df / 2.0, 0.5, prob, &density);
}

}  // namespace

double zpgt2f(double s, double df)
{
    double prob = 0.0;
    if (two_sided_t(s, df, &prob) != 0) return -2.0;
    return prob;
}

double zpgt2(double s, int df) { return zpgt2f(s, static_cast<double>(df)); }

int zpgt2New(double s, double df, double* prob)
{
    *prob = missing_value;
    if (!(s >= 0.0) || !(df > 0.0)) return -1;
    double value = 0.0;
    if (two_sided_t(s, df, &value) != 0) return -2;
    *prob = value;
    return 0;
}

}  // namespace qel
