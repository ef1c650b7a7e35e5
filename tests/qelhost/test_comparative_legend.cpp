// The device legend under comparative plots, drawn by whole programs on the recording
// device: every curve or distribution line the panels draw is named once, in the program's
// order, with the limits, and each entry's sample has the look of the lines it stands for;
// on a page of many cells the legend stays below them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/gfx/drawing.h"
#include "qelhost/gfx/services.h"
#include "tests/support/program_run.h"
#include "tests/support/recording.h"

namespace {

using qelhost::Primitive;
using qelhost::PrimitiveKind;

struct Page {
    std::vector<std::string> texts;  // the legend's title and entries, in drawing order
    std::vector<const Primitive*> samples, others;
};

Page page_of(const qelhost::GraphSegment& segment)
{
    Page page;
    for (const auto& p : segment.primitives) {
        if (p.call != "ggldraw") page.others.push_back(&p);
        else if (p.kind == PrimitiveKind::text) page.texts.push_back(p.text);
        else if (p.kind == PrimitiveKind::line) page.samples.push_back(&p);
    }
    return page;
}

// Whether some line of the panels has the sample's colour and line type.
bool drawn_alike(const Page& page, const Primitive& sample)
{
    return std::any_of(page.others.begin(), page.others.end(), [&](const Primitive* p) {
        return (p->kind == PrimitiveKind::line || p->kind == PrimitiveKind::polyline) && p->colour == sample.colour &&
               p->line_type == sample.line_type;
    });
}

std::string joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& t : texts) all += "[" + t + "] ";
    return all;
}

// Each program draws one page; its legend reads `texts` (title first), and every sample
// after the limits' matches a curve or line drawn in the panels.
struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> texts;
};

void check_cases(const std::vector<Case>& cases)
{
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        qeltest::ProgramRun run(k.program, qelhost::GraphicsMode::device, "PNG");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        const Page page = page_of(*pages[0]);
        EXPECT_EQ(page.texts, k.texts) << joined(page.texts);
        ASSERT_EQ(page.samples.size() + 1, page.texts.size());
        for (std::size_t i = 0; i < page.samples.size(); ++i)
            EXPECT_TRUE(drawn_alike(page, *page.samples[i])) << "no line of the panels looks like the sample of " << page.texts[i + 1];
    }
}

const char* const lots_header = "proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 target=14 usl=16;\n";

// A comparative histogram names each curve of the statement as the statistical graphs'
// comparative legend does: the family alone for what every cell estimates, "EST" for a
// parameter estimated beside one given; a kernel by its c when the cells share it (c=MISE
// gives 0.78520352 in every lot, as the log says) and by "Kernel" when they do not (SJPI:
// 1.10, 1.25, 1.13). The curves' order holds (by distribution, the kernel last), whatever
// the program's.
TEST(ComparativeLegend, HistogramNamesEveryCurveAndTheLimits)
{
    const std::string limits_title = "Specification Limits and Fitted Curves";
    check_cases({
        {"normal and kernel, one CLASS variable",
         (std::string(lots_header) + "  comphistogram width / class=lot normal kernel(c=mise) nrows=3;\nrun;\n").c_str(),
         {limits_title, "LSL = 12", "Target = 14", "USL = 16", "Normal", "Kernel(c=0.785204)"}},
        {"a given mean, and kernels of their own c",
         (std::string(lots_header) + "  comphistogram width / class=lot kernel(c=sjpi) normal(mu=13) nrows=3;\nrun;\n").c_str(),
         {limits_title, "LSL = 12", "Target = 14", "USL = 16", "Normal(Mu=13 Sigma=EST)", "Kernel"}},
        {"two CLASS variables",
         "proc capability data=plant.inset_matrix noprint;\n  var width;\n  spec lsl=9 usl=11;\n"
         "  comphistogram width / class=(lot shift) lognormal(theta=8) normal nrows=2 ncols=2;\nrun;\n",
         {limits_title, "LSL = 9", "USL = 11", "Normal", "Lognormal(Theta=8 Sigma=EST Zeta=EST)"}},
    });
}

// Q-Q, probability and CDF plots of CLASS cells name the limits and the distribution line
// or fitted curve: a number each cell estimates reads "EST", a given one its value.
TEST(ComparativeLegend, QqProbabilityAndCdfNameTheLimitsAndTheLine)
{
    const std::string header = "proc capability data=plant.lots noprint;\n  var width;\n  class lot;\n  spec lsl=12 usl=16;\n  ";
    check_cases({
        {"Q-Q, estimated line",
         (header + "qqplot width / normal(mu=est sigma=est) nrows=3;\nrun;\n").c_str(),
         {"Specification Limits and Normal Reference Line", "LSL = 12", "USL = 16", "Normal(Mu=EST Sigma=EST)"}},
        {"Q-Q, given line",
         (header + "qqplot width / normal(mu=14 sigma=1) nrows=3;\nrun;\n").c_str(),
         {"Specification Limits and Normal Reference Line", "LSL = 12", "USL = 16", "Normal(Mu=14 Sigma=1)"}},
        {"probability, lognormal line",
         (header + "probplot width / lognormal(sigma=est zeta=est theta=est) nrows=3;\nrun;\n").c_str(),
         {"Specification Limits and Lognormal Reference Line", "LSL = 12", "USL = 16", "Lognormal(Threshold=EST Scale=EST)"}},
        {"CDF, estimated curve",
         (header + "cdfplot width / normal nrows=3;\nrun;\n").c_str(),
         {"Specification Limits and Normal Fit", "LSL = 12", "USL = 16", "Fitted Distribution"}},
        {"CDF, a given mean",
         (header + "cdfplot width / normal(mu=14) nrows=3;\nrun;\n").c_str(),
         {"Specification Limits and Normal Fit", "LSL = 12", "USL = 16", "Normal(Mu=14 Sigma=EST)"}},
    });
}

// Thirty cells in six rows of five: the legend (limits and both curves) is drawn whole,
// below every cell, its labels and axes, and on the page.
TEST(ComparativeLegend, SixByFiveKeepsTheLegendBelowTheCells)
{
    qeltest::ProgramRun run(
        "proc capability data=plant.legend_grid noprint;\n  var x;\n  spec lsl=24.98 target=25 usl=25.02;\n"
        "  comphistogram x / class=(r c) normal kernel nrows=6 ncols=5;\n  inset n mean / pos=ne;\nrun;\n",
        qelhost::GraphicsMode::device, "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(pages.size(), 1u);
    const Page page = page_of(*pages[0]);
    const std::vector<std::string> texts = {
        "Specification Limits and Fitted Curves", "LSL = 24.98", "Target = 25", "USL = 25.02", "Normal", "Kernel(c=0.785204)"};
    EXPECT_EQ(page.texts, texts) << joined(page.texts);
    ASSERT_EQ(page.samples.size(), 5u);
    // device y grows downward: the legend's highest point lies below the lowest of the rest
    double lowest_other = 0, highest_legend = pages[0]->page.height, lowest_legend = 0;
    for (const Primitive* p : page.others)
        for (const auto& path : p->paths)
            for (std::size_t i = 1; i < path.size(); i += 2) lowest_other = std::max(lowest_other, path[i]);
    for (const auto& p : pages[0]->primitives) {
        if (p.call != "ggldraw") continue;
        // a text's second path is its box; a sample's its line
        const auto& path = p.kind == PrimitiveKind::text && p.paths.size() > 1 ? p.paths[1] : p.paths[0];
        for (std::size_t i = 1; i < path.size(); i += 2) {
            highest_legend = std::min(highest_legend, path[i]);
            lowest_legend = std::max(lowest_legend, path[i]);
        }
    }
    EXPECT_GT(highest_legend, lowest_other);
    EXPECT_LE(lowest_legend, pages[0]->page.height);
}

}  // namespace
