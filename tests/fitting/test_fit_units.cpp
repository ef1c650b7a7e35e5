// The three-parameter Weibull and gamma fits reach the likelihood's maximum whatever the unit
// of the data: eight heats of bolt clamp forces (scripts/oracles/fit_units.R, which also
// finds R's maximum from several starts and by the profile in the threshold), fitted in
// newtons, in kilonewtons and multiplied by 1e-13 (values near 2e-9) and by 5e4 (near 1e9).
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

const std::map<std::string, std::vector<double>>& heats()
{
    static const auto data = fittest::read_samples("fit_units_data.csv");
    return data;
}

double oracle(const std::string& c, const std::string& name)
{
    static const auto values = fittest::read_expected("fit_units_expected.csv");
    return fittest::lookup(values, c, name);
}

struct Fitted {
    int status;
    double theta, sigma, shape, shape2;
};

// Fits the heat's values times `unit` as an estimator would (summary with divisor N - 1) and
// gives the parameters back in newtons.
Fitted fit_in(const std::vector<double>& newtons, double unit, FitDistributionCode code)
{
    std::vector<double> x;
    for (double v : newtons) x.push_back(v * unit);
    fittest::ValueList list(x);
    qel::FitRequest r{};
    fittest::start_request(r, list, code);
    const double n = static_cast<double>(x.size());
    double s = 0;
    for (double v : x) s += v;
    r.n = n;
    r.mean = s / n;
    double m2 = 0, m3 = 0;
    for (double v : x) {
        const double d = v - r.mean;
        m2 += d * d;
        m3 += d * d * d;
    }
    r.std_dev = std::sqrt(m2 / (n - 1));
    double m4 = 0;
    for (double v : x) m4 += std::pow(v - r.mean, 4);
    r.skewness = n / ((n - 1) * (n - 2)) * m3 / std::pow(r.std_dev, 3);
    const double s4 = std::pow(r.std_dev, 4);
    r.kurtosis = n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * m4 / s4 - 3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3));
    r.minimum = *std::min_element(x.begin(), x.end());
    r.maximum = *std::max_element(x.begin(), x.end());
    const int status = qel::zfit(&r);
    // the lognormal's second slot is zeta, the mean of ln(x - theta): it moves by ln(unit)
    const bool log_scale = code == FitDistributionCode::lognormal;
    return {status, r.parameters[0] / unit, log_scale ? r.parameters[1] - std::log(unit) : r.parameters[1] / unit, r.parameters[2],
            r.parameters[3]};
}

// Log-likelihood of the data in newtons.
double loglik(const std::vector<double>& x, FitDistributionCode code, const Fitted& f)
{
    long double s = 0;
    for (double v : x) {
        const long double y = static_cast<long double>(v) - f.theta;
        if (!(y > 0)) return -INFINITY;
        const long double z = y / f.sigma;
        if (code == FitDistributionCode::weibull)
            s += std::log(static_cast<long double>(f.shape) / f.sigma) + (f.shape - 1) * std::log(z) -
                 std::pow(z, static_cast<long double>(f.shape));
        else
            s += -std::lgamma(static_cast<long double>(f.shape)) - std::log(static_cast<long double>(f.sigma)) +
                 (f.shape - 1) * std::log(z) - z;
    }
    return static_cast<double>(s);
}

constexpr double units[] = {1.0, 1e-3, 1e-13, 5e4};

struct Family {
    const char* name;
    FitDistributionCode code;
};

// Every heat: the same outcome in every unit, and where fitted the same fit to 1e-6. Where R
// finds a maximum of moderate shape, the fit reaches it in every unit: a log-likelihood at
// least R's (to 1e-12 relative) and R's parameters. The others (a gamma maximum at alpha 8500,
// far down a ridge that rises towards the normal law, and a gamma likelihood with no maximum
// at all) need not fit, but must fare alike in every unit.
TEST(FitUnits, ThreeParameterFitsReachTheMaximumInEveryUnit)
{
    for (const Family fam : {Family{"weibull", FitDistributionCode::weibull}, Family{"gamma", FitDistributionCode::gamma}}) {
        for (const auto& [heat, x] : heats()) {
            const std::string c = std::string(fam.name) + "_" + heat;
            const bool must_fit = oracle(c, "interior") == 1.0 && oracle(c, "shape") < 100;
            const double best = oracle(c, "loglik");
            Fitted in_newtons{};
            for (double unit : units) {
                qeltest::TestHost host;
                const std::string what = c + " unit " + std::to_string(unit);
                const Fitted f = fit_in(x, unit, fam.code);
                if (unit == 1.0) in_newtons = f;
                EXPECT_EQ(f.status, in_newtons.status) << what;
                if (must_fit) {
                    ASSERT_EQ(f.status, 0) << what;
                    EXPECT_EQ(fittest::ids_since(host), "") << what;
                    EXPECT_GE(loglik(x, fam.code, f), best - 1e-12 * std::fabs(best)) << what;
                    fittest::expect_rel(f.shape, oracle(c, "shape"), 1e-5, what + " shape against R");
                    fittest::expect_rel(f.theta, oracle(c, "theta"), 1e-7, what + " theta against R");
                    fittest::expect_rel(f.sigma, oracle(c, "sigma"), 1e-5, what + " sigma against R");
                }
                if (f.status != 0 || in_newtons.status != 0) continue;
                fittest::expect_rel(f.theta, in_newtons.theta, 1e-6, what + " theta");
                fittest::expect_rel(f.sigma, in_newtons.sigma, 1e-6, what + " sigma");
                fittest::expect_rel(f.shape, in_newtons.shape, 1e-6, what + " shape");
            }
        }
    }
}

// The other threshold searches (the lognormal's bisection, the beta's and the Johnson SU's
// minimiser) give the same outcome in every unit, and where they fit the same fit.
TEST(FitUnits, OtherThresholdFitsAlikeInEveryUnit)
{
    for (const Family fam : {Family{"lognormal", FitDistributionCode::lognormal}, Family{"beta", FitDistributionCode::beta},
                             Family{"su", FitDistributionCode::johnson_su}}) {
        int fitted = 0;
        for (const auto& [heat, forces] : heats()) {
            // the SU law wants longer tails than the heats have: stretched by sinh
            std::vector<double> x = forces;
            if (fam.code == FitDistributionCode::johnson_su) {
                double mean = 0, ss = 0;
                for (double v : forces) mean += v / static_cast<double>(forces.size());
                for (double v : forces) ss += (v - mean) * (v - mean);
                const double sd = std::sqrt(ss / static_cast<double>(forces.size() - 1));
                for (double& v : x) v = std::round(18000 + 1000 * std::sinh(1.5 * (v - mean) / sd));
            }
            Fitted in_newtons{};
            for (double unit : units) {
                qeltest::TestHost host;
                const std::string what = std::string(fam.name) + " heat " + heat + " unit " + std::to_string(unit);
                const Fitted f = fit_in(x, unit, fam.code);
                if (unit == 1.0) {
                    in_newtons = f;
                    fitted += f.status == 0 ? 1 : 0;
                }
                EXPECT_EQ(f.status, in_newtons.status) << what;
                if (f.status != 0 || in_newtons.status != 0) continue;
                fittest::expect_rel(f.theta, in_newtons.theta, 1e-6, what + " theta");
                fittest::expect_rel(f.sigma, in_newtons.sigma, 1e-6, what + " scale");
                fittest::expect_rel(f.shape, in_newtons.shape, 1e-6, what + " shape");
                if (fam.code != FitDistributionCode::lognormal) fittest::expect_rel(f.shape2, in_newtons.shape2, 1e-6, what + " shape 2");
            }
        }
        EXPECT_GE(fitted, fam.code == FitDistributionCode::beta ? 5 : 8) << fam.name;
    }
}

}  // namespace
