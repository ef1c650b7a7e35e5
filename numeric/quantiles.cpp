// Percentiles with their confidence limits, modes and distinct counts.
#include <cmath>
#include <initializer_list>

#include "host/machine.h"
#include "common/numbers.h"
#include "host/missing.h"
#include "numeric/beta.h"
#include "numeric/distrequest.h"
#include "numeric/noncentral_t.h"
#include "numeric/normal.h"
#include "numeric/quantiles.h"

namespace qel {

namespace {

// Rounding slack used as eps by both the percentile positions and the rank search, so that a
// product such as n * p lying a hair off an integer is still treated as that integer.
constexpr double relative_tolerance = 1000.0 * unit_roundoff;

// Walks the ascending list forwards, accumulating the frequency (or the weight) through the
// current node and, when asked, the modes.
struct ListWalk {
    // Starts on the head, which the constructor has already counted, so the list must not be
    // empty.
    ValueNode* node;
    double through = 0.0;  // cumulative frequency or weight through `node`
    bool by_weight;
    bool modes;
    // Starts at 1 for the head when modes are counted; otherwise it keeps the caller's start value
    // and step() leaves it alone.
    std::int32_t distinct;
    std::int32_t mode_count = 1;
    std::int32_t largest;
    double mode;

    static double weight_of(const ValueNode* n)
    {
        // A node without a weights block counts with its frequency instead.
        const ValueWeights* weights = value_weights(n);
        return weights != nullptr ? weights->sum_fw : static_cast<double>(value_count(n));
    }

    ListWalk(ValueNode* head, bool weight, bool count_modes, std::int32_t start_distinct)
        : node(head),
          by_weight(weight),
          modes(count_modes),
          distinct(count_modes ? 1 : start_distinct),
          largest(value_count(head)),
          mode(head->key.value)
    {
        through = by_weight ? weight_of(head) : value_count(head);
    }

    bool step()
    {
        ValueNode* next = next_node(node);
        // At the end the walk stays on the last node with its total unchanged, so callers may
        // still read both.
        if (next == nullptr) return false;
        node = next;
        through += by_weight ? weight_of(node) : value_count(node);
        if (modes) {
            ++distinct;
            // Strictly greater, so among tied values the first, and thus smallest, stays the mode.
            // Frequencies 2, 3, 3 give the second value as mode with mode_count 2.
            if (value_count(node) > largest) {
                largest = value_count(node);
                mode = node->key.value;
                mode_count = 1;
            } else if (value_count(node) == largest) {
                ++mode_count;
            }
        }
        return true;
    }
};

void put(double* array, std::int32_t index, double value)
{
    // Output arrays are optional; a null one is skipped.
    if (array != nullptr) array[index] = value;
}

// Value of the observation of 1-based rank `rank` (counted through the frequencies), or
// the missing value when the rank lies outside the list.
double value_of_rank(const ValueNode* head, double rank)
{
    const double r = std::floor(rank);
    // The negated test also sends a NaN rank to the missing value. With frequencies 2 and 3, ranks
    // 1-2 give the first value, 3-5 the second, and 6 falls off the list.
    if (!(r >= 1.0)) return missing_value;
    double through = 0.0;
    for (const ValueNode* n = head; n != nullptr; n = next_node(n)) {
        through += value_count(n);
        if (through >= r) return n->key.value;
    }
    return missing_value;
}

// Normal-theory limits of the p-th percentile, stored at element `slot`.
void normal_limits(const QuantileRequest* q, const MomentsBlock* m, double p, std::int32_t slot)
{
    const int code = q->normal;
    // Code 1 asks for the lower limit, 2 for the upper and 3 for both, which splits alpha between
    // the two tails.
    const double v = code == 3 ? q->normal_alpha / 2.0 : q->normal_alpha;
    const double root_n = std::sqrt(m->n);
    const double df = m->n - 1.0;
    const double mean = m->mean, s = m->standard_deviation;
    double t = 0.0;
    if (p >= 0.5) {
        const double z = p == 0.5 ? 0.0 : zprobit(p);
        // A limit whose t quantile fails is not stored, so its array element keeps what it held
        // before.
        if ((code == 1 || code == 3) && zuniqnc(v, df, z * root_n, &t) == 0) put(q->normal_lower, slot, mean + s * t / root_n);
        if ((code == 2 || code == 3) && zuniqnc(1.0 - v, df, z * root_n, &t) == 0) put(q->normal_upper, slot, mean + s * t / root_n);
    } else {
        // Below the median the problem is mirrored: the quantile is taken at 1 - p, the offset is
        // subtracted and the tail probabilities swap. With alpha 0.05 and code 3, the lower limit
        // uses the 0.025 quantile for p = 0.9 but the 0.975 quantile for p = 0.1.
        const double z = zprobit(1.0 - p);
        if ((code == 1 || code == 3) && zuniqnc(1.0 - v, df, z * root_n, &t) == 0) put(q->normal_lower, slot, mean - s * t / root_n);
        if ((code == 2 || code == 3) && zuniqnc(v, df, z * root_n, &t) == 0) put(q->normal_upper, slot, mean - s * t / root_n);
    }
}

void distribution_free_limits(QuantileRequest* q, const MomentsBlock* m, const ValueNode* head)
{
    const int code = q->distribution_free;
    // One-sided codes map to the one-sided searches; the others begin with the symmetric one.
    const int type = code == 1 ? 3 : code == 2 ? 4 : 1;
    for (std::int32_t j = 0; j < q->count; ++j) {
        double lower = missing_value, upper = missing_value, coverage = missing_value;
        int status = zdfciqt(type, m->n, q->distribution_free_alpha, q->percents[j], &lower, &upper, &coverage);
        // Code 5 turns to the asymmetric search when the symmetric one cannot reach the level.
        if (code == 5 && status == 1) status = zdfciqt(2, m->n, q->distribution_free_alpha, q->percents[j], &lower, &upper, &coverage);
        // Status 1 is still reported, with the coverage actually attained, unless no candidate was
        // set. Other failures leave the slot untouched.
        if ((status != 0 && status != 1) || std::isnan(coverage)) continue;
        // Limits are stored in reverse order of the percents: with three of them, j = 0 goes to
        // slot 2. The normal-theory limits use the same slots.
        const std::int32_t slot = q->count - 1 - j;
        put(q->lower_ranks, slot, lower);
        put(q->upper_ranks, slot, upper);
        put(q->coverage, slot, 100.0 * coverage);
        if (code != 2) put(q->distribution_free_lower, slot, value_of_rank(head, lower));
        if (code != 1) put(q->distribution_free_upper, slot, value_of_rank(head, upper));
    }
}

}  // namespace

double zunifct(int code, double n, double p, double* lo, double* hi)
{
    const double eps = fmin(1e-6, relative_tolerance * n);  // a NaN n keeps the NaN
    if (code == 6) {
        *lo = n * p - eps;
        *hi = n * p + eps;
        return 0.5;
    }
    const double pos = code == 4 ? (n + 1.0) * p : n * p;
    // Adding eps before the floor absorbs rounding: 100 * 0.29 computes as just under 29 but
    // yields j = 29, and the tiny negative g is then set to 0.
    const double j = std::floor(pos + eps);
    double g = pos - j;
    if (g <= eps) g = 0.0;
    // These are 1-based ranks; the end of the function shifts them to 0-based and clamps them into
    // the sample. For n = 5 and p = 1, ranks 5 and 6 both become index 4.
    double low = j, high = j + 1.0, fraction = g;
    switch (code) {
    case 1:
    case 4: break;
    case 2:
        // Away from a half the nearest rank is taken; a tie goes to the even rank, so 2.5 gives 2
        // and 3.5 gives 4.
        if (std::fabs(std::fmod(pos, 1.0) - 0.5) > eps) low = high = std::floor(pos + 0.5);
        else low = high = std::fmod(pos, 2.0) < 1.0 ? std::floor(pos) : std::floor(pos + 1.0);
        fraction = 0.0;
        break;
    // With n = 10, p = 0.25 gives position 2.5 and takes the third observation; p = 0.2 gives
    // exactly 2 and takes the second.
    case 3: fraction = g > eps ? 1.0 : 0.0; break;
    default:  // 5
        // Differs from code 3 only at an integer position, where the two neighbours are averaged.
        fraction = g > eps ? 1.0 : 0.5;
        break;
    }
    *lo = fmax(fmin(low, n) - 1.0, 0.0);
    *hi = fmax(fmin(high, n) - 1.0, 0.0);
    return fraction;
}

int zuniqnc(double probability, double df, double noncentrality, double* q)
{
    if (zqtnc(probability, df, noncentrality, q) == 0) return 0;
    // Zero-initialised, so request fields not set below are zero.
    DistRequest r{};
    r.operation = dist_quantile;
    r.nu = df;
    r.delta = noncentrality;
    r.p = probability;
    r.tolerance = 1e-14;
    const int status = zlogtnc(&r);
    if (status == 0) *q = r.x;
    return status;
}

int zuniqnt(int, int pctldef, const MomentsBlock* m, ValueNode* head, int start_distinct, int, int, int, QuantileRequest* q)
{
    if (head == nullptr) {
        q->distinct = q->modes != 0 ? 0 : start_distinct;
        q->last_node = nullptr;
        return 0;
    }
    const bool weighted = pctldef == 6;
    // One forward walk serves all percentiles and then the modes. It cannot go back, so the
    // percents must be in ascending order.
    ListWalk walk(head, weighted, q->modes != 0, start_distinct);

    if (!weighted) {
        const bool limits = q->normal != 0 && m->n > 1.0;
        for (std::int32_t j = 0; j < q->count; ++j) {
            const double p = q->percents[j];
            double lo = 0.0, hi = 0.0;
            const double g = zunifct(pctldef, m->n, p, &lo, &hi);
            // lo is a 0-based index, so the node holding it is the first whose cumulative
            // frequency exceeds lo.
            while (walk.through <= lo && walk.step()) {
            }
            const ValueNode* next = next_node(walk.node);
            const double x = walk.node->key.value;
            // hi is at most one past lo, so it lies in this node or the next. With frequencies 2
            // and 3, definition 5 and p = 0.4, lo = 1 and hi = 2; the first node ends at 2, so the
            // two values are averaged.
            const double value = walk.through <= hi && next != nullptr ? (1.0 - g) * x + g * next->key.value : x;
            put(q->quantiles, q->order != nullptr ? q->order[j] : j, value);
            if (limits) normal_limits(q, m, p, q->count - 1 - j);
        }
    } else if (!std::isnan(m->sum_weights)) {
        for (std::int32_t j = 0; j < q->count; ++j) {
            double lo = 0.0, hi = 0.0;
            zunifct(6, m->sum_weights, q->percents[j], &lo, &hi);
            // Stops once the cumulative weight enters or passes the tolerance window. With weights
            // 1, 1, 2 and p = 0.5 the target is 2, reached exactly at the second value, which is
            // averaged with the third; p = 0.6 gives the third alone.
            while (walk.through < lo && walk.step()) {
            }
            const double x = walk.node->key.value;
            double value = x;
            if (!(walk.through > hi)) {
                // On the boundary: average with the next value that carries weight.
                const ValueNode* next = next_node(walk.node);
                while (next != nullptr && !(ListWalk::weight_of(next) > 0.0)) next = next_node(next);
                if (next != nullptr) value = 0.5 * x + 0.5 * next->key.value;
            }
            put(q->quantiles, q->order != nullptr ? q->order[j] : j, value);
        }
    }

    if (q->modes != 0) {
        // Continues from where the percentiles stopped, so each node is counted once.
        while (walk.step()) {
        }
        q->mode = walk.mode;
        q->mode_count = walk.mode_count;
        q->largest_frequency = walk.largest;
        q->distinct = walk.distinct;
        q->last_node = walk.node;
        // When several values each occur once there is no mode; a single value occurring once
        // remains its own mode.
        if (walk.largest == 1 && walk.distinct > 1) {
            q->mode = missing_value;
            q->mode_count = 0;
        }
    }

    // Passes the head again because the shared walk has already moved on.
    if (!weighted && q->distribution_free != 0 && m->n > 1.0 && q->count > 0) distribution_free_limits(q, m, head);
    return 0;
}

namespace {

// P(X <= h) for X binomial (n, p), by the incomplete beta; false when it fails.
bool binomial_lower(double h, double n, double p, double* out)
{
    // These two ends are settled directly, since the beta parameters n - h and h + 1 must be
    // positive.
    if (h < 0.0) {
        *out = 0.0;
        return true;
    }
    if (h >= n) {
        *out = 1.0;
        return true;
    }
    double density = 0.0;
    // Uses the identity P(X <= h) = I(1 - p; n - h, h + 1); for n = 2 and h = 0 it gives (1 - p)
    // squared. The density is discarded.
    return zibeta(1.0 - p, n - h, h + 1.0, out, &density) == 0;
}

// Coverage of the order statistics (l, u): P(l <= X <= u - 1).
bool coverage_of(double l, double u, double n, double p, double* out)
{
    double upper = 0.0, lower = 0.0;
    if (!binomial_lower(u - 1.0, n, p, &upper) || !binomial_lower(l - 1.0, n, p, &lower)) return false;
    *out = upper - lower;
    return true;
}

// A pair of ranks with its coverage; a coverage of 0 also marks an extension that was not
// evaluated.
struct Candidate {
    double l, u, coverage;
};

}  // namespace

int zdfciqt(int type, double n, double alpha, double p, double* lower_rank, double* upper_rank, double* coverage)
{
    *lower_rank = *upper_rank = *coverage = missing_value;
    // The comparisons are negated so that NaN arguments are refused too.
    if (!(n >= 2.0) || !(alpha > 0.0) || !(alpha <= 0.5) || !(p > 0.0) || !(p < 1.0) || type < 1 || type > 4) return 2;
    const double eps = relative_tolerance;
    const double level = 1.0 - alpha;
    const double u = std::floor(n * p + eps);
    const double f = n * p - u;
    double l0 = 0.0, u0 = 0.0;
    // The starting ranks bracket n * p: 5 gives (5, 6), 2.3 gives (2, 3) and 2.7 gives (3, 4).
    if (f <= eps) {
        l0 = u;
        u0 = u + 1.0;
    } else if (std::fabs(f - 0.5) <= eps) {
        if (type == 1) {
            // A half puts both ends on the middle rank, 3 for n = 5 and p = 0.5. That pair has
            // zero coverage, so the search relies on its extensions.
            l0 = u0 = u + 1.0;
        } else {
            l0 = fmin(u + 1.0, n - 1.0);
            u0 = fmax(u + 1.0, 2.0);
        }
    } else if (f < 0.5) {
        l0 = type == 1 ? u : fmax(u, 1.0);
        u0 = l0 + 1.0;
    } else {
        l0 = type == 1 ? u + 1.0 : fmin(u + 1.0, n - 1.0);
        u0 = l0 + 1.0;
    }

    // One-sided searches (and the asymmetric search, which keeps one end at the extreme).
    const bool downward = type == 3 || (type == 2 && p > 0.5);
    if (type != 1) {
        double base = 0.0;  // the part of the coverage beyond the fixed end
        if (type == 2) {
            // The asymmetric search fixes the end nearer the percentile: rank n above the median,
            // rank 1 otherwise.
            if (p > 0.5 ? !binomial_lower(n - 1.0, n, p, &base) : !binomial_lower(0.0, n, p, &base)) return 3;
        }
        double c = missing_value;
        if (downward) {
            *upper_rank = n;
            // Lowers the rank until the level is met. For type 3 with n = 10, p = 0.5 and alpha
            // 0.05, rank 3 covers 0.945 and rank 2 covers 0.989, so 2 is returned.
            for (double l = l0;; l -= 1.0) {
                double below = 0.0;
                if (!binomial_lower(l - 1.0, n, p, &below)) return 3;
                c = type == 3 ? 1.0 - below : base - below;
                if (c >= level) {
                    *lower_rank = l;
                    *coverage = c;
                    return 0;
                }
                if (!(l - 1.0 >= 1.0 - eps)) break;
            }
            *lower_rank = 1.0;
        } else {
            *lower_rank = 1.0;
            // Mirror image of the downward search; the same numbers with type 4 end at rank 9.
            for (double r = u0;; r += 1.0) {
                double through = 0.0;
                if (!binomial_lower(r - 1.0, n, p, &through)) return 3;
                c = type == 4 ? through : through - base;
                if (c >= level) {
                    *upper_rank = r;
                    *coverage = c;
                    return 0;
                }
                if (!(r + 1.0 <= n + eps)) break;
            }
            *upper_rank = n;
        }
        *coverage = c;
        // The widest interval was still short of the level; its ranks and coverage are returned.
        return 1;
    }

    // Symmetric search: widen both ends step by step; at each step the start pair and
    // its two one-sided extensions are the candidates.
    if (l0 < 1.0 || u0 > n) return 1;
    Candidate best{0.0, 0.0, 0.0};
    bool have_best = false;
    // With n = 10, p = 0.5 and alpha 0.05 the start pair (5, 6) widens to (2, 9), which covers
    // 0.979; (3, 9) and (2, 8) reach only 0.935.
    for (double k = 0.0;; k += 1.0) {
        const double l = l0 - k, r = u0 + k;
        Candidate c0{l, r, 0.0}, c_up{l, r + 1.0, 0.0}, c_down{l - 1.0, r, 0.0};
        if (!coverage_of(l, r, n, p, &c0.coverage)) return 3;
        const bool can_up = r + 1.0 <= n + eps;
        const bool can_down = l - 1.0 >= 1.0 - eps;
        if (can_up && !coverage_of(l, r + 1.0, n, p, &c_up.coverage)) return 3;
        if (can_down && !coverage_of(l - 1.0, r, n, p, &c_down.coverage)) return 3;

        const Candidate* reaching[3] = {&c0, &c_up, &c_down};
        const Candidate* chosen = nullptr;
        const Candidate* first_reaching = nullptr;
        double running_min = 1.0;
        for (const Candidate* c : reaching) {
            if (!(c->coverage >= level)) continue;
            if (first_reaching == nullptr) first_reaching = c;
            // Picks the smallest coverage that meets the level. The eps margin makes near-equal
            // candidates keep the earlier one, so the upward extension wins a tie.
            if (c->coverage < running_min - eps) {
                running_min = c->coverage;
                chosen = c;
            }
        }
        // Every reaching candidate within eps of 1 (alpha below eps): take the first.
        if (chosen == nullptr) chosen = first_reaching;
        if (chosen != nullptr) {
            *lower_rank = chosen->l;
            *upper_rank = chosen->u;
            *coverage = chosen->coverage;
            return 0;
        }

        // Restarted at each step because the wider start pair contains every candidate of the
        // previous step.
        have_best = false;
        for (const Candidate* c : {&c0, &c_down, &c_up}) {
            if (c->coverage > 0.0 && (!have_best || c->coverage > best.coverage)) {
                best = *c;
                have_best = true;
            }
        }
        // Once either end hits the sample limit, symmetric widening is over.
        if (!(can_up && can_down)) break;
    }
    if (!have_best) return 2;
    *lower_rank = best.l;
    *upper_rank = best.u;
    *coverage = best.coverage;
    return 1;
}

}  // namespace qel
