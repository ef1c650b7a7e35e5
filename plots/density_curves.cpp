// The points of the density curves of a histogram: one fitted family's curve (unigden)
// and one kernel density curve (unikdf), on the histogram's vertical scale. The points are
// in data units; the device drawing maps them through the panel's transform.
#include <cmath>
#include <cstring>

#include "host/machine.h"
#include "numeric/kernel_density.h"
#include "numeric/support.h"
#include "plots/plots.h"
#include "records/cells.h"
#include "records/curves.h"
#include "records/outvars.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

constexpr double epsilon = unit_roundoff;

// Whether an end of the curve's range is the support's end `end`, up to the rounding of
// the values' size: the range comes from the axis, the end from the parameters.
bool at_end(double x, double end, double scale) { return std::fabs(x - end) <= 4 * epsilon * (std::fabs(end) + scale); }

// Where the line through (x0, y0) and (x1, y1) reaches height y.
double crossing(double x0, double y0, double x1, double y1, double y)
{
    if (y1 == y0) return x1;
    return x0 + (y - y0) * (x1 - x0) / (y1 - y0);
}

// Blank-padded copy of a text into a field.
void put_text(char* field, int width, const char* text, int length)
{
    if (field == nullptr || width <= 0) return;
    std::memset(field, ' ', static_cast<std::size_t>(width));
    if (text != nullptr && length > 0) std::memcpy(field, text, static_cast<std::size_t>(length < width ? length : width));
}

// The OUTKERNEL= fields that one kernel curve's observations share: the variable's name,
// the kernel's name, c and the cell's CLASS values (with two CLASS variables the
// first-level cell's value for the first).
void kernel_row_fields(ProcedureContext* context, const PlotRequest* request, const ClassCell* cell, const CurveRecord* kernel)
{
    const MessageText name = variable_name_of(context);
    put_text(context->row_variable_name, context->row_variable_width, name.text, name.length);
    char text[64];
    std::memset(text, ' ', sizeof text);
    const int type = kernel->kernel_type >= 1 && kernel->kernel_type <= 3 ? kernel->kernel_type : 1;
    int length = xpmstr(text, static_cast<int>(sizeof text), msg::after(msg::capab::normal_kernel_type, type - 1));
    length = length < 0 ? 0 : length > static_cast<int>(sizeof text) ? static_cast<int>(sizeof text) : length;
    put_text(context->row_kernel_type, static_cast<int>(sizeof context->row_kernel_type), text, length);
    context->row_kernel_c = kernel->c;
    const ClassDescriptor* d = request->class_descriptor;
    const int count = d ? (d->variable_count > 2 ? 2 : d->variable_count) : 0;
    const ClassCell* cells[2] = {count == 2 && cell->second_level ? cell->second_level : cell, cell};
    for (int k = 0; k < count; ++k) {
        const ClassCell* c = cells[k];
        if (d->types[k] == 2) put_text(context->class_value_buffers[k], context->class_value_widths[k], c->text, c->text_length);
        else context->class_value_numbers[k] = c->value;
    }
}

}  // namespace

int unigden(ProcedureContext* context, ClassCell* cell, double points[], double low, double high, int* count, int curve_index)
{
    const int capacity = *count;
    *count = 0;
    PlotRequest* request = context->current_request;
    CellBlock* block = request ? block_of(context, request, cell) : nullptr;
    CellBlock* key = request ? key_block_of(context, request) : nullptr;
    if (block == nullptr || key == nullptr || block->curves == nullptr || curve_index < 0 || curve_index >= block->curve_count) return 0;
    const CurveRecord& curve = block->curves[curve_index];
    if (curve.code < code_normal || curve.code > code_johnson_su) return 0;
    const DensityMember member = distribution_members[static_cast<std::size_t>(curve.code)].plt;
    double factor = 0;
    if (member == nullptr || unicnst(context, request, cell, curve_index, &factor) != 0) return 0;
    const double* p = curve.parameters;
    const double theta = p[0], sigma = p[1];
    auto density = [&](double x) { return member(x, factor, p); };

    // the first density, just inside a singular end of the support
    double F = 0;
    switch (curve.code) {
    case code_exponential: F = low == theta && !is_missing(curve.peak) ? curve.peak : density(low); break;
    case code_weibull:
    case code_gamma:
        if (low == theta && low == curve.mode && is_missing(curve.peak)) low = inside_support(low, sigma, 1);
        F = density(low);
        break;
    case code_beta:
    case code_johnson_sb:
        // a start just inside a singular end of the support
        if (at_end(low, theta, sigma)) low = inside_support(theta, sigma, 1);
        if (at_end(high, theta + sigma, sigma)) high = inside_support(theta + sigma, sigma, -1);
        F = density(low);
        break;
    default: F = density(low); break;
    }

    // the cap: the top of the vertical axis (raised to the first density with statistical
    // graphics, which draw the whole curve)
    double cap = key->vertical_last;
    int result = 0;
    if (context->statistical_graphics && F > cap) {
        cap = F;
        result = 1;
    }

    const bool peak_point = !is_missing(curve.mode) && !is_missing(curve.peak) && low < curve.mode && curve.mode < high;
    const int extra = peak_point ? 1 : 0;
    if (capacity <= 1 + extra || !(high > low)) {
        if (capacity >= 1) {
            points[0] = low;
            points[1] = F;
            *count = 1;
        }
        return result;
    }
    const int steps = capacity - 1 - extra;  // intervals between the sampled points
    const double step = (high - low) / steps;
    int written = 0;
    auto put = [&](double x, double y) {
        points[2 * written] = x;
        points[2 * written + 1] = y;
        ++written;
    };

    // above the cap at the start: begin where the curve comes down through it
    int j = 0;
    double last_x = low, last_y = F;
    if (F > cap) {
        double x_prev = low, y_prev = F;
        for (j = 1; j < steps; ++j) {
            const double x = low + j * step;
            const double y = density(x);
            if (y <= cap) {
                put(crossing(x_prev, y_prev, x, y, cap), cap);
                break;
            }
            x_prev = x;
            y_prev = y;
        }
        if (j >= steps) {
            *count = 0;  // the whole curve lies above the axis
            return result;
        }
    }
    bool above = false;
    bool peak_done = !peak_point;
    double over_x = 0, over_y = 0;
    for (; j < steps && written < capacity - 1; ++j) {
        const double x = low + j * step;
        if (!peak_done && curve.mode < x) {
            peak_done = true;
            if (curve.peak > cap) {
                above = true;
                over_x = curve.mode;
                over_y = curve.peak;
                break;
            }
            put(curve.mode, curve.peak);
            last_x = curve.mode;
            last_y = curve.peak;
            if (written >= capacity - 1) break;
        }
        const double y = j == 0 ? F : density(x);
        if (y > cap) {
            above = true;
            over_x = x;
            over_y = y;
            break;
        }
        put(x, y);
        last_x = x;
        last_y = y;
    }

    // the last point: at high, or where the curve leaves through the cap
    if (above) {
        if (written > 0 && std::fabs(over_y - last_y) > epsilon) put(crossing(last_x, last_y, over_x, over_y, cap), cap);
    } else if (written < capacity) {
        const double y = density(high);
        if (y <= cap) put(high, y);
        else if (written > 0) put(crossing(last_x, last_y, high, y, cap), cap);
    }
    *count = written;
    return result;
}

int unikdf(ProcedureContext* context, ClassCell* cell, double work[], double points[], double low, double high, int* count,
           CurveRecord* kernel)
{
    *count = 0;
    PlotRequest* request = context->current_request;
    CellBlock* block = request ? block_of(context, request, cell) : nullptr;
    CellBlock* key = request ? key_block_of(context, request) : nullptr;
    const VariableWorkRecord* record = record_of(context, cell);
    if (block == nullptr || key == nullptr || record == nullptr || kernel == nullptr) return -1;
    const int G = block->grid_size;
    const int n = record->distinct_values;
    if (G <= 0) return -1;
    const double lo = std::fmax(low, block->kernel_low);
    const double hi = std::fmin(high, block->kernel_high);
    const double multiplier = block->height_scale * block->n * key->bin_width;

    double* values = work;
    double* frequencies = work + n;
    double* grid = work + 2 * static_cast<std::ptrdiff_t>(n);
    double* densities = grid + G;
    double* transform = densities + G;
    // the estimate on the cell's kernel grid (from the kernel set-up), which reaches past
    // the curve's ends so that they can be interpolated; without one, on [lo, hi]
    const bool own_grid = block->grid_upper > block->grid_lower;
    const double grid_low = own_grid ? block->grid_lower : lo;
    const double grid_high = own_grid ? block->grid_upper : hi;
    if (zkerset(values, nullptr, frequencies, n, grid_low, grid_high, grid, transform, G) != 0) return -1;
    if (zkerfit(kernel->kernel_type, 0, kernel->bandwidth, grid_low, grid_high, transform, densities, G) != 0) return -1;
    if (!is_missing(kernel->lower_bound) || !is_missing(kernel->upper_bound))
        zkermod(kernel->kernel_type, kernel->bandwidth, block->data_minimum, block->data_maximum, kernel->lower_bound, kernel->upper_bound,
                grid, densities, G);

    // with an OUTKERNEL= data set each point is also an observation, its density beside
    // its height
    ValuePutter* writer =
        request->outkernel_writer != nullptr && request->outkernel_writer->data_set != nullptr ? request->outkernel_writer : nullptr;
    if (writer != nullptr) kernel_row_fields(context, request, cell, kernel);
    int written = 0;
    auto put = [&](double x, double y) {
        if (points) {
            points[2 * written] = x;
            points[2 * written + 1] = y;
        }
        ++written;
        if (writer != nullptr) {
            context->row_value = x;
            context->row_scaled_density = y;
            context->row_density = multiplier != 0 ? y / multiplier : missing_value;
            write_observation(writer);
        }
    };
    auto between = [&](int k, double x) {
        const double t = (x - grid[k - 1]) / (grid[k] - grid[k - 1]);
        return (densities[k - 1] + t * (densities[k] - densities[k - 1])) * multiplier;
    };
    // An end within rounding of a grid point is that grid point: the ends come from the
    // axis (first midpoint - half a bin) and the grid from its own steps, and writing both
    // would give two points a few units in the last place apart (of the values' size: far
    // from zero that is more than a fraction of the grid's step).
    const double rounding = 64 * epsilon * std::fmax(std::fabs(grid_low), std::fabs(grid_high));
    const double near = G > 1 ? std::fmax((grid[G - 1] - grid[0]) / (G - 1) * 1e-9, rounding) : 0;
    int i = 0;
    while (i < G && grid[i] < lo - near) ++i;
    if (i > 0 && i < G && grid[i] - lo > near) put(lo, between(i, lo));
    for (; written < 512 && i < G && grid[i] <= hi + near; ++i) put(grid[i], densities[i] * multiplier);
    if (written >= 1 && i > 0 && i < G && hi - grid[i - 1] > near) put(hi, between(i, hi));
    *count = written;
    return 0;
}

}  // namespace qel
