// The six interval methods against R (closed forms, the noncentral t for the one-sided
// tolerance factor, the coverage integral for the two-sided one), and their identities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capability/capability.h"
#include "host/missing.h"
#include "tests/support/test_host.h"
#include "tests/support/test_paths.h"

namespace {

using qel::IntervalRequest;
using qel::IntervalType;

struct Cell {
    double n, mean, s;
};

// A request over fixed lists with its own limit arrays (filled with missing, as the
// driver does before every method).
struct Request {
    std::vector<double> alphas, values, lower, upper;
    IntervalRequest r{};
    Request(Cell c, IntervalType type, std::vector<double> a, std::vector<double> v) : alphas(std::move(a)), values(std::move(v))
    {
        const std::size_t count = alphas.size() * values.size();
        lower.assign(count, qel::missing_value);
        upper.assign(count, qel::missing_value);
        r.type = type;
        std::memcpy(r.name, "X", 1);
        r.name_length = 1;
        r.mean = c.mean, r.s = c.s, r.n = c.n;
        r.alphas = alphas.data(), r.alpha_count = static_cast<int>(alphas.size());
        r.ks = r.ps = values.data();
        r.k_count = r.p_count = static_cast<int>(values.size());
        r.lower = lower.data(), r.upper = upper.data();
    }
};

void run_method(int method, IntervalRequest* r)
{
    static void (*const methods[6])(IntervalRequest*) = {qel::capsi1x, qel::capsi2x, qel::capsi3x,
                                                         qel::capsi4x, qel::capsi5x, qel::capsi6x};
    methods[method - 1](r);
}

IntervalType type_of(const std::string& name)
{
    return name == "LOWER" ? IntervalType::lower : name == "UPPER" ? IntervalType::upper : IntervalType::two_sided;
}

double field(const std::string& text) { return text.empty() ? qel::missing_value : std::stod(text); }

// Relative tolerance on the half-width: closed forms 1e-10, the one-sided factor 1e-8,
// the two-sided factor 1e-6 (the agreement of the coverage-integral search).
double tolerance(int method, IntervalType type) { return method != 3 ? 1e-10 : type == IntervalType::two_sided ? 1e-6 : 1e-8; }

TEST(IntervalMethods, LimitsMatchR)
{
    qeltest::TestHost host;
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/intervals_limits.csv");
    ASSERT_TRUE(in) << "fixture missing";
    std::string line;
    std::getline(in, line);
    int rows = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
        f.resize(9);
        const int method = std::stoi(f[0]);
        const IntervalType type = type_of(f[1]);
        const Cell cell{std::stod(f[2]), std::stod(f[3]), std::stod(f[4])};
        const double alpha = std::stod(f[5]);
        const double value = f[6].empty() ? 1.0 : std::stod(f[6]);
        Request q(cell, type, {alpha}, {value});
        host.step([&] { run_method(method, &q.r); });
        const double expected[2] = {field(f[7]), field(f[8])};
        const double got[2] = {q.lower[0], q.upper[0]};
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(line + (side ? " upper" : " lower"));
            if (qel::is_missing(expected[side])) {
                EXPECT_TRUE(qel::is_missing(got[side]));
                continue;
            }
            ASSERT_FALSE(qel::is_missing(got[side]));
            // methods 5 and 6 are scale limits: compare relative to the limit itself
            const double scale = method >= 5 ? std::fabs(expected[side]) : std::fabs(expected[side] - cell.mean);
            EXPECT_NEAR(got[side], expected[side], tolerance(method, type) * scale);
        }
        ++rows;
    }
    EXPECT_GT(rows, 400);
}

// Factors printed by Odeh and Owen (1980) and Hahn and Meeker (1991) at their printed
// digits: k2(10, 0.90, 0.95) = 2.856, k1(10, 0.90, 0.95) = 2.355, k2(20, 0.99, 0.95) = 3.621,
// k1(20, 0.99, 0.95) = 3.295.
TEST(IntervalMethods, PublishedToleranceFactors)
{
    qeltest::TestHost host;
    struct Case {
        double n, p;
        IntervalType type;
        double factor;
    } cases[] = {{10, 0.90, IntervalType::two_sided, 2.856},
                 {10, 0.90, IntervalType::upper, 2.355},
                 {20, 0.99, IntervalType::two_sided, 3.621},
                 {20, 0.99, IntervalType::lower, 3.295}};
    for (const Case& c : cases) {
        Request q({c.n, 0.0, 1.0}, c.type, {0.05}, {c.p});
        host.step([&] { qel::capsi3x(&q.r); });
        const double k = c.type == IntervalType::lower ? -q.lower[0] : q.upper[0];
        EXPECT_NEAR(k, c.factor, 0.0005) << c.n << " " << c.p;
    }
}

// Factors kept from earlier cells give the limits computed afresh, bit for bit: cells of
// several sizes, sides, means and scales in turn, more distinct factors than the cache
// holds (so that the oldest are replaced), and a P= value that the two-sided search refuses.
TEST(IntervalMethods, ToleranceFactorsOfEarlierCellsAreTheSame)
{
    qeltest::TestHost host;
    qel::ToleranceCache cache{};
    const IntervalType types[3] = {IntervalType::two_sided, IntervalType::upper, IntervalType::lower};
    const double sizes[4] = {12, 30, 12, 2001};
    int cells = 0;
    for (int round = 0; round < 2; ++round)
        for (double n : sizes)
            for (const IntervalType type : types) {
                const Cell cell{n, 10.0 + cells, 0.5 + 0.25 * (cells % 3)};
                ++cells;
                Request fresh(cell, type, {0.01, 0.05, 0.10}, {0.9, 0.95, 0.99, 0.9999999});
                Request kept(cell, type, {0.01, 0.05, 0.10}, {0.9, 0.95, 0.99, 0.9999999});
                kept.r.tolerance_cache = &cache;
                host.step([&] { qel::capsi3x(&fresh.r), qel::capsi3x(&kept.r); });
                for (std::size_t i = 0; i < fresh.lower.size(); ++i) {
                    SCOPED_TRACE("n=" + std::to_string(n) + " type=" + std::to_string(static_cast<int>(type)) + " i=" + std::to_string(i));
                    EXPECT_EQ(std::memcmp(&fresh.lower[i], &kept.lower[i], sizeof(double)), 0);
                    EXPECT_EQ(std::memcmp(&fresh.upper[i], &kept.upper[i], sizeof(double)), 0);
                }
                // the two-sided factor search refuses the last P= value: its limits stay missing
                if (type == IntervalType::two_sided) {
                    EXPECT_TRUE(qel::is_missing(kept.upper[3]) && qel::is_missing(kept.lower[3]));
                }
            }
    EXPECT_EQ(cache.count, qel::tolerance_cache_size);
}

TEST(IntervalMethods, Identities)
{
    qeltest::TestHost host;
    const Cell cell{10, 13.79, 1.2862089};
    Request m1(cell, IntervalType::two_sided, {0.05}, {1});
    Request m2(cell, IntervalType::two_sided, {0.05}, {1});
    Request m4a(cell, IntervalType::lower, {0.05}, {1});
    Request m4b(cell, IntervalType::two_sided, {0.10}, {1});
    Request m6(cell, IntervalType::two_sided, {0.01, 0.05, 0.10}, {1});
    Request m5(cell, IntervalType::two_sided, {0.05, 0.10}, {1, 2});
    host.step([&] {
        qel::capsi1x(&m1.r), qel::capsi2x(&m2.r), qel::capsi4x(&m4a.r), qel::capsi4x(&m4b.r);
        qel::capsi6x(&m6.r), qel::capsi5x(&m5.r);
    });
    EXPECT_DOUBLE_EQ(m1.lower[0], m2.lower[0]);
    EXPECT_DOUBLE_EQ(m1.upper[0], m2.upper[0]);
    EXPECT_DOUBLE_EQ(m4a.lower[0], m4b.lower[0]);
    EXPECT_TRUE(qel::is_missing(m4a.upper[0]));  // a lower request fills only the lower side
    for (int a = 0; a < 3; ++a) {
        EXPECT_LT(m6.lower[a], cell.s);
        EXPECT_GT(m6.upper[a], cell.s);
    }
    // K= 1 2: only the k = 2 entries, at a x 2 + 1
    for (int a = 0; a < 2; ++a) {
        EXPECT_TRUE(qel::is_missing(m5.lower[a * 2])) << a;
        EXPECT_FALSE(qel::is_missing(m5.lower[a * 2 + 1])) << a;
    }
    // the measured anchors of lot A at alpha 0.05
    EXPECT_NEAR(m5.lower[1], 0.0414413797594945302, 1e-12);
}

// The small-sample note of method 1: once per call below 15 observations, none at 15.
TEST(IntervalMethods, SmallSampleNoteOncePerCall)
{
    for (double n : {14.0, 15.0}) {
        qeltest::TestHost host;
        Request q({n, 0.0, 1.0}, IntervalType::two_sided, {0.01, 0.05, 0.10}, {1, 2, 3});
        host.step([&] { qel::capsi1x(&q.r); });
        EXPECT_EQ(host.message_ids(), n < 15 ? "308/428" : "") << n;
    }
}

}  // namespace

namespace {

std::vector<std::vector<std::string>> read_rows(const std::string& path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
        if (!line.empty() && line.back() == ',') f.emplace_back();
        rows.push_back(f);
    }
    return rows;
}

// The OUTINTERVALS= data set the e2e program keeps as its expected result, against R's
// limits from each lot's mean, s and n (rows in the same order: lot, method, alpha, value).
TEST(IntervalOutput, EndToEndResultMatchesR)
{
    const auto ours = read_rows(std::string(QEL_FIXTURE_DIR) + "/../e2e/intervals.result.csv");
    const auto r = read_rows(std::string(QEL_FIXTURE_DIR) + "/intervals_lots.csv");
    ASSERT_EQ(ours.size(), 117u);
    ASSERT_EQ(ours.size(), r.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const auto& o = ours[i];  // lot,_VAR_,_TYPE_,_METHOD_,_ALPHA_,_K_,_P_,_LOWER_,_UPPER_
        const auto& e = r[i];     // lot,method,alpha,k,p,lower,upper
        ASSERT_EQ(o.size(), 9u) << i;
        SCOPED_TRACE(std::to_string(i));
        EXPECT_EQ(o[0], e[0]);
        EXPECT_EQ(o[1], "width");
        EXPECT_EQ(o[2], "TWOSIDED");
        const int method = std::stoi(o[3]);
        EXPECT_EQ(method, std::stoi(e[1]));
        EXPECT_DOUBLE_EQ(std::stod(o[4]), std::stod(e[2]));
        EXPECT_EQ(o[5].empty(), e[3].empty());
        EXPECT_EQ(o[6].empty(), e[4].empty());
        const double lower = std::stod(e[5]), upper = std::stod(e[6]);
        const double tol = (method == 3 ? 1e-6 : 1e-10) * (upper - lower);
        EXPECT_NEAR(std::stod(o[7]), lower, tol);
        EXPECT_NEAR(std::stod(o[8]), upper, tol);
    }
}

}  // namespace
