// Bin percents of fitted curves against SciPy (scripts/oracles/fit_binpercents via
// fit_members.py), their sum against the percent members, the absent array, and the curve
// scale unicnst with its failures; cells from the real reader (tests/support/fit_cell.h).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "numeric/special.h"
#include "tests/support/fit_cell.h"
#include "tests/support/fit_fixtures.h"

namespace {

using capabtest::Step;
using qel::missing_value;

const char* data = "x\n1\n2\n2\n3\n5\n8\n";

using Member = void (*)(qel::ProcedureContext*, qel::PlotRequest*, qel::ClassCell*);
const Member members[8] = {qel::unimidn, qel::unimidl, qel::unimide, qel::unimidw, qel::unimidg, qel::unimidb, qel::unimidv, qel::unimidu};

struct Case {
    int code;
    double p[4];
    double first, width;
    int midpoints, first_index, bins;
};

qelhost::Session* bins_session = nullptr;

// Runs the member of `k` on a cell with its layout; the bin percents (empty: no array).
// With `refuse_array` the run pool refuses the member's request.
std::vector<double> percents(const Case& k, std::string* ids = nullptr, bool refuse_array = false)
{
    static bool refuse;
    refuse = refuse_array;
    static std::vector<double> out;
    static const Case* current;
    static bool had_array;
    out.clear();
    current = &k;
    had_array = false;
    auto run = capabtest::run(
        capabtest::library("fitbins", {{"d", data}}), "data=lib.d noprint; var x; histogram x / normal noplot;",
        [](Step& s) {
            auto cells = fitcell::prepare(s, {current->code}, {current->first, current->width, current->bins, current->first_index});
            ASSERT_EQ(cells.size(), 1u);
            s.context.current_request->endpoints = current->midpoints ? 0 : 1;
            qel::CurveRecord* curve = fitcell::select(cells[0], 0);
            for (int j = 0; j < 4; ++j) curve->parameters[j] = current->p[j];
            if (refuse) bins_session->add_pool_fault({4226, 1, false});
            members[current->code](&s.context, s.context.current_request, cells[0].cell);
            had_array = curve->bin_percents != nullptr;
            for (int j = -1; j <= current->bins; ++j) out.push_back(qel::curve_bin_percent(curve, j));
        },
        true, [](qelhost::Session& host) { bins_session = &host; });
    if (ids) *ids = run.ids;
    // every reader goes through the accessor: outside the bins it gives the missing value
    EXPECT_TRUE(std::isnan(out.front()) && std::isnan(out.back()));
    if (!had_array) return {};
    return std::vector<double>(out.begin() + 1, out.end() - 1);
}

std::vector<std::pair<Case, std::vector<double>>> fixture_cases()
{
    std::vector<std::pair<Case, std::vector<double>>> cases;
    for (const auto& r : fittest::read_csv("fit_binpercents.csv")) {
        Case k{std::stoi(r[0]),
               {std::stod(r[1]), std::stod(r[2]), std::stod(r[3]), std::stod(r[4])},
               std::stod(r[5]),
               std::stod(r[6]),
               std::stoi(r[7]),
               std::stoi(r[8]),
               0};
        if (cases.empty() || cases.back().first.code != k.code) cases.push_back({k, {}});
        cases.back().second.push_back(std::stod(r[10]));
        cases.back().first.bins = static_cast<int>(cases.back().second.size());
    }
    return cases;
}

TEST(FitBinPercents, EveryMemberAgainstScipy)
{
    const auto cases = fixture_cases();
    ASSERT_EQ(cases.size(), 8u);
    for (const auto& [k, expected] : cases) {
        const std::vector<double> got = percents(k);
        ASSERT_EQ(got.size(), expected.size()) << "code " << k.code;
        for (std::size_t j = 0; j < got.size(); ++j) EXPECT_NEAR(got[j], expected[j], 1e-13) << "code " << k.code << " bin " << j;
    }
}

// The same curve and bins at another origin and in another unit give the same percents:
// the support's ends are judged in the curve's own scale, not by a fraction of the
// threshold's size (at 1e9 that margin was 100 units, and every percent 0).
TEST(FitBinPercents, SameInAnyUnitAndAtAnyOrigin)
{
    for (const auto& [k, expected] : fixture_cases())
        for (double unit : {1e-9, 1e-3, 1e3})
            for (double origin : {0.0, 1e3, 1e6, 1e9}) {
                Case moved = k;
                moved.p[0] = (k.p[0] + origin) * unit;                  // the threshold, or the normal mean
                if (k.code == 1) moved.p[1] = k.p[1] + std::log(unit);  // the lognormal's zeta
                else moved.p[1] = k.p[1] * unit;
                moved.first = (k.first + origin) * unit;
                moved.width = k.width * unit;
                const std::vector<double> got = percents(moved);
                ASSERT_EQ(got.size(), expected.size()) << "code " << k.code;
                // the edges far from zero carry the rounding of their size
                const double tolerance = 1e-9 + 5e-14 * origin;
                for (std::size_t j = 0; j < got.size(); ++j)
                    EXPECT_NEAR(got[j], expected[j], tolerance)
                        << "code " << k.code << " unit " << unit << " origin " << origin << " bin " << j;
            }
}

// The bins together hold the fitted mass inside the histogram, by the percent members.
TEST(FitBinPercents, SumIsTheMassInsideTheHistogram)
{
    for (const auto& item : fixture_cases()) {
        const auto& k = item.first;
        if (k.code == 1 || k.code >= 6) continue;  // those percent members standardise otherwise
        const std::vector<double> got = percents(k);
        double sum = 0;
        for (double x : got) sum += x;
        const double e0 = (k.midpoints ? k.first - k.width / 2 : k.first) + k.width * k.first_index;
        const double e1 = e0 + k.width * k.bins;
        const double location = k.p[0], scale = k.p[1];
        const auto& p = qel::distribution_members[static_cast<std::size_t>(k.code)].p;
        auto z = [&](double x) { return k.code == 5 ? std::fmin((x - location) / scale, 1.0) : (x - location) / scale; };
        EXPECT_NEAR(sum, p(k.p, z(e1)) - p(k.p, z(e0)), 1e-12) << "code " << k.code;
    }
}

TEST(FitBinPercents, CurvesWithoutAnArrayReadAsMissing)
{
    // a normal curve without a spread
    EXPECT_TRUE(percents({0, {3, 0, 0, 0}, 1, 1, 1, 0, 5}).empty());
    EXPECT_TRUE(percents({0, {3, missing_value, 0, 0}, 1, 1, 1, 0, 5}).empty());
    // the run pool refuses the array: the memory message with its size
    std::string ids;
    EXPECT_TRUE(percents({2, {0, 1, 0, 0}, 0.5, 1, 1, 0, 6}, &ids, true).empty());
    EXPECT_TRUE(capabtest::has(ids, "1/10")) << ids;
    // a failing special function fills the array with missing values
    const std::vector<double> failed = percents({4, {0, 1, -1, 0}, 0.5, 1, 1, 0, 4});
    ASSERT_EQ(failed.size(), 4u);
    for (double x : failed) EXPECT_TRUE(std::isnan(x));
    // the edges of the first bins by hand: midpoint 10 with width 2 starts at 9
    const std::vector<double> exponential = percents({2, {0, 2, 0, 0}, 0, 2, 1, 0, 2});
    ASSERT_EQ(exponential.size(), 2u);
    EXPECT_NEAR(exponential[0], 100 * (1 - std::exp(-0.5)), 1e-13);  // [-1, 1]
    EXPECT_NEAR(exponential[1], 100 * (std::exp(-0.5) - std::exp(-1.5)), 1e-13);
}

// After the set-up, the N-th allocation of each kind of pool the curve routines use is
// refused in turn (and the N-th creation of the fitter's pool): messages, curves left
// without what failed, never a crash.
TEST(FitBinPercents, EveryAllocationOfTheCurveRoutinesRefusedInTurn)
{
    static qelhost::Session* session;
    static int refused;
    refused = 0;
    struct Kind {
        int kind;
        bool creation;
    };
    for (const Kind kind : {Kind{4226, false}, Kind{0x1002, false}, Kind{4096, false}, Kind{4096, true}}) {
        for (int nth = 1; nth <= 12; ++nth) {
            static Kind current_kind;
            static int current;
            current_kind = kind;
            current = nth;
            auto run = capabtest::run(
                capabtest::library("fitsweep", {{"d", data}}),
                "data=lib.d noprint; var x; histogram x / normal gamma kernel(c=sjpi 0.5 lower=0) noplot;",
                [](Step& s) {
                    auto cells = fitcell::prepare(s, {0, 4, 9, 9}, {1, 1, 9, 0});
                    ASSERT_EQ(cells.size(), 1u);
                    qel::ProcedureContext* c = &s.context;
                    qel::PlotRequest* r = c->current_request;
                    session->add_pool_fault({current_kind.kind, current, current_kind.creation});
                    double peak = 0;
                    fitcell::select(cells[0], 0);
                    if (qel::uninest(c, r, cells[0].cell, 0, 10, &peak) == 0) qel::unimidn(c, r, cells[0].cell);
                    fitcell::select(cells[0], 1);
                    if (qel::unigest(c, r, cells[0].cell, 0, 10, 0, &peak) == 0) qel::unimidg(c, r, cells[0].cell);
                    qel::unikern(c, cells[0].cell);
                    if (qel::unikdfx(c, cells[0].cell) == 0)
                        for (int i = 2; i < 4; ++i) qel::unikdfy(c, cells[0].cell, i);
                    for (int i = 0; i < 2; ++i) {
                        const qel::CurveRecord* curve = &cells[0].block->curves[i];
                        for (int j = 0; j < 9; ++j) {
                            const double x = qel::curve_bin_percent(curve, j);
                            EXPECT_TRUE(std::isnan(x) || (x >= 0 && x <= 100));
                        }
                    }
                },
                true, [](qelhost::Session& host) { session = &host; });
            if (capabtest::has(run.ids, "1/10")) ++refused;
        }
    }
    EXPECT_GE(refused, 3);  // the bin percents, the SJPI bins and the fitter's own requests
}

TEST(FitCurveScale, FactorsAndFailures)
{
    struct Scale {
        int code;
        double p[4];
        double normaliser;  // of a base of 1 (gamma: its logarithm)
        const char* ids;
        int result;
    };
    const double r2pi = 0.3989422804014327;
    const Scale cases[] = {
        {0, {3, 2, 0, 0}, r2pi / 2, "", 0},
        {1, {0, 1, 0.5, 0}, r2pi / 0.5, "", 0},
        {2, {0, 4, 0, 0}, 0.25, "", 0},
        {3, {0, 2, 3, 0}, 1.5, "", 0},
        {4, {0, 2, 3, 0}, -std::log(2.0) - std::lgamma(3.0), "", 0},
        {5, {0, 1, 2, 3}, 12, "", 0},
        {6, {0, 10, 1.3, 0.4}, 1.3 * r2pi / 10, "", 0},
        {7, {0, 2, 0.9, 0.3}, 0.9 * r2pi / 2, "", 0},
        {4, {0, 2, 1e-320, 0}, 0, "308/283 308/284", 1},
        {5, {0, 1, 1e-320, 2}, 0, "431/164", 1},
    };
    for (const Scale& k : cases) {
        static const Scale* current;
        static double factor, base;
        static int result;
        current = &k;
        auto run = capabtest::run(capabtest::library("fitscale", {{"d", data}}), "data=lib.d noprint; var x; histogram x / normal noplot;",
                                  [](Step& s) {
                                      auto cells = fitcell::prepare(s, {current->code}, {2, 0.5, 8, 0});
                                      ASSERT_EQ(cells.size(), 1u);
                                      qel::CurveRecord* curve = fitcell::select(cells[0], 0);
                                      for (int j = 0; j < 4; ++j) curve->parameters[j] = current->p[j];
                                      base = 0.5 * cells[0].block->height_scale * cells[0].record->n;
                                      factor = -1;
                                      result = qel::unicnst(&s.context, s.context.current_request, cells[0].cell, 0, &factor);
                                  });
        EXPECT_EQ(result, k.result) << "code " << k.code << " " << run.ids;
        EXPECT_NEAR(base, 50, 1e-13);  // percent scale: 100 x the bin width
        if (k.result == 0) {
            const double expected = k.code == 4 ? std::log(base) + k.normaliser : base * k.normaliser;
            EXPECT_NEAR(factor, expected, 1e-15 * std::fabs(expected) + 1e-15) << "code " << k.code;
        }
        if (*k.ids) {
            EXPECT_NE(run.ids.find(k.ids), std::string::npos) << run.ids;
        }
    }
    // with ALPHA= given only the second gamma message is written
    static int result;
    auto run = capabtest::run(capabtest::library("fitscale", {{"d", data}}),
                              "data=lib.d noprint; var x; histogram x / gamma(alpha=2) noplot;", [](Step& s) {
                                  auto cells = fitcell::prepare(s, {4});
                                  qel::CurveRecord* curve = fitcell::select(cells.at(0), 0);
                                  const double p[4] = {0, 1, 1e-320, 0};
                                  for (int j = 0; j < 4; ++j) curve->parameters[j] = p[j];
                                  double factor = 0;
                                  result = qel::unicnst(&s.context, s.context.current_request, cells[0].cell, 0, &factor);
                                  // a factor that would overflow fails without a message
                                  cells[0].block->height_scale = 1e307;
                                  const double q[4] = {0, 1, 2, 2};
                                  for (int j = 0; j < 4; ++j) curve->parameters[j] = q[j];
                                  curve->code = 5;
                                  EXPECT_EQ(qel::unicnst(&s.context, s.context.current_request, cells[0].cell, 0, &factor), 1);
                              });
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(capabtest::has(run.ids, "308/283")) << run.ids;
    EXPECT_TRUE(capabtest::has(run.ids, "308/284")) << run.ids;
    EXPECT_FALSE(capabtest::has(run.ids, "431/164")) << run.ids;
}

}  // namespace
