// The reader's key sorts against std::sort, at the sizes where each method takes over and
// with the key distributions that trouble them (ties, keys sharing their high digits, a
// spread that only the lowest bits carry).
#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "procedure/keysort.h"

namespace {

// The failure trace prints a kind as its position here, counted from 0, so "kind 2" is
// shared_high_digits.
enum class Keys { random, few_distinct, shared_high_digits, low_bits_only, descending };

// Draws from the caller's generator, so the keys depend on every earlier draw; descending alone
// draws nothing.
std::vector<std::uint64_t> make_keys(Keys kind, std::size_t n, std::mt19937_64& rng)
{
    std::vector<std::uint64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        switch (kind) {
        case Keys::random: keys[i] = rng(); break;
        // At most seven distinct keys, so 70000 of them average 10000 ties per value.
        case Keys::few_distinct: keys[i] = 0x4000000000000000ull + rng() % 7; break;
        // The upper 40 bits are the same in every key; only the low 24 vary.
        case Keys::shared_high_digits: keys[i] = 0xC08F400000000000ull | (rng() & 0xFFFFFFull); break;
        case Keys::low_bits_only: keys[i] = rng() & 0xFFull; break;
        // Unsigned arithmetic wraps modulo 2^64, so i = 0 gives 2^64 - 0x9E3779B9, near the top of
        // the range.
        case Keys::descending: keys[i] = ~static_cast<std::uint64_t>(i) * 0x9E3779B9ull; break;
        }
    }
    // Sorting through reverse iterators puts the smallest key last, which leaves the vector
    // descending.
    if (kind == Keys::descending) std::sort(keys.rbegin(), keys.rend());
    return keys;
}

// Neighbouring sizes straddle 64, 256, 4096 and 262144, so both sides of each step are tried.
const std::size_t sizes[] = {2, 63, 64, 255, 256, 300, 4096, 4097, 70000, 262144, 262145, 400000};
const Keys kinds[] = {Keys::random, Keys::few_distinct, Keys::shared_high_digits, Keys::low_bits_only, Keys::descending};

TEST(KeySort, SortKeysGivesTheKeysInOrder)
{
    std::mt19937_64 rng(61);
    for (Keys kind : kinds) {
        for (std::size_t n : sizes) {
            SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + ", n " + std::to_string(n));
            std::vector<std::uint64_t> keys = make_keys(kind, n, rng), buffer(n);
            std::vector<std::uint64_t> expected = keys;
            std::sort(expected.begin(), expected.end());
            const std::uint64_t* sorted = qel::sort_keys(keys.data(), buffer.data(), n);
            // The result may end in either array. This must hold before the comparison below reads
            // n keys through the pointer.
            ASSERT_TRUE(sorted == keys.data() || sorted == buffer.data());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sorted));
        }
    }
}

// Each count stays with its key: the (key, count) pairs come out as a stable sort by key
// would give them up to the order among equal keys.
TEST(KeySort, SortBlockMovesEachCountWithItsKey)
{
    std::mt19937_64 rng(62);
    for (Keys kind : kinds) {
        for (std::size_t n : sizes) {
            if (n < 64) continue;  // the reader sorts fewer by insertion
            SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + ", n " + std::to_string(n));
            std::vector<std::uint64_t> keys = make_keys(kind, n, rng), key_buffer(n);
            std::vector<std::int32_t> counts(n), count_buffer(n);
            std::vector<std::pair<std::uint64_t, std::int32_t>> expected(n);
            for (std::size_t i = 0; i < n; ++i) {
                counts[i] = static_cast<std::int32_t>(rng() % 1000);
                expected[i] = {keys[i], counts[i]};
            }
            // The return value tells which pair of arrays holds the result; keys and counts are
            // read from the same side.
            const bool in_buffers = qel::sort_block<true>(keys.data(), counts.data(), key_buffer.data(), count_buffer.data(), n);
            const std::uint64_t* k = in_buffers ? key_buffer.data() : keys.data();
            const std::int32_t* c = in_buffers ? count_buffer.data() : counts.data();
            std::vector<std::pair<std::uint64_t, std::int32_t>> got(n);
            for (std::size_t i = 0; i < n; ++i) got[i] = {k[i], c[i]};
            // Compares keys alone, as ties may come out in any order. It has to run before got is
            // sorted below, which would hide misplaced keys.
            ASSERT_TRUE(std::is_sorted(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));
            // Ordering both sides by key and then count removes the tie order: (7,3),(7,1) matches
            // (7,1),(7,3), while a count attached to another key still shows.
            std::sort(expected.begin(), expected.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(KeySort, InsertionSortGivesUpAfterItsMoves)
{
    // Descending keys are the worst case: 4+3+2+1 = 10 pairs are out of order, above the limit of
    // 3 and well below 100.
    std::vector<std::uint64_t> keys = {5, 4, 3, 2, 1};
    std::vector<std::int32_t> counts = {50, 40, 30, 20, 10};
    EXPECT_FALSE(qel::insertion_sort<true>(keys.data(), counts.data(), keys.size(), 3));
    // Both arrays are refilled because nothing is checked about their contents after a refused
    // sort.
    keys = {5, 4, 3, 2, 1};
    counts = {50, 40, 30, 20, 10};
    ASSERT_TRUE(qel::insertion_sort<true>(keys.data(), counts.data(), keys.size(), 100));
    EXPECT_EQ(keys, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(counts, (std::vector<std::int32_t>{10, 20, 30, 40, 50}));
}

}  // namespace
