/*
 * Works on text cells at two levels: on bytes, to check a cell for UTF-8 or convert it from
 * Windows-1252, and on code points, to compare two cells. The comparison brings both texts to one
 * trimmed, decomposed form and tests those for equality. The description of a difference uses the
 * undecomposed characters instead, so it can name the code points the cells really hold. Both go
 * through the same decoder, which also takes invalid bytes, and no state is kept between calls.
 */
#include "qelhost/data/spelling.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "qelhost/core/text.h"

namespace qelhost {

bool valid_utf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
        // Zero means a byte that cannot start a sequence, such as a stray continuation byte. The
        // second test catches a sequence cut off by the end: a lone C3 gives 0 + 1 >= 1. It also
        // keeps the reads below in bounds.
        if (n == 0 || i + n >= s.size()) return false;
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        // Four lead bytes narrow the range of the second byte: ED A0 80, for example, would encode
        // the surrogate U+D800.
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

namespace {

// Windows-1252 from 0x80 to 0x9F; the rest of the page is Latin-1.
constexpr std::array<char32_t, 32> windows1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t windows1252(unsigned char c) { return c >= 0x80 && c < 0xA0 ? windows1252_high[c - 0x80] : c; }

std::size_t utf8_length(char32_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4; }

// The characters of a text; a byte that is not part of valid UTF-8 stands for itself.
std::vector<char32_t> characters(std::string_view s)
{
    std::vector<char32_t> out;
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        // GLib returns -1 for an invalid sequence and -2 for an incomplete one. Taking just one
        // byte lets decoding resume at the next, so a lone FC becomes U+00FC.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out.push_back(static_cast<unsigned char>(*p++));
            continue;
        }
        out.push_back(c);
        p = g_utf8_next_char(p);
    }
    return out;
}

bool blank(char32_t c) { return c == ' ' || c == '\t'; }

// The characters without leading and trailing blanks, each fully decomposed (compatibility
// decomposition), combining marks in their canonical order.
std::vector<char32_t> decomposed(std::string_view s)
{
    std::vector<char32_t> in = characters(s);
    std::vector<char32_t> out;
    for (char32_t c : in) {
        std::array<gunichar, G_UNICHAR_MAX_DECOMPOSITION_LENGTH> parts{};
        const gsize n = g_unichar_fully_decompose(c, TRUE, parts.data(), parts.size());
        // A no-break space must become a plain blank here, before the trimming below, which knows
        // only blank and tab.
        for (gsize i = 0; i < n; ++i) out.push_back(parts[i] == 0xA0 ? U' ' : parts[i]);
    }
    // Each run of combining marks ends at a character of class 0, which stays in place. The sort
    // must be stable because marks of equal class keep their order: U+0301 U+0323 (classes 230 and
    // 220) swap, but two marks of class 230 do not.
    for (std::size_t i = 0; i < out.size();) {
        std::size_t j = i;
        while (j < out.size() && g_unichar_combining_class(out[j]) != 0) ++j;
        std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(j),
                         [](char32_t a, char32_t b) { return g_unichar_combining_class(a) < g_unichar_combining_class(b); });
        i = j + 1;
    }
    const auto first = std::find_if_not(out.begin(), out.end(), blank);
    const auto last = std::find_if_not(out.rbegin(), out.rend(), blank).base();
    // In a text of blanks only, first is the end and last the beginning, so the test yields an
    // empty result instead of a reversed range.
    return first < last ? std::vector<char32_t>(first, last) : std::vector<char32_t>{};
}

std::size_t leading_blanks(std::string_view s)
{
    std::size_t n = 0;
    while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) ++n;
    return n;
}

// Lists the half-open range [from, to); an empty range gives a word so that the caller's phrase
// still reads.
std::string code_list(const std::vector<char32_t>& c, std::size_t from, std::size_t to)
{
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "%sU+%04X", out.empty() ? "" : " ", static_cast<unsigned>(c[i]));
        out += code;
    }
    return out.empty() ? "nothing" : out;
}

}  // namespace

std::string utf8_from_windows1252(std::string_view s)
{
    std::string out;
    out.reserve(windows1252_utf8_length(s));
    for (char ch : s) append_utf8(out, windows1252(static_cast<unsigned char>(ch)));
    return out;
}

std::size_t windows1252_utf8_length(std::string_view s)
{
    std::size_t n = 0;
    for (char ch : s) n += utf8_length(windows1252(static_cast<unsigned char>(ch)));
    return n;
}

bool looks_alike(std::string_view a, std::string_view b) { return a != b && decomposed(a) == decomposed(b); }

std::string spelling_difference(std::string_view ours, std::string_view theirs, const std::string& ours_name)
{
    // Only blanks and tabs count here, one byte each, so the counts also serve as byte offsets for
    // substr. A leading no-break space is left to the character comparison.
    const std::size_t ours_blanks = leading_blanks(ours), theirs_blanks = leading_blanks(theirs);
    auto blanks = [](std::size_t n) { return n == 1 ? std::string("a leading blank") : std::to_string(n) + " leading blanks"; };
    std::string out;
    if (ours_blanks != theirs_blanks)
        out = "has " + (theirs_blanks ? blanks(theirs_blanks) : std::string("no leading blank")) + " where " + ours_name + " has " +
              (ours_blanks ? blanks(ours_blanks) : std::string("none"));
    // the characters that differ once the blanks are set aside
    const std::vector<char32_t> a = characters(ours.substr(ours_blanks)), b = characters(theirs.substr(theirs_blanks));
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    // The common tail may not reach into the common head. For "aa" against "aaa" the head is 2 and
    // the tail 0, leaving one U+0061 against nothing.
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    if (head + tail < a.size() || head + tail < b.size())
        out += (out.empty() ? "has " : ", and ") + code_list(b, head, b.size() - tail) + " where " + ours_name + " has " +
               code_list(a, head, a.size() - tail);
    return out;
}

}  // namespace qelhost
