// The panel state the element routines draw from beside the settled layout: text sizes
// and fonts, the line-width unit and the axis styles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/graphics.h"
#include "graphics/locale.h"
#include "host/graphics.h"
#include "host/host.h"
#include "records/context.h"
#include "records/plots.h"

namespace qel {

namespace {

constexpr int axis_horizontal = 1;
// Line widths are counted in units of 1/96 inch.
constexpr double width_unit_inches = 1.0 / 96;

void fill_axis_style(AxisStyle* style, const AxisDefinition& axis, const PanelLayout& l)
{
    const double width = axis.width >= 1 ? axis.width : 1;
    style->line_width = width;
    style->major_width = axis.major_tick_width >= 1 ? axis.major_tick_width : width;
    style->minor_width = axis.minor_tick_width >= 1 ? axis.minor_tick_width : 1;
    style->minor_count = axis.minor_tick_count;
    // what the stored axis definition says of its texts and ticks
    style->value_orientation = axis.value_orientation;
    style->value_angle = std::isfinite(axis.value_angle) ? axis.value_angle : 0;
    // the label's turn as its definition's LABEL= asks; else the chart's own default
    style->label_orientation = axis.label_stream_given ? axis.label_angle_mode : 0;
    style->label_angles[0] = std::isfinite(axis.label_angle) ? axis.label_angle : 0;
    style->label_angles[1] = std::isfinite(axis.label_rotate) ? axis.label_rotate : 0;
    style->values_suppressed = axis.no_tick_values;
    style->major_suppressed = axis.no_major_ticks;
    style->minor_suppressed = axis.no_minor_ticks;
    style->label_suppressed = axis.no_axis_label;
    style->turned_labels = axis.label_stream_given && axis.label_angle_mode == 4;
    const TextSpec* value = axis.value_template.first_text;
    const bool own_font = value != nullptr && value->font_given && value->font[0] != ' ';
    std::memcpy(style->value_font, own_font ? value->font : l.value_font, sizeof style->value_font);
}

}  // namespace

void fill_panel_draw(ProcedureContext*, GraphDest* gd)
{
    const PanelLayout& l = gd->layout;
    PanelDraw& p = gd->panel;
    p.reference_label_height = l.value_height;
    p.bar_label_colour = gd->colours.value_text;
    char font[8];
    int length = sizeof font;
    std::memset(font, ' ', sizeof font);
    zkgetloc(19, font, &length, "SIMPLEX", 7);
    std::memcpy(p.default_font, font, sizeof font);
    if (p.symbol_height <= 0) p.symbol_height = l.value_height;
    // the label columns beside the frame that the page layout reserved: the turned label's
    // column is as wide as the vertical label's, the right-hand one ends at the right margin
    p.turned_label_width = l.tick_label_offset;
    p.right_label_offset = l.right_margin;
    p.line_unit = ggl2pct(0, unit_inches, axis_horizontal, width_unit_inches);
    fill_axis_style(&p.horizontal, gd->horizontal, l);
    fill_axis_style(&p.vertical, gd->vertical, l);
}

}  // namespace qel
