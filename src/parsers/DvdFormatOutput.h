// What dvd+rw-format prints while it formats a rewritable DVD: its progress lines
// ("* formatting 12.5%"). Pure: one line in, nothing thrown.
#pragma once

#include <string_view>

class DvdFormatOutput {
public:
    // True for a progress line; *percent then holds its figure (finite, within
    // -1e9..1e9; garbled figures give 0).
    static bool parseProgress(std::string_view line, double* percent);
};
