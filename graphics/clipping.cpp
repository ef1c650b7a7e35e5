// Clipping a line segment to a rectangle by its parametric entry and exit through the four
// edges (the Liang-Barsky method): the distribution lines of Q-Q and probability plots are
// cut to the plot area with it.
#include <cmath>

#include "host/machine.h"
#include "graphics/graphics.h"

namespace qel {

namespace {

// A segment this close to parallel with an edge is treated as parallel.
constexpr double clip_epsilon = 1000.0 * unit_roundoff;

struct Edge {
    double nx, ny;           // inward normal
    int corner_x, corner_y;  // indexes into the rectangle
};
// left, top, right, bottom
constexpr Edge edges[4] = {{1, 0, 0, 1}, {0, -1, 0, 3}, {-1, 0, 2, 3}, {0, 1, 2, 1}};

}  // namespace

int get_t(const double* segment, const double* rectangle, double* t_enter, double* t_exit, double* direction)
{
    direction[0] = segment[2] - segment[0];
    direction[1] = segment[3] - segment[1];
    *t_enter = 0;
    *t_exit = 1;
    // a coordinate that is not finite has no place inside
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(segment[i]) || !std::isfinite(rectangle[i])) return 1;
    for (const Edge& e : edges) {
        const volatile double num = e.nx * (segment[0] - rectangle[e.corner_x]) + e.ny * (segment[1] - rectangle[e.corner_y]);
        const volatile double den = e.nx * direction[0] + e.ny * direction[1];
        if (std::fabs(den) <= clip_epsilon) {
            if (num < 0) return 1;
            continue;
        }
        const volatile double t = -num / den;
        if (den > 0) {
            if (t > 1) return 1;
            if (t > *t_enter) *t_enter = t;
        } else {
            if (t < 0) return 1;
            if (t < *t_exit) *t_exit = t;
        }
    }
    return *t_enter >= *t_exit ? 1 : 0;
}

namespace {

void clamp_point(double* x, double* y, const double* r)
{
    if (*x < r[0]) *x = r[0];
    if (*x > r[2]) *x = r[2];
    if (*y < r[1]) *y = r[1];
    if (*y > r[3]) *y = r[3];
}

}  // namespace

int ggclpli(const double* segment, const double* rectangle, double* out)
{
    double t0 = 0, t1 = 1, d[2];
    if (get_t(segment, rectangle, &t0, &t1, d) == 1) return 0;
    double x0 = segment[0], y0 = segment[1], x1 = segment[2], y1 = segment[3];
    if (std::fabs(t0) > clip_epsilon) {
        x0 = segment[0] + t0 * d[0];
        y0 = segment[1] + t0 * d[1];
    }
    if (std::fabs(t1 - 1) > clip_epsilon) {
        x1 = segment[0] + t1 * d[0];
        y1 = segment[1] + t1 * d[1];
    }
    clamp_point(&x0, &y0, rectangle);
    clamp_point(&x1, &y1, rectangle);
    out[0] = x0;
    out[1] = y0;
    out[2] = x1;
    out[3] = y1;
    return 1;
}

int ggclplo(const double* segment, const double* rectangle, double* out1, double* out2)
{
    double t0 = 0, t1 = 1, d[2];
    if (get_t(segment, rectangle, &t0, &t1, d) == 1) {
        for (int i = 0; i < 4; ++i) out1[i] = segment[i];
        return 1;
    }
    int parts = 0;
    if (t0 > 0) {
        double* out = out1;
        out[0] = segment[0];
        out[1] = segment[1];
        out[2] = segment[0] + t0 * d[0];
        out[3] = segment[1] + t0 * d[1];
        ++parts;
    }
    if (t1 < 1) {
        double* out = parts == 0 ? out1 : out2;
        out[0] = segment[0] + t1 * d[0];
        out[1] = segment[1] + t1 * d[1];
        out[2] = segment[2];
        out[3] = segment[3];
        ++parts;
    }
    return parts;
}

}  // namespace qel
