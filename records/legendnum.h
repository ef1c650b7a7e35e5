// The numbers of legends and axis labels: a fitted curve's parameters and a distribution
// line's intercept and slope, written alike by device graphics, statistical graphics and
// the listing.
#pragma once
#include <cstring>

#include "host/host.h"
#include "records/curves.h"

namespace qel {

// The number of parameters distribution `code` has (threshold, scale, shapes).
int legend_parameter_count(int code);
// Characters of a legend number's field: 8 as a rule, up to 12 for a value that 8 would
// show in E notation with fewer of its digits (1234465993.5, not 1.234E+9).
inline constexpr int legend_number_width = 16;
// A curve parameter as a legend text in a field of legend_number_width characters: short
// ("%-6g", unless its exponent rounds the value away: then as full) or with as many digits
// as 8 characters hold (12 where 8 would lose digits).
void stat_parameter_text(double value, bool full, char* field);
// Parameter `i` of a fitted curve as stat_parameter_text writes it, but for the normal's
// mean: where its text has no digit at the leading place of the standard deviation (a mean
// of 1.000000012 beside a standard deviation of 1.4E-9 is no "1"), it goes to the place
// of the standard deviation's last digit, so a legend reads the same at any origin.
void stat_curve_parameter_text(const CurveRecord& curve, int i, bool full, char* field);
// Whether a legend shows a distribution's parameters in full: the histogram legend every
// distribution's but the normal's, the CDF legend (cdf) the four-parameter ones'.
bool stat_full_parameters(int code, bool cdf);
// A curve parameter or line number as every legend and axis label writes it (device and
// statistical graphics, the listing): the text of stat_parameter_text, without its blanks.
struct ShownNumber {
    char text[legend_number_width];
    int length;
    MessageText message() const { return {text, length}; }
};
ShownNumber stat_shown_number(double value, bool full);
// Whether two shown numbers read alike.
inline bool shown_alike(const ShownNumber& a, const ShownNumber& b)
{
    return a.length == b.length && std::memcmp(a.text, b.text, static_cast<std::size_t>(a.length)) == 0;
}
// The numbers a comparative plot's cells do not share (`differs`) read "EST".
inline void show_estimated(ShownNumber* shown, const bool* differs, int count)
{
    for (int k = 0; k < count; ++k)
        if (differs[k]) {
            std::memcpy(shown[k].text, "EST", 3);
            shown[k].length = 3;
        }
}
// The parameters of a fitted curve as the histogram legend (with cdf, the CDF legend)
// writes them.
void stat_legend_texts(const CurveRecord& curve, bool cdf, ShownNumber shown[4]);
// The distribution line's legend text for distribution `code`, from the line with the data
// on the vertical axis: its message number in catalog 308 (0 for a code without one) and
// its two numbers as the histogram legend writes those of that distribution; `complete`
// (when given) says whether both numbers exist.
int stat_line_texts(int code, double intercept, double slope, ShownNumber shown[2], bool* complete = nullptr);

// The legend text of a parametric curve of a comparative plot into `text` (`capacity`
// characters, blank-filled): each cell fits its own, so a parameter the cells estimate
// reads "EST", and a curve whose parameters all are estimated is named by its family
// alone ("Normal"). Its length; 0 for a kernel or an unknown code.
int class_curve_legend_text(const CurveRecord& curve, char* text, int capacity);

// A number that a kernel curve's legend shows beside its c, with the word naming it (the
// device legend's bounds, the statistical graph's bandwidth and AMISE); a missing value
// is left out.
struct KernelLegendNumber {
    double value;
    MessageText name;
};
// The word of `length` characters (as the host gave it) read into `field`, as a text.
MessageText legend_word_read(char (&field)[16], int length);
// A word of a legend text (16 characters at most) from its catalog, into `field`.
template <class M>
MessageText legend_word(M message, char (&field)[16])
{
    std::memset(field, ' ', sizeof field);
    return legend_word_read(field, xpmstr(field, sizeof field, message));
}
// Whether the kernel curves among `count` curves are all of one kernel type.
bool kernels_share_type(const CurveRecord* curves, int count);
// The legend text of a kernel curve into `text` (`capacity` characters, blank-filled): its
// c and those of the two numbers that are present, the kernel's type named unless every
// kernel curve of the cell has the same (`shared`); the numbers to six significant digits.
// Its length.
int kernel_legend_text(const CurveRecord& curve, bool shared, const KernelLegendNumber numbers[2], char* text, int capacity);

}  // namespace qel
