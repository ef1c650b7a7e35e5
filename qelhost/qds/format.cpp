#include "qelhost/qds/format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/missing.h"
#include "qelhost/qds/routines.h"

namespace qelhost {

namespace {

// One missing value per character of this table, by code (the ordinary one is '.').
constexpr char misschar[] = " _.ABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::string printf_fixed(double value, int decimals)
{
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// E notation with `digits` digits after the point, the exponent without '+' and leading
// zeros ("1.25E-5"), and the mantissa's trailing zeros dropped.
std::string printf_exponent(double value, int digits)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*E", digits, value);
    std::string text = buffer;
    std::size_t e = text.find('E');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    if (mantissa.find('.') != std::string::npos) {
        while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
        if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
    }
    bool negative = !exponent.empty() && exponent[0] == '-';
    std::size_t start = (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) ? 1 : 0;
    while (start + 1 < exponent.size() && exponent[start] == '0') ++start;
    return mantissa + "E" + (negative ? "-" : "") + exponent.substr(start);
}

void trim_fraction_zeros(std::string& text)
{
    if (text.find('.') == std::string::npos) return;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
}

// The decimal exponent of |value| (value finite and nonzero), as printf rounds it.
int decimal_exponent(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.16e", std::fabs(value));
    const char* e = std::strchr(buffer, 'e');
    return e ? std::atoi(e + 1) : 0;
}

// Fixed notation with at most max_decimals decimals that fits in width, or "" when the
// integer part alone does not fit.
std::string fit_fixed(double value, int width, int max_decimals, bool trim)
{
    int exponent = decimal_exponent(value);
    int integer_digits = exponent >= 0 ? exponent + 1 : 1;
    int room = width - (value < 0 ? 1 : 0) - integer_digits;  // for the point and decimals
    if (room < 0) return "";
    int decimals = room >= 2 ? std::min(room - 1, max_decimals) : 0;
    for (; decimals >= 0; --decimals) {
        std::string text = printf_fixed(value, decimals);
        if (static_cast<int>(text.size()) <= width) {
            if (trim) trim_fraction_zeros(text);
            return text;
        }
    }
    return "";
}

// E notation in at most `width` characters, with as many digits as fit.
std::string fit_exponent(double value, int width)
{
    for (int digits = std::min(width, 16); digits >= 0; --digits) {
        std::string text = printf_exponent(value, digits);
        if (static_cast<int>(text.size()) <= width) return text;
    }
    return "";
}

// Best fit shows a value with the significant digits its width gives a value from 1 to 10
// in fixed notation (one fewer for a negative value), or `least_significant` when more, so
// that a number shows the same digits in any unit: fixed notation while it keeps them (all
// the value has, or four fewer for a fraction's leading zeros), else more decimals or E
// notation with them, whichever is shorter, wider than the width where need be. A unit-free number stays in the width.
std::string best_fit_plain(double value, int width, int max_decimals, int least_significant, bool unit_free)
{
    if (value == 0.0) return "0";
    std::string fixed = fit_fixed(value, width, max_decimals, true);
    if (unit_free) {
        std::string exponent = fit_exponent(value, width);
        if (fixed.empty()) return exponent.empty() ? std::string(static_cast<std::size_t>(width), '*') : exponent;
        if (exponent.empty()) return fixed;
        const int wanted = std::min(significant_digits(exponent), least_significant > 0 ? least_significant : 3);
        return significant_digits(fixed) >= wanted ? fixed : exponent;
    }
    const int digits = std::clamp(std::max(width - 1 - (value < 0 ? 1 : 0), least_significant), 1, 17);
    std::string exponent = printf_exponent(value, digits - 1);
    if (fixed.empty()) return exponent;
    const int wanted = std::min(significant_digits(exponent), std::max(digits - 4, least_significant));
    // the digits fixed notation shows, the zeros it drops at the end counted (0.1000000000)
    if (significant_digits(fit_fixed(value, width, max_decimals, false)) >= wanted) return fixed;
    // more decimals where that is no longer than E notation (0.0055266, -1.8816)
    if (const int e = decimal_exponent(value); e < digits - 1) {
        std::string longer = printf_fixed(value, std::min(digits - 1 - e, max_cell_width));
        trim_fraction_zeros(longer);
        if (longer.size() <= exponent.size() && significant_digits(longer) >= significant_digits(exponent)) return longer;
    }
    return exponent;
}

// A location number at least this many spreads from 0 lies at a far origin.
constexpr double far_origin = 1000.0;

// The decimals a location number at a far origin keeps: those its `digits` give a value of
// ten times its data's spread, the size it would have at origin 0 next to that spread, with
// at most 15 significant digits (all that a double holds for certain). -1 for a number
// nearer 0, which keeps its own digits.
int spread_decimals(double value, int digits, double spread)
{
    if (!(spread > 0.0) || !std::isfinite(spread) || !(std::fabs(value) >= far_origin * spread)) return -1;
    const int wanted = digits - 1 - decimal_exponent(10.0 * spread);
    return std::min(wanted, 14 - decimal_exponent(value));
}

// Best fit, with the decimals a location number at a far origin keeps where the width would
// drop them (1000000005.0874, not 1000000005.1 or 1E9), in E notation where that is shorter.
std::string best_fit(double value, int width, int max_decimals, int least_significant, bool unit_free, double spread)
{
    std::string text = best_fit_plain(value, width, max_decimals, least_significant, unit_free);
    if (unit_free || value == 0.0) return text;
    const int digits = std::clamp(std::max(width - 1 - (value < 0 ? 1 : 0), least_significant), 1, 17);
    const int decimals = spread_decimals(value, digits, spread);
    if (decimals < 0) return text;
    std::string kept = printf_fixed(value, decimals);
    trim_fraction_zeros(kept);
    const std::string exponent = printf_exponent(value, std::max(decimals + decimal_exponent(value), 0));
    if (exponent.size() < kept.size()) kept = exponent;
    return significant_digits(kept) > significant_digits(text) ? kept : text;
}

}  // namespace

int significant_digits(const std::string& text)
{
    int count = 0;
    bool leading = true;
    for (char c : text) {
        if (c == 'E' || c == 'e') break;
        if (c < '0' || c > '9') continue;
        if (leading && c == '0') continue;
        leading = false;
        ++count;
    }
    return count;
}

std::string missing_text(double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int code = qel::missing_code(value);
    // Only the host's exact special patterns carry a kind; every other NaN is ".".
    if (code >= 0 && code < static_cast<int>(sizeof misschar) - 1 && std::bit_cast<std::uint64_t>(qel::missing_of_code(code)) == bits) {
        char c = misschar[code];
        if (c == ' ' || c == '_') return "";
        return std::string(1, c);
    }
    return ".";
}

std::string format_number_cell(double value, const NumberFormat& format)
{
    if (qel::is_missing(value)) return missing_text(value);
    int width = format.width > 0 ? std::min(format.width, max_cell_width) : default_cell_width;
    if (std::isinf(value)) {
        std::string text = value > 0 ? "Inf" : "-Inf";
        return static_cast<int>(text.size()) <= width ? text : std::string(static_cast<std::size_t>(width), '*');
    }
    int least = format.precision > 0 ? format.precision : 0;
    if (format.decimals >= 0 && format.decimals != decimals_best_fit) {
        int decimals = std::min(format.decimals, max_cell_width);
        std::string fixed = printf_fixed(value, decimals);
        bool keeps = least == 0 || value == 0.0 || significant_digits(fixed) >= least;
        if (static_cast<int>(fixed.size()) <= width && keeps) return fixed;
        return best_fit(value, width, decimals, least, format.unit_free, format.spread);
    }
    return best_fit(value, width, width, least, format.unit_free, format.spread);
}

namespace {

// Values that agree to this part of their size are shown as one.
constexpr double same_value = 1e-9;
// Values of a column that agree to this part of their size (the rounding of their last ten
// bits) are one value; any further apart are told apart, as far from zero as the data lie.
constexpr double same_rounding = 1000 * 0x1p-53;

}  // namespace

int widen_number_format(double value, int least_width, int most_decimals, int widest, int* width, int* decimals)
{
    if (qel::is_missing(value) || !std::isfinite(value)) return 0;
    most_decimals = std::clamp(most_decimals, 0, max_cell_width);
    int d = 0;
    bool whole = true;
    if (value != 0.0) {
        const double tolerance = same_value * std::fabs(value);
        double scale = 1.0;
        while (std::fabs(std::nearbyint(value * scale) / scale - value) > tolerance) {
            if (d == most_decimals) {
                whole = false;
                break;
            }
            ++d;
            scale *= 10.0;
        }
    }
    const int shown = static_cast<int>(printf_fixed(value, d).size());
    const int old_decimals = std::max(*decimals, 0);
    // what is left of the width for the sign and the integer digits
    const int integer_room = std::max(*width - (old_decimals > 0 ? old_decimals + 1 : 0), 0);
    const int new_decimals = std::max(old_decimals, d);
    const int integers = std::max(integer_room, shown - (d > 0 ? d + 1 : 0));
    const int needed = std::max(integers + (new_decimals > 0 ? new_decimals + 1 : 0), least_width);
    *decimals = new_decimals;
    *width = std::min(needed, widest);
    return whole && needed <= widest ? 0 : 1;
}

namespace {

bool fixed_decimals(const NumberFormat& format) { return format.decimals >= 0 && format.decimals != decimals_best_fit; }

int cell_width(const NumberFormat& format) { return format.width > 0 ? std::min(format.width, max_cell_width) : default_cell_width; }

// A text read back as a number; false for "***" and the like.
bool read_number(const std::string& text, double* value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(*value);
}

// The value in full as its format would show it with room enough: fixed decimals as
// given, else the shortest text of at most 9 decimals and 12 significant digits (of 10 in
// E notation for a value below 0.001) that gives the value back but for the rounding of its last bits: what a user wrote, or a sum of
// such values, not a long computed fraction (a random value matches a 12-digit text that
// closely about once in 500). "" when there is no such text within `widest`.
std::string full_text(const NumberCell& cell, int widest)
{
    std::string text;
    if (fixed_decimals(cell.format)) {
        text = printf_fixed(cell.value, std::min(cell.format.decimals, max_cell_width));
    } else {
        const double tolerance = 1e-14 * std::fabs(cell.value);
        for (int d = 0; d <= 9 && text.empty(); ++d) {
            std::string candidate = printf_fixed(cell.value, d);
            if (static_cast<int>(candidate.size()) > widest || significant_digits(candidate) > 12) break;
            if (std::fabs(std::strtod(candidate.c_str(), nullptr) - cell.value) <= tolerance) text = candidate;
        }
        // a value far below 1 has, in E notation, the text it has in a unit where it is
        // near 1 (where 9 decimals give 10 significant digits)
        const bool far_below = cell.value != 0.0 && decimal_exponent(cell.value) < -3;
        for (int digits = 1; digits <= 10 && text.empty() && far_below; ++digits) {
            std::string candidate = printf_exponent(cell.value, digits - 1);
            if (std::fabs(std::strtod(candidate.c_str(), nullptr) - cell.value) > tolerance) continue;
            if (candidate.find('E') != std::string::npos) text = candidate;
            break;
        }
    }
    return static_cast<int>(text.size()) <= widest ? text : std::string();
}

// Marks the cells whose text does not read back nearer its own value than the nearest
// other values of the column (values that agree but for their rounding count as one).
// Gives whether any is marked.
bool mark_confused(const std::vector<NumberCell>& cells, const std::vector<std::string>& texts, std::vector<char>* confused)
{
    std::vector<double> values;
    for (const auto& c : cells)
        if (!qel::is_missing(c.value) && std::isfinite(c.value)) values.push_back(c.value);
    std::sort(values.begin(), values.end());
    // groups of values shown as one: [low, high] each, ascending
    std::vector<std::pair<double, double>> groups;
    for (double v : values) {
        if (!groups.empty() && v - groups.back().second <= same_rounding * std::max(std::fabs(v), std::fabs(groups.back().second)))
            groups.back().second = v;
        else groups.emplace_back(v, v);
    }
    bool any = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        (*confused)[i] = 0;
        const double v = cells[i].value;
        if (qel::is_missing(v) || !std::isfinite(v)) continue;
        double shown = 0.0;
        bool bad = !read_number(texts[i], &shown);
        if (!bad) {
            auto at = std::lower_bound(groups.begin(), groups.end(), v, [](const auto& g, double x) { return g.second < x; });
            const double own = std::fabs(shown - v);
            if (at != groups.begin() && !(own < std::fabs(shown - (at - 1)->second))) bad = true;
            if (at != groups.end() && at + 1 != groups.end() && !(own < std::fabs(shown - (at + 1)->first))) bad = true;
        }
        (*confused)[i] = bad ? 1 : 0;
        any = any || bad;
    }
    return any;
}

}  // namespace

std::vector<std::string> format_number_column(const std::vector<NumberCell>& cells)
{
    const std::size_t n = cells.size();
    std::vector<std::string> texts(n);
    std::vector<int> width(n, 0), limit(n, 0), digits(n, -1);  // digits >= 0: E notation
    std::vector<char> wide(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const NumberCell& c = cells[i];
        texts[i] = format_number_cell(c.value, c.format);
        width[i] = cell_width(c.format);
        limit[i] = std::max(widest_number_width, width[i]);
        if (qel::is_missing(c.value) || !std::isfinite(c.value)) continue;
        // digits dropped only for want of width
        const std::string full = full_text(c, limit[i]);
        double a = 0.0, b = 0.0;
        if (static_cast<int>(full.size()) > width[i] && read_number(full, &b) && (!read_number(texts[i], &a) || a != b)) {
            width[i] = static_cast<int>(full.size());
            wide[i] = 1;
        }
    }
    auto reformat = [&](std::size_t i) {
        NumberFormat f = cells[i].format;
        f.width = width[i];
        texts[i] = digits[i] >= 0 ? printf_exponent(cells[i].value, digits[i]) : format_number_cell(cells[i].value, f);
    };
    for (std::size_t i = 0; i < n; ++i)
        if (wide[i]) reformat(i);
    std::vector<char> confused(n, 0);
    // Each round gives every confused cell one more character, then E notation digits;
    // a value has at most 17 significant digits, so the rounds end.
    for (int round = 0; round < 2 * max_cell_width + 20 && mark_confused(cells, texts, &confused); ++round) {
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!confused[i] || fixed_decimals(cells[i].format)) continue;  // declared decimals stay
            if (digits[i] < 0 && width[i] < limit[i]) {
                ++width[i];
            } else if (digits[i] < 16) {
                digits[i] = digits[i] < 0 ? std::max(significant_digits(texts[i]) - 1, 0) + 1 : digits[i] + 1;
                digits[i] = std::min(digits[i], 16);
            } else {
                continue;
            }
            reformat(i);
            changed = true;
        }
        if (!changed) break;
    }
    return texts;
}

int qds_zfmtv(double value, int least_width, int most_decimals, int widest, int* width, int* decimals)
{
    if (width == nullptr || decimals == nullptr) return -1;
    return widen_number_format(value, least_width, most_decimals, std::clamp(widest, 1, max_cell_width), width, decimals);
}

std::string format_pvalue(double value, char sign)
{
    if (qel::is_missing(value)) return missing_text(value);
    if (value < 0.0001) return "<0.0001";
    std::string text = printf_fixed(value, 4);
    if (sign == '<' || sign == '>') text.insert(text.begin(), sign);
    return text;
}

}  // namespace qelhost
