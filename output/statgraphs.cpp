// The statistical-graphics entry: the state of one plot and variable, the dynamics common
// to every kind, the CLASS columns and the walk over the cells that emits the rows.
#include "output/output.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "common/connection.h"
#include "common/scales.h"
#include "common/textnum.h"
#include "host/missing.h"
#include "records/cells.h"
#include "records/curves.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr int slot_intertile = slot::plot::intertile;
constexpr int flag_nolegend = flag::plot::nolegend;
constexpr int flag_nospeclegend = flag::plot::nospeclegend;
constexpr int flag_nocurvelegend = flag::plot::nocurvelegend;

int whole_up(double v) { return static_cast<int>(std::ceil(v)); }

// The histogram's curves that some cell has fitted: those its legend lists.
int drawn_curves(const ProcedureContext* context, const PlotRequest* request)
{
    // A curve position counts once however many cells have it ready, so the result is at most the
    // request's curve_count. Cells may hold fewer curves than the request, hence the check of i
    // against the block's own count before its array is read.
    const ClassDescriptor* d = request->class_descriptor;
    int drawn = 0;
    for (int i = 0; i < request->curve_count; ++i) {
        bool any = false;
        auto look = [&](ClassCell* cell) {
            const CellBlock* b = block_of(context, request, cell);
            any = any || (b && b->curves && i < b->curve_count && b->curves[i].ready);
        };
        // Without CLASS variables the key cell is the only one to look at; with no descriptor at
        // all the lookup gets a null cell.
        if (d == nullptr || d->variable_count == 0) look(d ? d->key_cell : nullptr);
        else for_each_cell(d, look);
        drawn += any ? 1 : 0;
    }
    return drawn;
}

// A legend's title: the catalog text in a field of 40 characters.
TextHandle legend_title(MessageNumber<308> message)
{
    // The field starts out blank, so when the returned length is not within 1 to 39 the whole 40
    // characters can be stripped instead.
    char field[40];
    std::memset(field, ' ', sizeof field);
    const int length = xpmstra(field, sizeof field, message);
    return qdstxt(field, wzstrip(field, length > 0 && length < 40 ? length : 40));
}

// Appends one name/value pair; the list grows in the run pool up to what a counted
// attribute carries, and past that further dynamics are dropped with a note.
OutputAttribute* dynamic_slot(StatGraphState* s, const char* name)
{
    // Entries come in pairs, name then value, so dynamic_count stays even. The caller gets the
    // value entry and must fill it at once: the count already includes it, and a later call may
    // move the list to a new block, after which the old pointer is dead. A null return means that
    // the pair was dropped and the count did not change.
    if (s->dynamic_count + 2 > s->dynamic_capacity) {
        if (s->dynamic_capacity >= dynamic_list_limit - 1) {
            if (!s->dynamics_dropped) xpmlog(msg::host::list_dynamic_variables_statistical, "65535");
            s->dynamics_dropped = 1;
            return nullptr;
        }
        // Capacity runs 64, 128 and so on up to 32768; the next doubling, 65536, is cut to 65534.
        // That is the largest even number within the limit, so a pair is never split at the end of
        // the list.
        int capacity = s->dynamic_capacity == 0 ? 64 : s->dynamic_capacity * 2;
        if (capacity > dynamic_list_limit - 1) capacity = dynamic_list_limit - 1;
        const std::size_t size = static_cast<std::size_t>(capacity) * sizeof(OutputAttribute);
        auto* grown = static_cast<OutputAttribute*>(vmalcp_handler(s->context->run_pool, size, 0x2));
        // On a shortage the old list and its count stay as they were, so the dynamics gathered so
        // far can still be handed over. Setting dynamics_dropped here also keeps the note about a
        // full list from being written later.
        if (grown == nullptr) {
            xmemmsg(size);
            raise_return_code(s->context, return_code::memory_shortage);
            s->dynamics_dropped = 1;
            return nullptr;
        }
        // The old entries must be copied before their block is released, and only the filled ones
        // are: the rest of the new block holds nothing until a pair is added.
        if (s->dynamic_count > 0) std::memcpy(grown, s->dynamics, static_cast<std::size_t>(s->dynamic_count) * sizeof(OutputAttribute));
        if (s->dynamics) vmfree_handler(s->context->run_pool, s->dynamics);
        s->dynamics = grown;
        s->dynamic_capacity = capacity;
    }
    OutputAttribute* at = &s->dynamics[s->dynamic_count];
    at[0] = attribute_text(tag_dynamic_name, qdstxt(name, -1));
    s->dynamic_count += 2;
    return &at[1];
}

}  // namespace

void stat_dynamic_text(StatGraphState* s, const char* name, TextHandle value)
{
    if (OutputAttribute* at = dynamic_slot(s, name)) *at = attribute_text(tag_value, value);
}

void stat_dynamic_number(StatGraphState* s, const char* name, double value)
{
    if (OutputAttribute* at = dynamic_slot(s, name)) *at = attribute_double(tag_value, value);
}

void stat_dynamic_flag(StatGraphState* s, const char* name, int value)
{
    if (OutputAttribute* at = dynamic_slot(s, name)) *at = attribute_flag(tag_value, value ? 1 : 0);
}

void stat_dynamic_int(StatGraphState* s, const char* name, int value)
{
    if (OutputAttribute* at = dynamic_slot(s, name)) *at = attribute_int32(tag_value, value);
}

bool stat_colour_named(const char* name)
{
    const int length = wzstrip(name, 8);
    if (length <= 0) return false;
    char upper[5] = {};
    for (int i = 0; i < 5 && i < length; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    // The word is matched in any case but only at its exact length, so a longer name that begins
    // with the same five letters still counts as a colour.
    if (length == 5 && std::memcmp(upper, "EMPTY", 5) == 0) return false;
    // The call is made for the host's note about an unknown name; its result is not used, and such
    // a name still returns true.
    ggcnum(name);
    return true;
}

void stat_reset_cells(StatGraphState* s)
{
    // Only the numeric cells and the two reference labels are reset. The curve label, curve colour
    // and bar label keep their last text, so a routine that emits rows must set or blank those
    // itself.
    for (double& c : s->cells) c = missing_value;
    std::memset(s->href_label, ' ', sizeof s->href_label);
    std::memset(s->vref_label, ' ', sizeof s->vref_label);
}

void stat_value_column(StatGraphState* s, const char* name, TextHandle label, const double* cell, bool with_info)
{
    // Three attributes are always present and two are optional, so the array has room for five and
    // the span passes just the n that were filled.
    OutputAttribute a[5];
    int n = 0;
    a[n++] = attribute_text(tag_name, qdstxt(name, -1));
    a[n++] = attribute_int32(tag_column_type, column_type_double);
    a[n++] = attribute_cell(tag_cell, cell);
    if (label != nullptr) a[n++] = attribute_text(tag_label, label);
    if (with_info && s->variable_info != nullptr) {
        OutputAttribute info{};
        info.tag = tag_variable_info;
        info.type = attr_record;
        info.value.pointer = s->variable_info;
        a[n++] = info;
    }
    output_call(s->data_object, method_define_column, std::span<OutputAttribute>(a, static_cast<std::size_t>(n)));
}

void classcols(ClassDescriptor* d, StatGraphState* s)
{
    // The columns read the descriptor's formatted buffers, which putdata refills for each cell.
    // The column names and labels must be set in the state before this call, as unistgr does in
    // its CLASS set-up.
    for (int level = 0; level < d->variable_count && level < 2; ++level) {
        OutputAttribute a[] = {attribute_text(tag_name, qdstxt(s->class_column_names[level], -1)),
                               attribute_int32(tag_column_type, column_type_char), attribute_cell(tag_cell, d->formatted_buffers[level]),
                               attribute_int32(tag_length, d->formatted_lengths[level]),
                               attribute_text(tag_label, s->class_column_labels[level])};
        output_call(s->data_object, method_define_column, a);
    }
}

TextHandle makenumlist(const double* values, int count, int width)
{
    if (count <= 0) return qdstxt("", 0);
    // a number takes up to 16 characters and one blank
    const std::size_t size = 17 * static_cast<std::size_t>(count);
    MemoryPool* pool = v_global_gcb_anchor->global_pool;
    char* work = static_cast<char*>(vmalcp_handler(pool, size, module_request | pool_bit_4));
    // A shortage of memory is reported, but the caller gets the same empty text as for an empty
    // list and no return code is raised.
    if (work == nullptr) {
        xmemmsg(size);
        return qdstxt("", 0);
    }
    std::memset(work, ' ', size);
    int used = 0;
    // The preferred width is capped at 8 characters; the second limit of 16 applies to values that
    // need more digits.
    const int w = width < 8 ? width : 8;
    for (int i = 0; i < count; ++i) {
        // A tick of 1233500000 written in 8 characters (1.2335E9) would move on the axis:
        // values keep their digits in up to 16.
        char field[16];
        general_number(values[i], field, -w, -16);
        const int length = wzstrip(field, 16);
        std::memcpy(work + used, field, static_cast<std::size_t>(length));
        // The work area was filled with blanks beforehand, so stepping one past the number leaves
        // the separator in place. Numbers of 1, 1 and 2 characters move used to 2, 4 and 7; the
        // text therefore ends with a blank that is part of its length.
        used += length + 1;  // and one blank
    }
    TextHandle text = qdstxt(work, used);
    vmfree_handler(pool, work);
    return text;
}

bool stat_cell_shown(const ProcedureContext* context, const ClassCell* cell)
{
    const PlotRequest* r = context->current_request;
    // A histogram shows every cell, even one whose values do not vary. A null cell also counts as
    // shown, so code that walks matrix positions has to test for null itself, as unistgr does.
    return cell == nullptr || r == nullptr || r->kind == plot_histogram || !cell->no_spread;
}

void putclass(ProcedureContext* context, StatGraphState* s, ClassCell* cell)
{
    // The test sits here so that both walks in putdata obey it: a cell left out emits no rows,
    // although its CLASS buffers have already been filled.
    if (!stat_cell_shown(context, cell)) return;
    switch (context->current_request->kind) {
    case plot_qq: putqq(context, s, cell); break;
    case plot_histogram: puthist(context, s, cell); break;
    case plot_cdf: putcdf(context, s, cell); break;
    case plot_probability: putprob(context, s, cell); break;
    case plot_pp: putpp(context, s, cell); break;
    default: break;
    }
}

namespace {

void fill_class_buffer(ClassDescriptor* d, int level, const ClassCell* cell)
{
    const int width = d->formatted_lengths[level];
    // The buffer is shared by all cells of the level, so it is blanked first: "Male" written
    // straight over "Female" would read "Malele". Text longer than the column is cut to its width.
    std::memset(d->formatted_buffers[level], ' ', static_cast<std::size_t>(width));
    const int length = cell->text_length < width ? cell->text_length : width;
    std::memcpy(d->formatted_buffers[level], cell->text, static_cast<std::size_t>(length));
}

}  // namespace

void putdata(ProcedureContext* context, StatGraphState* s)
{
    ClassDescriptor* d = context->current_request->class_descriptor;
    if (d == nullptr) return;
    // Without CLASS variables there are no level buffers to fill, and the key cell supplies all
    // the rows.
    if (d->variable_count == 0) {
        putclass(context, s, d->key_cell);
        return;
    }
    for (ClassCell* cell = d->first_cell; cell; cell = next_cell(cell)) {
        fill_class_buffer(d, 0, cell);
        if (d->variable_count == 1) {
            putclass(context, s, cell);
            continue;
        }
        // With two CLASS variables only the second-level cells emit rows. The first level's
        // buffer, filled once in the outer loop, stays valid for all of them.
        for (ClassCell* second = cell->second_level; second; second = next_cell(second)) {
            fill_class_buffer(d, 1, second);
            putclass(context, s, second);
        }
    }
}

int unistgr(ProcedureContext* context)
{
    PlotRequest* request = context->current_request;
    if (request == nullptr) return 0;
    // A histogram without any observations makes no graph; the other kinds go on even with a total
    // of 0.
    if (request->kind == plot_histogram && request->total_count == 0) return 0;
    const StatementNode* st = request->statement;
    ClassDescriptor* d = request->class_descriptor;
    // The state lives on this call's stack and the columns point into its cells, so nothing may
    // read them after the call returns.
    StatGraphState state{};
    StatGraphState* s = &state;
    s->context = context;
    s->panels = 1;
    // Zero-initialising the state leaves 0 in every numeric cell, which would count as a real
    // value; the reset turns them into missing.
    stat_reset_cells(s);

    const int v = binning_variable(context);
    VariableInfo* info = nullptr;
    // If the lookup fails, variable_info stays null and stat_value_column leaves that attribute
    // out.
    if (xvname(context->input, context->variable_numbers[v], &info) == 0) s->variable_info = info;
    const VariableNameRecord& name = context->variable_names[v];
    s->variable_label = context->current_label.length > 0 ? qdstxt(context->current_label.text, context->current_label.length)
                                                          : qdstxt(name.text, name.length);
    // For distribution code 8 these two kinds replace the label by a message built around it, or
    // around the name when there is no label. _VARLABEL later carries this text, while _VARNAME
    // keeps the plain name.
    if ((request->kind == plot_qq || request->kind == plot_probability) && request->distribution_code == 8)
        s->variable_label =
            qdsmsgs(msg::capability::log_of, MessageText{context->current_label.length > 0 ? context->current_label.text : name.text,
                                                         context->current_label.length > 0 ? context->current_label.length : name.length});

    // CLASS set-up
    const int classes = d ? d->variable_count : 0;
    if (classes >= 1) {
        s->class_column_names[0] = "Class1";
        s->class_column_names[1] = "Class2";
        for (int level = 0; level < classes; ++level)
            s->class_column_labels[level] = d->has_label[level] ? qdstxt(d->labels[level].text, d->labels[level].length)
                                                                : qdstxt(d->names[level].text, d->names[level].length);
        s->overlay = request->kind != plot_histogram && statement_flag(st, flag::plot::overlay) ? 1 : 0;
        // the cells of one CLASS variable that are drawn: those left out take no place; of two,
        // the rows and columns of the matrix that keep a cell drawn
        int shown = 0, shown_rows = 0, shown_columns = 0;
        if (classes == 1) for_each_cell(d, [&](ClassCell* cell) { shown += stat_cell_shown(context, cell) ? 1 : 0; });
        if (classes == 2 && d->matrix_cells != nullptr) {
            auto drawn = [&](int row, int column) {
                const ClassCell* cell = d->matrix_cells[row * d->matrix_columns + column];
                return cell != nullptr && stat_cell_shown(context, cell);
            };
            for (int row = 0; row < d->matrix_rows; ++row) {
                bool any = false;
                for (int column = 0; column < d->matrix_columns; ++column) any = any || drawn(row, column);
                shown_rows += any ? 1 : 0;
            }
            for (int column = 0; column < d->matrix_columns; ++column) {
                bool any = false;
                for (int row = 0; row < d->matrix_rows; ++row) any = any || drawn(row, column);
                shown_columns += any ? 1 : 0;
            }
        }
        // r counts the levels laid out down the rows and q those across the columns. One CLASS
        // variable has q = 1 and an r of at least 1, so a plot whose cells are all left out still
        // has a panel.
        double r = classes == 1 ? (shown > 0 ? shown : 1) : d->cell_counts[0], q = classes == 2 ? d->cell_counts[1] : 1;
        if (shown_rows > 0 && shown_columns > 0) {
            r = shown_rows;
            q = shown_columns;
        }
        const double nrows = request->rows > 0 ? request->rows : 1, ncols = request->columns > 0 ? request->columns : 1;
        if (!s->overlay) {
            // One CLASS variable with a single row per panel runs across the columns, so its
            // column takes the name "Class2". Five cells at 2 columns make 3 panels.
            if (classes == 1 && nrows < 2) {
                s->class_column_names[0] = "Class2";
                s->panels = whole_up(r / ncols);
            } else {
                // Rows and columns are rounded up separately, because a panel does not mix
                // leftovers of both: 5 by 3 levels at 2 rows and 2 columns give 3 x 2 = 6 panels,
                // not the 4 that 15 / 4 would suggest.
                s->panels = whole_up(r / nrows) * whole_up(q / ncols);
            }
        } else {
            // one CLASS variable overlaid keeps its "Class1" column: its cells are the groups
            s->group_label = s->class_column_labels[classes - 1];
            // The second variable becomes the groups inside each cell, so only the first is laid
            // out, down the rows or, with a single row, across the columns. Setting columns to 1
            // changes the request itself, which code running later in the step also sees.
            if (classes == 2) {
                s->class_column_names[1] = "Group";
                if (nrows >= 2) {
                    s->panels = whole_up(r / nrows);
                    request->columns = 1;
                } else {
                    s->panels = whole_up(r / ncols);
                    s->class_column_names[0] = "Class2";
                }
            }
        }
        double tile = 0.75;
        if (st->options[slot_intertile].given) tile = st->options[slot_intertile].number < 0 ? 0 : st->options[slot_intertile].number;
        stat_dynamic_text(s, "_INTERTILE", qdstxts("%f pct", -1, tile));
    }

    // legends (not for P-P plots)
    if (request->kind != plot_pp && !statement_flag(st, flag_nolegend)) {
        const CellBlock* key = key_block_of(context, request);
        int limits = 0;
        if (key) limits = (key->lsl_given ? 1 : 0) + (key->target_given ? 1 : 0) + (key->usl_given ? 1 : 0);
        const int spec_on = !statement_flag(st, flag_nospeclegend), curve_on = !statement_flag(st, flag_nocurvelegend);
        int curves = 0;
        // A histogram counts the key cell's curves, the other kinds at most one line. This count
        // decides whether there is a curve legend, not how the histogram's title is worded.
        if (key) curves = request->kind == plot_histogram ? key->curve_count : (key->line_on ? 1 : 0);
        s->spec_legend = limits >= 1 && spec_on;
        s->curve_legend = curves != 0 && curve_on;
        s->legend = s->spec_legend || s->curve_legend;
        const int d_code = request->distribution_code;
        if (s->legend && (request->kind == plot_qq || request->kind == plot_probability)) {
            // The titles run in blocks of 20: curves alone, then one limit alone and with each
            // curve, then several limits likewise. One limit alone gives 1559, offset 19; one
            // limit with a curve of code 0 gives 1560, offset 20; two or more limits alone give
            // offset 39. With nothing to name, n stays 1539 and no title is set.
            const int n = 1539 + spec_on * (limits > 1 ? 40 : 20 * limits) + (curves != 0 ? 1 : 0) * curve_on * (d_code + 1);
            if (n > 1539) stat_dynamic_text(s, "_LEGENDTITLE", legend_title(msg::after(msg::capability::line_title_normal, n - 1540)));
        }
        if (s->legend && request->kind == plot_cdf) {
            // with overlay the groups list the curves under the distribution's name: the title
            // then speaks of the limits only, and over no limits there is none
            const int g = s->overlay ? 0 : (curves != 0 ? 1 : 0) * curve_on;
            // The same scheme in blocks of 9: a curve of code 0 alone has offset 0, one limit
            // alone offset 8, one limit with that curve offset 9, and several limits alone offset
            // 17.
            const int n = 1507 + spec_on * (limits > 1 ? 18 : 9 * limits) + g * (d_code + 1);
            if (n > 1507) stat_dynamic_text(s, "_LEGENDTITLE", legend_title(msg::after(msg::capability::cdf_title_normal, n - 1508)));
        }
        // This replaces the CLASS variable's label set above, because the groups' legend is then
        // headed by the distribution. Codes outside 0 to 7 keep the CLASS label.
        if (s->overlay && request->kind == plot_cdf && d_code >= 0 && d_code <= 7 && request->distributions > 0 && s->curve_legend)
            s->group_label = qdsmsg(msg::after(msg::capability::cdf_title_normal, d_code));
        if (s->legend && request->kind == plot_histogram) {
            // the heading names only what the legend lists: the limits (of all the panels of a
            // comparative plot), no curve that no cell could fit
            const int listed_limits = limits;
            const int listed_curves = drawn_curves(context, request);
            // the titles run limit, limits, curve, limit and curve, ... limits and curves
            const int k = spec_on * (listed_limits > 1 ? 2 : listed_limits) + 3 * curve_on * (listed_curves < 2 ? listed_curves : 2);
            if (k != 0) stat_dynamic_text(s, "_LEGENDTITLE", qdsmsg(msg::after(msg::capability::specification_limit, k - 1)));
        }
    }

    // common dynamics
    stat_dynamic_text(s, "_GRID", qdstxt(statement_flag(st, flag::plot::grid) ? "ON" : "OFF", -1));
    stat_dynamic_text(s, "_VARNAME", qdstxt(name.text, name.length));
    stat_dynamic_text(s, "_VARLABEL", s->variable_label);
    stat_dynamic_flag(s, "_SPECLEGEND", s->spec_legend);
    stat_dynamic_flag(s, "_CURVELEGEND", s->curve_legend);
    // the groups' legend beside a second one: the limits' for a CDF plot (its curves are the
    // groups), the limits' and the line's for the other kinds
    stat_dynamic_flag(s, "_TWOLEGENDS", s->overlay && (request->kind == plot_cdf ? s->spec_legend : s->legend));
    stat_dynamic_text(s, "_XDISPLAY", qdstxt(request->nohlabel ? "LINE TICKS TICKVALUES" : "LINE TICKS TICKVALUES LABEL", -1));
    // The longest text, "LINE LABEL TICKS TICKVALUES", has 27 characters and fits; any word added
    // below has to stay within the 40, ending null included.
    char display[40] = "LINE";
    // With more than one row the label is displayed even when the request turns it off.
    if (!request->novlabel || request->rows > 1) std::strcat(display, " LABEL");
    if (!request->novtick) std::strcat(display, " TICKS TICKVALUES");
    stat_dynamic_text(s, "_YDISPLAY", qdstxt(display, -1));
    // the SPEC statement's colours, line types and widths of the limits' lines
    if (context->procedure_kind == ProcedureKind::capability) {
        const char* colours[3] = {context->lsl_colour, context->target_colour, context->usl_colour};
        static constexpr const char* colour_names[3] = {"_LSLCOLOR", "_TGTCOLOR", "_USLCOLOR"};
        static constexpr const char* type_names[3] = {"_LSLPATTERN", "_TGTPATTERN", "_USLPATTERN"};
        static constexpr const char* width_names[3] = {"_LSLWIDTH", "_TGTWIDTH", "_USLWIDTH"};
        for (int k = 0; k < 3; ++k) {
            if (stat_colour_named(colours[k])) stat_dynamic_text(s, colour_names[k], qdstxt(colours[k], wzstrip(colours[k], 8)));
            // a missing value is no "greater than -1"
            const double type = context->limit_line_types[k], width = context->limit_line_widths[k];
            // The upper bound keeps the conversion to int in range, and the fraction is cut off:
            // 2.7 becomes 2. A value that fails either bound sends no dynamic at all.
            if (type > -1 && type < 1e6) stat_dynamic_int(s, type_names[k], static_cast<int>(type));
            if (width > -1 && width < 1e6) stat_dynamic_int(s, width_names[k], static_cast<int>(width));
        }
    }

    // The kind routines come last because they use what has been set up in the state: panels,
    // legend flags, CLASS column names and the common dynamics.
    switch (request->kind) {
    case plot_qq: unistgqq(context, s); break;
    case plot_histogram: unistghist(context, s); break;
    case plot_cdf: unistgcdf(context, s); break;
    case plot_probability: unistgprob(context, s); break;
    case plot_pp: unistgpp(context, s); break;
    default: break;
    }
    // The list can be released only after the kind routine has returned, since that routine may
    // still add pairs to it and hand it over.
    if (s->dynamics) vmfree_handler(context->run_pool, s->dynamics);
    return 0;
}

}  // namespace qel
