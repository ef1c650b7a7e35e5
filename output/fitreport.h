// The fitted curves' report: the HistogramBins and fit tables of each request and cell,
// and the OUTHISTOGRAM= rows.
#pragma once
#include <array>

#include "driver/context.h"
#include "driver/outvars.h"
#include "univariate/fitcell.h"
#include "univariate/univariate.h"

namespace qel {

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

// OUTHISTOGRAM= rows of one cell: one per bin, with the curve's expected percents when a
// curve is given.
void unicmhg(ProcedureContext* context, PlotRequest* request, CellBlock* block, const CurveRecord* curve, ValuePutter* writer);

}  // namespace qel
