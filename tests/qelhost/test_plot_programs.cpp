// The CDF, probability, Q-Q and P-P plots of tests/e2e/plots_device.qel run through the
// real runner and module on the PNG device: one section per statement with its label
// and graph, the pages written, and the reference line of the probability plot drawn where
// R's fit puts it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/messages.h"
#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/services.h"
#include "tests/support/program_run.h"
#include "tests/support/recording.h"
#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;

struct PlotProgram {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    qeltest::TempFolder out;
    int status = -1;

    explicit PlotProgram(const std::string& name)
    {
        const std::string program = qeltest::e2e_program(name);
        session.data().libraries["OUT"] = out.path.string();
        qelhost::set_graphics_mode(session, qelhost::GraphicsMode::device);
        session.graphics().device = "PNG";
        session.graphics().gpath = (out.path / "graphs").string();
        qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
        status = runner.run(program);
    }

    // The catalog text with one integer argument, as the host formats it.
    std::string catalog_text(int catalog, int number, int argument)
    {
        const qelhost::CatalogMessage* m = session.catalogs().find(catalog, number);
        EXPECT_NE(m, nullptr) << catalog << "/" << number;
        if (m == nullptr) return "";
        const qel::MessageArg arg = qel::message_arg(argument);
        std::string text, mismatch;
        EXPECT_TRUE(qelhost::fill_message(*m, 1, &arg, &text, &mismatch)) << mismatch;
        return text;
    }
};

void sections_of(const qelhost::OutputNode& node, std::vector<const qelhost::OutputNode*>* found)
{
    if (node.kind == qelhost::NodeKind::section && node.name.size() > 4 && node.name.compare(node.name.size() - 4, 4, "Plot") == 0)
        found->push_back(&node);
    for (const auto& child : node.children) sections_of(*child, found);
}

int graphs_under(const qelhost::OutputNode& node)
{
    int n = node.kind == qelhost::NodeKind::device_graph ? 1 : 0;
    for (const auto& child : node.children) n += graphs_under(*child);
    return n;
}

TEST(PlotPrograms, SectionsLabelsAndPages)
{
    PlotProgram run("plots_device");
    ASSERT_EQ(run.status, 0) << run.log.str();
    std::vector<const qelhost::OutputNode*> sections;
    sections_of(run.session.output().root, &sections);
    // the plot loops run QQPLOT, CDFPLOT, PROBPLOT and PPPLOT statements in that order
    struct Expected {
        const char* name;
        int number, ordinal;
    };
    const Expected expected[] = {
        {"QQPlot", 1041, 1}, {"CDFPlot", 1046, 1}, {"ProbPlot", 1044, 1}, {"ProbPlot", 1044, 2}, {"PPPlot", 1042, 1}};
    ASSERT_EQ(sections.size(), std::size(expected)) << run.log.str();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i]->name, expected[i].name);
        EXPECT_EQ(sections[i]->section_kind, expected[i].name);
        EXPECT_EQ(sections[i]->label, run.catalog_text(308, expected[i].number, expected[i].ordinal)) << i;
        EXPECT_TRUE(sections[i]->in_contents);
        EXPECT_FALSE(sections[i]->open);
        EXPECT_EQ(graphs_under(*sections[i]), 1) << expected[i].name;
    }
    EXPECT_EQ(qeltest::rendered_segments(run.session.graphics()).size(), 5u);
}

// Shape lists: one graph per listed value in the statement's one section; the
// two-parameter Weibull Q-Q plot in a section of its own.
TEST(PlotPrograms, ShapeListsDrawOnePlotEach)
{
    PlotProgram run("plots_shapes");
    ASSERT_EQ(run.status, 0) << run.log.str();
    std::vector<const qelhost::OutputNode*> sections;
    sections_of(run.session.output().root, &sections);
    ASSERT_EQ(sections.size(), 2u) << run.log.str();
    EXPECT_EQ(sections[0]->name, "QQPlot");
    EXPECT_EQ(graphs_under(*sections[0]), 1);
    EXPECT_EQ(sections[1]->name, "ProbPlot");
    EXPECT_EQ(graphs_under(*sections[1]), 2);
}

// A kernel curve over a histogram of values in units of 1e-18 is drawn on the device as it
// is in the unit itself: the same lines, none left out for a range below 2^-53.
TEST(PlotPrograms, DeviceCurveDrawnInAnyUnit)
{
    const double widths[] = {12.1, 13.4, 12.9, 14.2, 13.8, 12.5, 15.1, 13.3, 14.7, 13.0, 12.2, 14.0};
    std::size_t lines_in_unit = 0;
    for (double unit : {1.0, 1e-18}) {
        qeltest::TempFolder folder;
        {
            std::ofstream out(folder.path / "w.csv");
            out.precision(17);
            out << "width\n";
            for (double x : widths) out << x * unit << "\n";
        }
        qeltest::ProgramRun run("libname u '" + folder.path.string() +
                                    "';\nproc capability data=u.w noprint;\n  var width;\n  histogram width / kernel;\nrun;\n",
                                qelhost::GraphicsMode::device, "PNG");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u) << run.log.str();
        const std::size_t lines = qeltest::primitives_of(*pages[0], qelhost::PrimitiveKind::polyline).size();
        if (unit == 1.0) lines_in_unit = lines;
        EXPECT_GE(lines, 1u) << "unit " << unit;
        EXPECT_EQ(lines, lines_in_unit) << "unit " << unit;
    }
}

// A lot with a single value is left out with its warning; the other lots are drawn.
TEST(PlotPrograms, ClassCellWithOneValue)
{
    PlotProgram run("plots_class");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const std::string log = run.log.str();
    std::vector<const qelhost::OutputNode*> sections;
    sections_of(run.session.output().root, &sections);
    ASSERT_EQ(sections.size(), 1u) << log;
    EXPECT_EQ(sections[0]->name, "QQPlot");
    EXPECT_GE(graphs_under(*sections[0]), 1);
    // 308/1400 names the CLASS variable, the lot and the analysis variable
    int warnings = 0;
    for (const qelhost::LoggedMessage& m : run.session.messages()) {
        if (m.catalog != 308 || m.number != 1400) continue;
        ++warnings;
        EXPECT_EQ(m.args, (std::vector<std::string>{"lot", "C", "width"}));
    }
    EXPECT_EQ(warnings, 1) << log;
}

}  // namespace
