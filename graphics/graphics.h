// The device graphics engine as the rest of the procedure sees it: the graph destination
// of a plot request and the routines that open destinations, load the host graphics
// library, look up devices and open graph segments.
#pragma once
#include <cstdint>

#include "common/scales.h"
#include "host/graphics.h"
#include "host/message_id.h"
#include "host/output.h"
#include "records/context.h"
#include "records/records.h"

namespace qel {

struct ProcedureContext;
struct MemoryPool;
struct DataSet;
struct PlotRequest;
struct ValueNode;
struct VariableWorkRecord;

// One line of the texts of an axis definition (its label, or the texts of one tick): the
// justification, the texts (a chain of TextSpec records) and the next line.
struct AxisTextLine {
    std::int32_t justification;  // 1 left, 2 right, 4 centre
    std::int32_t text_count;
    TextSpec* first_text;
    AxisTextLine* next;
};

// One axis of a plot as its stored axis definition (HAXIS=, VAXIS=) gives it, or the
// defaults without one (axisprs fills both axes of every device-graphics request); then
// what the chart settles for it per page. Lengths are in percent of the graphics area.
struct AxisDefinition {
    // ORIGIN= and LENGTH= in percent (negative: not given), with the unit codes they were
    // written in (ggpct2l turns a percent back into that unit for messages)
    double origin_x, origin_y, length;
    std::int32_t origin_x_unit, origin_y_unit, length_unit;
    // offsets at the start and end of the axis (OFFSET=, HOFFSET=, VOFFSET=): how far the
    // axis reaches beyond the frame, left/right or below/above; negative: not given
    double extent_low, extent_high;
    double scale_base;              // LOGBASE=, 0 without
    double major_tick, minor_tick;  // tick lengths across the axis; negative: not given
    // text angles in degrees (missing until the stream is read, then 0 unless given)
    double value_rotate, value_angle;
    double label_rotate, label_angle;
    std::int32_t value_text_count;          // texts of the tick-value stream
    std::int32_t text_line_count;           // lines of both streams
    std::int32_t indexed_value_text_count;  // texts reached through value_texts (no TICK= items)
    std::int32_t value_orientation;         // 0 default, 2 turned by value_angle, 3 level
    std::int32_t label_angle_mode;          // label orientation: 0 default, 1 upwards, 2 the label angles, 3 level, 4 stacked
    std::int32_t highest_tick;              // the largest TICK= number, 0 without
    std::int32_t order_count;               // 0: no ORDER=; 1 without values: set aside for MIDPOINTS=
    double* order_values;
    AxisTextLine value_template, label_template;
    TextSpec** value_texts;     // by position, without TICK= items
    AxisTextLine** tick_lines;  // by tick number - 1, with TICK= items
    AxisTextLine* label_lines;
    AxisTextLine* value_lines;
    std::int32_t width;  // axis line; -1: not given
    std::int16_t major_tick_width, minor_tick_width;
    std::int32_t line_type;                           // -1: not given
    std::int16_t major_tick_count, minor_tick_count;  // -1: not given
    std::int16_t scale_style;
    char colour[8];       // COLOR=: the axis line; blank: not given
    char tick_colour[8];  // major ticks
    char minor_tick_colour[8];
    std::uint8_t no_tick_values, no_axis_label, no_major_ticks, no_minor_ticks;  // given as NONE
    char horizontal_alignment;                                                   // 'C', 'L' or 'R'
    char vertical_alignment;                                                     // 'B', 'M' or 'T'
    std::uint8_t label_stream_given;
    std::uint8_t label_has_text;
    // what the chart reads besides: the colours of the first value and label texts
    char value_colour[8];
    char label_colour[8];
    // resolved per page by unigcol
    std::int32_t line_colour_number;
    std::int32_t tick_colour_number;
    std::int32_t minor_tick_colour_number;
    std::int32_t value_colour_number;
    std::int32_t label_colour_number;
    double tick_label_offset;  // negative: the page's own
};

// Marks the layout fields of an axis definition "not given" (what axisprs leaves without
// a definition), for records made outside the plot checks.
inline void axis_definition_unset(AxisDefinition* axis)
{
    axis->major_tick = axis->minor_tick = -1;
    axis->extent_low = axis->extent_high = -1;
    axis->tick_label_offset = -1;
    axis->origin_x = axis->origin_y = axis->length = -1;
    axis->origin_x_unit = axis->origin_y_unit = axis->length_unit = -1;
}

// The colours, line types and widths of one page of a chart, resolved by unigcol (and
// unisymb for the specification-limit lines). Colour numbers below 0 are not drawn.
struct GraphColours {
    std::int32_t axis;
    std::int32_t value_text, label_text, data_text, side_text, top_text;
    std::int32_t href, vref, href_label, vref_label;
    std::int32_t href_type, vref_type, reference_width;
    std::int32_t limit_colour[3];  // LSL, TARGET, USL
    std::int32_t limit_type[3];
    std::int32_t limit_width[3];
    char limit_colour_name[3][8];
    std::int32_t frame;       // frame fill
    std::int32_t frame_code;  // 2: per-cell frame colours
    std::int32_t proportion;  // the CPROP bar
    std::int32_t top_background, side_background;
    char tile_frame_code;  // 'S' filled, 'E' empty, 'N' none
    std::int32_t tile_frame;
    std::int32_t bar_outline, bar_outline_type, bar_outline_width;
    char bar_outline_name[8];
    std::int32_t border, border_type, border_width;
    std::int32_t grid, grid_type, grid_width;
};

// The fill of one histogram bar zone: pattern and colour names (blank: not set).
struct BarZone {
    char pattern[8];
    char colour[8];
};

// Where the current page puts its panels, as the margin and page layout leave it (percent
// of the graphics area).
struct PanelLayout {
    double left_margin, top_margin;
    double frame_left, frame_bottom, frame_width, frame_height;
    double horizontal_left_extent, horizontal_right_extent;  // how far the horizontal axis reaches beyond the frame
    double vertical_below_extent, vertical_above_extent;
    double horizontal_gap, vertical_gap;  // between panels
    double first_horizontal_origin_x, first_vertical_origin_y;
    double aspect;  // a vertical length v spans v x aspect horizontal percent
    double cell_width;
    char value_font[8];
    double value_height;
    std::uint8_t value_font_missing;
    // the key labels naming the CLASS variables (one per variable), and whether each is shown
    std::uint8_t key_label_flags[2];
    std::int16_t key_label_lengths[2];
    const char* key_labels[2];
    // what unigmar settles once per destination
    double cell_height;
    std::uint8_t hardware_text;  // the device's own character cells are used for text
    char label_font[8], data_font[8], inset_font[8];
    double label_height, inset_height;
    double right_margin, minimum_left_margin, bottom_margin, minimum_bottom_margin;
    double side_label_width, top_label_height;  // room for the comparative panel labels
    double tick_label_offset;
    double label_gap_horizontal, label_gap_vertical;
    double vertical_labels_distance;    // from the vertical axis to its tick labels (horizontal)
    double horizontal_labels_distance;  // from the horizontal axis to its tick labels (vertical)
    double label_line_spacing;
    double proportion_bar_height;
    // tick labels, settled by unigmar
    std::uint8_t horizontal_formatted, vertical_formatted;
    std::int32_t horizontal_decimals, vertical_decimals;  // 99: not decided
    double widest_horizontal_label, widest_vertical_label;
    // characters of a tick label's field: 10, more where ten cannot tell the ticks apart
    std::int32_t horizontal_label_chars, vertical_label_chars;
    // the trim handed to tick_label: 1 drops a whole mantissa's ".0" (2E+9), 2 keeps it
    // where another label of the axis shows a decimal (3.0E-9 beside 3.5E-9)
    std::int32_t horizontal_label_trim, vertical_label_trim;
    double last_horizontal_label, first_horizontal_label;  // widths of the end labels measured
    // rows the horizontal tick values take: 2 where side-by-side panels are too narrow for
    // two values on one row (below 2: one row)
    std::int32_t horizontal_value_rows;
    // what the page layout settles
    double bottom_reserve, top_reserve;
    double horizontal_origin_x, horizontal_origin_y, vertical_origin_x, vertical_origin_y;
    double first_horizontal_origin_y, first_vertical_origin_x;
    double legend_label_width, legend_entry_width;
    std::int32_t legend_per_row, legend_rows;
    double legend_outer_spacing, legend_entry_spacing, legend_inner_spacing;
    double bar_width, bar_spacing;
    double x_scale, x_offset, y_scale, y_offset;
    // the panel being drawn: row from the bottom (0-based), column (1-based) and the flags
    std::int32_t current_row, current_column;
    std::uint8_t first_row, last_row, first_column, last_column;
    std::uint8_t horizontal_label_suppressed, vertical_label_suppressed;
    // the panels the page draws so far (the chart driver's count, for the label under
    // them): the lowest row (0 the bottom) and the first and last columns (0-based); no
    // panel yet while the last column is below the first
    std::int32_t drawn_row, drawn_first_column, drawn_last_column;
};

// One entry of the tile-colour legend under a comparative graph.
struct LegendEntry {
    LegendEntry* next;
    char colour_name[8];
    char label[16];
    std::int32_t colour;
};

// How one axis of a panel draws its ticks, values and label, beyond the stored axis
// definition: what the margin computation and the chart driver settle for the page.
struct AxisStyle {
    double line_width;   // the axis line
    double major_width;  // WAXIS= when given, else 1
    double minor_width;
    std::int32_t minor_count;        // the definition's default minor ticks; below 1 none
    std::int32_t value_orientation;  // 2: values turned by value_angle
    double value_angle;              // degrees
    std::int32_t label_orientation;  // 0 default, 1 upwards, 2 the two label angles, 3 horizontal, 4 stacked
    double label_angles[2];
    std::uint8_t values_suppressed;
    std::uint8_t major_suppressed;
    std::uint8_t minor_suppressed;
    std::uint8_t label_suppressed;
    std::uint8_t turned_labels;    // the vertical definition asks for turned labels
    char value_font[8];            // blank: the page's value font
    std::int32_t tick_text_count;  // explicit tick texts of the first value slots
    const char* const* tick_texts;
    const std::int16_t* tick_text_lengths;
};

// What the element routines read of the current panel beyond the page layout: the panel
// strip, label heights and offsets, the legends, and the notes written once per graph.
struct PanelDraw {
    double strip_height;  // the class-label strip at the top of a panel (0 none)
    double reference_label_height;
    double right_label_offset;  // right-hand percentile label
    double turned_label_width;  // the column of a turned vertical label
    // the sample-size legend frame (CFRAMENLEG)
    char legend_pattern;
    std::int32_t legend_fill, legend_outline, legend_outline_type, legend_outline_width;
    std::int32_t bar_label_colour;
    char default_font[8];
    double symbol_height;  // plot symbols (the first symbol record's height)
    double line_unit;      // one line-width unit in horizontal percent
    // the legend of tile colours
    double legend_start_x, legend_start_offset, legend_title_gap, legend_column_pitch, legend_label_offset;
    double legend_row_gap, legend_title_width;
    std::int32_t legend_rows, legend_columns;
    char legend_title[16];
    const LegendEntry* legend_entries;
    // notes written once per graph
    std::uint8_t name_noted;
    std::uint8_t horizontal_shrink_noted;
    std::uint8_t vertical_shrink_noted;
    std::uint8_t legend_noted;
    std::uint8_t spacing_noted;
    AxisStyle horizontal, vertical;
};

// The graph destination of a plot request with device graphics: the host graphics state,
// the output destinations of the chart and the catalog and segment it draws into.
struct GraphDest {
    GraphicsState* state;
    MemoryPool* pool;
    void* output_destinations;  // the procedure's output instance
    void* output_manager;
    OutputDestinationList* destinations;
    std::int32_t destination_count;
    std::int32_t destination_index;
    TextHandle destination_name;
    std::uint8_t special_device;     // device types 7200 to 7204: only the first destination is drawn
    std::uint8_t handover_at_setup;  // segments go to the output system (state flag at set-up)
    std::uint8_t handover_after_load;
    std::uint8_t gout_given;
    char catalog_library[8];
    std::int16_t catalog_name_length;
    char catalog_name[30];
    std::int16_t catalog_word;
    void* destinations_map;         // destination name -> list of SegmentRecords
    DestinationSegments* recorded;  // the same, per destination index, for the hand-over
    std::int32_t segment;
    char entry_name[8];
    TextHandle segment_name;
    TextHandle segment_label;
    TextHandle segment_description;
    double* page_area;
    void* catalog;
    AxisDefinition horizontal;
    AxisDefinition vertical;
    GraphColours colours;
    PanelLayout layout;
    BarZone zones[3];              // 0 between the limits, 1 below LSL, 2 above USL
    struct SymbolRecord* symbols;  // unisymb's array: 0 TARGET, 1 LSL, 2 USL, then the curves
    std::int32_t symbol_count;
    std::int32_t curve_symbol_start;
    std::uint8_t href_type_noted;  // 435/409 once per plot request
    std::uint8_t vref_type_noted;
    std::uint8_t inset_cover_noted;    // the note of an inset over the plot's data is written ...
    std::int32_t inset_cover_segment;  // ... for this segment (one a page)
    struct PageCell* page_cells;       // the cells of the comparative page being drawn
    struct PageCell* page_cells_tail;
    PanelDraw panel;
};

// A cell of a comparative page with insets: its plot area, the page's rows and columns of
// cells with their pitch, and copies of its drawn and late boxes (chained by next), kept
// for the page's end, where the late boxes are drawn and the page's inset notes written.
struct PageCell {
    double left, bottom, right, top;
    double panel_width, panel_height;
    std::int32_t rows, columns;
    const ClassCell* cell;
    std::int32_t panel;
    InsetBox* boxes;
    PageCell* next;
};

// unigini's result for a destination the chart skips.
inline constexpr int destination_skipped = 20001;

// Positive sizes (inches) replace the device's own, each with its flag bit.
inline void graphics_state_sizes(GraphicsState* state, double hsize, double vsize)
{
    if (hsize > 0) {
        state->hsize = hsize;
        state->flags |= graphics_hsize_given;
    }
    if (vsize > 0) {
        state->vsize = vsize;
        state->flags |= graphics_vsize_given;
    }
}

// One symbol definition: the host's defaults, then what the procedure sets per curve and
// specification line.
struct SymbolRecord {
    SymbolDefaults host;
    std::int16_t line_type;
    std::int16_t line_width;
    char colour[8];
    std::int32_t uses_style;
};

// The n-th colour of the device's colour list is "second" for fills: colour 3 with at
// least four colours, 2 with two or three, else 1. Writes its 8-character name.
void device_second_colour(char* name);
// The colour name of the plot's own points and step lines: the first symbol definition's
// marker colour, or its colour.
const char* data_colour_name(const GraphDest* destination);
int unisymb(ProcedureContext* context);
void unigpat(ProcedureContext* context);
void unigcol(ProcedureContext* context);
struct CellLabel;
void unigslb(ProcedureContext* context, CellLabel* label);
void unigtlb(ProcedureContext* context, CellLabel* label);
void unigclb(ProcedureContext* context);
void unigmar(ProcedureContext* context);
struct ClassCell;
void unigfrm(ProcedureContext* context, PlotRequest* request, ClassCell* cell, int variable);
int axiscol(ProcedureContext* context, GraphDest* destination, AxisDefinition* axis, int axis_colour);

// ---- the chart driver and its page layout ----
// Draws one plot of the current plot request for the current variable: one graph segment
// per page, for every output destination.
int unigcht(ProcedureContext* context);
// Draws the content of one panel (cell may be null); panel is passed on to the insets.
void unigdrw(ProcedureContext* context, ClassCell* cell, int panel);
// The current panel's drawing state from the settled layout (before its elements are drawn).
void fill_panel_draw(ProcedureContext* context, GraphDest* gd);
// Horizontal page layout, tile legend and bars; then the vertical layout and transform.
int unigpag(ProcedureContext* context);
int unigpg2(ProcedureContext* context);
// One entry of a tile legend: the tile colour, its label, and the order of first
// appearance while the entries are sorted (the colour number afterwards, set per page).
struct TileLegendEntry {
    TileLegendEntry* next;
    char colour[8];
    char label[16];
    std::int32_t word;
};
int unitcmf(const TileLegendEntry* left, const TileLegendEntry* right, int key_length, int key_offset);
double unitilwd(PlotRequest* request);
struct VariableInfo;
// Completes and measures the texts of one axis definition; the width of one tick label.
int axisfnt(ProcedureContext* context, AxisDefinition* axis, const VariableInfo* variable, int vertical);
double labwidth(ProcedureContext* context, const VariableInfo* variable, int formatted, double value, int index);

// ---- panel elements the chart driver calls, each drawn into the current panel ----
// linear axes
void unigax(ProcedureContext* context);
void unilinx(ProcedureContext* context, int use_format);
// The page's left and right edges (percent of the graphics area): no tick label runs past them.
struct PageEdges {
    explicit PageEdges(const GraphDest* gd);
    double left, right;
};
void uniliny(ProcedureContext* context, int use_format);
// axis labels and reference lines (texts at most 261 characters)
int unihlab(ProcedureContext* context, char* text);
int univlab(ProcedureContext* context, char* text);
void unighlb(ProcedureContext* context);
void unigvlb(ProcedureContext* context);
void unighrl(ProcedureContext* context, ClassCell* cell);
void unigvrl(ProcedureContext* context, ClassCell* cell);
void unighsl(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
// probability-plot and Q-Q plot axes
void unigaxp(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void unigaxq(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void uninlpx(ProcedureContext* context);
void uninlpy(ProcedureContext* context);
void pctlminor(ProcedureContext* context);
void unighrp(ProcedureContext* context, ClassCell* cell);
void unigvrp(ProcedureContext* context, ClassCell* cell);
void uninlqx(ProcedureContext* context, PlotRequest* request);
void unigv2l(ProcedureContext* context);
struct CellBlock;
// The percent axis of a probability plot, or the percentile axis of a Q-Q plot: percent p
// lies at start + (q(p/100) - q_lo) / (q_hi - q_lo) x length, with q the plot
// distribution's standardised quantile (shapes of the key cell's current curve).
struct PercentAxis {
    ProcedureContext* context;
    CellBlock* block;
    std::int32_t code;  // DistributionCode 0-8
    double q_lo, q_hi;
    double start, length;
};
// The current panel's percent axis (vertical: along the frame height). False, with a note
// once per graph, when its range cannot be used.
bool percent_axis_of(ProcedureContext* context, bool vertical, PercentAxis* axis);
// The widest text of the percents on a rotated Q-Q plot's percentile axis (0 without one),
// in the value font: the page keeps that room right of the frame.
double widest_percentile_text(ProcedureContext* context);
// The quantile of percent p (false when it has none) and its position on the axis.
bool percent_quantile(const PercentAxis& axis, double percent, double* quantile);
bool percent_position(const PercentAxis& axis, double percent, double* position);
// histogram bars and hanging bars
void unigbr2(ProcedureContext* context, ClassCell* cell);
void unihang(ProcedureContext* context, ClassCell* cell);
// grid (across: the ROTATE flag), bottom-margin plot (band height in percent), tile legend
void unigrid(ProcedureContext* context, int across);
void unibotm(ProcedureContext* context, double height);
void unigleg(ProcedureContext* context);
// points and lines of P-P, Q-Q and probability plots (unigpts does not read `unused`)
void unizdrw(ProcedureContext* context, ClassCell* cell);
void unig45(ProcedureContext* context);
void unigpts(ProcedureContext* context, void* unused, ClassCell* cell);
void unigdl(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void unigsl(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
// CDF curves and the empirical CDF
int unicgr(ProcedureContext* context, ClassCell* cell);
void uniecdf(ProcedureContext* context, ClassCell* cell);
// The most points the graphics library takes in one polyline; uniecdf draws a longer step
// line in runs of at most so many (uniecdf_in_runs: of at most most_points, at least 2).
inline constexpr long most_points_a_line = 10000000;
void uniecdf_in_runs(ProcedureContext* context, ClassCell* cell, long most_points);
// annotate data sets: a panel's, and the percent-to-quantile copy of a probability plot's
// (kind 1 the plot statement's, 2 the PROC statement's)
int unigano(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
int unipano(ProcedureContext* context, PlotRequest* request, DataSet* annotate, AnnotateRequest* annotation, int kind);
// density curves of histograms
int unicmh5(ProcedureContext* context, ClassCell* cell);
// insets: construction, margin insets, validation (two offsets: x, y) and drawing
int uniins(ProcedureContext* context, ClassCell* cell, int panel);
int uniimrg(ProcedureContext* context);
int unisrnk(ProcedureContext* context);
int uniivld(ProcedureContext* context, ClassCell* cell, double* offsets);
int uniidrw(ProcedureContext* context);
// Keeps the current cell's boxes (as placed for its panel) for the end of the comparative
// page (`drawn`: its boxes were drawn; the page's opening clears the list).
void inset_page_cell(ProcedureContext* context, ClassCell* cell, int panel, bool drawn);
// At a comparative page's end: draws each box across its cell's edge that keeps within the
// page's cells and clear of every other box (else notes it, with a layout that would hold
// it), then writes one note for each INSET statement whose boxes cover the cells' data.
void inset_page_end(ProcedureContext* context);
// The page height the margin insets above and below the plot take.
double inset_band_height(ProcedureContext* context);
// Gives back the blank areas of a panel whose insets are not drawn.
void inset_release_blanks(ProcedureContext* context);
// Points of CDF panels (x, y pairs in data units): the fitted curve's 200, and the
// empirical step line's (allocated from the run pool; the count, or -1).
inline constexpr int cdf_curve_points = 200;
int unicdfpts(ProcedureContext* context, ClassCell* cell, double* points);
int uniecdfpts(ProcedureContext* context, ClassCell* cell, double** points);
// Points of P-P panels (one per distinct value) and of Q-Q and probability panels (one per
// observation, a missing quantile where the position has none), x, y pairs in data units
// from the run pool: the count, or -1 without memory.
int unizpts(ProcedureContext* context, ClassCell* cell, double** points);
int unipoints(ProcedureContext* context, ClassCell* cell, double** points);
// The points of unipoints as a walk over the cell's observations in value order, given a
// run at a time, so that a plot of millions of values need not hold them all at once.
struct PointWalk {
    ProcedureContext* context;
    PlotRequest* request;
    CellBlock* key;
    const VariableWorkRecord* record;
    double (*quantile)(ProcedureContext* context, CellBlock* block, double p);
    int code;
    double theta;
    double n;
    bool cpk_scale;
    long total;
    long given;   // the observations given so far
    int of_node;  // ... of the current node
    long nodes_seen;
    const ValueNode* node;
};
// Starts a walk: the number of points it gives (0 when there is nothing to plot).
long start_point_walk(ProcedureContext* context, ClassCell* cell, PointWalk* walk);
// The next points of the walk, at most `room` x, y pairs into `points`: how many.
long walk_points(PointWalk* walk, double* points, long room);
// The distribution function of a family (DistributionCode 0-7) at x: 0 with the value,
// 1 when the parameters are not usable or the incomplete gamma or beta function fails.
int distribution_function(int code, const double* parameters, double x, bool beta_upper_end, double* result);
// ggpline with nothing drawn outside the plot area widened by the frame margins.
int clipped_polyline(GraphDest* gd, int count, const double* x, const double* y, int line_type, int colour);
// Segments are x0, y0, x1, y1; rectangles xmin, ymin, xmax, ymax.
// 1 when no part of the segment lies inside; else 0 with the inside part from
// P0 + t_enter d to P0 + t_exit d, d = P1 - P0.
int get_t(const double* segment, const double* rectangle, double* t_enter, double* t_exit, double* direction);
// 1 with the inside part in `out`, 0 when nothing lies inside.
int ggclpli(const double* segment, const double* rectangle, double* out);
// The parts outside (0, 1 or 2).
int ggclplo(const double* segment, const double* rectangle, double* out1, double* out2);

// Writes what a failed ggsload means: the task resource (-1) or the library (1).
void ggsload_messages(int loaded);

int zqidest(GraphDest* destination);
void zqdfree(GraphDest* destination);
int zqpdest(GraphDest* destination);
int zqsgmt(GraphDest* destination);
int unigini(ProcedureContext* context, GraphDest* destination);
int ggsload(GraphicsState* state, int mode, int kind);
DeviceDescription* ggdvget(const char* device_name);
std::int32_t unisgmt(ProcedureContext* context, GraphDest* destination, char* entry_name);

// ---- Insets of device-graphics plots: the rows of an INSET statement for one cell, their
// measuring and box size, the placement inside the plot or in a margin, and the drawing.
// The statistical-graphics path uses the row builders and the tables too.

struct GraphDest;

// Inset keyword codes of the item list.
inline constexpr int inset_item_label = 100;
inline constexpr int inset_item_format = 200;
inline constexpr int inset_item_end = 300;
inline constexpr int inset_item_data = 400;

// Label message of a statistic keyword: catalog 431 when `capability`, else 189.
int uniimsg(int capability, int code);
// Value and availability of keyword `code` for the cell: 0 with the value, non-zero when
// skipped (the item index then lies past the keyword and its label and format items, or
// at a curve group's closing code). *kind: 0 statistic, 1 zone percentage, 6 distribution,
// 7 kernel.
int uniitst(int code, InsetBox* box, ProcedureContext* context, ClassCell* cell, double* value, int* kind);
// The tables behind fitted-curve rows.
int unialloff(int distribution, int i);
int unidistmsg(int distribution, int sub_code);
int unidistname(int distribution, char* buffer16);
int uninparms(int distribution);
int uniknlmsg(int sub_code, int offset);
// Rows of a distribution group (count of matching curves, -1 out of memory) and of one
// kernel curve (0, or 1016).
int uniidst(int distribution, StatementNode* statement, InsetEntry** tail, InsetBox* box, ProcedureContext* context, ClassCell* cell);
int uniiknl(StatementNode* statement, InsetEntry** tail, InsetBox* box, ClassCell* cell, ProcedureContext* context, int curve);
// Default corners and duplicate positions.
void uniipos(ProcedureContext* context);
// Rows of the INSET DATA= data set for the cell: 0, 108, 1008 or 1016.
int uniidat(ProcedureContext* context, ClassCell* cell, int panel, InsetBox* box, InsetEntry** tail);
// Switches a margin inset from cell text to the locale font and measures it again
// (margin 0 top, anything else the other margins).
void uniuncell(InsetBox* box, int margin);

// Shared by the inset files.
namespace inset {

// Once-per-run note flags, one byte each, in ProcedureContext::inset_once.
enum Once : int {
    once_font,
    once_refpoint,
    once_no_rows,
    once_normaltest,
    once_pnormal,
    once_weibull2,
    once_kernel_none,
    once_margin_class,
    once_corners,
    once_duplicates,
    once_name,
    once_data_x,
    once_data_y,
    once_percent_x,
    once_percent_y,
    once_shrunk,
    once_shrunk_user,
    once_noframe_shadow,
    once_noframe_fill,
    once_noframe_header,
    once_noframe_frame,
    once_header_fill,
    once_var_missing,
    once_class_first,
    once_class_second,
    once_by_sync,
    once_too_big,
    once_height,
    once_distribution,  // + DistributionCode (9 entries)
    once_count = once_distribution + 9,
};
bool once(ProcedureContext* context, int flag);

// The memory of boxes and rows: the BY-group pool, else the run pool.
void* allocate(ProcedureContext* context, std::size_t size);
// Measures a text in the inset's font and height (horizontal percent).
double width_of(const InsetBox* box, const char* text, int length);
// Blank widths, widest titles and labels, label and value columns, contents width and
// box height; `always_gap` counts the column gap also without values.
void measure(InsetBox* box, bool always_gap);
// Multiplies every length of the box's text and spacing by f.
void scale(InsetBox* box, double f, bool columns);
bool position_is(const InsetBox* box, const char* name);
bool margin_position(const InsetBox* box);
// The header band below the box top.
void header_band(InsetBox* box);
GraphDest* destination(const ProcedureContext* context);
// The aspect factor of the page: a vertical length v spans v x aspect horizontal percent.
double aspect(const GraphDest* gd);
// The locale font for an inset that leaves cell text.
void locale_font(InsetBox* box);

// Row helpers the statistical-graphics insets share with the device rows.
// The value text of a row: `format` when given, else by form: 'I' integer, 'P' probability,
// 'G' general, 'Z' percentage (with "%").
void row_value(InsetEntry* row, double value, const FormatValue* format, char form);
// A fitted curve's result of sub-keyword 4 and above: p-values carry their prefix.
void curve_row_value(InsetEntry* row, InsetBox* box, const CurveRecord& curve, int sub, const FormatValue* format);
void row_label(InsetEntry* row, const char* text, int length);
void row_message_label(InsetEntry* row, MessageNumber<189> message);
void row_message_label(InsetEntry* row, MessageNumber<431> message);
// The next user label (false when the list has none) and the next user format.
bool next_user_label(InsetBox* box, const char** text, int* length);
const FormatValue* next_user_format(InsetBox* box);
const FormatValue* box_format(const InsetBox* box);
int box_item(const InsetBox* box, int k);
// The value form of statistic code 0-45 ('I', 'P' or 'G').
char statistic_form(int code);

// INSET DATA= observations for the statistical graphics: the reader of the box's data set
// (0 with *reader, else 1008 or 1016; set up once a run), the start of the current BY group
// (0, or 108 with the notes once a run), and the next observation that applies to the
// current variable and the given level texts (a null level matches every value): 1 with
// its label and value (24 characters each, blank-filled), 0 at the end of the group.
int data_reader(ProcedureContext* context, const InsetBox* box, void** reader);
int data_rewind(ProcedureContext* context, void* reader);
int data_next(ProcedureContext* context, void* reader, const InsetBox* box, const char* const levels[2], const int level_lengths[2],
              InsetEntry* row);

}  // namespace inset

}  // namespace qel
