// Sorting of gathered keys (doubles as order-preserving unsigned numbers), with or
// without a count moving along with each key: an insertion sort for a few keys, a spread
// sort for a few thousand, and least-significant-digit radix sorts for more.
#include "procedure/keysort.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qel {

// One radix sort of n keys through `key_buffer` (room for n), least significant digit
// first, skipping the digits every key shares; with_counts, each key's count moves with it
// through `count_buffer`. Gives whether the sorted keys (and counts) are in the buffers.
template <int digit_bits, bool with_counts>
bool radix_sort(std::uint64_t* keys, std::int32_t* counts, std::uint64_t* key_buffer, std::int32_t* count_buffer, std::size_t n)
{
    constexpr int digits = (64 + digit_bits - 1) / digit_bits;
    constexpr std::uint64_t mask = (std::uint64_t{1} << digit_bits) - 1;
    std::uint32_t places[digits][mask + 1] = {};
    std::uint64_t any_set = 0, all_set = ~std::uint64_t{0};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = keys[i];
        any_set |= k;
        all_set &= k;
        for (int d = 0; d < digits; ++d) ++places[d][(k >> (digit_bits * d)) & mask];
    }
    const std::uint64_t differing = any_set ^ all_set;
    std::uint64_t* from = keys;
    std::uint64_t* to = key_buffer;
    std::int32_t* from_counts = counts;
    std::int32_t* to_counts = count_buffer;
    bool in_buffer = false;
    for (int d = 0; d < digits; ++d) {
        const int shift = digit_bits * d;
        if (((differing >> shift) & mask) == 0) continue;
        std::uint32_t* c = places[d];
        std::uint32_t start = 0;
        for (std::uint64_t v = 0; v <= mask; ++v) {
            const std::uint32_t k = c[v];
            c[v] = start;
            start += k;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t at = c[(from[i] >> shift) & mask]++;
            to[at] = from[i];
            if constexpr (with_counts) to_counts[at] = from_counts[i];
        }
        std::swap(from, to);
        if constexpr (with_counts) std::swap(from_counts, to_counts);
        in_buffer = !in_buffer;
    }
    return in_buffer;
}

// Keys up to which a sort spreads them over places, by how far each lies above the
// smallest, and finishes by insertion: values drawn from one range then take one scatter
// where the digit sort takes one for each digit in which they differ (five of 11 bits for
// values of full mantissas). With four places per key few places hold more than one, so
// the insertion seldom moves a key; more places cost more to clear and sum than they save.
constexpr std::size_t spread_sort_maximum = std::size_t{1} << 12;
constexpr std::size_t spread_places_per_key = 4;

// Moves per key past which the insertion gives way to the digit sort: keys that crowd into
// a few places (many ties, or most keys far from a few others) would make it quadratic.
constexpr std::size_t insertion_moves_per_key = 8;

// Sorts n keys by insertion, each key's count moving with it (with_counts); false, the
// keys and counts in some order, once more than `most_moves` keys have been moved.
template <bool with_counts>
bool insertion_sort(std::uint64_t* keys, std::int32_t* counts, std::size_t n, std::size_t most_moves)
{
    std::size_t moves = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint64_t key = keys[i];
        std::int32_t count = 0;
        if constexpr (with_counts) count = counts[i];
        std::size_t j = i;
        for (; j > 0 && keys[j - 1] > key; --j) {
            keys[j] = keys[j - 1];
            if constexpr (with_counts) counts[j] = counts[j - 1];
        }
        keys[j] = key;
        if constexpr (with_counts) counts[j] = count;
        moves += i - j;
        if (moves > most_moves) return false;
    }
    return true;
}

// Sorts n keys (2 to spread_sort_maximum) into `key_buffer` (room for n); with_counts,
// each key's count moves with it into `count_buffer`. The keys and counts given are
// overwritten.
template <bool with_counts>
void spread_sort(std::uint64_t* keys, std::int32_t* counts, std::uint64_t* key_buffer, std::int32_t* count_buffer, std::size_t n)
{
    std::uint64_t low = keys[0], high = keys[0];
    for (std::size_t i = 1; i < n; ++i) {
        low = std::min(low, keys[i]);
        high = std::max(high, keys[i]);
    }
    // the fewest low bits dropped that leave every key's distance from the smallest below
    // the number of places
    const std::size_t place_count = spread_places_per_key * std::bit_ceil(n);
    const int shift = std::max(0, static_cast<int>(std::bit_width(high - low)) - std::countr_zero(place_count));
    std::uint32_t places[spread_places_per_key * spread_sort_maximum];
    std::memset(places, 0, place_count * sizeof places[0]);
    for (std::size_t i = 0; i < n; ++i) ++places[(keys[i] - low) >> shift];
    std::uint32_t start = 0;
    for (std::size_t p = 0; p < place_count; ++p) {
        const std::uint32_t k = places[p];
        places[p] = start;
        start += k;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t at = places[(keys[i] - low) >> shift]++;
        key_buffer[at] = keys[i];
        if constexpr (with_counts) count_buffer[at] = counts[i];
    }
    // keys out of order now lie within one place: one insertion over all of them
    if (insertion_sort<with_counts>(key_buffer, count_buffer, n, insertion_moves_per_key * n)) return;
    // the keys given serve as the digit sort's buffer
    if (radix_sort<8, with_counts>(key_buffer, count_buffer, keys, counts, n)) {
        std::memcpy(key_buffer, keys, n * sizeof(std::uint64_t));
        if constexpr (with_counts) std::memcpy(count_buffer, counts, n * sizeof(std::int32_t));
    }
}

// Sorts n keys (more than a few, at most 2^31 - 1) through `key_buffer` (room for n);
// with_counts, each key's count moves with it through `count_buffer`. Gives whether the
// sorted keys (and counts) are in the buffers. Blocks of up to a few thousand keys are
// spread by their distance from the smallest; larger ones up to a few hundred thousand
// take fewer passes with 11-bit digits, and larger ones still scatter into too many places
// at once for those.
template <bool with_counts>
bool sort_block(std::uint64_t* keys, std::int32_t* counts, std::uint64_t* key_buffer, std::int32_t* count_buffer, std::size_t n)
{
    if (n <= spread_sort_maximum) {
        spread_sort<with_counts>(keys, counts, key_buffer, count_buffer, n);
        return true;
    }
    if (n <= (std::size_t{1} << 18)) return radix_sort<11, with_counts>(keys, counts, key_buffer, count_buffer, n);
    return radix_sort<8, with_counts>(keys, counts, key_buffer, count_buffer, n);
}

// Sorts n keys (at most 2^31 - 1), through `buffer` (room for n); gives where the
// sorted keys are.
const std::uint64_t* sort_keys(std::uint64_t* keys, std::uint64_t* buffer, std::size_t n)
{
    if (n < 256) {
        std::sort(keys, keys + n);
        return keys;
    }
    return sort_block<false>(keys, nullptr, buffer, nullptr, n) ? buffer : keys;
}

template bool insertion_sort<true>(std::uint64_t*, std::int32_t*, std::size_t, std::size_t);
template bool insertion_sort<false>(std::uint64_t*, std::int32_t*, std::size_t, std::size_t);
template bool sort_block<true>(std::uint64_t*, std::int32_t*, std::uint64_t*, std::int32_t*, std::size_t);
template bool sort_block<false>(std::uint64_t*, std::int32_t*, std::uint64_t*, std::int32_t*, std::size_t);

}  // namespace qel
