// The capability tables: Specifications, SpecProbs, Indices, NonparIndices and SplIndices.
// Their definitions are made once per run (capxqds); per variable and cell capprt prints
// the report block and captab publishes and fills the tables from the capability vector.
#pragma once
#include "driver/context.h"
#include "driver/outcall.h"

namespace qel {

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

// Called by the step: the capability tables' definitions and one cell's printed statistics.
void capxqds(CapabilityContext* capability);
int capprt(ProcedureContext* context, StatisticsRecord* statistics, CapabilityResults* results);

}  // namespace qel
