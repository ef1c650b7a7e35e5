// The layout of device-graphics pages over awkward programs (long titles, footnotes and
// labels, long CLASS values, 40 CLASS levels, a wide-range axis, five curves, an inset at
// each position, limits at the ends of the axes, one observation, constant data): every
// page is read back from the recording and checked for texts that leave the page or their
// box, texts on top of each other, legends whose samples cannot tell two lines apart,
// limits and points on the frame, a title smaller than other texts and a legend that eats
// the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "tests/support/program_run.h"
#include "tests/support/recording.h"
#include "tests/support/test_paths.h"

namespace {

using qelhost::Primitive;
using qelhost::PrimitiveKind;

struct Box {
    double x0, y0, x1, y1;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    bool contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    bool holds(const Box& b, double slack) const
    {
        return b.x0 >= x0 - slack && b.x1 <= x1 + slack && b.y0 >= y0 - slack && b.y1 <= y1 + slack;
    }
};

bool overlap(const Box& a, const Box& b, double slack)
{
    return a.x0 + slack < b.x1 && b.x0 + slack < a.x1 && a.y0 + slack < b.y1 && b.y0 + slack < a.y1;
}

// The bounds of a path of x, y pairs.
Box bounds_of(const std::vector<double>& path)
{
    Box b{path.at(0), path.at(1), path.at(0), path.at(1)};
    for (std::size_t k = 0; k + 1 < path.size(); k += 2)
        b = {std::min(b.x0, path[k]), std::min(b.y0, path[k + 1]), std::max(b.x1, path[k]), std::max(b.y1, path[k + 1])};
    return b;
}

Box text_box(const Primitive& p) { return bounds_of(p.paths.at(1)); }

std::string describe(const Box& b)
{
    char text[96];
    std::snprintf(text, sizeof text, "[%.1f, %.1f .. %.1f, %.1f]", b.x0, b.y0, b.x1, b.y1);
    return text;
}

// A straight line of the drawing (not a legend sample), device units.
struct Line {
    double x0, y0, x1, y1;
    qelhost::Rgb colour;
    bool vertical() const { return std::fabs(x1 - x0) < 0.01 && std::fabs(y1 - y0) > 0.01; }
    bool horizontal() const { return std::fabs(y1 - y0) < 0.01 && std::fabs(x1 - x0) > 0.01; }
};

// What one recorded page shows, sorted for the checks.
struct Page {
    const qelhost::GraphSegment* segment = nullptr;
    std::vector<std::pair<std::size_t, const Primitive*>> inset_bodies;  // with their place in the drawing order
    std::vector<const Primitive*> texts, legend_samples, legend_texts, markers;
    std::vector<Line> lines;
    std::vector<Box> boxes;  // rectangles drawn as four lines (frames, panel labels) and inset bodies
};

bool near(double a, double b) { return std::fabs(a - b) < 0.05; }

Page read_page(const qelhost::GraphSegment& segment)
{
    Page page;
    page.segment = &segment;
    std::size_t index = 0;
    for (const Primitive& p : segment.primitives) {
        const std::size_t at = index++;
        if (p.call == "ggldraw") {
            if (p.kind == PrimitiveKind::text) page.legend_texts.push_back(&p);
            else if (p.kind == PrimitiveKind::line) page.legend_samples.push_back(&p);
            continue;
        }
        if (p.kind == PrimitiveKind::text && !p.text.empty() && p.fill) page.texts.push_back(&p);
        if (p.kind == PrimitiveKind::line && p.call == "ggdraw" && !p.paths.empty() && p.paths[0].size() == 4) {
            const std::vector<double>& s = p.paths[0];
            page.lines.push_back({std::min(s[0], s[2]), std::min(s[1], s[3]), std::max(s[0], s[2]), std::max(s[1], s[3]), p.colour});
        }
        // inset bodies (and other boxes filled in mode 3)
        if (p.kind == PrimitiveKind::rectangle && p.call == "ggfill" && p.arguments.size() > 5 && p.arguments[5] == 3 && !p.paths.empty()) {
            page.inset_bodies.push_back({at, &p});
            page.boxes.push_back(bounds_of(p.paths[0]));
        }
    }
    page.markers = qeltest::primitives_of(segment, PrimitiveKind::marker);
    // boxes of four lines: two vertical sides of one span joined by two horizontal ones
    // (dark lines only: frames and label boxes are drawn in the axis colour, limit and
    // reference lines in colours of their own)
    std::vector<const Line*> vertical, horizontal;
    for (const Line& l : page.lines) {
        if (l.colour[0] + l.colour[1] + l.colour[2] > 3 * 64) continue;
        if (l.vertical()) vertical.push_back(&l);
        if (l.horizontal()) horizontal.push_back(&l);
    }
    auto has_side = [&](double y, double x0, double x1) {
        return std::any_of(horizontal.begin(), horizontal.end(),
                           [&](const Line* h) { return near(h->y0, y) && h->x0 <= x0 + 0.05 && h->x1 >= x1 - 0.05; });
    };
    for (std::size_t i = 0; i < vertical.size(); ++i)
        for (std::size_t j = 0; j < vertical.size(); ++j) {
            const Line& a = *vertical[i];
            const Line& b = *vertical[j];
            if (!(b.x0 > a.x0 + 0.5) || !near(a.y0, b.y0) || !near(a.y1, b.y1)) continue;
            if (has_side(a.y0, a.x0, b.x0) && has_side(a.y1, a.x0, b.x0)) page.boxes.push_back({a.x0, a.y0, b.x0, a.y1});
        }
    return page;
}

// The smallest box holding the point, or null.
const Box* box_at(const Page& page, double x, double y)
{
    const Box* best = nullptr;
    for (const Box& b : page.boxes)
        if (b.contains(x, y) && (best == nullptr || b.width() * b.height() < best->width() * best->height())) best = &b;
    return best;
}

bool limit_colour(const qelhost::Rgb& c) { return c == qelhost::Rgb{178, 34, 34} || c == qelhost::Rgb{34, 120, 60}; }

// Everything the layout promises, for one page; the failures as text (empty: none).
std::vector<std::string> layout_faults(const Page& page)
{
    std::vector<std::string> faults;
    const double w = page.segment->page.width, h = page.segment->page.height;
    const Box whole{0, 0, w, h};
    constexpr double slack = 0.5;  // device units
    // texts stay on the page and in the box they start in, and never on each other
    for (std::size_t i = 0; i < page.texts.size(); ++i) {
        const Primitive& t = *page.texts[i];
        const Box b = text_box(t);
        if (!whole.holds(b, slack))
            faults.push_back("text '" + t.text + "' leaves the page " + describe(b) + " (angle " +
                             std::to_string(static_cast<int>(t.angle)) + ")");
        const Box* in = box_at(page, (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
        if (in != nullptr && !in->holds(b, slack))
            faults.push_back("text '" + t.text + "' " + describe(b) + " leaves its box " + describe(*in));
        for (std::size_t j = i + 1; j < page.texts.size(); ++j)
            if (overlap(b, text_box(*page.texts[j]), slack))
                faults.push_back("texts '" + t.text + "' and '" + page.texts[j]->text + "' overlap");
        if (t.text.size() >= 2 && (t.text[0] == '.' || (t.text[0] == '-' && t.text[1] == '.')) &&
            std::isdigit(static_cast<unsigned char>(t.text.back())))
            faults.push_back("number '" + t.text + "' without its leading zero");
    }
    // every text, the legend's too, at 7 points at least
    const double least = 7.0 / 72 * page.segment->page.units_per_inch - 0.05;
    for (const std::vector<const Primitive*>* list : {&page.texts, &page.legend_texts})
        for (const Primitive* t : *list)
            if (t->font_size < least)
                faults.push_back("text '" + t->text + "' at " + std::to_string(t->font_size * 72 / page.segment->page.units_per_inch) +
                                 " points");
    // the first title keeps clear of the page's top edge
    if (!page.texts.empty() && page.texts[0]->justification == 4 && text_box(*page.texts[0]).y0 < 0.1 * h &&
        text_box(*page.texts[0]).y0 < 0.2 * page.texts[0]->font_size)
        faults.push_back("the title '" + page.texts[0]->text + "' touches the page's top");
    // the title (the first text of the page, centred at the top) is the largest
    if (!page.texts.empty() && page.texts[0]->justification == 4 && text_box(*page.texts[0]).y0 < 0.1 * h) {
        const double title = page.texts[0]->font_size;
        for (const Primitive* t : page.texts)
            if (t->font_size > title + 1e-9) faults.push_back("'" + t->text + "' is larger than the title");
    }
    // legend: whole on the page, a fifth of its height at most (half at the least size), and no two entries alike unless
    // they are the two specification limits
    if (!page.legend_texts.empty()) {
        Box legend = text_box(*page.legend_texts[0]);
        for (const Primitive* t : page.legend_texts) {
            const Box b = text_box(*t);
            if (!whole.holds(b, slack)) faults.push_back("legend text '" + t->text + "' leaves the page");
            legend = {std::min(legend.x0, b.x0), std::min(legend.y0, b.y0), std::max(legend.x1, b.x1), std::max(legend.y1, b.y1)};
        }
        // a legend at the least readable size grows (the plot shrinks) before it leaves
        // an entry out: up to half the page
        const bool least_size = std::all_of(page.legend_texts.begin(), page.legend_texts.end(),
                                            [](const Primitive* t) { return t->font_size < 7.0 / 72 * 96 + 0.05; });
        if (legend.height() > (least_size ? 0.5 : 0.2) * h)
            faults.push_back("the legend takes " + std::to_string(static_cast<int>(100 * legend.height() / h)) + "% of the page height");
        const std::size_t titled = page.legend_texts.size() > page.legend_samples.size() ? 1 : 0;
        for (std::size_t i = 0; i < page.legend_samples.size(); ++i)
            for (std::size_t j = i + 1; j < page.legend_samples.size(); ++j) {
                const Primitive& a = *page.legend_samples[i];
                const Primitive& b = *page.legend_samples[j];
                if (a.colour != b.colour || a.line_type != b.line_type || a.width != b.width) continue;
                const std::string ta = i + titled < page.legend_texts.size() ? page.legend_texts[i + titled]->text : "";
                const std::string tb = j + titled < page.legend_texts.size() ? page.legend_texts[j + titled]->text : "";
                if (ta.rfind("LSL", 0) == 0 && tb.rfind("USL", 0) == 0) continue;
                faults.push_back("legend entries '" + ta + "' and '" + tb + "' have the same sample");
            }
    }
    // limit lines lie inside their frame by 1% of it at least; so do the plotted points
    for (const Line& l : page.lines) {
        if (!limit_colour(l.colour)) continue;
        const Box* frame = box_at(page, (l.x0 + l.x1) / 2, (l.y0 + l.y1) / 2);
        if (frame == nullptr) {
            faults.push_back("a limit line outside any frame");
            continue;
        }
        if (l.vertical() && std::min(l.x0 - frame->x0, frame->x1 - l.x0) < 0.01 * frame->width())
            faults.push_back("a limit line at x " + std::to_string(l.x0) + " on the frame " + describe(*frame));
        if (l.horizontal() && std::min(l.y0 - frame->y0, frame->y1 - l.y0) < 0.01 * frame->height())
            faults.push_back("a limit line at y " + std::to_string(l.y0) + " on the frame " + describe(*frame));
    }
    // insets: on a filled background, and no line drawn over them afterwards
    for (const auto& [at, body] : page.inset_bodies) {
        if (!body->fill) faults.push_back("an inset without a background");
        const Box b = bounds_of(body->paths[0]);
        const Box inner{b.x0 + 1, b.y0 + 1, b.x1 - 1, b.y1 - 1};
        std::size_t index = 0;
        for (const Primitive& p : page.segment->primitives) {
            if (index++ <= at || (p.kind != PrimitiveKind::line && p.kind != PrimitiveKind::polyline)) continue;
            for (const std::vector<double>& path : p.paths) {
                bool inside = false, outside = false;
                for (std::size_t k = 0; k + 1 < path.size(); k += 2) (inner.contains(path[k], path[k + 1]) ? inside : outside) = true;
                if (inside && outside) faults.push_back("a line runs into the inset " + describe(b) + " after it was drawn");
            }
        }
    }
    for (const Primitive* m : page.markers) {
        const double x = m->arguments.at(0) / 100 * w, y = (1 - m->arguments.at(1) / 100) * h;
        const Box* frame = box_at(page, x, y);
        if (frame == nullptr) continue;  // clipped away
        if (std::min(x - frame->x0, frame->x1 - x) < 0.01 * frame->width() ||
            std::min(y - frame->y0, frame->y1 - y) < 0.01 * frame->height())
            faults.push_back("a point at " + std::to_string(x) + ", " + std::to_string(y) + " on the frame " + describe(*frame));
    }
    return faults;
}

// A data folder of its own for the awkward programs (library D).
struct AwkwardData {
    qeltest::TempFolder folder;
    AwkwardData()
    {
        // the example's bores: five lots, the diameter with limits at the ends of its bins
        std::ifstream example(std::string(QEL_SOURCE_DIR) + "/examples/data/bores.csv");
        std::string header, line;
        std::getline(example, header);
        std::ofstream bores(folder.path / "bores.csv"), named(folder.path / "named.csv");
        bores << header << "\n";
        named << "machine,diameter\n";
        const char* machines[5] = {"Lathe-A with the new spindle", "\"Lathe-B (old spindle, second shift)\"", "Lathe-C", "Lathe-C",
                                   "Lathe-A with the new spindle"};
        while (std::getline(example, line)) {
            bores << line << "\n";
            std::istringstream fields(line);
            std::string lot, part, diameter;
            std::getline(fields, lot, ',');
            std::getline(fields, part, ',');
            std::getline(fields, diameter, ',');
            named << machines[(std::stoi(lot) - 1) % 5] << "," << diameter << "\n";
        }
        std::ofstream schema(folder.path / "named.schema");
        schema << "name,type,length,format,label\nmachine,char,40,,Machine that turned the bore\n"
               << "diameter,num,8,,\"Inner diameter of the machined bore at the mid-plane, measured in millimetres\"\n";
        // 40 lots of 8 values
        std::ofstream lots(folder.path / "lots40.csv");
        lots << "lot,x\n";
        for (int k = 1; k <= 40; ++k)
            for (int i = 0; i < 8; ++i)
                lots << "Lot" << (k < 10 ? "0" : "") << k << "," << 50 + 0.1 * k + ((i * 37 + k * 11) % 17 - 8) * 0.2 << "\n";
        // counts from 1e8 to 9e8
        std::ofstream wide(folder.path / "wide.csv");
        wide << "count\n";
        for (int i = 0; i < 60; ++i) wide << 100000000 + ((i * 7919) % 60) * 13500000 << "\n";
        // counts from 1e8 to 9e8 in two groups, with a format
        std::ofstream wide_groups(folder.path / "widegroups.csv");
        wide_groups << "g,count\n";
        for (int i = 0; i < 60; ++i) wide_groups << (i % 2 == 0 ? "A" : "B") << "," << 100000000 + ((i * 7919) % 60) * 13500000 << "\n";
        std::ofstream(folder.path / "widegroups.schema") << "name,type,length,format,label\ncount,num,8,BEST10.,\n";
        // one observation, and twenty equal values
        std::ofstream(folder.path / "one.csv") << "x\n25.003\n";
        std::ofstream constant(folder.path / "constant.csv");
        constant << "x\n";
        for (int i = 0; i < 20; ++i) constant << "25.000\n";
    }
    std::string libname() const { return "libname d '" + folder.path.string() + "';\n"; }
};

struct LayoutCase {
    std::string name;
    std::string program;
    int limit_lines = 0;  // limit lines the pages draw at least, all told
};

std::vector<LayoutCase> layout_cases()
{
    const std::string bores = "proc capability data=d.bores noprint;\n  var diameter;\n  spec lsl=24.98 target=25 usl=25.02;\n";
    std::vector<LayoutCase> cases = {
        {"the example's limits at the ends of the axes",
         bores + "  histogram diameter / normal;\n  cdfplot diameter / normal;\n  qqplot diameter / normal(mu=est sigma=est);\n"
                 "  probplot diameter / normal(mu=est sigma=est);\n  ppplot diameter / normal;\nrun;\n",
         12},
        {"a comparative histogram and Q-Q plot",
         bores + "  comphistogram diameter / class=lot normal nrows=5;\n  qqplot diameter / normal(mu=est sigma=est);\nrun;\n", 18},
        {"long title, footnote and label",
         "title 'A very long title for the capability study of the machined bores of the second plant, measured in three lots by two "
         "gauges';\n"
         "footnote 'A very long footnote that says where the data come from and who measured them and with which gauge, and when';\n"
         "proc capability data=d.named noprint;\n  var diameter;\n  spec lsl=24.98 target=25 usl=25.02;\n  histogram diameter / "
         "normal;\nrun;\ntitle;\nfootnote;\n",
         3},
        {"long CLASS values",
         "proc capability data=d.named noprint;\n  var diameter;\n  class machine;\n  spec lsl=24.98 target=25 usl=25.02;\n"
         "  histogram diameter / normal nrows=3;\n  cdfplot diameter / normal nrows=3;\nrun;\n",
         18},
        {"40 CLASS levels",
         "proc capability data=d.lots40 noprint;\n  var x;\n  class lot;\n  spec lsl=45 usl=55;\n  histogram x / normal nrows=10;\n"
         "  qqplot x / normal(mu=est sigma=est) nrows=5;\nrun;\n",
         160},
        {"a wide-range axis",
         "proc capability data=d.wide noprint;\n  var count;\n  spec usl=950000000;\n  histogram count / normal;\n  cdfplot count / "
         "normal;\n"
         "  qqplot count / normal(mu=est sigma=est);\nrun;\n",
         3},
        {"a wide-range axis in panels side by side",
         "proc capability data=d.widegroups noprint;\n  var count;\n  class g;\n  spec usl=950000000;\n  histogram count / normal "
         "ncols=2;\n"
         "  qqplot count / normal(mu=est sigma=est) ncols=2;\n  cdfplot count / normal ncols=2;\n  qqplot count / normal(mu=est sigma=est) "
         "rotate nrows=2;\nrun;\n",
         8},
        {"four titles, two footnotes and eight legend entries",
         "title1 'Capability study of the machined bores';\ntitle2 'Second plant, three lots';\ntitle3 'Gauges A and B';\n"
         "title4 'Measured in December';\n"
         "footnote1 'A very long footnote that says where the data come from and who measured them and with which gauge, and when, "
         "and why, and what was done with the parts afterwards, and by whom';\nfootnote2 'Short footnote';\n" +
             bores + "  histogram diameter / normal lognormal weibull gamma exponential kernel;\nrun;\ntitle;\nfootnote;\n",
         3},
        {"a long vertical label in upright letters",
         bores + "  histogram diameter / normal turnvlabels vaxislabel='Share of the bores measured in the three lots by the two "
                 "gauges of the plant (percent)';\n  qqplot diameter / normal(mu=est sigma=est) turnvlabels vaxislabel='Diameter of "
                 "the bores measured in the three lots by the two gauges (mm)';\nrun;\n",
         4},
        {"five curves",
         "proc capability data=d.bores noprint;\n  var flatness;\n  spec usl=0.015;\n"
         "  histogram flatness / normal lognormal weibull gamma exponential;\nrun;\n",
         1},
        {"one observation", "proc capability data=d.one noprint;\n  var x;\n  spec lsl=24.95 target=25 usl=25.05;\n  histogram x;\nrun;\n",
         3},
        {"constant data",
         "proc capability data=d.constant noprint;\n  var x;\n  spec lsl=24.95 target=25 usl=25.05;\n  histogram x;\nrun;\n", 3},
    };
    for (const char* position : {"nw", "n", "ne", "e", "se", "s", "sw", "w"}) {
        cases.push_back({std::string("an inset at ") + position,
                         bores + "  histogram diameter / normal;\n  inset n mean std cpk / pos=" + position +
                             " header='Summary';\n  qqplot diameter / normal(mu=est sigma=est);\n  inset mean std / pos=" + position +
                             ";\nrun;\n",
                         6});
    }
    return cases;
}

struct DeviceRun : qeltest::ProgramRun {
    explicit DeviceRun(const std::string& statements) : ProgramRun(statements, qelhost::GraphicsMode::device) {}
};

TEST(DeviceLayout, AwkwardProgramsKeepTextsLimitsAndPointsInPlace)
{
    const AwkwardData data;
    for (const LayoutCase& k : layout_cases()) {
        SCOPED_TRACE(k.name);
        DeviceRun run(data.libname() + k.program);
        EXPECT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        EXPECT_FALSE(pages.empty());
        int limit_lines = 0;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const Page page = read_page(*pages[i]);
            for (const Line& l : page.lines) limit_lines += limit_colour(l.colour) ? 1 : 0;
            const std::vector<std::string> faults = layout_faults(page);
            std::string all;
            for (std::size_t f = 0; f < faults.size() && f < 12; ++f) all += "\n  " + faults[f];
            if (faults.size() > 12) all += "\n  ... " + std::to_string(faults.size() - 12) + " more";
            EXPECT_TRUE(faults.empty()) << "page " << i + 1 << " (" << pages[i]->entry_name << "):" << all;
        }
        // every limit is drawn, in its own colour, so that its place can be checked
        EXPECT_GE(limit_lines, k.limit_lines);
    }
}

// The filled bars of a page (rectangles filled in mode 6), device boxes.
std::vector<Box> bars_of(const qelhost::GraphSegment& page)
{
    std::vector<Box> bars;
    for (const Primitive& p : page.primitives) {
        if (p.kind != PrimitiveKind::rectangle || p.call != "ggfill" || p.arguments.size() < 6 || p.arguments[5] != 6 || p.paths.empty())
            continue;
        bars.push_back(bounds_of(p.paths[0]));
    }
    return bars;
}

// Data that do not vary: twenty values of 25 with limits 24.95, 25, 25.05 span an axis over
// the limits, the three lines stand apart where their values are and the bar is drawn; a
// single observation without limits gets a bar a third of the frame wide, its midpoint
// labelled under it.
TEST(DeviceLayout, ConstantDataAndOneObservation)
{
    const AwkwardData data;
    {
        DeviceRun run(data.libname() +
                      "proc capability data=d.constant noprint;\n  var x;\n  spec lsl=24.95 target=25 usl=25.05;\n  histogram x;\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        const Page page = read_page(*pages[0]);
        std::vector<double> limits;
        for (const Line& l : page.lines)
            if (limit_colour(l.colour) && l.vertical()) limits.push_back(l.x0);
        ASSERT_EQ(limits.size(), 3u);
        std::sort(limits.begin(), limits.end());
        const Box* frame = box_at(page, limits[1], (page.lines[0].y0 + page.lines[0].y1) / 2);
        ASSERT_NE(frame, nullptr);
        EXPECT_GT(limits[1] - limits[0], 0.1 * frame->width()) << "the lines stand apart";
        EXPECT_NEAR(limits[1] - limits[0], limits[2] - limits[1], 0.5) << "where their values are";
        const std::vector<Box> bars = bars_of(*pages[0]);
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_LT(bars[0].x0, limits[1]);
        EXPECT_GT(bars[0].x1, limits[1]);
        EXPECT_LT(bars[0].width(), limits[2] - limits[0]);
    }
    {
        DeviceRun run(data.libname() + "proc capability data=d.one noprint;\n  var x;\n  histogram x;\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        const Page page = read_page(*pages[0]);
        const std::vector<Box> bars = bars_of(*pages[0]);
        ASSERT_EQ(bars.size(), 1u);
        const Box* frame = box_at(page, (bars[0].x0 + bars[0].x1) / 2, (bars[0].y0 + bars[0].y1) / 2);
        ASSERT_NE(frame, nullptr);
        EXPECT_NEAR(bars[0].width(), frame->width() / 3, 0.05 * frame->width());
        const Primitive* midpoint = nullptr;
        for (const Primitive* t : page.texts)
            if (t->text == "25.003") midpoint = t;
        ASSERT_NE(midpoint, nullptr) << "the bin's midpoint is labelled";
        const Box label = text_box(*midpoint);
        EXPECT_NEAR((label.x0 + label.x1) / 2, (bars[0].x0 + bars[0].x1) / 2, 1.0);
        EXPECT_GT(label.y0, bars[0].y1) << "under the bar";
    }
}

// One observation in a bin centred on the target: the axis names the bar's bin by its two
// ends, under the bar's edges, and writes no value inside it (the target's 25.00 would read
// as the observation's); where the bin is centred on the value itself, its midpoint is the
// label as before.
TEST(DeviceLayout, OneObservationsBarIsLabelledByItsBin)
{
    const AwkwardData data;
    struct Case {
        const char* name;
        const char* spec;
        std::vector<std::string> labels;  // the horizontal axis's values, left to right (or some of them)
        bool at_edges;
    };
    const Case cases[] = {
        {"all three limits", "  spec lsl=24.95 target=25 usl=25.05;\n", {"24.975", "25.025"}, true},
        {"the two limits", "  spec lsl=24.95 usl=25.05;\n", {"24.975", "25.025"}, true},
        {"no limits", "", {"25.003"}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DeviceRun run(data.libname() + "proc capability data=d.one noprint;\n  var x;\n" + k.spec + "  histogram x;\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        const Page page = read_page(*pages[0]);
        const std::vector<Box> bars = bars_of(*pages[0]);
        ASSERT_EQ(bars.size(), 1u);
        // the values on the first baseline under the bar
        std::vector<const Primitive*> values;
        for (const Primitive* t : page.texts)
            if (t->angle == 0 && text_box(*t).y0 > bars[0].y1 && std::isdigit(static_cast<unsigned char>(t->text[0])) &&
                (values.empty() || std::fabs(text_box(*t).y1 - text_box(*values[0]).y1) < 0.5))
                values.push_back(t);
        std::sort(values.begin(), values.end(), [](const Primitive* a, const Primitive* b) { return text_box(*a).x0 < text_box(*b).x0; });
        std::vector<std::string> texts;
        for (const Primitive* t : values) texts.push_back(t->text);
        if (k.at_edges) {
            EXPECT_EQ(texts, k.labels);
        } else {
            for (const std::string& label : k.labels) EXPECT_NE(std::find(texts.begin(), texts.end(), label), texts.end()) << label;
        }
        if (k.at_edges && values.size() == 2) {
            EXPECT_NEAR((text_box(*values[0]).x0 + text_box(*values[0]).x1) / 2, bars[0].x0, 1.0);
            EXPECT_NEAR((text_box(*values[1]).x0 + text_box(*values[1]).x1) / 2, bars[0].x1, 1.0);
        }
    }
}

// An inset case: a program with insets over data.
struct InsetCase {
    std::string name, program;
};

// Insets over the bores, whose bars and normal curve fill the plot: one at each position of
// full over a histogram, one in each panel of a comparative histogram at each position of
// comparative; and one over a single observation, at the top right.
std::vector<InsetCase> inset_cases(std::initializer_list<const char*> full, std::initializer_list<const char*> comparative)
{
    const std::string bores = "proc capability data=d.bores noprint;\n  var diameter;\n  spec lsl=24.98 target=25 usl=25.02;\n";
    std::vector<InsetCase> cases;
    for (const char* position : full)
        cases.push_back({std::string("full plot, ") + position, bores + "  histogram diameter / normal;\n  inset n mean std cpk / pos=" +
                                                                    position + " header='Summary';\nrun;\n"});
    for (const char* position : comparative)
        cases.push_back({std::string("comparative, ") + position,
                         bores + "  comphistogram diameter / class=lot normal nrows=5;\n  inset mean std / pos=" + position + ";\nrun;\n"});
    cases.push_back({"one observation",
                     "proc capability data=d.one noprint;\n  var x;\n  spec lsl=24.95 target=25 usl=25.05;\n"
                     "  histogram x / normal;\n  inset n mean / pos=ne;\nrun;\n"});
    return cases;
}

// Runs an inset case and checks its first page: an inset box that covers a bar, a point of
// a curve or a limit line is noted (431/977) once for the page, and one that covers none is
// not; the inset's text is 7 points at least; a percent axis ends at 100 at most.
void check_insets(const AwkwardData& data, const InsetCase& k)
{
    SCOPED_TRACE(k.name);
    DeviceRun run(data.libname() + k.program);
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    ASSERT_FALSE(pages.empty());
    const Page page = read_page(*pages[0]);
    ASSERT_FALSE(page.inset_bodies.empty());
    const std::vector<Box> bars = bars_of(*pages[0]);
    // clearly over something (a device unit inside), or clearly clear of everything (a unit outside)
    bool covers = false, near_something = false;
    for (const auto& [at, body] : page.inset_bodies) {
        const Box b = bounds_of(body->paths[0]);
        for (const Box& bar : bars) {
            covers = covers || overlap(b, bar, 1);
            near_something = near_something || overlap(b, bar, -1);
        }
        for (const Primitive& p : pages[0]->primitives) {
            if (p.kind != PrimitiveKind::polyline || limit_colour(p.colour)) continue;
            for (const std::vector<double>& path : p.paths)
                for (std::size_t i = 0; i + 1 < path.size(); i += 2) {
                    covers = covers || Box{b.x0 + 1, b.y0 + 1, b.x1 - 1, b.y1 - 1}.contains(path[i], path[i + 1]);
                    near_something = near_something || Box{b.x0 - 1, b.y0 - 1, b.x1 + 1, b.y1 + 1}.contains(path[i], path[i + 1]);
                }
        }
        for (const Line& l : page.lines)
            if (limit_colour(l.colour) && l.vertical() && l.y0 < b.y1 && l.y1 > b.y0) {
                covers = covers || (l.x0 > b.x0 + 1 && l.x0 < b.x1 - 1);
                near_something = near_something || (l.x0 > b.x0 - 1 && l.x0 < b.x1 + 1);
            }
    }
    // the note names a place that keeps the data clear (977) or says there is none (979)
    const int noted = run.count(431, 977) + run.count(431, 979);
    if (covers) {
        EXPECT_EQ(noted, 1) << "the covering note, once for the page: " << run.ids();
    } else if (!near_something) {
        EXPECT_EQ(noted, 0) << run.ids();
    }
    // the inset's texts: 7 points at least (device units are pixels at 96 per inch)
    for (const Primitive* t : page.texts)
        if (t->text == "Mean") EXPECT_GE(t->font_size, 7.0 / 72 * 96 - 0.05) << "the inset's text";
    // the percent axis: no tick value above 100
    for (const Primitive* t : page.texts) {
        const Box tb = text_box(*t);
        if (t->angle != 0 || bars.empty() || !(tb.x1 < bars[0].x0) || t->text.empty() ||
            !std::isdigit(static_cast<unsigned char>(t->text[0])) || t->text.find_first_not_of("0123456789.") != std::string::npos)
            continue;
        EXPECT_LE(std::stod(t->text), 100.0) << "a percent tick value";
    }
}

// Insets at every position, over a histogram whose bars and curve fill the plot, in the
// panels of a comparative histogram and over one observation: each box stays at its place
// with text of 7 points at least, and a box over the bars, a curve or a limit is noted once a page.
TEST(DeviceLayout, InsetsAtEveryPositionAreNotedWhereTheyCoverData)
{
    const AwkwardData data;
    const auto every = {"nw", "n", "ne", "e", "se", "s", "sw", "w"};
    for (const InsetCase& k : inset_cases(every, every)) check_insets(data, k);
}

// A limit far outside the data (9.99 to 10.02 with limits 9.99 and 11) makes hundreds of
// bins: the horizontal axis still carries at most fifteen ticks and values, no solid comb.
TEST(DeviceLayout, FarLimitGivesAFewTicksNotAComb)
{
    const qeltest::TempFolder folder;
    {
        std::ofstream far(folder.path / "far.csv");
        far << "x\n";
        for (int i = 0; i < 40; ++i) far << 9.99 + 0.03 * ((i * 7) % 40) / 39 << "\n";
    }
    DeviceRun run("libname d '" + folder.path.string() +
                  "';\nproc capability data=d.far noprint;\n  var x;\n  spec lsl=9.99 usl=11.0;\n  histogram x / normal;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(pages.size(), 1u);
    const Page page = read_page(*pages[0]);
    ASSERT_GT(bars_of(*pages[0]).size(), 3u);
    // ticks: short vertical lines hanging from one baseline; values: numbers on one baseline
    std::map<long, int> ticks, values;
    for (const Line& l : page.lines)
        if (l.vertical() && l.y1 - l.y0 < 15 && !limit_colour(l.colour)) ++ticks[std::lround(l.y0 * 10)];
    for (const Primitive* t : page.texts)
        if (!t->text.empty() && std::isdigit(static_cast<unsigned char>(t->text[0])) && t->angle == 0)
            ++values[std::lround(text_box(*t).y1)];
    int most_ticks = 0, most_values = 0;
    for (const auto& [y, n] : ticks) most_ticks = std::max(most_ticks, n);
    for (const auto& [y, n] : values) most_values = std::max(most_values, n);
    EXPECT_LE(most_ticks, 16);
    EXPECT_LE(most_values, 16);
    EXPECT_GE(most_values, 5);
}

// A P-P plot is square: its diagonal runs at 45 degrees on the page.
TEST(DeviceLayout, PPPlotsAreSquare)
{
    DeviceRun run("proc capability data=plant.lots noprint;\n  var width;\n  ppplot width / normal;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(pages.size(), 1u);
    const Primitive* diagonal = nullptr;
    double longest = 0;
    for (const Primitive& p : pages[0]->primitives) {
        if (p.kind != PrimitiveKind::line || p.paths.empty() || p.paths[0].size() != 4) continue;
        const double dx = std::fabs(p.paths[0][2] - p.paths[0][0]), dy = std::fabs(p.paths[0][3] - p.paths[0][1]);
        if (dx > 1 && dy > 1 && std::hypot(dx, dy) > longest) {
            longest = std::hypot(dx, dy);
            diagonal = &p;
        }
    }
    ASSERT_NE(diagonal, nullptr);
    const std::vector<double>& d = diagonal->paths[0];
    EXPECT_NEAR(std::fabs(d[2] - d[0]), std::fabs(d[3] - d[1]), 1.0);
}

}  // namespace
