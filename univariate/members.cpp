// The distribution members of the fitted curves: the percent (p), scaled density (plt),
// standardised quantile from the current curve (q) and from a parameter vector (x) of each
// distribution code, and the factor that puts a density on a histogram's vertical scale.
//
// Parameters are (threshold, scale, shape 1, shape 2); the normal's are (mean, sigma).
// The plt members leave the normaliser to unicnst, so the factor they take already holds
// it; the gamma member takes the logarithm of the factor, which keeps extreme shapes in
// range.
#include <cmath>
#include <cstring>

#include "common/textnum.h"
#include "numeric/beta.h"
#include "numeric/gamma.h"
#include "numeric/normal.h"
#include "numeric/special.h"
#include "numeric/tdist.h"
#include "records/statements.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr double small_z = 1e-7;

// asinh z, by ln(1 + z) where z is too small for the logarithm of z + sqrt(z^2 + 1).
double johnson_asinh(double z)
{
    if (std::fabs(z) < 1.053671212772351e-8) return zln1px(z);
    return std::log(z + std::sqrt(z * z + 1));
}

}  // namespace

// ---- p members: percent at the standardised value z ----

double uninp(const double*, double z) { return 100 * zprbnrm(z); }

double unilp(const double* p, double z) { return z > small_z ? 100 * zprbnrm(std::log(z) / p[2]) : 0; }

double uniep(const double*, double z) { return z > small_z ? -100 * std::expm1(-z) : 0; }

double uniwp(const double* p, double z) { return z > small_z ? -100 * std::expm1(-std::pow(z, p[2])) : 0; }

double unigp(const double* p, double z)
{
    if (!(z > small_z)) return 0;
    double lower, upper, density;
    if (zigamma(z, p[2], &lower, &upper, &density) != 0) return missing_value;
    return 100 * lower;
}

double unibp(const double* p, double z)
{
    if (!(z > small_z)) return 0;
    if (z >= 1) return 100;  // the whole law lies below the upper end
    double probability, density;
    if (zibeta(z, p[2], p[3], &probability, &density) != 0) return missing_value;
    return 100 * probability;
}

// The Johnson p members standardise fully: delta 1, gamma 0.
double univp(const double*, double z)
{
    if (z <= small_z) return 0;
    if (z >= 1 - small_z) return 100;
    return 100 * zprbnrm(std::log(z / (1 - z)));
}

double uniup(const double*, double z) { return 100 * zprbnrm(johnson_asinh(z)); }

double uniw2p(const double*, double z) { return -100 * std::expm1(-std::exp(z)); }

// ---- x members: the standardised quantile from a parameter vector ----

namespace {

// A probability of 0 or 1 (or none) has no finite quantile: the x members refuse it.
bool in_open_unit(double p) { return p > 0 && p < 1; }

}  // namespace

int uninx(const double*, double p, double* result)
{
    if (!in_open_unit(p)) return 1;
    *result = zprobit(p);
    return 0;
}

int unilx(const double* q, double p, double* result)
{
    if (!in_open_unit(p)) return 1;
    const double exponent = q[2] * zprobit(p);
    if (exponent >= largest_exponent) return 1;
    *result = std::exp(exponent);
    return 0;
}

int uniex(const double*, double p, double* result)
{
    if (!in_open_unit(p)) return 1;
    *result = -std::log1p(-p);
    return 0;
}

int uniwx(const double* q, double p, double* result)
{
    if (!in_open_unit(p)) return 1;
    const double e = -std::log1p(-p);
    const double exponent = std::log(e) / q[2];
    if (exponent >= largest_exponent || exponent <= smallest_exponent) return 1;
    *result = std::exp(exponent);
    return 0;
}

int unigx(const double* q, double p, double* result)
{
    if (!in_open_unit(p)) return 1;
    double chi_square;
    if (zqc(p, 2 * q[2], &chi_square) != 0) return 1;
    *result = chi_square / 2;
    return 0;
}

int unibx(const double* q, double p, double* result)
{
    if (!in_open_unit(p)) return 1;
    const double f = zqunf(1 - p, 2 * q[2], 2 * q[3]);
    if (f < 0) return 1;
    *result = q[2] * f / (q[3] + q[2] * f);
    return 0;
}

int univx(const double* q, double p, double* result)
{
    if (!in_open_unit(p)) return 1;
    const double w = (zprobit(p) - q[3]) / q[2];
    *result = std::exp(w) / (1 + std::exp(w));
    return 0;
}

int uniux(const double* q, double p, double* result)
{
    if (!in_open_unit(p)) return 1;
    *result = std::sinh((zprobit(p) - q[3]) / q[2]);
    return 0;
}

int uniw2x(const double*, double p, double* result)
{
    if (!in_open_unit(p)) return 1;
    *result = std::log(-std::log1p(-p));
    return 0;
}

// ---- q members: the same quantile with the shapes of the cell's current curve ----

namespace {

double quantile_of(int (*x_member)(const double*, double, double*), CellBlock* block, double p)
{
    const CurveRecord* curve = current_curve(block);
    const double parameters[4] = {0, 1, curve ? curve->parameters[2] : missing_value, curve ? curve->parameters[3] : missing_value};
    double result = missing_value;
    if (x_member(parameters, p, &result) != 0) return missing_value;
    return result;
}

}  // namespace

double uninq(ProcedureContext*, CellBlock*, double p) { return zprobit(p); }
double unilq(ProcedureContext*, CellBlock* block, double p) { return quantile_of(unilx, block, p); }
double unieq(ProcedureContext*, CellBlock*, double p) { return -std::log1p(-p); }
double uniwq(ProcedureContext*, CellBlock* block, double p) { return quantile_of(uniwx, block, p); }
double unigq(ProcedureContext*, CellBlock* block, double p) { return quantile_of(unigx, block, p); }
double unibq(ProcedureContext*, CellBlock* block, double p) { return quantile_of(unibx, block, p); }
double univq(ProcedureContext*, CellBlock* block, double p) { return quantile_of(univx, block, p); }
double uniuq(ProcedureContext*, CellBlock* block, double p) { return quantile_of(uniux, block, p); }
double uniw2q(ProcedureContext*, CellBlock*, double p) { return std::log(-std::log1p(-p)); }

const std::array<DistributionMembers, 9> distribution_members = {{
    {uninp, uninplt, uninq, uninx},
    {unilp, unilplt, unilq, unilx},
    {uniep, unieplt, unieq, uniex},
    {uniwp, uniwplt, uniwq, uniwx},
    {unigp, unigplt, unigq, unigx},
    {unibp, unibplt, unibq, unibx},
    {univp, univplt, univq, univx},
    {uniup, uniuplt, uniuq, uniux},
    {uniw2p, nullptr, uniw2q, uniw2x},
}};

// ---- the curve scale ----

int unicnst(ProcedureContext* context, PlotRequest* request, ClassCell* cell, int curve_index, double* factor)
{
    CellBlock* block = request_block(context, request, cell);
    CellBlock* key = key_block(context, request, cell);
    const VariableWorkRecord* record = cell_record(context, cell);
    if (block == nullptr || key == nullptr || record == nullptr || block->curves == nullptr || curve_index < 0 ||
        curve_index >= block->curve_count)
        return 1;
    const CurveRecord& curve = block->curves[curve_index];
    const double* p = curve.parameters;
    const double n = record->n;
    const double base = key->bin_width * block->height_scale * n;
    switch (curve.code) {
    case code_normal:
    case code_lognormal: *factor = base * inverse_root_two_pi / (curve.code == code_normal ? p[1] : p[2]); return 0;
    case code_exponential: *factor = base / p[1]; return 0;
    case code_weibull: *factor = base * p[2] / p[1]; return 0;
    case code_gamma: {
        const double log_gamma = zlgamma(p[2]);
        if (log_gamma == -99 || log_gamma <= smallest_exponent) {
            if (!given(request->statement, slot::plot::gamma_shape)) xpmlog(msg::capability::gamma_shape_parameter_estimate_too, p[2]);
            xpmlog(msg::capability::gamma_function_or_derivatives);
            return 1;
        }
        *factor = std::log(block->height_scale) + std::log(n) + std::log(key->bin_width) - std::log(p[1]) - log_gamma;
        return 0;
    }
    case code_beta: {
        const double a = zlgamma(p[2]), b = zlgamma(p[3]), ab = zlgamma(p[2] + p[3]);
        const double log_inverse_beta = ab - a - b;
        if (a == -99 || b == -99 || ab == -99 || log_inverse_beta >= largest_exponent) {
            xpmlog(msg::capab::beta_function_shapes_alpha, p[2], p[3]);
            return 1;
        }
        const double inverse_beta = std::exp(log_inverse_beta);
        // the product would overflow; the caller handles the failure
        if (inverse_beta >= 1 && base >= 1 && base >= largest_double / inverse_beta) return 1;
        *factor = base * inverse_beta;
        return 0;
    }
    case code_johnson_sb:
    case code_johnson_su: *factor = base * p[2] * inverse_root_two_pi / p[1]; return 0;
    default: *factor = base; return 0;
    }
}

void fitted_curve_name(const CurveRecord* curve, char* field, int field_length)
{
    std::memset(field, ' ', static_cast<std::size_t>(field_length));
    // the curve names by code: the plain name, then the numbered one
    const auto first = msg::after(msg::capability::normal_curve_name, 2 * curve->code);
    char text[64];
    std::memset(text, ' ', sizeof text);
    int length = curve->instance <= 0 ? xpmstr(text, static_cast<int>(sizeof text), first)
                                      : xpmstra(text, static_cast<int>(sizeof text), msg::after(first, 1), curve->instance + 1);
    length = wzstrip(text, max(0, min(length, static_cast<int>(sizeof text))));
    std::memcpy(field, text, static_cast<std::size_t>(min(length, field_length)));
}

MessageText curve_log_name(const CurveRecord* curve, char* field, int field_length)
{
    const auto title = msg::after(msg::capab::normal_curve_title, curve->code);
    int length = xpmstr(field, field_length, title);
    length = wzstrip(field, max(0, min(length, field_length)));
    if (curve->instance > 0) {
        char plain[64];
        std::memcpy(plain, field, static_cast<std::size_t>(min(length, static_cast<int>(sizeof plain))));
        const MessageText name{plain, min(length, static_cast<int>(sizeof plain))};
        length = xpmstra(field, field_length, msg::capab::numbered_curve_title, name, curve->instance + 1);
        length = wzstrip(field, max(0, min(length, field_length)));
    }
    return {field, length};
}

}  // namespace qel
