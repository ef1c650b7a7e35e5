// Text cells as the host reads and compares them: UTF-8, cells in a legacy code page
// turned into UTF-8, and values that look alike on screen yet differ.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qelhost {

// Whether the text is valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s);

// A text that is not UTF-8 read as Windows-1252 (the code page spreadsheets save in), in
// UTF-8; the five bytes that page leaves undefined keep their Latin-1 meaning.
std::string utf8_from_windows1252(std::string_view s);
// The length of that UTF-8 text, in bytes.
std::size_t windows1252_utf8_length(std::string_view s);

// Whether two different texts look the same: equal once leading and trailing blanks go and
// every character is decomposed (a letter with its accent as one character or as a letter
// and a combining accent, a ligature or its letters, a no-break space or a blank).
bool looks_alike(std::string_view a, std::string_view b);

// How `theirs` differs from `ours`, two texts that look alike, as a phrase that completes
// "the value ... ": "has a leading blank where X has none", "has U+0075 U+0308 where X has
// U+00FC". `ours_name` names the data set of `ours`.
std::string spelling_difference(std::string_view ours, std::string_view theirs, const std::string& ours_name);

}  // namespace qelhost
