// What the histogram routines share: the current variable, a request's
// CellBlock in a cell, the cell's work record and the walk over the counted cells.
#pragma once
#include "records/context.h"
#include "records/plots.h"

namespace qel {

// Places a cell's values (formatted and raw texts, the value) into the grouping's fields
// of `level`, making it the grouping's current level.
void make_level_current(ClassDescriptor* d, ClassCell* cell, int level);

inline int binning_variable(const ProcedureContext* context) { return context->pass_first + context->current_position; }

inline CellBlock* block_of(const ProcedureContext* context, const PlotRequest* request, const ClassCell* cell)
{
    if (cell == nullptr || cell->cell_blocks == nullptr) return nullptr;
    const int position = plot_request_index(request, binning_variable(context));
    const int index = request->first_cell_block + position;
    if (position < 0 || index < 0 || index >= context->cell_blocks_per_cell) return nullptr;
    return &cell->cell_blocks[index];
}

inline CellBlock* key_block_of(const ProcedureContext* context, const PlotRequest* request)
{
    const ClassDescriptor* d = request->class_descriptor;
    return d ? block_of(context, request, d->key_cell) : nullptr;
}

inline VariableWorkRecord* record_of(const ProcedureContext* context, const ClassCell* cell)
{
    if (cell == nullptr || cell->records == nullptr) return nullptr;
    return &cell->records[binning_variable(context)];
}

inline ClassCell* next_cell(const ClassCell* cell) { return static_cast<ClassCell*>(cell->links.left); }

// Calls visit(cell) for every counted cell of the grouping: the first-level cells with at
// most one CLASS variable, the second-level cells with two.
template <class F>
void for_each_cell(const ClassDescriptor* d, F visit)
{
    if (d == nullptr) return;
    for (ClassCell* cell = d->first_cell; cell; cell = next_cell(cell)) {
        if (d->variable_count == 2) {
            for (ClassCell* second = cell->second_level; second; second = next_cell(second)) visit(second);
        } else {
            visit(cell);
        }
    }
}

inline MessageText variable_name_of(const ProcedureContext* context)
{
    const VariableNameRecord& name = context->variable_names[binning_variable(context)];
    return {name.text, name.length};
}

}  // namespace qel
