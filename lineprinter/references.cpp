// Reference lines (HREF=, VREF=) with their labels, the lines at the specification limits
// and the legend's specification rows of the character plots.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "host/machine.h"
#include "lineprinter/lineprinter.h"
#include "records/cells.h"
#include "records/curves.h"
#include "records/statements.h"
#include "records/textnum.h"
#include "capability_slots.h"

namespace qel {

namespace {

// Draws marker lines across a line printer plot's character grid, fits their labels into blank
// space, and writes the specification rows just above the plot's own legend. The routines share
// the grid held by the plot: a value is tested against the axis range with a small relative slack,
// turned into a grid column or line, and written as characters. Label placement reads the grid
// back to find blank cells, so it avoids just what was drawn before it runs. The legend routine
// ends by handing its first row and alignment column to the routine for the plot kind.
constexpr double tolerance_factor = 1.053671212772351e-08;
constexpr int flag_no_curve_legend = flag::plot::nocurvelegend;
constexpr int flag_no_spec_legend = flag::plot::nospeclegend;
constexpr int flag_no_points_legend = flag::plot::noobslegend;

// The first character of a text option, or `fallback` when it is not given.
char option_char(const LinePrinterPlot* p, int slot, char fallback)
{
    const OptionSlot* o = slot_of(p->request->statement, slot);
    // An option that was given with an empty text also takes the fallback, so reading character 0
    // below needs no further test.
    if (o == nullptr || !o->given || o->ptr == nullptr || o->count <= 0) return fallback;
    return static_cast<const char*>(o->ptr)[0];
}

// The plot's horizontal extent including the half bins beyond the outer ticks.
double left_end(const PrinterPlotGrid* g) { return g->x_min - g->x_shift * g->x_unit; }
double right_end(const PrinterPlotGrid* g) { return g->x_max + g->x_shift * g->x_unit; }

// Reference label `index` of a text-list slot into label[0..16); its length (0 none).
int reference_label(const LinePrinterPlot* p, int slot, int index, char* label)
{
    const OptionSlot* o = slot_of(p->request->statement, slot);
    const char* text = nullptr;
    int length = 0;
    if (o == nullptr || !o->given || zparm(o, index, &text, &length) != 0 || text == nullptr) return 0;
    // The callers pass 16-byte buffers, so the length is cut before trimming. Leading blanks
    // therefore use up part of the 16: a text of 3 blanks and 16 letters keeps 13 letters.
    length = std::clamp(length, 0, 16);
    int lead = 0;
    while (lead < length && text[lead] == ' ') ++lead;
    int n = length - lead;
    while (n > 0 && text[lead + n - 1] == ' ') --n;
    std::memcpy(label, text + lead, static_cast<std::size_t>(n));
    // The label has no terminating null, so callers must carry the length along. An all-blank
    // label trims to 0 and counts as no label.
    return n;
}

bool blank_run(const PrinterPlotGrid* g, int line, int from, int count)
{
    for (int i = 0; i < count; ++i)
        if (grid_get(g, line, from + i) != ' ') return false;
    return true;
}

// The quantile axis position of a percent (missing outside 0 .. 100).
double percent_position(LinePrinterPlot* p, double percent)
{
    // Written as a negated test so that a NaN percent is turned away too. The ends 0 and 100 are
    // excluded because a quantile there may be infinite.
    if (!(percent > 0 && percent < 100)) return missing_value;
    return percentile_quantile(p, percent / 100);
}

}  // namespace

// Draws one vertical line per HREF= value over the full height of the data area, and logs the
// values that fall outside the horizontal range.
void capxref(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const StatementNode* s = p->request->statement;
    const int n = list_count(s, slot::plot::href);
    if (n <= 0) return;
    const double* values = numbers(s, slot::plot::href);
    const char c = option_char(p, 152, form_char(g, 1));
    double lo = g->x_min, hi = g->x_max;
    // A histogram's range is widened by half a tick step at each end. With x_min 10, x_max 50 and
    // a step of 10, values from 5 to 55 are accepted.
    if (p->request->kind == plot_histogram) {
        lo -= g->x_tick_step / 2;
        hi += g->x_tick_step / 2;
    }
    const double tol = (hi - lo) * tolerance_factor;
    // an unrotated probability plot takes HREF= values as percents
    const bool percents = p->request->kind == plot_probability && !plot_rotated(p);
    for (int i = 0; i < n; ++i) {
        const double v = percents ? percent_position(p, values[i]) : values[i];
        // The comparison is negated so that a NaN position is rejected as well. The message shows
        // the value as the user gave it, not the quantile computed from a percent.
        if (!(v >= lo - tol && v <= hi + tol)) {
            xpmlog(msg::capability::href_value_lies_outside, values[i]);
            continue;
        }
        zqgrafl(g, v, g->y_min, v, g->y_max, c, c, c, 0);
    }
}

// The horizontal counterpart of capxref. Here the values are percents when the probability plot is
// rotated, since the percent axis is then the vertical one.
void capyref(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const StatementNode* s = p->request->statement;
    const int n = list_count(s, slot::plot::vref);
    if (n <= 0) return;
    const double* values = numbers(s, slot::plot::vref);
    const char c = option_char(p, 153, form_char(g, 2));
    const double tol = (g->y_max - g->y_min) * tolerance_factor;
    // The line runs over the half bins too, so its end columns come from left_end and right_end
    // instead of x_min and x_max, and it is written cell by cell.
    const int from = zqgrafx(g, left_end(g));
    const int to = zqgrafx(g, right_end(g));
    const bool percents = p->request->kind == plot_probability && plot_rotated(p);
    for (int i = 0; i < n; ++i) {
        const double v = percents ? percent_position(p, values[i]) : values[i];
        if (!(v >= g->y_min - tol && v <= g->y_max + tol)) {
            xpmlog(msg::capability::vref_value_lies_outside, values[i]);
            continue;
        }
        const int line = zqgrafy(g, v);
        // Both column limits are clipped to the grid line, so a wide extent cannot spill into a
        // neighbouring line.
        for (int col = std::max(from, 0); col <= to && col < g->line_length; ++col) grid_put(g, line, col, c);
    }
}

// Puts each HREF= label beside its vertical line, in the highest row with enough blank cells.
// Values and labels are paired by index; a value without a label, or one outside the extent, is
// passed over without a message.
void capxrla(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const StatementNode* s = p->request->statement;
    const int n = list_count(s, slot::plot::href);
    if (n <= 0 || !given(s, slot::plot::hreflabels)) return;
    const double* values = numbers(s, slot::plot::href);
    const double lo = left_end(g), hi = right_end(g);
    const double tol = (hi - lo) * tolerance_factor;
    const int first_column = zqgrafx(g, lo), last_column = zqgrafx(g, hi);
    for (int i = 0; i < n; ++i) {
        char label[16];
        const int length = reference_label(p, 6, i, label);
        if (length <= 0) continue;
        const double v = p->request->kind == plot_probability && !plot_rotated(p) ? percent_position(p, values[i]) : values[i];
        if (!(v > lo - tol && v < hi + tol)) continue;
        const int column = zqgrafx(g, v);
        // Right of the line first, then left, with one blank cell between line and label. For
        // column 30 and length 5 the label takes columns 32 to 36, or 24 to 28.
        int places[2] = {column + 2, column - length - 1};
        int count = 0;
        // When the right side would run past the last column, the left place becomes the sole
        // candidate.
        if (places[0] + length - 1 <= last_column) count = 2;
        else {
            places[0] = places[1];
            count = 1;
        }
        bool placed = false;
        for (int k = 0; k < count && !placed; ++k) {
            if (places[k] < first_column) continue;
            for (int row = 0; row < g->rows - 1 && !placed; ++row) {
                const int line = g->top_lines + row;
                // The run includes one cell on each side of the label, so neighbouring labels stay
                // apart. A label already placed here makes the next one that would touch it move
                // down a row or change side.
                if (blank_run(g, line, places[k] - 1, length + 2)) {
                    grid_text(g, line, places[k], label, length);
                    placed = true;
                }
            }
        }
        if (!placed) xpmlog(msg::capability::no_room_plot_hreflabels, MessageText{label, length});
    }
}

// Puts each VREF= label on the row next to its horizontal line, as far left as blank cells allow.
void capyrla(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const StatementNode* s = p->request->statement;
    const int n = list_count(s, slot::plot::vref);
    if (n <= 0 || !given(s, slot::plot::vreflabels)) return;
    const double* values = numbers(s, slot::plot::vref);
    const double t = (g->y_max - g->y_min) * unit_roundoff;
    const int from = zqgrafx(g, left_end(g)), to = zqgrafx(g, right_end(g));
    for (int i = 0; i < n; ++i) {
        char label[16];
        const int length = reference_label(p, 10, i, label);
        if (length <= 0) continue;
        const double v = p->request->kind == plot_probability && plot_rotated(p) ? percent_position(p, values[i]) : values[i];
        if (!(v > g->y_min - t && v < g->y_max + t)) continue;
        const int line = zqgrafy(g, v);
        bool placed = false;
        // The row above the reference line is tried over its whole width before the row below.
        for (int candidate : {line - 1, line + 1}) {
            // The blank run covers col to col + length + 1 and must end before the last column.
            // With from 10 and length 5 the first try checks columns 10 to 16 and would put the
            // label in 11 to 15.
            for (int col = from; !placed && col + 1 + length < to; ++col) {
                if (blank_run(g, candidate, col, length + 2)) {
                    grid_text(g, candidate, col + 1, label, length);
                    placed = true;
                }
            }
            if (placed) break;
        }
        if (!placed) xpmlog(msg::capability::no_room_vreflabels_label, MessageText{label, length}, variable_name_of(p->context));
    }
}

// Draws the lower, upper and target limits as vertical lines, for plots whose data axis is
// horizontal. Unlike cappsl it uses the limits untransformed and accepts positions in the half
// bins.
void capphsl(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const CellBlock* b = p->block;
    const double lo = left_end(g), hi = right_end(g);
    const double tol = (hi - lo) * tolerance_factor;
    auto line = [&](bool present, double limit, char c) {
        // a limit outside the horizontal range has no column of its own
        if (!present || !(limit >= lo - tol && limit <= hi + tol)) return;
        zqgrafl(g, limit, g->y_min, limit, g->y_max, c, c, c, 0);
    };
    line(b->lsl_given, b->lsl, p->lsl_char);
    line(b->usl_given, b->usl, p->usl_char);
    line(b->target_given, b->target, p->target_char);
}

void capplgi(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const CellBlock* b = p->block;
    int first = grid_line_count(g);
    if (p->request->kind == plot_histogram) {
        if (!lineprinter_flag(p, flag_no_curve_legend)) first -= histogram_curve_rows(p);
    } else {
        if (plot_has_line(p) && !lineprinter_flag(p, flag_no_curve_legend)) --first;
        if (p->hidden_points != 0 && !lineprinter_flag(p, flag_no_points_legend)) --first;
    }

    const bool range = b->lsl_given || b->usl_given;
    const bool target = b->target_given != 0;
    int align = 0;
    if ((range || target) && p->request->kind != plot_pp && !lineprinter_flag(p, flag_no_spec_legend)) {
        int line = first - (range ? 1 : 0) - (target ? 1 : 0);
        const int L = g->line_length;
        char raw[512];
        const int both_length =
            std::clamp(xpmstr(raw, sizeof raw, msg::capability::specifications_lower_upper), 0, static_cast<int>(sizeof raw));
        const bool both = b->lsl_given && b->usl_given;
        // This needs a histogram while the Weibull form needs a Q-Q or probability plot, so the
        // two cannot both apply and row may test them in either order.
        const int formatted = p->h_format && p->request->kind == plot_histogram;
        // a two-parameter Weibull plot shows ln(limit - threshold) from catalog 431
        const bool weibull_two = weibull_two_plot(p);
        // the values as texts in the variable's format, for a formatted histogram variable
        char texts[3][40];
        int lengths[3] = {0, 0, 0};
        // Indexes 0, 1 and 2 mean lower, upper and target here and in texts, symbols and the lists
        // passed to row. Entries for limits not given are filled too, but no row selects them.
        double limits[3] = {b->lsl, b->usl, b->target};
        if (weibull_two)
            for (double& limit : limits) limit = weibull_two_position(p, limit);
        for (int k = 0; formatted && k < 3; ++k) lengths[k] = axis_label(g, limits[k], 40, 100, 0, texts[k]);
        char symbols[3][4];
        const char chars[3] = {p->lsl_char, p->usl_char, p->target_char};
        for (int k = 0; k < 3; ++k) {
            // Each plotting character is shown three times, so a limit drawn with 'L' appears as
            // "LLL".
            std::memset(symbols[k], chars[k], 3);
            symbols[k][3] = '\0';
        }
        // Writes one legend row and moves on to the next. The list `which` must hold one or two
        // indexes, and the chosen message must take as many symbol and value pairs.
        auto row = [&](MessageNumber<308> plain, MessageNumber<431> weibull, MessageNumber<308> formatted_message,
                       std::initializer_list<int> which) {
            char* out = g->buffer + static_cast<std::size_t>(line) * static_cast<std::size_t>(L);
            char text[512];
            const int k0 = *which.begin();
            const int k1 = *(which.end() - 1);
            // Generic because the plain and Weibull messages come from different catalogs and so
            // have different types.
            const auto with_limits = [&](auto message) {
                if (which.size() == 1) return xpmstra(text, sizeof text, message, symbols[k0], limits[k0]);
                return xpmstra(text, sizeof text, message, symbols[k0], limits[k0], symbols[k1], limits[k1]);
            };
            int n = 0;
            if (formatted && which.size() == 1)
                n = xpmstra(text, sizeof text, formatted_message, symbols[k0], MessageText{texts[k0], lengths[k0]});
            else if (formatted)
                n = xpmstra(text, sizeof text, formatted_message, symbols[k0], MessageText{texts[k0], lengths[k0]}, symbols[k1],
                            MessageText{texts[k1], lengths[k1]});
            else n = weibull_two ? with_limits(weibull) : with_limits(plain);
            // A row outside the grid is not written, yet line still advances, so a following
            // target row keeps its reserved place.
            if (line >= 0 && line < grid_line_count(g)) {
                // The whole row is blanked first because the text is copied without a terminator
                // and may be shorter than the line; longer text is cut at the line length.
                std::memset(out, ' ', static_cast<std::size_t>(L));
                std::memcpy(out, text, static_cast<std::size_t>(std::clamp(n, 0, L)));
            }
            ++line;
        };
        // each row's message: plain, for the two-parameter Weibull, and with formatted values
        const bool short_form = both_length + 10 > L;
        if (range) {
            if (both)
                row(msg::either(short_form, msg::capability::specs_lower_upper, msg::capability::specifications_lower_upper),
                    msg::either(short_form, msg::capab::specs_log_lower_theta, msg::capab::specifications_log_lower_theta_log),
                    msg::either(short_form, msg::capability::specs_lower_upper_1382, msg::capability::specifications_lower_upper_1384),
                    {0, 1});
            else if (b->lsl_given)
                row(msg::capability::specifications_lower, msg::capab::specifications_log_lower_theta,
                    msg::capability::specifications_lower_1378, {0});
            else
                row(msg::capability::specifications_upper, msg::capab::specifications_log_upper_theta,
                    msg::capability::specifications_upper_1379, {1});
        }
        if (target) {
            // The target's message depends on what stands above it: a row with both limits, a row
            // with one limit, or nothing.
            if (both) row(msg::capability::target_291, msg::capab::log_target_theta_170, msg::capability::target_1383, {2});
            else if (range) row(msg::capability::target, msg::capab::log_target_theta, msg::capability::target_1381, {2});
            else
                row(msg::capability::specifications_target, msg::capab::specifications_log_target_theta,
                    msg::capability::specifications_target_1380, {2});
        }
        // the plot's own rows line up with the first placeholder of the limits' row
        const int length = std::clamp(
            xpmstr(raw, sizeof raw, msg::either(both, msg::capability::specifications_lower_upper, msg::capability::specifications_lower)),
            0, static_cast<int>(sizeof raw));
        // A template whose first brace is at offset 20 gives an alignment of 20. Without a brace,
        // or when the specification rows are left out, the alignment is 0.
        const char* brace = static_cast<const char*>(std::memchr(raw, '{', static_cast<std::size_t>(length)));
        align = brace ? static_cast<int>(brace - raw) : 0;
    }
    switch (p->request->kind) {
    case plot_histogram: capphlg(p, first, align, 4); break;
    case plot_cdf: cappclg(p, first, align, 4); break;
    case plot_qq:
    case plot_probability: cappqlg(p, first, align, 4); break;
    case plot_pp: cappzlg(p, first, align, 4); break;
    }
}

bool weibull_two_plot(const LinePrinterPlot* p)
{
    return (p->request->kind == plot_qq || p->request->kind == plot_probability) && p->request->distribution_code == code_weibull_two;
}

// Maps a limit to the log scale of the two-parameter Weibull plot. With a threshold of 10, a limit
// of 11 maps to 0 and one of 20 to about 2.303.
double weibull_two_position(const LinePrinterPlot* p, double limit)
{
    const CellBlock* b = p->block;
    // The threshold is the first parameter of the first curve; without a curve the result is
    // missing.
    const double theta = b->curves && b->curve_count > 0 ? b->curves[0].parameters[0] : missing_value;
    // A limit equal to the threshold must be stopped here, as its logarithm would be minus
    // infinity. The negated test stops a NaN limit too.
    if (!std::isfinite(theta) || !(limit > theta)) return missing_value;
    return std::log(limit - theta);
}

// Draws the limits across the data axis, which is vertical unless the plot is rotated: horizontal
// lines normally, vertical ones when rotated.
void cappsl(LinePrinterPlot* p)
{
    PrinterPlotGrid* g = &p->grid;
    const CellBlock* b = p->block;
    const bool rotated = plot_rotated(p);
    auto line = [&](bool present, double limit, char c) {
        if (!present) return;
        const double position = weibull_two_plot(p) ? weibull_two_position(p, limit) : limit;
        // a limit at or below the Weibull threshold, or off the data axis, has no place
        const double low = rotated ? g->x_min : g->y_min;
        const double high = rotated ? g->x_max : g->y_max;
        const double tol = (high - low) * tolerance_factor;
        // The test is made on the transformed position, in the units of the axis, so a Weibull
        // limit is compared as a logarithm. Limits that fail are dropped without a message.
        if (!(position >= low - tol && position <= high + tol)) return;
        if (rotated) zqgrafl(g, position, g->y_min, position, g->y_max, c, c, c, 0);
        else zqgrafl(g, g->x_min, position, g->x_max, position, c, c, c, 0);
    };
    line(b->lsl_given, b->lsl, p->lsl_char);
    line(b->usl_given, b->usl, p->usl_char);
    line(b->target_given, b->target, p->target_char);
}

}  // namespace qel
