// The plot statements (HISTOGRAM, COMPHISTOGRAM, CDFPLOT, PPPLOT, PROBPLOT, QQPLOT) and
// INSET through the host parser: which slot and flag each option fills, the parameter
// lists of the distributions with their EST codes and running counts, the INSET entry
// stream, and the options each statement refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qelhost/lang/parser.h"
#include "qelhost/lang/program.h"
#include "records/parse.h"
#include "tests/support/test_host.h"

namespace {

// What one parse leaves behind after its host is gone. The tests expect a code of 0 for an
// accepted program and qelhost::parse_error_code for a refused one. The dump and the log are
// filled in either case, so a failed expectation can print the log.
struct Parsed {
    int code = 0;
    std::string dump;
    std::string log;
};

using Inspector = std::function<void(const qel::StatementNode*)>;

// The step body below is a lambda without captures, so the source of its inspector and the places
// for its results are these file-scope variables. Each parse overwrites them, so parses must not
// overlap or nest; an inspector that called parse would replace the dump and code of the outer
// call.
std::string plot_dump;
int plot_code;
const Inspector* plot_inspector;

// Parses "proc capability; " + statements; `inspect` sees the chain while the step still
// owns it.
Parsed parse(const std::string& statements, const std::string& debug = "", const Inspector& inspect = nullptr)
{
    // The PROC statement comes first in the program, so it also heads the node chain. An inspector
    // that wants the tested statement has to step past it with next.
    const std::string program = "proc capability; " + statements;
    qeltest::TestHost host;
    std::string error;
    // With an empty debug text the option is left alone. Tests that look for "SEM: " lines pass
    // "sem" and must do so here, before the step is run.
    if (!debug.empty()) host.session.set_option("DEBUG", debug, &error);
    EXPECT_TRUE(host.set_step_source(program));
    // Only the address is kept. The function object belongs to the caller, or is a temporary made
    // from the default argument, and in both cases it lives until this call returns, which covers
    // the whole step.
    plot_inspector = &inspect;
    host.step([] {
        // The order matters: xinit comes before the parse, and the control block is read only
        // after xsparse has built the statements. The dump is taken whatever code came back, so
        // refused programs yield one too.
        qel::xinit();
        plot_code = qel::xsparse(qel::capabg(), 0);
        const qel::StatementNode* first = qel::parse_control_block()->first;
        plot_dump = qelhost::dump_statements(first);
        // An Inspector built from nullptr is empty, and calling an empty std::function throws
        // std::bad_function_call, so the object is tested first. The pointer itself is never null
        // here, because parse sets it before the step.
        if (*plot_inspector) (*plot_inspector)(first);
    });
    // Clearing the pointer keeps it from dangling once the caller's function object is destroyed.
    // The dump and the code are already plain copies, so they can be returned after the nodes have
    // gone.
    plot_inspector = nullptr;
    return {plot_code, plot_dump, host.log.str()};
}

// The dump without the PROC statement's line.
std::string statement_dump(const Parsed& p)
{
    // Searching with rfind from position 0 can match only at the very start, so this is a prefix
    // test. A dump that does not open with the PROC line is returned whole, which makes the
    // mismatch visible in the failing comparison.
    const std::string proc = "CAPABILITY\n";
    return p.dump.rfind(proc, 0) == 0 ? p.dump.substr(proc.size()) : p.dump;
}

// Reduces a log to its SEM operations, one per line, dropping whatever precedes the marker on each
// line. Two traces can then be compared as strings even when the rest of the logs differs.
std::string sem_trace(const std::string& log)
{
    std::string out;
    // If the last entry has no newline, find returns npos and the length becomes a huge number,
    // which substr cuts down to the end of the log. Searching again from at + 1 steps past the
    // current marker, so the loop moves on and ends.
    for (std::size_t at = log.find("SEM: "); at != std::string::npos; at = log.find("SEM: ", at + 1))
        out += log.substr(at, log.find('\n', at) - at) + "\n";
    return out;
}

// A program that must parse, with the exact dump expected once the PROC line is removed. The
// comparison covers the whole text, so an extra slot or flag fails the case just as a missing one
// does.
struct Case {
    const char* program;
    const char* dump;
};

// Parses every case in a host of its own, so no slot carries over from one case to the next. The
// checks are EXPECTs, which lets the remaining cases run after a failure, and the program text in
// the message tells which one failed.
void expect_dumps(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        Parsed p = parse(c.program);
        EXPECT_EQ(p.code, 0) << c.program << "\n" << p.log;
        EXPECT_EQ(statement_dump(p), c.dump) << c.program;
    }
}

// Parses each statement twice with the same options, once per keyword spelling, and requires equal
// results. No expected dump is written out here; the tests with literal dumps cover the slots
// themselves.
TEST(ParsePlots, ShortFormsParseLikeTheLongForms)
{
    struct Pair {
        const char* long_form;
        const char* short_form;
        const char* rest;
    };
    // The options are chosen to reach different parts of each statement: lists, EST, nested option
    // groups, quoted text and bare flags. PPPLOT is given no variable, so its rest begins directly
    // with the slash.
    const Pair pairs[] = {
        {"HISTOGRAM", "HIST", " x / normal(mu=10 est) kernel(c=mise) midpoints=1 to 5 cfill=red"},
        {"COMPHISTOGRAM", "COMPHIST", " x / class=g nlegend='n' gamma(alpha=2)"},
        {"CDFPLOT", "CDF", " x y / noecdf su(delta=est) href=3"},
        {"PPPLOT", "PP", " / noline beta(alpha=1 beta=2)"},
        {"PROBPLOT", "PROB", " x / pctlorder=1 50 99 weibull2(sigma=est) lognormal(slope=2) grid"},
        {"QQPLOT", "QQ", " x / pctlaxis(grid label='L') normal(cpkscale mu=est) rotate"},
    };
    for (const auto& pair : pairs) {
        Parsed a = parse(std::string(pair.long_form) + pair.rest + ";", "sem");
        Parsed b = parse(std::string(pair.short_form) + pair.rest + ";", "sem");
        ASSERT_EQ(a.code, 0) << pair.long_form << "\n" << a.log;
        ASSERT_EQ(b.code, 0) << pair.short_form << "\n" << b.log;
        // the node keeps the keyword as written; everything else is the same
        std::string expected = statement_dump(a);
        // The replacement below overwrites the first characters of the dump by position, so the
        // long keyword must really stand there. Without this check a different dump would be
        // damaged and then compared.
        ASSERT_EQ(expected.rfind(pair.long_form, 0), 0u) << expected;
        expected.replace(0, std::string(pair.long_form).size(), pair.short_form);
        EXPECT_EQ(statement_dump(b), expected) << pair.short_form;
        // Two empty traces would also be equal, so the trace must hold something before the
        // comparison on the next line proves anything.
        EXPECT_FALSE(sem_trace(a.log).empty());
        EXPECT_EQ(sem_trace(b.log), sem_trace(a.log)) << pair.short_form;
    }
}

TEST(ParsePlots, HistogramParametersKeepCodesAndRunningCounts)
{
    // In the second case MU gets 10 in the first group and 20 30 in the next, so slot 187 runs on
    // to three values and slot 216 holds 1 and then 3, the total after each group. Subtracting
    // neighbours gives the size of a group: 3 - 1 = 2. SIGMA is written only once, so slot 217 has
    // the single entry 2. An estimate takes up a place with the value 0 and the code 1.
    expect_dumps({
        // a number and an estimate: values 10 and 0, codes 0 and 1, one group of two
        {"histogram x / normal(mu=10 est);", "HISTOGRAM flag3\n  1: [0]\n  120: [0 1]\n  187: [10 0]\n  216: [2]\n"},
        // two NORMAL groups: the values and codes go on, each group adds its running count
        {"histogram / normal(mu=10 sigma=est 2) normal(mu=20 30);",
         "HISTOGRAM flag3\n  120: [0 0 0]\n  121: [1 0]\n  142: [0 2]\n  187: [10 20 30]\n  216: [1 3]\n  217: [2]\n"},
        // an estimate first still makes a list of numbers
        {"histogram / normal(mu=est);", "HISTOGRAM flag3\n  120: [1]\n  187: [0]\n  216: [1]\n"},
    });
}

// Every distribution option as written gets a record of its own, with only what was
// written inside it (the statement's record runs its lists on and keeps a later single
// value), so that each curve reads its own values.
TEST(ParsePlots, EachDistributionOptionKeepsARecordOfItsOwn)
{
    // The string is static so that the lambda can reach it without a capture. It outlives the test
    // body, and is therefore cleared before use in case the test is repeated in the same process.
    static std::string records;
    records.clear();
    const Parsed p = parse(
        "histogram / normal(mu=10 20 color=red w=2) lognormal normal(sigma=est 3 color=blue l=4) "
        "sb(fitmethod=mle fittol=0.5) sb(fitinterval=0.7) kernel(c=0.5) cfill=green;",
        "", [](const qel::StatementNode* first) {
            // The first node is the PROC statement and the histogram follows it. A failed ASSERT
            // leaves only this lambda, not the test; records then stays empty and the comparison
            // after the parse reports the failure.
            const qel::StatementNode* histogram = first ? first->next : nullptr;
            ASSERT_NE(histogram, nullptr);
            for (const qel::StatementNode* o = histogram->curve_options; o != nullptr; o = o->next) {
                records += "code " + std::to_string(o->curve_code) + ": ";
                // The dump follows next, so dumping the node in place would print all later
                // options with it. Cutting the link in a shallow copy prints one record and leaves
                // the list, which the step owns, as it was.
                qel::StatementNode alone = *o;
                alone.next = nullptr;
                records += qelhost::dump_statements(&alone);
            }
        });
    EXPECT_EQ(p.code, 0) << p.log;
    // The two NORMAL records show the separation: the first holds 10 20 in slot 187 and nothing
    // for SIGMA, the second holds 0 3 in slot 142 and nothing for MU. LOGNORMAL has no options and
    // still gets an empty record, and CFILL, which stands outside the distributions, appears in
    // none. The value 0.7 prints as 0.69999999999999996 because the dump shows enough digits for
    // the exact double.
    EXPECT_EQ(records,
              "code 0: HISTOGRAM\n  79: [red     ]\n  103: [2]\n  120: [0 0]\n  187: [10 20]\n"
              "code 1: HISTOGRAM\n"
              "code 0: HISTOGRAM\n  79: [blue    ]\n  96: [4]\n  121: [1 0]\n  142: [0 3]\n"
              "code 6: HISTOGRAM\n  114: code 1\n  160: 0.5\n  257: [1]\n"
              "code 6: HISTOGRAM\n  118: 0.69999999999999996\n"
              "code 9: HISTOGRAM\n  72: [0.5]\n");
    // the statement's own record as before: the lists run on, the last colour list holds
    EXPECT_NE(p.dump.find("  187: [10 20]\n"), std::string::npos) << p.dump;
    // NORMAL stands twice and only its second group writes SIGMA, so this list is the same in the
    // statement's record as in that curve's own.
    EXPECT_NE(p.dump.find("  142: [0 3]\n"), std::string::npos) << p.dump;
    EXPECT_NE(p.dump.find("  79: [blue    ]\n"), std::string::npos) << p.dump;
}

TEST(ParsePlots, EveryHistogramDistributionOption)
{
    // Synonyms share a slot, and a running count is added for each option written, not for each
    // distribution. In the BETA case ALPHA=3, then A=6 and P=8 give slot 69 the values 3 6 8 and
    // slot 232 the counts 1 2 3, although there are only two groups. THRESHOLD is written once
    // there, so slot 230 holds just 1. Colours are lists of names padded to eight characters,
    // while symbols are plain quoted texts.
    expect_dumps({
        {"histogram / normal(mu=1 sigma=est 2 color=red l=1 w=2 symbol=star fill midpercents percents=10 noprint indices "
         "contents='N');",
         "HISTOGRAM flag3 flag8 flag13 flag19 flag39\n  79: [red     ]\n  85: 'star'\n  96: [1]\n  103: [2]\n  120: [0]\n"
         "  121: [1 0]\n  138: 'N'\n  142: [0 2]\n  187: [1]\n  201: [10]\n  216: [1]\n  217: [2]\n"},
        {"histogram / lnorm(theta=est shape=0.5 zeta=2 color=c1 l=3 w=4 symbol='s' fill midpcts pcts=20 noprint indices "
         "contents='L') lognormal(threshold=1 sigma=2 scale=3);",
         "HISTOGRAM flag4 flag9 flag14 flag36 flag44\n  80: [c1      ]\n  97: [3]\n  104: [4]\n  122: [1 0]\n  123: [0 0]\n"
         "  124: [0 0]\n  148: 'L'\n  186: [0.5 2]\n  188: [0 1]\n  189: [2 3]\n  197: 's'\n  202: [20]\n  218: [1 2]\n"
         "  219: [1 2]\n  220: [1 2]\n"},
        {"histogram / weibull(threshold=1 sigma=2 c=3 maxiter=5 cinitial=1.5 cdelta=0.01 color=c2 l=5 w=6 symbol=w fill "
         "midpercents percent=30 noprint indices contents='W') w3(scale=4 shape=5 maxit=100);",
         "HISTOGRAM flag5 flag11 flag15 flag37 flag49\n  82: [c2      ]\n  98: [5]\n  105: [6]\n  126: [0]\n  127: [0 0]\n"
         "  128: [0 0]\n  143: 'w'\n  190: [1]\n  191: [2 4]\n  192: [3 5]\n  193: 100\n  195: 1.5\n  196: 0.01\n  203: [30]\n"
         "  213: 'W'\n  223: [1]\n  224: [1 2]\n  225: [1 2]\n"},
        {"histogram / exp(threshold=1 sigma=2 color=c3 l=7 w=8 symbol=e fill midpercents percents=40 noprint indices "
         "contents='E') exponential(scale=3 theta=0);",
         "HISTOGRAM flag6 flag10 flag16 flag47 flag48\n  81: [c3      ]\n  101: [7]\n  108: [8]\n  136: [0 0]\n  137: [0 0]\n"
         "  145: 'e'\n  166: 'E'\n  199: [1 0]\n  200: [2 3]\n  204: [40]\n  221: [1 2]\n  222: [1 2]\n"},
        {"histogram / gamma(threshold=1 sigma=2 alpha=3 maxiter=50 alphainitial=2 alphadelta=0.5 color=c4 l=9 w=10 symbol=g "
         "fill midpercents percents=50 noprint indices contents='G') gamma(scale=4 shape=5);",
         "HISTOGRAM flag23 flag24 flag25 flag26 flag64\n  54: 2\n  55: 0.5\n  56: [50]\n  83: [c4      ]\n  99: [9]\n"
         "  106: [10]\n  129: [0]\n  130: [0 0]\n  131: [0 0]\n  181: 'g'\n  205: [1]\n  206: [2 4]\n  207: [3 5]\n  208: 50\n"
         "  214: 'G'\n  227: [1]\n  228: [1 2]\n  229: [1 2]\n"},
        // BETA's MAXITER has no range
        {"histogram / beta(threshold=1 sigma=2 alpha=3 beta=4 tol=0.25 maxiter=1000 color=c5 l=11 w=12 symbol=b fill "
         "midpercents percents=60 noprint indices contents='B') beta(scale=5 a=6 b=7 p=8 q=9);",
         "HISTOGRAM flag40 flag41 flag42 flag43 flag65\n  67: [1]\n  68: [2 5]\n  69: [3 6 8]\n  70: [4 7 9]\n  77: [60]\n"
         "  84: [c5      ]\n  100: [11]\n  107: [12]\n  132: [0]\n  133: [0 0]\n  134: [0 0 0]\n  135: [0 0 0]\n  163: 'b'\n"
         "  184: 1000\n  209: 0.25\n  230: [1]\n  231: [1 2]\n  232: [1 2 3]\n  233: [1 2 3]\n  253: 'B'\n"},
        {"histogram / sb(threshold=1 sigma=2 gamma=3 delta=4 fittol=0.5 fitmethod=bukacs fitinterval=0.5 color=c6 l=13 "
         "w=14 symbol=sb fill midpercents percents=70 noprint indices contents='SB');",
         "HISTOGRAM flag66 flag70 flag71 flag75 flag80\n  110: [0]\n  113: [1]\n  114: code 5\n  118: 0.5\n  119: [0]\n"
         "  147: [0]\n  149: [c6      ]\n  150: [13]\n  151: [14]\n  154: [2]\n  155: [0]\n  156: [3]\n  158: [4]\n"
         "  160: 0.5\n  161: [70]\n  162: 'sb'\n  234: [1]\n  235: [1]\n  236: [1]\n  237: [1]\n  254: 'SB'\n"
         "  256: [0 0 0 0]\n  257: [0 5]\n"},
        {"histogram / su(threshold=1 sigma=2 gamma=3 delta=4 fittolerance=0.25 fitmethod=percentiles fitinterval=0.75 "
         "color=c7 l=15 w=16 symbol=su fill midpercents percents=80 noprint indices contents='SU');",
         "HISTOGRAM flag67 flag72 flag73 flag76 flag81\n  117: 0.75\n  164: [1]\n  165: [0]\n  167: [c7      ]\n"
         "  168: [15]\n  169: [16]\n  170: 'su'\n  172: [2]\n  174: [3]\n  175: [0]\n  176: [4]\n  177: [0]\n  178: 0.25\n"
         "  179: [80]\n  185: code 2\n  198: [0]\n  226: [1]\n  238: [1]\n  239: [1]\n  240: [1]\n  255: 'SU'\n"
         "  258: [0 0 0 0]\n  259: [0 2]\n"},
        {"histogram / sb(fitmethod=mle) su(fitmethod=mage);",
         "HISTOGRAM flag80 flag81\n  114: code 1\n  185: code 4\n  256: [0 0 0 0]\n  257: [0 1]\n  258: [0 0 0 0]\n  259: [0 4]\n"},
    });
}

TEST(ParsePlots, KernelOptions)
{
    // Bandwidths keep the order written: "0 100 sjpi 0.5" becomes 0 100 -2 0.5. A typed -1 is
    // refused by the range check tested further down, so a negative entry can only come from a
    // keyword. Synonyms of K give one code, so TRIANGULAR and TRI are both 2. A missing value
    // stays in the LOWER and UPPER lists as a point. A bracketed SYMBOL list goes to slot 171 but
    // a single symbol to slot 247, so the second KERNEL does not replace the first one's symbols.
    expect_dumps({
        // MISE and SJPI stand among the bandwidths as -1 and -2
        {"histogram / kernel(c=mise);", "HISTOGRAM flag45\n  72: [-1]\n"},
        {"comphistogram / kernel(c=sjpi);", "COMPHISTOGRAM flag45\n  72: [-2]\n"},
        {"histogram / kernel(k=n triangular q tri quad normal c=0 100 sjpi 0.5 fill noprint color=k1 k2 l=1 w=2 lower=0 . "
         "upper=. 9 symbol=('a' 'b')) kernel(symbol=dot);",
         "HISTOGRAM flag34 flag35 flag45\n  71: [1 2 3 2 3 1]\n  72: [0 100 -2 0.5]\n  73: [k1       k2      ]\n  74: [1]\n"
         "  75: [2]\n  111: [0 .]\n  112: [. 9]\n  171: ['a' 'b']\n  247: 'dot'\n"},
    });
}

TEST(ParsePlots, EveryPlotDistributionOption)
{
    // In these statements a colour is one unpadded name and a line type one number, where
    // HISTOGRAM keeps lists. An estimate for most distributions is again the value 0 with the code
    // 1, as for SLOPE=EST, which gives 0 in slot 60 and 1 in slot 125. WEIBULL2 differs: SHAPE=EST
    // writes code 1 to slot 140 and leaves the shape's value slot 89 absent, so a reader has to
    // look at the code slot first.
    expect_dumps({
        // one value per parameter, no running counts
        {"qqplot / normal(mu=1 sigma=est color=red l=1 w=2 symbol=star cpkscale cpkref) lognormal(threshold=est sigma=2 "
         "zeta=3 slope=4 color=c1 l=3 w=4 symbol='s') weibull(threshold=1 sigma=2 c=3 maxiter=5 cinitial=1 cdelta=2 "
         "color=c2 l=5 w=6 symbol=w);",
         "QQPLOT flag3 flag4 flag5 flag68 flag69\n  60: [4]\n  79: 'red'\n  80: 'c1'\n  82: 'c2'\n  85: 'star'\n  96: 1\n"
         "  97: 3\n  98: 5\n  103: 2\n  104: 4\n  105: 6\n  120: [0]\n  121: [1]\n  122: [1]\n  123: [0]\n  124: [0]\n"
         "  125: [0]\n  126: [0]\n  127: [0]\n  128: [0]\n  142: [0]\n  143: 'w'\n  186: [2]\n  187: [1]\n  188: [0]\n"
         "  189: [3]\n  190: [1]\n  191: [2]\n  192: [3]\n  193: 5\n  195: 1\n  196: 2\n  197: 's'\n"},
        {"probplot / exp(theta=1 scale=est color=c3 l=7 w=8 symbol=e) gamma(threshold=1 sigma=2 shape=est maxiter=100 "
         "alphainitial=1 alphadelta=2 color=c4 l=9 w=10 symbol=g) beta(threshold=1 sigma=2 a=3 q=4 tol=0.5 maxiter=2 "
         "color=c5 l=11 w=12 symbol=b) lognormal(slope=est);",
         "PROBPLOT flag4 flag6 flag23 flag40\n  54: 1\n  55: 2\n  60: [0]\n  67: [1]\n  68: [2]\n  69: [3]\n  70: [4]\n"
         "  81: 'c3'\n  83: 'c4'\n  84: 'c5'\n  99: 9\n  100: 11\n  101: 7\n  106: 10\n  107: 12\n  108: 8\n  125: [1]\n"
         "  129: [0]\n  130: [0]\n  131: [1]\n  132: [0]\n  133: [0]\n  134: [0]\n  135: [0]\n  136: [0]\n  137: [1]\n"
         "  145: 'e'\n  163: 'b'\n  181: 'g'\n  184: 2\n  199: [1]\n  200: [0]\n  205: [1]\n  206: [2]\n  207: [0]\n"
         "  208: 100\n  209: 0.5\n"},
        {"cdfplot / sb(threshold=1 sigma=2 gamma=3 delta=est fittol=0.5 fitmethod=moments fitinterval=1 color=c6 l=13 "
         "w=14 symbol=sb) su(threshold=1 sigma=2 gamma=3 delta=4 fittol=0.25 fitmethod=percentile fitinterval=2 "
         "color=c7 l=15 w=16 symbol=su);",
         "CDFPLOT flag80 flag81\n  110: [0]\n  113: [1]\n  114: code 3\n  117: 2\n  118: 1\n  119: [1]\n  147: [0]\n"
         "  149: 'c6'\n  150: 13\n  151: 14\n  154: [2]\n  155: [0]\n  156: [3]\n  158: [0]\n  160: 0.5\n  162: 'sb'\n"
         "  164: [1]\n  165: [0]\n  167: 'c7'\n  168: 15\n  169: 16\n  170: 'su'\n  172: [2]\n  174: [3]\n  175: [0]\n"
         "  176: [4]\n  177: [0]\n  178: 0.25\n  185: code 2\n  198: [0]\n"},
        // the two-parameter Weibull marks EST in slots of its own
        {"probplot / w2(theta=1 to 3 sigma=2 shape=est slope=3);", "PROBPLOT flag31\n  86: [1 2 3]\n  88: 2\n  95: 3\n  140: code 1\n"},
        {"qqplot / weib2(threshold=0.5 sigma=est c=2 slope=est maxiter=10 cinitial=1 cdelta=0.5 color=red l=2 w=1 "
         "symbol=dot);",
         "QQPLOT flag31\n  86: [0.5]\n  87: 'red'\n  89: 2\n  90: 10\n  91: 1\n  92: 0.5\n  94: 'dot'\n  102: 2\n"
         "  109: 1\n  139: code 1\n  141: code 1\n"},
    });
}

TEST(ParsePlots, StatementOptions)
{
    // Several options share a slot. HAXIS, XAXIS, QUANTAXIS and PROBAXIS all fill slot 19, and the
    // symbol options of the four plots fill slot 78. The form of a value can also choose the slot:
    // VAXIS=va goes to slot 62, while VAXIS=0 50 goes to slot 22 as a list. MIDPOINTS and
    // ENDPOINTS each use one slot for either a list or a keyword code, so bare ENDPOINTS is code 1
    // in slot 210 and 0 TO 10 BY 5 is the list 0 5 10. Grid settings inside PCTLAXIS have slots
    // apart from those of the statement's own grid.
    expect_dumps({
        {"cdfplot a b / des='D' name='N' font='F' legend=none noframe vscale=prop nolegend nospeclegend tileleglabel='T' "
         "nrows=2 ncols=3 cprop=red caxis=c ctext=t ctextside=s ctexttop=u href=1 2 chref=h lhref=2 hreflabels='a' 'b' "
         "hreflabpos=4 vref=3 cvref=v lvref=3 vreflabels='c' vreflabpos=2 cframe=f cframetop=g cframeside=k waxis=1 "
         "hminor=2 infont=i height=3 inheight=4 intertile=5 vaxislabel='V' vminor=6 turnvlabels annokey novlabel "
         "novtick nohlabel contents='C';",
         "CDFPLOT flag1 flag2 flag28 flag30 flag32 flag50 flag55 flag56 flag57 flag58\n  1: [0 0]\n  3: [1 2]\n  4: 2\n"
         "  6: ['a' 'b']\n  7: [3]\n  8: 3\n  10: ['c']\n  11: 'D'\n  13: 'N'\n  14: 'F'\n  21: 'prop'\n  25: 'T'\n"
         "  26: 2\n  27: 3\n  29: 'c'\n  30: 't'\n  31: 'h'\n  32: 'v'\n  33: 'f'\n  34: 'red'\n  35: 'g'\n  36: 'k'\n"
         "  44: 1\n  45: 2\n  48: 'i'\n  49: 3\n  50: 4\n  52: 2\n  53: 4\n  61: 6\n  93: 'C'\n  157: 5\n  159: 'V'\n"
         "  211: 's'\n  212: 'u'\n"},
        {"ppplot / legend=l1 speclegend=none cprop noline ppsymbol=x quantaxis=q;",
         "PPPLOT flag7 flag28 flag32\n  19: 'q'\n  64: 'l1'\n  78: 'x'\n"},
        {"qqplot / speclegend=s1 hrefchar='x' vrefchar=y grid cgrid=g lgrid=2 wgrid=3 gridchar='+' vaxis=v haxis=h "
         "rankadj=0.5 nadj=0.25 noobslegend pctlminor square overlay qqsymbol=dot rotate nolinelegend pctlscale "
         "pctlaxis(grid cgrid=a lgrid=4 wgrid=5 gridchar='*' label='P');",
         "QQPLOT flag17 flag27 flag29 flag51 flag52 flag60 flag61 flag62 flag77 flag78\n  19: 'h'\n  40: 'g'\n  58: 0.5\n"
         "  59: 0.25\n  62: 'v'\n  63: 2\n  64: 's1'\n  65: 'P'\n  78: 'dot'\n  146: 3\n  152: 'x'\n  153: 'y'\n"
         "  248: 'a'\n  249: 4\n  250: 5\n  251: '*'\n  252: '+'\n"},
        {"probplot / pctlorder=1 5 50 probsymbol='o' probaxis=p obsaxis=o nolinel;",
         "PROBPLOT flag27\n  19: 'p'\n  62: 'o'\n  66: [1 5 50]\n  78: 'o'\n"},
        {"cdfplot / noecdf xaxis=x vaxis=y nocdflegend cdfsymbol='c' overlay;",
         "CDFPLOT flag27 flag29 flag78\n  19: 'x'\n  62: 'y'\n  78: 'c'\n"},
        {"histogram / barwidth=2 cbarline=b hoffset=1 voffset=2 interbar=3 maxnbin=4 maxsigmas=5 nobinlimit pfill=p "
         "cfill=c midpercents midpoints=1 to 3 endpoints nobars noplot outhist=oh rtinclude haxis=ax outfit=of "
         "vaxis=0 50 wbarline=2 notabcontents frontref clipref hanging nocurvelegend nmidpoints=5 nendpoints=6 "
         "barlabel=proportion clipspec=nofill;",
         "HISTOGRAM flag12 flag18 flag20 flag21 flag22 flag27 flag38 flag46 flag79\n  17: data WORK.oh\n  18: [1 2 3]\n"
         "  19: 'ax'\n  20: 5\n  22: [0 50]\n  23: 'p'\n  24: 'c'\n  28: 2\n  42: 2\n  43: 'b'\n  46: 1\n  47: 2\n  51: 3\n"
         "  57: data WORK.of\n  173: 4\n  180: code 3\n  182: 5\n  183: 6\n  194: code 2\n  210: code 1\n  215: code 1\n"},
        {"histogram / midpoints=sturges endpoints=uniform vaxis=va curvelegend=none forcehist bmplot=barcode bmcolor=a "
         "bmcframe=b bmcfill=c bmmargin=2 outkernel=ok;",
         "HISTOGRAM flag27 flag63\n  18: code 4\n  62: 'va'\n  210: code 2\n  241: code 4\n  242: 'a'\n  243: 'b'\n"
         "  244: 'c'\n  245: 2\n  246: data WORK.ok\n"},
        {"histogram / endpoints=0 to 10 by 5 midpts=key curvelegend=cl;", "HISTOGRAM\n  18: code 1\n  64: 'cl'\n  210: [0 5 10]\n"},
        {"comphistogram x / class=g classkey='k' nokeymove missing1 missing2 order1=internal order2=data nlegend "
         "nlegendpos=ne cframenleg nobyclassspecs inborder;",
         "COMPHISTOGRAM flag29 flag33 flag53 flag54 flag59 flag74\n  1: [0]\n  2: 'k'\n  37: code 2\n  76: [0]\n"
         "  115: code 3\n  116: code 2\n  144: code 1\n"},
        // NLEGEND with a text fills slot 9 and leaves flag 59 clear
        {"comphist / class=(g h) classkey=('k1' 'k2') nlegend='Legend' cframenleg=red nlegendpos=nw order1=formatted;",
         "COMPHIST flag33\n  2: 'k1'\n  9: 'Legend'\n  37: code 1\n  38: 'k2'\n  39: 'red'\n  76: [0 0]\n  115: code 4\n"},
    });
}

// Each statement takes exactly its own groups of options.
TEST(ParsePlots, EachStatementTakesItsOwnOptionGroups)
{
    // The order of this array is tied to the initials string below, since both are read with the
    // same index. A new statement needs an entry in both, and a larger loop bound.
    const char* const statements[] = {"histogram", "comphistogram", "cdfplot", "ppplot", "probplot", "qqplot"};
    struct Option {
        const char* text;
        const char* accepted_by;
    };  // initials: H C D P R Q
    // A statement whose letter is absent is expected to refuse the option, so every row also tests
    // refusals. When a statement learns an option, its letter has to be added here. R stands for
    // PROBPLOT because P is already PPPLOT. The row for normal(mu=1 2) pins down that only the two
    // histogram statements take several values for one parameter.
    const Option options[] = {
        {"noframe", "HCDPRQ"},    {"haxis=ax", "HCDPRQ"},    {"vaxis=ax", "HCDPRQ"},
        {"vaxis=0 10", "HC"},     {"hrefchar='x'", "HDPRQ"}, {"vrefchar=y", "HDPRQ"},
        {"grid", "HCRQ"},         {"wgrid=2", "HCRQ"},       {"gridchar='+'", "HRQ"},
        {"barwidth=2", "HC"},     {"midpercents", "HC"},     {"forcehist", "H"},
        {"bmplot=carpet", "H"},   {"inborder", "C"},         {"nlegend", "C"},
        {"rankadj=0.5", "PRQ"},   {"overlay", "DPRQ"},       {"rotate", "RQ"},
        {"nolinelegend", "RQ"},   {"pctlscale", "Q"},        {"pctlaxis", "Q"},
        {"pctlorder=50", "R"},    {"noline", "P"},           {"noecdf", "D"},
        {"cdfsymbol=x", "D"},     {"normal", "HCDPRQ"},      {"weibull(maxiter=10)", "HCDPRQ"},
        {"kernel", "HC"},         {"weibull2", "RQ"},        {"normal(fill)", "HC"},
        {"normal(mu=1 2)", "HC"}, {"normal(cpkscale)", "Q"}, {"lognormal(slope=1)", "RQ"},
    };
    const char initials[] = "HCDPRQ";
    for (const auto& option : options)
        for (int k = 0; k < 6; ++k) {
            // For "rotate" the letters are RQ: at k = 4 the initial is R and "probplot / rotate;"
            // must give 0, while at k = 3 it is P and "ppplot / rotate;" must give the parse
            // error.
            bool accepted = std::string(option.accepted_by).find(initials[k]) != std::string::npos;
            Parsed p = parse(std::string(statements[k]) + " / " + option.text + ";");
            EXPECT_EQ(p.code, accepted ? 0 : qelhost::parse_error_code) << statements[k] << " / " << option.text << "\n" << p.log;
        }
}

TEST(ParsePlots, RangesAndLengthsAreChecked)
{
    struct Refused {
        const char* program;
        const char* message;
    };
    // Most numbers and texts lie just beyond their limit: 4 and 101 for a range of 5 to 100, 17
    // characters where 16 fit, 25 where 24 fit and 41 where 40 fit. The message repeats the option
    // as it was written, so MAXIT is not reported as MAXITER. The later rows use words that are
    // valid elsewhere, such as BUKACS, which SB accepts and SU refuses. The last row shows that
    // INSET needs an entry before the slash.
    const Refused refused[] = {
        {"histogram / weibull(maxiter=4);", "the value 4 of MAXITER is out of range: it must be from 5 to 100."},
        {"cdfplot / gamma(maxit=101);", "the value 101 of MAXIT is out of range: it must be from 5 to 100."},
        {"qqplot / weib2(maxiter=4);", "the value 4 of MAXITER is out of range: it must be from 5 to 100."},
        {"histogram / kernel(c=101);", "the value 101 of C is out of range: it must be from 0 to 100."},
        {"histogram / kernel(c=-1);", "the value -1 of C is out of range: it must be from 0 to 100."},
        {"histogram / hreflabpos=5;", "the value 5 of HREFLABPOS is out of range: it must be from 1 to 4."},
        {"histogram / vreflabpos=3;", "the value 3 of VREFLABPOS is out of range: it must be from 1 to 2."},
        {"histogram / tileleglabel='seventeen chars!!';", "the text given for TILELEGLABEL is longer than 16 characters."},
        {"histogram / normal(color=red verylongcolour);", "the value 'verylongcolour' of COLOR is longer than 8 characters."},
        {"inset mean='1234567890123456789012345';", "the text '1234567890123456789012345' is longer than 24 characters."},
        {"inset n / header='12345678901234567890123456789012345678901';", "the text given for HEADER is longer than 40 characters."},
        {"histogram / su(fitmethod=bukacs);", "'bukacs' is not valid here"},
        {"inset lognormal(skewness);", "'skewness' is not valid here"},
        {"inset kernel(mean);", "'mean' is not valid here"},
        {"inset weibull2(mean);", "'mean' is not valid here"},
        {"inset / position=ne;", "'/' is not valid here"},
    };
    for (const auto& c : refused) {
        Parsed p = parse(c.program);
        EXPECT_EQ(p.code, qelhost::parse_error_code) << c.program;
        // The message is looked for anywhere in the log, so other text around it does not matter.
        // The code is checked separately, because a message alone would not show that the
        // statement was refused.
        EXPECT_NE(p.log.find(c.message), std::string::npos) << c.program << "\n" << p.log;
    }
    // BETA's MAXITER has no range
    Parsed beta = parse("histogram / beta(maxiter=4);");
    // The value 4 is the same one that WEIBULL refuses above. The dump is compared as well, to
    // show that the number is stored as given and not moved into a range.
    EXPECT_EQ(beta.code, 0) << beta.log;
    EXPECT_EQ(statement_dump(beta), "HISTOGRAM flag40\n  184: 4\n");
}

TEST(ParsePlots, InsetEntriesAndOptions)
{
    // The fourth case shows the whole scheme. MEAN gives 2; N with a label and a format gives 0
    // 100 200; NORMAL opens with 49 and its label adds 100; MU is 3; SIGMA with both is 2 100 200;
    // AD is 4; 49 closes the section and 300 ends the stream. The texts wait in slot 10 and the
    // formats in slot 11 in the same order, so the second 100 belongs to the second label. A
    // section without a list still writes its code twice. Sub-codes have meaning only inside their
    // section: 0 is N outside, but the shape within GAMMA.
    expect_dumps({
        // statistic codes in order, then 300
        {"inset n sumwgt mean sum std var skewness kurtosis max min p1 p5 p10 q1 median q3 p90 p95 p99 nobs range qrange "
         "mode nmiss signrank normaltest probn uss css cv t probt probs stdmean nexcl gini mad qn sn std_gini std_mad "
         "std_qn std_qrange std_sn msign probm;",
         "INSET\n  1: [0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 "
         "36 37 38 39 40 41 42 43 44 45 300]\n"},
        {"inset cpl cpk cp cpu pctgtr pctlss k cpm lsl usl target pctbet lslpct uslpct betweenpct cpklcl cpkucl cplcl "
         "cpucl cpmlcl cpmucl cpllcl cplucl cpulcl cpuucl stddev pnorm pnormal ppl ppk pp ppu ppm betpct;",
         "INSET\n  1: [64 65 66 67 68 69 70 71 72 73 74 75 76 77 78 79 80 81 82 83 84 85 86 87 88 4 26 26 64 65 66 67 71 "
         "78 300]\n"},
        // two statistics, the second with a label: both codes, then 100, then 300
        {"inset n mean='x' / position=ne;", "INSET\n  1: [0 2 100 300]\n  2: 'ne'\n  10: ['x']\n"},
        // labels (100) and formats (200) follow their entry; a section closes with its code
        {"inset mean n='Count' (6.2) normal='Fit' (mu sigma='S' (5.1) ad) / position=(5, 10) data header='H' format=8.3 "
         "cfill=blue;",
         "INSET flag2 flag4\n  1: [2 0 100 200 49 100 3 2 100 200 4 49 300]\n  3: 'H'\n  8: 'blue'\n"
         "  10: ['Count' 'Fit' 'S']\n  11: [6.2 5.1]\n  14: format 8.3\n  15: 5\n  16: 10\n"},
        {"inset cpk (4.2) sb (delta gamma mode) kernel2 (c amise) weibull2 (shape) pp / position=(1,2) percent cfill "
         "noframe font='Arial' height=2 cframe=red ctext=blue cheader=green cfillh=gray cshadow=black refpoint=br "
         "ncols=2 gutter=3;",
         "INSET flag1 flag3 flag4\n  1: [65 200 55 0 1 25 55 60 1 3 60 57 0 57 66 300]\n  4: 'Arial'\n  5: 2\n"
         "  6: 'red'\n  7: 'blue'\n  9: 'green'\n  11: [4.2]\n  12: 'gray'\n  13: 'black'\n  15: 1\n  16: 2\n"
         "  17: 'br'\n  19: 2\n  20: 3\n"},
        // sub-codes per distribution section
        {"inset normal(shape1 shape2 scale sigma std threshold theta mu mean ad adpval cvm cvmpval ksd ksdpval chisq df "
         "pchisq estpctlss exppctlss eplss estpctgtr exppctgtr epgtr cpl cp k cpu cpk cpm);",
         "INSET\n  1: [49 0 1 2 2 2 3 3 3 3 4 5 6 7 8 9 12 13 14 15 15 15 16 16 16 17 18 19 20 21 22 49 300]\n"},
        {"inset lognormal(shape1 shape sigma shape2 scale threshold mean std) lnorm exponential(shape1 shape2 scale sigma "
         "theta mean std) exp weibull(shape1 shape c shape2 scale sigma threshold mean std);",
         "INSET\n  1: [50 0 0 0 1 2 3 10 11 50 50 50 51 0 1 2 2 3 10 11 51 51 51 52 0 0 0 1 2 2 3 10 11 52 300]\n"},
        {"inset gamma(shape1 shape alpha shape2 scale sigma threshold mean std) beta(shape1 alpha shape2 beta scale sigma "
         "threshold mean std);",
         "INSET\n  1: [53 0 0 0 1 2 2 3 10 11 53 54 0 0 1 1 2 2 3 10 11 54 300]\n"},
        {"inset sb(shape1 delta shape2 gamma scale sigma threshold mean std skewness kurtosis mode) su(delta gamma "
         "skewness kurtosis mode);",
         "INSET\n  1: [55 0 0 1 1 2 2 3 10 11 23 24 25 55 56 0 1 23 24 25 56 300]\n"},
        {"inset weibull2(shape1 shape c scale sigma threshold theta) w2;", "INSET\n  1: [57 0 0 0 2 2 3 3 57 57 57 300]\n"},
        {"inset kernel(type c bandwidth bwidth amise) kernel1='K1' kernel3(type='T' (4.1)) kernel5;",
         "INSET\n  1: [58 0 1 2 2 3 58 59 100 59 61 0 100 200 61 63 63 300]\n  10: ['K1' 'T']\n  11: [4.1]\n"},
    });
}

// DATA= opens an input data set; whatever the data services answer, the entry stream
// records 400 and the data set goes to slot 18.
TEST(ParsePlots, InsetDataSetEntry)
{
    // The trace is needed because the dump has a fixed expected form only when the parse succeeds.
    // The logged operations can be checked in both outcomes.
    Parsed p = parse("inset data=work.anno mean;", "sem");
    std::string trace = sem_trace(p.log);
    // Operation 24 adds 400 to the entry stream in slot 1, and operation 17 fills slot 18. Both
    // must be present before their positions are compared, since npos would make the order check
    // meaningless.
    std::size_t data = trace.find("SEM: operation 24(1,400)");
    std::size_t store = trace.find("SEM: operation 17(18,1)");
    ASSERT_NE(data, std::string::npos) << trace;
    ASSERT_NE(store, std::string::npos) << trace;
    EXPECT_LT(data, store);
    if (p.code == 0) {
        // After a successful parse the stream reads 400 for DATA=, 2 for MEAN and 300 for the end.
        // Otherwise the log has to name the data set, so that a refusal for an unrelated reason
        // does not pass.
        EXPECT_EQ(statement_dump(p), "INSET\n  1: [400 2 300]\n  18: data WORK.anno\n");
    } else {
        EXPECT_NE(p.log.find("anno"), std::string::npos) << p.log;
    }
}

// The SEM trace of a mixed program names each operation with its arguments; the kernel
// specials appear sign-extended; INSET uses slot 20, so its record has 21 slots.
TEST(ParsePlots, SemTraceOfAMixedProgram)
{
    Parsed p = parse("histogram x / normal(mu=10 est) kernel(c=mise); inset mean='M';", "sem");
    ASSERT_EQ(p.code, 0) << p.log;
    const std::string trace = sem_trace(p.log);
    // Each operation is searched for on its own, so neither order nor repetition is tested here.
    // For MU=10 EST the code 0 goes to slot 120 for the number, then the value 0 to slot 187 and
    // the code 1 to slot 120 for the estimate. The 100 and 300 added to slot 1 are the label mark
    // and the end of the INSET stream.
    for (const char* line :
         {"SEM: operation 3(260,260)", "SEM: operation 5(3)", "SEM: operation 7(187,1)", "SEM: operation 24(120,0)",
          "SEM: operation 24(187,0,4)", "SEM: operation 24(120,1)", "SEM: operation 31(216,187)", "SEM: operation 24(72,-1)",
          "SEM: operation 3(20,21)", "SEM: operation 7(10,5,24)", "SEM: operation 24(1,100)", "SEM: operation 24(1,300)"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

TEST(ParsePlots, ZparmReadsTheInsetLabels)
{
    std::vector<std::string> labels;
    std::vector<int> results;
    // This inspector captures locals by reference, which is sound because parse calls it before
    // returning. It has to read the labels there, while the nodes still exist.
    Inspector inspect = [&](const qel::StatementNode* node) {
        while (node && std::string(node->keyword, 5) != "INSET") node = node->next;
        // As in any lambda, a failed ASSERT only ends the inspector. Both vectors then stay empty
        // and the comparisons after the parse fail.
        ASSERT_NE(node, nullptr);
        const char* text = nullptr;
        int length = -1;
        // Labels are numbered from 0 and a nonzero result means there is none at that index, which
        // ends the loop: with three labels the call for k = 3 stops it. The text is copied by its
        // returned length, so nothing here relies on a terminating zero.
        for (int k = 0; qel::zparm(&node->options[10], k, &text, &length) == 0; ++k)
            labels.emplace_back(text, static_cast<std::size_t>(length));
        // An index below the first label must give 1, the same answer as the other lookups without
        // a label that follow.
        results.push_back(qel::zparm(&node->options[10], -1, &text, &length));
        // the format list and an absent slot hold no labels
        results.push_back(qel::zparm(&node->options[11], 0, &text, &length));
        // Slot 3 takes the HEADER text, and this program gives no header, so the slot is absent. A
        // null slot pointer on the next line must be answered in the same way and not followed.
        results.push_back(qel::zparm(&node->options[3], 0, &text, &length));
        results.push_back(qel::zparm(nullptr, 0, &text, &length));
    };
    Parsed p = parse("inset n='Count' (6.2) normal='Fitted ''normal''' (mu='Mean');", "", inspect);
    ASSERT_EQ(p.code, 0) << p.log;
    // Labels of a statistic, of a section and of an entry inside the section share one numbering
    // in the order written. A doubled quote inside a quoted text arrives as a single one.
    EXPECT_EQ(labels, (std::vector<std::string>{"Count", "Fitted 'normal'", "Mean"}));
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1}));
}

}  // namespace

namespace {

// Random plot and INSET statements made of their own words and of noise: the parser must
// answer each with 0 or its parse error, never crash or hang (run under the sanitizers).
TEST(ParsePlots, RandomStatementsNeverCrash)
{
    const char* const heads[] = {"histogram", "hist", "comphist", "cdfplot", "pp", "probplot", "qq", "inset"};
    // The list mixes punctuation, option words, numbers, a quoted label and a stray character, so
    // that sequences often begin like a valid statement and break off at different depths.
    const char* const words[] = {"/",      "(",          ")",      "=",     ",",       "normal",    "kernel",   "weibull2", "mu",
                                 "sigma",  "est",        "c",      "mise",  "sjpi",    "k",         "color",    "red",      "l",
                                 "1",      "-2.5",       "100",    "'lab'", "6.2",     "data",      "position", "ne",       "mean",
                                 "n",      "cpk",        "sb",     "delta", "maxiter", "midpoints", "to",       "by",       "endpoints",
                                 "href",   "hreflabels", "x",      "class", "nlegend", "pctlaxis",  "grid",     "symbol",   ".",
                                 "header", "format",     "best8.", "#"};
    // The seed is fixed, so every run builds the same 300 programs and a failure can be repeated.
    // Adding or removing a draw changes all programs after it.
    unsigned state = 2024;
    auto next = [&] {
        // The unsigned product wraps without undefined behaviour. Bits 16 to 30 are used, giving 0
        // to 32767, because the low bits of such a generator repeat with short periods. With a
        // 32-bit unsigned the first draw from 2024 is 2012, and 2012 % 8 = 4 picks "pp" as the
        // first head.
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 300; ++round) {
        std::string program = heads[next() % (sizeof heads / sizeof heads[0])];
        // The length runs from 0 to 13, so a bare keyword with only its semicolon is tried too.
        // Each word gets a leading space, which keeps neighbours from joining into one token.
        int length = static_cast<int>(next() % 14);
        for (int k = 0; k < length; ++k) program += std::string(" ") + words[next() % (sizeof words / sizeof words[0])];
        program += ";";
        Parsed p = parse(program);
        // Either outcome is accepted, since random words may happen to form a valid statement. Any
        // other code fails, and the message prints the program so that it can be made into a case
        // of its own.
        EXPECT_TRUE(p.code == 0 || p.code == qelhost::parse_error_code) << program << "\n" << p.log;
    }
}

}  // namespace
