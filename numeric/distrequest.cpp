// Search routines shared by the distribution entries (see distrequest.h).
#include "numeric/distrequest.h"

namespace qel {

// Brackets a quantile by geometric steps from x; each probability call takes its argument from
// r->x and the walk then reads both log tails. The start must be nonzero, since multiplying zero
// never moves it.
int bracket_quantile(DistRequest* r, const QuantileTarget& t, double x, int (*probability)(DistRequest*), QuantileBracket* b)
{
    double x1 = x;
    r->x = x1;
    if (probability(r) != 0) return 1;
    double l1 = r->log_lower - r->log_upper;
    if (r->log_lower == t.log_p || quantile_accepted(t, l1)) {
        *b = {.found = true};
        return 0;
    }
    double x0 = x1, l0 = l1;
    // The first evaluation fixes the direction: from 2 with up factor 1.5 the walk tries 3, then
    // 4.5.
    const bool up = r->log_lower < t.log_p;
    for (int step = 0; step < 50; ++step) {
        x0 = x1;
        l0 = l1;
        x1 *= up ? r->up_factor : r->down_factor;
        r->x = x1;
        if (probability(r) != 0) return 1;
        l1 = r->log_lower - r->log_upper;
        if (quantile_accepted(t, l1)) {
            *b = {.found = true};
            return 0;
        }
        if (up ? !(r->log_lower < t.log_p) : !(r->log_lower > t.log_p)) break;
    }
    *b = {.found = false, .x0 = x0, .l0 = l0, .x1 = x1, .l1 = l1};
    return 0;
}

}  // namespace qel
