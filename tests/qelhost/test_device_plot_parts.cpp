// Parts of device plots drawn by whole programs on the PNG device, read back from the
// recording: the GRID lines in the output style's light grid colour, the BMPLOT band in the
// room under the horizontal axis, and the CLASS cells a plot leaves out getting no panel (and
// a matrix row or column of them no label).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/recording.h"

namespace {

using qelhost::PrimitiveKind;
using qelhost::Rgb;
using qeltest::ProgramRun;

constexpr Rgb black{0, 0, 0};
constexpr Rgb grid_light{204, 210, 219};  // the statistical graphs' grid colour

std::vector<const qelhost::Primitive*> lines_in(const qelhost::GraphSegment& page, const Rgb& colour)
{
    std::vector<const qelhost::Primitive*> found;
    for (const auto* p : qeltest::primitives_of(page, PrimitiveKind::line))
        if (p->colour == colour) found.push_back(p);
    return found;
}

// GRID on the histogram, the Q-Q plot and the probability plot: with the output style (the
// default) thin light lines in the style's grid colour, as the statistical graphs draw
// them, not black lines as heavy as the frame; CGRID= and WGRID= still win; without the
// style (NOGSTYLE) the grid keeps the axis colour.
TEST(DevicePlotParts, GridLinesTakeTheStylesGridColourAndWidth)
{
    const char* plots[] = {"histogram width / grid;", "qqplot width / normal(mu=est sigma=est) grid;",
                           "probplot width / normal(mu=est sigma=est) grid;"};
    for (const char* plot : plots) {
        for (const char* options : {"", "options nogstyle;\n"}) {
            for (const char* given : {"", " cgrid=red wgrid=3"}) {
                std::string statement = plot;
                statement.insert(statement.size() - 1, given);
                SCOPED_TRACE(std::string(options) + statement);
                ProgramRun run(std::string(options) + "proc capability data=plant.lots noprint;\n  var width;\n  " + statement + "\nrun;\n",
                               qelhost::GraphicsMode::device, "PNG");
                ASSERT_EQ(run.status, 0) << run.log.str();
                const auto pages = qeltest::rendered_segments(run.session.graphics());
                ASSERT_EQ(pages.size(), 1u) << run.ids();
                const auto light = lines_in(*pages[0], grid_light);
                const auto red = lines_in(*pages[0], Rgb{255, 0, 0});
                if (*given != '\0') {
                    EXPECT_TRUE(light.empty());
                    ASSERT_GE(red.size(), 3u);
                    for (const auto* p : red) EXPECT_GT(p->width, 1.5);
                } else if (*options == '\0') {
                    ASSERT_GE(light.size(), 3u);
                    for (const auto* p : light) EXPECT_LE(p->width, 1.0 + 1e-9);
                } else {
                    EXPECT_TRUE(light.empty());
                    EXPECT_GE(lines_in(*pages[0], black).size(), 7u);  // four frame sides and three or more grid lines
                }
            }
        }
    }
}

// BMPLOT: the band goes in the room the page keeps for it under the horizontal axis, so
// every line and mark of the band lies below the lowest axis text (the tick values and the
// label "width"), none over the axis. plant.lots: widths 11.8 to 16.3, one beyond the fence.
TEST(DevicePlotParts, BottomMarginPlotLiesUnderTheAxisTexts)
{
    for (const char* kind : {"skeletal", "schematic", "dotplot", "carpet"}) {
        SCOPED_TRACE(kind);
        ProgramRun run(
            std::string("proc capability data=plant.lots noprint;\n  var width;\n  histogram width / bmplot=") + kind + ";\nrun;\n",
            qelhost::GraphicsMode::device, "PNG");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u) << run.ids();
        const auto& page = *pages[0];
        // percent coordinates: y grows upwards
        double lowest_text = 1e9;
        bool label = false;
        for (const auto* t : qeltest::primitives_of(page, PrimitiveKind::text)) {
            lowest_text = std::min(lowest_text, t->arguments[1]);
            label = label || t->text == "width";
        }
        ASSERT_TRUE(label);
        // the band's outline: the last four lines, drawn after everything else of the band
        const auto lines = qeltest::primitives_of(page, PrimitiveKind::line);
        ASSERT_GE(lines.size(), 4u);
        double band_top = -1e9;
        for (std::size_t i = lines.size() - 4; i < lines.size(); ++i)
            band_top = std::max({band_top, lines[i]->arguments[1], lines[i]->arguments[3]});
        EXPECT_LT(band_top, lowest_text);
        for (const auto* m : qeltest::primitives_of(page, PrimitiveKind::marker)) {
            ASSERT_GE(m->arguments.size(), 2u);
            EXPECT_LT(m->arguments[1], lowest_text);  // the call's x and y
        }
    }
}

// A CLASS cell whose values do not vary is logged as not shown on the Q-Q and CDF plots
// and gets no panel: lots A and C fill the two rows of one page; the CDF plot draws no
// empirical CDF for lot B (before, B had a panel of its own: a bare frame on the Q-Q plot,
// a step line at 5 on the CDF plot).
TEST(DevicePlotParts, CellsNotShownGetNoPanel)
{
    ProgramRun run(
        "proc capability data=plant.lots_flat noprint;\n  class lot;\n  var x;\n"
        "  qqplot x / normal(mu=est sigma=est) nrows=2;\n  cdfplot x / normal nrows=2;\nrun;\n",
        qelhost::GraphicsMode::device, "PNG");
    ASSERT_EQ(run.status, 0) << run.log.str();
    EXPECT_EQ(run.count(308, 1400), 1) << run.ids();
    EXPECT_EQ(run.count(308, 1446), 1) << run.ids();
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(pages.size(), 2u) << run.ids();  // one page per plot: A and C in two rows
    for (const auto* page : pages) {
        std::vector<std::string> labels;
        for (const auto* t : qeltest::primitives_of(*page, PrimitiveKind::text))
            if (t->text == "A" || t->text == "B" || t->text == "C") labels.push_back(t->text);
        EXPECT_EQ(labels, (std::vector<std::string>{"A", "C"}));
    }
}

// Two CLASS variables: a column (shift Mid) and a row (site Middle) whose cells are all left
// out, their values being equal, get no top or side label on a page, as they get no panel;
// the others keep theirs. The cells sort Middle, North, South and Early, Late, Mid. Pages
// of two rows: the first holds Middle and North, the second South.
TEST(DevicePlotParts, EmptyMatrixColumnsAndRowsGetNoLabels)
{
    struct Case {
        const char* plot;
        int nrows;
        std::vector<std::vector<std::string>> top, side;  // each page's labels, in drawing order
    };
    const std::vector<std::vector<std::string>> both = {{"Early", "Late"}, {"Early", "Late"}};
    const std::vector<Case> cases = {
        {"qqplot x / normal(mu=est sigma=est)", 3, {{"Early", "Late"}}, {{"North", "South"}}},
        {"probplot x / normal(mu=est sigma=est)", 3, {{"Early", "Late"}}, {{"North", "South"}}},
        {"cdfplot x / normal", 3, {{"Early", "Late"}}, {{"North", "South"}}},
        {"qqplot x / normal(mu=est sigma=est)", 2, both, {{"North"}, {"South"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plot) + " nrows=" + std::to_string(c.nrows));
        for (const char* device : {"PNG", "PDF"}) {
            SCOPED_TRACE(device);
            ProgramRun run("proc capability data=plant.matrix_flat noprint;\n  class site shift;\n  var x;\n  " + std::string(c.plot) +
                               " nrows=" + std::to_string(c.nrows) + " ncols=3;\nrun;\n",
                           qelhost::GraphicsMode::device, device);
            ASSERT_EQ(run.status, 0) << run.log.str();
            const auto pages = qeltest::rendered_segments(run.session.graphics());
            ASSERT_EQ(pages.size(), c.top.size()) << run.ids();
            for (std::size_t i = 0; i < pages.size(); ++i) {
                std::vector<std::string> top, side;
                for (const auto* t : qeltest::primitives_of(*pages[i], PrimitiveKind::text)) {
                    for (const char* name : {"Early", "Mid", "Late"})
                        if (t->text == name) top.push_back(t->text);
                    for (const char* name : {"Middle", "North", "South"})
                        if (t->text == name) side.push_back(t->text);
                }
                EXPECT_EQ(top, c.top[i]) << "page " << i + 1;
                EXPECT_EQ(side, c.side[i]) << "page " << i + 1;
            }
            if (const char* keep = std::getenv("QEL_MATRIX_PAGES")) {
                std::error_code ec;
                for (const auto& f : std::filesystem::recursive_directory_iterator(run.out.path / "graphs", ec))
                    if (f.is_regular_file())
                        std::filesystem::copy(f.path(),
                                              std::filesystem::path(keep) / (std::to_string(c.nrows) + "_" + f.path().filename().string()),
                                              std::filesystem::copy_options::overwrite_existing, ec);
            }
        }
    }
}

}  // namespace
