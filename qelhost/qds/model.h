// The output tree: what the steps produced, kept for the whole run and rendered to the
// listing (as it arrives) and to the HTML report (at the end of the run; with a report,
// each graph's SVG waits in its spool file, not here).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/output.h"
#include "qelhost/qds/cells.h"
#include "qelhost/qds/format.h"

namespace qelhost {

struct TableColumn {
    std::string name;
    std::string label = {};
    int type = qel::column_type_double;
    int length = 0;  // type 6: the cell length
    NumberFormat format = {};
    std::string format_name = {};
    std::string template_column = {};
    bool hidden = false;
    bool pvalue = false;
    int sign_column = -1;  // a pSign column shown as this p-value's prefix
};

// A header spanning columns first..last (indexes into the instance's columns); level 1
// sits right above the column labels, higher levels above it.
struct Spanner {
    std::string text;
    int first = 0;
    int last = 0;
    int level = 1;
};

// A dynamic variable of a publication or graph: a tag_dynamic_name with a tag_value.
struct DynamicValue {
    std::string name;
    int type = 0;      // the value's AttributeValueType: a text, a double or an integer
    std::string text;  // the text, or the number as shown
    double number = 0.0;

    bool numeric() const { return type == qel::attr_double || type == qel::attr_int32 || type == qel::attr_flag; }
};

struct GraphDataIndex;  // what the graphs of a data object find in its rows (qds/graphs)

// A finished data object's index for its graphs, found by the first graph drawn from it and
// read by the others (the panels of one comparative plot). A copy of the table starts
// without one: the index describes the rows it was found in.
struct GraphDataIndexSlot {
    std::shared_ptr<GraphDataIndex> index;

    GraphDataIndexSlot() = default;
    GraphDataIndexSlot(const GraphDataIndexSlot&) {}
    GraphDataIndexSlot& operator=(const GraphDataIndexSlot&)
    {
        index.reset();
        return *this;
    }
    GraphDataIndexSlot(GraphDataIndexSlot&&) noexcept = default;
    GraphDataIndexSlot& operator=(GraphDataIndexSlot&&) noexcept = default;
};

struct TableInstance {
    std::string name;
    std::string label;
    std::string template_path;
    std::string contents_label;
    std::string footnote;
    std::vector<DynamicValue> dynamics;
    std::vector<TableColumn> columns;
    std::vector<Spanner> spanners;
    TableCells rows;
    // each row's spread where rows carry one (a location row of a table of parameters; 0:
    // the columns' own), for the rows added (it may hold one more); empty when none does
    std::vector<double> row_spreads;
    std::vector<std::string> headings;  // heading lines in force at publication (line n at n-1)
    std::string by_line;
    bool graph_data = false;
    bool rows_ended = false;
    bool finished = false;
    bool shown_with_graph = false;           // graph data the report shows in place of its graph
    mutable GraphDataIndexSlot graph_index;  // once finished: kept by its first graph for the rest

    const DynamicValue* dynamic(const std::string& wanted) const;
};

struct FactoidPair {
    std::string label;
    double value = 0.0;
    NumberFormat format;
    bool right = false;  // the right-hand pair of a row
};

struct Factoid {
    std::string name;
    std::string label;
    std::string template_path;
    bool contents = false;
    std::vector<FactoidPair> pairs;
    std::vector<std::string> headings;
    std::string by_line;
    bool ended = false;
};

struct GraphRecord {
    std::string name;
    std::string label;
    std::string contents_label;
    std::string template_path;
    std::vector<const TableInstance*> data;
    std::vector<DynamicValue> dynamics;
};

enum class NodeKind { root, step, section, table, factoid, page_break, graph, character_plot, device_graph };

struct QdsObject;

struct OutputNode {
    NodeKind kind = NodeKind::root;
    int id = 0;
    std::string name;
    std::string label;
    std::string section_kind;  // tag_section_kind: "VarName", "Histogram", a CLASS variable's name ...
    bool in_contents = false;
    bool printed = true;                 // false under NOPRINT: kept, never rendered
    bool complete = true;                // false while a table or factoid is still being filled
    bool open = false;                   // an open section or character plot
    std::string by_line;                 // the BY group the node was made in ("" without BY groups)
    std::vector<std::string> titles;     // a step: the title lines in force, in order
    std::vector<std::string> footnotes;  // a step: the footnote lines in force, in order
    OutputNode* parent = nullptr;
    // the object whose handle the module holds for this node (none for page breaks, plots
    // and device graphs)
    QdsObject* object = nullptr;
    std::vector<std::unique_ptr<OutputNode>> children;
    std::unique_ptr<TableInstance> table;
    std::unique_ptr<Factoid> factoid;
    std::unique_ptr<GraphRecord> graph;
    std::vector<std::string> plot_lines;  // a character plot: its listing lines as written
    // a device graph handed over by a chart: the file its segment was written to
    std::string graph_file;
    std::string graph_description;
    // a statistical graph: its inline SVG (empty when its template is not one the host draws,
    // or when it went to the report's spool, at svg_offset)
    std::string graph_svg;
    bool svg_spooled = false;
    std::uint64_t svg_offset = 0;
    std::uint64_t svg_length = 0;

    // A drawn statistical graph: its SVG kept here or spooled.
    bool has_svg() const { return svg_spooled || !graph_svg.empty(); }

    OutputNode* add_child(NodeKind kind, int id);
    // True when the node or one of its descendants renders a table or factoid.
    bool has_printed_content() const;
    // True when nothing more can come to the node or below it: no section or plot open, no
    // table or factoid unfinished.
    bool finished() const;
};

}  // namespace qelhost
