// The capability histogram drawn on the listing (LINEPRINTER, LINESIZE=132) with a fitted
// normal curve and a kernel density, and with the CDF, probability, Q-Q and P-P plots
// added, beside the same step without the plots: the
// difference is what the binning, the curves and the character grid cost. Sizes are
// observations, with about 1e3 distinct values (rounded to 0.01) or all distinct. The data
// files stay in the temporary folder named in data_folder().
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "procedure/entry.h"
#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/lang/program.h"
#include "records/connection.h"

namespace {

std::string data_folder()
{
    return (std::filesystem::temp_directory_path() / ("qel_bench_lineprinter_" + std::to_string(::getpid()))).string();
}

// x normal(10, 1), rounded to 0.01 (about 1e3 distinct values) or not.
std::string make_data(long n, bool few)
{
    const std::string dir = data_folder();
    std::filesystem::create_directories(dir);
    const std::string member = "lp_" + std::to_string(n) + (few ? "_few" : "_many");
    const std::string path = dir + "/" + member + ".csv";
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path);
        out << "x\n";
        std::mt19937_64 random(11);
        std::normal_distribution<double> normal(10.0, 1.0);
        out.precision(17);
        for (long i = 0; i < n; ++i) {
            double x = normal(random);
            if (few) x = std::round(x * 100.0) / 100.0;
            out << x << '\n';
        }
    }
    return member;
}

enum class Plots { none, histogram, five };

void run_step(benchmark::State& state, bool few, Plots plots)
{
    const bool plot = plots != Plots::none;
    const long n = state.range(0);
    const std::string member = make_data(n, few);
    const std::string program = "proc capability data=b." + member + " lineprinter noprint; var x; spec lsl=7 target=10 usl=13;" +
                                (plot ? " histogram x / normal kernel;" : "") +
                                (plots == Plots::five ? " cdfplot x / normal; probplot x / normal(mu=est sigma=est); qqplot x / "
                                                        "normal(mu=est sigma=est) pctlaxis(grid); ppplot x / normal(mu=est sigma=est);"
                                                      : "") +
                                " run;";
    for (auto _ : state) {
        std::ostringstream log, listing;
        qelhost::Session session(&log, &listing);
        std::string error;
        session.set_option("LINESIZE", "132", &error);
        session.data().libraries["B"] = data_folder();
        qel::connect_anchors(session.gcb(), nullptr);
        std::vector<qelhost::ProgramStatement> statements;
        qelhost::split_statements(session, program, &statements);
        session.step_source.program = program;
        for (const auto& st : statements)
            if (st.keyword != "RUN") session.step_source.statements.push_back({st.begin, st.end, st.line});
        const int rc = session.run_step(qel::qelcapab, "CAPABILITY");
        if (rc != 0) state.SkipWithError(("step ended with " + std::to_string(rc) + ": " + log.str()).c_str());
        if (plot && listing.str().find("+-") == std::string::npos) state.SkipWithError("no plot on the listing");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_LinePrinterHistogramFewValues(benchmark::State& state) { run_step(state, true, Plots::histogram); }
void BM_StepWithoutPlotFewValues(benchmark::State& state) { run_step(state, true, Plots::none); }
void BM_LinePrinterHistogramDistinct(benchmark::State& state) { run_step(state, false, Plots::histogram); }
void BM_StepWithoutPlotDistinct(benchmark::State& state) { run_step(state, false, Plots::none); }
// The histogram, CDF, probability, Q-Q and P-P plots of one variable.
void BM_LinePrinterFivePlotsFewValues(benchmark::State& state) { run_step(state, true, Plots::five); }
void BM_LinePrinterFivePlotsDistinct(benchmark::State& state) { run_step(state, false, Plots::five); }

BENCHMARK(BM_LinePrinterHistogramFewValues)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepWithoutPlotFewValues)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinePrinterHistogramDistinct)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepWithoutPlotDistinct)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinePrinterFivePlotsFewValues)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinePrinterFivePlotsDistinct)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
