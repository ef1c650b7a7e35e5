// The host's window graphics in device pixels: devices by small-integer handle, drawing
// state, shapes, point buffers, text in host fonts and the colour table. Coordinates are
// whole pixels, x to the right and y downwards; text is placed by its baseline start.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace qel {

// What yuginfo reports of a device: two resolution pairs in pixels per millimetre (the
// preferred pair is used when positive, else the default pair) and the size in pixels.
struct WindowDeviceInfo {
    double preferred_xres, preferred_yres;
    double default_xres, default_yres;
    std::int32_t width, height;
};

// A text's extent in a font: ascent and descent above and below the baseline, width.
struct TextExtent {
    std::int32_t ascent, descent, width;
};

// A font's metrics; the widget reads the line height (m60), a further height part (m64)
// and the widest character (m68).
struct FontMetrics {
    std::uint8_t reserved[60];
    std::int32_t line_height;     // m60
    std::int32_t descent_part;    // m64
    std::int32_t widest_char;     // m68
    std::uint8_t reserved2[4];
};
static_assert(sizeof(FontMetrics) == 76);
static_assert(offsetof(FontMetrics, line_height) == 60 && offsetof(FontMetrics, widest_char) == 68);

// The attributes a font is made from (fmabpfs builds one from a font list).
struct FontAttributes {
    char family[40];        // NUL-padded
    std::int32_t size;      // pixels; -2 when the list gave none
    std::int32_t weight;    // 400 normal, 700 bold
    std::int32_t slant;     // 0 upright, 1 italic
    std::int32_t angle;     // 64ths of a degree, counter-clockwise
    std::int32_t flags;     // 0x4000: the angle is asked for
    std::int32_t reserved[2];
};
static_assert(sizeof(FontAttributes) == 68);

// A colour record for wuglclr and wugqclr.
struct ColourRecord {
    std::int32_t value;
    std::uint16_t red, green, blue;
    std::uint8_t spare[2];
};
static_assert(sizeof(ColourRecord) == 12);

inline constexpr int no_wall_colour = 0xFFFF;  // never handed out by wuglclr
inline constexpr int font_turned_flag = 0x4000;

// ---- host lists: ids are small positive integers (0: no list); items count from 1 ----
// Item types: 'N' number, 'C' text, 'L' list.

// ---- widget methods ----
// One argument of a method call: its type ('N', 'C' or 'L') and value.
struct MethodArgument {
    char type;
    double number;
    const char* text;
    std::int32_t length;
    std::int32_t list;
};

inline constexpr int max_method_arguments = 4;

struct RegionManager;  // the host's

// The host's widget records: the instance's third word is the widget's model.
struct WidgetInstance {
    std::int32_t state_flags;   // 0x20000: shown
    std::int32_t redraw_flags;  // 0x20000: redraw asked
    void* object;
};
struct RegionRecord {
    std::int32_t class_flags;   // 0x42000: the widget keeps its own instance
    WidgetInstance* instance;
};
struct WidgetRecord {
    std::int32_t flags;
    WidgetInstance* instance;
    RegionRecord* region;
};
struct FrameRecord {
    std::int32_t flags;  // 0x8000: no frame; 0x2000000: redraw without buffering
    MemoryPool* pool;
    RegionManager* manager;
};

inline constexpr std::int32_t arguments_no_frame = 0x10000;
inline constexpr std::int32_t frame_absent = 0x8000;
inline constexpr std::int32_t frame_unbuffered = 0x2000000;
inline constexpr std::int32_t instance_shown = 0x20000;
inline constexpr std::int32_t region_own_instance = 0x42000;

// The argument record of a method call.
struct MethodArguments {
    std::int32_t flags;
    FrameRecord* frame;
    WidgetRecord* widget;
    std::int32_t count;
    MethodArgument items[max_method_arguments];
};

using WidgetMethod = int (*)(void* call, MethodArguments* arguments);

// The request a methods module's entry answers: the error word, and on success the
// method count and the block of host-callable methods.
struct MethodRequest {
    std::int32_t error;
    std::int32_t count;
    void* block;
};

// posargs type codes
inline constexpr int argument_text = 1;
inline constexpr int argument_number = 2;
inline constexpr int argument_number4 = 4;
inline constexpr int argument_list = 9;

struct WindowRoutines {
    // devices
    int (*yuggose)(int width, int height, int* device);   // an offscreen pixmap (image surface)
    int (*yugrecd)(int width, int height, int* device);   // a recording device (logs every call)
    int (*yuginfo)(int device, WindowDeviceInfo* info);
    int (*yugfesl)(int device);
    // state
    int (*yugsclr)(int device, int colour);
    int (*yugstyl)(int device, int width, int style, int a, int b);
    int (*yugclip)(int device, const std::int16_t* box, int on);  // box: left, top, right, bottom
    // shapes
    int (*yugline)(int device, int x1, int y1, int x2, int y2);
    int (*yugrect)(int device, int x, int y, int width, int height, int filled);
    int (*yugbagg)(void** buffer, int count, int zero, void* task);
    int (*yugdbag)(int device, void** buffer, int count, int zero);
    int (*yugwagg)(int device, void* buffer, const std::int16_t* points, int count, int mode);  // 5 filled, 1 line
    int (*yugfagg)(void* buffer);
    int (*yugpblt)(int source, int sx, int sy, int target, int tx, int ty, int width, int height);
    // text
    int (*gtrfont)(int device, std::int32_t font);
    int (*gtrtext)(int device, int x, int y, const char* text, int length, std::int32_t font);
    int (*gtrtxsz)(int device, std::int32_t font, const char* text, int length, TextExtent* extent);
    int (*gtrqtbp)(int device, std::int32_t font, const char* text, int length, std::int16_t* box);  // 8 values
    int (*gtrqfta)(int device, std::int32_t font, FontMetrics* metrics);
    int (*gtrgtft)(int device, std::int32_t* font, const FontAttributes* attributes);  // 0 success
    // colours
    int (*xugc2r)(const char* name, std::uint16_t* rgb);  // 8-character upper-case name; 0 success
    int (*wuglclr)(ColourRecord* records, int count, void* task);  // 0 when all were allocated
    int (*wugqclr)(int colour, ColourRecord* record, void* task);
    // host lists
    int (*slnitem)(int list);
    int (*slitype)(int list, int index);
    int (*slitmd)(int list, int index, double* value);
    int (*slitmc)(int list, int index, char* field, int field_length, int* length);
    int (*slitml)(int list, int index);
    int (*slfind)(int list, const char* name, int length);
    int (*slgnl)(int list, const char* name, int length);
    int (*slgnd)(int list, const char* name, int length, double* value);
    int (*slgnc)(int list, const char* name, int length, char* field, int field_length, int* text_length);
    int (*slgetnv)(int list, int index, double* value);
    int (*slnewl)(const char* text, int length, int* list);
    int (*slfree)(int list);
    // methods: argument checks, registration, redraw requests
    int (*posargs)(MethodArguments* arguments, int minimum, int maximum, const int* types, MethodArgument* out);
    int (*virv2g)(WidgetMethod* routines, void* block, int count, void* task, void* pidb);
    int (*rmsetbs)(RegionManager* manager, int value);
    int (*rmblast)(RegionManager* manager, WidgetRecord* widget, void* area);
    int (*fmabpfs)(int list, FontAttributes* attributes);
};

// Module side: the routines under their own names.
inline const WindowRoutines& window_host() { return *host().window; }
inline int yuginfo(int d, WindowDeviceInfo* i) { return window_host().yuginfo(d, i); }
inline int yugfesl(int d) { return window_host().yugfesl(d); }
inline int yugsclr(int d, int c) { return window_host().yugsclr(d, c); }
inline int yugstyl(int d, int w, int s, int a, int b) { return window_host().yugstyl(d, w, s, a, b); }
inline int yugclip(int d, const std::int16_t* box, int on) { return window_host().yugclip(d, box, on); }
inline int yugline(int d, int x1, int y1, int x2, int y2) { return window_host().yugline(d, x1, y1, x2, y2); }
inline int yugrect(int d, int x, int y, int w, int h, int f) { return window_host().yugrect(d, x, y, w, h, f); }
inline int yugbagg(void** b, int n, int z, void* t) { return window_host().yugbagg(b, n, z, t); }
inline int yugdbag(int d, void** b, int n, int z) { return window_host().yugdbag(d, b, n, z); }
inline int yugwagg(int d, void* b, const std::int16_t* p, int n, int m) { return window_host().yugwagg(d, b, p, n, m); }
inline int yugfagg(void* b) { return window_host().yugfagg(b); }
inline int yugpblt(int s, int sx, int sy, int t, int tx, int ty, int w, int h) { return window_host().yugpblt(s, sx, sy, t, tx, ty, w, h); }
inline int gtrfont(int d, std::int32_t f) { return window_host().gtrfont(d, f); }
inline int gtrtext(int d, int x, int y, const char* t, int n, std::int32_t f) { return window_host().gtrtext(d, x, y, t, n, f); }
inline int gtrtxsz(int d, std::int32_t f, const char* t, int n, TextExtent* e) { return window_host().gtrtxsz(d, f, t, n, e); }
inline int gtrqtbp(int d, std::int32_t f, const char* t, int n, std::int16_t* b) { return window_host().gtrqtbp(d, f, t, n, b); }
inline int gtrqfta(int d, std::int32_t f, FontMetrics* m) { return window_host().gtrqfta(d, f, m); }
inline int gtrgtft(int d, std::int32_t* f, const FontAttributes* a) { return window_host().gtrgtft(d, f, a); }
inline int xugc2r(const char* name, std::uint16_t* rgb) { return window_host().xugc2r(name, rgb); }
inline int wuglclr(ColourRecord* r, int n, void* t) { return window_host().wuglclr(r, n, t); }
inline int wugqclr(int c, ColourRecord* r, void* t) { return window_host().wugqclr(c, r, t); }
inline int slnitem(int l) { return window_host().slnitem(l); }
inline int slitype(int l, int i) { return window_host().slitype(l, i); }
inline int slitmd(int l, int i, double* v) { return window_host().slitmd(l, i, v); }
inline int slitmc(int l, int i, char* f, int n, int* len) { return window_host().slitmc(l, i, f, n, len); }
inline int slitml(int l, int i) { return window_host().slitml(l, i); }
inline int slfind(int l, const char* name, int n) { return window_host().slfind(l, name, n); }
inline int slgnl(int l, const char* name, int n) { return window_host().slgnl(l, name, n); }
inline int slgnd(int l, const char* name, int n, double* v) { return window_host().slgnd(l, name, n, v); }
inline int slgnc(int l, const char* name, int n, char* f, int fl, int* len) { return window_host().slgnc(l, name, n, f, fl, len); }
inline int slgetnv(int l, int i, double* v) { return window_host().slgetnv(l, i, v); }
inline int slfree(int l) { return window_host().slfree(l); }
inline int posargs(MethodArguments* a, int mn, int mx, const int* types, MethodArgument* out) { return window_host().posargs(a, mn, mx, types, out); }
inline int virv2g(WidgetMethod* r, void* b, int n, void* t, void* p) { return window_host().virv2g(r, b, n, t, p); }
inline int rmsetbs(RegionManager* m, int v) { return window_host().rmsetbs(m, v); }
inline int rmblast(RegionManager* m, WidgetRecord* w, void* a) { return window_host().rmblast(m, w, a); }
inline int fmabpfs(int list, FontAttributes* a) { return window_host().fmabpfs(list, a); }

}  // namespace qel
