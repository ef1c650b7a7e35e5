// A whole capability step (NOPRINT: input, statistics and indices, no tables) on one
// numeric variable, beside the raw CSV read of the data services (bench_csv.cpp) and R
// computing the same statistics and indices from the same file (bench/step_reference.R).
// Sizes are observations; with and without a CLASS variable of 10 levels, with few (about
// 100) and with many distinct values, and in BY groups of 1e5. Larger sizes (1e7): edit the
// Args. The data files stay in the temporary folder named in data_folder().
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/connection.h"
#include "driver/entry.h"
#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/lang/program.h"

namespace {

std::string data_folder()
{
    return (std::filesystem::temp_directory_path() / ("qel_bench_step_" + std::to_string(::getpid()))).string();
}

// Writes steps_N_F.csv once: x normal(10, 1) rounded to 0.1 (few distinct) or not,
// c = i % 10, g = i / 100000 (BY groups of 1e5 observations).
std::string make_data(long n, bool few)
{
    std::string dir = data_folder();
    std::filesystem::create_directories(dir);
    std::string member = "steps_" + std::to_string(n) + (few ? "_few" : "_many");
    std::string path = dir + "/" + member + ".csv";
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path);
        out << "x,c,g\n";
        std::mt19937_64 random(7);
        std::normal_distribution<double> normal(10.0, 1.0);
        out.precision(17);
        for (long i = 0; i < n; ++i) {
            double x = normal(random);
            if (few) x = std::round(x * 10.0) / 10.0;
            out << x << ',' << (i % 10) << ',' << (i / 100000) << '\n';
        }
    }
    return member;
}

void run_step(benchmark::State& state, bool with_class, bool few, bool by_groups = false)
{
    const long n = state.range(0);
    const std::string member = make_data(n, few);
    const std::string program = "proc capability data=b." + member + " noprint; var x;" + (with_class ? " class c;" : "") +
                                (by_groups ? " by g;" : "") + " spec lsl=7 target=10 usl=13; run;";
    for (auto _ : state) {
        std::ostringstream log, listing;
        qelhost::Session session(&log, &listing);
        session.data().libraries["B"] = data_folder();
        qel::connect_anchors(session.gcb(), nullptr);
        std::vector<qelhost::ProgramStatement> statements;
        qelhost::split_statements(session, program, &statements);
        session.step_source.program = program;
        for (const auto& st : statements)
            if (st.keyword != "RUN") session.step_source.statements.push_back({st.begin, st.end, st.line});
        int rc = session.run_step(qel::qelcapab, "CAPABILITY");
        if (rc != 0) state.SkipWithError(("step ended with " + std::to_string(rc) + ": " + log.str()).c_str());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Step(benchmark::State& state) { run_step(state, false, false); }
void BM_StepFewDistinct(benchmark::State& state) { run_step(state, false, true); }
void BM_StepClass(benchmark::State& state) { run_step(state, true, false); }
void BM_StepClassFewDistinct(benchmark::State& state) { run_step(state, true, true); }
void BM_StepByGroups(benchmark::State& state) { run_step(state, false, false, true); }

BENCHMARK(BM_Step)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StepFewDistinct)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StepClass)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StepClassFewDistinct)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
// BY groups of 1e5 observations: 10 groups here; 100 groups with Arg(10000000)
BENCHMARK(BM_StepByGroups)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
