// The ends of a fitted curve's support, judged in the curve's own scale: a value within
// 1e-7 scale units of the threshold (or of the upper end of a bounded law) lies outside.
// The margin is a standardised distance, the same in any unit and at any origin.
#pragma once

#include <cmath>

namespace qel {

inline constexpr double support_margin = 1e-7;

// x at or below the threshold theta of a law of scale `scale`.
inline bool below_support(double x, double theta, double scale) { return x - theta <= support_margin * scale; }

// x at or above the upper end `top` of a law of scale `scale`.
inline bool above_support(double x, double top, double scale) { return top - x <= support_margin * scale; }

// A point just inside the end `end` (direction +1 above the threshold, -1 below the upper
// end): 1.1 margins in, moved on by the last bits its rounding took away.
inline double inside_support(double end, double scale, double direction)
{
    double x = end + direction * 1.1 * support_margin * scale;
    for (int i = 0; i < 4 && !(direction * (x - end) > support_margin * scale); ++i) x = std::nextafter(x, direction * HUGE_VAL);
    return x;
}

}  // namespace qel
