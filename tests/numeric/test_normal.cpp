// Normal-family routines against mpmath/SciPy values (scripts/oracles/special_normal.py)
// and the edge values, sentinels and statuses their callers rely on.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "numeric/normal.h"
#include "tests/support/fixture_rows.h"

namespace qel {
namespace {

using Row = qeltest::FixtureRow;

std::vector<Row> read_fixture(const std::string& name) { return qeltest::read_fixture_rows(name); }
bool is_missing_bits(double x) { return std::bit_cast<std::uint64_t>(x) == missing_value_bits; }

double rel_err(double got, double want) { return qeltest::relative_error(got, want); }

// erfc is 0 once -y*y passes the log of the smallest normal double
constexpr double erfc_zero_beyond = 26.615717509251258;  // sqrt(708.3964185)

// Phi underflows (below half the smallest subnormal) beyond this
constexpr double phi_zero_beyond = 38.6;
constexpr double smallest_normal = 2.2250738585072014e-308;
constexpr double smallest_subnormal = 4.9406564584124654e-324;

using Kernel = int (*)(int, const double*, const void*, double*);

// ---------------------------------------------------------------- fixture values

TEST(NormalFixture, ValuesAgreeWithReference)
{
    const auto rows = read_fixture("normal_values.csv");
    ASSERT_GT(rows.size(), 200u);
    for (const auto& r : rows) {
        const double a = r.v[0], b = r.v[1], want = r.v[2];
        const double y = std::fabs(a);
        std::vector<std::pair<const char*, double>> got;  // (variant, value)
        int status = 0;
        double tol = 0.0;
        if (r.group == "erf") {
            got.push_back({"zferf", zferf(a)});
            tol = 2.5e-16;
        } else if (r.group == "erfc") {
            if (a > erfc_zero_beyond) {
                EXPECT_EQ(zferfc(a), 0.0) << a;
                continue;
            }
            got.push_back({"zferfc", zferfc(a)});
            tol = 8e-16;
        } else if (r.group == "prbnrm") {
            if (a < 0.0 && y > phi_zero_beyond) {
                EXPECT_EQ(zprbnrm(a), 0.0) << a;
                continue;
            }
            if (want < smallest_normal) {  // subnormal: rounded to the nearest on its grid
                EXPECT_LE(std::fabs(zprbnrm(a) - want), 0.5 * smallest_subnormal) << a;
                continue;
            }
            got.push_back({"zprbnrm", zprbnrm(a)});
            tol = 1e-15;
        } else if (r.group == "probit") {
            got.push_back({"zprobit", zprobit(a)});
            tol = 2e-14;
        } else if (r.group.rfind("lognrm_", 0) == 0) {
            double lower, upper, dens;
            status = zlognrm(a, &lower, &upper, &dens);
            const double v = r.group == "lognrm_lower" ? lower : r.group == "lognrm_upper" ? upper : dens;
            got.push_back({"zlognrm", v});
            tol = 1e-14;
        } else if (r.group == "DiffNormal") {
            got.push_back({"DiffNormal", DiffNormal(a, b, a - b)});
            tol = 1e-14;
        } else if (r.group == "zprbigs") {
            got.push_back({"zprbigs", zprbigs(a, b)});
            tol = 1e-13;
        } else if (r.group.rfind("lnm_", 0) == 0) {
            const int code = -std::stoi(r.group.substr(4));
            const double z[2] = {a, b};
            double out = 0.0;
            const double g = code == -1 ? -a : a;
            // zprblnm: -ln Phi(g) from Phi(g) itself carries Phi's absolute rounding
            // (tiny kernels near 0), and below -10 the four-level continued fraction of
            // the Mills ratio; its interval probability is a plain difference of two Phi
            // values, left out for narrow intervals where that cancels.
            status |= zprblnm(code, z, nullptr, &out);
            const double plain_tol = (code == -1 || code == -2) && g <= -10.0 ? 5e-9 : 1e-13;
            if (!(code == -3 && b < 1e-3)) {
                EXPECT_LE(std::fabs(out - want), plain_tol * std::fabs(want) + 2e-16)
                    << "zprblnm " << r.group << "(" << a << ", " << b << ") = " << out << " want " << want;
            }
            status |= zprblnmLog(code, z, nullptr, &out);
            got.push_back({"zprblnmLog", out});
            // log-space interval just above the 1e-5 series switch: e^(A-w) - e^(B-w) cancels
            tol = code == -3 && b >= 1e-5 && b < 1e-3 ? 1e-12 : 1e-13;
        } else if (r.group.rfind("lwb_", 0) == 0) {
            const int code = -std::stoi(r.group.substr(4));
            const double z[2] = {a, b};
            double out = 0.0;
            status = zprblwb(code, z, nullptr, &out);
            got.push_back({"zprblwb", out});
            tol = 1e-13;
            if (code == -2) {
                // -ln(1 - exp(-e^z)) forms exp(-e^z) first (absolute rounding 2^-53 against
                // F = 1 - exp(-e^z)), and below -21 it is -z alone (omits about e^z/2)
                const double u = std::exp(a);
                tol += (2.5e-16 / -std::expm1(-u) + (a < -21.0 ? u : 0.0)) / want;
            }
        } else {
            ADD_FAILURE() << "unknown routine " << r.group;
            continue;
        }
        EXPECT_EQ(status, 0) << r.group << "(" << a << ", " << b << ")";
        for (const auto& [variant, value] : got) {
            const double err = want == 0.0 ? std::fabs(value) : rel_err(value, want);
            EXPECT_LE(err, tol) << variant << " " << r.group << "(" << a << ", " << b << ") = " << value << " want " << want;
        }
    }
}

// The far lower tail (scripts/oracles/normal_far_tail.py, mpmath at 50 digits): Phi and
// erfc keep full relative accuracy down to the subnormals, then round to the subnormal
// grid; the log tails keep it to x = -1e5, each from either side.
TEST(NormalFixture, FarTailsKeepFullRelativeAccuracy)
{
    const auto rows = read_fixture("normal_far_tail.csv");
    ASSERT_GT(rows.size(), 100u);
    for (const auto& r : rows) {
        const double x = r.v[0], want = r.v[1];
        SCOPED_TRACE(r.group + " at " + std::to_string(x));
        if (r.group == "phi") {
            if (want < smallest_normal) {
                EXPECT_LE(std::fabs(zprbnrm(x) - want), 0.5 * smallest_subnormal);
            } else {
                EXPECT_LE(rel_err(zprbnrm(x), want), 1e-15);
            }
        } else if (r.group == "erfc") {
            EXPECT_LE(rel_err(zferfc(x), want), 8e-16);
        } else {
            const bool lower = r.group == "log_lower";
            double ln_lower, ln_upper, ln_density, side;
            ASSERT_EQ(zlognrm(x, &ln_lower, &ln_upper, &ln_density), 0);
            ASSERT_EQ(zlognrm_side(x, lower, &side), 0);
            const double got = lower ? ln_lower : ln_upper;
            EXPECT_EQ(side, got);
            EXPECT_LE(want == 0.0 ? std::fabs(got) : rel_err(got, want), 1e-15) << got << " want " << want;
            // the mirror point gives the two logs exchanged
            ASSERT_EQ(zlognrm(-x, &ln_lower, &ln_upper, &ln_density), 0);
            EXPECT_EQ(lower ? ln_upper : ln_lower, got);
        }
    }
}

// Derivative weights against exact derivatives of the kernels.
TEST(NormalFixture, DerivativeWeights)
{
    const auto rows = read_fixture("normal_weights.csv");
    ASSERT_GT(rows.size(), 60u);
    for (const auto& r : rows) {
        const double a = r.v[0], b = r.v[1];
        const int code = -std::stoi(r.group.substr(4));
        const bool normal = r.group.rfind("wnm", 0) == 0;
        const int count = code == -3 ? 5 : 2;
        std::vector<std::pair<const char*, Kernel>> kernels;
        if (normal) {
            kernels = {{"zprbwnm", zprbwnm}, {"zprbwnmLog", zprbwnmLog}};
        } else {
            kernels = {{"zprbwwb", zprbwwb}};
        }
        for (const auto& [name, kernel] : kernels) {
            const double z[2] = {a, b};
            double w[5] = {0, 0, 0, 0, 0};
            EXPECT_EQ(kernel(code, z, nullptr, w), 0) << name << " " << code << " " << a << " " << b;
            const bool log_variant = std::string(name) == "zprbwnmLog";
            // the asymptotic hazard form at |z| >= 6 (accurate to 6e-8); the second
            // weight m (m - z) loses a further factor m/(m - z), about 40 at z = 6
            const bool asymptotic = std::string(name) == "zprbwnm" && ((code == -1 && a >= 6.0) || (code == -2 && a <= -6.0));
            for (int i = 0; i < count; ++i) {
                const double want = r.v[2 + i];
                double tol = asymptotic ? (i == 0 ? 1e-7 : 3e-6) : 1e-9;
                // the centre-width cross term of an interval cancels as the width shrinks
                if (code == -3 && i == 3) tol += 1e-12 / (b * b);
                // narrow intervals: the centre-width cross term is a difference of terms of
                // size 1/h that cancel to O(h); only the series below 1e-5 resolves it
                if (code == -3 && i == 3 && b < 1e-3 && !(log_variant && b < 1e-5)) continue;
                const double err = std::fabs(w[i] - want) / std::fmax(std::fabs(want), 1e-30);
                EXPECT_LE(err, tol) << name << " code " << code << " (" << a << ", " << b << ") w[" << i << "] = " << w[i] << " want "
                                    << want;
            }
        }
    }
}

// ---------------------------------------------------------------- error functions

TEST(ErrorFunction, EdgeValues)
{
    // linear term only below 4.2e-16
    EXPECT_EQ(zferf(4.2e-16), 4.2e-16 * 3.20937758913846947e03 / 2.84423683343917062e03);
    EXPECT_EQ(zferf(30.0), 1.0);
    EXPECT_EQ(zferf(-30.0), -1.0);
    EXPECT_EQ(zferfc(30.0), 0.0);
    EXPECT_EQ(zferfc(-30.0), 2.0);
    EXPECT_EQ(zferf(0.0), 0.0);
    EXPECT_EQ(zferfc(0.0), 1.0);
    // the branch boundaries give continuous values
    for (double edge : {0.46875, 4.0}) {
        const double below = zferfc(edge), above = zferfc(std::nextafter(edge, 10.0));
        // erfc falls by 2y per unit: at 4 one ulp of y moves it by 7e-15
        EXPECT_NEAR(above / below, 1.0, 2e-14) << edge;
        EXPECT_NEAR(zferf(std::nextafter(edge, 10.0)), zferf(edge), 4e-16) << edge;
    }
    double r = 0.0;
    calerf(0.3, 1, &r);
    EXPECT_EQ(r, zferfc(0.3));
}

TEST(NormalCdf, EdgeValues)
{
    EXPECT_EQ(zprbnrm(0.0), 0.5);
    // the last subnormal steps: 0.9 and 0.29 of the smallest subnormal round to 1 and 0
    EXPECT_EQ(zprbnrm(-38.47), smallest_subnormal);
    EXPECT_EQ(zprbnrm(-38.5), 0.0);
    EXPECT_EQ(zprbnrm(-38.61), 0.0);
    EXPECT_EQ(zprbnrm(-1e300), 0.0);
    EXPECT_EQ(zprbnrm(-INFINITY), 0.0);
    EXPECT_TRUE(std::isnan(zprbnrm(std::nan(""))));
    EXPECT_EQ(zprbnrm(40.0), 1.0);
}

TEST(Probit, EdgeValuesAndBranches)
{
    EXPECT_EQ(zprobit(0.0), -37.64030867301702);
    EXPECT_EQ(zprobit(1.0), 7.941345326170997);
    EXPECT_EQ(zprobit(0.5), 0.0);
    EXPECT_EQ(zprobit(1e-12), -7.034483825301132);
    EXPECT_TRUE(std::isnan(zprobit(-0.1)));
    EXPECT_TRUE(std::isnan(zprobit(1.5)));
    EXPECT_TRUE(std::isnan(zprobit(std::nan(""))));
    // tail and central rational forms meet at 0.01
    EXPECT_NEAR(zprobit(0.01), zprobit(std::nextafter(0.01, 1.0)), 1e-13);
    // symmetric
    EXPECT_EQ(zprobit(0.2), -zprobit(0.8));
    // the far-tail Newton refinement lands on Phi(z) = p
    for (double p : {9e-17, 1e-17, 1e-100, 1e-300, 4.9e-324}) {
        const double z = zprobit(p);
        double lower, upper, dens;
        ASSERT_EQ(zlognrm(z, &lower, &upper, &dens), 0);
        EXPECT_NEAR(lower, std::log(p), 1e-13 * std::fabs(std::log(p))) << p;
    }
}

TEST(LogNormalTails, EdgeValues)
{
    double lower, upper, dens;
    EXPECT_EQ(zlognrm(0.0, &lower, &upper, &dens), 0);
    EXPECT_EQ(lower, std::log(0.5));
    EXPECT_EQ(upper, std::log(0.5));
    EXPECT_EQ(dens, -0.9189385332046728);
    EXPECT_EQ(zlognrm(40.0, &lower, &upper, &dens), 0);
    EXPECT_EQ(lower, 0.0);
    EXPECT_LT(upper, -804.0);  // no underflow: the Mills ratio keeps it in logs
    EXPECT_GT(upper, -805.0);
    // symmetric in the two tails
    double l2, u2, d2;
    EXPECT_EQ(zlognrm(-7.5, &l2, &u2, &d2), 0);
    EXPECT_EQ(zlognrm(7.5, &lower, &upper, &dens), 0);
    EXPECT_EQ(l2, upper);
    EXPECT_EQ(u2, lower);
    EXPECT_EQ(d2, dens);
}

TEST(DiffNormal, TaylorBranchMeetsDirectDifference)
{
    // just inside and just outside the 1e-4 switch both agree with the plain difference
    // (itself good to about 1e-16 / 3e-5 relative here)
    const double b = 0.7;
    for (double d : {0.99e-4, 1.01e-4}) {
        const double direct = zprbnrm(b + d) - zprbnrm(b);
        EXPECT_NEAR(DiffNormal(b + d, b, d) / direct, 1.0, 2e-11) << d;
    }
    EXPECT_EQ(DiffNormal(1.0, 1.0, 0.0), 0.0);
    EXPECT_LT(DiffNormal(-1.0, 1.0, -2.0), 0.0);
}

TEST(InverseGaussian, ZeroAndLimits)
{
    EXPECT_EQ(zprbigs(0.0, 3.0), 0.0);
    EXPECT_NEAR(zprbigs(1e6, 3.0), 1.0, 1e-12);
    // large shape: concentrates at the mean 1
    EXPECT_NEAR(zprbigs(1.0, 1e6), 0.5, 1e-3);
}

// ---------------------------------------------------------------- kernels

TEST(NormalKernels, StatusesAndUnknownCodes)
{
    const double zero_width[2] = {0.3, 0.0};
    double out = 0.0;
    EXPECT_EQ(zprblnm(-3, zero_width, nullptr, &out), 1);
    EXPECT_EQ(out, DBL_MAX / 1000);
    EXPECT_EQ(zprblnmLog(-3, zero_width, nullptr, &out), 1);
    const double far_small[2] = {-300.0, 5e-6};  // |g h| > 0.001 below 1e-5
    EXPECT_EQ(zprblnmLog(-3, far_small, nullptr, &out), 1);
    const double near_small[2] = {-30.0, 5e-6};  // |g h| <= 0.001: the series
    EXPECT_EQ(zprblnmLog(-3, near_small, nullptr, &out), 0);
    // leading terms; the h^2 terms add about -4e-9
    EXPECT_NEAR(out, 0.2257913526447274 + 450.0 - std::log(5e-6), 1e-8);

    // unknown codes: zprblnm and zprbwnm leave the output alone, zprblnmLog refuses
    const double z[2] = {1.0, 0.5};
    out = 42.0;
    EXPECT_EQ(zprblnm(7, z, nullptr, &out), 0);
    EXPECT_EQ(out, 42.0);
    double w[5] = {42.0, 42.0, 42.0, 42.0, 42.0};
    EXPECT_EQ(zprbwnm(7, z, nullptr, w), 0);
    EXPECT_EQ(w[0], 42.0);
    EXPECT_EQ(zprblnmLog(7, z, nullptr, &out), 1);

    // interval weights refuse an interval of negligible probability
    const double far_interval[2] = {-30.0, 0.1};
    EXPECT_EQ(zprbwnm(-3, far_interval, nullptr, w), 1);
    EXPECT_EQ(zprbwnmLog(-3, far_interval, nullptr, w), 0);  // log space still resolves it
    EXPECT_NEAR(w[0], -30.0, 0.1);
}

TEST(NormalKernels, TailSwitchAtMinusTen)
{
    // the direct form (above -10) and the four-level continued fraction (at and below)
    // meet to the fraction's accuracy, about 4e-9 relative
    const double above[2] = {std::nextafter(-10.0, 0.0), 0.0};
    const double at[2] = {-10.0, 0.0};
    const double below[2] = {-10.0001, 0.0};
    double a = 0.0, b = 0.0, c = 0.0;
    EXPECT_EQ(zprblnm(-2, above, nullptr, &a), 0);
    EXPECT_EQ(zprblnm(-2, at, nullptr, &b), 0);
    EXPECT_EQ(zprblnm(-2, below, nullptr, &c), 0);
    EXPECT_NEAR(a, b, 5e-9 * a);
    EXPECT_NE(a, b);
    EXPECT_GT(c, b);
    // right censoring mirrors left censoring
    const double mirrored[2] = {10.0001, 0.0};
    EXPECT_EQ(zprblnm(-1, mirrored, nullptr, &a), 0);
    EXPECT_EQ(a, c);
}

TEST(ExtremeValueKernels, OverflowGuards)
{
    double out = 0.0;
    const double big[2] = {400.0, 0.0};
    EXPECT_EQ(zprblwb(-2, big, nullptr, &out), 0);
    EXPECT_EQ(out, 0.0);
    EXPECT_EQ(zprblwb(0, big, nullptr, &out), 1);
    EXPECT_EQ(out, 1.3407807929943e+154);
    EXPECT_EQ(zprblwb(-1, big, nullptr, &out), 1);
    const double wide[2] = {0.0, 710.0};
    EXPECT_EQ(zprblwb(-3, wide, nullptr, &out), 1);
    EXPECT_EQ(out, DBL_MAX / 1000);
    for (double centre : {-1.0, 1.0}) {
        const double zero_width[2] = {centre, 0.0};
        out = 0.0;
        EXPECT_EQ(zprblwb(-3, zero_width, nullptr, &out), 1) << centre;
        EXPECT_EQ(out, DBL_MAX / 1000) << centre;
    }
    // unknown codes are right censoring
    const double z[2] = {0.7, 0.0};
    double censored = 0.0;
    EXPECT_EQ(zprblwb(-1, z, nullptr, &censored), 0);
    EXPECT_EQ(zprblwb(9, z, nullptr, &out), 0);
    EXPECT_EQ(out, censored);
    double w[5] = {};
    double wc[5] = {};
    EXPECT_EQ(zprbwwb(-1, z, nullptr, wc), 0);
    EXPECT_EQ(zprbwwb(9, z, nullptr, w), 0);
    EXPECT_EQ(w[0], wc[0]);
    EXPECT_EQ(w[1], wc[1]);

    const double huge[2] = {710.0, 0.0};
    w[0] = w[1] = 5.0;
    EXPECT_EQ(zprbwwb(-2, huge, nullptr, w), 0);
    EXPECT_EQ(w[0], 0.0);
    EXPECT_EQ(w[1], 0.0);
    EXPECT_EQ(zprbwwb(0, huge, nullptr, w), 1);
    // far left the left-censored weights tend to -1 and 0 (K ~ -z)
    const double far_left[2] = {-100.0, 0.0};
    EXPECT_EQ(zprbwwb(-2, far_left, nullptr, w), 0);
    EXPECT_EQ(w[0], -1.0);
    EXPECT_GE(w[1], 0.0);
    EXPECT_LT(w[1], 1e-40);
}

// ---------------------------------------------------------------- mixture

struct Mixture {
    std::vector<double> w, m, s;
};

const std::map<int, Mixture>& mixtures()
{
    // the same tables as scripts/oracles/special_normal.py
    static const std::map<int, Mixture> table = {
        {1, {{0.3, 0.7}, {0.0, 2.0}, {1.0, 0.5}}},
        {2, {{0.2, 0.5, 0.3}, {5.0, -1.0, 2.0}, {2.0, 1.0, 0.25}}},
        {3, {{0.25, 0.25, 0.25, 0.25}, {-3.0, 0.0, 3.0, 40.0}, {0.5, 3.0, 0.5, 1.0}}},
    };
    return table;
}

MixtureRequest request_for(Mixture& mix)
{
    MixtureRequest req{};
    req.count = static_cast<std::int32_t>(mix.w.size());
    req.weights = mix.w.data();
    req.means = mix.m.data();
    req.standard_deviations = mix.s.data();
    return req;
}

TEST(Mixture, ProbabilitiesAndDensity)
{
    const auto rows = read_fixture("normal_mixture.csv");
    ASSERT_GT(rows.size(), 20u);
    for (const auto& r : rows) {
        Mixture mix = mixtures().at(std::stoi(r.group));
        MixtureRequest req = request_for(mix);
        req.x = r.v[0];
        ASSERT_EQ(zmxnorm(&req), 0);
        EXPECT_EQ(req.state & 1, 1);
        const double got[3] = {req.log_lower, req.log_upper, req.log_density};
        for (int i = 0; i < 3; ++i) {
            const double want = r.v[1 + i];
            EXPECT_LE(std::fabs(got[i] - want), 1e-13 * std::fabs(want) + 1e-15)
                << "mixture " << r.group << " x " << r.v[0] << " output " << i << " = " << got[i] << " want " << want;
        }
    }
}

TEST(Mixture, Quantile)
{
    // The search stops once a step falls below 1e-5; its steps converge superlinearly,
    // so the point is far closer than that.
    const auto rows = read_fixture("normal_mixture_quantile.csv");
    ASSERT_GT(rows.size(), 20u);
    bool mode_seen[4] = {false, false, false, false};
    for (const auto& r : rows) {
        Mixture mix = mixtures().at(std::stoi(r.group));
        MixtureRequest req = request_for(mix);
        req.operation = 2;
        req.p = r.v[0];
        ASSERT_EQ(zmxnorm(&req), 0) << "mixture " << r.group << " p " << req.p;
        EXPECT_NEAR(req.x, r.v[1], 1e-6) << "mixture " << r.group << " p " << req.p << " mode " << req.quantile_mode;
        if (req.quantile_mode >= 1 && req.quantile_mode <= 3) mode_seen[req.quantile_mode] = true;
    }
    EXPECT_TRUE(mode_seen[1] && mode_seen[2] && mode_seen[3]);
}

// The search's tolerances are in units of the mixture's spread: the same mixtures in a
// unit a million times smaller or larger give the same quantiles in that unit (an absolute
// step of 1e-5 once stopped the search at its first step for the smaller unit).
TEST(Mixture, QuantileScalesWithTheUnit)
{
    const auto rows = read_fixture("normal_mixture_quantile.csv");
    for (const double scale : {1e-6, 1.0, 1e6}) {
        for (const auto& r : rows) {
            Mixture mix = mixtures().at(std::stoi(r.group));
            for (double& m : mix.m) m *= scale;
            for (double& s : mix.s) s *= scale;
            MixtureRequest req = request_for(mix);
            req.operation = 2;
            req.p = r.v[0];
            ASSERT_EQ(zmxnorm(&req), 0) << "mixture " << r.group << " p " << req.p << " scale " << scale;
            EXPECT_NEAR(req.x / scale, r.v[1], 1e-6) << "mixture " << r.group << " p " << req.p << " scale " << scale;
        }
    }
}

TEST(Mixture, QuantileSortsTablesAndRefusesImpossibleProbabilities)
{
    Mixture mix = mixtures().at(2);
    MixtureRequest req = request_for(mix);
    req.operation = 2;
    req.p = 0.5;
    ASSERT_EQ(zmxnorm(&req), 0);
    EXPECT_EQ(mix.m, (std::vector<double>{-1.0, 2.0, 5.0}));
    EXPECT_EQ(mix.w, (std::vector<double>{0.5, 0.3, 0.2}));
    EXPECT_EQ(mix.s, (std::vector<double>{1.0, 0.25, 2.0}));
    for (double p : {0.0, 1.0, -0.5, std::nan("")}) {
        req.p = p;
        EXPECT_EQ(zmxnorm(&req), 1) << p;
        EXPECT_TRUE(is_missing_bits(req.x));
    }
}

TEST(Mixture, TableErrors)
{
    struct Case {
        std::vector<double> w, m, s;
        int expected;
    };
    const Case cases[] = {
        {{0.5, 0.5000000000000011}, {0, 1}, {1, 1}, 20},  // sum above 1 + 1e-15
        {{0.5, 0.4}, {0, 1}, {1, 1}, 20},                 // sum below 1
        {{0.5, 0.0, 0.5}, {0, 1, 2}, {1, 1, 1}, 3 + 1},   // zero weight at index 1
        {{1.5, 0.5}, {0, 1}, {1, 1}, 2 + 0},              // weight above 1 at index 0
        {{0.5, 0.5}, {0, 1}, {1, -1}, 2 * 2 + 1},         // negative sd at index 1
        {{}, {}, {}, 1},                                  // no components
    };
    for (const auto& c : cases) {
        Mixture mix{c.w, c.m, c.s};
        MixtureRequest req = request_for(mix);
        req.x = 0.3;
        req.log_lower = 7.0;
        EXPECT_EQ(zmxnorm(&req), c.expected);
        EXPECT_EQ(req.log_lower, 7.0);  // outputs untouched
        EXPECT_EQ(req.state & 1, 0);
    }
    // once validated, the tables are not checked again
    Mixture mix{{0.5, 0.5}, {0, 1}, {1, 1}};
    MixtureRequest req = request_for(mix);
    ASSERT_EQ(zmxnorm(&req), 0);
    mix.w[1] = 0.6;
    EXPECT_EQ(zmxnorm(&req), 0);
}

TEST(Mixture, ZeroStandardDeviationUsesTheFloor)
{
    Mixture zero{{0.4, 0.6}, {0.0, 1.0}, {0.0, 2.0}};
    Mixture floor{{0.4, 0.6}, {0.0, 1.0}, {1.053671212772351e-08, 2.0}};
    for (double x : {-1.0, 1e-9, 0.5}) {
        MixtureRequest a = request_for(zero), b = request_for(floor);
        a.x = b.x = x;
        ASSERT_EQ(zmxnorm(&a), 0);
        ASSERT_EQ(zmxnorm(&b), 0);
        EXPECT_EQ(a.log_lower, b.log_lower);
        EXPECT_EQ(a.log_upper, b.log_upper);
        EXPECT_EQ(a.log_density, b.log_density);
    }
}

}  // namespace
}  // namespace qel
