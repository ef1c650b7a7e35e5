// The histogram kind of the statistical graphics (HistogramData and its graphs), and the
// reference-line and specification-limit columns every kind shares.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/connection.h"
#include "common/numbers.h"
#include "common/scales.h"
#include "common/textnum.h"
#include "graphics/graphics.h"
#include "host/machine.h"
#include "host/missing.h"
#include "output/output.h"
#include "plots/plots.h"
#include "records/cells.h"
#include "records/curveopts.h"
#include "records/curves.h"
#include "records/legendnum.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

// Builds the data object and graph requests of a histogram, along with the reference-line and
// limit columns. Columns are bound by address to cells and text buffers in StatGraphState, so a
// row is whatever those hold when emit is called; each group of rows therefore sets its own cells
// and puts them back to missing or blank afterwards. unistghist declares the columns, with
// unispecs and unirefs adding theirs before table_end_columns, then publishes the object, has the
// rows written, and creates one graph per panel. puthist writes one class cell's rows, using bins
// and an axis taken from the key cell.
constexpr int slot_hreflabpos = slot::plot::hreflabpos;
constexpr int slot_vreflabpos = slot::plot::vreflabpos;
constexpr int slot_barlabel = slot::plot::barlabel;
constexpr int slot_bmplot = slot::plot::bmplot;
constexpr int slot_cfill = slot::plot::cfill;
constexpr int slot_cgrid = slot::plot::cgrid;
constexpr int flag_grid = flag::plot::grid;
constexpr int flag_nolegend = flag::plot::nolegend;
constexpr int flag_nospeclegend = flag::plot::nospeclegend;
constexpr int flag_cpkref = flag::plot::cpkref;

const char* root_of(const ProcedureContext* context)
{
    return context->procedure_kind == ProcedureKind::capability ? "vq.capab." : "base.univariate.";
}

// The root depends on the procedure, so "HistogramData" becomes vq.capab.HistogramData for
// capability and base.univariate.HistogramData otherwise. The buffer holds 79 characters and a
// terminator; snprintf cuts a longer path short.
TextHandle path_text(const ProcedureContext* context, const char* rest)
{
    char path[80];
    std::snprintf(path, sizeof path, "%s%s", root_of(context), rest);
    return qdstxt(path, -1);
}

// The column keeps the address in cell, not a text, so the buffer must outlive the last row
// emitted and must hold at least length characters. Callers here pass the buffer's own size: 8 for
// the colour, 16 for reference labels, 40 for bar labels, 256 for curve labels.
void char_column(StatGraphState* s, const char* name, void* cell, int length, const char* label)
{
    OutputAttribute a[] = {attribute_text(tag_name, qdstxt(name, -1)), attribute_int32(tag_column_type, column_type_char),
                           attribute_cell(tag_cell, cell), attribute_int32(tag_length, length),
                           attribute_text(tag_label, qdstxt(label, -1))};
    output_call(s->data_object, method_define_column, a);
}

// The legend text of a fitted curve (256 characters, blank-filled); its length.
int curve_legend(const ProcedureContext* context, const CurveRecord& curve, char* text)
{
    std::memset(text, ' ', 256);
    const int count = legend_parameter_count(curve.code);
    char p[4][legend_number_width];
    // Stays true only while no parameter has been written as a number. One fixed parameter is
    // enough to clear it, and without class variables the first parameter clears it, because EST
    // is used only in a comparative plot.
    bool all_est = true;
    const bool classes = context->current_request->class_descriptor && context->current_request->class_descriptor->variable_count > 0;
    for (int i = 0; i < count; ++i) {
        // With class variables an estimate belongs to one cell, so the legend shows EST in its
        // place. Parameters that were not estimated still appear with their values.
        if (curve.estimated[i] && classes) {
            std::memset(p[i], ' ', legend_number_width);
            std::memcpy(p[i], "EST", 3);
        } else {
            stat_curve_parameter_text(curve, i, stat_full_parameters(curve.code, false), p[i]);
            all_est = false;
        }
    }
    const int a = all_est ? 1 : 0;
    // The text points into p and drops the blank padding, so p has to stay alive until the message
    // has been built.
    auto t = [&](int i) { return MessageText{p[i], wzstrip(p[i], legend_number_width)}; };
    // every parameter estimated per cell: the distribution's name alone
    static constexpr MessageNumber<308> names[8] = {msg::capability::normal_legend_name,      msg::capability::lognormal_legend_name,
                                                    msg::capability::exponential_legend_name, msg::capability::weibull_legend_name,
                                                    msg::capability::gamma_legend_name,       msg::capability::beta_legend_name,
                                                    msg::capability::johnson_sb_legend_name,  msg::capability::johnson_su_legend_name};
    // The table is indexed directly by the curve code, so its order must follow the code values
    // from code_normal to code_johnson_su.
    if (a == 1 && curve.code >= code_normal && curve.code <= code_johnson_su) return xpmstra(text, 256, names[curve.code]);
    switch (curve.code) {
    // Arguments follow the order of the message, not that of the parameter array. Lognormal,
    // Weibull and gamma therefore pass parameter 2 before parameter 1, while beta and the two
    // Johnson curves pass them in stored order.
    case code_normal: return xpmstra(text, 256, msg::after(msg::capability::normal_mu_sigma_legend, a), t(0), t(1));
    case code_lognormal: return xpmstra(text, 256, msg::after(msg::capability::lognormal_theta_sigma_zeta_legend, a), t(0), t(2), t(1));
    case code_exponential: return xpmstra(text, 256, msg::after(msg::capability::exponential_theta_sigma_legend, a), t(0), t(1));
    case code_weibull: return xpmstra(text, 256, msg::after(msg::capability::weibull_theta_c_sigma_legend, a), t(0), t(2), t(1));
    case code_gamma: return xpmstra(text, 256, msg::after(msg::capability::gamma_theta_alpha_sigma_legend, a), t(0), t(2), t(1));
    case code_beta: return xpmstra(text, 256, msg::after(msg::capability::beta_theta_sigma_alpha_beta, a), t(0), t(1), t(2), t(3));
    case code_johnson_sb:
        return xpmstra(text, 256, msg::after(msg::capability::johnson_sb_theta_sigma_delta_gamma, a), t(0), t(1), t(2), t(3));
    case code_johnson_su:
        return xpmstra(text, 256, msg::after(msg::capability::johnson_su_theta_sigma_delta_gamma, a), t(0), t(1), t(2), t(3));
    // An unlisted code, such as a kernel, leaves the text blank with length 0; puthist makes the
    // kernel legends itself.
    default: return 0;
    }
}

void emit(StatGraphState* s) { table_emit_row(s->data_object); }

}  // namespace

TextHandle stat_path_text(const ProcedureContext* context, const char* rest) { return path_text(context, rest); }
// Fills the cells for entry i of both lists at once, so a horizontal and a vertical reference can
// share a row. When i is past the end of a list, that list's cells keep what they held, and
// nothing is emitted here: the caller clears the cells beforehand and emits the row.
void stat_reference_row(StatGraphState* s, int i)
{
    const PlotRequest* r = s->context->current_request;
    if (i < r->href_count) {
        s->cells[cell_href] = r->href_values[i];
        if (r->href_labels) text_cell_fill(s->href_label, 16, r->href_labels[i].text, r->href_labels[i].length);
    }
    if (i < r->vref_count) {
        s->cells[cell_vref] = r->vref_values[i];
        if (r->vref_labels) text_cell_fill(s->vref_label, 16, r->vref_labels[i].text, r->vref_labels[i].length);
    }
}

// ---------------------------------------------------------------------------------------
// reference lines and limits
// ---------------------------------------------------------------------------------------

void unirefs(ProcedureContext*, StatGraphState* s)
{
    // Only declares columns and label positions, so it has to run before table_end_columns. The
    // label columns exist only when labels were given, and puthist makes the same test before
    // filling the label buffers.
    PlotRequest* r = s->context->current_request;
    const StatementNode* st = r->statement;
    if (r->href_count > 0) {
        stat_value_column(s, "HRefValue", qdstxt("HRefValue", -1), &s->cells[cell_href], false);
        if (r->href_labels) char_column(s, "HRefLabel", s->href_label, 16, "HRefLabel");
        // The two options use different codes for the low end: 3 here, but 1 for VREFLABPOS below.
        // Another code, or no option, gives MAX.
        const bool min = st->options[slot_hreflabpos].given && static_cast<int>(st->options[slot_hreflabpos].number) == 3;
        stat_dynamic_text(s, "_HREFLABPOS", qdstxt(min ? "MIN" : "MAX", -1));
    }
    if (r->vref_count > 0) {
        stat_value_column(s, "VRefValue", qdstxt("VRefValue", -1), &s->cells[cell_vref], false);
        if (r->vref_labels) char_column(s, "VRefLabel", s->vref_label, 16, "VRefLabel");
        const bool min = st->options[slot_vreflabpos].given && static_cast<int>(st->options[slot_vreflabpos].number) == 1;
        stat_dynamic_text(s, "_VREFLABPOS", qdstxt(min ? "MIN" : "MAX", -1));
    }
}

// Writes the legend text of one limit into buffer, which must have room for 256 characters and is
// blank-filled first. The limit argument is 0 for lower, 1 for target and 2 for upper, and the
// result is what the message call returns, which unispecs uses as the text length.
int unisplb(ProcedureContext* context, StatGraphState* s, int limit, double value, char* buffer)
{
    std::memset(buffer, ' ', 256);
    PlotRequest* r = context->current_request;
    // In this case the limit is shown on the log scale, less the threshold held as parameter 0 of
    // the key cell's first curve. With a threshold of 2, a limit of 12 shows log(10), about
    // 2.3026.
    const bool logarithmic = (r->kind == plot_qq || r->kind == plot_probability) && r->distribution_code == 8;
    if (logarithmic) {
        const CellBlock* key = key_block_of(context, r);
        const double threshold = key && key->curves ? key->curves[0].parameters[0] : missing_value;
        // A value equal to the threshold gives minus infinity and one below it gives NaN, so both
        // end up as the missing-value point.
        const double v = std::log(value - threshold);
        // a logarithm that is not finite shows as the missing value
        const ShownNumber shown = std::isfinite(v) ? stat_shown_number(v, true) : ShownNumber{{'.'}, 1};
        return xpmstra(buffer, 256,
                       msg::either(limit == 0, msg::capab::log_lsl, msg::either(limit == 1, msg::capab::log_target, msg::capab::log_usl)),
                       shown.message());
    }
    const VariableInfo* info = s->variable_info;
    // a format given to the variable (the host names a default one for every variable)
    if (r->kind == plot_histogram && info && info->has_format && (info->format_name_length > 0 || info->format_width > 0)) {
        char field[40];
        std::memset(field, ' ', sizeof field);
        // The format's width is used only from 1 to 40, the size of field; otherwise 12 is used,
        // which also covers a format given by name without a width.
        xfxpn(value, info->format_width > 0 && info->format_width <= 40 ? info->format_width : 12, info->format_decimals, info->format_word,
              field);
        // The formatted value may be padded on the left, so leading blanks are skipped here and
        // trailing ones are stripped in the message argument. This keeps gaps out of the legend.
        int start = 0;
        while (start < 40 && field[start] == ' ') ++start;
        // The message is found by counting on from the lower limit's one, so the three messages
        // must stay consecutive in the order lower, target, upper.
        return xpmstra(buffer, 256, msg::after(msg::capability::lsl_given_as, limit),
                       MessageText{field + start, wzstrip(field + start, 40 - start)});
    }
    // the limit in the form the axes and the curves' legend numbers take: 25.0125 whole,
    // 4E-9 and 9.5E+8 as the axis beside it writes them (not 950000000), while that short
    // form holds the value exactly
    ShownNumber shown = stat_shown_number(value, true);
    const ShownNumber brief = stat_shown_number(value, false);
    const auto has_exponent = [](const ShownNumber& n) { return std::memchr(n.text, 'E', static_cast<std::size_t>(n.length)) != nullptr; };
    // The text comes with a length, so it is copied into a string to give strtod its terminator.
    // The comparison is exact: a text passes only if reading it gives the very same double.
    const auto reads_as_value = [value](const char* text, int length) {
        return std::strtod(std::string(text, static_cast<std::size_t>(length)).c_str(), nullptr) == value;
    };
    // The exponent form wins only if it is shorter, the full form has no exponent, and nothing is
    // lost by it. For 950000000, 9.5E+8 takes 6 characters against 9 and reads back the same; a
    // form such as 1.235E+9 for 1234567890 would fail the read-back, so the full form stays.
    if (has_exponent(brief) && !has_exponent(shown) && brief.length < shown.length && reads_as_value(brief.text, brief.length))
        shown = brief;
    // a limit is written whole where 12 characters hold it (1234567.75, not 1234568 for both
    // of two limits 0.1 apart)
    if (!reads_as_value(shown.text, shown.length)) {
        char whole[legend_number_width];
        std::memset(whole, ' ', sizeof whole);
        int n = xpfs(value, whole, -12, 99);
        while (n > 0 && whole[n - 1] == ' ') --n;
        // The longer text replaces the rounded one only when it reads back exactly. A value that
        // needs more than 12 characters keeps its rounded form.
        if (n > 0 && n <= 12 && reads_as_value(whole, n)) {
            std::memcpy(shown.text, whole, static_cast<std::size_t>(n));
            shown.length = n;
        }
    }
    return xpmstra(
        buffer, 256,
        msg::either(limit == 0, msg::capability::lsl, msg::either(limit == 1, msg::capability::target_equals, msg::capability::usl)),
        shown.message());
}

void unispecs(ProcedureContext* context, StatGraphState* s)
{
    PlotRequest* r = context->current_request;
    const StatementNode* st = r->statement;
    // The CPL and CPU columns depend on this flag together with a drawn, ready first curve in at
    // least one cell.
    const bool cpkref = statement_flag(st, flag_cpkref);
    bool lsl = false, target = false, usl = false, positions = false;
    // Collects what any cell has, not what all of them share. A limit given in a single cell still
    // gets its column, and puthist writes the missing value in the cells without it.
    auto look = [&](ClassCell* cell) {
        const CellBlock* b = block_of(context, r, cell);
        if (!b) return;
        lsl = lsl || b->lsl_given;
        target = target || b->target_given;
        usl = usl || b->usl_given;
        // the capability positions need a drawn line of a usable curve
        positions = positions || (cpkref && b->line_on && b->curves && b->curve_count > 0 && b->fitted_count > 0 && b->curves[0].ready);
    };
    ClassDescriptor* d = r->class_descriptor;
    // Without class variables there is one cell to look at: the descriptor's key cell, or a null
    // cell when there is no descriptor.
    if (d == nullptr || d->variable_count == 0) look(d ? d->key_cell : nullptr);
    else for_each_cell(d, look);
    const bool fill = r->fill_count != 0;
    // CPL and CLeft read one cell, as do CPU and CRight
    if (lsl) stat_value_column(s, "LSL", qdsmsg(msg::capab::lower_specification_limit), &s->cells[cell_lsl], false);
    if (lsl && positions) stat_value_column(s, "CPL", nullptr, &s->cells[cell_left], false);
    // This column does not depend on lsl. When a cell has no lower limit, puthist stores the
    // missing value in it, so a fill can be requested without any limit.
    if (context->cleft || fill) stat_value_column(s, "CLeft", nullptr, &s->cells[cell_left], false);
    if (target) stat_value_column(s, "Target", qdsmsg(msg::capab::target), &s->cells[cell_target], false);
    if (usl) stat_value_column(s, "USL", qdsmsg(msg::capab::upper_specification_limit), &s->cells[cell_usl], false);
    if (usl && positions) stat_value_column(s, "CPU", nullptr, &s->cells[cell_right], false);
    if (context->cright || fill) stat_value_column(s, "CRight", nullptr, &s->cells[cell_right], false);
    // the legend names each limit with its value when the panels share it, else by its name
    if ((lsl || target || usl) && !statement_flag(st, flag_nolegend) && !statement_flag(st, flag_nospeclegend)) {
        const LegendLimits limits = legend_limits(context, r);
        char buffer[256];
        const char* names[3] = {"_LSLLAB", "_TGTLAB", "_USLLAB"};
        for (int i = 0; i < 3; ++i) {
            if (!limits.present[i]) continue;
            // The text with a value is used only if limits.shared holds for the three limits
            // together. If the cells agree on the lower limit but differ in the target, the legend
            // still shows bare names for both.
            const int length = limits.shared ? unisplb(context, s, i, limits.values[i], buffer) : limit_name_text(i, buffer);
            // A length of zero or less makes wzstrip look at the whole blank-filled buffer instead
            // of passing on a bad length.
            stat_dynamic_text(s, names[i], qdstxt(buffer, wzstrip(buffer, length > 0 ? length : 256)));
        }
    }
}

// Reports which limits occur in any cell, the first value found for each, and whether the cells
// agree on all of them. Lower limits of 10, 10 and 12 give present, value 10 and shared false.
// Cells without a block are passed over, and if no cell has one, shared stays true with nothing
// present.
LegendLimits legend_limits(const ProcedureContext* context, const PlotRequest* r)
{
    LegendLimits limits{{false, false, false}, {0, 0, 0}, true};
    // Cleared only by a cell that has a block, so the first usable cell is stored without being
    // compared with the empty starting values.
    bool first = true;
    auto look = [&](const ClassCell* cell) {
        const CellBlock* b = block_of(context, r, cell);
        if (!b) return;
        const bool given[3] = {b->lsl_given != 0, b->target_given != 0, b->usl_given != 0};
        const double values[3] = {b->lsl, b->target, b->usl};
        for (int i = 0; i < 3; ++i) {
            // a limit one cell has and another lacks is not shared either
            if (!first && (given[i] != limits.present[i] || (given[i] && values[i] != limits.values[i]))) limits.shared = false;
            // Keeps the first given value, against which later cells are compared. This must come
            // after the comparison above, which relies on present still describing the earlier
            // cells.
            if (given[i] && !limits.present[i]) limits.values[i] = values[i];
            limits.present[i] = limits.present[i] || given[i];
        }
        first = false;
    };
    const ClassDescriptor* d = r->class_descriptor;
    if (d == nullptr || d->variable_count == 0) look(d ? d->key_cell : nullptr);
    else for_each_cell(d, look);
    return limits;
}

int limit_name_text(int limit, char* buffer)
{
    std::memset(buffer, ' ', 256);
    return xpmstr(
        buffer, 256,
        msg::either(limit == 0, msg::capability::lsl_419, msg::either(limit == 1, msg::capability::target_row, msg::capability::usl_422)));
}

// ---------------------------------------------------------------------------------------
// the histogram kind
// ---------------------------------------------------------------------------------------

void unistghist(ProcedureContext* context, StatGraphState* s)
{
    // The order of the steps matters: columns are declared first, then the object is published,
    // then rows are written, and the graphs come last because they carry the references and
    // dynamics gathered on the way. Without a key block, nothing is defined at all.
    PlotRequest* r = context->current_request;
    const StatementNode* st = r->statement;
    ClassDescriptor* d = r->class_descriptor;
    const CellBlock* key = key_block_of(context, r);
    if (key == nullptr) return;
    const int classes = d ? d->variable_count : 0;
    s->data_object = graph_data_define(context->output_manager, qdstxt("HistogramData", -1));
    if (classes > 0) classcols(d, s);
    // Code 1 labels the axis as counts, 2 as proportions and the rest as percents. The same label
    // serves the bar heights and curve heights, and it is the axis label unless VAXISLABEL=
    // replaces it.
    const auto count_message = msg::either(r->vertical_scale == 1, msg::capability::count_945,
                                           msg::either(r->vertical_scale == 2, msg::capability::proportion, msg::capability::percent_1025));
    TextHandle count_label = qdsmsg(count_message);
    const VariableNameRecord& name = context->variable_names[binning_variable(context)];
    TextHandle name_text = qdstxt(name.text, name.length);
    const bool hanging = r->hanging != 0;
    // Hanging bars are drawn even when bars were turned off. puthist repeats this condition before
    // it writes bar rows, so the two tests have to change together.
    const bool bars = !r->no_bars || hanging;
    if (bars) {
        stat_value_column(s, "BinX", qdstxt(r->endpoints ? "Bin Left Endpoint" : "Bin Midpoint", -1), &s->cells[cell_bin_x], true);
        stat_value_column(s, "BinCount", count_label, &s->cells[cell_bin_count], false);
        if (hanging) {
            stat_value_column(s, "HangYorigin", name_text, &s->cells[cell_hang_origin], false);
            stat_value_column(s, "HangY", qdstxt("HangY", -1), &s->cells[cell_hang_y], false);
        }
    }
    stat_dynamic_flag(s, "_HANG", hanging);
    // where the reference lines go against the bars: the renderer weighs these with the style
    if (statement_flag(st, flag::plot::clipref)) stat_dynamic_flag(s, "_CLIPREF", 1);
    if (given(st, slot::plot::frontref)) stat_dynamic_flag(s, "_FRONTREF", 1);
    // bins the program placed (MIDPOINTS=) are all drawn, the empty ones too
    if (given(st, slot::plot::midpoints)) stat_dynamic_flag(s, "_BINSGIVEN", 1);
    stat_dynamic_flag(s, "_NOHANG", !hanging);
    if (st->options[slot_barlabel].given) char_column(s, "BarLabel", s->bar_label, 40, "BarLabel");
    if (r->curve_count > 0) {
        char_column(s, "CurveLabel", s->curve_label, 256, "CurveLabel");
        stat_value_column(s, "CurveX", name_text, &s->cells[cell_curve_x], true);
        stat_value_column(s, "CurveY", count_label, &s->cells[cell_curve_y], false);
        // each curve's own COLOR=, W= and L=, drawn as the device draws them
        if (curve_styles_given(st)) {
            std::memset(s->curve_colour, ' ', sizeof s->curve_colour);
            char_column(s, "CurveColor", s->curve_colour, 8, "CurveColor");
            stat_value_column(s, "CurveWidth", nullptr, &s->cells[cell_curve_width], false);
            stat_value_column(s, "CurvePattern", nullptr, &s->cells[cell_curve_pattern], false);
        }
    }
    // the bars' CFILL= and the GRID lines: the colours as the device draws them
    if (const OptionSlot* cfill = slot_of(st, slot_cfill); bars && cfill != nullptr && cfill->given != 0) {
        stat_colour_named(cfill->name);
        stat_dynamic_text(s, "_BARFILL", qdstxt(cfill->name, wzstrip(cfill->name, 8)));
    }
    if (r->grid || statement_flag(st, flag_grid)) {
        stat_dynamic_flag(s, "_GRID", 1);
        // The grid colour is passed on only when stat_colour_named accepts the name; otherwise
        // _GRID is still set, without a colour.
        if (const OptionSlot* cgrid = slot_of(st, slot_cgrid); cgrid != nullptr && cgrid->given != 0 && stat_colour_named(cgrid->name))
            stat_dynamic_text(s, "_GRIDCOLOR", qdstxt(cgrid->name, wzstrip(cgrid->name, 8)));
    }
    const bool fringe = st->options[slot_bmplot].given && static_cast<int>(st->options[slot_bmplot].number) == 4;
    // The column is declared for any BMPLOT= value, but puthist writes its rows only for code 4,
    // the fringe.
    if (st->options[slot_bmplot].given) stat_value_column(s, "DataX", nullptr, &s->cells[cell_data_x], true);
    if (fringe) {
        stat_dynamic_flag(s, "_FRINGEPLOT", 1);
        // Three percent is divided among the rows of panels, so 3 rows give 1 pct each. A row
        // count of zero is taken as 1 to avoid dividing by zero.
        stat_dynamic_text(s, "_FRINGEHEIGHT", qdstxts("%f pct", -1, 3.0 / (r->rows > 0 ? r->rows : 1)));
    }
    stat_dynamic_number(s, "_YOFFSETMIN", fringe ? 0.03 : 0.0);

    // horizontal ticks: the bin points, or nice ticks when there are more than 100
    int tick_count = key->point_count;
    // the axis's first point: the bin scale widened for kernel curves and centred for a
    // capability histogram (the cells' bin indexes count from it)
    double start = key->axis_minimum, step = key->bin_width;
    if (tick_count > 100) {
        NiceScale nice{};
        // The range runs from the first bin point to the last: start 0, width 0.5 and 201 points
        // give 0 to 100. The result counts steps, hence one more tick than n. If the scaling
        // fails, the bin points remain the ticks.
        const int n = zqscale(start, start + step * (key->point_count - 1), 11, 5, context->nice, &nice, 'S', 'X');
        if (n > 0) {
            start = nice.minimum;
            step = nice.step;
            tick_count = n + 1;
        }
    }
    const int vertical = key->vertical_tick_count > 0 ? key->vertical_tick_count : 0;
    // One array serves the horizontal ticks and later the vertical ones, so it is sized for the
    // longer list.
    const int work_count = tick_count > vertical ? tick_count : vertical;
    double* ticks = work_count > 0 ? static_cast<double*>(vmalcp_handler(context->run_pool, sizeof(double) * work_count, 0x2)) : nullptr;
    // A shortage is reported but does not end the graph. A tick count of 0 skips the horizontal
    // dynamics below, and the vertical ticks are guarded by the null test.
    if (work_count > 0 && ticks == nullptr) {
        xmemmsg(sizeof(double) * static_cast<std::size_t>(work_count));
        raise_return_code(context, return_code::memory_shortage);
        tick_count = 0;
    }
    // Each tick is computed from the start, not by adding to the one before, so rounding does not
    // build up along the axis.
    for (int i = 0; i < tick_count; ++i) ticks[i] = start + i * step;
    if (tick_count > 0) {
        stat_dynamic_text(s, "_XTICKS", makenumlist(ticks, tick_count, 8));
        const double first = ticks[0], last = ticks[tick_count - 1];
        stat_dynamic_text(s, "_XVALUES", qdstxt(r->endpoints ? "LEFTPOINTS" : "MIDPOINTS", -1));
        // Midpoint bins reach half a width beyond their points: midpoints 10, 20 and 30 give an
        // axis from 5 to 35. Left endpoints already mark the outer edges and need no widening.
        stat_dynamic_number(s, "_XMIN", r->endpoints ? first : first - key->bin_width / 2);
        stat_dynamic_number(s, "_XMAX", r->endpoints ? last : last + key->bin_width / 2);
    }
    // Adds columns, so it must stay ahead of table_end_columns, as must unirefs below.
    if (context->procedure_kind == ProcedureKind::capability) unispecs(context, s);
    bool want_ymax = false;
    if (r->fill_count != 0) {
        // A fill needs a single curve to belong to. With two or more, only a message is logged,
        // and the graph is made without the fill.
        if (r->curve_count > 1) {
            xpmlog(msg::capability::fill_given_more_than);
        } else {
            stat_dynamic_flag(s, "_CFILL", 1);
            if (hanging && ticks != nullptr && vertical > 0) {
                // The horizontal ticks in this array can be overwritten because makenumlist has
                // already turned them into text.
                for (int i = 0; i < vertical; ++i) ticks[i] = key->vertical_first + i * key->vertical_step;
                stat_dynamic_text(s, "_YTICKS", makenumlist(ticks, vertical, 8));
                stat_dynamic_number(s, "_YMIN", key->vertical_first);
            }
            want_ymax = true;
        }
    }
    if (r->href_count > 0 || r->vref_count > 0) unirefs(context, s);
    table_end_columns(s->data_object);
    void* published = nullptr;
    // The publish call returns two things: the published object, which table_finish needs, and a
    // reference stored in the next free slot. The count goes up only after the call, because it is
    // also that slot's index.
    OutputAttribute publish[] = {attribute_out(tag_untagged, &published), attribute_object(tag_untagged, s->data_object),
                                 attribute_text(tag_template, path_text(context, "HistogramData")), attribute_flag(tag_graph_data, 1),
                                 attribute_handle_slot(tag_reference_slot, &s->references[s->reference_count])};
    output_call(context->output_manager, method_publish, publish);
    ++s->reference_count;
    putdata(context, s);
    // Tested only after putdata, because puthist can set vertical_maximum while it computes the
    // curves. The value still reaches the graphs, which take the list of dynamics further down.
    if (want_ymax || s->vertical_maximum) stat_dynamic_number(s, "_YMAX", key->vertical_last);
    table_end_rows(s->data_object);
    table_finish(context->output_manager, published);
    unistgins(context, s);

    TextHandle label = nullptr;
    // With two or more rows of panels, NOVLABEL puts a single blank in place of the label.
    if (r->novlabel && r->rows >= 2) {
        stat_dynamic_number(s, "_YLABELHT", 1.0);
        label = qdstxt(" ", 1);
    } else {
        // the vertical axis label as the axis writes it: VAXISLABEL= when given
        char text[262];
        // A result of zero or less means there is no text of its own, and the scale's label is
        // used. The length is held to the 262 characters of the buffer before trailing blanks are
        // stripped.
        const int length = univlab(context, text);
        label = length > 0 ? qdstxt(text, wzstrip(text, length < 262 ? length : 262)) : count_label;
    }
    stat_dynamic_text(s, "_YLABEL", label);
    TextHandle path = path_text(context, classes > 0 ? "Graphics.CompHistogram" : "Graphics.Histogram");
    TextHandle graph_label = qdsmsgs(msg::capability::histogram, MessageText{name.text, name.length});
    // The panels share the same data references and dynamics and differ in _PANEL and the contents
    // label. In the attribute list a dynamic's name must stand directly before its value.
    for (int p = 1; p <= s->panels; ++p) {
        OutputAttribute a[] = {attribute_text(tag_name, qdstxt("Histogram", -1)),
                               attribute_text(tag_label, graph_label),
                               attribute_text(tag_contents_label, qdsmsgs(msg::capability::panel, p)),
                               attribute_text(tag_template, path),
                               attribute_handles(tag_graph_references, s->references, s->reference_count),
                               attribute_text(tag_dynamic_name, qdstxt("_NROWS", -1)),
                               attribute_int32(tag_value, r->rows),
                               attribute_text(tag_dynamic_name, qdstxt("_NCOLS", -1)),
                               attribute_int32(tag_value, r->columns),
                               attribute_text(tag_dynamic_name, qdstxt("_PANEL", -1)),
                               attribute_int32(tag_value, p),
                               attribute_dynamics(tag_dynamic_list, s->dynamics, s->dynamic_count)};
        output_call(context->output_manager, method_create_graph, a);
    }
}

// Writes the rows of one cell in groups: bars, curves, fringe, then reference lines. It returns 0
// on every path; a memory shortage is signalled through the context's return code instead.
int puthist(ProcedureContext* context, StatGraphState* s, ClassCell* cell)
{
    PlotRequest* r = context->current_request;
    const CellBlock* key = key_block_of(context, r);
    CellBlock* block = block_of(context, r, cell);
    if (key == nullptr || block == nullptr) return 0;
    // The axis comes from the key cell, not from the cell being written, so the panels line up bar
    // for bar.
    const double first = key->axis_minimum, width = key->bin_width;
    const double last = first + width * (key->point_count - 1);
    // Endpoints bound the bars, so there is one bar fewer than points: 0, 10, 20 and 30 give 3
    // bars over 0 to 30. Midpoints 10, 20 and 30 also give 3 bars, over 5 to 35.
    const int bars = key->point_count - (r->endpoints ? 1 : 0);
    const double low = r->endpoints ? first : first - width / 2, high = r->endpoints ? last : last + width / 2;
    std::memset(s->curve_label, ' ', sizeof s->curve_label);

    // the kernel curves' work area: the cell's distinct values and frequencies, then the grid
    double* work = nullptr;
    MemoryPool* pool = v_global_gcb_anchor->global_pool;
    const VariableWorkRecord* record = record_of(context, cell);
    if (r->kernel_count > 0 && block->kernel_count > 0 && record != nullptr && block->grid_size > 0) {
        const int n = record->distinct_values > 0 ? record->distinct_values : 0;
        // Room for n values, n frequencies and three arrays of the grid's size: 50 values and a
        // grid of 100 take 400 doubles. The product is formed in size_t so that it cannot overflow
        // an int. From here on the block must reach the release at the end of the function.
        const std::size_t size = (2 * static_cast<std::size_t>(n) + 3 * static_cast<std::size_t>(block->grid_size)) * sizeof(double);
        work = static_cast<double*>(vmalcp_handler(pool, size, module_request | pool_bit_4 | pool_zero_fill));
        if (work == nullptr) {
            // the cell's rows are lost: say so rather than drop them silently
            xmemmsg(size);
            raise_return_code(context, return_code::memory_shortage);
            return 0;
        }
        int m = 0;
        // The test on m keeps the copy within the n places reserved, even if the tree holds more
        // nodes than distinct_values says.
        for (const ValueNode* node = record->value_tree; node && m < n; node = next_node(node), ++m) {
            work[m] = node->key.value;
            work[n + m] = value_count(node);
        }
    }

    // legend texts of the valid curves, equal texts told apart by " 1", " 2" ...
    const int curves = block->curves ? block->curve_count : 0;
    // kernels: c, bandwidth and AMISE, the type named when the cell's kernels differ in it
    const bool one_kernel_type = kernels_share_type(block->curves, curves);
    // The names made below refer to these buffers, so they must last until the loop over the
    // legends is done.
    char bandwidth_word[16], amise_word[16];
    const MessageText bandwidth_name = legend_word(msg::capab::bandwidth, bandwidth_word);
    const MessageText amise_name = legend_word(msg::capab::amise, amise_word);
    // A comparative plot's kernels are chosen per cell: the legend names each kernel of the
    // statement once, in one look across the panels, with its c when every cell has the same
    // and by its type alone when not; the cells' bandwidths and AMISE are in their tables.
    const ClassDescriptor* classes = r->class_descriptor;
    const bool comparative = classes != nullptr && classes->variable_count > 0;
    static constexpr MessageNumber<431> kernel_names[3] = {msg::capab::normal_kernel, msg::capab::triangular_kernel,
                                                           msg::capab::quadratic_kernel};
    // The legends are finished for the whole cell before any curve row is written, because the
    // later search for equal texts compares each curve with all the others.
    for (int i = 0; i < curves; ++i) {
        CurveRecord& c = block->curves[i];
        if (c.code == code_kernel && comparative) {
            bool same_c = true;
            // Kernels are matched by their position in the curve list, and c is compared exactly.
            // Cells with no kernel at that position have no say.
            for_each_cell(classes, [&](const ClassCell* other) {
                const CellBlock* b = block_of(context, r, other);
                if (b != nullptr && b->curves != nullptr && i < b->curve_count && b->curves[i].code == code_kernel && b->curves[i].c != c.c)
                    same_c = false;
            });
            if (same_c) {
                const KernelLegendNumber none[2] = {{missing_value, bandwidth_name}, {missing_value, amise_name}};
                c.legend_length = kernel_legend_text(c, one_kernel_type, none, c.legend, 256);
            } else {
                std::memset(c.legend, ' ', sizeof c.legend);
                // The type is forced into 1 to 3 before it becomes an index, so that an odd value
                // cannot read outside the three names.
                const int type = std::clamp(c.kernel_type, 1, 3) - 1;
                const int length = xpmstra(c.legend, 256, one_kernel_type ? msg::capab::kernel : kernel_names[type]);
                c.legend_length = std::clamp(length, 0, 256);
            }
        } else if (c.code == code_kernel) {
            const KernelLegendNumber numbers[2] = {{c.bandwidth, bandwidth_name}, {c.amise, amise_name}};
            c.legend_length = kernel_legend_text(c, one_kernel_type, numbers, c.legend, 256);
        } else {
            c.legend_length = curve_legend(context, c, c.legend);
        }
    }

    // hanging bars hang from the first curve
    DensityMember hang = nullptr;
    double hang_factor = 0;
    // Only codes 0 to 7 have an entry used here; any other first curve leaves hang null. So does a
    // failure of unicnst, and the bars are then written without hanging positions.
    if (r->hanging && curves > 0 && block->curves[0].code >= 0 && block->curves[0].code <= 7) {
        hang = distribution_members[static_cast<std::size_t>(block->curves[0].code)].plt;
        if (unicnst(context, r, cell, 0, &hang_factor) != 0) hang = nullptr;
    }

    // Must come before the limit cells are set, or it would wipe them. The limits are not cleared
    // again below, so they appear in every row of this cell.
    stat_reset_cells(s);
    if (context->procedure_kind == ProcedureKind::capability) {
        s->cells[cell_lsl] = s->cells[cell_left] = block->lsl_given ? block->lsl : missing_value;
        s->cells[cell_target] = block->target_given ? block->target : missing_value;
        s->cells[cell_usl] = s->cells[cell_right] = block->usl_given ? block->usl : missing_value;
    }
    // bar labels: the factor and format by BARLABEL= code
    const StatementNode* st = r->statement;
    const int label_code = st->options[slot_barlabel].given ? static_cast<int>(st->options[slot_barlabel].number) : 0;
    const double n_cell = block->n;
    double label_factor = 1;
    int label_width = -8, label_decimals = 99;
    if (label_code == 2) label_factor = n_cell > 0 ? 100 / n_cell : missing_value;
    if (label_code == 3) {
        label_factor = n_cell > 0 ? 1 / n_cell : missing_value;
        label_width = -4;
        label_decimals = 2;
    }
    // The factor from a count to the axis's unit: 100/n for percents, 1/n for proportions and 1
    // for counts. A cell with no observations gets a missing factor instead of a division by zero.
    const double scale = r->vertical_scale == 0   ? (n_cell > 0 ? 100 / n_cell : missing_value)
                         : r->vertical_scale == 2 ? (n_cell > 0 ? 1 / n_cell : missing_value)
                                                  : 1;

    if (!r->no_bars || r->hanging) {
        for (int j = 0; j < bars; ++j) {
            std::memset(s->bar_label, ' ', sizeof s->bar_label);
            const double x = scale_point(first, width, j);
            // The cell's bins start at their own index on the shared axis: with a first index of
            // 3, bar 5 reads bins[2]. Positions outside the cell's bins get height 0 and still
            // produce a row.
            const int k = j - block->first_bin_index;
            const double height = block->bins && k >= 0 && k < block->bin_count ? block->bins[k] : 0;
            s->cells[cell_bin_x] = x;
            s->cells[cell_bin_count] = height;
            if (label_code != 0 && height > 0 && n_cell > 0) {
                // Dividing by scale turns the height back into a count, which label_factor then
                // converts to the label's unit. With n = 200 on a percent axis, a height of 12.5
                // is a count of 25: code 2 gives 12.5 and code 3 gives 0.125.
                const double v = label_factor / scale * height;
                // Percent labels trade decimals for size to stay short: 12.5 gets width 4 with one
                // decimal, 5.25 width 4 with two, and 0.05 width 5 with three.
                if (label_code == 2) {
                    if (v >= 100) label_width = -5, label_decimals = 1;
                    else if (v >= 10) label_width = -4, label_decimals = 1;
                    else if (v >= 0.1) label_width = -4, label_decimals = 2;
                    else if (v >= 0.001) label_width = -5, label_decimals = 3;
                }
                xpfs(v, s->bar_label, label_width, label_decimals);
            }
            if (hang) {
                s->cells[cell_hang_origin] = hang(x, hang_factor, block->curves[0].parameters);
                // The bar runs from the curve down by its height: a curve at 12 and a bar of 9
                // give 3. A bar taller than the curve ends below zero.
                s->cells[cell_hang_y] = s->cells[cell_hang_origin] - height;
            }
            emit(s);
        }
        std::memset(s->bar_label, ' ', sizeof s->bar_label);
        // Without this, the last bar would be repeated in each curve, fringe and reference row
        // that follows.
        s->cells[cell_bin_x] = s->cells[cell_bin_count] = s->cells[cell_hang_origin] = s->cells[cell_hang_y] = missing_value;
    }

    // curve rows in the cell's order (by distribution, kernels last): the rows' order gives
    // each curve its style and legend place, as in every other mode
    double points[2 * 516];
    for (int i = 0; i < curves; ++i) {
        CurveRecord& c = block->curves[i];
        if (!c.ready) continue;
        double a = low, b = high;
        const double* q = c.parameters;
        switch (c.code) {
        case code_normal:
            // Written as a negation so that a NaN spread is skipped too. The continue leaves the
            // switch and goes on to the next curve.
            if (!(q[1] > 0)) continue;
            break;
        case code_lognormal:
        case code_exponential:
        case code_weibull:
        // These curves begin at their threshold, parameter 0. On an axis from 0 to 50 with a
        // threshold of 5, the curve is computed from 5.
        case code_gamma: a = std::fmax(a, q[0]); break;
        case code_beta:
        case code_johnson_sb:
            a = std::fmax(a, q[0]);
            // Parameter 1 is the width of the support, so a threshold of 10 and a width of 30
            // limit the curve to 10 through 40, cut further to the axis.
            b = std::fmin(b, q[0] + q[1]);
            break;
        case code_johnson_su: break;
        case code_kernel:
            a = std::fmax(a, block->kernel_low);
            b = std::fmin(b, block->kernel_high);
            break;
        default: continue;
        }
        // a range within the rounding of its ends has no curve, in any unit
        if (!(b > a) || without_spread(a, b)) continue;
        int length = c.legend_length > 0 && c.legend_length <= 256 ? c.legend_length : 0;
        // The curve finds itself in this search, so same is at least 1 and a number is added only
        // from 2 on. position counts the equal texts before it, so the first of two gets 1 and the
        // second 2.
        int same = 0, position = 0;
        for (int k = 0; k < curves; ++k) {
            const CurveRecord& o = block->curves[k];
            if (o.legend_length == c.legend_length && std::memcmp(o.legend, c.legend, static_cast<std::size_t>(length)) == 0) {
                ++same;
                if (k < i) ++position;
            }
        }
        std::memcpy(s->curve_label, c.legend, static_cast<std::size_t>(length));
        if (same > 1 && length + 2 <= 256) {
            char suffix[16];  // room for any int, though only " N" is kept
            std::snprintf(suffix, sizeof suffix, " %d", position + 1);
            std::memcpy(s->curve_label + length, suffix, 2);
            length += 2;
        }
        int count = 516;
        if (c.code == code_kernel) {
            // the graph's points only: OUTKERNEL= gets the curve's observations once, from
            // the histogram driver, as with the other graphics modes
            ValuePutter* const writer = r->outkernel_writer;
            r->outkernel_writer = nullptr;
            // Without a work area, or if the computation fails, the count becomes 0 and the curve
            // gets no rows. The writer is put back in either case.
            if (work == nullptr || unikdf(context, cell, work, points, a, b, &count, &c) != 0) count = 0;
            r->outkernel_writer = writer;
        } else {
            count = 200;
            // A nonzero result does not drop the curve: its points are still written, and the flag
            // makes unistghist fix the top of the vertical axis with _YMAX.
            if (unigden(context, cell, points, a, b, &count, i) != 0) s->vertical_maximum = 1;
        }
        const CurveStyle style = curve_style(st, c.code, c.instance);
        stat_colour_named(style.colour);
        std::memcpy(s->curve_colour, style.colour, sizeof s->curve_colour);
        // A width or line type of zero or less counts as not given and is written as missing.
        s->cells[cell_curve_width] = style.width > 0 ? style.width : missing_value;
        s->cells[cell_curve_pattern] = style.line > 0 ? style.line : missing_value;
        for (int k = 0; k < count; ++k) {
            s->cells[cell_curve_x] = points[2 * k];
            s->cells[cell_curve_y] = points[2 * k + 1];
            emit(s);
        }
        std::memset(s->curve_label, ' ', sizeof s->curve_label);
    }
    std::memset(s->curve_colour, ' ', sizeof s->curve_colour);
    s->cells[cell_curve_x] = s->cells[cell_curve_y] = missing_value;
    s->cells[cell_curve_width] = s->cells[cell_curve_pattern] = missing_value;

    // fringe rows: the cell's distinct values
    if (st->options[slot_bmplot].given && static_cast<int>(st->options[slot_bmplot].number) == 4 && record != nullptr) {
        // One row per distinct value; how often a value occurs is not written.
        for (const ValueNode* node = record->value_tree; node; node = next_node(node)) {
            s->cells[cell_data_x] = node->key.value;
            emit(s);
        }
        s->cells[cell_data_x] = missing_value;
    }
    // reference rows
    for (int i = 0; i < r->href_count; ++i) {
        s->cells[cell_href] = r->href_values[i];
        if (r->href_labels) text_cell_fill(s->href_label, 16, r->href_labels[i].text, r->href_labels[i].length);
        emit(s);
    }
    s->cells[cell_href] = missing_value;
    std::memset(s->href_label, ' ', sizeof s->href_label);
    for (int i = 0; i < r->vref_count; ++i) {
        s->cells[cell_vref] = r->vref_values[i];
        if (r->vref_labels) text_cell_fill(s->vref_label, 16, r->vref_labels[i].text, r->vref_labels[i].length);
        emit(s);
    }
    s->cells[cell_vref] = missing_value;
    std::memset(s->vref_label, ' ', sizeof s->vref_label);
    // Must name the pool the area came from. It is null when the cell needed no kernel work.
    if (work) vmfree_handler(pool, work);
    return 0;
}

}  // namespace qel
