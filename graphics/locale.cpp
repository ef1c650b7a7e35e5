// Locale items and date, time and date-time formats. Locale data, calendar arithmetic
// and the multibyte rules all come from the host; nothing here keeps state.
#include "graphics/locale.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/textnum.h"
#include "host/host.h"

namespace qel {

namespace {

// Day 0 is 1 January 1960, so earlier dates are negative. Both limits are in days; format_datetime
// multiplies them by 86400 to test a date-time in seconds.
constexpr double lowest_date = -138061;   // 1 January 1582
// The upper limit is exclusive: the range tests use >= or <, so the value itself is refused.
constexpr double highest_date = 6589336;  // first day past the range
constexpr int buffer_size = 512;

// The text buffer a format builds; every append is bounded, and a text that would pass
// the buffer is cut there and remembered.
struct TextBuffer {
    // Not null-terminated: just the first `used` characters have been written, and readers must go
    // by that count.
    char text[buffer_size];
    int used = 0;
    // Set once a character had to be dropped. expand then reports the text as not fitting, even
    // when the field is as wide as the buffer.
    bool cut = false;
    void put(const char* s, int n)
    {
        for (int i = 0; i < n; ++i) {
            if (used >= buffer_size) {
                cut = true;
                return;
            }
            text[used++] = s[i];
        }
    }
    void put(char c) { put(&c, 1); }
};

// ---- day counts ----

bool isLeapYear(int y) { return y % 4 == 0 && (y % 400 == 0 || y % 100 != 0); }

// A running day number that has meaning only in differences. The 31-day months are corrected by c
// from March on: 1 March has c = 3 (0.4 * 3 + 2.3 = 3.5, cut), which gives 93 + 1 - 3 - 31 = 60,
// one more than the 59 of 28 February.
long dateOffset(int m, int d, int y)
{
    long c = 0;
    long yy = y;
    // January and February count leap days up to the year before, because this year's leap day
    // still lies ahead of them. From March on the year itself counts, so in 2024 the step from 28
    // February to 1 March is 2.
    if (m < 3) yy = y - 1;
    else c = static_cast<long>(0.4 * m + 2.3);
    return 31L * m + d + 365L * y - c - 31 + yy / 4 - yy / 100 + yy / 400;
}

// Positive when the second date is the later one.
long diff_actual(int m1, int d1, int y1, int m2, int d2, int y2) { return dateOffset(m2, d2, y2) - dateOffset(m1, d1, y1); }

void getMonthDayYear(double date, int* month, int* day, int* year)
{
    *month = *day = *year = 0;
    // The date passes through its year * 1000 + day-of-year form, which zymdjul splits. The three
    // outputs are zeroed first, so they hold a defined value before the call.
    zymdjul(zjuldat(date), year, month, day);
}

// Actual days between two dates, and the year fraction with each calendar year's part
// counted over that year's length.
long diff_actact(double from, double to, double* fraction)
{
    int m1 = 0, d1 = 0, y1 = 0, m2 = 0, d2 = 0, y2 = 0;
    getMonthDayYear(from, &m1, &d1, &y1);
    getMonthDayYear(to, &m2, &d2, &y2);
    const long days = diff_actual(m1, d1, y1, m2, d2, y2);
    if (fraction) {
        double f = 0;
        // Each pass covers one calendar year, and the first and last are clipped to the two dates.
        // 1 July 2023 to 1 July 2024 gives 184 / 365 + 182 / 366, about 1.0014. When the second
        // date falls in an earlier year the loop does not run and the fraction is 0.
        for (int y = y1; y <= y2; ++y) {
            const long start = y == y1 ? dateOffset(m1, d1, y1) : dateOffset(1, 1, y);
            const long end = y == y2 ? dateOffset(m2, d2, y2) : dateOffset(1, 1, y + 1);
            f += static_cast<double>(end - start) / (isLeapYear(y) ? 366.0 : 365.0);
        }
        *fraction = f;
    }
    return days;
}

[[maybe_unused]] int lastDay(int m, int y)
{
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return 0;
    return m == 2 && isLeapYear(y) ? 29 : lengths[m - 1];
}

// 30/360 with the usual end-of-month adjustments; February's last day counts as 30.
[[maybe_unused]] long diff_30_360(int m1, int d1, int y1, int m2, int d2, int y2)
{
    if (m1 == 2 && d1 == lastDay(2, y1)) d1 = 30;
    if (m2 == 2 && d2 == lastDay(2, y2) && d1 == 30) d2 = 30;
    if (d1 == 31) d1 = 30;
    if (d2 == 31 && d1 == 30) d2 = 30;
    return 30L * (m2 - m1) + 360L * (y2 - y1) + (d2 - d1);
}

// ---- numbers ----

// value in count digits with leading zeros; pad 0 first sets count to the digits the
// value needs; another pad than '0' replaces the leading zeros but the last digit.
// Writes all the digits when the value needs more than count. Gives the digits written.
int i2s(long value, char* buffer, int count, char pad)
{
    // Filled with the lowest digit first and turned round when copied; 24 places hold the 20
    // digits a 64-bit value can need.
    char digits[24];
    int n = 0;
    // The negation is done on the unsigned value, because negating the lowest long directly would
    // overflow. The sign itself is not written: -5 in two digits gives 05.
    unsigned long v = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    // A value wider than its field widens the field instead of losing digits: 12345 with count 4
    // writes five characters, so the caller's buffer needs room for more than count.
    if (pad == 0 || n > count) count = n;
    if (count > 20) count = 20;
    // Positions left of the first real digit take the pad: 7 in three places is 007 with '0' and
    // two blanks and a 7 with ' '. Digits are read back from the end, since they were stored in
    // reverse.
    for (int i = 0; i < count; ++i) buffer[i] = i < count - n ? (pad == '0' || pad == 0 ? '0' : pad) : digits[count - 1 - i];
    return count;
}

// ---- weeks ----

// Year, week and weekday of a date by mode; week and weekday -1 for an unknown mode.
void get_yywwdd(char mode, double date, int* year, double* week, int* weekday)
{
    int m = 0, d = 0;
    getMonthDayYear(date, &m, &d, year);
    *week = -1;
    *weekday = -1;
    // The year-day form less year * 1000 is the day of the year, so taking away one less than that
    // steps back to 1 January.
    const double jan1 = date - (zjuldat(date) - *year * 1000.0 - 1);
    const long days = diff_actact(jan1, date, nullptr);
    // Weekdays run from 1 for Sunday to 7 for Saturday; the cases below that number from Monday
    // turn Sunday into 7.
    const int w = zwekday(date);
    switch (mode) {
    // Weeks start on Sunday and days before the first Sunday are in week 0. 1 January 2024, a
    // Monday, gives (0 - 2 + 8) / 7, below 1; Sunday 7 January gives (6 - 1 + 8) / 7, which is
    // past 1. The fraction stays in the result, and expand and construct_week cut it off.
    case 'U':
        *week = (days - w + 8) / 7.0;
        *weekday = w;
        break;
    // The same count with weeks starting on Monday: (w + 5) % 7 is the number of days since
    // Monday. 1 January 2024 gives 7 / 7 = 1, while 1 January 2023, a Sunday, gives 1 / 7 and so
    // lies in week 0.
    case 'W':
        *week = (days - (w + 5) % 7 + 7) / 7.0;
        *weekday = w - 1 == 0 ? 7 : w - 1;
        break;
    case 'V': {
        // ISO 8601: the week holding the Thursday of this Monday-based week.
        const double thursday = date - (w + 5) % 7 + 3;
        // The year written out is the Thursday's, which can differ from the date's own. For Friday
        // 1 January 2021 the Thursday is 31 December 2020, day 366, so the result is year 2020,
        // week floor(365 / 7) + 1 = 53, weekday 5.
        int tm = 0, td = 0, ty = 0;
        getMonthDayYear(thursday, &tm, &td, &ty);
        const double tdoy = zjuldat(thursday) - ty * 1000.0;
        *year = ty;
        *week = std::floor((tdoy - 1) / 7) + 1;
        *weekday = w - 1 == 0 ? 7 : w - 1;
        break;
    }
    default: break;
    }
}

// The date range is half open, matching the direct tests in zkfdate and format_datetime.
bool valid_date(double date) { return !std::isnan(date) && date >= lowest_date && date < highest_date; }

// The week text by width; false when nothing can be written.
bool construct_week(char* field, int* width, int year, double week_value, int weekday)
{
    if (*width < 0) return false;
    // The field is blanked before any test on its contents, so a text shorter than the field is
    // followed by blanks.
    for (int i = 0; i < *width; ++i) field[i] = ' ';
    // Three characters are the least that hold a W and two digits. A negative week is how
    // get_yywwdd and zkfweek mark a missing result; the caller then fills the field with
    // asterisks.
    if (*width < 3 || week_value < 0) return false;
    const long week = static_cast<long>(week_value);
    char t[48];
    int n = 0;
    const int w = *width;
    // The width picks the form. For year 2024, week 5, weekday 3: 3 gives W05, 5 gives 24W05, 7
    // gives 24W0503, 9 gives 2024W0503 and 11 gives 2024-W05-03. Widths in between use the next
    // smaller form, so the text does not outgrow the field.
    const bool full_year = w >= 9;
    // Outside 0 to 9999 the year would not fill exactly four digits and the text could pass the
    // width.
    if (full_year && (year < 0 || year > 9999)) return false;
    if (w >= 5) n += i2s(full_year ? year : year % 100, t + n, full_year ? 4 : 2, '0');
    if (w >= 11) t[n++] = '-';
    t[n++] = 'W';
    n += i2s(week, t + n, 2, '0');
    if (w >= 7) {
        if (w >= 11) t[n++] = '-';
        n += i2s(weekday, t + n, 2, '0');
    }
    std::memcpy(field, t, static_cast<std::size_t>(n));
    *width = n;
    return true;
}

// ---- the pattern engine ----

const LocaleItem* list_item(const void* locale, int item)
{
    // A failed lookup becomes null. On success the pointer is the first entry of an array, which
    // callers index by month, weekday or quarter; a single-text item is read as entry 0.
    const LocaleItem* r = nullptr;
    if (wzsxglc(locale, item, &r) != 0) return nullptr;
    return r;
}

// Clamps a stored length to 0 to 136, so a negative length counts as an empty text. The other
// functions take lengths through here before they copy or compare.
int entry_length(const LocaleItem& e) { return e.length < 0 ? 0 : e.length > 136 ? 136 : e.length; }

// Writes one name of a list item. The index is negative when the date is missing, and then, as
// with a missing item, two asterisks stand in for the name. A pad_count above 0 gives the number
// of list entries to measure for padding.
void put_name(TextBuffer& out, const void* locale, int item, int index, int pad_count)
{
    const LocaleItem* r = list_item(locale, item);
    if (r == nullptr || index < 0) {
        out.put("**", 2);
        return;
    }
    out.put(r[index].text, entry_length(r[index]));
    if (pad_count > 0) {
        int longest = 0;
        // The width is that of the longest entry, so each name takes equal room: with English
        // weekdays Monday gets three blanks to reach the nine characters of Wednesday. match_name
        // skips the same padding when it reads the text back.
        for (int i = 0; i < pad_count; ++i) longest = entry_length(r[i]) > longest ? entry_length(r[i]) : longest;
        for (int i = entry_length(r[index]); i < longest; ++i) out.put(' ');
    }
}

void put_number(TextBuffer& out, double value, int count, char pad)
{
    // This test must come before the cast: turning a missing or huge double into a long is
    // undefined. A missing part of a date or time thus shows as two asterisks.
    if (std::isnan(value) || std::fabs(value) > 1e15) {
        out.put("**", 2);
        return;
    }
    const long whole = static_cast<long>(value);
    // Two- and four-digit fields of small values (days, months, years) are most of what is
    // written: fill them in place.
    if (whole >= 0 && whole < 10000 && (count == 2 || count == 4) && pad == '0' && out.used + 4 <= buffer_size &&
        whole < (count == 2 ? 100 : 10000)) {
        // The digits go straight into the buffer from right to left, without put. The condition
        // above makes this possible: the value fits in count digits and four places are still
        // free. Near the end of the buffer the general path is taken, where put cuts the text.
        auto v = static_cast<unsigned>(whole);
        for (int i = count - 1; i >= 0; --i, v /= 10) out.text[out.used + i] = static_cast<char>('0' + v % 10);
        out.used += count;
        return;
    }
    // Larger numbers, other widths and other pads go through i2s, which may write more than count
    // digits: 100 hours in a two-digit field come out as 100.
    char t[24];
    const int n = i2s(whole, t, count, pad);
    out.put(t, n);
}

// Runs the pattern once from left to right into a buffer, then places the text in the field. A
// missing date or time part is allowed and shows as asterisks in the directives that need it. On
// entry the size of *length is the field width and a negative sign asks for right alignment. Gives
// 0, 1 when the text does not fit, or -2 for a pattern it cannot follow; with a null field it
// gives the text's length instead.
int expand(const void* locale, const char* pattern, int pattern_length, double date, double hour, double minute, double second, char* field,
           int* length)
{
    int w = -1, year = 0, month = 0, day = 0;
    double julian = missing_value, y = missing_value, m = missing_value, d = missing_value;
    const bool have_date = !std::isnan(date);
    if (have_date) {
        // Counted from 0 for Sunday, to serve as an index into the weekday lists. It stays -1
        // without a date, which put_name turns into asterisks.
        w = zwekday(date) - 1;
        julian = zjuldat(date);
        zymdjul(julian, &year, &month, &day);
        y = year;
        m = month;
        d = day;
    }
    const double h12 = std::isnan(hour) ? hour : hour <= 12 ? hour : std::fmod(hour, 12.0);

    pattern_length = wzstrip(pattern, pattern_length);
    TextBuffer out;
    int i = 0;
    while (i < pattern_length) {
        if (pattern[i] != '%') {
            // A literal is copied by whole characters, so that a later byte of a multibyte
            // character is not taken for a percent sign. A length below 1 counts as one byte,
            // otherwise the loop would stand still.
            const int n = wzsxoff(pattern, pattern_length, i);
            out.put(pattern + i, n < 1 ? 1 : (i + n > pattern_length ? pattern_length - i : n));
            i += n < 1 ? 1 : n;
            continue;
        }
        ++i;
        char pad = '0';
        if (i < pattern_length && (pattern[i] == '0' || pattern[i] == '#')) {
            // Pad 0 tells i2s to use just the digits the value needs: day 5 is 05 with %D and 5
            // with %#D.
            if (pattern[i] == '#') pad = 0;
            ++i;
        }
        bool variant = false;
        // A question mark selects the same variant as a lower-case letter, so %?Y and %y are
        // equal.
        if (i < pattern_length && pattern[i] == '?') {
            variant = true;
            ++i;
        }
        // The pattern ended after the percent sign or its flags, with no directive letter to act
        // on.
        if (i >= pattern_length) return -2;
        const auto raw = static_cast<unsigned char>(pattern[i++]);
        // directive letters are ASCII: no locale lookup per character
        if (raw >= 'a' && raw <= 'z') variant = true;
        char letter = static_cast<char>(raw >= 'a' && raw <= 'z' ? raw - 'a' + 'A' : raw);
        // The one pair where case changes the meaning: M is minutes, while its variant is the
        // month number and shares the code of N.
        if (variant && letter == 'M') letter = 'N';
        switch (letter) {
        case 'A': put_name(out, locale, variant ? 74 : 81, w, 0); break;
        // Seven names are measured, so the weekday takes equal width on each day; C does the same
        // with the twelve months.
        case 'F': put_name(out, locale, 81, w, 7); break;
        case 'B': put_name(out, locale, variant ? 50 : 62, have_date ? month - 1 : -1, 0); break;
        case 'C': put_name(out, locale, 62, have_date ? month - 1 : -1, 12); break;
        case 'D': put_number(out, d, 2, pad); break;
        // The day padded with a blank whatever the flag says; O does this for the month.
        case 'E': put_number(out, d, 2, ' '); break;
        case 'G':
        case 'U':
        case 'V':
        case 'W': {
            if (!have_date) {
                // The lower-case form of V writes nothing with a date, so it writes nothing
                // without one either.
                if (!(variant && letter == 'V')) out.put("**", 2);
                break;
            }
            int wy = 0, wd = 0;
            double week = 0;
            // G writes the year that belongs to the ISO week, so it asks for mode V: 1 January
            // 2021 gives 2020 there and 53 for V. Use G rather than Y beside V, or the days around
            // New Year show the wrong year for their week.
            get_yywwdd(letter == 'G' ? 'V' : letter, date, &wy, &week, &wd);
            // The variants of U and W write a weekday digit instead of a week: U counts 1 for
            // Monday to 7 for Sunday, W counts 0 for Sunday to 6 for Saturday.
            if (letter == 'G') put_number(out, variant ? wy % 100 : wy, variant ? 2 : 4, variant ? pad : '0');
            else if (letter == 'V') {
                if (!variant) put_number(out, std::trunc(week), 2, pad);
            } else if (letter == 'U') put_number(out, variant ? (w == 0 ? 7 : w) : std::trunc(week), variant ? 1 : 2, pad);
            else put_number(out, variant ? w : std::trunc(week), variant ? 1 : 2, pad);
            break;
        }
        // Hours are not wrapped at 24, since zkftime passes durations: 90000 seconds show as 25.
        case 'H': put_number(out, std::isnan(hour) ? hour : std::trunc(hour), 2, pad); break;
        case 'I': {
            const double v = std::isnan(h12) ? h12 : std::trunc(h12);
            put_number(out, v == 0 ? 12 : v, 2, pad);
            break;
        }
        // The remainder by 1000 strips the year and leaves the day of the year: 2024060 gives 060.
        case 'J': put_number(out, have_date ? std::fmod(julian, 1000.0) : julian, 3, pad); break;
        case 'M': put_number(out, minute, 2, pad); break;
        case 'N': put_number(out, m, 2, pad); break;
        case 'O': put_number(out, m, 2, ' '); break;
        case 'P': {
            if (std::isnan(hour)) {
                out.put("**", 2);
                break;
            }
            // The hour is brought into one day first, so hour 30 counts as 6 in the morning.
            // Without the locale's text, AM or PM is written.
            const bool morning = std::fmod(std::trunc(hour), 24.0) < 12;
            const LocaleItem* r = list_item(locale, morning ? 88 : 89);
            if (r) out.put(r->text, entry_length(*r));
            else out.put(morning ? "AM" : "PM", 2);
            break;
        }
        // Months 1 to 3 give entry 0 and so on: May is (5 - 1) / 3 = 1, the second quarter.
        case 'Q': put_name(out, locale, variant ? 90 : 94, have_date ? (month - 1) / 3 : -1, 0); break;
        // Seconds are cut and not rounded, so 59.9 shows as 59 and does not turn into 60.
        case 'S': put_number(out, std::isnan(second) ? second : std::trunc(second), 2, pad); break;
        case 'Y': put_number(out, variant ? std::fmod(y, 100.0) : y, variant ? 2 : 4, variant ? pad : '0'); break;
        // Accepted but without output, and the reader likewise consumes no text for it.
        case 'Z': break;
        case '%': out.put('%'); break;
        default: return -2;
        }
    }

    // A measuring call: the text is built as usual and its length returned, with no field touched
    // and *length left alone. The count stops at the buffer size.
    if (field == nullptr) return out.used;
    const int width = *length < 0 ? -*length : *length;
    for (int k = 0; k < width; ++k) field[k] = ' ';
    // A text that does not fit still fills the field through zkmove, and status 1 tells the
    // caller. *length keeps its entry value in this case.
    if (out.used > width || out.cut) {
        zkmove(out.text, out.used, field, width);
        return 1;
    }
    // With *length -10 and a text of 8 characters the text starts at position 2. On return *length
    // is the text's length, 8, without the sign.
    const int start = *length < 0 ? width - out.used : 0;
    std::memcpy(field + start, out.text, static_cast<std::size_t>(out.used));
    *length = out.used;
    return 0;
}

// The pattern text: the caller's, or a locale item's when the pattern is null.
bool resolve_pattern(const void* locale, const char** pattern, int* pattern_length)
{
    // With a null pattern, pattern_length is not a length but the number of the locale item that
    // holds the pattern. Zero or below then means an empty pattern, and a missing item makes the
    // callers return -1.
    if (*pattern != nullptr) {
        if (*pattern_length < 0) *pattern_length = 0;
        return true;
    }
    if (*pattern_length <= 0) {
        *pattern_length = 0;
        *pattern = "";
        return true;
    }
    const LocaleItem* r = list_item(locale, *pattern_length);
    if (r == nullptr) return false;
    *pattern = r->text;
    *pattern_length = entry_length(*r);
    return true;
}

int format_datetime(const void* locale, char* field, int* length, const char* pattern, int pattern_length, double dt)
{
    if (!resolve_pattern(locale, &pattern, &pattern_length)) return -1;
    // The limits are in days and the value in seconds. The upper bound is exclusive, so the last
    // second of the last day still formats.
    if (std::isnan(dt) || dt < lowest_date * 86400.0 || dt >= highest_date * 86400.0) return -3;
    return expand(locale, pattern, pattern_length, zdatprt(dt), zhour(dt), zminute(dt), zsecond(dt), field, length);
}

// Two characters to an integer: -1 when the second is not a digit; a first character
// that is not a digit counts as 0.
int s2i_fixlen(char c1, char c2)
{
    // Allowing a first character that is no digit lets the reader take the blank-padded days and
    // months of E and O: a blank and a 5 give 5. A 5 followed by a blank gives -1.
    if (!std::isdigit(static_cast<unsigned char>(c2))) return -1;
    return (c2 - '0') + (std::isdigit(static_cast<unsigned char>(c1)) ? 10 * (c1 - '0') : 0);
}

// The position (from 1) of the first difference of a text and an item, trailing blanks
// of both ignored; 0 when they agree.
int compare_text(const char* a, int la, const char* b, int lb)
{
    la = wzstrip(a, la);
    lb = wzstrip(b, lb);
    const int n = la < lb ? la : lb;
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i]) return i + 1;
    // When one text is the start of the other, the difference lies just past the shorter one: AB
    // against ABC gives 3.
    return la == lb ? 0 : n + 1;
}

// Which of a list item's names the text at `text` begins with: the first in order, or
// with `last_longest` the last that matches (the text then advances by the longest name).
int match_name(const void* locale, int item, int count, bool last_longest, const char* text, int left, int* advance)
{
    const LocaleItem* r = list_item(locale, item);
    if (r == nullptr) return -1;
    int found = -1, longest = 0;
    for (int i = 0; i < count; ++i) {
        const int n = entry_length(r[i]);
        // The longest name is tracked over the whole list, before the match test, because a padded
        // name is as wide as the longest entry and not as the one that matched.
        longest = n > longest ? n : longest;
        // An empty entry is passed over, since comparing zero characters would match at each
        // position.
        if (n == 0 || n > left || std::memcmp(text, r[i].text, static_cast<std::size_t>(n)) != 0) continue;
        if (found < 0 || last_longest) {
            found = i;
            *advance = n;
        }
    }
    // Steps over the padding after the name: with English months a padded May advances nine
    // characters, the length of September. At the end of the text the step is limited to what is
    // left.
    if (found >= 0 && last_longest) *advance = longest < left ? longest : left;
    return found;
}

// Reads a text of fixed length by a pattern: 0 read; 1 a literal mismatch or no valid
// date; 2 an unreadable directive, number or name; -1 a locale item missing.
int getdate_fixlen(const void* locale, const char* text, int text_length, const char* pattern, int pattern_length, double* date,
                   double* time)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Separate flags are needed because zero is a real value: 00:00:00 is a time that was read and
    // 00 a year that was read, while the untouched variables are zero as well.
    bool time_read = false, short_year_read = false, date_directive = false;
    int half = 0;  // 1 morning, 2 afternoon
    int p = 0;
    int i = 0;
    // Takes the next two characters as a number. It fails when fewer than two are left or the
    // second is no digit, and the caller then returns 2.
    auto two_digits = [&](int* value) {
        if (p + 2 > text_length) return false;
        *value = s2i_fixlen(text[p], text[p + 1]);
        p += 2;
        return *value >= 0;
    };
    while (i < pattern_length) {
        const char c = pattern[i];
        // A blank in the pattern is optional: it is skipped when the text has no blank at this
        // place, and otherwise matched as a literal below.
        if (c == ' ' && (p >= text_length || text[p] != ' ')) {
            ++i;
            continue;
        }
        if (c != '%' || (i + 1 < pattern_length && pattern[i + 1] == '%')) {
            // ASCII never leads a double-byte character: only other bytes ask the locale
            int n = c == '%' || static_cast<unsigned char>(c) < 0x80 ? 1 : wzsxoff(pattern, pattern_length, i);
            if (n < 1) n = 1;
            if (i + n > pattern_length) n = pattern_length - i;
            if (p + n > text_length || std::memcmp(text + p, pattern + i, static_cast<std::size_t>(n)) != 0) return 1;
            p += n;
            // A doubled percent sign takes two characters of the pattern but matched a single one
            // in the text.
            i += c == '%' ? 2 : n;
            continue;
        }
        ++i;
        bool variant = false;
        // Unlike expand, the reader knows just the question mark here: a 0 or # after the percent
        // sign falls to the default case and gives 2.
        if (i < pattern_length && pattern[i] == '?') {
            variant = true;
            ++i;
        }
        if (i >= pattern_length) return 2;
        const auto raw = static_cast<unsigned char>(pattern[i++]);
        // directive letters are ASCII: no locale lookup per character
        if (raw >= 'a' && raw <= 'z') variant = true;
        char letter = static_cast<char>(raw >= 'a' && raw <= 'z' ? raw - 'a' + 'A' : raw);
        if (variant && letter == 'M') letter = 'N';
        const int left = text_length - p;
        int advance = 0;
        switch (letter) {
        case 'B':
        case 'C': {
            // C reads names padded to equal width, so it advances by the longest one, while B
            // takes the first name that matches and advances by its own length. The month is the
            // list index plus 1.
            const int found = match_name(locale, letter == 'B' && variant ? 50 : 62, 12, letter == 'C', text + p, left, &advance);
            if (found < 0) return 2;
            month = found + 1;
            p += advance;
            date_directive = true;
            break;
        }
        case 'A':
        case 'F':
            // The weekday name is checked against the list and stepped over, but not compared with
            // the date. It does not count as a date directive either.
            if (match_name(locale, letter == 'A' && variant ? 74 : 81, 7, letter == 'F', text + p, left, &advance) < 0) return 2;
            p += advance;
            break;
        case 'D':
        case 'E':
            if (!two_digits(&day)) return 2;
            date_directive = true;
            break;
        case 'N':
        case 'O':
            if (!two_digits(&month)) return 2;
            date_directive = true;
            break;
        case 'H':
        case 'I':
            if (!two_digits(&hour)) return 2;
            time_read = true;
            break;
        case 'M':
            if (!two_digits(&minute)) return 2;
            time_read = true;
            break;
        case 'S':
            if (!two_digits(&second)) return 2;
            time_read = true;
            break;
        case 'Y': {
            date_directive = true;
            // A two-digit year is kept as written, 0 to 99, and handed to zmdy in that form.
            if (variant) {
                if (!two_digits(&year)) return 2;
                short_year_read = true;
                break;
            }
            int century = 0, y = 0;
            if (!two_digits(&century) || !two_digits(&y)) return 2;
            year = 100 * century + y;
            break;
        }
        case 'P': {
            const LocaleItem* am = list_item(locale, 88);
            const LocaleItem* pm = list_item(locale, 89);
            // The locale's own marks are used only when both are there; otherwise a letter A or P
            // followed by M is read, in either case.
            if (am && pm) {
                const int na = entry_length(*am), np = entry_length(*pm);
                if (na <= left && std::memcmp(text + p, am->text, static_cast<std::size_t>(na)) == 0) {
                    half = 1;
                    p += na;
                } else if (np <= left && std::memcmp(text + p, pm->text, static_cast<std::size_t>(np)) == 0) {
                    half = 2;
                    p += np;
                } else {
                    return 2;
                }
            } else {
                if (left < 2 || (text[p + 1] != 'm' && text[p + 1] != 'M')) return 2;
                const char mark = static_cast<char>(std::toupper(static_cast<unsigned char>(text[p])));
                if (mark != 'A' && mark != 'P') return 2;
                half = mark == 'A' ? 1 : 2;
                p += 2;
            }
            break;
        }
        case 'U':
        case 'V':
        case 'W':
            if (left < 1) return 2;
            ++p;
            break;
        case 'Z': break;
        default: return 2;
        }
    }

    // Both items are needed even when the pattern reads a time alone: without one of them the
    // result is -1.
    const LocaleItem* item35 = list_item(locale, 35);
    const LocaleItem* item36 = list_item(locale, 36);
    if (item35 == nullptr || item36 == nullptr) return -1;
    const int c35 = compare_text(text, text_length, item35->text, entry_length(*item35));
    const int c36 = compare_text(text, text_length, item36->text, entry_length(*item36));
    // A pattern without date directives reads a time alone.
    const bool exempt = (c35 + c36) == (c35 ^ c36) || !date_directive;
    // When this block is skipped *date stays as the caller set it, which for parse_text is
    // missing.
    if (!exempt) {
        // A year of 0 is accepted just when two digits were read for it, as 00; otherwise 0 means
        // that the pattern gave no year. Years 100 to 1581 are refused.
        const bool year_ok = (year != 0 || short_year_read) && ((year >= 1582 && year <= 20000) || year <= 99);
        if (!year_ok || month == 0 || day == 0 || month > 12 || day > 31) return 1;
        const double d = zmdy(month, day, year);
        // The day was tested against 31 alone, so a day too large for its month shows up here as a
        // missing date.
        if (std::isnan(d)) return 1;
        *date = d;
    }
    // time_read lets midnight through as time 0. Without a time directive *time stays missing,
    // which zkpdttm and zkptime refuse.
    if (hour != 0 || minute != 0 || second != 0 || time_read) {
        double t = second + (minute + 60.0 * hour) * 60.0;
        // The hour after midnight is written as 12, so 12:30 in the morning, 45000 seconds, drops
        // by 43200 to 1800. In the afternoon 1:30 rises from 5400 to 48600, while 12:30 is already
        // past 43200 and stays.
        if (half == 1 && t >= 43200 && t < 46800) t -= 43200;
        if (half == 2 && t < 43200) t += 43200;
        *time = t;
    }
    return 0;
}

// Both results start as missing, so the callers can tell what the text supplied by testing the
// values. A null text is read as an empty one.
int parse_text(const char* text, int text_length, const char* pattern, int pattern_length, double* date, double* time)
{
    *date = missing_value;
    *time = missing_value;
    if (!resolve_pattern(nullptr, &pattern, &pattern_length)) return -1;
    if (text == nullptr || text_length < 0) text_length = 0;
    return getdate_fixlen(nullptr, text, text_length, pattern, pattern_length, date, time);
}

}  // namespace

void zkmove(const char* source, int source_length, char* destination, int destination_length)
{
    // Lengths are cut to 16 bits: 32768 becomes negative, and a destination of that length is left
    // untouched.
    const int sl = static_cast<std::int16_t>(source_length);
    const int dl = static_cast<std::int16_t>(destination_length);
    if (destination == nullptr || dl <= 0) return;
    const int moved = sl > 0 && source != nullptr ? wzsxmov(source, sl, destination, dl) : 0;
    // wzsxmov reports how much it wrote and the rest of the field is blanked; a negative count
    // blanks the whole field.
    for (int i = moved < 0 ? 0 : moved; i < dl; ++i) destination[i] = ' ';
}

// On entry *length is the buffer's capacity, on return the number of characters copied; no
// terminator is added. A missing item is no error: the fallback, or an empty text, is delivered
// with status 0. Only a negative item number gives -1.
int zkgetloc(int item, char* buffer, int* length, const char* fallback, int fallback_length)
{
    if (item < 0) {
        *length = 0;
        return -1;
    }
    const int capacity = *length < 0 ? 0 : *length;
    const LocaleItem* r = list_item(nullptr, item);
    if (r == nullptr) {
        if (fallback != nullptr && fallback_length > 0) {
            *length = capacity < fallback_length ? capacity : fallback_length;
            std::memcpy(buffer, fallback, static_cast<std::size_t>(*length));
        } else {
            *length = 0;
        }
        return 0;
    }
    const int text_length = entry_length(*r);
    const char* text = r->text;
    int n = text_length;
    // These items can hold two texts with a semicolon between them.
    const bool two_variants = (item >= 8 && item <= 10) || (item >= 18 && item <= 22);
    const int k = two_variants ? wzstpos(text, text_length, ';') : -1;
    if (k >= 0) {
        int gstyle = 0;
        // With GSTYLE on, the part after the semicolon is used, otherwise the part before it. A
        // failed option lookup counts as off.
        if (xoptbgt("GSTYLE", &gstyle) == 0 && gstyle) {
            text += k + 1;
            n = text_length - k - 1;
        } else if (k > 0) {
            n = k;
        }
    }
    *length = capacity < n ? capacity : n;
    std::memcpy(buffer, text, static_cast<std::size_t>(*length));
    return 0;
}

int zksetloc(int item, const char* text, int length) { return wzsxplc(nullptr, item, text, length); }

// Gives -1 for a missing pattern item, -3 for a missing date or one out of range, and otherwise
// what expand gives. The time parts are passed as missing, so a time directive shows asterisks.
int zkfdate(char* field, int* length, const char* pattern, int pattern_length, double date)
{
    if (!resolve_pattern(nullptr, &pattern, &pattern_length)) return -1;
    if (std::isnan(date) || date < lowest_date || date >= highest_date) return -3;
    return expand(nullptr, pattern, pattern_length, date, missing_value, missing_value, missing_value, field, length);
}

int zkfdttm(char* field, int* length, const char* pattern, int pattern_length, double datetime)
{
    return format_datetime(nullptr, field, length, pattern, pattern_length, datetime);
}

// Takes its patterns and names from the caller's locale, where zkfdttm passes a null one.
int zkrfdttm(const void* locale, char* field, int* length, const char* pattern, int pattern_length, double datetime)
{
    return format_datetime(locale, field, length, pattern, pattern_length, datetime);
}

int zkftime(char* field, int* length, const char* pattern, int pattern_length, double time)
{
    if (!resolve_pattern(nullptr, &pattern, &pattern_length)) return -1;
    // A time is a duration without an upper limit of one day; the bound of 1e15 is the one
    // put_number also uses.
    if (std::isnan(time) || time < 0 || time > 1e15) return -3;
    return expand(nullptr, pattern, pattern_length, missing_value, std::floor(std::fabs(time / 3600.0)), zminute(time), zsecond(time),
                  field, length);
}

int zkweek(double* week, int, const char* mode, int, double date)
{
    *week = -1;
    // The status is 0 in each case; a bad mode or date can be told only by *week remaining -1.
    if (mode == nullptr || !valid_date(date)) return 0;
    int year = 0, weekday = 0;
    get_yywwdd(static_cast<char>(std::toupper(static_cast<unsigned char>(mode[0]))), date, &year, week, &weekday);
    return 0;
}

int zkfweek(char* field, int* width, const char* mode, int, double date)
{
    int year = 0, weekday = 0;
    // The value -1 stands until a week is found. construct_week refuses it, and the field is then
    // filled with asterisks over its unchanged width.
    double week = -1;
    if (mode != nullptr && valid_date(date))
        get_yywwdd(static_cast<char>(std::toupper(static_cast<unsigned char>(mode[0]))), date, &year, &week, &weekday);
    if (!construct_week(field, width, year, week, weekday))
        for (int i = 0; i < *width; ++i) field[i] = '*';
    return 0;
}

// Reads texts such as 2024-W05-03, 24W0503 or W05. On entry *date may hold the first year of the
// hundred-year span for two-digit years; on return it holds the date. Gives 0, -1 for an
// unreadable text, 1 for a year, week or day out of range, and a status of its own when there is
// no W. *date is written only with 0.
int zkifweek(const char* text, int text_length, const char* mode, int, double* date)
{
    constexpr int no_week_marker = static_cast<int>(0x80000000u);
    char year_part[8], day_part[8], week_part[2] = {' ', ' '};
    int year_count = 0, day_count = 0;
    bool marker = false;
    // Characters before the W collect as the year and those after the two week digits as the day,
    // while dashes and blanks drop out. A second W lands in the day part and fails the digit test
    // below.
    for (int i = 0; text != nullptr && i < text_length; ++i) {
        const char c = text[i];
        if (c == '-' || c == ' ') continue;
        if (!marker && (c == 'W' || c == 'w')) {
            marker = true;
            if (i + 2 >= text_length) return -1;
            week_part[0] = text[i + 1];
            week_part[1] = text[i + 2];
            i += 2;
            continue;
        }
        char* part = marker ? day_part : year_part;
        int& count = marker ? day_count : year_count;
        if (count >= static_cast<int>(sizeof year_part)) return -1;
        part[count++] = c;
    }
    if (!marker) return no_week_marker;
    for (int i = 0; i < year_count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(year_part[i]))) return -1;
    for (int i = 0; i < day_count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(day_part[i]))) return -1;

    const int week = s2i_fixlen(week_part[0], week_part[1]);
    // s2i_fixlen accepts a first character that is no digit, so the tens digit of the week is
    // tested here as well.
    if (week < 0 || !std::isdigit(static_cast<unsigned char>(week_part[0]))) return -1;
    int year = 0;
    if (year_count == 4) {
        year = 100 * s2i_fixlen(year_part[0], year_part[1]) + s2i_fixlen(year_part[2], year_part[3]);
    } else if (year_count > 0) {
        year = year_count == 1 ? s2i_fixlen(' ', year_part[0]) : s2i_fixlen(year_part[0], year_part[1]);
        const double entry = *date;
        // A missing, zero or very large entry value is not taken as a span and 1900 is used.
        const int cutoff = std::isnan(entry) || entry == 0 || std::fabs(entry) > 1e6 ? 1900 : static_cast<int>(entry);
        const int two_digits = year;
        // Puts the year into the century of the cutoff, and into the next one when it lies before
        // the cutoff. With 1950, 60 gives 1960, while 24 first gives 1924 and then 2024.
        year = year + cutoff - cutoff % 100;
        if (two_digits < cutoff % 100) year += 100;
    } else {
        // Without a year the current one is used: the host's clock is in seconds, so it is divided
        // down to whole days first.
        int m = 0, d = 0;
        getMonthDayYear(std::floor(wzdttme() / 86400.0), &m, &d, &year);
    }
    int day = 0;
    if (day_count > 0) day = day_count == 1 ? s2i_fixlen(' ', day_part[0]) : s2i_fixlen(day_part[0], day_part[1]);
    // A text without a day means the first day of the week.
    if (day == 0) day = 1;
    if (!(year > 1581 && year < 20001) || week >= 54 || day >= 32) return 1;

    const double j1 = zmdy(1, 1, year);
    const int d1 = zwekday(j1);
    double result = j1 - 1;
    switch (mode == nullptr ? 0 : std::toupper(static_cast<unsigned char>(mode[0]))) {
    // Weeks from Sunday. The term day - d1 moves from the weekday of 1 January to the wanted one,
    // and a year that starts on a Sunday has week 1 at once, hence week - 1. For 2024, which
    // starts on a Monday, week 1 day 1 is 1 January + 7 + 1 - 2, or 7 January.
    case 'U': result = j1 + 7 * (d1 == 1 ? week - 1 : week) + day - d1; break;
    // Weeks from Monday, where a start on Sunday or Monday puts the first Monday on 2 or 1
    // January. The added 1 is for day 1 being Monday, weekday 2.
    case 'W': result = j1 + 7 * (d1 == 1 || d1 == 2 ? week - 1 : week) + day - d1 + 1; break;
    // ISO weeks: a year starting on Friday or Saturday begins its week 1 in the following week.
    // 2021 starts on a Friday, so week 1 day 1 is 1 January + 7 + 1 - 6 + 1, or 4 January. In
    // 2015, a Thursday start, it is 29 December 2014.
    case 'V': result = j1 + 7 * (d1 == 6 || d1 == 7 ? week : week - 1) + day - d1 + 1; break;
    default: break;
    }
    int m = 0, d = 0, y = 0;
    getMonthDayYear(result, &m, &d, &y);
    *date = zmdy(m, d, y);
    return 0;
}

int zkpdate(const char* text, int text_length, const char* pattern, int pattern_length, double* date)
{
    double d = 0, t = 0;
    const int status = parse_text(text, text_length, pattern, pattern_length, &d, &t);
    if (status == -1) return -1;
    // A mismatch, status 1 or 2, leaves the date missing, so it comes back as -3 and *date keeps
    // its value.
    if (!valid_date(d)) return -3;
    *date = d;
    return status;
}

int zkpdttm(const char* text, int text_length, const char* pattern, int pattern_length, double* datetime)
{
    double d = 0, t = 0;
    const int status = parse_text(text, text_length, pattern, pattern_length, &d, &t);
    if (status == -1) return -1;
    // Both parts are required, and the time must lie within one day: a pattern that reads a date
    // alone gives -3, and so does hour 24.
    if (!valid_date(d) || std::isnan(t) || t < 0 || t >= 86400) return -3;
    *datetime = d * 86400 + t;
    return status;
}

int zkptime(const char* text, int text_length, const char* pattern, int pattern_length, double* time)
{
    double d = 0, t = 0;
    const int status = parse_text(text, text_length, pattern, pattern_length, &d, &t);
    if (status == -1) return -1;
    // No upper limit here, so hours past 23 are accepted: 25:00 gives 90000.
    if (std::isnan(t) || t < 0) return -3;
    *time = t;
    return status;
}

namespace {

constexpr int informat_copy = 32;
constexpr int status_width_low = static_cast<int>(0x80002027u);
constexpr int status_width_high = static_cast<int>(0x80002028u);
constexpr int status_decimals_low = static_cast<int>(0x80002029u);
constexpr int status_decimals_high = static_cast<int>(0x8000202au);
constexpr int status_inner_parenthesis = static_cast<int>(0x8001d823u);
constexpr int status_only_dashes = static_cast<int>(0x8001d828u);

int informat_checks(const InformatRecord* r)
{
    // Width and decimals are tested only when bit 2 of the options is set. Then a width of 1 to 32
    // and 0 to 31 decimals pass.
    if ((r->options & 2) == 0) return 0;
    if (r->width <= 0) return status_width_low;
    if (r->width > informat_copy) return status_width_high;
    if (r->decimals < 0) return status_decimals_low;
    if (r->decimals >= informat_copy) return status_decimals_high;
    return 0;
}

// min(w, text length, 32) characters of the record's text.
int informat_copy_text(const InformatRecord* r, char* copy)
{
    // The width may be larger than the text, so the shorter of the two counts. A null text or a
    // negative length gives an empty copy.
    int n = r->width < r->text_length ? r->width : r->text_length;
    if (n > informat_copy) n = informat_copy;
    if (n < 0 || r->text == nullptr) n = 0;
    if (n > 0) std::memcpy(copy, r->text, static_cast<std::size_t>(n));
    return n;
}

// Removes each character that occurs in the set, in place and keeping the order, and gives the new
// length. The set is not a word: its characters are dropped wherever they stand.
int delete_chars(char* text, int length, const char* set, int set_length)
{
    int kept = 0;
    for (int i = 0; i < length; ++i) {
        bool drop = false;
        for (int k = 0; k < set_length && !drop; ++k) drop = text[i] == set[k];
        if (!drop) text[kept++] = text[i];
    }
    return kept;
}

const NumericConventions* conventions_of(int item, NumericConventions* out)
{
    const LocaleItem* r = list_item(nullptr, item);
    // The item's text carries the bytes of the structure itself, so one too short to fill it is
    // refused. Copying them out avoids reading the structure through a character pointer.
    if (r == nullptr || entry_length(*r) < static_cast<int>(sizeof *out)) return nullptr;
    std::memcpy(out, r->text, sizeof *out);
    return out;
}

// The locale front end: the locale's signs, grouping and decimal characters turned into
// what the comma-style informat reads, then that informat on the copy. The caller's
// record is given back as it came, but for the result.
int locale_informat(const void* pointer, int item, InformatRecord* r, bool money, int (*informat)(InformatRecord*))
{
    NumericConventions c{};
    if (pointer != nullptr || item <= 0 || r == nullptr) return -1;
    if (money && item != 113 && item != 114) return -1;
    if (conventions_of(item, &c) == nullptr) return -1;
    // The informat reads this copy because the caller's text must not change.
    char copy[informat_copy + 1];
    int n = informat_copy_text(r, copy);
    if (money) {
        // The currency text serves as a set of characters to drop, so its position in the amount
        // does not matter.
        const int cl = c.currency_length < 0 ? 0 : c.currency_length > 16 ? 16 : c.currency_length;
        n = delete_chars(copy, n, c.currency, cl);
    }
    // One mapping in one pass, so a grouping character never becomes a decimal point twice.
    if (c.grouping != ',')
        for (int i = 0; i < n; ++i) {
            // For a locale that groups with a point and has a decimal comma, 1.234,56 becomes
            // 1,234.56. The else matters: each character is changed at most once.
            if (copy[i] == c.grouping) copy[i] = ',';
            else if (copy[i] == c.decimal_point) copy[i] = '.';
        }
    bool negative = false;
    int before = n;
    // Position 0 means that parentheses mark the sign. The number is negative when deleting the
    // marks made the text shorter.
    if (c.negative_position == 0) n = delete_chars(copy, n, "()", 2);
    else if (c.negative_sign != 0) n = delete_chars(copy, n, &c.negative_sign, 1);
    negative = n != before;
    if (!negative) {
        if (c.positive_position == 0) n = delete_chars(copy, n, "()", 2);
        else if (c.positive_sign != 0) n = delete_chars(copy, n, &c.positive_sign, 1);
    }
    // Apostrophes become blanks, which zifmcma then deletes, so they also work as grouping.
    for (int i = 0; i < n; ++i)
        if (copy[i] == '\'') copy[i] = ' ';
    if (negative) {
        // A minus in front is the form zifmcma reads. There is room for it, because a negative
        // number has lost at least one character to the sign removal above.
        std::memmove(copy + 1, copy, static_cast<std::size_t>(n));
        copy[0] = '-';
        ++n;
    }
    const char* text = r->text;
    const int text_length = r->text_length, width = r->width, decimals = r->decimals;
    r->text = copy;
    r->text_length = n;
    if (r->width > 0 && r->width < n) r->width = n;
    // The decimals setting is passed on only for a text with a decimal point; otherwise the
    // informat gets 0.
    if (std::memchr(copy, '.', static_cast<std::size_t>(n)) == nullptr) r->decimals = 0;
    const int status = informat(r);
    // The record pointed at the local copy, so it must be put back before returning, whatever the
    // status. The result and its kind stay as the informat set them.
    r->text = text;
    r->text_length = text_length;
    r->width = width;
    r->decimals = decimals;
    return status;
}

}  // namespace

int zifmcma(InformatRecord* r)
{
    if (const int status = informat_checks(r); status != 0) return status;
    *r->result = missing_value;
    char copy[informat_copy];
    int n = informat_copy_text(r, copy);
    // The closing parenthesis goes but the opening one stays, as it still has to mark a negative
    // number: (1,234) becomes (1234 and is read as -1234.
    n = delete_chars(copy, n, ",$%) ", 5);
    // A text with nothing left, such as blanks, is no error: the result stays missing with status
    // 0.
    if (n == 0) return 0;
    char* text = copy;
    bool negative = false;
    if (text[0] == '-' || text[0] == '(') {
        negative = true;
        ++text;
        --n;
    }
    // After the sign has been taken off, an opening parenthesis further on cannot be a sign and
    // has its own status.
    if (std::memchr(text, '(', static_cast<std::size_t>(n)) != nullptr) return status_inner_parenthesis;
    // Repeated minus signs count once: --5 is -5.
    while (n > 0 && text[0] == '-') {
        ++text;
        --n;
    }
    if (n == 0) return status_only_dashes;
    const char* saved_text = r->text;
    const int saved_length = r->text_length, saved_width = r->width;
    // wzifmn takes its input from the record, so the record is pointed at the cleaned text for the
    // call and restored below on success and failure alike.
    r->text = text;
    r->text_length = n;
    r->width = n;
    int status = wzifmn(r);
    if (status != 0) {
        // A failed read is tried once more without the inner dashes, so 12-34 is then read as
        // 1234. If nothing remains, the first status stands.
        n = delete_chars(text, n, "-(", 2);
        if (n > 0) {
            r->text_length = n;
            r->width = n;
            status = wzifmn(r);
        }
    }
    r->text = saved_text;
    r->text_length = saved_length;
    r->width = saved_width;
    // The sign was cut off before the read, so it is applied here; a missing result is left as it
    // is.
    if (status == 0 && negative && !std::isnan(*r->result)) *r->result = -*r->result;
    r->result_kind = 8;
    return status;
}

int zifmpct(InformatRecord* r)
{
    if (const int status = informat_checks(r); status != 0) return status;
    r->result_kind = 8;
    int n = r->width < r->text_length ? r->width : r->text_length;
    if (n < 0 || r->text == nullptr) n = 0;
    // The percent sign must be looked for before zifmcma runs, because that function deletes it
    // from its copy and gives no sign of it.
    const bool percent = n > 0 && std::memchr(r->text, '%', static_cast<std::size_t>(n)) != nullptr;
    const int status = zifmcma(r);
    // 12.5% gives 0.125, while 12.5 without the sign stays 12.5.
    if (status == 0 && percent && !std::isnan(*r->result)) *r->result /= 100;
    return status;
}

// The leading two arguments are not used, and a non-null pointer makes locale_informat return -1.
int zkifnum(int, int, const void* pointer, int item, InformatRecord* r) { return locale_informat(pointer, item, r, false, zifmcma); }
// The percent sign survives the locale step, so zifmpct still finds it in the copy.
int zkifpct(int, int, const void* pointer, int item, InformatRecord* r) { return locale_informat(pointer, item, r, false, zifmpct); }
// The money form also drops the currency characters and accepts just items 113 and 114.
int zkifmny(int, int, const void* pointer, int item, InformatRecord* r) { return locale_informat(pointer, item, r, true, zifmcma); }

}  // namespace qel
