// CPM with Boyles' chi-square confidence limits, and the target-based special indices.
#include <cmath>

#include "capability/capability.h"
#include "capability/common.h"
#include "common/connection.h"
#include "common/textnum.h"
#include "numeric/gamma.h"
#include "numeric/normal.h"

namespace qel {

namespace {

// Works out CPM from the capability vector, which is both its input and its output, then the
// chi-square confidence limits when the target sits midway between the specification limits, and
// last the target-based special indices. The special indices draw on the same squared spread about
// the target and on one pass over the value list that splits the deviations at the target. The
// mean, spread, limits and CP must already be in the vector on entry. The slots listed here are
// the ones cleared at the start, so an index whose step is not reached stays missing.
constexpr int cpm_slots[] = {
    capslot::cpm,  capslot::cpmlcl,    capslot::cpmucl,  capslot::cpm_plus,   capslot::cpmk, capslot::cpm_a,
    capslot::cjkp, capslot::wright_cs, capslot::s102,    capslot::cpp,        capslot::s104, capslot::s105,
    capslot::s106, capslot::s109,      capslot::vannman, capslot::vannman_1v,
};

// Boyles' limits: CPM computed with the maximum-likelihood sigma, scaled by the
// chi-square quantile at q with f degrees of freedom over f.
// Whether the step shows or writes the indices' confidence limits.
bool limits_asked(CapabilityContext* capability)
{
    const int type = capability->confidence_limit_type;
    return type >= 1 && type <= 3 && index_limits_used(capability);
}

// The caller passes ss_ml with the squared offset from the target already added. The degrees of
// freedom f equal n when the mean is on target and grow with the offset: n = 30 and delta = 1 give
// 30 * 4 / 3 = 40.
void cpm_limits(CapabilityContext* capability, double* v, double cpm, double delta, double ss_t, double ss_ml)
{
    const int type = capability->confidence_limit_type;
    if (!limits_asked(capability)) return;
    const double n = v[capslot::n], alpha = capability->index_alpha;
    const double f = n * (1.0 + delta * delta) * (1.0 + delta * delta) / (1.0 + 2.0 * delta * delta);
    const double j = std::sqrt(ss_t / ss_ml);
    // A failed quantile leaves only its own limit missing; the other is still tried.
    auto limit = [&](double q, int slot, auto message) {
        double x = 0.0;
        if (zqc(q, f, &x) != 0) {
            xpmlog(message);
            return;
        }
        // The factor j turns CPM from the n - 1 divisor to the divisor n.
        store_result(v, slot, j * cpm * std::sqrt(x / f));
    };
    // Type 1 splits alpha over both sides, 2 asks for the lower limit alone and 3 for the upper
    // alone. With alpha 0.05 the lower quantile is taken at 0.025 for type 1 and at 0.05 for type
    // 2.
    if (type != 3) limit(type == 1 ? alpha / 2.0 : alpha, capslot::cpmlcl, msg::capab::lower_confidence_limit_cpm);
    if (type != 2) limit(type == 1 ? 1.0 - alpha / 2.0 : 1.0 - alpha, capslot::cpmucl, msg::capab::upper_confidence_limit_cpm);
}

}  // namespace

void capcpm(CapabilityContext* capability, VariableWorkRecord* record, bool lsl_present, bool usl_present, double* v)
{
    for (int slot : cpm_slots) v[slot] = missing_value;
    const double n = v[capslot::n], mean = v[capslot::mean], s = v[capslot::std], s2 = v[capslot::variance];
    const double lsl = v[capslot::lsl], usl = v[capslot::usl], t = v[capslot::target];
    // Written as a negated comparison so that a NaN spread is turned away along with zero.
    if (is_missing(mean) || is_missing(s) || is_missing(s2) || !(s > 0.0)) return;
    // Mean minus target, with the mean's residue kept.
    const double off = -minus_mean(capability, v, t);
    const double ss_t = s2 + off * off;  // sigma_T squared
    const double sigma_t = std::sqrt(ss_t);
    if (!(sigma_t > 0.0)) return;

    const double d_u = usl - t, d_l = t - lsl;
    // With a single limit, CPM uses the distance from the target to that limit, and neither
    // confidence limits nor special indices follow.
    if (lsl_present != usl_present) {
        store_result(v, capslot::cpm, (usl_present ? d_u : d_l) / (3.0 * sigma_t));
        xpmlog(msg::capab::cpm_computed_one_specification);
        return;
    }
    if (!lsl_present) return;

    // The nearer limit decides: limits 4 and 16, target 12 and sigma_t 1 give 4 / 3.
    const double cpm = (d_l < d_u ? d_l : d_u) / (3.0 * sigma_t);
    store_result(v, capslot::cpm, cpm);
    const double m = (usl + lsl) / 2.0, d = (usl - lsl) / 2.0;
    const double delta = off / s;
    const double ss_ml = s2 * (n - 1.0) / n;  // sigma_ML squared
    // Scaled to the larger limit, so rounding in the midpoint does not make a centred target look
    // off centre.
    const double tol = 1000.0 * capability_epsilon * fmax(std::fabs(usl), std::fabs(lsl));
    const bool centred = std::fabs(t - m) <= tol;
    if (centred) {
        if (!is_missing(v[capslot::cpm])) cpm_limits(capability, v, cpm, delta, ss_t, ss_ml + off * off);
    } else if (limits_asked(capability) && !capability->cpm_limits_off_target_noted) {
        // one note for the step: the cells share the limits, and so mostly the reason
        xpmlog(msg::capab::target_not_midpoint_specification);
        capability->cpm_limits_off_target_noted = 1;
    }
    if (!capability->specialindices) return;

    // sums of squared deviations from the target on either side, and the count at or below it
    double s_l = 0.0, s_u = 0.0, c_l = 0.0;
    for (const ValueNode* node = record ? record->value_tree : nullptr; node; node = next_node(node)) {
        const double x = node->key.value, f = static_cast<double>(value_count(node));
        const double dev = (x - t) * (x - t);
        // A value equal to the target adds no deviation but does count in c_l.
        if (x > t) {
            s_u += f * dev;
        } else {
            s_l += f * dev;
            c_l += f;
        }
    }

    // Both distances are divisors here.
    if (std::fabs(d_l) > tol && std::fabs(d_u) > tol)
        store_result(v, capslot::cpm_plus, 1.0 / (3.0 * std::sqrt((s_l / (d_l * d_l) + s_u / (d_u * d_u)) / n)));
    else xpmlog(msg::capab::target_lies_specification_limit);
    if (s_l > 0.0 && s_u > 0.0) {
        const double a = d_l / std::sqrt(s_l / n), b = d_u / std::sqrt(s_u / n);
        store_result(v, capslot::cjkp, (b < a ? b : a) / (3.0 * 1.4142135623730951));
    }
    // Equals the distance from the mean to the nearer limit: limits 4 and 16 with mean 11 give 6 -
    // 1 = 5.
    const double centre_gap = d - std::fabs(mean - m);
    store_result(v, capslot::cpmk, centre_gap / (3.0 * std::sqrt(ss_ml + off * off)));
    store_result(v, capslot::cpm_a, (1.0 - capability->cpma * delta * delta) * d / (3.0 * s));

    if (!is_missing(v[capslot::skewness])) {
        if (!centred) {
            xpmlog(msg::capab::target_not_midpoint_specification_limits);
        } else {
            double c4 = 0.0;
            if (zqc4(n, &c4) == 0) {
                const double third = capability->csgamma * std::fabs(c4 * s2 * v[capslot::skewness]);
                store_result(v, capslot::wright_cs, centre_gap / (3.0 * std::sqrt(ss_ml + off * off + third)));
            }
        }
    }
    if (s_l > 0.0 && s_u > 0.0) {
        // Doubling a one-sided sum makes it comparable to a full variance: if each side holds half
        // the squared deviations, both roots equal the spread about the target.
        const double pu = zprbnrm(d_u / std::sqrt(2.0 * s_u / n)), pl = zprbnrm(d_l / std::sqrt(2.0 * s_l / n));
        store_result(v, capslot::s102, zprobit((pu + pl) / 2.0) / 3.0);
    }
    const double dd = (d_u < d_l ? d_u : d_l) / 3.0;
    if (std::fabs(dd) > tol) {
        // The reciprocal of CPM squared, so CPM 2 gives 0.25.
        store_result(v, capslot::cpp, ss_t / (dd * dd));
        if (std::fabs(d_u) > tol && std::fabs(d_l) > tol) {
            const double a1 = d * (t - mean) / d_u, a2 = d * off / d_l;
            const double a = a2 > a1 ? a2 : a1;
            store_result(v, capslot::s104, (a / dd) * (a / dd) + s / dd);
        }
    }
    const double cpm_value = v[capslot::cpm];
    if (!is_missing(cpm_value) && std::fabs(cpm_value) > capability_epsilon) store_result(v, capslot::s105, 1.0 / (cpm_value * cpm_value));
    store_result(v, capslot::s106, (1.0 - off * off / (2.0 * s2)) * v[capslot::cp]);
    // The divisor is 1 when half the values lie at or below the target and reaches sqrt(2) when
    // all or none do.
    if (!is_missing(cpm_value)) store_result(v, capslot::s109, cpm_value / std::sqrt(1.0 + std::fabs(1.0 - 2.0 * c_l / n)));

    // a length: no spread and no offset beyond the rounding of the limits leaves it undefined
    const double q = 3.0 * std::sqrt(capability->cpv * off * off + ss_ml);
    if (q > tol) {
        // Here cpu is a weight from the context, not the CPU index; at weight 1 both indices
        // agree.
        store_result(v, capslot::vannman, (d - capability->cpu * std::fabs(mean - m)) / q);
        store_result(v, capslot::vannman_1v, centre_gap / q);
    }
}

}  // namespace qel
