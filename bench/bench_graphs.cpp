// Statistical graphs of many observations through the real runner, to the HTML report and
// PNG files: a histogram with a normal curve of 10^6 values and normal Q-Q plots of 10^5
// and 10^6 values. Peer: bench/graphs_reference.R (hist() + curve() and qqnorm() into svg()
// and png() from the same CSVs), run once by Rscript when it is on the PATH. Counters:
// "ratio" (our time over R's, target at most 1.0), the HTML report's size in MB (the SVG
// keeps one marker per pixel) and the peak resident size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "bench/processes.h"
#include "bench/bench_paths.h"

namespace {

// Distinct normal-looking values by a fixed formula (a sum of three uniform-like terms).
double graph_value(long i)
{
    const double u1 = static_cast<double>((i * 7919) % 1000003) / 1000003.0;
    const double u2 = static_cast<double>((i * 104729) % 1000033) / 1000033.0;
    const double u3 = static_cast<double>((i * 1299709) % 1000037) / 1000037.0;
    return 10 + 2 * (u1 + u2 + u3 - 1.5) + 1e-9 * static_cast<double>(i);
}

const std::string& graphs_folder()
{
    static const std::string folder = [] {
        const auto d = std::filesystem::temp_directory_path() / ("qel_bench_graphs_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        for (auto [name, count] : {std::pair{"big.csv", 1000000L}, {"mid.csv", 100000L}}) {
            std::ofstream out(d / name);
            out.precision(17);
            out << "x\n";
            for (long i = 0; i < count; ++i) out << graph_value(i) << '\n';
        }
        return d.string();
    }();
    return folder;
}

struct RTimes {
    double hist = -1, qq5 = -1, qq6 = -1;
};

const RTimes& r_times()
{
    static const RTimes times = [] {
        RTimes t;
        const std::string rscript = qelbench::on_path("Rscript");
        if (rscript.empty()) return t;
        const std::string command = rscript + " " + QEL_GRAPHS_REFERENCE + " " + graphs_folder() + " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return t;
        if (std::fscanf(pipe, "hist %lf s, qq5 %lf s, qq6 %lf s", &t.hist, &t.qq5, &t.qq6) != 3) t = RTimes{};
        ::pclose(pipe);
        return t;
    }();
    return times;
}

void graphs(benchmark::State& state, const char* data, const std::string& statement, double RTimes::*peer)
{
    const std::string folder = graphs_folder();
    const std::string program = folder + "/" + std::string(data) + ".qel";
    std::ofstream(program) << "libname b '" << folder << "';\nproc capability data=b." << data << " noprint;\n  var x;\n  " << statement
                           << "\nrun;\n";
    const std::string html = folder + "/" + data + ".html";
    const std::vector<std::string> argv = {QEL_RUNNER, "--html", html, "--gpath", folder + "/graphs", program};
    const double r = r_times().*peer;
    double total = 0, peak = 0;
    for (auto _ : state) {
        const qelbench::ProcessRun run = qelbench::run_process(argv);
        if (run.status != 0) {
            state.SkipWithError("the program failed");
            return;
        }
        total += run.seconds;
        peak = std::max(peak, run.peak_mb);
    }
    std::error_code ec;
    state.counters["html_mb"] = static_cast<double>(std::filesystem::file_size(html, ec)) / 1e6;
    state.counters["peak_mb"] = peak;
    if (r > 0 && state.iterations() > 0) {
        state.counters["r_seconds"] = r;
        state.counters["ratio"] = total / static_cast<double>(state.iterations()) / r;
    }
}

void BM_HistogramNormalMillion(benchmark::State& state) { graphs(state, "big", "histogram x / normal(mu=est sigma=est);", &RTimes::hist); }
void BM_QqPlotHundredThousand(benchmark::State& state) { graphs(state, "mid", "qqplot x / normal(mu=est sigma=est);", &RTimes::qq5); }
void BM_QqPlotMillion(benchmark::State& state) { graphs(state, "big", "qqplot x / normal(mu=est sigma=est);", &RTimes::qq6); }

}  // namespace

BENCHMARK(BM_HistogramNormalMillion)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QqPlotHundredThousand)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QqPlotMillion)->Iterations(3)->Unit(benchmark::kMillisecond);
