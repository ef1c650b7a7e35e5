// Files written whole or not at all, for the window's pictures, pages and preference lists.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

namespace qelhost {

// Writes `bytes` to `path`: a new temporary file in the same folder (created exclusively,
// never through a link planted under its name), every write checked, fsync, close, then a
// rename over `path`. False with the reason, naming the file, when any step fails; the
// temporary file is then removed and a file already at `path` stays as it was.
bool write_whole_file(const std::string& path, std::string_view bytes, mode_t mode, std::string* error);

// A temporary file beside `path` (".NAME.XXXXXX", created exclusively, mode `mode`), for a
// writer that fills it by name; its name, or empty with the reason.
std::string create_temporary_beside(const std::string& path, mode_t mode, std::string* error);
// Makes a temporary file that someone else filled the file at `path`: it must be a regular
// file, end as a PDF ends ("%%EOF") and reach the disk (fsync); then it is renamed to
// `path`. False with the reason; the temporary file is then removed.
bool commit_pdf_file(const std::string& temporary, const std::string& path, std::string* error);
// Checks that `path` holds a whole PDF file and is on the disk; false with the reason.
bool pdf_file_whole(const std::string& path, std::string* error);

}  // namespace qelhost
