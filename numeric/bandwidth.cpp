// The Sheather-Jones solve-the-equation bandwidth on binned data.
#include "host/machine.h"
#include "numeric/bandwidth.h"

#include <cmath>

#include "common/numbers.h"
#include "numeric/fft.h"
#include "numeric/vector.h"

namespace qel {
namespace {

constexpr double epsilon = unit_roundoff;
constexpr double sqrt_two_pi = 2.5066282746310002;     // sqrt(2 pi)
constexpr double sqrt_pi = 1.7724538509055160;         // sqrt(pi)
constexpr double roughness_phi = 0.2820947917738781;   // R(phi) = 1 / (2 sqrt(pi))
constexpr double twice_phi4_at_0 = 2.393653682408596;  // 2 phi''''(0) = 6 / sqrt(2 pi)

// What the equation needs: the lag sums K(d) = sum_i c_i c_(i+d) (twice that for d > 0),
// the grid step, the total count, and scratch for the kernel values.
struct Functionals {
    const double* lag_sums;
    double* scratch;
    int m;
    double step;
    double total;
};

// S_r(g) = sum_d K(d) He_r(z_d) phi(z_d), z_d = d G / g (probabilists' Hermite polynomials).
double hermite_sum(const Functionals& f, int order, double g)
{
    for (int d = 0; d < f.m; ++d) {
        const double z = d * f.step / g;
        double previous = 1.0, current = z;  // He0, He1
        for (int k = 1; k < order; ++k) {
            const double next = z * current - k * previous;
            previous = current;
            current = next;
        }
        f.scratch[d] = (order == 0 ? 1.0 : current) * std::exp(-0.5 * z * z) / sqrt_two_pi;
    }
    return zinner(f.lag_sums, f.scratch, f.m);
}

double psi4(const Functionals& f, double g)
{
    const double g2 = g * g;
    return hermite_sum(f, 4, g) / (f.total * f.total * g2 * g2 * g);
}

double psi6(const Functionals& f, double g)
{
    const double g2 = g * g;
    return -hermite_sum(f, 6, g) / (f.total * f.total * g2 * g2 * g2 * g);
}

// h minus the bandwidth the equation gives for h.
double residual(const Functionals& f, double scale, double h, double* pilot)
{
    const double alpha = scale * std::pow(h, 5.0 / 7.0);
    if (pilot != nullptr) *pilot = alpha;
    return h - std::pow(roughness_phi / (f.total * psi4(f, alpha)), 0.2);
}

}  // namespace

int sjpi_transform_length(int m)
{
    int length = 1;
    while (length < 2 * m + 1 && length < (1 << 30)) length *= 2;
    return length;
}

int sjpi_solve(const double* counts, int m, double lo, double hi, double h_max, double h_min, int n_h, double tolerance, double* candidates,
               double* transforms, double* bandwidth)
{
    *bandwidth = h_max;
    if (m < 2 || n_h < 2) return 1;
    const double step = (hi - lo) / (m - 1);

    // Weighted moments of the binned data, in grid steps from lo: the spread does not then
    // depend on where the data lie, and scales with the data exactly.
    double t0 = 0.0, t1 = 0.0, t2 = 0.0;
    for (int i = 0; i < m; ++i) {
        t0 += counts[i];
        t1 += counts[i] * i;
        t2 += counts[i] * i * static_cast<double>(i);
    }
    const double sigma = step * std::sqrt((t2 - t1 * t1 / t0) / t0);

    // Candidates equally spaced in log10.
    double* h = candidates;
    double* lg = candidates + n_h;
    double* pilot = candidates + 2 * n_h;
    double* r = candidates + 3 * n_h;
    lg[0] = std::log10(h_min);
    h[0] = h_min;
    const double lg_step = (std::log10(h_max) - lg[0]) / (n_h - 1);
    for (int k = 1; k < n_h; ++k) {
        lg[k] = lg[k - 1] + lg_step;
        h[k] = std::pow(10.0, lg[k]);
    }

    // Lag sums by one autocorrelation: transform the counts and the reversed counts, multiply,
    // transform back; lag d is element m - 1 + d.
    const int L = sjpi_transform_length(m);
    double* re1 = transforms;
    double* im1 = transforms + L;
    double* re2 = transforms + 2 * static_cast<long>(L);
    double* im2 = transforms + 3 * static_cast<long>(L);
    double* re3 = transforms + 4 * static_cast<long>(L);
    double* im3 = transforms + 5 * static_cast<long>(L);
    for (int i = 0; i < m; ++i) {
        re1[i] = counts[i];
        re2[i] = counts[m - 1 - i];
    }
    zfft(re1, im1, L, L, L, 1);
    zfft(re2, im2, L, L, L, 1);
    for (int i = 0; i < L; ++i) {
        re3[i] = re1[i] * re2[i] - im1[i] * im2[i];
        im3[i] = re1[i] * im2[i] + im1[i] * re2[i];
    }
    zfft(re3, im3, L, L, L, -1);
    double* lag = re3 + (m - 1);
    lag[0] /= L;
    zvscl11(lag + 1, lag + 1, m - 1, 2.0 / L);

    const Functionals f{lag, re1, m, step, t0};

    // Normal-reference pilots for psi4 and psi6, then the scale of alpha(h) = T h^(5/7).
    const double s7 = std::pow(sigma, -7.0), s9 = std::pow(sigma, -9.0);
    const double a = std::pow(6.0 / (t0 * sqrt_two_pi * 15.0 * s7 / (16.0 * sqrt_pi)), 1.0 / 7.0);
    const double b = std::pow(30.0 / (t0 * sqrt_two_pi * 105.0 * s9 / (32.0 * sqrt_pi)), 1.0 / 9.0);
    const double scale = std::pow(psi4(f, a) * twice_phi4_at_0 / psi6(f, b) / roughness_phi, 1.0 / 7.0);

    for (int k = 0; k < n_h; ++k) r[k] = residual(f, scale, h[k], &pilot[k]);

    int k = n_h - 1;
    while (k >= 1 && !(r[k] > 0.0 && r[k - 1] < 0.0)) --k;
    if (k < 1) return 1;

    // The tolerance is relative to the bandwidth, so that the same data in another unit
    // take the same steps and give the same bandwidth in that unit.
    const double tol = fmax(tolerance, 10.0 * epsilon);
    double low = h[k - 1], high = h[k];
    double mid = 0.5 * (low + high);
    if (high - low > tol * high) {
        for (int i = 0; i < 100; ++i) {
            mid = 0.5 * (low + high);
            if (residual(f, scale, mid, nullptr) > 0.0) high = mid;
            else low = mid;
            if (high - low <= tol * high) break;
        }
    }
    *bandwidth = mid;
    return 0;
}

}  // namespace qel
