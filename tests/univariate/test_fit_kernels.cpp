// Kernel density requests on cells made by the real reader (tests/support/fit_cell.h):
// bandwidths and grid by hand from the R fixture (scripts/oracles/fit_requests.R), the
// Sheather-Jones bandwidth against bw.SJ(method = "ste"), the highest density against the
// exact kernel sum (the density R's density() defines), and every kernel note.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fit_cell.h"
#include "tests/support/fit_fixtures.h"

namespace {

using capabtest::Step;
using fitcell::oracle;
using fitcell::widths_csv;

int occurrences(const std::string& ids, const std::string& id)
{
    int n = 0;
    const std::string words = " " + ids + " ";
    for (std::size_t at = words.find(" " + id + " "); at != std::string::npos; at = words.find(" " + id + " ", at + 1)) ++n;
    return n;
}

// The exact kernel sum at x: normal kernel with standard deviation lambda, triangular and
// quadratic on [-lambda, lambda] (R's bw = lambda/sqrt(6), lambda/sqrt(5)).
double exact_density(const qel::VariableWorkRecord* r, int type, double lambda, double x)
{
    double sum = 0;
    for (const qel::ValueNode* node = r->value_tree; node; node = qel::next_node(node)) {
        const double u = (x - node->key.value) / lambda;
        double k = 0;
        if (type == 1) k = std::exp(-u * u / 2) / std::sqrt(2 * M_PI);
        else if (std::fabs(u) < 1) k = type == 2 ? 1 - std::fabs(u) : 0.75 * (1 - u * u);
        sum += qel::value_count(node) * k;
    }
    return sum / (r->n * lambda);
}

struct KernelResult {
    int type, extends, usable;
    double lambda, c, amise, lower, upper, highest, exact_highest;
};

struct CellResult {
    std::vector<KernelResult> kernels;
    int setup_result;
    double grid[3];  // lower, upper, step
    int grid_size;
    double extent[2];
    double n, iqr, minimum, maximum, std;
};

struct KernelRun {
    std::vector<CellResult> cells;
    std::string ids;
    int code;
    std::string memory_sizes;  // the sizes the memory messages name
};

qelhost::Session* session = nullptr;

// Runs the statement on `csv`: the kernel set-up and densities of every cell, bins of
// width 2 from the midpoint 2 (eleven bins, up to 23). `before` runs after the set-up.
KernelRun run_kernels(const std::string& csv, const std::string& statements, int kernels,
                      const std::function<void(qel::ProcedureContext&)>& before = {})
{
    static std::vector<CellResult> cells;
    static std::string sizes;
    static int count;
    sizes.clear();
    static const std::function<void(qel::ProcedureContext&)>* hook;
    cells.clear();
    count = kernels;
    hook = &before;
    auto run = capabtest::run(
        capabtest::library("fitkern", {{"d", csv}}), "data=lib.d noprint; " + statements,
        [](Step& s) {
            qel::ProcedureContext& c = s.context;
            auto prepared = fitcell::prepare(s, std::vector<int>(static_cast<std::size_t>(count), 9), {2, 2, 11, 0});
            for (auto& cell : prepared) {
                CellResult out{};
                EXPECT_EQ(qel::unikern(&c, cell.cell), count);
                if (*hook) (*hook)(c);
                out.setup_result = qel::unikdfx(&c, cell.cell);
                const qel::CellBlock& b = *cell.block;
                out.grid[0] = b.grid_lower;
                out.grid[1] = b.grid_upper;
                out.grid[2] = b.grid_step;
                out.grid_size = b.grid_size;
                out.extent[0] = b.kernel_low;
                out.extent[1] = b.kernel_high;
                out.n = cell.record->n;
                out.iqr = cell.record->saved_statistics[4];
                out.minimum = cell.record->saved_statistics[2];
                out.maximum = cell.record->saved_statistics[3];
                out.std = cell.record->saved_statistics[1];
                for (int i = 0; i < count && out.setup_result == 0; ++i) {
                    qel::CurveRecord& k = cell.block->curves[i];
                    KernelResult r{};
                    r.highest = qel::unikdfy(&c, cell.cell, i);
                    r.type = k.kernel_type;
                    r.extends = k.extends;
                    r.usable = k.usable;
                    r.lambda = k.bandwidth;
                    r.c = k.c;
                    r.amise = k.amise;
                    r.lower = k.lower_bound;
                    r.upper = k.upper_bound;
                    // the exact sum's highest value over the grid points inside the bins [1, 23]
                    double top = 0;
                    for (int j = 0; j < b.grid_size && k.usable; ++j) {
                        const double x = b.grid_lower + j * b.grid_step;
                        if (x >= 1 && x <= 23) top = std::fmax(top, exact_density(cell.record, k.kernel_type, k.bandwidth, x));
                    }
                    r.exact_highest = top * cell.record->n * 2 * b.height_scale;
                    out.kernels.push_back(r);
                }
                cells.push_back(out);
            }
            for (const auto& m : session->messages())
                if (m.catalog == 1 && m.number == 10 && !m.args.empty()) sizes += (sizes.empty() ? "" : " ") + m.args[0];
            c.ReturnCode = 0;
        },
        true, [](qelhost::Session& s) { session = &s; });
    return {cells, run.ids, run.code, sizes};
}

// The first statement of the user program: MISE-free bandwidths, SJPI, the AMISE notes.
TEST(FitKernels, BandwidthsGridAmiseAndHeightAgainstR)
{
    const KernelRun run =
        run_kernels(widths_csv(), "var width; histogram width / kernel(k=normal normal quadratic c=0.5 sjpi 1) noplot;", 3);
    ASSERT_EQ(run.cells.size(), 1u) << run.ids;
    const CellResult& cell = run.cells[0];
    ASSERT_EQ(cell.kernels.size(), 3u) << run.ids;
    const double n = oracle("all", "n"), iqr = oracle("all", "iqr"), s = oracle("all", "std");
    const double minimum = oracle("all", "minimum"), maximum = oracle("all", "maximum");
    EXPECT_NEAR(cell.iqr, iqr, 1e-14 * iqr);  // the quartiles of PCTLDEF=5, type 2 in R
    EXPECT_NEAR(cell.kernels[0].lambda, 0.5 * iqr * std::pow(n, -0.2), 1e-14);
    EXPECT_NEAR(cell.kernels[2].lambda, 1.0 * iqr * std::pow(n, -0.2), 1e-14);
    EXPECT_EQ(cell.kernels[2].type, 3);
    const double sj = oracle("all", "sjpi_lambda");
    EXPECT_NEAR(cell.kernels[1].lambda, sj, 0.05 * sj);
    EXPECT_NEAR(cell.kernels[1].c, cell.kernels[1].lambda * std::pow(n, 0.2) / s, 1e-14);
    // grid: 256 points from min - r/2 to max + r/2
    const double r = maximum - minimum;
    EXPECT_EQ(cell.grid_size, 256);
    EXPECT_NEAR(cell.grid[0], minimum - r / 2, 1e-14);
    EXPECT_NEAR(cell.grid[1], maximum + r / 2, 1e-14);
    EXPECT_NEAR(cell.grid[2], 2 * r / 256, 1e-15);
    // AMISE = (R(K)/c + 0.236278331 mu2^2 c^4) / (Q n^0.8)
    const double rk[4] = {0, 0.28209479177387814, 2.0 / 3, 0.6}, mu2[4] = {0, 1, 1.0 / 6, 0.2};
    for (const KernelResult& k : cell.kernels) {
        const double amise = (rk[k.type] / k.c + 0.236278331 * mu2[k.type] * mu2[k.type] * std::pow(k.c, 4)) / (iqr * std::pow(n, 0.8));
        EXPECT_NEAR(k.amise, amise, 1e-14 * amise);
        EXPECT_NEAR(k.highest, k.exact_highest, 3e-3 * k.exact_highest) << "kernel type " << k.type << " c " << k.c;
        EXPECT_EQ(k.extends, 0);
    }
    // the extent: each kernel's reach in whole grid steps beyond the data
    const double step = 2 * r / 256;
    const double reach = 3 * std::fmax(cell.kernels[0].lambda, cell.kernels[1].lambda);
    EXPECT_NEAR(cell.extent[0], minimum - std::ceil(reach / step) * step, 1e-12);
    EXPECT_NEAR(cell.extent[1], maximum + std::ceil(reach / step) * step, 1e-12);
    EXPECT_EQ(occurrences(run.ids, "431/12"), 2) << run.ids;
    EXPECT_EQ(occurrences(run.ids, "431/14"), 1) << run.ids;
}

// The second statement: LOWER=3 lies above the smallest value, so it is dropped.
TEST(FitKernels, LowerBoundAboveTheDataIsDropped)
{
    const KernelRun run = run_kernels(widths_csv(), "var width; histogram width / kernel(k=quadratic c=1 lower=3) noplot;", 1);
    ASSERT_EQ(run.cells.size(), 1u);
    EXPECT_TRUE(std::isnan(run.cells[0].kernels.at(0).lower));
    EXPECT_NE(run.ids.find("431/856 431/14"), std::string::npos) << run.ids;
    EXPECT_FALSE(capabtest::has(run.ids, "431/874")) << run.ids;
}

TEST(FitKernels, ClassFormsNameTheLot)
{
    const KernelRun run =
        run_kernels(widths_csv(), "var width; class lot; histogram width / kernel(k=normal quadratic c=0.5 1 lower=3 .) noplot;", 2);
    ASSERT_EQ(run.cells.size(), 2u) << run.ids;
    for (int k = 0; k < 2; ++k) {
        const std::string lot = k == 0 ? "A" : "B";
        EXPECT_EQ(run.cells[k].n, oracle(lot, "n"));
        EXPECT_NEAR(run.cells[k].kernels[0].lambda, 0.5 * oracle(lot, "iqr") * std::pow(oracle(lot, "n"), -0.2), 1e-14);
    }
    EXPECT_EQ(occurrences(run.ids, "431/857"), 2) << run.ids;  // both lots start below 3
    EXPECT_EQ(occurrences(run.ids, "431/24"), 2) << run.ids;   // the normal kernel once its bound is dropped
    EXPECT_EQ(occurrences(run.ids, "431/26"), 2) << run.ids;
    EXPECT_FALSE(capabtest::has(run.ids, "431/12")) << run.ids;
    EXPECT_FALSE(capabtest::has(run.ids, "431/14")) << run.ids;

    // two CLASS variables: both names and levels (and a constant cell named before its note)
    const std::string two = "g,h,x\na,p,4\na,p,5\na,p,6\na,p,7\nb,q,7\nb,q,8\nb,q,10\nb,q,12\nb,r,3\nb,r,3\n";
    const KernelRun both = run_kernels(two, "var x; class g h; histogram x / kernel(k=triangular c=1 upper=7.5) noplot;", 1);
    ASSERT_EQ(both.cells.size(), 3u) << both.ids;
    EXPECT_EQ(occurrences(both.ids, "431/873"), 2) << both.ids;  // (a, p) and (b, r) end below 7.5: corrected
    EXPECT_EQ(occurrences(both.ids, "431/861"), 1) << both.ids;  // (b, q) ends above 7.5: dropped,
    EXPECT_EQ(occurrences(both.ids, "431/28"), 1) << both.ids;   // so its AMISE note follows
    EXPECT_EQ(occurrences(both.ids, "431/32"), 2) << both.ids;   // (b, r): interquartile range and range 0
}

// Every kernel note: one case per path.
TEST(FitKernels, MessageCases)
{
    const std::string widths = widths_csv();
    const std::string constant = "x\n5\n5\n5\n5\n";
    const std::string flat_middle = "x\n1\n5\n5\n5\n5\n5\n9\n";
    struct Case {
        const char* name;
        const std::string* csv;
        const char* options;
        int kernels;
        const char* ids;     // in this order among the messages
        const char* absent;  // must not appear ("" none)
        std::function<void(const CellResult&)> check;
    };
    const Case cases[] = {
        // the scale of the data is the histogram's bin width (2: the values 5 give the scale
        // 0 to 10), not one unit: the grid runs from 5 - 2 to 5 + 2
        {"constant cell", &constant, "k=quadratic c=1", 1, "431/21 431/178 431/22 431/970", "431/23",
         [](const CellResult& c) {
             EXPECT_EQ(c.grid_size, 256);
             EXPECT_DOUBLE_EQ(c.grid[0], 3);
             EXPECT_DOUBLE_EQ(c.grid[1], 7);
         }},
        {"interquartile range 0", &flat_middle, "k=normal c=0.2", 1, "431/21 431/178", "431/22",
         [](const CellResult& c) {
             EXPECT_NEAR(c.kernels.at(0).lambda, 0.2 * 8 * std::pow(7.0, -0.2), 1e-14);  // the range stands in
         }},
        {"SJPI without spread", &constant, "c=sjpi sjpi 1", 3, "431/919", "431/920",
         [](const CellResult& c) {
             EXPECT_EQ(c.kernels.at(0).usable, 0);
             EXPECT_EQ(c.kernels.at(1).usable, 0);
             EXPECT_EQ(c.kernels.at(2).usable, 1);
             EXPECT_EQ(c.kernels.at(0).highest, -1);
             EXPECT_GT(c.kernels.at(2).highest, 0);
         }},
        {"wide normal kernel", &widths, "c=3", 1, "431/12", "",
         [](const CellResult& c) {
             const double r = c.maximum - c.minimum;
             EXPECT_EQ(c.grid_size, 512);
             EXPECT_NEAR(c.grid[0], c.minimum - 1.5 * r, 1e-12);
             EXPECT_NEAR(c.grid[1], c.maximum + 1.5 * r, 1e-12);
             EXPECT_EQ(c.kernels.at(0).extends, 0);
         }},
        {"upper bound below the data", &widths, "c=0.5 upper=20", 1, "431/859 431/12", "", {}},
        {"extends with a bound", &widths, "c=30 lower=0", 1, "431/862 431/865", "431/871",
         [](const CellResult& c) {
             EXPECT_EQ(c.kernels.at(0).extends, 1);
             EXPECT_TRUE(std::isnan(c.kernels.at(0).lower));
         }},
        {"bounds too close to apply", &widths, "c=3 lower=2.49 upper=20.973", 1, "431/868 431/12", "431/871",
         [](const CellResult& c) { EXPECT_TRUE(std::isnan(c.kernels.at(0).lower) && std::isnan(c.kernels.at(0).upper)); }},
        {"bound applied", &widths, "c=0.5 lower=0", 1, "431/871", "431/12",
         [](const CellResult& c) { EXPECT_EQ(c.kernels.at(0).lower, 0); }},
        {"SJPI with a triangular kernel", &widths, "k=triangular quadratic c=sjpi sjpi", 2, "189/340", "",
         [](const CellResult& c) {
             EXPECT_EQ(c.kernels.at(0).type, 1);
             EXPECT_EQ(c.kernels.at(1).type, 1);
         }},
        {"bounds with MISE", &widths, "k=triangular lower=0", 1, "431/874", "",
         [](const CellResult& c) {
             EXPECT_DOUBLE_EQ(c.kernels.at(0).c, 1.9096135);
             EXPECT_NEAR(c.kernels.at(0).lambda, 1.9096135 * c.iqr * std::pow(c.n, -0.2), 1e-14);
         }},
    };
    for (const Case& k : cases) {
        const std::string variable = k.csv == &widths ? "width" : "x";
        const KernelRun run =
            run_kernels(*k.csv, "var " + variable + "; histogram " + variable + " / kernel(" + k.options + ") noplot;", k.kernels);
        ASSERT_EQ(run.cells.size(), 1u) << k.name << ": " << run.ids;
        EXPECT_NE((" " + run.ids + " ").find(std::string(" ") + k.ids + " "), std::string::npos) << k.name << ": " << run.ids;
        if (*k.absent) {
            EXPECT_FALSE(capabtest::has(run.ids, k.absent)) << k.name << ": " << run.ids;
        }
        EXPECT_EQ(occurrences(run.ids, "189/340") + occurrences(run.ids, "431/919"),
                  std::string(k.ids).find("340") != std::string::npos || std::string(k.ids).find("919") != std::string::npos ? 1 : 0)
            << k.name << ": once per call";
        if (k.check) k.check(run.cells[0]);
    }
}

// The Sheather-Jones bandwidth does not depend on the unit: the same 60 strengths in MPa
// and in units from 1e-6 to 1e6 times it give the same C and bandwidths that scale exactly
// (the bisection's stopping rule was once absolute, which left small bandwidths unbisected),
// each near R's bw.SJ(method = "ste") in that unit (R bins differently and scales its pilots
// by min(sd, IQR / 1.349); scripts/oracles/sjpi_units.R).
TEST(FitKernels, SheatherJonesBandwidthScalesWithTheUnit)
{
    std::vector<double> strengths;
    std::map<double, double> r_ste, r_std;
    for (const auto& row : fittest::read_csv("sjpi_units.csv")) {
        const double scale = std::stod(row.at(1)), value = std::stod(row.at(2));
        if (row[0] == "x") strengths.push_back(value);
        else if (row[0] == "std") r_std[scale] = value;
        else r_ste[scale] = value;
    }
    ASSERT_EQ(strengths.size(), 60u);
    double c_mpa = 0, lambda_mpa = 0, amise_mpa = 0;
    for (const double scale : {1.0, 1e-6, 1e-4, 1e-3, 1e3, 1e6}) {
        std::ostringstream csv;
        csv.precision(17);
        csv << "x\n";
        for (double x : strengths) csv << x * scale << "\n";
        const KernelRun run = run_kernels(csv.str(), "var x; histogram x / kernel(c=sjpi) noplot;", 1);
        ASSERT_EQ(run.cells.size(), 1u) << scale << run.ids;
        const KernelResult& k = run.cells[0].kernels.at(0);
        EXPECT_NEAR(run.cells[0].std, r_std.at(scale), 1e-13 * r_std.at(scale)) << scale;
        EXPECT_NEAR(k.lambda, r_ste.at(scale), 0.05 * r_ste.at(scale)) << scale;
        if (scale == 1.0) {
            c_mpa = k.c;
            lambda_mpa = k.lambda;
            amise_mpa = k.amise;
            continue;
        }
        EXPECT_NEAR(k.c, c_mpa, 1e-11 * c_mpa) << scale;
        EXPECT_NEAR(k.lambda / scale, lambda_mpa, 1e-11 * lambda_mpa) << scale;
        // the AMISE goes as one over the unit
        EXPECT_NEAR(k.amise * scale, amise_mpa, 1e-11 * amise_mpa) << scale;
    }
}

// Memory: the SJPI bins (1016 with the memory message for 3208 bytes) and the density work
// area (-1, no curve), each the next request of the host's global pool.
TEST(FitKernels, MemoryShortage)
{
    const KernelRun bins = run_kernels(widths_csv(), "var width; histogram width / kernel(c=sjpi) noplot;", 1, [](qel::ProcedureContext&) {
        session->add_pool_fault({0x1002, 1, false});
    });
    ASSERT_EQ(bins.cells.size(), 1u) << bins.ids;
    EXPECT_EQ(bins.cells[0].setup_result, 1016);
    EXPECT_TRUE(capabtest::has(bins.ids, "1/10")) << bins.ids;
    EXPECT_EQ(bins.memory_sizes, "3208") << bins.ids;

    const KernelRun density =
        run_kernels(widths_csv(), "var width; histogram width / kernel(c=0.5) noplot;", 1, [](qel::ProcedureContext& c) {
            // after the bandwidths, the density work fails
            EXPECT_EQ(qel::unikdfx(&c, c.class_descriptors[0].first_cell), 0);
            session->add_pool_fault({0x1002, 1, false});
        });
    ASSERT_EQ(density.cells.size(), 1u) << density.ids;
    EXPECT_EQ(density.cells[0].setup_result, 0);
    EXPECT_EQ(density.cells[0].kernels.at(0).highest, -1);
    EXPECT_FALSE(capabtest::has(density.ids, "431/12")) << density.ids;
}

}  // namespace
