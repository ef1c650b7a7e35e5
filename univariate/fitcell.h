// What the curve routines of this folder share: the cell block, work record and curve of
// the current plot request, analysis variable and cell, and the CLASS-variable forms of
// their messages.
#pragma once
#include <cmath>

#include "host/machine.h"
#include "driver/context.h"
#include "driver/plots.h"
#include "driver/records.h"
#include "driver/curves.h"

namespace qel {

inline constexpr double double_epsilon = unit_roundoff;
inline constexpr double largest_exponent = 709.782712893384;      // ln of the largest double
inline constexpr double smallest_exponent = -708.3964185;         // ln of the smallest normal double
inline constexpr double inverse_root_two_pi = 0.3989422804014327;

inline int current_variable(const ProcedureContext* context) { return context->pass_first + context->current_position; }

// The CellBlock of `request` for the current variable in `cell`, or null.
inline CellBlock* request_block(const ProcedureContext* context, const PlotRequest* request, const ClassCell* cell)
{
    if (request == nullptr || cell == nullptr || cell->cell_blocks == nullptr) return nullptr;
    const int position = plot_request_index(request, current_variable(context));
    const int index = request->first_cell_block + position;
    if (position < 0 || index < 0 || index >= context->cell_blocks_per_cell) return nullptr;
    return &cell->cell_blocks[index];
}

// The key cell's block: it carries the request's common bin layout.
inline CellBlock* key_block(const ProcedureContext* context, const PlotRequest* request, const ClassCell* cell)
{
    const ClassDescriptor* d = request ? request->class_descriptor : nullptr;
    const ClassCell* key = d && d->key_cell ? d->key_cell : cell;
    CellBlock* block = request_block(context, request, key);
    return block ? block : request_block(context, request, cell);
}

inline VariableWorkRecord* cell_record(const ProcedureContext* context, const ClassCell* cell)
{
    if (cell == nullptr || cell->records == nullptr) return nullptr;
    return &cell->records[current_variable(context)];
}

inline CurveRecord* current_curve(CellBlock* block)
{
    if (block == nullptr || block->curves == nullptr || block->current_curve < 0 || block->current_curve >= block->curve_count)
        return nullptr;
    return &block->curves[block->current_curve];
}

// Work-record statistics in the order the per-cell step saves them.
inline double cell_mean(const VariableWorkRecord* r) { return r->saved_statistics[0]; }
inline double cell_std(const VariableWorkRecord* r) { return r->saved_statistics[1]; }
inline double cell_minimum(const VariableWorkRecord* r) { return r->saved_statistics[2]; }
inline double cell_maximum(const VariableWorkRecord* r) { return r->saved_statistics[3]; }
inline double cell_qrange(const VariableWorkRecord* r) { return r->saved_statistics[4]; }
// The per-variable summary block: skewness, excess kurtosis, range.
inline double cell_summary(const VariableWorkRecord* r, int slot)
{
    return r->result_block ? r->result_block->statistics[slot] : missing_value;
}
inline double cell_skewness(const VariableWorkRecord* r) { return cell_summary(r, 3); }
inline double cell_kurtosis(const VariableWorkRecord* r) { return cell_summary(r, 4); }
inline double cell_range(const VariableWorkRecord* r)
{
    const double range = cell_summary(r, 6);
    return is_missing(range) ? cell_maximum(r) - cell_minimum(r) : range;
}

inline MessageText current_variable_name(const ProcedureContext* context)
{
    const VariableNameRecord& name = context->variable_names[current_variable(context)];
    return {name.text, name.length};
}

// The CLASS variables of the request and the cell's levels: variable 1 with the first-level
// value, variable 2 with the cell's own value.
struct CellLevels {
    int count = 0;
    MessageText names[2]{};
    MessageText values[2]{};
};

inline CellLevels cell_levels(const PlotRequest* request, const ClassCell* cell)
{
    CellLevels levels;
    const ClassDescriptor* d = request ? request->class_descriptor : nullptr;
    if (d == nullptr || cell == nullptr || d->variable_count <= 0) return levels;
    levels.count = d->variable_count > 2 ? 2 : d->variable_count;
    const ClassCell* first = levels.count == 2 && cell->second_level ? cell->second_level : cell;
    const ClassCell* cells[2] = {levels.count == 2 ? first : cell, cell};
    for (int k = 0; k < levels.count; ++k) {
        levels.names[k] = {d->names[k].text, d->names[k].length};
        const ClassCell* c = cells[k];
        int length = c->text_length;
        while (length > 0 && c->text[length - 1] == ' ') --length;
        levels.values[k] = {c->text, length};
    }
    return levels;
}

}  // namespace qel
