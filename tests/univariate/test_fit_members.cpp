// Distribution members of the fitted curves against SciPy (scripts/oracles/fit_members.py):
// percents, densities through the curve-scale normalisers, quantiles; then the cut-offs,
// support ends and unrepresentable quantiles as one table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/fit_fixtures.h"
#include "univariate/univariate.h"

namespace {

using qel::distribution_members;

// One fixture row. The role picks the member under test: "p" the percent, "d" the density, and any
// other text the quantile. For the first two the argument is a point x, for the quantile a
// probability.
struct MemberRow {
    std::string role;
    int code;
    // Threshold, scale, then two shapes. The lognormal instead keeps its log-scale location in
    // p[1] and its spread in p[2].
    double p[4];
    double argument, expected;
};

std::vector<MemberRow> member_rows()
{
    std::vector<MemberRow> rows;
    // Each numeric column goes through stoi or stod, so an empty or "NA" cell throws instead of
    // becoming a missing value; laws with fewer parameters still need a number in every slot.
    for (const auto& f : fittest::read_csv("fit_members.csv"))
        rows.push_back({f[0],
                        std::stoi(f[1]),
                        {std::stod(f[2]), std::stod(f[3]), std::stod(f[4]), std::stod(f[5])},
                        std::stod(f[6]),
                        std::stod(f[7])});
    return rows;
}

// The allowance scales with the expected value: 0.02 at 1e-13 permits 2e-15. When the expected
// value or the tolerance is 0, only 1e-300 remains, which amounts to equality. A NaN result fails,
// because the comparison is false.
void expect_relative(double got, double expected, double tolerance, const std::string& what)
{
    EXPECT_LE(std::fabs(got - expected), tolerance * std::fabs(expected) + 1e-300) << what << " got " << got << " expected " << expected;
}

// std::to_string prints six decimals, so an argument such as 1e-9 shows as 0.000000 in a failure
// message.
std::string label(const MemberRow& r)
{
    return r.role + " code " + std::to_string(r.code) + " at " + std::to_string(r.argument) + " shapes " + std::to_string(r.p[2]) + " " +
           std::to_string(r.p[3]);
}

// The normaliser of each code with a base of 1 (the gamma's as a logarithm), written from
// the densities' textbook forms rather than from unicnst.
double normaliser(int code, const double* p)
{
    const double root = 1 / std::sqrt(2 * M_PI);
    switch (code) {
    case 0: return root / p[1];
    // Divides by the spread p[2], not p[1]; the factor 1/x of the lognormal density is left to the
    // plt member.
    case 1: return root / p[2];
    case 2: return 1 / p[1];
    case 3: return p[2] / p[1];
    // Stays a logarithm because the gamma's plt member adds it to its exponent; 0 therefore means
    // a factor of 1.
    case 4: return -std::log(p[1]) - std::lgamma(p[2]);
    // Has no scale factor, unlike its neighbours. Shapes 2 and 3 give 4!/(1! 2!) = 12.
    case 5: return std::exp(std::lgamma(p[2] + p[3]) - std::lgamma(p[2]) - std::lgamma(p[3]));
    default: return p[2] * root / p[1];
    }
}

TEST(FitMembers, PercentDensityAndQuantileMatchScipy)
{
    const auto rows = member_rows();
    ASSERT_GT(rows.size(), 300u);
    for (const MemberRow& r : rows) {
        const auto& m = distribution_members[static_cast<std::size_t>(r.code)];
        // the special functions' own accuracy for the gamma and beta laws
        const bool special = r.code == 4 || r.code == 5;
        if (r.role == "p") {
            expect_relative(m.p(r.p, r.argument), r.expected, special ? 1e-12 : 1e-13, label(r));
        } else if (r.role == "d") {
            expect_relative(m.plt(r.argument, normaliser(r.code, r.p), r.p), r.expected, 1e-13, label(r));
        } else {
            // Starts at -1 so that a call reporting success without writing a quantile does not
            // leave a plausible value behind.
            double x = -1;
            ASSERT_EQ(m.x(r.p, r.argument, &x), 0) << label(r);
            expect_relative(x, r.expected, special ? 1e-10 : 1e-12, label(r));
            // the q member reads the same shapes from the block's current curve
            qel::CurveRecord curve{};
            // Only the shapes are copied, while threshold and scale stay unset. The match with x
            // at tolerance 0 therefore relies on the quantile being that of the standardised law.
            curve.parameters[2] = r.p[2];
            curve.parameters[3] = r.p[3];
            qel::CellBlock block{};
            block.curves = &curve;
            block.curve_count = 1;
            expect_relative(m.q(nullptr, &block, r.argument), x, 0, label(r) + " q member");
        }
    }
}

// Cut-offs, support ends and the x members' status-1 limits.
TEST(FitMembers, CutOffsSupportEndsAndLimits)
{
    const double normal[4] = {0, 1, 0, 0};
    const double lognormal[4] = {0, 0, 1, 0};
    const double exponential[4] = {0, 1, 0, 0};
    const double weibull[4] = {0, 1, 2, 0};
    const double gamma[4] = {0, 1, 3, 0};
    const double beta[4] = {0, 2, 2, 3};
    const double beta_shifted[4] = {5, 2, 2, 3};
    // Near 1e9 neighbouring doubles lie about 1.2e-7 apart. A margin taken relative to theta
    // instead of sigma, 1e-7 times 1e9 = 100, would blank the whole support of these curves.
    const double beta_far[4] = {1e9, 2, 2, 3};
    const double lognormal_far[4] = {1e9, 0, 1, 0};
    // exp(zeta) is 2, so the margin is 2e-7; the point 1e9 + 1.2e-7 rounds to one double above
    // theta and falls inside it.
    const double lognormal_scaled[4] = {1e9, std::log(2.0), 1, 0};
    const double weibull_far[4] = {1e9, 1, 1, 0};
    const double gamma_far[4] = {1e9, 1, 1, 0};
    const double sb[4] = {0, 1, 1, 0};
    struct Case {
        const char* what;
        double got;
        double expected;  // NaN: must be positive
    };
    // NaN serves as a marker for rows that check only the sign, so the loop has to detect it with
    // isnan, as no equality test matches it.
    const double positive = NAN;
    const double lf = std::log(1.0);
    // Density rows pass a base of 1, or a logarithm for the gamma, so the expected value is the
    // bare kernel. The two gamma rows solve the base backwards: with alpha 3 the member adds 2 ln
    // 700 - 700, which cancels and leaves an exponent 0.01 below or above -708.3964185.
    const Case cases[] = {
        {"normal drawn at 3.9", qel::uninplt(3.9, 1, normal), std::exp(-3.9 * 3.9 / 2)},
        {"normal zero at 4.5", qel::uninplt(-4.5, 1, normal), 0},
        {"lognormal zero beyond |z| 5", qel::unilplt(std::exp(5.1), 1, lognormal), 0},
        {"lognormal drawn at |z| 4.9", qel::unilplt(std::exp(-4.9), 1, lognormal), std::exp(-4.9 * 4.9 / 2) / std::exp(-4.9)},
        {"lognormal zero at the threshold", qel::unilplt(0, 1, lognormal), 0},
        {"exponential zero beyond z 10", qel::unieplt(10.01, 1, exponential), 0},
        {"exponential drawn at z 10", qel::unieplt(10, 1, exponential), std::exp(-10.0)},
        {"exponential zero at the threshold", qel::unieplt(0, 1, exponential), 0},
        {"Weibull zero beyond z^c 10", qel::uniwplt(std::sqrt(10.01), 1, weibull), 0},
        {"Weibull drawn at z^c 9.9", qel::uniwplt(std::sqrt(9.9), 1, weibull), std::sqrt(9.9) * std::exp(-9.9)},
        {"gamma zero at exponent -708.4064", qel::unigplt(700, lf - 0.01 - 2 * std::log(700.0) + 700 - 708.3964185, gamma), 0},
        {"gamma drawn at exponent -708.3864", qel::unigplt(700, 0.01 - 2 * std::log(700.0) + 700 - 708.3964185, gamma), positive},
        {"beta zero at theta", qel::unibplt(0, 1, beta), 0},
        {"beta zero at theta + sigma", qel::unibplt(2, 1, beta), 0},
        {"beta zero within the tolerance above theta 0", qel::unibplt(1e-16, 1, beta), 0},
        {"beta positive just inside", qel::unibplt(1e-6, 1, beta), positive},
        // the support's ends with a margin of 1e-7 sigma (sigma 2), at any origin
        {"beta zero within 1e-7 sigma of theta 5", qel::unibplt(5 + 1.9e-7, 1, beta_shifted), 0},
        {"beta positive beyond 1e-7 sigma of theta 5", qel::unibplt(5 + 2.4e-7, 1, beta_shifted), positive},
        {"beta zero within 1e-7 sigma of the end 7", qel::unibplt(7 - 1.9e-7, 1, beta_shifted), 0},
        {"beta positive inside the end margin", qel::unibplt(7 - 2.4e-7, 1, beta_shifted), positive},
        {"beta positive 1 above theta 1e9", qel::unibplt(1e9 + 1, 1, beta_far), positive},
        {"beta positive 0.1 below the end 1e9 + 2", qel::unibplt(1e9 + 1.9, 1, beta_far), positive},
        {"lognormal drawn 1 above theta 1e9", qel::unilplt(1e9 + 1, 1, lognormal_far), 1},
        {"lognormal zero within 1e-7 exp(zeta) of theta 1e9", qel::unilplt(1e9 + 1.2e-7, 1, lognormal_scaled), 0},
        {"Weibull drawn 1 above theta 1e9", qel::uniwplt(1e9 + 1, 1, weibull_far), std::exp(-1.0)},
        {"gamma drawn 1 above theta 1e9", qel::unigplt(1e9 + 1, 0, gamma_far), std::exp(-1.0)},
        {"SB zero at theta + sigma", qel::univplt(1, 1, sb), 0},
        {"SB zero at theta", qel::univplt(0, 1, sb), 0},
        {"uniep at 0", qel::uniep(exponential, 0), 0},
        {"uniep at 1", qel::uniep(exponential, 1), 100 * (1 - std::exp(-1.0))},
        {"univp below 1e-7", qel::univp(sb, 0.9e-7), 0},
        {"univp at 1 - 1e-7", qel::univp(sb, 1 - 1e-7), 100},
        {"unibp at the upper end", qel::unibp(beta, 1), 100},
        {"unilp at 0", qel::unilp(lognormal, 0), 0},
    };
    for (const Case& c : cases) {
        if (std::isnan(c.expected)) EXPECT_GT(c.got, 0) << c.what;
        else EXPECT_NEAR(c.got, c.expected, 1e-14 * std::fabs(c.expected)) << c.what;
    }

    // x members: status 1 where the quantile cannot be represented
    double x = 0;
    // With c = 0.001 the logarithm of the quantile is ln(-ln(1-p)) times 1000: about 3319 for p =
    // 1 - 1e-12 and -27631 for p = 1e-12, both outside the range of a double's exponential.
    const double weibull_small_c[4] = {0, 1, 0.001, 0};
    // At p = 1 - 1e-15 the normal quantile is about 7.9, giving exp(794), which overflows; at 0.9
    // it is about 1.28, and exp(128) still fits.
    const double lognormal_wide[4] = {0, 0, 100, 0};
    const double beta_equal[4] = {0, 1, 2.5, 2.5};
    EXPECT_EQ(qel::uniwx(weibull_small_c, 1 - 1e-12, &x), 1);
    EXPECT_EQ(qel::uniwx(weibull_small_c, 1e-12, &x), 1);  // ln(-ln(1-p))/c below -708.4
    EXPECT_EQ(qel::uniwx(weibull, 0.5, &x), 0);
    EXPECT_EQ(qel::unilx(lognormal_wide, 1 - 1e-15, &x), 1);
    EXPECT_EQ(qel::unilx(lognormal_wide, 0.9, &x), 0);
    EXPECT_EQ(qel::unigx(gamma, 0.99999999999999, &x), 1);  // refused by the chi-square quantile
    // Equal shapes make the law symmetric, so its median is 0.5. The assertion stops here on
    // failure because x would still hold a value from an earlier call.
    ASSERT_EQ(qel::unibx(beta_equal, 0.5, &x), 0);
    EXPECT_NEAR(x, 0.5, 1e-14);
    qel::CurveRecord curve{};
    curve.parameters[2] = curve.parameters[3] = 2.5;
    qel::CellBlock block{};
    block.curves = &curve;
    block.curve_count = 1;
    EXPECT_NEAR(qel::unibq(nullptr, &block, 0.5), 0.5, 1e-14);
    // Entry 8 has no density member, so code that indexes the table by curve code must test the
    // pointer before calling it.
    EXPECT_EQ(distribution_members[8].plt, nullptr);
}

}  // namespace
