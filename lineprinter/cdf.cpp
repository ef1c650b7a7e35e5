// The CDF plot on the listing: the fitted distribution function as a row of symbols, the
// empirical CDF as a staircase, and the plot's legend rows.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/graphics.h"
#include "lineprinter/lineprinter.h"
#include "numeric/support.h"
#include "records/cells.h"
#include "records/legendnum.h"
#include "records/statements.h"
#include "records/textnum.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr int flag_noframe = flag::plot::noframe;
constexpr int flag_no_curve_legend = flag::plot::nocdflegend;
constexpr int flag_no_ecdf = flag::plot::noecdf;
constexpr int slot_point_symbol = slot::plot::cdfsymbol;
// SYMBOL= slots of the distributions by DistributionCode 0 to 7.
constexpr int symbol_slots[8] = {slot::plot::normal_symbol,  slot::plot::lognormal_symbol, slot::plot::exponential_symbol,
                                 slot::plot::weibull_symbol, slot::plot::gamma_symbol,     slot::plot::beta_symbol,
                                 slot::plot::sb_symbol,      slot::plot::su_symbol};

const CurveRecord* first_curve(const LinePrinterPlot* p)
{
    const CellBlock* b = p->block;
    return b->curves && b->curve_count > 0 ? &b->curves[0] : nullptr;
}

// The plot cell (c, r) when it lies inside the plot area.
void put_cell(PrinterPlotGrid* g, int c, int r, char ch)
{
    // A cell outside the area is dropped, not moved to the edge, so callers may pass rows and
    // columns computed from values beyond the axes.
    if (c < 1 || c > g->columns || r < 1 || r > g->rows) return;
    grid_put(g, grid_cell_line(g, r), grid_cell_column(g, c), ch);
}

}  // namespace

// F(x) of the first curve as the CDF plot draws it; 0 done, 1 failed.
int fitted_cdf(const LinePrinterPlot* p, double x, double* F)
{
    const CurveRecord* curve = first_curve(p);
    if (curve == nullptr) return 1;
    // For Johnson SB, q[0] is the lower end of the range and q[1] its width: with 10 and 5 the
    // upper end is 15, and x = 20 gives F = 1 without a call to distribution_function.
    const double* q = curve->parameters;
    // Johnson SB reaches 1 at the upper end of its range (less a margin in its scale)
    if (curve->code == code_johnson_sb && std::isfinite(q[0]) && std::isfinite(q[1]) && above_support(x, q[0] + q[1], q[1]) &&
        !below_support(x, q[0], q[1])) {
        *F = 1;
        return 0;
    }
    return distribution_function(curve->code, q, x, false, F);
}

// Tries the first character of the distribution's SYMBOL= text, then the second character of its
// catalog legend text, then an asterisk. capcdf and cappclg both ask here, so the legend shows the
// same symbol as the curve.
char cdf_symbol(const LinePrinterPlot* p)
{
    const int code = p->request->distribution_code;
    if (code >= 0 && code < 8) {
        const OptionSlot* o = slot_of(p->request->statement, symbol_slots[code]);
        if (o && o->given && o->ptr && o->count > 0) return static_cast<const char*>(o->ptr)[0];
        char raw[64];
        const int n = xpmstr(raw, sizeof raw, msg::after(msg::capability::normal_curve_legend, code));
        if (n >= 2) return raw[1];
    }
    return '*';
}

// Computes one point per plot column, so a steep stretch of the curve may leave blank rows between
// neighbouring columns. A failure returns at once, with the columns to the left already drawn.
int capcdf(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const char c = cdf_symbol(p);
    const double v = p->value_factor;
    for (int j = 0; j < g->columns; ++j) {
        // Spreads the columns evenly so that the first falls on x_min and the last on x_max: from
        // 0 to 10 with 11 columns, j = 3 gives x = 3. A single column would divide by zero, so it
        // takes x_min.
        const double x = g->columns > 1 ? g->x_min + j * (g->x_max - g->x_min) / (g->columns - 1) : g->x_min;
        double F = 0;
        if (fitted_cdf(p, x, &F) != 0) return 1;
        // F * v is the height in axis units. With F = 0.5, v = 100, y_min = 0 and y_unit = 5, r is
        // 11.5.
        const double r = (F * v - g->y_min) / g->y_unit + 1.5;
        put_cell(g, j + 1, cell_number(r), c);
    }
    return 0;
}

// Walks the distinct values in tree order, adds up their counts and draws a step where the printed
// row changes. It leaves point_symbol and hidden_points in the plot for hidden_points_row, so it
// must run before that legend row is written.
void capecdf(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const char run = form_char(g, 2);
    const char rise = form_char(g, 1);
    const char turn = form_char(g, 11);
    const OptionSlot* o = slot_of(p->request->statement, slot_point_symbol);
    const char top = o && o->given && o->ptr && o->count > 0 ? static_cast<const char*>(o->ptr)[0] : form_char(g, 3);
    p->point_symbol = top;
    p->hidden_points = 0;
    const VariableWorkRecord* record = p->record;
    if (record == nullptr || !(record->n > 0)) return;
    const double scale = p->value_factor / record->n;
    auto row_of = [&](double height) { return cell_number((height - g->y_min) / g->y_unit + 1.5); };
    // the column counted from 0 at plot column 1
    auto column_of = [&](double x) { return cell_number((x - g->x_min) / g->x_unit + 0.5); };

    // The staircase starts on the bottom row, one column left of the plot, so the first run begins
    // at plot column 1.
    int row = 1;
    int column = -1;
    double cumulative = 0;
    const ValueNode* node = record->value_tree;
    for (int k = 0; node && k < record->distinct_values;) {
        // The count is added before the rows are compared, so a value too light to leave the row
        // still lifts the later ones.
        cumulative += value_count(node);
        if (row_of(cumulative * scale) == row) {
            // stays on the current row: no mark of its own
            p->hidden_points += value_count(node);
            node = next_node(node);
            ++k;
            continue;
        }
        const int K = column_of(node->key.value);
        // the values of the same column rise in one step; only the last is marked
        int last_count = value_count(node);
        // After the loop, node is the last value of column K and next the first one beyond it.
        // With counts 2, 1 and 4 in one column, hidden_points grows by 3 and the mark stands for
        // the last value's 4.
        const ValueNode* next = next_node(node);
        while (next && k + 1 < record->distinct_values && column_of(next->key.value) == K) {
            p->hidden_points += last_count;
            node = next;
            ++k;
            cumulative += value_count(node);
            last_count = value_count(node);
            next = next_node(node);
        }
        const int reached = row_of(cumulative * scale);
        // With column = 3, row = 4, K = 6 and reached = 7, the run fills plot columns 5 and 6 on
        // row 4, the turn goes to column 7, the rise takes rows 5 and 6, and the top symbol sits
        // on row 7.
        for (int c = column + 1; c < K; ++c) put_cell(g, c + 1, row, run);
        put_cell(g, K + 1, row, turn);
        for (int r = row + 1; r < reached; ++r) put_cell(g, K + 1, r, rise);
        put_cell(g, K + 1, reached, top);
        row = reached;
        column = K;
        node = next;
        ++k;
    }
    // Carries the final level on to the column of x_max; put_cell drops what falls past the last
    // plot column.
    const int last = column_of(g->x_max);
    for (int c = column + 1; c <= last; ++c) put_cell(g, c + 1, row, run);
}

// line moves down only when the curve's row was written, so without that row the hidden-points row
// takes its place.
void cappclg(LinePrinterPlot* p, int line, int align, int start)
{
    PrinterPlotGrid* g = &p->grid;
    const int code = p->request->distribution_code;
    const CurveRecord* curve = first_curve(p);
    if (plot_has_line(p) && curve && code >= 0 && code < 8 && !lineprinter_flag(p, flag_no_curve_legend)) {
        char heading[128];
        const int heading_length =
            std::clamp(xpmstr(heading, sizeof heading, msg::after(msg::capability::normal_curve_heading, code)), 0, 127);
        grid_text(g, line, 0, heading, heading_length);
        const int c = align != 0 ? align : heading_length + start;
        const char symbol = cdf_symbol(p);
        const char symbols[3] = {symbol, symbol, symbol};
        grid_text(g, line, c, symbols, 3);
        ShownNumber shown[4];
        stat_legend_texts(*curve, true, shown);
        auto q = [&](int i) { return shown[i].message(); };
        char text[512];
        int n = 0;
        // The arguments follow the order of each message's places, not the index order: gamma
        // passes 0, 2, 1. They share one type, so a swapped pair would compile and print numbers
        // under the wrong labels.
        switch (code) {
        case code_normal: n = xpmstra(text, sizeof text, msg::capability::mu_sigma, q(0), q(1)); break;
        case code_exponential: n = xpmstra(text, sizeof text, msg::capability::threshold_scale, q(0), q(1)); break;
        case code_lognormal:
        case code_weibull:
        case code_gamma: n = xpmstra(text, sizeof text, msg::capability::theta_shape_scale, q(0), q(2), q(1)); break;
        case code_beta: n = xpmstra(text, sizeof text, msg::capability::theta_scale_alpha_beta, q(0), q(1), q(2), q(3)); break;
        case code_johnson_sb: n = xpmstra(text, sizeof text, msg::capability::theta_delta_gamma_sigma, q(0), q(2), q(3), q(1)); break;
        case code_johnson_su: n = xpmstra(text, sizeof text, msg::capability::theta_delta_gamma_sigma_1168, q(0), q(2), q(3), q(1)); break;
        default: break;
        }
        // Three symbols and a blank take columns c to c + 3; the text is cut to what the line has
        // left.
        grid_text(g, line, c + 4, text, std::clamp(n, 0, g->line_length - c - 4));
        ++line;
    }
    if (p->hidden_points > 0 && !lineprinter_flag(p, flag_no_ecdf)) hidden_points_row(p, line, align, start);
}

void hidden_points_row(LinePrinterPlot* p, int line, int align, int start)
{
    PrinterPlotGrid* g = &p->grid;
    char heading[128];
    const int heading_length = std::clamp(xpmstr(heading, sizeof heading, msg::capability::observations), 0, 127);
    grid_text(g, line, 0, heading, heading_length);
    const int c = align != 0 ? align : heading_length + start;
    char text[256];
    const int n = xpmstra(text, sizeof text, msg::capability::marks_point_more_fell, MessageText{&p->point_symbol, 1}, p->hidden_points);
    grid_text(g, line, c, text, std::clamp(n, 0, static_cast<int>(sizeof text)));
}

// Returns 1 when the plot could not be set up, and 0 once it was begun, even if the fitted curve
// fails later.
int capcpr(ProcedureContext* context)
{
    LinePrinterPlot plot{};
    LinePrinterPlot* p = &plot;
    if (!lineprinter_plot_from_request(p, context->capability)) return 1;
    p->vertical_factor = context->nice[0];
    // the rows follow F(x) times the block's factor: 100 percent or 1 proportion
    p->value_factor = p->key->vertical_factor > 0 ? p->key->vertical_factor : 100;

    if (lineprinter_begin(p, "CDFPlot", msg::capability::cdf_plot) != 0) return 1;
    capxref(p);
    capyref(p);
    const CellBlock* b = p->block;
    if (b->lsl_given || b->usl_given || b->target_given) capphsl(p);
    if (plot_has_line(p) && capcdf(p) != 0) {
        // the distribution function failed: the plot is abandoned
        lineprinter_end(p, 0);
        return 0;
    }
    if (!lineprinter_flag(p, flag_no_ecdf)) capecdf(p);
    if (!lineprinter_flag(p, flag_noframe)) capfram(p);
    lineprinter_end(p, 1);
    return 0;
}

}  // namespace qel
