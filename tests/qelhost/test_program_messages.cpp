// What the log tells a user who made a mistake, from whole programs run through the real
// module: the keyword meant, the file a data set was looked for in, how to deal with
// unsorted BY groups, the cell that makes a variable character, one message per fault, and
// where in the step a warning belongs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/services.h"
#include "tests/support/session_folder.h"
#include "tests/support/text_files.h"
#include "tests/support/test_paths.h"

namespace {

class ProgramMessages : public qeltest::SessionFolderTest {
protected:
    // Runs the program with library T (the test's folder) assigned; the exit status.
    int run(const std::string& program)
    {
        qelhost::ProgramRunner runner(*session, {QEL_MODULE_DIR});
        return runner.run("libname t '" + dir + "';\n" + program);
    }
    std::vector<const qelhost::LoggedMessage*> host_messages(int number)
    {
        std::vector<const qelhost::LoggedMessage*> found;
        for (const auto& m : session->messages())
            if (m.catalog == 1 && m.number == number) found.push_back(&m);
        return found;
    }
};

TEST_F(ProgramMessages, AMisspeltKeywordGetsTheNearestOneValidThere)
{
    write("parts.csv", "lot,x\n1,1\n1,2\n2,3\n");
    struct Case {
        const char* statement;
        const char* suggestion;  // "" when none is close enough
    };
    const Case cases[] = {
        {"histogram x / nromal;", "did you mean NORMAL?"},
        {"histgram x;", "did you mean HISTOGRAM?"},
        {"qqplot x / normal(mu=est sgima=est);", "did you mean SIGMA?"},
        {"histogram x / normal(indces);", "did you mean INDICES?"},
        {"spec lsl=1 usk=3;", "did you mean USL?"},
        {"histogram x / zzzzzz;", ""},
        {"histogram x / vscale=percnt;", "did you mean PERCENT?"},
    };
    for (const auto& c : cases) {
        const std::size_t before = session->messages().size();
        EXPECT_NE(run(std::string("proc capability data=t.parts; var x;\n") + c.statement + "\nrun;"), 0) << c.statement;
        std::string error;
        for (std::size_t i = before; i < session->messages().size(); ++i)
            if (session->messages()[i].catalog == 1 && session->messages()[i].number == 61) error = session->messages()[i].args.back();
        ASSERT_FALSE(error.empty()) << c.statement << log.str();
        if (*c.suggestion) EXPECT_NE(error.find(c.suggestion), std::string::npos) << error;
        else EXPECT_EQ(error.find("did you mean"), std::string::npos) << error;
    }
}

TEST_F(ProgramMessages, UnsortedByGroupsSayHowToSortOrTakeThemAsTheyCome)
{
    write("runs.csv", "lot,x\n2,1\n2,2\n1,3\n1,4\n2,5\n2,6\n");
    EXPECT_NE(run("proc capability data=t.runs noprint; by lot; var x; run;"), 0);
    const auto unsorted = host_messages(110);
    ASSERT_EQ(unsorted.size(), 1u) << log.str();
    EXPECT_NE(unsorted[0]->text.find("Sort the data by the BY variables"), std::string::npos) << unsorted[0]->text;
    EXPECT_NE(unsorted[0]->text.find("NOTSORTED"), std::string::npos) << unsorted[0]->text;
    // as the message says: each run of equal values is a group
    const std::size_t before = session->messages().size();
    run("proc capability data=t.runs noprint; by lot notsorted; var x; run;");
    int groups = 0;
    for (std::size_t i = before; i < session->messages().size(); ++i) {
        EXPECT_NE(session->messages()[i].severity, 'E') << session->messages()[i].text;
        groups += session->messages()[i].catalog == 431 && session->messages()[i].number == 876;
    }
    EXPECT_EQ(groups, 3);
}

TEST_F(ProgramMessages, AVariableReadAsTextNamesTheCellThatMadeIt)
{
    write("w.csv", "id,width,height\n1,2.5,3\n2,n/a,4\n3,2.75,x\n");
    write("s.csv", "id,width\n1,2.5\n");
    write("s.schema", "name,type\nwidth,char\n");
    struct Case {
        const char* program;
        const char* says;
    };
    const Case cases[] = {
        {"proc capability data=t.w; var width; run;", "in data set T.w, line 3 holds 'n/a', which is not a number"},
        {"proc capability data=t.w; var height; run;", "in data set T.w, line 4 holds 'x', which is not a number"},
        {"proc capability data=t.s; var width; run;", "in data set T.s, its schema gives it type char"},
    };
    for (const auto& c : cases) {
        const std::size_t before = session->messages().size();
        EXPECT_NE(run(c.program), 0);
        std::vector<std::string> errors;
        for (std::size_t i = before; i < session->messages().size(); ++i)
            if (session->messages()[i].severity == 'E') errors.push_back(session->messages()[i].text);
        ASSERT_EQ(errors.size(), 1u) << c.program << log.str();
        EXPECT_NE(errors[0].find("is not numeric: " + std::string(c.says)), std::string::npos) << errors[0];
    }
}

TEST_F(ProgramMessages, VariablesADataSetLacksAreReportedOncePerName)
{
    write("parts.csv", "lot,x\n1,1\n1,2\n");
    EXPECT_NE(run("proc capability data=t.parts; var x y z; run;"), 0);
    EXPECT_EQ(host_messages(62).size(), 2u) << log.str();
    EXPECT_TRUE(host_messages(111).empty()) << log.str();
}

// A variable name one slip of the keys from one of the data set (a letter dropped, added,
// changed or two neighbours swapped) gets its place and the name meant, in every statement
// that lists variables, BY included.
TEST_F(ProgramMessages, AMisspeltVariableGetsItsPlaceAndTheNameMeant)
{
    write("good.csv", "lot,weight,x\n1,1,1\n1,2,2\n2,3,3\n");
    struct Case {
        const char* statements;
        const char* name;     // as the message gives it
        const char* keyword;  // the statement it stands in
        const char* near;     // "" when none is close enough
        int line, column;
    } cases[] = {
        {"var weigth;", "WEIGTH", "VAR", "weight", 3, 5},      {"var wieght;", "WIEGHT", "VAR", "weight", 3, 5},
        {"var wight;", "WIGHT", "VAR", "weight", 3, 5},        {"var weightt;", "WEIGHTT", "VAR", "weight", 3, 5},
        {"var x;\nby lott;", "LOTT", "BY", "lot", 4, 4},       {"var x;\nby olt;", "OLT", "BY", "", 4, 4},
        {"var x;\nclass lott;", "LOTT", "CLASS", "lot", 4, 7},
    };
    for (const Case& c : cases) {  // the library statement is line 1
        const std::size_t before = session->messages().size();
        EXPECT_NE(run(std::string("proc capability data=t.good noprint;\n") + c.statements + "\nrun;"), 0) << c.statements;
        std::vector<const qelhost::LoggedMessage*> found;
        for (std::size_t i = before; i < session->messages().size(); ++i) {
            const auto& m = session->messages()[i];
            if (m.catalog == 1 && (m.number == 62 || m.number == 541)) found.push_back(&m);
            EXPECT_FALSE(m.catalog == 1 && (m.number == 111 || m.number == 112)) << c.statements << ": said twice: " << m.text;
        }
        ASSERT_EQ(found.size(), 1u) << c.statements << "\n" << log.str();
        const auto& args = found[0]->args;
        ASSERT_GE(args.size(), 5u);
        EXPECT_EQ(args[0], std::to_string(c.line)) << c.statements;
        EXPECT_EQ(args[1], std::to_string(c.column)) << c.statements;
        EXPECT_EQ(args[2], c.name) << c.statements;
        EXPECT_EQ(args[3], c.keyword) << c.statements;
        if (*c.near) {
            EXPECT_EQ(found[0]->number, 541) << c.statements << " " << found[0]->text;
            ASSERT_EQ(args.size(), 6u);
            EXPECT_EQ(args[5], c.near) << c.statements;
        } else {
            EXPECT_EQ(found[0]->number, 62) << c.statements << " " << found[0]->text;
        }
    }
}

// Hostile text in the data: a NUL byte would cut a value where it is passed on as a C
// text, so that two CLASS cells "a<NUL>b" and "a<NUL>c" became one key: the cell is refused
// with its line and column. A line end in a value would start a line of the log that the
// program never wrote: it is written escaped.
TEST_F(ProgramMessages, HostileBytesInValuesNeitherMergeCellsNorForgeLogLines)
{
    write("forge.csv", "c,x\n\"x\nERROR: forged line\",20\n\"x\nERROR: forged line\",21\n\"x\nERROR: forged line\",22\n");
    EXPECT_EQ(run("proc capability data=t.forge noprint; by c; var x; histogram x / normal; inset n / pos=(200,200) data; run;"), 0)
        << log.str();
    const std::string text = log.str();
    EXPECT_NE(text.find("c=x\\nERROR: forged line"), std::string::npos) << text;  // the value, escaped
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("ERROR: forged", 0), 0u) << text;

    static const char nul_cells[] = "c,x\na\0b,20\na\0c,10\n";
    write("nul.csv", std::string(nul_cells, sizeof nul_cells - 1));
    EXPECT_NE(run("proc capability data=t.nul noprint; class c; var x; output out=t.means mean=m; run;"), 0);
    bool refused = false;
    for (const auto& m : session->messages())
        if (m.catalog == 1 && m.number == 105 && m.args.size() == 4 && m.args[1] == "2" &&
            m.args[2].find("column 1") != std::string::npos && m.args[2].find("NUL") != std::string::npos && m.args[3] == dir + "/nul.csv")
            refused = true;
    EXPECT_TRUE(refused) << log.str();
    EXPECT_FALSE(std::ifstream(dir + "/means.csv").good()) << "two cells' keys were merged into one output";
}

// Outputs that would leave a user guessing: one that replaces the data set the step read
// (allowed: the step has read it whole) is noted; an IMAGEMAP= data set where no device
// graph is drawn is noted, since an earlier one would look current; a stored axis
// definition that is not there is named with the line that asks for it.
TEST_F(ProgramMessages, OutputsAUserCouldMisreadAreNoted)
{
    write("one.csv", "x\n1\n2\n3\n4\n");
    auto count = [&](std::size_t from, int catalog, int number) {
        int n = 0;
        for (std::size_t i = from; i < session->messages().size(); ++i)
            n += session->messages()[i].catalog == catalog && session->messages()[i].number == number;
        return n;
    };
    std::size_t from = session->messages().size();
    write("replaced.csv", "x\n1\n2\n3\n4\n");
    EXPECT_EQ(run("proc capability data=t.replaced noprint; var x; output out=t.other mean=m; run;"), 0) << log.str();
    EXPECT_EQ(count(from, 1, 695), 0) << log.str();
    from = session->messages().size();
    EXPECT_EQ(run("proc capability data=t.replaced noprint; var x; output out=t.replaced mean=m; run;"), 0) << log.str();
    EXPECT_EQ(count(from, 1, 695), 1) << log.str();

    struct Case {
        const char* mode;
        const char* plot;
        int notes;
    } cases[] = {
        {"device", "histogram x;", 0},
        {"device", "histogram x / noplot;", 1},
        {"stat", "histogram x;", 1},
        {"none", "histogram x;", 1},
    };
    for (const Case& c : cases) {
        qelhost::GraphicsMode mode{};
        ASSERT_TRUE(qelhost::parse_graphics_mode(c.mode, &mode));
        qelhost::set_graphics_mode(*session, mode);
        from = session->messages().size();
        run(std::string("proc capability data=t.one noprint imagemap=t.map; var x; ") + c.plot + " run;");
        EXPECT_EQ(count(from, 308, 2010), c.notes) << c.mode << " " << c.plot << "\n" << log.str();
    }

    qelhost::set_graphics_mode(*session, qelhost::GraphicsMode::device);
    from = session->messages().size();
    EXPECT_NE(run("proc capability data=t.one noprint; var x;\nhistogram x / haxis=axis5;\nrun;"), 0);
    bool named = false;
    for (std::size_t i = from; i < session->messages().size(); ++i) {
        const auto& m = session->messages()[i];
        if (m.catalog == 435 && m.number == 648)
            named = m.args.size() == 4 && m.args[0] == "3" && m.args[1] == "HAXIS=" && m.args[2] == "5";
    }
    EXPECT_TRUE(named) << log.str();
}

// A SPEC= data set whose CLASS variable differs from the data's says what differs, both
// ways, and how to make them agree.
TEST_F(ProgramMessages, ASpecClassVariableOfAnotherTypeOrLengthSaysWhichAndBoth)
{
    write("parts.csv", "lot,x\na,1\na,2\nb,3\nb,4\n");
    write("longer.csv", "lot,_VAR_,_LSL_,_USL_\na,x,0,5\nbb,x,0,5\n");
    write("numbered.csv", "lot,_VAR_,_LSL_,_USL_\n1,x,0,5\n2,x,0,5\n");
    struct Case {
        const char* spec;
        int number;
        std::vector<std::string> args;
    } cases[] = {
        {"longer", 2012, {"lot", "1", "2"}},
        {"numbered", 2011, {"lot", "character", "numeric"}},
    };
    for (const Case& c : cases) {
        const std::size_t from = session->messages().size();
        EXPECT_NE(run(std::string("proc capability data=t.parts noprint spec=t.") + c.spec + "; class lot; var x; run;"), 0);
        bool said = false;
        for (std::size_t i = from; i < session->messages().size(); ++i) {
            const auto& m = session->messages()[i];
            if (m.catalog == 308 && m.number == c.number) said = m.args == c.args;
        }
        EXPECT_TRUE(said) << c.spec << "\n" << log.str();
    }
}

// A step that fails on its DATA= data set says of every output it names, OUTTABLE= of the
// same statement included, that the earlier version is kept: the next step of a chain
// must not read last month's table as this month's without a word.
TEST_F(ProgramMessages, AFailedStepNotesEveryOutputItNames)
{
    write("good.csv", "x\n1\n2\n3\n");
    write("bad.csv", "x\n1\n\"2\n3\n");
    const std::string step = " outtable=t.tab noprint; var x; output out=t.outp mean=m; run;\n";
    ASSERT_EQ(run("proc capability data=t.good" + step), 0) << log.str();
    const std::size_t from = session->messages().size();
    EXPECT_NE(run("proc capability data=t.bad" + step), 0);
    std::vector<std::string> kept;
    for (std::size_t i = from; i < session->messages().size(); ++i) {
        const auto& m = session->messages()[i];
        if (m.catalog == 1 && m.number == 388) kept.push_back(m.args.at(0));
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"T.outp", "T.tab"})) << log.str();
}

TEST_F(ProgramMessages, WarningsAreOnlyLoggedAfterALineNamingTheirPlace)
{
    // ten values a lot, one far out: the normal curve leaves bins with expected counts below 1
    std::string csv = "lot,x\n";
    for (int lot = 1; lot <= 2; ++lot)
        for (const char* x : {"5", "5.1", "5.2", "5.3", "5.4", "5.5", "5.6", "5.7", "5.8", "9"})
            csv += std::to_string(lot) + "," + x + "\n";
    write("lots.csv", csv);
    ASSERT_EQ(run("proc capability data=t.lots noprint; by lot; var x; histogram x / normal noplot; run;"), 0) << log.str();
    const std::vector<std::string> lines = qeltest::lines_of(log.str());
    std::string place;
    std::vector<std::string> places;
    int warnings = 0;
    for (const auto& line : lines) {
        if (line.rfind("In ", 0) == 0 && line.back() == ':') {
            place = line;
            places.push_back(line);
        }
        if (line.rfind("WARNING:", 0) == 0) {
            ++warnings;
            EXPECT_FALSE(place.empty()) << line;
        }
    }
    ASSERT_GT(warnings, 0) << log.str();
    for (const auto& p : places) {
        EXPECT_NE(p.find("BY group lot="), std::string::npos) << p;
        EXPECT_NE(p.find("variable x"), std::string::npos) << p;
    }
    // one line a place: the second group is named anew
    ASSERT_EQ(places.size(), 2u) << log.str();
    EXPECT_NE(places[0], places[1]);
}

}  // namespace
