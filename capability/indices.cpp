// The capability vector of a cell: the copied statistics, CP, CPL, CPU, CPK and K with
// their confidence limits, and the quantile-based indices (interpolated order statistics
// or Harrell-Davis quantiles).
#include <cmath>
#include <cstring>

#include "capability/capability.h"
#include "capability/common.h"
#include "common/connection.h"
#include "common/textnum.h"
#include "numeric/beta.h"
#include "numeric/gamma.h"
#include "numeric/noncentral_t.h"
#include "numeric/normal.h"
#include "records/parse.h"
#include "records/statements.h"
#include "records/statrecord.h"
#include "capability_slots.h"

namespace qel {

namespace {

// The SPEC statement's option slot of the tail-probability override.
constexpr int spec_tail_probability_slot = 24;

bool usable_scale(double s) { return !is_missing(s) && s > 0.0; }

}  // namespace

// Does anything read the confidence limits of the indices (CP, CPL, CPU, CPK, CPM)? The
// printed tables, OUTPUT statements that name a confidence limit, INSET statements that
// show one, and, to be safe, any statement beyond the data, SPEC, OUTPUT, plot and INSET
// ones. The noncentral-t and chi-square quantiles are the slow part of a cell, so a step
// that uses none of them does not compute them (unless DEBUG=ALLSTATS asks for every
// statistic, so that the skip can be checked against it). Worked out once per step.
bool index_limits_used(CapabilityContext* capability)
{
    if (capability->index_limits_use != 0) return capability->index_limits_use == 2;
    const ProcedureContext* context = capability->procedure;
    bool used = context == nullptr || context->statements == nullptr || !context->noprint;
    // a plot draws the limits only through its insets
    static constexpr const char* quiet[] = {"VAR ",           "VARIABLE ", "VARIABLES ", "BY ",       "CLASS ",     "SPEC ",   "SPECS ",
                                            "FREQ ",          "WEIGHT ",   "ID ",        "OUTPUT ",   "HISTOGRAM ", "HIST ",   "CDFPLOT ",
                                            "CDF ",           "PPPLOT ",   "PP ",        "PROBPLOT ", "PROB ",      "QQPLOT ", "QQ ",
                                            "COMPHISTOGRAM ", "COMPHIST ", "INSET "};
    constexpr int first_limit_option = 67, last_limit_option = 76;   // OUTPUT CPKLCL= ... CPUUCL=
    constexpr double first_limit_inset = 79, last_limit_inset = 88;  // INSET CPKLCL ... CPUUCL
    for (const StatementNode* s = context ? context->statements : nullptr; s && !used; s = s->next) {
        if (s == context->statements) continue;  // the PROC statement
        bool known = false;
        for (const char* keyword : quiet) known = known || std::strncmp(s->keyword, keyword, std::strlen(keyword)) == 0;
        if (!known) used = true;
        if (std::strncmp(s->keyword, "OUTPUT ", 7) == 0)
            for (int slot = first_limit_option; slot <= last_limit_option && slot < s->option_count; ++slot)
                if (s->options[slot].given == option_list && s->options[slot].count > 0) used = true;
        // its entries: keyword codes, sub-codes of distribution sections (below 64) and
        // markers of labels, formats and DATA= (100 and up)
        if (std::strncmp(s->keyword, "INSET ", 6) == 0)
            for (int k = 0; k < list_count(s, slot::inset::entries); ++k)
                if (numbers(s, slot::inset::entries)[k] >= first_limit_inset && numbers(s, slot::inset::entries)[k] <= last_limit_inset)
                    used = true;
    }
    if (!used) {
        static constexpr const char* words[1] = {"ALLSTATS"};
        debug_words(words, &used, 1);
    }
    capability->index_limits_use = used ? 2 : 1;
    return used;
}

namespace {

// The limits of a one-limit index (CPL or CPU) into its own slots and CPK's.
void one_limit_bounds(CapabilityContext* capability, double* v, double index, int own_lower, int own_upper, bool also_cpk, const char* name)
{
    const double n = v[capslot::n];
    const double alpha = capability->index_alpha;
    if (!index_limits_used(capability)) return;
    auto put = [&](double q, int own, int cpk) {
        double limit = missing_value;
        if (index_limit_nct(index, n, q, &limit) != 0) {
            xpmlog(msg::capab::confidence_limit_could_not, name);
            return;
        }
        store_result(v, own, limit);
        if (also_cpk) store_result(v, cpk, limit);
    };
    switch (capability->confidence_limit_type) {
    case 1:
        put(1.0 - alpha / 2.0, own_lower, capslot::cpklcl);
        put(alpha / 2.0, own_upper, capslot::cpkucl);
        break;
    case 2: put(1.0 - alpha, own_lower, capslot::cpklcl); break;
    case 3: put(alpha, own_upper, capslot::cpkucl); break;
    default: break;
    }
}

// The k-th (0-based) order statistic of the list, each value repeated by its frequency;
// missing beyond the end.
double order_statistic(const ValueNode* list, int k)
{
    double seen = 0.0;
    for (const ValueNode* node = list; node; node = next_node(node)) {
        seen += static_cast<double>(value_count(node));
        if (static_cast<double>(k) < seen) return node->key.value;
    }
    return missing_value;
}

double interpolated_quantile(ProcedureContext* context, const ValueNode* list, double n, double p)
{
    int i = 0, j = 0;
    const double f = unifrac(context, &i, &j, n, p);
    const double lower = order_statistic(list, i), upper = order_statistic(list, j);
    if (is_missing(lower) || is_missing(upper)) return missing_value;
    return (1.0 - f) * lower + f * upper;
}

// The tail probability of the quantile-based indices: the SPEC statement may replace it.
double tail_probability(const CapabilityContext* capability)
{
    const StatementNode* spec = capability->spec_statement;
    if (spec && spec->options && spec_tail_probability_slot < spec->option_count) {
        const OptionSlot& slot = spec->options[spec_tail_probability_slot];
        if (slot.given == option_number && slot.number > 0.0 && slot.number < 1.0) return slot.number;
    }
    return default_tail_probability;
}

// NPCPM: the quantile-based CPM, its numerators taken from the sample median.
void npcpm(double* v, bool lsl, bool usl)
{
    const double s = v[capslot::std], var = v[capslot::variance], median = v[capslot::median];
    const double t = v[capslot::target];
    if (is_missing(t) || !usable_scale(s) || is_missing(var) || !(var > 0.0) || is_missing(median)) return;
    const double r = std::sqrt((median - t) * (median - t) / var + 1.0);
    const double lower = (t - v[capslot::lsl]) / (median - v[capslot::q_low]);
    const double upper = (v[capslot::usl] - t) / (v[capslot::q_high] - median);
    double value = missing_value;
    if (lsl && usl) value = (lower < upper ? lower : upper) / r;
    else if (lsl) value = lower / r;
    else if (usl) value = upper / r;
    store_result(v, capslot::npcpm, value);
}

}  // namespace

// ---- formulas on plain inputs ----

int index_limit_nct(double index, double n, double q, double* limit)
{
    *limit = missing_value;
    if (is_missing(index) || is_missing(n) || is_missing(q)) return 0;
    const double root_n = std::sqrt(n);
    double delta = 0.0;
    if (znct(3.0 * index * root_n, n - 1.0, q, &delta) != 0) return 1;
    const double value = delta / (3.0 * root_n);
    *limit = std::isfinite(value) ? value : missing_value;
    return 0;
}

int cp_limit_chisq(double cp, double n, double q, double* limit)
{
    *limit = missing_value;
    if (is_missing(cp) || is_missing(n)) return 0;
    double x = 0.0;
    if (zqc(q, n - 1.0, &x) != 0) return 1;
    const double value = cp * std::sqrt(x / (n - 1.0));
    *limit = std::isfinite(value) ? value : missing_value;
    return 0;
}

// Bissell's normal approximation, CPK -/+ z sqrt(1/(9n) + CPK^2/(2(n-1))): the half width
// taken with |CPK|, so that the lower limit stays the smaller one for a negative CPK.
void cpk_limits_bissell(double cpk, double n, double z, double* lower, double* upper)
{
    const double r = std::sqrt(1.0 / (9.0 * n * cpk * cpk) + 1.0 / (2.0 * (n - 1.0)));
    const double half = std::fabs(cpk) * z * r;
    const double lo = cpk - half, hi = cpk + half;
    *lower = std::isfinite(lo) ? lo : missing_value;
    *upper = std::isfinite(hi) ? hi : missing_value;
}

// ---- the procedure's routines ----

void capcpu(CapabilityContext* capability, double* v)
{
    const double s = v[capslot::std];
    if (!usable_scale(s)) return;
    const double cpu = minus_mean(capability, v, v[capslot::usl]) / (3.0 * s);
    store_result(v, capslot::cpu, cpu);
    store_result(v, capslot::cpk, cpu);
    if (is_missing(v[capslot::cpu])) return;
    one_limit_bounds(capability, v, cpu, capslot::cpulcl, capslot::cpuucl, true, "CPU");
}

void capcpl(CapabilityContext* capability, double* v)
{
    const double s = v[capslot::std];
    if (!usable_scale(s)) return;
    const double cpl = -minus_mean(capability, v, v[capslot::lsl]) / (3.0 * s);
    store_result(v, capslot::cpl, cpl);
    store_result(v, capslot::cpk, cpl);
    if (is_missing(v[capslot::cpl])) return;
    one_limit_bounds(capability, v, cpl, capslot::cpllcl, capslot::cplucl, true, "CPL");
}

void capcpx(CapabilityContext* capability, VariableWorkRecord* record, double* v)
{
    const double n = v[capslot::n], mean = v[capslot::mean], s = v[capslot::std];
    const double lsl = v[capslot::lsl], usl = v[capslot::usl];
    const double m = (usl + lsl) / 2.0, d = (usl - lsl) / 2.0;
    // the mean's distances to the limits, and |m - mean| as half their difference
    const double to_usl = minus_mean(capability, v, usl), from_lsl = -minus_mean(capability, v, lsl);
    const double off_centre = std::fabs(to_usl - from_lsl) / 2.0;
    store_result(v, capslot::k, 2.0 * off_centre / (usl - lsl));

    const bool special = capability->specialindices != 0;
    double p = missing_value;
    if (special && record && !is_missing(mean)) {
        double below = 0.0, spread = 0.0;
        for (const ValueNode* node = record->value_tree; node; node = next_node(node)) {
            const double f = static_cast<double>(value_count(node)), x = node->key.value;
            if (x <= mean) below += f;
            spread += f * std::fabs(x - m);
        }
        p = below / n;
        // a weighted-variance CPK: each side scaled by the share of the data on it
        const double upper_den = 3.0 * s * std::sqrt(2.0 * p), lower_den = 3.0 * s * std::sqrt(2.0 * (1.0 - p));
        if (upper_den > 0.0 && lower_den > 0.0) {
            const double a = to_usl / upper_den, b = from_lsl / lower_den;
            store_result(v, capslot::weighted_cpk, b < a ? b : a);
        }
        // sigma estimated by sqrt(pi/2) times the mean absolute deviation: a length, as the limits
        const double spread_den = 6.0 * 1.2533141373155003 * (spread / n);
        if (spread_den > 0.0) store_result(v, capslot::s110, (usl - lsl) / spread_den);
    }

    if (!usable_scale(s)) return;
    const double cp = (usl - lsl) / (6.0 * s);
    const double cpl = from_lsl / (3.0 * s), cpu = to_usl / (3.0 * s);
    store_result(v, capslot::cp, cp);
    store_result(v, capslot::cpl, cpl);
    store_result(v, capslot::cpu, cpu);
    store_result(v, capslot::cpk, cpl < cpu ? cpl : cpu);
    store_result(v, capslot::cp_515, (usl - lsl) / (5.15 * s));
    store_result(v, capslot::cpk_2575, (d - off_centre) / (2.575 * s));
    if (special && !is_missing(p)) store_result(v, capslot::s107, cp / std::sqrt(1.0 + std::fabs(1.0 - 2.0 * p)));

    const int type = capability->confidence_limit_type;
    if (type < 1 || type > 3) return;
    const double alpha = capability->index_alpha;
    // CP by the chi-square law
    if (!is_missing(v[capslot::cp]) && index_limits_used(capability)) {
        double limit = missing_value;
        if (type != 3) {
            if (cp_limit_chisq(cp, n, type == 1 ? alpha / 2.0 : alpha, &limit) != 0) xpmlog(msg::capab::lower_confidence_limit_cp);
            else store_result(v, capslot::cplcl, limit);
        }
        if (type != 2) {
            if (cp_limit_chisq(cp, n, type == 1 ? 1.0 - alpha / 2.0 : 1.0 - alpha, &limit) != 0)
                xpmlog(msg::capab::upper_confidence_limit_cp);
            else store_result(v, capslot::cpucl, limit);
        }
    }
    // CPL and CPU by the noncentral t (CPK's limits come from Bissell below)
    if (!is_missing(v[capslot::cpl])) one_limit_bounds(capability, v, cpl, capslot::cpllcl, capslot::cplucl, false, "CPL");
    if (!is_missing(v[capslot::cpu])) one_limit_bounds(capability, v, cpu, capslot::cpulcl, capslot::cpuucl, false, "CPU");
    const double cpk = v[capslot::cpk];
    if (!is_missing(cpk) && std::fabs(cpk) >= 1000.0 * capability_epsilon) {
        const double z = zprobit(type == 1 ? 1.0 - alpha / 2.0 : 1.0 - alpha);
        double lower = missing_value, upper = missing_value;
        cpk_limits_bissell(cpk, n, z, &lower, &upper);
        if (type != 3) store_result(v, capslot::cpklcl, lower);
        if (type != 2) store_result(v, capslot::cpkucl, upper);
    }
}

void capqnt1(CapabilityContext* capability, const ValueNode* list, double* out, double n, double a, double b)
{
    double previous = 0.0, complement = 0.0;
    if (zibeta(0.0, a, b, &previous, &complement) != 0) previous = 0.0;
    double estimate = 0.0, i = 0.0;
    bool failed = false;
    for (const ValueNode* node = list; node && !failed; node = next_node(node)) {
        for (std::int32_t unit = 0; unit < value_count(node); ++unit) {
            i += 1.0;
            double current = 0.0;
            if (zibeta(fmin(i / n, 1.0), a, b, &current, &complement) != 0) {
                failed = true;
                break;
            }
            estimate += (current - previous) * node->key.value;
            previous = current;
        }
    }
    if (failed || !std::isfinite(estimate)) {
        xpmlog(msg::capab::harrell_davis_quantile_estimate);
        xpmlog(msg::capab::quantile_based_capability_indices);
        capability->npmethod = 0;
        return;
    }
    *out = estimate;
}

void capncpu(CapabilityContext*, double* v)
{
    const double npcpu = (v[capslot::usl] - v[capslot::q_mid]) / (v[capslot::q_high] - v[capslot::q_mid]);
    store_result(v, capslot::npcpu, npcpu);
    v[capslot::npcpk] = v[capslot::npcpu];
}

void capncpl(CapabilityContext*, double* v)
{
    const double npcpl = (v[capslot::q_mid] - v[capslot::lsl]) / (v[capslot::q_mid] - v[capslot::q_low]);
    store_result(v, capslot::npcpl, npcpl);
    v[capslot::npcpk] = v[capslot::npcpl];
}

void capncpx(CapabilityContext*, double* v)
{
    const double lsl = v[capslot::lsl], usl = v[capslot::usl];
    const double lo = v[capslot::q_low], mid = v[capslot::q_mid], hi = v[capslot::q_high];
    store_result(v, capslot::npcp, (usl - lsl) / (hi - lo));
    store_result(v, capslot::npcpl, (mid - lsl) / (mid - lo));
    store_result(v, capslot::npcpu, (usl - mid) / (hi - mid));
    const double npcpl = v[capslot::npcpl], npcpu = v[capslot::npcpu];
    v[capslot::npcpk] = npcpl < npcpu ? npcpl : npcpu;
}

int capstat(ProcedureContext* context, ClassCell*, VariableWorkRecord* record, StatisticsRecord* statistics, int position)
{
    CapabilityResults* results = record && record->result_block ? record->result_block->capability : nullptr;
    if (results == nullptr || statistics == nullptr) return 0;
    CapabilityContext* capability = context->capability;
    double* v = results->statistics;

    // 1. everything missing but the limits and N
    const double lsl = v[capslot::lsl], usl = v[capslot::usl], target = v[capslot::target];
    const double n = record->n;
    vzfdl(missing_value, v, capability_statistic_count);
    v[capslot::lsl] = lsl;
    v[capslot::usl] = usl;
    v[capslot::target] = target;
    v[capslot::n] = n;

    // 2. the statistics
    const MomentsBlock& m = statistics->moments;
    const double moments[13] = {m.mean, m.standard_deviation, m.skewness, m.uss, m.cv, m.sum_weights, m.sum, m.variance, m.kurtosis,
                                m.css,  m.std_error_mean,     m.nmiss,    m.nobs};
    for (int k = 0; k < 13; ++k) v[1 + k] = moments[k];
    for (int k = 0; k < 14; ++k) v[14 + k] = statistics->quantiles[k];
    const LocationTests& t = statistics->location_tests;
    const double tests[6] = {t.t, t.m, t.s, t.p_t, t.p_m, t.p_s};
    for (int k = 0; k < 6; ++k) v[28 + k] = tests[k];
    for (int k = 0; k < 9; ++k) v[36 + k] = statistics->robust_scale[1 + k];
    v[79] = t.n;
    v[83] = t.count_above;
    v[capslot::header_copy] = results->nobs;

    // 3. the normality tests when something asks for them
    if (normality_wanted(context, position)) {
        const NormalityTests& nt = statistics->normality;
        v[34] = nt.leading_statistic;
        v[35] = nt.leading_p;
        const double normal[8] = {nt.w, nt.d, nt.w2, nt.a2, nt.p_w, nt.p_d, nt.p_w2, nt.p_a2};
        for (int k = 0; k < 8; ++k) v[84 + k] = normal[k];
        const char order[4] = {nt.qualifiers[1], nt.qualifiers[0], nt.qualifiers[2], nt.qualifiers[3]};
        for (int k = 0; k < 4; ++k) results->qualifiers[k] = order[k];
    }

    // 4. no indices for an empty cell
    if (n < capability_epsilon || capability == nullptr) return 0;

    // 5, 6. by the limits present
    capability->mean_residue = is_missing(m.mean) ? 0.0 : m.mean_residue;
    capability->percent_below_computed = 0;
    capability->percent_above_computed = 0;
    capability->percent_both_computed = 0;
    const bool has_lsl = !is_missing(lsl), has_usl = !is_missing(usl);
    double* probability = results->ciprobex;
    if (has_lsl && has_usl) {
        capcpx(capability, record, v);
        cappct2(capability, record, v, probability);
    } else if (has_lsl) {
        capcpl(capability, v);
        caplpct(capability, record, v, probability);
    } else if (has_usl) {
        capcpu(capability, v);
        capupct(capability, record, v, probability);
    }

    // 7. CPM and the special indices
    capability->target_present = is_missing(target) ? 0 : 1;
    if (capability->target_present && !is_missing(v[capslot::variance]) && !is_missing(v[capslot::mean]))
        capcpm(capability, record, has_lsl, has_usl, v);

    // 8, 9. the quantile-based indices
    v[capslot::tail_p] = default_tail_probability;
    const double s = v[capslot::std];
    if (capability->npmethod == 0 || !usable_scale(s) || (!has_lsl && !has_usl)) return 0;
    const double p = tail_probability(capability);
    v[capslot::tail_p] = p;
    const ValueNode* list = record->value_tree;
    switch (capability->npmethod) {
    case 1:
    case 3:
        if (has_lsl) v[capslot::q_low] = interpolated_quantile(context, list, n, p / 2.0);
        v[capslot::q_mid] = v[capslot::median];
        if (has_usl) v[capslot::q_high] = interpolated_quantile(context, list, n, 1.0 - p / 2.0);
        break;
    case 2:
    case 4:
        if (has_lsl) capqnt1(capability, list, &v[capslot::q_low], n, (n + 1.0) * p / 2.0, (n + 1.0) * (1.0 - p / 2.0));
        if (capability->npmethod != 0) capqnt1(capability, list, &v[capslot::q_mid], n, (n + 1.0) / 2.0, (n + 1.0) / 2.0);
        if (has_usl && capability->npmethod != 0)
            capqnt1(capability, list, &v[capslot::q_high], n, (n + 1.0) * (1.0 - p / 2.0), (n + 1.0) * p / 2.0);
        break;
    default: break;
    }
    if (has_lsl && has_usl) capncpx(capability, v);
    else if (has_lsl) capncpl(capability, v);
    else capncpu(capability, v);
    if (capability->target_present) npcpm(v, has_lsl, has_usl);
    return 0;
}

}  // namespace qel
