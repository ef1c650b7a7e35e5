// The labels of comparative panels: a framed side label for each panel row, a framed top
// label for each panel column, and the key labels naming the CLASS variables beside and
// above them. Texts shrink until they fit their boxes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/element_tools.h"
#include "graphics/graphics.h"
#include "host/host.h"
#include "records/context.h"
#include "records/plots.h"
#include "records/statements.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr int slot_cframetop = slot::plot::cframetop;
constexpr int slot_cframeside = slot::plot::cframeside;
constexpr int flag_turnvlabels = flag::plot::turnvlabels;
// A label that still does not fit after this many 0.95 steps is drawn at that height.
constexpr int max_shrink_rounds = 200;

struct Box {
    double x0, y0, x1, y1;
};

GraphDest* destination_of(ProcedureContext* context) { return context->current_request->graph_destination; }

// Line widths live in the destination's graphics state, not in the drawing calls.
void set_width(GraphDest* gd, int width)
{
    if (gd->state != nullptr) {
        gd->state->line_width = width;
        gd->state->line_width_copy = static_cast<std::int16_t>(width);
    }
}

// Fills the box (when its background option is given) and draws its four edges.
void draw_box(GraphDest* gd, const Box& b, bool filled, int background)
{
    const GraphColours& c = gd->colours;
    if (filled && background >= 0) ggfill(0, b.x0, b.y0, b.x1, b.y1, "S       ", background, 0, c.border, c.border_type, c.border_width);
    if (c.border < 0) return;
    ggdraw(0, b.x0, b.y0, b.x1, b.y0, c.border_type, c.border);
    ggdraw(0, b.x1, b.y0, b.x1, b.y1, c.border_type, c.border);
    ggdraw(0, b.x1, b.y1, b.x0, b.y1, c.border_type, c.border);
    ggdraw(0, b.x0, b.y1, b.x0, b.y0, c.border_type, c.border);
}

struct Measured {
    float extent[8];
    double width() const
    {
        return std::fmax(std::fmax(extent[0], extent[2]), std::fmax(extent[4], extent[6])) -
               std::fmin(std::fmin(extent[0], extent[2]), std::fmin(extent[4], extent[6]));
    }
    double height() const
    {
        return std::fmax(std::fmax(extent[1], extent[3]), std::fmax(extent[5], extent[7])) -
               std::fmin(std::fmin(extent[1], extent[3]), std::fmin(extent[5], extent[7]));
    }
};

// Measures the text and gives its extent along the box's length (vertical or horizontal).
double measure(TextSpec* spec, Measured* m, bool vertical)
{
    spec->extent = m->extent;
    std::memset(m->extent, 0, sizeof m->extent);
    ggstrl(0, spec);
    return vertical ? m->height() : m->width();
}

// The smallest height a label shrinks to, as a share of the value height, and never below
// the readable height; a label still too long at that height loses its end to an ellipsis.
constexpr double smallest_share = 0.6;
constexpr int label_capacity = fitted_label_capacity;

// The least height of a panel label: 0.6 of its height, never below the readable height.
double panel_label_least(const TextSpec& spec)
{
    return std::fmin(spec.height, std::fmax(spec.height * smallest_share, readable_height()));
}

// Scales the text to the limit, then shrinks it by 0.95 until it fits, down to the
// smallest height; a text that still does not fit is cut and ends with an ellipsis,
// written into `buffer` (label_capacity bytes). False when the limit leaves no room at all
// (nothing is drawn then).
bool fit(TextSpec* spec, Measured* m, bool vertical, double limit, char* buffer, double smallest)
{
    if (!(limit > 0)) return false;
    double extent = measure(spec, m, vertical);
    if (extent > limit) {
        spec->height = static_cast<float>(std::fmax(spec->height * limit / extent, smallest));
        extent = measure(spec, m, vertical);
    }
    for (int round = 0; extent > limit && spec->height * 0.95 >= smallest && round < max_shrink_rounds; ++round) {
        spec->height = static_cast<float>(spec->height * 0.95);
        extent = measure(spec, m, vertical);
    }
    if (extent <= limit) return true;
    // whole characters (never part of a UTF-8 sequence) go until the rest and "…" fit
    const char* text = spec->text;
    int keep = std::min<int>(spec->length, label_capacity - 4);
    spec->text = buffer;
    while (keep > 0) {
        --keep;
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
        int end = keep;
        while (end > 0 && text[end - 1] == ' ') --end;
        std::memcpy(buffer, text, static_cast<std::size_t>(end));
        std::memcpy(buffer + end, "\xE2\x80\xA6", 3);
        spec->length = static_cast<std::int16_t>(end + 3);
        if (measure(spec, m, vertical) <= limit) return true;
    }
    return false;
}

}  // namespace

bool fit_label(TextSpec* spec, bool vertical, double limit, char* buffer)
{
    Measured m{};
    float* const extent = spec->extent;
    const bool fitted = fit(spec, &m, vertical, limit, buffer, std::fmin(spec->height, readable_height()));
    spec->extent = extent;  // not left pointing at this frame's record
    return fitted;
}

namespace {

// Places a measured text with the centre of its extent at (x, y).
void centre_at(TextSpec* spec, const Measured& m, double x, double y)
{
    const float* e = m.extent;
    const double cx =
        (std::fmin(std::fmin(e[0], e[2]), std::fmin(e[4], e[6])) + std::fmax(std::fmax(e[0], e[2]), std::fmax(e[4], e[6]))) / 2;
    const double cy =
        (std::fmin(std::fmin(e[1], e[3]), std::fmin(e[5], e[7])) + std::fmax(std::fmax(e[1], e[3]), std::fmax(e[5], e[7]))) / 2;
    spec->x = static_cast<float>(spec->x + x - cx);
    spec->y = static_cast<float>(spec->y + y - cy);
}

// Left-justifies and trims the label in place; its length is updated.
void trim_label(CellLabel* label)
{
    if (label == nullptr || label->text == nullptr) return;
    int length = label->length;
    int start = 0;
    while (start < length && label->text[start] == ' ') ++start;
    if (start > 0) std::memmove(label->text, label->text + start, static_cast<std::size_t>(length - start));
    length -= start;
    while (length > 0 && label->text[length - 1] == ' ') --length;
    label->length = static_cast<std::uint16_t>(length);
}

// A text of the value font at the value height; vertical texts stand upright (stacked)
// when the value font is missing or TURNVLABELS is given, else they are turned.
TextSpec text_of(GraphDest* gd, const char* text, int length, int colour, bool vertical, bool upright, double* angle)
{
    TextSpec spec{};
    ggstri(&spec);
    std::memcpy(spec.font, gd->layout.value_font, 8);
    spec.height = static_cast<float>(gd->layout.value_height);
    spec.colour = colour;
    spec.text = text;
    spec.length = static_cast<std::int16_t>(length < 0 ? 0 : length > 32767 ? 32767 : length);
    spec.justification = text_start;
    if (vertical) {
        if (upright) {
            ggstxfm(-90, 90, angle);
            spec.justification = text_start + text_stacked;
        } else {
            ggstxfm(90, 0, angle);
        }
        spec.angle = angle;
    }
    return spec;
}

bool side_key_shown(const ProcedureContext* context)
{
    const PlotRequest* r = context->current_request;
    const PanelLayout& l = r->graph_destination->layout;
    const int variables = r->class_descriptor != nullptr ? r->class_descriptor->variable_count : 0;
    return variables == 1 ? l.key_label_flags[0] && r->stacked : variables == 2 && l.key_label_flags[0];
}

bool top_key_shown(const ProcedureContext* context)
{
    const PlotRequest* r = context->current_request;
    const PanelLayout& l = r->graph_destination->layout;
    const int variables = r->class_descriptor != nullptr ? r->class_descriptor->variable_count : 0;
    return variables == 1 ? l.key_label_flags[0] && r->side_by_side : variables == 2 && l.key_label_flags[1];
}

// Side texts are turned to read upwards; TURNVLABELS stands their letters upright, one under
// the other. (The host always has a font for them: a blank value font does not stack them.)
bool upright_side_texts(const ProcedureContext* context)
{
    const PlotRequest* r = context->current_request;
    return r->statement != nullptr && statement_flag(r->statement, flag_turnvlabels);
}

bool option_given(const ProcedureContext* context, int slot)
{
    const StatementNode* st = context->current_request->statement;
    return st != nullptr && given(st, slot);
}

// A vertical text in a side box: fitted to 96% of its height, then centred in the box.
void side_text(ProcedureContext* context, const Box& b, const char* text, int length)
{
    GraphDest* gd = destination_of(context);
    const bool upright = upright_side_texts(context);
    double angle[2];
    TextSpec spec = text_of(gd, text, length, gd->colours.side_text, true, upright, angle);
    // a turned text is no taller across the box than 80% of its width
    const double across = 0.8 * (b.x1 - b.x0) / gd->layout.aspect;
    if (!upright && spec.height > across) spec.height = static_cast<float>(across);
    Measured m;
    char buffer[label_capacity];
    if (!fit(&spec, &m, true, 0.96 * (b.y1 - b.y0), buffer, panel_label_least(spec))) return;
    spec.x = spec.y = 0;
    measure(&spec, &m, true);
    centre_at(&spec, m, (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
    spec.extent = nullptr;
    ggstr(0, &spec);
}

}  // namespace

void unigslb(ProcedureContext* context, CellLabel* label)
{
    GraphDest* gd = destination_of(context);
    const PanelLayout& l = gd->layout;
    const double* page = gd->page_area;
    const double page_left = page != nullptr ? page[0] : 0;
    const double k = 1.6 * l.value_height;
    Box b{page_left + l.left_margin, l.frame_bottom - l.vertical_below_extent, page_left + l.left_margin + k * l.aspect,
          l.frame_bottom + l.frame_height + l.vertical_above_extent};
    double shift = 0;
    if (side_key_shown(context)) {
        shift = k * l.aspect + std::fmin(l.horizontal_gap, 0.75);
        b.x0 += shift;
        b.x1 += shift;
    }
    set_width(gd, gd->colours.border_width);
    draw_box(gd, b, option_given(context, slot_cframeside), gd->colours.side_background);
    if (label != nullptr && label->text != nullptr) {
        trim_label(label);
        side_text(context, b, label->text, label->length);
    }
    set_width(gd, 1);
}

void unigtlb(ProcedureContext* context, CellLabel* label)
{
    GraphDest* gd = destination_of(context);
    const PanelLayout& l = gd->layout;
    const double page_top = gd->page_area != nullptr ? gd->page_area[3] : 100;
    const double k = 1.6 * l.value_height;
    Box b{l.frame_left - l.horizontal_left_extent, page_top - l.top_margin - k, l.frame_left + l.frame_width + l.horizontal_right_extent,
          page_top - l.top_margin};
    double shift = 0;
    if (top_key_shown(context)) {
        shift = k + std::fmin(l.horizontal_gap, 0.75) / l.aspect;
        b.y0 -= shift;
        b.y1 -= shift;
    }
    set_width(gd, gd->colours.border_width);
    draw_box(gd, b, option_given(context, slot_cframetop), gd->colours.top_background);
    if (label != nullptr && label->text != nullptr) {
        trim_label(label);
        // axes reaching further than a cell outside the frame let the text start left of it
        auto inset = [&](double extent) { return extent > l.cell_width ? l.cell_width - extent : extent > 0 ? 0 : l.cell_width; };
        double left = inset(l.horizontal_left_extent), right = inset(l.horizontal_right_extent);
        double available = l.frame_width - left - right;
        double angle[2];
        TextSpec spec = text_of(gd, label->text, label->length, gd->colours.top_text, false, false, angle);
        Measured m;
        char buffer[label_capacity];
        if (fit(&spec, &m, false, available, buffer, panel_label_least(spec))) {
            spec.x = static_cast<float>(l.frame_left + left);
            spec.y = static_cast<float>(page_top - l.top_margin - 1.2 * l.value_height - shift);
            spec.extent = nullptr;
            ggstr(0, &spec);
        }
    }
    set_width(gd, 1);
}

void unigclb(ProcedureContext* context)
{
    GraphDest* gd = destination_of(context);
    const PlotRequest* r = context->current_request;
    const PanelLayout& l = gd->layout;
    const double page_left = gd->page_area != nullptr ? gd->page_area[0] : 0;
    const double page_top = gd->page_area != nullptr ? gd->page_area[3] : 100;
    const double k = 1.6 * l.value_height;
    const int rows = r->rows > 0 ? r->rows : 1;
    const int columns = r->columns > 0 ? r->columns : 1;
    const int variables = r->class_descriptor != nullptr ? r->class_descriptor->variable_count : 0;
    set_width(gd, gd->colours.border_width);
    if (side_key_shown(context)) {
        const double height = rows * (l.vertical_below_extent + l.frame_height + l.vertical_above_extent) + (rows - 1) * l.vertical_gap;
        const Box b{page_left + l.left_margin, l.first_vertical_origin_y, page_left + l.left_margin + k * l.aspect,
                    l.first_vertical_origin_y + height};
        draw_box(gd, b, option_given(context, slot_cframeside), gd->colours.side_background);
        if (l.key_labels[0] != nullptr) side_text(context, b, l.key_labels[0], l.key_label_lengths[0]);
    }
    if (top_key_shown(context)) {
        const int which = variables == 2 ? 1 : 0;
        const double width =
            columns * (l.horizontal_left_extent + l.frame_width + l.horizontal_right_extent) + (columns - 1) * l.horizontal_gap;
        const Box b{l.first_horizontal_origin_x, page_top - l.top_margin - k, l.first_horizontal_origin_x + width, page_top - l.top_margin};
        draw_box(gd, b, option_given(context, slot_cframetop), gd->colours.top_background);
        if (l.key_labels[which] != nullptr) {
            double angle[2];
            TextSpec spec = text_of(gd, l.key_labels[which], l.key_label_lengths[which], gd->colours.top_text, false, false, angle);
            Measured m;
            char buffer[label_capacity];
            if (fit(&spec, &m, false, width, buffer, panel_label_least(spec))) {
                spec.x = static_cast<float>(l.first_horizontal_origin_x + l.horizontal_left_extent + width / 2 - m.width() / 2);
                spec.y = static_cast<float>(page_top - l.top_margin - 1.2 * l.value_height);
                spec.extent = nullptr;
                ggstr(0, &spec);
            }
        }
    }
    set_width(gd, 1);
}

}  // namespace qel
