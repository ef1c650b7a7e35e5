// Splitting programs into statements and running global statements and steps.
#include <gtest/gtest.h>

#include <sstream>

#include "qelhost/lang/program.h"
#include "tests/support/test_paths.h"

namespace {

// These tests feed short program texts to the splitter and the runner and read the outcome back
// from the session: messages, options, titles and step codes. Each program or case gets a fresh
// session, so an error flag or message from one cannot satisfy the checks of the next. The streams
// are declared before the session, which takes their addresses and is therefore destroyed first.
struct Host {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
};

TEST(SplitStatements, QuotesCommentsAndLines)
{
    struct Case {
        const char* program;
        std::vector<std::string> keywords;
        std::vector<int> lines;
    };
    const Case cases[] = {
        {"a; b;", {"A", "B"}, {1, 1}},
        {"title 'it''s; fine';\nrun;", {"TITLE", "RUN"}, {1, 2}},
        {"/* x; y */ proc capability; * comment, with words;\n var x;", {"PROC", "VAR"}, {1, 2}},
        {"proc /* in; between */ capability;", {"PROC"}, {1}},
        {"\n\ntitle \"two\nlines;\";\nrun;", {"TITLE", "RUN"}, {3, 5}},
        {"a;   \n  ", {"A"}, {1}},
    };
    for (const auto& c : cases) {
        Host h;
        std::vector<qelhost::ProgramStatement> out;
        ASSERT_TRUE(qelhost::split_statements(h.session, c.program, &out)) << c.program << h.log.str();
        // Fatal on a mismatch, because the loop below indexes the expected lists by the size of
        // the result.
        ASSERT_EQ(out.size(), c.keywords.size()) << c.program;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].keyword, c.keywords[i]) << c.program;
            EXPECT_EQ(out[i].line, c.lines[i]) << c.program;
        }
    }
}

TEST(SplitStatements, UnterminatedTextsAreErrorsWithTheirLine)
{
    struct Case {
        const char* program;
        int number;
        const char* line;
    };
    const Case cases[] = {
        {"title 'open;\nrun;", 53, "1"},
        {"a;\n/* never closed", 54, "2"},
        {"a;\nrun", 55, "2"},
    };
    for (const auto& c : cases) {
        Host h;
        std::vector<qelhost::ProgramStatement> out;
        EXPECT_FALSE(qelhost::split_statements(h.session, c.program, &out)) << c.program;
        ASSERT_FALSE(h.session.messages().empty());
        EXPECT_EQ(h.session.messages().back().number, c.number) << c.program;
        EXPECT_EQ(h.session.messages().back().args[0], c.line) << c.program;
        EXPECT_TRUE(h.session.host_error_written());
    }
}

TEST(ProgramRunner, GlobalStatements)
{
    Host h;
    qelhost::ProgramRunner runner(h.session, {QEL_MODULE_DIR});
    EXPECT_EQ(runner.run("options linesize=80 nocenter debug='SYN'; title 'One'; title2 \"Two\"; title3 'x'; title2 'New';"), 0)
        << h.log.str();
    EXPECT_EQ(h.session.line_size(), 80);
    // NOCENTER is read back under the positive name, as "0".
    EXPECT_EQ(*h.session.option_text("CENTER"), "0");
    EXPECT_EQ(*h.session.option_text("DEBUG"), "SYN");
    ASSERT_EQ(h.session.titles().size(), 2u);  // TITLE2 clears the titles below it
    EXPECT_EQ(h.session.titles()[2], "New");
}

TEST(ProgramRunner, BadStatementsEndNonZero)
{
    const char* programs[] = {
        "options linesize=5;",          "options nosuchoption;",          "title11 'x';",
        "libname 1bad '/tmp';",         "libname lib '/no/such/folder';", "var x;",
        "proc nosuchproc; var x; run;",
    };
    // One program per host, since a single failing statement is enough for exit status 1.
    for (const char* program : programs) {
        Host h;
        qelhost::ProgramRunner runner(h.session, {QEL_MODULE_DIR});
        EXPECT_EQ(runner.run(program), 1) << program;
        EXPECT_TRUE(h.session.host_error_written()) << program;
    }
}

TEST(ProgramRunner, StepsRunThroughTheirModuleAndReportTheirCode)
{
    Host h;
    qelhost::ProgramRunner runner(h.session, {QEL_MODULE_DIR});
    // The first step's failure does not stop the second, so both codes are recorded, in step
    // order.
    EXPECT_EQ(runner.run("proc capability data=a; var x; run; proc capability; quit;"), 1);
    // a data set that does not exist is a statement error; no input data set at all is 1008
    EXPECT_EQ(runner.step_codes(), (std::vector<int>{1012, 1008}));

    Host k;
    qelhost::ProgramRunner missing(k.session, {"/no/such/module/folder"});
    EXPECT_EQ(missing.run("proc capability; run;"), 1);
    EXPECT_EQ(k.session.messages().back().number, 52);
}

}  // namespace
