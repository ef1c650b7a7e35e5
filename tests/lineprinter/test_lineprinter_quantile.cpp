// Character-cell CDF, probability, Q-Q and P-P plots on hand-built records: every symbol
// must stand at the cell of an independently computed position (R's plotting positions,
// normal quantiles and distribution values in tests/fixtures/lineprinter, made by
// scripts/oracles/lineprinter_quantile.R), with the edge cases of the staircase walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lineprinter/lineprinter.h"
#include "tests/support/fixture_rows.h"
#include "tests/support/test_host.h"

namespace {

// Callers turn the fields into numbers with std::stod, which throws on text that is no number, so
// a heading row must not come back from here.
std::vector<std::vector<std::string>> read_csv(const std::string& name) { return qeltest::read_fixture_fields("lineprinter/" + name); }

// One observation of the sample: its value and the quantile at which the fixture puts it. Tied
// observations stay separate entries, so the number of entries is the number of observations.
struct Ranked {
    double value, quantile;
};

// Field 0 of a row is not read. The rows must be in ascending order of value, because
// sample_values merges equal neighbours and passes the order on to the value list.
std::vector<Ranked> positions()
{
    std::vector<Ranked> out;
    for (const auto& r : read_csv("probability_positions.csv")) out.push_back({std::stod(r[1]), std::stod(r[2])});
    return out;
}

// The lower tail is taken from erfc, which keeps its digits where 1 + erf would cancel to nearly
// 0. At x = mu, erfc(0) = 1 gives 0.5. sigma must not be 0.
double normal_cdf(double x, double mu, double sigma) { return 0.5 * std::erfc(-(x - mu) / (sigma * std::sqrt(2.0))); }

// The records one plot reads, zero-filled: one analysis variable whose distinct values and
// frequencies form the ascending value list, a normal curve, and the axes the set-ups
// would leave.
struct Records {
    // The statement nodes, the context and the plot hold raw pointers into these members, so a
    // Records must stay where it was built: a copy would still point into the original.
    std::vector<qel::OptionSlot> proc_slots = std::vector<qel::OptionSlot>(64);
    std::vector<qel::OptionSlot> slots = std::vector<qel::OptionSlot>(260);
    qel::StatementNode proc{};
    qel::StatementNode statement{};
    qel::ProcedureContext context{};
    qel::CapabilityContext capability{};
    qel::PlotRequest request{};
    qel::CellBlock block{};
    qel::CurveRecord curve{};
    qel::VariableWorkRecord record{};
    std::vector<qel::ValueNode> nodes;
    qel::LinePrinterPlot plot{};
    qel::VariableNameRecord name{};
    // Owns the memory behind plot.grid.buffer. It is empty until lay_out, so cell and cells_of may
    // be called after that and not before.
    std::vector<char> bytes;
    // Owns the bytes the option slot points to. There is one string for the whole record, so a
    // second call of text would change what the first slot refers to.
    std::string symbol_text;

    // `values` holds distinct values in ascending order with their frequencies. Nothing here sorts
    // or merges them, and the first one becomes the head of the list.
    Records(qel::PlotKind kind, const std::vector<std::pair<double, int>>& values)
    {
        proc.options = proc_slots.data();
        proc.option_count = 64;
        statement.options = slots.data();
        statement.option_count = 260;
        context.statements = &proc;
        context.line_size = 80;
        context.current_name.length = 1;
        context.current_name.text[0] = 'x';
        // Copied after the length and the text are set, so that the name record and the context's
        // current name agree.
        name = context.current_name;
        context.variable_names = &name;
        request.kind = kind;
        request.statement = &statement;
        request.distribution_code = qel::code_normal;
        // These two adjustments must match the ones behind the quantiles in
        // probability_positions.csv, otherwise the drawn points and the expected cells drift
        // apart.
        request.rankadj = -0.375;
        request.nadj = 0.25;
        curve.code = qel::code_normal;
        // Mean 50 and standard deviation 4. The tests repeat these numbers in their own
        // expectations, as in normal_cdf(x, 50, 4) and the slope 4 of the Q-Q line, so a change
        // here has to be made there too.
        curve.parameters[0] = 50;
        curve.parameters[1] = 4;
        curve.ready = 1;
        block.curves = &curve;
        block.curve_count = 1;
        // Sized once before any node's address is taken, since a later resize could move the nodes
        // and leave value_tree dangling.
        nodes.resize(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            nodes[i].key.value = values[i].first;
            qel::value_count(&nodes[i]) = values[i].second;
            // n counts observations and distinct_values counts nodes: the single pair {50, 3}
            // gives n = 3 and one distinct value.
            record.n += values[i].second;
        }
        if (!nodes.empty()) qel::mark_list(nodes.data(), nodes.size(), sizeof(qel::ValueNode));
        record.distinct_values = static_cast<int>(values.size());
        // The first node stands for the whole list. With no values the pointer is null and
        // mark_list is not called, as there is no first node to hand over.
        record.value_tree = nodes.empty() ? nullptr : &nodes[0];
        plot.capability = &capability;
        plot.context = &context;
        plot.request = &request;
        plot.block = plot.key = &block;
        plot.record = &record;
        plot.vertical_factor = 1;
        // Heights are in percent unless a test resets this. It must fit the vertical axis: the P-P
        // test sets 1 for its axis 0 .. 1.
        plot.value_factor = 100;
    }

    // Call before lay_out, because caplout reads flags: flag 60 swaps the axes and flag 2 changes
    // the right margin.
    void flag(int n) { qel::set_statement_flag(&statement, n); }
    // Fills a text option as a pointer and a length, without counting a terminator. The text is
    // copied to symbol_text first, so the pointer stays valid after the argument is gone.
    void text(int slot, const std::string& t)
    {
        symbol_text = t;
        slots[static_cast<std::size_t>(slot)].given = 1;
        slots[static_cast<std::size_t>(slot)].ptr = symbol_text.data();
        slots[static_cast<std::size_t>(slot)].count = static_cast<int>(symbol_text.size());
    }
    // Arguments are start, end, step and tick count, horizontal first, as they are before
    // rotation. The count is not derived, so it must equal (end - start) / step + 1: 36 .. 60 by 4
    // has 7 ticks.
    void axes(double h0, double h1, double hs, int ht, double v0, double v1, double vs, int vt)
    {
        plot.h_start = h0;
        plot.h_end = h1;
        plot.h_step = hs;
        plot.h_ticks = ht;
        plot.v_start = v0;
        plot.v_end = v1;
        plot.v_step = vs;
        plot.v_ticks = vt;
    }
    // Layout, buffer, form characters and plain axes.
    qel::PrinterPlotGrid& lay_out()
    {
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function returns a reference. The margins and the column count found here size the
        // buffer below.
        EXPECT_EQ(qel::caplout(&plot), 0);
        qel::PrinterPlotGrid& g = plot.grid;
        const int length = g.left_columns + g.columns + g.right_columns;
        // The fill is zero bytes, not blanks. A test that expects ' ' in an uncovered cell
        // therefore relies on the calls that follow to blank the grid.
        bytes.assign(static_cast<std::size_t>((qel::grid_line_count(&g) + 2) * length), '\0');
        g.buffer = bytes.data();
        // The form characters have to be in the grid before zqgrafj, which draws the axes with
        // them.
        qel::capplch(&plot);
        qel::zqgrafj(&g, 0);
        return g;
    }
    // Columns count from 1 at the left and rows from 1 at the bottom, the same numbering cell_of
    // gives, so its results can be passed straight in.
    char cell(int c, int r) const
    {
        const qel::PrinterPlotGrid& g = plot.grid;
        return qel::grid_get(&g, qel::grid_cell_line(&g, r), qel::grid_cell_column(&g, c));
    }
    // Every plot cell holding `c`.
    std::set<std::pair<int, int>> cells_of(char c) const
    {
        // The scan covers plot cells and leaves out the axes, whose ticks are '+' just like the
        // points. Symbols that share a cell appear once, which is why hidden points are checked
        // separately.
        std::set<std::pair<int, int>> out;
        for (int col = 1; col <= plot.grid.columns; ++col)
            for (int r = 1; r <= plot.grid.rows; ++r)
                if (cell(col, r) == c) out.insert({col, r});
        return out;
    }
};

// Collapses the sample to (value, frequency) pairs as Records needs them. Exact comparison is
// enough, since ties are parsed from the same decimal value, but just neighbours are compared.
std::vector<std::pair<double, int>> sample_values()
{
    std::vector<std::pair<double, int>> out;
    for (const Ranked& r : positions()) {
        if (!out.empty() && out.back().first == r.value) ++out.back().second;
        else out.push_back({r.value, 1});
    }
    return out;
}

int cell_of(double v, double low, double unit) { return static_cast<int>(std::floor((v - low) / unit + 1.5)); }

TEST(LinePrinterQuantilePlots, ProbabilityPointsAndPercentTicksStandAtNormalQuantiles)
{
    for (int rotated = 0; rotated <= 1; ++rotated) {
        qeltest::TestHost host;
        // The step body is a lambda without captures, so the loop's case reaches it through a
        // static. The later tests pass their case the same way.
        static int current;
        current = rotated;
        host.step([] {
            Records r(qel::plot_probability, sample_values());
            if (current) r.flag(60);
            // quantile axis -5 .. 5 in one step (every default percent on it); data axis
            // 36 .. 60 by 4
            r.axes(-5, 5, 10, 2, 36, 60, 4, 7);
            r.plot.data_minimum = 0.5;
            r.plot.data_maximum = 99.5;
            qel::PrinterPlotGrid& g = r.lay_out();
            const auto ticks = read_csv("percent_quantiles.csv");
            std::vector<double> percents;
            for (const auto& t : ticks) percents.push_back(std::stod(t[0]));
            // The orientation picks the routine: zqgrafn puts the percent ticks on the line under
            // the plot, zqgrafr on the column left of it. The reads further down look in those two
            // places.
            if (current) qel::zqgrafr(&r.plot, percents.data(), static_cast<int>(percents.size()));
            else qel::zqgrafn(&r.plot, percents.data(), static_cast<int>(percents.size()));
            qel::capppts(&r.plot);
            // Set QEL_DUMP to see the grid when a cell is wrong. The lines have no terminator of
            // their own, hence the explicit length, and the closing bar makes trailing blanks
            // visible.
            if (std::getenv("QEL_DUMP"))
                for (int l = 0; l < qel::grid_line_count(&g); ++l)
                    std::fprintf(stderr, "%.*s|\n", g.line_length, g.buffer + l * g.line_length);

            // A set, since observations falling into one cell leave a single symbol. The
            // observations are counted beside it to find how many were covered.
            std::set<std::pair<int, int>> expected;
            int observations = 0;
            for (const Ranked& p : positions()) {
                ++observations;
                const double x = current ? p.value : p.quantile;
                const double y = current ? p.quantile : p.value;
                expected.insert({cell_of(x, g.x_min, g.x_unit), cell_of(y, g.y_min, g.y_unit)});
            }
            EXPECT_EQ(r.cells_of('+'), expected) << "rotated " << current;
            // An observation without a cell of its own is hidden: 20 observations in 18 cells
            // would make 2.
            EXPECT_EQ(r.plot.hidden_points, observations - static_cast<int>(expected.size()));

            // percent ticks on the quantile axis at R's qnorm(p / 100)
            for (const auto& t : ticks) {
                const double q = std::stod(t[1]);
                if (!current) {
                    const int c = cell_of(q, g.x_min, g.x_unit);
                    // Plot column c is byte column left_columns - 1 + c, and the axis line lies
                    // directly under plot row 1.
                    const char at = qel::grid_get(&g, g.top_lines + g.rows, g.left_columns - 1 + c);
                    if (c >= 1 && c <= g.columns) {
                        EXPECT_EQ(at, '+') << t[0];
                    }
                } else {
                    const int row = cell_of(q, g.y_min, g.y_unit);
                    if (row >= 1 && row <= g.rows) {
                        EXPECT_EQ(qel::grid_get(&g, qel::grid_cell_line(&g, row), g.left_columns - 1), '+') << t[0];
                    }
                }
            }
            if (!current) {
                // written labels keep a blank between them
                const std::string labels(g.buffer + (g.top_lines + g.rows + 1) * g.line_length, static_cast<std::size_t>(g.line_length));
                // "0.10.5" is what the labels 0.1 and 0.5 would read as if they ran together. The
                // label 50 belongs to quantile 0 in the middle of the axis and must survive the
                // thinning.
                EXPECT_EQ(labels.find("0.10.5"), std::string::npos);
                EXPECT_NE(labels.find("50"), std::string::npos);
            }
            qel::xexit(0, 0);
        });
        // the 17 default percents do not all fit on a 67-column axis
        if (!rotated) {
            // Searched for within the list of ids instead of compared with it, so further messages
            // do not fail the test.
            EXPECT_NE(host.message_ids().find("308/165"), std::string::npos);
        }
    }
}

// With flag 68 the horizontal axis is the quantile divided by 3, so a quantile of 1.5 stands at
// 0.5. The line's slope per axis unit grows by the same factor, from 4 to 12.
TEST(LinePrinterQuantilePlots, QQScalesWithCpkscaleAndTheReferenceLine)
{
    qeltest::TestHost host;
    host.step([] {
        Records r(qel::plot_qq, sample_values());
        r.flag(68);  // CPKSCALE
        r.axes(-1, 1, 0.5, 5, 36, 60, 4, 7);
        r.block.line_on = 1;
        r.block.line_intercept = 50;
        r.block.line_slope = 4;
        qel::PrinterPlotGrid& g = r.lay_out();
        qel::capppts(&r.plot);
        std::set<std::pair<int, int>> expected;
        for (const Ranked& p : positions())
            expected.insert({cell_of(p.quantile / 3, g.x_min, g.x_unit), cell_of(p.value, g.y_min, g.y_unit)});
        // The points are read back before cappdl draws the line, so a '*' falling on a '+' cannot
        // take a cell out of the set.
        EXPECT_EQ(r.cells_of('+'), expected);
        // the line 50 + 3 * 4 * q: at q = -1 it is at 38, at q = 1 at 62 (above the plot)
        qel::cappdl(&r.plot);
        EXPECT_EQ(r.cell(1, cell_of(38, g.y_min, g.y_unit)), '*');
        const int top_column = cell_of((60 - 50) / 12.0, g.x_min, g.x_unit);
        EXPECT_EQ(r.cell(top_column, g.rows), '*');
        // At the right end the line is already at 62. A blank corner shows that it stops at the
        // top edge and does not run on along the top row.
        EXPECT_EQ(r.cell(g.columns, g.rows), ' ');
        qel::xexit(0, 0);
    });
    EXPECT_EQ(host.message_ids(), "");
}

TEST(LinePrinterQuantilePlots, ReferenceLineOutsideThePlotIsReported)
{
    qeltest::TestHost host;
    host.step([] {
        Records r(qel::plot_qq, sample_values());
        r.axes(-2, 2, 1, 5, 36, 60, 4, 7);
        r.block.line_on = 1;
        r.block.line_intercept = 100;
        r.block.line_slope = 1;
        r.lay_out();
        qel::cappdl(&r.plot);
        EXPECT_TRUE(r.cells_of('*').empty());
        qel::xexit(0, 0);
    });
    EXPECT_EQ(host.message_ids(), "308/350");
}

TEST(LinePrinterQuantilePlots, PPPointsStandAtTheFittedAndEmpiricalProportions)
{
    qeltest::TestHost host;
    host.step([] {
        Records r(qel::plot_pp, sample_values());
        r.plot.value_factor = 1;
        r.axes(0, 1, 0.2, 6, 0, 1, 0.2, 6);
        qel::PrinterPlotGrid& g = r.lay_out();
        // The diagonal goes in before the points. In the reverse order it could cover some '+' and
        // the set of cells would come out too small.
        qel::cap45(&r.plot);
        qel::capzpts(&r.plot);
        std::set<std::pair<int, int>> expected;
        int hidden = 0;
        // The rows are one per distinct value, so here a hidden point is a distinct value whose
        // cell is taken, not a single observation as on the probability plot.
        for (const auto& row : read_csv("distinct_cdf.csv")) {
            const double x = std::stod(row[1]), y = std::stod(row[2]);
            const std::pair<int, int> c{static_cast<int>(std::floor((x - g.x_min) / g.x_unit + 0.5)) + 1,
                                        static_cast<int>(std::floor((y - g.y_min) / g.y_unit + 0.5)) + 1};
            if (!expected.insert(c).second) ++hidden;
        }
        EXPECT_EQ(r.cells_of('+'), expected);
        EXPECT_EQ(r.plot.hidden_points, hidden);
        // the diagonal, drawn in the normal curve's symbol, shows where no point covers it
        EXPECT_EQ(r.cell(1, 1) == '+' || r.cell(1, 1) == 'N', true);
        EXPECT_EQ(r.cell(g.columns, g.rows) == '+' || r.cell(g.columns, g.rows) == 'N', true);
        qel::xexit(0, 0);
    });
}

TEST(LinePrinterCdfPlot, FittedCurveFollowsTheNormalDistributionFunction)
{
    struct Case {
        const char* name;
        int code;
        // For the normal curve these are mean and standard deviation. For Johnson SB they are the
        // lower end 40, the width 20, and the shapes 1 and 0, which reduce the transform to ln(u /
        // (1 - u)).
        double parameters[4];
        double factor;
    };
    const Case cases[] = {
        {"normal percent", qel::code_normal, {50, 4, 0, 0}, 100},
        {"normal proportion", qel::code_normal, {50, 4, 0, 0}, 1},
        // Johnson SB on (40, 60): 1 from 60 less the tolerance on
        {"johnson sb", qel::code_johnson_sb, {40, 20, 1, 0}, 100},
    };
    for (const Case& c : cases) {
        qeltest::TestHost host;
        static const Case* current;
        current = &c;
        host.step([] {
            Records r(qel::plot_cdf, sample_values());
            r.request.distribution_code = current->code;
            r.curve.code = current->code;
            for (int i = 0; i < 4; ++i) r.curve.parameters[i] = current->parameters[i];
            r.plot.value_factor = current->factor;
            // The axis runs past both ends of the Johnson SB range 40 .. 60, so the flat stretches
            // at 0 and 1 are tested as well as the curve between them.
            r.axes(36, 64, 4, 8, 0, current->factor, current->factor / 5, 6);
            qel::PrinterPlotGrid& g = r.lay_out();
            ASSERT_EQ(qel::capcdf(&r.plot), 0);
            const char symbol = current->code == qel::code_normal ? 'N' : 'J';
            for (int j = 0; j < g.columns; ++j) {
                // The first column is exactly x_min and the last exactly x_max; dividing by
                // columns - 1 spreads the others evenly between them.
                const double x = g.x_min + j * (g.x_max - g.x_min) / (g.columns - 1);
                double F;
                if (current->code == qel::code_normal) {
                    F = normal_cdf(x, 50, 4);
                } else {
                    const double u = (x - 40) / 20;
                    // The two range tests come first because the logarithm has no finite value at
                    // u = 0 or u = 1. In the middle, x = 50 gives u = 0.5, ln(1) = 0 and F = 0.5.
                    F = x <= 40 + 1e-7 ? 0 : x > 60 - 1e-7 ? 1 : normal_cdf(std::log(u / (1 - u)), 0, 1);
                }
                const int row = static_cast<int>(std::floor((F * current->factor - g.y_min) / g.y_unit + 1.5));
                EXPECT_EQ(r.cell(j + 1, row), symbol) << current->name << " column " << j + 1;
            }
            qel::xexit(0, 0);
        });
    }
}

// The staircase of the empirical CDF: rises at R's ecdf heights, runs between them.
TEST(LinePrinterCdfPlot, StaircaseRisesAtTheEmpiricalProportions)
{
    struct Case {
        const char* name;
        std::vector<std::pair<double, int>> values;
        double h0, h1, hs;
        int ht;
        // -1 here or in `hidden` means no fixed number is given. The drawn cells and the hidden
        // count are still compared with the ones computed in the test.
        int rises;   // point symbols
        int hidden;  // observations without a symbol of their own
    };
    const Case cases[] = {
        // one distinct value: one run along row 1, one rise to 100 percent, a run to the end
        {"one value", {{50, 3}}, 40, 60, 5, 5, 1, 0},
        // two values in one column rise in one step to the second height
        {"one column", {{50, 1}, {50.01, 1}, {55, 2}}, 40, 60, 5, 5, 2, 1},
        // the sample: 20 observations, one tied pair
        {"sample", sample_values(), 36, 64, 4, 8, -1, -1},
    };
    for (const Case& c : cases) {
        qeltest::TestHost host;
        static const Case* current;
        current = &c;
        host.step([] {
            Records r(qel::plot_cdf, current->values);
            // Gives the points the symbol '*', which the '-' of the runs cannot be confused with,
            // so cells_of finds the tops of the rises.
            r.text(78, "*");
            r.axes(current->h0, current->h1, current->hs, current->ht, 0, 100, 20, 6);
            qel::PrinterPlotGrid& g = r.lay_out();
            qel::capecdf(&r.plot);
            const auto tops = r.cells_of('*');
            // independent heights: the proportion up to each value, R's ecdf for the sample
            double n = 0;
            for (const auto& v : current->values) n += v.second;
            double cumulative = 0;
            std::set<std::pair<int, int>> expected;
            // Starting from row 1 means that a first value whose proportion still rounds to row 1
            // makes no rise and gets no symbol.
            int previous_row = 1, previous_column = 0, marked = 0;
            for (std::size_t i = 0; i < current->values.size(); ++i) {
                cumulative += current->values[i].second;
                const int column = static_cast<int>(std::floor((current->values[i].first - g.x_min) / g.x_unit + 0.5)) + 1;
                const int row = static_cast<int>(std::floor((cumulative * 100 / n - g.y_min) / g.y_unit + 1.5));
                // Looks one value ahead, because values sharing a column rise together and the
                // last of them carries the symbol at the full height.
                const bool next_same_column =
                    i + 1 < current->values.size() &&
                    static_cast<int>(std::floor((current->values[i + 1].first - g.x_min) / g.x_unit + 0.5)) + 1 == column;
                // Trace of "one column", n = 4: 50 is skipped for 50.01 in the same column, 50.01
                // is marked at 2 / 4 = 50 percent, and 55 at 100 percent. The marked frequencies
                // are 1 + 2 = 3, which leaves 1 hidden.
                if (row > previous_row && !next_same_column) {
                    expected.insert({column, row});
                    // The whole frequency counts as marked, so ties at a marked value are not
                    // hidden: {50, 3} has one symbol and 0 hidden.
                    marked += current->values[i].second;
                    previous_row = row;
                    previous_column = column;
                }
            }
            (void)previous_column;
            EXPECT_EQ(tops, expected) << current->name;
            if (current->rises >= 0) {
                EXPECT_EQ(static_cast<int>(tops.size()), current->rises) << current->name;
            }
            const int hidden = static_cast<int>(n) - marked;
            if (current->hidden >= 0) {
                EXPECT_EQ(hidden, current->hidden) << current->name;
            }
            EXPECT_EQ(r.plot.hidden_points, hidden) << current->name;
            // the last run reaches the right end on the top row
            EXPECT_EQ(r.cell(g.columns, g.rows), '-') << current->name;
            // the first run starts on row 1 at the left end
            if (current->values.front().first > g.x_min + g.x_unit) {
                EXPECT_EQ(r.cell(1, 1), '-') << current->name;
            }
            qel::xexit(0, 0);
        });
    }
}

TEST(LinePrinterQuantilePlots, RotationSwapsTheAxes)
{
    qeltest::TestHost host;
    host.step([] {
        Records r(qel::plot_qq, sample_values());
        r.flag(60);
        r.axes(-2, 2, 1, 5, 36, 60, 4, 7);
        qel::PrinterPlotGrid& g = r.lay_out();
        // The limits given as vertical, 36 .. 60 with 7 ticks, come back as x, and the quantile
        // limits -2 .. 2 with 5 ticks as y.
        EXPECT_DOUBLE_EQ(g.x_min, 36);
        EXPECT_DOUBLE_EQ(g.x_max, 60);
        EXPECT_EQ(g.x_ticks, 7);
        EXPECT_DOUBLE_EQ(g.y_min, -2);
        EXPECT_DOUBLE_EQ(g.y_max, 2);
        EXPECT_EQ(g.y_ticks, 5);
        qel::xexit(0, 0);
    });
}

// The rotated percentile axis along the right side: ticks one column right of the plot at
// the rows of R's qnorm(p / 100), labels two columns further, and the LABEL= text down the
// column 4 past the longest label. Without a frame the one-column margin would cut the
// labels' last character and drop the LABEL= text, so the layout gives it one more column.
TEST(LinePrinterQuantilePlots, RotatedPercentileAxisKeepsItsLabelInsideTheLine)
{
    struct Case {
        const char* name;
        bool noframe;
        const char* label;
        int right_columns;  // frame (2) or not (1 + 1) + longest label "95" (2) + LABEL= (2)
    };
    const Case cases[] = {
        {"frame, label", false, "Pct", 2 + 2 + 2},
        {"frame, no label", false, nullptr, 2 + 2},
        {"no frame, label", true, "Pct", 1 + 1 + 2 + 2},
        {"no frame, no label", true, nullptr, 1 + 1 + 2},
    };
    for (const Case& c : cases) {
        qeltest::TestHost host;
        static const Case* current;
        current = &c;
        host.step([] {
            Records r(qel::plot_qq, sample_values());
            r.flag(60);  // ROTATE
            r.flag(51);  // PCTLAXIS
            if (current->noframe) r.flag(2);
            if (current->label) r.text(65, current->label);
            // quantile axis -2 .. 2: the percents 5 to 95 lie on it, 1 and 99 do not
            r.axes(-2, 2, 1, 5, 36, 60, 4, 7);
            qel::PrinterPlotGrid& g = r.lay_out();
            EXPECT_EQ(g.right_columns, current->right_columns) << current->name;
            EXPECT_EQ(g.line_length, g.left_columns + g.columns + g.right_columns);
            qel::cappctr(&r.plot);
            // Positions right of the plot are given relative to this column; the tick is at last +
            // 1 and the label starts at last + 3.
            const int last = g.left_columns - 1 + g.columns;  // byte column of the last plot column
            std::set<std::string> labelled;
            for (const auto& t : read_csv("percent_quantiles.csv")) {
                const double q = std::stod(t[1]);
                const int row = cell_of(q, g.y_min, g.y_unit);
                // The 95 percent quantile, about 1.645, lies on the axis, while the one for 99
                // percent, about 2.326, is beyond its end and is skipped.
                if (q < -2 || q > 2) continue;
                const int line = qel::grid_cell_line(&g, row);
                EXPECT_EQ(qel::grid_get(&g, line, last + 1), '+') << current->name << " percent " << t[0];
                // the label starts two columns right of the tick
                const std::string label = t[0];
                std::string shown;
                for (std::size_t i = 0; i < label.size(); ++i) shown += qel::grid_get(&g, line, last + 3 + static_cast<int>(i));
                EXPECT_EQ(shown, label) << current->name;
                labelled.insert(label);
            }
            // Guards the loop itself: with no usable fixture rows it would check nothing and pass,
            // but the set would then be empty.
            EXPECT_EQ(labelled, (std::set<std::string>{"5", "10", "25", "50", "75", "90", "95"})) << current->name;
            if (current->label) {
                // "Pct" down the column last + 2 + 4, its middle letter on the middle plot line
                const int column = last + 2 + 4;
                // A right margin of 6 makes last + 6 the final byte of the line, so one column
                // less would fail here, before the cells are read.
                ASSERT_LT(column, g.line_length) << current->name;
                const int middle = g.top_lines + g.rows / 2;
                EXPECT_EQ(qel::grid_get(&g, middle - 1, column), 'P') << current->name;
                EXPECT_EQ(qel::grid_get(&g, middle, column), 'c') << current->name;
                EXPECT_EQ(qel::grid_get(&g, middle + 1, column), 't') << current->name;
            }
            qel::xexit(0, 0);
        });
        EXPECT_EQ(host.message_ids(), "") << c.name;
    }
}

// The data axis is ln(x - threshold). A limit at the threshold would need ln(0) and one below it
// the logarithm of a negative number, so neither has a row to be drawn on.
TEST(LinePrinterQuantilePlots, WeibullLimitsAtOrBelowTheThresholdHaveNoLine)
{
    qeltest::TestHost host;
    host.step([] {
        Records r(qel::plot_probability, sample_values());
        r.request.distribution_code = qel::code_weibull_two;
        r.curve.code = qel::code_weibull_two;
        r.curve.parameters[0] = 30;  // threshold
        // data axis ln(x - 30) from 2 to 3.5
        r.axes(-4, 2, 6, 2, 2, 3.5, 0.5, 4);
        qel::PrinterPlotGrid& g = r.lay_out();
        r.plot.lsl_char = 'L';
        r.plot.usl_char = 'U';
        r.plot.target_char = 'T';
        r.block.lsl_given = r.block.usl_given = r.block.target_given = 1;
        r.block.lsl = 30;     // at the threshold
        r.block.target = 20;  // below it
        // Chosen so that ln(usl - 30) is 3.0, inside the axis 2 .. 3.5.
        r.block.usl = 30 + std::exp(3.0);
        qel::cappsl(&r.plot);
        EXPECT_TRUE(r.cells_of('L').empty());
        EXPECT_TRUE(r.cells_of('T').empty());
        const auto usl = r.cells_of('U');
        // The USL line is horizontal, one cell per plot column, and its row is then checked at the
        // leftmost cell, the first in the set's order.
        ASSERT_EQ(static_cast<int>(usl.size()), g.columns);
        EXPECT_EQ(usl.begin()->second, cell_of(3.0, g.y_min, g.y_unit));
        qel::xexit(0, 0);
    });
    EXPECT_EQ(host.message_ids(), "");
}

}  // namespace
