// What the CDF, probability, Q-Q and P-P plot set-ups share.
#include "plots/plots.h"

#include <cmath>
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "graphics/graphics.h"
#include "host/machine.h"
#include "host/missing.h"
#include "records/outcall.h"
#include "records/statements.h"
#include "capability_slots.h"

namespace qel {

// The first flag found in table order wins, so a statement with both NORMAL and GAMMA gives 0. The
// table index is itself the code returned, so the order of the entries must keep matching the
// distribution codes.
int requested_distribution(const StatementNode* statement, bool with_weibull2, int none)
{
    // NORMAL, LOGNORMAL, EXPONENTIAL, WEIBULL, GAMMA, BETA, SB, SU, WEIBULL2
    static constexpr int flags[9] = {flag::plot::normal,  flag::plot::lognormal, flag::plot::exponential,
                                     flag::plot::weibull, flag::plot::gamma,     flag::plot::beta,
                                     flag::plot::sb,      flag::plot::su,        flag::plot::weibull2};
    // WEIBULL2 stands last in the table, so stopping at 8 is enough to leave it out.
    const int codes = with_weibull2 ? 9 : 8;
    for (int code = 0; code < codes; ++code)
        if (statement_flag(statement, flags[code])) return code;
    return none;
}

// Run this before mark_fitted for the same block, because it clears the fitted flags and counts
// that mark_fitted sets.
CurveRecord* single_curve(ProcedureContext* context, CellBlock* block, int code)
{
    auto* curve =
        static_cast<CurveRecord*>(vmalcp_handler(context->run_pool, sizeof(CurveRecord), module_request | pool_bit_4 | pool_zero_fill));
    // The block is not touched until the storage is obtained, so on failure it keeps its earlier
    // curve fields.
    if (curve == nullptr) {
        xmemmsg(sizeof(CurveRecord));
        return nullptr;
    }
    curve->code = code;
    // The pool's zero fill would leave 0, which reads as a real parameter value, so the unset ones
    // are made missing explicitly.
    for (double& p : curve->parameters) p = missing_value;
    curve->mode = curve->peak = missing_value;
    fit_row_clear(&curve->fit);
    block->curves = curve;
    block->curve_count = 1;
    block->current_curve = 0;
    block->kernel_count = 0;
    block->fitted_count = 0;
    std::memset(block->fitted_by_code, 0, sizeof block->fitted_by_code);
    return curve;
}

void mark_fitted(PlotRequest* request, CellBlock* block, int code)
{
    // Codes outside the range are ignored, since the code indexes the flag arrays below.
    if (code < 0 || code > code_weibull_two) return;
    block->fitted_by_code[code] = 1;
    // Set to 1, not incremented: the block holds a single curve, and marking it twice must not
    // change the count.
    block->fitted_count = 1;
    request->fitted_anywhere[code] = 1;
    if (block->curves != nullptr && block->curve_count > 0) block->curves[0].ready = 1;
}

namespace {

// The result points into the cell's own text without a copy, so it must not outlive the cell. An
// all-blank value gives length 0.
MessageText trimmed_value(const ClassCell* cell)
{
    int length = cell->text_length;
    while (length > 0 && cell->text[length - 1] == ' ') --length;
    return {cell->text, length};
}

MessageText class_name(const ClassDescriptor* d, int k) { return {d->names[k].text, d->names[k].length}; }

// One body serves both message catalogs, with Message as the number type of either.
template <class Message>
void cell_message_in(ProcedureContext* context, const PlotRequest* request, const ClassCell* cell, Message plain, Message one, Message two,
                     bool name_twice)
{
    const MessageText variable = variable_name_of(context);
    const ClassDescriptor* d = request->class_descriptor;
    // Without a descriptor or a cell the level count is 0, which selects the plain form.
    const int levels = d != nullptr && cell != nullptr ? d->variable_count : 0;
    if (levels == 1) {
        xpmlog(one, class_name(d, 0), trimmed_value(cell), variable);
    } else if (levels == 2) {
        // In a two-level design second_level leads to the first-level cell, which holds the value
        // of the first variable; the cell itself holds that of the second.
        const ClassCell* first = cell->second_level != nullptr ? cell->second_level : cell;
        xpmlog(two, class_name(d, 0), trimmed_value(first), class_name(d, 1), trimmed_value(cell), variable);
    } else if (name_twice) {
        xpmlog(plain, variable, variable);
    } else {
        xpmlog(plain, variable);
    }
}

}  // namespace

void cell_message(ProcedureContext* context, const PlotRequest* request, const ClassCell* cell, MessageNumber<308> plain,
                  MessageNumber<308> one, MessageNumber<308> two, bool name_twice)
{
    cell_message_in(context, request, cell, plain, one, two, name_twice);
}
void cell_message(ProcedureContext* context, const PlotRequest* request, const ClassCell* cell, MessageNumber<189> plain,
                  MessageNumber<189> one, MessageNumber<189> two, bool name_twice)
{
    cell_message_in(context, request, cell, plain, one, two, name_twice);
}

CellSummary cell_summary(const ProcedureContext* context, const ClassCell* cell)
{
    // With no record the summary is all missing with N 0, which values_all_equal reports as equal.
    const VariableWorkRecord* record = record_of(context, cell);
    if (record == nullptr) return {missing_value, missing_value, missing_value, 0};
    return {record->saved_statistics[1], record->saved_statistics[2], record->saved_statistics[3], record->n};
}

bool values_all_equal(double minimum, double maximum, double std_dev)
{
    if (!is_missing(minimum) && !is_missing(maximum)) return !(minimum < maximum);
    return is_missing(std_dev) || std_dev == 0;
}

// The order is written only on acceptance: values 0, 10, 20, 30 over [0, 30] give first 0, last
// 30, step 10 and count 4.
bool order_accepted(const AxisDefinition& axis, const char* option, double low, double high, AxisOrder* order)
{
    const int n = axis.order_count;
    // An axis without a list returns false silently; only a list that was given and refused writes
    // messages.
    if (n <= 0 || axis.order_values == nullptr) return false;
    const double* v = axis.order_values;
    // a list of one value cannot give a step: it is refused like a list that misses the range
    // (within a small part of the range, and the rounding of the values' size: the same in
    // any unit and at any origin)
    const double tolerance = position_tolerance * std::fabs(high - low) + 4 * unit_roundoff * std::fmax(std::fabs(low), std::fabs(high));
    // Over [0, 100] the tolerance is about 0.00000105, so a first value of 0.000001 passes and
    // 0.00001 is refused.
    const bool covers = n >= 2 && !(v[0] > low + tolerance) && !(v[n - 1] < high - tolerance);
    if (!covers) {
        xpmlog(msg::univariate::tick_values_do_not, option, low, high);
        xpmlog(msg::capability::order_values_horizontal_axis);
        return false;
    }
    *order = {v[0], v[n - 1], v[1] - v[0], n};
    return true;
}

void* open_plot_section(ProcedureContext* context, const PlotRequest* request, const char* name, MessageNumber<308> label_message,
                        int ordinal)
{
    const OptionSlot& contents = request->statement->options[slot::plot::contents];
    TextHandle label = nullptr;
    if (contents.given) {
        // CONTENTS='' leaves before anything is opened, so a null result need not mean a failure.
        if (contents.count < 1 || contents.ptr == nullptr) return nullptr;
        char text[256];
        wzstmov(static_cast<const char*>(contents.ptr), contents.count < 256 ? contents.count : 256, text, 256);
        int length = 256;
        unisubs(context, text, &length);
        // The length returned by unisubs is capped at the buffer size, so the strip never reads
        // beyond text.
        label = qdstxt(text, wzstrip(text, length < 256 ? length : 256));
    } else {
        label = qdsmsgs(label_message, ordinal);
    }
    if (label == nullptr) return nullptr;
    SectionSpec spec;
    spec.name = qdstxt(name, -1);
    spec.kind = qdstxt(name, -1);
    spec.has_ordinal = true;
    spec.ordinal = ordinal;
    spec.label = label;
    spec.in_contents = true;
    return section_open(context->output_manager, spec);
}

int draw_plot(ProcedureContext* context, int hook)
{
    // Statistical graphics takes precedence over the other paths, and its result is 0 whether or
    // not a drawing routine is set.
    if (context->statistical_graphics) {
        if (context->statistical_graph != nullptr) context->statistical_graph(context);
        return 0;
    }
    if (context->device_graphics) return unigcht(context);
    // The hook index is used only here, in the capability procedure, and an empty slot draws
    // nothing and gives 0.
    if (context->procedure_kind == ProcedureKind::capability && context->hooks[hook] != nullptr) return context->hooks[hook](context);
    return 0;
}

}  // namespace qel
