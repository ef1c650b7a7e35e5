// The character-cell drawing kit: cells of values, lines of characters, the two axes with
// their ticks, labels and titles, and the writing of the grid to the listing.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/scales.h"
#include "graphics/graphics.h"
#include "lineprinter/lineprinter.h"
#include "records/textnum.h"

namespace qel {

namespace {

constexpr double tolerance_factor = 1.053671212772351e-08;  // sqrt(2^-53)

// Trailing blanks cut, or the number trimmed by zqstr0 with the zero-compress flag; the
// text stays left-justified in `field`; returns its length.
int trim_label(char* field, int length, int zero_compress)
{
    if (zero_compress) {
        char out[64];
        std::memset(out, ' ', sizeof out);
        const int n = std::min(length, static_cast<int>(sizeof out));
        const int kept = zqstr0(field, out, n);
        std::memset(field, ' ', static_cast<std::size_t>(length));
        std::memcpy(field, out, static_cast<std::size_t>(n));
        return std::min(kept, n);
    }
    int n = length;
    while (n > 0 && field[n - 1] == ' ') --n;
    return n;
}

// Characters a horizontal label may take where its ticks stand far enough apart: ticks
// that differ only in their ninth digit (1.00000001, 1.00000003) need more than ten.
constexpr int widest_horizontal_label = 16;

// A label with the axis's shared decimals (negative: exponential), the zero before a
// leading point dropped and the decimals kept, so that labels line up (.010 beside .014,
// not .01); its length.
int short_label(double v, int decimals, char* field)
{
    std::memset(field, ' ', 40);
    xpfs(v, field, -widest_horizontal_label, decimals);
    int n = widest_horizontal_label;
    while (n > 0 && field[n - 1] == ' ') --n;
    const int sign = n > 0 && field[0] == '-' ? 1 : 0;
    if (n > sign + 1 && field[sign] == '0' && field[sign + 1] == '.') {
        std::memmove(field + sign, field + sign + 1, static_cast<std::size_t>(n - sign - 1));
        field[--n] = ' ';
    }
    // the exponent without a leading zero (1.6E-9), as the legend and the tables beside it
    const char* e = static_cast<const char*>(std::memchr(field, 'E', static_cast<std::size_t>(n)));
    if (e != nullptr) {
        const int at = static_cast<int>(e - field) + 2;  // past the exponent's sign
        if (at + 1 < n && field[at] == '0') {
            std::memmove(field + at, field + at + 1, static_cast<std::size_t>(n - at - 1));
            field[--n] = ' ';
        }
    }
    return n;
}

// The fixed (decimals >= 0) or exponential (< 0) text of v as the host writes it (a sign
// unless the value rounds to 0, a two-digit exponent at least), without the zero before a
// leading point unless `leading_zero`; its length, or -1.
int candidate_label(double v, int decimals, char* text, int capacity, bool leading_zero)
{
    if (capacity < 2) return -1;
    char* digits = text + 1;
    const double a = std::fabs(v);
    const auto r = decimals >= 0 ? std::to_chars(digits, text + capacity, a, std::chars_format::fixed, decimals)
                                 : std::to_chars(digits, text + capacity, a, std::chars_format::scientific, -decimals);
    if (r.ec != std::errc()) return -1;
    int n = static_cast<int>(r.ptr - digits);
    const bool zero = std::strspn(digits, "0.") >= static_cast<std::size_t>(n);
    if (!leading_zero && decimals >= 0 && n > 1 && digits[0] == '0' && digits[1] == '.') {
        ++digits;
        --n;
    }
    if (v < 0 && !(zero && decimals >= 0)) {
        *--digits = '-';
        ++n;
    }
    std::memmove(text, digits, static_cast<std::size_t>(n));
    return n;
}

double tick_value(double v, double eps) { return std::fabs(v) < eps ? 0.0 : v; }

}  // namespace

double axis_tolerance(double low, double high) { return std::max(std::fabs(low), std::fabs(high)) * tolerance_factor; }

int shared_label_decimals(double first, double step, int count, int width, bool leading_zero, bool* apart)
{
    if (apart != nullptr) *apart = false;
    if (count <= 0 || !std::isfinite(first) || !std::isfinite(step)) return 99;
    const double eps = axis_tolerance(first, first + (count - 1) * step);
    const double shown = std::fabs(step) * 1e-6;
    // whether every label with these decimals fits, shows its tick and differs from the last
    auto serves = [&](int decimals) {
        char previous[64] = {}, text[64] = {};
        int previous_length = -1;
        for (int j = 0; j < count; ++j) {
            const double v = tick_value(scale_point(first, step, j), eps);
            int n = 1;
            if (v == 0) text[0] = '0';
            else n = candidate_label(v, decimals, text, static_cast<int>(sizeof text) - 1, leading_zero);
            if (n < 0 || n > width) return false;
            text[n] = '\0';
            if (v != 0 && !(std::fabs(std::strtod(text, nullptr) - v) <= shown)) return false;
            if (std::string_view(text, static_cast<std::size_t>(n)) ==
                std::string_view(previous, static_cast<std::size_t>(previous_length < 0 ? 0 : previous_length)))
                return false;
            std::memcpy(previous, text, sizeof text);
            previous_length = n;
        }
        return true;
    };
    // (a width above ten lets more digits tell the ticks apart)
    const int most_fixed = width > 10 ? width - 2 : 9, most_exponent = width > 10 ? width - 7 : 7;
    for (int d = 0; d <= most_fixed; ++d)
        if (serves(d)) {
            if (apart != nullptr) *apart = true;
            return d;
        }
    for (int d = 1; d <= most_exponent; ++d)
        if (serves(-d)) {
            if (apart != nullptr) *apart = true;
            return -d;
        }
    // nothing tells the ticks apart in the width: the most digits that fit
    for (int d = 7; d > 1; --d) {
        char text[64];
        const int n = candidate_label(-std::fmax(std::fabs(first), std::fabs(first + (count - 1) * step)), -d, text, 63, leading_zero);
        if (n > 0 && n <= width) return -d;
    }
    return -1;
}

int cell_number(double v)
{
    if (!(v > -1e8)) return -100000000;
    if (v > 1e8) return 100000000;
    return static_cast<int>(std::floor(v));
}

void grid_put(PrinterPlotGrid* g, int line, int column, char c)
{
    if (g->buffer == nullptr || line < 0 || line >= grid_line_count(g) || column < 0 || column >= g->line_length) return;
    g->buffer[static_cast<std::size_t>(line) * static_cast<std::size_t>(g->line_length) + static_cast<std::size_t>(column)] = c;
}

char grid_get(const PrinterPlotGrid* g, int line, int column)
{
    if (g->buffer == nullptr || line < 0 || line >= grid_line_count(g) || column < 0 || column >= g->line_length) return '\0';
    return g->buffer[static_cast<std::size_t>(line) * static_cast<std::size_t>(g->line_length) + static_cast<std::size_t>(column)];
}

void grid_text(PrinterPlotGrid* g, int line, int column, const char* text, int length)
{
    for (int i = 0; i < length; ++i) grid_put(g, line, column + i, text[i]);
}

int grid_cell_line(const PrinterPlotGrid* g, int r)
{
    const long long line = static_cast<long long>(g->top_lines) + g->rows - g->bottom_reserve - r;
    return static_cast<int>(std::clamp(line, -1000000000LL, 1000000000LL));
}

int grid_cell_column(const PrinterPlotGrid* g, int c)
{
    const long long column = static_cast<long long>(g->left_columns) - 1 + g->x_shift + c;
    return static_cast<int>(std::clamp(column, -1000000000LL, 1000000000LL));
}

void zqgrafl(PrinterPlotGrid* g, double x1, double y1, double x2, double y2, char start, char body, char end, int clip)
{
    const int c1 = cell_number((x1 - g->x_origin - g->x_min) / g->x_unit + 1.5);
    const int r1 = cell_number((y1 - g->y_origin - g->y_min) / g->y_unit + 1.5);
    const int c2 = cell_number((x2 - g->x_origin - g->x_min) / g->x_unit + 1.5);
    const int r2 = cell_number((y2 - g->y_origin - g->y_min) / g->y_unit + 1.5);
    const int top = g->rows - g->bottom_reserve - g->top_reserve;
    auto inside = [&](int c, int r) { return c >= 1 && c <= g->columns && r >= 1 && r <= top; };
    auto put = [&](int c, int r, char ch) { grid_put(g, grid_cell_line(g, r), grid_cell_column(g, c), ch); };
    if (clip) {
        if (std::max(c1, c2) <= 0 || std::min(c1, c2) > g->columns || std::max(r1, r2) <= 0 || std::min(r1, r2) > top) return;
        if (inside(c1, r1)) put(c1, r1, start);
        if (inside(c2, r2)) put(c2, r2, end);
    } else {
        put(c1, r1, start);
        put(c2, r2, end);
    }
    const long long dc = static_cast<long long>(c2) - c1;
    const long long dr = static_cast<long long>(r2) - r1;
    const long long n = std::max(std::llabs(dc), std::llabs(dr));
    if (n <= 1) return;
    // a line this long crosses far more cells than any grid has: walk only while it can
    // still meet the grid
    const long long limit = std::min<long long>(n, 4LL * (grid_line_count(g) + g->line_length) + 8);
    double a = c1 + 0.5;
    double b = r1 + 0.5;
    const double sa = static_cast<double>(dc) / static_cast<double>(n);
    const double sb = static_cast<double>(dr) / static_cast<double>(n);
    for (long long i = 1; i <= n - 1 && i <= limit; ++i) {
        a += sa;
        b += sb;
        const int c = cell_number(a);
        const int r = cell_number(b);
        if ((c == c1 && r == r1) || (c == c2 && r == r2)) continue;
        if (clip && !inside(c, r)) continue;
        put(c, r, body);
    }
}

int zqgrafx(const PrinterPlotGrid* g, double x)
{
    const long long c = static_cast<long long>(cell_number((x - g->x_origin - g->x_min) / g->x_unit + 0.5)) + g->left_columns + g->x_shift;
    return static_cast<int>(std::clamp(c, -1000000000LL, 1000000000LL));
}

int zqgrafy(const PrinterPlotGrid* g, double y)
{
    const long long line = static_cast<long long>(g->top_lines) + g->rows - g->bottom_reserve -
                           cell_number((y - g->y_origin - g->y_min) / g->y_unit + 0.5) - 1;
    return static_cast<int>(std::clamp(line, -1000000000LL, 1000000000LL));
}

void zqgrafp(PrinterPlotGrid* g, int column, int row, char c, int clip)
{
    const int top = g->rows - g->bottom_reserve - g->top_reserve;
    if (clip && (column < 1 || column > g->columns || row < 1 || row > top)) return;
    grid_put(g, grid_cell_line(g, row), grid_cell_column(g, column), c);
}

void zqgrafd(PrinterPlotGrid* g, double x, double y, const char* text)
{
    if (text) grid_put(g, zqgrafy(g, y), zqgrafx(g, x), text[0]);
}

int axis_label(const PrinterPlotGrid* g, double value, int width, int decimals, int zero_compress, char* field)
{
    std::memset(field, ' ', 40);
    if (decimals >= 100 && g->format_width > 0) {
        // the variable's own format
        const int w = std::clamp(g->format_width, 1, 40);
        xfxpn(value, w, g->format_decimals, g->format_word, field);
        int start = 0;
        while (start < w && field[start] == ' ') ++start;
        std::memmove(field, field + start, static_cast<std::size_t>(w - start));
        std::memset(field + (w - start), ' ', static_cast<std::size_t>(start));
        int n = w - start;
        while (n > 0 && field[n - 1] == ' ') --n;
        return n;
    }
    xpfs(value, field, -std::clamp(width, 1, 40), decimals);
    return trim_label(field, 40, zero_compress);
}

void zqgraft(PrinterPlotGrid* g, int* last_width)
{
    if (g->x_label_width == 0) g->x_label_width = 8;
    if (g->x_label_decimals == 0) g->x_label_decimals = 99;
    const double eps = axis_tolerance(g->x_min, g->x_max);
    const double first = g->x_min + g->x_origin;
    const double tick_step = g->columns_per_tick * g->x_unit;
    // The widest label, and the last tick's, when every step-th tick is labelled with
    // `decimals` (or the variable's format).
    // Two labelled ticks that read alike make the step unusable: the widest is then past
    // any room.
    auto measure = [&](int step, int decimals, int* last) {
        int widest = 0;
        char previous[40];
        int previous_length = -1;
        for (int j = 0; j < g->x_ticks; ++j) {
            const double v = tick_value(scale_point(first, tick_step, j), eps);
            int w = 0;
            char field[40];
            if (v == 0 && g->x_label_decimals < 100) {
                field[0] = '0';
                w = 1;
            } else if (g->x_label_kind == 'U') {
                w = axis_label(g, v, g->x_label_width, g->x_label_decimals, 0, field);
            } else {
                w = short_label(v, decimals, field);
            }
            if (j % step == 0) {
                widest = std::max(widest, w);
                if (g->x_label_kind != 'U' && w == previous_length && std::memcmp(field, previous, static_cast<std::size_t>(w)) == 0)
                    widest = std::numeric_limits<int>::max() / 2;
                std::memcpy(previous, field, sizeof previous);
                previous_length = w;
            }
            *last = w;
        }
        return widest;
    };
    // One form for every label of the axis: decimals chosen per label (9 - integer digits,
    // the zeros then trimmed) gave labels that differ in decimals along an axis and, for
    // ticks like 3.1E-7 and 3.12E-7, the same label twice. The labels shared decimals are
    // those of the ticks that carry a label: the smallest step whose labels fit between
    // their ticks (a divisor of the tick count - 1, so that the last tick is labelled).
    int step = 0, last = 0;
    for (int s = 1; s < g->x_ticks && step == 0; ++s) {
        if (s > 1 && (g->x_ticks - 1) % s != 0) continue;
        const int labelled = (g->x_ticks - 1) / s + 1;
        // labels wider than ten characters where the ticks they stand on leave room
        const int room = std::clamp(s * g->columns_per_tick - 1, 10, widest_horizontal_label);
        const int decimals = g->x_label_kind == 'U' ? 0 : shared_label_decimals(first, s * tick_step, labelled, room);
        if (g->columns_per_tick > 0 && s * g->columns_per_tick >= measure(s, decimals, &last) + 1) {
            step = s;
            g->x_shared_decimals = decimals;
        }
    }
    if (step == 0) {
        // no step lets the labels fit: the first tick's alone
        step = std::max(g->x_ticks, 1);
        if (g->x_label_kind != 'U') g->x_shared_decimals = shared_label_decimals(first, tick_step, g->x_ticks, 10);
        measure(step, g->x_shared_decimals, &last);
    }
    if (g->x_label_kind != 'U') g->x_label_kind = g->x_shared_decimals < 0 ? 'E' : 'F';
    if (last_width) *last_width = last;
    g->x_label_step = step;
}

void puttick(PrinterPlotGrid* g)
{
    const double eps = axis_tolerance(g->x_min, g->x_max);
    const int line = g->top_lines + g->rows + 1;
    const int step = std::max(g->x_label_step, 1);
    for (int j = 0; j < g->x_ticks; j += step) {
        const double v = tick_value(scale_point(g->x_min + g->x_origin, g->x_tick_step, j), eps);
        char field[40];
        int w;
        if (v == 0 && g->x_label_decimals < 100) {
            field[0] = '0';
            w = 1;
        } else if (g->x_label_kind == 'U') {
            w = axis_label(g, v, g->x_label_width, g->x_label_decimals, 0, field);
        } else {
            w = short_label(v, g->x_shared_decimals, field);
        }
        const long long column =
            static_cast<long long>(g->left_columns) + g->x_shift + static_cast<long long>(j) * g->columns_per_tick - w / 2;
        if (column < 0 || column > g->line_length) continue;
        grid_text(g, line, static_cast<int>(column), field, w);
    }
}

void grid_clear(PrinterPlotGrid* g)
{
    if (g->y_label_width == 0) g->y_label_width = 8;
    if (g->y_label_decimals == 0) g->y_label_decimals = 99;
    if (g->x_label_lines == 0) g->x_label_lines = 1;
    g->line_length = g->left_columns + g->columns + g->right_columns;
    g->origin_offset = g->top_lines * g->line_length + g->left_columns - 1;
    if (g->buffer) std::memset(g->buffer, ' ', static_cast<std::size_t>(grid_line_count(g)) * static_cast<std::size_t>(g->line_length));
    g->y_origin = 0;
}

AxisChars axis_chars(const PrinterPlotGrid* g)
{
    const bool vertical_plain = form_char(g, 8) == form_char(g, 1);
    const bool horizontal_plain = form_char(g, 4) == form_char(g, 2);
    return {vertical_plain ? '|' : form_char(g, 1), vertical_plain ? '+' : form_char(g, 8), horizontal_plain ? '-' : form_char(g, 2),
            horizontal_plain ? '+' : form_char(g, 4)};
}

void vertical_title(PrinterPlotGrid* g)
{
    int length = std::clamp<int>(g->y_title_length, 0, 256);
    int lead = 0;
    while (lead < length && g->y_title[lead] == ' ') ++lead;
    const char* title = g->y_title + lead;
    length -= lead;
    while (length > 0 && title[length - 1] == ' ') --length;
    const int first = std::max(0, g->top_lines + g->rows / 2 - length / 2);
    for (int i = 0; i < length; ++i) grid_put(g, first + i, 0, title[i]);
}

void zqgrafj(PrinterPlotGrid* g, int zero_compress)
{
    grid_clear(g);

    // vertical tick labels, ending one blank left of the axis
    const double eps = axis_tolerance(g->y_min, g->y_max);
    double value = g->y_min;
    for (int j = 0; j < g->y_ticks; ++j, value += g->y_tick_step) {
        const double v = tick_value(value, eps);
        char field[40];
        int n;
        if (v == 0 && g->y_label_decimals < 100) {
            field[0] = '0';
            n = 1;
        } else {
            n = axis_label(g, v, g->y_label_width, g->y_label_decimals, zero_compress, field);
        }
        const int line = grid_cell_line(g, 1) - j * g->rows_per_tick;
        grid_text(g, line, g->left_columns - 2 - n, field, n);
    }

    // axis characters
    const AxisChars chars = axis_chars(g);
    const char vertical_line = chars.vertical_line, vertical_tick = chars.vertical_tick;
    const char horizontal_line = chars.horizontal_line, horizontal_tick = chars.horizontal_tick;

    for (int i = 0; i < g->rows; ++i) {
        const bool reserved = i < g->top_reserve || i >= g->rows - g->bottom_reserve;
        const bool tick = !reserved && (g->rows_per_tick == 1 || (g->rows_per_tick > 0 && i % g->rows_per_tick == 0));
        grid_put(g, g->top_lines + i, g->left_columns - 1, tick ? vertical_tick : vertical_line);
    }
    const int axis_line = g->top_lines + g->rows;
    grid_put(g, axis_line, g->left_columns - 1, g->corner_flag ? form_char(g, 9) : ' ');
    for (int k = 0; k < g->columns; ++k) {
        const bool tick = g->columns_per_tick > 0 && (k - g->x_shift) % g->columns_per_tick == 0;  // signed remainder
        grid_put(g, axis_line, g->left_columns + k, tick ? horizontal_tick : horizontal_line);
    }
    if (!g->no_x_tick_labels) puttick(g);

    // vertical title down the first column, centred on the plot area
    vertical_title(g);

    if (!g->no_x_title) {
        const int n = std::clamp<int>(g->x_title_length, 0, 256);
        const int line = g->top_lines + g->rows + g->x_label_lines + 2;
        grid_text(g, line, std::max(0, g->left_columns + (g->columns - n) / 2), g->x_title, n);
    }
}

void zqgrafe(PrinterPlotGrid* g)
{
    if (g->buffer == nullptr) return;
    int start = 1;
    if (xpopget(1) != 0) start = std::max(0, xpopget(5) - g->line_length - xpopget(19) + 1) / 2 + 1;
    for (int line = 0; line < grid_line_count(g); ++line) {
        const char* text = g->buffer + static_cast<std::size_t>(line) * static_cast<std::size_t>(g->line_length);
        int n = g->line_length;
        while (n > 0 && text[n - 1] == ' ') --n;
        if (n > 0) xpfmtc(0, text, n, start);
        xpskip(1);
    }
}

}  // namespace qel
