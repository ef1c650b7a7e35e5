// The curve-point path of zfit: reads the data through the caller's reader, fits the
// distribution (or a kernel density estimate), and returns the curve as a thinned polyline
// scaled to the caller's axis; with it the heights of the fitted curves in counts, as the
// fitters leave them in the fit work record (density factor and parameters).
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/connection.h"
#include "common/textnum.h"
#include "fitting/fit.h"
#include "fitting/fit_curves.h"
#include "host/machine.h"
#include "numeric/kernel_density.h"
#include "numeric/support.h"
#include "numeric/values.h"

namespace qel {

namespace {

// Negated here and again in gammaplot, so the exponent is really compared with
// log_smallest_normal; at or below that the curve height is taken as 0 instead of a denormal.
constexpr double exp_underflow = -log_smallest_normal;

// Strictly above the threshold, by a margin in the curve's scale.
bool inside(double x, double theta, double scale) { return !below_support(x, theta, scale); }

}  // namespace

// The density factor is the height at the centre, where z is 0. Two scale units away the height is
// factor * exp(-2), about 0.135 of it.
double normalplot(double x, FitWork* w)
{
    const double z = (x - w->parameters[0]) / w->parameters[1];
    return w->density_factor * std::exp(-z * z / 2.0);
}

double expoplot(double x, FitWork* w)
{
    const double z = (x - w->parameters[0]) / w->parameters[1];
    // Exactly at the threshold the height comes from the request, not from the factor, so
    // peak_height must be set before the curve is evaluated there.
    if (z == 0.0) return w->request->peak_height;
    // Beyond ten scale units exp(-z) is under 0.00005, and the tail is drawn as 0.
    if (z < 0.0 || z > 10.0) return 0.0;
    return w->density_factor * std::exp(-z);
}

// The second parameter lives on the log scale, so its exponential serves as the curve's scale for
// the threshold margin. That margin keeps both the logarithm and the division by x - theta away
// from zero.
double lognormplot(double x, FitWork* w)
{
    const double theta = w->parameters[0];
    if (!inside(x, theta, std::exp(w->parameters[1]))) return 0.0;
    const double z = (std::log(x - theta) - w->parameters[1]) / w->parameters[2];
    // Written as a negated comparison so that a NaN z also gives 0. At five units out exp(-12.5)
    // is already below 0.000004.
    if (!(std::fabs(z) <= 5.0)) return 0.0;
    return w->density_factor * std::exp(-z * z / 2.0) / (x - theta);
}

double weibullplot(double x, FitWork* w)
{
    const double theta = w->parameters[0];
    // Points at the threshold must leave here: with a shape below 1, pow(z, c - 1) grows without
    // bound as z goes to 0.
    if (!inside(x, theta, w->parameters[1])) return 0.0;
    const double c = w->parameters[2];
    const double z = (x - theta) / w->parameters[1];
    const double t = std::pow(z, c);
    // The cut is on z to the power c, not on z itself, so its place along the axis moves with the
    // shape. A NaN power also ends here.
    if (!(t <= 10.0)) return 0.0;
    return w->density_factor * std::pow(z, c - 1.0) * std::exp(-t);
}

// Unlike in the other curves, the density factor is a logarithm here, because it is added inside
// the exponent. With shape 1 and z = 2 the height is exp(factor - 2). A fitter that stored the
// plain factor would give wildly wrong heights.
double gammaplot(double x, FitWork* w)
{
    const double theta = w->parameters[0];
    if (!inside(x, theta, w->parameters[1])) return 0.0;
    const double z = (x - theta) / w->parameters[1];
    const double e = w->density_factor - z + (w->parameters[2] - 1.0) * std::log(z);
    return e > -exp_underflow ? std::exp(e) : 0.0;
}

namespace {

constexpr double machine_eps = unit_roundoff;
constexpr int chunk_size = 100;    // observations per reader call
constexpr int end_of_data = 2049;  // the reader's "no more data"
constexpr int nodes_per_block = 512;
constexpr int own_pool_flags = module_request;
// Zero filling matters to treeit: a fresh node's count must start at 0 because the frequency is
// added to whatever the node holds.
constexpr int own_pool_zeroed = module_request | pool_zero_fill;

// Inside the support's upper end, by a margin in the curve's scale.
bool below_top(double x, double top, double scale) { return !above_support(x, top, scale); }

// A weight between 0 and 1 passes, although its floor gives a frequency of 0. Such a value still
// counts as an observation and still moves the minimum and maximum.
bool usable(double x, double w) { return !is_missing(x) && !is_missing(w) && w > 0.0; }

// What the data pass has to supply for a distribution.
struct PassNeeds {
    bool pass;    // read the data for N, minimum, maximum and mean
    bool second;  // the standard deviation
    bool values;  // the distinct-value list
    bool shape;   // skewness and kurtosis
};

// Statistics the caller supplied need no reading, so the answer depends on which request fields
// are missing as well as on the distribution code. Wherever shape is set, values is set too, since
// zfit1 sums skewness and kurtosis over the value list.
PassNeeds needs_of(const FitWork* w, int code)
{
    const FitRequest* r = w->request;
    const bool mean = is_missing(r->mean);
    const bool minimum = is_missing(r->minimum);
    const bool maximum = is_missing(r->maximum);
    const bool sd = is_missing(r->std_dev);
    PassNeeds p{};
    switch (code) {
    case 0:
        p.pass = mean && w->estimate[0] != 0;
        p.second = w->estimate[1] != 0 && sd;
        // With the location fixed and only the scale to estimate, the distinct values are
        // collected, which makes zfit1 read the data even when pass is false.
        p.values = w->estimate[0] == 0 && w->estimate[1] != 0;
        break;
    case 1: p.pass = mean || minimum; break;
    case 2:
        p.pass = minimum;
        p.values = true;
        break;
    case 3:
    case 8: p = {mean || minimum || maximum, sd, true, true}; break;
    case 4: p = {mean || minimum, sd, true, false}; break;
    case 5: p = {true, sd, true, true}; break;
    case 6: p = {mean || minimum || maximum, sd, true, true}; break;
    case 7: p = {mean || maximum, sd, true, true}; break;
    default: p = {true, false, true, false}; break;  // kernel
    }
    // Without N no curve can be scaled to counts, and with weights N is the sum of the
    // frequencies, so either case forces a reading.
    p.pass = p.pass || is_missing(r->n) || r->use_weights != 0;
    return p;
}

// One reading of the data: asks the reader for chunks until it reports the end or `limit`
// usable observations have come, handing each chunk to `take`. 0, or the reader's or
// take's code.
template <class Take>
int read_data(FitRequest* r, double limit, Take take)
{
    double values[chunk_size];
    double weights[chunk_size];
    double seen = 0.0;
    // Progress is measured in usable observations, not in values delivered or in weight. With a
    // limit of 250 and all values usable the requests are for 100, 100 and 50; skipped values lead
    // to further requests.
    while (seen < limit) {
        int count = static_cast<int>(fmin(limit - seen, static_cast<double>(chunk_size)));
        // Reset before each call, so a reader that leaves the weights alone gives every value
        // weight 1 and none carries over from the chunk before.
        for (int i = 0; i < chunk_size; ++i) weights[i] = 1.0;
        const int status = r->reader(r, values, weights, &count);
        if (status == end_of_data) break;
        if (status != 0) return status;
        // A reader that delivers nothing without saying so has nothing more to give.
        if (count <= 0) break;
        if (count > chunk_size) count = chunk_size;
        // A null weight array tells take to treat each value as weight 1, whatever the reader
        // wrote there.
        const double* w = r->use_weights != 0 ? weights : nullptr;
        for (int i = 0; i < count; ++i)
            if (usable(values[i], w ? w[i] : 1.0)) seen += 1.0;
        const int taken = take(values, w, count);
        if (taken != 0) return taken;
    }
    // Reached at the end of the data, at the limit and after an empty chunk. A nonzero code from
    // the reader or from take returns earlier, without this call.
    if (r->finisher != nullptr) r->finisher(r);
    return 0;
}

// Leaves the request as a failed curve request finds it: no points, no pools.
int give_up(FitWork* w, int status)
{
    FitRequest* r = w->request;
    // The value list and the tree nodes live in this pool, so their pointers have to be dropped
    // together with it.
    if (w->curve_pool != nullptr) {
        xmpoold(w->curve_pool);
        w->curve_pool = nullptr;
        w->values = nullptr;
        w->value_root = nullptr;
    }
    // Curve points and expanded data are allocated from this pool, so deleting it releases them
    // without freeing each one.
    if (r->pool != nullptr) xmpoold(r->pool);
    r->pool = nullptr;
    r->points = nullptr;
    r->point_count = 0.0;
    return status;
}

// Both arguments point at an abscissa followed by its height. Equal abscissas yield an infinity or
// a NaN, which thin_curve_points allows for.
double slope(const double* a, const double* b) { return (b[1] - a[1]) / (b[0] - a[0]); }

// The fitters the curve path serves; the beta and Johnson families have no fitter in this
// library yet and are reported as not fitted.
int run_fitter(FitWork* w, int code)
{
    switch (static_cast<FitDistributionCode>(code)) {
    case FitDistributionCode::normal: return fitnormal(w);
    case FitDistributionCode::exponential:
        fitexponential(w);  // its status is taken as 0, as zfit2 does
        return 0;
    case FitDistributionCode::lognormal: return fitlognormal(w);
    case FitDistributionCode::weibull:
    case FitDistributionCode::weibull_two: return fitweibull(w);
    case FitDistributionCode::gamma: return fitgamma(w);
    case FitDistributionCode::beta: return fitbeta(w);
    case FitDistributionCode::johnson_sb: return fitsb(w);
    case FitDistributionCode::johnson_su: return fitsu(w);
    // The kernel code does not come through here, because zfit1 sends it to fitkernel.
    default: return 1;
    }
}

}  // namespace

double betaplot(double x, FitWork* w)
{
    const double theta = w->parameters[0];
    const double sigma = w->parameters[1];
    const double top = theta + sigma;
    // Both ends are excluded by a margin so that the logarithms of x - theta and top - x below
    // have positive arguments.
    if (!inside(x, theta, sigma) || !below_top(x, top, sigma)) return 0.0;
    const double alpha = w->parameters[2];
    const double beta = w->parameters[3];
    // Summing logarithms keeps large shape values from overflowing in the separate powers. With
    // theta 0, sigma 1, both shapes 2 and x = 0.5 this comes to a quarter of the density factor.
    return std::exp(std::log(w->density_factor) + (alpha - 1.0) * std::log(x - theta) + (beta - 1.0) * std::log(top - x) -
                    (alpha + beta - 1.0) * std::log(sigma));
}

double sbplot(double x, FitWork* w)
{
    const double theta = w->parameters[0];
    const double sigma = w->parameters[1];
    if (!inside(x, theta, sigma) || !below_top(x, theta + sigma, sigma)) return 0.0;
    // The position is rescaled to run from 0 to 1; the test above keeps it off both ends, where
    // the log ratio would be infinite. At v = 0.5 the ratio's logarithm is 0, so with a fourth
    // parameter of 0 the height is 4 times the factor.
    const double v = (x - theta) / sigma;
    const double g = w->parameters[3] + w->parameters[2] * std::log(v / (1.0 - v));
    return std::exp(std::log(w->density_factor) - std::log(v) - std::log(1.0 - v) - g * g / 2.0);
}

double suplot(double x, FitWork* w)
{
    // There is no support test because the curve is defined on the whole axis: q is at least 1, so
    // its logarithm is never negative.
    const double z = (x - w->parameters[0]) / w->parameters[1];
    const double q = z * z + 1.0;
    // asinh z written as ln(z + sqrt(q)) loses everything for large negative z.
    const double g = w->parameters[3] + w->parameters[2] * std::asinh(z);
    return std::exp(std::log(w->density_factor) - std::log(q) / 2.0 - g * g / 2.0);
}

// ---------------------------------------------------------------------------------------
// Value tree and expanded data
// ---------------------------------------------------------------------------------------

int treeit(FitWork* w, const double* values, const double* weights, int count)
{
    for (int i = 0; i < count; ++i) {
        const double x = values[i];
        const double weight = weights != nullptr ? weights[i] : 1.0;
        if (!usable(x, weight)) continue;
        // Weights act as whole frequencies: 2.7 counts as 2, and 0.5 enters the value with a count
        // of 0.
        const double frequency = std::floor(weight);
        // Nodes are handed out from a free list chained through the left links and refilled a
        // block at a time. They are never freed singly; deleting the curve pool releases them.
        if (w->free_nodes == nullptr) {
            auto* block =
                static_cast<ValueTreeNode*>(vmalcp_handler(w->curve_pool, sizeof(ValueTreeNode) * nodes_per_block, own_pool_zeroed));
            if (block == nullptr) return return_code::memory_shortage;
            for (int k = 0; k + 1 < nodes_per_block; ++k) block[k].links.left = &block[k + 1];
            block[nodes_per_block - 1].links.left = nullptr;
            w->free_nodes = block;
        }
        ValueTreeNode* node = w->free_nodes;
        // The successor must be read before ztrebld runs, because putting the node into the tree
        // reuses its links.
        ValueTreeNode* next = next_tree_node(node);
        node->key.value = x;
        void* root = w->value_root;
        auto* found = static_cast<ValueTreeNode*>(ztrebld(&root, node, -7, w->key_offset));
        w->value_root = static_cast<ValueTreeNode*>(root);
        if (found == nullptr) return return_code::memory_shortage;
        // The spare node is used up only when the value was new. For a repeated value ztrebld
        // returns the existing node, and the spare one stays at the head of the free list for the
        // next value.
        if (found == node) w->free_nodes = next;
        // Adding in double lets the test see a total beyond the 32-bit range before it is stored;
        // such a count ends the reading with 1.
        const double total = static_cast<double>(value_count(found)) + frequency;
        if (!(total <= static_cast<double>(INT32_MAX))) return 1;
        value_count(found) = static_cast<std::int32_t>(total);
    }
    return 0;
}

// The value tree as a list in one block of list nodes from the curve pool; null when the
// block cannot be had.
ValueNode* list_values(FitWork* w)
{
    // Works on a copy of the root. ztrelst relinks the nodes themselves into a list, so no more
    // values may go through treeit afterwards.
    void* root = w->value_root;
    ztrelst(&root);
    auto* head = static_cast<ValueTreeNode*>(root);
    std::size_t count = 0;
    for (const ValueTreeNode* node = head; node; node = next_tree_node(node)) ++count;
    // An empty tree also gives null, so zfit1 calls this only when a root exists; otherwise it
    // would report a memory shortage.
    if (count == 0) return nullptr;
    auto* list = static_cast<ValueNode*>(vmalcp_handler(w->curve_pool, sizeof(ValueNode) * count, own_pool_flags));
    if (list == nullptr) return nullptr;
    ValueNode* copy = list;
    for (const ValueTreeNode* node = head; node; node = next_tree_node(node), ++copy) *copy = ValueNode{node->key, value_count(node), 0};
    mark_list(list, count, sizeof(ValueNode));
    return list;
}

// Writes every value as often as its count, in list order: 3 with count 2 and 7 with count 1
// become 3, 3, 7. fitkernel picks percentiles out of this array by position, so the list has to be
// in ascending order.
int copytree(FitWork* w)
{
    FitRequest* r = w->request;
    if (!(r->n >= 1.0 && r->n <= static_cast<double>(INT_MAX))) return 1;
    const auto n = static_cast<std::size_t>(r->n);
    auto* data = static_cast<double*>(vmalcp_handler(r->pool, n * sizeof(double), own_pool_flags));
    if (data == nullptr) return return_code::memory_shortage;
    std::size_t at = 0;
    // The bound on the position keeps the copy inside the block when the counts add up to more
    // than N.
    for (const ValueNode* v = w->values; v != nullptr; v = next_node(v))
        for (std::int32_t k = 0; k < value_count(v) && at < n; ++k) data[at++] = v->key.value;
    if (at < n) {  // N is not the sum of the counts: nothing sound to smooth
        vmfree_handler(r->pool, data);
        return 1;
    }
    w->expanded_data = data;
    // The list is no longer needed once expanded, so its pool goes before the kernel work
    // allocates more. The null pointer tells zfit1 that nothing is left to delete.
    if (w->curve_pool != nullptr) xmpoold(w->curve_pool);
    w->curve_pool = nullptr;
    w->values = nullptr;
    w->value_root = nullptr;
    w->free_nodes = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Parametric curve points
// ---------------------------------------------------------------------------------------

int fitpoints(FitWork* w)
{
    FitRequest* r = w->request;
    const double lo = w->curve_lower;
    const double hi = w->curve_upper;
    const double mode = r->mode;
    // The mode gets its own point only when it lies strictly between the ends; at an end it would
    // double that point.
    const bool with_mode = !is_missing(mode) && !is_missing(r->peak_height) && lo < mode && mode < hi;
    // Both ends are always drawn, so a curve has two points at least.
    const int n = static_cast<int>(fmax(r->point_count, 2.0));
    auto* p = static_cast<double*>(vmalcp_handler(r->pool, 2 * static_cast<std::size_t>(n) * sizeof(double), own_pool_flags));
    if (p == nullptr) return return_code::memory_shortage;
    r->points = p;
    p[0] = lo;
    p[1] = w->density(lo, w);
    int stored = 1;
    const int inserted = with_mode ? 1 : 0;
    if (n >= 2 + inserted) {
        // The mode takes one point out of the budget. For 5 points from 0 to 8 the step is 2
        // without a mode; with a mode at 3 it is 8/3, giving 0, 2.67, 3, 5.33 and 8.
        const double step = (hi - lo) / (n - 1 - inserted);
        bool pending = with_mode;
        double previous = lo;
        // The regular abscissas stay strictly below hi, so the last point is never doubled
        // even when the mode falls on one of them.
        for (int k = 1; k <= n - 2 - inserted && stored <= n - 2; ++k) {
            const double x = lo + k * step;
            // Inserting the mode between its two neighbours keeps the abscissas ascending, which
            // the thinning relies on. Its height is the stored peak, not a call of the density.
            if (pending && previous < mode && mode < x) {
                pending = false;
                p[2 * stored] = mode;
                p[2 * stored + 1] = r->peak_height;
                ++stored;
                if (stored > n - 2) break;
            }
            // A mode that falls on a regular abscissa is not added a second time, so the curve
            // then has one point fewer than asked for.
            if (pending && x == mode) pending = false;
            p[2 * stored] = x;
            p[2 * stored + 1] = w->density(x, w);
            ++stored;
            previous = x;
        }
        // Catches a mode beyond the last regular abscissa. With 3 points from 0 to 8 and a mode at
        // 5 the loop does not run at all, and the result is 0, 5, 8.
        if (pending && stored <= n - 2 && previous < mode) {
            p[2 * stored] = mode;
            p[2 * stored + 1] = r->peak_height;
            ++stored;
        }
    }
    p[2 * stored] = hi;
    p[2 * stored + 1] = w->density(hi, w);
    ++stored;
    // The number really stored replaces the number requested, and zfit1 thins from this count.
    r->point_count = stored;
    return 0;
}

// Drops points that lie nearly on a line from the last kept point, within 1.5 percent of that
// line's first slope. For heights 0, 1, 2, 2 at 0, 1, 2, 3 the slope falls from 1 to 2/3 at the
// last point, so the point at 2 is kept and 3 points remain. Writing in place works because a kept
// point never moves to a higher index.
int thin_curve_points(double* p, int count)
{
    if (count <= 2) return count;
    int last = 0;  // the last kept point
    int kept = 1;
    double s = slope(p, p + 2);
    // The tolerance is relative, so a flat stretch has tolerance 0 and continues only while the
    // slope stays exactly 0.
    double tolerance = 0.015 * std::fabs(s);
    for (int j = 1; j < count; ++j) {
        const double sj = slope(p + 2 * last, p + 2 * j);
        // A slope that cannot be formed (equal abscissas) keeps the point before it.
        if (!(std::fabs(sj - s) <= tolerance) && j - 1 > last) {
            last = j - 1;
            p[2 * kept] = p[2 * last];
            p[2 * kept + 1] = p[2 * last + 1];
            ++kept;
            s = slope(p + 2 * last, p + 2 * j);
            tolerance = 0.015 * std::fabs(s);
        }
    }
    // The end point is always kept, whatever its slope, so thinning never shortens the curve's
    // extent.
    p[2 * kept] = p[2 * (count - 1)];
    p[2 * kept + 1] = p[2 * (count - 1) + 1];
    return kept + 1;
}

// ---------------------------------------------------------------------------------------
// Kernel fit
// ---------------------------------------------------------------------------------------

int fitkernel(FitWork* w)
{
    FitRequest* r = w->request;
    // Must come first: it turns the value list into the array used below and deletes the curve
    // pool.
    int status = copytree(w);
    if (status != 0) return status;
    const double* data = w->expanded_data;
    const double n = r->n;
    const int n_int = static_cast<int>(n);  // copytree checked the range

    // An unknown kernel type falls back to 1 and is written back, so the caller sees which kernel
    // was used.
    int k = r->kernel_type;
    if (k < 1 || k > 3) k = 1;
    r->kernel_type = k;
    // Bandwidth parameters that minimise the AMISE for normal data, per kernel.
    static constexpr double default_c[3] = {0.78520352, 1.9096135, 1.738287};
    double c = w->parameters[0];
    if (is_missing(c)) {
        c = default_c[k - 1];
    } else if (!(c > 0.0)) {
        xpmlog(msg::capab::kernel_density_bandwidth_parameter);
        return 1;
    }
    w->parameters[0] = c;

    static constexpr double probabilities[9] = {0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99};
    for (int m = 0; m < 9; ++m) {
        int i = 0;
        int j = 0;
        // calcfrac supplies two positions and the share of the second. A share of 0.25 between 4
        // and 8 gives 5.
        const double weight = calcfrac(w, &i, &j, probabilities[m], n);
        r->percentiles[m] = (1.0 - weight) * data[i] + weight * data[j];
    }
    // Entries 5 and 3 are the 0.75 and 0.25 points of the probability table, so reordering that
    // table would break the bandwidth.
    const double iqr = r->percentiles[5] - r->percentiles[3];
    w->interquartile_range = iqr;
    // Missing bounds become extremes that lose in the fmin and fmax further down, so the data and
    // the kernel margin alone set the ends.
    if (is_missing(r->lower_bound)) r->lower_bound = DBL_MAX;
    if (is_missing(r->upper_bound)) r->upper_bound = -DBL_MAX;

    const double minimum = r->minimum;
    const double maximum = r->maximum;
    const double range = maximum - minimum;
    // The interquartile range can be 0 when many values are tied, which would make the bandwidth
    // 0; the full range stands in.
    double spread = iqr > 0.0 ? iqr : range;
    // Half the budget is used because the grid spans twice the data range. The size is the first
    // power of two above that half, held between 8 and 256: a budget of 100 gives 50 and then 64
    // grid points.
    const int half = static_cast<int>(fmin(std::floor(r->point_count), 2147483647.0)) / 2;
    int g = 256;
    if (half < 8) {
        g = 8;
    } else if (half < 256) {
        g = 16;
        while (g <= half) g *= 2;
    }
    // Number of grid steps between the lower grid end and the minimum: half a range out of a span
    // of two ranges is a quarter of the grid.
    int q = g / 4;
    double half_width = range / 2.0;
    double width = range;
    // With all values equal there is no range to size the grid by, so the magnitude of the value,
    // or at least 1, takes its place.
    if (!(range > 0.0)) {
        half_width = width = fmax(std::fabs(minimum), 1.0);
        spread = half_width;
    }
    double grid_lo = minimum - half_width;
    double grid_hi = maximum + half_width;
    // For N = 32 the fifth root is 2, so a spread of 10 and a c of 0.785 give a bandwidth of about
    // 3.93.
    const double h = c * spread / std::pow(n, 0.2);
    const double reach = k == 1 ? 2.5 * h : h;
    // When the kernel would reach past the space beside the data, the grid grows by a full width
    // on each side. A doubled grid then has three eighths of its steps below the minimum: 256
    // becomes 512 and q becomes 192.
    if ((k == 1 && 3.0 * h > half_width) || (k != 1 && h > half_width)) {
        grid_lo -= width;
        grid_hi += width;
        // Finer grid while the point budget allows, else the same grid size over twice the
        // span.
        if (g <= half) {
            g *= 2;
            q = 3 * g / 8;
        }
    }
    const double step = (grid_hi - grid_lo) / g;

    // One block holds grid, transform and density, a third each, so every exit has a single
    // scratch block to free.
    auto* block = static_cast<double*>(vmalcp_handler(r->pool, 3 * static_cast<std::size_t>(g) * sizeof(double), own_pool_flags));
    if (block == nullptr) return return_code::memory_shortage;
    double* grid = block;
    double* transform = block + g;
    double* density = block + 2 * g;

    // The margin is a whole number of steps, capped so that it stays inside the grid. A step of
    // 0.5 and a reach of 1.2 give 3 steps, or 1.5.
    const double margin = step * fmin(std::ceil(reach / step), static_cast<double>(q - 1));
    // The caller's bounds can only widen the curve; it always covers the data plus the margin.
    const double a = fmin(r->lower_bound, minimum - margin);
    const double b = fmax(r->upper_bound, maximum + margin);

    // Kernel constants (second moment, integral of the squared kernel) for the AMISE of the
    // bandwidth c * spread / N^0.2 under a normal reference density.
    static constexpr double mu2[3] = {1.0, 1.0 / 6.0, 0.2};
    static constexpr double rk[3] = {0.28209479177387814, 2.0 / 3.0, 0.6};
    const double scale = iqr > 0.0 ? iqr : range > 0.0 ? range : std::pow(n, -0.2);
    const double m2c2 = mu2[k - 1] * c * c;
    r->kernel_amise = (rk[k - 1] / c + 0.236278331 * m2c2 * m2c2) / (scale * std::pow(n, 0.8));

    if (zkerset(data, nullptr, nullptr, n_int, grid_lo, grid_hi, grid, transform, g) != 0 ||
        zkerfit(k, 0, h, grid_lo, grid_hi, transform, density, g) != 0) {
        vmfree_handler(r->pool, block);
        return -1;
    }

    // The grid points inside [a, b], with interpolated end points where the grid goes on.
    int first = 0;
    while (first < g && grid[first] < a) ++first;
    int last = g - 1;
    while (last >= 0 && grid[last] > b) --last;
    if (first > last) {
        vmfree_handler(r->pool, block);
        return -1;
    }
    // An extra end point is needed only when the bound falls strictly between two grid points; on
    // a grid point it would repeat that abscissa.
    const bool cut_low = first > 0 && grid[first] > a;
    const bool cut_high = last < g - 1 && grid[last] < b;
    const int count = (last - first + 1) + (cut_low ? 1 : 0) + (cut_high ? 1 : 0);
    auto* p = static_cast<double*>(vmalcp_handler(r->pool, 2 * static_cast<std::size_t>(count) * sizeof(double), own_pool_flags));
    if (p == nullptr) {
        vmfree_handler(r->pool, block);
        return return_code::memory_shortage;
    }
    // Turns density into counts per bin: with N = 200 and a bin width of 5, a density of 0.02 is
    // drawn at 20.
    const double factor = n * r->bin_width;
    auto between = [&](int i, double x) {
        const double t = (x - grid[i]) / (grid[i + 1] - grid[i]);
        return density[i] + t * (density[i + 1] - density[i]);
    };
    int at = 0;
    if (cut_low) {
        p[0] = a;
        p[1] = between(first - 1, a) * factor;
        at = 1;
    }
    for (int i = first; i <= last; ++i, ++at) {
        p[2 * at] = grid[i];
        p[2 * at + 1] = density[i] * factor;
    }
    if (cut_high) {
        p[2 * at] = b;
        p[2 * at + 1] = between(last, b) * factor;
        ++at;
    }
    r->points = p;
    r->point_count = at;
    // Only the scratch arrays go back; the points stay in the request's pool until zfittrm.
    vmfree_handler(r->pool, block);
    vmfree_handler(r->pool, w->expanded_data);
    w->expanded_data = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Entry and release
// ---------------------------------------------------------------------------------------

int zfit1(FitWork* w)
{
    FitRequest* r = w->request;
    // The old pointers are overwritten, not released, so an earlier curve must have gone through
    // zfittrm before the same request is used again.
    r->points = nullptr;
    r->pool = nullptr;
    r->method = fit_percentile_method;
    r->percentile_z = r->region_tolerance = r->shape_start = r->tolerance = r->iteration_limit = missing_value;
    // An N that is out of range is treated as not given, which makes needs_of ask for a reading to
    // count it.
    if (!(r->n >= 2.0 && r->n <= 2147483647.0)) r->n = missing_value;
    if (is_missing(r->bin_width)) r->bin_width = 1.0;
    const int code = static_cast<int>(r->distribution);
    if (code < 0 || code > 9) {
        r->point_count = 0.0;
        return 1;
    }
    const bool kernel = code == 9;
    const PassNeeds needs = needs_of(w, code);

    r->pool = xmpoolc(0, 1024, PoolKind::fit);
    if (r->pool == nullptr) return give_up(w, return_code::memory_shortage);
    if (is_missing(r->point_count) || r->point_count < 1.0) r->point_count = kernel ? 512.0 : 200.0;
    // Keep the count convertible (and its pair array addressable) before it becomes an int.
    r->point_count = fmin(std::floor(r->point_count), 1073741823.0);
    w->values = nullptr;
    w->value_root = nullptr;
    w->free_nodes = nullptr;
    if (needs.values) {
        w->curve_pool = xmpoolc(0, 1024, PoolKind::fit);
        if (w->curve_pool == nullptr) return give_up(w, return_code::memory_shortage);
        w->key_offset = static_cast<std::int32_t>(value_node_key_offset);
    }

    // Taken before N is replaced by the sum of the frequencies, so a second reading stops at the
    // same observation as the first.
    const double limit = is_missing(r->n) ? 2147483647.0 : std::trunc(r->n);
    if (needs.pass || needs.values) {
        if (r->reader == nullptr) return give_up(w, 1);
        double observations = 0.0;
        double n = 0.0;
        double sum = 0.0;
        double minimum = DBL_MAX;
        double maximum = -DBL_MAX;
        // One reading gathers the sums and, when wanted, feeds the same chunk to the value tree,
        // whose error code stops the reading.
        const int status = read_data(r, limit, [&](const double* x, const double* wt, int count) {
            for (int i = 0; i < count; ++i) {
                const double weight = wt != nullptr ? wt[i] : 1.0;
                if (!usable(x[i], weight)) continue;
                const double f = std::floor(weight);
                observations += 1.0;
                minimum = fmin(minimum, x[i]);
                maximum = fmax(maximum, x[i]);
                sum += f * x[i];
                n += f;
            }
            return needs.values ? treeit(w, x, wt, count) : 0;
        });
        if (status != 0) return give_up(w, status);
        // Weights below 1 count as observations but add nothing to N: a total frequency
        // below 2 cannot carry a fit either.
        if (observations < 2.0 || n < 2.0) return give_up(w, 1);
        // A reading replaces N, minimum, maximum and mean together, including any of them the
        // caller supplied, so they describe the same data.
        r->n = n;
        r->minimum = minimum;
        r->maximum = maximum;
        r->mean = sum / n;
        if (needs.values && w->value_root != nullptr) {
            w->values = list_values(w);
            if (w->values == nullptr) return give_up(w, return_code::memory_shortage);
        }
    }
    if (!is_missing(r->minimum) && !is_missing(r->maximum)) w->data_range = r->maximum - r->minimum;

    if (needs.second) {
        const double mean = r->mean;
        double s = 0.0;
        // Summing over the distinct values saves a second reading; the data are read again only
        // when no list was built.
        if (w->values != nullptr) {
            for (const ValueNode* v = w->values; v != nullptr; v = next_node(v)) {
                const double d = v->key.value - mean;
                s += value_count(v) * d * d;
            }
        } else {
            if (r->reader == nullptr) return give_up(w, 1);
            const int status = read_data(r, limit, [&](const double* x, const double* wt, int count) {
                for (int i = 0; i < count; ++i) {
                    const double weight = wt != nullptr ? wt[i] : 1.0;
                    if (!usable(x[i], weight)) continue;
                    const double d = x[i] - mean;
                    s += std::floor(weight) * d * d;
                }
                return 0;
            });
            if (status != 0) return give_up(w, status);
        }
        const double variance = s / (r->n - 1.0);
        // Rounding alone can leave a tiny variance for equal values. A deviation of no more than
        // 1000 roundoff units of the mean is set to exactly 0, so later tests against 0 can
        // recognise constant data.
        const double floor = 1000.0 * machine_eps * mean;
        r->std_dev = variance > floor * floor ? std::sqrt(variance) : 0.0;
    }

    if (needs.shape) {
        const double n = r->n;
        double s3 = 0.0;
        double s4 = 0.0;
        if (r->std_dev > 0.0) {
            for (const ValueNode* v = w->values; v != nullptr; v = next_node(v)) {
                const double z = (v->key.value - r->mean) / r->std_dev;
                s3 += value_count(v) * z * z * z;
                s4 += value_count(v) * z * z * z * z;
            }
        }
        const double small = 1000.0 * machine_eps;
        // The guards keep n - 2 and, in the kurtosis, n - 3 from becoming zero divisors. With N =
        // 3 the kurtosis is therefore 0, and a cube sum within rounding error gives a skewness of
        // 0.
        r->skewness = (n - 2.0 > small && std::fabs(s3) >= small * n) ? n / ((n - 1.0) * (n - 2.0)) * s3 : 0.0;
        r->kurtosis = n - 3.0 > small
                          ? n * (n + 1.0) / ((n - 1.0) * (n - 2.0) * (n - 3.0)) * s4 - 3.0 * (n - 1.0) * (n - 1.0) / ((n - 2.0) * (n - 3.0))
                          : 0.0;
        // With no deviation the fourth-power sum is 0 and the formula would leave its correction
        // term alone, for example -8 at N = 5.
        if (!(r->std_dev > 0.0)) r->kurtosis = 0.0;
    }

    int status = 0;
    if (kernel) {
        status = fitkernel(w);
    } else {
        status = run_fitter(w, code);
        // Copied before the status is looked at, so the caller gets the parameters even when the
        // fit or the drawing fails.
        for (int k = 0; k < 4; ++k) r->parameters[k] = w->parameters[k];
        // Drawing bounds the caller did not give leave a curve with no extent.
        if (status == 0 &&
            !(std::isfinite(w->curve_lower) && std::isfinite(w->curve_upper) && w->curve_lower < w->curve_upper && w->density != nullptr))
            status = 1;
        if (status == 0) status = fitpoints(w);
    }
    if (kernel) r->parameters[0] = w->parameters[0];
    if (status != 0) return give_up(w, status);
    // A kernel fit arrives here with the pool already gone, since copytree deleted it.
    if (w->curve_pool != nullptr) {
        xmpoold(w->curve_pool);
        w->curve_pool = nullptr;
        w->values = nullptr;
    }

    int count = static_cast<int>(r->point_count);
    if (count > 2) count = thin_curve_points(r->points, count);
    r->point_count = count;
    // Scale 1 leaves counts, 2 gives percentages, and anything else proportions: with N = 200 a
    // height of 20 becomes 10 or 0.1. Thinning beforehand is unaffected, as its tolerance is
    // relative.
    if (r->vertical_scale != 1 && count > 0) {
        const double factor = (r->vertical_scale == 2 ? 100.0 : 1.0) / r->n;
        for (int i = 0; i < count; ++i) r->points[2 * i + 1] *= factor;
    }
    return 0;
}

// Releases what a successful zfit1 left behind. The pointers are cleared, so a second call, or one
// after a failed fit, finds nothing to do.
void zfittrm(FitRequest* r)
{
    if (r->pool != nullptr) {
        if (r->points != nullptr) vmfree_handler(r->pool, r->points);
        xmpoold(r->pool);
    }
    r->points = nullptr;
    r->pool = nullptr;
}

}  // namespace qel
