// Queries over what the graphics library recorded and rendered: the primitives of a
// segment, and pixels of a PNG file read back with cairo.
#pragma once
#include <cairo.h>

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "qelhost/gfx/services.h"

namespace qeltest {

// A fresh folder (for graph catalogs), removed with everything in it afterwards.
struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qelgfx-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr) path = std::filesystem::canonical(buffer.data());
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// The primitives of a segment with every marker batch read as its markers, one record each,
// in drawing order.
inline std::deque<qelhost::Primitive> drawn_primitives(const qelhost::GraphSegment& segment)
{
    std::deque<qelhost::Primitive> drawn;
    for (const auto& p : segment.primitives) {
        if (p.kind != qelhost::PrimitiveKind::marker) drawn.push_back(p);
        else
            for (std::size_t i = 0; i < qelhost::marker_count(p); ++i) drawn.push_back(qelhost::single_marker(p, i));
    }
    return drawn;
}

// The primitives of a kind; markers one by one. A test's pages are small: the markers read
// out of batches are kept until the test program ends, so the pointers stay valid.
inline std::vector<const qelhost::Primitive*> primitives_of(const qelhost::GraphSegment& segment, qelhost::PrimitiveKind kind)
{
    static std::deque<qelhost::Primitive> markers;
    std::vector<const qelhost::Primitive*> found;
    for (const auto& p : segment.primitives) {
        if (p.kind != kind) continue;
        if (p.kind != qelhost::PrimitiveKind::marker) {
            found.push_back(&p);
            continue;
        }
        for (std::size_t i = 0; i < qelhost::marker_count(p); ++i) {
            markers.push_back(qelhost::single_marker(p, i));
            found.push_back(&markers.back());
        }
    }
    return found;
}

// The segments of the session that were written to files, in order.
inline std::vector<const qelhost::GraphSegment*> rendered_segments(const qelhost::GraphicsServices& g)
{
    std::vector<const qelhost::GraphSegment*> found;
    for (const auto& s : g.segments)
        if (s->rendered) found.push_back(s.get());
    return found;
}

// A PNG file read back: width, height and one 0xRRGGBB word per pixel.
struct PngImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    bool load(const std::string& path)
    {
        cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
        bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
        if (ok) {
            cairo_surface_flush(surface);
            width = cairo_image_surface_get_width(surface);
            height = cairo_image_surface_get_height(surface);
            const int stride = cairo_image_surface_get_stride(surface);
            const unsigned char* data = cairo_image_surface_get_data(surface);
            const cairo_format_t format = cairo_image_surface_get_format(surface);
            pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    std::uint32_t word = 0;
                    if (format == CAIRO_FORMAT_RGB24 || format == CAIRO_FORMAT_ARGB32) {
                        word = *reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x);
                    }
                    pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = word & 0xFFFFFFu;
                }
            }
        }
        cairo_surface_destroy(surface);
        return ok;
    }
    std::uint32_t at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFu;
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
    // Each channel within `tolerance` of the expected colour.
    bool near(int x, int y, std::uint32_t expected, int tolerance = 8) const
    {
        const std::uint32_t got = at(x, y);
        for (int shift = 0; shift <= 16; shift += 8) {
            const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((expected >> shift) & 0xFF);
            if (std::abs(a - b) > tolerance) return false;
        }
        return true;
    }
    // Darker than mid grey.
    bool ink(int x, int y) const
    {
        const std::uint32_t p = at(x, y);
        return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 128;
    }
    // The bounding box of the ink inside a window: {x0, y0, x1, y1}, or all -1.
    std::array<int, 4> ink_box(int x0, int y0, int x1, int y1) const
    {
        std::array<int, 4> box{-1, -1, -1, -1};
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if (!ink(x, y)) continue;
                if (box[0] < 0 || x < box[0]) box[0] = x;
                if (box[1] < 0 || y < box[1]) box[1] = y;
                if (x > box[2]) box[2] = x;
                if (y > box[3]) box[3] = y;
            }
        }
        return box;
    }
};

}  // namespace qeltest
