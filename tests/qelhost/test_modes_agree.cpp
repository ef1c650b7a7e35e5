// One look for each line in both graphics modes, drawn by whole programs: the fitted curves
// take their colours, patterns and legend places in the same order (by distribution,
// kernels last, as the fit reports list them) in statistical and device graphics, and the
// limits' lines have one pattern each that reads as a line in a small panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

const char* const header = "proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 target=14 usl=16;\n  ";

// A legend entry or a drawn line: its text (a curve's first word), colour and pattern.
struct Line {
    std::string name;
    qelhost::Rgb colour;
    int line_type;
};

std::string first_word(const std::string& text) { return text.substr(0, text.find_first_of("( =")); }

// A pattern's kind: solid, or its count of dashes and gaps (the two modes draw like-named
// curve patterns with slightly different lengths).
std::size_t pattern_kind(int line_type) { return qelhost::dash_pattern(line_type).size(); }

struct StatPicture {
    std::vector<Line> legend;                // in order, limits first
    std::map<std::string, Line> curves;      // by legend name
    std::map<std::string, int> limit_types;  // "LSL", "Target", "USL"
};

StatPicture stat_picture(const std::string& program)
{
    StatPicture p;
    qeltest::ProgramRun run(program, qelhost::GraphicsMode::stat);
    EXPECT_EQ(run.status, 0) << run.log.str();
    const auto records = run.graph_records();
    if (records.size() != 1u) {
        ADD_FAILURE() << records.size() << " graphs";
        return p;
    }
    qelhost::Scene scene;
    std::vector<qelhost::GraphNote> notes;
    EXPECT_TRUE(qelhost::build_graph_scene(*records[0], &scene, &notes));
    std::vector<const Primitive*> swatches;
    for (const auto& item : scene.items) {
        if (item.kind != qelhost::SceneItemKind::shape) continue;
        if (item.css_class == "swatch") swatches.push_back(&item.shape);
        if (item.css_class == "legend-text" && !swatches.empty() && item.shape.text.find("Specification") == std::string::npos)
            p.legend.push_back({first_word(item.shape.text), swatches.back()->colour, swatches.back()->line_type});
        if (item.css_class == "curve")
            for (const auto& a : item.attributes)
                if (a.first == "data-curve") p.curves[first_word(a.second)] = {a.second, item.shape.colour, item.shape.line_type};
        if (item.css_class.rfind("specline ", 0) == 0) p.limit_types[item.css_class.substr(9)] = item.shape.line_type;
    }
    return p;
}

struct DevicePicture {
    std::vector<Line> legend;  // in order, limits first
    std::vector<Line> panel;   // the panel's lines and curves, unnamed
};

DevicePicture device_picture(const std::string& program)
{
    DevicePicture p;
    qeltest::ProgramRun run(program, qelhost::GraphicsMode::device, "PNG");
    EXPECT_EQ(run.status, 0) << run.log.str();
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    if (pages.size() != 1u) {
        ADD_FAILURE() << pages.size() << " pages";
        return p;
    }
    std::vector<const Primitive*> samples, texts;
    for (const Primitive& q : pages[0]->primitives) {
        if (q.call == "ggldraw") {
            if (q.kind == PrimitiveKind::text && q.text.find("Specification") == std::string::npos) texts.push_back(&q);
            else if (q.kind == PrimitiveKind::line) samples.push_back(&q);
        } else if (q.kind == PrimitiveKind::line || q.kind == PrimitiveKind::polyline) {
            p.panel.push_back({q.call, q.colour, q.line_type});
        }
    }
    EXPECT_EQ(samples.size(), texts.size());
    for (std::size_t i = 0; i < std::min(samples.size(), texts.size()); ++i)
        p.legend.push_back({first_word(texts[i]->text), samples[i]->colour, samples[i]->line_type});
    return p;
}

// `histogram width / weibull normal;` and five curves written out of order: the legends of
// both modes list the curves as the fit reports do (Normal, Lognormal, Weibull, Gamma, then
// the kernel), each curve in one colour and one kind of pattern in both pictures and their
// legends.
TEST(ModesAgree, CurvesTakeOneLookAndPlaceInBothModes)
{
    struct Case {
        const char* curves;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"weibull normal", {"Weibull", "Normal"}},
        {"kernel(c=0.5) gamma weibull lognormal normal(mu=13.5)", {"Normal", "Lognormal", "Weibull", "Gamma", "Kernel"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.curves);
        const std::string program = std::string(header) + "histogram width / " + k.curves + ";\nrun;\n";
        const StatPicture stat = stat_picture(program);
        const DevicePicture device = device_picture(program);
        std::vector<std::string> want = {"LSL", "Target", "USL"};
        // the fit report's order: by distribution, the kernel last
        std::vector<std::string> sorted = {"Normal", "Lognormal", "Weibull", "Gamma", "Kernel"};
        for (const std::string& name : sorted)
            if (std::find(k.order.begin(), k.order.end(), name) != k.order.end()) want.push_back(name);
        std::vector<std::string> stat_names, device_names;
        for (const Line& l : stat.legend) stat_names.push_back(l.name);
        for (const Line& l : device.legend) device_names.push_back(l.name);
        EXPECT_EQ(stat_names, want);
        EXPECT_EQ(device_names, want);
        ASSERT_EQ(stat.legend.size(), device.legend.size());
        for (std::size_t i = 3; i < stat.legend.size(); ++i) {
            const Line &s = stat.legend[i], &d = device.legend[i];
            SCOPED_TRACE(s.name);
            EXPECT_EQ(s.colour, d.colour) << "legend samples of the two modes";
            EXPECT_EQ(pattern_kind(s.line_type), pattern_kind(d.line_type)) << s.line_type << " and " << d.line_type;
            // the curve drawn in each picture as its legend shows it
            ASSERT_TRUE(stat.curves.count(s.name));
            EXPECT_EQ(stat.curves.at(s.name).colour, s.colour);
            EXPECT_EQ(stat.curves.at(s.name).line_type, s.line_type);
            EXPECT_TRUE(std::any_of(device.panel.begin(), device.panel.end(), [&](const Line& l) {
                return l.colour == d.colour && l.line_type == d.line_type;
            })) << "no line of the device panel in the look of its sample";
        }
    }
}

// The limits' lines: the same pattern in both modes, in the panel and in the legend, with
// and without the output style; each its own; and no gap longer than six line widths, so
// that a short line in a small panel still reads as a line (not three or four dots).
TEST(ModesAgree, LimitLinesHaveOneReadableLook)
{
    const std::string program = std::string(header) + "histogram width / normal;\nrun;\n";
    const StatPicture stat = stat_picture(program);
    ASSERT_EQ(stat.limit_types.size(), 3u);
    const char* const names[3] = {"LSL", "Target", "USL"};
    for (const bool styled : {true, false}) {
        SCOPED_TRACE(styled ? "GSTYLE" : "NOGSTYLE");
        const DevicePicture device = device_picture(std::string(styled ? "" : "options nogstyle;\n") + program);
        ASSERT_GE(device.legend.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(names[k]);
            const int type = stat.limit_types.at(names[k]);
            EXPECT_EQ(device.legend[static_cast<std::size_t>(k)].line_type, type) << "legend sample";
            EXPECT_TRUE(std::any_of(device.panel.begin(), device.panel.end(), [&](const Line& l) { return l.line_type == type; }))
                << "no line of the device panel in the limit's pattern " << type;
            const std::vector<double> pattern = qelhost::dash_pattern(type);
            for (std::size_t i = 1; i < pattern.size(); i += 2) EXPECT_LE(pattern[i], 6.0) << "gap " << i << " of type " << type;
            for (int j = 0; j < k; ++j) EXPECT_NE(stat.limit_types.at(names[j]), type) << names[j];
        }
    }
}

}  // namespace
