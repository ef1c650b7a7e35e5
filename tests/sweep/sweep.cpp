// The memory-request sweep. Each step of tests/sweep/steps/ is a program of its own: the
// prelude, the step, and the step after it (after.qel). For each, qel runs once on the
// prelude and the step to count the memory requests and pool creations per pool kind (all
// of them are the step's: nothing outside a step makes one), once on the whole program
// without faults, then once per request and per creation of the step with that one failing
// (--fail-alloc), several runs at a time, and every run is checked:
//   - it ends by itself (no signal, no sanitizer report on standard error);
//   - its exit status is non-zero exactly when the log holds an ERROR line, and a failed
//     run names the shortage, once;
//   - each output data set (data and schema) is either the earlier pair, byte for byte, or
//     the complete pair of the run without faults; no temporary file is left behind;
//   - the step after the one that ran short runs in full (OUT.after complete);
//   - a run that succeeds gives the listing, the log and the outputs of the run without
//     faults (a shortage recovered from leaves no trace).
// A step's runs cost that step's time alone, not that of the whole list.
// With --operator-new SHIM RUNS the faults are those of the host's own C++ storage instead:
// SHIM (tests/sweep/fail_new.cpp, preloaded) fails the N-th operator new, for about RUNS
// values of N spread evenly over the requests of the programs' runs without faults (0:
// every one); those include the session's own, so the step after need not run then.
// --skip STEP leaves out the step of that name (its file name without .qel).
// usage: qel_sweep QEL SWEEP_FOLDER RUN_FOLDER [JOBS [--operator-new SHIM RUNS] [--skip STEP]... [QEL OPTIONS...]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// The outputs the programs write (OUT.after by the step after each one), and the earlier
// versions each run starts from.
const std::vector<std::string> output_sets = {"table", "stats", "kern", "fit", "hist", "after"};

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

struct Baseline {
    std::map<std::string, std::string> files;  // out/NAME -> bytes
    std::string listing;
    std::string log;  // with the run's folder as @RUN@
};

// A step swept: its program files and the run of its whole program without faults.
struct Program {
    std::string name;
    fs::path whole;    // prelude, step, step after
    fs::path counted;  // prelude and step: the requests that fail in turn
    Baseline base;
};

struct Run {
    std::size_t program = 0;
    fs::path source;     // the program file qel runs
    std::string fault;   // --fail-alloc's SPEC or the N-th operator new; empty: no fault
    bool count = false;  // write the counts of requests (no fault then)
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
        if (run.count) env.push_back("QEL_COUNT_NEW=" + (run.folder / "counts").string());
        if (!run.fault.empty()) env.push_back("QEL_FAIL_NEW=" + run.fault);
    } else if (run.count) {
        args.insert(args.end(), {"--alloc-counts", (run.folder / "counts").string()});
    } else if (!run.fault.empty()) {
        args.insert(args.end(), {"--fail-alloc", run.fault});
    }
    args.push_back(run.source.string());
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

// Runs every run, JOBS at a time, and hands each to SETTLE as it ends (whichever ends
// first: one long run holds back no other). Gives the number that could not start.
template <typename Settle>
std::size_t run_all(const std::string& qel, const fs::path& sweep, const std::vector<std::string>& options, std::vector<Run>& runs,
                    std::size_t jobs, Settle settle)
{
    std::map<pid_t, std::size_t> active;
    std::size_t next = 0, not_started = 0;
    while (next < runs.size() || !active.empty()) {
        while (active.size() < jobs && next < runs.size()) {
            Run& run = runs[next];
            if (start(qel, sweep, options, run)) {
                active[run.pid] = next;
            } else {
                std::cout << run.source.filename().string() << ' ' << run.fault << ": cannot start qel\n";
                ++not_started;
            }
            ++next;
        }
        if (active.empty()) continue;
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            std::cout << "waiting for the runs failed\n";
            return not_started + active.size() + (runs.size() - next);
        }
        auto found = active.find(pid);
        if (found == active.end()) continue;
        Run& run = runs[found->second];
        active.erase(found);
        run.status = status;
        settle(run);
    }
    return not_started;
}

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
        // the session goes on after a shortage in a step (the host's own storage can also
        // run short outside the steps, where the session may end)
        if (set == "after" && !complete && new_shim.empty())
            faults.push_back("the step after the one that ran short did not write OUT.after");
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
    Run again = run;
    again.folder = run.folder.string() + "-symbolized";
    again.symbolized = true;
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

// The steps to sweep, each written out as its two program files under RUNS/programs.
std::vector<Program> write_programs(const fs::path& sweep, const fs::path& runs, const std::vector<std::string>& skipped)
{
    const std::string prelude = read_file(sweep / "prelude.qel");
    const std::string after = read_file(sweep / "after.qel");
    std::vector<fs::path> steps;
    for (const auto& entry : fs::directory_iterator(sweep / "steps"))
        if (entry.path().extension() == ".qel" && std::find(skipped.begin(), skipped.end(), entry.path().stem().string()) == skipped.end())
            steps.push_back(entry.path());
    std::sort(steps.begin(), steps.end());
    fs::create_directories(runs / "programs");
    std::vector<Program> programs;
    for (const auto& step : steps) {
        Program p;
        p.name = step.stem().string();
        p.whole = runs / "programs" / (p.name + ".qel");
        p.counted = runs / "programs" / (p.name + "-counted.qel");
        const std::string text = read_file(step);
        write_file(p.whole, prelude + text + after);
        write_file(p.counted, prelude + text);
        programs.push_back(p);
    }
    return programs;
}

// A counts file: lines KIND:N (requests) and create-KIND:N (pool creations); with the shim
// one number, the operator new requests.
std::map<std::string, long> read_counts(const fs::path& file)
{
    std::map<std::string, long> counts;
    const std::string text = read_file(file);
    if (!new_shim.empty()) {
        counts["operator new"] = std::atol(text.c_str());
        return counts;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto colon = line.rfind(':');
        if (colon != std::string::npos) counts[line.substr(0, colon)] = std::atol(line.c_str() + colon + 1);
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: qel_sweep QEL SWEEP_FOLDER RUN_FOLDER [JOBS [--operator-new SHIM RUNS] [--skip STEP]... [QEL OPTIONS...]]\n";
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
    std::vector<std::string> skipped;
    while (options.size() >= 2 && options[0] == "--skip") {
        skipped.push_back(options[1]);
        options.erase(options.begin(), options.begin() + 2);
    }
    const auto started = std::chrono::steady_clock::now();

    std::vector<Program> programs = write_programs(sweep, runs, skipped);
    if (programs.empty()) {
        std::cerr << "no step to sweep in " << (sweep / "steps").string() << '\n';
        return 2;
    }

    // Each program once without faults, and its step once counting the requests.
    std::vector<Run> first;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        Run whole;
        whole.program = i;
        whole.source = programs[i].whole;
        whole.folder = runs / (programs[i].name + "-baseline");
        Run counting = whole;
        counting.source = programs[i].counted;
        counting.count = true;
        counting.folder = runs / (programs[i].name + "-counts");
        first.push_back(whole);
        first.push_back(counting);
    }
    bool setup_failed = run_all(qel, sweep, options, first, jobs, [](Run&) {}) != 0;
    std::map<std::string, long> counts;  // over all steps, for the summary
    std::vector<std::map<std::string, long>> step_counts(programs.size());
    for (const Run& run : first) {
        const Program& p = programs[run.program];
        if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
            std::cerr << "the run of " << run.source.filename().string() << " without faults failed:\n"
                      << read_file(run.folder / "log") << read_file(run.folder / "stderr");
            setup_failed = true;
        } else if (run.count) {
            step_counts[run.program] = read_counts(run.folder / "counts");
            for (const auto& [kind, n] : step_counts[run.program]) counts[kind] += n;
        } else {
            Baseline& base = programs[run.program].base;
            for (const auto& entry : fs::directory_iterator(run.folder / "out"))
                base.files[entry.path().filename().string()] = read_file(entry.path());
            base.listing = read_file(run.folder / "listing");
            base.log = run_log(run);
            if (base.files["after.csv"] == earlier_version("after", "csv")) {
                std::cerr << "the step after " << p.name << " did not write OUT.after\n";
                setup_failed = true;
            }
        }
    }
    if (setup_failed) return 1;
    // every output set is written by some step, so that every one is checked
    for (const auto& set : output_sets) {
        bool written = false;
        for (const auto& p : programs) written = written || p.base.files.at(set + ".csv") != earlier_version(set, "csv");
        if (!written) {
            std::cerr << "no step writes OUT." << set << '\n';
            return 1;
        }
    }

    // one run per request and per creation of each step (with the shim, about RUNS spread
    // over all of them)
    std::vector<Run> faulty;
    const long stride = counts.count("operator new") != 0 && new_runs > 0 ? std::max(1L, counts["operator new"] / new_runs) : 1;
    // A machine with few processors can sweep a sample: QEL_SWEEP_SAMPLE=K keeps every K-th
    // request of each kind and step (and always its first and last), from an offset that
    // moves with the day, so that successive days cover every request.
    const long sample = std::max(1L, std::atol(std::getenv("QEL_SWEEP_SAMPLE") != nullptr ? std::getenv("QEL_SWEEP_SAMPLE") : "1"));
    const long offset = sample > 1 ? static_cast<long>(std::time(nullptr) / 86400 % sample) : 0;
    if (sample > 1)
        std::cout << "sweeping a sample (QEL_SWEEP_SAMPLE=" << sample << "): of each kind and step the requests " << offset + 1 << ", "
                  << offset + 1 + sample << ", " << offset + 1 + 2 * sample << ", ... and the first and last\n";
    for (std::size_t i = 0; i < programs.size(); ++i)
        for (const auto& [kind, n] : step_counts[i]) {
            std::vector<std::string> specs;
            for (long k = 1; k <= n; k += stride) {
                if (sample > 1 && k != 1 && k != n && (k - 1) % sample != offset) continue;
                specs.push_back(new_shim.empty() ? kind + ":" + std::to_string(k) : std::to_string(k));
            }
            if (!new_shim.empty() && n > 0 && (n - 1) % stride != 0) specs.push_back(std::to_string(n));
            for (const auto& spec : specs) {
                Run run;
                run.program = i;
                run.source = programs[i].whole;
                run.fault = spec;
                run.folder = runs / ("fault-" + std::to_string(faulty.size()));
                faulty.push_back(run);
            }
        }
    if (faulty.empty()) {
        std::cerr << "the runs without faults counted no memory request\n";
        return 1;
    }

    std::size_t failed_runs = 0;
    failed_runs += run_all(qel, sweep, options, faulty, jobs, [&](Run& run) {
        auto found = check(run, programs[run.program].base);
        if (found.empty()) {
            fs::remove_all(run.folder);
            return;
        }
        ++failed_runs;
        std::cout << programs[run.program].name << ", " << (new_shim.empty() ? "--fail-alloc " : "QEL_FAIL_NEW=") << run.fault << " ("
                  << run.folder.filename().string() << "):\n";
        for (const auto& f : found) std::cout << "  " << f << '\n';
        show_symbolized(qel, sweep, options, run);
    });

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "swept " << programs.size() << " steps:";
    for (const auto& [kind, n] : counts) std::cout << ' ' << kind << ':' << n;
    std::cout << "\n" << faulty.size() << " runs with a fault, " << failed_runs << " broke a rule, " << seconds << " s\n";
    return failed_runs == 0 ? 0 : 1;
}
