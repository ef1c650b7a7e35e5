// Per-cell computation of the current analysis variable and the capability inset values.
#pragma once
#include "procedure/reader.h"
#include "records/context.h"

namespace qel {

// Runs the statistics of every cell of every CLASS grouping for the current variable and
// saves them in the cells' work records. `read` is the reader's result for the pass
// (complete, or narrowed: the variable was not read completely). 0, or 1016 without
// storage for a cell-value buffer.
int capclass(ProcedureContext* context, GroupRead read);

// The statistics of one cell (null: the main grouping without CLASS variables) for the
// variable at pass position `position`, its OUTPUT row part and its OUTTABLE= observation.
int capcomp(ProcedureContext* context, ClassDescriptor* descriptor, ClassCell* cell, GroupRead read, int position);

// The printed report of the variable and cell analysed last (the first grouping's cells):
// the heading on a new page, the statistics tables, the capability tables, then the
// missing values and the frequencies as they apply. Always 0.
int capprt(ProcedureContext* context, StatisticsRecord* statistics, CapabilityResults* results);

// Value and availability of capability inset code `code` (64 to 88) for a cell: 0
// available, 1 not; *value is stored in every case.
int capitst(ProcedureContext* context, CellBlock* block, VariableWorkRecord* record, int code, double* value);

// CapabilityResults index of each inset code (codes 64 to 88; -1 below).
extern const std::int16_t statnum[89];

}  // namespace qel
