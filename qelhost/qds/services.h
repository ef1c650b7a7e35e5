// Output delivery of a host session: output objects, the output tree and its renderers.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/output.h"
#include "qelhost/core/depth.h"
#include "qelhost/gfx/services.h"
#include "qelhost/qds/model.h"

namespace qelhost {

class Session;

// A column as a definition holds it: its binding and its format as defined.
struct ColumnDefinition {
    TableColumn column;
    const void* cell = nullptr;  // the row cell read at each emitted row
};

// The raw pairs of one spanning-header call, resolved against the columns at publication.
struct SpannerCall {
    std::vector<DynamicValue> pairs;
};

struct TableDefinition {
    std::string name;
    std::string label;
    qel::TextHandle label_handle = nullptr;
    int expected_rows = -1;
    bool graph_data = false;  // a data object of a graph (no label)
    bool columns_ended = false;
    std::vector<ColumnDefinition> columns;
    std::vector<SpannerCall> spanners;
    std::map<std::string, NumberFormat> overrides;  // 346, by column name, for later publications
    OutputNode* current = nullptr;                  // the instance that receives rows
    std::vector<CellValue> row;                     // the row being read, kept for the next one's storage
};

enum class ObjectKind { instance, manager, definition, published, factoid, section, graph, character_plot, collection };

// A "collection" object: an associative array (text keys) or a list of record pointers.
struct Collection {
    bool associative = false;
    std::vector<std::pair<std::string, void*>> entries;  // key (empty in a list), value
};

// A destination list given out by method 2385, until method 4968 takes it back or the
// step ends.
struct DestinationListRecord {
    qel::OutputDestinationList list{};
    std::vector<qel::OutputDestination> entries;
};

// The segments a chart handed over (method 4966), so the report can link its graphs.
struct HandedSegment {
    std::string destination;
    std::string library;
    std::string catalog;
    std::string entry_name;
    std::string label;
    std::string description;
    std::string file;  // the graph file the segment was written to; empty when none
};
struct HandedGraphs {
    int step = 0;
    std::string name;
    std::string label;
    std::vector<HandedSegment> segments;
};

// A host output object. The module sees the address of `header` as the object's handle.
struct QdsObject {
    qel::OutputObjectHeader header{};
    ObjectKind kind = ObjectKind::instance;
    std::unique_ptr<TableDefinition> definition;  // definition
    QdsObject* definition_object = nullptr;       // published: its definition
    OutputNode* node = nullptr;                   // published, factoid, section, graph, plot
    bool closed = false;
    bool noprint = false;  // manager: tag_noprint
    // Graph data of an earlier BY group and its definition: their node and columns went;
    // the object stays so that a stale handle is told apart from a live one.
    bool released = false;
    std::unique_ptr<Collection> collection;  // collection
};

// The unnamed file the graphs' SVG goes to (see spool.cpp).
struct SvgSpool {
    std::string folder;  // where it is made; empty: each SVG stays with its graph
    int fd = -1;
    std::uint64_t size = 0;
    bool failed = false;  // it could not be made or written: SVG stays with its graphs
    SvgSpool() = default;
    SvgSpool(const SvgSpool&) = delete;
    SvgSpool& operator=(const SvgSpool&) = delete;
    ~SvgSpool();
};

struct OutputServices {
    // ---- settings ----
    bool statistical_graphics = false;  // answered to tag_statistical_graphics
    // Statistical graphs: keep each one's inline SVG for the HTML report, and its data
    // objects and dynamic variables once it is drawn (the graph-data files are written from
    // them at the end of the run; tests read them). The runner keeps only what it will
    // write, so that memory does not grow with the graphs.
    bool keep_graph_svg = true;
    bool keep_graph_records = true;
    // With a folder, the kept SVG goes to a file there as soon as it is made.
    SvgSpool svg_spool;
    // A graph data object whose columns pass this many bytes in memory keeps the rest of
    // them in an unnamed file in this folder (empty: $TMPDIR, else /tmp) until it goes.
    std::size_t graph_data_spool_bytes = std::size_t{1} << 20;
    std::string graph_data_spool_folder;

    // ---- the document: every step's output, kept for the run ----
    // Kept whole for the HTML report and the graph-data files read at the end (tests read it
    // too). Without them, what a step has finished goes when a BY group begins or a
    // top-level section closes, so that memory does not grow with the groups; the objects
    // of its nodes stay, released, so that a stale handle is still told apart.
    bool keep_document = true;
    OutputNode root;
    int next_id = 0;
    std::size_t graph_files_written = 0;  // statistical graph files, kept document or not

    // ---- the current step ----
    OutputNode* step_node = nullptr;
    OutputNode* current = nullptr;  // where new output goes: the innermost open section
    std::vector<std::unique_ptr<QdsObject>> objects;
    std::unordered_map<const void*, QdsObject*> live;  // handle -> object
    std::vector<std::string> headings;                 // heading lines (439)
    bool noprint = false;
    bool no_output = false;  // 431

    // ---- text handles ----
    // This step's texts, one entry a handle: the index of its text among the step's
    // distinct texts. A step makes the same few texts again for every graph and table, so
    // each handle costs four bytes, not a string of its own.
    std::vector<std::uint32_t> texts;
    std::deque<std::string> distinct_texts;
    std::unordered_map<std::string_view, std::uint32_t> distinct_text_index;
    std::uint64_t text_base = 0;  // handles made before this step are below it

    // ---- graph destinations ----
    std::vector<std::unique_ptr<DestinationListRecord>> destination_lists;  // this step's
    // statistical graph files: names used per folder, folders that could not be made
    std::map<std::string, int> graph_file_names;
    std::set<std::string> graph_folder_failed;
    std::vector<HandedGraphs> handed_graphs;  // the run's
    // Without keep_graph_records: graph data published since the current BY group began.
    // A graph refers only to data objects of its own plot request, so they go when the
    // next group begins (or the step ends).
    std::vector<QdsObject*> graph_data_in_group;  // their publications

    // ---- BY groups: set by the data services, shown before the group's output ----
    std::string by_line;

    // ---- the listing's state ----
    bool block_has_output = false;            // something was printed since the last page break
    std::vector<std::string> shown_headings;  // heading lines printed in this block
    std::string shown_by_line;
    bool headings_shown = false;

    OutputServices();
    ~OutputServices();
};

// Called by the session when a step ends, whatever its return code: open sections are
// closed, unfinished tables discarded, the step's objects and texts released.
void output_step_ended(Session& session, OutputServices& output, int return_code);

// Sets the graphics mode and what follows from it: the statistical-graphics answer of the
// output services and the system option GRAPHICS (off only with mode none).
void set_graphics_mode(Session& session, GraphicsMode mode);
// Sets the BY line shown before the next output (empty: no BY groups); a new BY group
// begins.
void output_set_by_line(OutputServices& output, const std::string& by_line);
// Lets go of the graph data in graph_data_in_group, their nodes and their definitions,
// except what the report shows (the data of a graph the host does not draw).
void release_graph_data(OutputServices& output);
// Without keep_document: lets go of the current step's finished top-level nodes (see
// OutputNode::finished), their objects released. Allocates nothing.
void drop_finished_output(OutputServices& output);

// Writes the run's HTML report to `path` (through a temporary file renamed into place).
// Returns false, with a host error logged, when it cannot be written (also when memory
// runs short while it is put together).
bool write_html_report(Session& session, const std::string& path);

// Puts a graph's SVG in the spool; false (nothing written) when there is no spool or it
// cannot be written, and the SVG is then the node's to keep.
bool spool_graph_svg(OutputServices& output, OutputNode& node, const std::string& svg);
// Appends a spooled SVG to `into`, at most `limit` bytes at a time, each piece followed by
// `spill`; false when it cannot be read back or `spill` fails.
bool read_spooled_svg(const OutputServices& output, const OutputNode& node, std::string* into, std::size_t limit,
                      const std::function<bool()>& spill);

// ---- text handles (the host side of qdstxt and its kin) ----
qel::TextHandle make_text(OutputServices& output, std::string text);
// The text of a handle; false when the handle is not a text of this step. Null is "".
bool text_of_handle(const OutputServices& output, qel::TextHandle handle, std::string* text);

}  // namespace qelhost
