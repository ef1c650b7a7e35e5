// Files written whole or not at all: a temporary file beside the target, checked writes,
// close, rename.
#include "qelhost/core/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "qelhost/core/depth.h"
#include "qelhost/core/stop_signals.h"

namespace qelhost {

namespace {

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string file_name_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process's file-creation mask, read once (umask can only be read by setting it).
mode_t creation_mask()
{
    static const mode_t mask = [] {
        const mode_t m = umask(022);
        umask(m);
        return m;
    }();
    return mask;
}

bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void note_failure(WholeFile* file, int error)
{
    if (file->failure.empty()) file->failure = std::strerror(error);
}

bool flush(WholeFile* file)
{
    if (file->buffered == 0 || !file->failure.empty()) return file->failure.empty();
    const bool ok = write_all(file->fd, file->buffer, file->buffered);
    file->buffered = 0;
    if (!ok) note_failure(file, errno);
    return ok;
}

// A stream shared with the run's other outputs gets whole lines, as they are ended, so
// that lines of two outputs on one stream never mix.
bool flush_lines(WholeFile* file)
{
    if (!file->failure.empty()) return false;
    const void* end = memrchr(file->buffer, '\n', file->buffered);
    if (end == nullptr) return true;
    const std::size_t lines = static_cast<std::size_t>(static_cast<const char*>(end) - file->buffer) + 1;
    if (!write_all(file->fd, file->buffer, lines)) {
        note_failure(file, errno);
        file->buffered = 0;
        return false;
    }
    std::memmove(file->buffer, file->buffer + lines, file->buffered - lines);
    file->buffered -= lines;
    return true;
}

void close_descriptor(WholeFile* file)
{
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
}

bool failed(WholeFile* file, std::string* why)
{
    *why = file->failure;
    whole_file_discard(file);
    return false;
}

struct RunFile {
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;  // absolute
    std::string use;
    bool reserved = false;  // a name held for an output put in place at the end
};

std::mutex run_files_lock;
std::vector<RunFile> run_files;

// The name as one spelling: its folder resolved (links, "..", a relative path), then the
// name in it, not followed (the entry is what a rename replaces).
std::string absolute_name(const std::string& path)
{
    const std::string folder = folder_of(path);
    // held so that a shortage while it is copied does not leak realpath's buffer
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr), &std::free);
    if (real != nullptr) {
        const std::string name = real.get();
        return (name == "/" ? std::string() : name) + "/" + file_name_of(path);
    }
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return ec ? path : whole.lexically_normal().string();
}

void note_identity_counted(const struct stat& st, const std::string& name, const std::string& use)
{
    std::lock_guard<std::mutex> hold(run_files_lock);
    // a file put in place over an earlier one of the same name and use replaces its note:
    // the earlier file's inode may go to another file
    for (RunFile& f : run_files)
        if (!f.reserved && f.path == name && f.use == use) {
            f.device = st.st_dev;
            f.inode = st.st_ino;
            return;
        }
    run_files.push_back({st.st_dev, st.st_ino, name, use});
}

void note_identity(const struct stat& st, const std::string& path, const std::string& use) noexcept
{
    // only regular files: a device named twice (/dev/null) is no one's file
    if (use.empty() || !S_ISREG(st.st_mode)) return;
    OutsideCountedDepths outside;  // a shortage here loses only the note
    try {
        note_identity_counted(st, absolute_name(path), use);
    } catch (...) {
    }
}

// Checked right before the rename: the file now at the name is the one replaced.
bool may_put_in_place(WholeFile* file)
{
    if (file->use.empty()) return true;
    const std::string conflict = run_files_conflict(file->path, file->use);
    if (conflict.empty()) return true;
    whole_file_fail(file, conflict);
    return false;
}

void note_placed(WholeFile* file, int fd)
{
    struct stat st {};
    if (!file->use.empty() && fd >= 0 && fstat(fd, &st) == 0) note_identity(st, file->path, file->use);
}

}  // namespace

void run_files_note(const std::string& path, const std::string& use)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) note_identity(st, path, use);
}

std::string run_files_conflict(const std::string& path, const std::string& use)
{
    struct stat st {};
    const bool exists = lstat(path.c_str(), &st) == 0;
    const std::string name = absolute_name(path);
    if (!exists) st.st_ino = 0;
    std::lock_guard<std::mutex> hold(run_files_lock);
    for (const RunFile& f : run_files) {
        if (f.reserved ? !(f.path == name && f.use != use)
                       : !(exists && f.device == st.st_dev && f.inode == st.st_ino && !(f.path == name && f.use == use)))
            continue;
        // a note of another name holds only while that name still has the file: a file
        // removed since may have left its inode to this one
        struct stat now {};
        if (!f.reserved && f.path != name && (stat(f.path.c_str(), &now) != 0 || now.st_dev != f.device || now.st_ino != f.inode)) continue;
        return (f.reserved ? "that name is " : "the file at that name is ") + f.use + " of this run" +
               (f.path == name ? std::string() : " (" + f.path + ")") + ", which it would replace";
    }
    return std::string();
}

void run_files_reserve(const std::string& path, const std::string& use)
{
    const std::string name = absolute_name(path);
    std::lock_guard<std::mutex> hold(run_files_lock);
    run_files.push_back({0, 0, name, use, true});
}

void run_files_clear()
{
    std::lock_guard<std::mutex> hold(run_files_lock);
    run_files.clear();
}

WholeFile::~WholeFile() { whole_file_discard(this); }

namespace {

// The descriptor number a name in a descriptor folder stands for, else -1.
int descriptor_number(const char* leaf)
{
    int n = 0;
    for (const char* c = leaf; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || c - leaf >= 9) return -1;
        n = n * 10 + (*c - '0');
    }
    return *leaf == '\0' ? -1 : n;
}

// The run's own descriptor folder, as its links resolve: /proc/PID/fd, or a thread's
// /proc/PID/task/TID/fd.
bool own_descriptor_folder(const char* folder)
{
    char own[64];
    const int length = std::snprintf(own, sizeof own, "/proc/%ld", static_cast<long>(getpid()));
    if (std::strncmp(folder, own, static_cast<std::size_t>(length)) != 0) return false;
    const char* rest = folder + length;
    if (std::strcmp(rest, "/fd") == 0) return true;
    if (std::strncmp(rest, "/task/", 6) != 0) return false;
    const char* after = std::strchr(rest + 6, '/');
    return after != nullptr && after > rest + 6 && std::strcmp(after, "/fd") == 0;
}

// What the process was given under a descriptor: a stream written as it is, with its
// offset and append mode, never reopened.
bool begin_stream(WholeFile* file, int stream, std::string* why)
{
    const int flags = fcntl(stream, F_GETFL);
    const int fd = flags < 0 ? -1 : fcntl(stream, F_DUPFD_CLOEXEC, 3);
    if (fd < 0 || (flags & O_ACCMODE) == O_RDONLY) {
        if (fd >= 0) close(fd);
        *why = "descriptor " + std::to_string(stream) + " of the run is not open for writing";
        return false;
    }
    file->fd = fd;
    file->direct = file->stream = true;
    return true;
}

// The file being replaced gives the new one (before any byte is written to it) its group
// where the user may take it, its permission bits, its access list and its other extended
// attributes. Only an access list that cannot be kept fails: without it the group's bits
// would be the list's mask, maybe more than the group had.
bool take_attributes(int fd, const std::string& path, const struct stat& old, std::string* why)
{
    struct stat now {};
    if (fstat(fd, &now) == 0 && now.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // not a group of the user's: the file keeps the folder's group
    }
    if (fchmod(fd, old.st_mode & 0777) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    // one attribute copied; false only for an access list that is there and cannot be
    auto take = [&](const char* name) {
        char value[16384];
        const ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
        if (size >= 0 && fsetxattr(fd, name, value, static_cast<std::size_t>(size), 0) == 0) return true;
        const int error = errno;
        if (std::strncmp(name, "system.posix_acl_", 17) != 0 || (size < 0 && (error == ENODATA || error == ENOTSUP))) return true;
        *why = std::string("its access list cannot be given to the new file: ") + std::strerror(error);
        return false;
    };
    char names[8192];
    const ssize_t listed = llistxattr(path.c_str(), names, sizeof names);
    // names that cannot be listed (too many): the access list at least
    if (listed < 0) return take("system.posix_acl_access");
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(names + at)) + 1)
        if (!take(names + at)) return false;
    return true;
}

}  // namespace

int whole_file_standard_stream(const std::string& path)
{
    // a name that is there and no link is no descriptor's (those are links); no storage is
    // taken, as for every file a renderer writes
    struct stat st {};
    char name[PATH_MAX], folder[PATH_MAX], real[PATH_MAX], target[PATH_MAX];
    if (path.empty() || path.size() >= sizeof name || (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))) return -1;
    std::memcpy(name, path.c_str(), path.size() + 1);
    for (int hop = 0; hop < 16; ++hop) {
        const char* slash = std::strrchr(name, '/');
        const char* leaf = slash == nullptr ? name : slash + 1;
        const std::size_t folder_length = slash == nullptr ? 0 : slash == name ? 1 : static_cast<std::size_t>(slash - name);
        if (slash == nullptr) {
            std::strcpy(folder, ".");
        } else {
            std::memcpy(folder, name, folder_length);
            folder[folder_length] = '\0';
        }
        if (realpath(folder, real) == nullptr) return -1;
        if (own_descriptor_folder(real)) return descriptor_number(leaf);
        if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        const ssize_t n = readlink(name, target, sizeof target - 1);
        if (n <= 0) return -1;
        target[n] = '\0';
        const int made = target[0] == '/' ? std::snprintf(name, sizeof name, "%s", target)
                                          : std::snprintf(name, sizeof name, "%s/%s", std::strcmp(real, "/") == 0 ? "" : real, target);
        if (made < 0 || static_cast<std::size_t>(made) >= sizeof name) return -1;
    }
    return -1;
}

bool whole_file_renamed_onto(const std::string& path)
{
    if (path.empty() || whole_file_standard_stream(path) >= 0) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    return S_ISLNK(st.st_mode) && (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode));
}

bool whole_file_open_stream(WholeFile* file, int stream, std::string* why)
{
    whole_file_discard(file);
    file->direct = file->placed = file->stream = false;
    file->path = "/dev/fd/" + std::to_string(stream);
    file->failure.clear();
    file->buffered = 0;
    return begin_stream(file, stream, why);
}

bool whole_file_begin(WholeFile* file, const std::string& path, mode_t mode, std::string* why)
{
    whole_file_discard(file);
    file->direct = file->placed = file->stream = false;
    file->path = path;
    file->failure.clear();
    file->buffered = 0;
    // What is at the name decides, not how the name is spelled. A descriptor the run was
    // given (/dev/stdout, /dev/fd/N) is written through as the shell opened it.
    if (const int stream = whole_file_standard_stream(path); stream >= 0) return begin_stream(file, stream, why);
    struct stat target {};
    const bool exists = lstat(path.c_str(), &target) == 0;
    if (exists && S_ISLNK(target.st_mode)) {
        // a link is replaced by the new file, never written through; one that leads to a
        // device, FIFO or socket is the user's mistake or someone's trap
        struct stat led {};
        if (stat(path.c_str(), &led) == 0 && S_ISDIR(led.st_mode)) {
            *why = "it is a folder";
            return false;
        }
        if (stat(path.c_str(), &led) == 0 && !S_ISREG(led.st_mode)) {
            *why = "it is a symbolic link to a device, FIFO or socket, which is never written through a link: name it itself";
            return false;
        }
    } else if (exists && S_ISDIR(target.st_mode)) {
        *why = "it is a folder";
        return false;
    } else if (exists && S_ISBLK(target.st_mode)) {
        *why = "it is a block device (a disk), which is never written";
        return false;
    } else if (exists && !S_ISREG(target.st_mode)) {
        // a character device, FIFO or socket is written as it is: renaming onto it would
        // replace the device itself
        const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
        struct stat opened {};
        if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != target.st_dev || opened.st_ino != target.st_ino) {
            *why = fd < 0 ? std::strerror(errno) : "it was replaced while it was opened";
            if (fd >= 0) close(fd);
            return false;
        }
        file->fd = fd;
        file->direct = true;
        return true;
    }
    const std::string folder = folder_of(path);
    // the system's device folder holds devices only: a name there that is none is a
    // mistyped device's (/dev/stdot), not a place for a file (a folder under it, such as
    // /dev/shm, is a folder like any other)
    struct stat in {
    }, devices{};
    if (stat(folder.c_str(), &in) == 0 && stat("/dev", &devices) == 0 && in.st_dev == devices.st_dev && in.st_ino == devices.st_ino) {
        *why = "there is no such device, and no file is made in the device folder /dev";
        return false;
    }
    // a long name keeps room for the suffix within the length a name may have
    // named with the run's mark, so that a later run can remove it should this one be killed
    {
        OutsideCountedDepths outside;
        sweep_left_by_gone_runs(folder);
        run_mark();
    }
    std::string name = (folder == "/" ? std::string() : folder) + "/." + file_name_of(path).substr(0, 200) + "." + run_mark() + ".XXXXXX";
    {
        // mkostemp creates with O_EXCL, so a link planted under the name is never followed
        StopSignalsHeldBack held;
        const int fd = mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            *why = "no file can be made in " + folder + ": " + std::strerror(errno);
            return false;
        }
        // moved, not copied: nothing between the file's creation and its record can fail
        file->fd = fd;
        file->temporary = std::move(name);
        stop_list_temporary(file->temporary);
    }
    const int fd = file->fd;
    // mkostemp makes it 0600: a file that replaces another takes that file's attributes,
    // a new one the mode a new file of this kind has
    std::string failure;
    const bool replaces = exists && S_ISREG(target.st_mode);
    if (replaces ? !take_attributes(fd, path, target, &failure) : fchmod(fd, mode & ~creation_mask()) != 0) {
        if (failure.empty()) failure = std::strerror(errno);
        whole_file_discard(file);
        *why = failure;
        return false;
    }
    return true;
}

bool whole_file_write(WholeFile* file, const void* data, std::size_t size)
{
    if (!file->failure.empty()) return false;
    if (file->fd < 0) {
        file->failure = "the file is not open";
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    if (file->buffered + size <= sizeof file->buffer) {
        std::memcpy(file->buffer + file->buffered, bytes, size);
        file->buffered += size;
        return !file->stream || flush_lines(file);
    }
    if (!flush(file)) return false;
    if (size < sizeof file->buffer) {
        std::memcpy(file->buffer, bytes, size);
        file->buffered = size;
        return !file->stream || flush_lines(file);
    }
    if (!write_all(file->fd, bytes, size)) {
        note_failure(file, errno);
        return false;
    }
    return true;
}

bool whole_file_flush(WholeFile* file) { return flush(file); }

void whole_file_fail(WholeFile* file, const std::string& why)
{
    if (file->failure.empty()) file->failure = why.empty() ? std::string("the file could not be made") : why;
}

bool whole_file_finish(WholeFile* file, std::string* why)
{
    if (file->fd < 0 && file->failure.empty()) file->failure = "the file is not open";
    if (!flush(file)) return failed(file, why);
    // One policy for every file: a file that replaces an earlier one reaches the disk before
    // the rename, so a crash leaves the earlier or the new one whole; a new file is not
    // synced (thousands of pages a run would wait on the disk for nothing that existed),
    // nor one written in place (a device, or a stream renamed into place when it began).
    struct stat st {};
    if (!file->direct && !file->placed && lstat(file->path.c_str(), &st) == 0 && fsync(file->fd) != 0) note_failure(file, errno);
    // close reports what a network file system kept back
    const int fd = file->fd;
    file->fd = -1;
    if (close(fd) != 0) note_failure(file, errno);
    if (!file->failure.empty()) return failed(file, why);
    return true;
}

namespace {

// The temporary renamed onto the name, the stopping signals held back until the removal list
// no longer holds it; false, the failure noted, when the rename fails.
bool rename_into_place(WholeFile* file)
{
    {
        StopSignalsHeldBack held;
        if (std::rename(file->temporary.c_str(), file->path.c_str()) != 0) {
            note_failure(file, errno);
            return false;
        }
        stop_forget_temporary(file->temporary);
    }
    file->temporary.clear();
    return true;
}

}  // namespace

bool whole_file_commit(WholeFile* file, std::string* why)
{
    if (file->direct || file->placed) {
        const bool ok = whole_file_finish(file, why);
        file->direct = file->placed = file->stream = false;
        return ok;
    }
    if (file->fd >= 0 && !may_put_in_place(file)) return failed(file, why);
    struct stat st {};
    const bool known = file->fd >= 0 && fstat(file->fd, &st) == 0;
    if (!whole_file_finish(file, why)) return false;
    if (!rename_into_place(file)) return failed(file, why);
    if (known) note_identity(st, file->path, file->use);
    return true;
}

bool whole_file_place(WholeFile* file, std::string* why)
{
    if (file->direct || file->placed) return true;
    if (file->fd < 0) whole_file_fail(file, "the file is not open");
    if (!flush(file) || !may_put_in_place(file)) return failed(file, why);
    if (!rename_into_place(file)) return failed(file, why);
    file->placed = true;
    note_placed(file, file->fd);
    return true;
}

bool whole_file_open_output(WholeFile* file, const std::string& path, const std::string& use, mode_t mode, std::string* why)
{
    if (!whole_file_begin(file, path, mode, why)) return false;
    file->use = use;
    return true;
}

void whole_file_discard(WholeFile* file)
{
    close_descriptor(file);
    if (!file->temporary.empty()) {
        StopSignalsHeldBack held;
        unlink(file->temporary.c_str());
        stop_forget_temporary(file->temporary);
    }
    file->temporary.clear();
    file->buffered = 0;
}

bool write_whole_file(const std::string& path, std::string_view bytes, mode_t mode, std::string* why)
{
    WholeFile file;
    if (!whole_file_begin(&file, path, mode, why)) return false;
    whole_file_write(&file, bytes.data(), bytes.size());
    return whole_file_commit(&file, why);
}

}  // namespace qelhost
