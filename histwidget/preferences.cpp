// The widget's appearance: the built-in defaults a new widget starts from, and the
// preference readers. The readers come with the widget window; until then they say so in
// the log and change nothing.
#include <cstring>

#include "histwidget/methods.h"

namespace qel {

namespace {

constexpr int not_built = 1;

int note_not_built(const char* what)
{
    xpmlog(1, 24, what);
    return not_built;
}

}  // namespace

int hstcset(HistogramObject*, int) { return note_not_built("the widget's colour preferences"); }
int hstfset(HistogramObject*, int) { return note_not_built("the widget's font preferences"); }
int hstlset(HistogramObject*, int) { return note_not_built("the widget's line preferences"); }

void set_axis_label_fonts(HistogramObject* o, std::int32_t font, const FontAttributes& attributes)
{
    o->fonts[font_axis_label].handle = font;
    o->fonts[font_axis_label].attributes = attributes;
    FontAttributes turned = attributes;
    turned.angle = 5760;  // 90 degrees in 64ths
    turned.flags |= font_turned_flag;
    std::int32_t turned_font = 0;
    if (gtrgtft(o->window_device, &turned_font, &turned) == 0) {
        o->fonts[font_axis_label_turned].handle = turned_font;
        o->fonts[font_axis_label_turned].attributes = turned;
    } else {
        // no turned font: the plain one serves and the vertical title is stacked
        o->fonts[font_axis_label_turned] = o->fonts[font_axis_label];
    }
}

int hstbase(HistogramObject* o)
{
    struct Named {
        std::int32_t* field;
        std::uint16_t r, g, b;
    };
    HistogramColours& c = o->colours;
    const Named named[] = {{&c.axis_labels, 0, 0, 0},           {&c.tick_labels, 0, 0, 0},      {&c.axes, 0, 0, 0},
                           {&c.background, 0xF0F0, 0xF0F0, 0xF0F0}, {&c.bar_outline, 0, 0, 0},  {&c.bars, 0xA0A0, 0xB4B4, 0xCDCD},
                           {&c.distribution_line, 0xC8C8, 0, 0}, {&c.inset_background, 0xFFFF, 0xFFFF, 0xFFFF},
                           {&c.inset_labels, 0, 0, 0},           {&o->widget_background, 0xFFFF, 0xFFFF, 0xFFFF}};
    constexpr int count = sizeof named / sizeof named[0];
    ColourRecord records[count + 3] = {};
    for (int i = 0; i < count; ++i) records[i] = {0, named[i].r, named[i].g, named[i].b, {}};
    const double factors[3] = {1.2, 1.1, 0.8};
    const std::uint16_t wall[3] = {0xF0F0, 0xF0F0, 0xF0F0};
    for (int k = 0; k < 3; ++k) {
        ShadeRecord s{};
        hstshdw(wall, &s, factors[k]);
        records[count + k] = {0, s.red, s.green, s.blue, {}};
    }
    if (wuglclr(records, count + 3, current_task()) != 0) return 1;
    for (int i = 0; i < count; ++i) *named[i].field = records[i].value;
    c.background_12 = records[count].value;
    c.background_11 = records[count + 1].value;
    c.background_08 = records[count + 2].value;

    FontAttributes plain{};
    std::memcpy(plain.family, "DejaVu Sans", 11);
    plain.size = 12;
    plain.weight = 400;
    std::int32_t font = 0;
    if (gtrgtft(o->window_device, &font, &plain) != 0) return 1;
    for (int slot : {font_tick_label_horizontal, font_tick_label_vertical, font_inset_label}) {
        o->fonts[slot].handle = font;
        o->fonts[slot].attributes = plain;
    }
    set_axis_label_fonts(o, font, plain);
    o->lines = {0, 0, 0, 0, 1, 2, 1, 2, 1};
    o->bevel = 1;
    o->auto_redraw = 1;
    return 0;
}

}  // namespace qel
