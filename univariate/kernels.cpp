// Kernel density requests of a histogram cell: the KERNEL options into the kernel curves
// (unikern), the bandwidths by MISE, a given C= or the Sheather-Jones plug-in with the
// evaluation grid and the extent the curves need (unikdfx), and the density itself with
// its boundary corrections, bandwidth notes and highest point (unikdfy).
#include <cmath>
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "numeric/bandwidth.h"
#include "numeric/kernel_density.h"
#include "numeric/vector.h"
#include "records/curveopts.h"
#include "records/statements.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

enum KernelSlot {
    ks_type = slot::plot::kernel_type,
    ks_c = slot::plot::kernel_c,
    ks_lower = slot::plot::kernel_lower,
    ks_upper = slot::plot::kernel_upper
};

struct KernelConstants {
    double default_c;
    double second_moment;    // mu2
    double square_integral;  // R(K)
};
constexpr KernelConstants kernel_constants[4] = {
    {0, 0, 0},
    {0.78520352, 1, 0.28209479177387814},  // normal
    {1.9096135, 1.0 / 6, 2.0 / 3},         // triangular
    {1.738287, 0.2, 0.6},                  // quadratic
};

// A kernel's reach beyond the data: three bandwidths for the normal kernel, one for the others.
double kernel_reach(const CurveRecord& k) { return k.kernel_type == 1 ? 3 * k.bandwidth : k.bandwidth; }

// Entry i of a list option, the last repeating; false when the option is not given.
bool number_entry(const StatementNode* s, int slot, int i, double* value)
{
    const int n = list_count(s, slot);
    if (n == 0) return false;
    *value = numbers(s, slot)[i < n ? i : n - 1];
    return true;
}

bool code_entry(const StatementNode* s, int slot, int i, int* value)
{
    const int n = list_count(s, slot);
    if (n == 0) return false;
    *value = static_cast<const std::int32_t*>(s->options[slot].ptr)[i < n ? i : n - 1];
    return true;
}

CurveRecord* first_kernel(CellBlock* block)
{
    if (block == nullptr || block->curves == nullptr || block->kernel_count <= 0) return nullptr;
    return &block->curves[block->curve_count - block->kernel_count];
}

// A message naming the cell: the plain form, or the one- or two-CLASS-variable form (the
// next two numbers) with the names and levels before the other arguments.
template <class Message, class... A>
void cell_message(const PlotRequest* request, const ClassCell* cell, Message plain, A... a)
{
    const CellLevels levels = cell_levels(request, cell);
    if (levels.count == 1) xpmlog(msg::after(plain, 1), levels.names[0], levels.values[0], a...);
    else if (levels.count == 2) xpmlog(msg::after(plain, 2), levels.names[0], levels.values[0], levels.names[1], levels.values[1], a...);
    else xpmlog(plain, a...);
}

// The cell named before a message of its own (431/30 or 431/32), or the plain message.
template <class Message>
void cell_lead(ProcedureContext* context, const PlotRequest* request, const ClassCell* cell, Message plain)
{
    const CellLevels levels = cell_levels(request, cell);
    const MessageText variable = current_variable_name(context);
    if (levels.count == 1) xpmlog(msg::capab::by_group_variable, levels.names[0], levels.values[0], variable);
    else if (levels.count == 2)
        xpmlog(msg::capab::two_by_groups_variable, levels.names[0], levels.values[0], levels.names[1], levels.values[1], variable);
    else xpmlog(plain, variable);
}

struct KernelName {
    char text[16];
    int length;
};

KernelName kernel_name(int type)
{
    KernelName name{};
    std::memset(name.text, ' ', sizeof name.text);
    wkread(msg::after(msg::capab::normal_kernel_name, type >= 1 && type <= 3 ? type - 1 : 0), name.text,
           static_cast<int>(sizeof name.text));
    int length = static_cast<int>(sizeof name.text);
    while (length > 0 && (name.text[length - 1] == ' ' || name.text[length - 1] == 0)) --length;
    name.length = length;
    return name;
}

// The kernel's density on the cell's grid, unbounded: a work array from the run pool of
// the cell's distinct values and frequencies, then the grid points, the transform and the
// density (grid_size each); null when it cannot be computed, the shortage noted and the
// step's code raised when memory is what failed. Given back with vmfree_handler.
double* grid_density(ProcedureContext* context, const CellBlock* block, const VariableWorkRecord* record, const CurveRecord& k)
{
    const int d = record->distinct_values > 0 ? record->distinct_values : 0;
    const int g = block->grid_size;
    if (g <= 0) return nullptr;
    MemoryPool* pool = v_global_gcb_anchor->global_pool;
    const std::size_t count = 2 * static_cast<std::size_t>(d) + 3 * static_cast<std::size_t>(g);
    auto* work = static_cast<double*>(vmalcp_handler(pool, count * sizeof(double), module_request | pool_bit_4));
    if (work == nullptr) {
        // the curve is left out of the picture: the step must not end as if it were drawn
        xmemmsg(count * sizeof(double));
        raise_return_code(context, return_code::memory_shortage);
        return nullptr;
    }
    double* values = work;
    double* frequencies = work + d;
    double* grid = frequencies + d;
    double* transform = grid + g;
    double* density = transform + g;
    int m = 0;
    for (const ValueNode* node = record->value_tree; node && m < d; node = next_node(node), ++m) {
        values[m] = node->key.value;
        frequencies[m] = value_count(node);
    }
    if (zkerset(values, nullptr, frequencies, m, block->grid_lower, block->grid_upper, grid, transform, g) != 0 ||
        zkerfit(k.kernel_type, 0, k.bandwidth, block->grid_lower, block->grid_upper, transform, density, g) != 0) {
        vmfree_handler(pool, work);
        return nullptr;
    }
    return work;
}

}  // namespace

int unikern(ProcedureContext* context, ClassCell* cell)
{
    PlotRequest* request = context->current_request;
    CellBlock* block = request_block(context, request, cell);
    if (block == nullptr) return 0;
    const StatementNode* s = request->statement;
    block->curve_count = request->curve_count;
    block->kernel_count = request->kernel_count;
    CurveRecord* kernels = first_kernel(block);
    if (kernels == nullptr) return 0;
    bool sjpi_noted = false;
    for (int i = 0; i < block->kernel_count; ++i) {
        CurveRecord& k = kernels[i];
        k.code = code_kernel;
        // the KERNEL(...) this curve comes from, and its entry of that option's lists
        const CurveOptions own = curve_options(s, code_kernel, i);
        int type = 1;
        if (!code_entry(own.options, ks_type, own.position, &type) || type < 1 || type > 3) type = 1;
        double c = -1;
        const bool c_given = number_entry(own.options, ks_c, own.position, &c);
        if (!c_given) c = -1;
        const bool mise = c == -1;
        if (mise) c = kernel_constants[type].default_c;
        if (c == -2 && type != 1) {
            if (!sjpi_noted) xpmlog(msg::univariate::c_sjpi_available_normal);
            sjpi_noted = true;
            type = 1;
        }
        k.kernel_type = type;
        k.c = c;
        k.lower_bound = k.upper_bound = missing_value;
        const bool lower = number_entry(own.options, ks_lower, own.position, &k.lower_bound);
        const bool upper = number_entry(own.options, ks_upper, own.position, &k.upper_bound);
        if (!lower) k.lower_bound = missing_value;
        if (!upper) k.upper_bound = missing_value;
        if ((!is_missing(k.lower_bound) || !is_missing(k.upper_bound)) && mise) xpmlog(msg::capab::lower_upper_applied_bandwidth);
    }
    return block->kernel_count;
}

double constant_cell_scale(const CellBlock* key, double value)
{
    if (key != nullptr && key->bin_width > 0 && std::isfinite(key->bin_width)) return key->bin_width;
    const double magnitude = std::fabs(value) / 10;
    return magnitude > 0 && std::isfinite(magnitude) ? magnitude : 1;
}

int unikdfx(ProcedureContext* context, ClassCell* cell)
{
    PlotRequest* request = context->current_request;
    CellBlock* block = request_block(context, request, cell);
    const VariableWorkRecord* record = cell_record(context, cell);
    CurveRecord* kernels = first_kernel(block);
    if (kernels == nullptr || record == nullptr) return 0;
    const double n = record->n;
    const double minimum = cell_minimum(record), maximum = cell_maximum(record), s = cell_std(record);
    double q = cell_qrange(record);
    if (!(q > 0)) {
        q = maximum - minimum;
        cell_lead(context, request, cell, msg::capab::interquartile_range_variable_0);
        xpmlog(msg::capab::range_data_used_kernel);
    }
    double r = maximum - minimum;
    double t = r / 2;
    if (!(r > 0)) {
        // no spread of its own: the scale comes from the histogram's bin width, which the
        // other cells, the limits and the value's magnitude chose (one data unit would be
        // no scale at all for values of 2e-9 or 2e9)
        t = r = q = constant_cell_scale(key_block(context, request, cell), minimum);
        cell_lead(context, request, cell, msg::capab::all_nonmissing_values_variable);
        xpmlog(msg::capab::kernel_density_scale_of_data, r, r, r);
    }
    const double step = 2 * r / 256;
    const double root5 = std::pow(n, -0.2);

    MemoryPool* pool = v_global_gcb_anchor->global_pool;
    double* bins = nullptr;
    bool spread_noted = false;
    int result = 0;
    for (int i = 0; i < block->kernel_count; ++i) {
        CurveRecord& k = kernels[i];
        k.extends = 0;
        k.usable = 1;
        k.ready = 0;
        if (k.c != -2) {
            k.bandwidth = k.c * q * root5;
        } else if (cell->no_spread) {
            k.usable = 0;
            if (!spread_noted) {
                const CellLevels levels = cell_levels(request, cell);
                const MessageText variable = current_variable_name(context);
                if (levels.count == 1) xpmlog(msg::capab::variable_no_spread_c_sjpi, levels.names[0], levels.values[0], variable);
                else if (levels.count == 2)
                    xpmlog(msg::capab::variable_no_spread_c_sjpi_cannot, levels.names[0], levels.values[0], levels.names[1],
                           levels.values[1], variable);
                else xpmlog(msg::capab::variable_no_spread_c, variable);
                if (levels.count > 0) xpmlog(msg::capab::kernel_density_computed_smallest);
            }
            spread_noted = true;
            continue;
        } else {
            const double lo = minimum - t, hi = maximum + t;
            if (bins == nullptr) {
                bins = static_cast<double*>(vmalcp_handler(pool, 401 * sizeof(double), module_request | pool_bit_4 | pool_zero_fill));
                if (bins == nullptr) {
                    xmemmsg(3208);
                    result = return_code::memory_shortage;
                    break;
                }
                const double width = (hi - lo) / 400;
                for (const ValueNode* node = record->value_tree; node; node = next_node(node)) {
                    // to the nearest bin centre; a value halfway between two (data of a
                    // resolution that divides the bin width, often) goes up, whatever the
                    // rounding of its position in the data's unit, so that the bins do not
                    // depend on the unit
                    long j = std::lround(std::floor((node->key.value - lo) / width + 0.5 + 1e-9));
                    j = j < 0 ? 0 : j > 400 ? 400 : j;
                    bins[j] += value_count(node);
                }
            }
            // twice the oversmoothed normal bandwidth bounds the search
            const double h = 2 * 3 * std::pow(1 / (2 * std::sqrt(pi) * 35), 0.2) * s * root5;
            // solved to near the precision of a double, relative to the bandwidth, so that C
            // does not depend on the unit of the data
            k.bandwidth = zsjpi(bins, 401, lo, hi, h, h / 18, 21, 1e-12);
            k.c = k.bandwidth / (root5 * s);
        }
        // a bandwidth that cannot be used never reaches the density routines
        if (!(k.bandwidth > 0) || !std::isfinite(k.bandwidth)) k.usable = 0;
        // a usable kernel is set up: the axes measure it and the drawing draws it
        k.ready = k.usable;
    }
    if (bins != nullptr) vmfree_handler(pool, bins);
    if (result != 0) return result;

    bool wide = false;
    for (int i = 0; i < block->kernel_count; ++i)
        if (kernels[i].usable && kernel_reach(kernels[i]) > t) wide = true;
    block->grid_size = wide ? 512 : 256;
    block->grid_log2 = wide ? 9 : 8;
    block->grid_extension = wide ? 192 : 64;
    block->grid_lower = wide ? minimum - t - r : minimum - t;
    block->grid_upper = wide ? maximum + t + r : maximum + t;
    block->grid_step = step;
    double low = minimum, high = maximum;
    for (int i = 0; i < block->kernel_count; ++i) {
        CurveRecord& k = kernels[i];
        if (!k.usable) continue;
        const double reach = kernel_reach(k);
        if (reach > r + t) k.extends = 1;
        const double steps = std::fmin(std::ceil(reach / step), block->grid_extension - 1);
        double lower = minimum - steps * step, upper = maximum + steps * step;
        if (!is_missing(k.lower_bound) && k.lower_bound > lower) lower = k.lower_bound;
        if (!is_missing(k.upper_bound) && k.upper_bound < upper) upper = k.upper_bound;
        low = std::fmin(low, lower);
        high = std::fmax(high, upper);
    }
    block->kernel_low = low;
    block->kernel_high = high;
    return 0;
}

double unikdfy(ProcedureContext* context, ClassCell* cell, int curve_index)
{
    PlotRequest* request = context->current_request;
    CellBlock* block = request_block(context, request, cell);
    const CellBlock* key = key_block(context, request, cell);
    const VariableWorkRecord* record = cell_record(context, cell);
    if (block == nullptr || key == nullptr || record == nullptr || block->curves == nullptr || curve_index < 0 ||
        curve_index >= block->curve_count)
        return -1;
    CurveRecord& k = block->curves[curve_index];
    if (!k.usable || !(k.bandwidth > 0) || !std::isfinite(k.bandwidth) || k.kernel_type < 1 || k.kernel_type > 3) return -1;
    const double n = record->n;
    const double minimum = cell_minimum(record), maximum = cell_maximum(record);
    double q = cell_qrange(record);
    if (!(q > 0)) q = maximum - minimum;
    if (!(q > 0)) k.amise = missing_value;

    const int g = block->grid_size;
    MemoryPool* pool = v_global_gcb_anchor->global_pool;
    double* work = grid_density(context, block, record, k);
    if (work == nullptr) return -1;
    double* grid = work + 2 * static_cast<std::ptrdiff_t>(record->distinct_values > 0 ? record->distinct_values : 0);
    double* density = grid + 2 * static_cast<std::ptrdiff_t>(g);

    const KernelName name = kernel_name(k.kernel_type);
    const MessageText kernel{name.text, name.length};
    if (!is_missing(k.lower_bound) && k.lower_bound > minimum) {
        cell_message(request, cell, msg::capab::lower_kernel_density_c, kernel, k.c);
        k.lower_bound = missing_value;
    }
    if (!is_missing(k.upper_bound) && k.upper_bound < maximum) {
        cell_message(request, cell, msg::capab::upper_kernel_density_c, kernel, k.c);
        k.upper_bound = missing_value;
    }
    const auto bounded = [&] { return !is_missing(k.lower_bound) || !is_missing(k.upper_bound); };
    if (k.extends) {
        cell_message(request, cell, msg::capab::kernel_density_c_bandwidth, kernel, k.c, k.bandwidth);
        if (bounded()) {
            cell_message(request, cell, msg::capab::lower_upper_kernel_density, kernel, k.c);
            k.lower_bound = k.upper_bound = missing_value;
        }
    }
    if (bounded()) {
        if (zkermod(k.kernel_type, k.bandwidth, minimum, maximum, k.lower_bound, k.upper_bound, grid, density, g) != 0) {
            cell_message(request, cell, msg::capab::bounds_kernel_density_c, kernel, k.c);
            k.lower_bound = k.upper_bound = missing_value;
        } else {
            cell_message(request, cell, msg::capab::kernel_density_c_bandwidth_corrected, kernel, k.c, k.bandwidth);
        }
    }

    // the highest density over the histogram's span
    const double w = key->bin_width;
    const bool midpoints = request->endpoints == 0;
    const double span_low = midpoints ? key->first_bin_point - w / 2 : key->first_bin_point;
    const double span_high = midpoints ? key->last_bin_point + w / 2 : key->last_bin_point;
    int first = -1, last = -1;
    for (int i = 0; i < g; ++i)
        if (grid[i] >= span_low && grid[i] <= span_high) {
            if (first < 0) first = i;
            last = i;
        }
    double highest = first >= 0 ? zvmx(density + first, last - first + 1) : 0;
    if (!(highest > 0)) highest = 0;

    const KernelConstants& kc = kernel_constants[k.kernel_type];
    const double scale = q > 0 ? q : std::pow(n, -0.2);
    k.amise =
        (kc.square_integral / k.c + 0.236278331 * kc.second_moment * kc.second_moment * std::pow(k.c, 4)) / (scale * std::pow(n, 0.8));
    if (!bounded()) {
        // by kernel type (normal, triangular, quadratic), plain or with one or two CLASS variables
        const CellLevels levels = cell_levels(request, cell);
        const int type = k.kernel_type - 1;
        if (levels.count == 1)
            xpmlog(msg::after(msg::capab::normal_kernel_density_c_bandwidth, type), levels.names[0], levels.values[0], k.c, k.bandwidth,
                   k.amise);
        else if (levels.count == 2)
            xpmlog(msg::after(msg::capab::normal_kernel_density_c_bandwidth_amise, type), levels.names[0], levels.values[0],
                   levels.names[1], levels.values[1], k.c, k.bandwidth, k.amise);
        else xpmlog(msg::after(msg::capab::normal_kernel_density_c, type), k.c, k.bandwidth, k.amise);
    }
    vmfree_handler(pool, work);
    return highest * n * w * block->height_scale;
}

int unikdfh(ProcedureContext* context, ClassCell* cell, int curve_index, const double* xs, int count, double* heights)
{
    PlotRequest* request = context->current_request;
    const CellBlock* block = request_block(context, request, cell);
    const CellBlock* key = key_block(context, request, cell);
    const VariableWorkRecord* record = cell_record(context, cell);
    if (block == nullptr || key == nullptr || record == nullptr || block->curves == nullptr || curve_index < 0 ||
        curve_index >= block->curve_count)
        return -1;
    const CurveRecord& k = block->curves[curve_index];
    if (!k.usable || !(k.bandwidth > 0) || !std::isfinite(k.bandwidth) || k.kernel_type < 1 || k.kernel_type > 3) return -1;
    double* work = grid_density(context, block, record, k);
    if (work == nullptr) return -1;
    const int g = block->grid_size;
    double* grid = work + 2 * static_cast<std::ptrdiff_t>(record->distinct_values > 0 ? record->distinct_values : 0);
    double* density = grid + 2 * static_cast<std::ptrdiff_t>(g);
    if (!is_missing(k.lower_bound) || !is_missing(k.upper_bound))
        zkermod(k.kernel_type, k.bandwidth, block->data_minimum, block->data_maximum, k.lower_bound, k.upper_bound, grid, density, g);
    // as the curve is drawn: the grid's densities joined by straight lines, within the
    // curve's extent, on the histogram's vertical scale
    const double multiplier = block->height_scale * block->n * key->bin_width;
    for (int j = 0; j < count; ++j) {
        const double x = xs[j];
        heights[j] = NAN;
        if (!(x >= block->kernel_low && x <= block->kernel_high && x >= grid[0] && x <= grid[g - 1])) continue;
        int i = 1;
        while (i < g - 1 && grid[i] < x) ++i;
        const double t = g > 1 && grid[i] > grid[i - 1] ? (x - grid[i - 1]) / (grid[i] - grid[i - 1]) : 0;
        heights[j] = (g > 1 ? density[i - 1] + t * (density[i] - density[i - 1]) : density[0]) * multiplier;
    }
    vmfree_handler(v_global_gcb_anchor->global_pool, work);
    return 0;
}

}  // namespace qel
