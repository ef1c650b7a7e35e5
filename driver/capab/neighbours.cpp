// Temporary definitions of routines whose subsystems are not built yet. Each says in the
// log that its feature is not available, raises the step's return code so the step is
// never reported as a success, and gives the failure its caller handles. Where a routine
// has nothing to do for a step (no statement of its kind), it does that nothing, which is
// its real result. The issue that builds a routine removes its definition here.
#include <cstring>

#include "common/connection.h"
#include "driver/outputs.h"
#include "driver/plots.h"
#include "output/statgraphs.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

constexpr int not_built_code = 1012;

void not_built(ProcedureContext* context, const char* feature)
{
    xpmlog(1, 21, feature);
    if (context) raise_return_code(context, not_built_code);
}

}  // namespace

int unioutp(ProcedureContext* context, StatisticsRecord*)
{
    not_built(context, "The statistics spool");
    return 1;
}

}  // namespace qel
