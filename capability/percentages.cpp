// Percentages of observations outside the specification limits, and with CIPROBEX the
// observed and normal-estimated proportions with distribution-free (Clopper-Pearson) and
// normal-theory (noncentral t) confidence limits.
#include <cmath>

#include "capability/capability.h"
#include "capability/common.h"
#include "common/connection.h"
#include "common/textnum.h"
#include "numeric/noncentral_t.h"
#include "numeric/normal.h"
#include "numeric/tdist.h"

namespace qel {

namespace {

// Selects which side is counted and stored. A one-sided call leaves the other side's percentage
// slot and computed flag as they were.
enum class Rows { lsl, usl, both };

// Counts below LSL and above USL; a value equal to a limit is inside.
void count_outside(const VariableWorkRecord* record, Rows rows, double lsl, double usl, double* below, double* above)
{
    *below = 0.0;
    *above = 0.0;
    // Without a record both counts stay at 0, so the stored percentages come from 0 / n.
    if (record == nullptr) return;
    for (const ValueNode* node = record->value_tree; node; node = next_node(node)) {
        const double x = node->key.value, f = static_cast<double>(value_count(node));
        switch (rows) {
        case Rows::lsl:
            if (x < lsl) *below += f;
            break;
        case Rows::usl:
            if (x > usl) *above += f;
            break;
        case Rows::both:
            // The else keeps a value from counting on both sides, so below + above cannot exceed
            // the number of observations in the tree.
            if (x < lsl) *below += f;
            else if (x > usl) *above += f;
            break;
        }
    }
}

// A NaN or infinite x, such as k / n with n = 0, is stored as the missing value.
void put(double* block, int pair, int row, double x) { block[probability_index(pair, row)] = std::isfinite(x) ? x : missing_value; }

// Phi(delta/sqrt n) with delta the noncentrality that puts t at the 1 - q point; false
// when the search is refused.
bool normal_bound(double t, double n, double q, double* phi)
{
    double delta = 0.0;
    // On refusal phi is left untouched, so the caller must test the result before using it.
    if (znct(t, n - 1.0, 1.0 - q, &delta) != 0) return false;
    *phi = zprbnrm(delta / std::sqrt(n));
    return true;
}

// The CIPROBEX block of one row (LSL: the proportion below, USL: the proportion above).
void probability_row(CapabilityContext* capability, const double* v, double* block, int row, double k)
{
    const double n = v[capslot::n];
    const int type = capability->ciprobex_type;
    const double a = capability->ciprobex_alpha;
    // A two-sided interval splits alpha between its ends: alpha 0.05 gives q = 0.025 for type 1
    // and q = 0.05 for a one-sided limit.
    const double q = type == 1 ? a / 2.0 : a;
    const bool lower = type == 1 || type == 2, upper = type == 1 || type == 3;
    // The observed proportion and its distribution-free limits need only k and n, so they are
    // stored before the check on the spread and survive a zero standard deviation.
    put(block, probpair::observed, row, k / n);
    if (lower) put(block, probpair::df_lower, row, clopper_pearson_lower(k, n, q));
    if (upper) put(block, probpair::df_upper, row, clopper_pearson_upper(k, n, q));

    const double mean = v[capslot::mean], s = v[capslot::std];
    // The normal-theory entries then keep the missing value that percentages() filled in.
    if (is_missing(s) || !(s > 0.0) || is_missing(mean)) return;
    const double r = std::sqrt(n);
    // the standardised distance of the limit outside the mean, for the proportion beyond it
    const double z = row == probability_row_lsl ? (v[capslot::lsl] - mean) / s : (mean - v[capslot::usl]) / s;
    // With mean 10, s 2 and LSL 6, z = -2 and the estimated proportion below is about 0.0228.
    put(block, probpair::normal_estimate, row, zprbnrm(z));
    double phi = 0.0;
    if (lower) {
        if (normal_bound(r * z, n, q, &phi)) put(block, probpair::normal_lower, row, phi);
        else xpmlog(msg::capab::normal_theory_confidence_limit);
    }
    if (upper) {
        // The upper limit uses the mirror symmetry of the noncentral t: the same search runs on -t
        // and the resulting proportion is taken from 1.
        if (normal_bound(-r * z, n, q, &phi)) put(block, probpair::normal_upper, row, 1.0 - phi);
        else xpmlog(msg::capab::normal_theory_confidence_limit);
    }
}

void percentages(CapabilityContext* capability, VariableWorkRecord* record, double* v, double* block, Rows rows)
{
    const double n = v[capslot::n];
    double below = 0.0, above = 0.0;
    count_outside(record, rows, v[capslot::lsl], v[capslot::usl], &below, &above);
    VariableResultBlock* summary = record ? record->result_block : nullptr;
    if (rows != Rows::usl) {
        store_result(v, capslot::pctlss, 100.0 * below / n);
        if (summary) summary->percent_below_lsl = v[capslot::pctlss];
        capability->percent_below_computed = 1;
    }
    if (rows != Rows::lsl) {
        store_result(v, capslot::pctgtr, 100.0 * above / n);
        if (summary) summary->percent_above_usl = v[capslot::pctgtr];
        capability->percent_above_computed = 1;
    }
    if (rows == Rows::both) {
        // Both percentages must already be stored. With n = 50, 2 below and 1 above they are 4 and
        // 2, which leaves 94 between.
        store_result(v, capslot::pctbet, 100.0 - (v[capslot::pctlss] + v[capslot::pctgtr]));
        capability->percent_both_computed = 1;
    }
    // The percentages are complete here; a null block only skips the proportions and their limits.
    if (block == nullptr) return;
    // Filled first because probability_row() leaves out limits that were not requested or could
    // not be found.
    vzfdl(missing_value, block, 14);
    if (rows != Rows::usl) probability_row(capability, v, block, probability_row_lsl, below);
    if (rows != Rows::lsl) probability_row(capability, v, block, probability_row_usl, above);
}

}  // namespace

double clopper_pearson_lower(double k, double n, double q)
{
    if (is_missing(k) || is_missing(n) || !(n > 0.0)) return missing_value;
    // With no events the limit is exactly 0, and the division by k below is avoided.
    if (k <= 0.0) return 0.0;
    const double f = zqunf(q, 2.0 * (n - k + 1.0), 2.0 * k);
    // Written as a negation so that a NaN quantile is rejected along with a negative one.
    if (!(f >= 0.0)) return missing_value;
    const double value = 1.0 / (1.0 + f * (n - k + 1.0) / k);
    return std::isfinite(value) ? value : missing_value;
}

double clopper_pearson_upper(double k, double n, double q)
{
    if (is_missing(k) || is_missing(n) || !(n > 0.0)) return missing_value;
    // When every observation is an event the limit is exactly 1; going on would give the quantile
    // zero degrees of freedom.
    if (k >= n) return 1.0;
    const double f = zqunf(q, 2.0 * (k + 1.0), 2.0 * (n - k));
    if (!(f >= 0.0)) return missing_value;
    const double value = 1.0 / (1.0 + (n - k) / ((k + 1.0) * f));
    return std::isfinite(value) ? value : missing_value;
}

void caplpct(CapabilityContext* capability, VariableWorkRecord* record, double* v, double* probability_limits)
{
    percentages(capability, record, v, probability_limits, Rows::lsl);
}

void capupct(CapabilityContext* capability, VariableWorkRecord* record, double* v, double* probability_limits)
{
    percentages(capability, record, v, probability_limits, Rows::usl);
}

// Only this entry stores the percentage between the limits; calling the two one-sided entries in
// turn does not.
void cappct2(CapabilityContext* capability, VariableWorkRecord* record, double* v, double* probability_limits)
{
    percentages(capability, record, v, probability_limits, Rows::both);
}

}  // namespace qel
