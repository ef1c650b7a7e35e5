/*
 * Lists a folder's names and tells whether two paths lead to one file, asking the file system
 * afresh on each call.
 */
#include "qelhost/core/folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>

namespace qelhost {

std::vector<std::string> folder_entry_names(const std::string& folder)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return names;
    while (const dirent* entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    return names;
}

bool same_file(const std::string& a, const std::string& b) noexcept
{
    struct stat sa {
    }, sb{};
    // stat follows symbolic links, so a link equals its target; a stat that fails for another
    // reason, such as a denied folder, also counts as not existing.
    const bool a_exists = stat(a.c_str(), &sa) == 0, b_exists = stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (a_exists != b_exists) return false;
    // Building paths allocates, and a throw leaving a noexcept function would end the process.
    try {
        std::error_code ec;
        const auto na = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
        if (ec) return false;
        const auto nb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
        return !ec && na == nb;
    } catch (...) {
        return false;
    }
}

}  // namespace qelhost
