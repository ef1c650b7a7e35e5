// The page layout of charts drawn through the fixture, with fixed text metrics (a
// character is 0.6 of the text height wide, in vertical units, and so 0.6 x 0.75 of it in
// horizontal percent on the 640x480 devices), so that frames, bars and transforms are
// worked out by hand. Without titles the page area runs from one cell height (1000/360
// percent) to 100.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/capab_step.h"
#include "tests/support/plot_fixture.h"
#include "tests/support/recording.h"

namespace {

using capabtest::has;
using plottest::draw_plot;
using plottest::PlotSetting;

constexpr double a = 0.75;
constexpr double ch = 1000.0 / 360.0;

// A single histogram with HEIGHT=3, five midpoints 1..5 and vertical ticks 0..40, by hand:
//   margins: left = right = 1; bottom = top = 0.25 ch (the page does not start at 0)
//   extents: left = right = 2% of the page's width (more than 0.3 x 3); below 0; above
//   0.3 x 3 / a = 1.2
//   ticks: vertical major min(0.4 ch, 1) = 1, horizontal major 1 / a
//   tick labels "0".."40": widest 2 x 0.6 x 3 x a = 2.7, 1.5 cells... distance ch / 2 x a
//   vertical label: offset 3 x a = 2.25 and a gap of 3 / 2
struct Expected {
    double frame_left, frame_width, frame_bottom, frame_height;
};
Expected single_histogram()
{
    Expected e{};
    e.frame_left = 1 + 2 + (2.25 + 1.5) + (2.7 + ch / 2 * a + 1);
    e.frame_width = 100 - (e.frame_left + 2 + 1);
    // value height, tick, tick-label distance, bottom margin, label height and its gap 3 / 2 / a
    const double bottom_reserve = 3 + (0 + 1 / a + ch / 2) + 0.25 * ch + 3 + 2;
    const double top_reserve = 0.25 * ch + 1.2;
    e.frame_bottom = ch + bottom_reserve;
    e.frame_height = (100 - ch) - (top_reserve + bottom_reserve);
    return e;
}

// Text widths come back from the host as floats: 1e-6 percent.
constexpr double tolerance = 1e-6;

TEST(PageLayout, SingleHistogramByHand)
{
    qeltest::TempFolder folder;
    const Expected e = single_histogram();
    struct Case {
        const char* what;
        const char* statements;
        bool endpoints;
        int bars;
        double spacing;
        const char* ids;  // messages expected, space separated
    };
    const Case cases[] = {
        {"midpoints", "histogram x / height=3;", false, 5, 0, ""},
        // end points 1..5 are four bars, and the first point sits on the frame's left edge
        {"end points", "histogram x / height=3;", true, 4, 0, ""},
        // INTERBAR=2: bars (width - 4 x 2) / 5; BARWIDTH= beside it is ignored
        {"interbar with barwidth", "histogram x / height=3 interbar=2 barwidth=5;", false, 5, 2, "431/771"},
        // BARWIDTH=5 below the bars' 17.5: the rest of the width goes between them
        {"narrower barwidth", "histogram x / height=3 barwidth=5;", false, 5, (e.frame_width - 25) / 4, ""},
        // BARWIDTH= wider than the bars would be is ignored
        {"too wide barwidth", "histogram x / height=3 barwidth=50;", false, 5, 0, "439/178 189/330"},
        // space between the bars so wide that none is left for the bars
        {"interbar too wide", "histogram x / height=3 interbar=40;", false, 5, 0, "189/331"},
    };
    for (const Case& k : cases) {
        PlotSetting s;
        s.statements = k.statements;
        s.endpoints = k.endpoints;
        s.gpath = folder.path.string();
        const auto r = draw_plot(s);
        ASSERT_EQ(r.chart, 0) << k.what << " " << r.ids;
        const auto& l = r.layout;
        EXPECT_NEAR(l.frame_left, e.frame_left, tolerance) << k.what;
        EXPECT_NEAR(l.frame_width, e.frame_width, tolerance) << k.what;
        EXPECT_NEAR(l.frame_bottom, e.frame_bottom, tolerance) << k.what;
        EXPECT_NEAR(l.frame_height, e.frame_height, tolerance) << k.what;
        EXPECT_NEAR(l.bar_spacing, k.spacing, tolerance) << k.what;
        const double bar = std::string(k.what) == "narrower barwidth" ? 5 : (e.frame_width - (k.bars - 1) * k.spacing) / k.bars;
        EXPECT_NEAR(l.bar_width, bar, tolerance) << k.what;
        // the transform puts the first point half a bar (midpoints) or no bar (end points) in
        const double first = l.x_offset + 1 * l.x_scale;
        EXPECT_NEAR(first, e.frame_left + (k.endpoints ? 0 : bar / 2), tolerance) << k.what;
        // the last bar ends at the frame's right edge
        const double last = l.x_offset + (k.endpoints ? 5 : 5) * l.x_scale + (k.endpoints ? 0 : bar / 2);
        EXPECT_NEAR(last, e.frame_left + e.frame_width, tolerance) << k.what;
        EXPECT_NEAR(l.y_offset + 40 * l.y_scale, e.frame_bottom + e.frame_height, tolerance) << k.what;
        for (std::string id : {"431/771", "439/178", "189/330", "189/331"}) {
            const bool expected = std::string(" ").append(k.ids).append(" ").find(" " + id + " ") != std::string::npos;
            EXPECT_EQ(has(r.ids, id), expected) << k.what << ": " << id << " in " << r.ids;
        }
    }
}

// The last tick label reaching past the axis: with end points labels sit at every point,
// and half of "10" (2 x 0.6 x 6 x a / 2 = 2.7) overhangs the right extent 2 by 0.7.
TEST(PageLayout, LastLabelWidensTheRightMargin)
{
    qeltest::TempFolder folder;
    for (bool endpoints : {false, true}) {
        PlotSetting s;
        s.statements = "histogram x / height=6;";
        s.bins = 10;
        s.endpoints = endpoints;
        s.gpath = folder.path.string();
        const auto r = draw_plot(s);
        ASSERT_EQ(r.chart, 0) << r.ids;
        EXPECT_NEAR(r.layout.right_margin, endpoints ? 1.7 : 1, tolerance) << endpoints;
        EXPECT_NEAR(r.layout.widest_horizontal_label, 2.7 * 2, tolerance);
    }
}

// Layouts that cannot be drawn, and a legend that does not fit.
TEST(PageLayout, RefusedLayouts)
{
    qeltest::TempFolder folder;
    struct Case {
        const char* what;
        PlotSetting setting;
        int chart;
        std::vector<std::string> ids;
    };
    std::vector<Case> cases;
    {
        // sixty panels side by side leave each frame narrower than a cell
        PlotSetting s;
        s.statements = "histogram x / ncols=60;";
        s.class_variables = 1;
        s.cells = 60;
        s.ncols = 60;
        s.side_by_side = true;
        cases.push_back({"frame narrower than a cell", s, 2000, {"439/176", "439/177"}});
    }
    {
        // a hardware-text page has about 30 text rows, fewer than 99 tick intervals
        PlotSetting s;
        s.device = "TESTHW";
        s.vertical_ticks = 100;
        cases.push_back({"fewer text rows than intervals", s, 108, {"439/182"}});
    }
    {
        // at height 8 one entry (16 x 0.6 x 8 x a = 57.6 wide, with its box and spacing) and
        // the legend label ("Legend:" padded to 8) leave no room for even one entry
        PlotSetting s;
        s.statements = "histogram x / height=8;";
        s.class_variables = 1;
        s.cells = 2;
        s.tile_legend = true;
        cases.push_back({"tile legend too wide", s, 0, {"439/181"}});
    }
    for (auto& k : cases) {
        k.setting.gpath = folder.path.string();
        const auto r = draw_plot(k.setting);
        EXPECT_EQ(r.chart, k.chart) << k.what << " " << r.ids;
        for (const auto& id : k.ids) EXPECT_TRUE(has(r.ids, id)) << k.what << ": " << id << " in " << r.ids;
        if (k.chart != 0) {
            EXPECT_TRUE(r.segments.empty()) << k.what;
        }
    }
}

// A tile legend that fits: rows of entries reserved below the frame.
TEST(PageLayout, TileLegendRows)
{
    qeltest::TempFolder folder;
    PlotSetting s;
    s.statements = "histogram x / height=3 nrows=3;";
    s.class_variables = 1;
    s.cells = 3;
    s.nrows = 3;
    s.stacked = true;
    s.tile_legend = true;
    s.gpath = folder.path.string();
    const auto r = draw_plot(s);
    ASSERT_EQ(r.chart, 0) << r.ids;
    // two colours; labels "Green"/"Red" padded to 16 characters: 16 x 0.6 x 3 x a = 21.6 wide
    EXPECT_NEAR(r.layout.legend_entry_width, 21.6, 1e-6);
    EXPECT_EQ(r.layout.legend_rows, 1);
    EXPECT_GE(r.layout.legend_per_row, 2);
}

// SQUARE on the 640x480 page: the taller frame is cut to the physical width of the other
// (the axes' margins beside the frames are left as they are).
TEST(PageLayout, SquareFrame)
{
    qeltest::TempFolder folder;
    PlotSetting s;
    s.statements = "qqplot x / square height=3;";
    s.kind = qel::plot_qq;
    s.gpath = folder.path.string();
    const auto r = draw_plot(s);
    ASSERT_EQ(r.chart, 0) << r.ids;
    const auto& l = r.layout;
    // spans in inches: horizontal percent x 6.6667 in / 100, vertical percent x 5 in / 100
    const double across = l.frame_width * 6.666666666666667 / 100;
    const double up = l.frame_height * 5.0 / 100;
    EXPECT_NEAR(across, up, 1e-9);
}

}  // namespace
