// The HistogramBins table of a histogram request's cell: the observed percent of every bin
// over all the cell's observations, missing ones included.
#include <cmath>

#include "common/scales.h"
#include "common/textnum.h"
#include "output/output.h"
#include "records/connection.h"
#include "records/outcall.h"
#include "univariate/univariate.h"

namespace qel {

void unimpct(ProcedureContext* context, ClassCell* cell)
{
    PlotRequest* request = context->current_request;
    if (request == nullptr || request->total_count <= 0) return;
    const CellBlock* block = request_block(context, request, cell);
    const CellBlock* key = key_block(context, request, cell);
    const VariableWorkRecord* record = cell_record(context, cell);
    if (block == nullptr || key == nullptr || record == nullptr) return;
    // every cell shows the key cell's points, so a comparative histogram's tables line up
    const double w = key->bin_width, origin = key->first_bin_point;
    const int bins = block->bins ? block->bin_count : 0;
    int width = 1, decimals = 0;
    for (int i = 0; i < bins; ++i) widen_value_format(scale_point(origin, w, block->first_bin_index + i), &width, &decimals);
    // the share of all the cell's observations: N plus the missing ones
    const double base = block->height_scale * record->observation_count / 100;

    double point = 0, percent = 0;  // the row cells of this table
    const char* point_name = "Midpoint";
    MessageNumber<308> point_label = msg::capability::midpoint;
    if (request->endpoints) {
        point_name = request->right_end_included ? "MaxPoint" : "MinPoint";
        point_label = msg::either(request->right_end_included != 0, msg::capability::bin_maximum_point, msg::capability::bin_minimum_point);
    }
    void* manager = context->output_manager;
    void* d = table_define(manager, qdstxt("HistogramBins", -1), qdsmsg(msg::capability::histogram_bins));
    table_column(d, {.name = qdstxt(point_name, -1), .label = qdsmsg(point_label), .cell = &point});
    table_column_format(d, qdstxt(point_name, -1), decimals, width);
    table_column(d, {.name = qdstxt("ObsPercent", -1), .label = qdsmsg(msg::capability::observed_percent), .cell = &percent});
    table_end_columns(d);

    const MessageText variable = current_variable_name(context);
    TextHandle name = qdstxt(variable.text, variable.length);
    TextHandle label = context->current_label.length > 0 ? qdstxt(context->current_label.text, context->current_label.length) : name;
    const TableDynamic dynamics[] = {dynamic_text("BinTitle", qdsmsgs(msg::capability::histogram_bins_for, variable)),
                                     dynamic_text("varname", name), dynamic_text("varlabel", label)};
    void* published = table_publish(manager, d, template_path(context->procedure_kind, "vq.capab.Bins", "base.univariate.Bins"), dynamics,
                                    request->tables_listed ? table_label(d) : nullptr);
    const bool upper_ends = request->endpoints && request->right_end_included;
    for (int i = 0; i < bins; ++i) {
        point = scale_point(origin + (upper_ends ? w : 0), w, block->first_bin_index + i);
        // a cell without observations has no percents
        percent = base > 0 && std::isfinite(base) ? block->bins[i] / base : missing_value;
        table_emit_row(d);
    }
    table_end_rows(d);
    table_finish(manager, published);
}

}  // namespace qel
