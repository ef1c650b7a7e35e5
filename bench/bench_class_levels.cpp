// A comparative histogram with many CLASS levels through the real runner: one row per level,
// `class c; var x; histogram x / normal;`, from 500 to 20,000 levels, and the same with the
// curve's own colour and width (`normal(color=red w=2)`). The time must grow in proportion
// to the levels (each level's cell is found by a hashed look-up, not a search of the levels
// met before, and once for all the panels, each of which reads only its own rows; the
// curves' looks likewise once for all the panels); the counter "us_per_level" stays flat
// when it does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_paths.h"
#include "bench/processes.h"

namespace {

const std::string& levels_folder()
{
    static const std::string folder = [] {
        const auto d = std::filesystem::temp_directory_path() / ("qel_bench_levels_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return folder;
}

void BM_ClassLevels(benchmark::State& state, const std::string& curve)
{
    const long levels = state.range(0);
    const std::string folder = levels_folder(), name = "levels" + std::to_string(levels);
    {
        std::ofstream data(folder + "/" + name + ".csv");
        data << "c,x\n";
        for (long i = 0; i < levels; ++i) data << 'L' << i << ',' << 10 + static_cast<double>((i * 7919) % 1009) / 500.0 << '\n';
        std::ofstream(folder + "/" + name + ".qel") << "libname b '" << folder << "';\nproc capability data=b." << name
                                                    << " noprint;\n  class c;\n  var x;\n  histogram x / " << curve << ";\nrun;\n";
    }
    // graphs in a folder of their own, made anew: a graph replacing an earlier file waits for
    // the disk (fsync), which would be timed instead of the levels
    const std::string graphs = folder + "/graphs" + std::to_string(levels);
    const std::vector<std::string> argv = {
        QEL_RUNNER, "--graphics", "stat", "--gpath", graphs, "--listing", folder + "/" + name + ".lst", folder + "/" + name + ".qel"};
    double total = 0;
    for (auto _ : state) {
        std::error_code ec;
        std::filesystem::remove_all(graphs, ec);
        const qelbench::ProcessRun run = qelbench::run_process(argv);
        if (run.status != 0) {
            state.SkipWithError("the program failed");
            return;
        }
        total += run.seconds;
        state.SetIterationTime(run.seconds);
    }
    if (state.iterations() > 0)
        state.counters["us_per_level"] = total / static_cast<double>(state.iterations()) / static_cast<double>(levels) * 1e6;
}

// 500 to 20,000 levels, each run once and timed as a whole process.
void level_counts(benchmark::internal::Benchmark* b)
{
    for (long levels : {500, 1000, 2000, 4000, 10000, 20000}) b->Arg(levels);
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ClassLevels, normal, std::string("normal"))->Apply(level_counts);
BENCHMARK_CAPTURE(BM_ClassLevels, styled_curve, std::string("normal(color=red w=2)"))->Apply(level_counts);
