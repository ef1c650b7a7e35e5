// Table objects: the method keys of the host's output objects, the row cells table columns
// are bound to, and the helpers every table writer uses (define once per run, publish and
// fill per variable, finish). A failing call ends the step through xprrlog and xexit
// unless the helper says otherwise.
#pragma once
#include <cstdint>
#include <span>

#include "host/host.h"
#include "host/output.h"

namespace qel {

inline constexpr int text_cell_length = 40;

// The row cells table columns are bound to. A fill routine stores a row's values here and
// emits the row; the host reads every bound cell at that moment. A cell keeps its value
// until it is stored again, so fill routines set every cell their rows show. The value
// cells are consecutive: ValueCell[0] is the first (ValueCell1) ... ValueCell[8] the ninth.
struct TableRowCells {
    char TextCell1[text_cell_length];
    char TextCell2[text_cell_length];
    char TextCell3[text_cell_length];
    char SignCell;     // p-value sign of TestsForNormality
    char FitSignCell;  // p-value sign of the fitted-curve goodness-of-fit tables
    TextHandle LabelCell1;
    TextHandle LabelCell2;
    TextHandle LabelCell3;
    double ValueCell[9];
};

// ---- attribute entries ----
inline OutputAttribute attribute_unset() { return OutputAttribute{}; }
OutputAttribute attribute_byte(int tag, std::uint8_t value);
OutputAttribute attribute_int32(int tag, int value);
OutputAttribute attribute_flag(int tag, int value);
OutputAttribute attribute_double(int tag, double value);
OutputAttribute attribute_text(int tag, TextHandle text);                          // type 66
OutputAttribute attribute_literal(int tag, const char* text);                      // type 20, NUL-terminated
OutputAttribute attribute_out(int tag, void** slot);                               // type 12, receives a handle
OutputAttribute attribute_object(int tag, void* object);                           // type 12, an existing object
OutputAttribute attribute_cell(int tag, const void* cell);                         // type 17
OutputAttribute attribute_handle_slot(int tag, void** slot);                       // type 67
OutputAttribute attribute_handles(int tag, void* const* handles, int count);       // type 27
OutputAttribute attribute_dynamics(int tag, OutputAttribute* entries, int count);  // type 28

// ---- calling methods ----
// Ends the step with the host's code when the result is negative.
void output_check(int result);
// wobmth on the object's own class; the result is checked (negative ends the step).
int output_call(void* object, int key, std::span<OutputAttribute> attributes);
// The same without the check (publications, section openings of the plot drivers...).
int output_call_unchecked(void* object, int key, std::span<OutputAttribute> attributes);
// The class routines: attribute read (operation 2) and close (operation 4), unchecked.
int output_read_attributes(void* object, std::span<OutputAttribute> attributes);
int output_close(void* object);

// ---- the table pattern ----
// Template path by procedure kind: the capability path for the capability step, else the univariate.
enum class ProcedureKind : int;
const char* template_path(ProcedureKind procedure_kind, const char* capability_path, const char* univariate_path);

// Copies a text into a character cell over its full length, blank-padded, so nothing of
// an earlier row stays behind.
void text_cell_fill(char* cell, int cell_length, const char* text, int length);

// The output manager, created on the output instance at the start of the step.
void* output_manager_create(void* instance, int noprint);
// tag_statistical_graphics of the manager: statistical graphics on (1) or off (0).
int statistical_graphics_attribute(void* manager);
// method_no_output {tag_no_output = 1}: the step prints nothing.
void output_no_output(void* manager);

// Once per run: the definition, its columns, spanning headers and the end of columns.
void* table_define(void* manager, TextHandle name, TextHandle label, int expected_rows = -1);

// A graph's data object: a definition without a label (its columns and rows as above).
void* graph_data_define(void* manager, TextHandle name);

struct ColumnSpec {
    int type = column_type_double;
    TextHandle name = nullptr;
    TextHandle label = nullptr;            // null: no label is sent
    const void* cell = nullptr;            // a cell of TableRowCells
    int length = -1;                       // character columns: the cell length (tag_length)
    int width = -1;                        // tag_width
    int decimals = -1;                     // tag_decimals
    int precision = -1;                    // tag_precision: 2, 3 or 5
    double spread = 0.0;                   // tag_spread: a location column's data spread (0: none)
    TextHandle template_column = nullptr;  // identifying columns: tag_template
    TextHandle format_name = nullptr;      // tag_format_name
    TextHandle pair_name = nullptr;        // tag_dynamic_name/tag_value pair ("lid", "hid")
    TextHandle pair_value = nullptr;
};
void table_column(void* definition, const ColumnSpec& column);

// One pair of a spanning header: a text value (type 66) or an integer (type 3).
struct SpannerPair {
    const char* name;
    TextHandle text = nullptr;
    int integer = 0;
    bool is_integer = false;
};
void table_spanner(void* definition, std::span<const SpannerPair> pairs);
void table_end_columns(void* definition);

// Per variable: an optional column format (a failure is only logged), the label
// read-back for the contents entry, the publication, the rows and the finish.
// `spread` (0: none) is the data's spread for a column of location numbers.
int table_column_format(void* definition, TextHandle column, int decimals, int width, double spread = 0.0);
TextHandle table_label(void* definition);

struct TableDynamic {
    const char* name;
    int type = attr_text_handle;  // 66 text, 5 double, 13 flag, 3 integer
    TextHandle text = nullptr;
    double number = 0.0;
    int integer = 0;
};
inline TableDynamic dynamic_text(const char* name, TextHandle text) { return {name, attr_text_handle, text, 0.0, 0}; }
inline TableDynamic dynamic_number(const char* name, double value) { return {name, attr_double, nullptr, value, 0}; }
inline TableDynamic dynamic_flag(const char* name, int value) { return {name, attr_flag, nullptr, 0.0, value}; }
inline TableDynamic dynamic_integer(const char* name, int value) { return {name, attr_int32, nullptr, 0.0, value}; }

// Publishes an instance of the definition; the result of the call is not tested, the
// handle is read from the output slot (null when the host refused).
void* table_publish(void* manager, void* definition, const char* template_path, std::span<const TableDynamic> dynamics,
                    TextHandle contents_label, int row_count = -1);
// A row whose numbers are locations (see ColumnSpec::spread) passes its data's spread.
void table_emit_row(void* definition, double spread = 0.0);
void table_end_rows(void* definition);
void table_finish(void* manager, void* published, TextHandle footnote = nullptr);

// ---- the Moments factoid ----
void* factoid_create(void* instance, const char* template_path, TextHandle name, TextHandle label, int contents);
void factoid_pair(void* factoid, TextHandle label, double value, bool right_hand, bool unit_free = false, double spread = 0.0);
void factoid_end(void* factoid);  // end of pairs, then the close routine

// ---- sections and heading lines ----
struct SectionSpec {
    TextHandle name = nullptr;
    TextHandle label = nullptr;
    TextHandle kind = nullptr;         // tag_section_kind: "VarName", "Histogram", "Distribution", a CLASS name
    int name_width = -1;               // tag_length
    TextHandle format_name = nullptr;  // with format decimals and width: a CLASS value used as name
    int format_decimals = -1;
    int format_width = -1;
    bool has_ordinal = false;  // tag_section_ordinal
    double ordinal = 0.0;
    bool in_contents = false;  // tag_section_in_contents = 1
};
// Opens a section and gives its handle (null when an unchecked opening failed).
void* section_open(void* manager, const SectionSpec& section, bool checked = true);
void section_close(void* section);

void heading_line_set(void* manager, int line, TextHandle text, bool first_line = false, bool byte_99 = false, bool checked = true);
void heading_lines_drop(void* manager, int from_line, bool checked = true);
void report_block_new(void* manager);

}  // namespace qel
