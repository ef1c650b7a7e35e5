#include "qelhost/data/datasets.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "host/missing.h"
#include "qelhost/core/folders.h"
#include "qelhost/core/session.h"
#include "qelhost/core/stop_signals.h"
#include "qelhost/data/routines.h"
#include "qelhost/data/services.h"
#include "qelhost/data/spelling.h"
#include "qelhost/core/text.h"

namespace qelhost {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Names compare case-blind as same_name does: the host runs in the C locale, where only
// a-z have an upper case.
inline unsigned char folded(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - ('a' - 'A')) : u;
}

std::uint32_t name_hash(std::string_view name)
{
    std::uint32_t h = 2166136261u;  // FNV-1a, then mixed so that the low bits vary too
    for (char c : name) h = (h ^ folded(c)) * 16777619u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return h;
}

bool same_folded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (folded(a[i]) != folded(b[i])) return false;
    return true;
}

std::string_view trim_right(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

std::string cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, std::min(s.size(), n))) + (s.size() > n ? "..." : ""); }

// A header text as a label: UTF-8 as it is; other texts read as Windows-1252, as text
// cells are; at most `most` bytes, cut before a character that would not fit whole.
std::string header_label(std::string_view text, std::size_t most)
{
    std::string out = valid_utf8(text) ? std::string(text) : utf8_from_windows1252(text);
    if (out.size() > most) {
        std::size_t end = most;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
        out.resize(end);
    }
    return out;
}

// A text for the log with its control bytes shown as escapes (\0, \t, \x01...): a NUL or a
// carriage return written raw would cut or overwrite the line it is in.
std::string escaped_controls(std::string_view text)
{
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
            continue;
        }
        static const char hex[] = "0123456789ABCDEF";
        switch (c) {
        case 0: out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string real_folder(const std::string& folder)
{
    // held so that a shortage while it is copied does not leak realpath's buffer
    const std::unique_ptr<char, decltype(&std::free)> r(realpath(folder.c_str(), nullptr), &std::free);
    return r == nullptr ? std::string() : std::string(r.get());
}

// A file as the log names it: whole, since a relative library folder is taken from the
// current folder.
std::string file_shown(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return ec ? path : whole.lexically_normal().string();
}

// The file of a member in a library folder: the exact spelling, then lower and upper case,
// then any case-blind match. `*path` is "" when there is none. A symbolic link is followed
// only when its target stays inside the folder.
bool member_file(Session& session, const std::string& data_set, const std::string& folder, const std::string& member,
                 const std::string& extension, std::string* path)
{
    path->clear();
    std::string root = real_folder(folder);
    if (root.empty()) {
        session.host_error(qel::msg::host::data_set_cannot_opened, {data_set, "its library folder " + folder + " cannot be reached",
                                                                    file_shown(folder + "/" + member + extension)});
        return false;
    }
    std::string found;
    for (const std::string& candidate : {member + extension, lower(member) + extension, upper(member) + extension}) {
        struct stat st {};
        if (lstat((root + "/" + candidate).c_str(), &st) == 0) {
            found = candidate;
            break;
        }
    }
    if (found.empty()) {
        const std::string want = member + extension;
        // an unreadable folder holds no member of that name
        for (const std::string& name : folder_entry_names(root)) {
            if (same_name(name, want)) {
                found = name;
                break;
            }
        }
    }
    if (found.empty()) return true;
    std::string full = root + "/" + found;
    struct stat st {};
    if (lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::string target = real_folder(full);
        if (target.empty() || target.compare(0, root.size() + 1, root + "/") != 0) {
            session.host_error(qel::msg::host::data_set_leads_outside, {data_set});
            return false;
        }
        full = target;
    }
    *path = full;
    return true;
}

FormatSpec default_format(const Variable& v)
{
    FormatSpec f;
    if (v.type == qel::variable_character) {
        f.kind = qel::format_character;
        f.width = v.length;
    } else {
        f.kind = qel::format_general;
        f.width = 12;
    }
    return f;
}

bool check_names(Session& session, const std::string& library, const std::string& member, const std::string& shown)
{
    if (!valid_name(library.empty() ? std::string("WORK") : library, 8)) {
        session.host_error(qel::msg::host::not_valid_library_reference, {library});
        return false;
    }
    if (!valid_name(member, 32)) {
        session.host_error(qel::msg::host::not_valid_data_set, {shown});
        return false;
    }
    return true;
}

std::string shown_name(const std::string& library, const std::string& member)
{
    return upper(library.empty() ? "WORK" : library) + "." + member;
}

bool parse_type(std::string_view t, int* type)
{
    std::string u = upper(t);
    if (u == "NUM" || u == "NUMERIC" || u == "N" || u == "1") *type = qel::variable_numeric;
    else if (u == "CHAR" || u == "CHARACTER" || u == "C" || u == "2") *type = qel::variable_character;
    else return false;
    return true;
}

// Reads a schema and gives each line's description to the variable of that name (found
// through ds.names): its type and length to schema_type and schema_length, its label and
// format to the variable itself. `described` marks the variables described so far. A name
// the file does not have is kept in `*absent` (the first such, "" when none): the caller
// refuses the data set for it once the whole schema is read, so that a fault of a later
// line is said first, as for any schema.
bool read_schema(Session& session, DataSetState& ds, const std::string& path, std::vector<int>* schema_type,
                 std::vector<int>* schema_length, std::vector<char>* described, std::string* absent)
{
    MappedFile file;
    std::string error;
    if (!file.open(path, &error)) {
        session.host_error(qel::msg::host::data_set_cannot_opened, {ds.name() + " (its schema)", error, file_shown(path)});
        return false;
    }
    CsvRecord rec;
    std::size_t offset = 0, next = 0;
    int line = 1, lines = 0;
    auto fail = [&](const std::string& why) {
        session.host_error(qel::msg::host::data_set_schema_line, {ds.name(), std::to_string(line), why, file_shown(path)});
        return false;
    };
    CsvStatus st = parse_csv_record(file.data(), file.size(), offset, &rec, &next, &lines);
    static const char* columns[] = {"NAME", "TYPE", "LENGTH", "FORMAT", "LABEL"};
    if (st != CsvStatus::ok || rec.fields.size() < 2 || rec.fields.size() > 5)
        return fail("the first line must be name,type,length,format,label");
    for (std::size_t i = 0; i < rec.fields.size(); ++i)
        if (upper(rec.fields[i]) != columns[i]) return fail("the first line must be name,type,length,format,label");
    offset = next;
    line += lines;
    std::unordered_set<std::string> absent_names;  // upper-cased; empty for a schema of this file
    std::size_t next_column = 0;
    for (;;) {
        st = parse_csv_record(file.data(), file.size(), offset, &rec, &next, &lines);
        if (st == CsvStatus::end) break;
        if (st != CsvStatus::ok)
            return fail(st == CsvStatus::unterminated_quote ? "a quoted text is not closed" : "text follows a closing quote");
        offset = next;
        const int following = line + lines;
        if (rec.fields.size() == 1 && rec.fields[0].empty()) {
            line = following;
            continue;
        }
        if (rec.fields.size() > 5) return fail("a line has more than five fields");
        std::string_view f[5];
        for (std::size_t i = 0; i < rec.fields.size(); ++i) f[i] = rec.fields[i];
        if (f[0] == "#dataset") {
            ds.type = std::string(trim_right(f[1].substr(0, 8)));
            ds.label = std::string(f[4].substr(0, 256));
            line = following;
            continue;
        }
        const std::string_view name = f[0];
        if (!valid_name(name, 32)) return fail("'" + cut(name, 40) + "' is not a valid variable name");
        // one look-up a line keeps a wide schema linear; a schema mostly follows the file's
        // order, so the variable after the one described last is tried before the index
        const int k = next_column < ds.variables.size() && same_folded(ds.variables[next_column].name, name)
                          ? static_cast<int>(next_column)
                          : ds.names.find(ds.variables, name);
        if (k >= 0) next_column = static_cast<std::size_t>(k) + 1;
        if (k >= 0 ? (*described)[static_cast<std::size_t>(k)] != 0 : !absent_names.insert(upper(name)).second)
            return fail("variable " + std::string(name) + " is described twice");
        if (k >= 0) (*described)[static_cast<std::size_t>(k)] = 1;
        else if (absent->empty()) *absent = std::string(name);
        int type = 0;  // 0: not given
        if (!f[1].empty() && !parse_type(f[1], &type))
            return fail("type '" + cut(f[1], 20) + "' of " + std::string(name) + " is not num or char");
        int length = 0;
        if (!f[2].empty()) {
            char* stop = nullptr;
            std::string t(f[2]);
            long n = std::strtol(t.c_str(), &stop, 10);
            if (*stop != '\0' || n < 1 || n > 32767)
                return fail("length '" + cut(f[2], 20) + "' of " + std::string(name) + " is not from 1 to 32767");
            if (type == qel::variable_numeric && n != 8) return fail("numeric variable " + std::string(name) + " must have length 8");
            length = static_cast<int>(n);
        }
        FormatSpec format;
        if (!f[3].empty()) {
            std::string why;
            if (!parse_format(f[3], &format, &why)) return fail("variable " + std::string(name) + ": " + why);
        }
        line = following;
        if (k < 0) continue;
        // a later line's fault discards the data set: each line's description is taken at once
        Variable& v = ds.variables[static_cast<std::size_t>(k)];
        (*schema_type)[static_cast<std::size_t>(k)] = type;
        v.type_from_schema = type != 0;
        (*schema_length)[static_cast<std::size_t>(k)] = length;
        if (rec.fields.size() >= 5) v.label = std::string(f[4].substr(0, 256));
        if (!f[3].empty()) {
            v.format = format;
            v.format_given = true;
        }
    }
    return true;
}

// A blank line of a data set with more than one variable is skipped.
bool blank_record(const CsvRecord& rec, std::size_t variables) { return variables > 1 && rec.fields.size() == 1 && rec.fields[0].empty(); }

// What a pass over a stretch of records found: per column whether every cell so far reads
// as a number and the longest cell, the observations, and the first fault if any.
struct RecordScan {
    enum Fault { none, syntax, field_count, not_numeric, unreadable };
    std::vector<char> maybe_numeric;
    std::vector<std::size_t> longest;
    std::int64_t count = 0;
    std::int64_t lines = 0;  // line ends of the stretch (up to the fault)
    Fault fault = none;
    bool quoted = false;      // a quote was seen where the scan was asked to refuse them
    bool quote_free = false;  // the whole file was seen to hold no quote
    CsvStatus status = CsvStatus::ok;
    std::int64_t fault_line = 0;  // line ends before the faulty record, from the stretch start
    std::size_t fields = 0;       // field_count: the record's fields
    std::size_t column = 0;       // not_numeric: the column and its cell (cut to 40)
    std::string cell;
    std::string why;  // unreadable: the reason
    // text cells that are not UTF-8 (read as Windows-1252; their lengths above are those of
    // the UTF-8 text), and the line (as fault_line) and column of the first
    std::int64_t legacy_cells = 0;
    std::int64_t legacy_line = 0;
    std::size_t legacy_column = 0;
};

// The length of a text cell as it is stored (UTF-8), trailing blanks dropped; a cell that
// is not UTF-8 is counted in `out` at `line` and `column`.
inline std::size_t stored_length(std::string_view cell, bool* legacy)
{
    const std::string_view t = trim_right(cell);
    *legacy = !valid_utf8(t);
    return *legacy ? windows1252_utf8_length(t) : t.size();
}

void count_legacy_cell(RecordScan* out, std::int64_t line, std::size_t column)
{
    if (out->legacy_cells++ > 0) return;
    out->legacy_line = line;
    out->legacy_column = column;
}

// How the check pass goes over a file (see the test switches of DataServices and TestControl).
struct CheckSettings {
    std::size_t stretch_least = std::size_t{4} << 20;
    unsigned threads = 0;
    std::size_t window = std::size_t{256} << 10;
    bool by_record = false;
    std::size_t read_fails_from = SIZE_MAX;
};

// Records of at most this many cells go through the quote-free pass; wider ones through
// the general record parser.
constexpr std::size_t most_plain_cells = 256;

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Checks the records from *offset in a stretch that holds no quote before `plain_end`,
// as the record-by-record check does, in one pass over the bytes: each cell is cut at the
// comma or line end that follows it (less one carriage return before it) and, in a column
// still to be checked, read as the common form [-]digits[.digits] on the way; any other
// form goes to reads_as_number. A line of nothing but a carriage return is blank. A line's
// findings are applied when the whole line is cut, in column order. Stops before the first
// line that does not end before `plain_end` or does not hold `nv` cells, and leaves it to
// the general parser. *offset moves past the records checked. False at a cell that is not
// a number in a numeric column: the fault is in `out`.
bool scan_plain_records(const char* data, std::size_t* offset, std::size_t plain_end, const std::vector<int>& schema_type, std::size_t nv,
                        RecordScan* out)
{
    const char* p = data + *offset;
    // Only whole lines are taken, so that every loop below stops at a line end at the latest.
    const void* last_line_end = memrchr(p, '\n', plain_end - *offset);
    if (last_line_end == nullptr) return true;
    const char* const limit = static_cast<const char*>(last_line_end);
    // per column: checked for numbers still; per cell of the line: its length without
    // trailing blanks, and whether it reads as a number (always so in unchecked columns)
    std::array<char, most_plain_cells> checked, number, legacy;
    std::array<std::size_t, most_plain_cells> length;
    for (std::size_t k = 0; k < nv; ++k) checked[k] = schema_type[k] != qel::variable_character && out->maybe_numeric[k];
    // plain digit runs up to this long are numbers of a double's range, as reads_as_number finds
    constexpr std::size_t most_fast_digits = 300;
    while (p <= limit) {
        const char* s = p;  // the cell start
        const char* e = s;  // the comma or line end after it
        std::size_t k = 0;
        for (;; ++k) {
            const char* cell_end = nullptr;
            bool reads = true;
            if (k < nv && checked[k]) {
                const char* d = s + (*s == '-');
                const char* r = d;
                while (is_digit(*r)) ++r;
                std::size_t digits = static_cast<std::size_t>(r - d);
                if (*r == '.') {
                    const char* f = ++r;
                    while (is_digit(*r)) ++r;
                    digits += static_cast<std::size_t>(r - f);
                }
                if (digits > 0 && digits <= most_fast_digits) {
                    if (*r == ',' || *r == '\n') cell_end = r;
                    else if (*r == '\r' && (r[1] == ',' || r[1] == '\n')) cell_end = r;
                }
                e = r;
            } else {
                e = s;
            }
            if (cell_end != nullptr) {
                e = *cell_end == '\r' ? cell_end + 1 : cell_end;
                if (k < nv) {
                    length[k] = static_cast<std::size_t>(cell_end - s);
                    legacy[k] = 0;
                }
            } else {
                while (*e != ',' && *e != '\n') ++e;
                cell_end = e > s && e[-1] == '\r' ? e - 1 : e;
                const std::string_view cell(s, static_cast<std::size_t>(cell_end - s));
                if (k < nv) {
                    bool not_utf8 = false;
                    length[k] = stored_length(cell, &not_utf8);
                    legacy[k] = not_utf8;
                    reads = !checked[k] || reads_as_number(cell);
                }
            }
            if (k < nv) number[k] = reads;
            if (*e == '\n') break;
            s = e + 1;
        }
        const std::size_t cells = k + 1;
        if (cells != nv) {
            if (cells == 1 && nv > 1 && (e == p || (e == p + 1 && *p == '\r'))) {
                ++out->lines;  // a blank line
                p = e + 1;
                continue;
            }
            break;  // the general parser reports it
        }
        const std::int64_t this_line = out->lines;
        for (k = 0; k < nv; ++k) {
            out->longest[k] = std::max(out->longest[k], length[k]);
            if (legacy[k]) count_legacy_cell(out, this_line, k);
            if (number[k]) continue;
            if (schema_type[k] == qel::variable_numeric) {
                // the cell again, for the message
                const char* c = p;
                for (std::size_t skip = 0; skip < k; ++c)
                    if (*c == ',') ++skip;
                const char* c_end = c;
                while (*c_end != ',' && *c_end != '\n') ++c_end;
                if (c_end > c && c_end[-1] == '\r') --c_end;
                out->lines = this_line + 1;
                out->fault = RecordScan::not_numeric;
                out->fault_line = this_line;
                out->column = k;
                out->cell = cut(std::string_view(c, static_cast<std::size_t>(c_end - c)), 40);
                return false;
            }
            out->maybe_numeric[k] = 0;
            checked[k] = 0;
        }
        ++out->count;
        ++out->lines;
        p = e + 1;
    }
    *offset = static_cast<std::size_t>(p - data);
    return true;
}

// What one record through the general parser came to.
enum class RecordStep { checked, ended, fault };

// Checks the record at *offset of [data, data + size) with the general record parser and
// moves *offset past it; a fault is in `out`.
RecordStep check_record(const char* data, std::size_t size, std::size_t* offset, const std::vector<int>& schema_type, std::size_t nv,
                        CsvRecord* rec, RecordScan* out)
{
    std::size_t next = 0;
    int lines = 0;
    const CsvStatus st = parse_csv_record(data, size, *offset, rec, &next, &lines);
    if (st == CsvStatus::end) return RecordStep::ended;
    if (st != CsvStatus::ok) {
        out->fault = RecordScan::syntax;
        out->status = st;
        out->fault_line = out->lines;
        return RecordStep::fault;
    }
    const std::int64_t this_line = out->lines;
    *offset = next;
    out->lines += lines;
    if (blank_record(*rec, nv)) return RecordStep::checked;
    if (rec->fields.size() != nv) {
        out->fault = RecordScan::field_count;
        out->fault_line = this_line;
        out->fields = rec->fields.size();
        return RecordStep::fault;
    }
    ++out->count;
    for (std::size_t k = 0; k < nv; ++k) {
        std::string_view cell = rec->fields[k];
        bool legacy = false;
        out->longest[k] = std::max(out->longest[k], stored_length(cell, &legacy));
        if (legacy) count_legacy_cell(out, this_line, k);
        if (schema_type[k] == qel::variable_character || !out->maybe_numeric[k]) continue;
        double v;
        if (parse_number_cell(cell, &v) == CellKind::not_a_number) {
            if (schema_type[k] == qel::variable_numeric) {
                out->fault = RecordScan::not_numeric;
                out->fault_line = this_line;
                out->column = k;
                out->cell = cut(cell, 40);
                return RecordStep::fault;
            }
            out->maybe_numeric[k] = 0;
        }
    }
    return RecordStep::checked;
}

// Whether [from, to) of the mapping holds a quote, looked for from `from` to the end of
// the line that `to` cuts (or `end`), so that a record parsed from before `to` never
// reaches past what was seen. *to moves to where the search stopped.
bool quote_ahead(const char* data, std::size_t from, std::size_t* to, std::size_t end)
{
    if (*to < end && data[*to - 1] != '\n') {
        const void* line_end = std::memchr(data + *to, '\n', end - *to);
        *to = line_end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(line_end) - data) + 1 : end;
    }
    return std::memchr(data + from, '"', *to - from) != nullptr;
}

// The record-by-record check of [begin, end) over the mapping, every record through the
// general parser: the reference of the pass below. With `refuse_quotes` it gives up
// (`quoted`) on meeting a quote: a stretch cut at a line end may start inside a quoted
// text. `release` lets the pages read go as the scan moves on.
void scan_mapped_records(const MappedFile& file, std::size_t begin, std::size_t end, bool release, bool refuse_quotes,
                         const CheckSettings& settings, const std::vector<int>& schema_type, std::size_t nv, RecordScan* out)
{
    CsvRecord rec;
    std::size_t offset = begin, released = begin;
    constexpr std::size_t release_step = std::size_t{8} << 20;
    std::size_t searched = begin;  // the quote search has seen the bytes before this offset
    for (;;) {
        if (refuse_quotes && offset >= searched && offset < end) {
            searched = std::min(end, offset + std::max<std::size_t>(1, settings.window));
            if (quote_ahead(file.data(), offset, &searched, end)) {
                out->quoted = true;
                return;
            }
        }
        if (check_record(file.data(), end, &offset, schema_type, nv, &rec, out) != RecordStep::checked) return;
        if (release && offset - released > release_step) {
            file.release_range(released, offset);
            released = offset;
        }
    }
}

// Scans the records of [begin, end) (end at a record start or the file end), stopping at
// the first fault, as scan_mapped_records does. The bytes are read a window at a time
// into `buffer` (`settings.window` bytes, or the stretch when smaller) rather than
// through the mapping, whose fresh pages cost far more to touch than reads of the file
// (the read later touches them anyway). A window ends at its last line end, the rest being
// read again with the next one, so its records lie wholly in the buffer. The records
// before a quote go through the quote-free pass; the others, and a quoted record, through
// the general parser. A quoted text may go on past the window, and a record may be longer
// than it: those records are parsed from the mapping. With `refuse_quotes` the scan gives
// up (`quoted`) on meeting a quote, as scan_mapped_records does.
void scan_records(const MappedFile& file, std::size_t begin, std::size_t end, bool release, bool refuse_quotes,
                  const CheckSettings& settings, const std::vector<int>& schema_type, std::size_t nv, char* buffer, RecordScan* out)
{
    out->maybe_numeric.assign(nv, 1);
    out->longest.assign(nv, 0);
    if (settings.by_record) {
        scan_mapped_records(file, begin, end, release, refuse_quotes, settings, schema_type, nv, out);
        return;
    }
    CsvRecord rec;
    const bool plain = nv >= 1 && nv <= most_plain_cells;
    const std::size_t window = std::max<std::size_t>(1, settings.window);
    constexpr std::size_t release_step = std::size_t{8} << 20;
    std::size_t offset = begin, released = begin;
    bool mapping_read = false;  // pages of the mapping were touched since `released`
    while (offset < end) {
        if (release && mapping_read && offset - released > release_step) {
            file.release_range(released, offset);
            released = offset;
            mapping_read = false;
        }
        const std::size_t upto = std::min(end, offset + window);
        const std::size_t n = upto - offset;
        std::string why;
        if (upto > settings.read_fails_from) why = "a read of the file failed";
        else file.read_at(offset, buffer, n, &why);
        if (!why.empty()) {
            out->fault = RecordScan::unreadable;
            out->fault_line = out->lines;
            out->why = std::move(why);
            return;
        }
        std::size_t whole = n;  // the window's bytes up to its last line end
        if (upto < end) {
            const void* last = memrchr(buffer, '\n', n);
            whole = last != nullptr ? static_cast<std::size_t>(static_cast<const char*>(last) - buffer) + 1 : 0;
        }
        if (whole == 0) {
            // a record longer than the window
            mapping_read = true;
            std::size_t searched = upto;
            if (refuse_quotes && quote_ahead(file.data(), offset, &searched, end)) {
                out->quoted = true;
                return;
            }
            if (check_record(file.data(), end, &offset, schema_type, nv, &rec, out) != RecordStep::checked) return;
            continue;
        }
        std::size_t at = 0, next_window = offset + whole;
        std::size_t searched = 0;   // the quote search has seen the buffer before this
        std::size_t plain_end = 0;  // no quote from `at` to here
        while (at < whole) {
            if (at >= searched) {
                const void* quote = std::memchr(buffer + at, '"', whole - at);
                if (quote != nullptr && refuse_quotes) {
                    out->quoted = true;
                    return;
                }
                plain_end = quote != nullptr ? static_cast<std::size_t>(static_cast<const char*>(quote) - buffer) : whole;
                searched = quote != nullptr ? plain_end + 1 : whole;
            }
            if (plain && at < plain_end) {
                const std::size_t from = at;
                if (!scan_plain_records(buffer, &at, plain_end, schema_type, nv, out)) return;
                if (at != from) continue;  // the quote search may be due before the next record
            }
            const void* line_end = std::memchr(buffer + at, '\n', whole - at);
            if (upto == end || (line_end != nullptr && static_cast<const char*>(line_end) < buffer + plain_end)) {
                // the record lies wholly in the buffer
                if (check_record(buffer, whole, &at, schema_type, nv, &rec, out) != RecordStep::checked) return;
                continue;
            }
            std::size_t record_end = offset + at;
            mapping_read = true;
            if (check_record(file.data(), end, &record_end, schema_type, nv, &rec, out) != RecordStep::checked) return;
            if (record_end > offset + whole) {
                next_window = record_end;  // a quoted text went on past the window
                break;
            }
            at = record_end - offset;
        }
        offset = next_window;
    }
}

// The check pass over a whole file. A large file without quotes (so every line end ends a
// record) is cut at line ends into stretches scanned side by side; the stretches' findings
// are joined in file order, so counts, types and the first fault come out as from one pass.
void scan_all_records(MappedFile& file, std::size_t start, const CheckSettings& settings, const std::vector<int>& schema_type,
                      std::size_t nv, RecordScan* out)
{
    const std::size_t size = file.size();
    const char* data = file.data();
    const std::size_t least_stretch = std::max<std::size_t>(1, settings.stretch_least);
    const unsigned cores = settings.threads != 0 ? settings.threads : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const std::size_t length = size > start ? size - start : 0;
    std::size_t stretches = std::min<std::size_t>(cores, length / least_stretch);
    std::vector<std::size_t> bounds;
    std::vector<RecordScan> parts;
    std::vector<std::thread> workers;
    // a window's buffer per stretch (none for the record-by-record check, which reads the
    // mapping); not filled here, so that each thread touches only its own pages
    const std::size_t buffer_size = settings.by_record ? 0 : std::min(std::max<std::size_t>(1, settings.window), length);
    std::vector<std::unique_ptr<char[]>> buffers;
    if (stretches > 1) {
        try {
            bounds.push_back(start);
            for (std::size_t i = 1; i < stretches; ++i) {
                std::size_t at = std::max(bounds.back(), start + length / stretches * i);
                const void* line_end = std::memchr(data + at, '\n', size - at);
                at = line_end ? static_cast<std::size_t>(static_cast<const char*>(line_end) - data) + 1 : size;
                bounds.push_back(at);
            }
            bounds.push_back(size);
            parts.resize(stretches);
            for (std::size_t i = 0; i < stretches; ++i)
                buffers.push_back(buffer_size > 0 ? std::make_unique_for_overwrite<char[]>(buffer_size) : nullptr);
            for (std::size_t i = 1; i < stretches; ++i) {
                StopSignalsHeldBack held;  // the worker keeps them held: a stop is the main thread's
                workers.emplace_back(scan_records, std::cref(file), bounds[i], bounds[i + 1], true, true, std::cref(settings),
                                     std::cref(schema_type), nv, buffers[i].get(), &parts[i]);
            }
        } catch (...) {
            // no memory or no thread to spare: one pass instead
            for (std::thread& w : workers) w.join();
            workers.clear();
            stretches = 1;
        }
    }
    if (stretches > 1) {
        scan_records(file, bounds[0], bounds[1], true, true, settings, schema_type, nv, buffers[0].get(), &parts[0]);
        for (std::thread& w : workers) w.join();
        for (const RecordScan& p : parts)
            if (p.quoted) stretches = 1;  // quoted texts may hold line ends: one pass
    }
    if (stretches <= 1) {
        // a shortage here goes the way of any other at open
        buffers.resize(1);
        if (buffers[0] == nullptr && buffer_size > 0) buffers[0] = std::make_unique_for_overwrite<char[]>(buffer_size);
        scan_records(file, start, size, true, false, settings, schema_type, nv, buffers[0].get(), out);
        file.release_before(size);
        return;
    }
    file.release_before(size);
    *out = std::move(parts[0]);
    out->quote_free = true;
    for (std::size_t i = 1; i < stretches && out->fault == RecordScan::none; ++i) {
        RecordScan& p = parts[i];
        if (p.fault != RecordScan::none) {
            out->fault = p.fault;
            out->status = p.status;
            out->fault_line = out->lines + p.fault_line;
            out->fields = p.fields;
            out->column = p.column;
            out->cell = std::move(p.cell);
            out->why = std::move(p.why);
            break;
        }
        if (p.legacy_cells > 0 && out->legacy_cells == 0) {
            out->legacy_line = out->lines + p.legacy_line;
            out->legacy_column = p.legacy_column;
        }
        out->legacy_cells += p.legacy_cells;
        out->count += p.count;
        out->lines += p.lines;
        for (std::size_t k = 0; k < nv; ++k) {
            out->longest[k] = std::max(out->longest[k], p.longest[k]);
            out->maybe_numeric[k] = static_cast<char>(out->maybe_numeric[k] && p.maybe_numeric[k]);
        }
    }
}

// ';' or '\t' when a header row of one field holds semicolons or tabs (a file of another
// list separator, whose numbers likely have decimal commas too); 0 otherwise.
char foreign_separator(const CsvRecord& header)
{
    if (header.fields.size() != 1) return 0;
    const std::string_view text = header.fields[0];
    if (text.find(';') != std::string_view::npos) return ';';
    if (text.find('\t') != std::string_view::npos) return '\t';
    return 0;
}

// The same for a header row that does not read as comma-separated text at all (quoted
// cells between semicolons, as R's write.csv2 and spreadsheets save them): its first line
// has semicolons or tabs outside quotes and no comma there.
char foreign_separator_line(const char* data, std::size_t size)
{
    bool quoted = false;
    std::size_t semicolons = 0, tabs = 0;
    for (std::size_t i = 0; i < size && (quoted || (data[i] != '\n' && data[i] != '\r')); ++i) {
        const char c = data[i];
        if (c == '"') quoted = !quoted;
        else if (quoted) continue;
        else if (c == ',') return 0;
        else if (c == ';') ++semicolons;
        else if (c == '\t') ++tabs;
    }
    if (semicolons > 0) return ';';
    return tabs > 0 ? '\t' : 0;
}

// A valid variable name made from a header text: letters and digits kept, every run of
// anything else one underscore (none at either end), an underscore before a leading digit,
// at most 32 characters; "VARn" for column n when nothing is left.
std::string name_from_header(std::string_view text, std::size_t column)
{
    std::string name;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalnum(u)) name += c;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    if (name.empty()) return "VAR" + std::to_string(column);
    if (std::isdigit(static_cast<unsigned char>(name[0]))) name.insert(0, 1, '_');
    name.resize(std::min<std::size_t>(name.size(), 32));
    while (name.back() == '_' && name.size() > 1) name.pop_back();
    return name;
}

void install_routines(DataSetState& ds)
{
    static const qel::DataSetRoutines routines = {data_read_routine, data_write_routine};
    ds.handle.routines = &routines;
    ds.handle.host = &ds;
}

// The commit record of the pair whose data file is `csv_path`: ".NAME.csv.commit" beside it.
std::string commit_record_path(const std::string& csv_path)
{
    const std::size_t slash = csv_path.rfind('/');
    return slash == std::string::npos ? "." + csv_path + ".commit"
                                      : csv_path.substr(0, slash + 1) + "." + csv_path.substr(slash + 1) + ".commit";
}

std::string name_in_folder(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void refresh_info(Variable& v, int number)
{
    if (!v.format_given) v.format = default_format(v);
    if (v.format.width == 0) v.format.width = v.type == qel::variable_character ? v.length : 12;
    v.format_name = v.format_given ? format_name(v.format.kind) : "";
    qel::VariableInfo& i = v.info;
    i = qel::VariableInfo{};
    i.name_length = static_cast<std::int16_t>(v.name.size());
    i.name = v.name.c_str();
    i.label_length = static_cast<std::int16_t>(v.label.size());
    i.label = v.label.c_str();
    i.type = static_cast<std::uint8_t>(v.type);
    i.has_format = v.format_given ? 1 : 0;
    i.length = v.length;
    i.format_name_length = static_cast<std::int16_t>(v.format_name.size());
    i.format_name = v.format_name.c_str();
    i.format_width = static_cast<std::int16_t>(v.format.width);
    i.format_decimals = static_cast<std::int16_t>(v.format.decimals);
    i.format_word = v.format_given ? v.format.kind : qel::format_none;
    i.number = number;
}

int NameIndex::find(const std::vector<Variable>& variables, std::string_view name) const
{
    if (count_ == 0) return -1;
    const std::uint32_t h = name_hash(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const std::uint64_t s = slots_[i];
        if (s == 0) return -1;
        if (static_cast<std::uint32_t>(s >> 32) != h) continue;
        const std::size_t k = static_cast<std::uint32_t>(s) - 1;
        if (same_folded(variables[k].name, name)) return static_cast<int>(k);
    }
}

void NameIndex::reserve(std::size_t names)
{
    // at most half the slots full, so that a look-up of an absent name stops soon
    std::size_t want = 16;
    while (want < 2 * names) want *= 2;
    if (want <= slots_.size()) return;
    std::vector<std::uint64_t> grown(want, 0);
    const std::size_t mask = want - 1;
    for (const std::uint64_t s : slots_) {
        if (s == 0) continue;
        std::size_t i = static_cast<std::uint32_t>(s >> 32) & mask;
        while (grown[i] != 0) i = (i + 1) & mask;
        grown[i] = s;
    }
    slots_.swap(grown);
}

void NameIndex::add(const std::vector<Variable>& variables, std::size_t k)
{
    if (2 * (count_ + 1) > slots_.size()) reserve(count_ + 1);
    const std::uint32_t h = name_hash(variables[k].name);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint64_t>(h) << 32 | static_cast<std::uint64_t>(k + 1);
    ++count_;
}

void NameIndex::prefetch(std::string_view name) const
{
    if (!slots_.empty()) __builtin_prefetch(&slots_[name_hash(name) & (slots_.size() - 1)]);
}

std::string why_character(DataSetState& ds, int column)
{
    if (column < 0 || static_cast<std::size_t>(column) >= ds.variables.size() || ds.output) return std::string();
    const Variable& v = ds.variables[static_cast<std::size_t>(column)];
    if (v.type != qel::variable_character) return std::string();
    if (v.type_from_schema) return "its schema gives it type char";
    // the first cell that is not a number: only asked for on the way to an error
    CsvRecord rec;
    std::size_t offset = ds.data_start, next = 0;
    std::int64_t line = ds.data_start_line;  // of the record at `offset`
    const std::size_t nv = ds.variables.size();
    for (int lines = 0; parse_csv_record(ds.file.data(), ds.file.size(), offset, &rec, &next, &lines) == CsvStatus::ok; offset = next) {
        const std::int64_t this_line = line;
        line += lines;
        if (blank_record(rec, nv) || rec.fields.size() != nv) continue;
        double value = 0;
        const std::string_view cell = rec.fields[static_cast<std::size_t>(column)];
        if (parse_number_cell(cell, &value) == CellKind::not_a_number)
            return "line " + std::to_string(this_line) + " holds '" + cut(cell, 40) + "', which is not a number";
    }
    return std::string();
}

bool valid_name(std::string_view name, std::size_t max_length)
{
    if (name.empty() || name.size() > max_length) return false;
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// A data set that is a file the run writes for itself (its listing, log, report...): the
// message naming both uses, and true.
bool data_set_is_run_file(Session& session, const std::string& shown, const std::string& path, bool writing)
{
    for (const DataServices::RunFile& f : session.data().run_files)
        if (same_file(f.path, path)) {
            session.host_error(qel::msg::host::data_set_same_file_run, {shown, f.use, f.path, writing ? "written" : "read"});
            return true;
        }
    return false;
}

// The lock of a data set's pair of files (NAME.csv and NAME.schema): flock on the library
// folder that holds them, exclusive while a new pair is put in place, shared while a pair is
// opened for reading, so that no run sees one run's data file beside another's schema. The
// folder itself is locked, so no lock file is left among the user's files and a read-only
// library is locked as well; both holds are short (renames; an open and the schema's read).
// Released by unlock_pair or when the record ends.
struct PairLock {
    int fd = -1;
    PairLock() = default;
    PairLock(const PairLock&) = delete;
    PairLock& operator=(const PairLock&) = delete;
    ~PairLock()
    {
        if (fd >= 0) close(fd);  // closing lets the lock go
    }
};

void lock_pair(PairLock* lock, const std::string& csv_path, bool writing)
{
    const std::size_t slash = csv_path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : csv_path.substr(0, slash);
    lock->fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock->fd < 0) return;  // then the open or the rename that follows says why
    while (flock(lock->fd, writing ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
}

void unlock_pair(PairLock* lock)
{
    if (lock->fd >= 0) close(lock->fd);
    lock->fd = -1;
}

std::string library_folder(Session& session, const std::string& raw_library)
{
    DataServices& data = session.data();
    std::string library = upper(raw_library.empty() ? "WORK" : raw_library);
    auto it = data.libraries.find(library);
    if (it != data.libraries.end()) return it->second;
    if (library != "WORK") {
        session.host_error(qel::msg::host::library_not_assigned, {library});
        return std::string();
    }
    if (data.temporary_work.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // named with the run's mark: a later run removes the folder should this one be killed
        const std::string temporary_folder = tmp && *tmp ? tmp : "/tmp";
        sweep_left_by_gone_runs(temporary_folder);
        std::string pattern = temporary_folder + "/qelwork-" + run_mark() + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        data.temporary_work.reserve(buffer.size());
        {
            StopSignalsHeldBack held;  // made and listed for a stop's removal as one
            if (mkdtemp(buffer.data()) == nullptr) {
                const int error = errno;
                session.host_error(qel::msg::host::work_library_folder_cannot, {std::strerror(error)});
                return std::string();
            }
            data.temporary_work = buffer.data();
            stop_set_work_folder(data.temporary_work);
        }
    }
    return data.temporary_work;
}

DataSetState* search_state_of(qel::DataSet* data_set)
{
    if (data_set == nullptr) return nullptr;
    Session* session = Session::current();
    if (session == nullptr) return nullptr;
    DataServices& data = session->data();
    const std::size_t count = data.open_sets.size();
    for (std::size_t i = 0; i < count; ++i)
        if (&data.open_sets[i]->handle == data_set) {
            data.last_found = i;
            return data.open_sets[i].get();
        }
    return nullptr;
}

namespace {

void pending_commit_note(Session& session, const std::string& shown, const std::string& record, const std::string& folder);

}  // namespace

qel::DataSet* open_input_data_set(Session& session, const std::string& library, const std::string& member, std::string* error)
{
    const std::string shown = shown_name(library, member);
    const std::size_t logged = session.messages().size();
    auto failed = [&]() -> qel::DataSet* {
        if (error) *error = session.messages().size() > logged ? session.messages().back().text : "data set " + shown + " cannot be opened";
        return nullptr;
    };
    if (!check_names(session, library, member, shown)) return failed();
    std::string folder = library_folder(session, library);
    if (folder.empty()) return failed();

    auto owned = std::make_unique<DataSetState>();
    DataSetState& ds = *owned;
    ds.session = &session;
    ds.library = upper(library.empty() ? "WORK" : library);
    ds.member = member;
    if (!member_file(session, shown, folder, member, ".csv", &ds.path)) return failed();
    if (ds.path.empty()) {
        // the path tried, whole: a relative library folder is taken from the current folder
        std::error_code ec;
        const std::filesystem::path tried = std::filesystem::absolute(std::filesystem::path(folder) / (member + ".csv"), ec);
        session.host_error(qel::msg::host::data_set_does_not,
                           {shown, (ec ? std::filesystem::path(folder) / (member + ".csv") : tried.lexically_normal()).string()});
        return failed();
    }
    if (data_set_is_run_file(session, shown, ds.path, false)) return failed();
    // a commit of this pair that was stopped between its renames is completed first, by a
    // run that may write the folder
    const std::string record = commit_record_path(ds.path);
    struct stat record_st {};
    const bool pending = lstat(record.c_str(), &record_st) == 0;
    const std::string pair_folder =
        ds.path.rfind('/') == std::string::npos ? std::string(".") : ds.path.substr(0, std::max<std::size_t>(ds.path.rfind('/'), 1));
    const bool may_write = access(pair_folder.c_str(), W_OK) == 0;
    if (pending && may_write) {
        PairLock completing;
        lock_pair(&completing, ds.path, true);
        complete_interrupted_commit(&session, shown, ds.path);
    }
    // the pair is read as one: no run puts a new pair in place until both are open
    PairLock pair_lock;
    lock_pair(&pair_lock, ds.path, false);
    if (pending && !may_write && lstat(record.c_str(), &record_st) == 0) pending_commit_note(session, shown, record, pair_folder);
    std::string why;
    if (!ds.file.open(ds.path, &why)) {
        session.host_error(qel::msg::host::data_set_cannot_opened, {shown, why, file_shown(ds.path)});
        return failed();
    }
    // no output of the run is put in place over a file it has read
    run_files_note(ds.path, "the data set " + upper(shown));
    const char* data = ds.file.data();
    const std::size_t size = ds.file.size();
    CsvRecord& rec = ds.record;
    std::size_t next = 0;
    int lines = 0;
    CsvStatus st = parse_csv_record(data, size, 0, &rec, &next, &lines);
    if (st == CsvStatus::end) {
        session.host_error(qel::msg::host::data_set_reason, {shown, "the file has no header row of variable names", file_shown(ds.path)});
        return failed();
    }
    char separator = st == CsvStatus::ok ? foreign_separator(rec) : foreign_separator_line(data, size);
    if (st != CsvStatus::ok && separator == 0) {
        session.host_error(
            qel::msg::host::data_set_line,
            {shown, "1", st == CsvStatus::unterminated_quote ? "a quoted text is not closed" : "text follows a closing quote",
             file_shown(ds.path)});
        return failed();
    }
    if (separator != 0) {
        session.host_error(qel::msg::host::data_set_reason,
                           {shown,
                            std::string("the file looks separated by ") + (separator == ';' ? "semicolons" : "tabs") +
                                ", not commas (its header row has " + (separator == ';' ? "semicolons" : "tabs") +
                                " and no comma): qel reads comma-separated files with a decimal point; "
                                "save the file as CSV with commas between values and points in numbers",
                            file_shown(ds.path)});
        return failed();
    }
    // the names indexed as they come, so that a wide header is checked in one pass
    ds.variables.reserve(rec.fields.size());
    ds.names.reserve(rec.fields.size());
    std::vector<std::size_t> renamed;  // columns whose header is not a valid name
    constexpr std::size_t prefetch_ahead = 8;
    for (std::size_t i = 0; i < rec.fields.size(); ++i) {
        if (i + prefetch_ahead < rec.fields.size()) ds.names.prefetch(rec.fields[i + prefetch_ahead]);
        Variable& v = ds.variables.emplace_back();
        v.name.assign(rec.fields[i]);
        if (!valid_name(v.name, 32)) {
            renamed.push_back(i);
        } else if (ds.names.find(ds.variables, v.name) >= 0) {
            session.host_error(qel::msg::host::data_set_reason,
                               {shown, "the header names variable " + v.name + " twice", file_shown(ds.path)});
            return failed();
        } else {
            ds.names.add(ds.variables, i);
        }
    }
    // Headers as spreadsheets write them ("Diameter (mm)") become valid names, made unique
    // against the valid ones; the header text stays as the label.
    std::string renamings;
    for (std::size_t n = 0; n < renamed.size(); ++n) {
        const std::size_t i = renamed[n];
        Variable& v = ds.variables[i];
        const std::string base = name_from_header(v.name, i + 1);
        std::string name = base;
        for (int k = 2; ds.names.find(ds.variables, name) >= 0; ++k) {
            const std::string suffix = "_" + std::to_string(k);
            name = base.substr(0, 32 - suffix.size()) + suffix;
        }
        v.label = header_label(v.name, 256);
        if (n < 10)
            renamings +=
                (n ? ", '" : "'") + escaped_controls(header_label(v.label, 40)) + (v.label.size() > 40 ? "..." : "") + "' to " + name;
        else if (n == 10) renamings += ", ...";
        v.name = std::move(name);
        ds.names.add(ds.variables, i);
    }
    if (!renamed.empty()) session.host_note(qel::msg::host::data_set_header_name, {shown, std::to_string(renamed.size()), renamings});
    ds.data_start = next;
    ds.data_start_line = 1 + lines;

    // the schema sidecar
    std::string schema_path;
    if (!member_file(session, shown, folder, member, ".schema", &schema_path)) return failed();
    std::vector<int> schema_type(ds.variables.size(), 0), schema_length(ds.variables.size(), 0);
    std::vector<char> described(ds.variables.size(), 0);  // by the schema, so far
    if (!schema_path.empty()) {
        std::string absent;
        if (!read_schema(session, ds, schema_path, &schema_type, &schema_length, &described, &absent)) return failed();
        run_files_note(schema_path, "the data set " + upper(shown));
        if (!absent.empty()) {
            session.host_error(
                qel::msg::host::data_set_reason,
                {shown, "the schema describes variable " + absent + ", which the file does not have", file_shown(schema_path)});
            return failed();
        }
    }
    // both files are open (the data mapped, the schema read): a new pair may come
    unlock_pair(&pair_lock);

    // One pass over the data: checks the records, decides the types and lengths the
    // schema leaves open and counts the observations.
    const std::size_t nv = ds.variables.size();
    RecordScan scan;
    const DataServices& services = session.data();
    const CheckSettings check_settings = {services.check_stretch_least, services.check_threads, services.check_window,
                                          services.check_by_record, session.test_control().check_read_fails_from};
    scan_all_records(ds.file, ds.data_start, check_settings, schema_type, nv, &scan);
    // A NUL byte would end the value it stands in wherever a value is passed as a C text,
    // so that "a<NUL>b" and "a<NUL>c" became one key: such a cell is refused. (Looked for
    // before the file is checked for a change, as the zeros of a file cut short while it
    // was mapped are no NUL of its own.)
    const char* nul = nullptr;
    if (scan.fault == RecordScan::none && ds.file.size() > ds.data_start)
        nul = static_cast<const char*>(std::memchr(ds.file.data() + ds.data_start, '\0', ds.file.size() - ds.data_start));
    if (std::string how; scan.fault == RecordScan::none && ds.file.changed(&how)) {
        session.host_error(qel::msg::host::data_file_changed_while_read, {shown, ds.path, how});
        return failed();
    }
    if (nul != nullptr) {
        const char* start = ds.file.data() + ds.data_start;
        const char* line_start = start;
        std::int64_t line_ends = 0;
        for (const char* c = start; c < nul; ++c)
            if (*c == '\n') {
                ++line_ends;
                line_start = c + 1;
            }
        const auto column = 1 + std::count(line_start, nul, ',');
        session.host_error(
            qel::msg::host::data_set_line,
            {shown, std::to_string(static_cast<std::int64_t>(ds.data_start_line) + line_ends),
             "the value in column " + std::to_string(column) + " holds a NUL byte, which no value may hold", file_shown(ds.path)});
        return failed();
    }
    if (session.test_control().after_check_pass != nullptr)
        session.test_control().after_check_pass(ds.path.c_str(), session.test_control().after_check_pass_context);
    if (scan.fault != RecordScan::none) {
        const std::string line = std::to_string(static_cast<std::int64_t>(ds.data_start_line) + scan.fault_line);
        switch (scan.fault) {
        case RecordScan::syntax:
            session.host_error(
                qel::msg::host::data_set_line,
                {shown, line, scan.status == CsvStatus::unterminated_quote ? "a quoted text is not closed" : "text follows a closing quote",
                 file_shown(ds.path)});
            break;
        case RecordScan::field_count:
            session.host_error(
                qel::msg::host::data_set_line,
                {shown, line, "the line has " + std::to_string(scan.fields) + " values where the header names " + std::to_string(nv),
                 file_shown(ds.path)});
            break;
        case RecordScan::unreadable:
            session.host_error(qel::msg::host::data_set_cannot_opened, {shown, scan.why, file_shown(ds.path)});
            break;
        default:
            session.host_error(qel::msg::host::data_set_line_column, {shown, line, std::to_string(scan.column + 1), scan.cell,
                                                                      ds.variables[scan.column].name, file_shown(ds.path)});
            break;
        }
        return failed();
    }
    const std::int64_t count = scan.count;
    const std::vector<char>& maybe_numeric = scan.maybe_numeric;
    const std::vector<std::size_t>& longest = scan.longest;
    ds.observation_count = count;
    ds.quote_free = scan.quote_free;
    if (count == 0 && !ds.variables.empty()) session.host_note(qel::msg::host::data_set_no_observations, {shown});
    ds.legacy_cells = scan.legacy_cells > 0;
    if (ds.legacy_cells)
        session.host_note(
            qel::msg::host::data_set_cells_not_utf8,
            {shown, std::to_string(scan.legacy_cells), std::to_string(static_cast<std::int64_t>(ds.data_start_line) + scan.legacy_line),
             std::to_string(scan.legacy_column + 1), ds.variables[scan.legacy_column].name});
    for (std::size_t k = 0; k < nv; ++k) {
        Variable& v = ds.variables[k];
        v.type = schema_type[k] ? schema_type[k] : (maybe_numeric[k] ? qel::variable_numeric : qel::variable_character);
        if (v.type == qel::variable_numeric) v.length = 8;
        else v.length = schema_length[k] ? schema_length[k] : static_cast<int>(std::clamp<std::size_t>(longest[k], 1, 32767));
        if (v.format_given && (v.type == qel::variable_character) != (v.format.kind == qel::format_character)) {
            session.host_error(qel::msg::host::data_set_reason,
                               {shown, "variable " + v.name + " has a format of the other type", file_shown(schema_path)});
            return failed();
        }
        refresh_info(v, static_cast<int>(k + 1));
    }
    ds.current.numbers.assign(nv, qel::missing_value);
    ds.current.texts.assign(nv, std::string());
    ds.candidate = ds.current;
    ds.group_key = ds.current;
    ds.cursor = ds.data_start;
    ds.cursor_line = ds.data_start_line;
    install_routines(ds);
    ds.handle.flags = session.data().by_access ? qel::data_set_by_access : 0;
    session.data().open_sets.push_back(std::move(owned));
    return &ds.handle;
}

qel::DataSet* create_output_data_set(Session& session, const std::string& library, const std::string& raw_member, std::string* error)
{
    const std::size_t logged = session.messages().size();
    std::string member = raw_member.empty() ? unique_work_name(session) : raw_member;
    const std::string shown = shown_name(library, member);
    auto failed = [&]() -> qel::DataSet* {
        if (error) *error = session.messages().size() > logged ? session.messages().back().text : "data set " + shown + " cannot be made";
        return nullptr;
    };
    if (!check_names(session, library, member, shown)) return failed();
    std::string folder = library_folder(session, library);
    if (folder.empty()) return failed();
    std::string root = real_folder(folder);
    if (root.empty()) {
        session.host_error(qel::msg::host::data_set_cannot_opened,
                           {shown, "its library folder " + folder + " cannot be reached", file_shown(folder + "/" + member + ".csv")});
        return failed();
    }
    auto owned = std::make_unique<DataSetState>();
    DataSetState& ds = *owned;
    ds.session = &session;
    ds.library = upper(library.empty() ? "WORK" : library);
    ds.member = member;
    ds.output = true;
    // Replace an existing file of the member whatever its case; else a lower-case name.
    std::string existing;
    for (const std::string& name : folder_entry_names(root))
        if (same_name(name, member + ".csv")) existing = name.substr(0, name.size() - 4);
    std::string base = existing.empty() ? lower(member) : existing;
    ds.path = root + "/" + base + ".csv";
    ds.schema_path = root + "/" + base + ".schema";
    if (data_set_is_run_file(session, shown, ds.path, true) || data_set_is_run_file(session, shown, ds.schema_path, true)) return failed();
    install_routines(ds);
    session.data().open_sets.push_back(std::move(owned));
    return &ds.handle;
}

std::string unique_work_name(Session& session)
{
    DataServices& data = session.data();
    std::string folder = library_folder(session, "WORK");
    for (;;) {
        std::string name = "DATA" + std::to_string(++data.unique_counter);
        std::error_code ec;
        if (folder.empty() || !std::filesystem::exists(folder + "/" + lower(name) + ".csv", ec)) return name;
    }
}

qel::DataSet* most_recent_data_set(Session& session)
{
    DataServices& data = session.data();
    if (data.most_recent_member.empty()) return nullptr;
    return open_input_data_set(session, data.most_recent_library, data.most_recent_member, nullptr);
}

bool attach_by_variables(qel::DataSet* handle, const std::vector<ByVariable>& by, bool notsorted, std::string* error)
{
    DataSetState* ds = state_of(handle);
    if (ds == nullptr || ds->output) {
        if (error) *error = "BY variables need an input data set";
        return false;
    }
    std::vector<ByKeyPart> parts;
    for (const auto& b : by) {
        int number = variable_number(handle, b.name);
        if (number == 0) {
            ds->session->host_error(qel::msg::host::no_variable_data_set, {b.name, ds->name()});
            if (error) *error = "variable " + b.name + " is not in data set " + ds->name();
            return false;
        }
        parts.push_back({number - 1, b.descending});
    }
    ds->by = std::move(parts);
    ds->notsorted = notsorted;
    ds->group_open = false;
    ds->have_previous_key = false;
    ds->group_number = 0;
    ds->by_error = false;
    ds->cursor = ds->data_start;
    ds->cursor_observation = 1;
    ds->cursor_line = ds->data_start_line;
    return true;
}

int variable_number(qel::DataSet* handle, std::string_view name)
{
    DataSetState* ds = state_of(handle);
    if (ds == nullptr) return 0;
    return ds->names.find(ds->variables, trim_right(name)) + 1;
}

int variable_count(qel::DataSet* handle)
{
    DataSetState* ds = state_of(handle);
    return ds ? static_cast<int>(ds->variables.size()) : 0;
}

std::string data_set_name(qel::DataSet* handle)
{
    DataSetState* ds = state_of(handle);
    return ds ? ds->name() : std::string();
}

// ---------------------------------------------------------------------------------------
// reading
// ---------------------------------------------------------------------------------------

// read_row_at past the read-ahead (*lines as take_ahead_row left it)
bool read_row_directly(DataSetState& ds, std::size_t offset, Row* row, std::size_t* next, int* lines)
{
    const std::size_t nv = ds.variables.size();
    for (;;) {
        int l = 0;
        CsvStatus st = parse_csv_record(ds.file.data(), ds.file.size(), offset, &ds.record, next, &l);
        *lines += l;
        if (st != CsvStatus::ok) return false;  // the end (the open pass checked the syntax)
        if (!blank_record(ds.record, nv)) break;
        offset = *next;
    }
    const CsvRecord& rec = ds.record;
    if (rec.fields.size() != nv) return false;
    row->numbers.resize(nv);
    row->texts.resize(nv);
    for (std::size_t k = 0; k < nv; ++k) {
        Variable& v = ds.variables[k];
        if (v.type == qel::variable_numeric) {
            double x;
            row->numbers[k] = parse_number_cell(rec.fields[k], &x) == CellKind::not_a_number ? qel::missing_value : x;
        } else {
            store_text_cell(ds, k, rec.fields[k], row);
        }
    }
    return true;
}

void store_text_cell(DataSetState& ds, std::size_t k, std::string_view cell, Row* row)
{
    Variable& v = ds.variables[k];
    std::string_view t = trim_right(cell);
    // a cell that is not UTF-8 is read as Windows-1252 (the open pass noted it)
    std::string converted;
    if (ds.legacy_cells && !valid_utf8(t)) {
        converted = utf8_from_windows1252(t);
        t = converted;
    }
    if (t.size() > static_cast<std::size_t>(v.length)) {
        if (!v.truncation_noted) {
            v.truncation_noted = true;
            ds.session->host_note(qel::msg::host::data_set_values_variable, {ds.name(), v.name, std::to_string(v.length)});
        }
        // cut before a character that would not fit whole, so the value stays UTF-8
        std::size_t end = static_cast<std::size_t>(v.length);
        if (valid_utf8(t))
            while (end > 0 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) --end;
        t = trim_right(t.substr(0, end));
    }
    row->texts[k].assign(t.data(), t.size());
}

int compare_by_keys(const DataSetState& ds, const Row& a, const Row& b, int* where)
{
    for (std::size_t p = 0; p < ds.by.size(); ++p) {
        const auto k = static_cast<std::size_t>(ds.by[p].variable);
        int c = 0;
        if (ds.variables[k].type == qel::variable_numeric) {
            const double x = a.numbers[k], y = b.numbers[k];
            const bool mx = std::isnan(x), my = std::isnan(y);
            if (mx && my) {
                // ._ < . < .A < ... < .Z; any other NaN counts as "."
                int cx = qel::missing_code(x), cy = qel::missing_code(y);
                if (cx < 1 || cx > 28) cx = 2;
                if (cy < 1 || cy > 28) cy = 2;
                c = cx < cy ? -1 : cx > cy ? 1 : 0;
            } else if (mx) {
                c = -1;
            } else if (my) {
                c = 1;
            } else {
                c = x < y ? -1 : x > y ? 1 : 0;
            }
        } else {
            // blank-padded comparison
            const std::string& s = a.texts[k];
            const std::string& t = b.texts[k];
            const std::size_t n = std::max(s.size(), t.size());
            for (std::size_t i = 0; i < n && c == 0; ++i) {
                unsigned char u = i < s.size() ? static_cast<unsigned char>(s[i]) : ' ';
                unsigned char w = i < t.size() ? static_cast<unsigned char>(t[i]) : ' ';
                c = u < w ? -1 : u > w ? 1 : 0;
            }
        }
        if (c != 0) {
            if (where) *where = static_cast<int>(p);
            return ds.by[p].descending ? -c : c;
        }
    }
    if (where) *where = -1;
    return 0;
}

std::string by_line_text(const DataSetState& ds, const Row& row)
{
    std::string line;
    for (const auto& part : ds.by) {
        const auto k = static_cast<std::size_t>(part.variable);
        const Variable& v = ds.variables[k];
        std::string value =
            v.type == qel::variable_numeric ? format_value(row.numbers[k], v.format.kind, v.format.width, v.format.decimals) : row.texts[k];
        auto b = value.find_first_not_of(' ');
        auto e = value.find_last_not_of(' ');
        value = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
        if (!line.empty()) line += ' ';
        line += v.name + "=" + value;
    }
    return line;
}

// ---------------------------------------------------------------------------------------
// output life cycle
// ---------------------------------------------------------------------------------------

namespace {

// Writes `text` to a new temporary file beside `final_path` and gives its name.
bool write_beside(const std::string& final_path, const std::string& text, std::string* temp_path, std::string* error)
{
    WholeFile file;
    if (!whole_file_begin(&file, final_path, 0666, error)) return false;
    if (file.direct) {
        *error = final_path + " is not a regular file";
        return false;
    }
    whole_file_write(&file, text.data(), text.size());
    if (!whole_file_finish(&file, error)) return false;
    *temp_path = std::move(file.temporary);
    file.temporary.clear();  // handed over
    return true;
}

// A second name for an existing file (a hard link beside it, or a copy), so it can be put back.
bool keep_beside(const std::string& path, std::string* kept, std::string* error, const TestControl* tests)
{
    std::string name;
    {
        // a free name beside it, for the link
        WholeFile file;
        if (!whole_file_begin(&file, path, 0666, error)) return false;
        if (file.direct) {
            *error = path + " is not a regular file";
            return false;
        }
        name = file.temporary;
    }
    {
        // the link and its listing for a stop as one: a stop between would leave the link
        StopSignalsHeldBack held;
        if (link(path.c_str(), name.c_str()) == 0) {
            if (tests != nullptr && tests->stop_commit_at_step == 6) raise(tests->stop_commit_signal);
            stop_list_temporary(name);
            *kept = std::move(name);  // moved: nothing can fail once the link is made
            return true;
        }
    }
    // a file system without hard links: a copy serves as well
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        *error = "the earlier schema cannot be read";
        return false;
    }
    return write_beside(path, text.str(), kept, error);
}

// A file's identity as a commit record keeps it: device, inode, size and time of its last
// change of contents (a rename keeps them all); "-" for no file.
std::string identity_text(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "-";
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_mtim.tv_nsec) + (S_ISREG(st.st_mode) ? "" : " other");
}

constexpr const char* record_first_line = "qel commit record 2";
constexpr std::size_t record_lines = 9;

// The record, written under its temporary name (put in place by the caller): the names (in
// the pair's folder) of the new schema, the new data and the kept old schema, then the
// identities of those three and of the schema and data file they replace.
bool write_commit_record(WholeFile* file, const std::string& record, const std::string& schema_temp, const std::string& data_temp,
                         const std::string& kept, const std::string& schema, const std::string& data, std::string* error)
{
    const std::string text = std::string(record_first_line) + "\n" + name_in_folder(schema_temp) + "\n" + name_in_folder(data_temp) + "\n" +
                             name_in_folder(kept) + "\n" + identity_text(schema_temp) + "\n" + identity_text(data_temp) + "\n" +
                             (kept.empty() ? std::string("-") : identity_text(kept)) + "\n" + identity_text(schema) + "\n" +
                             identity_text(data) + "\n";
    if (!whole_file_begin(file, record, 0644, error)) return false;  // readable: a reader that may not complete it says whose it is
    if (file->direct) {
        *error = "its commit record " + record + " is not a regular file";
        return false;
    }
    whole_file_write(file, text.data(), text.size());
    return whole_file_finish(file, error);
}

// What is at a record's name when it is no record to act on, in words; empty for a regular file.
std::string record_kind(const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return std::string();
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    return "it is not a regular file";
}

// Reads the record at `record`: without following a link or waiting on a FIFO, and only a
// small regular file. False when there is none (`why` empty) or it cannot be taken (`why`).
bool read_commit_record(const std::string& record, std::string* text, std::string* why)
{
    const int fd = open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        *why = errno == ELOOP ? std::string("it is a symbolic link") : std::string(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) *why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) *why = record_kind(st);
    else if (st.st_size > 16384) *why = "it is larger than a commit record";
    if (why->empty()) {
        text->resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        for (ssize_t n; got < text->size() && (n = read(fd, text->data() + got, text->size() - got)) != 0;
             got += static_cast<std::size_t>(n))
            if (n < 0 && errno != EINTR) break;
            else if (n < 0) n = 0;
        if (got != text->size()) *why = "it cannot be read";
    }
    close(fd);
    return why->empty();
}

// Splits the record's text into its lines (without their ends); false unless it has
// exactly the record's lines, each ended.
bool record_fields(const std::string& text, std::vector<std::string>* lines)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        lines->push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines->size() == record_lines && (*lines)[0] == record_first_line;
}

// The mark of a temporary of `of` (".OF.MARK.XXXXXX", as the writer makes them), or empty
// when `name` has another form.
std::string temporary_mark(const std::string& name, const std::string& of)
{
    const std::size_t size = 1 + of.size() + 1 + 17 + 7;
    if (name.size() != size || name[0] != '.' || name.compare(1, of.size(), of) != 0 || name[of.size() + 1] != '.' || name[size - 7] != '.')
        return std::string();
    std::string mark = name.substr(of.size() + 2, 17);
    if (!run_mark_form(mark)) return std::string();
    for (std::size_t i = size - 6; i < size; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return std::string();
    return mark;
}

// Sets the record aside under a free name beside it, so that it no longer stands for the
// pair; gives that name, or empty (the reason in `why`) when it cannot be.
std::string set_record_aside(const std::string& record, std::string* why)
{
    for (int n = 1; n <= 20; ++n) {
        std::string aside = record + ".set-aside" + (n == 1 ? std::string() : "-" + std::to_string(n));
        if (link(record.c_str(), aside.c_str()) == 0) {
            unlink(record.c_str());
            return aside;
        }
        if (errno != EEXIST) break;
    }
    *why = std::strerror(errno);
    return std::string();
}

// A reader that may not write the folder finds a commit record it cannot complete: says
// whose it is (a live writer's, by its lock, or a stopped run's) and who completes it.
void pending_commit_note(Session& session, const std::string& shown, const std::string& record, const std::string& folder)
{
    std::string text, why, state;
    std::vector<std::string> f;
    std::string mark;
    if (read_commit_record(record, &text, &why) && record_fields(text, &f)) {
        const std::size_t at = f[2].size() > 24 ? f[2].size() - 24 : 0;
        if (run_mark_form(f[2].substr(at, 17))) mark = f[2].substr(at, 17);
    }
    if (!mark.empty() && run_lock_held(folder, mark))
        state = "the data set is being written by a run that is still going; that run completes it";
    else
        state =
            "a run was stopped while it put a new pair of files in place; the next run that reads or writes the data set with leave "
            "to write " +
            folder + " completes it";
    session.host_note(qel::msg::host::commit_record_pending, {shown, record, state, folder});
}

}  // namespace

// A commit stopped between its renames (the process killed, the machine down) left its
// record: the renames it names are completed, so the pair is the new one whole. Both new
// files were whole before the record was written; a name already renamed is not there.
// Only a record of the writer's own form is followed, naming temporaries of this pair of
// the one run, when each file is still the one the record saw (so a pair put back by hand
// since, or a user's file of a like name, is never renamed onto); any other is set aside
// with a warning and nothing renamed. Called under the pair's lock.
void complete_interrupted_commit(Session* session, const std::string& shown, const std::string& csv_path)
{
    const std::string record = commit_record_path(csv_path);
    std::string text, why;
    if (!read_commit_record(record, &text, &why)) {
        if (!why.empty() && session != nullptr) session->host_note(qel::msg::host::commit_record_left, {shown, record, why});
        return;
    }
    const std::size_t slash = csv_path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : csv_path.substr(0, slash + 1);
    const std::string base = name_in_folder(csv_path);
    const std::string schema = csv_path.substr(0, csv_path.size() - 4) + ".schema";
    const std::string schema_base = name_in_folder(schema);
    std::vector<std::string> f;
    std::string mark;
    bool schema_pending = false, data_pending = false;
    if (!record_fields(text, &f)) {
        why = "it is not a commit record of this version";
    } else {
        // f: 1 schema temporary, 2 data temporary, 3 kept schema, 4..6 their identities, 7 the schema's, 8 the data's
        mark = temporary_mark(f[1], schema_base);
        if (mark.empty() || temporary_mark(f[2], base) != mark || (!f[3].empty() && temporary_mark(f[3], schema_base) != mark))
            why = "it names files that are not temporaries of this data set";
    }
    // each file: its temporary still there and the file it replaces as seen, or renamed already
    auto pending = [&](const std::string& temporary, const std::string& target, const std::string& new_id, const std::string& old_id,
                       bool* still) {
        const std::string now = identity_text(folder + temporary);
        if (now != "-") {
            *still = true;
            return now == new_id && identity_text(target) == old_id;
        }
        *still = false;
        return identity_text(target) == new_id;
    };
    if (why.empty() && (!pending(f[1], schema, f[4], f[7], &schema_pending) || !pending(f[2], csv_path, f[5], f[8], &data_pending) ||
                        (schema_pending && !data_pending)))
        why = "the files it names are not the ones it was written for (changed or put back since)";
    if (!why.empty()) {
        std::string failure;
        const std::string aside = set_record_aside(record, &failure);
        if (session == nullptr) return;
        if (aside.empty())
            session->host_note(qel::msg::host::commit_record_left, {shown, record, why + "; it cannot be set aside: " + failure});
        else session->host_note(qel::msg::host::commit_record_set_aside, {shown, record, why, aside});
        return;
    }
    if (schema_pending) rename((folder + f[1]).c_str(), schema.c_str());
    if (data_pending) rename((folder + f[2]).c_str(), csv_path.c_str());
    if (!f[3].empty() && identity_text(folder + f[3]) == f[6]) unlink((folder + f[3]).c_str());
    unlink(record.c_str());
    // what else the stopped run left here (its lock file) goes once it is provably gone
    sweep_left_by_run(folder.empty() ? std::string(".") : folder.substr(0, folder.size() == 1 ? 1 : folder.size() - 1), mark);
}

bool commit_output(DataSetState& ds, std::string* error)
{
    if (ds.out == nullptr) {
        *error = "its variables were never completed";
        return false;
    }
    const bool ok = whole_file_finish(ds.out.get(), error);
    if (ok) ds.out->temporary.clear();  // temp_path keeps it until the rename
    ds.out.reset();
    if (!ok) {
        ds.temp_path.clear();
        discard_output(ds);
        return false;
    }
    std::string schema = "name,type,length,format,label\n";
    if (!ds.type.empty() || !ds.label.empty()) {
        schema += "#dataset,";
        append_csv_field(&schema, ds.type);
        schema += ",,,";
        append_csv_field(&schema, ds.label);
        schema += '\n';
    }
    for (const auto& v : ds.variables) {
        schema += v.name;
        schema += v.type == qel::variable_numeric ? ",num," : ",char,";
        schema += std::to_string(v.length) + ",";
        if (v.format_given) schema += format_text(v.format);
        schema += ',';
        append_csv_field(&schema, v.label);
        schema += '\n';
    }
    // Old pair or new pair, never a mix, under any stop: both new files are whole before a
    // commit record naming them is put beside the pair; then the schema and the data are
    // renamed and the record removed. A run stopped in between completes the renames on its
    // way out, and a run killed there leaves the record, by which the next read or write of
    // the data set completes them (complete_interrupted_commit). The old schema is kept
    // under a second name until the data follow, so that a data file that cannot be renamed
    // gets its schema back. Another run waits on the pair's lock meanwhile.
    PairLock pair_lock;
    lock_pair(&pair_lock, ds.path, true);
    complete_interrupted_commit(ds.session, ds.name(), ds.path);
    const std::string use = "the data set " + upper(ds.name());
    const std::string record = commit_record_path(ds.path);
    struct stat in_the_way {};
    if (lstat(record.c_str(), &in_the_way) == 0) {
        // a record that could not be completed nor set aside, or no record at all: this
        // commit's own cannot take its name
        const std::string kind = record_kind(in_the_way);
        *error =
            "its commit record " + record + " is in the way (" + (kind.empty() ? std::string("it could not be set aside") : kind) + ")";
        discard_output(ds);
        return false;
    }
    std::string schema_temp, kept_schema;
    bool schema_replaced = false, recorded = false;
    TestControl* tests = ds.session != nullptr ? &ds.session->test_control() : nullptr;
    auto stop_here = [&](int step) {
        if (tests != nullptr && tests->stop_commit_at_step == step) raise(tests->stop_commit_signal);
    };
    auto forget_all = [&] {
        stop_clear_commit();
        if (recorded) unlink(record.c_str());
        stop_forget_temporary(schema_temp);
        stop_forget_temporary(kept_schema);
    };
    // a memory shortage on the way (a name, a message) leaves neither file behind and the
    // earlier pair as it was
    try {
        if (!write_beside(ds.schema_path, schema, &schema_temp, error)) {
            discard_output(ds);
            return false;
        }
        struct stat st {};
        const bool had_schema = lstat(ds.schema_path.c_str(), &st) == 0;
        std::string conflict = run_files_conflict(ds.schema_path, use);
        if (conflict.empty()) conflict = run_files_conflict(ds.path, use);
        if (!conflict.empty()) *error = conflict;
        WholeFile record_file;
        if (!conflict.empty() || (had_schema && !keep_beside(ds.schema_path, &kept_schema, error, tests)) ||
            !write_commit_record(&record_file, record, schema_temp, ds.temp_path, kept_schema, ds.schema_path, ds.path, error)) {
            if (error->empty()) *error = std::strerror(errno);
            unlink(schema_temp.c_str());
            if (!kept_schema.empty()) unlink(kept_schema.c_str());
            forget_all();
            discard_output(ds);
            return false;
        }
        int rename_error = 0;
        {
            // the record's rename and the stop's knowing of it as one: a stop between would
            // leave the record behind
            StopSignalsHeldBack held;
            if (std::rename(record_file.temporary.c_str(), record.c_str()) != 0) {
                rename_error = errno;
            } else {
                stop_forget_temporary(record_file.temporary);
                record_file.temporary.clear();
                recorded = true;
                stop_here(5);
                stop_set_commit(record, schema_temp, ds.schema_path, ds.temp_path, ds.path, kept_schema);
            }
        }
        if (rename_error != 0) {
            *error = std::strerror(rename_error);
            unlink(schema_temp.c_str());
            if (!kept_schema.empty()) unlink(kept_schema.c_str());
            forget_all();
            discard_output(ds);
            return false;
        }
        stop_here(1);
        if (rename(schema_temp.c_str(), ds.schema_path.c_str()) != 0) {
            *error = std::strerror(errno);
            unlink(schema_temp.c_str());
            if (!kept_schema.empty()) unlink(kept_schema.c_str());
            forget_all();
            discard_output(ds);
            return false;
        }
        schema_replaced = true;
        stop_here(2);
        const bool forced = tests != nullptr && tests->fail_data_rename;
        if (forced || rename(ds.temp_path.c_str(), ds.path.c_str()) != 0) {
            *error = forced ? "the data file could not be renamed (test switch)" : std::strerror(errno);
            // back to the old pair: the record goes first, so that nothing completes the new one
            stop_clear_commit();
            unlink(record.c_str());
            if (had_schema) rename(kept_schema.c_str(), ds.schema_path.c_str());
            else unlink(ds.schema_path.c_str());
            forget_all();
            discard_output(ds);
            return false;
        }
        stop_here(3);
    } catch (...) {
        if (schema_replaced) {
            if (!kept_schema.empty()) rename(kept_schema.c_str(), ds.schema_path.c_str());
            else unlink(ds.schema_path.c_str());
        } else {
            if (!schema_temp.empty()) unlink(schema_temp.c_str());
            if (!kept_schema.empty()) unlink(kept_schema.c_str());
        }
        forget_all();
        throw;
    }
    stop_forget_temporary(schema_temp);
    if (!kept_schema.empty()) unlink(kept_schema.c_str());
    stop_forget_temporary(kept_schema);
    stop_forget_temporary(ds.temp_path);
    unlink(record.c_str());
    stop_clear_commit();
    stop_here(4);
    run_files_note(ds.path, use);
    run_files_note(ds.schema_path, use);
    ds.temp_path.clear();
    return true;
}

bool reopen_for_reading(DataSetState& ds)
{
    Session& session = *ds.session;
    std::string why;
    ds.output = false;
    ds.temporary_copy = true;
    ds.defined = false;
    if (!ds.file.open(ds.temp_path, &why)) {
        session.host_error(qel::msg::host::data_set_cannot_opened, {ds.name(), why, file_shown(ds.temp_path)});
        return false;
    }
    const char* data = ds.file.data();
    const std::size_t size = ds.file.size();
    std::size_t next = 0;
    int lines = 0;
    if (parse_csv_record(data, size, 0, &ds.record, &next, &lines) != CsvStatus::ok || ds.record.fields.size() != ds.variables.size()) {
        session.host_error(qel::msg::host::data_set_line,
                           {ds.name(), "1", "the copy written in this step cannot be read back", file_shown(ds.temp_path)});
        return false;
    }
    ds.data_start = next;
    ds.data_start_line = 1 + lines;
    ds.observation_count = ds.written;
    const std::size_t nv = ds.variables.size();
    ds.current.numbers.assign(nv, qel::missing_value);
    ds.current.texts.assign(nv, std::string());
    ds.candidate = ds.current;
    ds.group_key = ds.current;
    ds.cursor = ds.data_start;
    ds.cursor_line = ds.data_start_line;
    ds.cursor_observation = 1;
    ds.group_open = false;
    return true;
}

void remove_temporary_copy(DataSetState& ds)
{
    if (!ds.temporary_copy || ds.temp_path.empty()) return;
    ds.file.close();
    unlink(ds.temp_path.c_str());
    stop_forget_temporary(ds.temp_path);
    ds.temp_path.clear();
}

void discard_output(DataSetState& ds)
{
    ds.out.reset();  // removes the file it was writing
    if (!ds.temp_path.empty()) {
        unlink(ds.temp_path.c_str());
        stop_forget_temporary(ds.temp_path);
    }
    ds.temp_path.clear();
}

}  // namespace qelhost
