// PROC options, CLASS groupings and option set-up of the univariate engine the
// capability procedure runs on.
#include "host/machine.h"
#include "procedure/options.h"

#include <cmath>
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "procedure/work.h"
#include "records/parse.h"
#include "capability_slots.h"

namespace qel {

namespace {

// Slots of the PROC statement's record.
enum ProcSlot {
    // unigopt walks from slot_by to slot_class and stores what it finds in consecutive entries of
    // a VariableList array, so the BY, VAR, WEIGHT, FREQ, ID and CLASS slots have to keep
    // consecutive numbers. The VAR list is then looked up at index slot_var - slot_by.
    slot_by = slot::proc::by_variables,
    slot_var = slot::proc::variables,
    slot_weight = slot::proc::weight,
    slot_freq = slot::proc::freq,
    slot_id = slot::proc::id,
    slot_class = slot::proc::class_variables,
    slot_data = slot::proc::data,
    slot_pctldef = slot::proc::pctldef,
    slot_round = slot::proc::round,
    slot_vardef = slot::proc::vardef,
    slot_mu0 = slot::proc::mu0,
    slot_alpha = slot::proc::alpha,
    slot_trimmed = slot::proc::trimmed,
    slot_winsorized = slot::proc::winsorized,
    slot_nextrobs = slot::proc::nextrobs,
    slot_nextrval = slot::proc::nextrval,
    slot_cipctlnormal_type = slot::proc::cipctlnormal_type,
    slot_cipctldf_type = slot::proc::cipctldf_type,
    slot_cibasic_type = slot::proc::cibasic_type,
    slot_cibasic_alpha = slot::proc::cibasic_alpha,
    slot_key_level_1 = slot::proc::keylevel_first,
    slot_key_level_2 = slot::proc::keylevel_second,
    slot_trimmed_type = slot::proc::trimmed_type,
    slot_trimmed_alpha = slot::proc::trimmed_alpha,
    slot_winsorized_type = slot::proc::winsorized_type,
    slot_winsorized_alpha = slot::proc::winsorized_alpha,
    slot_cipctlnormal_alpha = slot::proc::cipctlnormal_alpha,
    slot_cipctldf_alpha = slot::proc::cipctldf_alpha,
};

// Plot-statement and OUTPUT-statement slots read here.
constexpr int comphist_class_slot = slot::plot::class_variables;
constexpr int output_data_set_slot = slot::output::out;
constexpr int output_pctlpts_slot = slot::output::pctlpts;
constexpr int output_pctlname_slot = slot::output::pctlname;
constexpr int output_pctlpre_slot = slot::output::pctlpre;
// The largest PCTLPTS= percentage: 100 and 100000 units of rounding beyond it.
constexpr double pctlpts_largest = 100.0 + 100000.0 * unit_roundoff;

// The size serves the log message alone; unigopt passes 0 when the run pool itself could not be
// made. Being noreturn, it lets callers use their pointer straight after the null test.
[[noreturn]] void memory_exit(std::size_t size)
{
    xmemmsg(size);
    xexit(return_code::memory_shortage, 0);
}

// A zero-filled block of the run pool; the step ends when there is none.
template <class T>
T* run_block(ProcedureContext* context, std::size_t count)
{
    // A count of 0 still asks for one element, so a zero width or an empty list yields a real
    // pointer and callers need no case of their own for it.
    std::size_t size = sizeof(T) * (count == 0 ? 1 : count);
    void* block = vmalcp_handler(context->run_pool, size, module_request | pool_zero_fill);
    if (block == nullptr) memory_exit(size);
    return static_cast<T*>(block);
}

// The head of the statement list is the PROC statement, so the slot is read from the first node
// whatever statements follow it.
const OptionSlot& proc_slot(ProcedureContext* context, int s) { return context->statements->options[s]; }
bool given(const OptionSlot& slot) { return slot.given != 0; }

// The slot's pointer is untyped, and nothing here checks what it points to: the caller has to know
// whether the option stores variable numbers and codes (this one) or doubles (number_entries).
const std::int32_t* list_entries(const OptionSlot& slot) { return static_cast<const std::int32_t*>(slot.ptr); }
const double* number_entries(const OptionSlot& slot) { return static_cast<const double*>(slot.ptr); }
// Gives 0 both for a slot that was not given and for one given in another form than a list, so
// loops bounded by it leave the slot's pointer alone in those cases.
int list_count(const OptionSlot& slot) { return given(slot) && slot.given == option_list ? slot.count : 0; }

// Compares just the length of the prefix, so "COMP" is enough to find the COMPHISTOGRAM
// statements. The counting pass and the later passes of unigopt must use the same prefix to agree
// on the number of statements.
bool starts_with(const StatementNode* node, const char* prefix) { return std::strncmp(node->keyword, prefix, std::strlen(prefix)) == 0; }

// An empty list passes without a call; a positive result from xffile ends the step, so code after
// this call can take the variables as accepted.
void check_variables(ProcedureContext* context, const std::int32_t* numbers, int count)
{
    if (count > 0 && xffile(context->input, 70, numbers, count) > 0) xexit(return_code::variables_or_graphics, 0);
}

// Sub-option alpha: above 0 and below 1.
double checked_alpha(const OptionSlot& slot, double fallback)
{
    // The fallback is returned without a range check. Callers pass context->alpha, which unigopt
    // has to have checked in its ALPHA= part before it comes to the sub-options.
    if (!given(slot)) return fallback;
    double a = slot.number;
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // as well.
    if (!(a > 0.0 && a < 1.0)) {
        xpmlog(msg::univariate::confidence_level_option_alpha, a);
        xexit(return_code::option_error, 0);
    }
    return a;
}

// TRIMMED= or WINSORIZED= values with their TYPE= and ALPHA=.
int trim_requests(ProcedureContext* context, int values_slot, int type_slot, int alpha_slot, TrimRequest** out)
{
    // Gives the number of requests kept, which can be below the number of values: the array has
    // room for the whole list, and the accepted values are packed at its front. A bad value is
    // dropped with a message and the step goes on, whereas a bad alpha ends it.
    const OptionSlot& values = proc_slot(context, values_slot);
    int n = list_count(values);
    *out = n > 0 ? run_block<TrimRequest>(context, static_cast<std::size_t>(n)) : nullptr;
    // One type and one alpha serve the whole list; they are copied into the request of each value.
    // Without TYPE= the code is 3, without ALPHA= the alpha is that of the PROC statement.
    int type = given(proc_slot(context, type_slot)) ? proc_slot(context, type_slot).code : 3;
    double alpha = checked_alpha(proc_slot(context, alpha_slot), context->alpha);
    int kept = 0;
    for (int k = 0; k < n; ++k) {
        double v = number_entries(values)[k];
        if (!(v > 0.0)) {
            xpmlog(msg::capability::trimmed_or_winsorized_value, v);
            continue;
        }
        // Values below 0.5 and values from 1 up are accepted, the gap between them is not: of
        // 0.25, 0.5, 0.9, 1 and 3, the requests kept are 0.25, 1 and 3.
        if (v >= 0.5 && v < 1.0) {
            xpmlog(msg::capability::trimmed_or_winsorized_proportion, v);
            continue;
        }
        (*out)[kept++] = {v, type, alpha};
    }
    return kept;
}

// Per-variable values of ROUND= or MU0=: a single value applies to all, several in order.
void per_variable(ProcedureContext* context, const OptionSlot& slot, double fallback, double* out)
{
    // With three analysis variables, no value gives the fallback three times, the single value 0.1
    // gives 0.1 three times, and the values 0.1 and 5 give 0.1, 5 and the fallback. Values beyond
    // the last variable are not read.
    int n = list_count(slot);
    for (int v = 0; v < context->variable_count; ++v) {
        if (n == 0) out[v] = fallback;
        else if (n == 1) out[v] = number_entries(slot)[0];
        else out[v] = v < n ? number_entries(slot)[v] : fallback;
    }
}

// Sets up the CLASS variables of a descriptor from a list with option codes.
void class_variables(ProcedureContext* context, ClassDescriptor* d, const OptionSlot& list)
{
    // Both orders get their default before the list is read, because the codes in the list may
    // replace it. The descriptor must come in zero-filled: variable_count is counted up from what
    // it holds.
    d->orders[0] = d->orders[1] = 2;
    for (int k = 0; k < list_count(list); ++k) {
        // The list mixes two kinds of entry: a number from 0 up is a variable, a negative one is
        // an option code for the variable just before it.
        std::int32_t e = list_entries(list)[k];
        if (e >= 0) {
            // The per-variable arrays are filled for two levels at most, so a third variable ends
            // the step before it could be stored.
            if (d->variable_count == 2) {
                xpmlog(msg::univariate::most_two_class_variables);
                xexit(2000, 0);
            }
            d->variable_numbers[d->variable_count++] = e;
            continue;
        }
        // An option code ahead of the first variable has nothing to apply to and is passed over;
        // without this test the level below would be -1.
        if (d->variable_count == 0) continue;
        int level = d->variable_count - 1;
        // Code -5 asks for missing values as a level. Codes -1 to -4 become orders 0 to 3 through
        // -e - 1, so -3 gives order 2. Lower codes have no effect.
        if (e == -5) d->missing[level] = 1;
        else if (e >= -4) d->orders[level] = -e - 1;
    }
    check_variables(context, d->variable_numbers, d->variable_count);
}

void key_level(const OptionSlot& slot, char* text, std::int32_t* length)
{
    // The text is a fixed field of 16 characters without a terminator, blank when no key is given;
    // the separate length says how much of it counts. The target buffer must have room for 16.
    std::memset(text, ' ', 16);
    if (!given(slot) || slot.ptr == nullptr) {
        *length = 0;
        return;
    }
    wzstmov(static_cast<const char*>(slot.ptr), slot.count, text, 16);
    *length = wzstjus(text, 16, 'L');
}

}  // namespace

// Reads the parsed PROC statement into the context and stops the step through xexit when a setting
// cannot be used, so a return (0) means the options were accepted. The order of the parts matters:
// the run pool precedes the blocks taken from it, FREQ and WEIGHT precede the options they
// restrict, ALPHA= precedes what falls back on it, and ALL comes last to fill the gaps. It has to
// run before unigset, which uses the variable lists and class descriptors made here.
int unigopt(ProcedureContext* context)
{
    // 1. run pool, widths and labels
    context->run_pool = xmpoolc(0, 1024, PoolKind::run);
    if (context->run_pool == nullptr) memory_exit(0);
    static constexpr double nice[5] = {1.0, 2.0, 2.5, 5.0, 10.0};
    std::memcpy(context->nice, nice, sizeof nice);

    // 2. flags of the PROC statement
    StatementNode* proc = context->statements;
    context->noprint = statement_flag(proc, flag::proc::noprint);
    context->frequency_tables = statement_flag(proc, flag::proc::freq);
    context->normality_tests = statement_flag(proc, flag::proc::normal);
    context->loccount = statement_flag(proc, flag::proc::loccount);
    context->robustscale = statement_flag(proc, flag::proc::robustscale);
    context->exclnpwgt = statement_flag(proc, flag::proc::exclnpwgt);
    context->modes = statement_flag(proc, flag::proc::modes);
    // These two options switch something off, so their flags are stored inverted: without them,
    // both settings are on.
    context->variable_sections = !statement_flag(proc, flag::proc::novarcontents);
    context->table_contents = !statement_flag(proc, flag::proc::notabcontents);
    context->output_produced = !context->noprint;
    context->statistics_spool = 0;  // needs PROC flag 2 without flag 5, which no option sets

    // 3. page layout
    context->page_size = xppage(0);
    context->line_size = parse_control_block()->print_line_size;
    context->plot_size = 30;

    // 4. the input data set
    const OptionSlot& data = proc_slot(context, slot_data);
    // The data set comes from the option's handle; nothing is opened here. A DATA= slot that is
    // not given and one whose handle is null end alike in the error below.
    context->input = given(data) ? static_cast<DataSet*>(data.handle) : nullptr;
    if (context->input == nullptr) {
        xpmlog(msg::univariate::no_input_data_set);
        xexit(return_code::option_error, 0);
    }

    // 5. the lists, with the COMPHISTOGRAM CLASS= variables merged without duplicates
    int comphist = 0, merged_count = 0;
    // First of two passes over the COMPHISTOGRAM statements: it counts the statements, which later
    // sizes the descriptor array, and the entries of their lists, which bounds the merged list.
    for (StatementNode* s = proc; s; s = s->next)
        if (starts_with(s, "COMP")) {
            ++comphist;
            merged_count += list_count(s->options[comphist_class_slot]);
        }
    // The count includes option codes and repeated variables, so the block may be larger than
    // needed but cannot be too small. With no entries the pointer stays null, and the second pass
    // has nothing to store.
    std::int32_t* merged = merged_count > 0 ? run_block<std::int32_t>(context, static_cast<std::size_t>(merged_count)) : nullptr;
    int merged_n = 0;
    for (StatementNode* s = proc; s; s = s->next) {
        if (!starts_with(s, "COMP")) continue;
        const OptionSlot& list = s->options[comphist_class_slot];
        for (int k = 0; k < list_count(list); ++k) {
            std::int32_t v = list_entries(list)[k];
            bool seen = false;
            // Negative entries are option codes and are left out along with repeats: the lists 4,
            // -2, 7 and 7, 9 merge to 4, 7, 9.
            for (int j = 0; j < merged_n; ++j) seen = seen || merged[j] == v;
            if (!seen && v >= 0) merged[merged_n++] = v;
        }
    }
    VariableList lists[7];  // BY, VAR, WEIGHT, FREQ, ID, CLASS and the merged COMPHISTOGRAM CLASS= list
    int list_total = 0;
    // One entry is made per slot, given or not, so that positions in the array stay tied to slot
    // numbers; a list that was not given has the count 0.
    for (int s = slot_by; s <= slot_class; ++s) {
        const OptionSlot& slot = proc_slot(context, s);
        lists[list_total++] = {s, list_count(slot), static_cast<std::int32_t*>(slot.ptr)};
    }
    // The seventh entry is used when there is a COMPHISTOGRAM statement, even if its merged list
    // is empty, so list_total is 6 or 7.
    if (comphist > 0) {
        lists[list_total++] = {list_other, merged_n, merged};
        check_variables(context, merged, merged_n);
    }
    if (xvdflst(context->input, list_total, lists) == data_out_of_memory) xexit(return_code::memory_shortage, 0);

    // 6. analysis, FREQ, WEIGHT, BY and ID variables; the analysis variables are the VAR
    // list as the host resolved it: without a VAR statement, the numeric variables of the
    // data set that no other list names
    const VariableList& var = lists[slot_var - slot_by];
    // Count and entries are taken from the array after the xvdflst call, not from the PROC slot:
    // without a VAR statement the slot is empty while the resolved list is not.
    context->variable_count = var.entries != nullptr ? var.count : 0;
    if (context->variable_count <= 0) {
        xpmlog(msg::univariate::no_analysis_variables_given);
        xexit(return_code::option_error, 0);
    }
    // The context keeps a pointer to the list's own storage rather than a copy, so that storage
    // has to last as long as the context uses the numbers.
    context->variable_numbers = var.entries;
    check_variables(context, context->variable_numbers, context->variable_count);
    // A single FREQ variable is used, the first of its list; WEIGHT below is handled the same way.
    if (list_count(proc_slot(context, slot_freq)) > 0) {
        context->freq_given = 1;
        context->freq_variable = list_entries(proc_slot(context, slot_freq))[0];
        check_variables(context, &context->freq_variable, 1);
    }
    if (list_count(proc_slot(context, slot_weight)) > 0) {
        context->weight_given = 1;
        context->weight_variable = list_entries(proc_slot(context, slot_weight))[0];
        check_variables(context, &context->weight_variable, 1);
        if (context->normality_tests) xpmlog(msg::univariate::normal_option_not_available);
        if (context->loccount) xpmlog(msg::univariate::loccount_option_not_available);
        if (context->robustscale) xpmlog(msg::univariate::robustscale_option_not_available);
        // The three settings are cleared whether or not they were asked for; the messages above
        // come just for those that were. ALL leaves them off too, since it turns them on for
        // unweighted analyses.
        context->normality_tests = context->loccount = context->robustscale = 0;
    }
    const OptionSlot& by = proc_slot(context, slot_by);
    context->by_count = list_count(by);
    if (context->by_count > 0) {
        // The BY numbers stay in the option's own storage; the cast is there because the context's
        // field is not const. The ID numbers are taken over the same way.
        context->by_numbers = const_cast<std::int32_t*>(list_entries(by));
        check_variables(context, context->by_numbers, context->by_count);
        context->by_values = run_block<double>(context, static_cast<std::size_t>(context->by_count));
    }
    const OptionSlot& id = proc_slot(context, slot_id);
    context->id_count = list_count(id);
    if (context->id_count > 0) {
        context->id_numbers = const_cast<std::int32_t*>(list_entries(id));
        check_variables(context, context->id_numbers, context->id_count);
    }

    // 7. CLASS groupings: the CLASS statement's first, then one per COMPHISTOGRAM statement
    std::size_t descriptors = static_cast<std::size_t>(comphist) + 1;
    // Entry 0 belongs to the CLASS statement and exists even without one, with a variable count of
    // 0. Two COMPHISTOGRAM statements thus make three descriptors. The zero fill is needed by
    // class_variables, which adds to the variable count.
    context->class_descriptors = static_cast<ClassDescriptor*>(
        vmalcp_handler(context->run_pool, sizeof(ClassDescriptor) * descriptors, module_request | pool_zero_fill));
    if (context->class_descriptors == nullptr) memory_exit(sizeof(ClassDescriptor) * descriptors);
    context->class_descriptor_count = static_cast<int>(descriptors);
    ClassDescriptor* main = &context->class_descriptors[0];
    class_variables(context, main, proc_slot(context, slot_class));
    main->justification = 'L';
    if (main->variable_count > 0) context->statistics_spool = 0;
    key_level(proc_slot(context, slot_key_level_1), main->key_levels[0], &main->key_level_lengths[0]);
    key_level(proc_slot(context, slot_key_level_2), main->key_levels[1], &main->key_level_lengths[1]);
    main->nokeymove = statement_flag(proc, flag::proc::nokeymove);
    // This pass picks statements by the same test as the counting pass, so entry k belongs to the
    // k-th COMPHISTOGRAM statement and the index stays inside the array.
    int k = 1;
    for (StatementNode* s = proc; s; s = s->next) {
        if (!starts_with(s, "COMP")) continue;
        ClassDescriptor* d = &context->class_descriptors[k++];
        class_variables(context, d, s->options[comphist_class_slot]);
        d->justification = 'L';
        // COMPHISTOGRAM: MISSING1/MISSING2 flags 53/54, ORDER1=/ORDER2= slots 115/116,
        // CLASSKEY= slots 2 and 38, NOKEYMOVE flag 74
        d->missing[0] = statement_flag(s, flag::plot::missing1);
        d->missing[1] = statement_flag(s, flag::plot::missing2);
        // Option codes start at 1 and stored orders at 0, so code 3 becomes order 2, the same
        // scale class_variables produces. This must come after class_variables, which sets both
        // orders to their default first.
        if (s->options[slot::plot::order1].given) d->orders[0] = s->options[slot::plot::order1].code - 1;
        if (s->options[slot::plot::order2].given) d->orders[1] = s->options[slot::plot::order2].code - 1;
        key_level(s->options[slot::plot::classkey_first], d->key_levels[0], &d->key_level_lengths[0]);
        key_level(s->options[slot::plot::classkey_second], d->key_levels[1], &d->key_level_lengths[1]);
        d->nokeymove = statement_flag(s, flag::plot::nokeymove);
    }
    xvsele(context->input);

    // 8. PCTLDEF
    const OptionSlot& pctldef = proc_slot(context, slot_pctldef);
    // The number is cut to a whole definition from 1 to 5: 0.4 gives 1, 3.8 gives 3 and 7 gives 5.
    int definition = 5;
    if (given(pctldef)) definition = pctldef.number >= 5.0 ? 5 : pctldef.number < 1.0 ? 1 : static_cast<int>(pctldef.number);
    // A weight forces definition 6, which PCTLDEF= itself cannot reach; the message appears just
    // when the user asked for another one.
    if (context->weight_given) {
        if (given(pctldef)) xpmlog(msg::univariate::pctldef_ignored_weight_variable);
        definition = 6;
    }
    context->pctldef = definition;

    // 9. ROUND=
    const OptionSlot& round = proc_slot(context, slot_round);
    // Both arrays are made even without ROUND=, and their zero fill then already says that no
    // variable is rounded.
    context->rounding_units = run_block<double>(context, static_cast<std::size_t>(context->variable_count));
    context->rounding_flags = run_block<std::int32_t>(context, static_cast<std::size_t>(context->variable_count));
    // The whole list is checked for negative units before a single one is stored. A unit of 0 is
    // accepted and leaves its variable unrounded.
    if (list_count(round) > 0) {
        for (int i = 0; i < list_count(round); ++i)
            if (number_entries(round)[i] < 0.0) {
                xpmlog(msg::univariate::round_values_must_not, number_entries(round)[i]);
                xexit(2001, 0);
            }
        // several units go to the variables in order: only a VAR statement gives that order
        if (list_count(round) > 1 && list_count(proc_slot(context, slot_var)) == 0) {
            xpmlog(msg::univariate::several_round_values_need);
            xexit(2000, 0);
        }
        per_variable(context, round, 0.0, context->rounding_units);
        // With units 0.1 and 0 for two variables the flags become 1 and 0, and any_rounding is set
        // because one of them is.
        for (int v = 0; v < context->variable_count; ++v) {
            context->rounding_flags[v] = context->rounding_units[v] > 0.0;
            context->any_rounding |= context->rounding_flags[v];
        }
    }

    // 10. VARDEF=
    std::memcpy(context->vardef, "DF      ", 8);
    const OptionSlot& vardef = proc_slot(context, slot_vardef);
    if (given(vardef)) {
        std::memcpy(context->vardef, vardef.name, 8);
        wztxxlt(2, context->vardef, context->vardef, 8);
        // The name is a field of eight characters padded with blanks, so the words compared with
        // it have to be padded to eight as well.
        bool weight_divisor = std::memcmp(context->vardef, "WEIGHT  ", 8) == 0 || std::memcmp(context->vardef, "WGT     ", 8) == 0 ||
                              std::memcmp(context->vardef, "WDF     ", 8) == 0;
        // Asking for a weighted divisor without a WEIGHT statement gives messages but does not end
        // the step, and the divisor stays as asked. It is then not DF, which holds back the limits
        // below that need DF.
        if (weight_divisor && !context->weight_given) {
            xpmlog(msg::univariate::vardef_asks_weighted_divisor);
            if (!context->noprint) xpmlog(msg::univariate::without_weight_variable_weighted);
        }
    }
    bool vardef_df = std::memcmp(context->vardef, "DF      ", 8) == 0;

    // 11. MU0=
    context->mu0 = run_block<double>(context, static_cast<std::size_t>(context->variable_count));
    // Variables without a value of their own are tested against a location of 0.
    per_variable(context, proc_slot(context, slot_mu0), 0.0, context->mu0);

    // 12. ALPHA=: the capability procedure takes 0 < alpha <= 0.5
    context->alpha = 0.05;
    const OptionSlot& alpha = proc_slot(context, slot_alpha);
    if (given(alpha)) {
        // The value is stored before it is checked, which does no harm because a failed check ends
        // the step. The parts below rely on it as a checked default.
        context->alpha = alpha.number;
        // The capability procedure accepts 0.5 and refuses 0.7, which the other kind of procedure
        // takes. A NaN fails both ranges.
        bool ok = context->procedure_kind == ProcedureKind::capability ? (alpha.number > 0.0 && alpha.number <= 0.5)
                                                                       : (alpha.number > 0.0 && alpha.number < 1.0);
        if (!ok) {
            // The message depends on two things: the procedure, and whether the option's place in
            // the source is known. A line number above 0 selects the form that names line and
            // column.
            const bool capability = context->procedure_kind == ProcedureKind::capability;
            if (alpha.line <= 0 && capability) xpmlog(msg::capability::alpha_out_range_capability, alpha.number);
            else if (alpha.line <= 0) xpmlog(msg::univariate::confidence_level_option_alpha, alpha.number);
            else if (capability) xpmlog(msg::capability::alpha_out_range_capability_at, alpha.line, alpha.column, alpha.number);
            else xpmlog(msg::capability::confidence_level_alpha_at, alpha.line, alpha.column, alpha.number);
            xexit(return_code::option_error, 0);
        }
    }

    // 13. trimmed and Winsorized means
    if (context->weight_given &&
        (list_count(proc_slot(context, slot_trimmed)) > 0 || list_count(proc_slot(context, slot_winsorized)) > 0)) {
        xpmlog(msg::capability::trimmed_winsorized_not_available);
    } else {
        // Each call sets both the array and the number of its usable entries; when the list is
        // empty the array pointer is null and the count 0.
        context->trimmed_count = trim_requests(context, slot_trimmed, slot_trimmed_type, slot_trimmed_alpha, &context->trimmed);
        context->winsorized_count =
            trim_requests(context, slot_winsorized, slot_winsorized_type, slot_winsorized_alpha, &context->winsorized);
    }

    // 14. extreme observations and values
    context->nextrobs = given(proc_slot(context, slot_nextrobs)) ? static_cast<int>(proc_slot(context, slot_nextrobs).number) : 5;
    // Remembered apart from the value, because ALL below supplies 5 when the option was not given:
    // an explicit NEXTRVAL=0 stays 0.
    bool nextrval_given = given(proc_slot(context, slot_nextrval));
    context->nextrval = nextrval_given ? static_cast<int>(proc_slot(context, slot_nextrval).number) : 0;

    // 15. confidence limits for quantiles
    bool cipctlnormal = statement_flag(proc, flag::proc::cipctlnormal), cipctldf = statement_flag(proc, flag::proc::cipctldf);
    // With a weight, one message covers both kinds of limits, and neither type is set. A type of 0
    // is how ALL below recognises limits that are not set up.
    if (context->weight_given && (cipctlnormal || cipctldf)) {
        xpmlog(msg::capability::confidence_limits_percentiles_not);
    } else {
        if (cipctlnormal) {
            if (!vardef_df) {
                xpmlog(msg::capability::cipctlnormal_needs_vardef_df);
            } else {
                const OptionSlot& type = proc_slot(context, slot_cipctlnormal_type);
                context->cipctlnormal_type = given(type) ? type.code : 3;
                context->cipctlnormal_alpha = checked_alpha(proc_slot(context, slot_cipctlnormal_alpha), context->alpha);
            }
        }
        if (cipctldf) {
            // The stored number skips 3: codes 1 and 2 stay as they are, 3 becomes 4 and 4 becomes
            // 5. ALL has to store the shifted number, which is why it writes 4 where the other
            // limits get 3.
            const OptionSlot& type = proc_slot(context, slot_cipctldf_type);
            int t = given(type) ? type.code : 3;
            context->cipctldf_type = t >= 3 ? t + 1 : t;  // symmetric 4, asymmetric 5
            context->cipctldf_alpha = checked_alpha(proc_slot(context, slot_cipctldf_alpha), context->alpha);
        }
    }

    // 16. CIBASIC
    // (another divisor: the mean has no limits, the scale limits stand)
    if (statement_flag(proc, flag::proc::cibasic)) {
        if (!vardef_df) xpmlog(msg::capability::cibasic_needs_vardef_df);
        const OptionSlot& type = proc_slot(context, slot_cibasic_type);
        // The types 1 to 3 are taken as given; code 4 has no counterpart here and is treated like
        // a missing TYPE=, giving 3.
        context->cibasic_type = given(type) && type.code != 4 ? type.code : 3;
        context->cibasic_alpha = checked_alpha(proc_slot(context, slot_cibasic_alpha), context->alpha);
    }

    // 17. ALL
    if (statement_flag(proc, flag::proc::all)) {
        context->modes = context->frequency_tables = 1;
        if (!nextrval_given) context->nextrval = 5;
        // Here and below ALL fills in what is still unset, so an explicit TYPE= or ALPHA= wins
        // over it. With a divisor other than DF, ALL adds no basic limits, while CIBASIC itself
        // would still set them.
        if (vardef_df && context->cibasic_type == 0) {
            context->cibasic_type = 3;
            context->cibasic_alpha = context->alpha;
        }
        // Everything in this block is for unweighted analyses; it matches the refusals above, so
        // ALL with a WEIGHT statement asks for nothing that was just declined.
        if (!context->weight_given) {
            context->robustscale = context->normality_tests = context->loccount = 1;
            if (vardef_df && context->cipctlnormal_type == 0) {
                context->cipctlnormal_type = 3;
                context->cipctlnormal_alpha = context->alpha;
            }
            if (context->cipctldf_type == 0) {
                context->cipctldf_type = 4;
                context->cipctldf_alpha = context->alpha;
            }
            // The count is tested, not the option: if TRIMMED= was given but its values were all
            // dropped as out of range, ALL still adds its own request of 0.25. The Winsorized mean
            // below works the same way.
            if (context->trimmed_count == 0) {
                context->trimmed = run_block<TrimRequest>(context, 1);
                context->trimmed[0] = {0.25, 3, context->alpha};
                context->trimmed_count = 1;
            }
            if (context->winsorized_count == 0) {
                context->winsorized = run_block<TrimRequest>(context, 1);
                context->winsorized[0] = {0.25, 3, context->alpha};
                context->winsorized_count = 1;
            }
        }
    }
    return 0;
}

// Sizes and allocates the text buffers of one CLASS grouping from the attributes of its variables.
// With no variables the loop is skipped, but the label width and cell size are still set. The
// variable numbers must be in the descriptor already; unigset later ties the getter to these
// buffers.
int unicls(ProcedureContext* context, ClassDescriptor* d)
{
    int largest_formatted = 0, largest_raw = 0;
    for (int level = 0; level < d->variable_count; ++level) {
        VariableInfo* info = nullptr;
        if (xvname(context->input, d->variable_numbers[level], &info) != 0 || info == nullptr) xexit(return_code::variables_or_graphics, 0);
        d->types[level] = info->type;
        d->lengths[level] = info->length;
        // Character variables get a buffer for the raw value. A numeric one needs none: unigset
        // has its raw value delivered into the descriptor's current_values.
        if (info->type == variable_character) {
            d->raw_lengths[level] = info->length;
            d->raw_buffers[level] = run_block<char>(context, static_cast<std::size_t>(info->length));
            largest_raw = max(largest_raw, info->length);
        }
        // The format's width counts when it is positive; otherwise a character variable takes its
        // length and a numeric one 12. A character variable of length 8 with format width 10 is
        // shown in 10, without a width in 8.
        int width = info->format_width > 0 ? info->format_width : (info->type == variable_character ? info->length : 12);
        d->formatted_lengths[level] = width;
        d->formatted_buffers[level] = run_block<char>(context, static_cast<std::size_t>(width));
        largest_formatted = max(largest_formatted, width);
        // Names are cut to 32 characters and labels to 256, the sizes of their fields, and the
        // stored length is the cut one so that it cannot point past the text.
        d->names[level].length = static_cast<std::int16_t>(min(info->name_length, 32));
        vzmp(info->name, d->names[level].length, d->names[level].text, 32);
        d->labels[level].length = static_cast<std::int16_t>(min(info->label_length, 256));
        vzmp(info->label, d->labels[level].length, d->labels[level].text, 256);
        d->has_label[level] = info->label_length > 0;
        // the current cell's values per level
        d->level_formatted[level] = {width, 0, run_block<char>(context, static_cast<std::size_t>(width))};
        // The value text holds a character variable's raw length but a numeric variable's
        // formatted width, so the two buffers of a level may differ in size.
        int value_width = info->type == variable_character ? info->length : width;
        d->level_value_text[level] = {value_width, 0, run_block<char>(context, static_cast<std::size_t>(value_width))};
    }
    // The largest formatted and the largest raw width are found separately and may come from
    // different variables. For a single character variable of length 8 with format width 10 the
    // label takes 76 + 10 + 8 = 94.
    d->cell_label_width = 76 + largest_formatted + largest_raw;
    d->cell_value_length = d->cell_label_width;
    d->cell_value_buffer = run_block<char>(context, static_cast<std::size_t>(d->cell_value_length));
    // a cell holds its formatted value and its raw value inline
    d->cell_size = static_cast<std::int32_t>(sizeof(ClassCell)) + largest_formatted + largest_raw;
    return 0;
}

// Prepares what reading the data needs: buffers for CLASS, ID and analysis variables, and the
// getter that is told their addresses. It relies on the lists and descriptors from unigopt. The
// buffers must be in place before the getter is set up and must stay where they are while it is in
// use. The last part checks the INSET and OUTPUT statements and notes which statistics they want.
void unigset(ProcedureContext* context)
{
    // 1. the CLASS statement's variables
    ClassDescriptor* main = &context->class_descriptors[0];
    unicls(context, main);
    for (int d = 1; d < context->class_descriptor_count; ++d) unicls(context, &context->class_descriptors[d]);

    // 2. ID variables: types, character offsets and buffers
    if (context->id_count > 0) {
        std::size_t n = static_cast<std::size_t>(context->id_count);
        context->id_types = run_block<std::int32_t>(context, n);
        // One offset more than there are variables, the last one holding the total, so the width
        // of variable i is offset i + 1 minus offset i. Character lengths 8 and 5 with a numeric
        // variable between them give 0, 8, 8, 13.
        context->id_offsets = run_block<std::int32_t>(context, n + 1);
        int offset = 0;
        for (int i = 0; i < context->id_count; ++i) {
            VariableInfo* info = nullptr;
            if (xvname(context->input, context->id_numbers[i], &info) != 0 || info == nullptr) xexit(return_code::variables_or_graphics, 0);
            context->id_types[i] = info->type;
            context->id_offsets[i] = offset;
            if (info->type == variable_character) offset += info->length;
        }
        context->id_offsets[context->id_count] = offset;
        context->id_total_width = offset;
        // Room for three sets of ID values: with a total width of 13 the text buffer has 40
        // characters, and the numbers get three doubles per variable, character ones included.
        context->id_text_buffer = run_block<char>(context, static_cast<std::size_t>(offset) * 3 + 1);
        context->id_number_buffer = run_block<double>(context, n * 3);
    }

    // 3. per-variable pools and node bookkeeping; the records of the analysis without CLASS variables
    std::size_t nv = static_cast<std::size_t>(context->variable_count);
    context->variable_pools = run_block<MemoryPool*>(context, nv);
    if (main->variable_count == 0) {
        // With CLASS variables in the CLASS statement, global_records is not made here.
        context->global_records = uniwptr(context, xymheap());
        if (context->global_records == nullptr) xexit(return_code::memory_shortage, 0);
    }

    // 4. names, labels and value buffers of the analysis variables
    context->variable_names = run_block<VariableNameRecord>(context, nv);
    context->variable_labels = run_block<VariableLabelRecord>(context, nv);
    context->variable_values = run_block<double>(context, nv);
    for (int v = 0; v < context->variable_count; ++v) {
        VariableInfo* info = nullptr;
        if (xvname(context->input, context->variable_numbers[v], &info) != 0 || info == nullptr)
            xexit(return_code::variables_or_graphics, 0);
        VariableNameRecord& name = context->variable_names[v];
        name.length = static_cast<std::int16_t>(min(info->name_length, 32));
        vzmp(info->name, name.length, name.text, 32);
        VariableLabelRecord& label = context->variable_labels[v];
        label.length = static_cast<std::int16_t>(min(info->label_length, 256));
        vzmp(info->label, label.length, label.text, 256);
        // Uses the cut length, so the result of this loop stays within 32 for the names just
        // stored.
        context->longest_name = max(context->longest_name, name.length);
    }

    // 5. the value getter
    int merged_class = 0;
    for (int d = 1; d < context->class_descriptor_count; ++d) merged_class += context->class_descriptors[d].variable_count;
    // One item per analysis variable, two per CLASS variable (formatted and raw), and one each for
    // WEIGHT and FREQ, whose flags are added as 0 or 1. Three analysis variables, one CLASS
    // variable, a weight and a COMPHISTOGRAM with two variables need 3 + 2 + 1 + 4 = 10. This must
    // match the xvgetd calls below.
    int capacity = context->variable_count + 2 * main->variable_count + context->weight_given + 2 * merged_class + context->freq_given;
    if (xvgeti(context->input, capacity, &context->getter) != 0) xexit(return_code::memory_shortage, 0);
    for (int v = 0; v < context->variable_count; ++v)
        if (xvgetd(context->getter, context->variable_numbers[v], 102, 8, &context->variable_values[v]) != 0)
            xexit(return_code::variables_or_graphics, 0);
    if (context->freq_given && xvgetd(context->getter, context->freq_variable, 0, 8, &context->freq_value) != 0)
        xexit(return_code::variables_or_graphics, 0);
    if (context->weight_given && xvgetd(context->getter, context->weight_variable, 0, 8, &context->weight_value) != 0)
        xexit(return_code::variables_or_graphics, 0);
    for (int d = 0; d < context->class_descriptor_count; ++d) {
        ClassDescriptor* cd = &context->class_descriptors[d];
        for (int level = 0; level < cd->variable_count; ++level) {
            int number = cd->variable_numbers[level];
            // A variable named in several groupings is requested again for each, because each
            // descriptor has buffers of its own; the capacity above counts it as often.
            if (xvgetd(context->getter, number, 4, cd->formatted_lengths[level], cd->formatted_buffers[level]) != 0)
                xexit(return_code::variables_or_graphics, 0);
            // The second request is for the raw value: characters go to the raw buffer at the
            // variable's length, a number goes as an 8-byte double into current_values.
            int rc = cd->types[level] == variable_character
                         ? xvgetd(context->getter, number, 8, cd->raw_lengths[level], cd->raw_buffers[level])
                         : xvgetd(context->getter, number, 0, 8, &cd->current_values[level]);
            if (rc != 0) xexit(return_code::variables_or_graphics, 0);
        }
    }

    // 6. INSET and OUTPUT statements
    for (StatementNode* s = context->statements; s; s = s->next) {
        if (starts_with(s, "INSET")) {
            const OptionSlot& entries = s->options[slot::inset::entries];
            for (int k = 0; k < list_count(entries); ++k) {
                double code = number_entries(entries)[k];
                if (code == 24 || code == 32 || code == 44 || code == 45) context->location_tests = 1;
            }
        }
        // The comparison includes the two padding blanks, so it takes the whole eight-character
        // keyword and not just a prefix.
        if (std::strncmp(s->keyword, "OUTPUT  ", 8) != 0) continue;
        ++context->output_statement_count;
        const OptionSlot* o = s->options;
        if (!given(o[output_data_set_slot])) {
            xpmlog(msg::univariate::output_statement_needs_out);
            xexit(2000, 0);
        }
        if (given(o[slot::output::sumwgt]) && !context->weight_given) xpmlog(msg::univariate::sumwgt_asked_without_weight);  // SUMWGT=
        // Counts the names that have a variable to go with: five names with three analysis
        // variables count as 3, an option not given as 0. The maxima below then cover the OUTPUT
        // statement that asks for most.
        auto names = [&](int slot) { return given(o[slot]) ? min(o[slot].count, context->variable_count) : 0; };
        if (given(o[slot::output::normal]) || given(o[slot::output::probn])) {  // NORMAL=, PROBN=
            // With a weight the request is logged and leaves the count as it was, and the step
            // goes on. The sign and signed-rank names below are handled likewise.
            if (context->weight_given) xpmlog(msg::univariate::normal_probn_not_available);
            else
                context->normality_test_outputs =
                    max(context->normality_test_outputs, max(names(slot::output::normal), names(slot::output::probn)));
        }
        // T= is a weighted statistic of its own: only the sign and signed-rank names are refused
        if (given(o[slot::output::msign]) || given(o[slot::output::signrank]) || given(o[slot::output::probm]) ||
            given(o[slot::output::probs])) {  // MSIGN=, SIGNRANK=, PROBM=, PROBS=
            if (context->weight_given) xpmlog(msg::univariate::sign_signed_rank_statistics);
            else
                for (int slot : {slot::output::msign, slot::output::signrank, slot::output::probm, slot::output::probs})
                    context->location_test_outputs = max(context->location_test_outputs, names(slot));
        }
        // Runs over slot numbers, so the robust scale options must stay together in the slot
        // table, with GINI= first and STD_QN= last.
        for (int slot = slot::output::gini; slot <= slot::output::std_qn; ++slot)
            context->robust_scale_outputs = max(context->robust_scale_outputs, names(slot));
        context->qn_outputs = max(context->qn_outputs, max(names(slot::output::qn), names(slot::output::std_qn)));
        bool pctlpts = given(o[output_pctlpts_slot]), pctlpre = given(o[output_pctlpre_slot]);
        // Percentiles add up over the OUTPUT statements, unlike the counts above, which keep the
        // largest: statements with 3 and 2 points make 5.
        if (pctlpts) context->percentile_outputs += list_count(o[output_pctlpts_slot]);
        if (pctlpts || pctlpre || given(o[output_pctlname_slot])) {
            // PCTLPTS= and PCTLPRE= need each other, and PCTLNAME= needs both. PCTLPRE= without
            // points stops here; points without a prefix stop in the next test with one message,
            // and PCTLNAME= alone stops there with two.
            if (!pctlpts && pctlpre) {
                xpmlog(msg::univariate::output_statement_asks_percentiles, "PCTLPTS=");
                xexit(2000, 0);
            }
            if (!pctlpre) {
                xpmlog(msg::univariate::output_statement_asks_percentiles, "PCTLPRE=");
                if (!pctlpts) xpmlog(msg::univariate::output_statement_asks_percentiles, "PCTLPTS=");
                xexit(2000, 0);
            }
            for (int k = 0; k < list_count(o[output_pctlpts_slot]); ++k) {
                double p = number_entries(o[output_pctlpts_slot])[k];
                // 0 to 100, with room for a computed 100 a few units of rounding above it (the
                // request list caps such a value at the 100th percentile)
                if (!(p >= 0.0 && p <= pctlpts_largest)) {
                    const OptionSlot& at = o[output_pctlpts_slot];
                    if (at.line > 0) xpmlog(msg::capability::pctlpts_value_out_range_at, at.line, at.column, p);
                    else xpmlog(msg::univariate::pctlpts_values_must_lie, p);
                    xexit(2001, 0);
                }
            }
        }
    }
}

namespace {

// DEBUG=ALLSTATS keeps every statistic, so that skipping can be checked against it.
bool every_statistic_wanted()
{
    // debug_words gets one flag per word, so the word list, the flags and the count passed must
    // agree; the flag starts false.
    static constexpr const char* words[1] = {"ALLSTATS"};
    bool all = false;
    debug_words(words, &all, 1);
    return all;
}

}  // namespace

// Decides whether the normality tests can be skipped. The flag starts at 0, meaning compute, and
// each early return keeps it there; it becomes 1 once no reader has been found. It has to run
// after unigopt, whose final normality, NOPRINT and spool settings it reads.
void normality_readers(ProcedureContext* context)
{
    context->normality_unread = 0;
    if (!context->normality_tests || context->statements == nullptr) return;
    // The printed TestsForNormality table and the Indices footnote read them, and so do
    // the statistics spool and the NORMALTEST and PNORMAL inset keys (codes 25 and 26;
    // a number of the entry list that only looks like one, a format or a sub-code, errs
    // on the side of computing). OUTPUT NORMAL= and PROBN= are counted per position apart.
    if (!context->noprint || context->statistics_spool) return;
    for (const StatementNode* s = context->statements; s; s = s->next) {
        // The option count is tested before the slot is touched, since a statement may have fewer
        // slots than the entry list's number requires.
        if (!starts_with(s, "INSET") || s->option_count <= slot::inset::entries) continue;
        const OptionSlot& entries = s->options[slot::inset::entries];
        for (int k = 0; k < list_count(entries); ++k) {
            const double code = number_entries(entries)[k];
            if (code == 25 || code == 26) return;
        }
    }
    if (!every_statistic_wanted()) context->normality_unread = 1;
}

// The same pattern as normality_readers for the lists of extreme observations: 0 unless it is
// shown that nothing reads them. NEXTROBS=0 also leaves the flag at 0, as there is nothing to
// save.
void extremes_readers(ProcedureContext* context)
{
    context->extremes_unread = 0;
    if (context->nextrobs <= 0) return;  // none are kept anyway
    // Only the printed ExtremeObs table reads the kept lists, and the statistics spool,
    // which hands on the whole statistics record; MIN, MAX and RANGE come from the value
    // trees.
    if (!context->noprint || context->statistics_spool) return;
    if (!every_statistic_wanted()) context->extremes_unread = 1;
}

}  // namespace qel
