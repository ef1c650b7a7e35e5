// Insets of statistical graphs: boxes of label/value rows handed over either as dynamics
// (inside boxes _Ik_*, margin boxes _Mk_*) or as the InsetData object (one row per cell,
// with the cell's proportion and its cell legend). Drawn into the same scene as the graph.
#pragma once
#include <string>
#include <vector>

#include "qelhost/gfx/scene.h"
#include "qelhost/qds/graphs/graphs.h"

namespace qelhost {

struct InsetRowText {
    int number = 0;  // r of _Ik_LABELr
    std::string label;
    std::string value;
    bool has_value = false;  // false: the label spans both columns
};

struct InsetBoxSpec {
    bool margin = false;
    int number = 0;  // an inside box's k; a margin box's side: 1 top, 2 bottom, 3 left, 4 right
    std::string valign = "TOP", halign = "LEFT", header, background;
    bool border = true, fill = false;
    int ncols = 2;              // text columns, alternately label and value
    double gutter_percent = 4;  // of the graph width, between label/value pairs
    std::vector<InsetRowText> rows;
};

// A box measured for its room.
struct InsetLine {
    std::vector<std::string> cells;
    bool span = false;   // one text across every column
    bool value = false;  // a value on a line of its own, under its label, right-aligned
};
struct InsetLayout {
    double size = 10;  // text size in pixels
    double pad = 4;    // inside the frame, left and right
    double width = 0, height = 0;
    std::vector<double> columns;  // widths
    std::vector<double> gaps;     // after each column
    std::vector<InsetLine> lines;
    std::size_t total = 0, shown = 0;  // lines of the box, lines drawn (a cut box ends in "…" or has a text ending in it)
    bool cut = false, clipped = false;
};

struct PixelBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The inset dynamics of a graph and the room its margin boxes take, worked out before the
// plot area is sized.
struct InsetPlan {
    std::vector<InsetBoxSpec> inside;
    std::vector<InsetBoxSpec> margin;
    std::vector<InsetLayout> margin_layouts;
    double pad[5] = {};      // _PADTOP, _PADBOTTOM, _PADLEFT, _PADRIGHT by side
    double reserve[5] = {};  // pixels taken from each side: boxes and pads
    double pad_legend = 0;
};
InsetPlan plan_insets(const GraphRecord& graph, double width, double height, bool legend_shown);

// The InsetData object of a graph and its dynamics.
struct CellInsets {
    const TableInstance* table = nullptr;
    int cprop = -1;         // the Cprop column
    std::vector<int> rows;  // the InsetRow columns, in order
    InsetBoxSpec box;       // title, place, frame and fill; no rows
};
CellInsets find_cell_insets(const GraphRecord& graph);

// How the panel's cells are laid out, for mapping InsetData rows to them.
struct CellGrid {
    std::vector<std::pair<int, int>> cells;  // matrix position of each cell, in order
    int rows = 0, cols = 0;                  // distinct Class1 and Class2 values
    int groups = 0;                          // overlay groups
    bool class1 = false, class2 = false, group = false;
};
// For each InsetData row the cell it belongs to (the group, when `by_group` comes back true),
// or -1 for a matrix position without a cell. Empty when the row count does not fit.
std::vector<int> inset_row_targets(const CellGrid& grid, std::size_t row_count, bool* by_group);
// The same map read the other way, for one cell at a time: a panel asks only for its own
// cells, so a plot of many cells maps each row once, not once per panel. `grid.cells` is not
// read; `cell_count` gives their number. First the way the rows go (none when the count does
// not fit), then a cell's rows (its index and matrix position) that way.
enum class InsetRowsBy { none, group, place, cell };
InsetRowsBy inset_rows_by(const CellGrid& grid, std::size_t cell_count, std::size_t row_count);
std::vector<std::size_t> inset_rows_of_cell(InsetRowsBy by, const CellGrid& grid, std::size_t row_count, std::size_t cell, int grid_row,
                                            int grid_col);

// A cell's box that reaches past its cell, kept to be drawn after every cell of the page so
// that no neighbouring cell is drawn over it.
struct LateInset {
    InsetBoxSpec box;
    InsetLayout layout;
    double x = 0, y = 0;
    bool clear = true;  // it covers none of its cell's data
    PixelBox area;      // its cell's plot area (below its proportion strips)
    // a CLASS cell's box (else a single plot's, drawn whatever it covers); its cell as the
    // graph labels it, and the page's cells: rows, columns and their pitch
    bool in_cell = false;
    std::string cell;
    int rows = 1, cols = 1;
    double pitch_w = 0, pitch_h = 0;
    // the note of what the box covers in its cell, logged only if it is drawn
    std::vector<GraphNote> covering;
};

// Draws into one plot area the inside boxes and the given InsetData rows (their proportion
// strips along the top, then their boxes); `strip_colours` gives each row's strip colour.
// Each box is drawn at its place, within the graph; one that overlaps or touches an earlier
// one is not drawn (noted), and each that covers bars, markers, curves or lines the scene
// holds from `first_item` on is noted with a place that would keep it clear. A box that
// does not fit the area at the readable size goes to `late`, to be drawn by
// draw_late_insets over the axes and the other cells; in a CLASS cell (`cell`) it is noted.
void draw_area_insets(Scene& scene, std::size_t first_item, const InsetPlan& plan, const CellInsets& cells,
                      const std::vector<std::size_t>& rows, const std::vector<Rgb>& strip_colours, const PixelBox& area,
                      const std::string& graph_name, std::vector<GraphNote>* notes, std::vector<LateInset>* late = nullptr,
                      bool cell = false);
// Draws the late boxes once everything else of the graph is: each where it covers no other
// box, no cell label or proportion strip, no axis label, title or legend (with its values
// under their labels if that keeps it clear), over the tick values, which it leaves out;
// a box that would cover one is not drawn, with a note of its cell and a layout that would
// hold it.
void draw_late_insets(Scene& scene, const std::vector<LateInset>& boxes, const std::string& graph_name, std::vector<GraphNote>* notes);
// Draws the margin boxes around the plot block; `below_axis` is where the room under the
// horizontal axis's label begins.
void draw_margin_insets(Scene& scene, const InsetPlan& plan, const PixelBox& block, double top_start, double below_axis,
                        const std::string& graph_name, std::vector<GraphNote>* notes);

}  // namespace qelhost
