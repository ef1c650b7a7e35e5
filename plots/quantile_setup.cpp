// The probability and Q-Q plot set-ups: the CLASS cells checked, the distribution chosen,
// the reference line taken or fitted in every cell, the data axis and the quantile (or
// percent) axis laid out in the key cell's CellBlock, and one plot drawn for every
// combination of the listed shape values. The two differ in their messages, in plotting
// positions as percents (probability) or proportions (Q-Q), in the percent ticks and in
// the quantile axis: the exact quantile range (probability) or a nice scale (Q-Q).
#include <cmath>
#include <cstring>

#include "common/connection.h"
#include "graphics/graphics.h"
#include "host/missing.h"
#include "plots/plots.h"
#include "records/outcall.h"
#include "records/statements.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr int slot_pctlorder = slot::plot::pctlorder;
constexpr int flag_cpkscale = flag::plot::cpkscale;

struct QuantilePlotKind {
    bool qq;
    MessageNumber<308> no_key;                          // no key cell
    MessageNumber<308> zero_plain, zero_one, zero_two;  // zero spread
    MessageNumber<308> nothing;                         // no usable or fitted cell
    const char* section;
    MessageNumber<308> label;  // the section label with the ordinal
    int hook;
};
constexpr QuantilePlotKind probability_kind{false,
                                            msg::capability::no_key_cell_probability,
                                            msg::capability::all_values_equal_no_probability,
                                            msg::capability::all_values_equal_cell,
                                            msg::capability::all_values_equal_cell_not,
                                            msg::capability::no_cell_probability_plot,
                                            "ProbPlot",
                                            msg::capability::probability_plot_1044,
                                            hook_probability_plot};
constexpr QuantilePlotKind qq_kind{true,
                                   msg::capability::no_key_cell_q,
                                   msg::capability::all_values_equal_no,
                                   msg::capability::all_values_equal_cell_not_shown,
                                   msg::capability::all_values_equal_cell_not_shown_q,
                                   msg::capability::no_cell_q_q,
                                   "QQPlot",
                                   msg::capability::q_q_plot_1041,
                                   hook_qq_plot};

// The key cell a statement anchors on for a while: put back on every exit.
struct KeyCellRestore {
    ClassDescriptor* descriptor;
    ClassCell* key;
    ~KeyCellRestore() { descriptor->key_cell = key; }
};

// A cell takes part in the lines and ranges: it varies (and, in Q-Q plots, has values).
bool plotted(const ClassCell* cell, const CellSummary& s, bool qq) { return !cell->no_spread && (!qq || s.n > 0); }

bool curve_fitted(const CellBlock* block)
{
    return block != nullptr && block->curves != nullptr && block->curve_count > 0 && block->curves[0].ready;
}

// A nice axis over [low, high]: first, last, step and ticks; the multiplier index.
AxisOrder nice_axis(ProcedureContext* context, double low, double high, int* multiplier)
{
    NiceScale scale{};
    const int intervals = zqscale(low, high, 5, 5, context->nice, &scale, 'S', 'X');
    *multiplier = scale.multiplier_index;
    if (intervals < 0) return {low, high, high - low, 2};
    return {scale.minimum, scale.maximum, scale.step, intervals + 1};
}

void set_vertical(CellBlock* key, const AxisOrder& v)
{
    key->vertical_first = v.first;
    key->vertical_last = v.last;
    key->vertical_step = v.step;
    key->vertical_tick_count = v.count;
}

void set_horizontal(CellBlock* key, const AxisOrder& h)
{
    key->first_bin_point = key->axis_minimum = h.first;
    key->last_bin_point = key->axis_maximum = h.last;
    key->bin_width = key->axis_step = h.step;
    key->point_count = h.count;
}

// ROTATE draws the data horizontally: the two axes change places for the chart.
void exchange_axes(CellBlock* key)
{
    std::swap(key->first_bin_point, key->vertical_first);
    std::swap(key->last_bin_point, key->vertical_last);
    std::swap(key->bin_width, key->vertical_step);
    std::swap(key->point_count, key->vertical_tick_count);
    std::swap(key->horizontal_nice_index, key->nice_index);
    key->axis_minimum = key->first_bin_point;
    key->axis_maximum = key->last_bin_point;
    key->axis_step = key->bin_width;
}

// The default percent ticks that cover the plotting positions (in percent): index k of
// the first tick, the ticks running from k to 16 - k; -1 when no such list exists.
int default_tick_start(double first, double last)
{
    int low = -1;
    for (int k = 0; k < 17; ++k)
        if (default_percent_ticks[k] <= first) low = k;
    if (low > 8) low = 8;
    int high = -1;
    for (int k = 16; k >= 0; --k)
        if (default_percent_ticks[k] >= last) high = 16 - k;
    return low < high ? low : high;
}

// The quantile at p of the key cell's fitted curve, where the range routine found none.
bool key_quantile(const CellBlock* key, int code, double p, double* q)
{
    if (!curve_fitted(key) || !(p > 0 && p < 1)) return false;
    double result = missing_value;
    if (distribution_members[static_cast<std::size_t>(code)].x(key->curves[0].parameters, p, &result) != 0 || !std::isfinite(result))
        return false;
    *q = result;
    return true;
}

// The percentile axis of a Q-Q plot (PCTLAXIS): the default percents whose quantiles lie
// on the key cell's quantile axis, as the listing's axis marks them, so that every mode
// shows the same percents (1 and 99 among them when the axis reaches that far).
void percentile_ticks(ProcedureContext* context, CellBlock* key, int code, double scale_down)
{
    PlotRequest* r = context->current_request;
    r->percent_ticks = nullptr;
    r->percent_tick_count = 0;
    if (!r->percentile_axis || code < 0 || code > 8 || distribution_members[static_cast<std::size_t>(code)].q == nullptr) return;
    const double low = key->axis_minimum, high = key->axis_maximum;
    if (!(low < high)) return;
    const double tolerance = (high - low) * 1e-9;
    int first_tick = -1, count = 0;
    for (int k = 0; k < 17; ++k) {
        const double q = distribution_members[static_cast<std::size_t>(code)].q(context, key, default_percent_ticks[k] / 100);
        if (is_missing(q) || !std::isfinite(q) || q / scale_down < low - tolerance || q / scale_down > high + tolerance) continue;
        if (first_tick < 0) first_tick = k;
        count = k - first_tick + 1;
    }
    if (first_tick < 0) return;
    r->percent_ticks = &default_percent_ticks[first_tick];
    r->percent_tick_count = count;
}

int quantile_plot_setup(ProcedureContext* context, int ordinal, const QuantilePlotKind& kind)
{
    PlotRequest* r = context->current_request;
    ClassDescriptor* d = r->class_descriptor;
    if (d == nullptr || d->key_cell == nullptr) {
        xpmlog(kind.no_key, variable_name_of(context));
        return 0;
    }
    KeyCellRestore restore{d, d->key_cell};
    r->legend_flags[0] = r->legend_flags[1] = 0;
    const StatementNode* st = r->statement;
    const int code = requested_distribution(st, true, code_normal);
    r->distribution_code = code;
    const bool weibull2 = code == code_weibull_two;
    const double a = r->rankadj, b = r->nadj;
    const double unit = kind.qq ? 1 : 100;

    // 1. the cells: spread, data range, plotting positions, curve records
    double low = largest_double, high = -largest_double;
    double first_position = kind.qq ? 1 : largest_double, last_position = kind.qq ? 0 : -largest_double;
    double finite_first = first_position;  // the smallest position with a finite quantile
    bool usable = false;
    int stop = 0;
    for_each_cell(d, [&](ClassCell* cell) {
        CellBlock* block = block_of(context, r, cell);
        if (stop != 0 || block == nullptr) return;
        const CellSummary s = cell_summary(context, cell);
        cell->no_spread = values_all_equal(s) ? 1 : 0;
        if (cell->no_spread) {
            cell_message(context, r, cell, kind.zero_plain, kind.zero_one, kind.zero_two, true);
            if (d->variable_count == 0) {
                stop = return_code::option_error;
                return;
            }
        }
        // a cell the plot leaves out (no spread, no values) gets no panel, so neither its
        // values, nor its limits, nor its plotting positions widen the axes the panels share
        const bool shown = plotted(cell, s, kind.qq);
        if (shown && !is_missing(s.minimum)) low = std::fmin(low, s.minimum);
        if (shown && !is_missing(s.maximum)) high = std::fmax(high, s.maximum);
        if (shown && context->procedure_kind == ProcedureKind::capability && !weibull2) {
            const double limits[3] = {block->lsl, block->target, block->usl};
            const bool present[3] = {block->lsl_given != 0, block->target_given != 0, block->usl_given != 0};
            for (int k = 0; k < 3; ++k) {
                if (!present[k] || !std::isfinite(limits[k])) continue;
                low = std::fmin(low, limits[k]);
                high = std::fmax(high, limits[k]);
            }
        }
        if (shown && s.n > 0) {
            const double first = (1 + a) * unit / (s.n + b), last = (s.n + a) * unit / (s.n + b);
            first_position = std::fmin(first_position, first);
            last_position = std::fmax(last_position, last);
            finite_first = std::fmin(finite_first, first > 0 || s.n < 2 ? first : (2 + a) * unit / (s.n + b));
        }
        if (single_curve(context, block, code) == nullptr) {
            stop = return_code::memory_shortage;
            return;
        }
        block->line_on = 0;
        block->line_intercept = block->line_slope = missing_value;
        if (shown) usable = true;
    });
    if (stop != 0) return stop;
    if (!usable) {
        xpmlog(kind.nothing, variable_name_of(context));
        return return_code::option_error;
    }

    // 2. the data axis (the two-parameter Weibull lays its log axis after the ranges)
    CellBlock* key = key_block_of(context, r);
    if (key == nullptr) return 0;
    if (!weibull2) {
        int multiplier = 0;
        set_vertical(key, nice_axis(context, low, high, &multiplier));
        key->nice_index = multiplier;
    }

    // 3. the reference lines
    int first_count = 1, second_count = 1;
    shape_list_counts(st, code, &first_count, &second_count);
    const ReferenceLineRoutines routines = reference_line_routines(code);
    ClassCell* first_fitted = nullptr;
    for_each_cell(d, [&](ClassCell* cell) {
        CellBlock* block = block_of(context, r, cell);
        if (block == nullptr || !plotted(cell, cell_summary(context, cell), kind.qq)) return;
        const int rc = routines.line(context, cell, block, &first_count, &second_count);
        block->saved_intercept = block->line_intercept;
        block->saved_slope = block->line_slope;
        if (rc == 0 && first_fitted == nullptr) first_fitted = cell;
    });
    if (first_fitted == nullptr) {
        xpmlog(kind.nothing, variable_name_of(context));
        return return_code::option_error;
    }
    if (!curve_fitted(key)) {
        // the axes anchor on the first fitted cell for this statement
        d->key_cell = first_fitted;
        CellBlock* moved = key_block_of(context, r);
        moved->vertical_first = key->vertical_first;
        moved->vertical_last = key->vertical_last;
        moved->vertical_step = key->vertical_step;
        moved->vertical_tick_count = key->vertical_tick_count;
        moved->nice_index = key->nice_index;
        key = moved;
    }

    // 4. the percent ticks of a probability plot
    double first_probability = first_position, last_probability = last_position;
    if (!kind.qq) {
        const int n = list_count(st, slot_pctlorder);
        const double* order = n > 0 ? numbers(st, slot_pctlorder) : nullptr;
        bool own = false;
        if (order != nullptr) {
            own = !(first_position < order[0]) && !(last_position > order[n - 1]);
            if (own) {
                r->percent_ticks = order;
                r->percent_tick_count = n;
            } else {
                xpmlog(msg::capability::pctlorder_values_do_not, variable_name_of(context));
                xpmlog(msg::capability::default_percent_ticks_used);
            }
        }
        if (!own) {
            const int k = default_tick_start(first_position, last_position);
            if (k < 0) {
                xpmlog(msg::capability::plotting_positions_run_percent, variable_name_of(context), first_position, last_position);
                xpmlog(msg::capability::no_probability_plot_drawn);
                return 1;
            }
            r->percent_ticks = &default_percent_ticks[k];
            r->percent_tick_count = 17 - 2 * k;
        }
        first_probability = r->percent_ticks[0] / 100;
        last_probability = r->percent_ticks[r->percent_tick_count - 1] / 100;
    }

    void* section = open_plot_section(context, r, kind.section, kind.label, ordinal);
    int result = 0;
    const bool cpkscale = kind.qq && statement_flag(st, flag_cpkscale);
    for (int i = 0; i < first_count && result == 0; ++i) {
        for (int j = 0; j < second_count && result == 0; ++j) {
            // the quantile range of this plot (only the key cell gives one)
            double lo = largest_double, hi = -largest_double;
            bool drawn = true;
            ClassCell* last_cell = nullptr;
            int status = 0;
            for_each_cell(d, [&](ClassCell* cell) {
                CellBlock* block = block_of(context, r, cell);
                const CellSummary s = cell_summary(context, cell);
                if (block == nullptr || !plotted(cell, s, kind.qq)) return;
                last_cell = cell;
                double cell_lo = weibull2 ? s.minimum : low, cell_hi = weibull2 ? s.maximum : high;
                status = routines.range(context, cell, block, i, j, first_probability, last_probability, &cell_lo, &cell_hi);
                if (cpkscale && cell_lo <= cell_hi) {
                    cell_lo /= 3;
                    cell_hi /= 3;
                }
                lo = std::fmin(lo, cell_lo);
                hi = std::fmax(hi, cell_hi);
                if (status == 0) return;
                if (d->variable_count == 0) {
                    xpmlog(msg::capability::quantile_axis_plot_no, variable_name_of(context));
                    drawn = false;
                } else {
                    // cells here have CLASS variables: the plain form is never written
                    cell_message(context, r, cell, msg::univariate::quantile_range_could_not, msg::univariate::quantile_range_could_not,
                                 msg::univariate::quantile_range_could_not_computed, false);
                }
            });
            if (!drawn) continue;
            // an end without a finite quantile (a position at 0) comes from the finite positions
            const double scale_down = cpkscale ? 3 : 1;
            double q = 0;
            if (!(lo > -largest_double && lo < largest_double) && key_quantile(key, code, kind.qq ? finite_first : first_probability, &q))
                lo = q / scale_down;
            if (!(hi > -largest_double && hi < largest_double) && key_quantile(key, code, last_probability, &q)) hi = q / scale_down;
            if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) {
                xpmlog(msg::capability::quantile_axis_plot_no, variable_name_of(context));
                continue;
            }
            // the two-parameter Weibull's data axis: ln(x - threshold) over every cell
            double data_low = low, data_high = high;
            if (weibull2) {
                data_low = largest_double;
                data_high = -largest_double;
                for_each_cell(d, [&](ClassCell* cell) {
                    const CellBlock* block = block_of(context, r, cell);
                    if (block == nullptr || !plotted(cell, cell_summary(context, cell), kind.qq) || !curve_fitted(block)) return;
                    data_low = std::fmin(data_low, block->data_minimum);
                    data_high = std::fmax(data_high, block->data_maximum);
                });
                if (!(data_low <= data_high) || !std::isfinite(data_low) || !std::isfinite(data_high)) continue;
                int multiplier = 0;
                set_vertical(key, nice_axis(context, data_low, data_high, &multiplier));
                key->nice_index = multiplier;
            }

            // the quantile axis: the exact range (probability), a nice scale (Q-Q)
            if (kind.qq) {
                int multiplier = 0;
                set_horizontal(key, nice_axis(context, lo, hi, &multiplier));
                key->horizontal_nice_index = multiplier;
                percentile_ticks(context, key, code, scale_down);
            } else {
                set_horizontal(key, {lo, hi, hi - lo, 2});
            }

            if (context->statistical_graphics) {
                if (context->statistical_graph != nullptr) context->statistical_graph(context);
            } else if (context->device_graphics) {
                if (r->graph_destination != nullptr) {
                    const GraphDest* gd = r->graph_destination;
                    AxisOrder order{};
                    const AxisDefinition& data_axis = r->rotate ? gd->horizontal : gd->vertical;
                    if (order_accepted(data_axis, r->rotate ? "HAXIS=" : "VAXIS=", data_low, data_high, &order)) set_vertical(key, order);
                    const AxisDefinition& quantile_axis = r->rotate ? gd->vertical : gd->horizontal;
                    if (kind.qq && order_accepted(quantile_axis, r->rotate ? "VAXIS=" : "HAXIS=", lo, hi, &order)) {
                        set_horizontal(key, order);
                        percentile_ticks(context, key, code, scale_down);
                    }
                }
                if (r->rotate) exchange_axes(key);
                result = unigcht(context);
                if (r->rotate) exchange_axes(key);
            } else if (context->procedure_kind == ProcedureKind::capability) {
                key->axis_minimum = key->first_bin_point;
                key->axis_maximum = key->last_bin_point;
                if (!kind.qq && r->rotate && last_cell != nullptr) {
                    CellBlock* block = block_of(context, r, last_cell);
                    block->data_minimum = 100 * first_probability;
                    block->data_maximum = 100 * last_probability;
                }
                if (context->hooks[kind.hook] != nullptr) result = context->hooks[kind.hook](context);
                if (result == 0) result = status;
            }
        }
    }
    // every exit closes the section (the key cell is put back by `restore`)
    if (section != nullptr) section_close(section);
    return result;
}

}  // namespace

int unipini(ProcedureContext* context, int ordinal) { return quantile_plot_setup(context, ordinal, probability_kind); }

int uniqini(ProcedureContext* context, int ordinal) { return quantile_plot_setup(context, ordinal, qq_kind); }

}  // namespace qel
