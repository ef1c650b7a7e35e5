// How the host and the modules order the keys of records: bytes, 32-bit integers, or
// doubles with missing values below every number and ordered by their kind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/missing.h"

namespace qel {

// A slot of a hash table of `mask` + 1 slots (a power of two) for a 64-bit key, through
// the splitmix64 finaliser: every bit of the key reaches the low bits, which matters for
// doubles, whose low mantissa bits are mostly zero.
inline std::size_t spread_key(std::uint64_t key, std::size_t mask)
{
    key ^= key >> 30;
    key *= 0xBF58476D1CE4E5B9ull;
    key ^= key >> 27;
    key *= 0x94D049BB133111EBull;
    key ^= key >> 31;
    return static_cast<std::size_t>(key) & mask;
}

// key_length > 0: that many bytes compared unsigned; 0: a signed int32; < 0: a double.
// Gives 1, 0 or -1.
inline int compare_keys(const unsigned char* a, const unsigned char* b, int key_length)
{
    if (key_length > 0) {
        int c = std::memcmp(a, b, static_cast<std::size_t>(key_length));
        return c > 0 ? 1 : c < 0 ? -1 : 0;
    }
    if (key_length == 0) {
        std::int32_t x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return x > y ? 1 : x < y ? -1 : 0;
    }
    double x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    if (is_missing(x)) {
        if (!is_missing(y)) return -1;
        const int cx = missing_code(x), cy = missing_code(y);
        return cx > cy ? 1 : cx < cy ? -1 : 0;
    }
    if (is_missing(y)) return 1;
    return x > y ? 1 : x < y ? -1 : 0;
}

}  // namespace qel
