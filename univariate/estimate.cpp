// Estimation front ends of the fitted curves: the parameter values the plot statement
// gives (or the defaults) are checked against the cell's data, handed to the fitter, and
// the fit is stored in the cell's current curve. The Johnson front ends add the moments of
// the fitted curve; uniline sets the distribution line of Q-Q, probability and P-P plots.
#include <algorithm>
#include <cmath>

#include "fitting/fit.h"
#include "numeric/quadrature.h"
#include "numeric/special.h"
#include "records/curveopts.h"
#include "records/plotparams.h"
#include "records/statements.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

// Option slots of one distribution's parameters: value list and code list (0 number,
// 1 EST) per parameter, in parameter order; 0 when the distribution has no such parameter.
struct ParameterSlots {
    int values[4];
    int codes[4];
};

// Entry `index` of a parameter list, the last repeating; missing for EST or no list.
double list_entry(const StatementNode* s, int values, int codes, int index)
{
    if (values == 0) return missing_value;
    const int n = list_count(s, values);
    if (n == 0) return given(s, values) && s->options[values].given == option_number ? number(s, values) : missing_value;
    const int k = index < n - 1 ? (index < 0 ? 0 : index) : n - 1;
    return parameter_code(s, codes, k) ? numbers(s, values)[k] : missing_value;
}

// A single-valued control (MAXITER=, CINITIAL=, ...); missing when not given.
double control(const StatementNode* s, int slot) { return s != nullptr && slot != 0 && given(s, slot) ? number(s, slot) : missing_value; }

// One front end's call: where the curve lives and the request for the fitter.
struct Estimation {
    ProcedureContext* context;
    PlotRequest* request;
    ClassCell* cell;
    CellBlock* block;
    VariableWorkRecord* record;
    CurveRecord* curve;
    const StatementNode* statement;  // the record of the distribution option the curve comes from
    int shift;                       // the curve's instance less its place in that record
    FitRequest fit;
};

// Steps 1 and 2: the curve, and the request with the cell's summary; false when there is
// no curve or the cell has no data.
bool begin(Estimation& e, ProcedureContext* context, PlotRequest* request, ClassCell* cell, FitDistributionCode code, double low,
           double high, const double* peak)
{
    e.context = context;
    e.request = request;
    e.cell = cell;
    e.block = request_block(context, request, cell);
    e.record = cell_record(context, cell);
    e.curve = current_curve(e.block);
    e.statement = request ? request->statement : nullptr;
    e.shift = 0;
    if (e.curve != nullptr && e.statement != nullptr) {
        // a HISTOGRAM curve reads what its own NORMAL(...), SB(...) ... gave, at its place there
        const CurveOptions own = curve_options(e.statement, e.curve->code, e.curve->instance);
        e.statement = own.options;
        e.shift = e.curve->instance - own.position;
    }
    if (e.curve == nullptr || e.record == nullptr || e.statement == nullptr || !(e.record->n > 0)) return false;
    const CellBlock* key = key_block(context, request, cell);
    FitRequest& f = e.fit;
    f = FitRequest{};
    f.operation = 1;
    f.values = e.record->value_tree;
    f.distribution = code;
    f.height_requested = peak != nullptr ? 1 : 0;
    f.lower_bound = low;
    f.upper_bound = high;
    f.pctldef = context->pctldef;
    f.n = e.record->n;
    f.minimum = cell_minimum(e.record);
    f.maximum = cell_maximum(e.record);
    f.mean = cell_mean(e.record);
    f.std_dev = cell_std(e.record);
    f.skewness = cell_skewness(e.record);
    f.kurtosis = cell_kurtosis(e.record);
    f.bin_width = request->kind == plot_histogram && key ? key->bin_width : 1;
    switch (request->vertical_scale) {  // percent, count, proportion
    case 0: f.vertical_scale = 2; break;
    case 1: f.vertical_scale = 1; break;
    default: f.vertical_scale = 3; break;
    }
    for (double* x : {&f.percentile_z, &f.region_tolerance, &f.shape_start, &f.tolerance, &f.iteration_limit}) *x = missing_value;
    return true;
}

// Step 3: the given values, the curve's instance number (or the shape-list index)
// choosing each list's entry.
void read_parameters(Estimation& e, const ParameterSlots& slots, const int* indexes)
{
    for (int k = 0; k < 4; ++k) e.fit.parameters[k] = list_entry(e.statement, slots.values[k], slots.codes[k], indexes[k] - e.shift);
}

// a note or refusal of the estimation: a message of the capability catalog
using Note = MessageNumber<308>;

// A default-value note, once per curve.
void note_once(Estimation& e, int flag, Note note)
{
    if (e.curve->notes[flag]) return;
    xpmlog(note);
    e.curve->notes[flag] = 1;
}

// The refusal of a threshold against the data, in the form for the request's CLASS variables.
void threshold_refused(Estimation& e, Note plain, const char* distribution)
{
    const CellLevels levels = cell_levels(e.request, e.cell);
    const MessageText variable = current_variable_name(e.context);
    if (distribution == nullptr) xpmlog(plain, variable);
    else if (levels.count == 1)
        xpmlog(msg::univariate::threshold_parameter_lies_above, levels.names[0], levels.values[0], variable, distribution);
    else if (levels.count == 2)
        xpmlog(msg::univariate::threshold_parameter_lies_above_smallest, levels.names[0], levels.values[0], levels.names[1],
               levels.values[1], variable, distribution);
    else xpmlog(plain, variable);
}

// THETA= not given: the threshold 0 with its note, once per curve. Then a threshold the
// data do not lie above (with `at_minimum_allowed`, one at the minimum passes) is refused with its message
// (in its CLASS forms when the distribution is named) and the minimum.
bool threshold_ok(Estimation& e, int slot, Note default_note, bool at_minimum_allowed, Note refusal, const char* distribution,
                  Note minimum_note)
{
    double& theta = e.fit.parameters[0];
    if (!given(e.statement, slot)) {
        theta = 0;
        note_once(e, 0, default_note);
    }
    const double minimum = cell_minimum(e.record);
    if (is_missing(theta) || (at_minimum_allowed ? theta <= minimum : theta < minimum)) return true;
    threshold_refused(e, refusal, distribution);
    xpmlog(minimum_note, minimum);
    return false;
}

// Steps 5 to 7: the estimated flags, the fit, the curve.
int fit_curve(Estimation& e, double* peak)
{
    for (int k = 0; k < 4; ++k) e.curve->estimated[k] = is_missing(e.fit.parameters[k]) ? 1 : 0;
    const int status = zfit(&e.fit);
    // without memory for the fit the step fails like any other shortage, not as a curve
    // that does not fit the data
    if (status == return_code::memory_shortage) raise_return_code(e.context, return_code::memory_shortage);
    if (status != 0) return 1;
    for (int k = 0; k < 4; ++k) e.curve->parameters[k] = e.fit.parameters[k];
    e.curve->mode = e.fit.mode;
    e.curve->peak = e.fit.peak_height;
    if (peak) *peak = e.fit.peak_height;
    return 0;
}

// The FITMETHOD= code of a curve. A HISTOGRAM may give SB (or SU) more than once, each
// with its own FITMETHOD=: `starts` holds, for every time, the counts of the four
// parameter lists before it (its curves begin at the largest), `methods` a 0 for every
// time followed by its FITMETHOD= codes. The curve takes the code of the last time its
// curves began at or before it, so a later SB(...) no longer sets the earlier curves'
// method. Elsewhere (one distribution a statement) the statement's one code holds.
std::int32_t curve_method_code(const StatementNode* s, int slot, int starts_slot, int methods_slot, int instance)
{
    const int code = given(s, slot) ? s->options[slot].code : 0;
    const int start_count = list_count(s, starts_slot), method_count = list_count(s, methods_slot);
    if (start_count < 4 || method_count < 1) return code;
    const auto* starts = variables(s, starts_slot);
    const auto* methods = variables(s, methods_slot);
    int occurrence = 0;
    for (int k = 0; 4 * k + 3 < start_count; ++k) {
        const int begins = std::max(std::max(starts[4 * k], starts[4 * k + 1]), std::max(starts[4 * k + 2], starts[4 * k + 3]));
        if (begins <= instance) occurrence = k;
    }
    int chosen = 0, seen = -1;
    for (int i = 0; i < method_count; ++i) {
        if (methods[i] == 0) ++seen;
        else if (seen == occurrence) chosen = methods[i];
    }
    return chosen;
}

// The Johnson fitting method from its FITMETHOD= code (MLE 1, PERCENTILE 2, MOMENTS 3,
// MAGE 4; 0 not given).
std::int32_t johnson_method(int code)
{
    switch (code) {
    case 1: return fit_maximum_likelihood;
    case 2: return fit_percentile_method;
    case 3: return fit_method_of_moments;
    case 4: xpmlog(msg::capability::fitmethod_mage_not_available); return fit_percentile_method;
    default: return fit_percentile_method;
    }
}

// Checks shared by the beta and Johnson SB curves, whose support is [theta, theta + sigma].
bool bounded_support_ok(Estimation& e, Note plain, const char* distribution, Note minimum_note, Note above_max, Note span_note)
{
    const double theta = e.fit.parameters[0], sigma = e.fit.parameters[1];
    const double minimum = cell_minimum(e.record), maximum = cell_maximum(e.record);
    if (!is_missing(theta) && theta >= minimum) {
        threshold_refused(e, plain, distribution);
        xpmlog(minimum_note, minimum);
        return false;
    }
    if (!is_missing(theta) && !is_missing(sigma) && theta + sigma <= maximum) {
        xpmlog(above_max, current_variable_name(e.context));
        xpmlog(span_note, maximum - theta);
        return false;
    }
    if (is_missing(theta) && !is_missing(sigma) && !(sigma > cell_range(e.record))) {
        xpmlog(span_note, cell_range(e.record));
        return false;
    }
    return true;
}

// A fitted curve on (theta, theta + sigma) that leaves observations out gives them no
// probability, so it is no fit of these data: refused as given bounds that do not cover
// the data are, with the range and the count of the observations outside it.
bool fitted_range_ok(Estimation& e)
{
    double* p = e.curve->parameters;
    const double lower = p[0], upper = p[0] + p[1];
    if (cell_minimum(e.record) > lower && cell_maximum(e.record) < upper) return true;
    double outside = 0;
    for (const ValueNode* node = e.record->value_tree; node; node = next_node(node))
        if (!(node->key.value > lower && node->key.value < upper)) outside += value_count(node);
    char field[32];
    const MessageText curve = curve_log_name(e.curve, field, static_cast<int>(sizeof field));
    const MessageText variable = current_variable_name(e.context);
    const auto count = static_cast<long long>(std::llround(outside)), n = static_cast<long long>(std::llround(e.record->n));
    const CellLevels levels = cell_levels(e.request, e.cell);
    if (levels.count == 1)
        xpmlog(msg::capability::fitted_range_leaves_out_cell, levels.names[0], levels.values[0], lower, upper, curve, variable, count, n);
    else if (levels.count == 2)
        xpmlog(msg::capability::fitted_range_leaves_out_two_cells, levels.names[0], levels.values[0], levels.names[1], levels.values[1],
               lower, upper, curve, variable, count, n);
    else xpmlog(msg::capability::fitted_range_leaves_out, lower, upper, curve, variable, count, n);
    // nothing of the refused fit is kept for the curve's tables, insets or data sets
    for (int k = 0; k < 4; ++k) p[k] = missing_value;
    return false;
}

// ---- the Johnson SB moments ----

struct SbIntegrand {
    double gamma, delta, log_delta;
};

// ln y(x), y(x) = 1/(1 + e^-x), kept accurate in both tails and near 0.
double log_logistic(double x)
{
    if (std::fabs(x) < 1e-4) return x * (0.5 - x * (x * x / 192 + 0.125)) - 0.6931471805599453;
    if (x < -36) return x;
    if (x > 36) return -std::exp(-x);
    return -zln1px(std::exp(-x));
}

}  // namespace

// The integrand of univmom: y(x)^k delta phi(delta x + gamma), k = 1..4, in logarithms,
// returned relative to the largest logarithm seen so far (the problem's scale exponent).
int univ4m(double x, double, double* out, VectorQuadratureProblem* v)
{
    QuadratureProblem* q = v->problem;
    const auto* s = static_cast<const SbIntegrand*>(q->integrand_data);
    const double ly = log_logistic(x);
    const double u = s->delta * x + s->gamma;
    double logs[4];
    double largest = -HUGE_VAL;
    for (int k = 0; k < 4; ++k) {
        logs[k] = (k + 1) * ly - u * u / 2 + s->log_delta - ln_sqrt_2pi;
        if (logs[k] > largest) largest = logs[k];
    }
    if (largest > q->integrand_exponent) {
        const double exponent = std::ceil(largest);
        if (!(exponent < 2147483647.0) || !(exponent > -2147483647.0)) {
            q->abort_flag = 1;
            return 1;
        }
        q->integrand_exponent = static_cast<std::int32_t>(exponent);
    }
    for (int k = 0; k < 4; ++k) out[k] = std::exp(logs[k] - q->integrand_exponent);
    return 0;
}

int univmom(double* m1, double* m2, double* m3, double* m4, double gamma, double delta)
{
    double* results[4] = {m1, m2, m3, m4};
    for (double* r : results) *r = missing_value;
    if (delta < 0) {
        delta = -delta;
        gamma = -gamma;
    }
    if (!(delta >= 1e-5)) return 1;
    SbIntegrand data{gamma, delta, std::log(delta)};
    QuadratureProblem q{};
    q.tolerance = 1e-12;
    q.start_point = 0;
    q.initial_step = 1;
    q.step = 1;
    q.half_step = 1;
    q.halving_limit = 10;
    q.interval_kind = 1;
    q.convergence_test = 1;
    q.scale_base = 2.718281828459045;
    q.current_exponent = -2147483647;
    q.integrand_exponent = -2147483647;
    q.scaled = 1;
    q.integrand_data = &data;
    double work[24];
    VectorQuadratureProblem v{};
    v.problem = &q;
    v.n = 4;
    v.work = work;
    v.callback = univ4m;
    const int status = zhrdyv(&v);
    if (status != 0) return status;
    const double scale = std::exp(static_cast<double>(q.current_exponent));
    for (int k = 0; k < 4; ++k) *results[k] = v.estimate[k] * scale;
    return 0;
}

int uninest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, double* peak)
{
    Estimation e;
    if (!begin(e, context, request, cell, FitDistributionCode::normal, low, high, peak)) return 1;
    const int instance = e.curve->instance;
    const int indexes[4] = {instance, instance, instance, instance};
    read_parameters(
        e, {{slot::plot::normal_mu, slot::plot::normal_sigma, 0, 0}, {slot::plot::normal_mu_codes, slot::plot::normal_sigma_codes, 0, 0}},
        indexes);
    double& mu = e.fit.parameters[0];
    double& sigma = e.fit.parameters[1];
    const bool sigma_given = !is_missing(sigma);
    if (!sigma_given && !is_missing(mu)) {
        // the spread about the given mean, divisor N
        double sum = 0;
        for (const ValueNode* node = e.record->value_tree; node; node = next_node(node)) {
            const double d = node->key.value - mu;
            sum += value_count(node) * d * d;
        }
        const double variance = sum / e.record->n;
        sigma = variance <= mu * mu * (1000 * double_epsilon) * (1000 * double_epsilon) ? 0 : std::sqrt(variance);
    } else if (!sigma_given) {
        sigma = cell_std(e.record);
    }
    const int result = fit_curve(e, peak);
    e.curve->estimated[1] = sigma_given ? 0 : 1;
    return result;
}

int unilest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, int shape_index, double* peak)
{
    Estimation e;
    if (!begin(e, context, request, cell, FitDistributionCode::lognormal, low, high, peak)) return 1;
    const int instance = e.curve->instance;
    const int indexes[4] = {instance, instance, shape_index, 0};
    read_parameters(e,
                    {{slot::plot::lognormal_threshold, slot::plot::lognormal_scale, slot::plot::lognormal_shape, 0},
                     {slot::plot::lognormal_threshold_codes, slot::plot::lognormal_scale_codes, slot::plot::lognormal_shape_codes, 0}},
                    indexes);
    if (!threshold_ok(e, slot::plot::lognormal_threshold, msg::capability::theta_not_given_lognormal, false,
                      msg::capability::lognormal_threshold_parameter_not, nullptr, msg::capability::smallest_data_value_249))
        return 1;
    return fit_curve(e, peak);
}

int unieest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, double* peak)
{
    Estimation e;
    if (!begin(e, context, request, cell, FitDistributionCode::exponential, low, high, peak)) return 1;
    const int instance = e.curve->instance;
    const int indexes[4] = {instance, instance, 0, 0};
    read_parameters(e,
                    {{slot::plot::exponential_threshold, slot::plot::exponential_scale, 0, 0},
                     {slot::plot::exponential_threshold_codes, slot::plot::exponential_scale_codes, 0, 0}},
                    indexes);
    if (!threshold_ok(e, slot::plot::exponential_threshold, msg::capability::theta_not_given_exponential, true,
                      msg::capability::exponential_threshold_parameter_above, "Exponential", msg::capability::smallest_data_value))
        return 1;
    const int result = fit_curve(e, peak);
    // kept as the callers expect: a peak above 100 reaches them as 0
    if (result == 0 && peak && *peak > 100) *peak = 0;
    return result;
}

int uniwest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, int code, double low, double high, int shape_index,
            double* peak)
{
    if (code != code_weibull && code != code_weibull_two) {
        xpmlog(msg::univariate::weibull_fit_asked_distribution);
        return 1;
    }
    const bool two = code == code_weibull_two;
    Estimation e;
    if (!begin(e, context, request, cell, two ? FitDistributionCode::weibull_two : FitDistributionCode::weibull, low, high, peak)) return 1;
    const StatementNode* s = e.statement;
    const int instance = e.curve->instance;
    if (two) {
        // single values: THETA= a number list, SIGMA= and C= a number or EST
        // the THETA= list gives one plot per value; the last repeats
        const int thetas = list_count(s, slot::plot::weibull2_threshold);
        e.fit.parameters[0] =
            thetas > 0
                ? numbers(s, slot::plot::weibull2_threshold)[shape_index < thetas - 1 ? (shape_index > 0 ? shape_index : 0) : thetas - 1]
                : missing_value;
        e.fit.parameters[1] = given(s, slot::plot::weibull2_sigma) ? number(s, slot::plot::weibull2_sigma) : missing_value;
        e.fit.parameters[2] = given(s, slot::plot::weibull2_c) ? number(s, slot::plot::weibull2_c) : missing_value;
        e.fit.parameters[3] = missing_value;
    } else {
        const int indexes[4] = {instance, instance, shape_index, 0};
        read_parameters(e,
                        {{slot::plot::weibull_threshold, slot::plot::weibull_scale, slot::plot::weibull_shape, 0},
                         {slot::plot::weibull_threshold_codes, slot::plot::weibull_scale_codes, slot::plot::weibull_shape_codes, 0}},
                        indexes);
    }
    if (!threshold_ok(e, two ? slot::plot::weibull2_threshold : slot::plot::weibull_threshold, msg::capability::theta_not_given_weibull,
                      false, msg::capability::weibull_threshold_parameter_not, "Weibull", msg::capability::smallest_data_value_252))
        return 1;
    e.fit.iteration_limit = control(s, two ? slot::plot::weibull2_maxiter : slot::plot::weibull_maxiter);
    e.fit.shape_start = control(s, two ? slot::plot::weibull2_cinitial : slot::plot::weibull_cinitial);
    e.fit.tolerance = control(s, two ? slot::plot::weibull2_cdelta : slot::plot::weibull_cdelta);
    return fit_curve(e, peak);
}

int unigest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, int shape_index, double* peak)
{
    Estimation e;
    if (!begin(e, context, request, cell, FitDistributionCode::gamma, low, high, peak)) return 1;
    const int instance = e.curve->instance;
    const int indexes[4] = {instance, instance, shape_index, 0};
    read_parameters(e,
                    {{slot::plot::gamma_threshold, slot::plot::gamma_scale, slot::plot::gamma_shape, 0},
                     {slot::plot::gamma_threshold_codes, slot::plot::gamma_scale_codes, slot::plot::gamma_shape_codes, 0}},
                    indexes);
    if (!threshold_ok(e, slot::plot::gamma_threshold, msg::capability::theta_not_given_gamma, false,
                      msg::capability::gamma_threshold_parameter_not, nullptr, msg::capability::smallest_data_value_256))
        return 1;
    if (e.fit.parameters[1] == 0) return 1;
    e.fit.iteration_limit = control(e.statement, slot::plot::gamma_maxiter);
    e.fit.shape_start = control(e.statement, slot::plot::gamma_alphainitial);
    e.fit.tolerance = control(e.statement, slot::plot::gamma_alphadelta);
    return fit_curve(e, peak);
}

void unifitcontrols(const PlotRequest* request, const CurveRecord* curve, double* iteration_limit, double* shape_start, double* tolerance)
{
    const int code = curve ? curve->code : code_weibull;
    const StatementNode* s = request ? request->statement : nullptr;
    if (s != nullptr && curve != nullptr) s = curve_options(s, code, curve->instance).options;
    const bool gamma = code == code_gamma;
    *iteration_limit = control(s, gamma ? slot::plot::gamma_maxiter : slot::plot::weibull_maxiter);
    *shape_start = control(s, gamma ? slot::plot::gamma_alphainitial : slot::plot::weibull_cinitial);
    *tolerance = control(s, gamma ? slot::plot::gamma_alphadelta : slot::plot::weibull_cdelta);
}

int unibest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, int alpha_index, int beta_index,
            double* peak)
{
    Estimation e;
    if (!begin(e, context, request, cell, FitDistributionCode::beta, low, high, peak)) return 1;
    const int instance = e.curve->instance;
    const int indexes[4] = {instance, instance, alpha_index, beta_index};
    read_parameters(
        e,
        {{slot::plot::beta_threshold, slot::plot::beta_scale, slot::plot::beta_alpha, slot::plot::beta_beta},
         {slot::plot::beta_threshold_codes, slot::plot::beta_scale_codes, slot::plot::beta_alpha_codes, slot::plot::beta_beta_codes}},
        indexes);
    if (!given(e.statement, slot::plot::beta_threshold)) {
        e.fit.parameters[0] = 0;
        note_once(e, 0, msg::capability::theta_not_given_beta);
    }
    if (!given(e.statement, slot::plot::beta_scale)) {
        e.fit.parameters[1] = 1;
        note_once(e, 1, msg::capability::sigma_not_given_beta);
    }
    if (!bounded_support_ok(e, msg::capability::beta_threshold_parameter_not, "Beta", msg::capability::smallest_data_value_353,
                            msg::capability::upper_end_theta_sigma, msg::capability::scale_must_greater_than))
        return 1;
    e.fit.region_tolerance = control(e.statement, slot::plot::beta_tolerance);  // the shape solver's tolerance
    e.fit.iteration_limit = control(e.statement, slot::plot::beta_maxiter);
    if (fit_curve(e, peak) != 0) return 1;
    return fitted_range_ok(e) ? 0 : 1;
}

namespace {

// The Johnson SB and SU fits share everything but the slots, the checks and the moments.
struct JohnsonSlots {
    ParameterSlots parameters;
    int tolerance, method, interval;
    int curve_starts, curve_methods;  // the HISTOGRAM's per-time method lists
};

void set_johnson_controls(Estimation& e, const JohnsonSlots& slots)
{
    const StatementNode* s = e.statement;
    e.fit.percentile_z = given(s, slots.interval) ? number(s, slots.interval) : 0.524;
    e.fit.region_tolerance = given(s, slots.tolerance) ? number(s, slots.tolerance) : 0.01;
    e.fit.method = johnson_method(curve_method_code(s, slots.method, slots.curve_starts, slots.curve_methods, e.curve->instance));
}

void clear_johnson_moments(CurveRecord* c)
{
    for (double* x : {&c->johnson_mean, &c->johnson_std, &c->johnson_skewness, &c->johnson_kurtosis, &c->johnson_mode, &c->second_mode,
                      &c->stationary_point})
        *x = missing_value;
}

}  // namespace

int univest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, int delta_index, int gamma_index,
            double* peak)
{
    Estimation e;
    if (!begin(e, context, request, cell, FitDistributionCode::johnson_sb, low, high, peak)) return 1;
    const JohnsonSlots slots{
        {{slot::plot::sb_threshold, slot::plot::sb_scale, slot::plot::sb_delta, slot::plot::sb_gamma},
         {slot::plot::sb_threshold_codes, slot::plot::sb_scale_codes, slot::plot::sb_delta_codes, slot::plot::sb_gamma_codes}},
        slot::plot::sb_fittolerance,
        slot::plot::sb_fitmethod,
        slot::plot::sb_fitinterval,
        slot::plot::sb_curve_starts,
        slot::plot::sb_fitmethods};
    const int instance = e.curve->instance;
    const int indexes[4] = {instance, instance, delta_index, gamma_index};
    read_parameters(e, slots.parameters, indexes);
    if (!given(e.statement, slot::plot::sb_threshold)) {
        e.fit.parameters[0] = 0;
        note_once(e, 0, msg::capability::theta_not_given_johnson);
    }
    if (!given(e.statement, slot::plot::sb_scale)) {
        e.fit.parameters[1] = 1;
        note_once(e, 1, msg::capability::sigma_not_given_johnson);
    }
    if (!bounded_support_ok(e, msg::capability::johnson_sb_threshold_parameter, nullptr, msg::capability::smallest_data_value_1157,
                            msg::capability::upper_end_theta_sigma_johnson, msg::capability::scale_must_greater_than_1160))
        return 1;
    const double delta = e.fit.parameters[2];
    if (!is_missing(delta) && delta <= 0) {
        xpmlog(msg::capability::johnson_sb_shape_parameter, delta);
        xpmlog(msg::capability::johnson_sb_curve_not);
        return 1;
    }
    set_johnson_controls(e, slots);
    if (fit_curve(e, peak) != 0 || !fitted_range_ok(e)) return 1;
    CurveRecord* c = e.curve;
    clear_johnson_moments(c);
    const double theta = c->parameters[0], sigma = c->parameters[1];
    c->johnson_mode = c->mode;
    c->second_mode = e.fit.second_mode;
    // the fitter gives the stationary point as a position in (0, 1); the curve keeps it on
    // the data scale, where the modes are
    if (!is_missing(e.fit.antimode) && !is_missing(e.fit.second_mode)) c->stationary_point = theta + sigma * e.fit.antimode;
    double m[4];
    if (univmom(&m[0], &m[1], &m[2], &m[3], c->parameters[3], c->parameters[2]) == 0 && m[1] >= 1000 * double_epsilon) {
        const double v = m[1] - m[0] * m[0];
        c->johnson_mean = theta + sigma * m[0];
        c->johnson_std = sigma * std::sqrt(v);
        c->johnson_skewness = (m[2] - 3 * m[0] * m[1] + 2 * m[0] * m[0] * m[0]) / std::pow(v, 1.5);
        c->johnson_kurtosis = (m[3] - 4 * m[0] * m[2] + 6 * m[0] * m[0] * m[1] - 3 * m[0] * m[0] * m[0] * m[0]) / (v * v) - 3;
    }
    return 0;
}

int uniuest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, int delta_index, int gamma_index,
            double* peak)
{
    Estimation e;
    if (!begin(e, context, request, cell, FitDistributionCode::johnson_su, low, high, peak)) return 1;
    const JohnsonSlots slots{
        {{slot::plot::su_threshold, slot::plot::su_scale, slot::plot::su_delta, slot::plot::su_gamma},
         {slot::plot::su_threshold_codes, slot::plot::su_scale_codes, slot::plot::su_delta_codes, slot::plot::su_gamma_codes}},
        slot::plot::su_fittolerance,
        slot::plot::su_fitmethod,
        slot::plot::su_fitinterval,
        slot::plot::su_curve_starts,
        slot::plot::su_fitmethods};
    const int instance = e.curve->instance;
    const int indexes[4] = {instance, instance, delta_index, gamma_index};
    read_parameters(e, slots.parameters, indexes);
    const double delta = e.fit.parameters[2];
    if (!is_missing(delta) && delta <= 0) {
        xpmlog(msg::capability::johnson_su_shape_parameter, delta);
        xpmlog(msg::capability::johnson_su_curve_not);
        return 1;
    }
    set_johnson_controls(e, slots);
    if (fit_curve(e, peak) != 0) return 1;
    CurveRecord* c = e.curve;
    clear_johnson_moments(c);
    johnson_su_moments(c->parameters, &c->johnson_mean, &c->johnson_std, &c->johnson_skewness, &c->johnson_kurtosis);
    c->johnson_mode = c->mode;
    return 0;
}

void johnson_su_moments(const double* p, double* mean, double* std, double* skewness, double* kurtosis)
{
    const double theta = p[0], sigma = p[1], delta = p[2], gamma = p[3];
    const double w = std::exp(1 / (delta * delta));
    const double O = gamma / delta;
    const double A = w * std::cosh(2 * O) + 1;
    *mean = theta - sigma * std::sqrt(w) * std::sinh(O);
    *std = sigma * std::sqrt((w - 1) * A / 2);
    *skewness = -std::sqrt(w * (w - 1) / 2) * (w * (w + 2) * std::sinh(3 * O) + 3 * std::sinh(O)) / std::pow(A, 1.5);
    *kurtosis = (w * w * (w * w * w * w + 2 * w * w * w + 3 * w * w - 3) * std::cosh(4 * O) + 4 * w * w * (w + 2) * std::cosh(2 * O) +
                 3 * (2 * w + 1)) /
                    (2 * A * A) -
                3;
}

// ---- the distribution line ----

namespace {

// The distribution code a Q-Q, probability, CDF or P-P statement asks for; -1 none.
int statement_distribution(const StatementNode* s)
{
    static constexpr int flags[9] = {flag::plot::normal,  flag::plot::lognormal, flag::plot::exponential,
                                     flag::plot::weibull, flag::plot::gamma,     flag::plot::beta,
                                     flag::plot::sb,      flag::plot::su,        flag::plot::weibull2};
    for (int code = 0; code < 9; ++code)
        if (statement_flag(s, flags[code])) return code;
    return -1;
}

double first_value(const StatementNode* s, int slot) { return list_count(s, slot) > 0 ? numbers(s, slot)[0] : number(s, slot); }

}  // namespace

void uniline(ProcedureContext* context, CellBlock* block, int first_slot, int second_slot, int third_slot)
{
    const PlotRequest* request = context->current_request;
    if (block == nullptr || request == nullptr || request->statement == nullptr) return;
    const StatementNode* s = request->statement;
    block->line_on = 0;
    const int code = statement_distribution(s);
    if (code == code_weibull_two) {
        // without SIGMA= there is no intercept, so no line
        if (given(s, slot::plot::weibull2_sigma) && s->options[slot::plot::weibull2_sigma].given == option_number) {
            block->line_intercept = std::log(number(s, slot::plot::weibull2_sigma));
            if (given(s, slot::plot::weibull2_c) && s->options[slot::plot::weibull2_c].given == option_number) {
                block->line_on = 1;
                block->line_slope = 1 / number(s, slot::plot::weibull2_c);
            } else if (given(s, slot::plot::weibull2_slope) && s->options[slot::plot::weibull2_slope].given == option_number) {
                block->line_on = 1;
                block->line_slope = number(s, slot::plot::weibull2_slope);
            }
        }
    } else if (first_slot != 0 && given(s, first_slot) && second_slot != 0 && given(s, second_slot)) {
        block->line_on = 1;
        block->line_intercept = first_value(s, first_slot);
        const double slope = first_value(s, second_slot);
        block->line_slope = code == code_lognormal ? std::exp(slope) : slope;
    } else if (first_slot != 0 && given(s, first_slot) && third_slot != 0 && given(s, third_slot)) {
        block->line_on = 1;
        block->line_intercept = first_value(s, first_slot);
        block->line_slope = first_value(s, third_slot);
    }
    if (request->kind == plot_pp) block->line_on = statement_flag(s, flag::plot::noline) ? 0 : 1;
    if (block->line_on) context->current_request->line_requested = 1;
}

}  // namespace qel
