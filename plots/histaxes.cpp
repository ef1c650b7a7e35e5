// Histogram axes and curve records: after the binning, the curve array of every cell, the
// horizontal axis (widened for kernel densities and made odd for the capability
// histogram), the fitted curves and the vertical axis over bars and curves.
#include <cmath>
#include <cstdint>

#include "common/connection.h"
#include "common/scales.h"
#include "graphics/graphics.h"
#include "host/machine.h"
#include "plots/plots.h"
#include "records/cells.h"
#include "records/curves.h"
#include "univariate/univariate.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr double epsilon = unit_roundoff;
constexpr int slot_vaxis_list = slot::plot::vaxis_values;
constexpr int flag_hanging = flag::plot::hanging;

// FILL flags of NORMAL, LOGNORMAL, EXPONENTIAL, WEIBULL, GAMMA, BETA, SB, SU and KERNEL.
constexpr int fill_flags[9] = {flag::plot::normal_fill,  flag::plot::lognormal_fill, flag::plot::exponential_fill,
                               flag::plot::weibull_fill, flag::plot::gamma_fill,     flag::plot::beta_fill,
                               flag::plot::sb_fill,      flag::plot::su_fill,        flag::plot::kernel_fill};

const char* const distribution_names[10] = {"Normal", "Lognormal",  "Exponential", "Weibull", "Gamma",
                                            "Beta",   "Johnson SB", "Johnson SU",  "Weibull", "Kernel"};

bool main_grouping(const ProcedureContext* context, const PlotRequest* request)
{
    return request->class_descriptor == &context->class_descriptors[0];
}

// The capability histogram of the whole data (no CLASS variables).
bool single_capability_histogram(const ProcedureContext* context, const PlotRequest* request)
{
    return context->procedure_kind == ProcedureKind::capability && main_grouping(context, request) &&
           request->class_descriptor->variable_count == 0;
}

MessageText trimmed(const ClassCell* cell)
{
    int length = cell->text_length;
    while (length > 0 && cell->text[length - 1] == ' ') --length;
    return {cell->text, length};
}

MessageText class_name(const ClassDescriptor* d, int level) { return {d->names[level].text, d->names[level].length}; }

// The first-level cell of a second-level cell (after the cell order is set).
const ClassCell* first_level_of(const ClassCell* cell) { return cell->second_level ? cell->second_level : cell; }

// Fits the cell's current curve with its family's estimator; 0 fitted.
int estimate(ProcedureContext* context, PlotRequest* request, ClassCell* cell, const CurveRecord& curve, double lo, double hi, double* peak)
{
    const int i = curve.instance;
    switch (curve.code) {
    case code_normal: return uninest(context, request, cell, lo, hi, peak);
    case code_lognormal: return unilest(context, request, cell, lo, hi, i, peak);
    case code_exponential: return unieest(context, request, cell, lo, hi, peak);
    case code_weibull: return uniwest(context, request, cell, code_weibull, lo, hi, i, peak);
    case code_gamma: return unigest(context, request, cell, lo, hi, i, peak);
    case code_beta: return unibest(context, request, cell, lo, hi, i, i, peak);
    case code_johnson_sb: return univest(context, request, cell, lo, hi, i, i, peak);
    case code_johnson_su: return uniuest(context, request, cell, lo, hi, i, i, peak);
    default: return 1;
    }
}

// The nice vertical scale over [vmin, vmax], about six intervals.
void nice_vertical_axis(ProcedureContext* context, CellBlock* key, double vmin, double vmax)
{
    NiceScale scale{};
    const int intervals = zqscale(vmin, vmax, 6, 5, context->nice, &scale, 'S', 'X');
    if (intervals > 0 && scale.step > 0) {
        key->vertical_first = scale.minimum;
        key->vertical_last = scale.maximum;
        key->vertical_step = scale.step;
        key->vertical_tick_count = intervals + 1;
        key->nice_index = scale.multiplier_index;
    } else {
        // nothing to scale (no bar above 0): one interval from 0 to 1
        key->vertical_first = 0;
        key->vertical_last = 1;
        key->vertical_step = 1;
        key->vertical_tick_count = 2;
        key->nice_index = 0;
    }
}

void vertical_axis(ProcedureContext* context, PlotRequest* request, CellBlock* key, double vmin, double vmax)
{
    const int n = request->vertical_ticks;
    const OptionSlot& list = request->statement->options[slot_vaxis_list];
    const bool from_list = list.given && list.count > 0;
    const double* v = nullptr;
    if (from_list) v = static_cast<const double*>(list.ptr);
    else if (request->graph_destination != nullptr) v = request->graph_destination->vertical.order_values;
    if (n >= 2 && v != nullptr) {
        if (v[0] > vmin || vmax > v[n - 1]) {
            if (from_list) xpmlog(msg::capability::vaxis_values_do_not, vmin, vmax, variable_name_of(context));
            else xpmlog(msg::univariate::tick_values_do_not, "VAXIS=", vmin, vmax);
            xpmlog(msg::capability::vertical_axis_histogram_chosen, variable_name_of(context));
        } else if (request->hanging || std::fabs(v[0]) <= epsilon) {
            key->vertical_first = v[0];
            key->vertical_last = v[n - 1];
            key->vertical_step = v[1] - v[0];
            key->vertical_tick_count = n;
            return;
        } else {
            if (from_list) xpmlog(msg::cells::vaxis_values_must_start);
            else xpmlog(msg::univariate::order_values_vertical_axis);
            xpmlog(msg::capability::vertical_axis_histogram_chosen, variable_name_of(context));
        }
    }
    nice_vertical_axis(context, key, vmin, vmax);
}

// The curve arrays live as long as the variable's pages: its pool goes when its plots are
// drawn, so a run of many BY groups does not keep every group's curves to the end.
MemoryPool* curve_pool(ProcedureContext* context)
{
    const int v = binning_variable(context);
    MemoryPool* variable_pool = context->variable_pools && v >= 0 && v < context->variable_count ? context->variable_pools[v] : nullptr;
    return variable_pool ? variable_pool : context->run_pool;
}

}  // namespace

// The request's curves per DistributionCode 0 to 9 (8, the two-parameter Weibull, is no
// histogram curve).
int curves_of_code(const PlotRequest* request, int code)
{
    switch (code) {
    case code_normal: return request->normal_curves;
    case code_lognormal: return request->lognormal_curves;
    case code_exponential: return request->exponential_curves;
    case code_weibull: return request->weibull_curves;
    case code_gamma: return request->gamma_curves;
    case code_beta: return request->beta_curves;
    case code_johnson_sb: return request->sb_curves;
    case code_johnson_su: return request->su_curves;
    case code_kernel: return request->kernel_curves;
    default: return 0;
    }
}

void uninoest(ProcedureContext* context, ClassCell* cell, int code)
{
    const PlotRequest* request = context->current_request;
    const char* name = code >= 0 && code < 10 ? distribution_names[code] : "";
    const ClassDescriptor* d = request ? request->class_descriptor : nullptr;
    const int levels = d && cell ? d->variable_count : 0;
    // the plain form, then the forms with one and two CLASS variables
    auto note = [&](auto plain) {
        if (levels == 1) {
            xpmlog(msg::after(plain, 1), class_name(d, 0), trimmed(cell), name);
        } else if (levels == 2) {
            xpmlog(msg::after(plain, 2), class_name(d, 0), trimmed(first_level_of(cell)), class_name(d, 1), trimmed(cell), name);
        } else {
            xpmlog(plain, name);
        }
    };
    switch (request ? request->kind : plot_histogram) {
    case plot_qq: note(msg::univariate::distribution_could_not_fitted); break;
    case plot_probability: note(msg::univariate::distribution_could_not_fitted_not_shown_probability); break;
    case plot_pp: note(msg::univariate::distribution_could_not_fitted_not_shown_p); break;
    default: note(msg::capab::distribution_could_not_fitted); break;
    }
}

int unixaxs(ProcedureContext* context, PlotRequest* request, ClassCell* cell, int* below, int* above)
{
    CellBlock* block = block_of(context, request, cell);
    CellBlock* key = key_block_of(context, request);
    if (block == nullptr || key == nullptr || !(block->n > 0)) return 0;
    unikern(context, cell);
    if (const int rc = unikdfx(context, cell); rc != 0) return rc;
    if (request->current_method == bins_given) return 0;
    // a cell whose values do not vary widens no axis: its kernel's spread is borrowed from
    // the bins, and the other cells would shrink to spikes for it
    const VariableWorkRecord* record = record_of(context, cell);
    if (record == nullptr || !(cell_maximum(record) > cell_minimum(record))) return 0;

    const double w = key->bin_width;
    if (!(w > 0) || !std::isfinite(w)) return 0;
    const double h = request->limit_kind == 0 && single_capability_histogram(context, request) ? w / 1000 : w / 2;
    const VariableWorkRecord* key_record = record_of(context, request->class_descriptor->key_cell);
    const double mean = key_record ? key_record->saved_statistics[0] : missing_value;
    const double sd = key_record ? key_record->saved_statistics[1] : missing_value;
    const double band_low = mean - request->sigma_limit * sd, band_high = mean + request->sigma_limit * sd;
    auto may_step = [&](double beyond) {
        if (request->limit_kind == 1) return static_cast<std::int64_t>(key->point_count) + *below + *above < request->bin_limit;
        if (request->limit_kind == 2) return beyond >= band_low && beyond <= band_high;
        return true;
    };
    for (double e : {block->kernel_low, block->kernel_high}) {
        if (!std::isfinite(e) || is_missing(e)) continue;
        // each end from the first or last bin at once, not by summing steps, so that the
        // bin positions keep their decimals (10.0425, not 10.042499999999942)
        while (e < key->axis_minimum - h && may_step(key->axis_minimum - 1.5 * w)) {
            const double moved = scale_point(key->first_bin_point, w, -(*below + 1.0));
            if (!(moved < key->axis_minimum)) break;
            key->axis_minimum = moved;
            ++*below;
        }
        while (e > key->axis_maximum + h && may_step(key->axis_maximum + 1.5 * w)) {
            const double moved = scale_point(key->last_bin_point, w, *above + 1.0);
            if (!(moved > key->axis_maximum)) break;
            key->axis_maximum = moved;
            ++*above;
        }
    }
    return 0;
}

void uniyaxs(ProcedureContext* context, PlotRequest* request, ClassCell* cell, double* vmin, double* vmax)
{
    CellBlock* block = block_of(context, request, cell);
    CellBlock* key = key_block_of(context, request);
    if (block == nullptr || key == nullptr || !(block->n > 0)) return;
    const double w = key->bin_width;
    const double lo = request->endpoints ? key->axis_minimum : key->axis_minimum - w / 2;
    const double hi = request->endpoints ? key->axis_maximum : key->axis_maximum + w / 2;

    // 1. code, instance and index of every curve
    int index = 0;
    for (int code = 0; code < 10; ++code)
        for (int instance = 0; instance < curves_of_code(request, code) && index < block->curve_count; ++instance, ++index) {
            CurveRecord& curve = block->curves[index];
            curve.code = static_cast<DistributionCode>(code);
            curve.instance = instance;
            curve.index = index;
        }
    for (std::int32_t& fitted : block->fitted_by_code) fitted = 0;
    block->fitted_count = 0;
    block->current_curve = 0;

    // 2. the fits
    for (int i = 0; i < block->curve_count; ++i) {
        block->current_curve = i;
        CurveRecord& curve = block->curves[i];
        for (double& p : curve.parameters) p = missing_value;
        fit_row_clear(&curve.fit);
        if (curve.code == code_kernel) {
            if (curve.ready) {
                *vmax = std::fmax(*vmax, unikdfy(context, cell, i));
                ++block->fitted_by_code[code_kernel];
                ++block->fitted_count;
            }
            continue;
        }
        if (block->no_variation) continue;
        double peak = missing_value;
        if (estimate(context, request, cell, curve, lo, hi, &peak) == 0) {
            if (!is_missing(peak)) *vmax = std::fmax(*vmax, peak);
            curve.ready = 1;
            ++block->fitted_by_code[curve.code];
            ++block->fitted_count;
        } else {
            uninoest(context, cell, curve.code);
        }
    }

    if (!request->hanging) {
        // 3. the bars
        for (int k = 0; k < block->bin_count && block->bins; ++k) *vmax = std::fmax(*vmax, block->bins[k]);
        return;
    }
    // 4. bars hanging from the first curve: how far below 0 they reach
    if (block->curve_count < 1 || !block->curves[0].ready || block->curves[0].code > code_johnson_su) return;
    block->hanging = 1;
    const CurveRecord& curve = block->curves[0];
    const DensityMember density = distribution_members[static_cast<std::size_t>(curve.code)].plt;
    double factor = 0;
    if (density == nullptr || unicnst(context, request, cell, 0, &factor) != 0) return;
    const double first_centre = key->axis_minimum + (request->endpoints ? w / 2 : 0);
    for (int k = 0; k < block->bin_count && block->bins; ++k) {
        const double x = first_centre + (block->first_bin_index + k) * w;
        *vmin = std::fmin(*vmin, density(x, factor, curve.parameters) - block->bins[k]);
    }
}

int unicmh4(ProcedureContext* context)
{
    PlotRequest* request = context->current_request;
    const ClassDescriptor* d = request->class_descriptor;
    CellBlock* key = key_block_of(context, request);

    // 1. no data at all
    if (request->total_count == 0 || key == nullptr) {
        if (main_grouping(context, request)) xpmlog(msg::capability::no_data_no_histogram, variable_name_of(context));
        else xpmlog(msg::capab::no_data_any_cell, variable_name_of(context));
        request->no_data = 1;
        return return_code::option_error;
    }
    request->no_data = 0;

    // 2. FILL shades one curve at most
    request->fill_count = 0;
    for (int flag : fill_flags)
        if (statement_flag(request->statement, flag)) ++request->fill_count;
    if (request->fill_count > 1) {
        xpmlog(msg::capability::fill_given_more_than);
        request->fill_count = 0;
    }

    // 3. no-variation cells and the curve arrays
    int failure = 0;
    for_each_cell(d, [&](ClassCell* cell) {
        CellBlock* block = block_of(context, request, cell);
        if (block == nullptr || failure) return;
        block->no_variation = values_all_equal(cell_summary(context, cell));
        if (block->no_variation && request->curve_count > request->kernel_count) {
            const MessageText name = variable_name_of(context);
            if (d->variable_count == 0) xpmlog(msg::capability::values_do_not_vary_no_distribution, name, name);
            else if (d->variable_count == 1) xpmlog(msg::capability::values_do_not_vary, class_name(d, 0), trimmed(cell), name);
            else
                xpmlog(msg::capability::values_do_not_vary_no, class_name(d, 0), trimmed(first_level_of(cell)), class_name(d, 1),
                       trimmed(cell), name);
        }
        block->curve_count = request->curve_count;
        block->kernel_count = request->kernel_count;
        block->curves = nullptr;
        block->hanging = 0;
        if (request->curve_count <= 0) return;
        const std::size_t size = sizeof(CurveRecord) * static_cast<std::size_t>(request->curve_count);
        block->curves = static_cast<CurveRecord*>(vmalcp_handler(curve_pool(context), size, module_request | pool_bit_4 | pool_zero_fill));
        if (block->curves == nullptr) {
            xmemmsg(size);
            failure = return_code::memory_shortage;
        }
    });
    if (failure) {
        raise_return_code(context, failure);  // the step ends on it
        return failure;
    }

    // 4. the horizontal axis spans the common scale
    key->axis_minimum = key->first_bin_point;
    key->axis_maximum = key->last_bin_point;

    // 5. room for the kernel densities
    if (request->kernel_count > 0) {
        int below = 0, above = 0;
        for_each_cell(d, [&](ClassCell* cell) {
            if (failure == 0) failure = unixaxs(context, request, cell, &below, &above);
        });
        if (failure) return failure;
        if (below > 0 || above > 0) {
            key->point_count += below + above;
            for_each_cell(d, [&](ClassCell* cell) {
                CellBlock* block = block_of(context, request, cell);
                if (block == nullptr) return;
                block->first_bin_index += below;
                if (block->lsl_given) block->lsl_bin += below;
                if (block->usl_given) block->usl_bin += below;
            });
        }
    }

    // 6. the capability histogram shows an odd number of points, its middle one centred
    // (given points that fell back to the automatic scale count as chosen)
    const bool chosen = request->current_method != bins_given || request->extension_warned;
    if (single_capability_histogram(context, request) && chosen && key->point_count % 2 == 0) {
        key->axis_minimum -= key->bin_width;
        key->point_count += 1;
        key->first_bin_index += 1;
        if (key->lsl_given) key->lsl_bin += 1;
        if (key->usl_given) key->usl_bin += 1;
    }
    // a single bin gets an empty one on each side: its bar then stands between others, not
    // across the whole frame, and the axis has values on both sides of its midpoint
    if (key->point_count == 1 && !request->endpoints && key->bin_width > 0 && std::isfinite(key->bin_width)) {
        key->axis_minimum -= key->bin_width;
        key->axis_maximum += key->bin_width;
        key->point_count = 3;
        for_each_cell(d, [&](ClassCell* cell) {
            CellBlock* block = block_of(context, request, cell);
            if (block == nullptr) return;
            block->first_bin_index += 1;
            if (block->lsl_given) block->lsl_bin += 1;
            if (block->usl_given) block->usl_bin += 1;
        });
    }
    // bin k of the widened scale lies at first_bin_point + k * bin_width again, as the fit
    // tables, bin percents and output rows read it
    key->first_bin_point = key->axis_minimum;
    key->last_bin_point = key->axis_maximum;

    // 7. hanging bars need exactly one curve
    request->hanging = 0;
    if (statement_flag(request->statement, flag_hanging)) {
        if (request->curve_count == 1) request->hanging = 1;
        else xpmlog(msg::either(request->curve_count == 0, msg::capab::hanging_needs_fitted_curve, msg::capab::hanging_needs_exactly_one));
    }

    // 8. the vertical extent of bars and curves
    double vmin = 0, vmax = 0;
    for_each_cell(d, [&](ClassCell* cell) { uniyaxs(context, request, cell, &vmin, &vmax); });

    // 9. the vertical axis
    key->data_top = vmax;
    vertical_axis(context, request, key, vmin, vmax);
    return 0;
}

}  // namespace qel
