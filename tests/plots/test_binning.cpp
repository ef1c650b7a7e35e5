// Histogram binning on small data sets read by the real reader: the common scale in the
// key cell's CellBlock and every cell's span and counts, against R's hist() counts
// (tests/fixtures/hist_counts.csv from scripts/oracles/histogram_bins.R), hand-worked
// automatic end-point scales, the bin-limit fall-backs and the line-size fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "numeric/histbins.h"
#include "plots/plots.h"
#include "procedure/percell.h"
#include "procedure/reader.h"
#include "records/context.h"
#include "records/curves.h"
#include "tests/support/capab_step.h"
#include "tests/support/test_paths.h"

namespace {

using capabtest::has;
using capabtest::Step;

std::string lots_csv()
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/../e2e/data/lots.csv");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string library()
{
    std::string lots = lots_csv();
    // lot D has no width at all: an empty cell
    std::string with_empty = lots + "D,.,30.0\nD,.,30.1\n";
    // a second CLASS variable: the row's parity
    std::string two = "lot,width,depth,half\n";
    std::stringstream rows(lots);
    std::string row;
    std::getline(rows, row);
    for (int k = 0; std::getline(rows, row); ++k) two += row + "," + std::to_string(k % 2) + "\n";
    return capabtest::library("binning", {{"lots", lots},
                                          {"lotsd", with_empty},
                                          {"lots2", two},
                                          {"edges", "x\n0\n1\n1\n2\n2.5\n3\n3.5\n4\n"},
                                          {"constant", "x\n5\n5\n5\n"},
                                          {"zero", "x\n0\n0\n"},
                                          {"missing", "x\n.\n.\n"},
                                          {"lotse", lots + "E,13.0,30.0\nE,13.0,30.1\n"},
                                          {"far", "x\n1\n2\n1000000\n"},
                                          {"huge", "x\n-1.7e308\n0\n1.7e308\n"},
                                          // the largest value of cell B lands on the upper edge of
                                          // the key cell's scale widened to it
                                          {"edge_class", "g,x\nA,24.958\nB,24.994\nA,24.965\nB,25.035\n"},
                                          {"edge_class2", "g,x\nB,45\nB,3\nA,-6\nA,-44\nB,15\nB,24\nB,-1\nB,-58\n"}});
}

struct CellCopy {
    std::string level;
    int n = 0;
    int first_index = 0;
    int bins = 0;
    int outside = 0;
    int lsl_bin = 0;
    int usl_bin = 0;
    double factor = 0;
    std::vector<double> counts;
};

struct Binned {
    int result = -1;
    int method = -1;
    double first = 0, width = 0, last = 0;
    int points = 0, scale_bins = 0;
    std::vector<CellCopy> cells;  // in list order
    // after the axes (with_axes)
    int axes_result = -1;
    double axis_minimum = 0, axis_maximum = 0;
    double vertical_first = 0, vertical_last = 0, vertical_step = 0;
    int vertical_ticks = 0;
    int fill_count = -1, hanging = -1;
    double hanging_minimum = 0;            // the key cell's lowest bar foot, fitted again
    std::vector<std::vector<int>> curves;  // the first cell's: code, instance, index
    std::string ids;
    int code = 0;
};

qel::ClassCell* next(const qel::ClassCell* cell) { return static_cast<qel::ClassCell*>(cell->links.left); }

// Runs "proc capability data=lib.<statements>" up to the binning of the first variable and
// copies out the first request's scale and cells. line_size > 0 replaces the listing's.
Binned bin(const std::string& statements, int line_size = 0, bool with_axes = false, const std::string& lib = "")
{
    static Binned out;
    static int wanted_line_size;
    static bool axes;
    out = Binned{};
    wanted_line_size = line_size;
    axes = with_axes;
    auto body = [](Step& s) {
        qel::ProcedureContext& c = s.context;
        ASSERT_EQ(s.setup, 0);
        ASSERT_TRUE(capabtest::read_first_group(c));
        if (wanted_line_size > 0) c.line_size = wanted_line_size;
        c.current_position = 0;
        ASSERT_EQ(qel::capclass(&c, qel::GroupRead::complete), 0);
        out.result = qel::unimerg(&c);
        qel::PlotRequest& r = c.plot_requests[0];
        if (axes) {
            c.current_request = &r;
            out.axes_result = qel::unicmh4(&c);
            out.fill_count = r.fill_count;
            out.hanging = r.hanging;
            if (r.hanging) {
                double vmax = 0;
                qel::uniyaxs(&c, &r, r.class_descriptor->key_cell, &out.hanging_minimum, &vmax);
            }
        }
        out.method = r.current_method;
        const qel::ClassDescriptor* d = r.class_descriptor;
        auto block = [&](const qel::ClassCell* cell) { return &cell->cell_blocks[r.first_cell_block + r.variable_index[0]]; };
        const qel::CellBlock* key = block(d->key_cell);
        out.first = key->first_bin_point;
        out.width = key->bin_width;
        out.last = key->last_bin_point;
        out.points = key->point_count;
        out.scale_bins = key->scale_bin_count;
        out.axis_minimum = key->axis_minimum;
        out.axis_maximum = key->axis_maximum;
        out.vertical_first = key->vertical_first;
        out.vertical_last = key->vertical_last;
        out.vertical_step = key->vertical_step;
        out.vertical_ticks = key->vertical_tick_count;
        std::vector<const qel::ClassCell*> cells;
        for (const qel::ClassCell* cell = d->first_cell; cell; cell = next(cell)) {
            if (d->variable_count < 2) cells.push_back(cell);
            else
                for (const qel::ClassCell* second = cell->second_level; second; second = next(second)) cells.push_back(second);
        }
        const qel::CellBlock* first = block(cells.front());
        for (int k = 0; k < first->curve_count && first->curves; ++k)
            out.curves.push_back({first->curves[k].code, first->curves[k].instance, first->curves[k].index});
        for (const qel::ClassCell* cell : cells) {
            const qel::CellBlock* b = block(cell);
            CellCopy copy;
            int length = cell->text_length;
            while (length > 0 && cell->text[length - 1] == ' ') --length;
            copy.level = d->variable_count ? std::string(cell->text, static_cast<std::size_t>(length)) : "";
            copy.n = static_cast<int>(b->n);
            copy.first_index = b->first_bin_index;
            copy.bins = b->bin_count;
            copy.outside = b->outside_count;
            copy.lsl_bin = b->lsl_bin;
            copy.usl_bin = b->usl_bin;
            copy.factor = b->height_scale;
            if (b->bins) copy.counts.assign(b->bins, b->bins + b->bin_count);
            out.cells.push_back(copy);
        }
    };
    auto run = capabtest::run(lib.empty() ? library() : lib, "data=lib." + statements, body);
    out.ids = run.ids;
    out.code = run.code;
    return out;
}

int count_of(const std::string& ids, const std::string& id)
{
    int n = 0;
    std::string words = " " + ids + " ";
    for (std::size_t at = words.find(" " + id + " "); at != std::string::npos; at = words.find(" " + id + " ", at + 1)) ++n;
    return n;
}

// Every cell's counts divided by its factor, plus its outside count, is its N.
void expect_all_counted(const Binned& b)
{
    for (const CellCopy& cell : b.cells) {
        double sum = 0;
        for (double x : cell.counts) sum += x;
        const double counted = cell.factor > 0 ? sum / cell.factor : 0;
        EXPECT_NEAR(counted + cell.outside, cell.n, 1e-9) << "cell " << cell.level;
    }
}

// R's counts over the common scale, by case and level.
struct Oracle {
    double first_edge, width;
    int bins;
    std::vector<double> counts;
};

std::map<std::string, Oracle> oracles()
{
    std::map<std::string, Oracle> table;
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/hist_counts.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::stringstream row(line);
        std::string name, level, field;
        Oracle o;
        std::getline(row, name, ',');
        std::getline(row, level, ',');
        std::getline(row, field, ',');
        o.first_edge = std::stod(field);
        std::getline(row, field, ',');
        o.width = std::stod(field);
        std::getline(row, field, ',');
        o.bins = std::stoi(field);
        std::getline(row, field, ',');
        std::stringstream counts(field);
        for (double x; counts >> x;) o.counts.push_back(x);
        table[name + "/" + level] = o;
    }
    return table;
}

// The counts against R on the same edges: the scale's lower edge and width equal R's
// breaks, and every cell's span, placed at its first bin index, holds R's counts times the
// cell's factor (zeros elsewhere).
TEST(Binning, CountsMatchR)
{
    const auto table = oracles();
    ASSERT_FALSE(table.empty());
    struct Case {
        const char* name;
        const char* statements;
        bool endpoints;
        double factor;      // per observation; 0: 100/N
        const char* notes;  // extension notes expected once
    };
    const Case cases[] = {
        {"midpoints", "lots noprint; var width; histogram width / midpoints=12 to 16 by 0.5;", false, 0, "431/731"},
        {"endpoints", "lots noprint; var width; histogram width / endpoints vscale=count;", true, 1, ""},
        {"rtinclude", "lots noprint; var width; histogram width / endpoints=11 to 17 by 1 rtinclude vscale=proportion;", true, 1.0 / 25,
         ""},
        {"class", "lots noprint; class lot; var width; histogram width / midpoints=12 to 16 by 0.5 vscale=count;", false, 1, "431/731"},
        {"edge_top", "edges noprint; var x; histogram x / endpoints=0 to 4 by 1 vscale=count;", true, 1, "431/834"},
        {"edge_bottom", "edges noprint; var x; histogram x / endpoints=0 to 4 by 1 rtinclude vscale=count;", true, 1, "431/834"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Binned b = bin(c.statements);
        ASSERT_EQ(b.result, 0) << b.ids;
        for (const char* note : {"431/730", "431/731", "431/833", "431/834"})
            EXPECT_EQ(count_of(b.ids, note), std::string(c.notes).find(note) != std::string::npos ? 1 : 0) << note << ": " << b.ids;
        for (const CellCopy& cell : b.cells) {
            const auto found = table.find(std::string(c.name) + "/" + cell.level);
            ASSERT_NE(found, table.end()) << cell.level;
            const Oracle& o = found->second;
            const double lower_edge = c.endpoints ? b.first : b.first - b.width / 2;
            EXPECT_NEAR(lower_edge, o.first_edge, 1e-12);
            EXPECT_DOUBLE_EQ(b.width, o.width);
            EXPECT_EQ(b.scale_bins, o.bins);
            const double factor = c.factor > 0 ? c.factor : 100.0 / cell.n;
            std::vector<double> full(static_cast<std::size_t>(o.bins), 0.0);
            for (std::size_t k = 0; k < cell.counts.size(); ++k) {
                const std::size_t at = static_cast<std::size_t>(cell.first_index) + k;
                ASSERT_LT(at, full.size());
                full[at] = cell.counts[k];
            }
            for (int k = 0; k < o.bins; ++k)
                EXPECT_NEAR(full[static_cast<std::size_t>(k)], o.counts[static_cast<std::size_t>(k)] * factor, 1e-12) << "bin " << k;
        }
        expect_all_counted(b);
    }
}

// The automatic end-point scale: the width's mantissa is taken downwards, so 10 values over
// [0, 11.1] get width 3 and four bins (more than k = 3).
TEST(Binning, AutomaticEndPoints)
{
    struct Case {
        double n, a, b;
        double first, width;
        int bins;
    };
    const Case cases[] = {
        {25, 11.8, 16.3, 11.5, 1, 5}, {10, 0, 11.1, 0, 3, 4}, {10, 11.1, 0, 0, 3, 4},  // either order
        {1, 3, 3, 3, 3, 1},                                                            // one value: width |value|
        {1, 0, 0, 0, 1, 1},                                                            // the value 0: width 1
        {-2, 5, 9, 5, 5, 1},                                                           // no observations
        {1, -4, -4, -4, 4, 1},
    };
    for (const Case& c : cases) {
        double out[2];
        EXPECT_EQ(qel::zhist2(c.n, c.a, c.b, out), c.bins) << c.n << " " << c.a << " " << c.b;
        EXPECT_DOUBLE_EQ(out[0], c.first);
        EXPECT_DOUBLE_EQ(out[1], c.width);
    }
}

// The automatic end points of a + s x are a + s times those of x: values far from zero keep
// their spread (one bin only when they differ in no more than their last bits).
TEST(Binning, AutomaticEndPointsInAnyUnitAndAtAnyOrigin)
{
    const double ranges[][3] = {{20, 20.96, 26.7}, {5, 0.1, 1.2}, {25, 11.8, 16.3}};
    for (const auto& r : ranges) {
        double base[2];
        const int k = qel::zhist2(r[0], r[1], r[2], base);
        ASSERT_GT(k, 1);
        for (double s : {1e-9, 1e-3, 1.0, 1e3, 1e9})
            for (double a : {3e3, 3e6, 3e9}) {  // multiples of every nice half width
                const double origin = a * s;
                double out[2];
                EXPECT_EQ(qel::zhist2(r[0], origin + s * r[1], origin + s * r[2], out), k) << r[1] << " " << s << " " << origin;
                EXPECT_NEAR(out[1] / s, base[1], 1e-6 * base[1]);
                EXPECT_NEAR((out[0] - origin) / s, base[0], 1e-6 * base[1] + 4.5e-16 * origin / s);  // the origin's rounding
            }
        double out[2];
        EXPECT_EQ(qel::zhist2(r[0], 1e9, std::nextafter(1e9, 2e9), out), 1);
    }
}

// Two CLASS variables: every second-level cell is counted on the one common scale, so the
// cells' counts add up to R's counts of all values, and the widening note comes once.
TEST(Binning, TwoClassVariables)
{
    const Oracle o = oracles().at("midpoints/");
    const Binned b = bin("lots2 noprint; class lot half; var width; histogram width / midpoints=12 to 16 by 0.5 vscale=count;");
    ASSERT_EQ(b.result, 0) << b.ids;
    EXPECT_EQ(count_of(b.ids, "431/731"), 1) << b.ids;
    EXPECT_EQ(b.cells.size(), 6u);
    std::vector<double> total(static_cast<std::size_t>(o.bins), 0.0);
    for (const CellCopy& cell : b.cells)
        for (std::size_t k = 0; k < cell.counts.size(); ++k) total[static_cast<std::size_t>(cell.first_index) + k] += cell.counts[k];
    EXPECT_EQ(total, o.counts);
    expect_all_counted(b);
}

// A lot without any width: its CellBlock gets the key scale's bins, all zero, from bin 0;
// as percents its factor is 0 (nothing to divide by), as counts 1.
TEST(Binning, EmptyCell)
{
    for (const char* scale : {"percent", "count"}) {
        const Binned b = bin(std::string("lotsd noprint; class lot; var width; histogram width / vscale=") + scale + ";");
        ASSERT_EQ(b.result, 0) << b.ids;
        ASSERT_EQ(b.cells.size(), 4u);
        const CellCopy& d = b.cells[3];
        EXPECT_EQ(d.level, "D");
        EXPECT_EQ(d.n, 0);
        EXPECT_EQ(d.first_index, 0);
        EXPECT_EQ(d.bins, b.scale_bins);
        EXPECT_EQ(d.counts, std::vector<double>(static_cast<std::size_t>(b.scale_bins), 0.0));
        EXPECT_EQ(d.factor, std::string(scale) == "count" ? 1.0 : 0.0);
        expect_all_counted(b);
    }
}

// An empty key cell: the automatic scale cannot come from it, so it comes from all cells
// (as zhist gives it for their 25 values) after 431/836.
TEST(Binning, EmptyKeyCell)
{
    const Binned b = bin("lotsd noprint; class lot / keylevel='D'; var width; histogram width;");
    ASSERT_EQ(b.result, 0) << b.ids;
    EXPECT_EQ(count_of(b.ids, "431/836"), 1) << b.ids;
    EXPECT_EQ(b.method, qel::bins_uniform);
    double out[2];
    const int k = qel::zhist(25, 11.8, 16.3, out);
    EXPECT_EQ(b.points, k);
    EXPECT_DOUBLE_EQ(b.first, out[0]);
    EXPECT_DOUBLE_EQ(b.width, out[1]);
    expect_all_counted(b);
}

// NMIDPOINTS=2 on constant data: the two points of the nice scale stay (the pulling loop
// would never end for 0 and would shrink the width to 0 for 5).
TEST(Binning, TwoPointsOnConstantData)
{
    for (const char* data : {"constant", "zero"}) {
        SCOPED_TRACE(data);
        const Binned b = bin(std::string(data) + " noprint; var x; histogram x / nmidpoints=2;");
        ASSERT_EQ(b.result, 0) << b.ids;
        EXPECT_EQ(b.points, 2);
        EXPECT_EQ(b.scale_bins, 2);
        EXPECT_GT(b.width, 0);
        expect_all_counted(b);
    }
}

// NMIDPOINTS=2 pulls the two points together while both lie outside the data: for data
// from 11.8 to 16.3 the nice two-interval scale 10 to 20 by 5 becomes midpoints 12.5 and
// 17.5 (edges 10 and 20); the next pull, 13.75 and 16.25, would leave 11.8 out.
TEST(Binning, TwoPointsPulledTogether)
{
    const Binned b = bin("lots noprint; var width; histogram width / nmidpoints=2;");
    ASSERT_EQ(b.result, 0) << b.ids;
    qel::NiceScale nice{};
    const double list[5] = {1, 2, 2.5, 5, 10};
    ASSERT_EQ(qel::zqscale(11.8, 16.3, -2, 5, list, &nice, 'S', 'X'), 2);
    ASSERT_EQ(nice.minimum, 10);
    ASSERT_EQ(nice.step, 5);
    EXPECT_EQ(b.points, 2);
    EXPECT_EQ(b.first, 12.5);
    EXPECT_EQ(b.last, 17.5);
    EXPECT_EQ(b.width, 5);
    expect_all_counted(b);
}

// STURGES asks for about floor(ln N + 1) intervals and OLD for min(floor(3.3 ln N + 1), 30)
// (natural logarithms): with N = 25 that is 4 and 11 intervals of the nice scale.
TEST(Binning, SturgesAndOld)
{
    const double list[5] = {1, 2, 2.5, 5, 10};
    struct Case {
        const char* option;
        int k;
    };
    for (const Case& c : {Case{"sturges", 4}, Case{"old", 11}}) {
        qel::NiceScale nice{};
        const int intervals = qel::zqscale(11.8, 16.3, c.k, 5, list, &nice, 'S', 'X');
        const Binned b = bin(std::string("lots noprint; var width; histogram width / midpoints=") + c.option + ";");
        ASSERT_EQ(b.result, 0) << b.ids;
        EXPECT_EQ(b.method, qel::bins_sturges - (std::string(c.option) == "old"));
        EXPECT_EQ(b.points, intervals + 1) << c.option;
        EXPECT_DOUBLE_EQ(b.width, nice.step) << c.option;
        expect_all_counted(b);
    }
}

// Bins beyond the limit: the variable falls back to the scale over all cells after the
// message; far data with a narrow given width stops widening as soon as the limit is passed
// (no overflow, no endless loop); NOBINLIMIT lets the widened given points stand.
TEST(Binning, BinLimit)
{
    struct Case {
        const char* statements;
        const char* message;
        int method;
        int points;  // 0: not checked
    };
    const Case cases[] = {
        {"far noprint; var x; histogram x / midpoints=0 to 99999 by 1;", "189/344", 2, 0},
        {"far noprint; var x; histogram x / midpoints=0 to 0.5 by 0.00001;", "189/344", 2, 0},
        {"far noprint; var x; histogram x / endpoints=0 to 0.5 by 0.00001;", "189/344", 2, 0},
        {"lots noprint; var width; spec lsl=-1e300; histogram width / midpoints=12 to 16 by 0.5;", "189/346", 2, 0},
        {"huge noprint; var x; histogram x / midpoints=0 to 1 by 0.5;", "189/344", 2, 0},
        {"far noprint; var x; histogram x / midpoints=0 to 99999 by 1 nobinlimit;", "", 0, 1000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        const Binned b = bin(c.statements);
        ASSERT_EQ(b.result, 0) << b.ids;
        if (*c.message) {
            EXPECT_TRUE(has(b.ids, c.message)) << b.ids;
        }
        for (const char* m : {"189/343", "189/344", "189/345", "189/346"}) {
            if (std::string(m) != c.message) {
                EXPECT_FALSE(has(b.ids, m)) << b.ids;
            }
        }
        EXPECT_EQ(b.method, c.method);
        if (c.points) {
            EXPECT_EQ(b.points, c.points);
        } else {
            EXPECT_LE(b.scale_bins, 100000);
        }
        EXPECT_GE(b.scale_bins, 1);
        expect_all_counted(b);
    }
}

// A cell whose largest value lands exactly on the upper edge once the key cell's scale is
// widened to it by whole widths keeps that value: one more bin. Hand counts: for edge_class,
// cell A's automatic midpoints are 24.9585 to 24.9645 by 0.003, so B's 24.994 falls in the
// bin of 24.9945 and 25.035 (the edge after widening) in the added bin of 25.0365; for
// edge_class2, A's midpoints are -37.5 to -7.5 by 15 and B's values -58, -1, 3, 15, 24, 45
// fall in the bins of -52.5, -7.5, 7.5, 22.5, 22.5 and the added 52.5.
TEST(Binning, CellMaximumOnWidenedEdge)
{
    struct Case {
        const char* data;
        std::vector<std::pair<double, double>> cell_b;  // midpoint, count
    };
    const Case cases[] = {
        {"edge_class", {{24.9945, 1}, {25.0365, 1}}},
        {"edge_class2", {{-52.5, 1}, {-7.5, 1}, {7.5, 1}, {22.5, 2}, {52.5, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const Binned b = bin(std::string(c.data) + " noprint; class g; var x; histogram x / vscale=count;");
        ASSERT_EQ(b.result, 0) << b.ids;
        ASSERT_EQ(b.cells.size(), 2u);
        const CellCopy& cell = b.cells[1];
        ASSERT_EQ(cell.level, "B");
        EXPECT_EQ(cell.outside, 0);
        std::map<long long, double> counts;  // by midpoint in thousandths
        for (std::size_t k = 0; k < cell.counts.size(); ++k)
            if (cell.counts[k] != 0)
                counts[std::llround((b.first + (cell.first_index + static_cast<double>(k)) * b.width) * 1000)] = cell.counts[k];
        std::map<long long, double> want;
        for (const auto& [midpoint, count] : c.cell_b) want[std::llround(midpoint * 1000)] = count;
        EXPECT_EQ(counts, want);
        EXPECT_NEAR(b.last, c.cell_b.back().first, 1e-9);  // the added bin is the scale's last
    }
}

// Property: whatever the data and the CLASS layout, every observation of a cell falls in a
// bin of its cell (no outside count) and the counts add up to the cell's N. Gauge-rounded
// values over a few CLASS levels (so that maxima often sit on widened edges), random seeds
// fixed so that a failure can be replayed.
TEST(Binning, EveryValueFallsInABin)
{
    std::mt19937 random(20240555);
    std::map<std::string, std::string> files;
    const int trials = 1000;
    for (int t = 0; t < trials; ++t) {
        const int levels = 1 + static_cast<int>(random() % 4);
        const double step = std::array<double, 4>{0.001, 0.01, 1, 5}[random() % 4];
        const double centre = std::array<double, 3>{0, 25, -300}[random() % 3];
        std::string text = "g,h,x\n";
        const int n = 2 + static_cast<int>(random() % 40);
        for (int k = 0; k < n; ++k) {
            const int g = static_cast<int>(random() % static_cast<unsigned>(levels));
            // each level its own spread and shift, so that other levels widen the key's scale
            const double spread = 3 + 20 * g + static_cast<double>(random() % 30);
            const double value = centre + step * (std::round((static_cast<double>(random() % 2001) / 1000.0 - 1) * spread) + 7 * g);
            std::ostringstream row;
            row.precision(12);
            row << static_cast<char>('A' + g) << ',' << (random() % 2) << ',' << value << '\n';
            text += row.str();
        }
        files["r" + std::to_string(t)] = text;
    }
    const std::string lib = capabtest::library("binning_random", files);
    const char* layouts[] = {"class g;", "class g h;", "", "class g / keylevel='B';"};
    const char* options[] = {"", "endpoints", "rtinclude endpoints", "midpoints=uniform", "nmidpoints=5", "endpoints=uniform"};
    int checked = 0;
    for (int t = 0; t < trials; ++t) {
        const std::string statements =
            "r" + std::to_string(t) + " noprint; " + layouts[t % 4] + " var x; histogram x / vscale=count " + options[(t / 4) % 6] + ";";
        SCOPED_TRACE(statements);
        const Binned b = bin(statements, 0, false, lib);
        ASSERT_EQ(b.result, 0) << b.ids;
        for (const CellCopy& cell : b.cells) {
            double sum = 0;
            for (double x : cell.counts) sum += x;
            EXPECT_EQ(cell.outside, 0) << "cell " << cell.level;
            EXPECT_EQ(sum, cell.n) << "cell " << cell.level;
            ++checked;
        }
    }
    EXPECT_GT(checked, trials);
}

// MAXNBIN= bounds the widening of given points: 50 points at most, the rest of the data
// counted outside.
TEST(Binning, MaxNbinBoundsWidening)
{
    const Binned b = bin("far noprint; var x; histogram x / midpoints=0 to 2 by 0.5 maxnbin=10 vscale=count;");
    ASSERT_EQ(b.result, 0) << b.ids;
    EXPECT_EQ(b.points, 10);
    ASSERT_EQ(b.cells.size(), 1u);
    EXPECT_EQ(b.cells[0].outside, 1);
    expect_all_counted(b);
}

// The specification limits get their bins on the common scale, not clamped to the span.
TEST(Binning, LimitBins)
{
    const Binned b = bin("lots noprint; var width; spec lsl=12 usl=16; histogram width / endpoints=11.5 to 16.5 by 1;");
    ASSERT_EQ(b.result, 0) << b.ids;
    ASSERT_EQ(b.cells.size(), 1u);
    EXPECT_EQ(b.cells[0].lsl_bin, 0);
    EXPECT_EQ(b.cells[0].usl_bin, 4);
}

// LINEPRINTER at line size 80: 33 midpoints fit, 34 are rescaled to a nice scale of 32
// intervals with the three notes; a line with no room for a scale ends with 431/719 and 1012.
TEST(Binning, LineSizeFit)
{
    const Binned fits = bin("lots lineprinter noprint; var width; histogram width / nmidpoints=33;", 80);
    ASSERT_EQ(fits.result, 0) << fits.ids;
    EXPECT_FALSE(has(fits.ids, "431/720")) << fits.ids;

    const Binned rescaled = bin("lots lineprinter noprint; var width; histogram width / nmidpoints=34;", 80);
    ASSERT_EQ(rescaled.result, 0) << rescaled.ids;
    EXPECT_EQ(rescaled.points, 33);
    for (const char* note : {"431/720", "431/722", "431/721"}) EXPECT_EQ(count_of(rescaled.ids, note), 1) << note;
    expect_all_counted(rescaled);

    const Binned wide = bin("lots lineprinter noprint; var width; histogram width / nmidpoints=34;", 132);
    EXPECT_FALSE(has(wide.ids, "431/721")) << wide.ids;

    // no values: no points, which fit (the set-up reports the empty cell)
    const Binned empty = bin("missing lineprinter noprint; var x; histogram x / endpoints;", 80);
    EXPECT_EQ(empty.result, 0) << empty.ids;
    EXPECT_FALSE(has(empty.ids, "431/719")) << empty.ids;

    const Binned none = bin("lots lineprinter noprint; var width; histogram width / nmidpoints=34;", 12);
    EXPECT_EQ(none.result, 1012);
    EXPECT_TRUE(has(none.ids, "431/719")) << none.ids;
}

// The axes of the two histograms a user sees on lots.csv: the widened MIDPOINTS= scale gets
// 11.5 added below (an odd number of points), so the bars from 12 on start at bin 1 with
// R's percents; the automatic end points 11.5 to 16.5 become the axis 10.5 to 16.5. Given
// points that were not widened stay even.
TEST(HistogramAxes, OddPointCount)
{
    const auto table = oracles();
    struct Case {
        const char* statements;
        const char* oracle;
        double axis_minimum, axis_maximum;
        int points, first_index;
        bool endpoints;
    };
    const Case cases[] = {
        {"lots noprint; var width; histogram width / midpoints=12 to 16 by 0.5;", "midpoints/", 11.5, 16.5, 11, 1, false},
        {"lots noprint; var width; histogram width / endpoints vscale=count;", "endpoints/", 10.5, 16.5, 7, 1, true},
        {"lots noprint; var width; histogram width / midpoints=12 to 16.5 by 0.5;", "midpoints/", 12, 16.5, 10, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        const Binned b = bin(c.statements, 0, true);
        ASSERT_EQ(b.axes_result, 0) << b.ids;
        EXPECT_DOUBLE_EQ(b.axis_minimum, c.axis_minimum);
        EXPECT_DOUBLE_EQ(b.axis_maximum, c.axis_maximum);
        EXPECT_EQ(b.points, c.points);
        ASSERT_EQ(b.cells.size(), 1u);
        const CellCopy& cell = b.cells[0];
        EXPECT_EQ(cell.first_index, c.first_index);
        const Oracle& o = table.at(c.oracle);
        ASSERT_EQ(cell.counts.size(), o.counts.size());
        for (std::size_t k = 0; k < o.counts.size(); ++k) EXPECT_NEAR(cell.counts[k], o.counts[k] * cell.factor, 1e-12) << k;
        // the vertical axis starts at 0 and covers the tallest bar
        double tallest = 0;
        for (double x : cell.counts) tallest = std::max(tallest, x);
        EXPECT_EQ(b.vertical_first, 0);
        EXPECT_GE(b.vertical_last, tallest);
        EXPECT_NEAR(b.vertical_first + (b.vertical_ticks - 1) * b.vertical_step, b.vertical_last, 1e-9);
    }
}

// VAXIS= values: used when they start at 0 and cover the bars (percents up to 16 here);
// otherwise the messages and an automatic axis.
TEST(HistogramAxes, VerticalTickValues)
{
    struct Case {
        const char* vaxis;
        const char* messages;  // expected, in order
        double first, last;    // the ticks kept; last 0: automatic
    };
    const Case cases[] = {
        {"0 to 20 by 5", "", 0, 20},
        {"0 to 10 by 5", "308/389 308/238", 0, 0},
        // a first value above 0 does not cover the bars' foot either; one below 0 covers
        // them but leaves the axis off 0
        {"10 to 60 by 10", "308/389 308/238", 0, 0},
        {"-10 to 60 by 10", "439/239 308/238", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vaxis);
        const Binned b =
            bin(std::string("lots noprint; var width; histogram width / midpoints=12 to 16 by 0.5 vaxis=") + c.vaxis + ";", 0, true);
        ASSERT_EQ(b.axes_result, 0) << b.ids;
        for (const char* m : {"308/389", "308/238", "439/239"})
            EXPECT_EQ(has(b.ids, m), std::string(c.messages).find(m) != std::string::npos) << m << ": " << b.ids;
        EXPECT_EQ(b.vertical_first, c.first);
        if (c.last > 0) {
            EXPECT_EQ(b.vertical_last, c.last);
            EXPECT_EQ(b.vertical_step, 5);
            EXPECT_EQ(b.vertical_ticks, 5);
        } else {
            EXPECT_GE(b.vertical_last, 16);
        }
    }
}

// FILL on two curves fills none (308/239); HANGING needs exactly one curve (431/81 for
// none, 431/82 for two); the curve records are ordered by code, then instance.
TEST(HistogramAxes, FillHangingAndCurveOrder)
{
    struct Case {
        const char* options;
        const char* message;
        int fill_count, hanging;
        std::vector<std::vector<int>> curves;
    };
    const Case cases[] = {
        {"normal(fill) lognormal(fill)", "308/239", 0, 0, {{0, 0, 0}, {1, 0, 1}}},
        {"lognormal(fill) normal(mu=13 14)", "", 1, 0, {{0, 0, 0}, {0, 1, 1}, {1, 0, 2}}},
        {"hanging", "431/81", 0, 0, {}},
        {"normal lognormal hanging", "431/82", 0, 0, {{0, 0, 0}, {1, 0, 1}}},
        {"normal hanging", "", 0, 1, {{0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Binned b = bin(std::string("lots noprint; var width; histogram width / ") + c.options + ";", 0, true);
        ASSERT_EQ(b.axes_result, 0) << b.ids;
        for (const char* m : {"308/239", "431/81", "431/82"}) EXPECT_EQ(has(b.ids, m), std::string(c.message) == m) << m << ": " << b.ids;
        EXPECT_EQ(b.fill_count, c.fill_count);
        EXPECT_EQ(b.hanging, c.hanging);
        EXPECT_EQ(b.curves, c.curves);
    }
}

// A cell whose values do not vary gets no fitted family: the warning names it (without
// CLASS variables and with one), and no other cell is named.
TEST(HistogramAxes, NoVariation)
{
    const Binned single = bin("constant noprint; var x; histogram x / normal;", 0, true);
    EXPECT_EQ(single.axes_result, 0) << single.ids;
    EXPECT_EQ(count_of(single.ids, "308/1410"), 1) << single.ids;
    EXPECT_FALSE(has(single.ids, "431/753")) << single.ids;

    const Binned classed = bin("lotse noprint; class lot; var width; histogram width / normal;", 0, true);
    EXPECT_EQ(classed.axes_result, 0) << classed.ids;
    EXPECT_EQ(count_of(classed.ids, "308/1406"), 1) << classed.ids;

    // without fitted families nothing is said
    const Binned plain = bin("constant noprint; var x; histogram x;", 0, true);
    EXPECT_FALSE(has(plain.ids, "308/1410")) << plain.ids;
}

// No data in any cell: 308/233 and 1008, no axes.
TEST(HistogramAxes, NoData)
{
    const Binned b = bin("missing noprint; var x; histogram x;", 0, true);
    EXPECT_EQ(b.axes_result, 1008);
    EXPECT_TRUE(has(b.ids, "308/233")) << b.ids;
}

// Bars hanging from a fitted normal curve reach down to the lowest of (curve height at a
// bin centre - bar height), against R (tests/fixtures/histogram_curves.csv from
// scripts/oracles/histogram_curves.R), in counts and in percents.
TEST(HistogramAxes, HangingMinimumMatchesR)
{
    std::map<std::string, double> oracle;
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/histogram_curves.csv");
    std::string line;
    while (std::getline(in, line)) {
        const auto comma = line.find(',');
        if (line.rfind("hanging_", 0) == 0) oracle[line.substr(0, comma)] = std::stod(line.substr(comma + 1));
    }
    ASSERT_EQ(oracle.size(), 2u);
    for (const char* scale : {"count", "percent"}) {
        SCOPED_TRACE(scale);
        const Binned b =
            bin(std::string("lots noprint; var width; histogram width / midpoints=12 to 16 by 0.5 normal hanging vscale=") + scale + ";", 0,
                true);
        ASSERT_EQ(b.axes_result, 0) << b.ids;
        ASSERT_EQ(b.hanging, 1);
        const double want = oracle[std::string("hanging_min_") + scale];
        EXPECT_NEAR(b.hanging_minimum, want, 1e-12 * std::fabs(want));
        EXPECT_LE(b.vertical_first, want);  // the axis reaches the lowest foot
    }
}

}  // namespace
