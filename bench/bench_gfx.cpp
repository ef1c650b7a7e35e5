// One busy page drawn through the host graphics library and written as PNG, SVG and PDF,
// and the recording alone (the RECORD device): 1e5 ggdraw segments, 1e3 ggfill
// rectangles and 2e3 texts. bench/gfx_reference.R draws the same primitives, read from
// the CSV this benchmark writes, with R's cairo devices; when Rscript is on the PATH it is
// run once in the same run and each format gets R's time and the ratio as counters.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "bench/bench_paths.h"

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

// R's seconds per page by format ("png", "svg", "pdf"), from one run of the R peer; empty
// without Rscript or when the peer fails.
const std::map<std::string, double>& r_seconds()
{
    static const std::map<std::string, double> times = [] {
        std::map<std::string, double> found;
        const std::string rscript = qelbench::on_path("Rscript");
        if (rscript.empty()) return found;
        const std::string command = rscript + " " + QEL_GFX_REFERENCE + " " + folder() + "/primitives.csv 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return found;
        double png = -1, svg = -1, pdf = -1;
        if (std::fscanf(pipe, "png %lf s, svg %lf s, pdf %lf s", &png, &svg, &pdf) == 3 && png > 0 && svg > 0 && pdf > 0)
            found = {{"png", png}, {"svg", svg}, {"pdf", pdf}};
        ::pclose(pipe);
        return found;
    }();
    return times;
}

void draw_page(benchmark::State& state, const char* device, const char* r_format = nullptr)
{
    const Primitives& p = primitives();
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    const qel::HostRoutines& r = *session.gcb()->routines;
    qelhost::GraphicsServices& g = session.graphics();
    g.add_test_devices();  // the recording device is one of the pages timed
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
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        char field[8];
        std::int32_t number = 0;
        std::string description(256, ' ');
        r.ggoseg(0, 256, catalog, &number, field, "BENCH   ", nullptr, description.data(), 1, 0, 0, nullptr, 0);
        for (std::size_t i = 0; i < p.lines.size(); i += 4)
            r.ggdraw(0, p.lines[i], p.lines[i + 1], p.lines[i + 2], p.lines[i + 3], 1, black);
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
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // one page per run: the segments of earlier runs are let go
        g.segments.clear();
    }
    state.SetLabel(folder() + "/primitives.csv");
    if (r_format == nullptr || state.iterations() == 0) return;
    const auto& times = r_seconds();
    const auto it = times.find(r_format);
    if (it == times.end()) return;
    state.counters["R_ms"] = it->second * 1e3;
    state.counters["ratio"] = seconds / static_cast<double>(state.iterations()) / it->second;
}

void BM_GfxPagePng(benchmark::State& state) { draw_page(state, "PNG", "png"); }
void BM_GfxPageSvg(benchmark::State& state) { draw_page(state, "SVG", "svg"); }
void BM_GfxPagePdf(benchmark::State& state) { draw_page(state, "PDF", "pdf"); }
void BM_GfxPageRecord(benchmark::State& state) { draw_page(state, "TESTHW"); }

BENCHMARK(BM_GfxPagePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GfxPageSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GfxPagePdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GfxPageRecord)->Unit(benchmark::kMillisecond);

}  // namespace
