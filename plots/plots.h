// What the other rooms call of the plot requests' set-up: the order of the CLASS cells and
// the comparative cell matrix, the histograms' binning, and each plot's set-up.
#pragma once
#include "graphics/graphics.h"
#include "host/machine.h"
#include "host/message_id.h"
#include "records/cells.h"
#include "records/context.h"
#include "records/curves.h"
#include "records/plots.h"

namespace qel {

// ---- The order of the CLASS cells, the key cell and the comparative cell matrix.

// Orders a descriptor's cells after the first pass of the reader: turns the balanced tree
// at descriptor->cell_tree (and each first-level cell's second-level tree) into lists at
// descriptor->first_cell ordered by the ORDER= codes, gives every first-level cell the same
// order of second-level values, sets the cell counts (cell_counts[0] first-level cells,
// cell_counts[1] distinct second-level values, 1 with one CLASS variable) and picks the key
// cell from the KEYLEVEL= values. After it, a second-level cell's second_level points at
// its first-level cell. 0, or 1 when storage fails.
int unickey(ProcedureContext* context, ClassDescriptor* descriptor);

// Copies into `cell` the order key of the entry of the distinct-value list `distinct`
// (linked through links.left) whose formatted value equals the cell's.
void unicval(ClassCell* distinct, ClassCell* cell);

// Once per BY group, after the cells are ordered: moves each plot request's key cell to
// the front (unless NOKEYMOVE) and builds its descriptor's comparative cell matrix. 0;
// 1016 when storage fails (after the memory message); 1012 when a tree cannot be built.
int unicmh3(ProcedureContext* context);

// ---- Histogram binning: the common bin scale of a HISTOGRAM or COMPHISTOGRAM request and the
// bin counts of every CLASS cell, kept in the cells' CellBlocks.

// How a request bins a variable (PlotRequest::bin_method, current_method).
enum BinningMethod : std::int32_t { bins_given = 0, bins_key = 1, bins_uniform = 2, bins_old = 3, bins_sturges = 4 };

// Bins every histogram request's cells for the current variable. 0; 1012 when a
// line-printer histogram fits no scale; 1016 when counts cannot be stored.
// The request's curves of one DistributionCode (0 to 9; 8, the two-parameter Weibull, has none).
int curves_of_code(const PlotRequest* request, int code);
int unimerg(ProcedureContext* context);
// Per-cell set-up; for the key cell of methods 0 and 1 also the common scale.
void unicmhb(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
// The common scale over all cells (methods 2 to 4).
void unicmhu(ProcedureContext* context, PlotRequest* request);
// Fits the scale to the listing's line size (LINEPRINTER, no CLASS). 0 fits or rescaled,
// 1 no scale fits.
int unicmhl(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
// Widens the common scale in `key` to cover `cell`'s data and limits. 0; 2 or 3 when
// covering the data or the limits needs more bins than the limit.
int unicmha(PlotRequest* request, CellBlock* key, CellBlock* cell);
// The request's observation total over the cells of the current variable.
void unicmhn(ProcedureContext* context, PlotRequest* request);
// Counts a cell's values into its span of the common scale. 0 or 1016.
int unicmhf(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
// Automatic end-point scale for n values over [a, b]: out[0] the first end point, out[1]
// the width; returns the number of bins.
int zhist2(double n, double a, double b, double out[2]);

// The axes and curve records of the current request and variable (after the binning): the
// curve arrays, the horizontal axis (kernel room, odd point count), the fits and the
// vertical axis, in the key cell's CellBlock. 0; 1008 no data in any cell; 1016 no memory
// for a curve array; else the kernel set-up's failure.
int unicmh4(ProcedureContext* context);
// Sets up the cell's kernel curves and widens the horizontal axis to their extent,
// counting the bins added below and above. 0 or the kernel set-up's failure.
int unixaxs(ProcedureContext* context, PlotRequest* request, ClassCell* cell, int* below, int* above);
// Fits the cell's curves and widens [*vmin, *vmax] to its bars and curves.
void uniyaxs(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double* vmin, double* vmax);
// The warning that distribution `code` could not be fitted to the cell, worded by the
// current request's plot kind.
void uninoest(ProcedureContext* context, ClassCell* cell, int code);

// The points (x, density pairs in data units) of fitted curve `curve_index` of the cell
// over [low, high] on the histogram's vertical scale, cut at the top of the vertical axis.
// *count: in the capacity in points, out the points written. 1 when statistical graphics
// raised the cap to the density at low, else 0.
int unigden(ProcedureContext* context, ClassCell* cell, double points[], double low, double high, int* count, int curve_index);
// The points of kernel density curve `kernel` of the cell over [low, high] (within the
// cell's kernel extent): the grid densities times the vertical-scale multiplier, the two
// ends interpolated, at most 513 points. work: the cell's n distinct values, their n
// frequencies, then room for 3G doubles. points may be null. 0, or -1 when the kernel
// library fails.
int unikdf(ProcedureContext* context, ClassCell* cell, double work[], double points[], double low, double high, int* count,
           CurveRecord* kernel);

// Draws the cell's ready fitted and kernel curves into the current histogram panel (FILL
// areas, continuation along the axis line). 0; 1 when a drawing call or the kernel library
// fails or the kernel work array cannot be had.
int unicmh5(ProcedureContext* context, ClassCell* cell);

// The largest bin count of a request: 100000, or 2147483646 with NOBINLIMIT.
int histogram_bin_limit(const PlotRequest* request);

// ---- What the CDF, probability, Q-Q and P-P plot set-ups share: the request's distribution,
// the cells' curve records, the messages in their CLASS forms, the ORDER= test of an axis,
// the output section of a plot and the reference-line routines by distribution.

inline constexpr double position_tolerance = 1.053671212772351e-8;

// The 17 default percent ticks of probability and Q-Q plots.
inline constexpr double default_percent_ticks[17] = {0.0001, 0.001, 0.01, 0.1, 1,    5,     10,     25,     50,
                                                     75,     90,    95,   99,  99.9, 99.99, 99.999, 99.9999};

// The DistributionCode a CDF, probability, Q-Q or P-P statement asks for: the first of
// NORMAL, LOGNORMAL, EXPONENTIAL, WEIBULL, GAMMA, BETA, SB, SU (then WEIBULL2 when
// `with_weibull2`); `none` when the statement names none.
int requested_distribution(const StatementNode* statement, bool with_weibull2, int none);

// A zero-filled curve record from the run pool made the cell's only curve, of `code`, its
// parameters missing. Null (after the memory message) when there is no storage.
CurveRecord* single_curve(ProcedureContext* context, CellBlock* block, int code);

// Marks the cell's curve of `code` fitted: the cell's and the request's flags, the count.
void mark_fitted(PlotRequest* request, CellBlock* block, int code);

// Writes a cell message in the form for the request's CLASS variables: `plain` with the
// variable name (twice with `name_twice`), `one` with CLASS variable 1 and its value and
// the variable name, `two` with both CLASS variables and values and the variable name.
void cell_message(ProcedureContext* context, const PlotRequest* request, const ClassCell* cell, MessageNumber<308> plain,
                  MessageNumber<308> one, MessageNumber<308> two, bool name_twice);
void cell_message(ProcedureContext* context, const PlotRequest* request, const ClassCell* cell, MessageNumber<189> plain,
                  MessageNumber<189> one, MessageNumber<189> two, bool name_twice);

// The standard deviation, minimum, maximum and N of the cell's current variable.
struct CellSummary {
    double std_dev, minimum, maximum, n;
};
CellSummary cell_summary(const ProcedureContext* context, const ClassCell* cell);
// Whether a cell's values are all equal, told from its minimum and maximum: a standard
// deviation that overflowed (values of +-1e300) says nothing about the spread. Without a
// minimum and maximum (no values) the standard deviation decides, as missing or 0.
bool values_all_equal(double minimum, double maximum, double std_dev);
inline bool values_all_equal(const CellSummary& s) { return values_all_equal(s.minimum, s.maximum, s.std_dev); }

// A stored axis's ORDER= values tested against [low, high]: accepted when there are at
// least two values, the first not above low and the last not below high (with the
// position tolerance; a comparison with a NaN accepts). Refused: 189/316 with the option
// name and the range, then 308/495.
struct AxisOrder {
    double first, last, step;
    int count;
};
bool order_accepted(const AxisDefinition& axis, const char* option, double low, double high, AxisOrder* order);

// Opens the plot's output section ("CDFPlot", "ProbPlot", ...) labelled by CONTENTS= (its
// "#VARNAME" replaced) or the message `label` with the ordinal; none with CONTENTS=''.
void* open_plot_section(ProcedureContext* context, const PlotRequest* request, const char* name, MessageNumber<308> label, int ordinal);

// The drawing path of one plot: statistical graphics, device graphics (the chart's result)
// or, in the capability procedure, the character-cell hook; 0 when none draws.
int draw_plot(ProcedureContext* context, int hook);

// ---- reference lines and quantile ranges by distribution (probability and Q-Q plots) ----
// The line routine sets the cell's line from given or estimated parameters and may set the
// list counts to 1: 0, or the estimator's nonzero result (the not-fitted warning written).
using LineRoutine = int (*)(ProcedureContext* context, ClassCell* cell, CellBlock* block, int* first_count, int* second_count);
// The range routine sets the shape values of plot (i, j), re-estimates where needed, turns
// the line for ROTATE and, in the key cell, gives the quantiles of the two probabilities
// in [*lo, *hi] (other cells set them to +/- the largest double). 0, or nonzero when a
// quantile or re-estimate failed or (two-parameter Weibull) the threshold is not below
// the data.
using RangeRoutine = int (*)(ProcedureContext* context, ClassCell* cell, CellBlock* block, int i, int j, double first_probability,
                             double last_probability, double* lo, double* hi);
struct ReferenceLineRoutines {
    LineRoutine line;
    RangeRoutine range;
};
// By DistributionCode 0 to 8.
ReferenceLineRoutines reference_line_routines(int code);
// The number of plots of each shape list of the statement's distribution (1 when it has
// none; the two-parameter Weibull's first count is the number of THETA= values, at least 1).
void shape_list_counts(const StatementNode* statement, int code, int* first_count, int* second_count);

int uninrm1(ProcedureContext*, ClassCell*, CellBlock*, int*, int*);
int unilog1(ProcedureContext*, ClassCell*, CellBlock*, int*, int*);
int uniexp1(ProcedureContext*, ClassCell*, CellBlock*, int*, int*);
int uniwbl1(ProcedureContext*, ClassCell*, CellBlock*, int*, int*);
int unigam1(ProcedureContext*, ClassCell*, CellBlock*, int*, int*);
int unibet1(ProcedureContext*, ClassCell*, CellBlock*, int*, int*);
int unisb1(ProcedureContext*, ClassCell*, CellBlock*, int*, int*);
int unisu1(ProcedureContext*, ClassCell*, CellBlock*, int*, int*);
int uniw21(ProcedureContext*, ClassCell*, CellBlock*, int*, int*);
int uninrm2(ProcedureContext*, ClassCell*, CellBlock*, int, int, double, double, double*, double*);
int unilog2(ProcedureContext*, ClassCell*, CellBlock*, int, int, double, double, double*, double*);
int uniexp2(ProcedureContext*, ClassCell*, CellBlock*, int, int, double, double, double*, double*);
int uniwbl2(ProcedureContext*, ClassCell*, CellBlock*, int, int, double, double, double*, double*);
int unigam2(ProcedureContext*, ClassCell*, CellBlock*, int, int, double, double, double*, double*);
int unibet2(ProcedureContext*, ClassCell*, CellBlock*, int, int, double, double, double*, double*);
int unisb2(ProcedureContext*, ClassCell*, CellBlock*, int, int, double, double, double*, double*);
int unisu2(ProcedureContext*, ClassCell*, CellBlock*, int, int, double, double, double*, double*);
int uniw22(ProcedureContext*, ClassCell*, CellBlock*, int, int, double, double, double*, double*);

// The set-ups (the procedure's main loop calls them once per statement and variable),
// and their per-cell checks and fits: 0 usable, else nonzero.
int unicdf(ProcedureContext* context, ClassCell* cell, CellBlock* block);
int unipp(ProcedureContext* context, ClassCell* cell, CellBlock* block);
int unicini(ProcedureContext* context, int ordinal);
int unipini(ProcedureContext* context, int ordinal);
int uniqini(ProcedureContext* context, int ordinal);
int unizini(ProcedureContext* context, int ordinal);

}  // namespace qel
