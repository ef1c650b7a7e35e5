// Tests for location against MU0 (Student's t, the sign test, the Wilcoxon signed-rank
// test with its exact null distribution up to 20 observations) and the hand-over of the
// reader's extreme observations. Pure routines: no host needed.
//
// Student's t takes mean - MU0 with the mean's residue, so it keeps the digits of the
// moments (on NumAcc1-4 within 2.4e-16 of exact arithmetic on the stored values); its
// p-value and the sign test's are the incomplete beta's (beta.cpp: within 2.2e-14 for t at
// up to 1e9 degrees of freedom); the signed rank's is an exact count of the 2^n sign
// patterns up to n = 20 and the t approximation of Iman (1974) beyond.
#include <array>
#include <cmath>
#include <cstring>

#include "host/machine.h"
#include "common/numbers.h"
#include "host/missing.h"
#include "numeric/beta.h"
#include "numeric/moments.h"
#include "numeric/tdist.h"

namespace qel {

namespace {

constexpr double tiny_bound = 1000.0 * 1.491668147e-154;
constexpr double relative_tolerance = 1000.0 * unit_roundoff;
constexpr int exact_limit = 20;

// Degrees of freedom as the t probability takes them: the integer part, capped.
int integer_df(double x)
{
    if (!(x <= 2147483647.0)) return 2147483647;
    if (!(x >= 0.0)) return 0;
    return static_cast<int>(x);
}

}  // namespace

void zuniext(const VariableWorkRecord* record, ExtremeObsRefs* refs)
{
    refs->extremes_kept = record->extremes_kept;
    refs->lowest_values = record->lowest_values;
    refs->highest_values = record->highest_values;
    refs->lowest_id_numbers = record->lowest_id_numbers;
    refs->highest_id_numbers = record->highest_id_numbers;
    refs->lowest_id_texts = record->lowest_id_texts;
    refs->highest_id_texts = record->highest_id_texts;
    refs->lowest_observations = record->lowest_observations;
    refs->highest_observations = record->highest_observations;
    refs->lowest_frequencies = record->lowest_frequencies;
    refs->highest_frequencies = record->highest_frequencies;
}

double hfcn(int k, int s, int ties, const std::int32_t* doubled_ranks, const std::int32_t* running_sums)
{
    // The doubled lower tail never exceeds 20 x 21 / 2 = 210.
    std::array<std::int32_t, 211> first{}, second{};
    if (s > 210) s = 210;
    if (s < 0) return 0.0;
    std::int32_t* old_counts = first.data();
    std::int32_t* new_counts = second.data();
    old_counts[0] = 1;
    const int step = ties ? 1 : 2;
    for (int i = 0; i < k; ++i) {
        const int rank = doubled_ranks[i];
        const int bound = running_sums[i] < s ? running_sums[i] : s;
        for (int j = 0; j <= bound; j += step) new_counts[j] = old_counts[j] + (j >= rank ? old_counts[j - rank] : 0);
        std::int32_t* swap = old_counts;
        old_counts = new_counts;
        new_counts = swap;
    }
    double total = 0.0;
    for (int j = 0; j <= s; ++j) total += old_counts[j];
    return total;
}

void zuniloc(const MomentsBlock* moments, ValueNode* head, double mu0, int weighted, int nonparametric, LocationTests* r)
{
    for (double* item : {&r->n, &r->count_above, &r->t, &r->m, &r->s, &r->p_t, &r->p_m, &r->p_s}) *item = missing_value;
    r->mu0 = mu0;

    const double n_all = moments->n;
    const double w = moments->sum_weights;
    if (std::memcmp(moments->vardef, "DF      ", 8) == 0 && !std::isnan(moments->css) && w > tiny_bound && n_all > 1.0) {
        const double e = std::sqrt(moments->css / ((n_all - 1.0) * w));
        if (e > 0.0) {
            r->t = ((moments->mean - mu0) + moments->mean_residue) / e;
            const double p = zpgt2(r->t * r->t, integer_df(n_all - 1.0));
            if (p >= 0.0) r->p_t = p;
        }
    }
    if (weighted != 0 || nonparametric == 0) return;

    // The data's resolution: values of magnitude M carry rounding of about 1e-13 M from a
    // change of unit or origin (1000 units of rounding), so distances from MU0 that close
    // are one distance (a tie) and values that close to MU0 are on it (a zero).
    if (head == nullptr) {
        r->n = 0.0;
        r->count_above = 0.0;
        return;
    }
    const ValueNode* last = head;
    while (next_node(last) != nullptr) last = next_node(last);
    const double magnitude = fmax(std::fabs(mu0), fmax(std::fabs(head->key.value), std::fabs(last->key.value)));
    const double resolution = relative_tolerance * magnitude;

    // Split the list at MU0; values on MU0 take no part.
    double below = 0.0;
    ValueNode* lower = nullptr;
    ValueNode* upper = head;
    while (upper != nullptr && upper->key.value - mu0 < -resolution) {
        below += value_count(upper);
        lower = upper;
        upper = next_node(upper);
    }
    while (upper != nullptr && upper->key.value - mu0 <= resolution) upper = next_node(upper);
    if (lower == nullptr && upper == nullptr) {
        r->n = 0.0;
        r->count_above = 0.0;
        return;
    }

    // Rank |x - MU0| by merging outwards from MU0; a run of distances each within the
    // resolution of the one before forms one tie group with the average rank.
    double ranked = 0.0;  // K
    double t_plus = 0.0;
    double tie_term = 0.0;  // F
    std::array<std::int32_t, exact_limit> doubled{};
    std::array<std::int32_t, exact_limit> sums{};
    int stored = 0;
    std::int32_t running = 0;
    int ties = 0;
    double group = 0.0, group_above = 0.0, group_end = 0.0;
    auto close_group = [&] {
        const double rank = ranked + (group + 1.0) / 2.0;
        t_plus += group_above * rank;
        if (group >= 2.0) tie_term += group * (group + 1.0) * (group - 1.0);
        if (ranked + group <= exact_limit + 0.1) {
            const auto twice = static_cast<std::int32_t>(2.0 * rank + 0.5);
            const int members = static_cast<int>(group);
            for (int i = 0; i < members; ++i) {
                running += twice;
                doubled[stored] = twice;
                sums[stored] = running;
                ++stored;
            }
            if (members >= 2) ties = 1;
        }
        ranked += group;
        group = group_above = 0.0;
    };
    while (lower != nullptr || upper != nullptr) {
        const double du = upper != nullptr ? upper->key.value - mu0 : 0.0;
        const double dl = lower != nullptr ? mu0 - lower->key.value : 0.0;
        const bool take_upper = upper != nullptr && (lower == nullptr || du <= dl);
        const double distance = take_upper ? du : dl;
        if (group > 0.0 && distance - group_end > resolution) close_group();
        const double count = value_count(take_upper ? upper : lower);
        group += count;
        if (take_upper) group_above += count;
        group_end = distance;
        if (take_upper) upper = next_node(upper);
        else lower = previous_node(lower);
    }
    close_group();

    const double n = ranked;
    r->n = n;
    r->count_above = n - below;
    r->s = t_plus - n * (n + 1.0) / 4.0;
    r->m = r->count_above - n / 2.0;

    // Sign test: twice the binomial upper tail of the larger count.
    const double larger = r->count_above > below ? r->count_above : below;
    double tail = 0.0, density = 0.0;
    if (zibeta(0.5, larger, n - larger + 1.0, &tail, &density) == 0) r->p_m = fmin(1.0, 2.0 * tail);

    if (n <= exact_limit) {
        const int k = static_cast<int>(n + 0.1);
        const int d = static_cast<int>(2.0 * t_plus + 0.1);
        const int total = k * (k + 1) / 2;
        if (d == total) {
            r->p_s = 1.0;
        } else {
            const int s = d < 2 * total - d ? d : 2 * total - d;
            r->p_s = 2.0 * hfcn(k, s, ties, doubled.data(), sums.data()) / std::ldexp(1.0, k);
        }
    } else {
        // Iman's t approximation with the tie correction of the variance.
        const double v = (n * (n + 1.0) * (2.0 * n + 1.0) - tie_term / 2.0) / 24.0;
        const double q = (n * v - r->s * r->s) / (n - 1.0);
        if (!(q > tiny_bound)) {
            r->p_s = 0.0;
        } else {
            const double t = std::fabs(r->s) / std::sqrt(q);
            const double p = zpgt2(t * t, integer_df(n) - 1);
            if (p >= 0.0) r->p_s = p;
        }
    }
}

}  // namespace qel
