// Simulates the null distribution of the EDF statistics of a fitted curve, for the
// critical-value regressions (driven by scripts/edf-regressions.py). Each input line is one
// grid point: "code case n shape1 shape2 seed replications". For each it draws samples from
// the distribution with threshold 0, scale 1 and the given shapes, fits the estimated
// parameters with our own fitter (the others given at their true values), computes
// sqrt(n) D, W-squared and A-squared with our own EDF code, and prints one line:
//   code,case,n,shape1,shape2,replications,failures, then per statistic (D, W2, A2) the
//   eleven upper quantiles at the regression levels, the row terms and the shared terms
//   (each list preceded by its length).
// With 0 replications only the terms are printed (the quantiles as nan). Random numbers:
// std::mt19937_64 (its sequence is fixed by the standard) with our own transformations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/connection.h"
#include "numeric/fit.h"
#include "numeric/normal.h"
#include "plots/curves.h"
#include "qelhost/core/session.h"
#include "univariate/edf.h"

namespace {

struct Random {
    std::mt19937_64 engine;
    explicit Random(std::uint64_t seed) : engine(seed) {}
    double uniform() { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53; }
    double normal() { return qel::zprobit(uniform()); }
    // Marsaglia and Tsang's method; shapes below 1 by the boost G(a) = G(a + 1) U^(1/a)
    double gamma(double a)
    {
        if (a < 1) return gamma(a + 1) * std::pow(uniform(), 1 / a);
        const double d = a - 1.0 / 3, c = 1 / std::sqrt(9 * d);
        for (;;) {
            double z, v;
            do {
                z = normal();
                v = 1 + c * z;
            } while (v <= 0);
            v = v * v * v;
            const double u = uniform();
            if (std::log(u) < 0.5 * z * z + d - d * v + d * std::log(v)) return d * v;
        }
    }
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

qel::FitDistributionCode fit_code(int code)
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
void case_parameters(int code, int edf_case, double s1, double s2, double* truth, bool* estimate)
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

// One replication: false when the fit or a statistic fails.
bool replicate(Random& random, int code, int edf_case, double n, const double* truth, const bool* estimate, std::vector<double>& x,
               std::vector<qel::ValueNode>& nodes, double* out)
{
    const int count = static_cast<int>(n);
    for (int i = 0; i < count; ++i) x[i] = random.draw(code, truth[2], truth[3]);
    std::sort(x.begin(), x.begin() + count);
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += x[i];
    const double mean = sum / n;
    double m2 = 0, m3 = 0, m4 = 0;
    for (int i = 0; i < count; ++i) {
        const double e = x[i] - mean;
        m2 += e * e;
        m3 += e * e * e;
        m4 += e * e * e * e;
    }
    const double variance = m2 / (n - 1);
    for (int i = 0; i < count; ++i) {
        nodes[i] = qel::ValueNode{};
        nodes[i].key.value = x[i];
        nodes[i].count = 1;
        nodes[i].links.left = i + 1 < count ? &nodes[i + 1] : nullptr;
    }
    qel::FitRequest f{};
    f.operation = 1;
    f.values = &nodes[0];
    f.distribution = fit_code(code);
    for (int k = 0; k < 4; ++k) f.parameters[k] = estimate[k] ? qel::missing_value : truth[k];
    if (code == qel::code_exponential) f.parameters[2] = f.parameters[3] = qel::missing_value;
    else if (code != qel::code_beta) f.parameters[3] = qel::missing_value;
    f.lower_bound = x[0];
    f.upper_bound = x[count - 1];
    f.pctldef = 5;
    f.n = n;
    f.minimum = x[0];
    f.maximum = x[count - 1];
    f.mean = mean;
    f.std_dev = std::sqrt(variance);
    const double s = std::sqrt(m2 / n);
    f.skewness = (m3 / n) / (s * s * s);
    f.kurtosis = (m4 / n) / (s * s * s * s) - 3;
    f.bin_width = 1;
    f.vertical_scale = 1;
    for (double* v : {&f.percentile_z, &f.region_tolerance, &f.shape_start, &f.tolerance, &f.iteration_limit}) *v = qel::missing_value;
    if (qel::zfit(&f) != 0) return false;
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
    const qel::EdfStatistics st = qel::edf_statistics(code, f.parameters, sample);
    if (st.status != 0) return false;
    out[0] = std::sqrt(sample.n) * st.d;
    out[1] = st.w2;
    out[2] = st.a2;
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

// The upper quantile at level L of sorted values (linear between order statistics).
double upper_quantile(const std::vector<double>& v, double level)
{
    if (v.empty()) return NAN;
    const double h = (static_cast<double>(v.size()) - 1) * (1 - level);
    const std::size_t lo = static_cast<std::size_t>(std::floor(h));
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (h - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

void grid_point(int code, int edf_case, double n, double s1, double s2, std::uint64_t seed, long replications)
{
    double truth[4];
    bool estimate[4];
    case_parameters(code, edf_case, s1, s2, truth, estimate);
    std::vector<double> stats[3];
    long failures = 0;
    if (replications > 0) {
        Random random(seed);
        std::vector<double> x(static_cast<std::size_t>(n));
        std::vector<qel::ValueNode> nodes(static_cast<std::size_t>(n));
        for (auto& s : stats) s.reserve(static_cast<std::size_t>(replications));
        for (long r = 0; r < replications; ++r) {
            double out[3];
            if (!replicate(random, code, edf_case, n, truth, estimate, x, nodes, out)) {
                ++failures;
                continue;
            }
            for (int k = 0; k < 3; ++k) stats[k].push_back(out[k]);
        }
        for (auto& s : stats) std::sort(s.begin(), s.end());
    }
    std::ostringstream line;
    line.precision(17);
    line << code << ',' << edf_case << ',' << n << ',' << s1 << ',' << s2 << ',' << replications << ',' << failures;
    for (int k = 0; k < 3; ++k) {
        for (double level : qel::regression_levels) line << ',' << (replications > 0 ? upper_quantile(stats[k], level) : NAN);
        double rows[8], shared[8];
        int row_count = 0, shared_count = 0;
        qel::edf_regression_terms(code, edf_case, k, n, truth, rows, &row_count, shared, &shared_count);
        line << ',' << row_count;
        for (int r = 0; r < row_count; ++r) line << ',' << rows[r];
        line << ',' << shared_count;
        for (int m = 0; m < shared_count; ++m) line << ',' << shared[m];
    }
    std::cout << line.str() << std::endl;
}

}  // namespace

int main()
{
    std::ostringstream log, listing;
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream in(text);
        int code = 0, edf_case = 0;
        double n = 0, s1 = 0, s2 = 0;
        std::uint64_t seed = 0;
        long replications = 0;
        if (!(in >> code >> edf_case >> n >> s1 >> s2 >> seed >> replications) || n < 3) {
            std::cerr << "edfsim: bad line: " << text << '\n';
            return 2;
        }
        // a fresh host session per grid point keeps the fitters' logged messages bounded
        std::ostringstream point_log, point_listing;
        qelhost::Session session{&point_log, &point_listing};
        qel::connect_anchors(session.gcb(), nullptr);
        static int c_code;
        static int c_case;
        static double c_n, c_s1, c_s2;
        static std::uint64_t c_seed;
        static long c_reps;
        c_code = code, c_case = edf_case, c_n = n, c_s1 = s1, c_s2 = s2, c_seed = seed, c_reps = replications;
        session.run_step([] { grid_point(c_code, c_case, c_n, c_s1, c_s2, c_seed, c_reps); }, "EDFSIM");
    }
    return 0;
}
