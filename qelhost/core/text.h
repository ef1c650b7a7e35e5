// Small text helpers every host service uses.
#pragma once
#include <cctype>
#include <string>
#include <string_view>

namespace qelhost {

// The text in capitals (names compare without case).
inline std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace qelhost
