// The device legend of a histogram with many fitted curves, drawn by whole programs on the
// recording devices: every curve listed in the curves' order, and each line told apart
// by its own pattern without the output style.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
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

struct Legend {
    std::vector<const Primitive*> samples, texts;
    // the run whose pages the entries point into: it ends with the legend, within the test,
    // so that no session outlives the test that made it
    std::shared_ptr<qeltest::ProgramRun> run;
};

Legend legend_of(const qelhost::GraphSegment& page)
{
    Legend l;
    for (const auto& p : page.primitives) {
        if (p.call != "ggldraw") continue;
        if (p.kind == PrimitiveKind::text) l.texts.push_back(&p);
        else if (p.kind == PrimitiveKind::line) l.samples.push_back(&p);
    }
    return l;
}

Legend device_legend(const std::string& program)
{
    auto kept = std::make_shared<qeltest::ProgramRun>(program, qelhost::GraphicsMode::device, "PNG");
    qeltest::ProgramRun& run = *kept;
    EXPECT_EQ(run.status, 0) << run.log.str();
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    if (pages.size() != 1u) {
        ADD_FAILURE() << pages.size() << " pages";
        return {};
    }
    Legend l = legend_of(*pages[0]);
    l.run = std::move(kept);
    return l;
}

// Six and nine curves (two normal options of their own lists): each has its entry, none is
// counted away in "... and N more", and the entries follow the curves' order, by
// distribution with the kernels last, as the fit reports list them (Exponential before
// Weibull, whatever the program's order), at a readable size.
TEST(LegendLayout, EveryCurveIsListedInTheCurvesOrder)
{
    struct Case {
        const char* curves;
        std::vector<std::string> names;  // the curve entries' first words, in order
    };
    const Case cases[] = {
        {"normal lognormal weibull exponential gamma kernel", {"Normal", "Lognormal", "Exponential", "Weibull", "Gamma", "Kernel"}},
        {"normal(mu=13 13.5) weibull normal(mu=14 sigma=1.2) lognormal exponential gamma kernel",
         {"Normal(Mu=13 ", "Normal(Mu=13.5", "Normal(Mu=14 ", "Lognormal", "Exponential", "Weibull", "Gamma", "Kernel"}},
        {"kernel(c=0.5 1) gamma exponential normal", {"Normal", "Exponential", "Gamma", "Kernel(c=0.5", "Kernel(c=1"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.curves);
        const Legend l = device_legend(std::string("proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 usl=16;\n"
                                                   "  histogram width / ") +
                                       k.curves + ";\nrun;\n");
        ASSERT_EQ(l.samples.size(), k.names.size() + 2) << "two limits and the curves";
        std::vector<std::string> shown;
        for (const Primitive* t : l.texts) {
            EXPECT_EQ(t->text.find("more"), std::string::npos) << t->text;
            EXPECT_GE(t->font_size, 7.0 / 72 * 96 - 0.05) << t->text;
            if (t->text.rfind("LSL", 0) != 0 && t->text.rfind("USL", 0) != 0 && t->text.find("Specification") == std::string::npos)
                shown.push_back(t->text);
        }
        ASSERT_EQ(shown.size(), k.names.size());
        for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].rfind(k.names[i], 0), 0u) << shown[i];
    }
}

// Nine short entries and one longer in a legend band that holds two columns only when
// each column is as wide as its own widest entry: the entries take both columns, the
// second right after the first, and no text is cut.
TEST(LegendLayout, ColumnsAreAsWideAsTheirOwnEntries)
{
    const Legend l = device_legend(
        "proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 target=14 usl=16;\n"
        "  histogram width / normal(mu=12 12.5 13 13.5 14 14.5 15 15.5 16 sigma=1) gamma;\nrun;\n");
    ASSERT_EQ(l.samples.size(), 13u);
    std::set<long> lefts;
    for (const Primitive* p : l.samples) lefts.insert(std::lround(p->paths[0][0]));
    EXPECT_EQ(lefts.size(), 2u) << "columns";
    for (const Primitive* t : l.texts) EXPECT_EQ(t->text.find("..."), std::string::npos) << t->text;
}

// Two line patterns look alike in grey when they have the same parts (solid, dash and gap,
// dash-dot) and no dash or gap of one is more than twice as long as the other's.
bool alike_in_grey(int a, int b)
{
    const std::vector<double> p = qelhost::dash_pattern(a), q = qelhost::dash_pattern(b);
    if (p.size() != q.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (std::max(p[i], q[i]) > 2 * std::min(p[i], q[i])) return false;
    return true;
}

// The limits, the target and six curves, or the reference line of a Q-Q plot, in grey:
// each its own pattern, with and without the style (once all black with alike dashes, and
// with the style the LSL as solid as the first curve); without the style all black.
TEST(LegendLayout, LimitsAndCurvesAreToldApartInGrey)
{
    const char* plots[] = {"histogram width / normal lognormal weibull exponential gamma kernel;",
                           "histogram width / normal(mu=13 13.5 14) weibull kernel(c=0.5 1);", "qqplot width / normal(mu=est sigma=est);"};
    for (const bool styled : {true, false})
        for (const char* plot : plots) {
            SCOPED_TRACE(std::string(styled ? "GSTYLE " : "NOGSTYLE ") + plot);
            const Legend l = device_legend(std::string(styled ? "" : "options nogstyle;\n") +
                                           "proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 target=14 usl=16;\n  " +
                                           plot + "\nrun;\n");
            ASSERT_GE(l.samples.size(), 4u);
            for (std::size_t i = 0; i < l.samples.size(); ++i) {
                if (!styled) {
                    EXPECT_EQ(l.samples[i]->colour, (qelhost::Rgb{0, 0, 0})) << i;
                }
                for (std::size_t j = 0; j < i; ++j)
                    EXPECT_FALSE(alike_in_grey(l.samples[i]->line_type, l.samples[j]->line_type))
                        << "samples " << j << " and " << i << ": line types " << l.samples[j]->line_type << " and "
                        << l.samples[i]->line_type;
            }
        }
}

}  // namespace
