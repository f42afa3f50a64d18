// WAV files of CD audio: reading the PCM data of a track and writing a track out again.
#pragma once

#include <string>

class WavFile {
public:
    // The PCM bytes of `path` (16-bit stereo 44.1 kHz). Throws SimError* with cdrecord's
    // wording when the file cannot be read or is not CD audio.
    static std::string readPcm(const std::string& path);
    // Writes `pcm` as a canonical 44-byte-header WAV file; throws SimError* on failure.
    static void write(const std::string& path, const std::string& pcm);
};
