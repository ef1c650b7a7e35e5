// Balanced trees of module records: insert-or-find while data are read, then one pass
// that turns the tree into an ascending list. The records start with TreeLinks. Until the
// listing the root word is the host's: callers keep it and hand it back (a large tree of
// double keys is then a hash index of the step's memory, not a record).
#pragma once
#include <cstddef>

#include "host/host.h"

namespace qelhost {

// Gives the record already in the tree with a key equal to `node`'s (compared as
// qel::compare_keys does, `key_length` at `key_offset`), or inserts `node` and gives it.
void* host_ztrebld(void** root, void* node, int key_length, std::ptrdiff_t key_offset);

// Turns the tree into a list in ascending key order, linked through each record's first
// word; the root word then points to the first record. The second word of a listed record
// is null or points to a record further along the list (a hint for walks, nothing more).
void host_ztrelst(void** root);

}  // namespace qelhost
