// Constants of the machine's double arithmetic, defined once for the host and every module.
#pragma once

namespace qel {

// The unit roundoff of a double, 2^-53: half the distance from 1 to the next double.
inline constexpr double unit_roundoff = 0x1p-53;

// ln of the largest double (exp overflows above it) and ln of the smallest normal double
// (exp of anything below it is taken as 0), as the numerical code has always rounded them.
inline constexpr double log_largest_double = 709.782712893384;
inline constexpr double log_smallest_normal = -708.3964185;

// The largest finite double.
inline constexpr double largest_double = 1.7976931348623157e308;

// pi and ln(sqrt(2 pi)), each the double nearest it.
inline constexpr double pi = 3.14159265358979323846;
inline constexpr double ln_sqrt_2pi = 0.9189385332046728;

}  // namespace qel
