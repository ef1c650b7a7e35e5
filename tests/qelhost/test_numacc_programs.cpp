// The certified data sets NumAcc1-4 end to end through the real runner and module: the
// OUTPUT data set's moments, Student's t and capability indices, and the listing's Moments,
// Basic Confidence Limits, Tests for Location and Capability Indices tables, against exact
// rational arithmetic on the stored doubles (scripts/oracles/numacc_exact.py). Values near
// 1e6 and 1e7 that differ in the first decimal are where running sums lose digits.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture_rows.h"
#include "tests/support/program_run.h"

namespace {

// The specification limits of each set, as the oracle script takes them.
struct SetLimits {
    const char* name;
    const char* spec;
};
constexpr SetLimits sets[] = {
    {"numacc1", "lsl=9999999 target=10000002.5 usl=10000006"},
    {"numacc2", "lsl=1.0 target=1.25 usl=1.5"},
    {"numacc3", "lsl=1000000.0 target=1000000.25 usl=1000000.5"},
    {"numacc4", "lsl=10000000.0 target=10000000.25 usl=10000000.5"},
};

using Exact = std::map<std::string, double>;

std::map<std::string, Exact> exact_values()
{
    std::map<std::string, Exact> values;
    for (const auto& row : qeltest::read_fixture_fields("numacc_exact.csv")) values[row.at(0)][row.at(1)] = std::stod(row.at(2));
    return values;
}

// The OUTPUT data set's one observation: variable name -> text of its cell.
std::map<std::string, std::string> output_row(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string header, data;
    std::getline(in, header);
    std::getline(in, data);
    std::map<std::string, std::string> row;
    std::stringstream names(header), cells(data);
    for (std::string name, cell; std::getline(names, name, ',');) {
        if (!std::getline(cells, cell, ',')) cell.clear();
        row[name] = cell;
    }
    return row;
}

// The printed number after `label` on the first line (from `from` on) that has it, with the
// unit of its last digit: a printed value agrees when it is the exact one rounded there.
struct Printed {
    std::string text;
    double value = NAN;
    double unit = NAN;
};

Printed printed_after(const std::string& listing, const std::string& label, std::size_t from = 0, int skip = 0)
{
    Printed p;
    const std::size_t at = listing.find(label, from);
    if (at == std::string::npos) return p;
    std::stringstream rest(listing.substr(at + label.size(), listing.find('\n', at) - at - label.size()));
    for (int k = 0; k <= skip; ++k) rest >> p.text;
    std::smatch m;
    if (!std::regex_match(p.text, m, std::regex(R"(-?\d*(?:\.(\d*))?(?:E([-+]?\d+))?)"))) return p;
    p.value = std::stod(p.text);
    const int decimals = m[1].matched ? static_cast<int>(m[1].length()) : 0;
    const int exponent = m[2].matched ? std::stoi(m[2].str()) : 0;
    p.unit = std::pow(10.0, exponent - decimals);
    return p;
}

void expect_rounded(const Printed& p, double exact, const std::string& what)
{
    ASSERT_FALSE(std::isnan(p.value)) << what << ": no number printed (" << p.text << ")";
    EXPECT_LE(std::fabs(p.value - exact), 0.5 * p.unit * (1 + 1e-9) + 1e-15 * std::fabs(exact))
        << what << " printed " << p.text << ", exact " << exact;
}

TEST(NumAccPrograms, MomentsIndicesAndTAgreeWithExactArithmetic)
{
    const auto exact = exact_values();
    ASSERT_EQ(exact.size(), 4u);
    // statistic -> (OUTPUT variable, tolerance, relative?)
    struct Check {
        const char* statistic;
        double tolerance;
        bool relative;
    };
    const Check checks[] = {
        {"n", 0, true},           {"mean", 1e-13, true}, {"std", 1e-13, true},       {"var", 1e-13, true},
        {"uss", 1e-13, true},     {"css", 1e-13, true},  {"sum", 1e-13, true},       {"cv", 1e-13, true},
        {"stdmean", 1e-13, true}, {"t", 1e-12, true},    {"skewness", 1e-10, false}, {"kurtosis", 1e-10, false},
        {"cp", 1e-12, true},      {"cpl", 1e-12, true},  {"cpu", 1e-12, true},       {"cpk", 1e-12, true},
        {"k", 1e-12, true},       {"cpm", 1e-12, true},
    };
    for (const SetLimits& set : sets) {
        SCOPED_TRACE(set.name);
        const Exact& want = exact.at(set.name);
        std::string output = "output out=out.result";
        for (const Check& c : checks) output += std::string(" ") + c.statistic + "=" + c.statistic;
        qeltest::ProgramRun run(std::string("options linesize=100 pagesize=200;\nproc capability data=plant.") + set.name +
                                    " cibasic;\n  var x;\n  spec " + set.spec + ";\n  " + output + ";\nrun;\n",
                                qelhost::GraphicsMode::none);
        ASSERT_EQ(run.status, 0) << run.log.str();

        const auto row = output_row(run.out.path / "result.csv");
        for (const Check& c : checks) {
            const std::string text = row.at(c.statistic);
            if (!want.count(c.statistic)) {  // kurtosis of three values
                EXPECT_EQ(text, "") << c.statistic;
                continue;
            }
            const double w = want.at(c.statistic), got = std::stod(text);
            const double error = c.relative ? std::fabs(got - w) / std::fabs(w) : std::fabs(got - w);
            EXPECT_LE(error, c.tolerance) << c.statistic << " = " << text << ", exact " << w;
        }

        const std::string listing = run.listing.str();
        const std::pair<const char*, const char*> moments[] = {
            {"Mean", "mean"},          {"Std Deviation", "std"},      {"Variance", "var"},
            {"Skewness", "skewness"},  {"Uncorrected SS", "uss"},     {"Corrected SS", "css"},
            {"Coeff Variation", "cv"}, {"Std Error Mean", "stdmean"}, {"Sum Observations", "sum"}};
        for (const auto& [label, statistic] : moments) expect_rounded(printed_after(listing, label), want.at(statistic), label);
        if (want.count("kurtosis")) expect_rounded(printed_after(listing, "Kurtosis"), want.at("kurtosis"), "Kurtosis");
        expect_rounded(printed_after(listing, "Student's t", 0, 1), want.at("t"), "Student's t");
        const std::size_t limits = listing.find("Basic Confidence Limits");
        ASSERT_NE(limits, std::string::npos);
        expect_rounded(printed_after(listing, "Mean", limits, 1), want.at("lclm"), "lower limit of the mean");
        expect_rounded(printed_after(listing, "Mean", limits, 2), want.at("uclm"), "upper limit of the mean");
        expect_rounded(printed_after(listing, "Std Deviation", limits, 1), want.at("lcls"), "lower limit of the std");
        expect_rounded(printed_after(listing, "Std Deviation", limits, 2), want.at("ucls"), "upper limit of the std");
        const std::size_t indices = listing.find("Capability Indices");
        ASSERT_NE(indices, std::string::npos);
        const std::pair<const char*, const char*> rows[] = {
            {" Cp ", "cp"}, {" CPL ", "cpl"}, {" CPU ", "cpu"}, {" Cpk ", "cpk"}, {" Cpm ", "cpm"}};
        for (const auto& [label, statistic] : rows) expect_rounded(printed_after(listing, label, indices), want.at(statistic), label);
    }
}

}  // namespace
