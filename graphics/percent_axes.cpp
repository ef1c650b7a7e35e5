// The axes of probability and Q-Q panels: the percent axis of a probability plot (a
// nonlinear scale of percents at the plot distribution's quantiles), its fixed minor ticks,
// the percentile axis and its label that PCTLAXIS adds to a Q-Q plot, and the axis sets of
// both panel kinds.
#include <cmath>
#include <cstring>

#include "graphics/element_tools.h"
#include "host/machine.h"
#include "records/cells.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

// Places percents on an axis at the quantiles of a distribution, so equal steps in percent are
// unequal steps on the panel. percent_axis_of fills a PercentAxis with the key cell's distribution
// and quantile range; percent_quantile and the position functions then turn each percent into a
// page coordinate for ticks, grid lines and texts. unigaxp and unigaxq draw the whole axis set of
// a probability panel and a Q-Q panel, handing the percent side to uninlpx, uninlpy or uninlqx.
// These helpers read context->current_request, so it must be the same request the two entry points
// are given.
constexpr int slot_hminor = 45;
constexpr int slot_vminor = 61;
constexpr int slot_pctlaxis_label = 65;
constexpr int slot_pctlaxis_cgrid = 248;
constexpr int slot_pctlaxis_lgrid = 249;
constexpr int slot_pctlaxis_wgrid = 250;
constexpr int flag_turnvlabels = 30;
constexpr int flag_grid = 52;
constexpr int flag_rotate = 60;
constexpr int flag_pctlminor = 61;
constexpr int flag_pctlaxis = 51;
constexpr int flag_pctlaxis_grid = 77;
constexpr int axis_horizontal = 1;
constexpr int axis_vertical = 2;
constexpr int percent_text_width = 7;

// Minor ticks at fixed percents, tried group by group.
struct MinorGroup {
    // Number of leading entries of percents in use; the rest of the array is zero-filled and must
    // not be read as ticks, since 0 percent has no quantile.
    int count;
    double percents[8];
};
// Percents rise within each group because pctlminor measures a group from its first to its last
// entry. Round values such as 1, 5, 10, 25, 50, 75, 90, 95 and 99 are left out, so the groups fill
// the gaps between them.
constexpr MinorGroup minor_groups[] = {
    {8, {0.0002, 0.0003, 0.0004, 0.0005, 0.0006, 0.0007, 0.0008, 0.0009}},
    {8, {0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008, 0.009}},
    {8, {0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09}},
    {8, {0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}},
    {3, {2, 3, 4}},
    {4, {6, 7, 8, 9}},
    {2, {15, 20}},
    {4, {30, 35, 40, 45}},
    {4, {55, 60, 65, 70}},
    {2, {80, 85}},
    {4, {91, 92, 93, 94}},
    {3, {96, 97, 98}},
    {8, {99.1, 99.2, 99.3, 99.4, 99.5, 99.6, 99.7, 99.8}},
    {8, {99.91, 99.92, 99.93, 99.94, 99.95, 99.96, 99.97, 99.98}},
    {8, {99.991, 99.992, 99.993, 99.994, 99.995, 99.996, 99.997, 99.998}},
    {8, {99.9991, 99.9992, 99.9993, 99.9994, 99.9995, 99.9996, 99.9997, 99.9998}},
};

// Rotation puts the percent scale on a vertical side; either the request's field or its option
// flag turns it on.
bool rotated(const PlotRequest* r) { return r->rotate != 0 || request_flag(r, flag_rotate); }
bool pctlminor_given(const PlotRequest* r) { return request_flag(r, flag_pctlminor); }

// A percent lies on the axis when its quantile lies within the range (with the tolerance).
bool within(const PercentAxis& a, double percent, double* position)
{
    // *position is written only once the range test has passed. With start 10, length 80 and a
    // range of -2 to 2, a quantile of 1 lands at 10 + 3/4 * 80 = 70.
    double q = 0;
    if (!percent_quantile(a, percent, &q)) return false;
    if (q < a.q_lo - position_tolerance || q > a.q_hi + position_tolerance) return false;
    *position = a.start + (q - a.q_lo) / (a.q_hi - a.q_lo) * a.length;
    return std::isfinite(*position);
}

// The evenly spaced minor ticks from p[i] to p[i + 1], when both lie on the axis: each
// position handed to `draw`.
template <class Draw>
void even_minor_ticks(const PercentAxis& a, const double* p, int i, int n, int count, Draw draw)
{
    // Receives the positions of both end ticks, which are not used further; the calls serve as
    // range tests. With i the last tick there is no following one, so nothing is drawn after it.
    double next = 0;
    if (count <= 0 || i + 1 >= n || !within(a, p[i], &next) || !within(a, p[i + 1], &next)) return;
    // The spacing is even in percent, not in distance: from 10 to 25 with count 2 the ticks stand
    // at 15 and 20 percent, each then placed at its own quantile.
    for (int k = 1; k <= count; ++k) {
        double at = 0;
        if (percent_position(a, p[i] + k * (p[i + 1] - p[i]) / (count + 1), &at)) draw(at);
    }
}

// The minor count of a percent axis: none with PCTLMINOR, else the option, else the
// definition's default (below 1: none).
int percent_minor_count(const PlotRequest* r, int slot, const AxisStyle& style)
{
    // Zero keeps the evenly spaced ticks away when pctlminor draws its fixed ones, so the two sets
    // do not mix.
    if (pctlminor_given(r)) return 0;
    // A negative count stands for an option not given; an explicit 0 is honoured and switches the
    // minor ticks off whatever the style says.
    const int option = request_count(r, slot);
    if (option >= 0) return option;
    // The cap of 1000 applies to the style's default, not to a count from the option.
    return style.minor_count >= 1 ? (style.minor_count > 1000 ? 1000 : style.minor_count) : 0;
}

// The caller must supply at least 41 bytes: 40 blanks and the terminator are written before the
// number is formatted. Returns the length reported by number_text.
int percent_text(double percent, char* field)
{
    std::memset(field, ' ', 40);
    field[40] = '\0';
    return number_text(percent, field, -percent_text_width, 99);
}

void overlap_note(const char* text, int length) { xpmlog(msg::capability::percent_value_would_overlap, MessageText{text, length}); }

// The grid options of PCTLAXIS: given when its GRID or any of its grid line options is.
struct GridLine {
    int colour, type;
    double width;
};
bool percentile_grid(GraphDest* gd, const PlotRequest* r, double default_width, GridLine* grid)
{
    // A colour, line type or width for the grid asks for the grid by itself, without the GRID
    // flag. When none is given, *grid is left as the caller set it.
    const bool asked = request_flag(r, flag_pctlaxis_grid) || request_given(r, slot_pctlaxis_cgrid) ||
                       request_given(r, slot_pctlaxis_lgrid) || request_given(r, slot_pctlaxis_wgrid);
    if (!asked) return false;
    // without a colour of its own or the plot's, the grid is a thin light line that leaves
    // the points and the line in front
    const char* name = request_name(r, slot_pctlaxis_cgrid);
    // True when neither the percentile grid nor the plot's grid has a colour of its own; it
    // selects the light grey here and the width of 1 below.
    const bool light = name == nullptr && !request_given(r, slot::plot::cgrid);
    const int light_grey = light ? ggcnum("_D3D3D3 ") : -1;
    // Order of choice: the option's colour, then light grey if it resolved to a colour number,
    // then the destination's grid colour. The result can still be negative, so callers test it
    // before drawing.
    grid->colour = name != nullptr ? ggcnum(name) : light_grey >= 0 ? light_grey : gd->colours.grid;
    double v = 0;
    grid->type = 1;
    // Line types are held to 1 through 46 and fractions are cut off: 0.5 gives 1, 3.7 gives 3 and
    // 60 gives 46.
    if (request_number(r, slot_pctlaxis_lgrid, &v)) grid->type = v < 1 ? 1 : (v > 46 ? 46 : static_cast<int>(v));
    grid->width = request_number(r, slot_pctlaxis_wgrid, &v) ? v : light ? 1 : default_width;
    return true;
}

// The horizontal texts along a percent axis (below it or above it): each centred on its
// tick, skipped with a note when it would touch the one before it.
struct HorizontalTexts {
    GraphDest* gd;
    const PlotRequest* r;
    TextSpec spec;
    double baseline;
    double x_start, x_end;
    // Right end of the last text drawn; skipped texts do not move it. The comparison works in one
    // direction, so put must be called with positions running left to right.
    double last_right = 0;
    // How far the first text reaches left of x_start, taken as the reach of the neighbouring
    // panel's first text too. Negative when the first text begins to the right of x_start.
    double overhang = 0;
    bool first = true;
    // Once set, the remaining texts of this axis are dropped without a note.
    bool stopped = false;
    const ProcedureContext* context = nullptr;  // its inset boxes hide no text

    void put(double x, double percent)
    {
        if (stopped) return;
        const PanelLayout& l = gd->layout;
        char field[41];
        const int length = percent_text(percent, field);
        const double w = text_width(&spec, field, length);
        // draw_text is given the left end, so centring is done here, and the hardware cell
        // adjustment is made before the tests so that they see the position to be drawn.
        double left = x - w / 2;
        if (l.hardware_text) left = ggcell(0, left, axis_horizontal, 0);
        if (r->columns > 1) {
            if (first) overhang = x_start - left;
            // With several columns, the last texts must leave room for the next panel's first one.
            // With x_end 50, a gap of 4 and an overhang of 1.5 the limit is 52, so a text 3 wide
            // centred at 51 ends at 52.5 and stops the row.
            if (x_end + l.horizontal_gap - overhang - 0.5 < left + w) {
                stopped = true;
                return;
            }
        }
        first = false;
        // a text that would run past the page's edge moves in
        const PageEdges edges(gd);
        // The left edge is applied last and wins when a text is wider than the page. The column
        // test above has already used the position before this move.
        left = std::fmax(std::fmin(left, edges.right - w), edges.left);
        // a text must keep half a digit's width (a character cell) from the one before,
        // or "5" and "10" read as "510"
        const double gap = l.hardware_text ? l.cell_width : text_width(&spec, "0", 1) / 2;
        // With last_right at 20 and a digit 1 wide, the next text must start at 20.5 or later;
        // otherwise it is noted and skipped while its tick stays.
        if (left < last_right + gap) {
            overlap_note(field, length);
            return;
        }
        // Returns before last_right changes, so a text hidden by an inset does not push out the
        // one after it.
        if (covered_by_inset(context, left, baseline, left + w, baseline + spec.height)) return;
        draw_text(&spec, field, length, left, baseline);
        last_right = left + w;
    }
};

}  // namespace

// Turns a percent into the plotted quantile. It fails, leaving *quantile untouched, for percents
// at or beyond 0 and 100, where a distribution may have no finite quantile, for a NaN, for a code
// outside 0 to 8 and for a result that is not finite. The axis needs its context, block and code
// set, but not yet its range, which lets percent_axis_of call this to find the range.
bool percent_quantile(const PercentAxis& axis, double percent, double* quantile)
{
    const double p = percent / 100;
    if (!(p > 0 && p < 1) || axis.code < 0 || axis.code > 8) return false;
    double q = distribution_members[static_cast<std::size_t>(axis.code)].q(axis.context, axis.block, p);
    if (!std::isfinite(q)) return false;
    // a Q-Q plot under CPKSCALE puts its points at a third of their quantiles: so go its
    // percentile ticks, or they would name the wrong places on the axis
    const PlotRequest* r = axis.context->current_request;
    // A quantile of 1.5 becomes 0.5 here. Since every position goes through this function, ticks,
    // grid lines and texts shift together.
    if (r != nullptr && r->kind == plot_qq && cpkscale_on(r)) q /= 3;
    *quantile = q;
    return true;
}

// The same mapping as within but without the range test, so the result may lie off the axis.
// pctlminor relies on that to measure a group that crosses the axis end. The range must not be
// empty, as it is the divisor.
bool percent_position(const PercentAxis& axis, double percent, double* position)
{
    double q = 0;
    if (!percent_quantile(axis, percent, &q)) return false;
    *position = axis.start + (q - axis.q_lo) / (axis.q_hi - axis.q_lo) * axis.length;
    return std::isfinite(*position);
}

namespace {

// The distribution of a percent axis: the plot's, else the key cell's current curve's.
int percent_axis_code(const PlotRequest* r, const CellBlock* key)
{
    // Codes 0 to 8 are the ones percent_quantile accepts. Without a usable code or any curve, the
    // request's code is returned as it is and percent_quantile then rejects it.
    if (r->distribution_code >= 0 && r->distribution_code <= 8) return r->distribution_code;
    if (key->curves == nullptr || key->curve_count <= 0) return r->distribution_code;
    // Falls back to the first curve when the current index is out of range; the test above
    // guarantees there is one.
    const int i = key->current_curve >= 0 && key->current_curve < key->curve_count ? key->current_curve : 0;
    return key->curves[i].code;
}

}  // namespace

// Fills *axis for one side of the current panel and returns whether it can be used. On false the
// structure may be partly filled, so callers must not draw from it.
bool percent_axis_of(ProcedureContext* context, bool vertical, PercentAxis* axis)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    CellBlock* key = key_block_of(context, r);
    if (gd == nullptr || key == nullptr) return false;
    const PanelLayout& l = gd->layout;
    // Context, block and code come first because percent_quantile reads them when the range of a
    // probability plot is worked out below.
    axis->context = context;
    axis->block = key;
    axis->code = percent_axis_code(r, key);
    axis->start = vertical ? l.frame_bottom : l.frame_left;
    axis->length = vertical ? l.frame_height : l.frame_width;
    bool usable = false;
    if (r->kind == plot_probability) {
        const int n = r->percent_tick_count;
        // A probability axis runs from its first percent tick to its last, so those two sit at the
        // frame's ends. The ticks must rise: a reversed or single-valued list gives a range that
        // is not positive and fails the test below.
        usable = r->percent_ticks != nullptr && n >= 2 && percent_quantile(*axis, r->percent_ticks[0], &axis->q_lo) &&
                 percent_quantile(*axis, r->percent_ticks[n - 1], &axis->q_hi);
    } else {
        // A Q-Q plot already has a linear axis in quantile units; the percentile axis borrows that
        // range so that its ticks line up with the points.
        axis->q_lo = vertical ? key->vertical_first : key->axis_minimum;
        axis->q_hi = vertical ? key->vertical_last : key->axis_maximum;
        usable = true;
    }
    // The difference is tested as well because two finite ends can overflow when subtracted, and a
    // zero or infinite range would spoil the division in the position functions.
    usable = usable && std::isfinite(axis->q_lo) && std::isfinite(axis->q_hi) && std::isfinite(axis->q_hi - axis->q_lo) &&
             axis->q_hi - axis->q_lo > 0 && axis->length > 0;
    // The flag keeps the message to one per panel, although several drawing steps ask for the same
    // axis.
    if (!usable && !gd->panel.spacing_noted) {
        gd->panel.spacing_noted = 1;
        xpmlog(msg::cells::tick_spacing_axis_cannot, vertical ? "vertical" : "horizontal");
    }
    return usable;
}

// Width of the widest percent text on the right side of a rotated Q-Q plot. Returns 0 when that
// axis is not requested or its range is unusable. It fills its own PercentAxis rather than calling
// percent_axis_of, so it needs no frame size and writes no message.
double widest_percentile_text(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    CellBlock* key = key_block_of(context, r);
    const bool axis = r->kind == plot_qq && (r->percentile_axis || request_flag(r, flag_pctlaxis)) && rotated(r);
    if (!axis || gd == nullptr || key == nullptr || r->percent_ticks == nullptr) return 0;
    // the range only decides which percents lie on the axis: any length serves
    const PercentAxis a{context, key, percent_axis_code(r, key), key->vertical_first, key->vertical_last, 0, 1};
    if (!(a.q_hi - a.q_lo > 0) || !std::isfinite(a.q_hi - a.q_lo)) return 0;
    TextSpec spec = text_record(gd, gd->layout.value_font, gd->layout.value_height, 0, text_start);
    double widest = 0;
    for (int i = 0; i < r->percent_tick_count; ++i) {
        double y = 0;
        // Texts of percents outside the range are not drawn, so they must not widen the result
        // either.
        if (!within(a, r->percent_ticks[i], &y)) continue;
        char field[41];
        const int length = percent_text(r->percent_ticks[i], field);
        widest = std::fmax(widest, text_width(&spec, field, length));
    }
    return widest;
}

// Draws the percent axis along the bottom of a probability panel. The axis line comes before the
// tick list is checked, so it appears even when no percent can be placed.
void uninlpx(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr) return;
    const PanelLayout& l = gd->layout;
    const AxisDefinition& axis = gd->horizontal;
    const AxisStyle& style = gd->panel.horizontal;
    const double y0 = l.frame_bottom - l.vertical_below_extent;
    const double x_start = l.frame_left - l.horizontal_left_extent;
    const double x_end = frame_right(gd) + l.horizontal_right_extent;
    set_line_width(gd, style.line_width);
    if (axis.line_colour_number >= 0) ggdraw(0, x_start, y0, x_end, y0, line_type_of(axis.line_type), axis.line_colour_number);

    const int count = percent_minor_count(r, slot_hminor, style);
    PercentAxis a{};
    if (r->percent_ticks == nullptr || r->percent_tick_count <= 0 || !percent_axis_of(context, false, &a)) return;
    const double* p = r->percent_ticks;
    const int n = r->percent_tick_count;
    const double top = frame_top(gd) + l.vertical_above_extent;

    // Grid lines come before ticks and texts so that those are drawn over them, and before the row
    // test so that every row of panels gets its grid.
    if ((r->grid || request_flag(r, flag_grid)) && gd->colours.grid >= 0) {
        set_line_width(gd, gd->colours.grid_width);
        for (int i = 0; i < n; ++i) {
            double x = 0;
            if (within(a, p[i], &x)) ggdraw(0, x, y0, x, top, line_type_of(gd->colours.grid_type), gd->colours.grid);
        }
    }
    // Ticks, values and minor ticks belong to the bottom row alone; the rows above share them.
    if (!l.last_row) return;

    const double major = axis.major_tick > 0 ? axis.major_tick : 0;
    const double minor = axis.minor_tick > 0 ? axis.minor_tick : 0;
    HorizontalTexts texts{gd,
                          r,
                          text_record(gd, style.value_font, l.value_height,
                                      axis.value_colour_number >= 0 ? axis.value_colour_number : gd->colours.value_text, text_start),
                          y0 - (l.horizontal_labels_distance + major + l.value_height),
                          x_start,
                          x_end};
    if (l.hardware_text) texts.baseline = ggcell(0, texts.baseline, axis_vertical, 0);
    texts.context = context;
    for (int i = 0; i < n; ++i) {
        double x = 0;
        if (!within(a, p[i], &x)) continue;
        if (!style.major_suppressed && axis.tick_colour_number >= 0) {
            set_line_width(gd, style.major_width);
            ggdraw(0, x, y0, x, y0 - major, 1, axis.tick_colour_number);
        }
        if (!style.values_suppressed) texts.put(x, p[i]);
        if (!style.minor_suppressed && axis.minor_tick_colour_number >= 0) {
            set_line_width(gd, style.minor_width);
            // Fills the gap from this tick to the next; a gap with one end off the axis stays
            // empty.
            even_minor_ticks(a, p, i, n, count, [&](double xm) { ggdraw(0, xm, y0, xm, y0 - minor, 1, axis.minor_tick_colour_number); });
        }
    }
    if (pctlminor_given(r)) pctlminor(context);
}

// Draws the vertical percent axis for both panel kinds: on the left of a rotated probability
// panel, on the right of a rotated Q-Q panel, where the left belongs to the linear axis. The plot
// kind picks side, tick direction, text alignment, grid options and the column that carries the
// values.
void uninlpy(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr) return;
    const bool qq = r->kind == plot_qq;
    const PanelLayout& l = gd->layout;
    const AxisDefinition& axis = gd->vertical;
    const AxisStyle& style = gd->panel.vertical;
    const double x0 = l.frame_left - l.horizontal_left_extent;
    const double x_right = frame_right(gd) + l.horizontal_right_extent;
    const double y_start = l.frame_bottom - l.vertical_below_extent;
    const double top = frame_top(gd) + l.vertical_above_extent;
    set_line_width(gd, style.line_width);
    if (axis.line_colour_number >= 0) ggdraw(0, x0, y_start, x0, top, line_type_of(axis.line_type), axis.line_colour_number);

    const int count = percent_minor_count(r, slot_vminor, style);
    PercentAxis a{};
    if (r->percent_ticks == nullptr || r->percent_tick_count <= 0 || !percent_axis_of(context, true, &a)) return;
    const double* p = r->percent_ticks;
    const int n = r->percent_tick_count;

    // These defaults serve the probability plot; for a Q-Q plot percentile_grid replaces all three
    // fields whenever it returns true.
    GridLine grid{gd->colours.grid, line_type_of(gd->colours.grid_type), static_cast<double>(gd->colours.grid_width)};
    const bool grid_on = qq ? percentile_grid(gd, r, style.line_width, &grid) : (r->grid || request_flag(r, flag_grid));
    if (grid_on && grid.colour >= 0) {
        set_line_width(gd, grid.width);
        for (int i = 0; i < n; ++i) {
            double y = 0;
            if (within(a, p[i], &y)) ggdraw(0, x0, y, x_right, y, grid.type, grid.colour);
        }
    }
    // The grid above is drawn in every column, but ticks and values only in the outer column on
    // the axis's own side.
    if (!(qq ? l.last_column : l.first_column)) return;

    const double major = axis.major_tick > 0 ? axis.major_tick : 0;
    const double minor = axis.minor_tick > 0 ? axis.minor_tick : 0;
    // ticks point away from the frame: left of the left axis, right of the right side
    const double tick_x = qq ? x_right : x0;
    const double direction = qq ? 1 : -1;
    const double h = l.value_height;
    TextSpec spec = text_record(gd, style.value_font, h, axis.value_colour_number >= 0 ? axis.value_colour_number : gd->colours.value_text,
                                qq ? text_start : text_end);
    // Where the text meets the axis: its left end for Q-Q, its right end otherwise. With tick 1.5
    // and distance 1, a right side at 90 gives 92.5 and a left axis at 10 gives 7.5.
    double tx = tick_x + direction * (major + l.vertical_labels_distance);
    if (l.hardware_text) tx = ggcell(0, tx, axis_horizontal, qq ? 0 : 1);
    // Starts below any position so that the first text passes the overlap test.
    double last_upper = -largest_double;
    const PageEdges edges(gd);
    for (int i = 0; i < n; ++i) {
        double y = 0;
        if (!within(a, p[i], &y)) continue;
        if (!style.major_suppressed && axis.tick_colour_number >= 0) {
            set_line_width(gd, style.major_width);
            ggdraw(0, tick_x, y, tick_x + direction * major, y, 1, axis.tick_colour_number);
        }
        if (!style.values_suppressed) {
            char field[41];
            const int length = percent_text(p[i], field);
            const double ty = l.hardware_text ? ggcell(0, y, axis_vertical, 0) : y - h / 2;
            // a text that would run past the page's edge is left out (the margins keep
            // room for the widest)
            const double w = text_width(&spec, field, length);
            // tx is the left end of a Q-Q text and the right end of the other kind, so each is
            // tested against the page edge it grows towards, with a small allowance.
            const bool on_page = qq ? tx + w <= edges.right + tick_reach : tx - w >= edges.left - tick_reach;
            if (on_page && ty <= last_upper) {
                overlap_note(field, length);
            } else if (on_page && !covered_by_inset(context, qq ? tx : tx - w, ty, qq ? tx + w : tx, ty + h)) {
                draw_text(&spec, field, length, tx, ty);
                // Leaves half a text height free: a text of height 2 at 30 sets the mark to 33,
                // and the next one must start above it. Texts that are skipped leave the mark
                // alone, so ticks must come bottom to top.
                last_upper = ty + 1.5 * h;
            }
        }
        if (!style.minor_suppressed && axis.minor_tick_colour_number >= 0) {
            set_line_width(gd, style.minor_width);
            even_minor_ticks(a, p, i, n, count,
                             [&](double ym) { ggdraw(0, tick_x, ym, tick_x + direction * minor, ym, 1, axis.minor_tick_colour_number); });
        }
    }
    if (pctlminor_given(r)) pctlminor(context);
}

// Draws the fixed minor ticks on the side that carries the percent axis, group by group. It builds
// its own PercentAxis, so uninlpx, uninlpy and uninlqx call it last, after their row or column
// test.
void pctlminor(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr) return;
    const PanelLayout& l = gd->layout;
    const bool vertical = rotated(r);
    const bool qq = r->kind == plot_qq;
    PercentAxis a{};
    if (!percent_axis_of(context, vertical, &a)) return;
    const AxisDefinition& axis = vertical ? gd->vertical : gd->horizontal;
    const AxisStyle& style = vertical ? gd->panel.vertical : gd->panel.horizontal;
    if (axis.minor_tick_colour_number < 0) return;
    const double length = axis.minor_tick > 0 ? axis.minor_tick : 0;
    // the base line of the ticks and the direction they point in
    double base = 0, direction = 0;
    if (vertical) {
        // Must agree with the side chosen in uninlpy: right and outward for Q-Q, left and outward
        // for a probability plot.
        base = qq ? frame_right(gd) + l.horizontal_right_extent : l.frame_left - l.horizontal_left_extent;
        direction = qq ? 1 : -1;
    } else {
        // Without rotation a Q-Q plot has its percentile axis on top with ticks pointing up, as in
        // uninlqx; a probability plot has it at the bottom with ticks pointing down.
        base = qq ? frame_top(gd) + l.vertical_above_extent : l.frame_bottom - l.vertical_below_extent;
        direction = qq ? 1 : -1;
    }
    set_line_width(gd, style.minor_width);
    for (const MinorGroup& g : minor_groups) {
        double first = 0, last = 0;
        // Positions are taken without the range test, so a group that crosses the axis end is
        // judged by its full spread; it is skipped only when an end has no position at all.
        if (!percent_position(a, g.percents[0], &first) || !percent_position(a, g.percents[g.count - 1], &last)) continue;
        // Drops a whole group whose ticks would crowd. Eight ticks spread over 2 units give 2/9,
        // about 0.22, and are skipped; the pair 15 and 20 spread over 1 unit gives 1/3 and is
        // drawn. Written as a negation so that a NaN is skipped too.
        if (!((last - first) / (g.count + 1) > 0.25)) continue;
        for (int k = 0; k < g.count; ++k) {
            double at = 0;
            // Applies the range per tick, so a group crossing the axis end keeps the part that
            // lies inside.
            if (!within(a, g.percents[k], &at)) continue;
            if (vertical) ggdraw(0, base, at, base + direction * length, at, 1, axis.minor_tick_colour_number);
            else ggdraw(0, at, base, at, base + direction * length, 1, axis.minor_tick_colour_number);
        }
    }
}

// Draws the axes of a probability panel: percent axis, far frame sides, reference lines and linear
// axis. Rotation swaps which direction is percent and which is linear, and each choice below
// follows from that. The line width is put back to 1 at the end.
void unigaxp(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    GraphDest* gd = request->graph_destination;
    if (gd == nullptr) return;
    const PanelLayout& l = gd->layout;
    const bool rotate = rotated(request);
    set_line_width(gd, gd->panel.horizontal.line_width);
    if (request->inborder) inborder_frame(gd);
    if (rotate) uninlpy(context);
    else uninlpx(context);
    // Adds the right and top sides, since the percent axis draws a single line. They take the
    // horizontal axis's colour and type even when rotated.
    if (!request->noframe && gd->horizontal.line_colour_number >= 0) {
        const double right = frame_right(gd) + l.horizontal_right_extent;
        const double top = frame_top(gd) + l.vertical_above_extent;
        const int type = line_type_of(gd->horizontal.line_type);
        ggdraw(0, right, l.frame_bottom - l.vertical_below_extent, right, top, type, gd->horizontal.line_colour_number);
        ggdraw(0, l.frame_left - l.horizontal_left_extent, top, right, top, type, gd->horizontal.line_colour_number);
    }
    if (request->href_count > 0) {
        // Horizontal-axis references need the scale that axis carries: linear when rotated,
        // percent otherwise. The vertical references below choose the other way round.
        if (rotate) unighrl(context, cell);
        else unighrp(context, cell);
    }
    // the linear axis; uniliny draws the vertical label itself, so it is drawn here only
    // when the linear axis is the horizontal one
    if (rotate) unilinx(context, 1);
    else uniliny(context, 1);
    if (request->vref_count > 0) {
        if (rotate) unigvrp(context, cell);
        else unigvrl(context, cell);
    }
    if (rotate && l.first_column && !l.vertical_label_suppressed && !request->novlabel && !gd->panel.vertical.label_suppressed)
        unigvlb(context);
    set_line_width(gd, 1);
}

// Draws the percentile axis along the top of an unrotated Q-Q panel. The grid goes into every row,
// ticks and values into the first row alone. Minor ticks come from pctlminor here, not from an
// even division.
void uninlqx(ProcedureContext* context, PlotRequest* request)
{
    GraphDest* gd = request->graph_destination;
    if (gd == nullptr) return;
    const PanelLayout& l = gd->layout;
    const AxisDefinition& axis = gd->horizontal;
    const AxisStyle& style = gd->panel.horizontal;
    PercentAxis a{};
    if (request->percent_ticks == nullptr || request->percent_tick_count <= 0 || !percent_axis_of(context, false, &a)) return;
    const double* p = request->percent_ticks;
    const int n = request->percent_tick_count;
    const double y_t = frame_top(gd) + l.vertical_above_extent;

    GridLine grid{};
    if (percentile_grid(gd, request, style.line_width, &grid) && grid.colour >= 0) {
        set_line_width(gd, grid.width);
        for (int i = 0; i < n; ++i) {
            double x = 0;
            if (within(a, p[i], &x)) ggdraw(0, x, l.frame_bottom - l.vertical_below_extent, x, y_t, grid.type, grid.colour);
        }
    }
    if (l.first_row) {
        const double major = axis.major_tick > 0 ? axis.major_tick : 0;
        HorizontalTexts texts{gd,
                              request,
                              text_record(gd, style.value_font, l.value_height,
                                          axis.value_colour_number >= 0 ? axis.value_colour_number : gd->colours.value_text, text_start),
                              y_t + major + l.horizontal_labels_distance,
                              l.frame_left - l.horizontal_left_extent,
                              frame_right(gd) + l.horizontal_right_extent};
        if (l.hardware_text) texts.baseline = ggcell(0, texts.baseline, axis_vertical, 0);
        texts.context = context;
        for (int i = 0; i < n; ++i) {
            double x = 0;
            if (!within(a, p[i], &x)) continue;
            if (!style.major_suppressed && axis.tick_colour_number >= 0) {
                set_line_width(gd, style.major_width);
                ggdraw(0, x, y_t, x, y_t + major, 1, axis.tick_colour_number);
            }
            if (!style.values_suppressed) texts.put(x, p[i]);
        }
        if (pctlminor_given(request)) pctlminor(context);
    }
    set_line_width(gd, 1);
}

// Draws the percentile axis label at the right of the page, centred on the frame's height: as one
// line turned by 90 degrees, or as upright characters stacked downwards when turned labels are
// set. A label that is missing or blank draws nothing.
void unigv2l(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = current_destination(context);
    if (gd == nullptr) return;
    int length = 0;
    const char* given_text = request_text(r, slot_pctlaxis_label, &length);
    if (given_text == nullptr) return;
    // The cut to 256 comes before trimming, so blanks that end up at the cut are removed as well
    // and do not shift the centring.
    if (length > 256) length = 256;
    length = trimmed_length(given_text, length);
    if (length <= 0) return;
    const PanelLayout& l = gd->layout;
    const int colour = gd->vertical.label_colour_number >= 0 ? gd->vertical.label_colour_number : gd->colours.label_text;
    if (colour < 0) return;
    const double available = l.frame_height + l.vertical_below_extent + l.vertical_above_extent;
    if (!(available > 0)) return;
    const bool turned = gd->panel.vertical.turned_labels || request_flag(r, flag_turnvlabels);
    const double right = gd->page_area != nullptr ? gd->page_area[2] : 100;
    const double x = right - gd->panel.right_label_offset - (turned ? gd->panel.turned_label_width : 0);
    const double bottom = l.frame_bottom - l.vertical_below_extent;
    TextSpec spec = text_record(gd, blank_name(l.label_font) ? gd->panel.default_font : l.label_font, l.label_height, colour, text_start);
    if (!turned) {
        double angle[2] = {0, 0};
        ggstxfm(90, 0, angle);
        spec.angle = angle;
        const double aspect = l.aspect > 0 ? l.aspect : 1;
        // Widths are measured in horizontal units while the turned text runs vertically, so the
        // aspect converts them: a width of 40 at aspect 0.8 spans 50.
        double span = text_width(&spec, given_text, length) / aspect;
        bool shrunk = false;
        if (span > 0.92 * available) {
            // Scales the text to 92 percent of the room: with span and room both 50, a height of 2
            // becomes 1.84. The span is then measured again, as the centring below needs the real
            // length.
            spec.height = static_cast<float>(spec.height * 0.92 * available / span);
            span = text_width(&spec, given_text, length) / aspect;
            shrunk = true;
        }
        double y = bottom + (available - span) / 2;
        // A shrunk text keeps its computed position, as it no longer has the standard label
        // height.
        if (l.hardware_text && !shrunk) y = ggcell(0, y, axis_vertical, 0);
        draw_text(&spec, given_text, length, x, y);
        return;
    }
    // upright characters one under the other; a blank leaves its line empty
    double h = spec.height;
    // Each character takes one text height, blanks included. Ten characters of height 5 need 50;
    // with 48 available the limit is 46.08 and the height drops to 4.608.
    double span = length * h;
    const bool shrunk = span > 0.96 * available;
    if (shrunk) {
        h *= 0.96 * available / span;
        spec.height = static_cast<float>(h);
        span = length * h;
    }
    const double y0 = bottom + (available - span) / 2;
    for (int k = 0; k < length; ++k) {
        if (given_text[k] == ' ') continue;
        // The first character goes on top: for k = 0 the offset is length - 1 lines above y0, for
        // the last one it is 0.
        double y = y0 + (length - 1 - k) * h;
        if (l.hardware_text && !shrunk) y = ggcell(0, y, axis_vertical, 0);
        draw_text(&spec, given_text + k, 1, x, y);
    }
}

// Draws the axes of a Q-Q panel: both linear axes, the optional percentile axis on the far side
// and the reference lines. Both main axes are linear, so the references use the linear routines
// whether or not the plot is rotated.
void unigaxq(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    GraphDest* gd = request->graph_destination;
    if (gd == nullptr) return;
    const ClassDescriptor* d = request->class_descriptor;
    // When the class's first cell has no block, the whole axis set is left out.
    if (d != nullptr && d->first_cell != nullptr && block_of(context, request, d->first_cell) == nullptr) return;
    const PanelLayout& l = gd->layout;
    const bool rotate = rotated(request);
    set_line_width(gd, gd->panel.horizontal.line_width);
    if (request->inborder) inborder_frame(gd);
    unilinx(context, rotate ? 1 : 0);
    if (request->percentile_axis || request_flag(request, flag_pctlaxis)) {
        // The percentile axis goes opposite the linear axis that shows the quantiles: on top
        // normally, on the right when rotated. The label is drawn here for the rotated case, once,
        // in the last column.
        if (!rotate) {
            uninlqx(context, request);
        } else {
            uninlpy(context);
            int length = 0;
            if (request_text(request, slot_pctlaxis_label, &length) != nullptr && l.last_column) unigv2l(context);
        }
        // the percentile axis needs the frame's far sides: NOFRAME is off for the request
        request->noframe = 0;
    }
    if (request->href_count > 0) unighrl(context, cell);
    uniliny(context, rotate ? 0 : 1);
    if (request->vref_count > 0) unigvrl(context, cell);
    set_line_width(gd, 1);
}

}  // namespace qel
