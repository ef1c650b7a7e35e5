// The univariate report tables through whole capability steps against the real host:
// the rendered listing with every table switched on (a text reviewed by hand), its numbers
// against the statistics-core R values (scripts/oracles/statcore.R), NOPRINT, and the
// nesting of the tables under CLASS cells and BY groups.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "qelhost/qds/html.h"
#include "tests/support/capab_step.h"
#include "tests/support/html_check.h"
#include "tests/support/test_host.h"
#include "tests/support/test_paths.h"
#include "tests/support/text_files.h"

namespace {

// The ties12 sample of the statistics-core oracle, with three missing values of two kinds
// and a grouping variable.
const char* ties_csv = "x,g\n3,a\n1,b\n4,a\n1,b\n5,a\n9,b\n2,a\n6,b\n5,a\n3,b\n5,a\n8,b\n.,a\n.A,b\n.A,a\n";
// The same values sorted by g for BY groups.
const char* ties_by_csv = "x,g\n3,a\n4,a\n5,a\n2,a\n5,a\n5,a\n.,a\n1,b\n1,b\n9,b\n6,b\n3,b\n8,b\n";

// Frequencies, weights and two ID variables (one character, one numeric); one missing value.
const char* extra_csv =
    "x,f,w,name,code\n2.5,1,1,alpha,11\n-1.25,2,2,beta,12\n7,1,0.5,gamma,13\n3.5,3,1,delta,14\n0.75,1,2,epsilon,15\n"
    "4,2,1,zeta,16\n10.5,1,1,eta,17\n.B,1,1,theta,18\n";

std::string library()
{
    static const std::string lib = capabtest::library(
        "unitables", {{"ties", ties_csv}, {"tiesby", ties_by_csv}, {"extra", extra_csv}, {"kinds", "x\n1\n._\n2\n.\n._\n.A\n3\n"}});
    return lib;
}

struct StepResult {
    int code = 0;
    std::string ids;
    std::string listing;
    std::string html;
};

// Runs "proc capability <statements>" as a whole step, the way the host runs a program.
StepResult run_step(const std::string& statements, const char* line_size = "140")
{
    qeltest::TestHost host;
    host.session.data().libraries["LIB"] = library();
    std::string error;
    EXPECT_TRUE(host.session.set_option("LINESIZE", line_size, &error)) << error;
    EXPECT_TRUE(host.session.set_boolean_option("CENTER", false, &error)) << error;
    std::string program = "proc capability " + statements;
    EXPECT_TRUE(host.set_step_source(program));
    StepResult run;
    run.code = host.step([] { qel::qelcapab(); });
    run.ids = host.message_ids();
    run.listing = host.listing.str();
    run.html = qelhost::render_html(host.session.output(), "");
    return run;
}

std::string fixture(const std::string& name) { return std::string(QEL_FIXTURE_DIR) + "/" + name; }

using qeltest::lines_of;
using qeltest::read_file;
using qeltest::trimmed;

// The lines from the first table titled `title` to the end of the listing: the first row
// with a given label after the title is that table's.
std::vector<std::string> table_lines(const std::string& listing, const std::string& title)
{
    const auto lines = lines_of(listing);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (trimmed(lines[i]) == title) return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end());
    return {};
}

bool is_number(const std::string& w)
{
    char* end = nullptr;
    std::strtod(w.c_str(), &end);
    return !w.empty() && end && *end == '\0';
}

// The numbers of the row whose text starts with `label`, from the `skip`-th match on.
std::vector<std::string> row_numbers(const std::vector<std::string>& lines, const std::string& label)
{
    for (const auto& line : lines) {
        const std::string t = trimmed(line);
        if (t.compare(0, label.size(), label) != 0) continue;
        if (label.size() < t.size() && t[label.size()] != ' ') continue;
        std::istringstream words(t.substr(label.size()));
        std::vector<std::string> numbers;
        for (std::string w; words >> w;)
            if (is_number(w)) numbers.push_back(w);
        return numbers;
    }
    return {};
}

// A printed number agrees with the oracle to the digits shown.
void expect_printed(const std::string& printed, double want, const std::string& what)
{
    ASSERT_TRUE(is_number(printed)) << what << ": " << printed;
    const double got = std::strtod(printed.c_str(), nullptr);
    std::size_t dot = printed.find('.');
    const int decimals = dot == std::string::npos ? 0 : static_cast<int>(printed.size() - dot - 1);
    const double tolerance = 0.5 * std::pow(10.0, -decimals) * (1.0 + 1e-9) + 1e-12 * std::fabs(want);
    EXPECT_NEAR(got, want, tolerance) << what << " printed " << printed;
}

// A row of an oracle CSV whose first column is the set name: column name -> value.
std::map<std::string, double> oracle_row(const std::string& file, const std::string& set, const std::string& extra_key = "",
                                         const std::string& extra_value = "")
{
    std::ifstream in(fixture(file));
    std::string header;
    std::getline(in, header);
    std::vector<std::string> names;
    {
        std::stringstream h(header);
        for (std::string c; std::getline(h, c, ',');) names.push_back(c);
    }
    for (std::string line; std::getline(in, line);) {
        std::stringstream s(line);
        std::vector<std::string> cells;
        for (std::string c; std::getline(s, c, ',');) cells.push_back(c);
        if (cells.empty() || cells[0] != set) continue;
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < names.size() && i < cells.size(); ++i) row[names[i]] = cells[i];
        if (!extra_key.empty() && row[extra_key] != extra_value) continue;
        std::map<std::string, double> values;
        for (const auto& [k, v] : row) values[k] = std::strtod(v.c_str(), nullptr);
        return values;
    }
    ADD_FAILURE() << "no row " << set << " in " << file;
    return {};
}

const char* all_tables = "data=lib.ties all trimmed=1 winsorized=.2; var x;";

// Every table switched on: the listing as reviewed by hand, tables in the order the
// report gives them.
TEST(UnivariateTables, ListingMatchesReviewedText)
{
    StepResult run = run_step(all_tables);
    EXPECT_EQ(run.code, 0) << run.ids;
    const std::string expected_path = fixture("unitables_all.txt");
    const std::string expected = read_file(expected_path);
    if (expected != run.listing) {
        const auto kept = std::filesystem::temp_directory_path() / "unitables_all.txt";
        std::ofstream(kept) << run.listing;
        ADD_FAILURE() << "the listing differs from " << expected_path << "; it is in " << kept.string();
    }
    const char* order[] = {
        "Moments",         "Basic Statistical Measures", "Modes",          "Basic Confidence Limits", "Tests for Location",
        "Location Counts", "Tests for Normality",        "Trimmed Means",  "Winsorized Means",        "Robust Measures of Scale",
        "Quantiles",       "Extreme Observations",       "Extreme Values", "Missing Values",          "Frequency Counts"};
    std::size_t at = 0;
    const auto lines = lines_of(run.listing);
    for (const char* title : order) {
        std::size_t i = at;
        while (i < lines.size() && trimmed(lines[i]) != title) ++i;
        EXPECT_LT(i, lines.size()) << title << " missing or out of order";
        if (i < lines.size()) at = i + 1;
    }
}

// The HTML report: well formed, every table captioned in the same order, p-values with
// their prefixes, spanning headers over the limit columns.
TEST(UnivariateTables, HtmlReportHasTheTables)
{
    StepResult run = run_step(all_tables);
    EXPECT_EQ(qeltest::html_fault(run.html), "");
    std::size_t at = 0;
    for (const char* caption : {"Moments", "Basic Statistical Measures", "Modes", "Basic Confidence Limits", "Tests for Location",
                                "Location Counts", "Tests for Normality", "Trimmed Means", "Winsorized Means", "Robust Measures of Scale",
                                "Quantiles", "Extreme Observations", "Extreme Values", "Missing Values", "Frequency Counts"}) {
        const std::size_t found = run.html.find(std::string("<caption>") + caption, at);
        EXPECT_NE(found, std::string::npos) << caption << " missing or out of order";
        if (found != std::string::npos) at = found;
    }
    for (const char* text :
         {"<td class=\"num\">&lt;0.0001</td>", "<td class=\"num\">&gt;0.1500</td>", ">95% Normal Limits</th>", ">95% Dist-Free Limits</th>",
          ">Order Statistics</th>", ">95% Confidence Limits</th>", "<th scope=\"row\" class=\"txt\">50% Median</th>", "(Definition 5)"})
        EXPECT_NE(run.html.find(text), std::string::npos) << text;
}

// The printed statistics agree with R to the digits shown.
TEST(UnivariateTables, NumbersAgreeWithOracle)
{
    StepResult run = run_step(all_tables);
    const auto m = oracle_row("statcore_moments.csv", "ties12");
    const auto moments = table_lines(run.listing, "Moments");
    ASSERT_FALSE(moments.empty()) << run.listing;
    struct Cell {
        const char* label;
        int column;
        const char* key;
    };
    for (const Cell& c : {Cell{"N", 0, "n"}, Cell{"Mean", 0, "mean"}, Cell{"Std Deviation", 0, "std"}, Cell{"Skewness", 0, "skewness"},
                          Cell{"Uncorrected SS", 0, "uss"}, Cell{"Coeff Variation", 0, "cv"}}) {
        auto numbers = row_numbers(moments, c.label);
        ASSERT_GE(numbers.size(), 2u) << c.label;
        expect_printed(numbers[0], m.at(c.key), c.label);
    }
    // the right-hand column of the same rows
    expect_printed(row_numbers(moments, "Std Deviation")[1], m.at("var"), "Variance");
    expect_printed(row_numbers(moments, "Skewness")[1], m.at("kurtosis"), "Kurtosis");
    expect_printed(row_numbers(moments, "Uncorrected SS")[1], m.at("css"), "Corrected SS");
    expect_printed(row_numbers(moments, "Coeff Variation")[1], m.at("stdmean"), "Std Error Mean");

    const auto basic = table_lines(run.listing, "Basic Confidence Limits");
    const auto limits = oracle_row("statcore_basic.csv", "ties12", "type", "3");
    for (const auto& [label, prefix] : {std::pair{"Mean", "mean"}, std::pair{"Std Deviation", "std"}, std::pair{"Variance", "var"}}) {
        auto numbers = row_numbers(basic, label);
        ASSERT_EQ(numbers.size(), 3u) << label;
        expect_printed(numbers[1], limits.at(std::string(prefix) + "_lower"), label);
        expect_printed(numbers[2], limits.at(std::string(prefix) + "_upper"), label);
    }

    const auto r = oracle_row("statcore_robust.csv", "ties12");
    const auto robust = table_lines(run.listing, "Robust Measures of Scale");
    for (const auto& [label, key] : {std::pair{"Interquartile Range", "iqr"}, std::pair{"Gini's Mean Difference", "gini"},
                                     std::pair{"MAD", "mad"}, std::pair{"Sn", "sn"}, std::pair{"Qn", "qn"}}) {
        auto numbers = row_numbers(robust, label);
        ASSERT_EQ(numbers.size(), 2u) << label;
        expect_printed(numbers[0], r.at(key), label);
        expect_printed(numbers[1], r.at(std::string("std_") + key), label);
    }
    // one mode, 5, occurring three times
    const auto modes = table_lines(run.listing, "Modes");
    ASSERT_GE(modes.size(), 4u);
    const auto mode_row = row_numbers(modes, std::to_string(static_cast<int>(r.at("mode"))));
    ASSERT_EQ(mode_row.size(), 1u);
    expect_printed(mode_row[0], r.at("mode_frequency"), "mode count");
    EXPECT_TRUE(trimmed(modes[3]).empty());  // a single row

    const auto quantiles = table_lines(run.listing, "Quantiles");
    for (const auto& [label, p] : {std::pair{"99%", "0.98999999999999999"}, std::pair{"75% Q3", "0.75"}, std::pair{"50% Median", "0.5"},
                                   std::pair{"25% Q1", "0.25"}, std::pair{"10%", "0.10000000000000001"}}) {
        // the fixture's rows run by definition; the default is 5
        std::ifstream in(fixture("statcore_quantiles.csv"));
        double want = std::nan("");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(std::string("ties12,5,") + p + ",", 0) == 0)
                want = std::strtod(line.substr(line.rfind(',') + 1).c_str(), nullptr);
        ASSERT_FALSE(std::isnan(want)) << label;
        auto numbers = row_numbers(quantiles, label);
        ASSERT_FALSE(numbers.empty()) << label;
        expect_printed(numbers[0], want, label);
    }
}

// The Frequency Counts table prints its percents with two decimals, as the other tables
// do: the ties12 values counted by hand (n = 12).
TEST(UnivariateTables, FrequencyPercentsShowTwoDecimals)
{
    StepResult run = run_step("data=lib.ties freq; var x;");
    EXPECT_EQ(run.code, 0) << run.ids;
    const auto rows = table_lines(run.listing, "Frequency Counts");
    ASSERT_FALSE(rows.empty()) << run.listing;
    struct Row {
        const char* value;
        std::vector<std::string> printed;  // count, percent, cumulative percent
    };
    const Row expected[] = {
        {"1", {"2", "16.67", "16.67"}}, {"2", {"1", "8.33", "25.00"}}, {"3", {"2", "16.67", "41.67"}}, {"4", {"1", "8.33", "50.00"}},
        {"5", {"3", "25.00", "75.00"}}, {"6", {"1", "8.33", "83.33"}}, {"8", {"1", "8.33", "91.67"}},  {"9", {"1", "8.33", "100.00"}},
    };
    for (const Row& row : expected) EXPECT_EQ(row_numbers(rows, row.value), row.printed) << "value " << row.value << "\n" << run.listing;
}

// Each kind of missing value names its row of the Missing Values table by its character,
// "_" too (the value that elsewhere stands for an empty cell), in the listing and the report.
TEST(UnivariateTables, MissingValuesNameEveryKind)
{
    const StepResult run = run_step("data=lib.kinds; var x;");
    ASSERT_EQ(run.code, 0) << run.ids;
    const auto lines = table_lines(run.listing, "Missing Values");
    const struct {
        const char* label;
        std::vector<std::string> numbers;
    } rows[] = {{"_", {"2", "28.57", "50.00"}},
                {".", {"1", "14.29", "25.00"}},
                {"A", {"1", "14.29", "25.00"}},
                {"Total", {"4", "57.14", "100.00"}}};
    for (const auto& row : rows) EXPECT_EQ(row_numbers(lines, row.label), row.numbers) << row.label << "\n" << run.listing;
    const std::size_t table = run.html.find("Missing Values</caption>");
    ASSERT_NE(table, std::string::npos);
    const std::string html = run.html.substr(table, run.html.find("</table>", table) - table);
    EXPECT_NE(html.find(">_</"), std::string::npos) << html;
}

TEST(UnivariateTables, NoprintPrintsNothing)
{
    StepResult run = run_step("data=lib.ties noprint all; var x;");
    EXPECT_EQ(run.code, 0) << run.ids;
    EXPECT_EQ(run.listing.find("Moments"), std::string::npos) << run.listing;
    EXPECT_EQ(run.listing.find("Quantiles"), std::string::npos);
}

// The titles of the listing in order, with the heading and section lines that matter.
std::vector<std::string> outline(const std::string& listing)
{
    std::vector<std::string> out;
    for (const auto& line : lines_of(listing)) {
        const std::string t = trimmed(line);
        for (const char* key : {"Moments", "Quantiles", "Missing Values", "g = a", "g = b"})
            if (t == key) out.push_back(t);
        // a BY line is centred between dashes
        for (const char* key : {"g=a", "g=b"})
            if (t.size() > 2 && t.front() == '-' && t.find(std::string(" ") + key + " ") != std::string::npos) out.push_back(key);
    }
    return out;
}

TEST(UnivariateTables, ClassCellsAndByGroupsNestTheirTables)
{
    StepResult by_class = run_step("data=lib.ties; var x; class g;");
    EXPECT_EQ(by_class.code, 0) << by_class.ids;
    const std::vector<std::string> class_outline = {"g = a", "Moments", "Quantiles", "Missing Values",
                                                    "g = b", "Moments", "Quantiles", "Missing Values"};
    EXPECT_EQ(outline(by_class.listing), class_outline) << by_class.listing;

    StepResult by_group = run_step("data=lib.tiesby; var x; by g;");
    EXPECT_EQ(by_group.code, 0) << by_group.ids;
    const std::vector<std::string> by_outline = {"g=a", "Moments", "Quantiles", "Missing Values", "g=b", "Moments", "Quantiles"};
    EXPECT_EQ(outline(by_group.listing), by_outline) << by_group.listing;
}

// Options, FREQ, WEIGHT and ID variables that change which tables, rows and columns appear.
TEST(UnivariateTables, RowsAndColumnsFollowTheOptions)
{
    struct Case {
        const char* statements;
        std::vector<std::string> present;  // lines (trimmed) the listing must have
        std::vector<std::string> absent;   // texts it must not have
        const char* log_id;                // a message the step must log, or ""
    };
    const Case cases[] = {
        // VARDEF not DF: no t test and the trimmed means without their t columns (noted once);
        // FREQ and ID columns in ExtremeObs; one missing kind, no total row
        {"data=lib.extra vardef=n trimmed=1 nextrval=3; var x; freq f; id name code;",
         {"Frequency:  f", "Sign          M           3.5   Pr >= |M|   0.0654     0",
          "-1.25   beta      12.000000      2     2       2.5   alpha   11.000000      1     1",
          "1    -1.25      2       5         4      2", "B       1           8.33         100.00",
          "9.0909090909              1       3.055556"},
         {"Student's t", "Mu=Mu0", "Frequency Counts"},
         "308/1114"},
        // weighted with VARDEF=DF: only the t row; every value once, so a missing mode; a
        // lower basic limit only; weighted counts in the frequencies
        {"data=lib.extra modes cibasic(type=lower) freq; var x; weight w;",
         {"Weight:  w", "Weighted Moments", "Student's t   t           1.8319570447   Pr > |t|   0.1167     0", ".       .",
          "Mean            2.7058823529                   -0.164281685", "7.00       1            0.5           5.88         88.24"},
         {"Sign  ", "Signed Rank", "WeightedWeighted"},
         ""},
        // weighted without VARDEF=DF: no tests for location at all; no ExtremeObs with NEXTROBS=0
        {"data=lib.extra vardef=wdf nextrobs=0; var x; weight w;",
         {"Weighted Moments"},
         {"Tests for Location", "Extreme Observations"},
         ""},
        // distinct values and no FREQ: ExtremeValues without its frequency columns; three
        // extreme observations a side
        {"data=lib.extra nextrval=3 nextrobs=3; var x;",
         {"Order   Lowest   Order   Highest", "3      2.5       7      10.5", "2.5     1      10.5     7"},
         {"Freq"},
         ""},
    };
    for (const Case& c : cases) {
        StepResult run = run_step(c.statements);
        EXPECT_EQ(run.code, 0) << c.statements << "\n" << run.ids;
        std::vector<std::string> lines;
        for (const auto& line : lines_of(run.listing)) lines.push_back(trimmed(line));
        for (const auto& want : c.present)
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << c.statements << ": no line \"" << want << "\"\n"
                                                                                << run.listing;
        for (const auto& unwanted : c.absent) EXPECT_EQ(run.listing.find(unwanted), std::string::npos) << c.statements << ": " << unwanted;
        if (*c.log_id) {
            EXPECT_TRUE(capabtest::has(run.ids, c.log_id)) << run.ids;
        }
    }
}

}  // namespace
