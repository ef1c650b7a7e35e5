// EDF goodness-of-fit tests of a fitted curve: Kolmogorov-Smirnov D, Cramer-von Mises
// W-squared and Anderson-Darling A-squared with p-values after Stephens (fixed tables with
// all parameters given or a known threshold, critical-value regressions otherwise). The
// members write every outcome into the curve's FitRow and then make its bin percents.
#include <cmath>

#include "numeric/beta.h"
#include "numeric/gamma.h"
#include "numeric/normal.h"
#include "numeric/normality.h"
#include "numeric/special.h"
#include "numeric/support.h"
#include "records/connection.h"
#include "records/textnum.h"
#include "univariate/edf.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

// The CDF at x with the logarithms of both tails; false when the CDF itself fails.
struct CdfValue {
    double F, ln_F, ln_Q;
};

bool cdf_at(int code, const double* p, double x, CdfValue* v)
{
    const double theta = p[0], sigma = p[1];
    switch (code) {
    case code_exponential: {
        const double t = (x - theta) / sigma;
        v->F = -zexpm1(-t);
        v->ln_F = std::log(v->F);
        v->ln_Q = -t;
        return true;
    }
    case code_lognormal: {
        const double zeta = p[1];
        const double z = (std::log(x - theta) - zeta) / p[2];
        v->F = zprbnrm(z);
        double out = 0;
        zprblnm(-2, &z, nullptr, &out);
        v->ln_F = -out;
        const double minus_z = -z;
        zprblnm(-2, &minus_z, nullptr, &out);
        v->ln_Q = -out;
        return true;
    }
    case code_weibull: {
        const double w = p[2] * std::log((x - theta) / sigma);
        const double e = std::exp(w);
        v->F = -zexpm1(-e);
        double out = 0;
        zprblwb(-2, &w, nullptr, &out);
        v->ln_F = -out;
        v->ln_Q = -e;
        return true;
    }
    case code_gamma: {
        double P = 0, Q = 0, density = 0;
        if (zigamma((x - theta) / sigma, p[2], &P, &Q, &density) != 0) return false;
        v->F = P;
        v->ln_F = std::log(P);
        v->ln_Q = std::log(Q);
        return true;
    }
    case code_beta: {
        double P = 0, density = 0;
        if (zibeta((x - theta) / sigma, p[2], p[3], &P, &density) != 0) return false;
        v->F = P;
        v->ln_F = std::log(P);
        v->ln_Q = std::log1p(-P);
        return true;
    }
    default: return false;
    }
}

// Walks the sample's distinct values in ascending order.
struct SampleWalk {
    const EdfSample& s;
    const ValueNode* node;
    int index = 0;
    explicit SampleWalk(const EdfSample& sample) : s(sample), node(sample.head) {}
    bool next(double* x, double* count)
    {
        if (s.values) {
            if (index >= s.count) return false;
            *x = s.values[index++];
            *count = 1;
            return true;
        }
        if (node == nullptr) return false;
        *x = node->key.value;
        *count = value_count(node);
        node = next_node(node);
        return true;
    }
};

}  // namespace

EdfStatistics edf_statistics(int code, const double* p, const EdfSample& sample)
{
    EdfStatistics r{missing_value, missing_value, missing_value, 2};
    const double n = sample.n;
    if (!(n > 0)) return r;
    SampleWalk walk(sample);
    double x = 0, m = 0;
    double before = 0;  // observations below the current value
    double d = 0, s_w = 0, s_a = 0;
    bool a2_ok = true;
    while (walk.next(&x, &m)) {
        CdfValue v{};
        if (!cdf_at(code, p, x, &v)) return r;
        const double F = v.F;
        if (!std::isfinite(F)) return r;
        // the m tied ranks before+1 .. before+m share F: D is largest at the run's ends,
        // and the sums over the run have closed forms
        d = std::fmax(d, std::fmax((before + m) / n - F, F - before / n));
        const double centre = (2 * before + m) / (2 * n);
        const double e = F - centre;
        s_w += m * e * e + m * (m * m - 1) / (12 * n * n);
        if (a2_ok) {
            if (F <= 0 || F >= 1 || !std::isfinite(v.ln_F) || !std::isfinite(v.ln_Q)) {
                a2_ok = false;
            } else {
                const double odd = m * (2 * before + m);  // sum of 2i - 1 over the run
                s_a += odd * v.ln_F + (2 * n * m - odd) * v.ln_Q;
            }
        }
        before += m;
    }
    r.d = d;
    r.w2 = s_w + 1 / (12 * n);
    r.a2 = a2_ok ? -n - s_a / n : missing_value;
    r.status = a2_ok ? 0 : 1;
    return r;
}

namespace {

// ---- fixed tables ----

constexpr double levels0[8] = {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005, 0.001};
constexpr double d_critical0[8] = {1.019, 1.138, 1.224, 1.358, 1.48, 1.628, 1.731, 1.95};
constexpr double w2_critical0[8] = {0.209, 0.284, 0.347, 0.461, 0.581, 0.743, 0.869, 1.167};
constexpr double a2_critical0[8] = {1.248, 1.61, 1.933, 2.492, 3.07, 3.88, 4.5, 6};

// lognormal with known threshold (the normal-scale tables)
constexpr double log_levels12[8] = {0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005, 0.0025};
constexpr double log_w2_critical1[8] = {0.094, 0.117, 0.134, 0.165, 0.197, 0.238, 0.27, 0.302};
constexpr double log_a2_critical1[8] = {0.644, 0.782, 0.894, 1.087, 1.285, 1.551, 1.756, 1.964};
constexpr double log_w2_critical2[8] = {0.19, 0.263, 0.327, 0.442, 0.562, 0.725, 0.851, 0.978};
constexpr double log_a2_critical2[8] = {1.072, 1.43, 1.743, 2.308, 2.898, 3.702, 4.324, 4.954};
constexpr double log_d_levels3[5] = {0.15, 0.10, 0.05, 0.025, 0.01};
constexpr double log_d_critical3[5] = {0.775, 0.819, 0.895, 0.955, 1.035};
constexpr double log_levels3[8] = {0.5, 0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005};
constexpr double log_w2_critical3[8] = {0.051, 0.074, 0.091, 0.104, 0.126, 0.148, 0.179, 0.201};
constexpr double log_a2_critical3[8] = {0.341, 0.47, 0.561, 0.631, 0.752, 0.873, 1.035, 1.159};

// Weibull with known threshold (the extreme-value tables)
constexpr double weibull_levels[5] = {0.25, 0.10, 0.05, 0.025, 0.01};
constexpr double weibull_w2_critical[3][5] = {
    {0.116, 0.175, 0.222, 0.271, 0.338}, {0.186, 0.32, 0.431, 0.547, 0.705}, {0.073, 0.102, 0.124, 0.146, 0.175}};
constexpr double weibull_a2_critical[3][5] = {
    {0.736, 1.062, 1.321, 1.591, 1.959}, {1.06, 1.725, 2.277, 2.854, 3.64}, {0.474, 0.637, 0.757, 0.877, 1.038}};

// ---- one test ----

struct Outcome {
    double d = missing_value, w2 = missing_value, a2 = missing_value;
    double p_d = missing_value, p_w2 = missing_value, p_a2 = missing_value;
    char q_d = ' ', q_w2 = ' ', q_a2 = ' ';
};

void table_p(double t, const double* critical, const double* levels, int count, double* p, char* q)
{
    if (is_missing(t)) return;
    edf_table_p(t, critical, levels, count, p, q);
}

// The regression p-value of one statistic; missing when the critical values cannot serve
// (then false).
bool regression_p(int code, int edf_case, int statistic, double n, const double* parameters, double t, double* p, char* q)
{
    double c[11];
    if (is_missing(t)) return true;
    if (!edf_regression_critical(code, edf_case, statistic, n, parameters, c)) return false;
    edf_regression_p(t, c, p, q);
    return true;
}

void case0(const EdfStatistics& s, double n, Outcome* o)
{
    const double root = std::sqrt(n);
    table_p(s.d * (root + 0.12 + 0.11 / root), d_critical0, levels0, 8, &o->p_d, &o->q_d);
    table_p((s.w2 - 0.4 / n + 0.6 / (n * n)) * (1 + 1 / n), w2_critical0, levels0, 8, &o->p_w2, &o->q_w2);
    if (n >= 5) table_p(s.a2, a2_critical0, levels0, 8, &o->p_a2, &o->q_a2);
    else xpmlog(msg::capab::anderson_darling_test_needs);
}

// False when a statistic had no critical values.
bool regression_case(int code, int edf_case, const EdfStatistics& s, double n, const double* parameters, Outcome* o)
{
    const bool d = regression_p(code, edf_case, 0, n, parameters, std::sqrt(n) * s.d, &o->p_d, &o->q_d);
    const bool w2 = regression_p(code, edf_case, 1, n, parameters, s.w2, &o->p_w2, &o->q_w2);
    const bool a2 = regression_p(code, edf_case, 2, n, parameters, s.a2, &o->p_a2, &o->q_a2);
    return d && w2 && a2;
}

// The member's distribution name for its notes: a 16-character blank-filled text.
struct DistributionText {
    char text[16];
    explicit DistributionText(MessageNumber<431> name)
    {
        for (char& c : text) c = ' ';
        xpmstr(text, 16, name);
    }
    MessageText message() const { return MessageText{text, 16}; }
};

// The regression p-values of a curve, or the note that says why there are none: too few
// observations, an n and shape where the tables hold no critical values, or critical values
// that cannot be computed. None is an error of the step. False when a gamma or Weibull curve
// is to take its p-values from a parametric bootstrap instead (the tables do not serve it).
bool regression_or_note(int code, int edf_case, const EdfStatistics& s, double n, const double* parameters, MessageNumber<431> text_number,
                        Outcome* o)
{
    if (n < 10) {
        xpmlog(msg::univariate::edf_tests_curve_need, DistributionText(text_number).message());
        return true;
    }
    const bool bootstrap = code == code_gamma || code == code_weibull;
    if (!edf_regression_served(code, edf_case, n, parameters)) {
        if (bootstrap) return false;
        xpmlog(msg::capab::edf_tests_curve_no, DistributionText(text_number).message(), n, parameters[2]);
        return true;
    }
    if (!regression_case(code, edf_case, s, n, parameters, o)) {
        if (bootstrap) {
            o->p_d = o->p_w2 = o->p_a2 = missing_value;
            o->q_d = o->q_w2 = o->q_a2 = ' ';
            return false;
        }
        xpmlog(msg::capab::edf_critical_values_curve, DistributionText(text_number).message(), n);
    }
    return true;
}

// Which EDF case the curve's given and estimated parameters make: gamma, Weibull and
// lognormal number them as a bit set (1 scale, 2 shape, 4 threshold estimated).
int bit_case(const CurveRecord* curve)
{
    return (curve->estimated[1] ? 1 : 0) | (curve->estimated[2] ? 2 : 0) | (curve->estimated[0] ? 4 : 0);
}

// Fitted mean and standard deviation (table of the members).
void fitted_moments(const CurveRecord* curve, FitRow* row)
{
    const double* p = curve->parameters;
    const double theta = p[0], sigma = p[1], a = p[2], b = p[3];
    row->mean = row->standard_deviation = missing_value;
    switch (curve->code) {
    case code_normal:
        row->mean = theta;
        row->standard_deviation = sigma;
        break;
    case code_lognormal: {
        const double s2 = a * a;
        if (sigma + s2 / 2 < largest_exponent) row->mean = theta + std::exp(sigma + s2 / 2);
        if (2 * s2 < largest_exponent && sigma < largest_exponent)
            row->standard_deviation = std::exp(sigma) * std::sqrt(std::exp(2 * s2) - std::exp(s2));
        break;
    }
    case code_exponential:
        row->mean = theta + sigma;
        row->standard_deviation = sigma;
        break;
    case code_weibull: {
        double g1 = 0, g2 = 0;
        if (zgamma(1 + 1 / a, &g1) == 0 && zgamma(1 + 2 / a, &g2) == 0) {
            row->mean = theta + sigma * g1;
            row->standard_deviation = sigma * std::sqrt(g2 - g1 * g1);
        }
        break;
    }
    case code_gamma:
        row->mean = theta + sigma * a;
        row->standard_deviation = sigma * std::sqrt(a);
        break;
    case code_beta:
        row->mean = theta + sigma * a / (a + b);
        row->standard_deviation = sigma * std::sqrt(a * b / ((a + b) * (a + b) * (a + b + 1)));
        break;
    default: break;
    }
}

// Steps 1 and 8: the parameters before, the consistent set of results after.
void begin_row(const CurveRecord* curve, FitRow* row)
{
    row->location = curve->parameters[0];
    row->scale = curve->parameters[1];
    row->shape1 = curve->parameters[2];
    row->shape2 = curve->parameters[3];
    if (curve->code == code_normal || curve->code == code_exponential) row->shape1 = missing_value;
    if (curve->code != code_beta && curve->code != code_johnson_sb && curve->code != code_johnson_su) row->shape2 = missing_value;
}

void store(const Outcome& o, FitRow* row)
{
    const auto keep = [](double statistic, double p) { return is_missing(p) || is_missing(statistic) ? missing_value : statistic; };
    row->d = keep(o.d, o.p_d);
    row->w2 = keep(o.w2, o.p_w2);
    row->a2 = keep(o.a2, o.p_a2);
    row->d_p = is_missing(row->d) ? missing_value : o.p_d;
    row->w2_p = is_missing(row->w2) ? missing_value : o.p_w2;
    row->a2_p = is_missing(row->a2) ? missing_value : o.p_a2;
    row->prefixes[0] = is_missing(row->a2_p) ? ' ' : o.q_a2;
    row->prefixes[1] = is_missing(row->w2_p) ? ' ' : o.q_w2;
    row->prefixes[2] = is_missing(row->d_p) ? ' ' : o.q_d;
    row->d_unavailable = is_missing(row->d_p) ? 1 : 0;
    row->tests_available = is_missing(row->d_p) && is_missing(row->w2_p) && is_missing(row->a2_p) ? 0 : 1;
}

void take_statistics(const EdfStatistics& s, Outcome* o)
{
    if (s.status == 2) {
        xpmlog(msg::capab::anderson_darling_statistic_not);
        return;
    }
    o->d = s.d;
    o->w2 = s.w2;
    o->a2 = s.a2;
    if (s.status == 1) xpmlog(msg::capab::anderson_darling_statistic_not);
}

struct Member {
    ProcedureContext* context;
    PlotRequest* request;
    CellBlock* block;
    CurveRecord* curve;
    VariableWorkRecord* record;
};

bool member_begin(ProcedureContext* context, PlotRequest* request, ClassCell* cell, Member* m)
{
    m->context = context;
    m->request = request;
    m->block = request_block(context, request, cell);
    m->curve = current_curve(m->block);
    m->record = cell_record(context, cell);
    if (m->curve == nullptr || m->record == nullptr) return false;
    begin_row(m->curve, &m->curve->fit);
    fitted_moments(m->curve, &m->curve->fit);
    return true;
}

EdfSample whole_sample(const VariableWorkRecord* record)
{
    EdfSample s;
    s.head = record->value_tree;
    s.n = record->n;
    return s;
}

// The p-values of a gamma or Weibull curve from a parametric bootstrap at its fitted
// parameters, with the note that says so (or why there are none).
void bootstrap_member(const Member& m, const EdfSample& sample, MessageNumber<431> text_number, Outcome* o)
{
    const CurveRecord* curve = m.curve;
    bool estimated[4];
    for (int k = 0; k < 4; ++k) estimated[k] = curve->estimated[k] != 0;
    EdfRefitControls controls{};
    unifitcontrols(m.request, curve, &controls.iteration_limit, &controls.shape_start, &controls.tolerance);
    const double n = sample.n;
    const double t[3] = {is_missing(o->d) ? missing_value : std::sqrt(n) * o->d, o->w2, o->a2};
    if (is_missing(t[0]) && is_missing(t[1]) && is_missing(t[2])) return;  // the statistics failed, and a note says so
    const EdfBootstrap b = edf_bootstrap(curve->code, curve->parameters, estimated, controls, sample, t);
    if (b.status == 2) {
        raise_return_code(m.context, return_code::memory_shortage);
        return;
    }
    if (b.status != 0) {
        xpmlog(msg::capability::edf_bootstrap_too_few, DistributionText(text_number).message(), b.draws, b.counted);
        return;
    }
    o->p_d = b.p[0];
    o->p_w2 = b.p[1];
    o->p_a2 = b.p[2];
    o->q_d = o->q_w2 = o->q_a2 = ' ';
    xpmlog(msg::capability::edf_bootstrap_p, DistributionText(text_number).message(), b.counted, n, curve->parameters[2]);
    // The three-parameter gamma of a few observations fitted far from the exponential: even
    // the bootstrap rejects too often there.
    if (curve->code == code_gamma && bit_case(curve) == 7 && n < 12 && curve->parameters[2] > 4)
        xpmlog(msg::capability::edf_bootstrap_size_not_held, n, DistributionText(text_number).message());
}

// Lognormal, Weibull and gamma: case 0, the known-threshold tables, the regressions or the
// bootstrap.
void shape_member(Member& m, MessageNumber<431> text_number)
{
    const CurveRecord* curve = m.curve;
    const int code = curve->code;
    const double* p = curve->parameters;
    const EdfSample sample = whole_sample(m.record);
    const double n = sample.n;
    const int edf_case = bit_case(curve);
    Outcome o;
    const EdfStatistics s = edf_statistics(code, p, sample);
    take_statistics(s, &o);
    if (edf_case == 0) {
        case0(s, n, &o);
    } else if (code != code_gamma && edf_case <= 3) {
        const double root = std::sqrt(n);
        if (code == code_lognormal) {
            if (edf_case == 1) {
                table_p(s.w2, log_w2_critical1, log_levels12, 8, &o.p_w2, &o.q_w2);
                table_p(s.a2, log_a2_critical1, log_levels12, 8, &o.p_a2, &o.q_a2);
            } else if (edf_case == 2) {
                table_p(s.w2, log_w2_critical2, log_levels12, 8, &o.p_w2, &o.q_w2);
                table_p(s.a2, log_a2_critical2, log_levels12, 8, &o.p_a2, &o.q_a2);
            } else {
                table_p(s.d * (root - 0.01 + 0.85 / root), log_d_critical3, log_d_levels3, 5, &o.p_d, &o.q_d);
                table_p(s.w2 * (1 + 0.5 / n), log_w2_critical3, log_levels3, 8, &o.p_w2, &o.q_w2);
                table_p(s.a2 * (1 + 0.75 / n + 2.25 / (n * n)), log_a2_critical3, log_levels3, 8, &o.p_a2, &o.q_a2);
            }
        } else {
            const double w2_factor[3] = {1 + 0.16 / n, 1, 1 + 0.2 / root};
            const double a2_factor[3] = {1 + 0.3 / n, 1, 1 + 0.2 / root};
            const int k = edf_case - 1;
            if (!is_missing(s.w2)) table_p(s.w2 * w2_factor[k], weibull_w2_critical[k], weibull_levels, 5, &o.p_w2, &o.q_w2);
            if (!is_missing(s.a2)) table_p(s.a2 * a2_factor[k], weibull_a2_critical[k], weibull_levels, 5, &o.p_a2, &o.q_a2);
        }
    } else if (edf_regression_shape_ok(code, p)) {
        if (!regression_or_note(code, edf_case, s, n, p, text_number, &o)) bootstrap_member(m, sample, text_number, &o);
    }
    store(o, &m.curve->fit);
}

}  // namespace

int estimated_parameter_count(const CurveRecord* curve)
{
    static constexpr int parameter_counts[8] = {2, 3, 2, 3, 3, 4, 4, 4};
    if (curve == nullptr || curve->code < code_normal || curve->code > code_johnson_su) return 0;
    int count = 0;
    for (int k = 0; k < parameter_counts[curve->code]; ++k) count += curve->estimated[k] ? 1 : 0;
    return count;
}

void uniedfn(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    Member m;
    if (member_begin(context, request, cell, &m)) {
        const CurveRecord* curve = m.curve;
        const int edf_case = (curve->estimated[0] ? 1 : 0) | (curve->estimated[1] ? 2 : 0);
        // the count, mean and corrected sum of squares of the frequencies (weights play no part)
        MomentsBlock moments{};
        moments.n = m.record->n;
        double sum = 0;
        for (const ValueNode* node = m.record->value_tree; node; node = next_node(node)) sum += value_count(node) * node->key.value;
        const double data_mean = moments.n > 0 ? sum / moments.n : missing_value;
        moments.mean = curve->estimated[0] ? curve->parameters[0] : data_mean;
        moments.standard_deviation = curve->parameters[1];
        double css = 0;
        for (const ValueNode* node = m.record->value_tree; node; node = next_node(node)) {
            const double e = node->key.value - moments.mean;
            css += value_count(node) * e * e;
        }
        moments.css = css;
        moments.sum_weights = moments.n;
        NormalityTests tests{};
        zuninrm(0, m.record->distinct_values, &moments, m.record->value_tree, nullptr, nullptr, edf_case, 1,
                curve->estimated[0] ? missing_value : curve->parameters[0], curve->estimated[1] ? missing_value : curve->parameters[1],
                &tests);
        // zuninrm leaves the case-0 A2 p-value out below 5 observations; say so as every member does
        if (edf_case == 0 && moments.n < 5) xpmlog(msg::capab::anderson_darling_test_needs);
        Outcome o;
        o.d = tests.d;
        o.w2 = tests.w2;
        o.a2 = tests.a2;
        o.p_d = tests.p_d;
        o.p_w2 = tests.p_w2;
        o.p_a2 = tests.p_a2;
        o.q_d = tests.qualifiers[1];
        o.q_w2 = tests.qualifiers[2];
        o.q_a2 = tests.qualifiers[3];
        store(o, &m.curve->fit);
    }
    unimidn(context, request, cell);
}

void uniedfl(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    Member m;
    if (member_begin(context, request, cell, &m)) shape_member(m, msg::capab::lognormal_796);
    unimidl(context, request, cell);
}

void uniedfw(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    Member m;
    if (member_begin(context, request, cell, &m)) shape_member(m, msg::capab::weibull_798);
    unimidw(context, request, cell);
}

void uniedfg(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    Member m;
    if (member_begin(context, request, cell, &m)) shape_member(m, msg::capab::gamma_799);
    unimidg(context, request, cell);
}

void uniedfe(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    Member m;
    if (member_begin(context, request, cell, &m)) {
        const CurveRecord* curve = m.curve;
        const double* p = curve->parameters;
        const int edf_case = (curve->estimated[0] ? 1 : 0) | (curve->estimated[1] ? 2 : 0);
        EdfSample sample = whole_sample(m.record);
        // observations at the threshold have F = 0: with a given threshold at the minimum, and
        // always with an estimated one, the first distinct value is left out
        const ValueNode* first = sample.head;
        if (first != nullptr && (edf_case == 1 || (!curve->estimated[0] && below_support(first->key.value, p[0], p[1])))) {
            sample.head = next_node(first);
            sample.n -= value_count(first);
        }
        Outcome o;
        if (sample.n > 0) {
            const EdfStatistics s = edf_statistics(code_exponential, p, sample);
            take_statistics(s, &o);
            if (edf_case == 0) case0(s, sample.n, &o);
            else if (sample.n >= 5 && !regression_case(code_exponential, edf_case, s, sample.n, p, &o))
                xpmlog(msg::capab::edf_critical_values_curve, DistributionText(msg::capab::exponential_797).message(), sample.n);
        }
        store(o, &m.curve->fit);
    }
    unimide(context, request, cell);
}

void uniedfb(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    Member m;
    if (member_begin(context, request, cell, &m)) {
        const CurveRecord* curve = m.curve;
        const double* p = curve->parameters;
        const bool shapes_estimated = curve->estimated[2] && curve->estimated[3];
        const bool all_given = !curve->estimated[0] && !curve->estimated[1] && !curve->estimated[2] && !curve->estimated[3];
        const bool case3 = !curve->estimated[0] && !curve->estimated[1] && shapes_estimated;
        Outcome o;
        if (all_given || case3) {
            const EdfSample sample = whole_sample(m.record);
            const EdfStatistics s = edf_statistics(code_beta, p, sample);
            take_statistics(s, &o);
            if (all_given) {
                case0(s, sample.n, &o);
            } else if (edf_regression_shape_ok(code_beta, p)) {
                regression_or_note(code_beta, 3, s, sample.n, p, msg::capab::beta_800, &o);
            }
        }
        store(o, &m.curve->fit);
    }
    unimidb(context, request, cell);
}

namespace {

void johnson_member(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    CurveRecord* curve = current_curve(request_block(context, request, cell));
    if (curve == nullptr) return;
    begin_row(curve, &curve->fit);
    store(Outcome{}, &curve->fit);
    // the fitted curve's moments and modes, as the estimation step found them
    FitRow& row = curve->fit;
    row.mean = curve->johnson_mean;
    row.standard_deviation = curve->johnson_std;
    row.skewness = curve->johnson_skewness;
    row.kurtosis = curve->johnson_kurtosis;
    row.mode = curve->johnson_mode;
    row.second_mode = curve->second_mode;
    row.stationary_point = curve->stationary_point;
}

}  // namespace

void uniedfv(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    johnson_member(context, request, cell);
    unimidv(context, request, cell);
}

void uniedfu(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    johnson_member(context, request, cell);
    unimidu(context, request, cell);
}

}  // namespace qel
