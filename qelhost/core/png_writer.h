// PNG files from pixel words, through libpng: no row filter (drawn pages are flat colour
// that filters barely shrink, and choosing one per row costs a third of the time) and the
// fastest deflate level; a picture up to 16 MB is deflated in two halves at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qelhost {

// Pixels as cairo keeps them: rows of 32-bit words 0xAARRGGBB, colour premultiplied by
// alpha (for an opaque picture, 0xFFRRGGBB or 0x00RRGGBB with `opaque` set).
struct PngPicture {
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride_words = 0;  // words from one row to the next
    bool opaque = false;           // alpha is not looked at: every pixel is opaque
    // Rows that mostly repeat the one above (a window of tall bars): the "Up" filter turns
    // them to zeros that run-length compression takes at a fraction of the default's time.
    bool rows_repeat = false;
};

// Receives the encoded bytes in pieces; false stops the encoding.
using PngSink = bool (*)(void* closure, const unsigned char* data, std::size_t size);

// Encodes the picture (8-bit RGB when every pixel is opaque, else RGBA) into `sink`; false
// with the reason.
bool encode_png(const PngPicture& picture, PngSink sink, void* closure, std::string* why);

}  // namespace qelhost
