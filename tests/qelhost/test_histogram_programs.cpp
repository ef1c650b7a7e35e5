// Whole programs with histogram curves run through the real runner and module: the kernel
// notes of the log against R (tests/fixtures/fit_requests.csv from
// scripts/oracles/fit_requests.R), the OUTKERNEL= observations against the exact
// normal-kernel sum (tests/fixtures/histogram_curves.csv from
// scripts/oracles/histogram_curves.R).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "tests/support/program_run.h"
#include "tests/support/text_files.h"
#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using qeltest::ProgramRun;

const std::string fixture_folder = std::string(QEL_SOURCE_DIR) + "/tests/fixtures";

// A CSV file as rows of fields (no quoted commas in the files read here).
std::vector<std::vector<std::string>> read_csv(const fs::path& path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, ',');) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

std::map<std::string, double> fixture(const std::string& name)
{
    std::map<std::string, double> values;
    auto rows = read_csv(fixture_folder + "/" + name);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& r = rows[i];
        if (r.size() == 2) values[r[0]] = std::stod(r[1]);
        else if (r.size() == 3) values[r[0] + "," + r[1]] = std::stod(r[2]);
    }
    return values;
}

// The exact kernel sum of the fixture, linearly between its grid points (0.01 apart).
double exact_density(const std::map<std::string, double>& oracle, double x)
{
    const double lower = std::floor(x * 100 + 1e-9) / 100;
    auto at = [&](double g) {
        char key[64];
        std::snprintf(key, sizeof key, "kernel_density_%.2f", g);
        auto it = oracle.find(key);
        return it == oracle.end() ? std::nan("") : it->second;
    };
    const double t = (x - lower) / 0.01;
    return at(lower) + t * (at(lower + 0.01) - at(lower));
}

// The output data sets do not depend on how the plots are drawn: one program with every
// kind of output data set (OUTPUT, OUTTABLE=, OUTINTERVALS=, OUTHISTOGRAM=, OUTFIT= and
// OUTKERNEL=, of HISTOGRAM and COMPHISTOGRAM, with CLASS cells and BY groups) writes
// the same files, byte for byte, with statistical graphics, device graphics and none.
// (Statistical graphics once wrote every kernel curve's observations twice.)
TEST(HistogramPrograms, OutputDataSetsAreTheSameInEveryGraphicsMode)
{
    const std::string program =
        "proc capability data=plant.lots noprint outtable=out.table;\n"
        "  class lot; var width depth; spec lsl=10 28 target=13 30 usl=16 32;\n"
        "  output out=out.stats n=n_w n_d mean=m_w m_d cpk=cpk_w cpk_d pctlpts=5 95 pctlpre=w_ d_;\n"
        "  intervals width / outintervals=out.intervals;\n"
        "  histogram width depth / normal(indices) gamma kernel(c=0.5 1) midpercents\n"
        "                          outkernel=out.kernel outhistogram=out.bins outfit=out.fit;\n"
        "run;\n"
        "proc capability data=plant.lots noprint;\n"
        "  var width depth;\n"
        "  histogram depth / kernel endpoints outkernel=out.endkernel outhistogram=out.endbins;\n"
        "  comphistogram width / class=lot normal noplot outhistogram=out.compbins;\n"
        "run;\n"
        "proc capability data=plant.lots noprint;\n"
        "  by lot; var depth;\n"
        "  histogram depth / kernel endpoints outkernel=out.bykernel outhistogram=out.bybins;\n"
        "run;\n";
    std::map<std::string, std::string> first;  // file name -> bytes, with statistical graphics
    for (const auto mode : {qelhost::GraphicsMode::stat, qelhost::GraphicsMode::device, qelhost::GraphicsMode::none}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ProgramRun run(program, mode);
        ASSERT_EQ(run.status, 0) << run.log.str();
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(run.out.path)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            files[entry.path().filename().string()] = bytes.str();
        }
        if (first.empty()) {
            // every data set and its schema
            EXPECT_EQ(files.size(), 22u);
            first = files;
            continue;
        }
        ASSERT_EQ(files.size(), first.size());
        for (const auto& [name, bytes] : first) {
            const auto found = files.find(name);
            ASSERT_NE(found, files.end()) << name;
            EXPECT_TRUE(found->second == bytes) << name << ": " << std::count(found->second.begin(), found->second.end(), '\n')
                                                << " lines, with statistical graphics " << std::count(bytes.begin(), bytes.end(), '\n');
        }
    }
}

// The kernel notes of one program: the bandwidth by the MISE-style rule with a given c,
// the plug-in bandwidth against R's bw.SJ, the AMISE by its formula, and a lower bound
// above the smallest value dropped before the note.
TEST(HistogramPrograms, KernelNotesMatchR)
{
    const auto r = fixture("fit_requests.csv");
    ProgramRun run(
        "proc capability data=plant.widths noprint;\n"
        "  var width;\n"
        "  histogram width / normal lognormal(theta=0) exponential weibull(theta=1) gamma(theta=1.5)\n"
        "                    beta(theta=0 sigma=40) kernel(k=normal normal quadratic c=0.5 sjpi 1) noplot;\n"
        "  histogram width / kernel(k=quadratic c=1 lower=3) noplot;\n"
        "run;\n",
        qelhost::GraphicsMode::device);
    EXPECT_EQ(run.status, 0) << run.log.str();
    const double n = r.at("all,n"), q = r.at("all,iqr"), s = r.at("all,std");
    const auto normal = run.messages(431, 12);
    const auto quadratic = run.messages(431, 14);
    ASSERT_EQ(normal.size(), 2u) << run.ids();
    ASSERT_EQ(quadratic.size(), 2u) << run.ids();
    EXPECT_EQ(run.messages(308, 244).size(), 1u) << run.ids();
    ASSERT_EQ(run.messages(431, 856).size(), 1u) << run.ids();
    // the dropped bound is said before the second statement's note
    const auto& all = run.session.messages();
    std::size_t dropped = 0, last_note = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].catalog == 431 && all[i].number == 856) dropped = i;
        if (all[i].catalog == 431 && all[i].number == 14) last_note = i;
    }
    EXPECT_LT(dropped, last_note);

    auto number = [](const qelhost::LoggedMessage* m, std::size_t k) { return std::stod(m->args.at(k)); };
    auto amise = [&](double c, double r_k, double mu2) {
        return (r_k / c + 0.236278331 * mu2 * mu2 * std::pow(c, 4)) / (q * std::pow(n, 0.8));
    };
    const double root5 = std::pow(n, -0.2);
    struct Note {
        const qelhost::LoggedMessage* message;
        double c, lambda, r_k, mu2;
    };
    const Note given[] = {
        {normal[0], 0.5, 0.5 * q * root5, 0.28209479177387814, 1},
        {quadratic[0], 1, q * root5, 0.6, 0.2},
        {quadratic[1], 1, q * root5, 0.6, 0.2},
    };
    for (const Note& note : given) {
        EXPECT_NEAR(number(note.message, 0), note.c, 1e-11);
        EXPECT_NEAR(number(note.message, 1), note.lambda, 1e-11 * note.lambda);
        EXPECT_NEAR(number(note.message, 2), amise(note.c, note.r_k, note.mu2), 1e-11 * amise(note.c, note.r_k, note.mu2));
    }
    // the plug-in bandwidth: within 5% of bw.SJ(method = "ste"); its c uses the standard
    // deviation
    const double lambda = number(normal[1], 1);
    EXPECT_NEAR(lambda, r.at("all,sjpi_lambda"), 0.05 * r.at("all,sjpi_lambda"));
    EXPECT_NEAR(number(normal[1], 0), lambda / (root5 * s), 1e-10 * lambda / (root5 * s));
    EXPECT_NEAR(number(normal[1], 2), amise(number(normal[1], 0), 0.28209479177387814, 1), 1e-10);
}

// The CLASS twin: each lot's curves come from its own values (lot B has 28 of its 30),
// and the notes name the lot: 431/24 for the normal kernel, 431/26 for the quadratic one,
// 431/857 for the dropped bound.
TEST(HistogramPrograms, KernelNotesPerLot)
{
    const auto r = fixture("fit_requests.csv");
    ProgramRun run(
        "proc capability data=plant.widths noprint;\n"
        "  class lot;\n"
        "  var width;\n"
        "  histogram width / normal lognormal(theta=0) kernel(k=normal quadratic c=0.5 1) noplot;\n"
        "  histogram width / kernel(k=quadratic c=1 lower=3) noplot;\n"
        "run;\n",
        qelhost::GraphicsMode::device);
    EXPECT_EQ(run.status, 0) << run.log.str();
    const auto normal = run.messages(431, 24);
    const auto quadratic = run.messages(431, 26);
    const auto dropped = run.messages(431, 857);
    ASSERT_EQ(normal.size(), 2u) << run.ids();
    ASSERT_EQ(quadratic.size(), 4u) << run.ids();
    ASSERT_EQ(dropped.size(), 2u) << run.ids();
    const char* lots[2] = {"A", "B"};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(lots[k]);
        const std::string lot = lots[k];
        const double n = r.at(lot + ",n"), q = r.at(lot + ",iqr");
        EXPECT_EQ(n, k == 0 ? 30 : 28);
        for (const auto* m : {normal[static_cast<std::size_t>(k)], quadratic[static_cast<std::size_t>(k)]}) {
            EXPECT_EQ(m->args.at(0), "lot");
            EXPECT_EQ(m->args.at(1), lot);
        }
        EXPECT_NEAR(std::stod(normal[static_cast<std::size_t>(k)]->args.at(3)), 0.5 * q * std::pow(n, -0.2), 1e-11);
        EXPECT_NEAR(std::stod(quadratic[static_cast<std::size_t>(k)]->args.at(3)), q * std::pow(n, -0.2), 1e-11);
        EXPECT_EQ(dropped[static_cast<std::size_t>(k)]->args.at(1), lot);
    }
}

// Without a graphics device the OUTKERNEL= data set gets one observation per kernel
// point over the horizontal axis (half a bin beyond the end midpoints) within the
// kernel's reach: its height is the density times 100 w, and the density is the exact
// kernel sum at the curve's bandwidth to 3e-3 of its peak. The points are the kernel
// grid's, 2 r / 256 apart, with the two ends interpolated.
TEST(HistogramPrograms, OutkernelRowsFollowTheKernelSum)
{
    const auto oracle = fixture("histogram_curves.csv");
    ProgramRun run(
        "proc capability data=plant.lots noprint;\n"
        "  var width;\n"
        "  histogram width / midpoints=11 to 17 by 1 normal(fill) kernel(c=0.5) outkernel=out.k;\n"
        "run;\n",
        qelhost::GraphicsMode::none);
    EXPECT_EQ(run.status, 0) << run.log.str();
    const auto notes = run.messages(431, 12);
    ASSERT_EQ(notes.size(), 1u) << run.ids();
    EXPECT_NEAR(std::stod(notes[0]->args.at(1)), oracle.at("kernel_lambda"), 1e-11);

    const auto rows = read_csv(run.out.path / "k.csv");
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"_VAR_", "_TYPE_", "_C_", "_VALUE_", "_PERCENT_", "_DENSITY_"}));
    double peak = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) peak = std::fmax(peak, exact_density(oracle, std::stod(rows[i][3])));
    ASSERT_GT(peak, 0);
    const double step = 2 * (16.3 - 11.8) / 256;
    std::vector<double> xs;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        ASSERT_EQ(row.size(), 6u);
        EXPECT_EQ(row[0], "width");
        EXPECT_EQ(row[1], "Normal");
        EXPECT_EQ(std::stod(row[2]), 0.5);
        const double x = std::stod(row[3]), height = std::stod(row[4]), density = std::stod(row[5]);
        xs.push_back(x);
        EXPECT_NEAR(density, exact_density(oracle, x), 3e-3 * peak) << x;
        // percent of 1 wide bins: 100 w
        EXPECT_NEAR(height / density, 100, 100 * 1e-15) << x;
    }
    ASSERT_LE(xs.size(), 513u);
    // inner points one grid step apart; the ends closer
    for (std::size_t i = 2; i + 1 < xs.size(); ++i) EXPECT_NEAR(xs[i] - xs[i - 1], step, 1e-12) << i;
    EXPECT_LE(xs[1] - xs[0], step + 1e-12);
    EXPECT_LE(xs.back() - xs[xs.size() - 2], step + 1e-12);
    // the curve spans the axis (10.5 .. 17.5) within the kernel's reach, 3 lambda in whole
    // grid steps beyond the data
    const double reach = std::ceil(3 * oracle.at("kernel_lambda") / step) * step;
    EXPECT_NEAR(xs.front(), 11.8 - reach, 1e-12);
    EXPECT_NEAR(xs.back(), 16.3 + reach, 1e-12);
}

// Per lot, the OUTKERNEL= observations carry the lot and come lot after lot; the height
// is the density times 100 w (percent), N w (count, N the lot's) or w (proportion), and
// the density itself is the same whatever the scale.
TEST(HistogramPrograms, OutkernelRowsPerLotAndScale)
{
    struct Scale {
        const char* option;
        const char* column;
        std::map<std::string, double> factor;  // per lot, w = 1
    };
    const Scale scales[] = {
        {"percent", "_PERCENT_", {{"A", 100}, {"B", 100}, {"C", 100}}},
        {"count", "_COUNT_", {{"A", 10}, {"B", 8}, {"C", 7}}},
        {"proportion", "_PROPORTION_", {{"A", 1}, {"B", 1}, {"C", 1}}},
    };
    std::vector<std::vector<std::string>> first_rows;
    for (const Scale& scale : scales) {
        SCOPED_TRACE(scale.option);
        ProgramRun run(std::string("proc capability data=plant.lots noprint;\n  class lot;\n  var width;\n"
                                   "  histogram width / midpoints=11 to 17 by 1 kernel outkernel=out.k vscale=") +
                           scale.option + ";\nrun;\n",
                       qelhost::GraphicsMode::none);
        EXPECT_EQ(run.status, 0) << run.log.str();
        const auto rows = read_csv(run.out.path / "k.csv");
        ASSERT_GE(rows.size(), 4u);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"lot", "_VAR_", "_TYPE_", "_C_", "_VALUE_", scale.column, "_DENSITY_"}));
        std::string order;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const auto& row = rows[i];
            ASSERT_EQ(row.size(), 7u);
            if (order.empty() || order.back() != row[0][0]) order += row[0];
            EXPECT_NEAR(std::stod(row[5]) / std::stod(row[6]), scale.factor.at(row[0]), 1e-13 * scale.factor.at(row[0])) << i;
        }
        EXPECT_EQ(order, "ABC");
        if (first_rows.empty()) {
            first_rows = rows;
        } else {
            ASSERT_EQ(rows.size(), first_rows.size());
            for (std::size_t i = 1; i < rows.size() && i < first_rows.size(); ++i)
                EXPECT_NEAR(std::stod(rows[i][6]), std::stod(first_rows[i][6]), 1e-15 * std::stod(first_rows[i][6])) << i;
        }
    }

    // no OUTKERNEL=: no data set
    ProgramRun plain("proc capability data=plant.lots noprint;\n  var width;\n  histogram width / kernel;\nrun;\n",
                     qelhost::GraphicsMode::none);
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(fs::is_empty(plain.out.path));
}

// The second histogram drawn with device graphics (PNG): the normal curve is one
// line of 200 points over the axis (10.5 .. 16.5), the peak point (13.568, 25 dnorm(0) /
// s) among them, every height 25 dnorm(x, 13.568, s) through the page's transform with
// R's density (checked against the fixture's formula); the pixel just below the peak has
// the curve's colour.
TEST(HistogramPrograms, NormalCurveOnADeviceHistogram)
{
    ProgramRun run(
        "proc capability data=plant.lots noprint;\n"
        "  var width;\n"
        "  spec lsl=12 target=14 usl=16;\n"
        "  histogram width / endpoints vscale=count normal;\n"
        "run;\n",
        qelhost::GraphicsMode::device, "PNG");
    EXPECT_EQ(run.status, 0) << run.log.str();
    const auto segments = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(segments.size(), 1u) << run.ids();
    const qelhost::GraphSegment& page = *segments[0];
    const qelhost::Primitive* curve = nullptr;
    for (const auto* p : qeltest::primitives_of(page, qelhost::PrimitiveKind::polyline))
        if (p->arguments.size() == 400) curve = p;
    ASSERT_NE(curve, nullptr);
    const auto& a = curve->arguments;
    const double s = 1.12942463227964, m = 13.568;
    auto count = [&](double x) { return 25 * std::exp(-0.5 * std::pow((x - m) / s, 2)) / (s * std::sqrt(2 * M_PI)); };
    // x: 10.5 and 16.5 at the ends; the peak in between
    const double x_scale = (a[398] - a[0]) / 6, x_offset = a[0] - 10.5 * x_scale;
    std::size_t peak = 0;
    for (std::size_t j = 1; j + 1 < 200; ++j)
        if (a[2 * j + 1] > a[2 * peak + 1]) peak = j;
    EXPECT_NEAR((a[2 * peak] - x_offset) / x_scale, m, 1e-9);
    // y: the axis line at 0 counts, the peak at 25 dnorm(0) / s = 8.830652994
    ASSERT_NEAR(count(m), 8.830652994, 1e-9);
    const double y_scale = (a[2 * peak + 1] - a[1]) / (count(m) - count(10.5)), y_offset = a[1] - count(10.5) * y_scale;
    for (std::size_t j = 0; j < 200; ++j)
        EXPECT_NEAR((a[2 * j + 1] - y_offset) / y_scale, count((a[2 * j] - x_offset) / x_scale), 1e-9) << j;
    qeltest::PngImage png;
    ASSERT_TRUE(png.load(page.file));
    const double px = a[2 * peak] / 100 * png.width, py = (1 - a[2 * peak + 1] / 100) * png.height;
    const std::uint32_t colour = (static_cast<std::uint32_t>(curve->colour[0]) << 16) | (curve->colour[1] << 8) | curve->colour[2];
    bool found = false;
    // one pixel below the peak, within a pixel; the thin line is anti-aliased over two rows
    for (int row = static_cast<int>(py); row <= static_cast<int>(py) + 2; ++row)
        found = found || png.near(static_cast<int>(px), row, colour, 100);
    // a line centred on a pixel border is split evenly over the two rows: together, on the
    // white page, they carry the curve's colour
    for (int row = static_cast<int>(py) - 1; !found && row <= static_cast<int>(py) + 1; ++row) {
        const std::uint32_t a = png.at(static_cast<int>(px), row), b = png.at(static_cast<int>(px), row + 1);
        bool both = true;
        for (int shift = 0; shift <= 16; shift += 8) {
            const int ink = (255 - static_cast<int>((a >> shift) & 0xFF)) + (255 - static_cast<int>((b >> shift) & 0xFF));
            both = both && std::abs(255 - ink - static_cast<int>((colour >> shift) & 0xFF)) <= 24;
        }
        found = both;
    }
    EXPECT_TRUE(found);
}

// The bars of a device histogram against R's counts (tests/fixtures/hist_counts.csv from
// scripts/oracles/histogram_bins.R): each bar's height above the frame bottom over the
// tallest one is the bin's count over the largest count, bars left to right in bin order
// (empty bins draw no bar); a pixel inside the tallest bar has the bar's fill.
TEST(HistogramPrograms, BarHeightsFollowRsCounts)
{
    std::map<std::string, std::vector<double>> counts;
    for (const auto& row : read_csv(fixture_folder + "/hist_counts.csv")) {
        if (row.size() < 6 || !row[1].empty()) continue;
        std::stringstream s(row[5]);
        for (double c; s >> c;) counts[row[0]].push_back(c);
    }
    struct Case {
        const char* name;
        const char* statement;
    };
    const Case cases[] = {
        {"midpoints", "histogram width / midpoints=12 to 16 by 0.5 cfill=_3060C0;"},
        {"endpoints", "histogram width / endpoints vscale=count normal cfill=_3060C0;"},
    };
    for (const auto& c : cases) {
        ProgramRun run(std::string("proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 target=14 usl=16;\n  ") +
                           c.statement + "\nrun;\n",
                       qelhost::GraphicsMode::device, "PNG");
        EXPECT_EQ(run.status, 0) << c.name << run.log.str();
        const auto segments = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(segments.size(), 1u) << c.name << run.ids();
        const qelhost::GraphSegment& page = *segments[0];
        const auto rectangles = qeltest::primitives_of(page, qelhost::PrimitiveKind::rectangle);
        // the bars: the narrowest filled boxes (a filled frame is wider)
        double narrowest = 100;
        for (const auto* p : rectangles)
            if (p->fill) narrowest = std::fmin(narrowest, std::fabs(p->arguments[2] - p->arguments[0]));
        std::vector<const qelhost::Primitive*> bars;
        for (const auto* p : rectangles)
            if (p->fill && std::fabs(p->arguments[2] - p->arguments[0]) < 1.5 * narrowest) bars.push_back(p);
        std::sort(bars.begin(), bars.end(), [](auto* a, auto* b) { return a->arguments[0] < b->arguments[0]; });
        std::vector<double> expected;
        for (double k : counts.at(c.name))
            if (k > 0) expected.push_back(k);
        ASSERT_EQ(bars.size(), expected.size()) << c.name;
        const double largest = *std::max_element(expected.begin(), expected.end());
        std::size_t tallest = 0;
        auto height = [](const qelhost::Primitive* p) { return std::fabs(p->arguments[3] - p->arguments[1]); };
        for (std::size_t i = 0; i < bars.size(); ++i)
            if (height(bars[i]) > height(bars[tallest])) tallest = i;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            EXPECT_NEAR(height(bars[i]) / height(bars[tallest]), expected[i] / largest, 1e-9) << c.name << " bar " << i;
            EXPECT_NEAR(std::fmin(bars[i]->arguments[1], bars[i]->arguments[3]), std::fmin(bars[0]->arguments[1], bars[0]->arguments[3]),
                        1e-9)
                << c.name << ": bars stand on one line";
        }
        const auto& b = bars[tallest]->arguments;
        const auto fill = bars[tallest]->fill_colour;
        EXPECT_EQ((static_cast<std::uint32_t>(fill[0]) << 16) | (fill[1] << 8) | fill[2], 0x3060C0u) << c.name;
        qeltest::PngImage png;
        ASSERT_TRUE(png.load(page.file)) << c.name;
        const int px = static_cast<int>((b[0] + b[2]) / 2 / 100 * png.width);
        const int py = static_cast<int>((1 - (b[1] + b[3]) / 2 / 100) * png.height);
        EXPECT_TRUE(png.near(px, py, 0x3060C0u, 8)) << c.name << " pixel " << std::hex << png.at(px, py);
    }
}

// FILL on the normal curve of a device histogram (LSL 12, USL 16): its parts hold
// nL = trunc((LSL - lo) / step), 200 - nL - nU and nU = trunc((hi - USL) / step) points,
// step = (hi - lo) / 199 over the axis [lo, hi], each part's area (CFILL=) closed on the
// axis line. The kernel curve drawn beside
// it writes one OUTKERNEL= observation per drawn point, its density R's exact kernel sum.
TEST(HistogramPrograms, FilledNormalAndKernelOnADevice)
{
    const auto oracle = fixture("histogram_curves.csv");
    ProgramRun run(
        "proc capability data=plant.lots noprint;\n"
        "  var width;\n"
        "  spec lsl=12 target=14 usl=16;\n"
        "  histogram width / endpoints vscale=count normal(fill) cfill=yellow kernel(c=0.5) outkernel=out.k;\n"
        "run;\n",
        qelhost::GraphicsMode::device, "PNG");
    EXPECT_EQ(run.status, 0) << run.log.str();
    const auto segments = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(segments.size(), 1u) << run.ids();
    const auto lines = qeltest::primitives_of(*segments[0], qelhost::PrimitiveKind::polyline);
    const auto areas = qeltest::primitives_of(*segments[0], qelhost::PrimitiveKind::polygon);
    ASSERT_EQ(lines.size(), 4u) << "three normal parts and the kernel";
    // the parts come below LSL, above USL, between them; the axis ends and the limits in
    // percent from their ends (the page's transform is affine, so the counts are the same)
    const double lo = lines[0]->arguments.front(), lsl = lines[0]->arguments[lines[0]->arguments.size() - 2];
    const double usl = lines[1]->arguments.front(), hi = lines[1]->arguments[lines[1]->arguments.size() - 2];
    const double step = (hi - lo) / 199;
    const std::size_t below = static_cast<std::size_t>((lsl - lo) / step), above = static_cast<std::size_t>((hi - usl) / step);
    EXPECT_NEAR((usl - lsl) / (hi - lo), 4.0 / 6, 0.2) << "LSL and USL 4 apart on an axis about 6 wide";
    EXPECT_EQ(lines[0]->arguments.size(), 2 * below);
    EXPECT_EQ(lines[1]->arguments.size(), 2 * above);
    EXPECT_EQ(lines[2]->arguments.size(), 2 * (200 - below - above));
    EXPECT_EQ(areas.size(), 3u);
    // the areas close on one line: the axis
    std::vector<double> feet;
    for (const auto* area : areas) {
        const auto& a = area->arguments;
        ASSERT_GE(a.size(), 8u);
        feet.push_back(a[a.size() - 5]);
        feet.push_back(a[a.size() - 3]);
    }
    for (double y : feet) EXPECT_EQ(y, feet[0]);

    const auto rows = read_csv(run.out.path / "k.csv");
    ASSERT_EQ(rows.size() - 1, lines[3]->arguments.size() / 2);
    double peak = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) peak = std::fmax(peak, exact_density(oracle, std::stod(rows[i][3])));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const double x = std::stod(rows[i][3]), height = std::stod(rows[i][4]), density = std::stod(rows[i][5]);
        EXPECT_NEAR(density, exact_density(oracle, x), 3e-3 * peak) << x;
        EXPECT_NEAR(height / density, 25, 25 * 1e-15) << x;  // count: N w
    }
    EXPECT_EQ(rows[0][4], "_COUNT_");
}

// A comparative histogram of lots A and B (no format on WIDTH): the common bins are 1.2
// wide with midpoints 11.4 .. 16.2 (worked out by hand from the data 11.8 .. 16.3). Through
// the transform the LSL (12) and USL (15) lines give, every bar spans [midpoint - 0.6,
// midpoint + 0.6] and the axis values, written as the midpoints (not rounded to whole
// numbers), sit at their midpoints.
TEST(HistogramPrograms, ComparativeBarsLineUpWithTheAxisAndLimits)
{
    ProgramRun run(
        "proc capability data=plant.lots noprint;\n"
        "  var width;\n"
        "  spec lsl=12 usl=15;\n"
        "  class lot;\n"
        "  histogram width / nrows=2 normal;\n"
        "run;\n",
        qelhost::GraphicsMode::device, "PNG");
    EXPECT_EQ(run.status, 0) << run.log.str();
    const auto segments = qeltest::rendered_segments(run.session.graphics());
    ASSERT_GE(segments.size(), 1u) << run.ids();
    const qelhost::GraphSegment& page = *segments[0];

    // the limit lines: long vertical lines strictly inside the frames, whose ends the
    // longest horizontal line (the frame's bottom side) gives
    const auto lines = qeltest::primitives_of(page, qelhost::PrimitiveKind::line);
    double frame_low = 0, frame_high = 0;
    for (const auto* p : lines) {
        const auto& a = p->arguments;
        if (a[1] == a[3] && std::fabs(a[2] - a[0]) > frame_high - frame_low) {
            frame_low = std::fmin(a[0], a[2]);
            frame_high = std::fmax(a[0], a[2]);
        }
    }
    std::vector<double> limit_x;
    for (const auto* p : lines) {
        const auto& a = p->arguments;
        if (a[0] == a[2] && std::fabs(a[3] - a[1]) > 10 && a[0] > frame_low && a[0] < frame_high) limit_x.push_back(a[0]);
    }
    std::sort(limit_x.begin(), limit_x.end());
    ASSERT_EQ(limit_x.size(), 4u) << "LSL and USL in both panels";
    EXPECT_EQ(limit_x[0], limit_x[1]);
    EXPECT_EQ(limit_x[2], limit_x[3]);
    const double x_scale = (limit_x[2] - limit_x[0]) / 3, x_offset = limit_x[0] - 12 * x_scale;
    auto value_at = [&](double x) { return (x - x_offset) / x_scale; };

    // the axis values (text positions are kept as floats)
    std::map<std::string, double> label_x;
    for (const auto* p : qeltest::primitives_of(page, qelhost::PrimitiveKind::text)) label_x[p->text] = p->arguments[0];
    for (const char* m : {"11.4", "12.6", "13.8", "15.0", "16.2"}) {
        ASSERT_EQ(label_x.count(m), 1u) << m;
        EXPECT_NEAR(value_at(label_x[m]), std::stod(m), 1e-5) << m;
    }

    // bars: A has bins from 12.0 (four), B from 10.8 (three)
    std::vector<int> bins;
    for (const auto* p : qeltest::primitives_of(page, qelhost::PrimitiveKind::rectangle)) {
        const double left = value_at(p->arguments[0]), right = value_at(p->arguments[2]);
        if (!(right - left < 2)) continue;  // frames and boxes
        const double k = (left - 10.8) / 1.2;
        EXPECT_NEAR(k, std::round(k), 1e-9 / 1.2) << left;
        EXPECT_NEAR(right - left, 1.2, 1e-9) << left;
        bins.push_back(static_cast<int>(std::round(k)));
    }
    std::sort(bins.begin(), bins.end());
    bins.erase(std::unique(bins.begin(), bins.end()), bins.end());
    EXPECT_EQ(bins, (std::vector<int>{0, 1, 2, 3, 4}));
}

// CPROP= on a comparative histogram: above each panel a bar in the CPROP= colour over the
// cell's share of the observations. plant.lots holds 10, 8 and 7 widths in lots A, B and C
// (25 in all): the bars span 10/25, 8/25 and 7/25 of the line under them, which runs over
// the whole frame area; the panels stand A on top. Without and with the output style.
TEST(HistogramPrograms, ProportionBarsShowEachCellsShareOfTheObservations)
{
    for (const char* options : {"", "options nogstyle;\n"}) {
        SCOPED_TRACE(options);
        ProgramRun run(std::string(options) +
                           "proc capability data=plant.lots noprint;\n  var width;\n  class lot;\n"
                           "  histogram width / nrows=3 cprop=red;\nrun;\n",
                       qelhost::GraphicsMode::device, "PNG");
        EXPECT_EQ(run.status, 0) << run.log.str();
        const auto segments = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(segments.size(), 1u) << run.ids();
        const qelhost::GraphSegment& page = *segments[0];
        const auto lines = qeltest::primitives_of(page, qelhost::PrimitiveKind::line);
        std::vector<std::pair<double, double>> bars;  // (top, share)
        for (const auto* p : qeltest::primitives_of(page, qelhost::PrimitiveKind::rectangle)) {
            if (!p->fill || p->fill_colour != qelhost::Rgb{255, 0, 0}) continue;
            const auto& a = p->arguments;
            // the line under the bar, from its left end across the frame area
            const auto under = std::find_if(lines.begin(), lines.end(), [&](const qelhost::Primitive* l) {
                const auto& b = l->arguments;
                return b[0] == a[0] && b[1] == a[1] && b[3] == a[1] && b[2] > a[2];
            });
            ASSERT_NE(under, lines.end());
            bars.push_back({a[3], (a[2] - a[0]) / ((*under)->arguments[2] - a[0])});
        }
        ASSERT_EQ(bars.size(), 3u);
        std::sort(bars.rbegin(), bars.rend());
        const double shares[3] = {10.0 / 25, 8.0 / 25, 7.0 / 25};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(bars[i].second, shares[i], 1e-9) << i;
    }
}

}  // namespace

// A COMPHISTOGRAM without CLASS= draws from the step's own grouping: each observation is
// read once, so the statistics are those of the data (R's n and sd of plant.widths), with or
// without the comparative histogram, in either graphics mode.
TEST(HistogramPrograms, ComparativeHistogramWithoutClassReadsEachObservationOnce)
{
    const auto r = fixture("fit_requests.csv");
    for (const auto mode : {qelhost::GraphicsMode::device, qelhost::GraphicsMode::stat}) {
        ProgramRun run(
            "proc capability data=plant.widths noprint outtable=out.t;\n"
            "  var width;\n"
            "  comphistogram width / noplot;\n"
            "run;\n",
            mode);
        ASSERT_EQ(run.status, 0) << run.log.str();
        const std::vector<std::string> lines = qeltest::lines_of(qeltest::read_file((run.out.path / "t.csv").string()));
        ASSERT_GE(lines.size(), 2u);
        auto fields = [](const std::string& line) {
            std::vector<std::string> out;
            std::stringstream in(line);
            for (std::string f; std::getline(in, f, ',');) out.push_back(f);
            return out;
        };
        const auto names = fields(lines[0]), values = fields(lines[1]);
        auto value = [&](const std::string& name) {
            const auto at = std::find(names.begin(), names.end(), name);
            return at == names.end() ? -1.0 : std::stod(values.at(static_cast<std::size_t>(at - names.begin())));
        };
        EXPECT_EQ(value("_NOBS_") - value("_NMISS_"), r.at("all,n"));
        EXPECT_EQ(value("_SUMWGT_"), r.at("all,n"));
        EXPECT_NEAR(value("_STD_"), r.at("all,std"), 1e-12 * r.at("all,std"));
    }
}

// Reference lines and the frame of a device histogram: with the output style (the default)
// the HREF= and VREF= lines are drawn in front of the bars unless CLIPREF, and the frame
// area is filled with the style's walls (this host's style has no walls gradient, so the
// panel asks for it and fills with the walls' background, the statistical graphs' wall
// colour); without the style the lines go behind the bars unless FRONTREF, and the frame
// is not filled.
TEST(HistogramPrograms, ReferenceLinesAndFrameFollowTheOutputStyle)
{
    struct Case {
        const char* options;
        const char* statement;
        bool lines_in_front;
        long walls_queries;
        bool walls_filled;  // a frame-wide box in the walls' colour
    };
    const Case cases[] = {
        {"", "histogram width / href=13 vref=2;", true, 1, true},
        {"", "histogram width / href=13 vref=2 clipref;", false, 1, true},
        {"", "histogram width / href=13 vref=2 frontref clipref;", false, 1, true},
        {"options nogstyle;\n", "histogram width / href=13 vref=2;", false, 0, false},
        {"options nogstyle;\n", "histogram width / href=13 vref=2 frontref;", true, 0, false},
        {"options nogstyle;\n", "histogram width / href=13 vref=2 cframe=_E0E0E0;", false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + c.statement);
        ProgramRun run(std::string(c.options) + "proc capability data=plant.lots noprint;\n  var width;\n  " + c.statement + "\nrun;\n",
                       qelhost::GraphicsMode::device, "PNG");
        EXPECT_EQ(run.status, 0) << run.log.str();
        const auto segments = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(segments.size(), 1u) << run.ids();
        const qelhost::GraphSegment& page = *segments[0];
        long first_bar = -1, last_bar = -1, first_line = -1;
        for (std::size_t i = 0; i < page.primitives.size(); ++i) {
            const auto& p = page.primitives[i];
            // the bars: boxes narrower than the frame
            if (p.kind == qelhost::PrimitiveKind::rectangle && std::fabs(p.arguments[2] - p.arguments[0]) < 20) {
                if (first_bar < 0) first_bar = static_cast<long>(i);
                last_bar = static_cast<long>(i);
            }
            if (p.kind == qelhost::PrimitiveKind::line && first_line < 0) first_line = static_cast<long>(i);
        }
        ASSERT_GE(first_bar, 0);
        ASSERT_GE(first_line, 0);
        // behind: the reference lines come before the first bar; in front: every line
        // (the reference lines, then the axes) after the last bar
        if (c.lines_in_front) EXPECT_GT(first_line, last_bar);
        else EXPECT_LT(first_line, first_bar);
        EXPECT_EQ(std::count(page.calls.begin(), page.calls.end(), "style gradient GraphWalls"), c.walls_queries);
        const bool walls = std::any_of(page.primitives.begin(), page.primitives.end(), [](const qelhost::Primitive& p) {
            return p.kind == qelhost::PrimitiveKind::rectangle && p.fill && std::fabs(p.arguments[2] - p.arguments[0]) > 40 &&
                   p.fill_colour == qelhost::style_walls;
        });
        EXPECT_EQ(walls, c.walls_filled);
    }
}

// GOUT= names the catalog the pages go to: LIBREF.NAME the catalog NAME of library LIBREF
// (the folder LIBREF.NAME under the graph folder), NAME alone a catalog of the default
// library; without GOUT= the first destination's pages go to GSEG.
TEST(HistogramPrograms, GoutNamesTheCatalogOfThePages)
{
    const std::pair<const char*, const char*> cases[] = {{" gout=a.mycat", "A.MYCAT"}, {" gout=mycat", "MYCAT"}, {"", "GSEG"}};
    for (const auto& [gout, folder] : cases) {
        SCOPED_TRACE(gout);
        ProgramRun run(std::string("proc capability data=plant.lots noprint") + gout + ";\n  var width;\n  histogram width;\nrun;\n",
                       qelhost::GraphicsMode::device, "PNG");
        EXPECT_EQ(run.status, 0) << run.log.str();
        const auto segments = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(segments.size(), 1u) << run.ids();
        const fs::path file = segments[0]->file;
        EXPECT_EQ(file.parent_path().filename().string(), folder);
        EXPECT_EQ(file.parent_path().parent_path(), fs::canonical(run.out.path / "graphs"));
        EXPECT_TRUE(fs::exists(file));
    }
}

// A kernel on a CLASS cell whose 25 values are all 2.0 (cell A varies about 2.0, limits
// 1.95 and 2.05): its scale is the histogram's bin width (0.01), not one data unit, so its
// bandwidth is 0.78520352 x 0.01 x 25^-0.2 = 0.0041247 (c Q n^-1/5 with Q the scale), the
// note says so, and no cell's OUTKERNEL= points leave the data and the limits (they ran
// from 0.76 to 3.24, and the shared axis with them). Both graphics modes lay out the axis.
TEST(HistogramPrograms, KernelOnACellWithoutSpreadKeepsTheDataScale)
{
    for (const auto mode : {qelhost::GraphicsMode::stat, qelhost::GraphicsMode::device}) {
        ProgramRun run(
            "proc capability data=plant.kernel_constant_cell noprint;\n  class g;\n  var x;\n  spec lsl=1.95 usl=2.05;\n"
            "  histogram x / kernel outkernel=out.k outhistogram=out.h;\nrun;\n",
            mode);
        EXPECT_EQ(run.status, 0) << run.log.str();
        EXPECT_EQ(run.count(431, 23), 0) << run.ids();
        const auto scale = run.messages(431, 970);
        ASSERT_EQ(scale.size(), 1u) << run.ids();
        EXPECT_DOUBLE_EQ(std::stod(scale[0]->args.at(0)), 0.01);
        const auto notes = run.messages(431, 24);
        ASSERT_EQ(notes.size(), 2u) << run.ids();
        EXPECT_EQ(notes[1]->args.at(1), "B");
        EXPECT_NEAR(std::stod(notes[1]->args.at(3)), 0.78520352 * 0.01 * std::pow(25.0, -0.2), 1e-9);

        const auto rows = read_csv(run.out.path / "k.csv");
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[0][4], "_VALUE_");
        int cell_b = 0;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const double x = std::stod(rows[i][4]);
            EXPECT_GE(x, 1.94) << rows[i][0];
            EXPECT_LE(x, 2.06) << rows[i][0];
            cell_b += rows[i][0] == "B" ? 1 : 0;
        }
        EXPECT_GT(cell_b, 0);
        // the bins stay those of the data: 1.975 to 2.015 by 0.01
        const auto bins = read_csv(run.out.path / "h.csv");
        ASSERT_EQ(bins.size(), 7u);
        EXPECT_EQ(bins[1][2], "1.975");
        EXPECT_EQ(bins[5][2], "2.015");
    }
}
