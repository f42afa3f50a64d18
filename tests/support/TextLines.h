// The lines of a text, for tests that compare files line by line.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// The lines of text without their "\n"; a last line without one counts as well.
inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}
