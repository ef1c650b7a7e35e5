// Character-cell histograms on the listing, read back from the listing alone: the tick
// labels give the vertical scale, the axis ticks the bins, and every bar top must stand
// at the row of R's bin count (tests/fixtures/lineprinter, scripts/oracles/lineprinter.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/lang/program.h"
#include "qelhost/qds/html.h"
#include "qelhost/qds/services.h"
#include "tests/support/recording.h"
#include "tests/support/test_paths.h"

namespace {

struct ProgramRun {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    int status = 0;
    std::vector<std::string> lines;
    std::string ids;

    explicit ProgramRun(const std::string& program)
    {
        std::string error;
        qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
        status = runner.run("libname lp '" + std::string(QEL_SOURCE_DIR) + "/tests/fixtures/lineprinter';\n" + program);
        std::istringstream in(listing.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        for (const auto& m : session.messages()) ids += std::to_string(m.catalog) + "/" + std::to_string(m.number) + " ";
    }
    bool logged(const std::string& id) const { return (" " + ids).find(" " + id + " ") != std::string::npos; }
};

// R's counts per midpoint: midpoint text -> {left-closed, right-closed}.
std::map<std::string, std::pair<int, int>> oracle_counts()
{
    std::ifstream in(std::string(QEL_SOURCE_DIR) + "/tests/fixtures/lineprinter/rings_counts.csv");
    std::map<std::string, std::pair<int, int>> out;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string m, a, b;
        std::getline(fields, m, ',');
        std::getline(fields, a, ',');
        std::getline(fields, b, ',');
        out[m] = {std::stoi(a), std::stoi(b)};
    }
    return out;
}

// What the listing shows of one plot: the axis line, the axis column, the tick columns
// and the vertical scale from the tick labels.
struct Plot {
    int axis = -1;         // line index of the horizontal axis
    int axis_column = -1;  // column of the vertical axis
    std::vector<int> ticks;
    double y_min = 0, y_step = 0;
    int rows_per_tick = 0;
    int top = -1;  // first plot line
};

char at(const std::vector<std::string>& lines, int line, int column)
{
    if (line < 0 || line >= static_cast<int>(lines.size()) || column < 0 || column >= static_cast<int>(lines[line].size())) return ' ';
    return lines[line][column];
}

Plot read_plot(const std::vector<std::string>& lines)
{
    Plot p;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        const std::string& s = lines[i];
        const auto first = s.find_first_not_of(' ');
        if (first == std::string::npos || s.size() - first < 20) continue;
        if (s.find_first_not_of("-+", first) != std::string::npos) continue;
        if (at(lines, i - 1, static_cast<int>(first) - 1) != '+' && at(lines, i - 1, static_cast<int>(first) - 1) != '|') continue;
        p.axis = i;
        p.axis_column = static_cast<int>(first) - 1;
        for (std::size_t c = first; c < s.size(); ++c)
            if (s[c] == '+') p.ticks.push_back(static_cast<int>(c));
        break;
    }
    if (p.axis < 0) return p;
    // the labelled lines: a '+' on the axis column and a number left of it
    std::vector<std::pair<int, double>> labels;
    int line = p.axis - 1;
    for (; line >= 0; --line) {
        const char c = at(lines, line, p.axis_column);
        if (c != '+' && c != '|') break;
        if (c == '+') {
            const std::string left = lines[line].substr(1, static_cast<std::size_t>(p.axis_column - 1));
            labels.emplace_back(line, std::stod(left));
        }
    }
    p.top = line + 1;
    if (labels.size() >= 2) {
        p.y_min = labels[0].second;
        p.y_step = labels[1].second - labels[0].second;
        p.rows_per_tick = labels[0].first - labels[1].first;
    }
    return p;
}

TEST(LinePrinterHistogram, BarTopsStandAtTheRowsOfRsCounts)
{
    const auto counts = oracle_counts();
    const char* mids = "9.75 9.80 9.85 9.90 9.95 10.00 10.05 10.10 10.15 10.20 10.25";
    for (const bool rtinclude : {false, true}) {
        ProgramRun run(std::string("options linesize=80 pagesize=60 nocenter;\n"
                                   "proc capability data=lp.rings lineprinter noprint;\n  var width;\n"
                                   "  histogram width / vscale=count midpoints=") +
                       mids + (rtinclude ? " rtinclude" : "") + ";\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const Plot p = read_plot(run.lines);
        ASSERT_GE(p.axis, 0) << run.listing.str();
        ASSERT_EQ(p.ticks.size(), 11u) << run.lines[p.axis];
        ASSERT_GT(p.rows_per_tick, 0);
        ASSERT_DOUBLE_EQ(p.y_min, 0);
        const double unit = p.y_step / p.rows_per_tick;
        std::istringstream m(mids);
        for (int j = 0; j < 11; ++j) {
            std::string mid;
            m >> mid;
            const int count = rtinclude ? counts.at(mid).second : counts.at(mid).first;
            const int column = p.ticks[static_cast<std::size_t>(j)];
            // the bar's top: the highest character over the tick (the bar's inside is blank)
            int top = -1;
            for (int line = p.top; line < p.axis; ++line)
                if (at(run.lines, line, column) != ' ') {
                    top = line;
                    break;
                }
            if (count == 0) {
                EXPECT_EQ(top, -1) << "bin " << mid;
                continue;
            }
            const int row = static_cast<int>(std::floor((count - p.y_min) / unit + 1.5));
            EXPECT_EQ(top, p.axis - row) << "bin " << mid << " count " << count;
            EXPECT_EQ(at(run.lines, top, column), '-') << "bin " << mid;
        }
    }
}

TEST(LinePrinterHistogram, PlotFillsOnePageUnderItsTitles)
{
    // PAGESIZE=40: the titles, a blank line and then the plot down to the page's last line
    ProgramRun run(
        "options linesize=80 pagesize=40 nocenter;\ntitle 'Rings';\n"
        "proc capability data=lp.rings lineprinter noprint;\n  var width;\n"
        "  histogram width / normal(noprint) vscale=count;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const std::string text = run.listing.str();
    ASSERT_EQ(text.find('\f'), std::string::npos) << text;  // one page
    EXPECT_LE(run.lines.size(), 40u) << text;
    EXPECT_GE(run.lines.size(), 36u) << text;
    EXPECT_TRUE(run.lines[0].find("Rings") != std::string::npos);
}

TEST(LinePrinterHistogram, ShortPageSkipsThePlotAndTheStepGoesOn)
{
    // three title lines and the blank under them leave 11 lines: too few for the ticks
    ProgramRun run(
        "options linesize=80 pagesize=15 nocenter;\ntitle1 'a';\ntitle2 'b';\ntitle3 'c';\n"
        "proc capability data=lp.rings lineprinter noprint;\n  var width;\n"
        "  histogram width / vscale=count;\nrun;\n");
    EXPECT_TRUE(run.logged("308/521")) << run.ids;
    EXPECT_TRUE(run.logged("308/260")) << run.ids;
    EXPECT_TRUE(run.logged("308/261")) << run.ids;
    EXPECT_EQ(read_plot(run.lines).axis, -1) << run.listing.str();  // no partial plot
    // the plot object was closed: the report still renders
    const std::string html = qelhost::render_html(run.session.output(), "t");
    EXPECT_EQ(html.find("character-plot"), std::string::npos);
}

// One observation is plotted: with limits the axis spans them and the value (bins from the
// limits' range), without them its single bin stands between two empty ones, its midpoint
// labelled. Neither used to be drawn, and the warning gave no reason.
TEST(LinePrinterHistogram, OneObservationIsPlotted)
{
    qeltest::TempFolder folder;
    std::ofstream(folder.path / "one.csv") << "x\n25.003\n";
    struct Case {
        const char* spec;
        std::vector<std::string> ticks;  // tick labels, in order, on the axis's label line
    };
    // the labels share their decimals (25.00 between 24.95 and 25.05); 0 is written "0"
    const Case cases[] = {{"spec lsl=24.95 target=25 usl=25.05;", {"24.95", "25.00", "25.05"}}, {"", {"0", "25.003", "50.006"}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.spec);
        ProgramRun run("options linesize=80 pagesize=60 nocenter;\nlibname one '" + folder.path.string() +
                       "';\nproc capability data=one.one lineprinter noprint;\n  var x;\n  " + k.spec + "\n  histogram x;\nrun;\n");
        EXPECT_EQ(run.status, 0) << run.log.str();
        EXPECT_FALSE(run.logged("308/261")) << run.ids;
        const Plot plot = read_plot(run.lines);
        ASSERT_GE(plot.axis, 0) << run.listing.str();
        EXPECT_EQ(plot.ticks.size(), 3u) << run.listing.str();
        ASSERT_LT(plot.axis + 1, static_cast<int>(run.lines.size()));
        std::istringstream labels(run.lines[static_cast<std::size_t>(plot.axis + 1)]);
        std::vector<std::string> shown;
        for (std::string word; labels >> word;) shown.push_back(word);
        EXPECT_EQ(shown, k.ticks) << run.listing.str();
    }
}

// Every character plot node of the run's output tree.
void collect_plots(const qelhost::OutputNode& node, std::vector<const qelhost::OutputNode*>* out)
{
    if (node.kind == qelhost::NodeKind::character_plot) out->push_back(&node);
    for (const auto& child : node.children) collect_plots(*child, out);
}

std::vector<const qelhost::OutputNode*> plot_nodes(ProgramRun& run)
{
    std::vector<const qelhost::OutputNode*> out;
    collect_plots(run.session.output().root, &out);
    return out;
}

// A plot that fails after its output object was opened closes it again: its node is left
// closed and empty, and the next step's plot node gets that plot's lines.
TEST(LinePrinterPlots, FailedPlotsCloseTheirOutputObject)
{
    const char* statements[] = {
        "histogram width / vscale=count;",
        "cdfplot width / normal;",
        "probplot width / normal(mu=est sigma=est);",
        "qqplot width / normal(mu=est sigma=est) pctlaxis;",
        "ppplot width / normal(mu=est sigma=est);",
    };
    for (const char* statement : statements) {
        // three title lines leave too few lines for the vertical ticks; the second step
        // has a full page
        ProgramRun run(std::string("options linesize=80 pagesize=15 nocenter;\ntitle1 'a';\ntitle2 'b';\ntitle3 'c';\n"
                                   "proc capability data=lp.rings lineprinter noprint;\n  var width;\n  ") +
                       statement +
                       "\nrun;\noptions pagesize=60;\ntitle;\n"
                       "proc capability data=lp.rings lineprinter noprint;\n  var width;\n  histogram width;\nrun;\n");
        EXPECT_TRUE(run.logged("308/261")) << statement << ": " << run.ids;
        const auto plots = plot_nodes(run);
        ASSERT_EQ(plots.size(), 2u) << statement;
        for (const qelhost::OutputNode* p : plots) EXPECT_FALSE(p->open) << statement << " " << p->name;
        EXPECT_TRUE(plots[0]->plot_lines.empty()) << statement;
        EXPECT_FALSE(plots[1]->plot_lines.empty()) << statement;
    }
}

TEST(LinePrinterHistogram, EachBYGroupsPlotStartsAPageUnderItsBYLine)
{
    ProgramRun run("options linesize=80 pagesize=60 nocenter;\nlibname e2e '" + std::string(QEL_SOURCE_DIR) +
                   "/tests/e2e/data';\n"
                   "proc capability data=e2e.lots lineprinter noprint;\n  by lot;\n  var width;\n"
                   "  histogram width / vscale=count;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    // pages: split at form feeds; each holds one plot under "shift=..."
    std::vector<std::string> pages;
    std::string page;
    for (const std::string& line : run.lines) {
        if (!line.empty() && line[0] == '\f') {
            pages.push_back(page);
            page.clear();
        }
        page += line + "\n";
    }
    pages.push_back(page);
    ASSERT_EQ(pages.size(), 3u) << run.listing.str();
    for (int g = 0; g < 3; ++g) {
        const std::string& p = pages[static_cast<std::size_t>(g)];
        EXPECT_NE(p.find(std::string("lot=") + "ABC"[g]), std::string::npos) << p;
        EXPECT_NE(p.find("width"), std::string::npos) << p;
        // the BY line stands above the plot, not in the report's plot block
        EXPECT_LT(p.find("lot="), p.find("+--")) << p;
    }
    const std::string html = qelhost::render_html(run.session.output(), "t");
    for (std::size_t at = html.find("<pre>"); at != std::string::npos; at = html.find("<pre>", at + 1))
        EXPECT_EQ(html.substr(at, html.find("</pre>", at) - at).find("lot="), std::string::npos);
}

TEST(LinePrinterHistogram, ReportShowsThePlotAsOneEscapedBlock)
{
    ProgramRun run(
        "options linesize=80 pagesize=60 nocenter;\n"
        "proc capability data=lp.rings lineprinter noprint;\n  var width;\n"
        "  histogram width / vscale=count href=10 hreflabels='<b>&amp;';\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const std::string html = qelhost::render_html(run.session.output(), "t");
    const auto pre = html.find("<pre>");
    ASSERT_NE(pre, std::string::npos);
    EXPECT_EQ(html.find("<pre>", pre + 1), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;&amp;amp;"), std::string::npos);
    EXPECT_EQ(html.find("<b>&amp;"), std::string::npos);
    EXPECT_NE(html.find("Histogram of width"), std::string::npos);  // its contents entry
}

TEST(LinePrinterHistogram, ControlBytesInLabelsShowAsQuestionMarks)
{
    // a form feed and an escape in a label would move the printer
    ProgramRun run(
        "options linesize=80 pagesize=60 nocenter;\n"
        "proc capability data=lp.rings lineprinter noprint;\n  var width;\n"
        "  histogram width / vscale=count href=10 hreflabels='a\fb\x1b[2J';\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const std::string text = run.listing.str();
    EXPECT_EQ(text.find('\f'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("a?b?[2J"), std::string::npos) << text;
}

TEST(LinePrinterHistogram, KernelsBeyondTheNinthUseTheLastDigitInPlotAndLegend)
{
    ProgramRun run(
        "options linesize=100 pagesize=80 nocenter;\n"
        "proc capability data=lp.rings lineprinter noprint;\n  var width;\n"
        "  histogram width / vscale=count kernel(c=0.5 0.55 0.6 0.65 0.7 0.75 0.8 0.85 0.9 0.95);\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const Plot p = read_plot(run.lines);
    ASSERT_GE(p.axis, 0) << run.listing.str();
    // legend rows: symbol, then the bandwidth text; the tenth kernel's symbol is '0'
    std::string symbols;
    for (int line = p.axis + 1; line < static_cast<int>(run.lines.size()); ++line) {
        const std::string& s = run.lines[line];
        const auto k = s.find("Kernel, C=");
        if (k != std::string::npos && k >= 2) symbols += s[k - 2];
    }
    EXPECT_EQ(symbols, "1234567890") << run.listing.str();
    bool zero_drawn = false;
    for (int line = p.top; line < p.axis; ++line)
        if (run.lines[line].find('0', static_cast<std::size_t>(p.axis_column + 1)) != std::string::npos) zero_drawn = true;
    EXPECT_TRUE(zero_drawn) << run.listing.str();
}

}  // namespace
