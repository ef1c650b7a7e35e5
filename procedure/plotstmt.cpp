// The plot-statement pass: one PlotRequest per HISTOGRAM, COMPHISTOGRAM, QQPLOT, CDFPLOT,
// PROBPLOT and PPPLOT statement, the choice of graphics system for the step, the probe of
// the host graphics library, and the checks of every statement's options.
#include <cmath>
#include <cstring>
#include <iterator>

#include "common/connection.h"
#include "common/textnum.h"
#include "graphics/graphics.h"
#include "records/context.h"
#include "records/outcall.h"
#include "records/plotchecks.h"
#include "records/plotparams.h"
#include "records/plots.h"
#include "records/statements.h"
#include "capability_slots.h"

namespace qel {

namespace {

// The HISTOGRAM and COMPHISTOGRAM options that only device graphics draw (the statistical
// graphs draw the curves' COLOR=, W= and L=, CFILL=, GRID and CGRID= as the device does):
// when the statistical graphs draw the plots, one note of the step names those given.
void note_device_only_options(ProcedureContext* context)
{
    // These options matter only when the statistical graphs draw, so unistmt must have settled
    // statistical_graphics first. The call also belongs after the histogram checks, which store
    // each request's draws_nothing.
    if (!context->statistical_graphics) return;
    static constexpr struct {
        int slot;
        const char* name;
    } options[] = {
        {slot::plot::barwidth, "BARWIDTH="},   {slot::plot::bmcfill, "BMCFILL="},   {slot::plot::bmcframe, "BMCFRAME="},
        {slot::plot::bmcolor, "BMCOLOR="},     {slot::plot::bmmargin, "BMMARGIN="}, {slot::plot::caxis, "CAXIS="},
        {slot::plot::cbarline, "CBARLINE="},   {slot::plot::cframe, "CFRAME="},     {slot::plot::cframeside, "CFRAMESIDE="},
        {slot::plot::cframetop, "CFRAMETOP="}, {slot::plot::chref, "CHREF="},       {slot::plot::ctext, "CTEXT="},
        {slot::plot::ctextside, "CTEXTSIDE="}, {slot::plot::ctexttop, "CTEXTTOP="}, {slot::plot::cvref, "CVREF="},
        {slot::plot::font, "FONT="},           {slot::plot::height, "HEIGHT="},     {slot::plot::hminor, "HMINOR="},
        {slot::plot::hoffset, "HOFFSET="},     {slot::plot::infont, "INFONT="},     {slot::plot::inheight, "INHEIGHT="},
        {slot::plot::interbar, "INTERBAR="},   {slot::plot::lgrid, "LGRID="},       {slot::plot::lhref, "LHREF="},
        {slot::plot::lvref, "LVREF="},         {slot::plot::pfill, "PFILL="},       {slot::plot::vminor, "VMINOR="},
        {slot::plot::voffset, "VOFFSET="},     {slot::plot::waxis, "WAXIS="},       {slot::plot::wbarline, "WBARLINE="},
        {slot::plot::wgrid, "WGRID="},
    };
    // the box-plot and dot forms of the bottom-margin plot: a statistical histogram draws
    // only the CARPET form (its fringe of values)
    static constexpr const char* bottom_forms[] = {"BMPLOT=SKELETAL", "BMPLOT=SCHEMATIC", "BMPLOT=DOTPLOT"};
    // Both counts come from the tables themselves, so a new row needs no other change here.
    constexpr int option_count = static_cast<int>(std::size(options));
    constexpr int form_count = static_cast<int>(std::size(bottom_forms));
    // The names are collected over all requests before any text is built. An option given on three
    // histograms is therefore named once, and the order in the note is that of the tables, not of
    // the statements.
    bool named[option_count] = {};
    bool forms[form_count] = {};
    for (int r = 0; r < context->plot_request_count; ++r) {
        const PlotRequest* request = &context->plot_requests[r];
        // COMPHISTOGRAM requests pass this test too, because unistmt stores them with the kind
        // plot_histogram. A request that draws nothing cannot lose an option, so it adds no name.
        if (request->kind != plot_histogram || request->statement == nullptr || plot_request_draws_nothing(request)) continue;
        for (int k = 0; k < option_count; ++k)
            if (given(request->statement, options[k].slot)) named[k] = true;
        if (given(request->statement, slot::plot::bmplot)) {
            // The BMPLOT= number is one-based in the order of bottom_forms: 1 marks
            // BMPLOT=SKELETAL, 3 marks BMPLOT=DOTPLOT. A number outside 1 to 3 is drawn or handled
            // elsewhere and is not named here.
            const int form = static_cast<int>(number(request->statement, slot::plot::bmplot));
            if (form >= 1 && form <= form_count) forms[form - 1] = true;
        }
    }
    // All 34 names with their separators take 346 characters, so the buffer holds the longest
    // possible note. Adding rows to the tables uses up the remaining room.
    char text[400];
    int length = 0;
    const auto add = [&](const char* name) {
        const int n = static_cast<int>(std::strlen(name));
        // The 2 leaves space for the separator. A name that does not fit is dropped whole, never
        // cut: at length 390 a name of 9 characters is left out (401 is over 400), while a later
        // one of 5 would still go in.
        if (length + n + 2 > static_cast<int>(sizeof text)) return;
        if (length > 0) {
            text[length++] = ',';
            text[length++] = ' ';
        }
        std::memcpy(text + length, name, static_cast<std::size_t>(n));
        length += n;
    };
    for (int k = 0; k < form_count; ++k)
        if (forms[k]) add(bottom_forms[k]);
    for (int k = 0; k < option_count; ++k)
        if (named[k]) add(options[k].name);
    // The text has no terminating zero; its length travels with it in the MessageText.
    if (length > 0) xpmlog(msg::capability::options_apply_only_device, MessageText{text, length});
}

// Slots and flags of the plot statements (they share one record layout).
enum PlotSlot {
    ps_variables = slot::plot::variables,
    ps_href = slot::plot::href,
    ps_hreflabels = slot::plot::hreflabels,
    ps_vref = slot::plot::vref,
    ps_vreflabels = slot::plot::vreflabels,
    ps_annotate = slot::plot::annotate,
    ps_font = slot::plot::font,
    ps_infont = slot::plot::infont,
    ps_haxis = slot::plot::haxis,
    ps_vscale = slot::plot::vscale,
    ps_tilelegend = slot::plot::tileleglabel,
    ps_nrows = slot::plot::nrows,
    ps_ncols = slot::plot::ncols,
    ps_cframe = slot::plot::cframe,
    ps_cprop = slot::plot::cprop,
    ps_cgrid = slot::plot::cgrid,
    ps_rankadj = slot::plot::rankadj,
    ps_nadj = slot::plot::nadj,
    ps_lognormal_slope = slot::plot::lognormal_slope,
    ps_vaxis = slot::plot::vaxis,
    ps_lgrid = slot::plot::lgrid,
    ps_pctlorder = slot::plot::pctlorder,
    ps_class = slot::plot::class_variables,
    ps_weibull2_sigma = slot::plot::weibull2_sigma,
    ps_weibull2_c = slot::plot::weibull2_c,
    ps_weibull2_slope = slot::plot::weibull2_slope,
    ps_wgrid = slot::plot::wgrid,
    ps_gridchar = slot::plot::gridchar,
};
// Flags and slots are two separate numberings: statement_flag takes a PlotFlag, while given,
// number and list_count take a PlotSlot. CPROP exists in both, as pf_cprop and ps_cprop, and
// unigchk has to ask for each.
enum PlotFlag {
    pf_noframe = flag::plot::noframe,
    pf_pctlscale = flag::plot::pctlscale,
    pf_noplot = flag::plot::noplot,
    pf_noecdf = flag::plot::noecdf,
    pf_cprop = flag::plot::cprop,
    pf_pctlaxis = flag::plot::pctlaxis,
    pf_grid = flag::plot::grid,
    pf_annokey = flag::plot::annokey,
    pf_novlabel = flag::plot::novlabel,
    pf_novtick = flag::plot::novtick,
    pf_nohlabel = flag::plot::nohlabel,
    pf_rotate = flag::plot::rotate,
    pf_overlay = flag::plot::overlay,
};
enum ProcFlag { proc_graphics = flag::proc::graphics, proc_lineprinter = flag::proc::lineprinter };
// This slot belongs to the PROC statement, the first node of the statement list. Used on a plot
// statement it would address some other option; ps_annotate is the one for those.
constexpr int proc_annotate_slot = slot::proc::annotate;

// The distribution parameters that take lists in HISTOGRAM and COMPHISTOGRAM: values,
// codes (0 a number, 1 EST) and the running count of values at the end of each group.
struct ParameterTriple {
    // The members are slot numbers, not data. expand_parameter_lists uses them to find the three
    // lists in a statement's options.
    int values, codes, counts;
};
// Only parameters with a row here get their codes expanded. A new list parameter without a row
// would keep one code per group, and code that looks up a code by value position would then read
// the wrong entry.
constexpr ParameterTriple parameter_triples[] = {
    {slot::plot::normal_mu, slot::plot::normal_mu_codes, slot::plot::normal_mu_counts},
    {slot::plot::normal_sigma, slot::plot::normal_sigma_codes, slot::plot::normal_sigma_counts},
    {slot::plot::lognormal_threshold, slot::plot::lognormal_threshold_codes, slot::plot::lognormal_threshold_counts},
    {slot::plot::lognormal_shape, slot::plot::lognormal_shape_codes, slot::plot::lognormal_shape_counts},
    {slot::plot::lognormal_scale, slot::plot::lognormal_scale_codes, slot::plot::lognormal_scale_counts},
    {slot::plot::exponential_threshold, slot::plot::exponential_threshold_codes, slot::plot::exponential_threshold_counts},
    {slot::plot::exponential_scale, slot::plot::exponential_scale_codes, slot::plot::exponential_scale_counts},
    {slot::plot::weibull_threshold, slot::plot::weibull_threshold_codes, slot::plot::weibull_threshold_counts},
    {slot::plot::weibull_scale, slot::plot::weibull_scale_codes, slot::plot::weibull_scale_counts},
    {slot::plot::weibull_shape, slot::plot::weibull_shape_codes, slot::plot::weibull_shape_counts},
    {slot::plot::gamma_threshold, slot::plot::gamma_threshold_codes, slot::plot::gamma_threshold_counts},
    {slot::plot::gamma_scale, slot::plot::gamma_scale_codes, slot::plot::gamma_scale_counts},
    {slot::plot::gamma_shape, slot::plot::gamma_shape_codes, slot::plot::gamma_shape_counts},
    {slot::plot::beta_threshold, slot::plot::beta_threshold_codes, slot::plot::beta_threshold_counts},
    {slot::plot::beta_scale, slot::plot::beta_scale_codes, slot::plot::beta_scale_counts},
    {slot::plot::beta_alpha, slot::plot::beta_alpha_codes, slot::plot::beta_alpha_counts},
    {slot::plot::beta_beta, slot::plot::beta_beta_codes, slot::plot::beta_beta_counts},
    {slot::plot::sb_threshold, slot::plot::sb_threshold_codes, slot::plot::sb_threshold_counts},
    {slot::plot::sb_scale, slot::plot::sb_scale_codes, slot::plot::sb_scale_counts},
    {slot::plot::sb_delta, slot::plot::sb_delta_codes, slot::plot::sb_delta_counts},
    {slot::plot::sb_gamma, slot::plot::sb_gamma_codes, slot::plot::sb_gamma_counts},
    {slot::plot::su_threshold, slot::plot::su_threshold_codes, slot::plot::su_threshold_counts},
    {slot::plot::su_scale, slot::plot::su_scale_codes, slot::plot::su_scale_counts},
    {slot::plot::su_delta, slot::plot::su_delta_codes, slot::plot::su_delta_counts},
    {slot::plot::su_gamma, slot::plot::su_gamma_codes, slot::plot::su_gamma_counts},
};

// Gives each value of a parameter list the code of its group when the parser kept one
// code per group.
int expand_parameter_lists(ProcedureContext* context, StatementNode* s)
{
    // Each triple is handled on its own, so one statement may have some parameters expanded and
    // others left as they were.
    for (const ParameterTriple& t : parameter_triples) {
        const int values = list_count(s, t.values);
        const int codes = list_count(s, t.codes);
        // There is nothing to do for an absent list, or when there are already as many codes as
        // values.
        if (values == 0 || values == codes) continue;
        // The new array comes from the run pool and is not zero-filled, so the loops below have to
        // store every element from 0 to values - 1.
        auto* expanded = static_cast<std::int32_t*>(
            vmalcp_handler(context->run_pool, sizeof(std::int32_t) * static_cast<std::size_t>(values), module_request));
        if (expanded == nullptr) {
            xmemmsg(sizeof(std::int32_t) * static_cast<std::size_t>(values));
            return return_code::memory_shortage;
        }
        const std::int32_t* group_codes = static_cast<const std::int32_t*>(s->options[t.codes].ptr);
        const int groups = list_count(s, t.counts);
        // Without counts there are no group ends, and the first group's code then covers the whole
        // list.
        const double* running = groups > 0 ? numbers(s, t.counts) : nullptr;
        int from = 0;
        // Traced with 5 values, codes {0, 1} and running counts {3, 5}: group 0 fills positions 0
        // to 2 with 0, group 1 fills positions 3 and 4 with 1, and the result is {0, 0, 0, 1, 1}.
        for (int g = 0; g < codes && from < values; ++g) {
            int to = values;
            // A running count is clipped to 0 through values before the cast, so a count of 9 for
            // 5 values ends at 5 and no write leaves the array. A group without a finite count
            // runs to the end of the list.
            if (running && g < groups && std::isfinite(running[g])) to = static_cast<int>(fmin(fmax(running[g], 0.0), values));
            for (int k = from; k < to; ++k) expanded[k] = group_codes[g];
            // The start never moves back. A running count smaller than the one before it just
            // makes its group empty.
            from = max(from, to);
        }
        // Values beyond the last group's end take the last code. With no codes at all they take 0,
        // which means they are plain numbers.
        for (int k = from; k < values; ++k) expanded[k] = codes > 0 ? group_codes[codes - 1] : 0;
        // The slot is changed in the statement itself, so every later check of this statement sees
        // one code per value. The old array is only unlinked, not released.
        OptionSlot& slot = s->options[t.codes];
        slot.given = slot.given2 = option_list;
        slot.code = 0;
        slot.ptr = expanded;
        slot.count = values;
    }
    return 0;
}

// A request without a CLASS descriptor counts as having no class variables, so callers need no
// null test of their own.
int class_variables(const PlotRequest* request) { return request->class_descriptor ? request->class_descriptor->variable_count : 0; }

// Counts the distributions requested by flag, however many parameter values each has. uniqchk
// includes WEIBULL2 in the count and unichk1 does not. NORMAL together with GAMMA gives 2, which
// both callers refuse; 0 is accepted by both.
int distribution_count(const StatementNode* s, bool with_weibull2)
{
    int n = 0;
    for (int flag : {flag::plot::normal, flag::plot::lognormal, flag::plot::weibull, flag::plot::exponential, flag::plot::gamma,
                     flag::plot::beta, flag::plot::sb, flag::plot::su})
        n += statement_flag(s, flag) ? 1 : 0;
    if (with_weibull2) n += statement_flag(s, flag::plot::weibull2) ? 1 : 0;
    return n;
}

// A number option at most `limit` (when given) writes its message.
template <class Message>
bool number_above(const StatementNode* s, int slot, double limit, Message message)
{
    // check_or_log gets the condition that has to hold. An option left out passes without a
    // message, and a missing value stored as NaN fails, because every comparison with NaN is
    // false.
    return !given(s, slot) || check_or_log(number(s, slot) > limit, message);
}
template <class Message>
bool number_not_below(const StatementNode* s, int slot, double limit, Message message)
{
    // Here the limit itself passes, unlike in number_above. With the limit 0 this means "not
    // negative"; with the tiny limit used for the CDELTA and ALPHADELTA options 0 fails and
    // ordinary positive numbers pass.
    return !given(s, slot) || check_or_log(number(s, slot) >= limit, message);
}

// Reference lines: the values, a range check for probability axes, and the labels.
bool reference_lines(const PlotRequest* request, const StatementNode* s, int values_slot, int labels_slot, bool range_check,
                     MessageNumber<308> range_message, MessageNumber<308> mismatch_message, MessageNumber<439> mismatch_note,
                     std::int32_t* count, const double** values, const TextListEntry** labels)
{
    *count = list_count(s, values_slot);
    *values = *count > 0 ? numbers(s, values_slot) : nullptr;
    *labels = nullptr;
    // The caller says through range_check whether these lines cross the percent axis, and only a
    // probability plot has one. The bounds are exclusive, so 0.0001 and 99.9999 fail, and the
    // negated test also refuses NaN. The first bad value ends the check with one message.
    if (range_check && request->kind == plot_probability) {
        for (int k = 0; k < *count; ++k) {
            const double v = (*values)[k];
            if (!(v > 0.0001 && v < 99.9999)) {
                xpmlog(range_message);
                return false;
            }
        }
    }
    // Labels pair with values by position, so the counts have to agree. With 3 values and 2 labels
    // the lines are dropped (count 0, values null), but the function still returns true: the plot
    // is drawn without them. With no labels the lines stay and *labels is null.
    if (list_count(s, labels_slot) > 0) {
        if (list_count(s, labels_slot) == *count) {
            *labels = static_cast<const TextListEntry*>(s->options[labels_slot].ptr);
        } else {
            xpmlog(mismatch_message);
            xpmlog(mismatch_note);
            *count = 0;
            *values = nullptr;
        }
    }
    return true;
}

// The VSCALE= keyword as written.
int vscale_text(const StatementNode* s, const char** text)
{
    // The keyword is either out of line, with its length in count, or inline in the 8-character
    // name field. *text points into the statement and need not end with a zero, so callers must
    // use the returned length with it.
    const OptionSlot& v = s->options[ps_vscale];
    *text = static_cast<const char*>(v.ptr ? v.ptr : v.name);
    return v.ptr ? v.count : wzstrip(v.name, 8);
}

// The finite test is needed because an infinite value equals its own floor and would otherwise
// pass as whole.
bool whole_number(double x) { return std::isfinite(x) && x == std::floor(x); }

}  // namespace

// Looks ahead through the unbroken run of INSET statements after a plot and notes which extra
// statistics they ask for. The two marks are only ever raised, so the entries of several INSET
// statements add up; they start at 0 because unistmt clears the requests.
void unirobchk(PlotRequest* request, StatementNode* plot_statement)
{
    // The first statement that is not an INSET ends the run. An INSET after it belongs to some
    // other plot.
    for (StatementNode* s = plot_statement->next; s != nullptr && starts_with(s, "INSET"); s = s->next) {
        const int n = list_count(s, slot::inset::entries);
        const double* items = n > 0 ? numbers(s, slot::inset::entries) : nullptr;
        // The value 300 ends the scan of a list; entries after it are not looked at.
        for (int k = 0; k < n && items[k] != 300; ++k) {
            const double item = items[k];
            // The two tests overlap on purpose: 35, 36 and 38 set robust_inset alone, while 37 and
            // 41 set both marks.
            if ((item >= 35 && item <= 38) || item == 41) request->robust_inset = 1;
            if (item == 37 || item == 41) request->qn_inset = 1;
        }
    }
}

// Writes the message for a listed variable that univchk could not match. `entry` is the zero-based
// position in the list held by `slot`, and it selects both the variable and its place in the
// source.
void log_not_analysis_variable(ProcedureContext* context, const StatementNode* s, int slot, int entry)
{
    const MessageText name = variable_name(context, variables(s, slot)[entry]);
    const std::int32_t* place = variable_place(s, slot, entry);
    // a name not in the data set (0) was already named, with its place, by the parser
    if (place[0] <= 0 || name.length <= 0) {
        // Without a place or a name the detailed message could not be filled in, so the general
        // one is written instead.
        xpmlog(msg::capability::every_variable_listed_intervals);
        return;
    }
    // The keyword may fill its whole field without a terminating zero, so its length is bounded by
    // the field size; the loop below then takes off the blank padding.
    int keyword_length = static_cast<int>(strnlen(s->keyword, sizeof s->keyword));
    while (keyword_length > 0 && s->keyword[keyword_length - 1] == ' ') --keyword_length;
    xpmlog(msg::capability::variable_not_analysis_variable_at, place[0], place[1], name, MessageText{s->keyword, keyword_length});
}

// Links a plot statement's variable list to the analysis variables and reserves the request's cell
// blocks. Returns 0, or 1 after a message when a listed variable is not an analysis variable; in
// that case no blocks are reserved.
int univchk(ProcedureContext* context, PlotRequest* request, int slot)
{
    const StatementNode* s = request->statement;
    const int listed = list_count(s, slot);
    if (listed > 0) {
        const std::int32_t* numbers_listed = variables(s, slot);
        for (int k = 0; k < listed; ++k) {
            bool found = false;
            // variable_index is indexed by analysis variable and holds the position in the
            // statement's list. With analysis variables 4, 7, 9 and the list 9 4 it becomes {1,
            // -1, 0}; the -1 comes from unistmt and means "not plotted". The loop has no early
            // exit, so a variable that occurs twice in the analysis gets its index both times.
            for (int v = 0; v < context->variable_count; ++v)
                if (context->variable_numbers[v] == numbers_listed[k]) {
                    request->variable_index[v] = k;
                    found = true;
                }
            if (!found) {
                log_not_analysis_variable(context, s, slot, k);
                return 1;
            }
        }
        request->variables = listed;
        // The request points at the statement's own array, or below at the context's; nothing is
        // copied, so those arrays have to outlive the request.
        request->variable_numbers = numbers_listed;
    } else {
        // No list means every analysis variable, in the analysis order.
        for (int v = 0; v < context->variable_count; ++v) request->variable_index[v] = v;
        request->variables = context->variable_count;
        request->variable_numbers = context->variable_numbers;
    }
    // The counter serves as the next free block number, and each request takes one block per
    // variable. After a request with 2 variables (blocks 0 and 1) one with 3 gets blocks 2 to 4
    // and the counter stands at 5, so the order in which requests are checked fixes their block
    // numbers.
    request->first_cell_block = context->cell_blocks_per_cell;
    context->cell_blocks_per_cell += request->variables;
    return 0;
}

// Makes the checks that all plot kinds share and fills the request from its statement. It reads
// device_graphics and statistical_graphics, so unistmt has to decide both before calling it.
// Returns 0, 1 after a refused option, or another nonzero code such as a storage shortage.
int unigchk(ProcedureContext* context, PlotRequest* request)
{
    StatementNode* s = request->statement;
    // 1. rotation, the plot-output word, the variable work array
    request->rotate = statement_flag(s, pf_rotate);
    // Histograms are left out because one with NOPLOT produces no plot. unistmt sets the word for
    // them after their checks, once draws_nothing is known.
    if (request->kind != plot_histogram) context->output_produced = 1;
    // One work record is reserved per analysis variable, not per listed one. The max keeps the
    // size above zero when there are no variables.
    const std::size_t work_size = plot_variable_work_size * static_cast<std::size_t>(max(context->variable_count, 1));
    request->variable_work = vmalcp_handler(context->run_pool, work_size, module_request | pool_zero_fill);
    if (request->variable_work == nullptr) {
        xmemmsg(work_size);
        return return_code::memory_shortage;
    }
    // 2. OVERLAY
    int overlay = 0;
    if (statement_flag(s, pf_overlay)) {
        // OVERLAY needs the statistical graphs and a CLASS variable to overlay; otherwise it stays
        // 0 and the layout below treats the statement as if it had not been given.
        if (context->statistical_graphics) overlay = class_variables(request) > 0 ? 1 : 0;
        else xpmlog(msg::univariate::overlay_applies_when_statistical);
    }
    // 3. the graph destination
    if (context->device_graphics) {
        // Only device graphics need a destination of their own. In the other cases the pointer
        // stays null from the clearing in unistmt.
        request->graph_destination =
            static_cast<GraphDest*>(vmalcp_handler(context->run_pool, sizeof(GraphDest), module_request | pool_zero_fill));
        if (request->graph_destination == nullptr) {
            xmemmsg(sizeof(GraphDest));
            return return_code::memory_shortage;
        }
    }
    // 4. axis definitions
    int rc = axisprs(context, request, ps_haxis);
    if (rc == 0) rc = axisprs(context, request, ps_vaxis);
    // A return of 1 lets the remaining checks go on; any other nonzero code ends them here.
    if (rc != 0 && rc != 1) return rc;
    // 5. a following INSET
    if (s->next != nullptr && starts_with(s->next, "INSET")) {
        request->inset_follows = 1;
        unirobchk(request, s);
    }
    // 6. flags
    request->noframe = statement_flag(s, pf_noframe);
    request->draws_nothing = statement_flag(s, pf_noplot);
    // An option that only describes the grid's look (colour, line type, width or character) also
    // turns the grid on, so GRID need not be written with it.
    request->grid = statement_flag(s, pf_grid) || given(s, ps_cgrid) || given(s, ps_lgrid) || given(s, ps_wgrid) || given(s, ps_gridchar);
    request->annokey = statement_flag(s, pf_annokey);
    request->novtick = statement_flag(s, pf_novtick);
    // NOVTICK implies NOVLABEL, so novtick has to be stored before this line reads it.
    request->novlabel = statement_flag(s, pf_novlabel) || request->novtick;
    request->nohlabel = statement_flag(s, pf_nohlabel);
    // 7, 8. reference lines: on a probability plot the percent axis is vertical with ROTATE
    if (!reference_lines(request, s, ps_vref, ps_vreflabels, request->rotate, msg::capability::vref_values_rotated_probability,
                         msg::capability::number_vreflabels_differs_number, msg::cells::vref_values_not_drawn, &request->vref_count,
                         &request->vref_values, &request->vref_labels))
        return 1;
    // The percent check moves between the two calls with ROTATE. On a probability plot without
    // ROTATE, HREF=0 is refused while VREF=0 is accepted; with ROTATE it is the other way round.
    if (!reference_lines(request, s, ps_href, ps_hreflabels, !request->rotate, msg::capability::href_values_probability_plot,
                         msg::capability::number_hreflabels_differs_number, msg::cells::href_values_not_drawn, &request->href_count,
                         &request->href_values, &request->href_labels))
        return 1;
    // 9. NROWS= and NCOLS=
    const bool rows_given = given(s, ps_nrows);
    const bool columns_given = given(s, ps_ncols);
    // The values stay doubles until they are checked, because converting a fraction, a missing
    // value or a very large number to int too early would hide the mistake.
    const double rows_value = rows_given ? number(s, ps_nrows) : 0;
    const double columns_value = columns_given ? number(s, ps_ncols) : 0;
    if (rows_given) {
        // Written as a negated comparison so that NaN fails as well. The whole-number test comes
        // second: 0.5 gets the "at least 1" message and 2.5 the "whole number" one.
        if (!(rows_value >= 1)) {
            xpmlog(msg::cells::nrows_must_least_1);
            return 1;
        }
        // The upper bound is the largest 32-bit int, so the cast below is always defined.
        if (!whole_number(rows_value) || rows_value > 2147483647.0) {
            xpmlog(msg::cells::nrows_must_whole_number);
            return 1;
        }
    }
    if (columns_given) {
        if (!(columns_value >= 1)) {
            xpmlog(msg::cells::ncols_must_least_1);
            return 1;
        }
        if (!whole_number(columns_value) || columns_value > 2147483647.0) {
            xpmlog(msg::cells::ncols_must_whole_number);
            return 1;
        }
    }
    // From here on 0 stands for "not given"; a given value is at least 1.
    const int nrows = rows_given ? static_cast<int>(rows_value) : 0;
    const int ncols = columns_given ? static_cast<int>(columns_value) : 0;
    // 10. the panel layout
    const int k = class_variables(request) - overlay;
    // side_by_side and stacked say in which direction the panels vary. One class variable sets one
    // of them, two set both, and none leaves both 0.
    request->side_by_side = request->stacked = 0;
    if (k <= 0) {
        // NROWS=1 agrees with the single panel used here, so it passes without a note; NROWS=3
        // gets one.
        if (rows_given && nrows != 1) xpmlog(msg::cells::nrows_ignored_without_class);
        if (columns_given && ncols != 1) xpmlog(msg::cells::ncols_ignored_without_class);
        request->rows = request->columns = 1;
    } else if (k == 1) {
        // One class variable fills a single row or column, so a grid of at least 2 by 2 cannot be
        // kept. NROWS=3 NCOLS=2 becomes 3 rows by 1 column with OVERLAY, and 2 rows by 1 column
        // without it.
        if (rows_given && columns_given && nrows >= 2 && ncols >= 2) {
            if (overlay == 1) {
                xpmlog(msg::univariate::overlay_panels_arranged_one);
                request->rows = nrows;
                request->columns = 1;
                request->stacked = 1;
                xpmlog(msg::cells::ncols_used, 1);
            } else {
                xpmlog(msg::cells::one_class_variable_nrows);
                request->rows = 2;
                request->columns = 1;
                request->stacked = 1;
                xpmlog(msg::cells::nrows_used, 2);
                xpmlog(msg::cells::ncols_used, 1);
            }
        } else if (rows_given && columns_given) {
            // At least one of the two values is 1 here, so both can be used as given. 3 by 1
            // counts as stacked, 1 by 3 as side by side, and 1 by 1 also as side by side.
            request->rows = nrows;
            request->columns = ncols;
            if (nrows >= 2 && ncols == 1) request->stacked = 1;
            else if (nrows == 1) request->side_by_side = 1;
        } else if (rows_given) {
            request->rows = nrows;
            request->columns = 1;
            request->stacked = 1;
        } else if (columns_given) {
            request->rows = 1;
            request->columns = ncols;
            request->side_by_side = 1;
        } else {
            // With neither option the default is two stacked panels, the same shape as NROWS=2
            // alone.
            request->rows = 2;
            request->columns = 1;
            request->stacked = 1;
        }
    } else {
        // Two or more class variables vary in both directions. A dimension left out becomes 2,
        // with a note only when the other one was given, as NCOLS=4 alone gives 2 by 4.
        request->side_by_side = request->stacked = 1;
        if (!rows_given && !columns_given) {
            request->rows = request->columns = 2;
        } else if (!rows_given) {
            request->rows = 2;
            request->columns = ncols;
            xpmlog(msg::cells::nrows_used, 2);
        } else if (!columns_given) {
            request->rows = nrows;
            request->columns = 2;
            xpmlog(msg::cells::ncols_used, 2);
        } else {
            request->rows = nrows;
            request->columns = ncols;
        }
    }
    // 11. VSCALE=
    if (given(s, ps_vscale)) {
        const char* text = nullptr;
        const int length = vscale_text(s, &text);
        // The stored codes are 0 for percent, 1 for count and 2 for proportion. A word that
        // matches none of them leaves the cleared value 0, the same as PERCENT; unicchk refuses
        // such words for CDFPLOT.
        if (wzsteqn(text, length, "COUNT", 5)) request->vertical_scale = 1;
        else if (wzsteqn(text, length, "PERCENT", 7)) request->vertical_scale = 0;
        else if ((length >= 4 && wzsteqn(text, 4, "PROP", 4)) || wzsteqn(text, length, "PROPORTION", 10)) request->vertical_scale = 2;
    }
    // 12. frame colour, data sets
    request->frame_colour = given(s, ps_cframe);
    request->data_set = context->input;
    request->statement_annotate = given(s, ps_annotate) ? static_cast<DataSet*>(s->options[ps_annotate].handle) : nullptr;
    const StatementNode* proc = context->statements;
    request->procedure_annotate =
        given(proc, proc_annotate_slot) ? static_cast<DataSet*>(proc->options[proc_annotate_slot].handle) : nullptr;
    // Either data set, the statement's or the PROC statement's, is reason enough for annotation,
    // but only device graphics can draw it. The context word asks for the annotate module, which
    // install_annotate_module loads after the requests are checked.
    if (request->statement_annotate || request->procedure_annotate) {
        request->annotate_with_graphics = context->device_graphics ? 1 : 0;
        context->annotate_with_graphics = context->device_graphics;
    }
    // 13. the tile legend label
    std::memset(request->tile_legend_label, ' ', sizeof request->tile_legend_label);
    if (given(s, ps_tilelegend) && s->options[ps_tilelegend].ptr != nullptr) {
        const OptionSlot& t = s->options[ps_tilelegend];
        // The label field holds 16 characters, padded with blanks and without a terminating zero.
        // A label of 20 characters keeps its first 16, a shorter one keeps the blanks stored
        // above, and a negative length copies nothing.
        const int n = min(wzstrip(static_cast<const char*>(t.ptr), t.count), 16);
        std::memcpy(request->tile_legend_label, t.ptr, static_cast<std::size_t>(max(n, 0)));
    }
    // 14. proportion colour
    request->proportion_colour = class_variables(request) > 0 && (given(s, ps_cprop) || statement_flag(s, pf_cprop));
    return 0;
}

// Checks the options of QQPLOT and PROBPLOT. Each check returns 1 after its own message, so the
// user sees the first mistake only. Shape parameters are required here, unlike in unichk1, while a
// scale may be left out; parameters of a distribution that was not requested are not looked at.
int uniqchk(ProcedureContext*, PlotRequest* request)
{
    const StatementNode* s = request->statement;
    const int count = distribution_count(s, true);
    if (!check_or_log(count <= 1, msg::capability::one_distribution_can_requested)) return 1;
    request->distributions = count;
    request->percentile_axis = statement_flag(s, pf_pctlaxis);
    request->percentile_scale = statement_flag(s, pf_pctlscale);
    // Both tests are false for NaN, so a missing value never counts as acceptable.
    auto positive = [](double x) { return x > 0; };
    auto not_negative = [](double x) { return x >= 0; };
    // NORMAL
    if (statement_flag(s, flag::plot::normal) &&
        !check_or_log(parameter_ok(s, slot::plot::normal_sigma, slot::plot::normal_sigma_codes, not_negative),
                      msg::capability::normal_sigma_parameter_must))
        return 1;
    // LOGNORMAL
    if (statement_flag(s, flag::plot::lognormal)) {
        if (list_count(s, ps_lognormal_slope) > 0 && parameter_code(s, slot::plot::lognormal_slope_codes, 0)) {
            const double slope = numbers(s, ps_lognormal_slope)[0];
            if (!check_or_log(slope > 0, msg::capability::lognormal_slope_must_greater)) return 1;
            if (request->percentile_axis) xpmlog(msg::capability::lognormal_slope_sets_slope);
        }
        if (list_count(s, ps_lognormal_slope) > 0 && list_count(s, slot::plot::lognormal_scale) > 0)
            xpmlog(msg::capability::slope_zeta_both_given);
        // Presence is tested before the values so that a missing parameter gets its own message.
        // The Weibull, gamma, beta and Johnson checks below follow the same order.
        if (!check_or_log(list_count(s, slot::plot::lognormal_shape) > 0, msg::capability::lognormal_shape_parameter_sigma_must)) return 1;
        if (!check_or_log(parameter_ok(s, slot::plot::lognormal_shape, slot::plot::lognormal_shape_codes, positive),
                          msg::capability::lognormal_shape_parameter_sigma))
            return 1;
    }
    // EXPONENTIAL
    if (statement_flag(s, flag::plot::exponential) &&
        !check_or_log(parameter_ok(s, slot::plot::exponential_scale, slot::plot::exponential_scale_codes, not_negative),
                      msg::capability::exponential_scale_parameter_sigma))
        return 1;
    // WEIBULL
    if (statement_flag(s, flag::plot::weibull)) {
        if (!check_or_log(parameter_ok(s, slot::plot::weibull_scale, slot::plot::weibull_scale_codes, not_negative),
                          msg::capability::weibull_scale_parameter_sigma))
            return 1;
        if (!check_or_log(list_count(s, slot::plot::weibull_shape) > 0, msg::capability::weibull_shape_parameter_c_must)) return 1;
        if (!check_or_log(parameter_ok(s, slot::plot::weibull_shape, slot::plot::weibull_shape_codes, positive),
                          msg::capability::weibull_shape_parameter_c))
            return 1;
    }
    // GAMMA
    if (statement_flag(s, flag::plot::gamma)) {
        if (!check_or_log(parameter_ok(s, slot::plot::gamma_scale, slot::plot::gamma_scale_codes, not_negative),
                          msg::capability::gamma_scale_parameter_sigma))
            return 1;
        if (!check_or_log(list_count(s, slot::plot::gamma_shape) > 0, msg::capability::gamma_shape_parameter_alpha_must)) return 1;
        if (!check_or_log(parameter_ok(s, slot::plot::gamma_shape, slot::plot::gamma_shape_codes, positive),
                          msg::capability::gamma_shape_parameter_alpha))
            return 1;
    }
    // BETA
    if (statement_flag(s, flag::plot::beta)) {
        // The beta shapes have a lower limit of 0.15 here, the limit itself included, and it is
        // passed on to the message. unichk1 asks only for values above 0.
        auto shape = [](double x) { return x >= 0.15; };
        if (!check_or_log(parameter_ok(s, slot::plot::beta_scale, slot::plot::beta_scale_codes, not_negative),
                          msg::capability::beta_scale_parameter_sigma))
            return 1;
        if (!check_or_log(list_count(s, slot::plot::beta_alpha) > 0, msg::capability::beta_shape_parameter_alpha)) return 1;
        if (!check_or_log(parameter_ok(s, slot::plot::beta_alpha, slot::plot::beta_alpha_codes, shape),
                          msg::capability::beta_shape_parameter_alpha_must, 0.15))
            return 1;
        if (!check_or_log(list_count(s, slot::plot::beta_beta) > 0, msg::capability::beta_shape_parameter_beta)) return 1;
        if (!check_or_log(parameter_ok(s, slot::plot::beta_beta, slot::plot::beta_beta_codes, shape),
                          msg::capability::beta_shape_parameter_beta_must, 0.15))
            return 1;
        if (!number_above(s, slot::plot::beta_tolerance, 0, msg::capability::beta_tolerance_must_greater)) return 1;
    }
    // SB and SU
    struct Johnson {
        // One row of slots and messages per Johnson family lets SB and SU run through the same
        // checks in the same order. The delta value, tolerance and interval messages are shared
        // and therefore are not members.
        int flag, sigma, sigma_codes;
        MessageNumber<308> sigma_message;
        int delta, delta_codes;
        MessageNumber<308> delta_missing;
        int gamma;
        MessageNumber<308> gamma_missing;
        int tolerance, interval;
    };
    for (const Johnson& j :
         {Johnson{flag::plot::sb, slot::plot::sb_scale, slot::plot::sb_scale_codes, msg::capability::johnson_sb_scale_parameter,
                  slot::plot::sb_delta, slot::plot::sb_delta_codes, msg::capability::johnson_sb_shape_parameter_delta, slot::plot::sb_gamma,
                  msg::capability::johnson_sb_shape_parameter_gamma, slot::plot::sb_fittolerance, slot::plot::sb_fitinterval},
          Johnson{flag::plot::su, slot::plot::su_scale, slot::plot::su_scale_codes, msg::capability::johnson_su_scale_parameter,
                  slot::plot::su_delta, slot::plot::su_delta_codes, msg::capability::johnson_su_shape_parameter_delta, slot::plot::su_gamma,
                  msg::capability::johnson_su_shape_parameter_gamma, slot::plot::su_fittolerance, slot::plot::su_fitinterval}}) {
        // Options of a family that was not requested are ignored without a message.
        if (!statement_flag(s, j.flag)) continue;
        if (!check_or_log(parameter_ok(s, j.sigma, j.sigma_codes, not_negative), j.sigma_message)) return 1;
        if (!check_or_log(list_count(s, j.delta) > 0, j.delta_missing)) return 1;
        if (!check_or_log(parameter_ok(s, j.delta, j.delta_codes, [](double x) { return x >= 0.15; }),
                          msg::capability::johnson_shape_parameter_delta))
            return 1;
        // Gamma only has to be given; its value is not tested, so zero and negative numbers pass.
        if (!check_or_log(list_count(s, j.gamma) > 0, j.gamma_missing)) return 1;
        if (!number_above(s, j.tolerance, 0, msg::capability::fittolerance_must_greater_than)) return 1;
        if (!number_above(s, j.interval, 0, msg::capability::fitinterval_must_greater_than)) return 1;
    }
    // WEIBULL2
    if (statement_flag(s, flag::plot::weibull2)) {
        // The WEIBULL2 parameters are read as single numbers, not lists, and may be left out; only
        // a given value has to be above 0.
        if (!number_above(s, ps_weibull2_sigma, 0, msg::capability::weibull_scale_parameter_sigma)) return 1;
        if (!number_above(s, ps_weibull2_c, 0, msg::capability::weibull_shape_parameter_c)) return 1;
    }
    // plotting positions
    request->nadj = given(s, ps_nadj) ? number(s, ps_nadj) : 0.25;
    request->rankadj = given(s, ps_rankadj) ? number(s, ps_rankadj) : -0.375;
    // The bounds -1 and 1 are allowed. This negated form lets NaN through, but the comparison of
    // the two values below then fails for it.
    if (!check_or_log(!(std::fabs(request->nadj) > 1), msg::capability::nadj_must_lie_between)) return 1;
    if (!check_or_log(!(std::fabs(request->rankadj) > 1), msg::capability::rankadj_must_lie_between)) return 1;
    // The defaults take part in this test too: NADJ=-0.5 without RANKADJ= is refused, because
    // -0.375 is not less than -0.5.
    if (!check_or_log(request->rankadj < request->nadj, msg::capability::rankadj_must_less_than)) return 1;
    // This is a note only; the statement stays valid.
    if (request->noframe && request->percentile_axis) xpmlog(msg::capability::noframe_no_effect_together);
    return 0;
}

// Checks what PROBPLOT has beyond uniqchk, which unistmt runs first. Only PCTLORDER= can fail; the
// slope messages at the end leave the result at 0.
int unipchk(ProcedureContext*, PlotRequest* request)
{
    const StatementNode* s = request->statement;
    const int n = list_count(s, ps_pctlorder);
    for (int k = 0; k < n; ++k) {
        const double p = numbers(s, ps_pctlorder)[k];
        // Each percentile has to lie strictly between 0 and 100 and above the one before it. 10 50
        // 90 passes, 10 50 50 fails at the third value, and an empty list passes because the loop
        // does not run.
        if (!check_or_log(p > 0 && p < 100, msg::capability::pctlorder_values_must_lie)) return 1;
        if (k > 0 && !check_or_log(p > numbers(s, ps_pctlorder)[k - 1], msg::capability::pctlorder_values_must_strictly)) return 1;
    }
    if (statement_flag(s, flag::plot::lognormal) && list_count(s, ps_lognormal_slope) > 0)
        xpmlog(msg::capability::lognormal_slope_sets_slope);
    if (statement_flag(s, flag::plot::weibull2) && given(s, ps_weibull2_slope)) xpmlog(msg::capability::two_parameter_weibull_slope);
    return 0;
}

// Checks the distribution options that CDFPLOT and PPPLOT share. Unlike uniqchk it does not
// require shape parameters to be given, and it neither counts WEIBULL2 nor checks the Johnson
// families' parameters.
int unichk1(ProcedureContext*, PlotRequest* request)
{
    const StatementNode* s = request->statement;
    const int count = distribution_count(s, false);
    if (!check_or_log(count <= 1, msg::capability::one_distribution_can_requested)) return 1;
    request->distributions = count;
    // NOECDF takes away the empirical curve, so without a distribution a CDFPLOT would have
    // nothing left to draw. PPPLOT is not subject to this.
    if (request->kind == plot_cdf && statement_flag(s, pf_noecdf) &&
        !check_or_log(count > 0, msg::capability::noecdf_cdfplot_statement_needs))
        return 1;
    auto positive = [](double x) { return x > 0; };
    auto not_negative = [](double x) { return x >= 0; };
    // Names the extra argument that each parameter_ok call in this function passes and the calls
    // in uniqchk leave out.
    constexpr bool first = true;
    if (statement_flag(s, flag::plot::normal) &&
        !check_or_log(parameter_ok(s, slot::plot::normal_sigma, slot::plot::normal_sigma_codes, not_negative, first),
                      msg::capability::normal_sigma_parameter_must))
        return 1;
    if (statement_flag(s, flag::plot::lognormal) &&
        !check_or_log(parameter_ok(s, slot::plot::lognormal_shape, slot::plot::lognormal_shape_codes, positive, first),
                      msg::capability::lognormal_shape_parameter_sigma))
        return 1;
    if (statement_flag(s, flag::plot::exponential) &&
        !check_or_log(parameter_ok(s, slot::plot::exponential_scale, slot::plot::exponential_scale_codes, not_negative, first),
                      msg::capability::exponential_scale_parameter_sigma))
        return 1;
    if (statement_flag(s, flag::plot::weibull)) {
        if (!check_or_log(parameter_ok(s, slot::plot::weibull_scale, slot::plot::weibull_scale_codes, not_negative, first),
                          msg::capability::weibull_scale_parameter_sigma))
            return 1;
        if (!check_or_log(parameter_ok(s, slot::plot::weibull_shape, slot::plot::weibull_shape_codes, positive, first),
                          msg::capability::weibull_shape_parameter_c))
            return 1;
        // The starting value may be 0, but the step that goes with it has to be positive. The same
        // pair of limits is used for gamma's ALPHAINITIAL and ALPHADELTA.
        if (!number_not_below(s, slot::plot::weibull_cinitial, 0, msg::capability::cinitial_must_not_negative)) return 1;
        if (!number_not_below(s, slot::plot::weibull_cdelta, 2.2250738585072014E-308, msg::capability::cdelta_must_greater_than)) return 1;
    }
    if (statement_flag(s, flag::plot::gamma)) {
        if (!check_or_log(parameter_ok(s, slot::plot::gamma_scale, slot::plot::gamma_scale_codes, not_negative, first),
                          msg::capability::gamma_scale_parameter_sigma))
            return 1;
        if (!check_or_log(parameter_ok(s, slot::plot::gamma_shape, slot::plot::gamma_shape_codes, positive, first),
                          msg::capability::gamma_shape_parameter_alpha))
            return 1;
        if (!number_not_below(s, slot::plot::gamma_alphainitial, 0, msg::capability::alphainitial_must_not_negative)) return 1;
        if (!number_not_below(s, slot::plot::gamma_alphadelta, 2.2250738585072014E-308, msg::capability::alphadelta_must_greater_than))
            return 1;
    }
    if (statement_flag(s, flag::plot::beta)) {
        if (!check_or_log(parameter_ok(s, slot::plot::beta_scale, slot::plot::beta_scale_codes, not_negative, first),
                          msg::capability::beta_scale_parameter_sigma))
            return 1;
        // The 0.0 is the limit that the shared message prints; uniqchk passes 0.15 to the same
        // message.
        if (!check_or_log(parameter_ok(s, slot::plot::beta_alpha, slot::plot::beta_alpha_codes, positive, first),
                          msg::capability::beta_shape_parameter_alpha_must, 0.0))
            return 1;
        if (!check_or_log(parameter_ok(s, slot::plot::beta_beta, slot::plot::beta_beta_codes, positive, first),
                          msg::capability::beta_shape_parameter_beta_must, 0.0))
            return 1;
        if (!number_above(s, slot::plot::beta_tolerance, 0, msg::capability::beta_tolerance_must_greater)) return 1;
    }
    return 0;
}

// Restricts VSCALE= for CDFPLOT to percent and proportion. unigchk has already stored the scale by
// then and also knows COUNT, so this check is what refuses COUNT here. Without VSCALE= there is
// nothing to check.
int unicchk(ProcedureContext*, PlotRequest* request)
{
    const StatementNode* s = request->statement;
    if (!given(s, ps_vscale)) return 0;
    const char* text = nullptr;
    const int length = vscale_text(s, &text);
    // The length test comes first so that the comparison never reads past a short keyword. Only
    // the leading characters are compared, so PROP and PROPORTION both pass.
    const bool percent = length >= 7 && wzsteqn(text, 7, "PERCENT", 7);
    const bool proportion = length >= 4 && wzsteqn(text, 4, "PROP", 4);
    return check_or_log(percent || proportion, msg::capability::vscale_cdfplot_statement_must) ? 0 : 1;
}

// Stores and checks PPPLOT's plotting-position constants. The rules are those at the end of
// uniqchk, written out a second time, so a change to one belongs in the other as well.
int unizchk(ProcedureContext*, PlotRequest* request)
{
    const StatementNode* s = request->statement;
    request->nadj = given(s, ps_nadj) ? number(s, ps_nadj) : 0.25;
    request->rankadj = given(s, ps_rankadj) ? number(s, ps_rankadj) : -0.375;
    if (!check_or_log(!(std::fabs(request->nadj) > 1), msg::capability::nadj_must_lie_between)) return 1;
    if (!check_or_log(!(std::fabs(request->rankadj) > 1), msg::capability::rankadj_must_lie_between)) return 1;
    if (!check_or_log(request->rankadj < request->nadj, msg::capability::rankadj_must_less_than)) return 1;
    return 0;
}

namespace {

// The graphics probe: open a temporary destination, load the library for its device and
// give everything back.
int probe_graphics(ProcedureContext* context)
{
    // The destination starts out all zero and lives only in this function; just the two output
    // members are filled before it is opened.
    GraphDest probe{};
    probe.output_destinations = context->output_instance;
    probe.output_manager = context->output_manager;
    // A destination that cannot be opened hands its code straight to unistmt, which ends with it.
    // device_graphics is left unchanged on this path.
    if (int rc = zqidest(&probe); rc != 0) return rc;
    GraphicsState* state = probe.state;
    // For a device that is not in the table the state keeps the sizes and words it was opened
    // with.
    if (const DeviceDescription* device = ggdvget(state->device_name); device != nullptr) {
        const DeviceHeaderRecord& h = device->header;
        graphics_state_sizes(state, h.width, h.height);
        std::memcpy(state->device_text, h.device_text, sizeof state->device_text);
        std::memcpy(state->option_words, h.option_words, sizeof state->option_words);
    }
    // A name made up of blanks, zeros or a mix of both counts as blank.
    bool blank_device = true;
    for (char c : state->device_name) blank_device = blank_device && (c == ' ' || c == '\0');
    // The load needs a device name, so a blank one is replaced for the duration of the call and
    // blanked again straight after it, before the destination is given back. The literal is 8
    // characters with its trailing blank, exactly the size copied.
    if (blank_device) std::memcpy(state->device_name, "javaimg ", 8);
    const int loaded = ggsload(state, 0, 0);
    if (blank_device) std::memset(state->device_name, ' ', 8);
    // The destination is released before the result is tested, so success and failure both give it
    // back. `state` belongs to it and must not be used after this line.
    zqdfree(&probe);
    ggsload_messages(loaded);
    // A library that does not load ends the statement pass with an error.
    if (loaded != 0) {
        context->device_graphics = 0;
        return return_code::statement_error;
    }
    return 0;
}

// Ends the step after a failed set-up and never returns. set_up_control_block relies on that:
// right after its test it uses the slot without looking at it again.
[[noreturn]] void control_block_failed(ProcedureContext* context)
{
    xpmlog(msg::speclimits::graphics_control_block_could);
    // The clean-up has to come before xexit, since nothing after that call runs.
    ggcbex(&context->graphics_task_word, 2);
    xexit(return_code::statement_error, 0);
}

// The graphics control block and its device tables, for the stored axis definitions.
void set_up_control_block(ProcedureContext* context)
{
    // The support module has to be installed before the control block is initialised; the || skips
    // the second call when the first fails.
    if (wiinstl(install_graphics_support, "QELKOTRI", 1) != 0 || ggcbini(&context->graphics_task_word, 2) != 0)
        control_block_failed(context);
    ggdinit();
    TaskSlot* slot = nullptr;
    TaskRecord* owner = nullptr;
    // A task without the slot after a good set-up is treated like a failed set-up.
    if (xytngl(current_task(), 0, "__GCB_GRAPH", 11, &slot, &owner) != 0 || slot == nullptr || slot->value == nullptr)
        control_block_failed(context);
    // The rest of the step reaches the control block through this pointer instead of looking the
    // slot up by name again.
    context->graphics_catalog_record = static_cast<GraphicsControlRecord*>(slot->value);
    // Device tables that are already there are kept. Note the sense of ggzread: 0 is its failure,
    // whereas the calls above return 0 for success.
    if (context->graphics_catalog_record->device_tables == nullptr && ggzread(&context->graphics_catalog_record->device_tables) == 0) {
        ggcbex(&context->graphics_task_word, 2);
        xexit(return_code::statement_error, 0);
    }
}

// `none` covers every statement that is not a plot, INSET included.
enum class StatementKind { none, histogram, qqplot, probplot, cdfplot, ppplot, comphistogram };

// Statements are recognised by the first letters of their keyword. No keyword can begin with two
// of these prefixes, so the order of the tests does not matter.
StatementKind kind_of(const StatementNode* s)
{
    if (starts_with(s, "HIST")) return StatementKind::histogram;
    if (starts_with(s, "QQ")) return StatementKind::qqplot;
    if (starts_with(s, "PROB")) return StatementKind::probplot;
    if (starts_with(s, "CDF")) return StatementKind::cdfplot;
    if (starts_with(s, "PP")) return StatementKind::ppplot;
    if (starts_with(s, "COMP")) return StatementKind::comphistogram;
    return StatementKind::none;
}

// plot_counts positions: HISTOGRAM 0, QQPLOT 2, PROBPLOT 3, CDFPLOT 4, PPPLOT 5, COMPHISTOGRAM 6
int count_index(StatementKind kind)
{
    switch (kind) {
    case StatementKind::histogram: return 0;
    case StatementKind::qqplot: return 2;
    case StatementKind::probplot: return 3;
    case StatementKind::cdfplot: return 4;
    case StatementKind::ppplot: return 5;
    case StatementKind::comphistogram: return 6;
    case StatementKind::none: break;
    }
    // -1 is not a usable position. unistmt skips statements of kind none before it indexes
    // plot_counts with this result.
    return -1;
}

// Statistical graphs draw every text in their own font, but a FONT= or INFONT= name the
// host does not know is still a mistake worth a word: the host's font table notes it
// (once a step) and says which font stands in.
void check_font_names(const ProcedureContext* context)
{
    auto check = [](const StatementNode* s, int slot) {
        if (!given(s, slot)) return;
        const OptionSlot& o = s->options[slot];
        // Font names are fixed fields of 8 characters filled with blanks. The inline name wins;
        // otherwise up to 8 characters of the text behind ptr are used, and an option with neither
        // is skipped.
        char name[8], family[8];
        std::memset(name, ' ', 8);
        bool blank = true;
        for (char c : o.name) blank = blank && (c == ' ' || c == '\0');
        if (!blank) std::memcpy(name, o.name, 8);
        else if (o.ptr != nullptr && o.count > 0) std::memcpy(name, o.ptr, static_cast<std::size_t>(min(o.count, 8)));
        else return;
        // The call is made only for the note it may write; the family it returns is not used.
        ggfname(name, family);
    };
    // The list starts with the PROC statement, which has its own option layout, so the walk begins
    // at the node after it.
    const StatementNode* first = context->statements ? context->statements->next : nullptr;
    for (const StatementNode* s = first; s != nullptr; s = s->next) {
        if (kind_of(s) != StatementKind::none) {
            check(s, ps_font);
            check(s, ps_infont);
        } else if (starts_with(s, "INSET")) {
            // An INSET has its own slot numbers, so its font cannot be read through ps_font.
            check(s, slot::inset::font);
        }
    }
}

// Whether a plot that is drawn has an ANNOTATE= data set, its own or the PROC statement's.
bool annotation_dropped(const ProcedureContext* context)
{
    // An ANNOTATE= on the PROC statement applies to every plot, so then one drawn plot is enough
    // to return true.
    const StatementNode* proc = context->statements;
    const bool procedure_annotate = proc != nullptr && given(proc, proc_annotate_slot);
    for (int r = 0; r < context->plot_request_count; ++r) {
        const PlotRequest& request = context->plot_requests[r];
        const StatementNode* s = request.statement;
        // NOPLOT is also read from the statement because unistmt does not run unigchk on
        // COMPHISTOGRAM requests, and their draws_nothing may not be set yet.
        if (s == nullptr || request.draws_nothing || (request.kind == plot_histogram && statement_flag(s, pf_noplot))) continue;
        if (procedure_annotate || given(s, ps_annotate)) return true;
    }
    return false;
}

// Whether device graphics draw a plot of the step (and so write an IMAGEMAP= data set).
bool device_graphs_drawn(const ProcedureContext* context)
{
    // With statistical graphs, or with character-cell plots, no device draws and the requests need
    // not be looked at.
    if (!context->device_graphics || context->statistical_graphics) return false;
    for (int r = 0; r < context->plot_request_count; ++r) {
        const PlotRequest& request = context->plot_requests[r];
        const StatementNode* s = request.statement;
        if (s == nullptr || request.draws_nothing || (request.kind == plot_histogram && statement_flag(s, pf_noplot))) continue;
        return true;
    }
    return false;
}

// Character-cell plots have no CLASS cells: one warning names the plot statements that
// draw nothing for that (COMPHISTOGRAM has its own, and a NOPLOT histogram draws nothing anyway).
void line_printer_plots_not_drawn(const ProcedureContext* context)
{
    static constexpr struct {
        StatementKind kind;
        const char* name;
    } kinds[] = {{StatementKind::histogram, "HISTOGRAM"},
                 {StatementKind::qqplot, "QQPLOT"},
                 {StatementKind::cdfplot, "CDFPLOT"},
                 {StatementKind::probplot, "PROBPLOT"},
                 {StatementKind::ppplot, "PPPLOT"}};
    // There is one place per plot kind, and each kind is entered at most once, so the array cannot
    // overflow.
    const char* used[std::size(kinds)];
    int count = 0;
    for (const auto& k : kinds)
        for (const StatementNode* s = context->statements ? context->statements->next : nullptr; s; s = s->next)
            if (kind_of(s) == k.kind && !(k.kind == StatementKind::histogram && statement_flag(s, pf_noplot))) {
                // The first matching statement settles its kind. The names come out in the order
                // of the table, whatever the order of the statements.
                used[count++] = k.name;
                break;
            }
    if (count == 0) return;
    // "A", "A and B", "A, B and C"
    char names[80];
    // The longest list, with all five names, takes 47 characters, well within the 80. append would
    // cut anything longer at the end of the buffer.
    int length = 0;
    auto append = [&](const char* text) {
        for (const char* p = text; *p && length < static_cast<int>(sizeof names); ++p) names[length++] = *p;
    };
    for (int i = 0; i < count; ++i) {
        // With three names i = 1 puts a comma and i = 2, the last, puts "and"; with two names only
        // "and" is used.
        if (i > 0) append(i == count - 1 ? " and " : ", ");
        append(used[i]);
    }
    xpmlog(msg::capability::line_printer_plots_cannot, MessageText{names, length});
}

}  // namespace

// Loads the annotate module when a request needs it. Returns 0 when it is loaded or not needed,
// and 1 when it could not be loaded. It has to run after unigchk, which sets the words tested
// here.
int install_annotate_module(ProcedureContext* context)
{
    if (!context->annotate_with_graphics || !context->device_graphics) return 0;
    if (wiinstl(install_annotate, "QELSOTRA", 1) == 0) return 0;
    xpmlog(msg::parse::graphics_module_could_not, "QELSOTRA");
    xpmlog(msg::capab::annotation_module_could_not);
    // A failed load is not fatal: the words are cleared in the context and in every request, so
    // that no plot asks for a module that is not there.
    context->annotate_with_graphics = 0;
    if (context->plot_requests != nullptr)
        for (int r = 0; r < context->plot_request_count; ++r) context->plot_requests[r].annotate_with_graphics = 0;
    return 1;
}

// Turns the plot statements into checked requests. The steps depend on their order: counting sizes
// the request array, the graphics choice has to be made before unigchk reads it, and the step-wide
// notes need the finished requests. Returns 0, 3000 for a refused WEIGHT, or the code of a
// storage, graphics or statement error.
int unistmt(ProcedureContext* context)
{
    // 1.
    context->device_graphics = 0;
    context->graphics_started = 0;
    // These are 8-character names without a terminating zero, and blank means that none was given.
    for (char* name : {context->lsl_colour, context->target_colour, context->usl_colour, context->pleft_pattern, context->pright_pattern,
                       context->cleft_colour, context->cright_colour})
        std::memset(name, ' ', 8);
    for (int& c : context->plot_counts) c = 0;
    context->plot_request_count = 0;

    // 2. recognise the plot statements
    bool needs_graphics = false;
    StatementNode* const first = context->statements ? context->statements->next : nullptr;
    for (StatementNode* s = first; s != nullptr; s = s->next) {
        const StatementKind kind = kind_of(s);
        if (kind == StatementKind::none) continue;
        // The counts by kind later give the index ranges of the sorted requests, so they must
        // agree with the order used in step 4.
        ++context->plot_counts[count_index(kind)];
        ++context->plot_request_count;
        const bool histogram = kind == StatementKind::histogram || kind == StatementKind::comphistogram;
        // A histogram with NOPLOT can still be there for its calculations, so it alone does not
        // ask for graphics; every other kind does.
        if (!(histogram && statement_flag(s, pf_noplot))) needs_graphics = true;
        if (kind == StatementKind::comphistogram) {
            const int n = min(list_count(s, ps_class), 2);
            for (int k = 0; k < n; ++k) {
                VariableInfo* info = nullptr;
                // The widths are the largest over all COMPHISTOGRAM statements: lengths of 8 and
                // 12 for the first class variable leave 12. At most two class variables are looked
                // at.
                if (xvname(context->input, variables(s, ps_class)[k], &info) == 0 && info && info->type == 2)
                    context->comphist_class_widths[k] = max(context->comphist_class_widths[k], info->length);
            }
        }
        // Remembered for step 7, which sets up the graphics control block only when an axis
        // definition may be looked up.
        if (given(s, ps_haxis) || given(s, ps_vaxis)) context->axis_definitions_used = 1;
        // The code lists have to be expanded before any check of step 8 or later reads them.
        if (histogram)
            if (int rc = expand_parameter_lists(context, s); rc != 0) return rc;
    }

    // 3. WEIGHT
    if (context->plot_request_count > 0 && context->weight_given) {
        // Under the capability kind the plots go on without weights after a note; under the other
        // kind WEIGHT together with a plot ends the pass.
        if (context->procedure_kind == ProcedureKind::capability) {
            xpmlog(msg::capability::plots_show_observations_unweighted);
        } else {
            xpmlog(msg::capability::weight_cannot_used_plot);
            return 3000;
        }
    }

    // 4. the requests: HISTOGRAM, COMPHISTOGRAM, QQPLOT, CDFPLOT, PROBPLOT, PPPLOT
    if (context->plot_request_count > 0) {
        const std::size_t bytes = sizeof(PlotRequest) * static_cast<std::size_t>(context->plot_request_count);
        context->plot_requests = static_cast<PlotRequest*>(vmalcp_handler(context->run_pool, bytes, module_request));
        if (context->plot_requests == nullptr) {
            xmemmsg(bytes);
            return return_code::memory_shortage;
        }
        // The checks count on this clearing: many members, such as the inset marks and
        // vertical_scale, are stored only when an option calls for them.
        std::memset(static_cast<void*>(context->plot_requests), 0, bytes);
        // The order sorts the requests by kind and keeps statement order within a kind. QQPLOT,
        // HISTOGRAM, COMPHISTOGRAM, HISTOGRAM becomes two histograms at 0 and 1, the COMPHISTOGRAM
        // at 2 and the QQPLOT at 3. Steps 8 and 11 find their ranges from this.
        static constexpr StatementKind order[] = {StatementKind::histogram, StatementKind::comphistogram, StatementKind::qqplot,
                                                  StatementKind::cdfplot,   StatementKind::probplot,      StatementKind::ppplot};
        int next = 0;
        for (StatementKind wanted : order)
            for (StatementNode* s = first; s != nullptr; s = s->next) {
                if (kind_of(s) != wanted) continue;
                PlotRequest* request = &context->plot_requests[next++];
                switch (wanted) {
                case StatementKind::qqplot: request->kind = plot_qq; break;
                case StatementKind::cdfplot: request->kind = plot_cdf; break;
                case StatementKind::probplot: request->kind = plot_probability; break;
                case StatementKind::ppplot: request->kind = plot_pp; break;
                // HISTOGRAM and COMPHISTOGRAM share one kind. Their position in the array, or the
                // statement's keyword, tells them apart.
                default: request->kind = plot_histogram; break;
                }
                request->statement = s;
                const std::size_t index_bytes = sizeof(std::int32_t) * static_cast<std::size_t>(max(context->variable_count, 1));
                request->variable_index = static_cast<std::int32_t*>(vmalcp_handler(context->run_pool, index_bytes, module_request));
                if (request->variable_index == nullptr) {
                    xmemmsg(index_bytes);
                    return return_code::memory_shortage;
                }
                // -1 means that the plot does not use the variable; univchk overwrites it for
                // those that it does use.
                for (int v = 0; v < context->variable_count; ++v) request->variable_index[v] = -1;
                // Every plot uses the first grouping; without CLASS the pointer is null, which
                // class_variables reads as 0.
                request->class_descriptor = context->class_descriptor_count > 0 ? &context->class_descriptors[0] : nullptr;
                request->rankadj = -0.375;
                request->nadj = 0.25;
            }
    }

    // 5. statistical graphics
    const bool lineprinter = statement_flag(context->statements, proc_lineprinter);
    // LINEPRINTER on the PROC statement wins over the output manager's setting.
    context->statistical_graphics = statistical_graphics_attribute(context->output_manager) != 0 && !lineprinter;

    // 6. device graphics
    bool graphics_off_for_class = false;
    if (needs_graphics && !context->statistical_graphics) {
        if (context->procedure_kind == ProcedureKind::capability) {
            // The host says whether it has graphics devices at all (system option GRAPHICS).
            int host_graphics = 1;
            // When the option cannot be read, the host is taken to have graphics.
            if (xoptbgt("GRAPHICS", &host_graphics) != 0) host_graphics = 1;
            context->device_graphics = !lineprinter && host_graphics != 0;
            // The message answers an explicit GRAPHICS option, saying whether the request took
            // effect; without that option the choice is made silently.
            if (statement_flag(context->statements, proc_graphics))
                xpmlog(msg::either(context->device_graphics, msg::speclimits::device_graphics_used_plots,
                                   msg::speclimits::device_graphics_off_plots));
            // Character-cell plots with CLASS variables are given up as a whole. Clearing
            // needs_graphics skips the checks of step 11, and the other word marks the histograms
            // in step 8, which are still checked.
            if (!context->device_graphics && context->class_descriptor_count > 0 && context->class_descriptors[0].variable_count > 0) {
                line_printer_plots_not_drawn(context);
                needs_graphics = false;
                graphics_off_for_class = true;
            }
        } else {
            // The other procedure kind has no character-cell form here, so device graphics are
            // used whenever the statistical graphs are not.
            context->device_graphics = 1;
        }
    }

    // 7. the graphics library
    if (context->device_graphics || context->statistical_graphics) {
        // The probe runs before any request is checked, so a missing library is reported first and
        // ends the pass.
        if (int rc = probe_graphics(context); rc != 0) return rc;
        context->graphics_catalog_record = nullptr;
        // This has to come before unigchk, whose axisprs calls look at the stored axis
        // definitions.
        if (context->axis_definitions_used) set_up_control_block(context);
    }

    // 8-10. HISTOGRAM requests and the fitted-curve table
    context->fitted_curve_table = 0;
    const int histograms = context->plot_counts[0];
    for (int r = 0; r < histograms; ++r) {
        PlotRequest* request = &context->plot_requests[r];
        // The three checks run in this order and stop at the first failure. Whatever nonzero code
        // they return, a storage shortage included, leaves here as a statement error.
        if (univchk(context, request, ps_variables) != 0 || unigchk(context, request) != 0 || unihchk(context, request) != 0)
            return return_code::statement_error;
        // This must follow unigchk, which stores draws_nothing from NOPLOT and would otherwise
        // overwrite it.
        if (graphics_off_for_class) request->draws_nothing = 1;
        if (!request->draws_nothing) context->output_produced = 1;
    }
    note_device_only_options(context);
    context->fitted_curve_block = nullptr;
    // The block is reserved once for the step, after all histograms have had the chance to ask for
    // it, not once per request.
    if (context->fitted_curve_table) {
        context->fitted_curve_block = vmalcp_handler(context->run_pool, fitted_curve_block_size, module_request | pool_zero_fill);
        if (context->fitted_curve_block == nullptr) {
            xmemmsg(fitted_curve_block_size);
            return return_code::memory_shortage;
        }
    }

    // 11, 12. the COMPHISTOGRAM requests are checked with the capability statements
    if (needs_graphics) {
        // The start skips the histograms and COMPHISTOGRAMs at the front of the array: with 2 and
        // 1 of them the loop begins at request 3.
        for (int r = histograms + context->plot_counts[6]; r < context->plot_request_count; ++r) {
            PlotRequest* request = &context->plot_requests[r];
            if (univchk(context, request, ps_variables) != 0 || unigchk(context, request) != 0) return return_code::statement_error;
            int rc = 0;
            switch (request->kind) {
            case plot_qq: rc = uniqchk(context, request); break;
            // The second check runs only when the first has passed, so a statement gets one error
            // message and not two.
            case plot_cdf: rc = unichk1(context, request) != 0 ? 1 : unicchk(context, request); break;
            case plot_probability: rc = uniqchk(context, request) != 0 ? 1 : unipchk(context, request); break;
            case plot_pp: rc = unichk1(context, request) != 0 ? 1 : unizchk(context, request); break;
            // Requests of this kind lie before the start of the loop; the case is there so that
            // the switch names each kind.
            case plot_histogram: break;
            }
            if (rc != 0) return return_code::statement_error;
        }
    }

    // 13. the annotate module of the other procedure kind (the capability checks install it for theirs)
    if (context->procedure_kind != ProcedureKind::capability) install_annotate_module(context);

    // 14. statistical graphs draw no annotation: said once for the step
    if (context->statistical_graphics && annotation_dropped(context)) xpmlog(msg::capability::annotate_device_graphics_only);
    // an image map comes only from device graphs: without them an earlier one would look current
    if (const StatementNode* proc = context->statements;
        proc != nullptr && given(proc, slot::proc::imagemap) && !device_graphs_drawn(context))
        xpmlog(msg::capability::imagemap_device_graphics_only);
    // Device graphics look up their fonts when they draw, so only the statistical graphs need this
    // separate check of the names.
    if (context->statistical_graphics) check_font_names(context);
    return 0;
}

}  // namespace qel
