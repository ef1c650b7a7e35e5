// Table objects through the module's own helpers and wobmth against the real host: the
// method protocol, the output tree, the listing and the HTML report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>

#include "qelhost/qds/html.h"
#include "qelhost/qds/services.h"
#include "records/context.h"
#include "records/outcall.h"
#include "tests/support/html_check.h"
#include "tests/support/test_host.h"

namespace {

using qel::OutputAttribute;
using qel::TextHandle;

// The length -1 stands for the whole string up to its terminator; the TextHandles test passes an
// explicit length instead. A handle lives for the step that made it, so this has to be called
// inside the function given to host.step.
TextHandle text(const char* t) { return qel::qdstxt(t, -1); }

// The output objects of one step, as the procedure keeps them.
struct Step {
    // Filled by xobinit in the constructor. Factoids are created on this object, while tables,
    // sections and heading lines go through the manager made from it.
    void* instance = nullptr;
    void* manager = nullptr;
    // Columns are bound to addresses inside this member, and table_emit_row reads whatever the
    // cells hold at that moment. The Step therefore has to stay in place until the last row of its
    // definitions has been emitted.
    qel::TableRowCells cells{};

    // Needs a running step, so the tests construct it inside host.step. A noprint of 1 gives the
    // manager used by the Noprint test, which keeps the objects but renders nothing.
    explicit Step(int noprint = 0)
    {
        // The manager is created from the instance, so xobinit has to succeed first; output_check
        // takes its return code.
        qel::output_check(qel::xobinit(&instance, 0));
        manager = qel::output_manager_create(instance, noprint);
    }

    // A small Quantiles-like table: a row label, an estimate, normal limits under a
    // spanner, a merged p-value sign, a hidden Control column.
    void* define_table(const char* label)
    {
        // The label given here is read back by fill through table_label, and so ends up as the
        // contents label of the published table.
        void* def = qel::table_define(manager, text("Quantiles"), text(label), 3);
        // Column 0 of the stored rows, though it is not shown. Its value marks where a group
        // starts: 1, 0, 1 over the three rows of fill gives a blank line before the third.
        qel::table_column(def, {.type = qel::column_type_byte, .name = text("Control"), .cell = &cells.FitSignCell});
        // A character column binds to the array itself and needs its length, since the cell holds
        // a padded field and not a terminated string.
        qel::table_column(def, {.type = qel::column_type_char,
                                .name = text("Quantile"),
                                .label = text("Level"),
                                .cell = cells.TextCell1,
                                .length = qel::text_cell_length});
        // With these settings 10.5 prints as 10.500000, while 0.000012345 would lose its digits in
        // six decimals and prints as 1.2345E-5.
        qel::table_column(
            def,
            {.name = text("Estimate"), .label = text("Estimate"), .cell = &cells.ValueCell[0], .width = 12, .decimals = 6, .precision = 5});
        // At width 8 the label does not fit on one line and wraps to "Lower 95%" over "Limit". No
        // decimals are asked for, so 9.25 prints as it is, without trailing zeros.
        qel::table_column(
            def, {.name = text("LCLNormal"), .label = text("Lower 95% Limit"), .cell = &cells.ValueCell[1], .width = 8, .precision = 3});
        qel::table_column(
            def, {.name = text("UCLNormal"), .label = text("Upper 95% Limit"), .cell = &cells.ValueCell[2], .width = 8, .precision = 3});
        // Has to stand directly before pValue, because the two print as one column: sign '<' and
        // value 0.01 come out as <0.0100. In the stored rows it remains a column of its own, at
        // index 5.
        qel::table_column(def, {.type = qel::column_type_char, .name = text("pSign"), .cell = &cells.SignCell, .length = 1});
        qel::table_column(def, {.name = text("pValue"), .label = text("Pr > |t|"), .cell = &cells.ValueCell[3]});
        // Start and End name columns and Span gives the text above them. Both named columns are
        // defined by now, and the column list is still open.
        const qel::SpannerPair normal[] = {
            {"StartNormal", text("LCLNormal")}, {"EndNormal", text("UCLNormal")}, {"SpanNormal", text("Normal Limits")}};
        qel::table_spanner(def, normal);
        // names columns this table does not have: left out
        const qel::SpannerPair df[] = {{"StartDF", text("LCLDistFree")},
                                       {"EndDF", text("UCLDistFree")},
                                       {"SpanDF", text("Distribution Free")},
                                       {"LCLSpace", nullptr, 2, true}};
        // The definition stays usable after this call, and the tests expect just one spanner in
        // the published table.
        qel::table_spanner(def, df);
        // Rows are accepted only after this call; BadRequestsGiveHostCodes shows an earlier
        // table_emit_row refused with qds_bad_state.
        qel::table_end_columns(def);
        return def;
    }

    // Writes the bound cells and nothing more. The row reaches the table when the caller then
    // calls table_emit_row, so a second call before that would replace the values.
    void row(unsigned char control, const char* level, double estimate, double low, double high, char sign, double p)
    {
        cells.FitSignCell = static_cast<char>(control);
        // The rest of the cell is filled with blanks, so a short level leaves nothing of a longer
        // one from the previous row: "0% Min" after "50% Median" is clean.
        qel::text_cell_fill(cells.TextCell1, qel::text_cell_length, level, static_cast<int>(std::strlen(level)));
        cells.ValueCell[0] = estimate;
        cells.ValueCell[1] = low;
        cells.ValueCell[2] = high;
        cells.SignCell = sign;
        cells.ValueCell[3] = p;
    }

    // Runs one whole publication: publish, three rows, end of rows, finish. The definition
    // survives it, so the same def can be filled again, as the listing test does for "x" and "y".
    // It returns void because gtest's ASSERT macros leave the function with a plain return.
    void fill(void* def, const char* variable, TextHandle footnote)
    {
        // One dynamic holds text and the other a number; the tree test looks up "clevel" by name
        // and expects 95.0 back.
        const qel::TableDynamic dynamics[] = {qel::dynamic_text("varname", text(variable)), qel::dynamic_number("clevel", 95.0)};
        // For the capability kind template_path picks the first of the two names, which is what
        // the tree test finds in the stored table. The handle returned stands for this publication
        // and is what table_finish needs, whereas rows are emitted on the definition.
        void* published = qel::table_publish(
            manager, def, qel::template_path(qel::ProcedureKind::capability, "vq.capab.Quantiles", "base.univariate.Quantiles"), dynamics,
            qel::table_label(def));
        ASSERT_NE(published, nullptr);
        // Control is 1 here too, yet no blank line is printed above this row, because it is the
        // first of the table.
        row(1, "100% Max", 10.5, 9.25, 11.75, ' ', 0.5);
        qel::table_emit_row(def);
        // Two kinds of missing value side by side: missing_value prints as "." and code 3 as "A".
        // The '<' comes from the sign cell and is joined to 0.0100.
        row(0, "50% Median", 0.000012345, qel::missing_value, qel::missing_of_code(3), '<', 0.01);
        qel::table_emit_row(def);
        // Code 1 is a missing value that prints as blank. The sign cell is blank as well, so the
        // "<" in <0.0001 comes from formatting 0.00001, which is below the smallest value four
        // decimals can show.
        row(1, "0% Min", -3.0, qel::missing_of_code(1), 2.0, ' ', 0.00001);
        qel::table_emit_row(def);
        // Rows end before the table is finished; a further table_emit_row after this call is
        // refused until the definition is published again.
        qel::table_end_rows(def);
        // A null footnote is allowed and prints no note under the table.
        qel::table_finish(manager, published, footnote);
    }

    // Adds a factoid of six pairs. The last argument of factoid_pair chooses the right half of the
    // grid, so alternating false and true yields three printed lines with two pairs on each.
    void moments()
    {
        void* f = qel::factoid_create(instance, "vq.capab.Moments", text("Moments"), text("Moments"), 1);
        qel::factoid_pair(f, text("N"), 10.0, false);
        qel::factoid_pair(f, text("Sum Weights"), 10.0, true);
        qel::factoid_pair(f, text("Mean"), 5.5, false);
        qel::factoid_pair(f, text("Sum Observations"), 55.0, true);
        // More digits than are printed, to exercise rounding: this shows as 3.02765035 and the
        // variance below as 9.16666667, nine significant digits each.
        qel::factoid_pair(f, text("Std Deviation"), 3.0276503540974917, false);
        qel::factoid_pair(f, text("Variance"), 9.166666666666666, true);
        qel::factoid_end(f);
    }
};

// Returns a reference to the session's own services, so a setting changed through it, such as
// keep_document, takes effect in the host.
qelhost::OutputServices& services(qeltest::TestHost& host) { return host.session.output(); }

// Fixes the page layout that the literal listings depend on: lines of 72 characters with tables
// starting at the left margin. Call it before the step, since output is laid out under the options
// in force.
void narrow_listing(qeltest::TestHost& host)
{
    std::string error;
    ASSERT_TRUE(host.session.set_option("LINESIZE", "72", &error)) << error;
    ASSERT_TRUE(host.session.set_boolean_option("CENTER", false, &error)) << error;
}

TEST(TableProtocol, TableSectionHeadingAndFactoidBuildTheTree)
{
    qeltest::TestHost host;
    // Set before the step so that the attribute read through the manager has something to report;
    // graphics starts at -1, so the 1 expected later can only come from that read.
    host.session.output().statistical_graphics = true;
    int graphics = -1;
    int rc = host.step([&] {
        Step s;
        graphics = qel::statistical_graphics_attribute(s.manager);
        void* def = s.define_table("Quantiles");
        // What is created from here until section_close becomes a child of this section, which is
        // why the step ends up with a single child.
        void* section = qel::section_open(
            s.manager, {.name = text("x"), .label = text("Variable x"), .kind = text("VarName"), .name_width = 1, .in_contents = true});
        qel::heading_line_set(s.manager, 1, text("Capability of x"), true);
        qel::heading_line_set(s.manager, 3, text("Third line"));
        s.moments();
        qel::heading_lines_drop(s.manager, 2);
        s.fill(def, "x", text("Limits assume normality."));
        // Called while the section is still open, so the page break is stored as the section's
        // third child and not beside it.
        qel::report_block_new(s.manager);
        qel::section_close(section);
        // Ends the step through the exit call, where the other tests simply return from the
        // function. The return code checked below has to be 0 either way.
        qel::xexit(0, 0);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(graphics, 1);
    EXPECT_EQ(host.message_ids(), "");

    const auto& root = services(host).root;
    // The child counts are asserted, not just expected, because the lines after them index into
    // the vectors and dereference the nodes.
    ASSERT_EQ(root.children.size(), 1u);
    const auto& step = *root.children[0];
    ASSERT_EQ(step.children.size(), 1u);
    const auto& section = *step.children[0];
    EXPECT_EQ(section.kind, qelhost::NodeKind::section);
    EXPECT_EQ(section.label, "Variable x");
    EXPECT_EQ(section.section_kind, "VarName");
    // Children stand in the order of the calls: factoid, table, page break.
    ASSERT_EQ(section.children.size(), 3u);
    const auto& factoid = *section.children[0]->factoid;
    EXPECT_EQ(factoid.pairs.size(), 6u);
    // Pair 1 is Sum Weights, the first one that moments passes with true.
    EXPECT_TRUE(factoid.pairs[1].right);
    EXPECT_EQ((factoid.headings), (std::vector<std::string>{"Capability of x", "", "Third line"}));
    const auto& table = *section.children[1]->table;
    EXPECT_EQ(table.template_path, "vq.capab.Quantiles");
    EXPECT_EQ(section.children[1]->label, "Quantiles");  // the label read back became the contents label
    // The stored headings stop at the last line that is set, so there are no empty entries for the
    // dropped lines.
    EXPECT_EQ((table.headings), (std::vector<std::string>{"Capability of x"}));
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_EQ(table.rows[1][1].text.substr(0, 12), "50% Median  ");  // the full cell, blanks kept
    // Index 5 counts the hidden Control column as 0, followed by Quantile, Estimate, the two
    // limits and pSign. Stored rows keep every column; hiding and merging happen when they are
    // rendered.
    EXPECT_EQ(table.rows[1][5].text, "<");
    ASSERT_EQ(table.spanners.size(), 1u);  // the spanner over missing columns is left out
    EXPECT_EQ(table.spanners[0].text, "Normal Limits");
    EXPECT_EQ(table.footnote, "Limits assume normality.");
    EXPECT_EQ(section.children[2]->kind, qelhost::NodeKind::page_break);
    // Asserted because the next line dereferences the result of the lookup.
    ASSERT_NE(table.dynamic("clevel"), nullptr);
    EXPECT_EQ(table.dynamic("clevel")->number, 95.0);
}

TEST(TableProtocol, ListingOfATableAndAFactoid)
{
    qeltest::TestHost host;
    narrow_listing(host);
    // Titles and footnotes are keyed by line number, beginning at 1, and belong to the session, so
    // they are set before the step and repeat on both pages.
    host.session.titles()[1] = "Process Capability";
    host.session.footnotes()[1] = "Footnote one";
    int rc = host.step([&] {
        Step s;
        void* def = s.define_table("Quantiles");
        // Set once, yet it prints on both pages: the line stays in force across the page break
        // until it is replaced or dropped.
        qel::heading_line_set(s.manager, 1, text("Variable: x"), true);
        s.moments();
        s.fill(def, "x", text("Limits assume normality."));
        qel::report_block_new(s.manager);
        qel::report_block_new(s.manager);  // nothing since the last break: no empty page
        // Publishes the same definition a second time. The null footnote means the second page has
        // no "Limits assume normality." line, and the page footnote follows the table directly.
        s.fill(def, "y", nullptr);
    });
    EXPECT_EQ(rc, 0);
    // Reviewed by hand: titles and page numbers, the heading line once per page block,
    // the factoid grid, labels wrapped over narrow columns and sitting on the bottom
    // line, the spanner over its two columns, p-values with their merged signs, missing
    // values by kind (".", "A", "_" blank), a blank line where Control starts a group,
    // the footnote under the table and the page footnote before each new page.
    const char* expected =
        "                           Process Capability                          1\n"
        "\n"
        "Variable: x\n"
        "\n"
        "                          Moments\n"
        "\n"
        "N                       10    Sum Weights                10\n"
        "Mean                   5.5    Sum Observations           55\n"
        "Std Deviation   3.02765035    Variance           9.16666667\n"
        "\n"
        "                           Quantiles\n"
        "\n"
        "                         ------ Normal Limits ------\n"
        "                            Lower 95%      Upper 95%\n"
        "Level         Estimate          Limit          Limit   Pr > |t|\n"
        "100% Max     10.500000           9.25          11.75     0.5000\n"
        "50% Median   1.2345E-5              .              A    <0.0100\n"
        "\n"
        "0% Min       -3.000000                             2    <0.0001\n"
        "\n"
        "Limits assume normality.\n"
        "\n"
        "\n"
        "Footnote one\n"
        "\f                           Process Capability                          2\n"
        "\n"
        "Variable: x\n"
        "\n"
        "                           Quantiles\n"
        "\n"
        "                         ------ Normal Limits ------\n"
        "                            Lower 95%      Upper 95%\n"
        "Level         Estimate          Limit          Limit   Pr > |t|\n"
        "100% Max     10.500000           9.25          11.75     0.5000\n"
        "50% Median   1.2345E-5              .              A    <0.0100\n"
        "\n"
        "0% Min       -3.000000                             2    <0.0001\n"
        "\n"
        "\n"
        "Footnote one\n";
    // Compares the whole listing, including blank lines and the form feed before page 2, so any
    // change of spacing, wrapping or number format shows up here.
    EXPECT_EQ(host.listing.str(), expected);
}

// A column mixing location numbers with others (a fit's parameters): each location row passes
// its data's spread, so far from 0 it keeps the decimals it has at origin 0, and the other
// rows of the column, before and after it, keep their own digits.
TEST(TableProtocol, RowsCarryTheirOwnSpread)
{
    qeltest::TestHost host;
    narrow_listing(host);
    int rc = host.step([&] {
        Step s;
        void* def = qel::table_define(s.manager, text("ParameterEstimates"), text("Parameters"));
        // Uses the first 10 characters of the shared text cell. The loop below fills the cell with
        // the same length, and "Threshold", the longest label, has 9.
        qel::table_column(def, {.type = qel::column_type_char,
                                .name = text("Parameter"),
                                .label = text("Parameter"),
                                .cell = s.cells.TextCell1,
                                .length = 10});
        // No width, decimals or precision is given, so the digits printed follow from the value
        // and from the spread passed with its row.
        qel::table_column(def, {.name = text("Estimate"), .label = text("Estimate"), .cell = &s.cells.ValueCell[0]});
        qel::table_end_columns(def);
        void* published = qel::table_publish(
            s.manager, def, qel::template_path(qel::ProcedureKind::capability, "vq.capab.FitParms", "base.univariate.FitParms"), {},
            nullptr);
        ASSERT_NE(published, nullptr);
        // "Threshold" and "Far" hold the same number and differ only in spread. With 0.0893 it
        // prints as 1000000003.23576, with 0.0 as 1000000003.2, so the difference can only come
        // from the spread. "Shape" and "Mean" check that neighbouring rows are not affected.
        const struct {
            const char* label;
            double value, spread;
        } rows[] = {{"Shape", 382.329136218, 0.0},
                    {"Threshold", 1000000003.2357624, 0.0893},
                    {"Far", 1000000003.2357624, 0.0},
                    {"Mean", 1000000004.9823433, 0.0893}};
        for (const auto& r : rows) {
            qel::text_cell_fill(s.cells.TextCell1, 10, r.label, static_cast<int>(std::strlen(r.label)));
            s.cells.ValueCell[0] = r.value;
            // The spread belongs to this one row and is not remembered: "Far" passes 0.0 right
            // after "Threshold" and falls back to the shorter form.
            qel::table_emit_row(def, r.spread);
        }
        qel::table_end_rows(def);
        qel::table_finish(s.manager, published);
    });
    EXPECT_EQ(rc, 0);
    const std::string listing = host.listing.str();
    // Searches for the block of lines instead of comparing the whole listing, so page titles stay
    // out of this check, but the alignment and order of the rows are still fixed.
    EXPECT_NE(listing.find("Parameter           Estimate\n"
                           "Shape          382.329136218\n"
                           "Threshold   1000000003.23576\n"
                           "Far             1000000003.2\n"
                           "Mean        1000000004.98234\n"),
              std::string::npos)
        << listing;
}

TEST(TableProtocol, HtmlReportIsWellFormedAndEscaped)
{
    qeltest::TestHost host;
    // Markup characters go in through each kind of text the report shows: the title here, then the
    // table label, the section, a heading line and a footnote.
    host.session.titles()[1] = "Capability <Report> & \"more\"";
    int rc = host.step([&] {
        Step s;
        void* def = s.define_table("Quantiles <b>&\"");
        void* section = qel::section_open(
            s.manager, {.name = text("<script>alert(1)</script>"), .label = text("Variable <script>"), .in_contents = true});
        qel::heading_line_set(s.manager, 1, text("Heading & <i>"), true);
        s.moments();
        s.fill(def, "x", text("Note: p < 0.05 & \"so on\""));
        qel::section_close(section);
    });
    EXPECT_EQ(rc, 0);
    const std::string html = qelhost::render_html(services(host), host.session.titles()[1]);
    // html_fault returns an empty string when it finds the markup well formed; otherwise its text
    // appears in the failure output.
    EXPECT_EQ(qeltest::html_fault(html), "");
    // Searching the whole document works because the renderer writes no script, b or i element of
    // its own, so a hit would have to be text that was not escaped.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find("<i>"), std::string::npos);
    EXPECT_NE(html.find("<title>Capability &lt;Report&gt; &amp; &quot;more&quot;</title>"), std::string::npos);
    // The label set in define_table comes out as the caption, with the quote escaped as well as
    // the angle brackets and the ampersand.
    EXPECT_NE(html.find("<caption>Quantiles &lt;b&gt;&amp;&quot;</caption>"), std::string::npos);
    EXPECT_NE(html.find("<p class=\"table-footnote\">Note: p &lt; 0.05 &amp; &quot;so on&quot;</p>"), std::string::npos);
    // a real table: header cells, the spanner over its two columns, row headers
    EXPECT_NE(html.find("<td colspan=\"2\"></td><th scope=\"colgroup\" class=\"span\" colspan=\"2\">Normal Limits</th><td></td>"),
              std::string::npos);
    EXPECT_NE(html.find("<th scope=\"col\" class=\"num\">Pr &gt; |t|</th>"), std::string::npos);
    // The same row as in the listing, with the same number formats. There is no cell for Control,
    // and the sign is merged into the p-value, where it appears as an escaped "&lt;".
    EXPECT_NE(html.find("<th scope=\"row\" class=\"txt\">50% Median</th><td class=\"num\">1.2345E-5</td>"
                        "<td class=\"num\">.</td><td class=\"num\">A</td><td class=\"num\">&lt;0.0100</td>"),
              std::string::npos);
    // The listing's blank line before a group becomes a class on the row here, set where Control
    // returns to 1.
    EXPECT_NE(html.find("<tr class=\"group-start\"><th scope=\"row\" class=\"txt\">0% Min</th>"), std::string::npos);
    // the contents tree: step, section, and the table and factoid with contents labels
    const std::size_t nav = html.find("<nav class=\"contents\"");
    const std::size_t nav_end = html.find("</nav>");
    // Has to come before the substr call, which throws std::out_of_range when the start position
    // is npos.
    ASSERT_NE(nav, std::string::npos);
    const std::string contents = html.substr(nav, nav_end - nav);
    EXPECT_NE(contents.find(">Variable &lt;script&gt;</a>"), std::string::npos);
    EXPECT_NE(contents.find(">Quantiles &lt;b&gt;&amp;&quot;</a>"), std::string::npos);
    // Both objects appear in the contents under their labels; the searches are limited to the nav
    // element because the same texts also occur in the body.
    EXPECT_NE(contents.find(">Moments</a>"), std::string::npos);
    EXPECT_NE(html.find("<div class=\"headings\"><p>Heading &amp; &lt;i&gt;</p></div>"), std::string::npos);

    // the runner's route: written whole to a file
    const std::string path = ::testing::TempDir() + "qds_report.html";
    ASSERT_TRUE(qelhost::write_html_report(host.session, path));
    std::ifstream in(path);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), qelhost::render_html(services(host), host.session.titles().begin()->second));
    std::remove(path.c_str());
}

TEST(TableProtocol, NoprintKeepsTheObjectsAndRendersNothing)
{
    qeltest::TestHost host;
    int rc = host.step([&] {
        // Passing 1 makes the manager a noprint one; the calls that follow are the same as in a
        // printing step.
        Step s(1);
        void* def = s.define_table("Quantiles");
        // Called before any object is created, right after the definition, so both the factoid and
        // the table fall under it.
        qel::output_no_output(s.manager);
        s.moments();
        s.fill(def, "x", nullptr);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(host.listing.str(), "");
    const auto& step = *services(host).root.children.at(0);
    // There is no section in this step, so the factoid and the table are direct children, at index
    // 0 and 1.
    ASSERT_EQ(step.children.size(), 2u);
    EXPECT_FALSE(step.children[1]->printed);
    EXPECT_EQ(step.children[1]->table->rows.size(), 3u);  // the data are kept
    // The report must still be a well-formed page without a table, and carry a sentence saying
    // that nothing was printed.
    const std::string html = qelhost::render_html(services(host), "");
    EXPECT_EQ(qeltest::html_fault(html), "");
    EXPECT_EQ(html.find("<table"), std::string::npos);
    EXPECT_NE(html.find("produced no printed output"), std::string::npos);
}

TEST(TableProtocol, AFailingCallEndsTheStepAndDropsTheUnfinishedTable)
{
    qeltest::TestHost host;
    int rows_after = 0;
    int rc = host.step([&] {
        Step s;
        void* def = s.define_table("Quantiles");
        // Despite its name the array holds one dynamic. Publishing is done by hand here because
        // fill would go on to finish the table.
        const qel::TableDynamic none[1] = {qel::dynamic_text("varname", text("x"))};
        qel::table_publish(s.manager, def, "vq.capab.Quantiles", none, nullptr);
        s.row(0, "a", 1, 2, 3, ' ', 0.5);
        qel::table_emit_row(def);
        qel::table_end_rows(def);
        // The checked helpers do not return an error to the caller; control leaves the step's
        // function, so the increment below is not reached and rows_after stays 0.
        qel::table_emit_row(def);  // after the end of rows: refused, the step ends here
        ++rows_after;
    });
    // The code of the refused call becomes the return code of the step.
    EXPECT_EQ(rc, qel::qds_bad_state);
    EXPECT_EQ(rows_after, 0);
    EXPECT_EQ(host.message_ids(), "1/203 1/42 1/222");
    // The table was published and held one row but was not finished. It is dropped, and since the
    // step then has no children, its own node goes too.
    EXPECT_TRUE(services(host).root.children.empty());  // nothing finished, nothing kept
    EXPECT_EQ(host.listing.str(), "");
}

// Without a report to write, what a BY group finished goes when the next group begins
// or its top-level section closes: the tree stays the size of one group however many
// come, the listing is the same as with the whole tree kept, and the handles of what went
// are still told apart from live ones.
TEST(TableProtocol, WithoutAReportFinishedOutputGoesButItsHandlesStayKnown)
{
    // What one run leaves behind, copied out of its host so that two runs can be compared after
    // their hosts are gone.
    struct Run {
        std::string listing, ids;
        std::size_t largest_step = 0;  // the most top-level nodes the step held at a group's end
        std::size_t steps_left = 0;
        // They start at -1 so that a call that was not reached cannot pass for the 0 expected of
        // inner_close or the 1 expected of unfinished_rows.
        int inner_close = -1, outer_close = -1, finish_again = -1, unfinished_rows = -1;
    };
    // Plays the same script on a fresh host, with keep_document as the sole difference, so a
    // difference between the results comes from that setting.
    auto run = [&](bool keep_document) {
        qeltest::TestHost host;
        narrow_listing(host);
        services(host).keep_document = keep_document;
        Run r;
        // Overwritten in every group, so after the loop inner and outer hold the handles of group
        // 40, which is already closed.
        void *inner = nullptr, *outer = nullptr, *published = nullptr;
        host.step([&] {
            Step s;
            void* def = s.define_table("Quantiles");
            for (int group = 1; group <= 40; ++group) {
                // A new BY line is what begins the next group; its text appears in the listing,
                // where the last one is looked for below.
                qelhost::output_set_by_line(services(host), "g=" + std::to_string(group));
                outer = qel::section_open(s.manager, {.name = text("x"), .label = text("Variable x"), .in_contents = true});
                inner = qel::section_open(s.manager, {.name = text("fit"), .label = text("Fit")});
                s.moments();
                s.fill(def, "x", nullptr);
                qel::section_close(outer);  // the inner section closes with it
                // Measured after the outer section has closed. With the tree kept the count grows
                // by one per group and reaches 40; without it each section has already gone, so it
                // stays 0.
                r.largest_step = std::max(r.largest_step, services(host).step_node->children.size());
            }
            // a call on what went is refused, and closing the section that closed with its
            // parent does nothing, as with the whole tree kept
            r.inner_close = qel::output_close(inner);
            // The outer section was closed explicitly, so a second close is an error and adds a
            // 1/203 message. The inner one above was closed by its parent and returns 0 without a
            // message.
            r.outer_close = qel::output_close(outer);
            const qel::TableDynamic none[1] = {qel::dynamic_text("varname", text("x"))};
            // Published at the top level, after the loop's sections, and left unfinished with one
            // row while the next group begins.
            published = qel::table_publish(s.manager, def, "vq.capab.Quantiles", none, nullptr);
            s.row(0, "a", 1, 2, 3, ' ', 0.5);
            qel::table_emit_row(def);
            qel::table_end_rows(def);
            // a group's unfinished table keeps its place until the step ends
            qelhost::output_set_by_line(services(host), "g=41");
            // The new group has just begun, and the table must still be the last child of the step
            // with its row intact, or the finish below would have nothing to complete.
            r.unfinished_rows = static_cast<int>(services(host).step_node->children.back()->table->rows.size());
            qel::table_finish(s.manager, published, nullptr);
            OutputAttribute again[] = {qel::attribute_out(qel::tag_untagged, &published)};
            // attribute_out stores the address of the variable; the finish method takes the handle
            // itself, so the pointer is replaced by it.
            again[0].value.pointer = published;
            // The unchecked call returns the code where the checked one would end the step, so the
            // refusal of an already finished table can be recorded.
            r.finish_again = qel::output_call_unchecked(s.manager, qel::method_finish, again);
        });
        // Read after the step has ended, so that output written at the end of the step is
        // included.
        r.listing = host.listing.str();
        r.ids = host.message_ids();
        r.steps_left = services(host).root.children.size();
        return r;
    };
    // The true run serves as the reference; the false run is compared with it and not with a
    // literal listing.
    const Run kept = run(true), let_go = run(false);
    EXPECT_EQ(let_go.listing, kept.listing);
    // Guards against two empty listings counting as equal, and shows that output was written up to
    // the last group.
    EXPECT_NE(kept.listing.find("g=40"), std::string::npos);
    EXPECT_EQ(kept.largest_step, 40u);
    EXPECT_EQ(let_go.largest_step, 0u);
    EXPECT_EQ(kept.steps_left, 1u);
    // Without the document the step node itself goes once it has no children left, which is why
    // root is empty and not holding one bare step.
    EXPECT_EQ(let_go.steps_left, 0u);
    for (const Run* r : {&kept, &let_go}) {
        EXPECT_EQ(r->inner_close, 0);
        EXPECT_EQ(r->outer_close, qel::qds_bad_state);
        EXPECT_EQ(r->finish_again, qel::qds_bad_state);
        EXPECT_EQ(r->unfinished_rows, 1);
        // The two messages come from the second close of the outer section and from the second
        // finish; the close of the inner section adds none.
        EXPECT_EQ(r->ids, "1/203 1/203");
    }
}

// Bad requests: a negative host code with a host message, never a crash.
TEST(TableProtocol, BadRequestsGiveHostCodes)
{
    qeltest::TestHost host;
    host.step([&] {
        Step s;
        double cell = 0;
        // Runs one request and compares its return code and the message it adds. The message count
        // is taken first, so an expected "" means that no message was added and not that the
        // latest one is being read again. The requests use unchecked calls, since a checked one
        // would end the step at the first refusal.
        auto check = [&](const char* what, int expected, const char* message, auto call) {
            std::size_t before = host.session.messages().size();
            int result = call();
            std::string got = host.session.messages().size() > before ? std::to_string(host.session.messages().back().catalog) + "/" +
                                                                            std::to_string(host.session.messages().back().number)
                                                                      : "";
            EXPECT_EQ(result, expected) << what;
            EXPECT_EQ(got, message) << what;
        };
        void* def = qel::table_define(s.manager, text("T"), text("T"), -1);
        // An unknown method key is answered with a code alone, without a message; closing a
        // definition further down behaves the same way.
        check("unknown key", qel::host_no_method, "", [&] { return qel::output_call_unchecked(s.manager, 9999, {}); });
        // The numbers in these descriptions are the protocol's method keys; 338 is
        // method_define_column, for instance.
        check("338 without a cell", qel::qds_missing_attribute, "1/200", [&] {
            OutputAttribute a[] = {qel::attribute_int32(qel::tag_column_type, 5), qel::attribute_text(qel::tag_name, text("c"))};
            return qel::output_call_unchecked(def, qel::method_define_column, a);
        });
        // The value 5.0 would be a known column type; the request is refused because it arrives as
        // a double, which is checked before the value.
        check("338 with a double column type", qel::qds_bad_attribute, "1/201", [&] {
            OutputAttribute a[] = {qel::attribute_double(qel::tag_column_type, 5.0), qel::attribute_text(qel::tag_name, text("c")),
                                   qel::attribute_cell(qel::tag_cell, &cell)};
            return qel::output_call_unchecked(def, qel::method_define_column, a);
        });
        // The attribute is present but its pointer is null, which counts as a bad state and not as
        // a missing attribute as in the first 338 case.
        check("338 bound to no cell", qel::qds_bad_state, "1/203", [&] {
            OutputAttribute a[] = {qel::attribute_int32(qel::tag_column_type, 5), qel::attribute_text(qel::tag_name, text("c")),
                                   qel::attribute_cell(qel::tag_cell, nullptr)};
            return qel::output_call_unchecked(def, qel::method_define_column, a);
        });
        check("338 of an unknown column type", qel::qds_bad_state, "1/203", [&] {
            OutputAttribute a[] = {qel::attribute_int32(qel::tag_column_type, 7), qel::attribute_text(qel::tag_name, text("c")),
                                   qel::attribute_cell(qel::tag_cell, &cell)};
            return qel::output_call_unchecked(def, qel::method_define_column, a);
        });
        // The pointer was not produced by any text call. The host has to recognise that and answer
        // with a code instead of reading through it.
        check("a name that is no text handle", qel::qds_bad_text, "1/204", [&] {
            OutputAttribute a[] = {qel::attribute_int32(qel::tag_column_type, 5),
                                   qel::attribute_text(qel::tag_name, reinterpret_cast<TextHandle>(0xDEAD0)),
                                   qel::attribute_cell(qel::tag_cell, &cell)};
            return qel::output_call_unchecked(def, qel::method_define_column, a);
        });
        // Depends on its place: the column list is still open here. After table_end_columns the
        // same call is refused for a different reason, tested next.
        check("329 before the end of columns", qel::qds_bad_state, "1/203",
              [&] { return qel::output_call_unchecked(def, qel::method_emit_row, {}); });
        // The refused requests left the definition usable, and "c" becomes its one column.
        qel::table_column(def, {.name = text("c"), .cell = &cell});
        qel::table_end_columns(def);
        check("329 with no publication", qel::qds_bad_state, "1/203",
              [&] { return qel::output_call_unchecked(def, qel::method_emit_row, {}); });
        check("346 on an unknown column", qel::qds_bad_state, "1/203", [&] {
            OutputAttribute a[] = {qel::attribute_text(qel::tag_format_column, text("nope")), qel::attribute_int32(qel::tag_decimals, 2),
                                   qel::attribute_int32(qel::tag_width, 8)};
            return qel::output_call_unchecked(def, qel::method_column_format, a);
        });
        // The definition is a genuine host object, but of the wrong kind for finish, so the answer
        // is bad object and not bad state.
        check("428 on something that is not a published table", qel::qds_bad_object, "1/202", [&] {
            OutputAttribute a[] = {qel::attribute_object(qel::tag_untagged, def)};
            return qel::output_call_unchecked(s.manager, qel::method_finish, a);
        });
        // Only the slot for the result is passed; the definition to publish is what the message
        // reports as missing.
        check("422 without its definition", qel::qds_missing_attribute, "1/200", [&] {
            void* slot = nullptr;
            OutputAttribute a[] = {qel::attribute_out(qel::tag_untagged, &slot)};
            return qel::output_call_unchecked(s.manager, qel::method_publish, a);
        });
        check("147 of another family", qel::qds_bad_state, "1/203", [&] {
            void* slot = nullptr;
            OutputAttribute a[] = {qel::attribute_literal(qel::tag_family, "widget"), qel::attribute_literal(qel::tag_kind, "list"),
                                   qel::attribute_out(qel::tag_created, &slot)};
            return qel::output_call_unchecked(s.manager, qel::method_create, a);
        });
        // Heading lines count from 1, so 0 is refused although its type is right.
        check("439 with line 0", qel::qds_bad_state, "1/203", [&] {
            OutputAttribute a[] = {qel::attribute_unset(), qel::attribute_int32(qel::tag_heading_line, 0),
                                   qel::attribute_text(qel::tag_heading_text, text("x"))};
            return qel::output_call_unchecked(s.manager, qel::method_heading_line, a);
        });
        // Here the tag itself is the problem: it is one the library uses elsewhere but that cannot
        // be read from a manager. The next check uses a readable tag with the wrong type and gets
        // another code.
        check("an attribute the manager does not have", qel::qds_bad_state, "1/203", [&] {
            OutputAttribute a[] = {qel::attribute_text(qel::tag_label, nullptr)};
            return qel::output_read_attributes(s.manager, a);
        });
        check("1334 with the wrong type", qel::qds_bad_attribute, "1/201", [&] {
            OutputAttribute a[] = {qel::attribute_int32(qel::tag_statistical_graphics, 0)};
            return qel::output_read_attributes(s.manager, a);
        });
        check("a definition has no close routine", qel::host_no_method, "", [&] { return qel::output_close(def); });
        void* section = qel::section_open(s.manager, {.name = text("s"), .label = text("S")});
        check("first close", 0, "", [&] { return qel::output_close(section); });
        // The handle of a closed section is still recognised, so the answer is a bad state and not
        // a bad object.
        check("second close", qel::qds_bad_state, "1/203", [&] { return qel::output_close(section); });
        check("a foreign object", qel::qds_bad_object, "1/202", [&] {
            // the host's class on an object the host never made
            qel::OutputObjectHeader fake{static_cast<qel::OutputObjectHeader*>(s.manager)->object_class};
            return qel::output_call_unchecked(&fake, qel::method_no_output, {});
        });
    });
}

// What a refused request names: the method key, the object, the tag, the type given and
// the types the method accepts, spelled as the protocol numbers them.
TEST(TableProtocol, RefusalsNameKeyTagAndTypes)
{
    qeltest::TestHost host;
    host.step([&] {
        Step s;
        double cell = 0;
        void* def = qel::table_define(s.manager, text("T"), text("T"), -1);
        // Returns the arguments of the message the call added, or an empty list if it added none,
        // so a silent refusal fails the comparison instead of matching an older message.
        auto args_of = [&](auto call) {
            std::size_t before = host.session.messages().size();
            call();
            return host.session.messages().size() > before ? host.session.messages().back().args : std::vector<std::string>{};
        };
        using Args = std::vector<std::string>;
        // The order is method key, object, tag, type given, types accepted. A double is type 5 and
        // is refused for tag 103, which takes 3, 13 or 1.
        EXPECT_EQ(args_of([&] {
                      OutputAttribute a[] = {qel::attribute_double(qel::tag_column_type, 5.0),
                                             qel::attribute_text(qel::tag_name, text("c")), qel::attribute_cell(qel::tag_cell, &cell)};
                      return qel::output_call_unchecked(def, qel::method_define_column, a);
                  }),
                  (Args{"338", "table definition", "103", "5", "3, 13 or 1"}));
        // The int32 given for the name is reported as type 3, the same number that the first case
        // lists among the accepted ones for the column type.
        EXPECT_EQ(args_of([&] {
                      OutputAttribute a[] = {qel::attribute_int32(qel::tag_column_type, 5), qel::attribute_int32(qel::tag_name, 1),
                                             qel::attribute_cell(qel::tag_cell, &cell)};
                      return qel::output_call_unchecked(def, qel::method_define_column, a);
                  }),
                  (Args{"338", "table definition", "138", "3", "66 or 20"}));
        // When the type is right and the value is not, the message has three arguments, and the
        // last one is a phrase naming the value and the column types allowed.
        EXPECT_EQ(args_of([&] {
                      OutputAttribute a[] = {qel::attribute_int32(qel::tag_column_type, 7), qel::attribute_text(qel::tag_name, text("c")),
                                             qel::attribute_cell(qel::tag_cell, &cell)};
                      return qel::output_call_unchecked(def, qel::method_define_column, a);
                  }),
                  (Args{"338", "table definition", "column type 7 is not 1, 5, 6 or 66"}));
        EXPECT_EQ(args_of([&] {
                      OutputAttribute a[] = {qel::attribute_int32(qel::tag_column_type, 5), qel::attribute_text(qel::tag_name, text("c")),
                                             qel::attribute_int32(qel::tag_cell, 0)};
                      return qel::output_call_unchecked(def, qel::method_define_column, a);
                  }),
                  (Args{"338", "table definition", "285", "3", "17"}));
        // Only the method key is compared here; at() throws if no message was added.
        EXPECT_EQ(args_of([&] {
                      OutputAttribute a[] = {qel::attribute_object(qel::tag_untagged, def)};
                      return qel::output_call_unchecked(s.manager, qel::method_finish, a);
                  }).at(0),
                  "428");
        // Reading attributes has no method key, so the words "attribute read" stand in its place.
        EXPECT_EQ(args_of([&] {
                      OutputAttribute a[] = {qel::attribute_int32(qel::tag_statistical_graphics, 0)};
                      return qel::output_read_attributes(s.manager, a);
                  }),
                  (Args{"attribute read", "output manager", "1334", "3", "13"}));
    });
}

TEST(TableProtocol, TextHandles)
{
    qeltest::TestHost host;
    TextHandle stale = nullptr;
    host.step([&] {
        // A fixed-width field passed with its full length of 8; the four blanks after "Mean" do
        // not count, so the length below is 4.
        TextHandle padded = qel::qdstxt("Mean    ", 8);
        EXPECT_EQ(qel::qdsslen(padded), 4);  // trailing blanks of a field are not text
        std::string t;
        // The arguments after the length fill the format, so 3 turns InsetRow%d into InsetRow3.
        ASSERT_TRUE(qelhost::text_of_handle(services(host), qel::qdstxts("InsetRow%d", -1, 3), &t));
        EXPECT_EQ(t, "InsetRow3");
        ASSERT_TRUE(qelhost::text_of_handle(services(host), qel::qdsmsgs(1, 58, "CAPABILITY", "4"), &t));
        EXPECT_EQ(t, "The CAPABILITY step ended with return code 4.");
        // A message that does not exist still gives a usable handle, whose text is the catalog and
        // number in brackets, and it adds a host message.
        ASSERT_TRUE(qelhost::text_of_handle(services(host), qel::qdsmsg(999, 1), &t));
        EXPECT_EQ(t, "[999/1]");
        // The number 3.5 stands where message 58 takes text, and the second argument is left out.
        // The result again falls back to the bracketed form.
        ASSERT_TRUE(qelhost::text_of_handle(services(host), qel::qdsmsgs(1, 58, 3.5), &t));  // wrong arguments
        EXPECT_EQ(t, "[1/58]");
        // A null handle counts as empty text and adds no message.
        EXPECT_EQ(qel::qdsslen(nullptr), 0);
        stale = padded;
    });
    // Two messages, one for each of the two fallbacks above; the other text calls added none.
    EXPECT_EQ(host.message_ids(), "1/210 1/211");
    // The same handle that had length 4 in the first step is refused in the second, and the
    // refusal adds 1/212 to the session's messages, which carry over from step to step.
    host.step([&] { EXPECT_EQ(qel::qdsslen(stale), qel::qds_bad_text); });  // handles live for their step
    EXPECT_EQ(host.message_ids(), "1/210 1/211 1/212");
}

TEST(TableProtocol, GraphDataAndGraphsAreKept)
{
    qeltest::TestHost host;
    host.step([&] {
        Step s;
        // Graph data are defined like a table and use the same column, row and finish calls; what
        // sets them apart is the flag passed when they are published.
        void* data = qel::graph_data_define(s.manager, text("HistogramData"));
        qel::table_column(data, {.name = text("BinMidpoint"), .cell = &s.cells.ValueCell[0]});
        qel::table_end_columns(data);
        void* published = nullptr;
        // Just the first slot is used. It is filled when the data are published and handed to the
        // graph later, so the publication has to come first.
        void* references[2] = {nullptr, nullptr};
        OutputAttribute publish[] = {qel::attribute_out(qel::tag_untagged, &published), qel::attribute_object(qel::tag_untagged, data),
                                     qel::attribute_text(qel::tag_template, text("vq.capab.HistogramData")),
                                     qel::attribute_flag(qel::tag_graph_data, 1),
                                     qel::attribute_handle_slot(qel::tag_reference_slot, &references[0])};
        qel::output_call(s.manager, qel::method_publish, publish);
        // The host writes the same handle to both places: the result slot and the reference slot.
        EXPECT_EQ(references[0], published);
        for (double v : {1.0, 2.0}) {
            s.cells.ValueCell[0] = v;
            qel::table_emit_row(data);
        }
        qel::output_call(data, qel::method_end_rows, {});
        qel::table_finish(s.manager, published);
        // A dynamic is a pair of attributes, its name followed by its value, so the count of 2
        // passed below describes one dynamic.
        OutputAttribute dynamics[] = {qel::attribute_text(qel::tag_dynamic_name, text("_PANEL")), qel::attribute_int32(qel::tag_value, 1)};
        OutputAttribute graph[] = {
            qel::attribute_text(qel::tag_name, text("Histogram")), qel::attribute_text(qel::tag_label, text("Histogram of x")),
            qel::attribute_text(qel::tag_template, text("vq.capab.Graphics.Histogram")),
            qel::attribute_handles(qel::tag_graph_references, references, 1), qel::attribute_dynamics(qel::tag_dynamic_list, dynamics, 2)};
        qel::output_call(s.manager, qel::method_create_graph, graph);
    });
    EXPECT_EQ(host.message_ids(), "");
    EXPECT_EQ(host.listing.str(), "");  // graph data are not printed
    const auto& step = *services(host).root.children.at(0);
    // The published data and the graph are separate children of the step, in the order they were
    // made.
    ASSERT_EQ(step.children.size(), 2u);
    const auto& g = *step.children[1]->graph;
    // The graph leads to the data it was given by reference, including the two rows emitted before
    // it was created.
    ASSERT_EQ(g.data.size(), 1u);
    EXPECT_EQ(g.data[0]->rows.size(), 2u);
    ASSERT_EQ(g.dynamics.size(), 1u);
    EXPECT_EQ(g.dynamics[0].name, "_PANEL");
    // The value was passed as an int32 and is kept as a double.
    EXPECT_EQ(g.dynamics[0].number, 1.0);
}

}  // namespace
