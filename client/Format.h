// The figures a person reads: counts with thousands separators, sizes, rates and
// durations, and the progress bar line.
#pragma once

#include <string>

namespace Format {

// 1204 -> "1,204".
std::string count(long long n);
// Bytes in the largest unit that keeps a number of at least 1: "612 MB", "1.2 GB",
// "840 KB", "12 bytes" (units of 1000 * 1000 bytes, as disc capacities are given).
std::string bytes(long long n);
// "4.2 MB/s".
std::string rate(double bytesPerSecond);
// "4 min 12 s", "12 s", "1 h 3 min".
std::string duration(long long seconds);
// "1:05", "1:02:03": the time left beside a bar.
std::string clock(long long seconds);

// A text from the server made harmless for a terminal: every control character (C0,
// DEL, and C1 both as the code points U+0080..U+009F and as raw bytes 0x80..0x9F
// outside a valid UTF-8 sequence) becomes "?", so no text can move the cursor, clear
// the screen or set the window title. Everything else is kept as it is.
std::string printable(const std::string& text);

// One bar line fitted into width columns: label, bar, percent and, when not empty,
// the tail (rate and time left). percent is clamped to 0 .. 100.
std::string bar(const std::string& label, double percent, const std::string& tail, int width);

} // namespace Format
