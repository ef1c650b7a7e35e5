// Sorting of the reader's gathered keys: doubles mapped to unsigned numbers in value order,
// each with or without a count that moves with it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qel {

// Sorts n keys in place by insertion, giving up (false) after `most_moves` moves; with
// counts, each key's count moves with it.
template <bool with_counts>
bool insertion_sort(std::uint64_t* keys, std::int32_t* counts, std::size_t n, std::size_t most_moves);

// Sorts n keys (more than a few, at most 2^31 - 1) through `key_buffer` (room for n), with
// counts through `count_buffer`; gives whether the sorted keys (and counts) are in the
// buffers rather than in place.
template <bool with_counts>
bool sort_block(std::uint64_t* keys, std::int32_t* counts, std::uint64_t* key_buffer, std::int32_t* count_buffer, std::size_t n);

// Sorts n keys (at most 2^31 - 1) through `buffer` (room for n); gives where the sorted
// keys are.
const std::uint64_t* sort_keys(std::uint64_t* keys, std::uint64_t* buffer, std::size_t n);

}  // namespace qel
