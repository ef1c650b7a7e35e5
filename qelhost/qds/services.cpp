#include "qelhost/qds/services.h"

#include "qelhost/core/session.h"

#include <algorithm>

namespace qelhost {

OutputNode* OutputNode::add_child(NodeKind child_kind, int child_id)
{
    auto node = std::make_unique<OutputNode>();
    node->kind = child_kind;
    node->id = child_id;
    node->parent = this;
    children.push_back(std::move(node));
    return children.back().get();
}

bool OutputNode::has_printed_content() const
{
    if (!printed || !complete) return false;
    switch (kind) {
    // Graphs are drawn by the graphics renderers, not counted here.
    case NodeKind::table: return table != nullptr && !table->graph_data;
    case NodeKind::factoid: return true;
    case NodeKind::character_plot: return !plot_lines.empty();
    case NodeKind::device_graph: return !graph_file.empty();
    case NodeKind::graph: return graph != nullptr;
    default: break;
    }
    return std::any_of(children.begin(), children.end(), [](const auto& c) { return c->has_printed_content(); });
}

OutputServices::OutputServices() = default;
OutputServices::~OutputServices() = default;

void set_graphics_mode(Session& session, GraphicsMode mode)
{
    session.graphics().mode = mode;
    session.output().statistical_graphics = mode == GraphicsMode::stat;
    std::string error;
    session.set_boolean_option("GRAPHICS", mode != GraphicsMode::none, &error);
}

void output_set_by_line(OutputServices& output, const std::string& by_line)
{
    output.by_line = by_line;
    release_graph_data(output);
}

void release_graph_data(OutputServices& output)
{
    for (TableInstance* t : output.graph_data_in_group) {
        if (t->shown_with_graph) continue;
        // swapped out, so the storage goes now
        t->rows = TableCells();
        std::vector<TableColumn>().swap(t->columns);
        std::vector<DynamicValue>().swap(t->dynamics);
        std::vector<Spanner>().swap(t->spanners);
        std::vector<std::string>().swap(t->headings);
        t->released = true;
    }
    output.graph_data_in_group.clear();
}

}  // namespace qelhost
