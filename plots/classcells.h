// The order of the CLASS cells, the key cell and the comparative cell matrix.
#pragma once
#include "driver/context.h"

namespace qel {

// Orders a descriptor's cells after the first pass of the reader: turns the balanced tree
// at descriptor->cell_tree (and each first-level cell's second-level tree) into lists at
// descriptor->first_cell ordered by the ORDER= codes, gives every first-level cell the same
// order of second-level values, sets the cell counts (cell_counts[0] first-level cells,
// cell_counts[1] distinct second-level values, 1 with one CLASS variable) and picks the key
// cell from the KEYLEVEL= values. After it, a second-level cell's second_level points at
// its first-level cell. 0, or 1 when storage fails.
int unickey(ProcedureContext* context, ClassDescriptor* descriptor);

// Copies into `cell` the order key of the entry of the distinct-value list `distinct`
// (linked through links.left) whose formatted value equals the cell's.
void unicval(ClassCell* distinct, ClassCell* cell);

// Once per BY group, after the cells are ordered: moves each plot request's key cell to
// the front (unless NOKEYMOVE) and builds its descriptor's comparative cell matrix. 0;
// 1016 when storage fails (after the memory message); 1012 when a tree cannot be built.
int unicmh3(ProcedureContext* context);

}  // namespace qel
