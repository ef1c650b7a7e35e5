// The OUTTABLE= data set through a whole capability step against the real host: its
// variables and their order, one observation per analysis variable and CLASS cell, and
// the values against the R values of the capability tables (scripts/oracles/captables.R)
// and of the OUTPUT data set (scripts/oracles/output_data_set.R).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "procedure/entry.h"
#include "qelhost/lang/program.h"
#include "tests/support/capab_step.h"
#include "tests/support/test_host.h"
#include "tests/support/test_paths.h"

namespace {

using capabtest::has;

// The data set of the capability-table oracle: 15 values, one below LSL = 10, one above USL = 16.
const char* parts_csv = "x\n12.1\n12.6\n12.9\n13.0\n13.2\n13.4\n13.5\n13.7\n13.8\n14.1\n14.3\n14.6\n15.2\n16.3\n9.8\n";

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> cells;
    std::stringstream ss(text);
    std::string cell;
    while (std::getline(ss, cell, ',')) cells.push_back(cell);
    if (!text.empty() && text.back() == ',') cells.emplace_back();
    return cells;
}

struct Table {
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
};

Table read_csv(const std::string& path)
{
    std::ifstream in(path);
    Table t;
    std::string line;
    if (std::getline(in, line)) t.header = split(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> cells = split(line);
        std::map<std::string, std::string> row;
        for (std::size_t k = 0; k < t.header.size() && k < cells.size(); ++k) row[t.header[k]] = cells[k];
        t.rows.push_back(row);
    }
    return t;
}

double number(const std::string& text)
{
    char* end = nullptr;
    const double x = std::strtod(text.c_str(), &end);
    EXPECT_TRUE(end && *end == '\0' && !text.empty()) << "not a number: '" << text << "'";
    return x;
}

struct StepResult {
    int code = 0;
    std::string ids;
};

StepResult run_step(const std::string& lib, const std::string& statements)
{
    qeltest::TestHost host;
    host.session.data().libraries["LIB"] = lib;
    const std::string program = "proc capability " + statements;
    EXPECT_TRUE(host.set_step_source(program));
    StepResult run;
    run.code = host.step([] { qel::qelcapab(); });
    run.ids = host.message_ids();
    return run;
}

const std::vector<std::string> univariate_names = {"_NOBS_", "_NMISS_", "_SUMWGT_", "_SUM_", "_MEAN_",  "_STD_",    "_VARI_",   "_SKEW_",
                                                   "_KURT_", "_MIN_",   "_P1_",     "_P5_",  "_P10_",   "_Q1_",     "_MEDIAN_", "_Q3_",
                                                   "_P90_",  "_P95_",   "_P99_",    "_MAX_", "_RANGE_", "_QRANGE_", "_MODE_",   "_SGNRNK_"};
const std::vector<std::string> capability_names = {"_LSL_", "_PCTLSS_", "_TARGET_", "_USL_", "_PCTGTR_", "_CPL_",
                                                   "_CPU_", "_CPK_",    "_CP_",     "_K_",   "_CPM_"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// With a SPEC statement the eleven capability variables follow the univariate ones, and
// their values are those the capability tables print (checked there against R).
TEST(OuttableDataSet, CapabilityVariablesMatchTheTablesOracle)
{
    const std::string lib = capabtest::library("outtable_spec", {{"parts", parts_csv}});
    const StepResult run = run_step(lib, "data=lib.parts noprint outtable=lib.tab; var x; spec lsl=10 target=13 usl=16;");
    EXPECT_EQ(run.code, 0) << run.ids;
    const Table t = read_csv(lib + "/tab.csv");
    EXPECT_EQ(t.header, concat(concat({"_VAR_"}, univariate_names), capability_names));
    ASSERT_EQ(t.rows.size(), 1u);
    auto row = t.rows[0];
    EXPECT_EQ(row["_VAR_"], "x");

    // the printed values of the capability tables, as the R oracle gave them
    std::map<std::string, double> printed;
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/captables_values.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const std::vector<std::string> c = split(line);
        if (c.size() == 4) printed[c[0] + "/" + c[1] + "/" + c[2]] = number(c[3]);
    }
    const std::vector<std::pair<std::string, std::string>> columns = {
        {"_LSL_", "Specifications/Lower Specification Limit/1"},
        {"_PCTLSS_", "Specifications/Lower Specification Limit/2"},
        {"_TARGET_", "Specifications/Target/1"},
        {"_USL_", "Specifications/Upper Specification Limit/1"},
        {"_PCTGTR_", "Specifications/Upper Specification Limit/2"},
        {"_CPL_", "Indices/CPL/1"},
        {"_CPU_", "Indices/CPU/1"},
        {"_CPK_", "Indices/Cpk/1"},
        {"_CP_", "Indices/Cp/1"},
        {"_CPM_", "Indices/Cpm/1"},
    };
    for (const auto& [name, key] : columns) {
        ASSERT_EQ(printed.count(key), 1u) << key;
        EXPECT_NEAR(number(row[name]), printed[key], 1e-13 * std::fmax(1.0, std::fabs(printed[key]))) << name;
    }
    // K = |mean - midpoint| / half-width; the mean of the 15 values is 202.5 / 15
    EXPECT_NEAR(number(row["_K_"]), std::fabs(202.5 / 15 - 13.0) / 3.0, 1e-13);
    EXPECT_EQ(number(row["_NOBS_"]), 15);
    EXPECT_EQ(number(row["_MIN_"]), 9.8);
    EXPECT_EQ(number(row["_MAX_"]), 16.3);
    // x - 0 is positive everywhere: S = n(n + 1)/4
    EXPECT_EQ(number(row["_SGNRNK_"]), 60);

    const std::string schema = read_file(lib + "/tab.schema");
    EXPECT_NE(schema.find("_VAR_,char,8,,"), std::string::npos) << schema;
    EXPECT_NE(schema.find("_CPM_,num,8,,"), std::string::npos) << schema;
}

// Without SPEC only the univariate variables: CLASS variable, _VAR_, _LABEL_ (one variable
// has a label), one observation per variable and cell, values equal to the OUTPUT data
// set oracle for the per-lot means and standard deviations.
TEST(OuttableDataSet, WithoutSpecOneObservationPerVariableAndCell)
{
    const std::string lots = read_file(std::string(QEL_FIXTURE_DIR) + "/../e2e/data/lots.csv");
    const std::string lib = capabtest::library("outtable_class", {{"lots", lots}});
    std::ofstream(lib + "/lots.schema") << "name,type,length,format,label\nlot,char,1,,\nwidth,num,8,,Width in mm\ndepth,num,8,,\n";
    const StepResult run = run_step(lib, "data=lib.lots noprint outtable=lib.tab; class lot; var width depth;");
    EXPECT_EQ(run.code, 0) << run.ids;
    const Table t = read_csv(lib + "/tab.csv");
    EXPECT_EQ(t.header, concat({"lot", "_VAR_", "_LABEL_"}, univariate_names));
    ASSERT_EQ(t.rows.size(), 6u);

    const Table expected = read_csv(std::string(QEL_FIXTURE_DIR) + "/output_data_set.csv");
    ASSERT_EQ(expected.rows.size(), 3u);
    std::size_t r = 0;
    for (const char* variable : {"width", "depth"})
        for (const auto& e : expected.rows) {
            auto row = t.rows[r++];
            EXPECT_EQ(row["lot"], e.at("lot"));
            EXPECT_EQ(row["_VAR_"], variable);
            EXPECT_EQ(row["_LABEL_"], std::string(variable) == "width" ? "Width in mm" : "");
            const std::string v(variable);
            for (const auto& [ours, theirs] : std::vector<std::pair<std::string, std::string>>{
                     {"_MEAN_", v + "_mean"}, {"_STD_", v + "_std"}, {"_MEDIAN_", v + "_p50"}}) {
                const double x = number(e.at(theirs));
                EXPECT_NEAR(number(row[ours]), x, 1e-13 * std::fmax(1.0, std::fabs(x))) << e.at("lot") << " " << ours;
            }
            EXPECT_NEAR(number(row["_VARI_"]), number(row["_STD_"]) * number(row["_STD_"]), 1e-12);
        }
}

}  // namespace
