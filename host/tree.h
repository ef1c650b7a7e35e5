// Tree links: the first fields of every record the host's tree routines (and the numerical
// library's balanced tree) keep.
#pragma once
#include <cstdint>

namespace qel {

struct TreeLinks {
    void* left;   // after listing: the next record in ascending order
    void* right;  // after listing: null or a record further along (a hint for walks)
    std::int16_t balance;
    // the record's own, in what would be padding; the tree routines leave them alone
    std::uint16_t record_flags;
    std::int32_t payload;
};
static_assert(sizeof(TreeLinks) == 24);

}  // namespace qel
