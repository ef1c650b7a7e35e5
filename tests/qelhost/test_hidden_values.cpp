// Pictures that once hid or lost a value, drawn by whole programs: the vertical label of a
// short last page of a device CDF plot, percentile values over the cell labels of a
// statistical comparative Q-Q plot, a box's text in its own fill's colour, and axis labels
// centred on the page rather than on the panels a page of a cell matrix draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "qelhost/gfx/drawing.h"
#include "qelhost/gfx/scene.h"
#include "qelhost/qds/graphs/graphs.h"
#include "tests/support/program_run.h"
#include "tests/support/recording.h"

namespace {

using qelhost::Primitive;
using qelhost::PrimitiveKind;

struct Box {
    double x0, y0, x1, y1;
    double centre_x() const { return (x0 + x1) / 2; }
    double centre_y() const { return (y0 + y1) / 2; }
};

bool overlap(const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

// A device text's box from its four corners (device units, y downward).
Box device_text_box(const Primitive& p)
{
    const std::vector<double>& c = p.paths.at(1);
    Box b{c[0], c[1], c[0], c[1]};
    for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
        b.x0 = std::min(b.x0, c[i]);
        b.x1 = std::max(b.x1, c[i]);
        b.y0 = std::min(b.y0, c[i + 1]);
        b.y1 = std::max(b.y1, c[i + 1]);
    }
    return b;
}

// A statistical graph's unturned text: from its start on the baseline, its width long,
// its ascent above and descent below.
Box scene_text_box(const Primitive& p)
{
    const double x = p.paths.at(0).at(0), y = p.paths.at(0).at(1);
    return {x, y - 0.8 * p.font_size, x + p.width, y + 0.25 * p.font_size};
}

bool is_number(const std::string& t)
{
    char* end = nullptr;
    std::strtod(t.c_str(), &end);
    return !t.empty() && end == t.c_str() + t.size();
}

// The pages a device program draws.
struct DeviceRun {
    qeltest::ProgramRun run;
    std::vector<const qelhost::GraphSegment*> pages;
    explicit DeviceRun(const std::string& program) : run(program, qelhost::GraphicsMode::device, "PNG")
    {
        EXPECT_EQ(run.status, 0) << run.log.str();
        pages = qeltest::rendered_segments(run.session.graphics());
    }
};

// A cell matrix (lot by shift) whose third shift only lot C has: with two rows of three
// cells a page, the first page leaves its third column empty, the second its second row.
struct MatrixData {
    qeltest::TempFolder folder;
    MatrixData()
    {
        std::ofstream out(folder.path / "matrix.csv");
        out << "lot,shift,width\n";
        const double values[8] = {12.1, 12.6, 13.0, 13.2, 13.5, 13.9, 14.4, 12.9};
        for (const char* cell : {"A,1", "A,2", "B,1", "B,2", "C,1", "C,2", "C,3"})
            for (int i = 0; i < 8; ++i) out << cell << ',' << values[(i * 3 + cell[2]) % 8] + (cell[0] - 'A') * 0.2 << '\n';
    }
    std::string program(const std::string& plot) const
    {
        return "libname m '" + folder.path.string() + "';\nproc capability data=m.matrix noprint;\n  var width;\n  class lot shift;\n  " +
               plot + "\nrun;\n";
    }
};

// A comparative CDF plot of three lots in pages of two rows: the short last page keeps its
// vertical label, as the full page does, with and without the output style.
TEST(HiddenValues, ShortLastPageOfADeviceCdfPlotKeepsItsVerticalLabel)
{
    for (const bool styled : {true, false}) {
        SCOPED_TRACE(styled ? "GSTYLE" : "NOGSTYLE");
        DeviceRun d(std::string(styled ? "" : "options nogstyle;\n") +
                    "proc capability data=plant.lots noprint;\n  var width;\n  class lot;\n  cdfplot width / normal nrows=2;\nrun;\n");
        ASSERT_EQ(d.pages.size(), 2u);
        for (std::size_t page = 0; page < d.pages.size(); ++page) {
            int labels = 0;
            for (const Primitive& p : d.pages[page]->primitives)
                if (p.kind == PrimitiveKind::text &&
                    (p.text.find("Cumulative") != std::string::npos || p.text.find("CDF") != std::string::npos))
                    ++labels;
            EXPECT_EQ(labels, 1) << "page " << page + 1;
        }
    }
}

// A statistical comparative Q-Q plot with a percentile axis: the percentile values stand
// clear of the cells' labels ("A", "B", "C" once covered "50").
TEST(HiddenValues, PercentileValuesKeepClearOfTheCellLabels)
{
    qeltest::ProgramRun run(
        "proc capability data=plant.lots noprint;\n  var width;\n  class lot;\n"
        "  qqplot width / normal(mu=est sigma=est) pctlaxis ncols=3;\nrun;\n",
        qelhost::GraphicsMode::stat);
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto records = run.graph_records();
    ASSERT_EQ(records.size(), 1u);
    qelhost::Scene scene;
    std::vector<qelhost::GraphNote> notes;
    ASSERT_TRUE(qelhost::build_graph_scene(*records[0], &scene, &notes));
    std::vector<Box> values, labels;
    for (const auto& item : scene.items) {
        if (item.kind != qelhost::SceneItemKind::shape || item.shape.kind != PrimitiveKind::text) continue;
        if (item.css_class == "tick-value top") values.push_back(scene_text_box(item.shape));
        if (item.css_class == "cell-label") labels.push_back(scene_text_box(item.shape));
    }
    ASSERT_GE(values.size(), 3u);
    ASSERT_EQ(labels.size(), 3u);
    for (const Box& v : values)
        for (const Box& l : labels) EXPECT_FALSE(overlap(v, l)) << "a percentile value at x " << v.x0 << " over a cell label";
}

// A box's fill and text colours the device does not know both fall back to the foreground:
// the text then takes a colour that stands out from the fill, the header's too.
TEST(HiddenValues, TextOfABoxWhoseFillFallsBackStaysReadable)
{
    DeviceRun d(
        "proc capability data=plant.lots noprint;\n  var width;\n  histogram width / normal;\n"
        "  inset n mean / pos=ne cfill=nofill9 ctext=notext9 header='Stats';\nrun;\n");
    ASSERT_EQ(d.pages.size(), 1u);
    // the box's fills, in drawing order; a text lies on the last one drawn under it
    std::vector<std::pair<Box, qelhost::Rgb>> fills;
    int checked = 0;
    for (const Primitive& p : d.pages[0]->primitives) {
        if (p.kind == PrimitiveKind::rectangle && p.fill && !p.paths.empty() && p.paths[0].size() >= 8) {
            const std::vector<double>& c = p.paths[0];
            Box b{c[0], c[1], c[0], c[1]};
            for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
                b.x0 = std::min(b.x0, c[i]);
                b.x1 = std::max(b.x1, c[i]);
                b.y0 = std::min(b.y0, c[i + 1]);
                b.y1 = std::max(b.y1, c[i + 1]);
            }
            fills.push_back({b, p.fill_colour});
        }
        if (p.kind != PrimitiveKind::text || (p.text != "Stats" && p.text != "N" && p.text != "Mean")) continue;
        const Box t = device_text_box(p);
        for (auto f = fills.rbegin(); f != fills.rend(); ++f)
            if (f->first.x0 <= t.centre_x() && t.centre_x() <= f->first.x1 && f->first.y0 <= t.centre_y() && t.centre_y() <= f->first.y1) {
                EXPECT_NE(p.colour, f->second) << p.text << " in its fill's colour";
                ++checked;
                break;
            }
    }
    EXPECT_EQ(checked, 3);
}

// Pages of a cell matrix with an empty column (the first) and an empty row (the second):
// the horizontal label is centred under the panels drawn and stands under the lowest row
// drawn, the vertical one beside the rows drawn; in statistical and device graphics.
TEST(HiddenValues, AxisLabelsStayWithThePanelsOfTheirPage)
{
    const MatrixData data;
    const std::string program = data.program("histogram width / nrows=2 ncols=3;");
    {
        SCOPED_TRACE("statistical");
        qeltest::ProgramRun run(program, qelhost::GraphicsMode::stat);
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto records = run.graph_records();
        ASSERT_EQ(records.size(), 2u);
        for (std::size_t page = 0; page < records.size(); ++page) {
            SCOPED_TRACE("page " + std::to_string(page + 1));
            qelhost::Scene scene;
            std::vector<qelhost::GraphNote> notes;
            ASSERT_TRUE(qelhost::build_graph_scene(*records[page], &scene, &notes));
            Box cells{1e9, 1e9, -1e9, -1e9};
            const Primitive *x_label = nullptr, *y_label = nullptr;
            for (const auto& item : scene.items) {
                if (item.kind == qelhost::SceneItemKind::group_begin && item.css_class == "plot-area") {
                    double v[4] = {};
                    const char* names[4] = {"data-px0", "data-py0", "data-px1", "data-py1"};
                    for (int k = 0; k < 4; ++k)
                        for (const auto& a : item.attributes)
                            if (a.first == names[k]) v[k] = std::stod(a.second);
                    cells = {std::min(cells.x0, v[0]), std::min(cells.y0, v[1]), std::max(cells.x1, v[2]), std::max(cells.y1, v[3])};
                }
                if (item.kind != qelhost::SceneItemKind::shape) continue;
                if (item.css_class == "axis-label x") x_label = &item.shape;
                if (item.css_class == "axis-label y") y_label = &item.shape;
            }
            ASSERT_NE(x_label, nullptr);
            ASSERT_NE(y_label, nullptr);
            const Box x = scene_text_box(*x_label);
            EXPECT_NEAR(x.centre_x(), cells.centre_x(), 1.0) << "the horizontal label under the panels";
            EXPECT_GT(x.y0, cells.y1);
            EXPECT_LT(x.y0, cells.y1 + 45) << "the horizontal label under the lowest row drawn";
            // turned upwards about its middle: its start lies half its length below it
            EXPECT_NEAR(y_label->paths[0][1] - y_label->width / 2, (cells.y0 - 16 + cells.y1) / 2, 10.0)
                << "the vertical label beside the rows drawn (their strips included)";
        }
    }
    {
        SCOPED_TRACE("device");
        DeviceRun d(program);
        ASSERT_EQ(d.pages.size(), 2u);
        for (std::size_t page = 0; page < d.pages.size(); ++page) {
            SCOPED_TRACE("page " + std::to_string(page + 1));
            // the horizontal tick values of the panels drawn, and the label under them
            Box values{1e9, 1e9, -1e9, -1e9};
            const Primitive* label = nullptr;
            for (const Primitive& p : d.pages[page]->primitives) {
                if (p.kind != PrimitiveKind::text || p.paths.size() < 2) continue;
                if (p.text == "width") label = &p;
                if (is_number(p.text) && p.text.find('.') != std::string::npos && std::fabs(p.angle) < 1) {
                    const Box b = device_text_box(p);
                    values = {std::min(values.x0, b.x0), std::min(values.y0, b.y0), std::max(values.x1, b.x1), std::max(values.y1, b.y1)};
                }
            }
            ASSERT_NE(label, nullptr);
            const Box l = device_text_box(*label);
            EXPECT_NEAR(l.centre_x(), values.centre_x(), 0.05 * (values.x1 - values.x0)) << "the label under the panels drawn";
            EXPECT_GT(l.y0, values.y1 - 1);
            EXPECT_LT(l.y0, values.y1 + 3 * (l.y1 - l.y0)) << "the label right under the lowest values";
        }
    }
}

}  // namespace
