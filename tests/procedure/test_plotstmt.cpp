// The plot-statement pass at set-up: the checks of every plot statement with their
// messages and return codes, the requests they leave, and the OUTHISTOGRAM= and
// OUTKERNEL= layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "qelhost/gfx/services.h"
#include "records/plots.h"
#include "tests/support/capab_step.h"

namespace {

using capabtest::has;
using capabtest::Step;

// Makes the library that the tests in this file run on and returns its folder. PARTS has four rows
// with two values in each of g and h, and every pairing of the two occurs once. The values of h
// come in the order p, q, q, p, so the data set is not sorted for a BY statement on h; a test that
// needs BY h has to write its own rows first.
std::string plot_library()
{
    return capabtest::library("plotstmt", {{"parts", "x,y,w,g,h\n1,2,1,a,p\n2,3,2,b,q\n3,5,1,a,q\n4,4,1,b,p\n"}});
}

// Each case is a complete step with an empty body, so only the return code and the messages are
// judged. The code must match exactly, while the id is merely looked for among the step's
// messages; further messages do not fail a case. A case with code 0 and an id is one where the
// step complains but still ends normally.
TEST(PlotStatements, ChecksAndTheirCodes)
{
    // One library serves the whole table, because none of these statements writes a data set into
    // it.
    const std::string lib = plot_library();
    struct Case {
        const char* statements;
        int code;
        const char* id;  // a message the step writes ("" none expected)
    };
    // Many rows come in pairs that fix where a check begins. MIDPOINTS= accepts 0 10 15 but
    // refuses 0 10 25, and PROBPLOT accepts HREF=50 but refuses 100. The same input can also fare
    // differently by statement: beta(alpha=0.1) stops a QQPLOT but not a CDFPLOT, which refuses
    // only the alpha=0 row, and the list 0 10 25 stops the step as MIDPOINTS= yet gives just a
    // message as VAXIS=. When changing a limit, look at both rows of its pair.
    const Case cases[] = {
        {"data=lib.parts; var x; histogram x / normal;", 0, ""},
        {"data=lib.parts; var x; histogram y;", 1012, "308/2244"},
        {"data=lib.parts; var x; weight w; histogram;", 0, "308/1363"},
        {"data=lib.parts; var x; histogram / nrows=2.5;", 1012, "439/103"},
        {"data=lib.parts; var x; histogram / nrows=0;", 1012, "439/102"},
        {"data=lib.parts; var x; histogram / ncols=0;", 1012, "439/104"},
        {"data=lib.parts; var x; histogram / ncols=1.5;", 1012, "439/105"},
        {"data=lib.parts; var x; histogram / nrows=2;", 0, "439/106"},
        {"data=lib.parts; var x; qqplot / normal lognormal(sigma=1);", 1012, "308/104"},
        {"data=lib.parts; var x; qqplot / beta(alpha=0.1 beta=1);", 1012, "308/177"},
        {"data=lib.parts; var x; cdfplot / beta(alpha=0.1 beta=1);", 0, ""},
        {"data=lib.parts; var x; cdfplot / beta(alpha=0 beta=1);", 1012, "308/177"},
        {"data=lib.parts; var x; qqplot / normal(sigma=-1);", 1012, "308/77"},
        {"data=lib.parts; var x; qqplot / lognormal;", 1012, "308/106"},
        {"data=lib.parts; var x; qqplot / lognormal(sigma=1 slope=0);", 1012, "308/118"},
        {"data=lib.parts; var x; qqplot / weibull;", 1012, "308/107"},
        {"data=lib.parts; var x; qqplot / gamma(alpha=0);", 1012, "308/87"},
        {"data=lib.parts; var x; qqplot / sb(gamma=1);", 1012, "308/1440"},
        {"data=lib.parts; var x; qqplot / su(delta=0.1 gamma=1);", 1012, "308/1152"},
        {"data=lib.parts; var x; qqplot / normal(sigma=est);", 0, ""},
        {"data=lib.parts; var x; qqplot / nadj=2;", 1012, "308/116"},
        {"data=lib.parts; var x; qqplot / rankadj=0.5 nadj=0.25;", 1012, "308/204"},
        {"data=lib.parts; var x; ppplot / rankadj=-2;", 1012, "308/117"},
        {"data=lib.parts; var x; probplot / href=100;", 1012, "308/459"},
        {"data=lib.parts; var x; probplot / href=50;", 0, ""},
        {"data=lib.parts; var x; probplot / rotate vref=100;", 1012, "308/295"},
        {"data=lib.parts; var x; probplot / pctlorder=10 5;", 1012, "308/167"},
        {"data=lib.parts; var x; probplot / pctlorder=0 5;", 1012, "308/166"},
        {"data=lib.parts; var x; cdfplot / noecdf;", 1012, "308/128"},
        {"data=lib.parts; var x; cdfplot / vscale=count;", 1012, "308/475"},
        {"data=lib.parts; var x; cdfplot / vscale=proportion;", 0, ""},
        {"data=lib.parts; var x; histogram / vref=1 2 vreflabels='a';", 0, "439/225"},
        {"data=lib.parts; var x; histogram / maxnbin=10 maxsigmas=3;", 1012, "189/295"},
        {"data=lib.parts; var x; histogram / maxnbin=0;", 1012, "189/296"},
        {"data=lib.parts; var x; histogram / maxsigmas=-1;", 1012, "189/297"},
        {"data=lib.parts; var x; histogram / midpoints=0 10 20;", 0, ""},
        {"data=lib.parts; var x; histogram / midpoints=0 10 15;", 0, ""},
        {"data=lib.parts; var x; histogram / midpoints=0 10 25;", 1012, "308/95"},
        {"data=lib.parts; var x; histogram / midpoints=5;", 1012, "308/93"},
        {"data=lib.parts; var x; histogram / endpoints=0 10 5;", 1012, "308/1365"},
        {"data=lib.parts; var x; histogram / midpoints=0 10 20 endpoints=0 5 10;", 0, "431/771"},
        {"data=lib.parts; var x; histogram / nmidpoints=1;", 0, "431/773"},
        {"data=lib.parts; var x; histogram / nendpoints=1;", 0, "431/835"},
        {"data=lib.parts; var x; histogram / vaxis=0 10 25;", 0, "434/250"},
        {"data=lib.parts; var x; histogram / vaxis=5;", 0, "431/725"},
        {"data=lib.parts; var x; histogram / kernel(c=0);", 1012, "431/177"},
        {"data=lib.parts; var x; histogram / kernel hanging;", 1012, "431/3"},
        {"data=lib.parts; var x; histogram / nobars;", 1012, "308/76"},
        {"data=lib.parts; var x; histogram / normal(sigma=0);", 1012, "308/77"},
        {"data=lib.parts; var x; histogram / weibull(cdelta=0);", 1012, "308/125"},
        {"data=lib.parts; var x; histogram / sb(sigma=0);", 1012, "308/1325"},
        {"data=lib.parts; var x; histogram / normal(mu=1 2 fill);", 0, "431/895"},
        {"data=lib.parts; var x; histogram / su(sigma=1 2 fill);", 0, "431/902"},
    };
    for (const Case& c : cases) {
        auto run = capabtest::run(lib, c.statements, [](Step&) {});
        EXPECT_EQ(run.code, c.code) << c.statements << " " << run.ids;
        // An empty id skips the message check, so such a case does not claim that the step was
        // silent.
        if (*c.id) {
            EXPECT_TRUE(has(run.ids, c.id)) << c.statements << " " << run.ids;
        }
    }
}

// What a request holds after the pass, copied out of the step.
struct Seen {
    // Remains -1 when the step's body never ran, which makes the set-up check at the end of
    // seen_after fail.
    int setup = -1;
    int requests = 0;
    int kind = 0;
    int rows = 0, columns = 0, side_by_side = 0, stacked = 0;
    int normal_curves = 0, curves = 0, kernels = 0, fitted_curve_table = 0;
    // For bin_method, -1 stands for a request without a method array; 0 cannot serve, since it is
    // the method of explicitly listed points.
    int bin_method = -1, bin_count = 0, bin_limit = 0, limit_kind = 0, endpoints = 0, points_given = 0;
    int vertical_ticks = 0, vertical_scale = 0;
    int inset_follows = 0, robust_inset = 0, qn_inset = 0;
    int draws_nothing = 0, output_produced = 0;
    int variables = 0, first_cell_block = -1, cells_per_cell = 0;
    // -2 means there was no entry to read, as opposed to -1, which the request itself holds for a
    // variable its plot statement does not list.
    int index0 = -2, index1 = -2;
    char tile[17] = {};
};

// Runs one step and returns a copy of what the request at position `request`, counted from 0,
// holds while the body runs. The body captures nothing, so the result and the position reach it
// through statics. Both are set again on every call; otherwise fields that the body leaves alone
// would show the values of the step before.
Seen seen_after(const std::string& lib, const std::string& statements, int request = 0)
{
    static Seen seen;
    static int which;
    seen = Seen{};
    which = request;
    auto run = capabtest::run(lib, statements, [](Step& s) {
        seen.setup = s.setup;
        seen.requests = s.context.plot_request_count;
        seen.fitted_curve_table = s.context.fitted_curve_table;
        seen.output_produced = s.context.output_produced;
        seen.cells_per_cell = s.context.cell_blocks_per_cell;
        // With too few requests the step-wide fields above are already filled, and the fields of
        // the request keep their defaults instead of being read from beyond the last request.
        if (which >= s.context.plot_request_count) return;
        const qel::PlotRequest& r = s.context.plot_requests[which];
        seen.kind = r.kind;
        seen.rows = r.rows;
        seen.columns = r.columns;
        seen.side_by_side = r.side_by_side;
        seen.stacked = r.stacked;
        seen.normal_curves = r.normal_curves;
        seen.curves = r.curve_count;
        seen.kernels = r.kernel_count;
        // The method is held behind a pointer that may be null, and only its first element is
        // copied.
        seen.bin_method = r.bin_method ? r.bin_method[0] : -1;
        seen.bin_count = r.bin_count;
        seen.bin_limit = r.bin_limit;
        seen.limit_kind = r.limit_kind;
        seen.endpoints = r.endpoints;
        seen.points_given = r.points_given;
        seen.vertical_ticks = r.vertical_ticks;
        seen.vertical_scale = r.vertical_scale;
        seen.inset_follows = r.inset_follows;
        seen.robust_inset = r.robust_inset;
        seen.qn_inset = r.qn_inset;
        seen.draws_nothing = r.draws_nothing;
        seen.variables = r.variables;
        seen.first_cell_block = r.first_cell_block;
        seen.index0 = r.variable_index ? r.variable_index[0] : -2;
        // The second entry is read only if the step has a second analysis variable.
        seen.index1 = r.variable_index && s.context.variable_count > 1 ? r.variable_index[1] : -2;
        // The label is a fixed field of 16 characters padded with blanks; the 17th byte of tile
        // stays zero and ends the string.
        std::memcpy(seen.tile, r.tile_legend_label, 16);
    });
    // This has to be an EXPECT, since GoogleTest's ASSERT macros return without a value and cannot
    // be used in a function that returns one. After a failed set-up the caller therefore still
    // goes on to compare whatever was copied.
    EXPECT_EQ(seen.setup, 0) << statements << " " << run.ids;
    return seen;
}

TEST(PlotStatements, PanelLayouts)
{
    const std::string lib = plot_library();
    struct Case {
        const char* statements;
        int rows, columns, side_by_side, stacked;
    };
    // One CLASS variable gives a single column or a single row. NROWS=4 alone makes 4 x 1 and
    // NCOLS=3 alone makes 1 x 3, but 3 x 3 cannot be met and falls back to the default 2 x 1. Two
    // CLASS variables start from 2 x 2, and each option replaces its own dimension, so NCOLS=3
    // gives 2 x 3. The side_by_side and stacked flags do not simply follow the size: the 3 x 1
    // grid of two CLASS variables still has both set.
    const Case cases[] = {
        {"data=lib.parts; var x; histogram;", 1, 1, 0, 0},
        {"data=lib.parts; class g; var x; histogram;", 2, 1, 0, 1},
        {"data=lib.parts; class g; var x; histogram / nrows=3 ncols=3;", 2, 1, 0, 1},
        {"data=lib.parts; class g; var x; histogram / nrows=4;", 4, 1, 0, 1},
        {"data=lib.parts; class g; var x; histogram / ncols=3;", 1, 3, 1, 0},
        {"data=lib.parts; class g; var x; histogram / nrows=1 ncols=4;", 1, 4, 1, 0},
        {"data=lib.parts; class g h; var x; histogram;", 2, 2, 1, 1},
        {"data=lib.parts; class g h; var x; histogram / ncols=3;", 2, 3, 1, 1},
        {"data=lib.parts; class g h; var x; histogram / nrows=3;", 3, 2, 1, 1},
        {"data=lib.parts; class g h; var x; histogram / nrows=3 ncols=1;", 3, 1, 1, 1},
    };
    for (const Case& c : cases) {
        const Seen s = seen_after(lib, c.statements);
        EXPECT_EQ(s.rows, c.rows) << c.statements;
        EXPECT_EQ(s.columns, c.columns) << c.statements;
        EXPECT_EQ(s.side_by_side, c.side_by_side) << c.statements;
        EXPECT_EQ(s.stacked, c.stacked) << c.statements;
    }
    // the notes of a one-variable grid that cannot be kept
    auto run = capabtest::run(lib, "data=lib.parts; class g; var x; histogram / nrows=3 ncols=3;", [](Step&) {});
    for (const char* id : {"439/108", "439/109", "439/110"}) EXPECT_TRUE(has(run.ids, id)) << run.ids;
    // Here NCOLS=3 is kept, as the 2 x 3 case above shows, and yet 439/109 is expected. That
    // message alone does not mean that the grid was given up.
    run = capabtest::run(lib, "data=lib.parts; class g h; var x; histogram / ncols=3;", [](Step&) {});
    EXPECT_TRUE(has(run.ids, "439/109")) << run.ids;
}

TEST(PlotStatements, RequestsInStatementOrderWithTheirVariables)
{
    const std::string lib = plot_library();
    // QQPLOT comes after both HISTOGRAMs whatever the statement order
    Seen s = seen_after(lib, "data=lib.parts; var x y; qqplot y; histogram y x; histogram;", 2);
    // The requests are `histogram y x` at 0, `histogram` at 1 and `qqplot y` at 2, so position 2
    // asks for the statement written first.
    EXPECT_EQ(s.requests, 3);
    EXPECT_EQ(s.kind, qel::plot_qq);
    EXPECT_EQ(s.index0, -1);  // x is not listed
    EXPECT_EQ(s.index1, 0);
    EXPECT_EQ(s.variables, 1);
    EXPECT_EQ(s.first_cell_block, 4);  // after the 2 + 2 blocks of the histograms
    // Two blocks for `histogram y x`, two for the HISTOGRAM that names no variable and so takes
    // both, and one for `qqplot y`.
    EXPECT_EQ(s.cells_per_cell, 5);
    s = seen_after(lib, "data=lib.parts; var x y; qqplot y; histogram y x; histogram;", 0);
    EXPECT_EQ(s.kind, qel::plot_histogram);
    // The index goes from the position in VAR to the position in the plot statement. In `histogram
    // y x` the first analysis variable, x, stands second and gets 1, while y gets 0.
    EXPECT_EQ(s.index0, 1);
    EXPECT_EQ(s.index1, 0);
    s = seen_after(lib, "data=lib.parts; var x; histogram / tileleglabel='Lots of parts';");
    // The text has 13 characters, so three blanks fill the field to 16.
    EXPECT_EQ(std::string(s.tile, 16), "Lots of parts   ");
}

TEST(PlotStatements, HistogramCurvesBinsAndTicks)
{
    const std::string lib = plot_library();
    struct Case {
        const char* options;  // of "histogram /"
        // A pointer to member lets one table check different fields of Seen. Each row reads one
        // field from a step of its own, so an option with several effects is repeated.
        int Seen::*field;
        int expected;
    };
    // Curves add up: three kernel bandwidths and one normal curve make 4. MAXNBIN=10.7 is cut to
    // 10. Listed points give bin method 0 and win over NMIDPOINTS=5, and a usable count such as
    // NENDPOINTS=7 gives method 2. A count of 1 is not used: the method is 1 and points_given
    // stays 0, although NENDPOINTS=1 still leaves endpoints set. An unevenly spaced VAXIS= list
    // such as 0 10 25 leaves no ticks, while 0 10 20 30 leaves 4.
    const Case cases[] = {
        {"normal(mu=10 20 sigma=2)", &Seen::normal_curves, 2},
        {"normal(mu=10 20 sigma=2)", &Seen::curves, 2},
        {"normal(mu=10 20 sigma=2)", &Seen::fitted_curve_table, 1},
        {"kernel(c=mise sjpi 0.5) normal", &Seen::kernels, 3},
        {"kernel(c=mise sjpi 0.5) normal", &Seen::curves, 4},
        {"kernel", &Seen::fitted_curve_table, 0},  // a kernel alone has no fitted-curve table
        {"maxnbin=10.7", &Seen::bin_limit, 10},
        {"maxnbin=10.7", &Seen::limit_kind, 1},
        {"maxsigmas=3.9", &Seen::limit_kind, 2},
        {"nmidpoints=1", &Seen::bin_method, 1},
        {"nmidpoints=1", &Seen::points_given, 0},
        {"nendpoints=7", &Seen::bin_method, 2},
        {"nendpoints=7", &Seen::bin_count, 7},
        {"nendpoints=7", &Seen::endpoints, 1},
        {"nendpoints=7", &Seen::points_given, 1},
        {"nendpoints=1", &Seen::bin_method, 1},
        {"nendpoints=1", &Seen::endpoints, 1},
        {"nendpoints=1", &Seen::points_given, 0},
        {"midpoints=sturges", &Seen::bin_method, 4},
        {"midpoints=old", &Seen::bin_method, 3},
        {"endpoints", &Seen::bin_method, 1},
        {"endpoints", &Seen::endpoints, 1},
        {"endpoints=0 5 10", &Seen::bin_method, 0},
        {"endpoints=0 5 10", &Seen::points_given, 1},
        {"midpoints=0 10 20 nmidpoints=5", &Seen::bin_method, 0},
        {"vaxis=0 10 20 30", &Seen::vertical_ticks, 4},
        {"vaxis=0 10 25", &Seen::vertical_ticks, 0},
        {"vscale=count", &Seen::vertical_scale, 1},
        {"vscale=proportion", &Seen::vertical_scale, 2},
        {"vscale=prop", &Seen::vertical_scale, 2},
    };
    for (const Case& c : cases) {
        const std::string statements = std::string("data=lib.parts; var x; histogram / ") + c.options + ";";
        const Seen s = seen_after(lib, statements);
        EXPECT_EQ(s.*c.field, c.expected) << statements;
    }
    // The bandwidth mise is given twice; the step must go on and remark on the repeat exactly
    // once.
    auto run = capabtest::run(lib, "data=lib.parts; var x; histogram / kernel(c=mise mise sjpi 0.5);", [](Step&) {});
    EXPECT_EQ(run.code, 0);
    int notes = 0;
    // The search also finds longer numbers that begin alike, such as 431/150. A hit therefore
    // counts only if a blank follows the id or the string ends there, as it does for the last
    // message.
    for (std::size_t at = run.ids.find("431/15"); at != std::string::npos; at = run.ids.find("431/15", at + 1))
        if (run.ids.compare(at, 7, "431/15 ") == 0 || at + 6 == run.ids.size()) ++notes;
    EXPECT_EQ(notes, 1) << run.ids;
}

TEST(PlotStatements, InsetNeedsAndWeights)
{
    const std::string lib = plot_library();
    Seen s = seen_after(lib, "data=lib.parts; var x; histogram; inset std_qn; inset mean;");
    // Two INSET statements follow the plot, but inset_follows is a flag and stays 1. What the
    // first one needs is kept although the second asks only for the mean.
    EXPECT_EQ(s.inset_follows, 1);
    EXPECT_EQ(s.robust_inset, 1);
    EXPECT_EQ(s.qn_inset, 1);
    s = seen_after(lib, "data=lib.parts; var x; histogram; inset mad;");
    // MAD needs the robust statistics but not the qn one, so the two flags are set separately.
    EXPECT_EQ(s.robust_inset, 1);
    EXPECT_EQ(s.qn_inset, 0);
    // The SPEC statement stands between the plot and its INSET. The request then sees no INSET at
    // all, and the need for qn does not reach it either.
    s = seen_after(lib, "data=lib.parts; var x; histogram; spec lsl=1; inset qn;");
    EXPECT_EQ(s.inset_follows, 0);
    EXPECT_EQ(s.robust_inset, 0);
}

TEST(PlotStatements, LinePrinterWithClassVariablesDrawsNothing)
{
    const std::string lib = plot_library();
    auto run = capabtest::run(lib, "data=lib.parts lineprinter; class g; var x; histogram;", [](Step&) {});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(has(run.ids, "308/1445")) << run.ids;
    // Seen carries neither messages nor a return code, so the same statements are run once more to
    // look at the request.
    Seen s = seen_after(lib, "data=lib.parts lineprinter; class g; var x; histogram;");
    EXPECT_EQ(s.draws_nothing, 1);
    s = seen_after(lib, "data=lib.parts lineprinter; var x; histogram;");
    EXPECT_EQ(s.draws_nothing, 0);
    EXPECT_EQ(s.output_produced, 1);
}

// The header row of an output data set the step wrote.
std::string header_of(const std::string& lib, const std::string& name)
{
    std::ifstream in(std::filesystem::path(lib) / (name + ".csv"));
    std::string line;
    // If the data set was not written, the stream fails to open and the line stays empty, so the
    // caller's comparison fails with an empty header.
    std::getline(in, line);
    return line;
}

TEST(PlotStatements, OutputDataSetLayouts)
{
    struct Case {
        const char* statements;
        const char* data_set;
        const char* header;
    };
    // CLASS and BY variables lead the columns. The bin column is _MIDPT_ by default, _MINPT_ with
    // ENDPOINTS and _MAXPT_ when RTINCLUDE is added, and a fitted curve appends _CURVE_ and
    // _EXPPCT_. In the OUTKERNEL= data set the column before _DENSITY_ takes its name from
    // VSCALE=.
    const Case cases[] = {
        {"data=lib.parts; var x; histogram / outhistogram=lib.oh;", "oh", "_VAR_,_MIDPT_,_OBSPCT_,_COUNT_"},
        {"data=lib.parts; var x; histogram / endpoints rtinclude outhistogram=lib.oh;", "oh", "_VAR_,_MAXPT_,_OBSPCT_,_COUNT_"},
        {"data=lib.parts; var x; histogram / endpoints outhistogram=lib.oh;", "oh", "_VAR_,_MINPT_,_OBSPCT_,_COUNT_"},
        {"data=lib.parts; var x; histogram / normal outhistogram=lib.oh;", "oh", "_VAR_,_MIDPT_,_OBSPCT_,_COUNT_,_CURVE_,_EXPPCT_"},
        {"data=lib.parts; class g; var x; histogram / outhistogram=lib.oh;", "oh", "g,_VAR_,_MIDPT_,_OBSPCT_,_COUNT_"},
        {"data=lib.parts; by h; var x; histogram / outhistogram=lib.oh;", "oh", "h,_VAR_,_MIDPT_,_OBSPCT_,_COUNT_"},
        {"data=lib.parts; var x; histogram / kernel outkernel=lib.ok;", "ok", "_VAR_,_TYPE_,_C_,_VALUE_,_PERCENT_,_DENSITY_"},
        {"data=lib.parts; var x; histogram / vscale=count outkernel=lib.ok;", "ok", "_VAR_,_TYPE_,_C_,_VALUE_,_COUNT_,_DENSITY_"},
        {"data=lib.parts; var x; histogram / vscale=proportion outkernel=lib.ok;", "ok", "_VAR_,_TYPE_,_C_,_VALUE_,_PROPORTION_,_DENSITY_"},
    };
    for (const Case& c : cases) {
        // Made inside the loop because the BY case overwrites parts.csv; the case after it starts
        // from the usual rows again.
        const std::string lib = plot_library();
        std::string statements = c.statements;
        if (statements.find("by h") != std::string::npos) {
            // BY groups need sorted data
            std::ofstream(std::filesystem::path(lib) / "parts.csv") << "x,y,w,g,h\n1,2,1,a,p\n4,4,1,b,p\n2,3,2,b,q\n3,5,1,a,q\n";
        }
        auto run = capabtest::run(lib, statements, [](Step&) {});
        EXPECT_EQ(run.code, 0) << statements << " " << run.ids;
        EXPECT_EQ(header_of(lib, c.data_set), c.header) << statements;
    }
    // BY definitions that cannot be copied: reported, and nothing half-defined is written
    const std::string lib = plot_library();
    // The rows are already sorted by h, so the order of the data cannot be what stops this step.
    // The temporary stream is closed at the end of the statement, which puts the whole file on
    // disk before the step reads it.
    std::ofstream(std::filesystem::path(lib) / "parts.csv") << "x,h\n1,p\n4,p\n2,q\n";
    auto run = capabtest::run(
        lib, "data=lib.parts; by h; var x; histogram / outhistogram=lib.oh;", [](Step&) {}, true,
        [](qelhost::Session& s) { s.test_control().fail_copy_definitions = true; });
    EXPECT_EQ(run.code, 1012);
    EXPECT_TRUE(has(run.ids, "1/23")) << run.ids;
    // This check needs a folder that starts without oh.csv, a file that the cases above write
    // under the same name.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(lib) / "oh.csv"));
}

}  // namespace

namespace {

TEST(PlotStatements, AxisDefinitionsNeedTheGraphicsControlBlock)
{
    const std::string lib = plot_library();
    struct Case {
        // Prepares the host session, usually by switching on a fault, and is handed to
        // capabtest::run together with the statements.
        std::function<void(qelhost::Session&)> configure;
        int code;
        const char* id;
    };
    // HAXIS=AXIS1 makes every one of these steps fail with 1012, and the message tells the causes
    // apart. The row with an empty id checks the code alone. The last row sets no fault, so its
    // failure comes from the undefined AXIS1 itself.
    const Case cases[] = {
        {[](qelhost::Session& s) { s.set_failing_installs("QELKOTRI"); }, 1012, "435/293"},
        {[](qelhost::Session& s) { s.test_control().fail_ggzread = true; }, 1012, ""},
        // a control block without its task slot counts as one that could not be set up
        {[](qelhost::Session& s) { s.test_control().omit_control_slot = true; }, 1012, "435/293"},
        // the control block is there, but no AXIS1 was stored: said with its name and line
        {[](qelhost::Session&) {}, 1012, "435/648"},
    };
    for (const Case& c : cases) {
        auto run = capabtest::run(
            lib, "data=lib.parts; var x; histogram / haxis=axis1;", [](Step&) {}, true, c.configure);
        EXPECT_EQ(run.code, c.code) << run.ids;
        if (*c.id) {
            EXPECT_TRUE(has(run.ids, c.id)) << run.ids;
        }
    }
    // without device graphics the definitions are ignored with a note
    auto run = capabtest::run(lib, "data=lib.parts lineprinter; var x; histogram / haxis=axis1;", [](Step&) {});
    // AXIS1 is just as undefined here as in the last case above, but with LINEPRINTER that no
    // longer stops the step.
    EXPECT_EQ(run.code, 0) << run.ids;
    EXPECT_TRUE(has(run.ids, "435/188")) << run.ids;
}

}  // namespace
