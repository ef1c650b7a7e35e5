// Simulates the null distribution of the EDF statistics of a fitted curve, for the
// critical-value regressions (driven by scripts/edf-regressions.py). Each input line is one
// grid point: "code case n shape1 shape2 seed replications [most_draws [samples_file]]". For each it draws
// samples from the distribution with threshold 0, scale 1 and the given shapes, fits the
// estimated parameters with our own fitter (the others given at their true values), computes
// sqrt(n) D, W-squared and A-squared with our own EDF code, and prints one line:
//   code,case,n,shape1,shape2,draws,failures,untested, then per statistic (D, W2, A2) the
//   eleven upper quantiles at the regression levels, their eleven relative Monte-Carlo
//   errors, the row terms and the shared terms (each list preceded by its length).
// Failures are samples whose fit or statistics fail. Without most_draws every other sample
// counts (draws = replications, untested 0). With it only the samples the test reports on
// count, those whose fitted shape the regression cases take: draws go on until
// `replications` of them or `most_draws` draws, and `untested` are the others. With a
// samples file those samples are also written to it, each as four floats (32-bit, the
// machine's byte order): the fitted shape, sqrt(n) D, W-squared and A-squared.
// The Monte-Carlo error of a quantile is half the distance between the order statistics one
// binomial standard deviation below and above it, relative to the quantile.
// With 0 replications only the terms are printed (the quantiles as nan). Random numbers:
// std::mt19937_64 (its sequence is fixed by the standard) with our own transformations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fitting/fit.h"
#include "numeric/normal.h"
#include "qelhost/core/session.h"
#include "records/connection.h"
#include "records/curves.h"
#include "tools/edf_sampling.h"
#include "univariate/edf.h"

namespace {

using namespace edfsampling;

// The upper quantile at level L of sorted values (linear between order statistics).
double upper_quantile(const std::vector<double>& v, double level)
{
    if (v.empty()) return NAN;
    const double h = (static_cast<double>(v.size()) - 1) * (1 - level);
    const std::size_t lo = static_cast<std::size_t>(std::floor(h));
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (h - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

// Half the spread of the order statistics one binomial standard deviation around the upper
// quantile at level L, relative to it.
double relative_error(const std::vector<double>& v, double level)
{
    if (v.size() < 2) return NAN;
    const double m = static_cast<double>(v.size());
    const double h = (m - 1) * (1 - level), spread = std::sqrt(m * level * (1 - level));
    const auto at = [&](double k) { return v[static_cast<std::size_t>(std::clamp(std::round(k), 0.0, m - 1))]; };
    return (at(h + spread) - at(h - spread)) / (2 * upper_quantile(v, level));
}

void grid_point(int code, int edf_case, double n, double s1, double s2, std::uint64_t seed, long replications, long most_draws,
                const std::string& samples_file)
{
    std::ofstream samples;
    if (!samples_file.empty()) {
        samples.open(samples_file, std::ios::binary | std::ios::trunc);
        if (!samples) {
            std::cerr << "edfsim: cannot write " << samples_file << '\n';
            std::exit(2);
        }
    }
    double truth[4];
    bool estimate[4];
    case_parameters(code, edf_case, s1, s2, truth, estimate);
    std::vector<double> stats[3];
    long failures = 0, untested = 0, draws = 0;
    if (replications > 0) {
        Random random(seed);
        std::vector<double> x(static_cast<std::size_t>(n));
        std::vector<qel::ValueNode> nodes(static_cast<std::size_t>(n));
        for (auto& s : stats) s.reserve(static_cast<std::size_t>(replications));
        const long limit = most_draws > 0 ? most_draws : replications;
        while (draws < limit && static_cast<long>(stats[0].size()) < replications) {
            ++draws;
            double out[3], fitted[4];
            if (!replicate(random, code, edf_case, n, truth, estimate, x, nodes, out, fitted)) {
                ++failures;
                continue;
            }
            if (most_draws > 0 && !qel::edf_regression_shape_ok(code, fitted)) {
                ++untested;
                continue;
            }
            for (int k = 0; k < 3; ++k) stats[k].push_back(out[k]);
            if (samples.is_open()) {
                const float record[4] = {static_cast<float>(fitted[2]), static_cast<float>(out[0]), static_cast<float>(out[1]),
                                         static_cast<float>(out[2])};
                samples.write(reinterpret_cast<const char*>(record), sizeof record);
            }
        }
        if (samples.is_open() && !samples.flush()) {
            std::cerr << "edfsim: cannot write " << samples_file << '\n';
            std::exit(2);
        }
        for (auto& s : stats) std::sort(s.begin(), s.end());
    }
    std::ostringstream line;
    line.precision(17);
    line << code << ',' << edf_case << ',' << n << ',' << s1 << ',' << s2 << ',' << draws << ',' << failures << ',' << untested;
    for (int k = 0; k < 3; ++k) {
        for (double level : qel::regression_levels) line << ',' << (replications > 0 ? upper_quantile(stats[k], level) : NAN);
        for (double level : qel::regression_levels) line << ',' << (replications > 0 ? relative_error(stats[k], level) : NAN);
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
        long replications = 0, most_draws = 0;
        if (!(in >> code >> edf_case >> n >> s1 >> s2 >> seed >> replications) || n < 3) {
            std::cerr << "edfsim: bad line: " << text << '\n';
            return 2;
        }
        std::string samples_file;
        if (!(in >> most_draws)) most_draws = 0;
        else if (!(in >> samples_file)) samples_file.clear();
        // a fresh host session per grid point keeps the fitters' logged messages bounded
        std::ostringstream point_log, point_listing;
        qelhost::Session session{&point_log, &point_listing};
        qel::connect_anchors(session.gcb(), nullptr);
        static int c_code;
        static int c_case;
        static double c_n, c_s1, c_s2;
        static std::uint64_t c_seed;
        static long c_reps, c_draws;
        static std::string c_samples;
        c_code = code, c_case = edf_case, c_n = n, c_s1 = s1, c_s2 = s2, c_seed = seed, c_reps = replications, c_draws = most_draws;
        c_samples = samples_file;
        session.run_step([] { grid_point(c_code, c_case, c_n, c_s1, c_s2, c_seed, c_reps, c_draws, c_samples); }, "EDFSIM");
    }
    return 0;
}
