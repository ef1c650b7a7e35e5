/*
 * Turns doubles and character values into fixed-width text, reads and writes format
 * specifications, and converts numbers to and from the text of data-set cells. format_value picks
 * the routine for a format kind; each numeric routine clamps the width, prints non-finite values
 * as a missing letter, then gives up decimals until the text fits. format_general weighs fixed
 * against scientific notation and is also where format_fixed turns when even a whole number is too
 * wide. Independently of widths, number_file_text and parse_number_cell form a round trip for
 * stored values, special missing codes included. Nothing here keeps state between calls.
 */
#include "qelhost/data/formats.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/missing.h"

namespace qelhost {

namespace {

// Significant digits the general format shows at most: beyond 15 a double's decimal
// digits carry binary noise (0.1 + 0.2 would show as 0.30000000000000004).
constexpr int general_digits = 15;

// Widths below 1 become 1 and those above max_format_width become that limit, so later casts to
// size_t never see a negative number.
int clamp_width(int width) { return std::clamp(width, 1, max_format_width); }

// Pads only and never cuts: text already at or over the width comes back unchanged, so a caller
// that needs the exact width must check the size first.
std::string pad_left(const std::string& text, int width)
{
    if (static_cast<int>(text.size()) >= width) return text;
    return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

std::string stars(int width) { return std::string(static_cast<std::size_t>(width), '*'); }

std::string missing_field(double value, int width) { return pad_left(std::string(1, missing_letter(value)), width); }

std::string fixed_text(double a, int decimals)
{
    char buffer[400];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, a, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return std::string();
    return std::string(buffer, r.ptr);
}

void strip_fraction_zeros(std::string* s)
{
    if (s->find('.') == std::string::npos) return;
    while (!s->empty() && s->back() == '0') s->pop_back();
    if (!s->empty() && s->back() == '.') s->pop_back();
}

// Digits from the first nonzero one to the last nonzero one.
int significant_digits(const std::string& s)
{
    // i counts digits only, so the point does not disturb the positions: "0.00120" has its first
    // nonzero digit at 3 and its last at 4, giving 2. Zeros between nonzero digits count ("1002"
    // gives 4), trailing ones do not ("1200" gives 2), and exponent digits are left out by
    // stopping at 'E'.
    int first = -1, last = -1, i = 0;
    for (char c : s) {
        if (c == 'E') break;
        if (c >= '1' && c <= '9') {
            if (first < 0) first = i;
            last = i;
        }
        if (c >= '0' && c <= '9') ++i;
    }
    return first < 0 ? 0 : last - first + 1;
}

// Scientific text of a >= 0 with `decimals` mantissa decimals: "1.25E+3" when `trim`
// (mantissa zeros dropped, shortest exponent), "1.250E+03" otherwise (two exponent digits).
std::string scientific_text(double a, int decimals, bool trim)
{
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, a, std::chars_format::scientific, decimals);
    if (r.ec != std::errc()) return std::string();
    std::string s(buffer, r.ptr);
    auto e = s.find('e');
    std::string mantissa = s.substr(0, e);
    // to_chars writes the exponent with a sign and at least two digits; reading it as an integer
    // drops the padding, so "e+03" can become "E+3" when trimmed and "E+03" otherwise.
    int exponent = std::atoi(s.c_str() + e + 1);
    if (trim) strip_fraction_zeros(&mantissa);
    std::string exp_digits = std::to_string(std::abs(exponent));
    if (!trim && exp_digits.size() < 2) exp_digits = "0" + exp_digits;
    return mantissa + "E" + (exponent < 0 ? "-" : "+") + exp_digits;
}

// The general form of a finite value in at most `width` characters, or "" when even the
// shortest scientific form does not fit. Fixed notation wins unless scientific notation
// shows more significant digits.
std::string general_core(double value, int width)
{
    // Also catches negative zero, which therefore prints without a sign.
    if (value == 0) return "0";
    const bool negative = value < 0;
    const double a = std::fabs(value);
    // The sign takes one column; everything below works on the absolute value, and the sign is put
    // back at the end.
    const int room = width - (negative ? 1 : 0);
    if (room < 1) return std::string();
    // decimal exponent after rounding to the digits shown
    int exponent = 0;
    {
        // Taken from the rounded text because rounding can carry into a new digit:
        // 999.9999999999999 rounds to 1.00000000000000E+03 at 15 digits, so it needs four integer
        // digits, not three.
        std::string s = scientific_text(a, general_digits - 1, false);
        exponent = std::atoi(s.c_str() + s.find('E') + 1);
    }

    std::string fixed;
    if (exponent >= 0) {
        int integer_digits = exponent + 1;
        if (integer_digits <= room) {
            // One column goes to the point. For 1234.56789 in width 8 there are 4 integer digits,
            // so 8 - 4 - 1 = 3 decimals give "1234.568". The next line keeps integer digits and
            // decimals together within general_digits.
            int decimals = std::max(0, room - integer_digits - 1);
            decimals = std::min(decimals, std::max(0, general_digits - integer_digits));
            for (; decimals >= 0; --decimals) {
                std::string s = fixed_text(a, decimals);
                strip_fraction_zeros(&s);
                // The size is checked after rounding, which may add a digit: 999.96 in width 3
                // becomes "1000", so there is no fixed form.
                if (static_cast<int>(s.size()) <= room) {
                    fixed = s;
                    break;
                }
            }
        }
    } else {
        int decimals = room - 2;  // after "0."
        if (decimals >= 1) {
            // The first -exponent - 1 decimals are leading zeros and carry no information, so they
            // do not count against the 15 digits.
            decimals = std::min(decimals, -exponent - 1 + general_digits);
            std::string s = fixed_text(a, decimals);
            strip_fraction_zeros(&s);
            // A nonzero value that rounds away to "0" is refused here so that scientific notation
            // can show it: 0.0001 in width 4 gives "1E-4".
            if (static_cast<int>(s.size()) <= room && s != "0") fixed = s;
        }
    }

    std::string scientific;
    // Runs from most to fewest mantissa decimals, so the first text that fits is the most precise
    // one.
    for (int decimals = general_digits - 1; decimals >= 0; --decimals) {
        std::string s = scientific_text(a, decimals, true);
        if (static_cast<int>(s.size()) <= room) {
            scientific = s;
            break;
        }
    }

    std::string best;
    // A tie goes to fixed. 0.000123456789 in width 8 is "0.000123" fixed (3 digits) but "1.235E-4"
    // scientific (4 digits), so scientific wins.
    if (!fixed.empty() && (scientific.empty() || significant_digits(fixed) >= significant_digits(scientific))) best = fixed;
    else best = scientific;
    // Returns before the sign is added, so the caller sees an empty string and prints stars
    // instead of a lone "-".
    if (best.empty()) return best;
    return negative ? "-" + best : best;
}

}  // namespace

// Codes 3 to 28 map to 'A' to 'Z', so code 5 gives 'C'. Infinities and NaNs with another code
// print as '.'.
char missing_letter(double value)
{
    if (!std::isnan(value)) return '.';
    int code = qel::missing_code(value);
    if (code == 1) return ' ';
    if (code >= 3 && code <= 28) return static_cast<char>('A' + code - 3);
    return '.';
}

std::string format_general(double value, int width)
{
    width = clamp_width(width);
    if (!std::isfinite(value)) return missing_field(value, width);
    std::string s = general_core(value, width);
    return s.empty() ? stars(width) : pad_left(s, width);
}

// Decimals are dropped one at a time until sign and digits fit, each time rounding the original
// value afresh: 1234.567 in width 7 with 3 decimals is 8 characters long, so it prints as
// "1234.57". If no decimals still do not fit, 1234567 in width 5 goes to the general form and
// becomes " 1E+6".
std::string format_fixed(double value, int width, int decimals)
{
    width = clamp_width(width);
    if (!std::isfinite(value)) return missing_field(value, width);
    decimals = std::clamp(decimals, 0, std::max(0, width - 1));
    for (int d = decimals; d >= 0; --d) {
        std::string s = fixed_text(std::fabs(value), d);
        // a value that rounds to zero prints without its sign
        bool zero = s.find_first_not_of("0.") == std::string::npos;
        if (value < 0 && !zero) s = "-" + s;
        if (static_cast<int>(s.size()) <= width) return pad_left(s, width);
    }
    // Too wide even without decimals: the general form keeps the magnitude readable.
    return format_general(value, width);
}

std::string format_exponential(double value, int width, int decimals)
{
    width = clamp_width(width);
    if (!std::isfinite(value)) return missing_field(value, width);
    const bool negative = value < 0;
    // The cap of 30 decimals keeps the text within scientific_text's 64-byte buffer. -12345.6 in
    // width 8 with 3 decimals shrinks from "-1.235E+04" to "-1.2E+04".
    for (int d = std::clamp(decimals, 0, 30); d >= 0; --d) {
        std::string s = scientific_text(std::fabs(value), d, false);
        if (negative) s = "-" + s;
        if (static_cast<int>(s.size()) <= width) return pad_left(s, width);
    }
    return stars(width);
}

std::string format_percent(double value, int width, int decimals)
{
    width = clamp_width(width);
    if (!std::isfinite(value)) return missing_field(value, width);
    double p = value * 100.0;
    // A finite value can overflow when multiplied by 100; it is a number, not a missing value, so
    // it prints as stars.
    if (!std::isfinite(p)) return stars(width);
    for (int d = std::clamp(decimals, 0, 30); d >= 0; --d) {
        std::string s = fixed_text(std::fabs(p), d);
        bool zero = s.find_first_not_of("0.") == std::string::npos;
        if (p < 0 && !zero) s = "-" + s;
        // The percent sign is added before the width test because it takes a column: 0.12345 in
        // width 4 with 1 decimal would be "12.3%", so it prints as " 12%".
        s += '%';
        if (static_cast<int>(s.size()) <= width) return pad_left(s, width);
    }
    return stars(width);
}

std::string format_character(std::string_view text, int width)
{
    width = clamp_width(width);
    // Cutting first and then resizing gives exactly the width: "abc" becomes "ab" in width 2 and
    // "abc" with two blanks in width 5.
    std::string s(text.substr(0, std::min(text.size(), static_cast<std::size_t>(width))));
    s.resize(static_cast<std::size_t>(width), ' ');
    return s;
}

std::string format_value(double value, qel::FormatKind kind, int width, int decimals)
{
    switch (kind) {
    case qel::format_general: return format_general(value, width);
    case qel::format_fixed: return format_fixed(value, width, decimals);
    case qel::format_exponential: return format_exponential(value, width, decimals);
    case qel::format_percent: return format_percent(value, width, decimals);
    default: break;
    }
    // Reached by any kind without a case above, which includes format_character as well as
    // format_none.
    if (decimals == 99) return format_general(value, width);
    return format_fixed(value, width, decimals);
}

// The results are string literals, so the pointers stay valid for the whole run.
const char* format_name(qel::FormatKind kind)
{
    switch (kind) {
    case qel::format_general: return "BEST";
    case qel::format_fixed: return "F";
    case qel::format_exponential: return "E";
    case qel::format_percent: return "PERCENT";
    case qel::format_character: return "$";
    default: return "";
    }
}

// Drops blanks and upper-cases the text, splits it into name, width and decimals, checks how they
// combine, then fills in defaults. Blank text succeeds with format_none. On failure *error is
// written without a null test, so it must point to a string, and *out may already be partly
// filled.
bool parse_format(std::string_view text, FormatSpec* out, std::string* error)
{
    *out = FormatSpec{};
    std::string t;
    for (char c : text)
        if (c != ' ') t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t.empty()) return true;
    // Messages quote the text as the caller spelled it, not the upper-cased copy.
    const std::string shown(text);
    auto malformed = [&]() {
        *error = "'" + shown + "' is not a format (name, width, '.', decimals)";
        return false;
    };
    std::size_t i = 0;
    std::string name;
    if (t[0] == '$') {
        name = "$";
        i = 1;
    } else {
        while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) name += t[i++];
    }
    // Reads digits at i and moves i past them; the limit of four keeps atoi within the range of
    // int.
    auto read_int = [&](int* v) {
        std::size_t start = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        if (i == start || i - start > 4) return false;
        *v = std::atoi(t.substr(start, i - start).c_str());
        return true;
    };
    int width = 0, decimals = 0;
    bool has_width = read_int(&width);
    bool has_decimals = false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (i < t.size()) {
            if (!read_int(&decimals)) return malformed();
            has_decimals = true;
        }
    }
    // Whatever is left after the decimals makes the format malformed, such as the X in "8.3X".
    if (i != t.size()) return malformed();
    if (has_width && (width < 1 || width > max_format_width)) {
        *error = "the width of format '" + shown + "' is not from 1 to " + std::to_string(max_format_width);
        return false;
    }
    if (name.empty() || name == "F") out->kind = qel::format_fixed;
    else if (name == "BEST") out->kind = qel::format_general;
    else if (name == "E") out->kind = qel::format_exponential;
    else if (name == "PERCENT") out->kind = qel::format_percent;
    else if (name == "$") out->kind = qel::format_character;
    else {
        *error = "format " + name + " is not known (known: BEST, F or w.d, E, PERCENT, $)";
        return false;
    }
    // Fixed is the one kind with neither a default width below nor a variable's length to fall
    // back on.
    if (out->kind == qel::format_fixed && !has_width) {
        *error = "format '" + shown + "' needs a width";
        return false;
    }
    // An explicit zero is let through: "BEST12.0" is accepted, "BEST12.2" is not.
    if (has_decimals && decimals != 0 && (out->kind == qel::format_character || out->kind == qel::format_general)) {
        *error = "format '" + shown + "' takes no decimals";
        return false;
    }
    // The point needs a column too, so "8.7" passes and "8.8" does not.
    if (has_width && has_decimals && decimals >= width && out->kind != qel::format_character) {
        *error = "format '" + shown + "' has more decimals than its width allows";
        return false;
    }
    out->width = has_width ? width : 0;
    out->decimals = has_decimals ? decimals : 0;
    out->decimals_given = has_decimals;
    if (out->width == 0) {
        switch (out->kind) {
        case qel::format_general: out->width = 12; break;
        case qel::format_exponential: out->width = 12; break;
        case qel::format_percent: out->width = 6; break;
        default: break;  // character: the variable's length
        }
    }
    // Seven columns go to the sign, the leading digit, the point and a four-character exponent
    // such as "E+10"; the rest are decimals. "E10." therefore gets 3.
    if (out->kind == qel::format_exponential && !has_decimals) out->decimals = std::max(0, out->width - 7);
    return true;
}

std::string format_text(const FormatSpec& spec)
{
    if (spec.kind == qel::format_none) return std::string();
    std::string s = spec.kind == qel::format_fixed ? std::string() : std::string(format_name(spec.kind));
    if (spec.width > 0) s += std::to_string(spec.width);
    s += '.';
    // Testing decimals > 0 also writes out decimals that parse_format derived, so "E10." comes
    // back as "E10.3". Character and general formats never show decimals, even when a zero was
    // given.
    if ((spec.decimals_given || spec.decimals > 0) && spec.kind != qel::format_character && spec.kind != qel::format_general)
        s += std::to_string(spec.decimals);
    return s;
}

std::string number_file_text(double value)
{
    if (std::isnan(value)) {
        int code = qel::missing_code(value);
        if (code == 1) return "._";
        if (code >= 3 && code <= 28) return std::string(".") + static_cast<char>('A' + code - 3);
        return std::string();
    }
    if (!std::isfinite(value)) return std::string();
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back to the same double,
    // which fits easily in 64 characters.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

namespace {

// A plain decimal of at most 15 digits ("-12.5", "0.001", "7"): its digits as an integer and
// that integer divided by a power of ten, both exact doubles, so that the one rounding of
// the division gives the nearest double to the decimal, as from_chars does (Clinger's fast
// path). Anything else is left to from_chars.
bool short_decimal(const char* first, const char* last, double* value)
{
    // decimals never exceeds the digit count, which stops at 15, so the index stays inside the
    // table.
    static constexpr double powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = first < last && *first == '-';
    const char* p = negative ? first + 1 : first;
    std::uint64_t digits = 0;
    int count = 0, decimals = 0;
    bool point = false;
    for (; p < last; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            // Leading zeros count as well. Fifteen digits stay below 2^53, so the integer converts
            // to double without rounding.
            if (++count > 15) return false;
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
            if (point) ++decimals;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // Refuses a lone "-" or ".", which have no digits.
    if (count == 0) return false;
    // "-12.5" arrives as digits 125 with 1 decimal: 125 / 10 = 12.5, and the sign is applied
    // afterwards, so "-0" keeps its negative zero.
    const double x = static_cast<double>(digits) / powers_of_ten[decimals];
    *value = negative ? -x : x;
    return true;
}

}  // namespace

// Tests for missing forms first and for numbers last. *value is written for a number or a missing
// value and left untouched for not_a_number.
CellKind parse_number_cell(std::string_view cell, double* value)
{
    std::size_t b = 0, e = cell.size();
    while (b < e && (cell[b] == ' ' || cell[b] == '\t')) ++b;
    while (e > b && (cell[e - 1] == ' ' || cell[e - 1] == '\t')) --e;
    std::string_view t = cell.substr(b, e - b);
    // "NA" is how R writes a missing value
    if (t.empty() || t == "." || t == "NA") {
        *value = qel::missing_value;
        return CellKind::missing;
    }
    // Only a letter or '_' after the point is special missing: ".c" gives code 3 + 2 = 5, while
    // ".5" falls through and is read as a number.
    if (t.size() == 2 && t[0] == '.') {
        char c = t[1];
        if (c == '_') {
            *value = qel::missing_of_code(1);
            return CellKind::missing;
        }
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c >= 'A' && c <= 'Z') {
            *value = qel::missing_of_code(3 + (c - 'A'));
            return CellKind::missing;
        }
    }
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // from_chars does not accept a leading '+', so it is skipped here. A second sign must be
    // refused at once, or "+-5" would read as -5; a lone "+" must stop before *first is read
    // again.
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-' || *first == '+') return CellKind::not_a_number;
    }
    // from_chars also reads "inf" and "nan"; the file form has neither, and every number
    // starts with a digit or a point after its sign
    const char* lead = (*first == '-' && first + 1 < last) ? first + 1 : first;
    if (!((*lead >= '0' && *lead <= '9') || *lead == '.')) return CellKind::not_a_number;
    double v = 0;
    if (short_decimal(first, last, &v)) {
        *value = v;
        return CellKind::number;
    }
    // Handles what short_decimal declines, such as exponents and more than 15 digits. The whole
    // cell must be consumed, so "12abc" is not a number.
    auto r = std::from_chars(first, last, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range && r.ptr == last) {
        // Too small or too large for a double: a number too close to zero reads as the
        // nearest double (zero or a denormal), as strtod gives it; an overflow stays refused.
        const std::string text(first, last);
        // strtod needs a terminated string, which a view into the cell need not be, hence the
        // copy. "1e-400" gives 0 and is kept; "1e400" gives infinity and is refused.
        v = std::strtod(text.c_str(), nullptr);
        if (!std::isfinite(v)) return CellKind::not_a_number;
    } else if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) {
        return CellKind::not_a_number;
    }
    *value = v;
    return CellKind::number;
}

}  // namespace qelhost
