// The step's own outputs, made in driver/capab: the OUTPUT= data set and its statistics
// spool, and the legends of the capability plots.
#pragma once
#include "driver/context.h"

namespace qel {

int capgout(ProcedureContext* context);
int uniout(ProcedureContext* context, int slots);
int unioutp(ProcedureContext* context, StatisticsRecord* statistics);
int capglgi(ProcedureContext* context);
int capldrw(ProcedureContext* context);

}  // namespace qel
