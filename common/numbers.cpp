// Integer and double helpers, powers and logarithms for axis layout.
#include <cmath>
#include <cstdlib>

#include "host/machine.h"
#include "common/numbers.h"
#include "host/missing.h"

namespace qel {

int max(int a, int b) { return a > b ? a : b; }
int lmax(int a, int b) { return a > b ? a : b; }
int min(int a, int b) { return a < b ? a : b; }

// Any comparison with NaN is false, so the order of operands here and in fmin decides which
// argument comes back.
double fmax(double a, double b) { return b < a ? a : b; }
double fmin(double a, double b) { return b > a ? a : b; }

bool without_spread(double lo, double hi)
{
    const double size = std::fabs(lo) > std::fabs(hi) ? std::fabs(lo) : std::fabs(hi);
    // The negated test makes a NaN difference, and two zeros, count as no spread.
    return !(std::fabs(hi - lo) > 1000.0 * unit_roundoff * size);
}

double zpow10(int e)
{
    static constexpr double small_powers[9] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0, 10000000.0, 100000000.0};
    // |INT_MIN| does not fit an int: widen first.
    long long magnitude = e < 0 ? -static_cast<long long>(e) : e;
    // Splits the exponent into a remainder and eights: 19 starts from 1000, and its two eights
    // contribute one factor of 1e16.
    double result = small_powers[magnitude % 8];
    long long eights = magnitude / 8;
    double square = 100000000.0;
    while (eights > 0) {  // powering through squares, each product kept as a double
        if (eights & 1) result = result * square;
        eights >>= 1;
        if (eights > 0) square = square * square;
    }
    return e < 0 ? 1.0 / result : result;
}

double zqlog10(double x)
{
    int e = 0;
    double m = std::frexp(x, &e);
    // Replaces log2(m) by 1 - 1/m, exact at m = 0.5 and 1 and slightly high between: 8 gives
    // 0.90309, 10 about 1.0235.
    return (e + 1 - 1.0 / m) * 0.3010299956640383;
}

// Sets status 1 for overflow, 2 for a negative base with a non-integral exponent, 3 for zero to a
// power that is not positive; each returns missing_value.
double zpower(double x, double y, int* status)
{
    *status = 0;
    if (x == 0.0) {
        if (y > 0.0) return 0.0;
        *status = 3;
        return missing_value;
    }
    if (y > 0.0 && y == 1.0) return x;
    if (y == 0.0) return 1.0;

    double t = std::fabs(x);
    bool integral = false;
    long long n = 0;
    // Whole exponents beyond this range count as non-integral, so a negative base then ends in
    // status 2.
    if (std::fabs(y) < 2147483647.0 && std::fabs(y) == std::trunc(std::fabs(y))) {
        integral = true;
        n = static_cast<long long>(y);
    }
    bool odd = integral && (n % 2 != 0);
    if (x < 0.0 && !integral) {
        *status = 2;
        return missing_value;
    }
    if (t == 1.0) return (x < 0.0 && odd) ? -1.0 : 1.0;
    if (std::fabs(y) >= 1.3407807929943e154) {
        if ((t > 1.0) == (y > 0.0)) {
            *status = 1;
            return missing_value;
        }
        return 0.0;
    }
    // Estimates the result's logarithm, pushed slightly outward so borderline cases are caught
    // before computing.
    volatile double v = y * std::log(t) * (1.0 + 6.0 * unit_roundoff);
    if (v >= log_largest_double) {
        *status = 1;
        return missing_value;
    }
    // Underflow yields 0 with status still 0.
    if (v <= log_smallest_normal) return 0.0;

    double result;
    // Moderate whole powers use repeated squaring: 3 to the 5th is 3 * 81.
    if (integral && std::fabs(v) < 52.0 * 1.3862943611198906) {
        unsigned long long bits = static_cast<unsigned long long>(n < 0 ? -n : n);
        double base = t;
        result = 1.0;
        while (bits != 0) {
            if (bits & 1ull) result = result * base;
            bits >>= 1;
            if (bits != 0) base = base * base;
        }
        if (y < 0.0) result = 1.0 / result;
    } else {
        result = std::pow(t, y);
    }
    // The work used |x|, so odd powers regain their sign here.
    return (x < 0.0 && odd) ? -result : result;
}

}  // namespace qel
