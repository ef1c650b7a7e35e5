// Checks of the capability statements and options at set-up: PROC options, INTERVALS,
// SPEC and COMPHISTOGRAM statements.
#pragma once
#include "records/context.h"

namespace qel {

struct PlotRequest;

// 0, 1 (the annotate module could not be installed), 1012 (a statement error), 1016 (no memory) or 3000 (a second SPEC statement).
int capstmt(CapabilityContext* capability);
// One INTERVALS statement: 0 or 1.
int capichk(CapabilityContext* capability, StatementNode* statement);
// The SPEC statement (capability->spec_statement): 0 or 1.
int capschk(CapabilityContext* capability);
// One COMPHISTOGRAM request: 0 or 1.
int capcmp0(CapabilityContext* capability, PlotRequest* request);

}  // namespace qel
