// Checks of the capability statements at set-up: messages, return codes and the settings
// they leave.
#include <gtest/gtest.h>

#include <cstring>

#include "procedure/capchecks.h"
#include "tests/support/capab_step.h"

namespace {

using capabtest::has;
using capabtest::Step;

std::string statements_library() { return capabtest::library("capstmt", {{"parts", "x,y,z,g\n1,2,3,a\n2,3,4,b\n3,5,6,a\n"}}); }

TEST(CapabilityStatements, ChecksAndTheirCodes)
{
    const std::string lib = statements_library();
    struct Case {
        const char* statements;
        int code;  // the step's return code after the set-up
        const char* id;
    };
    const Case cases[] = {
        {"data=lib.parts; var x; spec lsl=1 usl=5; spec lsl=2;", 3000, "308/115"},
        {"data=lib.parts; var x y z; spec lsl=4 usl=5 3 10;", 1012, "308/2240"},
        {"data=lib.parts; var x y z; spec lsl=1 2;", 1012, "308/111"},
        {"data=lib.parts; var x; spec lsl=1 usl=5 gamma=0.4;", 1012, "308/816"},
        {"data=lib.parts; var x; spec lsl=1 alpha=0.7;", 1012, "308/1111"},
        {"data=lib.parts alpha=0.5; var x;", 0, ""},
        {"data=lib.parts ciindices(alpha=0); var x;", 0, ""},
        {"data=lib.parts ciindices(alpha=0.6); var x;", 1012, "308/2248"},
        {"data=lib.parts percents=0 50; var x;", 1012, "308/2250"},
        {"data=lib.parts cpma=0; var x;", 1012, "431/736"},
        {"data=lib.parts specialindices(csgamma=0); var x;", 1012, "431/850"},
        {"data=lib.parts; var x; intervals / k=0;", 1012, "308/2247"},
        {"data=lib.parts; var x; intervals / type=sideways;", 1012, "308/100"},
        {"data=lib.parts; var x; intervals / alpha=1;", 1012, "308/2245"},
        {"data=lib.parts; var x; intervals / methods=7;", 1012, "308/2249"},
        {"data=lib.parts; var x; intervals y;", 1012, "308/2244"},
        {"data=lib.parts vardef=n; var x; intervals / methods=9;", 0, "308/259"},
        {"data=lib.parts vardef=n; var x; spec lsl=1;", 0, "308/1083"},
    };
    for (const Case& c : cases) {
        auto run = capabtest::run(lib, c.statements, [](Step&) {});
        EXPECT_EQ(run.code, c.code) << c.statements << " " << run.ids;
        if (*c.id) {
            EXPECT_TRUE(has(run.ids, c.id)) << c.statements << " " << run.ids;
        }
    }
}

// An option refused by the step's checks is named with the line and column where it is
// written (a variable by its own place and name), its value as given.
TEST(CapabilityStatements, RefusedOptionsGiveTheirPlace)
{
    const std::string lib = statements_library();
    struct Case {
        const char* statements;  // after "proc capability ", which starts line 1
        int code;
        const char* id;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"data=lib.parts;\n var x y;\n spec lsl=1 2\n   usl=5 1.5;", 1012, "308/2240", {"4", "4", "y"}},
        {"data=lib.parts\n  noprint alpha=1.5; var x;", 1008, "308/2242", {"2", "11", "1.5"}},
        {"data=lib.parts; var x;\n output out=o pctlpre=p\n    pctlpts=50 101;", 2001, "308/2241", {"3", "5", "101"}},
        {"data=lib.parts; var x;\n output out=o pctlpre=p pctlpts=100.00000000002;", 2001, "308/2241", {"2", "25", "100.00000000002"}},
        {"data=lib.parts; var x y;\n intervals x\n   y z;", 1012, "308/2244", {"3", "6", "z", "INTERVALS"}},
        {"data=lib.parts; var x;\nhist x  y / noplot;", 1012, "308/2244", {"2", "9", "y", "HIST"}},
        // the options of a list, of INTERVALS and of the PROC statement alike
        {"data=lib.parts; var x;\n intervals / alpha=1.5;", 1012, "308/2245", {"2", "14", "1.5"}},
        {"data=lib.parts; var x;\n intervals / p=0.9 1;", 1012, "308/2246", {"2", "14", "1"}},
        {"data=lib.parts; var x;\n intervals / k=0;", 1012, "308/2247", {"2", "14", "0"}},
        {"data=lib.parts; var x;\n intervals / methods=1 7;", 1012, "308/2249", {"2", "14", "7"}},
        {"data=lib.parts\n ciindices(alpha=0.7); var x;", 1012, "308/2248", {"2", "12", "0.7"}},
        {"data=lib.parts percents=5 100; var x;", 1012, "308/2250", {"1", "32", "100"}},
    };
    for (const Case& c : cases) {
        auto run = capabtest::run(lib, c.statements, [](Step&) {});
        EXPECT_EQ(run.code, c.code) << c.statements << " " << run.ids;
        const qelhost::LoggedMessage* found = nullptr;
        for (const auto& m : run.messages)
            if (std::to_string(m.catalog) + "/" + std::to_string(m.number) == c.id) found = &m;
        ASSERT_NE(found, nullptr) << c.statements << " " << run.ids;
        EXPECT_EQ(found->args, c.args) << c.statements << " " << found->text;
    }
}

TEST(CapabilityStatements, SettingsAfterNotes)
{
    const std::string lib = statements_library();
    static double methods, k, line_types[3], index_alpha, check_alpha;
    static int limit_type;
    // METHODS=2.5 is noted and used as method 2; K=2.7 as 2
    auto intervals = capabtest::run(lib, "data=lib.parts; var x; intervals / methods=2.5 k=2.7;", [](Step& s) {
        for (qel::StatementNode* n = s.context.statements; n; n = n->next)
            if (std::strncmp(n->keyword, "INT", 3) == 0) {
                methods = static_cast<double*>(n->options[6].ptr)[0];
                k = static_cast<double*>(n->options[3].ptr)[0];
            }
    });
    EXPECT_EQ(intervals.code, 0) << intervals.ids;
    EXPECT_TRUE(has(intervals.ids, "308/103") && has(intervals.ids, "308/99")) << intervals.ids;
    EXPECT_EQ(methods, 2.0);
    EXPECT_EQ(k, 2.0);

    // LLSL=50 is noted and leaves the line type unset; LUSL=3.9 is line type 3
    auto lines = capabtest::run(lib, "data=lib.parts; var x; spec lsl=1 usl=5 llsl=50 lusl=3.9 gamma=0.9;", [](Step& s) {
        for (int i = 0; i < 3; ++i) line_types[i] = s.context.limit_line_types[i];
        index_alpha = s.capability.index_alpha;
        check_alpha = s.capability.check_alpha;
        limit_type = s.capability.confidence_limit_type;
    });
    EXPECT_EQ(lines.code, 0) << lines.ids;
    EXPECT_TRUE(has(lines.ids, "431/738") && has(lines.ids, "308/817")) << lines.ids;
    EXPECT_EQ(line_types[0], -1.0);
    EXPECT_EQ(line_types[2], 3.0);
    EXPECT_NEAR(index_alpha, 0.1, 1e-15);
    EXPECT_EQ(check_alpha, 0.05);
    EXPECT_EQ(limit_type, 1);
}

// COMPHISTOGRAM: a CLASS= variable that the request also analyses is refused; another
// CLASS= variable gets the request its own grouping.
TEST(CapabilityStatements, ComparativeHistogramClassVariables)
{
    const std::string lib = statements_library();
    static int result;
    static bool own_grouping;
    auto check = [](Step& s) {
        result = qel::capstmt(&s.capability);
        own_grouping = s.context.plot_requests[0].class_descriptor == &s.context.class_descriptors[1];
    };
    auto refused = capabtest::run(lib, "data=lib.parts; var x; comphist x / class=x noplot;", check, false);
    EXPECT_EQ(result, 1012);
    EXPECT_TRUE(has(refused.ids, "431/729")) << refused.ids;

    auto accepted = capabtest::run(lib, "data=lib.parts; var x; comphist x / class=g noplot;", check, false);
    EXPECT_EQ(result, 0) << accepted.ids;
    EXPECT_TRUE(own_grouping);

    // without graphics the request alone is not drawn, named by its place in the step; the
    // step goes on
    static bool draws_nothing;
    auto check_drawn = [](Step& s) {
        result = qel::capstmt(&s.capability);
        draws_nothing = s.context.plot_requests[0].draws_nothing != 0;
    };
    auto drawn = capabtest::run(lib, "data=lib.parts; var x; comphist x / class=g;", check_drawn, false);
    EXPECT_EQ(result, 0) << drawn.ids;
    EXPECT_TRUE(draws_nothing);
    EXPECT_TRUE(has(drawn.ids, "308/1763")) << drawn.ids;
    EXPECT_FALSE(has(drawn.ids, "308/863")) << drawn.ids;
}

// An ANNOTATE= data set drawn with device graphics needs the annotate module: when it cannot
// be installed the log says so (129/53 naming it, 431/83) and the set-up ends with 1, whether
// the data set is the plot statement's or the PROC statement's. Plots that draw no
// annotation (the listing's) do not ask for the module.
TEST(CapabilityStatements, AnnotateModuleThatCannotBeInstalledEndsTheSetUp)
{
    const std::string lib = capabtest::library("capstmt_anno", {{"parts", "x\n1\n2\n3\n"}, {"anno", "function,x,y,text\nlabel,1,1,a\n"}});
    struct Case {
        const char* statements;
        bool module_fails;
        int code;
    };
    const Case cases[] = {
        {"data=lib.parts; var x; histogram / annotate=lib.anno;", true, 1},
        {"data=lib.parts annotate=lib.anno; var x; qqplot;", true, 1},
        {"data=lib.parts; var x; cdfplot; histogram / annotate=lib.anno;", true, 1},
        {"data=lib.parts; var x; histogram / annotate=lib.anno;", false, 0},
        {"data=lib.parts lineprinter; var x; histogram / annotate=lib.anno;", true, 0},
        {"data=lib.parts; var x; histogram;", true, 0},
    };
    for (const Case& c : cases) {
        static bool annotation_left_on;
        annotation_left_on = false;
        auto run = capabtest::run(
            lib, c.statements,
            [](Step& s) {
                for (int r = 0; r < s.context.plot_request_count; ++r)
                    annotation_left_on = annotation_left_on || s.context.plot_requests[r].annotate_with_graphics != 0;
            },
            true, [&](qelhost::Session& session) { session.set_failing_installs(c.module_fails ? "QELSOTRA" : ""); });
        EXPECT_EQ(run.code, c.code) << c.statements << " " << run.ids;
        const bool refused = c.code == 1;
        EXPECT_EQ(has(run.ids, "129/53"), refused) << c.statements << " " << run.ids;
        EXPECT_EQ(has(run.ids, "431/83"), refused) << c.statements << " " << run.ids;
        if (refused) {
            EXPECT_FALSE(annotation_left_on) << c.statements;
        }
    }
}

}  // namespace
