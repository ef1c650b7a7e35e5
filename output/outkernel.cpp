// The OUTKERNEL= observations of a histogram request's kernel curves when the plots did
// not draw them: every CLASS cell's usable kernel curves over the horizontal axis, written
// point by point by the kernel-curve point routine.
#include <algorithm>
#include <cmath>

#include "output/output.h"
#include "plots/plots.h"
#include "records/cells.h"
#include "records/connection.h"
#include "records/curves.h"

namespace qel {

namespace {

// Room for a cell's distinct values and frequencies and its three kernel-grid arrays.
std::size_t kernel_work_size(const ProcedureContext* context, const PlotRequest* request, const ClassCell* cell)
{
    const CellBlock* block = block_of(context, request, cell);
    const VariableWorkRecord* record = record_of(context, cell);
    if (block == nullptr || record == nullptr || block->kernel_count <= 0 || block->grid_size <= 0) return 0;
    const std::size_t d = record->distinct_values > 0 ? static_cast<std::size_t>(record->distinct_values) : 0;
    return 2 * d + 3 * static_cast<std::size_t>(block->grid_size);
}

}  // namespace

int unikcls(ProcedureContext* context, double* work, ClassCell* cell, double low, double high)
{
    PlotRequest* request = context->current_request;
    CellBlock* block = block_of(context, request, cell);
    const VariableWorkRecord* record = record_of(context, cell);
    if (block == nullptr || record == nullptr || block->curves == nullptr || block->kernel_count <= 0 || block->grid_size <= 0) return 0;
    // the range within the cell's kernel grid
    low = std::fmax(low, block->grid_lower);
    if (low <= block->grid_upper) high = std::fmin(high, block->grid_upper);

    const int d = record->distinct_values;
    int m = 0;
    for (const ValueNode* node = record->value_tree; node && m < d; node = next_node(node), ++m) {
        work[m] = node->key.value;
        work[d + m] = value_count(node);
    }
    const int first = block->curve_count - block->kernel_count;
    for (int i = first < 0 ? 0 : first; i < block->curve_count; ++i) {
        CurveRecord* kernel = &block->curves[i];
        if (kernel->code != code_kernel || !kernel->usable) continue;
        int count = 200;
        unikdf(context, cell, work, nullptr, low, high, &count, kernel);
    }
    return 0;
}

int unioutk(ProcedureContext* context)
{
    PlotRequest* request = context->current_request;
    if (request == nullptr || request->outkernel_writer == nullptr || request->outkernel_writer->data_set == nullptr) return 0;
    const CellBlock* key = key_block_of(context, request);
    if (key == nullptr) return 0;
    double low = key->axis_minimum, high = key->axis_maximum;
    if (request->endpoints == 0) {
        low -= key->bin_width / 2;
        high += key->bin_width / 2;
    }

    std::size_t size = 0;
    for_each_cell(request->class_descriptor, [&](ClassCell* cell) { size = std::max(size, kernel_work_size(context, request, cell)); });
    if (size == 0) return 0;
    MemoryPool* pool = v_global_gcb_anchor->global_pool;
    auto* work = static_cast<double*>(vmalcp_handler(pool, size * sizeof(double), module_request | pool_bit_4 | pool_zero_fill));
    if (work == nullptr) {
        // a data set short of its observations must not pass for a complete one
        xmemmsg(size * sizeof(double));
        raise_return_code(context, return_code::memory_shortage);
        return return_code::memory_shortage;
    }
    for_each_cell(request->class_descriptor, [&](ClassCell* cell) { unikcls(context, work, cell, low, high); });
    vmfree_handler(pool, work);
    return 0;
}

}  // namespace qel
