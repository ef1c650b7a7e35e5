// Locale items, date formats and week numbers against Python's calendar and strftime
// (scripts/oracles/dates.py), through the real host's locale and calendar services.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "graphics/locale.h"
#include "qelhost/core/locale.h"
#include "tests/support/test_host.h"
#include "tests/support/test_paths.h"

namespace {

using qel::missing_value;

// The pattern whose every directive has a strftime counterpart in the fixtures.
constexpr const char* all_directives = "%d|%m|%y|%Y|%j|%U|%W|%V|%G|%a|%A|%b|%B|%u|%w|%e";

// Both ends select English, so a test that switches the locale and then leaves early through a
// failed ASSERT still hands English to the next test. Every test here builds one of these before
// it calls a locale service.
struct LocaleHost : qeltest::TestHost {
    LocaleHost() { qelhost::locale_select(qelhost::LocaleKind::english); }
    ~LocaleHost() { qelhost::locale_select(qelhost::LocaleKind::english); }
};

// Reads a fixture of "number,text" lines after dropping one header line. A file that cannot be
// opened gives an empty list rather than an error, so the callers check the row count before they
// trust the comparison.
std::vector<std::pair<long long, std::string>> read_pairs(const char* name)
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/" + name);
    std::vector<std::pair<long long, std::string>> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        // Lines from a CRLF file keep their '\r' after getline in a text stream that does not
        // translate it; left in place it would make every expected text differ.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only the first comma splits the line, so the text part may hold commas of its own. Lines
        // without a comma are skipped.
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        rows.emplace_back(std::stoll(line.substr(0, comma)), line.substr(comma + 1));
    }
    return rows;
}

// Table-driven CRC-32 over the reflected polynomial. The complement on entry undoes the one on
// exit, so a result can be passed back in as crc to carry on: crc32(crc32(0, a), b) equals
// crc32(0, ab). The tests use this to checksum millions of lines without joining them; a new run
// starts from 0.
std::uint32_t crc32(std::uint32_t crc, const char* s, std::size_t n)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied or left out without a branch.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ table[(crc ^ static_cast<unsigned char>(s[i])) & 0xFFu];
    return ~crc;
}
std::uint32_t crc32(std::uint32_t crc, const std::string& s) { return crc32(crc, s.data(), s.size()); }

// Gives the formatted text, or the status in angle brackets when it is negative, so one string
// comparison covers both outcomes, as in "<-3>". The width must not exceed the 512 bytes of the
// local field.
std::string format_date(const char* pattern, double date, int* status = nullptr, int width = 200)
{
    char field[512];
    int length = width;
    const int rc = qel::zkfdate(field, &length, pattern, static_cast<int>(std::strlen(pattern)), date);
    if (status) *status = rc;
    if (rc < 0) return "<" + std::to_string(rc) + ">";
    // Status 1 means the text was cut to fill the field, so the whole width is text; with status 0
    // the call has replaced length by the length of the text.
    return std::string(field, static_cast<std::size_t>(rc == 1 ? width : length));
}

// Stricter than format_date: any status but 0, a cut text included, comes back in angle brackets.
// format_time does the same.
std::string format_datetime(const char* pattern, double dt)
{
    char field[200];
    int length = 200;
    const int rc = qel::zkfdttm(field, &length, pattern, static_cast<int>(std::strlen(pattern)), dt);
    return rc == 0 ? std::string(field, static_cast<std::size_t>(length)) : "<" + std::to_string(rc) + ">";
}

std::string format_time(const char* pattern, double t)
{
    char field[200];
    int length = 200;
    const int rc = qel::zkftime(field, &length, pattern, static_cast<int>(std::strlen(pattern)), t);
    return rc == 0 ? std::string(field, static_cast<std::size_t>(length)) : "<" + std::to_string(rc) + ">";
}

// Joins the field and the width word as it stands after the call, since zkfweek may write a
// shorter form than the field allows: width 6 gives "21W01/5". The field is filled with dots first
// so that a byte counted in the width but not written shows up in the comparison.
std::string week_text(const char* mode, int width, double date)
{
    char field[32];
    std::memset(field, '.', sizeof field);
    int w = width;
    qel::zkfweek(field, &w, mode, 0, date);
    return std::string(field, static_cast<std::size_t>(w < 0 ? 0 : w)) + "/" + std::to_string(w);
}

// Every day from 1582 to 9999, century by century, against the oracle's CRC of
// strftime's lines; the sampled and edge days first, so a difference reads plainly.
TEST(LocaleDates, EveryDayMatchesPythonStrftime)
{
    LocaleHost h;
    const auto days = read_pairs("dates_days.csv");
    ASSERT_GT(days.size(), 1000u);
    // ASSERT rather than EXPECT stops at the first wrong day; a systematic error would otherwise
    // print a message for each row.
    for (const auto& [day, text] : days) ASSERT_EQ(format_date(all_directives, static_cast<double>(day)), text) << "day " << day;

    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/dates_crc.csv");
    std::string line;
    std::getline(in, line);
    int blocks = 0;
    while (std::getline(in, line)) {
        long long first = 0, last = 0;
        unsigned long long want = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%lld,%llu", &first, &last, &want), 3);
        std::uint32_t crc = 0;
        char field[200];
        const int pattern_length = static_cast<int>(std::strlen(all_directives));
        for (long long d = first; d <= last; ++d) {
            // The length word is the field width going in and the text length coming out, so it is
            // set again for each day. One byte is held back for the newline put at field[length].
            int length = static_cast<int>(sizeof field) - 1;
            ASSERT_EQ(qel::zkfdate(field, &length, all_directives, pattern_length, static_cast<double>(d)), 0) << d;
            field[length] = '\n';
            // The newline is part of the checksum, so the block's value is that of all its lines
            // written one after another.
            crc = crc32(crc, field, static_cast<std::size_t>(length) + 1);
        }
        EXPECT_EQ(crc, static_cast<std::uint32_t>(want)) << "days " << first << " to " << last;
        ++blocks;
    }
    // Without this count a missing or shortened file would run the loop fewer times and still
    // pass. The 8418 years from 1582 to 9999 in steps of a hundred make 85 blocks.
    EXPECT_EQ(blocks, 85);
}

TEST(LocaleDates, TimesOfOneDayMatchPythonStrftime)
{
    LocaleHost h;
    const auto rows = read_pairs("dates_times.csv");
    ASSERT_GT(rows.size(), 100u);
    const double day = 14610;  // 1 January 2000
    for (const auto& [second, text] : rows) {
        // Rows with a negative key are not times. The text of the last row is used below as the
        // checksum of the whole day.
        if (second < 0) continue;
        EXPECT_EQ(format_datetime("%H|%M|%S|%I|%p", day * 86400 + static_cast<double>(second)), text) << second;
    }
    std::uint32_t crc = 0;
    for (int s = 0; s < 86400; ++s) crc = crc32(crc, format_datetime("%H|%M|%S|%I|%p", day * 86400 + s) + "\n");
    // The checksum is compared as decimal text because read_pairs keeps the second column as a
    // string.
    EXPECT_EQ(std::to_string(crc), rows.back().second);
}

TEST(LocaleDates, DirectiveEdgeCases)
{
    LocaleHost h;
    // 1 January 2021 separates the week rules: as a Friday it lies in ISO week 53 of 2020, so %V
    // %G %g give "53 2020 20", while %W and %U give 00 because no Monday or Sunday of the year has
    // come yet. 1 January 2007, a Monday, starts ISO week 1 but is still in %U week 00.
    const double d2021_01_01 = 22281, d2021_01_04 = 22284, d2007_01_01 = 17167;  // Fri, Mon, Mon
    struct Case {
        const char* pattern;
        double date;
        const char* want;
    } cases[] = {
        {"%Y-%m-%d", -138061, "1582-01-01"},
        {"%Y-%m-%d", -138062, "<-3>"},
        {"%Y-%m-%d", 6589336, "<-3>"},
        {"%Y-%m-%d", missing_value, "<-3>"},
        {"%d %D %#d %#D %E %e", 5 + 0.0, "06 06 6 6  6  6"},  // 6 January 1960
        {"%m %?M %N %O %#m", 0, "01 01 01  1 1"},
        {"%y %Y %?Y", 0, "60 1960 60"},
        {"%U %V %G %g", d2007_01_01, "00 01 2007 07"},
        {"%V %G %g %W %U", d2021_01_01, "53 2020 20 00 00"},
        {"%F|%C|", d2021_01_01, "Friday   |January  |"},
        {"%Q %q %?Q", d2021_01_04, "1st quarter Q1 Q1"},
        {"%J %j", d2021_01_04, "004 004"},
        {"100%% %Z%z", 0, "100% "},
        {"%K", 0, "<-2>"},
        {"%Y %K", 0, "<-2>"},
        {"%Y %", 0, "<-2>"},
        {"%#", 0, "<-2>"},
        {"%1", 0, "<-2>"},
        {"a?b %Y   ", 0, "a?b 1960"},
        // hour, minute and second of a date are missing: "**", never digits of a NaN
        {"%H:%M:%S %I %p", 0, "**:**:** ** **"},
    };
    // %F and %C pad names to nine characters, the length of Wednesday and September: "Friday"
    // gains three blanks. Blanks at the end of the pattern are dropped, but the one before %Z%z in
    // "100%% %Z%z" stays although both directives write nothing. Day -138061 is the first accepted
    // date; the day before gives -3.
    for (const auto& c : cases) EXPECT_EQ(format_date(c.pattern, c.date), c.want) << c.pattern;

    // a directive that fails writes nothing into the field
    char field[8];
    std::memset(field, '#', sizeof field);
    int length = 8;
    EXPECT_EQ(qel::zkfdate(field, &length, "%Y%K", 4, 0), -2);
    EXPECT_EQ(std::string(field, 8), "########");
    EXPECT_EQ(length, 8);
}

TEST(LocaleDates, HoursTwelveClockAndDurations)
{
    LocaleHost h;
    struct Case {
        double seconds;
        const char* pattern;
        const char* want;
    } cases[] = {
        {0, "%I %p", "12 AM"},          {12 * 3600, "%I %p", "12 PM"},
        {13 * 3600, "%I %p", "01 PM"},  {123 * 3600 + 4 * 60 + 5, "%H:%M:%S", "123:04:05"},
        {99 * 3600, "%H %#H", "99 99"}, {5 * 3600 + 7, "%#H:%M:%#S", "5:00:7"},
    };
    // Hours of a duration do not wrap at 24: 443045 seconds are "123:04:05". On the twelve-hour
    // clock, hours 0 and 12 both print as 12, and '#' drops the leading zero, so 18007 seconds
    // become "5:00:7".
    for (const auto& c : cases) EXPECT_EQ(format_time(c.pattern, c.seconds), c.want) << c.seconds;
    // A negative duration is refused, while the date-time calls below accept -1 as the last second
    // of 1959.
    EXPECT_EQ(format_time("%H", -1), "<-3>");
    EXPECT_EQ(format_time("%H", missing_value), "<-3>");
    // a date-time before 1960: the parts are floor-based
    EXPECT_EQ(format_datetime("%Y-%m-%d %H:%M:%S", -1), "1959-12-31 23:59:59");
    // -11928470400 is -138061 * 86400, the first second of 1582, so one second less is refused.
    // 569318630400 is 6589336 * 86400, which puts the upper limit at the same day that format_date
    // refuses.
    EXPECT_EQ(format_datetime("%Y", -11928470400.0), "1582");
    EXPECT_EQ(format_datetime("%Y", -11928470401.0), "<-3>");
    EXPECT_EQ(format_datetime("%Y", 569318630400.0), "<-3>");
}

// Years past 9999 write all their digits; the week text of such a year does not fit.
TEST(LocaleDates, FiveDigitYears)
{
    LocaleHost h;
    EXPECT_EQ(format_date("%Y %G %y", 2936550), "10000 9999 00");  // 1 January 10000, a Saturday
    // Day 2936552 is Monday 3 January 10000. The longest form would need twelve characters,
    // "10000-W01-01", so a field of eleven is filled with asterisks; the five-character form
    // carries only two year digits and still fits.
    EXPECT_EQ(week_text("V", 11, 2936552), "***********/11");
    EXPECT_EQ(week_text("V", 5, 2936552), "00W01/5");
}

TEST(LocaleDates, FieldWidthsAlignmentAndCuts)
{
    LocaleHost h;
    char field[16];
    // A negative width asks for right alignment in a field of that size: ten characters of text go
    // behind two blanks. The length comes back as 10, the text's own length, not 12.
    int length = -12;
    EXPECT_EQ(qel::zkfdate(field, &length, "%Y-%m-%d", 8, 0), 0);
    EXPECT_EQ(std::string(field, 12), "  1960-01-01");
    EXPECT_EQ(length, 10);
    // 12 characters into a field of 10: the first 10, status 1, the length word unchanged
    length = 10;
    EXPECT_EQ(qel::zkfdate(field, &length, "%Y-%m-%d %H", 11, 0), 1);
    EXPECT_EQ(std::string(field, 10), "1960-01-01");
    EXPECT_EQ(length, 10);
    // a null field gives the length the text would have
    EXPECT_EQ(qel::zkfdate(nullptr, &length, "%A %B", 5, 0), 14);
    // a pattern whose text would pass the 512-byte buffer is cut there
    std::string big(300, '%');
    for (std::size_t i = 1; i < big.size(); i += 2) big[i] = 'Y';  // 150 years of 4 digits
    std::vector<char> wide(700, '.');
    length = 700;
    // 512 bytes hold 128 years of four digits, so bytes 508 to 511 are the last "1960". The rest
    // of the 700-byte field is filled with blanks, which shows against the dots it held before.
    EXPECT_EQ(qel::zkfdate(wide.data(), &length, big.c_str(), static_cast<int>(big.size()), 0), 1);
    EXPECT_EQ(std::string(wide.data() + 508, 8), "1960    ");
    EXPECT_EQ(wide[699], ' ');
    // the pattern held by a locale item, and an item the locale lacks
    ASSERT_EQ(qel::zksetloc(200, "%d.%m.%Y", 8), 0);
    // The width must be set back before the next call: length still belongs to the 700-byte
    // buffer, and field has only 16 bytes.
    length = 10;
    // With a null pattern the next argument is no longer a pattern length but the number of the
    // locale item that holds the pattern.
    EXPECT_EQ(qel::zkfdate(field, &length, nullptr, 200, 0), 0);
    EXPECT_EQ(std::string(field, 10), "01.01.1960");
    EXPECT_EQ(qel::zkfdate(field, &length, nullptr, 201, 0), -1);
}

TEST(LocaleDates, LocalesNamesAndTheDoubleByteCut)
{
    LocaleHost h;
    qelhost::locale_select(qelhost::LocaleKind::comma_decimal);
    EXPECT_EQ(format_date("%A %B %p", 0), "fredag januar **");
    EXPECT_EQ(format_datetime("%I %p", 13 * 3600), "01 p.m.");
    // the English names through the locale handle while another locale is current
    char field[40];
    int length = 40;
    // The names come from the locale behind the handle and not from the selected one, which is
    // still the comma-decimal locale and would give its own names.
    ASSERT_EQ(qel::zkrfdttm(qelhost::locale_handle(qelhost::LocaleKind::english), field, &length, "%a %b", 5, 0), 0);
    EXPECT_EQ(std::string(field, static_cast<std::size_t>(length)), "Fri Jan");

    // a locale without month names writes "**" for them
    qelhost::locale_select(qelhost::LocaleKind::english);
    ASSERT_EQ(qelhost::host_wzsxplc(nullptr, 62, "", 0), 0);
    // Blanking item 62 empties %B alone. The blank between the directives is the pattern's own
    // text and stays, and %b still finds its short names.
    EXPECT_EQ(format_date("%B %b", 0), " Jan");
    EXPECT_EQ(format_date("%B %b", 335), " Dec");  // December reads a blank entry of the list

    qelhost::locale_select(qelhost::LocaleKind::double_byte);
    // "ab" then two double-byte characters: a cut at 3 keeps no half character
    const char pattern[] = "ab\x81\x41\x82\x42";
    char small[4] = {'.', '.', '.', '.'};
    // Byte 3 is the first half of a double-byte character, so it becomes a blank instead of a lone
    // 0x81. The dot in small[3] proves that nothing past the field is written. At width 4 the
    // first pair fits whole and is kept.
    length = 3;
    EXPECT_EQ(qel::zkfdate(small, &length, pattern, 6, 0), 1);
    EXPECT_EQ(std::string(small, 4), "ab .");
    length = 4;
    EXPECT_EQ(qel::zkfdate(small, &length, pattern, 6, 0), 1);
    EXPECT_EQ(std::string(small, 4), "ab\x81\x41");
    char moved[5];
    // The same rule holds for a plain move: four bytes into three keep one pair and a blank, and
    // four bytes into five keep both pairs and pad with a blank.
    qel::zkmove("\x81\x41\x82\x42", 4, moved, 3);
    EXPECT_EQ(std::string(moved, 3), "\x81\x41 ");
    qel::zkmove("\x81\x41\x82\x42", 4, moved, 5);
    EXPECT_EQ(std::string(moved, 5), "\x81\x41\x82\x42 ");
}

TEST(LocaleItems, GetLocWithFallbackVariantsAndCapacity)
{
    LocaleHost h;
    char field[8];
    // Returns "status:text" for one item, with "SIMPLEX" as the fallback for an item that is not
    // set. The text is taken by the length the call hands back, so the "-1:" expected for a bad
    // item number also shows that a failure sets the length to 0.
    auto get = [&](int item, int capacity) {
        std::memset(field, ' ', sizeof field);
        int length = capacity;
        const int rc = qel::zkgetloc(item, field, &length, "SIMPLEX", 7);
        return std::to_string(rc) + ":" + std::string(field, static_cast<std::size_t>(length));
    };
    EXPECT_EQ(get(19, 8), "0:SIMPLEX");
    // The capacity limits the fallback and a stored value alike: three characters of "SIMPLEX"
    // here, eight of "HELVETICABOLD" below, both with status 0.
    EXPECT_EQ(get(19, 3), "0:SIM");
    EXPECT_EQ(get(-1, 8), "-1:");
    ASSERT_EQ(qel::zksetloc(19, "HELVETICABOLD", 13), 0);
    EXPECT_EQ(get(19, 8), "0:HELVETIC");
    // Item 19 may hold two variants around a ';'. GSTYLE chooses between them: the second, "XYZW",
    // while it is on and the first, "ABC", once it is off.
    ASSERT_EQ(qel::zksetloc(19, "ABC;XYZW", 8), 0);
    EXPECT_EQ(get(19, 8), "0:XYZW");  // GSTYLE is on by default
    h.session.set_option("GSTYLE", "0", nullptr);
    EXPECT_EQ(get(19, 8), "0:ABC");
    // A ';' in first place separates nothing. GSTYLE is still off here, yet the whole ";XY" comes
    // back instead of an empty first variant.
    ASSERT_EQ(qel::zksetloc(19, ";XY", 3), 0);
    EXPECT_EQ(get(19, 8), "0:;XY");
    // a ';' in an item without variants is plain text
    ASSERT_EQ(qel::zksetloc(23, "A;B", 3), 0);
    EXPECT_EQ(get(23, 8), "0:A;B");
    // no fallback: an empty result
    int length = 8;
    EXPECT_EQ(qel::zkgetloc(24, field, &length, nullptr, 0), 0);
    EXPECT_EQ(length, 0);
}

TEST(LocaleWeeks, WeekNumbersAndWeekTexts)
{
    LocaleHost h;
    const double monday_2021_01_04 = 22284, sunday_2021_01_03 = 22283;
    struct Case {
        const char* mode;
        double date;
        double week;
    } weeks[] = {{"V", monday_2021_01_04, 1}, {"V", sunday_2021_01_03, 53}, {"U", sunday_2021_01_03, 1},
                 {"W", sunday_2021_01_03, 0}, {"W", monday_2021_01_04, 1},  {"u", sunday_2021_01_03, 1}};
    // Sunday 3 January 2021 gives a different number in each mode: 53 in V, since its ISO week
    // belongs to 2020; 1 in U, where the first Sunday opens week 1; and 0 in W, since no Monday
    // has come yet. The lower-case "u" reads as "U".
    for (const auto& c : weeks) {
        double week = 0;
        EXPECT_EQ(qel::zkweek(&week, 0, c.mode, 0, c.date), 0);
        // Only the whole part of the result is the week number under test.
        EXPECT_EQ(std::trunc(week), c.week) << c.mode << " " << c.date;
    }
    struct Text {
        const char* mode;
        int width;
        const char* want;
    } texts[] = {{"V", 2, "**/2"},           {"V", 0, "/0"},           {"V", 3, "W01/3"},           {"V", 6, "21W01/5"},
                 {"V", 8, "21W0101/7"},      {"V", 10, "2021W0101/9"}, {"V", 11, "2021-W01-01/11"}, {"U", 11, "2021-W01-02/11"},
                 {"W", 11, "2021-W01-01/11"}};
    // The longest form that fits the width is written and the width word becomes its length, so
    // width 10 gives the nine characters "2021W0101". Width 2 is too short for the smallest form
    // and gives asterisks. In mode U the Monday is day 02, because its weeks start on Sunday.
    for (const auto& t : texts) EXPECT_EQ(week_text(t.mode, t.width, monday_2021_01_04), t.want) << t.mode << t.width;
    EXPECT_EQ(week_text("V", 5, missing_value), "*****/5");
}

TEST(LocaleCalendar, HostCalendarServices)
{
    LocaleHost h;
    // Weekdays count from Sunday as 1, so Friday is 6.
    EXPECT_EQ(qel::zwekday(0), 6);  // a Friday
    // The value is year * 1000 + day of the year. 1960 has 366 days, numbered 0 to 365, so day 366
    // is the first of 1961.
    EXPECT_EQ(qel::zjuldat(366), 1961001.0);
    int y = 0, m = 0, d = 0;
    // Day 60 of 2000 is 29 February (31 + 29). 1900 was no leap year, so day 366 of it is refused
    // below, as is its 29 February.
    EXPECT_EQ(qel::zymdjul(2000060, &y, &m, &d), 0);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20000229);
    EXPECT_NE(qel::zymdjul(1900366, &y, &m, &d), 0);
    EXPECT_EQ(qel::zmdy(2, 29, 2000), 14669.0);
    EXPECT_TRUE(std::isnan(qel::zmdy(2, 29, 1900)));
    EXPECT_TRUE(std::isnan(qel::zmdy(13, 1, 2000)));
    EXPECT_EQ(qel::zmdy(1, 1, 19), qel::zmdy(1, 1, 2019));  // two-digit years: cutoff 1920
    EXPECT_EQ(qel::zmdy(1, 1, 20), qel::zmdy(1, 1, 1920));
    // The parts of a negative date-time are taken from the floor: -1 is 23:59:59 on day -1, not a
    // negative hour. The seconds keep their fraction, so -0.5 gives 59.5.
    EXPECT_EQ(qel::zhour(-1), 23.0);
    EXPECT_EQ(qel::zminute(-1), 59.0);
    EXPECT_EQ(qel::zsecond(-0.5), 59.5);
    EXPECT_EQ(qel::zdatprt(-1), -1.0);
    qelhost::calendar_fix_now(86400.0 * 3);
    EXPECT_EQ(qel::wzdttme(), 86400.0 * 3);
    // The missing value releases the fixed clock. Without this call later tests in the same
    // process would go on seeing 4 January 1960. The check that follows only asks for a time after
    // 60 years of 365 days, which falls in December 2019.
    qelhost::calendar_fix_now(missing_value);
    EXPECT_GT(qel::wzdttme(), 86400.0 * 365 * 60);
}

}  // namespace

namespace {

// Reading a week text back gives the day it was written from, every day of 1583-2100 in
// each mode (the V week texts are those checked against isocalendar above).
TEST(LocaleWeeks, WeekTextsReadBackToTheirDays)
{
    LocaleHost h;
    // In mode V, 1 January 1582 is a Friday whose week belongs to 1581, a year the reader refuses
    // in "1581-W01-01" below; the range starts one year later.
    const double first = -137696, last = 51501;  // 1 January 1583, 31 December 2100
    for (const char* mode : {"U", "W", "V"}) {
        for (double day = first; day <= last; ++day) {
            char field[11];
            // Width 11 selects the longest form, such as "2021-W01-01". It holds a four-digit
            // year, the week and the weekday, so the text names one day and no century has to be
            // guessed.
            int width = 11;
            ASSERT_EQ(qel::zkfweek(field, &width, mode, 0, day), 0);
            double date = 0;
            ASSERT_EQ(qel::zkifweek(field, width, mode, 0, &date), 0) << std::string(field, 11);
            ASSERT_EQ(date, day) << mode << " " << std::string(field, 11);
        }
    }
}

TEST(LocaleWeeks, WeekTextsThatCannotBeRead)
{
    LocaleHost h;
    // Texts such as "W0101" carry no year and take it from the clock, so the clock is fixed to
    // make 2021 the current year whenever the test runs.
    qelhost::calendar_fix_now(22284.0 * 86400);  // Monday 4 January 2021
    struct Case {
        const char* text;
        double entry;
        int status;
        double date;
    } cases[] = {
        {"2021-W01-01", 0, 0, 22284},
        {"21W0101", 0, 0, -14242},    // 1921 with the default cutoff 1900 (date.fromisocalendar)
        {"21W0101", 1950, 0, 22284},  // 2021 with the cutoff 1950
        {"W0101", 0, 0, 22284},       // the current year
        {"W01", 0, 0, 22284},         // day 0 becomes 1
        {"2021-01-01", 0, static_cast<int>(0x80000000u), 0},
        {"2021-W54-01", 0, 1, 0},
        {"1581-W01-01", 0, 1, 0},
        {"20x1-W01-01", 0, -1, 0},
        {"2021-W0", 0, -1, 0},
        {"2021-Wx1", 0, -1, 0},
    };
    for (const auto& c : cases) {
        // The last argument works both ways: on entry it holds the first year of the hundred that
        // two-digit years fall in, with 0 for the default, and on success it receives the day.
        // With 1950, "21" can only be 2021, as 1921 lies before the cutoff.
        double date = c.entry;
        EXPECT_EQ(qel::zkifweek(c.text, static_cast<int>(std::strlen(c.text)), "V", 0, &date), c.status) << c.text;
        // For failing texts only the status is checked: 1 for a week or year out of range, -1 for
        // a non-digit or a text that ends too soon.
        if (c.status == 0) {
            EXPECT_EQ(date, c.date) << c.text;
        }
    }
    // Releases the clock for the tests that follow.
    qelhost::calendar_fix_now(missing_value);
}

}  // namespace

namespace {

// Every day from 1582 to 9999 written and read back, by numbers and by month names.
TEST(LocaleParsing, EveryDayReadsBack)
{
    LocaleHost h;
    const double first = -138061, last = 2936549;  // 1 January 1582, 31 December 9999
    // The three patterns stress different things: fixed digits with separators, fields that touch
    // one another, and names of varying length with a weekday at the end.
    for (const char* pattern : {"%Y-%m-%d", "%d%b%Y", "%B %d, %Y %A"}) {
        const int pattern_length = static_cast<int>(std::strlen(pattern));
        for (double day = first; day <= last; ++day) {
            char field[64];
            int length = 64;
            ASSERT_EQ(qel::zkfdate(field, &length, pattern, pattern_length, day), 0);
            // Starting from the missing value, a NaN, makes the comparison fail if the reader
            // reports success without storing a date, because a NaN equals nothing.
            double back = missing_value;
            ASSERT_EQ(qel::zkpdate(field, length, pattern, pattern_length, &back), 0) << std::string(field, length);
            ASSERT_EQ(back, day) << std::string(field, static_cast<std::size_t>(length));
        }
    }
}

TEST(LocaleParsing, EverySecondOfADayReadsBack)
{
    LocaleHost h;
    // The twelve-hour pattern needs %p to read back; without it each hour and the one twelve hours
    // later would give the same text.
    for (const char* pattern : {"%H:%M:%S", "%I:%M:%S %p"}) {
        const int pattern_length = static_cast<int>(std::strlen(pattern));
        for (int s = 0; s < 86400; ++s) {
            char field[32];
            int length = 32;
            ASSERT_EQ(qel::zkftime(field, &length, pattern, pattern_length, s), 0);
            double back = missing_value;
            ASSERT_EQ(qel::zkptime(field, length, pattern, pattern_length, &back), 0) << std::string(field, length);
            ASSERT_EQ(back, s) << std::string(field, static_cast<std::size_t>(length));
        }
    }
    double dt = 0;
    ASSERT_EQ(qel::zkpdttm("1999-12-31 23:59:59", 19, "%Y-%m-%d %H:%M:%S", 17, &dt), 0);
    EXPECT_EQ(dt, 14610.0 * 86400 - 1);
}

TEST(LocaleParsing, TextsThatCannotBeRead)
{
    LocaleHost h;
    struct Case {
        const char* text;
        const char* pattern;
        int status;
        double date;
    } cases[] = {
        {"12/31/1999", "%N/%D/%Y", 0, 14609},
        {"12/31/99", "%N/%D/%y", 0, 14609},
        {"12/31/00", "%N/%D/%y", 0, 14975},  // year 00 of the two-digit directive is 2000
        {"13/01/1999", "%N/%D/%Y", -3, 0},   // month above 12
        {"02/30/1999", "%N/%D/%Y", -3, 0},   // no such day
        {"01/01/1581", "%N/%D/%Y", -3, 0},
        {"01/01/0000", "%N/%D/%Y", -3, 0},  // a four-digit year 0 is no year
        {"12-31-1999", "%N/%D/%Y", -3, 0},  // literal mismatch
        {"12/31/19", "%N/%D/%Y", -3, 0},    // text ends inside a directive
        {"1x/31/1999", "%N/%D/%Y", -3, 0},
        {"Janu 1999", "%B %Y", -3, 0},  // a name cut by the text's end
        {"01/01/1999", "%N/%D/%K", -3, 0},
        {"01/01/1999", "%N/%D/%", -3, 0},
        {"19990101", "%Y%m%d", 0, 14245},
        {"Dec 31 1999", "%b %d %Y", 0, 14609},
        {"31December 1999", "%d%C%Y", 0, 14609},
        {"31December1999", "%d%C%Y", -3, 0},      // the year's first digit lies inside the name's field
        {"31May      1999", "%d%C%Y", 0, 14395},  // C advances by the longest month name
    };
    for (const auto& c : cases) {
        // -99 marks a result that was not touched: a failed read must leave the caller's value as
        // it was, which the second check confirms.
        double date = -99;
        // %C takes nine characters whatever the name. In "31December1999" they are "December1",
        // which leaves only "999" for %Y and fails; "May" followed by six blanks fills the field
        // and the year is found.
        EXPECT_EQ(qel::zkpdate(c.text, static_cast<int>(std::strlen(c.text)), c.pattern, static_cast<int>(std::strlen(c.pattern)), &date),
                  c.status)
            << c.text << " " << c.pattern;
        EXPECT_EQ(date, c.status == 0 ? c.date : -99) << c.text;
    }
    struct TimeCase {
        const char* text;
        const char* pattern;
        int status;
        double seconds;
    } times[] = {
        {"13:30", "%H:%M", 0, 48600},    {"12:30 AM", "%I:%M %p", 0, 1800}, {"01:30 PM", "%I:%M %p", 0, 5400 + 43200},
        {"01:30 pm", "%I:%M %p", -3, 0},  // the locale's markers are compared as they are
        {"01:30 XM", "%I:%M %p", -3, 0}, {"1:30", "%H:%M", -3, 0},
    };
    for (const auto& c : times) {
        double t = -99;
        EXPECT_EQ(qel::zkptime(c.text, static_cast<int>(std::strlen(c.text)), c.pattern, static_cast<int>(std::strlen(c.pattern)), &t),
                  c.status)
            << c.text;
        EXPECT_EQ(t, c.status == 0 ? c.seconds : -99) << c.text;
    }
    // a pattern item the locale lacks
    double t = 0;
    // As in formatting, a null pattern turns the next argument into an item number.
    EXPECT_EQ(qel::zkptime("13:30", 5, nullptr, 250, &t), -1);
    // the comma-decimal locale's names and markers
    qelhost::locale_select(qelhost::LocaleKind::comma_decimal);
    double date = 0;
    EXPECT_EQ(qel::zkpdate("31. desember 1999", 17, "%d. %B %Y", 9, &date), 0);
    EXPECT_EQ(date, 14609);
    EXPECT_EQ(qel::zkptime("01:30 p.m.", 10, "%I:%M %p", 8, &t), 0);
    EXPECT_EQ(t, 5400 + 43200);
}

}  // namespace

namespace {

// One input and its outcome. value counts only when status is 0; for failures expected() works out
// what the result must be from the status code.
struct InformatCase {
    const char* text;
    int width;
    int decimals;
    int options;
    int status;
    double value;  // NaN: the missing value
};

// Runs one case and folds status and result into a string that is compared with the one from
// expected(). Text makes a missing result comparable, since a NaN never equals itself, and ten
// significant digits hide rounding in the last bits of values such as -123.45.
std::string run_informat(int (*informat)(qel::InformatRecord*), const InformatCase& c)
{
    // -99 shows whether the informat stored anything at all; expected() relies on the same number.
    double result = -99;
    qel::InformatRecord r{};
    r.width = c.width;
    r.decimals = c.decimals;
    r.text = c.text;
    r.text_length = static_cast<int>(std::strlen(c.text));
    r.result = &result;
    r.options = c.options;
    const int status = informat(&r);
    EXPECT_EQ(r.text, c.text);  // the record comes back pointing at the caller's text
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.decimals, c.decimals);
    char buffer[64];
    if (std::isnan(result)) std::snprintf(buffer, sizeof buffer, "%08x missing", static_cast<unsigned>(status));
    else std::snprintf(buffer, sizeof buffer, "%08x %.10g", static_cast<unsigned>(status), result);
    return buffer;
}

std::string expected(const InformatCase& c)
{
    // the width and decimals checks leave the result alone; every other failure leaves it missing
    const auto code = static_cast<unsigned>(c.status);
    // The codes 0x80002027 to 0x8000202a are the refusals of a bad width or decimals. The
    // comparison is made on the unsigned code because as an int these values are negative.
    const double value = c.status == 0 ? c.value : code >= 0x80002027u && code <= 0x8000202au ? -99.0 : missing_value;
    char buffer[64];
    if (std::isnan(value)) std::snprintf(buffer, sizeof buffer, "%08x missing", code);
    else std::snprintf(buffer, sizeof buffer, "%08x %.10g", code, value);
    return buffer;
}

TEST(LocaleInformats, CommaAndPercent)
{
    LocaleHost h;
    const double nan = missing_value;
    const InformatCase comma[] = {
        {"(1,234.5)", 9, 0, 0, 0, -1234.5},
        {" , ,  ", 6, 0, 0, 0, nan},
        {"1,234", 33, 0, 2, static_cast<int>(0x80002028u), 0},
        {"1,234", 0, 0, 2, static_cast<int>(0x80002027u), 0},
        {"1,234", 5, -1, 2, static_cast<int>(0x80002029u), 0},
        {"1,234", 5, 32, 2, static_cast<int>(0x8000202au), 0},
        {"1(2)", 4, 0, 0, static_cast<int>(0x8001d823u), 0},
        {"---", 3, 0, 0, static_cast<int>(0x8001d828u), 0},
        {"-12345", 6, 2, 0, 0, -123.45},    // implied decimals
        {"$1,234.5678", 6, 0, 0, 0, 1234},  // only the first w characters
        {"12-3", 4, 0, 0, 0, 123},          // read again without the dashes
        {"12x", 3, 0, 0, 1, 0},
    };
    // With no point in the text the decimals are implied: "-12345" with 2 gives -123.45. The width
    // limits what is read, so "$1,234.5678" at width 6 is only "$1,234".
    for (const auto& c : comma) EXPECT_EQ(run_informat(qel::zifmcma, c), expected(c)) << c.text;
    const InformatCase percent[] = {
        {"12.5%", 5, 0, 0, 0, 0.125},
        {"12.5", 4, 0, 0, 0, 12.5},
        {"(5%)", 4, 0, 0, 0, -0.05},
        {"12.5%", 4, 0, 0, 0, 12.5},  // the '%' lies past the width
        {"12.5%", 40, 0, 2, static_cast<int>(0x80002028u), 0},
    };
    // A '%' inside the width divides by 100; at width 4 "12.5%" loses its sign and stays 12.5.
    // Parentheses negate here too, so "(5%)" is -0.05.
    for (const auto& c : percent) EXPECT_EQ(run_informat(qel::zifmpct, c), expected(c)) << c.text;
}

TEST(LocaleInformats, LocaleConventions)
{
    LocaleHost h;
    const int numbers = qel::locale_number_conventions;
    // The lambda captures nothing so that it converts to the plain function pointer run_informat
    // takes; the item therefore has to be written out in the body. The lambdas below follow the
    // same rule.
    auto number = [](qel::InformatRecord* r) { return qel::zkifnum(0, 0, nullptr, qel::locale_number_conventions, r); };
    // English: '+' and '-' signs, apostrophes read as blanks
    const InformatCase english[] = {{"-1,234.5", 8, 0, 0, 0, -1234.5}, {"+1,234.5", 8, 0, 0, 0, 1234.5}, {"1'234", 5, 0, 0, 0, 1234}};
    for (const auto& c : english) EXPECT_EQ(run_informat(number, c), expected(c)) << c.text;
    const InformatCase money_english[] = {{"$(1,234.50)", 11, 0, 0, 0, -1234.5}, {"USD 12", 6, 0, 0, 0, 12}};
    // The item number chooses the currency form: 113 reads the "$" text and 114 the "USD" text.
    EXPECT_EQ(run_informat([](qel::InformatRecord* r) { return qel::zkifmny(0, 0, nullptr, 113, r); }, money_english[0]),
              expected(money_english[0]));
    EXPECT_EQ(run_informat([](qel::InformatRecord* r) { return qel::zkifmny(0, 0, nullptr, 114, r); }, money_english[1]),
              expected(money_english[1]));
    // an item without conventions, and a pointer argument
    double result = 0;
    qel::InformatRecord r{};
    r.text = "1";
    r.text_length = 1;
    r.width = 1;
    r.result = &result;
    EXPECT_EQ(qel::zkifnum(0, 0, nullptr, 62, &r), -1);
    EXPECT_EQ(qel::zkifnum(0, 0, &r, numbers, &r), -1);
    // The money reader does not accept the item of the number conventions, although zkifnum reads
    // with it above.
    EXPECT_EQ(qel::zkifmny(0, 0, nullptr, numbers, &r), -1);

    // comma decimal: "1.234,5" is 1234.5 (one mapping pass), percent and money too
    qelhost::locale_select(qelhost::LocaleKind::comma_decimal);
    const InformatCase comma[] = {
        {"1.234,5", 7, 0, 0, 0, 1234.5}, {"-1.234.567,25", 13, 0, 0, 0, -1234567.25}, {"1234", 4, 2, 0, 0, 1234}};  // no point: decimals 0
    // Implied decimals do not apply here: "1234" with decimals 2 stays 1234, whereas zifmcma turns
    // "-12345" with 2 into -123.45.
    for (const auto& c : comma) EXPECT_EQ(run_informat(number, c), expected(c)) << c.text;
    const InformatCase pct = {"12,5%", 5, 0, 0, 0, 0.125};
    EXPECT_EQ(run_informat([](qel::InformatRecord* rr) { return qel::zkifpct(0, 0, nullptr, qel::locale_number_conventions, rr); }, pct),
              expected(pct));
    const InformatCase kr = {"kr 1.234,50", 11, 0, 0, 0, 1234.5};
    EXPECT_EQ(run_informat([](qel::InformatRecord* rr) { return qel::zkifmny(0, 0, nullptr, 113, rr); }, kr), expected(kr));
}

}  // namespace
