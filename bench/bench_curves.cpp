// One kernel density curve of a histogram (unikdf: binning onto the 512-point grid, the
// convolution and the curve's points) for 1e6 values, beside R's density() with the same
// bandwidth and grid size on the same values (bench/kde_reference.R, run through Rscript in
// the same benchmark when it is on the PATH; the ratio counter is ours over R's):
//   build/bin/qel_bench --benchmark_filter=KernelCurve
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_paths.h"
#include "bench/processes.h"
#include "plots/plots.h"
#include "qelhost/core/session.h"
#include "records/connection.h"
#include "records/curves.h"
#include "records/plots.h"

namespace {

// The values both programs share (see bench/kde_reference.R).
double value_of(long i)
{
    // The multipliers and prime moduli scatter i over [0, 1) without a random generator, so the
    // same i gives the same value on each run. i = 0 gives 10 + 2 * (0 - 1.5) = 7, and all results
    // lie in [7, 13). For i near 1e6 the product i * 1299709 is about 1.3e12, so long must be 64
    // bits wide here.
    const double u1 = static_cast<double>((i * 7919) % 1000003) / 1000003.0;
    const double u2 = static_cast<double>((i * 104729) % 1000033) / 1000033.0;
    const double u3 = static_cast<double>((i * 1299709) % 1000037) / 1000037.0;
    return 10 + 2 * (u1 + u2 + u3 - 1.5);
}

// R's seconds for density() on the same values, or -1.
double r_seconds(long n, double bandwidth, double low, double high)
{
    const std::string rscript = qelbench::on_path("Rscript");
    if (rscript.empty()) return -1;
    char command[1024];
    // %.17g prints enough digits for each double to be read back unchanged, so both sides work
    // with the same bandwidth and grid ends.
    std::snprintf(command, sizeof command, "%s %s %ld %.17g %.17g %.17g 2>/dev/null", rscript.c_str(), QEL_KDE_REFERENCE, n, bandwidth, low,
                  high);
    FILE* pipe = ::popen(command, "r");
    if (pipe == nullptr) return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    ::pclose(pipe);
    return seconds;
}

void BM_KernelCurveAgainstR(benchmark::State& state)
{
    const long n = state.range(0);
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    qel::connect_anchors(session.gcb(), nullptr);

    std::vector<double> values(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = value_of(i);
    // Sorting puts equal values side by side, which the run counting below relies on, and leaves
    // the minimum and maximum at the two ends.
    std::sort(values.begin(), values.end());
    std::vector<double> distinct, frequencies;
    // Each pass takes one run of equal values, and i then jumps to its end: 7, 7, 8 gives the
    // distinct values 7, 8 with frequencies 2, 1.
    for (std::size_t i = 0; i < values.size();) {
        std::size_t j = i;
        while (j < values.size() && values[j] == values[i]) ++j;
        distinct.push_back(values[i]);
        frequencies.push_back(static_cast<double>(j - i));
        i = j;
    }
    const double minimum = values.front(), maximum = values.back(), r = maximum - minimum;

    // These records stand in for what a procedure step would build. They are linked by plain
    // pointers to locals, from context to request to descriptor to cell to block and record, so
    // they must outlive the timed loop.
    qel::ProcedureContext c{};
    qel::PlotRequest request{};
    qel::ClassDescriptor d{};
    qel::ClassCell cell{};
    qel::CellBlock block{};
    qel::VariableWorkRecord record{};
    qel::CurveRecord kernel{};
    c.cell_blocks_per_cell = 1;
    c.current_request = &request;
    request.kind = qel::plot_histogram;
    request.class_descriptor = &d;
    d.key_cell = &cell;
    cell.cell_blocks = &block;
    cell.records = &record;
    record.n = static_cast<double>(n);
    record.distinct_values = static_cast<std::int32_t>(distinct.size());
    block.n = static_cast<double>(n);
    block.bin_width = 0.25;
    // Turns a count into a percentage of the sample: with n = 1e6 one observation adds 0.0001.
    block.height_scale = 100.0 / static_cast<double>(n);
    // the wide grid: four data ranges
    block.grid_size = 512;
    // With a minimum of 7 and a maximum of 13, r is 6 and the grid runs from -2 to 22, a width of
    // 24 or 4r. The kernel limits below, 1 and 19, stay half a range inside it on both sides.
    block.grid_lower = minimum - r / 2 - r;
    block.grid_upper = maximum + r / 2 + r;
    block.kernel_low = minimum - r;
    block.kernel_high = maximum + r;
    kernel.code = qel::code_kernel;
    kernel.kernel_type = 1;
    kernel.bandwidth = 0.05;
    kernel.lower_bound = kernel.upper_bound = qel::missing_value;

    const std::size_t d_count = distinct.size();
    // The distinct values come first, their frequencies start at d_count, and three grid lengths
    // of room follow.
    std::vector<double> work(2 * d_count + 3 * 512);
    std::vector<double> points(2 * 513);
    for (auto _ : state) {
        // unikdf gets a writable pointer to this area, so the input is laid down afresh on each
        // pass. The two copies are therefore part of the measured time.
        std::copy(distinct.begin(), distinct.end(), work.begin());
        std::copy(frequencies.begin(), frequencies.end(), work.begin() + static_cast<std::ptrdiff_t>(d_count));
        int count = 0;
        if (qel::unikdf(&c, &cell, work.data(), points.data(), block.grid_lower, block.grid_upper, &count, &kernel) != 0)
            state.SkipWithError("the kernel curve failed");
        benchmark::DoNotOptimize(points.data());
    }
    state.counters["distinct"] = static_cast<double>(d_count);
    // Called after the loop, so R's run does not count in our time.
    const double r_s = r_seconds(n, kernel.bandwidth, block.grid_lower, block.grid_upper);
    if (r_s > 0) {
        state.counters["R_s"] = r_s;
        // The flags make the library compute r_s * iterations / time and then invert it, which is
        // our time per pass over R's. Ten passes in 0.5 s against 0.1 s for R give 0.1 * 10 / 0.5
        // = 2, inverted to 0.5.
        state.counters["ratio"] = benchmark::Counter(r_s, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}

BENCHMARK(BM_KernelCurveAgainstR)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
