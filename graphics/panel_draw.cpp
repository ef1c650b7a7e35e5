// The panel state the element routines draw from, taken for each panel from what the
// margins and the page layout settled: the data-to-percent transform, the frame, the bars,
// which ticks and labels the panel carries and the axis styles.
#include <algorithm>
#include <cstring>

#include "driver/context.h"
#include "driver/plots.h"
#include "graphics/graphics.h"
#include "host/graphics.h"
#include "host/host.h"
#include "numeric/locale.h"

namespace qel {

namespace {

constexpr int axis_horizontal = 1;
// Line widths are counted in units of 1/96 inch.
constexpr double width_unit_inches = 1.0 / 96;

void fill_axis_style(AxisStyle* style, const AxisDefinition& axis, const PanelLayout& l)
{
    const double width = axis.width >= 1 ? axis.width : 1;
    style->line_width = width;
    style->major_width = width;
    style->minor_width = 1;
    std::memcpy(style->value_font, l.value_font, sizeof style->value_font);
}

}  // namespace

void fill_panel_draw(ProcedureContext* context, GraphDest* gd)
{
    const PlotRequest* r = context->current_request;
    const PanelLayout& l = gd->layout;
    PanelDraw& p = gd->panel;
    p.x_scale = l.x_scale;
    p.x_offset = l.x_offset;
    p.y_scale = l.y_scale;
    p.y_offset = l.y_offset;
    p.frame[0] = l.frame_left;
    p.frame[1] = l.frame_bottom;
    p.frame[2] = l.frame_left + l.frame_width;
    p.frame[3] = l.frame_bottom + l.frame_height;
    p.bar_width = l.bar_width;
    p.bar_gap = l.bar_spacing;
    p.widest_value_width = l.widest_horizontal_label;
    p.widest_vertical_value_width = l.widest_vertical_label;
    p.decimals = l.vertical_decimals;
    // tick values along the bottom row and the left column of a page; the vertical label
    // beside the left column
    p.horizontal_ticks = l.last_row;
    p.vertical_ticks = l.first_column;
    p.vertical_label = l.first_column && !l.vertical_label_suppressed;
    p.reference_label_height = l.value_height;
    const int columns = r->columns > 1 ? r->columns : 1;
    p.panel_columns = r->class_descriptor != nullptr && r->class_descriptor->variable_count > 0 ? columns : 1;
    // the horizontal label goes under the lowest panel drawn on the page
    p.label_row = l.current_row;
    p.row_stride = l.vertical_gap + l.vertical_below_extent + l.frame_height + l.vertical_above_extent;
    p.stack_base = l.first_vertical_origin_y;
    p.first_panel_left = l.first_horizontal_origin_x;
    p.bar_label_colour = gd->colours.value_text;
    char font[8];
    int length = sizeof font;
    std::memset(font, ' ', sizeof font);
    zkgetloc(19, font, &length, "SIMPLEX", 7);
    std::memcpy(p.default_font, font, sizeof font);
    if (p.symbol_height <= 0) p.symbol_height = l.value_height;
    p.line_unit = ggl2pct(0, unit_inches, axis_horizontal, width_unit_inches);
    fill_axis_style(&p.horizontal, gd->horizontal, l);
    fill_axis_style(&p.vertical, gd->vertical, l);
}

}  // namespace qel
