// Reading parsed statements: option slots by number, their lists, and the analysis
// variables they name.
#pragma once
#include <cstdint>
#include <cstring>

#include "host/data.h"
#include "records/context.h"

namespace qel {

inline bool starts_with(const StatementNode* node, const char* prefix)
{
    return std::strncmp(node->keyword, prefix, std::strlen(prefix)) == 0;
}

inline const OptionSlot* slot_of(const StatementNode* s, int n) { return n >= 0 && n < s->option_count ? &s->options[n] : nullptr; }

inline bool given(const StatementNode* s, int n)
{
    const OptionSlot* o = slot_of(s, n);
    return o && o->given != 0;
}

inline double number(const StatementNode* s, int n) { return s->options[n].number; }

inline int list_count(const StatementNode* s, int n)
{
    const OptionSlot* o = slot_of(s, n);
    return o && o->given == option_list ? o->count : 0;
}

inline double* numbers(const StatementNode* s, int n) { return static_cast<double*>(s->options[n].ptr); }
inline const std::int32_t* variables(const StatementNode* s, int n) { return static_cast<const std::int32_t*>(s->options[n].ptr); }
// Where entry k of a variable list is written: its (line, column) pair after the entries.
inline const std::int32_t* variable_place(const StatementNode* s, int n, int k) { return variables(s, n) + s->options[n].count + 2 * k; }

// The name of input variable `number` as message text ("" when unknown).
inline MessageText variable_name(ProcedureContext* context, int number)
{
    VariableInfo* info = nullptr;
    if (number > 0 && xvname(context->input, number, &info) == 0 && info) return {info->name, info->name_length};
    return {"", 0};
}

inline bool analysis_variable(const ProcedureContext* context, std::int32_t number)
{
    for (int v = 0; v < context->variable_count; ++v)
        if (context->variable_numbers[v] == number) return true;
    return false;
}

}  // namespace qel
