// Number and text formats of the host: the general (BEST-like), fixed w.d, exponential,
// percent and character formats, the text of missing values, and the exact text forms
// numbers take in data-set files.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "host/data.h"

namespace qelhost {

// Widest formatted value the host produces.
inline constexpr int max_format_width = 256;

struct FormatSpec {
    qel::FormatKind kind = qel::format_none;
    int width = 0;  // 0: the format's default width
    int decimals = 0;
    bool decimals_given = false;
};

// Reads a format such as "BEST12.", "8.3", "F8.3", "E10.", "PERCENT8.1", "$20." (case-blind,
// the final point optional). Gives false with a reason for an unknown or malformed format.
bool parse_format(std::string_view text, FormatSpec* out, std::string* error);
// The text parse_format reads back ("" for format_none).
std::string format_text(const FormatSpec& spec);
// The format's name as VariableInfo carries it ("BEST", "F", "E", "PERCENT", "$").
const char* format_name(qel::FormatKind kind);

// The text a missing value prints as: "." for ordinary missing, the letter for .A-.Z,
// a blank for "._".
char missing_letter(double value);

// Each gives exactly `width` characters (1 to max_format_width): numbers right-aligned,
// missing values as their letter right-aligned, '*' when nothing fits.
std::string format_general(double value, int width);
std::string format_fixed(double value, int width, int decimals);
std::string format_exponential(double value, int width, int decimals);
std::string format_percent(double value, int width, int decimals);
// Character values are left-aligned and cut to the width.
std::string format_character(std::string_view text, int width);

// A number under a format kind (format_none: fixed w.d, or general when decimals is 99).
std::string format_value(double value, qel::FormatKind kind, int width, int decimals);

// ---- file text ----

// Shortest text that reads back to the same double; "" for ordinary missing (and for
// infinities, which the host stores as missing), "._" and ".A" to ".Z" for special ones.
std::string number_file_text(double value);

enum class CellKind { number, missing, not_a_number };
// Reads a numeric cell: blanks around it are ignored; "", "." and "NA" are ordinary missing,
// "._" and ".A" to ".Z" (any case) special missing; anything else must be a finite number.
CellKind parse_number_cell(std::string_view cell, double* value);

}  // namespace qelhost
