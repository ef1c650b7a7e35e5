// Histogram binning. One bin scale per request and variable, shared by all CLASS cells,
// lives in the key cell's CellBlock; every cell's own block gets its span of that scale,
// the counts of its values and the bins of its specification limits.
#include <cmath>
#include <cstdint>

#include "common/connection.h"
#include "common/numbers.h"
#include "graphics/graphics.h"
#include "host/machine.h"
#include "numeric/histbins.h"
#include "plots/plots.h"
#include "records/cells.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr double epsilon = unit_roundoff;
constexpr double guard = 1.053671212772351e-8;
constexpr int slot_midpoints = slot::plot::midpoints;
constexpr int slot_endpoints = slot::plot::endpoints;
constexpr int flag_nobinlimit = flag::plot::nobinlimit;
constexpr int proc_flag_lineprinter = flag::proc::lineprinter;
constexpr double saturated_bin = 2147483646.0;  // 2^31 - 2

const char* keyword_of(const PlotRequest* request) { return request->endpoints ? "ENDPOINTS=" : "MIDPOINTS="; }

bool order_list_given(const PlotRequest* request)
{
    return request->graph_destination != nullptr && request->graph_destination->horizontal.order_count > 0;
}

int truncated_count(double n) { return n > 0 && n < 2147483647.0 ? static_cast<int>(n) : (n >= 2147483647.0 ? 2147483647 : 0); }

// The scale's bin count from its point count.
int bins_of_points(const PlotRequest* request, int points) { return request->endpoints ? points - 1 : points; }

void store_scale(const PlotRequest* request, CellBlock* key, double first, double width, int points)
{
    key->first_bin_point = first;
    key->bin_width = width;
    key->point_count = points;
    key->scale_bin_count = bins_of_points(request, points);
    key->last_bin_point = first + (points - 1) * width;
}

// The automatic scale of method 2 (and the fall-back when a nice scale cannot be made).
void automatic_scale(const PlotRequest* request, CellBlock* key, double n, double lo, double hi)
{
    double out[2];
    if (request->endpoints) {
        const int k = zhist2(n, lo, hi, out);
        store_scale(request, key, out[0], out[1], k + 1);
    } else {
        const int k = zhist(truncated_count(n), lo, hi, out);
        store_scale(request, key, out[0], out[1], k);
    }
}

// Writes the message of a failed set-up or widening; the rest of the variable is binned
// over all cells.
void set_up_failed(ProcedureContext* context, PlotRequest* request, int result)
{
    const int limit = histogram_bin_limit(request);
    const char* keyword = keyword_of(request);
    switch (result) {
    case 1: xpmlog(msg::univariate::gives_more_bins_than, keyword, variable_name_of(context), keyword, limit); break;
    case 2:
        xpmlog(msg::either(request->current_method == bins_given, msg::univariate::values_would_need_more,
                           msg::univariate::automatic_bins_would_need),
               keyword, variable_name_of(context), keyword, limit);
        break;
    case 3: xpmlog(msg::univariate::covering_specification_limits_would, variable_name_of(context), limit); break;
    default: return;
    }
    request->current_method = bins_uniform;
}

// The scale of given points (method 0) into the key cell's block: 0, or 1 when it has more
// bins than the limit (or too few points to give a width).
int given_scale(const PlotRequest* request, CellBlock* key)
{
    const double* values = nullptr;
    int count = 0;
    if (order_list_given(request)) {
        values = request->graph_destination->horizontal.order_values;
        count = request->graph_destination->horizontal.order_count;
    } else {
        const OptionSlot& option = request->statement->options[request->endpoints ? slot_endpoints : slot_midpoints];
        values = static_cast<const double*>(option.ptr);
        count = option.count;
    }
    // the statement checks refuse lists of fewer than two points; an ORDER= list of one
    // value gives no width either
    if (values == nullptr || count < 2) return 1;
    const int bins = bins_of_points(request, count);
    if (bins > histogram_bin_limit(request)) return 1;
    key->point_count = count;
    key->scale_bin_count = bins;
    key->first_bin_point = values[0];
    key->last_bin_point = values[count - 1];
    key->bin_width = values[1] - values[0];
    return 0;
}

// Widening steps toward `target` below (down) or above the scale; P counts in 64 bits and
// the step j is bounded in double before conversion, so a far value with a narrow width
// cannot overflow. Stops as soon as P passes the bin limit.
struct Scale {
    double first, last, w, h;
    std::int64_t points, bins;
    bool bottom = false, top = false;
};

struct Bounds {
    int kind;          // 0 none, 1 MAXNBIN=, 2 MAXSIGMAS=
    std::int64_t n;    // MAXNBIN=
    double low, high;  // MAXSIGMAS= band
    std::int64_t limit;
};

void widen_down(Scale& s, double target, const Bounds& b)
{
    while (s.first - s.h - epsilon > target) {
        if (b.kind == 1 && s.points >= b.n) break;
        if (b.kind == 2 && s.first - s.h - s.w < b.low - epsilon) break;
        const double t = b.kind == 2 ? std::fmax(target, b.low) : target;
        const double room = static_cast<double>(b.limit + 1 - s.points);
        double j = std::floor((s.first - t) / s.w);
        if (!(j >= 1)) j = 1;
        if (j > room) j = room;
        if (b.kind == 1 && j > static_cast<double>(b.n - s.points)) j = static_cast<double>(b.n - s.points);
        const double moved = s.first - j * s.w;
        if (!(moved < s.first) || !std::isfinite(moved)) break;  // no representable step left
        s.first = moved;
        s.points += static_cast<std::int64_t>(j);
        s.bins += static_cast<std::int64_t>(j);
        s.bottom = true;
        if (s.points > b.limit) break;
    }
}

void widen_up(Scale& s, double target, const Bounds& b)
{
    while (s.last + s.h + epsilon < target) {
        if (b.kind == 1 && s.points >= b.n) break;
        if (b.kind == 2 && s.last + s.h + s.w > b.high + epsilon) break;
        const double t = b.kind == 2 ? std::fmin(target, b.high) : target;
        const double room = static_cast<double>(b.limit + 1 - s.points);
        double j = std::floor((t - s.last) / s.w);
        if (!(j >= 1)) j = 1;
        if (j > room) j = room;
        if (b.kind == 1 && j > static_cast<double>(b.n - s.points)) j = static_cast<double>(b.n - s.points);
        const double moved = s.last + j * s.w;
        if (!(moved > s.last) || !std::isfinite(moved)) break;
        s.last = moved;
        s.points += static_cast<std::int64_t>(j);
        s.bins += static_cast<std::int64_t>(j);
        s.top = true;
        if (s.points > b.limit) break;
    }
}

// The bin of x on a scale whose lower edge is s0, in double: RTINCLUDE puts a value on an
// edge into the bin below it.
double bin_of(double x, double s0, double w, bool right_included)
{
    const double t = (x - s0) / w;
    return right_included ? std::ceil(t - guard) - 1 : std::floor(t + guard);
}

// Is the cell's largest value (smallest with RTINCLUDE) on the scale's open edge, within
// rounding? `counted` also asks the counting's own rule, whose guard is relative to the
// width: a value it would put one bin beyond the scale is on the edge too.
bool on_open_edge(const Scale& s, const CellBlock* cell, bool right_included, bool counted)
{
    const double value = right_included ? cell->data_minimum : cell->data_maximum;
    const double edge = right_included ? s.first - s.h : s.last + s.h;
    const double tolerance = std::fmax(1000 * epsilon * std::fmax(std::fabs(value), std::fabs(edge)), epsilon);
    if (std::fabs(value - edge) <= tolerance) return true;
    if (!counted) return false;
    const double bin = bin_of(value, s.first - s.h, s.w, right_included);
    return right_included ? bin < 0 : bin > static_cast<double>(s.bins - 1);
}

// One more bin beyond the open edge, unless MAXNBIN= or MAXSIGMAS= bound the scale there.
void edge_step(Scale& s, const Bounds& b, bool right_included)
{
    const double edge = right_included ? s.first - s.h : s.last + s.h;
    if (b.kind == 1 && s.bins >= b.n) return;
    if (b.kind == 2 && (right_included ? edge - s.w < b.low : edge + s.w > b.high)) return;
    if (!std::isfinite(right_included ? s.first - s.w : s.last + s.w)) return;
    if (right_included) s.first -= s.w;
    else s.last += s.w;
    ++s.points;
    ++s.bins;
    s.top = true;
}

void store_widened(CellBlock* key, const Scale& s)
{
    key->first_bin_point = s.first;
    key->last_bin_point = s.last;
    key->point_count = static_cast<std::int32_t>(s.points > 2147483647 ? 2147483647 : s.points);
    key->scale_bin_count = static_cast<std::int32_t>(s.bins > 2147483647 ? 2147483647 : s.bins);
}

int clamp_bin(double bin, int points)
{
    if (!(bin >= 0)) return 0;  // NaN too
    if (bin > points - 1) return points - 1;
    return static_cast<int>(bin);
}

int saturate_bin(double bin)
{
    if (std::isnan(bin)) return 0;
    if (bin > saturated_bin) return static_cast<int>(saturated_bin);
    if (bin < -saturated_bin) return -static_cast<int>(saturated_bin);
    return static_cast<int>(bin);
}

// The smallest and largest of the values taken (missing values are skipped).
struct Range {
    bool any = false;
    double lo = 0, hi = 0;
    void take(double x)
    {
        if (is_missing(x)) return;
        if (!any || x < lo) lo = x;
        if (!any || x > hi) hi = x;
        any = true;
    }
    // the cell's data and the limits it has
    void take_block(const CellBlock* block, bool with_limits)
    {
        take(block->data_minimum);
        take(block->data_maximum);
        if (!with_limits) return;
        if (block->lsl_given) take(block->lsl);
        if (block->target_given) take(block->target);
        if (block->usl_given) take(block->usl);
    }
};

}  // namespace

int histogram_bin_limit(const PlotRequest* request) { return statement_flag(request->statement, flag_nobinlimit) ? 2147483646 : 100000; }

int zhist2(double n, double a, double b, double out[2])
{
    const double lo = a < b ? a : b;
    const double hi = a < b ? b : a;
    auto degenerate = [&] {
        out[0] = lo;
        out[1] = lo == 0 ? 1.0 : std::fabs(lo);
        return 1;
    };
    if (!(n > 0) || without_spread(lo, hi)) return degenerate();
    const double root = std::cbrt(2 * n);
    const double k = root > 214748364.0 ? 214748364.0 : std::ceil(root);
    // a fraction of the range, and at least the rounding of the values' size
    const double g = std::fmax((hi - lo) * guard, 4 * epsilon * std::fmax(std::fabs(lo), std::fabs(hi)));
    const double w = (hi - lo) / k;
    if (w == 0 || !std::isfinite(w)) return degenerate();

    static constexpr double mantissas[11] = {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10};
    double A = w;
    while (A <= 1) A *= 10;
    while (A > 10) A /= 10;
    double m = 10;
    if (A + 0.0001 < 10) {
        int i = 0;
        while (i + 1 < 11 && mantissas[i + 1] <= A + 0.0001) ++i;
        m = mantissas[i];
    }
    const double D = w * m / A;  // the width, its mantissa taken downwards
    const double E = D / 2;
    double H = E * std::floor((lo + g) / E);
    const double G = E * std::ceil((hi + g) / E);
    const double I = std::floor((G - H + g) / E);
    const bool odd = std::fmod(I, 2.0) != 0;
    if (odd && hi - H > G - lo) H -= E;
    out[0] = H;
    out[1] = D;
    const double bins = std::floor((I + 1) / 2);
    return bins > 2147483646.0 ? 2147483646 : static_cast<int>(bins);
}

int unicmha(PlotRequest* request, CellBlock* key, CellBlock* cell)
{
    Scale s;
    s.first = key->first_bin_point;
    s.last = key->last_bin_point;
    s.w = key->bin_width;
    s.h = request->endpoints ? 0.0 : s.w / 2;
    s.points = key->point_count;
    s.bins = key->scale_bin_count;
    Bounds b;
    b.kind = request->limit_kind;
    b.n = request->bin_limit;
    b.limit = histogram_bin_limit(request);
    b.low = b.high = 0;
    if (b.kind == 2) {
        b.low = key->mean - request->sigma_limit * key->std_dev;
        b.high = key->mean + request->sigma_limit * key->std_dev;
    }
    if (!(s.w > 0) || !std::isfinite(s.w)) return 0;  // nothing can be widened by a zero width
    const bool right_included = request->right_end_included != 0;
    const int cn = truncated_count(cell->n);

    // 1. a value exactly on the scale's open edge needs one more bin
    if (cn > 0 && on_open_edge(s, cell, right_included, false)) edge_step(s, b, right_included);

    // 2. the specification limits
    double lmin = 0, lmax = 0;
    bool any_limit = false;
    const double limits[3] = {cell->lsl, cell->target, cell->usl};
    const std::uint8_t present[3] = {cell->lsl_given, cell->target_given, cell->usl_given};
    for (int k = 0; k < 3; ++k) {
        if (!present[k] || is_missing(limits[k])) continue;
        if (!any_limit || limits[k] < lmin) lmin = limits[k];
        if (!any_limit || limits[k] > lmax) lmax = limits[k];
        any_limit = true;
    }
    if (any_limit) {
        widen_down(s, lmin, b);
        if (s.points <= b.limit) widen_up(s, lmax, b);
        if (s.points > b.limit) {
            store_widened(key, s);
            return 3;
        }
    }

    // 3. the data
    if (cn > 0) {
        widen_down(s, cell->data_minimum, b);
        if (s.points <= b.limit) widen_up(s, cell->data_maximum, b);
        if (s.points > b.limit) {
            store_widened(key, s);
            return 2;
        }
        // widening by whole widths can end with the extreme value on the open edge again
        if (on_open_edge(s, cell, right_included, true)) edge_step(s, b, right_included);
    }
    store_widened(key, s);

    // 5. the extension notes, once per request and variable
    if (request->explicit_bins && !request->extension_warned && (s.bottom || s.top)) {
        const bool order = order_list_given(request);
        if (s.bottom && order) xpmlog(msg::univariate::order_values_extended_below);
        else if (s.bottom)
            xpmlog(
                msg::either(request->endpoints, msg::capab::endpoints_values_extended_below, msg::capab::midpoints_values_extended_below));
        if (s.top && order) xpmlog(msg::univariate::order_values_extended_above);
        else if (s.top)
            xpmlog(
                msg::either(request->endpoints, msg::capab::endpoints_values_extended_above, msg::capab::midpoints_values_extended_above));
        request->extension_warned = 1;
    }
    return 0;
}

void unicmhb(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    CellBlock* block = block_of(context, request, cell);
    if (block == nullptr) return;
    const VariableWorkRecord* record = record_of(context, cell);
    block->key_cell = static_cast<std::uint8_t>(request->key_cell_flag);
    const int n = record ? truncated_count(record->n) : 0;
    block->n = n;
    if (n > 0) {
        block->data_minimum = record->saved_statistics[2];
        block->data_maximum = record->saved_statistics[3];
        block->mean = record->saved_statistics[0];
        block->std_dev = record->saved_statistics[1];
    } else {
        block->data_minimum = block->data_maximum = block->mean = block->std_dev = missing_value;
    }

    int result = 0;
    if (request->key_cell_flag) {
        switch (request->current_method) {
        case bins_key:
            if (n > 0) {
                // values that do not vary give no width of their own: the limits give it
                Range range;
                range.take_block(block, block->data_minimum == block->data_maximum);
                automatic_scale(request, block, n, range.lo, range.hi);
                request->explicit_bins = 0;
                result = unicmha(request, block, block);
            } else {
                if (request->class_descriptor && request->class_descriptor->variable_count > 0)
                    xpmlog(msg::capab::key_cannot_used_because, keyword_of(request), variable_name_of(context));
                block->scale_bin_count = 0;
                request->current_method = bins_uniform;
            }
            break;
        case bins_given:
            result = given_scale(request, block);
            if (result == 0) {
                request->explicit_bins = 1;
                if (n > 0) result = unicmha(request, block, block);
            }
            break;
        default: break;
        }
    } else {
        block->scale_bin_count = 0;
        const ClassDescriptor* d = request->class_descriptor;
        CellBlock* key = d ? block_of(context, request, d->key_cell) : nullptr;
        if (key != nullptr && key != block && n > 0 && (request->current_method == bins_key || request->current_method == bins_given)) {
            request->explicit_bins = request->current_method == bins_given ? 1 : 0;
            result = unicmha(request, key, block);
        }
    }
    if (result != 0) set_up_failed(context, request, result);
}

void unicmhn(ProcedureContext* context, PlotRequest* request)
{
    double total = 0;
    for_each_cell(request->class_descriptor, [&](ClassCell* cell) {
        if (const VariableWorkRecord* r = record_of(context, cell)) total += r->n;
    });
    request->total_count = truncated_count(total);
}

void unicmhu(ProcedureContext* context, PlotRequest* request)
{
    request->explicit_bins = 0;
    const ClassDescriptor* d = request->class_descriptor;
    CellBlock* key = d ? block_of(context, request, d->key_cell) : nullptr;
    if (key == nullptr) return;
    const double total = request->total_count;
    const int t = request->fitted_points > 0 ? request->fitted_points : request->bin_count;
    const bool count_given = t >= 2;

    // 1. the range of the data (and of the limits)
    const bool with_limits = d->variable_count <= 1 || count_given;
    Range range;
    for_each_cell(d, [&](ClassCell* cell) {
        CellBlock* block = block_of(context, request, cell);
        if (block != nullptr && block->n > 0) range.take_block(block, with_limits);
    });
    if (!range.any) return;
    const double lo = range.lo, hi = range.hi;

    NiceScale scale{};
    if (count_given) {
        // 2. a given number of points
        int points = 0;
        double first = 0, last = 0, step = 0;
        if (t == 2) {
            if (zqscale(lo, hi, -2, 5, context->nice, &scale, 'S', 'X') > 0) {
                first = scale.minimum;
                last = scale.maximum;
                double h = scale.step / 2;
                double a = first + h, b = last - h;
                // pull the two points together while both still lie outside the data; with
                // equal ends nothing can be pulled (the loop would never end)
                while (lo < hi && a - h < lo && b + h > hi) {
                    first = a;
                    last = b;
                    h /= 2;
                    a += h;
                    b -= h;
                }
                step = last - first;
                points = 2;
            }
        } else {
            const int intervals = zqscale(lo, hi, 1 - t, 5, context->nice, &scale, 'S', 'X');
            if (intervals > 0) {
                first = scale.minimum;
                last = scale.maximum;
                step = scale.step;
                points = intervals + 1;
            }
        }
        if (points > 0 && step > 0) {
            if (hi + 2 * step < last && lo + step > first) {
                first -= step;
                last -= step;
            }
            key->first_bin_point = first;
            key->bin_width = step;
            key->last_bin_point = last;
            key->point_count = points;
            key->scale_bin_count = bins_of_points(request, points);
        } else {
            automatic_scale(request, key, total, lo, hi);
        }
    } else if (request->current_method == bins_old || request->current_method == bins_sturges) {
        // 4. about k intervals (the natural logarithm, as these rules always had it)
        double k = std::floor(std::log(total) + 1);
        if (request->current_method == bins_old) k = std::fmin(std::floor(3.3 * std::log(total) + 1), 30);
        if (!(k >= 1)) k = 1;
        const int intervals = zqscale(lo, hi, static_cast<int>(std::fmin(k, 2147483646.0)), 5, context->nice, &scale, 'S', 'X');
        if (intervals > 0 && scale.step > 0) {
            key->first_bin_point = scale.minimum;
            key->bin_width = scale.step;
            key->last_bin_point = scale.maximum;
            key->point_count = intervals + 1;
            key->scale_bin_count = bins_of_points(request, intervals + 1);
        } else {
            automatic_scale(request, key, total, lo, hi);
        }
    } else {
        // 3. automatic
        automatic_scale(request, key, total, lo, hi);
    }

    // 6. widened to every cell with data
    for_each_cell(d, [&](ClassCell* cell) {
        CellBlock* block = block_of(context, request, cell);
        if (block != nullptr && block->n > 0) unicmha(request, key, block);
    });
}

namespace {

// The histogram is drawn as characters on the listing under LINEPRINTER and also whenever
// neither statistical nor device graphics are in use (no graphics device at all): either
// way its bins must fit the line.
bool histogram_on_listing(const ProcedureContext* context)
{
    return statement_flag(context->statements, proc_flag_lineprinter) || (!context->statistical_graphics && !context->device_graphics);
}

}  // namespace

int unicmhl(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    CellBlock* block = block_of(context, request, cell);
    if (block == nullptr) return 0;
    const int L = context->line_size;
    const int W = request->noframe ? L - 11 : L - 10;
    const int n = request->bin_count >= 2 && request->current_method >= bins_uniform ? request->bin_count : block->point_count;
    int u = n % 2 == 0 ? n + 1 : n;
    if (request->endpoints) u -= 1;
    // no points at all (an empty cell in end-point mode) count as fitting: the set-up
    // reports the empty cell
    if (u <= 0) return 0;
    int q = (W - 1) / u;
    if (q % 2 != 0) q -= 1;
    if (q != 0) return 0;

    Range range;
    range.take_block(block, true);
    int E = W - 1;
    if (E % 2 != 0) E -= 1;
    int K = E / 2;
    if (K % 2 == 0) K -= 1;
    NiceScale scale{};
    const int intervals = K > 1 && range.any ? zqscale(range.lo, range.hi, 1 - K, 5, context->nice, &scale, 'S', 'X') : -1;
    if (intervals <= 0 || !(scale.step > 0)) {
        xpmlog(msg::capab::histogram_does_not_fit, variable_name_of(context));
        return 1;
    }
    block->first_bin_point = scale.minimum;
    block->bin_width = scale.step;
    block->last_bin_point = scale.maximum;
    block->point_count = intervals + 1;
    block->scale_bin_count = bins_of_points(request, intervals + 1);
    // the common scale over the cells would make the same bins again from the
    // NMIDPOINTS=/NENDPOINTS= count; it makes the fitted ones instead
    request->fitted_points = intervals + 1;
    xpmlog(msg::capab::bins_do_not_fit, variable_name_of(context));
    xpmlog(msg::capab::nmidpoints_nendpoints_name_number);
    if (L < 132) xpmlog(msg::capab::line_size_132_or);
    return 0;
}

int unicmhf(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    CellBlock* block = block_of(context, request, cell);
    const ClassDescriptor* d = request->class_descriptor;
    CellBlock* key = d ? block_of(context, request, d->key_cell) : nullptr;
    if (block == nullptr) return 0;
    block->mean = block->std_dev = missing_value;
    block->smallest_height = block->largest_height = 0;
    block->outside_count = 0;
    block->bins = nullptr;
    block->first_bin_index = 0;
    const int key_bins = key ? key->scale_bin_count : 0;
    if (key == nullptr || key_bins <= 0) {
        block->bin_count = 0;
        return 0;
    }
    const double w = key->bin_width;
    const double s0 = request->endpoints ? key->first_bin_point : key->first_bin_point - w / 2;
    const int points = key->point_count;
    const bool right_included = request->right_end_included != 0;
    const int n = truncated_count(block->n);

    int i0 = 0;
    std::int64_t span = key_bins;
    if (n > 0) {
        i0 = clamp_bin(bin_of(block->data_minimum, s0, w, right_included), points);
        const int i1 = clamp_bin(bin_of(block->data_maximum, s0, w, right_included), points);
        span = static_cast<std::int64_t>(i1) - i0 + 1;
        if (span < 1) span = 1;
    }
    if (!request->many_bins_warned && span > 1000 && span > 10 * static_cast<std::int64_t>(key_bins)) {
        xpmlog(msg::univariate::cell_histogram_spans_more);
        request->many_bins_warned = 1;
    }
    if (8 * span >= 2147483647) {
        xmemmsg(2147483647);
        return return_code::memory_shortage;
    }
    const std::size_t size = static_cast<std::size_t>(8 * span);
    auto* counts = static_cast<double*>(vmalcp_handler(context->by_pool, size, module_request | pool_bit_4 | pool_zero_fill));
    if (counts == nullptr) {
        xmemmsg(size);
        return return_code::memory_shortage;
    }
    block->bins = counts;
    block->first_bin_index = i0;
    block->bin_count = static_cast<std::int32_t>(span);
    if (block->lsl_given) block->lsl_bin = saturate_bin(bin_of(block->lsl, s0, w, right_included));
    if (block->usl_given) block->usl_bin = saturate_bin(bin_of(block->usl, s0, w, right_included));

    if (n > 0) {
        const VariableWorkRecord* record = record_of(context, cell);
        double outside = 0;
        for (const ValueNode* node = record ? record->value_tree : nullptr; node; node = next_node(node)) {
            const double dd = bin_of(node->key.value, s0, w, right_included) - i0;
            if (dd >= 0 && dd < static_cast<double>(span)) counts[static_cast<std::int64_t>(dd)] += value_count(node);
            else outside += value_count(node);
        }
        block->outside_count = truncated_count(outside);
    }

    // an empty cell has no percents or proportions to show: its factor is 0 there
    double factor = 0;
    switch (request->vertical_scale) {
    case 0: factor = n > 0 ? 100.0 / n : 0.0; break;
    case 1: factor = 1; break;
    case 2: factor = n > 0 ? 1.0 / n : 0.0; break;
    default: break;
    }
    block->height_scale = factor;
    double smallest = 0, largest = 0;
    for (std::int64_t k = 0; k < span; ++k) {
        counts[k] *= factor;
        if (k == 0 || counts[k] < smallest) smallest = counts[k];
        if (k == 0 || counts[k] > largest) largest = counts[k];
    }
    block->smallest_height = smallest;
    block->largest_height = largest;
    return 0;
}

int unimerg(ProcedureContext* context)
{
    const int v = binning_variable(context);
    for (int r = 0; r < context->plot_request_count; ++r) {
        PlotRequest* request = &context->plot_requests[r];
        if (plot_request_index(request, v) < 0) continue;
        ClassDescriptor* d = request->class_descriptor;
        if (d == nullptr) continue;
        if (request->kind != plot_histogram) {
            for_each_cell(d, [&](ClassCell* cell) {
                CellBlock* block = block_of(context, request, cell);
                const VariableWorkRecord* record = record_of(context, cell);
                if (block != nullptr) block->n = record ? truncated_count(record->n) : 0;
            });
            unicmhn(context, request);
            continue;
        }

        // 1. the variable's method; the warnings start afresh
        request->current_method = request->bin_method ? request->bin_method[v] : bins_key;
        request->extension_warned = 0;
        request->many_bins_warned = 0;
        request->fitted_points = 0;
        request->explicit_bins = 0;

        // 2.-4. the key cell first, then the others in list order
        request->key_cell_flag = 1;
        if (d->key_cell != nullptr) unicmhb(context, request, d->key_cell);
        request->key_cell_flag = 0;
        for_each_cell(d, [&](ClassCell* cell) {
            if (cell != d->key_cell) unicmhb(context, request, cell);
        });
        if (d->variable_count == 0 && !plot_request_draws_nothing(request) && histogram_on_listing(context)) {
            if (unicmhl(context, request, d->key_cell) == 1) {
                raise_return_code(context, return_code::statement_error);  // the caller ends the step with it
                return return_code::statement_error;
            }
        }

        // 5. the total, and the scale over all cells
        unicmhn(context, request);
        if (request->current_method >= bins_uniform && request->total_count != 0) unicmhu(context, request);

        // 6. the counts
        int result = 0;
        for_each_cell(d, [&](ClassCell* cell) {
            if (result == 0) result = unicmhf(context, request, cell);
        });
        if (result == return_code::memory_shortage) {
            raise_return_code(context, return_code::memory_shortage);
            return return_code::memory_shortage;
        }
    }
    return 0;
}

}  // namespace qel
