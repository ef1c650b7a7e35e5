// One drawn 640 x 480 page (a histogram with a fitted curve, limits and an inset) written as
// a PNG file: through libpng with no row filter, as the host writes pages, against cairo's
// own PNG writer (adaptive filters), which wrote them before. Counter: the file's bytes.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "qelhost/core/png_writer.h"
#include "qelhost/core/whole_file.h"

namespace {

// Builds the same picture on each call, so both benchmarks encode identical pixels. The caller
// owns the returned surface and must destroy it.
cairo_surface_t* drawn_page()
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 480);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // bars
    for (int i = 0; i < 12; ++i) {
        // A bell shape centred between bars 5 and 6. For i = 5 the exponent is about -0.026, so
        // the height is about 292 and the bar's top lies near y = 108.
        const double height = 300 * std::exp(-0.5 * std::pow((i - 5.5) / 2.2, 2));
        cairo_rectangle(cr, 60 + 45 * i, 400 - height, 45, height);
        cairo_set_source_rgb(cr, 0.63, 0.71, 0.84);
        // Filling with preserve keeps the rectangle as the current path, which the outline's
        // stroke below then uses and clears.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.2, 0.3, 0.5);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    // the curve, the limits, the frame
    cairo_set_source_rgb(cr, 0, 0.35, 0.65);
    // This width stays in force for the limits and the frame too.
    cairo_set_line_width(cr, 2);
    for (int x = 60; x <= 600; x += 2) {
        const double y = 400 - 310 * std::exp(-0.5 * std::pow((x - 330) / 100.0, 2));
        if (x == 60) cairo_move_to(cr, x, y);
        else cairo_line_to(cr, x, y);
    }
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.7, 0.1, 0.1);
    // Both lines are gathered into one path, so a single stroke draws them.
    for (double x : {80.0, 580.0}) {
        cairo_move_to(cr, x, 30);
        cairo_line_to(cr, x, 400);
    }
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 50.5, 20.5, 570, 380);
    cairo_stroke(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    for (int i = 0; i < 10; ++i) {
        cairo_move_to(cr, 60 + 60 * i, 420);
        // Four characters of the six-decimal text: 7.2 gives "7.20" and 12.6 gives "12.6".
        cairo_show_text(cr, std::to_string(7.2 + 0.6 * i).substr(0, 4).c_str());
    }
    for (const char* line : {"Cpk 1.011725", "Mean 10.05587", "Std Deviation 0.970005"}) {
        static int row = 0;
        // The counter lives on between calls, but each page draws three lines, so the remainder
        // starts again at 0 and every page has the same layout.
        cairo_move_to(cr, 70, 45 + 18 * (row++ % 3));
        cairo_show_text(cr, line);
    }
    cairo_destroy(cr);
    // Pending drawing must reach the image before its pixels are read directly through the data
    // pointer.
    cairo_surface_flush(surface);
    return surface;
}

std::string page_path()
{
    // The process id keeps concurrent runs apart. Both benchmarks in one process share this path,
    // so each removes its file when done.
    return (std::filesystem::temp_directory_path() / ("qel_bench_png_" + std::to_string(getpid()) + ".png")).string();
}

// Each page a new file, as in a run: a file that replaces one is also synced to the disk.
void new_file(benchmark::State& state, const std::string& path)
{
    // The removal is kept out of the measured time. On the first pass there may be no file, which
    // remove accepts.
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
}

bool to_file(void* closure, const unsigned char* data, std::size_t size)
{
    return qelhost::whole_file_write(static_cast<qelhost::WholeFile*>(closure), data, size);
}

// Adapts to_file to cairo's callback type: a failed write becomes an error status, which makes
// cairo's writer report failure.
cairo_status_t to_whole_file(void* closure, const unsigned char* data, unsigned int size)
{
    return to_file(closure, data, size) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

void BM_PngPageLibpng(benchmark::State& state)
{
    cairo_surface_t* page = drawn_page();
    const std::string path = page_path();
    qelhost::PngPicture picture;
    // Points into the surface's own memory, so the page must stay alive until the last encoding.
    picture.pixels = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(page));
    picture.width = 640;
    picture.height = 480;
    // Cairo gives the stride in bytes and may pad rows, so it is asked for rather than taken from
    // the width; 2560 bytes would be 640 words.
    picture.stride_words = static_cast<std::size_t>(cairo_image_surface_get_stride(page)) / 4;
    for (auto _ : state) {
        new_file(state, path);
        qelhost::WholeFile file;
        std::string why;
        // The order matters: begin, encode, commit. The first failure skips the later steps and
        // leaves its reason for the error report.
        if (!qelhost::whole_file_begin(&file, path, 0666, &why) || !qelhost::encode_png(picture, to_file, &file, &why) ||
            !qelhost::whole_file_commit(&file, &why))
            state.SkipWithError(why.c_str());
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    cairo_surface_destroy(page);
}
BENCHMARK(BM_PngPageLibpng)->Unit(benchmark::kMillisecond);

void BM_PngPageCairo(benchmark::State& state)
{
    cairo_surface_t* page = drawn_page();
    const std::string path = page_path();
    for (auto _ : state) {
        new_file(state, path);
        qelhost::WholeFile file;
        std::string why;
        // The same begin and commit surround cairo's writer, so the two timings differ in the
        // encoding and its stream of writes.
        if (!qelhost::whole_file_begin(&file, path, 0666, &why) ||
            cairo_surface_write_to_png_stream(page, to_whole_file, &file) != CAIRO_STATUS_SUCCESS ||
            !qelhost::whole_file_commit(&file, &why))
            state.SkipWithError("the page could not be written");
    }
    // Read before the removal below; it is the size of the file from the last iteration.
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    cairo_surface_destroy(page);
}
BENCHMARK(BM_PngPageCairo)->Unit(benchmark::kMillisecond);

}  // namespace
