// Window graphics over cairo and pango, headless: offscreen pixmaps (image surfaces) and
// recording devices. Handles are validated on every call; a bad one gives 1 and draws
// nothing. Text is always plain (never markup).
#include "qelhost/win/window.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include <cairo-pdf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "host/machine.h"
#include "qelhost/core/text.h"
#include "qelhost/gfx/drawing.h"
#include "qelhost/win/frame.h"
#include "qelhost/win/lists.h"
#include "qelhost/win/whole_file.h"

namespace qelhost {

namespace {

using qel::pi;
// Counts open devices, not devices made in total: add_device reuses closed slots and refuses only
// when all 256 are taken.
constexpr int max_devices = 256;
// The limit for either side. At 4 bytes a pixel the largest image, 16384 x 16384, takes 1 GiB.
constexpr int max_device_side = 16384;
// Font handles are not given back, so this limits the different attribute records a process can
// register; w_gtrgtft returns 1 for a new one beyond it.
constexpr std::size_t max_fonts = 4096;
constexpr std::size_t max_colours = 0xFFF0;  // values stay below 0xFFFF, the missing wall colour
// A screen pixel is taken as 1/96 inch, which gives about 3.78 pixels per mm.
constexpr double pixels_per_mm = 96 / 25.4;
constexpr std::size_t max_cached_extents = 200000;  // a fixed 96 dpi, so layouts agree on every machine

// A colour with 16 bits a channel. Equality compares all three channels exactly, which is how
// w_wuglclr recognises a colour it already holds. Colours given with 8 bits a channel are widened
// by 257, so 255 becomes 65535.
struct Rgb16 {
    std::uint16_t r, g, b;
    bool operator==(const Rgb16&) const = default;
};

// The kind decides what w_yugfesl does on closing: a printer writes a page, a clipboard device
// hands over a PNG, and other devices are just released.
enum class DeviceKind { image, recording, printer, clipboard };

// A printed page: A4 at 300 dots per inch. The printer draws within the sheet less a margin
// of 20 mm on every side: its size is that printable area's and its origin is the area's
// top left corner, as a printer driver's is.
constexpr int printer_dpi = 300;
// 210 mm and 297 mm at 300 dots per inch are 2480.3 and 3507.9 dots, rounded. Less the margin on
// both sides, the printer reports 2480 - 472 = 2008 by 3508 - 472 = 3036.
constexpr int a4_width = 2480, a4_height = 3508;
constexpr int printer_margin = 236;  // 20 mm in dots

// One open drawing target, owned by its slot in WindowState::devices. It owns its surface and
// cairo context but only borrows the frame, which must outlive the device because closing a
// printer or clipboard device writes to it.
struct WinDevice {
    // This flag, not `kind`, marks a device made by w_yugrecd. Such a device has neither surface
    // nor context, which is why the drawing routines log first and then test `cr` before they
    // draw.
    bool recording = false;
    bool logged = false;  // a device that draws and logs its calls as well (a printer for the tests)
    DeviceKind kind = DeviceKind::image;
    // Pixels per mm in both directions; a printer replaces it with 300 / 25.4, about 11.8 dots per
    // mm.
    double resolution = pixels_per_mm;
    qel::FrameHost* frame = nullptr;
    std::string target;
    int width = 0, height = 0;
    int page_offset = 0;  // a printer's margin: where its origin lies on the sheet
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::vector<std::string> calls;
    std::int32_t font = 0;
    // Also runs for a device whose setup stopped halfway, hence the null tests. The context holds
    // its own reference to the surface, so the surface, and with it the pixel buffer attached by
    // new_image_surface, goes only when both are released.
    ~WinDevice()
    {
        if (cr != nullptr) cairo_destroy(cr);
        if (surface != nullptr) cairo_surface_destroy(surface);
    }
};

// Holds no points: w_yugwagg gets them with each call and uses the buffer only to limit their
// count.
struct PointBuffer {
    int capacity;
};

// The tables behind all handles. Device and font handles are the index plus one, so 0 is not
// valid; colour values are the plain index, so 0 is black. Fonts and colours are only appended,
// which keeps values given out earlier valid, while a device slot is emptied on closing and used
// again.
struct WindowState {
    std::vector<std::unique_ptr<WinDevice>> devices;
    std::vector<qel::FontAttributes> fonts;
    std::vector<Rgb16> colours{Rgb16{0, 0, 0}};  // value 0 is black
    // When false, w_gtrgtft refuses fonts with a turning angle.
    bool turned_fonts = true;
    PangoContext* text_context = nullptr;
    // Extents measured with pango, by font handle and text: a layout re-measures the same
    // labels on every resize. Font handles never change their attributes.
    std::unordered_map<std::string, qel::TextExtent> extents;
    ~WindowState()
    {
        if (text_context != nullptr) g_object_unref(text_context);
    }
};

// Created at the first call and kept until the process ends. The tables are used without a lock,
// so callers must not use these routines from several threads at once.
WindowState& state()
{
    static WindowState s;
    return s;
}

// Gives null for 0, negative numbers, numbers past the table and closed slots. A handle kept after
// closing can name a different device once its slot is reused, so the check cannot tell an old
// handle from a new one.
WinDevice* device_of(int handle)
{
    auto& d = state().devices;
    if (handle < 1 || handle > static_cast<int>(d.size())) return nullptr;
    return d[static_cast<std::size_t>(handle - 1)].get();
}

// Takes the lowest empty slot before growing the table: with 1, 2 and 3 open and 2 closed, the
// next device becomes 2. When the table is full it returns 1, leaves *handle as it was, and the
// device is destroyed with the unique_ptr.
int add_device(std::unique_ptr<WinDevice> device, int* handle)
{
    auto& d = state().devices;
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (d[i] == nullptr) {
            d[i] = std::move(device);
            *handle = static_cast<int>(i) + 1;
            return 0;
        }
    }
    if (d.size() >= max_devices) return 1;
    d.push_back(std::move(device));
    *handle = static_cast<int>(d.size());
    return 0;
}

// Drawing routines call this before they touch cairo, so the log also holds calls that draw
// nothing, such as a rectangle of width 0.
void log(WinDevice* d, const std::string& line)
{
    if (d->recording || d->logged) d->calls.push_back(line);
}

// Puts a blank before each number, so {3, 4} gives " 3 4" and can be joined straight onto a call's
// name.
std::string ints(std::initializer_list<long> values)
{
    std::string s;
    for (long v : values) {
        s += ' ';
        s += std::to_string(v);
    }
    return s;
}

// The pointer leads into the fonts vector and is valid only until w_gtrgtft adds a font; use it at
// once and do not store it. Null for an unknown handle, which the helpers below turn into default
// attributes.
const qel::FontAttributes* font_of(std::int32_t font)
{
    auto& f = state().fonts;
    if (font < 1 || font > static_cast<std::int32_t>(f.size())) return nullptr;
    return &f[static_cast<std::size_t>(font - 1)];
}

// The size -2 and an unknown font both mean 12 pixels. Other sizes are kept within 1 to 512.
int font_pixels(const qel::FontAttributes* a)
{
    if (a == nullptr || a->size == -2) return 12;
    return std::clamp(a->size, 1, 512);
}

// Angles are stored in 64ths of a degree: 5760 is 90 degrees.
double font_angle_degrees(const qel::FontAttributes* a) { return a == nullptr ? 0 : a->angle / 64.0; }

// One context shared by measuring and drawing, made at first use and released by WindowState. A
// failed creation leaves null and is tried again at the next call, so callers test the result.
PangoContext* text_context()
{
    WindowState& s = state();
    if (s.text_context == nullptr) s.text_context = new_text_context();
    return s.text_context;
}

// The caller releases the layout with g_object_unref. An unknown font gives upright DejaVu Sans at
// 12 pixels.
PangoLayout* make_layout(PangoContext* context, std::int32_t font, const std::string& text)
{
    const qel::FontAttributes* a = font_of(font);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* description = pango_font_description_new();
    std::string family = "DejaVu Sans";
    // The length is bounded by the field's size, so a family name that fills the whole field
    // without a terminator is still read correctly.
    if (a != nullptr && a->family[0] != '\0') family.assign(a->family, strnlen(a->family, sizeof a->family));
    pango_font_description_set_family(description, family.c_str());
    // An absolute size is in device units, here pixels times PANGO_SCALE, so the result does not
    // depend on a dpi setting as a size in points would.
    pango_font_description_set_absolute_size(description, font_pixels(a) * PANGO_SCALE);
    // Weights are reduced to two steps: 600 and above is bold, anything less keeps the default.
    // Likewise a nonzero slant of whatever amount is italic.
    if (a != nullptr && a->weight >= 600) pango_font_description_set_weight(description, PANGO_WEIGHT_BOLD);
    if (a != nullptr && a->slant != 0) pango_font_description_set_style(description, PANGO_STYLE_ITALIC);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
}

// Unturned extent of a text in a font on a device.
bool measure(WinDevice* d, std::int32_t font, const std::string& text, qel::TextExtent* e)
{
    // A recording device uses fixed metrics and needs no font. Characters are counted by skipping
    // UTF-8 continuation bytes: "é" is the bytes C3 A9, of which only C3 counts, so the width is
    // one recorded_char_width.
    if (d->recording) {
        int characters = 0;
        for (unsigned char c : text)
            if ((c & 0xC0) != 0x80) ++characters;
        *e = {qelhost::recorded_ascent, qelhost::recorded_descent, characters * recorded_char_width};
        return true;
    }
    auto& cache = state().extents;
    // The key is the raw bytes of the font handle followed by the text. The handle's width is
    // fixed, so two different pairs cannot give the same key. The device is left out because every
    // device that gets here measures with the same context.
    std::string key(reinterpret_cast<const char*>(&font), sizeof font);
    key += text;
    const auto found = cache.find(key);
    if (found != cache.end()) {
        *e = found->second;
        return true;
    }
    PangoContext* context = text_context();
    if (context == nullptr) return false;
    PangoLayout* layout = make_layout(context, font, text);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    const int baseline = PANGO_PIXELS(pango_layout_get_baseline(layout));
    g_object_unref(layout);
    *e = {baseline - logical.y, logical.y + logical.height - baseline, logical.width};
    // The whole cache is dropped when full instead of single entries. Nothing keeps a reference
    // into it, since callers get copies, so the only cost is measuring again.
    if (cache.size() >= max_cached_extents) cache.clear();
    cache.emplace(std::move(key), *e);
    return true;
}

// A value outside the colour table draws in black. The division maps the full channel 65535 to
// cairo's 1.0.
void set_source(cairo_t* cr, int colour)
{
    Rgb16 rgb{0, 0, 0};
    auto& c = state().colours;
    if (colour >= 0 && colour < static_cast<int>(c.size())) rgb = c[static_cast<std::size_t>(colour)];
    cairo_set_source_rgb(cr, rgb.r / 65535.0, rgb.g / 65535.0, rgb.b / 65535.0);
}

// ---- the routines ----

bool start_drawing(WinDevice* d, bool paint = true);

// Pixel buffers of window size (8 MB at 1920 x 1080) are asked for in huge pages where the
// system gives them on request: a resize or an export takes fresh ones, and faulting them
// in 4 KB pages cost more than drawing the picture. Contents are undefined; free with
// std::free.
void* allocate_pixels(std::size_t bytes)
{
    if (bytes == 0) return nullptr;
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    // Below 4 MB, two huge pages, plain malloc is used, because rounding up to whole 2 MB pages
    // would waste a large share of a small buffer.
    if (bytes < 2 * huge_page) return std::malloc(bytes);
    // Rounds up to whole huge pages: 1920 x 1080 x 4 = 8294400 bytes becomes 4 x 2097152 =
    // 8388608.
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    void* p = nullptr;
    if (posix_memalign(&p, huge_page, rounded) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without huge pages the buffer works the same
#endif
    return p;
}

// Cairo identifies user data by the key's address, so this must stay one object with static
// lifetime; its content does not matter.
const cairo_user_data_key_t pixels_key{};

// An RGB24 image surface over allocate_pixels; its contents are undefined until painted.
cairo_surface_t* new_image_surface(int width, int height)
{
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    void* data = stride > 0 && height > 0 ? allocate_pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height)) : nullptr;
    // Without a buffer cairo allocates the pixels itself, which also turns a bad size into an
    // error surface that start_drawing detects.
    if (data == nullptr) return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(data), CAIRO_FORMAT_RGB24, width, height, stride);
    // Attaching the buffer as user data makes cairo call std::free on it when the last reference
    // to the surface goes. If attaching fails, cairo has not taken the buffer, so it is freed by
    // hand, after the surface that points into it.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &pixels_key, data, std::free) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        std::free(data);
        return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    }
    return surface;
}

// Makes an offscreen image device. A failure after the size check returns 1 with *device
// unchanged, and the unique_ptr releases what was already made.
int w_yuggose(int width, int height, int* device)
{
    if (device == nullptr || width < 1 || height < 1 || width > max_device_side || height > max_device_side) return 1;
    auto d = std::unique_ptr<WinDevice>(new (std::nothrow) WinDevice);
    if (d == nullptr) return 1;
    d->width = width;
    d->height = height;
    d->surface = new_image_surface(width, height);
    // The white fill in here is required, not cosmetic: new_image_surface leaves the pixels
    // undefined.
    if (!start_drawing(d.get())) return 1;
    return add_device(std::move(d), device);
}

// A side of 0 is accepted here, unlike in w_yuggose, because no surface is created; the size is
// only what w_yuginfo reports.
int w_yugrecd(int width, int height, int* device)
{
    if (device == nullptr || width < 0 || height < 0 || width > max_device_side || height > max_device_side) return 1;
    auto d = std::unique_ptr<WinDevice>(new (std::nothrow) WinDevice);
    if (d == nullptr) return 1;
    d->recording = true;
    d->width = width;
    d->height = height;
    return add_device(std::move(d), device);
}

// One resolution serves all four resolution fields. For a printer the size is the printable area,
// not the sheet.
int w_yuginfo(int device, qel::WindowDeviceInfo* info)
{
    WinDevice* d = device_of(device);
    if (d == nullptr || info == nullptr) return 1;
    *info = {d->resolution, d->resolution, d->resolution, d->resolution, d->width, d->height};
    return 0;
}

// Keeps letters, digits, '_' and '-' only, so a title cannot bring in a '/' or '.' and lead out of
// the print folder: "Sales: Q1/2" gives "SalesQ12". A title with nothing left becomes "histogram",
// and the stem is cut at 64 characters. The cast matters because isalnum is undefined for negative
// char values.
std::string safe_file_stem(const std::string& title)
{
    std::string stem;
    for (char c : title)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') stem += c;
    if (stem.empty()) stem = "histogram";
    return stem.substr(0, 64);
}

// Cairo's C code calls this, and a C++ exception must not pass through it, so running out of
// memory is reported as a cairo status.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length)
{
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

// A page that failed: the reason goes to the log and onto the message line; 1.
int page_failed(qel::FrameHost* f, const std::string& reason)
{
    window_failure(f, reason);
    return 1;
}

// A page that was written: the message line says where.
int page_written(qel::FrameHost* f, const std::string& path)
{
    f->printed.push_back(path);
    f->message_context = "the page is the PDF file " + path;
    return 0;
}

// The recorded page replayed onto an A4 PDF page, written whole to TITLE-NNNN.pdf in the
// print folder (through a temporary file there) or not at all. 0, or 1 when the page cannot
// be finished.
int finish_page(WinDevice* d)
{
    qel::FrameHost* f = d->frame;
    if (f == nullptr) return 1;
    const std::string folder = f->print_dir;
    const std::string stem = safe_file_stem(f->title);
    // the next name under which nothing lies, not even a link that points nowhere: the
    // toolkit writes the page by name and would follow it
    std::string final_path;
    // Starts after the last number used, so after page 3 the first name tried ends in "-0004.pdf".
    // Only ENOENT counts as free: another lstat error, such as a denied folder, says nothing about
    // the name. The number is used up even if the page then fails.
    for (int n = f->print_sequence + 1; n < 10000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "-%04d.pdf", n);
        struct stat st {};
        if (lstat((folder + "/" + stem + name).c_str(), &st) != 0 && errno == ENOENT) {
            final_path = folder + "/" + stem + name;
            f->print_sequence = n;
            break;
        }
    }
    if (final_path.empty()) return page_failed(f, "the print folder " + folder + " has no free name for another page of " + stem);
    std::string why;
    if (f->print != nullptr && f->print_dialog) {
        // the user may keep the offered file (written by the toolkit's print-to-file printer,
        // under a name that did not exist) or pick another printer
        const int printed = f->print(f, d->surface, a4_width, a4_height, printer_dpi, final_path);
        struct stat st {};
        const bool present = lstat(final_path.c_str(), &st) == 0;
        if (present && S_ISLNK(st.st_mode)) {
            // put there while the dialog was open: it is not ours to read, follow or remove
            return page_failed(f, "cannot write " + final_path + ": " + final_path + " is a symbolic link");
        }
        // The dialog printed straight to the final name, not to a temporary, so a failed print has
        // to be cleaned up here.
        if (printed != 0) {
            if (present) std::remove(final_path.c_str());  // nothing half-written stays under the name
            return 1;
        }
        // Success, but no file exists, so nothing is added to `printed` and no path is shown.
        if (!present) return 0;  // a printer of the user's choice took it
        if (!pdf_file_whole(final_path, &why)) {
            std::remove(final_path.c_str());
            return page_failed(f, why);
        }
        return page_written(f, final_path);
    }
    // Without a dialog the toolkit fills a temporary file beside the final name.
    // discard_temporary_beside is needed only when the print itself fails; commit_pdf_file removes
    // the temporary on its own failures.
    if (f->print != nullptr) {
        const std::string temporary = create_temporary_beside(final_path, 0644, &why);
        if (temporary.empty()) return page_failed(f, why);
        if (f->print(f, d->surface, a4_width, a4_height, printer_dpi, temporary) != 0) {
            discard_temporary_beside(temporary);
            return page_failed(f, "cannot write " + final_path + ": the print operation failed");
        }
        if (!commit_pdf_file(temporary, final_path, &why)) return page_failed(f, why);
        return page_written(f, final_path);
    }
    // without a toolkit cairo makes the page in memory; it is written whole below
    std::string bytes;
    // A PDF is measured in points, 72 to the inch, so a dot is 0.24 points and the page 595.2 x
    // 841.92 points.
    const double points = 72.0 / printer_dpi;
    cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(append_bytes, &bytes, a4_width * points, a4_height * points);
    cairo_t* cr = cairo_create(pdf);
    cairo_set_source_rgb(cr, 1, 1, 1);  // the paper
    cairo_paint(cr);
    // Set after the paper is painted, so that the recorded page, which is in printer dots, shrinks
    // to points.
    cairo_scale(cr, points, points);
    cairo_set_source_surface(cr, d->surface, 0, 0);
    cairo_paint(cr);
    cairo_show_page(cr);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    // Finishing writes the rest of the PDF through append_bytes, so `bytes` is complete only after
    // it, and a write error at this stage shows only in the surface's status. The context's status
    // was read before its destruction for the same reason: either one can hold the failure.
    cairo_surface_finish(pdf);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(pdf);
    cairo_surface_destroy(pdf);
    if (status != CAIRO_STATUS_SUCCESS) return page_failed(f, "cannot write " + final_path + ": " + cairo_status_to_string(status));
    if (!write_window_file(final_path, bytes, 0644, &why)) return page_failed(f, why);
    return page_written(f, final_path);
}

// The PNG is built in a local string, so a failed encoding leaves the frame's earlier
// clipboard_png in place. The host's callback is optional and runs after the frame already holds
// the new picture.
int finish_clipboard(WinDevice* d)
{
    if (d->frame == nullptr || d->surface == nullptr) return 1;
    cairo_surface_flush(d->surface);
    std::string png;
    if (cairo_surface_write_to_png_stream(d->surface, append_bytes, &png) != CAIRO_STATUS_SUCCESS) return 1;
    d->frame->clipboard_png = png;
    if (d->frame->clipboard != nullptr) d->frame->clipboard(d->frame, png);
    return 0;
}

// Closes a device and, for a printer or clipboard, delivers its result. The slot is emptied
// whatever the result, so the handle is finished even when 1 is returned and closing cannot be
// tried again.
int w_yugfesl(int device)
{
    WinDevice* d = device_of(device);
    if (d == nullptr) return 1;
    int rc = 0;
    if (d->kind == DeviceKind::printer) {
        // Moved to the frame before the page is made, because the device and its log are destroyed
        // below; the log is thus kept even if no page is written.
        if (d->logged && d->frame != nullptr) d->frame->printer_calls = std::move(d->calls);
        // a printer closed with nothing drawn (a print that was refused) writes no page
        cairo_surface_flush(d->surface);
        double x = 0, y = 0, w = 0, h = 0;
        // The recording surface reports the box of everything drawn, with width and height 0 if
        // there was nothing.
        cairo_recording_surface_ink_extents(d->surface, &x, &y, &w, &h);
        if (w > 0 && h > 0) rc = finish_page(d);
    } else if (d->kind == DeviceKind::clipboard) {
        rc = finish_clipboard(d);
    }
    state().devices[static_cast<std::size_t>(device - 1)].reset();
    return rc;
}

// Sets up a device's cairo context on its surface, painted white.
bool start_drawing(WinDevice* d, bool paint)
{
    // Needs a surface pointer that is set; a failed creation arrives here as a surface in an error
    // state. On false the caller drops the device, whose destructor releases a context already
    // made.
    if (cairo_surface_status(d->surface) != CAIRO_STATUS_SUCCESS) return false;
    d->cr = cairo_create(d->surface);
    if (cairo_status(d->cr) != CAIRO_STATUS_SUCCESS) return false;
    cairo_set_source_rgb(d->cr, 1, 1, 1);
    // The printer passes false: a white fill on its recording surface would count as ink, and
    // w_yugfesl could no longer tell an empty page from a drawn one.
    if (paint) cairo_paint(d->cr);
    cairo_set_source_rgb(d->cr, 0, 0, 0);
    cairo_set_line_width(d->cr, 1);
    // With half-pixel end points a square cap fills out the first and last pixel of a line;
    // without antialiasing each pixel is either fully set or untouched.
    cairo_set_line_cap(d->cr, CAIRO_LINE_CAP_SQUARE);
    cairo_set_antialias(d->cr, CAIRO_ANTIALIAS_NONE);
    return true;
}

// The description pointer may be null, for a caller that only asks whether the frame has a host.
int w_yuggpdb(qel::FrameRecord* frame, std::int32_t* description)
{
    if (frame == nullptr || frame->host == nullptr) return 1;
    if (description != nullptr) *description = frame->host->monochrome_printer ? 0x4 : 0;
    return 0;
}

// Opens a printer device. Disabled printing and an unusable folder have their own return codes and
// are tested before anything is created, so a caller can tell them from the general failure 1.
// Nothing is written until w_yugfesl closes the device.
int w_yuggpre(qel::FrameRecord* frame, int* device)
{
    if (frame == nullptr || frame->host == nullptr || device == nullptr) return 1;
    qel::FrameHost* f = frame->host;
    if (!f->printing_enabled) return qel::printing_disabled;
    // Creating a file in a folder needs both write and search permission, hence W_OK with X_OK.
    struct stat st {};
    if (f->print_dir.empty() || stat(f->print_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        access(f->print_dir.c_str(), W_OK | X_OK) != 0)
        return qel::print_folder_unusable;
    auto d = std::unique_ptr<WinDevice>(new (std::nothrow) WinDevice);
    if (d == nullptr) return 1;
    d->kind = DeviceKind::printer;
    d->resolution = printer_dpi / 25.4;
    d->frame = f;
    d->width = a4_width - 2 * printer_margin;
    d->height = a4_height - 2 * printer_margin;
    d->page_offset = printer_margin;
    d->logged = f->log_printer_calls;
    // The extents are the whole sheet, not just the printable area, so finish_page can replay the
    // recording at (0, 0) with the margins already in place.
    const cairo_rectangle_t page = {0, 0, double(a4_width), double(a4_height)};
    d->surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &page);
    if (!start_drawing(d.get(), false)) return 1;  // paper is white already
    cairo_set_antialias(d->cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_translate(d->cr, d->page_offset, d->page_offset);
    return add_device(std::move(d), device);
}

// Sets the origin absolutely: the matrix is reset first, so calls do not add up, and the printer's
// margin must then be put back. On a printer, origin (100, 50) translates by 136 and 186, so the
// point (100, 50) lands at dot (236, 236), the corner of the printable area.
int w_yugorgn(int device, int x, int y)
{
    WinDevice* d = device_of(device);
    if (d == nullptr) return 1;
    log(d, "origin" + ints({x, y}));
    if (d->cr != nullptr) {
        cairo_identity_matrix(d->cr);
        cairo_translate(d->cr, d->page_offset - x, d->page_offset - y);
    }
    return 0;
}

// Copies a rectangle out of an image device. It must lie wholly inside; nothing is clipped. The
// pixels belong to the caller, who returns them through w_wugfrdi.
int w_yugrdim(int device, qel::ImageRecord* image, int x, int y, int width, int height)
{
    WinDevice* d = device_of(device);
    if (d == nullptr || image == nullptr || d->kind != DeviceKind::image || d->surface == nullptr || width < 1 || height < 1 || x < 0 ||
        y < 0 || x + width > d->width || y + height > d->height)
        return 1;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto* pixels = static_cast<std::uint32_t*>(allocate_pixels(count * sizeof(std::uint32_t)));
    if (pixels == nullptr) return 1;
    // Cairo requires a flush before the pixels are read directly, as drawing may still be pending.
    cairo_surface_flush(d->surface);
    const unsigned char* data = cairo_image_surface_get_data(d->surface);
    const int stride = cairo_image_surface_get_stride(d->surface);
    for (int row = 0; row < height; ++row) {
        // Rows are packed at exactly `width` words in the copy, whereas the surface advances by
        // its own stride.
        std::uint32_t* out = pixels + static_cast<std::size_t>(row) * width;
        std::memcpy(out, data + static_cast<std::ptrdiff_t>(y + row) * stride + 4 * static_cast<std::ptrdiff_t>(x),
                    4 * static_cast<std::size_t>(width));
        for (int col = 0; col < width; ++col) out[col] &= 0xFFFFFFu;  // the unused top byte of RGB24
    }
    *image = {width, height, pixels};
    return 0;
}

// Clearing the record after freeing makes a second call on it harmless, since free accepts null.
int w_wugfrdi(qel::ImageRecord* image)
{
    if (image == nullptr) return 1;
    std::free(image->pixels);
    *image = {};
    return 0;
}

// Makes an image device whose picture reaches the clipboard only when w_yugfesl closes it. The
// last argument is ignored.
int w_yuggcle(qel::FrameRecord* frame, int* device, int width, int height, const char* target, const char*)
{
    if (frame == nullptr || frame->host == nullptr || device == nullptr || target == nullptr) return 1;
    if (width < 1 || height < 1 || width > max_device_side || height > max_device_side) return 1;
    auto d = std::unique_ptr<WinDevice>(new (std::nothrow) WinDevice);
    if (d == nullptr) return 1;
    d->kind = DeviceKind::clipboard;
    d->frame = frame->host;
    d->width = width;
    d->height = height;
    d->target = target;
    d->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (!start_drawing(d.get())) return 1;
    return add_device(std::move(d), device);
}

// The colour is a value from w_wuglclr. It becomes the current source for later lines, fills and
// text on this device.
int w_yugsclr(int device, int colour)
{
    WinDevice* d = device_of(device);
    if (d == nullptr) return 1;
    log(d, "colour" + ints({colour}));
    if (d->cr != nullptr) set_source(d->cr, colour);
    return 0;
}

// The width is clamped before logging, so the log shows 0 for a width of 0 although a line of 1 is
// drawn. Styles other than 1 and 2 draw solid.
int w_yugstyl(int device, int width, int style, int, int)
{
    WinDevice* d = device_of(device);
    if (d == nullptr) return 1;
    width = std::clamp(width, 0, 100);
    log(d, "style" + ints({width, style}));
    if (d->cr != nullptr) {
        cairo_set_line_width(d->cr, std::max(1, width));
        static const double dashes[] = {6, 3};
        static const double dots[] = {2, 2};
        if (style == 1) cairo_set_dash(d->cr, dashes, 2, 0);
        else if (style == 2) cairo_set_dash(d->cr, dots, 2, 0);
        else cairo_set_dash(d->cr, nullptr, 0, 0);
        // Square caps would lengthen each dash by half the line width at both ends: at width 3
        // they would close the 3-unit gaps of the dashes completely. Broken lines therefore get
        // flat ends.
        cairo_set_line_cap(d->cr, style == 0 ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
    }
    return 0;
}

// The box is left, top, right, bottom, with right and bottom just outside. A null box turns
// clipping off like `on` 0 does.
int w_yugclip(int device, const std::int16_t* box, int on)
{
    WinDevice* d = device_of(device);
    if (d == nullptr) return 1;
    if (on == 0 || box == nullptr) {
        log(d, "clip off");
        if (d->cr != nullptr) cairo_reset_clip(d->cr);
        return 0;
    }
    log(d, "clip" + ints({box[0], box[1], box[2], box[3]}));
    if (d->cr != nullptr) {
        // Cairo intersects a new clip with the current one, so the old one is dropped first. An
        // inverted box is reduced to size 0 and then lets nothing through.
        cairo_reset_clip(d->cr);
        cairo_rectangle(d->cr, box[0], box[1], std::max(0, box[2] - box[0]), std::max(0, box[3] - box[1]));
        cairo_clip(d->cr);
    }
    return 0;
}

int w_yugline(int device, int x1, int y1, int x2, int y2)
{
    WinDevice* d = device_of(device);
    if (d == nullptr) return 1;
    log(d, "line" + ints({x1, y1, x2, y2}));
    if (d->cr != nullptr) {
        // Adding 0.5 puts the line through pixel centres: a horizontal line of width 1 at y 5 runs
        // at 5.5 and covers exactly row 5 instead of straddling two rows.
        cairo_move_to(d->cr, x1 + 0.5, y1 + 0.5);
        cairo_line_to(d->cr, x2 + 0.5, y2 + 0.5);
        cairo_stroke(d->cr);
    }
    return 0;
}

int w_yugrect(int device, int x, int y, int width, int height, int filled)
{
    WinDevice* d = device_of(device);
    if (d == nullptr) return 1;
    log(d, std::string(filled ? "fill" : "frame") + ints({x, y, width, height}));
    if (d->cr != nullptr && width > 0 && height > 0) {
        if (filled) {
            cairo_rectangle(d->cr, x, y, width, height);
            cairo_fill(d->cr);
        } else {
            // The outline covers the same pixels as a fill of that size: x 10 with width 5 strokes
            // from 10.5 to 14.5 and at line width 1 touches columns 10 to 14. A wider line spreads
            // beyond the box on both sides.
            cairo_rectangle(d->cr, x + 0.5, y + 0.5, width - 1, height - 1);
            cairo_stroke(d->cr);
        }
    }
    return 0;
}

// A failed allocation stores null and returns 1. Release the buffer with w_yugfagg. The last two
// arguments are not used.
int w_yugbagg(void** buffer, int count, int, void*)
{
    if (buffer == nullptr || count < 0) return 1;
    auto* b = new (std::nothrow) PointBuffer{count};
    *buffer = b;
    return b == nullptr ? 1 : 0;
}

int w_yugdbag(int device, void** buffer, int count, int zero)
{
    if (device_of(device) == nullptr) return 1;
    return w_yugbagg(buffer, count, zero, nullptr);
}

// Draws one polyline or polygon at once. The buffer must come from w_yugbagg or w_yugdbag, as it
// is cast without a check; points beyond its capacity are dropped silently.
int w_yugwagg(int device, void* buffer, const std::int16_t* points, int count, int mode)
{
    WinDevice* d = device_of(device);
    if (d == nullptr || buffer == nullptr || points == nullptr || count < 0) return 1;
    if (count > static_cast<PointBuffer*>(buffer)->capacity) count = static_cast<PointBuffer*>(buffer)->capacity;
    // points in eighths of a pixel are logged as the whole pixels they lie in
    const int unit = (mode & qel::polyline_eighths) != 0 ? qel::eighths_per_pixel : 1;
    const auto shape = static_cast<qel::PolylineMode>(mode & ~qel::polyline_eighths);
    // Half a unit is added because pixel centres lie at whole coordinates, as in the drawing
    // below. With a unit of 8, 20 gives floor(24 / 8) = 3. The floor matters for negative values:
    // -5 gives floor(-1 / 8) = -1, where integer division would give 0.
    const auto whole = [unit](int v) { return unit == 1 ? v : static_cast<int>(std::floor((v + unit / 2) / double(unit))); };
    if (d->recording) {
        std::string line = (shape == qel::PolylineMode::filled ? "polygon " : "polyline ") + std::to_string(count);
        // Only the first four points are written out; the count before them still gives the full
        // number.
        for (int i = 0; i < count && i < 4; ++i) line += ints({whole(points[2 * i]), whole(points[2 * i + 1])});
        log(d, line);
    }
    if (d->cr != nullptr && count >= 2) {
        const double scale = 1.0 / unit;
        cairo_move_to(d->cr, points[0] * scale + 0.5, points[1] * scale + 0.5);
        for (int i = 1; i < count; ++i) cairo_line_to(d->cr, points[2 * i] * scale + 0.5, points[2 * i + 1] * scale + 0.5);
        if (shape == qel::PolylineMode::filled) {
            cairo_close_path(d->cr);
            cairo_fill(d->cr);
        } else {
            // a polyline is a curve: drawn smooth, where the device's rectangles and straight
            // lines stay on whole pixels
            const cairo_antialias_t crisp = cairo_get_antialias(d->cr);
            const cairo_line_join_t join = cairo_get_line_join(d->cr);
            cairo_set_antialias(d->cr, CAIRO_ANTIALIAS_GOOD);
            cairo_set_line_join(d->cr, CAIRO_LINE_JOIN_ROUND);
            cairo_stroke(d->cr);
            cairo_set_antialias(d->cr, crisp);
            cairo_set_line_join(d->cr, join);
        }
    }
    return 0;
}

// The pointer is passed by value, so the caller's copy still points at the freed buffer and must
// not be used again. Null is accepted.
int w_yugfagg(void* buffer)
{
    delete static_cast<PointBuffer*>(buffer);
    return 0;
}

// Copies a rectangle between devices and logs it on the target. A source without a surface, such
// as a recording device, leaves only the log line.
int w_yugpblt(int source, int sx, int sy, int target, int tx, int ty, int width, int height)
{
    WinDevice* s = device_of(source);
    WinDevice* t = device_of(target);
    if (s == nullptr || t == nullptr) return 1;
    log(t, "blit" + ints({source, sx, sy, tx, ty, width, height}));
    if (s->surface != nullptr && t->cr != nullptr && width > 0 && height > 0) {
        // Saving and restoring brings back the target's clip, colour and other settings; the clip
        // is lifted only for the copy.
        cairo_save(t->cr);
        cairo_reset_clip(t->cr);
        // The source picture is shifted so that its point (sx, sy) falls on (tx, ty): with sx 10
        // and tx 50 the shift is 40.
        cairo_set_source_surface(t->cr, s->surface, tx - sx, ty - sy);
        cairo_rectangle(t->cr, tx, ty, width, height);
        cairo_fill(t->cr);
        cairo_restore(t->cr);
    }
    return 0;
}

int w_gtrfont(int device, std::int32_t font)
{
    WinDevice* d = device_of(device);
    if (d == nullptr) return 1;
    d->font = font;
    return 0;
}

// Draws text with its baseline starting at (x, y), in the font passed here and not the one set by
// w_gtrfont. The log holds the display form of the text, with control characters already replaced.
int w_gtrtext(int device, int x, int y, const char* text, int length, std::int32_t font)
{
    WinDevice* d = device_of(device);
    if (d == nullptr || text == nullptr || length < 0) return 1;
    const std::string shown = window_display_text(text, length);
    log(d, "text" + ints({x, y, font}) + " " + shown);
    if (d->cr != nullptr && !shown.empty()) {
        PangoContext* context = text_context();
        if (context == nullptr) return 1;
        cairo_save(d->cr);
        cairo_translate(d->cr, x, y);
        // Font angles turn counterclockwise, but with y pointing down a positive cairo rotation
        // turns clockwise, hence the minus sign.
        cairo_rotate(d->cr, -font_angle_degrees(font_of(font)) * pi / 180);
        pango_cairo_update_context(d->cr, context);
        PangoLayout* layout = make_layout(context, font, shown);
        // Pango draws from the layout's top left corner, so the layout is raised by its baseline.
        // The baseline is in pango units: 12288 / 1024 lifts it by 12 pixels.
        cairo_move_to(d->cr, 0, -pango_layout_get_baseline(layout) / static_cast<double>(PANGO_SCALE));
        pango_cairo_show_layout(d->cr, layout);
        g_object_unref(layout);
        cairo_restore(d->cr);
    }
    return 0;
}

// Measures the same display form that w_gtrtext draws, so replaced characters count at their shown
// width. The font's angle is left out; w_gtrqtbp includes it.
int w_gtrtxsz(int device, std::int32_t font, const char* text, int length, qel::TextExtent* extent)
{
    WinDevice* d = device_of(device);
    if (d == nullptr || text == nullptr || length < 0 || extent == nullptr) return 1;
    return measure(d, font, window_display_text(text, length), extent) ? 0 : 1;
}

// The text's box from its baseline start, turned with the font: top-start, bottom-start,
// bottom-end, top-end corners as (x, y) pairs.
int w_gtrqtbp(int device, std::int32_t font, const char* text, int length, std::int16_t* box)
{
    WinDevice* d = device_of(device);
    qel::TextExtent e{};
    if (d == nullptr || text == nullptr || length < 0 || box == nullptr) return 1;
    if (!measure(d, font, window_display_text(text, length), &e)) return 1;
    const double a = font_angle_degrees(font_of(font)) * pi / 180;
    const double c = std::cos(a), s = std::sin(a);
    const double corners[4][2] = {
        {0, -double(e.ascent)}, {0, double(e.descent)}, {double(e.width), double(e.descent)}, {double(e.width), -double(e.ascent)}};
    for (int i = 0; i < 4; ++i) {
        const double u = corners[i][0], v = corners[i][1];
        // At 90 degrees, c is 0 and s is 1, so (u, v) becomes (v, -u). With width 40, ascent 12
        // and descent 3 the top start (0, -12) goes to (-12, 0) and the bottom end (40, 3) to (3,
        // -40): the text runs upward. Clamping keeps far corners from wrapping in 16 bits.
        box[2 * i] = static_cast<std::int16_t>(std::clamp(std::lround(u * c + v * s), -32768L, 32767L));
        box[2 * i + 1] = static_cast<std::int16_t>(std::clamp(std::lround(-u * s + v * c), -32768L, 32767L));
    }
    return 0;
}

int w_gtrqfta(int device, std::int32_t font, qel::FontMetrics* metrics)
{
    WinDevice* d = device_of(device);
    if (d == nullptr || metrics == nullptr) return 1;
    // Fields not set below are returned as 0.
    std::memset(metrics, 0, sizeof *metrics);
    if (d->recording) {
        metrics->line_height = recorded_m60;
        metrics->descent_part = recorded_m64;
        metrics->widest_char = recorded_m68;
        return 0;
    }
    // The widest character is taken to be "W", and the line height is the ascent plus descent
    // measured for "Ag".
    qel::TextExtent line{}, wide{};
    if (!measure(d, font, "Ag", &line) || !measure(d, font, "W", &wide)) return 1;
    metrics->line_height = line.ascent + line.descent;
    metrics->descent_part = line.descent;
    metrics->widest_char = wide.width;
    return 0;
}

// Registers attributes and gives the existing handle if the same record is already there. Turned
// fonts are refused when window_allow_turned_fonts has switched them off, but only if both the
// flag and a nonzero angle are set.
int w_gtrgtft(int device, std::int32_t* font, const qel::FontAttributes* attributes)
{
    if (device_of(device) == nullptr || font == nullptr || attributes == nullptr) return 1;
    if ((attributes->flags & qel::font_turned_flag) != 0 && attributes->angle != 0 && !state().turned_fonts) return 1;
    qel::FontAttributes a = *attributes;
    a.family[sizeof a.family - 1] = '\0';
    // The value -2 is kept because font_pixels treats it as the default size; a size of 0 becomes
    // 1.
    if (a.size != -2) a.size = std::clamp(a.size, 1, 512);
    auto& fonts = state().fonts;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        // The whole record is compared byte by byte, including what follows the terminator of the
        // family name. Callers should clear a record before filling it, or equal fonts can get
        // separate handles.
        if (std::memcmp(&fonts[i], &a, sizeof a) == 0) {
            *font = static_cast<std::int32_t>(i) + 1;
            return 0;
        }
    }
    if (fonts.size() >= max_fonts) return 1;
    fonts.push_back(a);
    *font = static_cast<std::int32_t>(fonts.size());
    return 0;
}

// Only capital letters count as hex digits; 'a' gives -1 and makes the colour name invalid.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a colour name of at most 8 characters, with trailing blanks ignored, in one of three
// forms: "_RRGGBB", "CXRRGGBB" or a name from plain_colours. On 1 the first channels may already
// have been overwritten, so rgb must not be used then.
int w_xugc2r(const char* name, std::uint16_t* rgb)
{
    if (name == nullptr || rgb == nullptr) return 1;
    std::string text(name, strnlen(name, 8));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.size() == 7 && text[0] == '_') {
        // the output style's colours by hex value ("_0A5AA0")
        for (int k = 0; k < 3; ++k) {
            const int high = hex_digit(text[static_cast<std::size_t>(1 + 2 * k)]);
            const int low = hex_digit(text[static_cast<std::size_t>(2 + 2 * k)]);
            if (high < 0 || low < 0) return 1;
            // Multiplying by 257 repeats the byte in both halves of the 16 bits. "_0A5AA0" has the
            // bytes 10, 90 and 160 and gives 2570, 23130 and 41120.
            rgb[k] = static_cast<std::uint16_t>((high * 16 + low) * 257);
        }
        return 0;
    }
    if (text.size() == 8 && text[0] == 'C' && text[1] == 'X') {
        for (int k = 0; k < 3; ++k) {
            const int high = hex_digit(text[static_cast<std::size_t>(2 + 2 * k)]);
            const int low = hex_digit(text[static_cast<std::size_t>(3 + 2 * k)]);
            if (high < 0 || low < 0) return 1;
            rgb[k] = static_cast<std::uint16_t>((high * 16 + low) * 257);
        }
        return 0;
    }
    for (const auto& c : plain_colours()) {
        if (text == c.name) {
            for (int k = 0; k < 3; ++k) rgb[k] = static_cast<std::uint16_t>(c.rgb[static_cast<std::size_t>(k)] * 257);
            return 0;
        }
    }
    return 1;
}

// Gives each record the index of its colour, adding colours not seen before, so equal colours
// share a value.
int w_wuglclr(qel::ColourRecord* records, int count, void*)
{
    if (records == nullptr || count < 0) return 1;
    auto& table = state().colours;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const Rgb16 rgb{records[i].red, records[i].green, records[i].blue};
        auto found = std::find(table.begin(), table.end(), rgb);
        if (found != table.end()) {
            records[i].value = static_cast<std::int32_t>(found - table.begin());
        } else if (table.size() < max_colours) {
            table.push_back(rgb);
            records[i].value = static_cast<std::int32_t>(table.size() - 1);
        } else {
            // A full table does not end the loop: later records whose colours are already known
            // still get values. The record that failed keeps its old value, and the return of 1
            // does not say which one it was.
            failed = 1;
        }
    }
    return failed;
}

// The reverse of w_wuglclr. An unknown value returns 1 and leaves the record untouched.
int w_wugqclr(int colour, qel::ColourRecord* record, void*)
{
    std::uint16_t rgb[3];
    if (record == nullptr || !window_colour_rgb(colour, rgb)) return 1;
    record->value = colour;
    record->red = rgb[0];
    record->green = rgb[1];
    record->blue = rgb[2];
    return 0;
}

}  // namespace

// The vector through which callers reach these routines. C++ requires the designated initialisers
// to follow the order in which the struct declares its members, so a new entry goes at its
// member's place. Note that slfree is filled with l_slfree_mode.
const qel::WindowRoutines window_routines = {
    .yuggose = w_yuggose,
    .yugrecd = w_yugrecd,
    .yuginfo = w_yuginfo,
    .yugfesl = w_yugfesl,
    .yugsclr = w_yugsclr,
    .yugstyl = w_yugstyl,
    .yugclip = w_yugclip,
    .yugline = w_yugline,
    .yugrect = w_yugrect,
    .yugbagg = w_yugbagg,
    .yugdbag = w_yugdbag,
    .yugwagg = w_yugwagg,
    .yugfagg = w_yugfagg,
    .yugpblt = w_yugpblt,
    .gtrfont = w_gtrfont,
    .gtrtext = w_gtrtext,
    .gtrtxsz = w_gtrtxsz,
    .gtrqtbp = w_gtrqtbp,
    .gtrqfta = w_gtrqfta,
    .gtrgtft = w_gtrgtft,
    .xugc2r = w_xugc2r,
    .wuglclr = w_wuglclr,
    .wugqclr = w_wugqclr,
    .slnitem = l_slnitem,
    .slitype = l_slitype,
    .slitmd = l_slitmd,
    .slitmc = l_slitmc,
    .slitml = l_slitml,
    .slfind = l_slfind,
    .slgnl = l_slgnl,
    .slgnd = l_slgnd,
    .slgnc = l_slgnc,
    .slgetnv = l_slgetnv,
    .slnewl = l_slnewl,
    .slfree = l_slfree_mode,
    .slcopy = l_slcopy,
    .slsnp = l_slsnp,
    .slgnp = l_slgnp,
    .posargs = l_posargs,
    .virv2g = l_virv2g,
    .rmsetbs = l_rmsetbs,
    .rmblast = l_rmblast,
    .fmabpfs = l_fmabpfs,
    .fmdsmsg = f_fmdsmsg,
    .rmpmsg = f_rmpmsg,
    .yugecur = f_yugecur,
    .xuupwnd = f_xuupwnd,
    .fmpumnu = f_fmpumnu,
    .afxqf = f_afxqf,
    .yugctrk = f_yugctrk,
    .xncpcmd = f_xncpcmd,
    .xuschlp = f_xuschlp,
    .yuggpdb = w_yuggpdb,
    .yuggpre = w_yuggpre,
    .yugorgn = w_yugorgn,
    .yugrdim = w_yugrdim,
    .wugfrdi = w_wugfrdi,
    .yuggcle = w_yuggcle,
    .wiloadv = f_wiloadv,
    .viidb2g = f_viidb2g,
    .widelet = f_widelet,
    .slfile = f_slfile,
    .xjsymgc = f_xjsymgc,
    .fmabotp = f_fmabotp,
    .afiniob = f_afiniob,
    .slistp = l_slistp,
    .afcache = f_afcache,
    .posend = f_posend,
    .affrapl = f_affrapl,
    .afplist = f_afplist,
    .rmrgopt = f_rmrgopt,
    .rmrgxcc = f_rmrgxcc,
    .slsnd = l_slsnd,
    .slsnb = l_slsnb,
    .slgnb = l_slgnb,
    .slsnl = l_slsnl,
    .afstklb = f_afstklb,
    .fmabrsz = f_fmabrsz,
    .afsend = f_afsend,
    .fmaberr = f_fmaberr,
    .slinsd = l_slinsd,
    .slsattr = l_slsattr,
    .slsni = l_slsni,
    .xugtcbp = l_xugtcbp,
    .f03fill = f_f03fill,
    .fmabedx = f_fmabedx,
    .f03copy = f_f03copy,
    .fmabfil = f_fmabfil,
    .fmabred = f_fmabred,
    .fmabcpy = f_fmabcpy,
    .slsrchn = l_slsrchn,
    .slditm = l_slditm,
    .xncdrcm = f_xncdrcm,
    .vir2g = f_vir2g,
    .yugsmsm = f_yugsmsm,
};

// For buffers that are later released with std::free, as w_wugfrdi does with an image's pixels.
void* window_allocate_pixels(std::size_t bytes) { return allocate_pixels(bytes); }

// The surface still belongs to the device and is valid only until the device is closed; a caller
// that needs it longer must take its own reference. Null for a recording device.
cairo_surface_t* window_surface(int device)
{
    WinDevice* d = device_of(device);
    return d == nullptr ? nullptr : d->surface;
}

// Points into the device itself: closing it ends the pointer's life, and further calls add to the
// vector. A logging printer gives null here; its calls go to the frame's printer_calls on closing.
const std::vector<std::string>* window_calls(int device)
{
    WinDevice* d = device_of(device);
    return d != nullptr && d->recording ? &d->calls : nullptr;
}

void window_clear_calls(int device)
{
    WinDevice* d = device_of(device);
    if (d != nullptr) d->calls.clear();
}

// The device must be one drawn on an image, from w_yuggose or w_yuggcle. The result is 0xRRGGBB. A
// bad handle or position gives 0, which is also the value of a black pixel.
std::uint32_t window_pixel(int device, int x, int y)
{
    WinDevice* d = device_of(device);
    if (d == nullptr || d->surface == nullptr || x < 0 || y < 0 || x >= d->width || y >= d->height) return 0;
    cairo_surface_flush(d->surface);
    const unsigned char* data = cairo_image_surface_get_data(d->surface);
    const int stride = cairo_image_surface_get_stride(d->surface);
    std::uint32_t word;
    std::memcpy(&word, data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x, 4);
    return word & 0xFFFFFFu;
}

bool window_write_png(int device, const std::string& path)
{
    WinDevice* d = device_of(device);
    if (d == nullptr || d->surface == nullptr) return false;
    cairo_surface_flush(d->surface);
    return cairo_surface_write_to_png(d->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

// The output is emptied first and filled piece by piece, so on false it can hold part of a PNG.
bool window_png_bytes(int device, std::string* out)
{
    WinDevice* d = device_of(device);
    if (d == nullptr || d->surface == nullptr) return false;
    cairo_surface_flush(d->surface);
    out->clear();
    auto append = [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
        try {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        } catch (const std::bad_alloc&) {
            return CAIRO_STATUS_NO_MEMORY;
        }
        return CAIRO_STATUS_SUCCESS;
    };
    return cairo_surface_write_to_png_stream(d->surface, append, out) == CAIRO_STATUS_SUCCESS;
}

// Affects only later calls of w_gtrgtft; handles already given for turned fonts keep their angle.
void window_allow_turned_fonts(bool allow) { state().turned_fonts = allow; }

// Returns false for a value not in the table and then leaves rgb as it was.
bool window_colour_rgb(int colour, std::uint16_t* rgb)
{
    auto& c = state().colours;
    if (colour < 0 || colour >= static_cast<int>(c.size())) return false;
    const Rgb16& v = c[static_cast<std::size_t>(colour)];
    rgb[0] = v.r;
    rgb[1] = v.g;
    rgb[2] = v.b;
    return true;
}

namespace {

// Turns arbitrary bytes into valid UTF-8 that can be shown: good sequences are copied, control
// characters become visible symbols and each bad byte becomes U+FFFD. With `lines` set, newlines
// and tabs stay.
std::string display_text(const char* text, int length, bool lines)
{
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (int i = 0; i < length;) {
        const unsigned char c = p[i];
        if (lines && (c == '\n' || c == '\t')) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A carriage return is dropped wherever it stands, also without a following newline.
        if (lines && c == '\r') {  // a line end written as CR LF
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            // The pictures follow the control codes in order from U+2400, so byte 0x07 becomes
            // U+2407; only 0x7F has a place of its own.
            append_utf8(out, c == 0x7F ? 0x2421u : 0x2400u + c);  // the control pictures
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The lead byte gives the sequence length. Stray continuation bytes and C0 and C1, which
        // could only start overlong forms, give 0.
        int n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        // Bytes F5 to FF pass the 0xE0 test above and would otherwise count as three-byte leads.
        if (c > 0xF4) n = 0;
        // A sequence cut off by the end of the text is rejected before its missing bytes are read.
        bool ok = n > 0 && i + n <= length;
        // The lead byte adds its low bits and each continuation byte six more: E2 82 AC gives 2,
        // then 0x82, then 0x20AC.
        std::uint32_t code = n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (int k = 1; ok && k < n; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else code = (code << 6) | (p[i + k] & 0x3Fu);
        }
        // Rejects overlong forms (E0 80 80 would give 0), the surrogates D800 to DFFF and codes
        // above 10FFFF. Two-byte sequences need no test here, since a lead of C2 or more already
        // gives at least 0x80.
        if (ok && ((n == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) || (n == 4 && (code < 0x10000 || code > 0x10FFFF))))
            ok = false;
        if (ok) {
            out.append(text + i, static_cast<std::size_t>(n));
            i += n;
        } else {
            // Only one byte is skipped, so the following ones are examined afresh: E2 41 gives
            // U+FFFD and then a normal "A".
            append_utf8(out, 0xFFFD);
            ++i;
        }
    }
    return out;
}

}  // namespace

// For text on a single line: newline, tab and carriage return are shown as control pictures
// instead of breaking the line.
std::string window_display_text(const char* text, int length) { return display_text(text, length, false); }

std::string window_display_lines(const std::string& text) { return display_text(text.data(), static_cast<int>(text.size()), true); }

}  // namespace qelhost
