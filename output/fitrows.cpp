// The table-row members of the fit tables: ParameterEstimates and GoodnessOfFit of the
// cell's current curve, one member per distribution, all driven by one table of rows.
#include <cstring>

#include "common/textnum.h"
#include "output/output.h"
#include "records/cells.h"
#include "records/connection.h"
#include "records/outcall.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

// Size of the buffer for a distribution's name; the message length is clamped to it before use.
constexpr int name_capacity = 32;

// Which FitRow value a ParameterEstimates row shows.
enum class RowValue { location, scale, shape1, shape2, mean, std_dev, skewness, kurtosis, mode, second_mode, stationary_point };

// One line of ParameterEstimates expressed as data. fill_tables walks these rows, so the
// distributions share one piece of code and differ only in their table entries.
struct ParameterRow {
    int label;   // message of the parameter's label
    int symbol;  // message of its symbol, 0 for none
    // Selects the member of the curve's FitRow, resolved by row_value.
    RowValue value;
};

// The fixed rows of one distribution, in print order.
struct RowTable {
    int name;  // message of the distribution's name
    // Marks the end of the rows in use. Unused entries are zero-initialised and would read as
    // location rows, so nothing but this count tells them apart; it must change with the list.
    int count;
    ParameterRow rows[11];
};

// Rows shared by several distributions. A table writes its own entry where the label or symbol
// differs: the lognormal scale has symbol 564 where this group has 561.
constexpr ParameterRow threshold{409, 565, RowValue::location};
constexpr ParameterRow scale{410, 561, RowValue::scale};
constexpr ParameterRow mean{412, 0, RowValue::mean};
constexpr ParameterRow std_dev{413, 0, RowValue::std_dev};
constexpr ParameterRow skewness{15, 0, RowValue::skewness};
constexpr ParameterRow kurtosis{16, 0, RowValue::kurtosis};
// Both Johnson shapes carry label 411 and are told apart by their symbols, 1163 for shape1 and
// 1164 for shape2.
constexpr ParameterRow delta{411, 1163, RowValue::shape1};
constexpr ParameterRow gamma{411, 1164, RowValue::shape2};

// By DistributionCode. Johnson SB's mode rows follow its table (one or three).
constexpr RowTable row_tables[8] = {
    {803, 2, {{407, 560, RowValue::location}, {408, 561, RowValue::scale}}},
    {797, 5, {threshold, {410, 564, RowValue::scale}, {411, 561, RowValue::shape1}, mean, std_dev}},
    {798, 4, {threshold, scale, mean, std_dev}},
    {799, 5, {threshold, scale, {411, 562, RowValue::shape1}, mean, std_dev}},
    {800, 5, {threshold, scale, {411, 563, RowValue::shape1}, mean, std_dev}},
    {801, 6, {threshold, scale, {411, 563, RowValue::shape1}, {411, 566, RowValue::shape2}, mean, std_dev}},
    {804, 8, {threshold, scale, delta, gamma, mean, std_dev, skewness, kurtosis}},
    {805, 9, {{1260, 565, RowValue::location}, scale, delta, gamma, mean, std_dev, skewness, kurtosis, {1317, 0, RowValue::mode}}},
};

constexpr ParameterRow sb_one_mode[1] = {{1317, 0, RowValue::mode}};
// In print order: the stationary point stands between the two modes.
constexpr ParameterRow sb_two_modes[3] = {
    {1315, 0, RowValue::mode}, {1318, 0, RowValue::stationary_point}, {1316, 0, RowValue::second_mode}};

double row_value(const FitRow& row, RowValue value)
{
    switch (value) {
    case RowValue::location: return row.location;
    case RowValue::scale: return row.scale;
    case RowValue::shape1: return row.shape1;
    case RowValue::shape2: return row.shape2;
    case RowValue::mean: return row.mean;
    case RowValue::std_dev: return row.standard_deviation;
    case RowValue::skewness: return row.skewness;
    case RowValue::kurtosis: return row.kurtosis;
    case RowValue::mode: return row.mode;
    case RowValue::second_mode: return row.second_mode;
    case RowValue::stationary_point: return row.stationary_point;
    }
    // Reached only for a value outside the enumeration, as each enumerator returns above.
    return missing_value;
}

// A threshold, mean or mode lies where the data do, in their unit: far from 0 it keeps the
// decimals the data's spread asks. Scales and shapes keep their own digits.
bool is_location(RowValue value)
{
    return value == RowValue::location || value == RowValue::mean || value == RowValue::mode || value == RowValue::second_mode ||
           value == RowValue::stationary_point;
}

// A message formatted into a row cell, blank-filled over the column's length.
void message_cell(char* cell, int length, int number)
{
    char field[text_cell_length];
    int n = 0;
    // The returned length is clamped to 0 through the column length before stripping: 40 in a
    // column of 16 becomes 16, and a negative result becomes 0. Message number 0 leaves n at 0,
    // which gives an empty symbol cell.
    if (number != 0) n = wzstrip(field, max(0, min(xpmstr(field, length, MessageNumber<308>{number}), length)));
    text_cell_fill(cell, length, field, n);
}

// cells is the context's single row buffer, reused for each row, so every cell has to be filled
// before table_emit_row. The spread is passed for location-type values; scales, shapes and the
// rest pass 0.
void emit_parameter(FitTables* t, TableRowCells& cells, const FitRow& fit, const ParameterRow& row, double spread)
{
    message_cell(cells.TextCell1, t->parameter_length, row.label);
    message_cell(cells.TextCell2, t->symbol_length, row.symbol);
    cells.ValueCell[0] = row_value(fit, row.value);
    table_emit_row(t->parameter_estimates, is_location(row.value) ? spread : 0.0);
}

// Opens one output table under the template path of the running procedure and returns the handle
// that table_finish needs. A contents label is supplied only when the request lists its tables.
void* publish(ProcedureContext* context, void* definition, const char* capability_path, const char* univariate_path, TextHandle title,
              bool variable_dynamics)
{
    FitTables* t = context->fit_tables;
    // DistTitle must stay first: without the variable's dynamics the span is cut to one element,
    // which drops the name and label.
    const TableDynamic dynamics[] = {dynamic_text("DistTitle", title), dynamic_text("varname", t->variable_name),
                                     dynamic_text("varlabel", t->variable_label)};
    TextHandle contents = context->current_request->tables_listed ? table_label(definition) : nullptr;
    return table_publish(context->output_manager, definition, template_path(context->procedure_kind, capability_path, univariate_path),
                         std::span<const TableDynamic>(dynamics, variable_dynamics ? 3 : 1), contents);
}

// Works on the current curve of the cell's block, so that has to be selected beforehand, and code
// must be that curve's distribution because it indexes row_tables. Each table goes through the
// same sequence: publish, emit rows, end rows, finish.
void fill_tables(ProcedureContext* context, ClassCell* cell, int code)
{
    FitTables* t = context->fit_tables;
    const CurveRecord* curve = current_curve(request_block(context, context->current_request, cell));
    if (t == nullptr || curve == nullptr || t->parameter_estimates == nullptr) return;
    TableRowCells& cells = *context->row_cells;
    const RowTable& table = row_tables[code];
    const FitRow& fit = curve->fit;
    void* manager = context->output_manager;

    char name[name_capacity];
    const int length = wzstrip(name, max(0, min(xpmstr(name, name_capacity, MessageNumber<308>{table.name}), name_capacity)));
    const MessageText distribution{name, length};

    // parameters given on the statement and estimated ones are shown alike
    void* published = publish(context, t->parameter_estimates, "vq.capab.FitParms", "base.univariate.FitParms",
                              qdsmsgs(msg::capability::parameters_786, distribution), true);
    // the location rows keep the decimals of the cell's standard deviation
    const VariableWorkRecord* record = record_of(context, cell);
    // Without a record or a standard deviation the spread is 0, and location rows are then emitted
    // just like scales and shapes.
    const double spread = record != nullptr && !is_missing(cell_std(record)) ? cell_std(record) : 0.0;
    for (int i = 0; i < table.count; ++i) emit_parameter(t, cells, fit, table.rows[i], spread);
    if (code == code_johnson_sb) {
        // A missing second mode means a single mode, so Johnson SB shows 8 + 1 = 9 rows; otherwise
        // it shows 8 + 3 = 11.
        if (is_missing(fit.second_mode)) emit_parameter(t, cells, fit, sb_one_mode[0], spread);
        else
            for (const ParameterRow& row : sb_two_modes) emit_parameter(t, cells, fit, row, spread);
    }
    table_end_rows(t->parameter_estimates);
    table_finish(manager, published);

    // The chi-square row belongs to the capability procedure only, and needs a p-value.
    const bool chi_square = context->procedure_kind == ProcedureKind::capability && !is_missing(fit.chi_square_p);
    // With no test to show, ParameterEstimates stands alone; it is already finished at this point.
    if ((!fit.tests_available && !chi_square) || t->goodness_of_fit == nullptr) return;
    // the beta table goes without the variable's dynamics
    published = publish(context, t->goodness_of_fit, "vq.capab.FitGood", "base.univariate.FitGood",
                        qdsmsgs(msg::capability::goodness_fit_tests_796, distribution), code != code_beta);
    struct EdfTest {
        // Index into the test name, label and p-value type arrays of the fit tables; the matching
        // prefix is at position - 1.
        int position;
        double statistic, p;
        char prefix;
    };
    // Listed in print order, D first, then W2 and A2, which is the reverse of their positions.
    const EdfTest tests[3] = {
        {3, fit.d, fit.d_p, fit.prefixes[2]}, {2, fit.w2, fit.w2_p, fit.prefixes[1]}, {1, fit.a2, fit.a2_p, fit.prefixes[0]}};
    for (const EdfTest& test : tests) {
        // A test without a p-value is left out entirely, even if its statistic is present.
        if (is_missing(test.p)) continue;
        cells.LabelCell1 = t->test_names[test.position];
        cells.LabelCell2 = t->test_labels[test.position];
        cells.LabelCell3 = t->p_value_types[test.position];
        cells.ValueCell[0] = test.statistic;
        cells.FitSignCell = test.prefix;
        cells.ValueCell[1] = test.p;
        // Only the chi-square row fills this cell, with its degrees of freedom. The buffer is
        // shared, so it is set to missing here to keep an earlier value from showing.
        cells.ValueCell[2] = missing_value;
        table_emit_row(t->goodness_of_fit);
    }
    if (chi_square) {
        cells.LabelCell1 = t->test_names[4];
        cells.LabelCell2 = t->test_labels[4];
        cells.LabelCell3 = t->p_value_types[4];
        cells.ValueCell[0] = fit.chi_square;
        // Small p-values are shown as a bound: 0.0004 prints as < 0.001, while 0.02 and exactly
        // 0.001 keep their value and a blank sign.
        const bool below = fit.chi_square_p < 0.001;
        cells.ValueCell[1] = below ? 0.001 : fit.chi_square_p;
        cells.FitSignCell = below ? '<' : ' ';
        cells.ValueCell[2] = fit.df;
        table_emit_row(t->goodness_of_fit);
    }
    table_end_rows(t->goodness_of_fit);
    table_finish(manager, published);
}

}  // namespace

// Measures the labels as the message file gives them instead of relying on a fixed width. Each is
// cut at 16, so the result lies between 1 and 16.
int parameter_label_length()
{
    // the Johnson rows' labels are longer than the others: the column holds them all
    int longest = 1;
    char field[text_cell_length];
    const MessageNumber<308> names[] = {msg::capability::mean,           msg::capability::std_dev,         msg::capability::threshold,
                                        msg::capability::scale,          msg::capability::shape,           msg::capability::mean_412,
                                        msg::capability::std_dev_413,    msg::capability::skewness,        msg::capability::kurtosis,
                                        msg::capability::threshold_1260, msg::capability::first_mode,      msg::capability::second_mode,
                                        msg::capability::mode_1317,      msg::capability::stationary_point};
    for (MessageNumber<308> message : names) longest = max(longest, wzstrip(field, max(0, min(xpmstr(field, 16, message), 16))));
    return longest;
}

// The eight members differ only in the code they pass, giving all of them the common FitRowMember
// signature.
void unintbl(ProcedureContext* context, ClassCell* cell) { fill_tables(context, cell, code_normal); }
void uniltbl(ProcedureContext* context, ClassCell* cell) { fill_tables(context, cell, code_lognormal); }
void unietbl(ProcedureContext* context, ClassCell* cell) { fill_tables(context, cell, code_exponential); }
void uniwtbl(ProcedureContext* context, ClassCell* cell) { fill_tables(context, cell, code_weibull); }
void unigtbl(ProcedureContext* context, ClassCell* cell) { fill_tables(context, cell, code_gamma); }
void unibtbl(ProcedureContext* context, ClassCell* cell) { fill_tables(context, cell, code_beta); }
void univtbl(ProcedureContext* context, ClassCell* cell) { fill_tables(context, cell, code_johnson_sb); }
void uniutbl(ProcedureContext* context, ClassCell* cell) { fill_tables(context, cell, code_johnson_su); }

// Indexed by DistributionCode, so the order must match row_tables: univtbl, at 6, is Johnson SB
// and uniutbl, at 7, Johnson SU.
const std::array<FitRowMember, 8> fit_row_members = {unintbl, uniltbl, unietbl, uniwtbl, unigtbl, unibtbl, univtbl, uniutbl};

}  // namespace qel
