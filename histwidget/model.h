// The histogram widget's model: one HistogramObject per widget with its variables, bars,
// curves, insets and axes. Both window modules are built from these declarations (one
// creates the object, the other edits it), so the records mean the same in both. All
// records live in the widget frame's pool and are allocated zero-filled.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "host/window.h"

namespace qel {

// How an axis makes its ticks: 'X' fixed ticks from NICEMIN, NICEMAX and the tick count;
// 'H' a nice scale from NICEMIN up to at least the peak, measured from the bottom edge;
// 'N' a nice scale like 'H'; 'I' whole numbers; 'C' character values; 'B' a value maps to
// the tick of the same value.
enum AxisKind : char {
    axis_fixed = 'X',
    axis_height = 'H',
    axis_nice = 'N',
    axis_integer = 'I',
    axis_character = 'C',
    axis_by_value = 'B',
};

// 0 proportion (heights / NOBS), 1 percent (100 / NOBS), 2 count.
enum VerticalScale : std::int32_t { vscale_proportion = 0, vscale_percent = 1, vscale_count = 2 };

inline constexpr int name_field = 8;
inline constexpr int label_field = 40;
inline constexpr int item_text_field = 40;
inline constexpr int curve_point_capacity = 210;

struct PlotVariable {
    char name[name_field];
    char label[label_field];
    char kind;
    std::int32_t bar_count;
    double* values;
    char* character_values;  // 16 characters per bar, kind 'C' only
    double* heights;
    double nice_min, nice_max;
    std::int32_t tick_count;
};

struct InsetItem {
    char text[item_text_field];
    std::int32_t length, ascent, descent, width;
};

struct HistogramInset {
    std::uint8_t shown;
    std::uint8_t position_fixed;
    MemoryPool* pool;
    InsetItem title;
    InsetItem* labels;
    InsetItem* values;
    std::int32_t rows;
    std::int32_t widest_label, widest_value, widest_row;
    std::uint8_t sized;
    std::int16_t right_offset, top_offset;
    std::int16_t x, y;
    std::int32_t margin;
    std::int32_t column_gap;
    std::int32_t box_width, box_height;
};

struct PixelBox {
    std::int16_t left, top, right, bottom;
};

struct HistogramBar {
    double value;
    double height;
    std::int32_t count;
    PixelBox box;
    HistogramInset tooltip;
};

struct CurvePoint {
    std::int16_t x, y;
};

struct HistogramCurve {
    std::int32_t type;  // DistributionCode 0 to 7; other values draw no curve
    std::uint8_t fill;
    std::uint8_t display;
    std::uint8_t cannot_compute;
    double mode;
    double peak;
    double parameters[4];
    double parameter_count;
    HistogramInset merged_inset;
    HistogramInset parameter_inset;
    HistogramInset* own_inset;
    double vscale_factor;
    double nobs;
    double bin_width;
    double scale_constant;
    CurvePoint points[curve_point_capacity];
    std::int32_t line_points;
    std::int32_t polygon_points;
    // the line's points in eighths of a pixel, drawn in place of the whole pixels when
    // fine_points equals line_points (0 when a point lies beyond their range)
    CurvePoint fine[curve_point_capacity];
    std::int32_t fine_points;
};

struct AxisTick {
    double value;
    char text[item_text_field];
    std::int32_t length, ascent, descent, width;
    std::int32_t anchor, text_x, text_y;
    PixelBox text_box;
};

struct HistogramAxis {
    char kind;
    std::int32_t tick_count;
    PlotVariable* variable;
    PlotVariable* first_variable;
    AxisTick* ticks;
    AxisTick name;
    AxisTick label;
    std::int32_t label_shown;
    std::int32_t widest_tick_label, longest_tick_label;
    PixelBox box;
    double offset;
    double pixels_per_tick;
    double minimum, maximum, step;
    std::int32_t* bar_positions;
};

// The layout's results (pixels), set by hstsize and hstinit.
struct HistogramLayout {
    std::int32_t right_margin, left_margin, top_margin, bottom_margin;
    std::int32_t work_right, work_left, work_top, work_bottom;
    std::int32_t label_line_height;  // stacked-title line step
    std::int32_t name_height;
    std::int32_t tick_label_height, tick_label_width;
    std::int32_t tick_length;  // T
    std::int32_t widest_vertical_tick_label;
    std::int32_t gap_third;       // S: a third of the width of "E"
    std::int32_t gap_two_thirds;  // 2S
    std::int32_t plot_left, plot_top, plot_width, plot_height;
    std::int32_t window_width, window_height;
    std::int32_t area_width, area_height;
    std::int32_t total_width, total_height;
    std::int32_t bar_width;
    std::int16_t print_offsets[2][2];
};

// The fitted curves' colours in turn, as the output style gives its data elements.
inline constexpr int curve_colour_count = 12;

// The colour values, in the order the appearance preferences list them.
struct HistogramColours {
    std::int32_t axis_labels, tick_labels, axes;
    std::int32_t background;  // the plot wall; no_wall_colour: no fill
    std::int32_t background_08, background_11, background_12;
    std::int32_t bar_outline, bars, distribution_line, inset_background, inset_labels;
};

// One font slot: the host's font handle, a second word and the attributes it came from.
struct FontSlot {
    std::int32_t handle;
    std::int32_t second;
    FontAttributes attributes;
};

enum FontSlotIndex : int {
    font_axis_label = 0,
    font_axis_label_turned = 1,
    font_tick_label_horizontal = 2,
    font_tick_label_vertical = 3,
    font_inset_label = 4,
    font_slot_count = 10,
};

struct HistogramLines {
    std::int32_t axes_style, bar_outline_style, distribution_style, inset_border_style;
    std::int32_t axes_width, bevel_width, bar_outline_width, distribution_width, inset_border_width;
};

// Print, export and report options (hstpset reads them from the preference list).
inline constexpr int option_text_field = 80;
inline constexpr int option_path_field = 200;
inline constexpr int option_flags_field = 60;
struct HistogramOutputOptions {
    std::int32_t colour_variant;       // _XOPTS_: 0 window colours, 1 black on white, 2 white on black
    std::int32_t page_mode;            // _PAGE_: 1 the visible part, else the whole picture
    std::int32_t scale_mode;           // _SCALE_
    std::int32_t frame;                // _FRAME_
    std::int32_t box;                  // _BOXIT_
    std::int32_t fixed_fonts;          // _FIXED_
    std::int32_t fixed_lines;          // _FIXED_ again
    double vx, vy;                     // _VX_, _VY_
    char title[option_text_field];     // blank-padded
    char footnote[option_text_field];  // blank-padded
    double hres, vres;                 // pixels per millimetre, 0 when not given
    std::int32_t tools;
    char path[option_path_field];      // NUL-padded
    char options[option_flags_field];  // NUL-terminated
};
enum OutputKind : int { output_print = 0, output_export = 1, output_report = 2 };

struct HistogramObject {
    // window binding
    std::int32_t window_device;
    std::int32_t pixmap;  // 0: drawing goes straight to the window
    std::uint8_t printing;
    void* frame;
    void* region;
    void* widget;
    // curves
    HistogramCurve* curves;
    std::int32_t curve_count;
    std::uint8_t curves_shown;
    double peak_curve_height;
    std::int32_t nobs;
    HistogramInset data_inset;
    // bars
    HistogramBar* bars;
    std::int32_t bar_count;
    HistogramLayout layout;
    // appearance
    std::uint8_t bevel;
    HistogramColours colours;
    // the colours of the second and later fitted curves (the first is the distribution line)
    std::int32_t curve_colours[curve_colour_count];
    FontSlot fonts[font_slot_count];
    HistogramLines lines;
    HistogramOutputOptions output_options[3];
    // flags
    std::uint8_t print_offsets_active;
    std::int32_t text_contrast_colour;
    std::int32_t widget_background;
    std::uint8_t colours_changed, fonts_changed, lines_changed, widths_changed;
    std::uint8_t auto_redraw;
    std::uint8_t full_redraw_pending;
    std::uint8_t relayout_pending;
    // variables
    PlotVariable* variables;
    std::int32_t variable_count;
    PlotVariable* current_variable;
    PlotVariable vertical_variable;
    HistogramAxis horizontal;
    HistogramAxis vertical;
    // window-side fields the layout and renderer read
    std::int32_t scroll_x, scroll_y;  // the widget's scroll position (1-based)
    std::uint8_t frame_shown;         // the frame is on the screen
    std::int32_t widget_flags;        // 0x80: picture shown, 0x100: a work copy for output
    MemoryPool* pool;                 // the frame's pool
    // the window's own fields
    void* window_record;       // the frame's window, for menus and dialogs
    ImageModuleObject* image;  // the image module's object (export)
    double scale_x, scale_y;   // 1.0 from realise
    std::uint8_t contrast_allocated;
    ColourRecord contrast[2];           // black, white
    std::int16_t origin_x, origin_y;    // the widget's position in its window
    std::int16_t pointer_x, pointer_y;  // last pointer position, widget coordinates
    void* popup_menu;                   // six PopupMenuEntry records
    std::uint8_t tooltip_shown;
    std::int16_t tooltip_box[4];  // window coordinates
};

inline constexpr std::int32_t widget_picture_shown = 0x80;
inline constexpr std::int32_t widget_work_copy = 0x100;

// ---- model (hstnice, hstfree) ----
int hstnice(HistogramObject* object, HistogramAxis* axis);
void hstfree();
// The widget's own copy of the nice-scale chooser: the interval count or a negative code.
int zxscale(double low, double high, int count, int multiplier_count, const double* multipliers, double* minimum, double* maximum,
            double* step, char sort_letter, char mode_letter);

// ---- layout ----
void hstsize(HistogramObject* object, int flag);
void hstinit(HistogramObject* object, int flag);
// After a resize: the scroll position goes back to the origin, then the whole layout.
void hstresz(HistogramObject* object);
int size_inset(HistogramObject* object, HistogramInset* inset);
// Whether the turned-font slot holds a font turned by 90 degrees.
bool has_turned_font(const HistogramObject* object);
// A number as an inset value: "%-6.83f" by the host, an all-zero fraction dropped; "." when
// missing.
void inset_number(InsetItem* item, double value);
int build_inset(HistogramObject* object);
void capgden(HistogramObject* object);
int pltxpix(const HistogramAxis* axis, double value);
int pltypix(const HistogramAxis* axis, double value);
// The exact positions pltxpix and pltypix round (NaN where they give none; pltxpos gives none
// on an axis by value).
double pltxpos(const HistogramAxis* axis, double value);
double pltypos(const HistogramAxis* axis, double value);
double pltdinc(const HistogramAxis* axis, int pixels);
double pltxval(const HistogramAxis* axis, int pixel);
double pltyval(const HistogramAxis* axis, int pixel);
int pltdpix(const HistogramAxis* axis, double distance);
double pltintp(const double* points, int count, double x);
double pltquan(int kind, double p);

// ---- curves ----
double capcnst(HistogramCurve* curve);
double capmode(HistogramObject* object, HistogramCurve* curve);
// The scaled density of a curve at x (0 for a TYPE that draws no curve).
double curve_height(const HistogramCurve* curve, double x);

// ---- renderer ----
struct DrawContext {
    HistogramObject* object;
    std::int32_t device;
    std::int32_t background;
    std::int16_t offset_x, offset_y;
    PixelBox plot;
};
void hstdraw(std::int32_t device, HistogramObject* object, void* unused1, void* unused2);
void draw(DrawContext* context);
void hstelin(DrawContext* context, int x1, int y1, int x2, int y2, int type);
int hstfind(const HistogramObject* object, int x, int y);
struct ShadeRecord {
    std::uint16_t red, green, blue;
};
void hstshdw(const std::uint16_t* rgb, ShadeRecord* shade, double factor);
void hst2hsv(const std::uint16_t* rgb, double* hue, double* saturation, double* value);
void hsthsv2(double hue, double saturation, double value, std::uint16_t* rgb);
void hst2hls(const std::uint16_t* rgb, double* hue, double* lightness, double* saturation);
void hsthls2(double hue, double lightness, double saturation, std::uint16_t* rgb);

// ---- insets (shared with the methods) ----
int set_inset(void* list, HistogramInset* inset);
void inset_defaults(HistogramInset* inset);

// Pixel values are kept as int16: clamps, with a non-finite value as -1.
std::int16_t pixel16(double value);

}  // namespace qel
