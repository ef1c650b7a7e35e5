// The statement grammar as static tables, generated at build time from
// records/grammar/capability.grm and keywords.txt by tools/grammargen.
#pragma once
#include <cstdint>

namespace qel {

// Terminals 1-19 are the host's token classes, 20-26 punctuation, 27-536 keywords and
// 537 the end marker; nonterminal n has symbol number 538 + n.
inline constexpr int grammar_first_nonterminal = 538;
inline constexpr int grammar_end_marker = 537;
inline constexpr int grammar_token_classes = 19;

enum GrammarTerminal : int {
    term_endjb = 1,
    term_namex = 2,
    term_qs = 3,
    term_int = 4,
    term_nbr = 5,
    term_compound = 6,
    term_fmt = 7,
    term_date = 8,
    term_time = 9,
    term_datetime = 10,
    term_missing = 11,
    term_vliteral = 12,
    term_lparen = 20,
    term_rparen = 21,
    term_comma = 22,
    term_minus = 23,
    term_slash = 24,
    term_colon = 25,
    term_equals = 26,
    term_first_keyword = 27,
};

struct GrammarTables {
    const std::uint8_t* symtbl;            // terminal texts: length byte + characters
    const std::uint16_t* symndx;           // offset of each text
    const std::uint16_t* symmap;           // terminal of each text
    const std::uint16_t* prdlst;           // per production: length, right side last symbol first
    const std::uint16_t* prdndx;           // offset of each production
    const std::uint16_t* lhstbl;           // left side of each production
    const std::uint16_t* prslst;           // overlapped LL(1) rows: 1 + production
    const std::int32_t* prsndx;            // row base of each nonterminal (may be negative)
    const std::uint16_t* actmap;           // host operation of each action
    const std::uint16_t* argndx;           // offset of each action's arguments, 0xFFFF none
    const std::uint16_t* argtbl;           // count, then arguments
    const std::uint8_t* delcost;           // cost of deleting each terminal
    const std::uint8_t* inscost;           // cost of inserting each symbol
    const std::uint16_t* insndx;           // offset of each nonterminal's insertion string
    const std::uint16_t* instbl;           // count, then terminals
    const char* const* nonterminal_names;  // for traces
    int terminal_count;
    int nonterminal_count;
    int production_count;
    int parse_table_entries;
    int action_count;
    int insertion_entries;
    int symbol_text_bytes;
};

extern const GrammarTables capability_grammar;

}  // namespace qel
