// Output delivery, host side: number formatting of table cells, HTML escaping, links and
// the atomic report file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "host/missing.h"
#include "qelhost/core/messages.h"
#include "qelhost/core/session.h"
#include "qelhost/core/whole_file.h"
#include "qelhost/qds/format.h"
#include "qelhost/qds/html.h"
#include "tests/support/html_check.h"

namespace {

using qelhost::NumberFormat;

struct FormatCase {
    double value;
    NumberFormat format;
    const char* expected;
};

TEST(QdsFormat, NumbersByWidthDecimalsAndPrecision)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FormatCase cases[] = {
        // best fit (no decimals given, or 99): as many digits as the width holds
        {12.3456789, {8, -1, 0}, "12.34568"},
        {2.8722813232690143, {10, 99, 0}, "2.87228132"},
        {55.0, {10, 99, 0}, "55"},
        {-1234.5678, {8, -1, 0}, "-1234.57"},
        {0.5, {8, -1, 0}, "0.5"},
        {0.0, {8, 99, 0}, "0"},
        {0.00012345, {8, -1, 0}, "0.000123"},         // a fraction: fixed while it keeps three digits
        {1e-20, {8, -1, 0}, "1E-20"},                 // fixed would show nothing
        {123456789012.0, {8, -1, 0}, "1.234568E11"},  // too wide for fixed: the digits 8 characters give 1.234568
        {9.9999999, {4, -1, 0}, "10"},                // rounding carries into a new digit
        {99999.5, {5, -1, 0}, "1E5"},
        {-12345.0, {3, -1, 0}, "-1E4"},  // nothing fits: the one digit the width gives
        {12.0, {0, -1, 0}, "12"},        // default width
        // fixed decimals keep their zeros; too wide falls back to best fit
        {3.14159, {8, 2, 0}, "3.14"},
        {2.5, {8, 2, 0}, "2.50"},
        {123.456, {4, 2, 0}, "123"},
        // precision codes: the least number of significant digits a value keeps
        {12.3456789, {12, 6, 5}, "12.345679"},
        {0.000012345, {12, 6, 5}, "1.2345E-5"},
        {0.0000123456, {8, -1, 3}, "1.23456E-5"},
        {0.0123, {8, -1, 2}, "0.0123"},
        // missing values by kind, and the infinities
        {qel::missing_value, {8, 2, 0}, "."},
        {nan, {8, 2, 0}, "."},
        {qel::missing_of_code(3), {8, 2, 0}, "A"},
        {qel::missing_of_code(28), {8, 2, 0}, "Z"},
        {qel::missing_of_code(1), {8, 2, 0}, ""},
        {std::numeric_limits<double>::infinity(), {8, 2, 0}, "Inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qelhost::format_number_cell(c.value, c.format), c.expected)
            << c.value << " w" << c.format.width << " d" << c.format.decimals << " p" << c.format.precision;
    }
}

// The number-width routine through the host's routine vector: width and decimals widened
// over values in turn, from width 1 and no decimals, at most 9 decimals and 15 wide.
TEST(QdsFormat, NumberWidthRoutineWidensToShowEachValueInFull)
{
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    const qel::HostRoutines& routines = *session.gcb()->routines;
    ASSERT_NE(routines.zfmtv, nullptr);
    struct Case {
        std::vector<double> values;
        int width, decimals, code;  // after the last value; code: the last call's result
    };
    const Case cases[] = {
        {{1000000.2}, 9, 1, 0},
        {{1000000.25}, 10, 2, 0},
        {{1000000.5}, 9, 1, 0},
        {{-0.000123456}, 12, 9, 0},
        {{123456789012.0}, 12, 0, 0},
        {{1e-10}, 11, 9, 1},                  // more than 9 decimals: E notation only
        {{1234567890123456789.0}, 15, 0, 1},  // wider than 15
        {{qel::missing_value}, 1, 0, 0},      // missing values of every kind change nothing
        {{qel::missing_of_code(3)}, 1, 0, 0},
        {{qel::missing_of_code(1)}, 1, 0, 0},
        // over several values: the widest integer part and the most decimals together
        {{123.0, 0.5}, 5, 1, 0},         // "123.0"
        {{123.0, 0.5, -7.25}, 6, 2, 0},  // "123.00", "-7.25"
        {{-5.0, 0.25}, 5, 2, 0},         // "-5.00"
    };
    for (const auto& c : cases) {
        int width = 1, decimals = 0, code = -1;
        for (double v : c.values) code = routines.zfmtv(v, 1, 9, 15, &width, &decimals);
        EXPECT_EQ(width, c.width) << c.values.back();
        EXPECT_EQ(decimals, c.decimals) << c.values.back();
        EXPECT_EQ(code, c.code) << c.values.back();
    }
}

// Each printed number reads back nearer its own value than any other value of its column.
void expect_distinguishable(const std::vector<qelhost::NumberCell>& cells, const std::vector<std::string>& texts)
{
    ASSERT_EQ(texts.size(), cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (qel::is_missing(cells[i].value)) continue;
        const double shown = std::stod(texts[i]);
        for (std::size_t j = 0; j < cells.size(); ++j) {
            // values that agree to 1 part in 1e9 are one value
            if (qel::is_missing(cells[j].value) || std::fabs(cells[j].value - cells[i].value) <= 1e-9 * std::fabs(cells[i].value)) continue;
            EXPECT_LT(std::fabs(shown - cells[i].value), std::fabs(shown - cells[j].value))
                << texts[i] << " for " << cells[i].value << " against " << cells[j].value;
        }
    }
}

TEST(QdsFormat, ColumnsKeepTheDigitsThatTellValuesApart)
{
    using qelhost::NumberCell;
    const NumberFormat limits{8, -1, 3};  // the width and precision of the specification limits
    struct Case {
        const char* what;
        std::vector<NumberCell> cells;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"values a user writes, wider than the column",
         {{1000000.2, limits},
          {1000000.25, limits},
          {1000000.5, limits},
          {1e-10, limits},
          {-0.000123456, limits},
          {123456789012.0, limits},
          {qel::missing_value, limits},
          {qel::missing_of_code(3), limits},
          {qel::missing_of_code(1), limits}},
         {"1000000.2", "1000000.25", "1000000.5", "1E-10", "-1.23456E-4", "123456789012", ".", "A", ""}},
        {"computed values that fit keep their text",
         {{5.0 / 6.0, limits}, {2.0 / 3.0, limits}, {1.0, limits}, {0.7453559924999299, limits}},
         {"0.833333", "0.666667", "1", "0.745356"}},
        {"long values that print alike get the digits that part them",
         {{0.83333331, limits}, {0.83333332, limits}, {0.5, limits}},
         {"0.83333331", "0.83333332", "0.5"}},
        {"a mean one rounding away from the median counts as the same value",
         {{1001000200.2 / 1001.0, limits}, {1000000.2, limits}, {1000000.1, limits}},
         {"1000000.2", "1000000.2", "1000000.1"}},
        {"declared decimals stay; only width is added",
         {{3.14159, {8, 2, 0}}, {2.71828, {8, 2, 0}}, {1000000.25, {8, 2, 0}}},
         {"3.14", "2.72", "1000000.25"}},
    };
    for (const auto& c : cases) {
        const auto texts = qelhost::format_number_column(c.cells);
        EXPECT_EQ(texts, c.expected) << c.what;
        if (std::string(c.what).rfind("declared", 0) != 0) expect_distinguishable(c.cells, texts);
    }
}

// A number shows the same significant digits in any unit: the values of a sample in its own
// unit, in units 1e-9, 1e-6 and 1e3 times as large, through best fit in the widths the
// tables use (a column of limits, the moments, the basic measures) and the log's numbers.
// At an origin of 1e9 the log keeps a value's digits, and a column the digits that tell its
// values apart.
// The significant digits of a number's text: those of its mantissa, trailing zeros left out
// (2026585180 has 9, as 2.02658518).
int digits_of(const std::string& text)
{
    std::string d;
    for (char c : text) {
        if (c == 'E' || c == 'e') break;
        if (c >= '0' && c <= '9' && !(d.empty() && c == '0')) d += c;
    }
    while (!d.empty() && d.back() == '0') d.pop_back();
    return static_cast<int>(d.size());
}

TEST(QdsFormat, NumbersShowTheSameDigitsInAnyUnitAndOrigin)
{
    const double sample[] = {1.6205945821, 2.02658518, 9.96959, 1.97923017, 4.0021, 13.4351, 5.5266412, 7.20517, -1.8816294, 12.923222};
    const NumberFormat formats[] = {{6, 99, 5}, {8, -1, 0}, {10, 99, 0}, {12, 99, 0}, {10, -1, 3}};
    const double scales[] = {1e-9, 1e-6, 1e3, 1e9};
    for (const NumberFormat& f : formats)
        for (double x : sample) {
            const std::string own = qelhost::format_number_cell(x, f);
            for (double b : scales) {
                const std::string other = qelhost::format_number_cell(x * b, f);
                // a whole number that fills the width has the point's place for one more
                EXPECT_GE(digits_of(other), digits_of(own))
                    << own << " in w" << f.width << " p" << f.precision << " is " << other << " at scale " << b;
                EXPECT_LE(digits_of(other), digits_of(own) + (other.find_first_of(".E") == std::string::npos ? 1 : 0))
                    << own << " in w" << f.width << " p" << f.precision << " is " << other << " at scale " << b;
                EXPECT_NEAR(std::stod(other) / b, x, std::pow(10.0, 1 - qelhost::significant_digits(other)) * std::fabs(x)) << other;
            }
            const std::string logged = qelhost::format_number(x);
            for (double b : scales)
                EXPECT_EQ(digits_of(qelhost::format_number(x * b)), digits_of(logged))
                    << logged << " is " << qelhost::format_number(x * b) << " at scale " << b;
        }
    // a value of the data at an origin of 1e9 keeps its decimals in the log
    EXPECT_EQ(qelhost::format_number(1000000046.9984), "1000000046.9984");
    EXPECT_EQ(qelhost::format_number(46.9984), "46.9984");
    // limits at an origin of 1e9 and 1e18 (seven digits of spread) read apart in their column
    for (double origin : {1e9, 1e18}) {
        std::vector<qelhost::NumberCell> column;
        for (double x : sample) column.push_back({origin + x * origin * 1e-9, {10, -1, 3}});
        const auto texts = qelhost::format_number_column(column);
        expect_distinguishable(column, texts);
    }
}

// A location number with its data's spread keeps at a far origin the decimals it shows at
// origin 0 (where it is about ten spreads), up to 15 significant digits; it never loses any.
TEST(QdsFormat, LocationNumbersKeepTheDecimalsOfTheirSpread)
{
    NumberFormat limits{6, 99, 5};
    NumberFormat quantiles{12, 11, 5};
    NumberFormat mean{10, 99, 0};
    struct SpreadCase {
        double value;
        NumberFormat format;
        double spread;
        const char* expected;
    };
    const SpreadCase cases[] = {
        {5.0874, limits, 0.1019, "5.0874"},  // origin 0: as without the spread
        {1000000005.0874, limits, 0.1019, "1000000005.0874"},
        {1000005.0874, limits, 0.1019, "1000005.0874"},
        {-1000005.0874, limits, 0.1019, "-1000005.0874"},
        {5.0874e-3, limits, 0.1019e-3, "0.0050874"},
        {1000000.0050874, limits, 0.1019e-3, "1000000.0050874"},
        {1000000005.0874, limits, 0.0, "1E9"},  // without a spread: the width's five digits
        {1000000005.0874, limits, qel::missing_value, "1E9"},
        {1000000004.99172333, mean, 0.1019, "1000000004.99172"},  // 15 significant digits at most
        {1e17 + 64.0, mean, 0.1019, "1E17"},                      // none held: as without the spread
        {1000000005.2189, quantiles, 0.1019, "1000000005.2189"},
        {5.2189, quantiles, 0.1019, "5.2189"},
        {0.01, mean, 1.0, "0.01"},                            // a mean near 0 next to a wide spread keeps its own digits
        {1.9498, limits, 0.024, "1.9498"},                    // fewer than a thousand spreads from 0: its own digits
        {2.0000001234e-9, limits, 1e-16, "2.0000001234E-9"},  // far from 0 in a small unit: E notation where shorter
    };
    for (const SpreadCase& c : cases) {
        NumberFormat f = c.format;
        f.spread = c.spread;
        EXPECT_EQ(qelhost::format_number_cell(c.value, f), c.expected) << c.value << " spread " << c.spread;
    }
}

TEST(QdsFormat, PValuesWithTheirSigns)
{
    EXPECT_EQ(qelhost::format_pvalue(0.04567, ' '), "0.0457");
    EXPECT_EQ(qelhost::format_pvalue(0.00001, ' '), "<0.0001");
    EXPECT_EQ(qelhost::format_pvalue(0.01, '<'), "<0.0100");
    EXPECT_EQ(qelhost::format_pvalue(0.25, '>'), ">0.2500");
    EXPECT_EQ(qelhost::format_pvalue(0.25, 'x'), "0.2500");  // not a sign
    EXPECT_EQ(qelhost::format_pvalue(qel::missing_value, '<'), ".");
}

TEST(QdsHtml, EscapesHostileText)
{
    EXPECT_EQ(qelhost::html_escape("<script>alert('x')</script> & \"q\""),
              "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;");
    EXPECT_EQ(qelhost::html_escape("caf\xC3\xA9"), "caf\xC3\xA9");  // valid UTF-8 passes
    EXPECT_EQ(qelhost::html_escape("caf\xE9"), "caf&#xE9;");        // a Latin-1 byte
    EXPECT_EQ(qelhost::html_escape("a\x01"
                                   "b\x85"
                                   "c\td"),
              "abc\td");                                    // controls go
    EXPECT_EQ(qelhost::html_escape("\xE2\x82"), "&#xE2;");  // a cut sequence is not UTF-8
    EXPECT_EQ(qeltest::html_fault("<p>" + qelhost::html_escape("<b>&\"x\xFF") + "</p>"), "");
}

TEST(QdsHtml, LinksOnlyHttpHttpsOrRelative)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a?b=1", true},
        {"http://example.org", true},
        {"HTTPS://example.org", true},
        {"#n3", true},
        {"graphs/histogram1.png", true},
        {"./a:b.png", true},
        {"javascript:alert(1)", false},
        {"JaVaScRiPt:alert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"vbscript:x", false},
        {"file:///etc/passwd", false},
        {"//elsewhere.example/x", false},
        {"http:relative", false},
        {"a b.png", false},
        {"x\"onclick=\"y", false},
        {"", false},
    };
    for (const auto& [target, safe] : cases) EXPECT_EQ(qelhost::is_safe_link(target), safe) << target;
    EXPECT_EQ(qelhost::html_link("javascript:alert(1)", "<x>"), "&lt;x&gt;");
    EXPECT_EQ(qelhost::html_link("#n1", "a&b"), "<a href=\"#n1\">a&amp;b</a>");
}

TEST(QdsHtml, ReportFileIsReplacedWholeOrNotAtAll)
{
    namespace fs = std::filesystem;
    fs::path folder = fs::temp_directory_path() / ("qds_atomic_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string error;
    const std::string path = (folder / "report.html").string();
    ASSERT_TRUE(qelhost::write_whole_file(path, "first", 0666, &error)) << error;
    ASSERT_TRUE(qelhost::write_whole_file(path, "second", 0666, &error)) << error;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "second");
    // a folder that does not exist: a failure with a reason, and nothing left behind
    EXPECT_FALSE(qelhost::write_whole_file((folder / "missing" / "r.html").string(), "x", 0666, &error));
    EXPECT_FALSE(error.empty());
    // a target that is a folder: the rename fails and the temporary file is removed
    fs::create_directories(folder / "taken");
    EXPECT_FALSE(qelhost::write_whole_file((folder / "taken").string(), "x", 0666, &error));
    int entries = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2);  // report.html and taken/
    fs::remove_all(folder);
}

}  // namespace
