// The plot-statement pass and the checkers of the plot statements.
#pragma once
#include <cstddef>

#include "records/context.h"

namespace qel {

// Bytes per analysis variable of a request's variable work array, and of the fitted-curve
// table block, as the plot subsystems use them.
inline constexpr std::size_t plot_variable_work_size = 64;
inline constexpr std::size_t fitted_curve_block_size = 1024;

int unistmt(ProcedureContext* context);
// Installs the annotate module when a plot draws an ANNOTATE= data set with device graphics:
// 0, or 1 when it could not be installed (said in the log; annotation is then off).
int install_annotate_module(ProcedureContext* context);
int univchk(ProcedureContext* context, PlotRequest* request, int slot);
// The error for entry `entry` of statement `s`'s variable list (slot `slot`) that is no
// analysis variable: where it is written and its name, when known.
void log_not_analysis_variable(ProcedureContext* context, const StatementNode* s, int slot, int entry);
int unigchk(ProcedureContext* context, PlotRequest* request);
void unirobchk(PlotRequest* request, StatementNode* plot_statement);
int uniqchk(ProcedureContext* context, PlotRequest* request);
int unipchk(ProcedureContext* context, PlotRequest* request);
int unichk1(ProcedureContext* context, PlotRequest* request);
int unicchk(ProcedureContext* context, PlotRequest* request);
int unizchk(ProcedureContext* context, PlotRequest* request);
int unihchk(ProcedureContext* context, PlotRequest* request);
int unimchk(ProcedureContext* context, PlotRequest* request);
int uninlen(ProcedureContext* context, const StatementNode* statement, int slot);
// The stored axis definition named by HAXIS= (slot 19) or VAXIS= (slot 62).
int axisprs(ProcedureContext* context, PlotRequest* request, int slot);
// One text stream of a stored axis definition (kind 1 tick values, 0 axis label) into
// lines of text records: 0, 4 (a bad item) or 1016 (no storage).
struct AxisDefinition;
int unilvax(PlotRequest* request, AxisDefinition* axis, int direction, const unsigned char* stream, int length, int kind);

}  // namespace qel
