// The statistics core: every descriptive statistic of one analysis variable in one CLASS
// cell, in the order the later statistics need them, into the statistics record that the
// capability statistics, tables, insets and output rows read next.
#include <cmath>
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "host/machine.h"
#include "host/missing.h"
#include "numeric/gamma.h"
#include "numeric/moments.h"
#include "numeric/normality.h"
#include "numeric/quantiles.h"
#include "numeric/tdist.h"
#include "numeric/trimmed.h"
#include "records/plots.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

// Turns one work record into one statistics record, with unistat running the steps in a fixed
// order. The sums are taken again from the value list and become moments, and that step also
// supplies the first list node. The standard percentile call then supplies the last node and the
// distinct count, which the whiskers, robust scales, trimmed means and normality tests read, so it
// must run before them. A statistic that cannot be computed is mostly left at the missing value,
// while notes and memory shortages are logged and raised on the context.
constexpr double epsilon = unit_roundoff;
// Used in two ways: as the smallest N that counts as having data, and as the relative size below
// which a weighted sum is treated as rounding noise.
constexpr double no_data = 100000 * epsilon;
constexpr double whisker_tolerance = 1.053671212772351e-8;
// Ascending order matters: unistat copies the results into the quantile slots in reverse, and the
// count of nine is repeated in the request and in the limit arrays.
constexpr double standard_percents[9] = {0.01, 0.05, 0.10, 0.25, 0.50, 0.75, 0.90, 0.95, 0.99};

MessageText variable_name(const ProcedureContext* context, int position)
{
    // Without a name table the messages are still written, with a name of length 0.
    if (context->variable_names == nullptr) return MessageText{"", 0};
    const VariableNameRecord& name = context->variable_names[position];
    return MessageText{name.text, name.length};
}

// The host's value for a table cell shown empty: the special missing value "._".
double blank_cell() { return missing_of_code(1); }

void clear(double* values, int count) { vzfdl(missing_value, values, count); }

// The first value node not below `bound` walking forward, or not above it walking back.
double whisker_forward(const ValueNode* node, double bound)
{
    for (; node; node = next_node(node))
        if (bound <= node->key.value) return node->key.value;
    return missing_value;
}

double whisker_backward(const ValueNode* node, double bound)
{
    for (; node; node = previous_node(node))
        if (bound >= node->key.value) return node->key.value;
    return missing_value;
}

// Type 1 asks for lower limits only, type 2 for upper limits only and type 3 for both, in which
// case alpha is split between the tails: 0.05 becomes 0.025 and the t quantile is taken at 0.975.
// Slots 0, 1 and 2 hold the mean, the standard deviation and the variance.
void basic_limits(ProcedureContext* context, StatisticsRecord* s)
{
    const MomentsBlock& m = s->moments;
    const int type = context->cibasic_type;
    const double a = type == 3 ? context->cibasic_alpha / 2.0 : context->cibasic_alpha;
    s->basic_estimates[0] = m.mean;
    s->basic_estimates[1] = m.standard_deviation;
    s->basic_estimates[2] = m.variance;
    // Cleared first, so that a side not asked for, or one whose quantile fails, stays missing.
    clear(s->basic_lower, 3);
    clear(s->basic_upper, 3);
    const double n = m.n;
    double t = 0.0;
    if (zqt(1.0 - a, n - 1.0, &t) == 0 && n > 1.0 && !is_missing(m.standard_deviation) && !is_missing(m.std_error_mean) &&
        !is_missing(m.mean)) {
        if (type != 2) s->basic_lower[0] = m.mean - t * m.std_error_mean;
        if (type != 1) s->basic_upper[0] = m.mean + t * m.std_error_mean;
    }
    // sigma's limits are sqrt(CSS / chi-square quantile); with VARDEF=DF that is
    // sqrt((N - 1) / c) times the standard deviation, with another divisor the standard
    // deviation is not CSS / (N - 1) and the limits come from CSS itself
    const bool df = std::memcmp(s->vardef, "DF      ", 8) == 0;
    if (n > 1.0 && !is_missing(m.standard_deviation) && (df || !is_missing(m.css))) {
        // The larger chi-square quantile gives the lower limit because c is the divisor. With N =
        // 10 and two-sided 0.05, c is about 19.02 and 2.70, so under DF the limits are about 0.688
        // and 1.826 times the standard deviation.
        auto limit = [&](double c) { return df ? std::sqrt((n - 1.0) / c) * m.standard_deviation : std::sqrt(m.css / c); };
        double c = 0.0;
        if (type != 2 && zqc(1.0 - a, n - 1.0, &c) == 0 && c > 0.0) s->basic_lower[1] = limit(c);
        if (type != 1 && zqc(a, n - 1.0, &c) == 0 && c > 0.0) s->basic_upper[1] = limit(c);
    }
    // Squaring keeps the order of the limits because sigma's limits are never negative; a missing
    // limit must not be squared, so it is tested first.
    if (type != 2 && !is_missing(s->basic_lower[1])) s->basic_lower[2] = s->basic_lower[1] * s->basic_lower[1];
    if (type != 1 && !is_missing(s->basic_upper[1])) s->basic_upper[2] = s->basic_upper[1] * s->basic_upper[1];
}

// Does nothing unless a plot inset, the ROBUSTSCALE option or an output count covering this
// position wants the scales, since the work needs two temporary arrays sized by the distinct
// count.
void robust_scale(ProcedureContext* context, StatisticsRecord* s, int position)
{
    int flag = 0, qn_flag = 0;
    for (int r = 0; r < context->plot_request_count && context->plot_requests; ++r) {
        const PlotRequest* request = &context->plot_requests[r];
        if (plot_request_index(request, position) >= 0 && request->robust_inset) {
            flag = request->robust_inset;
            qn_flag = request->qn_inset;
            break;
        }
    }
    if (!flag && !context->robustscale && position >= context->robust_scale_outputs) return;
    const int d = s->distinct;
    if (d < 1) return;
    MemoryPool* pool = v_global_gcb_anchor ? v_global_gcb_anchor->global_pool : nullptr;
    // The sizes follow uniscl's contract of 2 doubles and 6 32-bit integers per distinct value;
    // 100 distinct values take 1600 and 2400 bytes.
    const std::size_t double_bytes = sizeof(double) * 2 * static_cast<std::size_t>(d);
    const std::size_t int_bytes = sizeof(std::int32_t) * 6 * static_cast<std::size_t>(d);
    auto* values = pool ? static_cast<double*>(vmalcp_handler(pool, double_bytes, module_request | pool_zero_fill)) : nullptr;
    auto* counts = values ? static_cast<std::int32_t*>(vmalcp_handler(pool, int_bytes, module_request | pool_zero_fill)) : nullptr;
    // A missing pool ends here too. The counts are requested only once the values exist, so on
    // failure the values are the only block that may need freeing.
    if (values == nullptr || counts == nullptr) {
        xmemmsg(int_bytes);
        raise_return_code(context, return_code::memory_shortage);
        if (values) vmfree_handler(pool, values);
        return;
    }
    // An inset can have Qn computed, but only the option or an output request makes a failed Qn
    // worth a note.
    const bool qn_asked = context->robustscale || position < context->qn_outputs;
    const int skip_qn = qn_asked || qn_flag ? 0 : 1;
    if (uniscl(s->pctldef, d, s->first_node, values, counts, s->robust_scale, skip_qn) == 1 && qn_asked) {
        xpmlog(msg::univariate::qn_scale_estimate_variable, variable_name(context, position));
        raise_return_code(context, return_code::note);
    }
    vmfree_handler(pool, counts);
    vmfree_handler(pool, values);
}

// Kind 1 handles the trimmed requests and any other kind the Winsorized ones; results[j] belongs
// to requests[j].
void trimmed_means(ProcedureContext* context, StatisticsRecord* s, int position, double mu0, int kind)
{
    const int count = kind == 1 ? context->trimmed_count : context->winsorized_count;
    const TrimRequest* requests = kind == 1 ? context->trimmed : context->winsorized;
    TrimmedMeanResult* results = kind == 1 ? s->trimmed : s->winsorized;
    if (requests == nullptr || results == nullptr) return;
    for (int j = 0; j < count; ++j) {
        // A one-sided request is passed with alpha doubled, 0.05 as 0.10, because a two-sided
        // interval at 0.10 leaves 0.05 in each tail.
        const double alpha = requests[j].type == 3 ? requests[j].alpha : 2.0 * requests[j].alpha;
        if (zunitwm(0, 0, &s->moments, s->first_node, s->last_node, nullptr, nullptr, kind, requests[j].amount, mu0, alpha, &results[j]) !=
            0) {
            const double n = s->moments.n;
            // The range is tested before the cast because converting an out-of-range double to int
            // is undefined; a NaN fails both comparisons and gives 0.
            const int whole = n >= 0.0 && n < 2147483647.0 ? static_cast<int>(n) : 0;
            xpmlog(msg::univariate::trimmed_or_winsorized_mean, variable_name(context, position), whole);
        }
    }
}

}  // namespace

int unistat(ProcedureContext* context, VariableWorkRecord* record, StatisticsRecord* s, int position)
{
    // A null column pointer marks a record whose labels and links were not set up. unistat_prepare
    // fills that pointer, so later cells using the same record skip this.
    if (s->moments_columns[0] == nullptr) unistat_prepare(context, s);

    // 1. the last missing kind
    context->last_value_node = nullptr;
    // Reset for each call, so that a cell without missing values does not keep a node from the
    // cell before.
    context->last_missing_node = nullptr;
    if (record->nmiss > 0.0)
        for (ValueNode* node = record->missing_tree; node; node = next_node(node)) context->last_missing_node = node;

    MomentsBlock& m = s->moments;
    double* q = s->quantiles;

    // 2. no usable observations
    if (!(record->n > no_data)) {
        // The negated comparison also brings a NaN count here. The counts are still copied below,
        // so the tables can show how many observations were read.
        if (s->pctlpts_values) clear(s->pctlpts_values, s->pctlpts_count);
        // Normally zunimnt sets the two list heads; this path returns before it, so they are taken
        // straight from the record.
        s->first_node = record->value_tree;
        s->missing_list = record->missing_tree;
        m.n = record->n;
        m.nmiss = record->nmiss;
        m.observation_count = record->observation_count;
        m.nobs = record->nobs;
        s->distinct = 0;
        for (int slot : {quantile_max, quantile_q3, quantile_median, quantile_q1, quantile_min}) q[slot] = missing_value;
        s->whiskers[0] = s->whiskers[1] = missing_value;
        m.mean = missing_value;
        m.mean_residue = 0.0;
        return 0;
    }

    // 3. the sums taken again over the value list (the printed and stored statistics come
    // from these, the reader's running sums served it while it read); sums damaged by
    // overflow; a sum that is rounding noise becomes 0
    record->mean_residue = 0.0;
    zunisum(record, nullptr, nullptr, 0);
    // The levels are cumulative: 1 loses the weighted sum of squares, 2 also the corrected sum,
    // and 3 also the weighted sum.
    const int level = record->overflow_level;
    if (level >= 3) record->weighted_sum = missing_value;
    if (level >= 2) record->corrected_sum_of_squares = missing_value;
    if (level >= 1) record->weighted_sum_of_squares = missing_value;
    if (level == 0 && !is_missing(record->corrected_sum_of_squares)) {
        // This compares the mean with the spread, both multiplied by the weight sum. With CSS 400
        // and weight sum 100 the bound is 20 * 10 = 200 times no_data, that is, a mean below 2 *
        // no_data against a spread of 2. Taking the roots separately keeps the product from
        // overflowing.
        const double noise = no_data * std::sqrt(std::fabs(record->corrected_sum_of_squares)) * std::sqrt(std::fabs(record->weight_sum));
        if (noise >= std::fabs(record->weighted_sum)) {
            record->weighted_sum = 0.0;
            record->mean_residue = 0.0;
        }
    }

    // 4. moments
    const int moments_status = zunimnt(record, s->vardef, &s->first_node, &s->missing_list, &m, nullptr, nullptr, 0);
    // Either status only adds a note; the remaining steps run with the moments as zunimnt left
    // them.
    if (moments_status == 1 || moments_status == 2) {
        xpmlog(msg::either(moments_status == 1, msg::univariate::corrected_sum_squares_variable,
                           msg::univariate::mean_variable_negligible_against),
               variable_name(context, position));
        raise_return_code(context, return_code::note);
    }

    // 5.-7. the standard percentiles, the modes and the ends
    clear(q, 14);
    clear(s->whiskers, 2);
    // Seven rows of nine: normal limits, distribution-free limits, two rows of ranks and the
    // coverage, each with one entry per standard percent.
    clear(&s->percentile_limits[0][0], 63);
    QuantileRequest& r = s->quantile_request;
    // The request block lives in the record and is reused, so leftovers from an earlier call must
    // go before the fields are set.
    std::memset(&r, 0, sizeof r);
    r.modes = 1;
    r.count = 9;
    // The cast only satisfies the field's type; the array is constant and must not be written
    // through this pointer.
    r.percents = const_cast<double*>(standard_percents);
    r.normal = context->cipctlnormal_type;
    r.normal_alpha = context->cipctlnormal_alpha;
    r.distribution_free = context->cipctldf_type;
    r.distribution_free_alpha = context->cipctldf_alpha;
    r.quantiles = s->percentiles;
    r.normal_lower = s->percentile_limits[0];
    r.normal_upper = s->percentile_limits[1];
    r.distribution_free_lower = s->percentile_limits[2];
    r.distribution_free_upper = s->percentile_limits[3];
    r.lower_ranks = s->percentile_limits[4];
    r.upper_ranks = s->percentile_limits[5];
    r.coverage = s->percentile_limits[6];
    clear(s->percentiles, 9);
    // The distinct count is passed as 0 because it is not known yet; it comes back in the request
    // with the last node and the mode.
    zuniqnt(0, s->pctldef, &m, s->first_node, 0, 0, 0, 0, &r);
    s->last_node = r.last_node;
    context->last_value_node = r.last_node;
    s->distinct = r.distinct;
    // The slots run downward from the 99th percentile: j = 0 takes percentiles[8], j = 5 takes
    // percentiles[3], the first quartile. The nine slots must stay adjacent and in this order.
    for (int j = 0; j < 9; ++j) q[quantile_p99 + j] = s->percentiles[8 - j];
    q[quantile_max] = s->last_node ? s->last_node->key.value : missing_value;
    q[quantile_min] = s->first_node ? s->first_node->key.value : missing_value;
    q[quantile_mode] = r.mode;
    s->mode_count = s->mode_count_copy = r.mode_count;
    s->mode_frequency = s->mode_frequency_copy = r.largest_frequency;

    // 8. range and interquartile range
    const double q1 = q[quantile_q1], q3 = q[quantile_q3];
    const bool quartiles = !is_missing(q1) && !is_missing(q3);
    // A single distinct value gives an exact 0. Where a quartile is missing the interquartile
    // range stays missing, which also leaves the whiskers missing in step 10.
    if (s->distinct == 1) {
        q[quantile_range] = 0.0;
        if (quartiles) q[quantile_qrange] = 0.0;
    } else {
        q[quantile_range] = q[quantile_max] - q[quantile_min];
        if (quartiles) q[quantile_qrange] = q3 - q1;
    }

    // 9. basic measures
    s->location_measures[0] = m.mean;
    s->location_measures[1] = q[quantile_median];
    s->location_measures[2] = q[quantile_mode];
    // Location has three measures against four for variability, so the last cell is shown empty.
    s->location_measures[3] = blank_cell();
    s->variability_measures[0] = m.standard_deviation;
    s->variability_measures[1] = m.variance;
    s->variability_measures[2] = q[quantile_range];
    s->variability_measures[3] = q[quantile_qrange];

    // 10. box-plot whisker ends: the most extreme data inside the 1.5 IQR fences
    const double iqr = q[quantile_qrange];
    if (!is_missing(iqr)) {
        // a value on a fence (up to a fraction of the spread and the rounding at the data's
        // size) is inside it
        const double lower = q1 - 1.5 * iqr;
        const double upper = q3 + 1.5 * iqr;
        // With an interquartile range of 0 both fences fall on the quartiles and only the rounding
        // term is left.
        const double tolerance = whisker_tolerance * iqr + 4 * epsilon * std::fmax(std::fabs(lower), std::fabs(upper));
        // With quartiles 10 and 20 the fences are -5 and 35. A maximum of 30 is used directly;
        // with a maximum of 50 the walk goes back from the last node to the largest value within
        // 35.
        s->whiskers[0] = lower - tolerance <= q[quantile_min] ? q[quantile_min] : whisker_forward(s->first_node, lower - tolerance);
        s->whiskers[1] = upper + tolerance >= q[quantile_max] ? q[quantile_max] : whisker_backward(s->last_node, upper + tolerance);
    }

    // 11. the PCTLPTS= percentiles of the OUTPUT statements
    if (s->pctlpts_count > 0 && s->pctlpts_values && s->pctlpts_fractions) {
        // Wiping is possible only now that the mode, counts and last node have been copied out; it
        // also turns off modes and limits for this call.
        std::memset(&r, 0, sizeof r);
        r.count = s->pctlpts_count;
        // The fractions are sorted and this ranking returns values to statement order: for 0.9,
        // 0.1 the ranking is 1, 0, so the 0.1 result goes to place 1.
        r.order = s->pctlpts_start;
        r.percents = s->pctlpts_fractions;
        r.quantiles = s->pctlpts_values;
        zuniqnt(0, s->pctldef, &m, s->first_node, s->distinct, 0, 0, 0, &r);
    }

    // 12. basic confidence limits
    if (context->cibasic_type != 0) basic_limits(context, s);

    // 13. robust scales
    robust_scale(context, s, position);

    // 14. extremes
    zuniext(record, &s->extremes);

    // 15. tests for location
    const double mu0 = context->mu0 ? context->mu0[position] : 0.0;
    // zuniloc is called either way and gets this as a flag, because the location counts below read
    // its result.
    const int wanted = !context->noprint || context->outtable_given || position < context->location_test_outputs || context->location_tests;
    zuniloc(&m, s->first_node, mu0, context->weight_given, wanted ? 1 : 0, &s->location_tests);
    if (context->loccount) {
        const LocationTests& t = s->location_tests;
        s->location_counts[0] = t.mu0;
        s->location_counts[1] = t.count_above;
        s->location_counts[2] = t.n;
        // The remainder of N: with 10 observations and 6 counted above, 4 is stored.
        s->location_counts[3] = t.n - t.count_above;
    }

    // 16. trimmed and Winsorized means
    trimmed_means(context, s, position, mu0, 1);
    trimmed_means(context, s, position, mu0, 0);

    // 17. tests for normality
    if (normality_wanted(context, position))
        zuninrm(0, s->distinct, &m, s->first_node, nullptr, nullptr, 3, context->normality_tests ? 1 : 0, missing_value, missing_value,
                &s->normality);
    return 0;
}

}  // namespace qel
