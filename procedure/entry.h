// The procedure's main routine and what it owns: set-up, the histogram request driver and
// the INTERVALS match.
#pragma once
#include "records/context.h"

namespace qel {

void qelcapab();  // called by the host once per step; ends with xexit
int capinit(CapabilityContext* capability);
int caphini(ProcedureContext* context, int request_number);
int capmtch(CapabilityContext* capability);

}  // namespace qel
