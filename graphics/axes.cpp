// The frame and the two linear axes of a panel: axis lines, major and minor ticks and the
// tick values, for histograms, CDF and P-P plots and the linear axis of probability and
// Q-Q plots.
#include <cmath>
#include <cstring>
#include <limits>

#include "graphics/element_tools.h"
#include "host/machine.h"
#include "records/cells.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

constexpr int slot_hminor = 45;
constexpr int slot_vminor = 61;
constexpr int flag_novtick = 57;
constexpr double most_ticks = 15;
constexpr int axis_horizontal = 1;
constexpr int axis_vertical = 2;
// Values of the horizontal axis within this share of the larger end are written as 0.
constexpr double horizontal_zero_share = 1.053671212772351e-8 * 1000;
constexpr double vertical_zero_share = unit_roundoff * 1000;

struct AxisRange {
    double minimum, maximum, unit;
};

// The horizontal and vertical tick ranges of the panel, from the key cell.
bool axis_range(ProcedureContext* context, bool horizontal, AxisRange* range)
{
    const CellBlock* key = key_block_of(context, context->current_request);
    if (key == nullptr) return false;
    if (horizontal) {
        range->minimum = key->axis_minimum;
        range->maximum = key->axis_maximum;
        range->unit = key->axis_step != 0 ? key->axis_step : key->bin_width;
    } else {
        range->minimum = key->vertical_first;
        range->maximum = key->vertical_last;
        range->unit = key->vertical_step;
    }
    return true;
}

// Writes the note about an unusable tick spacing once per graph.
void unusable_spacing(GraphDest* gd, const char* axis)
{
    if (gd->panel.spacing_noted) return;
    gd->panel.spacing_noted = 1;
    xpmlog(msg::cells::tick_spacing_axis_cannot, axis);
}

bool usable(double spacing, const AxisRange& r)
{
    return std::isfinite(spacing) && spacing > 0 && std::isfinite(r.unit) && std::isfinite(r.minimum) && std::isfinite(r.maximum) &&
           r.maximum - r.minimum > 0;
}

// The minor-tick count: the option when given, else the definition's default (below 1: 0).
int minor_count(const PlotRequest* request, int slot, const AxisStyle& style)
{
    const int option = request_count(request, slot);
    if (option >= 0) return option;
    return style.minor_count >= 1 ? (style.minor_count > 1000 ? 1000 : style.minor_count) : 0;
}

// The variable's format when use-format asks for it and the variable has one.
bool variable_format(ProcedureContext* context, VariableInfo** info)
{
    if (context->input == nullptr || context->variable_numbers == nullptr) return false;
    const int number = context->variable_numbers[binning_variable(context)];
    if (number <= 0 || xvname(context->input, number, info) != 0 || *info == nullptr) return false;
    return (*info)->format_name_length > 0 || (*info)->has_format > 0;
}

// The text of one tick value in `field` (40 characters); its length. Explicit texts come
// first, then the variable's format, the distribution's percents, and the plain label.
struct ValueText {
    ProcedureContext* context;
    GraphDest* gd;
    const AxisDefinition* axis;
    const AxisStyle* style;
    bool use_format;
    VariableInfo* format;
    bool percents;
    int decimals;  // preset for the plain labels
    int chars;     // of the plain labels' field
    int trim;      // tick_label's: 2 keeps a mantissa's ".0" (3.0E-9 beside 3.5E-9)
};

// The texts the stored axis definition gives tick i (VALUE=): tick i's first line with
// TICK= items, else its i-th text; their pieces one after the other. -1 without any.
int definition_text(const AxisDefinition& axis, int i, char* field)
{
    const TextSpec* first = nullptr;
    if (axis.tick_lines != nullptr) {
        if (i < axis.highest_tick && axis.tick_lines[i] != nullptr) first = axis.tick_lines[i]->first_text;
    } else if (axis.value_texts != nullptr && i < axis.indexed_value_text_count) {
        const TextSpec* only = axis.value_texts[i];
        if (only == nullptr) return -1;
        const int n = only->length < 40 ? only->length : 40;
        if (n > 0 && only->text != nullptr) std::memcpy(field, only->text, static_cast<std::size_t>(n));
        return n > 0 ? n : 0;
    }
    if (first == nullptr) return -1;
    int length = 0;
    for (const TextSpec* piece = first; piece != nullptr && length < 40; piece = piece->next) {
        const int n = piece->length < 40 - length ? piece->length : 40 - length;
        if (n > 0 && piece->text != nullptr) std::memcpy(field + length, piece->text, static_cast<std::size_t>(n));
        if (n > 0) length += n;
    }
    return length;
}

int value_text(ValueText& t, TextSpec* spec, int i, double v, char* field)
{
    std::memset(field, ' ', 40);
    field[40] = '\0';
    const AxisStyle& s = *t.style;
    if (i < s.tick_text_count && s.tick_texts != nullptr && s.tick_texts[i] != nullptr) {
        int length = s.tick_text_lengths ? s.tick_text_lengths[i] : static_cast<int>(std::strlen(s.tick_texts[i]));
        if (length > 40) length = 40;
        if (length < 0) length = 0;
        std::memcpy(field, s.tick_texts[i], static_cast<std::size_t>(length));
        return length;
    }
    if (t.axis != nullptr) {
        const int length = definition_text(*t.axis, i, field);
        if (length >= 0) return length;
    }
    if (t.use_format && t.format != nullptr) {
        const VariableInfo* f = t.format;
        xfxpn(v, f->format_width >= 1 ? f->format_width : 12, f->format_decimals, f->format_word, field);
        const int width = f->format_width >= 1 && f->format_width <= 40 ? f->format_width : 12;
        int length = width;
        const char* start = skip_blanks(field, &length);
        std::memmove(field, start, static_cast<std::size_t>(length));
        std::memset(field + length, ' ', static_cast<std::size_t>(40 - length));
        return trimmed_length(field, length);
    }
    if (t.percents) {
        const PlotRequest* r = t.context->current_request;
        const CellBlock* key = key_block_of(t.context, r);
        const int code = key && key->curves ? key->curves[key->current_curve].code : -1;
        if (code >= 0 && code <= 8) {
            const double p = distribution_members[static_cast<std::size_t>(code)].p(key->curves[key->current_curve].parameters, v);
            char small[8];
            std::memset(small, ' ', sizeof small);
            const int length = number_text(p, small, -4, 99);
            std::memcpy(field, small, static_cast<std::size_t>(length > 4 ? 4 : length));
            return length > 4 ? 4 : length;
        }
    }
    char label[widest_tick_label];
    int decimals = 0;
    int format_decimals = t.decimals;
    const int chars = t.chars < 10 ? 10 : t.chars > widest_tick_label ? widest_tick_label : t.chars;
    const int trim = t.trim == 2 ? 2 : 1;
    int length = tick_label(label, v, &decimals, &format_decimals, trim, chars);
    // E notation hands back the decimals it needs as a negative count: once more with them
    if (format_decimals < 0) length = tick_label(label, v, &decimals, &format_decimals, trim, chars);
    if (length < 0) length = 0;
    if (length > chars) length = chars;
    int trimmed = length;
    const char* start = skip_blanks(label, &trimmed);
    trimmed = trimmed_length(start, trimmed);
    std::memcpy(field, start, static_cast<std::size_t>(trimmed));
    (void)spec;
    return trimmed;
}

// A single histogram whose data are one value lying off its bin's midpoint (one
// observation in a bin centred on a limit): the axis names that bin by its two ends, as the
// statistical graph does, so that no value inside it (a target) reads as the data's own.
bool single_bin_ends(ProcedureContext* context, const PlotRequest* r, double ends[2])
{
    const CellBlock* key = key_block_of(context, r);
    if (r->kind != plot_histogram || r->endpoints || key == nullptr) return false;
    if (r->class_descriptor != nullptr && r->class_descriptor->variable_count > 0) return false;
    const double v = key->data_minimum, w = key->bin_width;
    if (is_missing(v) || !(v == key->data_maximum) || !std::isfinite(v) || !(w > 0) || !std::isfinite(w)) return false;
    const double middle = key->first_bin_point + std::round((v - key->first_bin_point) / w) * w;
    if (std::fabs(middle - v) <= 1e-6 * w) return false;
    ends[0] = middle - w / 2;
    ends[1] = middle + w / 2;
    return std::isfinite(ends[0]) && std::isfinite(ends[1]);
}

}  // namespace

PageEdges::PageEdges(const GraphDest* gd)
{
    const double* page = gd->page_area;  // left, bottom, right, top
    left = page != nullptr ? std::fmax(page[0], 0.0) : 0;
    right = page != nullptr && page[2] > left ? std::fmin(page[2], 100.0) : 100;
}

bool values_need_second_row(ProcedureContext* context, const PanelLayout& l)
{
    const PlotRequest* r = context->current_request;
    const bool linear = r->kind != plot_probability || r->rotate;  // a percent axis has its own texts
    if (!linear || r->columns <= 1 || l.hardware_text) return false;
    double spacing = 0, first = l.frame_left;
    if (r->kind == plot_histogram) {
        spacing = l.bar_width + l.bar_spacing;
        if (!r->endpoints) first += l.bar_width / 2;
    } else {
        AxisRange range{};
        if (!axis_range(context, true, &range) || !usable(1, range)) return false;
        spacing = range.unit * l.frame_width / (range.maximum - range.minimum);
    }
    const double w = l.widest_horizontal_label;
    if (!(spacing > 0) || !std::isfinite(spacing) || !(w > 0)) return false;
    const double x_start = l.frame_left - l.horizontal_left_extent;
    const double x_end = l.frame_left + l.frame_width + l.horizontal_right_extent;
    const double overhang = x_start - (first - w / 2);
    const double reach = std::fmin(x_end + l.horizontal_gap - overhang - 0.5 - w / 2, l.frame_left + l.frame_width + tick_reach);
    const double farthest = std::floor((reach - first) / spacing + position_tolerance);
    return !(farthest >= 1 && farthest * spacing >= l.cell_width / 2 + w);
}

bool covered_by_inset(const ProcedureContext* context, double x0, double y0, double x1, double y1)
{
    if (context == nullptr) return false;
    for (const InsetBox* box = context->insets; box != nullptr; box = box->next) {
        // (a box across its cell's edge is drawn only where it keeps within the cells' plot
        // areas, clear of every axis value)
        if (!box->drawable || inset::margin_position(box) || box->late != 0) continue;
        const bool shadow = box->shadow_offset > 0 || box->shadow_given;
        const double right = shadow ? std::fmax(box->right, box->shadow_x) : box->right;
        const double bottom = shadow ? std::fmin(box->bottom, box->shadow_y) : box->bottom;
        if (x0 < right && box->left < x1 && y0 < box->top && bottom < y1) return true;
    }
    return false;
}

void unigax(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr) return;
    set_line_width(gd, gd->panel.horizontal.line_width);
    if (r->inborder) inborder_frame(gd);
    unilinx(context, r->kind == plot_histogram || r->kind == plot_cdf ? 1 : 0);
    uniliny(context, 0);
}

void unilinx(ProcedureContext* context, int use_format)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr) return;
    const PanelLayout& l = gd->layout;
    const AxisDefinition& axis = gd->horizontal;
    const AxisStyle& style = gd->panel.horizontal;
    const double x_start = l.frame_left - l.horizontal_left_extent;
    const double y = l.frame_bottom - l.vertical_below_extent;
    const double x_end = frame_right(gd) + l.horizontal_right_extent;
    const int axis_type = line_type_of(axis.line_type);

    set_line_width(gd, style.line_width);
    if (axis.line_colour_number >= 0) ggdraw(0, x_start, y, x_end, y, axis_type, axis.line_colour_number);
    if (!gd->layout.last_row) return;

    AxisRange range{};
    if (!axis_range(context, true, &range)) return;
    double spacing = 0, first = l.frame_left;
    if (r->kind == plot_histogram) {
        spacing = gd->layout.bar_width + gd->layout.bar_spacing;
        if (!r->endpoints) first += gd->layout.bar_width / 2;
    } else {
        spacing = range.unit * l.frame_width / (range.maximum - range.minimum);
    }
    if (!usable(spacing, range)) {
        unusable_spacing(gd, "horizontal");
        return;
    }
    double ends[2] = {0, 0};
    const bool by_ends = single_bin_ends(context, r, ends);
    const double limit = frame_right(gd) + tick_reach;
    const double room = l.hardware_text ? l.cell_width : l.cell_width / 2;
    int skip = static_cast<int>(std::ceil((room + gd->layout.widest_horizontal_label) / spacing - (1 + position_tolerance)));
    if (skip < 0) skip = 0;
    // at most about fifteen ticks and values along the axis, however many bins it has; the
    // bins between them get a tick of their own only while they stay few (no solid comb)
    const double positions = std::floor((limit - first) / spacing + position_tolerance) + 1;
    if (positions > most_ticks) skip = std::max(skip, static_cast<int>(std::ceil(positions / most_ticks)) - 1);
    // a narrow panel of a row keeps two labels at least: the first tick's and the farthest
    // one whose label stays in the panel clear of the first (fewer ticks, not one label)
    if (r->columns > 1 && !by_ends) {
        const double half = gd->layout.widest_horizontal_label / 2;
        const double overhang = x_start - (first - half);
        const double reach = std::fmin(x_end + l.horizontal_gap - overhang - 0.5 - half, limit);
        const double farthest = std::floor((reach - first) / spacing + position_tolerance);
        if (farthest >= 1 && farthest < skip + 1 && farthest * spacing >= room + gd->layout.widest_horizontal_label)
            skip = static_cast<int>(farthest) - 1;
    }
    // too narrow even so: the second value, the farthest tick's that stays in the panel,
    // goes on a row of its own below the first
    const bool two_rows = l.horizontal_value_rows >= 2 && r->columns > 1 && !by_ends;
    if (two_rows) {
        const double half = gd->layout.widest_horizontal_label / 2;
        const double farthest = std::floor((std::fmin(x_end + l.horizontal_gap / 2 - half, limit) - first) / spacing + position_tolerance);
        if (farthest >= 1) skip = static_cast<int>(farthest) - 1;
    }
    const bool between_ticks = positions <= 2 * most_ticks;
    const int count = minor_count(r, slot_hminor, style);
    const double minor_spacing = spacing / (count + 1);
    const double major_length = axis.major_tick > 0 ? axis.major_tick : 0;
    const double minor_length = axis.minor_tick > 0 ? axis.minor_tick : 0;

    for (long k = 0; by_ends && k < 2; ++k) {
        const double x = ends[k] * l.x_scale + l.x_offset;
        set_line_width(gd, style.major_width);
        if (!style.major_suppressed && axis.tick_colour_number >= 0) ggdraw(0, x, y, x, y - major_length, 1, axis.tick_colour_number);
    }
    for (long k = 0; !by_ends; ++k) {
        const double x = first + static_cast<double>(k) * spacing;
        if (!(x <= limit)) break;
        const bool major = skip == 0 || k % (skip + 1) == 0;
        if (major) {
            set_line_width(gd, style.major_width);
            if (!style.major_suppressed && axis.tick_colour_number >= 0) ggdraw(0, x, y, x, y - major_length, 1, axis.tick_colour_number);
            if (skip == 0 && !style.minor_suppressed && count > 0 && x + spacing <= limit && axis.minor_tick_colour_number >= 0) {
                set_line_width(gd, style.minor_width);
                for (int j = 1; j <= count; ++j) {
                    const double xm = x + j * minor_spacing;
                    ggdraw(0, xm, y, xm, y - minor_length, 1, axis.minor_tick_colour_number);
                }
                set_line_width(gd, style.major_width);
            }
        } else if (between_ticks && !style.minor_suppressed && axis.minor_tick_colour_number >= 0) {
            set_line_width(gd, style.minor_width);
            ggdraw(0, x, y, x, y - minor_length, 1, axis.minor_tick_colour_number);
            set_line_width(gd, style.major_width);
        }
        if (k > 1000000) break;
    }

    if (style.values_suppressed) return;
    TextSpec spec = text_record(gd, style.value_font, l.value_height,
                                axis.value_colour_number >= 0 ? axis.value_colour_number : gd->colours.value_text, text_centre);
    double angle[2] = {0, 0};
    double baseline = 0;
    if (style.value_orientation == 2) {
        ggstxfm(style.value_angle, 0, angle);
        spec.angle = angle;
        if (style.value_angle > 0) spec.justification = text_end;
        if (style.value_angle < 0) spec.justification = text_start;
        baseline = y - (major_length + l.horizontal_labels_distance);
    } else {
        baseline = y - (major_length + l.horizontal_labels_distance + l.value_height);
        if (l.hardware_text) baseline = ggcell(0, baseline, axis_vertical, 0);
    }

    const bool rotated = r->rotate != 0;
    ValueText t{context,
                gd,
                &axis,
                &style,
                use_format != 0,
                nullptr,
                r->percentile_scale != 0 && !rotated,
                l.horizontal_decimals,
                l.horizontal_label_chars,
                l.horizontal_label_trim};
    const bool weibull_logs = (r->kind == plot_qq || r->kind == plot_probability) && r->distributions && key_block_of(context, r) &&
                              key_block_of(context, r)->curves && key_block_of(context, r)->curves[0].code == code_weibull_two;
    if (t.use_format && (weibull_logs || !variable_format(context, &t.format))) t.format = nullptr;
    double tolerance = std::fmax(std::fabs(range.minimum), std::fabs(range.maximum)) * horizontal_zero_share;

    // an upright label that would run past the page's edge moves in, unless it then comes
    // within a quarter of its height of the label before it on its row: then it is left out
    PageEdges edges(gd);
    const double gap = 0.25 * l.value_height * l.aspect;
    double last_right[2] = {-largest_double, -largest_double};
    const auto inside = [&](double* at, double half, int row) {
        if (style.value_orientation == 2) return true;
        const double moved = std::fmax(std::fmin(*at, edges.right - half), edges.left + half);
        if (moved != *at && (moved - half < last_right[row] + gap || moved + half > edges.right + tick_reach)) return false;
        *at = moved;
        last_right[row] = moved + half;
        return true;
    };
    // on two rows, a panel's value and the same value of the panel beside it lie one panel
    // apart; where a value is wider than that, every second (third ...) panel writes it, and
    // the panels between write the other row's value, so no two values on a row touch
    const double panel_stride = l.horizontal_left_extent + l.frame_width + l.horizontal_right_extent + l.horizontal_gap;
    const int column = l.current_column > 0 ? l.current_column - 1 : 0;
    const auto clear_of_neighbours = [&](double half, int row) {
        if (!two_rows || !(panel_stride > 0)) return true;
        const double needed = 2 * half + 0.5;
        if (needed <= panel_stride) return true;
        const double panels = std::ceil(needed / panel_stride);
        const int every = panels < 1000 ? static_cast<int>(panels) : 1000;
        return column % every == row;
    };
    // an upright value's box from its baseline up (a turned one runs down from it)
    const auto value_covered = [&](double at, double half, double at_baseline) {
        if (style.value_orientation == 2) return false;
        return covered_by_inset(context, at - half, at_baseline, at + half, at_baseline + l.value_height);
    };
    char field[41];
    if (by_ends) {
        t.decimals = 99;  // the ends need their own decimals, not the midpoints'
        for (int k = 0; k < 2; ++k) {
            const double shown = std::fabs(ends[k]) <= tolerance ? 0.0 : ends[k];
            // an index past every given tick text: the ends are written as numbers
            const int length = value_text(t, &spec, std::numeric_limits<int>::max(), shown, field);
            double at = ends[k] * l.x_scale + l.x_offset;
            const double half = text_width(&spec, field, length) / 2;
            if (inside(&at, half, 0) && !value_covered(at, half, baseline)) draw_text(&spec, field, length, at, baseline);
        }
        return;
    }
    double v = range.minimum;
    double x = first;
    double overhang = 0;
    for (int i = 0, drawn = 0; x <= limit; i += skip + 1, ++drawn) {
        const double shown = std::fabs(v) <= tolerance ? 0.0 : v;
        const int length = value_text(t, &spec, i, shown, field);
        const double half = text_width(&spec, field, length) / 2;
        if (two_rows && drawn >= 2) break;
        if (r->columns > 1 && !two_rows) {
            if (i == 0) overhang = x_start - (x - half);
            if (x_end + l.horizontal_gap - overhang - 0.5 < x + half) break;
        }
        const int row = two_rows && drawn % 2 == 1 ? 1 : 0;
        double at = x;
        const double row_baseline = l.hardware_text ? baseline : baseline - (row == 1 ? second_value_row(l) : 0);
        if (inside(&at, half, row) && clear_of_neighbours(half, row) && !value_covered(at, half, row_baseline))
            draw_text(&spec, field, length, at, row_baseline);
        x += (skip + 1) * spacing;
        v += (skip + 1) * range.unit;
        if (i > 1000000) break;
    }
}

void uniliny(ProcedureContext* context, int use_format)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr) return;
    const PanelLayout& l = gd->layout;
    const AxisDefinition& axis = gd->vertical;
    const AxisStyle& style = gd->panel.vertical;
    const double x = l.frame_left - l.horizontal_left_extent;
    const double y_start = l.frame_bottom - l.vertical_below_extent;
    const double top = frame_top(gd) + l.vertical_above_extent;
    const double major_length = axis.major_tick > 0 ? axis.major_tick : 0;
    const double minor_length = axis.minor_tick > 0 ? axis.minor_tick : 0;

    const bool ticks = gd->layout.first_column && !request_flag(r, flag_novtick);
    AxisRange range{};
    if (ticks && axis_range(context, false, &range)) {
        const double spacing = range.unit * l.frame_height / (range.maximum - range.minimum);
        if (!usable(spacing, range)) {
            unusable_spacing(gd, "vertical");
        } else {
            const double limit = frame_top(gd) + tick_reach;
            const int count = minor_count(r, slot_vminor, style);
            const double minor_spacing = spacing / (count + 1);
            for (long k = 0; k <= 1000000; ++k) {
                const double y = l.frame_bottom + static_cast<double>(k) * spacing;
                if (!(y <= limit)) break;
                set_line_width(gd, style.major_width);
                if (!style.major_suppressed && axis.tick_colour_number >= 0)
                    ggdraw(0, x, y, x - major_length, y, 1, axis.tick_colour_number);
                if (!style.minor_suppressed && count > 0 && y + spacing <= limit && axis.minor_tick_colour_number >= 0) {
                    set_line_width(gd, style.minor_width);
                    for (int j = 1; j <= count; ++j) {
                        const double ym = y + j * minor_spacing;
                        ggdraw(0, x, ym, x - minor_length, ym, 1, axis.minor_tick_colour_number);
                    }
                }
            }
            if (!style.values_suppressed) {
                const double h = l.value_height;
                int skip = l.hardware_text ? 0 : static_cast<int>(std::ceil((h + 0.05 * h) / spacing - (1 + position_tolerance)));
                if (skip < 0) skip = 0;
                TextSpec spec = text_record(gd, style.value_font, h,
                                            axis.value_colour_number >= 0 ? axis.value_colour_number : gd->colours.value_text, text_end);
                double tx = x - (major_length + l.vertical_labels_distance);
                if (l.hardware_text) tx = ggcell(0, tx, axis_horizontal, 1);
                ValueText t{context,
                            gd,
                            &axis,
                            &style,
                            use_format != 0,
                            nullptr,
                            r->percentile_scale != 0 && r->rotate != 0,
                            l.vertical_decimals,
                            l.vertical_label_chars,
                            l.vertical_label_trim};
                if (t.use_format && !variable_format(context, &t.format)) t.format = nullptr;
                const double tolerance = std::fabs(range.maximum) * vertical_zero_share;
                char field[41];
                double v = range.minimum;
                double y = l.frame_bottom;
                for (int i = 0; y <= limit && i <= 1000000; i += skip + 1) {
                    const double shown = std::fabs(v) <= tolerance ? 0.0 : v;
                    const int length = value_text(t, &spec, i, shown, field);
                    const double ty = l.hardware_text ? ggcell(0, y, axis_vertical, 0) : y - h / 2;
                    if (!covered_by_inset(context, tx - text_width(&spec, field, length), ty, tx, ty + h))
                        draw_text(&spec, field, length, tx, ty);
                    y += (skip + 1) * spacing;
                    v += (skip + 1) * range.unit;
                }
            }
        }
    }

    // the frame's right and top sides, then the axis line itself
    const int frame_colour = gd->horizontal.line_colour_number;
    const int frame_type = line_type_of(gd->horizontal.line_type);
    if (!r->noframe && frame_colour >= 0) {
        const double right = frame_right(gd) + l.horizontal_right_extent;
        const double low = std::fmin(l.frame_bottom - l.vertical_below_extent, y_start);
        ggdraw(0, right, low, right, top, frame_type, frame_colour);
        const double left = std::fmin(x, l.frame_left - l.horizontal_left_extent);
        ggdraw(0, left, top, right, top, frame_type, frame_colour);
    }
    set_line_width(gd, style.line_width);
    if (axis.line_colour_number >= 0) ggdraw(0, x, y_start, x, top, line_type_of(axis.line_type), axis.line_colour_number);
    if ((gd->layout.first_column && !gd->layout.vertical_label_suppressed) && !r->novlabel && !style.label_suppressed) unigvlb(context);
    set_line_width(gd, 1);
}

}  // namespace qel
