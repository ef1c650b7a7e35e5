// Data sets of the host: opening input data sets and creating output data sets by
// library and member name, the handles the statement parser stores in option slots, and
// BY variables attached to an input handle.
//
// API for the statement parser (all names case-blind; library "" means WORK):
//
//   qel::DataSet* open_input_data_set(Session&, library, member, std::string* error)
//       Opens LIB.MEMBER for reading (DIR/member.csv and its optional .schema). On any
//       fault (bad name, unassigned library, missing file, path leaving the library,
//       malformed file, unknown format in the schema) the host error is already in the
//       log; the result is null and *error (may be null) repeats it. The handle lives
//       until the end of the step (data_step_ended closes every handle).
//   qel::DataSet* create_output_data_set(Session&, library, member, std::string* error)
//       A handle for an output data set; nothing is written until the module defines its
//       variables (xvputi ... xvpute). The file is written to a temporary file and saved
//       under its name only when the step ends normally. member "" = unique_work_name().
//   qel::DataSet* most_recent_data_set(Session&)
//       An input handle on the data set most recently saved in this run, or null when
//       there is none (no message: the module reports it).
//   std::string unique_work_name(Session&)
//       "DATA1", "DATA2", ...: the first name not used in WORK.
//   bool attach_by_variables(qel::DataSet*, const std::vector<ByVariable>&, bool notsorted,
//                            std::string* error)
//       Sets the BY variables of an input handle (names resolved case-blind). false (with
//       a host error written) when a name is not a variable of the data set.
//   int variable_number(qel::DataSet*, std::string_view name)
//       The 1-based variable number of a name (case-blind), 0 when absent.
//   int variable_count(qel::DataSet*); std::string data_set_name(qel::DataSet*) ("LIB.MEMBER").
//
// The option slot keeps the handle as void*; module code reaches it only through the
// routine vector (qelhost/data/routines.h documents the routines).
#pragma once
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/data.h"
#include "qelhost/core/session.h"
#include "qelhost/core/whole_file.h"
#include "qelhost/data/csv.h"
#include "qelhost/data/formats.h"
#include "qelhost/data/readahead.h"
#include "qelhost/data/services.h"

namespace qelhost {

struct ByVariable {
    std::string name;
    bool descending = false;
};

qel::DataSet* open_input_data_set(Session& session, const std::string& library, const std::string& member, std::string* error);
qel::DataSet* create_output_data_set(Session& session, const std::string& library, const std::string& member, std::string* error);
qel::DataSet* most_recent_data_set(Session& session);
std::string unique_work_name(Session& session);
bool attach_by_variables(qel::DataSet* data_set, const std::vector<ByVariable>& by, bool notsorted, std::string* error);
int variable_number(qel::DataSet* data_set, std::string_view name);
int variable_count(qel::DataSet* data_set);
std::string data_set_name(qel::DataSet* data_set);

// Name rules: letters, digits and '_', not starting with a digit; at most 8 characters for
// a library reference and 32 for a member or variable name.
bool valid_name(std::string_view name, std::size_t max_length);
// Why a character variable of an input data set is not numeric: "its schema gives it type
// char", or the first cell that is not a number ("line 3 holds 'abc', which is not a
// number"). Empty for a numeric variable or an output data set.
std::string why_character(DataSetState& ds, int column);

// The folder of a library (upper-cased reference), making the temporary WORK folder on
// first use; "" with a host error when the library is not assigned.
std::string library_folder(Session& session, const std::string& library);

// ---------------------------------------------------------------------------------------
// Host-side state behind a handle (used by the routines in qelhost/data).
// ---------------------------------------------------------------------------------------

struct Variable {
    std::string name;
    std::string label;
    int type = qel::variable_numeric;
    int length = 8;
    FormatSpec format;  // the format in use (a default when none was given)
    bool format_given = false;
    std::string format_name;  // storage for info.format_name
    bool truncation_noted = false;
    bool type_from_schema = false;  // the schema gave its type
    qel::VariableInfo info{};       // what xvname hands out
};

// A case-blind index of a data set's variable names, by number: open addressing over the
// names' hashes, so that a look-up costs the same with 100,000 variables as with ten and
// the index takes a few words a name. A slot holds a name's hash (high half) and its
// variable's index + 1 (low half; 0: empty).
class NameIndex {
public:
    // The index of the variable named `name` (case-blind), or -1.
    int find(const std::vector<Variable>& variables, std::string_view name) const;
    // Room for this many names: add takes no memory below it. May throw std::bad_alloc.
    void reserve(std::size_t names);
    // Indexes variables[k] under its name, which no indexed variable has. Needs the room
    // of a reserve for one name more than are indexed.
    void add(const std::vector<Variable>& variables, std::size_t k);
    // Asks for the slot a name's look-up starts at to be brought into the cache: a header's
    // names are known ahead, and an index of 100,000 names is larger than the cache.
    void prefetch(std::string_view name) const;
    std::size_t size() const { return count_; }

private:
    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

// The values of one observation: a double per numeric variable, a text per character one
// (right-trimmed; the delivery pads it).
struct Row {
    std::vector<double> numbers;
    std::vector<std::string> texts;
};

struct ByKeyPart {
    int variable = 0;  // index into variables
    bool descending = false;
};

// What xyvget does for an entry, settled when it is bound (a variable keeps its type).
enum class Delivery : std::uint8_t {
    number,            // the double
    raw_number,        // the double's 8 bytes, then blanks to the length
    formatted_number,  // the formatted value
    text,              // the text, blank-padded
};

struct FormattedTexts;

struct GetterEntry {
    int variable;  // index
    int length;
    void* destination;
    // the entry's store in GetterState::formatted (pointed at again whenever that moves),
    // or null: the entry keeps no texts
    FormattedTexts* store = nullptr;
    Delivery delivery = Delivery::number;
};

// The formatted texts of the values a numeric getter entry met lately, by the value's bits:
// a CLASS variable repeats a few values over millions of observations, and formatting
// each one again costs more than the rest of its reading. A value may sit in any of the
// probe_window slots from its hash's slot on, so that a few hundred levels whose hashes
// meet do not keep taking each other's slot on every observation.
struct FormattedTexts {
    static constexpr int slots = 256, width = 32, probe_window = 8;
    int kind = -1, decimals = -1;  // the format the texts were made with
    int last = 0;                  // the slot of the previous observation's value
    struct Slot {                  // one slot's fields together: a look-up touches one place
        std::uint64_t bits;
        std::uint8_t length;  // 0: empty slot (a text of length 0 is not kept)
        char text[width];
    };
    Slot slot[slots];
};

// Lives as long as its data set's state (DataServices::found_lately counts on it).
struct GetterState {
    qel::ValueGetter* record = nullptr;  // from the data-services pool
    std::vector<GetterEntry> entries;
    std::vector<FormattedTexts> formatted;  // for the formatted numeric entries of up to 32 characters
};

struct DataSetState;

struct PutterEntry {
    int variable;  // index into the output's variables
    void* buffer;  // module buffer, or null for a copied input variable
    int length;
    DataSetState* source;  // input data set of a copied definition
    int source_variable;
    bool current_values = false;  // copied values from the input's current observation, not its BY group
};

struct PutterState {
    qel::ValuePutter* record = nullptr;
    std::vector<PutterEntry> entries;
    bool closed = false;
};

struct DataSetState {
    qel::DataSet handle{};
    Session* session = nullptr;
    std::string library;  // upper case
    std::string member;   // as spelled by the program
    std::string path;     // the CSV file
    std::string schema_path;
    std::string type;  // data-set type (8 characters at most)
    std::string label;
    bool output = false;
    std::vector<Variable> variables;
    NameIndex names;  // every variable, once its name is final

    // ---- input ----
    MappedFile file;
    std::size_t data_start = 0;
    int data_start_line = 1;  // line ends before the first record
    std::int64_t observation_count = 0;
    bool legacy_cells = false;  // some text cells are not UTF-8: they are read as Windows-1252
    std::size_t cursor = 0;     // offset of the next record
    std::int64_t cursor_observation = 1;
    int cursor_line = 2;
    Row current;  // the observation last delivered
    Row candidate;
    CsvRecord record;
    std::vector<ByKeyPart> by;
    bool notsorted = false;
    bool group_open = false;
    std::size_t group_start = 0;
    std::int64_t group_start_observation = 0;
    int group_start_line = 0;
    Row group_key;  // a full row; only the BY variables matter
    bool have_previous_key = false;
    Row previous_key;
    std::int64_t group_number = 0;
    bool by_error = false;
    int unknown_names_logged = 0;  // names in the step's lists that the parser said it lacks
    // the analysis variables xvdflst gives an empty VAR list (no VAR statement): the numeric
    // variables no other list of the step names, by variable number; every list handed out
    // stays while the set is open (a later call adds its own)
    std::list<std::vector<std::int32_t>> default_var_lists;
    std::vector<std::unique_ptr<GetterState>> getters;

    // ---- output ----
    std::unique_ptr<PutterState> putter;
    bool defined = false;  // xvpute done: the file is being written
    bool write_failed = false;
    std::string temp_path;
    std::unique_ptr<WholeFile> out;  // the file being written, under temp_path
    std::string pending;             // the observation xyvput prepared
    bool pending_ready = false;
    std::int64_t written = 0;
    bool close_requested = false;
    bool discard_requested = false;
    bool temporary_copy = false;  // reopened for reading (xoreopn): temp_path is never saved

    // last, so that the read-ahead's workers stop before anything they read goes
    bool quote_free = false;  // the open pass found no quote in the file
    bool read_ahead_refused = false;
    AheadReader ahead;  // the reader's place while the read-ahead runs
    std::unique_ptr<ReadAhead, ReadAheadStop> read_ahead;

    std::string name() const { return library + "." + member; }
};

// The state behind a handle (null for a handle this session did not make). Only handles
// the current session made are trusted: a stray pointer is refused, not followed. Inline,
// as the per-row routines look up their set on every row: the set found lately in this
// session is tried first (DataServices::found_lately), then every open one
// (remember_state_of).
DataSetState* search_state_of(qel::DataSet* data_set);
DataSetState* remember_state_of(qel::DataSet* data_set);
inline DataSetState* state_of(qel::DataSet* data_set)
{
    const FoundLately& found = DataServices::found_lately;
    if (data_set == found.handle && data_set != nullptr && Session::current() == found.session) return found.state;
    return remember_state_of(data_set);
}
// Fills a variable's VariableInfo (and its default format) from its fields.
void refresh_info(Variable& variable, int number);

// A utility file of the step (xcopen): a private scratch file, removed when it closes.
struct UtilityState {
    std::string path;
    std::FILE* out = nullptr;
    qel::UtilityFile* record = nullptr;
    UtilityState() = default;
    UtilityState(const UtilityState&) = delete;
    UtilityState& operator=(const UtilityState&) = delete;
    ~UtilityState();
};

// ---- reading (used by the routines and by tests) ----
// Parses the record at `offset` into `row` (blank lines skipped); false at the end.
// Inline, as it runs once a row: most rows come from the read-ahead.
bool read_row_directly(DataSetState& ds, std::size_t offset, Row* row, std::size_t* next, int* lines);
inline bool read_row_at(DataSetState& ds, std::size_t offset, Row* row, std::size_t* next, int* lines)
{
    *lines = 0;
    ds.file.release_before(offset);
    if (take_ahead_row(ds, offset, row, next, lines) == AheadResult::row) return true;
    return read_row_directly(ds, offset, row, next, lines);
}
// Stores a character variable's cell as read_row_at does: cut to the variable's length
// (noted once per variable), trailing blanks dropped.
void store_text_cell(DataSetState& ds, std::size_t k, std::string_view cell, Row* row);
// Compares the BY keys of two rows in BY order, DESCENDING honoured: <0, 0, >0, and
// the BY position where they differ.
int compare_by_keys(const DataSetState& ds, const Row& a, const Row& b, int* where);
// The BY part of a row as "A=1 B=x" (formatted values).
std::string by_line_text(const DataSetState& ds, const Row& row);

// An output whose file is complete becomes an input on that (temporary) file; false with
// a host error when it cannot be read back.
bool reopen_for_reading(DataSetState& ds);
// Removes the file of a data set reopened for reading.
void remove_temporary_copy(DataSetState& ds);

// Output life cycle: the temporary file is renamed into place (true), or removed.
bool commit_output(DataSetState& ds, std::string* error);
// Completes a commit of the pair whose data file is `csv_path` that was stopped between its
// renames (its record is still beside the pair); nothing when there is none.
void complete_interrupted_commit(Session* session, const std::string& shown, const std::string& csv_path);
void discard_output(DataSetState& ds);

}  // namespace qelhost
