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

bool OutputNode::finished() const
{
    if (open) return false;
    if ((kind == NodeKind::table || kind == NodeKind::factoid) && !complete) return false;
    return std::all_of(children.begin(), children.end(), [](const auto& c) { return c->finished(); });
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
    drop_finished_output(output);
}

namespace {

// Graph data are defined for one publication: the definition goes with it.
void release_definition(QdsObject& published)
{
    if (QdsObject* definition = published.definition_object; definition != nullptr && !definition->released) {
        definition->definition.reset();
        definition->released = true;
    }
}

// The objects of a subtree about to go: a call on one is refused as of an earlier group. A
// section left open when its parent closed may still be closed, to no effect.
void detach_objects(OutputNode& node)
{
    if (QdsObject* object = node.object; object != nullptr) {
        if (node.table != nullptr && node.table->graph_data) release_definition(*object);
        object->node = nullptr;
        if (object->kind != ObjectKind::section || object->closed) object->released = true;
    }
    for (auto& child : node.children) detach_objects(*child);
}

}  // namespace

void drop_finished_output(OutputServices& output)
{
    if (output.keep_document || output.step_node == nullptr) return;
    auto on_current_path = [&](const OutputNode* node) {
        for (const OutputNode* n = output.current; n != nullptr; n = n->parent)
            if (n == node) return true;
        return false;
    };
    auto& children = output.step_node->children;
    for (auto& child : children) {
        if (!child->finished() || on_current_path(child.get())) continue;
        detach_objects(*child);
        child.reset();
    }
    children.erase(std::remove(children.begin(), children.end(), nullptr), children.end());
}

void release_graph_data(OutputServices& output)
{
    // nothing here allocates: a group's graph data goes even when memory is short
    for (QdsObject* published : output.graph_data_in_group) {
        OutputNode* node = published->node;
        if (node == nullptr || node->table->shown_with_graph) continue;
        release_definition(*published);
        published->node = nullptr;
        published->released = true;
        // it sits among the last of its parent's children (the step's, over many groups)
        auto& siblings = node->parent->children;
        const auto it = std::find_if(siblings.rbegin(), siblings.rend(), [&](const auto& c) { return c.get() == node; });
        if (it != siblings.rend()) siblings.erase(std::next(it).base());
    }
    output.graph_data_in_group.clear();
}

}  // namespace qelhost
