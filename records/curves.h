// One fitted curve of a cell: a fitted distribution or a kernel density estimate, in the
// curve array of the cell's CellBlock (kernel curves last). The estimators fill the
// parameter part, the kernel requests the kernel part, the bin-percent members the bin
// percents; the histogram set-up assigns code, instance and index.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "host/missing.h"

namespace qel {

// The output part of a fitted curve: what the fit tables, insets and OUTFIT= show of it.
// The EDF tests fill the parameters, fitted moments and EDF statistics; the goodness-of-fit
// dispatch the chi-square test and the bin layout; the capability of fitted curves the
// percentages outside the limits and the percentile-based indices.
struct FitRow {
    char curve_name[16];
    double location;  // threshold (normal: mean)
    double scale;     // lognormal: zeta
    double shape1;    // lognormal sigma, Weibull c, gamma alpha, beta alpha, Johnson delta
    double shape2;    // beta beta, Johnson gamma
    double chi_square;
    double df;
    double chi_square_p;
    double first_bin_point;  // midpoint, or the lower (upper) end of endpoint bins
    double bin_width;
    double last_bin_point;
    double mean;  // of the fitted distribution
    double standard_deviation;
    double skewness;  // Johnson SB and SU only
    double kurtosis;  // Johnson SB and SU only, excess
    double a2, a2_p;
    double d, d_p;
    double w2, w2_p;
    std::uint8_t tests_available;  // 0 only when all three EDF p-values are missing
    std::uint8_t d_unavailable;    // the D p-value is missing
    char prefixes[3];              // of the A2, W2 and D p-values: ' ', '<' or '>'
    double mode;                   // Johnson SB and SU only
    double second_mode;            // Johnson SB only
    double stationary_point;       // Johnson SB only
    double percent_below_lsl;      // estimated from the fitted curve
    double percent_above_usl;
    double cpl, cpk, cp, cpu, k, cpm;  // percentile-based indices
    // observations in bins the curve gives no probability: their chi-square test is not
    // computed (0 none)
    std::int32_t observations_without_probability;
};

// A row with nothing known: every value missing, no tests, blank name and prefixes.
inline void fit_row_clear(FitRow* row)
{
    std::memset(row, 0, sizeof *row);
    std::memset(row->curve_name, ' ', sizeof row->curve_name);
    std::memset(row->prefixes, ' ', sizeof row->prefixes);
    for (double* v : {&row->location,
                      &row->scale,
                      &row->shape1,
                      &row->shape2,
                      &row->chi_square,
                      &row->df,
                      &row->chi_square_p,
                      &row->first_bin_point,
                      &row->bin_width,
                      &row->last_bin_point,
                      &row->mean,
                      &row->standard_deviation,
                      &row->skewness,
                      &row->kurtosis,
                      &row->a2,
                      &row->a2_p,
                      &row->d,
                      &row->d_p,
                      &row->w2,
                      &row->w2_p,
                      &row->mode,
                      &row->second_mode,
                      &row->stationary_point,
                      &row->percent_below_lsl,
                      &row->percent_above_usl,
                      &row->cpl,
                      &row->cpk,
                      &row->cp,
                      &row->cpu,
                      &row->k,
                      &row->cpm})
        *v = missing_value;
}

// Distribution codes of the curves (the fitter numbers exponential and lognormal the
// other way round).
enum DistributionCode : std::int32_t {
    code_normal = 0,
    code_lognormal = 1,
    code_exponential = 2,
    code_weibull = 3,
    code_gamma = 4,
    code_beta = 5,
    code_johnson_sb = 6,
    code_johnson_su = 7,
    code_weibull_two = 8,
    code_kernel = 9,
};

struct CurveRecord {
    std::int32_t code;      // DistributionCode
    std::int32_t instance;  // position among the statement's curves of the same code
    std::int32_t index;     // position in the cell's curve array
    // threshold (normal: mean), scale (lognormal: zeta), shape 1, shape 2; missing = not used
    double parameters[4];
    std::uint8_t estimated[4];  // 1 when the parameter was missing before the fit
    double mode;
    double peak;            // height at the mode on the histogram's vertical scale
    std::uint8_t notes[2];  // a default-value note of this curve was written
    std::int32_t ready;     // fitted (or the kernel set up)
    // fitted percent of each bin of the cell; read through curve_bin_percent
    double* bin_percents;
    std::int32_t bin_percent_count;
    // legend of the histogram graph data
    char legend[256];
    std::int32_t legend_length;
    // kernel density
    std::int32_t kernel_type;  // 1 normal, 2 triangular, 3 quadratic
    std::int32_t extends;      // reaches farther than 1.5 data ranges beyond the data
    double bandwidth;          // lambda
    double amise;
    double c;            // standardised bandwidth; -1 MISE, -2 SJPI until chosen
    double lower_bound;  // missing when not given or dropped
    double upper_bound;
    std::int32_t usable;  // a bandwidth could be chosen
    // Johnson SB and SU: the fitted curve's moments and modes
    double johnson_mean;
    double johnson_std;
    double johnson_skewness;
    double johnson_kurtosis;  // excess
    double johnson_mode;
    double second_mode;       // SB only; missing for a curve with one mode
    double stationary_point;  // SB only, on the data scale; missing for a curve with one mode
    FitRow fit;
};

// Percent of the fitted distribution in bin j of the cell; the missing value when the
// curve has no bin-percent array (not tested, no usable fit, no memory) or j is outside it.
inline double curve_bin_percent(const CurveRecord* curve, int j)
{
    if (curve == nullptr || curve->bin_percents == nullptr || j < 0 || j >= curve->bin_percent_count) return missing_value;
    return curve->bin_percents[j];
}

}  // namespace qel
