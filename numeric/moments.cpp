// zvardiv and zunimnt: the variance divisor and the moments of one variable and cell.
// zvardiv reaches the host only for an impossible VARDEF= text; the tests for location
// live in location.cpp so that they link without the host.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "host/host.h"
#include "common/textnum.h"
#include "host/missing.h"
#include "numeric/moments.h"

namespace qel {

namespace {

constexpr double tiny_bound = 1000.0 * 1.491668147e-154;
constexpr double relative_tolerance = 1000.0 * 1.110223024625157e-16;

bool same_text(const char* a, const char* b) { return std::memcmp(a, b, 8) == 0; }

}  // namespace

double zvardiv(const char* vardef, double n, double d, double w)
{
    double divisor = 0.0;
    switch (vardef[1]) {
    case 'F':
        divisor = n - d;
        break;
    case ' ':
    case '\0':
        divisor = n;
        break;
    case 'D':
        divisor = w - d;
        // A weight sum that exceeds d only by rounding leaves no degrees of freedom.
        if (d + 0.0001 * divisor == d) divisor = 0.0;
        break;
    case 'E':
    case 'G':
        divisor = w;
        break;
    default:
        xebug("ERROR: impossible vardef, was %8s.", MessageText{vardef, 8});
        xexit(9999, -1);
    }
    if (divisor < 0.0) divisor = 0.0;
    return divisor;
}

int zunimnt(const VariableWorkRecord* record, const char* vardef, ValueNode** value_head,
            ValueNode** missing_head, MomentsBlock* m, const double* values, const std::int32_t* counts,
            int value_count)
{
    for (double* item : {&m->mean, &m->standard_deviation, &m->skewness, &m->uss, &m->cv, &m->sum_weights, &m->sum,
                         &m->variance, &m->kurtosis, &m->css, &m->std_error_mean, &m->nmiss, &m->nobs,
                         &m->observation_count})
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
    int result = 0;

    const double w = m->sum_weights;
    if (std::isnan(w) || !(w > tiny_bound)) return result;
    if (!std::isnan(m->sum)) m->mean = m->sum / w;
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

    double t3 = 0.0, t4 = 0.0;
    const bool weighted = record->weighted != 0;
    if (!weighted && values != nullptr && counts != nullptr) {
        for (int i = 0; i < value_count; ++i) {
            const double z = (values[i] - m->mean) / s;
            const double z3 = z * z * z;
            const double z4 = z3 * z;
            const double f = counts[i];
            t3 = t3 + f * z3;
            t4 = t4 + f * z4;
        }
    } else {
        for (const ValueNode* node = *value_head; node != nullptr; node = next_node(node)) {
            const double z = (node->key.value - m->mean) / s;
            const double z3 = z * z * z;
            const double z4 = z3 * z;
            if (weighted && node->weights != nullptr) {
                t3 = t3 + node->weights->sum_fw_sqrtw * z3;
                t4 = t4 + node->weights->sum_fw2 * z4;
            } else {
                const double f = node->count;
                t3 = t3 + f * z3;
                t4 = t4 + f * z4;
            }
        }
    }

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
