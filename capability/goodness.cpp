// Goodness of fit of the fitted curves of a histogram request: the EDF tests, then per
// curve the bin layout, the chi-square test against the histogram's bars, and the
// percentile-based indices and fitted percentages outside the limits.
#include <algorithm>
#include <cmath>

#include "capability/capability.h"
#include "common/scales.h"
#include "numeric/gamma.h"
#include "records/cells.h"
#include "records/connection.h"
#include "records/context.h"
#include "records/statements.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

// Empty bins whose expected proportion is at or below this add nothing to the chi-square
// statistic.
constexpr double smallest_expected = 1.053671212772351e-8;

// Chi-square of one curve against the cell's bars. `keep_df` stores a df of 0 or less.
void chi_square(CapabilityContext* capability, CurveRecord* curve, ClassCell* cell, bool keep_df)
{
    ProcedureContext* context = capability->procedure;
    FitRow& row = curve->fit;
    row.chi_square = row.df = row.chi_square_p = missing_value;
    row.observations_without_probability = 0;
    const CellBlock* block = request_block(context, context->current_request, cell);
    const VariableWorkRecord* record = cell_record(context, cell);
    if (block == nullptr || record == nullptr) return;
    const int bins = block->bin_count;
    const double df = bins - 1 - estimated_parameter_count(curve);
    if (!(df > 0)) {
        if (keep_df) row.df = df;
        return;
    }
    // a curve without bin percents, or with a failed one, has no test: a missing expected
    // proportion would otherwise drop out of the sum and fake a perfect fit
    if (curve->bin_percents == nullptr || block->bins == nullptr || curve->bin_percent_count < bins) return;
    const double n = record->n, h = block->height_scale;
    double sum = 0, unexpected = 0, scarce = 0;
    int tested = 0;
    for (int i = 0; i < bins; ++i) {
        const double expected = curve_bin_percent(curve, i) / 100;
        if (is_missing(expected) || is_missing(block->bins[i])) return;
        const bool held = block->bins[i] > 0;
        if (expected <= smallest_expected && !held) continue;
        // a bin that holds observations stays in the sum however little the curve expects
        // there, so that the misfit shows; where it expects nothing at all the statistic
        // has no finite value
        if (!(expected > 0)) {
            unexpected += block->bins[i] / h;
            continue;
        }
        if (expected <= smallest_expected) scarce += block->bins[i] / h;
        const double gap = block->bins[i] / (n * h) - expected;
        sum += gap * gap / expected;
        ++tested;
    }
    const double statistic = n * sum;
    if (!std::isfinite(statistic) && unexpected == 0) unexpected = scarce;
    if (unexpected > 0) {
        row.observations_without_probability = static_cast<std::int32_t>(std::max(1L, std::lround(unexpected)));
        return;
    }
    // a curve that puts no mass on any bar (far from the data) has nothing to compare:
    // a sum over no bins would read as a perfect fit (p = 1)
    if (tested == 0) return;
    if (!std::isfinite(statistic)) return;
    row.chi_square = statistic;
    row.df = df;
    row.chi_square_p = zpgx2(statistic, static_cast<int>(df));
}

using PercentileIndices = void (*)(CapabilityContext*, ClassCell*, CurveRecord*);
using FittedPercentages = void (*)(CapabilityContext*, ClassCell*, CurveRecord*, double*, double*);
using ChiSquare = void (*)(CapabilityContext*, CurveRecord*, ClassCell*);

struct Dispatch {
    ChiSquare chi_square;
    PercentileIndices indices;
    FittedPercentages percentages;
    int indices_flag;  // the plot statement's INDICES flag for the distribution
};

constexpr Dispatch dispatch[8] = {
    {capnx2, capnpi, capnspc, 39}, {caplx2, caplpi, caplspc, 44}, {capex2, capepi, capespc, 48}, {capwx2, capwpi, capwspc, 49},
    {capgx2, capgpi, capgspc, 64}, {capbx2, capbpi, capbspc, 65}, {capvx2, capvpi, capvspc, 66}, {capux2, capupi, capuspc, 67},
};

}  // namespace

void capnx2(CapabilityContext* capability, CurveRecord* curve, ClassCell* cell)
{
    const double sigma = curve->parameters[1];
    if (is_missing(sigma) || sigma == 0) {
        curve->fit.chi_square = curve->fit.df = curve->fit.chi_square_p = missing_value;
        return;
    }
    chi_square(capability, curve, cell, false);
}
void caplx2(CapabilityContext* c, CurveRecord* curve, ClassCell* cell) { chi_square(c, curve, cell, true); }
void capex2(CapabilityContext* c, CurveRecord* curve, ClassCell* cell) { chi_square(c, curve, cell, true); }
void capwx2(CapabilityContext* c, CurveRecord* curve, ClassCell* cell) { chi_square(c, curve, cell, true); }
void capgx2(CapabilityContext* c, CurveRecord* curve, ClassCell* cell) { chi_square(c, curve, cell, true); }
void capbx2(CapabilityContext* c, CurveRecord* curve, ClassCell* cell) { chi_square(c, curve, cell, false); }
void capvx2(CapabilityContext* c, CurveRecord* curve, ClassCell* cell) { chi_square(c, curve, cell, true); }
void capux2(CapabilityContext* c, CurveRecord* curve, ClassCell* cell) { chi_square(c, curve, cell, true); }

int capgof2(CapabilityContext* capability, PlotRequest* request, ClassCell* cell)
{
    ProcedureContext* context = capability->procedure;
    CellBlock* block = request_block(context, request, cell);
    const CellBlock* key = key_block(context, request, cell);
    if (block == nullptr || key == nullptr || block->curves == nullptr) return 0;
    const StatementNode* statement = request->statement;
    const double w = key->bin_width;
    for (block->current_curve = 0; block->current_curve < block->curve_count; ++block->current_curve) {
        CurveRecord* curve = &block->curves[block->current_curve];
        if (!curve->ready || curve->code < code_normal || curve->code > code_johnson_su) continue;
        FitRow& row = curve->fit;
        // 1. the bin layout
        const int bins = block->bin_count < 2 ? 1 : block->bin_count;
        row.bin_width = scale_step(key->first_bin_point, w);
        const double first = key->first_bin_point + (request->endpoints && statement_flag(statement, flag::plot::rtinclude) ? w : 0);
        row.first_bin_point = scale_point(first, w, block->first_bin_index);
        row.last_bin_point = scale_point(first, w, static_cast<double>(block->first_bin_index) + bins - 1);
        const Dispatch& d = dispatch[curve->code];
        // 2. the chi-square test
        d.chi_square(capability, curve, cell);
        // 3. the percentile-based indices
        for (double* x : {&row.cpl, &row.cpk, &row.cp, &row.cpu, &row.k, &row.cpm}) *x = missing_value;
        if (statement_flag(statement, d.indices_flag)) d.indices(capability, cell, curve);
        // 4. the fitted percentages outside the limits
        row.percent_below_lsl = row.percent_above_usl = missing_value;
        if (block->lsl_given || block->usl_given) {
            double below = missing_value, above = missing_value;
            d.percentages(capability, cell, curve, &below, &above);
            row.percent_below_lsl = below;
            row.percent_above_usl = above;
        }
    }
    return 0;
}

int capgof(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    const int rc = unigof(context);
    if (rc != 0) return rc;
    PlotRequest* request = context->current_request;
    if (request == nullptr || request->total_count <= 0 || request->curve_count <= 0) return 0;
    for_each_cell(request->class_descriptor, [&](ClassCell* cell) {
        const CellBlock* block = request_block(context, request, cell);
        if (block != nullptr && block->curve_count > 0) capgof2(capability, request, cell);
    });
    return 0;
}

}  // namespace qel
