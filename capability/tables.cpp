// The capability tables: definitions once per run and the filled tables per variable and
// cell. Labels are messages of the capability catalog; values come from
// the cell's capability vector by slot.
#include "capability/capability.h"

#include <cmath>

#include "common/connection.h"
#include "common/textnum.h"
#include "host/parser.h"
#include "records/context.h"
#include "records/records.h"
#include "records/statrecord.h"
#include "capability_slots.h"

namespace qel {

namespace {

// a label of the tables: a message of the capability catalog
using Label = MessageNumber<308>;
// Width and precision shared by the index columns and their confidence limits; the percentages in
// Specifications use the same width with two decimals.
constexpr int index_width = 8;
constexpr int index_precision = 3;
constexpr int percent_precision = 2;

// PROC statement: PINDICES (flag) and the CHECKINDICES test (slot: 1 SW, 2 KS, 3 AD, 4 CVM).
constexpr int flag_pindices = flag::proc::pindices;
constexpr int proc_check_test = 38;

// The missing value for "_": the table prints it as an empty cell.
double blank_cell() { return missing_of_code(1); }

TextHandle text(const char* t) { return qdstxt(t, -1); }

// The text length of a catalog message (its template for messages with arguments).
int message_length(Label message)
{
    // The text in this field is thrown away; only the length that xpmstr returns is used, to size
    // label columns.
    char field[256];
    return xpmstr(field, static_cast<int>(sizeof field), message);
}

int longest_message(const Label* messages, int count)
{
    // Starting from 0 means an empty list gives width 0.
    int longest = 0;
    for (int i = 0; i < count; ++i) longest = max(longest, message_length(messages[i]));
    return longest;
}

bool limits_given(const CapabilityContext* capability)
{
    const ProcedureContext* context = capability->procedure;
    // Limits count as given when the capability context says so or when the first class descriptor
    // carries a specification data set. Definition (capxqds) and filling (captab) both ask this
    // function, so they agree on whether the tables exist.
    return capability->spec_given || (context->class_descriptor_count > 0 && context->class_descriptors[0].spec_data_set);
}

CapabilityTables* tables_of(CapabilityContext* capability)
{
    // Both blocks are made on the first call and reused afterwards. The column definitions keep
    // addresses inside row_cells, so that block must stay in place once a column is defined. Zero
    // filling matters too: captab takes a null definition pointer to mean that the table was not
    // defined.
    ProcedureContext* context = capability->procedure;
    if (context->row_cells == nullptr)
        context->row_cells =
            static_cast<TableRowCells*>(vmalcp_handler(context->run_pool, sizeof(TableRowCells), module_request | pool_zero_fill));
    if (capability->tables == nullptr)
        capability->tables =
            static_cast<CapabilityTables*>(vmalcp_handler(context->run_pool, sizeof(CapabilityTables), module_request | pool_zero_fill));
    // The two blocks are tested separately above because row_cells belongs to the procedure
    // context and may exist before the capability tables do. The size reported here is the sum of
    // both, whichever of them could not be allocated.
    if (context->row_cells == nullptr || capability->tables == nullptr) {
        // the definitions are made at set-up: without them the step cannot report
        xmemmsg(sizeof(TableRowCells) + sizeof(CapabilityTables));
        xexit(return_code::memory_shortage, 0);
    }
    return capability->tables;
}

// Dereferences without a check, so tables_of() has to run first; each definition function calls it
// before asking for the cells.
TableRowCells& cells_of(CapabilityContext* capability) { return *capability->procedure->row_cells; }

// The level in percent of a confidence coefficient (1 - alpha).
double level_of(double alpha) { return (1.0 - alpha) * 100.0; }

// IndexLab and Index, shared by Indices, NonparIndices and SplIndices.
void index_columns(void* definition, TableRowCells& cells, int label_width)
{
    // The label is bound to LabelCell1 and the value to ValueCell[0], and three tables share these
    // cells. A row is therefore printed by setting the cells and then calling table_emit_row, one
    // table at a time.
    table_column(definition, {.type = column_type_text,
                              .name = text("IndexLab"),
                              .label = qdsmsg(msg::capability::index),
                              .cell = &cells.LabelCell1,
                              .width = label_width});
    table_column(definition, {.name = text("Index"),
                              .label = qdsmsg(msg::capability::value_996),
                              .cell = &cells.ValueCell[0],
                              .width = index_width,
                              .precision = index_precision});
}

// A slot outside the vector reads as missing instead of running past the array. The index tables
// then drop the row, while Specifications shows an empty cell.
double value_at(const double* v, int slot) { return slot >= 0 && slot < capability_statistic_count ? v[slot] : missing_value; }

// Contents label of a publication: read back from the definition when contents entries are on.
TextHandle contents_label(ProcedureContext* context, void* definition)
{
    return context->table_contents ? table_label(definition) : nullptr;
}

// The normality footnote of the Indices table, or none.
TextHandle normality_footnote(ProcedureContext* context, const double* v)
{
    const StatementNode* proc = context->statements;
    int test = 0;
    // The option is read only if the statement has that many options and this one was given.
    // Otherwise test stays 0 and the test is picked from the p-values that are available.
    if (proc && proc_check_test < proc->option_count && proc->options[proc_check_test].given) test = proc->options[proc_check_test].code;
    // Each path below either sets slot or returns, so v[slot] is never read with -1.
    int slot = -1;
    MessageNumber<431> message = msg::capab::shapiro_wilk_test_rejects;
    if (test != 0) {
        // A requested test is final: if its p-value is missing there is no footnote, and no other
        // test is tried. The slots do not follow the order of the codes: code 3 reads slot 91 and
        // code 4 reads slot 90.
        switch (test) {
        case 1: slot = 88, message = msg::capab::shapiro_wilk_test_rejects; break;
        case 2: slot = 89, message = msg::capab::kolmogorov_smirnov_test_rejects; break;
        case 3: slot = 91, message = msg::capab::anderson_darling_test_rejects; break;
        case 4: slot = 90, message = msg::capab::cramer_von_mises_test; break;
        default: return nullptr;
        }
    } else if (!(v[capslot::n] > 2000.0) && !is_missing(v[88])) {
        // With no test requested, Shapiro-Wilk is used up to and including 2000 observations. A
        // cell of 2001, or a smaller one whose Shapiro-Wilk p-value is missing, falls through to
        // Kolmogorov-Smirnov.
        slot = 88, message = msg::capab::shapiro_wilk_test_rejects;
    } else if (!is_missing(v[89])) {
        slot = 89, message = msg::capab::kolmogorov_smirnov_test_rejects;
    } else {
        return nullptr;
    }
    const double p = v[slot];
    // The comparison is strict: with check_alpha 0.05, p = 0.049 gives the footnote and p = 0.05
    // does not.
    if (is_missing(p) || !(p < context->capability->check_alpha)) return nullptr;
    return qdsmsgs(message, p);
}

// Why a cell with limits has no indices (CPK is missing): 0 no spread, 1 one observation;
// -1 when it has them, or has no limits or no observations.
int indices_missing_reason(const double* v)
{
    if (is_missing(v[capslot::lsl]) && is_missing(v[capslot::usl])) return -1;
    // A CPK that is present means there is nothing to explain, and a cell with n = 0 gets no
    // reason either.
    if (!is_missing(v[capslot::cpk]) || !(v[capslot::n] > 0.0)) return -1;
    const double s = v[capslot::std];
    // The count is tested before the spread, so a single observation reports reason 1 whatever its
    // standard deviation holds.
    if (v[capslot::n] < 2.0) return 1;
    // Five equal observations have s = 0 and give reason 0. A missing s with n of 2 or more gives
    // -1, as does a CPK that is missing despite a positive spread, so no explanation is printed
    // for those.
    if (!is_missing(s) && !(s > 0.0)) return 0;
    return -1;
}

// A cell whose indices cannot be computed says why in the log, as its Indices table does
// under its empty rows. With CLASS variables the note names the cell ("g = B" or "g = A, h = 1").
void indices_missing_note(ProcedureContext* context, int reason)
{
    // captab calls this for each cell, so the negative reason of an ordinary cell must end here
    // without a message.
    if (reason < 0) return;
    const MessageText name{context->current_name.text, context->current_name.length};
    const ClassDescriptor* d = context->class_descriptor_count > 0 ? &context->class_descriptors[0] : nullptr;
    if (d == nullptr || d->variable_count == 0) {
        // The reason serves as an offset from the first message: 0 takes that message itself and 1
        // the one after it. The order of these catalog messages is thus tied to the values
        // returned by indices_missing_reason().
        xpmlog(msg::after(msg::capab::capability_indices_not_computed, reason), name);
        return;
    }
    char cell[256];
    int length = 0;
    // Text beyond the 256 bytes of cell is cut off silently. No terminating zero is written; the
    // length travels with the pointer in MessageText.
    auto append = [&](const char* text, int count) {
        for (int k = 0; k < count && length < static_cast<int>(sizeof cell); ++k) cell[length++] = text[k];
    };
    // At most two class variables are named. The separator is added only before the second, which
    // gives "g = A, h = 1".
    for (int level = 0; level < d->variable_count && level < 2; ++level) {
        if (level > 0) append(", ", 2);
        append(d->names[level].text, d->names[level].length);
        append(" = ", 3);
        const TextField& f = d->level_formatted[level];
        // A level without formatted text leaves its value empty, so the note reads "g = " for that
        // variable.
        if (f.text) append(f.text, wzstrip(f.text, f.length));
    }
    xpmlog(msg::after(msg::capab::capability_indices_not_computed_standard, reason), MessageText{cell, length}, name);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// definitions
// ---------------------------------------------------------------------------------------

void CapSpec(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    CapabilityTables* t = tables_of(capability);
    TableRowCells& cells = cells_of(capability);
    static constexpr Label spec_messages[3] = {msg::capability::lower_specification_limit, msg::capability::target_row,
                                               msg::capability::upper_specification_limit};
    static constexpr Label percent_messages[3] = {msg::capability::percent_below_lsl, msg::capability::between,
                                                  msg::capability::percent_above_usl};
    static constexpr int spec_slots[3] = {capslot::lsl, capslot::target, capslot::usl};
    static constexpr int percent_slots[3] = {capslot::pctlss, capslot::pctbet, capslot::pctgtr};
    // Row i pairs a limit with the percentage belonging to it: LSL with the part below, target
    // with the part between, USL with the part above. The message and slot arrays must keep this
    // common order.
    for (int i = 0; i < 3; ++i) {
        t->spec_labels[i] = qdsmsg(spec_messages[i]);
        t->percent_labels[i] = qdsmsg(percent_messages[i]);
        t->spec_slots[i] = spec_slots[i];
        t->percent_slots[i] = percent_slots[i];
    }
    void* d = table_define(context->output_manager, text("Specifications"), qdsmsg(msg::capability::specification_limits), 3);
    // This table uses two label cells and two value cells: LabelCell1 and ValueCell[0] for the
    // limit, LabelCell2 and ValueCell[1] for the percentage. captab has to fill them in the same
    // arrangement.
    table_column(d, {.type = column_type_text,
                     .name = text("SpecLabel"),
                     .label = qdsmsg(msg::capability::limit),
                     .cell = &cells.LabelCell1,
                     .width = longest_message(spec_messages, 3)});
    table_column(d, {.name = text("Spec"),
                     .label = qdsmsg(msg::capability::value_991),
                     .cell = &cells.ValueCell[0],
                     .width = index_width,
                     .precision = index_precision});
    table_column(d, {.type = column_type_text,
                     .name = text("PctLabel"),
                     .label = qdsmsg(msg::capability::portion),
                     .cell = &cells.LabelCell2,
                     .width = longest_message(percent_messages, 3)});
    table_column(d, {.name = text("Pct"),
                     .label = qdsmsg(msg::capability::percent_993),
                     .cell = &cells.ValueCell[1],
                     .width = index_width,
                     .precision = percent_precision});
    table_end_columns(d);
    t->specifications = d;
}

void CapIndx(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    CapabilityTables* t = tables_of(capability);
    TableRowCells& cells = cells_of(capability);
    // PINDICES labels the same values as performance indices
    const bool performance = context->statements && statement_flag(context->statements, flag_pindices);
    static constexpr Label capability_messages[index_row_count] = {msg::capability::cp, msg::capability::cpl, msg::capability::cpu,
                                                                   msg::capability::cpk, msg::capability::cpm};
    static constexpr Label performance_messages[index_row_count] = {msg::capability::pp, msg::capability::ppl, msg::capability::ppu,
                                                                    msg::capability::ppk, msg::capability::ppm};
    // Only the labels and the width derived from them depend on this choice; the slots read below
    // are the same for both sets.
    const Label* messages = performance ? performance_messages : capability_messages;
    for (int i = 0; i < index_row_count; ++i) t->index_labels[i] = qdsmsg(messages[i]);
    // The width is kept because CapNPIndx uses it for its own label column, which is why this
    // function has to run before that one.
    t->index_label_width = longest_message(messages, index_row_count);
    // The three slot arrays and both message arrays run in parallel: position i is the same index
    // everywhere. A new index needs an entry at the same position in each of them.
    static constexpr int slots[index_row_count] = {capslot::cp, capslot::cpl, capslot::cpu, capslot::cpk, capslot::cpm};
    static constexpr int lower[index_row_count] = {capslot::cplcl, capslot::cpllcl, capslot::cpulcl, capslot::cpklcl, capslot::cpmlcl};
    static constexpr int upper[index_row_count] = {capslot::cpucl, capslot::cplucl, capslot::cpuucl, capslot::cpkucl, capslot::cpmucl};
    for (int i = 0; i < index_row_count; ++i) {
        t->index_slots[i] = slots[i];
        t->index_lower_slots[i] = lower[i];
        t->index_upper_slots[i] = upper[i];
    }

    void* d = table_define(context->output_manager, text("Indices"), qdsmsg(msg::capability::capability_indices), index_row_count);
    index_columns(d, cells, t->index_label_width);
    const int type = capability->confidence_limit_type;
    // An alpha of 0.05 gives a level of 95.
    const double level = level_of(capability->index_alpha);
    const char* first_limit = nullptr;
    const char* last_limit = nullptr;
    if (type == 1 || type == 2) {
        // Only a two-sided column carries the level in its own header. A one-sided column has a
        // plain header and shows the level in the spanner above it.
        TextHandle label = type == 1 ? qdsmsgs(msg::capability::lower_level_cl, level) : qdsmsg(msg::capability::lower_cl_no_level);
        table_column(
            d, {.name = text("LCLIndex"), .label = label, .cell = &cells.ValueCell[1], .width = index_width, .precision = index_precision});
        first_limit = last_limit = "LCLIndex";
    }
    if (type == 1 || type == 3) {
        TextHandle label = type == 1 ? qdsmsgs(msg::capability::upper_level_cl, level) : qdsmsg(msg::capability::upper_cl_no_level);
        table_column(
            d, {.name = text("UCLIndex"), .label = label, .cell = &cells.ValueCell[2], .width = index_width, .precision = index_precision});
        // Together the two branches give the range of the spanner: type 1 runs from LCLIndex to
        // UCLIndex, type 2 covers LCLIndex alone and type 3 covers UCLIndex alone.
        if (first_limit == nullptr) first_limit = "UCLIndex";
        last_limit = "UCLIndex";
    }
    // For other types no limit column was defined, so there is nothing to span. captab still loads
    // the limit cells, but no column of this table is bound to them.
    if (first_limit != nullptr) {
        const SpannerPair pairs[] = {
            {"ConfLevel", qdsmsgs(msg::capability::level_percent, level)},
            {"StartLimit", text(first_limit)},
            {"EndLimit", text(last_limit)},
            {"SpanInterval",
             qdsmsgs(msg::either(type == 1, msg::capability::confidence_limits,
                                 msg::either(type == 2, msg::capability::lower_confidence_limit, msg::capability::upper_confidence_limit)),
                     level)}};
        table_spanner(d, pairs);
    }
    table_end_columns(d);
    t->indices = d;
}

void CapNPIndx(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    CapabilityTables* t = tables_of(capability);
    static constexpr int slots[index_row_count] = {capslot::npcp, capslot::npcpl, capslot::npcpu, capslot::npcpk, capslot::npcpm};
    // Only the slots are set here. The rows are the same five indices as in CapIndx and borrow its
    // labels when the table is filled.
    for (int i = 0; i < index_row_count; ++i) t->nonpar_slots[i] = slots[i];
    void* d = table_define(context->output_manager, text("NonparIndices"), qdsmsg(msg::capability::nonparametric_capability_indices),
                           index_row_count);
    // index_label_width would still be 0 from the zero-filled block if CapIndx had not run before.
    index_columns(d, cells_of(capability), t->index_label_width);
    table_end_columns(d);
    t->nonpar_indices = d;
}

void CapSpIndx(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    CapabilityTables* t = tables_of(capability);
    // The position in this list selects the slot below and also drives the switch on i. Inserting
    // or moving an entry means changing the slots and the case numbers with it.
    static constexpr Label messages[special_row_count] = {msg::capability::k_index,
                                                          msg::capability::cpm_boyles,
                                                          msg::capability::cjkp,
                                                          msg::capability::cpm_a,
                                                          msg::capability::cp_5_15_sigma,
                                                          msg::capability::cpk_5_15_sigma,
                                                          msg::capability::cpmk,
                                                          msg::capability::cs_wright,
                                                          msg::capability::cpk_yield_based,
                                                          msg::capability::cpp,
                                                          msg::capability::cpp_asymmetric,
                                                          msg::capability::inverse_cpm_squared,
                                                          msg::capability::cp_target_adjusted,
                                                          msg::capability::cp_balance_about_mean,
                                                          msg::capability::cpk_weighted_variance,
                                                          msg::capability::cpm_balance_about_target,
                                                          msg::capability::cp_mean_absolute_deviation,
                                                          msg::capability::cp_u_v_u,
                                                          msg::capability::cp_1_v_v};
    static constexpr int slots[special_row_count] = {capslot::k,      capslot::cpm_plus, capslot::cjkp,         capslot::cpm_a,
                                                     capslot::cp_515, capslot::cpk_2575, capslot::cpmk,         capslot::wright_cs,
                                                     capslot::s102,   capslot::cpp,      capslot::s104,         capslot::s105,
                                                     capslot::s106,   capslot::s107,     capslot::weighted_cpk, capslot::s109,
                                                     capslot::s110,   capslot::vannman,  capslot::vannman_1v};
    int width = 0;
    for (int i = 0; i < special_row_count; ++i) {
        Label message = messages[i];
        TextHandle label = nullptr;
        // The numbered cases are labels with parameters: 3 shows cpma, 7 the gamma of the Wright
        // index, 17 both cpu and cpv, and 18 cpv alone. The other labels are fixed texts.
        switch (i) {
        case 3: label = qdsmsgs(message, capability->cpma); break;
        case 7:
            // A gamma of exactly 1 keeps the plain label. For other values message itself is
            // replaced, not just the label, so that the width below is measured on the text in
            // use.
            if (capability->csgamma != 1.0) message = msg::capability::cs_wright_gamma, label = qdsmsgs(message, capability->csgamma);
            else label = qdsmsg(message);
            break;
        case 17: label = qdsmsgs(message, capability->cpu, capability->cpv); break;
        case 18: label = qdsmsgs(message, capability->cpv); break;
        default: label = qdsmsg(message); break;
        }
        t->special_labels[i] = label;
        t->special_slots[i] = slots[i];
        // The width is gathered inside the loop, not by longest_message(), because the message of
        // row 7 is known only after the switch. It is the length of the template, taken before the
        // parameters are put in.
        width = max(width, message_length(message));
    }
    t->special_label_width = width;
    void* d = table_define(context->output_manager, text("SpecialIndices"), qdsmsg(msg::capability::special_capability_indices),
                           special_row_count);
    index_columns(d, cells_of(capability), width);
    table_end_columns(d);
    t->special_indices = d;
}

void CapPrbEx(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    CapabilityTables* t = tables_of(capability);
    TableRowCells& cells = cells_of(capability);
    // Entry 0 is the row below LSL and entry 1 the row above USL. captab uses the same numbers for
    // its computed flags and for the row of the proportion block.
    t->probex_labels[0] = qdsmsg(msg::capability::below_lsl);
    t->probex_labels[1] = qdsmsg(msg::capability::above_usl);
    const int g = capability->ciprobex_type;
    const double level = level_of(capability->ciprobex_alpha);
    // The same coding of the type as in probability_row(): 1 both limits, 2 lower only, 3 upper
    // only. The columns defined here therefore match the limits computed there.
    const bool lower = g == 1 || g == 2, upper = g == 1 || g == 3;

    void* d =
        table_define(context->output_manager, text("CIProbExSpecs"), qdsmsg(msg::capability::proportions_outside_specification_limits));
    table_column(d, {.type = column_type_text,
                     .name = text("Prob"),
                     .label = qdsmsg(msg::capability::proportion_1001),
                     .cell = &cells.LabelCell1,
                     .width = max(message_length(msg::capability::below_lsl), message_length(msg::capability::above_usl))});
    // the normal-theory group, then the distribution-free group, each estimate then limits
    struct Group {
        const char* estimate;
        const char* lower;
        const char* upper;
        Label estimate_label, lower_label_two, upper_label_two, lower_label_one, upper_label_one;
        // First of three consecutive value cells: estimate, lower limit, upper limit. The normal
        // group takes cells 0 to 2 and the distribution-free group 3 to 5, whether or not both
        // limit columns exist.
        int first_cell;
    };
    const Group groups[2] = {
        {"EstNormal", "LCLNormal", "UCLNormal", msg::capability::estimate, msg::capability::normal_lower_cl_two_sided,
         msg::capability::normal_upper_cl_two_sided, msg::capability::normal_lower_cl_one_sided, msg::capability::normal_upper_cl_one_sided,
         0},
        {"EstDF", "LCLDistFree", "UCLDistFree", msg::capability::distribution_free_estimate,
         msg::capability::distribution_free_lower_cl_two_sided, msg::capability::distribution_free_upper_cl_two_sided,
         msg::capability::distribution_free_lower_cl_one_sided, msg::capability::distribution_free_upper_cl_one_sided, 3}};
    // Name of the last column defined in each group, where its spanners end. It starts as the
    // estimate and moves on with each limit column added.
    const char* last_column[2] = {};
    for (int k = 0; k < 2; ++k) {
        const Group& group = groups[k];
        table_column(d, {.name = text(group.estimate), .label = qdsmsg(group.estimate_label), .cell = &cells.ValueCell[group.first_cell]});
        last_column[k] = group.estimate;
        if (lower) {
            // Both wordings receive the same level; the choice only tells the reader whether the
            // limit is one end of a two-sided interval or stands alone.
            TextHandle label = qdsmsgs(g == 1 ? group.lower_label_two : group.lower_label_one, level);
            table_column(d, {.name = text(group.lower), .label = label, .cell = &cells.ValueCell[group.first_cell + 1]});
            last_column[k] = group.lower;
        }
        if (upper) {
            TextHandle label = qdsmsgs(g == 1 ? group.upper_label_two : group.upper_label_one, level);
            table_column(d, {.name = text(group.upper), .label = label, .cell = &cells.ValueCell[group.first_cell + 2]});
            last_column[k] = group.upper;
        }
    }
    // Without limit columns each group is a single estimate, and no spanner is made.
    if (lower || upper) {
        TextHandle limits = qdsmsgs(msg::either(g == 1, msg::capability::proportion_confidence_limits,
                                                msg::either(g == 2, msg::capability::proportion_lower_confidence_limit,
                                                            msg::capability::proportion_upper_confidence_limit)),
                                    level);
        // The inner spanner covers only the limits, so it starts at the lower limit when there is
        // one and otherwise at the upper.
        const char* first_normal = lower ? "LCLNormal" : "UCLNormal";
        const char* first_df = lower ? "LCLDistFree" : "UCLDistFree";
        // Two nested spans are described: the group from its estimate to its last column, and the
        // limits inside it. For type 3 these are EstNormal to UCLNormal, and UCLNormal alone.
        const SpannerPair normal[] = {
            {"StartNormal", text("EstNormal")}, {"EndNormal", text(last_column[0])}, {"SpanNormal", qdsmsg(msg::capability::normal)},
            {"startlimn", text(first_normal)},  {"endlimn", text(last_column[0])},   {"limitsnormal", limits}};
        table_spanner(d, normal);
        const SpannerPair df[] = {
            {"StartDF", text("EstDF")},     {"EndDF", text(last_column[1])},    {"SpanDF", qdsmsg(msg::capability::distribution_free)},
            {"startlimdf", text(first_df)}, {"endlimdf", text(last_column[1])}, {"limitsdf", limits}};
        table_spanner(d, df);
    }
    table_end_columns(d);
    t->probex_specs = d;
}

void capxqds(CapabilityContext* capability)
{
    // Returning here leaves the definitions unmade; captab makes the same test and prints nothing.
    if (!limits_given(capability)) return;
    CapSpec(capability);
    // Must come before CapNPIndx, which takes over the label width, and before any filling, which
    // takes the row labels of both index tables from here.
    CapIndx(capability);
    if (capability->npmethod == 1) CapNPIndx(capability);
    if (capability->specialindices) CapSpIndx(capability);
    if (capability->ciprobex) CapPrbEx(capability);
}

// ---------------------------------------------------------------------------------------
// filling
// ---------------------------------------------------------------------------------------

int captab(ProcedureContext* context, CapabilityResults* results)
{
    CapabilityContext* capability = context->capability;
    CapabilityTables* t = capability ? capability->tables : nullptr;
    // Having no limits or no definitions is not an error: the cell simply has no capability
    // tables, and the result is 0 as after a full run.
    if (capability == nullptr || !limits_given(capability) || t == nullptr || t->specifications == nullptr) return 0;
    TableRowCells& cells = *context->row_cells;
    const double* v = results->statistics;
    void* manager = context->output_manager;

    TextHandle name = qdstxt(context->current_name.text, context->current_name.length);
    // A variable without a label is shown under its name, so varlabel always has a text.
    TextHandle label = context->current_label.length > 0 ? qdstxt(context->current_label.text, context->current_label.length) : name;
    // Each table below goes through the same sequence: publish, set the cells and emit for each
    // row, end the rows, then finish with the handle that publish returned.
    auto publish = [&](void* definition, const char* path, TextHandle level) {
        const TableDynamic dynamics[] = {dynamic_text("varname", name), dynamic_text("varlabel", label), dynamic_text("ConfLevel", level)};
        // ConfLevel stands last in the array so that it can be dropped by shortening the count;
        // tables without confidence limits pass a null level.
        const std::size_t count = level != nullptr ? 3 : 2;
        return table_publish(manager, definition, path, std::span<const TableDynamic>(dynamics, count),
                             contents_label(context, definition));
    };
    auto or_blank = [](double x) { return is_missing(x) ? blank_cell() : x; };

    // Specifications: always the three rows
    {
        void* published =
            publish(t->specifications, template_path(context->procedure_kind, "vq.capab.Specifications", "base.univariate.Specifications"),
                    nullptr);
        for (int i = 0; i < 3; ++i) {
            cells.LabelCell1 = t->spec_labels[i];
            cells.LabelCell2 = t->percent_labels[i];
            // Rows are never skipped in this table, so a limit that was not given appears as an
            // empty cell next to its label.
            cells.ValueCell[0] = or_blank(value_at(v, t->spec_slots[i]));
            cells.ValueCell[1] = or_blank(value_at(v, t->percent_slots[i]));
            table_emit_row(t->specifications);
        }
        table_end_rows(t->specifications);
        table_finish(manager, published);
    }

    // SpecProbs: a row for each percentage the cell computed
    if (capability->ciprobex && t->probex_specs && results->ciprobex) {
        TextHandle level = qdsmsgs(msg::capability::level_percent, level_of(capability->ciprobex_alpha));
        void* published =
            publish(t->probex_specs, template_path(context->procedure_kind, "vq.capab.SpecProbs", "base.univariate.SpecProbs"), level);
        // The order follows the cells assigned in CapPrbEx: normal estimate, lower and upper, then
        // the observed proportion with its distribution-free limits. Changing one order without
        // the other would put values under the wrong headers.
        static constexpr int pairs[6] = {probpair::normal_estimate, probpair::normal_lower, probpair::normal_upper,
                                         probpair::observed,        probpair::df_lower,     probpair::df_upper};
        // percentages() sets these flags when it has counted that side, so a side that was not
        // evaluated gets no row at all.
        const bool computed[2] = {capability->percent_below_computed != 0, capability->percent_above_computed != 0};
        for (int row = 0; row < 2; ++row) {
            if (!computed[row]) continue;
            cells.LabelCell1 = t->probex_labels[row];
            // All six cells are loaded whatever the type; those of a limit that was not requested
            // have no column. Missing proportions are passed on as they are, without the blank
            // used in Specifications.
            for (int k = 0; k < 6; ++k) cells.ValueCell[k] = results->ciprobex[probability_index(pairs[k], row)];
            table_emit_row(t->probex_specs);
        }
        table_end_rows(t->probex_specs);
        table_finish(manager, published);
    }

    // Indices: the rows whose index exists
    {
        TextHandle level = qdsmsgs(msg::capability::level_percent, level_of(capability->index_alpha));
        void* published = publish(t->indices, template_path(context->procedure_kind, "vq.capab.Indices", "base.univariate.Indices"), level);
        for (int i = 0; i < index_row_count; ++i) {
            const double index = value_at(v, t->index_slots[i]);
            // With only an upper limit, for example, an index whose slot is missing takes no row.
            // If all five are missing the table is still published, and the text below it gives
            // the reason where one is known.
            if (is_missing(index)) continue;
            cells.LabelCell1 = t->index_labels[i];
            cells.ValueCell[0] = index;
            cells.ValueCell[1] = value_at(v, t->index_lower_slots[i]);
            cells.ValueCell[2] = value_at(v, t->index_upper_slots[i]);
            table_emit_row(t->indices);
        }
        table_end_rows(t->indices);
        // a table without rows says why under it
        const int reason = indices_missing_reason(v);
        // The two footnotes exclude each other: a cell with a reason shows that, and only a cell
        // without one can show the normality footnote.
        table_finish(manager, published,
                     reason < 0 ? normality_footnote(context, v) : qdsmsg(msg::after(msg::capab::indices_not_computed_values, reason)));
        indices_missing_note(context, reason);
    }

    // NonparIndices: only the interpolated-quantile method prints them
    if (capability->npmethod == 1 && t->nonpar_indices) {
        void* published = publish(
            t->nonpar_indices, template_path(context->procedure_kind, "vq.capab.NonparIndices", "base.univariate.NonparIndices"), nullptr);
        for (int i = 0; i < index_row_count; ++i) {
            const double index = value_at(v, t->nonpar_slots[i]);
            if (is_missing(index)) continue;
            // The labels come from CapIndx, so PINDICES changes the names in this table as well.
            cells.LabelCell1 = t->index_labels[i];
            cells.ValueCell[0] = index;
            table_emit_row(t->nonpar_indices);
        }
        table_end_rows(t->nonpar_indices);
        // p is the total tail probability, half of it on each side. With p = 0.0027 the footnote
        // names the percentiles 50 * 0.0027 = 0.135 and (1 - 0.00135) * 100 = 99.865.
        const double p = v[capslot::tail_p];
        table_finish(manager, published,
                     qdsmsgs(msg::capability::nonparametric_indices_use_percentiles, 50.0 * p, (1.0 - p / 2.0) * 100.0));
    }

    // SplIndices
    if (capability->specialindices && t->special_indices) {
        void* published = publish(t->special_indices,
                                  template_path(context->procedure_kind, "vq.capab.SplIndices", "base.univariate.SplIndices"), nullptr);
        for (int i = 0; i < special_row_count; ++i) {
            const double index = value_at(v, t->special_slots[i]);
            // A special index that is missing for this cell is left out, so the number of rows can
            // differ from cell to cell.
            if (is_missing(index)) continue;
            cells.LabelCell1 = t->special_labels[i];
            cells.ValueCell[0] = index;
            table_emit_row(t->special_indices);
        }
        table_end_rows(t->special_indices);
        table_finish(manager, published);
    }
    return 0;
}

}  // namespace qel
