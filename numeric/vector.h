// Small dense vector and matrix kernels on caller-owned arrays of doubles: maxima,
// scaling, axpy and dot products over contiguous or strided vectors, a row-by-row
// Cholesky factorisation of a packed symmetric matrix with the two substitutions,
// Householder reflections kept in packed form, and the movers between packed and full
// symmetric storage. None allocates or keeps state.
//
// Strided vector with stride s: element j at index j*s.
// Packed symmetric (or lower-triangular) matrix of order n: the lower triangle by rows in
// n(n+1)/2 doubles, element (i, j), j <= i, at index i(i+1)/2 + j.
// Packed Householder vectors: reflection e of a family of order n starts at index
// e*n - (e*e - e)/2 of the vector store and has n - e elements; H_e = I - u u'/pi_e acts on
// elements e .. n-1.
#pragma once

namespace qel {

// Largest element; the missing value when n < 1. An unordered (NaN) element never replaces
// the running maximum.
double zvmx(const double* x, int n);
// Largest |x_i|; 0 when n <= 0.
double zvamx(const double* x, int n);
// Largest |x_(j*s)|, j < n; |x_0| when n <= 1.
double zvamxj(const double* x, int s, int n);
// y_i = a*x_i (y may be x); returns n.
int zvscl11(double* y, const double* x, int n, double a);
// z_i = a*x_i + y_i; a = 0 copies y into z (nothing when z is y); nothing when n <= 0.
void zvaxpy(double* z, const double* y, const double* x, int n, double a);
// The same as zvaxpy with an int result (n).
int zvz111(double* z, const double* y, const double* x, int n, double a);
// y_(j*s) += a*x_j; nothing when n <= 0 or a = 0.
void zvxayj1(double* y, int s, const double* x, int n, double a);
// y_j += a*x_(j*s); nothing when n <= 0 or a = 0.
void zvxay1j(double* y, const double* x, int s, int n, double a);
// Sum of x_i*y_i added in element order; 0 when n <= 0.
double zinner(const double* x, const double* y, int n);
// Sum of x_(j*s)*y_j; 0 when n <= 0.
double zvdotj1(const double* x, int s, const double* y, int n);
// Euclidean norm scaled by the largest magnitude; elements negligible beside it are skipped.
double zvenorm(int n, int s, const double* x);

// Row i of the packed Cholesky factor of A, in place (rows 0 .. i-1 already factored).
// Returns the squared pivot before its square root; a pivot not above tol leaves L_ii = 0.
double zchol(int i, double* A, double tol);
// Forward substitution L y = b in place (b_i = 0 where L_ii = 0).
void zchol2(int n, const double* L, double* b);
// Back substitution L' x = b in place (b_i = 0 where L_ii = 0).
void zbaksub(int n, const double* L, double* b);

// Builds reflection e from elements e .. n-1 of the strided vector a into the packed store V
// and *pi; a_e becomes the reflected value, a_(e+1) .. a_(n-1) zero. Returns 1 (pi = 0) for a
// zero vector, else 0.
int zhh1(double* a, double* V, double* pi, int e, int s, int n);
// Applies reflection e to the strided vector a. Returns 1 (nothing done) when pi = 0.
int zhh2(double* a, const double* V, int e, double pi, int s, int n);

// Packs the lower triangle of the trailing principal submatrix of a full matrix (row length
// stride) that starts at row and column e - 1 (e is 1-based). full and packed may be the
// same array.
void zmmovrs(const double* full, double* packed, int e, int n, int stride);
// Expands an n x n packed lower triangle into the full symmetric n x n matrix (distinct
// arrays).
void zmmovsr(const double* packed, double* full, int n);

}  // namespace qel
