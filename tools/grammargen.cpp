// Grammar table generator: reads the statement grammar (an EBNF with actions and
// parameterised templates) and the keyword list, checks that the grammar is LL(1) and that
// every slot and flag fits its statement's record, and writes the parser tables as C++.
//
//   grammargen GRAMMAR KEYWORDS OUTPUT.cpp [NAMES.h]
//
// NAMES.h, when asked for, gets a named constant for every option slot and statement flag
// of every statement (qel::slot::histogram::midpoints, qel::flag::proc::noprint); it is
// rewritten only when its text changes, so grammar edits that move no slot rebuild nothing.
//
// Grammar source:
//   # comment
//   name(p1, p2) := alternative | alternative ;
// Items of an alternative:
//   "TEXT"        a keyword, a punctuation character or "$$$"
//   NAMEX, INT..  a token class
//   name(args)    a rule (a template when it has parameters; args are integers or $k)
//   @op(args)     an action: host operation op with its arguments
//   [ ... ]  optional     { ... }  any number of times     ( ... )  group
// An integer argument may carry the name of the slot or flag it stands for, as name:12.
// Without one, a slot or flag is named by the first keyword of the alternative that writes
// its number (of the alternative inside a { } repeat, when that starts with a keyword),
// joined to the template parameter's name when the number is passed to a template whose
// parameter is not the plain slot "s".
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int terminal_count = 537;
constexpr int first_nonterminal = 538;
constexpr int end_marker = 537;
const char* const token_classes[19] = {"ENDJB",     "NAMEX",     "QS",        "INT",       "NBR",      "COMPOUND", "FMT",
                                       "DATE",      "TIME",      "DATETIME",  "MISSING",   "VLITERAL", "CATNAME",  "QELDS",
                                       "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5"};
const char* const punctuation[7] = {"(", ")", ",", "-", "/", ":", "="};

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// ---------------------------------------------------------------------------------------
// Source syntax
// ---------------------------------------------------------------------------------------

struct Node {
    enum Kind { terminal, rule, action, optional, repeat, group } kind;
    std::string name;                    // terminal text, rule name
    std::vector<std::string> args;       // rule or action arguments (integers or $k)
    std::vector<std::string> arg_names;  // the name written before an integer argument, or ""
    int op = 0;
    bool is_class = false;                        // a bare token-class name rather than a quoted terminal
    std::vector<std::vector<Node>> alternatives;  // optional, repeat, group
};

struct RuleSource {
    std::string name;
    std::vector<std::string> params;
    std::vector<std::vector<Node>> alternatives;
    int line = 0;
};

class SourceReader {
public:
    SourceReader(const std::string& text) : text_(text) {}

    std::vector<RuleSource> read()
    {
        std::vector<RuleSource> rules;
        for (;;) {
            skip();
            if (pos_ >= text_.size()) break;
            RuleSource r;
            r.line = line_;
            r.name = ident();
            skip();
            if (peek() == '(') {
                ++pos_;
                for (;;) {
                    skip();
                    r.params.push_back(ident());
                    skip();
                    if (peek() == ',') {
                        ++pos_;
                        continue;
                    }
                    expect(')');
                    break;
                }
            }
            skip();
            expect(':');
            expect('=');
            r.alternatives = alternatives(';');
            expect(';');
            rules.push_back(std::move(r));
        }
        return rules;
    }

private:
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void skip()
    {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                if (c == '\n') ++line_;
                ++pos_;
            } else {
                break;
            }
        }
    }
    [[noreturn]] void error(const std::string& what) { fail("grammar line " + std::to_string(line_) + ": " + what); }
    void expect(char c)
    {
        skip();
        if (peek() != c) error(std::string("expected '") + c + "'");
        ++pos_;
    }
    std::string ident()
    {
        skip();
        std::size_t start = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) ++pos_;
        if (start == pos_) error("expected a name");
        return text_.substr(start, pos_ - start);
    }
    // An argument, with the name written before it ("name:12") stored in *name.
    std::string argument(std::string* name = nullptr)
    {
        skip();
        if (name != nullptr && std::isalpha(static_cast<unsigned char>(peek()))) {
            *name = ident();
            skip();
            expect(':');
            skip();
        }
        std::size_t start = pos_;
        if (peek() == '$' || peek() == '-') ++pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (start == pos_ || (pos_ - start == 1 && !std::isdigit(static_cast<unsigned char>(text_[start])))) error("expected an argument");
        return text_.substr(start, pos_ - start);
    }
    // Arguments follow their rule or action name directly: "name (x)" is a group.
    std::vector<std::string> arguments(std::vector<std::string>* names)
    {
        std::vector<std::string> args;
        names->clear();
        if (peek() != '(') return args;
        ++pos_;
        skip();
        if (peek() == ')') {
            ++pos_;
            return args;
        }
        for (;;) {
            std::string name;
            args.push_back(argument(&name));
            names->push_back(name);
            skip();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect(')');
            return args;
        }
    }
    std::vector<std::vector<Node>> alternatives(char closer)
    {
        std::vector<std::vector<Node>> alts(1);
        for (;;) {
            skip();
            char c = peek();
            if (c == '\0') error("unexpected end of the grammar");
            if (c == closer) return alts;
            if (c == '|') {
                ++pos_;
                alts.emplace_back();
                continue;
            }
            alts.back().push_back(item());
        }
    }
    Node item()
    {
        skip();
        char c = peek();
        Node n{};
        if (c == '"') {
            ++pos_;
            std::size_t start = pos_;
            while (pos_ < text_.size() && text_[pos_] != '"') ++pos_;
            if (pos_ >= text_.size()) error("unterminated quoted terminal");
            n.kind = Node::terminal;
            n.name = text_.substr(start, pos_ - start);
            ++pos_;
        } else if (c == '@') {
            ++pos_;
            n.kind = Node::action;
            n.op = std::stoi(argument());
            n.args = arguments(&n.arg_names);
        } else if (c == '[' || c == '{' || c == '(') {
            ++pos_;
            char closer = c == '[' ? ']' : c == '{' ? '}' : ')';
            n.kind = c == '[' ? Node::optional : c == '{' ? Node::repeat : Node::group;
            n.alternatives = alternatives(closer);
            expect(closer);
        } else {
            std::string name = ident();
            bool is_class = std::all_of(name.begin(), name.end(), [](char ch) {
                return std::isupper(static_cast<unsigned char>(ch)) || std::isdigit(static_cast<unsigned char>(ch));
            });
            if (is_class) {
                n.kind = Node::terminal;
                n.is_class = true;
                n.name = name;
            } else {
                n.kind = Node::rule;
                n.name = name;
                n.args = arguments(&n.arg_names);
            }
        }
        return n;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

// ---------------------------------------------------------------------------------------
// BNF with actions
// ---------------------------------------------------------------------------------------

struct Symbol {
    enum Kind { terminal, nonterminal, action } kind;
    int id;  // terminal number, nonterminal index, action number
    // The name of each argument's slot or flag ("" none, "$k" the k-th name handed to the
    // rule instance it stands in); a nonterminal's are the names it hands on, unless it is a
    // group of the same rule and sees that rule's names.
    std::vector<std::string> names;
    bool same_names = false;
};

struct Production {
    int lhs;
    std::vector<Symbol> rhs;
    std::string origin;  // for messages
};

struct ActionKey {
    int op;
    std::vector<int> args;
    bool operator<(const ActionKey& o) const { return std::tie(op, args) < std::tie(o.op, o.args); }
};

class Grammar {
public:
    std::map<std::string, int> terminals;  // quoted text (keyword, punctuation, "$$$") -> number
    std::map<std::string, int> classes;    // token class name -> number
    std::vector<std::string> terminal_text = std::vector<std::string>(terminal_count + 1);
    std::vector<std::string> nonterminal_names;
    std::vector<Production> productions;
    std::map<ActionKey, int> action_numbers;
    std::vector<ActionKey> actions;  // action k at index k - 1
    std::map<std::string, const RuleSource*> sources;
    std::map<std::string, int> instances;

    void set_keywords(const std::vector<std::string>& keywords)
    {
        if (keywords.size() != 510) fail("the keyword list has " + std::to_string(keywords.size()) + " keywords, not 510");
        for (int i = 0; i < 19; ++i) {
            classes[token_classes[i]] = i + 1;
            terminal_text[static_cast<std::size_t>(i + 1)] = token_classes[i];
        }
        for (int i = 0; i < 7; ++i) add_terminal(punctuation[i], 20 + i);
        for (int i = 0; i < 510; ++i) add_terminal(keywords[static_cast<std::size_t>(i)], 27 + i);
        add_terminal("$$$", end_marker);
    }

    void build(const std::vector<RuleSource>& rules)
    {
        for (const auto& r : rules) {
            if (sources.count(r.name)) fail("grammar line " + std::to_string(r.line) + ": rule " + r.name + " defined twice");
            sources[r.name] = &r;
        }
        if (!sources.count("start")) fail("the grammar has no rule 'start'");
        instance("start", {});
        // instances are expanded as they are first referenced
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            const Pending next = pending_[i];  // expanding may add instances
            expand(next);
        }
    }

    int action_number(int op, std::vector<int> args)
    {
        ActionKey key{op, std::move(args)};
        auto it = action_numbers.find(key);
        if (it != action_numbers.end()) return it->second;
        actions.push_back(key);
        int k = static_cast<int>(actions.size());
        action_numbers[key] = k;
        return k;
    }

    std::string production_text(int p) const
    {
        const Production& pr = productions[static_cast<std::size_t>(p)];
        std::string s = nonterminal_names[static_cast<std::size_t>(pr.lhs)] + " ->";
        for (const auto& sym : pr.rhs) s += " " + symbol_text(sym);
        if (pr.rhs.empty()) s += " (empty)";
        return s + "   [" + pr.origin + "]";
    }

    std::string symbol_text(const Symbol& sym) const
    {
        switch (sym.kind) {
        case Symbol::terminal: return "\"" + terminal_text[static_cast<std::size_t>(sym.id)] + "\"";
        case Symbol::nonterminal: return nonterminal_names[static_cast<std::size_t>(sym.id)];
        case Symbol::action: {
            const ActionKey& a = actions[static_cast<std::size_t>(sym.id - 1)];
            std::string s = "@" + std::to_string(a.op) + "(";
            for (std::size_t i = 0; i < a.args.size(); ++i) s += (i ? "," : "") + std::to_string(a.args[i]);
            return s + ")";
        }
        }
        return "?";
    }

private:
    struct Pending {
        int nonterminal;
        const RuleSource* source;
        std::vector<int> args;
    };
    std::vector<Pending> pending_;

    void add_terminal(const std::string& text, int number)
    {
        if (terminals.count(text)) fail("keyword " + text + " is listed twice");
        terminals[text] = number;
        terminal_text[static_cast<std::size_t>(number)] = text;
    }

    int new_nonterminal(const std::string& name)
    {
        nonterminal_names.push_back(name);
        return static_cast<int>(nonterminal_names.size()) - 1;
    }

    int instance(const std::string& name, const std::vector<int>& args)
    {
        auto src = sources.find(name);
        if (src == sources.end()) fail("rule " + name + " is used but not defined");
        if (src->second->params.size() != args.size())
            fail("rule " + name + " takes " + std::to_string(src->second->params.size()) + " arguments, given " +
                 std::to_string(args.size()));
        std::string key = name;
        for (int a : args) key += "_" + std::to_string(a);
        auto it = instances.find(key);
        if (it != instances.end()) return it->second;
        int n = new_nonterminal(key);
        instances[key] = n;
        pending_.push_back({n, src->second, args});
        return n;
    }

    int resolve(const std::string& arg, const Pending& context)
    {
        if (!arg.empty() && arg[0] == '$') {
            std::size_t k = static_cast<std::size_t>(std::stoi(arg.substr(1)));
            if (k < 1 || k > context.args.size())
                fail("rule " + context.source->name + " uses " + arg + " but has " + std::to_string(context.args.size()) + " parameters");
            return context.args[k - 1];
        }
        return std::stoi(arg);
    }

    // The name an argument gives its slot or flag: a parameter's ("$k") is looked up per
    // statement (an instance serves every statement that uses it); a number takes the name
    // written before it or else `fallback`.
    static std::string argument_name(const std::string& arg, const std::string& written, const std::string& fallback)
    {
        if (!arg.empty() && arg[0] == '$') return arg;
        return written.empty() ? fallback : written;
    }

    // The first keyword an alternative starts with (looking into a leading group), as a
    // lower-case name: the default name of the slots and flags the alternative writes.
    std::string first_keyword(const std::vector<Node>& nodes) const
    {
        for (const auto& n : nodes) {
            if (n.kind == Node::group && !n.alternatives.empty()) return first_keyword(n.alternatives[0]);
            if (n.kind != Node::terminal || n.is_class) continue;
            if (!std::isalpha(static_cast<unsigned char>(n.name[0])) && n.name[0] != '_') continue;
            std::string name;
            for (char c : n.name)
                if (c != '$') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return name;
        }
        return "";
    }

    std::vector<Symbol> sequence(const std::vector<Node>& nodes, const Pending& context, const std::string& base,
                                 const std::string& keyword)
    {
        std::vector<Symbol> out;
        for (const auto& n : nodes) {
            switch (n.kind) {
            case Node::terminal: {
                const auto& table = n.is_class ? classes : terminals;
                auto t = table.find(n.name);
                // a keyword listed only in its "$" form is written here without the "$"
                if (t == table.end() && !n.is_class) t = table.find(n.name + "$");
                if (t == table.end())
                    fail("rule " + context.source->name + ": " + n.name + " is not a " +
                         (n.is_class ? "token class" : "keyword or punctuation"));
                out.push_back({Symbol::terminal, t->second, {}});
                break;
            }
            case Node::rule: {
                auto src = sources.find(n.name);
                std::vector<int> args;
                std::vector<std::string> names(n.args.size());
                for (std::size_t i = 0; i < n.args.size(); ++i) {
                    std::string fallback = keyword;
                    if (!keyword.empty() && src != sources.end() && i < src->second->params.size() && src->second->params[i] != "s")
                        fallback += "_" + src->second->params[i];
                    args.push_back(resolve(n.args[i], context));
                    names[i] = argument_name(n.args[i], n.arg_names[i], fallback);
                }
                out.push_back({Symbol::nonterminal, instance(n.name, args), names});
                break;
            }
            case Node::action: {
                std::vector<int> args;
                std::vector<std::string> names(n.args.size());
                for (std::size_t i = 0; i < n.args.size(); ++i) {
                    args.push_back(resolve(n.args[i], context));
                    names[i] = argument_name(n.args[i], n.arg_names[i], keyword);
                }
                out.push_back({Symbol::action, action_number(n.op, args), names});
                break;
            }
            case Node::optional:
            case Node::repeat:
            case Node::group: {
                std::string kind = n.kind == Node::optional ? "opt" : n.kind == Node::repeat ? "rep" : "grp";
                int sub = new_nonterminal(base + "." + kind + std::to_string(nonterminal_names.size()));
                for (const auto& alt : n.alternatives) {
                    // an option in a repeat is named by its own keyword, when it has one
                    std::string own = n.kind == Node::repeat ? first_keyword(alt) : "";
                    Production p{sub, sequence(alt, context, base, own.empty() ? keyword : own), context.source->name};
                    if (n.kind == Node::repeat) p.rhs.push_back({Symbol::nonterminal, sub, {}, true});
                    productions.push_back(std::move(p));
                }
                if (n.kind != Node::group) productions.push_back({sub, {}, context.source->name});
                out.push_back({Symbol::nonterminal, sub, {}, true});
                break;
            }
            }
        }
        return out;
    }

    void expand(const Pending& p)
    {
        for (const auto& alt : p.source->alternatives) {
            std::string base = nonterminal_names[static_cast<std::size_t>(p.nonterminal)];
            Production pr{p.nonterminal, sequence(alt, p, base, first_keyword(alt)),
                          p.source->name + " (line " + std::to_string(p.source->line) + ")"};
            productions.push_back(std::move(pr));
        }
    }
};

// ---------------------------------------------------------------------------------------
// LL(1) analysis
// ---------------------------------------------------------------------------------------

struct Analysis {
    std::vector<bool> nullable;
    std::vector<std::set<int>> first, follow;
};

Analysis analyse(const Grammar& g)
{
    std::size_t n = g.nonterminal_names.size();
    Analysis a{std::vector<bool>(n, false), std::vector<std::set<int>>(n), std::vector<std::set<int>>(n)};
    bool changed = true;
    while (changed) {
        changed = false;
        for (const auto& p : g.productions) {
            bool all_nullable = true;
            auto& first = a.first[static_cast<std::size_t>(p.lhs)];
            for (const auto& s : p.rhs) {
                if (s.kind == Symbol::action) continue;
                if (s.kind == Symbol::terminal) {
                    changed |= first.insert(s.id).second;
                    all_nullable = false;
                    break;
                }
                for (int t : a.first[static_cast<std::size_t>(s.id)]) changed |= first.insert(t).second;
                if (!a.nullable[static_cast<std::size_t>(s.id)]) {
                    all_nullable = false;
                    break;
                }
            }
            if (all_nullable && !a.nullable[static_cast<std::size_t>(p.lhs)]) {
                a.nullable[static_cast<std::size_t>(p.lhs)] = true;
                changed = true;
            }
        }
    }
    changed = true;
    while (changed) {
        changed = false;
        for (const auto& p : g.productions) {
            for (std::size_t i = 0; i < p.rhs.size(); ++i) {
                if (p.rhs[i].kind != Symbol::nonterminal) continue;
                auto& follow = a.follow[static_cast<std::size_t>(p.rhs[i].id)];
                bool rest_nullable = true;
                for (std::size_t j = i + 1; j < p.rhs.size(); ++j) {
                    const Symbol& s = p.rhs[j];
                    if (s.kind == Symbol::action) continue;
                    if (s.kind == Symbol::terminal) {
                        changed |= follow.insert(s.id).second;
                        rest_nullable = false;
                        break;
                    }
                    for (int t : a.first[static_cast<std::size_t>(s.id)]) changed |= follow.insert(t).second;
                    if (!a.nullable[static_cast<std::size_t>(s.id)]) {
                        rest_nullable = false;
                        break;
                    }
                }
                if (rest_nullable)
                    for (int t : a.follow[static_cast<std::size_t>(p.lhs)]) changed |= follow.insert(t).second;
            }
        }
    }
    return a;
}

std::set<int> first_of(const Grammar&, const Analysis& a, const std::vector<Symbol>& rhs, bool* nullable)
{
    std::set<int> out;
    *nullable = true;
    for (const auto& s : rhs) {
        if (s.kind == Symbol::action) continue;
        if (s.kind == Symbol::terminal) {
            out.insert(s.id);
            *nullable = false;
            return out;
        }
        out.insert(a.first[static_cast<std::size_t>(s.id)].begin(), a.first[static_cast<std::size_t>(s.id)].end());
        if (!a.nullable[static_cast<std::size_t>(s.id)]) {
            *nullable = false;
            return out;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Slot and flag checks per statement
// ---------------------------------------------------------------------------------------

// Operations whose first argument is an option slot.
bool slot_operation(int op)
{
    return op == 6 || op == 7 || op == 8 || op == 12 || op == 17 || op == 18 || op == 24 || op == 33 || op == 35;
}

constexpr int flag_limit = 16 * 8;
constexpr int proc_slots = 49;

// The six plot statements share one record layout; their names also go to "plot".
const std::set<std::string> plot_statements = {"histogram", "comphistogram", "cdfplot", "ppplot", "probplot", "qqplot"};

// The generated names of one statement (or of the statements sharing a record): name ->
// number, for slots and for flags.
struct StatementNames {
    std::map<std::string, int> slots, flags;
};
using SlotNames = std::map<std::string, StatementNames>;

bool cpp_keyword(const std::string& name)
{
    static const std::set<std::string> words = {
        "alignas",  "alignof",  "and",      "asm",    "auto",     "bool",      "break",    "case",     "catch",    "char",    "class",
        "const",    "continue", "default",  "delete", "do",       "double",    "else",     "enum",     "explicit", "export",  "extern",
        "false",    "float",    "for",      "friend", "goto",     "if",        "inline",   "int",      "long",     "mutable", "namespace",
        "new",      "not",      "operator", "or",     "private",  "protected", "public",   "register", "return",   "short",   "signed",
        "sizeof",   "static",   "struct",   "switch", "template", "this",      "throw",    "true",     "try",      "typedef", "typeid",
        "typename", "union",    "unsigned", "using",  "virtual",  "void",      "volatile", "while",    "xor",      "std"};
    return words.count(name) != 0;
}

void add_name(SlotNames& names, const std::string& statement, bool flag, const std::string& name, int number, const std::string& origin)
{
    const char* what = flag ? "flag" : "slot";
    if (name.empty()) fail(std::string(what) + " " + std::to_string(number) + " has no name in statement " + statement + ": " + origin);
    bool identifier = std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_';
    for (char c : name) identifier = identifier && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!identifier || cpp_keyword(name))
        fail(std::string(what) + " name " + name + " is not a usable C++ name (write name:number): " + origin);
    auto& table = flag ? names[statement].flags : names[statement].slots;
    auto [at, added] = table.emplace(name, number);
    if (!added && at->second != number)
        fail("the name " + name + " stands for " + what + " " + std::to_string(at->second) + " and " + what + " " + std::to_string(number) +
             " in statement " + statement + ": " + origin);
}

// Names every slot and flag a statement writes, following the names each rule instance is
// handed on the way down.
void name_statement(const Grammar& g, std::map<int, std::vector<int>>& by_lhs, int statement_production,
                    const std::vector<std::string>& spaces, SlotNames& names)
{
    using Names = std::vector<std::string>;
    std::set<std::pair<int, Names>> seen;
    std::vector<std::pair<int, Names>> work{{statement_production, {}}};
    auto name_of = [](const std::string& name, const Names& handed) {
        if (name.empty() || name[0] != '$') return name;
        std::size_t k = static_cast<std::size_t>(std::stoi(name.substr(1)));
        return k >= 1 && k <= handed.size() ? handed[k - 1] : std::string();
    };
    while (!work.empty()) {
        auto [production, handed] = work.back();
        work.pop_back();
        for (const auto& s : g.productions[static_cast<std::size_t>(production)].rhs) {
            if (s.kind == Symbol::nonterminal) {
                Names next = handed;
                if (!s.same_names) {
                    next.clear();
                    for (const auto& n : s.names) next.push_back(name_of(n, handed));
                }
                if (seen.insert({s.id, next}).second)
                    for (int p : by_lhs[s.id]) work.push_back({p, next});
                continue;
            }
            if (s.kind != Symbol::action) continue;
            const ActionKey& a = g.actions[static_cast<std::size_t>(s.id - 1)];
            std::vector<int> slots;
            if (slot_operation(a.op) && !a.args.empty()) slots.push_back(a.args[0]);
            if (a.op == 31 && a.args.size() >= 2) slots = {a.args[0], a.args[1]};
            for (std::size_t i = 0; i < slots.size(); ++i)
                for (const auto& space : spaces)
                    add_name(names, space, false, i < s.names.size() ? name_of(s.names[i], handed) : "", slots[i],
                             g.production_text(production));
            if (a.op == 5 && !a.args.empty())
                for (const auto& space : spaces)
                    add_name(names, space, true, s.names.empty() ? "" : name_of(s.names[0], handed), a.args[0],
                             g.production_text(production));
        }
    }
}

void check_statements(Grammar& g, SlotNames& names)
{
    // Each alternative of 'statement' is one statement; its record size comes from its
    // first action: 1 (the PROC record), 2 (shares the PROC record) or 3 [n].
    int statement = -1;
    for (std::size_t i = 0; i < g.nonterminal_names.size(); ++i)
        if (g.nonterminal_names[i] == "statement") statement = static_cast<int>(i);
    if (statement < 0) fail("the grammar has no rule 'statement'");

    std::map<int, std::vector<int>> by_lhs;
    for (std::size_t p = 0; p < g.productions.size(); ++p) by_lhs[g.productions[p].lhs].push_back(static_cast<int>(p));

    int proc_highest = -1;
    std::vector<int> proc_statements;
    for (int sp : by_lhs[statement]) {
        // The begin action stands in the statement's own alternative.
        int declared = -1, begin_op = 0;
        for (const auto& s : g.productions[static_cast<std::size_t>(sp)].rhs) {
            if (s.kind != Symbol::action) continue;
            const ActionKey& a = g.actions[static_cast<std::size_t>(s.id - 1)];
            if (a.op == 1 || a.op == 2) declared = proc_slots;
            else if (a.op == 3 && a.args.size() == 1) declared = a.args[0];
            else continue;
            begin_op = a.op;
            break;
        }
        if (declared < 0) fail("a statement has no begin action (1, 2 or 3 [slots]): " + g.production_text(sp));

        // The statement's keyword names its constants; the statements sharing the PROC
        // record share "proc".
        std::string keyword;
        for (const Symbol* first = nullptr; keyword.empty();) {
            const std::vector<Symbol>& rhs = first == nullptr ? g.productions[static_cast<std::size_t>(sp)].rhs
                                                              : g.productions[static_cast<std::size_t>(by_lhs[first->id][0])].rhs;
            first = nullptr;
            for (const auto& s : rhs) {
                if (s.kind == Symbol::action) continue;
                if (s.kind == Symbol::terminal) {
                    for (char c : g.terminal_text[static_cast<std::size_t>(s.id)])
                        if (c != '$') keyword += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                } else {
                    first = &s;
                }
                break;
            }
            if (keyword.empty() && first == nullptr) fail("a statement has no keyword: " + g.production_text(sp));
        }
        std::vector<std::string> spaces{begin_op == 3 ? keyword : "proc"};
        if (plot_statements.count(keyword)) spaces.push_back("plot");
        name_statement(g, by_lhs, sp, spaces, names);

        // every action reachable from the statement
        int highest = -1;
        std::set<int> visited;
        std::vector<int> queue{sp};
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const Production& p = g.productions[static_cast<std::size_t>(queue[q])];
            for (const auto& s : p.rhs) {
                if (s.kind == Symbol::nonterminal && visited.insert(s.id).second)
                    for (int next : by_lhs[s.id]) queue.push_back(next);
                if (s.kind != Symbol::action) continue;
                const ActionKey& a = g.actions[static_cast<std::size_t>(s.id - 1)];
                std::vector<int> slots;
                if (slot_operation(a.op) && !a.args.empty()) slots.push_back(a.args[0]);
                if (a.op == 31 && a.args.size() >= 2) slots = {a.args[0], a.args[1]};
                for (int slot : slots) {
                    // A record holds max(declared, highest + 1) slots; a slot one past the
                    // declared count is accepted, anything further is an error.
                    if (slot < 0 || slot > declared)
                        fail("slot " + std::to_string(slot) + " is out of range for a statement of " + std::to_string(declared) +
                             " slots: " + g.production_text(queue[q]));
                    highest = std::max(highest, slot);
                }
                if (a.op == 5 && (a.args.empty() || a.args[0] < 0 || a.args[0] >= flag_limit))
                    fail("flag " + (a.args.empty() ? std::string("(none)") : std::to_string(a.args[0])) +
                         " is out of range: " + g.production_text(queue[q]));
            }
        }
        if (begin_op != 3) {
            proc_highest = std::max(proc_highest, highest);
            proc_statements.push_back(sp);
            continue;
        }
        int size = std::max(declared, highest + 1);
        for (auto& s : g.productions[static_cast<std::size_t>(sp)].rhs)
            if (s.kind == Symbol::action && g.actions[static_cast<std::size_t>(s.id - 1)].op == 3) {
                s.id = g.action_number(3, {declared, size});
                break;
            }
    }
    int proc_size = std::max(proc_slots, proc_highest + 1);
    for (int sp : proc_statements)
        for (auto& s : g.productions[static_cast<std::size_t>(sp)].rhs)
            if (s.kind == Symbol::action) {
                const ActionKey a = g.actions[static_cast<std::size_t>(s.id - 1)];
                if ((a.op == 1 || a.op == 2) && a.args.empty()) s.id = g.action_number(a.op, {proc_size});
            }
}

// ---------------------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------------------

struct Tables {
    std::vector<std::uint8_t> symtbl;
    std::vector<std::uint16_t> symndx, symmap, prdlst, prdndx, lhstbl, prslst, actmap, argndx, argtbl, insndx, instbl;
    std::vector<std::int32_t> prsndx;
    std::vector<std::uint8_t> delcost, inscost;
};

Tables build_tables(const Grammar& g, const Analysis& a)
{
    Tables t;
    for (int i = 1; i <= terminal_count; ++i) {
        const std::string& text = g.terminal_text[static_cast<std::size_t>(i)];
        t.symndx.push_back(static_cast<std::uint16_t>(t.symtbl.size()));
        t.symmap.push_back(static_cast<std::uint16_t>(i));
        t.symtbl.push_back(static_cast<std::uint8_t>(text.size()));
        t.symtbl.insert(t.symtbl.end(), text.begin(), text.end());
    }
    for (const auto& p : g.productions) {
        t.prdndx.push_back(static_cast<std::uint16_t>(t.prdlst.size()));
        t.lhstbl.push_back(static_cast<std::uint16_t>(p.lhs));
        t.prdlst.push_back(static_cast<std::uint16_t>(p.rhs.size()));
        for (auto it = p.rhs.rbegin(); it != p.rhs.rend(); ++it) {
            switch (it->kind) {
            case Symbol::terminal: t.prdlst.push_back(static_cast<std::uint16_t>(it->id)); break;
            case Symbol::nonterminal: t.prdlst.push_back(static_cast<std::uint16_t>(first_nonterminal + it->id)); break;
            case Symbol::action: t.prdlst.push_back(static_cast<std::uint16_t>(65536 - it->id)); break;
            }
        }
        if (t.prdlst.size() > 65535) fail("the production list outgrows 16-bit offsets");
    }

    // LL(1) rows: row[n][terminal] = production
    std::size_t nn = g.nonterminal_names.size();
    std::vector<std::map<int, int>> rows(nn);
    for (std::size_t pi = 0; pi < g.productions.size(); ++pi) {
        const Production& p = g.productions[pi];
        bool nullable = false;
        std::set<int> look = first_of(g, a, p.rhs, &nullable);
        if (nullable) look.insert(a.follow[static_cast<std::size_t>(p.lhs)].begin(), a.follow[static_cast<std::size_t>(p.lhs)].end());
        for (int term : look) {
            auto& row = rows[static_cast<std::size_t>(p.lhs)];
            auto it = row.find(term);
            if (it != row.end() && it->second != static_cast<int>(pi))
                fail("LL(1) conflict on \"" + g.terminal_text[static_cast<std::size_t>(term)] + "\" between\n  " +
                     g.production_text(it->second) + "\nand\n  " + g.production_text(static_cast<int>(pi)));
            row[term] = static_cast<int>(pi);
        }
    }
    // First-fit packing of the rows into one table; bases may be negative.
    std::vector<std::int32_t> bases(nn, 0);
    std::vector<std::uint16_t> table;
    std::vector<bool> used;
    std::vector<std::size_t> order(nn);
    for (std::size_t i = 0; i < nn; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return rows[x].size() > rows[y].size(); });
    for (std::size_t n : order) {
        const auto& row = rows[n];
        if (row.empty()) {
            bases[n] = 0;
            continue;
        }
        int lo = row.begin()->first;
        for (int base = -lo;; ++base) {
            bool fits = true;
            for (const auto& [term, prod] : row) {
                std::size_t at = static_cast<std::size_t>(base + term);
                if (at < used.size() && used[at]) {
                    fits = false;
                    break;
                }
            }
            if (!fits) continue;
            for (const auto& [term, prod] : row) {
                std::size_t at = static_cast<std::size_t>(base + term);
                if (at >= table.size()) {
                    table.resize(at + 1, 0);
                    used.resize(at + 1, false);
                }
                table[at] = static_cast<std::uint16_t>(prod + 1);
                used[at] = true;
            }
            bases[n] = base;
            break;
        }
    }
    // Entries past the table's end read as errors; pad so any base + terminal is inside.
    std::int32_t max_base = *std::max_element(bases.begin(), bases.end());
    table.resize(std::max<std::size_t>(table.size(), static_cast<std::size_t>(std::max(0, max_base + terminal_count + 1))), 0);
    t.prslst = std::move(table);
    t.prsndx = std::move(bases);
    if (t.prslst.size() > 65535 * 16) fail("the parse table is too large");

    for (const auto& act : g.actions) {
        t.actmap.push_back(static_cast<std::uint16_t>(act.op));
        if (act.args.empty()) {
            t.argndx.push_back(0xFFFF);
        } else {
            t.argndx.push_back(static_cast<std::uint16_t>(t.argtbl.size()));
            t.argtbl.push_back(static_cast<std::uint16_t>(act.args.size()));
            for (int v : act.args) t.argtbl.push_back(static_cast<std::uint16_t>(v & 0xFFFF));
        }
    }

    // Error-repair costs: deleting a terminal, and inserting the cheapest string a symbol derives.
    t.delcost.assign(terminal_count, 10);
    for (int i = 2; i <= 11; ++i) t.delcost[static_cast<std::size_t>(i - 1)] = 50;
    t.delcost[end_marker - 1] = 127;
    std::vector<int> cost(nn, 1 << 20);
    std::vector<std::vector<int>> best(nn);
    bool changed = true;
    while (changed) {
        changed = false;
        for (const auto& p : g.productions) {
            int c = 0;
            std::vector<int> s;
            for (const auto& sym : p.rhs) {
                if (sym.kind == Symbol::action) continue;
                if (sym.kind == Symbol::terminal) {
                    c += sym.id == end_marker ? 127 : 10;
                    s.push_back(sym.id);
                } else {
                    c += cost[static_cast<std::size_t>(sym.id)];
                    s.insert(s.end(), best[static_cast<std::size_t>(sym.id)].begin(), best[static_cast<std::size_t>(sym.id)].end());
                }
            }
            if (c < cost[static_cast<std::size_t>(p.lhs)]) {
                cost[static_cast<std::size_t>(p.lhs)] = c;
                best[static_cast<std::size_t>(p.lhs)] = s;
                changed = true;
            }
        }
    }
    t.inscost.assign(terminal_count + nn, 10);
    t.inscost[end_marker - 1] = 127;
    for (std::size_t n = 0; n < nn; ++n) {
        t.inscost[terminal_count + n] = static_cast<std::uint8_t>(n == 0 ? 127 : std::min(cost[n], 126));
        t.insndx.push_back(static_cast<std::uint16_t>(t.instbl.size()));
        t.instbl.push_back(static_cast<std::uint16_t>(best[n].size()));
        for (int term : best[n]) t.instbl.push_back(static_cast<std::uint16_t>(term));
    }
    return t;
}

// ---------------------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------------------

template <class T>
void emit_array(std::ostream& out, const char* type, const char* name, const std::vector<T>& values)
{
    out << "const " << type << " " << name << "[" << std::max<std::size_t>(values.size(), 1) << "] = {";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i % 16 == 0) out << "\n    ";
        out << static_cast<long long>(values[i]) << ",";
    }
    if (values.empty()) out << "0";
    out << "\n};\n";
}

std::string quoted(const std::string& s)
{
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

void emit(std::ostream& out, const Grammar& g, const Tables& t)
{
    out << "// Generated by tools/grammargen from records/grammar: do not edit.\n"
           "#include \"records/grammar/tables.h\"\n\nnamespace qel {\nnamespace {\n\n";
    emit_array(out, "std::uint8_t", "symtbl", t.symtbl);
    emit_array(out, "std::uint16_t", "symndx", t.symndx);
    emit_array(out, "std::uint16_t", "symmap", t.symmap);
    emit_array(out, "std::uint16_t", "prdlst", t.prdlst);
    emit_array(out, "std::uint16_t", "prdndx", t.prdndx);
    emit_array(out, "std::uint16_t", "lhstbl", t.lhstbl);
    emit_array(out, "std::uint16_t", "prslst", t.prslst);
    emit_array(out, "std::int32_t", "prsndx", t.prsndx);
    emit_array(out, "std::uint16_t", "actmap", t.actmap);
    emit_array(out, "std::uint16_t", "argndx", t.argndx);
    emit_array(out, "std::uint16_t", "argtbl", t.argtbl);
    emit_array(out, "std::uint8_t", "delcost", t.delcost);
    emit_array(out, "std::uint8_t", "inscost", t.inscost);
    emit_array(out, "std::uint16_t", "insndx", t.insndx);
    emit_array(out, "std::uint16_t", "instbl", t.instbl);
    out << "const char* const nonterminal_names[" << g.nonterminal_names.size() << "] = {\n";
    for (const auto& n : g.nonterminal_names) out << "    " << quoted(n) << ",\n";
    out << "};\n\n}  // namespace\n\n";
    out << "const GrammarTables capability_grammar = {\n"
           "    symtbl, symndx, symmap, prdlst, prdndx, lhstbl, prslst, prsndx, actmap, argndx, argtbl,\n"
           "    delcost, inscost, insndx, instbl, nonterminal_names,\n"
        << "    " << terminal_count << ", " << g.nonterminal_names.size() << ", " << g.productions.size() << ", " << t.prslst.size() << ", "
        << g.actions.size() << ", " << t.instbl.size() << ", " << t.symtbl.size() << ",\n};\n\n"
        << "}  // namespace qel\n";
}

std::string names_header(const SlotNames& names)
{
    std::ostringstream out;
    out << "// Generated by tools/grammargen from records/grammar: do not edit.\n"
           "// Every statement's option slots and statement flags, named by the keyword that fills\n"
           "// them; \"proc\" holds the statements that share the PROC record, \"plot\" the six plot\n"
           "// statements' shared layout.\n"
           "#pragma once\n";
    for (bool flag : {false, true})
        for (const auto& [statement, table] : names) {
            const auto& entries = flag ? table.flags : table.slots;
            if (entries.empty()) continue;
            std::vector<std::pair<int, std::string>> sorted;
            for (const auto& [name, number] : entries) sorted.emplace_back(number, name);
            std::sort(sorted.begin(), sorted.end());
            out << "\nnamespace qel::" << (flag ? "flag::" : "slot::") << statement << " {\n";
            for (const auto& [number, name] : sorted) out << "inline constexpr int " << name << " = " << number << ";\n";
            out << "}  // namespace qel::" << (flag ? "flag::" : "slot::") << statement << "\n";
        }
    return out.str();
}

void write_file(const std::string& path, const std::string& text)
{
    std::string temp = path + ".tmp";
    {
        std::ofstream file(temp);
        file << text;
        if (!file) fail("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) fail("cannot write " + path);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: grammargen GRAMMAR KEYWORDS OUTPUT.cpp [NAMES.h]\n";
        return 2;
    }
    try {
        std::string grammar_text = read_file(argv[1]);
        std::vector<std::string> keywords;
        std::istringstream kw(read_file(argv[2]));
        for (std::string line; std::getline(kw, line);)
            if (!line.empty()) keywords.push_back(line);
        Grammar g;
        g.set_keywords(keywords);
        SourceReader reader(grammar_text);
        auto rules = reader.read();
        g.build(rules);
        if (g.nonterminal_names.empty() || g.nonterminal_names[0] != "start") fail("rule 'start' must be the first nonterminal");
        SlotNames names;
        check_statements(g, names);
        Analysis a = analyse(g);
        Tables t = build_tables(g, a);
        std::ostringstream out;
        emit(out, g, t);
        write_file(argv[3], out.str());
        if (argc == 5) {
            // Left alone when unchanged, so the code that reads the names is not rebuilt.
            std::ifstream old(argv[4]);
            std::stringstream old_text;
            old_text << old.rdbuf();
            std::string text = names_header(names);
            if (!old || old_text.str() != text) write_file(argv[4], text);
        }
    } catch (const Failure& f) {
        std::cerr << "grammargen: " << f.message << '\n';
        return 1;
    }
    return 0;
}
