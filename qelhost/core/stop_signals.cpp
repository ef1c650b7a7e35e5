// The list of what a signal must remove, and the handler that removes it.
#include "qelhost/core/stop_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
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

// The run's lock in each folder that holds something of its own (".qelrun.MARK", locked
// while the run lives): taken with the folder's first listed temporary (or the WORK folder)
// and removed with its last, so that no lock file stays among the user's files. A later
// run that can take the lock knows the run is gone. Changed under listed_lock.
constexpr std::size_t lock_room = 64;
struct RunLock {
    std::atomic<bool> used{false};
    int fd = -1;
    int holders = 0;
    char folder[path_room];
    char path[path_room];
};
RunLock run_locks[lock_room];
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
    // the lock files last: what they vouch for is gone
    for (RunLock& lock : run_locks)
        if (lock.used.load(std::memory_order_acquire)) unlink(lock.path);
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

namespace {

constexpr const char lock_prefix[] = ".qelrun.";

// The folder part of a listed path ("." for a bare name), into `to`.
void folder_part(const char* path, char* to)
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(to, ".");
        return;
    }
    const std::size_t n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    std::memcpy(to, path, n);
    to[n] = '\0';
}

// Creates and locks the run's lock file at `path`; its text, the mark, is written once the
// lock is held, so that a sweep never takes a file being made for a gone run's. A file of
// the name already there is a forked copy's of this run, taken over when free.
int make_run_lock(const char* path, const std::string& mark) noexcept
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    char text[64];
    const std::size_t n = mark.size() < sizeof text - 1 ? mark.size() : sizeof text - 2;
    std::memcpy(text, mark.data(), n);
    text[n] = '\n';
    if (write(fd, text, n + 1) != static_cast<ssize_t>(n + 1)) {
        close(fd);
        unlink(path);
        return -1;
    }
    return fd;
}

// Under listed_lock: one more holder of the run's lock in `folder`.
void take_run_lock(const char* folder) noexcept
{
    const std::string& mark = run_mark();
    if (std::strlen(folder) + sizeof lock_prefix + mark.size() + 1 >= path_room) return;
    RunLock* free_slot = nullptr;
    for (RunLock& lock : run_locks) {
        if (!lock.used.load(std::memory_order_relaxed)) {
            if (free_slot == nullptr) free_slot = &lock;
            continue;
        }
        if (std::strcmp(lock.folder, folder) == 0) {
            ++lock.holders;
            return;
        }
    }
    if (free_slot == nullptr) return;  // its temporaries are then only never swept
    RunLock& lock = *free_slot;
    std::strcpy(lock.folder, folder);
    std::strcpy(lock.path, folder);
    std::strcat(lock.path, std::strcmp(folder, "/") == 0 ? "" : "/");
    std::strcat(lock.path, lock_prefix);
    std::strcat(lock.path, mark.c_str());
    lock.fd = make_run_lock(lock.path, mark);
    if (lock.fd < 0) return;
    lock.holders = 1;
    lock.used.store(true, std::memory_order_release);
}

// Under listed_lock: one holder fewer; the last removes the file, then lets the lock go (a
// sweep that takes it then finds the name gone, not a gone run).
void give_run_lock(const char* folder) noexcept
{
    for (RunLock& lock : run_locks)
        if (lock.used.load(std::memory_order_relaxed) && std::strcmp(lock.folder, folder) == 0) {
            if (--lock.holders > 0) return;
            lock.used.store(false, std::memory_order_release);
            unlink(lock.path);
            close(lock.fd);
            lock.fd = -1;
            return;
        }
}

}  // namespace

void stop_list_temporary(const std::string& path) noexcept
{
    if (path.empty() || path.size() >= path_room) return;
    std::lock_guard<std::mutex> hold(listed_lock);
    for (ListedPath& slot : listed)
        if (!slot.used.load(std::memory_order_relaxed)) {
            copy_text(slot.path, path_room, path);
            char folder[path_room];
            folder_part(slot.path, folder);
            take_run_lock(folder);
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
            char folder[path_room];
            folder_part(slot.path, folder);
            give_run_lock(folder);
            return;
        }
}

void stop_set_work_folder(const std::string& path) noexcept
{
    std::lock_guard<std::mutex> hold(listed_lock);
    if (work_listed.load(std::memory_order_relaxed)) {
        work_listed.store(false, std::memory_order_release);
        give_run_lock(work_folder);
    }
    if (path.empty() || path.size() >= path_room) return;
    copy_text(work_folder, path_room, path);
    // the run's lock in it is the mark by which a later run knows the folder a gone run's
    take_run_lock(work_folder);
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

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool letter_or_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A mark as run_mark makes it: "q" and 16 lower-case hexadecimal digits.
bool is_mark(std::string_view text)
{
    if (text.size() != 17 || text[0] != 'q') return false;
    for (char c : text.substr(1))
        if (!lower_hex(c)) return false;
    return true;
}

// The six letters and digits mkstemp and mkdtemp put for their XXXXXX.
bool is_suffix(std::string_view text)
{
    if (text.size() != 6) return false;
    for (char c : text)
        if (!letter_or_digit(c)) return false;
    return true;
}

// "qelwork-MARK-XXXXXX": a WORK folder; gives its mark.
bool work_folder_form(std::string_view name, std::string* mark)
{
    constexpr std::string_view prefix = "qelwork-";
    if (name.size() != prefix.size() + 17 + 7 || name.substr(0, prefix.size()) != prefix || name[prefix.size() + 17] != '-' ||
        !is_mark(name.substr(prefix.size(), 17)) || !is_suffix(name.substr(name.size() - 6)))
        return false;
    *mark = std::string(name.substr(prefix.size(), 17));
    return true;
}

// ".NAME.MARK.XXXXXX": a temporary; gives the name it stands for and its mark.
bool temporary_form(std::string_view name, std::string* target, std::string* mark)
{
    if (name.size() < 1 + 1 + 1 + 17 + 7 || name[0] != '.') return false;
    const std::size_t at = name.size() - 7 - 17;
    if (name[at - 1] != '.' || name[name.size() - 7] != '.' || !is_mark(name.substr(at, 17)) || !is_suffix(name.substr(name.size() - 6)))
        return false;
    *target = std::string(name.substr(1, at - 2));
    *mark = std::string(name.substr(at, 17));
    return true;
}

// ".qelrun.MARK": a run's lock file; gives its mark.
bool lock_form(std::string_view name, std::string* mark)
{
    constexpr std::string_view prefix = lock_prefix;
    if (name.size() != prefix.size() + 17 || name.substr(0, prefix.size()) != prefix || !is_mark(name.substr(prefix.size()))) return false;
    *mark = std::string(name.substr(prefix.size()));
    return true;
}

// A descriptor holding a shared lock on the lock file of `mark` in the folder `dir` when
// that run is provably gone (its file there, of its text, and nobody holding its lock);
// -1 otherwise, a missing or strange lock file included. Held while its leftovers go.
int gone_run_lock(int dir, const std::string& mark)
{
    const std::string name = lock_prefix + mark;
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat held {
    }, now{};
    char text[64];
    const bool gone = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_size == static_cast<off_t>(mark.size() + 1) &&
                      flock(fd, LOCK_SH | LOCK_NB) == 0 &&
                      // still the file at that name: a run that ends removes it before its lock goes
                      fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
                      now.st_ino == held.st_ino && pread(fd, text, sizeof text, 0) == static_cast<ssize_t>(mark.size() + 1) &&
                      std::memcmp(text, mark.data(), mark.size()) == 0 && text[mark.size()] == '\n';
    if (gone) return fd;
    close(fd);
    return -1;
}

// Removes from `folder` what the runs of provably gone marks left there: their temporaries
// (regular files only) and WORK folders, then their lock files. `only`: that mark's alone,
// this run's own included when its lock there is free; empty: every mark but this run's.
void sweep_folder(const std::string& folder, const std::string& only)
{
    const std::string& mine = run_mark();
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    std::vector<std::string> names;
    if (DIR* listing = fdopendir(dup(dir))) {
        while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
        closedir(listing);
    }
    struct Judged {
        int lock = -1;
        bool kept = false;  // something of it stays: so does its lock file
    };
    std::map<std::string, Judged> judged;
    auto judge = [&](const std::string& mark) -> Judged& {
        auto found = judged.find(mark);
        if (found == judged.end()) found = judged.emplace(mark, Judged{gone_run_lock(dir, mark), false}).first;
        return found->second;
    };
    auto wanted = [&](const std::string& mark) { return only.empty() ? mark != mine : mark == only; };
    for (const std::string& name : names) {
        std::string mark, target;
        if (work_folder_form(name, &mark)) {
            if (!wanted(mark)) continue;
            // its own lock, inside it, is the mark the run put there
            const int work = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (work < 0) continue;
            const int lock = gone_run_lock(work, mark);
            close(work);
            if (lock >= 0) {
                stop_remove_folder((folder + "/" + name).c_str());
                close(lock);
            }
            continue;
        }
        if (lock_form(name, &mark)) {
            if (wanted(mark)) judge(mark);
            continue;
        }
        if (!temporary_form(name, &target, &mark) || !wanted(mark)) continue;
        Judged& run = judge(mark);
        if (run.lock < 0) continue;
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // a data set's files named by its commit record wait for the next read
        const std::size_t extension = target.rfind('.');
        if (extension != std::string::npos) {
            const std::string record = "." + target.substr(0, extension) + ".csv.commit";
            if (faccessat(dir, record.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
                run.kept = true;
                continue;
            }
        }
        unlinkat(dir, name.c_str(), 0);
    }
    for (auto& [mark, run] : judged) {
        if (run.lock < 0) continue;
        if (!run.kept) unlinkat(dir, (lock_prefix + mark).c_str(), 0);
        close(run.lock);
    }
    close(dir);
}

std::mutex swept_lock;
std::vector<std::string> swept;

}  // namespace

const std::string& run_mark()
{
    static const std::string mark = [] {
        // random, not the process id: a run in another process-id namespace or on another
        // machine sharing the folder has its own numbers
        unsigned char bytes[8] = {};
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            const std::uint64_t mixed = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
                                        static_cast<std::uint64_t>(time(nullptr)) ^ reinterpret_cast<std::uintptr_t>(&bytes);
            std::memcpy(bytes, &mixed, sizeof bytes);
        }
        std::string text = "q";
        for (unsigned char b : bytes) {
            text += "0123456789abcdef"[b >> 4];
            text += "0123456789abcdef"[b & 15];
        }
        return text;
    }();
    return mark;
}

void sweep_left_by_gone_runs(const std::string& folder)
{
    {
        std::lock_guard<std::mutex> hold(swept_lock);
        for (const std::string& done : swept)
            if (done == folder) return;
        swept.push_back(folder);
    }
    sweep_folder(folder, std::string());
}

void sweep_left_by_run(const std::string& folder, const std::string& mark)
{
    if (is_mark(mark)) sweep_folder(folder, mark);
}

bool run_mark_form(const std::string& text) { return is_mark(text); }

bool run_lock_held(const std::string& folder, const std::string& mark)
{
    if (!is_mark(mark)) return false;
    const int fd = open((folder + "/" + lock_prefix + mark).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool held = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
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
