// Margins, text heights, axis extents and tick lengths of a chart, with fixed text metrics
// (a character is 0.6 of the text height wide, "X" as high as asked), so every value is
// worked out by hand. The devices are 640x480 at 96 dpi: a cell is 1.25 wide and
// 100 x 10 / 360 high, and a vertical length v spans 0.75 v horizontally.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "records/plots.h"
#include "records/records.h"
#include "records/statements.h"
#include "tests/support/capab_step.h"
#include "tests/support/recording.h"

namespace {

namespace fs = std::filesystem;
using capabtest::has;
using capabtest::Step;

constexpr double cell_h = 1000.0 / 360.0;
constexpr double unset = -1;
constexpr double skip = NAN;

std::string margin_library() { return capabtest::library("margins", {{"parts", "x,lot\n1,A\n2,A\n3,B\n4,B\n"}}); }

struct Setting {
    const char* class_statement = "";
    qel::PlotKind kind = qel::plot_histogram;
    double vertical_below = unset;  // the stored vertical definition's extents
    std::uint8_t stacked = 0, key_flag = 0;
};

// Runs unigmar for the step's plot statement on the device; `after` sees the destination.
capabtest::StepRun margins(const std::string& options, const std::string& device, const Setting& setting,
                           const std::function<void(qel::ProcedureContext&, qel::GraphDest&)>& after)
{
    static const Setting* current = nullptr;
    static const std::function<void(qel::ProcedureContext&, qel::GraphDest&)>* check = nullptr;
    current = &setting;
    check = &after;
    const std::string statements = std::string("data=lib.parts; var x; ") + setting.class_statement + options + ";";
    return capabtest::run(
        margin_library(), statements,
        [](Step& s) {
            qel::ProcedureContext& c = s.context;
            qel::StatementNode* plot = c.statements;
            while (plot != nullptr && !qel::starts_with(plot, "HISTOGRAM") && !qel::starts_with(plot, "COMPHIST")) plot = plot->next;
            ASSERT_NE(plot, nullptr);
            static qel::PlotRequest request{};
            static qel::GraphDest gd{};
            request = c.plot_request_count > 0 ? c.plot_requests[0] : qel::PlotRequest{};
            gd = qel::GraphDest{};
            qel::axis_definition_unset(&gd.horizontal);
            qel::axis_definition_unset(&gd.vertical);
            gd.vertical.extent_low = current->vertical_below;
            request.kind = current->kind;
            request.statement = plot;
            request.graph_destination = &gd;
            request.stacked = current->stacked;
            gd.layout.key_label_flags[0] = current->key_flag;
            c.current_request = &request;
            gd.state = qel::ggznew(qel::current_task());
            ASSERT_EQ(qel::gginit(gd.state), 0);
            qel::unigmar(&c);
            (*check)(c, gd);
        },
        true,
        [device](qelhost::Session& session) {
            session.graphics().device = device;
            session.graphics().fixed_text_metrics = true;
        });
}

void expect_near_or_skip(double expected, double actual, const std::string& what)
{
    if (!std::isnan(expected)) {
        EXPECT_NEAR(actual, expected, 1e-6) << what;
    }
}

TEST(Margins, LayoutTable)
{
    struct Case {
        const char* options;
        const char* device;
        Setting setting;
        bool hardware;
        double label_height, horizontal_gap, left_margin, bottom_margin;
        double left_extent, below_extent, above_extent, bar_height;
        double labels_distance, side_width;
        bool noted_113;
    };
    const double a = 0.75;
    const Case cases[] = {
        // device fonts: label height 3, panels 0.75 apart, margins 1 and 1/a; the frame keeps
        // 2% of the page (a panel's span) beside the data: more than 0.3 x 3 (no page area: 100)
        {"histogram x / height=3", "PNG", {}, false, 3, 0.75, 1, 1 / a, 2, 0, 0.3 * 3 / a, 1.5, cell_h / 2 * a, 0, false},
        {"histogram x / height=3 intertile=-2", "PNG", {}, false, 3, 0, 1, 1 / a, skip, skip, skip, skip, skip, 0, false},
        {"histogram x / height=3 intertile=2", "PNG", {}, false, 3, 2, skip, skip, skip, skip, skip, skip, skip, 0, false},
        // the bar labels' room: min(3 / 2, 1) + 3 above the usual 1.2
        {"histogram x / height=3 barlabel=count", "PNG", {}, false, 3, skip, skip, skip, 2, 0, 5.2, skip, skip, 0, false},
        // no HEIGHT=: one cell height
        {"histogram x", "PNG", {}, false, cell_h, 0.75, skip, skip, 2, 0, 0.3 * cell_h / a, skip, skip, 0, false},
        // other plots reach as far below the frame as above, 2% of the page height at least
        {"histogram x / height=3", "PNG", {"", qel::plot_cdf}, false, 3, skip, skip, skip, 2, 2, 2, skip, skip, 0, false},
        {"histogram x / height=9", "PNG", {"", qel::plot_cdf}, false, 9, skip, skip, skip, 2.7, 3.6, 3.6, skip, skip, 0, false},
        // one CLASS variable, panels in rows: above = max(1.2, 1.5 x 3 - 0.75 / a); side labels 1.6 x 3 x a + 3 / 2
        {"histogram x / height=3",
         "PNG",
         {"class lot; ", qel::plot_histogram, unset, 1, 0},
         false,
         3,
         skip,
         skip,
         skip,
         skip,
         0,
         3.5,
         skip,
         skip,
         1.6 * 3 * a + 1.5,
         false},
        // with the key label the side room grows by 1.6 x 3 x a + 0.75
        {"histogram x / height=3",
         "PNG",
         {"class lot; ", qel::plot_histogram, unset, 1, 1},
         false,
         3,
         skip,
         skip,
         skip,
         skip,
         skip,
         skip,
         skip,
         skip,
         2 * 1.6 * 3 * a + 1.5 + 0.75,
         false},
        // hardware text: one cell margins, half a cell above, the vertical labels moved out by whole cells
        {"histogram x",
         "TESTHW",
         {},
         true,
         cell_h,
         0.75,
         1.25,
         cell_h,
         cell_h / 2 * a,
         0,
         cell_h / 2,
         0,
         1.25 / 2 - 1 - cell_h / 2 * a + 2 * 1.25,
         0,
         false},
        // a stored below extent snaps up to the cell grid plus half a cell; above follows it
        {"histogram x",
         "TESTHW",
         {"", qel::plot_histogram, 1.0},
         true,
         skip,
         skip,
         skip,
         skip,
         cell_h / 2 * a,
         1.5 * cell_h,
         1.5 * cell_h,
         1.5 * cell_h,
         skip,
         0,
         false},
        // comparative plots on a hardware-text device take a font and no hardware text
        {"histogram x / height=3", "TESTHW", {"class lot; "}, false, 3, skip, 1, 1 / a, 2, skip, skip, 1.5, skip, skip, true},
    };
    for (const Case& k : cases) {
        const std::string what = std::string(k.device) + " " + k.setting.class_statement + k.options;
        bool checked = false;
        const auto run = margins(k.options, k.device, k.setting, [&k, &what, &checked](qel::ProcedureContext&, qel::GraphDest& gd) {
            checked = true;
            const qel::PanelLayout& l = gd.layout;
            EXPECT_EQ(l.hardware_text != 0, k.hardware) << what;
            EXPECT_NEAR(l.aspect, 0.75, 1e-12) << what;
            expect_near_or_skip(k.label_height, l.label_height, what + " label height");
            expect_near_or_skip(k.horizontal_gap, l.horizontal_gap, what + " gap");
            if (!std::isnan(k.horizontal_gap)) {
                EXPECT_NEAR(l.vertical_gap, k.horizontal_gap / 0.75, 1e-9) << what;
            }
            expect_near_or_skip(k.left_margin, l.left_margin, what + " left margin");
            expect_near_or_skip(k.bottom_margin, l.bottom_margin, what + " bottom margin");
            expect_near_or_skip(k.left_extent, l.horizontal_left_extent, what + " left extent");
            EXPECT_EQ(l.horizontal_right_extent, l.horizontal_left_extent) << what;
            expect_near_or_skip(k.below_extent, l.vertical_below_extent, what + " below extent");
            expect_near_or_skip(k.above_extent, l.vertical_above_extent, what + " above extent");
            expect_near_or_skip(k.bar_height, l.proportion_bar_height, what + " bar height");
            expect_near_or_skip(k.labels_distance, l.vertical_labels_distance, what + " labels distance");
            expect_near_or_skip(k.side_width, l.side_label_width, what + " side width");
            // ticks: the vertical major tick is min(0.4 cell, 1) = 1, the horizontal one 1 / a
            EXPECT_NEAR(gd.vertical.major_tick, 1, 1e-12) << what;
            EXPECT_NEAR(gd.horizontal.major_tick, 1 / 0.75, 1e-12) << what;
            EXPECT_NEAR(gd.horizontal.minor_tick, 0.5 / 0.75, 1e-12) << what;
        });
        EXPECT_TRUE(checked) << what << " " << run.ids;
        EXPECT_EQ(has(run.ids, "439/113"), k.noted_113) << what << " " << run.ids;
    }
}

// A framed panel with its proportion bar, recorded: the frame area reaches the axes'
// extents, and the bar covers the cell's share of it.
TEST(Margins, FrameFillAndProportionBar)
{
    const fs::path folder = fs::temp_directory_path() / ("qel_margins_" + std::to_string(::getpid()));
    static std::vector<qelhost::Primitive> fills, lines;
    fills.clear();
    lines.clear();
    const auto run = capabtest::run(
        margin_library(), "data=lib.parts; var x; class lot; histogram x / cframe=_E0E0E0 cprop=_FF0000;",
        [](Step& s) {
            qel::ProcedureContext& c = s.context;
            qel::StatementNode* plot = c.statements;
            while (plot != nullptr && !qel::starts_with(plot, "HISTOGRAM")) plot = plot->next;
            ASSERT_NE(plot, nullptr);
            static qel::PlotRequest request{};
            static qel::GraphDest gd{};
            request = qel::PlotRequest{};
            request.kind = qel::plot_histogram;
            request.statement = plot;
            request.graph_destination = &gd;
            request.total_count = 4;
            request.class_descriptor = &c.class_descriptors[0];
            ASSERT_EQ(request.class_descriptor->variable_count, 1);
            c.current_request = &request;
            gd = qel::GraphDest{};
            gd.state = qel::ggznew(qel::current_task());
            ASSERT_EQ(qel::gginit(gd.state), 0);
            void* catalog = nullptr;
            ASSERT_EQ(qel::ggadcat(0, "        ", (4 << 16) | 4, "GSEG", &catalog, 4, 1), 0);
            char field[8];
            std::string description(256, ' ');
            std::int32_t segment = 0;
            ASSERT_EQ(qel::ggoseg(0, 256, catalog, &segment, field, "FRAME   ", nullptr, description.data(), 1, 0, 0, nullptr, 0), 0);
            qel::PanelLayout& l = gd.layout;
            l.frame_left = 20;
            l.frame_bottom = 10;
            l.frame_width = 60;
            l.frame_height = 40;
            l.horizontal_left_extent = 1;
            l.horizontal_right_extent = 3;
            l.vertical_below_extent = 0.5;
            l.vertical_above_extent = 2;
            l.proportion_bar_height = 1.5;
            gd.colours.frame = qel::ggcnum("_E0E0E0 ");
            gd.colours.proportion = qel::ggcnum("_FF0000 ");
            gd.vertical.line_colour_number = 1;
            gd.horizontal.line_colour_number = 1;
            qel::CellBlock block{};
            block.n = 1;
            std::memset(block.tile_colour, ' ', 8);
            qel::ClassCell cell{};
            cell.cell_blocks = &block;
            qel::unigfrm(&c, &request, &cell, 0);
            const auto* seg = qelhost::Session::current()->graphics().find_segment(segment);
            ASSERT_NE(seg, nullptr);
            for (const auto* p : qeltest::primitives_of(*seg, qelhost::PrimitiveKind::rectangle)) fills.push_back(*p);
            for (const auto* p : qeltest::primitives_of(*seg, qelhost::PrimitiveKind::line)) lines.push_back(*p);
        },
        true,
        [&folder](qelhost::Session& session) {
            session.graphics().device = "TESTHW";
            session.graphics().gpath = folder.string();
        });
    std::error_code ec;
    fs::remove_all(folder, ec);
    EXPECT_EQ(run.code, 0) << run.ids;
    ASSERT_EQ(fills.size(), 2u);
    // the frame area: (20 - 1, 10 - 0.5) to (20 + 60 + 3, 10 + 40 + 2)
    const std::vector<double> frame{19, 9.5, 83, 52};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(fills[0].arguments[i], frame[i], 1e-9);
    EXPECT_EQ(fills[0].fill_colour[0], 0xE0);
    // one observation in four: a quarter of 1 + 60 + 3, below the top of the frame area
    const std::vector<double> bar{19, 50.5, 19 + 16, 52};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(fills[1].arguments[i], bar[i], 1e-9);
    EXPECT_EQ(fills[1].fill_colour[0], 0xFF);
    EXPECT_EQ(fills[1].fill_colour[1], 0);
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<double> closing{35, 50.5, 35, 52}, under{19, 50.5, 83, 50.5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(lines[0].arguments[i], closing[i], 1e-9);
        EXPECT_NEAR(lines[1].arguments[i], under[i], 1e-9);
    }
}

}  // namespace
