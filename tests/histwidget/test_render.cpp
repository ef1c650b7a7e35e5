// The widget drawn on pixmaps: pixel probes of bars, the wall and curves in PNG files,
// and the hstrender tool end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/gfx/services.h"
#include "qelhost/win/histogram_data.h"
#include "tests/histwidget/widget_test.h"
#include "tests/support/recording.h"
#include "tests/support/test_paths.h"

namespace {

const char* const weight_list =
    "( ( DATA=(65 2 75 5 85 9 95 3) NAME=\"WEIGHT\" LABEL=\"Weight (kg)\"\n"
    "    NICEMIN=65 NICEMAX=95 NICEINC=10 VSCALE=1 NOBS=19\n"
    "    INSET=(\"N\" 19 \"Mean\" 82.4)\n"
    "    CURVES=( (TYPE=0 MU=82.4 SIGMA=8.1 FILL=0 DISPLAY=1) ) ) )\n";

std::uint32_t rgb_of(int colour)
{
    std::uint16_t c[3] = {};
    qelhost::window_colour_rgb(colour, c);
    return static_cast<std::uint32_t>((c[0] >> 8) << 16 | (c[1] >> 8) << 8 | (c[2] >> 8));
}

struct Probe {
    int x, y;
};

Probe bar_centre(const qel::HistogramObject* o, int i)
{
    const qel::PixelBox& b = o->bars[i].box;
    return {(b.left + b.right) / 2, (b.top + b.bottom) / 2};
}

// The highest point of a curve's line.
Probe curve_peak(const qel::HistogramCurve& c)
{
    Probe p{c.points[0].x, c.points[0].y};
    for (int i = 1; i < c.line_points; ++i)
        if (c.points[i].y < p.y) p = {c.points[i].x, c.points[i].y};
    return p;
}

struct Rendered {
    qeltest::TempFolder folder;
    qeltest::PngImage png;
    std::uint32_t at(Probe p) const
    {
        return png.pixels[static_cast<std::size_t>(p.y) * static_cast<std::size_t>(png.width) + static_cast<std::size_t>(p.x)];
    }
};

bool render_to_png(qeltest::WidgetTest& t, Rendered& r)
{
    t.frame.render();
    const std::string path = (r.folder.path / "widget.png").string();
    return qelhost::window_write_png(t.frame.device, path) && r.png.load(path);
}

TEST(WidgetPixels, BarsWallAndCurve)
{
    qeltest::WidgetTest t(640, 480, false);
    ASSERT_NE(t.o, nullptr) << t.frame.error;
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", weight_list), 0);
    ASSERT_EQ(t.frame.send("_SET_COLOR_", "\"BARS\" \"BLUE\""), 0);
    Rendered r;
    ASSERT_TRUE(render_to_png(t, r));
    EXPECT_EQ(r.at(bar_centre(t.o, 2)), 0x0000FFu);
    // the wall above the first bar, half way up
    const qel::PixelBox& b = t.o->bars[0].box;
    EXPECT_EQ(r.at({(b.left + b.right) / 2, (t.o->layout.plot_top + b.top) / 2}), rgb_of(t.o->colours.background));
    EXPECT_EQ(r.at(curve_peak(t.o->curves[0])), rgb_of(t.o->colours.distribution_line));
    // outside the plot: the widget background
    EXPECT_EQ(r.at({2, 2}), rgb_of(t.o->widget_background));
}

TEST(WidgetPixels, NoWallAndFilledCurve)
{
    qeltest::WidgetTest t(480, 360, false);
    ASSERT_NE(t.o, nullptr);
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", weight_list), 0);
    ASSERT_EQ(t.frame.send("_SET_CURVES_", "0 1"), 0);
    t.o->colours.background = qel::no_wall_colour;  // no wall: the plot shows the widget background
    Rendered r;
    ASSERT_TRUE(render_to_png(t, r));
    const qel::PixelBox& b = t.o->bars[0].box;
    EXPECT_EQ(r.at({b.left + 3, (t.o->layout.plot_top + 2 + b.top) / 2}), rgb_of(t.o->widget_background));
    // under the curve's peak and above the bars: the fill
    const Probe peak = curve_peak(t.o->curves[0]);
    EXPECT_EQ(r.at({peak.x, peak.y + 3}), rgb_of(t.o->colours.distribution_line));
}

// The colour the output style gives a graph element, as the statistical and device graphs
// draw their fitted curves ("_RRGGBB").
std::uint32_t style_colour(const char* element)
{
    char name[9] = {};
    if (qelhost::gfx_gqdscclr(nullptr, element, static_cast<int>(std::strlen(element)), name) == 0 || name[0] != '_') return 0xFFFFFFFF;
    return static_cast<std::uint32_t>(std::stoul(std::string(name + 1, 6), nullptr, 16));
}

// The window's curve in the colour the other kinds of output give the first curve (the
// output style's first data colour, far from the limits' red), a second curve in the
// second, and drawn smooth: along the line, over the wall, pixels that blend the line's
// colour into the wall's, where a line on whole pixels has none.
TEST(WidgetPixels, CurveSmoothInTheOtherGraphsColour)
{
    const std::uint32_t first = style_colour("GraphData1"), second = style_colour("GraphData2");
    ASSERT_NE(first, 0xFFFFFFFFu);
    ASSERT_NE(second, first);
    const auto channel = [](std::uint32_t c, int k) { return static_cast<int>((c >> (16 - 8 * k)) & 0xFF); };
    const auto distance = [&](std::uint32_t a, std::uint32_t b) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d += std::abs(channel(a, k) - channel(b, k));
        return d;
    };
    EXPECT_GT(distance(first, 0xB22222u), 200);  // not near the limits' red
    qeltest::WidgetTest t(640, 480, false);
    ASSERT_NE(t.o, nullptr) << t.frame.error;
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", weight_list), 0);
    EXPECT_EQ(rgb_of(t.o->colours.distribution_line), first);
    EXPECT_EQ(rgb_of(t.o->curve_colours[1]), second);
    Rendered r;
    ASSERT_TRUE(render_to_png(t, r));
    const std::uint32_t wall = rgb_of(t.o->colours.background);
    int pure = 0, blended = 0;
    const qel::HistogramCurve& c = t.o->curves[0];
    const int tallest = std::min({t.o->bars[0].box.top, t.o->bars[1].box.top, t.o->bars[2].box.top, t.o->bars[3].box.top});
    for (int i = 0; i < c.line_points; ++i) {
        const Probe p{c.points[i].x, c.points[i].y};
        if (p.y >= tallest - 3 || p.x < 2 || p.x >= r.png.width - 2 || p.y < 2) continue;  // over the wall only
        for (int dy = -2; dy <= 2; ++dy) {
            const std::uint32_t v = r.at({p.x, p.y + dy});
            if (v == first) {
                ++pure;
            } else if (v != wall) {
                // a blend lies between the two colours in every channel
                bool between = true;
                for (int k = 0; k < 3; ++k) {
                    const int lo = std::min(channel(first, k), channel(wall, k)), hi = std::max(channel(first, k), channel(wall, k));
                    between = between && channel(v, k) >= lo - 1 && channel(v, k) <= hi + 1;
                }
                blended += between;
            }
        }
    }
    EXPECT_GT(pure, 5);
    EXPECT_GT(blended, 20);
}

// Curves listed Weibull first, then normal: the window gives them their colours in the
// order of every other mode, by distribution (the normal curve first, in the distribution
// line's colour, the Weibull curve in the next), not in the list's order.
TEST(WidgetPixels, CurvesTakeTheirColoursByDistribution)
{
    const char* const list =
        "( ( DATA=(65 2 75 5 85 9 95 3) NAME=\"WEIGHT\" LABEL=\"Weight (kg)\"\n"
        "    NICEMIN=65 NICEMAX=95 NICEINC=10 VSCALE=1 NOBS=19\n"
        "    CURVES=( (TYPE=3 THETA=60 C=3 SIGMA=20 FILL=0 DISPLAY=1) (TYPE=0 MU=82.4 SIGMA=8.1 FILL=0 DISPLAY=1) ) ) )\n";
    qeltest::WidgetTest t(640, 480, false);
    ASSERT_NE(t.o, nullptr) << t.frame.error;
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", list), 0);
    ASSERT_EQ(t.o->curve_count, 2);
    const std::uint32_t first = rgb_of(t.o->colours.distribution_line), second = rgb_of(t.o->curve_colours[1]);
    ASSERT_NE(first, second);
    Rendered r;
    ASSERT_TRUE(render_to_png(t, r));
    // the pixels of each colour along a curve's points
    const auto count = [&](const qel::HistogramCurve& c, std::uint32_t colour) {
        int n = 0;
        for (int i = 0; i < c.line_points; ++i)
            for (int dy = -2; dy <= 2; ++dy) {
                const Probe p{c.points[i].x, c.points[i].y + dy};
                if (p.x >= 0 && p.y >= 0 && p.x < r.png.width && p.y < r.png.height && r.at(p) == colour) ++n;
            }
        return n;
    };
    const qel::HistogramCurve &weibull = t.o->curves[0], &normal = t.o->curves[1];
    EXPECT_GT(count(normal, first), 5 * std::max(1, count(normal, second))) << "the normal curve in the first colour";
    EXPECT_GT(count(weibull, second), 5 * std::max(1, count(weibull, first))) << "the Weibull curve in the second";
}

// The line lies where the density puts it, between the pixels as well: in each column over
// the wall, the ink-weighted centre of the line is within a quarter pixel of the normal
// density's height there (N 19, bins of 10, percent: 1900/19 x 10 x phi((x - 82.4)/8.1)/8.1),
// where a line through whole-pixel points ripples by up to half a pixel either way.
TEST(WidgetPixels, CurveLiesBetweenThePixels)
{
    qeltest::WidgetTest t(640, 480, false);
    ASSERT_NE(t.o, nullptr) << t.frame.error;
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", weight_list), 0);
    Rendered r;
    ASSERT_TRUE(render_to_png(t, r));
    const qel::HistogramCurve& c = t.o->curves[0];
    ASSERT_EQ(c.fine_points, c.line_points);
    const std::uint32_t line = rgb_of(t.o->colours.distribution_line), wall = rgb_of(t.o->colours.background);
    const auto ink = [&](std::uint32_t v) {
        // the share of the line's colour in a blend with the wall, from the red channel
        const double lr = (line >> 16) & 0xFF, wr = (wall >> 16) & 0xFF, vr = (v >> 16) & 0xFF;
        return std::clamp((wr - vr) / (wr - lr), 0.0, 1.0);
    };
    const int tallest = std::min({t.o->bars[0].box.top, t.o->bars[1].box.top, t.o->bars[2].box.top, t.o->bars[3].box.top});
    double worst = 0;
    int columns = 0;
    for (int px = t.o->layout.plot_left + 2; px < r.png.width - 2; ++px) {
        // the horizontal value of the column's centre, by the axis's own scale
        const double x0 = qel::pltxpos(&t.o->horizontal, 60.0), x1 = qel::pltxpos(&t.o->horizontal, 100.0);
        const double v = 60.0 + (px + 0.5 - (x0 + 0.5)) * 40.0 / (x1 - x0);
        const double z = (v - 82.4) / 8.1;
        const double height = 100.0 * 10 * std::exp(-0.5 * z * z) / (8.1 * std::sqrt(2 * M_PI));
        const double y = qel::pltypos(&t.o->vertical, height) + 0.5;
        if (!(y > t.o->layout.plot_top + 4 && y < tallest - 4)) continue;  // over the wall only
        double weight = 0, sum = 0;
        for (int py = static_cast<int>(y) - 4; py <= static_cast<int>(y) + 4; ++py) {
            const double w = ink(r.at({px, py}));
            weight += w;
            sum += w * (py + 0.5);
        }
        if (weight < 0.5) continue;
        worst = std::max(worst, std::fabs(sum / weight - y));
        ++columns;
    }
    EXPECT_GT(columns, 40);
    EXPECT_LT(worst, 0.25) << columns;
}

// A pixel of `colour` within `radius` of (x, y): a polyline between its points passes near
// the curve's exact height at any x.
bool colour_near(const Rendered& r, Probe p, std::uint32_t colour, int radius)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const Probe q{p.x + dx, p.y + dy};
            if (q.x >= 0 && q.y >= 0 && q.x < r.png.width && q.y < r.png.height && r.at(q) == colour) return true;
        }
    return false;
}

// The window's lognormal curve from a data set, as qelhist makes it: the capability step's
// fit turned into the widget's list. Heights against R's dlnorm at the fit's quantiles and
// mode (scripts/oracles/widget_lognormal.R), and the line found there on the picture.
TEST(WidgetPixels, LognormalCurveFromADataSetAgainstR)
{
    qeltest::TempFolder folder;
    std::filesystem::create_directories(folder.path / "data");
    std::filesystem::create_directories(folder.path / "work");
    std::filesystem::copy_file(std::string(QEL_FIXTURE_DIR) + "/widget_lognormal_data.csv", folder.path / "data" / "flat.csv");
    qeltest::WidgetTest t(640, 480, false);
    ASSERT_NE(t.o, nullptr) << t.frame.error;
    qelhost::HistogramDataRequest request;
    request.data = "D.FLAT";
    request.var = "flatness";
    request.curve = "LOGNORMAL";
    request.libs = {{"D", (folder.path / "data").string()}};
    std::string list, why;
    ASSERT_TRUE(qelhost::histogram_list_from_data(t.host.session, request, (folder.path / "work").string(), QEL_MODULE_DIR, &list, &why))
        << why;
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", list), 0) << t.frame.error << "\n" << list;
    ASSERT_EQ(t.o->curve_count, 1);
    const qel::HistogramCurve& curve = t.o->curves[0];
    ASSERT_EQ(curve.type, 1);
    ASSERT_EQ(t.o->nobs, 60);
    Rendered r;
    ASSERT_TRUE(render_to_png(t, r));
    const std::uint32_t line = rgb_of(t.o->colours.distribution_line);
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/widget_lognormal.csv");
    std::string row;
    std::getline(in, row);
    int points = 0;
    while (std::getline(in, row)) {
        std::vector<std::string> cells;
        std::stringstream s(row);
        for (std::string cell; std::getline(s, cell, ',');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 5u) << row;
        const double x = std::stod(cells[1]), zeta = std::stod(cells[2]), sigma = std::stod(cells[3]), density = std::stod(cells[4]);
        SCOPED_TRACE(cells[0] + " x = " + cells[1]);
        // the widget holds the lognormal as threshold, log-scale, shape
        EXPECT_EQ(curve.parameters[0], 0);
        EXPECT_NEAR(curve.parameters[1], zeta, 1e-9 * std::fabs(zeta));
        EXPECT_NEAR(curve.parameters[2], sigma, 1e-9 * sigma);
        // counts: 60 observations in bins of the step's width
        const double height = 60 * curve.bin_width * density;
        EXPECT_NEAR(qel::curve_height(&curve, x), height, 1e-8 * height);
        const Probe at{qel::pltxpix(&t.o->horizontal, x), qel::pltypix(&t.o->vertical, height)};
        EXPECT_TRUE(colour_near(r, at, line, 3)) << "no curve near pixel (" << at.x << ", " << at.y << ")";
        ++points;
    }
    EXPECT_EQ(points, 6);
    // the peak stands well above the baseline (the fault drew the line along it)
    EXPECT_LT(curve_peak(curve).y, t.o->layout.plot_top + t.o->layout.plot_height / 2);
}

// The window's inset from a data set with a Weibull curve: the sample's N, mean and standard
// deviation as the step computes them from the data (not the fitted curve's moments, not the
// bins' midpoints), and the curve's Theta, Shape and Scale rows under its title; all against R
// (scripts/oracles/widget_inset.R).
TEST(WidgetPixels, WeibullInsetShowsTheSampleAndTheCurveAgainstR)
{
    std::map<std::string, double> r;
    {
        std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/widget_inset.csv");
        std::string row;
        std::getline(in, row);
        while (std::getline(in, row)) r[row.substr(0, row.find(','))] = std::stod(row.substr(row.find(',') + 1));
    }
    ASSERT_EQ(r.size(), 7u);
    qeltest::TempFolder folder;
    std::filesystem::create_directories(folder.path / "data");
    std::filesystem::create_directories(folder.path / "work");
    std::filesystem::copy_file(std::string(QEL_FIXTURE_DIR) + "/widget_inset_data.csv", folder.path / "data" / "torque.csv");
    qeltest::WidgetTest t(640, 480, false);
    ASSERT_NE(t.o, nullptr) << t.frame.error;
    qelhost::HistogramDataRequest request;
    request.data = "D.TORQUE";
    request.var = "Torque";
    request.curve = "WEIBULL";
    request.libs = {{"D", (folder.path / "data").string()}};
    std::string list, why;
    ASSERT_TRUE(qelhost::histogram_list_from_data(t.host.session, request, (folder.path / "work").string(), QEL_MODULE_DIR, &list, &why))
        << why;
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", list), 0) << t.frame.error << "\n" << list;
    ASSERT_EQ(t.frame.send("_SET_INSETS_", "1"), 0);
    ASSERT_EQ(t.o->curve_count, 1);
    const qel::HistogramCurve& curve = t.o->curves[0];
    ASSERT_EQ(curve.type, 3);
    const auto text = [](const qel::InsetItem& item) { return std::string(item.text, static_cast<std::size_t>(item.length)); };
    // the merged inset: the title, the curve's rows, then the data's
    const qel::HistogramInset& m = curve.merged_inset;
    ASSERT_TRUE(m.shown);
    EXPECT_EQ(text(m.title), "Weibull");
    struct Row {
        const char* label;
        double value;
        double tolerance;
    };
    const Row rows[] = {{"Theta", 0, 0},
                        {"Shape", r["shape"], 1e-6 * r["shape"]},
                        {"Scale", r["scale"], 1e-6 * r["scale"]},
                        {"N", r["n"], 0},
                        {"Mean", r["mean"], 1e-6},
                        {"Std Dev", r["sd"], 1e-5}};
    ASSERT_EQ(m.rows, 6);
    for (int i = 0; i < m.rows; ++i) {
        const Row& want = rows[i];
        SCOPED_TRACE(want.label);
        EXPECT_EQ(text(m.labels[i]), want.label);
        EXPECT_NEAR(std::stod(text(m.values[i])), want.value, want.tolerance);
    }
    // the fitted curve's own mean and SD differ from the sample's, and are not shown
    ASSERT_GT(std::fabs(r["fitted_sd"] - r["sd"]), 0.1);
    for (int i = 0; i < m.rows; ++i) EXPECT_GT(std::fabs(std::stod(text(m.values[i])) - r["fitted_sd"]), 0.1) << text(m.labels[i]);
}

TEST(WidgetPixels, HstrenderEndToEnd)
{
    qeltest::TempFolder folder;
    const std::string list = (folder.path / "weight.slist").string();
    const std::string png = (folder.path / "weight.png").string();
    {
        std::FILE* f = std::fopen(list.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(weight_list, f);
        std::fclose(f);
    }
    const std::string command = std::string(QEL_HSTRENDER) + " " + list + " --size 640x480 --send '_SET_COLOR_ \"BARS\" \"BLUE\"'" +
                                " --send '_SET_CURVES_ 0 1' --png " + png + " 2>" + (folder.path / "log").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    qeltest::PngImage image;
    ASSERT_TRUE(image.load(png));
    EXPECT_EQ(image.width, 640);
    // the same list laid out in-process gives the places to probe
    qeltest::WidgetTest t(640, 480, false);
    ASSERT_NE(t.o, nullptr);
    ASSERT_EQ(t.frame.send("_SET_VARIABLES_", weight_list), 0);
    ASSERT_EQ(t.frame.send("_SET_CURVES_", "0 1"), 0);
    qel::hstinit(t.o, 1);
    auto at = [&](Probe p) { return image.pixels[static_cast<std::size_t>(p.y) * 640 + static_cast<std::size_t>(p.x)]; };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(at(bar_centre(t.o, i)), 0x0000FFu) << i;
    const Probe peak = curve_peak(t.o->curves[0]);
    EXPECT_EQ(at(peak), rgb_of(t.o->colours.distribution_line));
    EXPECT_GT(t.o->vertical.maximum, 49.25);

    // bad input: a list that does not parse gives a clear message and a failure status
    const std::string bad = (folder.path / "bad.slist").string();
    std::FILE* f = std::fopen(bad.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("( ( DATA=(1 2 ) ", f);
    std::fclose(f);
    EXPECT_NE(std::system((std::string(QEL_HSTRENDER) + " " + bad + " --png " + png + " 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((std::string(QEL_HSTRENDER) + " " + list + " --size 0x5 --png " + png + " 2>/dev/null").c_str()), 0);
}

}  // namespace
