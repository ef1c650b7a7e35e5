// The widget methods, sent by name through the host to the loaded methods module, checked
// on the model and on the redraw requests the region manager received.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/histwidget/widget_test.h"

namespace {

using qeltest::tick_text;

const char* const weight =
    "( ( DATA=(65 2 75 5 85 9 95 3) NAME=\"WEIGHT\" LABEL=\"Weight (kg)\""
    "    NICEMIN=65 NICEMAX=95 NICEINC=10 VSCALE=1 NOBS=19"
    "    INSET=(\"N\" 19 \"Mean\" 82.4)"
    "    CURVES=( (TYPE=0 MU=82.4 SIGMA=8.1 FILL=0 DISPLAY=1) (TYPE=2 THETA=60 SIGMA=20 DISPLAY=0) ) ) )";

long requests_of(qeltest::WidgetTest& t)
{
    const auto& counts = t.host.session.request_counts();
    const auto found = counts.find(qelhost::frame_pool_kind);
    return found == counts.end() ? 0 : found->second;
}

std::string item(const qel::InsetItem& i) { return std::string(i.text, static_cast<std::size_t>(i.length)); }

// A bar's tooltip says what it shows: the count as N, or the percent or proportion the bar
// stands for (not its integer part under the label N).
TEST(WidgetMethods, TooltipNamesTheVerticalScale)
{
    struct Case {
        int vscale;
        const char* label;
        const char* value;  // of the bar of count 9 in 19
    } cases[] = {{2, "N", "9"}, {1, "Percent", "47.37"}, {0, "Proportion", "0.4737"}};
    for (const Case& c : cases) {
        qeltest::WidgetTest t;
        ASSERT_NE(t.o, nullptr) << t.frame.error;
        const std::string list =
            "( ( DATA=(65 2 75 5 85 9 95 3) NAME=\"WEIGHT\" NICEMIN=65 NICEMAX=95 NICEINC=10 VSCALE=" + std::to_string(c.vscale) +
            " NOBS=19 ) )";
        ASSERT_EQ(t.frame.send("_SET_VARIABLES_", list), 0) << t.frame.error;
        ASSERT_EQ(t.o->bar_count, 4);
        EXPECT_EQ(item(t.o->bars[2].tooltip.labels[0]), c.label) << c.vscale;
        EXPECT_EQ(item(t.o->bars[2].tooltip.values[0]), c.value) << c.vscale;
    }
}

TEST(WidgetMethods, SetVariablesBuildsTheModel)
{
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr) << t.frame.error;
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", weight), 0) << t.frame.error;
    qel::HistogramObject* o = t.o;
    ASSERT_EQ(o->bar_count, 4);
    // VSCALE 1 with NOBS 19: a count of 2 is 200/19 percent
    const double heights[] = {200.0 / 19, 500.0 / 19, 900.0 / 19, 300.0 / 19};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(o->bars[i].value, 65 + 10 * i);
        EXPECT_DOUBLE_EQ(o->bars[i].height, heights[i]);
        EXPECT_EQ(o->bars[i].count, static_cast<int>(heights[i]));
        EXPECT_EQ(item(o->bars[i].tooltip.labels[0]), "Percent");
    }
    EXPECT_EQ(item(o->bars[2].tooltip.values[0]), "47.37");
    EXPECT_EQ(o->nobs, 19);
    EXPECT_EQ(o->horizontal.tick_count, 4);  // NICEINC 10 from 65 to 95
    EXPECT_EQ(tick_text(o->horizontal.label), "Weight (kg)");
    EXPECT_EQ(tick_text(o->vertical.label), "Percent");
    EXPECT_EQ(tick_text(o->vertical.name), "Pct");
    // the normal curve's peak 1000 x 0.3989423/8.1 lifts the vertical axis above it
    ASSERT_EQ(o->curve_count, 2);
    EXPECT_NEAR(o->curves[0].peak, 1000 * 0.3989422804014327 / 8.1, 1e-12);
    EXPECT_DOUBLE_EQ(o->peak_curve_height, o->curves[0].peak);  // the hidden curve does not count
    EXPECT_EQ(o->curves_shown, 1);
    EXPECT_EQ(o->vertical.maximum, 50);
    EXPECT_EQ(o->data_inset.rows, 2);
    EXPECT_EQ(item(o->data_inset.values[1]), "82.4");
    EXPECT_EQ(t.frame.manager.blasts, 1);
}

TEST(WidgetMethods, EdgeCasesOfTheLists)
{
    struct Case {
        const char* what;
        const char* list;
        int ticks;
        double first_height;
    } cases[] = {
        {"NICEINC 2 gives 6 ticks", "( ( DATA=(1 5) NICEMIN=0 NICEMAX=10 NICEINC=2 VSCALE=2 ) )", 6, 5},
        {"VSCALE 1 with NOBS 50 turns 5 into 10", "( ( DATA=(1 5) NICEMIN=0 NICEMAX=10 NICEINC=2 VSCALE=1 NOBS=50 ) )", 6, 10},
        {"VSCALE 0 gives proportions", "( ( DATA=(1 5) NICEMIN=0 NICEMAX=10 NICEINC=2 VSCALE=0 NOBS=50 ) )", 6, 0.1},
        {"numbers given as texts", "( ( DATA=(\"1\" \" 5 \") NICEMIN=\"0\" NICEMAX=10 NICEINC=5 VSCALE=2 ) )", 3, 5},
        {"an odd DATA count ignores the last item", "( ( DATA=(1 5 2) NICEMIN=0 NICEMAX=10 NICEINC=5 VSCALE=2 ) )", 3, 5},
        {"a negative NICEINC gives a reversed axis", "( ( DATA=(1 5) NICEMIN=10 NICEMAX=0 NICEINC=-5 VSCALE=2 ) )", 3, 5},
        {"DATA that is not a list: no bars", "( ( DATA=3 NAME=4 NICEMIN=0 NICEMAX=10 NICEINC=5 VSCALE=2 ) )", 3, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qeltest::WidgetTest t;
        ASSERT_NE(t.o, nullptr);
        ASSERT_EQ(t.frame.send("_SET_VARIABLES_", c.list), 0) << t.frame.error;
        EXPECT_EQ(t.o->horizontal.tick_count, c.ticks);
        if (c.first_height < 0) {
            EXPECT_EQ(t.o->bar_count, 0);
        } else {
            ASSERT_EQ(t.o->bar_count, 1);
            EXPECT_DOUBLE_EQ(t.o->bars[0].height, c.first_height);
        }
        t.frame.render();  // lays out and draws without trouble
    }
}

TEST(WidgetMethods, RefusedListsKeepThePicture)
{
    struct Case {
        const char* what;
        const char* list;
    } cases[] = {
        {"NICEINC 0", "( ( DATA=(1 5) NICEMIN=0 NICEMAX=10 NICEINC=0 VSCALE=2 ) )"},
        {"NOBS 0 with percents", "( ( DATA=(1 5) NICEMIN=0 NICEMAX=10 NICEINC=2 VSCALE=1 NOBS=0 ) )"},
        {"NOBS absent with proportions", "( ( DATA=(1 5) NICEMIN=0 NICEMAX=10 NICEINC=2 VSCALE=0 ) )"},
        {"a tick count below 1", "( ( DATA=(1 5) NICEMIN=0 NICEMAX=10 NICEINC=-2 VSCALE=2 ) )"},
        {"a DATA item that is no number", "( ( DATA=(1 \"five\") NICEMIN=0 NICEMAX=10 NICEINC=2 VSCALE=2 ) )"},
        {"NICEMAX no number", "( ( DATA=(1 5) NICEMIN=0 NICEMAX=(1) NICEINC=2 VSCALE=2 ) )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qeltest::WidgetTest t;
        ASSERT_NE(t.o, nullptr);
        ASSERT_EQ(t.frame.send("_SET_VARIABLES_", weight), 0);
        const int blasts = t.frame.manager.blasts;
        EXPECT_EQ(t.frame.send("_SET_VARIABLES_", c.list), 39);
        EXPECT_EQ(t.o->bar_count, 4);
        EXPECT_EQ(t.o->horizontal.tick_count, 4);
        EXPECT_EQ(t.frame.manager.blasts, blasts);
        EXPECT_NE(t.host.message_ids().find("1/25"), std::string::npos);
    }
}

TEST(WidgetMethods, TwoVariablesOfDifferentLengths)
{
    // the first variable's bar count serves throughout: the second's longer DATA is not read
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr);
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_",
                           "( ( DATA=(1 5 2 6) NICEMIN=1 NICEMAX=2 NICEINC=1 VSCALE=2 )"
                           "  ( DATA=(1 1 2 2 3 3 4 4 5 50) NICEMIN=1 NICEMAX=5 NICEINC=1 VSCALE=2 ) )"),
              0);
    EXPECT_EQ(t.o->bar_count, 2);
    EXPECT_EQ(t.o->vertical_variable.bar_count, 2);
    EXPECT_EQ(t.o->bars[1].height, 6);
    t.frame.render();
    // and the other way round
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_",
                           "( ( DATA=(1 1 2 2 3 3 4 4 5 50) NICEMIN=1 NICEMAX=5 NICEINC=1 VSCALE=2 )"
                           "  ( DATA=(1 5) NICEMIN=1 NICEMAX=2 NICEINC=1 VSCALE=2 ) )"),
              0);
    EXPECT_EQ(t.o->bar_count, 5);
    EXPECT_EQ(t.o->bars[4].height, 50);
    t.frame.render();
}

TEST(WidgetMethods, RepeatedSetVariablesAndShortMemory)
{
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(t.frame.send("_SET_VARIABLES_", weight), 0);
    EXPECT_EQ(t.o->bar_count, 4);
    const long requests = requests_of(t);
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", weight), 0);
    const long per_list = requests_of(t) - requests;
    ASSERT_GT(per_list, 3);
    // every request of one more list fails in turn: 39, the previous model intact
    for (long n = 1; n <= per_list; ++n) {
        SCOPED_TRACE(n);
        t.host.session.add_pool_fault({qelhost::frame_pool_kind, n, false});
        const int rc = t.frame.send("_SET_VARIABLES_",
                                    "( ( DATA=(1 5 2 6 3 7) NICEMIN=1 NICEMAX=3 NICEINC=1 VSCALE=2"
                                    "    INSET=(\"N\" 3) CURVES=( (TYPE=0 MU=2 SIGMA=1 DISPLAY=1 INSET=(\"A\" 1)) ) ) )");
        if (rc == 0) {  // a request whose failure is absorbed (a curve's own inset, the bars)
            ASSERT_EQ(t.frame.send("_SET_VARIABLES_", weight), 0);
            continue;
        }
        EXPECT_EQ(rc, 39);
        EXPECT_EQ(t.o->bar_count, 4);
        EXPECT_EQ(t.o->bars[3].value, 95);
        EXPECT_EQ(t.o->horizontal.tick_count, 4);
        ASSERT_NE(t.o->horizontal.ticks, nullptr);
        t.frame.render();
    }
}

TEST(WidgetMethods, CurvesSwitches)
{
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr);
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", weight), 0);
    ASSERT_EQ(t.frame.send("_SET_CURVES_", "-1"), 0);
    EXPECT_EQ(t.o->curves_shown, 0);
    EXPECT_EQ(t.o->curves[0].display, 0);
    // a TYPE no curve has: nothing is displayed, but the shown flag is set again
    ASSERT_EQ(t.frame.send("_SET_CURVES_", "7"), 0);
    EXPECT_EQ(t.o->curves_shown, 1);
    EXPECT_EQ(t.o->curves[0].display + t.o->curves[1].display, 0);
    ASSERT_EQ(t.frame.send("_SET_CURVES_", "2 1"), 0);
    EXPECT_EQ(t.o->curves[1].display, 1);
    EXPECT_EQ(t.o->curves[1].fill, 1);
    EXPECT_EQ(t.o->curves[0].display, 0);
    EXPECT_EQ(t.o->curves[0].fill, 0);
    t.frame.render();
    EXPECT_GT(t.o->curves[1].line_points, 2);
}

TEST(WidgetMethods, InsetValuesAndMerge)
{
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr);
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_",
                           "( ( DATA=(1 5) NICEMIN=0 NICEMAX=10 NICEINC=2 VSCALE=2"
                           "    INSET=(\"A\" 12 \"B\" 12.5 \"C\" 82.41234567 \"D\" \"text\" \"E\" (1)) ) )"),
              0);
    const qel::HistogramInset& d = t.o->data_inset;
    ASSERT_EQ(d.rows, 5);
    EXPECT_EQ(item(d.values[0]), "12");
    EXPECT_EQ(item(d.values[1]), "12.5");
    EXPECT_EQ(item(d.values[2]), "82.412346");
    EXPECT_EQ(item(d.values[3]), "text");
    EXPECT_EQ(item(d.values[4]), "");
    // merged: parameter rows (not for TYPE 0), the curve's own rows, then the data rows
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_",
                           "( ( DATA=(1 5) NICEMIN=0 NICEMAX=10 NICEINC=2 VSCALE=2 NOBS=7 INSET=(\"N\" 7)"
                           "  CURVES=( (TYPE=2 THETA=0 SIGMA=2.5 DISPLAY=1 INSET=(\"Own\" 1)) ) ) )"),
              0);
    qel::hstinit(t.o, 1);  // the layout builds the parameter rows
    const qel::HistogramInset& p = t.o->curves[0].parameter_inset;
    ASSERT_EQ(p.rows, 3);
    EXPECT_EQ(item(p.title), "Exponential");
    EXPECT_EQ(item(p.labels[0]), "Theta");
    EXPECT_EQ(item(p.values[1]), "2.5");
    EXPECT_EQ(item(p.values[2]), "7");
    ASSERT_EQ(t.frame.send("_SET_INSETS_", "1"), 0);
    const qel::HistogramInset& m = t.o->curves[0].merged_inset;
    ASSERT_EQ(m.rows, 5);
    EXPECT_EQ(item(m.title), "Exponential");
    EXPECT_EQ(item(m.labels[3]), "Own");
    EXPECT_EQ(item(m.labels[4]), "N");
    EXPECT_EQ(t.o->relayout_pending, 1);
}

// An inset value keeps its significant digits as the graphs' insets write them: a value far
// below 1 is not cut to its first digit by the six decimals (a mean of 3.0007333E-6 was
// "0.000003", a standard deviation of 2.4494897E-7 "0.0000002"); the decimals stay where
// they show more.
TEST(WidgetMethods, InsetValuesKeepTheirDigits)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {3.0007333e-6, "3.0007333E-6"},
        {2.4494897e-7, "2.4494897E-7"},
        {-3.0007333e-9, "-3.000733E-9"},
        {82.41234567, "82.412346"},
        {12.5, "12.5"},
        {3e-6, "0.000003"},
        {0.004875, "0.004875"},
        {25.00516, "25.00516"},
    };
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr);
    for (const Case& c : cases) {
        char list[160];
        std::snprintf(list, sizeof list, "( ( DATA=(1 5) NICEMIN=0 NICEMAX=10 NICEINC=2 VSCALE=2 INSET=(\"Mean\" %.10g) ) )", c.value);
        ASSERT_EQ(t.frame.send("_SET_VARIABLES_", list), 0);
        EXPECT_EQ(item(t.o->data_inset.values[0]), c.text) << c.value;
    }
}

TEST(WidgetMethods, ColoursFontsAndLines)
{
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr);
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", weight), 0);
    auto rgb = [](int colour) {
        std::uint16_t c[3] = {};
        qelhost::window_colour_rgb(colour, c);
        return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    };
    const int before = t.o->colours.bars;
    struct Case {
        const char* arguments;
        bool changes;
    } cases[] = {
        {"\"bars\" \"blue\"", true},
        {"\"BAR\" \"RED\"", false},
        {"\"BARS\" \"NOCOLOUR\"", false},
        {"\"BARS\" \"CX00FF00\"", true},
    };
    for (const auto& c : cases) {
        const int old = t.o->colours.bars;
        EXPECT_EQ(t.frame.send("_SET_COLOR_", c.arguments), 0) << c.arguments;
        EXPECT_EQ(t.o->colours.bars != old, c.changes) << c.arguments;
    }
    EXPECT_NE(t.o->colours.bars, before);
    EXPECT_EQ(rgb(t.o->colours.bars), "0,65535,0");
    ASSERT_EQ(t.frame.send("_SET_COLOR_", "\"BACKGROUND\" \"RED\""), 0);
    EXPECT_EQ(rgb(t.o->colours.background_12), "65535,13107,13107");
    EXPECT_EQ(rgb(t.o->colours.background_08), "52428,0,0");

    // fonts: the turned title font follows the axis-label font; sizes are clamped
    ASSERT_EQ(t.frame.send("_SET_FONT_", "\"axis labels\" (FAMILY=\"DejaVu Serif\" SIZE=1e9 WEIGHT=\"BOLD\")"), 0);
    EXPECT_EQ(t.o->fonts[qel::font_axis_label].attributes.size, 512);
    EXPECT_EQ(t.o->fonts[qel::font_axis_label_turned].attributes.angle, 5760);
    EXPECT_EQ(t.o->fonts[qel::font_axis_label].attributes.weight, 700);
    qelhost::window_allow_turned_fonts(false);
    ASSERT_EQ(t.frame.send("_SET_FONT_", "\"AXIS LABELS\" (SIZE=10)"), 0);
    qelhost::window_allow_turned_fonts(true);
    EXPECT_EQ(t.o->fonts[qel::font_axis_label_turned].handle, t.o->fonts[qel::font_axis_label].handle);
    t.frame.render();  // the vertical title is stacked
    EXPECT_EQ(t.o->vertical.label_shown, 1);

    ASSERT_EQ(t.frame.send("_SET_LSTYLE_", "\"DISTRIBUTION LINE\" 3"), 0);
    EXPECT_EQ(t.o->lines.distribution_style, 2);
    ASSERT_EQ(t.frame.send("_SET_LWIDTH_", "\"BAR OUTLINE\" 3.7"), 0);
    EXPECT_EQ(t.o->lines.bar_outline_width, 3);
    ASSERT_EQ(t.frame.send("_SET_LWIDTH_", "\"BAR OUTLINE\" 1e30"), 0);  // out of range: unchanged
    EXPECT_EQ(t.o->lines.bar_outline_width, 3);
    EXPECT_EQ(t.o->widths_changed, 1);
}

TEST(WidgetMethods, RedrawRequestsAndArguments)
{
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr);
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", weight), 0);
    int blasts = t.frame.manager.blasts;
    struct Case {
        const char* method;
        const char* arguments;
        int result;
        int redraws;
    } cases[] = {
        {"_SET_CURVES_", "0", 0, 1},
        {"_SET_COLOR_", "\"NOT AN ITEM\" \"RED\"", 0, 0},
        {"_SET_BLAST_", "0", 0, 0},
        {"_SET_CURVES_", "0", 0, 0},  // auto-redraw off: no redraw
        {"_RESET_FONTS_", "", 0, 1},  // redraws whatever the switch
        {"_SET_BLAST_", "99", 0, 1},  // laid out and drawn at once
        {"_DUMP_", "", 0, 0},
        {"_SET_LINE_", "", 0, 0},
        {"_SET_COLOR_", "\"BARS\"", qelhost::method_argument_count, 0},
        {"_SET_COLOR_", "1 2", qelhost::method_argument_type, 0},
        {"_SET_CURVES_", ".", qelhost::method_argument_type, 0},  // NaN refused
        {"_SET_VARIABLES_", "12", qelhost::method_argument_type, 0},
        {"_RESET_PROPERTIES_", "0", 0, 0},
        {"_RESET_PROPERTIES_", "", 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.frame.send(c.method, c.arguments), c.result) << c.method << " " << c.arguments;
        EXPECT_EQ(t.frame.manager.blasts - blasts, c.redraws) << c.method << " " << c.arguments;
        blasts = t.frame.manager.blasts;
    }
    // a hidden widget is not redrawn
    t.frame.instance.state_flags = 0;
    ASSERT_EQ(t.frame.send("_SET_CURVES_", "0"), 0);
    EXPECT_EQ(t.frame.manager.blasts, blasts);
    // the preference readers are real: without a preference list they change nothing, quietly
    EXPECT_EQ(t.host.message_ids().find("1/24"), std::string::npos);
}

TEST(WidgetMethods, EntryWithoutRequest)
{
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr);
    auto entry = reinterpret_cast<int (*)(int, qel::MethodRequest*)>(t.frame.module.entry);
    EXPECT_EQ(entry(0, nullptr), 0);
    qel::MethodRequest r{};
    EXPECT_EQ(entry(0, &r), 0);
    EXPECT_EQ(r.count, 0);
}

}  // namespace

namespace {

TEST(WidgetMethods, HostileTexts)
{
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr);
    // NAME is cut to 8 bytes and LABEL to 40 at a character boundary (each "\xc3\x84" is one)
    const std::string a4 = "\xc3\x84\xc3\x84\xc3\x84\xc3\x84";
    std::string long_label = "x";
    for (int i = 0; i < 25; ++i) long_label += "\xc3\x84";
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", "( ( DATA=(1 5) NAME=\"a" + a4 + "\" LABEL=\"" + long_label +
                                                  "\" NICEMIN=0 NICEMAX=10 NICEINC=5 VSCALE=2 INSET=(\"\x01\xff\" \"%s%n\") ) )"),
              0);
    EXPECT_EQ(tick_text(t.o->horizontal.name), "a\xc3\x84\xc3\x84\xc3\x84");
    EXPECT_EQ(t.o->horizontal.label.length, 39);
    EXPECT_EQ(item(t.o->data_inset.values[0]), "%s%n");  // a text, never a format
    qelhost::window_clear_calls(t.frame.device);
    t.frame.render();
    // drawn as plain text: invalid UTF-8 as U+FFFD, a control character as its picture
    bool shown = false;
    for (const auto& c : t.calls())
        if (c.find("\xe2\x90\x81\xef\xbf\xbd") != std::string::npos) shown = true;
    EXPECT_TRUE(shown);
    EXPECT_EQ(qelhost::window_display_text("\xe2\x82", 2), "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(qelhost::window_display_text("\xed\xa0\x80", 3), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate
}

TEST(WidgetMethods, VeryManyBars)
{
    // two million DATA items: accepted; bars narrower than a pixel draw nothing
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr);
    std::string list = "( ( DATA=(";
    list.reserve(16000000);
    for (int i = 0; i < 1000000; ++i) list += std::to_string(i) + " 1 ";
    list += ") NICEMIN=0 NICEMAX=999000 NICEINC=1000 VSCALE=2 ) )";
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", list), 0);
    EXPECT_EQ(t.o->bar_count, 1000000);
    t.frame.render();
    EXPECT_EQ(t.o->layout.bar_width, 0);
}

}  // namespace

namespace {

TEST(WidgetMethods, UnusableNumbersDrawNothing)
{
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr);
    // a missing height: the bar is neither drawn nor found; a TYPE beyond any integer
    // draws no curve (a zero-filled record would otherwise draw a normal curve)
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_",
                           "( ( DATA=(1 . 2 5) NICEMIN=1 NICEMAX=2 NICEINC=1 VSCALE=2"
                           "    CURVES=( (TYPE=1e20 MU=1 SIGMA=1 DISPLAY=1) ) ) )"),
              0);
    EXPECT_EQ(t.o->curves[0].type, -1);
    qelhost::window_clear_calls(t.frame.device);
    t.frame.render();
    EXPECT_EQ(t.o->curves[0].line_points, 0);
    const qel::PixelBox& b0 = t.o->bars[0].box;
    EXPECT_EQ(qel::hstfind(t.o, b0.left + 2, t.o->layout.plot_top + t.o->layout.plot_height - 2), -1);
    int bar_fills = 0;
    for (const auto& c : t.calls())
        if (c.rfind("fill ", 0) == 0 && c.find(" " + std::to_string(t.o->layout.bar_width) + " ") != std::string::npos) ++bar_fills;
    EXPECT_EQ(bar_fills, 1);
    // a resize puts the scroll position back at the origin
    t.o->scroll_x = 40;
    qel::hstresz(t.o);
    EXPECT_EQ(t.o->scroll_x, 0);
}

TEST(WidgetScaleKinds, CharacterAndNiceAxes)
{
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr);
    // 'C': one tick per run of equal bar values, labelled by the character value
    double values[] = {1, 1, 2, 3};
    char names[4 * 16];
    std::memset(names, ' ', sizeof names);
    std::memcpy(names, "   left", 7);
    std::memcpy(names + 32, "middle", 6);
    std::memcpy(names + 48, "right", 5);
    qel::PlotVariable v{};
    std::memset(v.name, ' ', sizeof v.name);
    std::memset(v.label, ' ', sizeof v.label);
    v.kind = 'C';
    v.bar_count = 4;
    v.values = values;
    v.character_values = names;
    v.nice_min = 1;
    v.nice_max = 3;
    v.tick_count = 3;
    qel::HistogramAxis axis{};
    axis.kind = 'C';
    axis.variable = &v;
    ASSERT_EQ(qel::hstnice(t.o, &axis), 0);
    ASSERT_EQ(axis.tick_count, 3);
    EXPECT_EQ(tick_text(axis.ticks[0]), "left");
    EXPECT_EQ(tick_text(axis.ticks[1]), "middle");
    EXPECT_TRUE(qel::is_missing(axis.step));
    // 'N' scales like 'H'
    qel::PlotVariable n{};
    std::memset(n.name, ' ', sizeof n.name);
    std::memset(n.label, ' ', sizeof n.label);
    n.nice_min = 0;
    n.nice_max = 9.5;
    n.tick_count = 6;
    axis = {};
    axis.kind = 'N';
    axis.variable = &n;
    ASSERT_EQ(qel::hstnice(t.o, &axis), 0);
    EXPECT_EQ(axis.tick_count, 6);
    EXPECT_EQ(axis.maximum, 10);
}

}  // namespace
