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
// Raises the decimals of a column layout (zqsig2's width and decimals) until every nonzero
// finite value of the column shows at least `least` significant digits in it: zqsig2 counts
// a value's sign and the 0 before the point of a fraction as digits, which leaves a value
// of 2e-9 no digit at all. When the layout would grow beyond `max_width`, or has no fixed
// decimals already, the decimals become 99 (best fit: E notation where fixed notation
// drops the digits) and the width `max_width`. Missing values (NaN) are passed over.
void keep_significant_digits(const double* values, int count, int least, int max_width, int* width, int* decimals);
// Trims a formatted number (trailing zeros, a bare point, the zero before a leading point)
// into `output` (may be `text` itself, or null); returns the non-blank characters kept.
int zqstr0(const char* text, char* output, int length);
// The tick label of `value` in a 10-character blank-padded field; sets the decimals shown
// and, for E notation, the format decimals. Returns the label length. `trim` drops the
// zeros of a mantissa 1.0 and of the exponent (2.5E-9, as the general form writes it);
// `trim` 2 drops the exponent's zeros only (3.0E-9).
int shwylab(char* label, double value, int* decimals, int* format_decimals, int trim);
// The same in a field of `width` characters (10 to widest_tick_label): an axis whose ticks
// ten characters cannot tell apart (999999990000 and 1000000000000 are both 1E+12) takes
// wider labels.
inline constexpr int widest_tick_label = 16;
int tick_label(char* label, double value, int* decimals, int* format_decimals, int trim, int width);

// The decimals of `value` written with at most 14 significant digits (2.5 has 1, 501.6
// has 1, 600 has 0), or -1 when it needs more (1/3, or a value that is not finite). A value
// that comes from numbers of a larger `magnitude` (a step taken as the difference of two
// points) may carry their rounding: 505.2 - 504.6 is 0.6 here.
int short_decimals(double value, double magnitude = 0);
// Point k of an evenly spaced scale: first + k * step at once, not a sum of steps, and
// where first and step are short decimals, the double nearest that decimal (501.6, not
// 501.60000000000014). A point within rounding of 0 is 0.
double scale_point(double first, double step, double k);
// The step of such a scale as the nearest value to its decimals where it is a short
// decimal (0.4, not 0.4000000000000001), judged with the rounding of points near `first`.
double scale_step(double first, double step);
// The general form of a value (xpfs, decimals 99) in |width| characters (negative: left-
// justified), or in up to |widest| when the narrow field falls back to E notation with
// fewer significant digits than the wider one shows: a mean of 1234465993.5 stays that,
// not 1.234E+9. `field` must hold |widest| characters; returns the width written.
int general_number(double value, char* field, int width, int widest);
// Significant digits of a number's text: the digits of its mantissa without the leading zeros.
int significant_digits(const char* text, int length);

}  // namespace qel
