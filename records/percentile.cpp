// The percentile position rule and the substitution of the analysis variable's name into
// user texts.
#include <climits>
#include <cmath>
#include <cstring>

#include "common/textnum.h"
#include "host/parser.h"
#include "records/context.h"
#include "capability_slots.h"

namespace qel {

namespace {

// PROC statement option slot of PCTLDEF=.
constexpr int pctldef_slot = slot::proc::pctldef;

// Longest text unisubs works on and gives back.
constexpr int substitution_limit = 256;

// The definition in force: with a WEIGHT variable (code 6) the one written as PCTLDEF=,
// else 5.
int percentile_definition(const ProcedureContext* context)
{
    if (context->pctldef != 6) return context->pctldef;
    const StatementNode* proc = context->statements;
    if (proc == nullptr || proc->options == nullptr) return 5;
    const OptionSlot& slot = proc->options[pctldef_slot];
    if (slot.given == 0 || std::isnan(slot.number)) return 5;
    const double v = std::trunc(slot.number);
    if (v < 1.0) return 1;
    if (v > 5.0) return 5;
    return static_cast<int>(v);
}

// A 1-based order-statistic position as a 0-based index inside 0 .. n - 1.
int clamped_index(double position, double n)
{
    double index = position - 1.0;
    if (index > n - 1.0) index = n - 1.0;
    if (!(index >= 0.0)) index = 0.0;  // also NaN
    if (index > static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(index);
}

}  // namespace

double unifrac(ProcedureContext* context, int* lower_index, int* upper_index, double n, double p)
{
    // The fuzz keeps n p that should be integral but lands just below it on the right side.
    const double fuzz = fmin(n * 1e-12, 1e-8);
    const double m = n * p + fuzz;
    const double j = std::trunc(m);
    const double g = m - j;

    double f;
    double lower = j, upper = j + 1.0;
    switch (percentile_definition(context)) {
    case 1:  // weighted average at n p
        f = g;
        break;
    case 2: {  // observation nearest to n p
        const double k = std::trunc(m + 0.5);
        lower = upper = k;
        f = 0.0;
        break;
    }
    case 3:  // empirical distribution function
        f = std::ceil(g - fuzz - 1e-10);
        break;
    case 5: {  // empirical distribution function, averaged where it jumps
        const double c = std::ceil(g - fuzz - 1e-10);
        f = c < 1e-10 ? 0.5 : c;
        break;
    }
    default: {  // weighted average at (n + 1) p
        const double m1 = (n + 1.0) * p + fuzz;
        const double j1 = std::trunc(m1);
        f = m1 - j1;
        lower = j1;
        upper = j1 + 1.0;
        break;
    }
    }
    if (f == 0.0) f = 0.0;  // no negative zero from the ceiling
    *lower_index = clamped_index(lower, n);
    *upper_index = clamped_index(upper, n);
    return f;
}

int unisubs(ProcedureContext* context, char* text, int* length)
{
    if (text == nullptr || length == nullptr) return 0;
    const int n = min(*length, substitution_limit);
    if (n <= 0) return 0;

    // The search runs over an upper-cased copy so that "#varname" matches too.
    char upper[substitution_limit];
    wztxxlt(2, text, upper, n);

    const VariableNameRecord& name = context->current_name;
    const int name_length = max(0, min(name.length, static_cast<int>(sizeof name.text)));
    static constexpr char key[] = "#VARNAME";
    constexpr int key_length = sizeof key - 1;

    char result[substitution_limit];
    int r = 0;
    int i = 0;
    while (i < n && r < substitution_limit) {
        if (n - i >= key_length && std::memcmp(upper + i, key, key_length) == 0) {
            const int k = min(name_length, substitution_limit - r);
            std::memcpy(result + r, name.text, static_cast<std::size_t>(k));
            r += k;
            i += key_length;
            if (i < n && text[i] == '.') ++i;  // "#VARNAME." ends a phrase: the period goes too
        } else {
            result[r++] = text[i++];
        }
    }
    std::memcpy(text, result, static_cast<std::size_t>(r));
    // Keep a shortened field blank-padded over what it held before.
    if (r < n) std::memset(text + r, ' ', static_cast<std::size_t>(n - r));
    *length = r;
    return 0;
}

}  // namespace qel
