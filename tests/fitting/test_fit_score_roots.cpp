// The maximum-likelihood fits with a threshold or with beta shapes give every digit the
// listing prints (10 to 11 significant digits): their parameters against the roots of the
// score equations at 40 digits (scripts/oracles/fit_score_roots.py), for a few samples, each
// in three units (values times 1, 1e-6 and 1e4, fitted as such).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "fitting/fit.h"
#include "tests/support/fit_fixtures.h"
#include "tests/support/test_host.h"

namespace {

using qel::FitDistributionCode;
using qel::missing_value;

const std::map<std::string, std::vector<double>>& samples()
{
    static const auto data = fittest::read_samples("fit_score_roots_data.csv");
    return data;
}

const std::map<std::string, double>& roots()
{
    static const auto values = fittest::read_expected("fit_score_roots.csv");
    return values;
}

bool has_case(const std::string& c) { return roots().count(c + "/" + (c.rfind("beta2", 0) == 0 ? "alpha" : "sigma")) != 0; }

// The request an estimator builds for the values (summary with divisor N - 1).
struct Request {
    fittest::ValueList list;
    qel::FitRequest r{};
    Request(const std::vector<double>& x, FitDistributionCode code) : list(x)
    {
        fittest::start_request(r, list, code);
        const double n = static_cast<double>(x.size());
        double s = 0;
        for (double v : x) s += v;
        r.n = n;
        r.mean = s / n;
        double m2 = 0, m3 = 0, m4 = 0;
        for (double v : x) {
            const double d = v - r.mean;
            m2 += d * d;
            m3 += d * d * d;
            m4 += d * d * d * d;
        }
        r.std_dev = std::sqrt(m2 / (n - 1));
        r.skewness = n / ((n - 1) * (n - 2)) * m3 / std::pow(r.std_dev, 3);
        const double s4 = std::pow(r.std_dev, 4);
        r.kurtosis = n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * m4 / s4 - 3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3));
        r.minimum = *std::min_element(x.begin(), x.end());
        r.maximum = *std::max_element(x.begin(), x.end());
    }
};

struct Family {
    const char* name;
    FitDistributionCode code;
    // names of the parameter slots 0..3 in the fixture ("" = not compared)
    const char* slots[4];
};

constexpr Family families[] = {
    {"gamma3", FitDistributionCode::gamma, {"theta", "sigma", "shape", ""}},
    {"weibull3", FitDistributionCode::weibull, {"theta", "sigma", "shape", ""}},
    {"lognormal3", FitDistributionCode::lognormal, {"theta", "zeta", "sigma", ""}},
    {"beta2", FitDistributionCode::beta, {"", "", "alpha", "beta"}},
    {"beta4", FitDistributionCode::beta, {"theta", "sigma", "alpha", "beta"}},
    {"weibull2", FitDistributionCode::weibull, {"", "sigma", "shape", ""}},
};

const std::pair<const char*, double> units[] = {{"u1", 1.0}, {"um", 1e-6}, {"u4", 1e4}};

// Ten significant digits right: the error below a unit in the eleventh. The gamma of shape
// 323 (sample "big", nearly normal data) lies on so flat a ridge that a change of the data in
// their last bits moves its root by about 1e-10: there the fit holds nine digits, in every
// unit alike.
void expect_digits(double actual, double root, const std::string& what)
{
    const double tolerance = what.find("_big_") != std::string::npos ? 1e-9 : 1e-11;
    EXPECT_LE(std::fabs(actual - root), tolerance * std::fabs(root))
        << what << ": " << std::to_string(actual) << " for root " << std::to_string(root) << ", relative error "
        << std::fabs(actual - root) / std::fabs(root);
}

TEST(FitScoreRoots, EveryPrintedDigitOfTheFittedParametersHolds)
{
    int compared = 0;
    for (const Family& fam : families) {
        for (const auto& [sample, values] : samples()) {
            for (const auto& [unit_name, unit] : units) {
                const std::string c = std::string(fam.name) + "_" + sample + "_" + unit_name;
                if (!has_case(c)) continue;
                std::vector<double> x;
                // the micro sample is in its own unit already (u1 is it times 1e6)
                const double factor = std::string(fam.name) == "weibull2" ? (std::string(unit_name) == "u1" ? 1e6 : 1.0) : unit;
                for (double v : values) x.push_back(v * factor);
                qeltest::TestHost host;
                Request q(x, fam.code);
                if (std::string(fam.name) == "beta2") {
                    q.r.parameters[0] = fittest::lookup(roots(), c, "given_theta");
                    q.r.parameters[1] = fittest::lookup(roots(), c, "given_sigma");
                }
                if (std::string(fam.name) == "weibull2") q.r.parameters[0] = 0.0;
                ASSERT_EQ(qel::zfit(&q.r), 0) << c << " " << fittest::ids_since(host);
                for (int k = 0; k < 4; ++k) {
                    if (*fam.slots[k] == '\0') continue;
                    expect_digits(q.r.parameters[k], fittest::lookup(roots(), c, fam.slots[k]), c + " " + fam.slots[k]);
                    ++compared;
                }
            }
        }
    }
    EXPECT_GE(compared, 90);
}

}  // namespace

namespace {

// Where the likelihood has no maximum inside the parameter space (the oracle finds none), the
// search that runs up the shape or ends on a bound is not a fit: the curve is refused with a
// note that says why, never printed with the bound's values.
TEST(FitScoreRoots, NoMaximumIsNoFit)
{
    struct Case {
        const char* family;
        FitDistributionCode code;
        const char* sample;
        const char* note;
    };
    for (const Case c : {Case{"gamma3", FitDistributionCode::gamma, "left40", "308/2190"},
                         Case{"weibull3", FitDistributionCode::weibull, "left40", "308/2191"},
                         Case{"gamma3", FitDistributionCode::gamma, "steep40", "308/2192"},
                         Case{"weibull3", FitDistributionCode::weibull, "steep40", "308/2193"}}) {
        const std::string what = std::string(c.family) + "_" + c.sample;
        ASSERT_EQ(fittest::lookup(roots(), what, "interior"), 0.0) << what;
        for (const auto& [unit_name, unit] : units) {
            std::vector<double> x;
            for (double v : samples().at(c.sample)) x.push_back(v * unit);
            qeltest::TestHost host;
            Request q(x, c.code);
            EXPECT_EQ(qel::zfit(&q.r), 1) << what << " " << unit_name;
            EXPECT_EQ(fittest::ids_since(host), c.note) << what << " " << unit_name;
        }
    }
}

}  // namespace
