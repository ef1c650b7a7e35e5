// The printed location numbers (means, quantiles, extreme values, interval limits) keep the
// decimals they show at origin 0 when the data lie far from it (an origin of 1e6 or 1e9)
// and in another unit, up to the 15 significant digits a double holds: the same listing
// run at each origin and unit, its numbers compared row by row with origin 0's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "procedure/entry.h"
#include "tests/support/capab_step.h"
#include "tests/support/test_host.h"
#include "tests/support/text_files.h"

namespace {

using qeltest::lines_of;
using qeltest::trimmed;

// Thirty values near 5 (standard deviation about 0.1), in units of 1e-4.
constexpr std::int64_t sample[] = {48821, 48852, 50261, 47706, 49660, 47744, 51101, 49477, 51356, 49340, 50058, 49946, 50125, 49790, 48743,
                                   50398, 50697, 49813, 50479, 52189, 49152, 50058, 49940, 48782, 50540, 49512, 52025, 50030, 49694, 50828};

// origin + x in a unit 10^-3k of the data's: the decimal text of an integer count of
// 1e-(4 + 3k), so that the file holds the exact decimal a user would write.
std::string shifted(std::int64_t origin, std::int64_t x, int k)
{
    std::string digits = std::to_string(origin * 10000 + x);
    const std::size_t decimals = static_cast<std::size_t>(4 + 3 * k);
    if (digits.size() <= decimals) digits.insert(0, decimals - digits.size() + 1, '0');
    digits.insert(digits.size() - decimals, ".");
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
    return digits;
}

std::string listing_of(std::int64_t origin, int k)
{
    std::string csv = "x\n";
    for (std::int64_t x : sample) csv += shifted(origin, x, k) + "\n";
    const std::string name = "o" + std::to_string(origin) + "u" + std::to_string(k);
    const std::string lib = capabtest::library("origin_digits_" + name, {{"d", csv}});
    qeltest::TestHost host;
    host.session.data().libraries["LIB"] = lib;
    std::string error;
    EXPECT_TRUE(host.session.set_option("LINESIZE", "140", &error)) << error;
    EXPECT_TRUE(host.set_step_source("proc capability data=lib.d; var x; intervals x / methods=1 2 3 4;"));
    EXPECT_EQ(host.step([] { qel::qelcapab(); }), 0) << host.log.str();
    return host.listing.str();
}

bool is_number(const std::string& w)
{
    char* end = nullptr;
    std::strtod(w.c_str(), &end);
    return !w.empty() && end && *end == '\0';
}

// The numbers of the first line starting with `label` after the line reading `title`
// (label "" takes the first line after the title with `least` numbers or more).
std::vector<std::string> row(const std::string& listing, const std::string& title, const std::string& label, std::size_t least)
{
    const auto lines = lines_of(listing);
    std::size_t i = 0;
    while (i < lines.size() && trimmed(lines[i]) != title) ++i;
    for (++i; i < lines.size(); ++i) {
        const std::string t = trimmed(lines[i]);
        if (t.compare(0, label.size(), label) != 0 || (!label.empty() && label.size() < t.size() && t[label.size()] != ' ')) continue;
        std::istringstream words(t.substr(label.size()));
        std::vector<std::string> numbers;
        for (std::string w; words >> w;)
            if (is_number(w)) numbers.push_back(w);
        if (numbers.size() >= least) return numbers;
    }
    return {};
}

int decimals_of(const std::string& text)
{
    const std::size_t dot = text.find('.');
    return text.find('E') != std::string::npos ? -1 : dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

struct Place {
    const char* title;
    const char* label;
    std::size_t index;  // of the row's numbers
    std::size_t least;  // numbers the row has
};

TEST(OriginDigits, LocationNumbersKeepTheirDecimalsAtAnyOriginAndUnit)
{
    const Place places[] = {
        {"Moments", "Mean", 0, 2},
        {"Basic Statistical Measures", "Mean", 0, 2},
        {"Basic Statistical Measures", "Mode", 0, 2},
        {"Quantiles", "90%", 0, 1},
        {"Quantiles", "100% Max", 0, 1},
        {"Extreme Observations", "", 0, 4},
        {"Extreme Observations", "", 2, 4},
        {"Prediction Interval Containing All of k Future Observations", "0.95", 1, 3},
        {"Prediction Interval Containing the Mean of k Future Observations", "0.99", 2, 3},
        {"Tolerance Interval Containing at Least Proportion p of the Population", "0.9", 2, 3},
        {"Confidence Limits Containing the Mean", "0.95", 1, 2},
    };
    for (int k : {0, 1}) {
        const std::string at_zero = listing_of(0, k);
        const double unit = std::pow(10.0, -3 * k);
        for (std::int64_t origin : {std::int64_t{1000000}, std::int64_t{1000000000}}) {
            const std::string far = listing_of(origin, k);
            const double shift = static_cast<double>(origin) * unit;
            for (const Place& p : places) {
                SCOPED_TRACE(std::string(p.title) + " / " + p.label + " #" + std::to_string(p.index) + " origin " + std::to_string(origin) +
                             " unit 1e-" + std::to_string(3 * k));
                const auto zero_row = row(at_zero, p.title, p.label, p.least);
                const auto far_row = row(far, p.title, p.label, p.least);
                ASSERT_GT(zero_row.size(), p.index) << at_zero;
                ASSERT_GT(far_row.size(), p.index);
                const std::string& own = zero_row[p.index];
                const std::string& other = far_row[p.index];
                // the decimals of origin 0, or all of the 15 significant digits a double holds
                const int held = 14 - static_cast<int>(std::floor(std::log10(shift)));
                ASSERT_GE(decimals_of(own), 0) << own;
                EXPECT_EQ(decimals_of(other), std::min(decimals_of(own), held)) << own << " is " << other;
                // and every printed digit right: origin 0's text moved by the origin
                const double half = 0.5 * std::pow(10.0, -decimals_of(other)) + 0.5 * std::pow(10.0, -decimals_of(own));
                EXPECT_NEAR(std::strtod(other.c_str(), nullptr) - shift, std::strtod(own.c_str(), nullptr), half * (1 + 1e-6))
                    << own << " is " << other;
            }
        }
    }
}

// Thirty right-skewed values from 4.27 to 5.91, in units of 1e-4: every fit below has a
// likelihood with a sharp top, so its estimates hold their digits at any origin.
constexpr std::int64_t skewed[] = {49303, 50119, 45705, 52226, 44249, 44184, 52719, 50439, 45784, 42691, 49136, 50293, 49997, 49374, 58727,
                                   47459, 47116, 55665, 59071, 43827, 56082, 44115, 44675, 44378, 50943, 45790, 44891, 44650, 46100, 47314};

std::string fit_listing_of(std::int64_t origin)
{
    std::string csv = "x\n";
    for (std::int64_t x : skewed) csv += shifted(origin, x, 0) + "\n";
    const std::string lib = capabtest::library("origin_fit_digits_o" + std::to_string(origin), {{"d", csv}});
    qeltest::TestHost host;
    host.session.data().libraries["LIB"] = lib;
    // the beta's bounds are given, 3 and 9 moved by the origin
    const std::string source =
        "proc capability data=lib.d noprint; var x; histogram x / normal lognormal(theta=est) gamma(theta=est) "
        "weibull(theta=est) beta(theta=" +
        std::to_string(origin + 3) + " sigma=6);";
    EXPECT_TRUE(host.set_step_source(source));
    EXPECT_EQ(host.step([] { qel::qelcapab(); }), 0) << host.log.str();
    return host.listing.str();
}

// The location rows of the fitted distributions' parameter tables (a threshold, a mean)
// keep origin 0's decimals among the scale and shape rows of their column.
TEST(OriginDigits, FittedLocationsKeepTheirDecimalsAtAnyOrigin)
{
    const Place places[] = {
        {"Parameters for Normal Distribution", "Mean", 0, 1},    {"Parameters for Lognormal Distribution", "Threshold", 0, 1},
        {"Parameters for Lognormal Distribution", "Mean", 0, 1}, {"Parameters for Weibull Distribution", "Threshold", 0, 1},
        {"Parameters for Weibull Distribution", "Mean", 0, 1},   {"Parameters for Gamma Distribution", "Threshold", 0, 1},
        {"Parameters for Gamma Distribution", "Mean", 0, 1},     {"Parameters for Beta Distribution", "Threshold", 0, 1},
        {"Parameters for Beta Distribution", "Mean", 0, 1},
    };
    const std::string at_zero = fit_listing_of(0);
    for (std::int64_t origin : {std::int64_t{1000000}, std::int64_t{1000000000}}) {
        const std::string far = fit_listing_of(origin);
        const double shift = static_cast<double>(origin);
        for (const Place& p : places) {
            SCOPED_TRACE(std::string(p.title) + " / " + p.label + " origin " + std::to_string(origin));
            const auto zero_row = row(at_zero, p.title, p.label, p.least);
            const auto far_row = row(far, p.title, p.label, p.least);
            ASSERT_GT(zero_row.size(), p.index) << at_zero;
            ASSERT_GT(far_row.size(), p.index) << far;
            const std::string& own = zero_row[p.index];
            const std::string& other = far_row[p.index];
            // origin 0's decimals, or all of the 15 significant digits a double holds; a
            // text may end before them where their last ones are zeros
            const int held = std::min(decimals_of(own), 14 - static_cast<int>(std::floor(std::log10(shift))));
            ASSERT_GE(decimals_of(own), 0) << own;
            EXPECT_LE(decimals_of(other), held) << own << " is " << other;
            const double half = 0.5 * std::pow(10.0, -held) + 0.5 * std::pow(10.0, -decimals_of(own));
            EXPECT_NEAR(std::strtod(other.c_str(), nullptr) - shift, std::strtod(own.c_str(), nullptr), half * (1 + 1e-6))
                << own << " is " << other;
        }
    }
}

}  // namespace
