// Records shared by the host's statement parser and the module: the grammar tables the
// module hands over, the control block that receives the result, and the parsed
// statements (a chain of statement nodes with their option slots).
#pragma once
#include <cstdint>

namespace qel {

// The host's kind of a value stored in an option slot (the slot's given mark).
enum OptionKind : std::uint8_t {
    option_absent = 0,
    option_number = 1,
    option_text = 2,  // a name or a text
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
    char name[8];        // names: blank-padded
    void* handle;        // data sets
    std::int32_t code;   // codes; for a list, the list's kind (below)
    std::int32_t count;  // list entries, or the length of a text
    void* ptr;           // list or text (texts are also NUL-terminated)
    // Where the option is written, for messages that point at it: the option's name (a
    // variable list's first variable); 0 when not known.
    std::int32_t line;
    std::int32_t column;
};

// Entries of the lists an option slot can hold (`ptr`, `count` entries; `code` tells the
// kind: 1 or 3 variables, 4 numbers, 7 colours, 8 quoted texts, 9 new names, 12 formats,
// 0 codes):
//   number lists                 double; a missing literal is the missing value
//   variable lists               int32 variable numbers (0: not found); a CLASS
//                                variable's options follow it as entries -1 to -5;
//                                after the `count` entries, a (line, column) pair
//                                for each: where it is written (0 0: not known)
//   code lists                   int32
//   colour lists                 ColourName
//   quoted-text lists            TextListEntry
//   new-name lists               a NameListBlock chain (records/textnum.h)
//   format lists                 FormatValue
struct ColourName {
    char name[8];
};

struct TextListEntry {
    std::int32_t length;
    const char* text;
};

// A format given as an option value: width, decimals and the host's format word.
struct FormatValue {
    std::int16_t width;
    std::int16_t decimals;
    std::int32_t format_word;
};

struct StatementNode {
    StatementNode* next;
    char keyword[32];  // as written, blank-padded ("HIST" stays "HIST")
    std::uint8_t flags[16];
    OptionSlot* options;
    std::int32_t option_count;
    // A statement whose grammar marks its curve options (a HISTOGRAM's NORMAL(...),
    // KERNEL(...), ...): one node for each time such an option is written, chained by
    // `next` in the order written, with the statement's record layout but only the values,
    // lists and flags written inside that option. The statement's own record keeps every
    // value as before (lists run on, a later single value replaces an earlier one).
    StatementNode* curve_options;
    std::int32_t curve_code;  // in a curve option's node: the code the grammar gives it
    std::int32_t line;        // the program line the statement starts on (0: not known)
};

// Flag n is bit (7 - n mod 8) of flag byte n div 8.
inline bool statement_flag(const StatementNode* node, int n) { return n >= 0 && n < 128 && ((node->flags[n / 8] >> (7 - n % 8)) & 1) != 0; }

inline void set_statement_flag(StatementNode* node, int n)
{
    if (n >= 0 && n < 128) node->flags[n / 8] = static_cast<std::uint8_t>(node->flags[n / 8] | (1u << (7 - n % 8)));
}

// The grammar handed to the host parser.
struct ParserTables {
    std::uint16_t table_format;       // 1
    std::uint16_t first_nonterminal;  // 538
    std::int32_t terminal_count;      // 537
    const std::uint16_t* prdlst;
    const std::uint16_t* prdndx;
    const std::uint16_t* lhstbl;
    const std::uint16_t* prslst;
    const std::uint16_t* actmap;
    const std::uint16_t* argndx;
    const std::uint16_t* argtbl;
    const std::uint8_t* symtbl;
    const std::uint16_t* symndx;
    const std::uint16_t* symmap;
    const std::uint8_t* delcost;
    const std::uint8_t* inscost;
    const std::uint16_t* insndx;
    const std::uint16_t* instbl;
    std::uint16_t repair_limit;  // 127
    std::uint16_t repair_mask;   // 63
    std::int32_t insertion_entries;
    void* token_routine;         // host handle of the token routine
    void* semantic_routine;      // host handle of the semantic routine
    std::int32_t token_classes;  // 19
    void* parser_anchor;
    std::int32_t parse_table_entries;
    const std::int32_t* prsndx;
    // sizes the host checks every index against
    std::int32_t nonterminal_count;
    std::int32_t production_count;
    std::int32_t action_count;
    const char* const* nonterminal_names;
};

struct OutputLineRecord {
    std::int32_t line_size;
    std::int32_t page_size;
};

struct ParseControlBlock {
    StatementNode* first;      // written by the host parser
    std::int16_t parse_error;  // 0: no error
    std::int32_t log_line_size;
    std::int32_t print_line_size;
    OutputLineRecord output_line;
    std::int32_t message_line_size;
    std::uint8_t syn_trace;
    std::uint8_t sem_trace;
};

}  // namespace qel
