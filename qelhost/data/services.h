// Data services of a host session: libraries, data sets, BY groups and output data sets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace qelhost {

class Session;
struct DataSetState;
struct GetterState;
struct UtilityState;

// What the per-observation routines found last: the state behind a data-set handle and the
// state behind a getter record, in the session that was current then. A step reads every
// observation through one handle and one getter, so the next look-ups are a few compares
// with nothing to follow first. Forgotten whenever data sets (and with them their getters)
// go: a handle or record whose state went, or whose memory serves a new one, is searched
// for like any other.
struct FoundLately {
    const Session* session = nullptr;  // where the handle was found
    qel::DataSet* handle = nullptr;
    DataSetState* state = nullptr;
    const Session* getter_session = nullptr;  // where the getter was found
    qel::ValueGetter* getter = nullptr;
    qel::DataSet* getter_handle = nullptr;  // the getter's data set then
    GetterState* getter_state = nullptr;
    DataSetState* getter_owner = nullptr;
};

struct DataServices {
    DataServices();
    ~DataServices();
    DataServices(const DataServices&) = delete;
    DataServices& operator=(const DataServices&) = delete;

    // library reference (upper case) -> folder. WORK, when not assigned here (LIBNAME or
    // --lib/--work), is a temporary folder made on first use and removed with the session.
    std::map<std::string, std::string> libraries;

    // Test switch: when false, new input handles clear their BY-access flag so the module
    // reads through the handle's own read routine instead of xybyget.
    bool by_access = true;
    // Test switches of the check pass at open: files with at least twice this much data
    // are checked in stretches side by side, by this many threads (0: from the cores);
    // the file is read (and quotes looked for) this much at a time; `check_by_record`
    // sends every record through the general record parser over the mapping, the
    // reference of the quote-free pass. (Its failing reads: TestControl.)
    std::size_t check_stretch_least = std::size_t{4} << 20;
    unsigned check_threads = 0;
    std::size_t check_window = std::size_t{256} << 10;
    bool check_by_record = false;
    // Input files with at least this much left to read are parsed ahead by worker threads
    // (tests lower it to read small files that way).
    std::size_t read_ahead_least = std::size_t{4} << 20;
    // Test switches of the read-ahead: rows per chunk (0: sized from the record length),
    // workers (0: from the cores). (Worker threads that cannot be started: TestControl.)
    std::size_t read_ahead_rows = 0;
    unsigned read_ahead_workers = 0;

    // The files the run writes besides its data sets (listing, log, report, ...): a data set
    // that is one of them is neither read nor written. Set by the runner.
    struct RunFile {
        std::string use;   // as the command line names it: "--listing"
        std::string path;  // as given
    };
    std::vector<RunFile> run_files;

    // ---- kept by the data services ----
    std::vector<std::unique_ptr<DataSetState>> open_sets;  // every handle not yet closed
    std::size_t last_found = 0;                            // where state_of found a handle last
    std::vector<std::unique_ptr<UtilityState>> utility_files;
    std::string most_recent_library, most_recent_member;  // last output saved in the run
    std::string temporary_work;                           // the WORK folder we made, if any
    long unique_counter = 0;
    qel::MemoryPool* pool = nullptr;  // getters and putters (kind data_pool_kind)

    // One for the process, like Session::current: the look-ups check its session first.
    static inline FoundLately found_lately;
    static void forget_found_lately() { found_lately = FoundLately{}; }
};

// Pool kind of the records the data services hand out (getters and putters); a
// "--fail-alloc 4112:N" fault makes the N-th of them fail.
inline constexpr int data_pool_kind = 0x1010;

// Called by the session when a step ends: outputs of a step that ended abnormally
// (return code 1000 or more, or negative) are discarded; the others are saved. Every
// data-set handle and utility file of the step is closed.
void data_step_ended(Session& session, DataServices& data, int return_code);

}  // namespace qelhost
