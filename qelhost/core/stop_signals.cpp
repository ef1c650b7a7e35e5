// The list of what a signal must remove, and the handler that removes it.
#include "qelhost/core/stop_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace qelhost {

namespace {

constexpr std::size_t path_room = 4096;
// files written at once: a step's output data sets, a graph page, the report, the logs
constexpr std::size_t listed_room = 256;

// A slot is read by the handler only while `used` is set; it is set after the path is in
// place and cleared before the slot is given back.
struct ListedPath {
    std::atomic<bool> used{false};
    char path[path_room];
};

ListedPath listed[listed_room];
std::mutex listed_lock;  // between threads; the handler takes no lock
char work_folder[path_room];
std::atomic<bool> work_listed{false};
char log_file[path_room];
char ids_file[path_room];
// a log or message-id file that is a stream the run was given: its descriptor, else -1
volatile sig_atomic_t log_descriptor = -1, ids_descriptor = -1;
std::atomic<bool> ids_listed{false};
char ids_line[64];
// the pair being put in place: record, schema temporary, schema, data temporary, data, kept schema
char commit_paths[6][path_room];
std::atomic<bool> commit_listed{false};
char line_before[1024];
char line_after[1024];

void copy_text(char* to, std::size_t room, const std::string& text)
{
    const std::size_t n = text.size() < room ? text.size() : room - 1;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

void write_text(int fd, const char* text)
{
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

const char* signal_name(int number)
{
    switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
    }
}

void remove_entries(int folder, int depth)
{
    // entries removed while reading may shift the rest: read again until a pass finds none
    for (int pass = 0; pass < 64; ++pass) {
        if (lseek(folder, 0, SEEK_SET) != 0) return;
        bool found = false;
        alignas(8) char buffer[8192];
        for (long n; (n = syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0;) {
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                found = true;
                if (unlinkat(folder, name, 0) == 0 || errno != EISDIR || depth >= 8) continue;
                const int sub = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    remove_entries(sub, depth + 1);
                    close(sub);
                }
                unlinkat(folder, name, AT_REMOVEDIR);
            }
        }
        if (!found) return;
    }
}

void on_stop_signal(int number)
{
    const int saved = errno;
    if (commit_listed.load(std::memory_order_acquire)) {
        // the schema first, as the commit does: a rename already made fails harmlessly
        rename(commit_paths[1], commit_paths[2]);
        rename(commit_paths[3], commit_paths[4]);
        if (commit_paths[5][0] != '\0') unlink(commit_paths[5]);
        unlink(commit_paths[0]);
    }
    for (ListedPath& slot : listed)
        if (slot.used.load(std::memory_order_acquire)) unlink(slot.path);
    if (work_listed.load(std::memory_order_acquire)) stop_remove_folder(work_folder);
    const bool log_opened = log_descriptor < 0 && log_file[0] != '\0';
    const int log = log_descriptor >= 0 ? log_descriptor
                    : log_opened        ? open(log_file, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC)
                                        : STDERR_FILENO;
    if (log >= 0) {
        write_text(log, line_before);
        write_text(log, signal_name(number));
        write_text(log, line_after);
        if (log_opened) close(log);
    }
    // the message-id file tells the same story as the log: the stop is its last id
    if (ids_listed.load(std::memory_order_acquire)) {
        const int ids = ids_descriptor >= 0 ? ids_descriptor : open(ids_file, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (ids >= 0) {
            write_text(ids, ids_line);
            if (ids_descriptor < 0) close(ids);
        }
    }
    errno = saved;
    raise(number);  // SA_RESETHAND: the default action now, once the handler returns
}

}  // namespace

StopSignalsHeldBack::StopSignalsHeldBack() noexcept
{
    sigset_t stopping;
    sigemptyset(&stopping);
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&stopping, number);
    pthread_sigmask(SIG_BLOCK, &stopping, &before);
}

StopSignalsHeldBack::~StopSignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }

void stop_list_temporary(const std::string& path) noexcept
{
    if (path.empty() || path.size() >= path_room) return;
    std::lock_guard<std::mutex> hold(listed_lock);
    for (ListedPath& slot : listed)
        if (!slot.used.load(std::memory_order_relaxed)) {
            copy_text(slot.path, path_room, path);
            slot.used.store(true, std::memory_order_release);
            return;
        }
}

void stop_forget_temporary(const std::string& path) noexcept
{
    if (path.empty() || path.size() >= path_room) return;
    std::lock_guard<std::mutex> hold(listed_lock);
    for (ListedPath& slot : listed)
        if (slot.used.load(std::memory_order_relaxed) && path == slot.path) {
            slot.used.store(false, std::memory_order_release);
            return;
        }
}

void stop_set_work_folder(const std::string& path) noexcept
{
    work_listed.store(false, std::memory_order_release);
    if (path.empty() || path.size() >= path_room) return;
    copy_text(work_folder, path_room, path);
    work_listed.store(true, std::memory_order_release);
}

void stop_set_commit(const std::string& record, const std::string& schema_temp, const std::string& schema, const std::string& data_temp,
                     const std::string& data, const std::string& kept) noexcept
{
    commit_listed.store(false, std::memory_order_release);
    const std::string* paths[6] = {&record, &schema_temp, &schema, &data_temp, &data, &kept};
    for (int i = 0; i < 6; ++i) {
        if (paths[i]->size() >= path_room) return;
        copy_text(commit_paths[i], path_room, *paths[i]);
    }
    commit_listed.store(true, std::memory_order_release);
}

void stop_clear_commit() noexcept { commit_listed.store(false, std::memory_order_release); }

void stop_set_message_ids(const std::string& path, const std::string& line, int descriptor) noexcept
{
    ids_listed.store(false, std::memory_order_release);
    ids_descriptor = descriptor;
    if (path.empty() || path.size() >= path_room || line.size() >= sizeof ids_line) return;
    copy_text(ids_file, path_room, path);
    copy_text(ids_line, sizeof ids_line, line);
    ids_listed.store(true, std::memory_order_release);
}

namespace {

// The start time of a process (clock ticks since boot, /proc/PID/stat's 22nd field), or empty.
std::string start_time_of(const std::string& pid)
{
    const int fd = open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return std::string();
    const std::string text(buffer, static_cast<std::size_t>(n));
    std::size_t at = text.rfind(')');
    if (at == std::string::npos) return std::string();
    // fields from the third on, after the name in parentheses
    for (int field = 2; field < 22; ++field) {
        at = text.find(' ', at + 1);
        if (at == std::string::npos) return std::string();
    }
    const std::size_t end = text.find(' ', at + 1);
    return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

bool all_digits(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::mutex swept_lock;
std::vector<std::string> swept;

}  // namespace

const std::string& run_mark()
{
    static const std::string mark = [] {
        const std::string pid = std::to_string(getpid());
        return "q" + pid + "-" + start_time_of(pid);
    }();
    return mark;
}

bool run_mark_gone(const std::string& mark)
{
    const std::size_t dash = mark.find('-');
    if (mark.size() < 4 || mark[0] != 'q' || dash == std::string::npos) return false;
    const std::string pid = mark.substr(1, dash - 1), start = mark.substr(dash + 1);
    if (!all_digits(pid) || !all_digits(start) || pid.size() > 9) return false;
    if (kill(static_cast<pid_t>(std::stol(pid)), 0) != 0) return errno == ESRCH;
    const std::string now = start_time_of(pid);
    return !now.empty() && now != start;
}

void sweep_left_by_gone_runs(const std::string& folder)
{
    {
        std::lock_guard<std::mutex> hold(swept_lock);
        for (const std::string& done : swept)
            if (done == folder) return;
        swept.push_back(folder);
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    const std::string& mine = run_mark();
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (name.rfind("qelwork-q", 0) == 0 && name.size() > 15) {
            const std::string mark = name.substr(8, name.size() - 8 - 7);
            if (name[name.size() - 7] == '-' && mark != mine && run_mark_gone(mark)) stop_remove_folder(path.c_str());
            continue;
        }
        // ".NAME.MARK.XXXXXX"
        if (name.size() < 12 || name[0] != '.' || name[name.size() - 7] != '.') continue;
        const std::string stem = name.substr(0, name.size() - 7);
        const std::size_t dot = stem.rfind('.');
        if (dot == std::string::npos || dot == 0) continue;
        const std::string mark = stem.substr(dot + 1), target = stem.substr(1, dot - 1);
        if (mark == mine || !run_mark_gone(mark)) continue;
        // a data set's files named by its commit record wait for the next read
        const std::size_t extension = target.rfind('.');
        if (extension != std::string::npos) {
            const std::string record = folder + "/." + target.substr(0, extension) + ".csv.commit";
            if (access(record.c_str(), F_OK) == 0) continue;
        }
        unlink(path.c_str());
    }
}

void stop_remove_folder(const char* path) noexcept
{
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    remove_entries(folder, 0);
    close(folder);
    rmdir(path);
}

namespace {

std::atomic<bool> installed{false};

}  // namespace

void stop_set_log_file(const std::string& path, int descriptor) noexcept
{
    StopSignalsHeldBack held;
    log_descriptor = descriptor;
    copy_text(log_file, path_room, path.size() < path_room ? path : std::string());
}

void stop_on_signals(const std::string& before, const std::string& after)
{
    StopSignalsHeldBack held;
    copy_text(line_before, sizeof line_before, before);
    copy_text(line_after, sizeof line_after, after);
    if (installed.exchange(true)) return;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);  // one signal's removal is not interrupted by another's
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        struct sigaction earlier {};
        if (sigaction(number, nullptr, &earlier) != 0 || earlier.sa_handler == SIG_IGN) continue;
        sigaction(number, &action, nullptr);
    }
}

}  // namespace qelhost
