// The OUTTABLE= data set: one observation per analysis variable and CLASS cell with the
// cell's univariate statistics (uniotab) followed, when specification limits exist, by the
// eleven capability variables (capotab). Every statistic is bound to its slot of the copy
// of the current cell's capability vector, which the per-cell computation refreshes before
// it writes the observation (a variable without statistics then carries missing values).
#include <cstring>
#include <string>

#include "capability/capability.h"
#include "common/connection.h"
#include "driver/context.h"
#include "common/textnum.h"
#include "driver/outvars.h"
#include "capability_slots.h"

namespace qel {

ValuePutter* uniotab(ProcedureContext* context, int reserve);
ValuePutter* capotab(CapabilityContext* capability);

namespace {

constexpr int label_catalog = 431;
constexpr int proc_outtable_slot = slot::proc::outtable;
constexpr int label_length = 40;

struct TableVariable {
    const char* name;
    int label;  // message of the label catalog
    int slot;   // position in the capability vector
};

// The univariate statistics, in data set order.
constexpr TableVariable univariate_variables[] = {
    {"_NOBS_", 404, 13}, {"_NMISS_", 406, 12}, {"_SUMWGT_", 410, 6},  {"_SUM_", 412, 7},     {"_MEAN_", 414, 1},  {"_STD_", 416, 2},
    {"_VARI_", 418, 8},  {"_SKEW_", 420, 3},   {"_KURT_", 422, 9},    {"_MIN_", 424, 24},    {"_P1_", 426, 23},   {"_P5_", 428, 22},
    {"_P10_", 430, 21},  {"_Q1_", 432, 20},    {"_MEDIAN_", 434, 19}, {"_Q3_", 436, 18},     {"_P90_", 438, 17},  {"_P95_", 440, 16},
    {"_P99_", 442, 15},  {"_MAX_", 444, 14},   {"_RANGE_", 446, 25},  {"_QRANGE_", 448, 26}, {"_MODE_", 450, 27}, {"_SGNRNK_", 452, 30},
};

// The capability statistics appended when specification limits exist.
constexpr TableVariable capability_variables[] = {
    {"_LSL_", 103, capslot::lsl}, {"_PCTLSS_", 458, capslot::pctlss}, {"_TARGET_", 107, capslot::target},
    {"_USL_", 105, capslot::usl}, {"_PCTGTR_", 462, capslot::pctgtr}, {"_CPL_", 464, capslot::cpl},
    {"_CPU_", 466, capslot::cpu}, {"_CPK_", 468, capslot::cpk},       {"_CP_", 470, capslot::cp},
    {"_K_", 472, capslot::k},     {"_CPM_", 474, capslot::cpm},
};

std::string catalog_text(int number) { return label_text(label_catalog, number); }

// A variable of the module's own, bound to `buffer`.
int define(ValuePutter* putter, const char* name, int label, int type, int length, void* buffer)
{
    return define_own_variable(putter, name, static_cast<int>(std::strlen(name)), catalog_text(label), type, length, buffer);
}

}  // namespace

ValuePutter* uniotab(ProcedureContext* context, int reserve)
{
    auto* data_set = static_cast<DataSet*>(context->statements->options[proc_outtable_slot].handle);
    if (data_set == nullptr) return nullptr;

    describe_data_set(data_set, catalog_text(905), catalog_text(906));

    bool labelled = false;
    for (int v = 0; v < context->variable_count && !labelled; ++v)
        labelled = context->variable_labels && context->variable_labels[v].length > 0;
    ClassDescriptor* main = &context->class_descriptors[0];
    const int classes = main->variable_count;
    const int total = 25 + context->by_count + classes + (labelled ? 1 : 0) + 11 * reserve;

    ValuePutter* putter = nullptr;
    if (xvputi(data_set, total, 32, &putter) != 0 || putter == nullptr) return nullptr;
    if (context->by_count > 0 && xvputcv(putter, context->input, context->by_numbers, context->by_count, 0) != 0) return nullptr;
    for (int level = 0; level < classes; ++level)
        if (define_class_variable(context, putter, main, level) != 0) return nullptr;
    const int name_length = min(max(8, context->longest_name), static_cast<int>(sizeof context->current_name.text));
    if (define(putter, "_VAR_", 36, variable_character, name_length, context->current_name.text) != 0) return nullptr;
    if (labelled && define(putter, "_LABEL_", 402, variable_character, label_length, context->current_label.text) != 0) return nullptr;
    double* results = context->capability->results;
    for (const TableVariable& t : univariate_variables)
        if (define(putter, t.name, t.label, variable_numeric, 8, &results[t.slot]) != 0) return nullptr;
    return putter;
}

ValuePutter* capotab(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    const int s = capability->spec_given || context->class_descriptors[0].spec_data_set != nullptr ? 1 : 0;
    ValuePutter* putter = uniotab(context, s);
    if (putter == nullptr) return nullptr;
    if (s == 1)
        for (const TableVariable& t : capability_variables)
            if (define(putter, t.name, t.label, variable_numeric, 8, &capability->results[t.slot]) != 0) return nullptr;
    if (xvpute(putter) != 0) return nullptr;
    return putter;
}

}  // namespace qel
