// Nice axis scales and the number labels of axes: the scale chooser every axis rests on,
// the common field of a pair of numbers, and the trimming of formatted tick values.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/machine.h"
#include "common/textnum.h"
#include "common/scales.h"
#include "host/host.h"

namespace qel {

namespace {

// Positions closer than this (relative to the range) count as equal: 2 to the power -26.5.
constexpr double scale_tolerance = 1.053671212772351e-8;

// Powers of ten for the exponents 0 down to -8, the ones a scale step usually needs.
constexpr double mypow10[9] = {1.0, 0.1, 0.01, 0.001, 0.0001, 1e-5, 1e-6, 1e-7, 1e-8};

double power_of_ten(int e)
{
    if (e <= 0 && e >= -8) return mypow10[-e];
    return zpow10(e);
}

struct ScaleWork {
    double multipliers[10];
    double thresholds[9];
    int count;           // multipliers in use
    double low0, high0;  // the ends the rounding started from
    double tolerance;
    double power;  // the power of ten of the starting point
    double first;  // f of the last try: the low end in steps
    NiceScale* result;
    NiceScaleRules rules;
};

void bubbles(double* values, int count)
{
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = 0; i + 1 < count; ++i) {
            if (values[i] > values[i + 1]) {
                double keep = values[i];
                values[i] = values[i + 1];
                values[i + 1] = keep;
                swapped = true;
            }
        }
    }
}

// The starting multiplier: the one nearest the raw step on a logarithmic scale.
// Returns false when the range gives no usable power of ten.
bool initscale(ScaleWork& w, long long intervals, int* index)
{
    for (int i = 0; i + 1 < w.count; ++i) w.thresholds[i] = std::sqrt(w.multipliers[i] * w.multipliers[i + 1]);
    const double raw = (w.result->maximum - w.result->minimum) / static_cast<double>(intervals);
    if (!(raw > 0) || !std::isfinite(raw)) return false;
    const double exponent = std::floor(std::log10(raw));
    if (!(exponent > -400 && exponent < 400)) return false;
    w.power = w.rules.general_powers ? std::pow(10.0, exponent) : power_of_ten(static_cast<int>(exponent));
    if (!(w.power > 0) || !std::isfinite(w.power)) return false;
    const double y = raw / w.power;
    *index = w.count - 1;
    for (int i = 0; i + 1 < w.count; ++i) {
        if (y < w.thresholds[i]) {
            *index = i;
            break;
        }
    }
    return true;
}

// One try with multiplier k: ends rounded outward to the step from the record's current
// ends. Returns false when the interval count does not fit an int.
bool setscale(ScaleWork& w, int k, long long* intervals)
{
    NiceScale* r = w.result;
    const double step = w.multipliers[k] * w.power;
    const double f = std::floor((r->minimum + w.tolerance) / step);
    const double c = std::ceil((r->maximum - w.tolerance) / step);
    const double n = (c - f) * (1 + scale_tolerance);
    if (!std::isfinite(step) || !(step > 0) || !std::isfinite(n) || std::fabs(n) > INT_MAX) return false;
    r->minimum = f * step;
    r->maximum = c * step;
    r->step = step;
    r->multiplier_index = k;
    w.first = f;
    *intervals = static_cast<long long>(n);
    return true;
}

// Ends of `intervals` steps anchored at the high ('U') or low ('L') end, or centred ('E',
// starting from `centred`), never inside the range the rounding started from.
void anchor(ScaleWork& w, long long intervals, char mode, double centred)
{
    NiceScale* r = w.result;
    const double span = static_cast<double>(intervals) * r->step;
    if (mode == 'U') {
        r->maximum = w.high0;
        r->minimum = std::fmin(w.high0 - span, w.low0);
    } else if (mode == 'L') {
        r->minimum = w.low0;
        r->maximum = std::fmax(w.low0 + span, w.high0);
    } else {
        r->minimum = std::fmin(centred, w.low0);
        r->maximum = std::fmax(r->minimum + span, w.high0);
    }
}

int round1(ScaleWork& w, long long target, char mode)
{
    int k = 0;
    long long n = 0;
    if (!initscale(w, target, &k) || !setscale(w, k, &n)) return -5;
    if (n < 0) return -5;
    NiceScale* r = w.result;
    const double centred = (w.low0 + w.high0) / 2 - (static_cast<double>(n) / 2) * r->step;
    if (!w.rules.outward_for_positive_count && (mode == 'U' || mode == 'L' || mode == 'E')) anchor(w, n, mode, centred);
    return static_cast<int>(n);
}

int round2(ScaleWork& w, long long target, char mode)
{
    int k = 0;
    long long n = 0;
    if (!initscale(w, target, &k) || !setscale(w, k, &n)) return -5;
    NiceScale* r = w.result;
    int decades = 0;
    while (n > target) {
        if (k < w.count - 1) {
            ++k;  // the next try starts from the ends the last one rounded outward
        } else {
            if (decades == 5) return -4;
            ++decades;
            for (int i = 0; i < w.count; ++i) w.multipliers[i] *= 10;
            for (int i = 0; i + 1 < w.count; ++i) w.thresholds[i] *= 10;
            r->minimum = w.low0;
            r->maximum = w.high0;
            k = 0;
        }
        if (!setscale(w, k, &n)) return -5;
    }
    if (n < 0) return -5;
    if (mode == 'U' || mode == 'L' || mode == 'E') {
        anchor(w, target, mode, r->minimum - (static_cast<double>(target - n) / 2) * r->step);
    } else {
        r->minimum = w.first * r->step;
        r->maximum = (w.first + static_cast<double>(target)) * r->step;
    }
    return static_cast<int>(target);
}

// Integer width (sign included) and decimals of v for the given significant digits.
void value_width(double v, int digits, int* width, int* decimals)
{
    if (v == 0 || !std::isfinite(v)) {
        *width = 0;
        *decimals = 0;
        return;
    }
    const double magnitude = std::fabs(v);
    int w = magnitude < 1 ? 1 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
    if (v < 0) ++w;
    *width = w;
    *decimals = digits - w > 0 ? digits - w : 0;
}

}  // namespace

int zqscale(double low, double high, int count, int multiplier_count, const double* multipliers, NiceScale* result, char sort_letter,
            char mode_letter)
{
    return nice_scale(low, high, count, multiplier_count, multipliers, result, sort_letter, mode_letter, NiceScaleRules{});
}

int nice_scale(double low, double high, int count, int multiplier_count, const double* multipliers, NiceScale* result, char sort_letter,
               char mode_letter, NiceScaleRules rules)
{
    result->minimum = low;
    result->maximum = high;
    result->step = (high - low) / 2;
    result->multiplier_index = 2;

    ScaleWork w{};
    w.result = result;
    w.rules = rules;
    w.count = multiplier_count < 10 ? multiplier_count : 10;
    if (w.count < 1 || multipliers == nullptr) return -2;
    for (int i = 0; i < w.count; ++i) w.multipliers[i] = multipliers[i];
    if (count == 0) return -1;
    if (w.count == 1) {
        w.multipliers[1] = w.multipliers[0];
        w.count = 2;
    }
    for (int i = 0; i < w.count; ++i) {
        if (!(w.multipliers[i] >= 1 && w.multipliers[i] <= 10)) return -2;
    }
    if (!std::isfinite(low) || !std::isfinite(high)) return -2;

    if (low > high) {
        double keep = low;
        low = high;
        high = keep;
    }
    const double largest = std::fmax(std::fabs(low), std::fabs(high));
    if (largest + 0.0001 * (high - low) == largest) {
        double d = std::fabs(low / 2 + high / 2);
        if (d == 0) d = 1;
        if (mode_letter == 'L') {
            high += 2 * d;
        } else if (mode_letter == 'U') {
            low -= 2 * d;
        } else {
            low -= d;
            high += d;
        }
        w.tolerance = d * scale_tolerance;
    } else {
        w.tolerance = (high - low) * scale_tolerance;
    }
    if (!std::isfinite(high - low) || !std::isfinite(w.tolerance)) return -2;
    if (sort_letter == 'N') bubbles(w.multipliers, w.count);

    w.low0 = low;
    w.high0 = high;
    result->minimum = low;
    result->maximum = high;
    const long long target = count < 0 ? -static_cast<long long>(count) : count;
    result->step = static_cast<double>(target);
    return count > 0 ? round1(w, target, mode_letter) : round2(w, target, mode_letter);
}

int zqsig2(double x, double y, double resolution, int digits, int max_width, int* width, int* decimals)
{
    if (std::isnan(x)) x = 0;
    if (std::isnan(y)) y = 0;
    int wx = 0, dx = 0, wy = 0, dy = 0;
    value_width(x, digits, &wx, &dx);
    value_width(y, digits, &wy, &dy);
    int resolution_decimals = 0;
    if (resolution > unit_roundoff && resolution < 1) {
        resolution_decimals = static_cast<int>(std::floor(-std::log10(resolution))) + 1;
    }
    auto combine = [&] {
        int d = dx > dy ? dx : dy;
        if (resolution_decimals > d) d = resolution_decimals;
        const int integer = wx > wy ? wx : wy;
        int total = (integer > 1 ? integer : 1) + d + (d > 0 ? 1 : 0);
        if (total > max_width) {
            total = max_width;
            d = integer + 2 - max_width;
        }
        *width = total;
        *decimals = d;
    };
    combine();
    if (*decimals < 99) {
        // Rounding to the chosen decimals can carry into one more integer digit.
        const double half = 0.5 / power_of_ten(*decimals);
        if (x != 0 && std::isfinite(x)) value_width(x + half, digits, &wx, &dx);
        if (y != 0 && std::isfinite(y)) value_width(y + half, digits, &wy, &dy);
        combine();
    }
    if (*decimals >= *width) *decimals = 99;
    return 0;
}

void keep_significant_digits(const double* values, int count, int least, int max_width, int* width, int* decimals)
{
    if (*decimals == 99) return;
    if (*decimals < 0) {
        *width = max_width;
        *decimals = 99;
        return;
    }
    int wanted = *decimals;
    for (int i = 0; i < count; ++i) {
        const double v = values[i];
        if (v == 0 || !std::isfinite(v)) continue;
        // the decimal exponent as printf rounds the value to `least` digits
        char text[40];
        std::snprintf(text, sizeof text, "%.*e", least > 1 ? least - 1 : 0, v);
        const char* e = std::strchr(text, 'e');
        const int exponent = e ? std::atoi(e + 1) : 0;
        wanted = std::max(wanted, least - 1 - exponent);
    }
    if (wanted == *decimals) return;
    const int grown = *width + (wanted - *decimals) + (*decimals == 0 ? 1 : 0);
    if (grown > max_width) {
        *width = max_width;
        *decimals = 99;
        return;
    }
    *width = grown;
    *decimals = wanted;
}

int zqstr0(const char* text, char* output, int length)
{
    if (length <= 0) return 0;
    const char* point = static_cast<const char*>(std::memchr(text, '.', static_cast<std::size_t>(length)));
    if (point == nullptr) {
        if (output != nullptr) std::memmove(output, text, static_cast<std::size_t>(length));
        return wzstrip(text, length);
    }
    // Positions are read before anything is written: the output may be the text itself,
    // and every piece moves only towards the front.
    int e = -1;
    for (int i = 0; i < length; ++i) {
        if (text[i] == 'E') {
            e = i;
            break;
        }
    }
    int start = 0;
    bool sign = text[0] == '-';
    if (sign) start = 1;
    if (start < length && text[start] == '0') ++start;
    int end = e >= 0 ? e : wzstrip(text, length);  // one past the mantissa
    while (end > start && text[end - 1] == '0') --end;
    if (end > start && text[end - 1] == '.') --end;

    int kept = 0;
    int written = 0;
    auto move = [&](int from, int count) {
        if (count <= 0) return;
        for (int i = 0; i < count; ++i) kept += text[from + i] != ' ';
        if (output != nullptr) std::memmove(output + written, text + from, static_cast<std::size_t>(count));
        written += count;
    };
    if (sign) move(0, 1);
    move(start, end - start);
    if (e >= 0) move(e, length - e);
    return kept;
}

int shwylab(char* label, double value, int* decimals, int* format_decimals, int trim)
{
    return tick_label(label, value, decimals, format_decimals, trim, 10);
}

int tick_label(char* label, double value, int* decimals, int* format_decimals, int trim, int width)
{
    const int field_length = width < 10 ? 10 : width > widest_tick_label ? widest_tick_label : width;
    char field[widest_tick_label];
    std::memset(field, ' ', static_cast<std::size_t>(field_length));
    if (value == 0) {
        field[0] = '0';
    } else {
        xpfs(value, field, -field_length, *format_decimals);
    }
    int length = wzstrip(field, field_length);

    auto drop = [&](int at, int count) {
        std::memmove(field + at, field + at + count, static_cast<std::size_t>(field_length - at - count));
        std::memset(field + field_length - count, ' ', static_cast<std::size_t>(count));
        length -= count;
    };
    // (the zero before a point stays: ".2" is easily read as 2; trim 2 keeps a mantissa's
    // ".0" too, for an axis whose other labels show a decimal)
    if (trim == 1) {
        if (length >= 4 && field[1] == '.' && field[2] == '0' && field[3] == 'E') {
            drop(1, 2);
        } else if (length >= 5 && field[0] == '-' && field[2] == '.' && field[3] == '0' && field[4] == 'E') {
            drop(2, 2);
        }
    }

    int e = -1;
    int point = -1;
    for (int i = 0; i < length; ++i) {
        if (field[i] == 'E' && i > 0 && e < 0) e = i;
        if (field[i] == '.' && point < 0) point = i;
    }
    // the exponent as the general form writes it, E-9 not E-09: the legend's and the
    // statistical graphs' numbers beside it take that form
    if (trim && e > 0 && e + 2 < length && (field[e + 1] == '-' || field[e + 1] == '+'))
        while (e + 3 < length && field[e + 2] == '0') drop(e + 2, 1);
    if (e > 0) {
        if (point < 0 || point > e) {
            *decimals = 0;
            *format_decimals = -1;
        } else {
            *decimals = e - point - 1;
            *format_decimals = -*decimals;
        }
    } else {
        *decimals = point >= 0 ? length - point - 1 : 0;
    }
    if (label != nullptr) std::memcpy(label, field, static_cast<std::size_t>(field_length));
    return length;
}

int short_decimals(double value, double magnitude)
{
    if (!std::isfinite(value)) return -1;
    if (value == 0) return 0;
    const double size = std::fmax(std::fabs(value), std::fabs(magnitude));
    // digits before the point (at least 1 for values below 1)
    const int whole = size < 1 ? 1 : static_cast<int>(std::floor(std::log10(size))) + 1;
    for (int d = 0; whole + d <= 14; ++d) {
        const double power = zpow10(d);
        const double scaled = std::fabs(value) * power;
        // a few units in the last place of the numbers it comes from: one rounding's residue
        if (std::fabs(scaled - std::nearbyint(scaled)) <= 8 * 2.220446049250313e-16 * size * power) return d;
    }
    return -1;
}

double scale_point(double first, double step, double k)
{
    const double x = first + k * step;
    if (!std::isfinite(x)) return x;
    const double residue = (std::fabs(first) + std::fabs(k * step)) * 1.110223024625157e-16 * 1000;
    if (std::fabs(x) < residue) return 0;
    const int a = short_decimals(first), b = short_decimals(step, std::fabs(first) + std::fabs(k * step));
    if (a < 0 || b < 0) return x;
    const int d = a > b ? a : b;
    const double scale = zpow10(d);
    // only while the scaled value is still a whole number a double holds exactly
    if (!(std::fabs(x) * scale < 4503599627370496.0)) return x;
    const double rounded = std::nearbyint(x * scale) / scale;
    return rounded == 0 ? 0.0 : rounded;
}

int significant_digits(const char* text, int length)
{
    int count = 0;
    bool leading = true;
    for (int i = 0; i < length && text[i] != 'E' && text[i] != 'e'; ++i) {
        if (text[i] < '0' || text[i] > '9') continue;
        if (leading && text[i] == '0') continue;
        leading = false;
        ++count;
    }
    return count;
}

double scale_step(double first, double step)
{
    const int d = short_decimals(step, std::fabs(first) + std::fabs(step));
    if (d < 0 || !(std::fabs(step) * zpow10(d) < 4503599627370496.0)) return step;
    return std::nearbyint(step * zpow10(d)) / zpow10(d);
}

int general_number(double value, char* field, int width, int widest)
{
    const int narrow = width < 0 ? -width : width;
    const int wide = widest < 0 ? -widest : widest;
    std::memset(field, ' ', static_cast<std::size_t>(narrow > wide ? narrow : wide));
    const int n = xpfs(value, field, width, 99);
    if (!std::isfinite(value) || wide <= narrow || n <= 0 || std::memchr(field, 'E', static_cast<std::size_t>(n)) == nullptr) return n;
    char other[64];
    const int room = wide < 63 ? wide : 63;
    std::memset(other, ' ', sizeof other);
    const int m = xpfs(value, other, width < 0 ? -room : room, 99);
    if (m <= 0 || significant_digits(other, m) <= significant_digits(field, n)) return n;
    std::memcpy(field, other, static_cast<std::size_t>(m));
    return m;
}

}  // namespace qel
