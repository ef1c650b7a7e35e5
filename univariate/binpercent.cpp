// Bin percents of a tested curve: the percent of the fitted distribution in each bin of the
// cell, beside the observed percents of the fit report and OUTHISTOGRAM=. The array comes
// from the run pool and hangs on the curve; without one every bin percent reads as missing
// (curve_bin_percent).
#include <cmath>

#include "common/connection.h"
#include "common/textnum.h"
#include "numeric/beta.h"
#include "numeric/gamma.h"
#include "numeric/normal.h"
#include "numeric/support.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

// The fitted CDF at x; false when the special function fails.
using Cdf = bool (*)(const double* p, double x, double* F);

// Support ends with a margin in the curve's scale sigma: within it of the threshold counts
// as below, within it of the upper end as above.
bool below_threshold(const double* p, double x) { return below_support(x, p[0], p[1]); }
bool above_end(const double* p, double x) { return above_support(x, p[0] + p[1], p[1]); }

bool normal_cdf(const double* p, double x, double* F)
{
    *F = zprbnrm((x - p[0]) / p[1]);
    return true;
}

bool lognormal_cdf(const double* p, double x, double* F)
{
    // the scale of a lognormal law is exp(zeta)
    *F = below_support(x, p[0], std::exp(p[1])) ? 0 : zprbnrm((std::log(x - p[0]) - p[1]) / p[2]);
    return true;
}

bool exponential_cdf(const double* p, double x, double* F)
{
    *F = below_threshold(p, x) ? 0 : -std::expm1(-(x - p[0]) / p[1]);
    return true;
}

bool weibull_cdf(const double* p, double x, double* F)
{
    *F = below_threshold(p, x) ? 0 : -std::expm1(-std::pow((x - p[0]) / p[1], p[2]));
    return true;
}

bool gamma_cdf(const double* p, double x, double* F)
{
    if (below_threshold(p, x)) {
        *F = 0;
        return true;
    }
    double upper, density;
    return zigamma((x - p[0]) / p[1], p[2], F, &upper, &density) == 0;
}

bool beta_cdf(const double* p, double x, double* F)
{
    if (below_threshold(p, x)) {
        *F = 0;
        return true;
    }
    if (above_end(p, x)) {
        *F = 1;
        return true;
    }
    double density;
    return zibeta((x - p[0]) / p[1], p[2], p[3], F, &density) == 0;
}

bool sb_cdf(const double* p, double x, double* F)
{
    if (below_threshold(p, x)) *F = 0;
    else if (above_end(p, x)) *F = 1;
    else {
        const double z = (x - p[0]) / p[1];
        *F = zprbnrm(p[3] + p[2] * std::log(z / (1 - z)));
    }
    return true;
}

bool su_cdf(const double* p, double x, double* F)
{
    const double z = (x - p[0]) / p[1];
    *F = zprbnrm(p[3] + p[2] * std::log(z + std::sqrt(z * z + 1)));
    return true;
}

void bin_percents(ProcedureContext* context, PlotRequest* request, ClassCell* cell, Cdf cdf)
{
    CellBlock* block = request_block(context, request, cell);
    CellBlock* key = key_block(context, request, cell);
    CurveRecord* curve = current_curve(block);
    if (curve == nullptr || key == nullptr) return;
    const double* p = curve->parameters;
    if (cdf == normal_cdf && (is_missing(p[1]) || p[1] == 0)) return;
    const int bins = block->bin_count > 0 ? block->bin_count : 0;
    const std::size_t size = sizeof(double) * static_cast<std::size_t>(bins);
    auto* percents = static_cast<double*>(vmalcp_handler(context->run_pool, size, module_request | pool_bit_4));
    if (percents == nullptr) {
        xmemmsg(size);
        return;
    }
    curve->bin_percents = percents;
    curve->bin_percent_count = bins;
    const double w = key->bin_width;
    const double first_edge = request->endpoints == 0 ? key->first_bin_point - w / 2 : key->first_bin_point;
    const double next_edge = first_edge + w;
    const int k0 = block->first_bin_index;
    for (int j = 0; j < bins; ++j) {
        const double lower = first_edge + w * (k0 + j);
        const double upper = next_edge + w * (k0 + j);
        double F_lower, F_upper;
        if (!cdf(p, lower, &F_lower) || !cdf(p, upper, &F_upper)) {
            vzfdl(missing_value, percents, bins);
            return;
        }
        percents[j] = 100 * (F_upper - F_lower);
    }
}

}  // namespace

void unimidn(ProcedureContext* c, PlotRequest* r, ClassCell* cell) { bin_percents(c, r, cell, normal_cdf); }
void unimidl(ProcedureContext* c, PlotRequest* r, ClassCell* cell) { bin_percents(c, r, cell, lognormal_cdf); }
void unimide(ProcedureContext* c, PlotRequest* r, ClassCell* cell) { bin_percents(c, r, cell, exponential_cdf); }
void unimidw(ProcedureContext* c, PlotRequest* r, ClassCell* cell) { bin_percents(c, r, cell, weibull_cdf); }
void unimidg(ProcedureContext* c, PlotRequest* r, ClassCell* cell) { bin_percents(c, r, cell, gamma_cdf); }
void unimidb(ProcedureContext* c, PlotRequest* r, ClassCell* cell) { bin_percents(c, r, cell, beta_cdf); }
void unimidv(ProcedureContext* c, PlotRequest* r, ClassCell* cell) { bin_percents(c, r, cell, sb_cdf); }
void unimidu(ProcedureContext* c, PlotRequest* r, ClassCell* cell) { bin_percents(c, r, cell, su_cdf); }

}  // namespace qel
