// The tick labels of every axis, read back from what each mode draws (the recorded device
// pages, the statistical graphs' scenes, the listing's character plots): along one axis of
// one panel the labels are numbers that all differ, at least two of them, none touching its
// neighbour and none off the page; the legend numbers keep their digits. Data near 1e9 with
// a spread of 50 (and 1000 times that), near 1 with a spread of 1e-7 (and near 0.001), near
// 2e-9 and ordinary data, drawn as
// histograms, Q-Q and probability plots (plain and rotated) and comparative histograms of
// 1x8 and 6x5 cells; data near 2.5e9 and 3e-9 between far limits, and skewed data on
// lognormal percentile axes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/gfx/scene.h"
#include "qelhost/qds/graphs/graphs.h"
#include "tests/support/program_run.h"

namespace {

using qelhost::Primitive;
using qelhost::PrimitiveKind;

// The data sets, written once into a folder of the test's own (library D).
struct AxisData {
    qeltest::TempFolder folder;
    AxisData()
    {
        std::mt19937 engine(5);
        std::uniform_int_distribution<int> counts(0, 50);
        std::uniform_real_distribution<double> unit(0, 1);
        std::normal_distribution<double> normal(0, 1);
        char text[64];
        std::ofstream big(folder.path / "big.csv"), small(folder.path / "small.csv"), tiny(folder.path / "tiny.csv"),
            plain(folder.path / "plain.csv"), cells(folder.path / "cells.csv"), huge(folder.path / "huge.csv"),
            milli(folder.path / "milli.csv"), giga(folder.path / "giga.csv"), gigaformat(folder.path / "gigaformat.csv"),
            skew(folder.path / "skew.csv");
        // the same values in a format of 14.2 (2950000000.00)
        std::ofstream(folder.path / "gigaformat.schema") << "name,type,length,format\nx,num,8,14.2\n";
        giga << "x\n";
        gigaformat << "x\n";
        skew << "x\n";
        for (int i = 0; i < 80; ++i) {
            std::snprintf(text, sizeof text, "%.1f", 2.5e9 + 1.5e8 * normal(engine));
            giga << text << "\n";
            gigaformat << text << "\n";
            std::snprintf(text, sizeof text, "%.3f", std::exp(1 + 0.35 * normal(engine)));
            skew << text << "\n";
        }
        big << "x\n";
        huge << "x\n";
        milli << "x\n";
        small << "x\n";
        tiny << "x\n";
        plain << "x\n";
        for (int i = 0; i < 50; ++i) {
            big << 999999968 + counts(engine) << "\n";
            // the same a thousand times larger, and near 0.001 with a spread of 1e-10
            huge << 999999968000LL + 1000LL * counts(engine) << "\n";
            std::snprintf(text, sizeof text, "%.15f", 0.001 * (1 + 1e-7 * unit(engine)));
            milli << text << "\n";
            std::snprintf(text, sizeof text, "%.12f", 1 + 1e-7 * unit(engine));
            small << text << "\n";
            std::snprintf(text, sizeof text, "%.6e", 2e-9 + 1e-10 * normal(engine));
            tiny << text << "\n";
            std::snprintf(text, sizeof text, "%.3f", 25 + 0.01 * normal(engine));
            plain << text << "\n";
        }
        cells << "g,a,b,x\n";
        for (int i = 0; i < 600; ++i) {
            std::snprintf(text, sizeof text, "%d,%d,%d,%.3f", i % 8 + 1, i % 6 + 1, i / 6 % 5 + 1, 25 + 0.01 * normal(engine));
            cells << text << "\n";
        }
    }
    std::string libname() const { return "libname d '" + folder.path.string() + "';\n"; }
};

const AxisData& axis_data()
{
    static const AxisData data;
    return data;
}

struct Program {
    std::string name;
    std::string statements;
};

// The four data sets, each drawn as a histogram, a Q-Q plot and a probability plot plain
// and rotated; and the comparative histograms.
std::vector<Program> programs()
{
    std::vector<Program> list;
    for (const char* data : {"big", "small", "tiny", "plain", "huge", "milli"})
        list.push_back({data, std::string("proc capability data=d.") + data +
                                  " noprint;\n  var x;\n  histogram x / normal;\n  qqplot x / normal(mu=est sigma=est);\n"
                                  "  probplot x / normal(mu=est sigma=est);\n  probplot x / normal(mu=est sigma=est) rotate;\nrun;\n"});
    // percents at a lognormal's quantiles: 0.0001 and 1 lie close together
    list.push_back({"percentile axes",
                    "proc capability data=d.plain noprint;\n  var x;\n"
                    "  qqplot x / lognormal(sigma=est theta=est zeta=est) pctlaxis(grid label='Percent');\n"
                    "  probplot x / lognormal(sigma=est theta=est zeta=est);\n"
                    "  probplot x / normal(mu=est sigma=est) rotate pctlminor;\n"
                    "  qqplot x / normal(mu=est sigma=est) pctlaxis(label='Percent') rotate;\nrun;\n"});
    // limits far from the data: the axes run out to 2E+9 and 3E+9 (to 1.5E-9 and 4E-9); the
    // last midpoint lies half a bar from the frame's right end, and a format of 14.2 gives
    // the copy of the data near 2.5e9 labels too wide for that half bar (2950000000.00)
    struct FarLimits {
        const char *data, *limits, *bins;
    };
    for (const FarLimits& f :
         {FarLimits{"giga", "lsl=2e9 usl=3e9", "midpoints=1.95e9 to 2.95e9 by 1e8 "},
          FarLimits{"gigaformat", "lsl=2e9 usl=3e9", "midpoints=2.05e9 to 2.95e9 by 1e8 "}, FarLimits{"tiny", "lsl=1.5e-9 usl=4e-9", ""}})
        list.push_back({std::string(f.data) + " between far limits",
                        std::string("proc capability data=d.") + f.data + " noprint;\n  var x;\n  spec " + f.limits +
                            ";\n  histogram x / " + f.bins +
                            "normal;\n  qqplot x / normal(mu=est sigma=est);\n"
                            "  probplot x / normal(mu=est sigma=est);\n  probplot x / normal(mu=est sigma=est) rotate;\nrun;\n"});
    // a lognormal's percentile axis on skewed data reaches 0.0001, its widest text
    list.push_back({"skewed percentile axes",
                    "proc capability data=d.skew noprint;\n  var x;\n"
                    "  qqplot x / lognormal(sigma=est zeta=est) pctlaxis(grid) rotate;\n"
                    "  qqplot x / lognormal(sigma=est zeta=est) pctlaxis(grid);\n"
                    "  probplot x / lognormal(sigma=est zeta=est) rotate;\nrun;\n"});
    list.push_back({"comparative 1x8",
                    "proc capability data=d.cells noprint;\n  var x;\n  spec lsl=24.97 usl=25.03;\n"
                    "  comphistogram x / class=g nrows=1 ncols=8;\nrun;\n"});
    list.push_back({"cdf 1x8",
                    "proc capability data=d.cells noprint;\n  var x;\n  class g;\n"
                    "  cdfplot x / normal nrows=1 ncols=8;\n  qqplot x / normal(mu=est sigma=est) nrows=1 ncols=8;\nrun;\n"});
    list.push_back({"comparative 6x5",
                    "proc capability data=d.cells noprint;\n  var x;\n  spec lsl=24.97 usl=25.03;\n"
                    "  comphistogram x / class=(a b) nrows=6 ncols=5;\nrun;\n"});
    return list;
}

// A tick label as drawn: its text, the number it reads as, and its box (device units or
// pixels, y downwards).
struct Label {
    std::string text;
    double value;
    double x0, y0, x1, y1;
};

// The number a text reads as, when the whole text is one.
bool number_of(const std::string& text, double* value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(*value);
}

// Labels grouped into the lines they stand on: a horizontal axis' labels share their
// middle height, a vertical axis' labels their right end.
std::vector<std::vector<Label>> axis_lines(const std::vector<Label>& labels, bool horizontal)
{
    std::vector<std::vector<Label>> lines;
    for (const Label& l : labels) {
        const double key = horizontal ? (l.y0 + l.y1) / 2 : l.x1;
        auto line = std::find_if(lines.begin(), lines.end(), [&](const std::vector<Label>& g) {
            const Label& f = g.front();
            return std::fabs((horizontal ? (f.y0 + f.y1) / 2 : f.x1) - key) < 0.5;
        });
        if (line == lines.end()) lines.push_back({l});
        else line->push_back(l);
    }
    return lines;
}

// What is wrong with the labels of one axis line: along it (left to right, or bottom to
// top) the values rise within a panel, and a value that does not rise starts the next
// panel's axis. Each panel's axis has two labels at least, all different, none within
// `gap` of another on its row (statistical graphs set crowded labels on rows in turn).
std::vector<std::vector<Label>> line_panels(std::vector<Label> line, bool horizontal)
{
    std::sort(line.begin(), line.end(),
              [&](const Label& a, const Label& b) { return horizontal ? a.x0 + a.x1 < b.x0 + b.x1 : a.y0 + a.y1 > b.y0 + b.y1; });
    std::vector<std::vector<Label>> panels{{line.front()}};
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i].value > panels.back().back().value) panels.back().push_back(line[i]);
        else panels.push_back({line[i]});
    }
    return panels;
}

std::vector<std::string> line_faults(const std::vector<Label>& line, bool horizontal, double gap)
{
    std::vector<std::string> faults;
    if (line.size() < 2) return faults;  // a lone number is no axis
    const std::vector<std::vector<Label>> panels = line_panels(line, horizontal);
    for (const std::vector<Label>& p : panels) {
        std::string texts;
        for (const Label& l : p) texts += " '" + l.text + "'";
        if (p.size() < 2) faults.push_back("an axis with one label:" + texts);
        for (std::size_t i = 1; i < p.size(); ++i)
            for (std::size_t j = 0; j < i; ++j) {
                if (p[i].text == p[j].text) faults.push_back("'" + p[i].text + "' twice along one axis:" + texts);
                const bool one_row = horizontal ? std::fabs(p[i].y0 + p[i].y1 - p[j].y0 - p[j].y1) < 1 : true;
                const double apart =
                    horizontal ? std::max(p[i].x0 - p[j].x1, p[j].x0 - p[i].x1) : std::max(p[i].y0 - p[j].y1, p[j].y0 - p[i].y1);
                if (one_row && apart < gap) faults.push_back("'" + p[j].text + "' and '" + p[i].text + "' touch:" + texts);
            }
    }
    return faults;
}

std::vector<std::string> label_faults(const std::vector<std::vector<Label>>& horizontal, const std::vector<Label>& vertical, double width,
                                      double height, double gap)
{
    std::vector<std::string> faults;
    // every label on the page, a lone one too (a percent text left of the page's edge)
    auto on_page = [&](const Label& l) {
        if (l.x0 < -0.5 || l.y0 < -0.5 || l.x1 > width + 0.5 || l.y1 > height + 0.5) faults.push_back("'" + l.text + "' leaves the page");
    };
    for (const auto& line : horizontal) std::for_each(line.begin(), line.end(), on_page);
    std::for_each(vertical.begin(), vertical.end(), on_page);
    for (const auto& line : horizontal)
        for (const std::string& f : line_faults(line, true, gap)) faults.push_back(f);
    for (const auto& line : axis_lines(vertical, false))
        for (const std::string& f : line_faults(line, false, 0)) faults.push_back(f);
    return faults;
}

std::string joined(const std::vector<std::string>& faults)
{
    std::string all;
    for (std::size_t i = 0; i < faults.size() && i < 10; ++i) all += "\n  " + faults[i];
    if (faults.size() > 10) all += "\n  ... " + std::to_string(faults.size() - 10) + " more";
    return all;
}

// The box of a recorded device text: its outline path.
Label device_label(const Primitive& p, double value)
{
    const std::vector<double>& path = p.paths.at(1);
    Label l{p.text, value, path.at(0), path.at(1), path.at(0), path.at(1)};
    for (std::size_t k = 0; k + 1 < path.size(); k += 2) {
        l.x0 = std::min(l.x0, path[k]);
        l.x1 = std::max(l.x1, path[k]);
        l.y0 = std::min(l.y0, path[k + 1]);
        l.y1 = std::max(l.y1, path[k + 1]);
    }
    return l;
}

// The texts of a recorded device page: the numbers of the horizontal axes (rows of them,
// a second row just below the first joined to it) and of the vertical ones (numbers alone
// on their height), and the other texts (axis labels).
struct DevicePage {
    std::vector<std::vector<Label>> lines;
    std::vector<Label> across, vertical, others;
};

DevicePage device_page(const qelhost::GraphSegment& page)
{
    DevicePage d;
    std::vector<Label> horizontal;
    for (const Primitive& p : page.primitives) {
        if (p.kind != PrimitiveKind::text || p.text.empty() || !p.fill || p.call == "ggldraw" || p.paths.size() < 2) continue;
        double value = 0;
        const bool number = number_of(p.text, &value);
        const Label l = device_label(p, value);
        if (number && std::fabs(p.angle) < 1) horizontal.push_back(l);
        else d.others.push_back(l);
    }
    // a line of numbers one above the other is a vertical axis
    for (const auto& line : axis_lines(horizontal, true)) {
        if (line.size() == 1) {
            d.vertical.push_back(line.front());
            continue;
        }
        // a second row of values just below the first belongs to the same axis
        const double middle = (line.front().y0 + line.front().y1) / 2, size = line.front().y1 - line.front().y0;
        auto row = std::find_if(d.lines.begin(), d.lines.end(), [&](const std::vector<Label>& l) {
            return std::fabs((l.front().y0 + l.front().y1) / 2 - middle) < 1.5 * size;
        });
        if (row == d.lines.end()) d.lines.push_back(line);
        else row->insert(row->end(), line.begin(), line.end());
        d.across.insert(d.across.end(), line.begin(), line.end());
    }
    return d;
}

TEST(AxisLabels, DeviceAxesLabelEveryPanelWithDistinctClearNumbers)
{
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        qeltest::ProgramRun run(axis_data().libname() + program.statements, qelhost::GraphicsMode::device);
        EXPECT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        EXPECT_FALSE(pages.empty());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const DevicePage d = device_page(*pages[i]);
            const double w = pages[i]->page.width, h = pages[i]->page.height;
            // half a digit's width between neighbours along a horizontal axis
            const double gap = 0.25 * (d.across.empty() ? 0 : (d.across.front().y1 - d.across.front().y0));
            std::vector<std::string> faults = label_faults(d.lines, d.vertical, w, h, gap);
            // no other text (an axis label) over a tick label
            for (const Label& t : d.others)
                for (const std::vector<Label>* list : {&d.across, &d.vertical})
                    for (const Label& l : *list)
                        if (t.x0 < l.x1 - 0.5 && l.x0 < t.x1 - 0.5 && t.y0 < l.y1 - 0.5 && l.y0 < t.y1 - 0.5)
                            faults.push_back("'" + t.text + "' over the tick label '" + l.text + "'");
            EXPECT_TRUE(faults.empty()) << "page " << i + 1 << " (" << pages[i]->entry_name << "):" << joined(faults);
            // six rows too short for a vertical label each: one for the column
            if (program.name == "comparative 6x5") {
                EXPECT_EQ(std::count_if(d.others.begin(), d.others.end(), [](const Label& l) { return l.text == "Percent"; }), 1);
            }
        }
    }
}

// Eight panels side by side of data near 2.5e9 with a spread of 8e5: a tick value
// (2.4980E+9) is wider than a panel, so the values of neighbouring panels on one row would
// run together. Along each row no two values touch, and the row of panels still reads at
// least one value per panel and two different values in all.
TEST(AxisLabels, DeviceValuesWiderThanAPanelKeepClearOfTheNeighboursValues)
{
    qeltest::TempFolder folder;
    {
        std::mt19937 engine(11);
        std::normal_distribution<double> normal(0, 1);
        std::ofstream lots(folder.path / "lots.csv");
        lots << "lot,x\n";
        char text[64];
        for (int i = 0; i < 120; ++i) {
            std::snprintf(text, sizeof text, "%d,%.1f", i % 8 + 1, 2.5e9 + 8e5 * normal(engine));
            lots << text << "\n";
        }
    }
    qeltest::ProgramRun run("libname d '" + folder.path.string() +
                                "';\nproc capability data=d.lots noprint;\n  spec lsl=2.498e9 target=2.5e9 usl=2.502e9;\n"
                                "  comphistogram x / class=lot normal nrows=1 ncols=8;\n  inset mean std / pos=ne;\nrun;\n",
                            qelhost::GraphicsMode::device);
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(pages.size(), 1u);
    // the tick values (the cells' numbers and the inset's are other texts)
    std::vector<Label> values = device_page(*pages.front()).across;
    values.erase(std::remove_if(values.begin(), values.end(), [](const Label& l) { return l.text.find("E+9") == std::string::npos; }),
                 values.end());
    ASSERT_FALSE(values.empty());
    const double gap = 0.25 * (values.front().y1 - values.front().y0);
    std::vector<std::string> faults;
    std::vector<std::string> texts;
    for (const auto& row : axis_lines(values, true)) {
        std::vector<Label> sorted = row;
        std::sort(sorted.begin(), sorted.end(), [](const Label& a, const Label& b) { return a.x0 < b.x0; });
        for (std::size_t i = 1; i < sorted.size(); ++i)
            if (sorted[i].x0 - sorted[i - 1].x1 < gap) faults.push_back("'" + sorted[i - 1].text + "' and '" + sorted[i].text + "' touch");
    }
    for (const Label& l : values) texts.push_back(l.text);
    std::sort(texts.begin(), texts.end());
    EXPECT_TRUE(faults.empty()) << joined(faults);
    EXPECT_GE(values.size(), 8u);
    EXPECT_GE(std::unique(texts.begin(), texts.end()) - texts.begin(), 2);
}

// An inset box drawn over tick values (a long box at the frame's right reaching below the
// plot, the box of the bottom panel of a column of eight) hides none in part: a value it
// would cover is not drawn, and the axis keeps two values at least.
TEST(AxisLabels, DeviceTickValuesUnderAnInsetBoxAreLeftOut)
{
    const std::string limits = "  spec lsl=24.97 target=25 usl=25.03;\n";
    const std::string programs[] = {
        "proc capability data=d.plain noprint;\n" + limits +
            "  histogram x / normal;\n"
            "  inset n mean std min max range median q1 q3 qrange p1 p5 p10 p90 p95 p99\n"
            "        cp cpk cpl cpu cpm k lsl usl target pctlss pctgtr mode / pos=ne header='All';\nrun;\n",
        "proc capability data=d.cells noprint;\n  var x;\n" + limits +
            "  comphistogram x / class=g normal nrows=8 ncols=1;\n  inset n mean std cpk / pos=ne;\nrun;\n",
    };
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        qeltest::ProgramRun run(axis_data().libname() + program, qelhost::GraphicsMode::device);
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        // the inset bodies: rectangles filled in mode 3, in the texts' units
        std::vector<Label> boxes;
        for (const Primitive& p : pages.front()->primitives) {
            if (p.kind != PrimitiveKind::rectangle || p.call != "ggfill" || p.arguments.size() < 6 || p.arguments[5] != 3 ||
                p.paths.empty())
                continue;
            const std::vector<double>& path = p.paths.front();
            Label box{"inset", 0, path.at(0), path.at(1), path.at(0), path.at(1)};
            for (std::size_t k = 0; k + 1 < path.size(); k += 2) {
                box.x0 = std::min(box.x0, path[k]);
                box.x1 = std::max(box.x1, path[k]);
                box.y0 = std::min(box.y0, path[k + 1]);
                box.y1 = std::max(box.y1, path[k + 1]);
            }
            boxes.push_back(box);
        }
        ASSERT_FALSE(boxes.empty());
        const DevicePage d = device_page(*pages.front());
        // the horizontal axis' values: the lowest line of numbers
        const auto lowest = std::max_element(d.lines.begin(), d.lines.end(), [](const std::vector<Label>& a, const std::vector<Label>& b) {
            return a.front().y0 < b.front().y0;
        });
        ASSERT_NE(lowest, d.lines.end());
        EXPECT_GE(lowest->size(), 2u);
        for (const Label& value : *lowest)
            for (const Label& box : boxes)
                EXPECT_FALSE(value.x0 < box.x1 && box.x0 < value.x1 && value.y0 < box.y1 && box.y0 < value.y1)
                    << "'" << value.text << "' under an inset box";
    }
}

// The decimals a label shows (of its mantissa in E notation).
int shown_decimals(const std::string& text)
{
    const std::string mantissa = text.substr(0, text.find('E'));
    const std::size_t point = mantissa.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
}

// The labels of one linear device axis share one form: all plain or all in E notation,
// with one count of decimals ("3.0E-9 3.5E-9", "1.5 2.0"); 0 alone is written 0. A percent
// axis (its values do not step evenly) writes each percent as it is. Plain digits that
// E notation writes shorter are not used: the axes of values near 2.5e9 are in E notation.
TEST(AxisLabels, DeviceLinearAxisLabelsShareOneForm)
{
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        qeltest::ProgramRun run(axis_data().libname() + program.statements, qelhost::GraphicsMode::device);
        ASSERT_EQ(run.status, 0) << run.log.str();
        int axes = 0;
        for (const qelhost::GraphSegment* page : qeltest::rendered_segments(run.session.graphics())) {
            const DevicePage d = device_page(*page);
            std::vector<std::vector<Label>> panels;
            for (const auto& line : d.lines)
                for (const auto& panel : line_panels(line, true)) panels.push_back(panel);
            for (const auto& line : axis_lines(d.vertical, false))
                for (const auto& panel : line_panels(line, false)) panels.push_back(panel);
            for (const std::vector<Label>& panel : panels) {
                if (panel.size() < 3) continue;
                const double step = panel[1].value - panel[0].value;
                bool even = true;
                for (std::size_t k = 1; k < panel.size(); ++k)
                    even = even && std::fabs(panel[k].value - panel[k - 1].value - step) <= 1e-6 * std::fabs(step);
                if (!even) continue;
                ++axes;
                std::string texts;
                for (const Label& l : panel) texts += " '" + l.text + "'";
                const Label* model = nullptr;
                bool one_form = true, exponent_where_plain_is_long = true;
                for (const Label& l : panel) {
                    if (l.text == "0") continue;
                    if (model == nullptr) model = &l;
                    const bool exponent = l.text.find('E') != std::string::npos;
                    one_form = one_form && exponent == (model->text.find('E') != std::string::npos) &&
                               shown_decimals(l.text) == shown_decimals(model->text);
                    // (a variable's own format is kept as it is)
                    if (std::fabs(l.value) >= 1e9 && program.name == "giga between far limits")
                        exponent_where_plain_is_long = exponent_where_plain_is_long && exponent;
                }
                EXPECT_TRUE(one_form) << page->entry_name << ":" << texts;
                EXPECT_TRUE(exponent_where_plain_is_long) << page->entry_name << ":" << texts;
            }
        }
        EXPECT_GT(axes, 0);
    }
}

// The box of a statistical graph's text: its measured width along the baseline, from the
// descent to the ascent of the font (upright texts only: tick values are).
Label scene_label(const Primitive& p, double value)
{
    const double x = p.paths.at(0).at(0), y = p.paths.at(0).at(1), s = p.font_size;
    return {p.text, value, x, y - 0.76 * s, x + p.width, y + 0.24 * s};
}

TEST(AxisLabels, StatisticalAxesLabelEveryPanelWithDistinctClearNumbers)
{
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        qeltest::ProgramRun run(axis_data().libname() + program.statements, qelhost::GraphicsMode::stat);
        EXPECT_EQ(run.status, 0) << run.log.str();
        const auto records = run.graph_records();
        EXPECT_FALSE(records.empty());
        for (const qelhost::GraphRecord* g : records) {
            qelhost::Scene scene;
            std::vector<qelhost::GraphNote> notes;
            ASSERT_TRUE(qelhost::build_graph_scene(*g, &scene, &notes));
            std::vector<Label> bottom, top, vertical;
            std::vector<std::string> faults;
            for (const qelhost::SceneItem& item : scene.items) {
                if (item.kind != qelhost::SceneItemKind::shape || item.shape.kind != PrimitiveKind::text) continue;
                const bool across = item.css_class == "tick-value x" || item.css_class == "tick-value top";
                if (!across && item.css_class != "tick-value y" && item.css_class != "tick-value right") continue;
                double value = 0;
                if (!number_of(item.shape.text, &value)) {
                    faults.push_back("the tick value '" + item.shape.text + "' is not a number");
                    continue;
                }
                (!across ? vertical : item.css_class == "tick-value x" ? bottom : top).push_back(scene_label(item.shape, value));
            }
            for (const std::string& f : label_faults({bottom, top}, vertical, scene.width, scene.height, 2)) faults.push_back(f);
            EXPECT_TRUE(faults.empty()) << g->template_path << ":" << joined(faults);
        }
    }
}

// The listing's character plots: each horizontal axis' labels (the line under its line of
// ticks) and each plot's vertical labels (left of the axis' ticks) are numbers that differ.
TEST(AxisLabels, CharacterAxesLabelWithDistinctNumbers)
{
    for (const Program& program : programs()) {
        if (program.name.find(' ') != std::string::npos) continue;  // the four data sets' plots only
        SCOPED_TRACE(program.name);
        qeltest::ProgramRun run(axis_data().libname() + program.statements, qelhost::GraphicsMode::none);
        EXPECT_EQ(run.status, 0) << run.log.str();
        std::istringstream listing(run.listing.str());
        std::vector<std::string> lines;
        for (std::string line; std::getline(listing, line);) lines.push_back(line);
        std::vector<std::string> faults;
        std::vector<std::string> vertical;
        int axes = 0;
        auto distinct = [&](const std::vector<std::string>& labels, const char* which) {
            for (std::size_t i = 0; i < labels.size(); ++i)
                for (std::size_t j = i + 1; j < labels.size(); ++j)
                    if (labels[i] == labels[j]) faults.push_back(std::string(which) + " label '" + labels[i] + "' twice");
        };
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string& line = lines[i];
            const std::size_t first = line.find_first_not_of(' ');
            // a vertical label: a number, a blank and the axis' tick
            if (first != std::string::npos) {
                const std::size_t end = line.find(' ', first);
                double value = 0;
                if (end != std::string::npos && end + 1 < line.size() && line[end + 1] == '+' &&
                    number_of(line.substr(first, end - first), &value))
                    vertical.push_back(line.substr(first, end - first));
            }
            // the line of horizontal ticks: dashes and pluses only
            const bool axis_line =
                first != std::string::npos && line.find("-+-") != std::string::npos && line.find_first_not_of(" -+|") == std::string::npos;
            if (!axis_line) continue;
            ++axes;
            std::istringstream words(lines[i + 1]);
            std::vector<std::string> labels;
            for (std::string word; words >> word;) {
                double value = 0;
                if (!number_of(word, &value)) faults.push_back("the tick label '" + word + "' is not a number");
                labels.push_back(word);
            }
            if (labels.size() < 2) faults.push_back("an axis with fewer than two labels: '" + lines[i + 1] + "'");
            distinct(labels, "horizontal");
            distinct(vertical, "vertical");
            vertical.clear();
        }
        EXPECT_EQ(axes, 4);
        EXPECT_TRUE(faults.empty()) << joined(faults);
    }
}

// Legend numbers keep the digits the README promises: up to 12 characters where 8 would
// give them only in E notation with fewer digits (a mean of 999999990 is not 1E+9).
TEST(AxisLabels, LegendNumbersKeepTheirDigitsInEveryMode)
{
    const std::string program =
        "proc capability data=d.big noprint;\n  var x;\n  histogram x / normal;\n"
        "  qqplot x / normal(mu=est sigma=est);\nrun;\n";
    auto check = [](const std::string& text) {
        if (text.find("Mu=") == std::string::npos) return;
        EXPECT_NE(text.find("Mu=9999999"), std::string::npos) << text;
        EXPECT_EQ(text.find("E+"), std::string::npos) << text;
    };
    {
        qeltest::ProgramRun run(axis_data().libname() + program, qelhost::GraphicsMode::stat);
        int seen = 0;
        for (const qelhost::GraphRecord* g : run.graph_records()) {
            qelhost::Scene scene;
            std::vector<qelhost::GraphNote> notes;
            ASSERT_TRUE(qelhost::build_graph_scene(*g, &scene, &notes));
            for (const qelhost::SceneItem& item : scene.items)
                if (item.kind == qelhost::SceneItemKind::shape && item.css_class == "legend-text") {
                    check(item.shape.text);
                    seen += item.shape.text.find("Mu=") != std::string::npos;
                }
        }
        EXPECT_EQ(seen, 2);
    }
    {
        qeltest::ProgramRun run(axis_data().libname() + program, qelhost::GraphicsMode::device);
        int seen = 0;
        for (const qelhost::GraphSegment* page : qeltest::rendered_segments(run.session.graphics()))
            for (const Primitive& p : page->primitives)
                if (p.kind == PrimitiveKind::text && p.call == "ggldraw") {
                    check(p.text);
                    seen += p.text.find("Mu=") != std::string::npos;
                }
        EXPECT_EQ(seen, 2);
    }
    {
        qeltest::ProgramRun run(axis_data().libname() + program, qelhost::GraphicsMode::none);
        std::istringstream listing(run.listing.str());
        int seen = 0;
        for (std::string line; std::getline(listing, line);)
            if (line.find("Mu=") != std::string::npos) {
                check(line);
                ++seen;
            }
        EXPECT_EQ(seen, 1);  // the Q-Q plot's line
    }
}

// One picture writes its numbers in one form, the system's: the limits in the legend as
// the axis beside them (4E-9 and 1.5E+9, not 4e-09 or 1500000000), an exponent without
// leading zeros in every mode (E-9, not E-09), and no number in printf's own forms (a
// kernel's bandwidth near 1e-10 included).
TEST(AxisLabels, NumbersOfOnePictureShareTheSystemsForm)
{
    struct Case {
        const char* data;
        const char* spec;
        const char* lsl;  // the legend's texts
        const char* usl;
    };
    const Case cases[] = {
        {"tiny", "lsl=1.5e-9 usl=4e-9", "LSL = 1.5E-9", "USL = 4E-9"},
        {"big", "lsl=999999950 usl=1.5e9", "LSL = 999999950", "USL = 1.5E+9"},
        {"plain", "lsl=24.975 usl=25.0125", "LSL = 24.975", "USL = 25.0125"},
    };
    // a number in printf's forms (4e-09) or an exponent with a leading zero (E-09)
    const std::regex foreign("[0-9]e[-+]?[0-9]|E[-+]?0[0-9]");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const std::string program = std::string("proc capability data=d.") + c.data + " noprint;\n  var x;\n  spec " + c.spec +
                                    ";\n  histogram x / normal kernel;\n  qqplot x / normal(mu=est sigma=est) pctlaxis;\nrun;\n";
        for (const qelhost::GraphicsMode mode : {qelhost::GraphicsMode::stat, qelhost::GraphicsMode::device}) {
            qeltest::ProgramRun run(axis_data().libname() + program, mode);
            ASSERT_EQ(run.status, 0) << run.log.str();
            std::vector<std::string> texts;
            if (mode == qelhost::GraphicsMode::stat) {
                for (const qelhost::GraphRecord* g : run.graph_records()) {
                    qelhost::Scene scene;
                    std::vector<qelhost::GraphNote> notes;
                    ASSERT_TRUE(qelhost::build_graph_scene(*g, &scene, &notes));
                    for (const qelhost::SceneItem& item : scene.items)
                        if (item.kind == qelhost::SceneItemKind::shape && item.shape.kind == PrimitiveKind::text)
                            texts.push_back(item.shape.text);
                }
            } else {
                for (const qelhost::GraphSegment* page : qeltest::rendered_segments(run.session.graphics()))
                    for (const Primitive& p : page->primitives)
                        if (p.kind == PrimitiveKind::text) texts.push_back(p.text);
            }
            int limits = 0;
            for (const std::string& t : texts) {
                EXPECT_FALSE(std::regex_search(t, foreign)) << (mode == qelhost::GraphicsMode::stat ? "stat: " : "device: ") << t;
                limits += t == c.lsl || t == c.usl;
            }
            // both limits in the legend of both plots
            EXPECT_EQ(limits, 4) << (mode == qelhost::GraphicsMode::stat ? "stat" : "device");
        }
    }
}

}  // namespace
