// Plot requests: one per plot statement, made by the plot-statement pass at set-up. The
// fields are those the procedure driver reads; the plot subsystems add theirs.
#pragma once
#include <cstdint>

#include "records/context.h"
#include "capability_slots.h"

namespace qel {

enum PlotKind : std::int32_t { plot_qq = 1, plot_histogram = 2, plot_cdf = 3, plot_probability = 4, plot_pp = 5 };

struct GraphDest;

struct PlotRequest {
    PlotKind kind;
    StatementNode* statement;
    ClassDescriptor* class_descriptor;
    GraphDest* graph_destination;  // only with device graphics
    std::int32_t* variable_index;  // per analysis variable: its position in the statement's list, -1 when not listed
    std::int32_t vertical_scale;   // 0 percent, 1 count, 2 proportion
    std::int32_t first_cell_block;
    std::int32_t inset_follows;
    std::int32_t robust_inset;
    std::int32_t qn_inset;
    void* variable_work;             // one element per analysis variable for the plot subsystems
    std::int32_t distributions;      // Q-Q, probability, CDF and P-P plots: 0 or 1
    std::int32_t distribution_code;  // their DistributionCode (8: two-parameter Weibull)
    double rankadj;
    double nadj;
    std::int32_t variables;
    std::int32_t rows;
    std::int32_t columns;
    std::int32_t vref_count;
    std::int32_t href_count;
    DataSet* data_set;
    DataSet* statement_annotate;
    DataSet* procedure_annotate;
    const std::int32_t* variable_numbers;
    const double* vref_values;
    const double* href_values;
    const TextListEntry* href_labels;
    const TextListEntry* vref_labels;
    char tile_legend_label[16];
    std::uint8_t noframe;
    std::uint8_t novlabel;
    std::uint8_t nohlabel;
    std::uint8_t novtick;
    std::uint8_t annokey;
    std::uint8_t grid;
    std::uint8_t draws_nothing;  // NOPLOT, or line-printer plots replaced graphics with CLASS variables
    std::uint8_t proportion_colour;
    std::uint8_t frame_colour;
    std::uint8_t side_by_side;
    std::uint8_t stacked;
    std::uint8_t annotate_with_graphics;
    std::uint8_t rotate;
    std::uint8_t percentile_axis;
    std::uint8_t percentile_scale;
    // probability and Q-Q plots: the percents of the percent axis, ascending, and their count
    const double* percent_ticks;
    std::int32_t percent_tick_count;
    // set by the HISTOGRAM checks
    std::int32_t* bin_method;  // per analysis variable: 0 points, 1 automatic, 2 number of bins, 3 OLD, 4 STURGES
    std::int32_t bin_count;    // the number of bins of method 2
    std::int32_t bin_limit;    // MAXNBIN=
    std::int32_t sigma_limit;  // MAXSIGMAS=
    std::int32_t limit_kind;   // 0 none, 1 MAXNBIN=, 2 MAXSIGMAS=
    std::int32_t endpoints;
    std::int32_t points_given;
    std::int32_t normal_curves;
    std::int32_t lognormal_curves;
    std::int32_t exponential_curves;
    std::int32_t weibull_curves;
    std::int32_t gamma_curves;
    std::int32_t beta_curves;
    std::int32_t sb_curves;
    std::int32_t su_curves;
    std::int32_t kernel_curves;
    std::int32_t curve_count;  // fitted curves of the request, kernels included
    std::int32_t kernel_count;
    std::int32_t vertical_ticks;  // VAXIS= tick values kept
    DataSet* outhistogram;
    ValuePutter* outhistogram_writer;
    DataSet* outkernel;
    ValuePutter* outkernel_writer;
    std::uint8_t no_bars;
    std::uint8_t tables_listed;
    std::uint8_t right_end_included;
    // kept for the plot loops
    std::int32_t inset_count;      // insets drawn for the current variable
    std::uint8_t no_curve_legend;  // COMPHISTOGRAM: NOCURVELEGEND
    std::uint8_t inborder;         // COMPHISTOGRAM: INBORDER
    std::uint8_t no_legend;        // COMPHISTOGRAM: NOLEGEND
    // histogram binning of the current variable
    std::int32_t current_method;  // the BinningMethod in force (2 after a key-cell failure)
    std::int32_t key_cell_flag;   // 1 while the key cell is set up
    std::int32_t explicit_bins;   // 1 while a scale of given points is widened
    std::int32_t extension_warned;
    std::int32_t many_bins_warned;
    std::int32_t total_count;    // observations over the cells
    std::int32_t fitted_points;  // points of a line-size rescaled scale (0 none)
    // histogram axes
    std::int32_t fill_count;  // curves asking for FILL (0 when more than one does)
    std::int32_t hanging;     // HANGING with exactly one curve
    std::uint8_t no_data;     // no cell has data for the current variable
    // the tile legend of the current variable (page layout): entries sorted for drawing
    struct TileLegendEntry* tile_entries;
    std::int32_t tile_entry_count;
    std::uint8_t legend_flags[2];  // both set when the plot has a tile legend
    // OUTFIT= (opened with the capability output data sets): the data set, its putter
    // (null when the BY variables could not be defined) and the values its CLASS and
    // _VAR_ variables are bound to
    DataSet* outfit;
    ValuePutter* outfit_writer;
    double outfit_class_numbers[2];
    char* outfit_class_texts[2];  // run pool, the CLASS variable's length
    std::int32_t outfit_class_capacity[2];
    std::int32_t outfit_class_length[2];
    char outfit_variable[32];  // _VAR_, blank-filled
    // CDF, probability, Q-Q and P-P set-ups: the cells' fitted distributions and whether
    // some cell draws a line (the percent ticks are set above)
    std::int32_t fitted_anywhere[9];  // per DistributionCode 0 to 8
    std::int32_t line_requested;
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
    return request->statement && request->statement->options[slot::plot::classspec].given;
}

}  // namespace qel
