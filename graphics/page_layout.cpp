// The page layout of one chart: where the first panel's frame stands on the page area, how
// big the frames of comparative panels are, the tile legend's rows, the histogram bars,
// and the data-to-percent transform. Everything is percent of the graphics area.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/element_tools.h"
#include "graphics/graphics.h"
#include "host/host.h"
#include "records/cells.h"
#include "records/connection.h"
#include "records/context.h"
#include "records/plots.h"
#include "records/records.h"
#include "records/statements.h"
#include "records/textnum.h"
#include "capability_slots.h"

namespace qel {

namespace {

// zero-filled, from the BY-group pool
constexpr int pool_request_flags = module_request | pool_zero_fill;
constexpr int slot_tileleglabel = slot::plot::tileleglabel;
constexpr int slot_nrows = slot::plot::nrows;
constexpr int slot_ncols = slot::plot::ncols;
constexpr int slot_barwidth = slot::plot::barwidth;
constexpr int slot_interbar = slot::plot::interbar;
constexpr int slot_pctl_label = slot::plot::pctlaxis_label;
constexpr int flag_novlabel = flag::plot::novlabel;
constexpr int flag_novtick = flag::plot::novtick;
constexpr int flag_pctlaxis = flag::plot::pctlaxis;
constexpr int flag_rotate = flag::plot::rotate;
constexpr int flag_square = flag::plot::square;
// Direction codes for the unit conversions. A percent of the width and a percent of the height are
// different lengths, so a value must be converted with the code of the direction it runs in.
constexpr int axis_horizontal = 1;
constexpr int axis_vertical = 2;
// sqrt(2^-53): the snap tolerance of the character grid
constexpr double grid_tolerance = 1.0536712127723509e-08;

// Reads a numeric option. A null statement, an option not given as a number and a non-finite
// number give false and leave *value as it was, so the caller's initial value serves as the
// default.
bool number_option(const StatementNode* st, int slot, double* value)
{
    if (st == nullptr || !given(st, slot) || st->options[slot].given != option_number) return false;
    if (!std::isfinite(number(st, slot))) return false;
    *value = number(st, slot);
    return true;
}

// A request without a statement has no flags set, so callers need not test for one.
bool flag_of(const PlotRequest* r, int flag) { return r->statement != nullptr && statement_flag(r->statement, flag); }
// The rotate flag counts for Q-Q and probability plots; on other kinds it is ignored.
bool rotated(const PlotRequest* r) { return (r->kind == plot_qq || r->kind == plot_probability) && flag_of(r, flag_rotate); }
bool percentile_axis_on_top(const PlotRequest* r) { return r->kind == plot_qq && flag_of(r, flag_pctlaxis) && rotated(r); }
int class_variables(const PlotRequest* r) { return r->class_descriptor != nullptr ? r->class_descriptor->variable_count : 0; }
// Zero or negative counts are read as one panel, so the layout can divide by the result.
int panel_rows(const PlotRequest* r) { return r->rows > 0 ? r->rows : 1; }
int panel_columns(const PlotRequest* r) { return r->columns > 0 ? r->columns : 1; }
// Rounds up to one decimal: 12.31 becomes 123.1, then 124, then 12.4. Rounding up keeps a reported
// minimum from falling below the real limit.
double raised_to_tenth(double v) { return std::ceil(10 * v) / 10; }

// The bars of a histogram: the key cell's points, less one with end points.
int bar_count(const PlotRequest* r, const CellBlock* key)
{
    // No key cell means no bars. With end points, 11 points bound 10 bars; without them each point
    // is a bar of its own. An empty key with end points gives -1, so callers test for at least one
    // bar, not for zero.
    if (key == nullptr) return 0;
    return key->point_count - (r->endpoints ? 1 : 0);
}

// A requested position in percent: the axis definition holds it converted already
// (negative, or a negative unit: not requested).
bool requested(double value, int unit, int, double* percent)
{
    // The negated comparison turns away NaN as well as negative values, while 0 is a valid
    // position. On false *percent is unchanged, which lets callers try two axis definitions in
    // turn with one variable.
    if (unit < 0 || !(value >= 0) || !std::isfinite(value)) return false;
    *percent = value;
    return true;
}

// Says that an origin must be at least `smallest_percent`, in the unit it was given in.
void origin_message(MessageNumber<189> message, const char* option, double smallest_percent, int unit, int axis)
{
    // Eight blanks and a terminator are set up before the conversion, so the name is a
    // blank-padded string whatever part of it ggpct2l fills.
    char unit_name[9];
    std::memset(unit_name, ' ', 8);
    unit_name[8] = '\0';
    const double smallest = ggpct2l(unit, axis, smallest_percent, unit_name);
    xpmlog(message, MessageText{option, static_cast<int>(std::strlen(option))}, raised_to_tenth(smallest),
           MessageText{unit_name, wzstrip(unit_name, 8)});
}

// Reports a requested axis length that exceeds the room. Unlike the origin message it goes with no
// error return: the callers carry on with the frame they already have.
void length_message(const char* option, double available, int unit, int axis)
{
    char unit_name[9];
    std::memset(unit_name, ' ', 8);
    unit_name[8] = '\0';
    const double value = ggpct2l(unit, axis, available, unit_name);
    xpmlog(msg::univariate::length_does_not_fit, MessageText{option, static_cast<int>(std::strlen(option))}, raised_to_tenth(value),
           MessageText{unit_name, wzstrip(unit_name, 8)});
}

void frame_too_small(const PlotRequest* r)
{
    xpmlog(msg::cells::plot_frame_would_smaller);
    // The advice to use fewer rows or columns makes sense only when the statement gave one of
    // them.
    if (r->statement != nullptr && (given(r->statement, slot_nrows) || given(r->statement, slot_ncols)))
        xpmlog(msg::cells::fewer_rows_or_columns);
}

// Spaces and NULs both count as blank, so a colour field that is padded or zero-filled reads as no
// colour.
bool blank8(const char* text)
{
    for (int i = 0; i < 8; ++i)
        if (text[i] != ' ' && text[i] != '\0') return false;
    return true;
}

// Collects one entry per tile colour (first appearance wins); false when an entry cannot
// be allocated.
bool collect_tile_entries(ProcedureContext* context, PlotRequest* r)
{
    const ClassDescriptor* d = r->class_descriptor;
    // Having no tile legend is not a failure: the chain stays empty and the caller goes on.
    if (d == nullptr || d->legend_mode != 3) return true;
    bool ok = true;
    TileLegendEntry* last = nullptr;
    // Run once per class cell. After a failed allocation the remaining visits do nothing, and
    // cells without a block or a colour add no entry.
    auto visit = [&](ClassCell* cell) {
        const CellBlock* block = block_of(context, r, cell);
        if (!ok || block == nullptr || blank8(block->tile_colour)) return;
        // A colour already in the chain keeps the label it was first seen with, even if this cell
        // has another label.
        for (TileLegendEntry* e = r->tile_entries; e != nullptr; e = e->next)
            if (std::memcmp(e->colour, block->tile_colour, 8) == 0) return;
        // The entry comes from the BY-group pool and is not released here. Its next pointer is
        // never set for the last entry, so the zero fill is what ends the chain.
        auto* entry = static_cast<TileLegendEntry*>(vmalcp_handler(context->by_pool, sizeof(TileLegendEntry), pool_request_flags));
        if (entry == nullptr) {
            xmemmsg(sizeof(TileLegendEntry));
            ok = false;
            return;
        }
        std::memcpy(entry->colour, block->tile_colour, 8);
        std::memcpy(entry->label, block->tile_label, 16);
        // The word holds the order of appearance, 0, 1, 2 and so on. unitcmf breaks ties between
        // equal labels with it, so it must stay unique within the chain.
        entry->word = r->tile_entry_count++;
        if (last == nullptr) r->tile_entries = entry;
        else last->next = entry;
        last = entry;
    };
    // Without class variables there is a single cell to look at: the key cell, or the first cell
    // if no key cell is set.
    if (d->variable_count == 0) visit(d->key_cell != nullptr ? d->key_cell : d->first_cell);
    else for_each_cell(d, visit);
    return ok;
}

// Sorts the entries by label, ties by order of appearance (a stable insertion sort on the
// chain: legends are short).
void sort_tile_entries(PlotRequest* r)
{
    TileLegendEntry* sorted = nullptr;
    for (TileLegendEntry* e = r->tile_entries; e != nullptr;) {
        TileLegendEntry* next = e->next;
        // Points at the link to be changed rather than at an entry, so inserting at the head, in
        // the middle and at the end are the same two assignments.
        TileLegendEntry** at = &sorted;
        while (*at != nullptr && unitcmf(*at, e, 16, 0) <= 0) at = &(*at)->next;
        e->next = *at;
        *at = e;
        e = next;
    }
    r->tile_entries = sorted;
}

double measured_width(const char* font, double height, const char* text, int length)
{
    // ggstri sets up the structure first and the fields are filled in after it; ggstrl then
    // measures, and the width is read back from the same structure. The length is narrowed to 16
    // bits, which is ample for the texts of up to 16 characters measured here.
    TextSpec spec{};
    ggstri(&spec);
    std::memcpy(spec.font, font, 8);
    spec.height = static_cast<float>(height);
    spec.text = text;
    spec.length = static_cast<std::int16_t>(length);
    ggstrl(0, &spec);
    return spec.width;
}

// The histogram bars: width and spacing across the frame.
void lay_out_bars(const PlotRequest* r, PanelLayout& l, int n)
{
    // Needs the final width of a single frame, so unigpag calls it after dividing the width among
    // the columns.
    const StatementNode* st = r->statement;
    double spacing = 0;
    // A negative INTERBAR= counts as no space between the bars.
    if (number_option(st, slot_interbar, &spacing) && spacing < 0) spacing = 0;
    l.bar_spacing = spacing;
    // With no bars the width is zero, which also avoids dividing by n below.
    if (n < 1) {
        l.bar_width = 0;
        return;
    }
    // There is one gap fewer than there are bars. A frame 50 wide with 10 bars and spacing 1 gives
    // (50 - 9) / 10 = 4.1 per bar.
    l.bar_width = (l.frame_width - (n - 1) * l.bar_spacing) / n;
    // The gaps alone can fill the frame: 9 gaps of 6 need 54 of 50. The spacing is then dropped
    // and the bars touch, each 5 wide.
    if (!(l.bar_width > 0)) {
        xpmlog(msg::univariate::interbar_leaves_no_room);
        l.bar_spacing = 0;
        l.bar_width = l.frame_width / n;
    }
    double width = 0;
    if (number_option(st, slot_barwidth, &width)) {
        // BARWIDTH= and INTERBAR= would both fix the same frame width, so spacing wins. If the
        // spacing was dropped above for want of room, BARWIDTH= counts again.
        if (l.bar_spacing > 0) {
            xpmlog(msg::capab::ignored_because_given_does, MessageText{"BARWIDTH=", 9}, MessageText{"INTERBAR=", 9},
                   MessageText{"BARWIDTH=", 9});
        } else if (width > 0 && width < l.bar_width) {
            l.bar_width = width;
            // The room the narrower bars give up becomes equal gaps: 10 bars of 4 in a frame of 50
            // leave 10 for 9 gaps, about 1.11 each. A single bar has no gap, and the test avoids
            // dividing by zero.
            l.bar_spacing = n > 1 ? (l.frame_width - width * n) / (n - 1) : 0;
        } else {
            // A width that is not positive, or not smaller than the bars already are, is reported
            // and left unused; the bars go on filling the frame.
            xpmlog(msg::cells::barwidth_would_leave_no);
            xpmlog(msg::univariate::least_wide_bars_would, MessageText{"BARWIDTH=", 9});
        }
    }
    if (r->curve_count > 0 && l.bar_spacing > 0) xpmlog(msg::univariate::space_between_bars_curves);
}

}  // namespace

// Orders legend entries by label, then by order of appearance, and returns -1, 0 or 1. The key
// length is held to 0 through 16 so that the comparison stays inside the label field; the key
// offset has no effect.
int unitcmf(const TileLegendEntry* left, const TileLegendEntry* right, int key_length, int key_offset)
{
    (void)key_offset;
    const int n = std::clamp(key_length, 0, 16);
    const int c = std::memcmp(left->label, right->label, static_cast<std::size_t>(n));
    if (c != 0) return c < 0 ? -1 : 1;
    return left->word < right->word ? -1 : left->word > right->word ? 1 : 0;
}

// Returns the widest entry label in percent, or 0 for an empty chain. Each label is measured over
// its full 16 characters. The layout's value font and height must be set before the call.
double unitilwd(PlotRequest* request)
{
    const PanelLayout& l = request->graph_destination->layout;
    double widest = 0;
    for (const TileLegendEntry* e = request->tile_entries; e != nullptr; e = e->next)
        widest = std::max(widest, measured_width(l.value_font, l.value_height, e->label, 16));
    return widest;
}

// First pass of the layout: collects the tile legend and settles the horizontal direction, the
// first origins and the bars. It must run before unigpg2, which goes on from the entry count,
// frame edge, frame width and reserves left here. Returns 0, or 2000 when an entry cannot be
// allocated, an origin does not fit or the frame is too narrow.
int unigpag(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = r->graph_destination;
    PanelLayout& l = gd->layout;
    const AxisDefinition& h = gd->horizontal;
    const AxisDefinition& v = gd->vertical;
    const StatementNode* st = r->statement;
    const double* page = gd->page_area;  // left, bottom, right, top
    const int n = r->kind == plot_histogram ? bar_count(r, key_block_of(context, r)) : 0;

    const double gap = l.label_gap_horizontal;
    l.legend_outer_spacing = l.legend_entry_spacing = (l.hardware_text ? 2 : 3) * gap;
    l.legend_inner_spacing = (l.hardware_text ? 1 : 2) * gap;
    l.first_row = l.last_row = l.first_column = l.last_column = 1;

    // the tile legend
    std::memset(r->tile_legend_label, ' ', 16);
    l.legend_label_width = 0;
    r->legend_flags[0] = r->legend_flags[1] = 0;
    // The chain and its count are reset before collecting, because entries are appended and
    // counted from what is there. Old entries are just unlinked, as their memory belongs to the
    // pool.
    r->tile_entries = nullptr;
    r->tile_entry_count = 0;
    if (!collect_tile_entries(context, r)) return 2000;
    if (r->tile_entry_count > 0) {
        r->legend_flags[0] = r->legend_flags[1] = 1;
        // Without class variables there is at most one entry, so there is nothing to sort.
        if (class_variables(r) > 0) sort_tile_entries(r);
        if (st != nullptr && given(st, slot_tileleglabel) && st->options[slot_tileleglabel].ptr != nullptr) {
            const OptionSlot& o = st->options[slot_tileleglabel];
            // Copies at most 16 characters; a shorter label keeps the blanks set above behind it.
            std::memcpy(r->tile_legend_label, o.ptr, static_cast<std::size_t>(std::clamp(static_cast<int>(o.count), 0, 16)));
        } else {
            char text[8];
            std::memset(text, ' ', 8);
            xpmstr(text, 8, msg::univariate::legend);
            std::memcpy(r->tile_legend_label, text, 8);
        }
        // NULs become blanks so that the label is blank-padded throughout before its length is
        // taken.
        for (char& c : r->tile_legend_label)
            if (c == '\0') c = ' ';
        const int length = wzstrip(r->tile_legend_label, 16);
        // A label that is all blanks takes no room, and the width stays 0.
        if (length > 0) l.legend_label_width = measured_width(l.value_font, l.value_height, r->tile_legend_label, length);
    }

    // room below the frame
    l.bottom_reserve = l.value_height + (l.vertical_below_extent + h.major_tick + l.horizontal_labels_distance) + l.bottom_margin;
    if (!r->nohlabel && !l.horizontal_label_suppressed) l.bottom_reserve += l.label_height + l.label_gap_vertical;

    // vertical origins
    const double lowest = page[1] + l.bottom_reserve;
    double y = 0;
    // The horizontal axis's own position comes first and the vertical axis's is the fallback. The
    // test stops at the first success, so y holds the value of the definition that answered.
    const bool h_y = requested(h.origin_y, h.origin_y_unit, axis_vertical, &y) || requested(v.origin_y, v.origin_y_unit, axis_vertical, &y);
    if (h_y) {
        const int unit = h.origin_y_unit >= 0 ? h.origin_y_unit : v.origin_y_unit;
        // The frame starts vertical_below_extent above the origin. With the lowest frame edge at
        // 12 and an extent of 2, y = 9 puts the frame at 11 and fails, and the message gives 10 as
        // the least origin.
        if (y + l.vertical_below_extent < lowest) {
            origin_message(msg::univariate::cannot_placed_vertical_axis,
                           h.origin_y_unit >= 0 ? "HAXIS=" : "VAXIS=", lowest - l.vertical_below_extent, unit, axis_vertical);
            return 2000;
        }
        l.horizontal_origin_y = y;
    }
    // The same lookup with the preference reversed. This position, not the one above, moves the
    // frame, so the vertical axis decides where the two definitions differ.
    if (requested(v.origin_y, v.origin_y_unit, axis_vertical, &y) || requested(h.origin_y, h.origin_y_unit, axis_vertical, &y)) {
        const int unit = v.origin_y_unit >= 0 ? v.origin_y_unit : h.origin_y_unit;
        if (y + l.vertical_below_extent < lowest) {
            origin_message(msg::univariate::cannot_placed_vertical_axis,
                           v.origin_y_unit >= 0 ? "VAXIS=" : "HAXIS=", lowest - l.vertical_below_extent, unit, axis_vertical);
            return 2000;
        }
        // The check above keeps this from being negative. With y = 15, an extent of 2 and a lowest
        // edge of 12, the frame rises by 5. Margin and reserve grow together because the reserve
        // contains the margin.
        const double excess = y + l.vertical_below_extent - lowest;
        l.bottom_reserve += excess;
        l.bottom_margin += excess;
    }

    l.top_reserve = l.top_margin + l.vertical_above_extent + l.top_label_height;

    // the first frame's left edge
    l.frame_left = page[0] + l.left_margin + l.side_label_width + l.horizontal_left_extent;
    // Room for the axis label and, below, for ticks and their values is taken only where they are
    // drawn; either the statement's flag or the request's own setting turns it off.
    if (!flag_of(r, flag_novlabel) && !r->novlabel && !l.vertical_label_suppressed) l.frame_left += l.tick_label_offset + gap;
    if (!flag_of(r, flag_novtick) && !r->novtick) l.frame_left += l.widest_vertical_label + l.vertical_labels_distance + v.major_tick;

    // horizontal origins
    double x = 0;
    // Checks and stores the vertical axis's position without moving the frame; the next block does
    // the moving.
    if (requested(v.origin_x, v.origin_x_unit, axis_horizontal, &x) || requested(h.origin_x, h.origin_x_unit, axis_horizontal, &x)) {
        const int unit = v.origin_x_unit >= 0 ? v.origin_x_unit : h.origin_x_unit;
        if (x + l.horizontal_left_extent < l.frame_left) {
            origin_message(msg::univariate::cannot_placed_horizontal_axis, "VAXIS=", l.frame_left - l.horizontal_left_extent, unit,
                           axis_horizontal);
            return 2000;
        }
        l.vertical_origin_x = x;
    }
    if (requested(h.origin_x, h.origin_x_unit, axis_horizontal, &x) || requested(v.origin_x, v.origin_x_unit, axis_horizontal, &x)) {
        const int unit = h.origin_x_unit >= 0 ? h.origin_x_unit : v.origin_x_unit;
        if (x + l.horizontal_left_extent < l.frame_left) {
            origin_message(msg::univariate::cannot_placed_horizontal_axis, "HAXIS=", l.frame_left - l.horizontal_left_extent, unit,
                           axis_horizontal);
            return 2000;
        }
        // With the left edge at 15, an extent of 2 and x = 20, the edge and the left margin both
        // move right by 7.
        const double excess = x + l.horizontal_left_extent - l.frame_left;
        l.frame_left += excess;
        l.left_margin += excess;
    }

    // the frame's width
    l.frame_width = page[2] - (l.frame_left + l.horizontal_right_extent + l.right_margin);
    // A percentile axis opposite the vertical axis needs the same room for ticks and values on the
    // right, plus a label's room when one was given.
    if (percentile_axis_on_top(r)) {
        l.frame_width -= v.major_tick + l.vertical_labels_distance + l.widest_vertical_label;
        if (st != nullptr && given(st, slot_pctl_label)) l.frame_width -= gap + l.tick_label_offset;
    }
    double length = 0;
    if (requested(h.length, h.length_unit, axis_horizontal, &length)) {
        const double span = l.frame_width + l.horizontal_left_extent + l.horizontal_right_extent;
        if (span >= length) {
            // Centres the requested length in the span and gives the rest to both margins. A frame
            // of 80 with extents of 2 and 2 spans 84; a length of 60 leaves 12 on each side and a
            // frame of 56.
            const double half = (span - length) / 2;
            l.left_margin += half;
            l.frame_left += half;
            l.right_margin += half;
            l.frame_width = length - (l.horizontal_left_extent + l.horizontal_right_extent);
        } else {
            // the requested length is reported and left unused
            length_message("HAXIS=", span, h.length_unit, axis_horizontal);
        }
    }
    const int columns = panel_columns(r);
    // The outermost extents are already taken off, so only those between neighbours remain. Two
    // columns in 80 with a gap of 4 and extents of 1 and 1 get (80 - 6) / 2 = 37 each.
    if (columns > 1)
        l.frame_width =
            (l.frame_width - (columns - 1) * (l.horizontal_gap + l.horizontal_left_extent + l.horizontal_right_extent)) / columns;
    // A frame must hold at least one character cell across. The negated test also catches a NaN
    // width.
    if (!(l.frame_width >= l.cell_width)) {
        frame_too_small(r);
        return 2000;
    }
    if (r->kind == plot_histogram) lay_out_bars(r, l, n);
    return 0;
}

// Second pass: completes the legend, then settles the height, the final origins and the transform
// from what unigpag left. Everything that adds to the bottom reserve has to come before the height
// is computed. With hardware text it also changes the page area itself, raising its bottom edge.
int unigpg2(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = r->graph_destination;
    PanelLayout& l = gd->layout;
    const AxisDefinition& h = gd->horizontal;
    const AxisDefinition& v = gd->vertical;
    double* page = gd->page_area;
    const CellBlock* key = key_block_of(context, r);

    // the tile legend's rows
    l.legend_per_row = l.legend_rows = 0;
    if (r->tile_entry_count > 0) {
        const double available = (page[2] - page[0]) - l.left_margin - l.right_margin - l.legend_label_width - l.legend_outer_spacing;
        l.legend_entry_width = unitilwd(r);
        const double per_entry = l.legend_entry_spacing + l.cell_width + l.legend_inner_spacing + l.legend_entry_width;
        // The last entry in a row needs no spacing after it, so one spacing is added back. With 50
        // available, spacing 3 and 15 per entry, 53 / 15 gives 3 entries.
        const double m = per_entry > 0 ? std::floor((available + l.legend_entry_spacing) / per_entry) : 0;
        // When not even one entry fits, the legend is dropped with a message and the layout goes
        // on without it.
        if (!(m >= 1)) {
            xpmlog(msg::cells::tile_legend_does_not);
            r->legend_flags[0] = r->legend_flags[1] = 0;
        } else {
            // The cap keeps the conversion to int in range when the entries are extremely narrow.
            l.legend_per_row = static_cast<int>(std::min(m, 1e6));
            // Division rounded up: 7 entries at 3 per row need (7 + 2) / 3 = 3 rows.
            l.legend_rows = (r->tile_entry_count + l.legend_per_row - 1) / l.legend_per_row;
            l.bottom_reserve += (l.legend_rows + 1) * (l.hardware_text ? l.cell_height : l.value_height + l.label_line_spacing);
        }
    }

    // a second row of horizontal tick values where the panels side by side are too narrow
    l.horizontal_value_rows = 1;
    if (values_need_second_row(context, l)) {
        l.horizontal_value_rows = 2;
        l.bottom_reserve += second_value_row(l);
    }

    // The height for all panel rows together; it is divided further down.
    double height = (page[3] - page[1]) - (l.top_reserve + l.bottom_reserve);

    if (l.hardware_text && l.cell_height > 0) {
        height = ggcell(0, height + grid_tolerance, axis_vertical, 0);
        // The tolerance keeps a quotient such as 23.9999999999 from being cut to 23 rows by
        // rounding error.
        const double rows = std::floor(height / l.cell_height + grid_tolerance);
        int g = key != nullptr ? key->vertical_tick_count - 1 : 1;
        if (g < 1) g = 1;  // no tick intervals counts as one
        // Each tick interval needs at least one text row.
        if (rows < g) {
            xpmlog(msg::cells::device_fewer_text_rows);
            return return_code::data_error;
        }
        // Uses a whole number of text rows per tick interval. With 23 rows and 5 intervals, each
        // interval gets 4 rows, 20 are used and 3 are left over.
        const double used = std::floor(rows / g) * g * l.cell_height;
        const double left_over = height - used;
        height = used;
        page[1] = ggcell(0, page[1], axis_vertical, 1);
        page[1] += ggcell(0, left_over / 2, axis_vertical, 0);
    }

    double length = 0;
    if (requested(v.length, v.length_unit, axis_vertical, &length)) {
        const double span = height + l.vertical_below_extent + l.vertical_above_extent;
        if (span >= length) {
            // Half of the spare height goes to each side. The reserves change with the margins,
            // since the frame's bottom edge is computed from the reserve.
            const double half = (span - length) / 2;
            l.bottom_margin += half;
            l.top_margin += half;
            l.bottom_reserve += half;
            l.top_reserve += half;
            height = length - (l.vertical_below_extent + l.vertical_above_extent);
        } else {
            length_message("VAXIS=", span, v.length_unit, axis_vertical);
        }
    }
    const int rows = panel_rows(r);
    if (rows > 1) height = (height - (rows - 1) * (l.vertical_gap + l.vertical_below_extent + l.vertical_above_extent)) / rows;

    // a P-P plot is always square: its diagonal then runs at 45 degrees; the frames are
    // made square, whatever margins the axes keep beside them
    if (r->kind == plot_pp || ((r->kind == plot_qq || r->kind == plot_probability) && flag_of(r, flag_square))) {
        // The percent that one inch takes in each direction. If 10 percent is one inch, the area
        // is 10 inches across. If either conversion gives nothing positive, the frames are left as
        // they are.
        const double across = ggl2pct(0, unit_inches, axis_horizontal, 1);
        const double up = ggl2pct(0, unit_inches, axis_vertical, 1);
        if (across > 0 && up > 0) {
            const double physical_x = 100 / across, physical_y = 100 / up;  // inches of the graphics area
            const double w = l.frame_width;
            const double vs = height;
            // Compares the sides in inches and shrinks the longer one. On an area 10 by 5 inches,
            // a frame 40 wide and 90 high measures 4 by 4.5 inches; 4 inches upright are 80
            // percent, so f is 5 and the height becomes 80.
            if (physical_y * vs / 100 >= physical_x * w / 100) {
                const double f = (vs - ggl2pct(0, unit_inches, axis_vertical, physical_x * w / 100)) / 2;
                // Every panel row gives up 2f, and the sum goes half to each outer margin, which
                // leaves the gaps between panels unchanged.
                l.bottom_margin += f * rows;
                l.top_margin += f * rows;
                l.top_reserve += f * rows;
                l.bottom_reserve += f * rows;
                height -= 2 * f;
            } else {
                const double f = (w - ggl2pct(0, unit_inches, axis_horizontal, physical_y * vs / 100)) / 2;
                const int columns = panel_columns(r);
                l.left_margin += f * columns;
                l.right_margin += f * columns;
                l.frame_left += f * columns;
                l.frame_width -= 2 * f;
            }
        }
    }
    if (!(height >= l.cell_height)) {
        frame_too_small(r);
        return 2000;
    }
    l.frame_height = height;
    l.frame_bottom = page[1] + l.bottom_reserve;

    // axis origins
    double x = 0;
    if (requested(h.origin_x, h.origin_x_unit, axis_horizontal, &x)) {
        // Lengths and squaring may have moved the frame since unigpag, so it is brought back to
        // the requested origin. The shift may go left, but not past the minimum left margin.
        const double d = x + l.horizontal_left_extent - l.frame_left;
        if (l.left_margin + d < l.minimum_left_margin) {
            origin_message(msg::univariate::cannot_placed_horizontal_axis,
                           "HAXIS=", l.frame_left - l.horizontal_left_extent - (l.left_margin - l.minimum_left_margin), h.origin_x_unit,
                           axis_horizontal);
            return 2000;
        }
        l.frame_left += d;
        l.left_margin += d;
        l.horizontal_origin_x = x;
    } else {
        // Without a request the origin lies outside the frame by the left extent.
        l.horizontal_origin_x = l.frame_left - l.horizontal_left_extent;
    }
    double y = 0;
    if (requested(v.origin_y, v.origin_y_unit, axis_vertical, &y)) {
        // The same correction upright: the shift may be downward as long as the minimum bottom
        // margin is kept.
        const double d = y + l.vertical_below_extent - l.frame_bottom;
        if (l.bottom_margin + d < l.minimum_bottom_margin) {
            origin_message(msg::univariate::cannot_placed_vertical_axis,
                           "VAXIS=", l.frame_bottom - l.vertical_below_extent - (l.bottom_margin - l.minimum_bottom_margin),
                           v.origin_y_unit, axis_vertical);
            return 2000;
        }
        l.frame_bottom += d;
        l.bottom_margin += d;
        l.vertical_origin_y = y;
    } else {
        l.vertical_origin_y = l.frame_bottom - l.vertical_below_extent;
    }
    // An axis without a position of its own follows the other axis's final origin, which replaces
    // whatever unigpag stored from the fallback.
    if (!(h.origin_y_unit >= 0)) l.horizontal_origin_y = l.vertical_origin_y;
    if (!(v.origin_x_unit >= 0)) l.vertical_origin_x = l.horizontal_origin_x;

    // the data-to-percent transform
    l.x_scale = l.x_offset = l.y_scale = l.y_offset = 0;
    if (key != nullptr) {
        const bool histogram = r->kind == plot_histogram;
        // the axis minimum: the histogram set-up moves it below the first bin point when it
        // widens the axis (kernel room, odd point count)
        const double minimum = key->axis_minimum;
        const double maximum = key->axis_maximum;
        const double increment = key->bin_width;
        const double vertical_range = key->vertical_last - key->vertical_first;
        const int e = histogram ? bar_count(r, key) : 0;
        double half = 0;
        bool across = false;
        if (histogram && e > 0 && increment > 0 && std::isfinite(increment)) {
            across = true;
            if (l.bar_spacing > 0) {
                // Scales so that one bin step equals a bar plus its gap. With a frame of 50, 10
                // bars of 4.1 and bins of 5, 45.9 / 45 is 1.02 per unit, and a step is 5.1. The
                // lower bound of 1 covers a single bar.
                l.x_scale = (l.frame_width - l.bar_width) / (increment * std::max(e - 1, 1));
                half = r->endpoints ? 0 : l.bar_width / 2 / l.x_scale;
            } else {
                l.x_scale = l.frame_width / (increment * e);
                // Points are bar centres unless end points are used, so the frame must begin half
                // a bin before the minimum. With bins of 5, a minimum of 10 puts 7.5 at the
                // frame's left edge.
                half = r->endpoints ? 0 : increment / 2;
            }
        } else if (!histogram && maximum > minimum && std::isfinite(maximum - minimum)) {
            across = true;
            l.x_scale = l.frame_width / (maximum - minimum);
        }
        if (across && vertical_range != 0 && std::isfinite(vertical_range)) {
            // Chosen so that the minimum less half a bar falls on the frame's left edge, as
            // vertical_first falls on the bottom edge below.
            l.x_offset = l.frame_left - (minimum - half) * l.x_scale;
            l.y_scale = l.frame_height / vertical_range;
            l.y_offset = l.frame_bottom - key->vertical_first * l.y_scale;
        } else {
            // The horizontal scale may have been set already; clearing it leaves no half-finished
            // transform when the vertical range is zero or not finite.
            l.x_scale = 0;
        }
    }

    // Keeps the first panel's origins, copied last because the steps above may still change them.
    l.first_horizontal_origin_x = l.horizontal_origin_x;
    l.first_horizontal_origin_y = l.horizontal_origin_y;
    l.first_vertical_origin_x = l.vertical_origin_x;
    l.first_vertical_origin_y = l.vertical_origin_y;
    return 0;
}

}  // namespace qel
