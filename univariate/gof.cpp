// The goodness-of-fit driver of a histogram request: the EDF tests of every fitted curve
// of the current variable, cell by cell.
#include "records/cells.h"
#include "records/connection.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

using EdfMember = void (*)(ProcedureContext*, PlotRequest*, ClassCell*);
constexpr EdfMember edf_members[8] = {uniedfn, uniedfl, uniedfe, uniedfw, uniedfg, uniedfb, uniedfv, uniedfu};

}  // namespace

void unigof2(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    CellBlock* block = request_block(context, request, cell);
    if (block == nullptr || block->curves == nullptr) return;
    block->current_curve = 0;
    while (block->current_curve < block->curve_count) {
        const CurveRecord& curve = block->curves[block->current_curve];
        if (curve.ready && curve.code >= code_normal && curve.code <= code_johnson_su) edf_members[curve.code](context, request, cell);
        // a member may move the index or change the count: read both again
        block->current_curve += 1;
    }
}

int unigof(ProcedureContext* context)
{
    PlotRequest* request = context->current_request;
    if (request == nullptr) return 0;
    // the binning found no data for the variable: the curve set-up says so, once
    if (request->total_count <= 0) {
        if (!request->no_data) {
            const bool histogram = plot_request_uses_main_class(context, request);
            if (histogram) xpmlog(msg::capability::no_data_no_histogram, variable_name_of(context));
            else xpmlog(msg::capab::no_data_any_cell, variable_name_of(context));
        }
        return 0;
    }
    for_each_cell(request->class_descriptor, [&](ClassCell* cell) {
        const CellBlock* block = request_block(context, request, cell);
        if (block != nullptr && block->curve_count > 0) unigof2(context, request, cell);
    });
    return 0;
}

}  // namespace qel
