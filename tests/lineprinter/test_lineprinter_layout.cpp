// The layout of a character-cell histogram on hand-built records: columns per bin from the
// line size, the plots that cannot be laid out, and the lines at specification limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lineprinter/lineprinter.h"
#include "tests/support/test_host.h"

namespace {

// The records a histogram plot reads, zero-filled, with `ticks` midpoints from 0 by 1 and
// a vertical axis 0 .. 10 by 2.
struct Records {
    std::vector<qel::OptionSlot> proc_slots = std::vector<qel::OptionSlot>(64);
    std::vector<qel::OptionSlot> slots = std::vector<qel::OptionSlot>(260);
    qel::StatementNode proc{};
    qel::StatementNode statement{};
    qel::ProcedureContext context{};
    qel::CapabilityContext capability{};
    qel::PlotRequest request{};
    qel::CellBlock block{};
    qel::LinePrinterPlot plot{};
    qel::VariableNameRecord name{};

    Records(int ticks, int line_size)
    {
        proc.options = proc_slots.data();
        proc.option_count = 64;
        statement.options = slots.data();
        statement.option_count = 260;
        context.statements = &proc;
        context.line_size = line_size;
        context.current_name.length = 1;
        context.current_name.text[0] = 'x';
        name = context.current_name;
        context.variable_names = &name;
        request.kind = qel::plot_histogram;
        request.statement = &statement;
        block.point_count = ticks;
        plot.capability = &capability;
        plot.context = &context;
        plot.request = &request;
        plot.block = plot.key = &block;
        plot.h_ticks = ticks;
        plot.h_start = 0;
        plot.h_step = 1;
        plot.h_end = ticks - 1;
        plot.v_start = 0;
        plot.v_end = 10;
        plot.v_step = 2;
        plot.v_ticks = 6;
        plot.vertical_factor = 1;
    }
};

TEST(LinePrinterLayout, ColumnsPerBinComeFromTheLineSize)
{
    qeltest::TestHost host;
    host.step([] {
        struct Case {
            int ticks, line_size;
            int endpoints;
            int columns_per_tick, columns, shift;
        };
        // labels "0" .. "10": left margin 2 + 4 = 6, right margin 2
        const Case cases[] = {
            // 80 - 6 - 2 = 72 columns, 13 bins: 71 / 13 = 5, made even: 4; 13 * 4 + 1 = 53
            {13, 80, 0, 4, 53, 2},
            // 7 bins: 71 / 7 = 10 (at most 10); shift 5 puts the ticks at plot columns 6, 16, ...
            {7, 80, 0, 10, 71, 5},
            // 8 end points are 7 bins, ticks on the bin edges
            {8, 80, 1, 10, 71, 0},
        };
        for (const Case& c : cases) {
            Records r(c.ticks, c.line_size);
            r.request.endpoints = c.endpoints;
            ASSERT_EQ(qel::caplout(&r.plot), 0) << c.ticks;
            EXPECT_EQ(r.plot.grid.left_columns, 6);
            EXPECT_EQ(r.plot.grid.columns_per_tick, c.columns_per_tick) << c.ticks;
            EXPECT_EQ(r.plot.grid.columns, c.columns) << c.ticks;
            EXPECT_EQ(r.plot.grid.x_shift, c.shift) << c.ticks;
            EXPECT_DOUBLE_EQ(r.plot.grid.x_unit, 1.0 / c.columns_per_tick);
        }
        qel::xexit(0, 0);
    });
    EXPECT_EQ(host.message_ids(), "");
}

TEST(LinePrinterLayout, PlotsThatCannotBeLaidOutAreRefused)
{
    struct Case {
        const char* name;
        int ticks, line_size;
        double v_step;
        const char* ids;
    };
    const Case cases[] = {
        // 40 bins on a 64-character line: (56 - 1) / 40 = 1, made even: 0 columns per bin;
        // the note names the line of 6 + 2 + 40 x 2 + 1 = 89 and the 26 bins of two columns
        // (53) that fit the 56 with one to spare
        {"forty bins", 40, 64, 2, "308/258 308/2000"},
        // one tick: no interval to divide the axis into; the note says so
        {"one tick", 1, 80, 2, "308/1600"},
        // a vertical step of 0
        {"flat vertical axis", 5, 80, 0, "308/1600"},
    };
    for (const Case& c : cases) {
        qeltest::TestHost host;
        static const Case* current;
        current = &c;
        host.step([] {
            Records r(current->ticks, current->line_size);
            r.plot.v_step = current->v_step;
            EXPECT_EQ(qel::caplout(&r.plot), 1) << current->name;
            qel::xexit(0, 0);
        });
        EXPECT_EQ(host.message_ids(), c.ids) << c.name;
        for (const auto& m : host.session.messages())
            if (m.catalog == 308 && m.number == 2000)
                EXPECT_EQ(m.args, (std::vector<std::string>{"x", "89", "NMIDPOINTS", "26"})) << c.name;
    }
}

// Plots other than the histogram put one tick interval on at least one column: with the
// labels "0" .. "10" (left margin 6) and the right margin 2, a 64-character line has 56
// plot columns, so 56 ticks fit (55 intervals of one column) and 57 do not.
TEST(LinePrinterLayout, PlotsWithMoreTicksThanColumnsAreRefused)
{
    struct Case {
        qel::PlotKind kind;
        int ticks;
        bool fits;
    };
    const Case cases[] = {
        {qel::plot_cdf, 56, true}, {qel::plot_cdf, 57, false}, {qel::plot_pp, 56, true},          {qel::plot_pp, 57, false},
        {qel::plot_qq, 56, true},  {qel::plot_qq, 57, false},  {qel::plot_probability, 56, true}, {qel::plot_probability, 57, false},
    };
    for (const Case& c : cases) {
        qeltest::TestHost host;
        static const Case* current;
        current = &c;
        host.step([] {
            Records r(current->ticks, 64);
            r.request.kind = current->kind;
            r.request.distribution_code = qel::code_normal;
            const int status = qel::caplout(&r.plot);
            EXPECT_EQ(status, current->fits ? 0 : 1) << current->kind << " " << current->ticks;
            if (current->fits) {
                EXPECT_EQ(r.plot.grid.left_columns, 6);
                EXPECT_EQ(r.plot.grid.columns_per_tick, 1);
                EXPECT_EQ(r.plot.grid.columns, 56);
            }
            qel::xexit(0, 0);
        });
        EXPECT_EQ(host.message_ids(), c.fits ? "" : "308/258") << c.kind << " " << c.ticks;
    }
}

TEST(LinePrinterLayout, LimitsOutsideTheAxisHaveNoLine)
{
    qeltest::TestHost host;
    host.step([] {
        Records r(7, 80);
        ASSERT_EQ(qel::caplout(&r.plot), 0);
        qel::PrinterPlotGrid& g = r.plot.grid;
        std::vector<char> bytes(static_cast<std::size_t>((qel::grid_line_count(&g) + 2) * (g.left_columns + g.columns + g.right_columns)));
        g.buffer = bytes.data();
        qel::zqgrafj(&g, 0);
        r.plot.lsl_char = 'L';
        r.plot.usl_char = 'U';
        r.plot.target_char = 'T';
        // LSL half a bin left of the first midpoint is the axis' left end; USL far right
        r.block.lsl_given = r.block.usl_given = r.block.target_given = 1;
        r.block.lsl = -0.5;
        r.block.target = 3;
        r.block.usl = 100;
        qel::capphsl(&r.plot);
        std::string all(bytes.begin(), bytes.end());
        EXPECT_EQ(std::count(all.begin(), all.end(), 'U'), 0);
        EXPECT_EQ(std::count(all.begin(), all.end(), 'L'), g.rows);
        EXPECT_EQ(std::count(all.begin(), all.end(), 'T'), g.rows);
        // the LSL line is the first plot column, the TARGET line the fourth tick's column
        EXPECT_EQ(bytes[static_cast<std::size_t>(g.top_lines * g.line_length + g.left_columns)], 'L');
        EXPECT_EQ(bytes[static_cast<std::size_t>(g.top_lines * g.line_length + g.left_columns + g.x_shift + 3 * g.columns_per_tick)], 'T');
        qel::xexit(0, 0);
    });
}

}  // namespace
