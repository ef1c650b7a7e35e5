// The CDF, probability, Q-Q and P-P plot set-ups and the reference-line routines, run in
// a capability step on the lots data (tests/e2e/data/lots.csv) with the drawing hooks
// replaced by a recorder: what each plot would be drawn from (the key cell's axes, line
// and percent ticks) is checked against R (scripts/oracles/reference_lines.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plots/plots.h"
#include "procedure/percell.h"
#include "procedure/reader.h"
#include "procedure/spec.h"
#include "records/statements.h"
#include "tests/support/capab_step.h"
#include "tests/support/fit_fixtures.h"
#include "tests/support/test_paths.h"

namespace {

using capabtest::Step;

std::string lots_csv()
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/../e2e/data/lots.csv");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// R's quantile of a family (code, shapes) at p; the fixture's special rows by code -1, -2.
double r_value(int code, double shape1, double shape2, double p)
{
    static const auto rows = fittest::read_csv("reference_lines.csv");
    auto same = [](const std::string& field, double v) { return field == "NA" ? std::isnan(v) : std::stod(field) == v; };
    for (const auto& row : rows) {
        if (std::stoi(row[0]) != code || !same(row[1], shape1) || !same(row[2], shape2)) continue;
        if (code < 0) return p == 0 ? std::stod(row[3]) : std::stod(row[4]);
        if (std::fabs(std::stod(row[3]) - p) <= 1e-15 * std::fabs(p)) return std::stod(row[4]);
    }
    ADD_FAILURE() << "no oracle row for code " << code << " p " << p;
    return NAN;
}
double r_position(int end) { return r_value(-1, NAN, NAN, end); }  // 0 first, 1 last (percent)
double r_line(int part) { return r_value(-2, NAN, NAN, part); }    // 0 mean, 1 sd

// What one plot would be drawn from.
struct Plot {
    double h_first = NAN, h_last = NAN, h_step = NAN;
    int h_count = 0;
    double v_first = NAN, v_last = NAN, v_step = NAN;
    int v_count = 0;
    int line_on = 0;
    double intercept = NAN, slope = NAN;
    std::vector<double> ticks;
    double parameters[4] = {NAN, NAN, NAN, NAN};
    int ready = 0;
    double factor = NAN;
};

struct SetupRun {
    int result = -1;
    std::string ids;
    std::vector<Plot> plots;  // one per hook call
    bool key_restored = false;
    std::vector<int> fitted;  // per cell: the curve was fitted
    int line_requested = 0;
};

SetupRun* recording = nullptr;

Plot snapshot(qel::ProcedureContext* c)
{
    Plot p;
    const qel::CellBlock* key = qel::key_block_of(c, c->current_request);
    if (key == nullptr) return p;
    p.h_first = key->first_bin_point;
    p.h_last = key->last_bin_point;
    p.h_step = key->bin_width;
    p.h_count = key->point_count;
    p.v_first = key->vertical_first;
    p.v_last = key->vertical_last;
    p.v_step = key->vertical_step;
    p.v_count = key->vertical_tick_count;
    p.line_on = key->line_on;
    p.intercept = key->line_intercept;
    p.slope = key->line_slope;
    p.factor = key->vertical_factor;
    if (key->curves != nullptr && key->curve_count > 0) {
        for (int k = 0; k < 4; ++k) p.parameters[k] = key->curves[0].parameters[k];
        p.ready = key->curves[0].ready;
    }
    const qel::PlotRequest* r = c->current_request;
    const double* ticks = r->percent_ticks;
    const int count = r->percent_tick_count;
    for (int k = 0; ticks != nullptr && k < count; ++k) p.ticks.push_back(ticks[k]);
    return p;
}

int record_plot(qel::ProcedureContext* c)
{
    recording->plots.push_back(snapshot(c));
    return 0;
}

using Setup = int (*)(qel::ProcedureContext*, int);

// Runs a set-up on request 0 of "data=lib.lots noprint; var width; <statements>" after
// the group is read and the cells' statistics are known; `tweak` may change the cells
// first. The drawing goes to the recorder.
SetupRun run_setup(const std::string& statements, Setup setup, const std::function<void(Step&)>& tweak = {},
                   const std::string& data = lots_csv())
{
    static SetupRun run;
    run = SetupRun{};
    recording = &run;
    static const std::function<void(Step&)>* current_tweak;
    static Setup current_setup;
    current_tweak = &tweak;
    current_setup = setup;
    const auto step =
        capabtest::run(capabtest::library("plotsetup", {{"lots", data}}), "data=lib.lots noprint; var width; " + statements, [](Step& s) {
            qel::ProcedureContext& c = s.context;
            ASSERT_EQ(s.setup, 0);
            ASSERT_TRUE(capabtest::read_first_group(c));
            c.current_position = 0;
            ASSERT_EQ(qel::capclass(&c, qel::GroupRead::complete), 0);
            ASSERT_EQ(qel::unicmh3(&c), 0);
            c.device_graphics = 0;
            c.statistical_graphics = 0;
            for (int k = 0; k < 4; ++k) c.hooks[k] = record_plot;
            c.current_request = &c.plot_requests[0];
            if (*current_tweak) (*current_tweak)(s);
            qel::ClassDescriptor* d = c.current_request->class_descriptor;
            qel::ClassCell* key = d->key_cell;
            run.result = current_setup(&c, 1);
            run.key_restored = d->key_cell == key;
            run.line_requested = c.current_request->line_requested;
            qel::for_each_cell(d, [&](qel::ClassCell* cell) {
                const qel::CellBlock* b = qel::block_of(&c, c.current_request, cell);
                run.fitted.push_back(b && b->curves && b->curve_count > 0 && b->curves[0].ready ? 1 : 0);
            });
        });
    run.ids = step.ids;
    recording = nullptr;
    return run;
}

bool has(const std::string& ids, const char* id) { return capabtest::has(ids, id); }

void expect_relative(double actual, double expected, double tolerance, const std::string& what)
{
    EXPECT_NEAR(actual, expected, tolerance * std::fabs(expected)) << what;
}

// ---- reference lines and quantile ranges ----

// Each family's quantiles at the ends of the probability axis (the 1 and 99 percent ticks)
// and of the Q-Q axis (the first and last of 25 positions), against R's q functions.
TEST(ReferenceLines, QuantileRangesMatchR)
{
    struct Case {
        const char* options;
        int code;
        double shape1, shape2;
    };
    const Case cases[] = {
        {"normal(mu=est sigma=est)", 0, NAN, NAN},
        {"lognormal(sigma=0.5 theta=10 zeta=est)", 1, 0.5, NAN},
        {"exponential(theta=10 sigma=est)", 2, NAN, NAN},
        {"weibull(c=2 theta=10 sigma=est)", 3, 2, NAN},
        {"gamma(alpha=2.5 theta=10 sigma=est)", 4, 2.5, NAN},
        {"beta(alpha=2 beta=3 theta=11 sigma=6)", 5, 2, 3},
        {"sb(delta=1.2 gamma=0.3 theta=11 sigma=6)", 6, 1.2, 0.3},
        {"su(delta=1.5 gamma=-0.4 theta=13 sigma=1)", 7, 1.5, -0.4},
        {"weibull2(theta=10 sigma=est c=est)", 8, NAN, NAN},
    };
    const double pp1 = r_position(0) / 100, pp25 = r_position(1) / 100;
    for (const Case& k : cases) {
        for (const bool qq : {false, true}) {
            const std::string statement = std::string(qq ? "qqplot" : "probplot") + " width / " + k.options + ";";
            const SetupRun run = run_setup(statement, qq ? qel::uniqini : qel::unipini);
            ASSERT_EQ(run.result, 0) << statement << " " << run.ids;
            ASSERT_EQ(run.plots.size(), 1u) << statement;
            const Plot& p = run.plots[0];
            if (!qq) {
                expect_relative(p.h_first, r_value(k.code, k.shape1, k.shape2, 0.01), 1e-10, statement + " low end");
                expect_relative(p.h_last, r_value(k.code, k.shape1, k.shape2, 0.99), 1e-10, statement + " high end");
                EXPECT_EQ(p.h_count, 2) << statement;
            } else {
                // a nice scale that holds the quantiles of the end positions
                const double lo = r_value(k.code, k.shape1, k.shape2, pp1), hi = r_value(k.code, k.shape1, k.shape2, pp25);
                EXPECT_LE(p.h_first, lo) << statement;
                EXPECT_GE(p.h_last, hi) << statement;
                EXPECT_LT(p.h_last - p.h_first, 3 * (hi - lo)) << statement;
            }
        }
    }
}

// The line routines over the EST combinations: the line, the number of plots and whether
// the estimator ran (an estimate leaves the curve's parameters).
TEST(ReferenceLines, LineRoutineTable)
{
    const double mean = r_line(0), sd = r_line(1);
    struct Case {
        const char* statement;
        int result;
        int plots;
        int line_on;
        double intercept, slope;  // NAN: not checked
        bool estimated;
        const char* id;  // a message that must be written, or ""
    };
    const Case cases[] = {
        {"probplot width / normal(mu=est sigma=est);", 0, 1, 1, mean, sd, true, ""},
        // MU=EST alone: no line and no estimate
        {"probplot width / normal(mu=est);", 0, 1, 0, NAN, NAN, false, ""},
        {"probplot width / normal(mu=10 sigma=2);", 0, 1, 1, 10, 2, false, ""},
        {"probplot width;", 0, 1, 0, NAN, NAN, false, ""},
        // SIGMA= estimated with ZETA= fixed at ln 2: one plot, slope 2
        {"probplot width / lognormal(theta=0 slope=2 sigma=est);", 0, 1, 1, 0, 2, true, ""},
        {"probplot width / lognormal(sigma=0.5 0.8 theta=10 zeta=est);", 0, 2, 1, 10, NAN, true, ""},
        // a scale that cannot be estimated (threshold above the data) with C= given: no
        // warning, no line, still plotted
        {"probplot width / weibull(c=2 theta=12 sigma=est);", 0, 1, 0, NAN, NAN, false, ""},
        // the same with C=EST: the warning, and no cell to plot
        {"probplot width / weibull(c=est theta=12 sigma=est);", 1008, 0, 0, NAN, NAN, false, "189/283"},
        {"probplot width / weibull(c=1 2 3 theta=0 sigma=est);", 0, 3, 1, 0, NAN, true, ""},
        {"probplot width / beta(alpha=est beta=2 3 theta=11 sigma=6);", 0, 2, 1, 11, 6, true, ""},
        {"qqplot width / exponential(theta=est sigma=est);", 0, 1, 1, NAN, NAN, true, ""},
        // an estimated scale without a threshold: nothing to draw a line from
        {"qqplot width / exponential(sigma=est);", 0, 1, 0, NAN, NAN, false, ""},
        {"qqplot width / weibull2(theta=10 sigma=est c=est);", 0, 1, 1, NAN, NAN, true, ""},
    };
    for (const Case& k : cases) {
        const bool qq = std::string(k.statement).rfind("qqplot", 0) == 0;
        const SetupRun run = run_setup(k.statement, qq ? qel::uniqini : qel::unipini);
        EXPECT_EQ(run.result, k.result) << k.statement << " " << run.ids;
        ASSERT_EQ(static_cast<int>(run.plots.size()), k.plots) << k.statement << " " << run.ids;
        if (*k.id) EXPECT_TRUE(has(run.ids, k.id)) << k.statement << " " << run.ids;
        else EXPECT_EQ(run.ids.find("189/28"), std::string::npos) << k.statement << " " << run.ids;
        EXPECT_TRUE(run.key_restored) << k.statement;
        if (k.plots == 0) continue;
        const Plot& p = run.plots[0];
        EXPECT_EQ(p.line_on, k.line_on) << k.statement;
        EXPECT_EQ(run.line_requested, k.line_on) << k.statement;
        if (k.line_on && !std::isnan(k.intercept))
            expect_relative(p.intercept, k.intercept, 1e-12, std::string(k.statement) + " intercept");
        if (k.line_on && !std::isnan(k.slope)) expect_relative(p.slope, k.slope, 1e-12, std::string(k.statement) + " slope");
        EXPECT_EQ(!std::isnan(p.parameters[1]), k.estimated) << k.statement;
    }
}

// Weibull shapes listed with an estimated scale: every plot after the first estimates the
// scale again with its own C=, so the plots' lines differ and each range follows its shape.
TEST(ReferenceLines, LaterShapesAreEstimatedAgain)
{
    const SetupRun run = run_setup("probplot width / weibull(c=1 2 theta=0 sigma=est);", qel::unipini);
    ASSERT_EQ(run.plots.size(), 2u) << run.ids;
    EXPECT_EQ(run.plots[0].parameters[2], 1);
    EXPECT_EQ(run.plots[1].parameters[2], 2);
    EXPECT_NE(run.plots[0].slope, run.plots[1].slope);
    expect_relative(run.plots[0].h_first, r_value(3, 1, NAN, 0.01), 1e-10, "c=1 low");
    expect_relative(run.plots[1].h_first, r_value(3, 2, NAN, 0.01), 1e-10, "c=2 low");
}

// ROTATE turns the line y = a + b z into z = -a/b + y/b, for the first plot and for a plot
// whose line was estimated again.
TEST(ReferenceLines, RotateTurnsTheLine)
{
    const double mean = r_line(0), sd = r_line(1);
    const SetupRun run = run_setup("probplot width / normal(mu=est sigma=est) rotate;", qel::unipini);
    ASSERT_EQ(run.plots.size(), 1u) << run.ids;
    expect_relative(run.plots[0].intercept, -mean / sd, 1e-12, "intercept");
    expect_relative(run.plots[0].slope, 1 / sd, 1e-12, "slope");
    const SetupRun again = run_setup("probplot width / weibull(c=1 2 theta=0 sigma=est) rotate;", qel::unipini);
    ASSERT_EQ(again.plots.size(), 2u) << again.ids;
    // each plot shows its own line: its slope is the inverse of its scale
    for (const Plot& p : again.plots) expect_relative(p.slope, 1 / p.parameters[1], 1e-12, "rotated slope");
}

// ---- probability plots ----

TEST(ProbabilitySetup, PositionsTicksAndAxes)
{
    const SetupRun run = run_setup("spec lsl=12 target=14 usl=16; probplot width / normal(mu=est sigma=est);", qel::unipini);
    ASSERT_EQ(run.result, 0) << run.ids;
    ASSERT_EQ(run.plots.size(), 1u);
    const Plot& p = run.plots[0];
    EXPECT_EQ(p.ticks, (std::vector<double>{1, 5, 10, 25, 50, 75, 90, 95, 99}));
    expect_relative(p.h_first, r_value(0, NAN, NAN, 0.01), 1e-12, "qnorm(0.01)");
    expect_relative(p.h_last, r_value(0, NAN, NAN, 0.99), 1e-12, "qnorm(0.99)");
    // the data axis holds the data and the limits
    EXPECT_LE(p.v_first, 11.8);
    EXPECT_GE(p.v_last, 16.3);
}

// Edge cases of the percent ticks, with N set by hand in the one cell.
TEST(ProbabilitySetup, PercentTickCases)
{
    struct Case {
        const char* statement;
        double n;
        int result;
        std::vector<double> ticks;
        const char* ids;
    };
    const Case cases[] = {
        {"probplot width;", 20, 0, {1, 5, 10, 25, 50, 75, 90, 95, 99}, ""},
        // positions below 0.0001 percent
        {"probplot width;", 1e7, 1, {}, "308/168 308/169"},
        // PCTLORDER= that misses positions from 0.5 percent: the default ticks
        {"probplot width / pctlorder=1 50 99;", 125, 0, {0.1, 1, 5, 10, 25, 50, 75, 90, 95, 99, 99.9}, "308/171 308/172"},
        {"probplot width / pctlorder=1 50 99;", 25, 0, {1, 50, 99}, ""},
    };
    for (const Case& k : cases) {
        static double n;
        n = k.n;
        const SetupRun run = run_setup(k.statement, qel::unipini, [](Step& s) {
            qel::ClassCell* key = s.context.current_request->class_descriptor->key_cell;
            key->records[0].n = n;
        });
        EXPECT_EQ(run.result, k.result) << k.statement << " N=" << k.n << " " << run.ids;
        std::stringstream ids(k.ids);
        for (std::string id; ids >> id;) EXPECT_TRUE(has(run.ids, id.c_str())) << k.statement << " N=" << k.n << " " << run.ids;
        if (k.ticks.empty()) {
            EXPECT_TRUE(run.plots.empty());
            continue;
        }
        ASSERT_EQ(run.plots.size(), 1u) << k.statement;
        EXPECT_EQ(run.plots[0].ticks, k.ticks) << k.statement << " N=" << k.n;
    }
}

// A key cell that cannot be fitted hands the axes to the first fitted cell for the
// statement only; cells whose fit fails are not fitted.
TEST(ProbabilitySetup, KeyCellMovesToTheFirstFittedCell)
{
    const SetupRun run = run_setup("class lot; probplot width / weibull(c=est theta=12.5 sigma=est);", qel::unipini);
    EXPECT_EQ(run.result, 0) << run.ids;
    EXPECT_TRUE(run.key_restored);
    EXPECT_EQ(run.fitted, (std::vector<int>{0, 0, 1})) << run.ids;
    ASSERT_EQ(run.plots.size(), 1u);
    // the moved key cell carries the data axis laid out for the statement
    EXPECT_LE(run.plots[0].v_first, 11.8);
    EXPECT_GE(run.plots[0].v_last, 16.3);
    EXPECT_TRUE(has(run.ids, "189/284")) << run.ids;
}

TEST(ProbabilitySetup, ZeroSpreadAndMissingKey)
{
    const SetupRun flat = run_setup("probplot width;", qel::unipini, {}, "lot,width\nA,3\nA,3\nA,3\n");
    EXPECT_EQ(flat.result, 1008);
    EXPECT_TRUE(has(flat.ids, "308/399")) << flat.ids;
    EXPECT_TRUE(flat.plots.empty());
    const SetupRun cells = run_setup("class lot; probplot width;", qel::unipini, {}, "lot,width\nA,3\nA,3\nB,1\nB,2\nB,4\n");
    EXPECT_EQ(cells.result, 0) << cells.ids;
    EXPECT_TRUE(has(cells.ids, "308/1397")) << cells.ids;
    EXPECT_EQ(cells.plots.size(), 1u);
    const SetupRun keyless =
        run_setup("probplot width;", qel::unipini, [](Step& s) { s.context.current_request->class_descriptor->key_cell = nullptr; });
    EXPECT_EQ(keyless.result, 0);
    EXPECT_TRUE(has(keyless.ids, "308/203")) << keyless.ids;
}

// ---- Q-Q plots ----

TEST(QQSetup, AxesPercentileTicksAndCpkscale)
{
    const SetupRun run = run_setup("qqplot width / normal(mu=est sigma=est);", qel::uniqini);
    ASSERT_EQ(run.plots.size(), 1u) << run.ids;
    const double q = r_value(0, NAN, NAN, r_position(1) / 100);  // 1.9642...
    EXPECT_LE(run.plots[0].h_first, -q);
    EXPECT_GE(run.plots[0].h_last, q);
    EXPECT_GT(run.plots[0].h_count, 2);
    EXPECT_TRUE(run.plots[0].ticks.empty());
    const SetupRun scaled = run_setup("qqplot width / normal(mu=est sigma=est cpkscale);", qel::uniqini);
    ASSERT_EQ(scaled.plots.size(), 1u) << scaled.ids;
    EXPECT_LE(scaled.plots[0].h_first, -q / 3);
    EXPECT_GE(scaled.plots[0].h_last, q / 3);
    EXPECT_LT(scaled.plots[0].h_last, q);
    // positions from 3.09 to 96.9 percent (N = 20): percentile ticks 5 to 95
    const SetupRun axis = run_setup("qqplot width / pctlaxis;", qel::uniqini,
                                    [](Step& s) { s.context.current_request->class_descriptor->key_cell->records[0].n = 20; });
    ASSERT_EQ(axis.plots.size(), 1u) << axis.ids;
    EXPECT_EQ(axis.plots[0].ticks, (std::vector<double>{5, 10, 25, 50, 75, 90, 95}));
}

// RANKADJ=-1 puts the first position at 0, whose quantile is not finite: without CLASS
// variables the plot is refused; with them the range comes from the finite positions.
TEST(QQSetup, PositionAtZero)
{
    const SetupRun single = run_setup("qqplot width / rankadj=-1 nadj=0;", qel::uniqini);
    EXPECT_TRUE(has(single.ids, "308/366")) << single.ids;
    EXPECT_TRUE(single.plots.empty());
    const SetupRun cells = run_setup("class lot; qqplot width / rankadj=-1 nadj=0;", qel::uniqini);
    EXPECT_TRUE(has(cells.ids, "189/289")) << cells.ids;
    ASSERT_EQ(cells.plots.size(), 1u);
    EXPECT_TRUE(std::isfinite(cells.plots[0].h_first) && std::isfinite(cells.plots[0].h_last));
    EXPECT_LT(cells.plots[0].h_first, cells.plots[0].h_last);
}

// Two-parameter Weibull: the data axis is ln(x - threshold) over the data and the limits
// (both ends widened); a limit within a billionth of the data's reach of the threshold is
// dropped with its note; a threshold not below the data refuses the plot.
TEST(QQSetup, WeibullTwoLogAxis)
{
    const SetupRun run = run_setup("spec lsl=10.000000001 usl=25; qqplot width / weibull2(theta=10 sigma=est c=est);", qel::uniqini);
    ASSERT_EQ(run.plots.size(), 1u) << run.ids;
    EXPECT_TRUE(has(run.ids, "431/156")) << run.ids;
    EXPECT_LE(run.plots[0].v_first, std::log(11.8 - 10));
    EXPECT_GE(run.plots[0].v_last, std::log(25.0 - 10));
    // the quantile axis holds ln(-ln(1 - p)) at the end positions
    const double pp1 = r_position(0) / 100, pp25 = r_position(1) / 100;
    EXPECT_LE(run.plots[0].h_first, r_value(8, NAN, NAN, pp1));
    EXPECT_GE(run.plots[0].h_last, r_value(8, NAN, NAN, pp25));
    const SetupRun refused = run_setup("probplot width / weibull2(theta=11.8);", qel::unipini);
    EXPECT_TRUE(has(refused.ids, "308/494")) << refused.ids;
    EXPECT_TRUE(has(refused.ids, "308/366")) << refused.ids;
    EXPECT_TRUE(refused.plots.empty());
}

// ---- CDF and P-P plots ----

TEST(CdfSetup, AxesAndFit)
{
    const double mean = r_line(0), sd = r_line(1);
    const SetupRun run = run_setup("spec lsl=12 target=14 usl=16; cdfplot width / normal;", qel::unicini);
    ASSERT_EQ(run.result, 0) << run.ids;
    ASSERT_EQ(run.plots.size(), 1u);
    const Plot& p = run.plots[0];
    expect_relative(p.parameters[0], mean, 1e-12, "mu");
    expect_relative(p.parameters[1], sd, 1e-12, "sigma");
    EXPECT_EQ(p.ready, 1);
    EXPECT_LE(p.h_first, 11.8);
    EXPECT_GE(p.h_last, 16.3);
    EXPECT_EQ(p.v_first, 0);
    EXPECT_EQ(p.v_last, 100);
    EXPECT_EQ(p.v_step, 20);
    EXPECT_EQ(p.v_count, 6);
    EXPECT_EQ(p.factor, 100);
    // the limits widen the axis: a USL far above the data
    const SetupRun wide = run_setup("spec usl=30; cdfplot width / vscale=proportion;", qel::unicini);
    ASSERT_EQ(wide.plots.size(), 1u) << wide.ids;
    EXPECT_GE(wide.plots[0].h_last, 30);
    EXPECT_EQ(wide.plots[0].v_last, 1);
    EXPECT_EQ(wide.plots[0].factor, 1);
    EXPECT_TRUE(std::isnan(wide.plots[0].parameters[0]));  // no distribution, no curve
    // one cell with a single value, one that does not vary
    const SetupRun cells = run_setup("class lot; cdfplot width / normal;", qel::unicini, {}, "lot,width\nA,3\nB,2\nB,2\nC,1\nC,2\nC,4\n");
    EXPECT_TRUE(has(cells.ids, "308/1466") && has(cells.ids, "308/1446")) << cells.ids;
    EXPECT_EQ(cells.fitted, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(cells.plots.size(), 1u);
}

TEST(PpSetup, DefaultNormalAndLine)
{
    const SetupRun run = run_setup("ppplot width;", qel::unizini);
    ASSERT_EQ(run.result, 0) << run.ids;
    ASSERT_EQ(run.plots.size(), 1u);
    const Plot& p = run.plots[0];
    expect_relative(p.parameters[0], r_line(0), 1e-12, "mu");
    EXPECT_EQ(p.line_on, 1);
    EXPECT_EQ(p.h_first, 0);
    EXPECT_EQ(p.h_last, 1);
    EXPECT_EQ(p.h_count, 6);
    EXPECT_EQ(p.v_last, 1);
    EXPECT_EQ(p.factor, 1);
    const SetupRun noline = run_setup("ppplot width / noline;", qel::unizini);
    ASSERT_EQ(noline.plots.size(), 1u);
    EXPECT_EQ(noline.plots[0].line_on, 0);
    const SetupRun flat = run_setup("ppplot width;", qel::unizini, {}, "lot,width\nA,3\nA,3\n");
    EXPECT_EQ(flat.result, 1008);
    EXPECT_TRUE(has(flat.ids, "308/455")) << flat.ids;
}

}  // namespace
