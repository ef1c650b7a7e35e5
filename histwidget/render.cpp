// The widget's renderer: draws a laid-out HistogramObject with the host's window
// graphics, answers which bar lies under a point, and derives the background shades.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "histwidget/model.h"

namespace qel {

namespace {

// Saturates instead of wrapping, so 40000 becomes 32767 and a far-off coordinate stays on its own
// side of the drawing.
std::int16_t to16(long v) { return static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L)); }

// points holds count x,y pairs, so 2 * count values. The buffer lives just for this call: it comes
// from a different routine when printing, and if it can't be had the shape is skipped without an
// error.
void polygon(const DrawContext* c, const std::int16_t* points, int count, PolylineMode mode)
{
    void* buffer = nullptr;
    const int rc = c->object->printing ? yugdbag(c->device, &buffer, count, 0) : yugbagg(&buffer, count, 0, current_task());
    if (rc != 0 || buffer == nullptr) return;
    yugwagg(c->device, buffer, points, count, mode);
    yugfagg(buffer);
}

// The edges come in as long so that a caller can add margins in the wider type before they are
// narrowed here.
void clip(const DrawContext* c, long left, long top, long right, long bottom)
{
    const std::int16_t box[4] = {to16(left), to16(top), to16(right), to16(bottom)};
    yugclip(c->device, box, 1);
}

// A failed measurement gives a zero extent, so the centring sums of the callers still work on
// defined numbers.
TextExtent extent(const DrawContext* c, int slot, const char* text, int length)
{
    TextExtent e{};
    if (gtrtxsz(c->device, c->object->fonts[slot].handle, text, length, &e) != 0) e = {};
    return e;
}

// y is the baseline, not the top of the text. The colour is whatever the caller set last.
void text(const DrawContext* c, int slot, int x, int y, const char* t, int length)
{
    const std::int32_t font = c->object->fonts[slot].handle;
    gtrfont(c->device, font);
    gtrtext(c->device, x, y, t, length, font);
}

// Drawing and hit testing share this test, so a bar that was skipped on screen can't be found by
// hstfind either.
bool bar_drawable(const HistogramBar* b) { return std::isfinite(b->value) && std::isfinite(b->height); }

// The whole window is filled first, then the plot rectangle over it. With no_wall_colour the
// second fill is left out and the window's background shows through.
void draw_wall(DrawContext* c)
{
    const HistogramObject* o = c->object;
    yugsclr(c->device, c->background);
    yugrect(c->device, 0, 0, o->layout.window_width, o->layout.window_height, 1);
    if (o->colours.background != no_wall_colour) {
        yugsclr(c->device, o->colours.background);
        yugrect(c->device, c->plot.left, c->plot.top, c->plot.right - c->plot.left, c->plot.bottom - c->plot.top, 1);
    }
}

// Also records in label_shown whether the long title or the short name was used, so drawing
// changes the object.
void draw_y(DrawContext* c)
{
    const HistogramObject* o = c->object;
    const HistogramAxis& a = o->vertical;
    const HistogramLayout& l = o->layout;
    const int s = l.gap_third;
    const int bevel = o->bevel ? std::max(0, o->lines.bevel_width) : 0;
    // The clip reaches past the axis by the bevel's width, because the axis line below is drawn
    // with its light bevel on the plot's side.
    clip(c, 0, c->plot.top, static_cast<long>(c->plot.left) + bevel + 1, l.window_height);
    hstelin(c, c->plot.left, a.box.top, c->plot.left, a.box.bottom, 1);
    // Without ticks the title is left out too, and label_shown keeps its earlier value.
    if (a.tick_count < 1) return;
    FontMetrics m{};
    if (gtrqfta(c->device, o->fonts[font_tick_label_horizontal].handle, &m) != 0) std::memset(&m, 0, sizeof m);
    // Pixel rows grow downwards, so values climb by subtraction. With the box bottom at 300, an
    // offset of 20 and 50 pixels per tick, pixel16 receives 280.5, 230.5, 180.5; an axis of kind
    // axis_height starts at the bottom itself, with 300.5.
    const double b = a.kind == axis_height ? a.box.bottom : a.box.bottom - a.offset;
    for (int i = 0; i < a.tick_count; ++i) {
        const int y = pixel16(b - i * a.pixels_per_tick + 0.5);
        hstelin(c, c->plot.left - 2 * s, y, c->plot.left, y, 0);
    }
    // Set after the loop of tick marks, since hstelin leaves the axes colour selected.
    yugsclr(c->device, o->colours.tick_labels);
    for (int i = 0; i < a.tick_count; ++i) {
        const AxisTick& t = a.ticks[i];
        const int y = pixel16(b - i * a.pixels_per_tick + 0.5);
        // Right-aligned: each label ends one gap s before the outer end of its tick mark, and half
        // a line height lowers the baseline so that the text sits about level with the tick.
        text(c, font_tick_label_vertical, c->plot.left - 3 * s - t.width, y + m.line_height / 2, t.text, t.length);
    }
    // the title, turned upwards or stacked one character per line
    yugsclr(c->device, o->colours.axis_labels);
    const int length = a.box.bottom - a.box.top;
    const int room = static_cast<int>(length - a.offset);
    // Steps left over the tick marks, a gap, the widest tick label and tick_length. With plot.left
    // 80, s 2, widest label 30 and tick_length 5 this is 80 - 4 - 37 = 39.
    const int x = c->plot.left - 2 * s - (s + a.widest_tick_label + l.tick_length);
    HistogramAxis& axis = c->object->vertical;
    if (has_turned_font(o)) {
        const bool use_label = room >= a.label.width;
        axis.label_shown = use_label ? 1 : 0;
        const AxisTick& t = use_label ? a.label : a.name;
        // Turned text runs upwards from its start, so it begins half its width below the middle: a
        // box from 20 to 220 and a width of 100 start it at 170 and end it at 70. Taking off the
        // descent keeps the letters' tails left of x.
        text(c, font_axis_label_turned, x - t.descent, (a.box.top + a.box.bottom + t.width) / 2, t.text, t.length);
        return;
    }
    // At least 1, because room is divided by it below.
    const int step = std::max(1, l.label_line_height);
    const bool use_label = static_cast<long>(step) * a.label.length <= room;
    axis.label_shown = use_label ? 1 : 0;
    const AxisTick& t = use_label ? a.label : a.name;
    // A title too long for the axis loses its end: room 100 and step 14 leave 7 characters.
    // Negative room gives none.
    const int characters = std::clamp(room / step, 0, t.length);
    const int dash = extent(c, font_axis_label_turned, "-", 1).width;
    // The column's middle line; each character is measured and centred on it, so narrow and wide
    // letters line up.
    const int centre = x - dash / 2;
    // Centres the stack but never starts it above half the offset from the top; the added step
    // goes from the top of the first line to its baseline. For a box from 20 to 220, offset 20 and
    // 7 lines of 14, the larger of 71 and 30 is taken, giving 85.
    int baseline = std::max((a.box.top + a.box.bottom - characters * step) / 2, static_cast<int>(a.box.top + a.offset / 2)) + step;
    for (int i = 0; i < characters; ++i, baseline += step) {
        const int w = extent(c, font_axis_label_turned, t.text + i, 1).width;
        text(c, font_axis_label_turned, centre - w / 2, baseline, t.text + i, 1);
    }
}

void draw_x(DrawContext* c)
{
    const HistogramObject* o = c->object;
    const HistogramAxis& a = o->horizontal;
    const HistogramLayout& l = o->layout;
    const int s = l.gap_third;
    const int bottom = c->plot.bottom;
    hstelin(c, a.box.left, bottom, a.box.right, bottom, 0);
    const int bevel = o->bevel ? std::max(0, o->lines.bevel_width) : 0;
    clip(c, 0, static_cast<long>(bottom) + bevel + 1, l.window_width, static_cast<long>(bottom) + l.bottom_margin);
    // As on the vertical axis, no ticks means no labels and no title.
    if (a.tick_count < 1) return;
    for (int i = 0; i < a.tick_count; ++i) {
        const int x = pixel16(a.box.left + a.offset + i * a.pixels_per_tick + 0.5);
        hstelin(c, x, bottom, x, bottom + 2 * s, 0);
    }
    FontMetrics m{};
    if (gtrqfta(c->device, o->fonts[font_tick_label_horizontal].handle, &m) != 0) std::memset(&m, 0, sizeof m);
    // Below the tick marks (2 * s) comes a gap of s, then one line: bottom 300, s 2 and line
    // height 12 give 318.
    const int baseline = bottom + 2 * s + s + m.line_height;
    yugsclr(c->device, o->colours.tick_labels);
    // Crowded labels: every k-th is drawn, k the smallest stride at which each label starts a
    // gap after the end of the one before (labels that touch read as one number).
    const int gap = std::max(2, 2 * s);
    // Left edge of label i when centred on its tick. The fit test and the drawing both use it, so
    // what was tested is what is drawn.
    const auto label_start = [&](int i) { return pixel16(a.box.left + a.offset + i * a.pixels_per_tick + 0.5) - a.ticks[i].width / 2; };
    int stride = 1;
    // With ticks 30 pixels apart, labels 40 wide and a gap of 4, stride 1 fails (30 < 44) and
    // stride 2 passes (60 >= 44), so labels 0, 2, 4 are drawn. If no stride fits, the loop ends at
    // tick_count and label 0 alone remains.
    for (; stride < a.tick_count; ++stride) {
        bool fits = true;
        for (int i = stride; i < a.tick_count && fits; i += stride)
            fits = static_cast<long>(label_start(i)) >= static_cast<long>(label_start(i - stride)) + a.ticks[i - stride].width + gap;
        if (fits) break;
    }
    for (int i = 0; i < a.tick_count; i += stride) {
        const AxisTick& t = a.ticks[i];
        text(c, font_tick_label_horizontal, label_start(i), baseline, t.text, t.length);
    }
    // the title: the label when it fits, else the name, shortened from its end to fit
    yugsclr(c->device, o->colours.axis_labels);
    const int room = static_cast<int>(a.box.right - a.box.left - a.offset);
    const bool use_label = room >= a.label.width;
    c->object->horizontal.label_shown = use_label ? 1 : 0;
    const AxisTick& t = use_label ? a.label : a.name;
    int n = t.length;
    int width = t.width;
    const double limit = a.box.right - a.offset / 2;
    // The title is centred but kept half the offset away from both ends. In a box from 50 to 250
    // with offset 20, a width of 190 starts at 60 and ends at 250, past the limit of 240, so a
    // character goes; a width of 170 ends at 235 and stays. One character is kept even if it is
    // too wide.
    while (n > 1) {
        const double start = std::max((a.box.left + a.box.right - width) / 2.0, a.box.left + a.offset / 2);
        if (start + width <= limit) break;
        --n;
        // Measured anew each time, since characters may differ in width.
        width = extent(c, font_axis_label, t.text, n).width;
    }
    const int start = static_cast<int>(std::max((a.box.left + a.box.right - width) / 2.0, a.box.left + a.offset / 2));
    // The name's ascent is used for either text, so the baseline stays put when the title switches
    // between label and name.
    text(c, font_axis_label, start, baseline + l.tick_length + o->horizontal.name.ascent, t.text, n);
}

// All bars share one width and stand on the bottom of the vertical axis box; a width of zero or
// less draws none.
void draw_bars(DrawContext* c)
{
    const HistogramObject* o = c->object;
    const int bottom = o->vertical.box.bottom;
    const int width = o->layout.bar_width;
    if (width <= 0) return;
    yugstyl(c->device, o->lines.bar_outline_width, o->lines.bar_outline_style, 1, 0);
    for (int i = 0; i < o->bar_count; ++i) {
        const HistogramBar* b = &o->bars[i];
        if (!bar_drawable(b)) continue;
        yugsclr(c->device, o->colours.bars);
        yugrect(c->device, b->box.left, b->box.top, width, bottom - b->box.top, 1);
        // The outline follows the fill of the same bar, which would otherwise cover it.
        yugsclr(c->device, o->colours.bar_outline);
        yugrect(c->device, b->box.left, b->box.top, width, bottom - b->box.top, 0);
    }
    // Puts back the plain line of width 1 for whatever is drawn next.
    yugstyl(c->device, 1, 0, 1, 0);
}

// Text is laid out downwards from a running top edge. With y 10, margin 5, title ascent 9 and
// descent 3, the title's baseline is 24 and the first row starts at 27.
void draw_inset(DrawContext* c, const HistogramInset* inset)
{
    const HistogramObject* o = c->object;
    yugsclr(c->device, o->colours.inset_background);
    yugrect(c->device, inset->x, inset->y, inset->box_width, inset->box_height, 1);
    yugstyl(c->device, 1, 0, 1, 0);
    yugsclr(c->device, o->colours.axes);
    yugrect(c->device, inset->x, inset->y, inset->box_width, inset->box_height, 0);
    yugsclr(c->device, o->colours.inset_labels);
    const int left = inset->x + inset->margin;
    text(c, font_inset_label, left, inset->y + inset->margin + inset->title.ascent, inset->title.text, inset->title.length);
    int top = inset->y + inset->margin + inset->title.ascent + inset->title.descent;
    for (int i = 0; i < inset->rows; ++i) {
        const InsetItem& label = inset->labels[i];
        const InsetItem& value = inset->values[i];
        const int baseline = top + label.ascent;
        text(c, font_inset_label, left, baseline, label.text, label.length);
        // Values are right-aligned to the widest row: left 15, widest_row 120 and a value 30 wide
        // put it at 105, ending at 135.
        text(c, font_inset_label, left + inset->widest_row - value.width, baseline, value.text, value.length);
        top += label.ascent + value.descent;
    }
}

// One inset per displayed curve: the merged one if shown, else the curve's own if it exists and is
// shown, else the parameter inset.
void draw_insets(DrawContext* c)
{
    const HistogramObject* o = c->object;
    for (int i = 0; i < o->curve_count; ++i) {
        const HistogramCurve* curve = &o->curves[i];
        if (!curve->display) continue;
        if (curve->merged_inset.shown) draw_inset(c, &curve->merged_inset);
        else if (curve->own_inset != nullptr && curve->own_inset->shown) draw_inset(c, curve->own_inset);
        else draw_inset(c, &curve->parameter_inset);
    }
}

// The n-th curve's colour: the distribution line's for the first, the output style's next
// data colours for the others, so that curves drawn together are told apart.
std::int32_t curve_colour(const HistogramObject* o, int n)
{
    // n is a place from style_place, so not negative. The palette wraps round: place
    // curve_colour_count takes entry 0, which the first curve passes over.
    return n == 0 ? o->colours.distribution_line : o->curve_colours[n % curve_colour_count];
}

// Curve i's place among the curves by distribution (the list's order within one), as the
// graphs in every other mode order them: the place its colour is taken by.
int style_place(const HistogramObject* o, int i)
{
    // a curve of no known kind draws nothing: it comes last
    const auto kind = [o](int k) { return o->curves[k].type < 0 ? INT_MAX : o->curves[k].type; };
    const int type = kind(i);
    int place = 0;
    // Hidden curves are counted too, so hiding one doesn't recolour the others.
    for (int j = 0; j < o->curve_count; ++j) {
        const int other = kind(j);
        // Ties go to the lower index, so no two curves share a place: types 3, 1, 3 get places 1,
        // 0, 2.
        if (j != i && (other < type || (other == type && j < i))) ++place;
    }
    return place;
}

// The same points array serves both passes with different counts. n is the colour place, not the
// curve's index.
void draw_curve(DrawContext* c, const HistogramCurve* curve, int n, bool fill)
{
    const HistogramObject* o = c->object;
    const int count = fill ? curve->polygon_points : curve->line_points;
    if (count < 2) return;
    yugsclr(c->device, curve_colour(o, n));
    yugstyl(c->device, fill ? 1 : o->lines.distribution_width, fill ? 0 : o->lines.distribution_style, 1, 0);
    // The finer points are used just when there is one for each point of the line; otherwise the
    // whole-pixel points are drawn.
    if (!fill && curve->fine_points == count) polygon(c, &curve->fine[0].x, count, PolylineMode::line_in_eighths);
    else polygon(c, &curve->points[0].x, count, fill ? PolylineMode::filled : PolylineMode::line);
    yugstyl(c->device, 1, 0, 1, 0);
}

}  // namespace

// type is a pair of bits: 1 asks for the light bevel, 2 for the dark one, 0 for the bare line. The
// bevel treats any line with unequal x as level at y1, and expects the ends in ascending order.
void hstelin(DrawContext* c, int x1, int y1, int x2, int y2, int type)
{
    const HistogramObject* o = c->object;
    const int w = o->lines.bevel_width;
    if (o->bevel && w > 0 && type != 0) {
        for (int side : {1, 2}) {
            if ((type & side) == 0) continue;
            const int k = side == 1 ? 1 : -1;  // light: right of or below the line; dark: left or above
            std::int16_t p[8];
            if (x1 == x2) {
                const int x = x1;
                // The far edge is shorter at both ends, so bevels of neighbouring sides meet on a
                // slant. For x 50, y 10 to 110 and width 4, the light side is (51,11), (51,109),
                // (54,106), (54,14).
                const std::int16_t q[8] = {to16(x + k),     to16(y1 + 1), to16(x + k),     to16(y2 - 1),
                                           to16(x + k * w), to16(y2 - w), to16(x + k * w), to16(y1 + w)};
                std::memcpy(p, q, sizeof p);
            } else {
                const int y = y1;
                const std::int16_t q[8] = {to16(x1 + 1), to16(y + k),     to16(x2 - 1), to16(y + k),
                                           to16(x2 - w), to16(y + k * w), to16(x1 + w), to16(y + k * w)};
                std::memcpy(p, q, sizeof p);
            }
            yugsclr(c->device, side == 1 ? o->colours.background_12 : o->colours.background_08);
            polygon(c, p, 4, PolylineMode::filled);
        }
    }
    // The line goes over its bevels, so a width above 1 isn't hidden by them. The axes colour and
    // width stay selected on return.
    yugsclr(c->device, o->colours.axes);
    yugstyl(c->device, o->lines.axes_width, 0, 1, 0);
    yugline(c->device, x1, y1, x2, y2);
}

// Later steps paint over earlier ones, so the order sets the layers: filled curves lie behind the
// bars, curve lines in front, insets on top. The data inset appears just when curves are not
// shown.
void draw(DrawContext* c)
{
    HistogramObject* o = c->object;
    draw_wall(c);
    draw_y(c);
    draw_x(c);
    // Replaces the axis clip, so that curves, bars and insets can't spill into the margins.
    clip(c, c->plot.left, c->plot.top, c->plot.right, c->plot.bottom);
    if (o->curves_shown) {
        for (int i = 0; i < o->curve_count; ++i)
            if (o->curves[i].display && o->curves[i].fill == 1) draw_curve(c, &o->curves[i], style_place(o, i), true);
    }
    draw_bars(c);
    if (o->curves_shown) {
        for (int i = 0; i < o->curve_count; ++i)
            if (o->curves[i].display) draw_curve(c, &o->curves[i], style_place(o, i), false);
        draw_insets(c);
    } else if (o->data_inset.shown) {
        draw_inset(c, &o->data_inset);
    }
    // The plot clip must go before the top and right frame lines, which lie on its edge.
    yugclip(c->device, nullptr, 0);
    hstelin(c, c->plot.left, c->plot.top, c->plot.right, c->plot.top, 1);
    hstelin(c, c->plot.right, c->plot.top, c->plot.right, c->plot.bottom, 2);
}

void hstdraw(std::int32_t, HistogramObject* o, void*, void*)
{
    if (o == nullptr || o->variables == nullptr || !o->frame_shown) return;
    DrawContext c{};
    c.object = o;
    // With a pixmap the picture is built off screen and copied at the end; without one it goes
    // straight to the window.
    c.device = o->pixmap != 0 ? o->pixmap : o->window_device;
    const HistogramLayout& l = o->layout;
    c.plot = {to16(l.left_margin), to16(l.top_margin), to16(static_cast<long>(l.left_margin) + l.plot_width),
              to16(static_cast<long>(l.top_margin) + l.plot_height)};
    if (o->printing) {
        const int page = o->output_options[output_print].page_mode == 1 ? 1 : 0;
        c.offset_x = to16(l.print_offsets[0][0] - 1);
        c.offset_y = to16(l.print_offsets[0][1] - 1);
        // Page 0 offsets are reduced by one, page 1 offsets are taken as they are: a first offset
        // of 101 on page 0 moves a plot edge from 140 to 40.
        const int dx = l.print_offsets[page][0] - (page == 0 ? 1 : 0), dy = l.print_offsets[page][1] - (page == 0 ? 1 : 0);
        c.plot = {to16(c.plot.left - dx), to16(c.plot.top - dy), to16(c.plot.right - dx), to16(c.plot.bottom - dy)};
        c.background = o->colours.background;
    } else {
        c.offset_x = to16(std::max(0, o->scroll_x - 1));
        c.offset_y = to16(std::max(0, o->scroll_y - 1));
        c.background = o->widget_background;
    }
    // A pixmap with no redraw pending still holds the picture, so it is just copied again. Without
    // a pixmap each call draws in full.
    if (o->full_redraw_pending || o->pixmap == 0) {
        if (!o->print_offsets_active) {
            yugsclr(c.device, o->widget_background);
            yugrect(c.device, 0, 0, l.area_width, l.area_height, 1);
        }
        draw(&c);
    }
    yugclip(c.device, nullptr, 0);
    if (o->pixmap != 0) {
        // The scroll position picks which part of the pixmap fills the window; negative positions
        // count as 0.
        yugpblt(o->pixmap, std::max(0, static_cast<int>(o->scroll_x)), std::max(0, static_cast<int>(o->scroll_y)), o->window_device, 0, 0,
                l.window_width, l.window_height);
        o->widget_flags |= widget_picture_shown;
        o->full_redraw_pending = 0;
    }
}

// x and y must be in the coordinates of the bar boxes, as no scroll position is added here. Points
// on a box's edge don't count: for left 10 and right 20, x from 11 to 19 hits. The lowest matching
// index wins, and -1 means no bar.
int hstfind(const HistogramObject* o, int x, int y)
{
    if (o == nullptr || o->bars == nullptr) return -1;
    for (int i = 0; i < o->bar_count; ++i) {
        const HistogramBar* b = &o->bars[i];
        if (!bar_drawable(b)) continue;
        if (b->box.left < x && x < b->box.right && b->box.top < y && y < b->box.bottom) return i;
    }
    return -1;
}

// ---- colour models ----

void hst2hsv(const std::uint16_t* rgb, double* hue, double* saturation, double* value)
{
    // value keeps the 0 to 65535 range of the input, saturation is 0 to 1 and hue is in degrees.
    // Greys have no hue and get missing_value, which also avoids dividing by a zero delta.
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const double largest = std::max({r, g, b}), smallest = std::min({r, g, b});
    *value = largest;
    *saturation = largest == 0 ? 0 : (largest - smallest) / largest;
    if (*saturation == 0) {
        *hue = missing_value;
        return;
    }
    const double delta = largest - smallest;
    // The largest channel picks the third of the circle, the other two the place in it. For
    // (65535, 0, 32768) the red case gives about -0.5, so -30 degrees, which becomes 330.
    double h = largest == r ? (g - b) / delta : largest == g ? 2 + (b - r) / delta : 4 + (r - g) / delta;
    h *= 60;
    if (h < 0) h += 360;
    *hue = h;
}

namespace {
// Limits before rounding, so a value slightly out of range can't wrap in the 16-bit result.
std::uint16_t component(double v) { return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0))); }
}  // namespace

void hsthsv2(double hue, double saturation, double value, std::uint16_t* rgb)
{
    if (saturation == 0 || is_missing(hue)) {
        rgb[0] = rgb[1] = rgb[2] = component(value);
        return;
    }
    // fmod keeps the sign, so -30 degrees gives -0.5 and is lifted to 5.5: sector 5, halfway
    // through.
    double h = std::fmod(hue, 360) / 60;
    if (h < 0) h += 6;
    // A tiny negative h can round to exactly 6 after the addition; the clamp keeps it in sector 5,
    // where f is then 1 and the result is still red.
    const int sector = std::clamp(static_cast<int>(std::floor(h)), 0, 5);
    const double f = h - sector;
    // p is the smallest channel, q falls and t rises across a sector. At h 5.5 with full value and
    // saturation, q is 32767.5 and the result is (65535, 0, 32768).
    const double p = value * (1 - saturation), q = value * (1 - saturation * f), t = value * (1 - saturation * (1 - f));
    double r = value, g = t, b = p;
    switch (sector) {
    case 0:
        r = value;
        g = t;
        b = p;
        break;
    case 1:
        r = q;
        g = value;
        b = p;
        break;
    case 2:
        r = p;
        g = value;
        b = t;
        break;
    case 3:
        r = p;
        g = q;
        b = value;
        break;
    case 4:
        r = t;
        g = p;
        b = value;
        break;
    default:
        r = value;
        g = p;
        b = q;
        break;
    }
    rgb[0] = component(r);
    rgb[1] = component(g);
    rgb[2] = component(b);
}

// Unlike hst2hsv, this works on channels scaled to 0 to 1, and its outputs come in the order hue,
// lightness, saturation. The equality test removes black and white, for which a saturation divisor
// would be zero.
void hst2hls(const std::uint16_t* rgb, double* hue, double* lightness, double* saturation)
{
    const double r = rgb[0] / 65535.0, g = rgb[1] / 65535.0, b = rgb[2] / 65535.0;
    const double largest = std::max({r, g, b}), smallest = std::min({r, g, b});
    const double l = (largest + smallest) / 2;
    *lightness = l;
    if (largest == smallest) {
        *saturation = 0;
        *hue = missing_value;
        return;
    }
    const double delta = largest - smallest;
    *saturation = l <= 0.5 ? delta / (largest + smallest) : delta / (2 - largest - smallest);
    double h = largest == r ? (g - b) / delta : largest == g ? 2 + (b - r) / delta : 4 + (r - g) / delta;
    h *= 60;
    if (h < 0) h += 360;
    *hue = h;
}

void hsthls2(double hue, double lightness, double saturation, std::uint16_t* rgb)
{
    if (saturation == 0 || is_missing(hue)) {
        rgb[0] = rgb[1] = rgb[2] = component(lightness * 65535);
        return;
    }
    // m2 is the largest channel and m1 the smallest, with lightness halfway between: lightness 0.5
    // and saturation 0.5 give 0.75 and 0.25.
    const double m2 = lightness <= 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
    const double m1 = 2 * lightness - m2;
    // One channel's level round the circle: up over 60 degrees, high to 180, down to 240, then
    // low. The three channels read the same curve 120 degrees apart, hence the wrap of angles
    // below 0 or above 360.
    auto value = [&](double h) {
        h = std::fmod(h, 360);
        if (h < 0) h += 360;
        if (h < 60) return m1 + (m2 - m1) * h / 60;
        if (h < 180) return m2;
        if (h < 240) return m1 + (m2 - m1) * (240 - h) / 60;
        return m1;
    };
    rgb[0] = component(value(hue + 120) * 65535);
    rgb[1] = component(value(hue) * 65535);
    rgb[2] = component(value(hue - 120) * 65535);
}

// A factor below 1 darkens and one above 1 lightens. Just red, green and blue of the record are
// written.
void hstshdw(const std::uint16_t* rgb, ShadeRecord* shade, double factor)
{
    // Written as a negation so that a NaN factor also becomes 0, which gives black.
    if (!(factor > 0)) factor = 0;
    factor = std::min(factor, 2.0);
    double h = 0, s = 0, v = 0;
    hst2hsv(rgb, &h, &s, &v);
    // A colour already at full value can't get brighter, so it is made paler: pure red with factor
    // 1.2 drops to saturation 0.8 and gives (65535, 13107, 13107), and factor 2 gives white. Other
    // colours scale their value, so 40000 becomes 48000 and 60000 stops at 65535.
    if (v == 65535 && factor > 1) s = std::clamp(s * (2 - factor), 0.0, 1.0);
    else v = std::clamp(v * factor, 0.0, 65535.0);
    std::uint16_t out[3];
    hsthsv2(h, s, v, out);
    shade->red = out[0];
    shade->green = out[1];
    shade->blue = out[2];
}

}  // namespace qel
