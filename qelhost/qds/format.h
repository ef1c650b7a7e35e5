// Number formatting for table cells: width, decimals, precision codes, best fit and the
// missing values by kind.
#pragma once
#include <string>
#include <vector>

namespace qelhost {

inline constexpr int decimals_best_fit = 99;
inline constexpr int default_cell_width = 12;
inline constexpr int max_cell_width = 32;

// A column's print format. width 0 means the default width; decimals -1 means none given
// (best fit), 99 best fit in the width. precision (0: none) is the least number of
// significant digits a value keeps: when fixed notation in the width would show fewer,
// the value goes to E notation instead.
struct NumberFormat {
    int width = 0;
    int decimals = -1;
    int precision = 0;
    // A number without a unit (a count, a ratio, a shape) has the same digits in any unit:
    // best fit keeps it in the width, E notation too. Every other number shows in E
    // notation the significant digits the width gives a number from 1 to 10.
    bool unit_free = false;
    // The spread (a standard deviation) of the data a location number belongs to, 0 for
    // none: a number a thousand spreads or more from 0 shows the decimals it shows at
    // origin 0 (1000000005.0874 as 5.0874), up to the 15 significant digits a double holds.
    double spread = 0.0;
};

// The text of a missing value by its kind: "." for the ordinary missing value and any
// other NaN, "A" to "Z" for .A to .Z, and "" for ._ (an empty cell).
std::string missing_text(double value);

// The value in the format, without padding; "*" repeated over the width when nothing fits.
std::string format_number_cell(double value, const NumberFormat& format);

// A p-value: 4 decimals, "<0.0001" below that; `sign` ('<' or '>') is put in front.
std::string format_pvalue(double value, char sign);

// The number of significant digits a formatted number shows.
int significant_digits(const std::string& text);

// Widens `width` and `decimals` so that `value` shows in full in fixed notation: decimals up
// to `most_decimals` (the fewest that give the value back to 1 part in 1e9), width at least
// `least_width` and at most `widest`. Gives 0, or 1 when the value needs more decimals or
// more width than allowed (then only E notation shows it). Missing values change nothing.
int widen_number_format(double value, int least_width, int most_decimals, int widest, int* width, int* decimals);

// Widest a column is widened to so that its numbers keep their digits.
inline constexpr int widest_number_width = 15;

// One number cell of a column with the format it would be shown in.
struct NumberCell {
    double value = 0.0;
    NumberFormat format;
};

// The texts of a column of numbers. A cell keeps the text its format gives unless that
// text drops digits of the value only for want of width, or reads back nearer another value
// of the column than its own: those cells are shown wider, up to the widest width the
// format allows, and in E notation with enough digits when even that does not tell them apart.
std::vector<std::string> format_number_column(const std::vector<NumberCell>& cells);

}  // namespace qelhost
