// Output data sets the module lays out itself: catalog texts for labels, one variable of
// the module's own, and the data set's type and label.
#pragma once
#include <string>

#include "host/host.h"

namespace qel {

struct ProcedureContext;
struct ClassDescriptor;

// A field's text of `length` characters (a message routine's result) without its trailing
// blanks.
std::string trimmed_field(char* field, int capacity, int length);

// A catalog text without its trailing blanks.
template <class Message>
std::string label_text(Message message)
{
    char field[512];
    return trimmed_field(field, static_cast<int>(sizeof field), xpmstr(field, static_cast<int>(sizeof field), message));
}

// Defines a variable of the module's own (type 1 numeric, 2 character) bound to `buffer`.
int define_own_variable(ValuePutter* putter, const char* name, int name_length, const std::string& label, int type, int length,
                        void* buffer);

// A CLASS variable: the input variable's description bound to the grouping's current value
// of `level`.
int define_class_variable(ProcedureContext* context, ValuePutter* putter, ClassDescriptor* d, int level);

// Writes the putter's current values as one observation. The result of the host's report
// on a failed write (xofprc), 0 when the write went through.
int write_observation(ValuePutter* putter);

// Sets the data set's type (8 characters, blank-padded) and label (up to 32 characters).
void describe_data_set(DataSet* data_set, const std::string& type, const std::string& label);

}  // namespace qel
