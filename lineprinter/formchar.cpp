// zgetfch: the form characters of line-printer plots from the FORMCHAR system option
// with the statement's overrides.
#include <cmath>

#include "common/textnum.h"
#include "host/host.h"
#include "lineprinter/lineprinter.h"

namespace qel {

// Builds the set in three layers, the later over the earlier: blanks, the FORMCHAR system option,
// then the statement's own characters. Positions count from 1.
void zgetfch(const double* positions, int count, const char* chars, int length, char* out, int out_length)
{
    if (out_length <= 0) return;
    for (int i = 0; i < out_length; ++i) out[i] = ' ';
    char option[256];
    int option_length = 0;
    if (xoptcgt("FORMCHAR", option, static_cast<int>(sizeof option), &option_length) == 0) {
        // Caps the reported length so the copy stays inside the buffer.
        if (option_length > static_cast<int>(sizeof option)) option_length = static_cast<int>(sizeof option);
        wzstmov(option, option_length, out, out_length);
    }

    // Without positions the characters replace the front of the set; the rest keeps what the
    // option gave.
    if (positions == nullptr || count <= 0) {
        const int n = length < out_length ? length : out_length;
        for (int i = 0; i < n; ++i) out[i] = chars[i];
        return;
    }
    int used = count;
    if (count != length) {
        xpmlog(msg::formchar::formchar_gives_characters_positions, length, count);
        // Extra characters or positions have no partner and are left out.
        used = count < length ? count : length;
    }
    for (int i = 0; i < used; ++i) {
        const double p = std::trunc(positions[i]);
        // A fraction is dropped, so 3.7 sets out[2]; NaN fails both comparisons and is logged.
        if (p >= 1.0 && p <= out_length) {
            out[static_cast<int>(p) - 1] = chars[i];
        } else {
            // The position as an integer, saturated (a missing position reports 0).
            const int shown = std::isnan(p) ? 0 : p > 2147483647.0 ? 2147483647 : p < -2147483647.0 ? -2147483647 : static_cast<int>(p);
            xpmlog(msg::formchar::formchar_position_outside_form, shown);
        }
    }
}

}  // namespace qel
