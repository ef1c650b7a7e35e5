// Capability indices with their confidence limits, the percentages outside the
// specification limits, CPM and the special indices. Every routine works on the 113
// capability values of one analysis variable and cell (the vector, in OUTPUT keyword order
// and then the further indices); a value that cannot be computed stays the missing value.
#pragma once
#include <array>
#include <cstdint>

#include "records/context.h"
#include "records/outcall.h"

namespace qel {

struct StatisticsRecord;
struct CurveRecord;
struct FitRow;

// Positions in the capability vector.
namespace capslot {
enum : int {
    n = 0,
    mean = 1,
    std = 2,
    skewness = 3,
    variance = 8,
    median = 19,
    cpl = 45,
    cpk = 46,
    cp = 47,
    cpu = 48,
    pctgtr = 49,
    pctlss = 50,
    k = 51,
    cpm = 52,
    npcpl = 53,
    npcpk = 54,
    npcp = 55,
    npcpu = 56,
    npk = 57,
    npcpm = 58,
    lsl = 59,
    usl = 60,
    target = 61,
    cpklcl = 62,
    cpkucl = 63,
    cplcl = 64,
    cpucl = 65,
    cpmlcl = 66,
    cpmucl = 67,
    cpllcl = 68,
    cplucl = 69,
    cpulcl = 70,
    cpuucl = 71,
    cpm_plus = 73,
    cpmk = 74,
    cpm_a = 75,
    cp_515 = 76,
    cpk_2575 = 77,
    cjkp = 78,
    pctbet = 82,
    wright_cs = 94,
    tail_p = 97,
    q_low = 98,
    q_mid = 99,
    q_high = 100,
    header_copy = 101,
    s102 = 102,
    cpp = 103,
    s104 = 104,
    s105 = 105,
    s106 = 106,
    s107 = 107,
    weighted_cpk = 108,
    s109 = 109,
    s110 = 110,
    vannman = 111,
    vannman_1v = 112,
};
}

// The ProbabilityLimitsBlock (CIPROBEX): seven pairs, LSL row first in each pair.
namespace probpair {
enum : int { observed = 0, df_lower = 1, df_upper = 2, unused = 3, normal_estimate = 4, normal_lower = 5, normal_upper = 6 };
}
inline constexpr int probability_row_lsl = 0;
inline constexpr int probability_row_usl = 1;
inline int probability_index(int pair, int row) { return 2 * pair + row; }

// The two-sided normal tail beyond three standard deviations: the default tail
// probability of the quantile-based indices.
inline constexpr double default_tail_probability = 0.0026997961;

// x less the cell's mean with the mean's residue: for a limit close to the mean the
// rounded mean alone would put up to half its last unit into the difference.
inline double minus_mean(const CapabilityContext* capability, const double* v, double x)
{
    return (x - v[capslot::mean]) - capability->mean_residue;
}

// ---- the procedure's routines ----

// Fills the cell's capability vector (the CapabilityResults of the record). Always 0.
int capstat(ProcedureContext* context, ClassCell* cell, VariableWorkRecord* record, StatisticsRecord* statistics, int position);

// One-limit indices (CPU or CPL, also as CPK) with their confidence limits.
void capcpu(CapabilityContext* capability, double* v);
void capcpl(CapabilityContext* capability, double* v);
// Two-limit indices: K, CP, CPL, CPU, CPK, their limits, and the special indices computed
// from CP and CPK. `record` gives the value list (may be null: the indices that need it
// stay missing).
void capcpx(CapabilityContext* capability, VariableWorkRecord* record, double* v);
// Quantile-based indices from slots 98 to 100.
void capncpu(CapabilityContext* capability, double* v);
void capncpl(CapabilityContext* capability, double* v);
void capncpx(CapabilityContext* capability, double* v);
// Harrell-Davis quantile of the ascending value list with beta weights (a, b) into *out;
// on a failing incomplete beta the method is switched off for the run (*out untouched).
void capqnt1(CapabilityContext* capability, const ValueNode* list, double* out, double n, double a, double b);

// Percentages outside the limits (LSL only, USL only, both), with the CIPROBEX limits
// into `probability_limits` (14 doubles) when it is not null.
void caplpct(CapabilityContext* capability, VariableWorkRecord* record, double* v, double* probability_limits);
void capupct(CapabilityContext* capability, VariableWorkRecord* record, double* v, double* probability_limits);
void cappct2(CapabilityContext* capability, VariableWorkRecord* record, double* v, double* probability_limits);

// Whether anything the step prints, draws or writes reads the indices' confidence limits.
bool index_limits_used(CapabilityContext* capability);

// CPM, its confidence limits and the target-based special indices.
void capcpm(CapabilityContext* capability, VariableWorkRecord* record, bool lsl_present, bool usl_present, double* v);

// ---- the formulas on plain inputs (the missing value when they cannot be computed) ----

// A limit of CPL or CPU by the noncentral t: delta/(3 sqrt n) where P(T(n - 1, delta) <=
// 3 index sqrt n) = q. Status 0, or nonzero when the noncentrality search is refused.
int index_limit_nct(double index, double n, double q, double* limit);
// A limit of CP by the chi-square law: CP sqrt(x/(n - 1)), x the chi-square quantile at q.
int cp_limit_chisq(double cp, double n, double q, double* limit);
// Bissell's normal approximation of the CPK limits: CPK -/+ z |CPK| r, lower below upper.
void cpk_limits_bissell(double cpk, double n, double z, double* lower, double* upper);
// Clopper-Pearson limits of a proportion of k in n at tail probability q.
double clopper_pearson_lower(double k, double n, double q);
double clopper_pearson_upper(double k, double n, double q);

// ---- goodness of fit of the fitted curves of a histogram request ----
// Bin layout, chi-square test, percentile-based indices and fitted percentages of every
// fitted curve of one cell (the cell's current-curve index walks the curves). Always 0.
int capgof2(CapabilityContext* capability, PlotRequest* request, ClassCell* cell);
// Chi-square test of one curve against the cell's bars, into the curve's FitRow.
void capnx2(CapabilityContext* capability, CurveRecord* curve, ClassCell* cell);
void caplx2(CapabilityContext* capability, CurveRecord* curve, ClassCell* cell);
void capex2(CapabilityContext* capability, CurveRecord* curve, ClassCell* cell);
void capwx2(CapabilityContext* capability, CurveRecord* curve, ClassCell* cell);
void capgx2(CapabilityContext* capability, CurveRecord* curve, ClassCell* cell);
void capbx2(CapabilityContext* capability, CurveRecord* curve, ClassCell* cell);
void capvx2(CapabilityContext* capability, CurveRecord* curve, ClassCell* cell);
void capux2(CapabilityContext* capability, CurveRecord* curve, ClassCell* cell);

// ---- capability of fitted curves ----

// A cell's specification limits as the fitted-curve routines use them: which limits the
// cell has, and the LSL, USL and TARGET of its own capability results (TARGET missing
// when the cell has none).
struct FitLimits {
    bool lsl_given;
    bool usl_given;
    double lsl;
    double usl;
    double target;
};
FitLimits cell_fit_limits(CapabilityContext* capability, ClassCell* cell);

// The percentile-based indices into the row from the fitted quantiles PL, M and PU (at
// 0.134989805, 50 and 99.865010195 percent) and the row's fitted mean and standard
// deviation; indices whose limits are absent are left as they are.
void fitted_indices(FitRow* row, const FitLimits& limits, double pl, double m, double pu);
// The percentages of distribution `code`, with the row's parameters, below the LSL and
// above the USL (each only when its limit is given; non-finite results are missing).
void fitted_percentages(int code, const FitRow& row, const FitLimits& limits, double* below, double* above);

// The members for the cell's current curve (the request's current variable).
using FittedIndexMember = void (*)(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve);
using FittedPercentMember = void (*)(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve, double* below, double* above);
void capnpi(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve);
void caplpi(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve);
void capepi(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve);
void capwpi(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve);
void capgpi(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve);
void capbpi(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve);
void capvpi(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve);
void capupi(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve);
void capnspc(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve, double* below, double* above);
void caplspc(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve, double* below, double* above);
void capespc(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve, double* below, double* above);
void capwspc(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve, double* below, double* above);
void capgspc(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve, double* below, double* above);
void capbspc(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve, double* below, double* above);
void capvspc(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve, double* below, double* above);
void capuspc(CapabilityContext* capability, ClassCell* cell, CurveRecord* curve, double* below, double* above);

// ---- OUTFIT= and the capability driver of fitted curves ----

// The OUTFIT= layout of a histogram request (the six index variables only with
// `indices`): its putter, or null when the BY or CLASS variables cannot be defined (no
// observations are then written). *status is 1016 when storage ran out (after the message).
ValuePutter* capofit(CapabilityContext* capability, PlotRequest* request, bool indices, int* status);
// Opens the OUTFIT= data set of every histogram request that names one: 0, or 1 when
// storage ran out (the return code raised to 1016).
int capxvpi_outfit(CapabilityContext* capability);
// One cell of the current request and variable; one fitted curve of a cell's block.
void classfit(CapabilityContext* capability, ClassCell* cell, bool inset);
void curvefit(CapabilityContext* capability, CellBlock* block, CurveRecord* curve, bool inset, const ClassCell* cell);

// Called by the step: OUTPUT= capability variables, fitted-curve indices and goodness-of-fit tests.
int capxvpi(CapabilityContext* capability);
int capfit(CapabilityContext* capability);
int capgof(CapabilityContext* capability);

// ---- The capability tables: Specifications, SpecProbs, Indices, NonparIndices and SplIndices.
// Their definitions are made once per run (capxqds); per variable and cell the step's
// report block (capprt) has captab publish and fill them from the capability vector.

inline constexpr int index_row_count = 5;
inline constexpr int special_row_count = 19;

// The definitions and the row data the fill routines need, made once per run.
struct CapabilityTables {
    void* specifications;
    void* indices;
    void* special_indices;
    void* probex_specs;
    void* nonpar_indices;
    // Specifications: the limit labels (LSL, TARGET, USL) and the percentage labels
    TextHandle spec_labels[3];
    TextHandle percent_labels[3];
    int spec_slots[3];
    int percent_slots[3];
    // SpecProbs: proportion below LSL, above USL
    TextHandle probex_labels[2];
    // Indices (NonparIndices shares the labels)
    TextHandle index_labels[index_row_count];
    int index_label_width;
    int index_slots[index_row_count];
    int index_lower_slots[index_row_count];
    int index_upper_slots[index_row_count];
    int nonpar_slots[index_row_count];
    // SplIndices
    TextHandle special_labels[special_row_count];
    int special_label_width;
    int special_slots[special_row_count];
};

// The definers: one definition each, stored with its row data in the context's tables.
void CapSpec(CapabilityContext* capability);
void CapIndx(CapabilityContext* capability);
void CapNPIndx(CapabilityContext* capability);
void CapSpIndx(CapabilityContext* capability);
void CapPrbEx(CapabilityContext* capability);

// Publishes and fills the capability tables of one cell. Always 0.
int captab(ProcedureContext* context, CapabilityResults* results);

// Called by the step: the capability tables' definitions.
void capxqds(CapabilityContext* capability);

// ---- Statistical intervals of the INTERVALS statement: per CLASS cell the normal-theory
// prediction, tolerance and confidence intervals of six methods, their tables and the
// OUTINTERVALS= observations.

// The side of an interval. Upper and lower are numbered the other way round from the
// capability indices' confidence-limit type, so it has its own type.
enum class IntervalType : std::int32_t { two_sided = 1, upper = 2, lower = 3 };

inline constexpr int interval_method_count = 6;

// The tolerance factors of earlier cells by their inputs: BY groups of one size ask for the
// same factors, each an integral solved for k. The newest replace the oldest.
struct ToleranceFactor {
    std::int32_t mode;
    std::int32_t status;  // ztollim's
    double n, p, gamma;
    double k;
};
inline constexpr int tolerance_cache_size = 64;
struct ToleranceCache {
    std::int32_t count;
    std::int32_t next;  // the entry the next factor replaces once the cache is full
    ToleranceFactor entries[tolerance_cache_size];
};

// One cell's request, handed unchanged to every method routine. Limits are laid out row
// by row: ALPHA= value a and K= (P= for method 3) value j at a x count + j; methods 4 and
// 6 at a. A limit that cannot be computed stays the missing value.
struct IntervalRequest {
    IntervalType type;
    std::int16_t name_length;
    char name[32];
    double mean;
    double s;  // divisor n - 1
    double n;
    const double* alphas;
    std::int32_t alpha_count;
    const double* ks;
    std::int32_t k_count;
    const double* ps;
    std::int32_t p_count;
    double* lower;
    double* upper;
    ToleranceCache* tolerance_cache;  // method 3's factors of earlier cells; null: computed afresh
};

// One OUTINTERVALS= observation: the type name, then the values in this order (the
// variables are bound to these fields, so their order in the data set differs).
struct IntervalObservation {
    char type[8];
    double method, alpha, k, p, upper, lower;
};

// A statement's OUTINTERVALS= data set: its value putter (null when the data set could not
// be described) and the observation the putter reads.
struct IntervalOutput {
    ValuePutter* putter;
    IntervalObservation observation;
};

// The compute routines (methods 1 to 6). Method 1 notes a sample below 15 (308/428).
void capsi1x(IntervalRequest* request);
void capsi2x(IntervalRequest* request);
void capsi3x(IntervalRequest* request);
void capsi4x(IntervalRequest* request);
void capsi5x(IntervalRequest* request);
void capsi6x(IntervalRequest* request);

// The INTERVALS driver for one analysis variable and statement ordinal; always 0.
int capival(CapabilityContext* capability, int ordinal);
// One cell: 0 processed, 1 refused (a message was written) or no work block.
int capicls(CapabilityContext* capability, int ordinal, ClassCell* cell);

// The OUTINTERVALS= layout of statement `ordinal`: its putter, or null when the BY or CLASS
// variables cannot be defined (no observations are then written).
ValuePutter* capoiva(CapabilityContext* capability, int ordinal);
// Opens the OUTINTERVALS= data sets of every INTERVALS statement that names one. 0, or 1
// when storage fails (after the memory message).
int capxvpi_intervals(CapabilityContext* capability);

}  // namespace qel
