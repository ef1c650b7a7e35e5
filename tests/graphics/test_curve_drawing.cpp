// The density curves of a histogram panel on a recording page: the line of each curve
// mapped through the panel's transform and cut at the frame, its colour, line type and
// width, the FILL parts below LSL, between the limits and above USL closed on the axis
// line, and the continuation along the axis where a curve has no support.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "plots/plots.h"
#include "qelhost/gfx/services.h"
#include "records/context.h"
#include "records/curves.h"
#include "records/plots.h"
#include "tests/support/recording.h"
#include "tests/support/test_host.h"
#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using qelhost::PrimitiveKind;

constexpr double sigma = 1.12942463227964;
constexpr double mean = 13.568;

double normal_count(double x) { return 25 * std::exp(-0.5 * std::pow((x - mean) / sigma, 2)) / (sigma * std::sqrt(2 * M_PI)); }

// One panel: frame 20..90 across and 10..70 up, the axis 10.5..16.5 (end points) across
// the frame, 0..10 counts up it; up to three curves of 25 observations, 1 wide bins.
struct CurvePage {
    qeltest::TestHost host;
    qeltest::TempFolder folder;
    qel::ProcedureContext context{};
    qel::PlotRequest request{};
    qel::StatementNode statement{};
    qel::ClassDescriptor classes{};
    qel::ClassCell cell{};
    qel::CellBlock block{};
    qel::VariableWorkRecord record{};
    qel::CurveRecord curves[3]{};
    qel::SymbolRecord symbols[3]{};
    qel::GraphDest gd{};
    std::int32_t segment = 0;

    explicit CurvePage(const char* device = "TESTHW")
    {
        qelhost::GraphicsServices& g = host.session.graphics();
        g.gpath = folder.path.string();
        g.device = device;
        gd.state = qel::ggznew(qel::current_task());
        EXPECT_EQ(qel::gginit(gd.state), 0);
        void* catalog = nullptr;
        EXPECT_EQ(qel::ggadcat(0, "        ", (4 << 16) | 4, "GSEG", &catalog, 4, 1), 0);
        char field[8];
        std::string description(256, ' ');
        EXPECT_EQ(qel::ggoseg(0, 256, catalog, &segment, field, "CURVES  ", nullptr, description.data(), 1, 0, 0, nullptr, 0), 0);

        context.cell_blocks_per_cell = 1;
        context.current_request = &request;
        request.kind = qel::plot_histogram;
        request.statement = &statement;
        request.class_descriptor = &classes;
        request.graph_destination = &gd;
        request.vertical_scale = 1;
        request.endpoints = 1;
        classes.key_cell = &cell;
        cell.cell_blocks = &block;
        cell.records = &record;
        record.n = 25;
        block.n = 25;
        block.bin_width = 1;
        block.height_scale = 1;
        block.axis_minimum = 10.5;
        block.axis_maximum = 16.5;
        block.vertical_last = 10;
        block.curves = curves;
        for (auto& c : curves) {
            for (double& p : c.parameters) p = qel::missing_value;
            c.mode = c.peak = c.lower_bound = c.upper_bound = qel::missing_value;
        }

        qel::PanelLayout& l = gd.layout;
        l.frame_left = 20;
        l.frame_bottom = 10;
        l.frame_width = 70;
        l.frame_height = 60;
        l.x_scale = 70.0 / 6;
        l.x_offset = 20 - 10.5 * l.x_scale;
        l.y_scale = 6;
        l.y_offset = 10;
        gd.symbols = symbols;
        gd.symbol_count = 3;
        gd.curve_symbol_start = 0;
        const char* colours[3] = {"RED     ", "BLUE    ", "_00FF00 "};
        for (int k = 0; k < 3; ++k) {
            std::memcpy(symbols[k].colour, colours[k], 8);
            symbols[k].line_type = static_cast<std::int16_t>(2 + k);
            symbols[k].line_width = static_cast<std::int16_t>(3 + k);
        }
        const char* zone_colours[3] = {"GOLD    ", "GREEN   ", "NAVY    "};
        for (int k = 0; k < 3; ++k) {
            std::memcpy(gd.zones[k].pattern, "S       ", 8);
            std::memcpy(gd.zones[k].colour, zone_colours[k], 8);
        }
    }

    // A fitted normal curve of the data with its peak point.
    void normal(int i)
    {
        qel::CurveRecord& c = curves[i];
        c.code = qel::code_normal;
        c.parameters[0] = mean;
        c.parameters[1] = sigma;
        c.mode = mean;
        c.peak = normal_count(mean);
        c.ready = 1;
        block.curve_count = i + 1;
    }

    double px(double x) const { return gd.layout.x_offset + gd.layout.x_scale * x; }
    double data_x(double percent) const { return (percent - gd.layout.x_offset) / gd.layout.x_scale; }
    double data_y(double percent) const { return (percent - gd.layout.y_offset) / gd.layout.y_scale; }

    const qelhost::GraphSegment& page() { return *host.session.graphics().find_segment(segment); }
    std::vector<const qelhost::Primitive*> of(PrimitiveKind kind) { return qeltest::primitives_of(page(), kind); }
    double device_width(int width) { return width * page().page.units_per_inch / 96.0; }
};

// The plain curve: one line of 200 points (the peak among them) from the axis's left end
// to its right end, each at the transform of its density; the symbol's colour, line type
// and width, and the width back at 1 afterwards.
TEST(CurveDrawing, FittedCurveFollowsTheTransform)
{
    CurvePage p;
    p.normal(0);
    EXPECT_EQ(qel::unicmh5(&p.context, &p.cell), 0);
    const auto lines = p.of(PrimitiveKind::polyline);
    ASSERT_EQ(lines.size(), 1u);
    const auto& a = lines[0]->arguments;
    ASSERT_EQ(a.size(), 400u);
    EXPECT_NEAR(a[0], 20, 1e-12);
    EXPECT_NEAR(a[398], 90, 1e-12);
    bool peak = false;
    for (std::size_t k = 0; k < 200; ++k) {
        const double x = p.data_x(a[2 * k]);
        EXPECT_NEAR(p.data_y(a[2 * k + 1]), normal_count(x), 1e-9) << k;
        if (std::fabs(x - mean) < 1e-12) peak = true;
    }
    EXPECT_TRUE(peak);
    EXPECT_EQ(lines[0]->colour, (qelhost::Rgb{255, 0, 0}));
    EXPECT_EQ(lines[0]->line_type, 2);
    EXPECT_DOUBLE_EQ(lines[0]->width, p.device_width(3));
    EXPECT_EQ(p.gd.state->line_width, 1);
    EXPECT_EQ(p.gd.state->line_width_copy, 1);
    // the normal curve spans the axis: nothing along the axis line
    EXPECT_TRUE(p.of(PrimitiveKind::line).empty());
}

// Each curve draws with its own symbol entry (colour, type, width set before it); a curve
// that is not ready or has no spread draws nothing.
TEST(CurveDrawing, EachCurveItsOwnAttributes)
{
    CurvePage p;
    p.normal(0);
    p.normal(1);
    p.curves[1].parameters[0] = 14;
    p.normal(2);
    p.curves[2].parameters[1] = 0;  // no spread: no curve
    EXPECT_EQ(qel::unicmh5(&p.context, &p.cell), 0);
    auto lines = p.of(PrimitiveKind::polyline);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]->colour, (qelhost::Rgb{0, 0, 255}));
    EXPECT_EQ(lines[1]->line_type, 3);
    EXPECT_DOUBLE_EQ(lines[1]->width, p.device_width(4));

    CurvePage q;
    q.normal(0);
    q.curves[0].ready = 0;
    EXPECT_EQ(qel::unicmh5(&q.context, &q.cell), 0);
    EXPECT_TRUE(q.of(PrimitiveKind::polyline).empty());
    // a skipped cell draws nothing at all
    q.curves[0].ready = 1;
    q.cell.skip_mark = 1;
    EXPECT_EQ(qel::unicmh5(&q.context, &q.cell), 0);
    EXPECT_TRUE(q.of(PrimitiveKind::polyline).empty());
}

// A curve taller than the frame is cut at the frame's top: two pieces, rising and
// falling, each ending on the top edge, no point above it.
TEST(CurveDrawing, ClippedToTheFrame)
{
    CurvePage p;
    p.normal(0);
    p.block.vertical_last = 1e300;  // the density is not capped: the frame cuts it
    p.gd.layout.y_scale = 12;       // the peak 8.83 lands at 116 percent
    EXPECT_EQ(qel::unicmh5(&p.context, &p.cell), 0);
    const auto lines = p.of(PrimitiveKind::polyline);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto* line : lines)
        for (std::size_t k = 1; k < line->arguments.size(); k += 2) EXPECT_LE(line->arguments[k], 70 + 1e-9);
    const auto& rising = lines[0]->arguments;
    const auto& falling = lines[1]->arguments;
    EXPECT_NEAR(rising[0], 20, 1e-12);
    EXPECT_NEAR(rising.back(), 70, 1e-9);
    EXPECT_NEAR(falling[1], 70, 1e-9);
    EXPECT_NEAR(falling[falling.size() - 2], 90, 1e-12);
    // where the top cuts it, the curve is at 60 / 12 = 5 counts, left and right of the mean
    EXPECT_NEAR(normal_count(p.data_x(rising[rising.size() - 2])), 5, 0.05);
    EXPECT_LT(p.data_x(rising[rising.size() - 2]), mean);
    EXPECT_GT(p.data_x(falling[0]), mean);
}

// Where the support starts or ends inside the axis, the curve goes on along the axis line
// (y offset) to the axis ends, in the curve's colour and line type.
TEST(CurveDrawing, ContinuedAlongTheAxisOutsideTheSupport)
{
    struct Case {
        int code;
        double parameters[4];
        double lo, hi;  // the support within the axis
    };
    const Case cases[] = {
        {qel::code_lognormal, {12, 0.3, 0.4, qel::missing_value}, 12, 16.5},
        {qel::code_exponential, {11, 1.5, qel::missing_value, qel::missing_value}, 11, 16.5},
        {qel::code_beta, {11, 4, 2, 3}, 11, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        CurvePage p;
        p.curves[0].code = c.code;
        for (int k = 0; k < 4; ++k) p.curves[0].parameters[k] = c.parameters[k];
        p.curves[0].ready = 1;
        p.block.curve_count = 1;
        EXPECT_EQ(qel::unicmh5(&p.context, &p.cell), 0);
        const auto lines = p.of(PrimitiveKind::polyline);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NEAR(p.data_x(lines[0]->arguments.front()), c.lo, 1e-5);  // singular ends start just inside
        const auto axis = p.of(PrimitiveKind::line);
        ASSERT_EQ(axis.size(), c.hi < 16.5 ? 2u : 1u);
        const std::vector<double> left = {20, 10, p.px(c.lo), 10};
        for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(axis[0]->arguments[k], left[k], 1e-12) << k;
        EXPECT_EQ(axis[0]->colour, (qelhost::Rgb{255, 0, 0}));
        EXPECT_EQ(axis[0]->line_type, 2);
        if (axis.size() == 2) {
            const std::vector<double> right = {p.px(c.hi), 10, 90, 10};
            for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(axis[1]->arguments[k], right[k], 1e-12) << k;
        }
    }
}

// FILL with LSL and USL inside the range: below LSL nL = trunc((LSL - lo) / step) points,
// above USL nU, between them 200 - nL - nU; each part's area (its zone's colour) closes
// on the axis line at the part's ends, then its line. An empty pattern leaves the area
// out; limits beyond the range are taken at its ends, so the parts never exceed 200
// points.
TEST(CurveDrawing, FillPartsBelowBetweenAndAboveTheLimits)
{
    struct Case {
        double lsl, usl;
        bool lsl_given, usl_given;
        const char* below_pattern;
        std::vector<int> line_points;  // below, above, middle (parts drawn)
        std::vector<qelhost::Rgb> fills;
    };
    const double step = 6.0 / 199;
    const int nl = static_cast<int>(std::trunc((12.5 - 10.5) / step)), nu = static_cast<int>(std::trunc((16.5 - 15) / step));
    const qelhost::Rgb gold{255, 215, 0}, green{0, 128, 0}, navy{0, 0, 128};
    const Case cases[] = {
        {12.5, 15, true, true, "S       ", {nl, nu, 200 - nl - nu}, {green, navy, gold}},
        {12.5, 15, true, true, "E       ", {nl, nu, 200 - nl - nu}, {navy, gold}},
        {12.5, 0, true, false, "S       ", {nl, 200 - nl}, {green, gold}},
        // LSL above the range: the whole curve lies below it
        {40, 0, true, false, "S       ", {199}, {green}},
        // LSL below the range: nothing below it
        {-40, 0, true, false, "S       ", {200}, {gold}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lsl);
        CurvePage p;
        p.normal(0);
        qel::set_statement_flag(&p.statement, 8);  // NORMAL(FILL)
        p.request.fill_count = 1;
        p.block.lsl = c.lsl;
        p.block.lsl_given = c.lsl_given;
        p.block.usl = c.usl;
        p.block.usl_given = c.usl_given;
        std::memcpy(p.gd.zones[1].pattern, c.below_pattern, 8);
        EXPECT_EQ(qel::unicmh5(&p.context, &p.cell), 0);
        const auto lines = p.of(PrimitiveKind::polyline);
        const auto areas = p.of(PrimitiveKind::polygon);
        ASSERT_EQ(lines.size(), c.line_points.size());
        ASSERT_EQ(areas.size(), c.fills.size());
        int total = 0;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            EXPECT_EQ(lines[k]->arguments.size(), 2u * static_cast<std::size_t>(c.line_points[k])) << k;
            total += c.line_points[k];
        }
        EXPECT_LE(total, 200);
        for (std::size_t k = 0; k < areas.size(); ++k) {
            const auto& a = areas[k]->arguments;
            EXPECT_TRUE(areas[k]->fill) << k;
            EXPECT_EQ(areas[k]->fill_colour, c.fills[k]) << k;
            // the curve's points, down to the axis line at the part's right and left ends,
            // back to the first point
            ASSERT_GE(a.size(), 8u);
            const std::size_t n = a.size() / 2;
            EXPECT_EQ(a[2 * (n - 3) + 1], 10) << k;
            EXPECT_EQ(a[2 * (n - 2) + 1], 10) << k;
            EXPECT_GT(a[2 * (n - 3)], a[2 * (n - 2)]) << k;
            EXPECT_EQ(a[2 * (n - 1)], a[0]) << k;
            EXPECT_EQ(a[2 * (n - 1) + 1], a[1]) << k;
        }
        if (c.usl_given) {
            // the part above USL starts at USL and the middle part ends there
            EXPECT_NEAR(p.data_x(lines[1]->arguments.front()), 15, 1e-9);
            EXPECT_NEAR(p.data_x(lines[2]->arguments[lines[2]->arguments.size() - 2]), 15, 1e-9);
        }
    }
}

// A kernel curve whose extent is narrower than the axis: its grid points over the extent
// (ends interpolated), continued along the axis on both sides.
TEST(CurveDrawing, KernelCurveWithinItsExtent)
{
    CurvePage p;
    const double values[] = {12, 13, 13.5, 14, 15};
    const std::int32_t counts[] = {3, 8, 6, 5, 3};
    qel::ValueNode nodes[5]{};
    for (int k = 0; k < 5; ++k) {
        nodes[k].key.value = values[k];
        qel::value_count(&nodes[k]) = counts[k];
    }
    qel::mark_list(nodes, 5, sizeof(qel::ValueNode));
    p.record.value_tree = &nodes[0];
    p.record.distinct_values = 5;
    p.request.kernel_count = 1;
    p.block.kernel_count = 1;
    p.block.curve_count = 1;
    p.block.grid_size = 256;
    p.block.grid_lower = 10.5;
    p.block.grid_upper = 16.5;
    p.block.kernel_low = 11;
    p.block.kernel_high = 16;
    qel::CurveRecord& k = p.curves[0];
    k.code = qel::code_kernel;
    k.kernel_type = 1;
    k.bandwidth = 0.4;
    k.c = 0.5;
    k.ready = 1;
    k.usable = 1;
    p.gd.layout.y_scale = 2;  // the estimate peaks near 12 counts: inside the frame
    EXPECT_EQ(qel::unicmh5(&p.context, &p.cell), 0);
    const auto lines = p.of(PrimitiveKind::polyline);
    ASSERT_EQ(lines.size(), 1u);
    const auto& a = lines[0]->arguments;
    EXPECT_NEAR(p.data_x(a.front()), 11, 1e-9);
    EXPECT_NEAR(p.data_x(a[a.size() - 2]), 16, 1e-9);
    // the grid points inside, equally spaced, between the two ends
    ASSERT_GE(a.size(), 8u);
    const double spacing = a[4] - a[2];
    for (std::size_t j = 3; 2 * j + 2 < a.size(); ++j) EXPECT_NEAR(a[2 * j] - a[2 * j - 2], spacing, 1e-9) << j;
    EXPECT_LE(a[2] - a[0], spacing + 1e-9);
    EXPECT_LE(a[a.size() - 2] - a[a.size() - 4], spacing + 1e-9);
    const auto axis = p.of(PrimitiveKind::line);
    ASSERT_EQ(axis.size(), 2u);
    EXPECT_NEAR(axis[0]->arguments[0], 20, 1e-12);
    EXPECT_NEAR(axis[0]->arguments[2], p.px(11), 1e-12);
    EXPECT_NEAR(axis[1]->arguments[0], p.px(16), 1e-12);
    EXPECT_NEAR(axis[1]->arguments[2], 90, 1e-12);
    for (const auto* line : axis) EXPECT_EQ(line->arguments[1], 10);
}

// A drawing call that fails (the segment is closed) ends the drawing with 1.
TEST(CurveDrawing, FailedDrawingCallGivesOne)
{
    CurvePage p;
    p.normal(0);
    ASSERT_EQ(qel::ggcseg(0), 0);
    EXPECT_EQ(qel::unicmh5(&p.context, &p.cell), 1);
    EXPECT_EQ(p.gd.state->line_width, 1);
}

// The histogram of the lots data (end points 10.5 .. 16.5 by 1, counts 4 9 7 3 2 from
// 11.5) with its normal curve (red) and a normal kernel (blue, c = 0.5) drawn on a PNG
// page: the pixel just below the curve's peak is red. QEL_KEEP_GRAPHS=DIR keeps the file
// (curves.png) to look at.
TEST(CurveDrawing, NormalAndKernelCurvesOnAPng)
{
    CurvePage p("PNG");
    // the 25 widths as the value list, and the kernel set up as the axes leave it
    std::vector<double> widths;
    {
        std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/../e2e/data/lots.csv");
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) widths.push_back(std::stod(line.substr(line.find(',') + 1)));
    }
    ASSERT_EQ(widths.size(), 25u);
    std::sort(widths.begin(), widths.end());
    std::vector<qel::ValueNode> nodes;
    for (std::size_t i = 0; i < widths.size();) {
        std::size_t j = i;
        while (j < widths.size() && widths[j] == widths[i]) ++j;
        qel::ValueNode node{};
        node.key.value = widths[i];
        qel::value_count(&node) = static_cast<std::int32_t>(j - i);
        nodes.push_back(node);
        i = j;
    }
    if (!nodes.empty()) qel::mark_list(nodes.data(), nodes.size(), sizeof(qel::ValueNode));
    p.record.value_tree = nodes.data();
    p.record.distinct_values = static_cast<std::int32_t>(nodes.size());
    const double step = 2 * 4.5 / 256, lambda = 0.36771389261652748;  // 0.5 IQR 25^(-1/5), as R has it
    const double reach = std::ceil(3 * lambda / step) * step;
    p.block.grid_size = 256;
    p.block.grid_lower = 11.8 - 2.25;
    p.block.grid_upper = 16.3 + 2.25;
    p.block.kernel_low = 11.8 - reach;
    p.block.kernel_high = 16.3 + reach;
    p.request.kernel_count = 1;
    p.block.kernel_count = 1;
    p.normal(0);
    qel::CurveRecord& k = p.curves[1];
    k.code = qel::code_kernel;
    k.kernel_type = 1;
    k.bandwidth = lambda;
    k.c = 0.5;
    k.ready = k.usable = 1;
    p.block.curve_count = 2;
    p.symbols[0].line_type = p.symbols[1].line_type = 1;  // solid, so the probe meets ink

    // frame and bars, as the chart would draw them before the curves
    const int black = qel::ggcnum("BLACK   ");
    const double counts[5] = {4, 9, 7, 3, 2};
    for (int b = 0; b < 5; ++b)
        ASSERT_EQ(
            qel::ggfill(0, p.px(11.5 + b), 10, p.px(12.5 + b), 10 + 6 * counts[b], "S       ", qel::ggcnum("LIGRAY  "), 6, black, 1, 1), 0);
    ASSERT_EQ(qel::ggdraw(0, 20, 10, 90, 10, 1, black), 0);
    ASSERT_EQ(qel::ggdraw(0, 20, 10, 20, 70, 1, black), 0);
    ASSERT_EQ(qel::unicmh5(&p.context, &p.cell), 0);
    ASSERT_EQ(qel::ggcseg(0), 0) << p.host.log.str();
    const std::string file = p.page().file;
    if (const char* keep = std::getenv("QEL_KEEP_GRAPHS")) {
        std::error_code ec;
        fs::create_directories(keep, ec);
        fs::copy_file(file, fs::path(keep) / "curves.png", fs::copy_options::overwrite_existing, ec);
    }
    qeltest::PngImage png;
    ASSERT_TRUE(png.load(file));
    const double peak_x = p.px(mean) / 100 * png.width;
    const double peak_y = (1 - (10 + 6 * normal_count(mean)) / 100) * png.height;
    // the pixel row holding the peak, one below it, within one pixel
    const int column = static_cast<int>(peak_x), below = static_cast<int>(peak_y) + 1;
    bool red = false;
    for (int row = below - 1; row <= below + 1; ++row) red = red || png.near(column, row, 0xFF0000, 60);
    EXPECT_TRUE(red);
    // inside the tallest bar, away from the curves, the bar's fill
    EXPECT_TRUE(png.near(static_cast<int>(p.px(12.6) / 100 * png.width), static_cast<int>((1 - 15.0 / 100) * png.height), 0xD3D3D3));
}

}  // namespace

namespace {

// The fitted CDFs of the CDF plots judge the support's ends in the curve's own scale: the
// same F at a + u x for units u from 1e-9 to 1e9 and origins to 1e9 (an absolute edge of
// 1e-7 made every value in nanometres lie on the threshold).
TEST(CdfCurves, SameInAnyUnitAndAtAnyOrigin)
{
    struct Case {
        int code;
        double p[4];
    };
    const Case cases[] = {{qel::code_lognormal, {1, 0.5, 0.6, 0}}, {qel::code_exponential, {1, 2, 0, 0}},
                          {qel::code_weibull, {1, 2, 1.7, 0}},     {qel::code_gamma, {1, 2, 3, 0}},
                          {qel::code_beta, {1, 4, 2, 3}},          {qel::code_johnson_sb, {1, 4, 0.9, 0.3}}};
    for (const Case& c : cases)
        for (double z : {1e-6, 0.3, 0.8}) {
            const double scale = c.code == qel::code_lognormal ? std::exp(c.p[1]) : c.p[1];
            const double x = c.p[0] + z * scale;
            double base = 0;
            ASSERT_EQ(qel::distribution_function(c.code, c.p, x, true, &base), 0);
            ASSERT_GT(base, 0) << c.code << " " << z;
            for (double unit : {1e-9, 1e-3, 1e3, 1e9})
                for (double origin : {0.0, 1e3, 1e6}) {
                    double p[4] = {(c.p[0] + origin) * unit, c.p[1] * unit, c.p[2], c.p[3]};
                    if (c.code == qel::code_lognormal) p[1] = c.p[1] + std::log(unit);
                    double f = 0;
                    ASSERT_EQ(qel::distribution_function(c.code, p, (x + origin) * unit, true, &f), 0);
                    // the origin's rounding over the distance from the threshold
                    const double tolerance = 1e-9 + (z < 1e-3 ? 2e-16 * (origin + 1) / (z * scale) : 1e-12 * (origin + 1)) * base;
                    EXPECT_NEAR(f, base, tolerance) << c.code << " z " << z << " unit " << unit << " origin " << origin;
                }
        }
}

}  // namespace
