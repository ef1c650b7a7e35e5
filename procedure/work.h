// Work records, value nodes and CLASS cells of a BY group.
#pragma once
#include <cstddef>

#include "records/context.h"

namespace qel {

// A tree node (with its ValueWeights under WEIGHT) for variable `variable` from the
// variable's node blocks, or null. When storage runs short the pass gives up its last
// variables (their pools are deleted) before this gives up.
ValueTreeNode* newnode(ProcedureContext* context, int variable, std::size_t node_size);
// Up to `wanted` of the nodes left in the variable's current block, taken at once (WEIGHT
// not given: they have no weights); 0 when the block is full (newnode then takes the next).
std::int32_t take_node_run(ProcedureContext* context, int variable, std::int32_t wanted, ValueTreeNode** first);
// One block of `count` list nodes without weights from the variable's pool, outside its
// tree node blocks, not cleared; null when it cannot be had (nothing is given up for it).
ValueNode* take_node_block(ProcedureContext* context, int variable, std::int32_t count);
// Gives back the variable's tree nodes (every record's trees must be lists by then) and
// leaves its node blocks empty, as at the start of a read.
void free_tree_nodes(ProcedureContext* context, int variable);

// A ClassCell of `descriptor` from the BY-group pool, with its OUTPUT values, CellBlocks and
// work records, or null; may give up the pass's last variables like newnode.
ClassCell* newcls(ProcedureContext* context, ClassDescriptor* descriptor);

// One VariableWorkRecord per analysis variable with its side arrays, reset; null after
// the memory message when a request fails.
VariableWorkRecord* uniwptr(ProcedureContext* context, MemoryPool* pool);

// Resets one record: sums, counts and trees empty, the extremes lists empty.
void uniwini(ProcedureContext* context, VariableWorkRecord* record);

// Gives back an array made by uniwptr with its side arrays (the result blocks stay).
void uniwfre(ProcedureContext* context, MemoryPool* pool, VariableWorkRecord* records);

// Turns variable `variable`'s trees into ascending lists in every record of the
// descriptor and gives the largest number of distinct values over its cells; -1 after
// the memory message when a list's block cannot be had.
int unilink(ProcedureContext* context, ClassDescriptor* descriptor, int variable);

// Turns a record's trees into ascending lists, each in one block of list nodes from
// `pool`; gives and stores the number of distinct nonmissing values. A list made from
// gathered keys keeps the count it was made with. -1, with the size of the block in
// *failed_bytes, when a block cannot be had (the tree nodes stay where they are).
int uninux(VariableWorkRecord* record, MemoryPool* pool, std::size_t* failed_bytes = nullptr);

// Calls `visit` for every cell of a descriptor that holds records, in list order (with
// two CLASS variables, each first-level cell's second-level cells). Only after the cells
// have been ordered into lists.
template <class F>
void for_each_record_cell(ClassDescriptor* descriptor, F visit)
{
    for (ClassCell* cell = descriptor->first_cell; cell; cell = static_cast<ClassCell*>(cell->links.left)) {
        if (descriptor->variable_count == 2) {
            for (ClassCell* second = cell->second_level; second; second = static_cast<ClassCell*>(second->links.left))
                if (second->records) visit(second);
        } else if (cell->records) {
            visit(cell);
        }
    }
}

}  // namespace qel
