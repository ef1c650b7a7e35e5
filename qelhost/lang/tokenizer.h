// The statement tokenizer: turns the text of one statement into tokens of the host's
// token classes. Keywords are not reserved: a name token carries the keyword it spells as
// a further candidate, and the parser takes whichever candidate its table accepts.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace qelhost {

enum class TokenKind {
    name,          // NAMEX
    quoted,        // QS
    integer,       // INT
    number,        // NBR
    compound,      // two-level name lib.member
    format,        // FMT: $?name?w.d?
    date,          // 'ddMONyyyy'd
    time,          // 'hh:mm:ss't
    datetime,      // 'ddMONyyyy:hh:mm:ss'dt
    missing,       // . ._ .A-.Z
    name_literal,  // 'text'n
    punctuation,
    end_of_statement,
    invalid,  // a character no token starts with
};

struct Token {
    TokenKind kind = TokenKind::invalid;
    std::string text;        // as written (quoted texts without their quotes, doubled quotes undone)
    double value = 0.0;      // numbers, date and time literals, missing values
    std::size_t offset = 0;  // in the program text
};

// Tokenizes program[begin, end) (a statement without its ';') and appends an end-of-
// statement token at `end`. Gives false with a reason (and the offset where it applies)
// when a quoted text or comment is not closed or a literal cannot be read.
bool tokenize_statement(const std::string& program, std::size_t begin, std::size_t end, std::vector<Token>* tokens, std::string* error,
                        std::size_t* error_offset);

// Days since 1 January 1960 of a ddMONyyyy date text, or false.
bool parse_date_literal(const std::string& text, double* days);
// Seconds of an hh:mm[:ss[.fff]] time text, or false.
bool parse_time_literal(const std::string& text, double* seconds);

}  // namespace qelhost
