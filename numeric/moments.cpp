// zvardiv, zunisum and zunimnt: the variance divisor, the sums taken again over the value
// list, and the moments of one variable and cell. zvardiv reaches the host only for an
// impossible VARDEF= text; the tests for location live in location.cpp so that they link
// without the host.
//
// The reader's running sums (and its updating corrected sum of squares) carry one rounding
// per observation, which costs digits when the values agree in their leading digits. zunisum
// takes them again over the distinct values: Neumaier's compensated summation with the
// products' rounding errors (fused multiply-add) added in, the mean as a quotient plus its
// residue (the exact remainder of the division), and the corrected sum of squares about
// that mean in a second pass; skewness and kurtosis take the deviations with the residue.
// On the certified data sets NumAcc1-4 (three values near 1e7 a unit apart; 1001 values
// near 1.2, 1e6 and 1e7 that differ in the first decimal) the mean, standard deviation,
// sums of squares and the statistics taken from them agree with exact rational arithmetic
// on the stored doubles to 2.5e-16 relative (a bit or two), skewness and kurtosis to
// 3e-16 absolute (scripts/oracles/numacc_exact.py).
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "host/machine.h"
#include "host/host.h"
#include "common/numbers.h"
#include "host/missing.h"
#include "numeric/moments.h"

namespace qel {

namespace {

constexpr double tiny_bound = 1000.0 * 1.491668147e-154;
constexpr double relative_tolerance = 1000.0 * unit_roundoff;

bool same_text(const char* a, const char* b) { return std::memcmp(a, b, 8) == 0; }

// A sum with the rounding error of each addition kept apart (Neumaier's form of Kahan's
// compensated summation); value() is hi + lo rounded once.
struct CompensatedSum {
    double hi = 0.0;
    double lo = 0.0;
    void add(double v)
    {
        const double t = hi + v;
        lo += std::fabs(hi) >= std::fabs(v) ? (hi - t) + v : (v - t) + hi;
        hi = t;
    }
    double value() const { return hi + lo; }
    double rest() const { return (hi - value()) + lo; }  // what value() leaves out, exactly
};

// Calls visit(value, count, weights) for each distinct value in ascending order: from the
// arrays when they are given (no WEIGHT), else from the list. Stops at visit's false.
template <typename Visit>
bool each_value(const VariableWorkRecord* record, const double* values, const std::int32_t* counts, int value_count, Visit visit)
{
    if (record->weighted == 0 && values != nullptr && counts != nullptr) {
        for (int i = 0; i < value_count; ++i)
            if (!visit(values[i], counts[i], static_cast<const ValueWeights*>(nullptr))) return false;
        return true;
    }
    for (const ValueNode* node = record->value_tree; node != nullptr; node = next_node(node))
        if (!visit(node->key.value, qel::value_count(node), value_weights(node))) return false;
    return true;
}

}  // namespace

double zvardiv(const char* vardef, double n, double d, double w)
{
    double divisor = 0.0;
    switch (vardef[1]) {
    case 'F': divisor = n - d; break;
    case ' ':
    case '\0': divisor = n; break;
    case 'D':
        divisor = w - d;
        // A weight sum that exceeds d only by rounding leaves no degrees of freedom.
        if (d + 0.0001 * divisor == d) divisor = 0.0;
        break;
    case 'E':
    case 'G': divisor = w; break;
    default: xebug("ERROR: impossible vardef, was %8s.", MessageText{vardef, 8}); xexit(9999, -1);
    }
    if (divisor < 0.0) divisor = 0.0;
    return divisor;
}

int zunisum(VariableWorkRecord* record, const double* values, const std::int32_t* counts, int value_count)
{
    if (record->overflow_level != 0) return 1;
    const bool weighted = record->weighted != 0;
    CompensatedSum w, s, uss;
    double n = 0.0;
    const bool whole = each_value(record, values, counts, value_count, [&](double x, std::int32_t count, const ValueWeights* weights) {
        if (weighted && weights == nullptr) return false;
        const double f = weighted ? weights->sum_fw : static_cast<double>(count);
        n += count;
        w.add(f);
        const double p = f * x;
        const double p_error = std::fma(f, x, -p);
        s.add(p);
        s.lo += p_error;
        const double q = p * x;
        uss.add(q);
        uss.lo += std::fma(p, x, -q) + p_error * x;
        return true;
    });
    const double weight_sum = w.value(), weighted_sum = s.value(), squares = uss.value();
    if (!whole || n != record->n || !(weight_sum > tiny_bound) || !std::isfinite(weighted_sum) || !std::isfinite(squares)) return 1;
    // The mean as the rounded quotient plus the rest: the division's remainder (exact by
    // fma) and what the rounded sums leave out.
    const double mean = weighted_sum / weight_sum;
    const double residue = (std::fma(-mean, weight_sum, weighted_sum) + s.rest() - mean * w.rest()) / weight_sum;
    CompensatedSum css;
    each_value(record, values, counts, value_count, [&](double x, std::int32_t count, const ValueWeights* weights) {
        const double f = weighted ? weights->sum_fw : static_cast<double>(count);
        const double d = (x - mean) - residue;
        css.add(f * d * d);
        return true;
    });
    const double corrected = css.value();
    if (!std::isfinite(corrected) || !std::isfinite(residue)) return 1;
    record->weight_sum = weight_sum;
    record->weighted_sum = weighted_sum;
    record->weighted_sum_of_squares = squares;
    record->corrected_sum_of_squares = corrected;
    record->mean_residue = residue;
    return 0;
}

int zunimnt(const VariableWorkRecord* record, const char* vardef, ValueNode** value_head, ValueNode** missing_head, MomentsBlock* m,
            const double* values, const std::int32_t* counts, int value_count)
{
    for (double* item : {&m->mean, &m->standard_deviation, &m->skewness, &m->uss, &m->cv, &m->sum_weights, &m->sum, &m->variance,
                         &m->kurtosis, &m->css, &m->std_error_mean, &m->nmiss, &m->nobs, &m->observation_count})
        *item = missing_value;
    *value_head = record->value_tree;
    *missing_head = record->missing_tree;
    std::memcpy(m->vardef, vardef, 8);
    m->n = record->n;
    m->nmiss = record->nmiss;
    m->nobs = record->nobs;
    m->observation_count = record->observation_count;
    m->sum_weights = record->weight_sum;
    m->sum = record->weighted_sum;
    m->uss = record->weighted_sum_of_squares;
    m->css = record->corrected_sum_of_squares;
    m->mean_residue = 0.0;
    int result = 0;

    const double w = m->sum_weights;
    if (std::isnan(w) || !(w > tiny_bound)) return result;
    if (!std::isnan(m->sum)) {
        // the double nearest the quotient plus its residue, and what that leaves out (exact)
        const double quotient = m->sum / w;
        const double residue = std::isfinite(record->mean_residue) ? record->mean_residue : 0.0;
        m->mean = quotient + residue;
        m->mean_residue = residue - (m->mean - quotient);
    }
    const double v = zvardiv(vardef, m->n, 1.0, w);

    // A corrected sum of squares below what rounding of the mean can produce is noise.
    if (!std::isnan(m->uss) && m->css > 0.0) {
        const double t = relative_tolerance * m->mean;
        const double q = t * (v * t);
        if (m->css <= q) {
            m->css = 0.0;
            result = 1;
        }
    }

    double s = missing_value;
    if (v > tiny_bound && !std::isnan(m->css)) {
        m->variance = m->css / v;
        s = std::sqrt(m->variance);
        m->standard_deviation = s;
        if (m->mean != 0.0 && std::fabs(m->mean) <= relative_tolerance * s) {
            m->mean = 0.0;
            m->mean_residue = 0.0;
            result = 2;
        }
        if (same_text(vardef, "DF      ")) m->std_error_mean = s / std::sqrt(w);
        if (std::fabs(m->mean) > tiny_bound) m->cv = 100.0 * s / m->mean;
    }

    const bool by_n = same_text(vardef, "N       ");
    const bool by_df = same_text(vardef, "DF      ");
    if (std::isnan(m->css) || !(by_n || by_df) || std::isnan(s) || !(std::fabs(s) > tiny_bound)) return result;

    const double n = m->n;
    const double a1 = by_n ? n : n - 1.0;
    const double a2 = by_n ? n : n - 2.0;
    const double a3 = by_n ? n : n - 3.0;

    // z from the deviation with the mean's residue: the rounded mean alone shifts every z
    // by its rounding over s, which skewness multiplies by about 3.
    double t3 = 0.0, t4 = 0.0;
    const bool weighted = record->weighted != 0;
    const double mean = m->mean, residue = m->mean_residue;
    each_value(record, values, counts, value_count, [&](double x, std::int32_t count, const ValueWeights* weights) {
        const double z = ((x - mean) - residue) / s;
        const double z3 = z * z * z;
        const double z4 = z3 * z;
        if (weighted && weights != nullptr) {
            t3 = t3 + weights->sum_fw_sqrtw * z3;
            t4 = t4 + weights->sum_fw2 * z4;
        } else {
            const double f = count;
            t3 = t3 + f * z3;
            t4 = t4 + f * z4;
        }
        return true;
    });

    if (a2 > relative_tolerance) {
        const double h = n / (a1 * a2);
        m->skewness = std::fabs(t3) <= relative_tolerance * n ? 0.0 : h * t3;
        if (a3 > relative_tolerance) {
            if (by_n) {
                m->kurtosis = h * t4 - 3.0;
            } else {
                const double factor = h * (n + 1.0) / a3;
                m->kurtosis = t4 * factor - 3.0 * a1 * a1 / (a2 * a3);
            }
        }
    }
    return result;
}

}  // namespace qel
