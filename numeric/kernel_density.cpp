// Binned kernel density estimates (Silverman's AS 176) with Monro's real FFT (AS 83, AS 97).
#include "host/machine.h"
#include "numeric/kernel_density.h"

#include <cmath>
#include <utility>

#include "host/missing.h"
#include "numeric/vector.h"

namespace qel {
namespace {

constexpr double epsilon = unit_roundoff;
constexpr double ln_largest = log_largest_double;  // ln of the largest double

// log2 m when m is a power of two of at least `least`, else -1.
int log2_of(int m, int least)
{
    if (m < least || (m & (m - 1)) != 0) return -1;
    int k = 0;
    while ((1 << k) < m) ++k;
    return k;
}

// One step of the rotation (c, s) by the angle whose cosine and sine are (cd, sd), with the
// renormalisation that keeps c^2 + s^2 at 1 over long runs.
inline void rotate(double& c, double& s, double cd, double sd)
{
    const double t = c * cd - s * sd;
    s = s * cd + c * sd;
    c = t;
    const double f = 1.5 - 0.5 * (c * c + s * s);
    c *= f;
    s *= f;
}

int sign_of(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// Integer part of v clamped to [low, high] without converting an out-of-range double.
int clamped_floor(double v, int low, int high)
{
    if (!(v >= low)) return low;  // NaN included
    if (!(v <= high)) return high;
    return static_cast<int>(std::floor(v));
}

}  // namespace

void scrag(double* values, int n, int log2n)
{
    if (n < 2 || log2n < 1) return;
    int j = 0;
    for (int i = 0; i < n - 1; ++i) {
        if (i < j) std::swap(values[i], values[j]);
        int k = n >> 1;
        while (k >= 1 && k <= j) {
            j -= k;
            k >>= 1;
        }
        j += k;
    }
}

void fastg(double* re, double* im, int n, int direction)
{
    if (n < 2) return;
    // The inverse is the forward kernel applied to the conjugate, conjugated back.
    if (direction < 0)
        for (int i = 0; i < n; ++i) im[i] = -im[i];

    int span = n;
    while (span >= 4) {
        const int q = span / 4;
        const double angle = 2.0 * pi / span;
        const double cd = std::cos(angle), sd = std::sin(angle);
        double c = 1.0, s = 0.0;  // w^k = c - i s
        for (int k = 0; k < q; ++k) {
            const double c2 = c * c - s * s, s2 = 2.0 * c * s;
            const double c3 = c2 * c - s2 * s, s3 = c2 * s + s2 * c;
            for (int base = k; base < n; base += span) {
                const int i0 = base, i1 = base + q, i2 = base + 2 * q, i3 = base + 3 * q;
                const double y0r = re[i0] + re[i2], y0i = im[i0] + im[i2];
                const double y1r = re[i0] - re[i2], y1i = im[i0] - im[i2];
                const double y2r = re[i1] + re[i3], y2i = im[i1] + im[i3];
                // -i (a1 - a3)
                const double y3r = im[i1] - im[i3], y3i = re[i3] - re[i1];
                // Outputs stored in the order 0, 2, 1, 3 of their residues mod 4, so that the
                // whole transform comes out in bit-reversed order.
                re[i0] = y0r + y2r;
                im[i0] = y0i + y2i;
                double xr = y0r - y2r, xi = y0i - y2i;
                re[i1] = xr * c2 + xi * s2;
                im[i1] = xi * c2 - xr * s2;
                xr = y1r + y3r;
                xi = y1i + y3i;
                re[i2] = xr * c + xi * s;
                im[i2] = xi * c - xr * s;
                xr = y1r - y3r;
                xi = y1i - y3i;
                re[i3] = xr * c3 + xi * s3;
                im[i3] = xi * c3 - xr * s3;
            }
            rotate(c, s, cd, sd);
        }
        span = q;
    }
    if (span == 2) {
        for (int i = 0; i < n; i += 2) {
            const double r = re[i] - re[i + 1], m = im[i] - im[i + 1];
            re[i] += re[i + 1];
            im[i] += im[i + 1];
            re[i + 1] = r;
            im[i + 1] = m;
        }
    }

    if (direction >= 0) {
        const double scale = 1.0 / n;
        for (int i = 0; i < n; ++i) {
            re[i] *= scale;
            im[i] *= scale;
        }
    } else {
        for (int i = 0; i < n; ++i) im[i] = -im[i];
    }
}

void zkerft(double* values, int m, int log2m)
{
    if (m < 2 || log2m < 1) return;
    const int n = m / 2;
    // Even samples to the first half and odd ones to the second, each in natural order;
    // they are the real and imaginary parts of n complex values.
    scrag(values, m, log2m);
    scrag(values, n, log2m - 1);
    scrag(values + n, n, log2m - 1);
    fastg(values, values + n, n, 1);
    scrag(values, n, log2m - 1);
    scrag(values + n, n, log2m - 1);

    // Separate the two interleaved real transforms: with Z = E + i O (E, O the transforms
    // of the even and odd samples), X_j = (E_j + w^j O_j) / 2, w = exp(-2 pi i / m).
    const double z0r = values[0], z0i = values[n];
    values[0] = 0.5 * (z0r + z0i);
    values[n] = 0.5 * (z0r - z0i);
    const double angle = 2.0 * pi / m;
    const double cd = std::cos(angle), sd = std::sin(angle);
    double c = 1.0, s = 0.0;
    for (int j = 1; j <= n / 2; ++j) {
        rotate(c, s, cd, sd);
        const double ar = values[j], ai = values[n + j];
        const double br = values[n - j], bi = -values[m - j];  // conj(Z_(n-j))
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        const double o_r = 0.5 * (ai - bi), o_i = -0.5 * (ar - br);
        const double tr = o_r * c + o_i * s, ti = o_i * c - o_r * s;  // w^j O
        values[n - j] = 0.5 * (er - tr);
        values[m - j] = -0.5 * (ei - ti);
        values[j] = 0.5 * (er + tr);
        values[n + j] = 0.5 * (ei + ti);
    }
}

void zkerfti(double* values, int m, int log2m)
{
    if (m < 2 || log2m < 1) return;
    const int n = m / 2;
    const double x0 = values[0], xn = values[n];
    values[0] = x0 + xn;
    values[n] = x0 - xn;
    const double angle = 2.0 * pi / m;
    const double cd = std::cos(angle), sd = std::sin(angle);
    double c = 1.0, s = 0.0;
    for (int j = 1; j <= n / 2; ++j) {
        rotate(c, s, cd, sd);
        const double pr = values[j], pi_ = values[n + j];
        const double qr = values[n - j], qi = -values[m - j];  // conj(X_(n-j))
        const double er = pr + qr, ei = pi_ + qi;
        const double tr = pr - qr, ti = pi_ - qi;
        const double o_r = tr * c - ti * s, o_i = ti * c + tr * s;  // T conj(w^j)
        values[n - j] = er + o_i;
        values[m - j] = o_r - ei;
        values[j] = er - o_i;
        values[n + j] = ei + o_r;
    }
    fastg(values, values + n, n, -1);
    // The two halves hold the even and odd samples in bit-reversed order; one reordering of
    // all m values interleaves them in natural order.
    scrag(values, m, log2m);
}

int zkerset(const double* x, const double* multipliers, const double* weights, int n, double lo, double hi, double* grid, double* ft, int m)
{
    const int log2m = log2_of(m, 8);
    if (log2m < 3) return 1;
    const double d = (hi - lo) / m;
    // each point from lo, not from the point before: a sum of steps far from zero drifts by
    // a unit in the last place per step
    if (grid != nullptr)
        for (int k = 0; k < m; ++k) grid[k] = lo + k * d;
    for (int k = 0; k < m; ++k) ft[k] = 0.0;

    double total = n;
    if (weights != nullptr) {
        total = 0.0;
        for (int i = 0; i < n; ++i) total += weights[i];
    }

    for (int i = 0; i < n; ++i) {
        if (is_missing(x[i])) return 2;
        const double u = (x[i] - lo) / d;
        // Integer part toward zero: below -1 or at m + 1 and beyond is off the grid.
        if (!(u > -1.0) || !(u < m + 1.0)) return 2;
        const int k = static_cast<int>(u);
        const double f = u - std::floor(u);
        double mass = 1.0;
        if (weights != nullptr) mass = weights[i];
        if (multipliers != nullptr) mass *= multipliers[i];
        if (k < m - 1) {
            ft[k] += mass * (1.0 - f);
            ft[k + 1] += mass * f;
        }
    }
    zvscl11(ft, ft, m, 1.0 / (total * d));
    zkerft(ft, m, log2m);
    return 0;
}

int zkerfit(int kernel_type, int keep_negatives, double h, double lo, double hi, const double* ft, double* out, int m)
{
    const int log2m = log2_of(m, 2);
    if (log2m < 1) return 1;
    for (int k = 0; k < m; ++k) out[k] = 0.0;
    out[0] = ft[0];
    const double width = hi - lo;
    const int u = m / 2;

    switch (kernel_type) {
    case 1: {
        const double F = 2.0 * (pi * h / width) * (pi * h / width);
        const double reach = std::sqrt(ln_largest / F);
        // Beyond the reach exp(-F j^2) underflows; those frequencies stay 0.
        const int top = (!(reach < u - 1)) ? u - 1 : static_cast<int>(reach);
        for (int j = 1; j <= top; ++j) {
            const double factor = std::exp(-F * j * static_cast<double>(j));
            out[j] = ft[j] * factor;
            out[u + j] = ft[u + j] * factor;
        }
        out[u] = ft[u] * std::exp(-F * u * static_cast<double>(u));
        break;
    }
    case 2:
    case 3: {
        const double v = 2.0 * pi * h / width;
        if (kernel_type == 2 ? 10.0 * v * epsilon >= 1.0 : 3.0 * v * 1.053671212772351e-8 >= 1.0) break;
        for (int j = 1; j <= u; ++j) {
            double factor;
            if (kernel_type == 2) {
                const double t = 0.5 * v * j;
                const double r = t == 0.0 ? 1.0 : std::sin(t) / t;
                factor = r * r;
            } else {
                const double t = v * j;
                const double t2 = t * t;
                // 3 (sin t - t cos t) / t^3 cancels badly for small t: its series there.
                if (std::fabs(t) < 0.05) factor = 1.0 - t2 / 10.0 + t2 * t2 / 280.0 - t2 * t2 * t2 / 15120.0;
                else factor = 3.0 * (std::sin(t) - t * std::cos(t)) / (t2 * t);
            }
            out[j] = ft[j] * factor;
            if (j < u) out[u + j] = ft[u + j] * factor;
        }
        break;
    }
    default: break;
    }

    zkerfti(out, m, log2m);

    // Ripples of the inverse transform far from the data: isolated sign changes become 0.
    int s = 0;
    for (int k = 0; k < m; ++k) {
        const double v = out[k];
        if (s == 0) {
            if (k == m - 1) out[k] = 0.0;
            else if (v * out[k + 1] < 0.0 || (k + 2 < m && v * out[k + 2] < 0.0)) out[k] = 0.0;
            else s = sign_of(v);
        } else if (v == 0.0) {
            s = 0;
        } else if (k != m - 1) {
            const int sv = sign_of(v), sn = sign_of(out[k + 1]);
            if (sn != 0 && sn == -sv && sv == -s) {
                out[k] = 0.0;
                s = 0;
            }
        }
    }
    if (keep_negatives == 0)
        for (int k = 0; k < m; ++k)
            if (out[k] < 0.0) out[k] = 0.0;
    return 0;
}

int zkermod(int kernel_type, double h, double data_low, double data_high, double a, double b, const double* grid, double* density, int m)
{
    if (m < 2) return 0;
    bool lower = !is_missing(a) && a > grid[0];
    bool upper = !is_missing(b) && b < grid[m - 1];
    if (!lower && !upper) return 0;

    const double reach = kernel_type == 1 ? 3.0 * h : h;
    const double w = data_low - reach;  // support of the estimate
    const double B = data_high + reach;
    if (lower && upper) {
        if (a <= w) lower = false;
        else if (b >= B) upper = false;
        else if (b < 2.0 * a - w || a > 2.0 * b - B) return 1;
    }

    const double d = grid[1] - grid[0];
    const double tiny = 1000.0 * epsilon;
    // Off-grid density reads as 0, so a zone reaching past an end of the grid adds nothing
    // there and no index outside 0 .. m-1 is touched.
    auto at = [&](int k) { return (k >= 0 && k < m) ? density[k] : 0.0; };

    if (lower) {
        int idx = 0;
        while (idx < m && grid[idx] < a) ++idx;
        const int N = clamped_floor((w - grid[0]) / d, -2, m);
        if (idx < m) {
            const double D = (grid[idx] - a) / d;
            if (D > tiny) {
                int k = idx;
                double v = 2.0 * D;
                if (D >= 0.5) {
                    k = idx - 1;
                    v = 2.0 * D - 1.0;
                }
                for (int t = idx; t < m && k > N && k >= 0; ++t, --k) density[t] += v * at(k - 1) + (1.0 - v) * at(k);
            } else {
                for (int j = 0; idx - j >= N && idx - j >= 0 && idx + j < m; ++j) density[idx + j] += density[idx - j];
            }
        }
        for (int k = 0; k < idx; ++k) density[k] = 0.0;
    }

    if (upper) {
        if (b < grid[0]) {
            for (int k = 0; k < m; ++k) density[k] = 0.0;
            return 0;
        }
        int idx = clamped_floor((b - grid[0]) / d, 0, m - 1);
        // The grid was built by repeated additions: settle grid[idx] <= b < grid[idx + 1].
        while (idx > 0 && grid[idx] > b) --idx;
        while (idx + 1 < m && grid[idx + 1] <= b) ++idx;
        const double H = (b - grid[idx]) / d;
        int N = clamped_floor((B - grid[0]) / d, -1, m);
        if (N < m - 2) N += 1;
        if (H > tiny) {
            int j = idx;
            double u = 1.0 - 2.0 * H;
            if (H > 0.5) {
                j = idx + 1;
                u = 2.0 - 2.0 * H;
            }
            for (int i = idx; i >= 0 && j <= N && j < m; --i, ++j) density[i] += u * at(j) + (1.0 - u) * at(j + 1);
        } else {
            for (int j = 0; idx + j <= N && idx + j < m && idx - j >= 0; ++j) density[idx - j] += density[idx + j];
        }
        for (int k = idx + 1; k < m; ++k) density[k] = 0.0;
    }
    return 0;
}

}  // namespace qel
