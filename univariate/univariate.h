// The univariate statistics core of one analysis variable and cell, its robust scale
// estimates, and the set-up of the statistics record at procedure start.
#pragma once
#include <cstdint>

#include "driver/context.h"
#include "driver/records.h"
#include "driver/statrecord.h"

namespace qel {

// Every statistic of one variable and cell into *statistics (see StatisticsRecord). The
// driver pre-fills the OUTPUT blocks with the missing value before the call. Always 0.
int unistat(ProcedureContext* context, VariableWorkRecord* record, StatisticsRecord* statistics, int position);

// Robust scales from the ascending distinct-value list: out[0..4] interquartile range,
// Gini's mean difference, MAD, Sn, Qn; out[5..9] the same as estimates of sigma.
// `values` holds 2 * distinct doubles and `counts` 6 * distinct int32 of work. With
// skip_qn nonzero Qn and its estimate stay missing. 0 done, 1 Qn could not be selected.
int uniscl(int pctldef, int distinct, const ValueNode* head, double* values, std::int32_t* counts, double* out,
           int skip_qn);

// The raw Qn order statistic (before the factor 2.2219) of `distinct` ascending values with
// frequencies: the k-th smallest pairwise distance, k = h(h - 1)/2, h = N/2 + 1; 0 when
// the tied pairs reach k; the missing value when N is too large for 32-bit pair counts.
double zsclqn(int distinct, const double* values, const std::int32_t* frequencies, double* work_values,
              std::int32_t* work_counts);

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

}  // namespace qel
