// Unnamed temporary files: the report's SVG spool and the spooled columns of large graph
// data both go to one, so that nothing is left behind however the run ends.
#pragma once
#include <cstddef>
#include <string>

namespace qelhost {

// A new file in `folder` that has no name (or whose name is removed at once where the file
// system has no unnamed files), open for reading and writing; -1 with errno set when it
// cannot be made.
int open_unnamed_file(const std::string& folder);
// Writes all of `data`, going on after interruptions; false with errno set when it cannot.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace qelhost
