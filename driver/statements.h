// Parsed statements as the host parser leaves them: a chain of statement nodes, each with
// flag bits and a record of option slots.
#pragma once
#include <cstdint>

namespace qel {

// The host's kind of a value stored in an option slot (the slot's given mark).
enum OptionKind : std::uint8_t {
    option_absent = 0,
    option_number = 1,
    option_text = 2,
    option_list = 3,
    option_code = 4,
    option_data_set = 5,
    option_catalog = 6,
    option_format = 7,
};

struct OptionSlot {
    std::uint8_t given;   // nonzero when the option was written: its OptionKind
    std::uint8_t given2;  // set together with `given`
    double number;
    char name[8];
    void* handle;
    std::int32_t code;
    std::int32_t count;
    void* ptr;  // list or text
};

struct StatementNode {
    StatementNode* next;
    char keyword[32];  // as written, blank-padded ("HIST" stays "HIST")
    std::uint8_t flags[16];
    OptionSlot* options;
};

// Flag n is bit (7 - n mod 8) of flag byte n div 8.
inline bool statement_flag(const StatementNode* node, int n)
{
    return n >= 0 && n < 128 && ((node->flags[n / 8] >> (7 - n % 8)) & 1) != 0;
}

inline void set_statement_flag(StatementNode* node, int n)
{
    if (n >= 0 && n < 128) node->flags[n / 8] = static_cast<std::uint8_t>(node->flags[n / 8] | (1u << (7 - n % 8)));
}

}  // namespace qel
