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

// The significant digits of a number's text, trailing zeros of a whole number left out.
int digits_of(const std::string& text)
{
    std::string d;
    for (char c : text) {
        if (c == 'E') break;
        if (c >= '0' && c <= '9' && !(d.empty() && c == '0')) d += c;
    }
    if (text.find_first_of(".E") == std::string::npos)
        while (!d.empty() && d.back() == '0') d.pop_back();
    return static_cast<int>(d.size());
}

// Tablet hardness in N, in kN and in units 1e-9 as large: each interval limit shows the same
// significant digits, and reads back as the same value in N.
TEST(TablePrecision, IntervalLimitsShowTheSameDigitsInAnyUnit)
{
    const double hardness[] = {88.4, 91.2, 86.7, 90.1, 89.3, 92.8, 87.5, 90.6, 88.9, 91.7, 89.8, 87.9};
    std::vector<std::vector<std::string>> limits;
    for (double scale : {1.0, 1e-3, 1e-9}) {
        qeltest::TempFolder folder;
        {
            std::ofstream out(folder.path / "h.csv");
            out.precision(17);
            out << "x\n";
            for (double x : hardness) out << x * scale << "\n";
        }
        TightRun run(folder.path.string(), "proc capability data=t.h;\n  var x;\n  intervals x / methods=1 3;\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        std::vector<std::string> texts;
        for (const char* heading : {"Prediction Interval Containing All", "Tolerance Interval Containing"})
            for (const char* first : {"0.99", "0.95", "0.9"}) {
                const auto w = words(line_after(run.listing.str(), heading, first));
                ASSERT_GE(w.size(), 4u) << run.listing.str();
                texts.push_back(w[w.size() - 2]);
                texts.push_back(w[w.size() - 1]);
            }
        if (!limits.empty())
            for (std::size_t i = 0; i < texts.size(); ++i) {
                EXPECT_EQ(digits_of(texts[i]), digits_of(limits[0][i]))
                    << texts[i] << " at scale " << scale << " is " << limits[0][i] << " in N";
                EXPECT_NEAR(std::stod(texts[i]) / scale, std::stod(limits[0][i]), 1e-9 * std::stod(limits[0][i]));
            }
        limits.push_back(texts);
    }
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

// Tablet hardness with its LSL of 85.3 in N, in units 1e-3 and 1e-9 as large, and far from
// zero: the fitted curve's table of percentages outside shows the LSL as given, every
// digit of it (not 0.0000 in the small unit, nor the origin's digits alone).
TEST(TablePrecision, FitLimitReadsAsGivenInAnyUnitAndAtAnyOrigin)
{
    const double hardness[] = {88.4, 91.2, 86.7, 90.1, 89.3, 92.8, 87.5, 90.6, 88.9, 91.7, 89.8, 87.9};
    struct Case {
        double unit, origin;
    };
    for (const Case c : {Case{1, 0}, Case{1e-3, 0}, Case{1e-9, 0}, Case{1e-9, 3}, Case{1e-3, 3e3}, Case{1, 3e9}, Case{1e9, 0}}) {
        qeltest::TempFolder folder;
        {
            std::ofstream out(folder.path / "h.csv");
            out.precision(17);
            out << "x\n";
            for (double x : hardness) out << c.origin + x * c.unit << "\n";
        }
        const double lsl = c.origin + 85.3 * c.unit;
        std::ostringstream program;
        program.precision(17);
        program << "proc capability data=t.h noprint;\n  var x;\n  spec lsl=" << lsl << ";\n  histogram x / normal noplot;\nrun;\n";
        TightRun run(folder.path.string(), program.str());
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto w = words(line_after(run.listing.str(), "Percents Outside the Limits", "LSL"));
        ASSERT_EQ(w.size(), 2u) << run.listing.str();
        // to a millionth of the unit: the LSL's own digits, whatever the origin adds
        EXPECT_NEAR(std::stod(w[1]), lsl, 1e-6 * c.unit) << w[1] << " in unit " << c.unit << " at origin " << c.origin;
    }
}

// Tablet hardness in N at an origin of 3e9 N, the spread keeping seven digits: the mean
// (89.575) and the median (89.55) of the basic measures differ by 0.025 N, a hundredth of
// the spread, and print differently, each reading back nearer its own value.
TEST(TablePrecision, MeasuresThatDifferPrintDifferentlyFarFromZero)
{
    const double hardness[] = {88.4, 91.2, 86.7, 90.1, 89.3, 92.8, 87.5, 90.6, 88.9, 91.7, 89.8, 87.9};
    const double origin = 3e9, mean = origin + 89.575, median = origin + 89.55;
    qeltest::TempFolder folder;
    {
        std::ofstream out(folder.path / "h.csv");
        out.precision(17);
        out << "x\n";
        for (double x : hardness) out << origin + x << "\n";
    }
    TightRun run(folder.path.string(), "proc capability data=t.h;\n  var x;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto m = words(line_after(run.listing.str(), "Basic Statistical Measures", "Mean"));
    const auto md = words(line_after(run.listing.str(), "Basic Statistical Measures", "Median"));
    ASSERT_GE(m.size(), 2u) << run.listing.str();
    ASSERT_GE(md.size(), 2u) << run.listing.str();
    EXPECT_NE(m[1], md[1]);
    EXPECT_LT(std::fabs(std::stod(m[1]) - mean), std::fabs(std::stod(m[1]) - median)) << m[1];
    EXPECT_LT(std::fabs(std::stod(md[1]) - median), std::fabs(std::stod(md[1]) - mean)) << md[1];
}

}  // namespace
