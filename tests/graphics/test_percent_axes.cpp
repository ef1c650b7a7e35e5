// The percent axis of probability plots and the percentile axis of Q-Q plots on a recorded
// page: tick positions at the distribution's quantiles (against R), the fixed minor-tick
// groups, overlapping percent texts, the rotated axes, the percentile grid and label.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "tests/support/element_page.h"
#include "tests/support/test_paths.h"

namespace {

using qelhost::PrimitiveKind;
using qeltest::ElementPage;

constexpr int slot_hminor = 45;
constexpr int slot_pctlaxis_label = 65;
constexpr int slot_pctlaxis_lgrid = 249;
constexpr int flag_turnvlabels = 30;
constexpr int flag_pctlaxis = 51;
constexpr int flag_pctlminor = 61;
constexpr int flag_rotate = 60;

const std::vector<double> short_list = {1, 5, 10, 25, 50, 75, 90, 95, 99};

// A probability panel over the frame 20..80 x 20..70 with the given percents.
struct ProbabilityPage : ElementPage {
    std::vector<double> percents;
    ProbabilityPage(int code, double shape1, double shape2, std::vector<double> list, qel::PlotKind kind = qel::plot_probability)
        : ElementPage(kind), percents(std::move(list))
    {
        std::memcpy(statement.keyword, "PROBPLOT                        ", 32);
        request.distribution_code = code;
        curves[0].code = code;
        curves[0].parameters[0] = 0;
        curves[0].parameters[1] = 1;
        curves[0].parameters[2] = shape1;
        curves[0].parameters[3] = shape2;
        request.percent_ticks = percents.data();
        request.percent_tick_count = static_cast<int>(percents.size());
        values({{1, 1}, {2, 1}});
    }
};

// Lines from (x, y0) going down (sign -1) or up (+1) from the horizontal line y0: x, length.
std::vector<std::pair<double, double>> marks_at(ElementPage& p, double y0, double sign)
{
    std::vector<std::pair<double, double>> found;
    for (const auto* l : p.of(PrimitiveKind::line)) {
        const auto& a = l->arguments;
        if (a[0] == a[2] && a[1] == y0 && (a[3] - y0) * sign > 0) found.push_back({a[0], std::fabs(a[3] - y0)});
    }
    return found;
}

std::vector<double> marks_of_length(const std::vector<std::pair<double, double>>& marks, double length)
{
    std::vector<double> x;
    for (auto [at, l] : marks)
        if (std::fabs(l - length) < 1e-12) x.push_back(at);
    return x;
}

TEST(ProbabilityAxes, TicksAtTheFamilysQuantilesAgainstR)
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/percent_axes.csv");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        std::vector<double> v;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, ',')) v.push_back(cell == "NA" ? 0 : std::stod(cell));
        const int code = static_cast<int>(v[0]);
        const int n = static_cast<int>(v[3]);
        ASSERT_EQ(v.size(), static_cast<std::size_t>(4 + 2 * n));
        ProbabilityPage p(code, v[1], v[2], std::vector<double>(v.begin() + 4, v.begin() + 4 + n));
        qel::uninlpx(&p.context);
        const auto majors = marks_of_length(marks_at(p, 20, -1), 1);
        ASSERT_EQ(static_cast<int>(majors.size()), n) << line;
        for (int i = 0; i < n; ++i) EXPECT_NEAR(majors[i], v[4 + n + i], 1e-9) << "family " << code << " percent " << v[4 + i];
        ++rows;
    }
    EXPECT_EQ(rows, 10);
}

TEST(ProbabilityAxes, PercentTextsAndTheirOverlap)
{
    // wide frame: every text of the short list fits; on a frame 6 wide the texts of the
    // full default list collide and the later ones are skipped with a note each
    {
        ProbabilityPage p(0, 0, 0, short_list);
        qel::uninlpx(&p.context);
        const auto texts = p.texts();
        const std::vector<std::string> expected = {"1", "5", "10", "25", "50", "75", "90", "95", "99"};
        EXPECT_EQ(texts, expected);
        EXPECT_EQ(p.ids().find("308/165"), std::string::npos);
        // centred on its tick: left edge x - w/2 (text drawn left-justified)
        const auto t = p.of(PrimitiveKind::text);
        EXPECT_NEAR(t[4]->arguments[0], 50 - 0.45 * 2 * 3 / 2, 1e-5);
        EXPECT_EQ(t[4]->arguments[4], qel::text_start);
        EXPECT_NEAR(t[4]->arguments[1], 20 - (1 + 1 + 3), 1e-5);
    }
    {
        // 99.9 sits at 46.9 and 99.99 at 50 on a frame 30 wide: "99.99" (6.75 wide) would
        // start left of the end of "99.9"
        ProbabilityPage p(0, 0, 0, {1, 50, 99.9, 99.99});
        p.gd.layout.frame_width = 30;
        qel::uninlpx(&p.context);
        const std::vector<std::string> expected = {"1", "50", "99.9"};
        EXPECT_EQ(p.texts(), expected);
        EXPECT_NE(p.ids().find("308/165"), std::string::npos);
    }
}

TEST(ProbabilityAxes, MinorTicks)
{
    // the group 2 3 4 lies (pos(4) - pos(2)) / 4 apart on average: 0.98 on a frame 60 wide,
    // 0.16 on one 10 wide; evenly spaced minor ticks come from HMINOR= unless PCTLMINOR
    struct Case {
        const char* what;
        double width;
        bool pctlminor;
        double hminor;  // < 0 not given
        int fixed;      // ticks of the group 2 3 4
        bool even;      // the evenly spaced tick at 62.5 (half way from 50 to 75)
    } cases[] = {
        {"group drawn", 60, true, -1, 3, false},
        {"group too dense", 10, true, -1, 0, false},
        {"HMINOR=1", 60, false, 1, 1, true},
        {"PCTLMINOR beats HMINOR", 60, true, 1, 3, false},
    };
    for (const Case& k : cases) {
        ProbabilityPage p(0, 0, 0, short_list);
        p.gd.layout.frame_width = k.width;
        if (k.pctlminor) p.flag(flag_pctlminor);
        if (k.hminor >= 0) p.number(slot_hminor, k.hminor);
        qel::uninlpx(&p.context);
        const auto minors = marks_of_length(marks_at(p, 20, -1), 0.5);
        const double q1 = -2.3263478740408408, q99 = 2.3263478740408408;
        auto pos = [&](double q) { return 20 + (q - q1) / (q99 - q1) * k.width; };
        auto has = [&](double x) { return std::any_of(minors.begin(), minors.end(), [&](double m) { return std::fabs(m - x) < 1e-9; }); };
        // qnorm of 0.02, 0.03, 0.04 and 0.625
        const int fixed = has(pos(-2.0537489106318225)) + has(pos(-1.880793608151251)) + has(pos(-1.7506860712521692));
        EXPECT_EQ(fixed, k.fixed) << k.what;
        EXPECT_EQ(has(pos(0.31863936396437514)), k.even) << k.what;
    }
}

TEST(ProbabilityAxes, RotatedAxisSet)
{
    ProbabilityPage p(0, 0, 0, short_list);
    p.flag(flag_rotate);
    p.request.rotate = 1;
    p.axes(0, 10, 2, -2.3263478740408408, 2.3263478740408408, 1);
    qel::unigaxp(&p.context, &p.request, &p.cell);
    // the percent axis is vertical: ticks pointing left of x = 20 at the quantiles
    std::vector<double> ys;
    for (const auto* l : p.of(PrimitiveKind::line)) {
        const auto& a = l->arguments;
        if (a[1] == a[3] && a[0] == 20 && a[2] == 19) ys.push_back(a[1]);
    }
    ASSERT_EQ(ys.size(), 9u);
    EXPECT_NEAR(ys[4], 45, 1e-9);
    EXPECT_NEAR(ys[0], 20, 1e-9);
    EXPECT_NEAR(ys[8], 70, 1e-9);
    // percent texts right-justified left of the ticks, centred on them
    bool found = false;
    for (const auto* t : p.of(PrimitiveKind::text)) {
        if (t->text != "50") continue;
        found = true;
        EXPECT_EQ(t->arguments[4], qel::text_end);
        EXPECT_NEAR(t->arguments[0], 20 - (1 + 0.75), 1e-5);
        EXPECT_NEAR(t->arguments[1], 45 - 1.5, 1e-5);
    }
    EXPECT_TRUE(found);
    // the linear axis is horizontal: 0 2 4 6 8 10 along the bottom
    int linear = 0;
    for (const auto* t : p.of(PrimitiveKind::text))
        if (t->arguments[1] < 20 && t->arguments[4] == qel::text_centre) ++linear;
    EXPECT_EQ(linear, 6);
}

TEST(ProbabilityAxes, ReferenceLinesInPercents)
{
    // HREF=50 lands at the quantile 0 (the frame's middle); an out-of-range one is noted
    ProbabilityPage p(0, 0, 0, short_list);
    const double href[2] = {50, 99.99};
    p.request.href_values = href;
    p.request.href_count = 2;
    qel::unighrp(&p.context, &p.cell);
    int at_middle = 0;
    for (const auto* l : p.of(PrimitiveKind::line))
        if (l->arguments[0] == l->arguments[2] && std::fabs(l->arguments[0] - 50) < 1e-9) ++at_middle;
    EXPECT_EQ(at_middle, 1);
    EXPECT_NE(p.ids().find("189/341"), std::string::npos);
}

TEST(QqAxes, TopPercentileAxis)
{
    // quantile axis -3..3 along the bottom; PCTLAXIS puts percents along the top, ticks up
    ProbabilityPage p(0, 0, 0, short_list, qel::plot_qq);
    std::memcpy(p.statement.keyword, "QQPLOT                          ", 32);
    p.axes(-3, 3, 1, 0, 10, 2);
    p.flag(flag_pctlaxis);
    p.request.percentile_axis = 1;
    p.request.noframe = 1;
    qel::unigaxq(&p.context, &p.request, &p.cell);
    const auto up = marks_of_length(marks_at(p, 70, 1), 1);
    ASSERT_EQ(up.size(), 9u);
    // pos(p) = 20 + (qnorm(p) + 3) / 6 * 60
    EXPECT_NEAR(up[0], 20 + (-2.3263478740408408 + 3) * 10, 1e-9);
    EXPECT_NEAR(up[4], 50, 1e-9);
    int above = 0;
    for (const auto* t : p.of(PrimitiveKind::text))
        if (t->arguments[1] > 70) ++above;
    EXPECT_EQ(above, 9);
    // NOFRAME is cleared: the frame's right side is drawn by the vertical axis
    EXPECT_EQ(p.request.noframe, 0);
    bool right_side = false;
    for (const auto* l : p.of(PrimitiveKind::line))
        if (l->arguments[0] == 80 && l->arguments[2] == 80 && l->arguments[3] == 70) right_side = true;
    EXPECT_TRUE(right_side);
}

TEST(QqAxes, RotatedPercentileAxisGridAndLabel)
{
    // grid style 60 is taken as 46; the turned label stands as a column of upright
    // characters, a blank leaving an empty line
    ProbabilityPage p(0, 0, 0, short_list, qel::plot_qq);
    p.axes(0, 10, 2, -3, 3, 1);
    p.flag(flag_pctlaxis);
    p.flag(flag_rotate);
    p.flag(flag_turnvlabels);
    p.request.percentile_axis = 1;
    p.request.rotate = 1;
    p.number(slot_pctlaxis_lgrid, 60);
    static const char label[] = "A B";
    p.options[slot_pctlaxis_label].given = qel::option_text;
    p.options[slot_pctlaxis_label].ptr = const_cast<char*>(label);
    p.options[slot_pctlaxis_label].count = 3;
    p.gd.panel.right_label_offset = 2;
    qel::unigaxq(&p.context, &p.request, &p.cell);
    int grid = 0;
    for (const auto* l : p.of(PrimitiveKind::line))
        if (l->arguments[4] == 46) ++grid;
    EXPECT_EQ(grid, 9);
    std::vector<const qelhost::Primitive*> letters;
    for (const auto* t : p.of(PrimitiveKind::text))
        if (t->text == "A" || t->text == "B") letters.push_back(t);
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[0]->text, "A");
    // three lines of height 3 centred on 20..70: A on the top line, B two lines lower
    EXPECT_NEAR(letters[0]->arguments[1], 45 - 4.5 + 2 * 3, 1e-5);
    EXPECT_NEAR(letters[1]->arguments[1], 45 - 4.5, 1e-5);
    EXPECT_NEAR(letters[0]->arguments[0], 100 - 2, 1e-5);
}

TEST(QqAxes, LongPercentileLabelShrinks)
{
    // a label wider than 0.92 of the span is drawn smaller, reading upwards, centred
    ProbabilityPage p(0, 0, 0, short_list, qel::plot_qq);
    p.axes(0, 10, 2, -3, 3, 1);
    p.flag(flag_pctlaxis);
    p.flag(flag_rotate);
    p.request.percentile_axis = 1;
    p.request.rotate = 1;
    static const char label[] = "A label of fifty characters that is far too long!!";
    p.options[slot_pctlaxis_label].given = qel::option_text;
    p.options[slot_pctlaxis_label].ptr = const_cast<char*>(label);
    p.options[slot_pctlaxis_label].count = 50;
    qel::unigaxq(&p.context, &p.request, &p.cell);
    const qelhost::Primitive* drawn = nullptr;
    for (const auto* t : p.of(PrimitiveKind::text))
        if (t->text == label) drawn = t;
    ASSERT_NE(drawn, nullptr);
    // 50 characters of height h are 0.45 * 50 h wide: 0.92 * 50 / 0.75 along the axis
    const double h = 0.92 * 50 * 0.75 / (0.45 * 50);
    EXPECT_NEAR(drawn->arguments[2], h, 1e-5);
    EXPECT_NEAR(drawn->arguments[3], 90, 1e-9);
    EXPECT_NEAR(drawn->arguments[1], 20 + 50 * 0.04, 1e-4);
}

}  // namespace

namespace {

// ---- the distribution line's COLOR=, CPKSCALE and CPKREF ---------------------------------

constexpr int slot_normal_color = 79;
constexpr int flag_cpkscale = 68;
constexpr int flag_cpkref = 69;

TEST(DistributionLine, ColourCpkScaleAndCpkReferences)
{
    // quantile axis -3..3 over 20..80, data 0..20 over 20..70; line v = 10 + 2 q
    struct Case {
        const char* what;
        bool cpkscale, cpkref;
        double line_from, line_to;       // x of the drawn line's ends
        std::vector<double> connectors;  // x of the CPKREF segments
        bool usl_noted;
    } cases[] = {
        {"plain", false, false, 20, 80, {}, false},
        // slope 6: v reaches 0 and 20 at q = -5/3 and 5/3
        {"CPKSCALE", true, false, 20 + (3 - 5.0 / 3) * 10, 20 + (3 + 5.0 / 3) * 10, {}, false},
        // LSL 4 at q = -3 (the frame's left edge); USL 18 at q = 4, off the frame
        {"CPKREF", false, true, 20, 80, {20}, true},
        // q = (4 - 10) / 6 / 3 and (18 - 10) / 6 / 3
        {"CPKREF with CPKSCALE",
         true,
         true,
         20 + (3 - 5.0 / 3) * 10,
         20 + (3 + 5.0 / 3) * 10,
         {20 + (3 - 1.0 / 3) * 10, 20 + (3 + 4.0 / 9) * 10},
         false},
    };
    for (const Case& k : cases) {
        ElementPage p(qel::plot_qq);
        p.axes(-3, 3, 1, 0, 20, 5);
        p.values({{1, 1}, {2, 1}});
        p.block.line_on = 1;
        p.block.line_intercept = 10;
        p.block.line_slope = 2;
        p.block.lsl = 4, p.block.lsl_given = 1;
        p.block.usl = 18, p.block.usl_given = 1;
        p.request.distribution_code = 0;
        p.options[slot_normal_color].given = qel::option_text;
        std::memcpy(p.options[slot_normal_color].name, "RED     ", 8);
        if (k.cpkscale) p.flag(flag_cpkscale);
        if (k.cpkref) p.flag(flag_cpkref);
        qel::unigdl(&p.context, &p.request, nullptr);
        qel::unigsl(&p.context, &p.request, &p.cell);
        const int red = qel::ggcnum("RED     ");
        std::vector<const qelhost::Primitive*> line, connectors;
        for (const auto* l : p.of(PrimitiveKind::line)) {
            if (l->arguments[5] != red) continue;
            (l->arguments[4] == 2 ? connectors : line).push_back(l);
        }
        ASSERT_EQ(line.size(), 1u) << k.what;
        EXPECT_NEAR(line[0]->arguments[0], k.line_from, 1e-9) << k.what;
        EXPECT_NEAR(line[0]->arguments[2], k.line_to, 1e-9) << k.what;
        ASSERT_EQ(connectors.size(), k.connectors.size()) << k.what;
        for (std::size_t j = 0; j < connectors.size(); ++j) {
            EXPECT_NEAR(connectors[j]->arguments[0], k.connectors[j], 1e-9) << k.what;
            EXPECT_EQ(connectors[j]->arguments[1], 20) << k.what;
        }
        EXPECT_EQ(p.ids().find("308/161") != std::string::npos, k.usl_noted) << k.what;
    }
}

}  // namespace
