// The chart driver: one plot of the current plot request for the current variable, drawn
// on every output destination, one graph segment per page, with one panel (a single plot)
// or one panel per CLASS cell; and the fixed drawing order of one panel's content.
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

constexpr int slot_bmplot = slot::plot::bmplot;
constexpr int slot_bmmargin = slot::plot::bmmargin;
constexpr int slot_frontref = slot::plot::frontref;
constexpr int slot_cframe = slot::plot::cframe;
constexpr int flag_noframe = flag::plot::noframe;
constexpr int flag_nobars = flag::plot::nobars;
constexpr int flag_noecdf = flag::plot::noecdf;
constexpr int flag_novlabel = flag::plot::novlabel;
constexpr int flag_cprop = flag::plot::cprop;
constexpr int flag_grid = flag::plot::grid;
constexpr int flag_rotate = flag::plot::rotate;
constexpr int flag_clipref = flag::plot::clipref;
// Grid and tick loops stop after this many lines whatever the step.
constexpr int max_lines = 100000;

bool flag_of(const PlotRequest* r, int flag) { return r->statement != nullptr && statement_flag(r->statement, flag); }
int class_variables(const PlotRequest* r) { return r->class_descriptor != nullptr ? r->class_descriptor->variable_count : 0; }

// Where the variable's CellBlock sits in every cell's array (-1: the request does not list it).
int block_index(const ProcedureContext* context, const PlotRequest* r)
{
    const int position = plot_request_index(r, binning_variable(context));
    return position < 0 ? -1 : r->first_cell_block + position;
}

// The bottom-margin band: BMMARGIN= (15 when not given) kept within 5 and 75 percent and
// shrunk, or dropped (-1), when the page would keep less than 25 percent for the plot.
double bottom_band(ProcedureContext* context, const PlotRequest* r, double inset_band)
{
    const StatementNode* st = r->statement;
    double h = 15;
    if (given(st, slot_bmmargin) && st->options[slot_bmmargin].given == option_number && std::isfinite(number(st, slot_bmmargin))) {
        h = number(st, slot_bmmargin);
        if (h < 5 || h > 75) {
            h = std::min(std::max(h, 5.0), 75.0);
            xpmlog(msg::capab::bmmargin_must_lie_between, 5.0, 75.0);
        }
    }
    double* page = context->page_area;
    const double room = page[3] - inset_band - h - 1 - page[1];
    if (room < 25) {
        h -= 25 - room;
        if (h < 5) {
            xpmlog(msg::capab::page_no_room_bottom);
            h = -1;
        } else {
            xpmlog(msg::capab::bottom_margin_plot_made, h);
        }
    }
    page[1] += h + 1;
    return h;
}

// The height the margin insets at the top and bottom take from the page.
double top_and_bottom_insets(ProcedureContext* context) { return context->insets != nullptr ? inset_band_height(context) : 0; }

// A histogram needs at least one bar and a vertical axis of finite, non-zero range.
bool drawable_histogram(const ProcedureContext* context, const PlotRequest* r)
{
    const CellBlock* key = key_block_of(context, r);
    if (key == nullptr) return false;
    const double range = key->vertical_last - key->vertical_first;
    const int bars = key->point_count - (r->endpoints ? 1 : 0);
    return bars >= 1 && range != 0 && std::isfinite(range) && key->bin_width > 0 && std::isfinite(key->bin_width);
}

struct PageState {
    char by_line[256];
    int by_value;
    bool legend_ready;
    double band;  // the bottom-margin band, -1 none
};

void open_page(ProcedureContext* context, GraphDest* gd, const PageState& page)
{
    gd->layout.drawn_first_column = 0;
    gd->layout.drawn_last_column = -1;
    char entry[8];
    std::memset(entry, ' ', 8);
    unisgmt(context, gd, entry);
    gd->page_cells = gd->page_cells_tail = nullptr;
    ggphdr(0, page.by_value, page.by_value ? page.by_line : nullptr);
    unigcol(context);
}

// A cell's panel is drawn at the layout's current place: the page's drawn rows and columns
// take it in.
void panel_drawn(PanelLayout& l)
{
    const int column = l.current_column - 1;
    if (l.drawn_last_column < l.drawn_first_column) {
        l.drawn_first_column = l.drawn_last_column = column;
        l.drawn_row = l.current_row;
        return;
    }
    l.drawn_first_column = std::min(l.drawn_first_column, column);
    l.drawn_last_column = std::max(l.drawn_last_column, column);
    l.drawn_row = std::min(l.drawn_row, l.current_row);
}

void end_page(ProcedureContext* context, GraphDest* gd, const PageState& page)
{
    PlotRequest* r = context->current_request;
    PanelLayout& l = gd->layout;
    if (class_variables(r) > 0) inset_page_end(context);
    if (!r->nohlabel && !l.horizontal_label_suppressed) unighlb(context);
    if (r->legend_flags[0] && r->legend_flags[1]) unigleg(context);
    const ClassDescriptor* d = r->class_descriptor;
    const bool key_labels = d != nullptr && ((d->variable_count == 1 && l.key_label_flags[0]) ||
                                             (d->variable_count == 2 && (l.key_label_flags[0] || l.key_label_flags[1])));
    if (key_labels) unigclb(context);
    if (page.legend_ready && context->hooks[hook_legend_draw] != nullptr) context->hooks[hook_legend_draw](context);
    if (ggcseg(0) == 1) xpmlog(msg::device::graph_segment_could_not);
    else if (!gd->special_device) zqsgmt(gd);
}

// Places the panel of row block position v (0 the top row of the page).
void place_row(PanelLayout& l, const CellBlock* key, int rows, int v, bool last, double panel_height)
{
    const int w = rows - v - 1;
    l.horizontal_origin_y = l.first_horizontal_origin_y + w * panel_height;
    l.vertical_origin_y = l.first_vertical_origin_y + w * panel_height;
    l.frame_bottom = l.vertical_origin_y + l.vertical_below_extent;
    if (key != nullptr) l.y_offset = l.frame_bottom - key->vertical_first * l.y_scale;
    l.first_row = v == 0;
    l.last_row = last;
    l.current_row = w;
}

// Places the panel of column block position y (0 the leftmost of the page).
void place_column(PanelLayout& l, const PlotRequest* r, const CellBlock* key, int y, bool last, double panel_width)
{
    l.horizontal_origin_x = l.first_horizontal_origin_x + y * panel_width;
    l.vertical_origin_x = l.first_vertical_origin_x + y * panel_width;
    l.frame_left = l.horizontal_origin_x + l.horizontal_left_extent;
    if (key != nullptr) {
        const bool histogram = r->kind == plot_histogram;
        // the same origin as the page layout's transform: the set-up may widen the axis
        // below the first bin point
        const double minimum = key->axis_minimum;
        l.x_offset = l.frame_left - minimum * l.x_scale;
        if (histogram && !r->endpoints) l.x_offset += l.bar_width / 2;
    }
    l.first_column = y == 0;
    l.last_column = last;
    l.current_column = y + 1;
}

// The first panel's position, restored for a page of its own.
void place_first(PanelLayout& l, const PlotRequest* r, const CellBlock* key, double panel_width, double panel_height)
{
    place_row(l, key, 1, 0, true, panel_height);
    place_column(l, r, key, 0, true, panel_width);
    l.current_row = 0;
    l.current_column = 1;
}

// The plots other than the histogram leave out the cells their set-up found without spread
// (fewer than two values, or all values equal: logged as not shown), so pages and rows
// hold the shown cells only.
bool shown(const PlotRequest* r, const ClassCell* cell) { return r->kind == plot_histogram || !cell->no_spread; }
ClassCell* next_shown(const PlotRequest* r, ClassCell* cell)
{
    while (cell != nullptr && !shown(r, cell)) cell = next_cell(cell);
    return cell;
}

void draw_pages(ProcedureContext* context, GraphDest* gd, PageState& page)
{
    PlotRequest* r = context->current_request;
    PanelLayout& l = gd->layout;
    const CellBlock* key = key_block_of(context, r);
    const double panel_width = l.horizontal_gap + l.horizontal_left_extent + l.frame_width + l.horizontal_right_extent;
    const double panel_height = l.vertical_gap + l.vertical_below_extent + l.frame_height + l.vertical_above_extent;
    l.current_row = 0;
    l.current_column = 1;
    ClassDescriptor* d = r->class_descriptor;
    const int variables = class_variables(r);
    const int nrows = std::max(r->rows, 1);
    const int ncols = std::max(r->columns, 1);

    if (variables == 0) {
        open_page(context, gd, page);
        unigdrw(context, d != nullptr ? (d->key_cell != nullptr ? d->key_cell : d->first_cell) : nullptr, 0);
        if (r->statement != nullptr && given(r->statement, slot_bmplot) && page.band >= 0) unibotm(context, page.band);
        end_page(context, gd, page);
        return;
    }

    if (variables == 1) {
        int n = 0;
        for (ClassCell* cell = next_shown(r, d->first_cell); cell != nullptr; cell = next_shown(r, next_cell(cell)), ++n) {
            const bool has_next = next_shown(r, next_cell(cell)) != nullptr;
            bool opens = true, ends = true;
            if (nrows >= 2) {
                const int v = n % nrows;
                opens = v == 0;
                ends = !has_next || (n + 1) % nrows == 0;
                place_row(l, key, nrows, v, ends, panel_height);
            } else if (ncols >= 2) {
                const int y = n % ncols;
                opens = y == 0;
                ends = !has_next || (n + 1) % ncols == 0;
                place_column(l, r, key, y, ends, panel_width);
            } else {
                place_first(l, r, key, panel_width, panel_height);
            }
            if (opens) open_page(context, gd, page);
            unigdrw(context, cell, 0);
            panel_drawn(l);
            CellLabel label{cell->text_width, cell->text_length, cell->text};
            if (r->side_by_side) unigtlb(context, &label);
            else unigslb(context, &label);
            if (ends) end_page(context, gd, page);
        }
        return;
    }

    // two CLASS variables: pages of NROWS x NCOLS positions of the cell matrix; a cell the
    // plot leaves out keeps its place blank, as a position without a cell, and a page whose
    // positions hold no shown cell is not made
    const int rows = d->matrix_rows, columns = d->matrix_columns;
    const auto matrix_cell = [&](int k, int c) -> ClassCell* {
        if (k >= rows || c >= columns || d->matrix_cells == nullptr) return nullptr;
        ClassCell* cell = d->matrix_cells[static_cast<std::size_t>(c) + static_cast<std::size_t>(columns) * k];
        return cell != nullptr && shown(r, cell) ? cell : nullptr;
    };
    const auto column_shows_a_cell = [&](int row_block, int c) {
        for (int k = row_block; k < row_block + nrows; ++k)
            if (matrix_cell(k, c) != nullptr) return true;
        return false;
    };
    const auto row_shows_a_cell = [&](int k, int column_block) {
        for (int c = column_block; c < column_block + ncols; ++c)
            if (matrix_cell(k, c) != nullptr) return true;
        return false;
    };
    const auto page_shows_a_cell = [&](int row_block, int column_block) {
        for (int k = row_block; k < row_block + nrows; ++k)
            for (int c = column_block; c < column_block + ncols; ++c)
                if (matrix_cell(k, c) != nullptr) return true;
        return false;
    };
    for (int row_block = 0; row_block < rows; row_block += nrows) {
        for (int column_block = 0; column_block < columns; column_block += ncols) {
            if (!page_shows_a_cell(row_block, column_block)) continue;
            open_page(context, gd, page);
            for (int k = row_block; k < row_block + nrows; ++k) {
                for (int c = column_block; c < column_block + ncols; ++c) {
                    const bool first_row = nrows == 1 || k % nrows == 0;
                    const bool first_column = ncols == 1 || c % ncols == 0;
                    if (nrows > 1) place_row(l, key, nrows, k % nrows, k + 1 == rows || (k + 1) % nrows == 0, panel_height);
                    else {
                        place_row(l, key, 1, 0, true, panel_height);
                        l.current_row = 0;
                    }
                    if (ncols > 1) place_column(l, r, key, c % ncols, c + 1 == columns || (c + 1) % ncols == 0, panel_width);
                    else place_column(l, r, key, 0, true, panel_width);
                    l.first_row = first_row;
                    l.first_column = first_column;
                    // a column or row of the page without a cell shown gets no label: it would
                    // name blank places only
                    if (k == row_block && c < columns && d->column_labels != nullptr && column_shows_a_cell(row_block, c))
                        unigtlb(context, &d->column_labels[c]);
                    if (c == column_block && k < rows && d->row_labels != nullptr && row_shows_a_cell(k, column_block))
                        unigslb(context, &d->row_labels[k]);
                    ClassCell* cell = matrix_cell(k, c);
                    if (cell == nullptr) {
                        // a blank place of the first column keeps the vertical label of a
                        // row that shows a cell on the page, and in the page's bottom row the
                        // label a column of rows too short for their own labels shares
                        if (c != column_block || k >= rows) continue;
                        bool row_shown = false;
                        for (int right = c + 1; right < column_block + ncols; ++right)
                            row_shown = row_shown || matrix_cell(k, right) != nullptr;
                        if (!row_shown && l.current_row != 0) continue;
                        fill_panel_draw(context, gd);
                        if (!flag_of(r, flag_novlabel) && !r->novlabel && !l.vertical_label_suppressed &&
                            !gd->panel.vertical.label_suppressed)
                            unigvlb(context);
                        continue;
                    }
                    // a panel right of blank places of its row carries the vertical axis
                    // values (not the vertical label, which the row's first place or the
                    // page's left edge holds), and one over blank places of its column the
                    // horizontal ones, unless the place below it takes vertical values from
                    // its right: every row and, where they cannot meet, every column keeps
                    // its values
                    const auto blank_left_of = [&](int row, int column) {
                        for (int left = column_block; left < column; ++left)
                            if (matrix_cell(row, left) != nullptr) return false;
                        return true;
                    };
                    bool blank_below = true;
                    for (int below = k + 1; below < row_block + nrows; ++below)
                        blank_below = blank_below && matrix_cell(below, c) == nullptr;
                    if (k + 1 < row_block + nrows && c + 1 < column_block + ncols && matrix_cell(k + 1, c + 1) != nullptr &&
                        blank_left_of(k + 1, c + 1))
                        blank_below = false;
                    const bool blank_left = blank_left_of(k, c);
                    const PanelLayout placed = l;
                    l.last_row = l.last_row || blank_below;
                    if (!l.first_column && blank_left) {
                        l.first_column = 1;
                        l.vertical_label_suppressed = 1;
                    }
                    unigdrw(context, cell, k);
                    panel_drawn(l);
                    l.last_row = placed.last_row;
                    l.first_column = placed.first_column;
                    l.vertical_label_suppressed = placed.vertical_label_suppressed;
                }
            }
            end_page(context, gd, page);
        }
    }
}

// Horizontal grid lines across the frame area, one per vertical tick.
void histogram_grid(const PlotRequest* r, GraphDest* gd, const CellBlock* key)
{
    PanelLayout& l = gd->layout;
    const GraphColours& c = gd->colours;
    if (key == nullptr || c.grid < 0) return;
    const double range = key->vertical_last - key->vertical_first;
    const double step = key->vertical_step * l.frame_height / range;
    if (!(std::isfinite(step) && step > 0)) return;
    (void)r;
    if (gd->state != nullptr) {
        gd->state->line_width = c.grid_width;
        gd->state->line_width_copy = static_cast<std::int16_t>(c.grid_width);
    }
    const double x0 = l.frame_left - l.horizontal_left_extent;
    const double x1 = l.frame_left + l.frame_width + l.horizontal_right_extent;
    const double top = l.frame_bottom + l.frame_height + 0.001;
    int lines = 0;
    for (double y = l.frame_bottom; y <= top && lines < max_lines; y = l.frame_bottom + (++lines) * step)
        ggdraw(0, x0, y, x1, y, c.grid_type, c.grid);
    if (gd->state != nullptr) {
        gd->state->line_width = 1;
        gd->state->line_width_copy = 1;
    }
}

void reference_lines(ProcedureContext* context, const PlotRequest* r, ClassCell* cell)
{
    if (r->vref_count > 0) unigvrl(context, cell);
    if (r->href_count > 0) unighrl(context, cell);
}

void histogram_panel(ProcedureContext* context, PlotRequest* r, ClassCell* cell)
{
    GraphDest* gd = r->graph_destination;
    const CellBlock* key = key_block_of(context, r);
    const CellBlock* block = block_of(context, r, cell);
    // reference lines go in front of the bars with an output style unless CLIPREF, without
    // one only with FRONTREF
    const bool refs_in_front =
        output_style_on(gd) ? !flag_of(r, flag_clipref) : r->statement != nullptr && given(r->statement, slot_frontref);
    if (r->grid || flag_of(r, flag_grid)) histogram_grid(r, gd, key);
    if (!refs_in_front) reference_lines(context, r, cell);
    const bool hanging_histogram = block != nullptr && block->hanging;
    const bool bars =
        context->procedure_kind == ProcedureKind::capability || (!(r->no_bars || flag_of(r, flag_nobars)) && !hanging_histogram);
    const bool curves = r->curve_count > 0;
    const bool hanging = r->hanging != 0;
    if (r->fill_count > 0) {
        if (curves) unicmh5(context, cell);
        if (bars) unigbr2(context, cell);
        if (hanging) unihang(context, cell);
    } else {
        if (bars) unigbr2(context, cell);
        if (hanging) unihang(context, cell);
        if (curves) unicmh5(context, cell);
    }
    if (refs_in_front) reference_lines(context, r, cell);
    unigax(context);
}

// The catalog the pages go to: GOUT= (LIBREF.NAME or NAME, the library reference at most
// 8 characters, the name at most 30) when the PROC statement gives it; else the
// destinations' own catalogs, under the default library.
void set_gout_catalog(const ProcedureContext* context, GraphDest* gd)
{
    std::memset(gd->catalog_library, ' ', 8);
    gd->gout_given = 0;
    const StatementNode* proc = context->statements;
    if (proc == nullptr || slot::proc::gout >= proc->option_count) return;
    const OptionSlot& gout = proc->options[slot::proc::gout];
    if (gout.given != option_catalog || gout.ptr == nullptr || gout.count <= 0) return;
    const char* text = static_cast<const char*>(gout.ptr);
    const int length = gout.count;
    int dot = 0;
    while (dot < length && text[dot] != '.') ++dot;
    const char* name = text;
    int name_length = length;
    if (dot < length) {
        vzmp(text, min(dot, 8), gd->catalog_library, 8);
        name = text + dot + 1;
        name_length = length - dot - 1;
    }
    if (name_length <= 0) {
        std::memset(gd->catalog_library, ' ', 8);
        return;
    }
    gd->catalog_name_length = static_cast<std::int16_t>(min(name_length, static_cast<int>(sizeof gd->catalog_name)));
    vzmp(name, gd->catalog_name_length, gd->catalog_name, sizeof gd->catalog_name);
    gd->gout_given = 1;
}

bool current_curve_fitted(const CellBlock* block)
{
    return block != nullptr && block->curves != nullptr && block->current_curve >= 0 && block->current_curve < block->curve_count &&
           block->fitted_count > 0;
}

bool limits_present(const CellBlock* block) { return block != nullptr && (block->lsl_given || block->target_given || block->usl_given); }

}  // namespace

void unigdrw(ProcedureContext* context, ClassCell* cell, int panel)
{
    PlotRequest* r = context->current_request;
    const bool insets = r->inset_follows != 0;
    if (insets && cell != nullptr) {
        // without memory for a panel's insets the page is drawn without them and the step fails
        if (class_variables(r) > 0 && uniins(context, cell, panel) != 0) raise_return_code(context, return_code::memory_shortage);
        double offsets[2] = {0, 0};
        if (context->insets != nullptr) uniivld(context, cell, offsets);
    }
    GraphDest* gd = r->graph_destination;
    fill_panel_draw(context, gd);
    const bool cframe = r->statement != nullptr && given(r->statement, slot_cframe);
    const bool cprop = flag_of(r, flag_cprop) && class_variables(r) > 0;
    const bool noframe = r->noframe || flag_of(r, flag_noframe);
    if (!noframe && (cframe || gd->colours.frame_code == 2 || cprop || output_style_on(gd)))
        unigfrm(context, r, cell, block_index(context, r));

    const CellBlock* block = block_of(context, r, cell);
    switch (r->kind) {
    case plot_histogram: histogram_panel(context, r, cell); break;
    case plot_qq:
        if (r->grid || flag_of(r, flag_grid)) unigrid(context, flag_of(r, flag_rotate) ? 1 : 0);
        [[fallthrough]];
    case plot_probability:
        if (cell != nullptr && current_curve_fitted(block)) {
            unigpts(context, nullptr, cell);
            if (block->line_on) unigdl(context, r, cell);
            if (limits_present(block)) unigsl(context, r, cell);
        }
        if (r->kind == plot_qq) unigaxq(context, r, cell);
        else unigaxp(context, r, cell);
        break;
    case plot_cdf:
        if (cell != nullptr && !cell->skip_mark && shown(r, cell)) {
            if (block != nullptr && block->fitted_count > 0 && current_curve_fitted(block)) unicgr(context, cell);
            if (!flag_of(r, flag_noecdf)) uniecdf(context, cell);
            if (limits_present(block)) unighsl(context, r, cell);
        }
        reference_lines(context, r, cell);
        unigax(context);
        break;
    case plot_pp:
        if (cell != nullptr && current_curve_fitted(block)) {
            unizdrw(context, cell);
            if (block->line_on) unig45(context);
        }
        reference_lines(context, r, cell);
        unigax(context);
        break;
    }
    if (r->annotate_with_graphics) unigano(context, r, cell);
    if (insets && cell != nullptr && context->insets != nullptr) {
        const VariableWorkRecord* record = record_of(context, cell);
        const bool drawn = record == nullptr || record->n != 0;
        if (drawn) uniidrw(context);
        else inset_release_blanks(context);
        if (class_variables(r) > 0) inset_page_cell(context, cell, panel, drawn);
    }
}

int unigcht(ProcedureContext* context)
{
    PlotRequest* r = context->current_request;
    GraphDest* gd = r->graph_destination;
    if (gd == nullptr) return 0;
    if (r->kind == plot_histogram && r->total_count == 0) return 0;
    if (r->kind == plot_histogram && !drawable_histogram(context, r)) {
        xpmlog(msg::device::histogram_no_bars_or, MessageText{context->current_name.text, context->current_name.length});
        return 0;
    }

    gd->output_destinations = context->output_instance;
    gd->output_manager = context->output_manager;
    if (const int rc = zqidest(gd); rc != 0) return rc;
    set_gout_catalog(context, gd);

    PageState page{};
    std::memset(page.by_line, ' ', sizeof page.by_line);
    gd->destination_index = 0;
    for (; gd->destination_index < gd->destination_count; ++gd->destination_index) {
        const int loaded = unigini(context, gd);
        if (loaded == destination_skipped) continue;
        if (loaded != 0) {
            zqdfree(gd);
            return loaded;
        }
        gd->page_area = context->page_area;
        if (unisymb(context) != 0) {
            zqdfree(gd);
            return return_code::memory_shortage;
        }
        if (r->kind == plot_histogram) unigpat(context);

        // the legend and insets of a single plot, and the bottom-margin band
        const bool single = class_variables(r) == 0;
        page.legend_ready = false;
        context->insets = nullptr;
        // (a comparative plot's legend, under its cells, names the curves and lines of them all)
        if (context->procedure_kind == ProcedureKind::capability && context->hooks[hook_legend_setup] != nullptr)
            page.legend_ready = context->hooks[hook_legend_setup](context) == 0;
        if (single) {
            ClassDescriptor* d = r->class_descriptor;
            ClassCell* first = d != nullptr ? (d->key_cell != nullptr ? d->key_cell : d->first_cell) : nullptr;
            if (r->inset_follows && uniins(context, first, 0) != 0) {
                zqdfree(gd);
                return return_code::memory_shortage;
            }
            if (context->insets != nullptr) uniimrg(context);
        }
        page.band = -1;
        if (single && r->statement != nullptr && given(r->statement, slot_bmplot))
            page.band = bottom_band(context, r, top_and_bottom_insets(context));

        unigmar(context);
        int rc = unigpag(context);
        if (rc == 0) rc = unigpg2(context);
        if (rc != 0) {
            zqdfree(gd);
            return rc;
        }
        if (context->insets != nullptr) unisrnk(context);

        page.by_value = 0;
        if (context->by_count > 0) {
            int length = 0;
            page.by_value = xbyline(context->input, page.by_line, sizeof page.by_line, &length);
        }
        gd->catalog = context->graphics_catalog;
        draw_pages(context, gd, page);

        if (gd->special_device) break;
        if (gd->destination_index + 1 < gd->destination_count) {
            gd->state = ggznew(current_task());
            if (gd->state == nullptr) {
                xmemmsg(sizeof(GraphicsState));
                zqdfree(gd);
                return return_code::memory_shortage;
            }
            gd->state->fresh = 1;
        }
    }
    if (!gd->special_device && !gd->handover_after_load) zqpdest(gd);
    zqdfree(gd);
    return 0;
}

}  // namespace qel
