// Long texts fitted to their room (a title, a BY line or a CLASS value thousands of
// characters long): cut with an ellipsis or broken onto two lines. The time should grow
// about linearly with the length (the cut is found by halving), not with its square.
#include <benchmark/benchmark.h>

#include <string>

#include "qelhost/qds/graphs/labels.h"

namespace {

// A text of about `length` characters in words, different each time so that the
// measurement cache does not answer.
std::string long_text(std::size_t length, long round)
{
    std::string text = std::to_string(round) + " ";
    for (int i = 0; text.size() < length; ++i) text += "Lot" + std::to_string(i) + " Größe ";
    return text;
}

void BM_FitTextLong(benchmark::State& state)
{
    const auto length = static_cast<std::size_t>(state.range(0));
    long round = 0;
    for (auto _ : state) benchmark::DoNotOptimize(qelhost::fit_text(long_text(length, ++round), 11, 8, 600));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FitTextLong)->RangeMultiplier(4)->Range(1000, 16000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_FitLinesLong(benchmark::State& state)
{
    const auto length = static_cast<std::size_t>(state.range(0));
    long round = 0;
    for (auto _ : state) benchmark::DoNotOptimize(qelhost::fit_lines(long_text(length, ++round), 11, 8, 600));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FitLinesLong)->RangeMultiplier(4)->Range(1000, 16000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
