// The points of fitted density curves in data units: heights against R's densities
// (tests/fixtures/density_curves.csv from scripts/oracles/density_curves.R) times the
// vertical-scale factor of each scale (percent 100 w, count N w, proportion w), the peak
// point, the cut at the top of the vertical axis, the starts inside singular ends, and
// the kernel curve's points against the kernel library's grid.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/kernel_density.h"
#include "plots/plots.h"
#include "records/curves.h"
#include "records/plots.h"
#include "tests/support/test_host.h"
#include "tests/support/test_paths.h"

namespace {

// One cell with one curve, laid out as the binning and the axes leave it.
struct OneCurve {
    qeltest::TestHost host;
    qel::ProcedureContext c{};
    qel::PlotRequest request{};
    qel::ClassDescriptor d{};
    qel::ClassCell cell{};
    qel::CellBlock block{};
    qel::VariableWorkRecord record{};
    qel::CurveRecord curve{};

    OneCurve(int code, const double (&parameters)[4], double n, double width, int scale)
    {
        c.cell_blocks_per_cell = 1;
        c.current_request = &request;
        request.kind = qel::plot_histogram;
        request.class_descriptor = &d;
        request.vertical_scale = scale;
        d.key_cell = &cell;
        cell.cell_blocks = &block;
        cell.records = &record;
        record.n = n;
        block.n = n;
        block.bin_width = width;
        block.height_scale = scale == 0 ? 100 / n : scale == 1 ? 1 : 1 / n;
        block.curves = &curve;
        block.curve_count = 1;
        block.vertical_last = 1e300;
        curve.code = static_cast<qel::DistributionCode>(code);
        for (int k = 0; k < 4; ++k) curve.parameters[k] = parameters[k];
        curve.mode = qel::missing_value;
        curve.peak = qel::missing_value;
        curve.ready = 1;
    }

    std::vector<double> points(double low, double high, int capacity = 200, int* result = nullptr)
    {
        std::vector<double> out(2 * static_cast<std::size_t>(capacity) + 2, -1.0);
        int count = capacity;
        const int r = qel::unigden(&c, &cell, out.data(), low, high, &count, 0);
        if (result) *result = r;
        out.resize(2 * static_cast<std::size_t>(count));
        return out;
    }
};

struct Family {
    std::string name;
    double parameters[4];
    double low, high;
    std::vector<double> densities;
};

std::vector<Family> families()
{
    std::vector<Family> out;
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/density_curves.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::stringstream row(line);
        Family f;
        std::string field;
        std::getline(row, f.name, ',');
        for (double& p : f.parameters) {
            std::getline(row, field, ',');
            p = field == "." ? qel::missing_value : std::stod(field);
        }
        std::getline(row, field, ',');
        f.low = std::stod(field);
        std::getline(row, field, ',');
        f.high = std::stod(field);
        std::getline(row, field, ',');
        std::stringstream values(field);
        for (double x; values >> x;) f.densities.push_back(x);
        out.push_back(f);
    }
    return out;
}

int code_of(const std::string& name)
{
    const char* names[] = {"normal", "lognormal", "exponential", "weibull", "gamma", "beta", "sb", "su"};
    for (int k = 0; k < 8; ++k)
        if (name == names[k]) return k;
    return -1;
}

// 200 points at low + j (high - low) / 199 with R's density times the scale's factor.
TEST(DensityCurves, HeightsMatchR)
{
    const auto table = families();
    ASSERT_EQ(table.size(), 8u);
    struct Scale {
        int code;
        double factor_per_width;  // times w: percent 100, count N, proportion 1
    };
    const double n = 25, w = 0.5;
    for (const Family& f : table) {
        for (const Scale& s : {Scale{0, 100}, Scale{1, n}, Scale{2, 1}}) {
            SCOPED_TRACE(f.name + " scale " + std::to_string(s.code));
            OneCurve one(code_of(f.name), f.parameters, n, w, s.code);
            const std::vector<double> p = one.points(f.low, f.high);
            ASSERT_EQ(p.size(), 400u);
            for (int j = 0; j < 200; ++j) {
                const double x = f.low + j * (f.high - f.low) / 199;
                const double want = f.densities[static_cast<std::size_t>(j)] * s.factor_per_width * w;
                EXPECT_NEAR(p[2 * j], x, 1e-12 * std::fabs(f.high - f.low)) << j;
                EXPECT_NEAR(p[2 * j + 1], want, 1e-12 * want + 1e-300) << j;
            }
        }
    }
}

// The normal curve of the lots data with its peak: 200 points, the peak (13.568,
// 25 dnorm(0) / sigma) among them in order, the other 199 equally spaced over [10.5, 16.5].
TEST(DensityCurves, PeakPointInserted)
{
    const double sigma = 1.12942463227964;
    const double parameters[4] = {13.568, sigma, qel::missing_value, qel::missing_value};
    OneCurve one(0, parameters, 25, 1, 1);
    one.curve.mode = 13.568;
    one.curve.peak = 25 / (sigma * std::sqrt(2 * M_PI));
    ASSERT_NEAR(one.curve.peak, 8.830652994, 1e-9);
    const std::vector<double> p = one.points(10.5, 16.5);
    ASSERT_EQ(p.size(), 400u);
    int peaks = 0;
    for (std::size_t j = 1; j < 200; ++j) EXPECT_LT(p[2 * (j - 1)], p[2 * j]) << j;
    std::vector<double> xs;
    for (std::size_t j = 0; j < 200; ++j) {
        if (p[2 * j] == 13.568 && p[2 * j + 1] == one.curve.peak) ++peaks;
        else xs.push_back(p[2 * j]);
    }
    EXPECT_EQ(peaks, 1);
    ASSERT_EQ(xs.size(), 199u);
    for (std::size_t j = 0; j < xs.size(); ++j) EXPECT_NEAR(xs[j], 10.5 + j * 6.0 / 198, 1e-12) << j;
}

// A curve that rises above the vertical axis is cut where the line between the last
// sample below the top and the first above it reaches the top, and not resumed; one that
// starts above it begins where it comes down through the top.
TEST(DensityCurves, CutAtTheTopOfTheAxis)
{
    const double parameters[4] = {0, 1, qel::missing_value, qel::missing_value};
    OneCurve one(0, parameters, 100, 1, 1);  // peak 39.89
    one.block.vertical_last = 20;
    auto density = [](double x) { return 100 * std::exp(-x * x / 2) / std::sqrt(2 * M_PI); };
    const std::vector<double> rising = one.points(-3, 3);
    ASSERT_GE(rising.size(), 4u);
    const std::size_t last = rising.size() / 2 - 1;
    EXPECT_EQ(rising[2 * last + 1], 20);
    const double step = 6.0 / 199;
    const double before = rising[2 * (last - 1)];
    const double after = before + step;
    EXPECT_NEAR(rising[2 * last], before + (20 - density(before)) * step / (density(after) - density(before)), 1e-12);
    for (std::size_t j = 0; j < last; ++j) EXPECT_LE(rising[2 * j + 1], 20);
    EXPECT_LT(rising[2 * last], 0);  // not resumed after the peak

    const std::vector<double> falling = one.points(0, 3);
    ASSERT_GE(falling.size(), 2u);
    EXPECT_EQ(falling[1], 20);
    const double first_below = std::ceil(std::sqrt(-2 * std::log(20 * std::sqrt(2 * M_PI) / 100)) / (3.0 / 199)) * (3.0 / 199);
    const double last_above = first_below - 3.0 / 199;
    EXPECT_NEAR(falling[0],
                last_above + (20 - density(last_above)) * (first_below - last_above) / (density(first_below) - density(last_above)), 1e-12);
    EXPECT_DOUBLE_EQ(falling[falling.size() - 2], 3);

    // statistical graphics draw the whole curve: the cap becomes the first density
    one.c.statistical_graphics = 1;
    int result = 0;
    const std::vector<double> whole = one.points(0, 3, 200, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(whole.size(), 400u);
}

// Singular ends: a beta (or SB) curve whose threshold is the low end starts 1.1e-7 sigma
// inside its support; a gamma or Weibull curve with the mode at the threshold and no peak
// starts 1.1e-7 sigma above the threshold. The first density is finite. The margin is in
// the curve's scale: the same at any origin (far from zero, one unit in the last place
// when that is more) and in any unit, and the curve keeps its 200 points.
TEST(DensityCurves, StartsInsideSingularEnds)
{
    struct Case {
        int code;
        double parameters[4];
        double mode;     // above theta
        double first_x;  // above theta
    };
    const Case cases[] = {
        {5, {2, 1, 0.5, 0.5}, qel::missing_value, 1.1e-7},
        {6, {2, 1, 0.8, 0}, qel::missing_value, 1.1e-7},
        {4, {1, 2, 0.5, qel::missing_value}, 0, 2 * 1.1e-7},
        {3, {1, 2, 0.7, qel::missing_value}, 0, 2 * 1.1e-7},
    };
    for (const Case& c : cases)
        for (double unit : {1e-9, 1.0, 1e3})
            for (double origin : {0.0, 1e6, 1e9}) {
                SCOPED_TRACE(std::to_string(c.code) + " unit " + std::to_string(unit) + " origin " + std::to_string(origin));
                double p0[4];
                for (int k = 0; k < 4; ++k) p0[k] = c.parameters[k];
                p0[0] = (origin + c.parameters[0]) * unit;
                p0[1] = c.parameters[1] * unit;
                const double theta = p0[0], sigma = p0[1];
                OneCurve one(c.code, p0, 20, 0.25 * unit, 0);
                one.curve.mode = qel::is_missing(c.mode) ? c.mode : theta;
                const std::vector<double> p = one.points(theta, theta + (c.code >= 5 ? sigma : 5 * sigma));
                ASSERT_EQ(p.size(), 400u);
                const double ulp = std::nextafter(theta, 2 * theta + 1) - theta;
                EXPECT_GT(p[0] - theta, 1e-7 * sigma);
                EXPECT_LE(p[0] - theta, std::fmax(c.first_x * unit, ulp) + ulp);
                if (origin == 0 && unit == 1) EXPECT_DOUBLE_EQ(p[0], theta + c.first_x);
                for (std::size_t k = 0; k < p.size(); ++k) EXPECT_TRUE(std::isfinite(p[k])) << k;
            }
}

// The walk never writes past the caller's capacity.
TEST(DensityCurves, CapacityBounds)
{
    const double parameters[4] = {0, 1, qel::missing_value, qel::missing_value};
    for (int capacity : {1, 2, 3, 10}) {
        OneCurve one(0, parameters, 10, 1, 1);
        one.curve.mode = 0;
        one.curve.peak = 10 / std::sqrt(2 * M_PI);
        const std::vector<double> p = one.points(-2, 2, capacity);
        EXPECT_LE(p.size(), 2u * static_cast<std::size_t>(capacity)) << capacity;
        EXPECT_GE(p.size(), 2u) << capacity;
    }
}

// Kernel points: the kernel library's grid densities times the multiplier (percent:
// 100/N x N x w) exactly, the two ends interpolated, at most 513 points.
TEST(DensityCurves, KernelPointsFollowTheGrid)
{
    const double parameters[4] = {0, 0, 0, 0};
    OneCurve one(9, parameters, 6, 0.5, 0);
    const double values[] = {1, 2, 2.5, 3, 4};
    const double frequencies[] = {1, 2, 1, 1, 1};
    one.record.distinct_values = 5;
    one.block.grid_size = 256;
    one.block.grid_lower = -2;
    one.block.grid_upper = 7;
    one.block.kernel_low = -1;
    one.block.kernel_high = 6;
    one.curve.kernel_type = 1;
    one.curve.bandwidth = 0.6;
    one.curve.lower_bound = qel::missing_value;
    one.curve.upper_bound = qel::missing_value;
    std::vector<double> work(2 * 5 + 3 * 256);
    for (int k = 0; k < 5; ++k) {
        work[static_cast<std::size_t>(k)] = values[k];
        work[static_cast<std::size_t>(5 + k)] = frequencies[k];
    }
    // the grid as the library gives it
    std::vector<double> grid(256), ft(256), density(256);
    ASSERT_EQ(qel::zkerset(values, nullptr, frequencies, 5, -2, 7, grid.data(), ft.data(), 256), 0);
    ASSERT_EQ(qel::zkerfit(1, 0, 0.6, -2, 7, ft.data(), density.data(), 256), 0);
    const double multiplier = 100.0 / 6 * 6 * 0.5;
    auto at = [&](double x) {
        std::size_t k = 0;
        while (grid[k] < x) ++k;
        const double t = (x - grid[k - 1]) / (grid[k] - grid[k - 1]);
        return (density[k - 1] + t * (density[k] - density[k - 1])) * multiplier;
    };

    struct Case {
        double low, high;  // the axis
        double first, last;
    };
    // an axis wider than the kernel extent clips to it; a narrower one clips the curve
    for (const Case& c : {Case{-3, 10, -1, 6}, Case{0, 5, 0, 5}}) {
        SCOPED_TRACE(c.low);
        std::vector<double> points(2 * 513);
        int count = 0;
        ASSERT_EQ(qel::unikdf(&one.c, &one.cell, work.data(), points.data(), c.low, c.high, &count, &one.curve), 0);
        std::vector<std::size_t> inside;
        for (std::size_t k = 0; k < 256; ++k)
            if (grid[k] >= c.first && grid[k] <= c.last) inside.push_back(k);
        ASSERT_EQ(static_cast<std::size_t>(count), inside.size() + 2);
        EXPECT_EQ(points[0], c.first);
        EXPECT_NEAR(points[1], at(c.first), 1e-12);
        for (std::size_t j = 0; j < inside.size(); ++j) {
            EXPECT_EQ(points[2 * (j + 1)], grid[inside[j]]);
            EXPECT_EQ(points[2 * (j + 1) + 1], density[inside[j]] * multiplier);
        }
        EXPECT_EQ(points[2 * static_cast<std::size_t>(count - 1)], c.last);
        EXPECT_NEAR(points[2 * static_cast<std::size_t>(count - 1) + 1], at(c.last), 1e-12);
    }

    // Ends on a grid point, exactly or a rounding away (the axis end is the first midpoint
    // less half a bin, the grid its own sum): that grid point once, not an interpolated
    // point beside it (OUTKERNEL= wrote 0.0609843750000000 twice, 1.8E-16 apart).
    for (const double residue : {0.0, 2e-16, -2e-16}) {
        SCOPED_TRACE(residue);
        const std::size_t first = 40, last = 200;
        std::vector<double> points(2 * 513);
        int count = 0;
        ASSERT_EQ(
            qel::unikdf(&one.c, &one.cell, work.data(), points.data(), grid[first] + residue, grid[last] - residue, &count, &one.curve), 0);
        ASSERT_EQ(static_cast<std::size_t>(count), last - first + 1);
        for (std::size_t j = 0; j < last - first + 1; ++j) EXPECT_EQ(points[2 * j], grid[first + j]);
    }

    // Far from zero the ends and the grid round apart by a few units in the last place of
    // the values' size, more than a fraction of the step: still the grid point once (at
    // 1e6 OUTKERNEL= wrote an end 1.9E-8 from its grid point).
    for (const double origin : {1e6, 1e9}) {
        SCOPED_TRACE(origin);
        double far[5];
        for (int k = 0; k < 5; ++k) far[k] = values[k] + origin;
        std::vector<double> moved(work);
        for (int k = 0; k < 5; ++k) moved[static_cast<std::size_t>(k)] = far[k];
        OneCurve shifted(9, parameters, 6, 0.5, 0);
        shifted.record.distinct_values = 5;
        shifted.block.grid_size = 256;
        shifted.block.grid_lower = origin - 2;
        shifted.block.grid_upper = origin + 7;
        shifted.block.kernel_low = origin - 1;
        shifted.block.kernel_high = origin + 6;
        shifted.curve = one.curve;
        std::vector<double> far_grid(256), far_ft(256);
        ASSERT_EQ(qel::zkerset(far, nullptr, frequencies, 5, origin - 2, origin + 7, far_grid.data(), far_ft.data(), 256), 0);
        const std::size_t first = 40, last = 200;
        const double ulp = std::nextafter(origin, 2 * origin) - origin;
        for (const double residue : {0.0, 3 * ulp, -3 * ulp}) {
            std::vector<double> points(2 * 513);
            int count = 0;
            ASSERT_EQ(qel::unikdf(&shifted.c, &shifted.cell, moved.data(), points.data(), far_grid[first] + residue,
                                  far_grid[last] - residue, &count, &shifted.curve),
                      0);
            ASSERT_EQ(static_cast<std::size_t>(count), last - first + 1) << residue;
            for (std::size_t j = 0; j < last - first + 1; ++j) EXPECT_EQ(points[2 * j], far_grid[first + j]);
        }
    }

    // a 512-point grid inside the axis: 512 grid points at most, plus the two ends
    one.block.grid_size = 512;
    std::vector<double> big(2 * 5 + 3 * 512);
    for (int k = 0; k < 10; ++k) big[static_cast<std::size_t>(k)] = work[static_cast<std::size_t>(k)];
    one.block.grid_lower = -1.01;
    one.block.grid_upper = 6.02;
    std::vector<double> points(2 * 513 + 2);
    int count = 0;
    ASSERT_EQ(qel::unikdf(&one.c, &one.cell, big.data(), points.data(), -3, 10, &count, &one.curve), 0);
    EXPECT_LE(count, 513);
}

}  // namespace

namespace {

// An ORDER= list covers the data's range within a small part of that range (and the
// rounding of the values' size): in nanometres a fixed 1.05e-8 took a list short of the
// range by half a step as covering it.
TEST(PlotSetups, OrderListsCoverTheRangeInAnyUnit)
{
    for (double unit : {1e-9, 1.0, 1e3})
        for (double origin : {0.0, 1e6, 1e9}) {
            qeltest::TestHost host;
            std::vector<double> values;
            for (int i = 0; i <= 10; ++i) values.push_back((origin + i) * unit);
            qel::AxisDefinition axis{};
            axis.order_values = values.data();
            axis.order_count = static_cast<int>(values.size());
            qel::AxisOrder order{};
            SCOPED_TRACE(std::to_string(unit) + " " + std::to_string(origin));
            EXPECT_TRUE(qel::order_accepted(axis, "HAXIS=", (origin + 0) * unit, (origin + 10) * unit, &order));
            EXPECT_TRUE(qel::order_accepted(axis, "HAXIS=", (origin + 0.5) * unit, (origin + 9.5) * unit, &order));
            EXPECT_FALSE(qel::order_accepted(axis, "HAXIS=", (origin - 0.5) * unit, (origin + 9.5) * unit, &order));
            EXPECT_FALSE(qel::order_accepted(axis, "HAXIS=", (origin + 0.5) * unit, (origin + 10.5) * unit, &order));
        }
}

}  // namespace
