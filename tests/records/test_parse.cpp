// Statements through the host parser with the procedure's grammar: the node chain and the
// option slots each program leaves, and the errors it reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qelhost/data/services.h"
#include "qelhost/lang/parser.h"
#include "qelhost/lang/program.h"
#include "records/parse.h"
#include "tests/support/test_host.h"

namespace {

// What one parse leaves behind, held as plain copies so that the tests can read it after the host
// that ran the step is gone. A code of 0 means the program was accepted; ids lists the messages in
// order, separated by blanks, as in "1/61 1/61 1/389".
struct Parsed {
    int code = 0;
    std::string dump;
    std::string log;
    std::string ids;
};

// The step body in parse captures nothing, so it hands its results out through these two
// variables. Each parse overwrites them and copies them into its own Parsed, which keeps earlier
// results intact.
std::string parse_dump;
int parse_code;

// Parses one program in a host of its own, so libraries, options and log text do not carry over
// from one case to the next. An empty debug leaves the DEBUG option unset, and an empty library
// leaves LIB undefined. Both are put in place before the step runs, since the parser looks up data
// sets and reads the option while it works.
Parsed parse(const std::string& program, const std::string& debug = "", const std::string& library = "")
{
    qeltest::TestHost host;
    if (!library.empty()) host.session.data().libraries["LIB"] = library;
    std::string error;
    if (!debug.empty()) host.session.set_option("DEBUG", debug, &error);
    EXPECT_TRUE(host.set_step_source(program));
    // The node chain is turned into text inside the step body, right after the parse, so the
    // result does not depend on how long the nodes live. The returned code must also agree with
    // parse_error in the control block, a check that every test calling this helper gets with it.
    host.step([] {
        qel::xinit();
        parse_code = qel::xsparse(qel::capabg(), 0);
        parse_dump = qelhost::dump_statements(qel::parse_control_block()->first);
        EXPECT_EQ(parse_code, qel::parse_control_block()->parse_error);
    });
    return {parse_code, parse_dump, host.log.str(), host.message_ids()};
}

// A dump has one line for each statement with the flags it set, then its filled slots in ascending
// number, whatever order the options were written in: cpu=2 stands before cpma=0.4 in the program,
// but slot 44 prints after slot 37. Numbers print with 17 digits, hence 0.10000000000000001 for
// 0.1.
TEST(Parse, ProcOptionsAndSubOptionCodes)
{
    struct Case {
        const char* program;
        const char* dump;
    };
    // Type codes belong to the option: two-sided is 3 for TRIMMED but 1 for CIINDICES. When a
    // suboption group is repeated, the later value wins and the others stay: CIPROBEX with
    // (type=upper alpha=0.2)(type=lower) ends with code 2 in slot 40 and still 0.2 in slot 41. A
    // range is expanded while parsing, so 1 to 2 by 0.5 gives [1 1.5 2]. NEXTROBS=0 shows up as a
    // slot, so a zero given differs from an option left out.
    const Case cases[] = {
        {"proc capability noprint pctldef=3 normal;", "CAPABILITY flag1 flag4\n  11: 3\n"},
        {"proc capability def=2 cipctlnormal(type=upper alpha=0.1) cibasic(type=none);",
         "CAPABILITY flag8 flag10\n  11: 2\n  21: code 2\n  23: code 4\n  33: 0.10000000000000001\n"},
        // CIINDICES and CIPROBEX number two-sided 1, lower 2, upper 3
        {"proc capability ciindices(type=lower) ciprobex(type=upper alpha=0.2)(type=lower);",
         "CAPABILITY flag17 flag21\n  26: code 2\n  40: code 2\n  41: 0.20000000000000001\n"},
        {"proc capability trimmed=0.1 0.2 (type=twosided alpha=.05) winsor=1 vardef=df;",
         "CAPABILITY\n  13: 'df'\n  17: [0.10000000000000001 0.20000000000000001]\n  18: [1]\n  29: code 3\n  30: 0.050000000000000003\n"},
        {"proc capability round=1 to 2 by 0.5 mu0=-1 -2.5 nextrobs=0 fc(1 2)='|-' summarycontents='Sum #varname';",
         "CAPABILITY\n  9: [1 2]\n  10: '|-'\n  12: [1 1.5 2]\n  15: [-1 -2.5]\n  19: 0\n  47: 'Sum #varname'\n"},
        {"proc capability checkindices(test=ks alpha=0.01) specialindices(cpu=2 cpma=0.4) pindices gout=lib.cat;",
         "CAPABILITY flag18 flag64\n  8: catalog lib.cat\n  37: 0.40000000000000002\n  38: code 2\n  39: 0.01\n  44: 2\n"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.program);
        EXPECT_EQ(p.code, 0) << c.program << "\n" << p.log;
        EXPECT_EQ(p.dump, c.dump) << c.program;
    }
}

// The variable lists of VAR, BY, CLASS, FREQ, WEIGHT and ID land in slots 0 to 5 of the PROC
// record, and the KEYLEVEL texts in 27 and 28. The statements' own nodes therefore print without
// slots. In slot 5, [0 -1 -5 0] is m, its two options, then n.
TEST(Parse, StatementsSharingTheProcRecord)
{
    Parsed p = parse(
        "proc capability; var a b1-b3 x: _numeric_; by descending g notsorted h;"
        "class m (order=freq missing) n / keylevel=('x' 'y') nokeymove; freq f; weight w; id i j;");
    EXPECT_EQ(p.code, 0) << p.log;
    // without an input data set no name resolves: every variable is 0, CLASS options follow
    // their variable as negative entries; NOKEYMOVE sets flag 24 on CLASS and on PROC
    EXPECT_EQ(p.dump,
              "CAPABILITY flag24\n"
              "  0: [0 0]\n  1: [0 0 0 0 0]\n  2: [0]\n  3: [0]\n  4: [0 0]\n  5: [0 -1 -5 0]\n"
              "  27: 'x'\n  28: 'y'\n"
              "VAR\nBY\nCLASS flag24\nFREQ\nWEIGHT\nID\n");
}

// A library with one data set: a b1 b2 b3 c d (numeric), name (character), g (numeric).
std::string parts_library()
{
    // The process id in the folder name keeps test processes running at the same time from writing
    // to the same file.
    auto dir = std::filesystem::temp_directory_path() / ("qel_parse_test_lib_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The column order fixes the numbers the tests expect: a is 1, b1 to b3 are 2 to 4, c is 5, d
    // is 6, name is 7 and g is 8. Moving or adding a column changes the expected slots. The stream
    // is a temporary, so the file is closed before the path is returned.
    std::ofstream(dir / "parts.csv") << "a,b1,b2,b3,c,d,name,g\n1,2,3,4,5,6,x,1\n2,3,4,5,6,7,y,2\n";
    return dir.string();
}

// Slots hold positions in the data set, in the order the list names them: "c--d b:" takes c
// through d by position, then the names starting with b, giving [5 6 2 3 4].
TEST(Parse, VariableListsInEveryFormResolveAgainstTheInputDataSet)
{
    struct Case {
        const char* statements;
        const char* slots;
    };
    const Case cases[] = {
        {"var a b1-b3;", "  1: [1 2 3 4]\n"},
        {"var c--d b:;", "  1: [5 6 2 3 4]\n"},
        {"var a-numeric-g;", "  1: [1 2 3 4 5 6 8]\n"},  // the character variable is left out
        {"var _numeric_;", "  1: [1 2 3 4 5 6 8]\n"},
        {"var a zz;", "  1: [1 0]\n"},              // unknown names stay as 0
        {"var A B1-b3 ZZ;", "  1: [1 2 3 4 0]\n"},  // whatever the case
        {"id _all_;", "  4: [1 2 3 4 5 6 7 8]\n"},
        {"id name-character-name;", "  4: [7]\n"},
        {"by descending g; class name (order=data) g;", "  0: [8]\n  5: [7 -2 8]\n"},
    };
    std::string library = parts_library();
    for (const auto& c : cases) {
        Parsed p = parse(std::string("proc capability data=lib.parts; ") + c.statements, "", library);
        EXPECT_EQ(p.code, 0) << c.statements << "\n" << p.log;
        // Only the start of the dump is compared. The lists use slots below 6, so they print
        // before the input data set in slot 6; the statement lines that follow are left unchecked.
        // The library name is shown in capitals, the member name as written.
        std::string expected = std::string("CAPABILITY\n") + c.slots + "  6: data LIB.parts\n";
        EXPECT_EQ(p.dump.substr(0, expected.size()), expected) << c.statements;
    }

    // a character variable in a numeric list, a missing data set, a BY variable it lacks
    struct Bad {
        const char* program;
        const char* message;
    };
    // An unknown name is tolerated in VAR, where it becomes 0, but is an error in BY. A numbered
    // range must run upwards, so b3-b1 is refused although both variables exist.
    const Bad bad[] = {
        {"proc capability data=lib.parts; var a name;", "variable name in the VAR list is not numeric"},
        {"proc capability data=lib.nothere; var a;", "nothere"},
        {"proc capability data=lib.parts; by zz;", "variable ZZ of the BY statement"},
        {"proc capability data=lib.parts; var b3-b1;", "is not a numbered range of variables"},
    };
    for (const auto& b : bad) {
        Parsed p = parse(b.program, "", library);
        EXPECT_EQ(p.code, qelhost::parse_error_code) << b.program;
        EXPECT_NE(p.log.find(b.message), std::string::npos) << b.program << "\n" << p.log;
    }
}

// Slot numbers are counted per statement: slot 1 is a data set in OUTPUT, the lower limits in SPEC
// and the variables in INTERVALS. OUTPUT names are new ones, so m1-m3 becomes the names
// themselves, not positions. Missing values keep their kind (. and .A), and one-level data set
// names get WORK. TYPE= in INTERVALS is kept as text, unlike the codes of the PROC options.
TEST(Parse, OutputSpecAndIntervals)
{
    Parsed p = parse(
        "proc capability; output out=res mean=m1-m3 std=s pctlpts=10 to 30 by 10 pctlpre=p_;"
        "spec lsl=1 . 3 usl=.A 5 target=2 cleft=red lslsymbol='Lo' npmethod=bquantile;"
        "intervals a / alpha=0.05 method=1 2 type=upper outint=ints;");
    EXPECT_EQ(p.code, 0) << p.log;
    EXPECT_EQ(p.dump,
              "CAPABILITY\n"
              "OUTPUT\n  1: data WORK.res\n  2: [10 20 30]\n  4: [p_]\n  6: [m1 m2 m3]\n  7: [s]\n"
              "SPEC flag1\n  1: [1 . 3]\n  2: [.A 5]\n  3: 'Lo'\n  5: [2]\n  10: 'red'\n  23: code 3\n"
              "INTERVALS\n  1: [0]\n  2: [0.050000000000000003]\n  4: 'upper'\n  6: [1 2]\n  7: data WORK.ints\n");
}

// MEAN, STD and N are statistic keywords in OUTPUT but plain variable names in VAR; they show as 0
// because there is no input data set. The dump keeps SPECS as written, and an INTERVALS statement
// with nothing in it is accepted.
TEST(Parse, KeywordsAreNotReservedAndAliasesKeepTheirSpelling)
{
    Parsed p = parse("proc capability; var mean std n; specs lsl=1; intervals;");
    EXPECT_EQ(p.code, 0) << p.log;
    EXPECT_EQ(p.dump, "CAPABILITY\n  1: [0 0 0]\nVAR\nSPECS\n  1: [1]\nINTERVALS\n");
    // a default output data set gets a WORK name
    Parsed q = parse("proc capability; output mean=m;");
    EXPECT_EQ(q.code, 0) << q.log;
    EXPECT_NE(q.dump.find("1: data (default)"), std::string::npos) << q.dump;
}

TEST(Parse, ErrorsNameTheTokenAndItsPosition)
{
    struct Case {
        const char* program;
        const char* message;
    };
    // Columns count from 1 and point at the offending token, not at its option: in the first
    // program PCTLDEF starts at column 17, its equals sign is at 24 and the 6 at 25. For a signed
    // number the column is that of the sign. A repeated statement is reported where the second one
    // starts. The KEYLEVEL text has 17 characters, one past the limit.
    const Case cases[] = {
        {"proc capability pctldef=6;", "Line 1, column 25: the value 6 of PCTLDEF is out of range: it must be from 1 to 5."},
        {"proc capability nextrobs=-1;", "Line 1, column 26: the value -1 of NEXTROBS is out of range: it must be at least 0."},
        {"proc capability nosuch;", "Line 1, column 17: 'nosuch' is not valid here; expected"},
        {"proc capability;\n  var a b;\n  var c;", "Line 3, column 3: the VAR statement is given more than once."},
        {"proc capability;\nclass a / keylevel='seventeen chars!!';",
         "Line 2, column 20: the text given for KEYLEVEL is longer than 16 characters."},
        {"proc capability;\nspec lsl=(1;", "Line 2, column 10: '(' is not valid here"},
        {"proc capability;\nvar a b c 'x';", "Line 2, column 11: the quoted text 'x' is not valid here"},
        {"proc capability;\nvar a # b;", "Line 2, column 7: '#' cannot stand in a statement."},
        {"proc capability data=x(keep=a);", "Line 1, column 23: data set options are not supported."},
        {"proc capability;\n output pctlpts=5 to 1;", "the range of PCTLPTS has a zero step or runs the wrong way"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.program);
        EXPECT_EQ(p.code, qelhost::parse_error_code) << c.program;
        EXPECT_NE(p.log.find(c.message), std::string::npos) << c.program << "\n" << p.log;
    }
}

TEST(Parse, EveryStatementIsCheckedAfterAnError)
{
    Parsed p = parse("proc capability pctldef=9;\nvar a;\nspec lsl=x;\noutput n=a;");
    EXPECT_EQ(p.code, qelhost::parse_error_code);
    // the two errors, then the note that the OUTPUT statement's data set (WORK.DATAn, none
    // before) was not saved
    EXPECT_EQ(p.ids, "1/61 1/61 1/389");
    EXPECT_NE(p.log.find("Line 3"), std::string::npos) << p.log;
}

// Option words are matched in either case, and a word that names no trace is passed over.
TEST(Parse, DebugTracesFollowTheDebugOption)
{
    struct Case {
        const char* debug;
        bool syn;
        bool sem;
    };
    const Case cases[] = {{"", false, false},
                          {"sem", false, true},
                          {"Syn sem", true, true},
                          // a long option text is read into a block of its own
                          {"x                                                                                                  "
                           "                                                                                                  "
                           "          syn",
                           true, false}};
    for (const auto& c : cases) {
        Parsed p = parse("proc capability noprint;", c.debug);
        // Comparing the search result with the flag also checks that a trace not asked for stays
        // out of the log.
        EXPECT_EQ(p.log.find("SYN: ") != std::string::npos, c.syn) << c.debug;
        EXPECT_EQ(p.log.find("SEM: operation 5(1)") != std::string::npos, c.sem) << c.debug;
    }
}

}  // namespace

namespace {

// Random statements made of the grammar's own words and of noise: the parser must
// answer each with 0 or its parse error, never crash or hang (run under the sanitizers).
TEST(Parse, RandomStatementsNeverCrash)
{
    // "by" and "freq" stand in the list twice, which doubles their chance of being drawn.
    const char* const words[] = {"var",
                                 "by",
                                 "class",
                                 "output",
                                 "spec",
                                 "intervals",
                                 "freq",
                                 "weight",
                                 "id",
                                 "out",
                                 "=",
                                 "(",
                                 ")",
                                 "/",
                                 "-",
                                 ":",
                                 ",",
                                 "lsl",
                                 "usl",
                                 "target",
                                 "mean",
                                 "std",
                                 "pctlpts",
                                 "to",
                                 "by",
                                 "1",
                                 "-2.5",
                                 ".",
                                 ".A",
                                 "'txt'",
                                 "a",
                                 "b1",
                                 "b9",
                                 "_all_",
                                 "descending",
                                 "notsorted",
                                 "order",
                                 "freq",
                                 "missing",
                                 "keylevel",
                                 "nokeymove",
                                 "cibasic",
                                 "type",
                                 "lower",
                                 "alpha",
                                 "0.05",
                                 "ciprobex",
                                 "trimmed",
                                 "round",
                                 "best12.",
                                 "work.x",
                                 "#",
                                 "'01jan2000'd",
                                 "data",
                                 "noprint",
                                 "pctldef"};
    // The seed is fixed, so each run tries the same 300 programs and a failure can be repeated.
    unsigned state = 12345;
    // Unsigned arithmetic wraps round by definition. The upper bits are used because the low bits
    // of such a generator repeat after short periods; the result lies between 0 and 32767.
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 300; ++round) {
        std::string program = "proc capability";
        int statements = 1 + static_cast<int>(next() % 4);
        for (int s = 0; s < statements; ++s) {
            // From 0 to 11 words, so empty statements occur too. The words of the first round
            // continue the PROC statement, which has no semicolon yet.
            int length = static_cast<int>(next() % 12);
            for (int k = 0; k < length; ++k) program += std::string(" ") + words[next() % (sizeof words / sizeof words[0])];
            program += ";\n";
        }
        Parsed p = parse(program);
        EXPECT_TRUE(p.code == 0 || p.code == qelhost::parse_error_code) << program << "\n" << p.log;
    }
}

// Each statement node carries the program line its statement starts on (counted by hand
// below), also where a statement spans lines, shares a line, or follows a comment.
TEST(Parse, StatementsKnowTheirLines)
{
    // Static, so that the step body can reach it without a capture; it is cleared there before it
    // is filled.
    static std::vector<int> lines;
    qeltest::TestHost host;
    EXPECT_TRUE(
        host.set_step_source("proc capability\n  noprint;\n\nvar a; histogram a\n  / normal;\n/* a comment\n */\n"
                             "   inset n;\nqqplot a;"));
    host.step([] {
        qel::xinit();
        lines.clear();
        EXPECT_EQ(qel::xsparse(qel::capabg(), 0), 0);
        for (const qel::StatementNode* s = qel::parse_control_block()->first; s != nullptr; s = s->next) lines.push_back(s->line);
    });
    EXPECT_EQ(lines, (std::vector<int>{1, 4, 4, 8, 9})) << host.log.str();
}

}  // namespace
