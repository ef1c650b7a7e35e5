// The character-cell drawing kit on hand-built grids: cells of values, lines with and
// without clipping, tick labels and their thinning, the axes, and the writing of the grid
// to the listing. Expected cells are worked out by hand from the grid's geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lineprinter/lineprinter.h"
#include "tests/support/test_host.h"

namespace {

using qel::PrinterPlotGrid;

// A grid of 5 left columns, 11 plot columns and 2 right columns; 2 top lines, 5 plot rows,
// 4 bottom lines; one data unit per cell from 0 on both axes; default form characters.
struct Grid {
    PrinterPlotGrid g{};
    std::vector<char> bytes;

    Grid()
    {
        g.left_columns = 5;
        g.columns = 11;
        g.right_columns = 2;
        g.top_lines = 2;
        g.rows = 5;
        g.bottom_lines = 4;
        g.line_length = g.left_columns + g.columns + g.right_columns;
        g.origin_offset = g.top_lines * g.line_length + g.left_columns - 1;
        g.x_unit = g.y_unit = 1;
        g.x_max = 10;
        g.y_max = 4;
        g.x_ticks = 11;
        g.y_ticks = 5;
        g.x_tick_step = g.y_tick_step = 1;
        g.columns_per_tick = g.rows_per_tick = 1;
        const char* defaults = "|----|+|---+=|-/\\<>*";
        for (int i = 0; i < 20; ++i) g.form_chars[i] = defaults[i];
        bytes.assign(static_cast<std::size_t>(qel::grid_line_count(&g) * g.line_length), ' ');
        g.buffer = bytes.data();
    }
    // Buffer line `line` as text.
    std::string line(int line) const
    {
        return std::string(bytes.begin() + line * g.line_length, bytes.begin() + (line + 1) * g.line_length);
    }
    // The character of plot cell (c, r): line top + rows - r, column left - 1 + c.
    char cell(int c, int r) const
    {
        return bytes[static_cast<std::size_t>((g.top_lines + g.rows - r) * g.line_length + g.left_columns - 1 + c)];
    }
    int non_blank() const
    {
        int n = 0;
        for (char ch : bytes) n += ch != ' ';
        return n;
    }
};

TEST(LinePrinterKit, LinesPutTheirEndsAndBodyIntoTheNearestCells)
{
    {
        // both ends in cell (2, 2): only the end character
        Grid t;
        qel::zqgrafl(&t.g, 1.2, 1.1, 1.3, 1.2, 'S', 'B', 'E', 0);
        EXPECT_EQ(t.cell(2, 2), 'E');
        EXPECT_EQ(t.non_blank(), 1);
    }
    {
        // x = 0 is column 1, x = 10 column 11
        Grid t;
        qel::zqgrafl(&t.g, 0, 0, 10, 0, 'S', 'B', 'E', 0);
        EXPECT_EQ(t.line(t.g.top_lines + t.g.rows - 1), std::string(5, ' ') + "SBBBBBBBBBE" + "  ");
    }
    {
        // clipped: a line across the plot from outside keeps only its cells inside
        Grid t;
        qel::zqgrafl(&t.g, -3, 2, 14, 2, 'S', 'B', 'E', 1);
        EXPECT_EQ(t.line(t.g.top_lines + t.g.rows - 3), std::string(5, ' ') + std::string(11, 'B') + "  ");
        EXPECT_EQ(t.non_blank(), 11);
    }
    {
        // entirely left of column 1: nothing
        Grid t;
        qel::zqgrafl(&t.g, -5, 1, -2, 3, 'S', 'B', 'E', 1);
        EXPECT_EQ(t.non_blank(), 0);
    }
    {
        // a diagonal from (1, 1) to (4, 4)
        Grid t;
        qel::zqgrafl(&t.g, 0, 0, 3, 3, 'S', 'B', 'E', 0);
        EXPECT_EQ(t.cell(1, 1), 'S');
        EXPECT_EQ(t.cell(2, 2), 'B');
        EXPECT_EQ(t.cell(3, 3), 'B');
        EXPECT_EQ(t.cell(4, 4), 'E');
        EXPECT_EQ(t.non_blank(), 4);
    }
}

TEST(LinePrinterKit, HalfWayGoesToTheUpperCellAndFarValuesAreDropped)
{
    Grid t;
    qel::zqgrafl(&t.g, 0.5, 1.5, 0.5, 1.5, 'x', 'x', 'x', 0);
    EXPECT_EQ(t.cell(2, 3), 'x');
    EXPECT_EQ(qel::zqgrafx(&t.g, 0.5), t.g.left_columns + 1);
    EXPECT_EQ(qel::zqgrafy(&t.g, 1.5), t.g.top_lines + t.g.rows - 3);
    // unclipped writes past the buffer, left of column 0 or past the line end are dropped
    Grid u;
    qel::zqgrafl(&u.g, -1e300, 2, 1e300, 2, 'S', 'B', 'E', 0);
    qel::zqgrafl(&u.g, 3, -50, 3, 1e12, 'S', 'B', 'E', 0);
    qel::zqgrafl(&u.g, 3, std::nan(""), 3, 2, 'S', 'B', 'E', 0);
    qel::zqgrafd(&u.g, 1e9, 1e9, "Z");
    for (int line = 0; line < qel::grid_line_count(&u.g); ++line) EXPECT_EQ(u.line(line).size(), 18u);
    EXPECT_EQ(u.bytes.size(), static_cast<std::size_t>(qel::grid_line_count(&u.g) * u.g.line_length));
}

// The labels puttick writes under the axis line, as (column, text) read back from the line.
std::vector<std::pair<int, std::string>> labels_of(const std::string& line)
{
    std::vector<std::pair<int, std::string>> out;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        out.emplace_back(static_cast<int>(i), line.substr(i, j - i));
        i = j;
    }
    return out;
}

TEST(LinePrinterKit, HorizontalLabelsAreThinnedToADivisorOfTheIntervals)
{
    qeltest::TestHost host;
    host.step([] {
        // 11 ticks 2 columns apart, labels "1000" .. "2000": 4 characters and a blank need 3
        // tick spacings, raised to 5 so that the last tick is labelled too
        Grid t;
        t.g.columns = 21;
        t.g.line_length = t.g.left_columns + t.g.columns + t.g.right_columns;
        t.bytes.assign(static_cast<std::size_t>(qel::grid_line_count(&t.g) * t.g.line_length), ' ');
        t.g.buffer = t.bytes.data();
        t.g.x_min = 1000;
        t.g.x_max = 2000;
        t.g.x_tick_step = 100;
        t.g.columns_per_tick = 2;
        t.g.x_unit = 50;
        int last = 0;
        qel::zqgraft(&t.g, &last);
        EXPECT_EQ(t.g.x_label_step, 5);
        EXPECT_EQ(t.g.x_label_kind, 'F');
        EXPECT_EQ(last, 4);
        qel::zqgrafj(&t.g, 0);
        const auto labels = labels_of(t.line(t.g.top_lines + t.g.rows + 1));
        // tick j sits at column 5 + 2j; a label of 4 starts 2 columns left of it
        const std::vector<std::pair<int, std::string>> expected = {{3, "1000"}, {13, "1500"}, {23, "2000"}};
        EXPECT_EQ(labels, expected);

        // 1e8 fits a fixed label, 2e9 does not: the second pass writes all exponential
        Grid e;
        e.g.x_min = 0;
        e.g.x_max = 1e10;
        e.g.x_ticks = 11;
        e.g.x_tick_step = 1e9;
        e.g.x_unit = 1e9;
        e.g.x_min = 1e8;
        qel::zqgraft(&e.g, &last);
        EXPECT_EQ(e.g.x_label_kind, 'E');
        qel::zqgrafj(&e.g, 0);
        const auto exp_labels = labels_of(e.line(e.g.top_lines + e.g.rows + 1));
        ASSERT_FALSE(exp_labels.empty());
        for (const auto& [column, text] : exp_labels) EXPECT_NE(text.find('E'), std::string::npos) << text;
        qel::xexit(0, 0);
    });
}

TEST(LinePrinterKit, AxesTicksResiduesAndTitles)
{
    qeltest::TestHost host;
    host.step([] {
        // vertical ticks -0.3 .. 0.1 by 0.1: the fourth sums to about 2.8e-17 and prints "0"
        Grid t;
        t.g.y_min = -0.3;
        t.g.y_max = 0.1;
        t.g.y_tick_step = 0.1;
        t.g.y_unit = 0.1;
        t.g.y_ticks = 5;
        t.g.x_shift = 3;
        t.g.columns_per_tick = 4;
        t.g.x_ticks = 3;
        t.g.y_label_decimals = 1;
        t.g.no_x_tick_labels = 1;
        const char title[] = "Cnt";
        t.g.y_title_length = 3;
        std::memcpy(t.g.y_title, title, 3);
        const char xt[] = "Width";
        t.g.x_title_length = 5;
        std::memcpy(t.g.x_title, xt, 5);
        qel::zqgrafj(&t.g, 1);
        // labels end at column left - 3, the axis is at left - 1
        const int bottom = t.g.top_lines + t.g.rows - 1;
        EXPECT_EQ(t.line(bottom).substr(0, 5), "-.3 +") << t.line(bottom);
        EXPECT_EQ(t.line(bottom - 3).substr(1, 4), " 0 +") << t.line(bottom - 3);
        EXPECT_EQ(t.line(bottom - 4).substr(0, 5), " .1 +") << t.line(bottom - 4);
        // ticks where (k - shift) mod 4 = 0: plot columns k = 3 and 7 (0-based); corner blank
        EXPECT_EQ(t.line(t.g.top_lines + t.g.rows), "     ---+---+---  ");
        // the vertical title runs down column 0 from line top + rows/2 - 3/2
        for (int i = 0; i < 3; ++i) EXPECT_EQ(t.line(t.g.top_lines + 2 - 1 + i)[0], title[i]);
        EXPECT_EQ(t.line(t.g.top_lines + t.g.rows + 3).substr(8, 5), "Width");
        qel::xexit(0, 0);
    });
}

TEST(LinePrinterKit, AxisCharactersFollowTheFormCharacters)
{
    struct Case {
        const char* formchar;
        int corner;
        const char* axis_line;  // horizontal axis line, first 8 bytes
        char vertical_line, vertical_tick;
    };
    const Case cases[] = {
        // the default set: plain '|' '+' and '-' '+', no corner
        {"|----|+|---+=|-/\\<>*", 0, "     +-+", '|', '+'},
        // positions 1 = 8 and 2 = 4: the plain characters whatever they hold
        {"!===!+!!---+=|-/\\<>*", 0, "     +-+", '|', '+'},
        // all different, corner on: lines 1 and 2, ticks 8 and 4, corner 9
        {"AC-DEFGBX--+=|-/\\<>*", 1, "    XDCD", 'A', 'B'},
    };
    for (const Case& c : cases) {
        qeltest::TestHost host;
        static const Case* current;
        current = &c;
        host.step([] {
            Grid t;
            for (int i = 0; i < 20; ++i) t.g.form_chars[i] = current->formchar[i];
            t.g.corner_flag = current->corner;
            t.g.columns_per_tick = 2;
            t.g.rows_per_tick = 2;
            t.g.no_x_tick_labels = 1;
            qel::zqgrafj(&t.g, 0);
            EXPECT_EQ(t.line(t.g.top_lines + t.g.rows).substr(0, 8), current->axis_line) << current->formchar;
            EXPECT_EQ(t.line(t.g.top_lines)[4], current->vertical_tick) << current->formchar;
            EXPECT_EQ(t.line(t.g.top_lines + 1)[4], current->vertical_line) << current->formchar;
            qel::xexit(0, 0);
        });
    }
}

TEST(LinePrinterKit, ListingLinesAreCentredAndBlankLinesStillAdvance)
{
    qeltest::TestHost host;
    std::string error;
    host.session.set_option("LINESIZE", "80", &error);
    host.session.set_boolean_option("CENTER", true, &error);
    host.step([] {
        Grid t;
        t.g.buffer[t.g.line_length * 3 + 6] = 'X';
        qel::zqgrafe(&t.g);
        qel::xexit(0, 0);
    });
    std::vector<std::string> lines;
    std::string text = host.listing.str();
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // the page's title lines come first; the grid's 11 lines are the last ones
    ASSERT_GE(lines.size(), 11u);
    const std::vector<std::string> grid(lines.end() - 11, lines.end());
    // start column (80 - 18 + 1) / 2 + 1 = 32: the X (byte 6) lands at column 38
    EXPECT_EQ(grid[3], std::string(37, ' ') + "X");
    for (int i = 0; i < 11; ++i) {
        if (i != 3) {
            EXPECT_EQ(grid[static_cast<std::size_t>(i)], "");
        }
    }
}

}  // namespace

namespace {

// Every label along a horizontal axis differs from the others and all share their decimals
// (E notation where fixed digits run out); the zero before a leading point is dropped and 0
// is "0". Before, decimals were chosen per label and then trimmed: ".00000031" four times
// near 3.1E-7, "-.006 ... .01 .014", "9.99 9.993 9.996".
TEST(LinePrinterKit, HorizontalLabelsDifferAndShareTheirDecimals)
{
    qeltest::TestHost host;
    host.step([] {
        struct Case {
            double first, step;
            std::vector<std::string> labels;
        };
        const Case cases[] = {
            {3.1e-7, 5e-10, {"3.100E-7", "3.105E-7", "3.110E-7", "3.115E-7", "3.120E-7"}},
            {-0.006, 0.004, {"-.006", "-.002", ".002", ".006", ".010", ".014"}},
            {9.99, 0.003, {"9.990", "9.993", "9.996"}},
            {-0.5, 0.25, {"-.50", "-.25", "0", ".25", ".50"}},
            {1233500000, 500000, {"1233500000", "1234000000", "1234500000", "1235000000"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.labels.front());
            Grid t;
            const int ticks = static_cast<int>(c.labels.size());
            t.g.columns_per_tick = 12;
            t.g.columns = (ticks - 1) * 12 + 1;
            t.g.left_columns = 8;
            t.g.right_columns = 8;
            t.g.line_length = t.g.left_columns + t.g.columns + t.g.right_columns;
            t.bytes.assign(static_cast<std::size_t>(qel::grid_line_count(&t.g) * t.g.line_length), ' ');
            t.g.buffer = t.bytes.data();
            t.g.x_min = c.first;
            t.g.x_max = c.first + (ticks - 1) * c.step;
            t.g.x_ticks = ticks;
            t.g.x_tick_step = c.step;
            t.g.x_unit = c.step / 12;
            int last = 0;
            qel::zqgraft(&t.g, &last);
            EXPECT_EQ(t.g.x_label_step, 1);
            qel::zqgrafj(&t.g, 0);
            std::vector<std::string> shown;
            for (const auto& [column, text] : labels_of(t.line(t.g.top_lines + t.g.rows + 1))) shown.push_back(text);
            EXPECT_EQ(shown, c.labels);
        }
        qel::xexit(0, 0);
    });
}

// Ticks 1.5e-8 apart near 1 (bin midpoints of 1 + U(0, 1e-7)), ten columns apart: no
// ten-character label tells them apart, so every second tick gets a wider one that does
// (not "1.000E+00" under each).
TEST(LinePrinterKit, TicksThatDifferInTheirNinthDigitGetWiderLabels)
{
    qeltest::TestHost host;
    host.step([] {
        Grid t;
        const int ticks = 7;
        const double first = 1.0000000075, step = 1.5e-8;
        t.g.columns_per_tick = 10;
        t.g.columns = (ticks - 1) * 10 + 1;
        t.g.left_columns = 8;
        t.g.right_columns = 8;
        t.g.line_length = t.g.left_columns + t.g.columns + t.g.right_columns;
        t.bytes.assign(static_cast<std::size_t>(qel::grid_line_count(&t.g) * t.g.line_length), ' ');
        t.g.buffer = t.bytes.data();
        t.g.x_min = first;
        t.g.x_max = first + (ticks - 1) * step;
        t.g.x_ticks = ticks;
        t.g.x_tick_step = step;
        t.g.x_unit = step / 10;
        int last = 0;
        qel::zqgraft(&t.g, &last);
        qel::zqgrafj(&t.g, 0);
        std::vector<std::string> shown;
        for (const auto& [column, text] : labels_of(t.line(t.g.top_lines + t.g.rows + 1))) shown.push_back(text);
        EXPECT_EQ(shown, (std::vector<std::string>{"1.0000000075", "1.0000000375", "1.0000000675", "1.0000000975"}));
        qel::xexit(0, 0);
    });
}

}  // namespace
