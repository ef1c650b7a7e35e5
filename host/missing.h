// The host's numeric missing value and how modules recognise it.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>

namespace qel {

// The ordinary missing value: this exact NaN bit pattern is what the host writes and
// what result arrays are pre-filled with. Any NaN counts as missing on input.
inline constexpr std::uint64_t missing_value_bits = 0xFFFFFE0000000000ull;
inline constexpr double missing_value = std::bit_cast<double>(missing_value_bits);

inline bool is_missing(double x) { return std::isnan(x); }

// Special missing kinds ("._", ".A" to ".Z") are coded in byte 5 of the double; the code
// read back is the negated signed byte, so the ordinary missing value has code 2.
inline int missing_code(double x)
{
    auto bits = std::bit_cast<std::uint64_t>(x);
    auto byte5 = static_cast<std::int8_t>((bits >> 40) & 0xFF);
    return -static_cast<int>(byte5);
}

// Builds the missing value of a given code (the inverse of missing_code).
inline double missing_of_code(int code)
{
    std::uint64_t byte5 = static_cast<std::uint8_t>(static_cast<std::int8_t>(-code));
    return std::bit_cast<double>(0xFFFF000000000000ull | (byte5 << 40));
}

static_assert(sizeof(double) == 8);

}  // namespace qel
