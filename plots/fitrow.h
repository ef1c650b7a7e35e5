// The output part of a fitted curve: what describes the curve in the fit tables, the
// insets and the OUTFIT= data set. The goodness-of-fit tests fill the parameters, moments
// and EDF statistics, the capability of fitted curves the bin layout, the chi-square test,
// the percentages outside the limits and the percentile-based indices.
#pragma once
#include <cstdint>
#include <cstring>

#include "host/missing.h"

namespace qel {

struct FitRow {
    char curve_name[16];  // _CURVE_, blank-filled; formatted when the observation is written
    double location;      // threshold (normal: mean)
    double scale;         // scale (lognormal: zeta)
    double shape1;        // lognormal sigma, Weibull c, gamma alpha, beta alpha, Johnson delta
    double shape2;        // beta beta, Johnson gamma
    double chi_square;
    double chi_square_df;
    double chi_square_p;
    double first_bin_point;  // midpoint, left or right end of the cell's first bin
    double bin_width;
    double last_bin_point;
    double mean;          // of the fitted distribution
    double std_dev;
    double skewness;      // Johnson SB and SU only
    double kurtosis;      // Johnson SB and SU only (excess)
    double ad, ad_p;      // Anderson-Darling A-squared
    double ks_d, ks_p;    // Kolmogorov-Smirnov D
    double cvm, cvm_p;    // Cramer-von Mises W-squared
    std::uint8_t tests_available;  // 0 only when all three EDF p-values are missing
    std::uint8_t d_unavailable;    // the D p-value is missing
    char p_prefix[3];     // A-squared, W-squared, D: ' ', '<' or '>'
    double mode;          // Johnson SB and SU only
    double second_mode;   // Johnson SB only, missing for one mode
    double stationary_point;
    double percent_below_lsl;  // of the fitted distribution
    double percent_above_usl;
    double cpl, cpk, cp, cpu, k, cpm;  // percentile-based indices
};

// A row with nothing known: every value missing, no tests, blank name and prefixes.
inline void fit_row_clear(FitRow* row)
{
    std::memset(row, 0, sizeof *row);
    std::memset(row->curve_name, ' ', sizeof row->curve_name);
    std::memset(row->p_prefix, ' ', sizeof row->p_prefix);
    for (double* v : {&row->location, &row->scale, &row->shape1, &row->shape2, &row->chi_square, &row->chi_square_df,
                      &row->chi_square_p, &row->first_bin_point, &row->bin_width, &row->last_bin_point, &row->mean,
                      &row->std_dev, &row->skewness, &row->kurtosis, &row->ad, &row->ad_p, &row->ks_d, &row->ks_p, &row->cvm,
                      &row->cvm_p, &row->mode, &row->second_mode, &row->stationary_point, &row->percent_below_lsl,
                      &row->percent_above_usl, &row->cpl, &row->cpk, &row->cp, &row->cpu, &row->k, &row->cpm})
        *v = missing_value;
}

}  // namespace qel
