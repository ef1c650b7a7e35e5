// The statistics of the variable and cell analysed last: the block that the univariate
// statistics core fills for every variable and cell and that the capability statistics,
// the tables, the insets and the output rows read next. One per step.
#pragma once
#include <cstdint>

#include "numeric/statistics.h"

namespace qel {

struct ValueNode;

using StatisticsLabel = char[40];  // blank-padded

struct StatisticsRecord {
    std::int32_t pctldef;  // 1-5, 6 with WEIGHT
    char vardef[8];
    std::int32_t trimmed_count;
    std::int32_t winsorized_count;
    ValueNode* first_node;    // smallest distinct value
    ValueNode* last_node;     // largest distinct value
    ValueNode* missing_list;  // first distinct missing value
    std::int32_t distinct;
    MomentsBlock moments;  // divisor copy, N, mean ... number of observations, N + NMISS
    double* moments_columns[2];
    StatisticsLabel moments_labels[2][6];
    std::int32_t moments_longest[2];
    double location_measures[4];     // mean, median, mode, blank cell
    double variability_measures[4];  // std, variance, range, interquartile range
    double* measure_columns[2];
    StatisticsLabel location_labels[4];
    StatisticsLabel variability_labels[4];
    std::int32_t measure_longest[2];
    std::int32_t mode_count;
    std::int32_t mode_frequency;
    double basic_estimates[3];  // mean, std, variance
    double basic_lower[3];
    double basic_upper[3];
    StatisticsLabel basic_labels[3];
    std::int32_t basic_longest;
    NormalityTests normality;  // leading_statistic and leading_p are NORMAL= and PROBN=
    StatisticsLabel normality_labels[3][4];
    std::int32_t normality_longest[3];
    // maximum, P99, P95, P90, Q3, median, Q1, P10, P5, P1, minimum, range, QRANGE, mode
    double quantiles[14];
    double whiskers[2];
    double* quantile_column;
    double percentiles[9];  // 1, 5, 10, 25, 50, 75, 90, 95, 99 percent
    double percentile_limits[7][9];
    StatisticsLabel quantile_labels[11];
    std::int32_t quantile_longest;
    std::int32_t mode_count_copy;
    std::int32_t mode_frequency_copy;
    QuantileRequest quantile_request;
    std::int32_t pctlpts_count;  // PCTLPTS= percentiles of all OUTPUT statements
    double* pctlpts_fractions;
    std::int32_t* pctlpts_start;
    double* pctlpts_values;  // pctlpts_count values, in OUTPUT statement order
    // IQR, Gini's mean difference, MAD, Sn, Qn, then the same five as estimates of sigma
    double robust_scale[10];
    double* robust_columns[2];
    StatisticsLabel robust_labels[5];
    std::int32_t robust_longest;
    LocationTests location_tests;
    StatisticsLabel location_test_labels[3][3];
    std::int32_t location_test_longest[3];
    double location_counts[4];
    StatisticsLabel location_count_labels[3];
    std::int32_t location_count_longest;
    TrimmedMeanResult* trimmed;
    TrimmedMeanResult* winsorized;
    ExtremeObsRefs extremes;
};

// Positions in StatisticsRecord::quantiles.
enum QuantileSlot {
    quantile_max,
    quantile_p99,
    quantile_p95,
    quantile_p90,
    quantile_q3,
    quantile_median,
    quantile_q1,
    quantile_p10,
    quantile_p5,
    quantile_p1,
    quantile_min,
    quantile_range,
    quantile_qrange,
    quantile_mode,
};

}  // namespace qel
