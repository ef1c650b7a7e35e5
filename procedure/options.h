// PROC options, CLASS groupings and option set-up (run once per step by the set-up).
#pragma once
#include "records/context.h"

namespace qel {

// Turns the PROC statement and the statements sharing its record into settings; ends the
// step through xexit on the errors its checks find.
int unigopt(ProcedureContext* context);
// Work areas, CLASS variables, the input value getter and the INSET and OUTPUT checks.
void unigset(ProcedureContext* context);
// Sets up the CLASS variables of one grouping.
int unicls(ProcedureContext* context, ClassDescriptor* descriptor);

// Decides once per step whether anything beyond the OUTPUT positions reads the normality
// tests (printed tables, insets, the statistics spool); sets normality_unread when nothing does.
void normality_readers(ProcedureContext* context);

// Decides once per step whether anything reads the NEXTROBS= extreme observations (the
// printed ExtremeObs table, the statistics spool); sets extremes_unread when nothing does.
void extremes_readers(ProcedureContext* context);

}  // namespace qel
