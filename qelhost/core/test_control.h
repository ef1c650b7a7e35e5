// The host's test control: every fault switch and test counter in one record, so that the
// failure paths the tests need can be reached without a hook on each service's record.
// Each session holds one (Session::test_control); the runner never sets it, and nothing
// outside a test process reaches it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qelhost {

struct TestControl {
    // ---- fault switches: the routine fails as the real fault would make it fail ----
    bool fail_gginit = false;            // gginit: the graphics library cannot start
    bool fail_ggzread = false;           // ggzread: the stored definitions cannot be read
    bool fail_ggadcat = false;           // ggadcat: the graph catalog cannot be opened
    bool omit_control_slot = false;      // ggcbini succeeds without making "__GCB_GRAPH"
    bool fail_ggcseg = false;            // ggcseg fails as a failed write would
    bool fail_xldopen = false;           // xldopen: the directory cannot be opened
    bool fail_task_resources = false;    // wtrscrt (and so ggcbini) refuses new slots
    bool fail_copy_definitions = false;  // xvputcv refuses to copy variable definitions
    // Saving an output fails at the rename of its data file, after its schema has been
    // put in place.
    bool fail_data_rename = false;
    // Saving an output raises this signal at a step of its commit (1: the record written,
    // 2: the schema renamed, 3: the data renamed, 4: the record removed; 5: just after the
    // record's rename, 6: just after the old schema's link), as a kill or a crash would
    // stop it there.
    int stop_commit_at_step = 0;
    int stop_commit_signal = 9;  // SIGKILL
    // Reads of the check pass at open that reach past this many bytes of data fail.
    std::size_t check_read_fails_from = SIZE_MAX;
    bool refuse_read_ahead_threads = false;  // the read-ahead's worker threads cannot be started
    bool refuse_module_handles = false;      // vir2g gives no handle for a module's routine
    bool refuse_routine_vectors = false;     // virv2g registers no routine vector
    // Called with the data file's path once the check pass at open is done, before the
    // data are read: a test changes the file there as another process might.
    void (*after_check_pass)(const char* path, void* context) = nullptr;
    void* after_check_pass_context = nullptr;

    // ---- counters ----
    std::uint64_t formatted_text_misses = 0;  // numeric values formatted anew by xyvget
    // How deep this thread is inside the report renderers (statistical graphs, device
    // graphics, the HTML report, graph data files), and inside the program reader and the
    // page that ends a step's listing (qelhost/core/depth.h). Their storage comes from
    // operator new, not from a step's pools, and each says a shortage itself; a test counts
    // the allocations made inside. Per thread, not per session: operator new knows no session.
    static inline thread_local int renderer_depth = 0;
    static inline thread_local int reader_depth = 0;
    // Inside the step's end where its data sets are settled (outputs put in place, noted).
    static inline thread_local int step_end_depth = 0;
};

}  // namespace qelhost
