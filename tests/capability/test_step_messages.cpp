// What the log and the listing say about a capability step's cells, through whole steps
// against the real host: a note said once for the step rather than once per cell, the
// reason an Indices table is empty, which SPEC= rows give the limits, the cell and curve
// of a chi-square warning, the plots the listing cannot draw for CLASS cells, and the output
// data sets of a stopped step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "procedure/entry.h"
#include "qelhost/qds/services.h"
#include "tests/support/capab_step.h"
#include "tests/support/test_host.h"

namespace {

using capabtest::has;

struct StepOutput {
    int code = 0;
    std::string ids;
    std::string log;
    std::string listing;
};

// Runs "proc capability <statements>" as a whole step on library LIB; `graphics` false is
// the runner's --graphics none (the listing's character-cell plots).
StepOutput run_step(const std::string& library, const std::string& statements, bool graphics = true)
{
    qeltest::TestHost host;
    host.session.data().libraries["LIB"] = library;
    std::string error;
    EXPECT_TRUE(host.session.set_option("LINESIZE", "100", &error)) << error;
    EXPECT_TRUE(host.session.set_option("PAGESIZE", "1000", &error)) << error;
    if (!graphics) {
        qelhost::set_graphics_mode(host.session, qelhost::GraphicsMode::none);
        EXPECT_TRUE(host.session.set_boolean_option("GRAPHICS", false, &error)) << error;
    }
    EXPECT_TRUE(host.set_step_source("proc capability " + statements));
    StepOutput run;
    run.code = host.step([] { qel::qelcapab(); });
    run.ids = host.message_ids();
    run.log = host.log.str();
    run.listing = host.listing.str();
    return run;
}

int count(const std::string& ids, const std::string& id)
{
    int n = 0;
    const std::string words = " " + ids + " ";
    for (std::size_t at = words.find(" " + id + " "); at != std::string::npos; at = words.find(" " + id + " ", at + 1)) ++n;
    return n;
}

// Three cells of x, g = A, B, C, whose values vary.
const char* cells_csv = "g,x\nA,12.1\nA,12.9\nA,13.4\nB,13.0\nB,14.2\nB,12.2\nC,12.8\nC,13.9\nC,14.4\n";

// CPM's limits need the target at the limits' midpoint: the note that they are not computed
// comes once for the step, and only when some limits are shown or written.
TEST(StepMessages, CpmLimitsNoteOncePerStepAndOnlyWhenLimitsAreAsked)
{
    const std::string lib = capabtest::library("stepmsg_cpm", {{"cells", cells_csv}});
    const std::string limits = " spec lsl=10 target=12 usl=16;";  // midpoint 13
    struct Case {
        const char* statements;
        int notes;
    } cases[] = {
        {"data=lib.cells noprint; class g; var x;", 0},
        {"data=lib.cells noprint; var x;", 0},
        {"data=lib.cells noprint; class g; var x; output out=lib.o cpmlcl=low;", 1},
        {"data=lib.cells; class g; var x;", 1},
        {"data=lib.cells; var x;", 1},
    };
    for (const Case& c : cases) {
        StepOutput run = run_step(lib, c.statements + limits);
        EXPECT_EQ(run.code, 0) << c.statements << " " << run.ids;
        EXPECT_EQ(count(run.ids, "431/628"), c.notes) << c.statements << " " << run.ids;
    }
    // with the target at the midpoint there is nothing to say
    StepOutput centred = run_step(lib, "data=lib.cells; class g; var x; spec lsl=10 target=13 usl=16;");
    EXPECT_EQ(count(centred.ids, "431/628"), 0) << centred.ids;
}

// The listing from the Capability Indices title to the next table's title, its blanks and
// line ends each one blank (a footnote wraps).
std::string indices_block(const std::string& listing, std::size_t from = 0)
{
    const std::size_t title = listing.find("Capability Indices\n", from);
    if (title == std::string::npos) return "";
    const std::size_t end = listing.find("Quantiles", title);
    std::string block;
    for (char ch : listing.substr(title, end == std::string::npos ? std::string::npos : end - title)) {
        if (ch == '\n') ch = ' ';
        if (ch == ' ' && !block.empty() && block.back() == ' ') continue;
        block += ch;
    }
    return block;
}

// An Indices table without rows says why under it, as the log does.
TEST(StepMessages, EmptyIndicesTableSaysWhy)
{
    const std::string lib = capabtest::library("stepmsg_flat", {{"flat", "g,x\nA,5\nA,5\nA,5\nB,4\nB,6\nC,5\n"}});
    StepOutput run = run_step(lib, "data=lib.flat; class g; var x; spec lsl=4 target=5 usl=7;");
    EXPECT_EQ(run.code, 0) << run.ids;
    const std::size_t first = run.listing.find("Capability Indices\n");
    const std::size_t second = run.listing.find("Capability Indices\n", first + 1);
    const std::string a = indices_block(run.listing, first), b = indices_block(run.listing, second),
                      c = indices_block(run.listing, run.listing.find("Capability Indices\n", second + 1));
    EXPECT_NE(a.find("The indices are not computed because the values do not vary."), std::string::npos) << a;
    EXPECT_EQ(b.find("not computed"), std::string::npos) << b;
    EXPECT_NE(b.find("Cpk"), std::string::npos) << b;
    EXPECT_NE(c.find("The indices are not computed because there is only one observation."), std::string::npos) << c;
    EXPECT_TRUE(has(run.ids, "431/962") && has(run.ids, "431/963")) << run.ids;
}

// A SPEC= data set without the CLASS variable: its first row for a variable gives the limits
// of every cell; with BY groups matched, each group's first row (and the warning says so).
TEST(StepMessages, SpecDataSetWithoutClassVariableSaysWhichRowsServe)
{
    const std::string lib = capabtest::library(
        "stepmsg_spec", {{"cells", "lot,g,x\n1,A,12.1\n1,A,12.9\n1,B,13.0\n1,B,14.2\n2,A,12.8\n2,A,13.9\n2,B,13.1\n2,B,12.4\n"},
                         {"limits", "lot,_VAR_,_LSL_,_USL_\n1,x,10,16\n1,x,9,17\n2,x,11,15\n"},
                         {"plain", "_VAR_,_LSL_,_USL_\nx,10,16\nx,9,17\n"}});
    StepOutput by = run_step(lib, "data=lib.cells spec=lib.limits; by lot; class g; var x;");
    EXPECT_EQ(by.code, 0) << by.ids;
    EXPECT_TRUE(has(by.ids, "308/1930")) << by.ids;
    EXPECT_FALSE(has(by.ids, "308/1767")) << by.ids;
    // what the warning says is done: lot 1's first row in both of its cells, lot 2's own row
    const std::size_t lot2 = by.listing.find("lot=2");
    ASSERT_NE(lot2, std::string::npos) << by.listing;
    const std::string first = by.listing.substr(0, lot2), second = by.listing.substr(lot2);
    auto lsl_rows = [](const std::string& text, const std::string& value) {
        int n = 0;
        for (std::size_t at = text.find("Lower Specification Limit"); at != std::string::npos;
             at = text.find("Lower Specification Limit", at + 1)) {
            const std::string line = text.substr(at, text.find('\n', at) - at);
            if (line.find(" " + value + " ") != std::string::npos || line.find(" " + value + "\n") != std::string::npos) ++n;
        }
        return n;
    };
    EXPECT_EQ(lsl_rows(first, "10"), 2) << first;
    EXPECT_EQ(lsl_rows(second, "11"), 2) << second;

    StepOutput plain = run_step(lib, "data=lib.cells spec=lib.plain; class g; var x;");
    EXPECT_EQ(plain.code, 0) << plain.ids;
    EXPECT_TRUE(has(plain.ids, "308/1767")) << plain.ids;
    EXPECT_FALSE(has(plain.ids, "308/1930")) << plain.ids;
}

// A bin expected to hold less than one observation: the warning names the cell, the curve
// and the variable.
TEST(StepMessages, SmallExpectedCountNamesCellAndCurve)
{
    const std::string lib = capabtest::library("stepmsg_chisq", {{"cells", cells_csv}});
    StepOutput run = run_step(lib, "data=lib.cells noprint; class g; var x; histogram / normal lognormal(theta=10) noplot;");
    EXPECT_EQ(run.code, 0) << run.ids;
    for (const char* text : {"For g = B the expected count of at least one bin of the Normal curve of x is below 1",
                             "For g = C the expected count of at least one bin of the Lognormal curve of x is below 1"})
        EXPECT_NE(run.log.find(text), std::string::npos) << text << "\n" << run.log;
    StepOutput whole = run_step(lib, "data=lib.cells noprint; var x; histogram / normal noplot;");
    EXPECT_NE(whole.log.find("The expected count of at least one bin of the Normal curve of x is below 1"), std::string::npos) << whole.log;
}

// On the listing CLASS cells have no plots: one warning names the statements that draw
// nothing; the step and its tables go on.
TEST(StepMessages, ListingPlotsOfClassCellsAreAWarningNamingTheStatements)
{
    const std::string lib = capabtest::library("stepmsg_lp", {{"cells", cells_csv}});
    StepOutput run = run_step(lib, "data=lib.cells; class g; var x; histogram; qqplot; cdfplot; qqplot / lognormal(sigma=1);", false);
    EXPECT_EQ(run.code, 0) << run.ids;
    EXPECT_EQ(count(run.ids, "308/1445"), 1) << run.ids;
    EXPECT_NE(run.log.find("WARNING"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("the HISTOGRAM, QQPLOT and CDFPLOT statements of this step draw nothing"), std::string::npos) << run.log;
    EXPECT_NE(run.listing.find("Moments"), std::string::npos);
    StepOutput one = run_step(lib, "data=lib.cells; class g; var x; probplot;", false);
    EXPECT_NE(one.log.find("the PROBPLOT statements of this step draw nothing"), std::string::npos) << one.log;
}

// A step stopped by an error before its output data sets were made says of each that it was
// not saved, and whether an earlier version was kept; data not sorted by the BY variables
// end the step as a data error.
TEST(StepMessages, StoppedStepSaysItsOutputDataSetsWereNotSaved)
{
    const std::string lib = capabtest::library("stepmsg_stop", {{"parts", "lot,width\n2,1\n2,2\n1,3\n1,4\n"}, {"old", "m\n1\n"}});
    StepOutput misspelt = run_step(lib, "data=lib.parts; var widht; output out=lib.fresh mean=m; output out=lib.old mean=m;");
    EXPECT_EQ(misspelt.code, 1020) << misspelt.ids;
    EXPECT_EQ(count(misspelt.ids, "1/389"), 1) << misspelt.ids;  // lib.fresh: none before
    EXPECT_EQ(count(misspelt.ids, "1/388"), 1) << misspelt.ids;  // lib.old kept
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(lib) / "fresh.csv"));

    StepOutput unsorted = run_step(lib, "data=lib.parts; by lot; var width; output out=lib.fresh mean=m;");
    EXPECT_EQ(unsorted.code, 108) << unsorted.ids;
    EXPECT_EQ(count(unsorted.ids, "1/389"), 1) << unsorted.ids;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(lib) / "fresh.csv"));
}

// Method 5 has no interval for k = 1: a K= list of the statement that holds 1 gets the note
// that such values are skipped; the default K= list (1 2 3) leaves its 1 out quietly.
TEST(StepMessages, MethodFiveNotesOnlyASkippedKOfTheStatement)
{
    const std::string lib = capabtest::library("stepmsg_k", {{"cells", cells_csv}});
    struct Case {
        const char* intervals;
        const char* note;  // "" none
    } cases[] = {
        {"intervals x / methods=5;", ""},
        {"intervals x / methods=1 5;", ""},
        {"intervals x / methods=5 k=1 3;", "431/825"},
        {"intervals x / methods=5 k=1;", "431/767"},
        {"intervals x / methods=5 k=2 3;", ""},
        {"intervals x / methods=1;", ""},
    };
    for (const Case& c : cases) {
        StepOutput run = run_step(lib, std::string("data=lib.cells; var x; ") + c.intervals);
        EXPECT_EQ(run.code, 0) << c.intervals << " " << run.ids;
        for (const char* id : {"431/825", "431/767"})
            EXPECT_EQ(has(run.ids, id), std::string(id) == c.note) << c.intervals << " " << run.ids;
    }
}

// The report block of a cell: the statistics tables, then the capability tables, then the
// missing values and the frequencies.
TEST(StepMessages, CapabilityTablesComeBeforeMissingValuesAndFrequencies)
{
    const std::string lib = capabtest::library("stepmsg_order", {{"gaps", "x\n12.1\n.\n13.4\n13.0\n.\n12.2\n"}});
    StepOutput run = run_step(lib, "data=lib.gaps freq; var x; spec lsl=10 target=13 usl=16;");
    EXPECT_EQ(run.code, 0) << run.ids;
    const std::size_t quantiles = run.listing.find("Quantiles"), limits = run.listing.find("Specification Limits"),
                      indices = run.listing.find("Capability Indices"), missing = run.listing.find("Missing Values"),
                      frequencies = run.listing.find("Frequency Counts");
    ASSERT_NE(missing, std::string::npos) << run.listing;
    ASSERT_NE(frequencies, std::string::npos) << run.listing;
    EXPECT_LT(quantiles, limits);
    EXPECT_LT(limits, indices);
    EXPECT_LT(indices, missing);
    EXPECT_LT(missing, frequencies);
}

}  // namespace
