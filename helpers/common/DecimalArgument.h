// Reads a number the helpers are given on their command line (plain decimal digits only).
#pragma once

#include <cstdint>

class DecimalArgument {
public:
    // True when text is one or more decimal digits whose value is at most limit; value
    // then holds it. No sign, space or other character is accepted; on false value is
    // left unspecified.
    static bool parse(const char* text, uint64_t limit, uint64_t& value);
};
