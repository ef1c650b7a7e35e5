// The chart driver on charts filled by hand (tests/support/plot_fixture): which pages a
// comparative plot gets and where its panels stand on them, the order of a panel's
// elements, the bottom-margin band and a segment that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/capab_step.h"
#include "tests/support/plot_fixture.h"
#include "tests/support/recording.h"

namespace {

using capabtest::has;
using plottest::draw_plot;
using plottest::PlotSetting;
using qelhost::PrimitiveKind;

// The frame fills of a page (CFRAME= fills one per panel): {left, bottom} in percent.
std::vector<std::pair<double, double>> frames(const qelhost::GraphSegment& s)
{
    std::vector<std::pair<double, double>> found;
    for (const auto* p : qeltest::primitives_of(s, PrimitiveKind::rectangle))
        if (p->fill_colour == qelhost::Rgb{0xE0, 0xE0, 0xE0}) found.emplace_back(p->arguments[0], p->arguments[1]);
    return found;
}

TEST(Chart, ComparativePages)
{
    struct Case {
        const char* what;
        PlotSetting setting;
        std::vector<int> panels_per_page;
    };
    qeltest::TempFolder folder;
    std::vector<Case> cases;
    {
        PlotSetting s;
        s.statements = "histogram x / cframe=_E0E0E0 nrows=2;";
        s.class_variables = 1;
        s.cells = 5;
        s.nrows = 2;
        s.stacked = true;
        cases.push_back({"5 cells in rows of 2", s, {2, 2, 1}});
    }
    {
        PlotSetting s;
        s.statements = "histogram x / cframe=_E0E0E0 ncols=2;";
        s.class_variables = 1;
        s.cells = 3;
        s.ncols = 2;
        s.side_by_side = true;
        cases.push_back({"3 cells side by side in 2 columns", s, {2, 1}});
    }
    {
        PlotSetting s;
        s.statements = "histogram x / cframe=_E0E0E0 nrows=2 ncols=2;";
        s.class_variables = 2;
        s.matrix_rows = 3;
        s.matrix_columns = 3;
        s.nrows = 2;
        s.ncols = 2;
        cases.push_back({"3 x 3 matrix in pages of 2 x 2", s, {4, 2, 2, 1}});
    }
    for (auto& k : cases) {
        k.setting.gpath = folder.path.string();
        const auto r = draw_plot(k.setting);
        ASSERT_EQ(r.chart, 0) << k.what << " " << r.ids;
        ASSERT_EQ(r.segments.size(), k.panels_per_page.size()) << k.what;
        const auto first = frames(r.segments[0]);
        ASSERT_FALSE(first.empty()) << k.what;
        // the first panel of a page is at the top left
        const double top = std::max_element(first.begin(), first.end(), [](auto a, auto b) { return a.second < b.second; })->second;
        const double left = std::min_element(first.begin(), first.end())->first;
        for (std::size_t p = 0; p < r.segments.size(); ++p) {
            const auto f = frames(r.segments[p]);
            EXPECT_EQ(static_cast<int>(f.size()), k.panels_per_page[p]) << k.what << " page " << p + 1;
            EXPECT_TRUE(r.segments[p].rendered) << k.what;
            if (k.panels_per_page[p] == 1) {
                // a lone panel stays in the top row and the first column
                EXPECT_NEAR(f[0].second, top, 1e-9) << k.what;
                EXPECT_NEAR(f[0].first, left, 1e-9) << k.what;
            }
        }
        EXPECT_EQ(r.handed, static_cast<int>(k.panels_per_page.size())) << k.what;
    }
}

// The last page of five cells in rows of two: one panel, both its row flags set.
TEST(Chart, LonePanelIsFirstAndLastRow)
{
    qeltest::TempFolder folder;
    PlotSetting s;
    s.statements = "histogram x / nrows=2;";
    s.class_variables = 1;
    s.cells = 5;
    s.nrows = 2;
    s.stacked = true;
    s.gpath = folder.path.string();
    const auto r = draw_plot(s);
    ASSERT_EQ(r.chart, 0) << r.ids;
    EXPECT_EQ(r.layout.current_row, 1);
    EXPECT_TRUE(r.layout.first_row);
    EXPECT_TRUE(r.layout.last_row);
    // the horizontal label of that page sits under the lone panel, not under the empty row
    ASSERT_FALSE(r.segments.empty());
    const qelhost::Primitive* label = nullptr;
    for (const auto* p : qeltest::primitives_of(r.segments.back(), PrimitiveKind::text))
        if (p->text == "x") label = p;
    ASSERT_NE(label, nullptr);
    EXPECT_LT(label->arguments[1], r.layout.frame_bottom);
    EXPECT_GT(label->arguments[1], r.layout.frame_bottom - r.layout.vertical_below_extent - r.layout.vertical_gap - 15);
}

// Index of the first and the last primitive of the given kinds in the page (-1 when none).
struct Span {
    long first, last;
};
Span span_of(const qelhost::GraphSegment& segment, std::initializer_list<PrimitiveKind> kinds)
{
    long first = -1, last = -1;
    for (std::size_t i = 0; i < segment.primitives.size(); ++i)
        for (PrimitiveKind k : kinds)
            if (segment.primitives[i].kind == k) {
                if (first < 0) first = static_cast<long>(i);
                last = static_cast<long>(i);
            }
    return {first, last};
}

// The bars of a page: its boxes narrower than the frame (the style's walls fill the whole
// frame first).
Span bar_span(const qelhost::GraphSegment& segment, double frame_width)
{
    long first = -1, last = -1;
    for (std::size_t i = 0; i < segment.primitives.size(); ++i) {
        const auto& p = segment.primitives[i];
        if (p.kind != PrimitiveKind::rectangle || p.arguments.size() < 4 || std::fabs(p.arguments[2] - p.arguments[0]) >= 0.9 * frame_width)
            continue;
        if (first < 0) first = static_cast<long>(i);
        last = static_cast<long>(i);
    }
    return {first, last};
}

TEST(Chart, HistogramElementOrder)
{
    qeltest::TempFolder folder;
    for (int fill : {0, 1}) {
        PlotSetting s;
        s.statements = "histogram x / normal;";
        s.curve_count = 1;
        s.fill_count = fill;
        s.gpath = folder.path.string();
        const auto r = draw_plot(s);
        ASSERT_EQ(r.chart, 0) << r.ids;
        ASSERT_EQ(r.segments.size(), 1u);
        const auto bars = bar_span(r.segments[0], r.layout.frame_width);
        const auto curves = span_of(r.segments[0], {PrimitiveKind::polyline, PrimitiveKind::polygon});
        const auto lines = span_of(r.segments[0], {PrimitiveKind::line});
        ASSERT_GE(bars.first, 0) << r.ids;
        ASSERT_GE(curves.first, 0) << r.ids;
        // filled curves go behind the bars; the axes come last
        if (fill) EXPECT_LT(curves.first, bars.first);
        else EXPECT_LT(bars.last, curves.first);
        EXPECT_LT(std::max(bars.last, curves.last), lines.last);
        EXPECT_EQ(r.code, 0);
    }
}

TEST(Chart, GridReachesTheTopEdge)
{
    qeltest::TempFolder folder;
    PlotSetting s;
    s.statements = "histogram x / grid;";
    s.gpath = folder.path.string();
    const auto r = draw_plot(s);
    ASSERT_EQ(r.chart, 0) << r.ids;
    ASSERT_EQ(r.segments.size(), 1u);
    // the grid is drawn first, behind the bars: the horizontal lines before the first bar
    const long first_bar = bar_span(r.segments[0], r.layout.frame_width).first;
    std::vector<double> ys;
    for (std::size_t i = 0; i < r.segments[0].primitives.size() && (first_bar < 0 || static_cast<long>(i) < first_bar); ++i) {
        const auto& p = r.segments[0].primitives[i];
        if (p.kind == PrimitiveKind::line && p.arguments[1] == p.arguments[3]) ys.push_back(p.arguments[1]);
    }
    // vertical ticks 0..40 by 10: five lines from the frame bottom to its top
    ASSERT_FALSE(ys.empty());
    EXPECT_NEAR(ys.front(), r.layout.frame_bottom, 1e-9);
    EXPECT_NEAR(ys.back(), r.layout.frame_bottom + r.layout.frame_height, 0.001);
}

TEST(Chart, BottomMarginBand)
{
    qeltest::TempFolder folder;
    struct Case {
        const char* options;
        bool clipped, shrunk;
    };
    const Case cases[] = {
        {"bmplot=skeletal bmmargin=80", true, true},  // 75 leaves 24 percent: shrunk to 74
        {"bmplot=skeletal bmmargin=30", false, false},
        {"bmplot=skeletal", false, false},
    };
    for (const Case& k : cases) {
        PlotSetting s;
        s.statements = std::string("histogram x / ") + k.options + ";";
        s.gpath = folder.path.string();
        const auto r = draw_plot(s);
        EXPECT_EQ(r.chart, 0) << k.options << " " << r.ids;
        EXPECT_EQ(has(r.ids, "431/851"), k.clipped) << k.options << " " << r.ids;
        EXPECT_EQ(has(r.ids, "431/852"), k.shrunk) << k.options << " " << r.ids;
        EXPECT_FALSE(has(r.ids, "431/918")) << k.options;
        EXPECT_FALSE(has(r.ids, "1/22")) << "the bottom-margin plot is drawn";
        // the skeletal box plot and the band's sides lie under the frame
        ASSERT_EQ(r.segments.size(), 1u);
        int band_lines = 0;
        for (const auto* p : qeltest::primitives_of(r.segments[0], PrimitiveKind::line))
            band_lines += p->arguments[1] < r.layout.frame_bottom - 0.5 + 1e-9 && p->arguments[3] < r.layout.frame_bottom - 0.5 + 1e-9;
        EXPECT_GE(band_lines, 4 + 1 + 2 + 4) << k.options;
    }
}

// A segment that cannot be written: 432/350 per page, nothing handed over, and the
// following page is still drawn.
TEST(Chart, FailedSegmentIsReportedAndSkipped)
{
    qeltest::TempFolder folder;
    PlotSetting s;
    s.statements = "histogram x / cframe=_E0E0E0 nrows=2;";
    s.class_variables = 1;
    s.cells = 3;
    s.nrows = 2;
    s.stacked = true;
    s.fail_ggcseg = true;
    s.gpath = folder.path.string();
    const auto r = draw_plot(s);
    EXPECT_EQ(r.chart, 0) << r.ids;
    int failures = 0;
    for (std::size_t at = r.ids.find("432/350"); at != std::string::npos; at = r.ids.find("432/350", at + 1)) ++failures;
    EXPECT_EQ(failures, 2) << r.ids;
    ASSERT_EQ(r.segments.size(), 2u);
    EXPECT_EQ(frames(r.segments[1]).size(), 1u);
    for (const auto& segment : r.segments) EXPECT_FALSE(segment.rendered);
    EXPECT_EQ(r.handed, 0);
}

// The report shows PNG and SVG pages as images and links a PDF page, relative to its own
// folder, with the graph's texts escaped.
TEST(Chart, ReportShowsOrLinksThePages)
{
    qeltest::TempFolder folder;
    struct Case {
        const char* device;
        std::string expected;
    };
    const Case cases[] = {
        {"PNG", "<img src=\"GSEG/PAGES.png\""},
        {"SVG", "<img src=\"GSEG/PAGES.svg\""},
        {"PDF", "<a href=\"GSEG/PAGES.pdf\">"},
    };
    for (const Case& k : cases) {
        PlotSetting s;
        s.statements = "histogram x / name='PAGES' description='<b>&amp \"x\"';";
        s.device = k.device;
        s.gpath = folder.path.string();
        const auto r = draw_plot(s);
        ASSERT_EQ(r.chart, 0) << r.ids;
        EXPECT_NE(r.html.find(k.expected), std::string::npos) << k.device << "\n" << r.html;
        EXPECT_NE(r.html.find("&lt;b&gt;&amp;amp &quot;x&quot;"), std::string::npos) << k.device;
        EXPECT_EQ(r.html.find("<b>"), std::string::npos) << k.device;
    }
}

// A histogram without bars, or with a flat vertical axis, draws no page and says so.
TEST(Chart, NothingToDraw)
{
    qeltest::TempFolder folder;
    for (int ticks : {5, 1}) {
        PlotSetting s;
        s.bins = ticks == 5 ? 0 : 5;
        s.vertical_ticks = ticks;  // one tick: 0 to 0
        s.gpath = folder.path.string();
        const auto r = draw_plot(s);
        EXPECT_EQ(r.chart, 0);
        EXPECT_TRUE(has(r.ids, "432/351")) << r.ids;
        EXPECT_TRUE(r.segments.empty());
    }
}

// The page as rendered: white outside the frame area, the CFRAME= colour inside it, in
// the PNG and in the PDF rasterised at 96 dpi.
TEST(Chart, FrameFillOnTheRenderedPage)
{
    qeltest::TempFolder folder;
    for (const char* device : {"PNG", "PDF"}) {
        PlotSetting s;
        s.statements = "histogram x / cframe=_E0E0E0 name='FRAME';";
        s.device = device;
        s.fixed_metrics = false;
        s.gpath = folder.path.string();
        const auto r = draw_plot(s);
        ASSERT_EQ(r.chart, 0) << r.ids;
        ASSERT_EQ(r.segments.size(), 1u);
        std::string png = r.segments[0].file;
        if (std::string(device) == "PDF") {
            const std::string base = (folder.path / "frame").string();
            ASSERT_EQ(std::system(("pdftoppm -r 96 -png -singlefile '" + png + "' '" + base + "'").c_str()), 0);
            png = base + ".png";
        }
        qeltest::PngImage image;
        ASSERT_TRUE(image.load(png)) << png;
        EXPECT_EQ(image.width, 640);
        EXPECT_EQ(image.height, 480);
        EXPECT_TRUE(image.near(2, 2, 0xFFFFFF)) << device;
        // the middle of the frame: x = left + width / 2, y from the top
        const auto& l = r.layout;
        const int x = static_cast<int>((l.frame_left + l.frame_width / 2) / 100 * 640);
        const int y = static_cast<int>((1 - (l.frame_bottom + l.frame_height / 2) / 100) * 480);
        EXPECT_TRUE(image.near(x, y, 0xE0E0E0)) << device << " at " << x << "," << y;
        const int below = static_cast<int>((1 - (l.frame_bottom - 3) / 100) * 480);
        EXPECT_TRUE(image.near(x, below, 0xFFFFFF)) << device << " below the frame";
    }
}

}  // namespace
