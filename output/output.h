// What the other rooms call of the output room: the univariate tables, the fitted curves'
// report, the OUTKERNEL= data set and the statistical graph objects.
#pragma once
#include <array>

#include "host/data.h"
#include "records/context.h"
#include "records/legendnum.h"
#include "records/outcall.h"
#include "records/outvars.h"
#include "records/plots.h"
#include "records/statrecord.h"
#include "univariate/univariate.h"

namespace qel {

// ---- The univariate report tables: their definitions (made once per run) and the routines
// that publish and fill them for every analysis variable and CLASS cell.

// Definitions of the univariate tables, once per run.
void unixqds(ProcedureContext* context);

// The heading lines of the analysis variable `variable`.
int unihdr(ProcedureContext* context, int variable);
// Moments and the statistics tables of the variable and cell analysed last.
int zunitab(ProcedureContext* context, StatisticsRecord* statistics);
// Modes: one row per value whose count is the mode frequency; 0 gives one empty row.
int zunimod(ProcedureContext* context, ValueNode* first, int mode_frequency);
// MissingValues: one row per distinct missing kind, with a total row for two or more.
int zunimis(ProcedureContext* context, ValueNode* first_missing, double missing, double observations);
// Frequencies: one row per distinct value; `total` is the sum of weights when weighted, else N.
int zunifrq(ProcedureContext* context, ValueNode* first, double total);

// The HistogramBins table of the cell for the current request and variable: the observed
// percent of every bin over the cell's N plus missing values.
void unimpct(ProcedureContext* context, ClassCell* cell);

// ---- Statistical-graphics objects: a plot handed to the output system as one data object and
// one graph per panel, with the dynamic variables the graph template reads.

// The numeric row cells every kind shares: reset to missing between rows.
enum StatCell : int {
    cell_bin_x,
    cell_bin_count,
    cell_curve_x,
    cell_curve_y,
    cell_hang_origin,
    cell_hang_y,
    cell_data_x,
    cell_href,
    cell_vref,
    cell_lsl,
    cell_target,
    cell_usl,
    cell_left,
    cell_right,
    cell_curve_width,  // a curve's own W= and L=, when the statement gives any curve a style
    cell_curve_pattern,
    cell_spare,
    stat_cell_count
};

// The entries a counted attribute can carry: the dynamic list grows up to this.
inline constexpr int dynamic_list_limit = 65535;

struct StatGraphState {
    void* data_object;                  // the kind's data-object definition
    const char* class_column_names[2];  // "Class1", "Class2" or "Group"
    TextHandle class_column_labels[2];
    int overlay;
    TextHandle group_label;
    double cells[stat_cell_count];
    char href_label[16];
    char vref_label[16];
    char curve_label[256];
    char curve_colour[8];  // a curve's own COLOR=
    char bar_label[40];
    void* references[5];
    int reference_count;
    OutputAttribute* dynamics;  // the DynamicList, from the run pool
    int dynamic_count;          // entries, two per variable
    int dynamic_capacity;
    int dynamics_dropped;  // a note was written: the list is full
    int panels;
    TextHandle variable_label;
    int legend;
    int spec_legend;
    int curve_legend;
    VariableInfo* variable_info;
    int vertical_maximum;  // a curve rose above the vertical axis maximum
    ProcedureContext* context;
    // insets of a plot with CLASS variables: the InsetData object and its row cells
    void* inset_data;
    void* inset_published;
    int inset_created;
    double cprop;
    double cell_total;  // the variable's observations over all cells
    char cell_legend[50];
    // the current cell's level texts (null: none) that INSET DATA= rows are matched with
    const char* levels[2];
    int level_lengths[2];
    // INSET DATA= of the CLASS form: the reader, the first DATA row, whether rows exist
    struct InsetBox* class_box;  // the box of the CLASS form, the step's task memory
    void* inset_reader;
    struct InsetEntry* data_first;
    int data_read;
};

// The entry every plot driver calls when statistical graphics are on. Always 0.
int unistgr(ProcedureContext* context);

// Framework routines the kinds use.
void stat_dynamic_text(StatGraphState* state, const char* name, TextHandle value);
void stat_dynamic_number(StatGraphState* state, const char* name, double value);
void stat_dynamic_flag(StatGraphState* state, const char* name, int value);
void stat_dynamic_int(StatGraphState* state, const char* name, int value);
// A colour name (8 characters) the statistical graph draws: the host notes a name it does
// not know, as for device graphics; blank and EMPTY are no names. False for those.
bool stat_colour_named(const char* name);
void classcols(ClassDescriptor* descriptor, StatGraphState* state);
void putdata(ProcedureContext* context, StatGraphState* state);
void putclass(ProcedureContext* context, StatGraphState* state, ClassCell* cell);
// Whether a cell of the current request's graph gets a panel: not one that a Q-Q,
// probability, P-P or CDF plot leaves out because its values do not vary (the log says
// so); it has no rows, no inset rows and no place of its own among the cells of one
// CLASS variable.
bool stat_cell_shown(const ProcedureContext* context, const ClassCell* cell);
TextHandle makenumlist(const double* values, int count, int width);
// Resets the numeric row cells to missing and the reference labels to blanks.
void stat_reset_cells(StatGraphState* state);
// A double column reading one of the state's cells.
void stat_value_column(StatGraphState* state, const char* name, TextHandle label, const double* cell, bool with_info);

// The "vq.capab." or "base.univariate." path of a template or data object.
TextHandle stat_path_text(const ProcedureContext* context, const char* rest);
// The i-th horizontal and vertical reference values and labels into the row cells.
void stat_reference_row(StatGraphState* state, int i);

// Reference lines and specification limits.
void unirefs(ProcedureContext* context, StatGraphState* state);
void unispecs(ProcedureContext* context, StatGraphState* state);
// The legend text of one limit (0 LSL, 1 TARGET, 2 USL) into a 256-character buffer;
// its length.
int unisplb(ProcedureContext* context, StatGraphState* state, int limit, double value, char* buffer);
// The limits (0 LSL, 1 TARGET, 2 USL) a plot's legend names: those present in some counted
// cell (the key cell without CLASS variables), and whether every cell has each of them with
// one value, the legend then giving that value.
struct LegendLimits {
    bool present[3];
    double values[3];
    bool shared;
};
LegendLimits legend_limits(const ProcedureContext* context, const PlotRequest* request);
// The text of a limit's legend entry when the cells' values differ: its name alone.
int limit_name_text(int limit, char* buffer);

// The kinds.
void unistgqq(ProcedureContext* context, StatGraphState* state);
void unistghist(ProcedureContext* context, StatGraphState* state);
void unistgcdf(ProcedureContext* context, StatGraphState* state);
void unistgprob(ProcedureContext* context, StatGraphState* state);
void unistgpp(ProcedureContext* context, StatGraphState* state);
int puthist(ProcedureContext* context, StatGraphState* state, ClassCell* cell);
void putqq(ProcedureContext* context, StatGraphState* state, ClassCell* cell);
void putcdf(ProcedureContext* context, StatGraphState* state, ClassCell* cell);
void putprob(ProcedureContext* context, StatGraphState* state, ClassCell* cell);
void putpp(ProcedureContext* context, StatGraphState* state, ClassCell* cell);
// Graph insets: the inset dynamics of a plot without CLASS variables, the InsetData object
// of one with them. Always 0.
int unistgins(ProcedureContext* context, StatGraphState* state);
void uniistgr0(ProcedureContext* context, StatGraphState* state);
// The box of the CLASS form and its rows: 0, 3000 (overlaid cells) or 1016.
int uniiinit(ProcedureContext* context, StatGraphState* state);
// Makes the InsetData object on the first call, then fills (and with `emit_row` emits) the
// row of one cell (null: a matrix position without a cell).
int uniistgr1(ProcedureContext* context, ClassCell* cell, StatGraphState* state, int emit_row);
// Rows of the box (`tail`: the last row so far) and values of one cell (`at`: the row to fill next).
int unistgidst(ProcedureContext* context, StatGraphState* state, int distribution, struct InsetEntry** tail);
int unistgiknl(ProcedureContext* context, StatGraphState* state, int kernel_index, struct InsetEntry** tail);
void unidistput(ProcedureContext* context, StatGraphState* state, ClassCell* cell, struct InsetEntry** at);
void uniknlput(ProcedureContext* context, StatGraphState* state, ClassCell* cell, int kernel_index, struct InsetEntry** at);
int unistgidat(ProcedureContext* context, StatGraphState* state, struct InsetEntry** tail);
int unidatarows(ProcedureContext* context, StatGraphState* state, struct InsetEntry** tail);
void unidataput(ProcedureContext* context, StatGraphState* state, struct InsetEntry** at);

// ---- OUTKERNEL= data sets: the kernel density estimates of each cell.

// The OUTKERNEL= data set of the current request.
int unioutk(ProcedureContext* context);
// The OUTKERNEL= observations of one cell's kernel curves over [low, high]; work holds the
// cell's distinct values, their frequencies and three kernel-grid arrays.
int unikcls(ProcedureContext* context, double* work, ClassCell* cell, double low, double high);

// ---- The fitted curves' report: the HistogramBins and fit tables of each request and cell,
// and the OUTHISTOGRAM= rows.

// The report of the current request and variable: title, CLASS headings and sections, the
// HistogramBins tables, the fit tables of every reportable curve and the OUTHISTOGRAM=
// rows. Always 0.
int unifit(ProcedureContext* context);
// One cell: its HistogramBins table, then its curves (or its rows without a curve).
void uniclass(ProcedureContext* context, ClassCell* cell, ValuePutter* writer, int level);
// One curve of a cell: its OUTHISTOGRAM= rows and, when reportable, its fit tables.
void unicurve(ProcedureContext* context, ClassCell* cell, CellBlock* block, int curve_index, ValuePutter* writer, int level);
// The observed percentile of the current variable in the cell (percent strictly between
// 0 and 100) by the step's percentile definition.
double uniopct(ProcedureContext* context, ClassCell* cell, double percent);
// The fit tables of curve `curve_index` of the cell, at heading level `level`.
void fitqds(ProcedureContext* context, int curve_index, ClassCell* cell, int level);
// The state of the fit tables (run pool); the step ends without memory for it.
FitTables* fit_tables_of(ProcedureContext* context);
// Table-row members by DistributionCode 0 to 7: publish and fill ParameterEstimates and,
// when due, GoodnessOfFit of the cell's current curve.
using FitRowMember = void (*)(ProcedureContext* context, ClassCell* cell);
void unintbl(ProcedureContext* context, ClassCell* cell);
void uniltbl(ProcedureContext* context, ClassCell* cell);
void unietbl(ProcedureContext* context, ClassCell* cell);
void uniwtbl(ProcedureContext* context, ClassCell* cell);
void unigtbl(ProcedureContext* context, ClassCell* cell);
void unibtbl(ProcedureContext* context, ClassCell* cell);
void univtbl(ProcedureContext* context, ClassCell* cell);
void uniutbl(ProcedureContext* context, ClassCell* cell);
extern const std::array<FitRowMember, 8> fit_row_members;
// The length of the ParameterEstimates Parameter column: the longest parameter label.
int parameter_label_length();
// The zqsig2 arguments over the present values, in row order: -max |v|, -min |v| and the
// resolution min t_k (t_1 = |v_1|, t_k = | |v_k| - t_(k-1) |); false when no value is present.
struct SignificantRange {
    bool any = false;
    double largest = 0, smallest = 0, resolution = 0, last = 0;
    void add(double value);  // a missing value is passed over
    bool get(double* x, double* y, double* resolution) const;
};
bool significant_range(const double* values, int count, double* x, double* y, double* resolution);
// Widens a column's width and decimals over one of its data values, as zfmtv does (from
// width 1 and 0 decimals); once a value cannot be shown in full with at most 9 decimals in
// 15 characters (a value of 2e-9, or 1.23456789e-5), the column goes to best fit (decimals
// 99), which keeps its digits in E notation, and stays there.
void widen_value_format(double value, int* width, int* decimals);

// OUTHISTOGRAM= rows of one cell: one per bin, with the curve's expected percents when a
// curve is given.
void unicmhg(ProcedureContext* context, PlotRequest* request, CellBlock* block, const CurveRecord* curve, ValuePutter* writer);

}  // namespace qel
