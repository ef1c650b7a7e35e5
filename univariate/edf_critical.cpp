// Critical values of the EDF statistics when parameters of the fitted curve were
// estimated: for each of eleven levels the logarithm of the critical value is a linear
// combination of terms in n and the fitted shape. The exponential coefficients are Stephens'
// published fits; those of the gamma, lognormal, Weibull and beta come from our own
// simulation (scripts/edf-regressions.py driving tools/edfsim) in edf_coefficients.inc and
// edf_region_tables.inc. Where such a regression cannot follow the simulated values closely
// enough (the statistic's law changes fast with the shape near its lower end), the simulated
// critical values themselves are compiled in on the grid of n and shape and interpolated.
// The cases that estimate the threshold with the shape have critical values given the fitted
// shape, from the null samples whose fit succeeded (the only ones a test is asked about),
// wherever enough of them have such a fitted shape; elsewhere the members bootstrap.
#include <cmath>
#include <cstddef>
#include <span>

#include "univariate/edf.h"

namespace qel {

const double regression_levels[11] = {0.5, 0.25, 0.2, 0.15, 0.1, 0.05, 0.025, 0.01, 0.005, 0.0025, 0.001};

namespace {

// A term is a power of n times a function of the shape.
enum NPart : unsigned char { n0, nh, n1, n2, n3, nl };  // 1, n^-1/2, n^-1, n^-2, n^-3, 1/ln n
enum SPart : unsigned char {
    s0,   // 1
    m1,   // x^-1
    m2,   // x^-2
    m3,   // x^-3
    mh,   // x^-1/2
    p1,   // x
    p2,   // x^2
    p3,   // x^3
    ph,   // sqrt x
    l1,   // ln(1 + x)
    uv,   // beta: u v
    bu,   // u = 1/max(alpha, beta)
    bu2,  // u^2
    bv,   // v = 1/min(alpha, beta)
    bv2,  // v^2
};

struct Term {
    NPart n;
    SPart s;
};

constexpr int max_terms = 8;

// One table: distribution code, case, statistic (0 D, 1 W2, 2 A2), variant (lognormal
// case 6: 1 for sigma >= 1), the level-dependent and the shared terms.
struct TableSpec {
    int code, edf_case, statistic, variant;
    int row_count;
    Term rows[max_terms];
    int shared_count;
    Term shared[max_terms];
};

constexpr Term T(NPart n, SPart s = s0) { return {n, s}; }
constexpr Term S(SPart s) { return {n0, s}; }

// clang-format off
constexpr TableSpec specs[] = {
    // exponential
    {2, 1, 0, 0, 3, {T(n0), T(nh), T(n2)}, 0, {}},
    {2, 1, 1, 0, 2, {T(n0), T(n1)}, 0, {}},
    {2, 1, 2, 0, 2, {T(n0), T(n1)}, 0, {}},
    {2, 2, 0, 0, 3, {T(n0), T(nh), T(n2)}, 0, {}},
    {2, 2, 1, 0, 2, {T(n0), T(n1)}, 0, {}},
    {2, 2, 2, 0, 2, {T(n0), T(n1)}, 0, {}},
    {2, 3, 0, 0, 4, {T(n0), T(nh), T(n1), T(n2)}, 0, {}},
    {2, 3, 1, 0, 3, {T(n0), T(nh), T(n1)}, 0, {}},
    {2, 3, 2, 0, 4, {T(n0), T(n1), T(n2), T(n3)}, 0, {}},
    // gamma (a = alpha)
    {4, 1, 0, 0, 5, {S(s0), S(m1), S(m2), T(nh), T(n1)}, 2, {T(n1, m1), T(n1, m2)}},
    {4, 1, 1, 0, 4, {S(s0), S(m1), T(n1), T(n2)}, 1, {T(n1, m1)}},
    {4, 1, 2, 0, 4, {S(s0), S(m1), T(n1), T(n2)}, 0, {}},
    {4, 2, 0, 0, 4, {S(s0), S(m1), T(nh), T(n1)}, 1, {T(n1, m1)}},
    {4, 2, 1, 0, 4, {S(s0), S(m1), T(n1), T(n2)}, 0, {}},
    {4, 2, 2, 0, 4, {S(s0), S(m1), T(n1), T(n2)}, 1, {T(n1, m1)}},
    {4, 3, 0, 0, 4, {S(s0), S(m1), T(nh), T(n1)}, 1, {T(n1, m1)}},
    {4, 3, 1, 0, 4, {S(s0), S(m1), T(n1), T(n2)}, 1, {T(n1, m1)}},
    {4, 3, 2, 0, 4, {S(s0), S(m1), T(n1), T(n2)}, 1, {T(n1, m1)}},
    {4, 4, 0, 0, 6, {S(s0), S(m1), S(m2), S(m3), T(nh), T(n1)}, 3, {T(nh, m1), T(nh, m2), T(nh, m3)}},
    {4, 4, 1, 0, 4, {S(s0), S(m1), S(m2), T(n1)}, 3, {T(nh, m1), T(nh, m2), T(nh, m3)}},
    {4, 4, 2, 0, 5, {S(s0), S(m1), S(m2), T(nh), T(n1)}, 1, {T(nh, m1)}},
    {4, 5, 0, 0, 4, {S(s0), S(m1), T(nh), T(n1)}, 2, {T(nh, m1), T(n1, m1)}},
    {4, 5, 1, 0, 4, {S(s0), S(m1), T(nl), T(nh)}, 3, {T(nl, m1), T(nh, m1), T(nl, mh)}},
    {4, 5, 2, 0, 4, {S(s0), S(m1), T(nh), T(n1)}, 4, {T(nh, m1), T(n1, m1), T(nh, m2), T(n1, m2)}},
    {4, 6, 0, 0, 5, {S(s0), S(m1), S(m2), T(nh), T(n1)}, 3, {T(nh, m1), T(nh, m3), T(n1, m1)}},
    {4, 6, 1, 0, 4, {S(s0), S(m1), T(nh), T(n1)}, 3, {T(nh, m1), T(n1, m1), T(nh, m3)}},
    {4, 6, 2, 0, 3, {S(s0), S(m1), T(n1)}, 2, {T(nh, m1), T(n1, m2)}},
    {4, 7, 0, 0, 5, {S(s0), S(m1), T(nh), T(n1), T(n2)}, 3, {T(nh, m1), T(n3, m1), T(n1, m2)}},
    {4, 7, 1, 0, 5, {S(s0), S(m1), T(n1), T(n2), T(n3)}, 3, {T(nh, m3), T(n1, m3), T(n2, m3)}},
    {4, 7, 2, 0, 5, {S(s0), S(m1), T(n1), T(n2), T(n3)}, 5, {T(nh, m1), T(nh, m3), T(n1, m1), T(n1, m2), T(n2, m3)}},
    // beta (u = 1/max(alpha, beta), v = 1/min(alpha, beta))
    {5, 3, 0, 0, 8, {S(s0), S(uv), S(bu), S(bu2), S(bv), S(bv2), T(n1), T(n2)}, 2, {T(n1, bv), T(n1, bv2)}},
    {5, 3, 1, 0, 8, {S(s0), S(uv), S(bu), S(bu2), S(bv), S(bv2), T(n1), T(n2)}, 3, {T(n1, bu), T(n1, bv), T(n1, bv2)}},
    {5, 3, 2, 0, 7, {S(s0), S(uv), S(bu), S(bu2), S(bv), T(n1), T(n2)}, 2, {T(n1, bv), T(n1, bv2)}},
    // lognormal (s = sigma)
    {1, 4, 0, 0, 6, {S(s0), S(m1), S(m2), S(m3), S(p2), T(nh)}, 4, {T(nh, m1), T(nh, m2), T(nh, m3), T(n1, m1)}},
    {1, 4, 1, 0, 7, {S(s0), S(p1), S(ph), S(m1), S(m3), S(p2), T(n1)}, 2, {T(nh, m3), T(n1, p2)}},
    {1, 4, 2, 0, 6, {S(s0), S(p1), S(l1), S(ph), S(p2), T(n1)}, 3, {T(n1, p2), T(n1, p3), T(n1, p1)}},
    {1, 5, 0, 0, 4, {S(s0), S(p2), S(p3), T(n1)}, 2, {T(n1, p2), T(n1, p3)}},
    {1, 5, 1, 0, 5, {S(s0), S(p1), S(ph), S(p2), T(n1)}, 2, {T(n1, p2), T(n1, ph)}},
    {1, 5, 2, 0, 5, {S(s0), S(p1), S(ph), S(p2), T(n1)}, 3, {T(n1, p2), T(n1, p3), T(n1, p1)}},
    {1, 6, 0, 1, 5, {S(s0), S(p1), S(p2), S(p3), T(n1)}, 1, {T(n1, p1)}},
    {1, 6, 1, 1, 5, {S(s0), S(p1), S(p2), S(p3), T(n1)}, 3, {T(nh, p1), T(nh, p2), T(nh, p3)}},
    {1, 6, 2, 1, 5, {S(s0), S(p1), S(p2), S(p3), T(n1)}, 3, {T(nh, p1), T(nh, p2), T(nh, p3)}},
    {1, 6, 0, 0, 6, {S(s0), S(p1), S(p2), S(p3), T(n1), T(n2)}, 2, {T(n1, p2), T(n1, p3)}},
    {1, 6, 1, 0, 5, {S(s0), S(p1), S(p2), S(p3), T(n1)}, 1, {T(n1, p3)}},
    {1, 6, 2, 0, 5, {S(s0), S(p1), S(p2), S(p3), T(n2)}, 1, {T(n1, p3)}},
    {1, 7, 0, 0, 5, {S(s0), S(p2), S(p3), T(n1), T(n2)}, 2, {T(nl, p1), T(n1, p3)}},
    {1, 7, 1, 0, 4, {S(s0), S(p2), S(p3), T(n1)}, 2, {T(nl, p2), T(n1, p3)}},
    {1, 7, 2, 0, 4, {S(s0), S(p2), S(p3), T(n1)}, 2, {T(nl, p2), T(n1, p3)}},
    // Weibull (c)
    {3, 4, 0, 0, 6, {S(s0), S(m1), S(m2), S(m3), T(n1), T(n2)}, 2, {T(n1, m2), T(n2, m2)}},
    {3, 4, 1, 0, 5, {S(s0), S(m1), S(m2), S(m3), T(n2)}, 4, {T(n1, m1), T(n1, m2), T(n1, m3), T(n2, m3)}},
    {3, 4, 2, 0, 4, {S(s0), S(m1), S(m3), T(n1)}, 2, {T(n1, m2), T(n2, m2)}},
    {3, 5, 0, 0, 4, {S(s0), S(m1), T(n1), T(n2)}, 1, {T(n1, m1)}},
    {3, 5, 1, 0, 4, {S(s0), S(m2), S(m3), T(n1)}, 4, {T(n1, m1), T(n1, m2), T(n1, m3), T(n2, m1)}},
    {3, 5, 2, 0, 4, {S(s0), S(m2), S(m3), T(n1)}, 2, {T(n1, m2), T(n2, m1)}},
    {3, 6, 0, 0, 6, {S(s0), S(m1), S(m2), S(m3), T(n1), T(n2)}, 3, {T(n1, m1), T(n1, m2), T(n2, m2)}},
    {3, 6, 1, 0, 4, {S(s0), S(m2), S(m3), T(n1)}, 3, {T(n1, m2), T(n1, m3), T(n2, m3)}},
    {3, 6, 2, 0, 3, {S(s0), S(m3), T(n1)}, 3, {T(n1, m2), T(n1, m3), T(n2, m3)}},
    {3, 7, 0, 0, 4, {S(s0), S(m2), T(n1), T(n2)}, 1, {T(n2, m1)}},
    {3, 7, 1, 0, 3, {S(s0), S(m2), T(n2)}, 1, {T(n1, m1)}},
    {3, 7, 2, 0, 4, {S(s0), S(m2), T(n1), T(n2)}, 1, {T(n1, m1)}},
};

// Stephens' exponential coefficients, one row of eleven per term. In the D table of case 1
// the n^-1/2 coefficient at level 0.005 is -0.16048468: the printed -0.016048468 lost a
// digit (with it the case-1 values match the exact Kolmogorov quantiles, which case 1 is).
constexpr double exponential_d1[] = {
    -0.1880318, 0.01898755, 0.0711226, 0.13006802, 0.20267903, 0.30668926, 0.39336034, 0.49029461, 0.5533429, 0.60357367, 0.66971909,
    -0.20652846, -0.16679491, -0.16755907, -0.16454187, -0.15293427, -0.14267496, -0.13646324, -0.14551843, -0.16048468, -0.1259946, -0.13547152,
    0.18711928, -0.26921778, -0.26471205, -0.16196104, -0.26803949, -0.53471849, -0.79360973, -0.85934334, -0.86389918, -1.4966097, -2.0135789};
constexpr double exponential_w1[] = {
    -2.1308363, -1.5618844, -1.4203776, -1.2582052, -1.0567643, -0.77417375, -0.54428916, -0.30102612, -0.1401565, -0.00324516, 0.1517132,
    0.21272455, 0.04205112, 0.01837406, -0.01466264, -0.07569159, -0.21282362, -0.3561997, -0.4572686, -0.63000387, -0.80758823, -1.0320772};
constexpr double exponential_a1[] = {
    -0.2555143, 0.22181459, 0.34317831, 0.48201135, 0.65800011, 0.91253926, 1.12219051, 1.3517246, 1.50407819, 1.64011453, 1.79272159,
    -0.07775099, -0.01800514, -0.00545342, 0.04086803, 0.07632829, 0.10267162, 0.13559866, 0.18626199, 0.15393238, 0.105906, 0.12212243};
constexpr double exponential_d2[] = {
    -0.34884625, -0.16567106, -0.12109459, -0.06896504, -0.00260487, 0.09382164, 0.1753938, 0.26713071, 0.32615868, 0.37922604, 0.43764642,
    -0.2237514, -0.21533671, -0.2053766, -0.19554437, -0.20086635, -0.21179441, -0.22531372, -0.23995834, -0.24779166, -0.24382217, -0.22806409,
    0.17486795, 0.0811213, -0.04688748, -0.19590888, -0.19138697, -0.22651095, -0.27868198, -0.43034813, -0.76755233, -1.2217659, -1.8113455};
constexpr double exponential_w2[] = {
    -2.6056895, -2.1568413, -2.04413, -1.9123271, -1.7469892, -1.5067391, -1.3066812, -1.0831492, -0.93636232, -0.8055666, -0.65283933,
    0.18479393, 0.04187505, 0.02149181, -0.01537821, -0.09140959, -0.24603488, -0.37657834, -0.58328568, -0.8041545, -0.95564045, -1.192646};
constexpr double exponential_a2[] = {
    -0.70180186, -0.30653442, -0.20555538, -0.08816246, 0.05996144, 0.27846455, 0.46388675, 0.67090395, 0.8078886, 0.92997681, 1.0763137,
    -0.2147402, -0.30192468, -0.31465587, -0.33593033, -0.38303162, -0.45957353, -0.45493574, -0.36978474, -0.21808416, 0.00896518, 0.26815749};
constexpr double exponential_d3[] = {
    -0.348134, -0.16995139, -0.12199367, -0.0690534, -0.00235169, 0.09381459, 0.17697729, 0.26510385, 0.32672117, 0.3866408, 0.43334322,
    -0.23732181, -0.16266977, -0.19751486, -0.20376548, -0.21865553, -0.22891231, -0.26783961, -0.22159365, -0.29924764, -0.40324334, -0.14035849,
    -0.43764886, -0.64539379, -0.52355559, -0.48039334, -0.40470909, -0.38984819, -0.23664388, -0.42923785, -0.12438271, 0.22997952, -0.76510682,
    -0.94529455, -0.3113225, -0.63246777, -0.91170047, -1.3508482, -1.4857804, -2.2226247, -2.2670288, -3.3586959, -4.5193242, -2.1654585};
constexpr double exponential_w3[] = {
    -2.5823807, -2.1384254, -2.0310676, -1.9065991, -1.7492204, -1.5101355, -1.3149815, -1.0920466, -0.95338453, -0.83692236, -0.6960093,
    -0.40159718, -0.2658554, -0.18536061, -0.0958071, 0.02456784, 0.06148346, 0.13385682, 0.19236082, 0.30120114, 0.4330389, 0.51963659,
    -0.41659897, -1.1064228, -1.3705747, -1.6719008, -2.0779952, -2.3695116, -2.6999987, -3.1117203, -3.5821639, -3.9851576, -4.2926435};
constexpr double exponential_a3[] = {
    -0.71940969, -0.317372, -0.21629039, -0.100039, 0.0488662, 0.26948285, 0.45296004, 0.65739, 0.79209856, 0.91671452, 1.067331,
    -4.3586614, -4.9944919, -5.0192176, -4.8589883, -4.8582838, -5.0615871, -4.8844429, -4.4492338, -4.2458822, -4.1969881, -3.116039,
    26.7976435, 29.3455876, 28.2869663, 24.4478564, 22.7715691, 23.0002786, 18.7644176, 11.5929654, 8.99352021, 6.07805512, -2.772148,
    -65.225476, -76.490117, -73.443849, -61.67257, -57.88102, -60.74452, -49.035546, -29.918027, -25.56038, -11.966731, 13.199618};
// clang-format on

struct Coefficients {
    int code, edf_case, statistic, variant;
    const double* values;
    std::size_t count;
};

// Simulated critical values on a grid: log c_k at n_values[i] (decreasing n) and shapes[j]
// (increasing), eleven per cell at index 11 (i * shape_count + j) + k.
struct GridTable {
    int code, edf_case, statistic;
    const double* n_values;
    int n_count;
    const double* shapes;
    int shape_count;
    const double* log_critical;
    std::size_t count;
};

// The grid points of a case where its critical values hold (served[i * shape_count + j]
// nonzero at n_values[i], decreasing, and shapes[j], increasing).
struct ServedRegion {
    int code, edf_case;
    const double* n_values;
    int n_count;
    const double* shapes;
    int shape_count;
    const unsigned char* served;
    std::size_t count;
};

#define QEL_COUNT(array) static_cast<int>(sizeof(array) / sizeof(array[0]))
#define QEL_TABLE(code, c, s, v, array)                      \
    {                                                        \
        code, c, s, v, array, sizeof(array) / sizeof(double) \
    }
#define QEL_GRID(code, c, s, ns, shapes, values)                                                          \
    {                                                                                                     \
        code, c, s, ns, QEL_COUNT(ns), shapes, QEL_COUNT(shapes), values, sizeof(values) / sizeof(double) \
    }
#define QEL_REGION(code, c, ns, shapes, served)                                       \
    {                                                                                 \
        code, c, ns, QEL_COUNT(ns), shapes, QEL_COUNT(shapes), served, sizeof(served) \
    }

constexpr Coefficients exponential_tables[] = {
    QEL_TABLE(2, 1, 0, 0, exponential_d1), QEL_TABLE(2, 1, 1, 0, exponential_w1), QEL_TABLE(2, 1, 2, 0, exponential_a1),
    QEL_TABLE(2, 2, 0, 0, exponential_d2), QEL_TABLE(2, 2, 1, 0, exponential_w2), QEL_TABLE(2, 2, 2, 0, exponential_a2),
    QEL_TABLE(2, 3, 0, 0, exponential_d3), QEL_TABLE(2, 3, 1, 0, exponential_w3), QEL_TABLE(2, 3, 2, 0, exponential_a3),
};

#include "univariate/edf_coefficients.inc"
#include "univariate/edf_region_tables.inc"

#undef QEL_TABLE
#undef QEL_GRID
#undef QEL_REGION
#undef QEL_COUNT

const GridTable* find_grid(int code, int edf_case, int statistic)
{
    for (std::span<const GridTable> list : {std::span<const GridTable>(generated_grids), std::span<const GridTable>(region_grids)})
        for (const GridTable& g : list)
            if (g.code == code && g.edf_case == edf_case && g.statistic == statistic) {
                const std::size_t cells = static_cast<std::size_t>(g.n_count) * static_cast<std::size_t>(g.shape_count);
                return g.log_critical != nullptr && g.count == 11 * cells ? &g : nullptr;
            }
    return nullptr;
}

// Cell index below x in the increasing coordinates xs and the weight of the next one; outside
// the grid the edge value is kept.
void locate(const double* xs, int count, double x, int* index, double* weight)
{
    if (!(x > xs[0])) {
        *index = 0;
        *weight = 0;
        return;
    }
    if (!(x < xs[count - 1])) {
        *index = count - 2;
        *weight = 1;
        return;
    }
    int j = 0;
    while (j < count - 2 && x >= xs[j + 1]) ++j;
    *index = j;
    *weight = (x - xs[j]) / (xs[j + 1] - xs[j]);
}

constexpr int most_grid_n = 16, most_grid_shapes = 32;

// The grid cell of (n, shape) in (n^-1/2, ln shape): the corner indexes and weights.
bool grid_cell(const double* n_values, int n_count, const double* shapes, int shape_count, double n, double shape, int* i, double* wx,
               int* j, double* wy)
{
    if (!(n > 0) || !(shape > 0)) return false;
    if (n_count < 2 || shape_count < 2 || n_count > most_grid_n || shape_count > most_grid_shapes) return false;
    double xs[most_grid_n], ys[most_grid_shapes];
    for (int k = 0; k < n_count; ++k) xs[k] = 1 / std::sqrt(n_values[k]);
    for (int k = 0; k < shape_count; ++k) ys[k] = std::log(shapes[k]);
    locate(xs, n_count, 1 / std::sqrt(n), i, wx);
    locate(ys, shape_count, std::log(shape), j, wy);
    return true;
}

// Bilinear interpolation of log c_k in (n^-1/2, ln shape).
bool grid_critical(const GridTable& g, double n, double shape, double* c)
{
    int i = 0, j = 0;
    double wx = 0, wy = 0;
    if (!grid_cell(g.n_values, g.n_count, g.shapes, g.shape_count, n, shape, &i, &wx, &j, &wy)) return false;
    const auto at = [&](int a, int b, int k) { return g.log_critical[11 * (static_cast<std::size_t>(a) * g.shape_count + b) + k]; };
    for (int k = 0; k < 11; ++k) {
        const double near = (1 - wy) * at(i, j, k) + wy * at(i, j + 1, k);
        const double far = (1 - wy) * at(i + 1, j, k) + wy * at(i + 1, j + 1, k);
        c[k] = std::exp((1 - wx) * near + wx * far);
        if (!std::isfinite(c[k]) || (k > 0 && !(c[k] > c[k - 1]))) return false;
    }
    return true;
}

const ServedRegion* find_region(int code, int edf_case)
{
    for (const ServedRegion& r : served_regions)
        if (r.code == code && r.edf_case == edf_case) return &r;
    return nullptr;
}

// Served when every grid point that the interpolation at (n, shape) weighs is served; beyond
// the grid the edge points count (past the largest n the fits fail less often still).
bool region_serves(const ServedRegion& r, double n, double shape)
{
    if (r.served == nullptr || r.count != static_cast<std::size_t>(r.n_count) * static_cast<std::size_t>(r.shape_count)) return false;
    int i = 0, j = 0;
    double wx = 0, wy = 0;
    if (!grid_cell(r.n_values, r.n_count, r.shapes, r.shape_count, n, shape, &i, &wx, &j, &wy)) return false;
    for (int a = i; a <= i + 1; ++a)
        for (int b = j; b <= j + 1; ++b) {
            const bool weighed = (a == i ? wx < 1 : wx > 0) && (b == j ? wy < 1 : wy > 0);
            if (weighed && !r.served[static_cast<std::size_t>(a) * r.shape_count + b]) return false;
        }
    return true;
}

int variant_of(int code, int edf_case, const double* p) { return code == 1 && edf_case == 6 && p[2] >= 1 ? 1 : 0; }

const TableSpec* find_spec(int code, int edf_case, int statistic, int variant)
{
    for (const TableSpec& s : specs)
        if (s.code == code && s.edf_case == edf_case && s.statistic == statistic && s.variant == variant) return &s;
    return nullptr;
}

const Coefficients* find_coefficients(int code, int edf_case, int statistic, int variant, std::size_t needed)
{
    for (std::span<const Coefficients> list :
         {std::span<const Coefficients>(exponential_tables), std::span<const Coefficients>(generated_tables),
          std::span<const Coefficients>(region_tables)})
        for (const Coefficients& t : list)
            if (t.code == code && t.edf_case == edf_case && t.statistic == statistic && t.variant == variant)
                return t.count == needed && t.values != nullptr ? &t : nullptr;
    return nullptr;
}

double n_part(NPart part, double n)
{
    switch (part) {
    case n0: return 1;
    case nh: return 1 / std::sqrt(n);
    case n1: return 1 / n;
    case n2: return 1 / (n * n);
    case n3: return 1 / (n * n * n);
    case nl: return 1 / std::log(n);
    }
    return 1;
}

double s_part(SPart part, double x, double u, double v)
{
    switch (part) {
    case s0: return 1;
    case m1: return 1 / x;
    case m2: return 1 / (x * x);
    case m3: return 1 / (x * x * x);
    case mh: return 1 / std::sqrt(x);
    case p1: return x;
    case p2: return x * x;
    case p3: return x * x * x;
    case ph: return std::sqrt(x);
    case l1: return std::log1p(x);
    case uv: return u * v;
    case bu: return u;
    case bu2: return u * u;
    case bv: return v;
    case bv2: return v * v;
    }
    return 1;
}

double term_value(Term t, double n, const double* p)
{
    const double x = p[2];
    double u = 0, v = 0;
    if (t.s >= uv) {
        const double hi = std::fmax(p[2], p[3]), lo = std::fmin(p[2], p[3]);
        u = 1 / hi;
        v = 1 / lo;
    }
    return n_part(t.n, n) * s_part(t.s, x, u, v);
}

}  // namespace

bool edf_regression_terms(int code, int edf_case, int statistic, double n, const double* p, double* rows, int* row_count, double* shared,
                          int* shared_count)
{
    const TableSpec* s = find_spec(code, edf_case, statistic, variant_of(code, edf_case, p));
    if (s == nullptr) return false;
    for (int r = 0; r < s->row_count; ++r) rows[r] = term_value(s->rows[r], n, p);
    for (int m = 0; m < s->shared_count; ++m) shared[m] = term_value(s->shared[m], n, p);
    *row_count = s->row_count;
    *shared_count = s->shared_count;
    return true;
}

bool edf_regression_served(int code, int edf_case, double n, const double* p)
{
    const ServedRegion* r = find_region(code, edf_case);
    return r == nullptr || region_serves(*r, n, p[2]);
}

bool edf_regression_shape_ok(int code, const double* p)
{
    switch (code) {
    case 4: return p[2] > 1;              // gamma
    case 3: return p[2] > 2;              // Weibull
    case 1: return p[2] < 3;              // lognormal
    case 5: return p[2] < 5 && p[3] < 5;  // beta
    default: return true;
    }
}

bool edf_regression_critical(int code, int edf_case, int statistic, double n, const double* p, double* c)
{
    if (!edf_regression_served(code, edf_case, n, p)) return false;
    if (const GridTable* g = find_grid(code, edf_case, statistic)) return grid_critical(*g, n, p[2], c);
    const int variant = variant_of(code, edf_case, p);
    const TableSpec* s = find_spec(code, edf_case, statistic, variant);
    if (s == nullptr) return false;
    const Coefficients* t =
        find_coefficients(code, edf_case, statistic, variant, static_cast<std::size_t>(11 * s->row_count + s->shared_count));
    if (t == nullptr) return false;
    double rows[max_terms], shared[max_terms];
    for (int r = 0; r < s->row_count; ++r) rows[r] = term_value(s->rows[r], n, p);
    double common = 0;
    for (int m = 0; m < s->shared_count; ++m) {
        shared[m] = term_value(s->shared[m], n, p);
        common += t->values[11 * s->row_count + m] * shared[m];
    }
    for (int k = 0; k < 11; ++k) {
        double sum = common;
        for (int r = 0; r < s->row_count; ++r) sum += t->values[11 * r + k] * rows[r];
        c[k] = std::exp(sum);
        // a set that is not finite or not increasing cannot be searched
        if (!std::isfinite(c[k]) || (k > 0 && !(c[k] > c[k - 1]))) return false;
    }
    return true;
}

void edf_table_p(double t, const double* critical, const double* levels, int count, double* p, char* prefix)
{
    if (t < critical[0]) {
        *p = levels[0];
        *prefix = '>';
        return;
    }
    if (t > critical[count - 1]) {
        *p = levels[count - 1];
        *prefix = '<';
        return;
    }
    *prefix = ' ';
    if (t == critical[0]) {
        *p = levels[0];
        return;
    }
    int k = 1;
    while (k < count - 1 && t > critical[k]) ++k;
    *p = levels[k - 1] + (t - critical[k - 1]) * (levels[k] - levels[k - 1]) / (critical[k] - critical[k - 1]);
}

void edf_regression_p(double t, const double* c, double* p, char* prefix)
{
    if (t < c[0]) {
        *p = 0.5;
        *prefix = '>';
    } else if (t < c[1]) {
        *p = 0.25;
        *prefix = '>';
    } else {
        edf_table_p(t, c + 1, regression_levels + 1, 10, p, prefix);
    }
}

}  // namespace qel
