// The interval compute of 1,000 CLASS cells (n = 20) with the default lists, all six
// methods two-sided; the nine two-sided tolerance factors per cell dominate. When Rscript
// is on the PATH, intervals_reference.R computes the same factors for a few cells and the
// counters give R's time per 1,000 cells and our share of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capability/capability.h"
#include "host/missing.h"
#include "bench/bench_paths.h"

namespace {

double r_seconds_per_cell()
{
    const std::string command = std::string("Rscript ") + QEL_INTERVALS_REFERENCE + " 2 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1.0;
    double seconds = -1.0;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1.0;
    ::pclose(pipe);
    return seconds;
}

void BM_IntervalCells(benchmark::State& state)
{
    const double alphas[3] = {0.01, 0.05, 0.10}, ks[3] = {1, 2, 3}, ps[3] = {0.90, 0.95, 0.99};
    std::vector<double> lower(9), upper(9);
    void (*const methods[6])(qel::IntervalRequest*) = {qel::capsi1x, qel::capsi2x, qel::capsi3x, qel::capsi4x, qel::capsi5x, qel::capsi6x};
    double ours = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int cell = 0; cell < 1000; ++cell) {
            qel::IntervalRequest r{};
            r.type = qel::IntervalType::two_sided;
            r.mean = 10.0 + 0.001 * cell, r.s = 1.0, r.n = 20.0;
            r.alphas = alphas, r.alpha_count = 3, r.ks = ks, r.k_count = 3, r.ps = ps, r.p_count = 3;
            r.lower = lower.data(), r.upper = upper.data();
            for (auto* m : methods) {
                std::fill(lower.begin(), lower.end(), qel::missing_value);
                std::fill(upper.begin(), upper.end(), qel::missing_value);
                m(&r);
            }
            benchmark::DoNotOptimize(lower.data());
        }
        ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double r_cell = std::getenv("QEL_BENCH_NO_R") ? -1.0 : r_seconds_per_cell();
    if (r_cell > 0.0) {
        state.counters["R_s_per_1000_cells"] = r_cell * 1000.0;
        state.counters["ratio"] = ours / (r_cell * 1000.0);
    }
}

BENCHMARK(BM_IntervalCells)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
