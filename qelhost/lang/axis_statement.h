// The AXISn global statement: stores axis definition n (1 to 99) for the rest of the run
// as a member of the global catalog, in the byte format of host/axisdef.h.
#pragma once
#include <string>
#include <vector>

namespace qelhost {

struct AxisStatement {
    int number = 0;                                   // n of AXISn
    std::vector<std::vector<unsigned char>> records;  // empty: AXISn alone deletes the definition
};

// True when the keyword has the form AXIS followed by digits (a number in range or not).
bool is_axis_keyword(const std::string& keyword);

// Reads the statement (its text, keyword first). False with `error` saying what is wrong.
bool read_axis_statement(const std::string& text, AxisStatement* out, std::string* error);

// The member name of definition n: "AXI" and n in five digits.
std::string axis_member_name(int number);

}  // namespace qelhost
