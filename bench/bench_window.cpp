// The histogram window headless at 1920 x 1080 with 2 000 bars: export of a PNG, a page
// printed to PDF, a size change (layout and drawing) and a pointer motion (bar search and
// tooltip) with 20 000 bars. Goals: export 150 ms, print 300 ms, resize 30 ms, motion 1 ms.
// bench/window_reference.R draws the same bars with R's hist() to png() (1920 x 1080) and
// pdf() (A4); when Rscript is on the PATH it runs once and export and print get R's time
// and the ratio (ours over R's) as counters.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "bench/processes.h"
#include "common/connection.h"
#include "qelhost/win/frame.h"
#include "bench/bench_paths.h"

namespace {

// R's seconds per picture by device ("png", "pdf"); empty without Rscript or when R fails.
const std::map<std::string, double>& r_seconds()
{
    static const std::map<std::string, double> times = [] {
        std::map<std::string, double> found;
        const std::string rscript = qelbench::on_path("Rscript");
        if (rscript.empty()) return found;
        const std::string command = rscript + " " + QEL_WINDOW_REFERENCE + " 2000 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return found;
        double png = -1, pdf = -1;
        if (std::fscanf(pipe, "png %lf s, pdf %lf s", &png, &pdf) == 2 && png > 0 && pdf > 0) found = {{"png", png}, {"pdf", pdf}};
        ::pclose(pipe);
        return found;
    }();
    return times;
}

void compare_with_r(benchmark::State& state, double seconds, const char* device)
{
    if (state.iterations() == 0) return;
    const auto& times = r_seconds();
    const auto it = times.find(device);
    if (it == times.end()) return;
    state.counters["R_ms"] = it->second * 1e3;
    state.counters["ratio"] = seconds / static_cast<double>(state.iterations()) / it->second;
}

double since(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string bars_list(int bars)
{
    std::ostringstream s;
    s.precision(17);
    s << "( ( DATA=(";
    const double width = 10.0 / bars;
    for (int i = 0; i < bars; ++i) {
        const double x = 5 + (i + 0.5) * width;
        s << x << ' ' << std::floor(1e6 * width * std::exp(-(x - 10) * (x - 10) / 2) / 2.5066282746310002) << ' ';
    }
    s << ") NAME=\"X\" NICEMIN=" << 5 + width / 2 << " NICEMAX=" << 15 - width / 2 << " NICEINC=" << width
      << " VSCALE=1 NOBS=1000000 INSET=(\"N\" 1000000) CURVES=( (TYPE=0 MU=10 SIGMA=1 DISPLAY=1) ) ) )";
    return s.str();
}

struct WindowBench {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    qelhost::WidgetWindow window;
    std::string folder;
    bool ok = false;
    explicit WindowBench(int bars)
    {
        qel::connect_anchors(session.gcb(), nullptr);
        char pattern[] = "/tmp/qelbenchXXXXXX";
        folder = mkdtemp(pattern);
        window.host.export_dir = window.host.print_dir = folder;
        qelhost::window_set_library("QELHELP", QEL_SHARE_DIR);  // the class's initial attributes
        ok = window.open(session, QEL_MODULE_DIR, 1920, 1080, "bench") && window.send("_SET_VARIABLES_", bars_list(bars)) == 0 &&
             window.send("_SET_BLAST_", "99") == 0;
    }
    ~WindowBench()
    {
        window.close();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

void BM_ExportPng(benchmark::State& state)
{
    WindowBench b(2000);
    if (!b.ok) return state.SkipWithError("no window");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (b.window.send("_EXPORT_", "\"e.png\" \"FORMAT=PNG\"") != 0) state.SkipWithError("the export failed");
        seconds += since(start);
    }
    compare_with_r(state, seconds, "png");
}
BENCHMARK(BM_ExportPng)->Unit(benchmark::kMillisecond);

void BM_PrintPdf(benchmark::State& state)
{
    WindowBench b(2000);
    if (!b.ok) return state.SkipWithError("no window");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        b.window.edit(1024, 1);
        seconds += since(start);
        state.PauseTiming();
        if (b.window.host.printed.empty()) state.SkipWithError("nothing was printed");
        for (const auto& f : b.window.host.printed) std::filesystem::remove(f);
        b.window.host.printed.clear();
        b.window.host.print_sequence = 0;
        state.ResumeTiming();
    }
    compare_with_r(state, seconds, "pdf");
}
BENCHMARK(BM_PrintPdf)->Unit(benchmark::kMillisecond);

void BM_Resize(benchmark::State& state)
{
    WindowBench b(2000);
    if (!b.ok) return state.SkipWithError("no window");
    int k = 0;
    for (auto _ : state) b.window.resize(1920 - (k++ % 2) * 20, 1080);
}
BENCHMARK(BM_Resize)->Unit(benchmark::kMillisecond);

void BM_PointerMotion(benchmark::State& state)
{
    WindowBench b(20000);
    if (!b.ok) return state.SkipWithError("no window");
    int k = 0;
    for (auto _ : state) b.window.motion(200 + (k++ % 1500), 900);
}
BENCHMARK(BM_PointerMotion)->Unit(benchmark::kMicrosecond);

}  // namespace
