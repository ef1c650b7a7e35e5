// Plot requests: one per plot statement, made by the plot-statement pass at set-up. The
// fields are those the procedure driver reads; the plot subsystems add theirs.
#pragma once
#include <cstdint>

#include "driver/context.h"

namespace qel {

enum PlotKind : std::int32_t { plot_qq = 1, plot_histogram = 2, plot_cdf = 3, plot_probability = 4, plot_pp = 5 };

struct PlotRequest {
    PlotKind kind;
    StatementNode* statement;
    ClassDescriptor* class_descriptor;
    void* graph_destination;
    std::int32_t* variable_index;  // per analysis variable: its position in the statement's list, -1 when not listed
    std::int32_t vertical_scale;
    std::int32_t first_cell_block;
    std::int32_t inset_follows;
    std::int32_t robust_inset;
    std::int32_t qn_inset;
    void* variable_work;
    std::int32_t distributions;
    double rankadj;
    double nadj;
    std::int32_t variables;
    std::int32_t inset_count;      // insets drawn for the current variable
    std::int32_t curve_count;      // fitted curves of the request, kernels included
    std::int32_t kernel_count;
    std::uint8_t draws_nothing;    // NOPLOT
    std::uint8_t no_curve_legend;  // COMPHISTOGRAM: NOCURVELEGEND
    std::uint8_t inborder;         // COMPHISTOGRAM: INBORDER
    std::uint8_t no_legend;        // COMPHISTOGRAM: NOLEGEND
};

// Which of the six plot loops a request belongs to (0 HISTOGRAM, 1 COMPHISTOGRAM,
// 2 QQPLOT, 3 CDFPLOT, 4 PROBPLOT, 5 PPPLOT).
inline int plot_request_kind(const PlotRequest* request)
{
    switch (request->kind) {
    case plot_histogram: return request->statement && request->statement->keyword[0] == 'C' ? 1 : 0;
    case plot_qq: return 2;
    case plot_cdf: return 3;
    case plot_probability: return 4;
    case plot_pp: return 5;
    }
    return -1;
}

inline int plot_request_index(const PlotRequest* request, int position)
{
    return request->variable_index ? request->variable_index[position] : position;
}

inline const StatementNode* plot_request_statement(const PlotRequest* request) { return request->statement; }
inline void plot_request_clear_insets(PlotRequest* request) { request->inset_count = 0; }
inline bool plot_request_draws_nothing(const PlotRequest* request) { return request->draws_nothing != 0; }
inline int plot_request_parametric_curves(const PlotRequest* request) { return request->curve_count - request->kernel_count; }
inline bool plot_request_uses_main_class(const ProcedureContext* context, const PlotRequest* request)
{
    return request->class_descriptor == nullptr || request->class_descriptor == &context->class_descriptors[0];
}
// A COMPHISTOGRAM request whose grouping reads CLASSSPEC= (slot 5 of its statement).
inline bool plot_request_has_class_spec(const ProcedureContext*, const PlotRequest* request)
{
    return request->statement && request->statement->options[5].given;
}

}  // namespace qel
