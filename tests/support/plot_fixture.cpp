/*
 * Builds the records of a plot by hand inside a real procedure step, has unigcht draw them and
 * copies the outcome into a PlotResult. draw_plot runs a small PROC step over a three-row data
 * set; a callback in that step finds the parsed plot statement, fills the request, the class
 * descriptor and its cells from the PlotSetting, and calls unigcht. The records come from the
 * step's run pool, so whatever a test needs is copied out before the callback ends. A second
 * callback puts the device, folder and failure settings into the session.
 */
#include "tests/support/plot_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "graphics/graphics.h"
#include "host/missing.h"
#include "qelhost/core/session.h"
#include "qelhost/qds/html.h"
#include "qelhost/qds/services.h"
#include "records/cells.h"
#include "records/curves.h"
#include "records/plotchecks.h"
#include "records/records.h"
#include "records/statements.h"
#include "tests/support/capab_step.h"

namespace plottest {

namespace {

// Gives run pool text in a fixed-width field: blanks first, then the text over them, cut at the
// width. "A" at width 8 becomes A and seven blanks, with no terminating null, so readers need the
// width or length passed beside it.
char* padded(qel::ProcedureContext& c, const std::string& text, int width)
{
    auto* p = static_cast<char*>(qel::vmalcp_handler(c.run_pool, static_cast<std::size_t>(width), 0x2002));
    std::memset(p, ' ', static_cast<std::size_t>(width));
    std::memcpy(p, text.data(), std::min(text.size(), static_cast<std::size_t>(width)));
    return p;
}

// A cell named `name` with one CellBlock: the key cell's scales and n observations.
qel::ClassCell* make_cell(qel::ProcedureContext& c, const std::string& name, const PlotSetting& s)
{
    auto* cell = static_cast<qel::ClassCell*>(qel::vmalcp_handler(c.run_pool, sizeof(qel::ClassCell), 0x2002));
    auto* block = static_cast<qel::CellBlock*>(qel::vmalcp_handler(c.run_pool, sizeof(qel::CellBlock), 0x2002));
    cell->text = padded(c, name, 8);
    cell->text_width = 8;
    // The length counts the name without its padding: 1 for "A", 0 for the key cell's empty name,
    // while the width stays 8.
    cell->text_length = static_cast<std::uint16_t>(name.size());
    cell->cell_blocks = block;
    std::memset(block->tile_colour, ' ', 8);
    std::memset(block->tile_label, ' ', 16);
    block->n = 10;
    block->first_bin_point = 1;
    block->bin_width = 1;
    block->point_count = s.bins;
    block->bin_count = s.bins;
    // the axis runs over the bin points, as the histogram set-up leaves it
    block->axis_minimum = 1;
    // With 5 bins of width 1 from point 1, the points and the axis both run from 1 to 5.
    block->axis_maximum = s.bins;
    block->vertical_first = 0;
    block->vertical_step = 10;
    // The last tick follows from the count: 5 ticks at step 10 are 0, 10, 20, 30 and 40. Change
    // the step and this factor together.
    block->vertical_last = 10.0 * (s.vertical_ticks - 1);
    block->vertical_tick_count = s.vertical_ticks;
    // bar heights within the vertical axis, and the records the curve scale reads
    block->height_scale = 1;
    block->bins = static_cast<double*>(qel::vmalcp_handler(c.run_pool, sizeof(double) * static_cast<std::size_t>(s.bins), 0x2002));
    // Heights go 5, 10, up to 30 and then start again at 5 with the seventh bar. The tallest is
    // 30, so an axis of at least 4 ticks holds them all.
    for (int k = 0; k < s.bins; ++k) block->bins[k] = 5.0 * (k % 6 + 1);
    cell->records = static_cast<qel::VariableWorkRecord*>(qel::vmalcp_handler(c.run_pool, 4 * sizeof(qel::VariableWorkRecord), 0x2002));
    for (int v = 0; v < 4; ++v) cell->records[v].n = 10;
    if (s.curve_count > 0) {
        // fitted normal curves over the bars' middle
        block->curves = static_cast<qel::CurveRecord*>(
            qel::vmalcp_handler(c.run_pool, sizeof(qel::CurveRecord) * static_cast<std::size_t>(s.curve_count), 0x2002));
        for (int i = 0; i < s.curve_count; ++i) {
            qel::CurveRecord& curve = block->curves[i];
            curve.code = qel::code_normal;
            curve.index = i;
            // The centre of the points 1 to `bins`: 3 for 5 bins, 3.5 for 6. The second parameter
            // is 1 and the other two are missing.
            curve.parameters[0] = (s.bins + 1) / 2.0;
            curve.parameters[1] = 1;
            curve.parameters[2] = curve.parameters[3] = qel::missing_value;
            curve.ready = 1;
        }
        // All curves count as fitted, matching the `ready` mark on each record.
        block->curve_count = s.curve_count;
        block->fitted_count = s.curve_count;
    }
    return cell;
}

}  // namespace

PlotResult draw_plot(const PlotSetting& setting)
{
    // The step callback captures nothing and reaches the setting and the result through these two
    // statics. They are set anew on each call, before the step runs, and point at objects valid
    // only during that call, so calls must not overlap or nest.
    static const PlotSetting* current = nullptr;
    static PlotResult* out = nullptr;
    PlotResult result;
    current = &setting;
    out = &result;
    const std::string lib = capabtest::library("plots", {{"parts", "x,lot,shift\n1,A,1\n2,B,2\n3,C,1\n"}});
    // The CLASS statement goes before the plot statement, so the parsed step has the same number
    // of class variables as the hand-made descriptor. A count other than 1 or 2 adds none.
    const std::string class_statement = setting.class_variables == 1   ? "class lot; "
                                        : setting.class_variables == 2 ? "class lot shift; "
                                                                       : "";
    const auto run = capabtest::run(
        lib, "data=lib.parts; var x; " + class_statement + setting.statements,
        [](capabtest::Step& step) {
            const PlotSetting& s = *current;
            qel::ProcedureContext& c = step.context;
            qel::StatementNode* plot = c.statements;
            // Stops at the first statement that starts with one of the plot names, passing over
            // VAR and CLASS. The setting's statements must contain one, else the assertion below
            // fails.
            while (plot != nullptr &&
                   !(qel::starts_with(plot, "HIST") || qel::starts_with(plot, "COMPHIST") || qel::starts_with(plot, "CDF") ||
                     qel::starts_with(plot, "QQ") || qel::starts_with(plot, "PROB") || qel::starts_with(plot, "PP")))
                plot = plot->next;
            // A failed assertion leaves only this callback. draw_plot goes on and returns the
            // step's code and messages, with `chart` still -1.
            ASSERT_NE(plot, nullptr);
            auto* request = static_cast<qel::PlotRequest*>(qel::vmalcp_handler(c.run_pool, sizeof(qel::PlotRequest), 0x2002));
            auto* gd = static_cast<qel::GraphDest*>(qel::vmalcp_handler(c.run_pool, sizeof(qel::GraphDest), 0x2002));
            auto* d = static_cast<qel::ClassDescriptor*>(qel::vmalcp_handler(c.run_pool, sizeof(qel::ClassDescriptor), 0x2002));
            request->kind = s.kind;
            request->statement = plot;
            request->class_descriptor = d;
            request->graph_destination = gd;
            request->rows = s.nrows;
            request->columns = s.ncols;
            request->side_by_side = s.side_by_side;
            request->stacked = s.stacked;
            request->fill_count = s.fill_count;
            request->curve_count = s.curve_count;
            request->total_count = 30;
            request->endpoints = s.endpoints;
            // both axis definitions as the plot checks leave them
            ASSERT_EQ(qel::axisprs(&c, request, 19), 0);
            ASSERT_EQ(qel::axisprs(&c, request, 62), 0);
            // unigcht is given only the context, so the request has to be hung on it before the
            // call.
            c.current_request = request;
            c.pass_first = 0;
            c.current_position = 0;
            c.cell_blocks_per_cell = 1;
            if (c.by_pool == nullptr) c.by_pool = qel::xmpoolc(0, 1024, qel::PoolKind::by_group);  // as a BY group's read leaves it

            d->variable_count = s.class_variables;
            // The key cell is made in every case, apart from the class cells, with scales, bars
            // and curves of its own from the same setting.
            d->key_cell = make_cell(c, "", s);
            if (s.class_variables == 1) {
                qel::ClassCell* last = nullptr;
                for (int i = 0; i < s.cells; ++i) {
                    qel::ClassCell* cell = make_cell(c, std::string(1, static_cast<char>('A' + i)), s);
                    // One class variable gives a chain: cells A, B, C and so on, each hung on the
                    // one before through links.left, with the descriptor holding the first.
                    if (last == nullptr) d->first_cell = cell;
                    else last->links.left = cell;
                    last = cell;
                }
            } else if (s.class_variables == 2) {
                d->matrix_rows = s.matrix_rows;
                d->matrix_columns = s.matrix_columns;
                // Two class variables give a full table of cells instead of a chain: 2 rows by 3
                // columns make 6 cells, rows labelled A and B, columns 1, 2 and 3. The cells' own
                // names stay empty.
                const int count = s.matrix_rows * s.matrix_columns;
                d->matrix_cells = static_cast<qel::ClassCell**>(qel::vmalcp_handler(c.run_pool, sizeof(qel::ClassCell*) * count, 0x2002));
                d->row_labels =
                    static_cast<qel::CellLabel*>(qel::vmalcp_handler(c.run_pool, sizeof(qel::CellLabel) * s.matrix_rows, 0x2002));
                d->column_labels =
                    static_cast<qel::CellLabel*>(qel::vmalcp_handler(c.run_pool, sizeof(qel::CellLabel) * s.matrix_columns, 0x2002));
                for (int k = 0; k < s.matrix_rows; ++k) d->row_labels[k] = {8, 1, padded(c, std::string(1, static_cast<char>('A' + k)), 8)};
                for (int l = 0; l < s.matrix_columns; ++l) d->column_labels[l] = {8, 1, padded(c, std::to_string(l + 1), 8)};
                for (int i = 0; i < count; ++i) d->matrix_cells[i] = make_cell(c, "", s);
                d->first_cell = d->matrix_cells[0];
            } else {
                // Without class variables the key cell and the first cell are one object, so a
                // change to either is a change to both.
                d->first_cell = d->key_cell;
            }
            d->key_cell->cell_blocks->key_cell = 1;
            if (s.tile_legend) {
                d->legend_mode = 3;
                int i = 0;
                // Colours go only to the chained cells of one class variable: A red, B green, C
                // red again. In the other cases just the legend mode is set. The literals are
                // blank-padded to the full 8 and 16 bytes that memcpy reads.
                for (qel::ClassCell* cell = d->first_cell; cell != nullptr && s.class_variables == 1; cell = qel::next_cell(cell), ++i) {
                    std::memcpy(cell->cell_blocks->tile_colour, i % 2 ? "_00FF00 " : "_FF0000 ", 8);
                    std::memcpy(cell->cell_blocks->tile_label, i % 2 ? "Green           " : "Red             ", 16);
                }
            }

            out->chart = qel::unigcht(&c);
            // The layout is copied by value because the GraphDest lies in the run pool.
            out->layout = gd->layout;
            qelhost::Session* session = qelhost::Session::current();
            for (const auto& m : session->messages()) out->texts.push_back(m.text);
            for (const auto& segment : session->graphics().segments) {
                // Copies the segment itself, not its pointer, so the result does not depend on the
                // session's list.
                out->segments.push_back(*segment);
            }
            const auto& handed = session->output().handed_graphs;
            // Counts the segments of the last hand-over only; without one, `handed` keeps its -1,
            // which differs from a hand-over of 0 segments.
            if (!handed.empty()) out->handed = static_cast<int>(handed.back().segments.size());
            out->html = qelhost::render_html(session->output(), "", current->gpath);
        },
        true,
        [&setting](qelhost::Session& session) {
            session.graphics().device = setting.device;
            session.graphics().gpath = setting.gpath;
            session.test_control().fail_ggcseg = setting.fail_ggcseg;
            session.graphics().fixed_text_metrics = setting.fixed_metrics;
        });
    // These come from the run's return value, so they are filled even when the callback stopped
    // early.
    result.code = run.code;
    result.ids = run.ids;
    return result;
}

}  // namespace plottest
