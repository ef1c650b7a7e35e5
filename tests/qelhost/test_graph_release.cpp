// Graphs go once they are written: device pages with their recordings, and the data
// objects and dynamic variables of statistical graphs, keeping only what the HTML report
// shows. Page names stay those of the lowest free suffix however many pages came before,
// and a run gives the same files, listing, log and report whether graphs are kept or not.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/html.h"
#include "qelhost/qds/services.h"
#include "tests/support/graph_output.h"
#include "tests/support/recording.h"
#include "tests/support/stat_graph_host.h"
#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using qeltest::Column;
using qeltest::Dyn;
using qeltest::StatGraphSender;
using qeltest::TempFolder;

std::int32_t both_halves(int length) { return (length << 16) | length; }

// The rule the names follow, done the slow way: the name itself when no page of the
// catalog has it, else the lowest k with the stem cut to leave room for k.
std::string reference_name(const std::set<std::string>& taken, const std::string& stem)
{
    if (taken.count(stem) == 0) return stem;
    for (long k = 1;; ++k) {
        const std::string digits = std::to_string(k);
        const std::string candidate = stem.substr(0, 8 - digits.size()) + digits;
        if (taken.count(candidate) == 0) return candidate;
    }
}

TEST(GraphRelease, PageNamesTakeTheLowestFreeSuffix)
{
    // stems that collide with each other's numbered names: an explicit CAPABIL1 and
    // CAPABI10, two stems that share their first six letters, and short ones
    const std::vector<std::string> stems = {"CAPABILI", "CAPABIL1", "CAPABI10", "ABCDEFGH", "ABCDEFGX", "QQ", "QQ1", "QQ10"};
    for (const bool keep : {true, false}) {
        TempFolder gpath;
        std::ostringstream log, listing;
        qelhost::Session session{&log, &listing};
        const qel::HostRoutines& r = *session.gcb()->routines;
        qelhost::GraphicsServices& g = session.graphics();
        g.gpath = gpath.path.string();
        g.keep_written_pages = keep;
        void* gseg = nullptr;
        void* other = nullptr;
        ASSERT_EQ(r.ggadcat(0, "        ", both_halves(4), "GSEG", &gseg, 4, 1), 0);
        ASSERT_EQ(r.ggadcat(0, "        ", both_halves(5), "OTHER", &other, 4, 1), 0);
        std::map<void*, std::set<std::string>> taken;
        std::mt19937 random(61);
        for (int i = 0; i < 1500; ++i) {
            void* catalog = random() % 8 == 0 ? other : gseg;
            const std::string stem = stems[random() % stems.size()];
            char entry[9];
            std::snprintf(entry, sizeof entry, "%-8s", stem.c_str());
            char field[8];
            std::int32_t number = 0;
            std::string description(256, ' ');
            ASSERT_EQ(r.ggoseg(0, 256, catalog, &number, field, entry, nullptr, description.data(), 1, 0, 0, nullptr, 0), 0);
            std::string name(field, 8);
            name.erase(name.find_last_not_of(' ') + 1);
            ASSERT_EQ(name, reference_name(taken[catalog], stem)) << "page " << i << (keep ? " (kept)" : "");
            taken[catalog].insert(name);
            // opening a page closes the one before: only the open one is left when they go
            EXPECT_EQ(g.segments.size(), keep ? static_cast<std::size_t>(i + 1) : 1u);
        }
    }
}

struct Outcome {
    std::string listing, ids, html;
    std::map<std::string, std::string> files;  // graph file (relative) -> bytes
    std::size_t segments_left = 0, written_left = 0, dynamics_left = 0, data_rows_left = 0, svg_count = 0;
    std::size_t steps_left = 0, graph_files_counted = 0;
};

void count_kept(const qelhost::OutputNode& n, Outcome* run)
{
    if (n.graph) run->dynamics_left += n.graph->dynamics.size();
    if (n.table && n.table->graph_data) run->data_rows_left += n.table->rows.size();
    if (!n.graph_svg.empty()) ++run->svg_count;
    for (const auto& c : n.children) count_kept(*c, run);
}

Outcome run_program(const std::string& program, qelhost::GraphicsMode mode, bool keep, bool svg, bool document = true)
{
    TempFolder out;
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    qelhost::set_graphics_mode(session, mode);
    qelhost::GraphicsServices& g = session.graphics();
    g.gpath = (out.path / "graphs").string();
    g.destinations = {"HTML"};
    g.keep_written_pages = keep;
    session.output().keep_graph_records = keep;
    session.output().keep_graph_svg = svg;
    session.output().keep_document = document;
    qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
    EXPECT_EQ(runner.run("libname plant '" + std::string(QEL_SOURCE_DIR) + "/tests/e2e/data';\n" + program), 0) << log.str();
    Outcome run;
    run.listing = listing.str();
    for (const auto& m : session.messages()) run.ids += std::to_string(m.catalog) + "/" + std::to_string(m.number) + " ";
    run.html = qelhost::render_html(session.output(), "report", out.path.string());
    for (const auto& e : fs::recursive_directory_iterator(out.path / "graphs")) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        run.files[fs::relative(e.path(), out.path).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    run.segments_left = g.segments.size();
    for (const auto& c : g.catalogs) run.written_left += c->written.size();
    count_kept(session.output().root, &run);
    run.steps_left = session.output().root.children.size();
    run.graph_files_counted = session.output().graph_files_written;
    return run;
}

TEST(GraphRelease, RunsGiveTheSameOutputsWhetherGraphsAreKeptOrNot)
{
    // BY groups, two plot kinds, an inset and fitted curves
    const std::string program =
        "proc capability data=plant.lots noprint;\n by lot;\n var width;\n spec lsl=11 usl=14;\n"
        " histogram width / normal;\n inset n mean std cpk;\n qqplot width / normal(mu=est sigma=est);\nrun;\n";
    for (const auto mode : {qelhost::GraphicsMode::device, qelhost::GraphicsMode::stat}) {
        const bool stat = mode == qelhost::GraphicsMode::stat;
        SCOPED_TRACE(stat ? "statistical graphics" : "device graphics");
        const Outcome kept = run_program(program, mode, true, true);
        const Outcome let_go = run_program(program, mode, false, true);
        ASSERT_FALSE(kept.files.empty());
        EXPECT_EQ(let_go.listing, kept.listing);
        EXPECT_EQ(let_go.ids, kept.ids);
        EXPECT_EQ(let_go.html, kept.html);
        ASSERT_EQ(let_go.files.size(), kept.files.size());
        for (const auto& [name, bytes] : kept.files) {
            const auto it = let_go.files.find(name);
            ASSERT_NE(it, let_go.files.end()) << name;
            EXPECT_TRUE(it->second == bytes) << name;
        }
        // the report shows every page
        EXPECT_EQ(qeltest::count_of(let_go.html, stat ? "<svg " : "<img "), static_cast<int>(kept.files.size()));
        // and nothing of the graphs is left beyond what it shows
        EXPECT_EQ(let_go.segments_left, 0u);
        EXPECT_EQ(let_go.written_left, 0u);
        EXPECT_EQ(let_go.dynamics_left, 0u);
        EXPECT_EQ(let_go.data_rows_left, 0u);
        if (stat) {
            EXPECT_GT(kept.dynamics_left, 0u);
            EXPECT_GT(kept.data_rows_left, 0u);
            // without a report no SVG is kept, and the files are the same
            const Outcome no_report = run_program(program, mode, false, false);
            EXPECT_EQ(no_report.svg_count, 0u);
            EXPECT_EQ(no_report.files.size(), kept.files.size());
            for (const auto& [name, bytes] : kept.files) EXPECT_TRUE(no_report.files.at(name) == bytes) << name;
            EXPECT_EQ(kept.graph_files_counted, kept.files.size());
        }
        // with neither a report nor graph-data files no step's output is kept, and the
        // listing, messages and files are the same
        const Outcome no_document = run_program(program, mode, false, false, false);
        EXPECT_EQ(kept.steps_left, 1u);
        EXPECT_EQ(no_document.steps_left, 0u);
        EXPECT_EQ(no_document.listing, kept.listing);
        EXPECT_EQ(no_document.ids, kept.ids);
        EXPECT_EQ(no_document.graph_files_counted, kept.graph_files_counted);
        ASSERT_EQ(no_document.files.size(), kept.files.size());
        for (const auto& [name, bytes] : kept.files) EXPECT_TRUE(no_document.files.at(name) == bytes) << name;
    }
}

// A histogram of three bars.
const std::vector<Column> bar_columns = {{"BinX"}, {"BinCount"}};
const std::vector<std::vector<std::string>> bar_rows = {{"9.75", "10"}, {"10", "40"}, {"10.25", "35"}};
const std::vector<Dyn> bar_list = {Dyn::d("_XMIN", 9.5), Dyn::d("_XMAX", 10.5), Dyn::t("_XVALUES", "MIDPOINTS"), Dyn::b("_NOHANG", true)};
const std::vector<Dyn> one_panel = {Dyn::d("_NROWS", 1), Dyn::d("_NCOLS", 1), Dyn::d("_PANEL", 1)};

TEST(GraphRelease, GraphDataGoesWhenTheNextByGroupBegins)
{
    qeltest::StatGraphHost h;
    h.session.output().keep_graph_records = false;
    const qelhost::TableInstance* drawn_data = nullptr;
    const qelhost::TableInstance* shown_data = nullptr;
    auto last_data = [&] {
        const qelhost::TableInstance* found = nullptr;
        std::function<void(const qelhost::OutputNode&)> walk = [&](const qelhost::OutputNode& n) {
            if (n.table && n.table->graph_data) found = n.table.get();
            for (const auto& c : n.children) walk(*c);
        };
        walk(h.session.output().root);
        return found;
    };
    h.step([&] {
        qelhost::OutputServices& out = h.session.output();
        StatGraphSender first;
        first.manager = h.manager();
        qelhost::output_set_by_line(out, "lot=A");
        first.data("HistogramData", "vq.capab.HistogramData", bar_columns, bar_rows);
        drawn_data = last_data();
        // two panels over the same data, as comparative histograms send them
        EXPECT_EQ(first.graph("Histogram", "A 1", "vq.capab.Graphics.Histogram", one_panel, bar_list), 0);
        EXPECT_EQ(first.graph("Histogram", "A 2", "vq.capab.Graphics.Histogram", one_panel, bar_list), 0);
        EXPECT_EQ(drawn_data->rows.size(), 3u);

        qelhost::output_set_by_line(out, "lot=B");
        // the ended group's data went with its node: none is left in the tree
        EXPECT_EQ(last_data(), nullptr);
        // a graph over data of an ended group is refused, not drawn from nothing, and so is
        // finishing that data again: its handle is still told from a live one
        EXPECT_NE(first.graph("Histogram", "late", "vq.capab.Graphics.Histogram", one_panel, bar_list), 0);
        std::vector<qel::OutputAttribute> finish = {qeltest::pointer_attribute(qel::tag_untagged, qel::attr_out, first.references.at(0))};
        EXPECT_EQ(qeltest::call_method(first.manager, 428, finish), qel::qds_bad_state);

        // a graph the host cannot draw: the report shows its data in its place
        StatGraphSender second;
        second.manager = first.manager;
        second.data("SpiralData", "vq.capab.SpiralData", bar_columns, bar_rows);
        shown_data = last_data();
        EXPECT_EQ(second.graph("Spiral", "Spiral", "vq.capab.Graphics.Spiral", one_panel, {}), 0);
        qelhost::output_set_by_line(out, "lot=C");
    });
    EXPECT_EQ(last_data(), shown_data);
    EXPECT_EQ(shown_data->rows.size(), 3u);
    const auto graphs = h.graphs();
    ASSERT_EQ(graphs.size(), 3u);
    for (const auto* g : graphs) EXPECT_TRUE(g->graph->dynamics.empty());
    const std::string html = qelhost::render_html(h.session.output(), "report");
    EXPECT_EQ(qeltest::count_of(html, "<svg "), 2);
    EXPECT_EQ(qeltest::count_of(html, "<table class=\"qds\">"), 1);
}

}  // namespace

namespace {

// Text handles share the storage of equal texts, yet each stays a handle of its own,
// reads back its own text and is refused once its step ended.
TEST(GraphRelease, EqualTextsShareStorageButNotHandles)
{
    qeltest::StatGraphHost h;
    qelhost::OutputServices& out = h.session.output();
    std::vector<std::pair<qel::TextHandle, std::string>> made;
    h.step([&] {
        for (int round = 0; round < 3; ++round)
            for (const std::string text : {"BinX", "Bin Midpoint", "a text longer than the short-string buffer", "BinX  ", ""})
                made.emplace_back(qelhost::make_text(out, text), text);
        std::set<qel::TextHandle> handles;
        for (const auto& [handle, text] : made) {
            handles.insert(handle);
            std::string read;
            ASSERT_TRUE(qelhost::text_of_handle(out, handle, &read));
            std::string expected = text;
            while (!expected.empty() && expected.back() == ' ') expected.pop_back();
            EXPECT_EQ(read, expected);
        }
        EXPECT_EQ(handles.size(), made.size());
        EXPECT_EQ(out.distinct_texts.size(), 4u);  // "BinX  " is "BinX"
    });
    std::string read;
    for (const auto& entry : made) EXPECT_FALSE(qelhost::text_of_handle(out, entry.first, &read));
    h.step([&] {
        const qel::TextHandle next = qelhost::make_text(out, "BinX");
        ASSERT_TRUE(qelhost::text_of_handle(out, next, &read));
        EXPECT_EQ(read, "BinX");
        EXPECT_EQ(out.distinct_texts.size(), 1u);
    });
}

}  // namespace
