// Factors k of normal tolerance intervals xbar +- k s from a sample of size n, and the
// confidence that such an interval has its property: two-sided containing at least a
// proportion P (centre, Owen's Table 3 integral), two-sided leaving at most P in each
// tail (Owen's Table 4 integral), or one-sided (a noncentral t quantile).
#pragma once
#include <cstdint>

#include "numeric/quadrature.h"

namespace qel {

inline constexpr std::int32_t tolerance_centre = 1;
inline constexpr std::int32_t tolerance_both_tails = 2;
inline constexpr std::int32_t tolerance_one_sided = 4;
inline constexpr std::int32_t tolerance_confidence = 1;  // sub-mode: gamma for a given k
inline constexpr std::int32_t tolerance_factor = 2;      // sub-mode: k for a given gamma

// Zero-filled by the caller, who sets mode, sub-mode, n, P, and k or gamma.
struct ToleranceRequest {
    std::int32_t mode;              // tolerance_centre, tolerance_both_tails, tolerance_one_sided (tested in that order)
    std::int32_t sub_mode;          // tolerance_confidence or tolerance_factor
    double n;                       // sample size
    double k;                       // factor: input of sub-mode 1, output of sub-mode 2
    double P;                       // coverage (centre, one-sided) or tail proportion below 0.5 (both tails)
    double gamma;                   // confidence: input of sub-mode 2, output of sub-mode 1 (-1 after a failed integration)
    double target_gamma;            // work: the requested confidence while k is searched (centre)
    double tolerance;               // integration and root tolerance (centre: at least 1e-12)
    double k_tolerance;             // relative step tolerance of the centre k search (at least 1e-5)
    double up_factor, down_factor;  // 1 + 5/sqrt(n), 1 - 5/sqrt(n)
    double log_gamma;               // work (both tails)
    double inv_sqrt_n;
    double n_minus_one, half_n_minus_one, half_n_minus_one_minus_one, sqrt_n_minus_one;
    double z_p;                         // Phi^-1(P)
    double sqrt_n_k;                    // work (both tails)
    double q;                           // sqrt(n - 1) (-z_P)/k
    double d;                           // -sqrt(n) z_P / sqrt(2)
    double half_q_squared;              // lower limit of the Table 4 integral
    double w;                           // sqrt(n) k / sqrt(n - 1)
    double log_gamma_half_n_minus_one;  // ln Gamma((n - 1)/2)
    QuadratureProblem* quadrature;      // problem of the integration in progress
};

// 0 ok; 1 bad input or failure; 1000 from the both-tails mode with a sub-mode other than 1
// or 2, and from a centre confidence request with k <= 0.
int ztollim(ToleranceRequest* r);

}  // namespace qel
