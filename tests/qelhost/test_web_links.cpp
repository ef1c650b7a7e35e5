// Web links of histogram bars through the real runner and module: the SPEC= data set's
// _LOURL_, _URL_ and _HIURL_ link the bars of each zone (a bar split at a limit in parts),
// the IMAGEMAP= data set lists the linked regions in pixels of the written picture, and the
// HTML report gives the page its image map. Links other than http, https and relative ones
// are left out with a note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "qelhost/gfx/services.h"
#include "qelhost/qds/html.h"
#include "tests/support/program_run.h"
#include "tests/support/recording.h"
#include "tests/support/text_files.h"

namespace {

using qelhost::PrimitiveKind;

// The fields of a CSV line, quoted fields unquoted.
std::vector<std::string> csv_fields(const std::string& line)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<double> numbers_of(const std::string& text)
{
    std::vector<double> values;
    for (const std::string& f : csv_fields(text)) values.push_back(std::stod(f));
    return values;
}

TEST(WebLinks, OnlyHttpHttpsAndRelativeLinksAreAllowed)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a?b=1&c=2", true},
        {"HTTP://example.org", true},
        {"below.html", true},
        {"dir/page.html#part", true},
        {"page?q=a:b", true},
        {"javascript:alert(1)", false},
        {"JavaScript:x", false},
        {"data:text/html,x", false},
        {"//other.host/x", false},
        {"https:no-slashes", false},
        {"a\"onclick=\"x", false},
        {"with blank", false},
        {"", false},
    };
    for (const auto& [link, allowed] : cases) EXPECT_EQ(qelhost::allowed_web_link(link), allowed) << link;
}

// plant.lots with LSL 12.3 and USL 14.9: _LOURL_ below.html, _URL_ an https link, _HIURL_ a
// javascript: link, which is refused.
TEST(WebLinks, BarsCarryTheirZonesLinksIntoTheImageMapAndTheReport)
{
    qeltest::ProgramRun run(
        "proc capability data=plant.lots spec=plant.link_specs imagemap=out.im noprint;\n  var width;\n  histogram width;\nrun;\n",
        qelhost::GraphicsMode::device, "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    EXPECT_EQ(run.count(1, 670), 1) << run.ids();
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(pages.size(), 1u);
    const qelhost::GraphSegment& page = *pages[0];
    ASSERT_EQ(page.page.units_per_inch, 96);  // a PNG page: device units are the picture's pixels

    // the limit lines (the style's red), in pixels
    std::vector<double> limits;
    for (const auto* l : qeltest::primitives_of(page, PrimitiveKind::line))
        if (l->colour == qelhost::Rgb{178, 34, 34} && l->arguments[0] == l->arguments[2]) limits.push_back(l->paths[0][0]);
    std::sort(limits.begin(), limits.end());
    ASSERT_EQ(limits.size(), 2u);
    const double lsl = limits[0], usl = limits[1];

    const std::vector<std::string> lines = qeltest::lines_of(qeltest::read_file((run.out.path / "im.csv").string()));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(csv_fields(lines[0]), (std::vector<std::string>{"GRAPH", "SHAPE", "COORDS", "HREF"}));
    const std::string inside = "https://example.org/inside?a=1&b=2";
    int below_rects = 0, inside_rects = 0, polygons = 0;
    std::set<std::string> parts;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = csv_fields(lines[i]);
        ASSERT_EQ(f.size(), 4u) << lines[i];
        EXPECT_EQ(f[0], page.entry_name);
        const std::vector<double> c = numbers_of(f[2]);
        double x0 = c[0], x1 = c[0];
        for (std::size_t k = 0; k < c.size(); k += 2) {
            x0 = std::min(x0, c[k]);
            x1 = std::max(x1, c[k]);
        }
        // every region lies in its zone (coordinates are whole pixels)
        ASSERT_TRUE(f[3] == "below.html" || f[3] == inside) << f[3];
        if (f[3] == "below.html") EXPECT_LE(x1, lsl + 0.5) << lines[i];
        else {
            EXPECT_GE(x0, lsl - 0.5) << lines[i];
            EXPECT_LE(x1, usl + 0.5) << lines[i];
        }
        if (f[1] == "POLY") {
            ASSERT_EQ(c.size(), 8u);
            ++polygons;
            parts.insert(f[3]);
            continue;
        }
        ASSERT_EQ(f[1], "RECT");
        ASSERT_EQ(c.size(), 4u);
        // a rectangle is a bar as drawn
        const bool drawn = std::any_of(page.primitives.begin(), page.primitives.end(), [&](const qelhost::Primitive& p) {
            if (p.kind != PrimitiveKind::rectangle || !p.fill) return false;
            const auto& q = p.paths[0];
            return std::lround(std::min(q[0], q[4])) == c[0] && std::lround(std::min(q[1], q[5])) == c[1] &&
                   std::lround(std::max(q[0], q[4])) == c[2] && std::lround(std::max(q[1], q[5])) == c[3];
        });
        EXPECT_TRUE(drawn) << lines[i];
        ++(f[3] == "below.html" ? below_rects : inside_rects);
    }
    // bars of 1 from 11.5: the one across LSL in two parts, below and inside, each a region
    // of its own; the two wholly inside; the one across USL with its inside part only, and
    // the one above USL with none (its link was refused)
    EXPECT_EQ(below_rects, 0);
    EXPECT_EQ(inside_rects, 2);
    EXPECT_EQ(polygons, 3);
    EXPECT_EQ(parts, (std::set<std::string>{"below.html", inside}));

    // the report: the page's image with its map; the link as escaped attribute text
    const std::string html = qelhost::render_html(run.session.output(), "t", run.out.path.string());
    EXPECT_NE(html.find("usemap=\"#map-"), std::string::npos);
    EXPECT_NE(html.find("<area shape=\"rect\""), std::string::npos);
    EXPECT_NE(html.find("<area shape=\"poly\""), std::string::npos);
    EXPECT_NE(html.find("href=\"https://example.org/inside?a=1&amp;b=2\""), std::string::npos);
    EXPECT_EQ(html.find("javascript"), std::string::npos);
}

// A link with markup characters or quotes is refused for what it holds, not as another
// kind of link; a link cell that is not UTF-8 (Windows-1252 "é") is read as that character
// and written the same in the IMAGEMAP= data set and in the report.
TEST(WebLinks, HostileLinksAreRefusedForTheirCharactersAndBadBytesAreWrittenAlike)
{
    qeltest::TempFolder lib;
    std::ofstream(lib.path / "specs.csv") << "_VAR_,_LSL_,_USL_,_LOURL_,_URL_,_HIURL_\n"
                                          << "width,12.3,14.9,below\xE9.html,https://example.org/<b>x</b>,https://example.org/a'b\n";
    qeltest::ProgramRun run(
        "libname t '" + lib.path.string() +
            "';\nproc capability data=plant.lots spec=t.specs imagemap=out.im noprint;\n  var width;\n  histogram width;\nrun;\n",
        qelhost::GraphicsMode::device, "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    EXPECT_EQ(run.count(1, 720), 2) << run.ids();
    EXPECT_EQ(run.count(1, 670), 0) << run.ids();
    const std::vector<std::string> lines = qeltest::lines_of(qeltest::read_file((run.out.path / "im.csv").string()));
    ASSERT_GE(lines.size(), 2u);
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(csv_fields(lines[i]).back(), "below\xC3\xA9.html") << lines[i];
    const std::string html = qelhost::render_html(run.session.output(), "t", run.out.path.string());
    EXPECT_NE(html.find("href=\"below\xC3\xA9.html\""), std::string::npos) << html.substr(0, 3000);
    EXPECT_EQ(html.find("example.org"), std::string::npos);
}

// A link longer than a bar's link holds is not cut (a cut link points elsewhere): the row's
// link is left out of the image map and the report, with a warning naming the row and the
// variable; the row's other links stay.
TEST(WebLinks, ALinkTooLongToHoldIsLeftOutWithAWarning)
{
    qeltest::TempFolder lib;
    const std::string longest = "https://example.org/" + std::string(1004, 'a');  // 1024 characters: kept
    std::ofstream(lib.path / "specs.csv") << "_VAR_,_LSL_,_USL_,_LOURL_,_URL_,_HIURL_\n"
                                          << "width,12.3,14.9,below.html," << longest << "b.html,high/" << std::string(1019, 'h') << "\n";
    qeltest::ProgramRun run(
        "libname t '" + lib.path.string() +
            "';\nproc capability data=plant.lots spec=t.specs imagemap=out.im noprint;\n  var width;\n  histogram width;\nrun;\n",
        qelhost::GraphicsMode::device, "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    ASSERT_EQ(run.count(435, 660), 1) << run.ids();
    for (const auto& m : run.session.messages())
        if (m.catalog == 435 && m.number == 660) EXPECT_EQ(m.args, (std::vector<std::string>{"1", "_URL_", "1024"}));
    const std::string map = qeltest::read_file((run.out.path / "im.csv").string());
    const std::string html = qelhost::render_html(run.session.output(), "t", run.out.path.string());
    for (const std::string* text : {&map, &html}) {
        EXPECT_EQ(text->find("example.org"), std::string::npos);
        EXPECT_NE(text->find("below.html"), std::string::npos);
        EXPECT_NE(text->find("high/" + std::string(1019, 'h')), std::string::npos);
    }
}

}  // namespace
