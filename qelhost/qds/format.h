// Number formatting for table cells: width, decimals, precision codes, best fit and the
// missing values by kind.
#pragma once
#include <string>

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

}  // namespace qelhost
