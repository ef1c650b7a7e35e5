// Vector kernels, packed Cholesky, Householder reflections and the packed movers, checked
// against hand-worked values and algebraic identities.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "host/missing.h"
#include "numeric/vector.h"

namespace qel {
namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();

TEST(VectorMaxima, LargestElementAndMagnitude)
{
    const double x[] = {-7.0, 2.0, nan_value, 5.0, -1.0};
    EXPECT_EQ(zvmx(x, 5), 5.0);  // the NaN never replaces the running maximum
    EXPECT_EQ(zvmx(x, 1), -7.0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(zvmx(x, 0)), missing_value_bits);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(zvmx(x, -3)), missing_value_bits);

    EXPECT_EQ(zvamx(x, 5), 7.0);
    EXPECT_EQ(zvamx(x + 1, 4), 5.0);
    EXPECT_EQ(zvamx(x, 0), 0.0);

    // Strided: elements 0, 2, 4 of {-3, 100, 2, 100, -9, 100}.
    const double y[] = {-3.0, 100.0, 2.0, 100.0, -9.0, 100.0};
    EXPECT_EQ(zvamxj(y, 2, 3), 9.0);
    EXPECT_EQ(zvamxj(y, 2, 2), 3.0);
    EXPECT_EQ(zvamxj(y, 2, 1), 3.0);
    EXPECT_EQ(zvamxj(y, 2, 0), 3.0);  // |x_0| whenever n <= 1
}

TEST(VectorScaleAndAxpy, ContiguousForms)
{
    std::vector<double> x = {1.0, -2.0, 3.0, 4.0, 5.0, 6.0, 7.0};
    std::vector<double> y(7);
    EXPECT_EQ(zvscl11(y.data(), x.data(), 7, 2.0), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(y[i], 2.0 * x[i]);
    EXPECT_EQ(zvscl11(y.data(), y.data(), 7, 0.5), 7);  // in place
    EXPECT_EQ(y, x);

    std::vector<double> z(7, -1.0);
    zvaxpy(z.data(), y.data(), x.data(), 7, 3.0);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(z[i], 4.0 * x[i]);

    // a = 0: a plain copy of y, even where x holds NaN (0 * NaN would not be y).
    std::vector<double> with_nan(7, nan_value);
    std::vector<double> copy(7, -1.0);
    zvaxpy(copy.data(), x.data(), with_nan.data(), 7, 0.0);
    EXPECT_EQ(copy, x);
    std::vector<double> same = x;
    zvaxpy(same.data(), same.data(), with_nan.data(), 7, 0.0);
    EXPECT_EQ(same, x);

    std::vector<double> untouched(7, -1.0);
    zvaxpy(untouched.data(), x.data(), x.data(), 0, 2.0);
    EXPECT_EQ(untouched, std::vector<double>(7, -1.0));

    std::vector<double> w(7, 0.0);
    EXPECT_EQ(zvz111(w.data(), x.data(), x.data(), 7, -1.0), 7);
    EXPECT_EQ(w, std::vector<double>(7, 0.0));
    zvz111(w.data(), x.data(), with_nan.data(), 7, 0.0);
    EXPECT_EQ(w, x);
}

TEST(VectorScaleAndAxpy, StridedForms)
{
    const double x[] = {1.0, 2.0, 3.0};
    double y[] = {10.0, 0.0, 20.0, 0.0, 30.0, 0.0};
    zvxayj1(y, 2, x, 3, 2.0);
    const double expected_y[] = {12.0, 0.0, 24.0, 0.0, 36.0, 0.0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(y[i], expected_y[i]);
    zvxayj1(y, 2, x, 3, 0.0);
    zvxayj1(y, 2, x, 0, 5.0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(y[i], expected_y[i]);

    double z[] = {1.0, 1.0, 1.0};
    const double strided[] = {1.0, 9.0, 2.0, 9.0, 3.0, 9.0};
    zvxay1j(z, strided, 2, 3, -1.0);
    EXPECT_EQ(z[0], 0.0);
    EXPECT_EQ(z[1], -1.0);
    EXPECT_EQ(z[2], -2.0);
    zvxay1j(z, strided, 2, 3, 0.0);
    zvxay1j(z, strided, 2, -1, 1.0);
    EXPECT_EQ(z[2], -2.0);
}

TEST(VectorDot, ElementOrderAndStride)
{
    // Added in element order 1e16 + 1 rounds back to 1e16; any regrouping of the sum
    // would give 2 instead of 1.
    const double x[] = {1e16, 1.0, -1e16, 1.0};
    const double ones[] = {1.0, 1.0, 1.0, 1.0, 1.0};
    EXPECT_EQ(zinner(x, ones, 4), 1.0);
    EXPECT_EQ(zinner(x, ones, 0), 0.0);
    const double a[] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0};
    EXPECT_EQ(zinner(a, a, 7), 140.0);

    const double strided[] = {1.0, 50.0, 2.0, 50.0, 3.0};
    const double y[] = {4.0, 5.0, 6.0};
    EXPECT_EQ(zvdotj1(strided, 2, y, 3), 32.0);
    EXPECT_EQ(zvdotj1(strided, 2, y, 0), 0.0);
}

TEST(VectorNorm, ScaledEuclideanNorm)
{
    const double a[] = {3.0, 4.0};
    EXPECT_EQ(zvenorm(2, 1, a), 5.0);
    const double b[] = {1e-300, 1.0};
    EXPECT_EQ(zvenorm(2, 1, b), 1.0);
    // Squares of these would overflow or underflow without the scaling.
    const double big[] = {3e200, -4e200};
    EXPECT_DOUBLE_EQ(zvenorm(2, 1, big), 5e200);
    const double small[] = {3e-200, 4e-200};
    EXPECT_DOUBLE_EQ(zvenorm(2, 1, small), 5e-200);
    const double strided[] = {3.0, 99.0, 4.0, 99.0, 12.0};
    EXPECT_DOUBLE_EQ(zvenorm(3, 2, strided), 13.0);
    const double zeros[] = {0.0, 0.0, 0.0};
    EXPECT_EQ(zvenorm(3, 1, zeros), 0.0);
    EXPECT_EQ(zvenorm(0, 1, zeros), 0.0);
}

// Packed lower triangle of L*L' for a packed lower triangular L.
std::vector<double> packed_product(const std::vector<double>& L, int n)
{
    auto at = [&](int i, int j) { return j <= i ? L[i * (i + 1) / 2 + j] : 0.0; };
    std::vector<double> A(n * (n + 1) / 2);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0.0;
            for (int k = 0; k < n; ++k) s += at(i, k) * at(j, k);
            A[i * (i + 1) / 2 + j] = s;
        }
    return A;
}

TEST(PackedCholesky, FactorsAndSolves)
{
    const int n = 4;
    const std::vector<double> L = {2.0, 1.0, 3.0, -1.0, 0.5, 1.5, 0.25, 2.0, -1.0, 4.0};
    std::vector<double> A = packed_product(L, n);
    const std::vector<double> pivots_squared = {4.0, 9.0, 2.25, 16.0};
    for (int i = 0; i < n; ++i) EXPECT_NEAR(zchol(i, A.data(), 1e-12), pivots_squared[i], 1e-12) << i;
    for (std::size_t k = 0; k < L.size(); ++k) EXPECT_NEAR(A[k], L[k], 1e-13) << k;

    // Solve (L L') x = b for a known x.
    const std::vector<double> x = {1.0, -2.0, 0.5, 3.0};
    std::vector<double> b(n, 0.0);
    const std::vector<double> full = packed_product(L, n);
    auto sym = [&](int i, int j) { return i >= j ? full[i * (i + 1) / 2 + j] : full[j * (j + 1) / 2 + i]; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) b[i] += sym(i, j) * x[j];
    zchol2(n, A.data(), b.data());
    zbaksub(n, A.data(), b.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-12) << i;

    EXPECT_EQ(zchol(-1, A.data(), 0.0), 0.0);
}

TEST(PackedCholesky, SmallPivotGivesZeroDiagonalAndZeroSolution)
{
    // Row 1 repeats row 0: the second pivot is 0, below the tolerance.
    std::vector<double> A = {4.0, 4.0, 4.0, 2.0, 2.0, 6.0};
    EXPECT_EQ(zchol(0, A.data(), 1e-10), 4.0);
    EXPECT_NEAR(zchol(1, A.data(), 1e-10), 0.0, 1e-15);
    EXPECT_EQ(A[2], 0.0);
    zchol(2, A.data(), 1e-10);
    EXPECT_EQ(A[4], 0.0);  // L_21 with L_11 = 0
    EXPECT_NEAR(A[5], std::sqrt(5.0), 1e-14);

    std::vector<double> b = {2.0, 7.0, 1.0};
    zchol2(3, A.data(), b.data());
    EXPECT_EQ(b[1], 0.0);
    std::vector<double> c = {2.0, 7.0, 1.0};
    zbaksub(3, A.data(), c.data());
    EXPECT_EQ(c[1], 0.0);
}

TEST(Householder, ReflectsOntoFirstAxisAndIsAnInvolution)
{
    // Columns of a 4 x 3 matrix stored by rows: stride 3. Reflection 1 works on column 1,
    // rows 1..3.
    const int rows = 4;
    const int stride = 3;
    std::vector<double> M = {9.0, 9.0, 1.0, 9.0, 2.0, -1.0, 9.0, -3.0, 4.0, 9.0, 6.0, 0.5};
    const std::vector<double> original = M;
    std::vector<double> V(rows * (rows + 1) / 2, 0.0);
    double pi = 0.0;
    ASSERT_EQ(zhh1(M.data() + 1, V.data(), &pi, 1, stride, rows), 0);
    EXPECT_NE(pi, 0.0);
    // |(2, -3, 6)| = 7; u_0 > 0 so the reflected value is -7.
    EXPECT_NEAR(M[1 * stride + 1], -7.0, 1e-14);
    EXPECT_EQ(M[2 * stride + 1], 0.0);
    EXPECT_EQ(M[3 * stride + 1], 0.0);
    EXPECT_EQ(M[0 * stride + 1], 9.0);  // rows before e untouched

    // The same reflection maps the original column onto (-7, 0, 0) ...
    std::vector<double> column = {9.0, 2.0, -3.0, 6.0};
    ASSERT_EQ(zhh2(column.data(), V.data(), 1, pi, 1, rows), 0);
    EXPECT_EQ(column[0], 9.0);
    EXPECT_NEAR(column[1], -7.0, 1e-14);
    EXPECT_NEAR(column[2], 0.0, 1e-14);
    EXPECT_NEAR(column[3], 0.0, 1e-14);
    // ... keeps the norm of another column, and applied twice restores it.
    ASSERT_EQ(zhh2(M.data() + 2, V.data(), 1, pi, stride, rows), 0);
    const double norm_before = std::sqrt(1.0 + 16.0 + 0.25);
    const double norm_after = std::hypot(M[1 * stride + 2], M[2 * stride + 2], M[3 * stride + 2]);
    EXPECT_NEAR(norm_after, norm_before, 1e-14);
    EXPECT_EQ(M[0 * stride + 2], 1.0);
    zhh2(M.data() + 2, V.data(), 1, pi, stride, rows);
    for (int r = 0; r < rows; ++r) EXPECT_NEAR(M[r * stride + 2], original[r * stride + 2], 1e-14) << r;

    // Reflection 0 lives at the start of the store and reflection 1 at index n = 4.
    std::vector<double> V2(rows * (rows + 1) / 2, -5.0);
    double pi0 = 0.0;
    std::vector<double> first = {-1.0, 0.0, 0.0, 0.0};
    ASSERT_EQ(zhh1(first.data(), V2.data(), &pi0, 0, 1, rows), 0);
    EXPECT_NEAR(first[0], 1.0, 1e-15);  // u_0 <= 0: the sign of g is negative
    EXPECT_EQ(V2[4], -5.0);
}

TEST(Householder, ZeroVectorAndZeroFactor)
{
    std::vector<double> a = {5.0, 0.0, 0.0};
    std::vector<double> V(6, 0.0);
    double pi = 3.0;
    EXPECT_EQ(zhh1(a.data(), V.data(), &pi, 1, 1, 3), 1);
    EXPECT_EQ(pi, 0.0);
    std::vector<double> b = {1.0, 2.0, 3.0};
    EXPECT_EQ(zhh2(b.data(), V.data(), 0, 0.0, 1, 3), 1);
    EXPECT_EQ(b, (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST(PackedMovers, PackTrailingSubmatrix)
{
    // 4 x 4 full matrix with entry (i, j) = 10 i + j.
    std::vector<double> full(16);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) full[i * 4 + j] = 10.0 * i + j;

    std::vector<double> packed(10, -1.0);
    zmmovrs(full.data(), packed.data(), 2, 4, 4);
    EXPECT_EQ(packed, (std::vector<double>{11, 21, 22, 31, 32, 33, -1, -1, -1, -1}));

    std::fill(packed.begin(), packed.end(), -1.0);
    zmmovrs(full.data(), packed.data(), 4, 4, 4);  // the last diagonal element only
    EXPECT_EQ(packed[0], 33.0);
    EXPECT_EQ(packed[1], -1.0);
    std::fill(packed.begin(), packed.end(), -1.0);
    zmmovrs(full.data(), packed.data(), 5, 4, 4);
    EXPECT_EQ(packed, std::vector<double>(10, -1.0));

    // In place with e = 1 and stride = n: the ordinary packed lower triangle at the start.
    std::vector<double> same = full;
    zmmovrs(same.data(), same.data(), 1, 4, 4);
    const std::vector<double> lower = {0, 10, 11, 20, 21, 22, 30, 31, 32, 33};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(same[k], lower[k]) << k;

    // A wider full matrix (row length 5) holding a 3 x 3 problem.
    std::vector<double> wide(15);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) wide[i * 5 + j] = 10.0 * i + j;
    zmmovrs(wide.data(), wide.data(), 1, 3, 5);
    const std::vector<double> wide_lower = {0, 10, 11, 20, 21, 22};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(wide[k], wide_lower[k]) << k;
}

TEST(PackedMovers, ExpandToFullSymmetric)
{
    const std::vector<double> packed = {1, 2, 3, 4, 5, 6};
    std::vector<double> full(9, -1.0);
    zmmovsr(packed.data(), full.data(), 3);
    EXPECT_EQ(full, (std::vector<double>{1, 2, 4, 2, 3, 5, 4, 5, 6}));

    std::vector<double> one = {-1.0, -1.0};
    zmmovsr(packed.data(), one.data(), 1);
    EXPECT_EQ(one[0], 1.0);
    EXPECT_EQ(one[1], -1.0);

    // Round trip: pack the expanded matrix again.
    std::vector<double> again(6, 0.0);
    zmmovrs(full.data(), again.data(), 1, 3, 3);
    EXPECT_EQ(again, packed);
}

}  // namespace
}  // namespace qel
