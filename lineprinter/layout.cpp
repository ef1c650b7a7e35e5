// The layout every character plot shares: margins, plot area and scales from the line
// size and the lines of a fresh page, the form characters, the frame, the axis titles of
// the histogram, and the page sequence around a plot (output object, buffer, listing).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/connection.h"
#include "driver/statements.h"
#include "driver/textnum.h"
#include "graphics/graphics.h"
#include "lineprinter/lineprinter.h"
#include "numeric/histbins.h"
#include "output/table.h"
#include "plots/cells.h"

namespace qel {

namespace {

constexpr int flag_legend_none = 1;
constexpr int flag_noframe = 2;
constexpr int flag_no_curve_legend = 27;
constexpr int flag_no_spec_legend = 28;
constexpr int flag_no_legend = 50;
constexpr int proc_flag_zcompress = 16;

bool zero_compress(const LinePrinterPlot* p) { return statement_flag(p->context->statements, proc_flag_zcompress); }

// Legend rows of the layout (0 none).
int legend_rows(const LinePrinterPlot* p)
{
    if (lineprinter_flag(p, flag_legend_none) || lineprinter_flag(p, flag_no_legend)) return 0;
    if (lineprinter_flag(p, flag_no_curve_legend) && lineprinter_flag(p, flag_no_spec_legend)) return 0;
    int count = 0;
    if (!lineprinter_flag(p, flag_no_curve_legend)) count += histogram_curve_rows(p);
    if (!lineprinter_flag(p, flag_no_spec_legend)) {
        if (p->block->lsl_given || p->block->usl_given) ++count;
        if (p->block->target_given) ++count;
    }
    return count;
}

// The vertical labels' decimals: the most any tick needs, or the exponential form's
// (negative) decimals when some tick needs that form.
void vertical_decimals(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const double eps = axis_tolerance(p->v_start, p->v_end);
    int largest = -1;
    int exponential = 0;
    bool any_exponential = false;
    for (int j = 0; j < p->v_ticks; ++j) {
        double t = p->v_start + j * p->v_step;
        if (std::fabs(t) < eps) t = 0;
        char label[10];
        int decimals = 0;
        int format_decimals = 99;
        shwylab(label, t, &decimals, &format_decimals, 0);
        if (format_decimals < 0) {
            shwylab(label, t, &decimals, &format_decimals, 0);
            exponential = any_exponential ? std::min(exponential, -decimals) : -decimals;
            any_exponential = true;
        } else {
            largest = std::max(largest, decimals);
        }
    }
    g->y_label_decimals = any_exponential ? exponential : largest;
}

int vertical_label_width(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const double eps = axis_tolerance(p->v_start, p->v_end);
    int widest = 0;
    for (int j = 0; j < p->v_ticks; ++j) {
        double t = p->v_start + j * p->v_step;
        if (std::fabs(t) < eps) t = 0;
        char field[40];
        int n;
        if (p->v_format) n = axis_label(g, t, 40, 100 + g->format_word, 0, field);
        else n = axis_label(g, t, 10, g->y_label_decimals, zero_compress(p), field);
        widest = std::max(widest, n);
    }
    return widest;
}

// The message text of `number` (catalog 308) into a title; its length.
int title_message(char* title, int capacity, int number)
{
    std::memset(title, ' ', static_cast<std::size_t>(capacity));
    const int n = xpmstr(title, capacity, 308, number);
    return std::clamp(n, 0, capacity);
}

}  // namespace

bool lineprinter_flag(const LinePrinterPlot* p, int flag) { return statement_flag(p->request->statement, flag); }

void capplch(LinePrinterPlot* p)
{
    const StatementNode* proc = p->context->statements;
    const OptionSlot& positions = proc->options[9];
    const OptionSlot& chars = proc->options[10];
    const char* text = chars.given && chars.ptr ? static_cast<const char*>(chars.ptr) : "";
    const int length = chars.given && chars.ptr ? chars.count : 0;
    const double* list = positions.given && positions.ptr ? static_cast<const double*>(positions.ptr) : nullptr;
    zgetfch(list, list ? positions.count : 0, text, length, p->grid.form_chars, 20);
    const char* f = p->grid.form_chars;
    p->grid.corner_flag = f[1] != f[8] && f[1] != f[2] ? 1 : 0;
}

int caphpos(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const int bins = p->h_ticks - (p->request->endpoints ? 1 : 0);
    int h = bins > 0 ? (g->columns - 1) / bins : 0;
    if (h % 2 != 0) h -= 1;
    h = std::min(h, 10);
    if (h <= 0) {
        xpmlog(308, 258, variable_name_of(p->context));
        return 1;
    }
    g->columns_per_tick = h;
    g->columns = bins * h + 1;
    g->x_shift = p->request->endpoints ? 0 : h / 2;
    // a legend needs a line of at least 64 characters
    const bool has_limit = p->block->lsl_given || p->block->usl_given || p->block->target_given;
    if ((has_limit || p->block->fitted_count > 0 || p->block->curve_count > 0) && p->legend &&
        g->left_columns + g->columns + g->right_columns < 64)
        g->right_columns = 64 - g->left_columns - g->columns;
    return 0;
}

void capaxla(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const VariableLabelRecord& label = p->context->current_label;
    const VariableNameRecord& name = p->context->current_name;
    const int width = g->left_columns + g->columns + g->right_columns;
    int length = std::clamp<int>(label.length, 0, 256);
    while (length > 0 && label.text[length - 1] == ' ') --length;
    std::memset(g->x_title, ' ', sizeof g->x_title);
    if (length > 0 && length <= width) {
        std::memcpy(g->x_title, label.text, static_cast<std::size_t>(length));
        g->x_title_length = static_cast<std::int16_t>(length);
    } else {
        if (length > 0) xpmlog(308, 1356, MessageText{label.text, length});
        const int n = std::clamp<int>(name.length, 0, 32);
        std::memcpy(g->x_title, name.text, static_cast<std::size_t>(n));
        g->x_title_length = static_cast<std::int16_t>(n);
    }
    int number = 304;  // percent
    if (p->request->vertical_scale == 1) number = 478;
    else if (p->request->vertical_scale == 2) number = g->rows >= 10 ? 476 : 477;
    g->y_title_length = static_cast<std::int16_t>(title_message(g->y_title, 256, number));
    g->x_label_lines = 1;
}

int caplout(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    ProcedureContext* context = p->context;
    g->x_min = p->h_start;
    g->x_max = p->h_end;
    g->x_ticks = p->h_ticks;
    g->y_min = p->v_start;
    g->y_max = p->v_end;
    g->y_ticks = p->v_ticks;
    g->y_label_decimals = 99;
    // the layout divides by ticks - 1 on both axes
    if (g->x_ticks < 2 || g->y_ticks < 2 || !(p->h_step > 0) || !(p->v_step > 0) || !std::isfinite(p->h_start) ||
        !std::isfinite(p->v_start)) {
        xpmlog(308, 258, variable_name_of(context));
        return 1;
    }

    const VariableInfo* info = p->info;
    // every numeric variable carries a print width; only a format given for it labels the axis
    const bool formatted = info && info->has_format && info->format_word != format_character;
    p->h_format = formatted ? 1 : 0;
    p->v_format = 0;
    if (formatted) {
        g->format_width = std::clamp<int>(info->format_width > 0 ? info->format_width : 12, 1, 40);
        g->format_decimals = info->format_decimals;
        g->format_word = info->format_word;
    }
    if (!p->v_format && !zero_compress(p)) vertical_decimals(p);
    g->left_columns = vertical_label_width(p) + 4;

    const int count = legend_rows(p);
    g->bottom_lines = count == 0 ? 4 : count + 5;
    p->legend = count > 0 ? 1 : 0;
    const bool noframe = lineprinter_flag(p, flag_noframe);
    g->top_lines = noframe ? 1 : 2;
    g->right_columns = noframe ? 1 : 2;

    xppage(0);
    if (p->h_format) {
        g->x_label_kind = 'U';
        g->x_label_width = g->format_width;
        g->x_label_decimals = 100 + g->format_word;
    }
    g->x_origin = 0;

    for (int pass = 1; pass <= 2; ++pass) {
        g->columns = context->line_size - g->left_columns - g->right_columns;
        if (caphpos(p) != 0) return 1;
        g->x_tick_step = p->h_step;
        g->x_unit = g->x_tick_step / g->columns_per_tick;
        if (pass == 2) break;
        g->x_label_step = 1;
        int w = 0;
        zqgraft(g, &w);
        const int needed = (w + 1) / 2 - g->x_shift;
        if (needed <= g->right_columns) break;
        g->right_columns = needed;
    }

    std::uint8_t page_state = 0;
    const int a = xplleft(&page_state) - g->top_lines - g->bottom_lines;
    if (a < g->y_ticks) {
        xpmlog(308, 519 + p->request->kind, variable_name_of(context));
        xpmlog(308, 260, g->y_ticks - a);
        return 1;
    }
    const double v = p->vertical_factor > 0 ? p->vertical_factor : 1.0;
    const double per = std::trunc(std::trunc((a - 1) / ((g->y_ticks - 1) * v)) * v);
    g->rows_per_tick = static_cast<int>(std::clamp(per, 0.0, 1e6));
    g->rows = (g->y_ticks - 1) * g->rows_per_tick + 1;
    if (g->rows <= (9 * a) / 10) {
        g->rows_per_tick = (a - 1) / (g->y_ticks - 1);
        g->rows = (g->y_ticks - 1) * g->rows_per_tick + 1;
    }
    if (g->rows_per_tick < 1) {
        xpmlog(308, 519 + p->request->kind, variable_name_of(context));
        xpmlog(308, 260, 1);
        return 1;
    }
    g->y_origin = 0;
    g->y_tick_step = p->v_step;
    g->y_unit = g->y_tick_step / g->rows_per_tick;
    if (!p->h_format) {
        g->x_label_width = 10;
        g->x_label_decimals = 99;
    }
    g->y_label_width = 10;
    g->no_x_tick_labels = 0;
    g->no_x_title = 0;
    capaxla(p);
    return 0;
}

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

void lineprinter_open(LinePrinterPlot* p, const char* name, int label_number)
{
    OutputAttribute attributes[2] = {
        attribute_text(138, qdstxt(name, -1)),
        attribute_text(296, qdsmsgs(308, label_number, MessageText{p->context->current_name.text, p->context->current_name.length})),
    };
    output_call(p->context->output_manager, 446, attributes);
}

void lineprinter_close(LinePrinterPlot* p) { output_call(p->context->output_manager, 447, {}); }

int lineprinter_prepare(LinePrinterPlot* p)
{
    if (caplout(p) != 0) {
        p->failure = 1;
        xpmlog(308, 261);
        return 1;
    }
    PrinterPlotGrid* g = &p->grid;
    const long long length = static_cast<long long>(g->left_columns) + g->columns + g->right_columns;
    const long long lines = static_cast<long long>(grid_line_count(g)) + 2LL * g->rows_per_tick;
    const long long bytes = length * lines;
    p->pool = p->context->run_pool;
    p->block_memory = bytes > 0 && bytes < (1LL << 31) ? static_cast<char*>(vmalcp_handler(p->pool, static_cast<std::size_t>(bytes), 8196))
                                                       : nullptr;
    if (p->block_memory == nullptr) {
        if (bytes > 0) xmemmsg(static_cast<std::size_t>(bytes));
        p->failure = 1;
        xpmlog(308, 261);
        return 1;
    }
    g->buffer = p->block_memory + length * g->rows_per_tick;
    capplch(p);
    zqgrafj(g, zero_compress(p));
    return 0;
}

void lineprinter_finish(LinePrinterPlot* p, int write)
{
    if (write && p->grid.buffer) {
        zqgrafe(&p->grid);
        std::uint8_t page_state = 0;
        xplleft(&page_state);
        if (page_state == 0) xppage(0);
    }
    if (p->block_memory) vmfree_handler(p->pool, p->block_memory, 0, 0);
    p->block_memory = nullptr;
    p->grid.buffer = nullptr;
}

}  // namespace qel
