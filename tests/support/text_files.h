// Reading expected and produced texts in tests: a whole file, its lines, a line trimmed.
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qeltest {

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The line without its leading and trailing blanks.
inline std::string trimmed(const std::string& line)
{
    std::size_t a = line.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : line.substr(a, line.find_last_not_of(' ') + 1 - a);
}

}  // namespace qeltest
