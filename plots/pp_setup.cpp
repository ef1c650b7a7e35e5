// The P-P plot set-up: the distribution fitted in every CLASS cell, both axes on the unit
// interval, the "PPPlot" section opened and the plot handed to one drawing path.
#include "common/connection.h"
#include "host/missing.h"
#include "plots/plots.h"
#include "records/outcall.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

// The line options of each distribution (threshold or MU=, scale or SIGMA=; lognormal ZETA=).
struct LineSlots {
    int first, second, third;
};
// The entries are indexed directly by distribution code, so they must stay in code order. Only the
// lognormal entry has a third slot; 0 means the distribution has no such option.
constexpr LineSlots line_slots[8] = {{187, 142, 0}, {188, 189, 60}, {199, 200, 0}, {190, 191, 0},
                                     {205, 206, 0}, {67, 68, 0},    {113, 154, 0}, {164, 172, 0}};

}  // namespace

// Fits one cell and returns 0 only when the estimator succeeded and the cell was marked fitted.
// The caller must already have made the block's curve record and must leave out cells without
// spread.
int unipp(ProcedureContext* context, ClassCell* cell, CellBlock* block)
{
    PlotRequest* r = context->current_request;
    const int code = r->distribution_code;
    if (cell_summary(context, cell).n < 2) {
        xpmlog(msg::capability::p_p_plot_needs, variable_name_of(context));
        return 1;
    }
    // Starts as a failure, so a code with no case below ends in the uninoest branch.
    int rc = 1;
    switch (code) {
    // The zero indexes pick the first entry of each parameter list, and the null pointer asks for
    // no curve height.
    case code_normal: rc = uninest(context, r, cell, 0, 0, nullptr); break;
    case code_lognormal: rc = unilest(context, r, cell, 0, 0, 0, nullptr); break;
    case code_exponential: rc = unieest(context, r, cell, 0, 0, nullptr); break;
    case code_weibull: rc = uniwest(context, r, cell, code_weibull, 0, 0, 0, nullptr); break;
    case code_gamma: rc = unigest(context, r, cell, 0, 0, 0, nullptr); break;
    case code_beta: rc = unibest(context, r, cell, 0, 0, 0, 0, nullptr); break;
    case code_johnson_sb: rc = univest(context, r, cell, 0, 0, 0, 0, nullptr); break;
    case code_johnson_su: rc = uniuest(context, r, cell, 0, 0, 0, 0, nullptr); break;
    default: break;
    }
    // The range check keeps the lookup inside the eight-entry table. The line is set before rc is
    // tested, so a cell whose fit failed passes through here too.
    if (code >= code_normal && code <= code_johnson_su) {
        const LineSlots& s = line_slots[code];
        uniline(context, block, s.first, s.second, s.third);
    }
    if (rc != 0) {
        uninoest(context, cell, code);
        return rc;
    }
    mark_fitted(r, block, code);
    return 0;
}

int unizini(ProcedureContext* context, int ordinal)
{
    PlotRequest* r = context->current_request;
    ClassDescriptor* d = r->class_descriptor;
    if (d == nullptr || d->key_cell == nullptr) {
        xpmlog(msg::capability::p_p_plot_needs, variable_name_of(context));
        return 0;
    }
    r->legend_flags[0] = r->legend_flags[1] = 0;
    const int code = requested_distribution(r->statement, false, code_normal);
    r->distribution_code = code;

    bool usable = false;
    int result = 0;
    bool stop = false;
    for_each_cell(d, [&](ClassCell* cell) {
        // Returning from the lambda leaves only the current cell, so this flag turns the remaining
        // calls into no-ops after a stop.
        if (stop) return;
        CellBlock* block = block_of(context, r, cell);
        if (block == nullptr) return;
        const CellSummary s = cell_summary(context, cell);
        cell->no_spread = values_all_equal(s) ? 1 : 0;
        if (cell->no_spread) {
            cell_message(context, r, cell, msg::capability::all_values_equal_no_p, msg::capability::all_values_equal_cell_not_shown_p,
                         msg::capability::all_values_equal_cell_not_shown_p_p, true);
            // Without CLASS variables there is no other cell to plot, so the statement ends here;
            // with them, only this cell is left out.
            if (d->variable_count == 0) {
                result = return_code::option_error;
                stop = true;
                return;
            }
        }
        // The record is made even for a cell without spread, and it must exist before unipp
        // estimates into the block.
        if (single_curve(context, block, code) == nullptr) {
            result = return_code::memory_shortage;
            stop = true;
            return;
        }
        block->line_on = 0;
        if (!cell->no_spread) {
            result = unipp(context, cell, block);
            if (result == 0) usable = true;
        }
    });
    // Tested before usable, so the error code set in the loop is returned without the no-cell
    // message as well.
    if (stop) return result;
    if (!usable) {
        xpmlog(msg::capability::no_cell_p_p, variable_name_of(context));
        return 1;
    }

    CellBlock* key = key_block_of(context, r);
    if (key == nullptr) return 0;
    // Six ticks in steps of 0.2 cover the unit interval: 0, 0.2, 0.4, 0.6, 0.8 and 1.
    AxisOrder horizontal{0, 1, 0.2, 6}, vertical{0, 1, 0.2, 6};
    if (context->device_graphics && r->graph_destination != nullptr) {
        // A separate variable receives the user's order, so a rejected one leaves the default axis
        // untouched.
        AxisOrder given_order{};
        if (order_accepted(r->graph_destination->horizontal, "HAXIS=", 0, 1, &given_order)) horizontal = given_order;
        if (order_accepted(r->graph_destination->vertical, "VAXIS=", 0, 1, &given_order)) vertical = given_order;
    }
    // The key cell's block carries the axes for the whole plot. The bin fields and the axis fields
    // get the same values and must be changed together.
    key->first_bin_point = key->axis_minimum = horizontal.first;
    key->last_bin_point = key->axis_maximum = horizontal.last;
    key->bin_width = key->axis_step = horizontal.step;
    key->point_count = horizontal.count;
    key->vertical_first = vertical.first;
    key->vertical_step = vertical.step;
    key->vertical_last = vertical.last;
    key->vertical_tick_count = vertical.count;
    key->vertical_factor = 1;

    void* section = open_plot_section(context, r, "PPPlot", msg::capability::p_p_plot_1042, ordinal);
    const int drawn = draw_plot(context, hook_pp_plot);
    if (section != nullptr) section_close(section);
    // The drawing status is returned only for device graphics without statistical graphics;
    // otherwise result still holds what unipp returned for the last cell with spread.
    return context->device_graphics && !context->statistical_graphics ? drawn : result;
}

}  // namespace qel
