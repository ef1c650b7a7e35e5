// Marks of many observations drawn to PNG through the real runner: a Q-Q plot of 10^6
// observations (10^4 marker calls of 100 points) and a CDF plot whose empirical step line
// has 10^6 distinct values. Peer: bench/marks_reference.R (qqnorm(x, pch=3) and
// plot(ecdf(x)) on R's cairo PNG device from the same CSV), run once by Rscript when it is
// on the PATH; counter "ratio" is our time over R's (target at most 1.5).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/processes.h"
#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "qelhost/qds/services.h"
#include "qelhost/lang/program.h"
#include "bench/bench_paths.h"

namespace {

constexpr long observations = 1000000;

// Distinct normal-looking values by a fixed formula: the sum of three uniform-like terms
// plus a tiny multiple of the index, so that no two are equal.
double mark_value(long i)
{
    const double u1 = static_cast<double>((i * 7919) % 1000003) / 1000003.0;
    const double u2 = static_cast<double>((i * 104729) % 1000033) / 1000033.0;
    const double u3 = static_cast<double>((i * 1299709) % 1000037) / 1000037.0;
    return 10 + 2 * (u1 + u2 + u3 - 1.5) + 1e-9 * static_cast<double>(i);
}

const std::string& marks_folder()
{
    static const std::string folder = [] {
        const auto d = std::filesystem::temp_directory_path() / ("qel_bench_marks_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::ofstream out(d / "big.csv");
        out.precision(17);
        out << "x\n";
        for (long i = 0; i < observations; ++i) out << mark_value(i) << '\n';
        return d.string();
    }();
    return folder;
}

struct RTimes {
    double qq = -1, cdf = -1, points = -1;
};

const RTimes& r_times()
{
    static const RTimes times = [] {
        RTimes t;
        const std::string rscript = qelbench::on_path("Rscript");
        if (rscript.empty()) return t;
        const std::string command = rscript + " " + QEL_MARKS_REFERENCE + " " + marks_folder() + "/big.csv 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return t;
        if (std::fscanf(pipe, "qq %lf s, cdf %lf s, points %lf s", &t.qq, &t.cdf, &t.points) != 3) t = RTimes{};
        ::pclose(pipe);
        return t;
    }();
    return times;
}

double run_plot(const std::string& statement)
{
    std::ostringstream log, listing;
    qelhost::Session session(&log, &listing);
    qelhost::set_graphics_mode(session, qelhost::GraphicsMode::device);
    session.graphics().device = "PNG";
    session.graphics().gpath = marks_folder() + "/graphs";
    qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
    const std::string program =
        "libname b '" + marks_folder() + "';\nproc capability data=b.big noprint; var x;\n  " + statement + "\nrun;\n";
    const auto start = std::chrono::steady_clock::now();
    const int status = runner.run(program);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

void marks(benchmark::State& state, const std::string& statement, double RTimes::*peer)
{
    const double r = r_times().*peer;
    double total = 0;
    for (auto _ : state) {
        const double s = run_plot(statement);
        if (s < 0) {
            state.SkipWithError("the program failed");
            return;
        }
        total += s;
    }
    if (r > 0 && state.iterations() > 0) {
        state.counters["r_seconds"] = r;
        state.counters["ratio"] = total / static_cast<double>(state.iterations()) / r;
    }
}

void BM_QqPlotMillionPng(benchmark::State& state) { marks(state, "qqplot x / normal(mu=est sigma=est);", &RTimes::qq); }
void BM_CdfPlotMillionPng(benchmark::State& state) { marks(state, "cdfplot x;", &RTimes::cdf); }

}  // namespace

BENCHMARK(BM_QqPlotMillionPng)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdfPlotMillionPng)->Iterations(3)->Unit(benchmark::kMillisecond);
