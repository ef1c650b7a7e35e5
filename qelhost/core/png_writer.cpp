// PNG files from pixel words, through libpng.
#include "qelhost/core/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <exception>
#include <thread>

#include "qelhost/core/stop_signals.h"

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
        // one 4-byte store a pixel, R G B then a byte the next pixel overwrites: several
        // times faster than three byte stores; the last pixel stays within the row
        int x = 0;
        for (; x + 1 < width; ++x, out += 3) {
            const std::uint32_t v = p[x];
            const unsigned char rgbx[4] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                           static_cast<unsigned char>(v), 0};
            std::memcpy(out, rgbx, 4);
        }
        out[0] = static_cast<unsigned char>(p[x] >> 16);
        out[1] = static_cast<unsigned char>(p[x] >> 8);
        out[2] = static_cast<unsigned char>(p[x]);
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

// The image data of a picture deflated ahead of libpng: the rows (each after its filter
// byte, none) in two halves at once, the lower half by a thread of its own. Deflating is
// most of a page's time; each half is a raw deflate stream, the upper one ending on a byte
// boundary without a final block, so the two joined make one stream (with the zlib header
// and the whole's Adler-32 around them).
struct DeflatePart {
    const PngPicture* picture;
    bool rgb;
    int first_row, end_row;
    unsigned char* rows;  // this part's filtered rows
    std::size_t row_bytes;
    bool last;
    unsigned char* out;
    std::size_t out_capacity;
    std::size_t out_size;
    uLong adler;
    bool ok;
};

void deflate_part(DeflatePart* part) noexcept
{
    part->ok = false;
    const std::size_t size = static_cast<std::size_t>(part->end_row - part->first_row) * part->row_bytes;
    for (int y = part->first_row; y < part->end_row; ++y) {
        unsigned char* row = part->rows + static_cast<std::size_t>(y - part->first_row) * part->row_bytes;
        row[0] = 0;
        convert_row(part->picture->pixels + static_cast<std::size_t>(y) * part->picture->stride_words, part->picture->width, part->rgb,
                    row + 1);
    }
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    z.next_in = part->rows;
    z.avail_in = static_cast<uInt>(size);
    z.next_out = part->out;
    z.avail_out = static_cast<uInt>(part->out_capacity);
    const int rc = deflate(&z, part->last ? Z_FINISH : Z_SYNC_FLUSH);
    // a flush that filled the output may not have ended
    part->ok = z.avail_in == 0 && (part->last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_out > 0);
    part->out_size = part->out_capacity - z.avail_out;
    deflateEnd(&z);
    part->adler = adler32(1, part->rows, static_cast<uInt>(size));
}

struct DeflatedImage {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
};

// Larger pictures go row by row through libpng, holding no copy of themselves.
constexpr std::size_t largest_deflated_ahead = std::size_t{16} << 20;

// False when the picture is not deflated ahead (too large, or memory short): the rows then
// go through libpng one by one.
bool deflate_ahead(const PngPicture& picture, bool rgb, DeflatedImage* image)
{
    const std::size_t row_bytes = 1 + static_cast<std::size_t>(picture.width) * (rgb ? 3 : 4);
    const std::size_t size = row_bytes * static_cast<std::size_t>(picture.height);
    if (size > largest_deflated_ahead) return false;
    const int half = picture.height / 2;
    const std::size_t first_size = row_bytes * static_cast<std::size_t>(half);
    const std::size_t first_capacity = compressBound(static_cast<uLong>(first_size)) + 16;
    const std::size_t second_capacity = compressBound(static_cast<uLong>(size - first_size)) + 16;
    const std::unique_ptr<unsigned char[]> rows(new (std::nothrow) unsigned char[size]);
    std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[2 + first_capacity + second_capacity + 4]);
    if (rows == nullptr || out == nullptr) return false;
    DeflatePart parts[2] = {{&picture, rgb, 0, half, rows.get(), row_bytes, false, out.get() + 2, first_capacity, 0, 0, false},
                            {&picture, rgb, half, picture.height, rows.get() + first_size, row_bytes, true, out.get() + 2 + first_capacity,
                             second_capacity, 0, 0, false}};
    std::thread helper;
    try {
        StopSignalsHeldBack held;  // the helper keeps them held: a stop is the main thread's
        helper = std::thread(deflate_part, &parts[1]);
    } catch (const std::exception&) {
        // no thread to be had: both halves here
    }
    deflate_part(&parts[0]);
    if (helper.joinable()) helper.join();
    else deflate_part(&parts[1]);
    if (!parts[0].ok || !parts[1].ok) return false;
    unsigned char* at = out.get();
    at[0] = 0x78;  // deflate, 32K window
    at[1] = 0x01;  // the fastest level, header check bits
    at += 2 + parts[0].out_size;
    std::memmove(at, parts[1].out, parts[1].out_size);
    at += parts[1].out_size;
    const uLong adler = adler32_combine(parts[0].adler, parts[1].adler, static_cast<z_off_t>(size - first_size));
    for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<unsigned char>(adler >> shift);
    image->size = static_cast<std::size_t>(at - out.get());
    image->bytes = std::move(out);
    return true;
}

// The part that libpng may jump out of: plain data only.
bool encode_rows(png_structp png, png_infop info, const PngPicture& picture, bool rgb, unsigned char* row, const DeflatedImage& deflated)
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
    if (deflated.bytes != nullptr) {
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), deflated.bytes.get(), deflated.size);
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
        return true;
    }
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
    if (picture.pixels == nullptr || picture.width < 1 || picture.height < 1 ||
        picture.stride_words < static_cast<std::size_t>(picture.width)) {
        *why = "the picture is empty";
        return false;
    }
    const bool rgb = picture.opaque || all_opaque(picture);
    // a shortage here is the renderer's, said as for its other requests (std::bad_alloc)
    const std::unique_ptr<unsigned char[]> row(new unsigned char[static_cast<std::size_t>(picture.width) * 4]);
    EncodeState state{sink, closure, false, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr;
    DeflatedImage deflated;
    if (ok && !picture.rows_repeat) deflate_ahead(picture, rgb, &deflated);
    if (ok) {
        png_set_write_fn(png, &state, write_bytes, flush_nothing);
        ok = encode_rows(png, info, picture, rgb, row.get(), deflated);
    }
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!ok) {
        if (info == nullptr) *why = "out of memory";
        else if (!state.sink_failed) *why = state.message;
        // a sink that failed keeps its own reason
    }
    return ok;
}

}  // namespace qelhost
