// The OUTHISTOGRAM= observations of one cell: one per histogram bin, with its position,
// observed percent and count and, for a curve, the curve's expected percent.
#include <cmath>
#include <cstring>

#include "host/machine.h"
#include "common/textnum.h"
#include "driver/outvars.h"
#include "univariate/univariate.h"
#include "output/output.h"

namespace qel {

void unicmhg(ProcedureContext* context, PlotRequest* request, CellBlock* block, const CurveRecord* curve, ValuePutter* writer)
{
    const CellBlock* key = key_block(context, request, nullptr);
    if (writer == nullptr || block == nullptr || key == nullptr || block->bins == nullptr) return;
    // bins share the key cell's layout; endpoint bins closed on the right show their upper end
    const double w = key->bin_width;
    double x = w * block->first_bin_index + key->first_bin_point;
    if (request->endpoints && request->right_end_included) x += w;
    const double n = block->n;
    if (!(n > 0)) return;

    const MessageText name = current_variable_name(context);
    if (context->row_variable_name != nullptr && context->row_variable_width > 0)
        vzmp(name.text, min(name.length, context->row_variable_width), context->row_variable_name, context->row_variable_width);

    double count_factor = n / 100, percent_factor = 1;
    switch (request->vertical_scale) {
    case 1: count_factor = 1, percent_factor = 100 / n; break;
    case 2: count_factor = n, percent_factor = 100; break;
    default: break;
    }
    // positions that should be 0 but carry the rounding of the repeated additions
    const int bins = block->bin_count;
    const double zero = std::fmax(std::fabs(x), std::fabs(x + (bins - 1) * w)) * unit_roundoff * 1000;
    for (int i = 0; i < bins; ++i) {
        if (std::fabs(x) < zero) x = 0;
        context->row_point = x;
        context->row_count = count_factor * block->bins[i];
        context->row_observed_percent = percent_factor * block->bins[i];
        if (curve != nullptr) context->row_expected_percent = curve->ready ? curve_bin_percent(curve, i) : missing_value;
        // the host reports a failed write and drops the data set at the end of the step
        if (write_observation(writer) != 0) raise_return_code(context, return_code::statement_error);
        x += w;
    }
}

}  // namespace qel
