// zsjpi: the Sheather-Jones bandwidth with its work memory from the host's global pool.
// Kept apart from the equation solve so that the solve links without the host.
#include <cstddef>

#include "common/connection.h"
#include "host/host.h"
#include "numeric/bandwidth.h"
#include "univariate/univariate.h"

namespace qel {

double zsjpi(const double* counts, int m, double lo, double hi, double h_max, double h_min, int n_h, double tolerance)
{
    MemoryPool* pool = v_global_gcb_anchor->global_pool;
    const std::size_t candidate_count = n_h > 0 ? static_cast<std::size_t>(n_h) : 0;
    const std::size_t transform_count = 6 * static_cast<std::size_t>(sjpi_transform_length(m > 0 ? m : 0));
    auto* candidates = static_cast<double*>(vmalcp_handler(pool, 4 * candidate_count * sizeof(double), host_request | pool_bit_4));
    auto* transforms =
        candidates
            ? static_cast<double*>(vmalcp_handler(pool, transform_count * sizeof(double), host_request | pool_bit_4 | pool_zero_fill))
            : nullptr;

    double bandwidth = h_max;
    // Without work memory the result is h_max, reported like an equation without a root.
    int status = 1;
    if (transforms != nullptr) status = sjpi_solve(counts, m, lo, hi, h_max, h_min, n_h, tolerance, candidates, transforms, &bandwidth);
    if (status != 0) {
        xpmlog(msg::kernel::sheather_jones_bandwidth_could);
        bandwidth = h_max;
    }
    if (transforms != nullptr) vmfree_handler(pool, transforms);
    if (candidates != nullptr) vmfree_handler(pool, candidates);
    return bandwidth;
}

}  // namespace qel
