// Opening a data set whose header names 100,000 variables (and one row of values): the
// header's names are checked for validity and for duplicates whatever their case, which
// must stay near linear in the number of columns. With a schema describing every variable,
// each described name is checked against those before it: near linear too, the time for
// 100,000 near four times that for 25,000.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qelhost/core/session.h"
#include "qelhost/data/datasets.h"
#include "qelhost/data/services.h"

namespace {

struct WideFile {
    std::string folder;
    WideFile(int columns, bool with_schema)
    {
        char pattern[] = "/tmp/qelbench-wide-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        folder = pattern;
        std::ofstream f(folder + "/wide.csv");
        for (int k = 0; k < columns; ++k) f << (k ? ",Measure_" : "Measure_") << k;
        f << '\n';
        for (int k = 0; k < columns; ++k) f << (k ? "," : "") << k % 97;
        f << '\n';
        if (!with_schema) return;
        std::ofstream schema(folder + "/wide.schema");
        schema << "name,type,length,format,label\n";
        for (int k = 0; k < columns; ++k) schema << "measure_" << k << ",num,8,,Measure " << k << '\n';
    }
    ~WideFile()
    {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};

void open_wide(benchmark::State& state, bool with_schema)
{
    const int columns = static_cast<int>(state.range(0));
    WideFile file(columns, with_schema);
    std::ostringstream log;
    qelhost::Session session(&log, nullptr);
    session.data().libraries["B"] = file.folder;
    for (auto _ : state) {
        std::string error;
        qel::DataSet* ds = qelhost::open_input_data_set(session, "B", "wide", &error);
        if (ds == nullptr) {
            state.SkipWithError(log.str().c_str());
            break;
        }
        benchmark::DoNotOptimize(ds);
        qelhost::data_step_ended(session, session.data(), 0);
    }
    state.SetItemsProcessed(state.iterations() * columns);
}
void BM_OpenWideHeader(benchmark::State& state) { open_wide(state, false); }
void BM_OpenWideSchema(benchmark::State& state) { open_wide(state, true); }
BENCHMARK(BM_OpenWideHeader)->Arg(10'000)->Arg(25'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWideSchema)->Arg(10'000)->Arg(25'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
