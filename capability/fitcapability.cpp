// Capability of a fitted curve: the indices CPL, CPU, CP, CPK, K and CPM with the fitted
// distribution's 0.135th, 50th and 99.865th percentiles in place of mean -/+ 3 standard
// deviations, and the fitted percentages below the LSL and above the USL. One member of
// each family per distribution code; the index members differ only in their quantile.
#include <cmath>

#include "capability/capability.h"
#include "numeric/beta.h"
#include "numeric/gamma.h"
#include "numeric/normal.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

constexpr double tail_probability = default_tail_probability;  // two-sided normal tail beyond 3 sigma

// Zero percentile distances and undefined parameters make infinities or NaN in the formulas below;
// turning them into the missing value here lets those formulas divide without testing each
// denominator first.
double finite_or_missing(double x) { return std::isfinite(x) ? x : missing_value; }

// The code picks the quantile member, while the results go into the fit row of the curve passed
// in. The member receives only context and cell, not the curve, so curve and code must belong to
// the curve being handled; capgof2 keeps the block's current_curve on it during the call.
void percentile_indices(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve, int code)
{
    // The code indexes a member table, so it is range checked first. On this return the row stays
    // as it was, which is why capgof2 sets the six indices to missing beforehand.
    if (curve == nullptr || code < 0 || code > code_johnson_su) return;
    ProcedureContext* context = capability->procedure;
    const FittedQuantileMember quantile = fitted_quantile_members[static_cast<std::size_t>(code)];
    // The members take percents, not probabilities: a two-sided tail of 0.0027 gives 0.0027 / 2 *
    // 100 = 0.135 here and 99.865 for the upper one.
    const double pl = quantile(context, cell, tail_probability / 2 * 100);
    const double m = quantile(context, cell, 50);
    const double pu = quantile(context, cell, (1 - tail_probability / 2) * 100);
    fitted_indices(&curve->fit, cell_fit_limits(capability, cell), pl, m, pu);
}

double normal_percent(double u) { return 100 * zprbnrm(u); }

}  // namespace

// Whether a limit was given always comes from the request's block; its value comes from the cell's
// capability results when there are some, otherwise from the block.
FitLimits cell_fit_limits(CapabilityContext* capability, ClassCell* cell)
{
    // With no block for the cell, both flags stay false, so the callers compute no index and no
    // percentage.
    FitLimits limits{false, false, missing_value, missing_value, missing_value};
    ProcedureContext* context = capability->procedure;
    const CellBlock* block = request_block(context, context->current_request, cell);
    if (block == nullptr) return limits;
    limits.lsl_given = block->lsl_given != 0;
    limits.usl_given = block->usl_given != 0;
    limits.lsl = block->lsl;
    limits.usl = block->usl;
    limits.target = block->target_given ? block->target : missing_value;
    // the cell's own capability results hold the limits its statistics were computed with
    const VariableWorkRecord* record = cell_record(context, cell);
    const CapabilityResults* results = record && record->result_block ? record->result_block->capability : nullptr;
    if (results != nullptr) {
        // capstat keeps these three slots when it resets the rest of the vector. The target is
        // replaced whatever target_given says, so users of it must test for missing.
        limits.lsl = results->statistics[capslot::lsl];
        limits.usl = results->statistics[capslot::usl];
        limits.target = results->statistics[capslot::target];
    }
    return limits;
}

// Example: LSL 2, USL 14 and percentiles 4, 7 and 13 give CPL 5/3 = 1.67, CPU 7/6 = 1.17, CPK
// 1.17, CP 12/9 = 1.33 and K 2 * |8 - 7| / 12 = 0.17.
void fitted_indices(FitRow* row, const FitLimits& limits, double pl, double m, double pu)
{
    const double lsl = limits.lsl, usl = limits.usl, target = limits.target;
    const bool both = limits.lsl_given && limits.usl_given;
    // The distance from median to outer percentile stands where 3 sigma stands in the usual index,
    // separately on each side, so a skewed curve gets a different spread for CPL than for CPU.
    const double cpl = limits.lsl_given ? (m - lsl) / (m - pl) : missing_value;
    const double cpu = limits.usl_given ? (usl - m) / (pu - m) : missing_value;
    double cpk = missing_value;
    if (both) cpk = cpu < cpl ? cpu : cpl;  // CPL when the comparison is undecided
    else if (limits.lsl_given) cpk = cpl;
    else if (limits.usl_given) cpk = cpu;
    row->cpl = finite_or_missing(cpl);
    row->cpu = finite_or_missing(cpu);
    row->cpk = finite_or_missing(cpk);
    // CP and K need the full tolerance width. With one limit they are not written at all, so the
    // caller must have set them to missing.
    if (both) {
        row->cp = finite_or_missing((usl - lsl) / (pu - pl));
        row->k = finite_or_missing(2 * std::fabs((lsl + usl) / 2 - m) / (usl - lsl));
    }
    // CPM needs this cell's TARGET (not the flag of whichever cell was computed last)
    if (!is_missing(target) && (limits.lsl_given || limits.usl_given)) {
        // CPM is reduced by how far the mean lies from the target, in standard deviations. With
        // the example above, target 8, mean 9 and standard deviation 1, the terms are 6/3 = 2 and
        // 6/6 = 1, and CPM is 1 / sqrt(2) = 0.71.
        const double d = (row->mean - target) / row->standard_deviation;
        const double lower = (target - lsl) / (m - pl);
        const double upper = (usl - target) / (pu - m);
        double e;
        if (both) e = lower < upper ? lower : upper;  // the USL term when equal or undecided
        else e = limits.lsl_given ? lower : upper;
        row->cpm = finite_or_missing(e / std::sqrt(1 + d * d));
    }
}

// Writes below only when an LSL was given and above only when a USL was; the other output keeps
// the caller's value, which capgof2 presets to missing.
void fitted_percentages(int code, const FitRow& row, const FitLimits& limits, double* below, double* above)
{
    const double theta = row.location, sigma = row.scale, a = row.shape1, b = row.shape2;
    // percent of the fitted law below x (lower) and above it (upper); a comparison with a
    // missing parameter is undecided and falls through to the formula
    auto percents = [&](double x, double* lower, double* upper) {
        const double z = (x - theta) / sigma;
        switch (code) {
        case code_normal:
            *lower = normal_percent(z);
            *upper = 100 * (1 - zprbnrm(z));
            return;
        case code_lognormal: {
            // Leaving the switch by break reaches the shared ending, 0 percent below and 100
            // above; it also keeps the logarithm's argument positive.
            if (x <= theta) break;
            // For this law the scale is the mean of the logarithms and shape1 their standard
            // deviation, so z is not used. Threshold 0, scale 1, shape 0.5 and ln(x) = 2 give u =
            // 2, about 97.7 percent below.
            const double u = (std::log(x - theta) - sigma) / a;
            *lower = normal_percent(u);
            *upper = 100 * (1 - zprbnrm(u));
            return;
        }
        case code_exponential:
            // expm1 keeps the digits of a very small lower percentage, which 1 - exp(-z) would
            // lose. For z = 2 the result is 86.5 below and 13.5 above.
            if (x <= theta) break;
            *lower = -100 * std::expm1(-z);
            *upper = 100 * std::exp(-z);
            return;
        case code_weibull: {
            if (x <= theta) break;
            // The threshold test above keeps the base positive for a positive scale; with shape 1
            // this is the exponential case.
            const double zc = std::pow(z, a);
            *lower = -100 * std::expm1(-zc);
            *upper = 100 * std::exp(-zc);
            return;
        }
        case code_gamma: {
            if (x <= theta) break;
            double p, q, density;
            // A nonzero return means no usable probability, so both sides become missing.
            if (zigamma(z, a, &p, &q, &density) != 0) {
                *lower = *upper = missing_value;
                return;
            }
            *lower = 100 * p;
            *upper = 100 * (1 - p);
            return;
        }
        case code_beta: {
            if (theta >= x) break;
            // The law lives between theta and theta + sigma. With 10 and 5, a limit of 16 has
            // everything below it, and zibeta is called only for z inside 0 to 1.
            if (theta + sigma <= x) {
                *lower = 100;
                *upper = 0;
                return;
            }
            double p, density;
            if (zibeta(z, a, b, &p, &density) != 0) {
                *lower = *upper = missing_value;
                return;
            }
            *lower = 100 * p;
            *upper = 100 * (1 - p);
            return;
        }
        case code_johnson_sb: {
            if (x <= theta) break;
            // At or past the upper end z / (1 - z) would divide by zero or turn negative under the
            // logarithm, so the answer is given directly.
            if (x >= theta + sigma) {
                *lower = 100;
                *upper = 0;
                return;
            }
            const double u = b + a * std::log(z / (1 - z));
            *lower = normal_percent(u);
            *upper = 100 * (1 - zprbnrm(u));
            return;
        }
        // This law has no end points, so there is no threshold test and each x goes through the
        // formula.
        case code_johnson_su: {
            // asinh keeps its accuracy where ln(z + sqrt(z^2 + 1)) cancels (large negative z)
            const double u = b + a * std::asinh(z);
            *lower = normal_percent(u);
            *upper = 100 * (1 - zprbnrm(u));
            return;
        }
        default: *lower = *upper = missing_value; return;
        }
        // at or below the threshold
        *lower = 0;
        *upper = 100;
    };
    // Without a usable sigma z cannot be formed; both outputs keep the caller's values. capnx2
    // drops the chi-square test on the same condition.
    if (code == code_normal && (is_missing(sigma) || sigma == 0)) return;
    double lower, upper;
    if (limits.lsl_given) {
        percents(limits.lsl, &lower, &upper);
        *below = finite_or_missing(lower);
    }
    if (limits.usl_given) {
        percents(limits.usl, &lower, &upper);
        *above = finite_or_missing(upper);
    }
}

// These eight members share one signature because capgof2 calls them through its dispatch table by
// curve code, and only when the plot statement's INDICES flag for that distribution is set.
void capnpi(CapabilityContext* c, ClassCell* cell, CurveRecord* curve) { percentile_indices(c, cell, curve, code_normal); }
void caplpi(CapabilityContext* c, ClassCell* cell, CurveRecord* curve) { percentile_indices(c, cell, curve, code_lognormal); }
void capepi(CapabilityContext* c, ClassCell* cell, CurveRecord* curve) { percentile_indices(c, cell, curve, code_exponential); }
void capwpi(CapabilityContext* c, ClassCell* cell, CurveRecord* curve) { percentile_indices(c, cell, curve, code_weibull); }
void capgpi(CapabilityContext* c, ClassCell* cell, CurveRecord* curve) { percentile_indices(c, cell, curve, code_gamma); }
void capbpi(CapabilityContext* c, ClassCell* cell, CurveRecord* curve) { percentile_indices(c, cell, curve, code_beta); }
void capvpi(CapabilityContext* c, ClassCell* cell, CurveRecord* curve) { percentile_indices(c, cell, curve, code_johnson_sb); }
void capupi(CapabilityContext* c, ClassCell* cell, CurveRecord* curve) { percentile_indices(c, cell, curve, code_johnson_su); }

namespace {

// Reads the limits afresh for the cell; a null curve leaves both outputs untouched.
void percentages_of(CapabilityContext* c, ClassCell* cell, CurveRecord* curve, int code, double* below, double* above)
{
    if (curve == nullptr) return;
    fitted_percentages(code, curve->fit, cell_fit_limits(c, cell), below, above);
}

}  // namespace

// The percentage members fill the same dispatch table; capgof2 calls them whenever the block has
// at least one limit, independent of the INDICES flag.
void capnspc(CapabilityContext* c, ClassCell* cell, CurveRecord* curve, double* below, double* above)
{
    percentages_of(c, cell, curve, code_normal, below, above);
}
void caplspc(CapabilityContext* c, ClassCell* cell, CurveRecord* curve, double* below, double* above)
{
    percentages_of(c, cell, curve, code_lognormal, below, above);
}
void capespc(CapabilityContext* c, ClassCell* cell, CurveRecord* curve, double* below, double* above)
{
    percentages_of(c, cell, curve, code_exponential, below, above);
}
void capwspc(CapabilityContext* c, ClassCell* cell, CurveRecord* curve, double* below, double* above)
{
    percentages_of(c, cell, curve, code_weibull, below, above);
}
void capgspc(CapabilityContext* c, ClassCell* cell, CurveRecord* curve, double* below, double* above)
{
    percentages_of(c, cell, curve, code_gamma, below, above);
}
void capbspc(CapabilityContext* c, ClassCell* cell, CurveRecord* curve, double* below, double* above)
{
    percentages_of(c, cell, curve, code_beta, below, above);
}
void capvspc(CapabilityContext* c, ClassCell* cell, CurveRecord* curve, double* below, double* above)
{
    percentages_of(c, cell, curve, code_johnson_sb, below, above);
}
void capuspc(CapabilityContext* c, ClassCell* cell, CurveRecord* curve, double* below, double* above)
{
    percentages_of(c, cell, curve, code_johnson_su, below, above);
}

}  // namespace qel
