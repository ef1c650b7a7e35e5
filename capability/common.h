// Small helpers shared by the capability files.
#pragma once
#include <cmath>

#include "host/machine.h"
#include "host/missing.h"

namespace qel {

// The unit of the capability computations' tolerances (the double rounding unit).
inline constexpr double capability_epsilon = unit_roundoff;

// Stores a result; anything not finite (a division by zero, an overflow) becomes missing.
inline void store_result(double* v, int slot, double x) { v[slot] = std::isfinite(x) ? x : missing_value; }

}  // namespace qel
