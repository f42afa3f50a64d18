// The input of a tool-output fuzz target as the lines a line reader would hand out: a
// line ends at "\n", "\r" or a backspace, or after 4096 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

inline std::vector<std::string_view> toolLines(const uint8_t* data, size_t size)
{
    const size_t MaxLine = 4096;
    std::vector<std::string_view> lines;
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        bool end = i == size || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\b';
        if (i == size && i == start)
            break; // nothing after the last end
        if (end || i - start == MaxLine) {
            lines.push_back(std::string_view(bytes + start, i - start));
            start = end ? i + 1 : i;
        }
    }
    return lines;
}
