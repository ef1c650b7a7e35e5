// Reading a 10-million-row, 3-column data set through the host's data services (open, BY
// loop, xybyget, xyvget), beside the physical floor: counting the file's line ends the way
// `wc -l` does. The file is made once in a temporary folder and removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "qelhost/core/session.h"
#include "qelhost/data/datasets.h"
#include "qelhost/data/services.h"

namespace {

// Measures two ways through one large CSV file: a plain count of its line ends and a full read by
// BY group through the host routines. Both get the file from bench_file, which generates it on the
// first call, before the timed loop, and hands the same one to the other benchmark. Each pass
// checks that it saw the expected number of lines or observations, so a broken read is reported as
// an error instead of a good time. Both report rows per second, which makes them directly
// comparable.
constexpr std::int64_t rows = 10'000'000;

// Owns the folder and the file in it. If the folder cannot be made, both names stay empty and the
// destructor removes nothing; the benchmarks then fail their own checks.
struct BenchFile {
    std::string folder;
    std::string path;
    BenchFile()
    {
        char pattern[] = "/tmp/qelbench-csv-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        folder = pattern;
        path = folder + "/big.csv";
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr) return;
        // The fixed seed gives the same widths in each run, so times from different runs are for
        // the same data.
        std::mt19937_64 random(20240611);
        std::normal_distribution<double> normal(10.0, 2.0);
        std::string buffer = "lot,width,part\n";
        char number[64];
        for (std::int64_t i = 0; i < rows; ++i) {
            buffer += std::to_string(i / 1000);  // BY groups of 1000 observations
            buffer += ',';
            // to_chars writes no ending null, so the text is appended up to r.ptr.
            auto r = std::to_chars(number, number + sizeof number, normal(random));
            buffer.append(number, r.ptr);
            buffer += ",P";
            buffer += std::to_string(i % 97);
            buffer += '\n';
            // Written out whenever it passes 1 MiB; the remainder follows after the loop.
            if (buffer.size() > (1u << 20)) {
                std::fwrite(buffer.data(), 1, buffer.size(), f);
                buffer.clear();
            }
        }
        std::fwrite(buffer.data(), 1, buffer.size(), f);
        std::fclose(f);
    }
    ~BenchFile()
    {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};

const BenchFile& bench_file()
{
    static BenchFile file;
    return file;
}

// The floor: read the file and count its line ends, as wc -l does.
void BM_CountLines(benchmark::State& state)
{
    const BenchFile& file = bench_file();
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        int fd = open(file.path.c_str(), O_RDONLY);
        std::int64_t lines = 0;
        for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
            const char* p = buffer.data();
            const char* end = p + n;
            while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
                ++lines;
                ++p;
            }
        }
        close(fd);
        // The header adds one line: 10000001 for 10000000 rows.
        if (lines != rows + 1) state.SkipWithError("wrong line count");
        benchmark::DoNotOptimize(lines);
    }
    state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CountLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// Open (one checking and typing pass) and read every observation by BY group.
void BM_ReadDataSet(benchmark::State& state)
{
    const BenchFile& file = bench_file();
    std::ostringstream log;
    qelhost::Session session(&log, nullptr);
    session.data().libraries["B"] = file.folder;
    const qel::HostRoutines& r = *session.gcb()->routines;
    for (auto _ : state) {
        qel::DataSet* ds = qelhost::open_input_data_set(session, "B", "big", nullptr);
        if (ds == nullptr || !qelhost::attach_by_variables(ds, {{"lot"}}, false, nullptr)) {
            state.SkipWithError("cannot open the data set");
            break;
        }
        qel::ValueGetter* getter = nullptr;
        double lot = 0, width = 0, sum = 0;
        char part[8];
        r.xvgeti(ds, 3, &getter);
        // The three targets are bound once, by the column's position in the header, and each
        // xyvget then fills them for the current observation; they must outlive the getter's use.
        r.xvgetd(getter, 1, qel::get_mode_double, 8, &lot);
        r.xvgetd(getter, 2, qel::get_mode_analysis, 8, &width);
        r.xvgetd(getter, 3, qel::get_mode_raw, 8, part);
        r.xvgete(getter);
        std::int64_t read = 0;
        while (r.xbynext(ds) > 0) {
            qel::ReadRequest request{ds, 0x48, qel::read_operation_next, 0};
            // A group ends when the routine answers nonzero or sets observation to 0; the outer
            // loop then moves to the next lot, 10000 groups in all.
            while (r.xybyget(&request) == 0 && request.observation != 0) {
                r.xyvget(getter, 0);
                sum += width;
                ++read;
            }
        }
        if (read != rows) state.SkipWithError("wrong observation count");
        benchmark::DoNotOptimize(sum);
        qelhost::data_step_ended(session, session.data(), 0);  // closes the handle
    }
    state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadDataSet)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
