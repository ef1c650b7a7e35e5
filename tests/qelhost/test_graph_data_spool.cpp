// Graph data past the spool threshold: a Q-Q plot and a probability plot of many values drawn
// with their columns in the spool draw the same SVG and PNG and write the same graph-data
// files as with everything in memory; a spool that cannot be written or read back is an
// error, never a crash or a short graph.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/graphs/graphs.h"
#include "qelhost/qds/services.h"
#include "tests/support/graph_output.h"
#include "tests/support/recording.h"
#include "tests/support/stat_graph_host.h"
#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using qeltest::Column;
using qeltest::StatGraphSender;

std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> folder_files(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = file_bytes(entry.path());
    return files;
}

constexpr std::size_t value_count = 60000;

// A data set of distinct values, in no order, with ties every so often.
void write_values(const fs::path& folder)
{
    std::ofstream out(folder / "many.csv");
    out << "x\n";
    for (std::size_t i = 0; i < value_count; ++i) out << 10 + static_cast<double>(i * 7919 % 50021) / 25000.0 << '\n';
}

const std::string plots =
    "proc capability data=d.many noprint;\n  spec lsl=9 usl=12;\n  var x;\n"
    "  qqplot x / normal(mu=est sigma=est);\n"
    "  probplot x / normal(mu=est sigma=est) pctlorder=1 50 99;\nrun;\n";

// A program run with graph data spooled past `spool_bytes` bytes into `spool_folder`.
struct SpoolRun {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    qeltest::TempFolder out;
    int status = -1;

    SpoolRun(const fs::path& data, std::size_t spool_bytes, const std::string& spool_folder)
    {
        qelhost::set_graphics_mode(session, qelhost::GraphicsMode::stat);
        session.graphics().gpath = (out.path / "graphs").string();
        session.output().graph_data_spool_bytes = spool_bytes;
        session.output().graph_data_spool_folder = spool_folder;
        qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
        status = runner.run("libname d '" + data.string() + "';\n" + plots);
    }
    std::vector<const qelhost::OutputNode*> graphs() { return qeltest::graph_nodes(session.output().root); }
    int count(int number) const
    {
        int n = 0;
        for (const auto& m : session.messages()) n += m.catalog == qelhost::host_catalog && m.number == number;
        return n;
    }
};

TEST(GraphDataSpool, SpooledPlotsDrawAndWriteTheSameFiles)
{
    qeltest::TempFolder data;
    write_values(data.path);
    SpoolRun kept(data.path, SIZE_MAX, data.path.string());
    SpoolRun spooled(data.path, 4096, data.path.string());
    ASSERT_EQ(kept.status, 0) << kept.log.str();
    ASSERT_EQ(spooled.status, 0) << spooled.log.str();
    const auto kept_graphs = kept.graphs(), spooled_graphs = spooled.graphs();
    ASSERT_EQ(kept_graphs.size(), 2u);
    ASSERT_EQ(spooled_graphs.size(), 2u);
    for (std::size_t g = 0; g < 2; ++g) {
        SCOPED_TRACE(kept_graphs[g]->graph->template_path);
        // the data went to the spool in one run and stayed in memory in the other
        const qelhost::TableInstance& kept_data = *kept_graphs[g]->graph->data.at(0);
        const qelhost::TableInstance& spooled_data = *spooled_graphs[g]->graph->data.at(0);
        ASSERT_EQ(spooled_data.rows.size(), value_count);
        EXPECT_LT(kept_data.rows.spool()->fd, 0);
        EXPECT_GE(spooled_data.rows.spool()->fd, 0);
        EXPECT_GT(spooled_data.rows.spool()->size, value_count * sizeof(double));
        // the same picture: markers on a pixel already drawn are left out either way
        const std::string& svg = spooled_graphs[g]->graph_svg;
        ASSERT_FALSE(svg.empty()) << spooled.log.str();
        EXPECT_EQ(svg, kept_graphs[g]->graph_svg);
        const int markers = qeltest::count_of(svg, "class=\"marker\"");
        EXPECT_GT(markers, 100);
        EXPECT_LT(markers, static_cast<int>(value_count));
        ASSERT_FALSE(spooled_graphs[g]->graph_file.empty());
        EXPECT_EQ(file_bytes(spooled_graphs[g]->graph_file), file_bytes(kept_graphs[g]->graph_file));
    }
    // the graph data files, written in runs from the spool
    ASSERT_TRUE(qelhost::write_graph_data(kept.session, (kept.out.path / "data").string())) << kept.log.str();
    ASSERT_TRUE(qelhost::write_graph_data(spooled.session, (spooled.out.path / "data").string())) << spooled.log.str();
    const auto kept_files = folder_files(kept.out.path / "data");
    EXPECT_EQ(kept_files.size(), 2u);
    EXPECT_EQ(folder_files(spooled.out.path / "data"), kept_files);
    for (const auto& [name, text] : kept_files) EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), value_count + 1) << name;
}

// The spool's folder gone: the step that sends the rows ends with an error that says so.
TEST(GraphDataSpool, SpoolThatCannotBeWrittenEndsTheStep)
{
    qeltest::TempFolder data;
    write_values(data.path);
    SpoolRun run(data.path, 4096, (data.path / "no such folder").string());
    EXPECT_NE(run.status, 0);
    EXPECT_GE(run.count(qel::msg::host::graph_data_not_spooled.number), 1) << run.log.str();
    EXPECT_NE(run.log.str().find("No such file"), std::string::npos) << run.log.str();
    EXPECT_TRUE(run.session.host_error_written());
}

// The spool cut short after the rows came: the graph is not drawn (no SVG, no PNG) and its
// data are not written, each with an error; nothing is drawn or written short.
TEST(GraphDataSpool, SpoolThatCannotBeReadBackIsAnError)
{
    qeltest::StatGraphHost h;
    h.session.output().graph_data_spool_bytes = 4096;
    h.session.output().graph_data_spool_folder = h.folder.path.string();
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < 20000; ++i) rows.push_back({std::to_string(-2 + static_cast<double>(i) / 5000), std::to_string(i)});
    h.step([&] {
        StatGraphSender s;
        s.manager = h.manager();
        s.data("QQData", "vq.capab.QQData", {{"Quantile"}, {"Data"}}, rows);
        // the data object's spool loses its file's contents
        for (const auto& step : h.session.output().root.children)
            for (const auto& node : step->children)
                if (node->table && node->table->graph_data) {
                    ASSERT_GE(node->table->rows.spool()->fd, 0);
                    ASSERT_EQ(::ftruncate(node->table->rows.spool()->fd, 0), 0);
                }
        s.graph("QQPlot", "Q-Q plot", "vq.capab.Graphics.QQPlot", {}, {});
        EXPECT_EQ(s.failures, 0);
    });
    EXPECT_TRUE(h.logged(qel::msg::host::graph_data_not_read_back.number)) << h.log.str();
    EXPECT_TRUE(h.session.host_error_written());
    const auto graphs = h.graphs();
    ASSERT_EQ(graphs.size(), 1u);
    EXPECT_FALSE(graphs[0]->has_svg());
    EXPECT_TRUE(graphs[0]->graph_file.empty());
    const fs::path folder = h.folder.path / "data";
    EXPECT_FALSE(qelhost::write_graph_data(h.session, folder.string()));
    EXPECT_TRUE(h.logged(qel::msg::host::graph_data_cannot_written.number)) << h.log.str();
    EXPECT_TRUE(folder_files(folder).empty());
}

}  // namespace
