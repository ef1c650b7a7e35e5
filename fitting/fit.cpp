// The fitting driver, the normal, exponential and lognormal fitters, the percentile-position
// rule of the lognormal percentile method and the minimiser's convergence test.
#include "fitting/fit.h"
#include "host/machine.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <vector>

#include "common/textnum.h"
#include "numeric/normal.h"
#include "numeric/vector.h"

namespace qel {

namespace {

constexpr double machine_eps = unit_roundoff;
constexpr double tiny_spread = 1.053671212772351e-8;  // sqrt(machine_eps)
constexpr double exp_overflow = log_largest_double;   // ln(DBL_MAX)
constexpr double two_exp_underflow = -2 * log_smallest_normal;
constexpr double inv_sqrt_2pi = 0.3989422804014327;

bool estimated(double parameter) { return std::isnan(parameter); }

// Truncates a position computed in floating point into [0, top] before converting it.
int clamp_position(double position, double top)
{
    position = fmin(position, top);
    if (!(position > 0.0)) return 0;
    return static_cast<int>(position);
}

// The value at position k (from 0) when every node counts as often as its frequency.
double value_at(const ValueNode* node, int k)
{
    double last = missing_value;
    long long seen = 0;
    for (; node != nullptr; node = next_node(node)) {
        last = node->key.value;
        seen += value_count(node);
        if (seen > k) break;
    }
    return last;
}

// Lognormal threshold search: the root of the score ThreshEst below the minimum. Gives 0,
// or 1 after its message (or without one where the score cannot be computed).
int threshold_search(FitWork* w)
{
    const FitRequest* r = w->request;
    const double minimum = r->minimum;
    const bool check = w->estimate[1] != 0 || w->estimate[2] != 0;
    double& theta = w->parameters[0];

    // The threshold must stay strictly below the minimum. With zeta and sigma given the
    // score alone steers the search, so reaching the minimum ends it the same way.
    auto reached_minimum = [&]() {
        if ((check && std::fabs(minimum - theta) <= machine_eps) || !(theta < minimum)) {
            xpmlog(msg::capability::maximum_likelihood_estimate_lognormal);
            return true;
        }
        return false;
    };

    double delta = 1.0;
    while (minimum - delta == minimum) delta *= 10.0;
    theta = minimum - delta;
    double g = ThreshEst(w);
    if (is_missing(g)) return 1;

    double lower = 0.0;
    double upper = 0.0;
    if (g > 0.0) {
        double last = theta;
        do {
            last = theta;
            delta /= 2.0;
            theta = minimum - delta;
            if (reached_minimum()) return 1;
            g = ThreshEst(w);
            if (is_missing(g)) return 1;
        } while (g > 0.0);
        lower = last;
        upper = theta;
    } else {
        double last = theta;
        do {
            last = theta;
            delta *= 2.0;
            theta = minimum - delta;
            if (reached_minimum()) return 1;
            g = ThreshEst(w);
            // Far below the data the logarithms flatten until sigma vanishes: the score
            // never turns positive and the likelihood has no maximum in theta.
            if (is_missing(g)) return 1;
        } while (g <= 0.0);
        lower = theta;
        upper = last;
    }

    // The bisection goes on until the bracket cannot shrink in doubles: the likelihood is
    // flat along its ridge, so a bracket of a fixed width (say 1e-8 standard deviations)
    // leaves the parameters wrong from about their eighth digit.
    for (;;) {
        const double middle = (upper + lower) / 2.0;
        if (middle == upper || middle == lower) break;
        theta = middle;
        g = ThreshEst(w);
        if (is_missing(g)) return 1;
        if (g > 0.0) lower = middle;
        else upper = middle;
    }
    return 0;
}

// threshold_search on the data standardised by their minimum and standard deviation, so
// that the search takes the same path whatever the unit of the data: zeta, the mean of
// ln(x - theta), then lies ln(unit) lower.
int threshold_search_scaled(FitWork* w)
{
    ScaledFit scaled{};
    scale_fit(w, &scaled, -1);
    const double log_unit = std::log(scaled.work.data_unit);
    double& zeta = scaled.work.parameters[1];
    if (!is_missing(zeta)) zeta -= log_unit;
    const int status = threshold_search(&scaled.work);
    unscale_fit(&scaled, w, -1);
    if (!is_missing(w->parameters[1])) w->parameters[1] += log_unit;
    return status;
}

// The lognormal percentile method's quantities.
struct PercentileSpreads {
    double z;
    double tolerance;
    double q[4];
    double m1;  // upper spread
    double p;   // middle spread
    double ratio;
};

int percentile_first_half(FitWork* w, PercentileSpreads* s)
{
    const FitRequest* r = w->request;
    s->z = is_missing(r->percentile_z) ? 0.524 : r->percentile_z;
    s->tolerance = is_missing(r->region_tolerance) ? 0.01 : r->region_tolerance;
    const double probabilities[4] = {zprbnrm(-3.0 * s->z), zprbnrm(-s->z), zprbnrm(s->z), zprbnrm(3.0 * s->z)};
    double percents[4];
    for (int k = 0; k < 4; ++k) {
        int i = 0;
        int j = 0;
        const double weight = calcfrac(w, &i, &j, probabilities[k], r->n);
        s->q[k] = (1.0 - weight) * value_at(w->values, i) + weight * value_at(w->values, j);
        percents[k] = 100.0 * probabilities[k];
    }
    xpmlog(msg::capability::percentile_method_uses_percentiles, percents[0], percents[1], percents[2], percents[3]);
    xpmlog(msg::capability::percentiles_used, percents[0], s->q[0], percents[1], s->q[1], percents[2], s->q[2], percents[3], s->q[3]);
    s->m1 = s->q[3] - s->q[2];
    const double n = s->q[1] - s->q[0];
    s->p = s->q[2] - s->q[1];
    xpmlog(msg::capability::upper_spread_m_lower, s->m1, n, s->p);
    if (std::fabs(s->p) < tiny_spread * data_spread(r)) {
        xpmlog(msg::capability::middle_percentiles_equal_percentile);
        return 1;
    }
    s->ratio = s->m1 * n / (s->p * s->p);
    if (s->ratio > 1.0 + s->tolerance) xpmlog(msg::capability::percentile_ratio_mn_p, s->ratio);
    else if (s->ratio < 1.0 - s->tolerance) xpmlog(msg::capability::percentile_ratio_mn_p_2_below, s->ratio);
    else xpmlog(msg::capability::percentile_ratio_mn_p_2_close, s->ratio);
    xpmlog(msg::capability::tolerance_for_ratio_1, s->tolerance);
    return 0;
}

int percentile_second_half(FitWork* w, const PercentileSpreads& s)
{
    if (std::fabs(s.ratio - 1.0) > s.tolerance) {
        xpmlog(msg::capability::percentile_ratio_not_within);
        return 1;
    }
    const double mp = s.m1 / s.p;
    if (mp <= machine_eps) {
        xpmlog(msg::capability::ratio_m_p_upper);
        return 1;
    }
    const double delta = 2.0 * s.z / std::log(mp);
    if (mp - 1.0 < machine_eps) {
        xpmlog(msg::capability::ratio_m_p_upper_middle);
        return 1;
    }
    const double gamma = delta * std::log((mp - 1.0) / (s.p * std::sqrt(mp)));
    if (delta < tiny_spread) {
        xpmlog(msg::capability::lognormal_shape_parameter_percentile);
        return 1;
    }
    w->parameters[2] = 1.0 / delta;
    w->parameters[1] = -gamma / delta;
    if (w->estimate[0] != 0) w->parameters[0] = (s.q[1] + s.q[2]) / 2.0 + s.p * (1.0 + mp) / (2.0 * (1.0 - mp));
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Standardised data
// ---------------------------------------------------------------------------------------

void scale_fit(const FitWork* w, ScaledFit* s, int scale_slot)
{
    const FitRequest* r = w->request;
    const double shift = r->minimum;
    const double unit = data_spread(r);
    auto to_scale = [&](double x) { return is_missing(x) ? x : (x - shift) / unit; };
    s->request = *r;
    s->request.minimum = 0.0;
    s->request.maximum = to_scale(r->maximum);
    s->request.mean = to_scale(r->mean);
    s->request.std_dev = is_missing(r->std_dev) ? r->std_dev : r->std_dev / unit;
    s->request.lower_bound = to_scale(r->lower_bound);
    s->request.upper_bound = to_scale(r->upper_bound);
    s->request.bin_width = r->bin_width / unit;
    s->work = *w;
    s->work.request = &s->request;
    s->work.data_shift = shift;
    s->work.data_unit = unit;
    s->work.data_range = w->data_range / unit;
    s->work.parameters[0] = to_scale(w->parameters[0]);
    if (scale_slot > 0 && !is_missing(w->parameters[scale_slot])) s->work.parameters[scale_slot] = w->parameters[scale_slot] / unit;
}

void unscale_fit(const ScaledFit* s, FitWork* w, int scale_slot)
{
    const double shift = s->work.data_shift;
    const double unit = s->work.data_unit;
    for (int k = 0; k < 4; ++k) w->parameters[k] = s->work.parameters[k];
    if (!is_missing(w->parameters[0])) w->parameters[0] = shift + unit * w->parameters[0];
    if (scale_slot > 0 && !is_missing(w->parameters[scale_slot])) w->parameters[scale_slot] = unit * w->parameters[scale_slot];
    if (s->request.memory_short != 0) w->request->memory_short = 1;
}

// ---------------------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------------------

int zfit(FitRequest* r)
{
    FitWork w{};
    w.request = r;
    for (int k = 0; k < 4; ++k) {
        w.parameters[k] = r->parameters[k];
        w.estimate[k] = estimated(r->parameters[k]) ? 1 : 0;
    }
    if (r->pctldef < 1 || r->pctldef > 5) r->pctldef = 5;
    r->mode = missing_value;
    r->peak_height = missing_value;
    switch (r->operation) {
    case 0: r->height_requested = 1; return zfit1(&w);
    case 1: return zfit2(&w);
    default: return 0;
    }
}

int zfit2(FitWork* w)
{
    FitRequest* r = w->request;
    const int code = static_cast<int>(r->distribution);
    if (code < 0 || code > 8) return 1;
    w->data_range = r->maximum - r->minimum;
    w->values = r->values;
    r->pool = xmpoolc(0, 1024, PoolKind::fit);
    if (r->pool == nullptr) {
        r->memory_short = 1;
        return return_code::memory_shortage;
    }

    int status = 1;
    switch (static_cast<FitDistributionCode>(code)) {
    case FitDistributionCode::normal: status = fitnormal(w); break;
    case FitDistributionCode::exponential: status = fitexponential(w); break;
    case FitDistributionCode::lognormal: status = fitlognormal(w); break;
    case FitDistributionCode::weibull:
    case FitDistributionCode::weibull_two: status = fitweibull(w); break;
    case FitDistributionCode::gamma: status = fitgamma(w); break;
    case FitDistributionCode::beta: status = fitbeta(w); break;
    case FitDistributionCode::johnson_sb: status = fitsb(w); break;
    case FitDistributionCode::johnson_su: status = fitsu(w); break;
    default: break;
    }

    for (int k = 0; k < 4; ++k) r->parameters[k] = w->parameters[k];
    if (r->vertical_scale != 1 && !is_missing(r->peak_height) && r->peak_height > 0.0)
        r->peak_height = r->peak_height * (r->vertical_scale == 2 ? 100.0 : 1.0) / r->n;
    xmpoold(r->pool);
    r->pool = nullptr;
    return status;
}

// ---------------------------------------------------------------------------------------
// Normal
// ---------------------------------------------------------------------------------------

int fitnormal(FitWork* w)
{
    FitRequest* r = w->request;
    w->density = normalplot;
    double& mu = w->parameters[0];
    double& sigma = w->parameters[1];
    if (w->estimate[0] != 0) mu = r->mean;
    if (w->estimate[1] != 0) {
        if (w->estimate[0] != 0) {
            sigma = r->std_dev;
        } else {
            double s = 0.0;
            for (const ValueNode* v = w->values; v != nullptr; v = next_node(v)) {
                const double d = v->key.value - mu;
                s += value_count(v) * d * d;
            }
            const double variance = s / r->n;
            const double floor = 1000.0 * machine_eps * mu;
            sigma = variance > floor * floor ? std::sqrt(variance) : 0.0;
        }
    }

    if (is_missing(r->lower_bound)) r->lower_bound = DBL_MAX;
    if (is_missing(r->upper_bound)) r->upper_bound = -DBL_MAX;
    w->curve_lower = fmin(r->lower_bound, mu - 3.0 * sigma);
    w->curve_upper = fmax(r->upper_bound, mu + 3.0 * sigma);

    // no spread: a sigma of any size above zero is a spread, whatever the data's unit (one
    // that overflowed to the missing value goes on as before)
    if (sigma == 0.0) return 1;

    if (r->height_requested != 0) {
        const double d = r->n * r->bin_width * inv_sqrt_2pi / sigma;
        w->density_factor = d;
        const double lo = w->curve_lower;
        const double hi = w->curve_upper;
        double e = 1.0;
        if (!(lo < mu && hi > mu)) {
            const double z = ((lo > mu ? lo : hi) - mu) / sigma;
            e = z * z < two_exp_underflow ? std::exp(-z * z / 2.0) : 0.0;
        }
        r->mode = mu;
        r->peak_height = e * d;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Exponential
// ---------------------------------------------------------------------------------------

int fitexponential(FitWork* w)
{
    FitRequest* r = w->request;
    w->density = expoplot;
    const double lo = r->lower_bound;
    const double hi = r->upper_bound;
    double& theta = w->parameters[0];
    double& sigma = w->parameters[1];
    const bool both = w->estimate[0] != 0 && w->estimate[1] != 0;

    if (w->estimate[0] != 0 || theta > r->minimum) theta = r->minimum;
    if (w->estimate[1] != 0) sigma = r->mean - theta;
    if (both) {
        // The unbiased pair needs two observations at least.
        if (!(r->n > 1.0)) return 1;
        sigma = sigma * r->n / (r->n - 1.0);
        theta = theta - sigma / r->n;
    }
    if (!(sigma > 0.0)) return 1;

    if (r->height_requested != 0) {
        const double d = r->n * r->bin_width / sigma;
        w->density_factor = d;
        double height = 0.0;
        if (lo <= theta && theta <= hi) {
            height = d;
        } else if (lo > theta) {
            const double z = (lo - theta) / sigma;
            height = z < -log_smallest_normal ? d * std::exp(-z) : 0.0;
        }
        r->peak_height = height;
        r->mode = theta;
    }
    w->curve_lower = theta;
    w->curve_upper = hi;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Lognormal
// ---------------------------------------------------------------------------------------

void ZetaEst(FitWork* w)
{
    const double theta = w->parameters[0];
    double s = 0.0;
    for (const ValueNode* v = w->values; v != nullptr; v = next_node(v)) s += value_count(v) * std::log(fit_value(w, v) - theta);
    w->parameters[1] = s / w->request->n;
}

void SigmaEst(FitWork* w)
{
    const double theta = w->parameters[0];
    const double zeta = w->parameters[1];
    double s = 0.0;
    for (const ValueNode* v = w->values; v != nullptr; v = next_node(v)) {
        const double d = fit_value(w, v) - theta;
        if (d > 0.0) {
            const double e = std::log(d) - zeta;
            s += value_count(v) * e * e;
        }
    }
    const double variance = s / (w->request->n - 1.0);
    const double floor = 1000.0 * machine_eps * zeta;
    w->parameters[2] = variance > floor * floor ? std::sqrt(variance) : 0.0;
}

double ThreshEst(FitWork* w)
{
    if (w->estimate[1] != 0) ZetaEst(w);
    if (w->estimate[2] != 0) SigmaEst(w);
    const double theta = w->parameters[0];
    const double zeta = w->parameters[1];
    const double sigma = w->parameters[2];
    if (!(std::fabs(sigma) > machine_eps)) return missing_value;
    double a = 0.0;
    double b = 0.0;
    for (const ValueNode* v = w->values; v != nullptr; v = next_node(v)) {
        const double d = fit_value(w, v) - theta;
        if (d > 0.0) {
            const double z = (std::log(d) - zeta) / sigma;
            a += value_count(v) / d;
            b += value_count(v) * z / d;
        }
    }
    return a + b / sigma;
}

int fitlognormal(FitWork* w)
{
    FitRequest* r = w->request;
    w->density = lognormplot;
    const int method = r->method;
    const double lo = r->lower_bound;
    const double hi = r->upper_bound;
    if (method == fit_percentile_method) xpmlog(msg::capability::lognormal_parameters_estimated_percentile);
    if (method == fit_method_of_moments) xpmlog(msg::capability::method_moments_requested_lognormal);

    PercentileSpreads spreads{};
    if (method == fit_percentile_method && percentile_first_half(w, &spreads) != 0) return 1;

    if (w->estimate[0] == 0 && r->minimum <= w->parameters[0]) {
        xpmlog(msg::capability::lognormal_threshold_parameter_must);
        xpmlog(msg::capability::smallest_data_value_249, r->minimum);
        return 1;
    }

    if (method == fit_maximum_likelihood) {
        if (w->estimate[0] == 0) {
            if (w->estimate[1] != 0) ZetaEst(w);
            if (w->estimate[2] != 0) SigmaEst(w);
        } else if (threshold_search_scaled(w) != 0) {
            return 1;
        }
    } else if (method == fit_percentile_method) {
        if (percentile_second_half(w, spreads) != 0) return 1;
    } else {
        xpmlog(msg::capability::lognormal_distribution_fitted_maximum);
        return 1;
    }

    w->curve_lower = lo;
    w->curve_upper = hi;
    if (r->height_requested == 0) return 0;

    const double theta = w->parameters[0];
    const double zeta = w->parameters[1];
    const double sigma = w->parameters[2];
    const double d = inv_sqrt_2pi * r->n * r->bin_width / sigma;
    w->density_factor = d;
    const double v = zeta - sigma * sigma;
    if (v > exp_overflow) {
        xpmlog(msg::capab::mode_fitted_lognormal_curve);
        return 1;
    }
    const double mode = theta + std::exp(v);
    r->mode = mode;

    auto height_at = [&](double x) {
        const double z = (std::log(x - theta) - zeta) / sigma;
        return z * z < two_exp_underflow ? d * std::exp(-z * z / 2.0) / (x - theta) : 0.0;
    };
    if (lo <= mode && mode <= hi) {
        if (mode == theta) return 0;
        r->peak_height = sigma * sigma < two_exp_underflow ? d * std::exp(-sigma * sigma / 2.0) / (mode - theta) : 0.0;
    } else if (lo > mode) {
        r->peak_height = height_at(lo);
    } else {
        r->peak_height = hi > theta ? height_at(hi) : 0.0;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Percentile positions
// ---------------------------------------------------------------------------------------

double calcfrac(FitWork* w, int* lower, int* upper, double p, double n)
{
    const int definition = w->request->pctldef;
    const double fuzz = fmin(1e-12 * n, 1e-8);
    double t = 0.0;
    double i = 0.0;
    double j = 0.0;
    double weight = 0.0;
    switch (definition) {
    case 1:
    case 4: {
        t = (definition == 1 ? n * p : p * (n + 1.0)) + fuzz;
        const double whole = std::trunc(t);
        i = whole - 1.0;
        j = whole;
        weight = t - whole;
        break;
    }
    case 2: {
        t = n * p + fuzz + 0.5;
        i = j = std::trunc(t) - 1.0;
        weight = 0.0;
        break;
    }
    default: {  // 3 and 5
        t = n * p + fuzz;
        const double whole = std::trunc(t);
        i = whole - 1.0;
        j = whole;
        weight = std::ceil((t - whole) - fuzz - 1e-10);
        if (definition == 5 && weight < 1e-10) weight = 0.5;
        break;
    }
    }
    // n as a count of values, kept within int range before it becomes a position.
    double count = std::trunc(n);
    if (!(count < static_cast<double>(INT_MAX))) count = static_cast<double>(INT_MAX);
    *lower = clamp_position(i, count - 1.0);
    *upper = clamp_position(j, count - 1.0);
    return weight;
}

// ---------------------------------------------------------------------------------------
// Convergence test
// ---------------------------------------------------------------------------------------

int ConvCheck(MinimiserProblem* p)
{
    const int n = p->n;
    double* g = p->scratch;
    double* h = p->scratch + n;
    double* y = h + static_cast<std::ptrdiff_t>(n) * (n + 1) / 2;
    p->check_count += 1;

    // Parameters on a bound stay out of the test unless the gradient pulls them inward.
    std::vector<unsigned char> on_bound(static_cast<std::size_t>(n > 0 ? n : 0), 0);
    for (int e = 0; e < n; ++e) {
        const int k = p->active_list[e];
        if (k < 0 || k >= n) continue;
        bool at_lower = false;
        if (p->upper[k] == DBL_MAX) at_lower = true;
        else if (p->lower[k] == -DBL_MAX) at_lower = false;
        else at_lower = (p->lower[k] + p->upper[k]) / 2.0 > p->parameters[k];
        const double gk = p->gradient[k];
        if ((at_lower && gk < -1e-12) || (!at_lower && gk > 1e-12)) {
            p->criterion = missing_value;
            p->evaluation_count = 0;
            return ~k;
        }
        on_bound[static_cast<std::size_t>(k)] = 1;
    }

    // The gradient and the packed Hessian of the free parameters.
    int m = 0;
    std::ptrdiff_t at = 0;
    for (int a = 0; a < n; ++a) {
        if (on_bound[static_cast<std::size_t>(a)] != 0) continue;
        g[m] = p->gradient[a];
        const double* row = p->hessian + static_cast<std::ptrdiff_t>(a) * (a + 1) / 2;
        for (int b = 0; b <= a; ++b)
            if (on_bound[static_cast<std::size_t>(b)] == 0) h[at++] = row[b];
        ++m;
    }

    double criterion = 0.0;
    if (m > 0) {
        bool factored = true;
        for (int i = 0; i < m && factored; ++i) {
            const std::ptrdiff_t diagonal = static_cast<std::ptrdiff_t>(i) * (i + 1) / 2 + i;
            const double hii = h[diagonal];
            const double threshold = hii == 0.0 ? 1e-12 : 1e-12 * std::fabs(hii);
            zchol(i, h, threshold);
            if (h[diagonal] < threshold) factored = false;
        }
        if (factored) {
            for (int i = 0; i < m; ++i) y[i] = g[i];
            zchol2(m, h, y);
            criterion = zinner(y, y, m);
        } else {
            criterion = zinner(g, g, m);
        }
        const double f = std::fabs(p->objective);
        criterion = f >= 1e-12 ? criterion / f : DBL_MAX;
        // Only a minimum converges. Where the Hessian is not positive definite the plain
        // gradient norm says nothing (it shrinks with the parameters' unit): such a point,
        // however flat, is not a solution, and the minimiser goes on from it.
        if (!factored) {
            p->criterion = criterion;
            p->evaluation_count = 0;
            return 1;
        }
    }
    p->criterion = criterion;
    p->evaluation_count = 0;
    return criterion >= p->tolerance ? 1 : 0;
}

namespace {

// Up to two more Newton steps from a converged point, towards a tolerance a millionth of the
// caller's. The test stops where the Newton step would gain less than the tolerance times
// |f|, and f holds a constant that depends on the data's unit; the extra steps take the
// point to the maximum itself, whatever that constant. The point is kept only where the
// test at the caller's tolerance still passes (a minimum, the Hessian positive definite).
void polish(MinimiserProblem* p, MinimiserWork* w, OptimizerOptions* o, MinimiserObjective objective, MinimiserDerivatives derivatives)
{
    constexpr int most_parameters = 8;
    const int n = p->n;
    if (n > most_parameters) return;
    double converged[most_parameters];
    for (int i = 0; i < n; ++i) converged[i] = w->point[i];
    const double converged_objective = p->objective;
    const double tolerance = p->tolerance;
    o->iteration_limit = 2;
    p->tolerance = 1e-6 * tolerance;
    double ridge = 0.0;
    znewrap(p, w, o, &ridge, objective, derivatives, ConvCheck);
    p->tolerance = tolerance;
    const double f = objective(p);
    derivatives(p);
    const bool kept = f <= converged_objective && ConvCheck(p) == 0;
    if (kept) return;
    for (int i = 0; i < n; ++i) w->point[i] = converged[i];
    objective(p);
    derivatives(p);
    ConvCheck(p);
}

// Newton's method on the gradient from the minimiser's point, to the root of the likelihood
// equations in doubles: the minimiser's test (and the polish above) judge the objective,
// which along a flat ridge stays within rounding of its minimum while the parameters are
// still off in their seventh digit. A step is kept only where it stays within the bounds
// and shrinks the Newton decrement g'H^-1 g (measured with the Hessian of the point it
// leaves); the first step that does not ends the polish.
void newton_root(MinimiserProblem* p, MinimiserDerivatives derivatives)
{
    constexpr int most_parameters = 8;
    constexpr int most_steps = 12;
    const int n = p->n;
    if (n > most_parameters) return;
    double kept[most_parameters];
    double d[most_parameters];
    double y[most_parameters];
    double factor[most_parameters * (most_parameters + 1) / 2];
    const int packed = n * (n + 1) / 2;
    // g'H^-1 g and the step -H^-1 g through the Cholesky factor of H (false: not positive definite)
    auto factorise = [&]() {
        for (int k = 0; k < packed; ++k) factor[k] = p->hessian[k];
        for (int i = 0; i < n; ++i) {
            double* row = factor + i * (i + 1) / 2;
            for (int j = 0; j <= i; ++j) {
                const double* other = factor + j * (j + 1) / 2;
                double s = row[j];
                for (int k = 0; k < j; ++k) s -= row[k] * other[k];
                if (j == i) {
                    if (!(s > 0.0) || !std::isfinite(s)) return false;
                    row[i] = std::sqrt(s);
                } else {
                    row[j] = s / other[j];
                }
            }
        }
        return true;
    };
    auto solve = [&](const double* g, double* out) {
        for (int i = 0; i < n; ++i) {
            const double* row = factor + i * (i + 1) / 2;
            double s = g[i];
            for (int k = 0; k < i; ++k) s -= row[k] * out[k];
            out[i] = s / row[i];
        }
        double q = 0.0;
        for (int i = 0; i < n; ++i) q += out[i] * out[i];
        for (int i = n - 1; i >= 0; --i) {
            double s = out[i];
            for (int k = i + 1; k < n; ++k) s -= factor[k * (k + 1) / 2 + i] * out[k];
            out[i] = s / factor[i * (i + 1) / 2 + i];
        }
        return q;
    };
    derivatives(p);
    for (int step = 0; step < most_steps; ++step) {
        if (!factorise()) return;
        const double decrement = solve(p->gradient, d);
        if (!(decrement > 0.0) || !std::isfinite(decrement)) return;
        bool inside = true;
        for (int i = 0; i < n; ++i) {
            kept[i] = p->parameters[i];
            const double x = kept[i] - d[i];
            if (!(x >= p->lower[i] && x <= p->upper[i])) inside = false;
        }
        if (!inside) return;
        for (int i = 0; i < n; ++i) p->parameters[i] = kept[i] - d[i];
        derivatives(p);
        bool finite = true;
        for (int i = 0; i < n; ++i) finite = finite && std::isfinite(p->gradient[i]);
        if (!finite || !(solve(p->gradient, y) < decrement)) {
            for (int i = 0; i < n; ++i) p->parameters[i] = kept[i];
            derivatives(p);
            return;
        }
    }
}

}  // namespace

int fit_minimise(FitWork* w, int n, double* start, std::int32_t* flags, std::int32_t* active, double* derivative_block, double* work_block,
                 int iteration_limit, double tolerance, MinimiserObjective objective, MinimiserDerivatives derivatives)
{
    const int packed = n * (n + 1) / 2;
    double* saved = work_block + 2 * n + packed;
    double* reduced = saved + n;

    MinimiserProblem problem{};
    problem.n = n;
    problem.iteration_limit = iteration_limit;
    problem.estimate_flags = flags;
    problem.active_list = active;
    problem.tolerance = tolerance;
    problem.criterion = DBL_MAX;
    problem.parameters = start;
    problem.lower = start + n;
    problem.upper = start + 2 * n;
    problem.gradient = derivative_block;
    problem.hessian = derivative_block + n;
    problem.scratch = work_block;  // ConvCheck's
    problem.fit = w;

    MinimiserWork work{};
    work.scratch = reduced + n;
    work.hessian = problem.hessian;
    work.gradient = problem.gradient;
    work.reduced = reduced;
    work.saved_point = saved;
    work.point = start;
    work.lower = problem.lower;
    work.upper = problem.upper;
    work.active_list = active;

    OptimizerOptions options{};
    options.n = n;
    options.bounds_only = 1;
    options.use_defaults = 0;
    options.iteration_limit = iteration_limit;
    options.recompute_derivatives = 0;
    options.no_extrapolation = 1;
    options.singularity_factor = 1e-6;
    options.ridge_cap = 1024.0;
    options.first_ridge = 0.3125;
    options.ridge_factor = 4.0;

    double ridge = 0.3125;
    const int result = znewrap(&problem, &work, &options, &ridge, objective, derivatives, ConvCheck);
    if (result == 0) {
        polish(&problem, &work, &options, objective, derivatives);
        newton_root(&problem, derivatives);
        objective(&problem);
    }
    return result;
}

}  // namespace qel
