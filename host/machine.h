// Constants of the machine's double arithmetic, defined once for the host and every module.
#pragma once

namespace qel {

// The unit roundoff of a double, 2^-53: half the distance from 1 to the next double.
inline constexpr double unit_roundoff = 0x1p-53;

// ln of the largest double (exp overflows above it) and ln of the smallest normal double
// (exp of anything below it is taken as 0), as the numerical code has always rounded them.
inline constexpr double log_largest_double = 709.782712893384;
inline constexpr double log_smallest_normal = -708.3964185;

}  // namespace qel
