/*
 * Turns the text of one statement into a flat list of tokens in a single left-to-right pass. The
 * main loop looks at the current character and tries the token shapes in a fixed order: white
 * space, comments, quoted texts, missing values, numbers, names, then single characters. That
 * order matters, because a '.' or '-' means different things depending on what stands around it.
 * Quoted texts with a date or time suffix go through the literal parsers, which can also be called
 * on their own. The token list doubles as state: the last token pushed decides whether a '-' is a
 * sign.
 */
#include "qelhost/lang/tokenizer.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "host/missing.h"
#include "qelhost/core/locale.h"
#include "qelhost/core/text.h"

namespace qelhost {

namespace {

// The casts to unsigned char are needed because the ctype functions are undefined for negative
// values, which a plain char above 127 can be.
bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Reads a number at p; gives its end, or p when there is none.
std::size_t scan_number(const std::string& s, std::size_t p, std::size_t end, bool* integral)
{
    std::size_t i = p;
    *integral = true;
    if (i < end && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t digits_start = i;
    while (i < end && digit(s[i])) ++i;
    bool any = i > digits_start;
    if (i < end && s[i] == '.') {
        std::size_t after = i + 1;
        std::size_t j = after;
        while (j < end && digit(s[j])) ++j;
        // The point belongs to the number if digits stand on either side of it, so "12." and ".5"
        // are both taken whole, while a lone "." or "-." ends with no digits and gives back p.
        if (j > after || any) {
            any = any || j > after;
            *integral = false;
            i = j;
        }
    }
    if (!any) return p;
    if (i < end && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < end && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t exp_start = j;
        while (j < end && digit(s[j])) ++j;
        // An 'e' is consumed only when digits follow it: "1e5" is one number, but "1e" stops after
        // the 1 and leaves the 'e' to start a name.
        if (j > exp_start) {
            *integral = false;
            i = j;
        }
    }
    return i;
}

// A negative number follows only where a value can stand: not after a plain name or a
// closing parenthesis, where '-' is a range or a subtraction.
bool sign_allowed(const std::vector<Token>& tokens, std::size_t first_of_statement)
{
    // Only tokens of the current statement count, since the vector may already hold those of
    // earlier ones. At the start of a statement a sign is allowed.
    if (tokens.size() <= first_of_statement) return true;
    const Token& prev = tokens.back();
    if (prev.kind == TokenKind::punctuation) return prev.text != ")" && prev.text != "-";
    if (prev.kind == TokenKind::name) {
        // After TO or BY a value is expected, so "to -5" holds the number -5, whereas "x -5" gives
        // a name, a '-' and a 5.
        static const char* const value_keywords[] = {"TO", "BY"};
        std::string u = upper(prev.text);
        for (const char* k : value_keywords)
            if (u == k) return true;
        return false;
    }
    // After another value the '-' binds to the digits, so "1 -5" reads as the two numbers 1 and
    // -5.
    return true;
}

const char* const months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

bool parse_date_literal(const std::string& text, double* days)
{
    // ddMONyy or ddMONyyyy, the day one or two digits
    std::size_t i = 0;
    while (i < text.size() && digit(text[i])) ++i;
    // One or two day digits must be followed by at least three more characters, which keeps both
    // substr calls below within the text.
    if (i == 0 || i > 2 || i + 3 > text.size()) return false;
    int day = std::atoi(text.substr(0, i).c_str());
    std::string mon = upper(text.substr(i, 3));
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (mon == months[m]) month = m + 1;
    std::string year_text = text.substr(i + 3);
    if (month == 0 || (year_text.size() != 2 && year_text.size() != 4)) return false;
    for (char c : year_text)
        if (!digit(c)) return false;
    // Two-digit years from 20 to 99 fall in the 1900s and 00 to 19 in the 2000s: "60" becomes 1960
    // and "19" becomes 2019.
    std::int64_t year = std::atoi(year_text.c_str());
    // Two-digit years follow the host's year cutoff, as the calendar's month-day-year does.
    if (year_text.size() == 2) year += year >= 20 ? 1900 : 2000;
    // Until here the day has only been held to two digits, so a text like 31FEB2001 gets this far
    // and depends on calendar_valid to be turned down. The output is written only on success.
    if (!qelhost::calendar_valid(year, month, day)) return false;
    *days = static_cast<double>(qelhost::calendar_days(year, month, day));
    return true;
}

bool parse_time_literal(const std::string& text, double* seconds)
{
    int parts[2] = {0, 0};
    std::size_t i = 0;
    // Reads hours and then minutes, each one or two digits that must end in a colon, except that
    // minutes may also end the text. "12:30" therefore returns from inside the loop with 45000.
    // Hours have no upper limit beyond their two digits.
    for (int k = 0; k < 2; ++k) {
        std::size_t start = i;
        while (i < text.size() && digit(text[i])) ++i;
        if (i == start || i - start > 2 || i >= text.size() || text[i] != ':') {
            if (k == 1 && i > start && i == text.size()) {  // hh:mm
                parts[1] = std::atoi(text.substr(start).c_str());
                if (parts[1] > 59) return false;
                *seconds = parts[0] * 3600.0 + parts[1] * 60.0;
                return true;
            }
            return false;
        }
        parts[k] = std::atoi(text.substr(start, i - start).c_str());
        ++i;
    }
    double s = 0;
    const char* first = text.c_str() + i;
    const char* last = text.c_str() + text.size();
    // The rest of the text must be one number below 60, read to its last character: "1:02:03.5"
    // gives 3600 + 120 + 3.5 = 3723.5, and a trailing colon with nothing after it fails.
    // from_chars ignores the locale, so the decimal mark is a point.
    auto r = std::from_chars(first, last, s);
    if (r.ec != std::errc() || r.ptr != last || s < 0 || s >= 60 || parts[1] > 59) return false;
    *seconds = parts[0] * 3600.0 + parts[1] * 60.0 + s;
    return true;
}

bool tokenize_statement(const std::string& s, std::size_t begin, std::size_t end, std::vector<Token>* tokens, std::string* error,
                        std::size_t* error_offset)
{
    // Remembers where this statement's tokens begin, for sign_allowed. Tokens pushed before a
    // failure stay in the vector, without an end-of-statement token after them.
    const std::size_t first = tokens->size();
    std::size_t i = begin;
    end = std::min(end, s.size());
    while (i < end) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < end && s[i + 1] == '*') {
            std::size_t close = s.find("*/", i + 2);
            if (close == std::string::npos || close + 2 > end) {
                *error = "a comment is not closed";
                *error_offset = i;
                return false;
            }
            i = close + 2;
            continue;
        }
        Token t;
        t.offset = i;
        if (c == '\'' || c == '"') {
            std::size_t j = i + 1;
            std::string value;
            for (;;) {
                if (j >= end) {
                    *error = "a quoted text is not closed";
                    *error_offset = i;
                    return false;
                }
                if (s[j] == c) {
                    // A doubled quote stands for one quote character: 'it''s' yields it's. The
                    // other kind of quote needs no doubling and is copied as it is.
                    if (j + 1 < end && s[j + 1] == c) {
                        value += c;
                        j += 2;
                        continue;
                    }
                    break;
                }
                value += s[j++];
            }
            ++j;  // past the closing quote
            // a suffix right after the quote makes a literal: d, t, dt, n
            std::size_t k = j;
            while (k < end && std::isalpha(static_cast<unsigned char>(s[k]))) ++k;
            // The whole run of letters is compared, so 'x'dt is never taken for a 'x'd followed by
            // a t.
            std::string suffix = upper(s.substr(j, k - j));
            t.text = value;
            if (suffix.empty()) {
                t.kind = TokenKind::quoted;
            } else if (suffix == "D" || suffix == "T" || suffix == "DT") {
                bool ok = false;
                if (suffix == "D") {
                    t.kind = TokenKind::date;
                    ok = parse_date_literal(value, &t.value);
                } else if (suffix == "T") {
                    t.kind = TokenKind::time;
                    ok = parse_time_literal(value, &t.value);
                } else {
                    t.kind = TokenKind::datetime;
                    // The first colon parts the date from the time; later colons belong to the
                    // time. '02JAN1960:01:00'dt is one day and one hour, 86400 + 3600 = 90000
                    // seconds.
                    std::size_t colon = value.find(':');
                    double days = 0, secs = 0;
                    ok = colon != std::string::npos && parse_date_literal(value.substr(0, colon), &days) &&
                         parse_time_literal(value.substr(colon + 1), &secs);
                    t.value = days * 86400.0 + secs;
                }
                if (!ok) {
                    *error = "'" + value + "'" + suffix + " is not a valid date, time or datetime literal";
                    *error_offset = i;
                    return false;
                }
            } else if (suffix == "N") {
                t.kind = TokenKind::name_literal;
            } else {
                t.kind = TokenKind::quoted;
                k = j;  // the letters are a token of their own
            }
            i = k;
            tokens->push_back(std::move(t));
            continue;
        }
        // A point with a digit after it is left to the number branch below.
        if (c == '.' && (i + 1 >= end || !digit(s[i + 1]))) {
            // missing literals: "." "._" ".A" to ".Z"
            std::size_t j = i + 1;
            t.kind = TokenKind::missing;
            // The letter counts only if no further name character follows: ".A" is one token, but
            // ".AB" gives a plain missing value and then the name AB.
            if (j < end && (s[j] == '_' || std::isalpha(static_cast<unsigned char>(s[j]))) && (j + 1 >= end || !name_char(s[j + 1]))) {
                char code = static_cast<char>(std::toupper(static_cast<unsigned char>(s[j])));
                // The underscore has code 1 and the letters run on from 3, so .A is 3 and .Z is
                // 28.
                t.value = qel::missing_of_code(code == '_' ? 1 : code - 'A' + 3);
                ++j;
            } else {
                t.value = qel::missing_value;
            }
            t.text = s.substr(i, j - i);
            i = j;
            tokens->push_back(std::move(t));
            continue;
        }
        bool integral = true;
        // A '-' before a point is tried as a number too. For "-." scan_number finds no digits, j
        // equals i, and control falls through to the punctuation branch, which pushes the '-'
        // alone.
        bool signed_number = c == '-' && i + 1 < end && (digit(s[i + 1]) || s[i + 1] == '.') && sign_allowed(*tokens, first);
        if (digit(c) || (c == '.' && i + 1 < end && digit(s[i + 1])) || signed_number) {
            std::size_t j = scan_number(s, i, end, &integral);
            if (j > i) {
                std::string text = s.substr(i, j - i);
                // a format width such as 8.2 reads as a number; "12." too
                double v = 0;
                const char* p = text.c_str();
                if (*p == '+') ++p;
                auto r = std::from_chars(p, text.c_str() + text.size(), v);
                if (r.ec == std::errc::result_out_of_range || !std::isfinite(v)) {
                    *error = "the number " + text + " is out of range";
                    *error_offset = i;
                    return false;
                }
                // Whole numbers beyond the 32-bit range, such as 3000000000, are still accepted
                // but classed as number instead of integer.
                t.kind = integral && std::fabs(v) <= 2147483647.0 ? TokenKind::integer : TokenKind::number;
                t.text = text;
                t.value = v;
                i = j;
                tokens->push_back(std::move(t));
                continue;
            }
        }
        if (name_start(c) || c == '$') {
            std::size_t j = i + (c == '$' ? 1 : 0);
            while (j < end && name_char(s[j])) ++j;
            std::string word = s.substr(i, j - i);
            // Tested before the format case, so a letter after the point always makes a two-level
            // name, even when the first part ends in a digit, as in lib1.data.
            if (j < end && s[j] == '.' && c != '$' && j + 1 < end && name_start(s[j + 1])) {
                // two-level name lib.member
                std::size_t k = j + 1;
                while (k < end && name_char(s[k])) ++k;
                t.kind = TokenKind::compound;
                t.text = s.substr(i, k - i);
                // Without a '$', a format is known by a digit right before the point: "best12."
                // and "comma8.2" are formats, while "abc." gives the name abc and then a missing
                // value.
                i = k;
            } else if (j < end && s[j] == '.' && (c == '$' || digit(s[j - 1]))) {
                // a format: $?name?w.d?
                std::size_t k = j + 1;
                while (k < end && digit(s[k])) ++k;
                t.kind = TokenKind::format;
                t.text = s.substr(i, k - i);
                i = k;
            } else if (c == '$') {
                // With no point after the word, the '$' stands alone and scanning resumes right
                // behind it, so "$abc" becomes an invalid token and the name abc.
                t.kind = TokenKind::invalid;
                t.text = "$";
                i = i + 1;
            } else {
                t.kind = TokenKind::name;
                t.text = word;
                i = j;
            }
            if (t.kind == TokenKind::name && t.text.size() > 32) {
                *error = "the name " + t.text + " is longer than 32 characters";
                *error_offset = t.offset;
                return false;
            }
            tokens->push_back(std::move(t));
            continue;
        }
        if (std::strchr("(),-/:=", c) != nullptr) {
            t.kind = TokenKind::punctuation;
            t.text = std::string(1, c);
            ++i;
            tokens->push_back(std::move(t));
            continue;
        }
        // A character such as '*' is not an error here; it is passed on as an invalid token for
        // the caller to judge.
        t.kind = TokenKind::invalid;
        t.text = std::string(1, c);
        ++i;
        tokens->push_back(std::move(t));
    }
    Token eos;
    eos.kind = TokenKind::end_of_statement;
    eos.text = ";";
    eos.offset = end;
    tokens->push_back(std::move(eos));
    return true;
}

}  // namespace qelhost
