// The procedure's main routine: set-up, the BY-group loop with its passes and
// per-variable work, the OUTPUT observations and the end of the step.
#include "procedure/entry.h"

#include <cstring>

#include "capability/capability.h"
#include "common/connection.h"
#include "common/textnum.h"
#include "graphics/graphics.h"
#include "lineprinter/lineprinter.h"
#include "output/output.h"
#include "plots/plots.h"
#include "procedure/capchecks.h"
#include "procedure/options.h"
#include "procedure/outputs.h"
#include "procedure/percell.h"
#include "procedure/reader.h"
#include "procedure/spec.h"
#include "procedure/work.h"
#include "records/outcall.h"
#include "records/parse.h"
#include "records/plotchecks.h"
#include "records/plots.h"
#include "records/statements.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

// Method keys on the output manager.

// Statement prefixes of the plot statements, in the order their requests are stored.
enum PlotKindIndex { plots_histogram, plots_comphist, plots_qqplot, plots_cdfplot, plots_probplot, plots_ppplot };

void* open_section(ProcedureContext* context, const SectionSpec& spec) { return section_open(context->output_manager, spec); }

// The univariate engine's "VarName" section of the current variable.
void* open_variable_section(ProcedureContext* context)
{
    // One handle serves as both the section's name and its label. The width is longest_name, which
    // qelcapab works out over all variables before the first BY group, so each variable's section
    // gets the same width.
    TextHandle name = qdstxt(context->current_name.text, context->current_name.length);
    SectionSpec spec;
    spec.name = name;
    spec.name_width = context->longest_name;
    spec.kind = qdstxt("VarName", -1);
    spec.label = name;
    spec.in_contents = true;
    return open_section(context, spec);
}

// The Summary section: SUMMARYCONTENTS= with "#VARNAME" substituted, or the catalog text.
void* open_summary_section(ProcedureContext* context)
{
    const OptionSlot& contents = context->statements->options[slot::proc::summarycontents];
    TextHandle label = nullptr;
    // An option that is given but holds no text falls back to the catalog label, just like an
    // absent one. caphini differs here: a CONTENTS= without text leaves its plot without a
    // section.
    if (contents.given && contents.ptr != nullptr) {
        char text[256];
        int length = wzstmov(static_cast<const char*>(contents.ptr), min(contents.count, 256), text, 256);
        // The copied length is replaced by the full buffer size because the substitution works on
        // the whole buffer and a variable name can be longer than the marker it replaces. wzstrip
        // then supplies the length that goes into the label.
        length = 256;
        unisubs(context, text, &length);
        label = qdstxt(text, wzstrip(text, length));
    } else {
        label = qdsmsg(msg::capability::summary);
    }
    // No label means no section. The null result goes back to variable_work, which tests it before
    // calling section_close.
    if (label == nullptr) return nullptr;
    SectionSpec spec;
    spec.name = qdstxt("Summary", -1);
    spec.label = label;
    return open_section(context, spec);
}

// Notes on INSET statements whose plots cannot show them (each at most once per step).
void inset_notes(ProcedureContext* context)
{
    if (context->inset_note_written) return;
    // The walk goes over pairs: an INSET is judged by the statement directly before it. INSET
    // itself counts as a valid predecessor, so in HISTOGRAM, INSET, INSET the second one passes as
    // well, while a VAR statement followed by INSET gets the note. The first note written ends the
    // walk.
    for (StatementNode* s = context->statements; s && s->next; s = s->next) {
        if (!starts_with(s->next, "INSET")) continue;
        bool plot = starts_with(s, "COMPHIST") || starts_with(s, "CDF") || starts_with(s, "HIST") || starts_with(s, "PP") ||
                    starts_with(s, "PROB") || starts_with(s, "QQ") || starts_with(s, "INSET");
        if (!plot) {
            xpmlog(msg::capab::inset_statement_applies_plot);
            context->inset_note_written = 1;
            return;
        }
        // The INSET does follow a plot here, but with neither kind of graphics active the plots go
        // to the line printer.
        if (!context->device_graphics && !context->statistical_graphics) {
            xpmlog(msg::capab::inset_statements_drawn_device);
            context->inset_note_written = 1;
            return;
        }
    }
}

// A plot driver's result ends the step when it is a memory or graphics failure.
bool plot_failure_ends_step(int result)
{
    // The result can carry extra bits outside host_code_mask, so it is reduced to the code itself
    // before the two comparisons. Other nonzero results give false, and plot_loops goes on with
    // the next request.
    unsigned masked = static_cast<unsigned>(result) & host_code_mask;
    return masked == static_cast<unsigned>(return_code::memory_shortage) ||
           masked == static_cast<unsigned>(return_code::variables_or_graphics);
}

// Declared ahead of its definition because plot_loops calls it from deep inside its loops. It does
// not return, so its callers need no failure path after it.
[[noreturn]] void end_of_step(ProcedureContext* context);

// The plot loops of one variable, in the order HISTOGRAM, COMPHISTOGRAM, QQPLOT, CDFPLOT,
// PROBPLOT, PPPLOT.
void plot_loops(ProcedureContext* context, int variable)
{
    struct Loop {
        PlotKindIndex kind;
        const char* name;
    };
    // The order of this table is the order in which the plots are produced. The name goes into the
    // log message, and the kind must match what plot_request_kind gives for the stored requests.
    static constexpr Loop loops[] = {{plots_histogram, "HISTOGRAM"}, {plots_comphist, "COMPHIST"}, {plots_qqplot, "QQPLOT"},
                                     {plots_cdfplot, "CDFPLOT"},     {plots_probplot, "PROBPLOT"}, {plots_ppplot, "PPPLOT"}};
    for (const Loop& loop : loops) {
        // The flags start afresh for each later kind, so what one kind of plot recorded about its
        // insets does not silence messages of the next. HISTOGRAM, the first kind, starts with the
        // flags as it finds them.
        if (loop.kind != plots_histogram) std::memset(context->inset_message_flags, 0, sizeof context->inset_message_flags);
        int number = 0;
        for (int r = 0; r < context->plot_request_count; ++r) {
            PlotRequest* request = &context->plot_requests[r];
            if (plot_request_kind(request) != loop.kind) continue;
            // Requests of the kind are counted before the test for the variable, so a request
            // keeps its number whatever variable is being analysed. If a variable is listed in the
            // third HISTOGRAM request alone, caphini still gets 3, not 1.
            ++number;
            if (plot_request_index(request, variable) < 0) continue;
            // The drivers take only a number as argument. caphini, for one, finds its request
            // through this field, so it must be set before the call.
            context->current_request = request;
            xpmlog(msg::capab::running_request, loop.name, number);
            int result = 0;
            // HISTOGRAM and COMPHISTOGRAM share one driver, which tells them apart by the current
            // request.
            switch (loop.kind) {
            case plots_histogram:
            case plots_comphist: result = caphini(context, number); break;
            case plots_qqplot: result = uniqini(context, number); break;
            case plots_cdfplot: result = unicini(context, number); break;
            case plots_probplot: result = unipini(context, number); break;
            case plots_ppplot: result = unizini(context, number); break;
            }
            if (plot_failure_ends_step(result)) end_of_step(context);
        }
    }
}

// The work of one analysis variable at position p of the pass. Gives false when the step
// must end.
bool variable_work(ProcedureContext* context, int p, GroupRead read, bool first_of_group, bool first_pass)
{
    // The position in the pass and the variable's index differ once a pass starts beyond variable
    // 0: with pass_first 3, position 1 is variable 4. capmtch adds the two again from the context,
    // so current_position must be set before any INTERVALS statement is matched.
    context->current_position = p;
    int v = context->pass_first + p;
    context->current_name = context->variable_names[v];
    VariableInfo* info = nullptr;
    // The label is blanked and its length zeroed first, so a failed lookup leaves an empty label
    // and not that of the preceding variable. Labels are cut at 256 characters.
    std::memset(context->current_label.text, ' ', sizeof context->current_label.text);
    context->current_label.length = 0;
    if (xvname(context->input, context->variable_numbers[v], &info) == 0 && info != nullptr) {
        context->current_label.length = static_cast<std::int16_t>(min(info->label_length, 256));
        vzmp(info->label, context->current_label.length, context->current_label.text, 256);
    }
    ClassDescriptor* main = &context->class_descriptors[0];
    if (main->spec_data_set != nullptr) capspc2(context);

    void* variable_section = nullptr;
    // The section is opened when the read took in the whole group. For other reads the handle
    // stays null, and the close at the end is skipped.
    if (context->variable_sections && read == GroupRead::complete) variable_section = open_variable_section(context);
    xpmlog(msg::capab::analysing_variable, MessageText{context->current_name.text, context->current_name.length});

    // This runs for the first variable of the group alone. by_group clears the mark after that
    // variable and does not set it again for later passes, so the specifications of each
    // COMPHISTOGRAM request are read once per group.
    if (first_of_group) {
        for (int r = 0; r < context->plot_request_count; ++r) {
            PlotRequest* request = &context->plot_requests[r];
            if (plot_request_kind(request) == plots_comphist && plot_request_has_class_spec(context, request)) {
                capsprd(context, request);
                capspc2(context);
            }
        }
    }

    // With NOPRINT there is no summary section, but capclass still runs, since the later steps
    // work on its results.
    void* summary = context->noprint ? nullptr : open_summary_section(context);
    if (capclass(context, read) == return_code::memory_shortage) return false;
    if (summary) section_close(summary);
    if (unimerg(context) > 0) return false;
    // Done in the first pass only: later passes of the same BY group are further readings of the
    // same observations.
    if (first_pass && unicmh3(context) > 0) return false;

    inset_notes(context);
    // the requests list variables by their number: a pass narrowed after a shortage starts
    // at a later variable than its position 0
    plot_loops(context, v);

    // VARDEF is held as eight characters padded with blanks, hence the padded literal. With any
    // other divisor the INTERVALS statements are passed over.
    if (std::memcmp(context->vardef, "DF      ", 8) == 0) {
        int ordinal = 0;
        for (StatementNode* s = context->statements->next; s; s = s->next) {
            if (!starts_with(s, "INT")) continue;
            // capmtch reads the statement from this field, so it is set before the call. The
            // ordinal advances for unmatched statements too: if the second of three does not list
            // the variable, capival runs with 0 and 2.
            context->capability->current_intervals = s;
            if (capmtch(context->capability)) capival(context->capability, ordinal);
            ++ordinal;
        }
    }

    // The variable's values are released as soon as its work is done, which keeps storage down
    // when there are many variables. The pointer is cleared so that the sweep at the end of
    // by_group does not delete the pool twice.
    if (context->variable_pools[v] != nullptr) {
        xmpoold(context->variable_pools[v]);
        context->variable_pools[v] = nullptr;
    }
    if (variable_section) section_close(variable_section);
    return true;
}

// The OUTPUT observations of a group, per cell of the CLASS grouping.
bool output_observations(ProcedureContext* context)
{
    ClassDescriptor* d = &context->class_descriptors[0];
    // Puts one CLASS level, as formatted text and as value, into the descriptor's current slots.
    // This has to precede uniout for the observation it belongs to.
    auto place = [&](ClassCell* cell, int level) {
        d->level_formatted[level].length =
            wzstmov(cell->text, cell->text_length, d->level_formatted[level].text, d->level_formatted[level].capacity);
        d->current_values[level] = cell->value;
    };
    auto copy_row = [&](ClassCell* cell) {
        if (cell->output_values && context->output_row) {
            // The smaller of the two counts bounds the copy, so it cannot run past the end of
            // output_row.
            int n = min(context->output_value_count, context->output_row_length);
            std::memcpy(context->output_row, cell->output_values, sizeof(double) * static_cast<std::size_t>(n));
        }
    };
    // Without CLASS variables the group gives a single observation per OUTPUT call. A positive
    // result of uniout is a failure, here and below.
    if (d->variable_count == 0) return uniout(context, 76) <= 0;
    // Cells are chained through links.left, not through a separate next pointer. With one CLASS
    // variable each first-level cell makes a uniout call; with two, each second-level cell does.
    // Two first-level cells holding 3 and 2 unmarked second-level cells thus make 5 calls.
    for (ClassCell* cell = d->first_cell; cell; cell = static_cast<ClassCell*>(cell->links.left)) {
        place(cell, 0);
        if (d->variable_count == 1) {
            copy_row(cell);
            if (uniout(context, 76) > 0) return false;
            continue;
        }
        for (ClassCell* second = cell->second_level; second; second = static_cast<ClassCell*>(second->links.left)) {
            // Marked combinations get no observation.
            if (second->skip_mark) continue;
            place(second, 1);
            copy_row(second);
            if (uniout(context, 76) > 0) return false;
        }
    }
    return true;
}

// One BY group; gives false when the step must end.
bool by_group(ProcedureContext* context)
{
    context->by_pool = xmpoolc(0, 1024, PoolKind::by_group);
    if (context->by_pool == nullptr) {
        // the group's work cannot be done without its pool: end the step rather than use none
        xmemmsg(0);
        raise_return_code(context, return_code::memory_shortage);
        return false;
    }
    // The number is taken before the data are read. A group found empty, or skipped for a data
    // error in its specifications, gives it back below, so reported groups are numbered without
    // gaps.
    ++context->by_group_number;
    // The row starts as missing values, so nothing from the preceding group shows up in statistics
    // this group does not compute.
    if (context->output_row && context->output_row_length > 0) vzfdl(missing_value, context->output_row, context->output_row_length);

    bool keep_going = true;
    bool skipped = false;
    // A group is handled in one or more passes over its observations. The first pass aims at all
    // variables; when pass_count ends up smaller, the rest follow in later passes. With 5
    // variables and a pass of 3, variables 0 to 2 are done first, then pass_first becomes 3 and
    // pass_count 2.
    context->pass_first = 0;
    context->pass_count = context->variable_count;
    bool first_pass = true;
    bool first_of_group = true;
    while (keep_going) {
        for (int v = context->pass_first; v < context->variable_count; ++v) {
            context->variable_pools[v] = xmpoolc(8192, 8192, PoolKind::variable_nodes);
            if (context->variable_pools[v] == nullptr) {
                xmemmsg(8192);
                raise_return_code(context, return_code::memory_shortage);
                keep_going = false;
                break;
            }
            context->nodes_used[v] = 0;
            // The count starts at a full block while the block pointer is null, so no free nodes
            // are counted in a block that has not been allocated.
            context->nodes_used[v] = context->nodes_per_block;
            if (context->node_block_capacity) context->node_block_capacity[v] = 0;
            context->node_blocks[v] = nullptr;
        }
        if (!keep_going) break;
        const GroupRead read = capin(context);
        // An empty group is no reason to stop: keep_going stays true, so the next group is tried,
        // while skipped prevents OUTPUT observations for this one.
        if (read == GroupRead::empty) {
            --context->by_group_number;
            skipped = true;
            break;
        }
        if (read == GroupRead::no_storage) {  // the memory message is written
            raise_return_code(context, return_code::memory_shortage);
            keep_going = false;
            break;
        }
        if (read == GroupRead::unusable) {
            keep_going = false;
            break;
        }
        int spec = capspec(context);
        // A data error in the specifications costs this group alone. Any other nonzero result ends
        // the step.
        if (spec == return_code::data_error) {
            --context->by_group_number;
            skipped = true;
            break;
        }
        if (spec != 0) {
            keep_going = false;
            break;
        }
        for (int p = 0; p < context->pass_count; ++p) {
            if (!variable_work(context, p, read, first_of_group, first_pass)) {
                keep_going = false;
                break;
            }
            first_of_group = false;
        }
        if (!keep_going) break;
        // The variables of this pass are done, so the next pass starts behind them and again aims
        // at all that remain. The input is rewound to the start of the group only if some do
        // remain.
        context->pass_first += context->pass_count;
        context->pass_count = context->variable_count - context->pass_first;
        first_pass = false;
        if (context->pass_count <= 0) break;
        xbyrwnd(context->input, 66);
    }
    // the pools of variables a group did not finish
    for (int v = 0; v < context->variable_count; ++v)
        if (context->variable_pools[v] != nullptr) {
            xmpoold(context->variable_pools[v]);
            context->variable_pools[v] = nullptr;
        }
    // OUTPUT observations wait until all passes are finished, because one row carries the
    // statistics of all variables. They are written before the group's pool is deleted.
    if (keep_going && !skipped && context->output_statement_count > 0) keep_going = output_observations(context);
    xmpoold(context->by_pool);
    context->by_pool = nullptr;
    context->first_by_group = 0;
    return keep_going;
}

[[noreturn]] void end_of_step(ProcedureContext* context)
{
    // From here the order matters: the writers are finished and graphics stopped before xexit, and
    // a failure to stop graphics raises the return code while it can still be reported.
    class_missing_note(context);
    if (context->outtable_given && context->outtable_putter) xvputt(context->outtable_putter);
    // The null tests are needed because the step can end before the writers exist, as when
    // qelcapab comes here after a failed capxvgi or capxvpi.
    for (int k = 0; k < context->output_statement_count; ++k)
        if (context->output_putters && context->output_putters[k]) xvputt(context->output_putters[k]);
    if (context->graphics_started) {
        gpspnot();
        if (ggstop() != 0) {
            xpmlog(msg::device::graphics_could_not_stopped);
            raise_return_code(context, return_code::variables_or_graphics);
        }
    }
    xexit(context->ReturnCode, 0);
}

}  // namespace

// Parses the statements, gets the run's storage and checks the options. Gives 0 or a nonzero
// result; the code for the host is in ReturnCode, which is raised before each nonzero return, and
// the two need not be equal.
int capinit(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    context->procedure_kind = ProcedureKind::capability;
    xsparse(capabg(), 0);
    ParseControlBlock* pcb = parse_control_block();
    // Nothing has been set up yet, so a syntax error leaves at once with the parser's own code.
    if (pcb->parse_error != 0) {
        gpspnot();
        xexit(pcb->parse_error, 0);
    }
    context->statements = pcb->first;
    context->ReturnCode = 0;

    // The loop variable is a reference to the pointer, so the assignment fills the array in the
    // capability context.
    for (MemoryPool*& pool : capability->pools) {
        pool = xmpoolc(8192, 8192, PoolKind::capability);
        if (pool == nullptr) {
            xmemmsg(8192);
            raise_return_code(context, return_code::memory_shortage);  // a failed set-up is never a success
            return return_code::memory_shortage;
        }
    }

    unigopt(context);

    // SPEC= on the PROC statement, and the SPEC statements
    ClassDescriptor* main = &context->class_descriptors[0];
    const OptionSlot& spec_data = context->statements->options[slot::proc::spec];
    if (spec_data.given) {
        main->spec_data_set = static_cast<DataSet*>(spec_data.handle);
        capability->spec_given = 1;
    }
    main->spec_no_by_match = statement_flag(context->statements, flag::proc::nobyspecs);
    bool spec_alpha_given = false;
    // All SPEC statements are visited, and the last ALPHA= given is the one kept.
    for (StatementNode* s = context->statements; s; s = s->next) {
        if (!starts_with(s, "SPEC")) continue;
        capability->spec_given = 1;
        if (s->options[slot::spec::alpha].given) {
            capability->spec_alpha = s->options[slot::spec::alpha].number;
            spec_alpha_given = true;
        }
    }
    // Specification limits switch the normality tests on unless there is a WEIGHT variable. With
    // weights the tests stay off, and the note appears only if ALPHA= asked for something that
    // depends on them.
    if (capability->spec_given && !context->normality_tests) {
        if (!context->weight_given) context->normality_tests = 1;
        else if (spec_alpha_given) xpmlog(msg::capab::weight_variable_normality_tests);
    }

    // value-node storage: blocks of about 8 KB per variable
    context->node_block_size = 8192;
    std::size_t nv = static_cast<std::size_t>(context->variable_count);
    context->nodes_used =
        static_cast<std::int32_t*>(vmalcp_handler(context->run_pool, sizeof(std::int32_t) * nv, module_request | pool_zero_fill));
    context->node_blocks =
        static_cast<ValueTreeNode**>(vmalcp_handler(context->run_pool, sizeof(ValueTreeNode*) * nv, module_request | pool_zero_fill));
    context->node_block_capacity =
        static_cast<std::int32_t*>(vmalcp_handler(context->run_pool, sizeof(std::int32_t) * nv, module_request | pool_zero_fill));
    if (!context->nodes_used || !context->node_blocks || !context->node_block_capacity) {
        xmemmsg(sizeof(void*) * nv);
        raise_return_code(context, return_code::memory_shortage);
        return return_code::memory_shortage;
    }
    const std::size_t node_bytes = tree_node_bytes(context->weight_given);
    // The node size depends on whether weights are stored. Two nodes fewer than fit are counted:
    // with nodes of 40 bytes, 8192 / 40 gives 204, so 202 are used per block.
    context->nodes_per_block = static_cast<int>(static_cast<std::size_t>(context->node_block_size) / node_bytes) - 2;

    unigset(context);
    int rc = unistmt(context);
    if (rc != 0) {
        raise_return_code(context, rc);
        return rc;
    }
    rc = capstmt(capability);
    if (rc != 0) {
        raise_return_code(context, rc);
        return rc;
    }
    normality_readers(context);
    extremes_readers(context);
    xvgete(context->getter);
    if (capgout(context) != 0) {
        raise_return_code(context, return_code::statement_error);  // its failures are host or memory failures already reported
        return 1;
    }
    // the statistics record of the step, with its labels and the statistics options
    context->statistics = unizset(context);
    if (context->statistics == nullptr) {
        raise_return_code(context, return_code::memory_shortage);
        return return_code::memory_shortage;
    }

    // Starting from 0 means that a query which leaves the variable untouched is treated as
    // unusable input.
    int usable = 0;
    xoinfo(context->input, 23, &usable);
    if (usable != 1) {
        raise_return_code(context, return_code::option_error);
        return 1;
    }
    return 0;
}

// Produces one HISTOGRAM or COMPHISTOGRAM request for the current variable: goodness of fit first,
// then the drawing, then the output data sets and fitted curves. It works on
// context->current_request and stops at the first nonzero result, which plot_loops judges.
int caphini(ProcedureContext* context, int request_number)
{
    PlotRequest* request = context->current_request;
    plot_request_clear_insets(request);
    int rc = unicmh4(context);
    if (rc != 0) return rc;

    const OptionSlot& contents = plot_request_statement(request)->options[slot::plot::contents];
    TextHandle label = nullptr;
    // There are three cases: text in CONTENTS= becomes the label, an absent CONTENTS= gives a
    // numbered label if the request uses the main CLASS grouping, and a CONTENTS= without text
    // leaves the label null, so no section is opened.
    if (contents.given && contents.count >= 1 && contents.ptr != nullptr) {
        char text[256];
        wzstmov(static_cast<const char*>(contents.ptr), min(contents.count, 256), text, 256);
        int length = 256;
        unisubs(context, text, &length);
        label = qdstxt(text, wzstrip(text, length));
    } else if (!contents.given && plot_request_uses_main_class(context, request)) {
        label = qdsmsgs(msg::capability::histogram_number, request_number);
    }
    void* section = nullptr;
    if (label != nullptr) {
        SectionSpec spec;
        spec.name = qdstxt("Histogram", -1);
        spec.kind = qdstxt("Histogram", -1);
        spec.has_ordinal = true;
        spec.ordinal = request_number;
        spec.label = label;
        spec.in_contents = true;
        section = open_section(context, spec);
    }
    rc = capgof(context->capability);
    if (rc != 0) return rc;
    bool drawn_on_device = false;
    // Statistical graphics take precedence over device graphics, and the line printer is used when
    // neither is active.
    if (!plot_request_draws_nothing(request)) {
        if (context->statistical_graphics) unistgr(context);
        else if (context->device_graphics) {
            rc = unigcht(context);
            if (rc != 0) return rc;
            drawn_on_device = true;
        } else {
            caphpr(context->capability);
        }
    }
    const StatementNode* statement = plot_request_statement(request);
    // the device drawing of the kernel curves wrote their OUTKERNEL= observations already
    if (statement->options[slot::plot::outkernel].given && !drawn_on_device) {
        rc = unioutk(context);
        if (rc != 0) return rc;
    }
    // unifit is also needed without a fitted curve, for the MIDPERCENTS table and the
    // OUTHISTOGRAM= rows. When there are parametric curves it runs before capfit.
    if (statement_flag(statement, flag::plot::midpercents) || plot_request_parametric_curves(request) > 0 ||
        statement->options[slot::plot::outhistogram].given) {
        rc = unifit(context);
        if (rc != 0) return rc;
    }
    if (plot_request_parametric_curves(request) > 0) {
        rc = capfit(context->capability);
        if (rc != 0) return rc;
    }
    if (section) section_close(section);
    return 0;
}

// Tells whether the current INTERVALS statement applies to the variable being analysed. A
// statement without a variable list applies to all. The list holds input variable numbers, so the
// index is translated through variable_numbers before comparing.
int capmtch(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    const OptionSlot& list = capability->current_intervals->options[slot::intervals::variables];
    if (!list.given || list.count == 0) return 1;
    int variable = context->variable_numbers[context->pass_first + context->current_position];
    for (int k = 0; k < list.count; ++k)
        if (static_cast<const std::int32_t*>(list.ptr)[k] == variable) return 1;
    return 0;
}

void qelcapab()
{
    xinit();
    xpselec(0, 2);
    // Both contexts live on this stack frame and point to each other. That is sufficient because
    // this function leaves through xexit and never returns to its caller.
    ProcedureContext context{};
    CapabilityContext capability{};
    if (int rc = xobinit(&context.output_instance, 0); rc < 0) xexit(rc, 0);
    context.output_manager = output_manager_create(context.output_instance, 0);
    context.capability = &capability;
    capability.procedure = &context;
    // The hooks let code that has just the procedure context reach the capability routines. They
    // are installed before capinit, so they are in place for everything that follows.
    context.hooks[hook_cdf_plot] = capcpr;
    context.hooks[hook_probability_plot] = capppr;
    context.hooks[hook_qq_plot] = capqpr;
    context.hooks[hook_pp_plot] = capzpr;
    context.hooks[hook_legend_setup] = capglgi;
    context.hooks[hook_legend_draw] = capldrw;
    context.inset_value_hook = capitst;
    context.statistical_graph = unistgr;

    // A failed set-up exits directly with ReturnCode and does not go through end_of_step, whose
    // closing work belongs to a step that got under way.
    if (capinit(&capability) != 0) {
        gpspnot();
        xexit(context.ReturnCode, 0);
    }
    for (int v = 0; v < context.variable_count; ++v) context.longest_name = max(context.longest_name, context.variable_names[v].length);

    if (capxvgi(&capability) != 0 || capxvpi(&capability) != 0) {
        raise_return_code(&context, return_code::statement_error);
        end_of_step(&context);
    }
    unixqds(&context);
    capxqds(&capability);
    if (!context.output_produced) output_no_output(context.output_manager);

    context.first_by_group = 1;
    int group = 0;
    // A positive result means another group, 0 the end of the data and a negative one an error.
    // When by_group stops the loop, group is still positive, so the test below adds no data error
    // to the code.
    while ((group = xbynext(context.input)) > 0)
        if (!by_group(&context)) break;
    // data that end the BY groups early (not sorted, a file cut short) end the step as a data error
    if (group < 0) raise_return_code(&context, return_code::data_error);
    end_of_step(&context);
}

}  // namespace qel
