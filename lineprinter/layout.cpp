// The layout every character plot shares: margins, plot area and scales from the line
// size and the lines of a fresh page, the form characters, the frame, the axis titles of
// the histogram, and the page sequence around a plot (output object, buffer, listing).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/graphics.h"
#include "lineprinter/lineprinter.h"
#include "numeric/histbins.h"
#include "records/cells.h"
#include "records/connection.h"
#include "records/legendnum.h"
#include "records/outcall.h"
#include "records/statements.h"
#include "records/textnum.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr int flag_legend_none = flag::plot::legend_none;
constexpr int flag_noframe = flag::plot::noframe;
constexpr int flag_no_curve_legend = flag::plot::nocurvelegend;
constexpr int flag_no_spec_legend = flag::plot::nospeclegend;
constexpr int flag_no_legend = flag::plot::nolegend;
constexpr int flag_no_points_legend = flag::plot::noobslegend;
constexpr int flag_pctlscale = flag::plot::pctlscale;
constexpr int flag_pctlaxis = flag::plot::pctlaxis;
constexpr int flag_cpkscale = flag::plot::cpkscale;
constexpr int flag_rotate = flag::plot::rotate;
constexpr int slot_pctlaxis_label = slot::plot::pctlaxis_label;
// Tested on the procedure's own statement through zero_compress, while the flags above are tested
// on the plot's statement through lineprinter_flag.
constexpr int proc_flag_zcompress = flag::proc::zcompress;

bool zero_compress(const LinePrinterPlot* p) { return statement_flag(p->context->statements, proc_flag_zcompress); }

// Legend rows of the layout (0 none).
int legend_rows(const LinePrinterPlot* p)
{
    // The count sets the bottom margin in caplout, so a row counted here must match a row the
    // legend writes. A count of 0 also clears p->legend, and lineprinter_end then skips the
    // legend.
    if (lineprinter_flag(p, flag_legend_none) || lineprinter_flag(p, flag_no_legend)) return 0;
    const bool no_curve = lineprinter_flag(p, flag_no_curve_legend);
    const bool no_spec = lineprinter_flag(p, flag_no_spec_legend);
    const bool no_points = lineprinter_flag(p, flag_no_points_legend);
    int count = 0;
    if (p->request->kind == plot_histogram) {
        // A histogram has no points row, so the points flag plays no part in this branch.
        if (no_curve && no_spec) return 0;
        if (!no_curve) count += histogram_curve_rows(p);
    } else {
        if (no_curve && no_spec && no_points) return 0;
        if (plot_has_line(p) && !no_curve) ++count;
        if (!no_points) ++count;
    }
    if (!no_spec) {
        // LSL and USL share one row and the target takes its own: both limits and a target make 2
        // rows, and caplout then reserves 2 + 5 = 7 lines below the plot.
        if (p->block->lsl_given || p->block->usl_given) ++count;
        if (p->block->target_given) ++count;
    }
    return count;
}

// The vertical tick values the label widths are measured on: the grid's vertical axis, or
// for a rotated probability plot the percents from the data minimum to the maximum in one
// step.
struct VerticalTicks {
    double start, step;
    int count;
};

VerticalTicks vertical_ticks(const LinePrinterPlot* p)
{
    // Start at the minimum, a step of the whole range and 2 ticks give exactly the two ends of the
    // data. The v_ fields are read after caplout has swapped the axes of a rotated plot.
    if (p->request->kind == plot_probability && plot_rotated(p)) return {p->data_minimum, p->data_maximum - p->data_minimum, 2};
    return {p->v_start, p->v_step, p->v_ticks};
}

// The vertical labels' decimals, shared by every tick so that the labels line up and no
// two read alike (exponential, negative, when fixed decimals cannot do that in the field).
// Ten characters as a rule; more (up to 16) where ten cannot tell the ticks apart
// (999999990000 and 1000000000000 are both 1.000E+12 in ten).
void vertical_decimals(LinePrinterPlot* p)
{
    const VerticalTicks ticks = vertical_ticks(p);
    bool apart = false;
    // Each pass stores the decimals together with the width they were found for, and the loop
    // stops at the first width that keeps the ticks apart, so the left margin grows no more than
    // it must.
    for (int width = 10; width <= 16 && !apart; ++width) {
        p->grid.y_label_decimals = shared_label_decimals(ticks.start, ticks.step, ticks.count, width, true, &apart);
        p->grid.y_label_width = width;
    }
    // No width up to 16 worked, so the search is done again at 10; otherwise the grid would keep
    // the values of the last pass and a margin widened for nothing.
    if (!apart) {
        p->grid.y_label_decimals = shared_label_decimals(ticks.start, ticks.step, ticks.count, 10, true);
        p->grid.y_label_width = 10;
    }
}

// Writes each tick label into a scratch field just to measure it, and returns the longest. It
// needs the grid's format fields, y_label_width and y_label_decimals to be settled first, which is
// why caplout calls it after vertical_decimals.
int vertical_label_width(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    // A fixed width here: the tick values are not measured, and the left margin comes to 4 + 4 = 8
    // columns.
    if (p->request->kind == plot_qq && plot_rotated(p) && lineprinter_flag(p, flag_pctlscale)) return 4;
    const VerticalTicks ticks = vertical_ticks(p);
    const double eps = axis_tolerance(ticks.start, ticks.start + (ticks.count - 1) * ticks.step);
    int widest = 0;
    for (int j = 0; j < ticks.count; ++j) {
        double t = ticks.start + j * ticks.step;
        // A tick meant to be 0 may come out of the sum as something like 1E-17; without this it
        // would be measured as a long exponential label.
        if (std::fabs(t) < eps) t = 0;
        char field[40];
        int n;
        // Adding 100 to the format word is what sends axis_label to the variable's own format; on
        // that path the width of 40 is not used, since the grid's format_width rules.
        if (p->v_format) n = axis_label(g, t, 40, 100 + g->format_word, 0, field);
        else n = axis_label(g, t, g->y_label_width, g->y_label_decimals, zero_compress(p), field);
        widest = std::max(widest, n);
    }
    return widest;
}

// The message text into a title; its length.
template <class Message>
int title_message(char* title, int capacity, Message message)
{
    // Titles are blank-padded, so the whole field is cleared before the message goes in. The clamp
    // on the returned length lets callers use it directly as a count of characters.
    std::memset(title, ' ', static_cast<std::size_t>(capacity));
    const int n = xpmstr(title, capacity, message);
    return std::clamp(n, 0, capacity);
}

}  // namespace

bool lineprinter_flag(const LinePrinterPlot* p, int flag) { return statement_flag(p->request->statement, flag); }

// Loads the form characters into the grid from the procedure statement's options. It must run
// before zqgrafj and capfram, which draw with them. An option not given is passed on as an empty
// text or an empty list of positions.
void capplch(LinePrinterPlot* p)
{
    const StatementNode* proc = p->context->statements;
    const OptionSlot& positions = proc->options[slot::proc::formchar_positions];
    const OptionSlot& chars = proc->options[slot::proc::formchar];
    const char* text = chars.given && chars.ptr ? static_cast<const char*>(chars.ptr) : "";
    const int length = chars.given && chars.ptr ? chars.count : 0;
    const double* list = positions.given && positions.ptr ? static_cast<const double*>(positions.ptr) : nullptr;
    zgetfch(list, list ? positions.count : 0, text, length, p->grid.form_chars, 20);
    const char* f = p->grid.form_chars;
    // Corners are drawn only when the vertical line character differs from both the tick character
    // at 8 and the horizontal line character at 2. Otherwise zqgrafj leaves a blank at the axis
    // corner and capfram skips its own corners.
    p->grid.corner_flag = f[1] != f[8] && f[1] != f[2] ? 1 : 0;
}

// Fits the histogram's bins to the columns available, shrinking g->columns to a whole number of
// bins. Returns 1 after logging when a bin would get fewer than two columns. caplout may call it
// twice, each time with g->columns set afresh.
int caphpos(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    // With endpoints, n ticks bound n - 1 bins; with midpoints, each tick is a bin of its own.
    const int bins = p->h_ticks - (p->request->endpoints ? 1 : 0);
    // The columns per bin are made even so that a midpoint falls on a column, and held to 10. With
    // 100 columns and 13 midpoints, 99 / 13 = 7 becomes 6, the plot shrinks to 13 * 6 + 1 = 79
    // columns and x_shift is 3.
    int h = bins > 0 ? (g->columns - 1) / bins : 0;
    if (h % 2 != 0) h -= 1;
    h = std::min(h, 10);
    if (h <= 0) {
        xpmlog(msg::capability::line_too_short_plot, variable_name_of(p->context));
        // what lets it be drawn: two columns a bin, or fewer bins, keeping one spare bin for
        // the widening of the scale to the data's edge
        const int line = g->left_columns + g->right_columns + 2 * std::max(bins, 1) + 1;
        const int fitting = (g->columns - 1) / 2 - 1;
        // The option counts points, not bins, and n bins have n + 1 endpoints. With 41 columns,
        // fitting is 40 / 2 - 1 = 19, so the advice is 20 endpoints or 19 midpoints. Below two
        // points no bin count is suggested, only a longer line.
        const int points = p->request->endpoints ? fitting + 1 : fitting;
        if (points >= 2)
            xpmlog(msg::capability::histogram_needs_line_or_bins, variable_name_of(p->context), line,
                   p->request->endpoints ? "NENDPOINTS" : "NMIDPOINTS", points);
        else xpmlog(msg::capability::histogram_needs_line, variable_name_of(p->context), line);
        return 1;
    }
    g->columns_per_tick = h;
    g->columns = bins * h + 1;
    // Midpoint ticks stand half a bin to the right of the axis; endpoint ticks start on the axis
    // itself.
    g->x_shift = p->request->endpoints ? 0 : h / 2;
    // a legend needs a line of at least 64 characters
    const bool has_limit = p->block->lsl_given || p->block->usl_given || p->block->target_given;
    // Only the right margin grows, so the bins keep their places. The test reads p->legend, which
    // caplout must therefore set before its layout passes.
    if ((has_limit || p->block->fitted_count > 0 || p->block->curve_count > 0) && p->legend &&
        g->left_columns + g->columns + g->right_columns < 64)
        g->right_columns = 64 - g->left_columns - g->columns;
    return 0;
}

// The horizontal title of a plot over the data: the variable's label, or its name when the
// label is empty or longer than the line.
void variable_title(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const VariableLabelRecord& label = p->context->current_label;
    const VariableNameRecord& name = p->context->current_name;
    const int width = g->left_columns + g->columns + g->right_columns;
    int length = std::clamp<int>(label.length, 0, 256);
    while (length > 0 && label.text[length - 1] == ' ') --length;
    std::memset(g->x_title, ' ', sizeof g->x_title);
    // An empty or all-blank label gives way to the name silently; only a label that is too long is
    // logged. The width needs the final margins and columns, so this runs after the layout passes.
    if (length > 0 && length <= width) {
        std::memcpy(g->x_title, label.text, static_cast<std::size_t>(length));
        g->x_title_length = static_cast<std::int16_t>(length);
    } else {
        if (length > 0) xpmlog(msg::capability::label_longer_than_line, MessageText{label.text, length});
        const int n = std::clamp<int>(name.length, 0, 32);
        std::memcpy(g->x_title, name.text, static_cast<std::size_t>(n));
        g->x_title_length = static_cast<std::int16_t>(n);
    }
}

void capaxla(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    variable_title(p);
    // Percent stands for every vertical_scale other than 1 and 2. The vertical title takes one
    // line a character, so the proportion title has a shorter form for plots of fewer than 10
    // rows.
    MessageNumber<308> title = msg::capability::percent;
    if (p->request->vertical_scale == 1) title = msg::capability::count;
    else if (p->request->vertical_scale == 2) title = msg::either(g->rows >= 10, msg::capability::proportion, msg::capability::prop);
    g->y_title_length = static_cast<std::int16_t>(title_message(g->y_title, 256, title));
    g->x_label_lines = 1;
}

void capcaxl(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    variable_title(p);
    // the CDF plot shows percents (factor 100) or proportions (factor 1)
    const bool proportion = p->value_factor == 1;
    // The title's length is held against rows + 2 because vertical_title centres it: with 20 rows,
    // 22 characters run from one line above the plot area to one line below it.
    int n = title_message(g->y_title, 256,
                          msg::either(proportion, msg::capability::cumulative_proportion, msg::capability::cumulative_percent));
    // the short form when the long one does not fit the axis
    if (n > g->rows + 2)
        n = title_message(g->y_title, 256, msg::either(proportion, msg::capability::cum_prop, msg::capability::cum_percent));
    g->y_title_length = static_cast<std::int16_t>(n);
    g->x_label_lines = 1;
}

namespace {

// Text of a message with arguments into a 256-character title; its length.
template <class Message, typename... A>
int title_text(char* title, Message message, A... args)
{
    // Clears 256 characters whatever the message's length, so the buffer passed in must hold at
    // least that many.
    std::memset(title, ' ', 256);
    return std::clamp(xpmstra(title, 256, message, args...), 0, 256);
}

// A label made only of blanks gives 0 and is then treated as no label at all.
int trimmed_label_length(const VariableLabelRecord& label)
{
    int length = std::clamp<int>(label.length, 0, 256);
    while (length > 0 && label.text[length - 1] == ' ') --length;
    return length;
}

// Titles of probability and Q-Q plots; `base` is the normal one of the run of titles in
// distribution order (percentiles or quantiles).
void quantile_titles(LinePrinterPlot* p, MessageNumber<308> base)
{
    // The data title is built in `vertical` and the distribution title in `horizontal`, as for a
    // plot that is not rotated; only at the end are they assigned to the axes. The local buffers
    // are not cleared in every branch, so their lengths decide what may be copied.
    PrinterPlotGrid* g = &p->grid;
    const VariableLabelRecord& label = p->context->current_label;
    const MessageText name{p->context->current_name.text, std::clamp<int>(p->context->current_name.length, 0, 32)};
    const int label_length = trimmed_label_length(label);
    const int code = p->request->distribution_code;
    const int room = g->rows + 2;
    char vertical[256];
    int vertical_length = 0;
    // The two-parameter Weibull plots the log of the data, so its title wraps the label in a log
    // text. The wrapped text, not the bare label, has to fit the axis; if it does not, the name is
    // wrapped instead and the note on the label is not logged.
    if (code == code_weibull_two) {
        int n = 0;
        if (label_length > 0) n = title_text(vertical, msg::capability::log_of, MessageText{label.text, label_length});
        if (label_length > 0 && n <= room) {
            xpmlog(msg::capability::vertical_axis_two_parameter, MessageText{label.text, label_length});
        } else {
            n = title_text(vertical, msg::capability::log_of, name);
        }
        vertical_length = n;
    } else if (label_length > 0 && label_length <= room) {
        std::memcpy(vertical, label.text, static_cast<std::size_t>(label_length));
        vertical_length = label_length;
    } else {
        std::memcpy(vertical, name.text, static_cast<std::size_t>(name.length));
        vertical_length = name.length;
    }
    char horizontal[256];
    int horizontal_length = 0;
    // Without a curve, `q` stays null and the shown parameters stay missing values, so the title
    // can still be built.
    const CurveRecord* curve = p->block->curves && p->block->curve_count > 0 ? &p->block->curves[0] : nullptr;
    const double* q = curve ? curve->parameters : nullptr;
    // shape parameters as the histogram legend writes them
    ShownNumber shown[4] = {stat_shown_number(missing_value, false), stat_shown_number(missing_value, false),
                            stat_shown_number(missing_value, false), stat_shown_number(missing_value, false)};
    if (curve) stat_legend_texts(*curve, false, shown);
    auto parameter = [&](int i) { return shown[i].message(); };
    // msg::after counts forward from `base`, so the percentile and the quantile titles must both
    // follow the order of these offsets: inserting or moving a message in one run would shift the
    // titles of the distributions after it.
    switch (code) {
    case code_normal: horizontal_length = title_text(horizontal, base); break;
    case code_lognormal: horizontal_length = title_text(horizontal, msg::after(base, 1), parameter(2)); break;
    case code_exponential: horizontal_length = title_text(horizontal, msg::after(base, 2)); break;
    case code_weibull: horizontal_length = title_text(horizontal, msg::after(base, 3), parameter(2)); break;
    case code_gamma: horizontal_length = title_text(horizontal, msg::after(base, 4), parameter(2)); break;
    case code_beta: horizontal_length = title_text(horizontal, msg::after(base, 5), parameter(2), parameter(3)); break;
    case code_weibull_two:
        // A missing or zero first parameter selects the title that carries no parameter.
        if (q && q[0] != 0 && !is_missing(q[0])) horizontal_length = title_text(horizontal, msg::after(base, 6), parameter(0));
        else horizontal_length = title_text(horizontal, msg::after(base, 7));
        break;
    default: break;  // Johnson curves: no title
    }
    const bool rotated = plot_rotated(p);
    const char* x_text = rotated ? vertical : horizontal;
    const int x_length = rotated ? vertical_length : horizontal_length;
    const char* y_text = rotated ? horizontal : vertical;
    const int y_length = rotated ? horizontal_length : vertical_length;
    // Both titles are blanked in full first, since only the counted characters are copied over
    // them.
    std::memset(g->x_title, ' ', sizeof g->x_title);
    std::memset(g->y_title, ' ', sizeof g->y_title);
    std::memcpy(g->x_title, x_text, static_cast<std::size_t>(x_length));
    std::memcpy(g->y_title, y_text, static_cast<std::size_t>(y_length));
    g->x_title_length = static_cast<std::int16_t>(x_length);
    g->y_title_length = static_cast<std::int16_t>(y_length);
    g->x_label_lines = 1;
}

}  // namespace

void cappaxl(LinePrinterPlot* p) { quantile_titles(p, msg::capability::normal_percentiles); }

// Same titles as the probability plot when the quantile axis is shown on a percentile scale,
// otherwise the quantile run of messages.
void capqaxl(LinePrinterPlot* p)
{
    quantile_titles(
        p, msg::either(lineprinter_flag(p, flag_pctlscale), msg::capability::normal_percentiles, msg::capability::normal_quantiles));
}

// Tries three vertical titles in turn: the distribution text around the label, the same around the
// name, then the bare name. The horizontal title is the first curve's parameter text, and is empty
// when there is no curve.
void capzaxl(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const VariableLabelRecord& label = p->context->current_label;
    const MessageText name{p->context->current_name.text, std::clamp<int>(p->context->current_name.length, 0, 32)};
    const int label_length = trimmed_label_length(label);
    const int room = std::min(g->rows + 2, 256);
    int n = 0;
    if (label_length > 0) n = title_text(g->y_title, msg::capability::cumulative_distribution, MessageText{label.text, label_length});
    if (label_length == 0 || n > room) {
        n = title_text(g->y_title, msg::capability::cumulative_distribution, name);
        if (n > room) {
            std::memset(g->y_title, ' ', sizeof g->y_title);
            std::memcpy(g->y_title, name.text, static_cast<std::size_t>(name.length));
            n = name.length;
        }
    }
    g->y_title_length = static_cast<std::int16_t>(n);
    std::memset(g->x_title, ' ', sizeof g->x_title);
    const CurveRecord* curve = p->block->curves && p->block->curve_count > 0 ? &p->block->curves[0] : nullptr;
    g->x_title_length = curve ? static_cast<std::int16_t>(curve_parameter_text(g->x_title, 256, *curve)) : 0;
    g->x_label_lines = 1;
}

// The rotate flag is ignored for the other plot kinds, so callers can ask without checking the
// kind first.
bool plot_rotated(const LinePrinterPlot* p)
{
    return (p->request->kind == plot_qq || p->request->kind == plot_probability) && lineprinter_flag(p, flag_rotate);
}

// Q-Q and probability plots keep a switch of their own for the line; the other kinds have one when
// their first curve is ready.
bool plot_has_line(const LinePrinterPlot* p)
{
    const CellBlock* b = p->block;
    if (p->request->kind == plot_qq || p->request->kind == plot_probability) return b->line_on != 0;
    return b->curves != nullptr && b->curve_count > 0 && b->curves[0].ready != 0;
}

// Turns a probability into a position on the quantile axis. A code outside 0 to 8 must not index
// the table, and an infinite quantile, such as the normal's at probability 0 or 1, comes back as
// missing, so callers need only test is_missing.
double percentile_quantile(LinePrinterPlot* p, double probability)
{
    const int code = p->request->distribution_code;
    if (code < 0 || code > 8) return missing_value;
    double q = distribution_members[static_cast<std::size_t>(code)].q(p->context, p->block, probability);
    if (!std::isfinite(q) || is_missing(q)) return missing_value;
    // under CPKSCALE a Q-Q plot's quantile axis runs at a third of the quantiles
    if (p->request->kind == plot_qq && lineprinter_flag(p, flag_cpkscale)) q /= 3;
    return q;
}

// Measures only the percentiles whose quantiles lie between `low` and `high`, ends included, as
// the others would fall off the axis. Gives 0 when none do.
int percentile_label_width(LinePrinterPlot* p, double low, double high)
{
    int widest = 0;
    for (int i = 0; i < percentile_rows; ++i) {
        const double q = percentile_quantile(p, percentile_table[i].percent / 100);
        if (!is_missing(q) && q >= low && q <= high) widest = std::max(widest, percentile_table[i].length);
    }
    return widest;
}

// Settles the margins, then the columns, then the rows, and last the titles, each step using the
// ones before it. Returns 1 after logging why the plot cannot be drawn, and 0 with the grid's
// geometry filled in but nothing drawn yet.
int caplout(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    ProcedureContext* context = p->context;
    const PlotKind kind = p->request->kind;
    const bool rotated = plot_rotated(p);
    // The swap changes the plot's own fields, so a second call on the same rotated plot would turn
    // the axes back. Everything below uses the axes as they appear on the page.
    if (rotated) {
        std::swap(p->h_start, p->v_start);
        std::swap(p->h_end, p->v_end);
        std::swap(p->h_step, p->v_step);
        std::swap(p->h_ticks, p->v_ticks);
    }
    g->x_min = p->h_start;
    g->x_max = p->h_end;
    g->x_ticks = p->h_ticks;
    g->y_min = p->v_start;
    g->y_max = p->v_end;
    g->y_ticks = p->v_ticks;
    // Stays in force under zero compression, where vertical_decimals is skipped and each label is
    // trimmed on its own.
    g->y_label_decimals = 99;
    // the layout divides by ticks - 1 on both axes: an axis of one tick (a single value)
    // has no plot
    if (g->x_ticks < 2 || g->y_ticks < 2 || !(p->h_step > 0) || !(p->v_step > 0) || !std::isfinite(p->h_start) ||
        !std::isfinite(p->v_start) || !std::isfinite(p->h_step) || !std::isfinite(p->v_step)) {
        xpmlog(msg::capability::axis_line_printer_plot, variable_name_of(context));
        return 1;
    }

    const VariableInfo* info = p->info;
    // every numeric variable carries a print width; only a format given for it labels the axis
    const bool formatted = info && info->has_format && info->format_word != format_character;
    // the format labels the data axis: horizontal for histograms and CDF plots, vertical for
    // probability and Q-Q plots unless rotated
    const bool data_vertical = (kind == plot_qq || kind == plot_probability) && !rotated;
    const bool data_horizontal = kind == plot_histogram || kind == plot_cdf || ((kind == plot_qq || kind == plot_probability) && rotated);
    // A P-P plot matches neither case, so its axes never take the variable's format.
    p->h_format = formatted && data_horizontal ? 1 : 0;
    p->v_format = formatted && data_vertical ? 1 : 0;
    if (formatted) {
        // A format without a width is given 12; the upper bound of 40 is the size of the label
        // fields in the drawing code.
        g->format_width = std::clamp<int>(info->format_width > 0 ? info->format_width : 12, 1, 40);
        g->format_decimals = info->format_decimals;
        g->format_word = info->format_word;
    }
    g->y_label_width = 10;
    if (!p->v_format && !zero_compress(p)) vertical_decimals(p);
    // The 4 extra columns are the title, a blank, the blank between label and axis, and the axis.
    // With a widest label of 6 the margin is 10: title in column 0, label in 2 to 7, axis in 9.
    g->left_columns = vertical_label_width(p) + 4;

    const int count = legend_rows(p);
    // The 4 lines hold the axis, the tick labels, a blank and the horizontal title. A legend adds
    // its rows and one line more.
    g->bottom_lines = count == 0 ? 4 : count + 5;
    p->legend = count > 0 ? 1 : 0;
    const bool noframe = lineprinter_flag(p, flag_noframe);
    // The frame needs the extra line and column: capfram draws its top on line top_lines - 1 and
    // its right side in the first column of the right margin.
    g->top_lines = noframe ? 1 : 2;
    g->right_columns = noframe ? 1 : 2;
    if (kind == plot_qq && lineprinter_flag(p, flag_pctlaxis)) {
        const bool label = given(p->request->statement, slot_pctlaxis_label);
        if (!rotated) g->top_lines += 1 + (label ? 2 : 0);
        // the percent labels start 3 columns right of the last plot column and the LABEL=
        // text comes 4 columns right of the longest: a frameless margin (1 column, not 2)
        // would cut both one column short, so it gets one more column
        else g->right_columns += percentile_label_width(p, g->y_min, g->y_max) + (noframe ? 1 : 0) + (label ? 2 : 0);
    }

    // The page is turned before xplleft counts the lines left, so the plot's height is that of a
    // fresh page. A failure after this point has already turned it.
    xppage(0);
    if (p->h_format) {
        // Kind 'U' makes zqgraft and puttick write the labels with the variable's format and not
        // with shared decimals.
        g->x_label_kind = 'U';
        g->x_label_width = g->format_width;
        g->x_label_decimals = 100 + g->format_word;
    }
    g->x_origin = 0;

    // The last tick label is centred on its tick and may stick out of the right margin, yet its
    // width is known only once the columns are laid out. The first pass lays out and measures; if
    // the margin is too small it is widened and a second pass lays out again, without measuring.
    for (int pass = 1; pass <= 2; ++pass) {
        g->columns = context->line_size - g->left_columns - g->right_columns;
        if (kind == plot_histogram) {
            if (caphpos(p) != 0) return 1;
        } else {
            g->x_shift = 0;
            // Ticks must stand a whole number of columns apart, so the remainder is given up: 101
            // columns and 7 ticks give 100 / 6 = 16 columns a tick and a plot of 97.
            g->columns_per_tick = g->columns > 1 ? (g->columns - 1) / (g->x_ticks - 1) : 0;
            if (g->columns_per_tick < 1) {
                xpmlog(msg::capability::line_too_short_plot, variable_name_of(context));
                return 1;
            }
            g->columns = (g->x_ticks - 1) * g->columns_per_tick + 1;
        }
        g->x_tick_step = p->h_step;
        g->x_unit = g->x_tick_step / g->columns_per_tick;
        if (pass == 2) break;
        g->x_label_step = 1;
        int w = 0;
        zqgraft(g, &w);
        // Half the label's width, rounded up, less the columns already free to the right of the
        // last tick. A label of 9 needs 5 columns with no shift, but only 1 with a shift of 4.
        const int needed = (w + 1) / 2 - g->x_shift;
        if (needed <= g->right_columns) break;
        g->right_columns = needed;
    }

    std::uint8_t page_state = 0;
    // The lines left for the plot area itself; each vertical tick needs at least one of them.
    const int a = xplleft(&page_state) - g->top_lines - g->bottom_lines;
    if (a < g->y_ticks) {
        // The message is found by counting from the first by plot kind, so the order of these
        // messages must follow that of the PlotKind values.
        xpmlog(msg::after(msg::capability::page_too_short_q, kind - 1), variable_name_of(context));
        xpmlog(msg::capability::page_needs_more_lines, g->y_ticks - a);
        return 1;
    }
    if (kind == plot_probability && rotated) {
        // The whole height becomes a single tick interval, from the data minimum to the maximum.
        g->rows_per_tick = a - 1;
        g->rows = a;
    } else {
        const double v = p->vertical_factor > 0 ? p->vertical_factor : 1.0;
        // Rounds the lines per tick down to a multiple of the vertical factor. With 50 lines, 6
        // ticks and a factor of 2, 49 / 10 is cut to 4, giving 8 lines a tick and 41 rows.
        const double per = std::trunc(std::trunc((a - 1) / ((g->y_ticks - 1) * v)) * v);
        g->rows_per_tick = static_cast<int>(std::clamp(per, 0.0, 1e6));
        g->rows = (g->y_ticks - 1) * g->rows_per_tick + 1;
    }
    // When the multiple leaves a tenth of the height or more unused, it is dropped for the largest
    // spacing that fits: 41 rows are not above 45, so the example above becomes 49 / 5 = 9 lines a
    // tick and 46 rows.
    if (g->rows <= (9 * a) / 10) {
        g->rows_per_tick = (a - 1) / (g->y_ticks - 1);
        g->rows = (g->y_ticks - 1) * g->rows_per_tick + 1;
    }
    if (g->rows_per_tick < 1) {
        xpmlog(msg::after(msg::capability::page_too_short_q, kind - 1), variable_name_of(context));
        xpmlog(msg::capability::page_needs_more_lines, 1);
        return 1;
    }
    g->y_origin = 0;
    g->y_tick_step = p->v_step;
    // The data value of one line, which zqgrafl and zqgrafy divide by to find a row.
    g->y_unit = g->y_tick_step / g->rows_per_tick;
    if (!p->h_format) {
        g->x_label_width = 10;
        g->x_label_decimals = 99;
    }
    // Puts the format code into the grid for zqgrafj, matching the one vertical_label_width
    // measured with, so the labels fit the margin.
    if (p->v_format) {
        g->y_label_width = g->format_width;
        g->y_label_decimals = 100 + g->format_word;
    }
    g->no_x_tick_labels = 0;
    g->no_x_title = 0;
    if (kind == plot_qq && !rotated && lineprinter_flag(p, flag_pctlscale)) g->no_x_tick_labels = 1;
    // Titles come last because their choice depends on the final rows, columns and margins.
    switch (kind) {
    case plot_histogram: capaxla(p); break;
    case plot_cdf: capcaxl(p); break;
    case plot_probability: cappaxl(p); break;
    case plot_qq: capqaxl(p); break;
    case plot_pp: capzaxl(p); break;
    }
    return 0;
}

// Adds only the top and right sides; the left and bottom ones are the axes zqgrafj has drawn. It
// needs the grid's buffer and form characters, so it belongs after lineprinter_prepare.
void capfram(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const int right = g->left_columns + g->columns;
    for (int i = 0; i < g->rows; ++i) grid_put(g, g->top_lines + i, right, form_char(g, 1));
    if (g->corner_flag) grid_put(g, g->top_lines + g->rows, right, form_char(g, 11));
    const int top = g->top_lines - 1;
    if (g->corner_flag) grid_put(g, top, g->left_columns - 1, form_char(g, 3));
    for (int k = 0; k < g->columns; ++k) grid_put(g, top, g->left_columns + k, form_char(g, 2));
    if (g->corner_flag) grid_put(g, top, right, form_char(g, 5));
}

// Fills the plot from the current request. On false the plot may be partly filled and must not be
// drawn.
bool lineprinter_plot_from_request(LinePrinterPlot* p, CapabilityContext* capability)
{
    ProcedureContext* context = capability ? capability->procedure : nullptr;
    PlotRequest* request = context ? context->current_request : nullptr;
    if (request == nullptr || request->class_descriptor == nullptr || request->class_descriptor->key_cell == nullptr) return false;
    p->capability = capability;
    p->context = context;
    p->request = request;
    p->cell = request->class_descriptor->key_cell;
    p->block = block_of(context, request, p->cell);
    p->key = key_block_of(context, request);
    p->record = record_of(context, p->cell);
    if (p->block == nullptr || p->key == nullptr) return false;
    const int variable = context->variable_numbers[binning_variable(context)];
    VariableInfo* info = nullptr;
    // When the variable's information cannot be read, p->info is left as it was; caplout treats a
    // null one as having no format.
    if (xvname(context->input, variable, &info) == 0) p->info = info;
    // the key cell's block holds the plot's axes
    const CellBlock* k = p->key;
    p->h_start = k->axis_minimum;
    p->h_end = k->axis_maximum;
    // An axis without a step of its own takes the bin width.
    p->h_step = k->axis_step > 0 ? k->axis_step : k->bin_width;
    p->h_ticks = k->point_count;
    p->v_start = k->vertical_first;
    p->v_end = k->vertical_last;
    p->v_step = k->vertical_step;
    p->v_ticks = k->vertical_tick_count;
    // The data range comes from the plotted cell's block, unlike the axes, which come from the key
    // cell's.
    p->data_minimum = p->block->data_minimum;
    p->data_maximum = p->block->data_maximum;
    p->lsl_char = capability->lsl_symbol ? capability->lsl_symbol : 'L';
    p->target_char = capability->target_symbol ? capability->target_symbol : 'T';
    p->usl_char = capability->usl_symbol ? capability->usl_symbol : 'U';
    return true;
}

void lineprinter_open(LinePrinterPlot* p, const char* name, MessageNumber<308> label)
{
    OutputAttribute attributes[2] = {
        attribute_text(tag_name, qdstxt(name, -1)),
        attribute_text(tag_label, qdsmsgs(label, MessageText{p->context->current_name.text, p->context->current_name.length})),
    };
    output_call(p->context->output_manager, method_open_character_plot, attributes);
}

void lineprinter_close(LinePrinterPlot* p) { output_call(p->context->output_manager, method_close_character_plot, {}); }

// Opens the output object and prepares the grid. Returns 0 when the caller can draw and must later
// call lineprinter_end; on 1 the plot has been released and closed here, so lineprinter_end must
// not follow.
int lineprinter_begin(LinePrinterPlot* p, const char* name, MessageNumber<308> label)
{
    lineprinter_open(p, name, label);
    if (lineprinter_prepare(p) == 0) return 0;
    lineprinter_finish(p, 0);
    lineprinter_close(p);
    return 1;
}

// The reference lines and legend must go into the grid before lineprinter_finish writes and frees
// it. With write 0 the plot is dropped without reaching the listing, but memory and output object
// are still released.
void lineprinter_end(LinePrinterPlot* p, int write)
{
    if (write) {
        capyrla(p);
        capxrla(p);
        if (p->legend) capplgi(p);
    }
    lineprinter_finish(p, write);
    lineprinter_close(p);
}

// Lays the plot out, allocates the grid and draws the axes, in that order, since the size of the
// grid is known only after caplout. Each failure sets p->failure, logs and returns 1.
int lineprinter_prepare(LinePrinterPlot* p)
{
    if (caplout(p) != 0) {
        p->failure = 1;
        xpmlog(msg::capability::line_printer_plot_not);
        return 1;
    }
    PrinterPlotGrid* g = &p->grid;
    const long long length = static_cast<long long>(g->left_columns) + g->columns + g->right_columns;
    // Room for one tick interval of lines is added both before and after the grid. The sizes are
    // computed in 64 bits so that the limit below is tested on the true product.
    const long long lines = static_cast<long long>(grid_line_count(g)) + 2LL * g->rows_per_tick;
    const long long bytes = length * lines;
    p->pool = p->context->run_pool;
    p->block_memory = bytes > 0 && bytes < (1LL << 31)
                          ? static_cast<char*>(vmalcp_handler(p->pool, static_cast<std::size_t>(bytes), module_request | pool_bit_4))
                          : nullptr;
    if (p->block_memory == nullptr) {
        if (bytes > 0) xmemmsg(static_cast<std::size_t>(bytes));
        p->failure = 1;
        xpmlog(msg::capability::line_printer_plot_not);
        return 1;
    }
    // The grid starts inside the block, past the leading spare lines: with lines of 80 and 9 rows
    // a tick, 720 bytes in. The pointer to free is therefore block_memory, never the buffer.
    g->buffer = p->block_memory + length * g->rows_per_tick;
    // The form characters must be in place first, because zqgrafj clears the grid and draws the
    // axes with them.
    capplch(p);
    zqgrafj(g, zero_compress(p));
    return 0;
}

// Writes the grid if asked and then frees it. Both pointers are cleared, so a second call neither
// writes nor frees anything.
void lineprinter_finish(LinePrinterPlot* p, int write)
{
    if (write && p->grid.buffer) {
        zqgrafe(&p->grid);
        std::uint8_t page_state = 0;
        xplleft(&page_state);
        if (page_state == 0) xppage(0);
    }
    if (p->block_memory) vmfree_handler(p->pool, p->block_memory);
    p->block_memory = nullptr;
    p->grid.buffer = nullptr;
}

}  // namespace qel
