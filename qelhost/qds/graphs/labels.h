// Texts of statistical graphs that must fit their room: tick values written alike along an
// axis and thinned where they would touch, and titles, axis labels and legend entries
// shrunk, then cut with an ellipsis, to the width they have.
#pragma once
#include <string>
#include <vector>

namespace qelhost {

// The texts of the tick values of an axis, all with the same decimals; in E notation, with
// the same mantissa decimals, where fixed notation would need more than eight digits and
// is not the narrower of the two. The texts of different values always differ: E notation
// takes the mantissa decimals that tell them apart.
std::vector<std::string> tick_texts(const std::vector<double>& values);

// Which labels along an axis are drawn, given each one's centre and half extent along the
// axis (pixels, in increasing order of centre): every k-th one for the smallest k that
// keeps `gap` pixels between neighbours (`evenly`), else each one that keeps that gap to
// the last one drawn.
std::vector<bool> spaced_labels(const std::vector<double>& centres, const std::vector<double>& half_extents, double gap, bool evenly);

// The same, evenly, for labels set on `rows` rows in turn (the first kept label on the
// first row): every k-th one for the smallest k that keeps `gap` pixels between the
// neighbours of one row.
std::vector<bool> spaced_labels_in_rows(const std::vector<double>& centres, const std::vector<double>& half_extents, double gap, int rows);

struct FittedText {
    std::string text;  // empty: nothing fits
    double size = 0;
};
// The text at the largest size from `size` down to `least` (in half pixels) whose width is
// within `width`; at `least`, cut and ended with "…" when even that is too wide.
FittedText fit_text(const std::string& text, double size, double least, double width, bool bold = false);

struct FittedLines {
    std::vector<std::string> lines;  // one or two; empty: nothing fits
    double size = 0;
};
// A text on one line at `size` down to a little smaller, else broken at blanks onto two
// lines at the largest size down to `least` that fits, else two lines at `least`, the
// second cut and ended with "…".
FittedLines fit_lines(const std::string& text, double size, double least, double width, bool bold = false);

}  // namespace qelhost
