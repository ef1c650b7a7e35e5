/*
 * Builds lists of tagged, typed attribute entries and hands them to the host's object methods to
 * make tables, factoids, report sections and heading lines. Each wrapper fills a local array or
 * vector with the attribute builders, calls through output_call or its unchecked form, and returns
 * whatever object the host stored through an out entry. No state is kept between calls: a
 * definition from table_define goes to the column and row functions and to table_publish, whose
 * result table_finish takes. Entries hold addresses rather than copies, so what they point to has
 * to outlive the call that uses it.
 */
#include "records/outcall.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/connection.h"
#include "records/context.h"

namespace qel {

// ---------------------------------------------------------------------------------------
// attribute entries
// ---------------------------------------------------------------------------------------

namespace {

// Value-initializes the entry so that whatever the builder leaves unset is zero. The tag is
// narrowed to 16 bits, so one above 0xFFFF would lose its high bits.
OutputAttribute entry(int tag, AttributeValueType type)
{
    OutputAttribute a{};
    a.tag = static_cast<std::uint16_t>(tag);
    a.type = type;
    return a;
}

// Saturates instead of wrapping: a plain cast would turn 65536 into 0, while here 70000 becomes
// 65535 and the elements past that are not counted.
std::uint16_t counted_length(std::size_t n) { return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)); }

}  // namespace

OutputAttribute attribute_byte(int tag, std::uint8_t value)
{
    OutputAttribute a = entry(tag, attr_byte);
    a.value.byte = value;
    return a;
}

OutputAttribute attribute_int32(int tag, int value)
{
    OutputAttribute a = entry(tag, attr_int32);
    a.value.i32 = value;
    return a;
}

// Stored in the same 32-bit member as attribute_int32; the two differ in the type code alone.
OutputAttribute attribute_flag(int tag, int value)
{
    OutputAttribute a = entry(tag, attr_flag);
    a.value.i32 = value;
    return a;
}

OutputAttribute attribute_double(int tag, double value)
{
    OutputAttribute a = entry(tag, attr_double);
    a.value.number = value;
    return a;
}

OutputAttribute attribute_text(int tag, TextHandle text)
{
    OutputAttribute a = entry(tag, attr_text_handle);
    a.value.pointer = text;
    return a;
}

// Keeps the caller's pointer together with the measured length, without copying. A null text gives
// count 0 and a null pointer, and strlen is not reached.
OutputAttribute attribute_literal(int tag, const char* text)
{
    OutputAttribute a = entry(tag, attr_text);
    a.value.counted.count = counted_length(text ? std::strlen(text) : 0);
    a.value.counted.pointer = text;
    return a;
}

// Passes the address of a caller's variable for the host to store an object in. Callers here set
// that variable to null first, so it has a defined value if nothing is stored.
OutputAttribute attribute_out(int tag, void** slot)
{
    OutputAttribute a = entry(tag, attr_out);
    a.value.out = slot;
    return a;
}

// Carries the same type code as attribute_out, but the value is the object itself and not the
// address of a slot. Passing a slot's address here would still compile, since void** converts to
// void*, so the choice between the two builders matters.
OutputAttribute attribute_object(int tag, void* object)
{
    OutputAttribute a = entry(tag, attr_out);
    a.value.pointer = object;
    return a;
}

// The const_cast is there because the value's pointer member is not const; nothing in this
// function writes to the cell.
OutputAttribute attribute_cell(int tag, const void* cell)
{
    OutputAttribute a = entry(tag, attr_cell);
    a.value.pointer = const_cast<void*>(cell);
    return a;
}

OutputAttribute attribute_handle_slot(int tag, void** slot)
{
    OutputAttribute a = entry(tag, attr_handle_slot);
    a.value.pointer = slot;
    return a;
}

// A zero or negative count becomes 0 before the conversion to an unsigned size, where -1 would
// otherwise turn huge and saturate to 65535. The array is passed by address.
OutputAttribute attribute_handles(int tag, void* const* handles, int count)
{
    OutputAttribute a = entry(tag, attr_handles);
    a.value.counted.count = counted_length(count > 0 ? static_cast<std::size_t>(count) : 0);
    a.value.counted.pointer = handles;
    return a;
}

// Nests one entry list inside a single entry, with the count treated as in attribute_handles. The
// inner array must stay in place until the outer call has returned.
OutputAttribute attribute_dynamics(int tag, OutputAttribute* entries, int count)
{
    OutputAttribute a = entry(tag, attr_dynamic);
    a.value.counted.count = counted_length(count > 0 ? static_cast<std::size_t>(count) : 0);
    a.value.counted.pointer = entries;
    return a;
}

// ---------------------------------------------------------------------------------------
// calling methods
// ---------------------------------------------------------------------------------------

void output_check(int result)
{
    // Negative results alone are failures; zero and positive codes pass. The code is logged before
    // xexit gets it, so the log names the cause.
    if (result < 0) {
        xprrlog(0, result);
        xexit(result, 0);
    }
}

// Hands the raw result back for callers that carry on after a failure or treat it themselves. An
// empty list goes out as count 0 with a null pointer.
int output_call_unchecked(void* object, int key, std::span<OutputAttribute> attributes)
{
    return wobmth(object, nullptr, key, static_cast<int>(attributes.size()), attributes.empty() ? nullptr : attributes.data());
}

int output_call(void* object, int key, std::span<OutputAttribute> attributes)
{
    int result = output_call_unchecked(object, key, attributes);
    output_check(result);
    return result;
}

// Goes straight to the attribute routine in the object's class record instead of through wobmth.
// Answers come back in the caller's own entries, which is why callers read a[0] afterwards. An
// object without a class record or such a routine gives host_no_method.
int output_read_attributes(void* object, std::span<OutputAttribute> attributes)
{
    const OutputClassRecord* cls = output_class_record(object);
    if (cls == nullptr || cls->attribute_routine == nullptr) return host_no_method;
    return cls->attribute_routine->routine(object, cls->attribute_data, class_operation_attribute, static_cast<int>(attributes.size()),
                                           attributes.data());
}

// Calls the class's close routine directly, with no attributes. The result is returned unchecked,
// and section_close and factoid_end do not look at it.
int output_close(void* object)
{
    const OutputClassRecord* cls = output_class_record(object);
    if (cls == nullptr || cls->close_routine == nullptr) return host_no_method;
    return cls->close_routine->routine(object, cls->close_data, class_operation_close, 0, nullptr);
}

// ---------------------------------------------------------------------------------------
// the table pattern
// ---------------------------------------------------------------------------------------

const char* template_path(ProcedureKind procedure_kind, const char* capability_path, const char* univariate_path)
{
    // Every kind other than capability takes the univariate path.
    return procedure_kind == ProcedureKind::capability ? capability_path : univariate_path;
}

// Writes a fixed-width, blank-padded cell with no terminating null. With a cell of 8, "Mean" of
// length 4 is followed by 4 blanks, and a text of length 12 is cut to its first 8 characters. A
// null text or a negative length leaves the cell all blanks.
void text_cell_fill(char* cell, int cell_length, const char* text, int length)
{
    if (cell == nullptr || cell_length <= 0) return;
    // The early return above guarantees cell_length is positive, which std::clamp needs for its
    // lower bound not to exceed its upper one.
    int n = text == nullptr ? 0 : std::clamp(length, 0, cell_length);
    if (n > 0) std::memcpy(cell, text, static_cast<std::size_t>(n));
    std::memset(cell + n, ' ', static_cast<std::size_t>(cell_length - n));
}

void* output_manager_create(void* instance, int noprint)
{
    void* manager = nullptr;
    OutputAttribute a[] = {attribute_literal(tag_family, "qds"), attribute_literal(tag_kind, "manager"),
                           attribute_out(tag_created, &manager), attribute_int32(tag_catalog, 189), attribute_flag(tag_noprint, noprint)};
    output_call(instance, method_create, a);
    return manager;
}

int statistical_graphics_attribute(void* manager)
{
    // The entry serves as question and answer: it goes in as 0 and is read back after the call, so
    // 0 is also the result when the routine leaves it untouched.
    OutputAttribute a[] = {attribute_flag(tag_statistical_graphics, 0)};
    output_check(output_read_attributes(manager, a));
    return a[0].value.i32;
}

void output_no_output(void* manager)
{
    OutputAttribute a[] = {attribute_int32(tag_no_output, 1)};
    output_call(manager, method_no_output, a);
}

void* table_define(void* manager, TextHandle name, TextHandle label, int expected_rows)
{
    void* definition = nullptr;
    OutputAttribute a[] = {attribute_literal(tag_family, "qds"),
                           attribute_literal(tag_kind, "data"),
                           attribute_out(tag_created, &definition),
                           attribute_int32(tag_index, -1),
                           attribute_text(tag_name, name),
                           attribute_text(tag_label, label),
                           attribute_int32(tag_expected_rows, expected_rows)};
    // The row count stands last in the array so that a span of 6 leaves it off when it is
    // negative; 0 is still sent. A new entry has to go before it, with both counts raised.
    output_call(manager, method_create, std::span<OutputAttribute>(a, expected_rows >= 0 ? 7 : 6));
    return definition;
}

// The same creation call as table_define, without a label or an expected row count.
void* graph_data_define(void* manager, TextHandle name)
{
    void* definition = nullptr;
    OutputAttribute a[] = {attribute_literal(tag_family, "qds"), attribute_literal(tag_kind, "data"),
                           attribute_out(tag_created, &definition), attribute_int32(tag_index, -1), attribute_text(tag_name, name)};
    output_call(manager, method_create, a);
    return definition;
}

// Sends just the properties the spec sets: a negative number or a null handle means unset, so a
// width or decimals of 0 is still sent. A spread must be above 0 to go out.
void table_column(void* definition, const ColumnSpec& c)
{
    // At most 13 entries are filled, with a character column that has every optional property.
    OutputAttribute a[16];
    int n = 0;
    a[n++] = attribute_int32(tag_column_type, c.type);
    a[n++] = attribute_text(tag_name, c.name);
    if (c.label != nullptr) a[n++] = attribute_text(tag_label, c.label);
    // The host gets the cell's address, and table_emit_row sends no values of its own, so the cell
    // must stay valid and be filled before each row is emitted.
    a[n++] = attribute_cell(tag_cell, c.cell);
    if (c.type == column_type_char) a[n++] = attribute_int32(tag_length, c.length);
    if (c.width >= 0) a[n++] = attribute_int32(tag_width, c.width);
    if (c.decimals >= 0) a[n++] = attribute_int32(tag_decimals, c.decimals);
    if (c.precision >= 0) a[n++] = attribute_int32(tag_precision, c.precision);
    if (c.spread > 0.0) a[n++] = attribute_double(tag_spread, c.spread);
    if (c.template_column != nullptr) a[n++] = attribute_text(tag_template, c.template_column);
    if (c.format_name != nullptr) a[n++] = attribute_text(tag_format_name, c.format_name);
    // Name and value go in as neighbours, the same pairing table_spanner and table_publish use for
    // theirs. The name alone decides whether the pair is sent.
    if (c.pair_name != nullptr) {
        a[n++] = attribute_text(tag_dynamic_name, c.pair_name);
        a[n++] = attribute_text(tag_value, c.pair_value);
    }
    output_call(definition, method_define_column, std::span<OutputAttribute>(a, static_cast<std::size_t>(n)));
}

// Each pair becomes two consecutive entries, the name and then its value, so the order of the
// pushes ties a value to its name.
void table_spanner(void* definition, std::span<const SpannerPair> pairs)
{
    std::vector<OutputAttribute> a;
    a.reserve(pairs.size() * 2);
    for (const auto& p : pairs) {
        a.push_back(attribute_text(tag_dynamic_name, qdstxt(p.name, -1)));
        a.push_back(p.is_integer ? attribute_int32(tag_value, p.integer) : attribute_text(tag_value, p.text));
    }
    output_call(definition, method_spanning_header, a);
}

void table_end_columns(void* definition) { output_call(definition, method_end_columns, {}); }

int table_column_format(void* definition, TextHandle column, int decimals, int width, double spread)
{
    OutputAttribute a[] = {attribute_text(tag_format_column, column), attribute_int32(tag_decimals, decimals),
                           attribute_int32(tag_width, width), attribute_double(tag_spread, spread)};
    // Spread is the last entry, so a span of 3 drops it when it is not positive. The unchecked
    // call keeps a refused format from ending the run through output_check.
    int result = output_call_unchecked(definition, method_column_format, std::span<OutputAttribute>(a, spread > 0.0 ? 4 : 3));
    if (result < 0) xprrlog(0, result);  // the table goes on with the format it has
    return result;
}

TextHandle table_label(void* definition)
{
    // The null text is a placeholder that the class's attribute routine is to replace with the
    // label's handle.
    OutputAttribute a[] = {attribute_text(tag_label, nullptr)};
    output_check(output_read_attributes(definition, a));
    return a[0].value.pointer;
}

// Joins the definition to a template and its dynamic values and returns the published object,
// which table_finish later needs.
void* table_publish(void* manager, void* definition, const char* template_path, std::span<const TableDynamic> dynamics,
                    TextHandle contents_label, int row_count)
{
    void* published = nullptr;
    std::vector<OutputAttribute> a;
    a.reserve(6 + dynamics.size() * 2);
    // The slot for the new object and the definition share both tag and type, so their position is
    // all that tells them apart; keep the slot first.
    a.push_back(attribute_out(tag_untagged, &published));
    a.push_back(attribute_object(tag_untagged, definition));
    a.push_back(attribute_text(tag_template, qdstxt(template_path, -1)));
    for (const auto& d : dynamics) {
        a.push_back(attribute_text(tag_dynamic_name, qdstxt(d.name, -1)));
        // The dynamic's type picks which of its fields is read; a type other than the three listed
        // is sent as a text handle.
        switch (d.type) {
        case attr_double: a.push_back(attribute_double(tag_value, d.number)); break;
        case attr_flag: a.push_back(attribute_flag(tag_value, d.integer)); break;
        case attr_int32: a.push_back(attribute_int32(tag_value, d.integer)); break;
        default: a.push_back(attribute_text(tag_value, d.text)); break;
        }
    }
    if (row_count >= 0) a.push_back(attribute_int32(tag_row_count, row_count));
    a.push_back(attribute_text(tag_contents_label, contents_label));
    // The result is dropped, so a failure shows to the caller only in the returned pointer, which
    // stays null unless the host filled the slot.
    output_call_unchecked(manager, method_publish, a);
    return published;
}

void table_emit_row(void* definition, double spread)
{
    OutputAttribute a[] = {attribute_double(tag_spread, spread)};
    // Without a positive spread the span is empty, and the row goes out with no attributes.
    output_call(definition, method_emit_row, std::span<OutputAttribute>(a, spread > 0.0 ? 1 : 0));
}

void table_end_rows(void* definition)
{
    OutputAttribute a[] = {attribute_int32(tag_rows_ended, 1)};
    output_call(definition, method_end_rows, a);
}

void table_finish(void* manager, void* published, TextHandle footnote)
{
    OutputAttribute a[] = {attribute_object(tag_untagged, published), attribute_text(tag_footnote, footnote)};
    // The footnote is second so that a span of 1 omits it when there is none.
    output_call(manager, method_finish, std::span<OutputAttribute>(a, footnote != nullptr ? 2 : 1));
}

void* factoid_create(void* instance, const char* template_path, TextHandle name, TextHandle label, int contents)
{
    void* factoid = nullptr;
    OutputAttribute a[] = {attribute_literal(tag_family, "qds"),
                           attribute_literal(tag_kind, "factoid"),
                           attribute_out(tag_created, &factoid),
                           attribute_text(tag_template, qdstxt(template_path, -1)),
                           attribute_int32(tag_index, -1),
                           attribute_text(tag_name, name),
                           attribute_text(tag_label, label),
                           attribute_text(tag_alternate_label, label),
                           attribute_flag(tag_factoid_in_contents, contents)};
    output_call(instance, method_create, a);
    return factoid;
}

void factoid_pair(void* factoid, TextHandle label, double value, bool right_hand, bool unit_free, double spread)
{
    // Exactly large enough: a right-hand, unit-free pair with a spread fills all 7 entries, so
    // another property needs a larger array.
    OutputAttribute a[7];
    int n = 0;
    // the right-hand pair of a row carries 376 = 2 in front; a unit-free one 338 = 1 at the end
    if (right_hand) a[n++] = attribute_int32(tag_pair_side, 2);
    a[n++] = attribute_text(tag_label, label);
    a[n++] = attribute_double(tag_value, value);
    a[n++] = attribute_int32(tag_width, 10);
    a[n++] = attribute_int32(tag_decimals, 99);
    if (unit_free) a[n++] = attribute_int32(tag_unit_free, 1);
    if (spread > 0.0) a[n++] = attribute_double(tag_spread, spread);
    output_call(factoid, method_add_pair, std::span<OutputAttribute>(a, static_cast<std::size_t>(n)));
}

void factoid_end(void* factoid)
{
    // Rows are ended before the object is closed, since the call needs the factoid still open. A
    // failure here goes through output_check, unlike one from the close.
    output_call(factoid, method_end_rows, {});
    output_close(factoid);
}

// Opens a section from the properties the spec sets, at most 10 entries. With checked false a
// failure is neither logged nor passed to xexit and shows as a null return.
void* section_open(void* manager, const SectionSpec& s, bool checked)
{
    void* section = nullptr;
    OutputAttribute a[12];
    int n = 0;
    a[n++] = attribute_out(tag_created, &section);
    if (s.name != nullptr) a[n++] = attribute_text(tag_name, s.name);
    if (s.name_width >= 0) a[n++] = attribute_int32(tag_length, s.name_width);
    if (s.kind != nullptr) a[n++] = attribute_text(tag_section_kind, s.kind);
    if (s.format_name != nullptr) {
        a[n++] = attribute_text(tag_format_name, s.format_name);
        a[n++] = attribute_int32(tag_decimals, s.format_decimals);
        a[n++] = attribute_int32(tag_width, s.format_width);
    }
    // A separate flag decides this, so an ordinal of 0 or below can be sent too.
    if (s.has_ordinal) a[n++] = attribute_double(tag_section_ordinal, s.ordinal);
    a[n++] = attribute_text(tag_label, s.label);
    if (s.in_contents) a[n++] = attribute_flag(tag_section_in_contents, 1);
    std::span<OutputAttribute> entries(a, static_cast<std::size_t>(n));
    int result =
        checked ? output_call(manager, method_open_section, entries) : output_call_unchecked(manager, method_open_section, entries);
    // A failed call gives null even if the slot was written. section_close ignores null, so
    // callers can pair the two without a test.
    return result < 0 ? nullptr : section;
}

void section_close(void* section)
{
    if (section != nullptr) output_close(section);
}

void heading_line_set(void* manager, int line, TextHandle text, bool first_line, bool byte_99, bool checked)
{
    // A first line with the heading byte fills all 6 entries, so a further one needs a larger
    // array.
    OutputAttribute a[6];
    int n = 0;
    a[n++] = attribute_unset();  // the host's own first entry, counted
    a[n++] = attribute_int32(tag_heading_line, line);
    a[n++] = attribute_int32(tag_index, -1);
    a[n++] = attribute_text(tag_heading_text, text);
    if (first_line) a[n++] = attribute_flag(tag_first_heading, 1);
    if (byte_99) a[n++] = attribute_byte(tag_heading_byte, 99);
    std::span<OutputAttribute> entries(a, static_cast<std::size_t>(n));
    if (checked) output_call(manager, method_heading_line, entries);
    else output_call_unchecked(manager, method_heading_line, entries);
}

void heading_lines_drop(void* manager, int from_line, bool checked)
{
    // Uses the same host method as heading_line_set, again behind an unset first entry; the drop
    // tag in place of a line and text is what makes it a removal.
    OutputAttribute a[] = {attribute_unset(), attribute_int32(tag_heading_drop, from_line)};
    if (checked) output_call(manager, method_heading_line, a);
    else output_call_unchecked(manager, method_heading_line, a);
}

void report_block_new(void* manager) { output_call(manager, method_new_report_block, {}); }

}  // namespace qel
