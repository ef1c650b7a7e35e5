// The host's statement parser: an LL(1) engine driven by a module's grammar tables, with
// the token and semantic routines that build the chain of statement nodes.
#pragma once
#include <string>

#include "host/codes.h"
#include "host/parser.h"

namespace qelhost {

class Session;

// Parse error code left in the control block when any statement of the step fails.
inline constexpr int parse_error_code = qel::return_code::statement_error;

// Host routines of the routine vector.
int host_xsproc(qel::ParserTables* tables, qel::ParseControlBlock* pcb, int trace_mode, int argument, int a, int b);
int host_xttk();
int host_xsem();
int host_vir2g(int (*routine)(), void** handle, void* task_handle, void* pidb);
int host_wztxdotr();
int host_xsfixsym(int classes, int terminals, int text_bytes, qel::ParserTables** tables);
int host_zparm(const qel::OptionSlot* slot, int index, const char** text, int* length);

// Parses the statements of session.step_source (the first one begins with PROC, which is
// skipped) into pcb->first; gives the parse error code (0 when every statement parsed).
int parse_step(Session& session, const qel::ParserTables& tables, qel::ParseControlBlock* pcb, int trace_mode);

// A readable dump of a statement chain and its option slots (for tests and traces).
std::string dump_statements(const qel::StatementNode* first);

}  // namespace qelhost
