// The legend under single capability plots through the real runner and module: which
// entries it has (limit lines, fitted curve or reference line), their line samples against
// the lines of the plot, their numbers, and its place below everything else on the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/messages.h"
#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/graphs/graph_parts.h"
#include "tests/support/fixture_rows.h"
#include "tests/support/program_run.h"
#include "tests/support/recording.h"

namespace {

using qelhost::Primitive;
using qelhost::PrimitiveKind;

struct DeviceRun : qeltest::ProgramRun {
    explicit DeviceRun(const std::string& statements, const std::string& device = "PNG")
        : ProgramRun(statements, qelhost::GraphicsMode::device, device)
    {}
};

struct Legend {
    std::vector<const Primitive*> samples, texts, others;
};

Legend legend_of(const qelhost::GraphSegment& page)
{
    Legend l;
    for (const auto& p : page.primitives) {
        if (p.call != "ggldraw") l.others.push_back(&p);
        else if (p.kind == PrimitiveKind::text) l.texts.push_back(&p);
        else l.samples.push_back(&p);
    }
    return l;
}

bool has_text(const Legend& l, const std::string& part)
{
    return std::any_of(l.texts.begin(), l.texts.end(), [&](const Primitive* p) { return p->text.find(part) != std::string::npos; });
}

// R: mean(width) = 13.568, sd(width) = 1.12942463227964 on lots.csv
TEST(LegendPrograms, EntriesFollowTheLimitsAndTheFittedCurveOrLine)
{
    struct Case {
        const char* name;
        const char* statements;
        int samples;             // entries
        const char* numbers[3];  // parts some entry text must show
        bool title;
    };
    const Case cases[] = {
        {"histogram LSL USL normal", "spec lsl=12 usl=16;\n  histogram width / normal;", 3, {"12", "16", "13.568"}, true},
        {"CDF USL normal", "spec usl=16;\n  cdfplot width / normal;", 2, {"16", "13.568", "1.12942"}, true},
        {"probability ROTATE keeps data on the vertical axis",
         "spec lsl=12 target=14 usl=16;\n  probplot width / normal(mu=est sigma=est) rotate;",
         4,
         {"14", "13.568", "1.12942"},
         true},
        {"NOSPECLEGEND keeps the curve only", "spec lsl=12 usl=16;\n  histogram width / normal nospeclegend;", 1, {"13.568", "", ""}, true},
        {"P-P plots have no legend", "spec lsl=12 usl=16;\n  ppplot width / normal;", 0, {"", "", ""}, false},
        // the panels' curves differ: the curve named by its family, the shared limits with their values
        {"comparative histogram: its limits and its curve",
         "spec lsl=12 target=14 usl=16;\n  comphistogram width / class=lot normal nrows=3;",
         4,
         {"12", "14", "16"},
         true},
        {"comparative histogram without limits names its curve",
         "comphistogram width / class=lot normal nrows=3;",
         1,
         {"Normal", "", ""},
         true},
        {"comparative histogram without limits or curves has none", "comphistogram width / class=lot nrows=3;", 0, {"", "", ""}, false},
        {"NOLEGEND", "spec lsl=12 usl=16;\n  histogram width / normal nolegend;", 0, {"", "", ""}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DeviceRun run(std::string("proc capability data=plant.lots noprint;\n  var width;\n  ") + k.statements + "\nrun;\n");
        EXPECT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        const Legend l = legend_of(*pages[0]);
        EXPECT_EQ(static_cast<int>(l.samples.size()), k.samples);
        EXPECT_EQ(l.texts.size(), l.samples.size() + (k.title ? 1u : 0u));
        for (const char* part : k.numbers)
            if (*part) {
                EXPECT_TRUE(has_text(l, part)) << part;
            }
        // below everything else: device y grows downward
        double lowest_other = 0;
        for (const Primitive* p : l.others)
            if (p->kind == PrimitiveKind::text) lowest_other = std::max(lowest_other, p->paths[0][1]);
        for (const Primitive* p : l.samples) EXPECT_GT(p->paths[0][1], lowest_other);
    }
}

// A comparative histogram whose cells have limits of their own (CLASSSPEC=: A 11/16,
// B 12/14, C 13/17) names the limits in its legend without a value, since no one cell's
// stand for the others; with the same limits in every cell it gives them.
TEST(LegendPrograms, ComparativeLegendGivesLimitValuesOnlyWhenTheCellsShareThem)
{
    struct Case {
        const char* data_set;
        std::vector<std::string> texts;  // the entries after the title
    };
    const Case cases[] = {
        {"lot_limits", {"LSL", "USL"}},
        {"lot_limits_same", {"LSL = 11", "USL = 16"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.data_set);
        DeviceRun run(std::string("proc capability data=plant.lots noprint;\n  var width;\n  comphistogram width / class=lot nrows=3 "
                                  "classspec=plant.") +
                      k.data_set + ";\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        const Legend l = legend_of(*pages[0]);
        ASSERT_EQ(l.samples.size(), k.texts.size());
        ASSERT_EQ(l.texts.size(), k.texts.size() + 1);
        for (std::size_t i = 0; i < k.texts.size(); ++i) EXPECT_EQ(l.texts[i + 1]->text, k.texts[i]) << i;
    }
}

// The samples take the line type and colour of the lines they stand for.
TEST(LegendPrograms, SamplesMatchTheLimitLinesAndTheCurve)
{
    DeviceRun run(
        "proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 usl=16 llsl=2 clsl=red lusl=3 cusl=blue;\n"
        "  histogram width / normal(l=4 color=green);\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(pages.size(), 1u);
    const Legend l = legend_of(*pages[0]);
    ASSERT_EQ(l.samples.size(), 3u);
    const int types[3] = {2, 3, 4};
    const qelhost::Rgb colours[3] = {{255, 0, 0}, {0, 0, 255}, {0, 128, 0}};  // the host's RED, BLUE, GREEN
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(l.samples[i]->line_type, types[i]) << i;
        EXPECT_EQ(l.samples[i]->colour, colours[i]) << i;
    }
}

// Device boxes of the legend's drawing: text boxes from their corners, samples as the
// stretch of their line (device y grows downward).
struct Box {
    double x0, y0, x1, y1;
};

Box text_box(const Primitive& p)
{
    const std::vector<double>& c = p.paths.at(1);
    Box b{c[0], c[1], c[0], c[1]};
    for (std::size_t k = 0; k + 1 < c.size(); k += 2) {
        b.x0 = std::min(b.x0, c[k]);
        b.x1 = std::max(b.x1, c[k]);
        b.y0 = std::min(b.y0, c[k + 1]);
        b.y1 = std::max(b.y1, c[k + 1]);
    }
    return b;
}

Box sample_box(const Primitive& p)
{
    const std::vector<double>& s = p.paths.at(0);
    return {std::min(s[0], s[2]), std::min(s[1], s[3]), std::max(s[0], s[2]), std::max(s[1], s[3])};
}

bool overlap(const Box& a, const Box& b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

// The title has a row of its own above the entries, every entry's text stands right of
// its sample, no text box touches a sample or another text, and the title is whole.
TEST(LegendPrograms, TitleAndEntriesDoNotOverlap)
{
    struct Case {
        const char* name;
        const char* statement;
        int catalog, number;  // the title
        int entries;
    };
    const Case cases[] = {
        {"histogram with limits and a normal curve", "histogram width / normal;", 308, 309, 4},
        {"CDF plot with limits and a normal curve", "cdfplot width / normal;", 431, 341, 4},
        {"probability plot with the longest title kind", "probplot width / normal(mu=est sigma=est);", 308, 1240, 4},
        {"two curves without the limits (NOSPECLEGEND)", "histogram width / normal lognormal(theta=10) nospeclegend;", 308, 310, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DeviceRun run(std::string("proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 target=14 usl=16;\n  ") +
                      k.statement + "\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        const Legend l = legend_of(*pages[0]);
        ASSERT_EQ(static_cast<int>(l.samples.size()), k.entries);
        ASSERT_EQ(l.texts.size(), l.samples.size() + 1);
        const qelhost::CatalogMessage* title = run.session.catalogs().find(k.catalog, k.number);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(l.texts[0]->text, title->text);

        std::vector<Box> texts, samples;
        for (const Primitive* p : l.texts) texts.push_back(text_box(*p));
        for (const Primitive* p : l.samples) samples.push_back(sample_box(*p));
        for (std::size_t i = 0; i < texts.size(); ++i) {
            for (std::size_t j = 0; j < samples.size(); ++j) EXPECT_FALSE(overlap(texts[i], samples[j])) << "text " << i << " sample " << j;
            for (std::size_t j = i + 1; j < texts.size(); ++j) EXPECT_FALSE(overlap(texts[i], texts[j])) << "texts " << i << ", " << j;
        }
        for (std::size_t j = 0; j < samples.size(); ++j) {
            EXPECT_LT(texts[0].y1, samples[j].y0) << "the title is above sample " << j;
            // the entry's text follows its sample on the same row
            const Box& entry = texts[j + 1];
            EXPECT_GT(entry.x0, samples[j].x1) << j;
            EXPECT_GT(samples[j].y0, entry.y0) << j;
            EXPECT_LT(samples[j].y0, entry.y1) << j;
            // entries run down a column, then on in the next one, in as many columns as fit
            if (j > 0) {
                const bool same_column = std::fabs(samples[j].x0 - samples[j - 1].x0) < 1e-6;
                if (same_column) {
                    EXPECT_GT(samples[j].y0, samples[j - 1].y0) << "rows run downward";
                } else {
                    EXPECT_LT(samples[j].y0, samples[j - 1].y0) << "the next column starts at the top";
                    for (std::size_t i = 1; i <= j; ++i)
                        EXPECT_GT(samples[j].x0, texts[i].x1) << "the next column starts after the texts before";
                }
            }
        }
    }
}

// With the output style (GSTYLE, the default) the limits, the target and each curve take
// colours of their own, the curves the statistical graphs' colours in the same order, and
// the bars its fill; without it (NOGSTYLE) everything is black and each kind of line has a
// dash pattern of its own. The LSL and the USL each have a pattern of their own; with the
// style the curves take the patterns solid, dash, dot, dash-dot, long dash in turn, and no
// curve a colour near the limits' red.
TEST(LegendPrograms, EachKindOfLineLooksItsOwnWithAndWithoutTheStyle)
{
    int style_count = 0;
    const qelhost::Rgb* style = qelhost::style_data_colours(&style_count);
    ASSERT_EQ(style_count, qelhost::graph_parts::palette_size);
    for (int i = 0; i < style_count; ++i) EXPECT_EQ(style[i], qelhost::graph_parts::palette[i]) << i;

    for (const bool styled : {true, false}) {
        SCOPED_TRACE(styled ? "GSTYLE" : "NOGSTYLE");
        // eight entries at a readable size take more than the legend's room on this page:
        // the limits' legend and the curves' legend of the same plot are drawn apart
        // (NOCURVELEGEND, NOSPECLEGEND) and their samples compared together
        const std::string program = std::string(styled ? "" : "options nogstyle;\n") +
                                    "proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 target=14 usl=16;\n"
                                    "  histogram width / normal lognormal(theta=10) weibull(theta=10) gamma(theta=10) kernel ";
        DeviceRun run(program + "nocurvelegend;\nrun;\n");
        DeviceRun curves_run(program + "nospeclegend;\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        ASSERT_EQ(curves_run.status, 0) << curves_run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        const auto curve_pages = qeltest::rendered_segments(curves_run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        ASSERT_EQ(curve_pages.size(), 1u);
        Legend l = legend_of(*pages[0]);
        const Legend curve_legend = legend_of(*curve_pages[0]);
        l.samples.insert(l.samples.end(), curve_legend.samples.begin(), curve_legend.samples.end());
        ASSERT_EQ(l.samples.size(), 8u);  // LSL, target, USL, four fitted curves and the kernel
        const qelhost::Rgb black{0, 0, 0};
        for (std::size_t i = 0; i < l.samples.size(); ++i) {
            for (std::size_t j = i + 1; j < l.samples.size(); ++j) {
                const Primitive& a = *l.samples[i];
                const Primitive& b = *l.samples[j];
                const bool alike = a.colour == b.colour && a.line_type == b.line_type && a.width == b.width;
                EXPECT_FALSE(alike) << "samples " << i << " and " << j;
                if (!styled) {
                    EXPECT_NE(a.line_type, b.line_type) << "samples " << i << " and " << j;
                }
            }
            if (!styled) {
                EXPECT_EQ(l.samples[i]->colour, black) << i;
            }
        }
        if (styled) {
            const int patterns[5] = {1, qelhost::line_type_dash, qelhost::line_type_dot, qelhost::line_type_dash_dot,
                                     qelhost::line_type_long_dash};
            auto distance = [](const qelhost::Rgb& a, const qelhost::Rgb& b) {
                return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
            };
            for (int c = 0; c < 5; ++c) {
                const Primitive& curve = *l.samples[static_cast<std::size_t>(3 + c)];
                EXPECT_EQ(curve.colour, style[c % style_count]) << "curve " << c;
                EXPECT_EQ(curve.line_type, patterns[c]) << "curve " << c;
                for (std::size_t limit : {0, 2})
                    EXPECT_GT(distance(curve.colour, l.samples[limit]->colour), 150) << "curve " << c << " beside limit " << limit;
            }
        }
        // each limit line is drawn in the pattern its legend sample shows
        for (std::size_t limit = 0; limit < 3; ++limit) {
            bool drawn = false;
            for (const Primitive& p : pages[0]->primitives)
                if (p.kind == PrimitiveKind::line && p.call == "ggdraw" && p.colour == l.samples[limit]->colour &&
                    p.line_type == l.samples[limit]->line_type && p.paths.size() == 1 && p.paths[0].size() == 4 &&
                    std::fabs(p.paths[0][0] - p.paths[0][2]) < 0.01 && std::fabs(p.paths[0][1] - p.paths[0][3]) > 100)
                    drawn = true;
            EXPECT_TRUE(drawn) << "limit " << limit;
        }
        // the bars: filled with the style's bar colour, empty without it
        bool filled_bar = false;
        for (const Primitive& p : pages[0]->primitives)
            if (p.kind == PrimitiveKind::rectangle && p.fill && p.fill_colour == qelhost::Rgb{159, 184, 214}) filled_bar = true;
        EXPECT_EQ(filled_bar, styled);
    }
}

// A sample shows its line's pattern: it is long enough for a whole dash, its gap and the
// next dash, with and without the style and whichever limits are given (a long-dashed USL
// once showed a single dash, as solid as the LSL's sample), and takes the line type the
// limit line is drawn with.
TEST(LegendPrograms, SamplesAreLongEnoughToShowTheirPattern)
{
    const char* limit_sets[] = {"lsl=12 usl=16", "lsl=12 target=14 usl=16", "usl=16", "lsl=12 target=14"};
    for (const bool styled : {true, false})
        for (const char* limits : limit_sets) {
            SCOPED_TRACE(std::string(styled ? "GSTYLE " : "NOGSTYLE ") + limits);
            DeviceRun run(std::string(styled ? "" : "options nogstyle;\n") +
                          "proc capability data=plant.lots noprint;\n  var width;\n  spec " + limits +
                          ";\n  histogram width / normal;\nrun;\n");
            ASSERT_EQ(run.status, 0) << run.log.str();
            const auto pages = qeltest::rendered_segments(run.session.graphics());
            ASSERT_EQ(pages.size(), 1u);
            const Legend l = legend_of(*pages[0]);
            ASSERT_FALSE(l.samples.empty());
            for (const Primitive* sample : l.samples) {
                ASSERT_EQ(sample->paths.size(), 1u);
                const double length = std::fabs(sample->paths[0][2] - sample->paths[0][0]);
                const std::vector<double> dashes = qelhost::dash_pattern(sample->line_type);
                if (dashes.empty()) continue;
                double period = 0;
                for (double d : dashes) period += d;
                EXPECT_GE(length + 1e-6, (period + dashes[0]) * sample->width) << "line type " << sample->line_type;
            }
            // a limit's sample and its line: the same pattern
            const int limit_samples = static_cast<int>(l.samples.size()) - 1;
            for (int i = 0; i < limit_samples; ++i) {
                bool drawn = false;
                for (const Primitive& p : pages[0]->primitives)
                    if (p.kind == PrimitiveKind::line && p.call == "ggdraw" && p.colour == l.samples[i]->colour &&
                        p.line_type == l.samples[i]->line_type && p.paths.size() == 1 && p.paths[0].size() == 4 &&
                        std::fabs(p.paths[0][0] - p.paths[0][2]) < 0.01 && std::fabs(p.paths[0][1] - p.paths[0][3]) > 100)
                        drawn = true;
                EXPECT_TRUE(drawn) << "limit sample " << i;
            }
            if (limit_samples == 2) {
                EXPECT_NE(l.samples[0]->line_type, l.samples[1]->line_type) << "each limit its own pattern";
            }
        }
}

// A kernel curve's device legend names the bounds of its support that were given (its
// type too when the kernels differ in it): the text routine it shares with the statistical
// graph's legend, which names the bandwidth and AMISE instead.
TEST(LegendPrograms, KernelEntriesNameTheirBounds)
{
    struct Case {
        const char* options;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"kernel(c=0.5)", {"Kernel(c=0.5)"}},
        {"kernel(c=0.5 lower=10)", {"Kernel(c=0.5 Lower=10)"}},
        {"kernel(c=0.5 upper=20)", {"Kernel(c=0.5 Upper=20)"}},
        {"kernel(c=0.5 lower=10 upper=20)", {"Kernel(c=0.5 Lower=10 Upper=20)"}},
        {"kernel(k=normal quadratic c=0.5 1 upper=20)", {"Normal Kernel(c=0.5 Upper=20)", "Quadratic Kernel(c=1 Upper=20)"}},
        {"kernel(k=triangular triangular c=0.5 1)", {"Kernel(c=0.5)", "Kernel(c=1)"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        DeviceRun run(std::string("proc capability data=plant.lots noprint;\n  var width;\n  histogram width / ") + k.options +
                      ";\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        const Legend l = legend_of(*pages[0]);
        std::vector<std::string> entries;
        for (const Primitive* p : l.texts)
            if (p->text.find("Kernel(") != std::string::npos) entries.push_back(p->text);
        EXPECT_EQ(entries, k.entries);
    }
}

// Curve parameters read the same in both kinds of graphics: the normal distribution's with
// six significant digits ("%-6g"), the others' with as many digits as eight characters hold,
// rounded. R: mean(width) = 13.568, sd(width) = 1.12942463227964; the lognormal's are given.
TEST(LegendPrograms, CurveParametersShowTheDigitsOfTheStatisticalGraphLegend)
{
    const std::string program =
        "proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 usl=16;\n"
        "  histogram width / normal lognormal(theta=10 sigma=0.123456789 zeta=1.23456789);\nrun;\n";
    struct Expected {
        const char* shown[3];
        const char* hidden;  // a longer form of one of the numbers, never shown
    };
    const Expected normal{{"Mu=13.568 ", "Sigma=1.12942)", ""}, "1.129424"};
    const Expected lognormal{{"Theta=10 ", "=0.123457 ", "=1.234568)"}, "0.1234567"};

    DeviceRun device(program);
    ASSERT_EQ(device.status, 0) << device.log.str();
    const auto pages = qeltest::rendered_segments(device.session.graphics());
    ASSERT_EQ(pages.size(), 1u);
    const Legend l = legend_of(*pages[0]);
    std::vector<std::string> device_texts;
    for (const Primitive* p : l.texts)
        if (p->text.rfind("Normal(", 0) == 0 || p->text.rfind("Lognormal(", 0) == 0) device_texts.push_back(p->text);

    qeltest::ProgramRun stat(program, qelhost::GraphicsMode::stat);
    ASSERT_EQ(stat.status, 0) << stat.log.str();
    std::vector<std::string> stat_texts;
    for (const qelhost::GraphRecord* g : stat.graph_records()) {
        if (g->data.empty()) continue;
        const qelhost::TableInstance& t = *g->data[0];
        for (std::size_t c = 0; c < t.columns.size(); ++c) {
            if (t.columns[c].name != "CurveLabel") continue;
            for (const auto& row : t.rows) {
                std::string text = row[c].text;
                while (!text.empty() && text.back() == ' ') text.pop_back();
                if (!text.empty() && (stat_texts.empty() || stat_texts.back() != text)) stat_texts.push_back(text);
            }
        }
    }

    for (const auto* texts : {&device_texts, &stat_texts}) {
        SCOPED_TRACE(texts == &device_texts ? "device" : "statistical");
        ASSERT_EQ(texts->size(), 2u);
        for (int i = 0; i < 2; ++i) {
            const Expected& e = i == 0 ? normal : lognormal;
            const std::string& text = (*texts)[static_cast<std::size_t>(i)];
            for (const char* part : e.shown) EXPECT_NE(text.find(part), std::string::npos) << text << " lacks " << part;
            EXPECT_EQ(text.find(e.hidden), std::string::npos) << text;
        }
    }
    // the normal curve's text is word for word the same
    EXPECT_EQ(device_texts[0], stat_texts[0]);
}

// The texts a program shows in one kind of output: the text primitives of its device
// pages, the dynamic texts of its statistical graphs, or the lines of its listing.
std::vector<std::string> shown_texts(const std::string& program, qelhost::GraphicsMode mode)
{
    qeltest::ProgramRun run(program, mode);
    EXPECT_EQ(run.status, 0) << run.log.str();
    std::vector<std::string> texts;
    switch (mode) {
    case qelhost::GraphicsMode::device:
        for (const qelhost::GraphSegment* page : qeltest::rendered_segments(run.session.graphics()))
            for (const Primitive& p : page->primitives)
                if (p.kind == PrimitiveKind::text) texts.push_back(p.text);
        break;
    case qelhost::GraphicsMode::stat:
        for (const qelhost::GraphRecord* g : run.graph_records())
            for (const auto& d : g->dynamics) texts.push_back(d.text);
        break;
    case qelhost::GraphicsMode::none: {
        std::istringstream listing(run.listing.str());
        for (std::string line; std::getline(listing, line);) texts.push_back(line);
        break;
    }
    }
    return texts;
}

// A parameter with more digits than its legend's 8 characters hold reads the same
// everywhere, never with zeros standing in for the digits it drops (sigma 113326741.23
// once printed "Sigma=113300000" in the device and listing legends), and keeps the digits
// that tell it from a near value: plain in up to 12 characters (not "1.133E+8", which
// hid 326741). Every legend and axis label takes it from one text routine.
TEST(LegendPrograms, ParametersBeyondTheirDigitsReadTheSameInEveryKindOfOutput)
{
    const std::string program =
        "proc capability data=plant.lots noprint;\n  var width;\n"
        "  histogram width / normal(mu=500000000 sigma=113326741.23);\n"
        "  qqplot width / normal(mu=500000000 sigma=113326741.23);\nrun;\n";
    for (const qelhost::GraphicsMode mode : {qelhost::GraphicsMode::device, qelhost::GraphicsMode::stat, qelhost::GraphicsMode::none}) {
        SCOPED_TRACE(mode == qelhost::GraphicsMode::device ? "device" : mode == qelhost::GraphicsMode::stat ? "statistical" : "listing");
        std::vector<std::string> texts = shown_texts(program, mode);
        if (mode == qelhost::GraphicsMode::stat) {
            qeltest::ProgramRun run(program, mode);
            for (const qelhost::GraphRecord* g : run.graph_records())
                for (const auto& t : g->data)
                    for (std::size_t c = 0; c < t->columns.size(); ++c)
                        if (t->columns[c].name == "CurveLabel")
                            for (const auto& row : t->rows) texts.push_back(row[c].text);
        }
        int histogram = 0, line = 0;
        if (mode == qelhost::GraphicsMode::stat) {
            // the statistical Q-Q line reads as the histogram's curve does, with its name
            qeltest::ProgramRun run(program, mode);
            for (const qelhost::GraphRecord* g : run.graph_records())
                for (const auto& d : g->dynamics)
                    if (d.name == "_REFLINELAB" && d.text.find("Normal(Mu=5E+8 Sigma=113326741.23)") != std::string::npos) ++line;
        }
        for (const std::string& t : texts) {
            EXPECT_EQ(t.find("113300000"), std::string::npos) << t;
            if (t.find("Sigma=") != std::string::npos) EXPECT_EQ(t.find("1.133E+8"), std::string::npos) << t;
            if (t.find("Normal(Mu=5E+8 Sigma=113326741.23)") != std::string::npos) ++histogram;
            if (t.find("Mu=5E+8 Sigma=113326741.23") != std::string::npos && t.find("Normal(") == std::string::npos) ++line;
        }
        // (the listing's histogram names a single curve without its parameters)
        if (mode != qelhost::GraphicsMode::none) {
            EXPECT_GT(histogram, 0) << "the histogram's legend";
        }
        // device graphics name the Q-Q plot's normal line as the histogram names its curve
        if (mode == qelhost::GraphicsMode::device) EXPECT_GE(histogram, 2) << "the Q-Q plot's line";
        else EXPECT_GT(line, 0) << "the Q-Q plot's line";
    }
}

// Two limits that eight characters would show alike (1234568) are written whole, in both
// graphics modes: a legend never gives LSL and USL one number.
TEST(LegendPrograms, LimitsReadAsTheProgramWritesThem)
{
    const std::string program =
        "proc capability data=plant.lots noprint;\n  var width;\n"
        "  spec lsl=1234567.75 usl=1234567.85;\n  histogram width;\nrun;\n";
    for (const qelhost::GraphicsMode mode : {qelhost::GraphicsMode::device, qelhost::GraphicsMode::stat}) {
        SCOPED_TRACE(mode == qelhost::GraphicsMode::device ? "device" : "statistical");
        const std::vector<std::string> texts = shown_texts(program, mode);
        for (const char* limit : {"LSL = 1234567.75", "USL = 1234567.85"})
            EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(limit)), texts.end()) << limit;
        EXPECT_EQ(std::find(texts.begin(), texts.end(), std::string("LSL = 1234568")), texts.end());
    }
}

// Distribution lines, P-P axis labels and listing legends show their numbers with the
// digits of the statistical-graph legend in every kind of output: a normal's mu and sigma
// with six significant digits (R's mean and sd of the widths, tests/fixtures/lots_plots.csv),
// a lognormal line's threshold and scale with as many digits as eight characters hold, and
// so do the estimated shapes on Q-Q and probability-plot quantile axes (R's estimates).
TEST(LegendPrograms, LinesAxisLabelsAndListingsShowTheLegendDigits)
{
    double mean = NAN, sd = NAN;
    for (const qeltest::FixtureRow& row : qeltest::read_fixture_rows("lots_plots.csv")) {
        if (row.group == "mean") mean = row.v.at(1);
        if (row.group == "sd") sd = row.v.at(1);
    }
    ASSERT_TRUE(std::isfinite(mean) && std::isfinite(sd));
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "Mu=%g Sigma=%g", mean, sd);
    const std::string normal = buffer;  // "Mu=13.568 Sigma=1.12942"
    std::snprintf(buffer, sizeof buffer, "%.8g", sd);
    const std::string longer_sd = buffer;  // a digit more than is shown

    // estimated shapes on the quantile axes (tests/fixtures/qq_shapes.csv): the legend's
    // digits, and the first digit past them as the longer form
    std::map<std::string, double> shapes;
    for (const qeltest::FixtureRow& row : qeltest::read_fixture_rows("qq_shapes.csv")) shapes[row.group] = row.v.at(0);
    ASSERT_EQ(shapes.size(), 5U);
    auto shape = [&](const char* name, int digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, shapes.at(name));
        return std::string(buffer);
    };
    auto longer = [&](const char* name, int digits) {
        std::snprintf(buffer, sizeof buffer, "%.12g", shapes.at(name));
        return std::string(buffer).substr(0, shape(name, digits).size() + 1);
    };

    using Mode = qelhost::GraphicsMode;
    struct Case {
        const char* name;
        const char* statement;
        std::vector<Mode> modes;
        std::string shown, hidden;
    };
    const Case cases[] = {
        {"Q-Q line", "qqplot width / normal(mu=est sigma=est);", {Mode::device, Mode::stat, Mode::none}, normal, longer_sd},
        {"rotated Q-Q line", "qqplot width / normal(mu=est sigma=est) rotate;", {Mode::device, Mode::stat, Mode::none}, normal, longer_sd},
        {"P-P axis label", "ppplot width / normal;", {Mode::device, Mode::stat, Mode::none}, "Normal(" + normal + ")", longer_sd},
        {"CDF legend", "cdfplot width / normal;", {Mode::device, Mode::stat, Mode::none}, normal, longer_sd},
        // the listing's histogram legend shows parameters when a distribution comes twice
        {"listing histogram legend",
         "histogram width / normal(mu=est 10 sigma=est 0.5);",
         {Mode::none},
         "Normal(" + normal + ")",
         longer_sd},
        {"lognormal Q-Q line",
         "qqplot width / lognormal(theta=10 sigma=0.123456789 zeta=1.23456789);",
         {Mode::device, Mode::stat, Mode::none},
         "Threshold=10 Scale=1.234568",
         "1.2345678"},
        {"Weibull Q-Q axis",
         "qqplot width / weibull(c=est);",
         {Mode::device, Mode::stat, Mode::none},
         "Weibull Quantiles (Shape=" + shape("weibull_shape", 7) + ")",
         longer("weibull_shape", 7)},  // 11.97046
        {"Weibull probability axis",
         "probplot width / weibull(c=est);",
         {Mode::device, Mode::stat, Mode::none},
         "Weibull Percentiles (Shape=" + shape("weibull_shape", 7) + ")",
         longer("weibull_shape", 7)},
        {"gamma Q-Q axis",
         "qqplot width / gamma(alpha=est);",
         {Mode::device, Mode::stat, Mode::none},
         "Gamma Quantiles (Shape=" + shape("gamma_shape", 6) + ")",
         longer("gamma_shape", 6)},  // 154.115
        {"lognormal Q-Q axis",
         "qqplot width / lognormal(sigma=est);",
         {Mode::device, Mode::stat, Mode::none},
         "Lognormal Quantiles (Sigma=" + shape("lognormal_sigma", 5) + ")",
         longer("lognormal_sigma", 5)},  // 0.081809
        {"beta Q-Q axis",
         "qqplot width / beta(alpha=est beta=est theta=11 sigma=8);",
         {Mode::device, Mode::stat, Mode::none},
         "Beta Quantiles (Alpha=" + shape("beta_alpha", 7) + " Beta=" + shape("beta_beta", 7) + ")",
         longer("beta_beta", 7)},
    };
    for (const Case& k : cases) {
        for (const Mode mode : k.modes) {
            SCOPED_TRACE(std::string(k.name) + (mode == Mode::device ? " (device)" : mode == Mode::stat ? " (statistical)" : " (listing)"));
            const auto texts =
                shown_texts(std::string("proc capability data=plant.lots noprint;\n  var width;\n  ") + k.statement + "\nrun;\n", mode);
            const bool shown =
                std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(k.shown) != std::string::npos; });
            EXPECT_TRUE(shown) << k.shown << " in " << ::testing::PrintToString(texts);
            // no label shows the longer form (the listing's tables may)
            const std::string label_start = k.shown.substr(0, k.shown.find('=') + 1);
            for (const std::string& t : texts)
                if (t.find(label_start) != std::string::npos) {
                    EXPECT_EQ(t.find(k.hidden), std::string::npos) << t;
                }
        }
    }
}

// A legend of more entries than one legend holds (limits and 70 fitted curves) lists the
// first ones and says how many it has: the step does not fail on it. Of the 64 it keeps, the
// page lists as many as it holds at a readable size and counts the rest, "... and N more".
TEST(LegendPrograms, MoreEntriesThanALegendHoldsListsTheFirst)
{
    std::string means;
    for (int i = 0; i < 70; ++i) means += " " + std::to_string(12.0 + 0.03 * i);
    DeviceRun run("proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 usl=16;\n  histogram width / normal(mu=" + means +
                  " sigma=1);\nrun;\n");
    EXPECT_EQ(run.status, 0) << run.log.str();
    ASSERT_EQ(run.count(1, 397), 1) << run.ids();
    EXPECT_EQ(run.messages(1, 397)[0]->args, (std::vector<std::string>{"72", "64", "64"}));
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(pages.size(), 1u);
    const Legend l = legend_of(*pages[0]);
    ASSERT_GE(l.samples.size(), 3u);
    int more = 0;
    for (const Primitive* t : l.texts) {
        std::sscanf(t->text.c_str(), "... and %d more", &more);
        EXPECT_GE(t->font_size, 7.0 / 72 * 96 - 0.05) << t->text;
    }
    EXPECT_EQ(static_cast<int>(l.samples.size()) + more, 64);
}

}  // namespace

namespace {

// Values near 1.234E+9 keep the digits that tell them apart in the inset and the legend of
// both kinds of graphics: the mean 1234465999.996 shows as 1234466000 (the listing's 12
// digits), not as 1.234E+9, which lay 466000 (1.5 standard deviations) away.
TEST(LegendPrograms, LargeValuesKeepTheirDigitsInInsetsAndLegends)
{
    qeltest::TempFolder folder;
    {
        std::ofstream data(folder.path / "big.csv");
        data << "x\n";
        // 25 pairs around 1234466000: mean 1234466000, standard deviation about 300000
        for (int i = 0; i < 25; ++i) data << 1234466000 - 12000 * (i + 1) << "\n" << 1234466000 + 12000 * (i + 1) << "\n";
    }
    const std::string program = "libname big '" + folder.path.string() +
                                "';\nproc capability data=big.big noprint;\n  var x;\n"
                                "  histogram x / normal;\n  inset n mean std / pos=ne;\nrun;\n";
    for (const qelhost::GraphicsMode mode : {qelhost::GraphicsMode::device, qelhost::GraphicsMode::stat}) {
        SCOPED_TRACE(mode == qelhost::GraphicsMode::device ? "device" : "statistical");
        int mean = 0, mu = 0;
        std::vector<std::string> texts = shown_texts(program, mode);
        if (mode == qelhost::GraphicsMode::stat) {
            // the statistical graph's legend texts are its curve labels
            qeltest::ProgramRun run(program, mode);
            for (const qelhost::GraphRecord* g : run.graph_records())
                for (const auto& table : g->data)
                    for (std::size_t c = 0; c < table->columns.size(); ++c)
                        if (table->columns[c].name == "CurveLabel")
                            for (const auto& row : table->rows) texts.push_back(row[c].text);
        }
        for (const std::string& t : texts) {
            EXPECT_EQ(t.find("1.234E+9"), std::string::npos) << t;
            mean += t == "1234466000";
            mu += t.find("Mu=1234466000") != std::string::npos;
        }
        EXPECT_GT(mean, 0) << "the inset's mean";
        EXPECT_GT(mu, 0) << "the legend's mu";
    }
}

// The listing's histogram legend: two curves of one distribution (and the exponential,
// whose default symbol is the next one of the list) each take a symbol of their own, as
// they are drawn; a cell of one observation fits no curve and prints no "Curve:" heading
// with nothing after it.
TEST(LegendPrograms, ListingLegendTellsEveryCurveApartAndNamesOnlyCurvesDrawn)
{
    {
        qeltest::ProgramRun run(
            "proc capability data=plant.lots noprint;\n  var width;\n"
            "  histogram width / lognormal(theta=10) lognormal(theta=9) exponential(theta=10) normal;\nrun;\n",
            qelhost::GraphicsMode::none);
        ASSERT_EQ(run.status, 0) << run.log.str();
        std::istringstream listing(run.listing.str());
        std::vector<char> symbols;
        for (std::string line; std::getline(listing, line);)
            for (const char* name : {"Lognormal(", "Exponential(", "Normal("}) {
                const std::size_t at = line.find(name);
                if (at == std::string::npos || at < 2) continue;
                if (line[at - 1] == ' ' && line[at - 2] != ' ') symbols.push_back(line[at - 2]);
            }
        ASSERT_EQ(symbols.size(), 4u) << run.listing.str();
        std::vector<char> distinct = symbols;
        std::sort(distinct.begin(), distinct.end());
        EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << std::string(symbols.begin(), symbols.end());
    }
    {
        qeltest::TempFolder data;
        std::ofstream(data.path / "single.csv") << "width\n12.5\n";
        qeltest::ProgramRun run("libname d '" + data.path.string() +
                                    "';\nproc capability data=d.single noprint;\n  var width;\n  histogram width / normal;\nrun;\n",
                                qelhost::GraphicsMode::none);
        ASSERT_EQ(run.status, 0) << run.log.str();
        std::istringstream listing(run.listing.str());
        bool histogram = false;
        for (std::string line; std::getline(listing, line);) {
            histogram = histogram || line.find("width") != std::string::npos;
            for (const char* heading : {"Curve:", "Curves:"}) {
                const std::size_t at = line.find(heading);
                if (at != std::string::npos)
                    EXPECT_NE(line.find_first_not_of(' ', at + std::string(heading).size()), std::string::npos) << "[" << line << "]";
            }
        }
        EXPECT_TRUE(histogram);
    }
}

}  // namespace
