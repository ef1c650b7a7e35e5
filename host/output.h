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
    const OutputClassRoutineRecord* close_routine;  // null: the class has none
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

// Attribute tags of the output objects' methods (OutputAttribute::tag): what the module
// sends and the host reads, by method. A tag keeps its meaning across methods.
enum OutputAttributeTag : int {
    tag_untagged = 0,           // publish: the publication made (out), then its definition; finish: the publication
    tag_column_type = 103,      // a TableColumnType
    tag_name = 138,             // an object's name; a collection's key
    tag_family = 143,           // create: "qds" or "collection"
    tag_created = 144,          // out: the object made, the section opened or the collection entry found
    tag_kind = 146,             // create: "manager", "data", "factoid"; "associativearray", "list"
    tag_index = 148,            // -1 (none) on creations and heading lines; this host does not read it
    tag_dynamic_list = 174,     // a graph's counted array of name and value entries
    tag_alternate_label = 267,  // the factoid's label when the label proper is empty
    tag_decimals = 270,
    tag_width = 272,
    tag_heading_byte = 273,         // 99 on the interval and fit headings; this host does not read it
    tag_cell = 285,                 // the row cell a column reads
    tag_section_in_contents = 286,  // 1: the section shows in the contents
    tag_value = 287,                // the value of the name before it (dynamic, spanner pair, factoid pair)
    tag_section_kind = 288,         // "VarName", "Histogram", a CLASS variable's name ...
    tag_length = 289,               // a character column's length; a section name's width
    tag_factoid_in_contents = 295,
    tag_label = 296,
    tag_rows_ended = 300,  // 1 with the end of a table's rows; this host does not read it
    tag_contents_label = 310,
    tag_dynamic_name = 311,  // a dynamic variable's or pair's name; its value follows
    tag_expected_rows = 333,
    tag_precision = 337,
    tag_unit_free = 338,  // 1: a number without a unit (a count, a ratio, a shape) that best fit keeps in its width
    tag_template = 339,   // a publication's or graph's template path; a column's template column
    tag_format_name = 340,
    tag_spread = 341,         // a double: the spread of the data a location number (a mean, a quantile, a limit) belongs to;
                              // on a row, that of the row's numbers (a table mixing locations and shapes)
    tag_format_column = 348,  // the column whose format is overridden
    tag_pair_side = 376,      // 2: the right-hand pair of a factoid row
    tag_footnote = 378,
    tag_catalog = 383,          // the procedure's message catalog
    tag_no_output = 433,        // 1: the step writes no output
    tag_section_ordinal = 437,  // a double
    tag_heading_line = 440,     // the heading line set (1 to 99)
    tag_heading_drop = 442,     // heading lines from this one on are dropped
    tag_heading_text = 577,
    tag_reference_slot = 784,         // attr_handle_slot: receives the publication's handle for a graph's references
    tag_statistical_graphics = 1334,  // read from the manager: 1 when procedures make statistical graphics
    tag_row_count = 1828,             // the rows a publication will have; this host does not read it
    tag_variable_info = 2224,         // a record describing a graph-data column's variable; this host does not read it
    tag_noprint = 2481,
    tag_first_heading = 2558,     // 1 on the first heading line of a block; this host does not read it
    tag_graph_data = 2640,        // 1: the publication is a graph's data
    tag_graph_references = 2829,  // the graph's data publications (counted handles)
};

// Column types of a table definition (tag_column_type).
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
