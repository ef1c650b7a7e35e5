// Statistical graphs: a graph object drawn from its data objects and dynamic variables by
// the template its path names. Templates are rows of data (templates.cpp); the drawing
// kinds they combine are the only code (scene.cpp).
#pragma once
#include <string>
#include <vector>

#include "qelhost/gfx/scene.h"
#include "qelhost/qds/model.h"

namespace qelhost {

class Session;

enum class LayerKind {
    none,
    bars,        // BinX, BinCount (midpoints or left points by _XVALUES), BarLabel; not with _NOHANG false
    hang_bars,   // HangYorigin down to HangY at BinX, with _HANG
    curves,      // x, y grouped by CurveLabel; filled under with _CFILL
    fringe,      // DataX as short ticks on the horizontal axis
    scatter,     // x, y markers, one group per Group value
    step,        // x, y as an empirical step function
    line_ab,     // RefInt + RefSlope * x, the first row of a cell, with _REFLINE
    diagonal,    // y = x
    ref_lines,   // HRefValue vertical, VRefValue horizontal, with labels
    spec_lines,  // LSL, Target, USL across the data axis; CLeft/CRight shading; CPL/CPU marks
    insets,      // filled by the insets feature
};

// An axis of a template: which columns span it, which dynamics give its ends, ticks, tick
// texts, label and display tokens.
struct AxisRow {
    const char* columns[4];    // value columns whose range sets the axis when no ends are given
    const char* min;           // dynamic of the lower end
    const char* max;           // dynamic of the upper end
    const char* ticks;         // dynamic of the tick values (blank-separated numbers)
    const char* tick_labels;   // dynamic of texts shown at those ticks (else the values)
    const char* label;         // dynamic of the axis label
    const char* label_column;  // else the label of this column
    const char* display;       // dynamic of display tokens (LINE TICKS TICKVALUES LABEL)
    bool from_zero;            // the axis starts at 0 unless given
    bool hist_x;               // ends half a bin beyond midpoints (histogram horizontal axis)
    bool unit = false;         // a probability axis: ends 0 and 1
};

struct LayerRow {
    LayerKind kind;
    const char* x;     // column of the horizontal value (or the only value)
    const char* y;     // column of the vertical value
    const char* gate;  // a boolean dynamic that turns the layer off when present and false
    bool data_on_y;    // spec_lines: the limits are values of the vertical axis
    // spec_lines: CLeft/CRight are values of the vertical axis. They are the limits
    // themselves on a histogram, but on Q-Q plots the limits' positions on the quantile axis.
    bool zones_on_y = false;
};

struct GraphTemplate {
    const char* path;  // the path after its root ("Graphics.Histogram")
    AxisRow x;
    AxisRow y;
    const char* top_ticks;        // a percentile axis along the top (or the right side): tick values ...
    const char* top_tick_labels;  // ... their texts
    const char* top_gate;         // ... drawn when this boolean dynamic is true
    LayerRow layers[9];
    bool percentiles_right = false;  // the percentile axis marks the vertical axis, on the right side
};

// The template of a graph path under either root; null when the host has none.
const GraphTemplate* find_graph_template(const std::string& path);
const std::vector<GraphTemplate>& graph_templates();

// Draws a graph by its template. False when there is no template for its path (nothing
// drawn). Notes for the log (axis widened ...) are appended as message arguments.
struct GraphNote {
    int number;
    std::vector<std::string> args;
};
// The scene of a graph. A marker that would land on a device pixel where the same layer
// already drew one is left out (the graph's data keep every row).
bool build_graph_scene(const GraphRecord& graph, Scene* scene, std::vector<GraphNote>* notes);

// Renders a new graph node: its inline SVG, and its PNG file in the graph folder.
void render_statistical_graph(Session& session, OutputNode& node);
// Writes every graph data object of the run as NAME.csv (NAME1.csv ... for the next of that
// name) into the folder; false (with a host error) when one cannot be written.
bool write_graph_data(Session& session, const std::string& folder);

}  // namespace qelhost
