// The OUTHISTOGRAM= observations of one cell: one per histogram bin, with its position,
// observed percent and count and, for a curve, the curve's expected percent.
#include <cmath>
#include <cstring>

#include "common/scales.h"
#include "common/textnum.h"
#include "host/machine.h"
#include "output/output.h"
#include "records/outvars.h"
#include "univariate/univariate.h"

namespace qel {

void unicmhg(ProcedureContext* context, PlotRequest* request, CellBlock* block, const CurveRecord* curve, ValuePutter* writer)
{
    const CellBlock* key = key_block(context, request, nullptr);
    if (writer == nullptr || block == nullptr || key == nullptr || block->bins == nullptr) return;
    // bins share the key cell's layout; endpoint bins closed on the right show their upper end
    const double w = key->bin_width;
    const double first = key->first_bin_point + (request->endpoints && request->right_end_included ? w : 0);
    const double n = block->n;
    if (!(n > 0)) return;

    const MessageText name = current_variable_name(context);
    if (context->row_variable_name != nullptr && context->row_variable_width > 0)
        vzmp(name.text, min(name.length, context->row_variable_width), context->row_variable_name, context->row_variable_width);

    // The bars hold count x factor (100 / N, 1 or 1 / N): the count is taken back as the
    // whole number it was and the percent made from it in one division, so a bin of 106
    // observations says 106, not 105.99999999999999.
    const double factor = block->height_scale;
    for (int i = 0; i < block->bin_count; ++i) {
        // each position from the first at once, as the nearest value to the bins' decimals
        context->row_point = scale_point(first, w, static_cast<double>(block->first_bin_index) + i);
        const double count = factor > 0 ? std::nearbyint(block->bins[i] / factor) : 0;
        context->row_count = count;
        context->row_observed_percent = 100 * count / n;
        if (curve != nullptr) context->row_expected_percent = curve->ready ? curve_bin_percent(curve, i) : missing_value;
        // the host reports a failed write and drops the data set at the end of the step
        if (write_observation(writer) != 0) raise_return_code(context, return_code::statement_error);
    }
}

}  // namespace qel
