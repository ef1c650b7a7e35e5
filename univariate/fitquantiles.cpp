// The fitted-quantile members: the quantile of the cell's current curve at a percent, for
// the fitted-quantile table and the percentile-based capability indices.
#include <cmath>

#include "numeric/gamma.h"
#include "numeric/normal.h"
#include "numeric/tdist.h"
#include "univariate/univariate.h"

namespace qel {

// Every family reads the same four slots, so the array must hold four values even where two are
// used. An unlisted code gives missing_value.
double fitted_quantile(int code, const double* parameters, double percent)
{
    const double theta = parameters[0], sigma = parameters[1], a = parameters[2], b = parameters[3];
    const double p = percent / 100;
    switch (code) {
    case code_normal: return theta + sigma * zprobit(p);
    case code_lognormal: {
        // Here sigma is the mean and a the standard deviation on the log scale, so percent 50
        // gives theta + exp(sigma).
        const double exponent = sigma + a * zprobit(p);
        // The negated test also rejects NaN, and stops exp from overflowing to infinity.
        if (!(exponent < largest_exponent)) return missing_value;
        return theta + std::exp(exponent);
    }
    case code_exponential: return theta - sigma * std::log1p(-p);
    case code_weibull: {
        const double e = -std::log1p(-p);
        // The product is tested through its logarithm before pow can overflow. At percent 0 the
        // log is minus infinity, which passes for positive a and yields theta.
        if (!(std::log(sigma) + std::log(e) / a < largest_exponent)) return missing_value;
        return theta + sigma * std::pow(e, 1 / a);
    }
    case code_gamma: {
        double chi_square;
        if (zqc(p, 2 * a, &chi_square) != 0) return missing_value;
        // A gamma variable of shape a is half a chi-square with 2a degrees of freedom.
        return theta + sigma * chi_square / 2;
    }
    case code_beta: {
        // The beta quantile comes from an F quantile with 2a and 2b degrees of freedom; f = 1 with
        // a = b gives theta + sigma / 2.
        const double f = zqunf(1 - p, 2 * a, 2 * b);
        if (f < 0) return missing_value;
        return theta + sigma * a * f / (b + a * f);
    }
    case code_johnson_sb: {
        // Inverts z = b + a ln(y / (1 - y)); z = b gives the midpoint, theta + sigma / 2.
        const double e = std::exp((zprobit(p) - b) / a);
        return theta + sigma * e / (1 + e);
    }
    case code_johnson_su: return theta + sigma * std::sinh((zprobit(p) - b) / a);
    default: return missing_value;
    }
}

namespace {

// The family comes from the caller, not from the curve's own code, so current_curve must already
// select a curve of that family.
double current_quantile(ProcedureContext* context, ClassCell* cell, int code, double percent)
{
    const CurveRecord* curve = current_curve(request_block(context, context->current_request, cell));
    if (curve == nullptr) return missing_value;
    return fitted_quantile(code, curve->parameters, percent);
}

}  // namespace

double uninpct(ProcedureContext* c, ClassCell* cell, double percent) { return current_quantile(c, cell, code_normal, percent); }
double unilpct(ProcedureContext* c, ClassCell* cell, double percent) { return current_quantile(c, cell, code_lognormal, percent); }
double uniepct(ProcedureContext* c, ClassCell* cell, double percent) { return current_quantile(c, cell, code_exponential, percent); }
double uniwpct(ProcedureContext* c, ClassCell* cell, double percent) { return current_quantile(c, cell, code_weibull, percent); }
double unigpct(ProcedureContext* c, ClassCell* cell, double percent) { return current_quantile(c, cell, code_gamma, percent); }
double unibpct(ProcedureContext* c, ClassCell* cell, double percent) { return current_quantile(c, cell, code_beta, percent); }
double univpct(ProcedureContext* c, ClassCell* cell, double percent) { return current_quantile(c, cell, code_johnson_sb, percent); }
double uniupct(ProcedureContext* c, ClassCell* cell, double percent) { return current_quantile(c, cell, code_johnson_su, percent); }

// Same family order as edf_members, which unigof2 indexes by curve code.
const std::array<FittedQuantileMember, 8> fitted_quantile_members = {uninpct, unilpct, uniepct, uniwpct,
                                                                     unigpct, unibpct, univpct, uniupct};

}  // namespace qel
