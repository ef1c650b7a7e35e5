// The OUTTABLE= data set: one observation per analysis variable and CLASS cell with the
// cell's univariate statistics (uniotab) followed, when specification limits exist, by the
// eleven capability variables (capotab). Every statistic is bound to its slot of the copy
// of the current cell's capability vector, which the per-cell computation refreshes before
// it writes the observation (a variable without statistics then carries missing values).
#include <cctype>
#include <cstring>
#include <string>

#include "capability/capability.h"
#include "common/connection.h"
#include "common/textnum.h"
#include "records/context.h"
#include "records/outvars.h"
#include "capability_slots.h"

namespace qel {

ValuePutter* uniotab(ProcedureContext* context, int reserve);
ValuePutter* capotab(CapabilityContext* capability);

namespace {

// a variable's label: a message of the capab catalog
using Label = MessageNumber<431>;
constexpr int proc_outtable_slot = slot::proc::outtable;
constexpr int label_length = 40;

struct TableVariable {
    const char* name;
    Label label;
    int slot;  // position in the capability vector
};

// The univariate statistics, in data set order.
constexpr TableVariable univariate_variables[] = {
    {"_NOBS_", msg::capab::number_observations_404, 13},
    {"_NMISS_", msg::capab::number_missing_observations, 12},
    {"_SUMWGT_", msg::capab::sum_weights_410, 6},
    {"_SUM_", msg::capab::sum_412, 7},
    {"_MEAN_", msg::capab::mean_414, 1},
    {"_STD_", msg::capab::standard_deviation_416, 2},
    {"_VARI_", msg::capab::variance_418, 8},
    {"_SKEW_", msg::capab::skewness_420, 3},
    {"_KURT_", msg::capab::kurtosis_422, 9},
    {"_MIN_", msg::capab::minimum, 24},
    {"_P1_", msg::capab::n1st_percentile_426, 23},
    {"_P5_", msg::capab::n5th_percentile_428, 22},
    {"_P10_", msg::capab::n10th_percentile_430, 21},
    {"_Q1_", msg::capab::n25th_percentile, 20},
    {"_MEDIAN_", msg::capab::median_434, 19},
    {"_Q3_", msg::capab::n75th_percentile, 18},
    {"_P90_", msg::capab::n90th_percentile_438, 17},
    {"_P95_", msg::capab::n95th_percentile_440, 16},
    {"_P99_", msg::capab::n99th_percentile_442, 15},
    {"_MAX_", msg::capab::maximum, 14},
    {"_RANGE_", msg::capab::range_446, 25},
    {"_QRANGE_", msg::capab::interquartile_range_448, 26},
    {"_MODE_", msg::capab::mode_450, 27},
    {"_SGNRNK_", msg::capab::signed_rank_statistic_452, 30},
};

// The capability statistics appended when specification limits exist.
constexpr TableVariable capability_variables[] = {
    {"_LSL_", msg::capab::lower_specification_limit_103, capslot::lsl},
    {"_PCTLSS_", msg::capab::percent_less_than_lsl, capslot::pctlss},
    {"_TARGET_", msg::capab::target_value, capslot::target},
    {"_USL_", msg::capab::upper_specification_limit_105, capslot::usl},
    {"_PCTGTR_", msg::capab::percent_greater_than_usl, capslot::pctgtr},
    {"_CPL_", msg::capab::capability_index_cpl, capslot::cpl},
    {"_CPU_", msg::capab::capability_index_cpu, capslot::cpu},
    {"_CPK_", msg::capab::capability_index_cpk, capslot::cpk},
    {"_CP_", msg::capab::capability_index_cp, capslot::cp},
    {"_K_", msg::capab::capability_index_k, capslot::k},
    {"_CPM_", msg::capab::capability_index_cpm, capslot::cpm},
};

// Whether `name` (of `length` bytes) is one of the table's own variable names, in any case.
bool own_name(const char* name, int length, bool labelled, bool limits)
{
    auto same = [&](const char* own) {
        if (static_cast<int>(std::strlen(own)) != length) return false;
        for (int i = 0; i < length; ++i)
            if (std::toupper(static_cast<unsigned char>(name[i])) != own[i]) return false;
        return true;
    };
    if (same("_VAR_") || (labelled && same("_LABEL_"))) return true;
    for (const TableVariable& t : univariate_variables)
        if (same(t.name)) return true;
    if (limits)
        for (const TableVariable& t : capability_variables)
            if (same(t.name)) return true;
    return false;
}

// A variable of the module's own, bound to `buffer`.
int define(ValuePutter* putter, const char* name, Label label, int type, int length, void* buffer)
{
    return define_own_variable(putter, name, static_cast<int>(std::strlen(name)), label_text(label), type, length, buffer);
}

}  // namespace

ValuePutter* uniotab(ProcedureContext* context, int reserve)
{
    auto* data_set = static_cast<DataSet*>(context->statements->options[proc_outtable_slot].handle);
    if (data_set == nullptr) return nullptr;

    describe_data_set(data_set, label_text(msg::capab::univariate_data_set_type), label_text(msg::capab::univariate_statistics));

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
    if (define(putter, "_VAR_", msg::capab::analysis_variable, variable_character, name_length, context->current_name.text) != 0)
        return nullptr;
    if (labelled &&
        define(putter, "_LABEL_", msg::capab::variable_label, variable_character, label_length, context->current_label.text) != 0)
        return nullptr;
    double* results = context->capability->results;
    for (const TableVariable& t : univariate_variables)
        if (define(putter, t.name, t.label, variable_numeric, 8, &results[t.slot]) != 0) return nullptr;
    return putter;
}

bool outtable_names_clash(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    bool labelled = false;
    for (int v = 0; v < context->variable_count && !labelled; ++v)
        labelled = context->variable_labels && context->variable_labels[v].length > 0;
    const bool limits = capability->spec_given || context->class_descriptors[0].spec_data_set != nullptr;
    // A BY or CLASS variable named as one of the table's own (a table read back with
    // CLASS _VAR_) would be defined twice: said here with what to rename.
    auto clash = [&](const char* kind, const char* name, int length) {
        if (!own_name(name, length, labelled, limits)) return false;
        xpmlog(msg::capability::outtable_name_clash, kind, MessageText{name, length}, kind);
        return true;
    };
    for (int b = 0; b < context->by_count; ++b) {
        VariableInfo* info = nullptr;
        if (xvname(context->input, context->by_numbers[b], &info) == 0 && info && clash("BY", info->name, info->name_length)) return true;
    }
    const ClassDescriptor& main = context->class_descriptors[0];
    for (int level = 0; level < main.variable_count; ++level)
        if (clash("CLASS", main.names[level].text, main.names[level].length)) return true;
    return false;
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
