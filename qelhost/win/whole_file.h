// The window's pages: PDF files that the toolkit's print operation fills by name, checked
// whole before they are put in place. Everything else the window writes goes through
// write_whole_file (qelhost/core/whole_file.h).
#pragma once
#include <sys/types.h>

#include <string>

#include "qelhost/core/whole_file.h"

namespace qelhost {

// `write_whole_file` with the reason naming the file: "cannot write PATH: REASON".
bool write_window_file(const std::string& path, std::string_view bytes, mode_t mode, std::string* error);

// A temporary file beside `path` (".NAME.XXXXXX", created exclusively, mode `mode`), for a
// writer that fills it by name; its name, or empty with the reason.
std::string create_temporary_beside(const std::string& path, mode_t mode, std::string* error);
// Makes a temporary file that someone else filled the file at `path`: it must be a regular
// file and end as a PDF ends ("%%EOF"); then it is renamed to `path`. False with the
// reason; the temporary file is then removed.
bool commit_pdf_file(const std::string& temporary, const std::string& path, std::string* error);
// Removes a temporary made by create_temporary_beside that is not to be put in place.
void discard_temporary_beside(const std::string& temporary);
// Checks that `path` holds a whole PDF file; false with the reason.
bool pdf_file_whole(const std::string& path, std::string* error);

}  // namespace qelhost
