// The legend under single capability plots through the real runner and module: which
// entries it has (limit lines, fitted curve or reference line), their line samples against
// the lines of the plot, their numbers, and its place below everything else on the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "tests/support/recording.h"

namespace {

using qelhost::Primitive;
using qelhost::PrimitiveKind;

const std::string data_folder = std::string(QEL_SOURCE_DIR) + "/tests/e2e/data";

struct ProgramRun {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    qeltest::TempFolder out;
    int status = -1;

    explicit ProgramRun(const std::string& statements)
    {
        qelhost::set_graphics_mode(session, qelhost::GraphicsMode::device);
        session.graphics().device = "PNG";
        session.graphics().gpath = (out.path / "graphs").string();
        qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
        status = runner.run("libname plant '" + data_folder + "';\n" + statements);
    }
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
        int samples;           // entries
        const char* numbers[3];  // parts some entry text must show
        bool title;
    };
    const Case cases[] = {
        {"histogram LSL USL normal", "spec lsl=12 usl=16;\n  histogram width / normal;", 3, {"12", "16", "13.568"}, true},
        {"CDF USL normal", "spec usl=16;\n  cdfplot width / normal;", 2, {"16", "13.568", "1.12942"}, true},
        {"probability ROTATE keeps data on the vertical axis", "spec lsl=12 target=14 usl=16;\n  probplot width / normal(mu=est sigma=est) rotate;", 4,
         {"14", "13.568", "1.12942"}, true},
        {"NOSPECLEGEND keeps the curve only", "spec lsl=12 usl=16;\n  histogram width / normal nospeclegend;", 1, {"13.568", "", ""}, true},
        {"P-P plots have no legend", "spec lsl=12 usl=16;\n  ppplot width / normal;", 0, {"", "", ""}, false},
        {"NOLEGEND", "spec lsl=12 usl=16;\n  histogram width / normal nolegend;", 0, {"", "", ""}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ProgramRun run(std::string("proc capability data=plant.lots noprint;\n  var width;\n  ") + k.statements + "\nrun;\n");
        EXPECT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        const Legend l = legend_of(*pages[0]);
        EXPECT_EQ(static_cast<int>(l.samples.size()), k.samples);
        EXPECT_EQ(l.texts.size(), l.samples.size() + (k.title ? 1u : 0u));
        for (const char* part : k.numbers)
            if (*part) EXPECT_TRUE(has_text(l, part)) << part;
        // below everything else: device y grows downward
        double lowest_other = 0;
        for (const Primitive* p : l.others)
            if (p->kind == PrimitiveKind::text) lowest_other = std::max(lowest_other, p->paths[0][1]);
        for (const Primitive* p : l.samples) EXPECT_GT(p->paths[0][1], lowest_other);
    }
}

// The samples take the line type and colour of the lines they stand for.
TEST(LegendPrograms, SamplesMatchTheLimitLinesAndTheCurve)
{
    ProgramRun run("proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 usl=16 llsl=2 clsl=red lusl=3 cusl=blue;\n"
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

}  // namespace
