// The names in a folder, read with opendir/readdir. std::filesystem's directory iterators
// make each entry's path on a noexcept path inside the library, so a memory shortage
// there ends the process; here it throws std::bad_alloc like any other, and the step ends
// with the memory message.
#pragma once
#include <string>
#include <vector>

namespace qelhost {

// The names of the folder's entries, without "." and ".."; empty when the folder cannot
// be read.
std::vector<std::string> folder_entry_names(const std::string& folder);

// True when the two paths name one file: the same device and inode when both exist (links
// and other names included), else the same path once made absolute and normal (a file not
// made yet). Never throws.
bool same_file(const std::string& a, const std::string& b) noexcept;

}  // namespace qelhost
