// The capability histogram on the listing: bars (or bars hanging from the fitted curve),
// fitted densities with their peak marks, kernel density estimates, and the legend's
// curve rows.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lineprinter/lineprinter.h"
#include "plots/plots.h"
#include "records/cells.h"
#include "records/connection.h"
#include "records/curves.h"
#include "records/legendnum.h"
#include "records/statements.h"
#include "records/textnum.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr int flag_noframe = flag::plot::noframe;
constexpr int flag_no_curve_legend = flag::plot::nocurvelegend;
constexpr int flag_nobars = flag::plot::nobars;

// SYMBOL= slots of the distributions by DistributionCode 0 to 7.
constexpr int symbol_slots[8] = {slot::plot::normal_symbol,  slot::plot::lognormal_symbol, slot::plot::exponential_symbol,
                                 slot::plot::weibull_symbol, slot::plot::gamma_symbol,     slot::plot::beta_symbol,
                                 slot::plot::sb_symbol,      slot::plot::su_symbol};

// histogram_curve_rows and capphlg both decide by this whether the fitted curves get a row each or
// share rows, so the row count and the legend follow one rule.
bool some_distribution_repeated(const PlotRequest* r)
{
    for (int code = 0; code < 8; ++code)
        if (curves_of_code(r, code) > 1) return true;
    return false;
}

// Character `index` of a raw catalog text, or `fallback`.
char raw_char(MessageNumber<308> message, int index, char fallback)
{
    char raw[128];
    const int n = xpmstr(raw, sizeof raw, message);
    return index >= 0 && index < n && index < static_cast<int>(sizeof raw) ? raw[index] : fallback;
}

// The symbol a curve's SYMBOL= text gives it (the last character when shorter), or 0.
char given_symbol(const LinePrinterPlot* p, const CurveRecord& curve)
{
    // Zero means that no symbol was given, which callers test as false. The instance picks the
    // character: with SYMBOL='AB', instances 0, 1 and 2 get A, B and B.
    if (curve.code < 0 || curve.code >= 8) return 0;
    const OptionSlot* o = slot_of(p->request->statement, symbol_slots[curve.code]);
    if (!o || !o->given || !o->ptr || o->count <= 0) return 0;
    return static_cast<const char*>(o->ptr)[std::clamp(curve.instance, 0, o->count - 1)];
}

// The symbol of a fitted parametric curve: its SYMBOL= text at the curve's instance, else
// the code's default symbol. A further curve of a distribution without SYMBOL= would share
// its first curve's default: it takes the next symbol of the defaults and then of the
// letters that no curve of the cell shows, so that each curve is told apart.
char curve_symbol(const LinePrinterPlot* p, const CurveRecord& curve)
{
    if (const char given = given_symbol(p, curve)) return given;
    const char own = raw_char(msg::capability::plot_symbols, curve.code, '*');
    if (curve.instance <= 0 || curve.code < 0 || curve.code >= 8) return own;
    // the defaults, then letters
    static constexpr char letters[] = "+ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // At most 32 characters come from the catalog and 28 from letters, with its terminating null,
    // so up to 60 of the 64 places are used.
    char candidates[64];
    const int n = std::clamp(xpmstr(candidates, 32, msg::capability::plot_symbols), 0, 32);
    std::memcpy(candidates + n, letters, sizeof letters);
    const int count = n + static_cast<int>(sizeof letters) - 1;
    const CellBlock* b = p->block;
    // Counts as taken the symbols given by SYMBOL= and the defaults of first curves. Further
    // curves without SYMBOL= are left out, since their symbols come from this very search.
    const auto taken = [&](char symbol) {
        for (int k = 0; b != nullptr && b->curves != nullptr && k < b->curve_count; ++k) {
            const CurveRecord& other = b->curves[k];
            if (other.code < 0 || other.code >= 8) continue;
            const char shown = given_symbol(p, other);
            if (shown == symbol ||
                (shown == 0 && other.instance <= 0 && raw_char(msg::capability::plot_symbols, other.code, '*') == symbol))
                return true;
        }
        return false;
    };
    int free = 0;
    // free counts the candidates still open, so instance 1 takes the first and instance 2 the
    // second. When they run out, the curve falls back to its distribution's default.
    for (int k = 0; k < count; ++k)
        if (candidates[k] != ' ' && !taken(candidates[k]) && ++free == curve.instance) return candidates[k];
    return own;
}

// The symbol of a kernel curve; without SYMBOL= the last digit of instance + 1, so the
// drawing and the legend agree from the tenth kernel on.
char kernel_symbol(const LinePrinterPlot* p, const CurveRecord& curve)
{
    // Asks the list of symbols first, then the single text, then falls back to a digit: instances
    // 0, 8 and 9 give 1, 9 and 0. A list item that zparm cannot deliver, or an empty one, passes
    // on to the text.
    const StatementNode* s = p->request->statement;
    const OptionSlot* list = slot_of(s, slot::plot::kernel_symbols);
    if (list && list->given && list->count > 0) {
        const char* text = nullptr;
        int length = 0;
        if (zparm(list, std::clamp(curve.instance, 0, list->count - 1), &text, &length) == 0 && text && length > 0) return text[0];
    }
    const OptionSlot* text = slot_of(s, slot::plot::kernel_symbol);
    if (text && text->given && text->ptr && text->count > 0)
        return static_cast<const char*>(text->ptr)[std::clamp(curve.instance, 0, text->count - 1)];
    return static_cast<char>('0' + (curve.instance + 1) % 10);
}

// With endpoints the axis values are bin edges; otherwise they are midpoints, and the left edge
// lies half a width lower. For an axis minimum of 10, a width of 4, first_bin_index 0 and j = 2,
// the edge is 18 or 16.
double bin_left(const LinePrinterPlot* p, int j)
{
    const double w = p->key->bin_width;
    const double m = p->request->endpoints ? 0.0 : w / 2;
    return p->key->axis_minimum - m + (p->block->first_bin_index + j) * w;
}

int row_of(const PrinterPlotGrid* g, double y) { return cell_number((y - g->y_origin - g->y_min) / g->y_unit + 1.5); }

}  // namespace

// Returns the length written, from 0 to capacity, and 0 for a code without a case; capphlg prints
// by that length. The argument order follows each message: lognormal passes 0, 2, 1 while beta
// passes 0, 1, 2, 3.
int curve_parameter_text(char* text, int capacity, const CurveRecord& curve)
{
    ShownNumber shown[4];
    stat_legend_texts(curve, false, shown);
    auto q = [&](int i) { return shown[i].message(); };
    int n = 0;
    switch (curve.code) {
    case code_normal: n = xpmstra(text, capacity, msg::capability::normal_mu_sigma, q(0), q(1)); break;
    case code_lognormal: n = xpmstra(text, capacity, msg::capability::lognormal_theta_sigma_zeta, q(0), q(2), q(1)); break;
    case code_exponential: n = xpmstra(text, capacity, msg::capability::exponential_theta_sigma, q(0), q(1)); break;
    case code_weibull: n = xpmstra(text, capacity, msg::capability::weibull_theta_c_sigma, q(0), q(2), q(1)); break;
    case code_gamma: n = xpmstra(text, capacity, msg::capability::gamma_theta_alpha_sigma, q(0), q(2), q(1)); break;
    case code_beta: n = xpmstra(text, capacity, msg::capability::beta_theta_sigma_alpha, q(0), q(1), q(2), q(3)); break;
    case code_johnson_sb: n = xpmstra(text, capacity, msg::capability::johnson_sb_theta_sigma_delta, q(0), q(1), q(2), q(3)); break;
    case code_johnson_su: n = xpmstra(text, capacity, msg::capability::johnson_su_theta_sigma_delta, q(0), q(1), q(2), q(3)); break;
    default: break;
    }
    return std::clamp(n, 0, capacity);
}

// Counts a row per kernel plus the rows of the other curves. Five curves of different
// distributions and two kernels give 2 + 2 = 4 rows; if one distribution occurs twice among the
// five, 5 + 2 = 7.
int histogram_curve_rows(const LinePrinterPlot* p)
{
    const int K = p->block->kernel_count;
    const int P = p->block->curve_count - K;
    int rows = K;
    if (P > 0) rows += some_distribution_repeated(p->request) ? P : (P > 4 ? 2 : 1);
    return rows;
}

// Draws in two passes: the sides of the bars first, then the tops with their corner and junction
// characters, chosen by comparing rows with the neighbours. Bins without a positive height are
// skipped in both passes.
void cappbar(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const CellBlock* b = p->block;
    if (b->bins == nullptr || b->bin_count <= 0) return;
    const bool corner = g->corner_flag != 0;
    const char side = form_char(g, 1);
    const char foot = corner ? form_char(g, 10) : side;
    // With corner_flag set, the sides run one row past zero and end in their own foot character.
    const double foot_y = corner ? -g->y_unit : 0.0;
    const char top_left = corner ? form_char(g, 3) : form_char(g, 2);
    const char top_right = corner ? form_char(g, 5) : form_char(g, 2);
    const double w = p->key->bin_width;
    for (int j = 0; j < b->bin_count; ++j) {
        const double h = b->bins[j];
        if (!(h > 0)) continue;
        const double x = bin_left(p, j);
        zqgrafl(g, x, h, x, foot_y, side, side, foot, 0);
        // When the next bin is filled too, both bars draw this edge, so it reaches up to the
        // taller of the two.
        zqgrafl(g, x + w, h, x + w, foot_y, side, side, foot, 0);
    }
    for (int j = 0; j < b->bin_count; ++j) {
        const double h = b->bins[j];
        if (!(h > 0)) continue;
        const int r = row_of(g, h);
        // -1 stands for an absent or empty neighbour and lies below the row of a bar on the plot,
        // so that end gets a plain corner.
        const int rp = j > 0 && b->bins[j - 1] > 0 ? row_of(g, b->bins[j - 1]) : -1;
        const int rn = j + 1 < b->bin_count && b->bins[j + 1] > 0 ? row_of(g, b->bins[j + 1]) : -1;
        // For rows 5, 8 and 8, the first bar ends in character 8 because its neighbour is higher,
        // the second starts with top_left and ends in character 2, and the third starts with
        // character 4. Bars that differ in height but print on one row are joined like equal ones.
        const char start = rp == r ? form_char(g, 4) : rp < r ? top_left : form_char(g, 6);
        const char end = rn == r ? form_char(g, 2) : rn < r ? top_right : form_char(g, 8);
        const double x = bin_left(p, j);
        zqgrafl(g, x, h, x + w, h, start, form_char(g, 2), end, 0);
    }
}

// Hangs a line from the first curve at the middle of a filled bin, as long as the bin is high.
// With f = 12 and h = 15 it ends at -3, so the lower ends show how far bins and curve differ.
void caphang(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const CellBlock* b = p->block;
    if (b->bins == nullptr || b->curves == nullptr || b->curve_count < 1) return;
    const CurveRecord& curve = b->curves[0];
    if (curve.code < 0 || curve.code >= 8) return;
    double factor = 0;
    if (unicnst(p->context, p->request, p->cell, 0, &factor) != 0) return;
    const DensityMember density = distribution_members[static_cast<std::size_t>(curve.code)].plt;
    const double w = p->key->bin_width;
    const char c = form_char(g, 1);
    for (int j = 0; j < b->bin_count; ++j) {
        const double h = b->bins[j];
        if (!(h > 0)) continue;
        const double x = bin_left(p, j) + w / 2;
        const double f = density(x, factor, curve.parameters);
        if (!std::isfinite(f)) continue;
        zqgrafl(g, x, f, x, f - h, c, c, c, 0);
    }
}

// work must hold the values and counts in the layout capppdf sets up. unikdf fills points with x,
// y pairs, which are then joined by straight segments.
void capkdf(LinePrinterPlot* p, double* work, CurveRecord* curve, double start, double end)
{
    PrinterPlotGrid* g = &p->grid;
    const char c = kernel_symbol(p, *curve);
    double points[2 * 520];
    int count = 0;
    // OUTKERNEL= gets its observations from the step's own writer when the plot is not on a
    // device: the character plot only reads the points
    PlotRequest* request = p->context->current_request;
    ValuePutter* writer = request != nullptr ? request->outkernel_writer : nullptr;
    if (request != nullptr) request->outkernel_writer = nullptr;
    const int status = unikdf(p->context, p->cell, work, points, start, end, &count, curve);
    // Restored before the status test, so a failed estimate does not leave the request without its
    // writer.
    if (request != nullptr) request->outkernel_writer = writer;
    if (status != 0) return;
    count = std::min(count, 520);
    for (int i = 0; i < count; ++i) {
        const double x = points[2 * i], y = points[2 * i + 1];
        // The first point has no predecessor and is drawn as a segment onto itself; three points
        // give the segments 0-0, 0-1 and 1-2.
        if (i == 0) zqgrafl(g, x, y, x, y, c, c, c, 1);
        else zqgrafl(g, points[2 * i - 2], points[2 * i - 1], x, y, c, c, c, 1);
    }
}

// Draws the fitted densities column by column, then the kernels through capkdf with one shared
// work array. A curve that is not ready or has no factor is passed over, and the others go on.
void capppdf(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    CellBlock* b = p->block;
    if (b->curves == nullptr) return;
    // On a midpoint axis the curves reach half a tick step beyond the end ticks. With x_min = 10,
    // x_max = 30 and a tick step of 4 they run from 8 to 32; with endpoints, from 10 to 30.
    const double d = p->request->endpoints ? 0.0 : g->x_tick_step / 2;
    const double first = g->x_min - d;
    const double span = g->x_max - g->x_min + 2 * d;
    for (int i = 0; i < b->curve_count; ++i) {
        const CurveRecord& curve = b->curves[i];
        if (!curve.ready || curve.code == code_kernel || curve.code < 0 || curve.code >= 8) continue;
        const char c = curve_symbol(p, curve);
        double factor = 0;
        if (unicnst(p->context, p->request, p->cell, i, &factor) != 0) continue;
        const DensityMember density = distribution_members[static_cast<std::size_t>(curve.code)].plt;
        for (int j = 1; j <= g->columns; ++j) {
            const double x = g->columns > 1 ? first + (j - 1) * span / (g->columns - 1) : first;
            const double y = density(x, factor, curve.parameters);
            // Negative and NaN densities fail this test and leave the column blank.
            if (!(y >= 0)) continue;
            const double r = (y - g->y_min) / g->y_unit + 1.5;
            // Tested before cell_number, so an infinite density is dropped, not turned into a row.
            if (!(r <= g->rows) || r < 1) continue;  // above (or below) the plot
            grid_put(g, grid_cell_line(g, cell_number(r)), g->left_columns - 1 + j, c);
        }
        // The columns sample the curve at fixed steps and can miss its top, so the mode gets a
        // mark of its own when it lies in the drawn range and the peak fits under y_max.
        if (!is_missing(curve.mode) && !is_missing(curve.peak) && curve.mode >= first && curve.mode <= first + span && curve.peak > 0 &&
            curve.peak <= g->y_max)
            grid_put(g, zqgrafy(g, curve.peak), zqgrafx(g, curve.mode), c);
    }

    if (b->kernel_count <= 0 || p->record == nullptr) return;
    const int n = p->record->distinct_values;
    const int G = std::max(b->grid_size, 0);
    // Room for n values, n counts and 3 * G further doubles passed to unikdf: n = 50 and G = 100
    // need 400. The casts come before the products, so these are not computed in int. The 8 spare
    // bytes below keep the request above zero when both are 0.
    const std::size_t doubles = 2 * static_cast<std::size_t>(std::max(n, 0)) + 3 * static_cast<std::size_t>(G);
    double* work = static_cast<double*>(
        vmalcp_handler(p->context->run_pool, doubles * sizeof(double) + 8, module_request | pool_bit_4 | pool_zero_fill));
    if (work == nullptr) {
        xmemmsg(doubles * sizeof(double));
        return;  // the kernels are left out; the rest of the plot stands
    }
    int k = 0;
    for (const ValueNode* node = p->record->value_tree; node && k < n; node = next_node(node), ++k) {
        // Values go to the first n places and their counts to the next n, paired by k.
        work[k] = node->key.value;
        work[n + k] = value_count(node);
    }
    for (int i = 0; i < b->curve_count; ++i) {
        CurveRecord& curve = b->curves[i];
        // a kernel is ready once its bandwidth could be chosen
        if (curve.code == code_kernel && (curve.ready || curve.usable)) capkdf(p, work, &curve, first, first + span);
    }
    vmfree_handler(p->context->run_pool, work);
}

void capphlg(LinePrinterPlot* p, int line, int align, int start)
{
    PrinterPlotGrid* g = &p->grid;
    const CellBlock* b = p->block;
    if (b->curves == nullptr || b->curve_count <= 0 || lineprinter_flag(p, flag_no_curve_legend)) return;
    // the curves drawn (a cell too small to fit any draws none): no heading without one
    int drawn = 0;
    for (int i = 0; i < b->curve_count; ++i) {
        const CurveRecord& curve = b->curves[i];
        // The same tests capppdf makes on a curve: a kernel must be ready or usable, another curve
        // ready with a code from 0 to 7.
        if (curve.code == code_kernel ? curve.ready || curve.usable : curve.ready && curve.code >= 0 && curve.code < 8) ++drawn;
    }
    if (drawn == 0) return;
    char heading[128];
    const int heading_length =
        std::clamp(xpmstr(heading, sizeof heading, msg::either(drawn == 1, msg::capability::curve, msg::capability::curves)), 0, 127);
    grid_text(g, line, 0, heading, heading_length);
    const int c = align != 0 ? align : heading_length + start;
    const int L = g->line_length;

    const int K = b->kernel_count;
    const int P = b->curve_count - K;
    int next = line;
    if (P > 0) {
        // Curves of one distribution cannot be told apart by name, so here each drawn curve takes
        // a row with its parameters; the other branch prints the legend names alone.
        if (some_distribution_repeated(p->request)) {
            for (int i = 0; i < b->curve_count; ++i) {
                const CurveRecord& curve = b->curves[i];
                if (curve.code == code_kernel || !curve.ready) continue;  // only the curves drawn
                grid_put(g, next, c, curve_symbol(p, curve));
                char text[512];
                const int n = curve_parameter_text(text, sizeof text, curve);
                grid_text(g, next, c + 2, text, std::clamp(n, 0, static_cast<int>(sizeof text)));
                ++next;
            }
        } else {
            // the items share one line, or two with more than four curves
            struct Item {
                char symbol;
                char text[64];
                int length;
                int width;
            };
            // Eight places are enough, as there are eight codes and no code occurs twice in this
            // branch.
            Item items[8];
            int count = 0;
            for (int i = 0; i < b->curve_count && count < 8; ++i) {
                const CurveRecord& curve = b->curves[i];
                if (curve.code == code_kernel || curve.code < 0 || curve.code >= 8 || !curve.ready) continue;
                Item& item = items[count++];
                item.symbol = curve_symbol(p, curve);
                item.length =
                    std::clamp(xpmstr(item.text, sizeof item.text, msg::after(msg::capability::normal_curve_legend, curve.code)), 0, 63);
                // One column for the symbol, the text, and start columns of separation: a text of
                // 6 with start = 3 is 10 wide.
                item.width = start + item.length + 1;
            }
            // The first row keeps at least half of the items, rounded up. With five items 20 wide,
            // c = 10 and L = 75, three items reach column 70 and the fourth would reach 90, so
            // split is 3; if they all fit, split stays at count.
            const int half = (count + 1) / 2;
            int split = count;
            int used = c;
            for (int i = 0; i < count; ++i) {
                if (i >= half && used + items[i].width > L) {
                    split = i;
                    break;
                }
                used += items[i].width;
            }
            for (int part = 0; part < 2; ++part) {
                const int from = part == 0 ? 0 : split;
                const int to = part == 0 ? split : count;
                if (from >= to) continue;
                // shrink the separation while the line is too long, down to one blank
                for (;;) {
                    int total = c;
                    bool shrinkable = false;
                    for (int i = from; i < to; ++i) {
                        total += items[i].width;
                        if (items[i].width > items[i].length + 2) shrinkable = true;
                    }
                    if (total <= L || !shrinkable) break;
                    for (int i = from; i < to; ++i)
                        if (items[i].width > items[i].length + 2) --items[i].width;
                }
                int x = c;
                for (int i = from; i < to; ++i) {
                    grid_put(g, next, x, items[i].symbol);
                    grid_text(g, next, x + 1, items[i].text, std::min(items[i].length, std::max(0, L - x - 1)));
                    x += items[i].width;
                }
                ++next;
            }
        }
    }
    if (K > 0) {
        // Kernels of a single type share one message; with mixed types the message is chosen by
        // kernel_type, and a type other than 2 or 3 gets the normal one.
        bool one_type = true;
        int type = -1;
        for (int i = 0; i < b->curve_count; ++i) {
            if (b->curves[i].code != code_kernel) continue;
            if (type >= 0 && b->curves[i].kernel_type != type) one_type = false;
            type = b->curves[i].kernel_type;
        }
        for (int i = 0; i < b->curve_count; ++i) {
            const CurveRecord& curve = b->curves[i];
            if (curve.code != code_kernel || !(curve.ready || curve.usable)) continue;
            grid_put(g, next, c, kernel_symbol(p, curve));
            char text[256];
            const auto message =
                msg::either(one_type, msg::capab::kernel_c_163,
                            msg::either(curve.kernel_type == 2, msg::capab::triangular_kernel_c,
                                        msg::either(curve.kernel_type == 3, msg::capab::quadratic_kernel_c, msg::capab::normal_kernel_c)));
            const int n = xpmstra(text, sizeof text, message, curve.c);
            grid_text(g, next, c + 2, text, std::clamp(n, 0, static_cast<int>(sizeof text)));
            ++next;
        }
    }
}

// Checks the request and sets the axis before lineprinter_begin; the failures up to there return 1
// without a call to lineprinter_end.
int caphpr(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    PlotRequest* request = context->current_request;
    LinePrinterPlot plot{};
    LinePrinterPlot* p = &plot;
    if (!lineprinter_plot_from_request(p, capability)) return 1;
    const bool hanging_fitted = p->block->hanging && p->block->curves && p->block->curve_count > 0 && p->block->curves[0].ready;
    // The request may ask for hanging bars while this cell's first curve is not ready; the bars
    // then have nothing to hang from, and the plot is refused with a message.
    if (request->hanging && !hanging_fitted) {
        xpmlog(msg::capab::hanging_needs_fitted_curve_none, variable_name_of(context));
        return 1;
    }
    // the histogram's axis is its bin scale
    p->h_ticks = p->key->point_count;
    p->h_start = p->key->axis_minimum;
    p->h_step = p->key->bin_width;
    // The last tick of the axis: 6 ticks from 10 in steps of 4 end at 30.
    p->h_end = p->h_start + (p->h_ticks - 1) * p->h_step;
    p->vertical_factor = context->nice[0];

    if (lineprinter_begin(p, "Histogram", msg::capability::histogram_761) != 0) return 1;
    capxref(p);
    capyref(p);
    const CellBlock* b = p->block;
    if (b->lsl_given || b->usl_given || b->target_given) capphsl(p);
    if (!lineprinter_flag(p, flag_noframe)) capfram(p);
    if (hanging_fitted) caphang(p);
    if (request->curve_count > 0) capppdf(p);
    // NOBARS counts only when curves were requested, so a histogram without curves still shows its
    // bars.
    const bool nobars = lineprinter_flag(p, flag_nobars) && request->curve_count > 0;
    if (!request->hanging && !nobars) cappbar(p);
    lineprinter_end(p, 1);
    return 0;
}

}  // namespace qel
