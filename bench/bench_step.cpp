// A whole capability step (NOPRINT: input, statistics and indices, no tables) on one
// numeric variable, beside the raw CSV read of the data services (bench_csv.cpp) and R
// computing the same statistics and indices from the same file (bench/step_reference.R).
// Sizes are observations; with and without a CLASS variable of 10 levels, with few (about
// 100) and with many distinct values, and in BY groups of 1e5. Larger sizes (1e7): edit the
// Args. The data files stay in the temporary folder named in data_folder().
//
// BM_StepAgainstR runs the qel runner and, when Rscript is on the PATH, R + data.table
// (bench/step_reference.R) as separate processes on the same generated CSV files, and
// reports both wall times (medians of three runs, process start included), their ratio
// and both peak resident sizes:
//   build/bin/qel_bench --benchmark_filter=AgainstR
// QEL_BENCH_SCALE=0.1 scales every case's rows down while iterating.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_paths.h"
#include "bench/processes.h"
#include "common/connection.h"
#include "procedure/entry.h"
#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/lang/program.h"

namespace {

using qelbench::median_of_three;
using qelbench::on_path;
using qelbench::ProcessRun;

std::string data_folder() { return (std::filesystem::temp_directory_path() / ("qel_bench_step_" + std::to_string(::getpid()))).string(); }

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

// ---- qel against R + data.table, as processes ----

struct Comparison {
    const char* name;
    long rows;
    int decimals;                     // x rounded to this many decimals; -1: full precision
    long by_groups;                   // BY groups of equal size (1: no BY statement)
    int class_levels;                 // CLASS levels (0: no CLASS statement)
    const char* statistics;           // the OUTPUT statement's requests
    const char* reference;            // step_reference.R's case word
    const char* histogram = nullptr;  // a HISTOGRAM statement's options (OUT= names follow)
};

constexpr const char* all_statistics =
    "n=n mean=mean std=std var=var skewness=skew kurtosis=kurt p1=p1 p5=p5 p10=p10 q1=q1 median=med q3=q3 p90=p90 p95=p95 p99=p99 cp=cp "
    "cpk=cpk";

const Comparison comparisons[] = {
    {"1e6 distinct", 1000000, -1, 1, 0, all_statistics, "single"},
    {"1e6 rounded to 4 decimals", 1000000, 4, 1, 0, all_statistics, "single"},
    {"1e7 rounded to 3 decimals", 10000000, 3, 1, 0, all_statistics, "single"},
    {"100 BY groups of 1e5", 10000000, -1, 100, 0, all_statistics, "by"},
    {"1e7 rows in 10 BY x 97 CLASS cells", 10000000, 3, 10, 97, "n=n mean=mean std=std p1=p1 p99=p99 cpk=cpk", "cells"},
    // the per-group costs of fitting, testing and writing the curves' rows
    {"100 BY groups of 1e4, HISTOGRAM", 1000000, -1, 100, 0, "n=n", "histogram", "gamma(theta=3) normal kernel(c=0.8) noplot"},
};

long scaled(long rows)
{
    const char* scale = std::getenv("QEL_BENCH_SCALE");
    const double f = scale ? std::atof(scale) : 1.0;
    return f > 0.0 && f < 1.0 ? std::max(1000L, static_cast<long>(static_cast<double>(rows) * f)) : rows;
}

// Writes the case's CSV once: x normal(10, 1) (rounded as asked), BY variable g in
// sorted runs, CLASS variable c cycling through its levels.
// The comparison files are large: they stay in one folder of the temporary directory,
// kept from run to run.
std::string comparison_folder() { return (std::filesystem::temp_directory_path() / "qel_bench_against_r").string(); }

std::string make_comparison_data(const Comparison& k, long n)
{
    std::string dir = comparison_folder();
    std::filesystem::create_directories(dir);
    const std::string member = "against_" + std::to_string(n) + "_" +
                               (k.decimals >= 0 ? "d" + std::to_string(k.decimals) : std::string("full")) + "_" +
                               std::to_string(k.by_groups) + "_" + std::to_string(k.class_levels);
    const std::string path = dir + "/" + member + ".csv";
    if (std::filesystem::exists(path)) return member;
    std::ofstream out(path + ".part", std::ios::binary);
    out << "x,g,c\n";
    std::mt19937_64 random(7);
    std::normal_distribution<double> normal(10.0, 1.0);
    const double factor = k.decimals >= 0 ? std::pow(10.0, k.decimals) : 0.0;
    const long per_group = std::max(1L, n / k.by_groups);
    std::string buffer;
    char cell[64];
    for (long i = 0; i < n; ++i) {
        double x = normal(random);
        std::to_chars_result r{};
        if (k.decimals >= 0) {
            x = std::round(x * factor) / factor;
            r = std::to_chars(cell, cell + sizeof cell, x, std::chars_format::fixed, k.decimals);
        } else {
            r = std::to_chars(cell, cell + sizeof cell, x, std::chars_format::general, 15);
        }
        buffer.append(cell, r.ptr);
        buffer += ',';
        buffer += std::to_string(i / per_group);
        buffer += ',';
        buffer += std::to_string(k.class_levels > 0 ? i % k.class_levels : 0);
        buffer += '\n';
        if (buffer.size() > (1u << 20)) {
            out << buffer;
            buffer.clear();
        }
    }
    out << buffer;
    out.close();
    std::filesystem::rename(path + ".part", path);
    return member;
}

void BM_StepAgainstR(benchmark::State& state)
{
    const Comparison& k = comparisons[state.range(0)];
    const long n = scaled(k.rows);
    const std::string member = make_comparison_data(k, n);
    const std::string dir = comparison_folder();
    const std::string program_path = dir + "/" + member + ".qel";
    {
        std::ofstream program(program_path);
        program << "libname b '" << dir << "';\nproc capability data=b." << member << " noprint;\n";
        if (k.by_groups > 1) program << "  by g;\n";
        if (k.class_levels > 0) program << "  class c;\n";
        program << "  var x;\n  spec lsl=7 target=10 usl=13;\n  output out=b.qel_" << member << " " << k.statistics << ";\n";
        if (k.histogram) program << "  histogram x / " << k.histogram << " outhistogram=b.qel_bins outkernel=b.qel_kernel;\n";
        program << "run;\n";
    }
    const std::string rscript = on_path("Rscript");
    ProcessRun qel, r;
    for (auto _ : state) {
        qel = median_of_three({QEL_RUNNER, program_path});
        if (qel.status != 0) {
            state.SkipWithError("the qel step failed");
            return;
        }
        if (!rscript.empty())
            r = median_of_three({rscript, QEL_STEP_REFERENCE, dir + "/" + member + ".csv", k.reference, dir + "/r_" + member + ".csv"});
        state.SetIterationTime(qel.seconds);
    }
    state.SetLabel(k.name);
    state.counters["rows"] = static_cast<double>(n);
    state.counters["qel_s"] = qel.seconds;
    state.counters["qel_MB"] = qel.peak_mb;
    if (!rscript.empty() && r.status == 0) {
        state.counters["R_s"] = r.seconds;
        state.counters["R_MB"] = r.peak_mb;
        state.counters["ratio"] = qel.seconds / r.seconds;
    }
}

BENCHMARK(BM_StepAgainstR)->DenseRange(0, 5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A NOPRINT step with a plot statement that draws nothing (HISTOGRAM / NOPLOT) beside the
// same step without it, on 1e5 and 1e6 distinct values: nothing reads the indices'
// confidence limits, so the plot statement should cost next to nothing. R computes the
// step's statistics and indices (step_reference.R single). Shortest and median of
// QEL_BENCH_RUNS runs (default 3).
void BM_NoplotStepAgainstR(benchmark::State& state)
{
    const Comparison k{"NOPRINT, HISTOGRAM / NOPLOT", state.range(0), -1, 1, 0, "", "single"};
    const long n = scaled(k.rows);
    const std::string member = make_comparison_data(k, n);
    const std::string dir = comparison_folder();
    auto program = [&](const char* name, const char* plot) {
        const std::string path = dir + "/" + member + "_" + name + ".qel";
        std::ofstream out(path);
        out << "libname b '" << dir << "';\nproc capability data=b." << member << " noprint;\n  var x;\n  spec lsl=7 target=10 usl=13;\n"
            << plot << "run;\n";
        return path;
    };
    const std::string with_plot = program("noplot", "  histogram x / noplot;\n"), without = program("bare", "");
    const std::string rscript = on_path("Rscript");
    qelbench::RepeatedRuns plot, bare, r;
    for (auto _ : state) {
        plot = qelbench::repeated_runs({QEL_RUNNER, "--log", "/dev/null", with_plot});
        bare = qelbench::repeated_runs({QEL_RUNNER, "--log", "/dev/null", without});
        if (plot.status != 0 || bare.status != 0) {
            state.SkipWithError("the qel step failed");
            return;
        }
        if (!rscript.empty()) r = qelbench::repeated_runs({rscript, QEL_STEP_REFERENCE, dir + "/" + member + ".csv", "single"});
        state.SetIterationTime(plot.median_seconds);
    }
    state.SetLabel(k.name);
    state.counters["rows"] = static_cast<double>(n);
    qelbench::put_runs(state.counters, "noplot", plot);
    qelbench::put_runs(state.counters, "bare", bare);
    state.counters["plot_cost"] = plot.min_seconds / bare.min_seconds;
    if (!rscript.empty() && r.status == 0) {
        qelbench::put_runs(state.counters, "R", r);
        state.counters["ratio_min"] = plot.min_seconds / r.min_seconds;
    }
}

BENCHMARK(BM_NoplotStepAgainstR)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// INTERVALS with the default lists (all six methods, nine two-sided tolerance factors) in
// BY groups of 1e5: 1e6 and 1e7 values (10 and 100 groups), OUTINTERVALS= written. R +
// data.table computes the same intervals (bench/intervals_step_reference.R) with Howe's
// closed-form tolerance factor (howe) and with the exact factor of the coverage integral
// kept per n, P and alpha (exact, what qel computes). Shortest and median of
// QEL_BENCH_RUNS runs (default 3) each.
void BM_IntervalsAgainstR(benchmark::State& state)
{
    const Comparison k{"INTERVALS in BY groups of 1e5", state.range(0), -1, state.range(0) / 100000, 0, "", "by"};
    const long n = scaled(k.rows);
    const std::string member = make_comparison_data(k, n);
    const std::string dir = comparison_folder();
    const std::string program_path = dir + "/" + member + "_intervals.qel";
    {
        std::ofstream program(program_path);
        program << "libname b '" << dir << "';\nproc capability data=b." << member << " noprint;\n  by g;\n  var x;\n"
                << "  intervals x / outintervals=b.iv_" << n << ";\nrun;\n";
    }
    const std::string rscript = on_path("Rscript");
    qelbench::RepeatedRuns qel, howe, exact;
    for (auto _ : state) {
        qel = qelbench::repeated_runs({QEL_RUNNER, "--log", "/dev/null", "--listing", "/dev/null", program_path});
        if (qel.status != 0) {
            state.SkipWithError("the qel step failed");
            return;
        }
        if (!rscript.empty()) {
            const std::string data = dir + "/" + member + ".csv";
            howe = qelbench::repeated_runs({rscript, QEL_INTERVALS_STEP_REFERENCE, data, "howe"});
            exact = qelbench::repeated_runs({rscript, QEL_INTERVALS_STEP_REFERENCE, data, "exact"});
        }
        state.SetIterationTime(qel.median_seconds);
    }
    state.SetLabel(k.name);
    state.counters["rows"] = static_cast<double>(n);
    qelbench::put_runs(state.counters, "qel", qel);
    if (!rscript.empty() && howe.status == 0 && exact.status == 0) {
        state.counters["R_howe_min_s"] = howe.min_seconds;
        state.counters["R_exact_min_s"] = exact.min_seconds;
        state.counters["R_MB"] = std::max(howe.peak_mb, exact.peak_mb);
        state.counters["ratio_howe_min"] = qel.min_seconds / howe.min_seconds;
        state.counters["ratio_howe_med"] = qel.median_seconds / howe.median_seconds;
        state.counters["ratio_exact_min"] = qel.min_seconds / exact.min_seconds;
    }
}

BENCHMARK(BM_IntervalsAgainstR)->Arg(1000000)->Arg(10000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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
