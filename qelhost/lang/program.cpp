/*
 * Cuts a program text into statements at semicolons, applies global statements as they are read,
 * and gathers the other statements of a procedure into a step that runs when its end is reached.
 * The splitter keeps both a cleaned text, which the runner tokenizes, and offsets into the raw
 * program, which are handed to the session for the step's module. Modules are loaded on first use
 * and kept in modules_ until the runner is destroyed. Errors go to the session log and set
 * failed_, which decides the exit status, while stopped_ ends the run early.
 */
#include "qelhost/lang/program.h"

#include <cctype>
#include <filesystem>
#include <new>

#include "qelhost/data/services.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/axis_statement.h"
#include "qelhost/qds/services.h"
#include "qelhost/core/text.h"

namespace qelhost {

namespace {

// Skips leading white space, then takes letters, digits and underscores, so "  title2 'x'" gives
// TITLE2. Text that starts with punctuation gives an empty string.
std::string first_word(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
    return upper(text.substr(start, i - start));
}

// Tokens of a global statement: names and numbers, quoted texts (quotes removed, doubled
// quotes undone) and single punctuation characters.
struct Token {
    // The kind keeps a quoted '=' apart from the bare sign, which the OPTIONS handling relies on.
    enum Kind { word, quoted, punct } kind;
    std::string text;
};

// Periods count as word characters, so 1.5 stays one token, while -5 becomes the punctuation "-"
// and the word "5". For libname x 'a''b' the result is the words libname and x and the quoted text
// a'b.
std::vector<Token> tokens_of(const std::string& text)
{
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '\'' || c == '"') {
            std::string value;
            ++i;
            while (i < text.size()) {
                // A quote directly followed by the same quote stands for one quote character and
                // the text goes on; a single one closes it. The other kind of quote is plain text
                // here.
                if (text[i] == c) {
                    if (i + 1 < text.size() && text[i + 1] == c) {
                        value += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
            tokens.push_back({Token::quoted, value});
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.') {
            std::size_t start = i;
            while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' || text[i] == '.')) ++i;
            tokens.push_back({Token::word, text.substr(start, i - start)});
        } else {
            tokens.push_back({Token::punct, std::string(1, c)});
            ++i;
        }
    }
    return tokens;
}

// The length limit is inclusive, and a digit is accepted anywhere but in first place: with a limit
// of 8, _A1 passes and 1A does not.
bool valid_name(const std::string& name, std::size_t max_length)
{
    if (name.empty() || name.size() > max_length) return false;
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

}  // namespace

// An empty result means the procedure is not known; run() then reports it and skips its
// statements.
std::string procedure_module(const std::string& procedure)
{
    if (upper(procedure) == "CAPABILITY") return "qelcapab";
    return std::string();
}

namespace {

// Splits the program; a fault is logged to `session` when one is given.
bool split(Session* session, const std::string& program, std::vector<ProgramStatement>* out)
{
    // Number of the line that holds program[i], counted from 1. Each branch that moves i over a
    // newline must add it here, or the line numbers in later messages and in the step source
    // drift.
    int line = 1;
    std::size_t i = 0;
    const std::size_t n = program.size();
    while (i < n) {
        // between statements: white space, block comments and "* ... ;" comments
        char c = program[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && program[i + 1] == '*') {
            std::size_t close = program.find("*/", i + 2);
            if (close == std::string::npos) {
                if (session != nullptr) session->host_error(qel::msg::host::comment_starting_line_not, {std::to_string(line)});
                return false;
            }
            for (std::size_t k = i; k < close; ++k) line += program[k] == '\n';
            i = close + 2;
            continue;
        }
        ProgramStatement statement;
        statement.line = line;
        // begin and end are offsets into the raw program, with end at the semicolon. They cannot
        // be used to index text, which has its block comments replaced and so may differ in
        // length.
        statement.begin = i;
        // In a "*" comment quotes have no meaning, so the apostrophe in "* don't print;" does not
        // open a quoted text that would swallow the semicolon. Block comments are still recognized
        // inside it.
        bool comment_statement = c == '*';
        bool ended = false;
        while (i < n) {
            c = program[i];
            if (c == '/' && i + 1 < n && program[i + 1] == '*') {
                int start_line = line;
                std::size_t close = program.find("*/", i + 2);
                if (close == std::string::npos) {
                    if (session != nullptr) session->host_error(qel::msg::host::comment_starting_line_not, {std::to_string(start_line)});
                    return false;
                }
                for (std::size_t k = i; k < close; ++k) line += program[k] == '\n';
                i = close + 2;
                statement.text += ' ';
                continue;
            }
            if ((c == '\'' || c == '"') && !comment_statement) {
                int start_line = line;
                std::size_t k = i + 1;
                for (;;) {
                    if (k >= n) {
                        if (session != nullptr)
                            session->host_error(qel::msg::host::quoted_text_starting_line, {std::to_string(start_line)});
                        return false;
                    }
                    if (program[k] == c) {
                        if (k + 1 < n && program[k + 1] == c) {
                            k += 2;
                            continue;
                        }
                        break;
                    }
                    ++k;
                }
                // k now stands on the closing quote. The text is copied with its quotes and
                // doubled quotes intact, since tokens_of() needs them to recognize and undo them.
                for (std::size_t m = i; m <= k; ++m) line += program[m] == '\n';
                statement.text.append(program, i, k + 1 - i);
                i = k + 1;
                continue;
            }
            if (c == '\n') ++line;
            ++i;
            if (c == ';') {
                // i has already moved past the semicolon, hence the minus one; the semicolon
                // itself is not added to text.
                statement.end = i - 1;
                ended = true;
                break;
            }
            statement.text += c;
        }
        if (!ended) {
            bool blank = statement.text.find_first_not_of(" \t\r\n") == std::string::npos;
            if (blank) break;
            // Text after the last semicolon is an error, even if it would make a complete
            // statement. Statements appended earlier stay in out when false is returned.
            if (session != nullptr) session->host_error(qel::msg::host::last_statement_starting_line, {std::to_string(statement.line)});
            return false;
        }
        if (comment_statement) continue;
        statement.keyword = first_word(statement.text);
        out->push_back(std::move(statement));
    }
    return true;
}

}  // namespace

bool split_statements(Session& session, const std::string& program, std::vector<ProgramStatement>* out)
{
    return split(&session, program, out);
}

// Reads the LIBNAME statements without running anything: no session is passed, so faults are not
// logged, and folders are not checked. Statements found before a fault still count, and a
// reference given twice appears twice, in program order.
std::vector<std::pair<std::string, std::string>> program_libraries(const std::string& program)
{
    std::vector<ProgramStatement> statements;
    split(nullptr, program, &statements);
    std::vector<std::pair<std::string, std::string>> found;
    for (const ProgramStatement& statement : statements) {
        if (statement.keyword != "LIBNAME") continue;
        const auto tokens = tokens_of(statement.text);
        if (tokens.size() == 3 && tokens[1].kind == Token::word && tokens[2].kind == Token::quoted)
            found.push_back({upper(tokens[1].text), tokens[2].text});
    }
    return found;
}

ProgramRunner::~ProgramRunner()
{
    for (auto& [name, module] : modules_) unload_module(&module);
}

// Returns true when the statement was dealt with here, even if it was faulty and reported, and
// false when it is not a global statement, so that run() can give it to the open step or reject
// it.
bool ProgramRunner::global_statement(const ProgramStatement& statement)
{
    const std::string& k = statement.keyword;
    auto tokens = tokens_of(statement.text);
    auto line_error = [&](const std::string& what) {
        session_.host_error(qel::msg::host::line_reason, {std::to_string(statement.line), what});
        failed_ = true;
    };

    if (k == "OPTIONS") {
        for (std::size_t t = 1; t < tokens.size(); ++t) {
            if (tokens[t].kind != Token::word) {
                line_error("'" + tokens[t].text + "' is not an option name");
                return true;
            }
            std::string name = tokens[t].text, error;
            bool ok;
            // For options ls=80 center, t is 1 at ls, moves on by two to the value 80, and the
            // loop then reaches center, which has no "=" and is switched on as a boolean option.
            if (t + 1 < tokens.size() && tokens[t + 1].kind == Token::punct && tokens[t + 1].text == "=") {
                if (t + 2 >= tokens.size()) {
                    line_error("option " + upper(name) + "= has no value");
                    return true;
                }
                ok = session_.set_option(name, tokens[t + 2].text, &error);
                t += 2;
            } else {
                ok = session_.set_boolean_option(name, true, &error);
            }
            // A rejected option is reported and the loop goes on, so the remaining options still
            // take effect.
            if (!ok) line_error(error);
        }
        return true;
    }
    if (k.rfind("TITLE", 0) == 0 || k.rfind("FOOTNOTE", 0) == 0) {
        bool title = k[0] == 'T';
        std::string suffix = k.substr(title ? 5 : 8);
        int number = 1;
        if (!suffix.empty()) {
            if (suffix.size() > 2 || !std::isdigit(static_cast<unsigned char>(suffix[0])) ||
                (suffix.size() == 2 && !std::isdigit(static_cast<unsigned char>(suffix[1]))))
                return false;
            number = std::stoi(suffix);
        }
        if (number < 1 || number > 10) {
            line_error(k + " is not a title or footnote number from 1 to 10");
            return true;
        }
        auto& lines = title ? session_.titles() : session_.footnotes();
        lines.erase(lines.lower_bound(number), lines.end());
        std::string text;
        for (std::size_t t = 1; t < tokens.size(); ++t) {
            if (tokens[t].kind != Token::quoted) {
                line_error(k + " takes quoted text");
                return true;
            }
            text += (text.empty() ? "" : " ") + tokens[t].text;
        }
        // Without any text the statement just clears, so a plain TITLE removes all titles. An
        // empty quoted text still stores an empty line.
        if (tokens.size() > 1) lines[number] = text;
        return true;
    }
    if (is_axis_keyword(k)) {
        AxisStatement axis;
        std::string error;
        if (!read_axis_statement(statement.text, &axis, &error)) line_error(error);
        else store_global_member(session_.graphics(), axis_member_name(axis.number), std::move(axis.records));
        return true;
    }
    if (k == "LIBNAME") {
        if (tokens.size() != 3 || tokens[1].kind != Token::word || tokens[2].kind != Token::quoted) {
            line_error("LIBNAME takes a library reference and a quoted folder");
            return true;
        }
        std::string ref = upper(tokens[1].text);
        // Passing an error code makes is_directory report a failure as false instead of throwing,
        // so a folder that cannot be examined gets the same message as a missing one.
        std::error_code ec;
        if (!valid_name(ref, 8)) line_error("'" + tokens[1].text + "' is not a valid library reference");
        else if (!std::filesystem::is_directory(tokens[2].text, ec))
            line_error("the folder '" + tokens[2].text + "' of library " + ref + " does not exist");
        else session_.data().libraries[ref] = tokens[2].text;
        return true;
    }
    return false;
}

void ProgramRunner::run_step(const std::string& procedure, const std::string& module, const std::vector<ProgramStatement>& statements)
{
    // A module is loaded for the first step that needs it and reused afterwards. A failed load is
    // not remembered, so a later step tries again.
    auto it = modules_.find(module);
    if (it == modules_.end()) {
        LoadedModule loaded;
        std::string error;
        if (!load_module(config_.module_folder, module, session_.gcb(), &loaded, &error)) {
            session_.host_error(qel::msg::host::module_cannot_loaded, {module, error});
            failed_ = true;
            return;
        }
        it = modules_.emplace(module, loaded).first;
    }
    try {
        ReaderScope scope;
        // The statement offsets refer to the whole program, so it must be set together with them.
        // run() sets program_ before any step can get here.
        session_.step_source.program = *program_;
        session_.step_source.statements.clear();
        for (const auto& st : statements) session_.step_source.statements.push_back({st.begin, st.end, st.line});
    } catch (const std::bad_alloc&) {
        session_.step_source = StepSource{};
        session_.host_error(qel::msg::host::out_memory_program_could, {std::to_string(statements.empty() ? 0 : statements.front().line)});
        failed_ = true;
        // Makes run() return before it handles another statement.
        stopped_ = true;
        return;
    }
    // Taken before the step, so that a failing step which has logged its own error does not get a
    // second one below.
    const std::size_t errors_before = session_.error_count();
    int rc = session_.run_step(it->second.entry, procedure);
    session_.step_source = StepSource{};
    // Codes from 1 to 999 are noted but do not fail the run: 4 gives just a note, while 1000 or -1
    // sets failed_.
    if (rc >= 1000 || rc < 0) failed_ = true;
    try {
        step_codes_.push_back(rc);
        const bool failed = rc >= 1000 || rc < 0;
        // A failed step always leaves an ERROR, so the exit status and the log agree.
        if (failed && session_.error_count() == errors_before)
            session_.host_error(qel::msg::host::step_failed_return_code, {procedure, std::to_string(rc)});
        else if (rc != 0) session_.host_note(qel::msg::host::step_ended_return_code, {procedure, std::to_string(rc)});
        else session_.host_note(qel::msg::host::step_ended, {procedure});
    } catch (const std::bad_alloc&) {
        // The step itself has already run, so a shortage while recording its result marks the run
        // as failed but does not stop the steps that follow.
        session_.log_memory_shortage();
        failed_ = true;
    }
}

int ProgramRunner::run(const std::string& program)
{
    // The program is read with storage of its own (statements, tokens, the step's
    // statement list): a shortage there stops the program at the statement being read,
    // after what ran before it, instead of aborting the run.
    std::vector<ProgramStatement> statements;
    try {
        ReaderScope scope;
        // A fault in the text does not stop the run: the statements before it are still carried
        // out, and the result is 1.
        if (!split_statements(session_, program, &statements)) failed_ = true;
    } catch (const std::bad_alloc&) {
        session_.host_error(qel::msg::host::out_memory_program_could, {"1"});
        return 1;
    }

    program_ = &program;
    std::string procedure, module;
    // At most one of these is true: in_step while a known procedure's statements are gathered,
    // skipping after an unknown one.
    bool in_step = false, skipping = false;
    std::vector<ProgramStatement> step_statements;
    // Does nothing but reset when no step is open, so a stray RUN or two in a row are harmless.
    auto end_step = [&]() {
        if (in_step) run_step(procedure, module, step_statements);
        in_step = false;
        skipping = false;
        step_statements.clear();
    };
    for (const auto& statement : statements) {
        const std::string& k = statement.keyword;
        // A step runs when the next PROC, a RUN or QUIT, or the end of the program is met. The
        // previous step must finish before procedure and module are overwritten below.
        if (k == "PROC" || k == "RUN" || k == "QUIT") end_step();
        if (stopped_) return 1;
        if (k == "RUN" || k == "QUIT") continue;
        try {
            ReaderScope scope;
            if (k == "PROC") {
                auto tokens = tokens_of(statement.text);
                procedure = tokens.size() > 1 ? upper(tokens[1].text) : std::string();
                module = procedure_module(procedure);
                // The PROC statement goes first in the list: the step parser expects it there, and
                // its line is used in the memory messages.
                step_statements.push_back(statement);
                if (module.empty()) {
                    session_.host_error(qel::msg::host::procedure_not_known_host,
                                        {procedure.empty() ? std::string("(none)") : procedure, std::to_string(statement.line)});
                    failed_ = true;
                    // The unknown procedure's statements are passed over, so it causes one error
                    // instead of one for each of them.
                    skipping = true;
                } else {
                    in_step = true;
                }
                continue;
            }
            // Tried before the open step gets the statement, so a TITLE between PROC and RUN takes
            // effect before that step runs and is not passed on to the procedure.
            if (global_statement(statement)) continue;
            if (in_step) step_statements.push_back(statement);  // the procedure's own statements
            if (in_step || skipping) continue;
            session_.host_error(qel::msg::host::line_reason,
                                {std::to_string(statement.line),
                                 "statement " + (k.empty() ? statement.text : k) + " is not valid outside a procedure step"});
            failed_ = true;
        } catch (const std::bad_alloc&) {
            // the step being read does not run either: name the line where it began
            const int from = in_step && !step_statements.empty() ? step_statements.front().line : statement.line;
            session_.host_error(qel::msg::host::out_memory_program_could, {std::to_string(from)});
            return 1;
        }
    }
    // Runs a last step that has no closing RUN or QUIT.
    end_step();
    return (failed_ || session_.host_error_written() || session_.error_count() > 0) ? 1 : 0;
}

}  // namespace qelhost
