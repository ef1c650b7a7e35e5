// Axis scales and the numbers on them, for every drawing room and module: nice scales,
// common widths and decimals, trimmed numbers and tick labels.
#pragma once
#include <cstdint>

namespace qel {

// A nice axis scale: ends that are whole multiples of the step (unless the scale was
// anchored at an end), the step being multipliers[multiplier_index] times a power of ten.
struct NiceScale {
    double minimum;
    double maximum;
    double step;
    std::int32_t multiplier_index;  // into the (sorted) multiplier list
};

// Chooses a nice scale over [low, high] (either order) with about `count` intervals
// (count < 0: exactly -count, from the fewest-intervals scale that fits). Returns the
// interval count, or -1 (count 0), -2 (a multiplier outside [1, 10], or an end that is
// not finite), -4 (no scale within five decades), -5 (no usable interval count).
// sort_letter 'N' sorts the multipliers first; mode_letter 'L'/'U' anchors the scale at
// the low/high end, 'E' centres it, anything else rounds both ends outward.
int zqscale(double low, double high, int count, int multiplier_count, const double* multipliers, NiceScale* result, char sort_letter,
            char mode_letter);

// How a scale chooser's copy departs from zqscale. The histogram widget's (zxscale) keeps
// the outward-rounded ends for a positive count whatever the mode letter, and takes every
// power of ten from the general power function rather than the short table.
struct NiceScaleRules {
    bool outward_for_positive_count = false;
    bool general_powers = false;
};
// zqscale under the given rules; zqscale itself is the default rules.
int nice_scale(double low, double high, int count, int multiplier_count, const double* multipliers, NiceScale* result, char sort_letter,
               char mode_letter, NiceScaleRules rules);
// A common field width and decimals for printing x and y to `digits` significant digits
// at the given resolution; decimals 99 when no fixed-decimal layout of that width serves.
int zqsig2(double x, double y, double resolution, int digits, int max_width, int* width, int* decimals);
// Trims a formatted number (trailing zeros, a bare point, the zero before a leading point)
// into `output` (may be `text` itself, or null); returns the non-blank characters kept.
int zqstr0(const char* text, char* output, int length);
// The tick label of `value` in a 10-character blank-padded field; sets the decimals shown
// and, for E notation, the format decimals. Returns the label length.
int shwylab(char* label, double value, int* decimals, int* format_decimals, int trim);

}  // namespace qel
