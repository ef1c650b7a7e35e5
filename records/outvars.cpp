/*
 * Lays out output data sets through the host's putter. Variables are bound to buffers by address,
 * so the caller changes those buffers and then calls write_observation, which gathers their
 * current values and writes one row.
 */
#include "records/outvars.h"

#include "common/textnum.h"
#include "records/context.h"

namespace qel {

int define_class_variable(ProcedureContext* context, ValuePutter* putter, ClassDescriptor* d, int level)
{
    VariableInfo* input = nullptr;
    if (xvname(context->input, d->variable_numbers[level], &input) != 0 || input == nullptr) return 1;
    VariableInfo info = *input;
    // Works on a copy, so clearing the number leaves the host's input description untouched.
    info.number = 0;
    if (d->types[level] != variable_character) return xvputd(putter, &info, 0, &d->current_values[level], 8, 0, 0);
    TextField& field = d->level_formatted[level];
    if (field.text == nullptr) return 1;
    // The shorter of the field's capacity and the input length is used, so the host is never given
    // more than the field holds.
    return xvputd(putter, &info, 0, field.text, min(field.capacity, input->length), 0, 0);
}

int write_observation(ValuePutter* putter)
{
    // this host's putters have no writer routine of their own
    xyvput(putter, 0);
    DataSet* data_set = putter->data_set;
    DataSetCursor cursor{};
    cursor.data_set = data_set;
    cursor.mode = cursor_mode_write;
    const int status = data_set->routines && data_set->routines->write ? data_set->routines->write(&cursor) : 0;
    // A report flag on the data set leads to xofprc even when the write itself returned 0.
    if (status != 0 || (data_set->status_flags & data_set_report_write)) return xofprc(&cursor, status, 4);
    return 0;
}

std::string trimmed_field(char* field, int capacity, int length)
{
    // The length is clamped before stripping: with capacity 512, a length of 600 becomes 512 and a
    // negative one 0.
    return std::string(field, static_cast<std::size_t>(wzstrip(field, max(0, min(length, capacity)))));
}

int define_own_variable(ValuePutter* putter, const char* name, int name_length, const std::string& label, int type, int length,
                        void* buffer)
{
    VariableInfo info;
    xvnamei(&info);
    info.name = name;
    info.name_length = static_cast<std::int16_t>(name_length);
    info.label = label.c_str();
    // A label of 300 characters is passed as 256.
    info.label_length = static_cast<std::int16_t>(min(static_cast<int>(label.size()), 256));
    info.type = static_cast<std::uint8_t>(type);
    info.length = length;
    return xvputd(putter, &info, 0, buffer, length, 0, 0);
}

void describe_data_set(DataSet* data_set, const std::string& type, const std::string& label)
{
    char type_field[8];
    vzmp(type.data(), min(static_cast<int>(type.size()), 8), type_field, 8);
    xoinfo(data_set, info_set_type, type_field);
    NameRecord record{};
    record.length = static_cast<std::int16_t>(min(static_cast<int>(label.size()), 32));
    vzmp(label.data(), record.length, record.text, 32);
    xoinfo(data_set, info_set_label, &record);
}

}  // namespace qel
