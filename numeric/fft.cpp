// Singleton's mixed-radix FFT: decimation in frequency, one pass per factor, the result in
// digit-reversed order put right by swapping the square-factor digits and following the
// cycles of the square-free digits.
#include "numeric/fft.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace qel {
namespace {

using Index = std::ptrdiff_t;

constexpr double two_pi = 6.28318530717958647692;
constexpr double sin60 = 0.86602540378443864676;
constexpr double cos72 = 0.30901699437494742410;
constexpr double sin72 = 0.95105651629515357212;

// Where the values of one transform lie: instance bases o + i (o over the outer spans,
// i over the inner offsets), value t of an instance at base + t * stride.
struct Layout {
    Index total;   // inc * ntot
    Index span;    // inc * nspan
    Index stride;  // span / n
    Index inc;
    int n;
};

template <class F>
void each_instance(const Layout& L, F&& f)
{
    for (Index o = 0; o < L.total; o += L.span)
        for (Index i = 0; i < L.stride; i += L.inc) f(o + i);
}

// Singleton's stable sine recurrence for the powers of exp(i theta).
struct Rotation {
    double c = 1.0, s = 0.0, alpha, beta;
    explicit Rotation(double theta)
    {
        const double h = std::sin(0.5 * theta);
        alpha = 2.0 * h * h;
        beta = std::sin(theta);
    }
    void step()
    {
        const double nc = c - (alpha * c + beta * s);
        s = s + (beta * c - alpha * s);
        c = nc;
    }
};

inline void cmul(double& xr, double& xi, double c, double s)
{
    const double t = xr * c - xi * s;
    xi = xr * s + xi * c;
    xr = t;
}

// Radix-2 pass over blocks of `block` values, with its own rotations (w = exp(sign 2 pi i /
// block)) unless it is the last pass.
void tran2(double* a, double* b, const Layout& L, int block, double sign)
{
    const int sp = block / 2;
    each_instance(L, [&](Index base) {
        Rotation w(sign * two_pi / block);
        for (int r = 0; r < sp; ++r) {
            for (int blk = 0; blk < L.n; blk += block) {
                const Index i0 = base + (blk + r) * L.stride, i1 = i0 + sp * L.stride;
                const double xr = a[i0] - a[i1], xi = b[i0] - b[i1];
                a[i0] += a[i1];
                b[i0] += b[i1];
                a[i1] = xr * w.c - xi * w.s;
                b[i1] = xr * w.s + xi * w.c;
            }
            w.step();
        }
    });
}

// Radix-3 pass (rotations by multrot).
void tran3(double* a, double* b, const Layout& L, int block, double sign)
{
    const int sp = block / 3;
    const double s = sign * sin60;
    each_instance(L, [&](Index base) {
        for (int blk = 0; blk < L.n; blk += block)
            for (int r = 0; r < sp; ++r) {
                const Index i0 = base + (blk + r) * L.stride, i1 = i0 + sp * L.stride, i2 = i1 + sp * L.stride;
                const double tr = a[i1] + a[i2], ti = b[i1] + b[i2];
                const double ur = s * (a[i1] - a[i2]), ui = s * (b[i1] - b[i2]);
                const double mr = a[i0] - 0.5 * tr, mi = b[i0] - 0.5 * ti;
                a[i0] += tr;
                b[i0] += ti;
                a[i1] = mr - ui;
                b[i1] = mi + ur;
                a[i2] = mr + ui;
                b[i2] = mi - ur;
            }
    });
}

// Radix-4 pass with its own rotations.
void tran4(double* a, double* b, const Layout& L, int block, double sign)
{
    const int sp = block / 4;
    each_instance(L, [&](Index base) {
        Rotation w(sign * two_pi / block);
        for (int r = 0; r < sp; ++r) {
            const double c1 = w.c, s1 = w.s;
            const double c2 = c1 * c1 - s1 * s1, s2 = 2.0 * c1 * s1;
            const double c3 = c2 * c1 - s2 * s1, s3 = c2 * s1 + s2 * c1;
            for (int blk = 0; blk < L.n; blk += block) {
                const Index q = sp * L.stride;
                const Index i0 = base + (blk + r) * L.stride, i1 = i0 + q, i2 = i1 + q, i3 = i2 + q;
                const double p0r = a[i0] + a[i2], p0i = b[i0] + b[i2];
                const double m0r = a[i0] - a[i2], m0i = b[i0] - b[i2];
                const double p1r = a[i1] + a[i3], p1i = b[i1] + b[i3];
                // sign * i * (x1 - x3)
                const double m1r = -sign * (b[i1] - b[i3]), m1i = sign * (a[i1] - a[i3]);
                double yr = p0r - p1r, yi = p0i - p1i;
                a[i0] = p0r + p1r;
                b[i0] = p0i + p1i;
                cmul(yr, yi, c2, s2);
                a[i2] = yr;
                b[i2] = yi;
                yr = m0r + m1r;
                yi = m0i + m1i;
                cmul(yr, yi, c1, s1);
                a[i1] = yr;
                b[i1] = yi;
                yr = m0r - m1r;
                yi = m0i - m1i;
                cmul(yr, yi, c3, s3);
                a[i3] = yr;
                b[i3] = yi;
            }
            w.step();
        }
    });
}

// Radix-5 pass (rotations by multrot).
void tran5(double* a, double* b, const Layout& L, int block, double sign)
{
    const int sp = block / 5;
    const double c1 = cos72, s1 = sign * sin72;
    const double c2 = c1 * c1 - s1 * s1, s2 = 2.0 * c1 * s1;  // 144 degrees
    each_instance(L, [&](Index base) {
        for (int blk = 0; blk < L.n; blk += block)
            for (int r = 0; r < sp; ++r) {
                const Index q = sp * L.stride;
                const Index i0 = base + (blk + r) * L.stride, i1 = i0 + q, i2 = i1 + q, i3 = i2 + q, i4 = i3 + q;
                const double t1r = a[i1] + a[i4], t1i = b[i1] + b[i4];
                const double u1r = a[i1] - a[i4], u1i = b[i1] - b[i4];
                const double t2r = a[i2] + a[i3], t2i = b[i2] + b[i3];
                const double u2r = a[i2] - a[i3], u2i = b[i2] - b[i3];
                const double x0r = a[i0], x0i = b[i0];
                a[i0] = x0r + t1r + t2r;
                b[i0] = x0i + t1i + t2i;
                // y1, y4: x0 + c72 t1 + c144 t2 +- i (s72 u1 + s144 u2)
                double er = x0r + c1 * t1r + c2 * t2r, ei = x0i + c1 * t1i + c2 * t2i;
                double vr = s1 * u1r + s2 * u2r, vi = s1 * u1i + s2 * u2i;
                a[i1] = er - vi;
                b[i1] = ei + vr;
                a[i4] = er + vi;
                b[i4] = ei - vr;
                // y2, y3: x0 + c144 t1 + c72 t2 +- i (s144 u1 - s72 u2)
                er = x0r + c2 * t1r + c1 * t2r;
                ei = x0i + c2 * t1i + c1 * t2i;
                vr = s2 * u1r - s1 * u2r;
                vi = s2 * u1i - s1 * u2i;
                a[i2] = er - vi;
                b[i2] = ei + vr;
                a[i3] = er + vi;
                b[i3] = ei - vr;
            }
    });
}

// Any other odd radix p (at most the largest factor): the direct sum over conjugate pairs.
void tranelse(double* a, double* b, const Layout& L, int block, int p, double sign)
{
    const int sp = block / p;
    const int half = (p - 1) / 2;
    std::array<double, fft_largest_factor> cs{}, sn{};
    for (int k = 0; k < p; ++k) {
        cs[k] = std::cos(two_pi * k / p);
        sn[k] = sign * std::sin(two_pi * k / p);
    }
    std::array<double, fft_largest_factor> tr{}, ti{}, ur{}, ui{};
    each_instance(L, [&](Index base) {
        const Index q = sp * L.stride;
        for (int blk = 0; blk < L.n; blk += block)
            for (int r = 0; r < sp; ++r) {
                const Index i0 = base + (blk + r) * L.stride;
                const double x0r = a[i0], x0i = b[i0];
                double sr = x0r, si = x0i;
                for (int k = 1; k <= half; ++k) {
                    const Index ik = i0 + k * q, jk = i0 + (p - k) * q;
                    tr[k] = a[ik] + a[jk];
                    ti[k] = b[ik] + b[jk];
                    ur[k] = a[ik] - a[jk];
                    ui[k] = b[ik] - b[jk];
                    sr += tr[k];
                    si += ti[k];
                }
                a[i0] = sr;
                b[i0] = si;
                for (int j = 1; j <= half; ++j) {
                    double er = x0r, ei = x0i, vr = 0.0, vi = 0.0;
                    for (int k = 1; k <= half; ++k) {
                        const int e = (j * k) % p;
                        er += cs[e] * tr[k];
                        ei += cs[e] * ti[k];
                        vr += sn[e] * ur[k];
                        vi += sn[e] * ui[k];
                    }
                    const Index ij = i0 + j * q, jj = i0 + (p - j) * q;
                    a[ij] = er - vi;
                    b[ij] = ei + vr;
                    a[jj] = er + vi;
                    b[jj] = ei - vr;
                }
            }
    });
}

// Rotation factors after an odd pass: value q of position r of each block times w^(r q),
// w = exp(sign 2 pi i / block).
void multrot(double* a, double* b, const Layout& L, int block, int p, double sign)
{
    const int sp = block / p;
    each_instance(L, [&](Index base) {
        Rotation w(sign * two_pi / block);
        w.step();  // position 0 needs no rotation
        for (int r = 1; r < sp; ++r) {
            for (int blk = 0; blk < L.n; blk += block) {
                double c = w.c, s = w.s;
                for (int k = 1; k < p; ++k) {
                    const Index i = base + (blk + r + k * sp) * L.stride;
                    cmul(a[i], b[i], c, s);
                    if (k + 1 < p) cmul(c, s, w.c, w.s);
                }
            }
            w.step();
        }
    });
}

// Position weights: digit i of a position (most significant first) has weight
// weight[i] = n / (factors[0] * ... * factors[i]).
void position_weights(const int* factors, int count, int n, std::array<Index, fft_factor_capacity>& weight)
{
    Index w = n;
    for (int i = 0; i < count; ++i) {
        w /= factors[i];
        weight[i] = w;
    }
}

// Swaps digit i with digit count-1-i for the square factors of one transform instance.
void permuts(double* a, double* b, Index base, Index stride, int n, const int* factors, int count, int squares)
{
    if (squares == 0) return;
    std::array<Index, fft_factor_capacity> weight{};
    position_weights(factors, count, n, weight);
    for (Index t = 0; t < n; ++t) {
        Index target = t;
        for (int i = 0; i < squares; ++i) {
            const int j = count - 1 - i;
            const Index di = (t / weight[i]) % factors[i];
            const Index dj = (t / weight[j]) % factors[j];
            target += (dj - di) * weight[i] + (di - dj) * weight[j];
        }
        if (target > t) {
            const Index x = base + t * stride, y = base + target * stride;
            double v = a[x];
            a[x] = a[y];
            a[y] = v;
            v = b[x];
            b[x] = b[y];
            b[y] = v;
        }
    }
}

// The same for every instance of a transform within a larger array.
void permutm(double* a, double* b, const Layout& L, const int* factors, int count, int squares)
{
    each_instance(L, [&](Index base) { permuts(a, b, base, L.stride, L.n, factors, count, squares); });
}

}  // namespace

int zfftfac(int* factors, int n, int* count, int* square_count, int* largest_factor, int* largest_product)
{
    const int allowed_factor = *largest_factor, allowed_product = *largest_product;
    *count = 0;
    *square_count = 0;
    if (n < 2) return 0;
    int m = 0;
    int k = n;
    while (k % 16 == 0) {
        factors[m++] = 4;
        k /= 16;
    }
    for (int j = 3; j <= k / j; j += 2)
        while (k % (j * j) == 0) {
            factors[m++] = j;
            k /= j * j;
        }
    if (k % 4 == 0) {
        factors[m++] = 2;
        k /= 4;
    }
    const int squares = m;
    int product = 1;
    for (int j = 2; j <= k / j; j = (j == 2) ? 3 : j + 2)
        if (k % j == 0) {
            factors[m++] = j;
            product *= j;
            k /= j;
        }
    if (k > 1) {
        factors[m++] = k;
        product *= k;
    }
    for (int i = squares - 1; i >= 0; --i) factors[m++] = factors[i];

    int largest = 0;
    for (int i = 0; i < m; ++i)
        if (factors[i] > largest) largest = factors[i];
    *largest_factor = largest;
    *largest_product = product;
    if (largest > allowed_factor || product > allowed_product) return 0;
    *count = m;
    *square_count = squares;
    return m;
}

int zfft(double* a, double* b, int ntot, int n, int nspan, int isn)
{
    if (n <= 1 || isn == 0 || nspan < n || nspan % n != 0 || ntot < nspan || ntot % nspan != 0) return 1;
    std::array<int, fft_factor_capacity> factors{};
    int count = 0, squares = 0, largest = fft_largest_factor, product = fft_largest_product;
    if (zfftfac(factors.data(), n, &count, &squares, &largest, &product) == 0) return 1;

    Layout L;
    L.inc = isn < 0 ? -static_cast<Index>(isn) : isn;
    L.total = L.inc * ntot;
    L.span = L.inc * nspan;
    L.stride = L.span / n;
    L.n = n;
    const double sign = isn < 0 ? -1.0 : 1.0;

    int block = n;
    for (int i = 0; i < count; ++i) {
        const int p = factors[i];
        switch (p) {
        case 2: tran2(a, b, L, block, sign); break;
        case 3: tran3(a, b, L, block, sign); break;
        case 4: tran4(a, b, L, block, sign); break;
        case 5: tran5(a, b, L, block, sign); break;
        default: tranelse(a, b, L, block, p, sign); break;
        }
        if (p != 2 && p != 4 && i + 1 < count) multrot(a, b, L, block, p, sign);
        block /= p;
    }

    // Digit reversal, part 1: the square factors pair off at the two ends of the list.
    if (ntot == n) permuts(a, b, 0, L.stride, n, factors.data(), count, squares);
    else permutm(a, b, L, factors.data(), count, squares);

    // Digit reversal, part 2: the square-free digits in the middle are reversed by following the cycles of
    // the permutation of their combined value (at most the product limit of them).
    const int middle = count - 2 * squares;
    if (middle < 2) return 0;
    Index outer_inner = 1;  // weight of the middle digits' lowest position
    for (int i = count - squares; i < count; ++i) outer_inner *= factors[i];
    int product_mid = 1;
    for (int i = squares; i < squares + middle; ++i) product_mid *= factors[i];
    std::array<int, fft_largest_product> source{};  // value now at the place of each target
    for (int v = 0; v < product_mid; ++v) {
        // digits of v as laid out now: most significant first with radices f_squares ...
        int rest = v, target = 0;
        int low_weight = 1;  // weight of digit j in the target: product of earlier radices
        std::array<int, fft_factor_capacity> digit{};
        for (int j = squares + middle - 1; j >= squares; --j) {
            digit[j] = rest % factors[j];
            rest /= factors[j];
        }
        for (int j = squares; j < squares + middle; ++j) {
            target += digit[j] * low_weight;
            low_weight *= factors[j];
        }
        source[target] = v;
    }
    std::array<bool, fft_largest_product> done{};
    const Index group = outer_inner * product_mid;
    for (int c = 0; c < product_mid; ++c) {
        if (done[c]) continue;
        done[c] = true;
        if (source[c] == c) continue;
        for (int j = source[c]; j != c; j = source[j]) done[j] = true;
        each_instance(L, [&](Index base) {
            for (Index hi = 0; hi < n; hi += group)
                for (Index lo = 0; lo < outer_inner; ++lo) {
                    auto at = [&](int v) { return base + (hi + v * outer_inner + lo) * L.stride; };
                    const double keep_a = a[at(c)], keep_b = b[at(c)];
                    int j = c;
                    while (source[j] != c) {
                        a[at(j)] = a[at(source[j])];
                        b[at(j)] = b[at(source[j])];
                        j = source[j];
                    }
                    a[at(j)] = keep_a;
                    b[at(j)] = keep_b;
                }
        });
    }
    return 0;
}

}  // namespace qel
