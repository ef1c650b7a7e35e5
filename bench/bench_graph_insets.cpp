// A comparative histogram of 100 cells, each with a 10-row InsetData box and a proportion
// strip, drawn by the host to inline SVG and to a PNG file. Peer: bench/graph_insets_reference.R
// (100 hist() panels with a 10-row legend() each, to svg() and png()), run once by Rscript
// when it is on the PATH; counter "ratio" is our time over R's (target at most 1.0).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "qelhost/gfx/scene.h"
#include "qelhost/qds/graphs/graphs.h"
#include "bench/bench_paths.h"

namespace {

double r_seconds()
{
    // The static initialiser runs the script on the first call and keeps the result, -1 included,
    // so later calls start no second process.
    static const double seconds = [] {
        const std::string rscript = qelbench::on_path("Rscript");
        if (rscript.empty()) return -1.0;
        FILE* pipe = ::popen((rscript + " " + QEL_GRAPH_INSETS_REFERENCE + " 2>/dev/null").c_str(), "r");
        if (pipe == nullptr) return -1.0;
        double s = -1;
        // The script must print the word graphs before its number; with other output nothing is
        // converted and s goes back to -1.
        if (std::fscanf(pipe, "graphs %lf s", &s) != 1) s = -1;
        ::pclose(pipe);
        return s;
    }();
    return seconds;
}

// Builds both input tables and the graph record in memory, so the benchmark times only scene
// building and drawing, with no procedure run. The graph points at the two tables of this same
// object, so a copy would still refer to the tables of the original.
struct Comparative {
    qelhost::TableInstance bins, insets;
    qelhost::GraphRecord graph;
    Comparative()
    {
        bins.columns.resize(4);
        const char* names[] = {"Class1", "Class2", "BinX", "BinCount"};
        for (int i = 0; i < 4; ++i) {
            bins.columns[static_cast<std::size_t>(i)].name = names[i];
            // The two class columns are text and the two bin columns numeric. The cells below
            // follow this: each holds a number and a string, and the one its column does not use
            // is left 0 or empty.
            bins.columns[static_cast<std::size_t>(i)].type = i < 2 ? qel::column_type_char : qel::column_type_double;
        }
        insets.name = "InsetData";
        insets.columns.resize(11);
        insets.columns[0].name = "Cprop";
        for (int k = 1; k <= 10; ++k) {
            qelhost::TableColumn& c = insets.columns[static_cast<std::size_t>(k)];
            c.name = "InsetRow" + std::to_string(k);
            c.label = "Row " + std::to_string(k);
            c.type = qel::column_type_char;
        }
        // Ten by ten cells give 800 bin rows and 100 inset rows, both in the same order of r, then
        // c.
        for (int r = 0; r < 10; ++r)
            for (int c = 0; c < 10; ++c) {
                // Bins are 0.25 apart from 9.0, with counts from 0 to 12 that vary by cell: r = 2,
                // c = 3, b = 4 gives x = 10.0 and (28 + 5) % 13 = 7.
                for (int b = 0; b < 8; ++b)
                    bins.rows.push_back({{0, "R" + std::to_string(r)},
                                         {0, "C" + std::to_string(c)},
                                         {9.0 + b * 0.25, ""},
                                         {static_cast<double>((b * 7 + r + c) % 13), ""}});
                // One number for the proportion, 0.01 as each cell is one of 100, then ten texts,
                // to match the 11 columns. k = 7 gives "11.000000".
                std::vector<qelhost::CellValue> row = {{0.01, ""}};
                for (int k = 1; k <= 10; ++k) row.push_back({0, std::to_string(10.0 + k / 7.0)});
                insets.rows.push_back(row);
            }
        graph.name = "CompHistogram";
        graph.template_path = "vq.capab.Graphics.CompHistogram";
        graph.data = {&bins, &insets};
        // The 10 rows and 10 columns given here must agree with the loops that filled the tables.
        graph.dynamics = {{"_NROWS", 3, "", 10}, {"_NCOLS", 3, "", 10}, {"_INSETTITLE", 66, "Lot", 0}, {"_INSETBORDER", 13, "1", 1}};
    }
};

void BM_ComparativeHistogramWithCellInsets(benchmark::State& state)
{
    const Comparative data;
    // The process id in the name keeps benchmark runs going on at the same time from writing to
    // one file.
    const std::string png = (std::filesystem::temp_directory_path() / ("qel_bench_graphs_" + std::to_string(::getpid()) + ".png")).string();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        qelhost::Scene scene;
        std::vector<qelhost::GraphNote> notes;
        std::string why;
        // The scene has to be built before it can be written; if building fails, the PNG step is
        // not tried.
        if (!qelhost::build_graph_scene(data.graph, &scene, &notes) || !qelhost::scene_png(scene, png, &why)) {
            state.SkipWithError("the graph was not drawn");
            return;
        }
        // The same scene is drawn a second time as SVG, and passing the result on keeps the
        // compiler from dropping the call.
        benchmark::DoNotOptimize(qelhost::scene_svg(scene));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // With an error code, remove reports a failure there and does not throw.
    std::error_code ec;
    std::filesystem::remove(png, ec);
    // total is a sum over the passes, so it is divided by their number first: 10 s over 5 passes
    // against 4 s for R gives 0.5.
    if (const double r = r_seconds(); r > 0 && state.iterations() > 0) {
        state.counters["r_seconds"] = r;
        state.counters["ratio"] = total / static_cast<double>(state.iterations()) / r;
    }
}

}  // namespace

BENCHMARK(BM_ComparativeHistogramWithCellInsets)->Iterations(5)->Unit(benchmark::kMillisecond);
