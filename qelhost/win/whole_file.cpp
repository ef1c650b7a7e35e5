// Files written whole or not at all: a temporary file beside the target, checked writes,
// fsync, rename.
#include "qelhost/win/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qelhost {

namespace {

std::string folder_of(const std::string& path)
{
    const std::filesystem::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : ".";
}

// The temporary file, open for writing; -1 with the reason.
int open_temporary(const std::string& path, mode_t mode, std::string* temporary, std::string* error)
{
    const std::string folder = folder_of(path);
    // a long name keeps room for the suffix within the length a name may have
    std::string name = folder + "/." + std::filesystem::path(path).filename().string().substr(0, 200) + ".XXXXXX";
    // mkostemp creates with O_EXCL, so a link planted under the name is never followed
    const int fd = mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = "cannot create a file in " + folder + ": " + std::strerror(errno);
        return -1;
    }
    // for others to read, like the step's output files (mkostemp makes it 0600)
    if (fchmod(fd, mode) != 0) {
        *error = "cannot set the mode of " + name + ": " + std::strerror(errno);
        close(fd);
        unlink(name.c_str());
        return -1;
    }
    *temporary = name;
    return fd;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// fsync and close, both checked; the descriptor is closed in any case.
bool sync_and_close(int fd)
{
    const bool synced = fsync(fd) == 0;
    const int saved = errno;
    const bool closed = close(fd) == 0;
    if (!synced) errno = saved;
    return synced && closed;
}

}  // namespace

bool write_whole_file(const std::string& path, std::string_view bytes, mode_t mode, std::string* error)
{
    std::string temporary;
    const int fd = open_temporary(path, mode, &temporary, error);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes);
    if (!ok) {
        const int saved = errno;
        close(fd);
        errno = saved;
    } else {
        ok = sync_and_close(fd);
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
    }
    return ok;
}

std::string create_temporary_beside(const std::string& path, mode_t mode, std::string* error)
{
    std::string temporary;
    const int fd = open_temporary(path, mode, &temporary, error);
    if (fd < 0) return "";
    close(fd);
    return temporary;
}

bool pdf_file_whole(const std::string& path, std::string* error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    char tail[1024];
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t size = st.st_size;
        const off_t from = size > static_cast<off_t>(sizeof tail) ? size - static_cast<off_t>(sizeof tail) : 0;
        n = pread(fd, tail, static_cast<std::size_t>(size - from), from);
    }
    if (n < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    // a page cut short (a full disk, a file-size limit) lacks the trailer's end mark
    std::string_view end(tail, static_cast<std::size_t>(n));
    while (!end.empty() && (end.back() == '\n' || end.back() == '\r' || end.back() == ' ')) end.remove_suffix(1);
    if (end.size() < 5 || end.substr(end.size() - 5) != "%%EOF") {
        *error = "cannot write " + path + ": the page was cut short (" + std::to_string(st.st_size) + " bytes written)";
        close(fd);
        return false;
    }
    if (!sync_and_close(fd)) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool commit_pdf_file(const std::string& temporary, const std::string& path, std::string* error)
{
    if (!pdf_file_whole(temporary, error)) {
        // name the file the user asked for, not the temporary one
        const std::size_t at = error->find(temporary);
        if (at != std::string::npos) error->replace(at, temporary.size(), path);
        unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace qelhost
