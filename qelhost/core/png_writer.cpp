// PNG files from pixel words, through libpng.
#include "qelhost/core/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

namespace qelhost {

namespace {

struct EncodeState {
    PngSink sink;
    void* closure;
    bool sink_failed;
    char message[160];
};

void write_bytes(png_structp png, png_bytep data, png_size_t size)
{
    auto* state = static_cast<EncodeState*>(png_get_io_ptr(png));
    if (!state->sink(state->closure, data, size)) {
        state->sink_failed = true;
        png_error(png, "the bytes could not be written");
    }
}

void flush_nothing(png_structp) {}

// libpng's errors end in a jump back to encode_rows; only plain data lies between.
void on_error(png_structp png, png_const_charp message)
{
    auto* state = static_cast<EncodeState*>(png_get_error_ptr(png));
    std::strncpy(state->message, message != nullptr ? message : "libpng failed", sizeof state->message - 1);
    state->message[sizeof state->message - 1] = '\0';
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

bool all_opaque(const PngPicture& picture)
{
    for (int y = 0; y < picture.height; ++y) {
        const std::uint32_t* p = picture.pixels + static_cast<std::size_t>(y) * picture.stride_words;
        for (int x = 0; x < picture.width; ++x)
            if ((p[x] >> 24) != 0xFF) return false;
    }
    return true;
}

void convert_row(const std::uint32_t* p, int width, bool rgb, unsigned char* out)
{
    if (rgb) {
        // one 4-byte store a pixel, R G B then a byte the next pixel overwrites (the row
        // holds four bytes a pixel): several times faster than three byte stores
        for (int x = 0; x < width; ++x, out += 3) {
            const std::uint32_t v = p[x];
            const unsigned char rgbx[4] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                           static_cast<unsigned char>(v), 0};
            std::memcpy(out, rgbx, 4);
        }
        return;
    }
    for (int x = 0; x < width; ++x, out += 4) {
        const std::uint32_t v = p[x];
        const unsigned a = v >> 24;
        unsigned c[3] = {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF};
        // the file keeps straight colour, the surface premultiplied colour
        for (unsigned& k : c) k = a == 0 ? 0 : (k * 255 + a / 2) / a;
        out[0] = static_cast<unsigned char>(c[0] > 255 ? 255 : c[0]);
        out[1] = static_cast<unsigned char>(c[1] > 255 ? 255 : c[1]);
        out[2] = static_cast<unsigned char>(c[2] > 255 ? 255 : c[2]);
        out[3] = static_cast<unsigned char>(a);
    }
}

// The part that libpng may jump out of: plain data only.
bool encode_rows(png_structp png, png_infop info, const PngPicture& picture, bool rgb, unsigned char* row)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, png_get_io_ptr(png), write_bytes, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, picture.rows_repeat ? PNG_FILTER_UP : PNG_FILTER_NONE);
    if (picture.rows_repeat) png_set_compression_strategy(png, Z_RLE);
    // the fastest level: on a flat-colour page it takes under half the default's time for a
    // file a fifth larger
    else png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
        convert_row(picture.pixels + static_cast<std::size_t>(y) * picture.stride_words, picture.width, rgb, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

bool encode_png(const PngPicture& picture, PngSink sink, void* closure, std::string* why)
{
    if (picture.pixels == nullptr || picture.width < 1 || picture.height < 1 || picture.stride_words < static_cast<std::size_t>(picture.width)) {
        *why = "the picture is empty";
        return false;
    }
    const bool rgb = picture.opaque || all_opaque(picture);
    const std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[static_cast<std::size_t>(picture.width) * 4]);
    EncodeState state{sink, closure, false, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = row != nullptr && info != nullptr;
    if (ok) {
        png_set_write_fn(png, &state, write_bytes, flush_nothing);
        ok = encode_rows(png, info, picture, rgb, row.get());
    }
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!ok) {
        if (row == nullptr || info == nullptr) *why = "out of memory";
        else if (!state.sink_failed) *why = state.message;
        // a sink that failed keeps its own reason
    }
    return ok;
}

}  // namespace qelhost
