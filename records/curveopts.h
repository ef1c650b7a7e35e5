// The options of each fitted curve of a HISTOGRAM or COMPHISTOGRAM. Every distribution
// option as written (NORMAL(...), KERNEL(...), ...) has a record of its own, chained from
// the statement (StatementNode::curve_options), with only what was written inside it: a
// curve reads its parameter values, colour, line type, width and fitting controls there,
// at its place among that option's curves, so two options of one distribution never share
// a value. A statement without such records answers with itself and the curve's instance.
#pragma once
#include <cstring>

#include "records/curves.h"
#include "records/statements.h"
#include "capability_slots.h"

namespace qel {

// The slots whose longest list gives the curves of one distribution option, per
// DistributionCode (code 8, the two-parameter Weibull, is no histogram curve; the kernel
// counts its K= and C= lists).
inline constexpr int curve_count_slots[10][4] = {
    {slot::plot::normal_mu, slot::plot::normal_sigma, 0, 0},
    {slot::plot::lognormal_threshold, slot::plot::lognormal_shape, slot::plot::lognormal_scale, 0},
    {slot::plot::exponential_threshold, slot::plot::exponential_scale, 0, 0},
    {slot::plot::weibull_threshold, slot::plot::weibull_scale, slot::plot::weibull_shape, 0},
    {slot::plot::gamma_threshold, slot::plot::gamma_scale, slot::plot::gamma_shape, 0},
    {slot::plot::beta_threshold, slot::plot::beta_scale, slot::plot::beta_alpha, slot::plot::beta_beta},
    {slot::plot::sb_threshold, slot::plot::sb_scale, slot::plot::sb_delta, slot::plot::sb_gamma},
    {slot::plot::su_threshold, slot::plot::su_scale, slot::plot::su_delta, slot::plot::su_gamma},
    {0, 0, 0, 0},
    {slot::plot::kernel_type, slot::plot::kernel_c, 0, 0},
};

// The curves one record asks for of distribution `code`: its longest list, at least one.
inline int curves_in_record(const StatementNode* record, int code)
{
    int n = 1;
    if (record == nullptr || code < 0 || code > 9) return n;
    for (int slot : curve_count_slots[code])
        if (slot != 0 && list_count(record, slot) > n) n = list_count(record, slot);
    return n;
}

// The curves of distribution `code` a statement asks for: the sum over its options of that
// distribution, or, without such records, the statement's longest list.
inline int statement_curves(const StatementNode* s, int code)
{
    int total = 0;
    bool written = false;
    for (const StatementNode* o = s ? s->curve_options : nullptr; o != nullptr; o = o->next)
        if (o->curve_code == code) {
            total += curves_in_record(o, code);
            written = true;
        }
    return written ? total : curves_in_record(s, code);
}

// Where curve `instance` of distribution `code` reads its options.
struct CurveOptions {
    const StatementNode* options;
    int position;  // among the curves of its record: the entry of the record's lists it takes
};

inline CurveOptions curve_options(const StatementNode* s, int code, int instance)
{
    int first = 0;
    for (const StatementNode* o = s ? s->curve_options : nullptr; o != nullptr; o = o->next) {
        if (o->curve_code != code) continue;
        const int n = curves_in_record(o, code);
        if (instance < first + n) return {o, instance - first};
        first += n;
    }
    return {s, instance};
}

// A curve's COLOR=, L= and W= slots, per DistributionCode (code 8 the two-parameter
// Weibull of the other plots).
struct CurveStyleSlots {
    int colour, line, width;
};
inline constexpr CurveStyleSlots curve_style_slots[10] = {
    {slot::plot::normal_color, slot::plot::normal_l, slot::plot::normal_w},
    {slot::plot::lognormal_color, slot::plot::lognormal_l, slot::plot::lognormal_w},
    {slot::plot::exponential_color, slot::plot::exponential_l, slot::plot::exponential_w},
    {slot::plot::weibull_color, slot::plot::weibull_l, slot::plot::weibull_w},
    {slot::plot::gamma_color, slot::plot::gamma_l, slot::plot::gamma_w},
    {slot::plot::beta_color, slot::plot::beta_l, slot::plot::beta_w},
    {slot::plot::sb_color, slot::plot::sb_l, slot::plot::sb_w},
    {slot::plot::su_color, slot::plot::su_l, slot::plot::su_w},
    {slot::plot::weibull2_color, slot::plot::weibull2_l, slot::plot::weibull2_w},
    {slot::plot::kernel_color, slot::plot::kernel_l, slot::plot::kernel_w},
};

// A curve's own style as its distribution option gives it: the colour name (8 characters,
// blank when not given) and the line type and width (0 when not given). A list gives the
// curve its entry, the last repeating.
struct CurveStyle {
    char colour[8];
    double line, width;
};

inline double style_number(const StatementNode* o, int slot, int position)
{
    const int n = list_count(o, slot);
    if (n > 0) return numbers(o, slot)[position < n ? position : n - 1];
    if (given(o, slot) && o->options[slot].given == option_number) return number(o, slot);
    return 0;
}

inline CurveStyle curve_style(const StatementNode* s, int code, int instance)
{
    CurveStyle style{};
    std::memset(style.colour, ' ', sizeof style.colour);
    if (s == nullptr || code < 0 || code > 9) return style;
    const CurveOptions own = curve_options(s, code, instance);
    const CurveStyleSlots& slots = curve_style_slots[code];
    const OptionSlot* colour = slot_of(own.options, slots.colour);
    if (colour != nullptr && colour->given == option_list && colour->count > 0 && colour->ptr != nullptr) {
        const auto* names = static_cast<const ColourName*>(colour->ptr);
        std::memcpy(style.colour, names[own.position < colour->count ? own.position : colour->count - 1].name, sizeof style.colour);
    } else if (colour != nullptr && colour->given != 0) {
        std::memcpy(style.colour, colour->name, sizeof style.colour);
    }
    style.line = style_number(own.options, slots.line, own.position);
    style.width = style_number(own.options, slots.width, own.position);
    return style;
}

// Whether any curve of the statement is given a colour, line type or width.
inline bool curve_styles_given(const StatementNode* s)
{
    if (s == nullptr) return false;
    for (const CurveStyleSlots& slots : curve_style_slots)
        if (given(s, slots.colour) || given(s, slots.line) || given(s, slots.width)) return true;
    return false;
}

}  // namespace qel
