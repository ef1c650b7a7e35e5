// The six interval methods on one cell's mean, standard deviation and N, all under a
// normal population: prediction intervals for k future observations (Bonferroni over the
// k), for their mean and for their standard deviation, the tolerance interval, and the
// confidence intervals for the mean and the standard deviation.
#include <cmath>
#include <cstring>

#include "capability/capability.h"
#include "common/connection.h"
#include "host/missing.h"
#include "numeric/gamma.h"
#include "numeric/noncentral_f.h"
#include "numeric/tdist.h"
#include "numeric/tolerance.h"

namespace qel {

namespace {

bool has_lower(const IntervalRequest* r) { return r->type != IntervalType::upper; }
bool has_upper(const IntervalRequest* r) { return r->type != IntervalType::lower; }
bool two_sided(const IntervalRequest* r) { return r->type == IntervalType::two_sided; }

// A limit that overflows (an extreme K= with a tiny ALPHA=) is stored as missing.
void store(double* limits, int index, double x) { limits[index] = std::isfinite(x) ? x : missing_value; }

// The limits mean -/+ half on the request's sides.
void store_around_mean(IntervalRequest* r, int index, double half)
{
    if (has_lower(r)) store(r->lower, index, r->mean - half);
    if (has_upper(r)) store(r->upper, index, r->mean + half);
}

// Methods 1, 2 and 4: a t quantile with n - 1 degrees of freedom times a scale.
void t_interval(IntervalRequest* r, int index, double two_sided_p, double one_sided_p, double scale)
{
    double t = 0.0;
    if (zqt(two_sided(r) ? two_sided_p : one_sided_p, r->n - 1.0, &t) != 0) return;
    store_around_mean(r, index, t * scale);
}

}  // namespace

void capsi1x(IntervalRequest* r)
{
    if (r->n < 15.0) xpmlog(msg::capability::sample_size_variable_below, MessageText{r->name, r->name_length});
    const double scale = std::sqrt(1.0 / r->n + 1.0) * r->s;
    for (int a = 0; a < r->alpha_count; ++a)
        for (int j = 0; j < r->k_count; ++j) {
            const double alpha = r->alphas[a], k = r->ks[j];
            t_interval(r, a * r->k_count + j, 1.0 - alpha / (2.0 * k), 1.0 - alpha / k, scale);
        }
}

void capsi2x(IntervalRequest* r)
{
    for (int a = 0; a < r->alpha_count; ++a)
        for (int j = 0; j < r->k_count; ++j) {
            const double alpha = r->alphas[a];
            const double scale = std::sqrt(1.0 / r->ks[j] + 1.0 / r->n) * r->s;
            t_interval(r, a * r->k_count + j, 1.0 - alpha / 2.0, 1.0 - alpha, scale);
        }
}

void capsi3x(IntervalRequest* r)
{
    const std::int32_t mode = two_sided(r) ? tolerance_centre : tolerance_one_sided;
    for (int a = 0; a < r->alpha_count; ++a)
        for (int j = 0; j < r->p_count; ++j) {
            const double p = r->ps[j], gamma = 1.0 - r->alphas[a];
            const ToleranceFactor* known = nullptr;
            // the factor is a function of these inputs alone: one of an earlier cell is the same
            for (int e = 0; r->tolerance_cache && e < r->tolerance_cache->count && !known; ++e) {
                const ToleranceFactor& f = r->tolerance_cache->entries[e];
                if (f.mode == mode && f.n == r->n && f.p == p && f.gamma == gamma) known = &f;
            }
            ToleranceFactor made{mode, 0, r->n, p, gamma, 0.0};
            if (known == nullptr) {
                ToleranceRequest t;
                std::memset(&t, 0, sizeof t);
                t.mode = mode;
                t.sub_mode = tolerance_factor;
                t.n = r->n;
                t.P = p;
                t.gamma = gamma;
                made.status = ztollim(&t);
                made.k = t.k;
                if (ToleranceCache* cache = r->tolerance_cache) {
                    const int slot = cache->count < tolerance_cache_size ? cache->count++ : cache->next;
                    if (cache->count == tolerance_cache_size) cache->next = (slot + 1) % tolerance_cache_size;
                    cache->entries[slot] = made;
                }
                known = &made;
            }
            if (known->status != 0) continue;
            store_around_mean(r, a * r->p_count + j, known->k * r->s);
        }
}

void capsi4x(IntervalRequest* r)
{
    const double scale = r->s / std::sqrt(r->n);
    for (int a = 0; a < r->alpha_count; ++a) t_interval(r, a, 1.0 - r->alphas[a] / 2.0, 1.0 - r->alphas[a], scale);
}

// Method 5: the ratio s_future^2 / s^2 follows F(k - 1, n - 1), so the limits of the future
// standard deviation are s / sqrt(F) with F the quantile of F(n - 1, k - 1).
void capsi5x(IntervalRequest* r)
{
    const double df1 = r->n - 1.0;
    for (int a = 0; a < r->alpha_count; ++a)
        for (int j = 0; j < r->k_count; ++j) {
            const double k = r->ks[j], alpha = r->alphas[a];
            if (!(k > 1.0)) continue;
            const int index = a * r->k_count + j;
            double f_low = 0.0, f_high = 0.0;
            switch (r->type) {
            case IntervalType::two_sided:
                if (zqfnc(1.0 - alpha / 2.0, df1, k - 1.0, 0.0, &f_low) + zqfnc(alpha / 2.0, df1, k - 1.0, 0.0, &f_high) != 0) break;
                store(r->lower, index, r->s / std::sqrt(f_low));
                store(r->upper, index, r->s / std::sqrt(f_high));
                break;
            case IntervalType::lower:
                if (zqfnc(1.0 - alpha, df1, k - 1.0, 0.0, &f_low) == 0) store(r->lower, index, r->s / std::sqrt(f_low));
                break;
            case IntervalType::upper:
                if (zqfnc(alpha, df1, k - 1.0, 0.0, &f_high) == 0) store(r->upper, index, r->s / std::sqrt(f_high));
                break;
            }
        }
}

void capsi6x(IntervalRequest* r)
{
    const double df = r->n - 1.0;
    for (int a = 0; a < r->alpha_count; ++a) {
        const double alpha = r->alphas[a];
        double c_low = 0.0, c_high = 0.0;
        switch (r->type) {
        case IntervalType::two_sided:
            if (zqc(1.0 - alpha / 2.0, df, &c_low) + zqc(alpha / 2.0, df, &c_high) != 0) break;
            store(r->lower, a, r->s * std::sqrt(df / c_low));
            store(r->upper, a, r->s * std::sqrt(df / c_high));
            break;
        case IntervalType::lower:
            if (zqc(1.0 - alpha, df, &c_low) == 0) store(r->lower, a, r->s * std::sqrt(df / c_low));
            break;
        case IntervalType::upper:
            if (zqc(alpha, df, &c_high) == 0) store(r->upper, a, r->s * std::sqrt(df / c_high));
            break;
        }
    }
}

}  // namespace qel
