// Printed precision of the interval and fit tables: two different limits never print
// alike, and a column of a limit with its percentages outside prints one precision. The
// values are checked against R (400 diameters at 0.001: 100 of 24.999, 200 of 25.000, 100
// of 25.001; mean 25, sd 0.000707992).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

struct TightRun : qeltest::ProgramRun {
    explicit TightRun(const std::string& folder, const std::string& statements)
        : ProgramRun("libname t '" + folder + "';\n" + statements, qelhost::GraphicsMode::none)
    {}
};

std::string tight_data(const qeltest::TempFolder& folder)
{
    std::ofstream out(folder.path / "tight.csv");
    out << "x\n";
    for (int i = 0; i < 400; ++i) out << (i < 100 ? "24.999" : i < 300 ? "25.000" : "25.001") << "\n";
    return folder.path.string();
}

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

int decimals(const std::string& number)
{
    const auto point = number.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(number.size() - point - 1);
}

// The listing line after `heading` that starts with `first` (after blanks).
std::string line_after(const std::string& listing, const std::string& heading, const std::string& first)
{
    std::istringstream in(listing.substr(listing.find(heading) == std::string::npos ? listing.size() : listing.find(heading)));
    for (std::string line; std::getline(in, line);) {
        const auto w = words(line);
        if (!w.empty() && w[0] == first) return line;
    }
    return {};
}

// R: mean(x) -/+ qt(0.975, 399) * sd(x) / sqrt(400) = 24.9999304069, 25.0000695931.
TEST(TablePrecision, IntervalLimitsThatDifferPrintDifferently)
{
    qeltest::TempFolder folder;
    TightRun run(tight_data(folder), "proc capability data=t.tight;\n  var x;\n  intervals x / methods=4 alpha=0.05;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto w = words(line_after(run.listing.str(), "Confidence Limits Containing the Mean", "0.95"));
    ASSERT_EQ(w.size(), 3u) << run.listing.str();
    EXPECT_NE(w[1], w[2]);
    EXPECT_EQ(decimals(w[1]), decimals(w[2]));
    const double unit = std::pow(10.0, -decimals(w[1]));
    EXPECT_NEAR(std::stod(w[1]), 24.9999304069, unit / 2 + 1e-12);
    EXPECT_NEAR(std::stod(w[2]), 25.0000695931, unit / 2 + 1e-12);
}

// R: 100 * pnorm((24.9995 - 25) / sd(x)) = 24.00249384; 100 of 400 values lie below.
TEST(TablePrecision, FitPercentagesShareTheirLimitsPrecision)
{
    qeltest::TempFolder folder;
    TightRun run(tight_data(folder),
                 "proc capability data=t.tight noprint;\n  var x;\n  spec lsl=24.9995;\n"
                 "  histogram x / normal(mu=est sigma=est) noplot;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const std::string listing = run.listing.str();
    const std::string heading = "Percents Outside the Limits";
    const auto limit = words(line_after(listing, heading, "LSL"));
    const auto observed = words(line_after(listing, heading, "Obs"));
    const auto estimated = words(line_after(listing, heading, "Est"));
    ASSERT_EQ(limit.size(), 2u) << listing;
    ASSERT_EQ(observed.size(), 5u) << listing;
    ASSERT_EQ(estimated.size(), 5u) << listing;
    EXPECT_EQ(decimals(limit[1]), decimals(observed[4]));
    EXPECT_EQ(decimals(limit[1]), decimals(estimated[4]));
    EXPECT_EQ(std::stod(limit[1]), 24.9995);
    EXPECT_EQ(std::stod(observed[4]), 25);
    EXPECT_NEAR(std::stod(estimated[4]), 24.00249384, std::pow(10.0, -decimals(estimated[4])) / 2 + 1e-12);
}

}  // namespace
