// Robust scale estimates of one variable and cell from its distinct values and their
// frequencies: interquartile range, Gini's mean difference, the MAD about the median, and
// the Sn and Qn estimators of Rousseeuw and Croux, each also rescaled to estimate the
// normal standard deviation. Heavily tied data cost no more than their distinct values.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "host/missing.h"
#include "numeric/quantiles.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

// Shell sort (gaps m/2, m/4, ..., 1) ascending by value with the weight moving along,
// then equal neighbours merged into one entry carrying the summed weight.
template <class W>
void shell_sort_merge(int* m, double* values, W* weights)
{
    const int n = *m;
    for (int gap = n / 2; gap > 0; gap /= 2) {
        for (int i = gap; i < n; ++i) {
            const double v = values[i];
            const W w = weights[i];
            int j = i;
            for (; j >= gap && values[j - gap] > v; j -= gap) {
                values[j] = values[j - gap];
                weights[j] = weights[j - gap];
            }
            values[j] = v;
            weights[j] = w;
        }
    }
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (kept > 0 && values[kept - 1] == values[i]) {
            weights[kept - 1] += weights[i];
        } else {
            values[kept] = values[i];
            weights[kept] = weights[i];
            ++kept;
        }
    }
    *m = n > 0 ? kept : n;
}

// The first sorted value whose cumulative weight reaches `target`.
template <class W>
double weighted_pick(int m, const double* values, const W* weights, std::int64_t target, bool strictly_above)
{
    std::int64_t cumulative = 0;
    for (int i = 0; i < m; ++i) {
        cumulative += static_cast<std::int64_t>(weights[i]);
        if (strictly_above ? cumulative * 2 > target : cumulative >= target) return values[i];
    }
    return m > 0 ? values[m - 1] : missing_value;
}

// Small-sample factors of Sn and Qn by the total frequency.
double sn_factor(double n)
{
    static const double small[] = {0.743, 1.851, 0.954, 1.351, 0.993, 1.198, 1.005, 1.131};
    if (n >= 2.0 && n <= 9.0) return small[static_cast<int>(n) - 2];
    return std::fmod(n, 2.0) == 1.0 ? n / (n - 0.9) : 1.0;
}

double qn_factor(double n)
{
    static const double small[] = {0.399, 0.994, 0.512, 0.844, 0.611, 0.857, 0.669, 0.872};
    if (n >= 2.0 && n <= 9.0) return small[static_cast<int>(n) - 2];
    return std::fmod(n, 2.0) == 1.0 ? n / (n + 1.4) : n / (n + 3.8);
}

constexpr double sigma_iqr = 1.34898;
constexpr double sigma_mad = 1.4826;
constexpr double sn_constant = 1.1926;
constexpr double qn_constant = 2.2219;
// Largest total frequency whose pair counts fit in 32 bits.
const double qn_limit = 1.414 * std::sqrt(2147483647.0);

bool all_ones_exponent(double x)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return ((bits >> 52) & 0x7FF) == 0x7FF;
}

}  // namespace

void rsort(int* m, double* values, std::int32_t* weights) { shell_sort_merge(m, values, weights); }

double zsclqn(int d, const double* x, const std::int32_t* f, double*, std::int32_t*)
{
    // Pair counts go to 64 bits here; the 32-bit limit on N is kept as the refusal.
    std::int64_t n = 0, tied = 0;
    for (int i = 0; i < d; ++i) {
        n += f[i];
        if (f[i] > 1) tied += static_cast<std::int64_t>(f[i]) * (f[i] - 1) / 2;
    }
    if (tied < 0 || static_cast<double>(n) > qn_limit) return missing_value;
    const std::int64_t h = n / 2 + 1;
    const std::int64_t k = h * (h - 1) / 2;
    if (k <= tied) return 0.0;  // the k-th smallest distance is among the tied pairs

    // Work from the current pool: cumulative frequencies, the rows' candidate columns, and
    // a list of d values with 64-bit weights.
    const std::size_t ud = static_cast<std::size_t>(d);
    const std::size_t bytes = sizeof(std::int64_t) * (ud + 1) + sizeof(double) * ud + sizeof(std::int64_t) * ud + sizeof(int) * 3 * ud;
    MemoryPool* pool = v_global_gcb_anchor ? v_global_gcb_anchor->global_pool : nullptr;
    void* block = pool ? vmalcp_handler(pool, bytes, module_request | pool_zero_fill) : nullptr;
    if (block == nullptr) return missing_value;
    auto* cf = static_cast<std::int64_t*>(block);  // cf[j] = f[0] + ... + f[j-1]
    auto* list_values = reinterpret_cast<double*>(cf + ud + 1);
    auto* list_weights = reinterpret_cast<std::int64_t*>(list_values + ud);
    int* left = reinterpret_cast<int*>(list_weights + ud);  // row i's candidate columns [left, right);
    int* right = left + ud;                                 // x(i) - x(j) falls as j rises
    int* found = right + ud;
    cf[0] = 0;
    for (int i = 0; i < d; ++i) {
        cf[i + 1] = cf[i] + f[i];
        left[i] = 0;
        right[i] = i;
    }
    std::int64_t known = tied;
    bool changed = true;
    double result = missing_value;
    // Each round halves the candidate pairs of sorted values: far fewer rounds than this
    // end the search; values out of order never would, and get no Qn instead of a hang.
    constexpr int most_rounds = 256;
    for (int round = 0; round < most_rounds; ++round) {
        std::int64_t cells = 0;
        double smallest = 0.0, largest = 0.0;
        bool any = false;
        for (int i = 0; i < d; ++i) {
            if (left[i] >= right[i]) continue;
            cells += right[i] - left[i];
            const double hi = x[i] - x[left[i]], lo = x[i] - x[right[i] - 1];
            if (!any || lo < smallest) smallest = lo;
            if (!any || hi > largest) largest = hi;
            any = true;
        }
        if (!any) break;  // cannot happen while k lies among the pairs
        if (smallest == largest) {
            result = smallest;
            break;
        }
        if (cells <= d) {
            int m = 0;
            for (int i = 0; i < d; ++i)
                for (int j = left[i]; j < right[i]; ++j) {
                    list_values[m] = x[i] - x[j];
                    list_weights[m++] = static_cast<std::int64_t>(f[i]) * f[j];
                }
            shell_sort_merge(&m, list_values, list_weights);
            result = weighted_pick(m, list_values, list_weights, k - known, false);
            break;
        }
        // The trial: the weighted median of the rows' median candidates, or after a round
        // that removed nothing the middle of the candidates' range (always splits them).
        double trial;
        bool actual_distance = false;
        if (round == 0) {
            trial = largest;
            actual_distance = true;
        } else if (!changed) {
            trial = smallest + (largest - smallest) / 2.0;
        } else {
            int m = 0;
            std::int64_t total = 0;
            for (int i = 0; i < d; ++i) {
                if (left[i] >= right[i]) continue;
                const std::int64_t row_total = cf[right[i]] - cf[left[i]];
                // the first column whose cumulative frequency in the row exceeds half of it
                int lo = left[i], hi = right[i] - 1;
                while (lo < hi) {
                    const int mid = lo + (hi - lo) / 2;
                    if ((cf[mid + 1] - cf[left[i]]) * 2 > row_total) hi = mid;
                    else lo = mid + 1;
                }
                list_values[m] = x[i] - x[lo];
                list_weights[m++] = f[i] * row_total;
                total += f[i] * row_total;
            }
            shell_sort_merge(&m, list_values, list_weights);
            trial = weighted_pick(m, list_values, list_weights, total, true);
            actual_distance = true;
        }
        // Pairs at or below the trial: per row, the columns from found[i] on.
        std::int64_t count = known;
        for (int i = 0; i < d; ++i) {
            int lo = left[i], hi = right[i];
            while (lo < hi) {  // first column with x(i) - x(j) <= trial
                const int mid = lo + (hi - lo) / 2;
                if (x[i] - x[mid] <= trial) hi = mid;
                else lo = mid + 1;
            }
            found[i] = lo;
            count += f[i] * (cf[right[i]] - cf[lo]);
        }
        if (count == k && actual_distance) {
            result = trial;
            break;
        }
        changed = false;
        if (count >= k) {
            for (int i = 0; i < d; ++i)
                if (left[i] != found[i]) {
                    left[i] = found[i];
                    changed = true;
                }
        } else {
            for (int i = 0; i < d; ++i)
                if (right[i] != found[i]) {
                    right[i] = found[i];
                    changed = true;
                }
            known = count;
        }
    }
    vmfree_handler(pool, block);
    return result;
}

int uniscl(int pctldef, int d, const ValueNode* head, double* x, std::int32_t* f, double* out, int skip_qn)
{
    vzfdl(missing_value, out, 10);
    if (d < 1 || head == nullptr) return 0;
    std::memset(x, 0, sizeof(double) * 2 * static_cast<std::size_t>(d));
    std::memset(f, 0, sizeof(std::int32_t) * 6 * static_cast<std::size_t>(d));
    double n = 0.0;
    int count = 0;
    for (const ValueNode* node = head; node && count < d; node = next_node(node), ++count) {
        x[count] = node->key.value;
        f[count] = value_count(node);
        n += value_count(node);
    }
    d = count;
    if (d == 1) {
        for (int i = 0; i < 10; ++i) out[i] = 0.0;
        return 0;
    }

    // Quartiles and the median by accumulating frequencies.
    double quartile[3];
    int median_low = 0, median_high = 0;
    double median_a = 0.0, median_b = 0.0, median_g = 0.0;
    {
        int l = 0;
        double cumulative = f[0];
        const double proportions[3] = {0.25, 0.5, 0.75};
        for (int q = 0; q < 3; ++q) {
            double lo = 0.0, hi = 0.0;
            const double g = zunifct(pctldef, n, proportions[q], &lo, &hi);
            const double a = lo + 1.0, b = hi + 1.0;
            while (cumulative < a && l + 1 < d) cumulative += f[++l];
            const bool single = cumulative >= b || l == d - 1;
            quartile[q] = single ? x[l] : (1.0 - g) * x[l] + g * x[l + 1];
            if (q == 1) {
                median_low = l;
                median_high = single ? l : l + 1;
                median_a = a;
                median_b = b;
                median_g = g;
            }
        }
    }
    const double median = quartile[1];
    out[0] = quartile[2] - quartile[0];

    // Gini's mean difference: each gap between neighbours is crossed by F (N - F) pairs.
    const double pairs = n * (n - 1.0) / 2.0;
    if (pairs > 0.0) {
        double cumulative = 0.0, total = 0.0;
        for (int l = 0; l + 1 < d; ++l) {
            cumulative += f[l];
            total += cumulative * (n - cumulative) * (x[l + 1] - x[l]);
        }
        out[1] = total / pairs;
    }

    // MAD: the distances to the median taken outward in ascending order, at the median's ranks.
    {
        int lower = median_low, upper = median_high;
        double cumulative = 0.0, distance = 0.0;
        if (lower == upper) {
            cumulative = f[lower];
            distance = std::fabs(x[lower] - median);
            --lower;
            ++upper;
        }
        auto lower_distance = [&] { return median - x[lower]; };
        auto upper_distance = [&] { return x[upper] - median; };
        while (cumulative < median_a && (lower >= 0 || upper < d)) {
            if (upper >= d || (lower >= 0 && lower_distance() <= upper_distance())) {
                distance = lower_distance();
                cumulative += f[lower--];
            } else {
                distance = upper_distance();
                cumulative += f[upper++];
            }
        }
        double mad = distance;
        if (cumulative < median_b && (lower >= 0 || upper < d)) {
            double next = upper >= d ? lower_distance() : lower < 0 ? upper_distance() : qel::fmin(lower_distance(), upper_distance());
            mad = (1.0 - median_g) * distance + median_g * next;
        }
        out[2] = mad;
    }

    // Sn: per distinct value the (N/2 + 1)-th smallest distance to all observations, then
    // the low median of these over all observations.
    {
        double* sn = x + d;
        const double inner = std::floor(n / 2.0) + 1.0;
        for (int i = 0; i < d; ++i) {
            int lower = i - 1, upper = i + 1;
            double cumulative = f[i], distance = 0.0;
            while (cumulative < inner && (lower >= 0 || upper < d)) {
                if (upper >= d || (lower >= 0 && x[i] - x[lower] <= x[upper] - x[i])) {
                    distance = x[i] - x[lower];
                    cumulative += f[lower--];
                } else {
                    distance = x[upper] - x[i];
                    cumulative += f[upper++];
                }
            }
            sn[i] = distance;
            f[d + i] = f[i];
        }
        int m = d;
        rsort(&m, sn, f + d);
        const double outer = std::floor((n + 1.0) / 2.0);
        const double value = weighted_pick(m, sn, f + d, static_cast<std::int64_t>(outer), false);
        out[3] = sn_constant * value;
        out[8] = sn_factor(n) * out[3];
    }

    out[5] = out[0] / sigma_iqr;
    if (!is_missing(out[1])) out[6] = out[1] * std::sqrt(pi) / 2.0;
    out[7] = out[2] * sigma_mad;
    if (skip_qn) return 0;

    // Qn: the k-th smallest pairwise distance, k = h(h - 1)/2, h = N/2 + 1.
    double raw;
    if (d <= 10) {
        std::int64_t tied = 0;
        for (int i = 0; i < d; ++i) tied += static_cast<std::int64_t>(f[i]) * (f[i] - 1) / 2;
        const std::int64_t total = static_cast<std::int64_t>(n);
        const std::int64_t h = total / 2 + 1;
        const std::int64_t k = h * (h - 1) / 2;
        raw = 0.0;
        if (k - tied > 0) {
            double distances[45];
            std::int64_t weights[45];
            int m = 0;
            for (int i = 0; i < d; ++i)
                for (int j = i + 1; j < d; ++j) {
                    distances[m] = x[j] - x[i];
                    weights[m++] = static_cast<std::int64_t>(f[i]) * f[j];
                }
            shell_sort_merge(&m, distances, weights);
            raw = weighted_pick(m, distances, weights, k - tied, false);
        }
    } else {
        raw = zsclqn(d, x, f, x + d, f + d);
        if (is_missing(raw) || all_ones_exponent(raw)) {
            out[9] = missing_value;
            return 1;
        }
    }
    out[4] = qn_constant * raw;
    out[9] = qn_factor(n) * out[4];
    return 0;
}

}  // namespace qel
