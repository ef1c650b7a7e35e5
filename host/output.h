// Output delivery records shared by the host and the modules, beyond the method tables
// of host.h: the class routines every output class carries (attribute read and close),
// text handles, and the host return codes of the output services.
#pragma once
#include <cstdint>

#include "host/host.h"

namespace qel {

// A host text handle (made by qdstxt, qdsmsg, qdsmsgs, qdstxts); null means no text.
// Handles are valid until the step ends; the host copies what it keeps.
using TextHandle = void*;

// Operations of the class routines.
inline constexpr int class_operation_attribute = 2;  // read the attributes of the array
inline constexpr int class_operation_close = 4;      // close the object

// A class routine: (object, the class's data word for the routine, operation, count,
// attributes). The attribute routine answers operation 2 by filling the values of the
// entries whose tags it knows; the close routine takes (object, data, 4, 0, null).
using OutputClassRoutine = int (*)(void* object, void* data, int operation, int count, OutputAttribute* attributes);

struct OutputClassRoutineRecord {
    OutputClassRoutine routine;
};

// The full class record of a host output object. `methods` comes first so the object's
// class word points both at what wobmth walks and at this record.
struct OutputClassRecord {
    OutputClass methods;
    const OutputClassRoutineRecord* attribute_routine;  // null: the class has none
    void* attribute_data;
    const OutputClassRoutineRecord* close_routine;      // null: the class has none
    void* close_data;
};

// The class record of a host output object (every host object's class is a full record).
inline const OutputClassRecord* output_class_record(void* object)
{
    const OutputClass* cls = static_cast<OutputObjectHeader*>(object)->object_class;
    return reinterpret_cast<const OutputClassRecord*>(cls);
}

// Method keys of the host output objects (the module calls them through wobmth; the host
// builds its method tables from them).
enum OutputMethodKey : int {
    method_create = 147,
    method_define_column = 338,
    method_spanning_header = 316,
    method_end_columns = 298,
    method_column_format = 346,
    method_publish = 422,
    method_emit_row = 329,
    method_end_rows = 299,
    method_finish = 428,
    method_add_pair = 164,
    method_open_section = 300,
    method_heading_line = 439,
    method_new_report_block = 435,
    method_no_output = 431,
    method_open_character_plot = 446,
    method_close_character_plot = 447,
    method_create_graph = 2826,
};

// Column types of a table definition (attribute 103).
enum TableColumnType : int {
    column_type_byte = 1,
    column_type_double = 5,
    column_type_char = 6,
    column_type_text = 66,
};

// Host return codes of the output services (negative; low 22 bits hold the code).
inline constexpr int qds_missing_attribute = static_cast<int>(0x80008050u);
inline constexpr int qds_bad_attribute = static_cast<int>(0x80008051u);
inline constexpr int qds_bad_object = static_cast<int>(0x80008052u);
inline constexpr int qds_bad_state = static_cast<int>(0x80008053u);
inline constexpr int qds_bad_text = static_cast<int>(0x80008054u);

}  // namespace qel
