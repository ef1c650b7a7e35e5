// Null samples of a fitted-curve distribution and their fits, as the EDF critical-value
// simulator (tools/edfsim.cpp) and the empirical-size test draw them: std::mt19937_64 (its
// sequence is fixed by the standard) with our own transformations, threshold 0, scale 1,
// the estimated parameters fitted by our own fitter and the others given at their truth.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "fitting/fit.h"
#include "numeric/normal.h"
#include "records/curves.h"
#include "univariate/edf.h"

namespace edfsampling {

struct Random : qel::EdfRandom {
    using EdfRandom::EdfRandom;
    double draw(int code, double s1, double s2)
    {
        switch (code) {
        case qel::code_lognormal: return std::exp(s1 * normal());
        case qel::code_exponential: return -std::log(uniform());
        case qel::code_weibull: return std::pow(-std::log(uniform()), 1 / s1);
        case qel::code_gamma: return gamma(s1);
        case qel::code_beta: {
            const double g1 = gamma(s1), g2 = gamma(s2);
            return g1 / (g1 + g2);
        }
        default: return normal();
        }
    }
};

inline qel::FitDistributionCode fit_code(int code)
{
    switch (code) {
    case qel::code_lognormal: return qel::FitDistributionCode::lognormal;
    case qel::code_exponential: return qel::FitDistributionCode::exponential;
    case qel::code_weibull: return qel::FitDistributionCode::weibull;
    case qel::code_gamma: return qel::FitDistributionCode::gamma;
    case qel::code_beta: return qel::FitDistributionCode::beta;
    default: return qel::FitDistributionCode::normal;
    }
}

// The true parameters and which of them the case estimates (exponential: bit 1 threshold,
// bit 2 scale; the others: 1 scale, 2 shape, 4 threshold; beta case 3 both shapes).
inline void case_parameters(int code, int edf_case, double s1, double s2, double* truth, bool* estimate)
{
    truth[0] = 0;
    truth[1] = code == qel::code_lognormal ? 0 : 1;  // zeta = ln 1
    truth[2] = s1;
    truth[3] = code == qel::code_beta ? s2 : qel::missing_value;
    for (int k = 0; k < 4; ++k) estimate[k] = false;
    if (code == qel::code_exponential) {
        truth[2] = qel::missing_value;
        estimate[0] = edf_case & 1;
        estimate[1] = edf_case & 2;
    } else if (code == qel::code_beta) {
        estimate[2] = estimate[3] = edf_case == 3;
    } else {
        estimate[1] = edf_case & 1;
        estimate[2] = edf_case & 2;
        estimate[0] = edf_case & 4;
    }
}

// Draws a sample of n into x (ascending) and nodes (its value list) and fits it: false
// when the fit fails. The fitted parameters in `fitted`. The fit gets what the procedure
// hands it: the moments of the cell as zunimnt computes them (VARDEF=DF).
inline bool draw_and_fit(Random& random, int code, double n, const double* truth, const bool* estimate, std::vector<double>& x,
                         std::vector<qel::ValueNode>& nodes, double* fitted)
{
    const int count = static_cast<int>(n);
    for (int i = 0; i < count; ++i) x[i] = random.draw(code, truth[2], truth[3]);
    std::sort(x.begin(), x.begin() + count);
    qel::FitRequest f{};
    qel::edf_fit_request(x.data(), count, nodes.data(), &f);
    f.distribution = fit_code(code);
    for (int k = 0; k < 4; ++k) f.parameters[k] = estimate[k] ? qel::missing_value : truth[k];
    if (code == qel::code_exponential) f.parameters[2] = f.parameters[3] = qel::missing_value;
    else if (code != qel::code_beta) f.parameters[3] = qel::missing_value;
    for (double* v : {&f.percentile_z, &f.region_tolerance, &f.shape_start, &f.tolerance, &f.iteration_limit}) *v = qel::missing_value;
    if (qel::zfit(&f) != 0) return false;
    for (int k = 0; k < 4; ++k) fitted[k] = f.parameters[k];
    return true;
}

// One replication: false when the fit or a statistic fails. sqrt(n) D, W2, A2 in out, the
// fitted parameters in fitted.
inline bool replicate(Random& random, int code, int edf_case, double n, const double* truth, const bool* estimate, std::vector<double>& x,
                      std::vector<qel::ValueNode>& nodes, double* out, double* fitted)
{
    if (!draw_and_fit(random, code, n, truth, estimate, x, nodes, fitted)) return false;
    const int count = static_cast<int>(n);
    qel::EdfSample sample;
    sample.values = x.data();
    sample.count = count;
    sample.n = n;
    // the exponential test leaves out the first value when the threshold is estimated
    // alone (case 1) and when it lies at the given threshold
    if (code == qel::code_exponential && edf_case == 1) {
        sample.values = x.data() + 1;
        sample.count = count - 1;
        sample.n = n - 1;
    }
    const qel::EdfStatistics st = qel::edf_statistics(code, fitted, sample);
    if (st.status != 0) return false;
    out[0] = std::sqrt(sample.n) * st.d;
    out[1] = st.w2;
    out[2] = st.a2;
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

}  // namespace edfsampling
