// Curves of one distribution given more than once in a HISTOGRAM, through the real runner
// and module: each curve keeps the options of the distribution option it was written in
// (parameters, fitting controls, colour, width and line type), checked on its OUTFIT= row
// against R (tests/fixtures/curve_options.csv from scripts/oracles/curve_options.R) or
// against the same curve fitted alone, and on the statistical graph's data and drawing.
// Then the statistical graph's bar fill and grid, and the note naming the options it does
// not draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/messages.h"
#include "qelhost/gfx/drawing.h"
#include "qelhost/gfx/scene.h"
#include "qelhost/qds/graphs/graph_parts.h"
#include "qelhost/qds/graphs/graphs.h"
#include "tests/support/fixture_rows.h"
#include "tests/support/program_run.h"

namespace {

using qeltest::attribute;
using qeltest::column;
using qeltest::elements;

// The OUTFIT= rows a program wrote to OUT.FIT: _CURVE_ -> location, scale, shape 1, shape 2.
struct FitRow {
    double location, scale, shape1, shape2;
};

std::map<std::string, FitRow> outfit_rows(const qeltest::ProgramRun& run)
{
    std::ifstream in(run.out.path / "fit.csv");
    std::map<std::string, FitRow> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string cell; std::getline(s, cell, ',');) f.push_back(cell);
        auto value = [&](std::size_t i) { return i < f.size() && !f[i].empty() ? std::strtod(f[i].c_str(), nullptr) : NAN; };
        if (f.size() > 5) rows[f[1]] = {value(2), value(3), value(4), value(5)};
    }
    return rows;
}

std::string histogram_program(const std::string& curves)
{
    return "proc capability data=plant.roughness noprint;\n  var r;\n  histogram r / " + curves +
           " noplot outfit=out.fit outkernel=out.kern;\nrun;\n";
}

void expect_close(double got, double want, const std::string& what)
{
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << ": got " << got;
        return;
    }
    EXPECT_LE(qeltest::relative_error(got, want), 1e-9) << what << ": got " << got << ", want " << want;
}

// Each curve's OUTFIT= row against R, where the two curves of one distribution differ in
// their parameters or method.
TEST(CurveOptionPrograms, EachCurveOfADistributionFitsWithItsOwnOptions)
{
    std::map<std::string, FitRow> oracle;
    for (const auto& r : qeltest::read_fixture_fields("curve_options.csv")) {
        auto value = [&](std::size_t i) { return i < r.size() && !r[i].empty() ? std::strtod(r[i].c_str(), nullptr) : NAN; };
        std::string name = r[0];
        if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
        oracle[name] = {value(1), value(2), value(3), value(4)};
    }
    ASSERT_EQ(oracle.size(), 5u);
    struct Case {
        const char* curves;
        std::vector<std::pair<const char*, const char*>> rows;  // _CURVE_, oracle row
    };
    const Case cases[] = {
        // MU= in the first option, SIGMA= in the second: three curves, none taking the
        // other option's value
        {"normal(mu=1 1.2 color=red) normal(sigma=0.5 color=blue)",
         {{"Normal", "normal_mu1"}, {"Normal 2", "normal_mu1.2"}, {"Normal 3", "normal_sigma0.5"}}},
        // the second lognormal is a curve of its own, with the threshold 0 it is not given
        {"lognormal(theta=est) lognormal", {{"Lognormal 2", "lognormal_theta0"}}},
        // each SB curve its own FITMETHOD=, FITINTERVAL= and FITTOLERANCE=
        {"sb(theta=0 sigma=3 fitmethod=mle fittolerance=0.5) sb(theta=0 sigma=3 fitmethod=percentile fitinterval=0.7)", {{"SB", "sb_mle"}}},
        {"sb(theta=0 sigma=3 fitmethod=percentile fitinterval=0.7) sb(theta=0 sigma=3 fitmethod=mle)", {{"SB 2", "sb_mle"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.curves);
        qeltest::ProgramRun run(histogram_program(k.curves), qelhost::GraphicsMode::none);
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto rows = outfit_rows(run);
        for (const auto& [curve, name] : k.rows) {
            ASSERT_TRUE(rows.count(curve)) << curve << "\n" << run.log.str();
            const FitRow& got = rows.at(curve);
            const FitRow& want = oracle.at(name);
            expect_close(got.location, want.location, std::string(curve) + " location");
            expect_close(got.scale, want.scale, std::string(curve) + " scale");
            expect_close(got.shape1, want.shape1, std::string(curve) + " shape 1");
            expect_close(got.shape2, want.shape2, std::string(curve) + " shape 2");
        }
    }
}

// A curve of two in one statement fits as it does alone: its own option's controls, not the
// other's (the percentile method's z, the Weibull and gamma iteration controls, the kernel's
// C=), and the statement has both curves.
TEST(CurveOptionPrograms, ACurveBesideAnotherFitsAsItDoesAlone)
{
    struct Case {
        const char* first;
        const char* second;
        const char* first_name;
        const char* second_name;  // the second curve's _CURVE_ when both are written
        const char* alone_name;   // its _CURVE_ alone
    };
    const Case cases[] = {
        {"sb(theta=0 sigma=3 fitinterval=0.3)", "sb(theta=0 sigma=3 fitinterval=1)", "SB", "SB 2", "SB"},
        {"lognormal(theta=est)", "lognormal", "Lognormal", "Lognormal 2", "Lognormal"},
        {"weibull(theta=0 cdelta=0.1 maxiter=5)", "weibull(theta=0)", "Weibull", "Weibull 2", "Weibull"},
        {"gamma(theta=0 alphadelta=0.1 maxiter=5)", "gamma(theta=0)", "Gamma", "Gamma 2", "Gamma"},
        {"beta(theta=0 sigma=3 tol=0.1 maxiter=3)", "beta(theta=0 sigma=3)", "Beta", "Beta 2", "Beta"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.first) + " " + k.second);
        qeltest::ProgramRun both(histogram_program(std::string(k.first) + " " + k.second), qelhost::GraphicsMode::none);
        qeltest::ProgramRun first(histogram_program(k.first), qelhost::GraphicsMode::none);
        qeltest::ProgramRun second(histogram_program(k.second), qelhost::GraphicsMode::none);
        ASSERT_EQ(both.status, 0) << both.log.str();
        const auto rows = outfit_rows(both), first_rows = outfit_rows(first), second_rows = outfit_rows(second);
        ASSERT_EQ(rows.size(), 2u) << both.log.str();
        ASSERT_TRUE(rows.count(k.first_name) && rows.count(k.second_name)) << both.log.str();
        ASSERT_TRUE(first_rows.count(k.first_name) && second_rows.count(k.alone_name));
        const FitRow& a = rows.at(k.first_name);
        const FitRow& b = rows.at(k.second_name);
        const FitRow& a_alone = first_rows.at(k.first_name);
        const FitRow& b_alone = second_rows.at(k.alone_name);
        for (auto [got, want, what] : {std::tuple{a.location, a_alone.location, "first location"},
                                       {a.scale, a_alone.scale, "first scale"},
                                       {a.shape1, a_alone.shape1, "first shape 1"},
                                       {a.shape2, a_alone.shape2, "first shape 2"},
                                       {b.location, b_alone.location, "second location"},
                                       {b.scale, b_alone.scale, "second scale"},
                                       {b.shape1, b_alone.shape1, "second shape 1"},
                                       {b.shape2, b_alone.shape2, "second shape 2"}})
            expect_close(got, want, what);
    }
    // two kernels, each with its own C=
    qeltest::ProgramRun kernels(histogram_program("kernel(c=0.5) kernel(c=1 k=quadratic)"), qelhost::GraphicsMode::none);
    ASSERT_EQ(kernels.status, 0) << kernels.log.str();
    std::ifstream in(kernels.out.path / "kern.csv");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Normal,0.5,"), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find("Quadratic,1,"), std::string::npos) << text.substr(0, 300);
}

// The statistical graph of the statement: each curve's own colour, width and line type in
// its data and in its drawing and legend sample; two curves of one option share them.
TEST(CurveOptionPrograms, StatisticalGraphDrawsEachCurveInItsOwnStyle)
{
    qeltest::ProgramRun run(
        "proc capability data=plant.roughness noprint;\n  var r;\n"
        "  histogram r / normal(mu=1 1.2 color=red w=4 l=2) normal(sigma=0.5 color=blue w=3) cfill=green grid;\n"
        "run;\n",
        qelhost::GraphicsMode::stat);
    ASSERT_EQ(run.status, 0) << run.log.str();
    auto graphs = run.graphs();
    ASSERT_EQ(graphs.size(), 1u);
    const qelhost::GraphRecord& g = *graphs[0]->graph;
    ASSERT_EQ(g.data.size(), 1u);
    const qelhost::TableInstance& t = *g.data[0];
    const int label = column(t, "CurveLabel"), colour = column(t, "CurveColor"), width = column(t, "CurveWidth"),
              pattern = column(t, "CurvePattern");
    ASSERT_TRUE(label >= 0 && colour >= 0 && width >= 0 && pattern >= 0);
    // by curve: colour, width, pattern of its rows (each the same along the curve)
    std::map<std::string, std::tuple<std::string, double, double>> looks;
    std::vector<std::string> order;
    for (const auto& row : t.rows) {
        std::string name = row[label].text;
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name.empty()) continue;
        std::string c = row[colour].text;
        while (!c.empty() && c.back() == ' ') c.pop_back();
        for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const auto look = std::tuple{c, row[width].number, row[pattern].number};
        if (!looks.count(name)) order.push_back(name);
        auto [it, fresh] = looks.emplace(name, look);
        EXPECT_EQ(std::get<0>(it->second), c) << name;
    }
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(std::get<0>(looks[order[0]]), "RED");
    EXPECT_EQ(std::get<0>(looks[order[1]]), "RED");
    EXPECT_EQ(std::get<0>(looks[order[2]]), "BLUE");
    EXPECT_EQ(std::get<1>(looks[order[0]]), 4);
    EXPECT_EQ(std::get<2>(looks[order[1]]), 2);
    EXPECT_EQ(std::get<1>(looks[order[2]]), 3);
    EXPECT_TRUE(std::isnan(std::get<2>(looks[order[2]]))) << "the blue curve has no L=";

    // the drawing: two red curves 4 wide and dashed, one blue 3 wide; green bars; grid lines
    const std::string& svg = graphs[0]->graph_svg;
    int red = 0, blue = 0;
    for (const std::string& e : elements(svg, "<path class=\"curve\"")) {
        if (e.find("#ff0000") != std::string::npos) {
            ++red;
            EXPECT_EQ(attribute(e, "stroke-width"), 4) << e;
            EXPECT_NE(e.find("stroke-dasharray"), std::string::npos) << e;
        } else if (e.find("#0000ff") != std::string::npos) {
            ++blue;
            EXPECT_EQ(attribute(e, "stroke-width"), 3) << e;
        }
    }
    EXPECT_EQ(red, 2) << svg.substr(0, 2000);
    EXPECT_EQ(blue, 1);
    const auto bars = elements(svg, "<rect class=\"bar\"");
    ASSERT_FALSE(bars.empty());
    for (const std::string& b : bars) EXPECT_NE(b.find("#008000"), std::string::npos) << b;
    EXPECT_FALSE(elements(svg, "<path class=\"grid\"").empty()) << "GRID draws grid lines";
    // the legend's samples are the curves' colours
    int red_samples = 0;
    for (const std::string& e : elements(svg, "<path class=\"swatch\""))
        if (e.find("#ff0000") != std::string::npos) ++red_samples;
    EXPECT_EQ(red_samples, 2);
}

// The options a statistical graph does not draw are named in one note of the step; those it
// draws are not named, and a step without any gets no note.
TEST(CurveOptionPrograms, OneNoteNamesTheDeviceOnlyOptions)
{
    const int note = qel::msg::capability::options_apply_only_device.number;
    struct Case {
        const char* statements;
        int notes;
        const char* named;      // in the note
        const char* not_named;  // not in the note
    };
    const Case cases[] = {
        {"histogram r / normal(color=red w=4 l=2) cfill=green grid cbarline=blue;\n"
         "histogram r / waxis=2 cbarline=red;",
         1, "CBARLINE=, WAXIS=", "CFILL"},
        {"histogram r / normal(color=red w=4 l=2) cfill=green grid cgrid=gray;", 0, "", ""},
        {"histogram r / cframe=red noplot;", 0, "", ""},
        // the box-plot and dot forms of BMPLOT= are device drawings; CARPET is drawn as a fringe
        {"histogram r / bmplot=schematic normal;", 1, "BMPLOT=SCHEMATIC apply only to device", "CARPET"},
        {"histogram r / bmplot=dotplot bmcolor=red;\nhistogram r / bmplot=skeletal;", 1,
         "BMPLOT=SKELETAL, BMPLOT=DOTPLOT, BMCOLOR=", "SCHEMATIC"},
        {"histogram r / bmplot=carpet;", 0, "", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.statements);
        qeltest::ProgramRun run(std::string("proc capability data=plant.roughness noprint;\n  var r;\n") + k.statements + "\nrun;\n",
                                qelhost::GraphicsMode::stat);
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto found = run.messages(308, note);
        ASSERT_EQ(static_cast<int>(found.size()), k.notes) << run.log.str();
        if (k.notes == 0) continue;
        EXPECT_NE(run.log.str().find(k.named), std::string::npos) << run.log.str();
        EXPECT_EQ(run.log.str().find(k.not_named), std::string::npos) << run.log.str();
    }
}

// The SPEC statement's colours, line types and widths of the limits' lines are drawn by the
// statistical graph, in the lines and in the legend's samples, for each kind of plot; a
// limit given none keeps the style's.
TEST(CurveOptionPrograms, StatisticalGraphDrawsTheLimitsInTheirSpecStyle)
{
    struct Look {
        qelhost::Rgb colour;
        int line_type;
        double width;
    };
    const qelhost::Rgb red{255, 0, 0}, blue{0, 0, 255};
    struct Case {
        const char* statements;
        std::map<std::string, Look> want;  // by limit
        const char* unchanged;             // a limit without options: not red, not blue
    };
    const Case cases[] = {
        {"spec lsl=12 usl=16 cusl=red lusl=2 wusl=3;\n  histogram width;", {{"USL", {red, 2, 3}}}, "LSL"},
        {"spec lsl=12 target=14 usl=16 clsl=blue llsl=3 wlsl=4 ctarget=red ltarget=5 wtarget=3;\n  cdfplot width;",
         {{"LSL", {blue, 3, 4}}, {"Target", {red, 5, 3}}},
         "USL"},
        // no LUSL=: the USL's own pattern of both graphics modes
        {"spec lsl=12 usl=16 cusl=cx0000FF wusl=5;\n  qqplot width;", {{"USL", {blue, qelhost::usl_line_type, 5}}}, "LSL"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.statements);
        qeltest::ProgramRun run(std::string("proc capability data=plant.lots noprint;\n  var width;\n  ") + k.statements + "\nrun;\n",
                                qelhost::GraphicsMode::stat);
        ASSERT_EQ(run.status, 0) << run.log.str();
        auto records = run.graph_records();
        ASSERT_EQ(records.size(), 1u);
        qelhost::Scene scene;
        std::vector<qelhost::GraphNote> notes;
        ASSERT_TRUE(qelhost::build_graph_scene(*records[0], &scene, &notes));
        std::map<std::string, const qelhost::Primitive*> lines;
        std::vector<const qelhost::Primitive*> swatches;
        for (const auto& item : scene.items) {
            if (item.kind != qelhost::SceneItemKind::shape) continue;
            if (item.css_class.rfind("specline ", 0) == 0) lines[item.css_class.substr(9)] = &item.shape;
            if (item.css_class == "swatch") swatches.push_back(&item.shape);
        }
        for (const auto& wanted : k.want) {
            const auto& limit = wanted.first;
            const auto& look = wanted.second;
            ASSERT_TRUE(lines.count(limit)) << limit;
            const qelhost::Primitive& p = *lines.at(limit);
            EXPECT_TRUE(p.colour == look.colour) << limit;
            EXPECT_EQ(p.line_type, look.line_type) << limit;
            EXPECT_EQ(p.width, look.width) << limit;
            // the legend's sample of the limit: its colour and line type
            EXPECT_TRUE(
                std::any_of(swatches.begin(), swatches.end(),
                            [&](const qelhost::Primitive* s) { return s->colour == look.colour && s->line_type == look.line_type; }))
                << limit << " has no sample in its look";
        }
        ASSERT_TRUE(lines.count(k.unchanged));
        EXPECT_FALSE(lines.at(k.unchanged)->colour == red || lines.at(k.unchanged)->colour == blue) << k.unchanged;
        EXPECT_EQ(lines.at(k.unchanged)->width, 2) << k.unchanged;
    }
}

// A colour name the host does not know gets the device's note, once a name in a step, and
// draws in the foreground colour instead of the style's.
TEST(CurveOptionPrograms, UnknownColourNamesAreNotedAndDrawnInTheForeground)
{
    const int note = qel::msg::host::colour_name_not_known.number;
    qeltest::ProgramRun run(
        "proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 usl=16 cusl=uslcolr;\n"
        "  histogram width / normal(color=qqcolor) cfill=notcolr;\n  histogram width / cfill=notcolr;\nrun;\n",
        qelhost::GraphicsMode::stat);
    ASSERT_EQ(run.status, 0) << run.log.str();
    std::map<std::string, int> noted;
    for (const auto* m : run.messages(1, note))
        for (const std::string& a : m->args) ++noted[a];
    EXPECT_EQ(noted, (std::map<std::string, int>{{"NOTCOLR", 1}, {"QQCOLOR", 1}, {"USLCOLR", 1}})) << run.log.str();
    auto records = run.graph_records();
    ASSERT_EQ(records.size(), 2u);
    qelhost::Scene scene;
    std::vector<qelhost::GraphNote> notes;
    ASSERT_TRUE(qelhost::build_graph_scene(*records[0], &scene, &notes));
    int bars = 0, curves = 0, limits = 0;
    for (const auto& item : scene.items) {
        if (item.kind != qelhost::SceneItemKind::shape) continue;
        if (item.css_class == "bar") {
            ++bars;
            EXPECT_TRUE(item.shape.fill_colour == qelhost::graph_parts::ink);
        } else if (item.css_class == "curve") {
            ++curves;
            EXPECT_TRUE(item.shape.colour == qelhost::graph_parts::ink);
        } else if (item.css_class == "specline USL") {
            ++limits;
            EXPECT_TRUE(item.shape.colour == qelhost::graph_parts::ink);
        }
    }
    EXPECT_GT(bars, 0);
    EXPECT_EQ(curves, 1);
    EXPECT_EQ(limits, 1);
}

// The reference lines of a histogram go in front of the bars with the output style unless
// CLIPREF, and without it behind them unless FRONTREF, in the recorded drawing.
TEST(CurveOptionPrograms, ReferenceLinesGoBehindOrInFrontOfTheBarsByTheStyleRule)
{
    struct Case {
        const char* options;
        const char* statement;
        bool in_front;
    };
    const Case cases[] = {
        {"", "histogram width / href=13.2;", true},
        {"", "histogram width / href=13.2 clipref;", false},
        {"options nogstyle;\n", "histogram width / href=13.2;", false},
        {"options nogstyle;\n", "histogram width / href=13.2 frontref;", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.options) + k.statement);
        qeltest::ProgramRun run(
            std::string(k.options) + "proc capability data=plant.lots noprint;\n  var width;\n  " + k.statement + "\nrun;\n",
            qelhost::GraphicsMode::stat);
        ASSERT_EQ(run.status, 0) << run.log.str();
        auto graphs = run.graphs();
        ASSERT_EQ(graphs.size(), 1u);
        const std::string& svg = graphs[0]->graph_svg;
        const std::size_t line = svg.find("class=\"refline\""), bar = svg.find("class=\"bar\"");
        ASSERT_NE(line, std::string::npos);
        ASSERT_NE(bar, std::string::npos);
        EXPECT_EQ(line > bar, k.in_front);
    }
}

// MIDPOINTS= from 0 on data from 11.8: the axis shows the bins the program asked for from 0,
// the empty ones too, as device graphics draw them.
TEST(CurveOptionPrograms, GivenMidpointsKeepTheirEmptyLeadingBinsOnTheAxis)
{
    qeltest::ProgramRun run(
        "proc capability data=plant.lots noprint;\n  var width;\n  histogram width / midpoints=0 to 29.8 by 0.2;\nrun;\n",
        qelhost::GraphicsMode::stat);
    ASSERT_EQ(run.status, 0) << run.log.str();
    auto records = run.graph_records();
    ASSERT_EQ(records.size(), 1u);
    qelhost::Scene scene;
    std::vector<qelhost::GraphNote> notes;
    ASSERT_TRUE(qelhost::build_graph_scene(*records[0], &scene, &notes));
    double x0 = NAN;
    for (const auto& item : scene.items)
        if (item.kind == qelhost::SceneItemKind::group_begin && item.css_class == "plot-area")
            for (const auto& [name, value] : item.attributes)
                if (name == "data-x0") x0 = std::strtod(value.c_str(), nullptr);
    ASSERT_TRUE(std::isfinite(x0));
    EXPECT_LE(x0, 0.0);
    EXPECT_GE(x0, -0.1);
}

}  // namespace
