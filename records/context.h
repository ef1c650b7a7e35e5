// The procedure's context records for one step: the ProcedureContext of the univariate
// engine the capability procedure runs on, the CapabilityContext of its own, the CLASS
// groupings and the reader's state.
#pragma once
#include <csetjmp>
#include <cstdint>

#include "host/host.h"
#include "host/output.h"
#include "host/parser.h"
#include "records/curves.h"
#include "records/records.h"

namespace qel {

struct CapabilityContext;
struct ProcedureContext;
struct PlotRequest;
struct StatisticsRecord;
struct ReaderState;
struct DataSet;
struct SpecState;
struct ValueGetter;
struct ValuePutter;
struct IntervalOutput;
struct ToleranceCache;
struct UtilityFile;
struct TableRowCells;
struct CapabilityTables;
struct UnivariateTables;
struct FitTables;

// A variable name as the procedure keeps it: length and up to 32 characters.
struct VariableNameRecord {
    std::int16_t length;
    char text[32];
};

struct VariableLabelRecord {
    std::int16_t length;
    char text[256];
};

// A text field with its capacity and current length.
struct TextField {
    std::int32_t capacity;
    std::int32_t length;
    char* text;
};

// A row or column label of the comparative cell matrix: a blank-padded copy of a level's
// formatted value.
struct CellLabel {
    std::uint16_t width;   // the CLASS variable's field width
    std::uint16_t length;  // the formatted value's length
    char* text;
};

// One CLASS grouping: the CLASS statement's (first) and one per COMPHISTOGRAM statement.
struct ClassDescriptor {
    std::int32_t variable_count;  // 0, 1 or 2
    std::int32_t variable_numbers[2];
    std::int32_t types[2];  // 1 numeric, 2 character
    std::int32_t lengths[2];
    char* raw_buffers[2];  // character variables' raw values
    std::int32_t raw_lengths[2];
    char* formatted_buffers[2];  // formatted values (the format width)
    std::int32_t formatted_lengths[2];
    std::int32_t orders[2];        // 0 FREQ, 1 DATA, 2 INTERNAL, 3 FORMATTED
    std::int32_t missing[2];       // MISSING given
    TextField level_formatted[2];  // the current cell's formatted value per level
    TextField level_value_text[2];
    double current_values[2];  // the current internal values
    char key_levels[2][16];    // KEYLEVEL= texts, left-justified, or blanks
    std::int32_t key_level_lengths[2];
    VariableNameRecord names[2];
    VariableLabelRecord labels[2];
    std::int32_t has_label[2];
    char* cell_value_buffer;
    std::int32_t cell_value_length;
    std::int32_t cell_label_width;  // 76 + largest formatted width + largest raw length
    char justification;             // 'L'
    std::int32_t nokeymove;
    DataSet* spec_data_set;
    std::int32_t spec_no_by_match;
    ClassCell* first_cell;
    std::int32_t cell_counts[2];
    std::int32_t cell_size;  // bytes of one ClassCell with its inline buffers
    // the data reader's cells of the current BY group
    ClassCell* cell_tree;         // first-level cells while the first pass reads (a balanced tree)
    ClassCell* spare_cell;        // a cell made but not yet linked into a tree
    ClassCell* current_cells[2];  // the cells the current observation went to, per level
    ClassCell* key_cell;          // the key cell (the only cell without CLASS variables)
    ClassCell** cell_index;       // later passes: the first-level cells sorted by key, or null
    std::int32_t cell_index_count;
    // specification limits of the grouping's SPEC= or CLASSSPEC= data set
    ValueGetter* spec_getter;
    std::int32_t spec_mark;            // 1: a COMPHISTOGRAM request's CLASSSPEC= data set
    std::int32_t spec_variables_only;  // the data set lacks the CLASS variables: rows apply to variables
    // found in the data set: _LSL_, _TARGET_, _USL_, _LOURL_, _URL_, _HIURL_, _TILELG_, _TILELB_, _CTILE_
    std::uint8_t spec_found[9];
    double spec_row_values[2];         // the current row's CLASS values (numeric variables)
    char* spec_row_texts[2];           // the current row's CLASS values (character variables)
    std::int32_t spec_row_lengths[2];  // their trimmed lengths
    std::int32_t legend_mode;          // comparative legend: 0 none, 1 NLEGEND, 2 NLEGEND= text, 3 tile labels
    char legend_text[16];              // NLEGEND= text, blank-padded
    std::int32_t unused;               // a COMPHISTOGRAM grouping without CLASS=: its request uses the main one
    // the comparative cell matrix of the BY group (BY-group pool; none until it is built)
    std::int32_t matrix_rows;     // first-level cells
    std::int32_t matrix_columns;  // distinct second-level values (two CLASS variables)
    ClassCell** matrix_cells;     // rows x columns, row-major; null where a combination has no observations
    CellLabel* row_labels;        // one per row, in list order
    CellLabel* column_labels;     // one per column (two CLASS variables)
};

// State of one read of a BY group (cleared at the start of every read).
struct ReadState {
    std::jmp_buf jump_buffer;
    std::int32_t overflow;
    VariableWorkRecord* current_record;
    ValueTreeNode** spare_nodes;
    std::int32_t observations_read;
    std::int32_t frequency;
    std::int32_t observation_number;
    double frequency_sum;
    double first_pass_frequency_sum;
    double* value;
    double* rounding_units;
    double raw_weight;
    double weighted_value;
    double update_factor;
    double new_weight_sum;
    double deviation;
    std::int32_t observation_number_source;
    std::int32_t variable_index;
    std::int32_t* rounding_overflow;
    std::int32_t* rounding_flags;
    std::int32_t resume_state;
    // where the read stands, so that a resumed math error can go on from there
    std::int32_t phase;
    std::int32_t descriptor_index;  // the ClassDescriptor being worked on
    VariableWorkRecord* records;    // its records for the current observation
    double weight;                  // the effective weight: raw weight x frequency
    std::int32_t first_pass;        // this read counts, sums and makes cells
    ReadRequest request;            // the read request of the observations
};

// The hooks through which the univariate engine reaches the capability procedure: six that
// act on the context's current request, and the inset-value hook, which is asked about a
// cell: 0 when the value of capability inset code `code` is available, 1 when not, the
// value stored in *value in every case.
using CapabilityHook = int (*)(ProcedureContext* context);
// The step a context serves: the capability step, or the univariate statistics it shares the
// code with (a context left zero-filled).
enum class ProcedureKind : int { univariate = 0, capability = 1 };
enum HookSlot { hook_cdf_plot, hook_probability_plot, hook_qq_plot, hook_pp_plot, hook_legend_setup, hook_legend_draw };
using InsetValueHook = int (*)(ProcedureContext* context, CellBlock* block, VariableWorkRecord* record, int code, double* value);

// A trimmed or Winsorized mean request.
struct TrimRequest {
    double amount;      // a count of 1 or more, or a proportion below 0.5
    std::int32_t type;  // 1 lower, 2 upper, 3 two-sided
    double alpha;
};

struct ProcedureContext {
    CapabilityContext* capability;
    CapabilityHook hooks[6];
    InsetValueHook inset_value_hook;
    // Hands the current plot to the statistical graphics (set by the step: the plot set-ups
    // lie below the output room that draws it).
    CapabilityHook statistical_graph;
    ProcedureKind procedure_kind;
    int ReturnCode;  // only ever raised
    StatementNode* statements;

    // analysis variables
    int variable_count;
    std::int32_t* variable_numbers;
    VariableNameRecord* variable_names;
    VariableLabelRecord* variable_labels;
    double* variable_values;  // one per variable, refreshed for every observation
    int longest_name;
    VariableNameRecord current_name;
    VariableLabelRecord current_label;
    std::uint8_t first_by_group;

    // FREQ, WEIGHT, ID, BY
    int weight_given;
    std::int32_t weight_variable;
    double weight_value;
    int freq_given;
    std::int32_t freq_variable;
    double freq_value;
    int id_count;
    std::int32_t* id_numbers;
    std::int32_t* id_types;
    std::int32_t* id_offsets;  // id_count + 1 ascending character offsets
    std::int32_t id_total_width;
    char* id_text_buffer;
    double* id_number_buffer;
    int by_count;
    std::int32_t* by_numbers;
    double* by_values;

    // CLASS groupings
    int class_descriptor_count;
    ClassDescriptor* class_descriptors;  // the first is the CLASS statement's
    VariableWorkRecord* global_records;  // the analysis without CLASS variables

    // options
    char vardef[8];
    int noprint;
    int device_graphics;
    int graphics_started;
    int output_produced;
    int statistical_graphics;
    int variable_sections;
    int table_contents;
    int normality_tests;
    int pctldef;           // 1-5, 6 with WEIGHT
    int frequency_tables;  // FREQ option
    int loccount;
    int robustscale;
    int exclnpwgt;
    int modes;
    int statistics_spool;
    int line_size;
    int page_size;
    int plot_size;
    double* rounding_units;
    std::int32_t* rounding_flags;
    int any_rounding;
    double* mu0;
    double alpha;
    int nextrobs;
    int nextrval;
    int trimmed_count;
    TrimRequest* trimmed;
    int winsorized_count;
    TrimRequest* winsorized;
    int cipctlnormal_type;
    double cipctlnormal_alpha;
    int cipctldf_type;
    double cipctldf_alpha;
    int cibasic_type;
    double cibasic_alpha;
    int location_tests;
    int normality_test_outputs;
    int normality_unread;  // 1: only the OUTPUT positions below normality_test_outputs read the tests
    int extremes_unread;   // 1: nothing reads the NEXTROBS= extreme observations, so the read keeps none
    int location_test_outputs;
    int robust_scale_outputs;
    int qn_outputs;
    int percentile_outputs;
    double nice[5];

    // plot statements: HISTOGRAM, (a further count), QQPLOT, PROBPLOT, CDFPLOT, PPPLOT, COMPHISTOGRAM
    int plot_counts[7];
    PlotRequest* plot_requests;  // HISTOGRAM, COMPHISTOGRAM, QQPLOT, CDFPLOT, PROBPLOT, PPPLOT
    int plot_request_count;
    PlotRequest* current_request;
    int cell_blocks_per_cell;
    std::uint8_t inset_message_flags[50];
    int inset_note_written;
    // the memory message of a read that gave up variables was written (one failed request
    // loses every variable of the pass after it: one message)
    int read_shortage_said;

    // data sets
    DataSet* input;
    ValueGetter* getter;
    ValuePutter** output_putters;
    int output_statement_count;
    int by_group_number;
    int output_row_length;
    double* output_row;
    int output_value_count;
    int outtable_given;
    ValuePutter* outtable_putter;

    // passes over a BY group
    int pass_first;
    int pass_count;
    int current_position;

    // storage
    MemoryPool* run_pool;
    MemoryPool** variable_pools;
    MemoryPool* by_pool;
    std::int32_t* nodes_used;
    ValueTreeNode** node_blocks;  // the first node of each variable's current tree node block
    int node_block_size;
    int nodes_per_block;
    std::int32_t* node_block_capacity;  // nodes in each variable's current block; null: nodes_per_block
    int value_trees;

    // the reader
    ReadState read;

    StatisticsRecord* statistics;
    void* output_instance;
    void* output_manager;

    // the data reader's own storage (procedure/reader.cpp), made from the run pool on
    // the first read
    ReaderState* reader_state;
    // the BY and ID values that the OUTPUT observations carry (null: not kept)
    std::int32_t* by_types;     // 1 numeric, 2 character
    std::int32_t* by_offsets;   // by_count + 1 ascending character offsets
    double* output_by_numbers;  // one per BY variable
    char* output_by_texts;      // character BY values at their offsets
    double* output_id_numbers;  // one per ID variable
    char* output_id_texts;      // character ID values at their offsets
    // plot attributes of the specification limits (SPEC statement, SPEC= data set)
    char lsl_colour[8];
    char target_colour[8];
    char usl_colour[8];
    double limit_line_types[3];   // LSL, TARGET, USL: 1 to 46, -1 when not set
    double limit_line_widths[3];  // LSL, TARGET, USL: -1 when not set
    char pleft_pattern[8];
    char pright_pattern[8];
    char cleft_colour[8];
    char cright_colour[8];
    std::uint8_t cleft;
    std::uint8_t cright;
    // the statistics core: the nodes of the largest value and of the last missing kind of
    // the variable and cell analysed last (null when none)
    ValueNode* last_value_node;
    ValueNode* last_missing_node;
    // the cells table columns are bound to (made from the run pool by the first definer)
    TableRowCells* row_cells;
    // the univariate table definitions of the run (made by unixqds; none before)
    UnivariateTables* univariate_tables;
    // the fit tables of the curve being reported (made by the first fit report)
    FitTables* fit_tables;

    // plot statements: set-up and graphics
    int axis_definitions_used;                       // some plot statement gives HAXIS= or VAXIS=
    int fitted_curve_table;                          // a HISTOGRAM asks for parametric curves
    void* fitted_curve_block;                        // the fitted-curve table block (run pool), or null
    int annotate_with_graphics;                      // an ANNOTATE= data set is used with device graphics
    std::int32_t comphist_class_widths[2];           // widest character CLASS= value per position
    GraphicsControlRecord* graphics_catalog_record;  // the record of "__GCB_GRAPH"
    void* graphics_task_word;                        // the graphics control block's task word
    void* graphics_handle;                           // the library's handle of the current state
    void* graphics_catalog;                          // the open graph catalog
    double page_area[4];                             // left, bottom, right, top (percent)
    TextHandle segment_label;                        // the output label of the current graph
    // the CLASS values that OUTHISTOGRAM= and OUTKERNEL= rows carry
    char* class_value_buffers[2];
    double class_value_numbers[2];
    std::int32_t class_value_widths[2];
    // the row buffers of OUTHISTOGRAM= and OUTKERNEL= observations
    char* row_variable_name;  // _VAR_ (its width)
    std::int32_t row_variable_width;
    double row_point;  // _MIDPT_, _MINPT_ or _MAXPT_
    double row_observed_percent;
    double row_count;
    char row_curve[16];
    double row_expected_percent;
    char row_kernel_type[16];
    double row_kernel_c;
    double row_value;
    double row_scaled_density;
    double row_density;
    // device graphics of the current plot: the insets of the panel being drawn (null: none)
    struct InsetBox* insets;
    std::uint8_t inset_once[64];  // once-per-run notes of the insets
    void* inset_readers;          // the INSET DATA= readers of the run (run pool)
};

struct CapabilityContext {
    ProcedureContext* procedure;
    MemoryPool* pools[2];
    double spec_alpha;
    StatementNode* current_intervals;
    std::uint8_t spec_given;
    std::uint8_t ciprobex;  // CIPROBEX on: the data reader gives each cell a CIPROBEX block
    // capability options (statement checks)
    int percents_count;  // PERCENTS=
    const double* percents;
    int spec_statement_count;
    int lsl_count;  // the SPEC statement's LSL=, TARGET= and USL= lists
    int target_count;
    int usl_count;
    const double* lsl_list;
    const double* target_list;
    const double* usl_list;
    LegendRecord legend;                // the capability legend of the current single plot
    std::int32_t legend_limit_entries;  // its first entries are the limit lines
    std::int32_t legend_text_blocks;    // its entry texts made so far (from the work pool)
    double* variable_lsl;               // one per analysis variable (missing when none)
    double* variable_target;
    double* variable_usl;
    char lsl_symbol;            // 'L'
    char target_symbol;         // 'T'
    char usl_symbol;            // 'U'
    int confidence_limit_type;  // 0 none, 1 two-sided, 2 lower, 3 upper
    double index_alpha;         // confidence limits of the capability indices
    double check_alpha;         // CHECKINDICES test
    double ciprobex_alpha;
    int ciprobex_type;  // 1 two-sided, 2 lower, 3 upper
    double cpma;        // special-index constants
    double cpu;
    double cpv;
    double csgamma;
    int specialindices;
    StatementNode* spec_statement;
    int npmethod;
    int intervals_count;
    int outintervals_given;
    IntervalOutput* interval_outputs;  // per INTERVALS statement: its OUTINTERVALS= putter and observation, or null
    ToleranceCache* tolerance_cache;   // tolerance factors computed so far in the step, or null
    // the current cell's 113 capability values in OUTPUT keyword order
    double results[capability_statistic_count];
    // the capability part of the OUTTABLE= observation (made with the output data sets)
    // the SPEC= and CLASSSPEC= reading state: the current row and the per-variable attributes
    SpecState* spec_state;
    // which percentages outside the limits the cell computed last (the tables pick their
    // rows by them), and whether that cell had a TARGET
    std::uint8_t percent_below_computed;
    std::uint8_t percent_above_computed;
    std::uint8_t percent_both_computed;
    std::uint8_t target_present;
    // the current cell's mean residue (MomentsBlock): the indices take their differences
    // between the mean and the limits with it
    double mean_residue;
    // the capability table definitions and their row data (none without limits)
    CapabilityTables* tables;
    UtilityFile* statistics_file;
    // whether the step reads the indices' confidence limits: 0 not known yet, 1 no, 2 yes
    std::uint8_t index_limits_use;
    // CPM's limits were asked for with a target off the midpoint: said once for the step
    std::uint8_t cpm_limits_off_target_noted;
    // the OUTFIT= observation: a copy of the curve's row, made before each write (its
    // variables are bound to these fields)
    FitRow outfit_row;
};

// Whether the normality tests of the analysis variable at `position` are computed.
inline bool normality_wanted(const ProcedureContext* context, int position)
{
    return (context->normality_tests && !context->normality_unread) || position < context->normality_test_outputs;
}

// Raises the step's return code to `code` when that is higher: it is never lowered.
inline void raise_return_code(ProcedureContext* context, int code)
{
    if (code > context->ReturnCode) context->ReturnCode = code;
}

}  // namespace qel
