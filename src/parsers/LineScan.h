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

// Readers of one number at line[*pos], for the 64-bit byte counts and the fractions
// that the DVD tools print: blanks are skipped, then an optional sign and the digits
// (for readDecimal also a "." and the digits of a fraction; at least one digit in all).
// On success *pos moves past the number and true is returned; otherwise *pos and *out
// stay as they were. readLong holds overlong numbers at LLONG_MIN or LLONG_MAX.
bool readLong(std::string_view line, size_t* pos, long long* out);
bool readDecimal(std::string_view line, size_t* pos, double* out);

// A format taken apart once, for rules that scan every line of a long log: scan gives
// the same results as the function above, at a fraction of the cost. The format text
// must outlive the object; it may have at most MaxPieces pieces (runs of blanks,
// conversions and runs of other characters), later ones are not read.
class Format {
public:
    static constexpr int MaxPieces = 32;

    explicit Format(const char* format = "");
    int scan(std::string_view line, int* out) const;

private:
    enum Kind : unsigned char { Blanks, Decimal, Hex, Literal };
    struct Piece {
        Kind kind;
        unsigned char length; // of a literal
        const char* text;
    };
    Piece pieces_[MaxPieces];
    int count_ = 0;
};

} // namespace LineScan
