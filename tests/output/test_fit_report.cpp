// The fitted-distribution report of a histogram request through whole capability steps:
// the tables of each cell in order with their values against R
// (scripts/oracles/fit_reports.R), the OUTHISTOGRAM= and OUTKERNEL= data sets, the page
// and section rules, the option tables against the grammar, and the fit tables filled
// from set FitRow values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "output/output.h"
#include "procedure/entry.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/html.h"
#include "qelhost/qds/services.h"
#include "records/outcall.h"
#include "tests/support/capab_step.h"
#include "tests/support/fit_cell.h"
#include "tests/support/fit_fixtures.h"
#include "tests/support/html_check.h"
#include "tests/support/test_host.h"
#include "tests/support/test_paths.h"
#include "univariate/univariate.h"

namespace {

// Runs complete proc capability steps on small CSV libraries and checks what they print and write.
// run_step executes a program in a fresh TestHost, and collect flattens the resulting output tree
// into TableSeen entries; tables_named and csv_rows then pick out what a test compares with oracle
// files or literal values. The later tests enter a step through a capabtest::run callback instead,
// where they set fit results by hand and call fitqds, uniopct or unifit directly. The widths step
// runs once and its result is shared by three tests, so it must stay read-only.
struct TableSeen {
    std::string name;
    std::string section;  // the innermost section's label
    std::vector<std::string> columns;
    qelhost::TableCells rows;
    std::string title;  // the DistTitle or BinTitle dynamic
};

// Holds copies of a step's results, so they stay usable after the TestHost inside run_step is
// destroyed.
struct StepOutput {
    int code = 0;
    std::string ids;
    std::string listing;
    std::string html;
    std::vector<TableSeen> tables;
    std::map<std::string, std::string> data_sets;  // OUT library files by name
};

// Walks the tree depth first and appends a table before going into that node's children, so the
// order of the vector is the order of the output. Tests that compare table sequences or index into
// tables_named results depend on this.
void collect(const qelhost::OutputNode& node, const std::string& section, std::vector<TableSeen>* out)
{
    for (const auto& child : node.children) {
        if (child->kind == qelhost::NodeKind::table && child->table) {
            TableSeen t;
            t.name = child->table->name;
            t.section = section;
            for (const auto& c : child->table->columns) t.columns.push_back(c.name);
            t.rows = child->table->rows;
            // A table with neither dynamic keeps an empty title. If a table had both, BinTitle
            // would win because it is looked up last.
            for (const char* d : {"DistTitle", "BinTitle"})
                if (const auto* v = child->table->dynamic(d)) t.title = v->text;
            out->push_back(t);
        }
        // A section replaces the inherited label instead of extending it, so nested sections yield
        // the innermost label and not a path. Other nodes pass the enclosing label down unchanged.
        collect(*child, child->kind == qelhost::NodeKind::section ? child->label : section, out);
    }
}

// A file that cannot be opened yields an empty string, so the failure shows up in the caller's
// comparison.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs "proc capability <statements>" as a whole step with library LIB (the CSV files)
// and an empty library OUT.
StepOutput run_step(const std::string& name, const std::map<std::string, std::string>& files, const std::string& statements)
{
    const std::string lib = capabtest::library("fitreport_" + name, files);
    // OUT is a subdirectory of LIB, which keeps the data sets a step writes apart from its input
    // files. The directory has to exist before the step opens an output data set there.
    const auto out_dir = std::filesystem::path(lib) / "out";
    std::filesystem::create_directories(out_dir);
    qeltest::TestHost host;
    host.session.data().libraries["LIB"] = lib;
    host.session.data().libraries["OUT"] = out_dir.string();
    std::string error;
    // The fixed line size keeps the listing independent of the host's default. These checks are
    // EXPECT and not ASSERT because a gtest ASSERT returns without a value and cannot be used in a
    // function that returns StepOutput.
    EXPECT_TRUE(host.session.set_option("LINESIZE", "100", &error)) << error;
    std::string program = "proc capability " + statements;
    EXPECT_TRUE(host.set_step_source(program));
    StepOutput run;
    // The messages, listing and output tree belong to the host, so they are read after the step
    // has ended and before the host goes out of scope.
    run.code = host.step([] { qel::qelcapab(); });
    run.ids = host.message_ids();
    run.listing = host.listing.str();
    run.html = qelhost::render_html(host.session.output(), "");
    collect(host.session.output().root, "", &run.tables);
    // The key is the file name without its extension, so out.oh is found as "oh". A data set that
    // was not written has no key, which is why tests call count before at.
    for (const auto& entry : std::filesystem::directory_iterator(out_dir))
        if (entry.path().extension() == ".csv") run.data_sets[entry.path().stem().string()] = read_file(entry.path());
    return run;
}

// Splits on commas outside double quotes and drops the quotes: the line "a,b",4.0 with its first
// field quoted gives the two fields a,b and 4.0. The header is skipped, so row 0 is the first
// observation. Doubled quotes are not kept as a literal quote, and a quoted line break would split
// the row.
std::vector<std::vector<std::string>> csv_rows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::stringstream in(text);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::string field;
        bool quoted = false;
        for (char c : line) {
            if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) fields.push_back(field), field.clear();
            else field += c;
        }
        // The last field has no comma after it, so it is stored here; a line ending in a comma
        // therefore still gets its empty final field.
        fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// An empty field, a SAS-style dot and R's NA all become the missing value. Other text goes to
// std::stod, which throws if it does not begin with a number.
double number(const std::string& s) { return s.empty() || s == "." || s == "NA" ? qel::missing_value : std::stod(s); }

// The gamma and normal curves differ on purpose: normal(noprint) has no tables but still
// contributes OUTHISTOGRAM= rows, so the table test expects gamma output alone while the data set
// test expects both curves. Changing an option here affects the three tests that use widths_run
// and their oracle files.
const std::string widths_program =
    "data=lib.widths; var width; class lot;"
    " histogram width / gamma(theta=1.5 midpercents percents=5 50 95) normal(noprint)"
    " kernel(c=0.8) midpercents vscale=count noplot outhistogram=out.oh outkernel=out.ok;";

// The function-local static runs the step on the first call, whichever test makes it, and later
// calls reuse the result. This also keeps the tests independent of their order.
const StepOutput& widths_run()
{
    static const StepOutput run = run_step("widths", {{"widths", fitcell::widths_csv()}}, widths_program);
    return run;
}

// The pointers refer into run.tables, so the run must outlive the result and its vector must not
// change meanwhile. Tables with the same name keep their output order, which lets callers use the
// index as the lot or curve number.
std::vector<const TableSeen*> tables_named(const StepOutput& run, const std::string& name)
{
    std::vector<const TableSeen*> out;
    for (const auto& t : run.tables)
        if (t.name == name) out.push_back(&t);
    return out;
}

// Per lot: HistogramBins, then the gamma curve's ParameterEstimates, GoodnessOfFit (the
// chi-square row with its DF column), Bins and FitQuantiles; the normal curve prints nothing.
TEST(FitReport, WidthsTablesInOrderAgainstR)
{
    const StepOutput& run = widths_run();
    ASSERT_EQ(run.code, 0) << run.ids;
    EXPECT_TRUE(qeltest::html_fault(run.html).empty()) << qeltest::html_fault(run.html);
    // The step also prints tables that are not about fits, since the program has no NOPRINT. They
    // are filtered out so that the sequence check covers the fit tables alone.
    std::vector<std::string> fit_tables;
    for (const auto& t : run.tables)
        if (t.name == "HistogramBins" || t.name == "ParameterEstimates" || t.name == "GoodnessOfFit" || t.name == "Bins" ||
            t.name == "FitQuantiles")
            fit_tables.push_back(t.name);
    const std::vector<std::string> per_lot = {"HistogramBins", "ParameterEstimates", "GoodnessOfFit", "Bins", "FitQuantiles"};
    std::vector<std::string> expected = per_lot;
    // The same sequence is expected twice, once for each lot. A step that printed one kind of
    // table for both lots before the next kind would fail here.
    expected.insert(expected.end(), per_lot.begin(), per_lot.end());
    EXPECT_EQ(fit_tables, expected);

    const auto params = fittest::read_csv("fit_reports_params.csv");
    const auto quants = fittest::read_csv("fit_reports_quants.csv");
    const auto oh = fittest::read_csv("fit_reports_oh.csv");
    const auto estimates = tables_named(run, "ParameterEstimates");
    const auto goodness = tables_named(run, "GoodnessOfFit");
    const auto quantiles = tables_named(run, "FitQuantiles");
    const auto histogram_bins = tables_named(run, "HistogramBins");
    const auto bins = tables_named(run, "Bins");
    // The loop below indexes both vectors by lot, so a wrong size has to stop the test here.
    ASSERT_EQ(estimates.size(), 2u);
    ASSERT_EQ(params.size(), 2u);
    for (std::size_t lot = 0; lot < 2; ++lot) {
        const auto& p = params[lot];
        const std::string id = p[0];
        EXPECT_EQ(estimates[lot]->section, "Fitted Gamma Distribution") << id;
        EXPECT_EQ(estimates[lot]->title, "Parameters for Gamma Distribution");
        // threshold, scale, shape, mean, standard deviation (the fitter's stopping rule)
        ASSERT_EQ(estimates[lot]->rows.size(), 5u) << id;
        // Column 0 of the oracle file is the lot, so table row r is compared with column r + 1.
        // The tolerance is relative: for the fixed threshold 1.5 it is 1.5e-6.
        const int columns[5] = {1, 2, 3, 4, 5};
        for (int r = 0; r < 5; ++r)
            EXPECT_NEAR(estimates[lot]->rows[r][2].number, number(p[columns[r]]), 1e-6 * std::fabs(number(p[columns[r]])))
                << id << " row " << r;

        // D, W-Sq, A-Sq, then chi-square with its degrees of freedom
        ASSERT_EQ(goodness[lot]->rows.size(), 4u) << id;
        EXPECT_EQ(goodness[lot]->columns, (std::vector<std::string>{"Test", "TestLab", "Stat", "DF", "pType", "pSign", "pValue"}));
        EXPECT_EQ(goodness[lot]->rows[3][1].text, "Chi-Sq");
        // The chi-square row alone is checked for a positive DF; the D row must have a missing
        // one, because the column is shared by tests that have no degrees of freedom.
        EXPECT_GT(goodness[lot]->rows[3][3].number, 0);
        EXPECT_TRUE(std::isnan(goodness[lot]->rows[0][3].number));

        // observed quantiles exactly (PCTLDEF=5), fitted ones by the parameters
        ASSERT_EQ(quantiles[lot]->rows.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            // The oracle lists three percents per lot, one lot after the other, so lot 1 with k =
            // 2 reads row 1 * 3 + 2 = 5.
            const auto& q = quants[lot * 3 + static_cast<std::size_t>(k)];
            EXPECT_EQ(quantiles[lot]->rows[k][0].number, number(q[1]));
            EXPECT_NEAR(quantiles[lot]->rows[k][1].number, number(q[2]), 1e-14 * number(q[2])) << id;
            EXPECT_NEAR(quantiles[lot]->rows[k][2].number, number(q[3]), 1e-6 * number(q[3])) << id;
        }

        // HistogramBins over N + NMISS, Bins over N with the fitted percents
        std::vector<const std::vector<std::string>*> gamma_rows;
        // The oracle has rows for both curves. The gamma rows are enough for both tables, since
        // the observed percents in HistogramBins do not depend on the curve.
        for (const auto& row : oh)
            if (row[0] == id && row[1] == "Gamma") gamma_rows.push_back(&row);
        ASSERT_EQ(histogram_bins[lot]->rows.size(), gamma_rows.size()) << id;
        ASSERT_EQ(bins[lot]->rows.size(), gamma_rows.size()) << id;
        double total = 0;
        // Oracle columns used here: 2 is the bin's midpoint, 3 the observed percent over N, 5 the
        // fitted percent and 6 the observed percent over N + NMISS. Observed percents are held to
        // rounding error, fitted ones to the fitter's tolerance, with 1e-12 added so that a fitted
        // percent near zero still has a usable bound.
        for (std::size_t j = 0; j < gamma_rows.size(); ++j) {
            const auto& row = *gamma_rows[j];
            EXPECT_EQ(histogram_bins[lot]->rows[j][0].number, number(row[2]));
            EXPECT_NEAR(histogram_bins[lot]->rows[j][1].number, number(row[6]), 1e-14 * number(row[6])) << id;
            total += histogram_bins[lot]->rows[j][1].number;
            EXPECT_EQ(bins[lot]->rows[j][0].number, number(row[2]));
            EXPECT_NEAR(bins[lot]->rows[j][1].number, number(row[3]), 1e-14 * number(row[3])) << id;
            EXPECT_NEAR(bins[lot]->rows[j][2].number, number(row[5]), 1e-6 * number(row[5]) + 1e-12) << id;
        }
        // lot B has two missing widths among its 30 observations
        EXPECT_NEAR(total, id == "A" ? 100 : 100.0 * 28 / 30, 1e-12) << id;
    }
    EXPECT_NE(run.listing.find("lot = A"), std::string::npos);
    EXPECT_NE(run.listing.find("lot = B"), std::string::npos);
}

TEST(FitReport, OutHistogramRowsAgainstR)
{
    const StepOutput& run = widths_run();
    ASSERT_EQ(run.data_sets.count("oh"), 1u);
    // The whole header is compared because the checks below address columns by position: 2 is the
    // midpoint, 5 the curve and 6 the fitted percent.
    EXPECT_EQ(run.data_sets.at("oh").substr(0, run.data_sets.at("oh").find('\n')), "lot,_VAR_,_MIDPT_,_OBSPCT_,_COUNT_,_CURVE_,_EXPPCT_");
    const auto rows = csv_rows(run.data_sets.at("oh"));
    const auto expected = fittest::read_csv("fit_reports_oh.csv");
    // per lot the normal curve's rows come first (the statement's order of distributions)
    ASSERT_EQ(rows.size(), expected.size());
    // Counts matched rows by lot and curve, with keys such as "ANormal". Rows are matched by key
    // and not by position, so these counts are what detects a row repeated in place of another.
    std::map<std::string, int> seen;
    for (const auto& row : rows) {
        // A row is identified by lot, curve and midpoint. The midpoints are compared exactly, so
        // they must parse to the same double in both files.
        const std::vector<std::string>* match = nullptr;
        for (const auto& e : expected)
            if (e[0] == row[0] && e[1] == row[5] && number(e[2]) == number(row[2])) match = &e;
        ASSERT_NE(match, nullptr) << row[0] << " " << row[5] << " " << row[2];
        const auto& e = *match;
        ++seen[e[0] + e[1]];
        EXPECT_EQ(row[1], "width");
        EXPECT_NEAR(number(row[3]), number(e[3]), 1e-14 * number(e[3]));
        EXPECT_EQ(number(row[4]), number(e[4]));  // counts, since VSCALE=COUNT
        // the normal curve's parameters are exact; the gamma's by the fitter's stopping rule
        const double tolerance = e[1] == "Normal" ? 1e-12 : 1e-6 * number(e[5]);
        EXPECT_NEAR(number(row[6]), number(e[5]), tolerance + 1e-13) << e[0] << e[1] << e[2];
    }
    // These add up to 18 rows: five bins for each curve in lot A and four in lot B.
    EXPECT_EQ(seen["ANormal"], 5);
    EXPECT_EQ(seen["AGamma"], 5);
    EXPECT_EQ(seen["BNormal"], 4);
    EXPECT_EQ(seen["BGamma"], 4);
}

TEST(FitReport, OutKernelPointsAgainstExactKernelSums)
{
    const StepOutput& run = widths_run();
    ASSERT_EQ(run.data_sets.count("ok"), 1u);
    const auto rows = csv_rows(run.data_sets.at("ok"));
    const auto expected = fittest::read_csv("fit_reports_ok.csv");
    ASSERT_EQ(rows.size(), expected.size());
    // Nonmissing observations per lot; the two missing widths of lot B do not count towards the
    // curve's scale.
    const std::map<std::string, double> n = {{"A", 30}, {"B", 28}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto& e = expected[i];
        // Rows are paired by position here, so a lot mismatch ends the test before unrelated
        // points are compared.
        ASSERT_EQ(row[0], e[0]) << i;
        EXPECT_EQ(row[2], "Normal");
        EXPECT_EQ(number(row[3]), 0.8);
        // the grid's accumulated steps: 1e-13 relative to the value
        EXPECT_NEAR(number(row[4]), number(e[1]), 1e-13 * std::max(1.0, std::fabs(number(e[1])))) << i;
        // the binned estimate against the exact sum, to the numeric library's bound
        EXPECT_NEAR(number(row[6]), number(e[2]), 3e-3 * number(e[4])) << i << " at " << row[4];
        // The count-scale column must equal the density column times 4 N, for example 4 * 28 = 112
        // times the density in lot B. The 1e-300 keeps the bound above zero where the relative
        // part underflows.
        EXPECT_NEAR(number(row[5]), n.at(row[0]) * 4 * number(row[6]), 1e-14 * number(row[5]) + 1e-300) << i;
    }
}

// Whether the report prints, and which headings, sections and pages it makes.
TEST(FitReport, PrintingAndPageRules)
{
    // Two levels of g crossed with two of h, four observations in each combination. The one-class
    // and no-class cases read the same data and leave the unused columns alone.
    const std::string two_class =
        "g,h,x\n"
        "a,p,1.2\na,p,2.5\na,p,3.1\na,p,2.2\na,q,4.0\na,q,3.3\na,q,2.9\na,q,3.6\n"
        "b,p,1.9\nb,p,2.8\nb,p,2.4\nb,p,3.9\nb,q,3.1\nb,q,2.0\nb,q,2.6\nb,q,3.4\n";
    struct Case {
        const char* name;
        const char* statements;
        int fit_tables;                     // ParameterEstimates tables
        int histogram_bins;                 // HistogramBins tables
        int oh_rows;                        // OUTHISTOGRAM= observations
        std::vector<std::string> sections;  // the sections of the fit tables, in order
    };
    // The bins are 0.5-1.5, 1.5-2.5, 2.5-3.5 and 3.5-4.5, and a value on an edge counts in the
    // upper bin. With CLASS g, level a fills all four, but level b has nothing below 1.5 and so no
    // row for midpoint 1: 4 + 3 = 7 rows. With g and h the cells fill 3, 2, 3 and 2 bins, which
    // makes 10. In the last case the two MU= values make two curves, and their sections are
    // numbered to tell them apart.
    const std::vector<Case> cases = {
        {"no_class",
         "data=lib.d noprint; var x; histogram x / normal midpoints=1 to 4 noplot outhistogram=out.oh;",
         1,
         0,
         4,
         {"Fitted Normal Distribution"}},
        {"one_class",
         "data=lib.d noprint; var x; class g; histogram x / normal midpoints=1 to 4 noplot outhistogram=out.oh;",
         2,
         0,
         7,
         {"Fitted Normal Distribution", "Fitted Normal Distribution"}},
        {"two_class",
         "data=lib.d noprint; var x; class g h; histogram x / normal midpoints=1 to 4 noplot outhistogram=out.oh;",
         4,
         0,
         10,
         {}},
        {"all_noprint",
         "data=lib.d noprint; var x; class g; histogram x / normal(noprint) midpoints=1 to 4 noplot outhistogram=out.oh;",
         0,
         0,
         7,
         {}},
        {"midpercents_only",
         "data=lib.d noprint; var x; class g; histogram x / normal(noprint) midpercents midpoints=1 to 4 noplot;",
         0,
         2,
         0,
         {}},
        {"second_normal",
         "data=lib.d noprint; var x; histogram x / normal(mu=2.5 3) midpoints=1 to 4 noplot;",
         2,
         0,
         0,
         {"Fitted Normal Distribution 1", "Fitted Normal Distribution 2"}},
    };
    for (const Case& k : cases) {
        const StepOutput run = run_step(k.name, {{"d", two_class}}, k.statements);
        EXPECT_EQ(run.code, 0) << k.name << ": " << run.ids;
        EXPECT_EQ(tables_named(run, "ParameterEstimates").size(), static_cast<std::size_t>(k.fit_tables)) << k.name;
        EXPECT_EQ(tables_named(run, "HistogramBins").size(), static_cast<std::size_t>(k.histogram_bins)) << k.name;
        // A step without OUTHISTOGRAM= has no "oh" entry and counts as zero rows, the same as an
        // empty data set.
        const int rows = run.data_sets.count("oh") ? static_cast<int>(csv_rows(run.data_sets.at("oh")).size()) : 0;
        EXPECT_EQ(rows, k.oh_rows) << k.name;
        // An empty list means that the sections are not checked, as for two_class, which does
        // print fit tables; it does not mean that none are expected.
        if (!k.sections.empty()) {
            std::vector<std::string> sections;
            for (const auto* t : tables_named(run, "ParameterEstimates")) sections.push_back(t->section);
            EXPECT_EQ(sections, k.sections) << k.name;
        }
        // Under the procedure's NOPRINT the page heading may appear only together with a fit table
        // or HistogramBins. The all_noprint case shows the difference: it writes seven
        // OUTHISTOGRAM= rows, yet the heading must stay out of the listing.
        const bool prints = k.fit_tables + k.histogram_bins > 0;
        EXPECT_EQ(run.listing.find("The CAPABILITY Procedure") != std::string::npos, prints) << k.name << "\n" << run.listing;
    }
}

// CLASS values with markup and commas reach the HTML escaped and the CSV quoted.
TEST(FitReport, MarkupInClassValuesIsEscapedAndQuoted)
{
    // The second level is quoted in the input because its value contains the separator. The first
    // carries the characters that HTML needs escaped.
    const std::string data = "g,x\n<b>&,1.2\n<b>&,2.5\n<b>&,3.1\n<b>&,2.2\n\"a,b\",4.0\n\"a,b\",3.3\n\"a,b\",2.9\n\"a,b\",3.6\n";
    const StepOutput run = run_step("markup", {{"d", data}},
                                    "data=lib.d noprint; var x; class g; histogram x / normal midpercents midpoints=1 to 4 noplot"
                                    " outhistogram=out.oh;");
    ASSERT_EQ(run.code, 0) << run.ids;
    EXPECT_TRUE(qeltest::html_fault(run.html).empty()) << qeltest::html_fault(run.html);
    EXPECT_NE(run.html.find("g = &lt;b&gt;&amp;"), std::string::npos);
    // Finding the escaped form once is not enough: the raw value must not appear elsewhere in the
    // page, such as in a title or a table cell.
    EXPECT_EQ(run.html.find("<b>&"), std::string::npos);
    ASSERT_EQ(run.data_sets.count("oh"), 1u);
    const auto rows = csv_rows(run.data_sets.at("oh"));
    ASSERT_FALSE(rows.empty());
    bool quoted = false;
    // csv_rows removes quotes, so the value a,b comes back whole only if the writer quoted it.
    // Unquoted, it would split and leave "a" in the first field.
    for (const auto& row : rows) quoted = quoted || row[0] == "a,b";
    EXPECT_TRUE(quoted) << run.data_sets.at("oh");
}

// PERCENTS= outside (0, 100) falls back to the nine default percents with two notes.
TEST(FitReport, PercentListsOutsideTheOpenRangeFallBackToTheDefaults)
{
    struct Case {
        const char* percents;
        std::vector<double> expected;
        bool notes;
    };
    // Both ends of the range are excluded, and one value outside it discards the whole list: "0
    // 50" gives the nine defaults and does not keep just 50.
    const std::vector<Case> cases = {
        {"0.5 99.5", {0.5, 99.5}, false},
        {"0 50", {1, 5, 10, 25, 50, 75, 90, 95, 99}, true},
        {"50 100", {1, 5, 10, 25, 50, 75, 90, 95, 99}, true},
    };
    for (const Case& k : cases) {
        const StepOutput run =
            run_step("percents", {{"widths", fitcell::widths_csv()}},
                     std::string("data=lib.widths noprint; var width; histogram width / normal(percents=") + k.percents + ") noplot;");
        EXPECT_EQ(run.code, 0) << run.ids;
        const auto q = tables_named(run, "FitQuantiles");
        ASSERT_EQ(q.size(), 1u) << k.percents;
        std::vector<double> percents;
        for (const auto& row : q[0]->rows) percents.push_back(row[0].number);
        EXPECT_EQ(percents, k.expected) << k.percents;
        // Both notes together are compared with the flag, so the valid list must not produce the
        // pair.
        EXPECT_EQ(capabtest::has(run.ids, "308/483") && capabtest::has(run.ids, "308/484"), k.notes) << run.ids;
    }
}

// The curve-option flags and slots of the report, read from the HISTOGRAM grammar: a wrong
// slot would print another option's percents.
TEST(FitOptionTables, MatchTheHistogramGrammar)
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/../../records/grammar/capability.grm");
    ASSERT_TRUE(in.good());
    std::stringstream s;
    s << in.rdbuf();
    const std::string grammar = s.str();
    // Each number is the curve's index into the arrays of fit_option_tables, paired with the
    // grammar rule that parses that curve's options.
    const std::pair<const char*, int> rules[] = {{"normal_h_option", 0},  {"lognormal_h_option", 1}, {"exponential_h_option", 2},
                                                 {"weibull_h_option", 3}, {"gamma_h_option", 4},     {"beta_h_option", 5},
                                                 {"sb_h_option", 6},      {"su_h_option", 7}};
    const auto& t = qel::fit_option_tables;
    for (const auto& [rule, code] : rules) {
        // The " :=" suffix finds the rule's definition and passes over places where other rules
        // merely refer to it.
        const std::size_t at = grammar.find(std::string(rule) + " :=");
        ASSERT_NE(at, std::string::npos) << rule;
        std::smatch m;
        // The text runs from the definition to the first semicolon after the next
        // histogram_curve_option call, so a semicolon earlier in the rule does not cut it off
        // before the call.
        const std::string body = grammar.substr(at, grammar.find(';', grammar.find("histogram_curve_option(", at)) - at);
        // an argument may carry its slot's name, as normal_color:79
        ASSERT_TRUE(std::regex_search(body, m, std::regex(R"(histogram_curve_option\(([a-z0-9_:,\s]+)\))"))) << rule;
        // For an item such as normal_color:79 the number starts after the colon. Without a colon,
        // find returns npos and npos + 1 wraps to 0, so the whole item is parsed; std::stoi skips
        // leading blanks.
        std::vector<int> args;
        std::stringstream list(m[1].str());
        std::string item;
        while (std::getline(list, item, ',')) args.push_back(std::stoi(item.substr(item.find(':') + 1)));
        // The positions used below rely on exactly ten arguments, so an argument added to the
        // grammar call stops the test here instead of shifting the comparisons.
        ASSERT_EQ(args.size(), 10u) << rule;
        // (color, l, w, symbol, fill, midpercents, percents, noprint, indices, contents)
        EXPECT_EQ(t.midpercents[code], args[5]) << rule;
        EXPECT_EQ(t.percents[code], args[6]) << rule;
        EXPECT_EQ(t.noprint[code], args[7]) << rule;
        EXPECT_EQ(t.indices[code], args[8]) << rule;
        EXPECT_EQ(t.contents[code], args[9]) << rule;
    }
}

}  // namespace

namespace {

// One variant of the hand-set fit values together with the table contents it must lead to. Missing
// inputs remove rows; they are not printed as blanks.
struct SetRowCase {
    const char* id;
    double chi_square_p;
    double second_mode;         // Johnson SB
    double cpu, cpk;            // the other indices missing
    std::string expected_sign;  // of the chi-square row
    double expected_p;
    std::size_t sb_rows;
};

// The fit tables of a normal curve (with INDICES) and a Johnson SB curve filled from set
// FitRow values, with only a USL.
TEST(FitTables, FilledFromSetFitRows)
{
    // The p-value limit is strict: 0.0004 prints as "<" with 0.001, while exactly 0.001 prints
    // with a blank sign. The second case also supplies a second mode, which adds two SB rows, and
    // leaves cpu missing, which removes one index row.
    const std::vector<SetRowCase> cases = {
        {"below", 0.0004, qel::missing_value, 1.25, 1.25, "<", 0.001, 9},
        {"at", 0.001, 2.75, qel::missing_value, 0.8, " ", 0.001, 11},
    };
    for (const SetRowCase& k : cases) {
        // The callback captures nothing, so the case and the collected tables reach it through
        // statics. They outlive each pass of the loop, hence the reset before every run.
        static const SetRowCase* current;
        static std::vector<TableSeen> seen;
        current = &k;
        seen.clear();
        const auto run = capabtest::run(
            capabtest::library("fitrows", {{"d", "x\n1.2\n1.5\n2.2\n2.4\n2.6\n2.9\n3.1\n3.3\n3.8\n"}}),
            "data=lib.d noprint; var x; spec usl=3.5; histogram x / normal(indices) sb midpoints=1 to 4 noplot;", [](capabtest::Step& s) {
                // The order of the codes fixes the curve indices used below: 0 is the normal curve
                // and 1 is Johnson SB.
                auto cells = fitcell::prepare(s, {qel::code_normal, qel::code_johnson_sb}, {1, 1, 4, 0});
                ASSERT_EQ(cells.size(), 1u);
                for (int i = 0; i < 2; ++i) {
                    qel::CurveRecord& curve = cells[0].block->curves[i];
                    // The clear must come before the assignments, or it would wipe them. Fields
                    // not set afterwards stay as cleared, which is how W-Sq ends up without a
                    // p-value and so without a row.
                    qel::fit_row_clear(&curve.fit);
                    curve.ready = 1;
                    curve.fit.location = 2.5, curve.fit.scale = 0.8;
                    curve.fit.mean = 2.5, curve.fit.standard_deviation = 0.8;
                }
                // The normal curve alone gets test results. Prefix 2 belongs to the D statistic
                // and appears as ">" in that row's sign column; percent_above_usl comes back as
                // the third FitSpecs row.
                qel::FitRow& normal = cells[0].block->curves[0].fit;
                normal.tests_available = 1;
                normal.d = 0.1, normal.d_p = 0.15, normal.prefixes[2] = '>';
                normal.a2 = 0.3, normal.a2_p = 0.4;
                normal.chi_square = 9.5, normal.df = 2, normal.chi_square_p = current->chi_square_p;
                normal.cpu = current->cpu, normal.cpk = current->cpk;
                normal.percent_above_usl = 0.7;
                qel::FitRow& sb = cells[0].block->curves[1].fit;
                sb.mode = 2.4, sb.second_mode = current->second_mode, sb.stationary_point = 2.6;
                // Each call fills the tables of one curve, so the normal curve's tables come
                // first. They are collected while the step is still running, because the current
                // session is needed to reach the output tree.
                qel::fitqds(&s.context, 0, cells[0].cell, 2);
                qel::fitqds(&s.context, 1, cells[0].cell, 2);
                collect(qelhost::Session::current()->output().root, "", &seen);
            });
        EXPECT_FALSE(capabtest::has(run.ids, "1/21")) << run.ids;
        // The pointers refer into the static vector, which stays untouched until the next pass
        // clears it. Under a shared name, entry 0 is the normal curve and entry 1 is SB.
        std::map<std::string, std::vector<const TableSeen*>> by_name;
        for (const auto& t : seen) by_name[t.name].push_back(&t);
        // GoodnessOfFit: D and A-Sq (W-Sq has no p-value), then chi-square; the SB curve has none
        ASSERT_EQ(by_name["GoodnessOfFit"].size(), 1u) << k.id;
        const auto& good = *by_name["GoodnessOfFit"][0];
        ASSERT_EQ(good.rows.size(), 3u) << k.id;
        EXPECT_EQ(good.rows[0][1].text, "D");
        EXPECT_EQ(good.rows[0][5].text, ">");
        EXPECT_EQ(good.rows[1][1].text, "A-Sq");
        EXPECT_EQ(good.rows[2][5].text, k.expected_sign) << k.id;
        EXPECT_EQ(good.rows[2][6].number, k.expected_p) << k.id;
        EXPECT_EQ(good.rows[2][3].number, 2);
        EXPECT_TRUE(capabtest::has(run.ids, "189/293")) << run.ids;  // the SB curve's tests
        // FitSpecs with a USL only: its pair of columns, three rows
        ASSERT_EQ(by_name["FitSpecs"].size(), 2u) << k.id;
        const auto& specs = *by_name["FitSpecs"][0];
        EXPECT_EQ(specs.columns, (std::vector<std::string>{"USLLabel", "USLValue"}));
        ASSERT_EQ(specs.rows.size(), 3u);
        EXPECT_EQ(specs.rows[0][1].number, 3.5);
        EXPECT_EQ(specs.rows[2][1].number, 0.7);
        // FitIndices of the normal curve only (INDICES), a row per present index
        ASSERT_EQ(by_name["FitIndices"].size(), 1u) << k.id;
        // The first case has both indices and expects two rows; the second has cpk alone and
        // expects one.
        const std::size_t present = (std::isnan(k.cpu) ? 0 : 1) + (std::isnan(k.cpk) ? 0 : 1);
        EXPECT_EQ(by_name["FitIndices"][0]->rows.size(), present) << k.id;
        // ParameterEstimates: normal two rows; SB nine, or eleven with a second mode
        ASSERT_EQ(by_name["ParameterEstimates"].size(), 2u);
        EXPECT_EQ(by_name["ParameterEstimates"][0]->rows.size(), 2u);
        const auto& sb_rows = by_name["ParameterEstimates"][1]->rows;
        ASSERT_EQ(sb_rows.size(), k.sb_rows) << k.id;
        // The labels may be padded with trailing blanks, so these are trimmed before the
        // comparison.
        EXPECT_EQ(sb_rows.back()[0].text.substr(0, sb_rows.back()[0].text.find_last_not_of(' ') + 1),
                  k.sb_rows == 9 ? "Mode" : "Second Mode");
        // With eleven rows, index 9 is the stationary point and index 10 the second mode; both are
        // left out when there is no second mode.
        if (k.sb_rows == 11) {
            EXPECT_EQ(sb_rows[9][0].text.substr(0, 16), "Stationary Point");
        }
        EXPECT_EQ(by_name["FitQuantiles"].size(), 2u);
    }
}

// The observed percentile of the fit quantiles by the five definitions against R's
// quantile types 4, 3, 1, 6 and 2, and the WEIGHT case (PCTLDEF= or 5).
TEST(FitTables, ObservedPercentilesByDefinition)
{
    // x = 1, 2, 2, 3, 5, 8, 8, 8, 13, 21; R: quantile(x, c(.15, .25, .45, .5, .95), type = t),
    // except at 45 percent under definition 2, whose tie halfway takes the upper observation
    // (R's type 3 the even-numbered one); the tolerance is the percentile rule's fuzz
    // (n 1e-12 in the fraction) over the range
    struct Case {
        // The word weight_marker is not a procedure option: the loop cuts it from the text and
        // adds a WEIGHT statement in its place.
        const char* options;
        std::vector<double> expected;
    };
    // With n = 10, the 15 percent point falls at 1.5. Definition 1 interpolates between the first
    // two values, 1 + 0.5 * (2 - 1) = 1.5; definition 4 uses 11 * 0.15 = 1.65 and gives 1.65;
    // definition 5 takes the second value, 2. At 50 percent the position is exactly 5, so
    // definition 5 averages the fifth and sixth values, (5 + 8) / 2 = 6.5, while definitions 2 and
    // 3 give the fifth, 5.
    const std::vector<Case> cases = {
        {"pctldef=1", {1.5, 2, 4, 5, 17}},      {"pctldef=2", {2, 2, 5, 5, 21}},   {"pctldef=3", {2, 2, 5, 5, 21}},
        {"pctldef=4", {1.65, 2, 4.9, 6.5, 21}}, {"pctldef=5", {2, 2, 5, 6.5, 21}}, {"pctldef=2 weight_marker", {2, 2, 5, 5, 21}},
        {"weight_marker", {2, 2, 5, 6.5, 21}},
    };
    for (const Case& k : cases) {
        // Static for the same reason as in the previous test: the callback has no captures. It is
        // cleared because every pass appends to it.
        static std::vector<double> got;
        got.clear();
        std::string options = k.options;
        // This has to be read before the next line removes the marker. When the marker is absent,
        // find gives npos and substr keeps the whole text.
        const bool weighted = options.find("weight_marker") != std::string::npos;
        options = options.substr(0, options.find("weight_marker"));
        const std::string statements =
            "data=lib.d noprint " + options + "; var x;" + (weighted ? " weight w;" : "") + " histogram x / normal noplot;";
        // All weights are 1, so the weighted cases must agree with the unweighted ones of the same
        // definition.
        capabtest::run(capabtest::library("uniopct", {{"d", "x,w\n1,1\n2,1\n2,1\n3,1\n5,1\n8,1\n8,1\n8,1\n13,1\n21,1\n"}}), statements,
                       [](capabtest::Step& s) {
                           auto cells = fitcell::prepare(s, {qel::code_normal});
                           ASSERT_EQ(cells.size(), 1u);
                           for (double p : {15.0, 25.0, 45.0, 50.0, 95.0}) got.push_back(qel::uniopct(&s.context, cells[0].cell, p));
                       });
        ASSERT_EQ(got.size(), k.expected.size()) << k.options;
        // The factor 20 is the range of the data, 21 - 1.
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], k.expected[i], 1e-10 * 20) << k.options << " #" << i;
    }
}

}  // namespace

namespace {

// A write failure of OUTHISTOGRAM= goes to the host (xofprc), raises the step's return code
// and leaves the earlier version of the data set in place; a library that does not exist
// ends the step before anything is written.
TEST(FitReport, OutHistogramThatCannotBeWritten)
{
    const std::string lib = capabtest::library("fitreport_write", {{"d", "x\n1.2\n1.5\n2.2\n2.4\n2.6\n2.9\n3.1\n3.3\n3.8\n"}});
    std::filesystem::create_directories(std::filesystem::path(lib) / "out");
    const auto earlier = std::filesystem::path(lib) / "out" / "oh.csv";
    // The temporary stream closes at the end of this statement, so the earlier version is complete
    // on disk before the step starts.
    std::ofstream(earlier) << "earlier\n";
    const auto run = capabtest::run(
        lib, "data=lib.d noprint; var x; histogram x / normal midpoints=1 to 4 noplot outhistogram=out.oh;",
        [](capabtest::Step& s) {
            auto cells = fitcell::prepare(s, {qel::code_normal}, {1, 1, 4, 0});
            ASSERT_EQ(cells.size(), 1u);
            // The writer must already be open at this point; otherwise the test would not reach
            // the write that is meant to fail.
            qel::PlotRequest* request = s.context.current_request;
            ASSERT_NE(request->outhistogram_writer, nullptr);
            // Percents of the nine values in the four bins, with counts 1, 3, 4 and 1: 1/9 is
            // 11.1, 3/9 is 33.3 and 4/9 is 44.4. The array is static because the block keeps a
            // pointer to it after the callback returns.
            static double heights[4] = {11.1, 33.3, 44.4, 11.1};
            cells[0].block->bins = heights;
            cells[0].block->n = 9;
            cells[0].block->curves[0].ready = 1;
            request->total_count = 9;
            // Setting this flag before unifit makes the write count as failed, without needing a
            // real disk error.
            request->outhistogram->status_flags |= qel::data_set_report_write;
            qel::unifit(&s.context);
            EXPECT_GE(s.context.ReturnCode, 1000);
        },
        true, [&](qelhost::Session& session) { session.data().libraries["OUT"] = (std::filesystem::path(lib) / "out").string(); });
    EXPECT_TRUE(capabtest::has(run.ids, "1/118")) << run.ids;
    EXPECT_GE(run.code, 1000);
    // The failed step must not have replaced or truncated the old file.
    EXPECT_EQ(read_file(earlier), "earlier\n");

    // run_step registers LIB and OUT and no other library, so nolib cannot be resolved. No fit
    // table may appear, which shows that the step ended before reporting.
    const StepOutput bad =
        run_step("badlib", {{"d", "x\n1.2\n1.5\n2.2\n"}}, "data=lib.d noprint; var x; histogram x / normal noplot outhistogram=nolib.oh;");
    EXPECT_NE(bad.code, 0) << bad.ids;
    EXPECT_TRUE(tables_named(bad, "ParameterEstimates").empty());
}

}  // namespace

namespace {

// The zqsig2 arguments of the FitIndices and FitQuantiles formats, in row order.
TEST(FitTables, SignificantRangeOverThePresentValues)
{
    const double m = qel::missing_value;
    struct Case {
        std::vector<double> values;
        bool any;
        double x, y, resolution;
    };
    // The expected x and y are minus the largest and minus the smallest magnitude, skipping
    // missing values: 2, 5 and 3 give -5 and -2. Each t is the absolute difference between a
    // magnitude and the previous t, and the resolution is the smallest t. In the third case that
    // is 0.25, |0.75 - 0.25| = 0.5 and |1 - 0.5| = 0.5, so 0.25.
    const std::vector<Case> cases = {
        {{2, 5, m, 3}, true, -5, -2, 0},  // t: 2, 3, |3 - 3| = 0
        {{-1.5}, true, -1.5, -1.5, 1.5},
        {{0.25, -0.75, 1.0}, true, -1, -0.25, 0.25},  // t: 0.25, 0.5, 0.5
        {{m, m}, false, 0, 0, 0},
    };
    for (const Case& k : cases) {
        double x = 0, y = 0, r = 0;
        EXPECT_EQ(qel::significant_range(k.values.data(), static_cast<int>(k.values.size()), &x, &y, &r), k.any);
        // With nothing but missing values the return value is the whole result, so the three
        // outputs are not compared.
        if (!k.any) continue;
        EXPECT_EQ(x, k.x);
        EXPECT_EQ(y, k.y);
        EXPECT_EQ(r, k.resolution);
    }
}

}  // namespace

namespace {

// HistogramBins and Bins name their points by the bin mode: midpoints, lower ends, or upper
// ends of bins closed on the right; OUTHISTOGRAM= names its position variable the same way.
TEST(FitReport, BinPointsByBinMode)
{
    struct Case {
        const char* bins;
        const char* column;
        const char* variable;
        double first_point;
    };
    // All three requests describe the same bins, the first running from 0.5 to 1.5, and differ in
    // the point that names it: its middle 1, its lower end 0.5 or its upper end 1.5.
    const std::vector<Case> cases = {
        {"midpoints=1 to 4", "Midpoint", "_MIDPT_", 1},
        {"endpoints=0.5 to 4.5", "MinPoint", "_MINPT_", 0.5},
        {"endpoints=0.5 to 4.5 rtinclude", "MaxPoint", "_MAXPT_", 1.5},
    };
    for (const Case& k : cases) {
        const StepOutput run = run_step("binmode", {{"d", "x\n1.2\n1.5\n2.2\n2.4\n2.6\n2.9\n3.1\n3.3\n3.8\n"}},
                                        std::string("data=lib.d noprint; var x; histogram x / normal(midpercents) midpercents ") + k.bins +
                                            " noplot outhistogram=out.oh;");
        ASSERT_EQ(run.code, 0) << k.bins << ": " << run.ids;
        const auto histogram_bins = tables_named(run, "HistogramBins");
        const auto bins = tables_named(run, "Bins");
        ASSERT_EQ(histogram_bins.size(), 1u) << k.bins;
        ASSERT_EQ(bins.size(), 1u) << k.bins;
        EXPECT_EQ(histogram_bins[0]->columns, (std::vector<std::string>{k.column, "ObsPercent"})) << k.bins;
        EXPECT_EQ(bins[0]->columns[0], k.column) << k.bins;
        // The next lines read the first row, so an empty table has to stop the test here.
        ASSERT_FALSE(histogram_bins[0]->rows.empty());
        EXPECT_EQ(histogram_bins[0]->rows[0][0].number, k.first_point) << k.bins;
        EXPECT_EQ(bins[0]->rows[0][0].number, k.first_point) << k.bins;
        ASSERT_EQ(run.data_sets.count("oh"), 1u);
        const std::string& oh = run.data_sets.at("oh");
        EXPECT_NE(oh.substr(0, oh.find('\n')).find(k.variable), std::string::npos) << oh;
        // There is no CLASS variable, so the position is in column 1, right after _VAR_; with one
        // class variable it would be in column 2.
        EXPECT_EQ(number(csv_rows(oh)[0][1]), k.first_point) << k.bins;
    }
}

}  // namespace
