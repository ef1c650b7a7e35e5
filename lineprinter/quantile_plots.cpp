// Probability, Q-Q and P-P plots on the listing: their axes (percent ticks, PCTLSCALE
// labels, the percentile axis), the ordered observations, the distribution's reference
// line or diagonal, and their legend rows.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/graphics.h"
#include "lineprinter/lineprinter.h"
#include "numeric/histbins.h"
#include "records/cells.h"
#include "records/legendnum.h"
#include "records/statements.h"
#include "records/textnum.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr int flag_noframe = flag::plot::noframe;
constexpr int flag_pctlscale = flag::plot::pctlscale;
constexpr int flag_no_line_legend = flag::plot::nolinelegend;
constexpr int flag_no_points_legend = flag::plot::noobslegend;
constexpr int flag_pctlaxis = flag::plot::pctlaxis;
constexpr int flag_grid = flag::plot::grid;
constexpr int flag_cpkscale = flag::plot::cpkscale;
constexpr int flag_pctlaxis_grid = flag::plot::pctlaxis_grid;
constexpr int slot_lgrid = slot::plot::lgrid;
constexpr int slot_pctlaxis_label = slot::plot::pctlaxis_label;
// capppts and capzpts both take the symbol of their points from this slot and fall back to a plus
// sign.
constexpr int slot_point_symbol = slot::plot::cdfsymbol;
constexpr int slot_pctlaxis_lgrid = slot::plot::pctlaxis_lgrid;
constexpr int slot_pctlaxis_gridchar = slot::plot::pctlaxis_gridchar;
constexpr int slot_gridchar = slot::plot::gridchar;
constexpr int proc_flag_zcompress = flag::proc::zcompress;
// SYMBOL= slots of the line by DistributionCode 0 to 8.
constexpr int line_symbol_slots[9] = {slot::plot::normal_symbol,  slot::plot::lognormal_symbol, slot::plot::exponential_symbol,
                                      slot::plot::weibull_symbol, slot::plot::gamma_symbol,     slot::plot::beta_symbol,
                                      slot::plot::sb_symbol,      slot::plot::su_symbol,        slot::plot::weibull2_symbol};
// Legend headings of the reference line by DistributionCode 0 to 8.
constexpr int line_headings[9] = {323, 324, 325, 326, 327, 328, 1146, 1147, 329};
// The percent ticks when a request carries none.
constexpr double default_percents[17] = {0.0001, 0.001, 0.01, 0.1, 1, 5, 10, 25, 50, 75, 90, 95, 99, 99.9, 99.99, 99.999, 99.9999};

bool zero_compress(const LinePrinterPlot* p) { return statement_flag(p->context->statements, proc_flag_zcompress); }

// The first character of a text option, or `fallback`.
char option_char(const LinePrinterPlot* p, int slot, char fallback)
{
    const OptionSlot* o = slot_of(p->request->statement, slot);
    // An option given with an empty text counts as absent, so reading its first character below
    // never goes past its end.
    if (o == nullptr || !o->given || o->ptr == nullptr || o->count <= 0) return fallback;
    return static_cast<const char*>(o->ptr)[0];
}

// Plot cells count from 1 in both directions. cell_byte does no range check of its own, so capppts
// and capzpts test here before they touch the buffer.
bool inside(const PrinterPlotGrid* g, int c, int r) { return c >= 1 && c <= g->columns && r >= 1 && r <= g->rows; }

// The page is one array of lines, each line_length characters long. The result points into it, so
// a caller can read a cell and overwrite it through the same pointer.
char* cell_byte(PrinterPlotGrid* g, int c, int r)
{
    return g->buffer + static_cast<std::size_t>(grid_cell_line(g, r)) * static_cast<std::size_t>(g->line_length) +
           static_cast<std::size_t>(grid_cell_column(g, c));
}

// A percent written as the percent axes label it: xpfs(p, -width, 99) trimmed by zqstr0.
int percent_label(double percent, int width, char* field)
{
    char raw[16];
    std::memset(raw, ' ', sizeof raw);
    xpfs(percent, raw, -width, 99);
    // Sixteen characters are cleared whatever the width is, so the caller's field must have at
    // least that size.
    std::memset(field, ' ', 16);
    const int n = zqstr0(raw, field, width);
    return std::clamp(n, 0, width);
}

bool blank_run(const PrinterPlotGrid* g, int line, int from, int count)
{
    // A negative start means the label is too long for the left margin. Reporting it as not blank
    // makes zqgrafr log the label instead of writing it.
    if (from < 0) return false;
    for (int i = 0; i < count; ++i)
        if (grid_get(g, line, from + i) != ' ') return false;
    return true;
}

// The buffer line of a value on the vertical axis when it lies on a plot line.
bool plot_line_of(const PrinterPlotGrid* g, double y, int* line)
{
    // The line is stored even when the result is false, so callers must use it only after a true
    // result. The line at top_lines + rows belongs to the horizontal axis and is already outside.
    const int l = zqgrafy(g, y);
    *line = l;
    return l >= g->top_lines && l < g->top_lines + g->rows;
}

// The grid lines of a percent axis: requested with the flag, the line-type or the
// character option.
bool grid_requested(const LinePrinterPlot* p, int flag, int lgrid_slot, int char_slot)
{
    const StatementNode* s = p->request->statement;
    return lineprinter_flag(p, flag) || given(s, lgrid_slot) || given(s, char_slot);
}

const CurveRecord* first_curve(const LinePrinterPlot* p)
{
    const CellBlock* b = p->block;
    return b->curves && b->curve_count > 0 ? &b->curves[0] : nullptr;
}

// The vertical data labels of an unrotated probability plot, from the top.
void data_labels_from_top(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const double eps = axis_tolerance(g->y_min, g->y_max);
    for (int j = 0; j < g->y_ticks; ++j) {
        double v = g->y_max - j * g->y_tick_step;
        // The subtraction can leave a rounding remainder where the tick should be zero: 0.3 - 3 *
        // 0.1 gives about -5.6e-17 in doubles. Without the snap that remainder would be formatted
        // as a number of its own.
        if (std::fabs(v) < eps) v = 0;
        char field[40];
        int n;
        // Zero is written as a bare digit without decimals, except when y_label_decimals is 100 or
        // more; then axis_label formats it like the other values.
        if (v == 0 && g->y_label_decimals < 100) {
            field[0] = '0';
            n = 1;
        } else {
            n = axis_label(g, v, g->y_label_width, g->y_label_decimals, zero_compress(p), field);
        }
        // Labels are right-aligned with one blank before the axis. With left_columns 12 and a
        // label of 3 characters, the text fills columns 7 to 9, column 10 stays blank and the axis
        // stands in column 11.
        grid_text(g, g->top_lines + j * g->rows_per_tick, g->left_columns - 2 - n, field, n);
    }
}

// zqgrafn passes false for `ticks` because it sets its own ticks at the quantiles; zqgrafr passes
// true for the evenly spaced data axis.
void horizontal_axis_line(PrinterPlotGrid* g, bool ticks)
{
    const AxisChars chars = axis_chars(g);
    const int axis_line = g->top_lines + g->rows;
    grid_put(g, axis_line, g->left_columns - 1, g->corner_flag ? form_char(g, 9) : ' ');
    for (int k = 0; k < g->columns; ++k) {
        // Ticks are counted from x_shift, not from the left edge: with a shift of 2 and 10 columns
        // per tick they fall at offsets 2, 12, 22. The test for a positive spacing also keeps the
        // remainder from dividing by zero.
        const bool tick = ticks && g->columns_per_tick > 0 && (k - g->x_shift) % g->columns_per_tick == 0;
        grid_put(g, axis_line, g->left_columns + k, tick ? chars.horizontal_tick : chars.horizontal_line);
    }
}

void horizontal_title(PrinterPlotGrid* g)
{
    if (g->no_x_title) return;
    int n = std::clamp<int>(g->x_title_length, 0, 256);
    while (n > 0 && g->x_title[n - 1] == ' ') --n;
    const int line = g->top_lines + g->rows + g->x_label_lines + 2;
    // The title is centred on the plot columns after its trailing blanks are dropped. A title
    // wider than the plot starts further left, but not before column 0.
    grid_text(g, line, std::max(0, g->left_columns - 1 + (g->columns - n) / 2), g->x_title, n);
}

// Prepares a plot of the current request: records, the layout's vertical factor and
// output object; 0 ready, 1 failed (the object is closed again), -1 no request.
int open_plot(LinePrinterPlot* p, ProcedureContext* context, double vertical_factor, const char* name, MessageNumber<308> label)
{
    // The drivers turn this -1 into 1 for their own callers, so both kinds of failure come out as
    // nonzero.
    if (!lineprinter_plot_from_request(p, context->capability)) return -1;
    p->vertical_factor = vertical_factor;
    // A key block without a positive factor counts as 1. capzpts multiplies both of its
    // coordinates by this value, so it must not be zero.
    p->value_factor = p->key->vertical_factor > 0 ? p->key->vertical_factor : 1;
    return lineprinter_begin(p, name, label);
}

// The lines at the limits and the distribution's reference line.
void limit_and_reference_lines(LinePrinterPlot* p)
{
    const CellBlock* b = p->block;
    if (b->lsl_given || b->usl_given || b->target_given) cappsl(p);
    if (b->line_on) cappdl(p);
}

}  // namespace

// Draws the axes of an unrotated probability plot: data on the vertical axis with even ticks,
// percents on the horizontal axis at their quantiles and therefore unevenly spaced. It clears the
// grid first, so it has to run before anything else is drawn.
void zqgrafn(LinePrinterPlot* p, const double* percents, int count)
{
    PrinterPlotGrid* g = &p->grid;
    grid_clear(g);
    data_labels_from_top(p);
    const AxisChars chars = axis_chars(g);
    for (int i = 0; i < g->rows; ++i)
        grid_put(g, g->top_lines + i, g->left_columns - 1,
                 g->rows_per_tick > 0 && i % g->rows_per_tick == 0 ? chars.vertical_tick : chars.vertical_line);
    horizontal_axis_line(g, false);

    const int axis_line = g->top_lines + g->rows;
    const bool grid = grid_requested(p, flag_grid, slot_lgrid, slot_gridchar);
    const char grid_char = option_char(p, slot_gridchar, form_char(g, 1));
    int last_end = -1000000;  // one past the last written label, in plot columns
    for (int i = 0; i < count; ++i) {
        const double q = percentile_quantile(p, percents[i] / 100);
        if (is_missing(q)) continue;
        // Of the added 1.5, one half rounds to the nearest cell and 1 is there because cells count
        // from 1.
        const int c = cell_number((q - g->x_origin - g->x_min) / g->x_unit + 1.5);
        // a percent whose quantile lies off the plot has no tick
        if (c < 1 || c > g->columns) continue;
        // The tick is set before the label is tested, so a percent whose label is dropped still
        // keeps its tick and its grid line.
        grid_put(g, axis_line, g->left_columns - 1 + c, chars.horizontal_tick);
        char label[16];
        const int L = percent_label(percents[i], 7, label);
        const int s = c - L / 2;
        // A label may run into the right margin but must leave a blank after the previous one. A
        // label of 4 characters centred on column 50 fills 48 to 51 and sets last_end to 52, so
        // the next may start at 53. Labels are accepted from left to right only, so percents in
        // falling order would lose theirs.
        if (c + L / 2 > g->columns + g->right_columns || s <= last_end) {
            xpmlog(msg::capability::percent_value_would_overlap, MessageText{label, L});
        } else {
            grid_text(g, axis_line + 1, g->left_columns - 1 + s, label, L);
            last_end = s + L;
        }
        if (grid) zqgrafl(g, q, g->y_min, q, g->y_max, grid_char, grid_char, grid_char, 1);
    }
    vertical_title(g);
    horizontal_title(g);
}

// The rotated counterpart of zqgrafn: percents go on the vertical axis and data on the horizontal
// one. It also clears the grid and must come before any other drawing. The vertical line is first
// drawn plain, then gets ticks only where a percent lands.
void zqgrafr(LinePrinterPlot* p, const double* percents, int count)
{
    PrinterPlotGrid* g = &p->grid;
    grid_clear(g);
    const AxisChars chars = axis_chars(g);
    for (int i = 0; i < g->rows; ++i) grid_put(g, g->top_lines + i, g->left_columns - 1, chars.vertical_line);
    const bool grid = grid_requested(p, flag_grid, slot_lgrid, slot_gridchar);
    const char grid_char = option_char(p, slot_gridchar, form_char(g, 2));
    for (int i = 0; i < count; ++i) {
        const double q = percentile_quantile(p, percents[i] / 100);
        int line = 0;
        if (is_missing(q) || !plot_line_of(g, q, &line)) continue;
        grid_put(g, line, g->left_columns - 1, chars.vertical_tick);
        char label[16];
        const int L = percent_label(percents[i], 10, label);
        const int start = g->left_columns - 2 - L;
        // Overlap is judged by what already stands in the buffer, so the percents may come in any
        // order. When two of them round to the same line, the first one keeps its label and the
        // second is logged.
        if (blank_run(g, line, start, L)) grid_text(g, line, start, label, L);
        else xpmlog(msg::capability::percent_value_would_overlap, MessageText{label, L});
        if (grid) zqgrafl(g, g->x_min, q, g->x_max, q, grid_char, grid_char, grid_char, 1);
    }
    horizontal_axis_line(g, true);
    if (!g->no_x_tick_labels) puttick(g);
    vertical_title(g);
    horizontal_title(g);
}

// Relabels the quantile axis of a Q-Q plot: each tick value goes through the distribution's p
// function with the first curve's parameters, and the result replaces the old label. Tick
// positions don't change. Without a curve, or with a code outside 0 to 8, the labels stay as they
// are.
void caprscl(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const int code = p->request->distribution_code;
    const CurveRecord* curve = first_curve(p);
    if (code < 0 || code > 8 || curve == nullptr) return;
    const PercentMember percent = distribution_members[static_cast<std::size_t>(code)].p;
    if (plot_rotated(p)) {
        const double e = axis_tolerance(g->y_min, g->y_max);
        // The tolerance saves the last tick from rounding: 0.3 / 0.1 is 2.9999999999999996 in
        // doubles and would be cut to 2 steps instead of 3.
        const double steps = std::trunc((g->y_max - g->y_min + e) / g->y_tick_step);
        const int M = static_cast<int>(std::clamp(steps, 0.0, 10000.0));
        for (int k = 0; k <= M; ++k) {
            const double value = percent(curve->parameters, g->y_min + k * g->y_tick_step);
            char field[16];
            int n = 1;
            // A value that isn't finite is shown as 0, the same as one within the tolerance of
            // zero.
            if (!std::isfinite(value) || std::fabs(value) < e) {
                field[0] = '0';
            } else {
                char raw[16];
                std::memset(raw, ' ', sizeof raw);
                xpfs(value, raw, -4, 99);
                std::memset(field, ' ', sizeof field);
                n = zero_compress(p) ? std::clamp(zqstr0(raw, field, 16), 0, 16) : 16;
                if (!zero_compress(p)) {
                    std::memcpy(field, raw, sizeof raw);
                    while (n > 0 && field[n - 1] == ' ') --n;
                }
            }
            // Buffer lines count downwards while values rise upwards, so tick k lies k *
            // rows_per_tick lines above the bottom row.
            const int line = grid_cell_line(g, 1) - k * g->rows_per_tick;
            // The old label is wiped first, since a shorter new one would leave some of its
            // characters standing. The axis in column left_columns - 1 is not touched.
            for (int col = 1; col <= g->left_columns - 2; ++col) grid_put(g, line, col, ' ');
            grid_text(g, line, g->left_columns - 2 - n, field, n);
        }
        return;
    }
    const double e = axis_tolerance(g->x_min, g->x_max);
    const int M = static_cast<int>(std::clamp(std::trunc((g->x_max - g->x_min + e) / g->x_tick_step), 0.0, 10000.0));
    // A first pass over all ticks finds the widest label, because the spacing has to be settled
    // before any label is written.
    int widest = 1;
    for (int i = 0; i <= M; ++i) {
        int width = 1, decimals = 0;
        zpsig(percent(curve->parameters, g->x_min + i * g->x_tick_step), 3, 5, &width, &decimals);
        widest = std::max(widest, width);
    }
    // Rounds up to the number of ticks that the widest label plus one blank takes, then widens the
    // step until it divides M, so that the last tick is labelled too. With a width of 5, 4 columns
    // per tick and M = 9, the step is 2, then grows to 3, and ticks 0, 3, 6 and 9 get labels.
    int step = g->columns_per_tick > 0 ? (widest + 1 + g->columns_per_tick - 1) / g->columns_per_tick : 1;
    step = std::max(step, 1);
    while (step <= M && M % step != 0) ++step;
    const int line = g->top_lines + g->rows + 1;
    for (int col = 0; col < g->line_length; ++col) grid_put(g, line, col, ' ');
    for (int i = 0; i <= M; i += step) {
        const double value = percent(curve->parameters, g->x_min + i * g->x_tick_step);
        int width = 1, decimals = 0;
        zpsig(value, 3, 5, &width, &decimals);
        char field[40];
        std::memset(field, ' ', sizeof field);
        // The width is held to 20 because the trimming below looks only at the first 20 characters
        // of the field.
        xpfs(value, field, -std::clamp(width, 1, 20), decimals);
        int start = 0;
        while (start < 20 && field[start] == ' ') ++start;
        int n = 20;
        while (n > start && field[n - 1] == ' ') --n;
        const int length = n - start;
        // Half the length is taken off to centre the label under its tick; a label of 5 characters
        // begins 2 columns to the left of it.
        const int column = g->left_columns + g->x_shift + i * g->columns_per_tick - length / 2;
        grid_text(g, line, column, field + start, length);
    }
}

// Draws the percentile axis above an unrotated Q-Q plot. Ticks go on the line just above the first
// plot row, labels one line higher, and the axis label two lines above those.
void cappcta(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    // Form character 2 is what horizontal grid lines use by default in this code. A tick that
    // looked the same could not be told from a horizontal line, so character 7 replaces it.
    const char tick = form_char(g, 10) == form_char(g, 2) ? form_char(g, 7) : form_char(g, 10);
    const int tick_line = g->top_lines - 1;
    const bool grid = grid_requested(p, flag_pctlaxis_grid, slot_pctlaxis_lgrid, slot_pctlaxis_gridchar);
    const char grid_char = option_char(p, slot_pctlaxis_gridchar, form_char(g, 1));
    int last_end = -1000000;
    for (const PercentileRow& row : percentile_table) {
        const double q = percentile_quantile(p, row.percent / 100);
        if (is_missing(q) || q < g->x_min || q > g->x_max) continue;
        // This offset counts from 0, unlike the cell number in zqgrafn, so it is added to
        // left_columns without taking off 1.
        const int o = cell_number((g->x_unit / 2 + q - g->x_min) / g->x_unit);
        grid_put(g, tick_line, g->left_columns + o, tick);
        const int start = o - row.length / 2;
        if (start > last_end) {
            grid_text(g, tick_line - 1, g->left_columns + start, row.label, row.length);
            last_end = start + row.length;
        } else {
            xpmlog(msg::capability::percent_value_would_overlap, MessageText{row.label, row.length});
        }
        if (grid) zqgrafl(g, q, g->y_min, q, g->y_max, grid_char, grid_char, grid_char, 1);
    }
    const OptionSlot* label = slot_of(p->request->statement, slot_pctlaxis_label);
    if (label && label->given && label->ptr && label->count > 0) {
        const int n = std::min(label->count, g->line_length);
        grid_text(g, g->top_lines - 4, g->left_columns + (g->columns - n) / 2, static_cast<const char*>(label->ptr), n);
    }
}

// Draws the percentile axis at the right of a rotated Q-Q plot, with the ticks just past the
// column of x_max and the labels two columns after them.
void cappctr(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const char tick = form_char(g, 8) == form_char(g, 1) ? form_char(g, 7) : form_char(g, 8);
    const int right = zqgrafx(g, g->x_max);
    const bool grid = grid_requested(p, flag_pctlaxis_grid, slot_pctlaxis_lgrid, slot_pctlaxis_gridchar);
    const char grid_char = option_char(p, slot_pctlaxis_gridchar, form_char(g, 2));
    int last_line = 1 << 30;
    int longest = 0;
    for (const PercentileRow& row : percentile_table) {
        const double q = percentile_quantile(p, row.percent / 100);
        int line = 0;
        if (is_missing(q) || !plot_line_of(g, q, &line)) continue;
        grid_put(g, line, right + 1, tick);
        // A label is written only on a line above the previous one, so the table has to run from
        // low to high percentiles. Of two rows that round to the same line, the first is labelled.
        // The starting value is larger than any line number, which lets the first label through.
        if (line < last_line) {
            grid_text(g, line, right + 3, row.label, row.length);
            last_line = line;
            longest = std::max(longest, row.length);
        } else {
            xpmlog(msg::capability::percent_value_would_overlap, MessageText{row.label, row.length});
        }
        if (grid) zqgrafl(g, g->x_min, q, g->x_max, q, grid_char, grid_char, grid_char, 1);
    }
    const OptionSlot* label = slot_of(p->request->statement, slot_pctlaxis_label);
    if (label && label->given && label->ptr && label->count > 0) {
        const int n = std::min(label->count, 256);
        const int first = g->top_lines + g->rows / 2 - n / 2;
        for (int i = 0; i < n; ++i) grid_put(g, std::max(0, first) + i, right + longest + 4, static_cast<const char*>(label->ptr)[i]);
    }
}

// Plots each observation against the quantile of its rank. It resets hidden_points before its
// early return, so the legend code finds a valid count even when nothing is drawn.
void capppts(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const char symbol = option_char(p, slot_point_symbol, '+');
    p->point_symbol = symbol;
    p->hidden_points = 0;
    const VariableWorkRecord* record = p->record;
    const int code = p->request->distribution_code;
    if (record == nullptr || code < 0 || code > 8 || !(record->n > 0)) return;
    const QuantileMember quantile = distribution_members[static_cast<std::size_t>(code)].q;
    const bool cpk = p->request->kind == plot_qq && lineprinter_flag(p, flag_cpkscale);
    const bool weibull_two = code == code_weibull_two;
    const bool rotated = plot_rotated(p);
    const double a = p->request->rankadj, b = p->request->nadj;
    const double N = record->n;
    double k = 0;
    const ValueNode* node = record->value_tree;
    for (int i = 0; node && i < record->distinct_values; ++i, node = next_node(node)) {
        const double data = weibull_two ? weibull_two_position(p, node->key.value) : node->key.value;
        // Tied observations get consecutive ranks and so separate quantiles, which makes them a
        // run of points and not a single one.
        for (int m = 0; m < value_count(node); ++m) {
            // The rank advances before any test, so an observation that is skipped or falls off
            // the plot still takes its place and later ones are not shifted.
            k += 1;
            if (is_missing(data)) continue;
            // With rankadj -0.375, nadj 0.25 and 10 observations, the first rank gives 0.625 /
            // 10.25, about 0.061.
            double q = quantile(p->context, p->block, (k + a) / (N + b));
            if (!std::isfinite(q)) continue;
            // Under the Cpk scale the quantile axis is in thirds; cappdl adjusts the line to
            // match, so the two must change together.
            if (cpk) q /= 3;
            const double x = rotated ? data : q;
            const double y = rotated ? q : data;
            const int c = cell_number((x - g->x_min) / g->x_unit + 1.5);
            const int r = cell_number((y - g->y_min) / g->y_unit + 1.5);
            // points off the plot area are not drawn
            if (!inside(g, c, r)) continue;
            char* cell = cell_byte(g, c, r);
            // A cell that already shows the symbol counts as a hidden point. Any other character,
            // such as a frame or grid line, is overwritten, which is why the drivers draw the
            // points last.
            if (*cell == symbol) ++p->hidden_points;
            else *cell = symbol;
        }
    }
}

void cappdl(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const int code = p->request->distribution_code;
    char symbol = '*';
    if (code >= 0 && code <= 8) {
        char raw[64];
        // The default symbol is the character at position `code` in the message text. The asterisk
        // stays if the text is too short, and the statement's symbol option overrides both.
        const int n = xpmstr(raw, sizeof raw, msg::capability::plot_symbols);
        if (code < n) symbol = raw[code];
        symbol = option_char(p, line_symbol_slots[code], symbol);
    }
    double a = p->block->line_intercept, b = p->block->line_slope;
    // The quantile axis is divided by 3 here. Unrotated, it is horizontal and the slope must
    // triple: 10 + 2q becomes 10 + 6x with x = q / 3. Rotated, it is vertical, so intercept and
    // slope are both divided by 3.
    if (p->request->kind == plot_qq && lineprinter_flag(p, flag_cpkscale)) {
        if (plot_rotated(p)) {
            a /= 3;
            b /= 3;
        } else {
            b *= 3;
        }
    }
    const double segment[4] = {g->x_min, a + b * g->x_min, g->x_max, a + b * g->x_max};
    const double rectangle[4] = {g->x_min, g->y_min, g->x_max, g->y_max};
    double out[4];
    // The line is computed across the full horizontal range and then clipped to the plot. The
    // finite test comes first so that clipping never sees an infinite or NaN end point.
    if (!std::isfinite(segment[1]) || !std::isfinite(segment[3]) || ggclpli(segment, rectangle, out) == 0) {
        xpmlog(msg::capability::distribution_reference_line_lies);
        return;
    }
    zqgrafl(g, out[0], out[1], out[2], out[3], symbol, symbol, symbol, 1);
}

// Writes up to two legend rows: the reference line with its statistics, then the hidden points.
// The second moves up to the first row's place when the line isn't shown.
void cappqlg(LinePrinterPlot* p, int line, int align, int start)
{
    PrinterPlotGrid* g = &p->grid;
    const int code = p->request->distribution_code;
    if (p->block->line_on && code >= 0 && code <= 8 && !lineprinter_flag(p, flag_no_line_legend)) {
        double h = p->block->line_intercept, l = p->block->line_slope;
        // In a rotated plot the stored line gives the quantile from the data, while the legend
        // states the data from the quantile, so it is inverted. Intercept -5 and slope 0.5 become
        // slope 2 and intercept 10. A slope of 0 has no inverse and is replaced by 1.
        if (plot_rotated(p)) {
            l = l != 0 ? 1 / l : 1;
            h = -p->block->line_intercept * l;
        }
        char heading[128];
        const int heading_length = std::clamp(xpmstr(heading, sizeof heading, MessageNumber<308>{line_headings[code]}), 0, 127);
        grid_text(g, line, 0, heading, heading_length);
        // A nonzero `align` fixes the column of the symbol sample; otherwise it follows the
        // heading after `start` more columns.
        const int c = align != 0 ? align : heading_length + start;
        char raw[64];
        const int raw_length = xpmstr(raw, sizeof raw, msg::capability::plot_symbols);
        const char symbol = option_char(p, line_symbol_slots[code], code < raw_length ? raw[code] : '*');
        const char symbols[3] = {symbol, symbol, symbol};
        grid_text(g, line, c, symbols, 3);
        char text[512];
        ShownNumber shown[2];
        const int number = stat_line_texts(code, h, l, shown);
        // When stat_line_texts returns 0 there is no text, and the row shows only the heading and
        // the three symbols.
        const int n = number != 0 ? xpmstra(text, sizeof text, MessageNumber<308>{number}, shown[0].message(), shown[1].message()) : 0;
        grid_text(g, line, c + 4, text, std::clamp(n, 0, std::max(0, g->line_length - c - 4)));
        ++line;
    }
    if (p->hidden_points > 0 && !lineprinter_flag(p, flag_no_points_legend)) hidden_points_row(p, line, align, start);
}

void cap45(LinePrinterPlot* p)
{
    const char c = cdf_symbol(p);
    zqgrafl(&p->grid, 0, 0, 1, 1, c, c, c, 1);
}

// Plots the empirical proportion against the fitted distribution function, one point for each
// distinct value. Unlike capppts, tied observations share a single point.
void capzpts(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const char symbol = option_char(p, slot_point_symbol, '+');
    p->point_symbol = symbol;
    p->hidden_points = 0;
    const VariableWorkRecord* record = p->record;
    if (record == nullptr || !(record->n > 0) || first_curve(p) == nullptr) return;
    const double v = p->value_factor;
    double cumulative = 0;
    const ValueNode* node = record->value_tree;
    for (int i = 0; node && i < record->distinct_values; ++i, node = next_node(node)) {
        // The count is added before the fitted value is tried, so a value that fails there still
        // counts in the proportions after it. With counts 2, 1 and 1 the proportions are 0.5, 0.75
        // and 1.
        cumulative += value_count(node);
        double F = 0;
        if (fitted_cdf(p, node->key.value, &F) != 0) continue;
        const double x = F * v;
        const double y = v * cumulative / record->n;
        const int c = cell_number((x - g->x_min) / g->x_unit + 0.5) + 1;
        const int r = cell_number((y - g->y_min) / g->y_unit + 0.5) + 1;
        if (!inside(g, c, r)) continue;
        char* cell = cell_byte(g, c, r);
        // The one point stands for all observations of this value, so all of them count as hidden.
        if (*cell == symbol) p->hidden_points += value_count(node);
        else *cell = symbol;
    }
}

void cappzlg(LinePrinterPlot* p, int line, int align, int start)
{
    if (p->hidden_points > 0 && !lineprinter_flag(p, flag_no_points_legend)) hidden_points_row(p, line, align, start);
}

// The axes come first because they clear the grid. Reference lines and the frame follow, and the
// points go last so that they stay visible over them.
int probability_plot(ProcedureContext* context, const double* percents, int count)
{
    LinePrinterPlot plot{};
    LinePrinterPlot* p = &plot;
    const int status = open_plot(p, context, context->nice[0], "ProbPlot", msg::capability::probability_plot_763);
    if (status != 0) return status < 0 ? 1 : status;
    if (percents == nullptr || count <= 0) {
        percents = default_percents;
        count = 17;
    }
    if (plot_rotated(p)) zqgrafr(p, percents, count);
    else zqgrafn(p, percents, count);
    capxref(p);
    capyref(p);
    limit_and_reference_lines(p);
    if (!lineprinter_flag(p, flag_noframe)) capfram(p);
    capppts(p);
    lineprinter_end(p, 1);
    return 0;
}

int capqpr(ProcedureContext* context)
{
    LinePrinterPlot plot{};
    LinePrinterPlot* p = &plot;
    PlotRequest* request = context->current_request;
    // This lookup runs before open_plot has checked the request, because open_plot needs the
    // layout factor. A null request or key block therefore falls back to index 0.
    CellBlock* key = request ? key_block_of(context, request) : nullptr;
    const int nice = key ? std::clamp(key->nice_index, 0, 4) : 0;
    const int status = open_plot(p, context, context->nice[nice], "QQPlot", msg::capability::q_q_plot_760);
    if (status != 0) return status < 0 ? 1 : status;
    if (lineprinter_flag(p, flag_pctlscale)) caprscl(p);
    capxref(p);
    capyref(p);
    limit_and_reference_lines(p);
    const bool axis = lineprinter_flag(p, flag_pctlaxis);
    // the percentile axis sits on the frame, so it keeps the frame even with NOFRAME
    if (!lineprinter_flag(p, flag_noframe) || axis) capfram(p);
    // The axis has to follow capfram, since its ticks replace characters of the frame.
    if (axis) {
        if (plot_rotated(p)) cappctr(p);
        else cappcta(p);
    }
    capppts(p);
    lineprinter_end(p, 1);
    return 0;
}

int capzpr(ProcedureContext* context)
{
    LinePrinterPlot plot{};
    LinePrinterPlot* p = &plot;
    const int status = open_plot(p, context, context->nice[0], "PPPlot", msg::capability::p_p_plot_764);
    if (status != 0) return status < 0 ? 1 : status;
    capxref(p);
    capyref(p);
    if (plot_has_line(p)) cap45(p);
    if (!lineprinter_flag(p, flag_noframe)) capfram(p);
    capzpts(p);
    // the P-P legend has only the row of the hidden points
    if (p->hidden_points == 0) p->legend = 0;
    lineprinter_end(p, 1);
    return 0;
}

// A null or empty tick list is passed on as it is; probability_plot then puts in the 17 default
// percents.
int capppr(ProcedureContext* context)
{
    const PlotRequest* r = context->current_request;
    return probability_plot(context, r->percent_ticks, r->percent_tick_count);
}

}  // namespace qel
