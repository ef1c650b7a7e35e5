// EDF goodness-of-fit tests of fitted curves: the statistics against R (ks.test and goftest,
// scripts/oracles/goodness_of_fit.R) and their p-values against an independent R lookup,
// the closed forms over ties against a per-observation loop, the lookup rules on worked
// cases, the exponential regressions against exact Kolmogorov quantiles (SciPy), and the
// driver's walk over the curves.
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capability/capability.h"
#include "numeric/gamma.h"
#include "numeric/test_control.h"
#include "tests/support/fit_cell.h"
#include "tests/support/fit_fixtures.h"
#include "tools/edf_sampling.h"
#include "univariate/edf.h"

namespace {

using capabtest::Step;
using qel::missing_value;

using Member = void (*)(qel::ProcedureContext*, qel::PlotRequest*, qel::ClassCell*);
const Member members[8] = {qel::uniedfn, qel::uniedfl, qel::uniedfe, qel::uniedfw, qel::uniedfg, qel::uniedfb, qel::uniedfv, qel::uniedfu};

// The data sets of the oracle script, as CSV text of one variable x.
std::string data_csv(const std::string& name)
{
    if (name == "widths") {
        std::string text = "x\n";
        for (const auto& row : fittest::read_csv("../e2e/data/widths.csv"))
            if (row.size() > 1 && !row[1].empty()) text += row[1] + "\n";
        return text;
    }
    static const std::map<std::string, std::string> small = {
        {"ties", "x\n1.2\n1.5\n1.5\n2.0\n2.0\n2.0\n2.7\n3.1\n3.1\n4.4\n5.0\n6.2\n"},
        {"three", "x\n2.1\n3.4\n5.9\n"},
        {"unit", "x\n0.12\n0.2\n0.2\n0.31\n0.35\n0.42\n0.5\n0.51\n0.63\n0.7\n0.77\n0.9\n"},
    };
    return small.at(name);
}

struct CurveCase {
    std::string data;
    int code;
    double p[4];
    int estimated[4];
};

struct Tested {
    qel::FitRow row{};
    std::string ids;
    bool ran = false;
};

// Runs the member of the case's code on the one cell of its data, with the curve's
// parameters and estimated flags set as a fit would leave them.
Tested run_member(const CurveCase& k)
{
    static const CurveCase* current;
    static Tested out;
    current = &k;
    out = Tested{};
    auto run = capabtest::run(capabtest::library("gof", {{"d", data_csv(k.data)}}),
                              "data=lib.d noprint; var x; histogram x / normal noplot;", [](Step& s) {
                                  auto cells = fitcell::prepare(s, {current->code});
                                  ASSERT_EQ(cells.size(), 1u);
                                  qel::CurveRecord* curve = fitcell::select(cells[0], 0);
                                  for (int j = 0; j < 4; ++j) {
                                      curve->parameters[j] = current->p[j];
                                      curve->estimated[j] = static_cast<std::uint8_t>(current->estimated[j]);
                                  }
                                  curve->ready = 1;
                                  members[current->code](&s.context, s.context.current_request, cells[0].cell);
                                  out.row = curve->fit;
                                  out.ran = true;
                              });
    out.ids = run.ids;
    return out;
}

double field(const std::string& s) { return s == "NA" ? missing_value : std::stod(s); }

void expect_value(double got, double expected, double tolerance, bool relative, const std::string& what)
{
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << what << " got " << got;
        return;
    }
    const double scale = relative ? std::fabs(expected) : 1;
    EXPECT_NEAR(got, expected, tolerance * scale) << what;
}

TEST(EdfMembers, StatisticsAndPValuesAgainstR)
{
    const auto rows = fittest::read_csv("goodness_of_fit.csv");
    ASSERT_GE(rows.size(), 20u);
    for (const auto& r : rows) {
        const std::string id = r[0];
        CurveCase k{r[1],
                    std::stoi(r[2]),
                    {field(r[3]), field(r[4]), field(r[5]), field(r[6])},
                    {std::stoi(r[7]), std::stoi(r[8]), std::stoi(r[9]), std::stoi(r[10])}};
        const Tested t = run_member(k);
        ASSERT_TRUE(t.ran) << id;
        const qel::FitRow& row = t.row;
        const double pd = field(r[15]), pw = field(r[16]), pa = field(r[17]);
        // a statistic without a p-value is not reported
        expect_value(row.d, std::isnan(pd) ? missing_value : field(r[12]), 1e-10, true, id + " D");
        expect_value(row.w2, std::isnan(pw) ? missing_value : field(r[13]), 1e-10, true, id + " W2");
        expect_value(row.a2, std::isnan(pa) ? missing_value : field(r[14]), 1e-10, true, id + " A2");
        expect_value(row.d_p, pd, 1e-12, false, id + " p D");
        expect_value(row.w2_p, pw, 1e-12, false, id + " p W2");
        expect_value(row.a2_p, pa, 1e-12, false, id + " p A2");
        if (k.code != 0) {  // the normal member's prefixes come from zuninrm, tested there
            EXPECT_EQ(row.prefixes[2], r[18][0]) << id << " D prefix";
            EXPECT_EQ(row.prefixes[1], r[19][0]) << id << " W2 prefix";
            EXPECT_EQ(row.prefixes[0], r[20][0]) << id << " A2 prefix";
        }
        EXPECT_EQ(row.d_unavailable, std::isnan(pd) ? 1 : 0) << id;
        EXPECT_EQ(row.tests_available, std::isnan(pd) && std::isnan(pw) && std::isnan(pa) ? 0 : 1) << id;
        // case 0 with fewer than five observations says the A2 test needs more
        EXPECT_EQ(capabtest::has(t.ids, "431/129"), r[11] == "3") << id << ": " << t.ids;
        EXPECT_FALSE(capabtest::has(t.ids, "1/21")) << id;
    }
}

// The closed forms over a run of tied ranks give the per-observation sums.
TEST(EdfStatistics, TiedRunsEqualPerObservationSums)
{
    const std::vector<double> values = {0.3, 0.3, 0.3, 0.8, 1.1, 1.1, 2.0, 2.0, 2.0, 2.0, 3.5, 4.2, 4.2, 7.9};
    const double p[4] = {0, 1.7, 1.6, missing_value};  // gamma theta 0, sigma 1.7, alpha 1.6
    // the sample as a value list with frequencies
    fittest::ValueList list(values);
    qel::EdfSample sample;
    sample.head = list.head();
    sample.n = static_cast<double>(values.size());
    const qel::EdfStatistics s = qel::edf_statistics(qel::code_gamma, p, sample);
    ASSERT_EQ(s.status, 0);
    const double n = sample.n;
    double d = 0, w = 0, a = 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const double i = static_cast<double>(k + 1);
        double P, Q, density;
        ASSERT_EQ(qel::zigamma(values[k] / p[1], p[2], &P, &Q, &density), 0);
        d = std::fmax(d, std::fmax(i / n - P, P - (i - 1) / n));
        w += (P - (2 * i - 1) / (2 * n)) * (P - (2 * i - 1) / (2 * n));
        a += (2 * i - 1) * std::log(P) + (2 * n + 1 - 2 * i) * std::log(Q);
    }
    EXPECT_NEAR(s.d, d, 1e-13 * d);
    EXPECT_NEAR(s.w2, w + 1 / (12 * n), 1e-13 * s.w2);
    EXPECT_NEAR(s.a2, -n - a / n, 1e-13 * s.a2);
}

// Worked by hand: exact hits, midpoints, below the first and above the last value.
TEST(EdfLookup, TableAndRegressionRules)
{
    const double crit[4] = {1.0, 2.0, 3.0, 5.0};
    const double levels[4] = {0.25, 0.1, 0.05, 0.01};
    struct Row {
        double t, p;
        char q;
    };
    const Row table_rows[] = {{0.5, 0.25, '>'}, {1.0, 0.25, ' '}, {1.5, 0.175, ' '}, {2.0, 0.1, ' '},
                              {4.0, 0.03, ' '}, {5.0, 0.01, ' '}, {5.5, 0.01, '<'}};
    for (const Row& r : table_rows) {
        double p = -1;
        char q = 'x';
        qel::edf_table_p(r.t, crit, levels, 4, &p, &q);
        EXPECT_NEAR(p, r.p, 1e-15) << r.t;
        EXPECT_EQ(q, r.q) << r.t;
    }
    // eleven regression values 1..11: below c0 0.5 '>', below c1 0.25 '>', c1 itself 0.25
    double c[11];
    for (int k = 0; k < 11; ++k) c[k] = k + 1;
    const Row regression_rows[] = {{0.5, 0.5, '>'},    {1.0, 0.25, '>'},  {1.9, 0.25, '>'},
                                   {2.0, 0.25, ' '},   {2.5, 0.225, ' '}, {10.5, 0.0025 + 0.5 * (0.001 - 0.0025), ' '},
                                   {11.0, 0.001, ' '}, {11.5, 0.001, '<'}};
    for (const Row& r : regression_rows) {
        double p = -1;
        char q = 'x';
        qel::edf_regression_p(r.t, c, &p, &q);
        EXPECT_NEAR(p, r.p, 1e-15) << r.t;
        EXPECT_EQ(q, r.q) << r.t;
    }
}

// Exponential case 1 is exact: the rest after the first value is a case-0 sample, so the
// D regression must give the Kolmogorov quantiles (SciPy kstwo) of the tested sample size.
TEST(EdfRegression, ExponentialCaseOneMatchesExactKolmogorov)
{
    const double p[4] = {0, 1, missing_value, missing_value};
    int checked = 0;
    for (const auto& r : fittest::read_csv("edf_kstwo.csv")) {
        const double n = std::stod(r[0]);
        const int level = std::stoi(r[1]);
        const double exact = std::stod(r[2]);  // sqrt(n) times the upper quantile of D
        double c[11];
        ASSERT_TRUE(qel::edf_regression_critical(qel::code_exponential, 1, 0, n, p, c)) << n;
        // the published fit is within 0.6% everywhere from n = 8, and within 0.2% at the
        // level whose coefficient lost a digit in print (as printed it is 3-5% high); 0.25% at n = 500
        const double tolerance = level == 8 ? 0.0025 : 0.006;
        EXPECT_NEAR(c[level], exact, tolerance * exact) << "n " << n << " level " << qel::regression_levels[level];
        ++checked;
    }
    EXPECT_GE(checked, 50);
}

// Critical values that cannot be searched (not increasing) give no p-value.
TEST(EdfRegression, IncreasingCriticalValuesForExponentialTables)
{
    const double p[4] = {0, 1, missing_value, missing_value};
    for (int edf_case = 1; edf_case <= 3; ++edf_case)
        for (int statistic = 0; statistic < 3; ++statistic)
            for (double n : {5.0, 6.0, 8.0, 10.0, 20.0, 100.0, 1000.0, 1e6}) {
                double c[11];
                EXPECT_TRUE(qel::edf_regression_critical(qel::code_exponential, edf_case, statistic, n, p, c))
                    << "case " << edf_case << " statistic " << statistic << " n " << n;
            }
}

}  // namespace

namespace {

struct ChiCase {
    std::string id;
    int code;
    double p[4];
    int estimated[4];
    double first, width;
    int bins;
    std::vector<double> counts;
    double chisq, df, p_value;
};

std::vector<ChiCase> chi_cases()
{
    std::vector<ChiCase> cases;
    for (const auto& r : fittest::read_csv("goodness_chisq.csv")) {
        ChiCase k{r[0],
                  std::stoi(r[1]),
                  {field(r[2]), field(r[3]), field(r[4]), field(r[5])},
                  {std::stoi(r[6]), std::stoi(r[7]), std::stoi(r[8]), std::stoi(r[9])},
                  std::stod(r[10]),
                  std::stod(r[11]),
                  std::stoi(r[12]),
                  {},
                  field(r[14]),
                  field(r[15]),
                  field(r[16])};
        std::stringstream s(r[13]);
        std::string c;
        while (std::getline(s, c, ';')) k.counts.push_back(std::stod(c));
        cases.push_back(k);
    }
    return cases;
}

// The EDF member (which makes the bin percents) and then the dispatch, on the widths with
// the case's bars drawn on the vertical scale `scale` (0 percent, 1 count, 2 proportion).
qel::FitRow run_chi(const ChiCase& k, int scale, std::string* ids = nullptr)
{
    static const ChiCase* current;
    static int current_scale;
    static qel::FitRow out;
    current = &k;
    current_scale = scale;
    out = qel::FitRow{};
    auto run = capabtest::run(
        capabtest::library("gofchi", {{"d", data_csv("widths")}}), "data=lib.d noprint; var x; histogram x / normal noplot;", [](Step& s) {
            s.context.plot_requests[0].vertical_scale = current_scale;
            auto cells = fitcell::prepare(s, {current->code}, {current->first, current->width, current->bins, 0});
            ASSERT_EQ(cells.size(), 1u);
            qel::CellBlock* block = cells[0].block;
            block->bins = static_cast<double*>(qel::vmalcp_handler(s.context.run_pool, sizeof(double) * current->bins, 0x2002));
            for (int i = 0; i < current->bins; ++i) block->bins[i] = current->counts[i] * block->height_scale;
            qel::CurveRecord* curve = fitcell::select(cells[0], 0);
            for (int j = 0; j < 4; ++j) {
                curve->parameters[j] = current->p[j];
                curve->estimated[j] = static_cast<std::uint8_t>(current->estimated[j]);
            }
            curve->ready = 1;
            s.context.current_request->total_count = 58;
            ASSERT_EQ(qel::capgof(&s.capability), 0);
            EXPECT_EQ(block->current_curve, block->curve_count);
            out = curve->fit;
        });
    if (ids) *ids = run.ids;
    return out;
}

TEST(ChiSquare, EveryFamilyAgainstR)
{
    const auto cases = chi_cases();
    ASSERT_GE(cases.size(), 7u);
    for (const ChiCase& k : cases) {
        const qel::FitRow row = run_chi(k, 1);
        expect_value(row.chi_square, k.chisq, 1e-12, true, k.id + " chi-square");
        EXPECT_EQ(row.df, k.df) << k.id;
        expect_value(row.chi_square_p, k.p_value, 1e-12, false, k.id + " p");
        // the bin layout: midpoints of the cell's first and last bins
        EXPECT_EQ(row.bin_width, k.width) << k.id;
        EXPECT_EQ(row.first_bin_point, k.first) << k.id;
        EXPECT_DOUBLE_EQ(row.last_bin_point, k.first + k.width * (k.bins - 1)) << k.id;
    }
}

// Percent, count and proportion bars give one statistic.
TEST(ChiSquare, SameForEveryVerticalScale)
{
    const auto cases = chi_cases();
    for (const ChiCase& k : {cases[1], cases[5]}) {
        const double count = run_chi(k, 1).chi_square;
        EXPECT_NEAR(run_chi(k, 0).chi_square, count, 1e-12 * count) << k.id;
        EXPECT_NEAR(run_chi(k, 2).chi_square, count, 1e-12 * count) << k.id;
    }
}

// A curve without bin percents, or with a missing one, gets no chi-square: the sum must not
// come out empty or short as if the curve fitted perfectly. A curve far from the data keeps
// every bin that holds observations in the sum however little it expects there, as Pearson's
// sum in R does (a huge statistic, p 0); one that gives them no probability at all has no
// test, and the row counts the observations left without one.
TEST(ChiSquare, MissingBinPercentsGiveNoTest)
{
    static qel::FitRow rows[4];
    capabtest::run(capabtest::library("gofchimiss", {{"d", data_csv("widths")}}), "data=lib.d noprint; var x; histogram x / normal noplot;",
                   [](Step& s) {
                       s.context.plot_requests[0].vertical_scale = 1;
                       auto cells = fitcell::prepare(s, {qel::code_gamma}, {3, 2, 10, 0});
                       ASSERT_EQ(cells.size(), 1u);
                       qel::CellBlock* block = cells[0].block;
                       block->bins = static_cast<double*>(qel::vmalcp_handler(s.context.run_pool, sizeof(double) * 10, 0x2002));
                       for (int i = 0; i < 10; ++i) block->bins[i] = 5;
                       qel::CurveRecord* curve = fitcell::select(cells[0], 0);
                       const double p[4] = {1.5, 2, 3, missing_value};
                       for (int j = 0; j < 4; ++j) curve->parameters[j] = p[j];
                       curve->estimated[1] = curve->estimated[2] = 1;
                       curve->ready = 1;
                       qel::capgx2(&s.capability, curve, cells[0].cell);  // no array
                       rows[0] = curve->fit;
                       double percents[10];
                       for (double& v : percents) v = 10;
                       percents[4] = missing_value;
                       curve->bin_percents = percents;
                       curve->bin_percent_count = 10;
                       qel::capgx2(&s.capability, curve, cells[0].cell);
                       rows[1] = curve->fit;
                       for (double& v : percents) v = 1e-7;  // proportions of 1e-9
                       qel::capgx2(&s.capability, curve, cells[0].cell);
                       rows[2] = curve->fit;
                       for (double& v : percents) v = 0;
                       qel::capgx2(&s.capability, curve, cells[0].cell);
                       rows[3] = curve->fit;
                       curve->bin_percents = nullptr;
                   });
    for (const qel::FitRow& row : {rows[0], rows[1], rows[3]}) {
        EXPECT_TRUE(std::isnan(row.chi_square));
        EXPECT_TRUE(std::isnan(row.chi_square_p));
    }
    EXPECT_EQ(rows[0].observations_without_probability, 0);
    EXPECT_EQ(rows[1].observations_without_probability, 0);
    // ten bins of 5 observations, each expected to hold 1e-9 of them: about 10 x 25 / 1e-9 / n
    EXPECT_GT(rows[2].chi_square, 1e9);
    EXPECT_EQ(rows[2].chi_square_p, 0);
    EXPECT_EQ(rows[2].df, 7);
    EXPECT_EQ(rows[2].observations_without_probability, 0);
    EXPECT_EQ(rows[3].observations_without_probability, 50);
}

// Too few bins for the estimated parameters: chi-square and p missing, df kept or missing
// by distribution.
TEST(ChiSquare, DegreesOfFreedomTable)
{
    const auto cases = chi_cases();
    struct Row {
        int source;  // fixture case whose curve is used
        int bins;
        double df;  // stored df; NaN missing
    };
    const Row rows[] = {
        {0, 2, missing_value},  // normal, both estimated: -1 not stored
        {4, 2, -1},             // Weibull with the threshold fixed: -1 stored
        {6, 2, missing_value},  // beta: not stored
        {5, 3, 0},              // gamma: 0 stored, no test
    };
    for (const Row& r : rows) {
        ChiCase k = cases[static_cast<std::size_t>(r.source)];
        k.bins = r.bins;
        k.first = 6;
        k.width = 8;
        k.counts.assign(static_cast<std::size_t>(r.bins), 58.0 / r.bins);
        const qel::FitRow row = run_chi(k, 1);
        EXPECT_TRUE(std::isnan(row.chi_square)) << k.id;
        EXPECT_TRUE(std::isnan(row.chi_square_p)) << k.id;
        if (std::isnan(r.df)) EXPECT_TRUE(std::isnan(row.df)) << k.id;
        else EXPECT_EQ(row.df, r.df) << k.id;
    }
}

}  // namespace

namespace {

// Refusals: each row a curve on a small sample, what stays missing and what is logged.
TEST(EdfMembers, RefusalsAndTheirMessages)
{
    const std::string eight = "x\n1.1\n1.9\n2.3\n2.8\n3.5\n4.1\n5.2\n7.7\n";
    const std::string four = "x\n1.1\n1.9\n2.3\n2.8\n";
    const std::string at_theta = "x\n2\n2\n2\n";
    struct Row {
        const char* what;
        std::string data;
        CurveCase curve;
        const char* message;  // expected message id, or "" for none
    };
    const Row rows[] = {
        {"gamma shape below 1, estimated", eight, {"", 4, {0, 1.5, 0.8, missing_value}, {0, 1, 1, 0}}, ""},
        {"gamma with 8 observations", eight, {"", 4, {0, 1.5, 2, missing_value}, {0, 1, 1, 0}}, "189/336"},
        {"Weibull with 8 observations", eight, {"", 3, {0.5, 3, 2.5, missing_value}, {1, 1, 1, 0}}, "189/336"},
        {"lognormal with 8 observations", eight, {"", 1, {0.5, 1, 0.5, missing_value}, {1, 1, 1, 0}}, "189/336"},
        {"beta with 8 observations", eight, {"", 5, {0, 10, 2, 4}, {0, 0, 1, 1}}, "189/336"},
        {"beta with a shape of 5 or more", eight, {"", 5, {0, 10, 2, 6}, {0, 0, 1, 1}}, ""},
        {"beta with an estimated scale", eight, {"", 5, {0, 10, 2, 4}, {0, 1, 1, 1}}, ""},
        {"exponential scale estimated, 4 observations", four, {"", 2, {0, 2, missing_value, missing_value}, {0, 1, 0, 0}}, ""},
        {"exponential, every value at the threshold", at_theta, {"", 2, {2, 1, missing_value, missing_value}, {0, 1, 0, 0}}, ""},
        // the incomplete gamma fails below the threshold: no statistic over part of the sample
        {"gamma CDF failing at an observation", eight, {"", 4, {2, 1, 2, missing_value}, {0, 0, 0, 0}}, "431/128"},
    };
    for (const Row& r : rows) {
        const CurveCase& k = r.curve;
        const Tested t = [&] {
            static const Row* current;
            current = &r;
            static Tested out;
            out = Tested{};
            auto run = capabtest::run(capabtest::library("gofref", {{"d", r.data}}),
                                      "data=lib.d noprint; var x; histogram x / normal noplot;", [](Step& s) {
                                          auto cells = fitcell::prepare(s, {current->curve.code});
                                          ASSERT_EQ(cells.size(), 1u);
                                          qel::CurveRecord* curve = fitcell::select(cells[0], 0);
                                          for (int j = 0; j < 4; ++j) {
                                              curve->parameters[j] = current->curve.p[j];
                                              curve->estimated[j] = static_cast<std::uint8_t>(current->curve.estimated[j]);
                                          }
                                          curve->ready = 1;
                                          members[current->curve.code](&s.context, s.context.current_request, cells[0].cell);
                                          out.row = curve->fit;
                                          out.ran = true;
                                      });
            out.ids = run.ids;
            return out;
        }();
        ASSERT_TRUE(t.ran) << r.what;
        for (double v : {t.row.d, t.row.w2, t.row.a2, t.row.d_p, t.row.w2_p, t.row.a2_p}) EXPECT_TRUE(std::isnan(v)) << r.what;
        EXPECT_EQ(t.row.tests_available, 0) << r.what;
        EXPECT_EQ(t.row.d_unavailable, 1) << r.what;
        for (char q : t.row.prefixes) EXPECT_EQ(q, ' ') << r.what;
        for (const char* id : {"189/336", "431/128"})
            EXPECT_EQ(capabtest::has(t.ids, id), std::string(r.message) == id) << r.what << ": " << t.ids;
        EXPECT_FALSE(capabtest::has(t.ids, "1/21")) << r.what << ": " << t.ids;
        EXPECT_EQ(t.row.location, k.p[0]) << r.what;
    }
}

// An exponential curve with a given threshold leaves out the first value only when it lies
// on the threshold, within 1e-7 of the curve's scale: the same statistics in any unit (in
// units of 1e-18 every value was taken to lie on a threshold one unit below it).
TEST(EdfMembers, GivenExponentialThresholdInAnyUnit)
{
    auto data = [](double unit) {
        std::string text = "x\n";
        for (double v : {1.5, 2.0, 2.5, 3.5, 5.0, 8.0}) {
            char line[40];
            std::snprintf(line, sizeof line, "%.17g\n", v * unit);
            text += line;
        }
        return text;
    };
    // the exponential member on data in the unit `unit`, theta = 1 and sigma = 2 given
    auto run = [&](double unit) {
        static double p[2];
        static Tested out;
        p[0] = unit;
        p[1] = 2 * unit;
        out = Tested{};
        capabtest::run(capabtest::library("gofunit", {{"d", data(unit)}}), "data=lib.d noprint; var x; histogram x / normal noplot;",
                       [](Step& s) {
                           auto cells = fitcell::prepare(s, {qel::code_exponential});
                           ASSERT_EQ(cells.size(), 1u);
                           qel::CurveRecord* curve = fitcell::select(cells[0], 0);
                           curve->parameters[0] = p[0];
                           curve->parameters[1] = p[1];
                           for (int j = 0; j < 4; ++j) curve->estimated[j] = 0;
                           curve->ready = 1;
                           qel::uniedfe(&s.context, s.context.current_request, cells[0].cell);
                           out.row = curve->fit;
                           out.ran = true;
                       });
        return out;
    };
    const Tested base = run(1);
    ASSERT_TRUE(base.ran);
    ASSERT_FALSE(std::isnan(base.row.d));
    for (double unit : {1e-18, 1e-9, 1e9}) {
        const Tested t = run(unit);
        ASSERT_TRUE(t.ran) << unit;
        EXPECT_NEAR(t.row.d, base.row.d, 1e-12) << unit;
        EXPECT_NEAR(t.row.a2, base.row.a2, 1e-12) << unit;
    }
}

// The driver tests fitted parametric curves only; Johnson curves get no tests; the
// current-curve index ends at the count.
TEST(GoodnessOfFitDriver, WalksFittedCurvesOnly)
{
    static qel::FitRow rows[4];
    static bool had_percents[4];
    static int index_after = -1;
    auto run = capabtest::run(
        capabtest::library("gofwalk", {{"d", data_csv("widths")}}), "data=lib.d noprint; var x; histogram x / normal noplot;", [](Step& s) {
            auto cells = fitcell::prepare(s, {qel::code_exponential, qel::code_gamma, qel::code_johnson_su, qel::code_kernel});
            ASSERT_EQ(cells.size(), 1u);
            qel::CurveRecord* c = cells[0].block->curves;
            const double p[3][4] = {{1.5, 6, missing_value, missing_value}, {1.5, 2, 3, missing_value}, {8, 3, 1.5, -0.5}};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 4; ++j) c[i].parameters[j] = p[i][j];
            c[0].ready = 1;  // the gamma (curve 1) was not fitted
            c[2].ready = 1;
            c[3].ready = 1;
            s.context.current_request->total_count = 58;
            qel::unigof2(&s.context, s.context.current_request, cells[0].cell);
            index_after = cells[0].block->current_curve;
            for (int i = 0; i < 4; ++i) {
                rows[i] = c[i].fit;
                had_percents[i] = c[i].bin_percents != nullptr;
            }
        });
    EXPECT_EQ(index_after, 4);
    EXPECT_FALSE(std::isnan(rows[0].d_p));  // tested
    EXPECT_TRUE(had_percents[0]);
    EXPECT_EQ(rows[1].d, 0);  // untouched: not fitted
    EXPECT_FALSE(had_percents[1]);
    EXPECT_EQ(rows[2].tests_available, 0);  // Johnson SU: no tests, but its bin percents
    EXPECT_EQ(rows[2].shape2, -0.5);
    EXPECT_TRUE(had_percents[2]);
    EXPECT_FALSE(had_percents[3]);  // kernel
    EXPECT_EQ(rows[0].mean, 7.5);
    EXPECT_EQ(rows[0].standard_deviation, 6);
    EXPECT_TRUE(std::isnan(rows[0].shape1));
}

}  // namespace

namespace {

// Empirical size: null samples of every regression table's distribution, fitted as the
// table's case says and tested by the real member, reject at 5% and 10% (and for the last
// points 1%) about as often as they should (within three binomial standard errors).
// scripts/edf-size.py runs the full grid of the threshold cases through the procedure.
TEST(EdfRegression, EmpiricalSizeOfEveryTable)
{
    struct Point {
        int code, edf_case;
        double n, s1, s2;
        bool one_percent = false;
    };
    std::vector<Point> points;
    const auto two = [&](int code, int edf_case, double a1, double b1, double a2, double b2) {
        points.push_back({code, edf_case, 50, a1, b1});
        points.push_back({code, edf_case, 150, a2, b2});
    };
    for (int c = 1; c <= 3; ++c) two(qel::code_exponential, c, 0, 0, 0, 0);
    for (int c = 1; c <= 5; ++c) two(qel::code_gamma, c, 2, 0, 6, 0);
    for (int c : {4, 5, 7}) two(qel::code_weibull, c, 5, 0, 7, 0);
    for (int c = 4; c <= 7; ++c) two(qel::code_lognormal, c, 0.5, 0, 1.5, 0);
    two(qel::code_beta, 3, 1.5, 3, 0.75, 2);
    // (after the others, whose seeds stay as they were) the tables of gamma cases 6 and 7 and
    // Weibull case 6 serve only part of the (n, shape) plane: points well inside it, so that
    // nearly every fitted shape is tested
    two(qel::code_gamma, 6, 4, 0, 6, 0);
    points.push_back({qel::code_gamma, 7, 150, 4, 0});
    points.push_back({qel::code_gamma, 7, 200, 5, 0});
    two(qel::code_weibull, 6, 5, 0, 7, 0);
    // small samples of the threshold cases, inside the region where they have p-values
    points.push_back({qel::code_gamma, 6, 15, 3, 0, true});
    points.push_back({qel::code_gamma, 7, 75, 4, 0, true});
    points.push_back({qel::code_weibull, 6, 12, 3.5, 0, true});
    static const std::vector<Point>* all;
    all = &points;
    static std::vector<std::string> failures;
    failures.clear();
    capabtest::run(
        capabtest::library("gofsize", {{"d", data_csv("widths")}}), "data=lib.d noprint; var x; histogram x / normal noplot;", [](Step& s) {
            auto cells = fitcell::prepare(s, {1, 2, 3, 4, 5});
            ASSERT_EQ(cells.size(), 1u);
            qel::VariableWorkRecord* record = cells[0].record;
            // A point outside its band on 2,000 samples is drawn on with 20,000 more from
            // another seed (as scripts/edf-size.py does): with some ninety shares tested, one
            // of them leaves a three-standard-error band now and then by chance alone, and
            // the larger draw holds it to a band three times narrower.
            constexpr int samples = 2000, recheck_samples = 20000;
            struct Shares {
                int tested = 0, with_p[3] = {}, reject01[3] = {}, reject05[3] = {}, reject10[3] = {};
            };
            const auto draw = [&](const Point& pt, std::uint64_t seed, int count) {
                Shares sh;
                double truth[4];
                bool estimate[4];
                edfsampling::case_parameters(pt.code, pt.edf_case, pt.s1, pt.s2, truth, estimate);
                edfsampling::Random random(seed);
                std::vector<double> x(static_cast<std::size_t>(pt.n));
                std::vector<qel::ValueNode> nodes(x.size());
                for (int r = 0; r < count; ++r) {
                    double fitted[4];
                    if (!edfsampling::draw_and_fit(random, pt.code, pt.n, truth, estimate, x, nodes, fitted)) continue;
                    record->value_tree = &nodes[0];
                    record->distinct_values = static_cast<int>(pt.n);
                    record->n = pt.n;
                    qel::CurveRecord* curve = fitcell::select(cells[0], pt.code - 1);
                    for (int j = 0; j < 4; ++j) {
                        curve->parameters[j] = fitted[j];
                        curve->estimated[j] = estimate[j] ? 1 : 0;
                    }
                    members[pt.code](&s.context, s.context.current_request, cells[0].cell);
                    const qel::FitRow& row = curve->fit;
                    const double p[3] = {row.d_p, row.w2_p, row.a2_p};
                    const char q[3] = {row.prefixes[2], row.prefixes[1], row.prefixes[0]};
                    ++sh.tested;
                    for (int t = 0; t < 3; ++t) {
                        if (std::isnan(p[t])) continue;
                        ++sh.with_p[t];
                        if (q[t] != '>' && p[t] <= 0.01) ++sh.reject01[t];
                        if (q[t] != '>' && p[t] <= 0.05) ++sh.reject05[t];
                        if (q[t] != '>' && p[t] <= 0.10) ++sh.reject10[t];
                    }
                }
                return sh;
            };
            const auto outside = [](const Shares& sh, int t, double level) {
                const int rejected = level == 0.01 ? sh.reject01[t] : level == 0.05 ? sh.reject05[t] : sh.reject10[t];
                const double rate = rejected / static_cast<double>(sh.with_p[t]);
                const double se = std::sqrt(level * (1 - level) / sh.with_p[t]);
                return std::fabs(rate - level) > 3 * se ? rate : -1.0;
            };
            for (std::size_t k = 0; k < all->size(); ++k) {
                const Point& pt = (*all)[k];
                const Shares sh = draw(pt, 20251215 + 1000 * static_cast<std::uint64_t>(k), samples);
                std::ostringstream where;
                where << "code " << pt.code << " case " << pt.edf_case << " n " << pt.n << " shapes " << pt.s1 << " " << pt.s2;
                if (sh.tested < samples * 0.95) failures.push_back(where.str() + ": too many failed fits");
                Shares more;  // drawn only for a point outside its band
                for (int t = 0; t < 3; ++t)
                    for (double level : {0.01, 0.05, 0.10}) {
                        if (level == 0.01 && !pt.one_percent) continue;
                        // a sample whose fitted shape lies outside the tables' range, or for the
                        // threshold cases outside the region they serve, has no test
                        if (sh.with_p[t] < samples / 2) {
                            failures.push_back(where.str() + ": few p-values");
                            continue;
                        }
                        if (outside(sh, t, level) < 0) continue;
                        if (more.tested == 0) more = draw(pt, 7700000000 + 1000 * static_cast<std::uint64_t>(k), recheck_samples);
                        if (more.with_p[t] < recheck_samples / 2) {
                            failures.push_back(where.str() + ": few p-values in the larger draw");
                            continue;
                        }
                        const double rate = outside(more, t, level);
                        if (rate >= 0)
                            failures.push_back(where.str() + " statistic " + std::to_string(t) + " level " + std::to_string(level) +
                                               ": rate " + std::to_string(rate) + " on " + std::to_string(recheck_samples) + " samples");
                    }
            }
        });
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace

namespace {

// The gamma member on `count` values with a curve whose three parameters count as estimated
// (theta 1.2, sigma 0.5, alpha `shape`, 3 unless given); a positive `failing_call` makes that call of the incomplete
// gamma fail. The step's run and the curve's FitRow.
struct GammaMemberRun {
    capabtest::StepRun run;
    qel::FitRow row;
};

// Pool creations and requests of the fits' pool kind made during the member.
struct MemberCounts {
    long creations = 0, requests = 0;
};

// The pool kind of the fits and of the bootstrap's own pool.
constexpr int fit_pool_kind = 4096;

// `fault`, when its nth is positive, is set as the member begins (its nth counted from there).
GammaMemberRun run_gamma_member(int count, long failing_call, double shape = 3, qelhost::PoolFault fault = {fit_pool_kind, 0, false},
                                MemberCounts* counts = nullptr)
{
    std::string text = "x\n";
    for (int i = 1; i <= count; ++i) text += std::to_string(2 + 3 * std::sqrt(i / (count + 1.0)) + 0.01 * (i % 7)) + "\n";
    static qel::FitRow row;
    static long failing;
    static double alpha;
    static qelhost::PoolFault member_fault;
    static qelhost::Session* session;
    static long creations, requests;
    row = qel::FitRow{};
    failing = failing_call;
    alpha = shape;
    member_fault = fault;
    const auto counted = [](const std::map<int, long>& counts) {
        const auto it = counts.find(fit_pool_kind);
        return it == counts.end() ? 0L : it->second;
    };
    auto run = capabtest::run(
        capabtest::library("gofgamma", {{"d", text}}), "data=lib.d noprint; var x; histogram x / normal noplot;",
        [counted](Step& s) {
            auto cells = fitcell::prepare(s, {qel::code_gamma});
            ASSERT_EQ(cells.size(), 1u);
            qel::CurveRecord* curve = fitcell::select(cells[0], 0);
            const double p[4] = {1.2, 0.5, alpha, missing_value};
            for (int j = 0; j < 4; ++j) {
                curve->parameters[j] = p[j];
                curve->estimated[j] = j < 3 ? 1 : 0;
            }
            curve->ready = 1;
            qel::numeric_test_control().zigamma_failure_countdown = failing;
            if (member_fault.nth > 0) session->add_pool_fault(member_fault);
            creations = counted(session->creation_counts());
            requests = counted(session->request_counts());
            members[qel::code_gamma](&s.context, s.context.current_request, cells[0].cell);
            creations = counted(session->creation_counts()) - creations;
            requests = counted(session->request_counts()) - requests;
            qel::numeric_test_control().zigamma_failure_countdown = 0;
            row = curve->fit;
        },
        true, [](qelhost::Session& host) { session = &host; });
    if (counts) *counts = {creations, requests};
    return {std::move(run), row};
}

// Gamma and Weibull cases 6 and 7 have critical values given the fitted shape wherever
// enough of the simulated null samples whose fit succeeded have such a fitted shape at such a
// size (univariate/edf_regressions_report.txt gives the count of every cell), however many
// fits fail there: inside, eleven increasing values; outside, none, and the member takes its
// p-values from a parametric bootstrap with a note. The points lie well inside or outside.
TEST(EdfRegression, RegionTablesServeWhereTheirCellsHold)
{
    struct Row {
        int code, edf_case;
        double n, shape;
        bool served;
    };
    const Row rows[] = {
        {qel::code_gamma, 6, 12, 4, true},       // few fits fail
        {qel::code_gamma, 6, 25, 1.7, true},     // 7% fail at alpha 1.5
        {qel::code_gamma, 6, 20, 1.2, false},    // its cells would not keep the size of the tests
        {qel::code_gamma, 6, 5000, 500, true},   // beyond the grid: its edge
        {qel::code_gamma, 7, 100, 4, true},      //
        {qel::code_gamma, 7, 20, 3, true},       // 6% fail
        {qel::code_gamma, 7, 12, 20, true},      // 28% fail
        {qel::code_gamma, 7, 10, 1.1, false},    // hardly a fit of 10 values has alpha near 1.1
        {qel::code_gamma, 7, 10, 30, false},     // its cells would not keep the size far from alpha 1
        {qel::code_gamma, 7, 10, 3, true},       //
        {qel::code_gamma, 7, 100, 1e6, true},    // far beyond the grid: its top cell
        {qel::code_weibull, 6, 10, 15, true},    // 6% fail at c 20
        {qel::code_weibull, 7, 15, 3, true},     //
        {qel::code_weibull, 7, 1000, 50, true},  // beyond the grid
        {qel::code_gamma, 5, 10, 1.05, true},    // a case without a region
    };
    for (const Row& r : rows) {
        const double p[4] = {0, 1, r.shape, missing_value};
        EXPECT_EQ(qel::edf_regression_served(r.code, r.edf_case, r.n, p), r.served)
            << r.code << " " << r.edf_case << " " << r.n << " " << r.shape;
        for (int statistic = 0; statistic < 3; ++statistic) {
            std::ostringstream where;
            where << "code " << r.code << " case " << r.edf_case << " n " << r.n << " shape " << r.shape << " statistic " << statistic;
            double c[11];
            EXPECT_EQ(qel::edf_regression_critical(r.code, r.edf_case, statistic, r.n, p, c), r.served) << where.str();
        }
    }

    // through the member, gamma case 7: alpha 3 on 120 and on 12 values from the tables,
    // alpha 1.1 and alpha 6 on 10 values from the bootstrap, with its note; never without
    // p-values. Alpha above 4 on fewer than 12 values adds that the size is not held there.
    struct MemberRow {
        int count;
        double shape;
        bool served;
        bool size_not_held;
    };
    for (const MemberRow m :
         {MemberRow{120, 3, true, false}, MemberRow{12, 3, true, false}, MemberRow{10, 1.1, false, false}, MemberRow{10, 6, false, true}}) {
        const auto [run, row] = run_gamma_member(m.count, 0, m.shape);
        EXPECT_FALSE(capabtest::has(run.ids, "431/130")) << m.count << ": " << run.ids;
        EXPECT_EQ(capabtest::has(run.ids, "308/1700"), !m.served) << m.count << ": " << run.ids;
        EXPECT_EQ(capabtest::has(run.ids, "308/1900"), m.size_not_held) << m.count << " " << m.shape << ": " << run.ids;
        EXPECT_FALSE(capabtest::has(run.ids, "1/21")) << m.count << ": " << run.ids;
        EXPECT_EQ(run.code, 0) << m.count;
        for (double v : {row.d_p, row.w2_p, row.a2_p}) EXPECT_FALSE(std::isnan(v)) << m.count;
        EXPECT_EQ(row.tests_available, 1) << m.count;
        if (!m.served) {
            // the bootstrap's p-values, (1 + exceedances) / (1 + samples), the same on every run
            const auto [again, same] = run_gamma_member(m.count, 0, m.shape);
            for (double v : {row.d_p, row.w2_p, row.a2_p}) EXPECT_TRUE(v > 0 && v <= 1) << v;
            EXPECT_EQ(same.d_p, row.d_p);
            EXPECT_EQ(same.w2_p, row.w2_p);
            EXPECT_EQ(same.a2_p, row.a2_p);
        }
    }
}

// A memory shortage in the bootstrap of a gamma curve (alpha 1.1 on 10 values, no tables):
// its pool, its block, and the pool or a block of a refit, the first or one far on. The
// step ends short of memory with the out-of-memory message and no p-values; a refit short
// of memory is not counted as a sample the fitter could not fit.
TEST(EdfMembers, BootstrapShortOfMemoryEndsTheStep)
{
    MemberCounts whole;
    const auto [plain, plain_row] = run_gamma_member(10, 0, 1.1, {fit_pool_kind, 0, false}, &whole);
    ASSERT_TRUE(capabtest::has(plain.ids, "308/1700")) << plain.ids;
    // the bootstrap's pool, and one more for each refit; its block, then the refits' blocks
    ASSERT_GT(whole.creations, 1000);
    ASSERT_GT(whole.requests, 1000);
    struct Case {
        const char* what;
        long nth;
        bool creation;
    };
    const Case cases[] = {
        {"the bootstrap's pool", 1, true},
        {"its block", 1, false},
        {"the first refit's pool", 2, true},
        {"the first refit's start block", 2, false},
        {"the first refit's derivative block", 3, false},
        {"the first refit's work block", 4, false},
        {"the first refit's active block", 5, false},
        {"a later refit's pool", whole.creations / 2, true},
        {"a later refit's block", whole.requests / 2, false},
    };
    for (const Case& c : cases) {
        const auto [run, row] = run_gamma_member(10, 0, 1.1, {fit_pool_kind, c.nth, c.creation});
        EXPECT_EQ(run.code, qel::return_code::memory_shortage) << c.what << ": " << run.ids;
        EXPECT_TRUE(capabtest::has(run.ids, "1/10") || capabtest::has(run.ids, "1/12") || capabtest::has(run.ids, "1/13"))
            << c.what << ": " << run.ids;
        EXPECT_FALSE(capabtest::has(run.ids, "308/1700")) << c.what << ": " << run.ids;
        EXPECT_FALSE(capabtest::has(run.ids, "308/1701")) << c.what << ": " << run.ids;
        EXPECT_FALSE(capabtest::has(run.ids, "1/21")) << c.what << ": " << run.ids;
        for (double v : {row.d_p, row.w2_p, row.a2_p}) EXPECT_TRUE(std::isnan(v)) << c.what;
    }
}

// An incomplete gamma that fails in the middle of a gamma curve's test (forced through its
// test hook at the fifth observation): the note on the statistics, no statistic over part of
// the sample, no p-values, and the step's return code stays as it was.
TEST(EdfMembers, FailedIncompleteGammaIsANote)
{
    const double p[4] = {1.2, 0.5, 3, missing_value};
    const bool served = qel::edf_regression_served(qel::code_gamma, 7, 120, p);
    const auto [run, row] = run_gamma_member(120, 5);
    ASSERT_TRUE(served);  // without the failure the curve has p-values (the test above)
    EXPECT_TRUE(capabtest::has(run.ids, "431/128")) << run.ids;
    EXPECT_FALSE(capabtest::has(run.ids, "1/21")) << run.ids;
    EXPECT_EQ(run.code, 0);
    for (double v : {row.d, row.w2, row.a2, row.d_p, row.w2_p, row.a2_p}) EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(row.tests_available, 0);
    for (char q : row.prefixes) EXPECT_EQ(q, ' ');
}

}  // namespace

namespace {

// The p-values of the threshold cases against parametric-bootstrap p-values from R (B draws
// from the fitted law, refitted by maximum likelihood, D from ks.test, W2 and A2 from
// goftest; scripts/oracles/edf_bootstrap.R), each sample fitted here by the procedure's own
// estimation. The fits agree with R's as closely as the flat likelihood allows; each p-value
// agrees within three bootstrap standard errors and an allowance of 0.01 for our critical
// values (their Monte-Carlo error and the linear interpolation between levels); a p-value
// given as 0.25 or 0.5 with '>' or as 0.001 with '<' only has to be on the right side.
TEST(EdfRegression, ThresholdCasesAgainstParametricBootstrap)
{
    const auto rows = fittest::read_csv("edf_bootstrap.csv");
    ASSERT_GE(rows.size(), 12u);
    int interior = 0;
    for (const auto& r : rows) {
        // case,model,n,sigma_given,theta,sigma,shape,d,w2,a2,p_d,p_w2,p_a2,B,values
        ASSERT_EQ(r.size(), 15u);
        const std::string id = r[0], model = r[1];
        std::string text = "x\n";
        for (std::size_t at = 0, next; at < r[14].size(); at = next + 1) {
            next = r[14].find(';', at);
            if (next == std::string::npos) next = r[14].size();
            text += r[14].substr(at, next - at) + "\n";
        }
        const bool weibull = model == "weibull6" || model == "weibull7";
        const std::string option = model == "gamma7"     ? "gamma(theta=est)"
                                   : model == "weibull7" ? "weibull(theta=est)"
                                   : weibull             ? "weibull(theta=est sigma=" + r[3] + ")"
                                                         : "gamma(theta=est sigma=" + r[3] + ")";
        static int code;
        static int fitted;
        static qel::FitRow row;
        static double parameters[4];
        code = weibull ? qel::code_weibull : qel::code_gamma;
        row = qel::FitRow{};
        const auto run = capabtest::run(
            capabtest::library("gofboot", {{"d", text}}), "data=lib.d noprint; var x; histogram x / " + option + " noplot;", [](Step& s) {
                auto cells = fitcell::prepare(s, {code});
                ASSERT_EQ(cells.size(), 1u);
                qel::CurveRecord* curve = fitcell::select(cells[0], 0);
                qel::PlotRequest* request = s.context.current_request;
                fitted = code == qel::code_weibull ? qel::uniwest(&s.context, request, cells[0].cell, 3, -1e300, 1e300, 0, nullptr)
                                                   : qel::unigest(&s.context, request, cells[0].cell, -1e300, 1e300, 0, nullptr);
                if (fitted != 0) return;
                members[code](&s.context, request, cells[0].cell);
                row = curve->fit;
                for (int k = 0; k < 4; ++k) parameters[k] = curve->parameters[k];
            });
        ASSERT_EQ(fitted, 0) << id << ": " << run.ids;
        EXPECT_EQ(run.code, 0) << id;
        // the likelihood is very flat in the threshold near its maximum (the two fits' log
        // likelihoods differ by about 1e-8): the thresholds agree to 1e-3 of the scale
        EXPECT_NEAR(parameters[0], std::stod(r[4]), 1e-3 * std::stod(r[5])) << id << " threshold";
        for (int k = 1; k < 3; ++k) EXPECT_NEAR(parameters[k], std::stod(r[4 + k]), 1e-3 * std::stod(r[4 + k])) << id << " parameter " << k;
        const double ours[3] = {row.d_p, row.w2_p, row.a2_p};
        const char prefixes[3] = {row.prefixes[2], row.prefixes[1], row.prefixes[0]};
        const double statistics[3] = {row.d, row.w2, row.a2};
        const double replications = std::stod(r[13]);
        for (int t = 0; t < 3; ++t) {
            const std::string what = id + " statistic " + std::to_string(t);
            ASSERT_FALSE(std::isnan(ours[t])) << what;
            EXPECT_NEAR(statistics[t], std::stod(r[7 + t]), 1e-3 * std::stod(r[7 + t])) << what;
            const double boot = std::stod(r[10 + t]);
            const double allowance = 3 * std::sqrt(boot * (1 - boot) / replications) + 0.01;
            if (prefixes[t] == '>') EXPECT_GE(boot, ours[t] - allowance) << what;
            else if (prefixes[t] == '<') EXPECT_LE(boot, ours[t] + allowance) << what;
            else {
                ++interior;
                EXPECT_NEAR(ours[t], boot, allowance) << what;
            }
        }
    }
    EXPECT_GE(interior, 12);  // most comparisons are of interpolated p-values
}

}  // namespace

namespace {

// The threshold cases in small samples, where many fits to null samples fail: among the
// samples whose fit succeeds with a shape in the tests' range, every one gets p-values (from
// the tables or the bootstrap), and they reject at 10%, 5% and 1% about as often as they
// should (the bands of three binomial standard errors of 2000 samples: 0.035 to 0.065 at
// 5%). scripts/edf-size.py runs the whole grid through the procedure
// (univariate/edf_size_report.txt).
TEST(EdfRegression, EmpiricalSizeGivenTheFitSucceeds)
{
    struct Point {
        int code, edf_case;
        double n, shape;
    };
    static constexpr Point points[] = {
        {qel::code_gamma, 7, 15, 3},
        {qel::code_gamma, 6, 30, 1.5},
        {qel::code_weibull, 7, 20, 3},
        {qel::code_weibull, 6, 10, 10},
    };
    static std::vector<std::string> failures;
    failures.clear();
    capabtest::run(capabtest::library("gofsize2", {{"d", data_csv("widths")}}), "data=lib.d noprint; var x; histogram x / normal noplot;",
                   [](Step& s) {
                       auto cells = fitcell::prepare(s, {1, 2, 3, 4, 5});
                       ASSERT_EQ(cells.size(), 1u);
                       qel::VariableWorkRecord* record = cells[0].record;
                       constexpr int samples = 2000;
                       for (std::size_t k = 0; k < std::size(points); ++k) {
                           const Point& pt = points[k];
                           double truth[4];
                           bool estimate[4];
                           edfsampling::case_parameters(pt.code, pt.edf_case, pt.shape, 0, truth, estimate);
                           edfsampling::Random random(20261217 + 1000 * static_cast<std::uint64_t>(k));
                           std::vector<double> x(static_cast<std::size_t>(pt.n));
                           std::vector<qel::ValueNode> nodes(x.size());
                           int tested = 0, without_p = 0, reject[3][3] = {};
                           constexpr double levels[3] = {0.10, 0.05, 0.01};
                           while (tested < samples) {
                               double fitted[4];
                               if (!edfsampling::draw_and_fit(random, pt.code, pt.n, truth, estimate, x, nodes, fitted)) continue;
                               if (!qel::edf_regression_shape_ok(pt.code, fitted)) continue;
                               record->value_tree = &nodes[0];
                               record->distinct_values = static_cast<int>(pt.n);
                               record->n = pt.n;
                               qel::CurveRecord* curve = fitcell::select(cells[0], pt.code - 1);
                               for (int j = 0; j < 4; ++j) {
                                   curve->parameters[j] = fitted[j];
                                   curve->estimated[j] = estimate[j] ? 1 : 0;
                               }
                               members[pt.code](&s.context, s.context.current_request, cells[0].cell);
                               const qel::FitRow& row = curve->fit;
                               const double p[3] = {row.d_p, row.w2_p, row.a2_p};
                               const char q[3] = {row.prefixes[2], row.prefixes[1], row.prefixes[0]};
                               ++tested;
                               if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) {
                                   ++without_p;
                                   continue;
                               }
                               for (int t = 0; t < 3; ++t)
                                   for (int l = 0; l < 3; ++l)
                                       if (q[t] != '>' && p[t] <= levels[l] + 1e-12) ++reject[t][l];
                           }
                           std::ostringstream where;
                           where << "code " << pt.code << " case " << pt.edf_case << " n " << pt.n << " shape " << pt.shape;
                           if (without_p > 0) failures.push_back(where.str() + ": " + std::to_string(without_p) + " without p-values");
                           for (int t = 0; t < 3; ++t)
                               for (int l = 0; l < 3; ++l) {
                                   const double rate = reject[t][l] / static_cast<double>(tested);
                                   const double half = 3.08 * std::sqrt(levels[l] * (1 - levels[l]) / samples);
                                   if (std::fabs(rate - levels[l]) > half)
                                       failures.push_back(where.str() + " statistic " + std::to_string(t) + " level " +
                                                          std::to_string(levels[l]) + ": rate " + std::to_string(rate));
                               }
                       }
                   });
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

// The bootstrap itself against R's parametric bootstrap of the same samples (the fixture of
// scripts/oracles/edf_bootstrap.R): each sample fitted by the procedure, then bootstrapped at
// the fitted parameters; the p-values agree within three standard errors of the difference
// of two bootstraps and 0.01. The same data give the same p-values.
TEST(EdfBootstrap, AgreesWithRsParametricBootstrap)
{
    const auto rows = fittest::read_csv("edf_bootstrap.csv");
    int compared = 0;
    for (const auto& r : rows) {
        ASSERT_EQ(r.size(), 15u);
        const std::string id = r[0], model = r[1];
        if (std::stod(r[2]) > 80) continue;  // the small samples keep the test short
        std::vector<double> x;
        for (std::size_t at = 0, next; at < r[14].size(); at = next + 1) {
            next = r[14].find(';', at);
            if (next == std::string::npos) next = r[14].size();
            x.push_back(std::stod(r[14].substr(at, next - at)));
        }
        std::sort(x.begin(), x.end());
        const bool weibull = model == "weibull6" || model == "weibull7";
        const bool scale_given = model == "gamma6" || model == "weibull6";
        static int code;
        static qel::EdfBootstrap first, second;
        static double parameters[4];
        static const std::vector<double>* values;
        static bool estimated[4];
        code = weibull ? qel::code_weibull : qel::code_gamma;
        values = &x;
        estimated[0] = estimated[2] = true;
        estimated[1] = !scale_given;
        estimated[3] = false;
        for (int k = 0; k < 3; ++k) parameters[k] = std::stod(r[4 + k]);
        parameters[3] = missing_value;
        const auto run = capabtest::run(capabtest::library("gofboot2", {{"d", "x\n1\n2\n"}}), "data=lib.d noprint; var x;", [](Step&) {
            qel::EdfSample sample;
            sample.values = values->data();
            sample.count = static_cast<int>(values->size());
            sample.n = static_cast<double>(values->size());
            const qel::EdfStatistics st = qel::edf_statistics(code, parameters, sample);
            ASSERT_EQ(st.status, 0);
            const double t[3] = {std::sqrt(sample.n) * st.d, st.w2, st.a2};
            const qel::EdfRefitControls controls{missing_value, missing_value, missing_value};
            first = qel::edf_bootstrap(code, parameters, estimated, controls, sample, t);
            second = qel::edf_bootstrap(code, parameters, estimated, controls, sample, t);
        });
        EXPECT_EQ(run.code, 0) << id;
        ASSERT_EQ(first.status, 0) << id;
        EXPECT_EQ(first.counted, qel::edf_bootstrap_replicates) << id;
        const double replications = std::stod(r[13]);
        for (int t = 0; t < 3; ++t) {
            const double boot = std::stod(r[10 + t]);
            EXPECT_EQ(first.p[t], second.p[t]) << id;
            const double se = std::sqrt(boot * (1 - boot) * (1 / replications + 1.0 / first.counted));
            EXPECT_NEAR(first.p[t], boot, 3 * se + 0.01) << id << " statistic " << t;
        }
        ++compared;
    }
    EXPECT_GE(compared, 6);
}

}  // namespace
