// Queries over what a run put in the output tree and the SVG of its statistical graphs:
// the graph nodes in order, a data object's columns, and attributes of SVG elements.
#pragma once
#include <cmath>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "qelhost/qds/services.h"

namespace qeltest {

// The graph nodes below `root`, in output order.
inline std::vector<const qelhost::OutputNode*> graph_nodes(const qelhost::OutputNode& root)
{
    std::vector<const qelhost::OutputNode*> found;
    std::function<void(const qelhost::OutputNode&)> walk = [&](const qelhost::OutputNode& n) {
        if (n.kind == qelhost::NodeKind::graph) found.push_back(&n);
        for (const auto& c : n.children) walk(*c);
    };
    walk(root);
    return found;
}

// The statistical graph records below `root` (graph nodes without one are passed over).
inline std::vector<const qelhost::GraphRecord*> graph_records(const qelhost::OutputNode& root)
{
    std::vector<const qelhost::GraphRecord*> found;
    for (const qelhost::OutputNode* n : graph_nodes(root))
        if (n->graph) found.push_back(n->graph.get());
    return found;
}

// The index of a data object's column, -1 when it has none of that name.
inline int column(const qelhost::TableInstance& t, const std::string& name)
{
    for (std::size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].name == name) return static_cast<int>(i);
    return -1;
}

// A numeric attribute of an SVG element's text, NaN when it is not there.
inline double attribute(const std::string& element, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(element, m, std::regex(" " + name + "=\"([-0-9.e]+)\""))) return NAN;
    return std::stod(m[1]);
}

// The opening tags that begin with `start`, up to their '>'.
inline std::vector<std::string> elements(const std::string& svg, const std::string& start)
{
    std::vector<std::string> out;
    for (std::size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at + 1))
        out.push_back(svg.substr(at, svg.find('>', at) - at));
    return out;
}

// How often `what` occurs in `text` (overlapping occurrences count).
inline int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace qeltest
