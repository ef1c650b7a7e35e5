// The fitted-distribution report of a histogram request and analysis variable: whether it
// prints, its title, the CLASS headings and sections of every cell, and per cell the
// HistogramBins table, the fit tables of the reportable curves and the OUTHISTOGRAM= rows.
#include <cmath>
#include <cstring>

#include "common/textnum.h"
#include "output/output.h"
#include "records/cells.h"
#include "records/connection.h"
#include "records/curveopts.h"
#include "records/outcall.h"
#include "records/statements.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

// Flags and slots of the curve options in the HISTOGRAM grammar, by DistributionCode.
const FitOptionTables fit_option_tables = {
    .noprint = {flag::plot::normal_noprint, flag::plot::lognormal_noprint, flag::plot::exponential_noprint, flag::plot::weibull_noprint,
                flag::plot::gamma_noprint, flag::plot::beta_noprint, flag::plot::sb_noprint, flag::plot::su_noprint},
    .indices = {flag::plot::normal_indices, flag::plot::lognormal_indices, flag::plot::exponential_indices, flag::plot::weibull_indices,
                flag::plot::gamma_indices, flag::plot::beta_indices, flag::plot::sb_indices, flag::plot::su_indices},
    .midpercents = {flag::plot::normal_midpercents, flag::plot::lognormal_midpercents, flag::plot::exponential_midpercents,
                    flag::plot::weibull_midpercents, flag::plot::gamma_midpercents, flag::plot::beta_midpercents,
                    flag::plot::sb_midpercents, flag::plot::su_midpercents},
    .contents = {slot::plot::normal_contents, slot::plot::lognormal_contents, slot::plot::exponential_contents,
                 slot::plot::weibull_contents, slot::plot::gamma_contents, slot::plot::beta_contents, slot::plot::sb_contents,
                 slot::plot::su_contents},
    .percents = {slot::plot::normal_percents, slot::plot::lognormal_percents, slot::plot::exponential_percents,
                 slot::plot::weibull_percents, slot::plot::gamma_percents, slot::plot::beta_percents, slot::plot::sb_percents,
                 slot::plot::su_percents},
};

// Percents, not fractions, in ascending order; each lies strictly between 0 and 100, the range
// uniopct is declared for.
const std::array<double, 9> default_fit_percents = {1, 5, 10, 25, 50, 75, 90, 95, 99};

namespace {

// The statement-wide option, separate from the per-distribution midpercents flags in
// fit_option_tables. Set, it makes unifit print even when no curve is reportable.
constexpr int flag_midpercents = flag::plot::midpercents;

// The range test also protects reportable, which uses the code as an index into the noprint table.
bool fitted_family(const CurveRecord& curve) { return curve.ready && curve.code >= code_normal && curve.code <= code_johnson_su; }

// fitted_family is tested first, so the lookup sees only a valid code. NOPRINT suppresses the fit
// tables alone: uniclass decides on rows by fitted_family, so a curve with NOPRINT still writes
// its OUTHISTOGRAM= rows.
bool reportable(const CurveRecord& curve, const StatementNode* s)
{
    // NOPRINT as the curve's own distribution option gives it
    return fitted_family(curve) && !statement_flag(curve_options(s, curve.code, curve.instance).options,
                                                   fit_option_tables.noprint[static_cast<std::size_t>(curve.code)]);
}

// Whether a scanned cell has a curve to report.
bool cell_reports(const ProcedureContext* context, const PlotRequest* request, const ClassCell* cell)
{
    const CellBlock* block = request_block(context, request, cell);
    if (block == nullptr || block->curves == nullptr) return false;
    // Kernel curves are counted in curve_count and are taken to stand after the fitted ones. With
    // 3 curves of which 1 is a kernel, indices 0 and 1 are examined.
    const int fitted = block->curve_count - block->kernel_count;
    for (int i = 0; i < fitted; ++i)
        if (reportable(block->curves[i], request->statement)) return true;
    return false;
}

// A CLASS level of the walk: its heading, its contents section and, with OUTHISTOGRAM=, the
// value its CLASS variable carries in the rows.
struct Level {
    ProcedureContext* context;
    const ClassDescriptor* descriptor;
    // Gates the heading line and the contents section in open_level.
    bool printing;
    // Gates the CLASS values stored in the context. It is independent of printing, since rows can
    // be wanted without any printed report.
    bool rows;
};

// position selects the CLASS variable (0 or 1) and line the heading line it occupies. The result
// is the open section, or null when nothing is printed; unifit hands it to section_close in either
// case, after the cells below it are done.
void* open_level(const Level& walk, const ClassCell* cell, int position, int line)
{
    ProcedureContext* context = walk.context;
    const ClassDescriptor* d = walk.descriptor;
    const bool character = d->types[position] == 2;
    // Done before the printing test, because the row writer needs the CLASS values even when the
    // report is silent. They stay in the context until the next cell of the same level replaces
    // them.
    if (walk.rows) {
        if (character) {
            char* buffer = context->class_value_buffers[position];
            const int capacity = context->class_value_widths[position];
            // The raw value is preferred to the display text, and pointer and length must come
            // from the same source. At most capacity bytes are taken, and a cell with neither text
            // passes length 0.
            const char* raw = cell->raw_text ? cell->raw_text : cell->text;
            const int length = cell->raw_text ? cell->raw_length : cell->text_length;
            if (buffer != nullptr && capacity > 0) vzmp(raw, raw ? min(length, capacity) : 0, buffer, capacity);
        } else {
            context->class_value_numbers[position] = cell->value;
        }
    }
    if (!walk.printing) return nullptr;

    int length = wzstrip(cell->text, cell->text_length);
    // Only a character level can count as blank: its text strips to nothing or starts with a
    // space. It then gets the label message without a value and a section name of length 0.
    const bool blank = character && (length == 0 || cell->text[0] == ' ');
    if (blank) length = 0;
    const VariableNameRecord& name = d->names[position];
    const MessageText variable{name.text, name.length};
    TextHandle label = blank ? qdsmsgs(msg::univariate::by_value_empty, variable)
                             : qdsmsgs(msg::univariate::by_value, variable, MessageText{cell->text, length});
    heading_line_set(context->output_manager, line, label);
    SectionSpec spec;
    spec.name = qdstxt(cell->text, length);
    spec.name_width = length;
    spec.kind = qdstxt(name.text, name.length);
    VariableInfo* info = nullptr;
    // The format goes into the section only when the lookup succeeds and names one; otherwise the
    // spec keeps its default format fields.
    if (xvname(context->input, d->variable_numbers[position], &info) == 0 && info != nullptr && info->format_name_length > 0) {
        spec.format_name = qdstxt(info->format_name, info->format_name_length);
        spec.format_decimals = info->format_decimals;
        spec.format_width = info->format_width;
    }
    spec.label = label;
    spec.in_contents = true;
    return section_open(context->output_manager, spec);
}

void page_break(ProcedureContext* context)
{
    report_block_new(context->output_manager);
    xppage(0);
}

}  // namespace

// unifrac turns the percent into two zero-based positions and a weight f, and the tree walk finds
// the values there by running counts. With 10 counted twice, 20 once, lower = 1, upper = 2 and f =
// 0.5, the first node covers positions 0 and 1, the second position 2, and the result is 15.
double uniopct(ProcedureContext* context, ClassCell* cell, double percent)
{
    const VariableWorkRecord* record = cell_record(context, cell);
    if (record == nullptr) return missing_value;
    int lower = 0, upper = 0;
    // with a WEIGHT variable the rule of PCTLDEF= (or 5) is used: unifrac does that
    const double f = unifrac(context, &lower, &upper, record->n, percent / 100);
    double x_lower = 0, x_upper = 0;
    double position = 0;  // positions before the current node
    for (const ValueNode* node = record->value_tree; node; node = next_node(node)) {
        const double next = position + value_count(node);
        // Tested before upper, whose match ends the walk, so one node can supply both values when
        // the two positions fall on the same repeated value.
        if (lower >= position && lower < next) x_lower = node->key.value;
        if (upper >= position && upper < next) {
            x_upper = node->key.value;
            break;
        }
        position = next;
    }
    return (1 - f) * x_lower + f * x_upper;
}

// Rows and tables are decided separately: a null writer suppresses only the rows, and a curve that
// is not reportable loses only its tables.
void unicurve(ProcedureContext* context, ClassCell* cell, CellBlock* block, int curve_index, ValuePutter* writer, int level)
{
    PlotRequest* request = context->current_request;
    const CurveRecord* curve = &block->curves[curve_index];
    if (writer != nullptr) {
        // Blanks the whole field first, so that a shorter name cannot keep the tail of an earlier
        // curve's name.
        std::memset(context->row_curve, ' ', sizeof context->row_curve);
        fitted_curve_name(curve, context->row_curve, static_cast<int>(sizeof context->row_curve));
        unicmhg(context, request, block, curve, writer);
    }
    if (reportable(*curve, request->statement)) fitqds(context, curve_index, cell, level);
}

// Takes the request from the context, so current_request must be the one being reported. A cell
// without a block yields neither tables nor rows.
void uniclass(ProcedureContext* context, ClassCell* cell, ValuePutter* writer, int level)
{
    PlotRequest* request = context->current_request;
    CellBlock* block = request_block(context, request, cell);
    if (block == nullptr) return;
    // Runs before the curve loop, so the bins table comes ahead of the cell's fit tables.
    if (statement_flag(request->statement, flag_midpercents)) unimpct(context, cell);
    const int fitted = block->curves ? block->curve_count - block->kernel_count : 0;
    // one row per bin and fitted curve: a curve that could not be fitted in the cell writes
    // no rows, and a cell without any fitted curve writes its bins once, as without curves
    int written = 0;
    for (int i = 0; i < fitted; ++i) {
        const bool rows = fitted_family(block->curves[i]);
        // Called for unfitted curves too, but with no writer. If the first of two curves was
        // fitted and the second was not, written ends at 1 and the fallback below is skipped.
        unicurve(context, cell, block, i, rows ? writer : nullptr, level);
        written += rows ? 1 : 0;
    }
    if (written == 0 && writer != nullptr) {
        // the rows of a cell without curves carry no other cell's curve
        std::memset(context->row_curve, ' ', sizeof context->row_curve);
        context->row_expected_percent = missing_value;
        unicmhg(context, request, block, nullptr, writer);
    }
}

int unifit(ProcedureContext* context)
{
    PlotRequest* request = context->current_request;
    // no histogram was made for the variable: nothing is printed and no row written
    if (request == nullptr || request->total_count <= 0 || request->class_descriptor == nullptr) return 0;
    const StatementNode* s = request->statement;
    const ClassDescriptor* d = request->class_descriptor;
    // At most two CLASS levels are walked, matching the one-level and two-level loops below.
    const int classes = d->variable_count > 2 ? 2 : d->variable_count;
    void* manager = context->output_manager;

    // The option alone decides for printing; only without it are the cells searched for a
    // reportable curve. The answer covers the whole request, so a cell with nothing to report
    // still gets its heading when another cell has something.
    bool printing = statement_flag(s, flag_midpercents);
    if (!printing) {
        if (classes == 0) printing = cell_reports(context, request, d->first_cell);
        else for_each_cell(d, [&](ClassCell* cell) { printing = printing || cell_reports(context, request, cell); });
    }
    if (printing) {
        page_break(context);
        heading_lines_drop(manager, 1);
        heading_line_set(manager, 1,
                         context->procedure_kind == ProcedureKind::capability ? qdsmsg(msg::capability::capability_procedure)
                                                                              : qdsmsg(msg::univariate::univariate_procedure),
                         true, true);
    }
    // The heading level below the title and the CLASS lines: 2 without CLASS variables, 3 with
    // one, 4 with two. It is 1 when nothing is printed.
    const int level = printing ? 2 + classes : 1;
    ValuePutter* writer =
        request->outhistogram != nullptr && request->outhistogram_writer != nullptr ? request->outhistogram_writer : nullptr;
    const Level walk{context, d, printing, writer != nullptr};

    if (classes == 0) {
        if (d->first_cell) uniclass(context, d->first_cell, writer, level);
    } else if (classes == 1) {
        for (ClassCell* cell = d->first_cell; cell; cell = next_cell(cell)) {
            void* section = open_level(walk, cell, 0, 2);
            // The first cell uses the page already started with the title. Later cells break after
            // open_level, when their own heading line is in place.
            if (printing && cell != d->first_cell) page_break(context);
            uniclass(context, cell, writer, level);
            section_close(section);
        }
    } else {
        // Declared outside the outer loop, so a change of the outer level also starts a new page;
        // only the very first inner cell goes without a break.
        bool first = true;
        for (ClassCell* cell = d->first_cell; cell; cell = next_cell(cell)) {
            void* outer = open_level(walk, cell, 0, 2);
            for (ClassCell* second = cell->second_level; second; second = next_cell(second)) {
                void* inner = open_level(walk, second, 1, 3);
                if (printing && !first) page_break(context);
                first = false;
                uniclass(context, second, writer, level);
                // Sections nest, so each inner one is closed before the next opens, and the outer
                // one after all of its inner cells.
                section_close(inner);
            }
            section_close(outer);
        }
    }
    // The argument is 1 for the capability procedure, the line of the title, and 2 otherwise, the
    // first CLASS heading line.
    if (printing) heading_lines_drop(manager, context->procedure_kind == ProcedureKind::capability ? 1 : 2);
    return 0;
}

}  // namespace qel
