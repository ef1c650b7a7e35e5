// Work records of a BY group: per analysis variable and CLASS cell the counts, sums and
// trees of distinct values the reader fills, the CLASS cells, and the capability results.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "host/host.h"
#include "numeric/values.h"

namespace qel {

struct CapabilityResults;

// The saved statistics of a cell and variable, then its capability results.
struct VariableResultBlock {
    double statistics[33];
    CapabilityResults* capability;
    double percent_below_lsl;  // copies of PCTLSS and PCTGTR
    double percent_above_usl;
};

// Number of capability statistics, in OUTPUT keyword order.
inline constexpr int capability_statistic_count = 113;

struct CapabilityResults {
    double* cipctldf_rows[5];      // five rows of 9 doubles in one block (CIPCTLDF)
    double* cipctlnormal_rows[2];  // two rows of 9 doubles in one block (CIPCTLNORMAL)
    double* ciprobex;              // 14 doubles with CIPROBEX and specification limits
    double n;
    double nobs;
    double nmiss;
    double statistics[capability_statistic_count];
    std::uint8_t limits_set;  // LSL, USL and TARGET were set from a SPEC= row in this BY group
    char qualifiers[4];       // p-value qualifiers of the normality tests: D, W, W-Sq, A-Sq
};

// A text given with its capacity, length and given mark (the link texts of a cell).
struct CellText {
    std::int32_t capacity;
    std::int32_t length;
    char* text;
    std::uint8_t given;
};

struct CurveRecord;  // records/curves.h
struct StatementNode;

// One per plot request's analysis variable in each cell. The fields after the
// specification limits belong to the plot subsystem.
struct CellBlock {
    double lsl;
    double target;
    double usl;
    std::uint8_t lsl_given;
    std::uint8_t target_given;
    std::uint8_t usl_given;
    CellText link_texts[3];  // below LSL, between the limits, above USL
    char tile_colour[8];
    char tile_legend[16];
    char tile_label[16];
    // plot subsystem
    double data_minimum;
    double data_maximum;
    double axis_minimum;
    double axis_maximum;
    double axis_step;        // horizontal tick unit (0: the bin width)
    double vertical_factor;  // CDF and P-P plots: 100 for percents, 1 for proportions
    double n;
    std::int32_t bin_count;
    double* bins;
    CurveRecord* curves;
    std::uint8_t key_cell;
    std::uint8_t no_bars;
    // bin layout: bin k lies at first_bin_point + k * bin_width (the key cell's block holds
    // the request's common layout); a cell's bins start at first_bin_index of it
    double first_bin_point;  // first midpoint, or first lower end point
    double bin_width;
    double last_bin_point;
    std::int32_t point_count;
    std::int32_t first_bin_index;
    double height_scale;  // bar height of one observation: 1 counts, 100/N percents, 1/N proportions
    // curves: kernel curves come last
    std::int32_t current_curve;
    std::int32_t curve_count;
    std::int32_t kernel_count;
    std::int32_t fitted_count;
    // kernel grid and the extent the kernel curves need
    std::int32_t grid_size;       // 256 or 512
    std::int32_t grid_log2;       // 8 or 9
    std::int32_t grid_extension;  // 64 or 192
    double grid_lower;
    double grid_upper;
    double grid_step;
    double kernel_low;
    double kernel_high;
    // distribution line of Q-Q, probability and P-P plots
    std::int32_t line_on;
    double line_intercept;
    double line_slope;
    double saved_intercept;  // the line as the line routine left it (ROTATE turns a copy)
    double saved_slope;
    std::int32_t horizontal_nice_index;  // CDF, probability and Q-Q plots: the horizontal scale's multiplier
    // histogram binning: the cell's statistics copies, the common scale's bin count (key
    // cell), and what the counting leaves in every cell; `bins` holds the scaled counts of
    // bin_count bins from first_bin_index on
    double mean;
    double std_dev;
    std::int32_t scale_bin_count;
    std::int32_t outside_count;  // frequency of the values in no bin of the span
    std::int32_t lsl_bin;        // counted from bin 0 of the common scale
    std::int32_t usl_bin;
    double smallest_height;
    double largest_height;
    // histogram axes (key cell): the vertical ticks and the nice number chosen
    double vertical_first;
    double vertical_step;
    double vertical_last;
    double data_top;  // the tallest bar or curve peak over all cells, in vertical-axis units
    std::int32_t vertical_tick_count;
    std::int32_t nice_index;
    std::int32_t fitted_by_code[10];  // curves fitted per DistributionCode
    std::uint8_t no_variation;        // the cell's values do not vary: no family is fitted
    std::uint8_t hanging;             // the bars hang from the first curve
};

// One row of an inset: a label and a value, or a fitted curve's parameter or statistic.
// Row kinds: 0 statistic or DATA= row; 1 zone percentage; 2, 3 the first row of a curve
// group without or with a line sample; 4, 5 its further rows; 7 the kernel-type row of a
// default KERNEL group.
struct InsetEntry {
    std::int32_t value_length;
    std::int32_t label_length;
    char value[24];  // blank-filled
    char label[24];
    std::uint8_t kind;
    std::uint8_t sub_code;  // kind 1: zone 0 below LSL, 1 above USL, 2 between; curve rows: DistributionCode, 9 kernel
    std::uint8_t swatch;    // kind 1: a zone swatch stands in for the label
    CurveRecord* curve;
    InsetEntry* next;
    // statistical graphics with CLASS variables: what each cell's value walk needs
    std::int32_t source_item;          // item index of the keyword that made the row
    std::int32_t sub_keyword;          // curve rows: the sub-keyword code (-1 the heading)
    const struct FormatValue* format;  // the user format of the row, or null
};

// One inset: the box of one INSET statement for the current panel. Lengths and
// coordinates are percent of the graphics area; colours and fonts 8-character names.
struct InsetBox {
    StatementNode* statement;
    double vertical_margin;
    double horizontal_margin;
    double left, bottom, right, top;
    double shadow_x, shadow_y;  // the outer right and bottom edges of the shadow
    double shadow_offset;       // 1 with CSHADOW=, else 0
    double label_width, value_width, contents_width, box_height, header_width;
    double column_gap;
    double row_gap;
    double text_height;
    double sample_width, blank_width;
    double widest_title, widest_curve_label;
    double header_left, header_right, header_bottom;
    double ncols, gutter;  // -1 when not given
    std::uint8_t fill_given, header_fill_given, frame_given, shadow_given;
    char fill[8], frame[8], text_colour[8], header_text_colour[8], header_fill[8], shadow[8];
    char font[8];
    std::int32_t header_length;
    char header[40];
    std::uint8_t noframe;
    char position[8];    // blank-padded; "USER" for coordinates
    double x, y;         // POSITION=(x, y)
    std::uint8_t units;  // 2 data, 3 percent
    char refpoint[8];
    std::uint8_t position_kind;  // 0 none, 1 a name, 2 coordinates
    std::uint8_t drawable;
    std::uint8_t height_given;
    double margin_scale;     // a left or right margin inset's shrink factor (1 unshrunk)
    std::uint8_t cell_text;  // hardware cell text
    double cell_height;
    std::uint8_t rows_added;      // a curve group added rows
    std::uint8_t line_estimated;  // location and scale come from the reference line
    std::uint8_t header_sample;   // the header carries a line sample
    std::uint8_t last_group;      // DistributionCode of the last curve group, 9 a kernel
    std::uint8_t chi_square;      // a CHISQ row is shown
    std::uint8_t values_below;    // each value on a line of its own under its label (a narrow plot)
    double* items;
    std::int32_t item_count;
    std::int32_t row_count;
    std::int32_t column_count;  // margin insets
    std::int32_t item_index, label_index, format_index;
    std::int32_t blank_area[3];  // the host's words of the reserved blank area (0: none)
    // a comparative page's cell box (device graphics): across its cell's edge, so drawn once
    // every cell of the page is; what it covers of its cell's plot (inset::cover_* bits) and
    // the corners (bit k of NW, NE, SW, SE) where it would cover something or another box;
    // a USER position as the program wrote it
    std::uint8_t late;
    std::uint8_t corners_covered;
    std::uint32_t covered;
    double written_x, written_y;
    InsetEntry* rows;
    InsetBox* next;
};

// One per distinct CLASS value (one level under the other with two CLASS variables).
struct ClassCell {
    TreeLinks links;  // after ordering: links.left is the next cell in order
    std::uint16_t text_width;
    std::uint16_t text_length;
    char* text;  // the formatted value, blank-padded (the tree key)
    std::uint16_t raw_width;
    std::uint16_t raw_length;
    char* raw_text;    // the raw character value, blank-padded
    double value;      // the numeric value
    double order_key;  // ORDER=FREQ: sum of frequencies; ORDER=DATA: observations read when the cell appeared
    std::int32_t missing_mark;
    std::int32_t skip_mark;
    double* output_values;  // the cell's OUTPUT-statement values
    CellBlock* cell_blocks;
    VariableWorkRecord* records;  // none for a first-level cell of a two-variable descriptor
    ClassCell* second_level;
    std::int32_t no_spread;  // the variable's standard deviation in the cell is missing or 0 (plot set-ups)
    // the formatted-value buffer and then the raw-value buffer follow inline
};

inline char* class_cell_buffers(ClassCell* cell) { return reinterpret_cast<char*>(cell + 1); }

}  // namespace qel
