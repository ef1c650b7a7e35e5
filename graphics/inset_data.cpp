// INSET DATA=: label/value rows of a data set, for the current BY group, analysis
// variable and cell. The reader of each data set is set up once per run and kept, so a
// plot of many panels does not make a getter per panel.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "common/connection.h"
#include "common/scales.h"
#include "common/textnum.h"
#include "graphics/element_tools.h"
#include "graphics/graphics.h"
#include "host/data.h"
#include "host/host.h"
#include "records/cells.h"
#include "records/context.h"
#include "records/plots.h"
#include "records/records.h"
#include "records/statements.h"
#include "capability_slots.h"

namespace qel {

namespace {

// Turns observations of a data set into label and value rows for an inset. uniidat gathers the
// matching rows of one panel into the box's list, while data_reader, data_rewind and data_next
// offer the same steps to a caller that wants one row at a time. Either way the order is
// reader_of, rewind_group, then next_observation until it returns 0. Readers hang on
// context->inset_readers; a getter writes straight into its reader's buffers, so a reader must not
// move and its texts last only until the next read.
constexpr int slot_data = slot::inset::data;
constexpr int slot_format = slot::inset::format;
constexpr int text_capacity = 256;

// One INSET DATA= data set's reader and the buffers its getter fills.
struct InsetDataReader {
    DataSet* data;
    const ClassDescriptor* classes;  // the plot's CLASS grouping the reader was set up for
    InsetDataReader* next;
    // Holds whatever open_reader returned. A nonzero value goes back to later panels without a
    // second try, so the setup messages are not repeated for them.
    int result;  // 0 usable, 1008 not
    ValueGetter* getter;
    std::uint8_t numeric_value;
    // Zero when _VAR_ is absent or not character; rows then apply whichever analysis variable is
    // current.
    std::uint8_t use_var;
    VariableInfo value_format;  // the _VALUE_ variable's format
    std::uint8_t value_has_format;
    int class_count;
    // Set to 1 for a CLASS variable that the data set has. One that it lacks puts no restriction
    // on the rows.
    std::uint8_t class_present[2];
    int class_lengths[2];
    char* class_texts[2];
    // The text buffers are blank padded and not null terminated, so they are read with a length
    // and trimmed.
    char label[text_capacity];
    char value_text[text_capacity];
    double value;
    char var[32];
};

// Returns the variable's number, or 0 if it is not there. Callers must test the number before they
// use info.
int find(DataSet* data, const char* name, VariableInfo** info)
{
    std::int32_t number = 0;
    if (xvfind(data, name, -1, &number, 0) != 0 || number <= 0) return 0;
    if (xvname(data, number, info) != 0 || *info == nullptr) return 0;
    return number;
}

MessageText name_text(const VariableNameRecord& n) { return {n.text, n.length}; }

// Sets up the reader: the variables, their checks and the getter.
int open_reader(ProcedureContext* context, InsetDataReader* reader)
{
    DataSet* data = reader->data;
    const PlotRequest* r = context->current_request;
    xopnt(data);
    // Missing BY variables only produce notes; the setup carries on with those the data set has.
    if (context->by_count > 0) {
        const int missing = xbylist(context->input, data);
        if (missing > 0) {
            xpmlog(msg::either(missing == 1, msg::speclimits::inset_data_data_set, msg::speclimits::inset_data_data_set_lacks));
            xpmlog(msg::speclimits::rows_read_values);
        }
    }
    VariableInfo* label = nullptr;
    VariableInfo* value = nullptr;
    VariableInfo* var = nullptr;
    const int label_number = find(data, "_LABEL_", &label);
    if (label_number == 0) {
        xpmlog(msg::speclimits::variable_missing_inset_data, MessageText{"_LABEL_", 7});
        return return_code::option_error;
    }
    if (label->type != variable_character) {
        xpmlog(msg::speclimits::variable_label_inset_data);
        return return_code::option_error;
    }
    const int value_number = find(data, "_VALUE_", &value);
    if (value_number == 0) {
        xpmlog(msg::speclimits::variable_missing_inset_data, MessageText{"_VALUE_", 7});
        return return_code::option_error;
    }
    // Decides which buffer the getter fills, value or value_text, and which branch value_of takes.
    reader->numeric_value = value->type == variable_numeric;
    reader->value_format = *value;
    // A format flag without a width or a name does not count, and the value is then written as a
    // general number.
    reader->value_has_format = value->has_format && (value->format_width > 0 || value->format_name_length > 0);
    int var_number = find(data, "_VAR_", &var);
    if (var_number != 0 && var->type != variable_character) {
        xpmlog(msg::speclimits::variable_var_inset_data);
        // A _VAR_ of the wrong type is treated as absent instead of failing the whole inset.
        var_number = 0;
    } else if (var_number == 0 && r->variables >= 2 && inset::once(context, inset::once_var_missing)) {
        // Worth a note only with two or more analysis variables, since the same rows then show up
        // for each of them.
        xpmlog(msg::cells::inset_data_data_set_no);
    }
    reader->use_var = var_number != 0;
    const ClassDescriptor* d = r->class_descriptor;
    reader->class_count = d != nullptr ? d->variable_count : 0;
    int class_numbers[2] = {0, 0};
    for (int k = 0; k < reader->class_count && k < 2; ++k) {
        VariableInfo* info = nullptr;
        const VariableNameRecord& n = d->names[k];
        char name[33];
        // Names carry a length, so at most 32 characters are copied and the terminator is added
        // for the lookup.
        const int length = std::clamp<int>(n.length, 0, 32);
        std::memcpy(name, n.text, static_cast<std::size_t>(length));
        name[length] = '\0';
        class_numbers[k] = find(data, name, &info);
        if (class_numbers[k] == 0) {
            if (inset::once(context, k == 0 ? inset::once_class_first : inset::once_class_second))
                xpmlog(msg::cells::inset_data_data_set, name_text(n), name_text(n));
            // Not an error: the reader stays usable and this variable is left out of the matching.
            continue;
        }
        reader->class_present[k] = 1;
        // The format width comes first, then the length of a character variable, then 12 for a
        // numeric one. A character variable of length 8 without a format width gets 8.
        reader->class_lengths[k] =
            std::clamp<int>(info->format_width > 0 ? info->format_width : (info->type == variable_character ? info->length : 12), 1, 32767);
        reader->class_texts[k] = static_cast<char*>(inset::allocate(context, static_cast<std::size_t>(reader->class_lengths[k])));
        if (reader->class_texts[k] == nullptr) return return_code::memory_shortage;
    }
    xvsele(data);
    // Must agree with the number of xvgetd calls below: label and value, plus one for _VAR_ and
    // one for each CLASS variable found. With _VAR_ and one CLASS variable that is 4.
    const int values = 2 + reader->use_var + reader->class_present[0] + reader->class_present[1];
    if (xvgeti(data, values, &reader->getter) != 0 || reader->getter == nullptr) return return_code::option_error;
    bool failed = xvgetd(reader->getter, label_number, get_mode_raw, text_capacity - 1, reader->label) != 0;
    // Once a call has failed, the short circuit skips the remaining ones.
    if (reader->numeric_value) failed = failed || xvgetd(reader->getter, value_number, get_mode_double, 8, &reader->value) != 0;
    else failed = failed || xvgetd(reader->getter, value_number, get_mode_raw, text_capacity - 1, reader->value_text) != 0;
    if (reader->use_var) failed = failed || xvgetd(reader->getter, var_number, get_mode_raw, 32, reader->var) != 0;
    for (int k = 0; k < 2; ++k)
        if (reader->class_present[k])
            failed = failed ||
                     xvgetd(reader->getter, class_numbers[k], get_mode_formatted, reader->class_lengths[k], reader->class_texts[k]) != 0;
    if (failed) return return_code::option_error;
    xvgete(reader->getter);
    return 0;
}

// Looks up by data set and class descriptor together, because the CLASS variables and buffer
// lengths depend on the descriptor. Null means only that memory ran out; a reader whose setup
// failed is still returned, so callers must check its result as well.
InsetDataReader* reader_of(ProcedureContext* context, DataSet* data)
{
    for (auto* reader = static_cast<InsetDataReader*>(context->inset_readers); reader != nullptr; reader = reader->next)
        if (reader->data == data && reader->classes == context->current_request->class_descriptor) return reader;
    MemoryPool* pool = context->run_pool;
    auto* reader = pool != nullptr
                       ? static_cast<InsetDataReader*>(vmalcp_handler(pool, sizeof(InsetDataReader), module_request | pool_zero_fill))
                       : nullptr;
    if (reader == nullptr) {
        xmemmsg(sizeof(InsetDataReader));
        return nullptr;
    }
    // open_reader sets class_present only for variables it finds and relies on zeros elsewhere.
    std::memset(reader, 0, sizeof *reader);
    reader->data = data;
    reader->classes = context->current_request->class_descriptor;
    reader->next = static_cast<InsetDataReader*>(context->inset_readers);
    // Linked in before it is opened, so that a failed reader is found again too.
    context->inset_readers = reader;
    // the buffers of a run pool stay for the run; the CLASS buffers come from the pool too
    MemoryPool* by_pool = context->by_pool;
    // Clearing the BY pool for the time of the setup sends the CLASS buffers to the run pool. From
    // the BY pool they would not last as long as the reader that points to them.
    context->by_pool = nullptr;
    reader->result = open_reader(context, reader);
    // Has to be put back whether or not the setup worked, as later allocations depend on it.
    context->by_pool = by_pool;
    return reader;
}

// A text with leading and trailing blanks off.
void trimmed(const char* text, int length, const char** start, int* n)
{
    int lead = 0;
    while (lead < length && text[lead] == ' ') ++lead;
    *start = text + lead;
    *n = trimmed_length(text + lead, length - lead);
}

// Blanks on both sides are ignored but case counts: a right-aligned 1 in a field of 12 matches a
// plain 1, while Low does not match LOW.
bool same_level(const char* a, int a_length, const char* b, int b_length)
{
    const char *sa = nullptr, *sb = nullptr;
    int na = 0, nb = 0;
    trimmed(a, a_length, &sa, &na);
    trimmed(b, b_length, &sb, &nb);
    return na == nb && std::memcmp(sa, sb, static_cast<std::size_t>(na)) == 0;
}

// Unlike same_level, this ignores case and drops trailing blanks only.
bool same_name(const char* a, int a_length, const char* b, int b_length)
{
    a_length = trimmed_length(a, a_length);
    b_length = trimmed_length(b, b_length);
    if (a_length != b_length) return false;
    for (int i = 0; i < a_length; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Writes the value left aligned into the row's 24 characters. A format on the INSET statement wins
// over the variable's own, and without either the number is written in general form.
void value_of(const InsetDataReader* reader, const InsetBox* box, InsetEntry* row)
{
    char field[text_capacity];
    std::memset(field, ' ', sizeof field);
    int length = 0;
    const char* text = field;
    if (!reader->numeric_value) {
        text = reader->value_text;
        length = trimmed_length(text, text_capacity - 1);
    } else {
        const StatementNode* s = box->statement;
        const FormatValue* given_format = given(s, slot_format) ? static_cast<const FormatValue*>(s->options[slot_format].ptr) : nullptr;
        if (given_format != nullptr || reader->value_has_format) {
            // The upper limit of 200 keeps the formatted text within field.
            const int width = std::clamp<int>(given_format != nullptr ? given_format->width : reader->value_format.format_width, 1, 200);
            const int decimals =
                std::clamp<int>(given_format != nullptr ? given_format->decimals : reader->value_format.format_decimals, 0, 31);
            const std::int32_t word = given_format != nullptr ? given_format->format_word : reader->value_format.format_word;
            xfxpn(reader->value, width, decimals, word, field);
            length = width;
        } else {
            // If no length comes back, the first 8 characters of the field are taken; the field
            // was blanked beforehand, so unused positions trim away.
            length = std::clamp(general_number(reader->value, field, -8, -12), 0, 40);
            if (length == 0) length = 8;
        }
    }
    const char* start = nullptr;
    int n = 0;
    trimmed(text, length, &start, &n);
    // Longer values lose their end: a text of 30 characters keeps its first 24.
    n = std::min(n, 24);
    std::memset(row->value, ' ', 24);
    std::memcpy(row->value, start, static_cast<std::size_t>(n));
    row->value_length = n;
}

}  // namespace

namespace {

// Puts the data set at the start of the current BY group: 0, or 108.
int rewind_group(ProcedureContext* context, DataSet* data)
{
    // Without BY processing there is no group to find, so reading starts again from the top.
    if (context->by_count <= 0) {
        xbyrwnd(data, 70);
        return 0;
    }
    const int rc = xbysync(context->input, data);
    if (rc == 0) return 0;
    // The messages are limited by inset::once, but the error code is returned on every failure, so
    // the caller still gets no rows for this group.
    if (inset::once(context, inset::once_by_sync)) {
        xpmlog(msg::speclimits::current_group_could_not);
        char line[256];
        int length = 0;
        xbyline(context->input, line, static_cast<int>(sizeof line), &length);
        xpmlog(msg::capab::inset_data_rows_not, MessageText{line, std::clamp(length, 0, static_cast<int>(sizeof line))});
        if (rc == 2) xpmlog(msg::speclimits::inset_data_data_set_not);
    }
    return return_code::data_error;
}

// The next observation of the group that applies to the current variable and the levels:
// 1 with its label and value in `row`, 0 at the end.
int next_observation(ProcedureContext* context, InsetDataReader* reader, const InsetBox* box, const char* const levels[2],
                     const int level_lengths[2], InsetEntry* row)
{
    const VariableNameRecord& current = context->variable_names[binning_variable(context)];
    ReadRequest read{reader->data, 0x48, read_operation_next, 0};
    for (;;) {
        const int status = xybyget(&read);
        if (status != 0) {
            // After a failed read the status goes to xofprc and the rows end here; the caller sees
            // the same 0 as at the normal end.
            xofprc(&read, status, 1);
            return 0;
        }
        if (read.observation == 0) return 0;
        // Blanked before the getter runs, so that nothing of the previous observation is left
        // behind a shorter text.
        std::memset(reader->label, ' ', sizeof reader->label);
        std::memset(reader->value_text, ' ', sizeof reader->value_text);
        std::memset(reader->var, ' ', sizeof reader->var);
        xyvget(reader->getter, 0);
        // Skipped rows do not end the search; the loop goes on to the next observation.
        if (reader->use_var && !same_name(reader->var, 32, current.text, current.length)) continue;
        bool other = false;
        // A level is compared only when the data set has the variable and the caller gave a text;
        // a null level lets any row through.
        for (int k = 0; k < 2; ++k)
            if (reader->class_present[k] && levels[k] != nullptr &&
                !same_level(reader->class_texts[k], reader->class_lengths[k], levels[k], level_lengths[k]))
                other = true;
        if (other) continue;
        std::memset(row->label, ' ', 24);
        // Only trailing blanks come off, so an indented label keeps its indent, and at most 24
        // characters are kept.
        const int label_length = std::min(trimmed_length(reader->label, text_capacity - 1), 24);
        std::memcpy(row->label, reader->label, static_cast<std::size_t>(label_length));
        row->label_length = label_length;
        value_of(reader, box, row);
        return 1;
    }
}

}  // namespace

// Appends to the box's list, so *tail must be its last row, or null when the list is empty. No
// matching row is still a success and returns 0. If memory runs out, the rows already linked stay
// in the box.
int uniidat(ProcedureContext* context, ClassCell* cell, int panel, InsetBox* box, InsetEntry** tail)
{
    const StatementNode* s = box->statement;
    if (!given(s, slot_data) || s->options[slot_data].handle == nullptr) return return_code::option_error;
    InsetDataReader* reader = reader_of(context, static_cast<DataSet*>(s->options[slot_data].handle));
    if (reader == nullptr) return return_code::memory_shortage;
    if (reader->result != 0) return reader->result;
    if (const int rc = rewind_group(context, reader->data); rc != 0) return rc;
    // the levels this panel's rows must carry
    const PlotRequest* r = context->current_request;
    const ClassDescriptor* d = r->class_descriptor;
    const char* levels[2] = {nullptr, nullptr};
    int level_lengths[2] = {0, 0};
    // With one CLASS variable the cell's own text is the level to match.
    if (cell != nullptr && reader->class_count == 1) {
        levels[0] = cell->text;
        level_lengths[0] = cell->text_length;
    } else if (cell != nullptr && reader->class_count == 2) {
        // With two, the first level is the matrix row picked by panel and the second is the cell.
        // A panel outside the matrix leaves the first level null, so it is not compared. The
        // descriptor cannot be null here, as the class count was taken from it.
        if (d->row_labels != nullptr && panel >= 0 && panel < d->matrix_rows) {
            levels[0] = d->row_labels[panel].text;
            level_lengths[0] = d->row_labels[panel].length;
        }
        levels[1] = cell->text;
        level_lengths[1] = cell->text_length;
    }
    InsetEntry found{};
    while (next_observation(context, reader, box, levels, level_lengths, &found) == 1) {
        auto* row = static_cast<InsetEntry*>(inset::allocate(context, sizeof(InsetEntry)));
        if (row == nullptr) return return_code::memory_shortage;
        std::memcpy(row->label, found.label, 24);
        row->label_length = found.label_length;
        std::memcpy(row->value, found.value, 24);
        row->value_length = found.value_length;
        if (*tail != nullptr) (*tail)->next = row;
        else box->rows = row;
        *tail = row;
        // Kept in step with the list, one for each row linked.
        ++box->row_count;
    }
    return 0;
}

namespace inset {

// Gives out an opaque pointer for data_rewind and data_next, or null with a nonzero code. The
// reader stays on the context's list, so the caller must not free it.
int data_reader(ProcedureContext* context, const InsetBox* box, void** reader_out)
{
    *reader_out = nullptr;
    const StatementNode* s = box->statement;
    if (!given(s, slot_data) || s->options[slot_data].handle == nullptr) return return_code::option_error;
    InsetDataReader* reader = reader_of(context, static_cast<DataSet*>(s->options[slot_data].handle));
    if (reader == nullptr) return return_code::memory_shortage;
    if (reader->result != 0) return reader->result;
    *reader_out = reader;
    return 0;
}

// Needed before the first data_next of each panel, because panels that share a reader also share
// its read position.
int data_rewind(ProcedureContext* context, void* reader) { return rewind_group(context, static_cast<InsetDataReader*>(reader)->data); }

// Returns 1 with the label and value written to the caller's row, or 0 at the end. Nothing is
// allocated or linked, so the same row can be used again for the next call.
int data_next(ProcedureContext* context, void* reader, const InsetBox* box, const char* const levels[2], const int level_lengths[2],
              InsetEntry* row)
{
    return next_observation(context, static_cast<InsetDataReader*>(reader), box, levels, level_lengths, row);
}

}  // namespace inset

}  // namespace qel
