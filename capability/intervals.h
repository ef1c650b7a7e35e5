// Statistical intervals of the INTERVALS statement: per CLASS cell the normal-theory
// prediction, tolerance and confidence intervals of six methods, their tables and the
// OUTINTERVALS= observations.
#pragma once
#include <cstdint>

#include "driver/context.h"

namespace qel {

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
