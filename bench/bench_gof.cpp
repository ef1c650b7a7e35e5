// The EDF statistics of a fitted gamma curve (threshold given) over 1e6 and 1e7 values, all
// distinct or rounded to 1,000 distinct values (the value list then carries frequencies),
// with their regression p-values. When Rscript is on the PATH, gof_reference.R times
// ks.test, cvm.test and ad.test on the same kind of sample and the counters give our share.
// The parametric bootstrap of a threshold case (2,000 refits), and the empirical size of the
// threshold cases over their grid through the procedure (scripts/edf-size.py, one case and
// n per run: --benchmark_filter=BM_EdfSizeGrid).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_paths.h"
#include "qelhost/core/session.h"
#include "records/connection.h"
#include "tools/edf_sampling.h"
#include "univariate/edf.h"

namespace {

double r_seconds(long n, bool rounded)
{
    const std::string command =
        std::string("Rscript ") + QEL_GOF_REFERENCE + " " + std::to_string(n) + (rounded ? " rounded" : " distinct") + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1.0;
    double seconds = -1.0;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1.0;
    ::pclose(pipe);
    return seconds;
}

void BM_EdfGamma(benchmark::State& state)
{
    const long n = state.range(0);
    const bool rounded = state.range(1) != 0;
    edfsampling::Random random(1);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x) v = 1.5 + 2 * random.gamma(3);
    std::sort(x.begin(), x.end());
    std::vector<qel::ValueNode> nodes;
    if (rounded) {
        for (double& v : x) v = 1.5 + std::round((v - 1.5) / 30 * 1000) * 30 / 1000 + 1e-3;
        for (double v : x) {
            if (!nodes.empty() && nodes.back().key.value == v) {
                ++qel::value_count(&nodes.back());
                continue;
            }
            qel::ValueNode node{};
            node.key.value = v;
            qel::value_count(&node) = 1;
            nodes.push_back(node);
        }
        if (!nodes.empty()) qel::mark_list(nodes.data(), nodes.size(), sizeof(qel::ValueNode));
    }
    qel::EdfSample sample;
    sample.n = static_cast<double>(n);
    if (rounded) sample.head = &nodes[0];
    else {
        sample.values = x.data();
        sample.count = static_cast<int>(n);
    }
    const double p[4] = {1.5, 2, 3, qel::missing_value};
    double ours = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const qel::EdfStatistics s = qel::edf_statistics(qel::code_gamma, p, sample);
        double c[11], pv;
        char q;
        for (int statistic = 0; statistic < 3; ++statistic)
            if (qel::edf_regression_critical(qel::code_gamma, 3, statistic, sample.n, p, c)) qel::edf_regression_p(s.w2, c, &pv, &q);
        benchmark::DoNotOptimize(s);
        ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double r = std::getenv("QEL_BENCH_NO_R") ? -1.0 : r_seconds(n, rounded);
    if (r > 0) {
        state.counters["R_s"] = r;
        state.counters["ratio"] = ours / r;
    }
}

BENCHMARK(BM_EdfGamma)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({10000000, 0})
    ->Args({10000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One bootstrapped curve: a null sample of n fitted with all three parameters estimated
// (gamma or Weibull), its p-values from 2,000 refits.
void BM_EdfBootstrap(benchmark::State& state)
{
    const int code = static_cast<int>(state.range(0));
    const double n = static_cast<double>(state.range(1));
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    qel::connect_anchors(session.gcb(), nullptr);
    static benchmark::State* current;
    static int s_code;
    static double s_n;
    current = &state;
    s_code = code;
    s_n = n;
    session.run_step(
        [] {
            double truth[4];
            bool estimate[4];
            edfsampling::case_parameters(s_code, 7, 3, 0, truth, estimate);
            edfsampling::Random random(7);
            std::vector<double> x(static_cast<std::size_t>(s_n));
            std::vector<qel::ValueNode> nodes(x.size());
            double fitted[4];
            while (!edfsampling::draw_and_fit(random, s_code, s_n, truth, estimate, x, nodes, fitted) ||
                   !qel::edf_regression_shape_ok(s_code, fitted)) {
            }
            qel::EdfSample sample;
            sample.values = x.data();
            sample.count = static_cast<int>(s_n);
            sample.n = s_n;
            const qel::EdfStatistics st = qel::edf_statistics(s_code, fitted, sample);
            const double t[3] = {std::sqrt(s_n) * st.d, st.w2, st.a2};
            const qel::EdfRefitControls controls{qel::missing_value, qel::missing_value, qel::missing_value};
            qel::EdfBootstrap b{};
            for (auto _ : *current) {
                b = qel::edf_bootstrap(s_code, fitted, estimate, controls, sample, t);
                benchmark::DoNotOptimize(b);
            }
            current->counters["refits"] = b.draws;
        },
        "BENCH");
}

BENCHMARK(BM_EdfBootstrap)
    ->Args({qel::code_gamma, 10})
    ->Args({qel::code_gamma, 20})
    ->Args({qel::code_weibull, 10})
    ->Args({qel::code_weibull, 20})
    ->Unit(benchmark::kMillisecond);

// The empirical size of one threshold case at one n over its shapes, through the procedure
// (scripts/edf-size.py on at most 3 cores): the counters give the points checked, those with
// a share outside its band, and the samples whose p-values came from the bootstrap.
void BM_EdfSizeGrid(benchmark::State& state)
{
    static const char* const cases[] = {"gamma6", "gamma7", "weibull6", "weibull7"};
    const std::string report = "edf-size-bench-" + std::to_string(state.range(0)) + "-" + std::to_string(state.range(1)) + ".txt";
    const std::string command = std::string("nice -n 10 /usr/bin/python3 ") + QEL_EDF_SIZE_SCRIPT + " --cases " + cases[state.range(0)] +
                                " --n " + std::to_string(state.range(1)) + " --jobs 3 --qel " + QEL_RUNNER + " --work . --report " +
                                report + " > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("edf-size.py failed");
    std::ifstream in(report);
    double points = 0, outside = 0, bootstrapped = 0;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(" tested, ");
        if (at != std::string::npos) {
            ++points;
            bootstrapped += std::atof(line.c_str() + at + 9);
        }
        if (line.find(" OUT") != std::string::npos) ++outside;
    }
    std::remove(report.c_str());
    state.counters["points"] = points;
    state.counters["shares_outside"] = outside;
    state.counters["bootstrapped"] = bootstrapped;
}

BENCHMARK(BM_EdfSizeGrid)->ArgsProduct({{0, 1, 2, 3}, {10, 15, 20, 30, 50, 100, 500}})->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
