// The CDF plot set-up: every CLASS cell checked and fitted, the common axes laid out in the
// key cell's CellBlock, the "CDFPlot" section opened and the plot handed to one drawing path.
#include <cmath>
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "host/missing.h"
#include "plots/plots.h"
#include "records/outcall.h"
#include "records/statements.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr int slot_vscale = slot::plot::vscale;

// The estimator of the code with the first value of every parameter list and no height.
int fit_cdf_curve(ProcedureContext* context, PlotRequest* r, ClassCell* cell, int code)
{
    // Zero means the curve was fitted; any other value, including the 1 for a code not listed
    // here, makes unicdf report the cell as not estimated.
    switch (code) {
    case code_normal: return uninest(context, r, cell, 0, 0, nullptr);
    case code_lognormal: return unilest(context, r, cell, 0, 0, 0, nullptr);
    case code_exponential: return unieest(context, r, cell, 0, 0, nullptr);
    case code_weibull: return uniwest(context, r, cell, code_weibull, 0, 0, 0, nullptr);
    case code_gamma: return unigest(context, r, cell, 0, 0, 0, nullptr);
    case code_beta: return unibest(context, r, cell, 0, 0, 0, 0, nullptr);
    case code_johnson_sb: return univest(context, r, cell, 0, 0, 0, 0, nullptr);
    case code_johnson_su: return uniuest(context, r, cell, 0, 0, 0, 0, nullptr);
    default: return 1;
    }
}

// VSCALE=PROPORTION (or PROP): the vertical axis in proportions.
bool proportion_scale(const StatementNode* s)
{
    const OptionSlot& v = s->options[slot_vscale];
    if (!v.given) return false;
    // The value comes in one of two forms: text behind ptr with its length in count, or the 8-byte
    // name field, whose used length wzstrip works out.
    const char* text = static_cast<const char*>(v.ptr != nullptr ? v.ptr : v.name);
    const int length = v.ptr != nullptr ? v.count : wzstrip(v.name, 8);
    // The length test comes first so that four characters exist to compare. Only those four
    // decide, so longer words starting with PROP match as well, while PRO does not.
    return length >= 4 && wzsteqn(text, 4, "PROP", 4);
}

}  // namespace

// One cell: 0 usable (and fitted when a distribution is asked for), 1 rejected or not fitted.
int unicdf(ProcedureContext* context, ClassCell* cell, CellBlock* block)
{
    PlotRequest* r = context->current_request;
    // unicini stores this code in the request before it visits the cells; -1 means that no
    // distribution was asked for.
    const int code = r->distribution_code;
    block->line_on = code != -1 ? 1 : 0;
    if (block->line_on) r->line_requested = 1;
    const CellSummary s = cell_summary(context, cell);
    // Stored before either check can return, so a rejected cell carries the flag too.
    cell->no_spread = values_all_equal(s) ? 1 : 0;
    // Tested ahead of the spread, so a cell with a single value is reported as having too few
    // values, not as having equal ones.
    if (s.n < 2) {
        cell_message(context, r, cell, msg::capability::cdf_plot_needs_least, msg::capability::cdf_plot_needs_least_two,
                     msg::capability::cdf_plot_needs_least_two_nonmissing, false);
        return 1;
    }
    if (cell->no_spread) {
        cell_message(context, r, cell, msg::capability::all_values_equal_no_cdf, msg::capability::all_values_equal_cell_not_shown_cdf,
                     msg::capability::all_values_equal_cell_not_shown_cdf_plot, true);
        return 1;
    }
    // With no distribution there is nothing to fit, and passing the two checks is enough to make
    // the cell usable.
    if (code < code_normal || code > code_johnson_su) return 0;
    const int rc = fit_cdf_curve(context, r, cell, code);
    if (rc != 0) uninoest(context, cell, code);
    return rc;
}

// Returns 0 after a message when there is no key cell, memory_shortage when a curve cannot be had,
// and 1 when no cell is usable. The axes depend on the whole cell pass, so they are laid out after
// it and before the section is opened.
int unicini(ProcedureContext* context, int ordinal)
{
    PlotRequest* r = context->current_request;
    ClassDescriptor* d = r->class_descriptor;
    if (d == nullptr || d->key_cell == nullptr) {
        xpmlog(msg::capability::cdf_plot_needs_least, variable_name_of(context));
        return 0;
    }
    r->legend_flags[0] = r->legend_flags[1] = 0;
    const StatementNode* st = r->statement;
    const int code = requested_distribution(st, false, -1);
    r->distribution_code = code;

    // The bounds start inverted so that the first shown cell replaces both: a minimum of 3 and a
    // maximum of 9 give low = 3 and high = 9.
    double low = largest_double, high = -largest_double;
    bool usable = false;
    int result = 0;
    bool out_of_memory = false;
    for_each_cell(d, [&](ClassCell* cell) {
        // The callback has no result with which to end the walk, so after a failure this flag
        // turns the remaining visits into no-ops.
        if (out_of_memory) return;
        CellBlock* block = block_of(context, r, cell);
        if (block == nullptr) return;
        const CellSummary s = cell_summary(context, cell);
        // a cell the plot leaves out (the checks of unicdf: fewer than two values, or all
        // equal) gets no panel, so neither its values nor its limits widen the shared axis
        const bool shown = !(s.n < 2) && !values_all_equal(s);
        if (shown && !is_missing(s.minimum)) low = std::fmin(low, s.minimum);
        if (shown && !is_missing(s.maximum)) high = std::fmax(high, s.maximum);
        if (shown && context->procedure_kind == ProcedureKind::capability) {
            // Specification limits and the target can stretch the axis beyond the data: values
            // from 10 to 20 with an upper limit of 25 give high = 25. The given flags decide, not
            // the numbers, so a limit of 0 counts when it was specified.
            const double limits[3] = {block->lsl, block->target, block->usl};
            const bool present[3] = {block->lsl_given != 0, block->target_given != 0, block->usl_given != 0};
            for (int k = 0; k < 3; ++k) {
                if (!present[k] || !std::isfinite(limits[k])) continue;
                low = std::fmin(low, limits[k]);
                high = std::fmax(high, limits[k]);
            }
        }
        if (code != -1 && single_curve(context, block, code) == nullptr) {
            out_of_memory = true;
            return;
        }
        // Without a distribution the block's curve list is emptied, so curves attached earlier do
        // not carry over into this plot.
        if (code == -1) {
            block->curves = nullptr;
            block->curve_count = block->fitted_count = 0;
        }
        result = unicdf(context, cell, block);
        if (result == 0) {
            if (code != -1) mark_fitted(r, block, code);
            usable = true;
        }
    });
    if (out_of_memory) return return_code::memory_shortage;
    // Past this test at least one cell has met the same two conditions as shown, so the axis rests
    // on a cell that is plotted.
    if (!usable) {
        // Without CLASS variables the message from unicdf already covers the only cell.
        if (d->variable_count > 0) xpmlog(msg::capability::no_class_cell_enough, variable_name_of(context));
        return 1;
    }

    CellBlock* key = key_block_of(context, r);
    if (key == nullptr) return 0;
    // horizontal axis over the data and the limits
    NiceScale scale{low, high, high - low, 0};
    const int intervals = zqscale(low, high, 5, 5, context->nice, &scale, 'S', 'X');
    // There is one more tick than there are intervals, so 5 intervals need 6 ticks. A negative
    // count means that no scale was found; the axis then gets two ticks at the raw extremes, for
    // example 3 and 9 with a step of 6.
    AxisOrder horizontal{scale.minimum, scale.maximum, scale.step, intervals >= 0 ? intervals + 1 : 2};
    if (intervals < 0) horizontal = {low, high, high - low, 2};
    key->horizontal_nice_index = scale.multiplier_index;
    // vertical axis in percent or proportion
    const bool proportion = proportion_scale(st);
    key->vertical_factor = proportion ? 1 : 100;
    // Six ticks cover the full range in either unit: 0, 20, ... 100 or 0, 0.2, ... 1. The factor
    // above has to agree with this choice.
    AxisOrder vertical{0, proportion ? 1.0 : 100.0, proportion ? 0.2 : 20.0, 6};
    if (context->device_graphics && r->graph_destination != nullptr) {
        AxisOrder given_order{};
        // A requested order is checked against the raw data range, not the rounded axis, and the
        // computed axis stays when it is not accepted.
        if (order_accepted(r->graph_destination->horizontal, "HAXIS=", low, high, &given_order)) horizontal = given_order;
        if (order_accepted(r->graph_destination->vertical, "VAXIS=", vertical.first, vertical.last, &given_order)) vertical = given_order;
    }
    // Written only after the HAXIS= and VAXIS= values had their chance to replace the defaults.
    // The bin fields double as the horizontal axis here, with bin_width holding the tick step.
    key->first_bin_point = key->axis_minimum = horizontal.first;
    key->last_bin_point = key->axis_maximum = horizontal.last;
    key->bin_width = key->axis_step = horizontal.step;
    key->point_count = horizontal.count;
    key->vertical_first = vertical.first;
    key->vertical_step = vertical.step;
    key->vertical_last = vertical.last;
    key->vertical_tick_count = vertical.count;

    void* section = open_plot_section(context, r, "CDFPlot", msg::capability::cdf_plot_1046, ordinal);
    // Drawing goes ahead even when no section could be opened; only the closing depends on it.
    const int drawn = draw_plot(context, hook_cdf_plot);
    if (section != nullptr) section_close(section);
    // The drawing's own result is returned only for device graphics without statistical graphics;
    // otherwise the result of the cell pass is.
    return context->device_graphics && !context->statistical_graphics ? drawn : result;
}

}  // namespace qel
