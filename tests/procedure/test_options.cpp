// PROC options and the set-up of a step: the checks of the options with their messages
// and return codes, and the settings they leave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "procedure/entry.h"
#include "qelhost/data/services.h"
#include "qelhost/lang/program.h"
#include "records/context.h"
#include "records/outcall.h"
#include "records/parse.h"
#include "tests/support/test_host.h"

namespace {

std::string library()
{
    auto dir = std::filesystem::temp_directory_path() / ("qel_options_test_lib_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "parts.csv") << "x,y,w,f,g,h,k,name\n1,2,1,1,1,1,1,a\n2,3,2,1,1,2,1,b\n3,5,1,2,2,1,2,c\n";
    return dir.string();
}

// What the set-up left (copied inside the step: its storage goes with the step).
struct Settings {
    double alpha = 0;
    int pctldef = 0;
    std::string vardef;
    int nextrobs = 0;
    std::vector<qel::TrimRequest> trimmed;
    int cibasic_type = 0;
    int cipctldf_type = 0;
    int normality_tests = 0;
    int normality_unread = 0;
    int location_test_outputs = 0;
    int extremes_unread = 0;
    int class_variables = 0;
    int orders[2] = {0, 0};
    int missing[2] = {0, 0};
    std::vector<int> variables;  // the analysis variables' numbers
};

struct StepResult {
    int code = 0;     // the step's return code
    std::string ids;  // messages logged
    Settings context;
};

StepResult* current = nullptr;

// Runs the set-up of a step on `statements` (after "proc capability data=lib.parts"),
// with OPTIONS DEBUG=`debug` when given.
StepResult set_up(const std::string& statements, const std::string& debug = "")
{
    qeltest::TestHost host;
    host.session.data().libraries["LIB"] = library();
    std::string error;
    if (!debug.empty()) {
        EXPECT_TRUE(host.session.set_option("DEBUG", debug, &error)) << error;
    }
    std::string program = "proc capability data=lib.parts " + statements;
    EXPECT_TRUE(host.set_step_source(program));
    StepResult result;
    current = &result;
    result.code = host.step([] {
        qel::xinit();
        qel::ProcedureContext context{};
        qel::CapabilityContext capability{};
        context.capability = &capability;
        capability.procedure = &context;
        qel::xobinit(&context.output_instance, 0);
        context.output_manager = qel::output_manager_create(context.output_instance, 0);
        qel::capinit(&capability);
        Settings& out = current->context;
        out.alpha = context.alpha;
        out.pctldef = context.pctldef;
        out.vardef.assign(context.vardef, 8);
        out.nextrobs = context.nextrobs;
        out.trimmed.assign(context.trimmed, context.trimmed + context.trimmed_count);
        out.variables.assign(context.variable_numbers, context.variable_numbers + context.variable_count);
        out.cibasic_type = context.cibasic_type;
        out.cipctldf_type = context.cipctldf_type;
        out.normality_tests = context.normality_tests;
        out.normality_unread = context.normality_unread;
        out.location_test_outputs = context.location_test_outputs;
        out.extremes_unread = context.extremes_unread;
        if (context.class_descriptors == nullptr) qel::xexit(context.ReturnCode, 0);
        const qel::ClassDescriptor& d = context.class_descriptors[0];
        out.class_variables = d.variable_count;
        for (int level = 0; level < 2; ++level) {
            out.orders[level] = d.orders[level];
            out.missing[level] = d.missing[level];
        }
        qel::xexit(context.ReturnCode, 0);
    });
    result.ids = host.message_ids();
    return result;
}

TEST(Options, ChecksEndTheStepWithTheirCodes)
{
    struct Case {
        const char* statements;
        int code;
        const char* id;
    };
    const Case cases[] = {
        {"alpha=0.6; var x;", 1008, "308/2242"},
        {"; class g h k; var x;", 2000, "189/160"},
        {"round=-1; var x;", 2001, "189/154"},
        {"; output out=o pctlpre=p; var x;", 2000, "189/162"},
        {"; output out=o pctlpts=-1 pctlpre=p; var x;", 2001, "308/2241"},
        // 0 to 100, and a computed 100 a little above it (100000 units of rounding, 1.11e-11)
        {"; output out=o pctlpts=50 150 pctlpre=p; var x;", 2001, "308/2241"},
        {"; output out=o pctlpts=2e9 pctlpre=p; var x;", 2001, "308/2241"},
        {"; output out=o pctlpts=100.00000000002 pctlpre=p; var x;", 2001, "308/2241"},
        {"; output out=o pctlpts=100.00000000001 0 pctlpre=p; var x;", 0, ""},
        {"trimmed=0.2 (alpha=1.5); var x;", 1008, "189/159"},
        {"; var nosuch;", 1020, ""},
        // a COMPHISTOGRAM CLASS= list joins the PROC lists
        {"; var x; comphist x / class=g;", 0, ""},
    };
    for (const auto& c : cases) {
        StepResult s = set_up(c.statements);
        EXPECT_EQ(s.code, c.code) << c.statements << " " << s.ids;
        EXPECT_NE(s.ids.find(c.id), std::string::npos) << c.statements << " " << s.ids;
    }
}

// The normality tests are left out only when the step prints nothing and no inset names
// them (OUTPUT NORMAL= and PROBN= are counted per variable apart).
TEST(Options, NormalityTestsAreLeftOutOnlyWhenNothingReadsThem)
{
    struct Case {
        const char* statements;
        int tests, unread;
    };
    const Case cases[] = {
        {"noprint; var x; spec lsl=0 usl=5;", 1, 1},
        {"noprint normal; var x;", 1, 1},
        {"noprint; var x y; spec lsl=0 usl=5; output out=o normal=w mean=m;", 1, 1},
        {"noprint; var x; spec lsl=0 usl=5; histogram x; inset n mean cpk;", 1, 1},
        {"; var x; spec lsl=0 usl=5;", 1, 0},
        {"normal; var x;", 1, 0},
        {"noprint; var x; spec lsl=0 usl=5; histogram x; inset n normaltest;", 1, 0},
        {"noprint; var x; spec lsl=0 usl=5; histogram x; inset mean / format=8.2; inset pnormal;", 1, 0},
        {"noprint; var x; spec lsl=0 usl=5; histogram x; inset cpk pnormal;", 1, 0},
        {"noprint; var x;", 0, 0},
        {"noprint; var x; weight w; spec lsl=0 usl=5;", 0, 0},
    };
    for (const auto& c : cases) {
        StepResult s = set_up(c.statements);
        EXPECT_EQ(s.code, 0) << c.statements << " " << s.ids;
        EXPECT_EQ(s.context.normality_tests, c.tests) << c.statements;
        EXPECT_EQ(s.context.normality_unread, c.unread) << c.statements;
    }
}

// With WEIGHT the OUTPUT statement's sign and signed-rank names are noted as not available;
// T= is a weighted statistic of its own and draws no note.
TEST(Options, WeightNotesOnlyTheSignAndSignedRankNames)
{
    struct Case {
        const char* statements;
        bool noted;
        int location_outputs;
    };
    const Case cases[] = {
        {"; var x; weight w; output out=o t=tt;", false, 0},
        {"; var x; weight w; output out=o t=tt mean=m probt=pt;", false, 0},
        {"; var x; weight w; output out=o msign=ms;", true, 0},
        {"; var x; weight w; output out=o signrank=sr;", true, 0},
        {"; var x; weight w; output out=o probm=pm;", true, 0},
        {"; var x; weight w; output out=o t=tt probs=ps;", true, 0},
        {"; var x y; output out=o t=tt;", false, 0},
        {"; var x y; output out=o t=tt signrank=s1 s2;", false, 2},
    };
    for (const auto& c : cases) {
        StepResult s = set_up(c.statements);
        EXPECT_EQ(s.code, 0) << c.statements << " " << s.ids;
        EXPECT_EQ(s.ids.find("189/168") != std::string::npos, c.noted) << c.statements << " " << s.ids;
        EXPECT_EQ(s.context.location_test_outputs, c.location_outputs) << c.statements;
    }
}

// The extreme observations are kept unless the step prints nothing, and always under
// DEBUG=ALLSTATS; OUTPUT, insets and ID values do not read them.
TEST(Options, ExtremeObservationsAreLeftOutOnlyWhenNothingReadsThem)
{
    struct Case {
        const char* statements;
        const char* debug;
        int unread;
    };
    const Case cases[] = {
        {"noprint; var x; spec lsl=0 usl=5;", "", 1},
        {"noprint nextrobs=3; var x y; id name g; freq f; output out=o min=lo max=hi range=r;", "", 1},
        {"noprint; var x; spec lsl=0 usl=5; histogram x; inset n min max range;", "", 1},
        {"noprint; class g; var x; weight w;", "", 1},
        {"noprint; var x;", "trace allstats", 0},
        {"noprint; var x;", "ALLSTATS", 0},
        {"; var x; spec lsl=0 usl=5;", "", 0},
        {"nextrobs=2; var x; id name;", "", 0},
        {"; class g; var x; spec lsl=0 usl=5; output out=o min=lo;", "", 0},
        // none are kept: nothing to leave out
        {"noprint nextrobs=0; var x;", "", 0},
    };
    for (const auto& c : cases) {
        StepResult s = set_up(c.statements, c.debug);
        EXPECT_EQ(s.code, 0) << c.statements << " " << s.ids;
        EXPECT_EQ(s.context.extremes_unread, c.unread) << c.statements << " debug=" << c.debug;
    }
}

TEST(Options, SettingsAndNotes)
{
    // ALPHA=0.5 is accepted by the capability procedure
    StepResult a = set_up("alpha=0.5; var x;");
    EXPECT_EQ(a.code, 0) << a.ids;
    EXPECT_EQ(a.context.alpha, 0.5);
    EXPECT_EQ(a.context.pctldef, 5);
    EXPECT_EQ(a.context.vardef, "DF      ");
    EXPECT_EQ(a.context.nextrobs, 5);

    // TRIMMED=0.5 is dropped with a note; TRIMMED=1 is a count of one
    StepResult t = set_up("trimmed=0.5 1 0.2; var x;");
    EXPECT_NE(t.ids.find("308/667"), std::string::npos) << t.ids;
    ASSERT_EQ(t.context.trimmed.size(), 2u);
    EXPECT_EQ(t.context.trimmed[0].amount, 1.0);
    EXPECT_EQ(t.context.trimmed[1].type, 3);

    // with WEIGHT the percentile definition is 6 and PCTLDEF= is noted
    StepResult w = set_up("pctldef=3 normal; var x; weight w;");
    EXPECT_EQ(w.context.pctldef, 6);
    EXPECT_NE(w.ids.find("189/147"), std::string::npos) << w.ids;
    EXPECT_NE(w.ids.find("189/143"), std::string::npos) << w.ids;
    EXPECT_EQ(w.context.normality_tests, 0);

    // CIBASIC(TYPE=NONE) keeps the two-sided default
    StepResult c = set_up("cibasic(type=none) cipctldf(type=symmetric); var x;");
    EXPECT_EQ(c.context.cibasic_type, 3);
    EXPECT_EQ(c.context.cipctldf_type, 4);

    // CIBASIC with another divisor: the note, and the limits still asked for (the core
    // leaves the mean's missing)
    StepResult cn = set_up("cibasic(type=lower) vardef=n; var x;");
    EXPECT_EQ(cn.code, 0) << cn.ids;
    EXPECT_NE(cn.ids.find("308/1082"), std::string::npos) << cn.ids;
    EXPECT_EQ(cn.context.cibasic_type, 1);

    // CLASS orders and MISSING per variable, two variables
    StepResult k = set_up("; class g (order=data) name (missing); var x;");
    EXPECT_EQ(k.code, 0) << k.ids;
    ASSERT_EQ(k.context.class_variables, 2);
    EXPECT_EQ(k.context.orders[0], 1);
    EXPECT_EQ(k.context.orders[1], 2);
    EXPECT_EQ(k.context.missing[1], 1);
}

// Without a VAR statement the analysis variables are the numeric variables of DATA= (x y w
// f g h k are numbers 1 to 7, name is text) that no BY, WEIGHT, FREQ, ID, CLASS or
// COMPHISTOGRAM CLASS= list names, in data-set order. An OUTPUT statement then needs a VAR
// statement when there is more than one of them (189/165, 2000), several ROUND= values
// always need one (189/155, 2000), and no variable left is 189/140 and 1008.
TEST(Options, WithoutAVarStatementTheOtherwiseUnusedNumericVariablesAreAnalysed)
{
    struct Case {
        const char* statements;
        int code;
        const char* id;
        std::vector<int> variables;
    };
    const Case cases[] = {
        {"noprint;", 0, "", {1, 2, 3, 4, 5, 6, 7}},
        {"noprint; by k; class g; weight w; freq f; id h;", 0, "", {1, 2}},
        {"noprint; comphist x / class=g;", 0, "", {1, 2, 3, 4, 6, 7}},
        {"noprint; by y w f g h k; output out=o mean=m;", 0, "", {1}},
        {"noprint; output out=o mean=m1 m2;", 2000, "189/165", {}},
        {"noprint round=1;", 0, "", {1, 2, 3, 4, 5, 6, 7}},
        {"noprint round=1 2;", 2000, "189/155", {}},
        {"noprint round=1 2; var x y;", 0, "", {1, 2}},
        {"noprint; by x y w f g h k;", 1008, "189/140", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statements);
        StepResult s = set_up(c.statements);
        EXPECT_EQ(s.code, c.code) << s.ids;
        EXPECT_NE(s.ids.find(c.id), std::string::npos) << s.ids;
        if (c.code == 0) {
            EXPECT_EQ(s.context.variables, c.variables);
        }
    }
}

}  // namespace
