// Many BY groups of histogram pages through the real runner, in device and in statistical
// graphics: 10 to 10,000 groups of 50 values of two variables, each drawn as a PNG page
// with its fitted normal curve (its report not printed) and specification limits (two
// pages a group), no tables; statistical graphics also write the HTML report.
// Peer: bench/pages_reference.R, the same pages drawn by R from the same CSV (png() +
// hist() + curve() + abline() per page), run in the same benchmark. Counters: both
// times (shortest and median of QEL_BENCH_RUNS runs, default 3, process start included),
// their ratio, milliseconds a page and both peak resident sizes; the growth of qel's time
// over the sizes run is fitted to a line (the BigO row, with its RMS error), and the growth
// of its peak memory a page since the smallest size run of the kind (qel_KB_page_grown). The
// 3,000- and 10,000-group rows take long:
//   build/bin/qel_bench --benchmark_filter='Pages.*/(10|100|1000)/'
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "bench/bench_paths.h"

namespace {

namespace fs = std::filesystem;

const std::string& pages_folder()
{
    static const std::string folder = (fs::temp_directory_path() / "qel_bench_pages").string();
    return folder;
}

// pages_G.csv: g, x normal(10, 1), y normal(20, 2), 50 rows a group; kept from run to run.
std::string pages_data(long groups)
{
    fs::create_directories(pages_folder());
    const std::string member = "pages_" + std::to_string(groups);
    const fs::path path = fs::path(pages_folder()) / (member + ".csv");
    if (fs::exists(path)) return member;
    std::ofstream out(path.string() + ".part");
    out << "g,x,y\n";
    out.precision(8);
    std::mt19937_64 random(61);
    std::normal_distribution<double> x(10.0, 1.0), y(20.0, 2.0);
    for (long g = 0; g < groups; ++g)
        for (int i = 0; i < 50; ++i) out << g << ',' << x(random) << ',' << y(random) << '\n';
    out.close();
    fs::rename(path.string() + ".part", path);
    return member;
}

// A fresh empty folder for one kind of run's pages.
std::string fresh_folder(const std::string& name)
{
    const fs::path folder = fs::path(pages_folder()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string();
}

void pages_against_r(benchmark::State& state, const char* mode)
{
    const long groups = state.range(0);
    const std::string member = pages_data(groups);
    const std::string program = (fs::path(pages_folder()) / (member + "_" + mode + ".qel")).string();
    {
        std::ofstream out(program);
        out << "libname b '" << pages_folder() << "';\nproc capability data=b." << member << " noprint;\n  by g;\n  var x y;\n"
            << "  spec lsl=7 14 usl=13 26;\n  histogram x y / normal(noprint);\nrun;\n";
    }
    const std::string rscript = qelbench::on_path("Rscript");
    qelbench::RepeatedRuns qel, r;
    for (auto _ : state) {
        // one folder for all runs of a kind: each writes the same files anew
        const std::string graphs = fresh_folder(std::string("qel_") + mode);
        std::vector<std::string> argv{QEL_RUNNER, "--graphics", mode, "--gpath", graphs, "--log", "/dev/null"};
        // statistical graphics as a report reads them: the HTML file with every graph
        if (std::string(mode) == "stat") argv.insert(argv.end(), {"--html", graphs + "/report.html"});
        argv.push_back(program);
        qel = qelbench::repeated_runs(argv);
        if (qel.status != 0) {
            state.SkipWithError("the qel step failed");
            return;
        }
        if (!rscript.empty())
            r = qelbench::repeated_runs(
                {rscript, QEL_PAGES_REFERENCE, (fs::path(pages_folder()) / (member + ".csv")).string(), fresh_folder("r")});
        state.SetIterationTime(qel.median_seconds);
    }
    state.SetComplexityN(groups);
    const double pages = 2.0 * static_cast<double>(groups);
    state.counters["pages"] = pages;
    qelbench::put_runs(state.counters, "qel", qel);
    state.counters["qel_ms_page"] = 1e3 * qel.median_seconds / pages;
    // memory that grows with the pages: peak against the smallest size run before
    static std::map<std::string, std::pair<double, double>> smallest;  // kind: pages, MB
    auto first = smallest.emplace(mode, std::make_pair(pages, qel.peak_mb)).first->second;
    if (pages > first.first) state.counters["qel_KB_page_grown"] = 1024.0 * (qel.peak_mb - first.second) / (pages - first.first);
    const fs::path report = fs::path(pages_folder()) / (std::string("qel_") + mode) / "report.html";
    if (fs::exists(report)) state.counters["html_MB"] = static_cast<double>(fs::file_size(report)) / 1e6;
    if (!rscript.empty() && r.status == 0) {
        qelbench::put_runs(state.counters, "R", r);
        state.counters["ratio_min"] = qel.min_seconds / r.min_seconds;
        state.counters["ratio_med"] = qel.median_seconds / r.median_seconds;
    }
}

void BM_PagesDeviceAgainstR(benchmark::State& state) { pages_against_r(state, "device"); }
void BM_PagesStatAgainstR(benchmark::State& state) { pages_against_r(state, "stat"); }

BENCHMARK(BM_PagesDeviceAgainstR)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_PagesStatAgainstR)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Complexity(benchmark::oN);

}  // namespace
