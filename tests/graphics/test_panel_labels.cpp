// Comparative panel labels on a recording page with fixed text metrics (a character is
// 0.6 of the text height wide), so every position is worked out by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "qelhost/gfx/services.h"
#include "records/context.h"
#include "records/plots.h"
#include "tests/support/recording.h"
#include "tests/support/test_host.h"

namespace {

namespace fs = std::filesystem;
using qelhost::PrimitiveKind;

struct LabelPage {
    qeltest::TestHost host;
    fs::path folder = fs::temp_directory_path() / ("qel_panel_labels_" + std::to_string(::getpid()));
    qel::ProcedureContext context{};
    qel::PlotRequest request{};
    qel::ClassDescriptor classes{};
    qel::GraphDest gd{};
    double page[4] = {0, 0, 100, 100};
    std::int32_t segment = 0;

    LabelPage()
    {
        qelhost::GraphicsServices& g = host.session.graphics();
        g.gpath = folder.string();
        g.device = "TESTHW";
        g.fixed_text_metrics = true;
        gd.state = qel::ggznew(qel::current_task());
        EXPECT_EQ(qel::gginit(gd.state), 0);
        void* catalog = nullptr;
        EXPECT_EQ(qel::ggadcat(0, "        ", (4 << 16) | 4, "GSEG", &catalog, 4, 1), 0);
        char field[8];
        std::string description(256, ' ');
        EXPECT_EQ(qel::ggoseg(0, 256, catalog, &segment, field, "LABELS  ", nullptr, description.data(), 1, 0, 0, nullptr, 0), 0);
        classes.variable_count = 1;
        request.class_descriptor = &classes;
        request.graph_destination = &gd;
        request.stacked = 1;
        request.rows = 2;
        request.columns = 1;
        context.current_request = &request;
        gd.page_area = page;
        qel::PanelLayout& l = gd.layout;
        l.left_margin = 1;
        l.top_margin = 2;
        l.frame_left = 20;
        l.frame_bottom = 10;
        l.frame_width = 70;
        l.frame_height = 30;
        l.horizontal_left_extent = 0.5;
        l.horizontal_right_extent = 0.5;
        l.vertical_below_extent = 0;
        l.vertical_above_extent = 2;
        l.horizontal_gap = 0.75;
        l.vertical_gap = 1;
        l.first_horizontal_origin_x = 19.5;
        l.first_vertical_origin_y = 10;
        l.aspect = 0.75;
        l.cell_width = 1.25;
        std::memcpy(l.value_font, "SIMPLEX ", 8);
        l.value_height = 3;
        gd.colours.border = 1;
        gd.colours.border_type = 1;
        gd.colours.border_width = 1;
        gd.colours.side_text = 1;
        gd.colours.top_text = 1;
    }
    ~LabelPage()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::vector<const qelhost::Primitive*> texts()
    {
        return qeltest::primitives_of(*host.session.graphics().find_segment(segment), PrimitiveKind::text);
    }
    std::vector<const qelhost::Primitive*> lines()
    {
        return qeltest::primitives_of(*host.session.graphics().find_segment(segment), PrimitiveKind::line);
    }
};

qel::CellLabel label_of(std::string& text)
{
    qel::CellLabel label{};
    label.width = static_cast<std::uint16_t>(text.size());
    label.length = static_cast<std::uint16_t>(text.size());
    label.text = text.data();
    return label;
}

TEST(PanelLabels, SideLabelTurnedInItsBoxAndTrimmed)
{
    LabelPage p;
    std::string text = "  Lot A   ";
    qel::CellLabel label = label_of(text);
    qel::unigslb(&p.context, &label);
    EXPECT_EQ(label.length, 5);
    EXPECT_EQ(std::string(label.text, 5), "Lot A");
    // box 1 .. 1 + 4.8 x 0.75 across, 10 .. 42 up; the turned text is 5 x 0.6 x 3 x 0.75
    // = 6.75 wide, so 9 high when turned, and 3 x 0.75 across: centred in the box, its
    // baseline (the right side of the turned text) lies half of that right of the middle
    const auto lines = p.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NEAR(lines[0]->arguments[0], 1, 1e-12);
    EXPECT_NEAR(lines[0]->arguments[2], 4.6, 1e-12);
    EXPECT_NEAR(lines[1]->arguments[3], 42, 1e-12);
    const auto texts = p.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NEAR(texts[0]->arguments[0], 1 + 3.6 / 2 + 3 * 0.75 / 2, 1e-6);
    EXPECT_NEAR(texts[0]->arguments[1], 10 + (32 - 9) / 2.0, 1e-5);
    EXPECT_NEAR(texts[0]->arguments[2], 3, 1e-6);
    EXPECT_EQ(texts[0]->angle, 90);
    EXPECT_EQ(p.gd.state->line_width, 1);
}

TEST(PanelLabels, LongLabelsShrinkToTheirLimits)
{
    LabelPage p;
    std::string side(20, 'M');
    qel::CellLabel label = label_of(side);
    qel::unigslb(&p.context, &label);
    // turned extent 20 x 0.6 x h x 0.75 / 0.75 = 12 h must come within 96% of 32
    const double limit = 0.96 * 32;
    auto texts = p.texts();
    ASSERT_EQ(texts.size(), 1u);
    const double h = texts[0]->arguments[2];
    EXPECT_LE(12 * h, limit + 1e-9);
    EXPECT_GT(12 * h, limit * 0.95 - 1e-9) << "scaled to the limit, then at most one 0.95 step";

    // twice as long: it would need less than 0.6 of the value height, which is below the
    // readable 7 points (1.944 percent of the 480-pixel page); at that height it keeps as
    // many letters as fit with an ellipsis (0.6 x 1.944 per character: 26 of them)
    std::string longer(40, 'M');
    qel::CellLabel long_label = label_of(longer);
    qel::unigslb(&p.context, &long_label);
    texts = p.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NEAR(texts[1]->arguments[2], 7.0 / 72 * 96 / 480 * 100, 1e-6);
    EXPECT_EQ(texts[1]->text, std::string(25, 'M') + "\xE2\x80\xA6");

    std::string top(60, 'M');
    qel::CellLabel top_label = label_of(top);
    p.request.stacked = 0;
    p.request.side_by_side = 1;
    qel::unigtlb(&p.context, &top_label);
    texts = p.texts();
    ASSERT_EQ(texts.size(), 3u);
    // insets 0 (extents 0.5 are inside a cell): 70 available; 60 x 0.6 x h x 0.75 = 27 h
    const double top_height = texts[2]->arguments[2];
    EXPECT_LE(27 * top_height, 70 + 1e-9);
    EXPECT_GT(27 * top_height, 70 * 0.95 - 1e-9);
    EXPECT_NEAR(texts[2]->arguments[0], 20, 1e-6);
    EXPECT_NEAR(texts[2]->arguments[1], 100 - 2 - 1.2 * 3, 1e-5);
}

TEST(PanelLabels, KeyLabelsStackedBesideAndSideBySideAbove)
{
    const std::string key = "Lot";
    {
        LabelPage p;
        p.gd.layout.key_label_flags[0] = 1;
        p.gd.layout.key_labels[0] = key.data();
        p.gd.layout.key_label_lengths[0] = 3;
        std::string text = "A";
        qel::CellLabel label = label_of(text);
        qel::unigslb(&p.context, &label);
        qel::unigclb(&p.context);
        const auto lines = p.lines();
        ASSERT_EQ(lines.size(), 8u) << "the side label and the key beside it";
        // the side label moved right by 4.8 x 0.75 + 0.75
        EXPECT_NEAR(lines[0]->arguments[0], 1 + 4.35, 1e-12);
        // the key box spans both rows: 2 x (0 + 30 + 2) + 1
        EXPECT_NEAR(lines[4]->arguments[0], 1, 1e-12);
        EXPECT_NEAR(lines[5]->arguments[3], 10 + 65, 1e-12);
        ASSERT_EQ(p.texts().size(), 2u);
        EXPECT_EQ(p.texts()[1]->text, "Lot");
    }
    {
        LabelPage p;
        p.request.stacked = 0;
        p.request.side_by_side = 1;
        p.request.rows = 1;
        p.request.columns = 2;
        p.gd.layout.key_label_flags[0] = 1;
        p.gd.layout.key_labels[0] = key.data();
        p.gd.layout.key_label_lengths[0] = 3;
        std::string text = "A";
        qel::CellLabel label = label_of(text);
        qel::unigtlb(&p.context, &label);
        qel::unigclb(&p.context);
        const auto lines = p.lines();
        ASSERT_EQ(lines.size(), 8u) << "the top label and the key above it";
        // the top label moved down by 4.8 + 0.75 / 0.75
        EXPECT_NEAR(lines[0]->arguments[1], 100 - 2 - 4.8 - 5.8, 1e-12);
        // the key text is centred over both columns: 2 x 71 + 0.75 wide, 3 x 0.6 x 3 x 0.75 text
        const auto texts = p.texts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_NEAR(texts[1]->arguments[0], 19.5 + 0.5 + (2 * 71 + 0.75) / 2 - 3 * 0.6 * 3 * 0.75 / 2, 1e-5);
    }
}

TEST(PanelLabels, TopLabelStartsLeftOfAFrameWhoseAxisReachesOut)
{
    LabelPage p;
    p.gd.layout.horizontal_left_extent = 3;  // beyond one cell (1.25)
    std::string text = "B";
    qel::CellLabel label = label_of(text);
    qel::unigtlb(&p.context, &label);
    const auto texts = p.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NEAR(texts[0]->arguments[0], 20 + (1.25 - 3), 1e-6);
}

TEST(PanelLabels, ABoxWithNoRoomDrawsNoText)
{
    LabelPage p;
    p.gd.layout.frame_height = -2;  // the side box has no height
    std::string text = "C";
    qel::CellLabel label = label_of(text);
    qel::unigslb(&p.context, &label);
    EXPECT_TRUE(p.texts().empty());
}

}  // namespace

namespace {

// Labels of a two-by-two page drawn with the real fonts on PNG; QEL_KEEP_GRAPHS=DIR keeps
// the picture for a look by eye.
TEST(PanelLabels, TwoClassPageOnPng)
{
    LabelPage p;
    qelhost::GraphicsServices& g = p.host.session.graphics();
    g.fixed_text_metrics = false;
    g.device = "PNG";
    p.gd.state = qel::ggznew(qel::current_task());
    ASSERT_EQ(qel::gginit(p.gd.state), 0);
    void* catalog = nullptr;
    ASSERT_EQ(qel::ggadcat(0, "        ", (4 << 16) | 4, "GSEG", &catalog, 4, 1), 0);
    char field[8];
    std::string description(256, ' ');
    ASSERT_EQ(qel::ggoseg(0, 256, catalog, &p.segment, field, "PANELS  ", nullptr, description.data(), 1, 0, 0, nullptr, 0), 0);
    p.classes.variable_count = 2;
    p.request.rows = 2;
    p.request.columns = 2;
    qel::PanelLayout& l = p.gd.layout;
    const std::string first = "Machine", second = "Shift";
    l.key_label_flags[0] = l.key_label_flags[1] = 1;
    l.key_labels[0] = first.data();
    l.key_label_lengths[0] = static_cast<std::int16_t>(first.size());
    l.key_labels[1] = second.data();
    l.key_label_lengths[1] = static_cast<std::int16_t>(second.size());
    l.left_margin = 1;
    l.top_margin = 1;
    l.frame_width = 36;
    l.frame_height = 30;
    l.first_horizontal_origin_x = 16;
    l.first_vertical_origin_y = 10;
    p.gd.colours.side_background = qel::ggcnum("_FFF0C0 ");
    p.gd.colours.top_background = p.gd.colours.side_background;
    std::string rows[2] = {"Machine 2 (the long label of the second machine)", "Machine 1"};
    std::string columns[2] = {"Day", "Night"};
    const int frame = qel::ggcnum("_E0E0E0 ");
    for (int k = 0; k < 2; ++k) {
        for (int c = 0; c < 2; ++c) {
            l.frame_left = 16.5 + c * (37 + l.horizontal_gap);
            l.frame_bottom = 10 + k * (32 + l.vertical_gap);
            qel::ggfill(0, l.frame_left, l.frame_bottom, l.frame_left + 36, l.frame_bottom + 30, "S       ", frame, 1, 1, 1, 1);
            if (k == 1) {
                qel::CellLabel top = label_of(columns[c]);
                qel::unigtlb(&p.context, &top);
            }
            if (c == 0) {
                qel::CellLabel side = label_of(rows[k]);
                qel::unigslb(&p.context, &side);
            }
        }
    }
    qel::unigclb(&p.context);
    ASSERT_EQ(qel::ggcseg(0), 0);
    const std::string file = g.find_segment(p.segment)->file;
    qeltest::PngImage png;
    ASSERT_TRUE(png.load(file));
    // the side key box's left edge (1% of the width); without CFRAMESIDE= it stays unfilled
    EXPECT_TRUE(png.ink(6, 240) || png.ink(7, 240));
    EXPECT_TRUE(png.near(20, 150, 0xFFFFFF));
    if (const char* keep = std::getenv("QEL_KEEP_GRAPHS")) {
        std::error_code ec;
        fs::create_directories(keep, ec);
        fs::copy_file(file, fs::path(keep) / "panel_labels.png", fs::copy_options::overwrite_existing, ec);
    }
}

}  // namespace
