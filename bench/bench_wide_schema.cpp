// Opening a data set whose schema describes 25,000 or 100,000 variables: each described
// name is checked against those before it whatever their case, which must stay near
// linear, so the time for 100,000 is near four times that for 25,000.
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

// Owns a temporary folder with a one-row CSV file and its schema. Both streams close when the
// constructor returns, so the files are complete before anything opens them.
struct WideSchema {
    std::string folder;
    explicit WideSchema(int columns)
    {
        char pattern[] = "/tmp/qelbench-schema-XXXXXX";
        // mkdtemp writes the final name into the array, which must therefore be writable. On
        // failure the folder stays empty and the destructor removes nothing.
        if (mkdtemp(pattern) == nullptr) return;
        folder = pattern;
        std::ofstream data(folder + "/wide.csv");
        for (int k = 0; k < columns; ++k) data << (k ? ",Measure_" : "Measure_") << k;
        data << '\n';
        for (int k = 0; k < columns; ++k) data << (k ? "," : "") << k % 97;
        data << '\n';
        std::ofstream schema(folder + "/wide.schema");
        schema << "name,type,length,format,label\n";
        // The lower-case names match the header's "Measure_" names only when case is ignored.
        for (int k = 0; k < columns; ++k) schema << "measure_" << k << ",num,8,,Measure " << k << '\n';
    }
    ~WideSchema()
    {
        // With an error code the removal does not throw for file system errors, which would end
        // the program inside a destructor.
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};

void BM_OpenWideSchema(benchmark::State& state)
{
    const int columns = static_cast<int>(state.range(0));
    // Declared before the session, so the folder is deleted only after the session is gone.
    WideSchema files(columns);
    std::ostringstream log;
    qelhost::Session session(&log, nullptr);
    session.data().libraries["B"] = files.folder;
    for (auto _ : state) {
        std::string error;
        qel::DataSet* ds = qelhost::open_input_data_set(session, "B", "wide", &error);
        if (ds == nullptr) {
            state.SkipWithError(log.str().c_str());
            break;
        }
        benchmark::DoNotOptimize(ds);
        // Ends the step within the timed loop, so each iteration measures an open together with
        // its clean-up.
        qelhost::data_step_ended(session, session.data(), 0);
    }
    // Counting columns as items makes linear growth show as a steady rate across the sizes.
    state.SetItemsProcessed(state.iterations() * columns);
}
BENCHMARK(BM_OpenWideSchema)->Arg(25'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
