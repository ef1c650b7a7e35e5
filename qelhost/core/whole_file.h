// Files written whole or not at all: every file the host writes for the user (graph pages
// and pictures, the HTML report, graph data, data-set schemas, the window's pages, pictures
// and lists) goes through here.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qelhost {

// A file on its way to `path`. It is written to a new temporary file beside the target
// (".NAME.XXXXXX", created exclusively, so a link planted under any name is never
// followed), every write checked; on commit it is closed, synced when it replaces an earlier
// file (so a crash cannot cost that file), and renamed over `path`. A file that is not
// committed is removed when the record ends; an earlier file at `path` stays as it was.
struct WholeFile {
    std::string path;
    std::string temporary;
    int fd = -1;
    std::string failure;  // why the file cannot be whole; empty while all is well
    std::size_t buffered = 0;
    char buffer[32768];

    WholeFile() = default;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    ~WholeFile();
};

// Starts the file; false with the reason when no temporary file can be made.
bool whole_file_begin(WholeFile* file, const std::string& path, mode_t mode, std::string* why);
// Adds bytes; false once anything has failed (the first reason is kept).
bool whole_file_write(WholeFile* file, const void* data, std::size_t size);
// Writes out what is buffered; false once anything has failed.
bool whole_file_flush(WholeFile* file);
// Marks the file as not whole for a reason of its producer (a drawing that failed).
void whole_file_fail(WholeFile* file, const std::string& why);
// Closes the temporary file, keeping it under its temporary name (for a writer that puts
// several files in place together); false with the reason, the file then removed.
bool whole_file_finish(WholeFile* file, std::string* why);
// Finishes the file and puts it in place; false with the reason, the file then removed.
bool whole_file_commit(WholeFile* file, std::string* why);
// Removes the temporary file (closing it first).
void whole_file_discard(WholeFile* file);

// `bytes` written whole to `path`, or false with the reason.
bool write_whole_file(const std::string& path, std::string_view bytes, mode_t mode, std::string* why);

}  // namespace qelhost
