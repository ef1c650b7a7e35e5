// The capability output destinations prepared once per step: the OUTFIT= data sets of the
// histogram requests, the OUTINTERVALS= data sets of the INTERVALS statements, the utility
// file of per-variable summaries for the OUTPUT statements, and the OUTTABLE= data set.
#include <cstring>

#include "capability/capability.h"
#include "common/connection.h"
#include "records/context.h"
#include "records/statements.h"
#include "capability_slots.h"

namespace qel {

ValuePutter* capotab(CapabilityContext* capability);  // the OUTTABLE= layout
bool outtable_names_clash(CapabilityContext* capability);

int capxvpi(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    bool output_statement = false;
    for (StatementNode* s = context->statements; s; s = s->next) {
        if (std::strncmp(s->keyword, "OUTPUT  ", 8) == 0) output_statement = true;
    }
    if (capxvpi_outfit(capability) != 0) return 1;
    if (capxvpi_intervals(capability) != 0) return 1;
    if (output_statement) {
        // per-variable summaries for the OUTPUT statements: a private scratch file of the step
        auto* file = static_cast<UtilityFile*>(vmalcp_handler(capability->pools[0], sizeof(UtilityFile), module_request | pool_zero_fill));
        if (file == nullptr) {
            xmemmsg(sizeof(UtilityFile));
            return 1;
        }
        std::memset(file->library, ' ', sizeof file->library);
        std::memset(file->member, ' ', sizeof file->member);
        std::memcpy(file->member, "STATS", 5);
        std::memcpy(file->type, "UTILITY ", 8);
        if (xcopen(file, 0) != 0) {
            xpmlog(msg::capability::scratch_file_output_statements);
            return 1;
        }
        capability->statistics_file = file;
    }
    if (context->statements->options[slot::proc::outtable].given) {
        // A name clash fails the step; without a putter for another reason (BY variables
        // that cannot be defined) the step runs without it.
        if (outtable_names_clash(capability)) return 1;
        context->outtable_given = 1;
        context->outtable_putter = capotab(capability);
    }
    return 0;
}

}  // namespace qel
