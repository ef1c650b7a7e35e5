// Routines of other subsystems that the procedure driver calls, under their own names.
// Those not built yet have temporary definitions in driver/capab/neighbours.cpp that say so
// in the log, raise the step's return code and give the failure their caller handles.
#pragma once
#include "driver/context.h"
#include "driver/plotchecks.h"

namespace qel {

// ---- univariate statistics and fitted distributions ----
int unistat(ProcedureContext* context, VariableWorkRecord* record, StatisticsRecord* statistics, int position);
int unifit(ProcedureContext* context);

// ---- capability analysis ----
int capival(CapabilityContext* capability, int intervals_ordinal);
void capxqds(CapabilityContext* capability);
int capxvpi(CapabilityContext* capability);
int capgout(ProcedureContext* context);
int capstat(ProcedureContext* context, ClassCell* cell, VariableWorkRecord* record, StatisticsRecord* statistics, int position);
int capprt(ProcedureContext* context, StatisticsRecord* statistics, CapabilityResults* results);
int capfit(CapabilityContext* capability);
int capgof(CapabilityContext* capability);

// ---- output tables, output data sets and statistical graphics ----
int uniout(ProcedureContext* context, int slots);
int unioutp(ProcedureContext* context, StatisticsRecord* statistics);
int unioutk(ProcedureContext* context);
// The OUTKERNEL= observations of one cell's kernel curves over [low, high]; work holds the
// cell's distinct values, their frequencies and three kernel-grid arrays.
int unikcls(ProcedureContext* context, double* work, ClassCell* cell, double low, double high);
int unistgr(ProcedureContext* context);  // output/statgraphs.cpp
void unixqds(ProcedureContext* context);

// ---- device graphics ----
int unigcht(ProcedureContext* context);

// ---- plot construction and insets ----
int unicini(ProcedureContext* context, int request);
int unipini(ProcedureContext* context, int request);
int uniqini(ProcedureContext* context, int request);
int unizini(ProcedureContext* context, int request);
int unicmh3(ProcedureContext* context);
int unicmh4(ProcedureContext* context);
int unimerg(ProcedureContext* context);
void unizset(OptionSlot* ppplot_options, StatisticsRecord* statistics);
int capglgi(ProcedureContext* context);
int capldrw(ProcedureContext* context);

// ---- line-printer plots ----
int caphpr(CapabilityContext* capability);
int capcpr(ProcedureContext* context);
int capppr(ProcedureContext* context);
int capqpr(ProcedureContext* context);
int capzpr(ProcedureContext* context);

// ---- procedure driver Parts of later issues ----
int capclass(ProcedureContext* context, int read_result);  // per-cell computation
int capitst(ProcedureContext* context);                    // capability inset values (hook 7)
int capstmt(CapabilityContext* capability);                // capability statement checks
int capxvgi(CapabilityContext* capability);                // SPEC= set-up
int capspec(ProcedureContext* context);                    // the BY group's specification limits
void capspc2(ProcedureContext* context);                   // SPEC= values of the current variable
void capsprd(ProcedureContext* context, PlotRequest* request);  // CLASSSPEC= of a COMPHISTOGRAM request

}  // namespace qel
