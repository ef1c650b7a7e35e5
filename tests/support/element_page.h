// A page for the element routines of device-graphics panels: a graph segment on a real
// host session with fixed text metrics (a character is 0.6 of the text height wide, so a
// text of n characters and height h is 0.45 n h percent wide on a 4:3 page), one plot
// request with its statement options, one CLASS-free cell with its CellBlock and work
// record, and a GraphDest whose frame is 20..80 across and 20..70 up.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "qelhost/gfx/services.h"
#include "records/context.h"
#include "records/curves.h"
#include "records/plots.h"
#include "records/records.h"
#include "records/statrecord.h"
#include "tests/support/recording.h"
#include "tests/support/test_host.h"

namespace qeltest {

// Wires one drawing set-up together by address, so that an element routine given the context finds
// its request, cell, work record and graph destination through the usual pointers. The constructor
// opens the segment and fills in defaults; a test then gives the scales with axes(), the data with
// values() and the statement options with flag(), number() or code(), and calls the routine. What
// was drawn is read back through seg(), of() and texts(), and what was logged through ids(). The
// host is the first member, so it is built before, and destroyed after, everything that relies on
// its session.
struct ElementPage {
    TestHost host;
    TempFolder folder;
    qel::ProcedureContext context{};
    qel::PlotRequest request{};
    qel::ClassDescriptor classes{};
    qel::ClassCell cell{};
    qel::CellBlock block{};
    qel::VariableWorkRecord record{};
    qel::VariableResultBlock results{};
    qel::StatisticsRecord statistics{};
    qel::StatementNode statement{};
    // The statement holds a raw pointer to these slots and their count, taken in the constructor.
    // Resizing the vector later would leave both stale, and a slot number must stay below 260.
    std::vector<qel::OptionSlot> options = std::vector<qel::OptionSlot>(260);
    qel::GraphDest gd{};
    qel::SymbolRecord symbols[5]{};
    qel::VariableNameRecord names[1]{};
    // The block points at this storage with a curve count of 1. A test that needs more curves must
    // set block.curves and block.curve_count again after growing it.
    std::vector<qel::CurveRecord> curves = std::vector<qel::CurveRecord>(1);
    std::vector<qel::ValueNode> nodes;
    double page[4] = {0, 0, 100, 100};
    std::int32_t segment = 0;

    explicit ElementPage(qel::PlotKind kind, const char* device = "PNG")
    {
        qelhost::GraphicsServices& g = host.session.graphics();
        g.gpath = folder.path.string();
        g.device = device;
        g.fixed_text_metrics = true;
        // The order matters from here: gginit works on the state made by ggznew, and ggoseg takes
        // the catalog that ggadcat hands back and sets the segment number that seg() looks up.
        gd.state = qel::ggznew(qel::current_task());
        EXPECT_EQ(qel::gginit(gd.state), 0);
        void* catalog = nullptr;
        EXPECT_EQ(qel::ggadcat(0, "        ", (4 << 16) | 4, "GSEG", &catalog, 4, 1), 0);
        char field[8];
        std::string description(256, ' ');
        EXPECT_EQ(qel::ggoseg(0, 256, catalog, &segment, field, "ELEMENTS", nullptr, description.data(), 1, 0, 0, nullptr, 0), 0);

        // Blank-padded to 32 characters with no terminator. The keyword stays HISTOGRAM whatever
        // kind the constructor was given; only request.kind follows the argument.
        std::memcpy(statement.keyword, "HISTOGRAM                       ", 32);
        statement.options = options.data();
        statement.option_count = static_cast<std::int32_t>(options.size());
        request.kind = kind;
        request.statement = &statement;
        request.class_descriptor = &classes;
        request.graph_destination = &gd;
        request.vertical_scale = 1;
        request.columns = 1;
        request.rows = 1;
        // Key cell and first cell are the same cell, and its links stay zeroed, so a walk over the
        // descriptor's cells ends after one.
        classes.key_cell = &cell;
        classes.first_cell = &cell;
        cell.cell_blocks = &block;
        cell.records = &record;
        record.result_block = &results;
        block.key_cell = 1;
        block.curves = curves.data();
        block.curve_count = 1;
        context.current_request = &request;
        context.run_pool = qel::xmpoolc(8192, 8192, qel::PoolKind::run);
        // These counts match the storage behind them: one CellBlock, one work record, one name.
        // Raising a count alone would send an index past the single object.
        context.cell_blocks_per_cell = 1;
        context.variable_count = 1;
        context.variable_names = names;
        context.statistics = &statistics;
        std::memcpy(names[0].text, "WIDTH", 5);
        names[0].length = 5;

        gd.page_area = page;
        gd.symbols = symbols;
        gd.symbol_count = 5;
        for (auto& s : symbols) {
            std::memcpy(s.colour, "BLACK   ", 8);
            std::memcpy(s.host.symbol, "PLUS    ", 8);
            s.line_type = 1;
            s.line_width = 1;
        }
        // The frame numbers are repeated as literals in axes() and in the first horizontal origin
        // below, so a change here must be made there too.
        qel::PanelLayout& l = gd.layout;
        l.frame_left = 20;
        l.frame_bottom = 20;
        l.frame_width = 60;
        l.frame_height = 50;
        l.aspect = 0.75;
        l.cell_width = 1.25;
        l.cell_height = 2.5;
        std::memcpy(l.value_font, "SIMPLEX ", 8);
        std::memcpy(l.label_font, "SIMPLEX ", 8);
        l.value_height = 3;
        l.label_height = 3;
        l.horizontal_labels_distance = 1;
        l.vertical_labels_distance = 0.75;
        l.label_gap_horizontal = 1;
        l.label_gap_vertical = 1;
        for (qel::AxisDefinition* a : {&gd.horizontal, &gd.vertical}) {
            a->line_colour_number = a->tick_colour_number = a->minor_tick_colour_number = 1;
            a->value_colour_number = a->label_colour_number = 1;
            a->line_type = 1;
            a->major_tick = 1;
            a->minor_tick = 0.5;
        }
        gd.colours.value_text = gd.colours.label_text = gd.colours.data_text = 1;
        gd.colours.href = gd.colours.vref = gd.colours.href_label = gd.colours.vref_label = 1;
        // Reference lines get line type 2, while the bar outline, grid and limit lines get 1, so
        // the two groups differ by type.
        gd.colours.href_type = gd.colours.vref_type = 2;
        gd.colours.reference_width = 1;
        gd.colours.bar_outline = 1;
        gd.colours.bar_outline_type = 1;
        gd.colours.bar_outline_width = 1;
        gd.colours.grid = 1;
        gd.colours.grid_type = 1;
        gd.colours.grid_width = 1;
        for (int k = 0; k < 3; ++k) {
            gd.colours.limit_colour[k] = 1;
            gd.colours.limit_type[k] = 1;
            gd.colours.limit_width[k] = 1;
        }
        l.first_row = l.last_row = l.first_column = l.last_column = 1;
        l.first_horizontal_origin_x = 20;
        l.first_horizontal_origin_y = 20;
        l.horizontal_decimals = l.vertical_decimals = 99;
        qel::PanelDraw& p = gd.panel;
        p.reference_label_height = 2;
        p.bar_label_colour = 1;
        std::memcpy(p.default_font, "SIMPLEX ", 8);
        p.horizontal.line_width = p.horizontal.major_width = p.horizontal.minor_width = 1;
        p.vertical.line_width = p.vertical.major_width = p.vertical.minor_width = 1;
        p.line_unit = 0.25;
        p.symbol_height = 2;
    }

    // Runs before the members are destroyed, so the pool is released while the host session still
    // exists.
    ~ElementPage()
    {
        if (context.run_pool != nullptr) qel::xmpoold(context.run_pool);
    }
    // Copying is barred because the members point at one another; a copy would still refer to the
    // original's cell, options and symbols.
    ElementPage(const ElementPage&) = delete;
    ElementPage& operator=(const ElementPage&) = delete;

    // The horizontal axis (data min..max onto the frame) and the vertical one.
    void axes(double hmin, double hmax, double hstep, double vmin, double vmax, double vstep)
    {
        block.axis_minimum = hmin;
        block.axis_maximum = hmax;
        block.axis_step = hstep;
        block.vertical_first = vmin;
        block.vertical_last = vmax;
        block.vertical_step = vstep;
        // The position is value * scale + offset, so the scale must be set before the offset that
        // uses it. With hmin 10 and hmax 40 the scale is 60 / 30 = 2 and the offset 20 - 10 * 2 =
        // 0, which puts 10 at 20 and 40 at 80. Minimum and maximum must differ, or the division is
        // by zero.
        gd.layout.x_scale = 60 / (hmax - hmin);
        gd.layout.x_offset = 20 - hmin * gd.layout.x_scale;
        gd.layout.y_scale = 50 / (vmax - vmin);
        gd.layout.y_offset = 20 - vmin * gd.layout.y_scale;
    }

    // Distinct values with their counts, ascending, as the reader leaves them.
    void values(const std::vector<std::pair<double, int>>& list)
    {
        // Starts from zeroed nodes, so a second call keeps nothing of the first. The storage may
        // move, which is why value_tree is set again below.
        nodes.assign(list.size(), qel::ValueNode{});
        double n = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            nodes[i].key.value = list[i].first;
            qel::value_count(&nodes[i]) = list[i].second;
            n += list[i].second;
        }
        if (!nodes.empty()) qel::mark_list(nodes.data(), nodes.size(), sizeof(qel::ValueNode));
        record.value_tree = nodes.empty() ? nullptr : &nodes[0];
        // Distinct values and observations are counted apart: {{1, 2}, {3, 1}} gives 2 distinct
        // values and n = 3. An empty list gives a null tree and n = 0. Nothing is sorted or merged
        // here, so the caller passes the values in order and without duplicates.
        record.distinct_values = static_cast<std::int32_t>(list.size());
        record.n = n;
        block.n = n;
    }

    void flag(int n) { qel::set_statement_flag(&statement, n); }
    // Marks the slot as given and fills its number field; code() sets the same mark but fills the
    // code field, so the choice depends on which field the routine under test reads.
    void number(int slot, double v)
    {
        options[slot].given = qel::option_number;
        options[slot].number = v;
    }
    void code(int slot, int c)
    {
        options[slot].given = qel::option_number;
        options[slot].code = c;
    }

    // Looks the segment up by number on each call, so it needs the constructor's ggoseg to have
    // succeeded.
    const qelhost::GraphSegment& seg() { return *host.session.graphics().find_segment(segment); }
    std::vector<const qelhost::Primitive*> of(qelhost::PrimitiveKind kind) { return primitives_of(seg(), kind); }
    // Copies the strings out, so the result doesn't depend on the segment afterwards.
    std::vector<std::string> texts()
    {
        std::vector<std::string> t;
        for (const auto* p : of(qelhost::PrimitiveKind::text)) t.push_back(p->text);
        return t;
    }
    std::string ids() const { return host.message_ids(); }
};

}  // namespace qeltest
