// Axis scales of the widget: hstnice by axis kind, the nice-scale chooser, and value to
// pixel conversions, checked against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/histwidget/widget_test.h"

namespace {

using qeltest::tick_text;

qel::PlotVariable variable(char kind, double lo, double hi, int ticks)
{
    qel::PlotVariable v{};
    std::memset(v.name, ' ', sizeof v.name);
    std::memset(v.label, ' ', sizeof v.label);
    std::memcpy(v.name, "X", 1);
    v.kind = kind;
    v.nice_min = lo;
    v.nice_max = hi;
    v.tick_count = ticks;
    return v;
}

struct NiceCase {
    const char* what;
    char kind;
    double lo, hi;
    int ticks;
    double peak;
    double minimum, maximum, step;
    std::vector<const char*> labels;
};

TEST(WidgetScale, HstniceByKind)
{
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr) << t.frame.error;
    const NiceCase cases[] = {
        {"fixed ticks", 'X', 0, 10, 6, 0, 0, 10, 2, {"0", "2", "4", "6", "8", "10"}},
        {"one fixed tick", 'X', 3.5, 9, 1, 0, 3.5, 9, 0, {"3.5"}},
        // raw step 0.37/6 = 0.0617 -> multiplier 5 x 0.01: 8 intervals of 0.05
        // labels along an axis share their decimals: 0.10, not 0.1 beside 0.05
        {"height scale", 'H', 0, 0.37, 7, 0, 0, 0.4, 0.05, {"0.00", "0.05", "0.10", "0.15", "0.20", "0.25", "0.30", "0.35", "0.40"}},
        // the peak curve height lifts the scale's top: 0 to 49.25 in about 6 steps of 10
        {"height above the peak", 'H', 0, 47.37, 7, 49.25, 0, 50, 10, {"0", "10", "20", "30", "40", "50"}},
        // -0.2 + 2 x 0.1 is not exactly 0 in doubles; the tick is stored and labelled as 0
        {"zero tick", 'X', -0.2, 0.2, 5, 0, -0.2, 0.2, 0.1, {"-0.2", "-0.1", "0.0", "0.1", "0.2"}},
        // fill weights recorded to 0.1 in bins of 0.4: every label with its one decimal
        {"fill weights",
         'X',
         499,
         503.8,
         13,
         0,
         499,
         503.8,
         0.4,
         {"499.0", "499.4", "499.8", "500.2", "500.6", "501.0", "501.4", "501.8", "502.2", "502.6", "503.0", "503.4", "503.8"}},
        // a step of 1/3 has no decimals that write it: the labels keep their best fit
        {"thirds", 'X', 0, 1, 4, 0, 0, 1, 1.0 / 3, {"0", "0.3333333333", "0.6666666667", "1"}},
        // one odd end: the high end rises by one, unless the low end is 1 (then it becomes 0)
        {"integer ticks", 'I', 2.2, 4.5, 0, 0, 2, 6, 1, {"2", "3", "4", "5", "6"}},
        {"integer ticks from 1", 'I', 1, 4, 0, 0, 0, 4, 1, {"0", "1", "2", "3", "4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qel::PlotVariable v = variable(c.kind, c.lo, c.hi, c.ticks);
        qel::HistogramAxis axis{};
        axis.kind = c.kind;
        axis.variable = &v;
        t.o->peak_curve_height = c.peak;
        ASSERT_EQ(qel::hstnice(t.o, &axis), 0);
        EXPECT_DOUBLE_EQ(axis.minimum, c.minimum);
        EXPECT_DOUBLE_EQ(axis.maximum, c.maximum);
        EXPECT_NEAR(axis.step, c.step, 1e-15);
        ASSERT_EQ(axis.tick_count, static_cast<int>(c.labels.size()));
        for (int i = 0; i < axis.tick_count; ++i) EXPECT_EQ(tick_text(axis.ticks[i]), c.labels[static_cast<std::size_t>(i)]) << i;
        if (std::string(c.what) == "zero tick") {
            EXPECT_EQ(axis.ticks[2].value, 0.0);
        }
    }
    t.o->peak_curve_height = 0;
}

TEST(WidgetScale, NameAndLabelItems)
{
    qeltest::WidgetTest t;
    ASSERT_NE(t.o, nullptr);
    qel::PlotVariable v = variable('X', 0, 1, 2);
    qel::HistogramAxis axis{};
    axis.kind = 'X';
    axis.variable = &v;
    ASSERT_EQ(qel::hstnice(t.o, &axis), 0);
    EXPECT_EQ(tick_text(axis.name), "X");
    EXPECT_EQ(tick_text(axis.label), "X");  // a blank label falls back to the name
    std::memcpy(v.label, "Weight (kg)", 11);
    ASSERT_EQ(qel::hstnice(t.o, &axis), 0);
    EXPECT_EQ(tick_text(axis.label), "Weight (kg)");
}

TEST(WidgetScale, NiceScaleChooser)
{
    const double m[] = {1, 2, 2.5, 5, 10};
    double lo = 0, hi = 0, step = 0;
    // raw step 1.9 first falls below the threshold sqrt(2 x 2.5): multiplier 2
    EXPECT_EQ(qel::zxscale(0, 9.5, 5, 5, m, &lo, &hi, &step, 'S', 'X'), 5);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 10);
    EXPECT_EQ(step, 2);
    double lo2 = 0, hi2 = 0, step2 = 0;
    EXPECT_EQ(qel::zxscale(9.5, 0, 5, 5, m, &lo2, &hi2, &step2, 'S', 'X'), 5);  // either order
    EXPECT_EQ(lo2, lo);
    EXPECT_EQ(hi2, hi);
    EXPECT_EQ(qel::zxscale(0, 1, 0, 5, m, &lo, &hi, &step, 'S', 'X'), -1);
    const double bad[] = {0.5, 2};
    EXPECT_EQ(qel::zxscale(0, 1, 5, 2, bad, &lo, &hi, &step, 'S', 'X'), -2);
    EXPECT_EQ(qel::zxscale(0, std::numeric_limits<double>::infinity(), 5, 5, m, &lo, &hi, &step, 'S', 'X'), -2);
}

// A horizontal axis of 9 ticks from 0 to 8 in cells of 54 pixels from x = 100.
qel::HistogramAxis nine_ticks()
{
    qel::HistogramAxis a{};
    a.kind = 'X';
    a.tick_count = 9;
    a.minimum = 0;
    a.maximum = 8;
    a.step = 1;
    a.pixels_per_tick = 54;
    a.offset = 27;
    a.box = {100, 20, 586, 420};
    return a;
}

TEST(WidgetScale, ValueToPixel)
{
    qel::HistogramAxis x = nine_ticks();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double v;
        int pixel;
    } xs[] = {
        {"first tick", 0, 127}, {"last tick", 8, 127 + 8 * 54},      {"between", 2.5, 262}, {"missing", qel::missing_value, -1},
        {"infinite", inf, -1},  {"far out is clamped", 1e12, 32767},
    };
    for (const auto& c : xs) EXPECT_EQ(qel::pltxpix(&x, c.v), c.pixel) << c.what;
    x.tick_count = 1;  // one tick: every value at the tick
    EXPECT_EQ(qel::pltxpix(&x, 5), 127);
    x = nine_ticks();
    x.maximum = x.minimum;  // no range
    EXPECT_EQ(qel::pltxpix(&x, 0), -1);

    // 'B': the position of the tick with the same value
    qel::HistogramAxis b = nine_ticks();
    b.kind = 'B';
    qel::AxisTick ticks[9] = {};
    for (int i = 0; i < 9; ++i) ticks[i].value = i * 1.5;
    b.ticks = ticks;
    EXPECT_EQ(qel::pltxpix(&b, 3), 127 + 2 * 54);
    EXPECT_EQ(qel::pltxpix(&b, 3.1), -1);
    EXPECT_EQ(qel::pltdinc(&b, 10), -1);

    // the same positions in any unit and at any origin: a range is judged by the values'
    // last bits, a tick by its spacing (a fixed 1e-5 left an axis in nanometres no scale)
    for (double unit : {1e-9, 1e-3, 1e3})
        for (double origin : {0.0, 1e6, 1e9}) {
            qel::HistogramAxis u = nine_ticks();
            u.minimum = (origin + 0) * unit;
            u.maximum = (origin + 8) * unit;
            EXPECT_EQ(qel::pltxpix(&u, (origin + 2.5) * unit), 262) << unit << " " << origin;
            qel::AxisTick far[9] = {};
            for (int i = 0; i < 9; ++i) far[i].value = (origin + i * 1.5) * unit;
            qel::HistogramAxis v = b;
            v.ticks = far;
            EXPECT_EQ(qel::pltxpix(&v, (origin + 3) * unit), 127 + 2 * 54) << unit << " " << origin;
            EXPECT_EQ(qel::pltxpix(&v, (origin + 3.1) * unit), -1) << unit << " " << origin;
        }

    // vertical 'H': from the bottom edge up to `offset` below the top
    qel::HistogramAxis y{};
    y.kind = 'H';
    y.tick_count = 6;
    y.minimum = 0;
    y.maximum = 50;
    y.offset = 6;
    y.box = {100, 20, 586, 420};
    y.pixels_per_tick = (400 - 6) / 5.0;
    EXPECT_EQ(qel::pltypix(&y, 0), 420);
    EXPECT_EQ(qel::pltypix(&y, 50), 26);
    EXPECT_EQ(qel::pltypix(&y, 25), 223);
    y.kind = 'X';  // other kinds leave `offset` at the bottom too
    EXPECT_EQ(qel::pltypix(&y, 0), 414);
    EXPECT_DOUBLE_EQ(qel::pltdinc(&x, 27), 0.5);
}

}  // namespace
