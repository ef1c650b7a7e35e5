// Estimation front ends on cells made by the real reader (tests/support/fit_cell.h), with
// reference fits from R (scripts/oracles/fit_requests.R: fitdistr, fitdist) and Johnson
// moments from mpmath (scripts/oracles/fit_johnson_moments.py).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/support/fit_cell.h"
#include "tests/support/fit_fixtures.h"

namespace {

using capabtest::Step;
using fitcell::oracle;
using fitcell::widths_csv;
using qel::missing_value;

// The tests read this one-table library as lib.widths, so the table name given here must match the
// data= option in their statements.
std::string widths_library() { return capabtest::library("fitest", {{"widths", widths_csv()}}); }

// The tolerance is relative: an expected 8 with 1e-6 allows a difference of 8e-6. An expected 0
// leaves no slack at all, and a NaN on either side fails, because the comparison is then false.
void near(double got, double expected, double relative, const std::string& what)
{
    EXPECT_LE(std::fabs(got - expected), relative * std::fabs(expected)) << what << ": got " << got << " expected " << expected;
}

struct Fitted {
    // Starts at the value estimate() gives for a code it has no front end for, which is neither
    // success (0) nor refusal (1).
    int result = -1;
    // Slot 0 holds the threshold, or the normal mean, slot 1 the scale, or the lognormal zeta, and
    // slots 2 and 3 the shapes. The flags in estimated use the same slots: 1 for a fitted value, 0
    // for one the statement gave.
    double parameters[4] = {};
    std::uint8_t estimated[4] = {};
    double peak = 0;
    double mode = 0;
};

// One front end call on curve i of a cell: every front end by its code.
int estimate(qel::ProcedureContext& c, fitcell::Cell& cell, int i, int shape1 = -1, int shape2 = -1, double* peak = nullptr)
{
    // The front ends receive the cell but no curve index, so the curve has to be selected before
    // the call.
    qel::CurveRecord* curve = fitcell::select(cell, i);
    qel::PlotRequest* r = c.current_request;
    // A negative shape index stands for the curve's own place among the curves of its
    // distribution. A caller that passes an index, as the shape list test does, picks the list
    // entry itself. Codes 1, 3 and 4 use only the first index, 5 to 7 use both, and 0 and 2 use
    // neither.
    const int a = shape1 < 0 ? curve->instance : shape1, b = shape2 < 0 ? curve->instance : shape2;
    // Finite, but far wider than the widths data, which runs from 2.49 to 20.973. The exponential
    // peak test at the end passes 0 and 40 in the same two places.
    const double low = -1e300, high = 1e300;
    switch (curve->code) {
    case 0: return qel::uninest(&c, r, cell.cell, low, high, peak);
    case 1: return qel::unilest(&c, r, cell.cell, low, high, a, peak);
    case 2: return qel::unieest(&c, r, cell.cell, low, high, peak);
    // This is the one front end that also takes a distribution code, here the same 3 that selected
    // the case.
    case 3: return qel::uniwest(&c, r, cell.cell, 3, low, high, a, peak);
    case 4: return qel::unigest(&c, r, cell.cell, low, high, a, peak);
    case 5: return qel::unibest(&c, r, cell.cell, low, high, a, b, peak);
    case 6: return qel::univest(&c, r, cell.cell, low, high, a, b, peak);
    case 7: return qel::uniuest(&c, r, cell.cell, low, high, a, b, peak);
    }
    // No test expects -1, so a code without a front end shows up as a failed result check.
    return -1;
}

// Copies the numbers out by value, because the prepared cells are local to the step callback while
// the tests compare after the run has ended.
Fitted copy(const fitcell::Cell& cell, int i, int result)
{
    Fitted f;
    f.result = result;
    const qel::CurveRecord& curve = cell.block->curves[i];
    for (int k = 0; k < 4; ++k) {
        f.parameters[k] = curve.parameters[k];
        f.estimated[k] = curve.estimated[k];
    }
    f.peak = curve.peak;
    f.mode = curve.mode;
    return f;
}

// Runs `statement` (a HISTOGRAM statement and its neighbours) on widths and fits the
// curves `codes` in every cell; the results by cell and curve.
struct FitRun {
    // The first index is the cell, in the order prepare() returns them, and the second is the
    // position in the list of codes, not the code itself.
    std::vector<std::vector<Fitted>> cells;
    // Message identifiers as cat/num words with a space between them, in the order they were
    // issued, so a test can look for several in sequence.
    std::string ids;
    std::string messages;  // "cat/num:arg,arg" words
};
// Borrowed, not owned: the last callback given to capabtest::run sets it, and the step callback
// reads the messages through it.
qelhost::Session* fit_session = nullptr;
FitRun fit_all(const std::string& statements, const std::vector<int>& codes, const std::function<void(qel::ProcedureContext&)>& tweak = {})
{
    // The step callback captures nothing, so its inputs and results travel through these statics.
    // fit_all therefore must not be called from inside its own callback.
    static std::vector<std::vector<Fitted>> cells;
    static std::vector<int> wanted;
    static std::string texts;
    static const std::function<void(qel::ProcedureContext&)>* adjust;
    // The static keeps the cells of the previous call, and without this a second fit_all in the
    // same test would return them ahead of its own.
    cells.clear();
    wanted = codes;
    // The tweak may be a temporary that lives only as long as the call to fit_all, so the pointer
    // is set anew each time and followed only during the run.
    adjust = &tweak;
    auto run = capabtest::run(
        widths_library(), "data=lib.widths noprint; " + statements,
        [](Step& s) {
            auto prepared = fitcell::prepare(s, wanted);
            // Runs after prepare(), because a tweak reads current_request, and before the first
            // estimate, so that its edits reach the fitters. Calling an empty std::function would
            // throw, hence the test.
            if (*adjust) (*adjust)(s.context);
            for (auto& cell : prepared) {
                std::vector<Fitted> fits;
                for (std::size_t i = 0; i < wanted.size(); ++i)
                    fits.push_back(copy(cell, static_cast<int>(i), estimate(s.context, cell, static_cast<int>(i))));
                cells.push_back(fits);
            }
            texts.clear();
            // Writes each message as a space, its cat/num, a colon and its arguments joined by
            // commas. With the space added on return, each word has a space on both sides, so a
            // search for " 308/242:7 " cannot match an argument of 70.
            for (const auto& m : fit_session->messages()) {
                texts += " " + std::to_string(m.catalog) + "/" + std::to_string(m.number) + ":";
                for (std::size_t a = 0; a < m.args.size(); ++a) texts += (a ? "," : "") + m.args[a];
            }
            // Some fits are refused on purpose, so whatever return code they left is cleared
            // before the step ends.
            s.context.ReturnCode = 0;
        },
        true, [](qelhost::Session& host) { fit_session = &host; });
    return {cells, run.ids, texts + " "};
}

TEST(FitEstimate, ClosedFormsAndMaximumLikelihoodAgainstR)
{
    // The codes must follow the curves in statement order. Code 0 comes twice because mu=est 8 is
    // a list of two entries: f[0] estimates the mean and f[1] keeps 8.
    const FitRun run = fit_all(
        "var width; histogram width / normal(mu=est 8) lognormal(theta=0) exponential weibull(theta=1)"
        " gamma(theta=1.5) beta(theta=0 sigma=40) noplot;",
        {0, 0, 1, 2, 3, 4, 5});
    // Without a CLASS statement there is a single cell. The assertion has to stop the test here,
    // since the next line indexes that cell.
    ASSERT_EQ(run.cells.size(), 1u) << run.ids;
    const auto& f = run.cells[0];
    for (const Fitted& x : f) EXPECT_EQ(x.result, 0) << run.ids;
    // normal: the sample estimates; with MU given the spread about it with divisor N
    near(f[0].parameters[0], oracle("all", "mean"), 4e-15, "normal mean");
    near(f[0].parameters[1], oracle("all", "std"), 4e-15, "normal sigma");
    EXPECT_EQ(f[0].estimated[0], 1);
    EXPECT_EQ(f[0].estimated[1], 1);
    // A given value has to come through unchanged, so it is compared exactly, and its flag stays 0
    // while sigma beside it is still estimated.
    EXPECT_EQ(f[1].parameters[0], 8);
    EXPECT_EQ(f[1].estimated[0], 0);
    EXPECT_EQ(f[1].estimated[1], 1);
    near(f[1].parameters[1], oracle("all", "normal_sigma_mu8"), 4e-15, "normal sigma about MU=8");
    near(f[2].parameters[1], oracle("all", "lognormal_zeta"), 1e-13, "lognormal zeta");
    // the lognormal fitter's shape uses the divisor N - 1
    near(f[2].parameters[2], oracle("all", "lognormal_sigma_df"), 1e-13, "lognormal sigma");
    EXPECT_EQ(f[2].estimated[0], 0);
    EXPECT_EQ(f[3].parameters[0], 0);  // the default threshold
    near(f[3].parameters[1], oracle("all", "exponential_sigma"), 1e-15, "exponential sigma");
    // The Weibull, gamma and beta shapes come from iterations that stop at a tolerance, so they
    // are held to 1e-6 or 1e-5 instead of the near rounding level used for the closed forms.
    near(f[4].parameters[2], oracle("all", "weibull_c"), 1e-6, "Weibull c");
    near(f[4].parameters[1], oracle("all", "weibull_sigma"), 1e-6, "Weibull sigma");
    near(f[5].parameters[2], oracle("all", "gamma_alpha"), 1e-6, "gamma alpha");
    near(f[5].parameters[1], oracle("all", "gamma_sigma"), 1e-6, "gamma sigma");
    near(f[6].parameters[2], oracle("all", "beta_alpha"), 1e-5, "beta alpha");
    near(f[6].parameters[3], oracle("all", "beta_beta"), 1e-5, "beta beta");
    // Threshold and scale were both given. The flags are unsigned, so a sum of 0 means that both
    // are 0.
    EXPECT_EQ(f[6].estimated[0] + f[6].estimated[1], 0);
    // the default threshold of the exponential is noted once per curve
    EXPECT_TRUE(capabtest::has(run.ids, "308/244")) << run.ids;
}

TEST(FitEstimate, EachCellIsFittedFromItsOwnData)
{
    // Each lot is compared with its own reference values. A fit on the pooled data, or cells
    // returned in the order B, A, would miss them.
    const FitRun run = fit_all("var width; class lot; histogram width / normal gamma(theta=1.5) noplot;", {0, 4});
    ASSERT_EQ(run.cells.size(), 2u) << run.ids;
    for (int k = 0; k < 2; ++k) {
        const std::string lot = k == 0 ? "A" : "B";
        near(run.cells[k][0].parameters[0], oracle(lot, "mean"), 4e-15, lot + " mean");
        near(run.cells[k][0].parameters[1], oracle(lot, "std"), 4e-15, lot + " sigma");
        near(run.cells[k][1].parameters[2], oracle(lot, "gamma_alpha"), 1e-6, lot + " gamma alpha");
    }
}

// The shape lists: the entry at the list index, the last one repeating; EST estimates.
TEST(FitEstimate, ShapeListsRepeatTheirLastEntry)
{
    static std::vector<double> alphas;
    static std::vector<int> flags;
    alphas.clear();
    flags.clear();
    auto run = capabtest::run(widths_library(),
                              "data=lib.widths noprint; var width; histogram width / gamma(theta=1.5 alpha=2 est 3) noplot;", [](Step& s) {
                                  // Three gamma codes, one for each entry of alpha=2 est 3. Only
                                  // curve 0 is fitted below, each time with a different list
                                  // index.
                                  auto cells = fitcell::prepare(s, {4, 4, 4});
                                  ASSERT_EQ(cells.size(), 1u);
                                  // Index 0 gives 2, index 1 estimates, index 2 gives 3, and index
                                  // 7, past the end of the list, falls back to the last entry, 3.
                                  for (int index : {0, 1, 2, 7}) {
                                      EXPECT_EQ(estimate(s.context, cells[0], 0, index), 0);
                                      alphas.push_back(cells[0].block->curves[0].parameters[2]);
                                      flags.push_back(cells[0].block->curves[0].estimated[2]);
                                  }
                              });
    // An ASSERT inside the callback leaves only the callback, so this count is what stops the test
    // before it indexes alphas.
    ASSERT_EQ(alphas.size(), 4u) << run.ids;
    EXPECT_EQ(alphas[0], 2);
    near(alphas[1], oracle("all", "gamma_alpha"), 1e-6, "EST entry");
    EXPECT_EQ(alphas[2], 3);
    EXPECT_EQ(alphas[3], 3);
    // All four calls work on the same curve, so the 0 after the 1 also shows that a given value
    // resets the flag left by the estimate before it.
    EXPECT_EQ(flags, (std::vector<int>{0, 1, 0, 0}));
}

// Values that contradict the data: the messages, result 1, and the step goes on.
TEST(FitEstimate, RefusalsTable)
{
    struct Case {
        const char* options;
        int code;
        int result;
        const char* ids;  // in order, among the messages of the call
        std::function<void(qel::ProcedureContext&)> tweak;
    };
    // smallest value 2.49, largest 20.973, range 18.483
    auto set_first = [](int slot, double value) {
        // in the statement's record and in the distribution option's own, which the curve reads
        return [=](qel::ProcedureContext& c) {
            const qel::StatementNode* s = c.current_request->statement;
            // The statement's list is written without a count check, so the option text of the
            // case must fill that slot: sigma=1 is spelled out so that there is an entry to turn
            // into 0.
            qel::numbers(s, slot)[0] = value;
            for (const qel::StatementNode* o = s->curve_options; o != nullptr; o = o->next)
                if (qel::list_count(o, slot) > 0) qel::numbers(o, slot)[0] = value;
        };
    };
    // The limits follow from the data. Lognormal, Weibull, gamma, beta and SB refuse a threshold
    // at or above 2.49 as listed, while the exponential accepts 2.49 itself. With theta=0 sigma=20
    // the upper end is 20, below 20.973. With theta=est sigma=10 no threshold helps, as 10 is less
    // than the range 18.483. The last row is a note, not a refusal: its result is 0.
    const Case cases[] = {
        {"lognormal(theta=2.49)", 1, 1, "308/248 308/249", {}},
        {"exponential(theta=2.49)", 2, 0, "", {}},
        {"exponential(theta=3)", 2, 1, "308/245 308/246", {}},
        {"weibull(theta=2.49)", 3, 1, "308/251 308/252", {}},
        {"gamma(theta=3)", 4, 1, "308/255 308/256", {}},
        {"gamma(theta=1 sigma=1)", 4, 1, "", set_first(206, 0)},
        {"beta(theta=3 sigma=40)", 5, 1, "308/352 308/353", {}},
        {"beta(theta=0 sigma=20)", 5, 1, "308/355 308/356", {}},
        {"beta(theta=est sigma=10)", 5, 1, "308/356", {}},
        {"sb(theta=3 sigma=40)", 6, 1, "308/1156 308/1157", {}},
        {"sb(theta=0 sigma=20)", 6, 1, "308/1159 308/1160", {}},
        {"sb(theta=est sigma=10)", 6, 1, "308/1160", {}},
        {"sb(theta=0 sigma=40 delta=1)", 6, 1, "308/1161 308/1162", set_first(158, -1)},
        {"su(delta=1)", 7, 1, "308/1126 308/1127", set_first(176, 0)},
        {"sb(theta=0 sigma=40 fitmethod=mage)", 6, 0, "308/1330", {}},
    };
    for (const Case& k : cases) {
        const FitRun run = fit_all(std::string("var width; histogram width / ") + k.options + " noplot;", {k.code}, k.tweak);
        ASSERT_EQ(run.cells.size(), 1u) << k.options << ": " << run.ids;
        EXPECT_EQ(run.cells[0][0].result, k.result) << k.options << ": " << run.ids;
        // Padding with spaces makes this a match on whole identifiers, and those of a case must be
        // adjacent. For an empty list the needle is a single space, which is always found.
        EXPECT_NE((" " + run.ids + " ").find(std::string(" ") + k.ids + (*k.ids ? " " : "")), std::string::npos)
            << k.options << ": " << run.ids;
        // As the search above proves nothing for an empty list, this rules out every identifier
        // that starts with 308/2, the threshold refusals among them.
        if (*k.ids == 0) {
            EXPECT_EQ(run.ids.find("308/2"), std::string::npos) << k.options << ": " << run.ids;
        }
    }
}

TEST(FitEstimate, ClassFormsOfTheThresholdRefusal)
{
    const FitRun one = fit_all("var width; class lot; histogram width / exponential(theta=3) weibull(theta=3) noplot;", {2, 3});
    // With one CLASS variable, 189/291 takes the place of the opening messages 308/245 and
    // 308/251, which must then be absent.
    ASSERT_EQ(one.cells.size(), 2u) << one.ids;
    EXPECT_EQ(one.cells[1][0].result, 1);
    EXPECT_TRUE(capabtest::has(one.ids, "189/291")) << one.ids;
    EXPECT_FALSE(capabtest::has(one.ids, "308/245")) << one.ids;
    EXPECT_FALSE(capabtest::has(one.ids, "308/251")) << one.ids;

    static std::string csv;
    // Three cells: (a, p) holds 4 and 5, (a, q) holds 6, and (b, q) holds 7 and 9.
    csv = "g,h,x\na,p,4\na,p,5\na,q,6\nb,q,7\nb,q,9\n";
    static int results;
    results = 0;
    auto run = capabtest::run(capabtest::library("fitclass2", {{"two", csv}}),
                              "data=lib.two noprint; var x; class g h; histogram x / exponential(theta=4.5) noplot;", [](Step& s) {
                                  // Adds up the results of the cells: 1 for the refused one and 0
                                  // for each of the other two.
                                  for (auto& cell : fitcell::prepare(s, {2})) results += estimate(s.context, cell, 0);
                              });
    EXPECT_EQ(results, 1) << run.ids;  // only cell (a, p) holds a value below 4.5
    // Two CLASS variables have their own form, 189/292, and the second message of the plain
    // refusal, 308/246, still comes with it.
    EXPECT_TRUE(capabtest::has(run.ids, "189/292")) << run.ids;
    EXPECT_TRUE(capabtest::has(run.ids, "308/246")) << run.ids;
}

// Options reach the fitter: each changes the result it governs.
TEST(FitEstimate, OptionsReachTheFitter)
{
    auto sb = [](const std::string& options) {
        // at() throws when no cell came back, which fails the test instead of reading past the
        // end.
        return fit_all("var width; histogram width / sb(theta=0 sigma=40 " + options + ") noplot;", {6}).cells.at(0).at(0);
    };
    const Fitted plain = sb("");
    const Fitted interval = sb("fitinterval=0.8");
    const Fitted moments = sb("fitmethod=moments");
    // The inequalities below mean something only for successful fits, since a refused one could
    // differ for the wrong reason.
    ASSERT_EQ(plain.result, 0);
    ASSERT_EQ(interval.result, 0);
    ASSERT_EQ(moments.result, 0);
    EXPECT_NE(plain.parameters[2], interval.parameters[2]) << "FITINTERVAL";
    EXPECT_NE(plain.parameters[2], moments.parameters[2]) << "FITMETHOD";
    // the vertical scale: a count histogram's peak is N/100 of the percent one
    static double peaks[2];
    for (int k = 0; k < 2; ++k) {
        static int which;
        // The callback cannot capture the loop variable, so a static tells it which of the two
        // peaks to store.
        which = k;
        capabtest::run(widths_library(),
                       std::string("data=lib.widths noprint; var width; histogram width / normal noplot") + (k ? " vscale=count;" : ";"),
                       [](Step& s) {
                           auto cells = fitcell::prepare(s, {0});
                           ASSERT_EQ(cells.size(), 1u);
                           double peak = 0;
                           EXPECT_EQ(estimate(s.context, cells[0], 0, -1, -1, &peak), 0);
                           peaks[which] = peak;
                       });
    }
    // For instance, a peak of 20 percent over 50 values is a count of 10.
    near(peaks[1], peaks[0] * oracle("all", "n") / 100, 1e-13, "count peak");
    // the shape controls of the Weibull and gamma fits, seen in the fitter's notes: the
    // iteration count it stopped at, and no note when the default tolerance is met
    struct Control {
        const char* options;
        const char* note;  // "" none
    };
    // A tolerance of 1e-300 is out of reach, so the fit runs to its limit and the note carries
    // that number: maxiter=7 gives 7. Six iterations are enough from the default start, but not
    // from the poor starts cinitial=0.06 and alphainitial=150. The SB row instead looks for its
    // own tolerance, 0.37, in the note.
    const Control controls[] = {
        {"weibull(theta=1 maxiter=7 cdelta=1e-300)", "308/242:7"},
        {"weibull(theta=1 maxiter=9 cdelta=1e-300)", "308/242:9"},
        {"weibull(theta=1 maxiter=6)", ""},
        {"weibull(theta=1 maxiter=6 cinitial=0.06)", "308/242:6"},
        {"gamma(theta=1.5 maxiter=7 alphadelta=1e-300)", "308/240:7"},
        {"gamma(theta=1.5 maxiter=6)", ""},
        {"gamma(theta=1.5 maxiter=6 alphainitial=150)", "308/240:6"},
        {"sb(theta=0 sigma=40 fittolerance=0.37)", "308/1332:0.37"},
    };
    for (const Control& k : controls) {
        // The first letter of the options selects the code: w is 3, g is 4 and anything else is
        // SB, 6. A row for another distribution needs a branch here.
        const FitRun run = fit_all(std::string("var width; histogram width / ") + k.options + " noplot;", {k.options[0] == 'w'   ? 3
                                                                                                           : k.options[0] == 'g' ? 4
                                                                                                                                 : 6});
        // A row without a note rejects every message from 308/240 to 308/249, not just the one for
        // its own distribution.
        if (*k.note) EXPECT_NE(run.messages.find(std::string(" ") + k.note + " "), std::string::npos) << k.options << ":" << run.messages;
        else EXPECT_EQ(run.messages.find(" 308/24"), std::string::npos) << k.options << ":" << run.messages;
    }
    // the beta shape solver's tolerance
    const FitRun tight = fit_all("var width; histogram width / beta(theta=0 sigma=40) noplot;", {5});
    // Only a difference is required: a solver that ignored TOL= would return the same alpha twice.
    const FitRun loose = fit_all("var width; histogram width / beta(theta=0 sigma=40 tol=0.1) noplot;", {5});
    EXPECT_NE(tight.cells.at(0).at(0).parameters[2], loose.cells.at(0).at(0).parameters[2]) << loose.ids;
}

TEST(FitEstimate, JohnsonMomentsAgainstMpmath)
{
    for (const auto& row : fittest::read_csv("fit_johnson_moments.csv")) {
        // All four columns must parse as numbers, because std::stod throws otherwise, although the
        // sb rows use only a and b.
        const double a = std::stod(row[1]), b = std::stod(row[2]), c = std::stod(row[3]), d = std::stod(row[4]);
        const double expected = std::stod(row[6]);
        if (row[0] == "sb") {
            double m[4];
            // An SB variable is a logistic function of (z - gamma) / delta with z standard normal.
            // Negating both shapes gives (-z - gamma) / delta, and -z has the same distribution as
            // z, so all the moments must agree.
            for (double sign : {1.0, -1.0}) {  // a negative delta flips both shapes
                ASSERT_EQ(qel::univmom(&m[0], &m[1], &m[2], &m[3], sign * a, sign * b), 0);
                // The moment's name is one character and a number counted from 1, so a name ending
                // in 2 reads m[1].
                near(m[std::stoi(row[5].substr(1)) - 1], expected, 1e-10, "SB " + row[5] + " gamma " + row[1] + " delta " + row[2]);
            }
        } else {
            const double p[4] = {a, b, c, d};
            double out[4];
            qel::johnson_su_moments(p, &out[0], &out[1], &out[2], &out[3]);
            // Names other than mean, std and skewness fall through to the last slot.
            const int k = row[5] == "mean" ? 0 : row[5] == "std" ? 1 : row[5] == "skewness" ? 2 : 3;
            near(out[k], expected, 1e-13, "SU " + row[5]);
        }
    }
    double m[4];
    // A delta this close to 0 is refused: the result is 1 and the moments are set to missing,
    // checked on the first and the last.
    EXPECT_EQ(qel::univmom(&m[0], &m[1], &m[2], &m[3], 0.3, 0.9e-5), 1);
    EXPECT_TRUE(std::isnan(m[0]) && std::isnan(m[3]));
}

// A bimodal SB fit keeps its stationary point on the data scale, between the two modes.
TEST(FitEstimate, SbStationaryPointLiesBetweenTheModes)
{
    static std::string csv;
    csv = "x\n";
    // Forty pairs mirrored about 0.5, from 0.02 to 0.0785 and from 0.98 down to 0.9215. They crowd
    // towards both ends, which gives the two modes, yet stay strictly inside the interval 0 to 1
    // set by theta and sigma.
    for (int i = 0; i < 40; ++i) csv += std::to_string(0.02 + 0.0015 * i) + "\n" + std::to_string(0.98 - 0.0015 * i) + "\n";
    static double modes[3];
    // If the callback stops early these stay missing, and the checks after the run fail rather
    // than compare values from nowhere.
    modes[0] = modes[1] = modes[2] = missing_value;
    auto run = capabtest::run(capabtest::library("fitsb", {{"u", csv}}),
                              "data=lib.u noprint; var x; histogram x / sb(theta=0 sigma=1 fitmethod=mle) noplot;", [](Step& s) {
                                  auto cells = fitcell::prepare(s, {6});
                                  ASSERT_EQ(cells.size(), 1u);
                                  double peak = 0;
                                  ASSERT_EQ(estimate(s.context, cells[0], 0, -1, -1, &peak), 0);
                                  const qel::CurveRecord& c = cells[0].block->curves[0];
                                  modes[0] = c.johnson_mode;
                                  modes[1] = c.stationary_point;
                                  modes[2] = c.second_mode;
                              });
    ASSERT_FALSE(std::isnan(modes[2])) << "the fit is unimodal: " << run.ids;
    ASSERT_FALSE(std::isnan(modes[1])) << run.ids << " modes " << modes[0] << " " << modes[2];
    // Either order is accepted, since the test does not rely on which of the two modes is stored
    // first.
    EXPECT_TRUE((modes[0] < modes[1] && modes[1] < modes[2]) || (modes[2] < modes[1] && modes[1] < modes[0]))
        << modes[0] << " " << modes[1] << " " << modes[2];
}

TEST(FitEstimate, DistributionLineTable)
{
    struct Case {
        const char* statement;
        // Passed to uniline as they stand; the weibull2 rows pass 0 for all three.
        int first, second, third;
        int on;
        double intercept, slope;
    };
    // The line is drawn only if both its numbers are known, so mu=3 alone gives none, except on
    // the P-P plot, where it is on even without parameters. Lognormal takes exp(zeta) as slope,
    // and weibull2 takes log(sigma) as intercept with slope 1/c, so c=4 gives 0.25, unless SLOPE=
    // gives the slope directly.
    const Case cases[] = {
        {"qqplot width / normal(mu=3 sigma=2);", 187, 142, 0, 1, 3, 2},
        {"qqplot width / normal(mu=3);", 187, 142, 0, 0, 0, 0},
        {"qqplot width / lognormal(theta=1 zeta=0.5 sigma=2);", 188, 189, 0, 1, 1, std::exp(0.5)},
        {"qqplot width / exponential(theta=1 sigma=2);", 199, 200, 0, 1, 1, 2},
        {"probplot width / weibull2(sigma=2 c=4);", 0, 0, 0, 1, std::log(2.0), 0.25},
        {"probplot width / weibull2(sigma=2 slope=3);", 0, 0, 0, 1, std::log(2.0), 3},
        // no SIGMA=: no intercept, so no line
        {"probplot width / weibull2(c=4);", 0, 0, 0, 0, 0, 0},
        {"ppplot width / normal(mu=3 sigma=2);", 187, 142, 0, 1, 3, 2},
        {"ppplot width / normal;", 187, 142, 0, 1, 0, 0},
    };
    for (const Case& k : cases) {
        static const Case* current;
        static int on;
        static double line[2];
        current = &k;
        // Neither 0 nor 1, so a callback that never reached uniline fails the comparison.
        on = -1;
        auto run = capabtest::run(widths_library(), std::string("data=lib.widths noprint; var width; ") + k.statement, [](Step& s) {
            ASSERT_GE(s.context.plot_request_count, 1);
            // No cells are prepared in this test, so the current request has to be set by hand
            // before uniline is called.
            s.context.current_request = &s.context.plot_requests[0];
            qel::CellBlock block{};
            // Another value that is never expected: uniline must write the flag in both
            // directions, not only when it turns the line on.
            block.line_on = 7;
            qel::uniline(&s.context, &block, current->first, current->second, current->third);
            on = block.line_on;
            line[0] = block.line_intercept;
            line[1] = block.line_slope;
        });
        EXPECT_EQ(on, k.on) << k.statement << " " << run.ids;
        // A slope of 0 in the table marks a row whose line is not compared, as for the P-P plot
        // without parameters, where only the flag counts.
        if (k.on && k.slope != 0) {
            EXPECT_DOUBLE_EQ(line[0], k.intercept) << k.statement;
            EXPECT_DOUBLE_EQ(line[1], k.slope) << k.statement;
        }
    }
}

}  // namespace

namespace {

// The exponential front end reports a peak above 100 as 0, while the curve keeps it; the
// Weibull front end refuses any code but 3 and 8.
TEST(FitEstimate, ExponentialPeakAboveHundredAndWeibullCodes)
{
    static double reported, kept;
    static int weibull_five;
    auto run = capabtest::run(capabtest::library("fitpeak", {{"widths", widths_csv()}}),
                              "data=lib.widths noprint; var width; histogram width / exponential(theta=2.49) noplot;", [](Step& s) {
                                  // Three bins 10 wide from the midpoint 5 cover 0 to 30, enough
                                  // for the largest width. The wide bins raise the percent scale,
                                  // which is how the peak gets above 100.
                                  auto cells = fitcell::prepare(s, {2}, {5, 10, 3, 0});
                                  ASSERT_EQ(cells.size(), 1u);
                                  fitcell::select(cells[0], 0);
                                  // Starts at -1 so that the 0 expected below must have been
                                  // written by the front end.
                                  reported = -1;
                                  ASSERT_EQ(qel::unieest(&s.context, s.context.current_request, cells[0].cell, 0, 40, &reported), 0);
                                  // Read before the Weibull call, which is handed the same cell
                                  // and curve.
                                  kept = cells[0].block->curves[0].peak;
                                  weibull_five = qel::uniwest(&s.context, s.context.current_request, cells[0].cell, 5, 0, 40, 0, nullptr);
                              });
    // the density at the threshold, 1/sigma, on the percent scale of bins 10 wide
    const double sigma = oracle("all", "mean") - 2.49;
    // The peak is 1000 / sigma, so it passes 100 once sigma is below 10: a sigma of 8 would give
    // 125.
    EXPECT_NEAR(kept, 100 * 10 / sigma, 1e-9 * kept) << run.ids;
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(weibull_five, 1);
    EXPECT_TRUE(capabtest::has(run.ids, "189/347")) << run.ids;
}

}  // namespace
