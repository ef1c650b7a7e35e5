// The capability tables through a whole capability step against the real host: the
// rendered listing of Specifications, Indices, SpecProbs, NonparIndices and SplIndices,
// with the printed numbers checked against R values (scripts/oracles/captables.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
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

namespace {

// The data set of the oracle script: 15 values, one below LSL = 10 and one above USL = 16.
const char* parts_csv = "x\n12.1\n12.6\n12.9\n13.0\n13.2\n13.4\n13.5\n13.7\n13.8\n14.1\n14.3\n14.6\n15.2\n16.3\n9.8\n";

std::string parts_library()
{
    static const std::string lib = capabtest::library("captables", {{"parts", parts_csv}});
    return lib;
}

struct StepOutput {
    int code = 0;
    std::string ids;
    std::string listing;
    std::string html;
};

// Runs "proc capability <statements>" as a whole step, the way the host runs a program.
StepOutput run_step(const std::string& statements, const std::string& library = parts_library())
{
    qeltest::TestHost host;
    host.session.data().libraries["LIB"] = library;
    std::string error;
    EXPECT_TRUE(host.session.set_option("LINESIZE", "100", &error)) << error;
    EXPECT_TRUE(host.session.set_option("PAGESIZE", "1000", &error)) << error;
    EXPECT_TRUE(host.session.set_boolean_option("CENTER", false, &error)) << error;
    std::string program = "proc capability " + statements;
    EXPECT_TRUE(host.set_step_source(program));
    StepOutput run;
    run.code = host.step([] { qel::qelcapab(); });
    run.ids = host.message_ids();
    run.listing = host.listing.str();
    run.html = qelhost::render_html(host.session.output(), "");
    return run;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string fixture(const std::string& name) { return std::string(QEL_FIXTURE_DIR) + "/" + name; }

// Compares a listing with its reviewed text; a differing listing is kept beside the
// temporary library for review.
void expect_listing(const std::string& whole, const std::string& name)
{
    // the capability tables: from the line of the first one's title (the univariate
    // tables before them have their own tests)
    std::size_t title = whole.find("Specification Limits\n");
    ASSERT_NE(title, std::string::npos);
    const std::string listing = whole.substr(whole.rfind('\n', title) + 1);
    const std::string expected = read_file(fixture(name));
    EXPECT_EQ(listing, expected);
    if (listing != expected) {
        const std::string kept = parts_library() + "/" + name + ".actual";
        std::ofstream(kept) << listing;
        ADD_FAILURE() << "the listing is in " << kept;
    }
}

// The lines of the table titled `title` (up to the next empty line after its rows).
std::vector<std::string> table_lines(const std::string& listing, const std::string& title)
{
    std::vector<std::string> lines, out;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    auto trimmed = [](const std::string& line) {
        std::size_t a = line.find_first_not_of(' ');
        return a == std::string::npos ? std::string() : line.substr(a, line.find_last_not_of(' ') + 1 - a);
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trimmed(lines[i]) != title) continue;
        std::size_t j = i + 1;
        while (j < lines.size() && lines[j].empty()) ++j;
        for (; j < lines.size() && !lines[j].empty(); ++j) out.push_back(lines[j]);
        break;
    }
    return out;
}

// The numbers of the row whose text starts with `label` (after leading blanks).
std::vector<std::string> row_numbers(const std::vector<std::string>& lines, const std::string& label)
{
    for (const auto& line : lines) {
        std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, label.size(), label) != 0) continue;
        if (start + label.size() < line.size() && line[start + label.size()] != ' ') continue;
        std::istringstream words(line.substr(start + label.size()));
        std::vector<std::string> numbers;
        for (std::string w; words >> w;) {
            char* end = nullptr;
            std::strtod(w.c_str(), &end);
            if (end && *end == '\0') numbers.push_back(w);
        }
        return numbers;
    }
    return {};
}

int decimals_of(const std::string& number)
{
    std::size_t dot = number.find('.');
    return dot == std::string::npos ? 0 : static_cast<int>(number.size() - dot - 1);
}

struct OracleRow {
    std::string table, row;
    int column;
    double value;
};

std::vector<OracleRow> oracle_rows()
{
    std::ifstream in(fixture("captables_values.csv"));
    std::vector<OracleRow> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        OracleRow r;
        std::string column, value;
        std::getline(f, r.table, ',');
        std::getline(f, r.row, ',');
        std::getline(f, column, ',');
        std::getline(f, value, ',');
        r.column = std::stoi(column);
        r.value = std::stod(value);
        rows.push_back(r);
    }
    return rows;
}

// Table titles by definition, as the catalog labels them.
std::string title_of(const std::string& table)
{
    if (table == "Specifications") return "Specification Limits";
    if (table == "Indices") return "Capability Indices";
    if (table == "SpecProbs") return "Proportions Outside the Specification Limits";
    if (table == "NonparIndices") return "Nonparametric Capability Indices";
    return "Special Capability Indices";
}

// Each printed number equals the oracle value rounded to the decimals it shows.
void check_against_oracle(const std::string& listing, const std::string& only_table = "")
{
    int checked = 0;
    for (const OracleRow& r : oracle_rows()) {
        if (!only_table.empty() && r.table != only_table) continue;
        auto lines = table_lines(listing, title_of(r.table));
        auto numbers = row_numbers(lines, r.row);
        ASSERT_GE(static_cast<int>(numbers.size()), r.column) << r.table << " / " << r.row;
        const std::string& printed = numbers[static_cast<std::size_t>(r.column - 1)];
        const double tolerance = 0.5 * std::pow(10.0, -decimals_of(printed)) * (1.0 + 1e-9);
        EXPECT_NEAR(std::stod(printed), r.value, tolerance) << r.table << " / " << r.row << " column " << r.column;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(CapabilityTables, ListingMatchesReviewedTextAndOracle)
{
    StepOutput run = run_step("data=lib.parts; var x; spec lsl=10 target=13 usl=16;");
    EXPECT_EQ(run.code, 0) << run.ids;
    expect_listing(run.listing, "captables_listing.txt");
    check_against_oracle(run.listing, "Specifications");
    check_against_oracle(run.listing, "Indices");
    // no optional table without its option
    EXPECT_EQ(run.listing.find("Proportions Outside"), std::string::npos);
    EXPECT_EQ(run.listing.find("Special Capability"), std::string::npos);
    EXPECT_EQ(run.listing.find("Nonparametric"), std::string::npos);
}

TEST(CapabilityTables, OptionsSwitchOnTheirTables)
{
    StepOutput run = run_step("data=lib.parts ciprobex specialindices; var x; spec lsl=10 target=13 usl=16 npmethod=quantile;");
    EXPECT_EQ(run.code, 0) << run.ids;
    expect_listing(run.listing, "captables_options.txt");
    check_against_oracle(run.listing);
    // the same tables in the HTML report, with their spanning headers and the footnote
    EXPECT_EQ(qeltest::html_fault(run.html), "");
    for (const char* text :
         {"<caption>Specification Limits</caption>", "<caption>Capability Indices</caption>",
          "<caption>Proportions Outside the Specification Limits</caption>", "<caption>Nonparametric Capability Indices</caption>",
          "<caption>Special Capability Indices</caption>", ">Distribution Free</th>", ">95% Confidence Limits</th>",
          "The nonparametric indices use the", "<th scope=\"row\" class=\"txt\">Cpm(a), a = 0.5</th>"})
        EXPECT_NE(run.html.find(text), std::string::npos) << text;
}

TEST(CapabilityTables, OneLimitAndNoLimits)
{
    // LSL only: three Specifications rows with empty cells, Indices shows CPL and Cpk only,
    // SpecProbs has the one row below LSL
    StepOutput lsl = run_step("data=lib.parts ciprobex; var x; spec lsl=10;");
    EXPECT_EQ(lsl.code, 0) << lsl.ids;
    auto spec = table_lines(lsl.listing, "Specification Limits");
    EXPECT_EQ(row_numbers(spec, "Lower Specification Limit").size(), 2u);
    EXPECT_EQ(row_numbers(spec, "Target").size(), 0u);
    EXPECT_EQ(row_numbers(spec, "Upper Specification Limit").size(), 0u);
    for (const auto& line : spec) {  // blank cells, not missing-value marks
        if (line.rfind("Target", 0) == 0 || line.rfind("Upper", 0) == 0) {
            EXPECT_EQ(line.find_first_of("._"), std::string::npos) << line;
        }
    }
    auto indices = table_lines(lsl.listing, "Capability Indices");
    EXPECT_FALSE(row_numbers(indices, "CPL").empty());
    EXPECT_FALSE(row_numbers(indices, "Cpk").empty());
    EXPECT_TRUE(row_numbers(indices, "Cp").empty());
    EXPECT_TRUE(row_numbers(indices, "CPU").empty());
    EXPECT_TRUE(row_numbers(indices, "Cpm").empty());
    auto probs = table_lines(lsl.listing, "Proportions Outside the Specification Limits");
    EXPECT_EQ(row_numbers(probs, "Below LSL").size(), 6u);
    EXPECT_TRUE(row_numbers(probs, "Above USL").empty());

    // without limits no capability table at all
    StepOutput none = run_step("data=lib.parts; var x;");
    EXPECT_EQ(none.listing.find("Specification Limits"), std::string::npos);
    EXPECT_EQ(none.listing.find("Capability Indices"), std::string::npos);
}

TEST(CapabilityTables, PindicesRelabelsAndNoprintPrintsNothing)
{
    StepOutput p = run_step("data=lib.parts pindices; var x; spec lsl=10 target=13 usl=16;");
    auto indices = table_lines(p.listing, "Capability Indices");
    StepOutput c = run_step("data=lib.parts; var x; spec lsl=10 target=13 usl=16;");
    auto plain = table_lines(c.listing, "Capability Indices");
    EXPECT_EQ(row_numbers(indices, "Ppk"), row_numbers(plain, "Cpk"));
    EXPECT_EQ(row_numbers(indices, "Pp"), row_numbers(plain, "Cp"));
    EXPECT_TRUE(row_numbers(indices, "Cpk").empty());

    StepOutput quiet = run_step("data=lib.parts noprint ciprobex specialindices; var x; spec lsl=10 target=13 usl=16;");
    EXPECT_EQ(quiet.code, 0) << quiet.ids;
    EXPECT_EQ(quiet.listing, "");
}

}  // namespace

namespace {

// The footnote under the Indices table (the lines after its rows), or "".
std::string indices_footnote(const std::string& listing)
{
    std::size_t title = listing.find("Capability Indices\n");
    if (title == std::string::npos) return "";
    std::size_t rows_end = listing.find("\n\n", listing.find("Index ", title));
    std::size_t next = listing.find("\n\n", rows_end + 2);
    std::string block = listing.substr(rows_end + 2, next == std::string::npos ? std::string::npos : next - rows_end - 2);
    return block.find("normality") != std::string::npos ? block : "";
}

TEST(CapabilityTables, NormalityFootnoteAndNonparametricMethod)
{
    // Shapiro-Wilk p = 0.4665 (n <= 2000 picks it by default); Kolmogorov-Smirnov p > 0.15
    struct Case {
        const char* options;
        const char* test;  // the test named in the footnote, or "" for none
    } cases[] = {
        {"", ""},
        {"checkindices(alpha=0.49)", "Shapiro-Wilk"},
        {"checkindices(test=sw alpha=0.4)", ""},
        {"checkindices(test=ks alpha=0.2)", "Kolmogorov-Smirnov"},
        {"checkindices(test=ad alpha=0.3)", "Anderson-Darling"},
        {"checkindices(test=cvm alpha=0.3)", "Cramer-von Mises"},
        {"checkindices(test=none alpha=0.45)", ""},
    };
    for (const Case& c : cases) {
        StepOutput run = run_step(std::string("data=lib.parts ") + c.options + "; var x; spec lsl=10 target=13 usl=16;");
        EXPECT_EQ(run.code, 0) << c.options << ": " << run.ids;
        const std::string footnote = indices_footnote(run.listing);
        if (*c.test) {
            EXPECT_NE(footnote.find(c.test), std::string::npos) << c.options << "\n" << run.listing;
        } else {
            EXPECT_EQ(footnote, "") << c.options;
        }
    }

    // no test chosen: Shapiro-Wilk up to 2000 observations, Kolmogorov-Smirnov above
    // (uniform data, far from normal: both tests reject)
    std::string small = "x\n", large = "x\n";
    for (int i = 0; i < 2001; ++i) {
        const std::string line = std::to_string(10 + (i % 100) * 0.06) + "\n";
        if (i < 2000) small += line;
        large += line;
    }
    const std::string lib = capabtest::library("captables_n", {{"small", small}, {"large", large}});
    StepOutput at_2000 = run_step("data=lib.small; var x; spec lsl=9 target=13 usl=17;", lib);
    EXPECT_NE(indices_footnote(at_2000.listing).find("Shapiro-Wilk"), std::string::npos) << at_2000.listing;
    StepOutput above = run_step("data=lib.large; var x; spec lsl=9 target=13 usl=17;", lib);
    EXPECT_NE(indices_footnote(above.listing).find("Kolmogorov-Smirnov"), std::string::npos) << above.listing;

    // quantile-based indices by Harrell-Davis quantiles reach only the output data set
    StepOutput hd = run_step("data=lib.parts; var x; spec lsl=10 target=13 usl=16 npmethod=bquantile;");
    EXPECT_EQ(hd.code, 0) << hd.ids;
    EXPECT_NE(hd.listing.find("Capability Indices"), std::string::npos);
    EXPECT_EQ(hd.listing.find("Nonparametric Capability Indices"), std::string::npos);
}

}  // namespace
