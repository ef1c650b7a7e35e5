// The widget's layout and drawing on the recording device, whose text metrics are fixed
// (7 pixels a character, ascent 10, descent 3, m60 13, m64 3, m68 7) and whose resolution
// is 96 dpi (4 pixels per millimetre), so every pixel below is worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tests/histwidget/widget_test.h"

namespace {

using qeltest::find_call;
using qeltest::tick_text;

// Nine counts at 1 to 9 (the tallest 37), one tick per bar.
const char* const nine_bars =
    "( ( DATA=(1 3 2 8 3 15 4 29 5 37 6 30 7 16 8 7 9 2) NAME=\"X\" NICEMIN=1 NICEMAX=9 NICEINC=1 VSCALE=2 NOBS=147"
    "    INSET=(\"N\" 147) ) )";

// Margins: S = 7/3 = 2 and T = min(4 x 4, m68 7) = 7. Left: the turned title "Cnt" is
// 10 + 3 high, plus 4 x 3/2, the widest vertical tick label "40" (14) and T + 3S: 46.
// Bottom: the name's ascent 10 + 6 + T + m60 13 + 3S = 42. Right and top: 6.
// The single-digit tick labels fit their margins, so E = 6; a window 46 + 6 + 512 wide
// leaves PW - 2E = 500: cells of 500/9 = 55 made even, 54, 486 pixels in all.
constexpr int window_width = 46 + 6 + 512;

TEST(WidgetLayout, MarginsCellsAndBars)
{
    qeltest::WidgetTest t(window_width, 480);
    ASSERT_NE(t.o, nullptr) << t.frame.error;
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", nine_bars), 0) << t.frame.error;
    qel::hstinit(t.o, 1);
    const qel::HistogramLayout& l = t.o->layout;
    EXPECT_EQ(l.left_margin, 46);
    EXPECT_EQ(l.right_margin, 6);
    EXPECT_EQ(l.top_margin, 6);
    EXPECT_EQ(l.bottom_margin, 42);
    EXPECT_EQ(l.gap_third, 2);
    EXPECT_EQ(l.tick_length, 7);
    EXPECT_EQ(l.bar_width, 54);
    EXPECT_EQ(t.o->horizontal.pixels_per_tick, 54);
    EXPECT_EQ(l.plot_width, 2 * 13 + 486);       // inner margin (512 - 486)/2 on each side
    EXPECT_EQ(t.o->horizontal.offset, 13 + 27);  // each tick in the middle of its cell
    EXPECT_EQ(l.plot_height, 480 - 6 - 42);
    // vertical: 0 to 40 in 8 steps of 5, from the bottom edge to 6 below the top
    ASSERT_EQ(t.o->vertical.tick_count, 9);
    EXPECT_EQ(tick_text(t.o->vertical.ticks[8]), "40");
    EXPECT_DOUBLE_EQ(t.o->vertical.pixels_per_tick, (432 - 6) / 8.0);
    // the first bar: centred on 46 + 40, 54 wide; its top at 438 - 37 x 426/40 + 0.5
    const qel::PixelBox b = t.o->bars[0].box;
    EXPECT_EQ(b.left, 86 - 27);
    EXPECT_EQ(b.right, 86 + 27);
    EXPECT_EQ(t.o->bars[4].box.top, 44);
    EXPECT_EQ(b.bottom, 438);
    EXPECT_EQ(l.total_width, window_width);
}

TEST(WidgetLayout, EdgeCases)
{
    {
        SCOPED_TRACE("one tick is centred");
        qeltest::WidgetTest t(window_width, 480);
        ASSERT_NE(t.o, nullptr);
        ASSERT_EQ(t.frame.send("_SET_VARIABLES_", "( ( DATA=(5 3) NAME=\"X\" NICEMIN=5 NICEMAX=5 NICEINC=1 VSCALE=2 ) )"), 0);
        qel::hstinit(t.o, 1);
        EXPECT_EQ(t.o->horizontal.tick_count, 1);
        EXPECT_EQ(t.o->horizontal.pixels_per_tick, 0);
        EXPECT_EQ(t.o->horizontal.offset, t.o->layout.plot_width / 2);
    }
    {
        SCOPED_TRACE("a window narrower than the margins");
        qeltest::WidgetTest t(20, 30);
        ASSERT_NE(t.o, nullptr);
        ASSERT_EQ(t.frame.send("_SET_VARIABLES_", nine_bars), 0);
        t.frame.render();
        EXPECT_LT(t.o->layout.plot_width, 0);
        EXPECT_LT(t.o->layout.plot_height, 0);
        EXPECT_GE(find_call(t.calls(), "line"), 0);  // drawing went on (and clips)
    }
}

// One observation, or twenty equal values: one bin and one tick. Its bar stands in the middle
// third of the plot, centred on the tick: a third of the plot width less the room E on each
// side (6 pixels, more by the part of half the tick label that the right margin of 6 does
// not hold: "5000" is 28 wide, E = 6 + 14 - 6), made even. A statistic the data do not have
// (one observation's standard deviation) shows as ".".
TEST(WidgetLayout, OneBinDrawsItsBar)
{
    struct Case {
        const char* what;
        const char* list;
        const char* deviation;
        int room;  // E
    };
    const Case cases[] = {
        {"one observation", "( ( DATA=(5 1) NAME=\"X\" NICEMIN=5 NICEMAX=5 NICEINC=1 VSCALE=2 NOBS=1 INSET=(\"N\" 1 \"Std Dev\" .) ) )",
         ".", 6},
        {"twenty equal values, large",
         "( ( DATA=(5000 20) NAME=\"X\" NICEMIN=5000 NICEMAX=5000 NICEINC=1 VSCALE=1 NOBS=20 INSET=(\"N\" 20 \"Std Dev\" 0) ) )", "0", 14},
        {"twenty equal values, small",
         "( ( DATA=(0.005 20) NAME=\"X\" NICEMIN=0.005 NICEMAX=0.005 NICEINC=0.001 VSCALE=0 NOBS=20 INSET=(\"N\" 20) ) )", nullptr,
         6 + 17 - 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qeltest::WidgetTest t(window_width, 480);
        ASSERT_NE(t.o, nullptr);
        ASSERT_EQ(t.frame.send("_SET_VARIABLES_", c.list), 0) << t.frame.error;
        qel::hstinit(t.o, 1);
        ASSERT_EQ(t.o->horizontal.tick_count, 1);
        const qel::HistogramLayout& l = t.o->layout;
        const int width = (l.plot_width - 2 * c.room) / 3 / 2 * 2, centre = l.plot_left + l.plot_width / 2;
        EXPECT_GT(width, 140);
        EXPECT_EQ(l.bar_width, width);
        const qel::PixelBox b = t.o->bars[0].box;
        EXPECT_EQ(b.left, centre - width / 2);
        EXPECT_EQ(b.right, centre + width / 2);
        EXPECT_EQ(b.bottom, l.plot_top + l.plot_height);
        EXPECT_GT(b.top, l.plot_top);
        EXPECT_LT(b.top, b.bottom - 100);
        EXPECT_EQ(qel::hstfind(t.o, centre, b.bottom - 1), 0);  // its tooltip shows
        qelhost::window_clear_calls(t.frame.device);
        t.frame.render();
        EXPECT_GE(find_call(t.calls(), "fill " + std::to_string(b.left) + " " + std::to_string(b.top) + " " + std::to_string(width) + " "),
                  0);
        if (c.deviation != nullptr) {
            const qel::InsetItem& v = t.o->data_inset.values[1];
            EXPECT_EQ(std::string(v.text, static_cast<std::size_t>(v.length)), c.deviation);
        }
    }
}

TEST(WidgetLayout, InsetSizeAndPlace)
{
    qeltest::WidgetTest t(window_width, 480);
    ASSERT_NE(t.o, nullptr);
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", nine_bars), 0);
    qel::hstinit(t.o, 1);
    const qel::HistogramInset& d = t.o->data_inset;
    EXPECT_EQ(d.shown, 1);
    // blank title (13 high), one row "N" 147: label 7 + gap 10 + value 21 = 38 wide, the
    // row's descent at least half the ascent of "Ag" (5): 13 + 15 high, margins 5 around
    EXPECT_EQ(d.widest_row, 38);
    EXPECT_EQ(d.box_width, 48);
    EXPECT_EQ(d.box_height, 38);
    EXPECT_EQ(d.x, 46 + 512 - 38 - 10 - 10);
    EXPECT_EQ(d.y, 6 + 10);
    // a dragged inset keeps its place when the window is resized; one not dragged follows
    t.o->data_inset.position_fixed = 1;
    t.o->data_inset.x = 63;
    t.o->data_inset.y = 44;
    t.o->layout.window_width = 900;
    qel::hstinit(t.o, 1);
    EXPECT_EQ(t.o->data_inset.x, 63);
    EXPECT_EQ(t.o->data_inset.y, 44);
    // (one standing partly left of the plot is brought inside it)
    t.o->data_inset.x = 33;
    qel::hstinit(t.o, 1);
    EXPECT_EQ(t.o->data_inset.x, 46);
    EXPECT_EQ(t.o->data_inset.y, 44);
    t.o->data_inset.position_fixed = 0;
    qel::hstinit(t.o, 1);
    EXPECT_EQ(t.o->data_inset.x, t.o->layout.plot_left + t.o->layout.plot_width - 38 - 20);
}

// The same five bins and normal curve in units from 1e-9 to 1e6: every bar keeps its cell
// and its height, and the curve is drawn over them (values near 1e-6 once stood every bar at
// the plot's left edge and drew no curve).
TEST(WidgetLayout, BarsAndCurveInAnyUnit)
{
    const int counts[] = {1, 2, 3, 1, 1};
    for (const double unit : {1e-9, 1e-6, 1e-3, 1.0, 1e6}) {
        SCOPED_TRACE(unit);
        char list[512];
        std::snprintf(list, sizeof list,
                      "( ( DATA=(%.10g 1 %.10g 2 %.10g 3 %.10g 1 %.10g 1) NAME=\"X\" NICEMIN=%.10g NICEMAX=%.10g NICEINC=%.10g"
                      " VSCALE=2 NOBS=8 INSET=(\"N\" 8) CURVES=( (TYPE=0 MU=%.10g SIGMA=%.10g FILL=0 DISPLAY=1) ) ) )",
                      2.6 * unit, 2.8 * unit, 3.0 * unit, 3.2 * unit, 3.4 * unit, 2.6 * unit, 3.4 * unit, 0.2 * unit, 3.00075 * unit,
                      0.245 * unit);
        qeltest::WidgetTest t(window_width, 480);
        ASSERT_NE(t.o, nullptr);
        ASSERT_EQ(t.frame.send("_SET_VARIABLES_", list), 0) << t.frame.error;
        qel::hstinit(t.o, 1);
        const qel::HistogramLayout& l = t.o->layout;
        ASSERT_EQ(t.o->horizontal.tick_count, 5);
        ASSERT_GT(l.bar_width, 40);
        const int bottom = l.plot_top + l.plot_height;
        const int unit_height = bottom - t.o->bars[0].box.top;
        ASSERT_GT(unit_height, 30);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            const qel::PixelBox& b = t.o->bars[i].box;
            EXPECT_EQ(b.right - b.left, l.bar_width);
            EXPECT_EQ(b.left, t.o->bars[0].box.left + i * l.bar_width);
            EXPECT_GT(b.left, l.plot_left);
            EXPECT_LT(b.right, l.plot_left + l.plot_width);
            EXPECT_NEAR(bottom - b.top, counts[i] * unit_height, 1);
        }
        // the curve: across the plot, its peak over the middle bar
        const qel::HistogramCurve& c = t.o->curves[0];
        ASSERT_GT(c.line_points, 20);
        int peak = 0;
        for (int i = 1; i < c.line_points; ++i)
            if (c.points[i].y < c.points[peak].y) peak = i;
        EXPECT_GE(c.points[peak].x, t.o->bars[2].box.left);
        EXPECT_LE(c.points[peak].x, t.o->bars[2].box.right);
        EXPECT_LT(c.points[peak].y, bottom - unit_height);
        EXPECT_GT(c.points[c.line_points - 1].x - c.points[0].x, 4 * l.bar_width);
    }
}

TEST(WidgetLayout, FindBarUnderPoint)
{
    qeltest::WidgetTest t(window_width, 480);
    ASSERT_NE(t.o, nullptr);
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", nine_bars), 0);
    qel::hstinit(t.o, 1);
    // bar 0: left 59, right 113, top at 3 x 426/40 = 31.95 above 438, bottom 438
    struct Case {
        int x, y, bar;
    } cases[] = {
        {86, 420, 0}, {60, 437, 0}, {59, 420, -1}, {113, 420, -1}, {86, 438, -1}, {114, 420, 1}, {86, 407, 0}, {86, 406, -1}, {10, 10, -1},
    };
    const int top = t.o->bars[0].box.top;
    EXPECT_EQ(top, 406);
    for (const auto& c : cases) EXPECT_EQ(qel::hstfind(t.o, c.x, c.y), c.bar) << c.x << "," << c.y;
}

TEST(WidgetRender, DrawOrder)
{
    qeltest::WidgetTest t(640, 480);
    ASSERT_NE(t.o, nullptr);
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_",
                           "( ( DATA=(65 2 75 5 85 9 95 3) NAME=\"WEIGHT\" NICEMIN=65 NICEMAX=95 NICEINC=10 VSCALE=1 NOBS=19"
                           " CURVES=( (TYPE=0 MU=82.4 SIGMA=8.1 FILL=1 DISPLAY=1) ) ) )"),
              0);
    qelhost::window_clear_calls(t.frame.device);
    t.frame.render();
    const auto calls = t.calls();
    const qel::HistogramLayout& l = t.o->layout;
    const std::string plot_fill = "fill " + std::to_string(l.plot_left) + " " + std::to_string(l.plot_top) + " ";
    const int wall = find_call(calls, "fill 0 0 640 480");
    const int plot_wall = find_call(calls, plot_fill, wall);
    const int y_clip = find_call(calls, "clip 0 ", plot_wall);
    const int y_line = find_call(calls, "line " + std::to_string(l.plot_left) + " ", y_clip);
    const int x_clip = find_call(calls, "clip 0 ", y_line + 1);
    const int fill = find_call(calls, "polygon " + std::to_string(t.o->curves[0].polygon_points), x_clip);
    const int bar = find_call(calls, "fill " + std::to_string(t.o->bars[0].box.left) + " ", fill);
    const int curve = find_call(calls, "polyline " + std::to_string(t.o->curves[0].line_points), bar);
    const int inset = find_call(calls, "frame ", curve);
    const int unclip = find_call(calls, "clip off", inset);
    const std::string top_edge = "line " + std::to_string(l.plot_left) + " " + std::to_string(l.plot_top) + " ";
    const int top = find_call(calls, top_edge, unclip);
    const int right = find_call(calls, "line " + std::to_string(l.plot_left + l.plot_width) + " " + std::to_string(l.plot_top), top);
    for (int step : {wall, plot_wall, y_clip, y_line, x_clip, fill, bar, curve, inset, unclip, top, right}) EXPECT_GE(step, 0);
    EXPECT_LT(wall, plot_wall);
    EXPECT_LT(plot_wall, y_clip);
    EXPECT_LT(x_clip, fill);
    EXPECT_LT(fill, bar);
    EXPECT_LT(bar, curve);
    EXPECT_LT(curve, inset);
    EXPECT_LT(top, right);
    // the bevels: a light one inside the top edge, a dark one inside the right edge
    EXPECT_EQ(calls[static_cast<std::size_t>(top - 4)], "colour " + std::to_string(t.o->colours.background_12));
    EXPECT_EQ(calls[static_cast<std::size_t>(right - 4)], "colour " + std::to_string(t.o->colours.background_08));
}

TEST(WidgetRender, NothingWithoutVariables)
{
    qeltest::WidgetTest t(640, 480);
    ASSERT_NE(t.o, nullptr);
    qelhost::window_clear_calls(t.frame.device);
    t.frame.render();
    EXPECT_TRUE(t.calls().empty());
}

TEST(WidgetRender, CrowdedTickLabelsAreSkipped)
{
    // 41 ticks of "100" to "140" (21 pixels each) on cells of 12 pixels: after a label
    // drawn, the next one that would start before its end is skipped
    qeltest::WidgetTest t(560, 300);
    ASSERT_NE(t.o, nullptr);
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", "( ( DATA=(100 1 120 2) NAME=\"X\" NICEMIN=100 NICEMAX=140 NICEINC=1 VSCALE=2 ) )"), 0);
    qelhost::window_clear_calls(t.frame.device);
    t.frame.render();
    int drawn = 0;
    int last_end = -1000;
    for (const auto& c : t.calls()) {
        int x = 0, y = 0, font = 0;
        char text[16] = {};
        if (std::sscanf(c.c_str(), "text %d %d %d %15s", &x, &y, &font, text) == 4 && std::string(text).size() == 3 &&
            y > t.o->layout.plot_top + t.o->layout.plot_height) {
            EXPECT_GE(x, last_end) << c;
            last_end = x + 21;
            ++drawn;
        }
    }
    EXPECT_GT(drawn, 5);
    EXPECT_LT(drawn, 41);
}

// Fill weights in bins of 0.4 on windows of several widths: the labels share their one
// decimal ("499.0", never "499" beside "499.4"), every k-th is drawn for one stride k, and each
// starts a gap after the end of the one before (labels that touch read as "499.0499.4").
TEST(WidgetRender, CrowdedLabelsShareDecimalsAndNeverTouch)
{
    for (const int width : {220, 300, 420, 640, 1200}) {
        SCOPED_TRACE(width);
        qeltest::WidgetTest t(width, 300);
        ASSERT_NE(t.o, nullptr);
        std::string data;
        for (int i = 0; i <= 12; ++i) data += std::to_string(499 + 0.4 * i) + " " + std::to_string(1 + i % 5) + " ";
        ASSERT_EQ(t.frame.send("_SET_VARIABLES_", "( ( DATA=(" + data + ") NAME=\"W\" NICEMIN=499 NICEMAX=503.8 NICEINC=0.4 VSCALE=2 ) )"),
                  0);
        qelhost::window_clear_calls(t.frame.device);
        t.frame.render();
        std::vector<int> drawn;
        int last_end = -1000;
        for (const auto& c : t.calls()) {
            int x = 0, y = 0, font = 0;
            char text[16] = {};
            if (std::sscanf(c.c_str(), "text %d %d %d %15s", &x, &y, &font, text) != 4 ||
                y <= t.o->layout.plot_top + t.o->layout.plot_height)
                continue;
            const std::string label = text;
            if (label.find('.') == std::string::npos && label.size() < 3) continue;  // not a tick label
            SCOPED_TRACE(c);
            ASSERT_EQ(label.size(), 5u);
            EXPECT_EQ(label[3], '.');
            const int index = static_cast<int>(std::lround((std::stod(label) - 499) / 0.4));
            EXPECT_GE(x, last_end + 2);
            last_end = x + qelhost::recorded_char_width * 5;
            drawn.push_back(index);
        }
        ASSERT_GE(drawn.size(), 2u);
        const int stride = drawn[1] - drawn[0];
        for (std::size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(drawn[i], static_cast<int>(i) * stride) << i;
        if (width >= 1200) EXPECT_EQ(stride, 1);
    }
}

}  // namespace
