// Small self-contained routines: automatic histogram bins, the field width and decimals
// that show a value to a number of significant digits, the form characters of
// line-printer plots, an ordering index of a value array, and a balanced (AVL) search
// tree with its byte-key comparator.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/tree.h"

namespace qel {

// Bins for the range of a and b (either order) and n observations: out[0] the first bin
// midpoint, out[1] the bin width; returns the number of bins.
int zhist(int n, double a, double b, double out[2]);

// Width and decimals that show x with `digits` significant digits within `limit`
// columns; decimals 99 (width = limit) when it does not fit. A missing x or 0 gives
// width 1, decimals 0.
void zpsig(double x, int digits, int limit, int* width, int* decimals);

// The same for two values sharing one format; *step = 10^(digits - decimals - 1), or 0
// with decimals 99.
void zpsig2(double x1, double x2, int digits, int limit, int* width, int* decimals, double* step);

// Indexes 0..n-1 ordered by ascending value (missing values first) into index[0..k);
// with skip_missing the missing values are left out. `index` holds 2n int32 (the second
// half is work space). Returns k.
int zrankl(const double* values, int n, std::int32_t* index, int skip_missing);

using SearchTreeCompare = int (*)(const void* new_node, const void* tree_node, int key_length, std::ptrdiff_t key_offset);

// Insert-or-find in the balanced tree with the root word *root. Nodes start with TreeLinks
// (left the smaller subtree, right the larger, balance -1, 0 or +1), the caller's data
// with the key follows. Keys compare by `compare` when given, else as key_length bytes
// (key_length > 0) or as doubles at key_offset.
// Returns the node found (the new one is not inserted) or the new node; null after an
// inconsistent comparison (internal-error print).
void* ztrebdf(void** root, void* node, int key_length, std::ptrdiff_t key_offset, SearchTreeCompare compare);

// Byte comparison of two nodes' keys: negative, 0 or positive.
int ztrecc(const void* a, const void* b, int key_length, std::ptrdiff_t key_offset);

}  // namespace qel
