// Formats, the file text of numbers and missing values, and the CSV record parser.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <random>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "qelhost/core/session.h"
#include "qelhost/data/csv.h"
#include "qelhost/data/formats.h"

namespace {

using namespace qelhost;

// Checks that numbers and missing values turn into fixed-width text and into file text and back,
// and that CSV text splits into records as expected. Most tests run a table of inputs through one
// function and compare with results beside them; where exactness matters they compare bit
// patterns, since a NaN is unequal even to itself and minus zero equals zero. Missing kinds are
// codes 1 to 28: '_' is 1, ordinary missing 2, 'A' to 'Z' 3 to 28. The CSV tests use the end
// offset of one record as the start of the next.
double special(char letter) { return letter == '_' ? qel::missing_of_code(1) : qel::missing_of_code(3 + (letter - 'A')); }

// The expected text is compared whole, so its leading blanks count and its length equals the
// width.
struct FormatCase {
    qel::FormatKind kind;
    double value;
    int width;
    // With format_none, 2 gives 1.5 two decimals ("1.50"), while 99 leaves the digits to the value
    // (2.25 stays "2.25").
    int decimals;
    const char* expected;
};

// Expected strings worked by hand from the rules: general = most significant digits that
// fit (fixed notation unless scientific shows more digits, at most 15 digits), fixed w.d
// falls back to fewer decimals and then to general, '*' when nothing fits.
TEST(DataFormats, NumbersUnderEachFormat)
{
    // In width 8 the point takes one place of 1234.5678, leaving seven digits: 1234.568. Fixed 6.2
    // would need nine characters for 123456.70 and eight for 123456.7, so no decimals remain:
    // 123457. Percent 5.2 would need six for 98.77%, so it drops to 98.8%. A small negative that
    // rounds to zero loses its minus sign. General writes the exponent without padding (1E+8), the
    // exponential format with two digits (1E+03).
    const FormatCase cases[] = {
        {qel::format_general, 1234.5678, 8, 0, "1234.568"},
        {qel::format_general, 0.1 + 0.2, 12, 0, "         0.3"},
        {qel::format_general, 1e10, 6, 0, " 1E+10"},
        {qel::format_general, -0.000123456, 8, 0, "-1.23E-4"},
        {qel::format_general, 123456789, 5, 0, " 1E+8"},
        {qel::format_general, 0.0, 4, 0, "   0"},
        {qel::format_general, -5, 1, 0, "*"},
        {qel::format_general, 1.0 / 3.0, 12, 0, "0.3333333333"},
        {qel::format_general, 123456789012.0, 12, 0, "123456789012"},
        {qel::format_general, -2.0, 3, 0, " -2"},
        {qel::format_fixed, 3.14159, 8, 3, "   3.142"},
        {qel::format_fixed, -0.0004, 6, 2, "  0.00"},
        {qel::format_fixed, 123456.7, 6, 2, "123457"},
        {qel::format_fixed, -12.345, 7, 1, "  -12.3"},
        {qel::format_fixed, 1e20, 8, 2, "   1E+20"},
        {qel::format_exponential, 1234.56, 10, 3, " 1.235E+03"},
        {qel::format_exponential, -0.00012, 10, 2, " -1.20E-04"},
        {qel::format_exponential, 1234.56, 6, 3, " 1E+03"},
        {qel::format_percent, 0.1234, 8, 1, "   12.3%"},
        {qel::format_percent, -0.5, 5, 0, " -50%"},
        {qel::format_percent, 0.98765, 5, 2, "98.8%"},
        {qel::format_none, 1.5, 6, 2, "  1.50"},
        {qel::format_none, 2.25, 6, 99, "  2.25"},
    };
    for (const auto& c : cases) {
        std::string s = format_value(c.value, c.kind, c.width, c.decimals);
        EXPECT_EQ(s, c.expected) << "kind " << c.kind << " value " << c.value << " w " << c.width << " d " << c.decimals;
    }
}

TEST(DataFormats, MissingValuesPrintAsTheirLetter)
{
    for (auto kind : {qel::format_general, qel::format_fixed, qel::format_exponential, qel::format_percent}) {
        EXPECT_EQ(format_value(qel::missing_value, kind, 5, 2), "    .");
        EXPECT_EQ(format_value(special('A'), kind, 5, 2), "    A");
        EXPECT_EQ(format_value(special('Z'), kind, 3, 2), "  Z");
        // The '_' kind prints as a blank, so its field looks empty; only its file text "._" shows
        // which kind it is.
        EXPECT_EQ(format_value(special('_'), kind, 4, 2), "    ");
        // any other NaN is ordinary missing; infinities print as missing too
        EXPECT_EQ(format_value(std::bit_cast<double>(0x7FF8000000000001ull), kind, 2, 0), " .");
        EXPECT_EQ(format_value(1.0 / 0.0, kind, 2, 0), " .");
    }
    // Character values sit at the left and are cut on the right, whereas numbers sit at the right
    // of their field.
    EXPECT_EQ(format_character("abc", 5), "abc  ");
    EXPECT_EQ(format_character("abcdef", 4), "abcd");
}

TEST(DataFormats, FormatNamesParseAndPrintBack)
{
    struct Case {
        const char* text;
        bool ok;
        qel::FormatKind kind;
        int width;
        int decimals;
        // The normalised spelling, which can differ from the text read: "F10.2" comes back as
        // "10.2".
        const char* back;
    };
    // Names are read in either case and the closing point may be left out, as in "best8". "E10."
    // gets 3 decimals by default, and they show when it is printed back. Among the refused texts
    // are a missing width ("F.2"), more decimals than the width (8.9) and decimals on BEST.
    const Case cases[] = {
        {"BEST12.", true, qel::format_general, 12, 0, "BEST12."},
        {"best8", true, qel::format_general, 8, 0, "BEST8."},
        {"8.3", true, qel::format_fixed, 8, 3, "8.3"},
        {"F10.2", true, qel::format_fixed, 10, 2, "10.2"},
        {"E10.", true, qel::format_exponential, 10, 3, "E10.3"},
        {"PERCENT8.1", true, qel::format_percent, 8, 1, "PERCENT8.1"},
        {"$20.", true, qel::format_character, 20, 0, "$20."},
        {"FOO8.", false, qel::format_none, 0, 0, ""},
        {"BEST12.3", false, qel::format_none, 0, 0, ""},
        {"F.2", false, qel::format_none, 0, 0, ""},
        {"8.9", false, qel::format_none, 0, 0, ""},
        {"9999.", false, qel::format_none, 0, 0, ""},
        {"8.x", false, qel::format_none, 0, 0, ""},
    };
    for (const auto& c : cases) {
        FormatSpec f;
        std::string error;
        EXPECT_EQ(parse_format(c.text, &f, &error), c.ok) << c.text;
        // After a refusal only the message is checked; the contents of f are not relied on.
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_EQ(f.width, c.width) << c.text;
        EXPECT_EQ(f.decimals, c.decimals) << c.text;
        EXPECT_EQ(format_text(f), c.back) << c.text;
    }
}

TEST(DataFormats, NumbersRoundTripThroughTheirFileTextExactly)
{
    // The edges of the double range: the smallest subnormal, the smallest normal and the largest
    // finite value, besides minus zero and 0.30000000000000004, which needs all 17 digits to be
    // told from 0.3.
    const double values[] = {0.1,
                             1.0 / 3.0,
                             -2.5e-300,
                             4.9406564584124654e-324,
                             2.2250738585072014e-308,
                             1.7976931348623157e308,
                             -0.0,
                             123456789012345678.0,
                             0.30000000000000004,
                             1e22,
                             100};
    for (double v : values) {
        std::string text = number_file_text(v);
        double back = 0;
        ASSERT_EQ(parse_number_cell(text, &back), CellKind::number) << text;
        // Comparing with == would let a lost sign on -0.0 pass.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << text;
    }
    // The text is as short as the value allows: no padding, no added point, and no digits of 0.1
    // beyond those needed to read it back.
    EXPECT_EQ(number_file_text(100), "100");
    EXPECT_EQ(number_file_text(0.1), "0.1");
}

// Short plain decimals take a faster path than longer texts: every one must read as strtod
// reads it, bit for bit, around the 15-digit edge too.
TEST(DataFormats, DecimalsReadAsStrtodReadsThem)
{
    // 9007199254740993 is 2^53 + 1 and lies halfway between two doubles, as does
    // -4503599627370497.5; both must round to the even neighbour. A whole number of up to 15
    // digits is below 2^53 and so is held exactly, which is no longer certain for 16 digits.
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "5.",
                                      ".5",
                                      "-.5",
                                      "007",
                                      "0.1",
                                      "-2.675",
                                      "999999999999999",
                                      "99999999999999.9",
                                      "9999999999999999",
                                      "0.000000000000001",
                                      "0.0000000000000001",
                                      "123456789.012345",
                                      "1234567890.123456",
                                      "9007199254740993",
                                      "-4503599627370497.5",
                                      "1.5e3",
                                      "12.5000"};
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937_64 random(3);
    for (int i = 0; i < 20000; ++i) {
        std::string t = random() % 2 ? "-" : "";
        // Lengths run from 1 to 17 digits, on both sides of the 15-digit edge. A point position of
        // 0 gives a text such as ".5"; a position equal to digits is never reached in the loop, so
        // that text has no point.
        const int digits = 1 + static_cast<int>(random() % 17), point = static_cast<int>(random() % static_cast<unsigned>(digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point) t += '.';
            t += static_cast<char>('0' + random() % 10);
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        double back = 0;
        ASSERT_EQ(parse_number_cell(t, &back), CellKind::number) << t;
        const double expected = std::strtod(t.c_str(), nullptr);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(expected)) << t;
    }
}

TEST(DataFormats, MissingKindsKeepTheirBitPatterns)
{
    struct Case {
        const char* cell;
        int code;
    };
    // The code is 3 plus the letter's place after 'A', in either case: ".m" is 3 + 12 = 15. Blanks
    // around a cell are ignored, and an empty cell, a lone point and "NA" all mean ordinary
    // missing.
    const Case cases[] = {{"", 2}, {".", 2}, {" . ", 2}, {"NA", 2}, {" NA ", 2}, {"._", 1}, {".A", 3}, {".a", 3}, {".Z", 28}, {".m", 15}};
    for (const auto& c : cases) {
        double v = 0;
        ASSERT_EQ(parse_number_cell(c.cell, &v), CellKind::missing) << c.cell;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(qel::missing_of_code(c.code))) << c.cell;
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(qel::missing_of_code(2)), qel::missing_value_bits);
    // each kind's file text reads back to the same bits
    for (int code = 1; code <= 28; ++code) {
        double m = qel::missing_of_code(code);
        double back = 0;
        ASSERT_EQ(parse_number_cell(number_file_text(m), &back), CellKind::missing);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(m)) << code;
    }
    // Ordinary missing is written as an empty cell, not as a point, though both read back as code
    // 2.
    EXPECT_EQ(number_file_text(qel::missing_value), "");
    EXPECT_EQ(number_file_text(special('_')), "._");
    EXPECT_EQ(number_file_text(special('Q')), ".Q");
    // An infinity has no file text of its own: it is written as an empty cell and so would read
    // back as ordinary missing.
    EXPECT_EQ(number_file_text(1.0 / 0.0), "");
}

TEST(DataFormats, TextsThatAreNotNumbers)
{
    // strtod accepts "inf", "nan" and "0x10", so the cell parser has to refuse them itself.
    // "1e999" is refused because it overflows, and "na" because only the capital spelling means
    // missing.
    for (const char* cell :
         {"abc", "inf", "-inf", "nan", "1e999", "+-1", "0x10", "1.5.2", "1 2", ".AB", "..", "+", "-", "na", "N/A", "NAN"}) {
        double v = 0;
        EXPECT_EQ(parse_number_cell(cell, &v), CellKind::not_a_number) << cell;
    }
    double v = 0;
    EXPECT_EQ(parse_number_cell(" +12.5e1 ", &v), CellKind::number);
    EXPECT_EQ(v, 125.0);
}

TEST(DataFormats, HostRoutinesFillWholeFields)
{
    std::ostringstream log;
    Session session(&log, nullptr);
    // The table belongs to the session, so the session must outlive every call made through r.
    const qel::HostRoutines& r = *session.gcb()->routines;
    char field[16];
    // The length is passed in because the routines add no terminating zero.
    auto text = [&](int n) { return std::string(field, static_cast<std::size_t>(n)); };
    // The filler shows a write past the field: the ninth character must still be '#' after a call
    // of width 8.
    std::memset(field, '#', sizeof field);
    // A negative width means left-aligned in that many characters, and the result is the width
    // without its sign.
    EXPECT_EQ(r.xpfs(3.14159, field, -8, 2), 8);
    EXPECT_EQ(text(9), "3.14    #");
    EXPECT_EQ(r.xpfs(2.5, field, 6, 99), 6);
    EXPECT_EQ(text(6), "   2.5");
    EXPECT_EQ(r.xpfs(qel::missing_value, field, -4, 99), 4);
    EXPECT_EQ(text(4), ".   ");
    // negative decimals: the exponential form with that many decimals (fewer when the
    // field is too narrow); 100 and above: a format word
    EXPECT_EQ(r.xpfs(12345.678, field, -10, -3), 10);
    EXPECT_EQ(text(10), "1.235E+04 ");
    // Seven decimals would need 14 characters; the field of 8 leaves room for one.
    EXPECT_EQ(r.xpfs(-0.000123, field, 8, -7), 8);
    EXPECT_EQ(text(8), "-1.2E-04");
    EXPECT_EQ(r.xpfs(0.25, field, 6, 100 + qel::format_percent), 6);
    EXPECT_EQ(text(6), "   25%");
    EXPECT_EQ(r.xpils(42, field, 8), 8);
    EXPECT_EQ(text(8), "      42");
    // Integers have no scientific fallback: one that does not fit fills the whole field with
    // stars.
    EXPECT_EQ(r.xpils(-123456789, field, 4), 4);
    EXPECT_EQ(text(4), "****");
    // Here the format word is an argument of its own, not added to the decimals as in xpfs.
    EXPECT_EQ(r.xfxpn(0.25, 6, 0, qel::format_percent, field), 6);
    EXPECT_EQ(text(6), "   25%");
    // an unknown format word reads as "no format": fixed w.d
    EXPECT_EQ(r.xfxpn(1.5, 6, 2, 57, field), 6);
    EXPECT_EQ(text(6), "  1.50");
    EXPECT_EQ(r.xfxpn(1.5, 0, 2, 0, field), 0);
}

// ---- CSV records ----

std::vector<std::string> fields_of(const qelhost::CsvRecord& r)
{
    // The strings are copies, so the result stays valid when the same record is filled again.
    std::vector<std::string> out;
    for (auto f : r.fields) out.emplace_back(f);
    return out;
}

TEST(DataCsv, QuotingCommasQuotesAndLineEnds)
{
    // The quoted line end belongs to its field, so the first record spans two lines and counts 2.
    // Its last comma, just before the carriage return, opens a fifth, empty field.
    const std::string text = "a,\"b,c\",\"d\"\"e\",\"line1\nline2\",\r\nlast,\"\",x\n";
    CsvRecord rec;
    std::size_t next = 0;
    int lines = 0;
    ASSERT_EQ(parse_csv_record(text.data(), text.size(), 0, &rec, &next, &lines), CsvStatus::ok);
    EXPECT_EQ(fields_of(rec), (std::vector<std::string>{"a", "b,c", "d\"e", "line1\nline2", ""}));
    EXPECT_EQ(lines, 2);
    ASSERT_EQ(parse_csv_record(text.data(), text.size(), next, &rec, &next, &lines), CsvStatus::ok);
    EXPECT_EQ(fields_of(rec), (std::vector<std::string>{"last", "", "x"}));
    // At the end of the text the parser reports the end rather than one more empty record.
    EXPECT_EQ(parse_csv_record(text.data(), text.size(), next, &rec, &next, &lines), CsvStatus::end);

    // Inside quotes a line end is data, so an unclosed quote runs on to the end of the text.
    const std::string open_quote = "a,\"never closed\n";
    EXPECT_EQ(parse_csv_record(open_quote.data(), open_quote.size(), 0, &rec, &next, &lines), CsvStatus::unterminated_quote);
    const std::string after = "\"ab\"c,d\n";
    EXPECT_EQ(parse_csv_record(after.data(), after.size(), 0, &rec, &next, &lines), CsvStatus::text_after_quote);
    // no final line end, and a final comma
    const std::string bare = "1,2,";
    ASSERT_EQ(parse_csv_record(bare.data(), bare.size(), 0, &rec, &next, &lines), CsvStatus::ok);
    EXPECT_EQ(fields_of(rec), (std::vector<std::string>{"1", "2", ""}));
}

// Records without quotes, beside quoted ones, with carriage returns, empty fields and
// lines, and the file's last line with and without its line end.
TEST(DataCsv, RecordsSplitAsWrittenWithLineCounts)
{
    struct Case {
        std::string text;
        std::vector<std::vector<std::string>> records;
        // Line ends passed by each record, those inside quotes included; a last record without one
        // counts 0.
        std::vector<int> lines;
    };
    // A carriage return before a comma is dropped outside quotes, an empty line is a record with
    // one empty field, and a quote that does not start its field is an ordinary character.
    const std::vector<Case> cases = {
        {"x,g\n1.5,2\n", {{"x", "g"}, {"1.5", "2"}}, {1, 1}},
        {"a\r,b\r\n,\n", {{"a", "b"}, {"", ""}}, {1, 1}},
        {"\n\nlast", {{""}, {""}, {"last"}}, {1, 1, 0}},
        {"1,,3,", {{"1", "", "3", ""}}, {0}},
        {"ab\"c,d\n\"e,f\",g\nh,\"\"\n", {{"ab\"c", "d"}, {"e,f", "g"}, {"h", ""}}, {1, 1, 1}},
        {"p,q\r\n\"two\nlines\",r\ns,t", {{"p", "q"}, {"two\nlines", "r"}, {"s", "t"}}, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        CsvRecord rec;
        std::size_t offset = 0, next = 0;
        int lines = 0;
        for (std::size_t r = 0; r < c.records.size(); ++r) {
            ASSERT_EQ(parse_csv_record(c.text.data(), c.text.size(), offset, &rec, &next, &lines), CsvStatus::ok)
                << c.text << " record " << r;
            EXPECT_EQ(fields_of(rec), c.records[r]) << c.text << " record " << r;
            EXPECT_EQ(lines, c.lines[r]) << c.text << " record " << r;
            // Each record must move the offset forward, or a caller looping over the text would
            // never finish.
            ASSERT_GT(next, offset);
            offset = next;
        }
        EXPECT_EQ(offset, c.text.size()) << c.text;
        EXPECT_EQ(parse_csv_record(c.text.data(), c.text.size(), offset, &rec, &next, &lines), CsvStatus::end) << c.text;
    }
}

TEST(DataCsv, WrittenFieldsReadBack)
{
    // Each value but the first holds something that could be lost or split in writing: a
    // separator, a quote, a line end, a leading blank, nothing at all, or a carriage return.
    const std::vector<std::string> values = {"plain", "with,comma", "with \"quote\"", "two\nlines", " lead", "", "cr\rhere"};
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // append_csv_field writes only the field, so separators and the line end are added here.
        if (i) line += ',';
        append_csv_field(&line, values[i]);
    }
    line += '\n';
    CsvRecord rec;
    std::size_t next = 0;
    int lines = 0;
    ASSERT_EQ(parse_csv_record(line.data(), line.size(), 0, &rec, &next, &lines), CsvStatus::ok);
    EXPECT_EQ(fields_of(rec), values);
    // The whole text is one record, although one of its fields contains a line end.
    EXPECT_EQ(next, line.size());
}

}  // namespace
