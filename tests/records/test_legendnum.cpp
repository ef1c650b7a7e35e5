// The numbers of a fitted normal curve's legend in other units and at other origins: the
// standard deviation keeps its digits (1.36751, 1.36751E-9), and a mean far from zero next to
// a small standard deviation shows its digits down to the standard deviation's (not "1").
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "records/legendnum.h"
#include "tests/support/test_host.h"

namespace {

std::string text_of(const qel::ShownNumber& shown) { return std::string(shown.text, static_cast<std::size_t>(shown.length)); }

int significant(const std::string& text)
{
    int count = 0;
    bool leading = true;
    for (char c : text) {
        if (c == 'E') break;
        if (c < '0' || c > '9') continue;
        if (leading && c == '0') continue;
        leading = false;
        ++count;
    }
    return count;
}

// The place of the last digit a text shows (-5 for 1.36751, -14 for 1.36751E-9).
int last_place(const std::string& text)
{
    const std::size_t e = text.find('E'), point = text.find('.');
    int fraction = 0;
    if (point != std::string::npos)
        for (std::size_t i = point + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++fraction;
    return (e == std::string::npos ? 0 : std::atoi(text.c_str() + e + 1)) - fraction;
}

qel::CurveRecord normal(double mu, double sigma)
{
    qel::CurveRecord curve{};
    curve.code = qel::code_normal;
    curve.parameters[0] = mu;
    curve.parameters[1] = sigma;
    return curve;
}

TEST(LegendNumbers, NormalLegendKeepsItsDigitsInAnyUnitAndOrigin)
{
    qeltest::TestHost host;  // the general form is the host's
    struct Sample {
        double mu, sigma;
    };
    const Sample samples[] = {{9.96959, 1.62059458}, {1.0, 1.3675097}, {25.058, 0.0073786479}, {13.4351, 2.02658518}};
    struct Transform {
        double b, a;
    };
    const Transform transforms[] = {{1e-9, 0.0}, {1e-6, 0.0}, {1e3, 0.0}, {1e-9, 1.0}, {1.0, 1e9}, {1e-3, 1e6}};
    for (const Sample& s : samples) {
        qel::ShownNumber own[4];
        qel::stat_legend_texts(normal(s.mu, s.sigma), false, own);
        for (const Transform& t : transforms) {
            const double mu = t.a + t.b * s.mu, sigma = t.b * s.sigma;
            qel::ShownNumber shown[4];
            qel::stat_legend_texts(normal(mu, sigma), false, shown);
            const std::string m = text_of(shown[0]), sd = text_of(shown[1]);
            SCOPED_TRACE("Mu=" + m + " Sigma=" + sd + " from Mu=" + text_of(own[0]) + " Sigma=" + text_of(own[1]));
            EXPECT_EQ(significant(sd), significant(text_of(own[1])));
            EXPECT_NEAR(std::strtod(sd.c_str(), nullptr), sigma, 1e-5 * sigma);
            // the mean shows a digit at the standard deviation's leading place at least, and
            // reads back to within half a unit of its own last digit
            EXPECT_LE(last_place(m), static_cast<int>(std::floor(std::log10(sigma))));
            EXPECT_LE(std::fabs(std::strtod(m.c_str(), nullptr) - mu),
                      0.5 * std::pow(10.0, last_place(m)) * (1 + 1e-9) + 1e-15 * std::fabs(mu));
        }
    }
}

}  // namespace
