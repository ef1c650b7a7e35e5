// Programs run as processes by the benchmarks that compare with R: wall time and peak
// resident size of a run, the path of a program on the PATH, and the median of three runs.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace qelbench {

struct ProcessRun {
    double seconds = -1.0;
    double peak_mb = 0.0;
    int status = -1;
};

// Runs a program with its arguments, output to /dev/null; wall time and peak resident size.
inline ProcessRun run_process(const std::vector<std::string>& argv)
{
    ProcessRun result;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return result;
    if (pid == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string on_path(const char* program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Three runs: the median time and the largest peak.
inline ProcessRun median_of_three(const std::vector<std::string>& argv)
{
    std::vector<ProcessRun> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(run_process(argv));
        if (runs.back().status != 0) return runs.back();
    }
    std::sort(runs.begin(), runs.end(), [](const ProcessRun& a, const ProcessRun& b) { return a.seconds < b.seconds; });
    ProcessRun m = runs[1];
    for (const auto& r : runs) m.peak_mb = std::max(m.peak_mb, r.peak_mb);
    return m;
}

// Several runs (QEL_BENCH_RUNS, default 3): the shortest and the median time, and the
// largest peak; a failed run ends them with its status.
struct RepeatedRuns {
    double min_seconds = -1.0;
    double median_seconds = -1.0;
    double peak_mb = 0.0;
    int status = -1;
};

// The shortest and median times and the peak memory of runs, as a benchmark's counters
// PREFIX_min_s, PREFIX_med_s and PREFIX_MB.
template <typename Counters>
void put_runs(Counters& counters, const std::string& prefix, const RepeatedRuns& runs)
{
    counters[prefix + "_min_s"] = runs.min_seconds;
    counters[prefix + "_med_s"] = runs.median_seconds;
    counters[prefix + "_MB"] = runs.peak_mb;
}

inline RepeatedRuns repeated_runs(const std::vector<std::string>& argv)
{
    const char* wanted = std::getenv("QEL_BENCH_RUNS");
    const int count = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 3;
    std::vector<double> times;
    RepeatedRuns summary;
    for (int i = 0; i < count; ++i) {
        const ProcessRun run = run_process(argv);
        summary.status = run.status;
        if (run.status != 0) return summary;
        times.push_back(run.seconds);
        summary.peak_mb = std::max(summary.peak_mb, run.peak_mb);
    }
    std::sort(times.begin(), times.end());
    summary.min_seconds = times.front();
    summary.median_seconds = times[times.size() / 2];
    return summary;
}

}  // namespace qelbench
