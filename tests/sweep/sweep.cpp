// The memory-request sweep: runs qel on tests/sweep/sweep.qel once to count the memory
// requests and pool creations per pool kind, then once per request and per creation with
// that one failing (--fail-alloc), several runs at a time, and checks every run:
//   - it ends by itself (no signal, no sanitizer report on standard error);
//   - its exit status is non-zero exactly when the log holds an ERROR line, and a failed
//     run names the shortage, once;
//   - each output data set (data and schema) is either the earlier pair, byte for byte, or
//     the complete pair of the run without faults; no temporary file is left behind;
//   - a run that succeeds gives the listing, the log and the outputs of the run without
//     faults (a shortage recovered from leaves no trace).
// With --operator-new SHIM RUNS the faults are those of the host's own C++ storage instead:
// SHIM (tests/sweep/fail_new.cpp, preloaded) fails the N-th operator new, for about RUNS
// values of N spread evenly over the requests of the run without faults (0: every one).
// usage: qel_sweep QEL SWEEP_FOLDER RUN_FOLDER [JOBS [--operator-new SHIM RUNS] [QEL OPTIONS...]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The outputs the program writes, and the earlier versions each run starts from.
const std::vector<std::string> output_sets = {"table", "stats", "kern", "fit", "hist"};

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string earlier_version(const std::string& set, const std::string& extension)
{
    return "earlier " + set + "." + extension + " that a failed step must keep\n";
}

// The preloaded library that fails the N-th operator new (empty: --fail-alloc faults).
std::string new_shim;

// Sanitizer reports get exit codes of their own and are also caught on standard error.
// Stacks are left unsymbolized: the leak check at exit would otherwise start the symbolizer
// for the suppressed font-library leaks of every run, and that was a quarter of a run's
// time. A run that breaks a rule is run again symbolized for the report. The runs keep five
// frames of each allocation's stack and 64 MB of freed memory in quarantine, which made a
// run a sixth cheaper (most of a run is the sanitizer's allocator and fresh pages); the run
// again for the report keeps whole stacks.
const std::string asan_options = "ASAN_OPTIONS=exitcode=86:detect_leaks=1:symbolize=0:malloc_context_size=5:quarantine_size_mb=64";
const std::string asan_options_symbolized = "ASAN_OPTIONS=exitcode=86:detect_leaks=1:symbolize=1";

struct Run {
    std::string fault;  // empty: the run without faults; else --fail-alloc's SPEC or N
    fs::path folder;
    bool symbolized = false;
    pid_t pid = -1;
    int status = 0;
};

// Starts qel in the run's own folder (OUT and WORK libraries, log, listing, message ids).
bool start(const std::string& qel, const fs::path& sweep, const std::vector<std::string>& options, Run& run)
{
    fs::remove_all(run.folder);
    fs::create_directories(run.folder / "out");
    fs::create_directories(run.folder / "work");
    for (const auto& set : output_sets)
        for (const char* extension : {"csv", "schema"})
            write_file(run.folder / "out" / (set + "." + extension), earlier_version(set, extension));
    std::vector<std::string> args = {qel,
                                     "--lib",
                                     "OUT=" + (run.folder / "out").string(),
                                     "--work",
                                     (run.folder / "work").string(),
                                     "--log",
                                     (run.folder / "log").string(),
                                     "--listing",
                                     (run.folder / "listing").string(),
                                     "--message-ids",
                                     (run.folder / "ids").string()};
    // @RUN@ in an option stands for the run's own folder (graph files go there)
    for (std::string option : options) {
        for (std::size_t at = option.find("@RUN@"); at != std::string::npos; at = option.find("@RUN@", at))
            option.replace(at, 5, run.folder.string());
        args.push_back(option);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
    env.push_back(run.symbolized ? asan_options_symbolized : asan_options);
    env.push_back("UBSAN_OPTIONS=halt_on_error=1:exitcode=87:print_stacktrace=1");
    if (!new_shim.empty()) {
        env.push_back("LD_PRELOAD=" + new_shim);
        env.push_back(run.fault.empty() ? "QEL_COUNT_NEW=" + (run.folder / "counts").string() : "QEL_FAIL_NEW=" + run.fault);
    } else if (run.fault.empty()) {
        args.insert(args.end(), {"--alloc-counts", (run.folder / "counts").string()});
    } else {
        args.insert(args.end(), {"--fail-alloc", run.fault});
    }
    args.push_back((sweep / "sweep.qel").string());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string stderr_path = (run.folder / "stderr").string();
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, sweep.c_str());
    int rc = posix_spawn(&run.pid, qel.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

void finish(Run& run)
{
    while (waitpid(run.pid, &run.status, 0) < 0 && errno == EINTR) {
    }
}

struct Baseline {
    std::map<std::string, std::string> files;  // out/NAME -> bytes
    std::string listing;
    std::string log;  // with the run's folder as @RUN@
};

// The run's log, its own folder (in the names of graph files, say) written as @RUN@.
std::string run_log(const Run& run)
{
    std::string log = read_file(run.folder / "log");
    const std::string folder = run.folder.string();
    for (std::size_t at = log.find(folder); at != std::string::npos; at = log.find(folder, at)) log.replace(at, folder.size(), "@RUN@");
    return log;
}

// The first line where two texts differ, both ways, for the report.
std::string first_difference(const std::string& expected, const std::string& actual)
{
    std::istringstream a(expected), b(actual);
    std::string x, y;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, x)), more_b = static_cast<bool>(std::getline(b, y));
        if (!more_a && !more_b) return "";
        if (!more_a) x = "(end)";
        if (!more_b) y = "(end)";
        if (x != y || !more_a || !more_b) return "line " + std::to_string(line) + ": \"" + y + "\" instead of \"" + x + "\"";
    }
}

// The rules every run with a fault must keep; gives the faults found (empty: none).
std::vector<std::string> check(const Run& run, const Baseline& base)
{
    std::vector<std::string> faults;
    if (!WIFEXITED(run.status)) {
        faults.push_back("ended by signal " + std::to_string(WTERMSIG(run.status)));
        return faults;
    }
    const int status = WEXITSTATUS(run.status);
    if (status != 0 && status != 1) faults.push_back("exit status " + std::to_string(status));
    const std::string log = read_file(run.folder / "log");
    // a shortage before the log is open can only be said on standard error
    const std::string err = read_file(run.folder / "stderr");
    if (log.empty() && status == 1 && err == "qel: out of memory\n") return faults;
    if (!err.empty()) faults.push_back("standard error: " + err.substr(0, 400));
    const bool error = log.find("ERROR:") != std::string::npos;
    if (status != 0 && !error) faults.push_back("non-zero exit status without an ERROR line");
    if (status == 0 && error) faults.push_back("an ERROR line with exit status 0");
    if (status != 0) {
        // the shortage is named: the memory message, the step's count of failed requests,
        // or the step that ran out of memory
        std::istringstream ids(read_file(run.folder / "ids"));
        bool named = false;
        int said = 0;
        for (std::string id; ids >> id;) {
            named = named || id == "1/10" || id == "1/12" || id == "1/13" || id == "1/14" || id == "1/16" || id == "1/32";
            if (id == "1/10" || id == "1/13" || id == "1/16") ++said;
        }
        // (the message-id file itself may be what ran short)
        if (!named && log.find("ERROR: Out of memory") == std::string::npos) faults.push_back("the log does not name the memory shortage");
        // one request failed: one memory message
        if (said > 1) faults.push_back("the memory message " + std::to_string(said) + " times");
    }

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(run.folder / "out")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : base.files) expected.push_back(name);
    if (names != expected) {
        std::string list;
        for (const auto& n : names) list += " " + n;
        faults.push_back("the OUT library holds" + list);
    }
    if (!fs::is_empty(run.folder / "work")) faults.push_back("files left in the WORK library");

    for (const auto& set : output_sets) {
        const std::string data = read_file(run.folder / "out" / (set + ".csv"));
        const std::string schema = read_file(run.folder / "out" / (set + ".schema"));
        const bool earlier = data == earlier_version(set, "csv") && schema == earlier_version(set, "schema");
        const bool complete = data == base.files.at(set + ".csv") && schema == base.files.at(set + ".schema");
        if (!earlier && !complete) faults.push_back("OUT." + set + " is neither the earlier pair nor the complete one");
        if (status == 0 && !complete) faults.push_back("OUT." + set + " not written by a run that succeeded");
    }
    if (status == 0 && read_file(run.folder / "listing") != base.listing) faults.push_back("a run that succeeded gives another listing");
    if (status == 0) {
        const std::string own = run_log(run);
        if (own != base.log) faults.push_back("a run that succeeded gives another log, " + first_difference(base.log, own));
    }
    return faults;
}

// Runs a run that broke a rule once more with symbolized stacks and shows its standard
// error, so that a sanitizer report reads with function names and lines.
void show_symbolized(const std::string& qel, const fs::path& sweep, const std::vector<std::string>& options, const Run& run)
{
    Run again{run.fault, run.folder.string() + "-symbolized", true};
    if (!start(qel, sweep, options, again)) {
        std::cout << "  (cannot run it again symbolized)\n";
        return;
    }
    finish(again);
    const std::string err = read_file(again.folder / "stderr");
    if (err.empty()) {
        std::cout << "  run again symbolized: nothing on standard error\n";
        return;
    }
    std::cout << "  run again symbolized, standard error:\n";
    std::istringstream lines(err);
    int shown = 0;
    for (std::string line; std::getline(lines, line) && shown < 80; ++shown) std::cout << "    " << line << '\n';
    if (shown == 80) std::cout << "    ... (the rest in " << (again.folder / "stderr").string() << ")\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: qel_sweep QEL SWEEP_FOLDER RUN_FOLDER [JOBS [QEL OPTIONS...]]\n";
        return 2;
    }
    const std::string qel = fs::absolute(argv[1]).string();
    const fs::path sweep = fs::absolute(argv[2]);
    const fs::path runs = fs::absolute(argv[3]);
    const std::size_t jobs = argc > 4 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[4]))) : 4;
    std::vector<std::string> options(argv + std::min(argc, 5), argv + argc);
    long new_runs = 0;
    if (options.size() >= 3 && options[0] == "--operator-new") {
        new_shim = fs::absolute(options[1]).string();
        new_runs = std::atol(options[2].c_str());
        options.erase(options.begin(), options.begin() + 3);
    }
    const auto started = std::chrono::steady_clock::now();

    Run first{"", runs / "baseline"};
    if (!start(qel, sweep, options, first)) {
        std::cerr << "cannot start " << qel << '\n';
        return 2;
    }
    finish(first);
    if (!WIFEXITED(first.status) || WEXITSTATUS(first.status) != 0) {
        std::cerr << "the run without faults failed:\n" << read_file(first.folder / "log") << read_file(first.folder / "stderr");
        return 1;
    }
    Baseline base;
    for (const auto& entry : fs::directory_iterator(first.folder / "out"))
        base.files[entry.path().filename().string()] = read_file(entry.path());
    base.listing = read_file(first.folder / "listing");
    base.log = run_log(first);
    for (const auto& set : output_sets)
        if (base.files[set + ".csv"] == earlier_version(set, "csv")) {
            std::cerr << "the run without faults did not write OUT." << set << '\n';
            return 1;
        }

    // counts lines: KIND:N (requests) and create-KIND:N (pool creations); with the shim
    // one line, the number of operator new requests
    std::vector<std::string> faults;
    std::map<std::string, long> counts;
    std::istringstream lines(read_file(first.folder / "counts"));
    if (!new_shim.empty()) {
        const long n = std::atol(read_file(first.folder / "counts").c_str());
        counts["operator new"] = n;
        const long stride = new_runs > 0 ? std::max(1L, n / new_runs) : 1;
        for (long k = 1; k <= n; k += stride) faults.push_back(std::to_string(k));
        if (n > 0 && faults.back() != std::to_string(n)) faults.push_back(std::to_string(n));
    }
    for (std::string line; new_shim.empty() && std::getline(lines, line);) {
        auto colon = line.rfind(':');
        if (colon == std::string::npos) continue;
        long n = std::atol(line.c_str() + colon + 1);
        counts[line.substr(0, colon)] = n;
        for (long k = 1; k <= n; ++k) faults.push_back(line.substr(0, colon) + ":" + std::to_string(k));
    }
    if (faults.empty()) {
        std::cerr << "the run without faults counted no memory request\n";
        return 1;
    }

    std::vector<Run> active;
    std::size_t next = 0, failed_runs = 0;
    auto settle = [&](Run& run) {
        finish(run);
        auto found = check(run, base);
        if (!found.empty()) {
            ++failed_runs;
            std::cout << (new_shim.empty() ? "--fail-alloc " : "QEL_FAIL_NEW=") << run.fault << ":\n";
            for (const auto& f : found) std::cout << "  " << f << '\n';
            show_symbolized(qel, sweep, options, run);
        } else {
            fs::remove_all(run.folder);
        }
    };
    while (next < faults.size() || !active.empty()) {
        while (active.size() < jobs && next < faults.size()) {
            Run run{faults[next], runs / ("fault-" + std::to_string(next))};
            ++next;
            if (!start(qel, sweep, options, run)) {
                std::cout << "--fail-alloc " << run.fault << ": cannot start qel\n";
                ++failed_runs;
                continue;
            }
            active.push_back(run);
        }
        if (active.empty()) break;
        settle(active.front());
        active.erase(active.begin());
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "swept";
    for (const auto& [kind, n] : counts) std::cout << ' ' << kind << ':' << n;
    std::cout << "\n" << faults.size() << " runs with a fault, " << failed_runs << " broke a rule, " << seconds << " s\n";
    return failed_runs == 0 ? 0 : 1;
}
