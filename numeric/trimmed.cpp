// Trimmed and Winsorized means.
#include <cmath>
#include <initializer_list>

#include "host/machine.h"
#include "host/missing.h"
#include "numeric/tdist.h"
#include "numeric/trimmed.h"

namespace qel {

namespace {

// Distinct values with their frequencies, walked from either end.
struct Ends {
    int array_mode;
    int item_count;
    const ValueNode* node;
    const double* values;
    const std::int32_t* counts;
    int index;
    bool upward;

    bool next(double* x, double* c)
    {
        if (array_mode != 0) {
            if (values == nullptr || index < 0 || index >= item_count) return false;
            *x = values[index];
            *c = counts != nullptr ? counts[index] : 1.0;
            index += upward ? 1 : -1;
            return true;
        }
        if (node == nullptr) return false;
        *x = node->key.value;
        *c = value_count(node);
        node = upward ? next_node(node) : previous_node(node);
        return true;
    }
};

// Sum and squared deviations from `mean` of the k most extreme observations of one tail,
// and the value of the next observation inward.
void tail(Ends walk, double k, double mean, double* sum, double* squares, double* next_value)
{
    double covered = 0.0, x = 0.0, c = 0.0;
    *sum = 0.0;
    *squares = 0.0;
    *next_value = missing_value;
    while (walk.next(&x, &c)) {
        const double share = c < k - covered ? c : k - covered;
        if (share > 0.0) {
            *sum += share * x;
            *squares += share * ((x - mean) * (x - mean));
            covered += share;
        }
        if (c > share) {  // this value also holds observation k + 1
            *next_value = x;
            return;
        }
    }
}

}  // namespace

int zunitwm(int array_mode, int item_count, const MomentsBlock* m, const ValueNode* first, const ValueNode* last, const double* values,
            const std::int32_t* counts, int trim, double amount, double mu0, double alpha, TrimmedMeanResult* r)
{
    for (double* item : {&r->percent, &r->removed, &r->mean, &r->std_error, &r->df, &r->t, &r->p, &r->lower, &r->upper})
        *item = missing_value;
    r->mu0 = mu0;
    r->amount = amount;
    r->alpha = alpha;

    const double n = m->n;
    double k = 0.0;
    if (std::isnan(amount) || amount >= 0.5) {
        r->removed = amount;
        k = std::trunc(amount);
    } else {
        const double g = amount * n;
        const double whole = std::trunc(g);
        k = g - whole > 1.053671212772351e-8 ? whole + 1.0 : whole;
        r->removed = k;
    }
    r->percent = 100.0 * r->removed / n;
    // A missing or negative amount removes nothing sensible either.
    if (!(2.0 * k < n) || !(k >= 0.0)) return 1;

    double low_sum = 0.0, low_squares = 0.0, xl = 0.0;
    double high_sum = 0.0, high_squares = 0.0, xh = 0.0;
    tail({array_mode, item_count, first, values, counts, 0, true}, k, m->mean, &low_sum, &low_squares, &xl);
    tail({array_mode, item_count, last, values, counts, item_count - 1, false}, k, m->mean, &high_sum, &high_squares, &xh);

    const double s = m->sum, w = m->sum_weights;
    const double middle = s - low_sum - high_sum;
    const double winsorized = (middle + k * xl + k * xh) / w;
    r->mean = trim != 0 ? middle / (w - 2.0 * k) : winsorized;

    // Winsorized sum of squares about the Winsorized mean, from the moments by the
    // algebraic update (no second pass over the data). mean^2 - Z^2 is formed as
    // (mean - Z)(mean + Z): the squares of a large mean would lose mean^2 eps each.
    double sw = 0.0;
    if (xl != xh) {
        const double z = winsorized, mean = m->mean;
        sw = k * ((xl - z) * (xl - z)) + k * ((xh - z) * (xh - z)) + (m->css - low_squares - high_squares) + 2.0 * (mean - z) * middle -
             (w - 2.0 * k) * ((mean - z) * (mean + z));
    }

    const double df = n - 2.0 * k - 1.0;
    r->df = df;
    const double tol = 10000.0 * unit_roundoff;
    if (!(df > tol)) return 0;
    // A standard error within tol |mean| is the rounding of the update above, not spread:
    // the test is relative to the mean, so it does not depend on the unit of the data.
    const double tolv = (tol * r->mean) * (tol * r->mean);
    if (trim != 0) {
        const double v = sw / (df * (df + 1.0));
        r->std_error = v > tolv ? std::sqrt(v) : 0.0;
    } else {
        const double v = sw / (n * (n - 1.0));
        const double sd = v > tolv ? std::sqrt(v) : 0.0;
        r->std_error = sd * (n - 1.0) / df;
    }
    if (std::isnan(r->std_error)) return 0;
    if (r->std_error > 0.0) {
        r->t = (r->mean - mu0) / r->std_error;
        const double rounded = df + 0.5;
        const int degrees = rounded >= 2147483647.0 ? 2147483647 : static_cast<int>(rounded);
        const double p = zpgt2(r->t * r->t, degrees);
        if (p >= 0.0) r->p = p;
    }
    if (!std::isnan(alpha) && alpha > 0.0 && alpha < 1.0) {
        double q = 0.0;
        if (zqt(1.0 - alpha / 2.0, df, &q) == 0) {
            r->lower = r->mean - q * r->std_error;
            r->upper = r->mean + q * r->std_error;
        }
    }
    return 0;
}

}  // namespace qel
