// Histogram binning of one variable without CLASS variables: unimerg (automatic midpoints,
// and given midpoints 0.1 wide) over a value list already built, as the reader leaves it,
// with about 100 distinct values and with every value distinct. Peer: R's hist() on the
// same values at the same breaks, timed by bench/hist_reference.R:
//   Rscript bench/hist_reference.R 10000000 few|many
// (it prints the seconds of hist() alone).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "bench/bench_paths.h"
#include "common/connection.h"
#include "plots/plots.h"
#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/services.h"
#include "records/plots.h"

namespace {

// The values of observation i: normal-looking by a fixed formula both programs share
// (the sum of three uniform-like terms), rounded to 0.1 when few.
double value_of(long i, bool few)
{
    const double u1 = static_cast<double>((i * 7919) % 1000003) / 1000003.0;
    const double u2 = static_cast<double>((i * 104729) % 1000033) / 1000033.0;
    const double u3 = static_cast<double>((i * 1299709) % 1000037) / 1000037.0;
    const double x = 10 + 2 * (u1 + u2 + u3 - 1.5);
    return few ? std::round(x * 10) / 10 : x;
}

struct Cell {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    qel::ProcedureContext c{};
    qel::PlotRequest request{};
    qel::ClassDescriptor d{};
    qel::ClassCell cell{};
    qel::CellBlock block{};
    qel::VariableWorkRecord record{};
    qel::StatementNode statement{};
    qel::OptionSlot options[260]{};
    qel::VariableNameRecord name{1, {'x'}};
    std::int32_t method = 1;
    std::vector<qel::ValueNode> nodes;
    double given[41];

    Cell(long n, bool few, bool given_points)
    {
        qel::connect_anchors(session.gcb(), nullptr);
        std::vector<double> values(static_cast<std::size_t>(n));
        for (long i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = value_of(i, few);
        std::sort(values.begin(), values.end());
        for (std::size_t i = 0; i < values.size();) {
            std::size_t j = i;
            while (j < values.size() && values[j] == values[i]) ++j;
            qel::ValueNode node{};
            qel::value_count(&node) = static_cast<std::int32_t>(j - i);
            node.key.value = values[i];
            nodes.push_back(node);
            i = j;
        }
        if (!nodes.empty()) qel::mark_list(nodes.data(), nodes.size(), sizeof(qel::ValueNode));
        record.n = static_cast<double>(n);
        record.value_tree = nodes.data();
        record.distinct_values = static_cast<std::int32_t>(nodes.size());
        record.saved_statistics[0] = 10;
        record.saved_statistics[1] = 1;
        record.saved_statistics[2] = values.front();
        record.saved_statistics[3] = values.back();
        c.run_pool = qel::xmpoolc(0, 1024, qel::PoolKind::run);
        c.cell_blocks_per_cell = 1;
        c.variable_count = 1;
        c.variable_names = &name;
        c.plot_request_count = 1;
        c.plot_requests = &request;
        c.statements = &statement;
        c.nice[0] = 1, c.nice[1] = 2, c.nice[2] = 2.5, c.nice[3] = 5, c.nice[4] = 10;
        statement.options = options;
        request.kind = qel::plot_histogram;
        request.statement = &statement;
        request.class_descriptor = &d;
        request.bin_method = &method;
        d.first_cell = &cell;
        d.key_cell = &cell;
        cell.cell_blocks = &block;
        cell.records = &record;
        if (given_points) {
            method = 0;
            for (int k = 0; k < 41; ++k) given[k] = 8 + 0.1 * k;
            options[18].given = 4;
            options[18].count = 41;
            options[18].ptr = given;
        }
    }
};

void binning(benchmark::State& state, bool few, bool given_points)
{
    Cell cell(state.range(0), few, given_points);
    for (auto _ : state) {
        cell.c.by_pool = qel::xmpoolc(0, 1024, qel::PoolKind::by_group);
        if (qel::unimerg(&cell.c) != 0) state.SkipWithError("binning failed");
        benchmark::DoNotOptimize(cell.block.bins);
        qel::xmpoold(cell.c.by_pool);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BinningFewDistinct(benchmark::State& state) { binning(state, true, false); }
void BM_BinningManyDistinct(benchmark::State& state) { binning(state, false, false); }
void BM_BinningGivenFewDistinct(benchmark::State& state) { binning(state, true, true); }
void BM_BinningGivenManyDistinct(benchmark::State& state) { binning(state, false, true); }

BENCHMARK(BM_BinningFewDistinct)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinningManyDistinct)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinningGivenFewDistinct)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinningGivenManyDistinct)->Arg(10000000)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- insets ----
// A comparative histogram of 12 panels on the recording device with and without an INSET
// DATA= data set of 1e5 rows in one BY group, which is read once per panel; each panel
// keeps one row (the others name another variable). The guard is the ratio of the two
// times in the same run (counter "ratio" on the inset case, target at most 2).
namespace {

std::string inset_bench_folder()
{
    static std::string folder;
    if (!folder.empty()) return folder;
    folder = (std::filesystem::temp_directory_path() / ("qel-inset-bench-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    std::ofstream data(folder + "/parts.csv");
    data << "x,c\n";
    for (long i = 0; i < 12000; ++i) data << value_of(i, false) << ',' << static_cast<char>('A' + i % 12) << '\n';
    std::ofstream notes(folder + "/notes.csv");
    notes << "_VAR_,c,_LABEL_,_VALUE_\n";
    for (long i = 0; i < 100000; ++i)
        notes << (i < 12 ? "x" : "other") << ',' << static_cast<char>('A' + i % 12) << ",Gauge " << i << ',' << i * 0.5 << '\n';
    return folder;
}

double run_comparative(bool inset)
{
    std::ostringstream log, listing;
    qelhost::Session session(&log, &listing);
    qelhost::set_graphics_mode(session, qelhost::GraphicsMode::device);
    session.graphics().device = "RECORD";
    session.graphics().gpath = inset_bench_folder() + "/graphs";
    qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
    const std::string program = "libname b '" + inset_bench_folder() +
                                "';\n"
                                "proc capability data=b.parts noprint; var x; class c;\n"
                                "  comphistogram x / nrows=4 ncols=3;\n" +
                                std::string(inset ? "  inset n mean data=b.notes / pos=ne;\n" : "") + "run;\n";
    const auto start = std::chrono::steady_clock::now();
    runner.run(program);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ComparativeWithInsetData(benchmark::State& state)
{
    double with = 0, without = 0;
    for (auto _ : state) {
        without += run_comparative(false);
        with += run_comparative(true);
    }
    state.counters["ratio"] = without > 0 ? with / without : 0;
}

}  // namespace

BENCHMARK(BM_ComparativeWithInsetData)->Iterations(3)->Unit(benchmark::kMillisecond);
