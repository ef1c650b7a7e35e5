// One busy page drawn through the host graphics library and written as PNG, SVG and PDF,
// and the recording alone (the RECORD device): 1e5 ggdraw segments, 1e3 ggfill
// rectangles and 2e3 texts. bench/gfx_reference.R draws the same primitives, read from
// the CSV this benchmark writes (its path is printed in the counters' label), with R's
// cairo devices:  Rscript bench/gfx_reference.R /tmp/qel_bench_gfx_PID/primitives.csv
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"

namespace {

namespace fs = std::filesystem;

struct Primitives {
    std::vector<double> lines;  // x1 y1 x2 y2
    std::vector<double> boxes;  // x1 y1 x2 y2
    std::vector<double> texts;  // x y
};

const Primitives& primitives()
{
    static Primitives p = [] {
        Primitives made;
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> u(0, 100);
        for (int i = 0; i < 100000; ++i)
            for (int k = 0; k < 4; ++k) made.lines.push_back(u(random));
        for (int i = 0; i < 1000; ++i) {
            const double x = u(random), y = u(random);
            made.boxes.insert(made.boxes.end(), {x, y, x + u(random) / 20, y + u(random) / 20});
        }
        for (int i = 0; i < 2000; ++i) made.texts.insert(made.texts.end(), {u(random), u(random)});
        return made;
    }();
    return p;
}

std::string folder()
{
    static std::string dir = [] {
        const fs::path d = fs::temp_directory_path() / ("qel_bench_gfx_" + std::to_string(::getpid()));
        fs::create_directories(d);
        // the same primitives for the R peer, in percent of the page
        std::ofstream out(d / "primitives.csv");
        out.precision(17);
        out << "kind,x1,y1,x2,y2\n";
        const Primitives& p = primitives();
        for (std::size_t i = 0; i < p.lines.size(); i += 4)
            out << "line," << p.lines[i] << ',' << p.lines[i + 1] << ',' << p.lines[i + 2] << ',' << p.lines[i + 3] << '\n';
        for (std::size_t i = 0; i < p.boxes.size(); i += 4)
            out << "box," << p.boxes[i] << ',' << p.boxes[i + 1] << ',' << p.boxes[i + 2] << ',' << p.boxes[i + 3] << '\n';
        for (std::size_t i = 0; i < p.texts.size(); i += 2) out << "text," << p.texts[i] << ',' << p.texts[i + 1] << ",,\n";
        return d.string();
    }();
    return dir;
}

void draw_page(benchmark::State& state, const char* device)
{
    const Primitives& p = primitives();
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    const qel::HostRoutines& r = *session.gcb()->routines;
    qelhost::GraphicsServices& g = session.graphics();
    g.gpath = folder();
    g.device = device;
    qel::GraphicsState* gs = r.ggznew(session.gcb()->task);
    if (r.gginit(gs) != 0) {
        state.SkipWithError("gginit failed");
        return;
    }
    void* catalog = nullptr;
    r.ggadcat(0, "        ", (4 << 16) | 4, "GSEG", &catalog, 4, 1);
    const int black = r.ggcnum("BLACK   "), grey = r.ggcnum("LIGRAY  ");
    const char label[] = "Widths 12.5";
    for (auto _ : state) {
        char field[8];
        std::int32_t number = 0;
        std::string description(256, ' ');
        r.ggoseg(0, 256, catalog, &number, field, "BENCH   ", nullptr, description.data(), 1, 0, 0, nullptr, 0);
        for (std::size_t i = 0; i < p.lines.size(); i += 4) r.ggdraw(0, p.lines[i], p.lines[i + 1], p.lines[i + 2], p.lines[i + 3], 1, black);
        for (std::size_t i = 0; i < p.boxes.size(); i += 4)
            r.ggfill(0, p.boxes[i], p.boxes[i + 1], p.boxes[i + 2], p.boxes[i + 3], "S       ", grey, 1, black, 1, 1);
        for (std::size_t i = 0; i < p.texts.size(); i += 2) {
            qel::TextSpec spec{};
            r.ggstri(&spec);
            spec.x = static_cast<float>(p.texts[i]);
            spec.y = static_cast<float>(p.texts[i + 1]);
            spec.text = label;
            spec.length = static_cast<std::int16_t>(sizeof label - 1);
            r.ggstr(0, &spec);
        }
        if (r.ggcseg(0) != 0) state.SkipWithError("ggcseg failed");
        // one page per run: the segments of earlier runs are let go
        g.segments.clear();
    }
    state.SetLabel(folder() + "/primitives.csv");
}

void BM_GfxPagePng(benchmark::State& state) { draw_page(state, "PNG"); }
void BM_GfxPageSvg(benchmark::State& state) { draw_page(state, "SVG"); }
void BM_GfxPagePdf(benchmark::State& state) { draw_page(state, "PDF"); }
void BM_GfxPageRecord(benchmark::State& state) { draw_page(state, "TESTHW"); }

BENCHMARK(BM_GfxPagePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GfxPageSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GfxPagePdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GfxPageRecord)->Unit(benchmark::kMillisecond);

}  // namespace
