// Data input of a BY group into per-cell value trees.
#pragma once
#include "records/context.h"

namespace qel {

// What a read of the current BY group gave.
enum class GroupRead {
    complete,    // the pass is complete
    unusable,    // the group cannot be used (message written, or the cells could not be ordered)
    narrowed,    // the pass is narrowed to one variable, for want of memory for the others
    empty,       // the group is empty (message written)
    no_storage,  // a block of results could not be had (memory message written): the step ends
};

// Reads one pass over the current BY group and gives every cell and variable its
// CapabilityResults.
GroupRead capin(ProcedureContext* context);

// Copies N, NOBS and NMISS into `results` and gives it its confidence-limit blocks; false
// after the memory message.
bool capwork(ProcedureContext* context, VariableWorkRecord* record, CapabilityResults* results);

// The reader: one pass over the current BY group (the pass's variables are those from
// context->pass_first, context->pass_count of them); never no_storage. The math-error
// handler is installed only while it runs.
GroupRead uniin(ProcedureContext* context);

// At the end of the step: the note of the observations the CLASS statement's grouping left
// out because a CLASS value was missing (without MISSING for it), when there were any.
void class_missing_note(ProcedureContext* context);

// The math-error callback of the reader: resumes the read at its recovery point for the
// overflow codes 3 and 12, and aborts the task otherwise.
int unimth(int error_code);

}  // namespace qel
