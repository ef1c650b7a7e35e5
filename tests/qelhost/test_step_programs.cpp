// Whole steps through the real runner and module on tests/e2e/data/lots.csv (lot, width,
// depth): a step without a VAR statement, CIBASIC with a divisor other than DF and a
// PCTLPTS= value a rounding above 100. Values from R: mean(width) 13.568, sd 1.12942463227964;
// mean(depth) 30.276, sd 0.74289972405433025; max(width) 16.3; with VARDEF=N sd(width) is
// sqrt(CSS / 25) = 1.1066056208 and sigma's 95% limits sqrt(CSS / qchisq(c(0.975, 0.025),
// 24)) = 0.8818867949 and 1.5712015252.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

using qeltest::ProgramRun;

std::vector<std::vector<std::string>> read_rows(const std::filesystem::path& path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, ',');) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

std::string column(const std::vector<std::vector<std::string>>& rows, std::size_t row, const std::string& name)
{
    for (std::size_t k = 0; k < rows[0].size(); ++k)
        if (rows[0][k] == name && k < rows[row].size()) return rows[row][k];
    return "?";
}

// Without a VAR statement every numeric variable that no other statement names is analysed
// (width and depth; lot is text); an OUTPUT statement then needs a VAR statement, as there
// are two (189/165 and 2000), also when the text variable is a CLASS variable.
TEST(StepPrograms, WithoutAVarStatementTheUnusedNumericVariablesAreAnalysed)
{
    ProgramRun run(
        "proc capability data=plant.lots noprint outtable=out.table;\nrun;\n"
        "proc capability data=plant.lots noprint;\n  output out=out.stats mean=m;\nrun;\n"
        "proc capability data=plant.lots noprint;\n  class lot;\n  output out=out.cells mean=m;\nrun;\n",
        qelhost::GraphicsMode::none);
    ASSERT_EQ(run.step_codes.size(), 3u) << run.log.str();
    EXPECT_EQ(run.step_codes[0], 0);
    EXPECT_EQ(run.step_codes[1], 2000);
    EXPECT_EQ(run.count(189, 140), 0) << run.ids();

    const auto table = read_rows(run.out.path / "table.csv");
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(column(table, 1, "_VAR_"), "width");
    EXPECT_EQ(column(table, 2, "_VAR_"), "depth");
    EXPECT_NEAR(std::stod(column(table, 1, "_MEAN_")), 13.568, 1e-12);
    EXPECT_NEAR(std::stod(column(table, 1, "_STD_")), 1.12942463227964, 1e-12);
    EXPECT_NEAR(std::stod(column(table, 2, "_MEAN_")), 30.276, 1e-12);
    EXPECT_NEAR(std::stod(column(table, 2, "_STD_")), 0.74289972405433025, 1e-12);
    EXPECT_FALSE(std::filesystem::exists(run.out.path / "stats.csv"));

    // CLASS lot leaves width and depth: two analysis variables again
    EXPECT_EQ(run.step_codes[2], 2000);
    EXPECT_EQ(run.count(189, 165), 2) << run.ids();  // steps 2 and 3
}

// With BY taking depth, a step without VAR analyses width alone and writes its OUTPUT data
// set; PCTLPTS=100.00000000001 (100 and a rounding) is the 100th percentile (the maximum).
TEST(StepPrograms, OneUnusedNumericVariableGoesToTheOutputDataSet)
{
    ProgramRun run(
        "proc capability data=plant.lots noprint;\n  by depth notsorted;\n"
        "  output out=out.result mean=m max=top pctlpts=100.00000000001 pctlpre=p;\nrun;\n",
        qelhost::GraphicsMode::none);
    ASSERT_EQ(run.step_codes.size(), 1u) << run.log.str();
    EXPECT_EQ(run.step_codes[0], 0) << run.ids();
    const auto rows = read_rows(run.out.path / "result.csv");
    ASSERT_GT(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"depth", "m", "top", "p100_0"}));
    for (std::size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(column(rows, r, "p100_0"), column(rows, r, "top")) << r;
}

// CIBASIC with VARDEF=N: the note, then the Basic Confidence Limits table with the mean's
// limits missing and sigma's limits from the corrected sum of squares.
TEST(StepPrograms, CibasicWithAnotherDivisorKeepsTheScaleLimits)
{
    ProgramRun run("proc capability data=plant.lots cibasic vardef=n;\n  var width;\nrun;\n", qelhost::GraphicsMode::none);
    ASSERT_EQ(run.step_codes.size(), 1u) << run.log.str();
    EXPECT_EQ(run.step_codes[0], 0);
    EXPECT_EQ(run.count(308, 1082), 1) << run.ids();
    const std::string listing = run.listing.str();
    const auto at = listing.find("Basic Confidence Limits");
    ASSERT_NE(at, std::string::npos) << listing;
    std::vector<std::string> lines;
    std::stringstream s(listing.substr(at));
    for (std::string line; std::getline(s, line) && lines.size() < 8;) lines.push_back(line);
    auto words = [](const std::string& line) {
        std::vector<std::string> w;
        std::stringstream ws(line);
        for (std::string word; ws >> word;) w.push_back(word);
        return w;
    };
    bool mean = false, sd = false, variance = false;
    for (const std::string& line : lines) {
        const auto w = words(line);
        if (w.size() == 4 && w[0] == "Mean") {
            mean = true;
            EXPECT_EQ(w[1], "13.568");
            EXPECT_EQ(w[2], ".");
            EXPECT_EQ(w[3], ".");
        }
        if (w.size() == 5 && w[0] == "Std" && w[1] == "Deviation") {
            sd = true;
            EXPECT_NEAR(std::stod(w[2]), 1.1066056208, 1e-9);
            EXPECT_NEAR(std::stod(w[3]), 0.8818867949, 1e-9);
            EXPECT_NEAR(std::stod(w[4]), 1.5712015252, 1e-9);
        }
        if (w.size() == 4 && w[0] == "Variance") {
            variance = true;
            EXPECT_NEAR(std::stod(w[2]), 0.8818867949 * 0.8818867949, 1e-8);
            EXPECT_NEAR(std::stod(w[3]), 1.5712015252 * 1.5712015252, 1e-8);
        }
    }
    EXPECT_TRUE(mean && sd && variance) << listing.substr(at, 600);
}

}  // namespace
