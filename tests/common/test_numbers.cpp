// Number routines shared by every subsystem: checked against hand-worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/textnum.h"
#include "host/missing.h"

namespace qel {
namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();

// The result follows from a plain comparison: one with NaN is false, so the second argument is
// taken. std::fmax and std::fmin differ, returning the number whichever side the NaN is on.
TEST(FmaxFmin, NaNInEitherPlaceGivesTheSecondArgument)
{
    EXPECT_TRUE(std::isnan(qel::fmax(1.0, nan_value)));
    EXPECT_EQ(qel::fmax(nan_value, 1.0), 1.0);
    EXPECT_TRUE(std::isnan(qel::fmin(1.0, nan_value)));
    EXPECT_EQ(qel::fmin(nan_value, 1.0), 1.0);
    EXPECT_EQ(qel::fmax(2.0, 1.0), 2.0);
    EXPECT_EQ(qel::fmin(2.0, 1.0), 1.0);
}

TEST(Zpow10, TableOfPowers)
{
    struct Case {
        int e;
        double expected;
    };
    const Case cases[] = {{0, 1.0}, {-3, 0.001}, {7, 1e7}, {8, 1e8}, {17, 1e17}, {-17, 1e-17}, {22, 1e22}, {300, 1e300}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(zpow10(c.e), c.expected) << c.e;
    // Exponents beyond the range of a double saturate: 1e400 becomes infinity and 1e-400, below
    // the smallest subnormal, becomes zero.
    EXPECT_EQ(zpow10(400), std::numeric_limits<double>::infinity());
    EXPECT_EQ(zpow10(-400), 0.0);
}

TEST(Zqlog10, ExactAtPowersOfTwoAndLinearBetween)
{
    // With x = m * 2^e and m in [0.5, 1), the expected value is (e + 1 - 1/m) * log10(2). For 8 =
    // 0.5 * 2^4 that gives 4 + 1 - 2 = 3, which is exact; for 3 it gives about 0.5017 against a
    // true 0.4771.
    EXPECT_DOUBLE_EQ(zqlog10(1.0), 0.0);
    EXPECT_DOUBLE_EQ(zqlog10(8.0), 3 * 0.3010299956640383);
    EXPECT_DOUBLE_EQ(zqlog10(0.25), -2 * 0.3010299956640383);
    // 3 = 0.75 * 2^2: (2 + 1 - 4/3) * log10(2)
    EXPECT_DOUBLE_EQ(zqlog10(3.0), (3.0 - 1.0 / 0.75) * 0.3010299956640383);
}

TEST(Zpower, StatusesAndSigns)
{
    struct Case {
        double x, y;
        double expected;
        int status;
    };
    // Status 2 is a negative base with a fractional exponent, 3 a zero base with a zero or
    // negative exponent, 1 overflow; all three return the missing value. Underflow counts as
    // success and returns 0.
    const Case cases[] = {
        {-8.0, 1.0 / 3.0, missing_value, 2},
        {-2.0, 3.0, -8.0, 0},
        {0.0, 0.0, missing_value, 3},
        {0.0, -1.0, missing_value, 3},
        {0.0, 2.5, 0.0, 0},
        {5.0, 1.0, 5.0, 0},
        {5.0, 0.0, 1.0, 0},
        {-1.0, 7.0, -1.0, 0},
        {-1.0, 4.0, 1.0, 0},
        {2.0, -2.0, 0.25, 0},
        {10.0, 400.0, missing_value, 1},
        {10.0, -400.0, 0.0, 0},
        {2.0, 1e155, missing_value, 1},
        {0.5, 1e155, 0.0, 0},
        {2.0, 0.5, std::sqrt(2.0), 0},
        {1.5, 10.0, 57.6650390625, 0},
    };
    for (const auto& c : cases) {
        // No case expects -1, so a call that leaves the status unset fails.
        int status = -1;
        double r = zpower(c.x, c.y, &status);
        EXPECT_EQ(status, c.status) << c.x << "^" << c.y;
        // Comparing bits is stricter than is_missing, which also accepts other codes such as 5.
        if (is_missing(c.expected)) EXPECT_EQ(std::bit_cast<std::uint64_t>(r), missing_value_bits) << c.x << "^" << c.y;
        else EXPECT_DOUBLE_EQ(r, c.expected) << c.x << "^" << c.y;
    }
}

TEST(MissingValue, BitPatternAndCodes)
{
    EXPECT_EQ(missing_code(missing_value), 2);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(missing_of_code(2)), missing_value_bits);
    EXPECT_TRUE(is_missing(missing_of_code(5)));
    EXPECT_EQ(missing_code(missing_of_code(5)), 5);
}

}  // namespace
}  // namespace qel
