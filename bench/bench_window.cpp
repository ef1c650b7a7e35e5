// The histogram window headless at 1920 x 1080 with 2 000 bars: export of a PNG, a page
// printed to PDF, a size change (layout and drawing) and a pointer motion (bar search and
// tooltip) with 20 000 bars. bench/widget_reference.R times R's hist() to png() for the same
// bars; R's pdf() device serves for the page.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/connection.h"
#include "qelhost/win/frame.h"

namespace {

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
    for (auto _ : state) b.window.send("_EXPORT_", "\"e.png\" \"FORMAT=PNG\"");
}
BENCHMARK(BM_ExportPng)->Unit(benchmark::kMillisecond);

void BM_PrintPdf(benchmark::State& state)
{
    WindowBench b(2000);
    if (!b.ok) return state.SkipWithError("no window");
    for (auto _ : state) {
        b.window.edit(1024, 1);
        state.PauseTiming();
        for (const auto& f : b.window.host.printed) std::filesystem::remove(f);
        b.window.host.printed.clear();
        b.window.host.print_sequence = 0;
        state.ResumeTiming();
    }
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
