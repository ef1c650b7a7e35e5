// Capability of fitted curves: the fitted quantiles, the percentile-based indices and the
// fitted percentages outside the limits against R (scripts/oracles/fit_capability.R), the
// members reached through a real cell, and CPM per cell with TARGET in one cell only.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "capability/capability.h"
#include "tests/support/fit_cell.h"
#include "tests/support/fit_fixtures.h"

namespace {

using qel::missing_value;

double field(const std::string& text) { return text == "NA" ? missing_value : std::stod(text); }

struct Row {
    std::string name;
    int code;
    double p[4];
    qel::FitLimits limits;
    double mean, sd;
    double pl, m, pu;
    double cpl, cpu, cp, k, cpk, cpm;
    double below, above;
};

std::vector<Row> fixture()
{
    std::vector<Row> rows;
    for (const auto& r : fittest::read_csv("fit_capability.csv")) {
        Row x;
        x.name = r[0];
        x.code = std::stoi(r[1]);
        for (int j = 0; j < 4; ++j) x.p[j] = field(r[2 + j]);
        x.limits = {r[6] == "1", r[7] == "1", field(r[8]), field(r[9]), field(r[10])};
        x.mean = field(r[11]);
        x.sd = field(r[12]);
        double* out[] = {&x.pl, &x.m, &x.pu, &x.cpl, &x.cpu, &x.cp, &x.k, &x.cpk, &x.cpm, &x.below, &x.above};
        for (int j = 0; j < 11; ++j) *out[j] = field(r[13 + j]);
        rows.push_back(x);
    }
    return rows;
}

void expect_relative(double expected, double actual, double tolerance, const std::string& what)
{
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " should be missing, is " << actual;
        return;
    }
    EXPECT_NEAR(actual, expected, tolerance * std::fabs(expected)) << what;
}

// Percent units: 1e-12 absolute, and for lower tails 1e-10 relative below 1e-6 percent
// (upper tails are 100 (1 - P), exact to about 1e-14 percent only).
void expect_percent(double expected, double actual, const std::string& what, bool lower_tail = false)
{
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " should be missing, is " << actual;
        return;
    }
    EXPECT_NEAR(actual, expected, 1e-12) << what;
    if (lower_tail && expected < 1e-6) {
        EXPECT_NEAR(actual, expected, 1e-10 * expected) << what;
    }
}

qel::FitRow row_of(const Row& x)
{
    qel::FitRow row;
    qel::fit_row_clear(&row);
    row.location = x.p[0];
    row.scale = x.p[1];
    row.shape1 = x.p[2];
    row.shape2 = x.p[3];
    row.mean = x.mean;
    row.standard_deviation = x.sd;
    return row;
}

TEST(FitCapability, QuantilesIndicesAndPercentagesAgainstR)
{
    const auto rows = fixture();
    ASSERT_GE(rows.size(), 50u);
    for (const Row& x : rows) {
        SCOPED_TRACE(x.name);
        // the quantile members take percents
        const double pl = qel::fitted_quantile(x.code, x.p, 0.134989805);
        const double m = qel::fitted_quantile(x.code, x.p, 50);
        const double pu = qel::fitted_quantile(x.code, x.p, 99.865010195);
        expect_relative(x.pl, pl, 1e-9, "PL");
        expect_relative(x.m, m, 1e-9, "M");
        expect_relative(x.pu, pu, 1e-9, "PU");

        qel::FitRow row = row_of(x);
        qel::fitted_indices(&row, x.limits, pl, m, pu);
        expect_relative(x.cpl, row.cpl, 1e-9, "CPL");
        expect_relative(x.cpu, row.cpu, 1e-9, "CPU");
        expect_relative(x.cp, row.cp, 1e-9, "CP");
        expect_relative(x.k, row.k, 1e-9, "K");
        expect_relative(x.cpk, row.cpk, 1e-9, "CPK");
        expect_relative(x.cpm, row.cpm, 1e-9, "CPM");

        double below = missing_value, above = missing_value;
        qel::fitted_percentages(x.code, row, x.limits, &below, &above);
        expect_percent(x.below, below, "percent below LSL", true);
        expect_percent(x.above, above, "percent above USL");
    }
}

// PL and PU lie 3 standard deviations either side of the median up to the rounding of the
// tail constant (a relative 1.4e-9), so the normal curve's indices are the classical ones.
TEST(FitCapability, NormalCurveGivesTheClassicalIndices)
{
    const double mean = 10, sd = 2, lsl = 5, usl = 16;
    const double p[4] = {mean, sd, missing_value, missing_value};
    qel::FitRow row;
    qel::fit_row_clear(&row);
    qel::fitted_indices(&row, {true, true, lsl, usl, missing_value}, qel::fitted_quantile(0, p, 0.134989805),
                        qel::fitted_quantile(0, p, 50), qel::fitted_quantile(0, p, 99.865010195));
    EXPECT_NEAR(row.cpl, (mean - lsl) / (3 * sd), 5e-9 * row.cpl);
    EXPECT_NEAR(row.cpu, (usl - mean) / (3 * sd), 5e-9 * row.cpu);
    EXPECT_NEAR(row.cp, (usl - lsl) / (6 * sd), 5e-9 * row.cp);
    EXPECT_TRUE(std::isnan(row.cpm));  // no TARGET
}

// The members through real cells: two CLASS cells with their own SPEC= rows, TARGET in
// the first only. CPM follows each cell's own TARGET, whichever cell was computed last.
TEST(FitCapability, MembersFollowEachCellsOwnTarget)
{
    const std::string data = "g,x\nA,1\nA,2\nA,2\nA,3\nA,4\nB,2\nB,3\nB,3\nB,4\nB,6\n";
    const std::string spec = "g,_VAR_,_LSL_,_TARGET_,_USL_\nA,x,0.5,2.2,5\nB,x,1,.,7\n";
    struct Seen {
        double cpm[2], cpk[2], below[2], above[2];
        int cells = 0;
    };
    static Seen seen;
    seen = {};
    auto run = capabtest::run(capabtest::library("fitcap", {{"d", data}, {"s", spec}}),
                              "data=lib.d spec=lib.s noprint; var x; class g; histogram x / lognormal(theta=0 indices) noplot;",
                              [](capabtest::Step& s) {
                                  ASSERT_EQ(qel::capxvgi(&s.capability), 0);  // opens SPEC=
                                  auto cells = fitcell::prepare(s, {qel::code_lognormal});
                                  ASSERT_EQ(cells.size(), 2u);
                                  seen.cells = 2;
                                  const double p[4] = {0, 0.9, 0.35, missing_value};
                                  for (int i = 0; i < 2; ++i) {
                                      qel::CurveRecord* curve = fitcell::select(cells[i], 0);
                                      for (int j = 0; j < 4; ++j) curve->parameters[j] = p[j];
                                      qel::fit_row_clear(&curve->fit);
                                      curve->fit.location = 0;
                                      curve->fit.scale = 0.9;
                                      curve->fit.shape1 = 0.35;
                                      curve->fit.mean = std::exp(0.9 + 0.35 * 0.35 / 2);
                                      curve->fit.standard_deviation = std::exp(0.9) * std::sqrt(std::exp(0.245) - std::exp(0.1225));
                                  }
                                  // the capability statistics of the cell computed last had no TARGET
                                  s.capability.target_present = 0;
                                  for (int i = 0; i < 2; ++i) {
                                      qel::CurveRecord* curve = fitcell::select(cells[i], 0);
                                      qel::caplpi(&s.capability, cells[i].cell, curve);
                                      double below = missing_value, above = missing_value;
                                      qel::caplspc(&s.capability, cells[i].cell, curve, &below, &above);
                                      seen.cpm[i] = curve->fit.cpm;
                                      seen.cpk[i] = curve->fit.cpk;
                                      seen.below[i] = below;
                                      seen.above[i] = above;
                                  }
                              });
    ASSERT_EQ(seen.cells, 2);
    // R: plnorm(c(0.5, 1), 0.9, 0.35) * 100, plnorm(c(5, 7), 0.9, 0.35, lower.tail = FALSE) * 100
    expect_percent(0.00026588237401106761, seen.below[0], "A below");
    expect_percent(0.50639952746953321, seen.below[1], "B below");
    expect_percent(2.1332972362917597, seen.above[0], "A above");
    expect_percent(0.1402602675757717, seen.above[1], "B above");
    EXPECT_FALSE(std::isnan(seen.cpm[0]));
    EXPECT_TRUE(std::isnan(seen.cpm[1]));
    EXPECT_FALSE(std::isnan(seen.cpk[0]));
    EXPECT_FALSE(std::isnan(seen.cpk[1]));
    EXPECT_EQ(run.code, 0) << run.ids;
}

}  // namespace
