// Where a statistical graph goes: inline SVG kept with its node for the HTML report, a PNG
// file in the graph folder, and, on request, its data objects as CSV files. Every file is
// written whole or not at all.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>

#include "qelhost/core/session.h"
#include "qelhost/core/whole_file.h"
#include "qelhost/data/csv.h"
#include "qelhost/gfx/services.h"
#include "qelhost/qds/graphs/graphs.h"
#include "qelhost/qds/services.h"

namespace qelhost {

namespace {

namespace fs = std::filesystem;

// NAME.ext, then NAME1.ext, NAME2.ext ... for the next of that name in the folder.
std::string next_file_name(std::map<std::string, int>& used, const std::string& folder, const std::string& name, const char* ext)
{
    const std::string safe = sanitise_file_name(name.empty() ? std::string("Graph") : name);
    const int n = used[folder + "/" + safe]++;
    return (fs::path(folder) / (n == 0 ? safe + ext : safe + std::to_string(n) + ext)).string();
}

std::string csv_number(double v)
{
    if (std::isnan(v)) return {};
    char buffer[40];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// The CSV text put together before it is written out.
constexpr std::size_t csv_run_bytes = std::size_t{1} << 16;

void collect_graph_data(const OutputNode& node, std::vector<const TableInstance*>& out)
{
    if (node.table && node.table->graph_data) out.push_back(node.table.get());
    for (const auto& child : node.children) collect_graph_data(*child, out);
}

}  // namespace

void render_statistical_graph(Session& session, OutputNode& node)
{
    if (!node.graph) return;
    // a memory shortage in here ends the step like any other (the step runner reports it)
    RendererScope scope;
    OutputServices& out = session.output();
    std::vector<GraphNote> notes;
    Scene scene;
    bool drawn = false;
    try {
        drawn = build_graph_scene(*node.graph, &scene, &notes);
    } catch (const CellSpoolError& e) {
        // a graph short of some of its points is not drawn at all
        session.host_error(qel::msg::host::graph_data_not_read_back, {node.graph->name, e.what()});
        return;
    }
    if (!drawn) {
        session.host_note(qel::msg::host::graph_names_template_host, {node.graph->name, node.graph->template_path});
        return;
    }
    // the notes are about the graph of the step's current place: named first, as the
    // module's own notes of it are
    if (!notes.empty()) session.name_step_place();
    for (const GraphNote& n : notes) {
        switch (n.args.size()) {
        case 1: session.host_note(n.number, {n.args[0]}); break;
        case 2: session.host_note(n.number, {n.args[0], n.args[1]}); break;
        case 3: session.host_note(n.number, {n.args[0], n.args[1], n.args[2]}); break;
        case 4: session.host_note(n.number, {n.args[0], n.args[1], n.args[2], n.args[3]}); break;
        default: break;
        }
    }
    if (out.keep_graph_svg) {
        std::string svg = scene_svg(scene, "g" + std::to_string(node.id) + "-");
        if (!spool_graph_svg(out, node, svg)) node.graph_svg = std::move(svg);
    }
    const std::string folder = graphics_folder(session);
    if (folder.empty()) return;  // the reason is logged
    if (out.graph_folder_failed.count(folder)) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        out.graph_folder_failed.insert(folder);
        session.host_error(qel::msg::host::graph_catalog_folder_cannot, {folder, ec ? ec.message() : std::string("it is not a folder")});
        return;
    }
    const std::string path = next_file_name(out.graph_file_names, folder, node.graph->name, ".png");
    std::string why;
    if (!scene_png(scene, path, &why)) {
        session.host_error(qel::msg::host::graph_file_cannot_written, {path, why});
        return;
    }
    node.graph_file = path;
    ++out.graph_files_written;
}

namespace {

// Writes a data object's rows in runs, so that the file is never held whole; false with
// the reason, and no file, when it cannot be written or its rows cannot be read back.
bool write_graph_data_file(const TableInstance& t, const std::string& path, std::string* why)
{
    WholeFile file;
    if (!whole_file_begin(&file, path, 0666, why)) return false;
    file.use = "a graph-data file";
    std::string text;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        if (i) text += ',';
        append_csv_field(&text, t.columns[i].name);
    }
    text += '\n';
    const std::size_t width = std::min(t.columns.size(), t.rows.column_count());
    try {
        for (std::size_t r = 0; r < t.rows.size(); ++r) {
            for (std::size_t i = 0; i < width; ++i) {
                if (i) text += ',';
                const int type = t.columns[i].type;
                if (type == qel::column_type_double || type == qel::column_type_byte) {
                    text += csv_number(t.rows.number(r, i));
                } else {
                    std::string v = t.rows.text(r, i);
                    while (!v.empty() && v.back() == ' ') v.pop_back();
                    append_csv_field(&text, v);
                }
            }
            text += '\n';
            if (text.size() >= csv_run_bytes) {
                if (!whole_file_write(&file, text.data(), text.size())) break;
                text.clear();
            }
        }
    } catch (const CellSpoolError& e) {
        whole_file_fail(&file, std::string("its rows could not be read back from their temporary file: ") + e.what());
    }
    whole_file_write(&file, text.data(), text.size());
    return whole_file_commit(&file, why);
}

bool write_graph_data_files(Session& session, const std::string& folder)
{
    if (!link_leading_outside(folder, 1).empty()) {
        session.host_error(qel::msg::host::graph_data_cannot_written,
                           {folder, "it is a symbolic link that leads outside the folder holding it"});
        return false;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        session.host_error(qel::msg::host::graph_data_cannot_written, {folder, ec ? ec.message() : std::string("it is not a folder")});
        return false;
    }
    std::vector<const TableInstance*> tables;
    collect_graph_data(session.output().root, tables);
    std::map<std::string, int> used;
    bool ok = true;
    for (const TableInstance* t : tables) {
        const std::string path = next_file_name(used, folder, t->name, ".csv");
        std::string why;
        if (!write_graph_data_file(*t, path, &why)) {
            session.host_error(qel::msg::host::graph_data_cannot_written, {path, why});
            ok = false;
        }
    }
    return ok;
}

}  // namespace

bool write_graph_data(Session& session, const std::string& folder)
{
    RendererScope scope;
    try {
        return write_graph_data_files(session, folder);
    } catch (const std::bad_alloc&) {
        // each file is put together in memory first: the ones written so far are whole
        session.host_error(qel::msg::host::out_memory_could_not, {"a graph data file in " + folder});
        return false;
    }
}

}  // namespace qelhost
