// The room a chart's texts and axes need around the plot frame, settled once per
// destination before the page layout sizes the frames, and the fill of one frame with
// its proportion bar. All lengths are percent of the graphics area.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "graphics/element_tools.h"
#include "graphics/graphics.h"
#include "host/host.h"
#include "records/cells.h"
#include "records/context.h"
#include "records/plots.h"
#include "records/records.h"
#include "records/statements.h"
#include "records/textnum.h"
#include "capability_slots.h"

namespace qel {

namespace {

// Option slots and flags of the plot statements' shared record.
constexpr int slot_font = slot::plot::font;
constexpr int slot_barlabel = slot::plot::barlabel;
constexpr int slot_cframe = slot::plot::cframe;
constexpr int slot_waxis = slot::plot::waxis;
constexpr int slot_infont = slot::plot::infont;
constexpr int slot_height = slot::plot::height;
constexpr int slot_inheight = slot::plot::inheight;
constexpr int slot_intertile = slot::plot::intertile;
constexpr int flag_cprop = flag::plot::cprop;
constexpr int flag_novtick = flag::plot::novtick;
constexpr int axis_horizontal = 1;
constexpr int axis_vertical = 2;
constexpr int flag_rotate = flag::plot::rotate;
constexpr int flag_turnvlabels = flag::plot::turnvlabels;
constexpr int slot_pctlaxis_label = slot::plot::pctlaxis_label;
// Comparative plots on a hardware-text device draw their texts in this font.
constexpr char locale_font[9] = "SIMPLEX ";
// The hardware-text loop that moves tick labels out by whole cells stops here.
constexpr int max_cell_steps = 1000;

bool blank_font(const char* font)
{
    for (int i = 0; i < 8; ++i)
        if (font[i] != ' ' && font[i] != '\0') return false;
    return true;
}

// The statement's number when given and finite.
bool number_option(const StatementNode* st, int slot, double* value)
{
    if (st == nullptr || !given(st, slot) || st->options[slot].given != option_number) return false;
    if (!std::isfinite(number(st, slot))) return false;
    *value = number(st, slot);
    return true;
}

// A font option resolved by the host's font table into an 8-character name; false when
// the option is not given.
bool option_font(const StatementNode* st, int slot, char* font)
{
    if (st == nullptr || !given(st, slot)) return false;
    const OptionSlot& o = st->options[slot];
    char name[8];
    std::memset(name, ' ', 8);
    if (!blank_font(o.name)) {
        std::memcpy(name, o.name, 8);
    } else if (o.ptr != nullptr && o.count > 0) {
        std::memcpy(name, o.ptr, static_cast<std::size_t>(o.count < 8 ? o.count : 8));
    } else {
        return false;
    }
    std::memset(font, ' ', 8);
    ggfname(name, font);
    return true;
}

// The height the host draws "X" at when asked for `height` in `font`.
double measured_height(const char* font, double height)
{
    TextSpec spec{};
    ggstri(&spec);
    std::memcpy(spec.font, font, 8);
    spec.height = static_cast<float>(height);
    spec.text = "X";
    spec.length = 1;
    ggstrl(0, &spec);
    return spec.height;
}

int class_variables(const PlotRequest* r) { return r->class_descriptor != nullptr ? r->class_descriptor->variable_count : 0; }

bool comparative_histogram(const PlotRequest* r) { return r->statement != nullptr && starts_with(r->statement, "COMPHIST"); }

void fonts_and_heights(const PlotRequest* r, GraphDest* gd, bool hardware_device)
{
    PanelLayout& l = gd->layout;
    const StatementNode* st = r->statement;
    std::memset(l.label_font, ' ', 8);
    std::memset(l.value_font, ' ', 8);
    std::memset(l.data_font, ' ', 8);
    std::memset(l.inset_font, ' ', 8);
    if (option_font(st, slot_font, l.label_font)) std::memcpy(l.value_font, l.label_font, 8);

    l.hardware_text = 0;
    if (blank_font(l.value_font) && hardware_device) {
        if (class_variables(r) > 0) {
            std::memcpy(l.value_font, locale_font, 8);
            xpmlog(msg::cells::comparative_plots_device_need, MessageText{locale_font, 7});
        } else {
            l.hardware_text = 1;
        }
    }
    l.value_font_missing = blank_font(l.value_font) || std::memcmp(l.value_font, "NONE    ", 8) == 0;
    if (!l.value_font_missing) std::memcpy(l.data_font, l.value_font, 8);
    else if (hardware_device) std::memcpy(l.data_font, locale_font, 8);
    if (!option_font(st, slot_infont, l.inset_font)) std::memcpy(l.inset_font, l.value_font, 8);

    double height = 0;
    const bool height_given = number_option(st, slot_height, &height);
    l.label_height = height_given ? height : l.cell_height;
    l.value_height = l.label_height;
    double inset = 0;
    l.inset_height = number_option(st, slot_inheight, &inset) ? inset : l.label_height;
    l.label_height = measured_height(l.label_font, l.label_height);
    l.value_height = measured_height(l.value_font, l.value_height);
    l.inset_height = measured_height(l.inset_font, l.inset_height);
}

void gaps_and_margins(const PlotRequest* r, GraphDest* gd)
{
    PanelLayout& l = gd->layout;
    const double a = l.aspect;
    l.horizontal_gap = comparative_histogram(r) ? 0 : 0.75;
    double tile = 0;
    if (number_option(r->statement, slot_intertile, &tile)) l.horizontal_gap = tile < 0 ? 0 : tile;
    l.vertical_gap = l.horizontal_gap / a;

    const bool page_at_bottom = gd->page_area == nullptr || gd->page_area[1] == 0;
    if (l.hardware_text) {
        l.left_margin = l.cell_width;
        l.bottom_margin = page_at_bottom ? l.cell_height : 0;
    } else {
        l.left_margin = 1;
        l.bottom_margin = page_at_bottom ? 1 / a : 0.25 * l.cell_height;
    }
    if (comparative_histogram(r) && r->inborder) l.bottom_margin = l.cell_height;
    l.right_margin = l.minimum_left_margin = l.left_margin;
    l.top_margin = l.minimum_bottom_margin = l.bottom_margin;
}

void axis_extents(const PlotRequest* r, GraphDest* gd)
{
    PanelLayout& l = gd->layout;
    const AxisDefinition& h = gd->horizontal;
    const AxisDefinition& v = gd->vertical;
    const double a = l.aspect;
    const double ch = l.cell_height;
    const StatementNode* st = r->statement;
    double left = h.extent_low, below = v.extent_low, above = v.extent_high;
    // The frame keeps a margin around the data: a limit line or a point at the end of an
    // axis would otherwise lie on the frame and not be seen. About 2% of a panel's span.
    const double* page = gd->page_area;
    const double across = page != nullptr ? page[2] - page[0] : 100, up = page != nullptr ? page[3] - page[1] : 100;
    const double margin_x = 0.02 * across / std::max(r->columns, 1), margin_y = 0.02 * up / std::max(r->rows, 1);
    if (!l.hardware_text) {
        const double bar_label_room = st != nullptr && given(st, slot_barlabel) ? std::fmin(l.inset_height / 2, 1) + l.inset_height : 0;
        if (left < 0) left = std::fmax(0.3 * l.label_height, margin_x);
        if (below < 0) {
            below = 0;
            if (above < 0) above = bar_label_room + std::fmax(0.3 * l.label_height / a, r->kind == plot_histogram ? 0 : margin_y);
        } else if (above < 0) {
            above = bar_label_room + below;
        }
        l.proportion_bar_height = 1.5;
        if (class_variables(r) > 0 && !(st != nullptr && statement_flag(st, flag_novtick)))
            above = std::fmax(above, 1.5 * l.label_height - l.vertical_gap);
        if (st != nullptr && statement_flag(st, flag_cprop)) above += 1.5;
    } else if (below >= 0) {
        below = ggcell(0, below, axis_vertical, 1) + ch / 2;
        left = left < 0 ? ch / 2 * a : ggcell(0, left, axis_horizontal, 1) + a * below;
        if (above < 0) above = below;
        l.proportion_bar_height = below;
    } else {
        below = 0;
        if (above < 0) above = ch / 2;
        left = left < 0 ? a * above : ggcell(0, left, axis_horizontal, 1) + a * above;
        l.proportion_bar_height = below;
    }
    if (r->kind != plot_histogram) below = above;
    l.horizontal_left_extent = left;
    l.horizontal_right_extent = h.extent_high < 0 ? left : h.extent_high;
    l.vertical_below_extent = below;
    l.vertical_above_extent = above;
}

void ticks_and_distances(GraphDest* gd)
{
    PanelLayout& l = gd->layout;
    AxisDefinition& h = gd->horizontal;
    AxisDefinition& v = gd->vertical;
    if (v.major_tick < 0) v.major_tick = std::fmin(0.4 * l.cell_height, 1);
    if (h.major_tick < 0) h.major_tick = v.major_tick / l.aspect;
    if (v.minor_tick < 0) v.minor_tick = v.major_tick / 2;
    if (h.minor_tick < 0) h.minor_tick = h.major_tick / 2;
    if (l.hardware_text) {
        double d = l.cell_width / 2 - v.major_tick - l.horizontal_left_extent;
        for (int k = 0; d < 0.25 && l.cell_width > 0 && k < max_cell_steps; ++k) d += l.cell_width;
        l.vertical_labels_distance = d;
        l.horizontal_labels_distance = l.cell_height - h.major_tick;
        l.label_line_spacing = 0;
    } else {
        l.horizontal_labels_distance = l.cell_height / 2;
        l.vertical_labels_distance = l.cell_height / 2 * l.aspect;
        l.label_line_spacing = 0.2 * l.label_height;
    }
}

// Room for the side and top labels of comparative panels and their key labels.
void panel_label_room(const PlotRequest* r, GraphDest* gd)
{
    PanelLayout& l = gd->layout;
    l.side_label_width = l.top_label_height = 0;
    const int variables = class_variables(r);
    if (variables == 0) return;
    const double k = 1.6 * l.label_height;
    const bool rows_vary = variables == 2 || r->stacked;
    const bool columns_vary = variables == 2 || r->side_by_side;
    if (rows_vary) l.side_label_width = k * l.aspect + l.label_gap_horizontal;
    if (columns_vary) l.top_label_height = k + l.label_gap_vertical;
    const bool side_key = variables == 1 ? l.key_label_flags[0] && r->stacked : l.key_label_flags[0];
    const bool top_key = variables == 1 ? l.key_label_flags[0] && r->side_by_side : l.key_label_flags[1];
    if (side_key) l.side_label_width += k * l.aspect + std::fmin(l.horizontal_gap, 0.75);
    if (top_key) l.top_label_height += std::fmin(l.horizontal_gap, 0.75) / l.aspect + k;
}

// The analysis variable's description (null when the data set does not say).
const VariableInfo* variable_info(ProcedureContext* context)
{
    if (context->input == nullptr || context->variable_numbers == nullptr) return nullptr;
    const int position = context->pass_first + context->current_position;
    if (position < 0 || position >= context->variable_count) return nullptr;
    VariableInfo* info = nullptr;
    if (xvname(context->input, context->variable_numbers[position], &info) != 0) return nullptr;
    return info;
}

bool zcompress(const ProcedureContext* context)
{
    return context->statements != nullptr && statement_flag(context->statements, flag::proc::zcompress);
}
bool weibull2_curve(const PlotRequest* r) { return r->distribution_code == 8; }

// The host fills a default width for every variable; only a format given to it counts.
bool has_format(const VariableInfo* info) { return info != nullptr && (info->format_name_length > 0 || info->has_format > 0); }

bool flag_of(const PlotRequest* r, int flag) { return r->statement != nullptr && statement_flag(r->statement, flag); }
bool rotated(const PlotRequest* r) { return (r->kind == plot_qq || r->kind == plot_probability) && flag_of(r, flag_rotate); }

double text_width(const char* font, double height, const char* text, int length)
{
    TextSpec spec{};
    ggstri(&spec);
    std::memcpy(spec.font, font, 8);
    spec.height = static_cast<float>(height);
    spec.text = text;
    spec.length = static_cast<std::int16_t>(length);
    ggstrl(0, &spec);
    return spec.width;
}

// A value within this of 0, relative to the axis ends, is shown as 0.
double near_zero(double low, double high) { return 1000 * 1.0536712127723509e-08 * std::fmax(std::fabs(low), std::fabs(high)); }

// Tick value i of a run, within rounding of 0 written as 0.
double run_value(double first, double step, int count, int i)
{
    const double value = first + i * step;
    return std::fabs(value) < near_zero(first, first + (count - 1) * step) ? 0 : value;
}

// The decimals shared by a run of tick values: the largest decimals of the values written
// without an exponent, or the smallest negative code when one needs an exponent.
int common_decimals(double first, double step, int count, int every, int chars = 10)
{
    int decimals = 0;
    int exponent_code = 0;
    for (int i = 0; i < count; i += every) {
        int shown = 0;
        int format_decimals = 99;
        tick_label(nullptr, run_value(first, step, count, i), &shown, &format_decimals, 1, chars);
        if (format_decimals < 0 && format_decimals != 99) exponent_code = std::min(exponent_code, format_decimals);
        else decimals = std::max(decimals, shown);
    }
    return exponent_code < 0 ? exponent_code : decimals;
}

// One form of an axis' tick labels: the field's characters, the decimals handed to the
// number writer (negative: E notation) and tick_label's trim.
struct LabelForm {
    int chars, decimals, trim;
};

// What the labels of a run come to in one form: whether each differs from its neighbour
// and reads as its own tick (not as a neighbour's rounding: 1.00000004 for 1.000000035),
// the longest label, and the most decimals one shows.
struct RunLabels {
    bool apart;
    int longest, most_decimals;
};
RunLabels run_labels(double first, double step, int count, int every, const LabelForm& form)
{
    RunLabels run{true, 0, 0};
    char previous[widest_tick_label], label[widest_tick_label];
    int previous_length = -1;
    for (int i = 0; i < count && run.apart; i += every) {
        const double value = run_value(first, step, count, i);
        int shown = 0, format_decimals = form.decimals;
        int length = tick_label(label, value, &shown, &format_decimals, form.trim, form.chars);
        if (format_decimals < 0) length = tick_label(label, value, &shown, &format_decimals, form.trim, form.chars);
        run.apart = !(length == previous_length && std::memcmp(label, previous, static_cast<std::size_t>(length)) == 0);
        char text[widest_tick_label + 1];
        std::memcpy(text, label, sizeof label);
        text[widest_tick_label] = '\0';
        run.apart = run.apart && std::fabs(std::strtod(text, nullptr) - value) <= 0.001 * std::fabs(step);
        std::memcpy(previous, label, sizeof label);
        previous_length = length;
        run.longest = std::max(run.longest, length);
        if (value != 0) run.most_decimals = std::max(run.most_decimals, shown);
    }
    return run;
}

// Plain labels stay plain while they need at most this many digits (the statistical
// graphs' axes keep the same bound).
constexpr int most_plain_digits = 8;

// The digits a plain label of the run needs: those before the point of its largest value
// and the shared decimals.
int plain_digits(double first, double step, int count, int every, int decimals)
{
    double largest = 0;
    for (int i = 0; i < count; i += every) largest = std::fmax(largest, std::fabs(run_value(first, step, count, i)));
    const int whole = largest >= 1 ? static_cast<int>(std::floor(std::log10(largest))) + 1 : 1;
    return whole + decimals;
}

// The E form of a run whose plain labels need too many digits: the fewest mantissa
// decimals, one count for every label, that tell the ticks apart. False when none does.
bool exponent_form(double first, double step, int count, int every, LabelForm* form, RunLabels* run)
{
    for (int mantissa = 0; mantissa <= 9; ++mantissa) {
        // no decimals: a whole mantissa's ".0" is dropped (2E+9), and every label must be whole
        const LabelForm tried{widest_tick_label, -std::max(mantissa, 1), mantissa == 0 ? 1 : 2};
        const RunLabels labels = run_labels(first, step, count, every, tried);
        if (!labels.apart || (mantissa == 0 && labels.most_decimals > 0)) continue;
        *form = tried;
        *run = labels;
        return true;
    }
    return false;
}

// The field that holds an E label of `length` characters as the number writer gives it,
// before its exponent loses its leading zeros (1.95E+09 for 1.95E+9): a narrower field
// would cost the mantissa digits.
int field_for(int length) { return std::clamp(length + 2, 10, widest_tick_label); }

// The form of an axis' tick labels. Ten characters as a rule, more (up to the widest) where
// ten give two neighbouring ticks one label (both 1E+12) or a label that reads as another
// value. Plain digits beyond eight take E notation where it is narrower (1.95E+9, not
// 1950000000; 999999970 stays); E labels share their mantissa's decimals (3.0E-9 beside
// 3.5E-9).
LabelForm label_form(double first, double step, int count, int every)
{
    LabelForm form{10, 99, 1};
    RunLabels run{false, 0, 0};
    for (int chars = 10; chars <= widest_tick_label && !run.apart; ++chars) {
        form = {chars, common_decimals(first, step, count, every, chars), 1};
        run = run_labels(first, step, count, every, form);
    }
    if (!run.apart) return {10, common_decimals(first, step, count, every), 1};
    if (form.decimals >= 0 && plain_digits(first, step, count, every, form.decimals) > most_plain_digits) {
        LabelForm exponent{};
        RunLabels labels{};
        if (exponent_form(first, step, count, every, &exponent, &labels) && labels.longest < run.longest)
            return {field_for(labels.longest), exponent.decimals, exponent.trim};
    } else if (form.decimals < 0 && run.most_decimals >= 1) {
        const int decimals = -run.most_decimals;
        const RunLabels labels = run_labels(first, step, count, every, {widest_tick_label, decimals, 2});
        if (labels.apart) return {std::max(form.chars, field_for(labels.longest)), decimals, 2};
    }
    return form;
}

// Tick loops over a finite positive step run at most this many times.
constexpr int max_ticks = 100000;

void vertical_tick_labels(ProcedureContext* context, PlotRequest* r, GraphDest* gd, const VariableInfo* info)
{
    PanelLayout& l = gd->layout;
    CellBlock* key = key_block_of(context, r);
    l.widest_vertical_label = 0;
    if (key == nullptr) return;
    const double low = key->vertical_first, high = key->vertical_last, step = key->vertical_step;
    if (low > high) {
        l.widest_vertical_label = -1;
        return;
    }
    if (!(std::isfinite(low) && std::isfinite(high) && std::isfinite(step) && step > 0)) return;
    const double span = (high - low) / step + 1e-9;
    const int count = span + 1 < max_ticks ? static_cast<int>(std::floor(span)) + 1 : max_ticks;
    const bool percentile_scale = r->kind == plot_qq && r->percentile_scale && rotated(r);
    l.vertical_label_chars = 10;
    l.vertical_label_trim = 1;
    if (l.vertical_formatted || percentile_scale || zcompress(context)) {
        l.vertical_decimals = 99;
    } else {
        const LabelForm form = label_form(low, step, count, 1);
        l.vertical_label_chars = form.chars;
        l.vertical_decimals = form.decimals;
        l.vertical_label_trim = form.trim;
    }
    for (int i = 0; i < count; ++i) {
        double value = low + i * step;
        if (std::fabs(value) < near_zero(low, high)) value = 0;
        const double width = labwidth(context, l.vertical_formatted ? info : nullptr, l.vertical_formatted, value, -1 - i);
        l.widest_vertical_label = std::fmax(l.widest_vertical_label, width);
    }
}

void horizontal_tick_labels(ProcedureContext* context, PlotRequest* r, GraphDest* gd, const VariableInfo* info)
{
    PanelLayout& l = gd->layout;
    CellBlock* key = key_block_of(context, r);
    l.widest_horizontal_label = l.first_horizontal_label = l.last_horizontal_label = 0;
    if (key == nullptr) return;
    double first = key->first_bin_point, step = key->bin_width;
    int count = r->kind == plot_histogram ? key->point_count : 0;
    if (r->kind != plot_histogram && std::isfinite(step) && step > 0) {
        const double span = (key->axis_maximum - key->axis_minimum) / step + 1e-9;
        first = key->axis_minimum;
        count = std::isfinite(span) && span >= 0 ? static_cast<int>(std::min(std::floor(span) + 1, 1.0 * max_ticks)) : 0;
    }
    if (!(std::isfinite(first) && std::isfinite(step)) || count < 1) return;
    count = std::min(count, max_ticks);
    const int every = count / 1001 + 1;
    const bool percentile_scale = r->kind == plot_qq && r->percentile_scale && !rotated(r);
    // (a rotated probability plot's data axis shares its decimals as any other)
    const bool percent_axis = r->kind == plot_probability && !rotated(r);
    l.horizontal_label_chars = 10;
    l.horizontal_label_trim = 1;
    if (l.horizontal_formatted || percent_axis || percentile_scale || zcompress(context)) {
        l.horizontal_decimals = 99;
    } else {
        const LabelForm form = label_form(first, step, count, every);
        l.horizontal_label_chars = form.chars;
        l.horizontal_decimals = form.decimals;
        l.horizontal_label_trim = form.trim;
    }
    for (int i = 0; i < count; i += every) {
        double value = first + i * step;
        if (std::fabs(value) < near_zero(first, first + (count - 1) * step)) value = 0;
        const double width = labwidth(context, l.horizontal_formatted ? info : nullptr, l.horizontal_formatted, value, i);
        if (i == 0) l.first_horizontal_label = width;
        l.last_horizontal_label = width;
        l.widest_horizontal_label = std::fmax(l.widest_horizontal_label, width);
    }
}

// A last tick label wider than the room to the right widens the right margin, and panels
// side by side move apart so that neighbouring end labels do not meet.
void label_overhang(const PlotRequest* r, GraphDest* gd)
{
    PanelLayout& l = gd->layout;
    if (r->kind == plot_histogram && !r->endpoints) return;
    const double half_last = l.last_horizontal_label / 2;
    if (half_last > l.horizontal_right_extent) l.right_margin += half_last - l.horizontal_right_extent;
    double tile = 0;
    const bool side_by_side = !comparative_histogram(r) && !number_option(r->statement, slot_intertile, &tile) && r->columns >= 2;
    if (side_by_side) {
        const double needed = half_last + l.first_horizontal_label / 2 + 0.55;
        const double have = l.horizontal_right_extent + l.horizontal_gap + l.horizontal_left_extent;
        if (have < needed) {
            l.horizontal_gap += needed - have;
            l.vertical_gap = l.horizontal_gap / l.aspect;
        }
    }
}

// A Q-Q plot's percentile axis along the top needs room above the frame for its ticks
// and percent texts, and for its label when one is given. Rotated, it stands right of the
// frame, where the page keeps the vertical tick labels' width: a wider percent text
// (0.0001 beside 3.0) widens the right margin by the difference.
void percentile_axis_room(ProcedureContext* context, const PlotRequest* r, GraphDest* gd)
{
    PanelLayout& l = gd->layout;
    if (r->kind == plot_qq && rotated(r)) {
        const double widest = widest_percentile_text(context);
        if (widest > std::fmax(l.widest_vertical_label, 0)) l.right_margin += widest - std::fmax(l.widest_vertical_label, 0);
    }
    if (r->kind != plot_qq || !r->percentile_axis || rotated(r)) return;
    const AxisDefinition& h = gd->horizontal;
    const double major = h.major_tick > 0 ? h.major_tick : 0;
    const double minor = h.minor_tick > 0 ? h.minor_tick : 0;
    l.top_label_height += minor + major + l.horizontal_labels_distance + l.value_height;
    if (r->statement != nullptr && given(r->statement, slot_pctlaxis_label)) l.top_label_height += l.label_height + l.label_gap_vertical;
}

}  // namespace

double labwidth(ProcedureContext* context, const VariableInfo* variable, int formatted, double value, int index)
{
    (void)index;  // stored per-tick texts come with the axis definitions
    PlotRequest* r = context->current_request;
    const PanelLayout& l = r->graph_destination->layout;
    char field[40];
    std::memset(field, ' ', sizeof field);
    int length = 0;
    if (formatted && variable != nullptr) {
        const int width = std::clamp(static_cast<int>(variable->format_width), 1, 40);
        xfxpn(value, width, variable->format_decimals, variable->format_word, field);
        length = wzstrip(field, width);
        int start = 0;
        while (start < length && field[start] == ' ') ++start;
        std::memmove(field, field + start, static_cast<std::size_t>(length - start));
        length -= start;
    } else if (r->kind == plot_probability && !rotated(r) && index >= 0) {
        // as the percent axis writes it: the zero before a point stays (the data's
        // vertical axis is written as any other)
        length = number_text(value, field, -7, 99);
    } else {
        int decimals = 0;
        int format_decimals = index < 0 ? l.vertical_decimals : l.horizontal_decimals;
        const int trim = (index < 0 ? l.vertical_label_trim : l.horizontal_label_trim) == 2 ? 2 : 1;
        length = tick_label(field, value, &decimals, &format_decimals, trim, index < 0 ? l.vertical_label_chars : l.horizontal_label_chars);
    }
    if (length <= 0) return 0;
    return text_width(l.value_font, l.value_height, field, length);
}

int axisfnt(ProcedureContext* context, AxisDefinition* axis, const VariableInfo* variable, int vertical)
{
    (void)variable;
    const PlotRequest* r = context->current_request;
    const PanelLayout& l = r->graph_destination->layout;
    // the vertical label turns as its definition says, else by the fonts in use
    if (vertical && (axis->label_angle_mode < 1 || axis->label_angle_mode > 4))
        axis->label_angle_mode = l.value_font_missing || flag_of(r, flag_turnvlabels) ? 4 : 1;
    return 0;
}

void unigmar(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = r->graph_destination;
    PanelLayout& l = gd->layout;
    const GraphicsState* state = gd->state;
    l.cell_width = state != nullptr ? state->cell_width : 0;
    l.cell_height = state != nullptr ? state->cell_height : 0;
    // a vertical length v is v x a horizontal percent: the page's height over its width
    const double per_inch_across = ggl2pct(0, unit_inches, axis_horizontal, 1);
    const double per_inch_up = ggl2pct(0, unit_inches, axis_vertical, 1);
    l.aspect = per_inch_up > 0 && std::isfinite(per_inch_across / per_inch_up) ? per_inch_across / per_inch_up : 1;
    const bool hardware_device = state != nullptr && (state->flags & graphics_hardware_text) != 0;

    fonts_and_heights(r, gd, hardware_device);
    gaps_and_margins(r, gd);

    l.tick_label_offset = gd->vertical.tick_label_offset > 0 ? gd->vertical.tick_label_offset
                          : l.hardware_text                  ? l.cell_width
                                                             : l.label_height * l.aspect;
    if (l.hardware_text) {
        l.label_gap_vertical = l.cell_height;
        l.label_gap_horizontal = l.cell_width;
    } else {
        l.label_gap_horizontal = l.label_height / 2;
        l.label_gap_vertical = l.label_height / 2 / l.aspect;
    }
    // which axes show values in the variable's format
    const VariableInfo* info = variable_info(context);
    l.horizontal_formatted = l.vertical_formatted = 0;
    l.horizontal_decimals = l.vertical_decimals = 99;
    l.horizontal_label_chars = l.vertical_label_chars = 10;
    l.horizontal_label_trim = l.vertical_label_trim = 1;
    if (has_format(info)) {
        if ((r->kind == plot_qq || r->kind == plot_probability) && !weibull2_curve(r)) {
            if (rotated(r)) l.horizontal_formatted = 1;
            else l.vertical_formatted = 1;
        } else if (r->kind != plot_pp && r->kind != plot_qq && r->kind != plot_probability) {
            l.horizontal_formatted = 1;
        }
    }
    axisfnt(context, &gd->horizontal, info, 0);
    axisfnt(context, &gd->vertical, info, 1);
    vertical_tick_labels(context, r, gd, info);
    axis_extents(r, gd);
    ticks_and_distances(gd);
    panel_label_room(r, gd);
    percentile_axis_room(context, r, gd);
    horizontal_tick_labels(context, r, gd, info);
    label_overhang(r, gd);
}

void unigfrm(ProcedureContext* context, PlotRequest* request, ClassCell* cell, int variable)
{
    GraphDest* gd = request->graph_destination;
    const PanelLayout& l = gd->layout;
    const GraphColours& c = gd->colours;
    const StatementNode* st = request->statement;
    const double x0 = l.frame_left - l.horizontal_left_extent;
    const double y0 = l.frame_bottom - l.vertical_below_extent;
    const double x1 = l.frame_left + l.frame_width + l.horizontal_right_extent;
    const double y1 = l.frame_bottom + l.frame_height + l.vertical_above_extent;
    const CellBlock* block = cell != nullptr && cell->cell_blocks != nullptr && variable >= 0 ? &cell->cell_blocks[variable] : nullptr;

    int fill = -1;
    const bool cframe = st != nullptr && given(st, slot_cframe);
    if (cframe) fill = c.frame;
    if (c.frame_code == 2 && block != nullptr) {
        fill = std::memcmp(block->tile_colour, "EMPTY   ", 8) == 0 ? -1 : ggcnum(block->tile_colour);
    } else if (!cframe && output_style_on(gd)) {
        // the style's walls: its gradient, else the frame colour the style gave
        GradientRecord walls{};
        if (context != nullptr && gqdsgrad(context->graphics_handle, "GraphWalls", 10, &walls) != 0) {
            gdrwgrad(0, x0, y0, x1, y1, &walls);
            fill = -1;
        } else {
            fill = c.frame;
        }
    }
    if (fill >= 0) ggfill(0, x0, y0, x1, y1, "S       ", fill, 0, 1, 1, 1);

    const bool cprop = st != nullptr && statement_flag(st, flag_cprop);
    if (!cprop || class_variables(request) == 0 || block == nullptr || !(l.proportion_bar_height > 0)) return;
    // the cell's share of the variable's observations over all the cells
    const double total = request->total_count;
    const double share = total > 0 && std::isfinite(block->n) ? std::clamp(block->n / total, 0.0, 1.0) : 0;
    double waxis = 1;
    int width = 1;
    if (number_option(st, slot_waxis, &waxis) && waxis >= 1 && waxis <= 1e4) width = static_cast<int>(waxis);
    if (gd->state != nullptr) {
        gd->state->line_width = width;
        gd->state->line_width_copy = static_cast<std::int16_t>(width);
    }
    const double right = x0 + (l.horizontal_left_extent + l.frame_width + l.horizontal_right_extent) * share;
    const double bottom = y1 - l.proportion_bar_height;
    if (c.proportion >= 0) ggfill(0, x0, bottom, right, y1, "S       ", c.proportion, 0, -1, 1, 1);
    ggdraw(0, right, bottom, right, y1, 1, gd->vertical.line_colour_number);
    ggdraw(0, x0, bottom, x1, bottom, 1, gd->horizontal.line_colour_number);
    if (gd->state != nullptr) {
        gd->state->line_width = 1;
        gd->state->line_width_copy = 1;
    }
}

}  // namespace qel
