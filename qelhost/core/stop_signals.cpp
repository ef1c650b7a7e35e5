// The list of what a signal must remove, and the handler that removes it.
#include "qelhost/core/stop_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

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
std::atomic<bool> ids_listed{false};
char ids_line[64];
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
    for (ListedPath& slot : listed)
        if (slot.used.load(std::memory_order_acquire)) unlink(slot.path);
    if (work_listed.load(std::memory_order_acquire)) stop_remove_folder(work_folder);
    const int log = log_file[0] != '\0' ? open(log_file, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC) : STDERR_FILENO;
    if (log >= 0) {
        write_text(log, line_before);
        write_text(log, signal_name(number));
        write_text(log, line_after);
        if (log != STDERR_FILENO) close(log);
    }
    // the message-id file tells the same story as the log: the stop is its last id
    if (ids_listed.load(std::memory_order_acquire)) {
        const int ids = open(ids_file, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (ids >= 0) {
            write_text(ids, ids_line);
            close(ids);
        }
    }
    errno = saved;
    raise(number);  // SA_RESETHAND: the default action now, once the handler returns
}

}  // namespace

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

void stop_set_message_ids(const std::string& path, const std::string& line) noexcept
{
    ids_listed.store(false, std::memory_order_release);
    if (path.empty() || path.size() >= path_room || line.size() >= sizeof ids_line) return;
    copy_text(ids_file, path_room, path);
    copy_text(ids_line, sizeof ids_line, line);
    ids_listed.store(true, std::memory_order_release);
}

void stop_remove_folder(const char* path) noexcept
{
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    remove_entries(folder, 0);
    close(folder);
    rmdir(path);
}

void stop_on_signals(const std::string& log_path, const std::string& before, const std::string& after)
{
    copy_text(log_file, path_room, log_path.size() < path_room ? log_path : std::string());
    copy_text(line_before, sizeof line_before, before);
    copy_text(line_after, sizeof line_after, after);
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
