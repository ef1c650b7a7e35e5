// Singleton's mixed-radix fast Fourier transform on separate real and imaginary arrays.
#pragma once

namespace qel {

// Longest factor list zfftfac can produce (n < 2^31 has at most 31 prime factors).
inline constexpr int fft_factor_capacity = 32;
// Singleton's limits: the largest factor and the product of the square-free factors.
inline constexpr int fft_largest_factor = 23;
inline constexpr int fft_largest_product = 209;

// In-place discrete Fourier transform of one dimension of a complex array held as a[] (real
// parts) and b[] (imaginary parts), as in Singleton's published algorithm: ntot complex
// values in all, n the length of the dimension transformed, nspan its span (n times the
// product of the lengths of the dimensions inside it), |isn| the stride between values in
// the arrays, the sign of isn the sign of the exponent:
//   x_k <- sum_j x_j exp(sign(isn) 2 pi i j k / n), no scaling.
// 0; 1 (data unchanged) when n <= 1, the factors of n exceed the limits, isn is 0, or the
// lengths do not nest (nspan a multiple of n, ntot a multiple of nspan).
int zfft(double* a, double* b, int ntot, int n, int nspan, int isn);

// Factors n into factors[0 .. count-1] (capacity fft_factor_capacity): square factors first
// (each 16 as 4, odd squares j^2 as j, a remaining 4 as 2), then the prime factors of the
// square-free rest smallest first, then the square factors again in reverse order.
// *largest_factor and *largest_product give the limits on entry (largest factor, product of
// the square-free factors) and the values found on return. Returns the count, also stored in
// *count; 0 when n < 2 or a limit is exceeded. *square_count: the number of square factors
// at each end.
int zfftfac(int* factors, int n, int* count, int* square_count, int* largest_factor, int* largest_product);

}  // namespace qel
