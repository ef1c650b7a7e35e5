// Sheather-Jones plug-in bandwidth of a normal kernel density estimate from binned data,
// found by solving the bandwidth equation. The density functionals are sums over all pairs
// of bins, taken from one autocorrelation of the bin counts through zfft.
#pragma once

namespace qel {

// Bins: m counts at x_i = lo + i (hi - lo) / (m - 1). Candidates: n_h bandwidths from h_min to
// h_max equally spaced in log10; the root of the bandwidth equation is bracketed between the
// largest pair of neighbouring candidates whose residuals go from negative to positive, then
// bisected to within max(tolerance, 10 * 2^-53). Work memory comes from the host's global
// pool. When no candidate pair brackets a root, or the work memory cannot be had, message
// 502/77 is written and the result is h_max.
double zsjpi(const double* counts, int m, double lo, double hi, double h_max, double h_min, int n_h,
             double tolerance);

// Length of each of the six transform arrays zsjpi needs: the smallest power of two above 2m.
int sjpi_transform_length(int m);

// The equation solve of zsjpi on caller work memory: candidates[4 * n_h] (bandwidths, their
// log10 values, the pilot bandwidths, the residuals; written before read) and
// transforms[6 * sjpi_transform_length(m)], which must arrive filled with zeros.
// 0 with the root in *bandwidth; 1 (no bracket, *bandwidth = h_max).
int sjpi_solve(const double* counts, int m, double lo, double hi, double h_max, double h_min, int n_h,
               double tolerance, double* candidates, double* transforms, double* bandwidth);

}  // namespace qel
