// The widget's appearance: the built-in defaults a new widget starts from, and the
// preference readers (colours, fonts, lines and the print, export and report options).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "histwidget/methods.h"
#include "histwidget/window.h"

namespace qel {

namespace {

constexpr const char* preference_names[2] = {"QELUSER.PROFILE.UMXPREF.SLIST", "WORK.PROFILE.UMXPREF.SLIST"};

// The user's preference list, else the WORK one; 0 when neither can be read.
int read_preferences()
{
    // A list number of 0 counts as unreadable even when the call reports success, because 0 is
    // this function's own failure value. The caller frees the list it gets.
    for (const char* name : preference_names) {
        int list = 0;
        if (slfile(name, static_cast<int>(std::strlen(name)), &list) == 0 && list != 0) return list;
    }
    return 0;
}

// The palette named by the global symbol UMX_CPAL, or the shared one.
int read_palette()
{
    char name[80];
    int length = 0;
    int list = 0;
    // A named palette that cannot be read does not end the search; the shared one is tried next.
    if (xjsymgc("UMX_CPAL", name, sizeof name, &length) == 0 && length > 0 && slfile(name, length, &list) == 0) return list;
    const char* shared = "QELHELP.XUMX.CPALETTE.SLIST";
    return slfile(shared, static_cast<int>(std::strlen(shared)), &list) == 0 ? list : 0;
}

// A group of the given list, or of the preference list (the group's own sublist named
// "Histogram" when `histogram_level`). `read` gets the preference list to release.
int group_of(int given, const char* name, bool histogram_level, int* read)
{
    *read = 0;
    // A given list is taken as the group itself, with no lookup by name, and stays the caller's to
    // free.
    if (given != 0) return given;
    *read = read_preferences();
    if (*read == 0) return 0;
    // The group lies inside the list in *read, so that list may be freed only after the last value
    // is fetched. It is set even when 0 is returned for a missing group, and the callers free it
    // on that path too.
    const int group = slgnl(*read, name, static_cast<int>(std::strlen(name)));
    if (group == 0 || !histogram_level) return group;
    return slgnl(group, "Histogram", 9);
}

// The colour the output style gives a graph element ("GraphData1"), which is the colour the
// statistical and device graphs draw the fitted curves in; false when the style has none.
bool style_colour(const char* element, int length, std::uint16_t* rgb)
{
    char name[8];
    std::memset(name, ' ', sizeof name);
    // gqdscclr reports success with a nonzero value, xugc2r with 0, hence the opposite tests.
    return gqdscclr(nullptr, element, length, name) != 0 && xugc2r(name, rgb) == 0;
}

// An item's text into a field (blank-padded); false when the item is missing.
bool item_text(int list, const char* name, char* field, int field_length, int* length)
{
    return list != 0 && slgnc(list, name, static_cast<int>(std::strlen(name)), field, field_length, length) == 0;
}

}  // namespace

// Each item's text names a colour indirectly: an element of the output style, an entry of the
// palette (first letter C) or one of the user's colours (first letter U). The name found is turned
// into a colour value for the object. Returns 1 when there is no item list, which leaves the
// colours as they were, and 0 otherwise, even if single items are missing.
int hstcset(HistogramObject* o, int given)
{
    const int palette = read_palette();
    int preferences = 0;
    int user = 0, items = 0;
    if (given != 0) {
        user = slgnl(given, "User Colors", 11);
        items = slgnl(given, "Color Items", 11);
    } else {
        preferences = read_preferences();
        if (preferences != 0) {
            user = slgnl(preferences, "User Colors", 11);
            items = slgnl(preferences, "Color Items", 11);
            // In the preference list the items are one level deeper, under the widget's own name;
            // a given list holds them directly.
            if (items != 0) items = slgnl(items, "Histogram", 9);
        }
    }
    struct Item {
        const char* name;
        std::int32_t* field;
    };
    HistogramColours& c = o->colours;
    const Item table[] = {{"Background", &c.background},
                          {"Bars", &c.bars},
                          {"Bar Outline", &c.bar_outline},
                          {"Distribution line", &c.distribution_line},
                          {"Inset Background", &c.inset_background},
                          {"Inset Labels", &c.inset_labels},
                          {"Axes", &c.axes},
                          {"Axis labels", &c.axis_labels},
                          {"Tick mark labels", &c.tick_labels}};
    int rc = 1;
    if (items != 0) {
        rc = 0;
        // Declared outside the loop because it carries over from item to item; before the first
        // value is read it is blank.
        char colour[8];
        std::memset(colour, ' ', sizeof colour);
        for (const Item& item : table) {
            char text[80];
            int length = 0;
            const bool found = item_text(items, item.name, text, sizeof text, &length);
            if (!found) {
                // A missing item is logged and keeps its colour, but the background item still
                // goes on to the shades below.
                xpslog("%1zCould not find color item=%*s", static_cast<int>(std::strlen(item.name)), item.name);
            } else {
                bool usable = true;
                // an element of the output style ("GraphData1"): the colour the other graphs use
                const bool styled = length > 9 && std::memcmp(text, "GraphData", 9) == 0;
                // The whole text is the key: "C3" is looked up as "C3" in the palette. A palette
                // or user list that could not be read is 0 and is treated like no source.
                const int source = styled ? -1 : length > 0 && text[0] == 'C' ? palette : length > 0 && text[0] == 'U' ? user : -1;
                if (source > 0) {
                    char value[80];
                    int n = 0;
                    if (slgnc(source, text, length, value, sizeof value, &n) == 0) {
                        std::memset(colour, ' ', sizeof colour);
                        // At most 8 characters are taken, over a freshly blanked field, so a short
                        // name does not keep the tail of a longer one before it.
                        std::memcpy(colour, value, static_cast<std::size_t>(std::min(n, 8)));
                        wzsxupr(colour, colour, 8);
                    } else {
                        usable = false;  // a reference that is not there skips the item
                    }
                }
                // a plain name, or a reference whose list is missing, reuses the colour before
                std::uint16_t rgb[3];
                ColourRecord record{};
                // A style colour goes straight to rgb and leaves the carried name alone, so a
                // later plain item does not pick it up.
                if (usable && (styled ? style_colour(text, length, rgb) : xugc2r(colour, rgb) == 0)) {
                    record = {0, rgb[0], rgb[1], rgb[2], {}};
                    // The field changes only once the colour has been obtained; otherwise the item
                    // keeps what it had.
                    if (wuglclr(&record, 1, current_task()) == 0) *item.field = record.value;
                }
            }
            if (item.field == &c.background) {
                // the shades follow the background, whatever it is now
                ColourRecord now{};
                // If the background cannot be queried the shades are worked out from black.
                std::uint16_t base[3] = {0, 0, 0};
                if (wugqclr(c.background, &now, current_task()) == 0) base[0] = now.red, base[1] = now.green, base[2] = now.blue;
                const double factors[3] = {1.2, 1.1, 0.8};
                ColourRecord shades[3];
                for (int k = 0; k < 3; ++k) {
                    ShadeRecord s{};
                    hstshdw(base, &s, factors[k]);
                    shades[k] = {0, s.red, s.green, s.blue, {}};
                }
                // One request for the three, so they change together or not at all. Their order
                // follows the factors: 1.2, 1.1 and 0.8 go to background_12, background_11 and
                // background_08.
                if (wuglclr(shades, 3, current_task()) == 0) {
                    c.background_12 = shades[0].value;
                    c.background_11 = shades[1].value;
                    c.background_08 = shades[2].value;
                }
            }
        }
    }
    // The user and item lists are parts of the preference list or of the given one, so they are
    // not freed by themselves, and the given list is left to its owner.
    if (palette != 0) slfree(palette);
    if (preferences != 0) slfree(preferences);
    return rc;
}

// Requests a font on the window's device for each item of the list and stores it with its
// attributes. Returns 1 with the fonts untouched when there is no font group.
int hstfset(HistogramObject* o, int given)
{
    int read = 0;
    const int fonts = group_of(given, "Fonts", true, &read);
    if (fonts == 0) {
        if (read != 0) slfree(read);
        return 1;
    }
    struct Item {
        const char* name;
        int slot;
        bool turned;
    };
    // The axis labels are listed twice, upright and turned, and both read the same sublist. The
    // vertical tick labels have no row; they take over the horizontal ones' font at the end of the
    // loop.
    const Item table[] = {{"Axis labels", font_axis_label, false},
                          {"Axis labels", font_axis_label_turned, true},
                          {"Tick mark labels", font_tick_label_horizontal, false},
                          {"Inset labels", font_inset_label, false}};
    for (const Item& item : table) {
        const int sublist = slgnl(fonts, item.name, static_cast<int>(std::strlen(item.name)));
        // A missing item is logged but not skipped: its slot is still written, with handle 0.
        if (sublist == 0) xpslog("%1zCould not find font item=%*s", static_cast<int>(std::strlen(item.name)), item.name);
        FontAttributes a{};
        fmabpfs(sublist, &a);
        if (item.turned) {
            // 90 degrees in 64ths of a degree: 90 x 64 = 5760.
            a.angle = 5760;
            a.flags |= font_turned_flag;
        }
        std::int32_t handle = 0;
        if (sublist == 0 || gtrgtft(o->window_device, &handle, &a) != 0) {
            handle = 0;
            // A device that has no turned font is asked again for the upright one. The angle and
            // the flag are cleared first, so the stored attributes match the font actually held.
            if (sublist != 0 && item.turned) {
                a.angle = 0;
                a.flags &= ~font_turned_flag;
                if (gtrgtft(o->window_device, &handle, &a) != 0) handle = 0;
            }
        }
        o->fonts[item.slot].handle = handle;
        o->fonts[item.slot].attributes = a;
        if (item.slot == font_tick_label_horizontal) o->fonts[font_tick_label_vertical] = o->fonts[item.slot];
    }
    if (read != 0) slfree(read);
    return 0;
}

// Resets the axes, bevel, bar outline and distribution line to fixed values and then reads the
// list over them. The reset stands even when 1 is returned for a missing group. The inset border
// is not part of it and starts from what the object holds.
int hstlset(HistogramObject* o, int given)
{
    HistogramLines& l = o->lines;
    l.axes_style = l.bar_outline_style = l.distribution_style = 0;
    l.axes_width = 1;
    l.bevel_width = 2;
    l.bar_outline_width = 1;
    l.distribution_width = 1;
    int read = 0;
    const int lines = group_of(given, "Line", true, &read);
    if (lines == 0) {
        if (read != 0) slfree(read);
        return 1;
    }
    // The bevel has a width in the object but no style, so a style read for it ends here and is
    // dropped.
    std::int32_t bevel_style = 0;
    struct Item {
        const char* name;
        std::int32_t* style;
        std::int32_t* width;
    };
    const Item table[] = {{"Axes", &l.axes_style, &l.axes_width},
                          {"Beveled edges", &bevel_style, &l.bevel_width},
                          {"Bar outline", &l.bar_outline_style, &l.bar_outline_width},
                          {"Distribution line", &l.distribution_style, &l.distribution_width},
                          {"Inset border", &l.inset_border_style, &l.inset_border_width}};
    for (const Item& item : table) {
        const int sublist = slgnl(lines, item.name, static_cast<int>(std::strlen(item.name)));
        if (sublist == 0) {
            xpslog("%1zCould not find line item=%*s", static_cast<int>(std::strlen(item.name)), item.name);
            continue;
        }
        // The list counts styles from 1 and the fields from 0: 1, 2 and 3 become 0, 1 and 2, and
        // other numbers become 0.
        double style = *item.style;
        if (slgnd(sublist, "Style", 5, &style) != 0) style = *item.style;
        *item.style = style == 1 ? 0 : style == 2 ? 1 : style == 3 ? 2 : 0;
        double width = *item.width;
        // The range test comes before the cast, which is undefined for values an integer cannot
        // hold. The fraction is dropped, so 2.7 gives 2; a missing or refused width keeps the
        // present one.
        if (slgnd(sublist, "Width", 5, &width) == 0 && std::isfinite(width) && width > -1e6 && width < 1e6)
            *item.width = static_cast<std::int32_t>(width);
    }
    if (read != 0) slfree(read);
    return 0;
}

// What is not set here is 0, which means scale mode 0, no frame and no chosen colour variant. The
// title and footnote are filled with blanks, which blank_trimmed counts as empty, so they take no
// room on the page.
void output_defaults(HistogramOutputOptions* b)
{
    std::memset(b, 0, sizeof *b);
    b->page_mode = 1;
    b->box = 1;
    b->fixed_fonts = b->fixed_lines = 1;
    std::memset(b->title, ' ', sizeof b->title);
    std::memset(b->footnote, ' ', sizeof b->footnote);
}

// Reads one of the three option records, kind 1 to 3 for print, export and report; any other kind
// is treated as print. Returns 1 with the record unchanged when no list is found. A given list is
// read directly, without looking for a group in it.
int hstpset(HistogramObject* o, int given, int kind)
{
    static const char* const groups[3] = {"Print Options", "Export Options", "Report Options"};
    const int index = kind >= 1 && kind <= 3 ? kind - 1 : 0;
    HistogramOutputOptions& b = o->output_options[index];
    int read = 0;
    int list = given;
    if (list == 0) {
        read = read_preferences();
        if (read == 0) return 1;
        list = slgnl(read, groups[index], static_cast<int>(std::strlen(groups[index])));
        // Export and report options that have no group of their own are read from the print group.
        if (list == 0) list = slgnl(read, groups[0], static_cast<int>(std::strlen(groups[0])));
        if (list == 0) {
            slfree(read);
            return 1;
        }
    }
    // A missing or non-finite item gives back the current value, so a list needs to hold only what
    // it changes.
    auto number = [&](const char* name, double current) {
        double v = current;
        if (slgnd(list, name, static_cast<int>(std::strlen(name)), &v) != 0 || !std::isfinite(v)) v = current;
        return v;
    };
    // Clamped as a double, since both limits are exact there: 3e9 becomes 2147483647 instead of an
    // undefined cast. Fractions are dropped.
    auto whole = [](double v) { return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0)); };
    b.colour_variant = whole(number("_XOPTS_", b.colour_variant));
    b.page_mode = whole(number("_PAGE_", b.page_mode));
    b.scale_mode = whole(number("_SCALE_", b.scale_mode));
    b.frame = whole(number("_FRAME_", b.frame));
    b.box = whole(number("_BOXIT_", b.box));
    // One item drives both flags, and when it is missing the line flag takes the font flag's
    // value.
    b.fixed_fonts = b.fixed_lines = whole(number("_FIXED_", b.fixed_fonts));
    b.vx = number("_VX_", b.vx);
    b.vy = number("_VY_", b.vy);
    // A pixel count over a size in inches, as pixels per millimetre: 1200 over 6 gives 1200 /
    // 152.4, about 7.87. A zero on either side gives 0, which makes hstxprt use the window
    // device's resolution.
    auto per_mm = [](double resolution, double size) { return resolution == 0 || size == 0 ? 0.0 : resolution / (size * 25.4); };
    // These start from 0 and not from the current value, so a list without them clears an earlier
    // resolution.
    b.hres = per_mm(number("_HRES_", 0), number("_HSIZE_", 0));
    b.vres = per_mm(number("_VRES_", 0), number("_VSIZE_", 0));
    const double tools = number("_TOOLS_", b.tools);
    // The clamp keeps the value within 64 bits before the low eight bits are taken: 257 gives 1
    // and -1 gives 255.
    b.tools = static_cast<std::int32_t>(static_cast<std::int64_t>(std::clamp(tools, -9.2e18, 9.2e18)) & 0xFF);
    for (auto [name, field] : {std::pair{"_TITLE_", b.title}, std::pair{"_FNOTE_", b.footnote}}) {
        char text[option_text_field];
        int length = 0;
        if (slgnc(list, name, static_cast<int>(std::strlen(name)), text, sizeof text, &length) == 0) {
            // Blanked before the copy so that a short text leaves nothing of a longer one behind
            // it. A missing item leaves the field as it was.
            std::memset(field, ' ', option_text_field);
            std::memcpy(field, text, static_cast<std::size_t>(std::clamp(length, 0, option_text_field)));
        }
    }
    // Freed last, because the list being read may be a part of it.
    if (read != 0) slfree(read);
    return 0;
}

// The caller brings an upright font already made for the window's device; only the turned one is
// requested here. Both slots are filled whatever the device answers.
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

// Puts the colours into one array and requests them in a single call, so either the whole set is
// stored or none of it; the fonts and lines follow. Returns 1 when the colours or the plain font
// cannot be had. In the font's case the colours are already changed, while the lines, bevel and
// redraw flags are not.
int hstbase(HistogramObject* o)
{
    struct Named {
        std::int32_t* field;
        std::uint16_t r, g, b;
    };
    HistogramColours& c = o->colours;
    // the fitted curves in turn take the output style's data colours, as in the statistical
    // and device graphs; the first is the distribution line's
    std::uint16_t curves[curve_colour_count][3];
    for (int k = 0; k < curve_colour_count; ++k) {
        char element[16];
        const int n = std::snprintf(element, sizeof element, "GraphData%d", k + 1);
        // Without a style colour the curve is drawn in a red of 0xC8C8.
        if (!style_colour(element, n, curves[k])) curves[k][0] = 0xC8C8, curves[k][1] = curves[k][2] = 0;
    }
    const Named named[] = {{&c.axis_labels, 0, 0, 0},
                           {&c.tick_labels, 0, 0, 0},
                           {&c.axes, 0, 0, 0},
                           {&c.background, 0xF0F0, 0xF0F0, 0xF0F0},
                           {&c.bar_outline, 0, 0, 0},
                           {&c.bars, 0xA0A0, 0xB4B4, 0xCDCD},
                           {&c.distribution_line, curves[0][0], curves[0][1], curves[0][2]},
                           {&c.inset_background, 0xFFFF, 0xFFFF, 0xFFFF},
                           {&c.inset_labels, 0, 0, 0},
                           {&o->widget_background, 0xFFFF, 0xFFFF, 0xFFFF}};
    // The array holds the named colours first, then the three shades, then the curve colours. With
    // ten named ones the shades start at 10 and the curves at 13, and a new row in the table moves
    // both along.
    constexpr int count = sizeof named / sizeof named[0];
    ColourRecord records[count + 3 + curve_colour_count] = {};
    for (int i = 0; i < count; ++i) records[i] = {0, named[i].r, named[i].g, named[i].b, {}};
    for (int k = 0; k < curve_colour_count; ++k) records[count + 3 + k] = {0, curves[k][0], curves[k][1], curves[k][2], {}};
    const double factors[3] = {1.2, 1.1, 0.8};
    // The same value as the background's row in the table; the two must be changed together or the
    // shades no longer fit the background.
    const std::uint16_t wall[3] = {0xF0F0, 0xF0F0, 0xF0F0};
    for (int k = 0; k < 3; ++k) {
        ShadeRecord s{};
        hstshdw(wall, &s, factors[k]);
        records[count + k] = {0, s.red, s.green, s.blue, {}};
    }
    if (wuglclr(records, count + 3 + curve_colour_count, current_task()) != 0) return 1;
    for (int i = 0; i < count; ++i) *named[i].field = records[i].value;
    for (int k = 0; k < curve_colour_count; ++k) o->curve_colours[k] = records[count + 3 + k].value;
    c.background_12 = records[count].value;
    c.background_11 = records[count + 1].value;
    c.background_08 = records[count + 2].value;

    FontAttributes plain{};
    std::memcpy(plain.family, "DejaVu Sans", 11);
    plain.size = 12;
    plain.weight = 400;
    std::int32_t font = 0;
    if (gtrgtft(o->window_device, &font, &plain) != 0) return 1;
    // These slots share one handle with the axis labels, so a single request serves them.
    for (int slot : {font_tick_label_horizontal, font_tick_label_vertical, font_inset_label}) {
        o->fonts[slot].handle = font;
        o->fonts[slot].attributes = plain;
    }
    set_axis_label_fonts(o, font, plain);
    // The values go by position, so they depend on the order of the fields in HistogramLines.
    o->lines = {0, 0, 0, 0, 1, 2, 1, 2, 1};
    o->bevel = 1;
    o->auto_redraw = 1;
    return 0;
}

}  // namespace qel
