// Fitted curves and kernel densities of one histogram cell: the qel runner on a program
// asking for a normal, a gamma (threshold 1) and a Weibull (threshold 1) curve and three
// normal kernels (C=MISE, 0.5 and SJPI), NOPLOT, on a generated CSV, beside R fitting the
// same (bench/fits_reference.R: MASS::fitdistr, density(), bw.SJ(method = "ste")) on the
// same file. The qel time is the whole run (reading, statistics, set-up); the R time is
// its fits and densities alone, so the ratio is on R's side:
//   build/bin/qel_bench --benchmark_filter=FitsAgainstR
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/processes.h"
#include "bench/bench_paths.h"

namespace {

std::string fits_folder() { return (std::filesystem::temp_directory_path() / "qel_bench_fits").string(); }

// 1.5 plus a sum of three uniform-like terms: a hump over [1.5, 7.5], many distinct values.
std::string make_fits_data(long n)
{
    const std::string dir = fits_folder();
    std::filesystem::create_directories(dir);
    const std::string member = "fits" + std::to_string(n);
    const std::string path = dir + "/" + member + ".csv";
    if (std::filesystem::exists(path)) return member;
    std::ofstream out(path + ".part");
    out << "x\n";
    char line[64];
    for (long i = 0; i < n; ++i) {
        const double u1 = static_cast<double>((i * 7919) % 1000003) / 1000003.0;
        const double u2 = static_cast<double>((i * 104729) % 1000033) / 1000033.0;
        const double u3 = static_cast<double>((i * 1299709) % 1000037) / 1000037.0;
        std::snprintf(line, sizeof line, "%.6f\n", 1.5 + 2 * (u1 + u2 + u3));
        out << line;
    }
    out.close();
    std::filesystem::rename(path + ".part", path);
    return member;
}

double r_fit_seconds(const std::string& csv)
{
    const std::string rscript = qelbench::on_path("Rscript");
    if (rscript.empty()) return -1;
    const std::string command = rscript + " " + QEL_FITS_REFERENCE + " " + csv + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    ::pclose(pipe);
    return seconds;
}

void BM_FitsAgainstR(benchmark::State& state)
{
    const long n = state.range(0);
    const std::string member = make_fits_data(n);
    const std::string dir = fits_folder();
    const std::string program_path = dir + "/" + member + ".qel";
    {
        std::ofstream program(program_path);
        program << "libname b '" << dir << "';\nproc capability data=b." << member << " noprint;\n  var x;\n"
                << "  histogram x / normal gamma(theta=1) weibull(theta=1) kernel(c=mise 0.5 sjpi) noplot;\nrun;\n";
    }
    qelbench::ProcessRun qel;
    for (auto _ : state) {
        qel = qelbench::median_of_three({QEL_RUNNER, "--graphics", "none", program_path});
        if (qel.status != 0) {
            state.SkipWithError("the qel step failed");
            return;
        }
        state.SetIterationTime(qel.seconds);
    }
    state.counters["qel_s"] = qel.seconds;
    const double r = r_fit_seconds(dir + "/" + member + ".csv");
    if (r > 0) {
        state.counters["R_fit_s"] = r;
        state.counters["ratio"] = qel.seconds / r;
    }
}

BENCHMARK(BM_FitsAgainstR)->Arg(1000000)->Arg(10000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
