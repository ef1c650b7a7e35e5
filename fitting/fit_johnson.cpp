// Johnson SB (bounded) and SU (unbounded) fits: maximum likelihood, Slifker and Shapiro's
// percentile method and Johnson's moment equations, with the modes of the fitted densities.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/connection.h"
#include "common/textnum.h"
#include "fitting/fit.h"
#include "fitting/fit_curves.h"
#include "host/machine.h"
#include "numeric/minimiser.h"
#include "numeric/normal.h"
#include "numeric/quadrature.h"

namespace qel {

namespace {

constexpr double machine_eps = unit_roundoff;
// Relative tolerance for "equal" ratios; it also keeps the mode search a hair inside 0 and 1,
// where log(z / (1 - z)) is still finite.
constexpr double equal_tol = 1000.0 * machine_eps;
constexpr double tiny_spread = 1.053671212772351e-8;  // sqrt(2^-53)
// exp of anything larger overflows a double, so the integrand and the SU moments compare their
// exponents with a fraction of this before calling exp or cosh.
constexpr double exp_overflow = log_largest_double;
constexpr double inv_sqrt_2pi = 0.3989422804014327;
constexpr double default_z = 0.524;
constexpr double default_region_tol = 0.01;

double or_default(double v, double fallback) { return is_missing(v) ? fallback : v; }

// Real only for y >= 1; below that the square root gives NaN. The percentile routines check their
// spreads so that the argument reaches at least 1.
double arccosh(double y) { return std::log(y + std::sqrt(y * y - 1.0)); }
double arcsinh(double y) { return std::log(y + std::sqrt(y * y + 1.0)); }

// The value at position k (from 0) when every node counts as often as its frequency; the
// missing value beyond the list.
double value_at(const ValueNode* node, int k)
{
    // Running total of frequencies. With counts 2 and 3, k = 1 stops at the first node (2 > 1) and
    // k = 2 goes on to the second (5 > 2).
    long long seen = 0;
    for (; node != nullptr; node = next_node(node)) {
        seen += value_count(node);
        if (seen > k) return node->key.value;
    }
    return missing_value;
}

// The four quantiles at Phi(-3z), Phi(-z), Phi(z), Phi(3z) under the request's percentile
// definition, with their percents.
void percentile_quantities(FitWork* w, double z, double q[4], double percents[4])
{
    // The four points are equally spaced on the normal scale, 2z apart, which is what the
    // percentile formulas for delta and gamma rest on. With z = 0.524 the percents are about 5.8,
    // 30, 70 and 94.2.
    const double k[4] = {-3.0, -1.0, 1.0, 3.0};
    for (int i = 0; i < 4; ++i) {
        const double p = zprbnrm(k[i] * z);
        int lo = 0, hi = 0;
        // calcfrac gives two positions in the expanded data and the weight g of the upper one. For
        // a = 10, b = 20 and g = 0.25 the quantile is 12.5. If either position lies beyond the
        // list, the quantile is missing.
        const double g = calcfrac(w, &lo, &hi, p, w->request->n);
        const double a = value_at(w->values, lo);
        const double b = value_at(w->values, hi);
        q[i] = (is_missing(a) || is_missing(b)) ? missing_value : (1.0 - g) * a + g * b;
        percents[i] = 100.0 * p;
    }
}

void percentile_notes(const double q[4], const double percents[4], double m, double n, double p)
{
    xpmlog(msg::capability::percentile_method_uses_percentiles, percents[0], percents[1], percents[2], percents[3]);
    xpmlog(msg::capability::percentiles_used, percents[0], q[0], percents[1], q[1], percents[2], q[2], percents[3], q[3]);
    xpmlog(msg::capability::upper_spread_m_lower, m, n, p);
}

// Reports which side of 1 the ratio m*n/p^2 falls on. With tol = 0.01, above 1.01 points to the
// unbounded family and below 0.99 to the bounded one; the band between them gives neither fit.
void ratio_notes(double r, double tol)
{
    if (r > 1.0 + tol) xpmlog(msg::capability::percentile_ratio_mn_p, r);
    else if (r < 1.0 - tol) xpmlog(msg::capability::percentile_ratio_mn_p_2_below, r);
    else xpmlog(msg::capability::percentile_ratio_mn_p_2_close, r);
    xpmlog(msg::capability::tolerance_for_ratio_1, tol);
}

// The flags follow the order of w->parameters: theta, sigma, delta, gamma. The minimiser uses
// another order, so su_minimise rearranges them.
int estimated_count(const FitWork* w) { return w->estimate[0] + w->estimate[1] + w->estimate[2] + w->estimate[3]; }

// ---------------------------------------------------------------------------------------
// Johnson SB moments: the raw moments of Y = 1/(1 + e^(-(Z - gamma)/delta)) and their
// derivatives in gamma and delta, by quadrature over Z.
// ---------------------------------------------------------------------------------------

struct SbShapes {
    // Reaches the integrand through integrand_data as a plain pointer, so it must outlive the
    // quadrature call.
    double gamma;
    double delta;
};

// Fills 12 integrands at the normal deviate t: out[0..3] are phi*Y^k for k = 1 to 4, out[4..7]
// their derivatives in gamma and out[8..11] those in delta. Since dY/dgamma = -f*Y^2 and dY/ddelta
// = e*f*Y^2, one more factor Y and a factor k turn a moment into its derivative.
int fun(double t, double /*weight*/, double* out, VectorQuadratureProblem* v)
{
    const auto* s = static_cast<const SbShapes*>(v->problem->integrand_data);
    const double e = (s->gamma - t) / s->delta;
    // Half the overflow limit leaves room for the products formed with exp(e). Beyond it the whole
    // quadrature is abandoned, and zsbalbt reports failure.
    if (e > exp_overflow / 2.0) {
        v->problem->abort_flag = 1;
        return 1;
    }
    const double phi = inv_sqrt_2pi * std::exp(-t * t / 2.0);
    const double ee = std::exp(e);
    const double Y = 1.0 / (1.0 + ee);
    const double f = ee / s->delta;
    double yk = 1.0;
    for (int k = 1; k <= 4; ++k) {
        yk *= Y;
        out[k - 1] = phi * yk;
        out[k + 3] = -k * f * phi * yk * Y;
        out[k + 7] = e * k * f * phi * yk * Y;
    }
    return 0;
}

// Moments of the standard SB variable: mean and variance, and in d the skewness, the
// kurtosis and their derivatives (sqrt b1 in gamma, delta; b2 in gamma, delta).
int zsbalbt(double gamma, double delta, double* mean, double* variance, double* d, double* work)
{
    SbShapes shapes{gamma, delta};
    QuadratureProblem q{};
    q.tolerance = 1e-12;
    // At t = gamma the exponent is 0 and Y is 1/2, so the integration starts at the centre of the
    // transition of Y.
    q.start_point = gamma;
    q.initial_step = 1.0;
    q.step = 1.0;
    q.half_step = 1.0;
    q.halving_limit = 10;
    q.interval_kind = 1;
    q.convergence_test = 1;
    q.end_status = 1;
    q.integrand_data = &shapes;
    VectorQuadratureProblem v{};
    v.problem = &q;
    // Must equal the number of entries fun writes; the estimates come back in the same order.
    v.n = 12;
    v.work = work;
    v.callback = fun;
    if (zhrdyv(&v) != 0) return 1;
    const double* M = v.estimate;
    const double mu = M[0];
    // The subtraction loses its digits when the variance is tiny beside the second moment, and
    // could even give 0 or less. The floor keeps the root and the divisions by V below defined.
    double V = M[1] - mu * mu;
    if (V < 1e-7 * M[1]) V = machine_eps;
    // Third and fourth central moments, expanded from the raw ones. They give the skewness and the
    // full kurtosis, which is 3 for a normal, not the excess.
    const double T3 = M[2] - 3.0 * mu * M[1] + 2.0 * mu * mu * mu;
    const double T4 = M[3] - 4.0 * mu * M[2] + 6.0 * mu * mu * M[1] - 3.0 * mu * mu * mu * mu;
    const double V15 = V * std::sqrt(V);
    d[0] = T3 / V15;
    d[1] = T4 / (V * V);
    for (int which = 0; which < 2; ++which) {  // 0: gamma, 1: delta
        // Step 4 picks the block of raw-moment derivatives: M + 4 for gamma, M + 8 for delta. The
        // central moments are differentiated term by term, then the quotients T3/V^1.5 and T4/V^2.
        // The results interleave: d[2], d[3] for the skewness and d[4], d[5] for the kurtosis.
        const double* dM = M + 4 + 4 * which;
        const double dmu = dM[0];
        const double dV = dM[1] - 2.0 * mu * dmu;
        const double dT3 = dM[2] - 3.0 * (dmu * M[1] + mu * dM[1]) + 6.0 * mu * mu * dmu;
        const double dT4 =
            dM[3] - 4.0 * (dmu * M[2] + mu * dM[2]) + 6.0 * (2.0 * mu * dmu * M[1] + mu * mu * dM[1]) - 12.0 * mu * mu * mu * dmu;
        d[2 + which] = dT3 / V15 - 1.5 * T3 * dV / (V15 * V);
        d[4 + which] = dT4 / (V * V) - 2.0 * T4 * dV / (V * V * V);
    }
    *mean = mu;
    *variance = V;
    return 0;
}

// Starting shapes from rational functions of b1 and b2, delta using the logarithm of b2 and gamma
// b2 itself. Only the square of the skewness enters, so its sign is left to zsb_gam, which works
// on the signed value.
void ziguess(double* gamma, double* delta, double root_b1, double b2)
{
    const double b1 = root_b1 * root_b1;
    const double k = b2;
    const double L = std::log(k);
    *delta = (-0.0045668130664852 - 0.84014128346851 * b1 + 0.68258796086285 * L - 0.018194783766901 * b1 * b1 + 0.35326979454681 * b1 * L +
              0.094023955253279 * L * L) /
             (1.0 + 0.40710317656795 * b1 - 0.6591121728696 * L);
    *gamma = (-0.18973245067119 - 0.50302041523216 * b1 + 0.092822326841159 * k + 0.030484301382646 * b1 * b1 - 0.030124823238669 * b1 * k -
              0.0086634465819086 * k * k - 0.00083384557586087 * b1 * b1 * b1) /
             (1.0 + 0.64464641054753 * b1 - 0.34588196307147 * k + 0.011031818249286 * b1 * k);
}

// Newton steps in gamma alone, delta held, until the skewness matches root_b1. It also hands back
// the kurtosis error and how that error changes with delta, from which zjsdsb takes its step in
// delta. Gives 1 when the quadrature fails or 30 passes are used up.
int zsb_gam(double* gamma, double delta, double root_b1, double b2, double* mean, double* variance, double* d, double* work,
            double* residual, double* slope)
{
    for (int pass = 1; pass <= 30; ++pass) {
        if (zsbalbt(*gamma, delta, mean, variance, d, work) != 0) return 1;
        // The moments in d belong to gamma before this step, and so do residual and slope. The
        // slope follows the curve of constant skewness: there dgamma/ddelta = -d[3]/d[2], which
        // adds -d[4]*d[3]/d[2] to the direct effect d[5].
        const double step = -(d[0] - root_b1) / d[2];
        *gamma += step;
        *residual = d[1] - b2;
        *slope = d[5] - d[4] * d[3] / d[2];
        if (pass == 30) return 1;
        if (std::fabs(step) <= 0.001) return 0;
    }
    return 1;
}

// Newton on both shapes at once, matching skewness and kurtosis together. It needs a start that is
// already close, which zjsdsb provides with its nested search.
int zsbnwtn(double* gamma, double* delta, double root_b1, double b2, double* mean, double* variance, double* d, double* work)
{
    for (int pass = 1; pass <= 41; ++pass) {
        if (zsbalbt(*gamma, *delta, mean, variance, d, work) != 0) return 1;
        const double r1 = d[0] - root_b1;
        const double r2 = d[1] - b2;
        // Cramer's rule for the 2 by 2 system whose rows are (d[2], d[3]) for the skewness and
        // (d[4], d[5]) for the kurtosis.
        const double det = d[2] * d[5] - d[3] * d[4];
        const double dg = -(d[5] * r1 - d[3] * r2) / det;
        const double dd = -(-d[4] * r1 + d[2] * r2) / det;
        *gamma += dg;
        *delta += dd;
        if (std::fabs(dg) + std::fabs(dd) <= 1e-5 * (std::fabs(*gamma) + std::fabs(*delta))) {
            if (pass >= 40) return 1;
            // The mean and variance of the shapes just reached, not of the point before
            // the last step, so that scale and threshold match the fitted shapes.
            if (zsbalbt(*gamma, *delta, mean, variance, d, work) != 0) return 1;
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// SB fit
// ---------------------------------------------------------------------------------------

struct SbParameters {
    double theta, sigma, delta, gamma;
};

// Slifker and Shapiro's closed formulas for SB. For quantiles 0, 2, 8, 10: m = n = 2, p = 6, the
// ratio is 0.111, a = b = 3 and c = 16. With z = 0.524 this gives delta = 0.524 / arccosh(2),
// about 0.398, gamma = 0, sigma about 10.39 and theta about -0.20, a range that encloses the four
// quantiles.
int sb_percentiles(FitWork* w, SbParameters* s)
{
    const FitRequest* r = w->request;
    xpmlog(msg::capability::johnson_sb_parameters_estimated);
    const double z = or_default(r->percentile_z, default_z);
    const double tol = or_default(r->region_tolerance, default_region_tol);
    double q[4], percents[4];
    percentile_quantities(w, z, q, percents);
    const double m = q[3] - q[2];
    const double n = q[1] - q[0];
    const double p = q[2] - q[1];
    percentile_notes(q, percents, m, n, p);
    // p divides below, so it must not vanish against the spread of the data. The negated
    // comparison also turns away a NaN.
    if (!(std::fabs(p) >= tiny_spread * data_spread(r))) {
        xpmlog(msg::capability::middle_percentiles_equal_percentile);
        return 1;
    }
    const double ratio = m * n / (p * p);
    ratio_notes(ratio, tol);
    // SB shapes exist only for a ratio below 1; the tolerance keeps the fit away from the border,
    // where a*b - 1 goes to 0.
    if (!(ratio < 1.0 - tol)) {
        xpmlog(msg::capability::percentile_ratio_mn_p_2_not_below);
        return 1;
    }
    const double a = p / m;
    const double b = p / n;
    if (std::fabs(a * b - 1.0) <= equal_tol) {
        xpmlog(msg::capability::percentile_ratio_p_2);
        return 1;
    }
    // c >= 4 is what makes the arccosh argument at least 1 and the root of c - 4 real.
    const double c = (1.0 + a) * (1.0 + b);
    if (c < 4.0) {
        xpmlog(msg::capability::percentile_spreads_do_not);
        return 1;
    }
    s->delta = z / arccosh(0.5 * std::sqrt(c));
    s->gamma = s->delta * arcsinh((b - a) * std::sqrt(c - 4.0) / (2.0 * (a * b - 1.0)));
    if (w->estimate[1] != 0) {
        // c = 4 gives d = 4 and a scale of 0, so d must be larger. This matters only when sigma is
        // estimated; a given sigma stays as it is.
        const double d = (c - 2.0) * (c - 2.0);
        if (d <= 4.0) {
            xpmlog(msg::capability::percentile_spreads_do_not_give);
            return 1;
        }
        s->sigma = p * std::sqrt(d - 4.0) / (a * b - 1.0);
    }
    // Uses s->sigma, so the scale has to be settled first, whether just computed or given.
    if (w->estimate[0] != 0) s->theta = (q[1] + q[2]) / 2.0 - s->sigma / 2.0 + p * (b - a) / (2.0 * (a * b - 1.0));
    return 0;
}

int sb_moments(FitWork* w, SbParameters* s)
{
    const FitRequest* r = w->request;
    xpmlog(msg::capability::johnson_sb_parameters_estimated_method);
    // The request holds the excess kurtosis, while the solver works with the full one.
    const double b2 = r->kurtosis + 3.0;
    // The standard deviation is required only when sigma is estimated, and the mean only when
    // theta is. A missing value that is not used does not stop the fit.
    if (is_missing(r->skewness) || is_missing(r->kurtosis) || b2 < machine_eps ||
        (w->estimate[1] != 0 && (is_missing(r->std_dev) || r->std_dev <= 0.0)) || (w->estimate[0] != 0 && is_missing(r->mean))) {
        xpmlog(msg::capability::method_moments_johnson_sb);
        return 1;
    }
    double derivatives[6];
    double work[200];
    double mean = 0.0, variance = 0.0;
    if (zjsdsb(&s->gamma, &s->delta, r->skewness, b2, &mean, &variance, derivatives, work) != 0) {
        xpmlog(msg::capability::moment_equations_johnson_distribution);
        return 1;
    }
    // The solver's mean and variance are those of the variable on (0, 1); sigma and theta stretch
    // and shift it onto the sample. With a standard variance of 0.04 and mean of 0.6, a sample
    // deviation of 3 and mean of 12 give sigma = 15 and theta = 3.
    if (w->estimate[1] != 0) s->sigma = r->std_dev / std::sqrt(variance);
    if (w->estimate[0] != 0) s->theta = r->mean - s->sigma * mean;
    return 0;
}

int sb_likelihood(FitWork* w, SbParameters* s)
{
    const FitRequest* r = w->request;
    xpmlog(msg::capability::johnson_sb_shape_parameters);
    // There is a closed solution only with theta and sigma known. fitsb has already insisted that
    // both shapes are estimated, so a count above 2 means that theta or sigma is wanted too.
    const int count = estimated_count(w);
    if (count > 2) {
        xpmlog(msg::capability::maximum_likelihood_johnson_sb, count);
        return 1;
    }
    double su = 0.0, suu = 0.0;
    for (const ValueNode* node = w->values; node != nullptr; node = next_node(node)) {
        const double z = (node->key.value - s->theta) / s->sigma;
        // Needs 0 < z < 1. That is why fitsb compares a fixed threshold and upper end with the
        // request's minimum and maximum before coming here.
        const double u = std::log(z / (1.0 - z));
        su += value_count(node) * u;
        suu += value_count(node) * u * u;
    }
    const double mean = su / r->n;
    const double var = suu / r->n - mean * mean;
    // gamma + delta*u is standard normal under the model, so the likelihood is greatest when it
    // standardises u. A mean of 0.5 and a variance of 0.25 give delta = 2 and gamma = -1. The
    // variance divides by n, as maximum likelihood asks.
    s->delta = 1.0 / std::sqrt(var);
    s->gamma = -mean * s->delta;
    return 0;
}

// Stationary points of the SB density are the roots of g in (0, 1).
struct SbModes {
    double gamma, delta;
    // The derivative of the log density is g(z) / (z(1 - z)), so g has the sign of the slope. It
    // is positive near 0 and negative near 1; a mode is where it turns from plus to minus.
    double g(double z) const { return 2.0 * z - 1.0 - delta * (gamma + delta * std::log(z / (1.0 - z))); }
    // Halves the bracket until it is at most 1e-8 wide, 27 halvings from a width of 1. a may lie
    // above b, as the search from the right end uses. The end a keeps the side it started on, and
    // final_lower receives that end, not the midpoint returned.
    double bisect(double a, double b, double* final_lower = nullptr) const
    {
        double ga = g(a);
        double mid = a;
        do {
            mid = (a + b) / 2.0;
            const double gm = g(mid);
            if ((ga > 0.0 && gm < 0.0) || (ga < 0.0 && gm > 0.0)) {
                b = mid;
            } else {
                a = mid;
                ga = gm;
            }
        } while (std::fabs(b - a) > 1e-8);
        if (final_lower != nullptr) *final_lower = a;
        return mid;
    }
    // First z = origin + k*step (k = 1, 2, ...) short of the limit where g changes sign
    // against g(reference); false when there is none.
    bool scan(double reference, double origin, double step, double limit, double* found) const
    {
        const double g0 = g(reference);
        for (int k = 1; k <= 1000000; ++k) {
            // Computed from k each time rather than by repeated addition, so rounding does not
            // build up over the steps.
            const double z = origin + k * step;
            // The sign of the step decides on which side the limit lies; the limit itself is never
            // tried, since g is not finite at 0 or 1.
            if (step > 0.0 ? !(z < limit) : !(z > limit)) return false;
            const double gz = g(z);
            if ((g0 > 0.0 && gz < 0.0) || (g0 < 0.0 && gz > 0.0)) {
                *found = z;
                return true;
            }
        }
        return false;
    }
};

// Finds the one or two modes of the fitted density on the unit scale, maps them to data units and
// evaluates the curve there. F carries n and bin_width, so heights are on the count scale of the
// bins; it is also left in density_factor.
int sb_height(FitWork* w, const SbParameters& s)
{
    FitRequest* r = w->request;
    const double F = s.delta * inv_sqrt_2pi * r->n * r->bin_width / s.sigma;
    w->density_factor = F;
    const double lnF = std::log(F);
    // Worked in logarithms, so that the small factors z and 1 - z near the ends combine with the
    // exponential before anything can overflow.
    auto D = [&](double z) {
        const double u = s.gamma + s.delta * std::log(z / (1.0 - z));
        return std::exp(lnF - std::log(z) - std::log(1.0 - z) - u * u / 2.0);
    };
    const SbModes modes{s.gamma, s.delta};
    const double eps = equal_tol;
    // The density has two modes exactly when delta < 1/sqrt(2) and |gamma| is below v. For delta =
    // 0.5, h = 0.5, m = 0.707 and v is about 0.533: gamma = 0.3 gives two modes and gamma = 0.6
    // gives one.
    const double h = 1.0 - 2.0 * s.delta * s.delta;
    bool bimodal = false;
    if (h > 0.0) {
        const double m = std::sqrt(h);
        const double v = m / s.delta - s.delta * std::log((1.0 + m) / (1.0 - m));
        bimodal = std::fabs(s.gamma) < v;
    }
    if (!bimodal) {
        // With a single mode g changes sign once, so the whole interval serves as the bracket.
        const double z = modes.bisect(eps, 1.0 - eps);
        r->mode = s.theta + s.sigma * z;
        r->peak_height = D(z);
        r->second_mode = missing_value;
        r->antimode = missing_value;
        return 0;
    }
    double z = 0.0;
    // With two modes g changes sign three times and a plain bisection could land on any of them.
    // Scanning in steps of 0.001 from each end brackets the change nearest to that end, which is a
    // mode on both sides.
    if (!modes.scan(eps, 0.0, 0.001, 1.0, &z)) return 1;
    const double z1 = modes.bisect(eps, z);
    if (!modes.scan(1.0 - eps, 1.0, -0.001, 0.0, &z)) return 1;
    const double z2 = modes.bisect(1.0 - eps, z);
    const double zl = fmin(z1, z2);
    const double zu = fmax(z1, z2);
    // mode is the lower of the two positions, not the higher peak, while peak_height is the
    // greater of the two heights and may belong to second_mode.
    r->mode = s.theta + s.sigma * zl;
    r->second_mode = s.theta + s.sigma * zu;
    const double dl = D(zl);
    const double du = D(zu);
    r->peak_height = dl > du ? dl : du;
    r->antimode = missing_value;
    const double a = zl + eps;
    const double b = zu - eps;
    if (b - a > 0.001 && modes.scan(a, a, 0.001, b, &z)) {
        double lower = a;
        modes.bisect(a, z, &lower);
        r->antimode = lower;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Johnson SU moments in Johnson's parameters omega = e^(1/delta^2), Omega = gamma/delta
// ---------------------------------------------------------------------------------------

// Rational approximation J(b1, k) that gives the starting omega of the moment solver.
constexpr double su_a[10] = {1.333848465690817,      -0.5455870858760243, 0.4120727348534858,     0.04557065299738849,
                             -0.0721960331314445,    0.02459166955114775, -0.0003989549653042761, 0.001018227677593445,
                             -0.0008686256219859072, 0.000200077188669782};
// The denominator is scaled so that its constant term is 1. Both tables follow the order of the
// terms in rational_j, and a change to one needs the same change in the others.
constexpr double su_b[10] = {1.0,
                             -0.3621879838877379,
                             0.2677096382861022,
                             0.02215014552020006,
                             -0.03727562379795881,
                             0.01266073347716621,
                             -9.985226235607947e-05,
                             0.0002517660829639101,
                             -0.0002555913695361249,
                             6.26609747909328e-05};

double rational_j(double b1, double k)
{
    // The ten monomials of b1 and k up to degree three. k is the excess kurtosis here, b2 - 3.
    const double t[10] = {1.0, b1, k, b1 * b1, b1 * k, k * k, b1 * b1 * b1, b1 * b1 * k, b1 * k * k, k * k * k};
    double num = 0.0, den = 0.0;
    for (int i = 0; i < 10; ++i) {
        num += su_a[i] * t[i];
        den += su_b[i] * t[i];
    }
    return num / den;
}

// Skewness of the standard SU variable at (omega, Omega).
double su_root_b1(double omega, double Omega)
{
    // The same value as d[0] of albeta, without the derivatives. Its sign is opposite to that of
    // Omega.
    const double c = std::cosh(2.0 * Omega);
    return -std::sqrt((omega - 1.0) * omega / 2.0) * (3.0 * std::sinh(Omega) + omega * (omega + 2.0) * std::sinh(3.0 * Omega)) /
           std::pow(omega * c + 1.0, 1.5);
}

// First decides whether the skewness and kurtosis lie in the SU region, then sets the starting
// omega. Gives 1 outside the region or when no finite start comes out.
int can_we_solv(double* omega, double root_b1, double b2)
{
    const double b1 = root_b1 * root_b1;
    const double h = 4.0 / 3.0 * b2 + 3.0;
    const double l = 2.0 * b2 + 7.0;
    const double s = std::sqrt(h * h * h + l * l);
    const double t = std::pow(l + s, 0.33333333333333) + 1.0 - std::pow(s - l, 0.33333333333333);
    const double A = 1.0 - std::sqrt(t - 2.0);
    const double B = 4.0 * (t / 2.0 - std::sqrt(t * t / 4.0 + b2 + 3.0));
    const double Q = A * A - B;
    if (!(Q >= 0.0)) return 1;
    // wl is the root of w^4 + 2w^3 + 3w^2 - 3 = b2, the lognormal with this kurtosis, and (w -
    // 1)(w + 2)^2 is its squared skewness. SU needs b1 below that limit. For b2 = 3, wl is 1 and
    // the limit is 0, so not even a zero skewness passes.
    const double wl = (std::sqrt(Q) - A) / 2.0;
    if (!((wl - 1.0) * (wl + 2.0) * (wl + 2.0) >= b1 + 1e-7)) return 1;
    // For a symmetric curve b2 = (w^4 + 2w^2 + 3)/2, which gives w^2 = sqrt(2*b2 - 2) - 1; the
    // term with rational_j corrects for skewness. For b1 = 0 and b2 = 6, w^2 is 2.162 and omega
    // about 1.47. A negative root becomes NaN, which the check for a finite result catches.
    const double inner = std::sqrt(2.0 * b2 - 2.0 * b1 * rational_j(b1, b2 - 3.0) - 2.0) - 1.0;
    *omega = std::sqrt(inner);
    return std::isfinite(*omega) ? 0 : 1;
}

// Omega that gives the excess kurtosis k at a fixed omega. The kurtosis equation is a quadratic in
// D = omega*cosh(2*Omega) + 1, and u = D - 1 - omega equals 2*omega*sinh(Omega)^2, from which
// Omega follows.
int compom(double* Omega, double k, double omega, double root_b1)
{
    const double M = omega * omega + 2.0 * omega + 3.0;
    const double o = 2.0 * (k + 6.0 - omega * omega * M);
    const double L = omega * omega - 1.0;
    const double r = 4.0 * L * M;
    const double t = r * r - o * r * L;
    if (!(t >= 0.0)) return 1;
    const double u = -(r + std::sqrt(t)) / (2.0 * o) - 1.0 - omega;
    // Rounding may push u slightly under 0 for a symmetric curve; that much is accepted and taken
    // as 0, so Omega becomes 0. Anything lower means there is no solution at this omega.
    if (!(u >= -tiny_spread)) return 1;
    const double m = fmax(u, 0.0);
    *Omega = arcsinh(std::sqrt(m / (2.0 * omega)));
    // Positive skewness goes with negative Omega; the root above gives only the size.
    if (root_b1 > 0.0) *Omega = -*Omega;
    return 0;
}

// Improves the starting pair by turns: a new omega from the kurtosis with the skewness correction
// X, then the Omega that fits it. A return of 1 is no dead end, since zjsdsu goes on from whatever
// pair is left here.
int iguess(double* Omega, double* omega, double root_b1, double b2)
{
    const double b1 = root_b1 * root_b1;
    const double k = b2 - 3.0;
    if (compom(Omega, k, *omega, root_b1) != 0) {
        *Omega = 0.01;
        return 1;
    }
    for (int pass = 1; pass <= 70; ++pass) {
        const double s = su_root_b1(*omega, *Omega);
        // s^2 divides on the next line, so a skewness this close to 0 is treated as symmetric.
        if (s * s < 1.491668147e-154) {
            *Omega = 0.0;
            return 1;
        }
        const double w = *omega;
        const double X = (b2 - (w * w * w * w + 2.0 * w * w + 3.0) / 2.0) / (s * s);
        const double Z = 2.0 * (b2 - b1 * X - 1.0);
        // Z = 4 gives exactly omega = 1, the lowest value the model allows; a smaller Z would fall
        // below it.
        if (!(Z >= 4.0)) return 1;
        const double next = std::sqrt(std::sqrt(Z) - 1.0);
        double Om = 0.0;
        if (compom(&Om, k, next, root_b1) != 0) return 1;
        *Omega = Om;
        // A symmetric curve has no skewness for the next pass to divide by, so the iteration ends
        // here.
        if (Om == 0.0) {
            *omega = next;
            return 0;
        }
        const bool done = std::fabs(next - *omega) < tiny_spread;
        *omega = next;
        if (done) return pass >= 70 ? 1 : 0;
    }
    return 1;
}

// Newton in Omega alone until the skewness fits, omega held. d is evaluated before the last step,
// so callers that need moments at the final Omega must call albeta again, as comp does.
int find_om(double* Omega, double omega, double root_b1, double* d)
{
    for (int pass = 1; pass <= 30; ++pass) {
        if (albeta(*Omega, omega, d) != 0) return 1;
        const double step = (d[0] - root_b1) / d[2];
        *Omega -= step;
        if (pass == 30) return 1;
        if (std::fabs(step) <= 0.001) return 0;
    }
    return 1;
}

int comp(double* Omega, double* omega, double root_b1, double b2, double* d)
{
    for (int pass = 1; pass <= 50; ++pass) {
        // Brings the skewness back into line before each joint step. Its status is not needed,
        // because the joint step corrects what is left and albeta checks the point anew.
        find_om(Omega, *omega, root_b1, d);
        if (albeta(*Omega, *omega, d) != 0) return 1;
        const double r1 = d[0] - root_b1;
        const double r2 = d[1] - b2;
        // d: sqrt b1, b2, d sqrt b1 / d Omega, d sqrt b1 / d omega, d b2 / d Omega, d b2 / d omega
        const double det = d[2] * d[5] - d[3] * d[4];
        const double dO = -(d[5] * r1 - d[3] * r2) / det;
        const double dw = -(-d[4] * r1 + d[2] * r2) / det;
        *Omega += dO;
        *omega += dw;
        if (pass == 50) return 1;
        // Convergence is judged on omega alone, relative to its size.
        if (std::fabs(dw) <= 1e-8 * std::fabs(*omega)) return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// SU fit
// ---------------------------------------------------------------------------------------

struct SuParameters {
    double theta, sigma, delta, gamma;
};

// q holds the four quantiles in ascending order; m, n and p are the upper, lower and middle
// spreads, and ratio is m*n/p^2.
struct Percentiles {
    double q[4];
    double m, n, p, ratio;
    bool p_missing;
};

// Starting values or estimates from the percentiles (Slifker and Shapiro); false when the
// ratio or the spreads give no SU shape; `which` tells which check failed (1 ratio equal
// to 1, 2 ratio inside the tolerance, 3 spreads summing to 2).
bool su_from_percentiles(const FitWork* w, const Percentiles& pc, double z, double tol, SuParameters* s, int* which)
{
    if (std::fabs(pc.ratio - 1.0) <= equal_tol) {
        *which = 1;
        return false;
    }
    if (pc.ratio <= 1.0 + tol) {
        *which = 2;
        return false;
    }
    // a*b is the ratio, already known to exceed 1, so the root of a*b - 1 is real. For m = n = 4
    // and p = 2, a = b = 2; with z = 0.524 delta is about 0.796, gamma is 0 and sigma about 2.83.
    // A longer lower spread makes b > a and gamma positive.
    const double a = pc.m / pc.p;
    const double b = pc.n / pc.p;
    const double delta = 2.0 * z / arccosh((a + b) / 2.0);
    const double gamma = delta * arcsinh((b - a) / (2.0 * std::sqrt(a * b - 1.0)));
    // a + b - 2 divides in sigma and theta, and at 2 delta itself is infinite. s is written only
    // past this point, so a refusal leaves the caller's values alone.
    if (std::fabs(a + b - 2.0) <= equal_tol) {
        *which = 3;
        return false;
    }
    s->delta = delta;
    s->gamma = gamma;
    if (w->estimate[1] != 0) s->sigma = 2.0 * pc.p * std::sqrt(a * b - 1.0) / ((a + b - 2.0) * std::sqrt(a + b + 2.0));
    if (w->estimate[0] != 0) s->theta = (pc.q[1] + pc.q[2]) / 2.0 + pc.p * (b - a) / (2.0 * (a + b - 2.0));
    return true;
}

int su_moments(FitWork* w, SuParameters* s)
{
    const FitRequest* r = w->request;
    xpmlog(msg::capability::johnson_su_parameters_estimated_method);
    const double b2 = r->kurtosis + 3.0;
    if (is_missing(r->skewness) || is_missing(r->kurtosis) || b2 < machine_eps ||
        (w->estimate[1] != 0 && (is_missing(r->std_dev) || r->std_dev <= 0.0)) || (w->estimate[0] != 0 && is_missing(r->mean))) {
        xpmlog(msg::capability::method_moments_johnson_su);
        return 1;
    }
    double mean = 0.0, variance = 0.0;
    // The solver tells apart a region without a solution (2) and a search that failed (1); both
    // end in the same message here.
    if (zjsdsu(&s->gamma, &s->delta, r->skewness, b2, &mean, &variance) != 0) {
        xpmlog(msg::capability::moment_equations_johnson_distribution);
        return 1;
    }
    if (w->estimate[1] != 0) s->sigma = r->std_dev / std::sqrt(variance);
    if (w->estimate[0] != 0) s->theta = r->mean - s->sigma * mean;
    return 0;
}

constexpr int su_n = 4;
// Entries of a symmetric 4 by 4 matrix kept as its lower triangle, 10 in number.
constexpr int su_packed = su_n * (su_n + 1) / 2;
// One block holds three arrays of four: the start, the lower bounds and the upper bounds. With
// 8-byte doubles that is 96 bytes, the size su_minimise reports when it cannot be had.
constexpr std::size_t su_start_bytes = 3 * su_n * sizeof(double);
constexpr std::size_t su_derivative_bytes = (su_n + su_packed) * sizeof(double);
constexpr std::size_t su_work_bytes = (4 * su_n + su_packed) * 16;
constexpr std::size_t su_active_bytes = su_n * sizeof(std::int32_t);
constexpr int pool_flags = module_request | pool_bit_4 | pool_zero_fill;

void* take(MemoryPool* pool, std::size_t bytes) { return vmalcp_handler(pool, bytes, pool_flags); }
void give(MemoryPool* pool, void* block)
{
    // Accepting null lets the clean-up release its blocks without knowing which of them were
    // obtained.
    if (block != nullptr) vmfree_handler(pool, block);
}

// Turns a requested limit into an int: 12.9 becomes 12, and 1e12 becomes INT_MAX. The clamping
// comes before the cast because converting a double outside the range of int is undefined.
int limit_of(double requested, int fallback)
{
    if (is_missing(requested)) return fallback;
    const double t = std::trunc(requested);
    if (t >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (t <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(t);
}

// Maximum likelihood with the scale (and perhaps the threshold) estimated, from the
// percentile estimates. 0 fitted, 1 failed after its messages.
int su_minimise(FitWork* w, const Percentiles& pc, double z, double tol, SuParameters* s)
{
    const FitRequest* r = w->request;
    MemoryPool* pool = r->pool;
    auto* start = static_cast<double*>(take(pool, su_start_bytes));
    if (start == nullptr) {
        xmemmsg(96);
        return 1;
    }
    // A copy, so that the caller's parameters change only when the search succeeds.
    SuParameters s0 = *s;
    int which = 0;
    if (!su_from_percentiles(w, pc, z, tol, &s0, &which)) {
        give(pool, start);
        xpmlog(msg::capability::maximum_likelihood_estimates_johnson);
        return 1;
    }
    // The search runs on the data standardised by their minimum and standard deviation, so
    // that it takes the same path whatever their unit.
    ScaledFit scaled{};
    scale_fit(w, &scaled, 1);
    const double shift = scaled.work.data_shift;
    const double unit = scaled.work.data_unit;
    // Only theta and sigma depend on the unit. With shift 10 and unit 4, theta = 18 becomes 2 and
    // sigma = 8 becomes 2; delta and gamma need no conversion.
    const double theta0 = (s0.theta - shift) / unit;
    double* lower = start + su_n;
    double* upper = start + 2 * su_n;
    // The search vector runs delta, gamma, theta, sigma, the order SUNegLogLike and its
    // derivatives read. The lower bounds keep delta and sigma above 0, since the objective takes
    // their logarithms.
    start[0] = s0.delta, lower[0] = 0.0001, upper[0] = DBL_MAX;
    start[1] = s0.gamma, lower[1] = -DBL_MAX, upper[1] = DBL_MAX;
    start[2] = theta0;
    // A threshold that is not estimated is pinned by equal bounds as well as by its flag. sigma
    // needs no such case: fitsu comes here only when the scale is estimated.
    lower[2] = w->estimate[0] != 0 ? -DBL_MAX : theta0;
    upper[2] = w->estimate[0] != 0 ? DBL_MAX : theta0;
    start[3] = s0.sigma / unit, lower[3] = 1e-8, upper[3] = DBL_MAX;

    auto* derivative_block = static_cast<double*>(take(pool, su_derivative_bytes));
    if (derivative_block == nullptr) {
        give(pool, start);
        xpmlog(msg::capability::maximum_likelihood_estimates_johnson);
        xmemmsg(su_derivative_bytes);
        return 1;
    }
    bool ok = false;
    auto* work_block = static_cast<double*>(take(pool, su_work_bytes));
    // Requested only once the work block is there, so the checks below name the first block that
    // could not be had.
    auto* active = work_block == nullptr ? nullptr : static_cast<std::int32_t*>(take(pool, su_active_bytes));
    if (work_block == nullptr) {
        xmemmsg(su_work_bytes);
    } else if (active == nullptr) {
        xmemmsg(su_active_bytes);
    } else {
        std::int32_t flags[su_n] = {w->estimate[2], w->estimate[3], w->estimate[0], w->estimate[1]};
        const int result = fit_minimise(&scaled.work, su_n, start, flags, active, derivative_block, work_block,
                                        limit_of(r->iteration_limit, 50), or_default(r->tolerance, 1e-8), SUNegLogLike, SUDerNegLogLike);
        ok = result == 0 || result == 4;
    }
    give(pool, active);
    give(pool, work_block);
    // The results still lie in the start block, so they are read and put back in data units before
    // it is released.
    if (ok) {
        s->delta = start[0];
        s->gamma = start[1];
        if (w->estimate[0] != 0) s->theta = shift + unit * start[2];
        s->sigma = unit * start[3];
    }
    give(pool, derivative_block);
    give(pool, start);
    if (!ok) {
        xpmlog(msg::capability::maximum_likelihood_estimates_johnson);
        return 1;
    }
    return 0;
}

// Newton for the mode. h is the negative slope of the log density times sqrt(1 + y^2), and dh is
// positive for every y, so there is just one mode.
int su_height(FitWork* w, const SuParameters& s)
{
    FitRequest* r = w->request;
    const double F = s.delta * inv_sqrt_2pi * r->n * r->bin_width / s.sigma;
    w->density_factor = F;
    // h(0) = delta*gamma, so the mode lies on the side opposite to the sign of gamma; the start is
    // put on that side.
    double y = s.gamma <= 0.0 ? 1.1 : -1.1;
    bool converged = false;
    for (int step = 1; step <= 100; ++step) {
        const double q = 1.0 + y * y;
        const double rq = std::sqrt(q);
        const double h = y / rq + s.delta * (s.gamma + s.delta * std::asinh(y));
        const double dh = 1.0 / rq - y * y / (q * rq) + s.delta * s.delta / rq;
        // Far out dh shrinks towards 0 and the step would run away, so this counts as no
        // convergence.
        if (std::fabs(dh) < tiny_spread) break;
        const double dy = h / dh;
        y -= dy;
        if (std::fabs(dy) <= 1e-8) {
            converged = step < 100;
            break;
        }
    }
    if (!converged) {
        xpmlog(msg::capability::mode_fitted_johnson_su);
        return 1;
    }
    const double u = s.gamma + s.delta * std::asinh(y);
    r->mode = s.theta + s.sigma * y;
    r->peak_height = std::exp(std::log(F) - 0.5 * u * u - 0.5 * std::log(1.0 + y * y));
    return 0;
}

}  // namespace

int zjsdsb(double* gamma, double* delta, double root_b1, double b2, double* mean, double* variance, double* derivatives, double* work)
{
    // The search is nested: each pass refits gamma for the current delta, then moves delta by the
    // kurtosis error over its slope. gamma carries over, so later passes start close. Once delta
    // moves by no more than 1%, zsbnwtn finishes with both shapes together.
    ziguess(gamma, delta, root_b1, b2);
    int passes = 0;
    for (;;) {
        double residual = 0.0, slope = 0.0;
        if (zsb_gam(gamma, *delta, root_b1, b2, mean, variance, derivatives, work, &residual, &slope) != 0) return 1;
        const double step = residual / slope;
        *delta -= step;
        ++passes;
        if (!(std::fabs(step) > 0.01 * std::fabs(*delta)) || passes >= 31) break;
    }
    if (zsbnwtn(gamma, delta, root_b1, b2, mean, variance, derivatives, work) != 0) return 1;
    // Needing 30 or more passes counts as failure, even if the final Newton settled.
    return passes >= 30 ? 1 : 0;
}

// Checks that the fixed parameters can hold the data, estimates by the chosen method, then finds
// the modes if a height is wanted. With nothing to estimate it goes straight to the checks on the
// given curve. Gives 0 when fitted and 1 otherwise.
int fitsb(FitWork* w)
{
    FitRequest* r = w->request;
    w->density = sbplot;
    SbParameters s{w->parameters[0], w->parameters[1], w->parameters[2], w->parameters[3]};
    const bool est_t = w->estimate[0] != 0;
    const bool est_s = w->estimate[1] != 0;
    // The density lives strictly between theta and theta + sigma. With theta = 0 and sigma = 10, a
    // maximum of 10 is already refused. A fixed sigma must exceed the data range, or no threshold
    // could cover the values.
    if (!est_t && s.theta >= r->minimum) return 1;
    if (!est_s && !est_t && s.theta + s.sigma <= r->maximum) return 1;
    if (!est_s && s.sigma <= w->data_range) return 1;

    if (estimated_count(w) != 0) {
        // Both shapes must be estimated together, and theta only along with sigma. The estimators
        // below rely on this and do not test it again.
        if (w->estimate[2] == 0 || w->estimate[3] == 0 || (est_t && !est_s)) {
            xpmlog(msg::capability::johnson_shape_parameters_delta);
            return 1;
        }
        int status = 1;
        switch (r->method) {
        case fit_maximum_likelihood: status = sb_likelihood(w, &s); break;
        case fit_percentile_method: status = sb_percentiles(w, &s); break;
        case fit_method_of_moments: status = sb_moments(w, &s); break;
        default: break;  // no other method is offered for SB
        }
        if (status != 0) return 1;
    }
    // The negated form also refuses a NaN, which a data set without spread can produce.
    if (!(s.delta > 0.0)) return 1;
    if (r->height_requested != 0 && sb_height(w, s) != 0) return 1;
    // The parameters are stored only after every check has passed, so a failed fit leaves the
    // given ones in place.
    w->curve_lower = r->lower_bound;
    w->curve_upper = r->upper_bound;
    w->parameters[0] = s.theta;
    w->parameters[1] = s.sigma;
    w->parameters[2] = s.delta;
    w->parameters[3] = s.gamma;
    return 0;
}

// Skewness and kurtosis of the standard SU variable with their derivatives. d holds sqrt b1, b2,
// then sqrt b1 in Omega and omega, then b2 in Omega and omega, the same layout as zsbalbt uses
// with gamma and delta.
int albeta(double Omega, double omega, double* d)
{
    // The largest products below grow like exp(6*|Omega|), so a tenth of the overflow limit keeps
    // them finite. An omega under 1 would put a negative number under the root R.
    if (std::fabs(Omega) > 0.1 * exp_overflow || omega < 1.0) return 1;
    const double c1 = std::cosh(2.0 * Omega);
    const double c2 = std::cosh(4.0 * Omega);
    const double s1 = std::sinh(Omega);
    const double s2 = std::sinh(2.0 * Omega);
    const double s3 = std::sinh(3.0 * Omega);
    const double s4 = std::sinh(4.0 * Omega);
    const double D = omega * c1 + 1.0;
    const double D15 = D * std::sqrt(D);
    const double P = 3.0 * s1 + omega * (omega + 2.0) * s3;
    const double R = std::sqrt(omega * (omega - 1.0) / 2.0);
    d[0] = -P * R / D15;
    const double w2 = omega * omega;
    const double quartic = w2 * w2 + 2.0 * w2 * omega + 3.0 * w2 - 3.0;
    const double N = w2 * quartic * c2 + 4.0 * w2 * (omega + 2.0) * c1 + 3.0 * (2.0 * omega + 1.0);
    // At omega = 1 and Omega = 0, N is 24 and D is 2, which gives 3, the kurtosis of the normal
    // limit.
    d[1] = N / (2.0 * D * D);
    // derivatives in Omega
    const double P_O = 3.0 * std::cosh(Omega) + 3.0 * omega * (omega + 2.0) * std::cosh(3.0 * Omega);
    const double D_O = 2.0 * omega * s2;
    const double N_O = 4.0 * w2 * quartic * s4 + 8.0 * w2 * (omega + 2.0) * s2;
    d[2] = -R * (P_O / D15 - 1.5 * P * D_O / (D15 * D));
    d[4] = N_O / (2.0 * D * D) - N * D_O / (D * D * D);
    // derivatives in omega
    const double P_w = (2.0 * omega + 2.0) * s3;
    const double R_w = (2.0 * omega - 1.0) / (4.0 * R);
    const double D_w = c1;
    const double N_w =
        (6.0 * w2 * w2 * omega + 10.0 * w2 * w2 + 12.0 * w2 * omega - 6.0 * omega) * c2 + (12.0 * w2 + 16.0 * omega) * c1 + 6.0;
    d[3] = -((P_w * R + P * R_w) / D15 - 1.5 * P * R * D_w / (D15 * D));
    d[5] = N_w / (2.0 * D * D) - N * D_w / (D * D * D);
    return 0;
}

// Solves the moment equations for SU in three stages: a start from the region check, its
// improvement by iguess and find_om, and joint Newton in comp. Gives 2 when the moments lie
// outside the SU region and 1 when they are too large or the search fails.
int zjsdsu(double* gamma, double* delta, double root_b1, double b2, double* mean, double* variance)
{
    if (std::fabs(b2) > 100000.0 || std::fabs(root_b1) > 1000.0) return 1;
    double omega = 0.0;
    if (can_we_solv(&omega, root_b1, b2) != 0) return 2;
    double Omega = 0.0;
    iguess(&Omega, &omega, root_b1, b2);
    double d[6];
    find_om(&Omega, omega, root_b1, d);
    if (comp(&Omega, &omega, root_b1, b2, d) != 0) return 1;
    // log(omega) must be positive for delta. With omega = e^0.25, about 1.284, delta is 2; gamma
    // is then Omega times delta.
    if (!(omega > 1.0)) return 1;
    *delta = 1.0 / std::sqrt(std::log(omega));
    *gamma = Omega * *delta;
    *mean = -std::sqrt(omega) * std::sinh(Omega);
    *variance = (omega - 1.0) / 2.0 * (omega * std::cosh(2.0 * Omega) + 1.0);
    return 0;
}

// Negative log-likelihood per observation, without the constant ln(2*pi)/2, which does not move
// the minimum. Dividing by N keeps the size of the objective independent of the number of
// observations.
double SUNegLogLike(MinimiserProblem* problem)
{
    problem->evaluation_count += 1;
    const auto* w = static_cast<const FitWork*>(problem->fit);
    const double N = w->request->n;
    const double* v = problem->parameters;
    const double delta = v[0], gamma = v[1], theta = v[2], sigma = v[3];
    double S = 0.0, T = 0.0;
    for (const ValueNode* node = w->values; node != nullptr; node = next_node(node)) {
        const double f = value_count(node);
        // fit_value reads the node through the work record, so the same function serves the
        // standardised record that su_minimise hands over.
        const double y = (fit_value(w, node) - theta) / sigma;
        const double u = gamma + delta * std::asinh(y);
        S += f * u * u;
        T += f * std::log1p(y * y);
    }
    const double result = S / (2.0 * N) + T / (2.0 * N) - std::log(delta) + std::log(sigma);
    problem->objective = result;
    return result;
}

// Gradient and packed Hessian of SUNegLogLike from a single pass over the values. theta and sigma
// act only through y, with dy/dtheta = -1/sigma and dy/dsigma = -y/sigma, so their entries come
// from h and its derivative.
int SUDerNegLogLike(MinimiserProblem* problem)
{
    const auto* w = static_cast<const FitWork*>(problem->fit);
    const double N = w->request->n;
    const double* v = problem->parameters;
    const double delta = v[0], gamma = v[1], theta = v[2], sigma = v[3];
    const std::int32_t* e = problem->estimate_flags;
    // weighted sums over the values
    double sX = 0, sXX = 0, sXF = 0, sF = 0, sE = 0, sXFv = 0, sFv = 0, sG = 0;
    double hTT = 0, hST = 0, hSS = 0;  // sums of h', h + v h', 2 h v + h' v^2
    for (const ValueNode* node = w->values; node != nullptr; node = next_node(node)) {
        const double wt = value_count(node) / N;
        const double y = (fit_value(w, node) - theta) / sigma;
        const double q = 1.0 + y * y;
        const double X = std::asinh(y);
        const double F = 1.0 / std::sqrt(q);
        const double E = y / q;
        const double G = y * y / q;
        const double u = gamma + delta * X;
        // h(y): derivative of the per-value objective in y; h'(y) its derivative
        const double h = u * delta * F + E;
        const double dh = delta * delta * F * F - u * delta * y * F * F * F + (1.0 - y * y) / (q * q);
        sX += wt * X;
        sXX += wt * X * X;
        sXF += wt * X * F;
        sF += wt * F;
        sE += wt * E;
        sXFv += wt * X * F * y;
        sFv += wt * F * y;
        sG += wt * G;
        hTT += wt * dh;
        hST += wt * (h + y * dh);
        hSS += wt * (2.0 * h * y + dh * y * y);
    }
    double* g = problem->gradient;
    double* H = problem->hessian;
    // The entry of a fixed parameter is 0, so it gives the search no reason to move.
    g[0] = e[0] ? gamma * sX + delta * sXX - 1.0 / delta : 0.0;
    g[1] = e[1] ? gamma + delta * sX : 0.0;
    g[2] = e[2] ? -(delta * delta * sXF + sE + gamma * delta * sF) / sigma : 0.0;
    g[3] = e[3] ? 1.0 / sigma - (delta * delta * sXFv + sG + gamma * delta * sFv) / sigma : 0.0;
    auto both = [e](int i, int j) { return e[i] != 0 && e[j] != 0; };
    // Row i of the lower triangle starts at i(i + 1)/2: (2, 0) is entry 3 and (3, 3) is entry 9,
    // the last of the ten.
    auto at = [](int i, int j) { return i * (i + 1) / 2 + j; };
    // A fixed parameter gets 1 on the diagonal and 0 elsewhere, which cuts it off from the others
    // without making the matrix singular.
    H[at(0, 0)] = e[0] ? 1.0 / (delta * delta) + sXX : 1.0;
    H[at(1, 0)] = both(1, 0) ? sX : 0.0;
    H[at(1, 1)] = 1.0;  // the same whether gamma is estimated or fixed
    H[at(2, 0)] = both(2, 0) ? -(2.0 * delta * sXF + gamma * sF) / sigma : 0.0;
    H[at(2, 1)] = both(2, 1) ? -delta * sF / sigma : 0.0;
    H[at(2, 2)] = e[2] ? hTT / (sigma * sigma) : 1.0;
    H[at(3, 0)] = both(3, 0) ? -(2.0 * delta * sXFv + gamma * sFv) / sigma : 0.0;
    H[at(3, 1)] = both(3, 1) ? -delta * sFv / sigma : 0.0;
    H[at(3, 2)] = both(3, 2) ? hST / (sigma * sigma) : 0.0;
    H[at(3, 3)] = e[3] ? -1.0 / (sigma * sigma) + hSS / (sigma * sigma) : 1.0;
    return 0;
}

// The SU counterpart of fitsb. The curve has no ends, so there are no checks of the data against a
// range; the percentile spreads are worked out here because two of the methods use them.
int fitsu(FitWork* w)
{
    FitRequest* r = w->request;
    w->density = suplot;
    SuParameters s{w->parameters[0], w->parameters[1], w->parameters[2], w->parameters[3]};
    const bool est_t = w->estimate[0] != 0;
    const bool est_s = w->estimate[1] != 0;
    const int count = estimated_count(w);
    if (count != 0 && (w->estimate[2] == 0 || w->estimate[3] == 0 || (est_t && !est_s))) {
        xpmlog(msg::capability::johnson_shape_parameters_delta);
        return 1;
    }
    if (count != 0) {
        const int method = r->method;
        const double z = or_default(r->percentile_z, default_z);
        const double tol = or_default(r->region_tolerance, default_region_tol);
        Percentiles pc{};
        // Maximum likelihood needs the percentiles too, as the start of its search, but it logs no
        // notes about them.
        if (method == fit_maximum_likelihood || method == fit_percentile_method) {
            double percents[4];
            percentile_quantities(w, z, pc.q, percents);
            pc.m = pc.q[3] - pc.q[2];
            pc.n = pc.q[1] - pc.q[0];
            pc.p = pc.q[2] - pc.q[1];
            if (method == fit_percentile_method) {
                xpmlog(msg::capability::johnson_su_parameters_estimated_percentile);
                percentile_notes(pc.q, percents, pc.m, pc.n, pc.p);
            }
            if (!(std::fabs(pc.p) >= tiny_spread * data_spread(r))) {
                if (method == fit_percentile_method) {
                    xpmlog(msg::capability::middle_percentiles_equal_percentile);
                    return 1;
                }
                // Not yet fatal for maximum likelihood: with theta and sigma given the closed
                // solution never looks at the percentiles. Otherwise the ratio of 0 makes
                // su_from_percentiles refuse the start.
                pc.p_missing = true;
            }
            pc.ratio = pc.p_missing ? 0.0 : pc.m * pc.n / (pc.p * pc.p);
        }
        switch (method) {
        case fit_maximum_likelihood:
            xpmlog(msg::capability::johnson_su_parameters_estimated);
            // With theta and sigma known, gamma + delta*asinh(y) is standard normal, so the shapes
            // come from the mean and variance of u, just as in sb_likelihood with its logit.
            if (!est_t && !est_s) {
                double su = 0.0, suu = 0.0;
                for (const ValueNode* node = w->values; node != nullptr; node = next_node(node)) {
                    const double u = std::asinh((node->key.value - s.theta) / s.sigma);
                    su += value_count(node) * u;
                    suu += value_count(node) * u * u;
                }
                const double mean = su / r->n;
                const double var = suu / r->n - mean * mean;
                s.delta = 1.0 / std::sqrt(var);
                s.gamma = -mean * s.delta;
            } else if (su_minimise(w, pc, z, tol, &s) != 0) {
                return 1;
            }
            break;
        case fit_percentile_method: {
            ratio_notes(pc.ratio, tol);
            int which = 0;
            if (!su_from_percentiles(w, pc, z, tol, &s, &which)) {
                xpmlog(msg::either(which == 1, msg::capability::percentile_ratio_mn_p_2,
                                   msg::either(which == 2, msg::capability::percentile_ratio_mn_p_2_not, msg::capability::spreads_m_p_n)));
                return 1;
            }
            break;
        }
        case fit_method_of_moments:
            if (su_moments(w, &s) != 0) return 1;
            break;
        default: return 1;  // no other method is offered for SU
        }
    }
    // Catches a NaN as well as a value of 0 or less, whether delta was estimated or given.
    if (!(s.delta > 0.0)) {
        xpmlog(msg::capability::johnson_su_shape_parameter, s.delta);
        xpmlog(msg::capability::johnson_su_curve_not);
        return 1;
    }
    if (r->height_requested != 0 && su_height(w, s) != 0) return 1;
    w->curve_lower = r->lower_bound;
    w->curve_upper = r->upper_bound;
    w->parameters[0] = s.theta;
    w->parameters[1] = s.sigma;
    w->parameters[2] = s.delta;
    w->parameters[3] = s.gamma;
    return 0;
}

}  // namespace qel
