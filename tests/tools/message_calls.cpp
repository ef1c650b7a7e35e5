// Message calls as module code writes them, compiled with the build's message check: the
// case chosen by MESSAGE_CASE must be refused with the check's message, "accepted" must
// compile (tests/tools/run_message_check.cmake).
#include "host/host.h"

namespace qel {

[[maybe_unused]] void calls(int k, const char* name, double value, int number)
{
    char field[40];
#if defined(CASE_accepted)
    xpmlog(msg::capab::hanging_needs_fitted_curve_none, name);                  // {s}
    xpmlog(msg::capab::hanging_needs_fitted_curve_none, MessageText{name, 4});  // {s}, by pointer and length
    xpmlog(msg::univariate::definition, k);                                     // {d}
    xpmlog(msg::capab::quadratic_kernel_c_5, value);                            // {g}
    xpmlog(msg::either(k <= 2, msg::capab::n_legend_cells_nlegend,
                       msg::either(k != 0, msg::capab::cell_legend_spec_data, msg::capab::cell_legend_not_shown)));
    xpmstra(field, 40, msg::capab::hanging_needs_fitted_curve_none, name);
    xpmstr(field, 40, msg::capab::quadratic_kernel_c_5);
    (void)qdsmsgs(msg::capab::hanging_needs_fitted_curve_none, name);
    xpmlog(msg::after(msg::capab::n_legend_cells_nlegend, k));  // counted: only the host checks
    xpmlog(MessageNumber<431>{number}, value);                  // a number of a known catalog: only the host checks
#elif defined(CASE_raw_literal)
    xpmlog(431, 5, value);  // a message by its catalog and number, not by name
#elif defined(CASE_raw_computed)
    xpmlog(431, number, value);
#elif defined(CASE_raw_field_call)
    xpmstr(field, 40, 431, number);
#elif defined(CASE_no_text)
    xpmlog(439, 99999);
#elif defined(CASE_too_few)
    xpmlog(431, 827);
#elif defined(CASE_wrong_kind)
    xpmlog(431, 827, value);
#elif defined(CASE_choice_without_text)
    xpmlog(431, k ? 827 : 99998, name);
#elif defined(CASE_field_call)
    xpmstra(field, 40, 189, 42, name);
#elif defined(CASE_raw_text_missing)
    xpmstr(field, 40, 431, 99997);
#elif defined(CASE_named_wrong_kind)
    xpmlog(msg::capab::hanging_needs_fitted_curve_none, value);
#elif defined(CASE_named_choice_wrong_kind)
    xpmlog(msg::either(k != 0, msg::capab::hanging_needs_fitted_curve_none, msg::capab::n_legend_cells_nlegend), name);
#elif defined(CASE_named_field_call)
    xpmstra(field, 40, msg::univariate::definition, name);
#endif
    (void)field;
    (void)k, (void)name, (void)value, (void)number;
}

}  // namespace qel
