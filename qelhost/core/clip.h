// Clipping a segment to an axis-parallel box (Liang-Barsky), for the device pages and the
// statistical graphs alike.
#pragma once
#include <algorithm>

namespace qelhost {

// The parameters t0 <= t1 in [0, 1] of the part of the segment from (x, y) along (dx, dy)
// that lies in the box [x0, x1] x [y0, y1]; false when no part does.
inline bool clip_parameters(double x, double y, double dx, double dy, double x0, double y0, double x1, double y1, double* t0_out,
                            double* t1_out)
{
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x - x0, x1 - x, y - y0, y1 - y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0) t0 = std::max(t0, r);
        else t1 = std::min(t1, r);
        if (t0 > t1) return false;
    }
    *t0_out = t0;
    *t1_out = t1;
    return true;
}

}  // namespace qelhost
