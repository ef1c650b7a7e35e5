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
        {0.00012345, {8, -1, 0}, "0.000123"},     // keeps 3 significant digits in fixed notation
        {1e-20, {8, -1, 0}, "1E-20"},             // fixed would show nothing
        {123456789012.0, {8, -1, 0}, "1.235E11"},  // too wide for fixed notation
        {9.9999999, {4, -1, 0}, "10"},            // rounding carries into a new digit
        {99999.5, {5, -1, 0}, "1E5"},
        {-12345.0, {3, -1, 0}, "***"},            // nothing fits
        {12.0, {0, -1, 0}, "12"},                 // default width
        // fixed decimals keep their zeros; too wide falls back to best fit
        {3.14159, {8, 2, 0}, "3.14"},
        {2.5, {8, 2, 0}, "2.50"},
        {123.456, {4, 2, 0}, "123"},
        // precision codes: the least number of significant digits a value keeps
        {12.3456789, {12, 6, 5}, "12.345679"},
        {0.000012345, {12, 6, 5}, "1.2345E-5"},
        {0.0000123456, {8, -1, 3}, "1.235E-5"},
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
    EXPECT_EQ(qelhost::html_escape("a\x01" "b\x85" "c\td"), "abc\td");  // controls go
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
    ASSERT_TRUE(qelhost::write_file_atomically(path, "first", &error)) << error;
    ASSERT_TRUE(qelhost::write_file_atomically(path, "second", &error)) << error;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "second");
    // a folder that does not exist: a failure with a reason, and nothing left behind
    EXPECT_FALSE(qelhost::write_file_atomically((folder / "missing" / "r.html").string(), "x", &error));
    EXPECT_FALSE(error.empty());
    // a target that is a folder: the rename fails and the temporary file is removed
    fs::create_directories(folder / "taken");
    EXPECT_FALSE(qelhost::write_file_atomically((folder / "taken").string(), "x", &error));
    int entries = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2);  // report.html and taken/
    fs::remove_all(folder);
}

}  // namespace
