// What the CDF, probability, Q-Q and P-P plot set-ups share: the request's distribution,
// the cells' curve records, the messages in their CLASS forms, the ORDER= test of an axis,
// the output section of a plot and the reference-line routines by distribution.
#pragma once
#include "driver/context.h"
#include "driver/plots.h"
#include "graphics/graphics.h"
#include "driver/cells.h"
#include "driver/curves.h"

namespace qel {

inline constexpr double largest_double = 1.7976931348623157e308;
inline constexpr double position_tolerance = 1.053671212772351e-8;

// The 17 default percent ticks of probability and Q-Q plots.
inline constexpr double default_percent_ticks[17] = {0.0001, 0.001, 0.01, 0.1, 1,  5,    10,    25,     50,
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
void cell_message(ProcedureContext* context, const PlotRequest* request, const ClassCell* cell, int plain, int one, int two,
                  bool name_twice, int catalog = 308);

// The standard deviation, minimum, maximum and N of the cell's current variable.
struct CellSummary {
    double std_dev, minimum, maximum, n;
};
CellSummary cell_summary(const ProcedureContext* context, const ClassCell* cell);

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
// "#VARNAME" replaced) or the catalog text 308/`label_number` with the ordinal; none with
// CONTENTS=''.
void* open_plot_section(ProcedureContext* context, const PlotRequest* request, const char* name, int label_number, int ordinal);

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
