// WAV files made in memory for the tests: little-endian fields, the canonical 44-byte
// PCM header, and a tone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace audio {

// Appends v as 2 / 4 little-endian bytes.
void put16(std::string& s, int v);
void put32(std::string& s, uint32_t v);
// The 4 little-endian bytes of s at `at` (which must be in s).
uint32_t le32(const std::string& s, size_t at);

// The 44-byte header of a PCM WAV file (format 1 is integer PCM, 3 float) whose data
// chunk holds dataSize bytes.
std::string wavHeader(int format, int channels, int rate, int bits, uint32_t dataSize);
// A whole 16-bit WAV file with a 440 Hz tone at half amplitude, `seconds` long.
std::string toneWAV(int rate, int channels, double seconds);

} // namespace audio
