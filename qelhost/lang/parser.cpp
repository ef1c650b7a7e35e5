/*
 * Parses the statements of one step with a table-driven predictive parser and leaves a chain of
 * statement nodes, with their option slots, for the procedure to read. parse_step cuts a statement
 * into tokens and hands them to Engine::parse_statement, whose stack holds terminals, nonterminals
 * and actions; a popped action runs an operation that writes a slot or adds to a list still being
 * gathered. At the end of a statement the gathered lists move into slots and variable names become
 * variable numbers, for which the PROC statement must have come first, since its record holds the
 * input data set. Statements such as VAR and BY write into that same PROC record, while others get
 * a record of their own. The nodes, slots and values live in one pool, which has to outlast the
 * use of the chain.
 */
#include "qelhost/lang/parser.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "common/textnum.h"
#include "qelhost/core/loader.h"
#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/parse_data.h"
#include "qelhost/lang/tokenizer.h"
#include "qelhost/core/text.h"

namespace qelhost {

namespace {

// Terminal numbers fixed by the tables. 1 to 12 are token classes, 20 to 26 the punctuation marks
// in the order that candidates() spells them, 27 to 536 the keywords, and 537 stands for having
// read past the last token. build_vocabulary refuses tables with another terminal count, because
// these numbers would then no longer fit.
constexpr int term_endjb = 1, term_namex = 2, term_qs = 3, term_int = 4, term_nbr = 5, term_compound = 6, term_fmt = 7, term_date = 8,
              term_time = 9, term_datetime = 10, term_missing = 11, term_vliteral = 12, term_end = 537;
constexpr int parser_pool_kind = 0x1010;
// Grammar symbols share one number range: 1 to 537 are terminals, 538 onwards nonterminals, and
// values from 0x8000 up are actions. Symbol 540, for example, is nonterminal 2.
constexpr int first_symbol = 538;  // symbol number of nonterminal 0
// The size of the PROC record when the grammar's operation 1 carries no argument.
constexpr int proc_record_slots = 49;

// ---------------------------------------------------------------------------------------
// Keyword lookup built from the tables' symbol texts
// ---------------------------------------------------------------------------------------

struct Vocabulary {
    // Has one entry more than there are terminals, so that a terminal number is its own index and
    // entry 0 stays empty.
    std::vector<std::string> terminal_text;  // by terminal number
    std::map<std::string, int> keyword;      // upper-case spelling -> terminal
};

// Reads the symbol texts, which are stored as a length byte followed by that many characters.
// symndx gives where entry i begins and symmap which terminal it spells, so entry order and
// terminal order may differ. Returns false for missing tables, an unexpected terminal count or a
// terminal number out of range; parse_step then gives up before it reads a statement.
bool build_vocabulary(const qel::ParserTables& t, Vocabulary* v)
{
    if (t.terminal_count != 537 || t.symtbl == nullptr || t.symndx == nullptr || t.symmap == nullptr) return false;
    v->terminal_text.assign(static_cast<std::size_t>(t.terminal_count) + 1, std::string());
    for (int i = 0; i < t.terminal_count; ++i) {
        const std::uint8_t* entry = t.symtbl + t.symndx[i];
        std::string text(reinterpret_cast<const char*>(entry + 1), entry[0]);
        int terminal = t.symmap[i];
        if (terminal < 1 || terminal > t.terminal_count) return false;
        v->terminal_text[static_cast<std::size_t>(terminal)] = text;
    }
    for (int term = 27; term < term_end; ++term) {
        const std::string& text = v->terminal_text[static_cast<std::size_t>(term)];
        // emplace leaves an existing entry alone, so when two terminals have the same spelling the
        // lower number is the one found.
        v->keyword.emplace(text, term);
    }
    // the "$" forms are spelled without their "$"
    for (int term = 27; term < term_end; ++term) {
        const std::string& text = v->terminal_text[static_cast<std::size_t>(term)];
        // This pass comes after the one above, so that a keyword spelled in full keeps its entry
        // when a "$" form would shorten to the same word. "ABC$" is found as "ABC" unless the
        // tables also have a plain "ABC".
        if (text.size() > 1 && text.back() == '$') v->keyword.emplace(text.substr(0, text.size() - 1), term);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Parser state
// ---------------------------------------------------------------------------------------

struct VariableElement {
    // How resolve_element reads the names: 1 a single name, 2 a numbered range (x1-x5), 3 to 5 a
    // range by position in the data set taking both types, numeric or character variables, 6 a
    // prefix, 7 to 9 the numeric, the character or both types of variables of the data set.
    int form = 1;
    std::vector<std::string> names;
    std::vector<std::size_t> offsets;  // where each name stands in the program
    // They end up in the stored list as negative numbers right after the element's variable
    // numbers.
    std::vector<int> codes;            // CLASS options attached to the element
};

// Gathers one list while the statement is read. A slot needs its values in one block of known
// size, so they wait here until the statement or the curve option ends; the kind then tells which
// of the vectors is copied.
struct ListAccumulator {
    // Kind 1 accepts numeric variables only while 3 takes both types, and 12 marks a list of
    // formats. Kind 0 is also what a list has when a value operation creates it before its kind is
    // known.
    int kind = 0;  // 1/3 variables, 4 numbers, 7 colours, 8 texts, 9 new names, 0 codes
    std::vector<double> numbers;
    std::vector<std::int32_t> codes;
    std::vector<VariableElement> variables;
    std::vector<std::string> texts;
    std::vector<qel::FormatValue> formats;
};

// The parser of one step. The chain, the PROC record and the pool last for the whole step; the
// fields below "the statement being parsed" belong to one statement, and parse_statement clears
// those that must not carry over.
struct Engine {
    Session& session;
    const qel::ParserTables& t;
    qel::ParseControlBlock* pcb;
    int trace_mode;
    Vocabulary vocabulary;
    qel::MemoryPool* pool = nullptr;
    // Once set it stays set: it keeps the memory message from being repeated and ends the loops of
    // parse_statement and parse_step.
    bool out_of_memory = false;
    int error_code = 0;

    qel::StatementNode* first = nullptr;
    qel::StatementNode* last = nullptr;
    qel::StatementNode* proc_node = nullptr;
    // The slots of the PROC statement, null until one has been read. Statements that share it
    // write here, so the procedure finds their lists in the PROC record.
    qel::OptionSlot* proc_record = nullptr;
    int proc_size = 0;

    // the statement being parsed
    const std::vector<Token>* tokens = nullptr;
    std::size_t position = 0;
    // Operations look at tokens through this list and not through position, because an action runs
    // after the terminals before it were shifted and so means the newest ones.
    std::vector<std::size_t> shifted;  // indices of the tokens shifted so far
    qel::StatementNode* node = nullptr;
    qel::OptionSlot* record = nullptr;
    int record_size = 0;
    bool shares_proc = false;
    // Set by new_node and cleared by the next token shifted, which gives the node its keyword. The
    // grammar therefore has to make the node before it reads the statement's name.
    bool awaiting_keyword = false;
    bool statement_failed = false;
    bool failed_reading_on = false;  // failed, with the statement read to its end
    // Keyed by slot number, so that end_statement can tell where each list goes.
    std::map<int, ListAccumulator> lists;
    int current_list = -1;
    // the curve option being read (a HISTOGRAM's NORMAL(...)): its own node and lists,
    // which every value operation also writes while it is open
    qel::StatementNode* curve_node = nullptr;
    // The newest curve node of this statement, to which the next one is linked; it stays set after
    // its option has closed.
    qel::StatementNode* curve_last = nullptr;
    std::map<int, ListAccumulator> curve_lists;
    // True while operation() applies a value a second time for the open curve option. Messages are
    // held back meanwhile.
    bool mirroring = false;
    // The number of tokens shifted when the current list element or data set name began, so the
    // element's tokens are those from this index of shifted onwards.
    std::size_t element_start = 0;
    std::vector<std::pair<std::string, std::size_t>> unknown;  // names of this statement not in DATA=
    // Start, stop and step of the number range being read. element_has tells whether a stop (index
    // 1) and a step (index 2) were given.
    double element_values[3] = {0, 0, 0};
    bool element_has[3] = {false, false, false};
    std::vector<std::string> by_names;
    std::vector<bool> by_descending;
    // next_descending holds for the one BY variable that follows and is cleared once that item has
    // been taken; by_notsorted holds for the whole statement.
    bool by_notsorted = false, next_descending = false;
    void* list_data = nullptr;  // the DATA= data set the statement's variable lists are resolved against

    Engine(Session& s, const qel::ParserTables& tables, qel::ParseControlBlock* p, int mode)
        : session(s), t(tables), pcb(p), trace_mode(mode)
    {}

    // ---- memory: everything the chain holds comes from one pool of the step ----
    void* allocate(std::size_t size)
    {
        // Blocks are asked for zero-filled, and the code relies on it: a fresh slot counts as not
        // given, and the links of a new node are null. A null result has already been reported
        // here, so callers just leave the value out and return.
        void* block = pool ? pool->allocate(pool, size, qel::pool_zero_fill) : nullptr;
        if (block == nullptr && !out_of_memory) {
            out_of_memory = true;
            session.memory_message(size);
        }
        return block;
    }
    // The terminating zero is copied too, as dump_statements prints option texts as C strings.
    char* copy_text(const std::string& text)
    {
        auto* p = static_cast<char*>(allocate(text.size() + 1));
        if (p) std::memcpy(p, text.c_str(), text.size() + 1);
        return p;
    }

    // ---- messages ----
    void error_at(std::size_t offset, const std::string& what)
    {
        if (mirroring) return;  // said once, when the statement's own record took the value
        int line = 0, column = 0;
        session.step_source.position(offset, &line, &column);
        session.host_error(qel::msg::host::line_column, {std::to_string(line), std::to_string(column), what});
        // Ends parse_statement's loop before its next symbol, so a statement gets one syntax
        // message and not a trail of errors that follow from it.
        statement_failed = true;
    }
    // An error that leaves the statement's syntax whole (a data set that cannot be used):
    // the rest of the statement is still read, so that its output data sets are known to
    // the step that then ends and each is said to be kept or not made.
    void error_at_reading_on(std::size_t offset, const std::string& what)
    {
        if (mirroring) return;
        error_at(offset, what);
        // error_at has just set the flag that stops the loop. Clearing it lets the remaining
        // symbols be read, while failed_reading_on still makes parse_statement return false.
        statement_failed = false;
        failed_reading_on = true;
    }
    // Needs at least one shifted token, so an operation that asks for its value must stand after a
    // terminal in the production.
    const Token& last_token() const { return (*tokens)[shifted.back()]; }
    // Counts backwards: 0 is the newest token, 1 the one before it. Null when fewer tokens have
    // been shifted.
    const Token* shifted_token(std::size_t back) const
    {
        return back < shifted.size() ? &(*tokens)[shifted[shifted.size() - 1 - back]] : nullptr;
    }
    // The option a value belongs to: the name before the last "=".
    std::string option_name() const
    {
        // Walks back from the newest token, so of several options in the statement the latest one
        // is named: after A = 1 B = 2 the answer is B. With no "=" so far the statement's own
        // keyword, without its padding, serves instead.
        for (std::size_t k = 0; k + 1 < shifted.size(); ++k) {
            const Token* tok = shifted_token(k);
            const Token* before = shifted_token(k + 1);
            if (tok && tok->kind == TokenKind::punctuation && tok->text == "=" && before) return upper(before->text);
        }
        std::string keyword = node ? std::string(node->keyword, strnlen(node->keyword, 32)) : std::string();
        while (!keyword.empty() && keyword.back() == ' ') keyword.pop_back();
        return keyword;
    }
    std::string token_shown(const Token& tok) const
    {
        switch (tok.kind) {
        case TokenKind::end_of_statement: return "the end of the statement";
        case TokenKind::quoted: return "the quoted text '" + tok.text + "'";
        default: return "'" + tok.text + "'";
        }
    }

    void trace(const std::string& line)
    {
        qel::MessageArg arg = qel::message_arg(line.c_str());
        session.log_message(host_catalog, 69, 1, &arg);
    }

    // ---- candidate terminals of a token, in the order they are tried ----
    std::vector<int> candidates(const Token& tok) const
    {
        switch (tok.kind) {
        case TokenKind::name: {
            std::vector<int> c;
            auto it = vocabulary.keyword.find(upper(tok.text));
            if (it != vocabulary.keyword.end()) c.push_back(it->second);
            // A keyword may also be an ordinary name. The keyword comes first, and where the
            // tables have no production for it parse_statement goes on to this entry, so a
            // variable may be spelled like an option of another statement.
            c.push_back(term_namex);
            return c;
        }
        case TokenKind::quoted: return {term_qs};
        // The grammar may want an integer, a number or a format at this place. A bare 8 serves as
        // a format too, for format_of reads it as width 8 with no decimals.
        case TokenKind::integer: return {term_int, term_nbr, term_fmt};
        case TokenKind::number: return {term_nbr, term_fmt};
        case TokenKind::compound: return {term_compound};
        case TokenKind::format: return {term_fmt};
        case TokenKind::date: return {term_date, term_nbr};
        case TokenKind::time: return {term_time, term_nbr};
        case TokenKind::datetime: return {term_datetime, term_nbr};
        case TokenKind::missing: return {term_missing};
        case TokenKind::name_literal: return {term_vliteral, term_namex};
        case TokenKind::punctuation: {
            // The order of this string is the numbering of the terminals: "(" is 20, ")" 21, ","
            // 22, "-" 23, "/" 24, ":" 25 and "=" 26. Changing the order would make the parser take
            // one mark for another.
            static const char* const punct = "(),-/:=";
            const char* p = std::strchr(punct, tok.text[0]);
            return {20 + static_cast<int>(p - punct)};
        }
        case TokenKind::end_of_statement: return {term_endjb};
        case TokenKind::invalid: return {};
        }
        return {};
    }

    // ---- table access with every index checked ----
    int production_for(int nonterminal, int terminal) const
    {
        // Finds the production to expand a nonterminal with when the given terminal comes next, or
        // -1. The nonterminal's base plus the terminal number is the cell to look in. Rows may
        // share cells, so an entry counts only if the production it names has this nonterminal on
        // its left. Entries count from 1 with 0 for empty; the result counts from 0.
        if (nonterminal < 0 || nonterminal >= t.nonterminal_count) return -1;
        long long at = static_cast<long long>(t.prsndx[nonterminal]) + terminal;
        if (at < 0 || at >= t.parse_table_entries) return -1;
        int entry = t.prslst[at];
        if (entry == 0 || entry > t.production_count || t.lhstbl[entry - 1] != nonterminal) return -1;
        return entry - 1;
    }

    // The keyword valid here that the name is most likely a misspelling of, or "": at most
    // one edit from a short name, two from a name of five characters or more. A keyword's
    // full form wins a tie with its "$" form.
    std::string nearest_keyword(const Token& tok, int nonterminal) const
    {
        // Only terminals with a production at this place are compared, so a suggestion is one the
        // grammar would take here.
        if (tok.kind != TokenKind::name) return std::string();
        const std::string word = upper(tok.text);
        const std::size_t most = word.size() >= 5 ? 2 : 1;
        std::string best;
        // One more than the allowed distance, so the first comparison below already enforces the
        // limit. NROMAL has six letters and may be two edits away; NORMAL, at distance 1, is
        // accepted.
        std::size_t best_distance = most + 1;
        bool best_is_short_form = false;
        for (int term = 27; term < term_end && term <= t.terminal_count; ++term) {
            if (production_for(nonterminal, term) < 0) continue;
            const std::string& text = vocabulary.terminal_text[static_cast<std::size_t>(term)];
            const bool short_form = text.size() > 1 && text.back() == '$';
            const std::string shown = short_form ? text.substr(0, text.size() - 1) : text;
            if (shown == word) continue;
            const std::size_t d = edit_distance(word, shown);
            // Drops matches that keep nothing of what was typed. A one-letter name is at least one
            // edit from another word, so it gets no suggestion.
            if (d >= word.size()) continue;
            if (d < best_distance || (d == best_distance && best_is_short_form && !short_form)) {
                best = shown;
                best_distance = d;
                best_is_short_form = short_form;
            }
        }
        return best;
    }

    std::string expected_text(int nonterminal) const
    {
        std::vector<std::string> names;
        // Tries the terminals one by one against this nonterminal's row. Twelve are enough for a
        // message; the rest are shortened to dots.
        for (int term = 1; term <= t.terminal_count; ++term)
            if (production_for(nonterminal, term) >= 0) names.push_back(terminal_name(term));
        std::string s;
        for (std::size_t i = 0; i < names.size() && i < 12; ++i) s += (i ? ", " : "") + names[i];
        if (names.size() > 12) s += ", ...";
        return s.empty() ? "nothing" : s;
    }
    std::string terminal_name(int term) const
    {
        switch (term) {
        case term_endjb: return "';'";
        case term_namex: return "a name";
        case term_qs: return "a quoted text";
        case term_int: return "an integer";
        case term_nbr: return "a number";
        case term_compound: return "a two-level name";
        case term_fmt: return "a format";
        case term_missing: return "a missing value";
        case term_end: return "the end of the statement";
        default: break;
        }
        const std::string& text = vocabulary.terminal_text[static_cast<std::size_t>(term)];
        std::string shown = text.size() > 1 && text.back() == '$' ? text.substr(0, text.size() - 1) : text;
        // Below 27 the text is quoted, which sets a mark such as '=' apart from the words around
        // it; keywords are shown bare.
        return term < 27 ? "'" + shown + "'" : shown;
    }

    // ---- one statement ----
    bool parse_statement(const std::vector<Token>& statement_tokens)
    {
        // Holds on to the caller's vector by address, so the tokens must live until this call is
        // over. What is reset here belongs to one statement; the chain and the PROC record are
        // left as they are, for the new node to join.
        tokens = &statement_tokens;
        position = 0;
        shifted.clear();
        lists.clear();
        current_list = -1;
        node = nullptr;
        curve_node = curve_last = nullptr;
        curve_lists.clear();
        record = nullptr;
        statement_failed = false;
        failed_reading_on = false;
        by_names.clear();
        by_descending.clear();
        by_notsorted = next_descending = false;

        // The stack holds what is still expected, with the next symbol on top. It starts with
        // nonterminal 0; a nonterminal is replaced by its production, a terminal takes a token,
        // and an action runs. An empty stack means that the whole statement has been read.
        std::vector<int> stack{first_symbol};
        std::size_t steps = 0;
        Token end_marker;
        end_marker.kind = TokenKind::invalid;
        while (!stack.empty() && !statement_failed && !out_of_memory) {
            if (++steps > 1000000) {  // the tables cannot make the parse loop: stop anyway
                error_at(statement_tokens.front().offset, "the statement cannot be parsed");
                break;
            }
            int symbol = stack.back();
            stack.pop_back();
            // Past the last token the lookahead is term_end alone. The last token still stands in
            // for it in messages, which need a place in the program.
            bool at_end = position >= statement_tokens.size();
            const Token& look = at_end ? statement_tokens.back() : statement_tokens[position];
            std::vector<int> look_terms = at_end ? std::vector<int>{term_end} : candidates(look);
            // Actions count down from the top of the 16-bit range: 65535 is action 1, 65534 action
            // 2. They are popped in their place in the production, so an operation sees the tokens
            // before it as shifted and those after it as not yet read.
            if (symbol >= 0x8000) {
                int action = 65536 - symbol;
                if (action < 1 || action > t.action_count) {
                    error_at(look.offset, "the grammar tables name an unknown action");
                    break;
                }
                operation(action);
                continue;
            }
            if (symbol >= 1 && symbol <= t.terminal_count) {
                // A token fits if one of its readings is the terminal wanted; an integer token,
                // for example, satisfies term_nbr as well as term_int.
                if (std::find(look_terms.begin(), look_terms.end(), symbol) == look_terms.end()) {
                    error_at(look.offset, token_shown(look) + " is not valid here; expected " + terminal_name(symbol));
                    break;
                }
                // The end of the tokens is matched without being shifted, so last_token() keeps
                // naming a real token for the operations that follow.
                if (!at_end) {
                    shifted.push_back(position);
                    if (awaiting_keyword && node) {
                        // the spelling as written, in upper case as statements are compared
                        std::string kw = upper(look.text.substr(0, 32));
                        std::memset(node->keyword, ' ', sizeof node->keyword);
                        std::memcpy(node->keyword, kw.data(), kw.size());
                        awaiting_keyword = false;
                    }
                    ++position;
                }
                continue;
            }
            int nonterminal = symbol - first_symbol;
            int production = -1;
            // The first reading that has a production wins, which is why candidates() puts the
            // more specific ones first.
            for (int term : look_terms) {
                production = production_for(nonterminal, term);
                if (production >= 0) break;
            }
            if (production < 0) {
                if (look.kind == TokenKind::invalid && !at_end) error_at(look.offset, "'" + look.text + "' cannot stand in a statement");
                else if (const std::string near = nearest_keyword(look, nonterminal); !near.empty() && !at_end)
                    error_at(look.offset, token_shown(look) + " is not valid here; did you mean " + near + "? (expected " +
                                              expected_text(nonterminal) + ")");
                else error_at(look.offset, token_shown(look) + " is not valid here; expected " + expected_text(nonterminal));
                break;
            }
            if (trace_mode & 2) trace("SYN: " + production_text(production));
            // A production is stored as its length and then its symbols from last to first.
            // Pushing them in stored order leaves the first symbol on top. For A -> x y the table
            // holds 2, y, x, and x is popped first; a length of 0 pushes nothing.
            const std::uint16_t* p = t.prdlst + t.prdndx[production];
            int length = p[0];
            for (int k = 1; k <= length; ++k) stack.push_back(p[k]);
        }
        if (statement_failed || failed_reading_on || out_of_memory) {
            // the statement's node stays in the chain; the step is not run
            return false;
        }
        return true;
    }

    std::string production_text(int production) const
    {
        const std::uint16_t* p = t.prdlst + t.prdndx[production];
        std::string s = symbol_name(first_symbol + t.lhstbl[production]) + " ->";
        // Runs backwards through the stored symbols to show them in reading order.
        for (int k = p[0]; k >= 1; --k) s += " " + symbol_name(p[k]);
        return s;
    }
    std::string symbol_name(int symbol) const
    {
        if (symbol >= 0x8000) {
            int action = 65536 - symbol;
            // Shows the operation number, the same one that the SEM trace lines give, and not the
            // action's place in the table.
            return "@" + std::to_string(t.actmap[action - 1]);
        }
        if (symbol <= t.terminal_count) return vocabulary.terminal_text[static_cast<std::size_t>(symbol)];
        int n = symbol - first_symbol;
        return t.nonterminal_names && n < t.nonterminal_count ? t.nonterminal_names[n] : "N" + std::to_string(n);
    }

    // ---- the semantic routine ----
    std::vector<int> arguments_of(int action) const
    {
        std::vector<int> args;
        // An action's arguments are stored as a count followed by the values, with 0xFFFF for an
        // action that has none. The cast makes the 16-bit values signed: a stored 65535 comes out
        // as -1, which codes such as the one for C=MISE need.
        int index = t.argndx[action - 1];
        if (index == 0xFFFF) return args;
        int count = t.argtbl[index];
        for (int k = 1; k <= count; ++k) args.push_back(static_cast<std::int16_t>(t.argtbl[index + k]));
        return args;
    }

    // The one way from a slot number of the grammar to a slot. It gives null when there is no
    // record or the number is outside it, and callers then skip the value. It goes by record as it
    // stands at the moment, so the curve option code can redirect writes by switching that
    // pointer.
    qel::OptionSlot* slot(int s)
    {
        int size = shares_proc ? proc_size : record_size;
        qel::OptionSlot* base = shares_proc ? proc_record : record;
        if (base == nullptr || s < 0 || s >= size) return nullptr;
        return &base[s];
    }

    // The program line of an offset: counted on from the start of the statement that holds
    // it, so that a long program is not read from its top for every statement.
    int line_of(std::size_t offset) const
    {
        const StepSource& source = session.step_source;
        const auto& list = source.statements;
        auto after =
            std::upper_bound(list.begin(), list.end(), offset, [](std::size_t o, const StepSource::Statement& st) { return o < st.begin; });
        // An offset before the first statement, or a statement whose line is not known, has no
        // point to count from, so the whole program is searched.
        if (after == list.begin() || std::prev(after)->line <= 0) {
            int line = 0, column = 0;
            source.position(offset, &line, &column);
            return line;
        }
        const StepSource::Statement& holder = *std::prev(after);
        int line = holder.line;
        for (std::size_t i = holder.begin; i < offset && i < source.program.size(); ++i) line += source.program[i] == '\n';
        return line;
    }

    // Where the option being stored is written: its name before the '=' (the value follows
    // the '=', a list begins at it), else the word just read (an option without a value).
    std::size_t option_offset() const
    {
        // Three moments are told apart. When "=" was just read, as a list begins, the name is one
        // token back. When the value was just read, the name is two back. Otherwise the newest
        // word is itself the option. For COLOR = RED the first two both give the place of COLOR.
        auto is_equals = [](const Token* tok) { return tok && tok->kind == TokenKind::punctuation && tok->text == "="; };
        if (is_equals(shifted_token(0)) && shifted_token(1)) return shifted_token(1)->offset;
        if (is_equals(shifted_token(1)) && shifted_token(2)) return shifted_token(2)->offset;
        return last_token().offset;
    }

    // Line and column both count from 1. The column comes from going back to the last line end:
    // with a line that starts at offset 10, offset 12 is column 3. An offset past the end of the
    // program is held to its end for the column.
    void position_of(std::size_t offset, std::int32_t* line, std::int32_t* column) const
    {
        *line = line_of(offset);
        const std::string& program = session.step_source.program;
        std::size_t start = std::min(offset, program.size());
        while (start > 0 && program[start - 1] != '\n') --start;
        *column = static_cast<std::int32_t>(offset - start + 1);
    }

    void mark_position(qel::OptionSlot* target, std::size_t offset) const
    {
        if (target != nullptr) position_of(offset, &target->line, &target->column);
    }

    // Makes the node of a statement and links it at the end of the chain. With share set it gets
    // no slots of its own: its options point at the PROC record, so several nodes may hold the
    // same pointer. If the slots cannot be had the node is linked without them; slot() then
    // answers null and out_of_memory stops the parse.
    void new_node(int slots, bool share)
    {
        auto* n = static_cast<qel::StatementNode*>(allocate(sizeof(qel::StatementNode)));
        if (!n) return;
        std::memset(n->keyword, ' ', sizeof n->keyword);
        if (tokens != nullptr && !tokens->empty()) n->line = line_of(tokens->front().offset);
        if (share) {
            n->options = proc_record;
            n->option_count = proc_size;
        } else {
            n->options = static_cast<qel::OptionSlot*>(allocate(sizeof(qel::OptionSlot) * static_cast<std::size_t>(slots)));
            n->option_count = slots;
        }
        if (last) last->next = n;
        else first = n;
        last = n;
        node = n;
        shares_proc = share;
        record = share ? proc_record : n->options;
        record_size = share ? proc_size : slots;
        awaiting_keyword = true;
    }

    // Runs one action: its operation number comes from actmap and its arguments from argtbl.
    // Operations 37 and 38 open and close a curve option; the others go to apply(), and those that
    // carry a value are applied again while a curve option is open.
    void operation(int action)
    {
        int op = t.actmap[action - 1];
        std::vector<int> a = arguments_of(action);
        if (trace_mode & 1) {
            std::string s = "SEM: operation " + std::to_string(op) + "(";
            for (std::size_t i = 0; i < a.size(); ++i) s += (i ? "," : "") + std::to_string(a[i]);
            trace(s + ")");
        }
        if (op == 37) {
            begin_curve_option(a.empty() ? 0 : a[0]);
            return;
        }
        if (op == 38) {
            end_curve_option();
            return;
        }
        apply(op, a);
        // values, lists, codes and flags written inside a curve option go to its node too
        const bool value_operation = op == 5 || op == 6 || op == 7 || op == 8 || op == 19 || op == 24 || op == 33;
        if (curve_node == nullptr || !value_operation || node == nullptr || shares_proc) return;
        // apply() knows nothing of curve options, so the lists, the node and the record are
        // exchanged around a second run. Both runs read the same shifted tokens. The statement's
        // own record is served first, as that run reports errors, and everything exchanged here
        // must be put back afterwards or later options would land in the curve node.
        std::swap(lists, curve_lists);
        qel::StatementNode* own_node = node;
        qel::OptionSlot* own_record = record;
        node = curve_node;
        record = curve_node->options;
        mirroring = true;
        apply(op, a);
        mirroring = false;
        node = own_node;
        record = own_record;
        std::swap(lists, curve_lists);
    }

    // A curve option begins: a node with the statement's layout, chained to the statement's
    // others, takes what is written until it ends.
    void begin_curve_option(int code)
    {
        // Closes a curve option that is still open, so one may follow another without a closing
        // action between them and the lists of the first are not lost.
        end_curve_option();
        if (node == nullptr || shares_proc) return;
        auto* n = static_cast<qel::StatementNode*>(allocate(sizeof(qel::StatementNode)));
        if (!n) return;
        // As many slots as the statement itself has, so that a slot number of the grammar means
        // the same option in both records.
        n->options = static_cast<qel::OptionSlot*>(allocate(sizeof(qel::OptionSlot) * static_cast<std::size_t>(record_size)));
        if (!n->options) return;
        std::memcpy(n->keyword, node->keyword, sizeof n->keyword);
        n->option_count = record_size;
        n->curve_code = code;
        // Curve nodes hang from the statement's node in the order written and are not part of the
        // main chain of statements.
        if (curve_last) curve_last->next = n;
        else node->curve_options = n;
        curve_last = n;
        curve_node = n;
        curve_lists.clear();
    }

    // The open curve option ends: its lists go into its own slots.
    void end_curve_option()
    {
        // Makes the call harmless when no curve option is open, as both begin_curve_option and
        // end_statement call it without asking.
        if (curve_node == nullptr) return;
        qel::OptionSlot* own_record = record;
        // slot() must look into the curve node's slots while the lists are stored. The statement's
        // record is put back right after, before its own lists are dealt with.
        record = curve_node->options;
        for (auto& [s, list] : curve_lists) store_plain_list(slot(s), list);
        record = own_record;
        curve_lists.clear();
        curve_node = nullptr;
    }

    void apply(int op, const std::vector<int>& a)
    {
        // The tables may leave trailing arguments out; the fallback then stands in for them.
        auto arg = [&](std::size_t i, int fallback = 0) { return i < a.size() ? a[i] : fallback; };
        switch (op) {
        case 1:  // the PROC statement
            new_node(arg(0, proc_record_slots), false);
            // Remembered for the rest of the step: the statements of operation 2 write into this
            // record, and end_statement takes the input data set from it.
            proc_node = node;
            proc_record = record;
            proc_size = record_size;
            break;
        case 2:  // BY, VAR, WEIGHT, FREQ, ID, CLASS share the PROC record
            if (proc_record == nullptr) {
                error_at(tokens->front().offset, "this statement must follow the PROC statement");
                return;
            }
            new_node(0, true);
            break;
        // The record gets the larger of the two counts, or the single one given: arguments 30 and
        // 45 make 45 slots, and 30 alone makes 30.
        case 3: new_node(std::max(arg(0), arg(1, arg(0))), false); break;
        case 4: end_statement(); break;
        case 5:
            // A statement that shares the PROC record has its flags set on the PROC node as well,
            // since flags belong to a node and are not shared through the slots.
            if (node) qel::set_statement_flag(node, arg(0));
            if (node && shares_proc && proc_node) qel::set_statement_flag(proc_node, arg(0));
            break;
        case 6: store_value(arg(0), arg(1), arg(2, -1)); break;
        case 7: append_value(arg(0), arg(1), arg(2, -1)); break;
        case 8: begin_list(arg(0), a.size() > 1 ? arg(1) : 0); break;
        // The start has to be noted before the element's first token is shifted; operation 10 then
        // takes the names from there on.
        case 9: element_start = shifted.size(); break;
        case 10: close_variable_element(arg(0)); break;
        case 12:
            if (arg(1) == 2) append_format(arg(0));
            else store_format(arg(0));
            break;
        case 15: element_start = shifted.size(); break;
        case 17: store_data_set(arg(0), arg(1)); break;
        case 18: default_data_set(arg(0), arg(1)); break;
        case 19: number_element(arg(0)); break;
        case 20: range_check(arg(0), a.size() > 1, arg(1)); break;
        case 22: attach_code(arg(0)); break;
        case 24: {
            // a number list takes the value as a number (C=MISE is -1 among bandwidths)
            ListAccumulator& list = lists[arg(0)];
            // @24(s, v, 4): v is a number even when it starts the list (an EST value of 0
            // may be the first entry of a distribution parameter's value list)
            if (a.size() > 2 && list.kind == 0 && list.codes.empty()) list.kind = arg(2);
            if (list.kind == 4) list.numbers.push_back(arg(1));
            else list.codes.push_back(arg(1));
            break;
        }
        case 25: new_name(arg(0)); break;
        case 26:
        case 27:
        case 30: break;  // element starts and tokenizer modes: the tokenizer needs no modes
        case 29: by_item(arg(0)); break;
        case 31: running_count(arg(0), arg(1)); break;
        case 33:
            if (auto* s = slot(arg(0))) {
                // The code is stored as a number too, so the option can be read the same way
                // whether it was given as a word or as a value.
                s->given = s->given2 = qel::option_code;
                s->code = arg(1);
                s->number = arg(1);
                mark_position(s, option_offset());
            }
            break;
        case 35: store_catalog(arg(0)); break;
        case 36:
            if (arg(0) == 1) error_at(last_token().offset, "data set options are not supported");
            break;
        default:
            error_at(last_token().offset, "the grammar asks for operation " + std::to_string(op) + ", which this host does not have");
            break;
        }
    }

    // Stores the value just read. Kind 1 is a number; the others are texts, where 2 and 3 must fit
    // the 8-character name field and 5 may be longer, up to the limit if one is given. A limit of
    // -1, from an argument left out, means no limit.
    void store_value(int s, int kind, int limit)
    {
        qel::OptionSlot* target = slot(s);
        const Token& tok = last_token();
        if (target == nullptr) return;
        if (kind == 1) {
            target->given = target->given2 = qel::option_number;
            target->number = tok.value;
            mark_position(target, option_offset());
            return;
        }
        const std::string& text = tok.text;
        if (kind == 5 && limit > 0 && static_cast<int>(text.size()) > limit) {
            error_at(tok.offset, "the text given for " + option_name() + " is longer than " + std::to_string(limit) + " characters");
            return;
        }
        if ((kind == 2 || kind == 3) && text.size() > 8) {
            error_at(tok.offset, "the value '" + text + "' of " + option_name() + " is longer than 8 characters");
            return;
        }
        target->given = target->given2 = qel::option_text;
        // The name field is padded with blanks and has no terminator; the full text is behind ptr
        // with its length in count. RED of kind 2 gives the name RED and five blanks, and a count
        // of 3. For kind 5 the field stays blank.
        std::memset(target->name, ' ', sizeof target->name);
        if (kind != 5) std::memcpy(target->name, text.data(), std::min<std::size_t>(text.size(), 8));
        target->ptr = copy_text(text);
        target->count = static_cast<std::int32_t>(text.size());
        mark_position(target, option_offset());
    }

    void append_value(int s, int kind, int limit)
    {
        const Token& tok = last_token();
        // Creates the list on its first value. The kind is set along with each value, so a list
        // made this way still reaches the right branch of store_plain_list.
        ListAccumulator& list = lists[s];
        if (kind == 1) {
            list.kind = 4;
            list.numbers.push_back(tok.value);
        } else if (kind == 2 || kind == 3) {
            // a colour name of a colour list
            if (tok.text.size() > 8) {
                error_at(tok.offset, "the value '" + tok.text + "' of " + option_name() + " is longer than 8 characters");
                return;
            }
            list.kind = 7;
            list.texts.push_back(tok.text);
        } else {
            if (limit > 0 && static_cast<int>(tok.text.size()) > limit) {
                error_at(tok.offset, "the text '" + tok.text + "' is longer than " + std::to_string(limit) + " characters");
                return;
            }
            list.kind = 8;
            list.texts.push_back(tok.text);
        }
    }

    void begin_list(int s, int kind)
    {
        // A second VAR, BY, ... statement would silently replace the first one's list.
        if (shares_proc) {
            // The slot becomes given when the earlier statement ends and its list is stored, not
            // while that statement is being read, so a given slot here stems from a statement
            // before this one.
            qel::OptionSlot* target = slot(s);
            if (target && target->given) {
                std::string keyword(node->keyword, strnlen(node->keyword, 32));
                while (!keyword.empty() && keyword.back() == ' ') keyword.pop_back();
                error_at(last_token().offset, "the " + upper(keyword) + " statement is given more than once");
                return;
            }
        }
        // Starts afresh: if an option of this statement is given twice, the later list replaces
        // the one gathered so far.
        lists[s] = ListAccumulator{};
        lists[s].kind = kind;
        current_list = s;
        // The place is noted now, while the option's name is still one or two tokens back; once
        // several values have been read it could not be found that way.
        mark_position(slot(s), option_offset());
    }

    ListAccumulator* current()
    {
        // Null before the first list of the statement has begun, as -1 is no slot. Operations on
        // elements then do nothing.
        auto it = lists.find(current_list);
        return it == lists.end() ? nullptr : &it->second;
    }

    void close_variable_element(int form)
    {
        ListAccumulator* list = current();
        if (!list) return;
        VariableElement e;
        e.form = form;
        // Keeps just the name tokens and drops marks such as the "-" between them: x1-x5 becomes
        // the names x1 and x5, and the form says that they are a range. Names stay as written
        // until end_statement looks them up.
        for (std::size_t k = element_start; k < shifted.size(); ++k) {
            const Token& tok = (*tokens)[shifted[k]];
            if (tok.kind == TokenKind::name) {
                e.names.push_back(tok.text);
                e.offsets.push_back(tok.offset);
            }
        }
        list->variables.push_back(std::move(e));
    }

    void attach_code(int code)
    {
        ListAccumulator* list = current();
        // The code belongs to the element closed last, so it has to come after that element's
        // operation 10.
        if (list && !list->variables.empty()) list->variables.back().codes.push_back(code);
    }

    void number_element(int part)
    {
        ListAccumulator* list = current();
        const Token& tok = last_token();
        // Parts 1 to 3 remember the start, stop and step as they are read, and part 4 turns them
        // into values.
        switch (part) {
        case 1:
            element_values[0] = tok.value;
            // Forgets the stop and step of the element before; otherwise a single value after a
            // range would be taken for a range.
            element_has[1] = element_has[2] = false;
            break;
        case 2:
            element_values[1] = tok.value;
            element_has[1] = true;
            break;
        case 3:
            element_values[2] = tok.value;
            element_has[2] = true;
            break;
        case 4: {
            if (!list) return;
            double start = element_values[0];
            if (!element_has[1]) {
                list->numbers.push_back(start);
                return;
            }
            double stop = element_values[1];
            double step = element_has[2] ? element_values[2] : 1.0;
            // The sign of the quotient tells the direction: 10 to 1 with step 1 gives -9 and is
            // refused, while with step -1 it gives 9 and passes. A range whose stop equals its
            // start gives 0 and yields one value.
            if (step == 0.0 || (stop - start) / step < 0.0) {
                error_at(tok.offset, "the range of " + option_name() + " has a zero step or runs the wrong way");
                return;
            }
            // The small allowances make up for rounding. From 0 to 0.3 by 0.1 the quotient comes
            // out just under 3, and a plain floor would lose the last value; with them it is 3,
            // and the count is 4.
            double count = std::floor((stop - start) / step * (1.0 + 1e-12) + 1e-9) + 1.0;
            // Written as a negated comparison so that a count that is not a number is refused as
            // well, before it is converted to an integer below.
            if (!(count <= 100000.0)) {
                error_at(tok.offset, "the range of " + option_name() + " has more than 100000 values");
                return;
            }
            // Each value is worked out from the start and not from the one before, so rounding
            // errors do not add up along a long range.
            for (int k = 0; k < static_cast<int>(count); ++k) list->numbers.push_back(start + k * step);
            break;
        }
        case 5: error_at(tok.offset, "a BY interval is not supported in " + option_name()); break;
        default: break;
        }
    }

    void range_check(int low, bool has_high, int high)
    {
        const Token& tok = last_token();
        // Both bounds are allowed values: with 1 and 10 the value 10 passes and 11 is refused. The
        // check reads the newest token, so its action must follow the value directly.
        if (tok.value < low || (has_high && tok.value > high)) {
            std::string range =
                has_high ? "from " + std::to_string(low) + " to " + std::to_string(high) : "at least " + std::to_string(low);
            error_at(tok.offset, "the value " + tok.text + " of " + option_name() + " is out of range: it must be " + range);
        }
    }

    void new_name(int form)
    {
        ListAccumulator* list = current();
        if (!list) return;
        const Token& tok = last_token();
        if (form == 1) {
            list->texts.push_back(tok.text);
            return;
        }
        // For a range the newest tokens are the first name, the "-" and the last name, which puts
        // the first name two back.
        const Token* start = shifted_token(2);
        std::vector<std::string> names;
        if (!start || !expand_numbered(start->text, tok.text, &names)) {
            error_at(tok.offset, "'" + (start ? start->text : std::string()) + "-" + tok.text + "' is not a numbered range of names");
            return;
        }
        list->texts.insert(list->texts.end(), names.begin(), names.end());
    }

    static bool split_number(const std::string& name, std::string* prefix, long* number, std::size_t* digits)
    {
        // Splits a name into its prefix and the number at its end: VAR12 gives VAR, 12 and a digit
        // count of 2. A name without a number, one that is nothing but digits and one with more
        // than nine digits at its end are refused; nine digits still fit a 32-bit long.
        std::size_t k = name.size();
        while (k > 0 && std::isdigit(static_cast<unsigned char>(name[k - 1]))) --k;
        if (k == name.size() || k == 0 || name.size() - k > 9) return false;
        *prefix = name.substr(0, k);
        *number = std::stol(name.substr(k));
        *digits = name.size() - k;
        return true;
    }

    static bool expand_numbered(const std::string& from, const std::string& to, std::vector<std::string>* out)
    {
        std::string p1, p2;
        long n1 = 0, n2 = 0;
        std::size_t d1 = 0, d2 = 0;
        // The prefixes must agree apart from case and the numbers must not fall. The names made
        // take the spelling of the first prefix: x1 and X3 give x1, x2 and x3. The bound on the
        // difference allows 10001 names at the utmost.
        if (!split_number(from, &p1, &n1, &d1) || !split_number(to, &p2, &n2, &d2) || upper(p1) != upper(p2) || n2 < n1 || n2 - n1 > 10000)
            return false;
        for (long k = n1; k <= n2; ++k) out->push_back(p1 + std::to_string(k));
        return true;
    }

    void by_item(int code)
    {
        switch (code) {
        case 1: {
            ListAccumulator* list = current();
            // The name comes from the element closed just before, so this action stands after
            // operation 10. BY DESCENDING a b yields the names a and b with the marks true and
            // false; the two vectors stay the same length.
            if (list && !list->variables.empty() && !list->variables.back().names.empty()) {
                by_names.push_back(list->variables.back().names.front());
                by_descending.push_back(next_descending);
            }
            next_descending = false;
            break;
        }
        case 2: next_descending = true; break;
        case 3: by_notsorted = true; break;
        default: break;
        }
    }

    void running_count(int a, int b)
    {
        // Adds to list a how many values list b holds by now, which marks where a group ends in a
        // flat list. Called after a group of two values and again after one of three, it leaves 2
        // and 5. A list b not yet begun counts as 0.
        auto it = lists.find(b);
        std::int32_t count = 0;
        if (it != lists.end()) count = static_cast<std::int32_t>(it->second.numbers.size() + it->second.codes.size());
        lists[a].codes.push_back(count);
    }

    // Width and decimals of a format "name w.d" (the digits around the point), and its name.
    static qel::FormatValue format_of(const std::string& text, std::string* name)
    {
        // Takes the text apart at the point: COMMA10.2 gives the name COMMA, width 10 and 2
        // decimals. A part that is missing becomes 0, and without a point the digits at the end
        // are the width.
        qel::FormatValue f{};
        std::size_t dot = text.find('.');
        std::size_t k = dot == std::string::npos ? text.size() : dot;
        std::size_t w = k;
        while (w > 0 && std::isdigit(static_cast<unsigned char>(text[w - 1]))) --w;
        // The number of digits is looked at before the conversion, so that a very long one cannot
        // overflow it; what remains is held to 32767, the largest value of the 16-bit fields.
        auto number = [](const std::string& digits) { return digits.size() > 5 ? 32767L : std::min(std::stol(digits), 32767L); };
        f.width = static_cast<std::int16_t>(w < k ? number(text.substr(w, k - w)) : 0);
        f.decimals = static_cast<std::int16_t>(dot != std::string::npos && dot + 1 < text.size() ? number(text.substr(dot + 1)) : 0);
        *name = text.substr(0, w);
        return f;
    }

    void store_format(int s)
    {
        qel::OptionSlot* target = slot(s);
        if (!target) return;
        auto* f = static_cast<qel::FormatValue*>(allocate(sizeof(qel::FormatValue)));
        if (!f) return;
        std::string name;
        *f = format_of(last_token().text, &name);
        // The slot is marked as given after the block has been filled, so a failed allocation
        // leaves it as not given.
        target->given = target->given2 = qel::option_format;
        target->ptr = f;
        target->count = 1;
        mark_position(target, option_offset());
        std::memset(target->name, ' ', sizeof target->name);
        std::memcpy(target->name, name.data(), std::min<std::size_t>(name.size(), 8));
    }

    void append_format(int s)
    {
        std::string name;
        ListAccumulator& list = lists[s];
        // The kind is set on every call because nothing else needs to have begun the list. The
        // slot name stays unused for lists: an entry carries the width and decimals.
        list.kind = 12;
        list.formats.push_back(format_of(last_token().text, &name));
    }

    bool data_set_name(std::string* library, std::string* member)
    {
        // Takes the first token since element_start that can name a data set. A two-level name is
        // split at its point, with the library in upper case; a single name gets the library WORK.
        // The member keeps the spelling of the program.
        for (std::size_t k = element_start; k < shifted.size(); ++k) {
            const Token& tok = (*tokens)[shifted[k]];
            if (tok.kind == TokenKind::compound) {
                std::size_t dot = tok.text.find('.');
                *library = upper(tok.text.substr(0, dot));
                *member = tok.text.substr(dot + 1);
                return true;
            }
            if (tok.kind == TokenKind::name) {
                *library = "WORK";
                *member = tok.text;
                return true;
            }
        }
        return false;
    }

    void store_data_set(int s, int direction)
    {
        qel::OptionSlot* target = slot(s);
        std::string library, member, error;
        if (!target || !data_set_name(&library, &member)) return;
        // Direction 1 opens an existing data set for input, and other values make a new one for
        // output.
        void* handle =
            direction == 1 ? parse_open_input(session, library, member, &error) : parse_create_output(session, library, member, &error);
        if (handle == nullptr) {
            // the data services have written why; say where
            error_at_reading_on(last_token().offset, "the data set " + library + "." + member + " named here cannot be used");
            return;
        }
        // Set once there is a handle, because default_data_set goes by this mark to see whether
        // the program named a data set itself.
        target->given = target->given2 = qel::option_data_set;
        target->handle = handle;
        mark_position(target, option_offset());
        std::string shown = library + "." + member;
        target->ptr = copy_text(shown);
        target->count = static_cast<std::int32_t>(shown.size());
    }

    void default_data_set(int s, int direction)
    {
        qel::OptionSlot* target = slot(s);
        // Must run after the statement's options have been read: a slot already given keeps what
        // the program said.
        if (!target || target->given || failed_reading_on) return;  // a failed statement takes no default
        std::string error;
        void* handle = direction == 1 ? parse_default_input(session) : parse_default_output(session, &error);
        if (handle == nullptr) {
            if (direction == 2) statement_failed = true;  // the data services have written why
            return;                                       // no default input: the procedure reports it
        }
        // No text is stored for a default, and dump_statements shows the missing ptr as
        // "(default)".
        target->given = target->given2 = qel::option_data_set;
        target->handle = handle;
    }

    void store_catalog(int s)
    {
        qel::OptionSlot* target = slot(s);
        if (!target) return;
        const Token& tok = last_token();
        target->given = target->given2 = qel::option_catalog;
        mark_position(target, option_offset());
        target->ptr = copy_text(tok.text);
        target->count = static_cast<std::int32_t>(tok.text.size());
        std::memset(target->name, ' ', sizeof target->name);
        std::memcpy(target->name, tok.text.data(), std::min<std::size_t>(tok.text.size(), 8));
    }

    // A list that names no variables into its slot.
    void store_plain_list(qel::OptionSlot* target, ListAccumulator& list)
    {
        if (!target) return;
        // The kind decides the type of the entries in the block and is kept in the slot's code, by
        // which a reader must interpret them. The values are copied to the pool, so the gathered
        // list may go away afterwards.
        if (list.kind == 4) {
            store_list(target, list.numbers.data(), list.numbers.size(), sizeof(double), 4);
        } else if (list.kind == 7) {
            std::vector<qel::ColourName> colours;
            for (const auto& text : list.texts) {
                qel::ColourName c;
                // A colour takes a fixed field of 8 characters padded with blanks, so the entries
                // can be indexed directly.
                std::memset(c.name, ' ', sizeof c.name);
                std::memcpy(c.name, text.data(), std::min<std::size_t>(text.size(), 8));
                colours.push_back(c);
            }
            store_list(target, colours.data(), colours.size(), sizeof(qel::ColourName), 7);
        } else if (list.kind == 8) {
            std::vector<qel::TextListEntry> entries;
            for (const auto& text : list.texts) entries.push_back({static_cast<std::int32_t>(text.size()), copy_text(text)});
            store_list(target, entries.data(), entries.size(), sizeof(qel::TextListEntry), 8);
        } else if (list.kind == 9) {
            store_name_list(target, list.texts);
        } else if (list.kind == 12) {
            store_list(target, list.formats.data(), list.formats.size(), sizeof(qel::FormatValue), 12);
        } else {
            store_list(target, list.codes.data(), list.codes.size(), sizeof(std::int32_t), 0);
        }
    }

    // ---- end of a statement: lists into their slots, variable lists resolved ----
    void end_statement()
    {
        // A curve option may run up to the end of the statement without a closing action; its
        // lists have to be stored before the statement is done.
        end_curve_option();
        // Slot 6 of the PROC record holds the DATA= data set. Without a PROC statement or a data
        // set the handle is null, and the names are then left unresolved without a message.
        void* data = proc_record ? proc_record[6].handle : nullptr;
        list_data = data;
        std::vector<ParseVariable> variables;
        bool have_variables = data != nullptr && parse_variables(session, data, &variables);
        unknown.clear();
        bool by_unknown = false;
        for (auto& [s, list] : lists) {
            qel::OptionSlot* target = slot(s);
            if (!target) continue;
            if (list.kind == 1 || list.kind == 3) {
                std::vector<std::int32_t> numbers, places;
                for (const auto& e : list.variables) {
                    // The entries of one element may be many, so the place of its first name is
                    // repeated for every number added from here on.
                    const std::size_t before = numbers.size();
                    resolve_element(e, list.kind == 1, have_variables ? &variables : nullptr, &numbers);
                    // Codes are negated to tell them from variable numbers, which are positive,
                    // and from the 0 of an unknown name. A variable number 3 with code 2 attached
                    // gives the entries 3 and -2.
                    for (int code : e.codes) numbers.push_back(-code);
                    std::int32_t line = 0, column = 0;
                    if (!e.offsets.empty()) position_of(e.offsets.front(), &line, &column);
                    for (std::size_t k = before; k < numbers.size(); ++k) places.insert(places.end(), {line, column});
                }
                // the entries' places follow the entries in the same block
                const std::size_t entries = numbers.size();
                numbers.insert(numbers.end(), places.begin(), places.end());
                store_list(target, numbers.data(), numbers.size(), sizeof(std::int32_t), list.kind);
                // store_list has set the count to the length of the whole block. With the entries
                // 3 and -2 the block holds six integers, two entries and then two pairs of line
                // and column, and the count must be 2 for readers to stop before the places and
                // still find them.
                target->count = static_cast<std::int32_t>(entries);
                if (!list.variables.empty() && !list.variables.front().offsets.empty())
                    mark_position(target, list.variables.front().offsets.front());
            } else {
                store_plain_list(target, list);
            }
        }
        // Names not in the data set stay 0 in their lists for the procedure to act on;
        // the log says which they are and where.
        if (have_variables && !unknown.empty()) {
            std::string keyword = node ? std::string(node->keyword, strnlen(node->keyword, 32)) : std::string();
            while (!keyword.empty() && keyword.back() == ' ') keyword.pop_back();
            const std::string data_name = parse_data_set_name(data);
            int logged = 0;
            for (const auto& [name, offset] : unknown) {
                // a BY variable is said here, with its place, and its list is not attached
                const bool by_name = std::find(by_names.begin(), by_names.end(), name) != by_names.end();
                if (by_name) {
                    by_unknown = true;
                    // An unknown BY variable fails the statement, whereas a name unknown in other
                    // lists is reported here and leaves a 0 for the procedure.
                    statement_failed = true;
                }
                int line = 0, column = 0;
                session.step_source.position(offset, &line, &column);
                // Picks the message with a suggestion if the data set has a likely name; the place
                // is that of the name as noted when it was looked up.
                if (const std::string near = parse_suggest_variable(data, name); !near.empty())
                    session.host_error(qel::msg::host::line_column_variable_statement_near,
                                       {std::to_string(line), std::to_string(column), upper(name), upper(keyword), data_name, near});
                else
                    session.host_error(qel::msg::host::line_column_variable_statement,
                                       {std::to_string(line), std::to_string(column), upper(name), upper(keyword), data_name});
                if (!by_name) ++logged;  // BY lists are not the step's lists
            }
            parse_unknown_names_logged(data, logged);
        }
        // Attaching comes last, once the names have been checked against the data set, so that a
        // list with an unknown name is not attached.
        if (!by_names.empty() && data != nullptr && !by_unknown) {
            std::string error;
            if (!parse_attach_by(session, data, by_names, by_descending, by_notsorted, &error)) statement_failed = true;
        }
    }

    void store_list(qel::OptionSlot* target, const void* values, std::size_t count, std::size_t size, int kind)
    {
        // Asks for at least one byte, so an empty list still gets a block and counts as given with
        // a count of 0, which is not the same as an option left out.
        void* block = allocate(std::max<std::size_t>(count * size, 1));
        if (!block) return;
        if (count) std::memcpy(block, values, count * size);
        target->given = target->given2 = qel::option_list;
        target->ptr = block;
        target->count = static_cast<std::int32_t>(count);
        target->code = kind;
    }

    void store_name_list(qel::OptionSlot* target, const std::vector<std::string>& names)
    {
        std::size_t bytes = sizeof(qel::NameListBlock);
        // A name takes one length byte and its characters, and that byte limits it to 255. AB and
        // C need 3 and 2 bytes after the header. The same cut is made again when the names are
        // written, or they would overrun the block.
        for (const auto& n : names) bytes += 1 + std::min<std::size_t>(n.size(), 255);
        auto* block = static_cast<qel::NameListBlock*>(allocate(bytes));
        if (!block) return;
        block->next = nullptr;
        // The index of the last name and not the count, so it is -1 for an empty list.
        block->last_index = static_cast<std::int32_t>(names.size()) - 1;
        auto* p = const_cast<unsigned char*>(qel::name_list_names(block));
        for (const auto& n : names) {
            std::size_t len = std::min<std::size_t>(n.size(), 255);
            *p++ = static_cast<unsigned char>(len);
            std::memcpy(p, n.data(), len);
            p += len;
        }
        target->given = target->given2 = qel::option_list;
        target->ptr = block;
        target->count = static_cast<std::int32_t>(names.size());
        target->code = 9;
    }

    void resolve_element(const VariableElement& e, bool numeric_only, const std::vector<ParseVariable>* vars,
                         std::vector<std::int32_t>* out)
    {
        // An element without a recorded place falls back on the newest token, so a message has
        // some position.
        auto offset_of = [&](std::size_t k) { return k < e.offsets.size() ? e.offsets[k] : last_token().offset; };
        auto find_at = [&](const std::string& name, std::size_t offset) -> int {
            // With no data set there is nothing to look in: the name becomes 0 but is not noted as
            // unknown, as it may well exist.
            if (!vars) return 0;
            if (const int number = parse_variable_number(list_data, name); number > 0) return number;
            unknown.emplace_back(name, offset);
            return 0;
        };
        auto find = [&](const std::string& name) { return find_at(name, offset_of(0)); };
        auto check_type = [&](int number, const std::string& name) {
            // Variable numbers count from 1, hence the step back for the index. The check is for
            // variables named one by one; an unknown one (0) passes, since it is reported
            // elsewhere.
            if (number > 0 && numeric_only && (*vars)[static_cast<std::size_t>(number - 1)].type != 1) {
                const std::string why = parse_why_character(list_data, number);
                error_at(last_token().offset,
                         "variable " + name + " in the " + option_name() + " list is not numeric" +
                             (why.empty() ? std::string() : ": in data set " + parse_data_set_name(list_data) + ", " + why));
            }
        };
        // The filter for forms that stand for several variables: one of the wrong type is left out
        // quietly instead of being an error, as the program did not name it.
        auto typed = [&](int number, int wanted) {
            int type = (*vars)[static_cast<std::size_t>(number - 1)].type;
            return (wanted == 0 || type == wanted) && (!numeric_only || type == 1);
        };
        switch (e.form) {
        case 1:
            if (!e.names.empty()) {
                int n = find(e.names[0]);
                check_type(n, e.names[0]);
                out->push_back(n);
            }
            break;
        case 2: {
            // A numbered range goes by spelling and not by position: x1-x3 looks up x1, x2 and x3
            // wherever they stand, and a missing one gives 0 at its place in the list.
            std::vector<std::string> names;
            if (e.names.size() != 2 || !expand_numbered(e.names[0], e.names[1], &names)) {
                error_at(last_token().offset, "'" + (e.names.empty() ? std::string() : e.names[0]) + "-" +
                                                  (e.names.size() > 1 ? e.names[1] : std::string()) +
                                                  "' is not a numbered range of variables");
                return;
            }
            for (const auto& name : names) {
                int n = find(name);
                check_type(n, name);
                out->push_back(n);
            }
            break;
        }
        case 3:
        case 4:
        case 5: {
            // the typed forms also shift the NUMERIC or CHARACTER word: the ends are the
            // first and last names
            if (e.names.size() < 2) return;
            int from = find_at(e.names.front(), offset_of(0)), to = find_at(e.names.back(), offset_of(e.names.size() - 1));
            // With an end unknown the range cannot be walked. Both ends are stored, so that the 0
            // shows the procedure that something is missing.
            if (from == 0 || to == 0) {
                out->push_back(from);
                out->push_back(to);
                return;
            }
            if (to < from) {
                error_at(last_token().offset, "in the range of " + e.names.front() + " to " + e.names.back() +
                                                  " the second variable comes first in the data set");
                return;
            }
            // Form 3 takes what lies between the ends, 4 the numeric and 5 the character
            // variables. For variables 2 to 5 with the types 1, 2, 1, 1, form 4 gives 2, 4 and 5.
            int wanted = e.form == 3 ? 0 : e.form == 4 ? 1 : 2;
            for (int n = from; n <= to; ++n)
                if (typed(n, wanted)) out->push_back(n);
            break;
        }
        case 6: {
            if (e.names.empty() || !vars) {
                out->push_back(0);
                return;
            }
            // Names are compared in upper case from their first character, and matches are added
            // in the order of the data set.
            std::string prefix = upper(e.names[0]);
            std::size_t before = out->size();
            for (std::size_t k = 0; k < vars->size(); ++k)
                if (upper((*vars)[k].name).rfind(prefix, 0) == 0 && typed(static_cast<int>(k) + 1, 0))
                    out->push_back(static_cast<int>(k) + 1);
            // A prefix that adds nothing is treated like an unknown name and is logged with its
            // colon, so the message shows it as it was written.
            if (out->size() == before) {
                out->push_back(0);
                unknown.emplace_back(e.names[0] + ":", offset_of(0));
            }
            break;
        }
        case 7:
        case 8:
        case 9: {
            // These forms name no variable, so without a data set they add nothing at all instead
            // of a 0.
            if (!vars) return;
            int wanted = e.form == 7 ? 1 : e.form == 8 ? 2 : 0;
            for (std::size_t k = 0; k < vars->size(); ++k)
                if (typed(static_cast<int>(k) + 1, wanted)) out->push_back(static_cast<int>(k) + 1);
            break;
        }
        default: break;
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------

int parse_step(Session& session, const qel::ParserTables& tables, qel::ParseControlBlock* pcb, int trace_mode)
{
    Engine engine(session, tables, pcb, trace_mode);
    // Cleared before the first check that can fail, so a caller does not find an old chain there
    // after an early return.
    pcb->first = nullptr;
    pcb->parse_error = 0;
    if (!build_vocabulary(tables, &engine.vocabulary) || tables.prsndx == nullptr || tables.nonterminal_count < 1) {
        session.host_error(qel::msg::host::grammar_tables_handed_statement, {});
        pcb->parse_error = parse_error_code;
        return parse_error_code;
    }
    // The chain handed back through the control block points into this pool, so it must not be
    // released while the procedure still reads the statements.
    engine.pool = session.create_pool(0, 4096, parser_pool_kind);
    if (engine.pool == nullptr) {
        session.memory_message(0);
        pcb->parse_error = qel::return_code::memory_shortage;
        return qel::return_code::memory_shortage;
    }
    const StepSource& source = session.step_source;
    bool failed = false;
    for (std::size_t k = 0; k < source.statements.size(); ++k) {
        const auto& st = source.statements[k];
        std::vector<Token> tokens;
        std::string error;
        std::size_t error_offset = st.begin;
        if (!tokenize_statement(source.program, st.begin, st.end, &tokens, &error, &error_offset)) {
            // A statement that cannot be cut into tokens gets no node. Reading goes on with the
            // next one, so that a single run can report errors from several statements.
            engine.error_at(error_offset, error);
            failed = true;
            continue;
        }
        // the step's first statement is PROC name ...: the module's grammar starts at the name
        if (k == 0 && !tokens.empty() && tokens[0].kind == TokenKind::name && upper(tokens[0].text) == "PROC") tokens.erase(tokens.begin());
        if (!engine.parse_statement(tokens)) failed = true;
        // A memory shortage ends the step at once, as later statements would need the same pool.
        if (engine.out_of_memory) break;
    }
    // The chain is handed over even when a statement failed; the return code tells the caller
    // whether it may be used. A memory shortage takes precedence over a parse error.
    pcb->first = engine.first;
    int code = engine.out_of_memory ? qel::return_code::memory_shortage : failed ? parse_error_code : 0;
    pcb->parse_error = static_cast<std::int16_t>(code);
    return code;
}

// The entry through which a module asks for its statements to be parsed. It checks what the module
// passes and leaves the work to parse_step; the three last arguments are not used.
int host_xsproc(qel::ParserTables* tables, qel::ParseControlBlock* pcb, int trace_mode, int, int, int)
{
    Session* session = Session::current();
    // Without a session there is nowhere to log, and without a control block nowhere to put a
    // code, so here the return value alone carries the error.
    if (session == nullptr || tables == nullptr || pcb == nullptr) return static_cast<int>(0x80008050u);
    // The handles must be the ones vir2g gave out for the token and semantic routines.
    if (tables->token_routine != reinterpret_cast<void*>(&host_xttk) || tables->semantic_routine != reinterpret_cast<void*>(&host_xsem)) {
        session->host_error(qel::msg::host::statement_parser_called_without, {});
        pcb->parse_error = parse_error_code;
        return parse_error_code;
    }
    return parse_step(*session, *tables, pcb, trace_mode);
}

// This and host_xsem serve by their addresses, which host_vir2g hands out and host_xsproc
// compares. Their work is done by tokenize_statement and Engine::operation.
int host_xttk() { return 0; }
int host_xsem() { return 0; }

// Gives a routine's address back as its handle. A refused request returns an error code and leaves
// the caller's handle as it was.
int host_vir2g(int (*routine)(), void** handle, void*, void*)
{
    if (handle == nullptr) return static_cast<int>(0x80008051u);
    // Handles are given for the host routines that modules hand back (the parser's token and
    // semantic routines and the graphics library's procedure end) and for routines of a
    // module the host loaded (a window class's frame service); nothing else is called back.
    const bool host_routine = routine == &host_xttk || routine == &host_xsem || routine == &gfx_ggstop;
    if (!host_routine) {
        Session* session = Session::current();
        // The test control can force a refusal for a routine that is not the host's own, before it
        // is looked up in the loaded modules.
        if (session != nullptr && session->test_control().refuse_module_handles) return static_cast<int>(0x80008053u);
        if (!in_loaded_module(reinterpret_cast<const void*>(routine))) return static_cast<int>(0x80008052u);
    }
    *handle = reinterpret_cast<void*>(routine);
    return 0;
}

int host_wztxdotr() { return 0; }
int host_xsfixsym(int, int, int, qel::ParserTables**) { return 0; }

// Gives one text of a stored text list, with the index counting from 0. Returns 1 and leaves the
// outputs alone if the slot holds no such list or the index is outside it. The text is not a copy:
// it stays in the pool block and must not be freed by the caller.
int host_zparm(const qel::OptionSlot* slot, int index, const char** text, int* length)
{
    if (slot == nullptr || text == nullptr || length == nullptr) return 1;
    if (slot->given != qel::option_list || slot->code != 8 || slot->ptr == nullptr) return 1;
    if (index < 0 || index >= slot->count) return 1;
    const auto& entry = static_cast<const qel::TextListEntry*>(slot->ptr)[index];
    *text = entry.text;
    *length = entry.length;
    return 0;
}

// ---------------------------------------------------------------------------------------

std::string dump_statements(const qel::StatementNode* node)
{
    std::ostringstream out;
    // Seventeen significant digits are enough to tell any two doubles apart, so differing values
    // show up as different in the dump.
    out.precision(17);
    std::set<const qel::OptionSlot*> shown;
    for (; node; node = node->next) {
        std::string keyword(node->keyword, strnlen(node->keyword, 32));
        while (!keyword.empty() && keyword.back() == ' ') keyword.pop_back();
        out << keyword;
        // Flags are shown by number, before the slots and also for a node whose shared record is
        // not printed again.
        for (int f = 0; f < 128; ++f)
            if (qel::statement_flag(node, f)) out << " flag" << f;
        out << '\n';
        // a shared record is shown once, under the first node that has it
        if (node->options == nullptr || !shown.insert(node->options).second) continue;
        for (int s = 0; s < node->option_count; ++s) {
            const qel::OptionSlot& slot = node->options[s];
            if (!slot.given) continue;
            out << "  " << s << ": ";
            switch (slot.given) {
            case qel::option_number: out << slot.number; break;
            case qel::option_text: out << "'" << static_cast<const char*>(slot.ptr) << "'"; break;
            case qel::option_code: out << "code " << slot.code; break;
            case qel::option_data_set: out << "data " << (slot.ptr ? static_cast<const char*>(slot.ptr) : "(default)"); break;
            case qel::option_catalog: out << "catalog " << static_cast<const char*>(slot.ptr); break;
            case qel::option_format: {
                const auto* f = static_cast<const qel::FormatValue*>(slot.ptr);
                std::string name(slot.name, 8);
                while (!name.empty() && name.back() == ' ') name.pop_back();
                out << "format " << name << f->width << "." << f->decimals;
                break;
            }
            case qel::option_list: {
                out << "[";
                for (int k = 0; k < slot.count; ++k) {
                    if (k) out << " ";
                    switch (slot.code) {
                    case 4: {
                        double v = static_cast<const double*>(slot.ptr)[k];
                        // Missing values are NaNs that carry a code: 2 prints as ".", 1 as "._",
                        // and from 3 on the letters follow, so 3 is ".A" and 28 is ".Z".
                        if (std::isnan(v))
                            out << "."
                                << (qel::missing_code(v) == 2   ? ""
                                    : qel::missing_code(v) == 1 ? "_"
                                                                : std::string(1, static_cast<char>('A' + qel::missing_code(v) - 3)));
                        else out << v;
                        break;
                    }
                    case 7: out << std::string(static_cast<const qel::ColourName*>(slot.ptr)[k].name, 8); break;
                    case 12: {
                        const auto& f = static_cast<const qel::FormatValue*>(slot.ptr)[k];
                        out << f.width << "." << f.decimals;
                        break;
                    }
                    case 8: {
                        const auto& e = static_cast<const qel::TextListEntry*>(slot.ptr)[k];
                        out << "'" << std::string(e.text, static_cast<std::size_t>(e.length)) << "'";
                        break;
                    }
                    case 9: {
                        // the host writes one block: the names follow its header
                        const auto* block = static_cast<const qel::NameListBlock*>(slot.ptr);
                        const unsigned char* p = qel::name_list_names(block);
                        // Names differ in length, so the k-th is reached by stepping over the ones
                        // before it, each a length byte plus its characters. p ends on the length
                        // byte of the name wanted.
                        for (int skip = 0; skip < k; ++skip) p += 1 + *p;
                        out << std::string(reinterpret_cast<const char*>(p + 1), *p);
                        break;
                    }
                    // Variable and code lists are plain integers. The loop stops at the slot's
                    // count, so the places stored after a variable list's entries are not printed.
                    default: out << static_cast<const std::int32_t*>(slot.ptr)[k]; break;
                    }
                }
                out << "]";
                break;
            }
            default: out << "kind " << int(slot.given); break;
            }
            out << '\n';
        }
    }
    return out.str();
}

}  // namespace qelhost
