// Kernel density estimates on an equally spaced grid, computed the way Silverman's binned
// algorithm (AS 176) does it: the data are binned linearly onto m grid points, the bin
// densities are transformed with Monro's real fast Fourier transform (AS 83 and AS 97),
// multiplied by the kernel's Fourier transform and transformed back. Kernels: 1 normal (h is
// the standard deviation), 2 triangular on [-h, h], 3 quadratic (Epanechnikov) on [-h, h].
//
// Grid: x_k = lo + k d, k = 0 .. m - 1, d = (hi - lo) / m (the grid stops one step short of
// hi), each point the previous one plus d.
//
// Packed real transform of m values (m a power of two): element 0 the mean, frequency j
// (j cycles over the width) at elements j and m/2 + j for j = 1 .. m/2 - 1 (real and
// imaginary parts of (1/m) sum_t v_t exp(-2 pi i j t / m)), element m/2 the Nyquist term.
// The forward transform carries the factor 1/m, the inverse none.
//
// Every routine works in place on caller-owned arrays and keeps no state.
#pragma once

namespace qel {

// Bins x (times the multipliers and weights, each 1 when its array is null) linearly onto
// the grid and leaves the packed transform of the bin densities in ft[0 .. m-1]; fills
// grid[0 .. m-1] when grid is not null. 0; 1 when m is not a power of two of at least 8;
// 2 when an observation lies at or below lo - d, at or beyond hi + d, or is missing.
int zkerset(const double* x, const double* multipliers, const double* weights, int n, double lo, double hi, double* grid, double* ft,
            int m);

// Density estimate at the m grid points into out[] from the transform zkerset left in ft[]
// (ft is not changed). Negative ripples are cleaned up; negative values are set to 0 unless
// keep_negatives is nonzero. 0; 1 when m is not a power of two of at least 2.
int zkerfit(int kernel_type, int keep_negatives, double h, double lo, double hi, const double* ft, double* out, int m);

// Folds the part of the estimate outside the lower bound a and the upper bound b back inside
// by reflection (a missing bound is not applied). data_low and data_high are the ends of the
// data range. 0; 1 when the bounds are too close for the reflections (density unchanged).
int zkermod(int kernel_type, double h, double data_low, double data_high, double a, double b, const double* grid, double* density, int m);

// Forward and inverse packed real transforms in place; m = 2^log2m with log2m >= 1.
void zkerft(double* values, int m, int log2m);
void zkerfti(double* values, int m, int log2m);

// Complex radix-4 transform of n = 2^k values (final radix-2 stage when k is odd), natural
// order in, bit-reversed order out. direction >= 0: exponent sign -, result scaled by 1/n;
// direction < 0: exponent sign +, no scaling.
void fastg(double* re, double* im, int n, int direction);

// Bit-reversal permutation of n = 2^log2n values in place.
void scrag(double* values, int n, int log2n);

}  // namespace qel
