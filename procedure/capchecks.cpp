// Checks of the capability statements at set-up: the capability PROC options, the
// INTERVALS statements, the SPEC statement with the plot attributes of the limits, and the
// COMPHISTOGRAM statements with their CLASS groupings and CLASSSPEC= data sets.
#include "procedure/capchecks.h"
#include "records/statements.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "procedure/spec.h"
#include "records/plotchecks.h"
#include "records/plots.h"
#include "capability_slots.h"

namespace qel {

namespace {

// PROC statement slots and flags read here.
enum ProcSlot {
    // These names are aliases of the shared slot constants. The number behind an option is changed
    // in the slot table, and the checks below follow without an edit.
    proc_spec_data = slot::proc::spec,
    proc_ciindices_type = slot::proc::ciindices_type,
    proc_alpha = slot::proc::alpha,
    proc_ciindices_alpha = slot::proc::ciindices_alpha,
    proc_cpma = slot::proc::cpma,
    proc_checkindices_alpha = slot::proc::checkindices_alpha,
    proc_ciprobex_type = slot::proc::ciprobex_type,
    proc_ciprobex_alpha = slot::proc::ciprobex_alpha,
    proc_percents = slot::proc::percents,
    proc_cpu = slot::proc::cpu,
    proc_cpv = slot::proc::cpv,
    proc_csgamma = slot::proc::csgamma,
};
enum ProcFlag { flag_all = flag::proc::all, flag_specialindices = flag::proc::specialindices, flag_ciprobex = flag::proc::ciprobex };

// SPEC statement slots.
enum SpecSlot {
    spec_opt_lsl = slot::spec::lsl,
    spec_opt_usl = slot::spec::usl,
    spec_opt_lslsymbol = slot::spec::lslsymbol,
    spec_opt_uslsymbol = slot::spec::uslsymbol,
    spec_opt_target = slot::spec::target,
    spec_opt_targetsymbol = slot::spec::targetsymbol,
    spec_opt_pleft = slot::spec::pleft,
    spec_opt_pright = slot::spec::pright,
    spec_opt_cleft = slot::spec::cleft,
    spec_opt_cright = slot::spec::cright,
    spec_opt_clsl = slot::spec::clsl,
    spec_opt_ctarget = slot::spec::ctarget,
    spec_opt_cusl = slot::spec::cusl,
    // Only the LSL members of the line type and line width groups are named. capschk reaches the
    // target and USL members by adding 1 and 2, so each group must stay three consecutive slots in
    // the order LSL, target, USL.
    spec_opt_llsl = slot::spec::llsl,
    spec_opt_wlsl = slot::spec::wlsl,
    spec_opt_alpha = slot::spec::alpha,
    spec_opt_npmethod = slot::spec::npmethod,
    spec_opt_gamma = slot::spec::gamma,
};

// INTERVALS statement slots.
enum IntervalsSlot {
    int_variables = slot::intervals::variables,
    int_alpha = slot::intervals::alpha,
    int_k = slot::intervals::k,
    int_type = slot::intervals::type,
    int_p = slot::intervals::p,
    int_methods = slot::intervals::methods,
    int_outintervals = slot::intervals::outintervals
};

// COMPHISTOGRAM statement slots and flags.
enum CompSlot {
    comp_classkey = slot::plot::classkey_first,
    comp_classspec = slot::plot::classspec,
    comp_nlegend_text = slot::plot::nlegend,
    comp_classkey2 = slot::plot::classkey_second,
    comp_class = slot::plot::class_variables,
    comp_nobyclassspecs = slot::plot::nobyclassspecs
};
enum CompFlag {
    comp_noplot = flag::plot::noplot,
    comp_nocurvelegend = flag::plot::nocurvelegend,
    comp_inborder = flag::plot::inborder,
    comp_nolegend = flag::plot::nolegend,
    comp_nlegend = flag::plot::nlegend
};

// The stored value is a fixed field of eight characters padded with blanks, so the comparison
// covers the padding too and needs no terminating null.
bool vardef_df(const ProcedureContext* context) { return std::memcmp(context->vardef, "DF      ", 8) == 0; }

// The specification limits come from a SPEC statement or a SPEC= data set.
bool limits_given(const CapabilityContext* capability)
{
    // Entry 0 of the class descriptors is the main one. Its data set pointer counts as a source of
    // limits, so the answer changes when capschk clears that pointer; callers that need the final
    // answer ask after the statement walk.
    const ProcedureContext* context = capability->procedure;
    return capability->spec_given || (context->class_descriptor_count > 0 && context->class_descriptors[0].spec_data_set);
}

// The first character of a SPEC symbol option (a name or a text), or `fallback`.
char symbol_of(const StatementNode* s, int n, char fallback)
{
    // Three sources are tried in order: a non-empty text, then the first character of the name
    // field, then the fallback. A name that starts with a blank or a null character counts as not
    // given, so the result is a usable symbol rather than padding.
    if (!given(s, n)) return fallback;
    const OptionSlot& o = s->options[n];
    if (o.ptr && o.count > 0) return static_cast<const char*>(o.ptr)[0];
    return o.name[0] != ' ' && o.name[0] != '\0' ? o.name[0] : fallback;
}

void copy_name(const StatementNode* s, int n, char* into)
{
    // An option that was not given leaves the target as it was. capstmt relies on this: it fills
    // the colour and pattern fields with blanks first, and those blanks remain as the mark of an
    // unset attribute. Exactly eight characters are copied, without a terminator.
    if (given(s, n)) std::memcpy(into, s->options[n].name, 8);
}

// Every value of a number list must satisfy `ok`; the first that does not is reported, with
// the place of its option where the parser gave one.
template <class Message, class MessageAt, class Ok>
bool list_ok(const StatementNode* s, int n, Message message, MessageAt message_at, Ok ok)
{
    // An empty list passes, so callers need not test whether the option was given. Checking stops
    // at the first bad value, which gives one message per list. The test is written as "not ok" so
    // that a NaN, for which every ordering comparison is false, is rejected by the range
    // predicates.
    for (int k = 0; k < list_count(s, n); ++k) {
        double x = numbers(s, n)[k];
        if (!ok(x)) {
            // A line number of zero or less means that no source position is known, and the
            // message without a position is used instead.
            const OptionSlot& at = s->options[n];
            if (at.line > 0) xpmlog(message_at, at.line, at.column, x);
            else xpmlog(message, x);
            return false;
        }
    }
    return true;
}

// Fractional values of a number list are truncated with a note.
template <class Message>
void truncate_list(StatementNode* s, int n, Message message)
{
    for (int k = 0; k < list_count(s, n); ++k) {
        // The reference makes the truncation change the option's stored value, so code that reads
        // the list later sees the whole number. Callers run list_ok first, which means the range
        // is judged on the value as written.
        double& x = numbers(s, n)[k];
        if (x != std::trunc(x)) {
            xpmlog(message, x);
            x = std::trunc(x);
        }
    }
}

// Sets the type to 0 when limits exist but VARDEF= is not DF, since the confidence limits are then
// not available; otherwise takes the CIINDICES type, or 1 by default. The caller owns the flag
// behind `noted` and passes the same one on each call, so the message is logged once at most.
void confidence_limit_type(CapabilityContext* capability, bool* noted)
{
    ProcedureContext* context = capability->procedure;
    const StatementNode* proc = context->statements;
    if (limits_given(capability) && !vardef_df(context)) {
        capability->confidence_limit_type = 0;
        if (!*noted) xpmlog(msg::capability::confidence_limits_capability_indices);
        *noted = true;
    } else {
        capability->confidence_limit_type = given(proc, proc_ciindices_type) ? proc->options[proc_ciindices_type].code : 1;
    }
}

}  // namespace

// Runs the set-up checks in a fixed order: defaults first, then one walk over the statements, then
// the PROC options that depend on what the walk found. An invalid option ends the set-up at once
// with an error code. Fields already filled in by then keep their values, so results may be used
// only after a successful return.
int capstmt(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    StatementNode* proc = context->statements;

    // 1. PERCENTS=
    if (!list_ok(proc, proc_percents, msg::capability::percents_out_range_each, msg::capability::percents_out_range_each_at,
                 [](double x) { return x > 0.0 && x < 100.0; }))
        return return_code::statement_error;
    // The count and the pointer are kept in step: a null pointer goes with a count of zero. The
    // pointer refers to the option's own values, which must therefore outlive the capability
    // context's use of them.
    capability->percents_count = list_count(proc, proc_percents);
    capability->percents = capability->percents_count > 0 ? numbers(proc, proc_percents) : nullptr;

    // 2. the per-variable limits; counters and the limit attributes start unset
    const auto nv = static_cast<std::size_t>(context->variable_count > 0 ? context->variable_count : 1);
    // One block holds three arrays of nv values each. With two variables, elements 0 and 1 are the
    // LSLs, 2 and 3 the targets, and 4 and 5 the USLs. Because nv is at least 1, the request is
    // never for zero bytes.
    auto* limits = static_cast<double*>(vmalcp_handler(capability->pools[0], 3 * nv * sizeof(double), module_request | pool_bit_4));
    if (limits == nullptr) {
        xmemmsg(3 * nv * sizeof(double));
        return return_code::memory_shortage;
    }
    // Every limit starts as missing, so a variable that later receives no limit is told apart from
    // one whose limit is 0.
    vzfdl(missing_value, limits, static_cast<int>(3 * nv));
    capability->variable_lsl = limits;
    capability->variable_target = limits + nv;
    capability->variable_usl = limits + 2 * nv;
    capability->spec_statement_count = 0;
    capability->intervals_count = 0;
    // These defaults must be in place before the statement walk, because capschk overwrites only
    // the attributes that the SPEC statement gives.
    for (char* colour : {context->lsl_colour, context->target_colour, context->usl_colour, context->pleft_pattern, context->pright_pattern,
                         context->cleft_colour, context->cright_colour})
        std::memset(colour, ' ', 8);
    // A value of -1 marks a line type or width as unset. Accepted line types start at 1, so the
    // mark cannot be confused with one of them.
    for (int i = 0; i < 3; ++i) context->limit_line_types[i] = context->limit_line_widths[i] = -1.0;
    capability->lsl_symbol = 'L';
    capability->target_symbol = 'T';
    capability->usl_symbol = 'U';

    // 3. INTERVALS, SPEC and COMPHISTOGRAM statements
    int comphist = 0;
    // Descriptor 0 is the main one, so COMPHISTOGRAM statements take theirs from 1 upwards, in
    // statement order. The order in which the descriptors were set up has to match.
    int next_descriptor = 1;
    for (StatementNode* s = proc ? proc->next : nullptr; s; s = s->next) {
        // The pointer follows the walk over statements of every kind, not just INTERVALS. It is
        // cleared after the loop, but an error return leaves it at the statement that failed.
        capability->current_intervals = s;
        if (starts_with(s, "INT")) {
            // The variables are checked before capichk so that a name that is not an analysis
            // variable stops the step before that statement is counted or its options are changed.
            for (int k = 0; k < list_count(s, int_variables); ++k)
                if (!analysis_variable(context, variables(s, int_variables)[k])) {
                    log_not_analysis_variable(context, s, int_variables, k);
                    return return_code::statement_error;
                }
            if (capichk(capability, s) != 0) return return_code::statement_error;
        } else if (starts_with(s, "SPEC")) {
            // capschk raises this count, so it is already 1 when a second SPEC statement is met.
            // The second statement is refused before it can replace the stored pointer or the
            // limit lists.
            if (capability->spec_statement_count > 0) {
                xpmlog(msg::capability::one_spec_statement_allowed);
                return 3000;
            }
            // capschk takes the statement from this field rather than as an argument, so the
            // assignment has to come first. The alpha steps further down use the same field.
            capability->spec_statement = s;
            if (capschk(capability) != 0) return return_code::statement_error;
        } else if (starts_with(s, "COMP")) {
            // the COMPHISTOGRAM requests follow the HISTOGRAM requests
            const int index = context->plot_counts[0] + comphist++;
            // A statement without a matching request slot is passed over without checks, and it
            // uses up no class descriptor. With two HISTOGRAM requests, the first COMPHISTOGRAM
            // has index 2 and needs at least three requests in the array.
            if (context->plot_requests == nullptr || index >= context->plot_request_count) continue;
            PlotRequest* request = &context->plot_requests[index];
            request->kind = plot_histogram;
            request->statement = s;
            // This is only a proposal: capcmp0 puts the main descriptor in its place when the
            // statement has no CLASS= variables. The counter advances either way, which keeps
            // later statements aligned with their own descriptors.
            if (next_descriptor < context->class_descriptor_count) request->class_descriptor = &context->class_descriptors[next_descriptor];
            ++next_descriptor;
            // The checks run from left to right and stop at the first failure. capcmp0 comes
            // before the last two, so they see the request with its final class descriptor.
            if (univchk(context, request, 1) != 0 || capcmp0(capability, request) != 0 || unigchk(context, request) != 0 ||
                unihchk(context, request) != 0)
                return return_code::statement_error;
            // the statement checks read NOPLOT again: a request that cannot be drawn stays undrawn
            if (!context->device_graphics && !context->statistical_graphics) request->draws_nothing = 1;
        }
    }
    capability->current_intervals = nullptr;

    // 4. the annotate module; without it the set-up ends once the other checks are done
    const int annotate_result = install_annotate_module(context);

    // 6. P-P plots do not show specification limits
    if (limits_given(capability))
        for (StatementNode* s = proc->next; s; s = s->next)
            if (starts_with(s, "PP")) {
                // One message is enough for the whole step, so the search ends at the first P-P
                // statement.
                xpmlog(msg::capability::specification_limits_not_shown);
                break;
            }

    // 7. ALPHA= and CIINDICES ALPHA=
    double alpha = 0.05;
    if (given(proc, proc_alpha)) {
        alpha = number(proc, proc_alpha);
        // Zero is refused but 0.5 is accepted. The negated form also refuses a NaN, which a test
        // for x <= 0 or x > 0.5 would let through.
        if (!(alpha > 0.0 && alpha <= 0.5)) {
            const OptionSlot& at = proc->options[proc_alpha];
            if (at.line > 0) xpmlog(msg::capability::alpha_out_range_capability_at, at.line, at.column, alpha);
            else xpmlog(msg::capability::alpha_out_range_capability, alpha);
            return return_code::statement_error;
        }
    }
    if (given(proc, proc_ciindices_alpha)) {
        double a = number(proc, proc_ciindices_alpha);
        if (!(a >= 0.0 && a <= 0.5)) {
            const OptionSlot& at = proc->options[proc_ciindices_alpha];
            if (at.line > 0) xpmlog(msg::capability::ciindices_alpha_out_range_at, at.line, at.column, a);
            else xpmlog(msg::capability::ciindices_alpha_out_range, a);
            return return_code::statement_error;
        }
    }

    // 8. the alpha of the capability-index confidence limits
    const StatementNode* spec = capability->spec_statement;
    // The sources rank as SPEC GAMMA=, then CIINDICES ALPHA=, then the PROC ALPHA= or its default
    // of 0.05. GAMMA= is a confidence level, so it is turned round: 0.95 gives an alpha of 0.05.
    // capschk has already held it strictly between 0.5 and 1, which keeps this result strictly
    // between 0 and 0.5.
    if (spec && given(spec, spec_opt_gamma)) capability->index_alpha = 1.0 - number(spec, spec_opt_gamma);
    else if (given(proc, proc_ciindices_alpha)) capability->index_alpha = number(proc, proc_ciindices_alpha);
    else capability->index_alpha = alpha;

    // 9. the type of those limits
    bool noted_1083 = false;
    confidence_limit_type(capability, &noted_1083);

    // 10. CHECKINDICES alpha
    if (spec && given(spec, spec_opt_alpha)) {
        // No range test is needed here because capschk has made the same one. It also refuses a
        // SPEC ALPHA= together with a CHECKINDICES alpha, so at most one of the two sources is
        // present.
        capability->check_alpha = number(spec, spec_opt_alpha);
    } else if (given(proc, proc_checkindices_alpha)) {
        double a = number(proc, proc_checkindices_alpha);
        if (!(a > 0.0 && a < 0.5)) {
            xpmlog(msg::capability::checkindices_alpha_out_range, a);
            return return_code::statement_error;
        }
        capability->check_alpha = a;
    } else {
        capability->check_alpha = 0.05;
    }

    // 11. CIPROBEX
    const bool ciprobex_given = statement_flag(proc, flag_ciprobex);
    // The defaults are stored even when CIPROBEX was not asked for, so the fields hold defined
    // values in every case.
    capability->ciprobex_alpha = 0.05;
    capability->ciprobex_type = 1;
    if (ciprobex_given) {
        if (given(proc, proc_ciprobex_alpha)) {
            double a = number(proc, proc_ciprobex_alpha);
            if (!(a > 0.0 && a < 0.5)) {
                xpmlog(msg::capability::ciprobex_alpha_out_range, a);
                return return_code::statement_error;
            }
            capability->ciprobex_alpha = a;
        }
        if (given(proc, proc_ciprobex_type)) capability->ciprobex_type = proc->options[proc_ciprobex_type].code;
        // The request is switched on first and withdrawn again when VARDEF= is not DF. This is a
        // message and not an error: the set-up goes on without these limits.
        capability->ciprobex = 1;
        if (!vardef_df(context)) {
            xpmlog(msg::capability::ciprobex_needs_vardef_df);
            capability->ciprobex = 0;
        }
    }

    // 12. SPECIALINDICES and its constants
    capability->specialindices = statement_flag(proc, flag_specialindices);
    // These defaults stand for each constant that is not given; the checks below replace them one
    // at a time, and only after the value has passed.
    capability->cpma = 0.5;
    capability->cpu = 0.0;
    capability->cpv = 4.0;
    capability->csgamma = 1.0;
    if (given(proc, proc_cpma)) {
        double a = number(proc, proc_cpma);
        if (!(a > 0.0)) {
            xpmlog(msg::capab::cpma_out_range_must, a);
            return return_code::statement_error;
        }
        capability->cpma = a;
    }
    // Each row ties an option to its field and its lower bound. `positive` demands a value above
    // zero, otherwise zero is allowed as well: CPU=0 passes while CSGAMMA=0 ends the set-up.
    struct Constant {
        int slot;
        const char* text;
        double* into;
        bool positive;
    };
    const Constant constants[] = {{proc_cpu, "CPU=", &capability->cpu, false},
                                  {proc_cpv, "CPV=", &capability->cpv, false},
                                  {proc_csgamma, "CSGAMMA=", &capability->csgamma, true}};
    for (const Constant& c : constants) {
        if (!given(proc, c.slot)) continue;
        double x = number(proc, c.slot);
        if (!(c.positive ? x > 0.0 : x >= 0.0)) {
            xpmlog(msg::capab::out_range_cpu_cpv, c.text);
            return return_code::statement_error;
        }
        *c.into = x;
    }

    // 13. ALL with specification limits
    if (statement_flag(proc, flag_all) && limits_given(capability)) {
        capability->specialindices = 1;
        // The shared flag keeps the VARDEF= message from appearing a second time when ALL repeats
        // the choice made in step 9.
        confidence_limit_type(capability, &noted_1083);
        // An explicit CIPROBEX was dealt with in step 11. Skipping it here preserves the alpha and
        // type the user gave and avoids a repeated VARDEF= message.
        if (!ciprobex_given) {
            capability->ciprobex_alpha = 0.05;
            capability->ciprobex_type = 1;
            capability->ciprobex = 1;
            if (!vardef_df(context)) {
                xpmlog(msg::capability::ciprobex_needs_vardef_df);
                capability->ciprobex = 0;
            }
        }
    }
    // The result of installing the annotate module is held back until here, so that errors in the
    // remaining options are still reported. If one of those checks fails, its own code is returned
    // instead.
    return annotate_result;
}

// Checks one INTERVALS statement and normalises its values in place. It returns 0 to let the step
// go on and 1 for an invalid option, which capstmt turns into a statement error.
int capichk(CapabilityContext* capability, StatementNode* s)
{
    ProcedureContext* context = capability->procedure;
    // The count is raised as part of the test, so only the first statement finds zero here and the
    // VARDEF= message is logged once at most. The return of 0 keeps the rest of the step running.
    if (capability->intervals_count++ == 0 && !vardef_df(context)) {
        xpmlog(msg::capability::intervals_statements_need_vardef);
        return 0;
    }
    if (given(s, int_outintervals)) capability->outintervals_given = 1;
    // ALPHA= and P= share this range, and both ends are excluded: 0.00001 itself is refused.
    auto proportion = [](double x) { return x > 0.00001 && x < 0.99999; };
    if (!list_ok(s, int_alpha, msg::capability::intervals_alpha_out_range, msg::capability::intervals_alpha_out_range_at, proportion))
        return 1;
    if (!list_ok(s, int_p, msg::capability::intervals_p_out_range, msg::capability::intervals_p_out_range_at, proportion)) return 1;
    if (!list_ok(s, int_k, msg::capability::intervals_k_out_range, msg::capability::intervals_k_out_range_at,
                 [](double x) { return x > 0.0; }))
        return 1;
    truncate_list(s, int_k, msg::capability::intervals_k_not_whole);
    if (given(s, int_type)) {
        // names are case-blind like keywords; the stored value is what OUTINTERVALS= shows
        char* type = s->options[int_type].name;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold for characters outside ASCII.
        for (int i = 0; i < 8; ++i) type[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(type[i])));
        // All eight characters are compared, padding included, so abbreviations do not match:
        // TWOSIDED fills the field, while UPPER and LOWER must be followed by three blanks.
        if (std::memcmp(type, "TWOSIDED", 8) != 0 && std::memcmp(type, "UPPER   ", 8) != 0 && std::memcmp(type, "LOWER   ", 8) != 0) {
            xpmlog(msg::capability::intervals_type_not_valid, MessageText{type, wzstrip(type, 8)});
            return 1;
        }
    }
    // The range is tested before truncation. A value of 5.7 passes and becomes 5 with a note, but
    // 6.5 is refused although it would truncate to 6.
    if (!list_ok(s, int_methods, msg::capability::intervals_methods_out_range, msg::capability::intervals_methods_out_range_at,
                 [](double x) { return x >= 1.0 && x <= 6.0; }))
        return 1;
    truncate_list(s, int_methods, msg::capability::intervals_methods_not_whole);
    if (!statement_flag(s, flag::intervals::noprint)) context->output_produced = 1;
    return 0;
}

// Checks the SPEC statement and stores its limits, symbols and plot attributes. It returns 1 on
// the first failing group of checks, with what was stored before left in place. capstmt must have
// set the defaults and the statement pointer beforehand.
int capschk(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    const StatementNode* s = capability->spec_statement;
    const StatementNode* proc = context->statements;
    ++capability->spec_statement_count;
    ClassDescriptor* main = context->class_descriptor_count > 0 ? &context->class_descriptors[0] : nullptr;
    // The SPEC statement takes precedence over the data set. Clearing the pointer removes the data
    // set as a source, so limits_given no longer counts it either.
    if (main && main->spec_data_set) {
        xpmlog(msg::capability::spec_statement_given_spec);
        main->spec_data_set = nullptr;
    }

    // 2. one value, or one per analysis variable
    const int nv = context->variable_count;
    // Each row couples an option with its two messages and with the fields that receive its count
    // and list, so that LSL=, USL= and TARGET= go through the same rule.
    struct Limit {
        int slot;
        MessageNumber<308> note;
        MessageNumber<308> error;
        int* count;
        const double** list;
    };
    const Limit lists[3] = {{spec_opt_lsl, msg::capability::one_lsl_value_given, msg::capability::spec_statement_needs_one,
                             &capability->lsl_count, &capability->lsl_list},
                            {spec_opt_usl, msg::capability::one_usl_value_given, msg::capability::spec_statement_needs_one_usl,
                             &capability->usl_count, &capability->usl_list},
                            {spec_opt_target, msg::capability::one_target_value_given, msg::capability::spec_statement_needs_one_target,
                             &capability->target_count, &capability->target_list}};
    // The failure is only remembered inside the loop, so wrong counts in all three options are
    // reported in one run before the function returns.
    bool failed = false;
    for (const Limit& l : lists) {
        // With three variables, a count of 0 or 3 passes silently, 1 passes with a note that the
        // value serves them all, and 2 fails. With a single variable, a count of 1 equals the
        // number of variables and gives no note.
        const int count = list_count(s, l.slot);
        *l.count = count;
        *l.list = count > 0 ? numbers(s, l.slot) : nullptr;
        if (count == 0 || count == nv) continue;
        if (count == 1) {
            xpmlog(l.note);
        } else {
            xpmlog(l.error);
            failed = true;
        }
    }
    if (failed) return 1;

    // 3. symbols
    capability->lsl_symbol = symbol_of(s, spec_opt_lslsymbol, 'L');
    capability->usl_symbol = symbol_of(s, spec_opt_uslsymbol, 'U');
    capability->target_symbol = symbol_of(s, spec_opt_targetsymbol, 'T');

    // 4. USL above LSL for every variable both apply to
    auto value = [](const double* list, int count, int i) { return count <= 0 ? missing_value : list[i < count ? i : count - 1]; };
    // The loop runs over the longer list, and a shorter one repeats its last value. With LSL=1 2 3
    // and USL=2.5, the pairs 1 and 2.5, then 2 and 2.5 pass, and the third pair, 3 and 2.5, is
    // refused.
    for (int i = 0; i < max(capability->lsl_count, capability->usl_count); ++i) {
        const double lsl = value(capability->lsl_list, capability->lsl_count, i);
        const double usl = value(capability->usl_list, capability->usl_count, i);
        // A missing limit on either side leaves nothing to compare and passes. Equal limits are
        // refused, since USL must lie strictly above LSL.
        if (!is_missing(lsl) && !is_missing(usl) && !(usl > lsl)) {
            // The name is looked up only while the index lies within the analysis variables; past
            // them the message is given an empty text instead of reading beyond the table.
            const VariableNameRecord* name = i < nv ? &context->variable_names[i] : nullptr;
            const MessageText shown = name ? MessageText{name->text, name->length} : MessageText{"", 0};
            // point at the USL= that is not above (the LSL= when only the other is a list)
            const OptionSlot& at = s->options[capability->usl_count > 0 ? spec_opt_usl : spec_opt_lsl];
            if (at.line > 0) xpmlog(msg::capability::limits_reversed_at, at.line, at.column, shown);
            else xpmlog(msg::capability::upper_specification_limit_variable, shown);
            return 1;
        }
    }

    // 5. plot attributes of the limits
    copy_name(s, spec_opt_pleft, context->pleft_pattern);
    copy_name(s, spec_opt_pright, context->pright_pattern);
    context->cleft = statement_flag(s, flag::spec::cleft);
    context->cright = statement_flag(s, flag::spec::cright);
    copy_name(s, spec_opt_cleft, context->cleft_colour);
    copy_name(s, spec_opt_cright, context->cright_colour);
    copy_name(s, spec_opt_clsl, context->lsl_colour);
    copy_name(s, spec_opt_ctarget, context->target_colour);
    copy_name(s, spec_opt_cusl, context->usl_colour);
    static constexpr const char* line_options[3] = {"LLSL", "LTARGET", "LUSL"};
    for (int i = 0; i < 3; ++i) {
        if (given(s, spec_opt_llsl + i)) {
            // Truncation comes before the range test, so 46.9 is accepted as 46 and 0.9 is refused
            // as 0. A refused type is only logged: the entry stays at -1 and the statement is
            // still accepted.
            const double type = std::trunc(number(s, spec_opt_llsl + i));
            if (type >= 1.0 && type <= 46.0) context->limit_line_types[i] = type;
            else xpmlog(msg::capab::line_type_out_of_range, line_options[i]);
        }
        if (given(s, spec_opt_wlsl + i)) context->limit_line_widths[i] = number(s, spec_opt_wlsl + i);
    }

    // 6. GAMMA=
    if (given(s, spec_opt_gamma)) {
        const double gamma = number(s, spec_opt_gamma);
        if (!(gamma > 0.5 && gamma < 1.0)) {
            xpmlog(msg::capability::spec_gamma_out_range, gamma);
            return 1;
        }
        if (given(proc, proc_ciprobex_type)) {
            xpmlog(msg::capability::spec_gamma_cannot_combined);
            return 1;
        }
        xpmlog(msg::capability::spec_statements_gamma_gives);
        xpmlog(msg::capability::gamma_takes_place_alpha);
    }

    // 7. ALPHA=
    if (given(s, spec_opt_alpha)) {
        const double a = number(s, spec_opt_alpha);
        if (!(a > 0.0 && a < 0.5)) {
            xpmlog(msg::capability::spec_alpha_out_range, a);
            xpmlog(msg::capability::test_checks_whether_normal);
            xpmlog(msg::capability::checkindices_alpha_out_range, a);
            return 1;
        }
        // Both options set the same significance level for the check of normality, so giving both
        // is an error rather than a matter of precedence.
        if (given(proc, proc_checkindices_alpha)) {
            xpmlog(msg::capability::spec_alpha_cannot_combined);
            return 1;
        }
        xpmlog(msg::capability::spec_statements_alpha_significance);
        xpmlog(msg::capability::test_checks_whether_normal);
    }

    // 8. NPMETHOD
    if (given(s, spec_opt_npmethod)) {
        capability->npmethod = s->options[spec_opt_npmethod].code;
        // the note says which quantiles the method takes: the sample's, or Harrell and
        // Davis's estimates
        if (capability->npmethod == 1 || capability->npmethod == 2) {
            // The method's description is first formatted into this buffer and then inserted in
            // the outer note by its length, so the two messages stay separate texts.
            char method[160];
            const int length = xpmstr(method, static_cast<int>(sizeof method),
                                      msg::either(capability->npmethod == 1, msg::capability::npmethod_sample_quantiles,
                                                  msg::capability::npmethod_harrell_davis));
            xpmlog(msg::capab::quantile_based_nonparametric_indices, MessageText{method, length});
        }
    }
    return 0;
}

// Checks one COMPHISTOGRAM request, settles which class descriptor it uses and records its legend,
// limits and drawing marks. It expects the request's statement to be set, and returns 1 for an
// invalid combination of options.
int capcmp0(CapabilityContext* capability, PlotRequest* request)
{
    ProcedureContext* context = capability->procedure;
    const StatementNode* s = request->statement;
    ClassDescriptor* main = &context->class_descriptors[0];
    ClassDescriptor* d = request->class_descriptor ? request->class_descriptor : main;
    // The justification belongs to the main descriptor and is copied, so a descriptor of the
    // statement's own behaves the same way. When both are the same object, the copy changes
    // nothing.
    d->justification = main->justification;

    // Character-cell plots have no comparative histogram: that one request is not drawn
    // (its tables and output data sets are kept) and the rest of the step runs.
    const bool not_drawn = !context->device_graphics && !context->statistical_graphics && !statement_flag(s, comp_noplot);
    if (not_drawn) xpmlog(msg::capability::comphistogram_not_drawn, s->line);
    // Class variables in the main descriptor cannot be combined with this statement, so the step
    // ends here before the statement's own CLASS= is looked at.
    if (main->variable_count > 0) {
        xpmlog(msg::capability::comphistogram_cannot_used_together);
        return 1;
    }

    // 4. the CLASS= variables (their descriptor was set up with the PROC options)
    const int class_count = list_count(s, comp_class);
    if (class_count == 0) {
        // Without CLASS= the descriptor set aside for this statement is marked unused and the
        // request is moved to the main one. `d` moves as well, so the legend and CLASSSPEC=
        // settings below are then written to the main descriptor.
        if (d != main) d->unused = 1;
        request->class_descriptor = d = main;
    } else {
        const std::int32_t* classes = variables(s, comp_class);
        // A class variable must not be analysed as well. If the statement lists its own variables,
        // only those are compared; an analysis variable of the step that is not on that list may
        // then serve as a class variable.
        const int listed = list_count(s, slot::plot::variables);
        for (int c = 0; c < class_count; ++c) {
            bool analysed = false;
            if (listed > 0) {
                for (int k = 0; k < listed; ++k) analysed = analysed || variables(s, slot::plot::variables)[k] == classes[c];
            } else {
                analysed = analysis_variable(context, classes[c]);
            }
            if (analysed) {
                xpmlog(msg::capab::class_variable_comphistogram_also, variable_name(context, classes[c]));
                return 1;
            }
        }
        if (class_count == 2 && classes[0] == classes[1]) {
            xpmlog(msg::cells::two_class_variables_comphistogram, variable_name(context, classes[0]));
            return 1;
        }
    }

    // 6. request marks
    request->no_curve_legend = statement_flag(s, comp_nocurvelegend);
    request->inborder = statement_flag(s, comp_inborder);
    request->no_legend = statement_flag(s, comp_nolegend);

    // 7. CLASSKEY= (the key texts were stored with the grouping)
    if (given(s, comp_classkey2) && class_count == 1) {
        // A second key without a second class variable is only noted, and the statement stays
        // valid. The empty text stands in when the option has no stored string.
        const OptionSlot& key = s->options[comp_classkey2];
        xpmlog(msg::cells::one_class_variable_second,
               MessageText{static_cast<const char*>(key.ptr ? key.ptr : ""), key.ptr ? key.count : 0});
    }
    if (given(s, comp_classkey) && class_count == 0) xpmlog(msg::cells::classkey_given_without_class);

    // 8. NLEGEND
    if (given(s, comp_nlegend_text)) {
        const OptionSlot& text = s->options[comp_nlegend_text];
        // At most 16 characters of the legend text are taken. Mode 2 marks a legend with its own
        // text and mode 1 the plain NLEGEND flag; a text wins when both are given.
        vzmp(static_cast<const char*>(text.ptr ? text.ptr : ""), text.ptr ? min(text.count, 16) : 0, d->legend_text, 16);
        d->legend_mode = 2;
    } else if (statement_flag(s, comp_nlegend)) {
        d->legend_mode = 1;
    }
    // Only an INSET that directly follows this statement triggers the note, and not when
    // statistical graphics are in use.
    if (!context->statistical_graphics && (given(s, comp_nlegend_text) || statement_flag(s, comp_nlegend)) && s->next &&
        starts_with(s->next, "INSET"))
        xpmlog(msg::cells::nlegend_drawn_inside_cells);

    // 9. CLASSSPEC=
    if (given(s, comp_classspec)) {
        // The test reads the PROC option itself and not the descriptor's data set pointer, because
        // capschk clears that pointer when a SPEC statement is present.
        if (context->statements->options[proc_spec_data].given) {
            xpmlog(msg::capab::classspec_cannot_used_together);
            return 1;
        }
        // These counts come from capschk. A SPEC statement that gives only symbols or plot
        // attributes leaves all three at zero and does not conflict with CLASSSPEC=.
        if (capability->lsl_count > 0 || capability->usl_count > 0 || capability->target_count > 0) {
            xpmlog(msg::capab::classspec_cannot_used_together_lsl);
            return 1;
        }
        // The data set and its marks are stored before capsinf is called, since the descriptor is
        // the only place where that function is handed them.
        d->spec_data_set = static_cast<DataSet*>(s->options[comp_classspec].handle);
        d->spec_mark = 1;
        d->spec_no_by_match = given(s, comp_nobyclassspecs);
        if (capsinf(context, d) != 0) return 1;
    }

    // 10. the request draws unless NOPLOT
    request->draws_nothing = statement_flag(s, comp_noplot) || not_drawn;
    // Only a request that draws counts as output here; one with NOPLOT leaves the mark as other
    // statements have set it.
    if (!request->draws_nothing) context->output_produced = 1;
    return 0;
}

}  // namespace qel
