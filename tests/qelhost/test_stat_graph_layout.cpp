// The layout of statistical graphs over ordinary and awkward programs, run through the real
// runner and module: no text leaves the page or its panel, no two texts overlap, no legend
// shows one sample for two lines, every specification limit stands inside its frame, no
// marker is cut by the frame. Also the tick texts, the legend heading and the placement of
// single bars and of insets, each on a small fixture that shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/gfx/scene.h"
#include "qelhost/qds/graphs/graph_parts.h"
#include "qelhost/qds/graphs/graphs.h"
#include "qelhost/qds/graphs/labels.h"
#include "tests/support/program_run.h"

namespace {

using qeltest::TempFolder;

// Data sets of the programs, written into a library folder of the test's own.
struct Library {
    TempFolder folder;
    void write(const std::string& name, const std::string& header, const std::vector<std::string>& rows, const std::string& schema = "")
    {
        std::ofstream out(folder.path / (name + ".csv"));
        out << header << "\n";
        for (const std::string& r : rows) out << r << "\n";
        if (!schema.empty()) std::ofstream(folder.path / (name + ".schema")) << schema;
    }
};

std::string fixed(double v, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// Normal values from a fixed seed, rounded to `decimals`.
std::vector<double> normals(unsigned seed, int n, double mean, double sd)
{
    std::mt19937 engine(seed);
    std::normal_distribution<double> draw(mean, sd);
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(draw(engine));
    return v;
}

// The data sets, written once.
void write_data(Library& l)
{
    {
        std::vector<std::string> rows;
        // a bore diameter in three lots, to 0.001
        for (int lot = 1; lot <= 3; ++lot)
            for (double v : normals(10 + lot, 25, 25 + 0.002 * (lot - 2), 0.006)) rows.push_back(std::to_string(lot) + "," + fixed(v, 3));
        l.write("bores", "lot,diameter", rows);
        // a skewed flatness
        rows.clear();
        for (double v : normals(21, 60, std::log(0.006), 0.45)) rows.push_back(fixed(std::exp(v), 4));
        l.write("flatness", "flatness", rows);
        rows.clear();
        for (double v : normals(22, 50, 420, 12)) rows.push_back(fixed(v, 1));
        l.write("strength", "strength", rows);
        l.write("ties", "x", {"10.1", "10.2", "10.2", "10.3", "10.3", "10.3", "10.4", "10.4", "10.5", "10.6", "10.6", "10.8"});
        l.write("single", "x", {"25.003"});
        // values of 9.99 to 10.02 against a limit at 11
        rows.clear();
        for (double v : normals(61, 40, 10.005, 0.006)) rows.push_back(fixed(std::clamp(v, 9.99, 10.02), 3));
        l.write("narrow", "x", rows);
        l.write("equal", "x", std::vector<std::string>(20, "25.000"));
        // forty lots
        rows.clear();
        for (int lot = 1; lot <= 40; ++lot)
            for (double v : normals(100 + lot, 5, 50, 1.5)) rows.push_back("Lot-" + fixed(lot, 0) + "," + fixed(v, 3));
        l.write("lots40", "lot,x", rows);
        // long CLASS values and labels
        rows.clear();
        const std::string lathes[] = {"Lathe-A on the north bay at the second spindle", "Lathe-B on the north bay at the second spindle",
                                      "Lathe-C on the south bay at the first spindle"};
        for (int m = 0; m < 3; ++m)
            for (double v : normals(30 + m, 20, 25, 0.006)) rows.push_back(lathes[m] + "," + fixed(v, 4));
        l.write("lathes", "machine,diameter", rows,
                "name,type,length,format,label\nmachine,char,60,,Machine that turned the bore (lathe of the north or south bay and its "
                "spindle)\n"
                "diameter,num,8,,Bore diameter after finish turning measured at mid-depth of the bore in millimetres and corrected to 20 "
                "degrees\n");
        // a wide-range axis
        rows.clear();
        for (double v : normals(41, 40, std::log(3e8), 0.9)) rows.push_back(fixed(std::exp(v), 0));
        l.write("wide", "load", rows);
        // values near 1.234e9 in three lots: tick values ten characters wide
        rows.clear();
        for (int lot = 1; lot <= 3; ++lot)
            for (double v : normals(70 + lot, 30, 1234466000, 3e5)) rows.push_back(std::to_string(lot) + "," + fixed(v, 1));
        l.write("huge", "lot,x", rows);
        // the same with fewer ticks to a cell
        rows.clear();
        for (int lot = 1; lot <= 3; ++lot)
            for (double v : normals(80 + lot, 30, 1234466000, 2e5)) rows.push_back(std::to_string(lot) + "," + fixed(v, 1));
        l.write("huge2", "lot,x", rows);
        // a bore diameter in two and in four lots whose values reach the limits at 24.985 and 25.015
        for (int lots : {2, 4}) {
            rows.clear();
            for (int lot = 1; lot <= lots; ++lot)
                for (double v : normals(90 + lot, 30, 25 + 0.002 * (lot - 2), 0.006))
                    rows.push_back(std::to_string(lot) + "," + fixed(std::clamp(v, 24.982, 25.018), 4));
            l.write("bores" + std::to_string(lots), "lot,diameter", rows);
        }
        // many values: a probability axis from 0.01 to 99.99 percent
        rows.clear();
        for (double v : normals(51, 5000, 25, 0.006)) rows.push_back(fixed(v, 4));
        l.write("big", "x", rows);
    }
}

Library& library()
{
    static Library lib;
    static const bool written = (write_data(lib), true);
    (void)written;
    return lib;
}

struct LayoutRun : qeltest::ProgramRun {
    explicit LayoutRun(const std::string& statements)
        : ProgramRun("libname t '" + library().folder.path.string() + "';\n" + statements, qelhost::GraphicsMode::stat)
    {}
};

// The awkward and the ordinary programs.
struct Program {
    const char* name;
    std::string text;
};
std::vector<Program> programs()
{
    const std::string bore_spec = "  spec lsl=24.98 target=25 usl=25.02;\n";
    std::string positions;
    for (const char* p : {"nw", "n", "ne", "w", "e", "sw", "s", "se"}) positions += std::string("  inset mean / pos=") + p + ";\n";
    return {
        {"bore lots",
         "proc capability data=t.bores noprint;\n  class lot;\n  var diameter;\n" + bore_spec +
             "  histogram diameter / normal nrows=3;\n  inset mean std cpk / pos=ne;\n"
             "  qqplot diameter / normal(mu=est sigma=est) nrows=3;\n  probplot diameter / normal(mu=est sigma=est) nrows=3;\nrun;\n"},
        {"bore", "proc capability data=t.bores noprint;\n  var diameter;\n" + bore_spec +
                     "  histogram diameter / normal;\n  inset n mean std cpk;\n  cdfplot diameter / normal;\n"
                     "  qqplot diameter / normal(mu=est sigma=est);\n  probplot diameter / normal(mu=est sigma=est);\n  ppplot diameter / "
                     "normal;\nrun;\n"},
        {"five curves",
         "proc capability data=t.flatness noprint;\n  var flatness;\n  spec usl=0.015;\n"
         "  histogram flatness / normal lognormal weibull gamma exponential;\n  inset n mean std / pos=ne;\nrun;\n"},
        {"lower limit",
         "proc capability data=t.strength noprint;\n  var strength;\n  spec lsl=380;\n  histogram strength / normal;\n"
         "  qqplot strength / normal(mu=est sigma=est);\n  probplot strength / normal(mu=est sigma=est);\n  cdfplot strength / "
         "normal;\nrun;\n"},
        {"ties",
         "proc capability data=t.ties noprint;\n  var x;\n  spec lsl=9.9 usl=11;\n  histogram x / normal kernel;\n"
         "  inset n mean std / pos=ne;\n"
         "  qqplot x / normal(mu=est sigma=est);\n  probplot x / normal(mu=est sigma=est);\nrun;\n"},
        {"one observation",
         "proc capability data=t.single noprint;\n  var x;\n  spec lsl=24.95 target=25 usl=25.05;\n  histogram x / normal;\n"
         "  inset n mean std cpk / pos=ne;\nrun;\n"},
        {"six curves",
         "proc capability data=t.flatness noprint;\n  var flatness;\n  spec usl=0.04;\n"
         "  histogram flatness / normal lognormal weibull gamma exponential kernel;\n  inset n mean std / pos=ne;\nrun;\n"},
        {"limit far outside the data",
         "proc capability data=t.narrow noprint;\n  var x;\n  spec lsl=9.99 usl=11.0;\n  histogram x / normal;\n"
         "  inset n mean / pos=nw;\nrun;\n"},
        {"equal values",
         "proc capability data=t.equal noprint;\n  var x;\n  spec lsl=24.95 target=25 usl=25.05;\n  histogram x / normal;\nrun;\n"},
        {"forty levels",
         "proc capability data=t.lots40 noprint;\n  class lot;\n  var x;\n  spec lsl=45 usl=55;\n"
         "  histogram x / normal nrows=1 ncols=4;\n  probplot x / normal(mu=est sigma=est) nrows=1 ncols=4;\n"
         "  qqplot x / normal(mu=est sigma=est) nrows=10;\nrun;\n"},
        {"long texts",
         "title 'A very long title for a capability study of the bore diameter after finish turning on three lathes of two bays';\n"
         "footnote 'A very long footnote: measured at mid-depth with the air gauge G-17, calibrated weekly against the master ring';\n"
         "proc capability data=t.lathes noprint;\n  class machine;\n  var diameter;\n" +
             bore_spec +
             "  histogram diameter / normal nrows=3;\n  inset n mean std / header='Summary statistics of the bore diameter' pos=nw;\n"
             "  qqplot diameter / normal(mu=est sigma=est) nrows=1 ncols=3;\nrun;\n"},
        {"inset at each position", "proc capability data=t.bores noprint;\n  var diameter;\n" + bore_spec +
                                       "  histogram diameter / normal kernel;\n" + positions + "run;\n"},
        {"wide-range axis",
         "proc capability data=t.wide noprint;\n  var load;\n  spec usl=2000000000;\n  histogram load / normal;\n"
         "  probplot load / normal(mu=est sigma=est) pctlorder=0.1 1 2 5 10 20 30 40 50 60 70 80 90 95 98 99 99.9;\n"
         "  qqplot load / normal(mu=est sigma=est);\nrun;\n"},
        {"large values in narrow cells",
         "proc capability data=t.huge noprint;\n  class lot;\n  var x;\n  spec lsl=1233500000 usl=1235500000;\n"
         "  histogram x / normal nrows=1 ncols=3;\nrun;\n"},
        {"wide probability plot", "proc capability data=t.big noprint;\n  var x;\n" + bore_spec +
                                      "  probplot x / normal(mu=est sigma=est);\n  qqplot x / normal(mu=est sigma=est) pctlaxis;\nrun;\n"},
    };
}

struct Box {
    double x0, y0, x1, y1;
};

bool overlap(const Box& a, const Box& b, double tolerance = 0.5)
{
    return a.x0 < b.x1 - tolerance && b.x0 < a.x1 - tolerance && a.y0 < b.y1 - tolerance && b.y0 < a.y1 - tolerance;
}
bool inside(const Box& in, const Box& room, double tolerance = 0.5)
{
    return in.x0 >= room.x0 - tolerance && in.x1 <= room.x1 + tolerance && in.y0 >= room.y0 - tolerance && in.y1 <= room.y1 + tolerance;
}

// The box a text takes: its measured width along the baseline, from the descent to the
// ascent of the font across it, turned with the text.
Box text_box(const qelhost::Primitive& p)
{
    const double a = p.angle * M_PI / 180, x = p.paths[0][0], y = p.paths[0][1], s = p.font_size;
    const double along[2] = {std::cos(a), -std::sin(a)}, up[2] = {-std::sin(a), -std::cos(a)};
    Box b{1e300, 1e300, -1e300, -1e300};
    for (double t : {0.0, p.width})
        for (double h : {-0.24 * s, 0.76 * s}) {
            const double cx = x + along[0] * t + up[0] * h, cy = y + along[1] * t + up[1] * h;
            b = {std::min(b.x0, cx), std::min(b.y0, cy), std::max(b.x1, cx), std::max(b.y1, cy)};
        }
    return b;
}

Box path_box(const std::vector<std::vector<double>>& paths)
{
    Box b{1e300, 1e300, -1e300, -1e300};
    for (const auto& path : paths)
        for (std::size_t k = 0; k + 1 < path.size(); k += 2)
            b = {std::min(b.x0, path[k]), std::min(b.y0, path[k + 1]), std::max(b.x1, path[k]), std::max(b.y1, path[k + 1])};
    return b;
}

double attribute(const qelhost::SceneItem& group, const char* name)
{
    for (const auto& [key, value] : group.attributes)
        if (key == name) return std::stod(value);
    return NAN;
}

struct Text {
    std::string text, css;
    Box box;
    Box room;            // the box it must stay in
    std::string legend;  // the legend entry it names
};

// What a scene is checked for, as a list of faults (empty: none).
std::vector<std::string> layout_faults(const qelhost::Scene& scene)
{
    std::vector<std::string> faults;
    const Box page{0, 0, scene.width, scene.height};
    std::vector<Text> texts;
    std::vector<const qelhost::SceneItem*> open;
    Box frame{NAN, NAN, NAN, NAN}, strip{NAN, NAN, NAN, NAN}, inset{NAN, NAN, NAN, NAN};
    std::map<std::string, std::set<std::string>> samples;  // legend sample -> texts drawn with it
    std::string sample;
    for (const qelhost::SceneItem& item : scene.items) {
        if (item.kind == qelhost::SceneItemKind::group_begin) {
            open.push_back(&item);
            if (item.css_class == "plot-area") {
                frame = {attribute(item, "data-px0"), attribute(item, "data-py0"), attribute(item, "data-px1"),
                         attribute(item, "data-py1")};
                strip = frame;
            }
            if (item.css_class == "inset")
                inset = {attribute(item, "data-x0"), attribute(item, "data-y0"), attribute(item, "data-x1"), attribute(item, "data-y1")};
            if (item.css_class == "legend-entry") sample.clear();
            continue;
        }
        if (item.kind == qelhost::SceneItemKind::group_end) {
            if (!open.empty() && open.back()->css_class == "inset") inset = {NAN, NAN, NAN, NAN};
            if (!open.empty() && open.back()->css_class == "plot-area") frame = {NAN, NAN, NAN, NAN};
            if (!open.empty()) open.pop_back();
            continue;
        }
        const qelhost::Primitive& p = item.shape;
        const std::string& css = item.css_class;
        const bool in_legend = !open.empty() && open.back()->css_class == "legend-entry";
        if (css == "cell-strip") strip = path_box(p.paths);
        if (in_legend && css != "legend-text") {
            // the sample: its kind, colour, pattern and shape about its centre
            std::ostringstream key;
            const Box b = path_box(p.paths);
            key << css << " " << int(p.colour[0]) << "," << int(p.colour[1]) << "," << int(p.colour[2]) << " " << int(p.fill_colour[0])
                << "," << int(p.fill_colour[1]) << "," << int(p.fill_colour[2]) << " type " << p.line_type << " width " << p.width;
            for (const auto& path : p.paths)
                for (std::size_t k = 0; k + 1 < path.size(); k += 2)
                    key << " " << std::lround(path[k] - (b.x0 + b.x1) / 2) << ":" << std::lround(path[k + 1] - (b.y0 + b.y1) / 2);
            sample = key.str();
            continue;
        }
        if (p.kind == qelhost::PrimitiveKind::text) {
            Text t{p.text, css, text_box(p), page, ""};
            if (css.rfind("inset-", 0) == 0 && !std::isnan(inset.x0)) t.room = inset;
            else if (css == "cell-label") t.room = strip;
            else if ((css == "reflabel" || css == "bar-label") && !std::isnan(frame.x0)) t.room = frame;
            if (in_legend) samples[sample].insert(p.text);
            texts.push_back(t);
            continue;
        }
        if (std::isnan(frame.x0)) continue;
        if (css.rfind("specline", 0) == 0) {
            // a limit line stands 1% of the frame inside it at least
            const Box b = path_box(p.paths);
            const bool vertical = b.x1 - b.x0 < 0.01;
            const double at = vertical ? b.x0 : b.y0, lo = vertical ? frame.x0 : frame.y0, hi = vertical ? frame.x1 : frame.y1;
            if (at - lo < 0.01 * (hi - lo) || hi - at < 0.01 * (hi - lo))
                faults.push_back(css + " at " + std::to_string(at) + " in " + std::to_string(lo) + " .. " + std::to_string(hi));
        }
        if (css == "marker" && !inside(path_box(p.paths), frame)) faults.push_back("a marker cut by the frame");
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!inside(texts[i].box, page)) faults.push_back("'" + texts[i].text + "' (" + texts[i].css + ") leaves the page");
        else if (!inside(texts[i].box, texts[i].room)) faults.push_back("'" + texts[i].text + "' (" + texts[i].css + ") leaves its box");
        for (std::size_t j = i + 1; j < texts.size(); ++j)
            if (overlap(texts[i].box, texts[j].box))
                faults.push_back("'" + texts[i].text + "' (" + texts[i].css + ") overlaps '" + texts[j].text + "' (" + texts[j].css + ")");
    }
    for (const auto& [key, names] : samples)
        if (names.size() > 1) {
            std::string list;
            for (const std::string& n : names) list += " '" + n + "'";
            faults.push_back("one legend sample for" + list);
        }
    return faults;
}

// What a customer reads off a scene, as a list of faults: a text below the readable size
// (about 7 pt at 96 pixels to the inch), two curves of one plot alike in colour and pattern,
// more than 15 ticks along an axis of a plot, and an inset marked clear of the data over a
// limit line, the top of a bar or the peak of a curve.
std::vector<std::string> picture_faults(const qelhost::Scene& scene)
{
    std::vector<std::string> faults;
    struct Area {
        std::vector<Box> insets, bar_tops, limits;
        std::vector<bool> clear;  // by inset: placed where it covers nothing, the renderer says
        std::vector<std::pair<double, double>> peaks;
        std::set<std::pair<std::string, int>> curves;
        std::map<long, int> x_ticks, y_ticks;  // by the axis they stand on
    };
    std::vector<Area> areas;
    std::vector<std::string> open;
    for (const qelhost::SceneItem& item : scene.items) {
        if (item.kind == qelhost::SceneItemKind::group_begin) {
            open.push_back(item.css_class);
            if (item.css_class == "plot-area") areas.emplace_back();
            if (item.css_class == "inset" && !areas.empty() && std::count(open.begin(), open.end(), "plot-area")) {
                areas.back().insets.push_back(
                    {attribute(item, "data-x0"), attribute(item, "data-y0"), attribute(item, "data-x1"), attribute(item, "data-y1")});
                areas.back().clear.push_back(attribute(item, "data-clear") == 1);
            }
            continue;
        }
        if (item.kind == qelhost::SceneItemKind::group_end) {
            if (!open.empty()) open.pop_back();
            continue;
        }
        const qelhost::Primitive& p = item.shape;
        const std::string& css = item.css_class;
        if (p.kind == qelhost::PrimitiveKind::text && !p.text.empty() && p.font_size < qelhost::graph_parts::readable_size - 1e-9)
            faults.push_back("'" + p.text + "' (" + css + ") at " + std::to_string(p.font_size) + " px");
        if (areas.empty() || std::find(open.begin(), open.end(), "plot-area") == open.end()) continue;
        Area& a = areas.back();
        const Box b = path_box(p.paths);
        if (css == "bar") a.bar_tops.push_back({b.x0, b.y0, b.x1, b.y0});
        if (css.rfind("specline", 0) == 0) a.limits.push_back(b);
        if (css == "curve") {
            std::ostringstream key;
            key << int(p.colour[0]) << "," << int(p.colour[1]) << "," << int(p.colour[2]);
            if (!a.curves.insert({key.str(), p.line_type}).second)
                faults.push_back("two curves drawn " + key.str() + " type " + std::to_string(p.line_type));
            double px = 0, py = 1e300;
            for (const auto& path : p.paths)
                for (std::size_t k = 0; k + 1 < path.size(); k += 2)
                    if (path[k + 1] < py) px = path[k], py = path[k + 1];
            a.peaks.push_back({px, py});
        }
        if (css == "tick") ++(b.x1 - b.x0 < 0.01 ? a.x_ticks : a.y_ticks)[std::lround(b.x1 - b.x0 < 0.01 ? b.y0 : b.x0)];
    }
    for (const Area& a : areas) {
        for (const auto* axis : {&a.x_ticks, &a.y_ticks})
            for (const auto& [at, count] : *axis)
                if (count > 15) faults.push_back(std::to_string(count) + " ticks along an axis at " + std::to_string(at));
        for (std::size_t i = 0; i < a.insets.size(); ++i) {
            const Box& in = a.insets[i];
            // a box over the data stays at its place, drawn opaque over what it covers
            if (!a.clear[i]) continue;
            // lines and bar tops are boxes of no width or height: they touch the box inside it
            auto touches = [&](const Box& o) {
                return o.x0 < in.x1 - 0.5 && o.x1 > in.x0 + 0.5 && o.y0 < in.y1 - 0.5 && o.y1 > in.y0 + 0.5;
            };
            auto touches_line = [&](const Box& o) { return o.x0 <= in.x1 && o.x1 >= in.x0 && o.y0 <= in.y1 && o.y1 >= in.y0; };
            for (const Box& l : a.limits)
                if (touches_line(l))
                    faults.push_back("an inset over a limit line: " + std::to_string(in.x0) + " " + std::to_string(in.y0) + " " +
                                     std::to_string(in.x1) + " " + std::to_string(in.y1) + " line at " + std::to_string(l.x0) + " " +
                                     std::to_string(l.y0) + " " + std::to_string(l.x1) + " " + std::to_string(l.y1));
            for (const Box& t : a.bar_tops)
                if (touches_line(t) && !(t.y0 <= in.y0 || t.y0 >= in.y1)) faults.push_back("an inset over a bar's top");
            for (const auto& [px, py] : a.peaks)
                if (touches({px, py, px, py})) faults.push_back("an inset over a curve's peak");
        }
    }
    return faults;
}

TEST(StatGraphLayout, AwkwardProgramsKeepTextsLimitsAndMarkersInPlace)
{
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        LayoutRun run(program.text);
        EXPECT_EQ(run.status, 0) << run.log.str();
        const auto records = run.graph_records();
        EXPECT_FALSE(records.empty());
        for (const qelhost::GraphRecord* g : records) {
            qelhost::Scene scene;
            std::vector<qelhost::GraphNote> notes;
            ASSERT_TRUE(qelhost::build_graph_scene(*g, &scene, &notes)) << g->template_path;
            std::string p;
            for (const auto& d : g->dynamics)
                if (d.name == "_PANEL") p = std::to_string(static_cast<int>(d.number));
            for (const std::string& fault : layout_faults(scene)) ADD_FAILURE() << g->template_path << " panel " << p << ": " << fault;
            for (const std::string& fault : picture_faults(scene)) ADD_FAILURE() << g->template_path << " panel " << p << ": " << fault;
        }
    }
}

// The texts of one kind in the scene, in order.
std::vector<std::string> texts_of(const qelhost::Scene& scene, const std::string& css)
{
    std::vector<std::string> out;
    for (const auto& item : scene.items)
        if (item.kind == qelhost::SceneItemKind::shape && item.css_class == css) out.push_back(item.shape.text);
    return out;
}

qelhost::Scene scene_of(const qelhost::GraphRecord& g)
{
    qelhost::Scene scene;
    std::vector<qelhost::GraphNote> notes;
    EXPECT_TRUE(qelhost::build_graph_scene(g, &scene, &notes));
    return scene;
}

// A comparative histogram's cells each have an inset at the top whose width is more than the
// room between a limit and the frame: in every cell the box stays at the place asked for,
// filled over the data, its texts readable, and the axis is the one the data give.
TEST(StatGraphLayout, ComparativeInsetsStayAtTheirPlaces)
{
    struct Case {
        const char* data;
        const char* layout;
        const char* position;
        const char* statistics;
    };
    const Case cases[] = {
        {"t.bores2", "nrows=2", "ne", "n mean std"}, {"t.bores2", "nrows=2", "nw", "n mean std"},
        {"t.bores2", "nrows=2", "n", "n mean std"},  {"t.bores2", "nrows=1 ncols=2", "ne", "n mean std"},
        {"t.bores4", "nrows=4", "ne", "n mean std"}, {"t.bores4", "nrows=4", "nw", "n mean std"},
        {"t.bores4", "nrows=4", "n", "n mean std"},  {"t.bores4", "nrows=4", "ne", "n mean std cpk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.data) + " " + c.layout + " inset " + c.statistics + " / pos=" + c.position);
        LayoutRun run(std::string("proc capability data=") + c.data + " noprint;\n  var diameter;\n  spec lsl=24.985 usl=25.015;\n" +
                      "  comphistogram diameter / class=lot normal " + c.layout + ";\n  inset " + c.statistics + " / pos=" + c.position +
                      ";\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto records = run.graph_records();
        ASSERT_EQ(records.size(), 1u);
        const qelhost::Scene scene = scene_of(*records[0]);
        int insets = 0;
        Box frame{NAN, NAN, NAN, NAN};
        double tallest = 0;  // the highest bar or curve point, as a share of its frame's height
        for (std::size_t i = 0; i < scene.items.size(); ++i) {
            const auto& item = scene.items[i];
            if (item.kind == qelhost::SceneItemKind::shape && (item.css_class == "bar" || item.css_class == "curve"))
                tallest = std::max(tallest, (frame.y1 - path_box(item.shape.paths).y0) / (frame.y1 - frame.y0));
            if (item.kind != qelhost::SceneItemKind::group_begin) continue;
            if (item.css_class == "plot-area") {
                frame = {attribute(item, "data-px0"), attribute(item, "data-py0"), attribute(item, "data-px1"),
                         attribute(item, "data-py1")};
                // a percent axis ends at 100 at most
                EXPECT_LE(attribute(item, "data-y1"), 100 + 1e-9);
            }
            if (item.css_class != "inset") continue;
            ++insets;
            // every box is filled, so that what it covers does not run through its texts
            ASSERT_LT(i + 1, scene.items.size());
            EXPECT_EQ(scene.items[i + 1].shape.fill_colour, qelhost::graph_parts::wall_colour);
            // at the place asked for
            const std::string place = c.position;
            const double x0 = attribute(item, "data-x0"), x1 = attribute(item, "data-x1");
            EXPECT_NEAR(attribute(item, "data-y0"), frame.y0 + 4, 1.5);
            if (place == "ne") EXPECT_NEAR(x1, frame.x1 - 4, 1.5);
            else if (place == "nw") EXPECT_NEAR(x0, frame.x0 + 4, 1.5);
            else EXPECT_NEAR((x0 + x1) / 2, (frame.x0 + frame.x1) / 2, 1.5);
        }
        EXPECT_EQ(insets, std::string(c.data) == "t.bores2" ? 2 : 4);
        // the data keep a third of the frame's height at least
        EXPECT_GE(tallest, 1.0 / 3);
        for (const std::string& fault : picture_faults(scene)) ADD_FAILURE() << fault;
        for (const std::string& fault : layout_faults(scene)) ADD_FAILURE() << fault;
    }
}

// Tick values: one number of decimals along an axis; E notation with one number of
// mantissa decimals where fixed notation would need more than eight digits.
TEST(StatGraphLayout, TickTextsShareTheirDecimals)
{
    struct Case {
        std::vector<double> values;
        std::vector<std::string> texts;
    };
    for (const Case& c : std::vector<Case>{
             {{24.972, 24.976, 24.98, 24.984, 24.988, 24.992, 24.996, 25, 25.004},
              {"24.972", "24.976", "24.980", "24.984", "24.988", "24.992", "24.996", "25.000", "25.004"}},
             {{45, 46.2, 47.4}, {"45.0", "46.2", "47.4"}},
             {{-1.5, -1, -0.5, 0, 0.5}, {"-1.5", "-1.0", "-0.5", "0.0", "0.5"}},
             {{0, 5e8, 1e9, 1.5e9, 7e8}, {"0", "5.0E+8", "1.0E+9", "1.5E+9", "7.0E+8"}},
             {{0, 20, 40}, {"0", "20", "40"}},
             {{0.00001, 0.00002}, {"0.00001", "0.00002"}},
             {{5e-9, 1e-8, 1.5e-8}, {"5.0E-9", "1.0E-8", "1.5E-8"}},
             // counts near 1e9 apart by 20: fixed digits, narrower than the E notation that
             // tells them apart
             {{999999960, 999999980, 1000000000, 1000000020}, {"999999960", "999999980", "1000000000", "1000000020"}},
             {{1.00000002, 1.00000004, 1.00000006}, {"1.00000002", "1.00000004", "1.00000006"}},
             // E notation with the mantissa decimals that tell the ticks apart
             {{1.2345678e15, 1.2345679e15, 1.234568e15}, {"1.2345678E+15", "1.2345679E+15", "1.2345680E+15"}},
         }) {
        EXPECT_EQ(qelhost::tick_texts(c.values), c.texts);
    }
}

// A label that would touch its neighbour is left out: every k-th of evenly spaced values,
// each one clear of the last drawn for texts of their own; too long a text shrinks, then
// ends in "…".
TEST(StatGraphLayout, LabelsThatWouldTouchAreLeftOutAndLongTextsFit)
{
    EXPECT_EQ(qelhost::spaced_labels({0, 10, 20, 30, 40}, {6, 6, 6, 6, 6}, 6, true), (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(qelhost::spaced_labels({0, 30, 60}, {6, 6, 6}, 6, true), (std::vector<bool>{true, true, true}));
    // percents at their quantiles: "0.1" and "1" close together, "5" clear of "0.1"
    EXPECT_EQ(qelhost::spaced_labels({0, 8, 30, 50}, {8, 3, 3, 6}, 4, false), (std::vector<bool>{true, false, true, true}));
    const std::string long_text = "Bore diameter after finish turning measured at mid-depth of the bore in millimetres";
    const qelhost::FittedText shrunk = qelhost::fit_text("Lathe-A", 10, 7, qelhost::scene_text_width("Lathe-A", 10) - 2);
    EXPECT_EQ(shrunk.text, "Lathe-A");
    EXPECT_LT(shrunk.size, 10);
    const qelhost::FittedText cut = qelhost::fit_text(long_text, 11, 8, 200);
    EXPECT_EQ(cut.size, 8);
    EXPECT_LE(qelhost::scene_text_width(cut.text, 8), 200);
    EXPECT_EQ(cut.text.substr(cut.text.size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(long_text.rfind(cut.text.substr(0, cut.text.size() - 3), 0), 0u);
}

// A text cut to fit is the longest prefix that fits: the same as shortening it a character
// (or a word) at a time and measuring again, as it once was done, but found by halving, so
// a long text is measured a few times, not once per character.
TEST(StatGraphLayout, TextCutToFitIsTheLongestPrefixFoundByHalving)
{
    const std::string dots = "\xE2\x80\xA6";
    // shortening one character (or, `at_blanks`, one word) at a time from the end
    auto one_at_a_time = [&](const std::string& text, const std::string& tail, bool at_blanks, bool keep_some, double size, double width) {
        for (std::size_t at = text.size(); at-- > 0;) {
            if (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
            if (at_blanks && text[at] != ' ') continue;
            std::size_t end = at;
            while (end > 0 && text[end - 1] == ' ') --end;
            if (keep_some && end == 0) break;
            const std::string cut = text.substr(0, end) + tail;
            if (qelhost::scene_text_width(cut, size) <= width) return cut;
        }
        return std::string();
    };
    std::string long_text;
    for (int i = 0; long_text.size() < 4000; ++i) long_text += "Lot " + std::to_string(i) + " Größe µm  ";
    const std::vector<std::string> texts = {
        "Bore diameter after finish turning measured at mid-depth of the bore in millimetres",
        "  leading blanks, then   runs of blanks   and trailing ones   ",
        "Größe–Ünïcode ÆØÅ “quoted” 測定値 µm ±0.05",
        "Unbroken" + std::string(300, 'x'),
        long_text,
    };
    for (const std::string& text : texts)
        for (double width : {0.0, 6.0, 40.0, 133.0, 420.0})
            for (bool at_blanks : {false, true})
                for (bool keep_some : {false, true}) {
                    SCOPED_TRACE(text.substr(0, 30) + " width " + std::to_string(width) + (at_blanks ? " at blanks" : "") +
                                 (keep_some ? " keeping some" : ""));
                    const std::string tail = at_blanks ? " " + dots : dots;
                    int measured = 0;
                    const std::string cut = qelhost::longest_cut(text, tail, at_blanks, keep_some, [&](const std::string& c) {
                        ++measured;
                        return qelhost::scene_text_width(c, 8) <= width;
                    });
                    EXPECT_EQ(cut, one_at_a_time(text, tail, at_blanks, keep_some, 8, width));
                    EXPECT_LE(measured, 2 + static_cast<int>(std::log2(static_cast<double>(text.size()) + 1)));
                }
    // the statistical graphs' fitting gives the same texts
    for (const std::string& text : texts)
        for (double width : {6.0, 133.0, 420.0}) {
            const qelhost::FittedText t = qelhost::fit_text(text, 11, 8, width);
            const bool whole = qelhost::scene_text_width(text, 8) <= width;
            EXPECT_EQ(t.text, whole ? text : one_at_a_time(text, dots, false, true, 8, width)) << text.substr(0, 30) << " " << width;
        }
}

// Values near 1.234e9 in three narrow cells: ten-character tick values that one row holds
// only two or three of are set on two or three rows in turn, so that each cell keeps at
// least four labelled ticks (none of them touching: the layout check above).
TEST(StatGraphLayout, WideTickValuesKeepFourLabelsPerCell)
{
    EXPECT_EQ(qelhost::spaced_labels_in_rows({0, 10, 20, 30, 40}, {6, 6, 6, 6, 6}, 6, 2),
              (std::vector<bool>{true, true, true, true, true}));
    EXPECT_EQ(qelhost::spaced_labels_in_rows({0, 10, 20, 30, 40}, {12, 12, 12, 12, 12}, 6, 2),
              (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(qelhost::spaced_labels_in_rows({0, 10, 20, 30, 40}, {12, 12, 12, 12, 12}, 6, 3),
              (std::vector<bool>{true, true, true, true, true}));
    for (const char* data : {"t.huge", "t.huge2"}) {
        SCOPED_TRACE(data);
        LayoutRun run(std::string("proc capability data=") + data +
                      " noprint;\n  class lot;\n  var x;\n  spec lsl=1233500000 usl=1235500000;\n"
                      "  histogram x / normal nrows=1 ncols=3;\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto records = run.graph_records();
        ASSERT_EQ(records.size(), 1u);
        const qelhost::Scene scene = scene_of(*records[0]);
        // three cells, each with its own labels on the bottom row of cells
        const std::vector<std::string> labels = texts_of(scene, "tick-value x");
        EXPECT_GE(labels.size(), 3u * 4u) << labels.size();
        EXPECT_TRUE(layout_faults(scene).empty());
        std::set<double> rows;
        for (const auto& item : scene.items)
            if (item.kind == qelhost::SceneItemKind::shape && item.css_class == "tick-value x") rows.insert(item.shape.paths[0][1]);
        EXPECT_GE(rows.size(), 2u);
        EXPECT_LE(rows.size(), 3u);
    }
}

// Constant data and one observation: the axis spans the limits and the bar's point, each
// limit line stands at its value, the bar is drawn its bin's width, the axis has values,
// and the legend heads only the limits it lists.
TEST(StatGraphLayout, OneBinShowsTheLimitsWhereTheyAre)
{
    for (const char* data : {"t.single", "t.equal"}) {
        SCOPED_TRACE(data);
        LayoutRun run(std::string("proc capability data=") + data +
                      " noprint;\n  var x;\n  spec lsl=24.95 target=25 usl=25.05;\n"
                      "  histogram x / normal;\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto records = run.graph_records();
        ASSERT_EQ(records.size(), 1u);
        const qelhost::Scene scene = scene_of(*records[0]);
        const qelhost::SceneItem* area = nullptr;
        double x0 = 0, x1 = 0, px0 = 0, px1 = 0;
        std::map<std::string, double> limits;
        int bars = 0;
        double bar_left = 0, bar_right = 0;
        for (const auto& item : scene.items) {
            if (item.kind == qelhost::SceneItemKind::group_begin && item.css_class == "plot-area") {
                area = &item;
                x0 = attribute(item, "data-x0"), x1 = attribute(item, "data-x1"), px0 = attribute(item, "data-px0"),
                px1 = attribute(item, "data-px1");
            }
            if (item.kind != qelhost::SceneItemKind::shape) continue;
            auto value = [&](double px) { return x0 + (px - px0) / (px1 - px0) * (x1 - x0); };
            if (item.css_class.rfind("specline ", 0) == 0) limits[item.css_class.substr(9)] = value(item.shape.paths[0][0]);
            if (item.css_class == "bar") {
                ++bars;
                bar_left = item.shape.paths[0][0], bar_right = item.shape.paths[0][2];
            }
        }
        ASSERT_NE(area, nullptr);
        const double unit = (x1 - x0) / (px1 - px0);
        EXPECT_NEAR(limits["LSL"], 24.95, unit);
        EXPECT_NEAR(limits["Target"], 25, unit);
        EXPECT_NEAR(limits["USL"], 25.05, unit);
        EXPECT_LT(x0, 24.95);
        EXPECT_GT(x1, 25.05);
        EXPECT_LT(x1 - x0, 1);  // not the bin's span: the limits stand apart
        EXPECT_EQ(bars, 1);
        // the bins come from the limits' range: the bar is its bin's width, over the value,
        // inside the frame, and the axis is labelled
        const double value = std::string(data) == "t.single" ? 25.003 : 25;
        auto at = [&](double px) { return x0 + (px - px0) / (px1 - px0) * (x1 - x0); };
        EXPECT_GT(bar_left, px0);
        EXPECT_LT(bar_right, px1);
        EXPECT_LE(at(bar_left), value);
        EXPECT_GE(at(bar_right), value);
        EXPECT_LT(at(bar_right) - at(bar_left), 0.1);
        EXPECT_GE(texts_of(scene, "tick-value x").size(), 2u);
        // no curve could be fitted: the heading names the limits alone
        EXPECT_EQ(texts_of(scene, "legend-title"), std::vector<std::string>{"Specification Limits"});
    }
}

// The legend heading names only what the legend lists: a comparative histogram lists the
// limits its panels share and its curve, as a single histogram does.
TEST(StatGraphLayout, LegendHeadingNamesWhatIsListed)
{
    LayoutRun run(
        "proc capability data=t.bores noprint;\n  class lot;\n  var diameter;\n  spec lsl=24.98 target=25 usl=25.02;\n"
        "  histogram diameter / normal nrows=3;\nrun;\n"
        "proc capability data=t.bores noprint;\n  var diameter;\n  spec lsl=24.98 target=25 usl=25.02;\n"
        "  histogram diameter / normal;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto records = run.graph_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(texts_of(scene_of(*records[0]), "legend-title"), std::vector<std::string>{"Specification Limits and Curve"});
    EXPECT_EQ(texts_of(scene_of(*records[1]), "legend-title"), std::vector<std::string>{"Specification Limits and Curve"});
}

// A comparative Q-Q or probability plot draws each cell's own line: the legend marks the
// numbers that differ between the cells as estimated per cell; lines the cells share keep
// their numbers.
TEST(StatGraphLayout, ComparativeLineLegendSaysEachCellHasItsOwnLine)
{
    struct Case {
        const char* statement;
        const char* label;
    };
    for (const Case& c : std::vector<Case>{{"qqplot x / normal(mu=est sigma=est) nrows=10;", "Normal(Mu=EST Sigma=EST)"},
                                           {"probplot x / normal(mu=est sigma=est) nrows=10;", "Normal(Mu=EST Sigma=EST)"},
                                           {"qqplot x / normal(mu=50 sigma=est) nrows=10;", "Normal(Mu=50 Sigma=EST)"},
                                           {"qqplot x / normal(mu=50 sigma=1.5) nrows=10;", "Normal(Mu=50 Sigma=1.5)"}}) {
        SCOPED_TRACE(c.statement);
        LayoutRun run(std::string("proc capability data=t.lots40 noprint;\n  class lot;\n  var x;\n  ") + c.statement + "\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto records = run.graph_records();
        ASSERT_FALSE(records.empty());
        std::string label;
        for (const auto& d : records[0]->dynamics)
            if (d.name == "_REFLINELAB") label = d.text;
        while (!label.empty() && label.back() == ' ') label.pop_back();
        EXPECT_EQ(label, c.label);
    }
}

// More curves than the legend has room for, or more rows of cells than the page has room
// for: the plot is drawn with what fits, and a note says what was left out.
TEST(StatGraphLayout, TooManyCurvesOrCellsDrawWhatFitsAndSaySo)
{
    std::string means;
    for (int i = 0; i < 80; ++i) means += " " + fixed(415 + 0.125 * i, 3);
    struct Case {
        std::string name, program;
        int note;
        std::string what;  // a text the note must hold
    };
    const Case cases[] = {
        {"80 fitted curves",
         "proc capability data=t.strength noprint;\n  var strength;\n  histogram strength / normal(mu=" + means + " sigma=12);\nrun;\n",
         395, "80"},
        {"NROWS=40", "proc capability data=t.lots40 noprint;\n  class lot;\n  var x;\n  histogram x / nrows=40;\nrun;\n", 396,
         "rows of cells"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutRun run(c.program);
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto records = run.graph_records();
        ASSERT_EQ(records.size(), 1u);
        qelhost::Scene scene;
        std::vector<qelhost::GraphNote> notes;
        ASSERT_TRUE(qelhost::build_graph_scene(*records[0], &scene, &notes));
        int areas = 0;
        for (const auto& item : scene.items) areas += item.kind == qelhost::SceneItemKind::group_begin && item.css_class == "plot-area";
        EXPECT_GT(areas, 0) << "only the title was drawn";
        EXPECT_TRUE(layout_faults(scene).empty());
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].number, c.note);
        std::string args;
        for (const std::string& a : notes[0].args) args += a + " ";
        EXPECT_NE(args.find(c.what), std::string::npos) << args;
    }
}

}  // namespace
