// Insets on a recorded page with fixed text metrics (a text of n characters and height h is
// 0.45 n h wide): the tables behind curve rows, box sizes worked by hand, the placement
// rules, the margin bands and the drawing order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "tests/support/element_page.h"

namespace {

using qelhost::PrimitiveKind;
using qeltest::ElementPage;

constexpr int slot_items = 1, slot_position = 2, slot_header = 3, slot_height = 5, slot_cfill = 8, slot_labels = 10, slot_cshadow = 13,
              slot_x = 15, slot_y = 16;
constexpr int flag_noframe = 1, flag_data = 2, flag_percent = 3;

// One INSET statement: its item list, labels, position and options.
struct InsetStatement {
    qel::StatementNode node{};
    std::vector<qel::OptionSlot> options = std::vector<qel::OptionSlot>(21);
    std::vector<double> items;
    std::vector<qel::TextListEntry> labels;
    std::string header;

    InsetStatement(std::vector<double> list, double height = 3) : items(std::move(list))
    {
        std::memcpy(node.keyword, "INSET                           ", 32);
        node.options = options.data();
        node.option_count = static_cast<std::int32_t>(options.size());
        items.push_back(300);
        options[slot_items].given = qel::option_list;
        options[slot_items].ptr = items.data();
        options[slot_items].count = static_cast<std::int32_t>(items.size());
        number(slot_height, height);
    }
    void number(int slot, double v)
    {
        options[slot].given = qel::option_number;
        options[slot].number = v;
    }
    void name(int slot, const char* n)
    {
        options[slot].given = qel::option_text;
        std::memset(options[slot].name, ' ', 8);
        std::memcpy(options[slot].name, n, std::strlen(n));
    }
    void text(int slot, const std::string& t)
    {
        header = t;
        options[slot].given = qel::option_text;
        options[slot].ptr = header.data();
        options[slot].count = static_cast<std::int32_t>(header.size());
    }
    void label_list(std::vector<const char*> texts)
    {
        for (const char* t : texts) labels.push_back({static_cast<std::int32_t>(std::strlen(t)), t});
        options[slot_labels].given = qel::option_list;
        options[slot_labels].code = 8;
        options[slot_labels].ptr = labels.data();
        options[slot_labels].count = static_cast<std::int32_t>(labels.size());
    }
    void at(double x, double y, int units_flag)
    {
        number(slot_x, x);
        number(slot_y, y);
        qel::set_statement_flag(&node, units_flag);
    }
};

// A histogram page (frame 20..80 x 20..70, the axes reaching 1 beyond it, so the area is
// 19..81 x 19..71) with N = 25 and mean 13.568 in its cell.
struct InsetPage : ElementPage {
    std::deque<InsetStatement> insets;
    InsetPage() : ElementPage(qel::plot_histogram)
    {
        qel::PanelLayout& l = gd.layout;
        l.horizontal_left_extent = l.horizontal_right_extent = 1;
        l.vertical_below_extent = l.vertical_above_extent = 1;
        l.x_scale = 1;
        l.x_offset = 0;
        l.y_scale = 1;
        l.y_offset = 0;
        record.n = 25;
        record.saved_statistics[0] = 13.568;
        request.inset_follows = 1;
        for (int k = 0; k < 4; ++k) context.page_area[k] = page[k];
    }
    InsetStatement& add(std::vector<double> items, double height = 3)
    {
        insets.emplace_back(std::move(items), height);
        qel::StatementNode* previous = insets.size() == 1 ? &statement : &insets[insets.size() - 2].node;
        previous->next = &insets.back().node;
        return insets.back();
    }
    std::vector<qel::InsetBox*> build()
    {
        EXPECT_EQ(qel::uniins(&context, &cell, 0), 0);
        return boxes();
    }
    std::vector<qel::InsetBox*> place()
    {
        build();
        double offsets[2] = {0, 0};
        qel::uniivld(&context, &cell, offsets);
        return boxes();
    }
    std::vector<qel::InsetBox*> boxes()
    {
        std::vector<qel::InsetBox*> list;
        for (qel::InsetBox* b = context.insets; b; b = b->next) list.push_back(b);
        return list;
    }
};

std::string position(const qel::InsetBox* b) { return std::string(b->position, 2); }

TEST(InsetTables, AccessorsAtTheirBoundaries)
{
    EXPECT_EQ(qel::unialloff(0, 0), 3);
    EXPECT_EQ(qel::unialloff(0, 1), 2);
    EXPECT_EQ(qel::unialloff(0, 2), -1);
    EXPECT_EQ(qel::unialloff(5, 3), 3);
    EXPECT_EQ(qel::unialloff(8, 0), 3);
    EXPECT_EQ(qel::unialloff(8, 3), -1);
    const int parameters[9] = {2, 3, 2, 3, 3, 4, 4, 4, 3};
    for (int d = 0; d <= 8; ++d) EXPECT_EQ(qel::uninparms(d), parameters[d]) << d;
    struct Case {
        int d, sub, message;
    } cases[] = {{0, 0, -1},   {0, 2, 505},  {0, 3, 504}, {0, 10, -1}, {1, 0, 527}, {1, 10, 353}, {5, 1, 398},  {5, 22, 384},
                 {6, 23, 357}, {7, 25, 373}, {5, 23, -1}, {8, 0, 501}, {8, 3, 503}, {8, 4, -1},   {2, 14, 508}, {3, 9, 516}};
    for (const Case& k : cases) EXPECT_EQ(qel::unidistmsg(k.d, k.sub), k.message) << k.d << "," << k.sub;
    EXPECT_EQ(qel::uniknlmsg(0, 2), 518);
    EXPECT_EQ(qel::uniknlmsg(3, 0), 522);
    EXPECT_EQ(qel::uniimsg(0, 0), 232);
    EXPECT_EQ(qel::uniimsg(0, 45), 277);
    EXPECT_EQ(qel::uniimsg(1, 64), 377);
    EXPECT_EQ(qel::uniimsg(1, 76), 509);
    EXPECT_EQ(qel::uniimsg(1, 88), 537);
}

TEST(InsetRows, LabelsFormatsAndBoxSizeByHand)
{
    InsetPage p;
    // N='Count' (6.0) MEAN, with a header; a skipped NORMALTEST='x' keeps the labels after it in place
    auto& s = p.add({0, 100, 25, 100, 2, 100});
    s.label_list({"Count", "skipped", "Average"});
    s.text(slot_header, "Bore width");
    const auto boxes = p.build();
    ASSERT_EQ(boxes.size(), 1u);
    const qel::InsetBox* b = boxes[0];
    ASSERT_EQ(b->row_count, 2);
    EXPECT_EQ(std::string(b->rows->label, b->rows->label_length), "Count");
    EXPECT_EQ(std::string(b->rows->value, b->rows->value_length), "25");
    EXPECT_EQ(std::string(b->rows->next->label, b->rows->next->label_length), "Average");
    EXPECT_EQ(std::string(b->rows->next->value, b->rows->next->value_length), "13.568");
    EXPECT_NE(p.ids().find("431/614"), std::string::npos);
    // h 3, vm min(1.5, 2.5), hm vm x 0.75, gap 3 hm; label "Average" 7 x 1.35, value 6 x 1.35
    const double h = 3, vm = 1.5, hm = 1.125;
    EXPECT_DOUBLE_EQ(b->vertical_margin, vm);
    EXPECT_DOUBLE_EQ(b->horizontal_margin, hm);
    EXPECT_NEAR(b->contents_width, 7 * 1.35 + 6 * 1.35 + 3 * hm, 1e-6);
    EXPECT_NEAR(b->box_height, 2 * h + vm + 2 * vm + (2 * vm + h), 1e-6);
}

TEST(InsetRows, NothingToShowIsNotDrawn)
{
    InsetPage p;
    p.add({26});
    p.add({25});
    const auto boxes = p.build();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0]->drawable, 0);
    EXPECT_EQ(boxes[1]->drawable, 0);
    // the output style gives the font: no note names the default one
    EXPECT_EQ(p.ids(), "431/615 431/604 431/614") << "431/604 once a run";
}

TEST(InsetPlacement, CornersDuplicatesAndPercentPositions)
{
    struct Case {
        const char* what;
        std::vector<const char*> positions;  // "" none, "P x y" percent
        std::vector<std::string> expected;   // position, or "-" when dropped
        const char* note;
    } cases[] = {
        {"three without POSITION=", {"", "", ""}, {"NW", "NE", "SW"}, ""},
        {"a fifth without a corner", {"NW", "NE", "SW", "SE", ""}, {"NW", "NE", "SW", "SE", "-"}, "431/648"},
        {"two at NE", {"NE", "NE"}, {"NE", "-"}, "431/649"},
        {"percent 0", {"P 0 50"}, {"-"}, "431/652"},
        {"percent 0.5", {"P 0.5 50"}, {"US"}, ""},
    };
    for (const Case& k : cases) {
        InsetPage p;
        for (const char* position : k.positions) {
            auto& s = p.add({0}, 2);
            double x = 0, y = 0;
            if (std::sscanf(position, "P %lf %lf", &x, &y) == 2) s.at(x, y, flag_percent);
            else if (*position) s.name(slot_position, position);
        }
        const auto boxes = p.place();
        ASSERT_EQ(boxes.size(), k.expected.size()) << k.what;
        for (std::size_t i = 0; i < boxes.size(); ++i)
            EXPECT_EQ(boxes[i]->drawable ? position(boxes[i]) : "-", k.expected[i]) << k.what << " " << i;
        if (*k.note) EXPECT_NE(p.ids().find(k.note), std::string::npos) << k.what << ": " << p.ids();
        else EXPECT_EQ(p.ids().find("431/6", 8), std::string::npos) << k.what << ": " << p.ids();
    }
}

TEST(InsetPlacement, TwoAtTheSamePointPassTheDuplicateRule)
{
    InsetPage p;
    p.add({0}).at(10, 10, flag_percent);
    p.add({2}).at(10, 10, flag_percent);
    p.build();
    qel::uniipos(&p.context);
    const auto boxes = p.boxes();
    EXPECT_EQ(boxes[0]->drawable + boxes[1]->drawable, 2);
}

TEST(InsetPlacement, NorthEastAndTheShadowOffsetAtSouthEast)
{
    {
        // one page at a time: each holds the host of its own session
        InsetPage p;
        p.add({0, 2}).name(slot_position, "NE");
        auto ne = p.place()[0];
        // right at the frame's right edge (the area reaches 1 < 0.02 x 62 beyond it); 1 / 0.75 below the area top
        EXPECT_DOUBLE_EQ(ne->right, 80);
        EXPECT_NEAR(ne->top, 71 - 1 / 0.75, 1e-12);
    }

    double plain[2], shadowed[2];
    for (bool shadow : {false, true}) {
        InsetPage q;
        auto& s = q.add({0, 2});
        s.name(slot_position, "SE");
        if (shadow) s.name(slot_cshadow, "GRAY");
        auto b = q.place()[0];
        (shadow ? shadowed : plain)[0] = b->left;
        (shadow ? shadowed : plain)[1] = b->bottom;
        if (shadow) {
            EXPECT_DOUBLE_EQ(b->shadow_x, b->right + 1);
            EXPECT_DOUBLE_EQ(b->shadow_y, b->bottom - 1);
        }
    }
    EXPECT_NEAR(shadowed[0], plain[0] - 1, 1e-12);
    EXPECT_NEAR(shadowed[1], plain[1] + 1, 1e-12);
}

TEST(InsetPlacement, TouchingBoxesAndTooWideBoxes)
{
    // the second box starts where the first ends (data units map 1:1 here)
    double right = 0;
    {
        InsetPage p;
        p.add({0}).at(30, 30, flag_data);
        right = p.place()[0]->right;
    }
    {
        InsetPage p;
        p.add({0}).at(30, 30, flag_data);
        p.add({0}).at(right, 30, flag_data);
        auto boxes = p.place();
        EXPECT_EQ(boxes[0]->drawable, 1);
        EXPECT_EQ(boxes[1]->drawable, 0);
        EXPECT_NE(p.ids().find("431/659"), std::string::npos);
    }

    // a header wider than the area at NE: the box shrinks towards its right edge and keeps its top
    InsetPage wide;
    auto& s = wide.add({0}, 4);
    s.name(slot_position, "NE");
    s.text(slot_header, std::string(40, 'W'));
    auto b = wide.place()[0];
    EXPECT_EQ(b->drawable, 1);
    EXPECT_DOUBLE_EQ(b->right, 80);
    EXPECT_NEAR(b->top, 71 - 1 / 0.75, 1e-12);
    EXPECT_GT(b->left, 19);
    EXPECT_LT(b->text_height, 4);
    EXPECT_NE(wide.ids().find("431/717"), std::string::npos);
}

TEST(InsetPlacement, BoxesStayAtTheirPlacesAndTextStopsAtSevenPoints)
{
    // 7 points on the recorded page (percent of its height)
    double least = 0;
    {
        InsetPage p;
        least = qel::ggl2pct(0, qel::unit_points, 2, 7);
    }
    struct Case {
        const char* what;
        const char* position;
        int rows;  // of N
        double height;
        const char* expect;  // "kept": as given; "smaller": shrunk above 7 pt; "least": 7 pt across the area; "page": 7 pt, top on the page
    } cases[] = {
        {"fits at NE", "NE", 2, 3, "kept"},
        {"fits at SW", "SW", 2, 3, "kept"},
        {"too tall at NE, fits smaller", "NE", 10, 4, "smaller"},
        {"too tall at NE at 7 points", "NE", 20, 4, "least"},
        {"too tall at SW at 7 points", "SW", 20, 4, "least"},
        {"taller than the page", "NE", 60, 4, "page"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        InsetPage p;
        auto& s = p.add(std::vector<double>(static_cast<std::size_t>(k.rows), 0), k.height);
        s.name(slot_position, k.position);
        auto b = p.place()[0];
        ASSERT_EQ(b->drawable, 1);
        const std::string expect = k.expect;
        // the anchored sides: right at the frame's edge (80) and top 1 / 0.75 below the area's top (71) for NE;
        // left (20) and bottom as far above the area's bottom (19) for SW
        if (k.position[1] == 'E') EXPECT_NEAR(b->right, 80, 1e-9);
        else EXPECT_NEAR(b->left, 20, 1e-9);
        if (expect == "page") {
            EXPECT_NEAR(b->text_height, least, 1e-9);
            EXPECT_NEAR(b->top, 100, 1e-9) << "its top row on the page";
            continue;
        }
        if (k.position[0] == 'N') EXPECT_NEAR(b->top, 71 - 1 / 0.75, 1e-9);
        else EXPECT_NEAR(b->bottom, 19 + 1 / 0.75, 1e-9);
        if (expect == "kept") EXPECT_DOUBLE_EQ(b->text_height, k.height);
        if (expect == "smaller") {
            EXPECT_LT(b->text_height, k.height);
            EXPECT_GT(b->text_height, least);
            EXPECT_GT(b->bottom, 19);
        }
        if (expect == "least") {
            EXPECT_NEAR(b->text_height, least, 1e-9);
            EXPECT_TRUE(b->bottom < 19 || b->top > 71) << "across the area: " << b->bottom << " .. " << b->top;
            EXPECT_TRUE(b->bottom >= 0 && b->top <= 100) << "on the page";
        }
    }
}

TEST(InsetDrawing, OrderAndBandEdges)
{
    // shadow, body, the header band's background and its three edges, header, rows
    InsetPage p;
    auto& s = p.add({0, 2});
    s.name(slot_position, "NE");
    s.name(slot_cshadow, "GRAY");
    s.text(slot_header, "Summary");
    p.place();
    qel::uniidrw(&p.context);
    std::vector<std::string> calls;
    for (const auto& prim : p.seg().primitives) calls.push_back(prim.call + (prim.kind == PrimitiveKind::text ? ":" + prim.text : ""));
    const std::vector<std::string> expected = {"ggpoly",        "ggfill",  "ggfill",   "ggdraw",     "ggdraw",      "ggdraw",
                                               "ggstr:Summary", "ggstr:N", "ggstr:25", "ggstr:Mean", "ggstr:13.568"};
    EXPECT_EQ(calls, expected);
}

TEST(InsetDrawing, NoframeBlankFillGivesTheAreaBack)
{
    // NOFRAME with CFILL=BLANK: the blank area is given back before the text is drawn
    InsetPage q;
    auto& t = q.add({0});
    t.name(slot_position, "NW");
    t.name(slot_cfill, "BLANK");
    qel::set_statement_flag(&t.node, flag_noframe);
    q.place();
    EXPECT_EQ(q.seg().blank_areas.size(), 1u);
    qel::uniidrw(&q.context);
    EXPECT_TRUE(q.seg().blank_areas.empty());
    ASSERT_EQ(q.texts().size(), 2u);
    for (const auto* text : q.of(PrimitiveKind::text)) EXPECT_TRUE(text->clip.empty());
    EXPECT_NE(q.ids().find("431/661"), std::string::npos);
}

TEST(InsetMargins, BottomBandFlowsIntoColumnsAndGivesUpRoom)
{
    InsetPage p;
    auto& s = p.add({9, 13, 14, 15, 8, 11, 17}, 2);
    s.name(slot_position, "BM");
    auto b = p.build()[0];
    qel::uniimrg(&p.context);
    ASSERT_EQ(b->drawable, 1);
    const int n = b->column_count;
    ASSERT_GE(n, 2);
    // the widened gap makes n columns fill the width
    const double A = b->right - b->left - 2 * b->horizontal_margin;
    EXPECT_NEAR(n * (b->label_width + b->value_width) + (5 * n - 4) * b->column_gap, A, 1e-9);
    const int lines = (7 + n - 1) / n;
    EXPECT_NEAR(b->top - b->bottom, (lines - 1) * b->row_gap + lines * b->text_height + 2 * b->vertical_margin, 1e-9);
    EXPECT_NEAR(p.context.page_area[1], b->top + b->vertical_margin, 1e-12);
    EXPECT_NEAR(qel::inset_band_height(&p.context), b->top - b->bottom, 1e-12);
}

TEST(InsetMargins, TooTallBandIsDropped)
{
    // a band that cannot fit at a fifth of its size is dropped: on a page 8 high the
    // limit is 4, and one line of text 20 x 0.2 with its margins needs 5
    InsetPage tall;
    tall.context.page_area[3] = 8;
    tall.add({9, 13, 14, 15, 8, 11, 17}, 20).name(slot_position, "TM");
    auto t = tall.build()[0];
    qel::uniimrg(&tall.context);
    EXPECT_EQ(t->drawable, 0);
    EXPECT_NE(tall.ids().find("431/638"), std::string::npos);
    EXPECT_DOUBLE_EQ(tall.context.page_area[3], 8);
}

}  // namespace
