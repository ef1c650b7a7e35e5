// Sheather-Jones plug-in bandwidth of a normal kernel density estimate from binned data,
// found by solving the bandwidth equation. The density functionals are sums over all pairs
// of bins, taken from one autocorrelation of the bin counts through zfft.
#pragma once

namespace qel {

// Length of each of the six transform arrays zsjpi needs: the smallest power of two above 2m.
int sjpi_transform_length(int m);

// The equation solve of zsjpi on caller work memory: candidates[4 * n_h] (bandwidths, their
// log10 values, the pilot bandwidths, the residuals; written before read) and
// transforms[6 * sjpi_transform_length(m)], which must arrive filled with zeros.
// The bisection stops when the bracket is narrower than tolerance times its upper end (a
// relative tolerance, raised to at least 10 x 2^-53). 0 with the root in *bandwidth; 1 (no
// bracket, *bandwidth = h_max).
int sjpi_solve(const double* counts, int m, double lo, double hi, double h_max, double h_min, int n_h, double tolerance, double* candidates,
               double* transforms, double* bandwidth);

}  // namespace qel
