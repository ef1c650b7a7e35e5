// The univariate report tables_bound-> The definitions are made once per run and kept for the
// step; per variable and cell each table is published under the running procedure's
// template path, gets its dynamics, and receives its rows through the row cells_bound->
#include "host/machine.h"
#include "output/output.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/connection.h"
#include "common/textnum.h"
#include "host/data.h"
#include "host/missing.h"
#include "records/records.h"

namespace qel {

// The definitions of the run and what their fills need besides the statistics record.
struct UnivariateTables {
    // The record is allocated zero-filled, so a handle stays null until its Uni function has
    // stored a definition there. zunitab tests the optional handles for null before it fills the
    // table.
    void* quantiles;
    void* measures;
    void* modes;
    void* intervals;
    void* robust;
    void* location;
    void* location_counts;
    void* normality;
    void* trimmed;
    void* winsorized;
    void* extreme_obs;
    void* extreme_values;
    void* missing;
    void* frequencies;
    // the ID columns' cells of ExtremeObs (one double per ID variable, the character
    // values at their offsets)
    double* low_id_numbers;
    // Points into the same allocation as low_id_numbers, directly behind its id_count doubles.
    // With 3 ID variables the low cells are elements 0 to 2 and the high cells elements 3 to 5.
    double* high_id_numbers;
    // Both text blocks are id_total_width bytes wide, at least 1, and share one allocation. The
    // text of ID variable j starts at id_offsets[j], blank-padded and without a terminating null.
    char* low_id_texts;
    char* high_id_texts;
};

namespace {

// Upper limit for a column name built from an ID variable's name plus its low or high suffix. The
// buffers in id_column are sized by it.
constexpr int id_name_limit = 32;
// The missing kinds in code order: blank, underscore, point, A to Z.
constexpr char misschar[] = " _.ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Bound at each entry from the context: the run's definitions and row cells_bound->
UnivariateTables* tables_bound = nullptr;
// One set of cells serves the columns of all tables here. A column definition holds a cell's
// address, not a value, so a fill stores a row's values first and then calls table_emit_row. A
// cell that a fill doesn't set still holds what an earlier row or table left in it.
TableRowCells* cells_bound = nullptr;

// The helpers below read only these two pointers, so each entry point has to call this before it
// defines or fills anything. unixqds calls it after allocating both records, because binding
// earlier would leave the pointers null.
void bind(ProcedureContext* context)
{
    tables_bound = context->univariate_tables;
    cells_bound = context->row_cells;
}

bool capability_kind(const ProcedureContext* c) { return c->procedure_kind == ProcedureKind::capability; }
bool weighted(const ProcedureContext* c) { return c->weight_given != 0; }
// Compares all eight bytes, so the field must be blank-padded. Another setting that merely
// contains DF doesn't match.
bool vardef_df(const ProcedureContext* c) { return std::memcmp(c->vardef, "DF      ", 8) == 0; }

// Passes -1 in place of a length, so the text has to be null-terminated. That is why id_column
// closes its built name with a null before handing it over.
TextHandle literal(const char* text) { return qdstxt(text, -1); }

const char* path(const ProcedureContext* c, const char* capability_path, const char* univariate_path)
{
    return template_path(c->procedure_kind, capability_path, univariate_path);
}

// Turns an error probability into the confidence level shown in headings: 0.05 gives 95.
double percent_level(double alpha) { return 100.0 * (1.0 - alpha); }

// A catalog text read into a blank-padded field, given back at its trimmed length.
template <class Message>
MessageText field_text(char* field, int field_length, Message message)
{
    // The field is filled with blanks before the read, so that bytes the message doesn't reach
    // count as padding in the trimming below.
    std::memset(field, ' ', static_cast<std::size_t>(field_length));
    int length = xpmstr(field, field_length, message);
    // A negative result is taken as an empty text, which keeps the trimming loop from indexing
    // before the field.
    if (length < 0) length = 0;
    while (length > 0 && field[length - 1] == ' ') --length;
    // The result points into the caller's field and isn't null-terminated. It has to be used
    // before that field is refilled or goes out of scope.
    return MessageText{field, length};
}

// Keeps a text column at least one character wide when the longest label is empty.
int label_width(int longest) { return longest > 0 ? longest : 1; }

// ---- column shorthands ----

void number_column(void* definition, const char* name, TextHandle label, const double* cell, int width = -1, int decimals = -1,
                   int precision = -1)
{
    // The cell is passed by address and read again for each row, so it must outlive the
    // definition. The row cells and the ID cells come from the run pool for that reason.
    ColumnSpec c;
    c.type = column_type_double;
    c.name = literal(name);
    c.label = label;
    c.cell = cell;
    c.width = width;
    c.decimals = decimals;
    c.precision = precision;
    table_column(definition, c);
}

// The length is the fixed width of the cell's text. Callers pass the longest label over the
// table's rows, because the width is settled here, before any row exists.
void text_column(void* definition, const char* name, TextHandle label, const char* cell, int length)
{
    ColumnSpec c;
    c.type = column_type_char;
    c.name = literal(name);
    c.label = label;
    c.cell = cell;
    c.length = length;
    table_column(definition, c);
}

// Counts from 1, while the fills index ValueCell from 0: value_cell(3) is ValueCell[2]. When a
// column is moved to another cell, the matching fill has to change with it.
double* value_cell(int k) { return &cells_bound->ValueCell[k - 1]; }

// Callers that know the number of rows in advance pass it, such as 11 for the quantiles or 5 for
// the robust scales. The others leave it at -1.
void* define(ProcedureContext* c, const char* name, TextHandle label, int rows = -1)
{
    return table_define(c->output_manager, literal(name), label, rows);
}

// ---- definitions ----

void UniLoc(ProcedureContext* c)
{
    // The label widths come from the statistics record, so its longest-label fields must be set
    // before the definitions are made.
    const StatisticsRecord* s = c->statistics;
    // Defined without any condition, so fill_location can use the handle without a null test.
    void* d = tables_bound->location = define(
        c, "TestsForLocation", qdsmsg(msg::either(weighted(c), msg::univariate::weighted_tests_location, msg::univariate::tests_location)));
    text_column(d, "Test", qdsmsg(msg::capability::test_940), cells_bound->TextCell1, label_width(s->location_test_longest[0]));
    text_column(d, "Testlab", qdsmsg(msg::capability::statistic_941), cells_bound->TextCell2, label_width(s->location_test_longest[1]));
    number_column(d, "Stat", qdsmsg(msg::capability::message_942), value_cell(1));
    text_column(d, "pType", qdsmsg(msg::capability::p_value_943), cells_bound->TextCell3, label_width(s->location_test_longest[2]));
    number_column(d, "pValue", qdsmsg(msg::capability::message_944), value_cell(2));
    // The hypothesized mean is a column of its own, and fill_location repeats the same value in
    // every row.
    number_column(d, "Mu0", qdsmsg(msg::capability::mu0), value_cell(3));
    table_end_columns(d);
}

void UniLocCnt(ProcedureContext* c)
{
    // Only made when location counts are asked for; otherwise the handle stays null and zunitab
    // passes the table over.
    void* d = tables_bound->location_counts = define(c, "LocationCounts", qdsmsg(msg::univariate::location_counts));
    text_column(d, "Count", qdsmsg(msg::capability::count_945), cells_bound->TextCell1, label_width(c->statistics->location_count_longest));
    number_column(d, "Value", qdsmsg(msg::capability::value_946), value_cell(1));
    table_end_columns(d);
}

void UniQnts(ProcedureContext* c)
{
    const bool cap = capability_kind(c);
    // The 11 rows match the loop from 0 to 10 in fill_quantiles. Value cell 1 takes the estimate
    // and cells 2 to 8 take the seven limit columns, in the order of the first index of
    // percentile_limits.
    void* d = tables_bound->quantiles =
        define(c, "Quantiles", qdsmsg(msg::either(weighted(c), msg::univariate::weighted_quantiles, msg::univariate::quantiles)), 11);
    text_column(d, "Quantile", nullptr, cells_bound->TextCell1, label_width(c->statistics->quantile_longest));
    number_column(d, "Estimate", nullptr, value_cell(1), 12, cap ? 11 : 6, 5);

    // Used for the side word of the normal limits and again for that of the distribution-free
    // limits. The first word has gone into its labels before the second overwrites it.
    char side[8];
    const double normal_level = percent_level(c->cipctlnormal_alpha);
    const int normal = c->cipctlnormal_type;
    // Type 1 asks for lower limits, 2 for upper limits and 3 for both. With any other value no
    // normal limit column is added.
    if (normal == 1 || normal == 2 || normal == 3) {
        MessageText word = field_text(side, sizeof side, msg::either(normal == 3, msg::capability::n2_sided, msg::capability::n1_sided));
        const int width = cap ? 10 : 8;
        if (normal != 2) number_column(d, "LCLNormal", qdsmsgs(msg::capability::lower, normal_level, word), value_cell(2), width, -1, 3);
        if (normal != 1) number_column(d, "UCLNormal", qdsmsgs(msg::capability::upper, normal_level, word), value_cell(3), width, -1, 3);
        // The spanning header needs a first and a last column that exist. For a one-sided request
        // both names are the same column, so for type 2 the span starts and ends at UCLNormal.
        const char* first = normal == 2 ? "UCLNormal" : "LCLNormal";
        const char* last = normal == 1 ? "LCLNormal" : "UCLNormal";
        const auto span = msg::either(normal == 3, msg::univariate::normal_limits,
                                      msg::either(normal == 1, msg::univariate::normal_lcl, msg::univariate::normal_ucl));
        const SpannerPair pairs[] = {
            {"StartNormal", literal(first)}, {"EndNormal", literal(last)}, {"SpanNormal", qdsmsgs(span, normal_level)}};
        table_spanner(d, pairs);
    } else {
        // The start and end names are supplied even though no limit column was added; only the
        // span text is left out.
        const SpannerPair pairs[] = {{"StartNormal", literal("LCLNormal")}, {"EndNormal", literal("UCLNormal")}};
        table_spanner(d, pairs);
    }

    const double df_level = percent_level(c->cipctldf_alpha);
    const int df = c->cipctldf_type;
    // Type 1 gives lower limits, 2 upper limits, and 4 and 5 both give two sides. Type 3, which
    // means two-sided for the normal limits, isn't accepted here. fill_quantiles repeats these
    // cases and has to stay in step with them.
    if (df == 1 || df == 2 || df == 4 || df == 5) {
        MessageText word =
            field_text(side, sizeof side, msg::either(df == 1 || df == 2, msg::capability::n1_sided, msg::capability::n2_sided));
        // Within this branch only 1, 2, 4 and 5 occur, so excluding the opposite one-sided type is
        // enough: 4 and 5 make both flags true.
        const bool lower = df != 2, upper = df != 1;
        if (lower) number_column(d, "LCLDistFree", qdsmsgs(msg::capability::lower_912, df_level, word), value_cell(4), 12, 6, 5);
        if (upper) number_column(d, "UCLDistFree", qdsmsgs(msg::capability::upper_913, df_level, word), value_cell(5), 12, 6, 5);
        if (lower) number_column(d, "LCLRank", qdsmsgs(msg::capability::lower_rank, word), value_cell(6), 12, 6, 5);
        if (upper) number_column(d, "UCLRank", qdsmsgs(msg::capability::upper_rank, word), value_cell(7), 12, 6, 5);
        // The coverage column is added for every accepted type. The order-statistics span can
        // therefore end at CovProb whichever rank columns are present.
        number_column(d, "CovProb", qdsmsg(msg::capability::coverage), value_cell(8), 12, 6, 5);
        const auto span = msg::either(df == 1, msg::univariate::dist_free_lcl,
                                      msg::either(df == 2, msg::univariate::dist_free_ucl, msg::univariate::dist_free_limits));
        const SpannerPair pairs[] = {{"StartDF", literal(lower ? "LCLDistFree" : "UCLDistFree")},
                                     {"EndDF", literal(upper ? "UCLDistFree" : "LCLDistFree")},
                                     {"spanorder", qdsmsg(msg::univariate::order_statistics)},
                                     {"StartOrder", literal(lower ? "LCLRank" : "UCLRank")},
                                     {"EndOrder", literal("CovProb")},
                                     {"SpanDF", qdsmsgs(span, df_level)}};
        table_spanner(d, pairs);
    } else {
        const SpannerPair pairs[] = {{"StartDF", literal("LCLDistFree")},
                                     {"EndDF", literal("UCLDistFree")},
                                     {"StartOrder", literal("LCLRank")},
                                     {"EndOrder", literal("CovProb")}};
        table_spanner(d, pairs);
    }
    table_end_columns(d);
}

void UniMeas(ProcedureContext* c)
{
    const StatisticsRecord* s = c->statistics;
    // Each of the four rows carries two independent measures side by side, a location measure and
    // a variability measure, with one label and one value cell for each.
    void* d = tables_bound->measures = define(
        c, "BasicMeasures",
        qdsmsg(msg::either(weighted(c), msg::univariate::weighted_basic_statistical_measures, msg::univariate::basic_statistical_measures)),
        4);
    text_column(d, "LocMeasure", qdsmsg(msg::capability::location), cells_bound->TextCell1, label_width(s->measure_longest[0]));
    number_column(d, "LocValue", qdsmsg(msg::capability::message_686), value_cell(1), 8, -1, 3);
    text_column(d, "VarMeasure", qdsmsg(msg::capability::variability), cells_bound->TextCell2, label_width(s->measure_longest[1]));
    number_column(d, "VarValue", qdsmsg(msg::capability::message_701), value_cell(2));
    table_end_columns(d);
}

void UniMode(ProcedureContext* c)
{
    void* d = tables_bound->modes = define(c, "Modes", qdsmsg(msg::univariate::modes));
    number_column(d, "Mode", qdsmsg(msg::capability::mode), value_cell(1), 12, 6, 5);
    number_column(d, "Count", qdsmsg(msg::capability::count_921), value_cell(2));
    table_end_columns(d);
}

void UniIntvl(ProcedureContext* c)
{
    // The estimate is in value cell 1, the lower limit in 2 and the upper in 3, whatever the type.
    // fill_intervals stores all three, and for a one-sided request the cell without a column is
    // simply not shown.
    void* d = tables_bound->intervals = define(
        c, "BasicIntervals",
        qdsmsg(msg::either(weighted(c), msg::univariate::weighted_basic_confidence_limits, msg::univariate::basic_confidence_limits)));
    text_column(d, "Parameter", nullptr, cells_bound->TextCell1, label_width(c->statistics->basic_longest));
    number_column(d, "Estimate", nullptr, value_cell(1));
    const int type = c->cibasic_type;  // 1 lower, 2 upper, 3 two-sided
    if (type != 2) number_column(d, "LowerCL", nullptr, value_cell(2));
    if (type != 1) number_column(d, "UpperCL", nullptr, value_cell(3));
    const auto span = msg::either(type == 1, msg::univariate::lower_confidence_limit,
                                  msg::either(type == 2, msg::univariate::upper_confidence_limit, msg::univariate::confidence_limits));
    // With a single limit column the span starts and ends on that column: for type 1 both names
    // are LowerCL, for type 2 both are UpperCL.
    const SpannerPair pairs[] = {{"StartLimit", literal(type == 2 ? "UpperCL" : "LowerCL")},
                                 {"EndLimit", literal(type == 1 ? "LowerCL" : "UpperCL")},
                                 {"SpanInterval", qdsmsgs(span, percent_level(c->cibasic_alpha))}};
    table_spanner(d, pairs);
    table_end_columns(d);
}

void UniRobScl(ProcedureContext* c)
{
    void* d = tables_bound->robust = define(c, "RobustScale", qdsmsg(msg::univariate::robust_measures_scale), 5);
    text_column(d, "Measure", qdsmsg(msg::capability::measure), cells_bound->TextCell1, label_width(c->statistics->robust_longest));
    number_column(d, "Value", qdsmsg(msg::capability::value), value_cell(1), 8, -1, 2);
    number_column(d, "Sigma", qdsmsg(msg::capability::estimate_sigma), value_cell(2), 8, -1, 2);
    table_end_columns(d);
}

void UniNrm(ProcedureContext* c)
{
    const StatisticsRecord* s = c->statistics;
    void* d = tables_bound->normality = define(c, "TestsForNormality", qdsmsg(msg::univariate::tests_normality), 4);
    text_column(d, "Test", qdsmsg(msg::capability::test), cells_bound->TextCell1, label_width(s->normality_longest[0]));
    text_column(d, "TestLab", qdsmsg(msg::capability::statistic), cells_bound->TextCell2, label_width(s->normality_longest[1]));
    number_column(d, "Stat", qdsmsg(msg::capability::blank_stat_label), value_cell(1), 8, -1, 2);
    text_column(d, "pType", qdsmsg(msg::capability::p_value), cells_bound->TextCell3, label_width(s->normality_longest[2]));
    // The sign column is bound to a single character, not to a text cell. It holds the qualifier
    // shown before the p-value, such as the '<' that fill_normality sets.
    text_column(d, "pSign", qdsmsg(msg::capability::blank_p_sign_label), &cells_bound->SignCell, 1);
    number_column(d, "pValue", qdsmsg(msg::capability::blank_p_value_label), value_cell(2));
    table_end_columns(d);
}

// kind 1 trimmed, 2 Winsorized
void UniTwm(ProcedureContext* c, int kind)
{
    const bool trimmed = kind == 1;
    // The request count is also the number of rows announced for the table.
    const int count = trimmed ? c->trimmed_count : c->winsorized_count;
    const TrimRequest* requests = trimmed ? c->trimmed : c->winsorized;
    void* d = define(c, trimmed ? "TrimmedMeans" : "WinsorizedMeans",
                     qdsmsg(msg::either(trimmed, msg::univariate::trimmed_means, msg::univariate::winsorized_means)), count);
    (trimmed ? tables_bound->trimmed : tables_bound->winsorized) = d;
    char field[16];
    MessageText word = field_text(field, sizeof field, msg::either(trimmed, msg::capability::trimmed, msg::capability::winsorized));
    // The value cell numbers follow the order of the values array in fill_trimmed, not the order
    // of the columns. The limits are in cells 8 and 9 but stand before DF, t and its probability,
    // which are in 5, 6 and 7.
    number_column(d, "HalfP", qdsmsgs(msg::capability::percent_tail, word), value_cell(1));
    number_column(d, "HalfN", qdsmsgs(msg::capability::number_tail, word), value_cell(2));
    number_column(d, "Mean", qdsmsgs(msg::capability::mean_952, word), value_cell(3), 8, -1, 3);
    // Without VARDEF=DF the table ends after the two tail columns and the mean, and a note goes to
    // the log. The note is written at definition time, so it isn't repeated for each variable.
    if (!vardef_df(c)) {
        xpmlog(msg::either(trimmed, msg::capability::trimmed_means_shown_without, msg::capability::winsorized_means_shown_without));
        table_end_columns(d);
        return;
    }
    number_column(d, "StdMean", qdsmsgs(msg::capability::std_error_mean, word), value_cell(4), 8, -1, 2);
    // One heading serves the whole table, so the type and level are taken from the first request
    // alone. Without a request the limits are two-sided at the procedure's general alpha.
    // fill_trimmed picks its alpha in the same way, and the two must agree.
    const int type = requests && count > 0 ? requests[0].type : 3;  // 1 lower, 2 upper, 3 two-sided
    const double level = percent_level(requests && count > 0 ? requests[0].alpha : c->alpha);
    if (type != 2)
        number_column(d, "LCLMean", qdsmsgs(msg::either(type == 3, msg::capability::lower_cl, msg::capability::lower_cl_956), level),
                      value_cell(8), 8, -1, 3);
    if (type != 1)
        number_column(d, "UCLMean", qdsmsgs(msg::either(type == 3, msg::capability::upper_cl, msg::capability::upper_cl_957), level),
                      value_cell(9), 8, -1, 3);
    number_column(d, "DF", qdsmsg(msg::capability::df_958), value_cell(5));
    number_column(d, "tValue", qdsmsg(msg::capability::t_h0_mu_mu0), value_cell(6), 8, -1, 3);
    number_column(d, "Probt", qdsmsg(msg::capability::pr_t), value_cell(7));
    const auto span = msg::either(type == 1, msg::univariate::lower_confidence_limit,
                                  msg::either(type == 2, msg::univariate::upper_confidence_limit, msg::univariate::confidence_limits));
    // The space after the lower limit is 2 when an upper limit column follows it, and 3 when the
    // table has only one limit.
    const int space = type == 3 ? 2 : 3;
    const SpannerPair pairs[] = {{"ConfLevel", qdsmsgs(msg::univariate::level_percent, level)},
                                 {"StartLimit", literal(type == 2 ? "UCLMean" : "LCLMean")},
                                 {"EndLimit", literal(type == 1 ? "LCLMean" : "UCLMean")},
                                 {"LCLSpace", nullptr, space, true},
                                 {"UCLSpace", nullptr, 3, true},
                                 {"SpanInterval", qdsmsgs(span, level)}};
    table_spanner(d, pairs);
    table_end_columns(d);
}

// One ID column of ExtremeObs: the ID variable's name cut so that name and suffix fit
// in 32 characters.
void id_column(ProcedureContext* c, void* d, int j, bool low)
{
    // The ID variable is looked up by its number in the input data set, not by its position j in
    // the ID list.
    VariableInfo* info = nullptr;
    output_check(xvname(c->input, c->id_numbers[j], &info));
    char suffix[id_name_limit];
    MessageText s = field_text(suffix, sizeof suffix, msg::either(low, msg::univariate::low, msg::univariate::high));
    char name[id_name_limit + 1];
    // Only the variable's name is shortened, never the suffix, so the low and high columns keep
    // distinct names. With a 30-character name and a 3-character suffix, 29 characters of the name
    // are kept. Name and suffix together reach 32 at most, which leaves room for the null in the
    // 33-byte buffer.
    const int keep = min(static_cast<int>(info->name_length), id_name_limit - s.length);
    std::memcpy(name, info->name, static_cast<std::size_t>(keep));
    std::memcpy(name + keep, s.text, static_cast<std::size_t>(s.length));
    name[keep + s.length] = '\0';

    // Type 1 is numeric; any other type is handled as character.
    const bool character = c->id_types[j] != 1;
    ColumnSpec col;
    col.name = literal(name);
    // A variable without a label is headed by its full name, not by the shortened column name.
    col.label = info->label_length > 0 ? qdstxt(info->label, info->label_length) : qdstxt(info->name, info->name_length);
    // Several ID variables share one template column for each side and type. The pair name and
    // value set below carry the variable's own, uncut name along with the column.
    col.template_column = literal(character ? (low ? "LowIdChar" : "HighIdChar") : (low ? "LowIdNum" : "HighIdNum"));
    col.pair_name = literal(low ? "lid" : "hid");
    col.pair_value = qdstxt(info->name, info->name_length);
    if (character) {
        col.type = column_type_char;
        // The width is the distance to the next offset, so id_offsets needs id_count + 1 entries.
        // With offsets 0, 8 and 20, the second variable starts at byte 8 and is 12 bytes wide.
        col.length = c->id_offsets[j + 1] - c->id_offsets[j];
        col.cell = (low ? tables_bound->low_id_texts : tables_bound->high_id_texts) + c->id_offsets[j];
    } else {
        col.type = column_type_double;
        col.cell = (low ? tables_bound->low_id_numbers : tables_bound->high_id_numbers) + j;
    }
    // The variable's own format takes precedence. Without one, a numeric ID gets width 12 with 6
    // decimals, and a character ID is described by its length alone.
    const bool formatted = info->format_name_length > 0 || info->has_format > 0;
    if (formatted) {
        col.format_name = qdstxt(info->format_name, info->format_name_length);
        col.decimals = info->format_decimals;
        col.width = info->format_width;
    } else if (!character) {
        col.decimals = 6;
        col.width = 12;
        col.precision = 5;
    }
    table_column(d, col);
}

void UniExtObs(ProcedureContext* c)
{
    const bool cap = capability_kind(c);
    // The ID cells must exist before the columns are defined, because id_column stores their
    // addresses in the column definitions.
    if (c->id_count > 0) {
        const auto ids = static_cast<std::size_t>(c->id_count);
        // At least one byte is requested even when all ID variables are numeric and the total text
        // width is 0, so a null pointer can only mean that memory ran out.
        const auto width = static_cast<std::size_t>(c->id_total_width > 0 ? c->id_total_width : 1);
        tables_bound->low_id_numbers =
            static_cast<double*>(vmalcp_handler(c->run_pool, 2 * ids * sizeof(double), module_request | pool_zero_fill));
        tables_bound->low_id_texts = static_cast<char*>(vmalcp_handler(c->run_pool, 2 * width, module_request | pool_zero_fill));
        if (tables_bound->low_id_numbers == nullptr || tables_bound->low_id_texts == nullptr) {
            xmemmsg(2 * (ids * sizeof(double) + width));
            // The lines that follow use both blocks without a further test, so they depend on
            // xexit not returning.
            xexit(return_code::memory_shortage, 0);
        }
        tables_bound->high_id_numbers = tables_bound->low_id_numbers + ids;
        tables_bound->high_id_texts = tables_bound->low_id_texts + width;
        // The pool delivers zero bytes, but character cells are blank-padded, so the whole low and
        // high text area is set to blanks.
        std::memset(tables_bound->low_id_texts, ' ', 2 * width);
    }
    void* d = tables_bound->extreme_obs = define(c, "ExtremeObs", qdsmsg(msg::univariate::extreme_observations), c->nextrobs);
    // Cells 1 and 2 are the low value and observation, 3 and 4 the high ones, 5 and 6 the two
    // frequencies. The frequencies stand before the observation numbers in the table although
    // their cells come last.
    number_column(d, "Low", qdsmsg(msg::capability::lowest), value_cell(1), 12, cap ? 11 : 6, 5);
    for (int j = 0; j < c->id_count; ++j) id_column(c, d, j, true);
    if (c->freq_given) number_column(d, "LowFreq", qdsmsg(msg::capability::freq), value_cell(5));
    number_column(d, "LowObs", qdsmsg(msg::capability::obs), value_cell(2));
    number_column(d, "High", qdsmsg(msg::capability::highest), value_cell(3), 12, cap ? 11 : 6, 5);
    for (int j = 0; j < c->id_count; ++j) id_column(c, d, j, false);
    if (c->freq_given) number_column(d, "HighFreq", qdsmsg(msg::capability::freq_970), value_cell(6));
    number_column(d, "HighObs", qdsmsg(msg::capability::obs_968), value_cell(4));
    table_end_columns(d);
}

void UniExtVal(ProcedureContext* c)
{
    const bool cap = capability_kind(c);
    void* d = tables_bound->extreme_values = define(c, "ExtremeValues", qdsmsg(msg::univariate::extreme_values), c->nextrval);
    // The cells are laid out differently from ExtremeObs: 1 to 3 are order, value and frequency of
    // the low side, 4 to 6 those of the high side.
    number_column(d, "LowOrder", qdsmsg(msg::capability::order), value_cell(1));
    number_column(d, "Low", qdsmsg(msg::capability::lowest_972), value_cell(2), 12, cap ? 11 : 6, 5);
    number_column(d, "LowFreq", qdsmsg(msg::capability::freq_973), value_cell(3));
    number_column(d, "HighOrder", qdsmsg(msg::capability::order_974), value_cell(4));
    number_column(d, "High", qdsmsg(msg::capability::highest_975), value_cell(5), 12, cap ? 11 : 6, 5);
    number_column(d, "HighFreq", qdsmsg(msg::capability::freq_976), value_cell(6));
    table_end_columns(d);
}

void UniMiss(ProcedureContext* c)
{
    // Defined in every run, because whether a variable has missing values isn't known yet at this
    // point.
    void* d = tables_bound->missing = define(c, "MissingValues", qdsmsg(msg::univariate::missing_values));
    number_column(d, "MissValue", qdsmsg(msg::capability::missing_value), value_cell(1));
    number_column(d, "Count", qdsmsg(msg::capability::count_981), value_cell(2));
    // percents with two decimals, as the other tables' percents show
    number_column(d, "CountNobs", qdsmsg(msg::capability::percent_all_obs), value_cell(3), 12, 2);
    number_column(d, "CountNMiss", qdsmsg(msg::capability::percent_missing_obs), value_cell(4), 12, 2);
    table_end_columns(d);
}

void UniFreq(ProcedureContext* c)
{
    void* d = tables_bound->frequencies = define(
        c, "Frequencies", qdsmsg(msg::either(weighted(c), msg::univariate::weighted_frequency_counts, msg::univariate::frequency_counts)));
    number_column(d, "Value", qdsmsg(msg::capability::value_985), value_cell(1), 12, 6);
    number_column(d, "Count", qdsmsg(msg::capability::count_986), value_cell(2));
    // The weighted count stands third in the table but uses cell 5, so the percent cells 3 and 4
    // are the same with and without a weight.
    if (weighted(c)) number_column(d, "WgtCount", qdsmsg(msg::capability::weighted_count), value_cell(5));
    // percents with two decimals, as the other tables' percents show
    number_column(d, "Cell", qdsmsg(msg::capability::cell_percent), value_cell(3), 12, 2);
    number_column(d, "Cum", qdsmsg(msg::capability::cum_percent_988), value_cell(4), 12, 2);
    table_end_columns(d);
}

// ---- fills ----

// The variable's description in the DATA= data set.
VariableInfo* variable_info(ProcedureContext* c, int variable)
{
    // The position in the analysis list is translated through variable_numbers into the variable's
    // number in the input data set.
    VariableInfo* info = nullptr;
    output_check(xvname(c->input, c->variable_numbers[variable], &info));
    return info;
}

// The analysis variable being reported: its position in the pass counts from the pass's
// first variable, which a pass narrowed for want of memory moves on.

// The dynamics every publication carries, and the contents label.
struct Common {
    TextHandle name;
    TextHandle label;
};

// Gathers the name and label of the variable now being reported. The label falls back to the name
// when there is no label array or the label is empty, so the label handle always has a source
// text.
Common common_of(ProcedureContext* c)
{
    const VariableNameRecord& n = c->variable_names[current_variable(c)];
    Common k;
    k.name = qdstxt(n.text, n.length);
    const VariableLabelRecord* l = c->variable_labels ? &c->variable_labels[current_variable(c)] : nullptr;
    k.label = l && l->length > 0 ? qdstxt(l->text, l->length) : k.name;
    return k;
}

// Gives null when no contents entries are wanted, and publish hands that on unchanged.
TextHandle contents_label(ProcedureContext* c, void* definition) { return c->table_contents ? table_label(definition) : nullptr; }

// Publishes `definition` with the table's own dynamics after "varname" and "varlabel".
void* publish(ProcedureContext* c, const Common& k, void* definition, const char* template_path,
              std::initializer_list<TableDynamic> own = {}, int rows = -1)
{
    // Copies the table's own dynamics so that the two common ones can be added behind them. Every
    // table published through here carries varname and varlabel, and callers must not pass these
    // names themselves.
    std::vector<TableDynamic> dynamics(own);
    dynamics.push_back(dynamic_text("varname", k.name));
    dynamics.push_back(dynamic_text("varlabel", k.label));
    TextHandle contents = contents_label(c, definition);
    return table_publish(c->output_manager, definition, template_path, dynamics, contents, rows);
}

void end_table(ProcedureContext* c, void* definition, void* published, TextHandle footnote = nullptr)
{
    // The rows are closed on the definition before the published table is finished with its
    // footnote. Each fill therefore runs as publish, emit rows, end_table.
    table_end_rows(definition);
    table_finish(c->output_manager, published, footnote);
}

void label_cell(char* cell, const StatisticsLabel& label, int longest)
{
    // The width is capped at the cell's size, so a longest label beyond text_cell_length can't
    // make the fill write past the cell.
    text_cell_fill(cell, text_cell_length, label, min(longest, text_cell_length));
}

// Missing code 1, the underscore kind, marks cells that have no value by design, as distinct from
// an ordinary missing result. fill_quantiles uses it for the first and last rows, which have no
// confidence limits.
double blank_cell_value() { return missing_of_code(1); }

// The print width and decimals of a column of the variable's values: its own format when
// it has one, else widened over every distinct value.
void value_format(ProcedureContext* c, ValueNode* first, int* width, int* decimals)
{
    // Both outputs are set on either path, so callers needn't initialize them. The list is walked
    // only when the variable has no format of its own.
    VariableInfo* info = variable_info(c, current_variable(c));
    if (info->format_name_length > 0 || info->has_format > 0) {
        *width = info->format_width;
        *decimals = info->format_decimals;
        return;
    }
    *width = 1;
    *decimals = 0;
    // Width and decimals only grow from value to value until widen_value_format changes to its
    // best-fit mode.
    for (ValueNode* node = first; node; node = next_node(node)) widen_value_format(node->key.value, width, decimals);
}

void fill_moments(ProcedureContext* c, StatisticsRecord* s)
{
    TextHandle label = qdsmsg(msg::either(weighted(c), msg::univariate::weighted_moments, msg::univariate::moments));
    void* f = factoid_create(c->output_instance, path(c, "vq.capab.Moments", "base.univariate.Moments"), literal("Moments"), label,
                             c->table_contents);
    // Six rows of two label and value pairs, left and right. The text cells serve only as padding
    // buffers here: the label is copied out with qdstxt, and the values go straight into
    // factoid_pair instead of through the value cells.
    for (int i = 0; i < 6; ++i) {
        label_cell(cells_bound->TextCell1, s->moments_labels[0][i], s->moments_longest[0]);
        // N, skewness and the coefficient of variation (left), the sum of weights and the
        // kurtosis (right) have no unit
        // the mean is a location: it keeps the decimals of the spread at any origin
        factoid_pair(f, qdstxt(cells_bound->TextCell1, s->moments_longest[0]), s->moments_columns[0][i], false, i == 0 || i == 3 || i == 5,
                     i == 1 ? s->moments.standard_deviation : 0.0);
        label_cell(cells_bound->TextCell2, s->moments_labels[1][i], s->moments_longest[1]);
        factoid_pair(f, qdstxt(cells_bound->TextCell2, s->moments_longest[1]), s->moments_columns[1][i], true, i == 0 || i == 3);
    }
    factoid_end(f);
}

// A column of location numbers keeps, at any origin, the decimals the data's spread asks.
void location_column(void* d, const char* column, const StatisticsRecord* s)
{
    // The standard deviation is passed as the measure of spread. The fills call this before
    // publish, so that the format is in place when the table is published.
    table_column_format(d, literal(column), -1, 0, s->moments.standard_deviation);
}

void fill_measures(ProcedureContext* c, StatisticsRecord* s, const Common& k)
{
    void* d = tables_bound->measures;
    location_column(d, "LocValue", s);
    // The capability template gets a weight prefix, and only when a weight is used. The univariate
    // template always gets a complete header, with the weighted or unweighted wording chosen here.
    void* p =
        capability_kind(c)
            ? (weighted(c) ? publish(c, k, d, "vq.capab.Measures", {dynamic_text("WgtHdr", literal("Weighted "))})
                           : publish(c, k, d, "vq.capab.Measures"))
            : publish(
                  c, k, d, "base.univariate.Measures",
                  {dynamic_text("MeasHdr", qdsmsg(msg::either(weighted(c), msg::univariate::message_46, msg::univariate::message_45)))});
    for (int i = 0; i < 4; ++i) {
        label_cell(cells_bound->TextCell1, s->location_labels[i], s->measure_longest[0]);
        cells_bound->ValueCell[0] = s->measure_columns[0][i];
        label_cell(cells_bound->TextCell2, s->variability_labels[i], s->measure_longest[1]);
        cells_bound->ValueCell[1] = s->measure_columns[1][i];
        table_emit_row(d);
    }
    // With several modes the table shows just one of them, so a footnote gives their number and
    // frequency. With one mode or none there is no footnote.
    TextHandle footnote = s->mode_count > 1 ? qdsmsgs(msg::univariate::mode_shown_smallest_modes, static_cast<int>(s->mode_count),
                                                      static_cast<int>(s->mode_frequency))
                                            : nullptr;
    end_table(c, d, p, footnote);
}

void fill_intervals(ProcedureContext* c, StatisticsRecord* s, const Common& k)
{
    void* d = tables_bound->intervals;
    // The level is the same expression as in the span text of UniIntvl, so the header and the
    // dynamic show the same number.
    const TableDynamic level = dynamic_text("conflevel", qdsmsgs(msg::univariate::level_percent, percent_level(c->cibasic_alpha)));
    void* p =
        capability_kind(c)
            ? (weighted(c) ? publish(c, k, d, "vq.capab.ConfIntvls", {dynamic_text("WgtHdr", literal("Weighted ")), level})
                           : publish(c, k, d, "vq.capab.ConfIntvls", {level}))
            : publish(c, k, d, "base.univariate.ConfLimits",
                      {dynamic_text("CiHdr", qdsmsg(msg::either(weighted(c), msg::univariate::message_48, msg::univariate::message_47))),
                       level});
    for (int i = 0; i < 3; ++i) {
        label_cell(cells_bound->TextCell1, s->basic_labels[i], s->basic_longest);
        cells_bound->ValueCell[0] = s->basic_estimates[i];
        cells_bound->ValueCell[1] = s->basic_lower[i];
        cells_bound->ValueCell[2] = s->basic_upper[i];
        table_emit_row(d);
    }
    end_table(c, d, p);
}

void fill_location(ProcedureContext* c, StatisticsRecord* s, const Common& k)
{
    const LocationTests& t = s->location_tests;
    void* d = tables_bound->location;
    void* p =
        publish(c, k, d, path(c, "vq.capab.Location", "base.univariate.Location"),
                {dynamic_text("LocHdr", qdsmsgs(msg::either(weighted(c), msg::univariate::mu0_weighted, msg::univariate::mu0), t.mu0)),
                 dynamic_number("npmu0", t.count_above), dynamic_number("nnmu0", t.n)});
    // Fills the three text cells from the label arrays by the fixed test number, so leaving out
    // one test doesn't shift the labels of the others.
    auto row = [&](int test, double statistic, double p_value) {
        for (int col = 0; col < 3; ++col) {
            char* cell = col == 0 ? cells_bound->TextCell1 : col == 1 ? cells_bound->TextCell2 : cells_bound->TextCell3;
            label_cell(cell, s->location_test_labels[col][test], s->location_test_longest[col]);
        }
        cells_bound->ValueCell[0] = statistic;
        cells_bound->ValueCell[1] = p_value;
        cells_bound->ValueCell[2] = t.mu0;
        table_emit_row(d);
    };
    // Row 0 needs VARDEF=DF, and rows 1 and 2 need an unweighted analysis. Weighted with another
    // divisor would leave no row at all, and zunitab doesn't call this function in that case.
    if (vardef_df(c)) row(0, t.t, t.p_t);
    if (!weighted(c)) {
        row(1, t.m, t.p_m);
        row(2, t.s, t.p_s);
    }
    end_table(c, d, p);
}

void fill_location_counts(ProcedureContext* c, StatisticsRecord* s, const Common& k)
{
    void* d = tables_bound->location_counts;
    // Element 0 of location_counts isn't a row: it goes out as the LocDef dynamic. The three rows
    // are elements 1 to 3, hence the i + 1 below.
    void* p = publish(c, k, d, path(c, "vq.capab.LocCount", "base.univariate.LocCount"), {dynamic_number("LocDef", s->location_counts[0])});
    for (int i = 0; i < 3; ++i) {
        label_cell(cells_bound->TextCell1, s->location_count_labels[i], s->location_count_longest);
        cells_bound->ValueCell[0] = s->location_counts[i + 1];
        table_emit_row(d);
    }
    end_table(c, d, p);
}

void fill_normality(ProcedureContext* c, StatisticsRecord* s, const Common& k)
{
    const NormalityTests& t = s->normality;
    void* d = tables_bound->normality;
    void* p = publish(c, k, d, path(c, "vq.capab.Normal", "base.univariate.Normal"),
                      {dynamic_text("DistTitle", qdsmsg(msg::capability::tests_normality))});
    auto row = [&](int test, char qualifier, double statistic, double p_value) {
        for (int col = 0; col < 3; ++col) {
            char* cell = col == 0 ? cells_bound->TextCell1 : col == 1 ? cells_bound->TextCell2 : cells_bound->TextCell3;
            label_cell(cell, s->normality_labels[col][test], s->normality_longest[col]);
        }
        cells_bound->SignCell = qualifier;
        cells_bound->ValueCell[0] = statistic;
        cells_bound->ValueCell[1] = p_value;
        table_emit_row(d);
    };
    // The first test is reported only when all four were computed; otherwise the table has three
    // rows. A p-value of 0.00003 is shown as '<' with 0.0001, while a missing p-value is passed
    // through with its own qualifier.
    if (t.test_count == 4) {
        // the Shapiro-Wilk p-value is shown no smaller than 0.0001
        if (!is_missing(t.p_w) && t.p_w < 0.0001) row(0, '<', t.w, 0.0001);
        else row(0, t.qualifiers[0], t.w, t.p_w);
    }
    row(1, t.qualifiers[1], t.d, t.p_d);
    row(2, t.qualifiers[2], t.w2, t.p_w2);
    row(3, t.qualifiers[3], t.a2, t.p_a2);
    end_table(c, d, p);
}

void fill_trimmed(ProcedureContext* c, const Common& k, bool trimmed, const TrimmedMeanResult* results, int count,
                  const TrimRequest* requests)
{
    // results[0] is read below for the table's dynamics, so an empty result list has to leave
    // here, before anything is published.
    if (results == nullptr || count <= 0) return;
    void* d = trimmed ? tables_bound->trimmed : tables_bound->winsorized;
    // The first request sets the level for the whole table, as it did for the column headings in
    // UniTwm.
    const double alpha = requests ? requests[0].alpha : c->alpha;
    const TableDynamic def =
        dynamic_text("TwmDef", qdsmsg(msg::either(trimmed, msg::univariate::trimmed_means, msg::univariate::winsorized_means)));
    // The two templates read the hypothesized mean under different names. It is taken from the
    // first result and stands for all rows.
    const TableDynamic mu0 = dynamic_number(capability_kind(c) ? "tstat_l" : "mu0", results[0].mu0);
    const TableDynamic level = dynamic_text("conflevel", qdsmsgs(msg::univariate::level_percent, percent_level(alpha)));
    void* p =
        publish(c, k, d, trimmed ? path(c, "vq.capab.Trim", "base.univariate.Trim") : path(c, "vq.capab.Wins", "base.univariate.Wins"),
                {def, mu0, level});
    for (int r = 0; r < count; ++r) {
        const TrimmedMeanResult& m = results[r];
        // The order is the contract with UniTwm: element 0 is value cell 1, and the last two are
        // the limits in cells 8 and 9. All nine are copied even when the definition ended after
        // the mean, since cells without a column aren't shown.
        const double values[9] = {m.percent, m.removed, m.mean, m.std_error, m.df, m.t, m.p, m.lower, m.upper};
        std::memcpy(cells_bound->ValueCell, values, sizeof values);
        table_emit_row(d);
    }
    end_table(c, d, p);
}

void fill_robust(ProcedureContext* c, StatisticsRecord* s, const Common& k)
{
    void* d = tables_bound->robust;
    void* p = publish(c, k, d, path(c, "vq.capab.Robustscale", "base.univariate.Robustscale"));
    for (int i = 0; i < 5; ++i) {
        label_cell(cells_bound->TextCell1, s->robust_labels[i], s->robust_longest);
        cells_bound->ValueCell[0] = s->robust_columns[0][i];
        cells_bound->ValueCell[1] = s->robust_columns[1][i];
        table_emit_row(d);
    }
    end_table(c, d, p);
}

void fill_quantiles(ProcedureContext* c, StatisticsRecord* s, const Common& k)
{
    void* d = tables_bound->quantiles;
    location_column(d, "Estimate", s);
    const int normal = c->cipctlnormal_type, df = c->cipctldf_type;
    // Only columns that UniQnts has defined may be formatted, so these conditions repeat its type
    // cases. The rank and coverage columns are left out because they aren't values on the
    // variable's scale.
    if (normal == 1 || normal == 3) location_column(d, "LCLNormal", s);
    if (normal == 2 || normal == 3) location_column(d, "UCLNormal", s);
    if (df == 1 || df == 4 || df == 5) location_column(d, "LCLDistFree", s);
    if (df == 2 || df == 4 || df == 5) location_column(d, "UCLDistFree", s);
    // A weighted analysis has no percentile definition number to show, so its header is a fixed
    // text.
    TextHandle header =
        weighted(c) ? qdsmsg(msg::univariate::weighted_quantiles) : qdsmsgs(msg::univariate::definition, static_cast<int>(s->pctldef));
    void* p = publish(c, k, d, path(c, "vq.capab.Quantiles", "base.univariate.Quantiles"),
                      {dynamic_text(capability_kind(c) ? "QuantDef" : "QntlHdr", header),
                       dynamic_text("clevelNormal", qdsmsgs(msg::univariate::level_percent, percent_level(c->cipctlnormal_alpha))),
                       dynamic_text("clevelDF", qdsmsgs(msg::univariate::level_percent, percent_level(c->cipctldf_alpha)))});
    for (int i = 0; i <= 10; ++i) {
        label_cell(cells_bound->TextCell1, s->quantile_labels[i], s->quantile_longest);
        cells_bound->ValueCell[0] = s->quantile_column[i];
        // Limits exist for the nine inner rows only, so row i reads element i - 1, and rows 0 and
        // 10 get the blank-cell missing value. The index a runs over the lower and upper normal
        // limits, the lower and upper distribution-free limits, the two ranks and the coverage.
        for (int a = 0; a < 7; ++a) cells_bound->ValueCell[1 + a] = i >= 1 && i <= 9 ? s->percentile_limits[a][i - 1] : blank_cell_value();
        table_emit_row(d);
    }
    end_table(c, d, p);
}

// Copies the ID values of one kept observation into the cells that id_column bound. The caller
// passes different slots for the low and high side, since the two halves of a row are different
// observations.
void copy_ids(ProcedureContext* c, const ExtremeObsRefs& e, int slot, bool low)
{
    const double* numbers = low ? e.lowest_id_numbers : e.highest_id_numbers;
    const char* texts = low ? e.lowest_id_texts : e.highest_id_texts;
    for (int j = 0; j < c->id_count; ++j) {
        if (c->id_types[j] != 1) {
            const int width = c->id_offsets[j + 1] - c->id_offsets[j];
            char* cell = (low ? tables_bound->low_id_texts : tables_bound->high_id_texts) + c->id_offsets[j];
            // Each slot is a record of id_total_width bytes. With a total width of 20, slot 2 and
            // offset 8, the text starts at byte 48.
            if (texts && width > 0)
                std::memcpy(cell, texts + static_cast<std::size_t>(slot) * static_cast<std::size_t>(c->id_total_width) + c->id_offsets[j],
                            static_cast<std::size_t>(width));
        } else {
            double* cell = (low ? tables_bound->low_id_numbers : tables_bound->high_id_numbers) + j;
            *cell = numbers ? numbers[slot * c->id_count + j] : missing_value;
        }
    }
}

void fill_extreme_obs(ProcedureContext* c, StatisticsRecord* s, const Common& k)
{
    const ExtremeObsRefs& e = s->extremes;
    // The table can't have more rows than the pass kept, even when more were requested.
    const int n = min(c->nextrobs, static_cast<int>(e.extremes_kept));
    void* d = tables_bound->extreme_obs;
    location_column(d, "Low", s);
    location_column(d, "High", s);
    void* p = publish(c, k, d, path(c, "vq.capab.ExtObs", "base.univariate.ExtObs"));
    // When fewer than n observations exist, the missing entries stand at the front of the highest
    // values and have to be skipped. With n = 5 and 3 observations, first_high becomes 2. If all
    // are missing it becomes n, and no row is written.
    int first_high = 0;
    while (first_high < n && is_missing(e.highest_values[first_high])) ++first_high;
    for (int i = 0; i < n; ++i) {
        // Stops pairing where either side runs out. In the example of 3 observations, i = 0 to 2
        // pair with slots 2 to 4, and i = 3 and 4 are passed over.
        if (is_missing(e.lowest_values[i]) || first_high + i >= n) continue;
        const int h = first_high + i;
        cells_bound->ValueCell[0] = e.lowest_values[i];
        cells_bound->ValueCell[1] = e.lowest_observations[i];
        cells_bound->ValueCell[2] = e.highest_values[h];
        cells_bound->ValueCell[3] = e.highest_observations[h];
        // Matches the condition for the frequency columns in UniExtObs. A side without stored
        // frequencies shows missing.
        if (c->freq_given) {
            cells_bound->ValueCell[4] = e.lowest_frequencies ? e.lowest_frequencies[i] : missing_value;
            cells_bound->ValueCell[5] = e.highest_frequencies ? e.highest_frequencies[h] : missing_value;
        }
        if (c->id_count > 0) {
            copy_ids(c, e, i, true);
            copy_ids(c, e, h, false);
        }
        table_emit_row(d);
    }
    end_table(c, d, p);
}

double node_count(const ValueNode* node) { return value_count(node); }

void fill_extreme_values(ProcedureContext* c, StatisticsRecord* s, const Common& k)
{
    // Frequencies matter when a FREQ variable is given or some value occurs more than once. The
    // values 1, 1, 2 have 2 distinct values among 3 observations, so tie is true.
    const bool tie = c->freq_given || static_cast<double>(s->distinct) < s->moments.n;
    void* d = tables_bound->extreme_values;
    location_column(d, "Low", s);
    location_column(d, "High", s);
    // The lowend and highend dynamics name the last column of each side, which is the value itself
    // when the frequencies are left out.
    void* p = publish(c, k, d, path(c, "vq.capab.ExtVal", "base.univariate.ExtVal"),
                      {dynamic_flag("tie", tie ? 1 : 0), dynamic_text("lowend", literal(tie ? "LowFreq" : "Low")),
                       dynamic_text("highend", literal(tie ? "HighFreq" : "High"))});
    // Limited by the number of distinct values. With 3 distinct values and 5 requested, both sides
    // list the same three values.
    const int shown = min(static_cast<int>(s->distinct), c->nextrval);
    ValueNode* low = s->first_node;
    ValueNode* high = s->last_node;
    // Moves back shown - 1 nodes from the largest value, so the high side also runs in ascending
    // order and ends at the maximum.
    for (int i = 1; i < shown && high; ++i) high = previous_node(high);
    for (int i = 0; i < shown && low && high; ++i) {
        cells_bound->ValueCell[0] = i + 1;
        cells_bound->ValueCell[1] = low->key.value;
        // The rank of the high value among all distinct values. With 10 distinct values and 5
        // shown, the rows give 6, 7, 8, 9 and 10.
        cells_bound->ValueCell[3] = s->distinct + (i + 1) - shown;
        cells_bound->ValueCell[4] = high->key.value;
        if (tie) {
            cells_bound->ValueCell[2] = node_count(low);
            cells_bound->ValueCell[5] = node_count(high);
        }
        table_emit_row(d);
        low = next_node(low);
        high = next_node(high);
    }
    end_table(c, d, p);
}

}  // namespace

// Makes the definitions of the run. The record starts zero-filled, so tables that aren't requested
// keep a null handle. Location, quantiles, basic measures and missing values are defined
// unconditionally, and the conditions on the others correspond to those tested in zunitab.
void unixqds(ProcedureContext* context)
{
    if (context->statistics == nullptr) return;  // no statistics record: nothing is reported
    // Row cells already present in the context are kept; the table record is allocated anew on
    // each call.
    if (context->row_cells == nullptr)
        context->row_cells =
            static_cast<TableRowCells*>(vmalcp_handler(context->run_pool, sizeof(TableRowCells), module_request | pool_zero_fill));
    context->univariate_tables =
        static_cast<UnivariateTables*>(vmalcp_handler(context->run_pool, sizeof(UnivariateTables), module_request | pool_zero_fill));
    if (context->row_cells == nullptr || context->univariate_tables == nullptr) {
        xmemmsg(sizeof(TableRowCells) + sizeof(UnivariateTables));
        xexit(return_code::memory_shortage, 0);
    }
    // Has to stand between the allocations and the first Uni call, because the Uni functions write
    // through the bound pointers.
    bind(context);
    UniLoc(context);
    if (context->loccount) UniLocCnt(context);
    UniQnts(context);
    UniMeas(context);
    if (context->modes) UniMode(context);
    if (context->cibasic_type != 0) UniIntvl(context);
    if (context->robustscale) UniRobScl(context);
    if (context->normality_tests) UniNrm(context);
    // The trimmed and Winsorized tables share one function but have separate requests, counts and
    // handles.
    if (context->trimmed_count > 0) UniTwm(context, 1);
    if (context->winsorized_count > 0) UniTwm(context, 2);
    if (context->nextrobs != 0) UniExtObs(context);
    if (context->nextrval != 0) UniExtVal(context);
    UniMiss(context);
    if (context->frequency_tables) UniFreq(context);
}

int unihdr(ProcedureContext* context, int variable)
{
    bind(context);
    void* manager = context->output_manager;
    heading_line_set(
        manager, 1,
        capability_kind(context) ? qdsmsg(msg::capability::capability_procedure) : qdsmsg(msg::univariate::univariate_procedure), true);
    int line = 2;
    VariableInfo* info = variable_info(context, variable);
    MessageText name{info->name, info->name_length};
    if (info->label_length > 0)
        heading_line_set(manager, line++,
                         qdsmsgs(msg::univariate::variable_with_label, name, MessageText{info->label, info->label_length}));
    else heading_line_set(manager, line++, qdsmsgs(msg::univariate::variable, name));
    // The array of rounding units may be absent, and a unit of zero or less means that this
    // variable isn't rounded.
    if (context->rounding_units && context->rounding_units[variable] > 0.0)
        heading_line_set(manager, line++, qdsmsgs(msg::univariate::values_rounded_nearest, context->rounding_units[variable]));
    if (context->freq_given || context->weight_given) {
        ++line;  // an empty line before the FREQ and WEIGHT lines
        auto named_line = [&](std::int32_t number, auto plain, auto labelled) {
            VariableInfo* v = nullptr;
            output_check(xvname(context->input, number, &v));
            MessageText n{v->name, v->name_length};
            heading_line_set(manager, line++,
                             v->label_length > 0 ? qdsmsgs(labelled, n, MessageText{v->label, v->label_length}) : qdsmsgs(plain, n));
        };
        if (context->freq_given) named_line(context->freq_variable, msg::univariate::frequency, msg::univariate::frequency_with_label);
        if (context->weight_given) named_line(context->weight_variable, msg::univariate::weight, msg::univariate::weight_with_label);
    }
    // Only the first descriptor is used, and each of its variables gives one heading line.
    const ClassDescriptor* d = context->class_descriptor_count > 0 ? &context->class_descriptors[0] : nullptr;
    if (d && d->variable_count > 0) {
        for (int level = 0; level < d->variable_count; ++level) {
            const TextField& f = d->level_formatted[level];
            const int length = f.text ? f.length : 0;
            MessageText n{d->names[level].text, d->names[level].length};
            // the value is copied into the blank-filled buffer first; its first character decides
            const bool empty = level == 0 && d->types[level] == 2 && (length == 0 || f.text[0] == ' ');
            heading_line_set(
                manager, line++,
                empty ? qdsmsgs(msg::univariate::by_value_empty, n) : qdsmsgs(msg::univariate::by_value, n, MessageText{f.text, length}));
        }
    }
    // At this point line is one past the last line written, so lines left over from a longer
    // heading of an earlier variable don't stay behind.
    heading_lines_drop(manager, line);
    return 0;
}

// Reports all statistics tables of one variable, and the order of the calls is the order of the
// output. The missing value and frequency tables have entry points of their own.
int zunitab(ProcedureContext* context, StatisticsRecord* s)
{
    // Tested before bind, since the fills below dereference the bound record without a check.
    if (context->univariate_tables == nullptr) return 0;  // not defined in this step
    bind(context);
    ProcedureContext* c = context;
    const Common k = common_of(c);
    fill_moments(c, s);
    // The measures, like the location and quantile tables below, need no handle test because
    // unixqds defines them in every run.
    fill_measures(c, s, k);
    // A missing mode is passed on as frequency 0, which makes zunimod write a single row of
    // missing values.
    if (c->modes && tables_bound->modes)
        zunimod(c, s->first_node, is_missing(s->location_measures[2]) ? 0 : static_cast<int>(s->mode_frequency));
    if (c->cibasic_type != 0 && tables_bound->intervals) fill_intervals(c, s, k);
    // The same two conditions decide the rows inside fill_location, so an empty table is never
    // published.
    if (vardef_df(c) || !weighted(c)) fill_location(c, s, k);
    if (c->loccount && tables_bound->location_counts) fill_location_counts(c, s, k);
    if (c->normality_tests && tables_bound->normality) fill_normality(c, s, k);
    if (s->trimmed_count != 0 && tables_bound->trimmed) fill_trimmed(c, k, true, s->trimmed, s->trimmed_count, c->trimmed);
    if (s->winsorized_count != 0 && tables_bound->winsorized) fill_trimmed(c, k, false, s->winsorized, s->winsorized_count, c->winsorized);
    if (c->robustscale && tables_bound->robust) fill_robust(c, s, k);
    fill_quantiles(c, s, k);
    if (c->nextrobs != 0 && tables_bound->extreme_obs) fill_extreme_obs(c, s, k);
    if (c->nextrval != 0 && tables_bound->extreme_values) fill_extreme_values(c, s, k);
    return 0;
}

// Lists every value that reaches the mode frequency, in the order of the value list. It binds and
// builds the common dynamics itself, so it doesn't depend on state set up by zunitab.
int zunimod(ProcedureContext* context, ValueNode* first, int mode_frequency)
{
    if (context->univariate_tables == nullptr) return 0;  // not defined in this step
    bind(context);
    ProcedureContext* c = context;
    void* d = tables_bound->modes;
    // Only the capability report fits the Mode column to the variable's values; the univariate
    // report keeps the 12.6 layout given in UniMode.
    if (capability_kind(c)) {
        int width = 0, decimals = 0;
        value_format(c, first, &width, &decimals);
        table_column_format(d, literal("Mode"), decimals, width);
    }
    void* p = publish(c, common_of(c), d, path(c, "vq.capab.Modes", "base.univariate.Modes"));
    if (mode_frequency > 0) {
        for (ValueNode* node = first; node; node = next_node(node)) {
            // All modes share the highest frequency, so comparing each count with it finds them
            // without storing a list of modes.
            if (value_count(node) != mode_frequency) continue;
            cells_bound->ValueCell[0] = node->key.value;
            cells_bound->ValueCell[1] = mode_frequency;
            table_emit_row(d);
        }
    } else {
        // No mode still gives one row, with both cells missing, so the table isn't empty.
        cells_bound->ValueCell[0] = cells_bound->ValueCell[1] = missing_value;
        table_emit_row(d);
    }
    end_table(c, d, p);
    return 0;
}

// Writes a row for each kind of missing value, with its share of all observations and of the
// missing ones. With 3 points and 1 A among 40 observations, the rows show 7.5 and 75 percent,
// then 2.5 and 25, and the total row 10 and 100.
int zunimis(ProcedureContext* context, ValueNode* first_missing, double missing, double observations)
{
    if (context->univariate_tables == nullptr) return 0;  // not defined in this step
    bind(context);
    ProcedureContext* c = context;
    void* d = tables_bound->missing;
    // Counted in a separate pass only to decide whether a total row is needed.
    int kinds = 0;
    for (ValueNode* node = first_missing; node; node = next_node(node)) ++kinds;
    void* p = publish(c, common_of(c), d, path(c, "vq.capab.Missings", "base.univariate.Missings"),
                      {dynamic_text("MisVals", qdsmsg(msg::univariate::missing_values))});
    for (ValueNode* node = first_missing; node; node = next_node(node)) {
        const int kind = node->key.missing.kind;
        // The array size less its terminating null is 29, so kinds 0 to 28 are accepted. Any other
        // code is shown as an ordinary missing value.
        cells_bound->ValueCell[0] = kind >= 0 && kind < static_cast<int>(sizeof misschar) - 1 ? missing_of_code(kind) : missing_value;
        cells_bound->ValueCell[1] = value_count(node);
        cells_bound->ValueCell[2] = 100.0 * value_count(node) / observations;
        cells_bound->ValueCell[3] = 100.0 * value_count(node) / missing;
        table_emit_row(d);
    }
    // With a single kind the total would repeat the row above it, so it is written only from two
    // kinds on. Its first cell is the number 0.0, which sets it apart from the rows whose first
    // cell is a missing value.
    if (kinds >= 2) {
        cells_bound->ValueCell[0] = 0.0;
        cells_bound->ValueCell[1] = missing;
        cells_bound->ValueCell[2] = 100.0 * missing / observations;
        cells_bound->ValueCell[3] = 100.0;
        table_emit_row(d);
    }
    end_table(c, d, p);
    return 0;
}

// The total has to be in the units of the amounts added up here: the sum of weights in a weighted
// analysis, the sum of counts otherwise. Only then does the last cumulative percent reach 100.
int zunifrq(ProcedureContext* context, ValueNode* first, double total)
{
    if (context->univariate_tables == nullptr) return 0;  // not defined in this step
    bind(context);
    ProcedureContext* c = context;
    void* d = tables_bound->frequencies;
    int width = 0, decimals = 0;
    value_format(c, first, &width, &decimals);
    table_column_format(d, literal("Value"), decimals, width);
    // Counted ahead because publish is given the number of rows before the first one is written.
    int distinct = 0;
    for (ValueNode* node = first; node; node = next_node(node)) ++distinct;
    const Common k = common_of(c);
    void* p = nullptr;
    if (capability_kind(c)) {
        p = weighted(c) ? publish(c, k, d, "vq.capab.Frequency", {dynamic_text("WgtHdr", literal("Weighted "))}, distinct)
                        : publish(c, k, d, "vq.capab.Frequency", {}, distinct);
    } else {
        p = publish(c, k, d, "base.univariate.Frequency",
                    {dynamic_text("FrqHdr", qdsmsg(msg::either(weighted(c), msg::univariate::message_50, msg::univariate::message_49)))},
                    distinct);
    }
    double cumulative = 0.0;
    for (ValueNode* node = first; node; node = next_node(node)) {
        const ValueWeights* weights = value_weights(node);
        // A value without a weight record counts as weight 0 and still gets its row.
        const double weight = weights ? weights->sum_fw : 0.0;
        cells_bound->ValueCell[0] = node->key.value;
        cells_bound->ValueCell[1] = value_count(node);
        if (weighted(c)) cells_bound->ValueCell[4] = weight;
        // The percents follow the weights when a weight is used, while the Count column always
        // shows the plain count.
        const double amount = weighted(c) ? weight : value_count(node);
        // Amounts are added up and divided afresh for each row. Counts of 2, 1 and 1 with total 4
        // give 50, 25 and 25 percent, and 50, 75 and 100 cumulated.
        cumulative += amount;
        // A total that isn't positive gives missing percents instead of a division by zero.
        cells_bound->ValueCell[2] = total > 0.0 ? 100.0 * amount / total : missing_value;
        cells_bound->ValueCell[3] = total > 0.0 ? 100.0 * cumulative / total : missing_value;
        table_emit_row(d);
    }
    end_table(c, d, p);
    return 0;
}

namespace {

// The width of a value in E notation to nine significant digits, the mantissa's trailing
// zeros and the exponent's '+' and leading zeros dropped (2.0155E-9).
int exponent_width(double value)
{
    char text[40];
    // Eight decimals plus the leading digit make nine significant digits. For 2.0155E-9 the text
    // is 2.01550000E-09.
    std::snprintf(text, sizeof text, "%.8E", value);
    char* e = std::strchr(text, 'E');
    // Infinities and NaN print without an E, and their width is reported as 0.
    if (e == nullptr) return 0;
    int mantissa = static_cast<int>(e - text);
    while (mantissa > 0 && text[mantissa - 1] == '0') --mantissa;
    // A mantissa reduced to a whole digit also loses its point, so 2.00000000 ends as 2.
    if (mantissa > 0 && text[mantissa - 1] == '.') --mantissa;
    const int exponent = std::atoi(e + 1);
    // Adds the E, a minus sign if the exponent is negative, and the exponent's digits. For
    // 2.0155E-9 that is 6 + 1 + 1 + 1 = 9, and for -1.23456789E-10 it is 11 + 1 + 1 + 2 = 15. The
    // buffer can be reused because the exponent has already been read.
    return mantissa + 1 + (exponent < 0 ? 1 : 0) + std::snprintf(text, sizeof text, "%d", exponent < 0 ? -exponent : exponent);
}

}  // namespace

// Called once per value with the same two variables, which carry the state from call to call. The
// format starts fixed and changes to best fit at the first value that a fixed format can't take.
void widen_value_format(double value, int* width, int* decimals)
{
    // best fit in a width that E notation fills: a fixed text of a value below 1e-8 does
    // not fit it, so such values all show in E notation, 2E-9 as well as 2.0155E-9
    constexpr int best_fit = 99, best_fit_width = 10;
    // The marker in decimals makes the change permanent: later values never return to a fixed
    // format, they only widen the column to their E notation. Missing and non-finite values leave
    // the width alone.
    if (*decimals == best_fit) {
        if (!is_missing(value) && std::isfinite(value)) *width = max(*width, exponent_width(value));
        return;
    }
    // A zero result means that the value fits a fixed format, and width and decimals then stand as
    // zfmtv left them. Otherwise best fit starts with a width of at least 10: 2E-9 needs 4
    // characters and gets 10, while a value needing 15 gets 15.
    if (zfmtv(value, 1, 9, 15, width, decimals) == 0) return;
    *decimals = best_fit;
    *width = max(best_fit_width, exponent_width(value));
}

}  // namespace qel
