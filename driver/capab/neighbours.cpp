// Temporary definitions of routines whose subsystems are not built yet. Each says in the
// log that its feature is not available, raises the step's return code so the step is
// never reported as a success, and gives the failure its caller handles. Where a routine
// has nothing to do for a step (no statement of its kind), it does that nothing, which is
// its real result. The issue that builds a routine removes its definition here.
#include <cstring>

#include "driver/connection.h"
#include "driver/neighbours.h"

namespace qel {

namespace {

constexpr int not_built_code = 1012;

void not_built(ProcedureContext* context, const char* feature)
{
    xpmlog(1, 21, feature);
    if (context) raise_return_code(context, not_built_code);
}

ProcedureContext* procedure_of(CapabilityContext* capability) { return capability ? capability->procedure : nullptr; }

// Statements whose keyword starts with `prefix`.
bool has_statement(ProcedureContext* context, const char* prefix)
{
    std::size_t n = std::strlen(prefix);
    for (StatementNode* s = context->statements; s; s = s->next)
        if (std::strncmp(s->keyword, prefix, n) == 0) return true;
    return false;
}

bool has_plot_statements(ProcedureContext* context)
{
    for (const char* prefix : {"HIST", "COMP", "CDF", "PP", "PROB", "QQ", "INSET"})
        if (has_statement(context, prefix)) return true;
    return false;
}

}  // namespace

int unifit(ProcedureContext* context)
{
    not_built(context, "Fitted distributions");
    return 1016;
}

int capival(CapabilityContext* capability, int)
{
    not_built(procedure_of(capability), "The INTERVALS statement");
    return 1;
}

int capfit(CapabilityContext* capability)
{
    not_built(procedure_of(capability), "Capability of fitted distributions");
    return 1016;
}

int capgof(CapabilityContext* capability)
{
    not_built(procedure_of(capability), "Goodness-of-fit tests of fitted curves");
    return 1016;
}

int unioutp(ProcedureContext* context, StatisticsRecord*)
{
    not_built(context, "The statistics spool");
    return 1;
}

int unioutk(ProcedureContext* context)
{
    not_built(context, "The OUTKERNEL= data set");
    return 1016;
}

int unistgr(ProcedureContext* context)
{
    not_built(context, "Statistical graphics");
    return 1;
}

int unigcht(ProcedureContext* context)
{
    not_built(context, "Device graphics");
    return 1016;
}

int ggstop() { return 0; }

int unicini(ProcedureContext* context, int)
{
    not_built(context, "The CDFPLOT statement");
    return 1016;
}

int unipini(ProcedureContext* context, int)
{
    not_built(context, "The PROBPLOT statement");
    return 1016;
}

int uniqini(ProcedureContext* context, int)
{
    not_built(context, "The QQPLOT statement");
    return 1016;
}

int unizini(ProcedureContext* context, int)
{
    not_built(context, "The PPPLOT statement");
    return 1016;
}

int unicmh4(ProcedureContext* context)
{
    not_built(context, "Histogram axes and curves");
    return 1016;
}

int unimerg(ProcedureContext* context)
{
    if (context->plot_counts[0] == 0 && context->plot_counts[6] == 0) return 0;  // no histograms
    not_built(context, "Histogram binning");
    return 1;
}

int capglgi(ProcedureContext* context)
{
    not_built(context, "Capability plot legends");
    return 1;
}

int capldrw(ProcedureContext* context)
{
    not_built(context, "Capability plot legends");
    return 1;
}

void caphpr(CapabilityContext* capability) { not_built(procedure_of(capability), "Line-printer histograms"); }

int capcpr(ProcedureContext* context)
{
    not_built(context, "Line-printer CDF plots");
    return 1;
}

int capppr(ProcedureContext* context)
{
    not_built(context, "Line-printer probability plots");
    return 1;
}

int capqpr(ProcedureContext* context)
{
    not_built(context, "Line-printer Q-Q plots");
    return 1;
}

int capzpr(ProcedureContext* context)
{
    not_built(context, "Line-printer P-P plots");
    return 1;
}

int unistmt(ProcedureContext* context)
{
    if (!has_plot_statements(context)) return 0;  // no plot requests to make
    not_built(context, "Plot statements");
    return not_built_code;
}

}  // namespace qel
