// Files written whole or not at all: a temporary file beside the target, checked writes,
// close, rename.
#include "qelhost/core/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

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

}  // namespace

WholeFile::~WholeFile() { whole_file_discard(this); }

bool whole_file_begin(WholeFile* file, const std::string& path, mode_t mode, std::string* why)
{
    whole_file_discard(file);
    file->path = path;
    file->failure.clear();
    file->buffered = 0;
    const std::string folder = folder_of(path);
    // a long name keeps room for the suffix within the length a name may have
    std::string name = (folder == "/" ? std::string() : folder) + "/." + file_name_of(path).substr(0, 200) + ".XXXXXX";
    // mkostemp creates with O_EXCL, so a link planted under the name is never followed
    const int fd = mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = "no file can be made in " + folder + ": " + std::strerror(errno);
        return false;
    }
    // moved, not copied: nothing between the file's creation and its record can fail
    file->fd = fd;
    file->temporary = std::move(name);
    stop_list_temporary(file->temporary);
    // mkostemp makes it 0600; the file gets the mode a new file of this kind has
    if (fchmod(fd, mode & ~creation_mask()) != 0) {
        const int error = errno;
        whole_file_discard(file);
        *why = std::strerror(error);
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
        return true;
    }
    if (!flush(file)) return false;
    if (size < sizeof file->buffer) {
        std::memcpy(file->buffer, bytes, size);
        file->buffered = size;
        return true;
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
    // synced (thousands of pages a run would wait on the disk for nothing that existed).
    struct stat st {};
    if (lstat(file->path.c_str(), &st) == 0 && fsync(file->fd) != 0) note_failure(file, errno);
    // close reports what a network file system kept back
    const int fd = file->fd;
    file->fd = -1;
    if (close(fd) != 0) note_failure(file, errno);
    if (!file->failure.empty()) return failed(file, why);
    return true;
}

bool whole_file_commit(WholeFile* file, std::string* why)
{
    if (!whole_file_finish(file, why)) return false;
    if (std::rename(file->temporary.c_str(), file->path.c_str()) != 0) {
        note_failure(file, errno);
        return failed(file, why);
    }
    stop_forget_temporary(file->temporary);
    file->temporary.clear();
    return true;
}

void whole_file_discard(WholeFile* file)
{
    close_descriptor(file);
    if (!file->temporary.empty()) {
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
