// Curve heights, scale constants and peaks against R's densities, and the colour models
// and shades against Python's colorsys (fixtures made by scripts/oracles/widget_*.{R,py}).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "histwidget/model.h"
#include "tests/support/test_paths.h"

namespace {

// Skips the header and splits on commas alone, so a quoted cell holding a comma would come apart.
// A file that cannot be opened gives no rows rather than an error, which the size checks in
// HeightsAgainstR and HsvAndShadesAgainstColorsys turn into a failure.
std::vector<std::vector<std::string>> read_csv(const std::string& name)
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/" + name);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, ',')) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// The bound scales with the expected value: 200 at a tolerance of 1e-12 allows 2e-10. At zero it
// has no width, so an expected zero must be met exactly.
void expect_relative(double got, double want, double tolerance, const std::string& where)
{
    if (want == 0) EXPECT_EQ(got, 0) << where;
    else EXPECT_LE(std::fabs(got - want), tolerance * std::fabs(want)) << where << ": " << got << " against " << want;
}

struct CurveCase {
    qel::HistogramCurve curve{};
    double low = 0, high = 0, mode = 0, peak = 0;
    std::vector<std::pair<double, double>> heights;
};

// Groups the rows by the name in column 0. The curve's settings are written again from each row,
// so the last row of a name decides them. Column 9 says what columns 11 and 12 hold: a point and
// its height, the mode and its peak, or else the two ends of the x range.
std::map<std::string, CurveCase> curve_cases()
{
    std::map<std::string, CurveCase> cases;
    for (const auto& r : read_csv("widget_curves.csv")) {
        CurveCase& c = cases[r[0]];
        c.curve.type = std::stoi(r[1]);
        for (int k = 0; k < 4; ++k) c.curve.parameters[k] = std::stod(r[static_cast<std::size_t>(2 + k)]);
        c.curve.nobs = std::stod(r[6]);
        c.curve.bin_width = std::stod(r[7]);
        c.curve.vscale_factor = std::stod(r[8]);
        const double x = std::stod(r[11]), v = std::stod(r[12]);
        if (r[9] == "height") c.heights.emplace_back(x, v);
        else if (r[9] == "peak") c.mode = x, c.peak = v;
        else c.low = x, c.high = v;
    }
    return cases;
}

TEST(WidgetCurves, HeightsAgainstR)
{
    const auto cases = curve_cases();
    ASSERT_EQ(cases.size(), 6u);
    // Each case is copied out of the const map because capcnst writes into the curve.
    for (auto [name, c] : cases) {
        SCOPED_TRACE(name);
        qel::capcnst(&c.curve);
        ASSERT_EQ(c.curve.cannot_compute, 0);
        ASSERT_EQ(c.heights.size(), 200u);
        for (std::size_t i = 0; i < c.heights.size(); ++i) {
            // 200 points make 199 steps, so i = 199 lands on the high end. The next check is
            // exact, so the order of multiplying and dividing matters: another order could round
            // differently from the fixture's x.
            const double x = c.low + static_cast<double>(i) * (c.high - c.low) / 199;
            ASSERT_EQ(x, c.heights[i].first) << i;
            expect_relative(qel::curve_height(&c.curve, x), c.heights[i].second, 1e-12, "x = " + std::to_string(x));
        }
    }
}

TEST(WidgetCurves, PeakAgainstR)
{
    for (auto [name, c] : curve_cases()) {
        SCOPED_TRACE(name);
        // Only EXPECT checks stand between here and the delete; a failing ASSERT would return
        // early and leak the object.
        auto* o = new qel::HistogramObject{};
        o->horizontal.minimum = c.low;
        o->horizontal.maximum = c.high;
        const double peak = qel::capmode(o, &c.curve);
        EXPECT_NEAR(c.curve.mode, c.mode, 1e-13 * std::fabs(c.mode));
        expect_relative(c.curve.peak, c.peak, 1e-12, "peak");
        expect_relative(peak, c.peak, 1e-12, "result");
        // a mode outside the axis range: the peak is taken at the nearer end
        o->horizontal.minimum = c.mode + (c.high - c.low);
        // With an axis of 0 to 10 and a mode of 4 the range becomes 14 to 24, wholly above the
        // mode, so 14 is the end expected below.
        o->horizontal.maximum = c.mode + 2 * (c.high - c.low);
        // Type 5, the beta of the failure table below, is not held to this rule.
        if (c.curve.type != 5) {
            // This is the second call on the same curve, so the mode stored by the first must be
            // replaced.
            qel::capmode(o, &c.curve);
            EXPECT_EQ(c.curve.mode, o->horizontal.minimum);
        }
        delete o;
    }
}

TEST(WidgetCurves, ScaleConstantFailures)
{
    // The count, bin width and scale factor are all valid, which leaves the parameters as the
    // cause of each failure. For the beta, 1/B(600, 600) is near 1e362, while a double ends near
    // 1.8e308.
    struct Case {
        const char* what;
        int type;
        double p[4];
    } cases[] = {
        {"gamma shape at the log-gamma failure", 4, {0, 0, 1, 0}},
        {"beta normaliser beyond the double range", 5, {0, 1, 600, 600}},
        {"normal without a scale", 0, {0, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        qel::HistogramCurve c{};
        c.type = k.type;
        for (int i = 0; i < 4; ++i) c.parameters[i] = k.p[i];
        c.nobs = 10;
        c.bin_width = 1;
        c.vscale_factor = 1;
        EXPECT_EQ(qel::capcnst(&c), 1) << k.what;
        EXPECT_EQ(c.cannot_compute, 1) << k.what;
        auto* o = new qel::HistogramObject{};
        o->horizontal.maximum = 1;
        EXPECT_EQ(qel::capmode(o, &c), 1) << k.what;
        delete o;
    }
}

TEST(WidgetCurves, SteepPeaksDoNotScaleTheAxis)
{
    // an exponential whose peak (the scale constant at THETA) is above 100 is stored, but
    // 0 is returned so the vertical axis is not stretched by it
    qel::HistogramCurve c{};
    c.type = 2;
    c.parameters[0] = 0;
    c.parameters[1] = 0.01;
    c.nobs = 100;
    c.bin_width = 1;
    c.vscale_factor = 1;
    auto* o = new qel::HistogramObject{};
    o->horizontal.minimum = 0;
    o->horizontal.maximum = 5;
    EXPECT_EQ(qel::capmode(o, &c), 0);
    // The density at THETA is 1/0.01 = 100, and 100 observations times a bin width of 1 and a
    // factor of 1 raise it to 10000.
    EXPECT_DOUBLE_EQ(c.peak, 100 / 0.01);
    delete o;
}

TEST(WidgetColours, HsvAndShadesAgainstColorsys)
{
    const auto rows = read_csv("widget_hsv.csv");
    ASSERT_GT(rows.size(), 50u);
    for (const auto& r : rows) {
        const std::uint16_t rgb[3] = {static_cast<std::uint16_t>(std::stoi(r[0])), static_cast<std::uint16_t>(std::stoi(r[1])),
                                      static_cast<std::uint16_t>(std::stoi(r[2]))};
        const std::string where = r[0] + "," + r[1] + "," + r[2] + " x " + r[6];
        double h = 0, s = 0, v = 0;
        qel::hst2hsv(rgb, &h, &s, &v);
        const double hue = std::stod(r[3]);
        // A negative hue in the fixture stands for no hue, and hst2hsv must then report a missing
        // value.
        if (hue < 0) EXPECT_TRUE(qel::is_missing(h)) << where;
        else EXPECT_NEAR(h, hue, 1e-9) << where;
        EXPECT_NEAR(s, std::stod(r[4]), 1e-12) << where;
        EXPECT_NEAR(v, std::stod(r[5]), 1e-9) << where;
        qel::ShadeRecord shade{};
        qel::hstshdw(rgb, &shade, std::stod(r[6]));
        // a component that lands on a half may round either way between the two scales
        EXPECT_NEAR(shade.red, std::stoi(r[7]), 1) << where;
        EXPECT_NEAR(shade.green, std::stoi(r[8]), 1) << where;
        EXPECT_NEAR(shade.blue, std::stoi(r[9]), 1) << where;
    }
}

TEST(WidgetColours, ShadeTableAndOddFactors)
{
    // Pure red has HLS lightness 0.5 and saturation 1. A factor of 1.2 gives lightness 0.6, hence
    // components 1 and 0.2 (13107 of 65535); 0.8 gives 0.4, hence 0.8 and 0 (52428). A factor of 3
    // would give 1.5, and the result is white, as at lightness 1. NaN and negative factors must
    // give black.
    const std::uint16_t red[3] = {65535, 0, 0};
    struct Case {
        double factor;
        std::uint16_t r, g, b;
    } cases[] = {
        {1.2, 65535, 13107, 13107}, {0.8, 52428, 0, 0}, {std::nan(""), 0, 0, 0}, {-1, 0, 0, 0}, {3, 65535, 65535, 65535},
    };
    for (const auto& c : cases) {
        qel::ShadeRecord s{};
        qel::hstshdw(red, &s, c.factor);
        EXPECT_EQ(s.red, c.r) << c.factor;
        EXPECT_EQ(s.green, c.g) << c.factor;
        EXPECT_EQ(s.blue, c.b) << c.factor;
    }
    // the HLS pair gives the colour back
    const std::uint16_t colours[][3] = {{12345, 54321, 33333}, {65535, 0, 0}, {500, 500, 500}, {0, 25700, 60000}};
    // The grey entry has equal components and so no hue of its own; hsthls2 must still restore it
    // from whatever hst2hls reports. One unit of slack allows for rounding back to 16 bits.
    for (const auto& c : colours) {
        double h = 0, l = 0, s = 0;
        qel::hst2hls(c, &h, &l, &s);
        std::uint16_t back[3];
        qel::hsthls2(h, l, s, back);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], c[k], 1) << k;
    }
}

}  // namespace
