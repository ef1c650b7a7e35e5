#include "qelhost/qds/format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/missing.h"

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

std::string fit_exponent(double value, int width)
{
    for (int digits = std::min(width, 16); digits >= 0; --digits) {
        std::string text = printf_exponent(value, digits);
        if (static_cast<int>(text.size()) <= width) return text;
    }
    return "";
}

std::string best_fit(double value, int width, int max_decimals, int least_significant)
{
    if (value == 0.0) return "0";
    std::string fixed = fit_fixed(value, width, max_decimals, true);
    std::string exponent = fit_exponent(value, width);
    if (fixed.empty()) return exponent.empty() ? std::string(static_cast<std::size_t>(width), '*') : exponent;
    if (exponent.empty()) return fixed;
    // Fixed notation unless it loses the significance E notation would keep.
    int wanted = std::min(significant_digits(exponent), least_significant > 0 ? least_significant : 3);
    return significant_digits(fixed) >= wanted ? fixed : exponent;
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
    if (code >= 0 && code < static_cast<int>(sizeof misschar) - 1 &&
        std::bit_cast<std::uint64_t>(qel::missing_of_code(code)) == bits) {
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
        return best_fit(value, width, decimals, least);
    }
    return best_fit(value, width, width, least);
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
