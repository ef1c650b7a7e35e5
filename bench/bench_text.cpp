// Text routines on long blank-padded fields: trimming and case-blind comparison run for
// every name and label the procedure handles.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "common/connection.h"
#include "common/textnum.h"
#include "qelhost/core/session.h"

namespace {

void BM_wzstrip(benchmark::State& state)
{
    const int length = static_cast<int>(state.range(0));
    std::string field(static_cast<std::size_t>(length), ' ');
    // Five characters replace five blanks, so the field keeps its length: at 8 there are 3
    // trailing blanks, at 4096 there are 4091.
    field.replace(0, 5, "VALUE");
    for (auto _ : state) benchmark::DoNotOptimize(qel::wzstrip(field.data(), length));
    state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_wzstrip)->Arg(8)->Arg(32)->Arg(256)->Arg(4096);

void BM_wzsteqn(benchmark::State& state)
{
    std::ostringstream log, listing;
    qelhost::Session session(&log, &listing);
    // Done once before the loop, so the setup is not timed; the session stays alive for all
    // comparisons.
    qel::connect_anchors(session.gcb(), nullptr);
    const int length = static_cast<int>(state.range(0));
    // The two texts differ in case at every position and in nothing else, so no mismatch can end a
    // case-blind comparison early and the full length is measured.
    std::string a(static_cast<std::size_t>(length), 'x'), b(static_cast<std::size_t>(length), 'X');
    for (auto _ : state) benchmark::DoNotOptimize(qel::wzsteqn(a.data(), length, b.data(), length));
    state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_wzsteqn)->Arg(8)->Arg(32)->Arg(256)->Arg(4096);

}  // namespace
