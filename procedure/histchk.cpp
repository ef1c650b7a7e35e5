// The HISTOGRAM checks: fitted curves, bin options, distribution and kernel parameters,
// the VAXIS= tick list, and the variables of the OUTHISTOGRAM= and OUTKERNEL= data sets.
#include <cmath>
#include <cstring>
#include <string>

#include "common/connection.h"
#include "common/textnum.h"
#include "graphics/graphics.h"
#include "records/curveopts.h"
#include "records/outvars.h"
#include "records/plotchecks.h"
#include "records/plotparams.h"
#include "records/plots.h"
#include "capability_slots.h"

namespace qel {

namespace {

// Local names for the option slots of the plot statement. The values come from capability_slots.h,
// so they follow any renumbering there.
enum HistogramSlot {
    hs_variables = slot::plot::variables,
    hs_outhistogram = slot::plot::outhistogram,
    hs_midpoints = slot::plot::midpoints,
    hs_maxsigmas = slot::plot::maxsigmas,
    hs_vaxis_list = slot::plot::vaxis_values,
    hs_cframe = slot::plot::cframe,
    hs_kernel_k = slot::plot::kernel_type,
    hs_kernel_c = slot::plot::kernel_c,
    hs_maxnbin = slot::plot::maxnbin,
    hs_nmidpoints = slot::plot::nmidpoints,
    hs_nendpoints = slot::plot::nendpoints,
    hs_endpoints = slot::plot::endpoints,
    hs_bmplot = slot::plot::bmplot,
    hs_outkernel = slot::plot::outkernel,
};
enum HistogramFlag {
    hf_nobars = flag::plot::nobars,
    hf_notabcontents = flag::plot::notabcontents,
    hf_rtinclude = flag::plot::rtinclude,
    hf_hanging = flag::plot::hanging,
    hf_kernel = flag::plot::kernel,
    hf_kernel_fill = flag::plot::kernel_fill,
    hf_kernel_noprint = flag::plot::kernel_noprint
};
enum ProcFlag { proc_lineprinter = flag::proc::lineprinter };

// A fitted distribution of HISTOGRAM: its flag, NOPRINT and FILL flags, its curve code,
// and its FILL note.
struct Distribution {
    // flag is the statement flag that requests the distribution and also the key by which
    // fill_note finds the entry. curves is a pointer to member: it names the count in PlotRequest,
    // so one loop can fill and read all eight counts.
    int flag, noprint, fill;
    int code;
    MessageNumber<431> fill_note;
    std::int32_t PlotRequest::*curves;
};
const Distribution distributions[] = {
    {flag::plot::normal, flag::plot::normal_noprint, flag::plot::normal_fill, code_normal, msg::capab::fill_applies_first_normal,
     &PlotRequest::normal_curves},
    {flag::plot::lognormal, flag::plot::lognormal_noprint, flag::plot::lognormal_fill, code_lognormal,
     msg::capab::fill_applies_first_lognormal, &PlotRequest::lognormal_curves},
    {flag::plot::weibull, flag::plot::weibull_noprint, flag::plot::weibull_fill, code_weibull, msg::capab::fill_applies_first_weibull,
     &PlotRequest::weibull_curves},
    {flag::plot::exponential, flag::plot::exponential_noprint, flag::plot::exponential_fill, code_exponential,
     msg::capab::fill_applies_first_exponential, &PlotRequest::exponential_curves},
    {flag::plot::gamma, flag::plot::gamma_noprint, flag::plot::gamma_fill, code_gamma, msg::capab::fill_applies_first_gamma,
     &PlotRequest::gamma_curves},
    {flag::plot::beta, flag::plot::beta_noprint, flag::plot::beta_fill, code_beta, msg::capab::fill_applies_first_beta,
     &PlotRequest::beta_curves},
    {flag::plot::sb, flag::plot::sb_noprint, flag::plot::sb_fill, code_johnson_sb, msg::capab::fill_applies_first_johnson,
     &PlotRequest::sb_curves},
    {flag::plot::su, flag::plot::su_noprint, flag::plot::su_fill, code_johnson_su, msg::capab::fill_applies_first_johnson_su,
     &PlotRequest::su_curves},
};

// A NaN gives false here, so a missing parameter is treated like one that is not positive.
bool positive(double x) { return x > 0; }

// The parameters of the requested distributions, in the order NORMAL, LOGNORMAL,
// EXPONENTIAL, WEIBULL, GAMMA, BETA, SB, SU.
bool distribution_parameters(const ProcedureContext* context, const PlotRequest* request)
{
    // Checks stop at the first failure, so at most one parameter error is reported per request.
    // The curve counts in the request must be filled already, as fill_note reads them; unihchk
    // does that in its second step.
    const StatementNode* s = request->statement;
    // FILL shades only one curve of a distribution
    auto fill_note = [&](int flag) {
        // The note needs all three: device graphics, the FILL flag and at least two curves of that
        // distribution. It is a note and does not fail the request. A flag that matches no table
        // entry writes nothing.
        for (const Distribution& d : distributions)
            if (d.flag == flag && context->device_graphics && statement_flag(s, d.fill) && request->*d.curves >= 2) xpmlog(d.fill_note);
    };
    // a fitting control is checked as each distribution option gave it, since the
    // statement's record keeps only the last
    auto every_record = [&](int slot, auto ok) {
        // Looks at the statement's record and then at each distribution option's own record; a
        // record without the option passes. If one WEIBULL option gives CDELTA=0 and a later one
        // CDELTA=0.01, the statement holds the valid 0.01, and it is the walk along curve_options
        // that finds the 0.
        if (given(s, slot) && !ok(number(s, slot))) return false;
        for (const StatementNode* o = s->curve_options; o != nullptr; o = o->next)
            if (given(o, slot) && !ok(number(o, slot))) return false;
        return true;
    };
    auto not_below = [&](int slot, double limit, auto message) {
        return check_or_log(every_record(slot, [limit](double x) { return x >= limit; }), message);
    };
    // Strictly greater than zero, unlike not_below, which accepts its limit.
    auto above = [&](int slot, auto message) { return check_or_log(every_record(slot, [](double x) { return x > 0; }), message); };
    // Parameters of a distribution that was not requested are not looked at.
    if (statement_flag(s, flag::plot::normal)) {
        if (!check_or_log(parameter_ok(s, slot::plot::normal_sigma, slot::plot::normal_sigma_codes, positive),
                          msg::capability::normal_sigma_parameter_must))
            return false;
        fill_note(3);
    }
    if (statement_flag(s, flag::plot::lognormal)) {
        if (!check_or_log(parameter_ok(s, slot::plot::lognormal_shape, slot::plot::lognormal_shape_codes, positive),
                          msg::capability::lognormal_shape_parameter_sigma))
            return false;
        fill_note(4);
    }
    if (statement_flag(s, flag::plot::exponential)) {
        if (!check_or_log(parameter_ok(s, slot::plot::exponential_scale, slot::plot::exponential_scale_codes, positive),
                          msg::capability::exponential_scale_parameter_sigma))
            return false;
        fill_note(6);
    }
    if (statement_flag(s, flag::plot::weibull)) {
        if (!check_or_log(parameter_ok(s, slot::plot::weibull_scale, slot::plot::weibull_scale_codes, positive),
                          msg::capability::weibull_scale_parameter_sigma))
            return false;
        if (!check_or_log(parameter_ok(s, slot::plot::weibull_shape, slot::plot::weibull_shape_codes, positive),
                          msg::capability::weibull_shape_parameter_c))
            return false;
        // A starting value of 0 is allowed, whereas the step size below must be positive.
        if (!not_below(slot::plot::weibull_cinitial, 0, msg::capability::cinitial_must_not_negative)) return false;
        // The limit is the smallest normalized double, so this inclusive test acts as greater than
        // zero: 0 and negative steps are refused. The gamma step below uses the same limit.
        if (!not_below(slot::plot::weibull_cdelta, 2.2250738585072014E-308, msg::capability::cdelta_must_greater_than)) return false;
        fill_note(5);
    }
    if (statement_flag(s, flag::plot::gamma)) {
        if (!check_or_log(parameter_ok(s, slot::plot::gamma_scale, slot::plot::gamma_scale_codes, positive),
                          msg::capability::gamma_scale_parameter_sigma))
            return false;
        if (!check_or_log(parameter_ok(s, slot::plot::gamma_shape, slot::plot::gamma_shape_codes, positive),
                          msg::capability::gamma_shape_parameter_alpha))
            return false;
        if (!not_below(slot::plot::gamma_alphainitial, 0, msg::capability::alphainitial_must_not_negative)) return false;
        if (!not_below(slot::plot::gamma_alphadelta, 2.2250738585072014E-308, msg::capability::alphadelta_must_greater_than)) return false;
        fill_note(23);
    }
    if (statement_flag(s, flag::plot::beta)) {
        if (!check_or_log(parameter_ok(s, slot::plot::beta_scale, slot::plot::beta_scale_codes, positive),
                          msg::capability::beta_scale_parameter_sigma))
            return false;
        // The two beta shape messages take the limit 0.0 as an argument to be inserted in their
        // text.
        if (!check_or_log(parameter_ok(s, slot::plot::beta_alpha, slot::plot::beta_alpha_codes, positive),
                          msg::capability::beta_shape_parameter_alpha_must, 0.0))
            return false;
        if (!check_or_log(parameter_ok(s, slot::plot::beta_beta, slot::plot::beta_beta_codes, positive),
                          msg::capability::beta_shape_parameter_beta_must, 0.0))
            return false;
        fill_note(40);
    }
    // SB and SU go through the same checks and differ in slots and in the message for sigma, so
    // one record for each drives a shared loop. The messages for delta, tolerance and interval are
    // common to both.
    struct Johnson {
        int flag, sigma, sigma_codes;
        MessageNumber<308> sigma_message;
        int delta, delta_codes, tolerance, interval;
    };
    for (const Johnson& j :
         {Johnson{flag::plot::sb, slot::plot::sb_scale, slot::plot::sb_scale_codes, msg::capability::johnson_sb_scale_parameter,
                  slot::plot::sb_delta, slot::plot::sb_delta_codes, slot::plot::sb_fittolerance, slot::plot::sb_fitinterval},
          Johnson{flag::plot::su, slot::plot::su_scale, slot::plot::su_scale_codes, msg::capability::johnson_su_scale_parameter,
                  slot::plot::su_delta, slot::plot::su_delta_codes, slot::plot::su_fittolerance, slot::plot::su_fitinterval}}) {
        // Only a requested member is checked, in the order sigma, delta, FITTOLERANCE=,
        // FITINTERVAL=. The last two are tested in each option's record through above.
        if (!statement_flag(s, j.flag)) continue;
        if (!check_or_log(parameter_ok(s, j.sigma, j.sigma_codes, positive), j.sigma_message)) return false;
        if (!check_or_log(parameter_ok(s, j.delta, j.delta_codes, positive), msg::capability::johnson_shape_parameter_delta)) return false;
        if (!above(j.tolerance, msg::capability::fittolerance_must_greater_than)) return false;
        if (!above(j.interval, msg::capability::fitinterval_must_greater_than)) return false;
        fill_note(j.flag);
    }
    return true;
}

// KERNEL: C=MISE is held as -1 and C=SJPI as -2 among the bandwidths.
bool kernel_parameters(const ProcedureContext* context, const PlotRequest* request)
{
    const StatementNode* s = request->statement;
    // Without the KERNEL flag there is nothing to check, even if OUTKERNEL= has made unihchk count
    // kernel curves.
    if (!statement_flag(s, hf_kernel)) return true;
    if (statement_flag(s, hf_hanging)) {
        xpmlog(msg::capab::hanging_with_kernel_density);
        return false;
    }
    // Several curves may ask for MISE, but its note is written once per request.
    bool mise_noted = false;
    // each KERNEL(...) as written holds its own C= list (the statement's record the last)
    for (int curve = 0; curve < request->kernel_curves; ++curve) {
        // curve_options turns the running curve number into the KERNEL option it came from and a
        // position in that option's C= list. A position at or beyond the end of the list means
        // that the curve has no C= value of its own, and there is nothing to test.
        const CurveOptions o = curve_options(s, code_kernel, curve);
        const int count = list_count(o.options, hs_kernel_c);
        if (o.position >= count) continue;
        const double c = numbers(o.options, hs_kernel_c)[o.position];
        // Of the values that are not positive, just the two keyword codes pass: -1 with a note and
        // -2 silently. 0, -3 or a NaN fail the request; the test is written as a negated
        // comparison so that a NaN is caught.
        if (c == -1) {
            if (!mise_noted) xpmlog(msg::capab::c_mise_chooses_bandwidth);
            mise_noted = true;
        } else if (c != -2 && !(c > 0)) {
            xpmlog(msg::capab::kernel_density_bandwidth_parameter);
            return false;
        }
    }
    if (context->device_graphics && statement_flag(s, hf_kernel_fill) && request->kernel_curves >= 2)
        xpmlog(msg::capab::fill_applies_first_kernel);
    return true;
}

// The VAXIS= tick values: at least two, increasing, evenly spaced.
void vertical_ticks(const PlotRequest* request, std::int32_t* kept)
{
    // kept receives the number of usable tick values, and 0 stands for default ticks. A bad list
    // is reported but does not fail the request, so unihchk carries on after it.
    const StatementNode* s = request->statement;
    *kept = 0;
    const int n = list_count(s, hs_vaxis_list);
    if (n == 0) {
        // Without VAXIS= the count of the ORDER= values of the vertical axis is used, if the
        // request has a graph destination.
        if (request->graph_destination != nullptr) *kept = request->graph_destination->vertical.order_count;
        return;
    }
    const double* v = numbers(s, hs_vaxis_list);
    if (n < 2) {
        xpmlog(msg::capab::vaxis_needs_least_two);
        return;
    }
    // The comparison is negated so that a NaN in the list fails as well as an equal or smaller
    // value.
    for (int k = 1; k < n; ++k)
        if (!(v[k] > v[k - 1])) {
            xpmlog(msg::capab::vaxis_tick_values_must);
            return;
        }
    constexpr double epsilon = 1.110223024625157E-16;
    // The allowance scales with the size of the values, to absorb rounding in ticks such as 0.1,
    // 0.2, 0.3. The list is increasing by now, so its largest magnitude is at one of the ends. For
    // ticks from 0 to 100 the tolerance is about 1.1E-11.
    const double tolerance = fmax(epsilon, 1000 * epsilon * fmax(std::fabs(v[0]), std::fabs(v[n - 1])));
    const double first_gap = v[1] - v[0];
    // Each gap is compared with the first one, not with its neighbour, so small differences cannot
    // add up along the list. For 0, 10, 20, 31 the last gap is 11 against 10 and the list is
    // refused. Two values have one gap and pass without a comparison.
    for (int k = 2; k < n; ++k)
        if (std::fabs((v[k] - v[k - 1]) - first_gap) > tolerance) {
            xpmlog(msg::capab::vaxis_tick_values_must_evenly);
            xpmlog(msg::ticks::default_tick_values_used);
            return;
        }
    *kept = n;
}

// ---- output data set layouts ----

struct OwnVariable {
    const char* name;
    MessageNumber<431> label;
    int type;  // 1 numeric, 2 character
    int length;
    // The writer is given this address and not a value. The storage must therefore stay in place
    // for as long as the writer is used, which is why the layouts point to fields and pool storage
    // of the context.
    void* buffer;
};

// Makes the writer of one output data set: BY variables, CLASS variables, then the
// module's own. Gives 0, or 1 after a message when the BY definitions cannot be copied
// (nothing is left half-defined: the data set's words are cleared by the caller).
int define_output(ProcedureContext* context, const PlotRequest* request, DataSet* data_set, ValuePutter** writer, const OwnVariable* own,
                  int own_count, MessageNumber<189> type_message, MessageNumber<189> label_message)
{
    const ClassDescriptor* d = request->class_descriptor;
    const int class_count = d ? d->variable_count : 0;
    *writer = nullptr;
    // The writer is created for the full number of variables: with 2 BY variables, 1 CLASS
    // variable and 6 of its own, that is 9. A null writer is treated as a failure even if the
    // result was 0.
    if (xvputi(data_set, context->by_count + class_count + own_count, 32, writer) != 0 || *writer == nullptr) {
        xpmlog(msg::host::variables_outhistogram_or_outkernel, "OUT");
        return 1;
    }
    if (context->by_count > 0) {
        // BY variables are copied by number straight from the input, so they need no buffers here.
        if (int rc = xvputcv(*writer, context->input, context->by_numbers, context->by_count, 0); rc != 0) {
            xprrlog(0, rc);
            xpmlog(msg::host::variables_outhistogram_or_outkernel, "BY");
            return 1;
        }
    }
    for (int k = 0; k < class_count; ++k) {
        VariableInfo* input = nullptr;
        // A CLASS variable that cannot be looked up is left out of the data set and does not fail
        // the request.
        if (xvname(context->input, d->variable_numbers[k], &input) != 0 || input == nullptr) continue;
        // The input's description is copied, so the output variable takes over its attributes,
        // while the reset of the number leaves the input's own record alone.
        VariableInfo info = *input;
        info.number = 0;
        // Character values come from the buffers that output_layouts allocates, so those must
        // exist before this call. Numeric values come from 8-byte numbers held in the context.
        if (input->type == 2) xvputd(*writer, &info, 0, context->class_value_buffers[k], input->length, 0, 0);
        else xvputd(*writer, &info, 0, &context->class_value_numbers[k], 8, 0, 0);
    }
    for (int k = 0; k < own_count; ++k)
        define_own_variable(*writer, own[k].name, static_cast<int>(std::strlen(own[k].name)), label_text(own[k].label), own[k].type,
                            own[k].length, own[k].buffer);
    describe_data_set(data_set, label_text(type_message), label_text(label_message));
    // Called last, after all variables have been defined and the data set has been described.
    xvpute(*writer);
    return 0;
}

int output_layouts(ProcedureContext* context, PlotRequest* request)
{
    // Gives 0, 1 after a reported definition failure, or the memory shortage code. unimchk must
    // have run first, because the name of the bin variable depends on request->endpoints.
    const StatementNode* s = request->statement;
    const bool outhistogram = given(s, hs_outhistogram);
    const bool outkernel = given(s, hs_outkernel);
    if (!outhistogram && !outkernel) return 0;

    // the _VAR_ buffer and the CLASS value buffers
    const int width = uninlen(context, s, hs_variables);
    if (context->row_variable_name == nullptr || context->row_variable_width < width) {
        // The width is at least 8, the minimum uninlen returns, so the request for storage is
        // never for zero bytes.
        context->row_variable_name =
            static_cast<char*>(vmalcp_handler(context->run_pool, static_cast<std::size_t>(width), module_request | pool_zero_fill));
        if (context->row_variable_name == nullptr) {
            xmemmsg(static_cast<std::size_t>(width));
            return return_code::memory_shortage;
        }
        context->row_variable_width = width;
    }
    const ClassDescriptor* d = request->class_descriptor;
    for (int k = 0; d && k < d->variable_count; ++k) {
        // Type 2 is character. Numeric CLASS values need no allocation, as they are kept in
        // class_value_numbers.
        if (d->types[k] != 2 || context->class_value_buffers[k] != nullptr) continue;
        // At least one byte is requested, so a recorded length of 0 does not turn into an empty
        // allocation.
        const int bytes = max(d->lengths[k], 1);
        context->class_value_buffers[k] =
            static_cast<char*>(vmalcp_handler(context->run_pool, static_cast<std::size_t>(bytes), module_request));
        if (context->class_value_buffers[k] == nullptr) {
            xmemmsg(static_cast<std::size_t>(bytes));
            return return_code::memory_shortage;
        }
        context->class_value_widths[k] = bytes;
    }

    if (outhistogram) {
        request->outhistogram = static_cast<DataSet*>(s->options[hs_outhistogram].handle);
        const char* point = "_MIDPT_";
        MessageNumber<431> point_label = msg::capab::midpoint_bin;
        // Bins described by end points are identified by one end: the right one with RTINCLUDE,
        // otherwise the left one. Bins described by midpoints keep the name and label set above.
        if (request->endpoints) {
            point = request->right_end_included ? "_MAXPT_" : "_MINPT_";
            point_label = msg::either(request->right_end_included, msg::capab::right_end_bin, msg::capab::left_end_bin);
        }
        const OwnVariable own[] = {
            {"_VAR_", msg::capab::analysis_variable, 2, context->row_variable_width, context->row_variable_name},
            {point, point_label, 1, 8, &context->row_point},
            {"_OBSPCT_", msg::capab::percent_observations, 1, 8, &context->row_observed_percent},
            {"_COUNT_", msg::capab::number_observations_917, 1, 8, &context->row_count},
            {"_CURVE_", msg::capab::fitted_curve_64, 2, 16, context->row_curve},
            {"_EXPPCT_", msg::capab::estimated_percent_observations, 1, 8, &context->row_expected_percent},
        };
        // The curve variables stand last in the table so that they can be left off by passing a
        // count of 4 instead of 6. Kernel curves do not count here: with 2 normal curves and 1
        // kernel curve, 3 - 1 = 2, so all six are defined; with the kernel curve alone, four are.
        const int parametric = request->curve_count - request->kernel_count;
        if (define_output(context, request, request->outhistogram, &request->outhistogram_writer, own, parametric > 0 ? 6 : 4,
                          msg::univariate::histogram_data_set_type, msg::univariate::histogram_bins) != 0) {
            // After a failure the request must not look as if it had an output data set, so both
            // words are cleared.
            request->outhistogram = nullptr;
            request->outhistogram_writer = nullptr;
            return 1;
        }
    }
    if (outkernel) {
        request->outkernel = static_cast<DataSet*>(s->options[hs_outkernel].handle);
        static const char* const scale_names[] = {"_PERCENT_", "_COUNT_", "_PROPORTION_"};
        // A scale outside 0 to 2 is treated as 0, which keeps the index inside scale_names. The
        // same index selects the label, so names and messages must stay in the same order: scale 1
        // gives _COUNT_ and the message following density_percent.
        const int scale = request->vertical_scale >= 0 && request->vertical_scale <= 2 ? request->vertical_scale : 0;
        const OwnVariable own[] = {
            {"_VAR_", msg::capab::analysis_variable, 2, context->row_variable_width, context->row_variable_name},
            {"_TYPE_", msg::capab::kernel_type, 2, 16, context->row_kernel_type},
            {"_C_", msg::capab::standardized_bandwidth_c, 1, 8, &context->row_kernel_c},
            {"_VALUE_", msg::capab::value_variable, 1, 8, &context->row_value},
            {scale_names[scale], msg::after(msg::capab::density_percent, scale), 1, 8, &context->row_scaled_density},
            {"_DENSITY_", msg::capab::density, 1, 8, &context->row_density},
        };
        if (define_output(context, request, request->outkernel, &request->outkernel_writer, own, 6, msg::univariate::kernel_data_set_type,
                          msg::univariate::kernel_density_estimates) != 0) {
            // This clears the kernel data set alone; an OUTHISTOGRAM= writer defined above stays
            // in the request.
            request->outkernel = nullptr;
            request->outkernel_writer = nullptr;
            return 1;
        }
    }
    return 0;
}

bool order_values_given(const PlotRequest* request)
{
    return request->graph_destination != nullptr && request->graph_destination->horizontal.order_count > 0;
}

void drop_order_values(PlotRequest* request)
{
    // Needs a graph destination, which the callers ensure by testing order_values_given first.
    // With the count at 0 that test gives false from now on.
    request->graph_destination->horizontal.order_count = 0;
    request->graph_destination->horizontal.order_values = nullptr;
}

}  // namespace

// Gives the width needed for the names of the variables in the slot's list: the longest listed
// name, or the longest name of the step when there is no list, and at least 8. Names of 5 and 12
// characters give 12; a single name of 5 gives 8. A variable that cannot be looked up is passed
// over.
int uninlen(ProcedureContext* context, const StatementNode* statement, int slot)
{
    const int n = list_count(statement, slot);
    int longest = 0;
    if (n == 0) {
        longest = context->longest_name;
    } else {
        for (int k = 0; k < n; ++k) {
            VariableInfo* info = nullptr;
            if (xvname(context->input, variables(statement, slot)[k], &info) == 0 && info) longest = max(longest, info->name_length);
        }
    }
    return max(longest, 8);
}

// Settles which of the four bin options and the ORDER= values determine the bins, and stores one
// method for all variables: 0 for explicit points, 1 by default, 2 for a number of bins, or the
// code of a keyword. End points win over midpoints, and either of them over a count. Gives 1 for
// an unusable list. request->bin_method must already be allocated.
int unimchk(ProcedureContext* context, PlotRequest* request)
{
    const StatementNode* s = request->statement;
    bool m_given = given(s, hs_midpoints);
    const bool e_given = given(s, hs_endpoints);
    bool nm_given = given(s, hs_nmidpoints);
    bool ne_given = given(s, hs_nendpoints);
    // ENDPOINTS can be given with a list or without one. The distinction decides both the name
    // shown in messages and whether points are available.
    const bool e_list = e_given && s->options[hs_endpoints].given == option_list;
    const char* e_name = e_list ? "ENDPOINTS=" : "ENDPOINTS";

    if (m_given && e_given) {
        xpmlog(msg::capab::ignored_because_given_does, "MIDPOINTS=", e_name, "MIDPOINTS=");
        m_given = false;
    }
    if (m_given || e_given) {
        const char* winner = e_given ? e_name : "MIDPOINTS=";
        if (nm_given) xpmlog(msg::capab::ignored_because_given_does, "NMIDPOINTS=", winner, "NMIDPOINTS=");
        if (ne_given) xpmlog(msg::capab::ignored_because_given_does, "NENDPOINTS=", winner, "NENDPOINTS=");
        // Both counts are dropped together, so the branch for counts below sees them only when
        // neither MIDPOINTS= nor ENDPOINTS is in effect.
        nm_given = ne_given = false;
    }

    int method = 1;
    int bins = 0;
    bool valid_n = false;
    const char* n_name = "";
    if (m_given || e_given) {
        const int slot = e_given ? hs_endpoints : hs_midpoints;
        const OptionSlot& option = s->options[slot];
        // A keyword instead of a list is passed on as its method code; the checks of the values
        // apply to lists alone.
        if (option.given != option_list) {
            method = option.code;
        } else {
            const int t = option.count;
            const double* points = static_cast<const double*>(option.ptr);
            // The limit of 30 holds for the line printer: 30 values pass and 31 fail, while
            // graphics take longer lists.
            if (statement_flag(context->statements, proc_lineprinter) && t > 30) {
                xpmlog(msg::either(e_given, msg::capability::most_30_endpoints_values, msg::capability::most_30_midpoints_values));
                return 1;
            }
            if (t < 2) {
                xpmlog(msg::either(e_given, msg::capability::endpoints_needs_least_two, msg::capability::midpoints_needs_least_two));
                return 1;
            }
            // As in vertical_ticks, the negated comparison refuses equal values, decreasing values
            // and NaN alike.
            for (int k = 1; k < t; ++k)
                if (!(points[k] > points[k - 1])) {
                    xpmlog(msg::either(e_given, msg::capability::endpoints_values_must_strictly,
                                       msg::capability::midpoints_values_must_strictly));
                    return 1;
                }
            const double gap = points[1] - points[0];
            for (int k = 2; k < t; ++k)
                if (points[k] - points[k - 1] - gap > 1E-12 * fmax(1.0, gap)) {
                    xpmlog(
                        msg::either(e_given, msg::capability::endpoints_values_must_evenly, msg::capability::midpoints_values_must_evenly));
                    return 1;
                }
            method = 0;
        }
    } else {
        method = 1;
        // When both counts are given, NENDPOINTS= is kept.
        if (nm_given && ne_given) {
            xpmlog(msg::capab::ignored_because_given_does, "NMIDPOINTS=", "NENDPOINTS=", "NMIDPOINTS=");
            nm_given = false;
        }
        if (nm_given || ne_given) {
            n_name = ne_given ? "NENDPOINTS=" : "NMIDPOINTS=";
            // A fraction is cut off before the limits are tested: 10.7 becomes 10 bins, and 1.9
            // becomes 1 and is below the minimum. A NaN fails the first comparison and gets the
            // message for too large. A refused count does not fail the request; method 1 stays in
            // effect with no bin count.
            const double value = std::floor(number(s, ne_given ? hs_nendpoints : hs_nmidpoints));
            // an ignored count still marks the bins as described by their end points
            if (!(value < 2147483646.0)) {
                xpmlog(msg::either(ne_given, msg::capab::nendpoints_too_large_number, msg::capab::nmidpoints_too_large_number));
            } else if (!(value >= 2)) {
                xpmlog(msg::either(ne_given, msg::capab::nendpoints_below_2, msg::capab::nmidpoints_below_2));
            } else {
                method = 2;
                bins = static_cast<int>(value);
                valid_n = true;
            }
        }
    }

    request->endpoints = (e_given || ne_given) ? 1 : 0;
    // An accepted count also sets this mark, although no list of points exists in that case.
    request->points_given = (m_given || e_list || valid_n) ? 1 : 0;
    request->bin_count = bins;

    if (order_values_given(request)) {
        const int n = request->graph_destination->horizontal.order_count;
        // A count that differs from the number of ORDER= values makes the latter unusable, so they
        // are dropped. An equal count falls through to the last branch: with NMIDPOINTS=5 and five
        // ORDER= values, the values become the points and method changes from 2 to 0; with six
        // values they are dropped and method stays 2.
        if (valid_n && bins != n) {
            xpmlog(msg::univariate::number_bins_given_differs, n_name);
            xpmlog(msg::capability::order_values_horizontal_axis);
            drop_order_values(request);
        } else if (m_given) {
            xpmlog(msg::univariate::takes_precedence_over_order, "MIDPOINTS=");
            xpmlog(msg::capability::order_values_horizontal_axis);
            drop_order_values(request);
        } else if (e_list) {
            xpmlog(msg::univariate::takes_precedence_over_order, "ENDPOINTS=");
            xpmlog(msg::capability::order_values_horizontal_axis);
            drop_order_values(request);
        } else {
            // Reached with ENDPOINTS without a list, with a matching count or with no bin option.
            // The ORDER= values then serve as the points, and the message appears just for
            // ENDPOINTS, whose own choice is overridden.
            if (e_given) xpmlog(msg::univariate::order_values_horizontal_axis);
            request->points_given = 1;
            method = 0;
        }
    }
    for (int v = 0; v < context->variable_count; ++v) request->bin_method[v] = method;
    return 0;
}

// Checks one histogram request and fills in its settings. Gives 0, 1 after a reported error, or
// the memory shortage code. The numbered steps depend on each other: the curve counts are used by
// the parameter checks, the layouts and NOBARS, and the bin settings by the layouts.
int unihchk(ProcedureContext* context, PlotRequest* request)
{
    const StatementNode* s = request->statement;
    // 1.
    request->outhistogram = nullptr;
    // The output words are cleared before any check can fail, so a request that is refused early
    // holds no stale writers.
    request->outhistogram_writer = nullptr;
    request->outkernel = nullptr;
    request->outkernel_writer = nullptr;
    // Room for at least one entry is requested, so a step without variables does not ask for zero
    // bytes.
    const std::size_t bytes = sizeof(std::int32_t) * static_cast<std::size_t>(max(context->variable_count, 1));
    request->bin_method = static_cast<std::int32_t*>(vmalcp_handler(context->run_pool, bytes, module_request | pool_zero_fill));
    if (request->bin_method == nullptr) {
        xmemmsg(bytes);
        return return_code::memory_shortage;
    }
    // 2. fitted curves
    int parametric = 0;
    // Counts each curve, not each distribution: two NORMAL options and one WEIBULL with a single
    // curve each make parametric 3.
    for (const Distribution& d : distributions) {
        if (!statement_flag(s, d.flag)) continue;
        request->*d.curves = statement_curves(s, d.code);
        parametric += request->*d.curves;
        // A distribution without NOPRINT marks the step as producing output. qelcapab tests this
        // mark before it calls output_no_output, and one such request is enough to set it.
        if (!statement_flag(s, d.noprint)) context->output_produced = 1;
    }
    request->kernel_curves = 0;
    // OUTKERNEL= alone is enough to have kernel curves counted, even without the KERNEL flag.
    if (statement_flag(s, hf_kernel) || given(s, hs_outkernel)) {
        request->kernel_curves = statement_curves(s, code_kernel);
        if (!statement_flag(s, hf_kernel_noprint)) context->output_produced = 1;
    }
    if (parametric >= 1) context->fitted_curve_table = 1;
    // curve_count includes the kernel curves. output_layouts subtracts kernel_count from it to get
    // back the parametric ones.
    request->curve_count = parametric + request->kernel_curves;
    request->kernel_count = request->kernel_curves;
    request->tables_listed = !statement_flag(s, hf_notabcontents);
    request->right_end_included = statement_flag(s, hf_rtinclude);
    request->limit_kind = 0;

    // 3. MAXNBIN= and MAXSIGMAS=
    if (given(s, hs_maxnbin)) {
        // The two limits exclude each other. limit_kind records which one holds: 0 for none, 1 for
        // the number of bins, 2 for the number of sigmas.
        if (given(s, hs_maxsigmas)) {
            xpmlog(msg::univariate::maxnbin_maxsigmas_cannot_used);
            return 1;
        }
        const double value = number(s, hs_maxnbin);
        if (!(value > 0)) {
            xpmlog(msg::univariate::maxnbin_must_greater_than);
            return 1;
        }
        // The fraction is cut off, and the value is capped before the conversion, because
        // converting a double beyond the range of a 32-bit integer is undefined. 1E12 is stored as
        // 2147483647.
        request->bin_limit = static_cast<std::int32_t>(fmin(std::trunc(value), 2147483647.0));
        request->limit_kind = 1;
    } else if (given(s, hs_maxsigmas)) {
        const double value = number(s, hs_maxsigmas);
        if (!(value > 0)) {
            xpmlog(msg::univariate::maxsigmas_must_greater_than);
            return 1;
        }
        request->sigma_limit = static_cast<std::int32_t>(fmin(std::trunc(value), 2147483647.0));
        request->limit_kind = 2;
    }
    // 4. bins
    if (unimchk(context, request) != 0) return 1;
    // 5, 6. distribution and kernel parameters
    if (!distribution_parameters(context, request)) return 1;
    // These checks come before the output data sets are defined, so a bad parameter is reported
    // without creating a writer.
    if (!kernel_parameters(context, request)) return 1;
    // 7. BMPLOT=
    if (given(s, hs_bmplot) && request->class_descriptor && request->class_descriptor->variable_count > 0 && !context->statistical_graphics)
        xpmlog(msg::univariate::ignored_comparative_histograms_when, "BMPLOT=", "BMPLOT=");
    // 8. the output data sets
    if (int rc = output_layouts(context, request); rc != 0) return rc;
    // 9, 10.
    request->frame_colour = given(s, hs_cframe);
    if (statement_flag(s, hf_nobars)) {
        // Without bars and without curves the plot would be empty, so this is an error. A kernel
        // curve is sufficient, as curve_count includes it.
        if (request->curve_count == 0) {
            xpmlog(msg::capability::nobars_needs_least_one);
            return 1;
        }
        request->no_bars = 1;
    }
    // 11. VAXIS= ticks
    vertical_ticks(request, &request->vertical_ticks);
    return 0;
}

}  // namespace qel
