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

}  // namespace qelhost
