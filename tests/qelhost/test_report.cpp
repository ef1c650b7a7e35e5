// The report as a reader meets it, from whole programs run through the real module:
// tables that go on over a page break, the HTML report's contents by BY group with its
// titles and footnotes, a report of many graphs written to its file as it is made, and
// the message for variable names a data set does not have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "qelhost/qds/services.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/html.h"
#include "tests/support/html_check.h"
#include "tests/support/text_files.h"
#include "tests/support/test_paths.h"

namespace {

struct Host {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
};

using qeltest::lines_of;
using qeltest::read_file;
using qeltest::trimmed;

const std::string parts_library = std::string(QEL_SOURCE_DIR) + "/tests/e2e/data";

// The example study as a user runs it, with its libraries where this test keeps them.
std::string example_program(const std::string& results_folder)
{
    std::string program = read_file(std::string(QEL_SOURCE_DIR) + "/examples/capability.qel");
    const std::string data = "'examples/data'";
    if (program.find(data) == std::string::npos) return "";
    program.replace(program.find(data), data.size(), "'" + std::string(QEL_SOURCE_DIR) + "/examples/data'");
    const auto results = std::filesystem::path(::testing::TempDir()) / results_folder;
    std::filesystem::create_directories(results);
    return "libname results '" + results.string() + "';\n" + program;
}

TEST(ReportListing, TablesGoingOnOverAPageBreakRepeatTheirHeadings)
{
    const std::string program = example_program("report_results");
    ASSERT_FALSE(program.empty());
    Host h;
    qelhost::ProgramRunner runner(h.session, {QEL_MODULE_DIR});
    ASSERT_EQ(runner.run(program), 0) << h.log.str();

    std::vector<std::vector<std::string>> pages;
    std::string listing = h.listing.str();
    for (std::size_t start = 0; start <= listing.size();) {
        std::size_t feed = listing.find('\f', start);
        pages.push_back(lines_of(listing.substr(start, feed == std::string::npos ? std::string::npos : feed - start)));
        if (feed == std::string::npos) break;
        start = feed + 1;
    }
    ASSERT_GT(pages.size(), 2u);
    int continued = 0;
    for (std::size_t p = 1; p < pages.size(); ++p) {
        const auto& before = pages[p - 1];
        // a page that ends in a table's row (tables end with a blank line) leaves it to go on
        if (before.empty() || before.back().empty()) continue;
        std::size_t blank = before.size();
        while (blank > 0 && !before[blank - 1].empty()) --blank;
        ASSERT_LT(blank, before.size());
        const std::string heading = trimmed(before[blank]);  // the first line after the table's title
        // the page heading is the title lines and a blank line
        const auto& page = pages[p];
        std::size_t first = 0;
        while (first < page.size() && !page[first].empty()) ++first;
        ++first;
        ASSERT_LT(first, page.size()) << "page " << p + 1;
        EXPECT_EQ(trimmed(page[first]), heading) << "page " << p + 1;
        ++continued;
    }
    EXPECT_GT(continued, 0);  // the example does split tables
}

// A newcomer's first run shows the system at its best: the example's log warns about
// nothing of its own making (no warning or error, no inset over the data, no K= note for
// the default list of the intervals), in statistical graphics as `make demo` runs it and
// in device graphics.
TEST(ReportExample, LogHoldsNoWarningAboutTheExample)
{
    const std::string program = example_program("report_clean_log");
    ASSERT_FALSE(program.empty());
    const std::set<std::string> unwanted = {"431/977", "431/979", "1/672", "1/674", "431/825", "431/767"};
    for (const qelhost::GraphicsMode mode : {qelhost::GraphicsMode::stat, qelhost::GraphicsMode::device}) {
        Host h;
        qelhost::set_graphics_mode(h.session, mode);
        h.session.graphics().gpath = (std::filesystem::path(::testing::TempDir()) / "report_clean_log" / "graphs").string();
        qelhost::ProgramRunner runner(h.session, {QEL_MODULE_DIR});
        ASSERT_EQ(runner.run(program), 0) << h.log.str();
        for (const auto& m : h.session.messages()) {
            const std::string id = std::to_string(m.catalog) + "/" + std::to_string(m.number);
            EXPECT_TRUE(m.severity == 'N' || m.severity == 'I') << id << " " << m.text;
            EXPECT_EQ(unwanted.count(id), 0u) << id << " " << m.text;
        }
    }
}

TEST(ReportHtml, ContentsHaveALevelPerByGroupAndTheBodyNoStrayLabels)
{
    Host h;
    qelhost::ProgramRunner runner(h.session, {QEL_MODULE_DIR});
    ASSERT_EQ(runner.run("options pagesize=200; libname plant '" + parts_library +
                         "';\n"
                         "title 'Diameter by shift'; title3 'Third <line>'; footnote 'Made & checked'; footnote2 'Second';\n"
                         "proc capability data=plant.parts; var diameter; by shift; spec lsl=9.95 target=10 usl=10.05; run;"),
              0)
        << h.log.str();
    const std::string html = qelhost::render_html(h.session.output(), "Diameter by shift");
    ASSERT_EQ(qeltest::html_fault(html), "");
    const auto elements = qeltest::html_elements(html);
    auto find_id = [&](const std::string& id) {
        for (std::size_t k = 0; k < elements.size(); ++k)
            if (elements[k].attribute("id") == id) return static_cast<int>(k);
        return -1;
    };
    int nav = -1, main = -1;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        if (elements[k].name == "nav") nav = static_cast<int>(k);
        if (elements[k].name == "main") main = static_cast<int>(k);
    }
    ASSERT_GE(nav, 0);
    ASSERT_GE(main, 0);

    // one contents entry per BY group, named by its BY line, in order
    std::vector<int> group_links;
    for (std::size_t k = 0; k < elements.size(); ++k)
        if (elements[k].name == "a" && html_inside(elements, static_cast<int>(k), nav) && elements[k].text.rfind("shift=", 0) == 0)
            group_links.push_back(static_cast<int>(k));
    ASSERT_EQ(group_links.size(), 3u);
    std::set<int> tables_reached;
    for (std::size_t g = 0; g < group_links.size(); ++g) {
        const auto& link = elements[static_cast<std::size_t>(group_links[g])];
        EXPECT_EQ(link.text, "shift=" + std::to_string(g + 1));
        const int group = find_id(link.attribute("href").substr(1));
        ASSERT_GE(group, 0) << link.text;
        // each group's entries are folded away under its link, so that the contents stay short
        const int summary = link.parent;
        ASSERT_EQ(elements[static_cast<std::size_t>(summary)].name, "summary") << link.text;
        const auto& folded = elements[static_cast<std::size_t>(elements[static_cast<std::size_t>(summary)].parent)];
        EXPECT_EQ(folded.name, "details");
        for (const auto& [key, value] : folded.attributes) EXPECT_NE(key, "open") << link.text;
        int item = link.parent;  // its <li>
        while (item >= 0 && elements[static_cast<std::size_t>(item)].name != "li") item = elements[static_cast<std::size_t>(item)].parent;
        ASSERT_GE(item, 0) << link.text;
        // every table of the group's part of the body is listed under the group, and
        // every entry under the group leads into that part
        std::set<std::string> listed;
        for (std::size_t k = 0; k < elements.size(); ++k)
            if (elements[k].name == "a" && static_cast<int>(k) != group_links[g] && html_inside(elements, static_cast<int>(k), item))
                listed.insert(elements[k].attribute("href").substr(1));
        for (const auto& id : listed) {
            const int target = find_id(id);
            ASSERT_GE(target, 0) << id;
            EXPECT_TRUE(html_inside(elements, target, group)) << id << " under " << link.text;
        }
        for (std::size_t k = 0; k < elements.size(); ++k) {
            if (elements[k].name != "table" || !html_inside(elements, static_cast<int>(k), group)) continue;
            EXPECT_EQ(listed.count(elements[k].attribute("id")), 1u) << elements[k].attribute("id") << " under " << link.text;
            tables_reached.insert(static_cast<int>(k));
        }
    }
    int tables = 0;
    for (const auto& e : elements) tables += e.name == "table" ? 1 : 0;
    EXPECT_EQ(static_cast<int>(tables_reached.size()), tables);
    // a page break rules off what came before it, and nothing comes before the first table
    const std::size_t first_rule = html.find("<hr class=\"page-break\">");
    ASSERT_NE(first_rule, std::string::npos);
    EXPECT_LT(html.find("<table", html.find("<main>")), first_rule);

    // section labels the listing does not print are not headings of the body
    for (std::size_t k = 0; k < elements.size(); ++k) {
        const std::string& n = elements[k].name;
        if (n.size() == 2 && n[0] == 'h' && n[1] >= '2' && n[1] <= '6') {
            EXPECT_FALSE(html_inside(elements, static_cast<int>(k), main)) << n << " " << elements[k].text;
        }
    }
    // every title and footnote line, as in the listing
    EXPECT_NE(html.find("<div class=\"titles\"><p>Third &lt;line&gt;</p></div>"), std::string::npos);
    EXPECT_NE(html.find("<footer class=\"footnotes\"><p>Made &amp; checked</p><p>Second</p></footer>"), std::string::npos);
    EXPECT_NE(h.listing.str().find("Third <line>"), std::string::npos);
    EXPECT_NE(h.listing.str().find("Made & checked"), std::string::npos);
}

// A step without BY groups shows no BY line, whatever the step before it read: the listing's
// first BY line is the third step's first group, and the HTML contents hold the third
// step's three groups only (the second step's tables under none of them).
TEST(ReportHtml, AStepWithoutByShowsNoByLineOfTheStepBefore)
{
    Host h;
    qelhost::ProgramRunner runner(h.session, {QEL_MODULE_DIR});
    ASSERT_EQ(runner.run("options pagesize=200; libname plant '" + parts_library +
                         "';\n"
                         "proc capability data=plant.parts noprint; var diameter; by shift; run;\n"
                         "proc capability data=plant.parts; var diameter; run;\n"
                         "proc capability data=plant.parts; var diameter; by shift; run;"),
              0)
        << h.log.str();
    const std::string listing = h.listing.str();
    const std::size_t first_by_line = listing.find("shift=");
    ASSERT_NE(first_by_line, std::string::npos);
    EXPECT_EQ(listing.compare(first_by_line, 7, "shift=1"), 0) << listing.substr(first_by_line, 7);
    EXPECT_GT(first_by_line, listing.find("Moments"));  // the second step's tables come first

    const std::string html = qelhost::render_html(h.session.output(), "BY lines");
    ASSERT_EQ(qeltest::html_fault(html), "");
    std::vector<std::string> groups;
    for (const auto& e : qeltest::html_elements(html))
        if (e.name == "a" && e.text.rfind("shift=", 0) == 0) groups.push_back(e.text);
    EXPECT_EQ(groups, (std::vector<std::string>{"shift=1", "shift=2", "shift=3"}));
}

TEST(ReportHtml, AReportWrittenAsItIsMadeIsTheWholeDocument)
{
    namespace fs = std::filesystem;
    Host h;
    h.session.graphics().gpath = (fs::temp_directory_path() / ("report_pieces_" + std::to_string(::getpid()))).string();
    const fs::path folder = h.session.graphics().gpath;
    fs::remove_all(folder);
    fs::create_directories(folder);
    qelhost::set_graphics_mode(h.session, qelhost::GraphicsMode::stat);
    // statistical graphs inline: a report of two megabytes, written in pieces of one
    std::string program = "libname plant '" + parts_library + "';\n";
    for (int step = 0; step < 12; ++step)
        program +=
            "proc capability data=plant.lots noprint; by lot; var width depth; spec lsl=11 14 usl=14 33;\n"
            " histogram width depth / normal; qqplot width depth; cdfplot width depth; run;\n";
    qelhost::ProgramRunner runner(h.session, {QEL_MODULE_DIR});
    ASSERT_EQ(runner.run(program), 0) << h.log.str();
    const std::string path = (folder / "report.html").string();
    std::string error;
    ASSERT_TRUE(qelhost::write_html(h.session.output(), "Lots", path, &error)) << error;
    const std::string whole = qelhost::render_html(h.session.output(), "Lots", folder.string());
    EXPECT_GT(whole.size(), std::size_t{3} << 19);
    EXPECT_TRUE(read_file(path) == whole) << "the written report differs from the document";

    // a failure leaves the earlier report as it was and no temporary file behind
    EXPECT_FALSE(qelhost::write_html(h.session.output(), "Lots", (folder / "missing" / "r.html").string(), &error));
    EXPECT_FALSE(error.empty());
    fs::create_directories(folder / "taken");
    error.clear();
    EXPECT_FALSE(qelhost::write_html(h.session.output(), "Lots", (folder / "taken").string(), &error));
    EXPECT_FALSE(error.empty());
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().front() == '.') left.insert(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << *left.begin();
    EXPECT_TRUE(read_file(path) == whole);
    fs::remove_all(folder);
}

TEST(ReportLog, UnknownVariablesAreNamedWithTheirStatementAndPlace)
{
    Host h;
    qelhost::ProgramRunner runner(h.session, {QEL_MODULE_DIR});
    EXPECT_NE(runner.run("libname plant '" + parts_library +
                         "';\n"
                         "proc capability data=plant.parts;\n"
                         "  var widht diameter\n"
                         "      hgt;\n"
                         "run;"),
              0);
    std::vector<std::vector<std::string>> unknown;
    for (const auto& m : h.session.messages())
        if (m.catalog == 1 && m.number == 62) unknown.push_back(m.args);
    const std::vector<std::vector<std::string>> expected = {
        {"3", "7", "WIDHT", "VAR", "PLANT.parts"},
        {"4", "7", "HGT", "VAR", "PLANT.parts"},
    };
    EXPECT_EQ(unknown, expected) << h.log.str();
}

}  // namespace
