// The EDF statistics of a fitted gamma curve (threshold given) over 1e6 and 1e7 values, all
// distinct or rounded to 1,000 distinct values (the value list then carries frequencies),
// with their regression p-values. When Rscript is on the PATH, gof_reference.R times
// ks.test, cvm.test and ad.test on the same kind of sample and the counters give our share.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/edf_sampling.h"
#include "univariate/edf.h"
#include "bench/bench_paths.h"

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

}  // namespace
