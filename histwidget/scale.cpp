// The widget's axis scales: its nice-scale chooser (the shared one under the widget's
// rules), hstnice (variable to ticks and tick labels) and the conversions between data
// values and pixels on an axis.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "host/machine.h"
#include "common/numbers.h"
#include "common/scales.h"
#include "common/textnum.h"
#include "histwidget/model.h"
#include "numeric/normal.h"

namespace qel {

namespace {

constexpr double zero_tick_factor = unit_roundoff * 1000;

// A tick label: the value in at most 12 characters, left-justified in a 16-character field.
void tick_label(AxisTick* tick)
{
    std::memset(tick->text, ' ', sizeof tick->text);
    xpfs(tick->value, tick->text, -12, 99);
    wzstjus(tick->text, 16, 'l');
    tick->length = wzstrip(tick->text, 16);
}

// The fewest decimals (at most 10) that write `value` exactly to nine significant places of
// its last digit; 11 when none do.
int decimals_of(double value)
{
    double scaled = std::fabs(value);
    for (int d = 0; d <= 10; ++d, scaled *= 10)
        if (std::fabs(scaled - std::round(scaled)) <= 1e-6 * std::fmax(1.0, 1e-9 * scaled)) return d;
    return 11;
}

// Tick labels along one axis share their decimals (499.0, 499.4, 499.8 rather than 499,
// 499.4, 499.8): the decimals of the step and of the first tick, when every label written
// with them fits the label's 12 characters; otherwise the labels keep their best fit.
void share_decimals(AxisTick* ticks, long long count, double step)
{
    if (count < 2) return;
    const int decimals = std::max(decimals_of(step), decimals_of(ticks[0].value));
    if (decimals > 10) return;
    for (long long i = 0; i < count; ++i) {
        char text[16];
        std::memset(text, ' ', sizeof text);
        xpfs(ticks[i].value, text, -12, decimals);
        const int n = wzstrip(text, 12);
        if (n < 1 || std::memchr(text, '*', static_cast<std::size_t>(n)) != nullptr) return;
    }
    for (long long i = 0; i < count; ++i) {
        AxisTick* tick = &ticks[i];
        std::memset(tick->text, ' ', sizeof tick->text);
        xpfs(tick->value, tick->text, -12, decimals);
        wzstjus(tick->text, 16, 'l');
        tick->length = wzstrip(tick->text, 16);
    }
}

// Copies a blank-padded field without its trailing blanks into a 40-character item.
void set_item(AxisTick* item, const char* text, int length)
{
    std::memset(item->text, ' ', sizeof item->text);
    const int n = wzstrip(text, length);
    std::memcpy(item->text, text, static_cast<std::size_t>(n));
    item->length = n;
}

}  // namespace

int zxscale(double low, double high, int count, int multiplier_count, const double* multipliers, double* minimum, double* maximum,
            double* step, char sort_letter, char mode_letter)
{
    NiceScale scale{};
    const int intervals = nice_scale(low, high, count, multiplier_count, multipliers, &scale, sort_letter, mode_letter,
                                     NiceScaleRules{.outward_for_positive_count = true, .general_powers = true});
    if (intervals < 0) {
        // a failed choice leaves the ends as given
        *minimum = low;
        *maximum = high;
        *step = (high - low) / 2;
        return intervals;
    }
    *minimum = scale.minimum;
    *maximum = scale.maximum;
    *step = scale.step;
    return intervals;
}

void hstfree() {}

int hstnice(HistogramObject* object, HistogramAxis* axis)
{
    PlotVariable* v = axis->variable;
    set_item(&axis->name, v->name, name_field);
    if (wzstrip(v->label, label_field) > 0) set_item(&axis->label, v->label, label_field);
    else set_item(&axis->label, v->name, name_field);

    if (axis->ticks != nullptr) object->pool->release(object->pool, axis->ticks, 0, 0);
    axis->ticks = nullptr;
    axis->tick_count = 0;

    long long n = 0;
    double minimum = v->nice_min, maximum = v->nice_max, step = 0;
    switch (axis->kind) {
    case axis_fixed:
        n = v->tick_count;
        step = n == 1 ? 0 : (v->nice_max - v->nice_min) / static_cast<double>(n - 1);
        break;
    case axis_height:
    case axis_nice: {
        static const double multipliers[] = {1, 2, 2.5, 5, 10};
        const double top = std::fmax(v->nice_max, object->peak_curve_height);
        const int k = zxscale(v->nice_min, top, v->tick_count - 1, 5, multipliers, &minimum, &maximum, &step, 'S', 'X');
        if (k < 0) {
            // no scale: the axis gets no ticks
            axis->minimum = v->nice_min;
            axis->maximum = top;
            axis->step = 0;
            return 0;
        }
        maximum = minimum + k * step;
        n = k + 1;
        break;
    }
    case axis_integer: {
        const double lo0 = std::floor(v->nice_min), hi0 = std::ceil(v->nice_max);
        if (!(std::fabs(lo0) < 1e9 && std::fabs(hi0) < 1e9)) return 0;
        long long lo = static_cast<long long>(lo0), hi = static_cast<long long>(hi0);
        if ((lo % 2 != 0) != (hi % 2 != 0)) {
            if (lo == 1) lo = 0;
            else ++hi;
        }
        minimum = static_cast<double>(lo);
        maximum = static_cast<double>(hi);
        step = 1;
        n = hi - lo + 1;
        break;
    }
    case axis_character:
        n = v->tick_count;
        step = missing_value;
        break;
    default:
        n = v->tick_count;
        step = n == 1 ? 0 : (v->nice_max - v->nice_min) / static_cast<double>(n - 1);
        break;
    }
    axis->minimum = minimum;
    axis->maximum = maximum;
    axis->step = step;
    if (n < 1 || n > 10000000) return 0;

    auto* ticks =
        static_cast<AxisTick*>(object->pool->allocate(object->pool, static_cast<std::size_t>(n) * sizeof(AxisTick), pool_zero_fill));
    if (ticks == nullptr) return 39;
    axis->ticks = ticks;
    if (axis->kind == axis_character) {
        // one tick per run of equal bar values, labelled by the character value
        int made = 0;
        for (int i = 0; i < v->bar_count && made < n; ++i) {
            if (made > 0 && v->values[i] == ticks[made - 1].value) continue;
            AxisTick* t = &ticks[made++];
            t->value = v->values[i];
            std::memset(t->text, ' ', sizeof t->text);
            if (v->character_values != nullptr) {
                std::memcpy(t->text, v->character_values + 16 * i, 16);
                wzstjus(t->text, 16, 'l');
            }
            t->length = wzstrip(t->text, 16);
        }
        axis->tick_count = made;
        return 0;
    }
    const double zero_limit = std::fmax(minimum, maximum) * zero_tick_factor;
    for (long long i = 0; i < n; ++i) {
        AxisTick* t = &ticks[i];
        t->value = axis->kind == axis_integer ? minimum + static_cast<double>(i) : minimum + static_cast<double>(i) * step;
        if (std::fabs(t->value) <= zero_limit) t->value = 0;
        tick_label(t);
    }
    share_decimals(ticks, n, step);
    axis->tick_count = static_cast<std::int32_t>(n);
    return 0;
}

// ---- value and pixel conversions ----

std::int16_t pixel16(double value)
{
    if (!std::isfinite(value)) return -1;
    if (value > 32767) return 32767;
    if (value < -32768) return -32768;
    return static_cast<std::int16_t>(value);
}

namespace {
constexpr double same_position = 1000 * 1.053671212772351e-8;  // of the spacing of the ticks

// An axis with no range of its own (its ends equal up to their last bits): no scale.
bool no_range(const HistogramAxis* axis) { return without_spread(axis->minimum, axis->maximum); }

// A value is a tick's when it lies within a small part of the ticks' spacing (and the
// rounding of its size): the same in any unit and at any origin.
bool same_tick(const HistogramAxis* axis, double tick, double v)
{
    const double spacing = axis->tick_count > 1 ? std::fabs(axis->ticks[1].value - axis->ticks[0].value) : 0;
    return std::fabs(tick - v) <= same_position * spacing + 4 * unit_roundoff * std::fmax(std::fabs(tick), std::fabs(v));
}

int pixel_int(double value)
{
    if (!std::isfinite(value)) return -1;
    return pixel16(std::trunc(value));
}
}  // namespace

int pltxpix(const HistogramAxis* axis, double v)
{
    if (is_missing(v) || !std::isfinite(v)) return -1;
    const double start = axis->box.left;
    if (axis->kind == axis_by_value) {
        for (int i = 0; i < axis->tick_count; ++i)
            if (same_tick(axis, axis->ticks[i].value, v)) return pixel_int(start + axis->offset + axis->pixels_per_tick * i);
        return -1;
    }
    const double p = pltxpos(axis, v);
    return std::isnan(p) ? -1 : pixel_int(p + 0.5);
}

double pltxpos(const HistogramAxis* axis, double v)
{
    if (is_missing(v) || !std::isfinite(v) || axis->kind == axis_by_value) return std::nan("");
    // a single tick has no scale: everything stands at the tick (one bin's bar)
    if (axis->tick_count == 1) return axis->box.left + axis->offset;
    if (no_range(axis)) return std::nan("");
    const double span = axis->tick_count == 1 ? 0 : axis->pixels_per_tick * (axis->tick_count - 1);
    return axis->box.left + axis->offset + span - (axis->maximum - v) * span / (axis->maximum - axis->minimum);
}

int pltypix(const HistogramAxis* axis, double v)
{
    const double p = pltypos(axis, v);
    return std::isnan(p) ? -1 : pixel_int(p + 0.5);
}

double pltypos(const HistogramAxis* axis, double v)
{
    if (is_missing(v) || !std::isfinite(v)) return std::nan("");
    if (no_range(axis)) return std::nan("");
    double b = axis->box.bottom;
    if (axis->kind != axis_height) b -= axis->offset;
    const double factor = axis->tick_count == 1 ? 0 : (b - (axis->offset + axis->box.top)) / (axis->maximum - axis->minimum);
    return b - (v - axis->minimum) * factor;
}

double pltdinc(const HistogramAxis* axis, int pixels)
{
    if (axis->kind == axis_by_value) return -1;
    if (axis->pixels_per_tick == 0) return 0;
    return pixels * axis->step / axis->pixels_per_tick;
}

// Pixel to value on a horizontal axis, snapped to the tick grid (whole values on 'C').
double pltxval(const HistogramAxis* axis, int pixel)
{
    if (axis->pixels_per_tick == 0 || axis->tick_count < 1) return missing_value;
    const double ticks = std::round((pixel - axis->box.left - axis->offset) / axis->pixels_per_tick);
    const double value = axis->minimum + ticks * axis->step;
    return axis->kind == axis_character ? std::round(value) : value;
}

double pltyval(const HistogramAxis* axis, int pixel)
{
    if (axis->pixels_per_tick == 0 || axis->tick_count < 1) return missing_value;
    double b = axis->box.bottom;
    if (axis->kind != axis_height) b -= axis->offset;
    const double ticks = std::round((b - pixel) / axis->pixels_per_tick);
    return axis->minimum + ticks * axis->step;
}

int pltdpix(const HistogramAxis* axis, double distance)
{
    if (axis->step == 0 || !std::isfinite(distance)) return -1;
    return pixel_int(distance * axis->pixels_per_tick / axis->step);
}

// Linear interpolation of y at x in a table of (x, y) pairs ascending in x.
double pltintp(const double* points, int count, double x)
{
    if (count < 1) return missing_value;
    if (x <= points[0]) return points[1];
    for (int i = 1; i < count; ++i) {
        const double x0 = points[2 * (i - 1)], y0 = points[2 * (i - 1) + 1];
        const double x1 = points[2 * i], y1 = points[2 * i + 1];
        if (x <= x1) return x1 == x0 ? y1 : y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
    return points[2 * (count - 1) + 1];
}

double pltquan(int kind, double p)
{
    switch (kind) {
    case 1: return zprobit(p);
    case 2: return missing_value;
    case 3: return -std::log(1 - p);
    default: return p;
    }
}

}  // namespace qel
