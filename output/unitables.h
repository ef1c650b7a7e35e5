// The univariate report tables: their definitions (made once per run) and the routines
// that publish and fill them for every analysis variable and CLASS cell.
#pragma once
#include "driver/context.h"
#include "driver/statrecord.h"
#include "driver/outcall.h"

namespace qel {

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

// The univariate part of the capability print of one variable and cell: the heading, a
// new page, then the statistics, missing-value and frequency tables as they apply. The
// capability tables (capprt) follow and end the report block.
int uniprint(ProcedureContext* context, StatisticsRecord* statistics);

// The HistogramBins table of the cell for the current request and variable: the observed
// percent of every bin over the cell's N plus missing values.
void unimpct(ProcedureContext* context, ClassCell* cell);

}  // namespace qel
