// CLASS cells a device plot leaves out (values that do not vary, fewer than two values):
// read back from the recording, their values, limits and plotting positions do not stretch
// the axes the panels share, and in a cell matrix their place stays blank while the other
// cells keep theirs. plant.far_cell: cells A, B and C vary about 10 (9.55 to 10.44), cell D
// (machine M2, lot B) holds 30 eight times; xk and xm are x times 1000 and 0.001, `one` has
// a single value in D, `flat` is constant in every cell, and in xa cell C (M2, A) holds 30
// instead of D.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/recording.h"

namespace {

using qelhost::PrimitiveKind;
using qeltest::ProgramRun;

// A text that is a number as the axes write them ("9.4", "10,400", "0.0106").
bool number_in(const std::string& text, double* value)
{
    std::string digits;
    for (const char c : text)
        if (c != ',') digits += c;
    if (digits.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(digits.c_str(), &end);
    return end == digits.c_str() + digits.size() && std::isfinite(*value);
}

struct AxisValues {
    std::vector<double> horizontal, vertical;
};

// The tick values of a page: numbers that share their baseline with two or more others
// belong to a horizontal axis, the rest to a vertical one.
AxisValues axis_values(const qelhost::GraphSegment& page)
{
    std::map<long, std::vector<double>> by_baseline;
    for (const auto* t : qeltest::primitives_of(page, PrimitiveKind::text)) {
        double value = 0;
        if (t->arguments.size() < 2 || !number_in(t->text, &value)) continue;
        by_baseline[std::lround(t->arguments[1] * 10)].push_back(value);
    }
    AxisValues values;
    for (const auto& [baseline, numbers] : by_baseline) {
        auto& axis = numbers.size() >= 3 ? values.horizontal : values.vertical;
        axis.insert(axis.end(), numbers.begin(), numbers.end());
    }
    return values;
}

std::string number_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

struct Plot {
    const char* statement;  // with NAME for the variable
    bool data_on_vertical;  // Q-Q and probability plots: data up, quantiles across
};
constexpr Plot quantile_plots[] = {
    {"qqplot NAME / normal(mu=est sigma=est)", true},
    {"probplot NAME / normal(mu=est sigma=est)", true},
    {"cdfplot NAME / normal", false},
};

// `limits`: "" none, "statement" the SPEC statement's 9.2 and 10.8 (in the variable's
// unit), "data set" a SPEC= data set of limits per cell (lot D's at 35 and 45).
std::string program(const Plot& plot, const std::string& classes, const std::string& layout, const std::string& variable, double scale,
                    const std::string& limits)
{
    std::string statement = plot.statement;
    statement.replace(statement.find("NAME"), 4, variable);
    std::string proc_options, spec;
    if (limits == "statement") spec = "  spec lsl=" + number_text(9.2 * scale) + " usl=" + number_text(10.8 * scale) + ";\n";
    if (limits == "data set") proc_options = classes == "g" ? " spec=plant.far_cell_specs" : " spec=plant.far_cell_specs2";
    return "proc capability data=plant.far_cell" + proc_options + " noprint;\n  class " + classes + ";\n  var " + variable + ";\n" + spec +
           "  " + statement + " " + layout + ";\nrun;\n";
}

// Lot D's 30 (or its one value 30), or its own limits 35 and 45, would stretch the data
// axis: the shared axis runs over the shown cells only (9.55 to 10.44, and their limits 9.2
// to 10.8 when given), at any unit, with one CLASS variable (panels in rows) and two (a
// 2 x 2 matrix).
TEST(HiddenCells, SharedDataAxisLeavesOutTheirValues)
{
    struct Variable {
        const char* name;
        double scale;
    };
    const Variable variables[] = {{"x", 1}, {"xk", 1000}, {"xm", 0.001}, {"one", 1}};
    const std::pair<const char*, const char*> layouts[] = {{"g", "nrows=2"}, {"machine lot", "nrows=2 ncols=2"}};
    for (const Plot& plot : quantile_plots) {
        for (const auto& [classes, layout] : layouts) {
            for (const Variable& v : variables) {
                for (const std::string limits : {"", "statement", "data set"}) {
                    if (limits == "data set" && std::string(v.name) != "x") continue;  // the data set gives limits of x
                    const std::string text = program(plot, classes, layout, v.name, v.scale, limits);
                    SCOPED_TRACE(text);
                    ProgramRun run(text, qelhost::GraphicsMode::device, "PNG");
                    ASSERT_EQ(run.status, 0) << run.log.str();
                    const auto pages = qeltest::rendered_segments(run.session.graphics());
                    ASSERT_FALSE(pages.empty()) << run.ids();
                    for (const auto* page : pages) {
                        const AxisValues values = axis_values(*page);
                        const auto& data = plot.data_on_vertical ? values.vertical : values.horizontal;
                        ASSERT_GE(data.size(), 3u);
                        const auto [low, high] = std::minmax_element(data.begin(), data.end());
                        EXPECT_GE(*low, 8.5 * v.scale);
                        EXPECT_LE(*high, 11.5 * v.scale);
                    }
                }
            }
        }
    }
}

// Lot D of plant.far_cell_many holds 30 two hundred times: its plotting positions (0.3 to
// 99.7 percent) would stretch the quantile axis of the Q-Q plot to +-2.73 and the percent
// axis of the probability plot to 0.1 and 99.9; the shown cells' eight values each run from
// 7.6 to 92.4 percent, quantiles +-1.434 (SciPy: norm.ppf(0.625 / 8.25)), so the axes end at
// +-1.5 and at 5 and 95 percent.
TEST(HiddenCells, PlottingPositionsOfShownCellsOnly)
{
    const struct {
        const char* statement;
        double first, last;  // the quantile (percent) axis' ends
    } cases[] = {{"qqplot y / normal(mu=est sigma=est) nrows=3", -1.5, 1.5}, {"probplot y / normal(mu=est sigma=est) nrows=3", 5, 95}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        ProgramRun run(
            std::string("proc capability data=plant.far_cell_many noprint;\n  class g;\n  var y;\n  ") + c.statement + ";\nrun;\n",
            qelhost::GraphicsMode::device, "PNG");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u) << run.ids();
        const auto across = axis_values(*pages[0]).horizontal;
        ASSERT_GE(across.size(), 3u);
        const auto [low, high] = std::minmax_element(across.begin(), across.end());
        EXPECT_DOUBLE_EQ(*low, c.first);
        EXPECT_DOUBLE_EQ(*high, c.last);
    }
}

struct Box {
    double left, bottom, right, top;
    bool holds(double x, double y) const { return x > left + 0.01 && x < right - 0.01 && y > bottom + 0.01 && y < top - 0.01; }
};

// The panel frames of a page: the filled rectangles of the output style's frame fill.
std::vector<Box> frames_of(const qelhost::GraphSegment& page)
{
    std::vector<Box> frames;
    for (const auto* p : qeltest::primitives_of(page, PrimitiveKind::rectangle))
        if (p->fill && p->arguments.size() >= 4)
            frames.push_back({std::min(p->arguments[0], p->arguments[2]), std::min(p->arguments[1], p->arguments[3]),
                              std::max(p->arguments[0], p->arguments[2]), std::max(p->arguments[1], p->arguments[3])});
    return frames;
}

// Every point a primitive is drawn at or through.
std::vector<std::pair<double, double>> points_of(const qelhost::Primitive& p)
{
    std::vector<std::pair<double, double>> points;
    if (p.kind == PrimitiveKind::polyline || p.kind == PrimitiveKind::polygon) {
        for (const auto& path : p.paths)
            for (std::size_t i = 0; i + 1 < path.size(); i += 2) points.emplace_back(path[i], path[i + 1]);
        if (!points.empty()) return points;
    }
    const std::size_t pairs = p.kind == PrimitiveKind::line || p.kind == PrimitiveKind::rectangle ? 2 : 1;
    for (std::size_t i = 0; i < pairs && 2 * i + 1 < p.arguments.size(); ++i)
        points.emplace_back(p.arguments[2 * i], p.arguments[2 * i + 1]);
    if (p.kind == PrimitiveKind::line && points.size() == 2)  // and the line's middle
        points.emplace_back((points[0].first + points[1].first) / 2, (points[0].second + points[1].second) / 2);
    return points;
}

// The places of a 2 x 2 matrix page: the columns and rows its frames span; the blank place
// is the column and row no frame takes.
struct MatrixPlaces {
    std::vector<Box> columns, rows;  // each spans its column's (row's) frame
    Box blank{};
};

MatrixPlaces places_of(const std::vector<Box>& frames)
{
    MatrixPlaces m;
    for (const Box& f : frames) {
        const auto same = [](double a, double b) { return std::fabs(a - b) < 0.01; };
        if (std::none_of(m.columns.begin(), m.columns.end(), [&](const Box& c) { return same(c.left, f.left); })) m.columns.push_back(f);
        if (std::none_of(m.rows.begin(), m.rows.end(), [&](const Box& r) { return same(r.bottom, f.bottom); })) m.rows.push_back(f);
    }
    for (const Box& c : m.columns)
        for (const Box& r : m.rows) {
            const bool framed = std::any_of(frames.begin(), frames.end(), [&](const Box& f) {
                return std::fabs(f.left - c.left) < 0.01 && std::fabs(f.bottom - r.bottom) < 0.01;
            });
            if (!framed) m.blank = {c.left, r.bottom, c.right, r.top};
        }
    return m;
}

// Two CLASS variables, one cell hidden (x: machine M2 and lot B, bottom right; xa: M2 and
// A, bottom left): its place in the 2 x 2 matrix stays blank (no frame, no axis, no limit
// line, nothing) while the three other cells keep their places; the row and column labels
// "M2", "A" and "B" stay, every row keeps its vertical axis values and every column its
// horizontal ones where they cannot meet those, and the vertical axis label is still drawn; one cell a page, the hidden
// cell gets no page. Q-Q, probability, CDF and P-P plots, with and without limits, in PNG
// and PDF.
TEST(HiddenCells, MatrixPlaceStaysBlank)
{
    const char* plots[] = {"qqplot NAME / normal(mu=est sigma=est)", "probplot NAME / normal(mu=est sigma=est)", "cdfplot NAME / normal",
                           "ppplot NAME / normal(mu=est sigma=est)", "probplot NAME / normal(mu=est sigma=est) rotate"};
    for (const char* variable : {"x", "xa"}) {
        for (const char* plot_text : plots) {
            std::string plot = plot_text;
            plot.replace(plot.find("NAME"), 4, variable);
            for (const char* spec : {"", "  spec lsl=9.2 usl=10.8;\n"}) {
                for (const char* device : {"PNG", "PDF"}) {
                    const std::string text = "proc capability data=plant.far_cell noprint;\n  class machine lot;\n  var " +
                                             std::string(variable) + ";\n" + spec + "  " + plot + " nrows=2 ncols=2;\n  " + plot +
                                             " nrows=1 ncols=1;\nrun;\n";
                    SCOPED_TRACE(text + device);
                    ProgramRun run(text, qelhost::GraphicsMode::device, device);
                    ASSERT_EQ(run.status, 0) << run.log.str();
                    const auto pages = qeltest::rendered_segments(run.session.graphics());
                    ASSERT_EQ(pages.size(), 4u) << run.ids();  // the matrix page, then a page for each shown cell
                    for (std::size_t k = 1; k < pages.size(); ++k) EXPECT_EQ(frames_of(*pages[k]).size(), 1u);
                    const auto& matrix = *pages[0];
                    const auto frames = frames_of(matrix);
                    ASSERT_EQ(frames.size(), 3u);
                    const MatrixPlaces m = places_of(frames);
                    ASSERT_EQ(m.columns.size(), 2u);
                    ASSERT_EQ(m.rows.size(), 2u);
                    ASSERT_LT(m.blank.left, m.blank.right);

                    std::vector<std::string> labels;
                    int vertical_labels = 0;
                    for (const auto* t : qeltest::primitives_of(matrix, PrimitiveKind::text)) {
                        if (t->text == "M1" || t->text == "M2" || t->text == "A" || t->text == "B") labels.push_back(t->text);
                        else if (std::fabs(t->angle) > 45 && t->text.find_first_not_of(" ") != std::string::npos) ++vertical_labels;
                    }
                    std::sort(labels.begin(), labels.end());
                    EXPECT_EQ(labels, (std::vector<std::string>{"A", "B", "M1", "M2"}));
                    EXPECT_GE(vertical_labels, 1);
                    // the values: horizontal ones under each column, vertical ones beside each row
                    std::map<long, int> on_baseline;
                    const auto numbers = [&] {
                        std::vector<const qelhost::Primitive*> found;
                        for (const auto* t : qeltest::primitives_of(matrix, PrimitiveKind::text)) {
                            double value = 0;
                            if (t->arguments.size() >= 2 && number_in(t->text, &value)) found.push_back(t);
                        }
                        return found;
                    }();
                    for (const auto* t : numbers) ++on_baseline[std::lround(t->arguments[1] * 10)];
                    // nothing in the blank place but, at its top and right edges, the values
                    // (and their ticks) of the panels above and right of it: as far from
                    // their frame as the values of the bottom row and of the first column
                    double below = 0, beside = 0;
                    double lowest_frame = 1e9, leftmost_frame = 1e9;
                    for (const Box& f : frames) {
                        lowest_frame = std::min(lowest_frame, f.bottom);
                        leftmost_frame = std::min(leftmost_frame, f.left);
                    }
                    for (const auto* t : numbers) {
                        if (on_baseline[std::lround(t->arguments[1] * 10)] >= 3) below = std::max(below, lowest_frame - t->arguments[1]);
                        else beside = std::max(beside, leftmost_frame - t->arguments[0]);
                    }
                    Box inner = m.blank;
                    inner.top -= below + 0.5;
                    if (m.blank.left < m.columns[0].left - 0.01 || m.blank.left < m.columns[1].left - 0.01) inner.right -= beside + 0.5;
                    for (const auto& p : matrix.primitives)
                        for (const auto& [x, y] : points_of(p))
                            EXPECT_FALSE(inner.holds(x, y)) << static_cast<int>(p.kind) << " " << p.text;
                    for (const Box& column : m.columns) {
                        int count = 0;
                        for (const auto* t : numbers)
                            if (on_baseline[std::lround(t->arguments[1] * 10)] >= 3 && t->arguments[0] > column.left - 1 &&
                                t->arguments[0] < column.right + 1)
                                ++count;
                        // (xa: the values of column A would meet those row M2 takes into
                        // the blank place from the right; row M2 keeps them)
                        const bool meeting = std::string(variable) == "xa" && std::fabs(column.left - m.blank.left) < 0.01;
                        if (meeting) EXPECT_EQ(count, 0);
                        else EXPECT_GE(count, 3) << "the column from " << column.left;
                    }
                    for (const Box& row : m.rows) {
                        int count = 0;
                        for (const auto* t : numbers)
                            if (on_baseline[std::lround(t->arguments[1] * 10)] < 3 && t->arguments[1] > row.bottom - 1 &&
                                t->arguments[1] < row.top + 1)
                                ++count;
                        EXPECT_GE(count, 3) << "the row from " << row.bottom;
                    }
                }
            }
        }
    }
}

// When every cell is left out the log says that no cell has the plot and no page is made,
// with one CLASS variable and with two; the step goes on (status 0).
TEST(HiddenCells, AllCellsHiddenMakeNoPage)
{
    const struct {
        const char* statement;
        int none;  // catalog 308: no cell has the plot
    } plots[] = {{"qqplot flat / normal(mu=est sigma=est)", 1408},
                 {"probplot flat / normal(mu=est sigma=est)", 1399},
                 {"cdfplot flat / normal", 458},
                 {"ppplot flat / normal(mu=est sigma=est)", 1409}};
    for (const auto& plot : plots) {
        for (const char* layout : {"class g;\n  ", "class machine lot;\n  "}) {
            const std::string text = std::string("proc capability data=plant.far_cell noprint;\n  ") + layout + "var flat;\n  " +
                                     plot.statement + " nrows=2;\nrun;\n";
            SCOPED_TRACE(text);
            ProgramRun run(text, qelhost::GraphicsMode::device, "PNG");
            EXPECT_EQ(run.status, 0) << run.log.str();
            EXPECT_EQ(run.count(308, plot.none), 1) << run.ids();
            EXPECT_TRUE(qeltest::rendered_segments(run.session.graphics()).empty());
        }
    }
}

}  // namespace
