// Reference lines and quantile ranges of probability and Q-Q plots, one pair of routines
// per distribution: the line routine decides from the statement's parameter options
// whether to estimate, estimates and sets the cell's line; the range routine sets the
// shape values of one plot, re-estimates where a later shape value needs it, turns the
// line for ROTATE and gives the key cell's quantile range of the axis-end probabilities.
#include <cmath>

#include "host/missing.h"
#include "plots/plots.h"
#include "records/plotparams.h"
#include "records/statements.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

// Value and EST-marker slots of a parameter; 0 where the distribution has none.
struct Parameter {
    int values, codes;
};

// Per DistributionCode 0-7: threshold (normal: MU=), scale (SIGMA=), shape 1, shape 2, and
// the lognormal SLOPE=.
struct Slots {
    Parameter theta, sigma, shape1, shape2, slope;
};
constexpr Slots slots_of[8] = {
    {{slot::plot::normal_mu, slot::plot::normal_mu_codes},
     {slot::plot::normal_sigma, slot::plot::normal_sigma_codes},
     {0, 0},
     {0, 0},
     {0, 0}},  // normal: MU=, SIGMA=
    {{slot::plot::lognormal_threshold, slot::plot::lognormal_threshold_codes},
     {slot::plot::lognormal_scale, slot::plot::lognormal_scale_codes},
     {slot::plot::lognormal_shape, slot::plot::lognormal_shape_codes},
     {0, 0},
     {slot::plot::lognormal_slope, slot::plot::lognormal_slope_codes}},  // lognormal: THETA=, ZETA=, SIGMA=, -, SLOPE=
    {{slot::plot::exponential_threshold, slot::plot::exponential_threshold_codes},
     {slot::plot::exponential_scale, slot::plot::exponential_scale_codes},
     {0, 0},
     {0, 0},
     {0, 0}},  // exponential
    {{slot::plot::weibull_threshold, slot::plot::weibull_threshold_codes},
     {slot::plot::weibull_scale, slot::plot::weibull_scale_codes},
     {slot::plot::weibull_shape, slot::plot::weibull_shape_codes},
     {0, 0},
     {0, 0}},  // Weibull: C=
    {{slot::plot::gamma_threshold, slot::plot::gamma_threshold_codes},
     {slot::plot::gamma_scale, slot::plot::gamma_scale_codes},
     {slot::plot::gamma_shape, slot::plot::gamma_shape_codes},
     {0, 0},
     {0, 0}},  // gamma: ALPHA=
    {{slot::plot::beta_threshold, slot::plot::beta_threshold_codes},
     {slot::plot::beta_scale, slot::plot::beta_scale_codes},
     {slot::plot::beta_alpha, slot::plot::beta_alpha_codes},
     {slot::plot::beta_beta, slot::plot::beta_beta_codes},
     {0, 0}},  // beta: ALPHA=, BETA=
    {{slot::plot::sb_threshold, slot::plot::sb_threshold_codes},
     {slot::plot::sb_scale, slot::plot::sb_scale_codes},
     {slot::plot::sb_delta, slot::plot::sb_delta_codes},
     {slot::plot::sb_gamma, slot::plot::sb_gamma_codes},
     {0, 0}},  // SB: DELTA=, GAMMA=
    {{slot::plot::su_threshold, slot::plot::su_threshold_codes},
     {slot::plot::su_scale, slot::plot::su_scale_codes},
     {slot::plot::su_delta, slot::plot::su_delta_codes},
     {slot::plot::su_gamma, slot::plot::su_gamma_codes},
     {0, 0}},  // SU: DELTA=, GAMMA=
};

// The two-parameter Weibull keeps single values with EST flags of their own.
constexpr int w2_theta = slot::plot::weibull2_threshold, w2_sigma = slot::plot::weibull2_sigma, w2_c = slot::plot::weibull2_c,
              w2_slope = slot::plot::weibull2_slope;
constexpr int w2_sigma_est = slot::plot::weibull2_sigma_est, w2_c_est = slot::plot::weibull2_c_est,
              w2_slope_est = slot::plot::weibull2_slope_est;

const StatementNode* statement_of(const ProcedureContext* context) { return context->current_request->statement; }

bool present(const StatementNode* s, Parameter p) { return p.values != 0 && given(s, p.values); }
bool est(const StatementNode* s, Parameter p) { return present(s, p) && !parameter_code(s, p.codes, 0); }

// Entry k of a parameter's value list, the last repeating.
double value_at(const StatementNode* s, int values, int k)
{
    const int n = list_count(s, values);
    if (n == 0) return given(s, values) && s->options[values].given == option_number ? number(s, values) : missing_value;
    return numbers(s, values)[k < n - 1 ? (k < 0 ? 0 : k) : n - 1];
}
bool est_at(const StatementNode* s, Parameter p, int k)
{
    if (!present(s, p)) return false;
    const int n = list_count(s, p.codes);
    if (n == 0) return false;
    return !parameter_code(s, p.codes, k < n - 1 ? (k < 0 ? 0 : k) : n - 1);
}

bool w2_flag(const StatementNode* s, int slot) { return given(s, slot); }

CurveRecord* curve_of(CellBlock* block) { return block->curves != nullptr && block->curve_count > 0 ? &block->curves[0] : nullptr; }

void line_on(ProcedureContext* context, CellBlock* block, double intercept, double slope)
{
    block->line_on = 1;
    block->line_intercept = intercept;
    block->line_slope = slope;
    context->current_request->line_requested = 1;
}

// The line from the fitted parameters of the cell's curve.
void line_from_fit(ProcedureContext* context, CellBlock* block, int code)
{
    const CurveRecord* c = curve_of(block);
    if (c == nullptr) return;
    const double* p = c->parameters;
    switch (code) {
    case code_lognormal: line_on(context, block, p[0], std::exp(p[1])); break;
    case code_weibull_two: line_on(context, block, std::log(p[1]), 1 / p[2]); break;
    default: line_on(context, block, p[0], p[1]); break;
    }
}

// The estimator of the code with the shape-list indexes i and j and no curve height.
int estimate(ProcedureContext* context, ClassCell* cell, int code, int i, int j)
{
    PlotRequest* r = context->current_request;
    switch (code) {
    case code_normal: return uninest(context, r, cell, 0, 0, nullptr);
    case code_lognormal: return unilest(context, r, cell, 0, 0, i, nullptr);
    case code_exponential: return unieest(context, r, cell, 0, 0, nullptr);
    case code_weibull: return uniwest(context, r, cell, code_weibull, 0, 0, i, nullptr);
    case code_gamma: return unigest(context, r, cell, 0, 0, i, nullptr);
    case code_beta: return unibest(context, r, cell, 0, 0, i, j, nullptr);
    case code_johnson_sb: return univest(context, r, cell, 0, 0, i, j, nullptr);
    case code_johnson_su: return uniuest(context, r, cell, 0, 0, i, j, nullptr);
    case code_weibull_two: return uniwest(context, r, cell, code_weibull_two, 0, 0, i, nullptr);
    default: return 1;
    }
}

// The common end of every line routine: a cell the routine answers with 0 is fitted.
int line_result(ProcedureContext* context, CellBlock* block, int code, int result)
{
    if (result == 0) mark_fitted(context->current_request, block, code);
    return result;
}

int not_fitted(ProcedureContext* context, ClassCell* cell, int code, int result)
{
    uninoest(context, cell, code);
    return result;
}

bool any_est(const StatementNode* s, const Slots& p)
{
    return est(s, p.theta) || est(s, p.sigma) || est(s, p.shape1) || est(s, p.shape2) || est(s, p.slope);
}

// SLOPE= by value stands for ZETA= = ln(SLOPE=); SLOPE=EST leaves ZETA= to the estimate.
void lognormal_slope(StatementNode* s)
{
    const Slots& p = slots_of[code_lognormal];
    if (!present(s, p.slope)) return;
    OptionSlot& zeta = s->options[p.sigma.values];
    if (est(s, p.slope)) {
        zeta.given = 0;
        return;
    }
    const double slope = value_at(s, p.slope.values, 0);
    zeta.given = zeta.given2 = option_number;
    zeta.number = std::log(slope);
    zeta.count = 0;
    // the EST markers of ZETA= no longer apply
    s->options[p.sigma.codes].given = 0;
}

// The line routines of the families whose only line parameters are the threshold and
// scale, with shape lists counted by `first` and `second` (0: no such shape).
int shaped_line(ProcedureContext* context, ClassCell* cell, CellBlock* block, int code, int* first_count, int* second_count)
{
    const StatementNode* s = statement_of(context);
    const Slots& p = slots_of[code];
    block->line_on = 0;
    if (!any_est(s, p)) {
        uniline(context, block, p.theta.values, p.sigma.values, 0);
        return line_result(context, block, code, 0);
    }
    const bool two_shapes = p.shape2.values != 0;
    const bool line_case = present(s, p.theta) && present(s, p.sigma);
    if (est(s, p.shape1)) *first_count = 1;
    if (two_shapes && est(s, p.shape2)) *second_count = 1;
    const bool shapes_by_value = !est(s, p.shape1) && (!two_shapes || !est(s, p.shape2));
    // one- and two-shape families alike estimate without a line only when a shape is EST;
    // the two-shape families always estimate
    if (!line_case && !two_shapes && !est(s, p.shape1)) return line_result(context, block, code, 0);
    const int rc = estimate(context, cell, code, 0, 0);
    if (rc == 0) {
        if (line_case) line_from_fit(context, block, code);
        return line_result(context, block, code, 0);
    }
    if (line_case && shapes_by_value) return line_result(context, block, code, 0);
    return not_fitted(context, cell, code, rc);
}

}  // namespace

int uninrm1(ProcedureContext* context, ClassCell* cell, CellBlock* block, int*, int*)
{
    const StatementNode* s = statement_of(context);
    const Slots& p = slots_of[code_normal];
    block->line_on = 0;
    if (!any_est(s, p)) {
        uniline(context, block, p.theta.values, p.sigma.values, 0);
        return line_result(context, block, code_normal, 0);
    }
    if (present(s, p.theta) && present(s, p.sigma)) {
        if (estimate(context, cell, code_normal, 0, 0) == 0) line_from_fit(context, block, code_normal);
        else uninoest(context, cell, code_normal);
    }
    return line_result(context, block, code_normal, 0);
}

int unilog1(ProcedureContext* context, ClassCell* cell, CellBlock* block, int* first_count, int*)
{
    StatementNode* s = context->current_request->statement;
    const Slots& p = slots_of[code_lognormal];
    block->line_on = 0;
    if (!any_est(s, p)) {
        uniline(context, block, p.theta.values, p.sigma.values, p.slope.values);
        return line_result(context, block, code_lognormal, 0);
    }
    const bool line_case = present(s, p.theta) && (present(s, p.sigma) || present(s, p.slope));
    const bool sigma_est = est(s, p.shape1);
    if (!line_case && !sigma_est) return line_result(context, block, code_lognormal, 0);
    if (sigma_est) *first_count = 1;
    lognormal_slope(s);
    const int rc = estimate(context, cell, code_lognormal, 0, 0);
    if (rc == 0) {
        if (line_case) line_from_fit(context, block, code_lognormal);
        return line_result(context, block, code_lognormal, 0);
    }
    if (line_case && !sigma_est) return line_result(context, block, code_lognormal, 0);
    return not_fitted(context, cell, code_lognormal, rc);
}

int uniexp1(ProcedureContext* context, ClassCell* cell, CellBlock* block, int*, int*)
{
    const StatementNode* s = statement_of(context);
    const Slots& p = slots_of[code_exponential];
    block->line_on = 0;
    if (!any_est(s, p)) {
        uniline(context, block, p.theta.values, p.sigma.values, 0);
    } else if (present(s, p.theta) && present(s, p.sigma)) {
        // a failed estimate only loses the line
        if (estimate(context, cell, code_exponential, 0, 0) == 0) line_from_fit(context, block, code_exponential);
    }
    return line_result(context, block, code_exponential, 0);
}

int uniwbl1(ProcedureContext* c, ClassCell* cell, CellBlock* b, int* i, int* j) { return shaped_line(c, cell, b, code_weibull, i, j); }
int unigam1(ProcedureContext* c, ClassCell* cell, CellBlock* b, int* i, int* j) { return shaped_line(c, cell, b, code_gamma, i, j); }
int unibet1(ProcedureContext* c, ClassCell* cell, CellBlock* b, int* i, int* j) { return shaped_line(c, cell, b, code_beta, i, j); }
int unisb1(ProcedureContext* c, ClassCell* cell, CellBlock* b, int* i, int* j) { return shaped_line(c, cell, b, code_johnson_sb, i, j); }
int unisu1(ProcedureContext* c, ClassCell* cell, CellBlock* b, int* i, int* j) { return shaped_line(c, cell, b, code_johnson_su, i, j); }

namespace {

// The two-parameter Weibull's line case, estimating with THETA= value i: 0 with the line
// from the fit; 0 without a line when the estimate fails for a threshold below the data;
// else the warning and the estimator's result.
int weibull2_line_case(ProcedureContext* context, ClassCell* cell, CellBlock* block, int i)
{
    StatementNode* s = context->current_request->statement;
    if (given(s, w2_slope)) {
        OptionSlot& c = s->options[w2_c];
        c.given = c.given2 = option_number;
        c.number = 1 / number(s, w2_slope);
    } else if (w2_flag(s, w2_slope_est)) {
        s->options[w2_c].given = 0;
    }
    const int rc = estimate(context, cell, code_weibull_two, i, 0);
    if (rc == 0) {
        line_from_fit(context, block, code_weibull_two);
        return 0;
    }
    const double theta = list_count(s, w2_theta) > 0 ? value_at(s, w2_theta, i) : missing_value;
    const double minimum = cell_summary(context, cell).minimum;
    if (!is_missing(theta) && theta < minimum) return 0;
    return not_fitted(context, cell, code_weibull_two, rc);
}

bool weibull2_line_wanted(const StatementNode* s)
{
    return (given(s, w2_sigma) || w2_flag(s, w2_sigma_est)) &&
           (given(s, w2_c) || w2_flag(s, w2_c_est) || given(s, w2_slope) || w2_flag(s, w2_slope_est));
}

bool weibull2_estimates(const StatementNode* s)
{
    return list_count(s, w2_theta) > 0 || w2_flag(s, w2_sigma_est) || w2_flag(s, w2_c_est) || w2_flag(s, w2_slope_est);
}

}  // namespace

int uniw21(ProcedureContext* context, ClassCell* cell, CellBlock* block, int*, int*)
{
    const StatementNode* s = statement_of(context);
    block->line_on = 0;
    if (weibull2_estimates(s) && weibull2_line_wanted(s)) {
        const int rc = weibull2_line_case(context, cell, block, 0);
        return line_result(context, block, code_weibull_two, rc);
    }
    uniline(context, block, 0, 0, 0);
    return line_result(context, block, code_weibull_two, 0);
}

// ---- range routines ----

namespace {

// ROTATE: the line with the data on the horizontal axis. A line estimated again for this
// plot is turned; otherwise the line the line routine left.
void turn_line(ProcedureContext* context, CellBlock* block, bool estimated_here)
{
    const CurveRecord* c = curve_of(block);
    if (!context->current_request->rotate || !block->line_on || c == nullptr || !c->ready) return;
    const double intercept = estimated_here ? block->line_intercept : block->saved_intercept;
    const double slope = estimated_here ? block->line_slope : block->saved_slope;
    block->line_slope = 1 / slope;
    block->line_intercept = -block->line_slope * intercept;
}

// A standardised quantile, or a nonzero status where p gives none (outside (0, 1), an
// overflow, or a result that is not finite).
int quantile(int code, const double* parameters, double p, double* result)
{
    if (!(p > 0 && p < 1)) return 1;
    const ParameterQuantileMember x = distribution_members[static_cast<std::size_t>(code)].x;
    double q = missing_value;
    if (x(parameters, p, &q) != 0 || !std::isfinite(q)) return 1;
    *result = q;
    return 0;
}

// Steps 4 and 5 of every range routine (after the line is turned).
int range_end(ProcedureContext* context, ClassCell* cell, CellBlock* block, int code, double first_probability, double last_probability,
              double* lo, double* hi)
{
    const PlotRequest* r = context->current_request;
    const CurveRecord* c = curve_of(block);
    int status = 0;
    double low = largest_double, high = -largest_double;
    if (c != nullptr && c->ready && r->class_descriptor != nullptr && r->class_descriptor->key_cell == cell) {
        // an end without a finite quantile adds nothing to the range
        double q = 0;
        if (quantile(code, c->parameters, first_probability, &q) == 0) low = q;
        else status += 1;
        if (quantile(code, c->parameters, last_probability, &q) == 0) high = q;
        else status += 1;
    }
    *lo = low;
    *hi = high;
    if (block->line_on) context->current_request->line_requested = 1;
    return status;
}

void preset(CellBlock* block, int k, double value)
{
    CurveRecord* c = curve_of(block);
    if (c != nullptr) c->parameters[k] = value;
}

// Presets of the shape values of plot (i, j) that are not estimated.
void shape_presets(const StatementNode* s, CellBlock* block, int code, int i, int j)
{
    const Slots& p = slots_of[code];
    if (p.shape1.values != 0 && present(s, p.shape1) && !est_at(s, p.shape1, i)) preset(block, 2, value_at(s, p.shape1.values, i));
    if (p.shape2.values != 0 && present(s, p.shape2) && !est_at(s, p.shape2, j)) preset(block, 3, value_at(s, p.shape2.values, j));
}

// Weibull and gamma: a later shape value with an estimated scale and a given threshold is
// estimated again. True when it was.
bool reestimate_one_shape(ProcedureContext* context, ClassCell* cell, CellBlock* block, int code, int i)
{
    const StatementNode* s = statement_of(context);
    const Slots& p = slots_of[code];
    if (!(i > 0 && est(s, p.sigma) && present(s, p.theta))) return false;
    block->line_on = 1;
    if (estimate(context, cell, code, i, 0) == 0) line_from_fit(context, block, code);
    else block->line_on = 0;
    return true;
}

// Beta, SB and SU: a plot other than the first with a shape given by value is estimated
// again. 0, or the estimator's result after the warning. *estimated: it was.
int reestimate_two_shapes(ProcedureContext* context, ClassCell* cell, CellBlock* block, int code, int i, int j, bool* estimated)
{
    const StatementNode* s = statement_of(context);
    const Slots& p = slots_of[code];
    *estimated = false;
    const bool both_est = est(s, p.shape1) && est(s, p.shape2);
    if (both_est || (i == 0 && j == 0)) return 0;
    const bool one_est = est(s, p.shape1) || est(s, p.shape2);
    const bool line_case = present(s, p.theta) && present(s, p.sigma);
    if (!one_est && !line_case) return 0;
    *estimated = true;
    block->line_on = line_case ? 1 : 0;
    const int rc = estimate(context, cell, code, i, j);
    if (rc == 0) {
        if (line_case) line_from_fit(context, block, code);
        return 0;
    }
    block->line_on = 0;
    if (!one_est) return 0;
    return not_fitted(context, cell, code, rc);
}

int plain_range(ProcedureContext* context, ClassCell* cell, CellBlock* block, int code, int i, int j, double pf, double pl, double* lo,
                double* hi)
{
    shape_presets(statement_of(context), block, code, i, j);
    turn_line(context, block, false);
    return range_end(context, cell, block, code, pf, pl, lo, hi);
}

int one_shape_range(ProcedureContext* context, ClassCell* cell, CellBlock* block, int code, int i, int j, double pf, double pl, double* lo,
                    double* hi)
{
    shape_presets(statement_of(context), block, code, i, j);
    turn_line(context, block, reestimate_one_shape(context, cell, block, code, i));
    return range_end(context, cell, block, code, pf, pl, lo, hi);
}

int two_shape_range(ProcedureContext* context, ClassCell* cell, CellBlock* block, int code, int i, int j, double pf, double pl, double* lo,
                    double* hi)
{
    shape_presets(statement_of(context), block, code, i, j);
    bool again = false;
    if (const int rc = reestimate_two_shapes(context, cell, block, code, i, j, &again); rc != 0) return rc;
    turn_line(context, block, again);
    return range_end(context, cell, block, code, pf, pl, lo, hi);
}

}  // namespace

int uninrm2(ProcedureContext* c, ClassCell* cell, CellBlock* b, int i, int j, double pf, double pl, double* lo, double* hi)
{
    return plain_range(c, cell, b, code_normal, i, j, pf, pl, lo, hi);
}
int unilog2(ProcedureContext* c, ClassCell* cell, CellBlock* b, int i, int j, double pf, double pl, double* lo, double* hi)
{
    return plain_range(c, cell, b, code_lognormal, i, j, pf, pl, lo, hi);
}
int uniexp2(ProcedureContext* c, ClassCell* cell, CellBlock* b, int i, int j, double pf, double pl, double* lo, double* hi)
{
    return plain_range(c, cell, b, code_exponential, i, j, pf, pl, lo, hi);
}
int uniwbl2(ProcedureContext* c, ClassCell* cell, CellBlock* b, int i, int j, double pf, double pl, double* lo, double* hi)
{
    return one_shape_range(c, cell, b, code_weibull, i, j, pf, pl, lo, hi);
}
int unigam2(ProcedureContext* c, ClassCell* cell, CellBlock* b, int i, int j, double pf, double pl, double* lo, double* hi)
{
    return one_shape_range(c, cell, b, code_gamma, i, j, pf, pl, lo, hi);
}
int unibet2(ProcedureContext* c, ClassCell* cell, CellBlock* b, int i, int j, double pf, double pl, double* lo, double* hi)
{
    return two_shape_range(c, cell, b, code_beta, i, j, pf, pl, lo, hi);
}
int unisb2(ProcedureContext* c, ClassCell* cell, CellBlock* b, int i, int j, double pf, double pl, double* lo, double* hi)
{
    return two_shape_range(c, cell, b, code_johnson_sb, i, j, pf, pl, lo, hi);
}
int unisu2(ProcedureContext* c, ClassCell* cell, CellBlock* b, int i, int j, double pf, double pl, double* lo, double* hi)
{
    return two_shape_range(c, cell, b, code_johnson_su, i, j, pf, pl, lo, hi);
}

namespace {

// Whether x lies clearly above the threshold for the log axis ln(x - threshold): by more
// than a billionth of the data's reach above it (`reach`, the largest value's distance),
// and by more than the rounding of x and the threshold. Both scale with the data, so the
// verdict is the same in any unit and at any origin.
bool clear_of_threshold(double x, double threshold, double reach)
{
    const double gap = x - threshold;
    return gap > 1e-9 * reach && gap > 1000 * unit_roundoff * std::fmax(std::fabs(x), std::fabs(threshold));
}

}  // namespace

// Two-parameter Weibull: the data axis is ln(x - threshold). *lo and *hi arrive as the
// cell's data minimum and maximum; the transformed range goes into the cell's data
// minimum and maximum (the set-up lays the vertical axis over all cells).
int uniw22(ProcedureContext* context, ClassCell* cell, CellBlock* block, int i, int j, double pf, double pl, double* lo, double* hi)
{
    (void)j;
    PlotRequest* r = context->current_request;
    const StatementNode* s = r->statement;
    const double threshold = list_count(s, w2_theta) > 0 ? value_at(s, w2_theta, i) : 0;
    preset(block, 0, threshold);
    bool again = false;
    if (i > 0 && weibull2_estimates(s) && weibull2_line_wanted(s)) {
        again = true;
        block->line_on = 0;
        if (const int rc = weibull2_line_case(context, cell, block, i); rc != 0) return rc;
    }
    turn_line(context, block, again);
    double low = *lo, high = *hi;
    const double reach = high - threshold;
    if (!clear_of_threshold(low, threshold, reach)) {
        xpmlog(msg::capability::two_parameter_weibull_threshold, variable_name_of(context));
        return 1;
    }
    const auto first_message =
        msg::either(r->kind == plot_qq, msg::capab::lsl_not_above_threshold, msg::capab::lsl_not_above_threshold_more);
    double* limits[3] = {&block->lsl, &block->target, &block->usl};
    std::uint8_t* presence[3] = {&block->lsl_given, &block->target_given, &block->usl_given};
    for (int k = 0; k < 3; ++k) {
        if (!*presence[k]) continue;
        if (!clear_of_threshold(*limits[k], threshold, reach)) {
            xpmlog(msg::after(first_message, k));  // LSL, TARGET, USL
            *presence[k] = 0;
            continue;
        }
        // a limit widens both ends, as it does for every other distribution
        low = std::fmin(low, *limits[k]);
        high = std::fmax(high, *limits[k]);
    }
    block->data_minimum = std::log(low - threshold);
    block->data_maximum = std::log(high - threshold);
    return range_end(context, cell, block, code_weibull_two, pf, pl, lo, hi);
}

ReferenceLineRoutines reference_line_routines(int code)
{
    switch (code) {
    case code_lognormal: return {unilog1, unilog2};
    case code_exponential: return {uniexp1, uniexp2};
    case code_weibull: return {uniwbl1, uniwbl2};
    case code_gamma: return {unigam1, unigam2};
    case code_beta: return {unibet1, unibet2};
    case code_johnson_sb: return {unisb1, unisb2};
    case code_johnson_su: return {unisu1, unisu2};
    case code_weibull_two: return {uniw21, uniw22};
    default: return {uninrm1, uninrm2};
    }
}

void shape_list_counts(const StatementNode* s, int code, int* first_count, int* second_count)
{
    *first_count = *second_count = 1;
    if (code == code_weibull_two) {
        const int n = list_count(s, w2_theta);
        *first_count = n > 1 ? n : 1;
        return;
    }
    if (code < 0 || code > code_johnson_su) return;
    const Slots& p = slots_of[code];
    if (p.shape1.values != 0) *first_count = list_count(s, p.shape1.values);
    if (p.shape2.values != 0) *second_count = list_count(s, p.shape2.values);
}

}  // namespace qel
