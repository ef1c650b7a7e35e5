// The widget methods module's routines: the method table its entry registers, the inset
// merge, and the preference readers the reset methods call.
#pragma once
#include "histwidget/model.h"

namespace qel {

inline constexpr int histogram_method_count = 18;
// In slot order: _SET_VARIABLES_, _SET_CURVES_, _SET_INSETS_, _DUMP_, _EXPORT_, _PRINT_,
// _SET_COLOR_, _SET_FONT_, _SET_LINE_, _SET_LSTYLE_, _SET_LWIDTH_, _RESET_COLORS_,
// _RESET_FONTS_, _RESET_LINES_, _SET_PRINT_OPTIONS_, _SET_PROPERTIES_,
// _RESET_PROPERTIES_, _SET_BLAST_.
extern const WidgetMethod histogram_methods[histogram_method_count];

void merge_insets(HistogramObject* object, HistogramCurve* curve);

// Colours, fonts, line styles and widths from a list, or from the preference list when
// the list is 0. 0 done, else nonzero with nothing changed.
int hstcset(HistogramObject* object, int list);
int hstfset(HistogramObject* object, int list);
int hstlset(HistogramObject* object, int list);

// The axis-label font and its copy turned by 90 degrees for the vertical title (the
// plain font when the device cannot turn it).
void set_axis_label_fonts(HistogramObject* object, std::int32_t font, const FontAttributes& attributes);

// The built-in appearance (colours, fonts, lines) a new widget starts from.
int hstbase(HistogramObject* object);

}  // namespace qel
