// The OUTFIT= data set of a HISTOGRAM or COMPHISTOGRAM request: its layout, made once per
// step, and the driver that walks the fitted curves of every cell after the fit report,
// checks the expected bin counts behind the chi-square test, writes one observation per
// fitted curve and cell, and notes the goodness-of-fit statistics that are missing.
#include <cstring>
#include <string>

#include "capability/capability.h"
#include "records/connection.h"
#include "records/curveopts.h"
#include "records/outvars.h"
#include "records/plotchecks.h"
#include "records/statements.h"
#include "records/textnum.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

// a variable's label: a message of the capab catalog
using Label = MessageNumber<431>;
constexpr int slot_variables = slot::plot::variables;
constexpr int slot_outfit = slot::plot::outfit;
// per DistributionCode 0 to 7: the statement's NOPRINT and INDICES flags
constexpr int noprint_flags[8] = {flag::plot::normal_noprint,  flag::plot::lognormal_noprint, flag::plot::exponential_noprint,
                                  flag::plot::weibull_noprint, flag::plot::gamma_noprint,     flag::plot::beta_noprint,
                                  flag::plot::sb_noprint,      flag::plot::su_noprint};
// Entry k belongs to the same distribution as entry k of noprint_flags. any_indices only asks
// whether one of them is set, so the order matters here just for keeping the two tables parallel.
constexpr int indices_flags[8] = {flag::plot::normal_indices,  flag::plot::lognormal_indices, flag::plot::exponential_indices,
                                  flag::plot::weibull_indices, flag::plot::gamma_indices,     flag::plot::beta_indices,
                                  flag::plot::sb_indices,      flag::plot::su_indices};

// The statement test is part of the contract: capxvpi_outfit reads request->statement without
// checking it again.
bool is_histogram_request(const PlotRequest* r) { return r->kind == plot_histogram && r->statement != nullptr; }

// One INDICES flag on a single distribution is enough to widen the layout for the whole request,
// because its curves share one data set. Curves fitted without the option then go out under the
// same 33 own variables.
bool any_indices(const StatementNode* s)
{
    for (int flag : indices_flags)
        if (statement_flag(s, flag)) return true;
    return false;
}

// Only the address of buffer is handed over, so whatever it holds when an observation is written
// is what goes out. Zero means success, and capofit gives up on anything else.
int define(ValuePutter* putter, const char* name, Label label, int type, int length, void* buffer)
{
    return define_own_variable(putter, name, static_cast<int>(std::strlen(name)), label_text(label), type, length, buffer);
}

// Whether an INSET of the step shows a fitted curve's chi-square: sub-keyword 12 within the
// items of a fitted distribution (49 to 57, closed by the same item).
bool inset_shows_chi_square(const ProcedureContext* context)
{
    // INSET statements of the whole step are scanned, not just those tied to the current request,
    // and the first match settles the answer.
    for (const StatementNode* s = context->statements; s; s = s->next) {
        if (!starts_with(s, "INSET")) continue;
        const int n = list_count(s, slot::inset::entries);
        // The item array is fetched only for a non-empty list; with n at 0 the loop below never
        // touches the null pointer.
        const double* items = n > 0 ? numbers(s, slot::inset::entries) : nullptr;
        double open = 0;
        for (int k = 0; k < n && items[k] != 300; ++k) {
            const double item = items[k];
            // An item from 49 to 57 opens a group only when none is open. The list 49, 12, 49
            // gives true; 50, 3, 50, 12 gives false, because the second 50 has closed the group
            // before 12 is reached. Inside group 49 a 51 neither closes it nor opens another.
            if (open == 0 && item >= 49 && item <= 57) open = item;
            else if (open != 0 && item == open) open = 0;
            else if (open != 0 && item == 12) return true;
        }
    }
    return false;
}

// The cell's value as the current value of OUTFIT= CLASS variable `position`.
void set_class_value(PlotRequest* request, int position, const ClassCell* cell)
{
    // The number is stored for character variables too, where it does no harm: capofit binds
    // outfit_class_numbers only for numeric ones.
    request->outfit_class_numbers[position] = cell->value;
    char* buffer = request->outfit_class_texts[position];
    // A null buffer marks a numeric variable, since capofit allocates text space only for
    // character ones; the number stored above is then the whole value.
    if (buffer == nullptr) return;
    const int capacity = request->outfit_class_capacity[position];
    // The raw value is preferred over the cell's other text, and the length below has to follow
    // the same choice. It is cut to the capacity capofit took from the input variable, so the copy
    // cannot run past the buffer.
    const char* text = cell->raw_text ? cell->raw_text : cell->text;
    const int length = min(cell->raw_text ? cell->raw_length : cell->text_length, capacity);
    vzmp(text, text ? length : 0, buffer, capacity);
    request->outfit_class_length[position] = length;
}

}  // namespace

// Builds the layout in a fixed sequence: open the putter, BY variables, CLASS variables, own
// variables, then xvpute to complete it. A null result has two meanings, told apart by status:
// still 0 when there is no data set or a definition failed, which the caller tolerates, and
// nonzero when storage ran out, which stops the step.
ValuePutter* capofit(CapabilityContext* capability, PlotRequest* request, bool indices, int* status)
{
    ProcedureContext* context = capability->procedure;
    *status = 0;
    DataSet* data_set = request->outfit;
    if (data_set == nullptr) return nullptr;
    const ClassDescriptor* d = request->class_descriptor;
    const int classes = d ? d->variable_count : 0;

    ValuePutter* putter = nullptr;
    // The variable total is declared before any is defined, so it must agree with what follows:
    // two BY variables, one CLASS variable and indices make 2 + 1 + 33 = 36. Adding an entry to
    // the own table means changing 27 and 33 both here and at count below.
    if (xvputi(data_set, context->by_count + classes + (indices ? 33 : 27), 32, &putter) != 0 || putter == nullptr) return nullptr;
    if (context->by_count > 0 && xvputcv(putter, context->input, context->by_numbers, context->by_count, 0) != 0) return nullptr;
    for (int k = 0; k < classes; ++k) {
        VariableInfo* input = nullptr;
        if (xvname(context->input, d->variable_numbers[k], &input) != 0 || input == nullptr) return nullptr;
        // The descriptor is copied so that clearing its number leaves the input data set's own
        // description untouched.
        VariableInfo info = *input;
        info.number = 0;
        if (input->type != variable_character) {
            // A numeric CLASS variable is bound straight to its element in the request, which
            // set_class_value refreshes for each cell.
            if (xvputd(putter, &info, 0, &request->outfit_class_numbers[k], 8, 0, 0) != 0) return nullptr;
            continue;
        }
        // At least one byte, so neither the allocation nor the variable definition gets a zero
        // length.
        const int capacity = max(input->length, 1);
        // The putter keeps this address and reads it at every write, long after this function has
        // returned, so the buffer comes from the run pool and not from local storage.
        auto* buffer = static_cast<char*>(vmalcp_handler(context->run_pool, static_cast<std::size_t>(capacity), module_request));
        if (buffer == nullptr) {
            xmemmsg(static_cast<std::size_t>(capacity));
            *status = return_code::memory_shortage;
            return nullptr;
        }
        std::memset(buffer, ' ', static_cast<std::size_t>(capacity));
        // Storing the pointer is also what tells set_class_value that this variable is character;
        // the capacity must be stored with it, as it bounds each later copy.
        request->outfit_class_texts[k] = buffer;
        request->outfit_class_capacity[k] = capacity;
        if (xvputd(putter, &info, 0, buffer, capacity, 0, 0) != 0) return nullptr;
    }

    const StatementNode* s = request->statement;
    // The declared length is limited to the size of the request's field, because the putter reads
    // that many bytes from it. capfit later fills the field with the name of the variable being
    // processed.
    const int name_length = min(uninlen(context, s, slot_variables), static_cast<int>(sizeof request->outfit_variable));
    std::memset(request->outfit_variable, ' ', sizeof request->outfit_variable);
    const char* first = "_MIDPT1_";
    const char* last = "_MIDPTN_";
    Label first_label = msg::capab::midpoint_first_bin, last_label = msg::capab::midpoint_last_bin;
    // With endpoints only the names and labels change, for instance to _MAXPT1_ and _MAXPTN_ when
    // the right end is included. The values still come from first_bin_point and last_bin_point of
    // the row.
    if (request->endpoints) {
        const bool right = request->right_end_included != 0;
        first = right ? "_MAXPT1_" : "_MINPT1_";
        last = right ? "_MAXPTN_" : "_MINPTN_";
        first_label = msg::either(right, msg::capab::right_end_first_bin, msg::capab::left_end_first_bin);
        last_label = msg::either(right, msg::capab::right_end_last_bin, msg::capab::left_end_last_bin);
    }
    // The row and the results vector belong to the capability context, so the putters of all
    // requests read the same storage. Each curve must therefore be loaded and written before the
    // next one overwrites it.
    FitRow& row = capability->outfit_row;
    double* results = capability->results;
    // The table order is the order of the variables in the data set. The six percentile-based
    // indices have to stay at the end, since they are dropped simply by stopping the loop early.
    struct Own {
        const char* name;
        Label label;
        int type, length;
        void* field;
    } own[] = {
        {"_VAR_", msg::capab::analysis_variable, variable_character, name_length, request->outfit_variable},
        {"_CURVE_", msg::capab::fitted_curve, variable_character, 16, row.curve_name},
        {"_LOCATN_", msg::capab::location_parameter, variable_numeric, 8, &row.location},
        {"_SCALE_", msg::capab::scale_parameter, variable_numeric, 8, &row.scale},
        {"_SHAPE1_", msg::capab::first_shape_parameter, variable_numeric, 8, &row.shape1},
        {"_SHAPE2_", msg::capab::second_shape_parameter, variable_numeric, 8, &row.shape2},
        {"_CHISQ_", msg::capab::chi_square_statistic, variable_numeric, 8, &row.chi_square},
        {"_DF_", msg::capab::degrees_freedom_chi_square, variable_numeric, 8, &row.df},
        {"_PCHISQ_", msg::capab::p_value_chi_square, variable_numeric, 8, &row.chi_square_p},
        {first, first_label, variable_numeric, 8, &row.first_bin_point},
        {"_WIDTH_", msg::capab::bin_width, variable_numeric, 8, &row.bin_width},
        {last, last_label, variable_numeric, 8, &row.last_bin_point},
        {"_LSL_", msg::capab::lower_specification_limit_103, variable_numeric, 8, &results[capslot::lsl]},
        {"_OBSLSS_", msg::capab::observed_percent_below_lsl, variable_numeric, 8, &results[capslot::pctlss]},
        {"_ESTLSS_", msg::capab::estimated_percent_below_lsl, variable_numeric, 8, &row.percent_below_lsl},
        {"_USL_", msg::capab::upper_specification_limit_105, variable_numeric, 8, &results[capslot::usl]},
        {"_OBSGTR_", msg::capab::observed_percent_above_usl, variable_numeric, 8, &results[capslot::pctgtr]},
        {"_ESTGTR_", msg::capab::estimated_percent_above_usl, variable_numeric, 8, &row.percent_above_usl},
        {"_TARGET_", msg::capab::target_value, variable_numeric, 8, &results[capslot::target]},
        {"_EXPECT_", msg::capab::mean_fitted_distribution, variable_numeric, 8, &row.mean},
        {"_ESTSTD_", msg::capab::std_deviation_fitted_distribution, variable_numeric, 8, &row.standard_deviation},
        {"_ADASQ_", msg::capab::anderson_darling_squared, variable_numeric, 8, &row.a2},
        {"_ADP_", msg::capab::p_value_squared, variable_numeric, 8, &row.a2_p},
        {"_CVMWSQ_", msg::capab::cramer_von_mises_w, variable_numeric, 8, &row.w2},
        {"_CVMP_", msg::capab::p_value_w_squared, variable_numeric, 8, &row.w2_p},
        {"_KSD_", msg::capab::kolmogorov_smirnov, variable_numeric, 8, &row.d},
        {"_KSP_", msg::capab::p_value, variable_numeric, 8, &row.d_p},
        {"_CPL_", msg::capab::percentile_based_cpl, variable_numeric, 8, &row.cpl},
        {"_CP_", msg::capab::percentile_based_cp, variable_numeric, 8, &row.cp},
        {"_K_", msg::capab::percentile_based_k, variable_numeric, 8, &row.k},
        {"_CPU_", msg::capab::percentile_based_cpu, variable_numeric, 8, &row.cpu},
        {"_CPK_", msg::capab::percentile_based_cpk, variable_numeric, 8, &row.cpk},
        {"_CPM_", msg::capab::percentile_based_cpm, variable_numeric, 8, &row.cpm},
    };
    // Entries 0 to 26 run from _VAR_ to _KSP_; the further six, _CPL_ to _CPM_, are reached only
    // with indices.
    const int count = indices ? 33 : 27;
    for (int k = 0; k < count; ++k)
        if (define(putter, own[k].name, own[k].label, own[k].type, own[k].length, own[k].field) != 0) return nullptr;
    describe_data_set(data_set, label_text(msg::capab::fit_data_set_type), label_text(msg::capab::fitted_distributions));
    if (xvpute(putter) != 0) return nullptr;
    return putter;
}

// Runs before any curve is written and leaves each histogram request with its data set and putter,
// or with nulls. Only a storage shortage makes it return 1; other layout failures leave outfit set
// and outfit_writer null, a state curvefit handles.
int capxvpi_outfit(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    for (int i = 0; i < context->plot_request_count; ++i) {
        PlotRequest* request = &context->plot_requests[i];
        if (!is_histogram_request(request)) continue;
        // Both pointers are cleared before the option is looked at, because curvefit and capfit
        // decide by testing them for null.
        request->outfit = nullptr;
        request->outfit_writer = nullptr;
        if (!given(request->statement, slot_outfit)) continue;
        request->outfit = static_cast<DataSet*>(request->statement->options[slot_outfit].handle);
        int status = 0;
        // without a putter (BY variables that cannot be defined) no observations are written
        request->outfit_writer = capofit(capability, request, any_indices(request->statement), &status);
        if (status != 0) {
            raise_return_code(context, status);
            return 1;
        }
    }
    return 0;
}

namespace {

// The chi-square warning of a curve with a bin expected to hold less than one observation,
// naming the curve, the variable and the cell.
void small_expected_count(const PlotRequest* request, const ClassCell* cell, const ProcedureContext* context, MessageText distribution)
{
    // The number of CLASS levels picks the message: one or two levels are named with their values,
    // and any other count uses the text without a cell.
    const CellLevels levels = cell_levels(request, cell);
    const MessageText variable = current_variable_name(context);
    if (levels.count == 1) xpmlog(msg::capability::expected_count_bin_cell, levels.names[0], levels.values[0], distribution, variable);
    else if (levels.count == 2)
        xpmlog(msg::capability::expected_count_bin_two_cells, levels.names[0], levels.values[0], levels.names[1], levels.values[1],
               distribution, variable);
    else xpmlog(msg::capability::expected_count_least_one, distribution, variable);
}

// The note of a curve whose chi-square test is not computed because bins holding
// observations get no probability from it.
void bins_without_probability(const PlotRequest* request, const ClassCell* cell, const ProcedureContext* context, MessageText distribution,
                              int observations)
{
    // Same choice by level count as in small_expected_count, with the number of affected
    // observations added as the last argument.
    const CellLevels levels = cell_levels(request, cell);
    const MessageText variable = current_variable_name(context);
    if (levels.count == 1)
        xpmlog(msg::capability::chi_square_bins_without_probability_cell, levels.names[0], levels.values[0], distribution, variable,
               observations);
    else if (levels.count == 2)
        xpmlog(msg::capability::chi_square_bins_without_probability_two_cells, levels.names[0], levels.values[0], levels.names[1],
               levels.values[1], distribution, variable, observations);
    else xpmlog(msg::capability::chi_square_bins_without_probability, distribution, variable, observations);
}

}  // namespace

// Handles one curve of one cell in order: load the shared row, check the bins, write the
// observation, then log what is missing. The caller must already have set the CLASS values, the
// variable name and the five results slots, since the write picks them all up through bound
// addresses.
void curvefit(CapabilityContext* capability, CellBlock* block, CurveRecord* curve, bool inset, const ClassCell* cell)
{
    ProcedureContext* context = capability->procedure;
    PlotRequest* request = context->current_request;
    const StatementNode* s = request->statement;
    FitRow& row = capability->outfit_row;
    // The fit is copied into the existing row, not pointed to, because the putter is bound to the
    // addresses of these fields.
    row = curve->fit;
    // The code indexes noprint_flags directly; classfit's range test is what keeps it within the
    // table.
    const int code = curve->code;
    const bool printing = !statement_flag(curve_options(s, code, curve->instance).options, noprint_flags[code]);
    // This asks whether OUTFIT= was requested, not whether it can be written, so the bin checks
    // still run when the putter is null.
    const bool outfit = request->outfit != nullptr;
    const bool outhistogram = request->outhistogram != nullptr || given(s, slot::plot::outhistogram);

    char name[32];
    const MessageText distribution = curve_log_name(curve, name, static_cast<int>(sizeof name));

    // expected counts behind the chi-square test
    if (!outhistogram && !outfit && !printing && !inset) return;
    // With a missing p-value there is no chi-square result to warn about, so the bins are not
    // examined.
    if (!is_missing(row.chi_square_p)) {
        for (int j = 0; j < block->bin_count; ++j)
            if (block->n * curve_bin_percent(curve, j) / 100 < 1) {
                small_expected_count(request, cell, context, distribution);
                // One thin bin is enough; stopping here keeps it to a single warning per curve and
                // cell.
                break;
            }
    }
    if (row.observations_without_probability > 0)
        bins_without_probability(request, cell, context, distribution, row.observations_without_probability);

    // the observation (none when the data set's variables could not be defined)
    const bool written = outfit && request->outfit_writer != nullptr;
    if (written) {
        // The name must be filled in after the row was copied from the curve's fit, as that copy
        // overwrites the whole row, and before the write that reads it.
        fitted_curve_name(curve, row.curve_name, static_cast<int>(sizeof row.curve_name));
        write_observation(request->outfit_writer);
    }

    // notes on the goodness-of-fit statistics that are missing
    if (!printing && !written) return;
    if (row.tests_available) {
        // When the tests are available, only an unavailable D statistic is worth a note.
        if (!row.d_unavailable) return;
        xpmlog(msg::capab::some_goodness_fit_statistics, distribution);
        if (written) xpmlog(msg::capab::goodness_fit_statistics_not);
    } else if (printing) {
        if (written) xpmlog(msg::capab::goodness_fit_statistics_not);
    } else {
        // Printing is off in this branch, and the earlier return has ruled out the case where
        // nothing was written either, so the data set note needs no test of its own.
        xpmlog(msg::capab::some_goodness_fit_statistics, distribution);
        xpmlog(msg::capab::goodness_fit_statistics_not);
    }
}

// Loads the cell's limits and observed percentages into the shared results, then passes its
// eligible curves to curvefit one by one. A cell without a block or without curves is skipped
// silently.
void classfit(CapabilityContext* capability, ClassCell* cell, bool inset)
{
    ProcedureContext* context = capability->procedure;
    CellBlock* block = request_block(context, context->current_request, cell);
    if (block == nullptr || block->curves == nullptr) return;
    // the cell's limits and observed percentages, which the OUTFIT= variables read
    const VariableWorkRecord* record = cell_record(context, cell);
    const CapabilityResults* results = record && record->result_block ? record->result_block->capability : nullptr;
    // These are exactly the results slots that capofit binds. Each is assigned on every call, as
    // missing when the cell has no capability results, so values of the previous cell cannot leak
    // into this one's observations.
    for (int slot : {capslot::lsl, capslot::usl, capslot::target, capslot::pctlss, capslot::pctgtr})
        capability->results[slot] = results ? results->statistics[slot] : missing_value;
    // the kernel density estimates come last and get no observation
    const int parametric = block->curve_count - block->kernel_count;
    for (int i = 0; i < parametric; ++i) {
        CurveRecord* curve = &block->curves[i];
        if (curve->ready && curve->code >= code_normal && curve->code <= code_johnson_su) curvefit(capability, block, curve, inset, cell);
    }
}

// Serves the current request for the current analysis variable and returns 0 in every case. The
// descriptor is needed even without CLASS variables, because the cells hang from it.
int capfit(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    PlotRequest* request = context->current_request;
    if (request == nullptr || request->class_descriptor == nullptr) return 0;
    // The answer depends only on the step's statements, so it is worked out once and passed down
    // to each curve.
    const bool inset = inset_shows_chi_square(context);
    const MessageText name = current_variable_name(context);
    // Fills the field bound to _VAR_, cut to its size, before any cell can write an observation.
    vzmp(name.text, min(name.length, static_cast<int>(sizeof request->outfit_variable)), request->outfit_variable,
         static_cast<int>(sizeof request->outfit_variable));
    const ClassDescriptor* d = request->class_descriptor;
    const bool outfit = request->outfit_writer != nullptr;
    for (ClassCell* cell = d->first_cell; cell; cell = static_cast<ClassCell*>(cell->links.left)) {
        // The first variable's value is set once here and stays valid for all second-level cells
        // below it.
        if (d->variable_count >= 1 && outfit) set_class_value(request, 0, cell);
        // With no or one CLASS variable the first-level cells carry the curves themselves.
        if (d->variable_count < 2) {
            classfit(capability, cell, inset);
            continue;
        }
        // With two variables the curves belong to the second level: two first-level cells with
        // three below each lead to six classfit calls.
        for (ClassCell* second = cell->second_level; second; second = static_cast<ClassCell*>(second->links.left)) {
            if (outfit) set_class_value(request, 1, second);
            classfit(capability, second, inset);
        }
    }
    return 0;
}

}  // namespace qel
