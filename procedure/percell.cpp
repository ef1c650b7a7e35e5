// Per-cell computation of the current analysis variable: the statistics of every cell of
// every CLASS grouping, the cell's part of the OUTPUT row, and the summary statistics the
// plots and insets read back; and the capability inset values.
#include "procedure/percell.h"
#include "host/machine.h"

#include <cmath>
#include <cstring>

#include "capability/capability.h"
#include "common/connection.h"
#include "common/textnum.h"
#include "output/output.h"
#include "procedure/outputs.h"
#include "records/cells.h"
#include "records/outcall.h"
#include "records/outvars.h"
#include "records/plots.h"
#include "records/statrecord.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

const std::int16_t statnum[89] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0-15: not capability codes
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 16-31
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 32-47
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 48-63
    45, 46, 47, 48, 49, 50, 51, 52,                                  // CPL CPK CP CPU PCTGTR PCTLSS K CPM
    59, 60, 61, 82, 50, 49, 82,                                      // LSL USL TARGET PCTBET LSLPCT USLPCT BETWEENPCT
    62, 63, 64, 65, 66, 67, 68, 69, 70, 71,                          // CPKLCL ... CPUUCL
};

namespace {

constexpr int first_statistic_slot = slot::output::n;
constexpr int last_statistic_slot = slot::output::cpuucl;
constexpr int pctlpts_slot = slot::output::pctlpts;
constexpr int pctlpre_slot = slot::output::pctlpre;

int names_given(const OptionSlot& slot) { return slot.given == option_list ? slot.count : 0; }

// The statistics record of the step, set up on first use when the set-up has not made it.
StatisticsRecord* statistics_record(ProcedureContext* context) { return context->statistics ? context->statistics : unizset(context); }

// The five blocks of the record that reach the OUTPUT data sets start as missing, so a
// statistic a cell does not compute is never taken from the cell before.
void prefill(StatisticsRecord* s)
{
    MomentsBlock& m = s->moments;
    for (double* x : {&m.n, &m.mean, &m.standard_deviation, &m.skewness, &m.uss, &m.cv, &m.sum_weights, &m.sum, &m.variance, &m.kurtosis,
                      &m.css, &m.std_error_mean, &m.nmiss, &m.nobs})
        *x = missing_value;
    vzfdl(missing_value, s->quantiles, 14);
    vzfdl(missing_value, s->robust_scale + 1, 9);
    LocationTests& t = s->location_tests;
    for (double* x : {&t.t, &t.m, &t.s, &t.p_t, &t.p_m, &t.p_s}) *x = missing_value;
    s->normality.leading_statistic = missing_value;
    s->normality.leading_p = missing_value;
}

// The cell's summary statistics for the plots and insets, in the order they read them.
void save_statistics(const StatisticsRecord* s, VariableWorkRecord* record)
{
    const MomentsBlock& m = s->moments;
    const double* q = s->quantiles;
    const double saved[5] = {m.mean, m.standard_deviation, q[quantile_min], q[quantile_max], q[quantile_qrange]};
    std::memcpy(record->saved_statistics, saved, sizeof saved);
    if (record->result_block == nullptr) return;
    const double* r = s->robust_scale;
    const LocationTests& t = s->location_tests;
    const double block[33] = {
        m.cv,
        m.std_error_mean,
        m.variance,
        m.skewness,
        m.kurtosis,
        q[quantile_median],
        q[quantile_range],
        q[quantile_mode],
        q[quantile_p1],
        q[quantile_p5],
        q[quantile_p10],
        q[quantile_p90],
        q[quantile_p95],
        q[quantile_p99],
        q[quantile_q1],
        q[quantile_q3],
        t.s,
        t.t,
        t.p_t,
        t.p_s,
        r[1],
        r[2],
        r[3],
        r[4],
        r[5],
        r[6],
        r[7],
        r[8],
        r[9],
        t.m,
        t.p_m,
        s->normality.leading_statistic,
        s->normality.leading_p,
    };
    std::memcpy(record->result_block->statistics, block, sizeof block);
}

// The cell's values of one OUTPUT statement after another, in the row: each statistic
// slot owns min(names, analysis variables) doubles, then the PCTLPTS= runs.
void place_output_row(ProcedureContext* context, const double* results, const double* percentiles, int percentile_count, int variable,
                      double* row, int row_length)
{
    const int nv = context->variable_count;
    int offset = 0;
    int percentile_offset = 0;
    auto put = [&](int at, double value) {
        if (at >= 0 && at < row_length) row[at] = value;
    };
    for (StatementNode* s = context->statements; s; s = s->next) {
        if (std::strncmp(s->keyword, "OUTPUT  ", 8) != 0) continue;
        for (int slot = first_statistic_slot; slot <= last_statistic_slot && slot < s->option_count; ++slot) {
            const int owned = min(names_given(s->options[slot]), nv);
            if (variable < owned) put(offset + variable, results[slot - first_statistic_slot]);
            offset += owned;
        }
        const int points = pctlpts_slot < s->option_count ? names_given(s->options[pctlpts_slot]) : 0;
        const int runs = pctlpre_slot < s->option_count ? min(names_given(s->options[pctlpre_slot]), nv) : 0;
        if (points > 0 && variable < runs)
            for (int j = 0; j < points; ++j)
                put(offset + variable * points + j,
                    percentiles && percentile_offset + j < percentile_count ? percentiles[percentile_offset + j] : missing_value);
        offset += runs * points;
        percentile_offset += points;
    }
}

// The OUTTABLE= observation of the current variable and cell: every variable is bound to
// the step's buffers (the capability vector copy among them), so one observation takes them.
void write_outtable(ProcedureContext* context)
{
    ValuePutter* putter = context->outtable_putter;
    if (putter == nullptr || putter->data_set == nullptr) return;
    write_observation(putter);
}

// The section of one CLASS value (first grouping, full pass only); null when none.
void* open_cell_section(ProcedureContext* context, ClassDescriptor* d, ClassCell* cell, int level)
{
    vzmp(cell->text, cell->text_length, d->cell_value_buffer, d->cell_value_length);
    int length = wzstrip(d->cell_value_buffer, min(cell->text_length, d->cell_value_length));
    bool empty = d->types[level] == variable_character && (length == 0 || d->cell_value_buffer[0] == ' ');
    if (empty) length = 0;
    const VariableNameRecord& name = d->names[level];
    MessageText variable{name.text, name.length};
    SectionSpec spec;
    spec.name = qdstxt(d->cell_value_buffer, length);
    spec.kind = qdstxt(name.text, name.length);
    spec.label = empty ? qdsmsgs(msg::univariate::by_value_empty, variable)
                       : qdsmsgs(msg::univariate::by_value, variable, MessageText{d->cell_value_buffer, length});
    spec.in_contents = true;
    return section_open(context->output_manager, spec);
}

}  // namespace

int capprt(ProcedureContext* context, StatisticsRecord* s, CapabilityResults* results)
{
    if (context->univariate_tables == nullptr) return 0;  // the tables were not defined
    unihdr(context, current_variable(context));
    report_block_new(context->output_manager);
    xppage(0);
    constexpr double tiny = 1e5 * unit_roundoff;
    const double n = s->moments.n;
    const double nmiss = s->moments.nmiss;
    if (std::fabs(n) < tiny && std::fabs(nmiss) < tiny) return 0;  // the cell has no data
    // the statistics and then the capability tables of the values, then the missing values
    // and the frequencies
    if (n > 0.0) {
        zunitab(context, s);
        captab(context, results);
    }
    if (nmiss > 0.0) zunimis(context, s->missing_list, nmiss, s->moments.observation_count);
    if (context->frequency_tables && s->distinct >= 1) zunifrq(context, s->first_node, context->weight_given ? s->moments.sum_weights : n);
    heading_lines_drop(context->output_manager, 1, false);
    return 0;
}

int capcomp(ProcedureContext* context, ClassDescriptor* descriptor, ClassCell* cell, GroupRead read, int position)
{
    CapabilityContext* capability = context->capability;
    StatisticsRecord* statistics = statistics_record(context);
    const bool main = descriptor == &context->class_descriptors[0];
    VariableWorkRecord* record = nullptr;
    if (cell && cell->records) record = &cell->records[position];
    else if (context->global_records) record = &context->global_records[position];
    CapabilityResults* results = record && record->result_block ? record->result_block->capability : nullptr;
    int last = 0;
    if (statistics) prefill(statistics);

    if (read == GroupRead::complete && statistics && record) {
        unistat(context, record, statistics, position);
        last = capstat(context, cell, record, statistics, position);
        if (!context->noprint && main && results) last = capprt(context, statistics, results);
        if (context->statistics_spool) last = unioutp(context, statistics);
    } else {
        if (statistics && statistics->pctlpts_values) vzfdl(missing_value, statistics->pctlpts_values, statistics->pctlpts_count);
        if (context->statistics_spool && read != GroupRead::empty && statistics) last = unioutp(context, statistics);
    }

    if (context->output_statement_count > 0 || context->outtable_given) {
        // a variable without statistics keeps missing values in its output
        if (read == GroupRead::complete && results) std::memcpy(capability->results, results->statistics, sizeof capability->results);
        else vzfdl(missing_value, capability->results, capability_statistic_count);
    }
    if (context->output_statement_count > 0) {
        double* row = cell ? cell->output_values : context->output_row;
        int row_length = cell ? context->output_value_count : context->output_row_length;
        if (row && row_length > 0)
            place_output_row(context, capability->results, statistics ? statistics->pctlpts_values : nullptr,
                             statistics ? statistics->pctlpts_count : 0, position, row, row_length);
    }
    if (context->outtable_given && read == GroupRead::complete) write_outtable(context);
    return last;
}

int capclass(ProcedureContext* context, GroupRead read)
{
    const int v = context->pass_first + context->current_position;
    StatisticsRecord* statistics = statistics_record(context);
    if (read == GroupRead::narrowed) {
        // the reader gave up for want of storage: name the shortage once (not for each cell
        // or each variable given up), so the step's outputs, which lack the variable's
        // statistics, are not saved as complete
        const VariableNameRecord& name = context->variable_names[v];
        if (!context->read_shortage_said) xmemmsg(static_cast<std::size_t>(context->node_block_size));
        context->read_shortage_said = 1;
        xpmlog(msg::univariate::not_enough_memory_read, MessageText{name.text, name.length});
        raise_return_code(context, return_code::no_usable_data);
    }
    auto save = [&](VariableWorkRecord* records) {
        if (records && statistics) save_statistics(statistics, &records[v]);
    };
    for (int k = 0; k < context->class_descriptor_count; ++k) {
        ClassDescriptor* d = &context->class_descriptors[k];
        if (d->unused) continue;
        const bool first = k == 0;
        if (d->variable_count == 0) {
            d->cell_value_length = 16;
            ClassCell* cell = first ? nullptr : d->first_cell;
            capcomp(context, d, cell, read, v);
            if (cell) save(cell->records);
            else save(context->global_records ? context->global_records : (d->first_cell ? d->first_cell->records : nullptr));
            continue;
        }
        int length = max(16, d->formatted_lengths[0]);
        if (d->variable_count == 2) length = max(length, d->formatted_lengths[1]);
        auto* buffer = static_cast<char*>(vmalcp_handler(context->by_pool, static_cast<std::size_t>(length), module_request | pool_bit_4));
        if (buffer == nullptr) {
            xmemmsg(static_cast<std::size_t>(length));
            return return_code::memory_shortage;
        }
        d->cell_value_buffer = buffer;
        d->cell_value_length = length;
        const bool sections = first && read == GroupRead::complete;
        for (ClassCell* cell = d->first_cell; cell; cell = static_cast<ClassCell*>(cell->links.left)) {
            make_level_current(d, cell, 0);
            void* section = sections ? open_cell_section(context, d, cell, 0) : nullptr;
            if (d->variable_count == 1) {
                capcomp(context, d, cell, read, v);
                save(cell->records);
            } else {
                for (ClassCell* second = cell->second_level; second; second = static_cast<ClassCell*>(second->links.left)) {
                    make_level_current(d, second, 1);
                    void* inner = sections ? open_cell_section(context, d, second, 1) : nullptr;
                    capcomp(context, d, second, read, v);
                    save(second->records);
                    if (inner) section_close(inner);
                }
            }
            if (section) section_close(section);
        }
    }
    return 0;
}

int capitst(ProcedureContext* context, CellBlock* block, VariableWorkRecord* record, int code, double* value)
{
    static constexpr const char* keywords[25] = {
        "CPL",   "CPK",    "CP",     "CPU",    "PCTGTR", "PCTLSS",     "K",      "CPM",    "LSL",
        "USL",   "TARGET", "PCTBET", "LSLPCT", "USLPCT", "BETWEENPCT", "CPKLCL", "CPKUCL", "CPLCL",
        "CPUCL", "CPMLCL", "CPMUCL", "CPLLCL", "CPLUCL", "CPULCL",     "CPUUCL",
    };
    if (code < 64 || code > 88) {
        *value = missing_value;
        return 1;
    }
    const int index = statnum[code];
    const CapabilityResults* results = record && record->result_block ? record->result_block->capability : nullptr;
    *value = results && index >= 0 ? results->statistics[index] : missing_value;

    const bool lsl = block && block->lsl_given, usl = block && block->usl_given, target = block && block->target_given;
    // which limits the cell has: 0 all three ... 7 none
    static constexpr int present_code[8] = {7, 6, 5, 3, 4, 2, 1, 0};  // by (lsl, usl, target) bits
    const int k = present_code[(lsl ? 1 : 0) | (usl ? 2 : 0) | (target ? 4 : 0)];
    const PlotRequest* request = context->current_request;
    const PlotKind kind = request ? request->kind : plot_histogram;

    if (code <= 75 && kind == plot_pp) {
        char keyword[8];
        vzmp(keywords[code - 64], static_cast<int>(std::strlen(keywords[code - 64])), keyword, 8);
        xpmlog(msg::capab::inset_keyword_not_available, MessageText{keyword, 8});
        return 1;
    }
    if (code >= 79) return 0;
    if (code >= 76 && kind != plot_histogram) {
        xpmlog(msg::after(msg::capab::inset_keyword_lslpct_available, code - 76));  // LSLPCT, USLPCT, BETWEENPCT
        xpmlog(msg::capab::inset_entry_not_drawn);
        return 1;
    }
    bool available = false;
    switch (code) {
    case 64:
    case 69:
    case 72:
    case 76: available = lsl; break;  // CPL, PCTLSS, LSL, LSLPCT
    case 67:
    case 68:
    case 73:
    case 77: available = usl; break;         // CPU, PCTGTR, USL, USLPCT
    case 74: available = target; break;      // TARGET
    case 65: available = lsl || usl; break;  // CPK
    case 66:
    case 70:
    case 75:
    case 78: available = lsl && usl; break;              // CP, K, PCTBET, BETWEENPCT
    case 71: available = target && (lsl || usl); break;  // CPM
    default: break;
    }
    if (available) return 0;
    // once per plot statement kind and variable for each set of limits
    std::uint8_t& written = context->inset_message_flags[k];
    if (!written) {
        xpmlog(msg::after(msg::capab::usl_target_given_inset, k - 1));  // k from 1: some limit is missing
        written = 1;
    }
    return 1;
}

}  // namespace qel
