// Colours, line types and widths of a chart: the symbol definitions of curves and
// specification-limit lines (per destination) and the attributes of axes, texts,
// reference lines, frame, panels, bars, border and grid (per page). Colour numbers belong
// to the destination's device, so everything here is resolved again for each one.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/connection.h"
#include "graphics/graphics.h"
#include "host/host.h"
#include "records/context.h"
#include "records/curveopts.h"
#include "records/plots.h"
#include "records/statements.h"
#include "capability_slots.h"

namespace qel {

namespace {

// Option slots of the plot statements' shared record.
constexpr int slot_lhref = slot::plot::lhref;
constexpr int slot_lvref = slot::plot::lvref;
constexpr int slot_caxis = slot::plot::caxis;
constexpr int slot_ctext = slot::plot::ctext;
constexpr int slot_chref = slot::plot::chref;
constexpr int slot_cvref = slot::plot::cvref;
constexpr int slot_cframe = slot::plot::cframe;
constexpr int slot_cprop = slot::plot::cprop;
constexpr int slot_cframetop = slot::plot::cframetop;
constexpr int slot_cframeside = slot::plot::cframeside;
constexpr int slot_cframenleg = slot::plot::cframenleg;
constexpr int slot_cgrid = slot::plot::cgrid;
constexpr int slot_wbarline = slot::plot::wbarline;
constexpr int slot_cbarline = slot::plot::cbarline;
constexpr int slot_waxis = slot::plot::waxis;
constexpr int slot_lgrid = slot::plot::lgrid;
constexpr int slot_wgrid = slot::plot::wgrid;
constexpr int slot_ctextside = slot::plot::ctextside;
constexpr int slot_ctexttop = slot::plot::ctexttop;
constexpr int slot_pfill = slot::plot::pfill;
constexpr int slot_cfill = slot::plot::cfill;
constexpr int flag_cprop = flag::plot::cprop;
constexpr int flag_cframenleg = flag::plot::cframenleg;

// The COLOR=, W= and L= lists of each distribution option, in DistributionCode order
// (normal ... two-parameter Weibull, then the kernel).
constexpr int colour_slots[10] = {slot::plot::normal_color,  slot::plot::lognormal_color, slot::plot::exponential_color,
                                  slot::plot::weibull_color, slot::plot::gamma_color,     slot::plot::beta_color,
                                  slot::plot::sb_color,      slot::plot::su_color,        slot::plot::weibull2_color,
                                  slot::plot::kernel_color};
constexpr int width_slots[10] = {slot::plot::normal_w,   slot::plot::lognormal_w, slot::plot::exponential_w, slot::plot::weibull_w,
                                 slot::plot::gamma_w,    slot::plot::beta_w,      slot::plot::sb_w,          slot::plot::su_w,
                                 slot::plot::weibull2_w, slot::plot::kernel_w};
constexpr int line_slots[10] = {slot::plot::normal_l,   slot::plot::lognormal_l, slot::plot::exponential_l, slot::plot::weibull_l,
                                slot::plot::gamma_l,    slot::plot::beta_l,      slot::plot::sb_l,          slot::plot::su_l,
                                slot::plot::weibull2_l, slot::plot::kernel_l};

bool blank(const char* name)
{
    for (int i = 0; i < 8; ++i)
        if (name[i] != ' ' && name[i] != '\0') return false;
    return true;
}

bool named(const char* name, const char* word)
{
    char upper[8];
    for (int i = 0; i < 8; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i] == '\0' ? ' ' : name[i])));
    char padded[8];
    std::memset(padded, ' ', 8);
    std::memcpy(padded, word, std::strlen(word));
    return std::memcmp(upper, padded, 8) == 0;
}

// The option's name when given and not blank, else null.
const char* option_name(const StatementNode* statement, int slot)
{
    if (statement == nullptr || !given(statement, slot)) return nullptr;
    const char* name = statement->options[slot].name;
    return blank(name) ? nullptr : name;
}

int colour_of(const char* name) { return ggcnum(name); }

// The frame fill of a styled page without CFRAME=: the background of the style's walls
// where it differs from the device's background, else none.
int style_walls_fill(ProcedureContext* context)
{
    char walls[8], background[8];
    std::memset(walls, ' ', 8);
    if (context == nullptr || gqdsbclr(context->graphics_handle, "GraphWalls", 10, walls) == 0 || blank(walls)) return -1;
    const int fill = colour_of(walls);
    if (ggcnum5(2, background) == 0 && ggcnum(background) == fill) return -1;
    return fill;
}

int foreground()
{
    char name[8];
    if (ggcnum5(1, name) != 0) return 1;
    return ggcnum(name);
}

// A line type option: the value when given and finite, rounded toward zero; else `fallback`.
int option_int(const StatementNode* statement, int slot, int fallback)
{
    if (statement == nullptr || !given(statement, slot)) return fallback;
    const double v = number(statement, slot);
    if (!std::isfinite(v) || v > 1e6 || v < -1e6) return fallback;
    return static_cast<int>(v);
}

// Curves of each DistributionCode a histogram request fits (code 8 is not fitted on
// histograms; 9 the kernels).
int curves_of_kind(const PlotRequest* request, int code)
{
    switch (code) {
    case 0: return request->normal_curves;
    case 1: return request->lognormal_curves;
    case 2: return request->exponential_curves;
    case 3: return request->weibull_curves;
    case 4: return request->gamma_curves;
    case 5: return request->beta_curves;
    case 6: return request->sb_curves;
    case 7: return request->su_curves;
    case 9: return request->kernel_curves;
    default: return 0;
    }
}

// The list element min(j, count - 1) of a numeric list option; false when not given.
bool list_value(const StatementNode* statement, int slot, int j, double* value)
{
    if (statement == nullptr) return false;
    const int count = list_count(statement, slot);
    if (count > 0) {
        *value = numbers(statement, slot)[j < count ? j : count - 1];
        return true;
    }
    if (!given(statement, slot)) return false;
    *value = number(statement, slot);
    return true;
}

bool list_colour(const StatementNode* statement, int slot, int j, char* colour)
{
    if (statement == nullptr || !given(statement, slot)) return false;
    const OptionSlot* o = slot_of(statement, slot);
    if (o->given == option_list && o->count > 0 && o->ptr != nullptr) {
        const auto* names = static_cast<const ColourName*>(o->ptr);
        std::memcpy(colour, names[j < o->count ? j : o->count - 1].name, 8);
        return true;
    }
    if (blank(o->name)) return false;
    std::memcpy(colour, o->name, 8);
    return true;
}

// A line type or width from a list value: non-positive values give 0, huge ones are cut.
std::int16_t list_short(double value)
{
    if (!(value > 0)) return 0;
    return static_cast<std::int16_t>(value < 32767 ? value : 32767);
}

// The host's output style: whether it is in effect for the destination, and its elements'
// colours (contrast: the colour of lines and outlines), line styles and widths.
bool output_style(const GraphDest* gd) { return gd->state != nullptr && (gd->state->flags & graphics_output_style) != 0; }

bool style_colour(ProcedureContext* context, const char* element, bool contrast, char* name)
{
    char found[8];
    std::memset(found, ' ', 8);
    const int length = static_cast<int>(std::strlen(element));
    const int rc =
        contrast ? gqdscclr(context->graphics_handle, element, length, found) : gqdsclr(context->graphics_handle, element, length, found);
    if (rc == 0 || blank(found)) return false;
    std::memcpy(name, found, 8);
    return true;
}

bool style_line_type(ProcedureContext* context, const char* element, int* type)
{
    int found = 0;
    if (gqdslsty(context->graphics_handle, element, static_cast<int>(std::strlen(element)), &found) == 0 || found < 1 || found > 48)
        return false;
    *type = found;
    return true;
}

bool style_width(ProcedureContext* context, const char* element, int* width)
{
    double found = 0;
    if (gqdslwid(context->graphics_handle, element, static_cast<int>(std::strlen(element)), &found) == 0 || !(found >= 1 && found < 1000))
        return false;
    *width = static_cast<int>(found);
    return true;
}

// "GraphData1" to "GraphData12" for the n-th (0-based) data element in turn.
void data_element(int n, char* element) { std::snprintf(element, 16, "GraphData%d", n % 12 + 1); }

}  // namespace

const char* data_colour_name(const GraphDest* gd)
{
    if (gd->symbols == nullptr || gd->symbol_count <= 0) return "BLACK   ";
    const SymbolRecord& s = gd->symbols[0];
    return blank(s.host.marker_colour) ? s.colour : s.host.marker_colour;
}

void device_second_colour(char* name)
{
    int count = 0;
    char probe[8];
    while (count < 256 && ggcnum5(count + 1, probe) == 0) ++count;
    const int n = count >= 4 ? 3 : count >= 2 ? 2 : 1;
    std::memset(name, ' ', 8);
    if (ggcnum5(n, name) != 0) std::memcpy(name, "BLACK", 5);
}

int unisymb(ProcedureContext* context)
{
    PlotRequest* request = context->current_request;
    GraphDest* gd = request->graph_destination;
    int count = 3;
    if (request->kind == plot_histogram) {
        count += request->kernel_curves + 9;
        count += request->normal_curves + request->lognormal_curves + request->exponential_curves + request->weibull_curves +
                 request->gamma_curves + request->beta_curves + request->sb_curves + request->su_curves + request->kernel_curves;
    } else {
        count += 1;  // the plot's one curve entry: its fitted curve, reference line or diagonal
    }
    // A request draws a chart for every BY group: the array of the one before is filled
    // anew rather than a new one taken from the step's pool each time.
    const std::size_t size = sizeof(SymbolRecord) * static_cast<std::size_t>(count);
    SymbolRecord* symbols = gd->symbols;
    if (symbols != nullptr && gd->symbol_count >= count) {
        std::memset(symbols, 0, size);
    } else {
        symbols = static_cast<SymbolRecord*>(vmalcp_handler(context->run_pool, size, module_request | pool_zero_fill));
        if (symbols == nullptr) {
            xmemmsg(size);
            return 1;
        }
    }
    for (int i = 0; i < count; ++i) {
        ggetsym(i, &symbols[i].host);
        symbols[i].line_type = static_cast<std::int16_t>(symbols[i].host.line_type);
        symbols[i].line_width = static_cast<std::int16_t>(symbols[i].host.width);
        std::memcpy(symbols[i].colour, symbols[i].host.colour, 8);
    }
    gd->symbols = symbols;
    gd->symbol_count = count;
    gd->curve_symbol_start = request->kind == plot_histogram ? 12 + request->kernel_curves : 3;
    if (request->kind == plot_histogram) {
        // each curve starts from its kind's base entry (each kernel from its own), steps
        // its line type when the kind has several curves, then takes its list options;
        // with the output style the curves take its data colours and line patterns in turn,
        // as the statistical graphs draw them
        const bool styled = output_style(gd);
        int next = gd->curve_symbol_start;
        int kernel = 0;
        for (int code = 0; code <= 9; ++code) {
            const int curves = curves_of_kind(request, code);
            for (int j = 0; j < curves && next < count; ++j, ++next) {
                const int base = code == 9 ? 12 + kernel++ : code == 8 ? 11 : 3 + code;
                SymbolRecord& curve = symbols[next];
                curve = symbols[base < count ? base : 0];
                char element[16];
                if (curves > 1 && code != 9 && styled) {
                    int type = 0;
                    data_element(j, element);
                    if (style_line_type(context, element, &type)) curve.line_type = static_cast<std::int16_t>(type);
                    else curve.line_type = static_cast<std::int16_t>((curve.line_type + j) % 47);
                }
                if (!styled) {
                    // the n-th curve of the plot: the n-th pattern of the plain list, whatever
                    // its kind, so that black curves are told apart
                    SymbolDefaults plain{};
                    if (ggetsym(3 + next - gd->curve_symbol_start, &plain) == 0)
                        curve.line_type = static_cast<std::int16_t>(plain.line_type);
                }
                if (styled) {
                    // the n-th curve of the plot: the n-th colour and pattern, whatever its kind
                    data_element(next - gd->curve_symbol_start, element);
                    style_colour(context, element, true, curve.colour);
                    int type = 0;
                    if (style_line_type(context, element, &type)) curve.line_type = static_cast<std::int16_t>(type);
                }
                // the curve's own COLOR=, L= and W=: those of the distribution option it comes from
                const CurveOptions own = curve_options(request->statement, code, j);
                double value = 0;
                list_colour(own.options, colour_slots[code], own.position, curve.colour);
                if (list_value(own.options, line_slots[code], own.position, &value)) curve.line_type = list_short(value);
                if (list_value(own.options, width_slots[code], own.position, &value)) curve.line_width = list_short(value);
            }
        }
    }
    if (request->kind != plot_histogram && request->distribution_code >= 0 && request->distribution_code <= 9) {
        // the distribution's own COLOR=, W= and L= options
        const int k = request->distribution_code;
        SymbolRecord& curve = symbols[3];
        list_colour(request->statement, colour_slots[k], 0, curve.colour);
        double value = 0;
        if (list_value(request->statement, width_slots[k], 0, &value)) curve.line_width = value > 1 ? list_short(value) : 1;
        if (list_value(request->statement, line_slots[k], 0, &value) && std::isfinite(value))
            curve.line_type = value < 0 ? 1 : list_short(value);
    }
    if (context->procedure_kind != ProcedureKind::capability) return 0;

    // the specification-limit lines: LSL, TARGET, USL take symbol entries 1, 0, 2
    const char* given_colours[3] = {context->lsl_colour, context->target_colour, context->usl_colour};
    const int entry[3] = {1, 0, 2};
    GraphColours& c = gd->colours;
    for (int k = 0; k < 3; ++k) {
        const SymbolRecord& s = symbols[entry[k]];
        std::memcpy(c.limit_colour_name[k], blank(given_colours[k]) ? s.colour : given_colours[k], 8);
        const double type = context->limit_line_types[k], width = context->limit_line_widths[k];
        // a missing value is no "greater than -1"
        c.limit_type[k] = type > -1 && type < 1e6 ? static_cast<int>(type) : s.line_type;
        c.limit_width[k] = width > -1 && width < 1e6 ? static_cast<int>(width) : s.line_width;
    }
    return 0;
}

void unigpat(ProcedureContext* context)
{
    PlotRequest* request = context->current_request;
    GraphDest* gd = request->graph_destination;
    const StatementNode* st = request->statement;
    // the host's pattern definitions; with its default count of 3 and curves drawn after
    // the bars, every zone starts empty in the first symbol's colour
    int count = 0;
    for (BarZone& zone : gd->zones) {
        std::memset(zone.pattern, ' ', 8);
        std::memset(zone.colour, ' ', 8);
        count = ggetpat(0, zone.pattern);
    }
    const bool styled = output_style(gd);
    const bool curves_first = request->fill_count > 0;
    // (with the output style the bars keep the host's solid pattern)
    if (count == 3 && !styled) {
        for (BarZone& zone : gd->zones) {
            std::memset(zone.pattern, ' ', 8);
            zone.pattern[0] = 'E';
            if (gd->symbols != nullptr) std::memcpy(zone.colour, gd->symbols[0].colour, 8);
        }
    }
    char colours[3][8];
    char patterns[3][8];
    const char* cfill = option_name(st, slot_cfill);
    const char* pfill = option_name(st, slot_pfill);
    const char* left_colour = context->cleft_colour;
    const char* right_colour = context->cright_colour;
    std::memset(colours[0], ' ', 8);
    if (cfill != nullptr) std::memcpy(colours[0], cfill, 8);
    std::memcpy(colours[1], !blank(left_colour) || cfill == nullptr ? left_colour : cfill, 8);
    std::memcpy(colours[2], !blank(right_colour) || cfill == nullptr ? right_colour : cfill, 8);
    std::memset(patterns[0], ' ', 8);
    if (pfill != nullptr) std::memcpy(patterns[0], pfill, 8);
    std::memcpy(patterns[1], !blank(context->pleft_pattern) || pfill == nullptr ? context->pleft_pattern : pfill, 8);
    std::memcpy(patterns[2], !blank(context->pright_pattern) || pfill == nullptr ? context->pright_pattern : pfill, 8);
    // the style's bar colour, also beyond the limits unless the limits' settings colour them
    if (styled && count > 2 && blank(colours[0]) && style_colour(context, "GraphDataDefault", false, colours[0])) {
        for (int i = 1; i <= 2; ++i)
            if (blank(colours[i]) && !curves_first) std::memcpy(colours[i], colours[0], 8);
    }
    for (int i = 0; i < 3; ++i) {
        BarZone& zone = gd->zones[i];
        if (!blank(patterns[i])) std::memcpy(zone.pattern, patterns[i], 8);
        if (blank(colours[i])) continue;
        if (named(colours[i], "EMPTY")) {
            std::memset(zone.pattern, ' ', 8);
            zone.pattern[0] = 'E';
            std::memset(zone.colour, ' ', 8);
            continue;
        }
        std::memcpy(zone.colour, colours[i], 8);
        // a colour without a pattern fills solid
        if (i >= 3 - count && blank(patterns[i])) {
            std::memset(zone.pattern, ' ', 8);
            zone.pattern[0] = 'S';
        }
    }
}

int axiscol(ProcedureContext*, GraphDest* gd, AxisDefinition* axis, int axis_colour)
{
    const bool own = !blank(axis->colour);
    auto pick = [&](const char* name, int text_colour) { return !blank(name) ? colour_of(name) : own ? axis_colour : text_colour; };
    axis->value_colour_number = pick(axis->value_colour, gd->colours.value_text);
    axis->label_colour_number = pick(axis->label_colour, gd->colours.label_text);
    return axis->label_colour_number;
}

void unigcol(ProcedureContext* context)
{
    PlotRequest* request = context->current_request;
    GraphDest* gd = request->graph_destination;
    const StatementNode* st = request->statement;
    GraphColours& c = gd->colours;
    const int fg = foreground();
    char second_name[8];
    device_second_colour(second_name);
    const int second = colour_of(second_name);
    const bool framed = request->noframe == 0;
    AxisDefinition& h = gd->horizontal;
    AxisDefinition& v = gd->vertical;

    // 1-2: axis lines and ticks
    const char* caxis = option_name(st, slot_caxis);
    c.axis = caxis != nullptr ? colour_of(caxis) : fg;
    const bool h_own = !blank(h.colour), v_own = !blank(v.colour);
    h.line_colour_number = h_own ? colour_of(h.colour) : (framed && v_own ? colour_of(v.colour) : c.axis);
    v.line_colour_number = v_own ? colour_of(v.colour) : (framed && h_own ? colour_of(h.colour) : c.axis);
    for (AxisDefinition* a : {&h, &v}) {
        a->tick_colour_number = !blank(a->tick_colour) ? colour_of(a->tick_colour) : caxis != nullptr ? c.axis : a->line_colour_number;
        a->minor_tick_colour_number = !blank(a->minor_tick_colour) ? colour_of(a->minor_tick_colour)
                                      : caxis != nullptr           ? c.axis
                                                                   : a->line_colour_number;
    }

    // 3: texts
    const char* ctext = option_name(st, slot_ctext);
    c.value_text = ctext != nullptr ? colour_of(ctext) : fg;
    c.label_text = c.value_text;
    c.data_text = c.value_text;
    const char* side = option_name(st, slot_ctextside);
    const char* top = option_name(st, slot_ctexttop);
    c.side_text = side != nullptr ? colour_of(side) : c.value_text;
    c.top_text = top != nullptr ? colour_of(top) : c.value_text;

    // 4: reference lines and their labels
    const char* chref = option_name(st, slot_chref);
    const char* cvref = option_name(st, slot_cvref);
    const bool styled = output_style(gd);
    char reference_name[8];
    const int reference = styled && style_colour(context, "GraphReference", true, reference_name) ? colour_of(reference_name) : fg;
    c.href = chref != nullptr ? colour_of(chref) : reference;
    c.vref = cvref != nullptr ? colour_of(cvref) : reference;
    c.href_label = chref != nullptr ? c.href : c.value_text;
    c.vref_label = cvref != nullptr ? c.vref : c.value_text;

    // 5: the specification-limit lines of the capability procedure
    if (context->procedure_kind == ProcedureKind::capability && gd->symbols != nullptr)
        for (int k = 0; k < 3; ++k) c.limit_colour[k] = colour_of(c.limit_colour_name[k]);

    // 6: frame fill
    const char* cframe = option_name(st, slot_cframe);
    c.frame = cframe != nullptr ? colour_of(cframe) : styled ? style_walls_fill(context) : second;
    c.frame_code = 1;

    // 8: the CPROP bar
    const char* cprop = option_name(st, slot_cprop);
    char style_name[8];
    if (cprop != nullptr) c.proportion = named(cprop, "EMPTY") || named(cprop, "NONE") ? -1 : colour_of(cprop);
    else if (styled && st != nullptr && statement_flag(st, flag_cprop) && style_colour(context, "GraphData1", false, style_name))
        c.proportion = colour_of(style_name);
    else c.proportion = second;

    // 9: panel label backgrounds
    const char* cframetop = option_name(st, slot_cframetop);
    const char* cframeside = option_name(st, slot_cframeside);
    c.top_background = cframetop != nullptr ? colour_of(cframetop) : styled ? -1 : second;
    c.side_background = cframeside != nullptr ? colour_of(cframeside) : second;

    // 10: the tile-legend frame
    const char* cframenleg = option_name(st, slot_cframenleg);
    if (cframenleg != nullptr && !named(cframenleg, "EMPTY")) {
        c.tile_frame_code = 'S';
        c.tile_frame = colour_of(cframenleg);
    } else if (cframenleg != nullptr) {
        c.tile_frame_code = 'E';
        c.tile_frame = 0;
    } else if (styled && st != nullptr && statement_flag(st, flag_cframenleg) &&
               style_colour(context, "GraphDataDefault", false, style_name)) {
        c.tile_frame_code = 'S';
        c.tile_frame = colour_of(style_name);
    } else {
        c.tile_frame_code = 'N';
        c.tile_frame = 0;
    }

    // 11: bar outlines, from the first symbol definition unless given
    const SymbolRecord* first = gd->symbols;
    const char* cbarline = option_name(st, slot_cbarline);
    const bool outline_style = styled && (first == nullptr || first->uses_style == 0);
    std::memset(c.bar_outline_name, ' ', 8);
    if (cbarline != nullptr) std::memcpy(c.bar_outline_name, cbarline, 8);
    else if (outline_style && style_colour(context, "GraphOutlines", true, c.bar_outline_name)) {
    } else if (first != nullptr) std::memcpy(c.bar_outline_name, first->colour, 8);
    c.bar_outline = !blank(c.bar_outline_name) ? colour_of(c.bar_outline_name) : fg;
    int outline_width = first != nullptr ? first->line_width : 1;
    if (outline_style) style_width(context, "GraphOutlines", &outline_width);
    c.bar_outline_width = option_int(st, slot_wbarline, outline_width);
    c.bar_outline_type = 1;
    if (styled) style_line_type(context, "GraphOutlines", &c.bar_outline_type);

    // 12: bar zones without a colour take the bar outlines
    if (request->kind == plot_histogram)
        for (BarZone& zone : gd->zones)
            if (blank(zone.colour)) std::memcpy(zone.colour, c.bar_outline_name, 8);

    // 13: axis texts
    axiscol(context, gd, &h, h.line_colour_number);
    axiscol(context, gd, &v, v.line_colour_number);

    // 14: axis line types and widths; with a frame one axis lends the other what it lacks
    if (framed) {
        if (h.line_type < 0) h.line_type = v.line_type;
        if (v.line_type < 0) v.line_type = h.line_type;
        if (h.width < 1) h.width = v.width;
        if (v.width < 1) v.width = h.width;
    }
    const int waxis = option_int(st, slot_waxis, -1);
    for (AxisDefinition* a : {&h, &v}) {
        if (a->line_type < 0) a->line_type = 1;
        if (a->width < 1) a->width = waxis >= 1 ? waxis : 1;
    }

    // 15: reference lines: width of the horizontal axis, type 2 unless LHREF=/LVREF= 1..46
    c.reference_width = h.width;
    int reference_type = 2;
    if (styled) {
        style_width(context, "GraphReference", &c.reference_width);
        style_line_type(context, "GraphReference", &reference_type);
    }
    c.href_type = reference_type;
    c.vref_type = reference_type;
    const struct {
        int slot;
        const char* word;
        std::int32_t* type;
        std::uint8_t* noted;
    } references[2] = {{slot_lhref, "LHREF", &c.href_type, &gd->href_type_noted},
                       {slot_lvref, "LVREF", &c.vref_type, &gd->vref_type_noted}};
    for (const auto& r : references) {
        if (st == nullptr || !given(st, r.slot)) continue;
        const double value = number(st, r.slot);
        if (value >= 1 && value <= 46) {
            *r.type = static_cast<int>(value);
        } else if (!*r.noted) {
            *r.noted = 1;
            xpmlog(msg::speclimits::value_not_line_type, r.word, 2);
        }
    }

    // 16: the frame outline
    c.border = c.axis;
    c.border_width = h.width;
    c.border_type = 1;

    // 17: grid lines; with the output style those of its grid element (thin and light, so
    // that they do not pass for the frame), else the axis colour and the axis width
    const char* cgrid = option_name(st, slot_cgrid);
    char grid_name[8];
    const bool styled_grid = styled && style_colour(context, "GraphGridLines", true, grid_name);
    c.grid = cgrid != nullptr ? colour_of(cgrid) : styled_grid ? colour_of(grid_name) : c.axis;
    c.grid_type = 1;
    if (st != nullptr && given(st, slot_lgrid)) {
        const double value = number(st, slot_lgrid);
        c.grid_type = !(value >= 2) ? 1 : value > 46 ? 46 : static_cast<int>(value);
    }
    int grid_width = h.width;
    if (styled_grid) style_width(context, "GraphGridLines", &grid_width);
    c.grid_width = option_int(st, slot_wgrid, grid_width);
}

}  // namespace qel
