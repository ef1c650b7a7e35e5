// Records that modules and the host exchange for data sets: the data-set handle, read
// requests, value getters and putters, write cursors, variable descriptions and the
// utility file. Every field is named; pointers are full width. The routines that take
// them are in the data-services section of HostRoutines (host/host.h).
#pragma once
#include <cstdint>

namespace qel {

struct DataSet;
struct DataSetCursor;

// Variable types.
inline constexpr int variable_numeric = 1;
inline constexpr int variable_character = 2;

// Format kinds kept in VariableInfo::format_word and handed back to xfxpn.
enum FormatKind : std::int32_t {
    format_none = 0,         // no format: fixed w.d, or general when d is 99
    format_general = 1,      // BESTw.: the most digits that fit in w
    format_fixed = 2,        // w.d (also Fw.d)
    format_exponential = 3,  // Ew.d: d.ddddE+xx
    format_percent = 4,      // PERCENTw.d: value times 100 followed by "%"
    format_character = 5,    // $w.
};

// Host codes a data-set routine returns beside 0.
inline constexpr int data_no_variable = 129140;        // no variable of that number or name
inline constexpr int data_bad_argument = 129141;       // a null record, a bad mode or a bad count
inline constexpr int data_capacity_exceeded = 129142;  // an entry beyond a getter's or putter's capacity
inline constexpr int data_type_mismatch = 129143;      // a mode that does not suit the variable's type
inline constexpr int data_definition_error = 129144;   // a bad or duplicate output variable
inline constexpr int data_io_error = 129145;           // the file could not be read or written
inline constexpr int data_out_of_memory = 129146;      // a host pool refused the request

// A name of at most 32 characters with its length (the form item 22 of xoinfo takes).
struct NameRecord {
    std::int16_t length;
    char text[32];
};

// The host's description of one variable. Records handed out by xvname belong to the
// data set and stay valid while it is open; a module that defines a new variable clears
// its own record with xvnamei and points name and label at its own texts.
struct VariableInfo {
    std::int16_t name_length;
    const char* name;
    std::int16_t label_length;  // 0: no label
    const char* label;
    std::uint8_t type;        // 1 numeric, 2 character
    std::uint8_t has_format;  // a format was given (schema or a copied definition)
    std::int32_t length;      // bytes: 8 for numbers, 1 to 32767 for character values
    std::int16_t format_name_length;
    const char* format_name;  // e.g. "BEST", "F", "E", "PERCENT", "$"
    std::int16_t format_width;
    std::int16_t format_decimals;
    std::int32_t format_word;  // a FormatKind
    std::int32_t number;       // 1-based number in its data set (0 in a new definition)
};

// A read request: the module's block for xybyget and for the handle's own read routine.
// `observation` is the 1-based number of the observation read, 0 at the end of the group.
struct ReadRequest {
    DataSet* data_set;
    std::int32_t flags;      // 0x48 on the module's reads
    std::int32_t operation;  // 11: the next observation of the current BY group
    std::int64_t observation;
};

inline constexpr std::int32_t read_operation_next = 11;

using DataSetReadRoutine = int (*)(ReadRequest* request);
using DataSetWriteRoutine = int (*)(DataSetCursor* cursor);

// The routine table of a data set: slot 0 reads, slot 1 writes.
struct DataSetRoutines {
    DataSetReadRoutine read;
    DataSetWriteRoutine write;
};

// Flag bits of DataSet::flags.
inline constexpr std::uint32_t data_set_by_access = 0x1;    // the reader uses xybyget
inline constexpr std::uint32_t data_set_read_status = 0x2;  // a read status waits for xofprc
// Flag bits of DataSet::status_flags.
inline constexpr std::uint32_t data_set_report_write = 0x2;  // a write status waits for xofprc

// The data-set handle. Modules read the documented words; `host` is the host's own state.
struct DataSet {
    const DataSetRoutines* routines;
    std::uint32_t flags;
    std::uint32_t status_flags;
    std::int32_t write_status;         // the status of the last write (stored by the writer)
    std::int32_t record_length;        // 0: the host keeps no observation buffer of its own
    void* record_buffer;               // null in this host
    std::int64_t observations_read;    // counted by the module on its own read path
    std::int64_t current_observation;  // number of the observation last read
    std::int64_t by_observation;       // BY part: the observation last read in the group, 0 at its end
    void* host;
};

// The cursor through which an observation is written: zero-filled by the caller, the
// data set in its first field and 8 in `mode`; then the data set's write routine.
struct DataSetCursor {
    DataSet* data_set;
    void* reserved[6];
    std::int32_t mode;
    void* observation_buffer;  // null: the values come from the putter (xyvput)
};

inline constexpr std::int32_t cursor_mode_write = 8;

// A value-get list made by xvgeti; entries are bound with xvgetd.
struct ValueGetter {
    DataSet* data_set;
    std::uint32_t flags;  // bit 0: an own copy routine (never set by this host)
    std::int32_t capacity;
    std::int32_t count;
    std::int32_t ended;  // xvgete was called
    void* data_block;    // null in this host
    void* host;
};

// Modes of xvgetd.
// xvputcv: the copies take the input's current observation, not its BY group's values.
inline constexpr int copy_current_values = 1;
inline constexpr int get_mode_double = 0;      // numeric value as a double
inline constexpr int get_mode_formatted = 4;   // formatted text, blank-padded to the length
inline constexpr int get_mode_raw = 8;         // raw bytes: character text, or a number's 8 bytes
inline constexpr int get_mode_analysis = 102;  // analysis value: a double with its missing kind

// A value putter made by xvputi; variables are defined with xvputcv and xvputd.
struct ValuePutter {
    DataSet* data_set;
    std::uint32_t flags;  // bit 2: an own writer routine (never set by this host)
    std::int32_t capacity;
    std::int32_t count;
    std::int32_t ended;  // xvpute was called
    void* writer;        // null in this host
    void* host;
};

// One variable list handed to xvdflst: entries are variable numbers (0 = unknown) and,
// where the list allows them, negative option codes.
struct VariableList {
    std::int32_t kind;  // a VariableListKind
    std::int32_t count;
    std::int32_t* entries;
};

enum VariableListKind : std::int32_t {
    list_by = 0,
    list_var = 1,
    list_weight = 2,
    list_freq = 3,
    list_id = 4,
    list_class = 5,
    list_other = 6,
};

// Codes inside a BY list: DESCENDING applies to the variable after it; NOTSORTED may stand
// anywhere in the list.
inline constexpr std::int32_t by_code_descending = -1;
inline constexpr std::int32_t by_code_notsorted = -2;

// xoinfo items.
inline constexpr int info_variable_count = 1;       // out: int32
inline constexpr int info_observation_count = 2;    // out: int64
inline constexpr int info_observation_source = 17;  // out: int32, 1 = numbers come with the read request
inline constexpr int info_set_type = 21;            // in: 8 characters, blank-padded
inline constexpr int info_set_label = 22;           // in: NameRecord
inline constexpr int info_usable = 23;              // out: int32, 1 = the data set can be read
inline constexpr int info_library = 11;             // out: 8 characters, blank-padded
inline constexpr int info_member = 12;              // out: NameRecord (at most 32 characters)
inline constexpr int info_variables = 97;           // out: int32, the number of variables

// An open request for xoopen.
struct DataSetOpenRequest {
    char library[8];    // blank-padded; blank = WORK
    char member[32];    // blank-padded; blank for an output = a new unique WORK name
    std::int32_t mode;  // 1 input, 2 output
    DataSet* result;
};

inline constexpr std::int32_t open_input = 1;
inline constexpr std::int32_t open_output = 2;

// The utility file: a private scratch file of the step, removed when the step ends.
struct UtilityFile {
    char library[8];
    char member[32];
    char type[8];
    std::int64_t bytes_written;
    void* host;
};

}  // namespace qel
