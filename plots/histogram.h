// Histogram binning: the common bin scale of a HISTOGRAM or COMPHISTOGRAM request and the
// bin counts of every CLASS cell, kept in the cells' CellBlocks.
#pragma once
#include "driver/context.h"
#include "driver/plots.h"

namespace qel {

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

}  // namespace qel
