// Message calls as module code writes them, compiled with the build's message check: the
// case chosen by MESSAGE_CASE must be refused with the check's message, "accepted" must
// compile (tests/tools/run_message_check.cmake).
#include "host/host.h"

namespace qel {

[[maybe_unused]] void calls(int k, const char* name, double value, int number)
{
    char field[40];
#if defined(CASE_accepted)
    xpmlog(431, 827, name);                        // {s}
    xpmlog(431, 827, MessageText{name, 4});        // {s}, by pointer and length
    xpmlog(189, 42, k);                            // {d}
    xpmlog(431, 5, value);                         // {g}
    xpmlog(431, k <= 2 ? 936 : k ? 937 : 938);     // each result of the ?: exists
    xpmlog(431, number, value);                    // not a literal pair: not checked here
    xpmstra(field, 40, 431, 827, name);
    xpmstr(field, 40, 431, 5);                     // the raw text: placeholders do not matter
    (void)qdsmsgs(431, 827, name);
    xpmlog(msg::capab::hanging_needs_fitted_curve_none, name);  // by name: the same checks
    xpmlog(msg::univariate::definition, k);
    xpmlog(msg::either(k <= 2, msg::capab::n_legend_cells_nlegend,
                       msg::either(k != 0, msg::capab::cell_legend_spec_data, msg::capab::cell_legend_not_shown)));
    xpmstra(field, 40, msg::capab::hanging_needs_fitted_curve_none, name);
    xpmstr(field, 40, msg::capab::quadratic_kernel_c_5);
    (void)qdsmsgs(msg::capab::hanging_needs_fitted_curve_none, name);
    xpmlog(msg::after(msg::capab::n_legend_cells_nlegend, k));  // counted: only the host checks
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
