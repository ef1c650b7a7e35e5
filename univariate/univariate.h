// The univariate statistics core of one analysis variable and cell, its robust scale
// estimates, and the set-up of the statistics record at procedure start.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>

#include "host/machine.h"
#include "numeric/densities.h"
#include "records/context.h"
#include "records/curves.h"
#include "records/plots.h"
#include "records/records.h"
#include "records/statrecord.h"

namespace qel {

// Every statistic of one variable and cell into *statistics (see StatisticsRecord). The
// driver pre-fills the OUTPUT blocks with the missing value before the call. Always 0.
int unistat(ProcedureContext* context, VariableWorkRecord* record, StatisticsRecord* statistics, int position);

// Robust scales from the ascending distinct-value list: out[0..4] interquartile range,
// Gini's mean difference, MAD, Sn, Qn; out[5..9] the same as estimates of sigma.
// `values` holds 2 * distinct doubles and `counts` 6 * distinct int32 of work. With
// skip_qn nonzero Qn and its estimate stay missing. 0 done, 1 Qn could not be selected.
int uniscl(int pctldef, int distinct, const ValueNode* head, double* values, std::int32_t* counts, double* out, int skip_qn);

// The raw Qn order statistic (before the factor 2.2219) of `distinct` ascending values with
// frequencies: the k-th smallest pairwise distance, k = h(h - 1)/2, h = N/2 + 1; 0 when
// the tied pairs reach k; the missing value when N is too large for 32-bit pair counts.
double zsclqn(int distinct, const double* values, const std::int32_t* frequencies, double* work_values, std::int32_t* work_counts);

// Sorts the first *m values ascending carrying their weights, then merges equal neighbours
// (adding their weights) and writes the number of entries left into *m.
void rsort(int* m, double* values, std::int32_t* weights);

// The statistics record of the run: made from the run pool when the context has none,
// cleared, with its percentile definition, divisor, PCTLPTS= links, trimmed and
// Winsorized result arrays, internal column pointers and labels. Null without storage.
StatisticsRecord* unizset(ProcedureContext* context);

// Clears *statistics and loads its labels and internal column pointers; the percentile
// definition and the divisor are stored as given.
void unizset(StatisticsRecord* statistics, int pctldef, const char* vardef);

// The set-up fields of a record made before the labels were loaded (zero column pointers):
// labels, column pointers, PCTLPTS= links and result arrays, without clearing the values.
void unistat_prepare(ProcedureContext* context, StatisticsRecord* statistics);

// ---- fitted curves: distribution members (parameters: threshold, scale, shape 1, shape 2) ----
// p members: percent at the standardised value z. plt members: factor x density at x (the
// gamma member takes the logarithm of the factor). q members: standardised quantile with
// the shapes of the block's current curve. x members: the same from a parameter vector,
// 0 stored, 1 not representable.
using PercentMember = double (*)(const double* parameters, double z);
using DensityMember = double (*)(double x, double factor, const double* parameters);
using QuantileMember = double (*)(ProcedureContext* context, CellBlock* block, double p);
using ParameterQuantileMember = int (*)(const double* parameters, double p, double* result);
struct DistributionMembers {
    PercentMember p;
    DensityMember plt;  // none for code 8
    QuantileMember q;
    ParameterQuantileMember x;
};
// By DistributionCode 0 to 8.
extern const std::array<DistributionMembers, 9> distribution_members;

double uninp(const double* parameters, double z);
double unilp(const double* parameters, double z);
double uniep(const double* parameters, double z);
double uniwp(const double* parameters, double z);
double unigp(const double* parameters, double z);
double unibp(const double* parameters, double z);
double univp(const double* parameters, double z);
double uniup(const double* parameters, double z);
double uniw2p(const double* parameters, double z);
double uninq(ProcedureContext* context, CellBlock* block, double p);
double unilq(ProcedureContext* context, CellBlock* block, double p);
double unieq(ProcedureContext* context, CellBlock* block, double p);
double uniwq(ProcedureContext* context, CellBlock* block, double p);
double unigq(ProcedureContext* context, CellBlock* block, double p);
double unibq(ProcedureContext* context, CellBlock* block, double p);
double univq(ProcedureContext* context, CellBlock* block, double p);
double uniuq(ProcedureContext* context, CellBlock* block, double p);
double uniw2q(ProcedureContext* context, CellBlock* block, double p);
int uninx(const double* parameters, double p, double* result);
int unilx(const double* parameters, double p, double* result);
int uniex(const double* parameters, double p, double* result);
int uniwx(const double* parameters, double p, double* result);
int unigx(const double* parameters, double p, double* result);
int unibx(const double* parameters, double p, double* result);
int univx(const double* parameters, double p, double* result);
int uniux(const double* parameters, double p, double* result);
int uniw2x(const double* parameters, double p, double* result);

// The factor by which curve `curve_index` of the cell's block turns a plt member's density
// into histogram units: bin width x height scale x N x the code's normaliser (for the
// gamma its logarithm). 0 stored; 1 failure (gamma 308/283-284, beta 431/164, or overflow).
int unicnst(ProcedureContext* context, PlotRequest* request, ClassCell* cell, int curve_index, double* factor);

// ---- fitted quantiles at a percent (strictly between 0 and 100) ----
// The quantile of distribution `code` with parameters (threshold, scale, shape 1, shape 2),
// or the missing value where it is not representable or the quantile routine refuses.
double fitted_quantile(int code, const double* parameters, double percent);
// The same for the current curve of the cell's block of the current request and variable.
using FittedQuantileMember = double (*)(ProcedureContext* context, ClassCell* cell, double percent);
double uninpct(ProcedureContext* context, ClassCell* cell, double percent);
double unilpct(ProcedureContext* context, ClassCell* cell, double percent);
double uniepct(ProcedureContext* context, ClassCell* cell, double percent);
double uniwpct(ProcedureContext* context, ClassCell* cell, double percent);
double unigpct(ProcedureContext* context, ClassCell* cell, double percent);
double unibpct(ProcedureContext* context, ClassCell* cell, double percent);
double univpct(ProcedureContext* context, ClassCell* cell, double percent);
double uniupct(ProcedureContext* context, ClassCell* cell, double percent);
// By DistributionCode 0 to 7.
extern const std::array<FittedQuantileMember, 8> fitted_quantile_members;

// ---- fitted curves: estimation front ends ----
// Fit the cell's current curve of the current request (context->current_request) and
// variable: 0 fitted (parameters, flags, mode and peak in the curve; the peak also in
// *peak when asked for), 1 not fitted (a message was written, or the data allow no fit).
int uninest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, double* peak);
int unilest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, int shape_index, double* peak);
int unieest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, double* peak);
int uniwest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, int code, double low, double high, int shape_index,
            double* peak);
int unigest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, int shape_index, double* peak);
// The controls of a gamma (code_gamma) or three-parameter Weibull curve's fit as its own
// distribution option gives them (MAXITER=, the shape's start and tolerance), missing when
// not given.
void unifitcontrols(const PlotRequest* request, const CurveRecord* curve, double* iteration_limit, double* shape_start, double* tolerance);
int unibest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, int alpha_index, int beta_index,
            double* peak);
int univest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, int delta_index, int gamma_index,
            double* peak);
int uniuest(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double low, double high, int delta_index, int gamma_index,
            double* peak);
// Raw moments E[Y^k], k = 1..4, of the standard SB variable Y = 1/(1 + e^(-(Z - gamma)/delta)):
// 0 done; 1 (delta below 1e-5) or the integrator's status, with the four results missing.
struct VectorQuadratureProblem;
// The integrand of univmom (the four values relative to the problem's scale exponent).
int univ4m(double x, double weight, double* out, VectorQuadratureProblem* v);
int univmom(double* m1, double* m2, double* m3, double* m4, double gamma, double delta);
// Mean, standard deviation, skewness and excess kurtosis of the Johnson SU curve with
// parameters (theta, sigma, delta, gamma), by Johnson's closed forms.
void johnson_su_moments(const double* parameters, double* mean, double* std, double* skewness, double* kurtosis);
// The distribution line of a Q-Q, probability or P-P plot from the option slots.
void uniline(ProcedureContext* context, CellBlock* block, int first_slot, int second_slot, int third_slot);

// ---- kernel density requests ----
// The kernel options into the kernel curves of the cell's block; the number of kernels.
int unikern(ProcedureContext* context, ClassCell* cell);
// Bandwidths, grid and extent: 0, or 1016 without memory for the SJPI bins.
// The scale of a kernel on a cell whose values are all `value`: the histogram's bin width
// (from the key cell), else a tenth of the value's size, else 1.
double constant_cell_scale(const CellBlock* key, double value);
int unikdfx(ProcedureContext* context, ClassCell* cell);
// Density of kernel curve `curve_index`, its notes and highest point over the histogram
// span on the vertical scale; -1 when the density cannot be computed.
double unikdfy(ProcedureContext* context, ClassCell* cell, int curve_index);
// Heights of kernel curve `curve_index` at the data values xs on the histogram's vertical
// scale, as the drawn curve joins its grid points (NaN outside the curve): 0, or -1 when
// the density cannot be computed (without memory, noted and the step's code raised).
int unikdfh(ProcedureContext* context, ClassCell* cell, int curve_index, const double* xs, int count, double* heights);

// ---- bin percents of the cell's current curve (run pool; none without memory) ----
void unimidn(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void unimidl(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void unimide(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void unimidw(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void unimidg(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void unimidb(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void unimidv(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void unimidu(ProcedureContext* context, PlotRequest* request, ClassCell* cell);

// ---- goodness of fit: EDF tests of the cell's current curve into its FitRow, which then
// get their bin percents; the driver runs them for every fitted curve of the request ----
void uniedfn(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void uniedfl(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void uniedfe(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void uniedfw(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void uniedfg(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void uniedfb(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void uniedfv(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
void uniedfu(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
// The tests of every fitted curve of one cell (current-curve index ends at the count).
void unigof2(ProcedureContext* context, PlotRequest* request, ClassCell* cell);
// The tests of the current request and variable; the no-data note when the binning found
// none and the set-up has not said so. Always 0.
int unigof(ProcedureContext* context);
// How many of the curve's parameters were estimated (not given on the statement).
int estimated_parameter_count(const CurveRecord* curve);

// ---- the fitted-distribution report of a histogram request ----
// Per DistributionCode 0 to 7: the statement's NOPRINT, INDICES and MIDPERCENTS flags and
// its CONTENTS= and PERCENTS= slots of the curve's options.
struct FitOptionTables {
    std::array<int, 8> noprint;
    std::array<int, 8> indices;
    std::array<int, 8> midpercents;
    std::array<int, 8> contents;
    std::array<int, 8> percents;
};
extern const FitOptionTables fit_option_tables;
// The fitted-quantile percents used when a curve gives no PERCENTS= list.
extern const std::array<double, 9> default_fit_percents;

// What the fit tables of one curve share with the distribution's row member: the two
// definitions just made, the Parameter and Symbol lengths, the dynamics' texts, and the
// test texts (made once per run).
struct FitTables {
    void* parameter_estimates;
    void* goodness_of_fit;
    int parameter_length;
    int symbol_length;
    TextHandle variable_name;
    TextHandle variable_label;
    // by position: 0 the normality test, 1 Anderson-Darling, 2 Cramer-von Mises,
    // 3 Kolmogorov-Smirnov, 4 chi-square
    TextHandle test_names[5];
    TextHandle test_labels[5];
    TextHandle p_value_types[5];
    int test_name_width;
    int test_label_width;
    int p_value_type_width;
};

// Blank-fills `field` and formats the curve's name into it: the distribution's name, with
// the curve's number among the statement's curves of its distribution from the second on.
void fitted_curve_name(const CurveRecord* curve, char* field, int field_length);

// The curve's name in the log ("Weibull", "Johnson SB 2"), numbered as its OUTFIT= name
// is, so that two curves of one distribution are told apart; the text in `field`.
MessageText curve_log_name(const CurveRecord* curve, char* field, int field_length);

// Bins: m counts at x_i = lo + i (hi - lo) / (m - 1). Candidates: n_h bandwidths from h_min to
// h_max equally spaced in log10; the root of the bandwidth equation is bracketed between the
// largest pair of neighbouring candidates whose residuals go from negative to positive, then
// bisected until it is narrower than max(tolerance, 10 * 2^-53) times the bandwidth. Work memory comes from the host's global
// pool. When no candidate pair brackets a root, or the work memory cannot be had, message
// 502/77 is written and the result is h_max.
double zsjpi(const double* counts, int m, double lo, double hi, double h_max, double h_min, int n_h, double tolerance);

// ---- What the curve routines of this folder share: the cell block, work record and curve of
// the current plot request, analysis variable and cell, and the CLASS-variable forms of
// their messages.

inline constexpr double double_epsilon = unit_roundoff;
inline constexpr double largest_exponent = log_largest_double;    // ln of the largest double
inline constexpr double smallest_exponent = log_smallest_normal;  // ln of the smallest normal double
inline constexpr double inverse_root_two_pi = 0.3989422804014327;

inline int current_variable(const ProcedureContext* context) { return context->pass_first + context->current_position; }

// The CellBlock of `request` for the current variable in `cell`, or null.
inline CellBlock* request_block(const ProcedureContext* context, const PlotRequest* request, const ClassCell* cell)
{
    if (request == nullptr || cell == nullptr || cell->cell_blocks == nullptr) return nullptr;
    const int position = plot_request_index(request, current_variable(context));
    const int index = request->first_cell_block + position;
    if (position < 0 || index < 0 || index >= context->cell_blocks_per_cell) return nullptr;
    return &cell->cell_blocks[index];
}

// The key cell's block: it carries the request's common bin layout.
inline CellBlock* key_block(const ProcedureContext* context, const PlotRequest* request, const ClassCell* cell)
{
    const ClassDescriptor* d = request ? request->class_descriptor : nullptr;
    const ClassCell* key = d && d->key_cell ? d->key_cell : cell;
    CellBlock* block = request_block(context, request, key);
    return block ? block : request_block(context, request, cell);
}

inline VariableWorkRecord* cell_record(const ProcedureContext* context, const ClassCell* cell)
{
    if (cell == nullptr || cell->records == nullptr) return nullptr;
    return &cell->records[current_variable(context)];
}

inline CurveRecord* current_curve(CellBlock* block)
{
    if (block == nullptr || block->curves == nullptr || block->current_curve < 0 || block->current_curve >= block->curve_count)
        return nullptr;
    return &block->curves[block->current_curve];
}

// Work-record statistics in the order the per-cell step saves them.
inline double cell_mean(const VariableWorkRecord* r) { return r->saved_statistics[0]; }
inline double cell_std(const VariableWorkRecord* r) { return r->saved_statistics[1]; }
inline double cell_minimum(const VariableWorkRecord* r) { return r->saved_statistics[2]; }
inline double cell_maximum(const VariableWorkRecord* r) { return r->saved_statistics[3]; }
inline double cell_qrange(const VariableWorkRecord* r) { return r->saved_statistics[4]; }
// The per-variable summary block: skewness, excess kurtosis, range.
inline double cell_summary(const VariableWorkRecord* r, int slot)
{
    return r->result_block ? r->result_block->statistics[slot] : missing_value;
}
inline double cell_skewness(const VariableWorkRecord* r) { return cell_summary(r, 3); }
inline double cell_kurtosis(const VariableWorkRecord* r) { return cell_summary(r, 4); }
inline double cell_range(const VariableWorkRecord* r)
{
    const double range = cell_summary(r, 6);
    return is_missing(range) ? cell_maximum(r) - cell_minimum(r) : range;
}

inline MessageText current_variable_name(const ProcedureContext* context)
{
    const VariableNameRecord& name = context->variable_names[current_variable(context)];
    return {name.text, name.length};
}

// The CLASS variables of the request and the cell's levels: variable 1 with the first-level
// value, variable 2 with the cell's own value.
struct CellLevels {
    int count = 0;
    MessageText names[2]{};
    MessageText values[2]{};
};

inline CellLevels cell_levels(const PlotRequest* request, const ClassCell* cell)
{
    CellLevels levels;
    const ClassDescriptor* d = request ? request->class_descriptor : nullptr;
    if (d == nullptr || cell == nullptr || d->variable_count <= 0) return levels;
    levels.count = d->variable_count > 2 ? 2 : d->variable_count;
    const ClassCell* first = levels.count == 2 && cell->second_level ? cell->second_level : cell;
    const ClassCell* cells[2] = {levels.count == 2 ? first : cell, cell};
    for (int k = 0; k < levels.count; ++k) {
        levels.names[k] = {d->names[k].text, d->names[k].length};
        const ClassCell* c = cells[k];
        int length = c->text_length;
        while (length > 0 && c->text[length - 1] == ' ') --length;
        levels.values[k] = {c->text, length};
    }
    return levels;
}

}  // namespace qel
