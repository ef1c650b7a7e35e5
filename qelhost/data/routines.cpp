/*
 * Serves the data-set calls of a running step: it reads records group by group, delivers their
 * values to the caller's buffers, writes output data sets, keeps utility files and formats
 * numbers. Most calls turn a handle into its state with state_of and refuse a null one. Reading
 * runs through read_next_in_group, which leaves the record in `current`; the getter's entries are
 * then copied from there by data_xyvget. Output goes in a fixed order: data_xvputi, the variable
 * definitions, data_xvpute for the header, then data_xyvput to build a line and data_write_routine
 * to write it. Variable numbers are 1-based in the calls and 0-based inside.
 */
#include "qelhost/data/routines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "host/missing.h"
#include "qelhost/core/session.h"
#include "qelhost/core/stop_signals.h"
#include "qelhost/data/datasets.h"
#include "qelhost/data/formats.h"
#include "qelhost/data/services.h"
#include "qelhost/data/spelling.h"

namespace qelhost {

namespace {

// Takes text from a fixed-width field or a C string: a negative length means the text runs to its
// NUL, otherwise at most `length` characters are read and a NUL before that still ends it. Blanks
// go at both ends and stay inside, so "  AB C  " gives "AB C". Null gives an empty string. Tabs
// are not blanks here.
std::string trimmed(const char* text, int length)
{
    if (text == nullptr) return std::string();
    std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    std::size_t end = 0;
    for (std::size_t i = 0; i < n && text[i] != '\0'; ++i)
        if (text[i] != ' ') end = i + 1;
    std::size_t start = 0;
    while (start < end && text[start] == ' ') ++start;
    return std::string(text + start, end - start);
}

// Compares names without regard to case. The casts to unsigned char are needed because
// std::toupper is undefined for a negative char, which a byte above 127 is where char is signed.
bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Fills the whole field and writes no NUL: "ABC" becomes "ABC  " in a field of 5 and "AB" in a
// field of 2. A cut is silent, so a caller to whom lost text matters must compare the lengths
// itself, as data_xbytitl does.
void put_padded(char* field, int length, std::string_view text)
{
    if (field == nullptr || length <= 0) return;
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(length));
    std::memcpy(field, text.data(), n);
    std::memset(field + n, ' ', static_cast<std::size_t>(length) - n);
}

// Unlike trimmed, this does not stop at a NUL; it removes blanks at both ends of the whole string,
// and a string of blanks only gives an empty one.
std::string strip(const std::string& s)
{
    auto b = s.find_first_not_of(' ');
    auto e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Turns a caller's 1-based number into the variable, or null when it is out of range. A null `ds`
// is accepted, so callers may pass the result of state_of unchecked. The pointer goes into the
// variables vector and holds only until that vector grows (see add_output_variable).
Variable* variable_of(DataSetState* ds, int number)
{
    if (ds == nullptr || number < 1 || number > static_cast<int>(ds->variables.size())) return nullptr;
    return &ds->variables[static_cast<std::size_t>(number - 1)];
}

// The pool is made at the first need and kept in the session's data services. When it cannot be
// made the stored pointer stays null, so the next call tries again.
qel::MemoryPool* data_pool(Session& session)
{
    DataServices& data = session.data();
    if (data.pool == nullptr) data.pool = session.create_pool(0, 1024, data_pool_kind);
    return data.pool;
}

// A zero-filled record from the data-services pool (so pool faults reach these paths).
void* pool_record(Session& session, std::size_t size)
{
    // A pool that could not be made and an allocation that failed end the same way: the shortage
    // is logged here and null returned, so callers only have to give back their out-of-memory
    // code.
    qel::MemoryPool* pool = data_pool(session);
    void* p = pool ? pool->allocate(pool, size, qel::pool_zero_fill) : nullptr;
    if (p == nullptr) session.memory_message(size);
    return p;
}

// getter_state past the getter found lately: its data set's state, then the getter among
// that set's getters; remembered when found.
[[gnu::noinline]] GetterState* search_getter_state(qel::ValueGetter* getter, DataSetState** owner)
{
    if (getter == nullptr) return nullptr;
    DataSetState* ds = state_of(getter->data_set);
    if (ds == nullptr) return nullptr;
    for (auto& g : ds->getters)
        if (g->record == getter) {
            // The session, the getter and its handle are the key that getter_state compares; the
            // state and the owner are the answer. Only a successful search is stored, so an
            // unknown record is searched for anew each time and never replaces a good entry.
            FoundLately& found = DataServices::found_lately;
            found.getter_session = Session::current();
            found.getter = getter;
            found.getter_handle = getter->data_set;
            found.getter_state = g.get();
            found.getter_owner = ds;
            *owner = ds;
            return g.get();
        }
    return nullptr;
}

// The state behind a getter record of the current session, and its data set's (null for a
// record the session did not make). A record whose data set was changed since is searched
// for again: its set may not be the one it was made on.
inline GetterState* getter_state(qel::ValueGetter* getter, DataSetState** owner)
{
    // The test for a null getter matters because the remembered getter may itself be null before
    // anything was found. The session is compared too, so that what was found in one session is
    // not handed out in another. The record's own field is read only after the pointer has matched
    // the remembered one.
    const FoundLately& found = DataServices::found_lately;
    if (getter == found.getter && getter != nullptr && Session::current() == found.getter_session &&
        getter->data_set == found.getter_handle) {
        *owner = found.getter_owner;
        return found.getter_state;
    }
    return search_getter_state(getter, owner);
}

// Gives the data set only when this very record is its putter. Callers may therefore use
// ds->putter without a test of their own once the result is not null.
DataSetState* putter_owner(qel::ValuePutter* putter)
{
    if (putter == nullptr) return nullptr;
    DataSetState* ds = state_of(putter->data_set);
    if (ds == nullptr || !ds->putter || ds->putter->record != putter) return nullptr;
    return ds;
}

// Here `k` is 0-based. The value goes out through memcpy because the destination is a bare address
// from the caller and need not be aligned for a double.
void deliver_double(const Row& row, int k, void* destination)
{
    double x = row.numbers[static_cast<std::size_t>(k)];
    std::memcpy(destination, &x, sizeof x);
}

// ---- BY groups ----

void end_of_group(DataSetState& ds, qel::ReadRequest* request)
{
    // Observation 0 tells the caller that no record was delivered. The cursor and group_open are
    // left alone: data_xbynext then goes on at the record where reading stopped, and data_xbyrwnd
    // can still return to the start of the group.
    if (request) request->observation = 0;
    ds.handle.by_observation = 0;
}

// Starts a group at the cursor; false at the end of the data. With `check`, a key below
// the previous group's (without NOTSORTED) is the not-sorted error: *error set.
bool start_group(DataSetState& ds, bool check, bool* error)
{
    *error = false;
    std::size_t next = 0;
    int lines = 0;
    // The record is only looked at here: it goes into `candidate` and the cursor stays on it, so
    // that the first read of the group delivers the same record as an observation.
    if (!read_row_at(ds, ds.cursor, &ds.candidate, &next, &lines)) {
        // the end of the data: it holds only if the file is still the one checked at open
        std::string how;
        if (ds.file.changed(&how)) {
            // The message is given once; by_error then stays set until rewind_to_start, while each
            // further call still reports the error to its caller.
            if (!ds.by_error) ds.session->host_error(qel::msg::host::data_file_changed_while_read, {ds.name(), ds.path, how});
            ds.by_error = true;
            *error = true;
        }
        return false;
    }
    // A later group may have the same key as the one before or a higher one, not a lower one: in
    // ascending order, key 3 after key 5 ends here with the error. `where` receives the index of
    // the BY variable that decided the comparison, which the message names. The cursor stays on
    // the offending record.
    if (check && ds.have_previous_key && !ds.notsorted && !ds.by.empty()) {
        int where = -1;
        if (compare_by_keys(ds, ds.candidate, ds.previous_key, &where) < 0) {
            const Variable& v = ds.variables[static_cast<std::size_t>(ds.by[static_cast<std::size_t>(where)].variable)];
            ds.session->host_error(qel::msg::host::data_set_not_sorted, {ds.name(), v.name, std::to_string(ds.cursor_observation)});
            ds.by_error = true;
            *error = true;
            return false;
        }
    }
    ds.group_open = true;
    ds.group_start = ds.cursor;
    ds.group_start_observation = ds.cursor_observation;
    ds.group_start_line = ds.cursor_line;
    // The swap makes the record just read the group's key and leaves the old key's buffers in
    // `candidate` for reuse. previous_key must be a copy of its own, since the next group's swap
    // overwrites group_key and the order check still needs the old values if that group is left.
    std::swap(ds.group_key, ds.candidate);
    ds.previous_key = ds.group_key;
    ds.have_previous_key = true;
    // The count stops at INT_MAX because data_xbynext returns it as an int, where an overflow
    // would turn it into an error value.
    if (ds.group_number < INT_MAX) ++ds.group_number;
    return true;
}

// True when the row's BY values have the very bits (or texts) of the group's key, as
// within a group they mostly do: then compare_by_keys would find them equal too.
bool same_key_bits(const DataSetState& ds, const Row& row, const Row& key)
{
    // Bits are a stricter test than value: 0.0 and -0.0 are equal but differ in bits, so false
    // means only that compare_by_keys has to decide. On the other hand a NaN has the same bits as
    // its copy, though == would call the two unequal. With no BY variables the result is true, the
    // whole data set being one group.
    for (const ByKeyPart& part : ds.by) {
        const auto k = static_cast<std::size_t>(part.variable);
        if (ds.variables[k].type == qel::variable_numeric) {
            if (std::bit_cast<std::uint64_t>(row.numbers[k]) != std::bit_cast<std::uint64_t>(key.numbers[k])) return false;
        } else if (row.texts[k] != key.texts[k]) {
            return false;
        }
    }
    return true;
}

// The observation just read becomes the current one: the cursor moves past it.
void count_observation(DataSetState& ds, qel::ReadRequest* request, std::size_t next, int lines)
{
    // The number is taken before the count goes up: after a rewind cursor_observation is 1, so the
    // first record is reported as 1 and the cursor then stands at observation 2. The request and
    // the handle get the same number.
    const std::int64_t number = ds.cursor_observation++;
    ds.cursor = next;
    ds.cursor_line += lines;
    if (request) request->observation = number;
    ds.handle.current_observation = number;
    ds.handle.by_observation = number;
}

// read_next_in_group's common case, without a call: the group's next record is the
// read-ahead's next row, all numbers, whose BY values have the very bits of the group's
// key. Its numbers go straight into the current row. false (nothing changed) otherwise.
inline bool next_in_group_ahead(DataSetState& ds, qel::ReadRequest* request)
{
    // next_numbers_at moves nothing, so each test below may still give up and leave the record to
    // the other path. Only past the last key test are the current row and the reader's place
    // changed.
    const double* values = ds.ahead.next_numbers_at(ds.cursor);
    const std::size_t nv = ds.ahead.nv;
    // The size tests guard the raw copy below, which writes `nv` doubles without looking at the
    // vector. Before the first record has gone through the other path the row may not have its
    // sizes yet. The key is worth comparing only while a group is open.
    if (values == nullptr || !ds.group_open || ds.current.numbers.size() != nv || ds.current.texts.size() != nv) return false;
    // (all numeric: every BY variable is a numeric one)
    for (const ByKeyPart& part : ds.by) {
        const auto k = static_cast<std::size_t>(part.variable);
        // Different bits need not mean another group: 0.0 against -0.0 comes out false here, and
        // compare_by_keys on the other path then keeps the record in the group.
        if (std::bit_cast<std::uint64_t>(values[k]) != std::bit_cast<std::uint64_t>(ds.group_key.numbers[k])) return false;
    }
    // (the file's pages behind are let go at the chunk's first row, read through read_row_at:
    // a chunk is far shorter than the step between releases)
    copy_numbers(ds.current.numbers.data(), values, nv);
    std::size_t next = 0;
    int lines = 0;
    ds.ahead.take_next(&next, &lines);
    count_observation(ds, request, next, lines);
    return true;
}

// read_next_in_group past its common case: the group's first record, its end, a record
// read directly, character values, keys equal in value but not in bits.
[[gnu::noinline]] int read_next_in_group_otherwise(DataSetState& ds, qel::ReadRequest* request)
{
    // A caller may read without data_xbynext, and the group is then opened here, without the order
    // check. At the end of the data the return is still 0; the request's observation of 0 shows
    // that nothing was read.
    if (!ds.group_open) {
        bool error = false;
        if (!start_group(ds, false, &error)) {
            end_of_group(ds, request);
            return 0;
        }
    }
    std::size_t next = 0;
    int lines = 0;
    // Reading into `candidate` keeps `current` at the last record delivered when this one turns
    // out to belong to the next group. In that case the cursor is not moved either, so the same
    // record is read again as the next group's first. Without BY variables only the end of the
    // data ends the group.
    if (!read_row_at(ds, ds.cursor, &ds.candidate, &next, &lines) || (!ds.by.empty() && !same_key_bits(ds, ds.candidate, ds.group_key) &&
                                                                      compare_by_keys(ds, ds.candidate, ds.group_key, nullptr) != 0)) {
        end_of_group(ds, request);
        return 0;
    }
    // (the vectors' own swaps: the Rows' moves would go through a third)
    static_assert(sizeof(Row) == sizeof(std::vector<double>) + sizeof(std::vector<std::string>), "a Row field not swapped");
    // After the swap `candidate` holds the previous record's buffers, already of the right sizes,
    // so the next read need not allocate them.
    ds.current.numbers.swap(ds.candidate.numbers);
    ds.current.texts.swap(ds.candidate.texts);
    count_observation(ds, request, next, lines);
    return 0;
}

// The next observation of the current BY group (see data_xybyget).
inline int read_next_in_group(DataSetState& ds, qel::ReadRequest* request)
{
    // The return value is 0 on both paths, also at the end of a group; callers must look at the
    // request's observation to tell a record from the end.
    if (next_in_group_ahead(ds, request)) return 0;
    return read_next_in_group_otherwise(ds, request);
}

void rewind_to_start(DataSetState& ds)
{
    // Forgetting the previous key is what allows a second pass: otherwise the first group would be
    // compared with the last one read and, in sorted data, be taken for unsorted. Clearing
    // by_error lets data_xbynext work again after an error.
    ds.cursor = ds.data_start;
    ds.cursor_observation = 1;
    ds.cursor_line = ds.data_start_line;
    ds.group_open = false;
    ds.have_previous_key = false;
    ds.group_number = 0;
    ds.by_error = false;
    ds.handle.by_observation = 0;
}

void definition_error(DataSetState& ds, const std::string& why)
{
    ds.session->host_error(qel::msg::host::output_data_set_reason, {ds.name(), why});
}

int add_output_variable(DataSetState& ds, PutterState& putter, Variable v, PutterEntry entry)
{
    // The checks come before any change, so a refused variable leaves the variables, the names,
    // the entries and the count as they were. The capacity is the one given to data_xvputi.
    if (putter.record->count >= putter.record->capacity) {
        definition_error(ds, "more variables than the " + std::to_string(putter.record->capacity) + " announced");
        return qel::data_capacity_exceeded;
    }
    if (!valid_name(v.name, 32)) {
        definition_error(ds, "'" + v.name.substr(0, 40) + "' is not a valid variable name");
        return qel::data_definition_error;
    }
    if (ds.names.find(ds.variables, v.name) >= 0) {
        definition_error(ds, "variable " + v.name + " is defined twice");
        return qel::data_definition_error;
    }
    // The index is taken before the variable is added, so it is the new one's 0-based place. Each
    // call adds one variable and one entry, which keeps the fields data_xyvput writes in the order
    // of the header data_xvpute writes.
    entry.variable = static_cast<int>(ds.variables.size());
    ds.names.reserve(ds.variables.size() + 1);  // before the variable is added: a shortage leaves both as they were
    const Variable* before = ds.variables.data();
    ds.variables.push_back(std::move(v));
    ds.names.add(ds.variables, ds.variables.size() - 1);
    // VariableInfo records point into the variables: all are refreshed when the vector has
    // moved them (as it grows, so seldom), else the new one alone
    if (ds.variables.data() != before)
        for (std::size_t k = 0; k < ds.variables.size(); ++k) refresh_info(ds.variables[k], static_cast<int>(k + 1));
    else refresh_info(ds.variables.back(), static_cast<int>(ds.variables.size()));
    putter.entries.push_back(entry);
    ++putter.record->count;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// variables
// ---------------------------------------------------------------------------------------

// state_of past the set found lately: remembered when found.
DataSetState* remember_state_of(qel::DataSet* data_set)
{
    // A handle that is not found leaves the remembered set in place, so a failed look-up costs the
    // next good one nothing.
    DataSetState* ds = search_state_of(data_set);
    if (ds != nullptr) {
        FoundLately& found = DataServices::found_lately;
        found.session = Session::current();
        found.handle = data_set;
        found.state = ds;
    }
    return ds;
}

namespace {

// An empty VAR list (no VAR statement) names every numeric variable of the data set that
// no other list names, in data-set order; the list then points at the host's copy. May
// throw std::bad_alloc (the list stays empty).
void default_var_list(DataSetState& ds, const qel::VariableList* lists, int list_count, qel::VariableList* var)
{
    const int nv = static_cast<int>(ds.variables.size());
    // One element more than there are variables lets the 1-based numbers index it directly. With
    // variables 1 to 4, of which 3 is a character variable, and a BY list naming 2, the list
    // becomes 1 and 4. Negative entries are option codes and numbers above `nv` name nothing, so
    // both are passed over.
    std::vector<bool> used(static_cast<std::size_t>(nv) + 1, false);
    for (int l = 0; l < list_count; ++l)
        for (int i = 0; i < lists[l].count && lists[l].entries != nullptr; ++i) {
            const std::int32_t e = lists[l].entries[i];
            if (e > 0 && e <= nv) used[static_cast<std::size_t>(e)] = true;
        }
    std::vector<std::int32_t> numbers;
    for (int v = 1; v <= nv; ++v)
        if (!used[static_cast<std::size_t>(v)] && ds.variables[static_cast<std::size_t>(v - 1)].type == qel::variable_numeric)
            numbers.push_back(v);
    // The caller's list gets a pointer into this vector, so the vector has to stay in the data
    // set's state, unchanged, for as long as the list is used.
    std::vector<std::int32_t>& kept = ds.default_var_lists.emplace_back(std::move(numbers));
    var->count = static_cast<std::int32_t>(kept.size());
    var->entries = kept.empty() ? nullptr : kept.data();
}

}  // namespace

// Checks the step's variable lists against the data set and fills in what they imply: the default
// VAR list and the BY variables. Entries that name no variable are set to 0 in the caller's own
// list and counted, and the count is the result; a bad argument or a shortage returns its code
// instead. For an output data set only the entries are checked.
int data_xvdflst(qel::DataSet* handle, int list_count, qel::VariableList* lists)
{
    DataSetState* ds = state_of(handle);
    if (ds == nullptr || list_count < 0 || (list_count > 0 && lists == nullptr)) return qel::data_bad_argument;
    int problems = 0;
    const int nv = static_cast<int>(ds->variables.size());
    for (int l = 0; l < list_count; ++l) {
        qel::VariableList& list = lists[l];
        if (list.count > 0 && list.entries == nullptr) return qel::data_bad_argument;
        for (int i = 0; i < list.count; ++i) {
            std::int32_t& e = list.entries[i];
            // Only numbers that are too high are caught. Zero and negative entries pass, since a
            // BY list carries its options as codes among the variable numbers.
            if (e > nv) {
                ds->session->host_error(qel::msg::host::no_variable_data_set, {std::to_string(e), ds->name()});
                e = 0;
                ++problems;
            }
        }
        if (list.kind == qel::list_var && list.count == 0 && !ds->output) {
            try {
                default_var_list(*ds, lists, list_count, &list);
            } catch (const std::bad_alloc&) {
                ds->session->log_memory_shortage();
                return qel::data_out_of_memory;
            }
        }
        // The BY variables are set once: a data set that already has some keeps them, whatever a
        // later list says.
        if (list.kind == qel::list_by && ds->by.empty() && !ds->output) {
            std::vector<ByKeyPart> parts;
            bool descending = false, notsorted = false;
            for (int i = 0; i < list.count; ++i) {
                const std::int32_t e = list.entries[i];
                if (e == qel::by_code_descending) {
                    descending = true;
                } else if (e == qel::by_code_notsorted) {
                    notsorted = true;
                } else {
                    // DESCENDING applies to the next entry alone, NOTSORTED to the whole list. The
                    // entries descending, 3, 1 become variable index 2 descending and index 0
                    // ascending. An entry of 0, a name not found, is left out but still uses up a
                    // DESCENDING before it, so that the option does not slip to the variable after
                    // it.
                    if (e > 0) parts.push_back({e - 1, descending});
                    descending = false;
                }
            }
            if (!parts.empty()) {
                ds->by = std::move(parts);
                ds->notsorted = notsorted;
                // A place reached without BY variables has no key to go with it, so reading starts
                // over at the first record with no group open.
                rewind_to_start(*ds);
            }
        }
    }
    return problems;
}

// Returns how many of the numbers name no variable. With no data set, or no numbers to look at,
// all of them count as missing, and at least 1 is returned for an unknown handle, so the caller
// does not take it for success. If 2 are missing and the parser has logged 2, the result is still
// 2 but no message is added.
int data_xffile(qel::DataSet* handle, int, const std::int32_t* numbers, int count)
{
    DataSetState* ds = state_of(handle);
    if (ds == nullptr) return count > 0 ? count : 1;
    if (count > 0 && numbers == nullptr) return count;
    int missing = 0;
    for (int i = 0; i < count; ++i)
        if (numbers[i] == 0 || numbers[i] > static_cast<int>(ds->variables.size())) ++missing;
    // names the parser has already placed in the program need no message of their own
    if (missing > ds->unknown_names_logged)
        ds->session->host_error(qel::msg::host::variables_list_not_data, {std::to_string(missing), ds->name()});
    return missing;
}

int data_xvsele(qel::DataSet*) { return 0; }

// The number is set to 0 before the search, so that a caller who ignores the return code finds no
// variable rather than an old number. The name may come as a blank-padded field or, with a
// negative length, as a C string.
int data_xvfind(qel::DataSet* handle, const char* name, int name_length, std::int32_t* number, int)
{
    if (number) *number = 0;
    int n = variable_number(handle, trimmed(name, name_length));
    if (n == 0) return qel::data_no_variable;
    if (number) *number = n;
    return 0;
}

// The record handed out lies inside the data set's variable. For an output data set it holds only
// until another variable is defined, since the vector may then move.
int data_xvname(qel::DataSet* handle, int number, qel::VariableInfo** info)
{
    if (info) *info = nullptr;
    Variable* v = variable_of(state_of(handle), number);
    if (v == nullptr) return qel::data_no_variable;
    if (info) *info = &v->info;
    return 0;
}

int data_xvnamei(qel::VariableInfo* info)
{
    if (info == nullptr) return qel::data_bad_argument;
    *info = qel::VariableInfo{};
    return 0;
}

// The item decides what `value` points at: a 4-byte or 8-byte integer, a field of 8 characters or
// a name record. The size cannot be checked here, so the caller must match it. The two set items
// read from `value` and change the data set; the others write to it. Integers go through memcpy
// because the address need not be aligned.
int data_xoinfo(qel::DataSet* handle, int item, void* value)
{
    DataSetState* ds = state_of(handle);
    if (ds == nullptr || value == nullptr) return qel::data_bad_argument;
    switch (item) {
    case qel::info_variable_count: {
        std::int32_t n = static_cast<std::int32_t>(ds->variables.size());
        std::memcpy(value, &n, sizeof n);
        return 0;
    }
    case qel::info_observation_count: {
        // An output data set counts the records written so far, an input one has its count
        // already. This is the one item that needs room for 8 bytes of integer.
        std::int64_t n = ds->output ? ds->written : ds->observation_count;
        std::memcpy(value, &n, sizeof n);
        return 0;
    }
    case qel::info_variables: {
        std::int32_t n = static_cast<std::int32_t>(ds->variables.size());
        std::memcpy(value, &n, sizeof n);
        return 0;
    }
    case qel::info_library: put_padded(static_cast<char*>(value), 8, ds->library); return 0;
    case qel::info_member: {
        auto* r = static_cast<qel::NameRecord*>(value);
        // A member name longer than the record's text is cut to fit, and the stored length is that
        // of the cut name, so text and length agree.
        const std::size_t n = std::min<std::size_t>(ds->member.size(), sizeof r->text);
        std::memset(r->text, ' ', sizeof r->text);
        std::memcpy(r->text, ds->member.data(), n);
        r->length = static_cast<std::int16_t>(n);
        return 0;
    }
    case qel::info_observation_source: {
        std::int32_t one = 1;
        std::memcpy(value, &one, sizeof one);
        return 0;
    }
    case qel::info_usable: {
        std::int32_t usable = ds->output ? 0 : 1;
        std::memcpy(value, &usable, sizeof usable);
        return 0;
    }
    case qel::info_set_type: ds->type = trimmed(static_cast<const char*>(value), 8); return 0;
    case qel::info_set_label: {
        const auto* r = static_cast<const qel::NameRecord*>(value);
        // The clamp does more than limit the label to 32 characters: a negative length would make
        // trimmed read on to a NUL, which a fixed field need not have.
        ds->label = trimmed(r->text, std::clamp<int>(r->length, 0, 32));
        return 0;
    }
    default: return qel::data_bad_argument;
    }
}

// ---------------------------------------------------------------------------------------
// getters
// ---------------------------------------------------------------------------------------

int data_xvgeti(qel::DataSet* handle, int capacity, qel::ValueGetter** getter)
{
    if (getter) *getter = nullptr;
    DataSetState* ds = state_of(handle);
    if (ds == nullptr || getter == nullptr || ds->output || capacity < 0 || capacity > 1000000) return qel::data_bad_argument;
    auto* record = static_cast<qel::ValueGetter*>(pool_record(*ds->session, sizeof(qel::ValueGetter)));
    if (record == nullptr) return qel::data_out_of_memory;
    // The caller holds the pool record and the host keeps the state, each pointing at the other.
    // The state is allocated on its own so that its address, stored in the record and in the
    // remembered look-up, stays the same while the list of getters grows.
    auto state = std::make_unique<GetterState>();
    state->record = record;
    record->data_set = handle;
    record->capacity = capacity;
    record->host = state.get();
    ds->getters.push_back(std::move(state));
    *getter = record;
    return 0;
}

// Adds one entry to a value list: which variable, in what form, how many bytes and where to. The
// entry is refused with a code before anything is added. The destination is only remembered here
// and written at each data_xyvget, so the buffer must outlive the list's use.
int data_xvgetd(qel::ValueGetter* getter, int number, int mode, int length, void* destination)
{
    DataSetState* ds = nullptr;
    GetterState* g = getter_state(getter, &ds);
    if (g == nullptr || destination == nullptr) return qel::data_bad_argument;
    if (getter->ended) {
        ds->session->host_error(qel::msg::host::value_list_data_set, {ds->name(), "an entry was defined after the list was ended"});
        return qel::data_bad_argument;
    }
    if (getter->count >= getter->capacity) {
        ds->session->host_error(qel::msg::host::value_list_data_set,
                                {ds->name(), "more entries than the " + std::to_string(getter->capacity) + " it was made for"});
        return qel::data_capacity_exceeded;
    }
    Variable* v = variable_of(ds, number);
    if (v == nullptr) return qel::data_no_variable;
    const bool numeric = v->type == qel::variable_numeric;
    switch (mode) {
    case qel::get_mode_analysis:
    case qel::get_mode_double:
        if (!numeric) return qel::data_type_mismatch;
        // A length of 0 stands for the usual 8 bytes; no other length is accepted for a double.
        if (length != 0 && length != 8) return qel::data_bad_argument;
        length = 8;
        break;
    case qel::get_mode_formatted:
        if (length < 1 || length > 32767) return qel::data_bad_argument;
        break;
    case qel::get_mode_raw:
        // A raw number needs its 8 bytes at least and may have more, which deliver_otherwise fills
        // with blanks. A character value may be as short as 1 byte and is then cut.
        if (length < (numeric ? 8 : 1) || length > 32767) return qel::data_bad_argument;
        break;
    default: return qel::data_bad_argument;
    }
    g->entries.push_back({number - 1, length, destination});
    GetterEntry& entry = g->entries.back();
    // Analysis and double entries match none of these branches and keep the delivery a new entry
    // starts with. A formatted character value is delivered as plain text, its format not being
    // applied.
    if (!numeric) entry.delivery = Delivery::text;
    else if (mode == qel::get_mode_formatted) entry.delivery = Delivery::formatted_number;
    else if (mode == qel::get_mode_raw) entry.delivery = Delivery::raw_number;
    // Only entries that fit the store's width get one. A longer formatted number has a null store,
    // which sends it to deliver_otherwise to be formatted anew for each record.
    if (mode == qel::get_mode_formatted && numeric && length <= FormattedTexts::width) {
        const std::size_t capacity = g->formatted.capacity();
        g->formatted.emplace_back();
        FormattedTexts& f = g->formatted.back();
        // Length 0 marks a slot as empty, so this is all the setting up the store needs; bits and
        // text mean nothing until the length is set.
        for (FormattedTexts::Slot& s : f.slot) s.length = 0;
        entry.store = &f;
        if (g->formatted.capacity() != capacity) {
            // the stores moved: each entry that keeps texts has the next one, in entry order
            std::size_t k = 0;
            // Stores are added in the order of the entries that have one, so counting those
            // entries finds each its own again. With entries double, formatted, formatted, the
            // second gets store 0 and the third store 1. Without this the pointers set earlier
            // would lead into memory the vector has given back.
            for (GetterEntry& e : g->entries)
                if (e.delivery == Delivery::formatted_number && e.length <= FormattedTexts::width) e.store = &g->formatted[k++];
        }
    }
    ++getter->count;
    return 0;
}

// Closes the list to further definitions; data_xvgetd refuses an entry from here on. What has been
// defined stays as it is.
int data_xvgete(qel::ValueGetter* getter)
{
    DataSetState* ds = nullptr;
    if (getter_state(getter, &ds) == nullptr) return qel::data_bad_argument;
    getter->ended = 1;
    return 0;
}

namespace {

// Copies n bytes, 1 to 32, without a call: the usual formatted entry is that short.
[[gnu::always_inline]] inline void copy_short(char* out, const char* from, int n)
{
    // Two blocks that may overlap cover every length in a range without a loop: for 21 bytes they
    // are 0 to 15 and 5 to 20. Beyond 32 bytes a gap would open between them, so callers must keep
    // to that limit, and `from` must have n readable bytes.
    const auto m = static_cast<std::size_t>(n);
    if (m >= 16) {
        std::memcpy(out, from, 16);
        std::memcpy(out + m - 16, from + m - 16, 16);
    } else if (m >= 8) {
        std::memcpy(out, from, 8);
        std::memcpy(out + m - 8, from + m - 8, 8);
    } else if (m >= 4) {
        std::memcpy(out, from, 4);
        std::memcpy(out + m - 4, from + m - 4, 4);
    } else {
        for (std::size_t i = 0; i < m; ++i) out[i] = from[i];
    }
}

// A numeric value in its format, through the entry's store of recent texts.
// A stored text is kept blank-padded to the store's width, so that a value met again is
// the entry's `length` (at most that width) bytes copied.
[[gnu::always_inline]] inline void put_formatted(FormattedTexts* store, const FormatSpec& format, double value, char* out, int length,
                                                 TestControl& tests)
{
    // The texts do not say which format made them, so a change of kind or decimals empties the
    // store. The length needs no such test: each store belongs to one entry, whose length does not
    // change.
    if (store->kind != format.kind || store->decimals != format.decimals) {
        for (FormattedTexts::Slot& s : store->slot) s.length = 0;
        store->kind = format.kind;
        store->decimals = format.decimals;
    }
    // Values are told apart by their bits. A NaN can thus be found again, which == would not
    // allow, and 0.0 and -0.0 have a slot each, as do NaNs with different bits.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    constexpr int mask = FormattedTexts::slots - 1;
    static_assert((FormattedTexts::slots & mask) == 0);
    // most data repeat the previous observation's value or come back to a value met
    // lately, mostly kept in the slot its hash names
    const auto home = static_cast<int>((bits * 0x9E3779B97F4A7C15ull) >> 56);
    static_assert(FormattedTexts::slots == 256, "the hash gives 8 bits");
    const FormattedTexts::Slot& at_home = store->slot[home];
    // The length has to be tested with the bits: emptying the store leaves the old bits in place,
    // and they would otherwise bring back a text made in the former format.
    if (at_home.bits == bits && at_home.length != 0) {
        copy_short(out, at_home.text, length);
        return;
    }
    // This catches a repeated value that lies away from its home slot, without walking the window.
    const FormattedTexts::Slot& last = store->slot[store->last];
    if (last.bits == bits && last.length != 0) {
        copy_short(out, last.text, length);
        return;
    }
    // a value lies in the first free slot of its window or before it: slots are only
    // emptied all together
    int free_slot = -1;
    // The mask wraps the window round the end of the store: from home 254 the slots looked at are
    // 254, 255, 0 and so on.
    for (int probe = 0; probe < FormattedTexts::probe_window; ++probe) {
        const int at = (home + probe) & mask;
        const FormattedTexts::Slot& s = store->slot[at];
        // An empty slot proves that the value is not stored, so the search stops there, and the
        // slot is where the new text will go.
        if (s.length == 0) {
            free_slot = at;
            break;
        }
        if (s.bits == bits) {
            store->last = at;
            copy_short(out, s.text, length);
            return;
        }
    }
    ++tests.formatted_text_misses;
    const std::string text = format_value(value, format.kind, length, format.decimals);
    put_padded(out, length, text);
    const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(length));
    // An empty text cannot be kept, because length 0 would mark its slot as free. The output field
    // has already been filled, so returning here only means that the value is formatted again next
    // time.
    if (kept == 0 || kept > static_cast<std::size_t>(FormattedTexts::width)) return;
    // a full window gives up its first slot: the store keeps recent values, not all of them
    const int at = free_slot >= 0 ? free_slot : home;
    // Overwriting the home slot of a full window leaves no hole, so the rule the search depends on
    // still holds. The value that was there is simply formatted again if it returns.
    FormattedTexts::Slot& s = store->slot[at];
    std::memcpy(s.text, text.data(), kept);
    // Blanks go up to the store's full width, not just the entry's length, so that copy_short can
    // take the entry's length from any stored text without looking at how long the text was.
    std::memset(s.text + kept, ' ', sizeof s.text - kept);
    s.length = static_cast<std::uint8_t>(kept);
    s.bits = bits;
    store->last = at;
}

// xyvget's entries past its common ones (a double, a formatted number with a store).
[[gnu::noinline]] void deliver_otherwise(const DataSetState& ds, const GetterEntry& e)
{
    const Row& row = ds.current;
    const auto k = static_cast<std::size_t>(e.variable);
    char* out = static_cast<char*>(e.destination);
    switch (e.delivery) {
    case Delivery::number: deliver_double(row, e.variable, out); break;
    case Delivery::raw_number:
        deliver_double(row, e.variable, out);
        // A raw number is its 8 bytes of double followed by blanks: with a length of 12, bytes 8
        // to 11 are blank.
        if (e.length > 8) std::memset(out + 8, ' ', static_cast<std::size_t>(e.length - 8));
        break;
    case Delivery::formatted_number: {
        const FormatSpec& format = ds.variables[k].format;
        put_padded(out, e.length, format_value(row.numbers[k], format.kind, e.length, format.decimals));
        break;
    }
    case Delivery::text: put_padded(out, e.length, row.texts[k]); break;
    }
}

}  // namespace

// Empties the list and leaves it ended, so the getter cannot be filled again; a later data_xyvget
// with it delivers nothing and returns 0. The entries and the stores must go together, since
// entries point into the stores. The record and its state stay with the data set.
int data_xvgett(qel::ValueGetter* getter)
{
    DataSetState* ds = nullptr;
    GetterState* g = getter_state(getter, &ds);
    if (g == nullptr) return qel::data_bad_argument;
    g->entries.clear();
    g->formatted.clear();  // its stores belong to the entries
    getter->count = 0;
    getter->ended = 1;
    return 0;
}

// Delivers the values of the record last read into every entry's destination. It reads `current`
// only and does not move the cursor, so calling it twice gives the same values, and a read must
// come before it for each new record. The two common deliveries are handled in the loop, the rest
// in deliver_otherwise.
int data_xyvget(qel::ValueGetter* getter, int)
{
    DataSetState* ds = nullptr;
    GetterState* g = getter_state(getter, &ds);
    if (g == nullptr) return qel::data_bad_argument;
    // (read once: the deliveries store through char pointers, which could be taken to
    // change any of these)
    const double* numbers = ds->current.numbers.data();
    const Variable* variables = ds->variables.data();
    const GetterEntry* e = g->entries.data();
    const GetterEntry* const end = e + g->entries.size();
    TestControl& tests = ds->session->test_control();
    for (; e != end; ++e) {
        const auto k = static_cast<std::size_t>(e->variable);
        char* out = static_cast<char*>(e->destination);
        if (e->delivery == Delivery::number) {
            std::memcpy(out, &numbers[k], sizeof(double));
        } else if (e->store != nullptr) {
            put_formatted(e->store, variables[k].format, numbers[k], out, e->length, tests);
        } else {
            deliver_otherwise(*ds, *e);
        }
    }
    return 0;
}

// Gives one value of the current record without a getter. A number needs a destination of at least
// 8 bytes and only 8 are written, even when the length is greater; a character value fills the
// whole length, cut or padded.
int data_xvget1v(qel::DataSet* handle, int number, int length, void* destination)
{
    DataSetState* ds = state_of(handle);
    Variable* v = variable_of(ds, number);
    if (v == nullptr) return qel::data_no_variable;
    if (destination == nullptr || length < 1) return qel::data_bad_argument;
    if (v->type == qel::variable_numeric) {
        if (length < 8) return qel::data_bad_argument;
        deliver_double(ds->current, number - 1, destination);
    } else {
        put_padded(static_cast<char*>(destination), length, ds->current.texts[static_cast<std::size_t>(number - 1)]);
    }
    return 0;
}

// On an unknown or a character variable the missing value is stored as well as the code returned,
// so a caller that does not check the code computes with missing and not with whatever was there.
int data_xvget1f(qel::DataSet* handle, int number, double* value)
{
    DataSetState* ds = state_of(handle);
    Variable* v = variable_of(ds, number);
    if (value == nullptr) return qel::data_bad_argument;
    if (v == nullptr || v->type != qel::variable_numeric) {
        *value = qel::missing_value;
        return v == nullptr ? qel::data_no_variable : qel::data_type_mismatch;
    }
    *value = ds->current.numbers[static_cast<std::size_t>(number - 1)];
    return 0;
}

// The field is blanked when the variable is unknown or numeric, so it never keeps an earlier
// value. Only a bad destination or length leaves it untouched.
int data_xvget1c(qel::DataSet* handle, int number, int length, char* destination)
{
    DataSetState* ds = state_of(handle);
    Variable* v = variable_of(ds, number);
    if (destination == nullptr || length < 1) return qel::data_bad_argument;
    if (v == nullptr || v->type != qel::variable_character) {
        put_padded(destination, length, "");
        return v == nullptr ? qel::data_no_variable : qel::data_type_mismatch;
    }
    put_padded(destination, length, ds->current.texts[static_cast<std::size_t>(number - 1)]);
    return 0;
}

// ---------------------------------------------------------------------------------------
// reading and BY groups
// ---------------------------------------------------------------------------------------

int data_xybyget(qel::ReadRequest* request)
{
    if (request == nullptr) return qel::data_bad_argument;
    DataSetState* ds = state_of(request->data_set);
    if (ds == nullptr || ds->output) {
        // The observation is cleared along with the error code, so that a loop which looks only at
        // the observation ends too.
        request->observation = 0;
        return qel::data_bad_argument;
    }
    return read_next_in_group(*ds, request);
}

// The same reading as data_xybyget, but offered to callers who go through a read request's
// operation: only the next-record operation is accepted, any other clears the observation and is
// refused.
int data_read_routine(qel::ReadRequest* request)
{
    if (request == nullptr) return qel::data_bad_argument;
    DataSetState* ds = state_of(request->data_set);
    if (ds == nullptr || ds->output || request->operation != qel::read_operation_next) {
        request->observation = 0;
        return qel::data_bad_argument;
    }
    return read_next_in_group(*ds, request);
}

int data_xofprc(void* record, int status, int kind)
{
    if (record == nullptr) return 1;
    qel::DataSet* handle = nullptr;
    std::memcpy(&handle, record, sizeof handle);  // every such record starts with its data set
    DataSetState* ds = state_of(handle);
    Session* session = Session::current();
    const std::string name = ds ? ds->name() : std::string("(unknown)");
    if (kind == 1) {
        // Only with kind 1 is the record known to be a read request. For the other kinds nothing
        // past the leading handle is touched.
        static_cast<qel::ReadRequest*>(record)->observation = 0;
        if (ds) {
            ds->handle.by_observation = 0;
            ds->handle.flags &= ~qel::data_set_read_status;
        }
        if (session) session->host_error(qel::msg::host::read_status_data_set, {std::to_string(status), name});
        return 1;
    }
    const bool flagged = ds && (ds->handle.status_flags & qel::data_set_report_write);
    if (status == 0 && !flagged) return 0;
    if (ds) {
        // The flag is cleared so that the same failure is not reported again at the next check.
        // write_failed stays set and makes data_xoreopn refuse the data set.
        ds->handle.status_flags &= ~qel::data_set_report_write;
        ds->write_failed = true;
    }
    if (session) session->host_error(qel::msg::host::write_status_data_set, {std::to_string(status), name});
    return 1;
}

// Moves to the next BY group and returns its number, counted from 1, 0 at the end of the data or
// -1 on an error. After an error it goes on returning -1 until the data set is rewound. Without BY
// variables the whole data set is group 1 and the next call gives 0.
int data_xbynext(qel::DataSet* handle)
{
    DataSetState* ds = state_of(handle);
    if (ds == nullptr || ds->output || ds->by_error) return -1;
    if (ds->group_open) {
        // skip what is left of the current group
        std::size_t next = 0;
        int lines = 0;
        // The caller may leave a group before its last record, so the rest is read past here. The
        // records go into `candidate` and `current` keeps the last one delivered. The record that
        // ends the loop stays unread at the cursor, where start_group takes it up.
        while (read_row_at(*ds, ds->cursor, &ds->candidate, &next, &lines) &&
               (ds->by.empty() || compare_by_keys(*ds, ds->candidate, ds->group_key, nullptr) == 0)) {
            ds->cursor = next;
            ++ds->cursor_observation;
            ds->cursor_line += lines;
        }
        ds->group_open = false;
    }
    bool error = false;
    if (!start_group(*ds, true, &error)) {
        ds->handle.by_observation = 0;
        return error ? -1 : 0;
    }
    // the group's output opens with its BY line
    if (!ds->by.empty() && ds->session->by_line_begun) ds->session->by_line_begun(by_line_text(*ds, ds->group_key));
    return static_cast<int>(ds->group_number);
}

// Mode 66 goes back to the first record of the open group, mode 70 to the first record of the
// data. Mode 66 keeps the group open with its key and number, so the same group can be read a
// second time; with no group open it changes nothing and still returns 0.
int data_xbyrwnd(qel::DataSet* handle, int mode)
{
    DataSetState* ds = state_of(handle);
    if (ds == nullptr || ds->output) return qel::data_bad_argument;
    if (mode == 66) {
        if (ds->group_open) {
            ds->cursor = ds->group_start;
            ds->cursor_observation = ds->group_start_observation;
            ds->cursor_line = ds->group_start_line;
        }
        return 0;
    }
    if (mode == 70) {
        rewind_to_start(*ds);
        return 0;
    }
    return qel::data_bad_argument;
}

// Gives `other_handle` the BY variables of `handle`, matched by name, and returns how many it
// lacks. A variable of the same name but another type counts as lacking, since its values could
// not be compared.
int data_xbylist(qel::DataSet* handle, qel::DataSet* other_handle)
{
    DataSetState* ds = state_of(handle);
    DataSetState* other = state_of(other_handle);
    if (ds == nullptr || other == nullptr || other->output) return qel::data_bad_argument;
    std::vector<ByKeyPart> parts;
    int lacking = 0;
    for (const auto& p : ds->by) {
        const Variable& v = ds->variables[static_cast<std::size_t>(p.variable)];
        int n = variable_number(other_handle, v.name);
        if (n == 0 || other->variables[static_cast<std::size_t>(n - 1)].type != v.type) {
            ++lacking;
            continue;
        }
        parts.push_back({n - 1, p.descending});
    }
    // It is all or nothing: one lacking variable leaves the other data set's BY list and place as
    // they were. The two lists then agree position by position, which data_xbysync relies on.
    if (lacking == 0 && !ds->by.empty()) {
        other->by = std::move(parts);
        other->notsorted = ds->notsorted;
        rewind_to_start(*other);
    }
    return lacking;
}

namespace {

// When `other` has no BY group `target` (the key of ds's current group in other's
// layout) but has one that looks the same (a character value spelled with a combining
// accent, or with a leading blank), a warning shows the difference that keeps them apart.
// A shortage goes to the caller as any other of the BY routines' does: a run that leaves the
// warning out must not pass for one that had none to give.
void warn_look_alike_group(DataSetState& ds, DataSetState& other, const Row& target)
{
    // Spelling can keep groups apart only where a character value is among the BY variables, so
    // with numeric ones alone the pass through the file is spared.
    bool texts = false;
    for (const ByKeyPart& p : other.by)
        texts = texts || other.variables[static_cast<std::size_t>(p.variable)].type == qel::variable_character;
    if (!texts) return;
    Row row;
    std::size_t offset = other.data_start, next = 0;
    std::int64_t observation = 1;
    int lines = 0;
    // The pass has its own row and offset, so the other data set's cursor and group stay where
    // data_xbysync left them. It runs from the first record to the first look-alike, which may
    // mean the whole file.
    for (; offset < other.file.size() && read_row_at(other, offset, &row, &next, &lines); offset = next, ++observation) {
        std::string first_name, differences;
        bool alike = true;
        for (std::size_t p = 0; p < other.by.size() && alike; ++p) {
            const auto k = static_cast<std::size_t>(other.by[p].variable);
            const Variable& v = other.variables[k];
            if (v.type != qel::variable_character) {
                // Numeric BY values must have the same bits; a group that differs in a number is
                // another group, not another spelling.
                alike = std::bit_cast<std::uint64_t>(row.numbers[k]) == std::bit_cast<std::uint64_t>(target.numbers[k]);
            } else if (row.texts[k] != target.texts[k]) {
                alike = looks_alike(target.texts[k], row.texts[k]);
                if (alike && first_name.empty()) first_name = v.name;
                else if (alike) differences += "; its value of " + v.name + " ";
                if (alike) differences += spelling_difference(target.texts[k], row.texts[k], ds.name());
            }
        }
        // An empty first_name with `alike` true means that no text differed at all, so there is no
        // difference to show for this record.
        if (!alike || first_name.empty()) continue;
        ds.session->host_note(qel::msg::host::by_group_spelled_differently,
                              {other.name(), by_line_text(ds, ds.group_key), std::to_string(observation), first_name, differences});
        return;
    }
}

}  // namespace

// Opens in the other data set the group with the key of this one's current group. Returns 0 when
// it is found, 2 when there is none and 1 when the two cannot be matched: no BY variables, no open
// group, or lists that differ in number or type. Unless the group is found, the other data set
// keeps its cursor and group.
int data_xbysync(qel::DataSet* handle, qel::DataSet* other_handle)
{
    DataSetState* ds = state_of(handle);
    DataSetState* other = state_of(other_handle);
    if (ds == nullptr || other == nullptr || other->output) return 1;
    if (ds->by.empty() || !ds->group_open || other->by.size() != ds->by.size()) return 1;
    // the target key in the other data set's layout
    Row target;
    // Every variable gets a place so that BY indexes of the other data set can be used directly;
    // those outside the BY list stay missing or empty.
    target.numbers.assign(other->variables.size(), qel::missing_value);
    target.texts.assign(other->variables.size(), std::string());
    for (std::size_t p = 0; p < ds->by.size(); ++p) {
        const auto from = static_cast<std::size_t>(ds->by[p].variable);
        const auto to = static_cast<std::size_t>(other->by[p].variable);
        if (ds->variables[from].type != other->variables[to].type) return 1;
        // Both the number and the text are copied without asking for the type; the types are equal
        // by now, and the one that does not apply is not what the key is compared by.
        target.numbers[to] = ds->group_key.numbers[from];
        target.texts[to] = ds->group_key.texts[from];
    }
    // Search from the other data set's current group to its end, then from its start.
    const std::size_t from_offset = other->group_open ? other->group_start : other->cursor;
    const std::int64_t from_observation = other->group_open ? other->group_start_observation : other->cursor_observation;
    const int from_line = other->group_open ? other->group_start_line : other->cursor_line;
    auto scan = [&](std::size_t offset, std::int64_t observation, int line, std::size_t stop) {
        std::size_t next = 0;
        int lines = 0;
        while (offset < stop && read_row_at(*other, offset, &other->candidate, &next, &lines)) {
            if (compare_by_keys(*other, other->candidate, target, nullptr) == 0) {
                // The cursor, its observation and its line must be set before start_group, which
                // reads the record at the cursor and takes all three as the group's start. The
                // order check is off because the group found may well lie before the one read
                // last.
                other->cursor = offset;
                other->cursor_observation = observation;
                other->cursor_line = line;
                bool error = false;
                start_group(*other, false, &error);
                return true;
            }
            offset = next;
            ++observation;
            line += lines;
        }
        return false;
    };
    // One past the file's size lies beyond every record, so this first scan runs until there is
    // nothing left to read.
    if (scan(from_offset, from_observation, from_line, other->file.size() + 1)) return 0;
    // The second scan stops where the first began, so no record is compared twice. With groups A,
    // B, C and D, the other set standing in C and A wanted, the order is C, D, then A. Data in the
    // same order on both sides are mostly found by the first scan.
    if (scan(other->data_start, 1, other->data_start_line, from_offset)) return 0;
    warn_look_alike_group(*ds, *other, target);
    return 2;
}

// Puts the open group's BY line into the field and returns the number of characters that fit,
// after any cut. With no usable group the field is filled with blanks and the result is 0; without
// a field nothing is written and the result is 0 as well.
int data_xbyline(qel::DataSet* handle, char* field, int field_length, int* length)
{
    DataSetState* ds = state_of(handle);
    std::string text;
    if (ds && !ds->output && !ds->by.empty() && ds->group_open) text = by_line_text(*ds, ds->group_key);
    if (field_length > 0 && field != nullptr) {
        put_padded(field, field_length, text);
        if (static_cast<int>(text.size()) > field_length) text.resize(static_cast<std::size_t>(field_length));
    } else {
        text.clear();
    }
    if (length) *length = static_cast<int>(text.size());
    return static_cast<int>(text.size());
}

// Replaces #BYLINE, #BYVAL and #BYVAR in a title, in place, with the values or names of the open
// group. Returns 1 when one of them could not be replaced or text was lost for lack of room, else
// 0. The title is rewritten in either case, and its field is padded with blanks to its length.
int data_xbytitl(qel::DataSet* handle, char* text, int length)
{
    if (text == nullptr || length < 0) return 1;
    DataSetState* ds = state_of(handle);
    const std::string in(text, static_cast<std::size_t>(length));
    const bool usable = ds && !ds->output && !ds->by.empty() && ds->group_open;
    std::string out;
    int status = 0;
    for (std::size_t i = 0; i < in.size();) {
        if (in[i] != '#') {
            out += in[i++];
            continue;
        }
        // Six characters hold the whole of BYLINE, or BYVAL and BYVAR with the digit or bracket
        // that follows. Near the end of the title substr gives fewer, and the comparisons then
        // fail or match as they should without a bounds test.
        std::string word = in.substr(i + 1, 6);
        for (auto& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const bool is_line = word == "BYLINE";
        const bool is_value = !is_line && word.rfind("BYVAL", 0) == 0;
        const bool is_name = word.rfind("BYVAR", 0) == 0;
        if (!is_line && !is_value && !is_name) {
            out += in[i++];
            continue;
        }
        // With no open group the '#' is copied as it stands, and the letters after it follow as
        // ordinary text in the next rounds.
        if (!usable) {
            status = 1;
            out += in[i++];
            continue;
        }
        if (is_line) {
            out += by_line_text(*ds, ds->group_key);
            i += 7;
            continue;
        }
        // Six characters are the '#' and BYVAL or BYVAR, so `j` stands at the bracket or the first
        // digit. For #BYVAL2 at i = 0, j is 6, the digit takes it to 7, n is 2 and the position is
        // 1, the second BY variable.
        std::size_t j = i + 6;
        int position = -1;
        if (j < in.size() && in[j] == '(') {
            std::size_t close = in.find(')', j);
            if (close != std::string::npos) {
                std::string name = trimmed(in.data() + j + 1, static_cast<int>(close - j - 1));
                for (std::size_t p = 0; p < ds->by.size(); ++p)
                    if (same_name(ds->variables[static_cast<std::size_t>(ds->by[p].variable)].name, name)) position = static_cast<int>(p);
                j = close + 1;
            }
        } else {
            // At most three digits are taken, which also keeps the number well within what atoi
            // can hold. A number of 0 or above the count of BY variables leaves the position at
            // -1.
            const std::size_t start = j;
            while (j < in.size() && j - start < 3 && std::isdigit(static_cast<unsigned char>(in[j]))) ++j;
            if (j > start) {
                int n = std::atoi(in.substr(start, j - start).c_str());
                if (n >= 1 && n <= static_cast<int>(ds->by.size())) position = n - 1;
            }
        }
        if (position < 0) {
            status = 1;
            // What could not be resolved is copied unchanged, up to where its reading stopped, so
            // the reader of the title can see which reference failed.
            out += in.substr(i, j - i);
            i = j;
            continue;
        }
        const auto k = static_cast<std::size_t>(ds->by[static_cast<std::size_t>(position)].variable);
        const Variable& v = ds->variables[k];
        if (is_value)
            out += strip(v.type == qel::variable_numeric
                             ? format_value(ds->group_key.numbers[k], v.format.kind, v.format.width, v.format.decimals)
                             : ds->group_key.texts[k]);
        else out += v.name;
        i = j;
    }
    // Only lost text counts as a failure: when everything beyond the field's length is blank, the
    // cut leaves the status alone.
    if (out.size() > static_cast<std::size_t>(length)) {
        if (out.find_first_not_of(' ', static_cast<std::size_t>(length)) != std::string::npos) status = 1;
        out.resize(static_cast<std::size_t>(length));
    }
    put_padded(text, length, out);
    return status;
}

int data_xopnt(qel::DataSet* handle)
{
    DataSetState* ds = state_of(handle);
    if (ds == nullptr || ds->output) return qel::data_bad_argument;
    rewind_to_start(*ds);
    return 0;
}

int data_xopnt2(qel::DataSet* handle) { return data_xopnt(handle); }

// Ends the writing of an output data set and opens what was written for reading in the same step.
// It needs a finished header and no earlier write failure. The putter is closed first, and the
// output is finished and let go before the file is read, so that what was buffered is there to be
// read.
int data_xoreopn(qel::DataSet* handle, int)
{
    DataSetState* ds = state_of(handle);
    if (ds == nullptr || !ds->output || !ds->defined || ds->out == nullptr || ds->write_failed) return qel::data_bad_argument;
    if (ds->putter) ds->putter->closed = true;
    std::string why;
    const bool finished = whole_file_finish(ds->out.get(), &why);
    if (finished) ds->out->temporary.clear();  // temp_path keeps it, to be read back
    ds->out.reset();
    if (!finished) {
        // With the path cleared and write_failed set, nothing tries to read the unfinished file,
        // and a second call is refused by the test at the top.
        ds->temp_path.clear();
        ds->write_failed = true;
        ds->session->host_error(qel::msg::host::output_data_set_cannot, {ds->name(), why});
        return qel::data_io_error;
    }
    return reopen_for_reading(*ds) ? 0 : qel::data_io_error;
}

// Opens a data set by library and member, for input or output as the mode says. The names are
// fixed fields of 8 and 32 characters, blank-padded or ended by a NUL. The result is cleared
// first, so it is null after any failure past the argument check.
int data_xoopen(qel::DataSetOpenRequest* request)
{
    Session* session = Session::current();
    if (request == nullptr || session == nullptr) return qel::data_bad_argument;
    request->result = nullptr;
    const std::string library = trimmed(request->library, 8);
    const std::string member = trimmed(request->member, 32);
    if (request->mode == qel::open_input) request->result = open_input_data_set(*session, library, member, nullptr);
    else if (request->mode == qel::open_output) request->result = create_output_data_set(*session, library, member, nullptr);
    else return qel::data_bad_argument;
    return request->result ? 0 : qel::data_io_error;
}

// For an output data set this only notes whether it is to be kept or, with disposition 1,
// discarded; the file itself is not finished or removed here. An input data set stays as it is
// unless it is a temporary copy, which is removed.
int data_xoclose(qel::DataSet* handle, int disposition)
{
    DataSetState* ds = state_of(handle);
    if (ds == nullptr) return qel::data_bad_argument;
    if (ds->temporary_copy) remove_temporary_copy(*ds);
    if (ds->output) {
        if (disposition == 1) ds->discard_requested = true;
        else ds->close_requested = true;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// output data sets
// ---------------------------------------------------------------------------------------

int data_xvputi(qel::DataSet* handle, int capacity, int, qel::ValuePutter** putter)
{
    if (putter) *putter = nullptr;
    DataSetState* ds = state_of(handle);
    if (ds == nullptr || putter == nullptr || capacity < 0 || capacity > 100000) return qel::data_bad_argument;
    if (!ds->output) {
        ds->session->host_error(qel::msg::host::output_data_set_reason, {ds->name(), "an input data set cannot be written"});
        return qel::data_bad_argument;
    }
    // A data set has one putter for its whole life: the columns are fixed once, so a second set of
    // definitions is refused even after the first was ended.
    if (ds->putter) {
        ds->session->host_error(qel::msg::host::output_data_set_reason, {ds->name(), "its variables are being defined a second time"});
        return qel::data_definition_error;
    }
    auto* record = static_cast<qel::ValuePutter*>(pool_record(*ds->session, sizeof(qel::ValuePutter)));
    if (record == nullptr) return qel::data_out_of_memory;
    ds->putter = std::make_unique<PutterState>();
    ds->putter->record = record;
    record->data_set = handle;
    record->capacity = capacity;
    record->host = ds->putter.get();
    *putter = record;
    return 0;
}

// Defines output variables as copies of input ones, with name, label, type, length and format. The
// first failure ends the call, and the variables added before it stay defined.
int data_xvputcv(qel::ValuePutter* putter, qel::DataSet* input, const std::int32_t* numbers, int count, int flags)
{
    DataSetState* ds = putter_owner(putter);
    DataSetState* in = state_of(input);
    if (ds == nullptr || in == nullptr || in->output || count < 0 || (count > 0 && numbers == nullptr) || putter->ended)
        return qel::data_bad_argument;
    if (ds->session->test_control().fail_copy_definitions) return qel::data_io_error;
    for (int i = 0; i < count; ++i) {
        const Variable* source = variable_of(in, numbers[i]);
        if (source == nullptr) {
            definition_error(*ds, "variable number " + std::to_string(numbers[i]) + " is not in " + in->name());
            return qel::data_no_variable;
        }
        Variable v;
        v.name = source->name;
        v.label = source->label;
        v.type = source->type;
        v.length = source->length;
        v.format = source->format;
        v.format_given = source->format_given;
        // The null buffer marks the entry as copied: data_xyvput then takes the value from the
        // input data set when a line is made, not now. The flag decides whether it comes from the
        // current record or from the group's key.
        int rc = add_output_variable(*ds, *ds->putter, std::move(v),
                                     PutterEntry{0, nullptr, source->length, in, numbers[i] - 1, (flags & qel::copy_current_values) != 0});
        if (rc != 0) return rc;
    }
    return 0;
}

// Defines one output variable whose values the caller puts in `buffer` before each data_xyvput.
// Every check comes before the variable is added, so a refused definition leaves the data set
// unchanged. The address is kept, not the contents, so the buffer must stay in place until the
// last line is made.
int data_xvputd(qel::ValuePutter* putter, const qel::VariableInfo* info, int, void* buffer, int length, int, int)
{
    DataSetState* ds = putter_owner(putter);
    if (ds == nullptr || info == nullptr || putter->ended) return qel::data_bad_argument;
    Variable v;
    if (info->name == nullptr || info->name_length < 1) {
        definition_error(*ds, "a variable has no name");
        return qel::data_definition_error;
    }
    // Up to 64 characters are read although names may have 32, so that a name that is too long is
    // refused with a message by add_output_variable, not cut to one that looks valid.
    v.name = trimmed(info->name, std::min<int>(info->name_length, 64));
    if (info->label != nullptr && info->label_length > 0) v.label = trimmed(info->label, std::min<int>(info->label_length, 256));
    if (info->type != qel::variable_numeric && info->type != qel::variable_character) {
        definition_error(*ds, "variable " + v.name + " has type " + std::to_string(info->type) + ", not 1 or 2");
        return qel::data_definition_error;
    }
    v.type = info->type;
    if (v.type == qel::variable_numeric) {
        if (length != 0 && length != 8) {
            definition_error(*ds, "numeric variable " + v.name + " must have length 8");
            return qel::data_definition_error;
        }
        v.length = 8;
    } else {
        // The length given in the call goes before the one in the record. It is also the number of
        // bytes data_xyvput may read from the buffer, so it must not exceed the buffer's size.
        v.length = length > 0 ? length : info->length;
        if (v.length < 1 || v.length > 32767) {
            definition_error(*ds, "character variable " + v.name + " has length " + std::to_string(v.length) + ", not 1 to 32767");
            return qel::data_definition_error;
        }
    }
    if (buffer == nullptr) {
        definition_error(*ds, "variable " + v.name + " has no value buffer");
        return qel::data_definition_error;
    }
    const bool named = info->format_name != nullptr && info->format_name_length > 0;
    if (info->has_format || named) {
        FormatSpec f;
        const int kind = info->format_word;
        // A known format word goes before the name; the name is read only when the word is out of
        // range, and with neither the variable's type chooses the kind.
        if (kind >= qel::format_general && kind <= qel::format_character) {
            f.kind = static_cast<qel::FormatKind>(kind);
        } else if (named) {
            std::string text = trimmed(info->format_name, std::min<int>(info->format_name_length, 32));
            std::string why;
            // The name comes without a width, so it is tried with one and then without, as either
            // may be what parse_format accepts. The 8 serves the parsing alone: the width is
            // replaced from the record just below.
            if (!parse_format(text + "8.", &f, &why) && !parse_format(text + ".", &f, &why)) {
                definition_error(*ds, "variable " + v.name + ": " + why);
                return qel::data_definition_error;
            }
        } else {
            f.kind = v.type == qel::variable_numeric ? qel::format_fixed : qel::format_character;
        }
        f.width = std::clamp<int>(info->format_width, 0, max_format_width);
        f.decimals = std::clamp<int>(info->format_decimals, 0, 31);
        f.decimals_given = f.decimals > 0;
        if ((f.kind == qel::format_character) != (v.type == qel::variable_character)) {
            definition_error(*ds, "variable " + v.name + " has a format of the other type");
            return qel::data_definition_error;
        }
        // A numeric format left without a width gets 12 columns; a character format keeps 0.
        if (f.width == 0 && f.kind != qel::format_character) f.width = 12;
        v.format = f;
        v.format_given = true;
    }
    return add_output_variable(*ds, *ds->putter, std::move(v), PutterEntry{0, buffer, 0, nullptr, 0});
}

// Ends the definitions, begins the file and writes the header line of names. No line can be
// written before it, and no variable added after it. A second call does nothing and returns 0, so
// the header is written once.
int data_xvpute(qel::ValuePutter* putter)
{
    DataSetState* ds = putter_owner(putter);
    if (ds == nullptr) return qel::data_bad_argument;
    if (putter->ended) return 0;
    auto file = std::make_unique<WholeFile>();
    std::string why;
    const bool begun = whole_file_begin(file.get(), ds->path, 0666, &why);
    if (begun && file->direct) why = "its file is not a regular file";  // a FIFO or device: never renamed onto
    if (!begun || file->direct) {
        ds->session->host_error(qel::msg::host::output_data_set_cannot, {ds->name(), why});
        return qel::data_io_error;
    }
    // The temporary path is kept apart from the output object, since data_xoreopn reads the file
    // after that object is gone.
    ds->temp_path = file->temporary;
    ds->out = std::move(file);
    std::string header;
    for (std::size_t k = 0; k < ds->variables.size(); ++k) {
        if (k) header += ',';
        header += ds->variables[k].name;
    }
    header += '\n';
    whole_file_write(ds->out.get(), header.data(), header.size());
    putter->ended = 1;
    ds->defined = true;
    return 0;
}

// Builds one line of text from the entries' values at this moment and leaves it in `pending`;
// data_write_routine writes it. A second call before the write replaces the line.
int data_xyvput(qel::ValuePutter* putter, int)
{
    DataSetState* ds = putter_owner(putter);
    if (ds == nullptr || !putter->ended) return qel::data_bad_argument;
    std::string& line = ds->pending;
    line.clear();
    for (std::size_t k = 0; k < ds->putter->entries.size(); ++k) {
        const PutterEntry& e = ds->putter->entries[k];
        const Variable& v = ds->variables[static_cast<std::size_t>(e.variable)];
        if (k) line += ',';
        if (e.buffer == nullptr) {
            // a copied input variable: its value in the input's current BY group
            const DataSetState* in = e.source;
            // The input may have been closed since the definition, so the pointer is only compared
            // with the open sets until it is known to be one of them. When it is not, the field
            // stays empty; its comma is already written, so the later columns keep their places.
            bool alive = false;
            for (auto& s : ds->session->data().open_sets) alive = alive || s.get() == in;
            if (!alive) continue;
            // With a group open the value comes from the group's key record, the first of the
            // group, since `current` may be any record of it or still one of the group before. The
            // copy flag asks for `current` instead.
            const Row& row = in->group_open && !e.current_values ? in->group_key : in->current;
            const auto sk = static_cast<std::size_t>(e.source_variable);
            if (v.type == qel::variable_numeric) line += number_file_text(row.numbers[sk]);
            else append_csv_field(&line, row.texts[sk]);
            continue;
        }
        if (v.type == qel::variable_numeric) {
            double x;
            std::memcpy(&x, e.buffer, sizeof x);
            line += number_file_text(x);
        } else {
            // A character buffer need not end with a NUL: at most the variable's length is read, a
            // NUL before that ends the text, and trailing blanks are dropped. Leading blanks stay.
            const char* t = static_cast<const char*>(e.buffer);
            std::size_t n = 0;
            while (n < static_cast<std::size_t>(v.length) && t[n] != '\0') ++n;
            while (n > 0 && t[n - 1] == ' ') --n;
            append_csv_field(&line, std::string_view(t, n));
        }
    }
    line += '\n';
    ds->pending_ready = true;
    return 0;
}

// Writes the line data_xyvput prepared and counts it only when the write succeeded. The status
// goes to the handle as well as to the caller, and any failure marks the data set as failed for
// good, which keeps data_xoreopn from reading it back.
int data_write_routine(qel::DataSetCursor* cursor)
{
    if (cursor == nullptr) return qel::data_bad_argument;
    DataSetState* ds = state_of(cursor->data_set);
    if (ds == nullptr || !ds->output) return qel::data_bad_argument;
    int status = 0;
    if (!ds->defined || ds->out == nullptr || !ds->pending_ready) status = qel::data_bad_argument;
    else if (!whole_file_write(ds->out.get(), ds->pending.data(), ds->pending.size())) status = qel::data_io_error;
    else ++ds->written;
    ds->handle.write_status = status;
    if (status != 0) ds->write_failed = true;
    return status;
}

// Closes the putter and asks for the data set to be closed. The flush brings out a write error,
// such as a full disk, while the caller can still be told of it; the file itself is not finished
// here.
int data_xvputt(qel::ValuePutter* putter)
{
    DataSetState* ds = putter_owner(putter);
    if (ds == nullptr) return qel::data_bad_argument;
    ds->putter->closed = true;
    ds->close_requested = true;
    if (ds->out && !whole_file_flush(ds->out.get())) {
        ds->write_failed = true;
        ds->session->host_error(qel::msg::host::output_data_set_cannot, {ds->name(), ds->out->failure});
        return qel::data_io_error;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// utility file
// ---------------------------------------------------------------------------------------

UtilityState::~UtilityState()
{
    // The path is empty when no file was made, and then there is nothing to remove. The stop
    // signals are held back so that removing the file and taking it off the list happen as one; a
    // stop between them would find a listed file that is gone.
    if (out) std::fclose(out);
    if (!path.empty()) {
        StopSignalsHeldBack held;
        unlink(path.c_str());
        stop_forget_temporary(path);
    }
}

// Makes a temporary file in the WORK folder and ties it to the caller's record. The state goes
// into the session's list only when all has succeeded; on a failure before that its destructor
// closes and removes whatever was made.
int data_xcopen(qel::UtilityFile* file, int)
{
    Session* session = Session::current();
    if (file == nullptr || session == nullptr) return -1;
    std::string folder = library_folder(*session, "WORK");
    if (folder.empty()) return -1;
    // named with the run's mark, so that a later run can remove it once this run is gone (a kill)
    sweep_left_by_gone_runs(folder);
    std::string pattern = folder + "/.qelutil." + run_mark() + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // made and listed for a stop's removal as one (a signal between would leave it behind)
    auto state = std::make_unique<UtilityState>();
    // The room is reserved before the file exists, so that storing its name cannot fail for lack
    // of memory between making the file and listing it.
    state->path.reserve(buffer.size());
    int fd = -1;
    {
        StopSignalsHeldBack held;
        fd = mkstemp(buffer.data());
        if (fd >= 0) {
            state->path = buffer.data();
            stop_list_temporary(state->path);
        }
    }
    if (fd < 0) {
        session->host_error(qel::msg::host::utility_file_cannot_made, {std::strerror(errno)});
        return -1;
    }
    state->out = fdopen(fd, "w+");
    // Without a stream nobody owns the descriptor, so it is closed by hand. The file is removed by
    // the state's destructor, since the path is already set.
    if (state->out == nullptr) {
        close(fd);
        session->host_error(qel::msg::host::utility_file_cannot_made, {std::strerror(errno)});
        return -1;
    }
    state->record = file;
    file->host = state.get();
    file->bytes_written = 0;
    session->data().utility_files.push_back(std::move(state));
    return 0;
}

// The record must be the very one that data_xcopen filled in: both its host pointer and its own
// address have to match an open file, so a copy of the record is refused. The byte count grows
// only when the whole buffer was taken.
int data_xcwrite(qel::UtilityFile* file, const void* buffer, int length)
{
    Session* session = Session::current();
    if (file == nullptr || session == nullptr || length < 0 || (length > 0 && buffer == nullptr)) return -1;
    for (auto& u : session->data().utility_files) {
        if (u.get() != file->host || u->record != file) continue;
        if (std::fwrite(buffer, 1, static_cast<std::size_t>(length), u->out) != static_cast<std::size_t>(length)) return -1;
        file->bytes_written += length;
        return 0;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// number formatting
// ---------------------------------------------------------------------------------------

int data_xfxpn(double value, int width, int decimals, std::int32_t format_word, char* field)
{
    // The result is the number of characters written, 0 when there was nothing to write to. The
    // field gets no NUL, and its caller must have room for the full width, up to max_format_width.
    if (field == nullptr || width < 1) return 0;
    width = std::min(width, max_format_width);
    // an unknown format word (the module may add decimals to it) reads as "no format"
    const qel::FormatKind kind = format_word >= qel::format_general && format_word <= qel::format_percent
                                     ? static_cast<qel::FormatKind>(format_word)
                                     : qel::format_none;
    const std::string text = format_value(value, kind, width, decimals);
    // This copies `width` bytes whatever the text's length, so it depends on format_value
    // returning text padded to the full width.
    std::memcpy(field, text.data(), static_cast<std::size_t>(width));
    return width;
}

// Writes a number into a field of the absolute value of `width`: a negative width sets it to the
// left, a positive one leaves it as the formatting aligned it. The value of `decimals` also
// chooses the form: 99 the general one, below 0 the exponential, 100 and above a format word,
// anything else that many fixed decimals. Returns the field's width.
int data_xpfs(double value, char* field, int width, int decimals)
{
    if (field == nullptr || width == 0) return 0;
    const bool left = width < 0;
    // The limit is tested before the sign is changed, so the most negative int, which has no
    // positive counterpart, is not negated. The exponential branch treats its decimals the same
    // way: -3 means 3 decimals, and all below -30 mean 30.
    const int n = width < 0 ? (width < -max_format_width ? max_format_width : -width) : std::min(width, max_format_width);
    // negative decimals ask for the exponential form with that many decimals; 100 and
    // above carry a format word (100 + FormatKind), written with the format's own decimals
    std::string text;
    if (decimals == 99) text = format_general(value, n);
    else if (decimals < 0) text = format_exponential(value, n, decimals < -30 ? 30 : -decimals);
    else if (decimals >= 100) {
        const int word = decimals - 100;
        const qel::FormatKind kind =
            word >= qel::format_general && word <= qel::format_percent ? static_cast<qel::FormatKind>(word) : qel::format_none;
        // the word carries no decimals: percents whole, fixed values as the field allows
        if (kind == qel::format_percent) text = format_percent(value, n, 0);
        else if (kind == qel::format_fixed || kind == qel::format_none) text = format_general(value, n);
        else text = format_value(value, kind, n, 99);
    } else text = format_fixed(value, n, decimals);
    // Stripping the blanks first and padding afterwards moves the text to the left edge while the
    // field keeps its width.
    if (left) text = strip(text);
    put_padded(field, n, text);
    return n;
}

// Writes an integer to the right of the field: 42 in a width of 5 has three blanks before it. A
// number that does not fit becomes asterisks, so 12345 in a width of 4 gives "****" and not a
// shortened number that could be taken for a real one. The sign counts as a character.
int data_xpils(std::int64_t value, char* field, int width)
{
    if (field == nullptr || width < 1) return 0;
    width = std::min(width, max_format_width);
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) > width) text = std::string(static_cast<std::size_t>(width), '*');
    text = std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
    std::memcpy(field, text.data(), static_cast<std::size_t>(width));
    return width;
}

}  // namespace qelhost
