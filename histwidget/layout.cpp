// The widget's layout: margins from the fonts and the device resolution, the plot box,
// the axis geometry, the bar boxes, the insets' sizes and places and the curves' pixel
// points. It draws nothing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/scales.h"
#include "common/textnum.h"
#include "histwidget/model.h"
#include "host/machine.h"
#include "numeric/support.h"

namespace qel {

namespace {

// Turns the widget's fonts, texts, window size and data into pixel geometry kept in the
// HistogramObject. hstsize measures the texts and derives the margins; hstinit runs it first, then
// fixes the plot box and both axis scales, because bars, curves and insets are placed from those.
// Curves are sampled before their parameter insets are filled and sized. hstresz clears the scroll
// position and lays everything out again. The method code also calls build_inset when it merges
// insets before a first layout, and both paths reuse the rows allocated once per curve.
struct Resolution {
    int x, y;
};

Resolution resolution(const HistogramObject* o)
{
    WindowDeviceInfo info{};
    if (yuginfo(o->window_device, &info) != 0) return {4, 4};
    // A preferred resolution of zero or less falls back to the device's default one, separately
    // for each direction.
    const double x = info.preferred_xres > 0 ? info.preferred_xres : info.default_xres;
    const double y = info.preferred_yres > 0 ? info.preferred_yres : info.default_yres;
    // Rounds to the nearest whole, so 3.78 gives 4. A value that is not finite, not positive, or
    // 1000 and above becomes 4, the same figure used when the device query fails.
    const auto whole = [](double v) { return std::isfinite(v) && v > 0 && v < 1000 ? static_cast<int>(std::lround(v)) : 4; };
    return {whole(x), whole(y)};
}

TextExtent extent_of(const HistogramObject* o, int slot, const char* text, int length)
{
    TextExtent e{};
    // A failed query may have written part of the extent, so it is cleared; callers then see a
    // text of zero size.
    if (gtrtxsz(o->window_device, o->fonts[slot].handle, text, length, &e) != 0) e = {};
    return e;
}

void measure_tick(const HistogramObject* o, int slot, AxisTick* t)
{
    const TextExtent e = extent_of(o, slot, t->text, t->length);
    t->ascent = e.ascent;
    t->descent = e.descent;
    t->width = e.width;
}

void measure_item(const HistogramObject* o, InsetItem* item)
{
    const TextExtent e = extent_of(o, font_inset_label, item->text, item->length);
    item->ascent = e.ascent;
    item->descent = e.descent;
    item->width = e.width;
}

FontMetrics metrics_of(const HistogramObject* o, int slot)
{
    FontMetrics m{};
    if (gtrqfta(o->window_device, o->fonts[slot].handle, &m) != 0) std::memset(&m, 0, sizeof m);
    return m;
}

// Both maxima are reset first, so labels from an earlier set of ticks cannot keep the margins
// wide. The widest is in pixels, the longest in characters.
void measure_axis_ticks(const HistogramObject* o, int slot, HistogramAxis* axis)
{
    axis->widest_tick_label = 0;
    axis->longest_tick_label = 0;
    for (int i = 0; i < axis->tick_count; ++i) {
        AxisTick* t = &axis->ticks[i];
        measure_tick(o, slot, t);
        axis->widest_tick_label = std::max(axis->widest_tick_label, t->width);
        axis->longest_tick_label = std::max(axis->longest_tick_label, t->length);
    }
}

// Reads the size of turned text from its box, where the ascent runs towards negative values: b[0]
// = -12, b[2] = 3, b[1] = 0 and b[7] = -80 give ascent 12, descent 3 and width 80. When the query
// fails the tick keeps its earlier measures, unlike measure_tick, which stores zeros.
void measure_turned(const HistogramObject* o, AxisTick* t)
{
    std::int16_t b[8] = {};
    if (gtrqtbp(o->window_device, o->fonts[font_axis_label_turned].handle, t->text, t->length, b) != 0) return;
    t->ascent = -b[0];
    t->descent = b[2];
    t->width = b[1] - b[7];
}

// Saturates instead of wrapping: 40000 becomes 32767, where a bare cast would give -25536 and
// throw the box to the other side of the window.
std::int16_t to16(long v) { return static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L)); }

}  // namespace

bool has_turned_font(const HistogramObject* o) { return o->fonts[font_axis_label_turned].attributes.angle == 5760; }

void hstsize(HistogramObject* o, int)
{
    const Resolution r = resolution(o);
    HistogramLayout& l = o->layout;
    measure_tick(o, font_axis_label, &o->horizontal.name);
    measure_tick(o, font_axis_label, &o->horizontal.label);
    measure_axis_ticks(o, font_tick_label_horizontal, &o->horizontal);
    measure_axis_ticks(o, font_tick_label_vertical, &o->vertical);
    const bool turned = has_turned_font(o);
    if (turned) {
        measure_turned(o, &o->vertical.name);
        measure_turned(o, &o->vertical.label);
    } else {
        measure_tick(o, font_axis_label_turned, &o->vertical.name);
        measure_tick(o, font_axis_label_turned, &o->vertical.label);
    }
    // Integer division comes first, so an "E" 8 pixels wide gives a third of 2, and the three
    // thirds in the margins add 6, not 8.
    const int s = extent_of(o, font_tick_label_vertical, "E", 1).width / 3;
    l.gap_third = s;
    l.gap_two_thirds = 2 * s;
    const FontMetrics vertical_ticks = metrics_of(o, font_tick_label_vertical);
    const FontMetrics horizontal_ticks = metrics_of(o, font_tick_label_horizontal);
    const FontMetrics turned_metrics = metrics_of(o, font_axis_label_turned);
    // The tick length is capped by the widest character of the label font, so it shrinks with
    // small fonts; it is 0 when the metrics query failed.
    const int t = std::min(4 * r.x, vertical_ticks.widest_char);
    l.tick_length = t;
    l.right_margin = r.x * 3 / 2;
    l.top_margin = r.y * 3 / 2;
    // A turned title needs its text height across the margin; one that is not turned reserves the
    // width of the font's widest character instead.
    const int title_room = turned ? o->vertical.name.ascent + o->vertical.name.descent : turned_metrics.widest_char;
    l.widest_vertical_tick_label = o->vertical.widest_tick_label;
    // With a title room of 15, a resolution of 4 (4 * 3 / 2 = 6), labels 30 wide, ticks of 8 and a
    // third of 3, the margin is 15 + 6 + 30 + 8 + 9 = 68.
    l.left_margin = title_room + r.x * 3 / 2 + o->vertical.widest_tick_label + t + 3 * s;
    l.bottom_margin = o->horizontal.name.ascent + r.y * 3 / 2 + t + horizontal_ticks.line_height + 3 * s;
    l.label_line_height = turned_metrics.line_height + turned_metrics.descent_part;
    l.name_height = o->horizontal.name.ascent + o->horizontal.name.descent;
    l.tick_label_height = horizontal_ticks.line_height;
    l.tick_label_width = o->horizontal.widest_tick_label;
    l.work_right = l.right_margin;
    l.work_left = l.left_margin;
    l.work_top = l.top_margin;
    l.work_bottom = l.bottom_margin;
}

void hstinit(HistogramObject* o, int flag)
{
    // Without variables there are no ticks or bars to place, so the previous layout is left as it
    // stands.
    if (o->variables == nullptr) return;
    hstsize(o, flag);
    const Resolution r = resolution(o);
    HistogramLayout& l = o->layout;
    const int w = l.window_width, h = l.window_height;
    // Not const: with two or more ticks the width is cut down below to a whole number of cells
    // plus equal side margins.
    int pw = w - l.left_margin - l.right_margin;
    const int ph = h - l.top_margin - l.bottom_margin;
    l.plot_left = l.left_margin;
    l.plot_top = l.top_margin;

    // horizontal axis: n cells of an even width, centred, a tick in the middle of each
    HistogramAxis& x = o->horizontal;
    const int n = x.tick_count;
    if (n < 1) {
        x.pixels_per_tick = 0;
        x.offset = 0;
        l.bar_width = 0;
    } else if (n == 1) {
        // one bin (one observation, or equal values): its bar stands in the middle third,
        // as the step's graphics put an empty bin on each side of a single one
        const int extra = r.x * 3 / 2 + std::max({0, x.ticks[0].width / 2 - l.left_margin, x.ticks[0].width / 2 - l.right_margin});
        // For a plot 400 wide with 6 pixels of extra on each side, (400 - 12) / 3 = 129, made even
        // as 128. A window too narrow for the extras gives 0 instead of a negative width.
        int p = std::max(0, (pw - 2 * extra) / 3);
        p -= p % 2;
        x.pixels_per_tick = 0;
        x.offset = pw / 2;
        l.bar_width = p;
    } else {
        // How far half of the first label reaches past the left margin. It is negative when the
        // margin already holds the label: one 80 wide beside a margin of 68 gives -28, so nothing
        // extra is reserved.
        const int half_first = x.ticks[0].width / 2 - l.left_margin;
        const int half_last = x.ticks[n - 1].width / 2 - l.right_margin;
        const int extra = r.x * 3 / 2 + std::max({0, half_first, half_last});
        int p = (pw - 2 * extra) / n;
        // An even cell makes bar_width / 2 exact, so the bar reaches equally far to both sides of
        // its tick.
        p -= p % 2;
        // Example with pw 415, extra 6 and 7 ticks: 403 / 7 = 57, made even as 56; m = (415 - 392)
        // / 2 = 11; the first tick is at 11 + 28 = 39, and pw becomes 22 + 392 = 414. The odd
        // pixel is dropped so that both sides stay equal.
        const int m = (pw - n * p) / 2;
        x.pixels_per_tick = p;
        x.offset = m + p / 2;
        pw = 2 * m + n * p;
        l.bar_width = p;
    }
    l.plot_width = pw;
    l.plot_height = ph;
    x.box = {to16(l.plot_left), to16(l.plot_top), to16(static_cast<long>(l.plot_left) + pw), to16(static_cast<long>(l.plot_top) + ph)};

    // vertical axis
    HistogramAxis& y = o->vertical;
    const int m = y.tick_count;
    y.offset = r.y * 3 / 2;
    if (y.kind == axis_fixed || y.kind == axis_character) y.offset = std::max(y.offset, ph / (m + 3.0));
    // One tick has no spacing, and m - 1 would divide by zero below, so it is put at half the
    // height.
    if (m == 1) {
        y.pixels_per_tick = 0;
        y.offset = ph / 2;
    } else if (m < 1) {
        y.pixels_per_tick = 0;
    } else if (y.kind == axis_height) {
        // A height axis gives up the offset once, the other kinds twice. With ph 306, offset 6 and
        // 7 ticks this is 300 / 6 = 50 pixels per tick.
        y.pixels_per_tick = (ph - y.offset) / (m - 1);
    } else {
        y.pixels_per_tick = (ph - 2 * y.offset) / (m - 1);
    }
    y.box = x.box;

    // bars: an axis without ticks lays out none
    const int bottom = l.plot_top + ph;
    for (int i = 0; i < o->bar_count; ++i) {
        HistogramBar* b = &o->bars[i];
        const bool laid = n >= 1 && m >= 1;
        const int px = laid ? pltxpix(&x, b->value) : -1;
        const int py = laid ? pltypix(&y, b->height) : -1;
        // The position arrays run parallel to the bars, so entry i must belong to bar i; they may
        // be absent.
        if (x.bar_positions != nullptr) x.bar_positions[i] = px;
        if (y.bar_positions != nullptr) y.bar_positions[i] = py;
        // px is the bar's centre: at 100 with a width of 56 the box runs from 72 to 128. The
        // arithmetic is done in long and saturated afterwards.
        const long left = static_cast<long>(px) - l.bar_width / 2;
        b->box = {to16(left), to16(py), to16(left + l.bar_width), to16(bottom)};
        size_inset(o, &b->tooltip);
    }
    // This must follow both axes and the bar width, because the curves are mapped through those
    // scales and start half a bar before the first tick.
    if (o->curves_shown) {
        capgden(o);
        build_inset(o);
    }
    size_inset(o, &o->data_inset);
    // Uses the trimmed pw, so the total can be a pixel less than the window width.
    l.total_width = l.left_margin + pw + l.right_margin;
    l.total_height = l.top_margin + ph + l.bottom_margin;
}

void hstresz(HistogramObject* o)
{
    o->scroll_x = 0;
    o->scroll_y = 0;
    hstinit(o, 1);
}

int size_inset(HistogramObject* o, HistogramInset* inset)
{
    measure_item(o, &inset->title);
    inset->widest_label = inset->title.width;
    inset->widest_value = 0;
    inset->widest_row = inset->title.width + inset->column_gap;
    int height = inset->title.ascent + inset->title.descent;
    // Sets the least height of a row, so a blank label or value still takes a line. An "Ag" ascent
    // of 12 forces a descent of at least 6, making the row 18 high.
    const TextExtent ag = extent_of(o, font_inset_label, "Ag", 2);
    for (int i = 0; i < inset->rows; ++i) {
        InsetItem* label = &inset->labels[i];
        InsetItem* value = &inset->values[i];
        measure_item(o, label);
        measure_item(o, value);
        for (InsetItem* item : {label, value}) {
            item->ascent = std::max(item->ascent, ag.ascent);
            item->descent = std::max(item->descent, ag.ascent / 2);
        }
        inset->widest_label = std::max(inset->widest_label, label->width);
        inset->widest_value = std::max(inset->widest_value, value->width);
        inset->widest_row = std::max(inset->widest_row, inset->column_gap + label->width + value->width);
        height += label->ascent + label->descent;
    }
    inset->sized = 1;
    inset->box_width = inset->widest_row + 2 * inset->margin;
    inset->box_height = height + 2 * inset->margin;
    const HistogramLayout& l = o->layout;
    if (!inset->position_fixed) {
        // An inset that has not been given a fixed place is anchored again at each sizing. With
        // the plot at 68, 414 wide, a row of 100, margin 5 and offset 10, x is 362; the box is 110
        // wide and ends at 472, 10 short of the plot's edge.
        inset->x = to16(static_cast<long>(l.plot_left) + l.plot_width - inset->widest_row - 2 * inset->margin - inset->right_offset);
        inset->y = to16(static_cast<long>(l.plot_top) + inset->top_offset);
    } else if ((o->widget_flags & widget_work_copy) == 0) {
        // a box dropped partly over the plot's edge, or left there by a smaller window, is
        // kept whole inside the plot when it fits (the plot's clip would cut it), as prints
        // and exports place it (a copy for them keeps the window's place, which it scales)
        auto keep = [](long at, long start, long size, long box) { return to16(std::max(std::min(at, start + size - box), start)); };
        // For a plot from 68, 414 wide, a box of 110 left at 450 moves back to 372. The start is
        // applied last, so a box wider than the plot begins at the plot's edge and overhangs at
        // the far side.
        inset->x = keep(inset->x, l.plot_left, l.plot_width, inset->box_width);
        inset->y = keep(inset->y, l.plot_top, l.plot_height, inset->box_height);
    }
    return 0;
}

namespace {

// Catalog 308 labels of the parameter rows, by TYPE and position.
constexpr int parameter_labels[6][4] = {{407, 408, 0, 0},   {565, 411, 410, 0}, {565, 410, 0, 0},
                                        {565, 411, 410, 0}, {565, 411, 410, 0}, {565, 410, 563, 566}};

// The field is blank-padded, not zero-terminated, so item->length is what tells readers where the
// text ends.
void set_text(InsetItem* item, const char* text, int length)
{
    std::memset(item->text, ' ', sizeof item->text);
    length = std::clamp(length, 0, item_text_field);
    std::memcpy(item->text, text, static_cast<std::size_t>(length));
    item->length = wzstrip(item->text, item_text_field);
}

template <class M>
void set_message(InsetItem* item, M message)
{
    char field[item_text_field];
    // Blanks first, because the whole field is passed on and any byte the formatter leaves alone
    // would otherwise be undefined.
    std::memset(field, ' ', sizeof field);
    xpmstr(field, item_text_field, message);
    set_text(item, field, item_text_field);
}

}  // namespace

// A number as an inset value: the host's "%-6.83f", with an all-zero fraction dropped, or
// the graphs' insets' general form where that keeps more significant digits (a mean of
// 3.0007333E-6, not 0.000003); a missing value (one observation has no standard deviation)
// is written as the system writes one, ".".
void inset_number(InsetItem* item, double value)
{
    if (!std::isfinite(value)) {
        set_text(item, ".", 1);
        return;
    }
    char field[item_text_field];
    std::memset(field, ' ', sizeof field);
    xpsstr(field, item_text_field, "%-6.83f", value);
    int n = wzstrip(field, item_text_field);
    char general[16];
    const int g = general_number(value, general, -8, -12);
    // A general form that could not be made gives g of 0 or less and loses; on equal digits the
    // fixed form is kept.
    if (g > 0 && significant_digits(general, g) > significant_digits(field, n)) {
        set_text(item, general, g);
        return;
    }
    const char* point = static_cast<const char*>(std::memchr(field, '.', static_cast<std::size_t>(n)));
    if (point != nullptr) {
        // A field of "12.000" has its point at 2 and is cut to "12"; "12.500" has a nonzero digit
        // after the point and keeps its trailing zeros.
        const int at = static_cast<int>(point - field);
        bool zeros = true;
        for (int i = at + 1; i < n; ++i)
            if (field[i] != '0') zeros = false;
        if (zeros) {
            std::memset(field + at, ' ', static_cast<std::size_t>(n - at));
            n = at;
        }
    }
    set_text(item, field, n);
}

int build_inset(HistogramObject* o)
{
    for (int c = 0; c < o->curve_count; ++c) {
        HistogramCurve* curve = &o->curves[c];
        if (!curve->display) continue;
        HistogramInset* inset = &curve->parameter_inset;
        const int type = curve->type;
        // The type is added to the first title's message number, so the catalog's titles must stay
        // in type order.
        if (type >= 0 && type <= 7) set_message(&inset->title, msg::after(msg::capab::normal_curve_title, type));
        else if (type == 13) set_message(&inset->title, msg::capab::kernel_803);
        else set_text(&inset->title, "", 0);
        const double count_value = curve->parameter_count;
        // The count is held as a double. Anything outside 0 to 4, NaN included, is treated as no
        // parameters, which keeps the index within the label table's four columns.
        const int parameters = count_value >= 0 && count_value <= 4 ? static_cast<int>(count_value) : 0;
        // Allocated on the first layout and reused on later ones. Three parameters take 8 items:
        // labels in 0 to 3 and values in 4 to 7, the last row of each being for N.
        if (inset->labels == nullptr && inset->pool != nullptr) {
            auto* items = static_cast<InsetItem*>(
                inset->pool->allocate(inset->pool, 2 * static_cast<std::size_t>(parameters + 1) * sizeof(InsetItem), pool_zero_fill));
            if (items == nullptr) continue;
            inset->labels = items;
            inset->values = items + parameters + 1;
        }
        if (inset->labels == nullptr) continue;
        for (int i = 0; i < parameters; ++i) {
            const int number = type >= 0 && type <= 5 ? parameter_labels[type][i] : 0;
            if (number != 0) set_message(&inset->labels[i], MessageNumber<308>{number});
            else set_text(&inset->labels[i], "", 0);
            // lognormal rows list the threshold, the shape, then the log-scale
            const int from = type == 1 && i > 0 ? 3 - i : i;
            // Swaps the last two for type 1: the parameters are stored as THETA, SIGMA, ZETA, so
            // row 1 reads entry 2 and row 2 reads entry 1.
            inset_number(&inset->values[i], curve->parameters[from]);
        }
        set_message(&inset->labels[parameters], msg::capability::n_heading);
        char field[item_text_field];
        std::memset(field, ' ', sizeof field);
        xpsstr(field, item_text_field, "%d", o->nobs);
        set_text(&inset->values[parameters], field, item_text_field);
        inset->rows = parameters + 1;
        // Sizing comes after the rows are set, because size_inset measures exactly that many.
        size_inset(o, inset);
        if (curve->own_inset != nullptr) size_inset(o, curve->own_inset);
        size_inset(o, &curve->merged_inset);
    }
    return 0;
}

void capgden(HistogramObject* o)
{
    const HistogramAxis& x = o->horizontal;
    const HistogramAxis& y = o->vertical;
    const int plot_bottom = o->layout.plot_top + o->layout.plot_height;
    for (int c = 0; c < o->curve_count; ++c) {
        HistogramCurve* curve = &o->curves[c];
        // Cleared before the checks below, so a curve that is skipped cannot show points left from
        // an earlier layout.
        curve->line_points = 0;
        curve->polygon_points = 0;
        curve->fine_points = 0;
        if (curve->type < 0 || curve->type > 7 || curve->cannot_compute) continue;
        // a single tick has no scale to draw a curve along
        if (x.tick_count < 2 || y.tick_count < 1) continue;
        // Half a bar in data units, so the curve runs from the first bar's left edge to the last
        // bar's right edge.
        const double half = pltdinc(&x, static_cast<int>(o->layout.bar_width * 0.5 + 0.5));
        double start = x.minimum - half, end = x.maximum + half;
        if (!std::isfinite(start) || !std::isfinite(end)) continue;
        const double theta = curve->parameters[0];
        double first = 0;
        bool have_first = false;
        if (curve->type == 5) {
            // an end on a singular end of the support moves just inside it (the test of
            // "on" allows the rounding of the values' size)
            const double sigma = curve->parameters[1], upper = theta + sigma;
            for (double* e : {&start, &end}) {
                const double near = 4 * unit_roundoff * (std::fabs(*e) + sigma);
                if (std::fabs(*e - theta) <= near) *e = inside_support(theta, sigma, e == &start ? 1 : -1);
                else if (std::fabs(*e - upper) <= near) *e = inside_support(upper, sigma, e == &start ? 1 : -1);
            }
        } else if (curve->type == 2 && start == theta) {
            // At the threshold itself the stored peak is taken as the height, and curve_height is
            // not asked for it.
            first = curve->peak;
            have_first = true;
        } else if ((curve->type == 3 || curve->type == 4) && start == theta && curve->mode == start && curve->peak == -1) {
            start = inside_support(start, curve->parameters[1], 1);
        }
        if (!have_first) first = curve_height(curve, start);
        const double range = end - start;
        const bool mode_inside = curve->peak >= 0 && curve->mode > start && curve->mode < end;
        const double step = range / (mode_inside ? 198 : 199);
        const double top = y.maximum;

        int made = 0;
        bool fine = true;
        auto add = [&](double px, double py) {
            // Keeps three places free for the points that close the fill polygon after the line is
            // finished.
            if (made >= curve_point_capacity - 3) return;
            curve->points[made].x = pixel16(pltxpix(&x, px));
            curve->points[made].y = pixel16(pltypix(&y, py));
            // the same point finer, for a line that does not ripple by the pixel grid
            const double fx = pltxpos(&x, px) * eighths_per_pixel, fy = pltypos(&y, py) * eighths_per_pixel;
            // In eighths of a pixel a 16-bit value reaches just under 4096 pixels. One point that
            // does not fit discards the whole fine line, since a line with gaps could not be
            // drawn; the pixel points remain.
            if (std::isfinite(fx) && std::isfinite(fy) && std::fabs(fx) < 32767 && std::fabs(fy) < 32767)
                curve->fine[made] = {static_cast<std::int16_t>(std::lround(fx)), static_cast<std::int16_t>(std::lround(fy))};
            else fine = false;
            ++made;
        };
        double xv = start, hv = first, previous_x = start, previous_h = first;
        int steps = 0;
        // skip the part above the axis top; enter where the line crosses it
        while (hv > top && steps < 199) {
            previous_x = xv;
            previous_h = hv;
            xv = start + (++steps) * step;
            hv = curve_height(curve, xv);
        }
        if (hv > top) continue;  // the curve stays above the axis
        // Linear crossing of the top: from (1, 14) to (2, 6) with the top at 10, x is 1 + 1 * 4 /
        // 8 = 1.5. The test for equal heights avoids dividing by zero.
        if (steps > 0 && previous_h != hv) add(previous_x + (xv - previous_x) * (previous_h - top) / (previous_h - hv), top);
        add(xv, hv);
        bool left_top = false;
        while (steps < 199) {
            const double nx = start + (++steps) * step;
            // The end is left to the code after the loop, which adds it exactly once and without
            // the rounding of the multiplied step.
            if (nx >= end) break;
            const double nh = curve_height(curve, nx);
            if (nh > top) {
                // The same interpolation for a rising curve: from (2, 6) to (3, 14) with the top
                // at 10 gives 2.5. The line ends at this crossing.
                add(xv + (nx - xv) * (top - hv) / (nh - hv), top);
                left_top = true;
                break;
            }
            xv = nx;
            hv = nh;
            add(xv, hv);
        }
        if (!left_top) {
            const double he = curve_height(curve, end);
            if (he > top && he != hv) add(xv + (end - xv) * (top - hv) / (he - hv), top);
            else add(end, he);
        }
        curve->line_points = made;
        curve->fine_points = fine ? made : 0;
        const CurvePoint last = curve->points[made - 1], head = curve->points[0];
        // Closes the area for filling: down from the last point to the plot's bottom, along it to
        // below the first point, and up again. A line of 200 points makes a polygon of 203, while
        // line_points leaves these three out.
        curve->points[made] = {last.x, pixel16(plot_bottom)};
        curve->points[made + 1] = {head.x, pixel16(plot_bottom)};
        curve->points[made + 2] = head;
        curve->polygon_points = made + 3;
    }
}

}  // namespace qel
