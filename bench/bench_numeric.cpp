// The distribution routines behind every capability confidence limit: quantiles of the
// normal, t, chi-square and F laws, noncentral t quantiles and noncentralities, and
// tolerance factors.
#include <benchmark/benchmark.h>

#include <cmath>

#include "numeric/gamma.h"
#include "numeric/noncentral_f.h"
#include "numeric/noncentral_t.h"
#include "numeric/normal.h"
#include "numeric/tdist.h"
#include "numeric/tolerance.h"

namespace {

void BM_zprobit(benchmark::State& state)
{
    double p = 1e-9;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qel::zprobit(p));
        // p grows by 1.7 from 1e-9 through 40 values, ending with 0.57 and 0.97, then starts
        // again. The test looks at p before the product, so another start or factor could pass 1:
        // 0.89 would become 1.51.
        p = p < 0.9 ? p * 1.7 : 1e-9;
    }
}
BENCHMARK(BM_zprobit);

void BM_zqt(benchmark::State& state)
{
    double t = 0;
    for (auto _ : state) benchmark::DoNotOptimize(qel::zqt(0.975, static_cast<double>(state.range(0)), &t));
}
BENCHMARK(BM_zqt)->Arg(4)->Arg(29)->Arg(1000);

void BM_zqc(benchmark::State& state)
{
    double x = 0;
    for (auto _ : state) benchmark::DoNotOptimize(qel::zqc(0.025, static_cast<double>(state.range(0)), &x));
}
BENCHMARK(BM_zqc)->Arg(4)->Arg(29)->Arg(100000);

void BM_zqfnc_central(benchmark::State& state)
{
    double x = 0;
    for (auto _ : state) benchmark::DoNotOptimize(qel::zqfnc(0.95, 3.0, static_cast<double>(state.range(0)), 0.0, &x));
}
BENCHMARK(BM_zqfnc_central)->Arg(10)->Arg(200);

void BM_zqtnc(benchmark::State& state)
{
    double x = 0;
    const double n = static_cast<double>(state.range(0));
    // For n = 5 this asks for 4 degrees of freedom and noncentrality 3 * sqrt(5) = 6.71; the
    // square root is taken inside the timed loop.
    for (auto _ : state) benchmark::DoNotOptimize(qel::zqtnc(0.95, n - 1.0, 3.0 * std::sqrt(n), &x));
}
BENCHMARK(BM_zqtnc)->Arg(5)->Arg(30)->Arg(5000);

void BM_znct(benchmark::State& state)
{
    double delta = 0;
    const double n = static_cast<double>(state.range(0));
    // The inverse of BM_zqtnc: 3 * sqrt(n) is now the t value, and the noncentrality that goes
    // with probability 0.975 comes back in delta.
    for (auto _ : state) benchmark::DoNotOptimize(qel::znct(3.0 * std::sqrt(n), n - 1.0, 0.975, &delta));
}
BENCHMARK(BM_znct)->Arg(5)->Arg(30)->Arg(5000);

void BM_ztollim_two_sided_factor(benchmark::State& state)
{
    for (auto _ : state) {
        // The request carries both the inputs and the factor k, so it is cleared and refilled for
        // each call, and the filling is part of the time.
        qel::ToleranceRequest r{};
        r.mode = qel::tolerance_centre;
        r.sub_mode = qel::tolerance_factor;
        r.n = static_cast<double>(state.range(0));
        r.P = 0.99;
        r.gamma = 0.95;
        benchmark::DoNotOptimize(qel::ztollim(&r));
        benchmark::DoNotOptimize(r.k);
    }
}
BENCHMARK(BM_ztollim_two_sided_factor)->Arg(10)->Arg(100);

}  // namespace
