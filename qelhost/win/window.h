// The host's window graphics without a window: a registry of devices by small-integer
// handle (offscreen pixmaps drawn by cairo and pango, and recording devices that log every
// call and measure text with a fixed table), the font table and the colour table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/window.h"

typedef struct _cairo_surface cairo_surface_t;

namespace qelhost {

extern const qel::WindowRoutines window_routines;
// A pixel buffer of `bytes` (contents undefined, null when there is no memory), in huge
// pages when it is window-sized; free it with std::free.
void* window_allocate_pixels(std::size_t bytes);
// The cairo surface of an image device (null for others), for a real window to paint.
cairo_surface_t* window_surface(int device);

// The recording device's fixed text metrics: every character is this wide, every text
// has this ascent and descent, and the font metrics are these.
inline constexpr int recorded_char_width = 7;
inline constexpr int recorded_ascent = 10;
inline constexpr int recorded_descent = 3;
inline constexpr int recorded_m60 = 13;
inline constexpr int recorded_m64 = 3;
inline constexpr int recorded_m68 = 7;

// The calls a recording device logged, one line each ("line 1 2 3 4"), or null when the
// handle is not a recording device.
const std::vector<std::string>* window_calls(int device);
void window_clear_calls(int device);
// A pixel of an image device as 0xRRGGBB (0 outside it or for other devices).
std::uint32_t window_pixel(int device, int x, int y);
// Writes an image device to a PNG file; false when it cannot.
bool window_write_png(int device, const std::string& path);
// The PNG bytes of an image device, for a writer that puts files in place whole; false
// when it has none.
bool window_png_bytes(int device, std::string* out);
// Turned fonts can be refused, to serve callers' fall-backs (a device without them).
void window_allow_turned_fonts(bool allow);
// The RGB (16-bit) of a colour value, for tests; false for a value never handed out.
bool window_colour_rgb(int colour, std::uint16_t* rgb);
// Text as it is drawn: invalid UTF-8 as U+FFFD, control characters as visible pictures.
std::string window_display_text(const char* text, int length);
// Text of several lines as a text view shows it: the same, but line ends and tabs kept.
std::string window_display_lines(const std::string& text);

// ---- lists, methods and the region manager ----

// Parses our list text: ( item item ... ) where an item is [NAME=] value and a value is a
// number, '.' (missing), a quoted text ("..." or '...', the quote doubled inside) or a
// list. Gives the new list's id, or false with the reason.
bool list_parse(const std::string& text, int* list, std::string* error);
// Lists alive (for leak checks in tests).
int list_count();

// Pool kind of a widget frame's pool (the kind --fail-alloc names).
inline constexpr int frame_pool_kind = 0x2006;

// Host codes of the method calls.
inline constexpr int method_argument_count = static_cast<int>(0x80008011u);
inline constexpr int method_argument_type = static_cast<int>(0x80008012u);
inline constexpr int method_registration_failed = static_cast<int>(0x80008013u);
inline constexpr int method_unknown = static_cast<int>(0x80008014u);

// A widget class's methods by name, in slot order.
struct WidgetClass {
    std::vector<std::string> names;
    std::vector<qel::WidgetMethod> routines;
};
// The names of the histogram widget's methods, in slot order.
const std::vector<std::string>& histogram_method_names();
bool widget_class_from_request(const qel::MethodRequest& request, const std::vector<std::string>& names, WidgetClass* out);
// Sends a method by name; the arguments are list items in our list text syntax
// ('"BARS" "BLUE"', '0 1', '( ... )'). The routine's result, or a host code.
int posend(const WidgetClass& widget_class, void* call, qel::MethodArguments base, const std::string& name, const std::string& arguments,
           std::string* error);

}  // namespace qelhost

// The headless region manager: the buffering switch and the redraw requests it received;
// a display routine, when set, runs for every request.
struct qel::RegionManager {
    int buffering = 0;
    int blasts = 0;
    void (*display)(void* data, qel::WidgetRecord* widget) = nullptr;
    void* display_data = nullptr;
};
