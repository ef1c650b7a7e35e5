// Parametric bootstrap of the EDF tests of a gamma or Weibull curve, for the fits whose
// critical-value tables hold no values (too few of the simulated null fits have such a
// fitted shape at such a size): the null law of the statistics among the samples whose fit
// succeeds, found at the fitted parameters with the fitter the curve itself went through.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fitting/fit.h"
#include "numeric/moments.h"
#include "records/connection.h"
#include "records/curves.h"
#include "univariate/edf.h"

namespace qel {

void edf_fit_request(const double* x, int count, ValueNode* nodes, FitRequest* f)
{
    const double n = count;
    double sum = 0, squares = 0;
    for (int i = 0; i < count; ++i) {
        sum += x[i];
        squares += x[i] * x[i];
    }
    double css = 0;
    for (int i = 0; i < count; ++i) css += (x[i] - sum / n) * (x[i] - sum / n);
    for (int i = 0; i < count; ++i) {
        nodes[i] = ValueNode{};
        nodes[i].key.value = x[i];
        value_count(&nodes[i]) = 1;
    }
    mark_list(&nodes[0], static_cast<std::size_t>(count), sizeof(ValueNode));
    VariableWorkRecord record{};
    record.weighted_sum = sum;
    record.weighted_sum_of_squares = squares;
    record.corrected_sum_of_squares = css;
    record.weight_sum = n;
    record.n = n;
    record.nobs = record.observation_count = n;
    record.value_tree = &nodes[0];
    ValueNode *head = nullptr, *missing = nullptr;
    MomentsBlock moments{};
    zunimnt(&record, "DF      ", &head, &missing, &moments);
    f->operation = 1;
    f->values = &nodes[0];
    f->lower_bound = x[0];
    f->upper_bound = x[count - 1];
    f->pctldef = 5;
    f->n = n;
    f->minimum = x[0];
    f->maximum = x[count - 1];
    f->mean = moments.mean;
    f->std_dev = moments.standard_deviation;
    f->skewness = moments.skewness;
    f->kurtosis = moments.kurtosis;
    f->bin_width = 1;
    f->vertical_scale = 1;
}

namespace {

// FNV-1a over the values and their frequencies: the same data, the same samples.
std::uint64_t data_seed(int code, const bool* estimated, const EdfSample& sample)
{
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](const void* bytes, std::size_t count) {
        const auto* b = static_cast<const unsigned char*>(bytes);
        for (std::size_t k = 0; k < count; ++k) {
            h ^= b[k];
            h *= 1099511628211ull;
        }
    };
    mix(&code, sizeof code);
    for (int k = 0; k < 4; ++k) {
        const unsigned char e = estimated[k] ? 1 : 0;
        mix(&e, 1);
    }
    if (sample.values != nullptr) {
        for (int i = 0; i < sample.count; ++i) mix(&sample.values[i], sizeof(double));
    } else {
        for (const ValueNode* node = sample.head; node; node = next_node(node)) {
            const std::int32_t count = value_count(node);
            mix(&node->key.value, sizeof(double));
            mix(&count, sizeof count);
        }
    }
    return h;
}

struct Refit {
    int code;
    const double* truth;
    const bool* estimated;
    const EdfRefitControls* controls;
    int count;
    double* x;
    ValueNode* nodes;
};

// One sample drawn at the fitted parameters, sorted, and refitted as the procedure fits the
// curve: the cell's moments as zunimnt computes them (VARDEF=DF), the given parameters at
// their values. 0 when the refit succeeds, 1 when it fails, 2 when a memory request of the
// fit was refused (a shortage, not a sample the fitter could not fit).
int draw_and_refit(EdfRandom& random, const Refit& r, double* fitted)
{
    const double theta = r.truth[0], sigma = r.truth[1], shape = r.truth[2];
    const int count = r.count;
    for (int i = 0; i < count; ++i)
        r.x[i] = theta + sigma * (r.code == code_gamma ? random.gamma(shape) : std::pow(-std::log(random.uniform()), 1 / shape));
    std::sort(r.x, r.x + count);
    FitRequest f{};
    edf_fit_request(r.x, count, r.nodes, &f);
    f.distribution = r.code == code_gamma ? FitDistributionCode::gamma : FitDistributionCode::weibull;
    for (int k = 0; k < 3; ++k) f.parameters[k] = r.estimated[k] ? missing_value : r.truth[k];
    f.parameters[3] = missing_value;
    f.percentile_z = f.region_tolerance = missing_value;
    f.shape_start = r.controls->shape_start;
    f.tolerance = r.controls->tolerance;
    f.iteration_limit = r.controls->iteration_limit;
    f.quiet = 1;
    const int status = zfit(&f);
    if (f.memory_short != 0 || status == return_code::memory_shortage) return 2;
    if (status != 0) return 1;
    for (int k = 0; k < 4; ++k) fitted[k] = f.parameters[k];
    return 0;
}

}  // namespace

EdfBootstrap edf_bootstrap(int code, const double* p, const bool* estimated, const EdfRefitControls& controls, const EdfSample& sample,
                           const double* t)
{
    EdfBootstrap b{{missing_value, missing_value, missing_value}, 0, 0, 1};
    const double n = sample.n;
    if ((code != code_gamma && code != code_weibull) || !(n >= 3) || !(n <= 1e6) || n != std::floor(n)) return b;
    const int count = static_cast<int>(n);
    const std::size_t bytes = static_cast<std::size_t>(count) * (sizeof(double) + sizeof(ValueNode));
    MemoryPool* pool = xmpoolc(0, 1024, PoolKind::edf_bootstrap);
    void* block = pool ? vmalcp_handler(pool, bytes, module_request | pool_bit_4) : nullptr;
    if (block == nullptr) {
        if (pool) xmpoold(pool);
        xmemmsg(bytes);
        b.status = 2;
        return b;
    }
    // the nodes first: their alignment is the stricter
    Refit r{code, p, estimated, &controls, count, nullptr, static_cast<ValueNode*>(block)};
    r.x = reinterpret_cast<double*>(static_cast<char*>(block) + static_cast<std::size_t>(count) * sizeof(ValueNode));
    EdfRandom random(data_seed(code, estimated, sample));
    int exceed[3] = {0, 0, 0};
    while (b.counted < edf_bootstrap_replicates && b.draws < edf_bootstrap_most_draws) {
        ++b.draws;
        double fitted[4];
        const int refit = draw_and_refit(random, r, fitted);
        if (refit == 2) {
            // a shortage, not a sample the fitter could not fit: the step ends short of memory
            xmpoold(pool);
            b.status = 2;
            return b;
        }
        if (refit != 0 || !edf_regression_shape_ok(code, fitted)) continue;
        EdfSample s;
        s.values = r.x;
        s.count = count;
        s.n = n;
        const EdfStatistics st = edf_statistics(code, fitted, s);
        const double u[3] = {std::sqrt(n) * st.d, st.w2, st.a2};
        if (st.status != 0 || !std::isfinite(u[0]) || !std::isfinite(u[1]) || !std::isfinite(u[2])) continue;
        ++b.counted;
        for (int k = 0; k < 3; ++k) exceed[k] += u[k] >= t[k] ? 1 : 0;
    }
    xmpoold(pool);
    if (b.counted < edf_bootstrap_least) return b;
    for (int k = 0; k < 3; ++k)
        if (!is_missing(t[k])) b.p[k] = (exceed[k] + 1.0) / (b.counted + 1.0);
    b.status = 0;
    return b;
}

}  // namespace qel
