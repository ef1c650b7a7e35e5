// zsjpi against the real host: work memory from the global pool, given back on every path,
// and message 502/77 with h_max when there is no root or no memory. The bandwidth itself is
// checked against independent oracles in tests/numeric/test_fft.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/bandwidth.h"
#include "univariate/univariate.h"
#include "tests/support/test_host.h"

namespace {

struct Bins {
    std::vector<double> counts;
    double lo = -4.0, hi = 6.0;
    Bins() : counts(401)
    {
        // two bumps, as counts of 300 observations
        for (int i = 0; i < 401; ++i) {
            const double x = lo + i * (hi - lo) / 400.0;
            counts[i] = 2.0 * std::exp(-0.5 * x * x) + 1.2 * std::exp(-0.5 * (x - 3.5) * (x - 3.5) / 0.25);
        }
    }
    double solve(double h_max, int* status) const
    {
        std::vector<double> candidates(4 * 21), transforms(6 * qel::sjpi_transform_length(401), 0.0);
        double h = 0.0;
        *status = qel::sjpi_solve(counts.data(), 401, lo, hi, h_max, h_max / 18.0, 21, 1e-10, candidates.data(), transforms.data(), &h);
        return h;
    }
};

TEST(Zsjpi, SolvesWithPoolMemoryAndGivesItBack)
{
    qeltest::TestHost host;
    const Bins bins;
    int status = -1;
    const double expected = bins.solve(2.0, &status);
    ASSERT_EQ(status, 0);
    const std::size_t blocks = host.session.live_block_count();
    EXPECT_EQ(qel::zsjpi(bins.counts.data(), 401, bins.lo, bins.hi, 2.0, 2.0 / 18.0, 21, 1e-10), expected);
    EXPECT_EQ(host.session.live_block_count(), blocks);
    EXPECT_EQ(host.message_ids(), "");
}

TEST(Zsjpi, NoRootGivesHMaxWithMessage)
{
    qeltest::TestHost host;
    const Bins bins;
    int status = -1;
    const double root = bins.solve(2.0, &status);
    const double h_max = 0.5 * root;
    EXPECT_EQ(qel::zsjpi(bins.counts.data(), 401, bins.lo, bins.hi, h_max, h_max / 18.0, 21, 1e-10), h_max);
    EXPECT_EQ(host.message_ids(), "502/77");
}

TEST(Zsjpi, WorkMemoryFailureGivesHMaxWithMessage)
{
    const Bins bins;
    for (long nth : {1L, 2L}) {  // the candidate area, then the transform area
        qeltest::TestHost host;
        const std::size_t blocks = host.session.live_block_count();
        host.session.add_pool_fault(qelhost::PoolFault{0x1002, nth, false});  // the global pool's kind
        EXPECT_EQ(qel::zsjpi(bins.counts.data(), 401, bins.lo, bins.hi, 2.0, 2.0 / 18.0, 21, 1e-10), 2.0) << nth;
        EXPECT_EQ(host.message_ids(), "502/77") << nth;
        EXPECT_EQ(host.session.live_block_count(), blocks) << nth;
    }
}

}  // namespace
