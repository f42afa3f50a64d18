// The small matching vocabulary of the tool-output rules, over lines held in memory:
// substring and prefix tests, and a scanf-like reader of numbers that cannot overflow.
//
// A line is a std::string_view: it may hold any bytes, NUL included, and need not be
// terminated. Nothing here allocates or throws.
#pragma once

#include <string_view>

namespace LineScan {

// The most numbers one format may read.
constexpr int MaxNumbers = 8;

// True when line holds text anywhere / begins with text.
bool contains(std::string_view line, std::string_view text);
bool startsWith(std::string_view line, std::string_view text);

// Scans line from its start against format in the manner of the C library's sscanf and
// returns how many numbers it read before the first mismatch (0 when none):
// - a blank (space, tab, newline) in the format matches any run of blanks, also none;
// - "%d" skips blanks and reads an optionally signed decimal number;
// - "%x" skips blanks and reads an optionally signed hexadecimal number with an
//   optional "0x" or "0X" prefix;
// - any other character must appear as it is.
// Numbers beyond the range of int are held at INT_MIN or INT_MAX (sscanf would give
// undefined results there). Numbers go to out[0], out[1], ... (at most MaxNumbers;
// further conversions in the format are not read). Text after the format is ignored.
int scan(std::string_view line, const char* format, int* out);

}  // namespace LineScan
