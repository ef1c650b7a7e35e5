// Printing and export: a work copy of the widget's object is scaled, laid out and drawn on a
// printer device, an offscreen device handed to the image module, or a clipboard device.
// The copy shares the window object's sub-records, so the window object is laid out again
// afterwards.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "histwidget/window.h"

namespace qel {

namespace {

// The same limit caps the scaled distances and the title and footnote bands, so that their later
// casts to an integer stay in range.
constexpr int max_side = 32767;  // pixel boxes are int16

// A whole pixel count from a double, or -1 when it is not finite or out of the int16 range.
int pixels(double value)
{
    // Finiteness is tested first because a NaN would fail both comparisons and reach the cast,
    // where its value is undefined. 0.4 passes and gives 0, so callers that need a real side ask
    // for at least 1.
    if (!std::isfinite(value) || value < 0 || value > max_side) return -1;
    return static_cast<int>(value);
}

// A byte copy from the object's own pool, so the pointers in it (frame, region, curves) still lead
// to the window's records until own_curves replaces the curves. Null when the object has no pool
// or the pool gives nothing. The caller hands the copy back through release_copy.
HistogramObject* work_copy(HistogramObject* o)
{
    MemoryPool* pool = o->pool;
    if (pool == nullptr) return nullptr;
    auto* copy = static_cast<HistogramObject*>(pool->allocate(pool, sizeof(HistogramObject), 0));
    if (copy != nullptr) {
        std::memcpy(copy, o, sizeof *copy);
        copy->widget_flags |= widget_work_copy;
    }
    return copy;
}

// The curve array is freed only when it is not the window's, which would otherwise lose its curves
// with the copy. It goes before the copy, because its pointer is read from the copy.
void release_copy(HistogramObject* o, HistogramObject* copy)
{
    if (copy == nullptr || o->pool == nullptr) return;
    if (copy->curves != o->curves && copy->curves != nullptr) o->pool->release(o->pool, copy->curves, 0, 0);
    o->pool->release(o->pool, copy, 0, 0);
}

// A distance in window pixels on the printer: max(1, int((d - 1) x s + 0.5)).
template <class T>
T printed_distance(T distance, double scale)
{
    // A distance of 5 at scale 4 gives (5 - 1) x 4 + 0.5 = 16.5, cut to 16; a distance of 1 gives
    // 0.5, cut to 0 and raised to 1. The clamp works on the double, before the narrowing cast.
    const double d = std::trunc((double(distance) - 1) * scale + 0.5);
    return static_cast<T>(std::clamp(d, 1.0, double(max_side)));
}

// The copy's own curve records, so that their insets can be changed without the window's;
// false when there are none (no curves, or no memory: the copy shares the window's).
bool own_curves(HistogramObject* o, HistogramObject* copy)
{
    // A second call finds the copy already has its own array and makes no other one.
    if (copy->curves != o->curves) return copy->curves != nullptr;
    // The count is checked before it becomes an unsigned size, where a negative one would turn
    // into an enormous allocation.
    if (o->curves == nullptr || o->curve_count < 1 || o->pool == nullptr) return false;
    const std::size_t bytes = static_cast<std::size_t>(o->curve_count) * sizeof(HistogramCurve);
    auto* curves = static_cast<HistogramCurve*>(o->pool->allocate(o->pool, bytes, 0));
    if (curves == nullptr) return false;
    std::memcpy(curves, o->curves, bytes);
    copy->curves = curves;
    return true;
}

// The distances the layout keeps in window pixels, scaled to the printer: the print offsets
// (x, y of each pair), and the insets' margin and column gap, the room around and between
// their text. The curves' insets are the copy's own when the copy could have its own curves
// (the window's are left alone); otherwise only the data inset is scaled.
void scale_distances(HistogramObject* o, HistogramObject* copy, double x_scale, double y_scale)
{
    // The lower limit of 1 shows here: hstprnt sets the first two pairs to 1 and 0, and both
    // values come out as 1 at any positive scale.
    for (auto& pair : copy->layout.print_offsets) {
        pair[0] = printed_distance(pair[0], x_scale);
        pair[1] = printed_distance(pair[1], y_scale);
    }
    auto scale_inset = [&](HistogramInset* inset) {
        inset->margin = printed_distance(inset->margin, x_scale);
        inset->column_gap = printed_distance(inset->column_gap, x_scale);
    };
    scale_inset(&copy->data_inset);
    // The data inset is part of the copy itself and may be written at once. The curves' insets sit
    // behind a pointer, so with a shared array the loop below would change the window's insets.
    if (!own_curves(o, copy)) return;
    for (int i = 0; i < copy->curve_count; ++i) {
        scale_inset(&copy->curves[i].merged_inset);
        scale_inset(&copy->curves[i].parameter_inset);
    }
}

// A dragged inset keeps its place in the plot at any size: its corner stands at the same
// fraction of the copy's plot as of the window's (window pixels would put it elsewhere, or
// across the plot's edge where it is cut), and the whole box stays inside the plot when it
// fits. Called after the copy is laid out.
void place_dragged(const HistogramObject* o, HistogramObject* copy)
{
    const HistogramLayout& from = o->layout;
    const HistogramLayout& to = copy->layout;
    // The window's plot size is the divisor in place; a window that has no plot yet leaves the
    // insets where the layout put them.
    if (from.plot_width < 1 || from.plot_height < 1) return;
    // With a window plot from 50, 200 wide, and a copy plot from 100, 800 wide, a corner at 150
    // goes to 100 + 100 x 800 / 200 = 500. A box 450 wide then pulls it back to 100 + 800 - 450 =
    // 450.
    auto place = [](double at, int from_start, int from_size, int to_start, int to_size, int box) {
        double p = to_start + (at - from_start) * to_size / from_size;
        // The far edge is limited first and the near edge last, so a box larger than the plot
        // starts at the plot's left or top edge instead of before it.
        p = std::min(p, double(to_start) + to_size - box);
        return pixel16(std::trunc(std::max(p, double(to_start)) + 0.5));
    };
    auto move = [&](HistogramInset* inset) {
        if (!inset->position_fixed) return;
        inset->x = place(inset->x, from.plot_left, from.plot_width, to.plot_left, to.plot_width, inset->box_width);
        inset->y = place(inset->y, from.plot_top, from.plot_height, to.plot_top, to.plot_height, inset->box_height);
    };
    move(&copy->data_inset);
    // With a shared array the move would shift the insets in the window, so they stay as laid out.
    // The parameter insets are not moved in either case.
    if (copy->curves == o->curves) return;
    for (int i = 0; i < copy->curve_count; ++i) move(&copy->curves[i].merged_inset);
}

// Colour variant 1 (black on white) or 2 (white on black); the bevels go.
void monochrome(HistogramObject* copy, int variant)
{
    ColourRecord bw[2] = {{0, 0, 0, 0, {}}, {0, 65535, 65535, 65535, {}}};
    // Nothing has been written yet, so when the two colours cannot be had the copy keeps its own
    // colours and its bevels.
    if (wuglclr(bw, 2, current_task()) != 0) return;
    // Any variant but 1 would come out as white on black; both callers check for 1 or 2 first.
    const std::int32_t paper = variant == 1 ? bw[1].value : bw[0].value;
    const std::int32_t ink = variant == 1 ? bw[0].value : bw[1].value;
    HistogramColours& c = copy->colours;
    copy->widget_background = c.background = c.background_08 = c.background_11 = c.background_12 = c.inset_background = paper;
    c.bars = c.bar_outline = c.distribution_line = c.inset_labels = c.axes = c.axis_labels = c.tick_labels = ink;
    // The contrast pair is black then white for both variants; it does not swap with paper and
    // ink.
    copy->contrast[0].value = bw[0].value;
    copy->contrast[1].value = bw[1].value;
    copy->bevel = 0;
    copy->lines.bevel_width = 0;
}

// The five fonts of a copy requested anew with their size word times `factor`.
void scale_fonts(HistogramObject* copy, int device, double factor)
{
    for (int slot : {font_axis_label, font_axis_label_turned, font_tick_label_horizontal, font_tick_label_vertical, font_inset_label}) {
        // Starting from the slot's present attributes keeps its family, weight and turn; only the
        // size word changes.
        FontAttributes a = copy->fonts[slot].attributes;
        const int size = a.size == -2 ? 12 : a.size;  // -2: the host's default size
        a.size = static_cast<std::int32_t>(std::clamp(size * factor, 1.0, 512.0));
        std::int32_t font = 0;
        // A font the device refuses leaves handle 0, not the old handle, which was made before the
        // scaling. The attributes are stored with the new size either way.
        copy->fonts[slot].handle = gtrgtft(device, &font, &a) == 0 ? font : 0;
        copy->fonts[slot].attributes = a;
    }
}

// The length without trailing blanks and NULs, 0 for a field that is blank throughout. The fields
// are padded and need not end in a NUL, so callers pass this length along with the text.
int blank_trimmed(const char* text, int length)
{
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
    return length;
}

}  // namespace

// Searches for a printer font whose line height is within 5 percent of the window font's scaled
// height: it asks for size 12, measures, corrects the size in proportion and tries again. Returns
// 0 with the font, or 1 with *printer_font left at 0.
int sggrlpf(int window_device, int printer, std::int32_t window_font, double x_scale, double y_scale, std::int32_t* printer_font)
{
    *printer_font = 0;
    FontMetrics wm{};
    if (gtrqfta(window_device, window_font, &wm) != 0 || wm.line_height <= 0) return 1;
    const double hw = wm.line_height;
    // The horizontal scale decides unless it is more than 1.4 times the vertical one: scales of 2
    // and 1 give 1.4, scales of 4 and 4 give 4.
    const double s = std::min(x_scale, 1.4 * y_scale);
    const double wanted = hw * s;
    FontAttributes a{};
    a.size = 12;
    a.weight = 400;
    // Eleven characters without a terminator; the zeroed record supplies the rest of the field.
    std::memcpy(a.family, "DejaVu Sans", 11);
    std::int32_t font = 0;
    if (gtrgtft(printer, &font, &a) != 0) return 1;
    // The tries are limited because rounding down can keep the size on a value, or between values,
    // outside the 5 percent band; after ten the search fails.
    for (int attempt = 0; attempt < 10; ++attempt) {
        FontMetrics pm{};
        if (gtrqfta(printer, font, &pm) != 0 || pm.line_height <= 0) return 1;  // a height of 0 ends the loop
        if (0.95 * wanted <= pm.line_height && pm.line_height <= 1.05 * wanted) {
            *printer_font = font;
            return 0;
        }
        // If size 12 measures 14 and 56 is wanted, the next size is 12 x 56 / 14 = 48. The size is
        // checked as a double, before the cast, and has the same 1 to 512 range as in scale_fonts.
        const double size = std::floor(a.size * wanted / pm.line_height);
        if (!std::isfinite(size) || size < 1 || size > 512) return 1;
        a.size = static_cast<std::int32_t>(size);
        if (gtrgtft(printer, &font, &a) != 0) return 1;
    }
    return 1;
}

// Works out the picture's size from the scale mode, points a work copy at the printer, adapts its
// fonts, lines and distances, then lays out and draws it with the title and footnote. Once the
// printer is open, each way out closes it with yugfesl, and each way out after the copy exists
// releases the copy.
void hstprnt(HistogramObject* o)
{
    auto* frame = static_cast<FrameRecord*>(o->frame);
    if (frame == nullptr) return;
    int printer = 0;
    const int opened = yuggpre(frame, &printer);
    if (opened != 0) {
        show_message(o, msg::either(opened == printing_disabled, msg::histprint::printing_switched_off,
                                    msg::either(opened == print_folder_unusable, msg::histprint::no_printer_print_folder,
                                                msg::histprint::picture_could_not_printed)));
        return;
    }
    HistogramObject* copy = work_copy(o);
    if (copy == nullptr) {
        yugfesl(printer);
        return;
    }
    const HistogramOutputOptions& b = o->output_options[output_print];
    WindowDeviceInfo wi{}, pi{};
    yuginfo(o->window_device, &wi);
    yuginfo(printer, &pi);
    // Resolutions are in pixels per millimetre, the device's default standing in where no
    // preferred one is set.
    const double wx = wi.preferred_xres > 0 ? wi.preferred_xres : wi.default_xres;
    const double wy = wi.preferred_yres > 0 ? wi.preferred_yres : wi.default_yres;
    const double px = pi.preferred_xres > 0 ? pi.preferred_xres : pi.default_xres;
    const double py = pi.preferred_yres > 0 ? pi.preferred_yres : pi.default_yres;
    // Printer pixels per window pixel: 24 per millimetre against 4 gives 6. A window resolution of
    // 0 makes the ratio infinite or NaN, which the usable test below refuses.
    const double sx = px / wx, sy = py / wy;
    const HistogramLayout& l = o->layout;
    const auto* region = static_cast<RegionRecord*>(o->region);
    double W = b.page_mode == 1 ? l.window_width : l.total_width;
    double H = b.page_mode == 1 ? l.window_height : l.total_height;
    if (b.scale_mode == 3) {
        // A negative size is a pixel count, a positive one is in inches: -600 gives 600, and 5 at
        // 4 pixels per millimetre gives 5 x 25.4 x 4 + 0.5, cut to 508. A size of 0 gives 0 and is
        // refused further down.
        W = b.vx < 0 ? std::trunc(-b.vx) : std::trunc(b.vx * 25.4 * wx + 0.5);
        H = b.vy < 0 ? std::trunc(-b.vy) : std::trunc(b.vy * 25.4 * wy + 0.5);
    }
    const int x0 = b.page_mode == 1 && region != nullptr ? std::max<int>(0, region->scroll_x) : 0;
    const int y0 = b.page_mode == 1 && region != nullptr ? std::max<int>(0, region->scroll_y) : 0;
    // The page is measured in window pixels, so that W and H can be compared with it directly:
    // 4800 printer pixels at a ratio of 6 are 800.
    const double PW = std::trunc(pi.width / sx + 0.5), PH = std::trunc(pi.height / sy + 0.5);
    // Half an inch (12.7 mm) in window pixels, taken off the page height only for a title or
    // footnote that is not blank. M is the height left for the picture.
    const double band = std::trunc(12.7 * wy + 0.5);
    const double T = blank_trimmed(b.title, option_text_field) > 0 ? band : 0;
    const double F = blank_trimmed(b.footnote, option_text_field) > 0 ? band : 0;
    const double M = PH - T - F;
    double fx = 1, fy = 1, esx = sx, esy = sy, pw = 0, ph = 0;
    bool sized = true;
    switch (b.scale_mode) {
    case 0:
        pw = std::trunc(W * sx);
        ph = std::trunc(H * sy);
        break;
    case 1:
    case 2: {
        // These factors divide the scales, so a small factor enlarges. A 400 x 300 picture on an
        // 800 x 1000 page gives 0.5 and 0.3; mode 1 takes 0.5 for both, and a ratio of 6 becomes
        // 12, for a picture of 4800 x 3600 printer pixels. Mode 2 keeps both factors and fills the
        // page each way.
        fx = W / PW;
        fy = H / M;
        // mode 1 keeps the aspect with the larger factor, so the picture fits the page both ways
        if (b.scale_mode == 1) fx = fy = std::max(fx, fy);
        esx = sx / fx;
        esy = sy / fy;
        // In mode 1 the larger factor overshoots in the other direction (0.5 x 1000 = 500 against
        // a height of 300), and the minimum brings it back to the picture.
        const double w = std::min(std::trunc(fx * PW + 0.5), W), h = std::min(std::trunc(fy * M + 0.5), H);
        pw = std::trunc(esx * w + 0.5);
        ph = std::trunc(esy * h + 0.5);
        break;
    }
    case 3:
        pw = std::trunc(sx * W);
        ph = std::trunc(sy * H);
        // In this mode the size is already settled, and the factors are the share of the page the
        // picture takes. They multiply the scales: a picture half as wide as the page gets its
        // horizontal distances at half of sx.
        fx = W / PW;
        fy = H / M;
        esx = sx * fx;
        esy = sy * fy;
        break;
    // Any other mode leaves the copy with the window's size, and the usable test skips pw and ph,
    // which are still 0.
    default: sized = false; break;
    }
    // sizes that would divide by zero or overflow the int16 pixel boxes are refused
    const bool usable = W >= 1 && H >= 1 && M >= 1 && PW >= 1 && std::isfinite(fx) && std::isfinite(fy) && fx > 0 && fy > 0 &&
                        std::isfinite(esx) && std::isfinite(esy) && (!sized || (pixels(pw) >= 1 && pixels(ph) >= 1));
    if (!usable) {
        release_copy(o, copy);
        yugfesl(printer);
        show_message(o, msg::histprint::picture_could_not_printed);
        return;
    }
    copy->window_device = printer;
    copy->pixmap = 0;
    copy->printing = 1;
    copy->print_offsets_active = 0;
    copy->layout.print_offsets[0][0] = copy->layout.print_offsets[0][1] = 1;
    copy->layout.print_offsets[1][0] = copy->layout.print_offsets[1][1] = 0;
    // The usable test has held pw and ph between 1 and max_side, so the casts are exact.
    if (sized) {
        copy->layout.window_width = copy->layout.area_width = static_cast<int>(pw);
        copy->layout.window_height = copy->layout.area_height = static_cast<int>(ph);
    }
    int variant = b.colour_variant;
    std::int32_t description = 0;
    // The printer's description is asked for only when no variant was chosen; a chosen variant is
    // not overridden.
    if (variant == 0 && yuggpdb(frame, &description) == 0 && (description & 0x4) != 0) variant = 1;
    if (variant == 1 || variant == 2) monochrome(copy, variant);
    // Our fonts are sized in device pixels: the size word's fit factor times the vertical
    // resolution ratio gives the printer's size.
    const double fit = b.scale_mode == 3 ? std::max(fx, fy) : b.scale_mode == 2 ? 1 / std::max(fx, fy) : 1 / fy;
    // In the mode 1 example the factor is 6 / 0.5 = 12, so a size of 12 becomes 144. Mode 2
    // divides by the larger factor, which is the smaller enlargement, so that text suits the
    // tighter direction.
    scale_fonts(copy, printer, sy * fit);
    // Fixed lines follow the resolution ratio alone and keep their thickness on paper; otherwise
    // they grow and shrink with the picture.
    const double X = b.fixed_lines ? sx : esx;
    // A width of 2 at a scale of 6 becomes 6.5, cut to 6; a width of 1 stays 1, and a width of 0
    // is left at 0 instead of being raised to 1. The cap is 100.
    for (std::int32_t* width :
         {&copy->lines.axes_width, &copy->lines.bevel_width, &copy->lines.bar_outline_width, &copy->lines.distribution_width})
        if (*width != 0) *width = std::max(1, static_cast<int>(std::clamp((*width - 1) * X + 0.5, 0.0, 100.0)));
    scale_distances(o, copy, esx, esy);
    // The layout must find the new size, fonts, line widths and distances in place, while
    // place_dragged needs the plot and boxes of the finished layout, so the order of these calls
    // matters.
    hstinit(copy, 1);
    place_dragged(o, copy);
    // the picture stands in the middle of the page between the title and footnote bands
    const double title_band = std::clamp(fy * esy * T, 0.0, double(max_side)),
                 footnote_band = std::clamp(fy * esy * F, 0.0, double(max_side));
    // A picture 3600 wide on a page of 4800 is moved in by 600; one larger than the page starts at
    // the edge. fy cancels out of the bands in modes 1 and 2: 51 window pixels at a ratio of 6
    // take 306.
    const int centre_x = std::max(0, (pi.width - copy->layout.window_width) / 2);
    const int centre_y = std::max(0, static_cast<int>((pi.height - title_band - footnote_band - copy->layout.window_height) / 2));
    // The origin is the negated offset, so that drawing at 0, 0 lands below the title band and in
    // from the left edge.
    yugorgn(printer, -centre_x, -static_cast<int>(title_band) - centre_y);
    hstdraw(printer, copy, nullptr, nullptr);
    if (b.frame) {
        yugsclr(printer, copy->colours.axes);
        yugstyl(printer, 1, 0, 0, 0);
        yugrect(printer, static_cast<int>(x0 * esx), static_cast<int>(y0 * esy), copy->layout.window_width - 1,
                copy->layout.window_height - 1, 0);
    }
    // The texts are placed in pixels of the whole page, so the picture's clip and origin must be
    // undone first.
    yugclip(printer, nullptr, 0);
    yugorgn(printer, 0, 0);
    yugsclr(printer, copy->colours.axes);
    yugstyl(printer, 1, 0, 1, 0);
    // The font belongs to the copy and was sized for this printer, so the texts are drawn before
    // the copy is released.
    const std::int32_t font = copy->fonts[font_axis_label].handle;
    for (int k = 0; k < 2; ++k) {
        const char* text = k == 0 ? b.title : b.footnote;
        const int n = blank_trimmed(text, option_text_field);
        if (n == 0) continue;
        TextExtent e{};
        if (gtrtxsz(printer, font, text, n, &e) != 0) continue;
        // Text 1000 wide on a page of 4800 starts at 1900. Text wider than the page starts left of
        // it and loses as much on both sides.
        const int x = (pi.width - e.width) / 2;
        const int y = k == 0 ? 2 * e.ascent : pi.height - 2 * e.ascent;
        gtrtext(printer, x, y, text, n, font);
    }
    hstinit(o, 0);
    release_copy(o, copy);
    // the page is written when the printer closes: a page that cannot be finished is a failure
    show_message(o, msg::either(yugfesl(printer) == 0, msg::histprint::picture_printed, msg::histprint::picture_could_not_printed));
}

// Draws an export copy once more, on a clipboard device. hstxprt calls it when the image module
// answers that the target is the clipboard, with the copy already laid out and coloured, so no
// layout is done here. The return value is that of opening the device; a failure to close it shows
// only in the message. Afterwards the copy still names the closed device and is fit only for
// release.
int expcle(HistogramObject* copy, const char* target, const char* options)
{
    auto* frame = static_cast<FrameRecord*>(copy->frame);
    const char* option = options;
    // "FORMAT=PNG" is passed on as "PNG". The comparison is in capitals because hstxprt has
    // already put the options in upper case.
    if (std::strncmp(option, "FORMAT=", 7) == 0) option += 7;
    const int w = copy->layout.window_width, h = copy->layout.window_height;
    int device = 0;
    const int rc = yuggcle(frame, &device, w, h, target, option);
    if (rc == 0) {
        copy->window_device = device;
        copy->window_record = nullptr;
        yugsclr(device, copy->widget_background);
        yugrect(device, 0, 0, w, h, 1);
        copy->full_redraw_pending = 1;
        hstdraw(device, copy, nullptr, nullptr);
        show_message(copy, msg::either(yugfesl(device) == 0, msg::histexport::picture_written, msg::histexport::picture_could_not_written),
                     target);
    } else if (rc == printing_disabled) {
        show_message(copy, msg::histexport::clipboard_cannot_take_picture);
    } else {
        show_message(copy, msg::histexport::picture_could_not_written, target);
    }
    return rc;
}

// Lays out and draws a work copy on an offscreen device, reads the pixels back and gives them to
// the image module to write. The caller's options record is changed: its option text is terminated
// and put in upper case.
void hstxprt(HistogramObject* o, HistogramOutputOptions* b)
{
    char options[option_flags_field];
    b->options[option_flags_field - 1] = '\0';
    const int option_length = static_cast<int>(strnlen(b->options, option_flags_field));
    wzsxupr(b->options, b->options, option_length);
    std::memcpy(options, b->options, sizeof options);
    // One byte longer than the field, because a path that fills the field has no terminator of its
    // own.
    char path[option_path_field + 1];
    std::memcpy(path, b->path, option_path_field);
    path[option_path_field] = '\0';
    show_message(o, msg::histexport::exporting_picture);
    // Loaded before the copy is made, so a missing module leaves nothing to release.
    ImageModuleObject* image = load_image_module(o);
    if (image == nullptr) {
        show_message(o, msg::histexport::image_module_not_available);
        return;
    }
    HistogramObject* copy = work_copy(o);
    if (copy == nullptr) {
        xpmlog(msg::host::not_available_build_yet_nothing, "an export (no memory for the work copy)");
        return;
    }
    copy->pixmap = 0;
    copy->printing = 0;
    const int W0 = copy->layout.window_width, H0 = copy->layout.window_height;
    double W = W0, H = H0, fx = 1, fy = 1;
    // Mode 3 alone changes the size; it reads vx and vy as hstprnt does, negative as pixels and
    // positive as inches.
    if (b->scale_mode == 3) {
        WindowDeviceInfo wi{};
        yuginfo(o->window_device, &wi);
        double hres = b->hres, vres = b->vres;
        // Either resolution being 0 replaces both with the window device's, so the two never come
        // from different sources.
        if (hres == 0 || vres == 0) {
            hres = wi.preferred_xres > 0 ? wi.preferred_xres : wi.default_xres;
            vres = wi.preferred_yres > 0 ? wi.preferred_yres : wi.default_yres;
        }
        W = b->vx < 0 ? std::trunc(-b->vx) : std::trunc(b->vx * 25.4 * hres + 0.5);
        H = b->vy < 0 ? std::trunc(-b->vy) : std::trunc(b->vy * 25.4 * vres + 0.5);
        fx = W / W0;
        fy = H / H0;
    } else if (b->scale_mode < 0 || b->scale_mode > 3) {
        fx = fy = 0;
    }
    if (pixels(W) < 1 || pixels(H) < 1 || W0 < 1 || H0 < 1) {
        // The image module still points at its old device here, so there is only the copy to give
        // back.
        release_copy(o, copy);
        show_message(o, msg::histexport::picture_could_not_written, path);
        return;
    }
    copy->layout.window_width = copy->layout.area_width = static_cast<int>(W);
    copy->layout.window_height = copy->layout.area_height = static_cast<int>(H);
    // The smaller factor keeps text within the tighter direction: 800 x 600 exported at 1600 x 900
    // has factors 2 and 1.5, and a size of 12 becomes 18.
    if (!b->fixed_fonts) scale_fonts(copy, o->window_device, std::min(fx, fy));
    // place_dragged leaves the curves' insets alone while the array is shared, so the copy needs
    // its own first. Without memory for it the export goes on with the shared one.
    own_curves(o, copy);
    hstinit(copy, 1);
    place_dragged(o, copy);
    int device = 0;
    ImageRecord pixels_read{};
    bool read = false;
    if (yuggose(static_cast<int>(W), static_cast<int>(H), &device) != 0) {
        xpmlog(msg::host::not_available_build_yet_nothing, "an export (no offscreen device of that size)");
        // Set back to 0 so that the cleanup does not close a device that was not opened.
        device = 0;
    } else {
        copy->window_device = device;
        copy->window_record = nullptr;
        // The module is turned to the offscreen device for this export; the cleanup after the
        // drawing turns it back to the window's.
        image->device = device;
        image->cleared = 0;
        // Must come before the fill below, because it replaces the widget background the fill
        // uses.
        if (b->colour_variant == 1 || b->colour_variant == 2) monochrome(copy, b->colour_variant);
        yugsclr(device, copy->widget_background);
        yugrect(device, 0, 0, static_cast<int>(W), static_cast<int>(H), 1);
        copy->full_redraw_pending = 1;
        hstdraw(device, copy, nullptr, nullptr);
        if (b->frame) {
            yugsclr(device, copy->colours.axes);
            yugstyl(device, 1, 0, 0, 0);
            // One pixel less each way keeps the right and bottom lines inside the picture.
            yugrect(device, 0, 0, static_cast<int>(W) - 1, static_cast<int>(H) - 1, 0);
        }
        if (yugrdim(device, &pixels_read, 0, 0, static_cast<int>(W), static_cast<int>(H)) != 0) {
            show_message(o, msg::histexport::picture_could_not_written, path);
        } else {
            // Marks that pixels_read holds a picture, which is freed at the end only in that case.
            read = true;
            double id = 0;
            const char* new_id = "NEW_IID";
            // Arguments go to the module as arrays of pointers. The first call receives the
            // address of id, and select and release pass the same address to name that image.
            void* a3010[2] = {const_cast<char*>(new_id), &id};
            void* a2020[1] = {&id};
            void* a9302[1] = {&pixels_read};
            if (image->dispatch(image, image_new, 2, a3010) != 0 || image->dispatch(image, image_select, 1, a2020) != 0 ||
                image->dispatch(image, image_load, 1, a9302) != 0) {
                show_message(o, msg::histexport::image_module_not_available);
            } else {
                char passed[80];
                std::memset(passed, 0, sizeof passed);
                std::memcpy(passed, options, strnlen(options, sizeof options));
                // The word is added to a separate buffer because expcle needs the options without
                // it.
                std::strcat(passed, " $NOXUGGCLE");
                ColourRecord bg{};
                wugqclr(copy->widget_background, &bg, current_task());
                // 16-bit channels brought to the range 0 to 255: 65535 gives 255 and 61680
                // (0xF0F0) gives 240.
                double rgb[3] = {bg.red * 255.0 / 65535, bg.green * 255.0 / 65535, bg.blue * 255.0 / 65535};
                void* a7014[3] = {&rgb[0], &rgb[1], &rgb[2]};
                image->dispatch(image, image_background, 3, a7014);
                void* a4020[2] = {path, passed};
                const int written = image->dispatch(image, image_write, 2, a4020);
                // The image is released before the result is looked at, so it goes on success, on
                // failure and for the clipboard alike.
                image->dispatch(image, image_release, 1, a2020);
                if (written == 0) show_message(o, msg::histexport::picture_written, path);
                else if (written == image_is_clipboard) expcle(copy, path, options);
                else show_message(o, msg::histexport::picture_could_not_written, path);
            }
        }
    }
    image->device = o->window_device;
    image->cleared = 0;
    release_copy(o, copy);
    if (read) wugfrdi(&pixels_read);
    if (device != 0) yugfesl(device);
    hstinit(o, 0);
}

}  // namespace qel
