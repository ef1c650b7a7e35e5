// The result blocks that the univariate statistics routines write into a variable's
// statistics record: moments, tests for location, the extreme-observation references,
// the percentile request with its result arrays, the normality tests and one trimmed or
// Winsorized mean. Each block is owned by the caller; the routines only fill it.
#pragma once
#include <cstdint>

namespace qel {

struct ValueNode;

// Moments of one variable and cell (zunimnt). Every double from `mean` on starts as the
// missing value.
struct MomentsBlock {
    char vardef[8];  // VARDEF= text, blank-padded
    double n;        // sum of the frequencies of the nonmissing values
    double mean;
    double standard_deviation;
    double skewness;
    double uss;  // uncorrected sum of squares (weighted)
    double cv;   // coefficient of variation, percent
    double sum_weights;
    double sum;  // weighted sum of the values
    double variance;
    double kurtosis;  // excess kurtosis
    double css;       // corrected sum of squares
    double std_error_mean;
    double nmiss;
    double nobs;
    double observation_count;  // N + NMISS
    double mean_residue;       // mean + mean_residue is the mean to about twice the precision
                               // (0 where only the rounded mean is known)
};

// Tests for location against MU0 (zuniloc); all start as the missing value.
struct LocationTests {
    double mu0;
    double n;            // observations that differ from MU0
    double count_above;  // observations above MU0
    double t;            // Student's t
    double m;            // sign statistic
    double s;            // signed-rank statistic
    double p_t;
    double p_m;
    double p_s;
};

// The reader's extreme-observation arrays (zuniext), lowest first; the arrays stay owned
// by the work record.
struct ExtremeObsRefs {
    std::int32_t extremes_kept;
    double* lowest_values;
    double* highest_values;
    double* lowest_id_numbers;
    double* highest_id_numbers;
    char* lowest_id_texts;
    char* highest_id_texts;
    std::int32_t* lowest_observations;
    std::int32_t* highest_observations;
    std::int32_t* lowest_frequencies;
    std::int32_t* highest_frequencies;
};

// Percentiles with their confidence limits, modes and distinct count (zuniqnt). The caller
// zero-fills it and pre-fills the result arrays with the missing value. The seven limit
// arrays hold the entry of percent j (0-based, request order) at element count - 1 - j.
struct QuantileRequest {
    std::int32_t modes;              // nonzero: count distinct values, find the mode, walk the whole list
    std::int32_t distribution_free;  // 0 none, 1 lower, 2 upper, 4 symmetric, 5 asymmetric
    std::int32_t normal;             // 0 none, 1 lower, 2 upper, 3 two-sided
    std::int32_t count;              // number of percents
    std::int32_t* order;             // result position of each percent, or null (0 to count-1)
    double* percents;                // proportions in (0, 1)
    double distribution_free_alpha;
    double normal_alpha;
    ValueNode* last_node;            // out: the largest value's node
    std::int32_t distinct;           // out: distinct values
    std::int32_t mode_count;         // out: number of modes
    std::int32_t largest_frequency;  // out
    double* quantiles;               // written at order[j]
    double* normal_lower;
    double* normal_upper;
    double* distribution_free_lower;
    double* distribution_free_upper;
    double* lower_ranks;
    double* upper_ranks;
    double* coverage;  // percent
    double mode;       // out
};

// Tests of fit to the normal distribution (zuninrm).
struct NormalityTests {
    std::int32_t case_code;   // 0 both parameters given, 1 mean estimated, 2 sd estimated, 3 both
    std::int32_t test_count;  // 4 with the Shapiro-Wilk test, else 3
    double mean;
    double standard_deviation;
    double w;   // Shapiro-Wilk W
    double d;   // Kolmogorov D
    double w2;  // Cramer-von Mises W-squared
    double a2;  // Anderson-Darling A-squared
    double p_w;
    double p_d;
    double p_w2;
    double p_a2;
    double leading_statistic;  // W (N <= 2000) or D
    double leading_p;
    double* first_statistic;  // &w with four tests, &d with three
    double* first_p;          // &p_w or &p_d
    char qualifiers[4];       // per p-value: ' ', '<' or '>'
};

// One trimmed or Winsorized mean (zunitwm); all start as the missing value.
struct TrimmedMeanResult {
    double mu0;
    double amount;   // as passed: a count, or a proportion below 0.5
    double percent;  // percent of the observations removed in each tail
    double removed;  // observations removed (or Winsorized) in each tail
    double mean;
    double std_error;
    double df;
    double t;
    double p;
    double lower;
    double upper;
    double alpha;
};

}  // namespace qel
