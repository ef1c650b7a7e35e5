// Temporary definitions of routines whose subsystems are not built yet. Each says in the
// log that its feature is not available, raises the step's return code so the step is
// never reported as a success, and gives the failure its caller handles. Where a routine
// has nothing to do for a step (no statement of its kind), it does that nothing, which is
// its real result. The issue that builds a routine removes its definition here.
#include <cstring>

#include "common/connection.h"
#include "driver/neighbours.h"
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

// Plots are checked but not drawn yet. The note says so once per feature and step; the
// step's return code stays as it is, since every number the step prints is whole.
void not_drawn(ProcedureContext* context, int feature_bit, const char* feature)
{
    if (context->not_drawn_noted & (1u << feature_bit)) return;
    context->not_drawn_noted |= 1u << feature_bit;
    xpmlog(1, 22, feature);
}

}  // namespace

int unioutp(ProcedureContext* context, StatisticsRecord*)
{
    not_built(context, "The statistics spool");
    return 1;
}

// Q-Q plots are not handed to statistical graphics yet: they say so once.
void unistgqq(ProcedureContext* context, StatGraphState*) { not_drawn(context, 20, "Q-Q plots as statistical graphics"); }
void putqq(ProcedureContext*, StatGraphState*, ClassCell*) {}

}  // namespace qel
