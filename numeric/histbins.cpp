// Histogram bins, number widths, the ordering index and the byte-key comparator. Pure
// routines; the form characters and the search tree (which reach the host) live in
// formchar.cpp and searchtree.cpp.
#include <cmath>
#include <cstring>

#include "common/numbers.h"
#include "host/missing.h"
#include "numeric/histbins.h"

namespace qel {

namespace {

constexpr double range_fraction = 1.053671212772351e-8;
constexpr double log_fudge = 1.110223024625157e-14;
constexpr double rounding_unit = 1.1102230246251565e-16;  // 2^-53

// Nice bin widths per decade.
constexpr double unit_table[11] = {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0};

int degenerate_bins(double lo, double out[2])
{
    out[0] = lo;
    out[1] = lo == 0.0 ? 1.0 : std::fabs(lo);
    return 1;
}

// Integer digits and decimals that show |x| with `digits` significant digits.
void format(int digits, int* integer_digits, int* decimals, double magnitude)
{
    if (magnitude == 0.0) {
        *integer_digits = 0;
        *decimals = 0;
        return;
    }
    const int p = static_cast<int>(std::floor(std::log10(magnitude) + log_fudge));
    *integer_digits = p + 1 > 0 ? p + 1 : 0;
    *decimals = digits - p - 1 > 0 ? digits - p - 1 : 0;
}

// Width of the field: digits, the point, the sign; decimals 99 when it exceeds the limit.
int field(int integer_digits, int limit, int* decimals, double x)
{
    int width = integer_digits + *decimals + (*decimals > 0 ? 1 : 0) + (x < 0.0 ? 1 : 0);
    if (width > limit) {
        *decimals = 99;
        width = limit;
    }
    return width;
}

// The shared format of two values.
void combine(int decimals1, int decimals2, int integer1, int integer2, int limit, int* width, int* decimals)
{
    const int integer = integer1 > integer2 ? integer1 : integer2;
    const int smaller = decimals1 < decimals2 ? decimals1 : decimals2;
    *decimals = decimals1 > decimals2 ? decimals1 : decimals2;
    *width = integer + *decimals + 1 + (*decimals > 0 ? 1 : 0);
    if (*width > limit) {
        *width = limit;
        *decimals = limit - integer - 2;
        if (smaller > *decimals) *decimals = 99;
    }
}

double half_unit(int decimals) { return 0.5 / std::pow(10.0, decimals); }

// Missing values sort before every number and keep their order among themselves.
bool greater(double a, double b)
{
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}

}  // namespace

int zhist(int n, double a, double b, double out[2])
{
    const double lo = a < b ? a : b;
    const double hi = a < b ? b : a;
    // one bin only when the values have no spread of their own: data far from zero (a
    // counter reading, a position) keep theirs however large they are
    if (n <= 0 || without_spread(lo, hi)) return degenerate_bins(lo, out);

    const double root = std::pow(2.0 * n, 1.0 / 3.0) - 8.881784197001256e-16;
    const double k = std::isnan(root) || !(std::ceil(root) < 214748364.0) ? 214748364.0 : std::ceil(root);
    const double range = hi - lo;
    // the guard of values on a bin edge: a fraction of the range, and at least the rounding
    // of the values' size (far from zero an edge and a value on it round apart)
    const double size = std::fabs(lo) > std::fabs(hi) ? std::fabs(lo) : std::fabs(hi);
    const double w = std::fmax(range * range_fraction, 4.0 * rounding_unit * size);
    const double snap = w < 1.0 / 432000.0 ? w : 1.0 / 432000.0;
    const double s = range / (2.0 * k) - w;
    const double w0 = ((hi - s) - (lo + s)) / (k - 1.0);
    if (!(w0 > 0.0) || !std::isfinite(w0)) return degenerate_bins(lo, out);

    double scaled = w0;
    while (scaled > 10.0) scaled /= 10.0;
    while (scaled <= 1.0) scaled *= 10.0;
    double unit = 10.0;
    if (scaled + 0.0001 < 10.0) {
        int i = 0;
        while (i + 1 < 11 && unit_table[i + 1] <= scaled + 0.0001) ++i;
        unit = unit_table[i];
    }
    const double nice = w0 * unit / scaled;

    // A width within `snap` of an integer becomes that integer.
    const double whole_width = std::floor(nice + snap);
    const double width = nice + snap <= whole_width + 2.0 * snap ? whole_width : nice;
    const double half = width / 2.0;

    const double start = half * std::floor((lo + half + w) / half);
    const double whole_start = std::floor(snap + start);
    double first = snap + start <= whole_start + 2.0 * snap ? whole_start : start;

    const double last = half * std::ceil((hi - half + w) / half);
    double halves = std::floor((w + last - first) / half);
    if (!(halves >= 0.0)) halves = 0.0;
    if (halves > 2147483000.0) halves = 2147483000.0;
    const auto count = static_cast<long long>(halves);
    if (count % 2 == 1 && first - lo > (hi - last) + w) first -= half;
    out[0] = first;
    out[1] = width;
    return static_cast<int>((count + 3) / 2);
}

void zpsig(double x, int digits, int limit, int* width, int* decimals)
{
    if (std::isnan(x) || x == 0.0) {
        *width = 1;
        *decimals = 0;
        return;
    }
    if (!std::isfinite(x)) {  // no digits can show it
        *width = limit;
        *decimals = 99;
        return;
    }
    int integer_digits = 0;
    format(digits, &integer_digits, decimals, std::fabs(x));
    *width = field(integer_digits, limit, decimals, x);
    if (*decimals < 99) {
        // Rounding to the decimals found may carry into a new digit (9.96 to 2 digits).
        const double rounded = std::fabs(x) + half_unit(*decimals);
        format(digits, &integer_digits, decimals, rounded);
        *width = field(integer_digits, limit, decimals, x);
    }
}

void zpsig2(double x1, double x2, int digits, int limit, int* width, int* decimals, double* step)
{
    const double m1 = std::isnan(x1) || !std::isfinite(x1) ? 0.0 : std::fabs(x1);
    const double m2 = std::isnan(x2) || !std::isfinite(x2) ? 0.0 : std::fabs(x2);
    int i1 = 0, i2 = 0, d1 = 0, d2 = 0;
    format(digits, &i1, &d1, m1);
    format(digits, &i2, &d2, m2);
    combine(d1, d2, i1, i2, limit, width, decimals);
    if (*decimals < 99) {
        const double add = half_unit(*decimals);
        format(digits, &i1, &d1, m1 != 0.0 ? m1 + add : 0.0);
        format(digits, &i2, &d2, m2 != 0.0 ? m2 + add : 0.0);
        combine(d1, d2, i1, i2, limit, width, decimals);
    }
    *step = *decimals == 99 ? 0.0 : std::pow(10.0, digits - *decimals - 1);
}

int zrankl(const double* values, int n, std::int32_t* index, int skip_missing)
{
    int k = 0;
    for (int i = 0; i < n; ++i)
        if (skip_missing == 0 || !std::isnan(values[i])) index[k++] = i;
    if (k <= 1) return k;

    // Knuth's natural two-way merge sort (algorithm N) over the 2k slots; R[1..2k] is
    // index[0..2k-1], the key of a slot the value its index names.
    std::int32_t* rec = index - 1;  // 1-based view
    auto key = [&](int slot) { return values[rec[slot]]; };
    int s = 0;
    for (;;) {
        int i = 0, j = 0, kk = 0, l = 0;
        if (s == 0) {
            i = 1;
            j = k;
            kk = k + 1;
            l = 2 * k;
        } else {
            i = k + 1;
            j = 2 * k;
            kk = 1;
            l = k;
        }
        int d = 1;
        bool one_run = true;
        enum { n3, n8, n13 } next = n3;
        for (;;) {
            if (next == n3) {
                if (greater(key(i), key(j))) {
                    next = n8;
                    continue;
                }
                if (i == j) {
                    rec[kk] = rec[i];
                    next = n13;
                    break;
                }
                rec[kk] = rec[i];  // N4
                kk += d;
                ++i;  // N5
                if (!greater(key(i - 1), key(i))) continue;
                for (;;) {  // N6, N7: the rest of the run from the right end
                    rec[kk] = rec[j];
                    kk += d;
                    --j;
                    if (greater(key(j + 1), key(j))) break;
                }
            } else {  // n8
                rec[kk] = rec[j];
                kk += d;
                --j;  // N9
                if (!greater(key(j + 1), key(j))) {
                    next = n3;
                    continue;
                }
                for (;;) {  // N10, N11: the rest of the run from the left end
                    rec[kk] = rec[i];
                    kk += d;
                    ++i;
                    if (greater(key(i - 1), key(i))) break;
                }
            }
            // N12: the next merged run goes to the other end of the destination.
            one_run = false;
            d = -d;
            const int t = kk;
            kk = l;
            l = t;
            next = n3;
        }
        if (!one_run) {
            s = 1 - s;
            continue;
        }
        if (s == 0)
            for (int m = 1; m <= k; ++m) rec[m] = rec[k + m];
        return k;
    }
}

int ztrecc(const void* a, const void* b, int key_length, std::ptrdiff_t key_offset)
{
    if (key_length <= 0) return 0;
    return std::memcmp(static_cast<const char*>(a) + key_offset, static_cast<const char*>(b) + key_offset,
                       static_cast<std::size_t>(key_length));
}

}  // namespace qel
