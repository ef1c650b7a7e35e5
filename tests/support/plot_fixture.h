// A chart drawn by hand: a PlotRequest, the CLASS cells with their CellBlocks and the
// GraphDest are filled as the plot set-ups would leave them, and unigcht draws the pages.
// What the graphics library recorded is copied out for the test.
#pragma once
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "qelhost/gfx/services.h"
#include "records/plots.h"

namespace plottest {

struct PlotSetting {
    std::string statements = "histogram x;";  // the step's statements after "data=lib.parts; var x;"
    qel::PlotKind kind = qel::plot_histogram;
    int class_variables = 0;                  // 0, 1 or 2
    int cells = 1;                            // one CLASS variable: first-level cells
    int matrix_rows = 0, matrix_columns = 0;  // two CLASS variables
    int nrows = 1, ncols = 1;
    bool side_by_side = false, stacked = false;
    int bins = 5;  // histogram: points 1..bins, step 1 (midpoints, or end points)
    bool endpoints = false;
    int vertical_ticks = 5;    // 0, 10, 20, ...
    bool tile_legend = false;  // cells alternate two tile colours, labelled "Red" and "Green"
    int fill_count = 0, curve_count = 0;
    std::string device = "PNG";
    std::string gpath;  // the graph folder (required: files are written)
    bool fail_ggcseg = false;
    bool fixed_metrics = true;
};

struct PlotResult {
    int chart = -1;                               // unigcht's result
    int code = 0;                                 // the step's return code
    std::string ids;                              // messages, "cat/num" words
    std::vector<std::string> texts;               // the messages' texts, in order
    std::vector<qelhost::GraphSegment> segments;  // the step's segments, in order
    qel::PanelLayout layout{};                    // the layout as the chart left it
    int handed = -1;                              // segments handed to the output system (-1: no hand-over)
    std::string html;                             // the report of the step, written as if to the graph folder
};

PlotResult draw_plot(const PlotSetting& setting);

}  // namespace plottest
