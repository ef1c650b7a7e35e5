// The step's own outputs, made in procedure/: the OUTPUT= data set and its statistics
// spool, and the legends of the capability plots.
#pragma once
#include "records/context.h"

namespace qel {

int capgout(ProcedureContext* context);
int uniout(ProcedureContext* context, int slots);
int unioutp(ProcedureContext* context, StatisticsRecord* statistics);
// The univariate procedure's filling of the OUTPUT row of the current analysis variable
// from the statistics record; positions the record does not hold keep their values. The
// capability step fills its row from the capability vector instead.
void uniouts(ProcedureContext* context, const StatisticsRecord* statistics, double* row);
int capglgi(ProcedureContext* context);
int capldrw(ProcedureContext* context);

}  // namespace qel
