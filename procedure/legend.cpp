// The legend under a single capability plot: the specification-limit lines and the fitted
// curves or reference line, each with its line sample, under a title saying what is shown.
// The chart driver calls capglgi before the page layout (so the host can take the room)
// and capldrw after the panel is drawn.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "graphics/graphics.h"
#include "output/output.h"
#include "procedure/outputs.h"
#include "records/cells.h"
#include "records/context.h"
#include "records/legendnum.h"
#include "records/plots.h"
#include "capability_slots.h"

namespace qel {

namespace {

struct LegendWork {
    ProcedureContext* context;
    PlotRequest* request;
    CellBlock* block;
    const StatementNode* statement;
    LegendRecord* legend;
    GraphDest* destination;
    int limit_count;   // present limits, at most 2 for the title (0 with NOSPECLEGEND)
    bool comparative;  // panels of CLASS cells, each with curves or a line of its own
};

bool work_flag(const LegendWork& w, int n) { return w.statement != nullptr && statement_flag(w.statement, n); }

// Calls visit(block) for the cell of every panel drawn: each cell of a comparative plot
// (the plots other than the histogram leave out the cells without spread), the single
// plot's own.
template <class F>
void for_each_drawn_block(const LegendWork& w, F visit)
{
    if (!w.comparative) {
        visit(*w.block);
        return;
    }
    for_each_cell(w.request->class_descriptor, [&](const ClassCell* cell) {
        if (w.request->kind != plot_histogram && cell->no_spread) return;
        if (const CellBlock* b = block_of(w.context, w.request, cell)) visit(*b);
    });
}

// The cell whose distribution line or fitted CDF the legend describes: the single plot's
// when it draws one; the first panel of a comparative plot that draws one.
const CellBlock* line_block(const LegendWork& w)
{
    if (!w.comparative) return w.block->line_on ? w.block : nullptr;
    const CellBlock* found = nullptr;
    for_each_drawn_block(w, [&](const CellBlock& b) {
        if (found == nullptr && b.line_on && b.fitted_count > 0 && b.curves != nullptr && b.curve_count > 0) found = &b;
    });
    return found;
}

// Curve `index` of the statement as a panel draws it: the single plot's, or the first
// cell's of a comparative plot that fitted it; null when no panel draws it.
const CurveRecord* drawn_curve(const LegendWork& w, int index)
{
    const CurveRecord* found = nullptr;
    for_each_drawn_block(w, [&](const CellBlock& b) {
        if (found == nullptr && b.curves != nullptr && index < b.curve_count && b.curves[index].ready) found = &b.curves[index];
    });
    return found;
}

void fill_field(char* field, int length, const char* text)
{
    std::memset(field, ' ', static_cast<std::size_t>(length));
    const std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(length));
    std::memcpy(field, text, n);
}

// The symbol of one entry: the line type, width and colour of the procedure's symbol.
void copy_symbol(const SymbolRecord* symbol, LegendSymbol* entry)
{
    if (symbol == nullptr) return;
    entry->line_type = symbol->line_type;
    entry->line_width = symbol->line_width;
    for (auto& colour : entry->colours) std::memcpy(colour, symbol->colour, 8);
}

const SymbolRecord* curve_symbol(const LegendWork& w, const CurveRecord& curve)
{
    const GraphDest* d = w.destination;
    if (d == nullptr || d->symbols == nullptr) return nullptr;
    const int index = d->curve_symbol_start + curve.index;
    return index >= 0 && index < d->symbol_count ? &d->symbols[index] : nullptr;
}

// A text with a number too wide for its field ('*') is cut before its first '(' with a note.
void cut_wide_number(LegendText* text)
{
    const int length = text->length;
    if (std::memchr(text->text, '*', static_cast<std::size_t>(length)) == nullptr) return;
    const void* open = std::memchr(text->text, '(', static_cast<std::size_t>(length));
    const int cut = open ? static_cast<int>(static_cast<const char*>(open) - text->text) : length;
    std::memset(text->text + cut, ' ', static_cast<std::size_t>(length - cut));
    text->length = static_cast<std::uint16_t>(cut);
    xpmlog(msg::capability::legend_entry_cut_value, MessageText{text->text, cut});
}

// The entry whose text of `length` characters is in place: its symbol, and the next one.
void finish_entry(LegendWork& w, int* count, const CurveRecord* curve, int length)
{
    LegendText& text = w.legend->texts[*count];
    text.length = static_cast<std::uint16_t>(std::clamp(length, 0, legend_text_capacity));
    cut_wide_number(&text);
    if (curve != nullptr) copy_symbol(curve_symbol(w, *curve), &w.legend->symbols[*count]);
    ++*count;
}

template <class M, class... A>
void format_entry(LegendWork& w, int* count, const CurveRecord* curve, M message, A... arguments)
{
    LegendText& text = w.legend->texts[*count];
    std::memset(text.text, ' ', legend_text_capacity);
    finish_entry(w, count, curve, xpmstra(text.text, legend_text_capacity, message, arguments...));
}

template <class M>
void set_title(LegendWork& w, M message)
{
    auto* title = static_cast<char*>(
        vmalcp_handler(w.context->capability->pools[0], legend_title_capacity, module_request | pool_bit_4 | pool_zero_fill));
    if (title == nullptr) {
        xmemmsg(legend_title_capacity);  // the legend is drawn without its title
        return;
    }
    std::memset(title, ' ', legend_title_capacity);
    const int length = xpmstra(title, legend_title_capacity, message);
    w.legend->title = title;
    w.legend->title_length = static_cast<std::int16_t>(std::clamp(length, 0, legend_title_capacity));
}

// CDF plots: the fitted curve with its parameters.
void capgclg(ProcedureContext*, LegendWork* w, int* count)
{
    const CellBlock* b = line_block(*w);
    int c = 0, code = 0;
    if (b != nullptr && !work_flag(*w, flag::plot::nocurvelegend) && b->curves != nullptr && b->curve_count > 0) {
        const CurveRecord& curve = b->curves[0];
        ShownNumber shown[4];
        stat_legend_texts(curve, true, shown);
        auto p = [&](int i) { return shown[i].message(); };
        code = curve.code;
        c = 1;
        // the cells of a comparative plot fit their own: what they estimate reads "EST", and
        // a curve they estimate whole is the fitted distribution the title names
        bool all_estimated = w->comparative;
        for (int i = 0; w->comparative && i < legend_parameter_count(code); ++i) {
            if (!curve.estimated[i]) {
                all_estimated = false;
                continue;
            }
            std::memcpy(shown[i].text, "EST", 3);
            shown[i].length = 3;
        }
        switch (all_estimated && code >= 0 && code <= 7 ? -1 : code) {
        case -1: format_entry(*w, count, &curve, msg::capability::fitted_distribution); break;
        // the normal curve named as in the histogram's legend: "Normal(Mu=... Sigma=...)"
        case 0: format_entry(*w, count, &curve, msg::capability::normal_mu_sigma, p(0), p(1)); break;
        case 1:
        case 3:
        case 4: format_entry(*w, count, &curve, msg::capability::theta_shape_scale, p(0), p(2), p(1)); break;
        case 2: format_entry(*w, count, &curve, msg::capability::threshold_scale, p(0), p(1)); break;
        case 5: format_entry(*w, count, &curve, msg::capability::theta_scale_alpha_beta, p(0), p(2), p(3), p(1)); break;
        case 6: format_entry(*w, count, &curve, msg::capability::theta_delta_gamma_sigma, p(0), p(2), p(3), p(1)); break;
        case 7: format_entry(*w, count, &curve, msg::capability::theta_delta_gamma_sigma_1168, p(0), p(2), p(3), p(1)); break;
        default: c = 0; break;
        }
    }
    // the titles run from the normal curve's, by the limits and the curve's distribution
    if (9 * w->limit_count + c != 0) set_title(*w, msg::after(msg::capab::normal_fit, 9 * w->limit_count + c * (code + 1) - 1));
}

// Q-Q and probability plots: the reference line, always described with the data on the
// vertical axis (ROTATE turns the stored line back).
void capgqlg(ProcedureContext*, LegendWork* w, int* count)
{
    const CellBlock* b = line_block(*w);
    int c = 0;
    const int code = w->request->distribution_code;
    if (b != nullptr && !work_flag(*w, flag::plot::nocurvelegend)) {
        const bool rotate = w->request->rotate;
        auto numbers = [code, rotate](const CellBlock& line, ShownNumber shown[2]) {
            double slope = line.line_slope, intercept = line.line_intercept;
            if (rotate && slope != 0) {
                slope = 1 / slope;
                intercept = -slope * intercept;
            }
            return stat_line_texts(code, intercept, slope, shown);
        };
        const CurveRecord* curve = b->curves != nullptr && b->curve_count > 0 ? &b->curves[0] : nullptr;
        c = 1;
        ShownNumber shown[2];
        int number = numbers(*b, shown);
        // each panel of a comparative plot draws its own line: a number the lines do not
        // share reads "EST"
        bool differs[2] = {false, false};
        if (w->comparative)
            for_each_drawn_block(*w, [&](const CellBlock& other) {
                ShownNumber own[2];
                if (!other.line_on || other.fitted_count <= 0 || numbers(other, own) == 0) return;
                for (int k = 0; k < 2; ++k) differs[k] = differs[k] || !shown_alike(own[k], shown[k]);
            });
        show_estimated(shown, differs, 2);
        if (number != 0 && w->comparative && code >= 0 && code <= 8) {
            // the line of every panel named by its distribution, as in the statistical
            // graphs: "Lognormal(Threshold=EST Scale=EST)"
            char numbers_text[legend_text_capacity], name[64];
            std::memset(numbers_text, ' ', sizeof numbers_text);
            std::memset(name, ' ', sizeof name);
            const int numbers_length =
                xpmstra(numbers_text, legend_text_capacity, MessageNumber<308>{number}, shown[0].message(), shown[1].message());
            const int name_length = xpmstr(name, static_cast<int>(sizeof name), msg::after(msg::capability::normal_curve_name, 2 * code));
            format_entry(*w, count, curve, msg::capability::distribution_line_parameters,
                         MessageText{name, wzstrip(name, std::clamp(name_length, 0, static_cast<int>(sizeof name)))},
                         MessageText{numbers_text, wzstrip(numbers_text, std::clamp(numbers_length, 0, legend_text_capacity))});
        } else if (number != 0) {
            // the normal line named as in the histogram's legend: "Normal(Mu=... Sigma=...)"
            if (number == msg::capability::mu_sigma.number) number = msg::capability::normal_mu_sigma.number;
            format_entry(*w, count, curve, MessageNumber<308>{number}, shown[0].message(), shown[1].message());
        }
    }
    if (20 * w->limit_count + c != 0)
        set_title(*w, msg::after(msg::capability::normal_reference_line, 20 * w->limit_count + c * (code + 1) - 1));
}

// The entry of curve `index` of a comparative histogram: the statement's curve in one look
// across the panels, named as the statistical graphs' comparative legend names it; a
// kernel by its c when every panel has the same, else by its type alone.
void comparative_curve_entry(LegendWork& w, int* count, const CurveRecord& curve, int index, bool shared)
{
    LegendText& text = w.legend->texts[*count];
    if (curve.code != code_kernel) {
        finish_entry(w, count, &curve, class_curve_legend_text(curve, text.text, legend_text_capacity));
        return;
    }
    bool same_c = true;
    for_each_drawn_block(w, [&](const CellBlock& b) {
        if (b.curves != nullptr && index < b.curve_count && b.curves[index].ready && b.curves[index].c != curve.c) same_c = false;
    });
    if (same_c) {
        char lower[16], upper[16];
        const KernelLegendNumber bounds[2] = {{curve.lower_bound, legend_word(msg::capability::kernel_lower_bound_word, lower)},
                                              {curve.upper_bound, legend_word(msg::capability::kernel_upper_bound_word, upper)}};
        finish_entry(w, count, &curve, kernel_legend_text(curve, shared, bounds, text.text, legend_text_capacity));
        return;
    }
    static constexpr MessageNumber<431> kernel_names[3] = {msg::capab::normal_kernel, msg::capab::triangular_kernel,
                                                           msg::capab::quadratic_kernel};
    const int type = std::clamp(curve.kernel_type, 1, 3) - 1;
    format_entry(w, count, &curve, shared ? msg::capab::kernel : kernel_names[type]);
}

// Histograms: one entry per fitted curve, in the curves' order.
void capghlg(ProcedureContext*, LegendWork* w, int* count)
{
    const CellBlock* b = w->block;
    const bool curves = !work_flag(*w, flag::plot::nocurvelegend);
    int fitted = 0;
    if (curves && b->curves != nullptr) {
        // one kernel type for all kernel curves: the texts name none
        const bool shared = kernels_share_type(b->curves, b->curve_count);
        // the cell's order (by distribution, kernels last): the order of the curves' styles
        for (int i = 0; i < b->curve_count && *count < w->legend->entry_count; ++i) {
            const CurveRecord* drawn = drawn_curve(*w, i);
            if (drawn == nullptr) continue;
            const CurveRecord& curve = *drawn;
            if (w->comparative) {
                comparative_curve_entry(*w, count, curve, i, shared);
                ++fitted;
                continue;
            }
            // the parameters as the statistical-graph legend writes them
            ShownNumber shown[4];
            stat_legend_texts(curve, false, shown);
            auto p = [&](int k) { return shown[k].message(); };
            ++fitted;
            switch (curve.code) {
            case 0: format_entry(*w, count, &curve, msg::capability::normal_mu_sigma, p(0), p(1)); break;
            case 1: format_entry(*w, count, &curve, msg::capability::lognormal_theta_sigma_zeta, p(0), p(2), p(1)); break;
            case 2: format_entry(*w, count, &curve, msg::capability::exponential_theta_sigma, p(0), p(1)); break;
            case 3: format_entry(*w, count, &curve, msg::capability::weibull_theta_c_sigma, p(0), p(2), p(1)); break;
            case 4: format_entry(*w, count, &curve, msg::capability::gamma_theta_alpha_sigma, p(0), p(2), p(1)); break;
            case 5: format_entry(*w, count, &curve, msg::capability::beta_theta_sigma_alpha, p(0), p(1), p(2), p(3)); break;
            case 6: format_entry(*w, count, &curve, msg::capability::johnson_sb_theta_sigma_delta, p(0), p(1), p(2), p(3)); break;
            case 7: format_entry(*w, count, &curve, msg::capability::johnson_su_theta_sigma_delta, p(0), p(1), p(2), p(3)); break;
            case 9: {
                // the kernel's c and the bounds of its support that were given
                LegendText& text = w->legend->texts[*count];
                char lower[16], upper[16];
                const KernelLegendNumber bounds[2] = {{curve.lower_bound, legend_word(msg::capability::kernel_lower_bound_word, lower)},
                                                      {curve.upper_bound, legend_word(msg::capability::kernel_upper_bound_word, upper)}};
                const int length = kernel_legend_text(curve, shared, bounds, text.text, legend_text_capacity);
                finish_entry(*w, count, &curve, length);
                break;
            }
            default: --fitted; break;
            }
        }
    }
    const int m = std::min(fitted, 2);
    const int title = w->limit_count + 3 * m;
    if (title != 0) set_title(*w, msg::after(msg::capability::specification_limit_305, title - 1));
}

// The limits the legend names: a single plot's own; a comparative plot's from all its
// cells, their values only when every cell has the same.
LegendLimits shown_limits(const ProcedureContext* context, const PlotRequest* r, const CellBlock* block)
{
    if (r->class_descriptor != nullptr && r->class_descriptor->variable_count > 0) return legend_limits(context, r);
    return {{block->lsl_given != 0, block->target_given != 0, block->usl_given != 0}, {block->lsl, block->target, block->usl}, true};
}

// The storage of the last plot's legend goes back to the work pool before the next is
// made: a step of many BY groups draws a legend on every page.
void release_legend(CapabilityContext* cap)
{
    LegendRecord& legend = cap->legend;
    MemoryPool* pool = cap->pools[0];
    for (int i = 0; legend.texts != nullptr && i < cap->legend_text_blocks; ++i) vmfree_handler(pool, legend.texts[i].text);
    for (void* block : {static_cast<void*>(legend.texts), static_cast<void*>(legend.symbols), static_cast<void*>(legend.title)})
        if (block != nullptr) vmfree_handler(pool, block);
    legend = LegendRecord{};
    cap->legend_text_blocks = 0;
}

}  // namespace

int capglgi(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    CapabilityContext* cap = context->capability;
    if (r == nullptr || cap == nullptr || r->kind == plot_pp) return 1;
    const ClassDescriptor* d = r->class_descriptor;
    CellBlock* block = d ? block_of(context, r, d->first_cell) : nullptr;
    // with two CLASS variables the panels are the second-level cells: the first of them
    // holds the statement's curves
    if (d != nullptr && d->variable_count == 2 && d->first_cell != nullptr && d->first_cell->second_level != nullptr)
        block = block_of(context, r, d->first_cell->second_level);
    if (block == nullptr) return 1;
    const bool comparative = d->variable_count > 0;
    LegendWork w{context, r, block, r->statement, &cap->legend, r->graph_destination, 0, comparative};
    const LegendLimits shown = shown_limits(context, r, block);
    const bool limits = shown.present[0] || shown.present[1] || shown.present[2];
    const bool no_spec = work_flag(w, flag::plot::nospeclegend);
    if (work_flag(w, flag::plot::legend_none) || work_flag(w, flag::plot::nolegend)) return 1;
    const bool limit_part = limits && !no_spec;
    // a comparative plot's legend names each curve or line of the statement once, drawn in
    // one look across the panels; the limits with their values when the panels share them
    bool fitted = false;
    if (r->kind == plot_histogram) for_each_drawn_block(w, [&](const CellBlock& b) { fitted = fitted || b.fitted_count > 0; });
    else fitted = line_block(w) != nullptr;
    const bool curve_part = !work_flag(w, flag::plot::nocurvelegend) && fitted;
    if (!limit_part && !curve_part) return 1;

    LegendRecord& legend = cap->legend;
    release_legend(cap);
    const int capacity = r->kind == plot_histogram ? std::max(block->fitted_count, block->curve_count) + 4 : 4;
    MemoryPool* pool = cap->pools[0];
    auto* texts = static_cast<LegendText*>(vmalcp_handler(pool, sizeof(LegendText) * capacity, module_request | pool_bit_4));
    auto* symbols = static_cast<LegendSymbol*>(vmalcp_handler(pool, sizeof(LegendSymbol) * capacity, module_request | pool_bit_4));
    legend.texts = texts;
    legend.symbols = symbols;
    // a legend left out for want of memory is a failure of the step, not a plot without one
    auto no_storage = [context](std::size_t bytes) {
        xmemmsg(bytes);
        raise_return_code(context, return_code::memory_shortage);
        return 1;
    };
    if (texts == nullptr || symbols == nullptr) return no_storage(sizeof(LegendSymbol) * capacity);
    for (int i = 0; i < capacity; ++i) {
        texts[i].capacity = legend_text_capacity;
        texts[i].text = static_cast<char*>(vmalcp_handler(pool, legend_text_capacity, module_request | pool_bit_4));
        if (texts[i].text == nullptr) return no_storage(legend_text_capacity);
        cap->legend_text_blocks = i + 1;
        std::memset(texts[i].text, ' ', legend_text_capacity);
    }
    legend.entry_count = capacity;  // the room while the entries are made

    int count = 0;
    if (!no_spec) {
        // the procedure's symbols: 0 TARGET, 1 LSL, 2 USL
        static constexpr int symbol_of[3] = {1, 0, 2};
        StatGraphState state{};
        for (int limit = 0; limit < 3; ++limit) {
            if (!shown.present[limit]) continue;
            w.limit_count = std::min(w.limit_count + 1, 2);
            const int length = shown.shared ? unisplb(context, &state, limit, shown.values[limit], texts[count].text)
                                            : limit_name_text(limit, texts[count].text);
            texts[count].length = static_cast<std::uint16_t>(std::clamp(length, 0, legend_text_capacity));
            const GraphDest* gd = w.destination;
            if (gd != nullptr && gd->symbols != nullptr && symbol_of[limit] < gd->symbol_count)
                copy_symbol(&gd->symbols[symbol_of[limit]], &symbols[count]);
            if (gd != nullptr) {
                for (auto& colour : symbols[count].colours) std::memcpy(colour, gd->colours.limit_colour_name[limit], 8);
                symbols[count].line_type = static_cast<std::int16_t>(gd->colours.limit_type[limit]);
                symbols[count].line_width = static_cast<std::int16_t>(gd->colours.limit_width[limit]);
            }
            ++count;
        }
    }
    cap->legend_limit_entries = count;
    switch (r->kind) {
    case plot_qq:
    case plot_probability: capgqlg(context, &w, &count); break;
    case plot_histogram: capghlg(context, &w, &count); break;
    case plot_cdf: capgclg(context, &w, &count); break;
    default: break;
    }

    legend.entry_count = count;
    legend.definition_number = -1;
    const OptionSlot* definition =
        r->statement && r->statement->option_count > slot::plot::legend ? &r->statement->options[slot::plot::legend] : nullptr;
    if (definition != nullptr && definition->given) {
        char text[8];
        std::int32_t number = -1;
        znamsuf(0, definition->name, 8, text, 8, &number);
        legend.definition_number = number;
    }
    const OptionSlot* cframe =
        r->statement && r->statement->option_count > slot::plot::cframe ? &r->statement->options[slot::plot::cframe] : nullptr;
    const OptionSlot* ctext =
        r->statement && r->statement->option_count > slot::plot::ctext ? &r->statement->options[slot::plot::ctext] : nullptr;
    std::memcpy(legend.frame_colour, cframe && cframe->given ? cframe->name : "        ", 8);
    std::memcpy(legend.text_colour, ctext && ctext->given ? ctext->name : "        ", 8);
    std::memset(legend.blanks, ' ', 8);
    legend.shape = 'L';
    legend.unset_words[0] = legend.unset_words[1] = -1;
    legend.unset_word = -1;
    legend.begin_mark = 'B';
    legend.end_mark = 'E';
    for (int i = 0; i < count; ++i) {
        symbols[i].unset_word = -1;
        for (auto& field : symbols[i].blank_fields) std::memset(field, ' ', 8);
        fill_field(symbols[i].interpolation, 8, "JOIN");
        symbols[i].interpolation_code = 'J';
    }
    if (w.destination == nullptr || w.destination->page_area == nullptr) return 1;
    return gglsize(0, &legend, w.destination->page_area) == 0 ? 0 : 1;
}

int capldrw(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    CapabilityContext* cap = context->capability;
    if (r == nullptr || cap == nullptr || r->graph_destination == nullptr) return 0;
    const GraphDest* gd = r->graph_destination;
    const PanelLayout& l = gd->layout;
    const double left = l.frame_left - l.horizontal_left_extent;
    const double right = l.frame_left + l.frame_width + l.horizontal_right_extent;
    const double bottom = l.frame_bottom - l.vertical_below_extent;
    const double top = l.frame_bottom + l.frame_height + l.vertical_above_extent;
    LegendFrame frame{};
    // under the panels of a comparative plot the legend starts at the page's left margin
    const bool comparative = r->class_descriptor != nullptr && r->class_descriptor->variable_count > 0;
    const double start = comparative ? std::fmin(left, context->page_area[0] + l.left_margin) : left;
    const double corners[8] = {start, bottom, start, top, right, top, right, bottom};
    for (int i = 0; i < 8; ++i) frame.corners[i] = static_cast<float>(corners[i]);
    // the limit colours may have changed since the set-up
    if (!(r->statement && statement_flag(r->statement, flag::plot::nospeclegend))) {
        int entry = 0;
        const CellBlock* block = r->class_descriptor ? block_of(context, r, r->class_descriptor->first_cell) : nullptr;
        const LegendLimits shown = block ? shown_limits(context, r, block) : LegendLimits{};
        for (int limit = 0; limit < 3 && entry < cap->legend_limit_entries; ++limit) {
            if (!shown.present[limit]) continue;
            for (auto& colour : cap->legend.symbols[entry].colours) std::memcpy(colour, gd->colours.limit_colour_name[limit], 8);
            ++entry;
        }
    }
    ggldraw(0, &cap->legend, &frame);
    return 0;
}

}  // namespace qel
