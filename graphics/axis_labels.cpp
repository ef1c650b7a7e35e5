// The texts of the two axis labels and their drawing, and the reference lines of a panel:
// HREF= and VREF= lines with their labels, and the specification-limit lines of CDF plots.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/element_tools.h"
#include "host/machine.h"
#include "records/cells.h"
#include "records/curves.h"
#include "records/legendnum.h"

namespace qel {

namespace {

// The characters of a UTF-8 text (its bytes that start one).
int characters(const char* text, int length)
{
    // A byte of the form 10xxxxxx continues a character and is skipped, so the two bytes C3 A9
    // count as one character. Stacked labels are measured and cut by this count, not by bytes.
    int count = 0;
    for (int i = 0; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
    return count;
}

// The first `room - 1` characters of `text` and an ellipsis, written into `buffer`
// (fitted_label_capacity bytes); its length in bytes.
int cut_with_ellipsis(const char* text, int length, int room, char* buffer)
{
    // The ellipsis is one character of three bytes. Only those three are copied, without the
    // terminating zero, so callers must use the returned length with the buffer.
    static constexpr char ellipsis[] = "\xE2\x80\xA6";
    // Three bytes stay reserved for the ellipsis, whatever the length of the text.
    const int cap = fitted_label_capacity - 3;
    int end = 0, kept = 0;
    // Each pass takes a whole character, so a cut never splits one that is well formed. With room
    // 5 the loop stops after four characters and the ellipsis is the fifth; with room 1 or less no
    // character is kept and the ellipsis stands alone.
    while (end < length && end < cap) {
        int next = end + 1;
        while (next < length && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        if (kept + 1 >= room || next > cap) break;
        end = next;
        ++kept;
    }
    std::memcpy(buffer, text, static_cast<std::size_t>(end));
    std::memcpy(buffer + end, ellipsis, 3);
    return end + 3;
}

// The size in bytes of the label buffers, ending zero included: a label holds at most 260 bytes.
// Every buffer handed to unihlab, univlab or definition_label must be this large.
constexpr int label_capacity = 261;
constexpr int flag_turnvlabels = 30;
constexpr int flag_novtick = 57;
constexpr int slot_vaxislabel = 159;
constexpr int slot_pctlaxis_label = 65;
constexpr int slot_hreflabpos = 53;
constexpr int slot_vreflabpos = 52;
constexpr int axis_horizontal = 1;
constexpr int axis_vertical = 2;
// a position no axis range holds
constexpr double missing_position = -largest_double;

// The analysis variable's label when it has one, else its name.
MessageText variable_label(ProcedureContext* context, bool* has_label)
{
    *has_label = false;
    // Any lookup that fails on the way, or a label of length zero, ends in the variable's name.
    // has_label tells callers which of the two they got, because only a label can later be
    // exchanged for the shorter name.
    if (context->input != nullptr && context->variable_numbers != nullptr) {
        VariableInfo* info = nullptr;
        const int number = context->variable_numbers[binning_variable(context)];
        if (number > 0 && xvname(context->input, number, &info) == 0 && info != nullptr && info->label_length > 0) {
            *has_label = true;
            return {info->label, info->label_length};
        }
    }
    return variable_name_of(context);
}

int copy_text(char* text, MessageText t)
{
    // The limit counts bytes and leaves one for the ending zero; a negative length gives an empty
    // text.
    int n = t.length < label_capacity - 1 ? t.length : label_capacity - 1;
    if (n < 0) n = 0;
    std::memcpy(text, t.text, static_cast<std::size_t>(n));
    text[n] = '\0';
    return n;
}

// The current curve of the current variable in the key cell, when there is one.
const CurveRecord* plot_curve(ProcedureContext* context)
{
    const CellBlock* key = key_block_of(context, context->current_request);
    if (key == nullptr || key->curves == nullptr || key->curve_count <= 0) return nullptr;
    // A current curve outside the list falls back to the first curve, so the index is valid once
    // the list is known not to be empty.
    const int i = key->current_curve >= 0 && key->current_curve < key->curve_count ? key->current_curve : 0;
    return &key->curves[i];
}

int plot_code(ProcedureContext* context)
{
    // Without a curve a CDF plot has no distribution (-1), while the other plots are treated as
    // normal, which is how a plain Q-Q plot gets its normal quantile label.
    const CurveRecord* c = plot_curve(context);
    if (c != nullptr) return c->code;
    return context->current_request->kind == plot_cdf ? -1 : code_normal;
}

// The LABEL= texts of a stored axis definition (its lines one after the other, a blank
// between lines) and their height and font, when given; -1 without label texts.
int definition_label(const AxisDefinition& axis, char* text, TextSpec* spec)
{
    // -1 and 0 mean different things to the callers: -1 makes them generate a label, while 0 is a
    // label that was given but is empty, and then none is drawn.
    if (!axis.label_has_text || axis.label_lines == nullptr) return -1;
    int length = 0;
    for (const AxisTextLine* line = axis.label_lines; line != nullptr; line = line->next) {
        // The blank is written only when some text precedes it, so empty leading lines add
        // nothing.
        if (length > 0 && length < label_capacity - 1) text[length++] = ' ';
        for (const TextSpec* piece = line->first_text; piece != nullptr; piece = piece->next) {
            // A piece is cut to what is left of the buffer, keeping one byte for the ending zero.
            // Once the buffer is full n is 0 and further pieces are passed over.
            const int n = piece->length < label_capacity - 1 - length ? piece->length : label_capacity - 1 - length;
            if (n > 0 && piece->text != nullptr) std::memcpy(text + length, piece->text, static_cast<std::size_t>(n));
            if (n > 0) length += n;
        }
    }
    text[length] = '\0';
    // Only the first piece of the first line sets height and font, for the whole label. What it
    // does not give keeps the value the caller put into spec, so spec must be filled before this
    // call.
    const TextSpec* first = axis.label_lines->first_text;
    if (first != nullptr && first->height_given && first->height > 0) spec->height = first->height;
    if (first != nullptr && first->font_given && !blank_name(first->font)) std::memcpy(spec->font, first->font, 8);
    return length;
}

bool has_classes(const PlotRequest* r) { return r->class_descriptor != nullptr && r->class_descriptor->variable_count > 0; }

// The Q-Q and probability plot label: the quantile or percent message of the code.
int distribution_label(ProcedureContext* context, char* text, bool percents)
{
    const CurveRecord* c = plot_curve(context);
    const bool with = c != nullptr && c->ready;
    // shape parameters as the histogram legend writes them
    ShownNumber shown[4] = {};
    // Without a ready curve the four texts stay empty, and the cases below then choose messages
    // that take no numbers.
    if (with) stat_legend_texts(*c, false, shown);
    MessageText p[4] = {shown[0].message(), shown[1].message(), shown[2].message(), shown[3].message()};
    const int code = plot_code(context);
    namespace q = msg::capability;
    namespace k = msg::capab;
    // the message of percents or of quantiles, with the numbers given
    const auto label = [&](auto percent, auto quantile, auto... numbers) {
        // Both messages of a pair take the same numbers, so a case lists them once and percents
        // picks the wording.
        return message_text(text, label_capacity, msg::either(percents, percent, quantile), numbers...);
    };
    switch (code) {
    case code_normal: return label(q::normal_percentiles, q::normal_quantiles);
    case code_lognormal:
        // Index 2 holds the first shape parameter and index 3 the second; 0 and 1 hold threshold
        // and scale, which these labels leave out except for the two-parameter Weibull case.
        return with ? label(q::lognormal_percentiles_sigma, q::lognormal_quantiles_sigma, p[2])
                    : label(k::lognormal_percentiles, k::lognormal_quantiles);
    case code_exponential: return label(q::exponential_percentiles, q::exponential_quantiles);
    case code_weibull:
        return with ? label(q::weibull_percentiles_shape, q::weibull_quantiles_shape, p[2])
                    : label(k::weibull_percentiles, k::weibull_quantiles);
    case code_gamma:
        return with ? label(q::gamma_percentiles_shape, q::gamma_quantiles_shape, p[2]) : label(k::gamma_percentiles, k::gamma_quantiles);
    case code_beta:
        return with ? label(q::beta_percentiles_alpha_beta, q::beta_quantiles_alpha_beta, p[2], p[3])
                    : label(k::beta_percentiles, k::beta_quantiles);
    case code_johnson_sb:
        return with ? label(q::johnson_sb_percentiles_delta, q::johnson_sb_quantiles_delta, p[2], p[3])
                    : label(q::johnson_sb_percentiles, q::johnson_sb_quantiles);
    case code_johnson_su:
        return with ? label(q::johnson_su_percentiles_delta, q::johnson_su_quantiles_delta, p[2], p[3])
                    : label(q::johnson_su_percentiles, q::johnson_su_quantiles);
    case code_weibull_two:
        // a missing shape is not 0: it keeps the message with the parameter
        if (with && c->parameters[0] != 0) return label(q::weibull_percentiles_threshold, q::weibull_quantiles_threshold, p[0]);
        return label(q::weibull_percentiles, q::weibull_quantiles);
    // A code without a case, such as the -1 of a CDF plot, gives an empty label.
    default: text[0] = '\0'; return 0;
    }
}

int pp_label(ProcedureContext* context, char* text)
{
    const CurveRecord* c = plot_curve(context);
    const int code = plot_code(context);
    // With class variables the numbers are left out: plot_curve reads the key cell only, and its
    // parameters would not describe the other panels.
    const bool with = c != nullptr && c->ready && !has_classes(context->current_request);
    // This test must come before the message is chosen, because the code serves as an offset from
    // the first message of a run.
    if (code < code_normal || code > code_johnson_su) {
        text[0] = '\0';
        return 0;
    }
    // The messages without numbers follow one another in the order of the codes, so code_normal
    // gives offset 0 and the next code offset 1.
    if (!with) return message_text(text, label_capacity, msg::after(msg::capability::normal_distribution_1050, code - code_normal));
    ShownNumber shown[4];
    stat_legend_texts(*c, false, shown);
    MessageText p[4] = {shown[0].message(), shown[1].message(), shown[2].message(), shown[3].message()};
    switch (code) {
    case code_normal: return message_text(text, label_capacity, msg::capability::normal_mu_sigma, p[0], p[1]);
    // The numbers are passed in the order the message names them, not in index order: here
    // threshold, shape, scale, hence 0, 2, 1. The Weibull and gamma cases do the same.
    case code_lognormal: return message_text(text, label_capacity, msg::capability::lognormal_theta_sigma_zeta, p[0], p[2], p[1]);
    case code_exponential: return message_text(text, label_capacity, msg::capability::exponential_theta_sigma, p[0], p[1]);
    case code_weibull: return message_text(text, label_capacity, msg::capability::weibull_theta_c_sigma, p[0], p[2], p[1]);
    case code_gamma: return message_text(text, label_capacity, msg::capability::gamma_theta_alpha_sigma, p[0], p[2], p[1]);
    case code_beta: return message_text(text, label_capacity, msg::capability::beta_theta_sigma_alpha, p[0], p[1], p[2], p[3]);
    case code_johnson_sb: return message_text(text, label_capacity, msg::capability::johnson_sb_theta_sigma, p[0], p[1], p[2], p[3]);
    default: return message_text(text, label_capacity, msg::capability::johnson_su_theta_sigma, p[0], p[1], p[2], p[3]);
    }
}

void name_replaces_label(ProcedureContext* context, GraphDest* gd, MessageText label, MessageText name)
{
    // Both axis labels may call this for one graph; the shared mark keeps the note from being
    // written again while it is set.
    if (gd->panel.name_noted) return;
    gd->panel.name_noted = 1;
    xpmlog(msg::cells::axis_label_characters_does, static_cast<int>(label.length), label, static_cast<int>(name.length), name);
    (void)context;
}

// The first counted cell of the grouping: out-of-range notes are written for it only.
bool first_cell(const PlotRequest* r, const ClassCell* cell)
{
    const ClassCell* first = nullptr;
    for_each_cell(r->class_descriptor, [&](ClassCell* c) {
        if (first == nullptr) first = c;
    });
    // Without any counted cell the answer is true, so a plot without grouping still gets its
    // notes.
    return first == nullptr || first == cell;
}

bool panel_has_data(ProcedureContext* context, ClassCell* cell)
{
    // The cell is tested first because the lookups after it need one. A panel counts as having
    // data only when it has a block for the current request and a work record with at least
    // empty_count observations.
    if (cell == nullptr || block_of(context, context->current_request, cell) == nullptr) return false;
    const VariableWorkRecord* record = record_of(context, cell);
    return record != nullptr && record->n >= empty_count;
}

// Vertical reference lines end this much lower, so that they stay out of the strip at the top; a
// negative height counts as none.
double strip_of(const GraphDest* gd) { return gd->panel.strip_height > 0 ? gd->panel.strip_height : 0; }

}  // namespace

int unihlab(ProcedureContext* context, char* text)
{
    // The result is the label of the unrotated horizontal axis. For a rotated plot unighlb and
    // unigvlb exchange this function and univlab, so neither looks at the rotation to pick its
    // text by plot kind.
    PlotRequest* r = context->current_request;
    text[0] = '\0';
    switch (r->kind) {
    case plot_histogram:
    case plot_cdf: {
        bool has_label = false;
        return copy_text(text, variable_label(context, &has_label));
    }
    // A Q-Q plot speaks of percents only when a percentile scale was asked for; a probability plot
    // always does.
    case plot_qq: return distribution_label(context, text, r->percentile_scale != 0);
    case plot_probability: return distribution_label(context, text, true);
    case plot_pp: return pp_label(context, text);
    }
    return 0;
}

int univlab(ProcedureContext* context, char* text)
{
    PlotRequest* r = context->current_request;
    text[0] = '\0';
    int length = 0;
    const char* given_label = request_text(r, slot_vaxislabel, &length);
    // This shortcut applies to statistical graphics only. unigvlb reads the same slot itself
    // before it asks for a generated label.
    if (context->statistical_graphics && given_label != nullptr && !r->rotate) {
        return copy_text(text, {given_label, length});
    }
    switch (r->kind) {
    case plot_qq:
    case plot_probability: {
        bool has_label = false;
        const MessageText label = variable_label(context, &has_label);
        // The two-parameter Weibull plot has a logarithmic vertical axis, so its label is the log
        // message wrapped around the variable's label or name. The log note is written only when a
        // real label is used.
        if (plot_code(context) != code_weibull_two) return copy_text(text, label);
        if (has_label) xpmlog(msg::capability::vertical_axis_two_parameter, label);
        return message_text(text, label_capacity, msg::capability::log_of, label);
    }
    case plot_pp: return message_text(text, label_capacity, msg::capability::cumulative_distribution, variable_name_of(context));
    case plot_histogram: {
        static constexpr MessageNumber<308> titles[3] = {msg::capability::percent, msg::capability::count, msg::capability::proportion};
        // vertical_scale indexes the three titles, so any other value must leave here with an
        // empty label.
        if (r->vertical_scale < 0 || r->vertical_scale > 2) return 0;
        return message_text(text, label_capacity, titles[r->vertical_scale]);
    }
    case plot_cdf: {
        static constexpr MessageNumber<308> titles[3] = {msg::capability::cumulative_percent, msg::capability::cumulative_count,
                                                         msg::capability::cumulative_proportion};
        if (r->vertical_scale < 0 || r->vertical_scale > 2) return 0;
        return message_text(text, label_capacity, titles[r->vertical_scale]);
    }
    }
    return 0;
}

void unighlb(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr) return;
    const PanelLayout& l = gd->layout;
    const PanelDraw& pd = gd->panel;
    // the label spans the panel columns of the graph that the page draws, under the lowest
    // row it draws (a short last page ends in an upper row, a page of a cell matrix may
    // leave a row or column empty)
    const int columns = has_classes(r) && r->columns > 1 ? r->columns : 1;
    // When no drawn column has been recorded, the label spans all columns and the current row is
    // used instead.
    const bool drawn = l.drawn_last_column >= l.drawn_first_column;
    const int first = drawn ? std::clamp(l.drawn_first_column, 0, columns - 1) : 0;
    // With 4 columns of which 1 to 2 are drawn, first is 1 and n is 2. The clamps keep at least
    // one column and never reach past the last one.
    const int n = drawn ? std::clamp(l.drawn_last_column - first + 1, 1, columns - first) : columns;
    const double panel = l.horizontal_left_extent + l.frame_width + l.horizontal_right_extent;
    // There is one gap fewer than there are panels. With panels 20 wide, gaps of 2, first 1 and n
    // 2, the width is 42, the left edge lies 22 right of the origin and the centre 43.
    const double width = n * panel + (n - 1) * l.horizontal_gap;
    const double left = l.first_horizontal_origin_x + first * (panel + l.horizontal_gap);
    // The distance from one row of panels to the same point of the next; the percentile label
    // further down uses it too.
    const double stride = l.vertical_gap + l.vertical_below_extent + l.frame_height + l.vertical_above_extent;
    const double centre = left + width / 2;
    const double major = gd->horizontal.major_tick > 0 ? gd->horizontal.major_tick : 0;
    const int row = drawn ? l.drawn_row : l.current_row;
    // Starting at the axis origin of the row, this goes down past the tick marks, the values and
    // the gaps, and then by the label's own height.
    double y = row * stride + l.first_horizontal_origin_y -
               (major + l.horizontal_labels_distance + l.value_height + l.label_gap_vertical + l.label_height);
    if (l.horizontal_value_rows >= 2) y -= second_value_row(l);  // under the second row of values
    if (l.hardware_text) y = ggcell(0, y, axis_vertical, 0);

    // A colour number below 0 means that none is set: first the axis definition is asked, then the
    // general label colour. If both are negative, neither label is drawn.
    const int colour = gd->horizontal.label_colour_number >= 0 ? gd->horizontal.label_colour_number : gd->colours.label_text;
    if (width > 0 && colour >= 0) {
        char text[label_capacity];
        TextSpec spec = text_record(gd, blank_name(l.label_font) ? pd.default_font : l.label_font, l.label_height, colour, text_centre);
        // This must follow text_record, because a height or font from the axis definition
        // overwrites the defaults just stored in spec.
        int length = definition_label(gd->horizontal, text, &spec);
        const bool own_label = length >= 0;
        if (!own_label) length = r->rotate ? univlab(context, text) : unihlab(context, text);
        // spec keeps a pointer to this array, so it has to live as long as spec is measured or
        // drawn with.
        double angle[2] = {0, 0};
        const AxisStyle& style = pd.horizontal;
        if (style.label_orientation == 2) {
            ggstxfm(style.label_angles[0], style.label_angles[1], angle);
            spec.angle = angle;
        }
        double measured = length > 0 ? text_width(&spec, text, length) : 0;
        const bool data_axis =
            r->kind == plot_histogram || r->kind == plot_cdf || ((r->kind == plot_qq || r->kind == plot_probability) && r->rotate);
        bool has_label = false;
        // Only a generated label may give way to the variable's name; a text from the axis
        // definition is kept and at most shrunk or cut.
        if (measured > width && data_axis && !own_label) {
            const MessageText label = variable_label(context, &has_label);
            if (has_label) {
                const MessageText name = variable_name_of(context);
                name_replaces_label(context, gd, label, name);
                length = copy_text(text, name);
                // The name is measured anew, so the shrinking below happens only when the name is
                // too wide as well.
                measured = text_width(&spec, text, length);
            }
        }
        // too long: smaller, down to a readable height, then cut with an ellipsis
        char fitted[fitted_label_capacity];
        // After fitting, the text to draw may lie in fitted instead of text, so from here on shown
        // and length belong together and both buffers must last until the drawing.
        const char* shown = text;
        if (measured > width) {
            const double before = spec.height;
            spec.text = text;
            spec.length = static_cast<std::int16_t>(length);
            // fit_label takes its text from spec and leaves the text, length and height to use
            // there. When it fails the length becomes 0 and no label is drawn.
            if (fit_label(&spec, false, width, fitted)) {
                shown = spec.text;
                length = spec.length;
            } else {
                length = 0;
            }
            // A height reduced from 4 to 3 gives 0.75 and is noted as 75 percent, with any
            // fraction dropped. A label that was only cut keeps factor 1 and gets no note.
            const double factor = spec.height / before;
            if (!gd->panel.horizontal_shrink_noted && factor < 1) {
                gd->panel.horizontal_shrink_noted = 1;
                xpmlog(msg::univariate::horizontal_axis_label_drawn, static_cast<int>(100 * factor));
            }
            measured = length > 0 ? text_width(&spec, shown, length) : 0;
        }
        // At a free angle the label may reach above its position. Measuring with an extent array
        // yields the four corners as x and y pairs, and the larger side of their bounding box
        // decides how far the label moves down: sides of 10 and 4 lower it by 5.
        if (style.label_orientation == 2 && spec.extent == nullptr) {
            float box[8] = {};
            spec.extent = box;
            spec.x = static_cast<float>(centre);
            spec.y = static_cast<float>(y);
            text_width(&spec, shown, length);
            const double dx = std::fmax(std::fmax(box[0], box[2]), std::fmax(box[4], box[6])) -
                              std::fmin(std::fmin(box[0], box[2]), std::fmin(box[4], box[6]));
            const double dy = std::fmax(std::fmax(box[1], box[3]), std::fmax(box[5], box[7])) -
                              std::fmin(std::fmin(box[1], box[3]), std::fmin(box[5], box[7]));
            y -= std::fmax(dx, dy) / 2;
            // The box ends with this block, so its address must not stay in spec for the drawing.
            spec.extent = nullptr;
        }
        double x = centre;
        if (l.hardware_text) x = ggcell(0, x, axis_horizontal, 0);
        if (length > 0) draw_text(&spec, shown, length, x, y);
    }

    // the percentile axis' label above the top axis
    int pl = 0;
    const char* pctl = request_text(r, slot_pctlaxis_label, &pl);
    if (r->percentile_axis && pctl != nullptr && pl > 0 && !r->rotate && colour >= 0) {
        const double rows = r->rows > 0 ? r->rows : 1;
        // The top of the uppermost row lies rows - 1 strides above the bottom one: with 3 rows,
        // two strides. Tick, label height and two label distances are added above that.
        double ty = l.first_horizontal_origin_y + l.vertical_below_extent + (rows - 1) * stride + l.frame_height + l.vertical_above_extent +
                    major + l.label_height + 2 * l.horizontal_labels_distance;
        if (l.hardware_text) ty = ggcell(0, ty, axis_vertical, 0);
        TextSpec spec = text_record(gd, blank_name(l.label_font) ? pd.default_font : l.label_font, l.label_height, colour, text_centre);
        draw_text(&spec, pctl, pl > label_capacity ? label_capacity : pl, centre, ty);
    }
}

void unigvlb(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr) return;
    const PanelLayout& l = gd->layout;
    const AxisStyle& style = gd->panel.vertical;
    const int colour = gd->vertical.label_colour_number >= 0 ? gd->vertical.label_colour_number : gd->colours.label_text;
    if (colour < 0) return;
    double available = l.frame_height + l.vertical_below_extent + l.vertical_above_extent;
    // Written as a negation so that a height that is not a number is refused too.
    if (!(available > 0)) return;
    const bool asked_turned = request_flag(r, flag_turnvlabels) || style.turned_labels;
    int code = style.label_orientation;
    // Orientation 0 means not given and becomes 4, stacked upright letters, when turned labels
    // were asked for, else 1, text running upwards at 90 degrees. Of the others, 2 uses the angles
    // of the style and 3 leaves the text level.
    if (code == 0) code = asked_turned ? 4 : 1;
    const bool turned = code == 4;

    char text[label_capacity];
    int length = 0;
    bool generated = false;
    TextSpec spec = text_record(gd, blank_name(l.label_font) ? gd->panel.default_font : l.label_font, l.label_height, colour,
                                turned ? text_start | text_stacked : text_start);
    // The request's own label comes first, then the axis definition, then the generated text. Only
    // the last sets generated, which allows a shorter wording below.
    const char* given_label = request_text(r, slot_vaxislabel, &length);
    if (given_label != nullptr) {
        length = copy_text(text, {given_label, length});
    } else if ((length = definition_label(gd->vertical, text, &spec)) < 0) {
        length = r->rotate ? unihlab(context, text) : univlab(context, text);
        generated = true;
    }
    if (length <= 0) return;

    double angle[2] = {0, 0};
    if (code == 1) ggstxfm(90, 0, angle);
    if (code == 2) ggstxfm(style.label_angles[0], style.label_angles[1], angle);
    if (code == 4) ggstxfm(-90, 90, angle);
    if (code == 1 || code == 2 || code == 4) spec.angle = angle;
    if (code == 4) spec.angle = nullptr;  // stacked characters stay upright

    const double aspect = l.aspect > 0 ? l.aspect : 1;
    // Measures the label along the axis in vertical units. Stacked, 5 characters of height 3 take
    // 15; level text takes one height; otherwise the horizontal width is divided by the aspect, so
    // 20 at aspect 0.5 takes 40. It reads length and spec by reference, so both must be up to date
    // before each call.
    auto along_of = [&](const char* chars) {
        if (turned) return characters(chars, length) * static_cast<double>(spec.height);
        const double w = text_width(&spec, chars, length);
        return code == 3 ? static_cast<double>(spec.height) : w / aspect;
    };
    auto along = [&](void) { return along_of(text); };
    double span = along();
    // rows of panels too short for a label each that reads apart from its neighbours'
    // (more than 60% of a row): one label for the column of rows, beside the page's lowest
    // panel (the bottom row, or the last panel of a short last page), along the rows drawn
    const int rows = has_classes(r) && r->rows > 1 ? r->rows : 1;
    if (rows > 1 && span > 0.6 * available) {
        // The other rows draw nothing here, otherwise the shared label would appear once per row.
        if (l.current_row != 0 && !l.last_row) return;
        // Rows count from 0 at the bottom. With 3 rows and a short page ending in row 1, 2 rows
        // are drawn; at 30 per panel and a gap of 4 the room becomes 2 * 34 - 4 = 64.
        const int drawn = std::clamp(rows - l.current_row, 1, rows);
        available = drawn * (available + l.vertical_gap) - l.vertical_gap;
    }
    // CDF and P-P labels go through ever shorter messages, the last without the variable's name,
    // and stop at the first that fits. The length has to be replaced before span is measured
    // again.
    if (generated && span > available) {
        if (r->kind == plot_cdf || r->kind == plot_pp) {
            const MessageText name = variable_name_of(context);
            length = message_text(text, label_capacity, msg::capability::cumulative_distribution_of, name);
            span = along();
            if (span > available) {
                length = message_text(text, label_capacity, msg::capability::cdf, name);
                span = along();
            }
            if (span > available) {
                length = message_text(text, label_capacity, msg::capability::cumulative_distribution_1465);
                span = along();
            }
        } else if (r->kind == plot_qq || r->kind == plot_probability) {
            bool has_label = false;
            const MessageText label = variable_label(context, &has_label);
            // In a rotated plot this axis carries the distribution's label, so the variable's name
            // would be the wrong text.
            if (has_label && !r->rotate) {
                const MessageText name = variable_name_of(context);
                name_replaces_label(context, gd, label, name);
                length = copy_text(text, name);
                span = along();
            }
        }
    }
    // The wordings above were tried against the full room; shrinking aims a little lower, so that
    // the label keeps clear of both ends.
    const double limit = available * (turned ? 0.96 : 0.92);
    // too long: smaller, down to a readable height, then cut with an ellipsis (stacked
    // letters are shrunk only)
    char fitted[fitted_label_capacity];
    const char* shown = text;
    if (span > limit) {
        const double before = spec.height;
        if (turned) {
            // upright letters: smaller down to the readable height, then as many as the
            // room holds there, the last one an ellipsis
            const double least = std::fmin(spec.height, readable_height());
            // With 30 letters of height 4 the span is 120; for a limit of 60 the height would be
            // 2, but a readable height of 3 stops it there. Then 20 letters fit, so 19 and an
            // ellipsis are kept. A label already below the readable height keeps its size.
            spec.height = static_cast<float>(std::fmax(spec.height * limit / span, least));
            const int room = static_cast<int>(limit / spec.height);
            if (characters(text, length) > room) {
                length = cut_with_ellipsis(text, length, room, fitted);
                shown = fitted;
            }
        } else if (code == 3) {
            // For level text span is the letter height itself, so this sets the height to the
            // limit.
            spec.height = static_cast<float>(spec.height * limit / span);
        } else {
            spec.text = text;
            spec.length = static_cast<std::int16_t>(length);
            // along_of divided the width by the aspect, so for text that is not upright at 90
            // degrees the limit is multiplied by it to get back to horizontal units. When nothing
            // readable fits, the label is left out.
            if (!fit_label(&spec, code == 1, code == 1 ? limit : limit * aspect, fitted)) return;
            shown = spec.text;
            length = spec.length;
        }
        const double factor = spec.height / before;
        if (!gd->panel.vertical_shrink_noted && factor < 1) {
            gd->panel.vertical_shrink_noted = 1;
            xpmlog(msg::univariate::vertical_axis_label_drawn, static_cast<int>(100 * factor));
        }
        // The span is only needed for centring from here on, and must belong to the new height and
        // text.
        span = std::fmin(limit, along_of(shown));
    }

    const double axis_x = l.frame_left - l.horizontal_left_extent;
    double x = axis_x - l.label_gap_horizontal - (turned ? gd->panel.turned_label_width : 0);
    // Text is drawn from its start, so a level or freely angled label moves left by its whole
    // width to end before the axis.
    if (code == 3 || code == 2) x -= text_width(&spec, shown, length);
    // Without tick marks and values the label moves up to the axis, as there is nothing to clear.
    if (!request_flag(r, flag_novtick)) {
        const double major = gd->vertical.major_tick > 0 ? gd->vertical.major_tick : 0;
        x -= gd->layout.widest_vertical_label + l.vertical_labels_distance + major;
    }
    double y = l.frame_bottom - l.vertical_below_extent + available / 2;
    // The centre becomes a starting point. With the centre at 42 and a span of 20, text running
    // upwards starts at 32 and a stacked label at 52; level text stays at the centre.
    if (turned || code == 2) y += span / 2;
    else if (code == 1) y -= span / 2;
    if (turned) y -= spec.height;  // the first character's baseline under the block's top
    if (l.hardware_text) y = ggcell(0, y, axis_vertical, 0);
    draw_text(&spec, shown, length, x, y);
}

namespace {

// HREF= lines and labels; with a percent axis the values are percents placed on it, and
// an out-of-range value is noted for any cell.
void href_lines(ProcedureContext* context, ClassCell* cell, const PercentAxis* percents)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr || !panel_has_data(context, cell) || r->href_count <= 0 || r->href_values == nullptr) return;
    const PanelLayout& l = gd->layout;
    set_line_width(gd, gd->colours.reference_width);
    double position = 1;
    // A position that was not given counts as 1, with all labels at the top; so does any value the
    // switch below does not list.
    if (!request_number(r, slot_hreflabpos, &position)) position = 1;
    const int labpos = static_cast<int>(position);
    const double bottom = l.frame_bottom - l.vertical_below_extent;
    const double top = frame_top(gd) + l.vertical_above_extent - strip_of(gd);
    const double low = l.frame_left - l.horizontal_left_extent, high = frame_right(gd) + l.horizontal_right_extent;
    const double h = reference_height(gd);
    const double t = frame_top(gd) - h;
    // Half a letter height, turned into horizontal units by the aspect.
    const double gap = h * 0.5 * l.aspect;
    bool noted = false;
    int stacked = 0;
    for (int i = 0; i < r->href_count; ++i) {
        // The linear scale gives the position, unless a percent axis replaces it. A percent that
        // cannot be placed gets missing_position and then fails the range test like any value
        // outside.
        double x = r->href_values[i] * gd->layout.x_scale + gd->layout.x_offset;
        if (percents != nullptr && !percent_position(*percents, r->href_values[i], &x)) x = missing_position;
        // The negated form also rejects a position that is not a number.
        if (!(x >= low && x <= high)) {
            if (!noted && (percents != nullptr || first_cell(r, cell))) xpmlog(msg::univariate::href_value_lies_outside);
            // Set even when this cell may not write the note, so the question is settled once per
            // call.
            noted = true;
            continue;
        }
        // A negative line colour suppresses the line only; its label may still follow.
        if (gd->colours.href >= 0) ggdraw(0, x, bottom, x, top, line_type_of(gd->colours.href_type), gd->colours.href);
        if (r->href_labels == nullptr || r->href_labels[i].text == nullptr || r->href_labels[i].length <= 0) continue;
        int length = r->href_labels[i].length > 16 ? 16 : r->href_labels[i].length;
        const char* label = r->href_labels[i].text;
        double y = t;
        switch (labpos) {
        case 2:
            // Labels step down one height each, so with the top at 50 and height 4 they sit at 50,
            // 46 and 42. Below the frame's bottom the stack starts again at the top. Case 4 does
            // the same upwards from the bottom.
            y = t - stacked * h;
            if (y < l.frame_bottom || y > t) {
                stacked = 0;
                y = t;
            }
            break;
        case 3: y = l.frame_bottom + h / 2; break;
        case 4:
            y = l.frame_bottom + (stacked + 0.5) * h;
            if (y < l.frame_bottom || y > t) {
                stacked = 0;
                y = l.frame_bottom + 0.5 * h;
            }
            break;
        default: break;
        }
        // Only labelled lines inside the range get here, so skipped values leave no hole in the
        // stack.
        ++stacked;
        TextSpec spec = text_record(gd, gd->panel.default_font, h, gd->colours.href_label, text_start);
        if (spec.colour < 0) continue;
        const double w = text_width(&spec, label, length);
        // A label that would cross the right edge of the frame goes to the left of its line and
        // ends there.
        if (x + gap + w < frame_right(gd)) {
            draw_text(&spec, label, length, x + gap, y);
        } else {
            spec.justification = text_end;
            draw_text(&spec, label, length, x - gap, y);
        }
    }
    // The line width stays set in the destination, so it is put back to 1 for whatever is drawn
    // next.
    set_line_width(gd, 1);
}

// VREF= lines and labels; with a percent axis the values are percents placed on it and
// the label gap comes from the tick-value height.
void vref_lines(ProcedureContext* context, ClassCell* cell, const PercentAxis* percents)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr || !panel_has_data(context, cell) || r->vref_count <= 0 || r->vref_values == nullptr) return;
    const PanelLayout& l = gd->layout;
    double position = 1;
    if (!request_number(r, slot_vreflabpos, &position)) position = 1;
    // Any other position draws neither lines nor labels. Leaving before the line width is changed
    // means there is nothing to restore.
    if (position != 1 && position != 2) return;
    set_line_width(gd, gd->colours.reference_width);
    const double h = reference_height(gd);
    const double gap = (percents != nullptr ? l.value_height : h) * 0.5 * l.aspect;
    const double left = l.frame_left - l.horizontal_left_extent, right = frame_right(gd) + l.horizontal_right_extent;
    const double low = l.frame_bottom - l.vertical_below_extent, high = frame_top(gd) + l.vertical_above_extent;
    const double middle = l.frame_bottom + l.frame_height / 2;
    bool noted = false;
    for (int i = 0; i < r->vref_count; ++i) {
        double y = r->vref_values[i] * gd->layout.y_scale + gd->layout.y_offset;
        if (percents != nullptr && !percent_position(*percents, r->vref_values[i], &y)) y = missing_position;
        if (!(y >= low && y <= high)) {
            // Unlike for HREF=, the first cell alone writes this note, with or without a percent
            // axis.
            if (!noted && first_cell(r, cell)) xpmlog(msg::cells::vref_value_lies_outside);
            noted = true;
            continue;
        }
        if (gd->colours.vref >= 0) ggdraw(0, left, y, right, y, line_type_of(gd->colours.vref_type), gd->colours.vref);
        if (r->vref_labels == nullptr || r->vref_labels[i].text == nullptr || r->vref_labels[i].length <= 0) continue;
        const int length = r->vref_labels[i].length > 16 ? 16 : r->vref_labels[i].length;
        double ty = 0;
        // In the lower half a label goes under its line, in the upper half above it, and changes
        // side when the panel has no room. With limits 0 and 100 and height 4, a line at 30 has
        // its label at 26, one at 3 at 5, one at 60 at 62 and one at 98 at 94.
        if (y < middle) ty = y - h <= low ? y + h / 2 : y - h;
        else ty = y + h >= high ? y - h : y + h / 2;
        TextSpec spec = text_record(gd, gd->panel.default_font, h, gd->colours.vref_label, position == 2 ? text_end : text_start);
        if (spec.colour < 0) continue;
        draw_text(&spec, r->vref_labels[i].text, length, position == 2 ? right - gap : left + gap, ty);
    }
    set_line_width(gd, 1);
}

}  // namespace

void unighrl(ProcedureContext* context, ClassCell* cell) { href_lines(context, cell, nullptr); }
void unigvrl(ProcedureContext* context, ClassCell* cell) { vref_lines(context, cell, nullptr); }

void unighrp(ProcedureContext* context, ClassCell* cell)
{
    PercentAxis axis{};
    // The percent axis is worked out only when there is something to draw, and without one no
    // lines appear. The flag false asks for the horizontal axis; unigvrp passes true for the
    // vertical one.
    if (!panel_has_data(context, cell) || context->current_request->href_count <= 0 || !percent_axis_of(context, false, &axis)) return;
    href_lines(context, cell, &axis);
}

void unigvrp(ProcedureContext* context, ClassCell* cell)
{
    PercentAxis axis{};
    if (!panel_has_data(context, cell) || context->current_request->vref_count <= 0 || !percent_axis_of(context, true, &axis)) return;
    vref_lines(context, cell, &axis);
}

void unighsl(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    // Destination and block come from the request passed in, not from the current request of the
    // context.
    GraphDest* gd = request->graph_destination;
    if (gd == nullptr) return;
    const CellBlock* block = block_of(context, request, cell);
    if (block == nullptr) return;
    const PanelLayout& l = gd->layout;
    const double bottom = l.frame_bottom - l.vertical_below_extent;
    const double top = frame_top(gd) + l.vertical_above_extent - strip_of(gd);
    // The values, the given marks and the colour, width and type arrays of the destination share
    // one order: lower limit, target, upper limit.
    const double values[3] = {block->lsl, block->target, block->usl};
    const bool present[3] = {block->lsl_given != 0, block->target_given != 0, block->usl_given != 0};
    for (int k = 0; k < 3; ++k) {
        // A limit that was not given or has no colour is skipped, and the others are still drawn.
        if (!present[k] || gd->colours.limit_colour[k] < 0) continue;
        const double x = values[k] * gd->layout.x_scale + gd->layout.x_offset;
        set_line_width(gd, gd->colours.limit_width[k]);
        ggdraw(0, x, bottom, x, top, line_type_of(gd->colours.limit_type[k]), gd->colours.limit_colour[k]);
    }
    set_line_width(gd, 1);
}

}  // namespace qel
