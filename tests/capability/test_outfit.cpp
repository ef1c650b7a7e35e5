// The OUTFIT= data set and the driver of fitted curves: rows filled the way the tests of
// fit leave them, then the driver writes the observations. Layout from the schema sidecar,
// values against R (tests/fixtures/fit_capability.csv, scripts/oracles/fit_capability.R),
// the notes table of missing goodness-of-fit statistics and the expected-count warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "capability/capability.h"
#include "records/context.h"
#include "tests/support/fit_cell.h"
#include "tests/support/fit_fixtures.h"
#include "tests/support/test_paths.h"

namespace {

using qel::missing_value;

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::vector<std::string>> csv_rows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string f;
        while (std::getline(s, f, ',')) fields.push_back(f);
        if (!line.empty() && line.back() == ',') fields.push_back("");
        rows.push_back(fields);
    }
    return rows;
}

// The R row of a distribution with both limits and the TARGET (LSL 0.4, USL 3.5, TARGET 1.4).
std::map<std::string, double> oracle(const std::string& name)
{
    static const auto rows = fittest::read_csv("fit_capability.csv");
    static const char* columns[] = {"case", "code", "t", "s",  "a",   "b",   "lsl_given", "usl_given", "lsl", "usl", "target", "mean",
                                    "sd",   "pl",   "m", "pu", "cpl", "cpu", "cp",        "k",         "cpk", "cpm", "below",  "above"};
    std::map<std::string, double> out;
    for (const auto& r : rows) {
        if (r[0] != name) continue;
        for (std::size_t j = 1; j < r.size(); ++j) out[columns[j]] = r[j] == "NA" ? missing_value : std::stod(r[j]);
    }
    EXPECT_FALSE(out.empty()) << name;
    return out;
}

struct CurveSpec {
    int code;
    const char* oracle_case;  // parameters and moments from the R row
    std::uint8_t tests_available, d_unavailable;
    bool indices;
    double chi_square_p;
};

// normal, normal (second), lognormal with threshold, gamma with threshold (NOPRINT)
const CurveSpec curve_specs[] = {
    {qel::code_normal, "normal_runout", 1, 0, true, 0.5},
    {qel::code_normal, "normal_runout", 1, 1, true, missing_value},
    {qel::code_lognormal, "lognormal_both", 0, 0, true, missing_value},
    {qel::code_gamma, "gamma_both", 0, 0, false, missing_value},
};

const char* program =
    "data=lib.d noprint; var x; class g; spec lsl=0.4 usl=3.5 target=1.4; "
    "histogram x / normal(indices) normal lognormal(theta=0 indices) gamma(theta=0 noprint) noplot outfit=lib.fit;";

const qel::FittedIndexMember index_members[8] = {qel::capnpi, qel::caplpi, qel::capepi, qel::capwpi,
                                                 qel::capgpi, qel::capbpi, qel::capvpi, qel::capupi};
const qel::FittedPercentMember percent_members[8] = {qel::capnspc, qel::caplspc, qel::capespc, qel::capwspc,
                                                     qel::capgspc, qel::capbspc, qel::capvspc, qel::capuspc};

// Fills every curve's row as the goodness-of-fit step leaves it, then runs the driver.
void fill_and_write(capabtest::Step& s)
{
    ASSERT_EQ(qel::capxvpi(&s.capability), 0);
    auto cells = fitcell::prepare(s, {0, 0, 1, 4}, {0.2, 0.4, 3, 0});
    ASSERT_EQ(cells.size(), 2u);
    static double bin_percents[3] = {0.5, 60, 39.5};  // 5 x 0.5% expects 0.025 observations
    for (auto& cell : cells) {
        cell.block->n = cell.record->n;
        for (int i = 0; i < 4; ++i) {
            const CurveSpec& spec = curve_specs[i];
            const auto r = oracle(spec.oracle_case);
            qel::CurveRecord* curve = fitcell::select(cell, i);
            const double p[4] = {r.at("t"), r.at("s"), r.at("a"), r.at("b")};
            for (int j = 0; j < 4; ++j) curve->parameters[j] = p[j];
            curve->ready = 1;
            curve->bin_percents = bin_percents;
            curve->bin_percent_count = 3;
            qel::FitRow& row = curve->fit;
            qel::fit_row_clear(&row);
            row.location = p[0];
            row.scale = p[1];
            row.shape1 = p[2];
            row.shape2 = p[3];
            row.mean = r.at("mean");
            row.standard_deviation = r.at("sd");
            row.tests_available = spec.tests_available;
            row.d_unavailable = spec.d_unavailable;
            row.chi_square_p = spec.chi_square_p;
            row.first_bin_point = 0.2;
            row.bin_width = 0.4;
            row.last_bin_point = 1.0;
            const std::size_t code = static_cast<std::size_t>(spec.code);
            if (spec.indices) index_members[code](&s.capability, cell.cell, curve);
            percent_members[code](&s.capability, cell.cell, curve, &row.percent_below_lsl, &row.percent_above_usl);
        }
    }
    EXPECT_EQ(qel::capfit(&s.capability), 0);
}

TEST(OutfitDataSet, LayoutValuesAndNotes)
{
    const std::string data = "g,x\nA,0.3\nA,1.2\nA,1.5\nA,2.0\nA,3.8\nB,0.9\nB,1.4\nB,1.6\nB,2.2\nB,2.9\n";
    const std::string lib = capabtest::library("outfit", {{"d", data}});
    auto run = capabtest::run(lib, program, fill_and_write);
    EXPECT_EQ(run.code, 0) << run.ids;

    // per cell: the expected-count warning of the first curve naming the cell (it alone has
    // a chi-square p-value), then the notes of the table: D missing, tests missing with
    // printing on, tests missing with printing off
    const std::string cell_notes = "308/1931 431/125 431/127 431/127 431/125 431/127 ";
    const auto at = run.ids.find(cell_notes);
    ASSERT_NE(at, std::string::npos) << run.ids;
    EXPECT_NE(run.ids.find(cell_notes, at + cell_notes.size()), std::string::npos) << run.ids;

    const auto schema = csv_rows(read_file(lib + "/fit.schema"));
    ASSERT_GE(schema.size(), 3u);
    EXPECT_EQ(schema[1], (std::vector<std::string>{"#dataset", "FIT", "", "", "Fitted distributions"}));
    const std::vector<std::string> names = {"g",        "_VAR_",    "_CURVE_",  "_LOCATN_", "_SCALE_",  "_SHAPE1_", "_SHAPE2_",
                                            "_CHISQ_",  "_DF_",     "_PCHISQ_", "_MIDPT1_", "_WIDTH_",  "_MIDPTN_", "_LSL_",
                                            "_OBSLSS_", "_ESTLSS_", "_USL_",    "_OBSGTR_", "_ESTGTR_", "_TARGET_", "_EXPECT_",
                                            "_ESTSTD_", "_ADASQ_",  "_ADP_",    "_CVMWSQ_", "_CVMP_",   "_KSD_",    "_KSP_",
                                            "_CPL_",    "_CP_",     "_K_",      "_CPU_",    "_CPK_",    "_CPM_"};
    ASSERT_EQ(schema.size(), names.size() + 2);
    for (std::size_t j = 0; j < names.size(); ++j) {
        const auto& v = schema[j + 2];
        EXPECT_EQ(v[0], names[j]);
        if (j <= 2) continue;
        EXPECT_EQ(v[1], "num") << v[0];
        EXPECT_EQ(v[2], "8") << v[0];
        EXPECT_FALSE(v.size() < 5 || v[4].empty()) << v[0] << " has no label";
    }
    EXPECT_EQ(schema[3][1] + schema[3][2], "char8");   // _VAR_: the longest name, at least 8
    EXPECT_EQ(schema[4][1] + schema[4][2], "char16");  // _CURVE_

    const auto rows = csv_rows(read_file(lib + "/fit.csv"));
    ASSERT_EQ(rows.size(), 9u);  // header and 2 cells x 4 curves
    const char* curve_names[] = {"Normal", "Normal 2", "Lognormal", "Gamma"};
    const double observed[2][2] = {{20, 20}, {0, 0}};  // percent below 0.4 and above 3.5 per line
    auto value = [](const std::string& f) { return f.empty() ? missing_value : std::stod(f); };
    auto expect_value = [](double expected, double actual, double relative, const std::string& what) {
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(actual)) << what;
        } else {
            EXPECT_NEAR(actual, expected, relative * std::fabs(expected) + 1e-12) << what;
        }
    };
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i) {
            const auto& row = rows[1 + 4 * c + i];
            SCOPED_TRACE(std::to_string(c) + "/" + std::to_string(i));
            ASSERT_EQ(row.size(), names.size());
            const auto r = oracle(curve_specs[i].oracle_case);
            auto column = [&](const char* name) {
                return value(row[static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin())]);
            };
            EXPECT_EQ(row[0], c == 0 ? "A" : "B");
            EXPECT_EQ(row[1], "x");
            EXPECT_EQ(row[2], curve_names[i]);
            EXPECT_EQ(column("_LSL_"), 0.4);
            EXPECT_EQ(column("_USL_"), 3.5);
            EXPECT_EQ(column("_TARGET_"), 1.4);
            EXPECT_NEAR(column("_OBSLSS_"), observed[c][0], 1e-12);
            EXPECT_NEAR(column("_OBSGTR_"), observed[c][1], 1e-12);
            EXPECT_EQ(column("_WIDTH_"), 0.4);
            expect_value(r.at("t"), column("_LOCATN_"), 1e-15, "location");
            expect_value(r.at("below"), column("_ESTLSS_"), 1e-10, "percent below");
            expect_value(r.at("above"), column("_ESTGTR_"), 1e-10, "percent above");
            const bool indices = curve_specs[i].indices;
            expect_value(indices ? r.at("cpl") : missing_value, column("_CPL_"), 1e-9, "CPL");
            expect_value(indices ? r.at("cp") : missing_value, column("_CP_"), 1e-9, "CP");
            expect_value(indices ? r.at("k") : missing_value, column("_K_"), 1e-9, "K");
            expect_value(indices ? r.at("cpu") : missing_value, column("_CPU_"), 1e-9, "CPU");
            expect_value(indices ? r.at("cpk") : missing_value, column("_CPK_"), 1e-9, "CPK");
            expect_value(indices ? r.at("cpm") : missing_value, column("_CPM_"), 1e-9, "CPM");
        }
}

// Without INDICES on any curve: 27 variables after the CLASS variables; endpoint bins
// closed on the right name the right ends.
TEST(OutfitDataSet, WithoutIndicesAndWithRightEnds)
{
    const std::string data = "x\n0.3\n1.2\n1.5\n2.0\n3.8\n";
    const std::string lib = capabtest::library("outfit_plain", {{"d", data}});
    auto run = capabtest::run(lib, "data=lib.d noprint; var x; histogram x / normal endpoints rtinclude noplot outfit=lib.fit;",
                              [](capabtest::Step& s) { ASSERT_EQ(qel::capxvpi(&s.capability), 0); });
    EXPECT_EQ(run.code, 0) << run.ids;
    const auto schema = csv_rows(read_file(lib + "/fit.schema"));
    ASSERT_EQ(schema.size(), 2u + 27u);
    EXPECT_EQ(schema[2][0], "_VAR_");
    EXPECT_EQ(schema[11][0], "_MAXPT1_");
    EXPECT_EQ(schema[13][0], "_MAXPTN_");
    EXPECT_EQ(schema.back()[0], "_KSP_");
}

// The OUTFIT= data set of tests/e2e/outfit.qel (kept as its expected result) against R:
// the observed percentages from the data, the fitted percentages and the indices from
// each observation's own parameters (scripts/oracles/outfit.R).
TEST(OutfitDataSet, EndToEndResultMatchesR)
{
    const auto ours = csv_rows(read_file(std::string(QEL_FIXTURE_DIR) + "/../e2e/outfit.result.csv"));
    const auto r = fittest::read_csv("outfit_expected.csv");  // line,curve,obslss,obsgtr,estlss,estgtr,cpl,cp,k,cpu,cpk,cpm
    ASSERT_EQ(ours.size(), 13u);
    ASSERT_EQ(r.size(), 12u);
    const auto& header = ours[0];
    ASSERT_EQ(header.size(), 34u);  // line, then 33 with INDICES
    auto index_of = [&](const char* name) {
        const auto it = std::find(header.begin(), header.end(), name);
        EXPECT_NE(it, header.end()) << name;
        return static_cast<std::size_t>(it - header.begin());
    };
    auto value = [](const std::string& f) { return f.empty() || f == "NA" ? missing_value : std::stod(f); };
    const char* curves[] = {"Normal", "Normal 2", "Lognormal", "Weibull", "Gamma", "SU"};
    const char* ours_names[] = {"_OBSLSS_", "_OBSGTR_", "_ESTLSS_", "_ESTGTR_", "_CPL_", "_CP_", "_K_", "_CPU_", "_CPK_", "_CPM_"};
    for (std::size_t i = 0; i < 12; ++i) {
        const auto& o = ours[i + 1];
        const auto& e = r[i];
        SCOPED_TRACE(e[0] + " " + e[1]);
        ASSERT_EQ(o.size(), header.size());
        EXPECT_EQ(o[0], i < 6 ? "A" : "B");
        EXPECT_EQ(o[index_of("_VAR_")], "runout");
        EXPECT_EQ(o[index_of("_CURVE_")], curves[i % 6]);
        EXPECT_EQ(e[1], curves[i % 6]);
        EXPECT_EQ(value(o[index_of("_LSL_")]), 0.4);
        EXPECT_EQ(value(o[index_of("_USL_")]), 3.5);
        EXPECT_EQ(value(o[index_of("_TARGET_")]), 1.4);
        for (int j = 0; j < 10; ++j) {
            const double expected = value(e[static_cast<std::size_t>(2 + j)]);
            const double actual = value(o[index_of(ours_names[j])]);
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(actual)) << ours_names[j];
            } else {
                const double relative = j < 4 ? 1e-10 : 1e-9;  // percentages, indices
                EXPECT_NEAR(actual, expected, std::max(1e-12, relative * std::fabs(expected))) << ours_names[j];
            }
        }
    }
}

// Short of run-pool memory anywhere in a step with OUTFIT= and a character CLASS variable
// (its value buffer among them): the shortage is named and no data set is left.
TEST(OutfitDataSet, MemoryShortageLeavesNoDataSet)
{
    const std::string data = "g,x\nA,0.3\nA,1.2\nA,1.5\nA,2.0\nA,3.8\nB,0.9\nB,1.4\nB,1.6\nB,2.2\nB,2.9\n";
    const std::string lib = capabtest::library("outfit_memory", {{"d", data}});
    const std::string program =
        "proc capability data=lib.d noprint; var x; class g; spec lsl=0.4 usl=3.5; "
        "histogram x / normal noplot outfit=lib.fit;";
    int failed_runs = 0;
    for (long nth = 1; nth < 400; ++nth) {
        std::filesystem::remove(lib + "/fit.csv");
        qeltest::TestHost host;
        host.session.data().libraries["LIB"] = lib;
        host.session.add_pool_fault(qelhost::PoolFault{4226, nth, false});  // the run pool
        ASSERT_TRUE(host.set_step_source(program));
        const int code = host.step([] { qel::qelcapab(); });
        const bool written = std::filesystem::exists(lib + "/fit.csv");
        std::istringstream ids(host.message_ids());
        bool named = false;  // the memory message or the step's count of refused requests
        for (std::string id; ids >> id;) named = named || id == "1/10" || id == "1/11" || id == "1/12" || id == "1/13";
        SCOPED_TRACE(std::to_string(nth) + ": " + host.message_ids());
        if (!named) {  // the fault was never reached: the whole step ran
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(written);
            break;
        }
        ++failed_runs;
        EXPECT_FALSE(written);
    }
    EXPECT_GT(failed_runs, 0);
}

// COMPHISTOGRAM with two CLASS variables, one numeric and one character: every
// observation of a second-level cell carries both of that cell's values.
TEST(OutfitDataSet, TwoClassVariablesOnComphistogram)
{
    const std::string data = "n,g,x\n1,A,0.3\n1,A,1.2\n1,B,1.5\n1,B,2.0\n2,A,3.8\n2,A,0.9\n2,B,1.4\n2,B,1.6\n2,B,2.2\n";
    const std::string lib = capabtest::library("outfit_two", {{"d", data}});
    auto run =
        capabtest::run(lib, "data=lib.d noprint; var x; spec lsl=0.4 usl=3.5; comphist x / class=(n g) normal noplot outfit=lib.fit;",
                       [](capabtest::Step& s) {
                           ASSERT_EQ(qel::capxvpi(&s.capability), 0);
                           auto cells = fitcell::prepare(s, {qel::code_normal});
                           ASSERT_EQ(cells.size(), 4u);
                           for (auto& cell : cells) {
                               qel::CurveRecord* curve = fitcell::select(cell, 0);
                               curve->ready = 1;
                               qel::fit_row_clear(&curve->fit);
                               curve->fit.location = cell.record->n;  // tells the cells apart
                               curve->fit.tests_available = 1;
                           }
                           EXPECT_EQ(qel::capfit(&s.capability), 0);
                       });
    EXPECT_EQ(run.code, 0) << run.ids;
    const auto rows = csv_rows(read_file(lib + "/fit.csv"));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][0], "n");
    EXPECT_EQ(rows[0][1], "g");
    std::set<std::string> seen;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::string key = rows[i][0] + rows[i][1];
        seen.insert(key);
        // the cell's own count: 2 for every combination but (2, B)
        EXPECT_EQ(rows[i][4], key == "2B" ? "3" : "2") << key;
    }
    EXPECT_EQ(seen, (std::set<std::string>{"1A", "1B", "2A", "2B"}));
}

// The OUTFIT= data set of tests/e2e/outfit_usl.qel (an upper limit only, end points closed
// on the right): the one-sided rules hold in every observation.
TEST(OutfitDataSet, EndToEndUpperLimitOnly)
{
    const auto rows = csv_rows(read_file(std::string(QEL_FIXTURE_DIR) + "/../e2e/outfit_usl.result.csv"));
    ASSERT_EQ(rows.size(), 5u);  // 2 lines x 2 curves
    const auto& header = rows[0];
    auto index_of = [&](const char* name) {
        const auto it = std::find(header.begin(), header.end(), name);
        EXPECT_NE(it, header.end()) << name;
        return static_cast<std::size_t>(it - header.begin());
    };
    EXPECT_EQ(header[10], "_MAXPT1_");
    EXPECT_EQ(header[12], "_MAXPTN_");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& o = rows[i];
        ASSERT_EQ(o.size(), header.size());
        for (const char* missing : {"_LSL_", "_OBSLSS_", "_ESTLSS_", "_CPL_", "_CP_", "_K_", "_CPM_"})
            EXPECT_EQ(o[index_of(missing)], "") << missing << " in row " << i;
        EXPECT_EQ(o[index_of("_CPK_")], o[index_of("_CPU_")]) << i;
        EXPECT_EQ(o[index_of("_USL_")], "3.5");
    }
}

}  // namespace
