// The OUTINTERVALS= data sets: their layout, made once per step for each INTERVALS
// statement that names one, and the observations of one method and cell.
#include <cstring>
#include <string>

#include "capability/capability.h"
#include "common/connection.h"
#include "common/textnum.h"
#include "records/outvars.h"
#include "records/statements.h"

namespace qel {

namespace {

// Prepares one output data set for each INTERVALS statement that names one. A first pass counts
// the statements, then a zero-filled array gets one element per statement, and a second pass has
// capoiva define the variables and tie them to that element's observation fields. The interval
// driver later finds the element by the same ordinal, fills the fields and writes through the
// putter, so the array must stay in place while the putters are in use.
constexpr int int_outintervals = 7;

// a variable's label: a message of the capab catalog
int define(ValuePutter* putter, const char* name, MessageNumber<431> label, int type, int length, void* buffer)
{
    return define_own_variable(putter, name, static_cast<int>(std::strlen(name)), label_text(label), type, length, buffer);
}

}  // namespace

ValuePutter* capoiva(CapabilityContext* capability, int ordinal)
{
    ProcedureContext* context = capability->procedure;
    const StatementNode* s = capability->procedure->statements;
    // Starting at -1 makes the ordinal zero-based: ordinal 1 stops at the second INT statement,
    // whether or not the first names a data set.
    int i = -1;
    for (s = s->next; s; s = s->next)
        if (starts_with(s, "INT") && ++i == ordinal) break;
    if (s == nullptr) return nullptr;
    auto* data_set = static_cast<DataSet*>(s->options[int_outintervals].handle);
    if (data_set == nullptr) return nullptr;
    // This refers into the array, so interval_outputs must be set before the call.
    IntervalObservation& o = capability->interval_outputs[ordinal].observation;

    ClassDescriptor* main = &context->class_descriptors[0];
    const int classes = context->class_descriptor_count > 0 ? main->variable_count : 0;
    ValuePutter* putter = nullptr;
    // The 8 is the number of rows in own[] below and must change with it; two BY variables and one
    // CLASS variable give 11.
    if (xvputi(data_set, context->by_count + classes + 8, 32, &putter) != 0 || putter == nullptr) return nullptr;
    if (context->by_count > 0 && xvputcv(putter, context->input, context->by_numbers, context->by_count, 0) != 0) return nullptr;
    for (int level = 0; level < classes; ++level)
        if (define_class_variable(context, putter, main, level) != 0) return nullptr;
    // the analysis variables' longest name covers every name the statement can list
    const int name_length = min(max(8, context->longest_name), static_cast<int>(sizeof context->current_name.text));
    // Each row pairs a variable with the address its value comes from. _VAR_ uses the context's
    // current-name buffer, the others this statement's observation.
    struct Own {
        const char* name;
        MessageNumber<431> label;
        int type, length;
        void* field;
    } own[] = {{"_VAR_", msg::capab::analysis_variable, variable_character, name_length, context->current_name.text},
               {"_TYPE_", msg::capab::type_interval, variable_character, 8, o.type},
               {"_METHOD_", msg::capab::interval_method, variable_numeric, 8, &o.method},
               {"_ALPHA_", msg::capab::alpha_interval, variable_numeric, 8, &o.alpha},
               {"_K_", msg::capab::number_future_observations, variable_numeric, 8, &o.k},
               {"_P_", msg::capab::proportion_population, variable_numeric, 8, &o.p},
               {"_LOWER_", msg::capab::lower_limit, variable_numeric, 8, &o.lower},
               {"_UPPER_", msg::capab::upper_limit, variable_numeric, 8, &o.upper}};
    for (const Own& v : own)
        if (define(putter, v.name, v.label, v.type, v.length, v.field) != 0) return nullptr;
    describe_data_set(data_set, label_text(msg::capab::interval_data_set_type), label_text(msg::capab::statistical_intervals));
    if (xvpute(putter) != 0) return nullptr;
    return putter;
}

// Returns 1 only when the array cannot be allocated; with no OUTINTERVALS= at all it returns 0 and
// leaves interval_outputs untouched.
int capxvpi_intervals(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    int count = 0;
    bool any = false;
    for (const StatementNode* s = context->statements->next; s; s = s->next) {
        if (!starts_with(s, "INT")) continue;
        ++count;
        any = any || given(s, int_outintervals);
    }
    if (!any) return 0;
    // Statements without a data set get an element too: if only the third of three names one, its
    // putter goes into outputs[2] and the others stay null.
    const std::size_t bytes = sizeof(IntervalOutput) * static_cast<std::size_t>(count);
    auto* outputs = static_cast<IntervalOutput*>(vmalcp_handler(capability->pools[0], bytes, module_request | pool_zero_fill));
    if (outputs == nullptr) {
        xmemmsg(bytes);
        return 1;
    }
    // Set before the loop because capoiva reaches the observation through this pointer.
    capability->interval_outputs = outputs;
    int ordinal = 0;
    for (const StatementNode* s = context->statements->next; s; s = s->next) {
        if (!starts_with(s, "INT")) continue;
        // without a putter the statement's observations are not written; the step goes on
        if (given(s, int_outintervals)) outputs[ordinal].putter = capoiva(capability, ordinal);
        ++ordinal;
    }
    return 0;
}

}  // namespace qel
