// The window's pages put in place only when whole.
#include "qelhost/win/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "qelhost/core/stop_signals.h"

namespace qelhost {

bool write_window_file(const std::string& path, std::string_view bytes, mode_t mode, std::string* error)
{
    std::string why;
    if (write_whole_file(path, bytes, mode, &why)) return true;
    *error = "cannot write " + path + ": " + why;
    return false;
}

std::string create_temporary_beside(const std::string& path, mode_t mode, std::string* error)
{
    WholeFile file;
    std::string why;
    if (!whole_file_begin(&file, path, mode, &why)) {
        *error = "cannot write " + path + ": " + why;
        return "";
    }
    if (file.direct) {
        // a page is put in place by a rename, never written into a device or stream
        *error = "cannot write " + path + ": it is not a regular file";
        return "";
    }
    std::string name = file.temporary;
    // the name is handed over: the record no longer removes the file
    close(file.fd);
    file.fd = -1;
    file.temporary.clear();
    return name;
}

bool pdf_file_whole(const std::string& path, std::string* error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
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
    if (close(fd) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void discard_temporary_beside(const std::string& temporary)
{
    StopSignalsHeldBack held;
    unlink(temporary.c_str());
    stop_forget_temporary(temporary);
}

bool commit_pdf_file(const std::string& temporary, const std::string& path, std::string* error)
{
    if (!pdf_file_whole(temporary, error)) {
        // name the file the user asked for, not the temporary one
        const std::size_t at = error->find(temporary);
        if (at != std::string::npos) error->replace(at, temporary.size(), path);
        discard_temporary_beside(temporary);
        return false;
    }
    StopSignalsHeldBack held;
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        discard_temporary_beside(temporary);
        return false;
    }
    stop_forget_temporary(temporary);
    return true;
}

}  // namespace qelhost
