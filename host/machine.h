// Constants of the machine's double arithmetic, defined once for the host and every module.
#pragma once

namespace qel {

// The unit roundoff of a double, 2^-53: half the distance from 1 to the next double.
inline constexpr double unit_roundoff = 0x1p-53;

}  // namespace qel
