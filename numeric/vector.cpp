// Vector and matrix kernels and the packed symmetric movers (see vector.h).
#include "numeric/vector.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "host/missing.h"

namespace qel {

namespace {

// Index arithmetic in ptrdiff_t: i(i+1)/2 leaves the int range long before memory does.
inline std::ptrdiff_t packed_row(std::ptrdiff_t i) { return i * (i + 1) / 2; }

}  // namespace

// Seeding from x[0] instead of 0 keeps the result right when all elements are negative: {-3, -1}
// gives -1. A NaN in x[0] stays the result, since no comparison with it is true.
double zvmx(const double* x, int n)
{
    if (n < 1) return missing_value;
    double m = x[0];
    for (int i = 1; i < n; ++i)
        if (x[i] > m) m = x[i];
    return m;
}

double zvamx(const double* x, int n)
{
    double m = 0.0;
    for (int i = 0; i < n; ++i) {
        const double a = std::fabs(x[i]);
        if (a > m) m = a;
    }
    return m;
}

// x[0] is read before the loop tests n, so the caller must own at least one element. zvenorm and
// zhh1 check their length before they call it.
double zvamxj(const double* x, int s, int n)
{
    double m = std::fabs(x[0]);
    // Widened first, so that j * stride is computed in ptrdiff_t and cannot overflow int on a
    // large matrix.
    const std::ptrdiff_t stride = s;
    for (std::ptrdiff_t j = 1; j < n; ++j) {
        const double a = std::fabs(x[j * stride]);
        if (a > m) m = a;
    }
    return m;
}

int zvscl11(double* y, const double* x, int n, double a)
{
    for (int i = 0; i < n; ++i) y[i] = a * x[i];
    return n;
}

void zvaxpy(double* z, const double* y, const double* x, int n, double a)
{
    if (n <= 0) return;
    // With a = 0, x is not read at all, so a NaN or infinity in it cannot reach z. memmove allows
    // y and z to overlap.
    if (a == 0.0) {
        if (z != y) std::memmove(z, y, static_cast<std::size_t>(n) * sizeof(double));
        return;
    }
    for (int i = 0; i < n; ++i) z[i] = a * x[i] + y[i];
}

int zvz111(double* z, const double* y, const double* x, int n, double a)
{
    zvaxpy(z, y, x, n, a);
    return n;
}

void zvxayj1(double* y, int s, const double* x, int n, double a)
{
    if (n <= 0 || a == 0.0) return;
    const std::ptrdiff_t stride = s;
    for (std::ptrdiff_t j = 0; j < n; ++j) y[j * stride] += a * x[j];
}

void zvxay1j(double* y, const double* x, int s, int n, double a)
{
    if (n <= 0 || a == 0.0) return;
    const std::ptrdiff_t stride = s;
    for (std::ptrdiff_t j = 0; j < n; ++j) y[j] += a * x[j * stride];
}

double zinner(const double* x, const double* y, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += x[i] * y[i];
    return sum;
}

double zvdotj1(const double* x, int s, const double* y, int n)
{
    double sum = 0.0;
    const std::ptrdiff_t stride = s;
    for (std::ptrdiff_t j = 0; j < n; ++j) sum += x[j * stride] * y[j];
    return sum;
}

// Each element is divided by the largest magnitude m, and m is multiplied back at the end. For {3,
// 4}, m = 4, the ratios are 0.75 and 1, their squares sum to 1.5625 with root 1.25, and the result
// is 5.
double zvenorm(int n, int s, const double* x)
{
    if (n <= 0) return 0.0;
    const double m = s == 1 ? zvamx(x, n) : zvamxj(x, s, n);
    // An all-zero vector must leave here, before the division by m.
    if (m == 0.0) return 0.0;
    // Elements too small to change the largest one (or its square root, above 1) are
    // skipped so that the squares never underflow.
    const double v = m <= 1.0 ? m : std::sqrt(m);
    const std::ptrdiff_t stride = s;
    double sum = 0.0;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double xi = x[j * stride];
        if (v + std::fabs(xi) == v) continue;
        const double g = xi / m;
        if (1.0 + g != 1.0) sum += g * g;
    }
    return m * std::sqrt(sum);
}

// For A = {4, 2, 5}, row 0 becomes 2. In row 1 the first element becomes 2/2 = 1, the pivot is 5 -
// 1 = 4, L_11 = 2 and 4 is returned.
double zchol(int i, double* A, double tol)
{
    if (i < 0) return 0.0;
    double* row_i = A + packed_row(i);
    double s = 0.0;
    for (int j = 0; j <= i; ++j) {
        // For j = i this is row_i itself, so the inner product is the sum of squares of the
        // elements just computed. Columns must therefore be done in increasing order.
        const double* row_j = A + packed_row(j);
        s = row_i[j] - zinner(row_i, row_j, j);
        if (j < i) {
            const double ljj = row_j[j];
            // A zero diagonal marks a column dropped by the tolerance; later rows take 0 there
            // instead of dividing by it.
            row_i[j] = ljj == 0.0 ? 0.0 : s / ljj;
        } else {
            row_i[j] = s > tol ? std::sqrt(s) : 0.0;
        }
    }
    return s;
}

// Rows go upwards because row i uses the solved b[0] to b[i-1]. With L = {2, 1, 2} and b = {4, 6},
// b becomes {2, 2}.
void zchol2(int n, const double* L, double* b)
{
    for (int i = 0; i < n; ++i) {
        const double* row = L + packed_row(i);
        const double lii = row[i];
        b[i] = lii == 0.0 ? 0.0 : (b[i] - zinner(row, b, i)) / lii;
    }
}

void zbaksub(int n, const double* L, double* b)
{
    for (int i = n - 1; i >= 0; --i) {
        const double lii = L[packed_row(i) + i];
        if (lii == 0.0) {
            b[i] = 0.0;
            continue;
        }
        double sum = 0.0;
        // Column i of L, which is row i of L', is read down the packed rows. b[k] for k > i is
        // already solved, hence the descending outer loop: {2, 2} with L = {2, 1, 2} gives {0.5,
        // 1}.
        for (int k = i + 1; k < n; ++k) sum += L[packed_row(k) + i] * b[k];
        b[i] = (b[i] - sum) / lii;
    }
}

namespace {

// Start of reflection e in the packed vector store of a family of order n.
inline std::ptrdiff_t reflection_offset(std::ptrdiff_t e, std::ptrdiff_t n) { return e * n - (e * e - e) / 2; }

}  // namespace

// For {3, 4} with e = 0, f = 4, u starts as {0.75, 1} and g = 1.25. Then u = {2, 1}, pi = 2.5 and
// a becomes {-5, 0}.
int zhh1(double* a, double* V, double* pi, int e, int s, int n)
{
    const int length = n - e;
    // No elements to reflect: treated as a zero vector.
    if (length < 1) {
        *pi = 0.0;
        return 1;
    }
    const std::ptrdiff_t stride = s;
    double* ae = a + static_cast<std::ptrdiff_t>(e) * stride;
    const double f = zvamxj(ae, s, length);
    if (f == 0.0) {
        *pi = 0.0;
        return 1;
    }
    double* u = V + reflection_offset(e, n);
    // Scaled by the largest magnitude so that the norm neither overflows nor underflows.
    for (std::ptrdiff_t j = 0; j < length; ++j) u[j] = ae[j * stride] / f;
    double g = zvenorm(length, 1, u);
    for (std::ptrdiff_t j = 0; j < length; ++j) ae[j * stride] = 0.0;
    // g takes the sign of u[0], so the sum below adds magnitudes and loses no digits to
    // cancellation.
    if (u[0] <= 0.0) g = -g;
    u[0] = u[0] + g;
    *pi = g * u[0];
    ae[0] = -f * g;
    return 0;
}

// e, n, V and pi must be those of the zhh1 call. With u = {2, 1} and pi = 2.5, a = {3, 4} gives t
// = 4 and becomes {-5, 0}.
int zhh2(double* a, const double* V, int e, double pi, int s, int n)
{
    if (pi == 0.0) return 1;
    const int length = n - e;
    if (length < 1) return 0;
    const double* u = V + reflection_offset(e, n);
    double* ae = a + static_cast<std::ptrdiff_t>(e) * s;
    const double t = zvdotj1(ae, s, u, length) / pi;
    zvxayj1(ae, s, u, length, -t);
    return 0;
}

void zmmovrs(const double* full, double* packed, int e, int n, int stride)
{
    if (e < 1) return;
    const std::ptrdiff_t first = e - 1;
    // For e = 2 and stride = 3 the source starts at index 4, the diagonal element of the second
    // row.
    const double* source = full + first * stride + first;
    double* destination = packed;
    // Each destination row lies at or before its source row, so increasing row order with an
    // overlap-safe copy also packs in place.
    for (std::ptrdiff_t g = 0; first + g < n; ++g) {
        const std::size_t count = static_cast<std::size_t>(g + 1);
        std::memmove(destination, source, count * sizeof(double));
        destination += count;
        source += stride;
    }
}

void zmmovsr(const double* packed, double* full, int n)
{
    const std::ptrdiff_t order = n;
    for (std::ptrdiff_t i = order - 1; i >= 0; --i)
        std::memcpy(full + i * order, packed + packed_row(i), static_cast<std::size_t>(i + 1) * sizeof(double));
    // Mirrors the lower triangle written by the loop above, so it has to run second.
    for (std::ptrdiff_t i = 0; i < order; ++i)
        for (std::ptrdiff_t j = i + 1; j < order; ++j) full[i * order + j] = full[j * order + i];
}

}  // namespace qel
