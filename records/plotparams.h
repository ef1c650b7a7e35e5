// Checks of distribution parameters as the plot statements give them: a value list and a
// code list (0 a number, 1 EST) per parameter.
#pragma once
#include "records/statements.h"

namespace qel {

inline bool parameter_code(const StatementNode* s, int codes, int k)
{
    if (list_count(s, codes) <= k) return true;  // no code kept: a number
    return static_cast<const std::int32_t*>(s->options[codes].ptr)[k] == 0;
}

// Every value of parameter `values` given as a number satisfies `ok` (only the first with
// `first_only`); the first that does not writes its message.
template <class Ok>
inline bool parameter_ok(const StatementNode* s, int values, int codes, Ok ok, bool first_only = false)
{
    const int n = list_count(s, values);
    for (int k = 0; k < n && (!first_only || k == 0); ++k)
        if (parameter_code(s, codes, k) && !ok(numbers(s, values)[k])) return false;
    return true;
}

template <class Message>
inline bool check_or_log(bool ok, Message message)
{
    if (!ok) xpmlog(message);
    return ok;
}

template <class Message, class A>
inline bool check_or_log(bool ok, Message message, A argument)
{
    if (!ok) xpmlog(message, argument);
    return ok;
}

}  // namespace qel
