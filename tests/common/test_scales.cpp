// Nice axis scales and number labels: edge cases worked by hand, and invariants over many
// random ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "tests/support/test_host.h"

namespace {

const double nice[5] = {1, 2, 2.5, 5, 10};
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();

TEST(Zqscale, EdgeCaseTable)
{
    struct Case {
        const char* what;
        double low, high;
        int count;
        char mode;
        int result;
        double minimum, maximum, step;
        int index;
    };
    const Case cases[] = {
        // raw step 1.9 falls below the threshold sqrt(2 x 2.5) first: multiplier 2
        {"0..9.5 by 5", 0, 9.5, 5, 'X', 5, 0, 10, 2, 1},
        {"ends swapped", 9.5, 0, 5, 'X', 5, 0, 10, 2, 1},
        // equal ends are widened first (0..10, 5..15, -5..5), then rounded as usual
        {"equal ends X", 5, 5, 5, 'X', 5, 0, 10, 2, 1},
        {"equal ends L", 5, 5, 5, 'L', 6, 5, 17, 2, 1},
        {"equal ends U", 5, 5, 5, 'U', 6, -7, 5, 2, 1},
        {"both zero", 0, 0, 5, 'X', 4, -1, 1, 0.5, 3},
        // at most 3: 2.5 gives 4 intervals, then 5 (from the rounded ends 0..10) gives 2,
        // padded to exactly 3 by mode
        {"padded X", 0, 9.5, -3, 'X', 3, 0, 15, 5, 3},
        {"padded L", 0, 9.5, -3, 'L', 3, 0, 15, 5, 3},
        {"padded U", 0, 9.5, -3, 'U', 3, -5.5, 9.5, 5, 3},
        {"padded E", 0, 9.5, -3, 'E', 3, -2.5, 12.5, 5, 3},
        {"centred", 0, 9.5, 5, 'E', 5, -0.25, 9.75, 2, 1},
    };
    for (const Case& c : cases) {
        qel::NiceScale s{};
        EXPECT_EQ(qel::zqscale(c.low, c.high, c.count, 5, nice, &s, 'S', c.mode), c.result) << c.what;
        EXPECT_NEAR(s.minimum, c.minimum, 1e-12) << c.what;
        EXPECT_NEAR(s.maximum, c.maximum, 1e-12) << c.what;
        EXPECT_NEAR(s.step, c.step, 1e-12) << c.what;
        EXPECT_EQ(s.multiplier_index, c.index) << c.what;
    }
}

TEST(Zqscale, SingleMultiplierActsAsAPairAndSortingIsOnRequest)
{
    const double two = 2;
    const double pair[2] = {2, 2};
    qel::NiceScale one{}, both{};
    EXPECT_EQ(qel::zqscale(0, 9.5, 5, 1, &two, &one, 'S', 'X'), qel::zqscale(0, 9.5, 5, 2, pair, &both, 'S', 'X'));
    EXPECT_EQ(one.step, both.step);
    EXPECT_EQ(one.minimum, both.minimum);
    EXPECT_EQ(one.maximum, both.maximum);

    const double shuffled[5] = {10, 2.5, 1, 5, 2};
    qel::NiceScale sorted{};
    EXPECT_EQ(qel::zqscale(0, 9.5, 5, 5, shuffled, &sorted, 'N', 'X'), 5);
    EXPECT_EQ(sorted.step, 2);
    EXPECT_EQ(sorted.multiplier_index, 1);
    EXPECT_EQ(shuffled[0], 10);  // the caller's list is not touched
}

TEST(Zqscale, NegativeResultsLeaveTheRecordAsDocumented)
{
    struct Case {
        const char* what;
        double low, high;
        int count;
        double bad_multiplier;  // replaces the first multiplier when not zero
        int result;
    };
    const Case cases[] = {
        {"count 0", 1, 3, 0, 0, -1},
        {"multiplier below 1", 1, 3, 5, 0.5, -2},
        {"multiplier above 10", 1, 3, 5, 11, -2},
        {"NaN multiplier", 1, 3, 5, nan_value, -2},
        {"infinite end", 1, inf_value, 5, 0, -2},
        {"NaN end", nan_value, 3, 5, 0, -2},
        {"range overflows", -1e308, 1e308, 5, 0, -2},
        // zero inside the range: every scale needs two intervals
        {"no scale in five decades", -1, 1, -1, 0, -4},
        // the step's power of ten underflows to zero
        {"subnormal range", 0, 1e-320, 5, 0, -5},
    };
    for (const Case& c : cases) {
        double multipliers[5] = {1, 2, 2.5, 5, 10};
        if (c.bad_multiplier != 0) multipliers[0] = c.bad_multiplier;
        qel::NiceScale s{};
        EXPECT_EQ(qel::zqscale(c.low, c.high, c.count, 5, multipliers, &s, 'S', 'X'), c.result) << c.what;
        if (c.result == -1 || (c.result == -2 && std::isfinite(c.low) && std::isfinite(c.high) && c.high < 1e300)) {
            EXPECT_EQ(s.minimum, c.low) << c.what;
            EXPECT_EQ(s.maximum, c.high) << c.what;
            EXPECT_EQ(s.step, (c.high - c.low) / 2) << c.what;
            EXPECT_EQ(s.multiplier_index, 2) << c.what;
        }
    }
}

// Whatever the range: the ends cover it, sit on whole steps, the step is a multiplier
// times a power of ten, and the count is the one returned.
TEST(Zqscale, InvariantsOverRandomRanges)
{
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> exponent(-6, 6), unit(-1, 1);
    std::uniform_int_distribution<int> counts(1, 30);
    for (int trial = 0; trial < 10000; ++trial) {
        const double scale = std::pow(10.0, exponent(random));
        const double a = unit(random) * scale + unit(random) * scale * (trial % 3 == 0 ? 100 : 1);
        const double b = a + std::fabs(unit(random)) * scale;
        const int count = (trial % 2 ? 1 : -1) * counts(random);
        qel::NiceScale s{};
        const int n = qel::zqscale(a, b, count, 5, nice, &s, 'S', 'X');
        if (count < 0 && n == -4) continue;  // a range no five decades of steps can hold in -count intervals
        ASSERT_GT(n, 0) << a << " " << b << " " << count;
        const double low = std::fmin(a, b), high = std::fmax(a, b);
        const double t = (high - low) * 1.053671212772351e-8 + std::fabs(high) * 1e-15;
        EXPECT_LE(s.minimum, low + t) << a << " " << b << " " << count;
        EXPECT_GE(s.maximum, high - t) << a << " " << b << " " << count;
        EXPECT_NEAR(s.minimum / s.step, std::round(s.minimum / s.step), 1e-9 * std::fmax(1, std::fabs(s.minimum / s.step)));
        EXPECT_NEAR(s.maximum / s.step, std::round(s.maximum / s.step), 1e-9 * std::fmax(1, std::fabs(s.maximum / s.step)));
        const double mantissa = s.step / std::pow(10.0, std::floor(std::log10(s.step) + 1e-12));
        bool listed = false;
        for (double m : nice) listed = listed || std::fabs(mantissa - m) < 1e-9 || std::fabs(mantissa * 10 - m) < 1e-9;
        EXPECT_TRUE(listed) << s.step;
        EXPECT_NEAR((s.maximum - s.minimum) / s.step, n, 1e-6);
        if (count < 0) {
            EXPECT_EQ(n, -count);
        }
    }
}

TEST(Zqsig2, WidthsAndDecimals)
{
    struct Case {
        const char* what;
        double x, y, resolution;
        int width, decimals;
    };
    const Case cases[] = {
        // integer widths 4 and 2 (the sign counts), decimals 1 and 3, resolution decimals 2
        {"mixed pair", 1234.5, -0.5, 0.05, 8, 3},
        {"8/3", 8.0 / 3, 0, 0, 6, 4},
        // rounding to 4 decimals carries into a second integer digit
        {"carry", 9.99996, 0, 0, 6, 3},
        {"NaN counts as 0", nan_value, 1.5, 0, 6, 4},
        {"infinity counts as 0", inf_value, 1.5, 0, 6, 4},
        {"resolution below the epsilon", 1.5, 0, 1e-17, 6, 4},
        {"too wide: no fixed layout", 1e19, 0, 0, 10, 99},
    };
    for (const Case& c : cases) {
        int width = -7, decimals = -7;
        qel::zqsig2(c.x, c.y, c.resolution, 5, 10, &width, &decimals);
        EXPECT_EQ(width, c.width) << c.what;
        EXPECT_EQ(decimals, c.decimals) << c.what;
    }
}

TEST(Zqstr0, TrimsInPlaceAndIntoAnotherField)
{
    struct Case {
        const char* text;
        const char* kept;
        int count;
    };
    const Case cases[] = {
        {"12.3400E+05", "12.34E+05", 9}, {"-0.500", "-.5", 3}, {"100  ", "100  ", 3},
        {"1.0E+10 ", "1E+10 ", 5},       {"0.25", ".25", 3},   {"3.000", "3", 1},
    };
    for (const Case& c : cases) {
        const int length = static_cast<int>(std::strlen(c.text));
        char out[32];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(qel::zqstr0(c.text, out, length), c.count) << c.text;
        EXPECT_EQ(std::string(out, std::strlen(c.kept)), c.kept) << c.text;
        char same[32];
        std::memcpy(same, c.text, static_cast<std::size_t>(length));
        EXPECT_EQ(qel::zqstr0(same, same, length), c.count) << c.text;
        EXPECT_EQ(std::string(same, std::strlen(c.kept)), c.kept) << c.text;
        EXPECT_EQ(qel::zqstr0(c.text, nullptr, length), c.count) << c.text;
    }
}

TEST(Shwylab, LabelsDecimalsAndTrimming)
{
    qeltest::TestHost host;
    // the host's text for width -10: left-aligned in the field
    char raw[10];
    qel::xpfs(-1234.5678, raw, -10, 2);
    EXPECT_EQ(std::string(raw, 10), "-1234.57  ");

    struct Case {
        double value;
        int format_decimals;
        int trim;
        const char* label;
        int length, decimals, format_decimals_after;
    };
    const Case cases[] = {
        {0, 2, 1, "0         ", 1, 0, 2},
        // the trim keeps the zero before the point
        {0.25, 2, 1, "0.25      ", 4, 2, 2},
        {0.25, 2, 0, "0.25      ", 4, 2, 2},
        {-0.5, 1, 1, "-0.5      ", 4, 1, 1},
        {12.5, 1, 1, "12.5      ", 4, 1, 1},
        {40, 0, 1, "40        ", 2, 0, 0},
        // E notation: trimmed, the exponent as the general form and the legends write it
        {2.5e-9, -3, 1, "2.500E-9  ", 8, 3, -3},
        {2.5e-9, -3, 0, "2.500E-09 ", 9, 3, -3},
        {-1.25e12, -2, 1, "-1.25E+12 ", 9, 2, -2},
        {1e-10, -1, 1, "1E-10     ", 5, 0, -1},
        // trim 2 keeps a whole mantissa's decimal, for an axis whose other labels show one
        {3e-9, -1, 2, "3.0E-9    ", 6, 1, -1},
        {-1.25e12, -2, 2, "-1.25E+12 ", 9, 2, -2},
    };
    for (const Case& c : cases) {
        char label[10];
        int decimals = -1, format_decimals = c.format_decimals;
        EXPECT_EQ(qel::shwylab(label, c.value, &decimals, &format_decimals, c.trim), c.length) << c.value;
        EXPECT_EQ(std::string(label, 10), c.label) << c.value;
        EXPECT_EQ(decimals, c.decimals) << c.value;
        EXPECT_EQ(format_decimals, c.format_decimals_after) << c.value;
    }
}

}  // namespace

namespace {

// Bin positions: point k of a scale is first + k x step at once and, for short decimals,
// the double nearest the decimal (Python's repr of the decimal, worked by hand); a sum of
// steps drifts (0.6 added 4 times to 499.4 gives 501.80000000000007).
TEST(ScalePoint, NearestDecimalWithoutSummingSteps)
{
    struct Case {
        const char* what;
        double first, step, k;
        double expected;
    };
    const Case cases[] = {
        {"0.6 steps from 499.4", 499.4, 0.6, 4, 501.8},
        {"step as a difference of points", 499.4, 500.0 - 499.4, 7, 503.6},
        {"accumulated first point", 0.1 + 0.2, 0.1, 3, 0.6},
        {"tenths up to 600", 0, 0.1, 6000, 600},
        {"residue at zero", -0.3, 0.1, 3, 0},
        {"negative decimals", -2.5, 0.25, 1, -2.25},
        // not a short decimal: first + k x step as computed, not rounded
        {"thirds", 0, 1.0 / 3, 2, 2.0 / 3},
        {"large whole values", 1233500000, 500000, 3, 1235000000},
    };
    for (const Case& c : cases) {
        const double x = qel::scale_point(c.first, c.step, c.k);
        EXPECT_EQ(x, c.expected) << c.what;
        EXPECT_FALSE(std::signbit(x) && x == 0) << c.what << ": -0";
    }
    double sum = 499.4;
    for (int i = 0; i < 4; ++i) sum += 0.6;
    EXPECT_NE(sum, 501.8) << "the sum drifts; the check above means something";
}

TEST(ShortDecimals, DecimalsOfShortNumbers)
{
    EXPECT_EQ(qel::short_decimals(600), 0);
    EXPECT_EQ(qel::short_decimals(501.6), 1);
    EXPECT_EQ(qel::short_decimals(501.60000000000014), 1);
    EXPECT_EQ(qel::short_decimals(0.025), 3);
    EXPECT_EQ(qel::short_decimals(1.0 / 3), -1);
    EXPECT_EQ(qel::short_decimals(inf_value), -1);
    // a difference of two points carries their rounding
    EXPECT_EQ(qel::short_decimals(505.2 - 504.6), -1);
    EXPECT_EQ(qel::short_decimals(505.2 - 504.6, 505.2), 1);
}

// Values that 8 characters show only in E notation keep their digits in up to 12:
// 1234465993.5 reads as itself, not as 1.234E+9; values 8 characters hold are unchanged.
TEST(GeneralNumber, WidensOnlyWhereDigitsWouldBeLost)
{
    qeltest::TestHost host;
    struct Case {
        double value;
        const char* narrow;  // as xpfs(value, 8, 99) writes it, trimmed
        const char* shown;
    };
    const Case cases[] = {
        {1234465993.5, nullptr, "1234465993.5"},
        {-1234465993.5, nullptr, "-1234465994"},
        {23.735, "23.735", "23.735"},
        {12345678, "12345678", "12345678"},
        {5e8, nullptr, "500000000"},
        {1.5e20, "1.5E+20", "1.5E+20"},
    };
    for (const Case& c : cases) {
        char field[16];
        const int n = qel::general_number(c.value, field, -8, -12);
        std::string text(field, static_cast<std::size_t>(n));
        text.erase(text.find_last_not_of(' ') + 1);
        EXPECT_EQ(text, c.shown) << c.value;
        if (c.narrow != nullptr) {
            char narrow[8];
            qel::xpfs(c.value, narrow, -8, 99);
            std::string t(narrow, 8);
            t.erase(t.find_last_not_of(' ') + 1);
            EXPECT_EQ(t, c.narrow) << c.value;
        }
    }
}

}  // namespace

// A zqsig2 layout keeps `least` significant digits of every value, growing within the
// width, else goes to best fit (99); worked by hand from the values' exponents.
TEST(KeepSignificantDigits, RaisesDecimalsOrGoesToBestFit)
{
    struct Case {
        const char* what;
        std::vector<double> values;
        int width, decimals;  // zqsig2's layout
        int least, max_width;
        int want_width, want_decimals;
    };
    const Case cases[] = {
        {"enough already", {25.04, 24.96}, 6, 3, 3, 10, 6, 3},
        {"0.008 keeps 3 digits: 0.00829", {0.0082929, 4.74568}, 5, 3, 3, 10, 7, 5},
        {"no decimals yet: the point is added", {0.5}, 1, 0, 3, 10, 5, 3},
        {"2e-9 does not fit 10 characters", {2.0084e-9}, 10, 9, 3, 10, 10, 99},
        {"negative decimals (zqsig2 past the width)", {2.0e-9}, 10, -7, 3, 10, 10, 99},
        {"best fit stays", {0.001}, 10, 99, 3, 10, 10, 99},
        {"zero, NaN and infinity are passed over", {0.0, nan_value, inf_value, 1.25}, 4, 2, 3, 10, 4, 2},
        {"rounding carries: 9.996e-3 to 3 digits is 1.00e-2", {9.996e-3}, 5, 3, 3, 10, 6, 4},
    };
    for (const Case& c : cases) {
        int width = c.width, decimals = c.decimals;
        qel::keep_significant_digits(c.values.data(), static_cast<int>(c.values.size()), c.least, c.max_width, &width, &decimals);
        EXPECT_EQ(width, c.want_width) << c.what;
        EXPECT_EQ(decimals, c.want_decimals) << c.what;
    }
}
