// The procedure's context records for one step.
#pragma once
#include <cstdint>

#include "host/parser.h"

namespace qel {

struct CapabilityContext;

// A variable name as the procedure keeps it: length and up to 32 characters.
struct VariableNameRecord {
    std::int16_t length;
    char text[32];
};

struct ProcedureContext {
    CapabilityContext* capability;
    int procedure_kind;  // 1 = capability
    int ReturnCode;
    StatementNode* statements;  // the PROC statement first
    VariableNameRecord current_name;
    int weight_given;
    int pctldef;  // 1-5, or 6 when WEIGHT is given
};

}  // namespace qel
