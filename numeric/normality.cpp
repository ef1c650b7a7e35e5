// Shapiro-Wilk and EDF tests of normality.
//
// W from Royston's approximations of the Shapiro-Wilk coefficients (tabled below 12
// observations) and its p-value from his normalising transformation (Statistics and
// Computing 2, 1992; algorithm AS R94, 1995); the EDF statistics D, W-squared and A-squared
// with the p-values from Stephens' tables of the modified statistics (1974). Checked
// against R's shapiro.test, nortest and goftest (tests/fixtures/univ_shapiro.csv,
// univ_edf.csv): W within 1e-9 relative from n = 50 (5e-7 below, where R's coefficients
// carry single-precision constants) and its p-value within 5e-6; D, W-squared and
// A-squared within 1e-10; the table p-values exact at the critical values.
#include <cmath>
#include <initializer_list>

#include "host/machine.h"
#include "host/missing.h"
#include "numeric/normal.h"
#include "numeric/normality.h"

namespace qel {

namespace {

constexpr double relative_tolerance = 1000.0 * unit_roundoff;
constexpr double sqrt_half = 0.70710678118654752440;

// Shapiro-Wilk coefficients for 3 <= n <= 11, ceil(n/2) per n (largest first), one n
// after the other.
constexpr double small_coefficients[34] = {0.707106781187,
                                           0.0,
                                           0.687264285908,
                                           0.166336410069,
                                           0.664639260403,
                                           0.241360008142,
                                           0.0,
                                           0.642971230118,
                                           0.280712145257,
                                           0.088253548063,
                                           0.623105807215,
                                           0.303021868279,
                                           0.141127248819,
                                           0.0,
                                           0.605060857268,
                                           0.316302635797,
                                           0.175109936497,
                                           0.05648461498,
                                           0.588664248985,
                                           0.32428797492,
                                           0.198153353416,
                                           0.095115507773,
                                           0.0,
                                           0.57371470669,
                                           0.328969951619,
                                           0.214349124845,
                                           0.122790686053,
                                           0.040088731027,
                                           0.560025328255,
                                           0.331498601625,
                                           0.22601153453,
                                           0.143290278269,
                                           0.069763824771,
                                           0.0};

// Stephens' upper-tail percentage points of the modified statistics, per case.
struct Table {
    int count;
    const double* levels;
    const double* critical;
};
constexpr double levels_0[8] = {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005, 0.001};
constexpr double levels_12[8] = {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005, 0.0025};
constexpr double levels_3d[5] = {0.15, 0.10, 0.05, 0.025, 0.01};
constexpr double levels_3[7] = {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005};
constexpr double d_0[8] = {1.019, 1.138, 1.224, 1.358, 1.480, 1.628, 1.731, 1.950};
constexpr double w2_0[8] = {0.209, 0.284, 0.347, 0.461, 0.581, 0.743, 0.869, 1.167};
constexpr double a2_0[8] = {1.248, 1.610, 1.933, 2.492, 3.070, 3.880, 4.500, 6.000};
constexpr double w2_1[8] = {0.094, 0.117, 0.134, 0.165, 0.197, 0.238, 0.270, 0.302};
constexpr double a2_1[8] = {0.644, 0.782, 0.894, 1.087, 1.285, 1.551, 1.756, 1.964};
constexpr double w2_2[8] = {0.190, 0.263, 0.327, 0.442, 0.562, 0.725, 0.851, 0.978};
constexpr double a2_2[8] = {1.072, 1.430, 1.743, 2.308, 2.898, 3.702, 4.324, 4.954};
constexpr double d_3[5] = {0.775, 0.819, 0.895, 0.955, 1.035};
constexpr double w2_3[7] = {0.074, 0.091, 0.104, 0.126, 0.148, 0.178, 0.201};
constexpr double a2_3[7] = {0.470, 0.561, 0.631, 0.752, 0.873, 1.035, 1.159};

void table_p(const Table& t, double statistic, double* p, char* qualifier)
{
    if (std::isnan(statistic)) return;
    int below = 0;
    while (below < t.count && t.critical[below] < statistic) ++below;
    if (below == 0) {
        *p = t.levels[0];
        *qualifier = '>';
    } else if (below == t.count) {
        *p = t.levels[t.count - 1];
        *qualifier = '<';
    } else {
        const int k = below;
        *p = t.levels[k - 1] + (t.levels[k] - t.levels[k - 1]) * (statistic - t.critical[k - 1]) / (t.critical[k] - t.critical[k - 1]);
    }
}

// The distinct values with their frequencies, from the list or from the arrays.
struct Values {
    int array_mode;
    int item_count;
    const ValueNode* node;
    const double* values;
    const std::int32_t* counts;
    int index = 0;

    bool next(double* x, double* c)
    {
        if (array_mode != 0) {
            if (values == nullptr || index >= item_count) return false;
            *x = values[index];
            *c = counts != nullptr ? counts[index] : 1.0;
            ++index;
            return true;
        }
        if (node == nullptr) return false;
        *x = node->key.value;
        *c = value_count(node);
        node = next_node(node);
        return true;
    }
};

// Royston's Shapiro-Wilk coefficients a_1 >= a_2 >= ... for the lowest ranks.
struct Coefficients {
    int n;
    double a1 = 0.0, a2 = 0.0, root_phi = 1.0;
    const double* table = nullptr;

    explicit Coefficients(int size) : n(size)
    {
        if (n <= 11) {
            const int h = n / 2;
            table = small_coefficients + (n % 2 == 0 ? h * h - 2 : h * h + h - 2);
            return;
        }
        const int half = (n + 1) / 2;
        double sum = 0.0;
        for (int i = 1; i <= half; ++i) {
            const double m = m_of(i);
            sum += m * m;
        }
        const double mm = 2.0 * sum;
        const double u = 1.0 / std::sqrt(static_cast<double>(n));
        const double m1 = m_of(1), m2 = m_of(2);
        const double root_mm = std::sqrt(mm);
        a1 = m1 / root_mm + 0.221157 * u - 0.147981 * u * u - 2.07119 * u * u * u + 4.434685 * u * u * u * u - 2.706056 * u * u * u * u * u;
        a2 =
            m2 / root_mm + 0.042981 * u - 0.293762 * u * u - 1.752461 * u * u * u + 5.682633 * u * u * u * u - 3.582663 * u * u * u * u * u;
        const double phi = (mm - 2.0 * m1 * m1 - 2.0 * m2 * m2) / (1.0 - 2.0 * a1 * a1 - 2.0 * a2 * a2);
        root_phi = std::sqrt(phi);
    }

    double m_of(int i) const { return -zprobit((i - 0.375) / (n + 0.25)); }

    double a(int i) const
    {
        if (table != nullptr) return table[i - 1];
        if (i == 1) return a1;
        if (i == 2) return a2;
        return m_of(i) / root_phi;
    }
};

// Royston's normalising approximation of the null distribution of W.
double shapiro_wilk_p(int n, double w)
{
    double p = 0.0;
    if (n == 3) {
        p = 6.0 / pi * (std::asin(std::sqrt(w)) - std::asin(std::sqrt(3.0) / 2.0));
    } else {
        double z = 0.0;
        if (n <= 11) {
            const double nn = n;
            const double g = 0.459 * nn - 2.273;
            const double gap = g - std::log(1.0 - w);
            // W so small that the transform leaves its domain: far in the lower tail.
            if (!(gap > 0.0)) return 0.0;
            const double wt = -std::log(gap);
            const double mu = 0.544 - 0.39978 * nn + 0.025054 * nn * nn - 0.0006714 * nn * nn * nn;
            const double sigma = std::exp(1.3822 - 0.77857 * nn + 0.062767 * nn * nn - 0.0020322 * nn * nn * nn);
            z = (wt - mu) / sigma;
        } else {
            const double wt = std::log(1.0 - w);
            const double l = std::log(static_cast<double>(n));
            const double mu = -1.5861 - 0.31082 * l - 0.083751 * l * l + 0.0038915 * l * l * l;
            const double sigma = std::exp(-0.4803 - 0.082676 * l + 0.0030302 * l * l);
            z = (wt - mu) / sigma;
        }
        // The upper tail by erfc keeps its precision far out (0.5 - 0.5 erf would cancel).
        p = 0.5 * zferfc(z * sqrt_half);
    }
    return p < 0.0 ? 0.0 : p;
}

const Table* table_of(int case_code, int statistic)
{
    static constexpr Table tables[4][3] = {{{8, levels_0, d_0}, {8, levels_0, w2_0}, {8, levels_0, a2_0}},
                                           {{0, nullptr, nullptr}, {8, levels_12, w2_1}, {8, levels_12, a2_1}},
                                           {{0, nullptr, nullptr}, {8, levels_12, w2_2}, {8, levels_12, a2_2}},
                                           {{5, levels_3d, d_3}, {7, levels_3, w2_3}, {7, levels_3, a2_3}}};
    if (case_code < 0 || case_code > 3 || statistic < 1 || statistic > 3) return nullptr;
    const Table* t = &tables[case_code][statistic - 1];
    return t->count > 0 ? t : nullptr;
}

}  // namespace

// p-value of a modified statistic: interpolated between the bracketing levels; beyond the
// table the end level with a qualifier.
void normality_table_p(int case_code, int statistic, double modified, double* p, char* qualifier)
{
    if (const Table* t = table_of(case_code, statistic)) table_p(*t, modified, p, qualifier);
}

void zuninrm(int array_mode, int item_count, const MomentsBlock* moments, const ValueNode* head, const double* values,
             const std::int32_t* counts, int case_code, int edf, double mean, double standard_deviation, NormalityTests* r)
{
    const double big_n = moments->n;
    r->case_code = case_code;
    for (double* item : {&r->mean, &r->standard_deviation, &r->w, &r->d, &r->w2, &r->a2, &r->p_w, &r->p_d, &r->p_w2, &r->p_a2,
                         &r->leading_statistic, &r->leading_p})
        *item = missing_value;
    for (char& q : r->qualifiers) q = ' ';
    const bool shapiro = case_code == 3 && big_n <= 2000.0;
    r->test_count = shapiro ? 4 : 3;
    r->first_statistic = shapiro ? &r->w : &r->d;
    r->first_p = shapiro ? &r->p_w : &r->p_d;

    double mu = mean, sigma = standard_deviation;
    switch (case_code) {
    case 0: break;
    case 1: mu = moments->mean; break;
    case 2: {
        const double shift = moments->mean - mean;
        const double spread = moments->css + moments->sum_weights * (shift * shift);
        sigma = std::sqrt(spread / big_n);
        break;
    }
    default:
        mu = moments->mean;
        sigma = moments->standard_deviation;
        break;
    }
    r->mean = mu;
    r->standard_deviation = sigma;
    if (std::isnan(mu) || std::isnan(sigma) || !(sigma > 0.0)) return;
    if (case_code == 3) {
        const double css = moments->css;
        // no spread: a standard deviation within the rounding of the mean's last bits
        const double rounding = relative_tolerance * mu;
        if (std::isnan(css) || rounding * rounding * big_n >= css) return;
    }

    if (case_code == 3) {
        if (big_n <= 2.0) {
            if (big_n >= 2.0) {
                r->w = 1.0;
                r->p_w = 1.0;
            }
        } else if (big_n <= 2000.0) {
            const int n = static_cast<int>(big_n);
            const Coefficients coefficients(n);
            const int half = (n + 1) / 2;
            Values walk{array_mode, item_count, head, values, counts};
            double x = 0.0, c = 0.0, b = 0.0;
            int rank = 0;  // 0-based rank of the next observation
            while (walk.next(&x, &c)) {
                double sum = 0.0;
                for (int i = 0; i < static_cast<int>(c) && rank < n; ++i, ++rank)
                    sum += rank < half ? -coefficients.a(rank + 1) : coefficients.a(n - rank);
                b += (x - mu) * sum;  // the coefficients add to 0: centred, far data lose no digits
            }
            double w = b * b / moments->css;
            double p = 1.0;
            if (w >= 1.0) w = 1.0;
            else p = shapiro_wilk_p(n, w);
            r->w = w;
            r->p_w = p;
        }
    }
    if (big_n <= 2000.0) {
        r->leading_statistic = r->w;
        r->leading_p = r->p_w;
    }
    if (case_code == 3 && big_n <= 2000.0 && edf == 0) return;

    // EDF statistics over the distinct values, K observations before each.
    const double inv_n = 1.0 / big_n;
    const double half_inv_n = 0.5 / big_n;
    double d = 0.0, w2 = 0.0, s = 0.0, before = 0.0;
    Values walk{array_mode, item_count, head, values, counts};
    double x = 0.0, c = 0.0;
    while (walk.next(&x, &c)) {
        const double z = (x - mu) / sigma;
        const double f = 0.5 + 0.5 * zferf(z * sqrt_half);
        const double lower_gap = std::fabs(f - before * inv_n);
        const double upper_gap = std::fabs(f - (before + c) * inv_n);
        if (lower_gap > d) d = lower_gap;
        if (upper_gap > d) d = upper_gap;
        for (double i = before + 1.0; i <= before + c; i += 1.0) {
            const double e = f - (2.0 * i - 1.0) * half_inv_n;
            w2 += e * e;
        }
        double ln_f = 0.0, ln_g = 0.0;
        if (z > -6.0 && z < 6.0) {
            ln_f = std::log(f);
            ln_g = std::log(1.0 - f);
        } else {
            // Far tails from the log tail routine, which keeps the small side's precision.
            double out = 0.0;
            zprblnm(-2, &z, nullptr, &out);
            ln_f = -out;
            const double minus_z = -z;
            zprblnm(-2, &minus_z, nullptr, &out);
            ln_g = -out;
        }
        const double dd = before * inv_n + c * half_inv_n;
        s += c * (dd * ln_f + (1.0 - dd) * ln_g);
        before += c;
    }
    w2 += 1.0 / (12.0 * big_n);
    const double a2 = -2.0 * s - big_n;
    r->d = d;
    r->w2 = w2;
    r->a2 = a2;

    // Modified statistics and the table p-values.
    const double root_n = std::sqrt(big_n);
    double modified_d = d, modified_w2 = w2, modified_a2 = a2;
    if (case_code == 0) {
        modified_d = d * (root_n + 0.12 + 0.11 / root_n);
        modified_w2 = (w2 - 0.4 * inv_n + 0.6 * inv_n * inv_n) * (1.0 + inv_n);
    } else if (case_code == 3) {
        modified_d = d * (root_n - 0.01 + 0.85 / root_n);
        modified_w2 = w2 * (1.0 + 0.5 * inv_n);
        modified_a2 = a2 * (1.0 + 0.75 * inv_n + 2.25 * inv_n * inv_n);
    }
    // No D table when one parameter is given; the case-0 A-squared table needs N >= 5.
    normality_table_p(case_code, 1, modified_d, &r->p_d, &r->qualifiers[1]);
    normality_table_p(case_code, 2, modified_w2, &r->p_w2, &r->qualifiers[2]);
    if (case_code != 0 || big_n >= 5.0) normality_table_p(case_code, 3, modified_a2, &r->p_a2, &r->qualifiers[3]);
    if (big_n > 2000.0) {
        r->leading_statistic = r->d;
        r->leading_p = r->p_d;
    }
}

}  // namespace qel
