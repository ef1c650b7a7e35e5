// Character-cell plots on the listing: the plot grid and its drawing kit, the page layout
// shared by every plot, reference and specification lines with the legend, and the
// capability histogram drawn as characters.
#pragma once
#include <cstdint>

#include "host/data.h"
#include "host/message_id.h"
#include "records/context.h"
#include "records/plots.h"

namespace qel {

// A rectangle of characters in one buffer: the plot area with margins for tick labels,
// titles and legend rows. Lines are line_length bytes one after the other, without
// separators. Plot cell (c, r) counts columns from 1 at the left and rows from 1 at the
// bottom of the plot area; see grid_cell_line and grid_cell_column.
struct PrinterPlotGrid {
    double x_min;
    double y_min;
    double x_max;
    double y_max;
    double x_origin;  // always 0
    double y_origin;  // always 0
    double x_unit;    // data units per column
    double y_unit;    // data units per row
    double x_tick_step;
    double y_tick_step;
    std::int32_t columns;
    std::int32_t rows;
    std::int32_t x_ticks;
    std::int32_t y_ticks;
    std::int32_t line_length;    // left_columns + columns + right_columns
    std::int32_t origin_offset;  // byte of the vertical axis on the top plot line
    std::int32_t columns_per_tick;
    std::int32_t rows_per_tick;
    std::int32_t top_lines;
    std::int32_t bottom_lines;
    std::int32_t left_columns;
    std::int32_t right_columns;
    std::int32_t x_label_width;
    std::int32_t y_label_width;
    std::int32_t x_label_decimals;  // under 100 decimals (99 the host's choice); 100 + FormatKind: the variable's format
    std::int32_t y_label_decimals;
    std::int32_t x_label_lines;
    std::int32_t x_shift;         // columns the horizontal ticks lie right of plot column 1
    std::int32_t bottom_reserve;  // always 0
    std::int32_t top_reserve;     // always 0
    std::int32_t x_label_step;    // every this many ticks carries a label
    std::int32_t corner_flag;
    char* buffer;
    std::int16_t x_title_length;
    char x_title[256];
    std::int16_t y_title_length;
    char y_title[256];
    std::uint8_t no_x_tick_labels;
    std::uint8_t no_x_title;
    char x_label_kind;  // 'U' the variable's format, 'F' fixed, 'E' exponential
    char form_chars[20];
    // the variable's format for 'U' labels and formatted vertical labels
    std::int32_t format_width;
    std::int32_t format_decimals;
    std::int32_t format_word;
    // the decimals every 'F' or 'E' horizontal label shares (negative: exponential), set by zqgraft
    std::int32_t x_shared_decimals;
};

// Lines in the buffer.
inline int grid_line_count(const PrinterPlotGrid* g) { return g->top_lines + g->rows + g->bottom_lines; }
// Form character at 1-based position p.
inline char form_char(const PrinterPlotGrid* g, int p) { return g->form_chars[p - 1]; }

// Every character goes through here: a write outside the grid's lines or outside columns
// 0 .. line_length - 1 is dropped.
void grid_put(PrinterPlotGrid* g, int line, int column, char c);
// Text at a line and column, cut at the line's ends.
void grid_text(PrinterPlotGrid* g, int line, int column, const char* text, int length);
// The character at a line and column, or '\0' outside the grid.
char grid_get(const PrinterPlotGrid* g, int line, int column);
// A double turned into a cell number, kept far inside the int range (a position that far
// out is dropped by grid_put anyway; NaN goes far left).
int cell_number(double v);
// Buffer line and column of plot cell (c, r).
int grid_cell_line(const PrinterPlotGrid* g, int r);
int grid_cell_column(const PrinterPlotGrid* g, int c);

// ---- the drawing kit ----
void zqgrafl(PrinterPlotGrid* g, double x1, double y1, double x2, double y2, char start, char body, char end, int clip);
int zqgrafx(const PrinterPlotGrid* g, double x);  // byte column of x
int zqgrafy(const PrinterPlotGrid* g, double y);  // buffer line of y (the byte offset divided by line_length)
void zqgraft(PrinterPlotGrid* g, int* last_width);
void zqgrafj(PrinterPlotGrid* g, int zero_compress);
void puttick(PrinterPlotGrid* g);
void zqgrafe(PrinterPlotGrid* g);
void zqgrafp(PrinterPlotGrid* g, int column, int row, char c, int clip);
void zqgrafd(PrinterPlotGrid* g, double x, double y, const char* text);
// zqgrafj's preparation: label defaults, line length, origin offset, a blank buffer.
void grid_clear(PrinterPlotGrid* g);
// The axis characters from the form characters.
struct AxisChars {
    char vertical_line, vertical_tick, horizontal_line, horizontal_tick;
};
AxisChars axis_chars(const PrinterPlotGrid* g);
// The vertical title down column 0, centred on the plot area.
void vertical_title(PrinterPlotGrid* g);
// A label of `value` as the axes write it (see zqgrafj): into field[0..40), its length.
int axis_label(const PrinterPlotGrid* g, double value, int width, int decimals, int zero_compress, char* field);
// Zero tolerance of an axis from its two ends.
double axis_tolerance(double low, double high);
// The decimals all labels of an axis share (ticks first + j * step, j < count): the fewest
// fixed decimals (0 to 9, up to width - 2 for a width above 10) with which every label fits
// `width` characters, shows its tick to a millionth of the step and differs from its
// neighbours; else the exponential form's decimals, negative, as few as do the same (at
// most 7, up to width - 7 for a width above 10). `leading_zero`: the labels keep
// the zero before a leading point (vertical labels; the horizontal ones drop it).
// `apart` (when given) says whether such decimals were found, not the fallback below.
int shared_label_decimals(double first, double step, int count, int width, bool leading_zero = false, bool* apart = nullptr);

// ---- one plot being drawn ----
struct LinePrinterPlot {
    CapabilityContext* capability;
    ProcedureContext* context;
    PlotRequest* request;
    ClassCell* cell;
    CellBlock* block;  // the cell's block of the request and variable
    CellBlock* key;    // the key cell's block (the common scale)
    VariableWorkRecord* record;
    VariableInfo* info;  // the variable's description (null when unknown)
    PrinterPlotGrid grid;
    // the cell's axes
    double h_start, h_end, h_step;
    double v_start, v_end, v_step;
    std::int32_t h_ticks, v_ticks;
    double data_minimum, data_maximum;
    double vertical_factor;  // the layout's: rows per tick are whole multiples of it
    double value_factor;     // CDF and P-P plots: cumulative proportions times 100 (percent) or 1
    char lsl_char, target_char, usl_char;
    std::int32_t hidden_points;
    char point_symbol;
    std::uint8_t legend;
    std::int32_t failure;
    std::uint8_t h_format;  // the horizontal axis is labelled with the variable's format
    std::uint8_t v_format;
    char* block_memory;  // the buffer's block (with its spare lines)
    MemoryPool* pool;
};

// ---- layout, page sequence and frame ----
// 0 ready, 1 the plot does not fit (messages written).
int caplout(LinePrinterPlot* p);
int caphpos(LinePrinterPlot* p);
void capplch(LinePrinterPlot* p);
void capfram(LinePrinterPlot* p);
void capaxla(LinePrinterPlot* p);
void capcaxl(LinePrinterPlot* p);
void cappaxl(LinePrinterPlot* p);
void capqaxl(LinePrinterPlot* p);
void capzaxl(LinePrinterPlot* p);
// ROTATE of a probability or Q-Q plot.
bool plot_rotated(const LinePrinterPlot* p);
// The plot has a line of its distribution (probability and Q-Q plots: the reference line;
// CDF and P-P plots: the fitted curve).
bool plot_has_line(const LinePrinterPlot* p);
// Fills the axis copy and the cell records of the current request's key cell; false when
// the request has no key cell or block.
bool lineprinter_plot_from_request(LinePrinterPlot* p, CapabilityContext* capability);
// Opens the plot's output object; `name` "Histogram", `label` its label.
void lineprinter_open(LinePrinterPlot* p, const char* name, MessageNumber<308> label);
// Closes it (every path after the open comes here).
void lineprinter_close(LinePrinterPlot* p);
// Layout and buffer: 0 ready; 1 failed (failure flag set, 308/261 written).
int lineprinter_prepare(LinePrinterPlot* p);
// Opens the output object and prepares the grid: 0 ready; 1 failed (the object is closed).
int lineprinter_begin(LinePrinterPlot* p, const char* name, MessageNumber<308> label);
// With `write`: the reference labels and the legend, the grid to the listing; then the
// buffer is released and the object closed.
void lineprinter_end(LinePrinterPlot* p, int write);
// Writes the grid to the listing and releases the buffer.
void lineprinter_finish(LinePrinterPlot* p, int write);
bool lineprinter_flag(const LinePrinterPlot* p, int flag);

// The percentile axis of Q-Q plots: percents and their labels.
struct PercentileRow {
    double percent;
    const char* label;
    int length;
};
inline constexpr int percentile_rows = 17;
inline constexpr PercentileRow percentile_table[percentile_rows] = {
    {0.0001, ".0001", 5}, {0.001, ".001", 4},    {0.01, ".01", 3},        {0.1, ".1", 2}, {1, "1", 1},   {5, "5", 1},   {10, "10", 2},
    {25, "25", 2},        {50, "50", 2},         {75, "75", 2},           {90, "90", 2},  {95, "95", 2}, {99, "99", 2}, {99.9, "99.9", 4},
    {99.99, "99.99", 5},  {99.999, "99.999", 6}, {99.9999, "99.9999", 7},
};
// The standardised quantile of the request's distribution at a probability (missing when
// it has none).
double percentile_quantile(LinePrinterPlot* p, double probability);
// The longest percentile label whose quantile lies in [low, high].
int percentile_label_width(LinePrinterPlot* p, double low, double high);
// The parameter text of a fitted curve (308/211 ... 216, 1165, 1166); its length.
int curve_parameter_text(char* text, int capacity, const CurveRecord& curve);

// ---- reference lines, specification lines, legend ----
void capxref(LinePrinterPlot* p);
void capyref(LinePrinterPlot* p);
void capxrla(LinePrinterPlot* p);
void capyrla(LinePrinterPlot* p);
void capphsl(LinePrinterPlot* p);
void cappsl(LinePrinterPlot* p);
// A probability or Q-Q plot of the two-parameter Weibull: its data axis is ln(x - threshold).
bool weibull_two_plot(const LinePrinterPlot* p);
// ln(limit - threshold) of the first curve, missing when the limit is not above it.
double weibull_two_position(const LinePrinterPlot* p, double limit);
void capplgi(LinePrinterPlot* p);

// ---- the histogram ----
// Draws the current request's histogram of the current variable: 0 drawn, 1 not drawn.
int caphpr(CapabilityContext* capability);
void cappbar(LinePrinterPlot* p);
void caphang(LinePrinterPlot* p);
void capppdf(LinePrinterPlot* p);
void capkdf(LinePrinterPlot* p, double* work, CurveRecord* curve, double start, double end);
void capphlg(LinePrinterPlot* p, int line, int align, int start);
// Legend rows the histogram's curves take (layout and legend agree on it).
int histogram_curve_rows(const LinePrinterPlot* p);

}  // namespace qel

namespace qel {

// ---- the CDF plot ----
int capcpr(ProcedureContext* context);
int capcdf(LinePrinterPlot* p);
void capecdf(LinePrinterPlot* p);
void cappclg(LinePrinterPlot* p, int line, int align, int start);
// The legend row of the observations that left no mark of their own.
void hidden_points_row(LinePrinterPlot* p, int line, int align, int start);
// F(x) of the cell's first curve as the CDF and P-P plots compute it: 0 done, 1 failed.
int fitted_cdf(const LinePrinterPlot* p, double x, double* F);
// The CDF symbol of the request's distribution.
char cdf_symbol(const LinePrinterPlot* p);

// ---- probability, Q-Q and P-P plots ----
// The probability plot with its percent ticks; capppr takes them from the request.
int capppr(ProcedureContext* context);
int probability_plot(ProcedureContext* context, const double* percents, int count);
int capqpr(ProcedureContext* context);
int capzpr(ProcedureContext* context);
void zqgrafn(LinePrinterPlot* p, const double* percents, int count);
void zqgrafr(LinePrinterPlot* p, const double* percents, int count);
void caprscl(LinePrinterPlot* p);
void cappcta(LinePrinterPlot* p);
void cappctr(LinePrinterPlot* p);
void capppts(LinePrinterPlot* p);
void cappdl(LinePrinterPlot* p);
void cappqlg(LinePrinterPlot* p, int line, int align, int start);
void cap45(LinePrinterPlot* p);
void capzpts(LinePrinterPlot* p);
void cappzlg(LinePrinterPlot* p, int line, int align, int start);

}  // namespace qel

namespace qel {

// ---- univariate character plot pages ----
// What the page of one variable needs of its statistics.
struct UnivariateStatistics {
    double n;  // observations (sum of frequencies)
    double mean, std_dev;
    double minimum, maximum;
    double q1, median, q3;
    const ValueNode* values;  // ascending distinct values with their frequencies
    int distinct;
    // with WEIGHT: the nodes carry their weights, std_dev is the weighted one
    double weight_total;      // sum of the weights
    double variance_divisor;  // VARDEF= divisor of the weighted variance (n - 1, n, W - 1 or W)
};

// One display line: a stem with its leaves (or its bar).
struct StemLine {
    double stem;
    char text[49];
    int length;
    double count;
    double bound;  // upper end of the line in leaf units
    int negative;  // the line holds negative values (a zero stem shows "-0")
};

struct UnivariatePanel {
    int width, lines, start;  // start: listing column (1-based)
    char* text;               // lines x width characters, top line first
};

// The working records of one page (from `pool`).
struct UnivariatePage {
    ProcedureContext* context;
    MemoryPool* pool;
    int plot_size;        // the plot size in lines
    int plot_size_given;  // given explicitly: no limit from the number of observations
    int weighted;
    StemLine* lines;  // from the lowest line up
    int line_capacity;
    int line_count;
    int first_index;  // line index of the lowest line
    double scale;     // values times this are whole leaf units
    int exponent;     // stem.leaf times 10^exponent is the value
    int width_code;   // leaf units per line: 10, 5 or 20
    int longest;      // longest leaf run or bar
    double total;
    int leaves;  // 1 stem-and-leaf, 0 bar chart
    double bar_unit;
    int stem_width;
    char (*box)[8];
    char (*probability)[51];
    int probability_plot;
    UnivariatePanel panels[3];
    int panel_count;
};

// Builds the panels of one variable; the number of display lines (0 nothing drawn).
int uniform(UnivariatePage* page, const UnivariateStatistics* statistics, int lines_available);
// Stem lines from the first value node, each value on the line unirow gives it: 0 done, 1 a
// line exceeds 48 leaves, 2 too many lines.
int unistem(UnivariatePage* page, const ValueNode* first);
// 1 when `value` belongs to the line with upper bound `bound` (leaf units).
int unirow(const UnivariatePage* page, double value, double bound);
// 1 when the first line, the stem of the smallest value (`value` in leaf units, `sign` -1
// when its rounded leaf is negative, else 1), must be lowered one step: the value lies on
// the line below by unirow's rule.
int lowfun(const UnivariatePage* page, int sign, double value);
// Whether line `index` of a bar chart shows its stem ("12+"; the others show " ." on the
// axis): every line, but with width code 5, whose two lines share a stem, the lower one.
bool bar_stem_line(int index, int width_code);
// Leaf scale and width code for `range` shown on `lines` steps.
void univariate_leaf_unit(double range, double lines, double* scale, int* width_code);
// Bar lines of the weights from the first value node: 0 done, 2 too many lines.
int uniwbar(UnivariatePage* page, const ValueNode* first);
// Unit of one '*' in a bar chart of weights whose largest line total is `largest`.
double univariate_weight_unit(double largest);
void unibox(UnivariatePage* page, const UnivariateStatistics* statistics);
void uniwprb(UnivariatePage* page, const UnivariateStatistics* statistics);
void uniprb(UnivariatePage* page, const UnivariateStatistics* statistics);
// Plot column 1 .. 51 of a plotting position (normal score steps of 0.1).
int normal_plot_column(double probability);
void unifmed(UnivariatePage* page, int flag);
// Writes the panels side by side in the output object "Plots".
int uniplot(UnivariatePage* page, int panels, int flag);

// Form characters into out[0..out_length): the FORMCHAR system option, then `chars`
// over its start (positions null or count <= 0), or at the 1-based positions given
// (messages 210/45 when count and length differ, 210/46 for a position outside).
void zgetfch(const double* positions, int count, const char* chars, int length, char* out, int out_length);

}  // namespace qel
