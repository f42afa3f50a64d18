// The header reader for Ogg Vorbis files and the record it fills.
#pragma once

#include <cstdint>
#include <cstdio>

class OggInfo {
public:
    int channels = 0;
    int sampleRate = 0;
    int fileSize = 0; // 0 when the file cannot be stat'ed
    int scanStart = 0; // fileSize - 16384: where the page walk starts
    int64_t totalSamples = 0; // granule position of the last first-or-last page
    int vorbisVersion = 0;

    // How many bytes before the end of the file the page walk begins.
    static constexpr int ScanBytes = 16384;

    // Reads the Vorbis identification header, then walks the pages of the file's last
    // ScanBytes for the sample count. Throws new Exception "Cannot open " + path,
    // "no Vorbis identification header", "unknown vorbis_version " + number,
    // "Unexpected end of input stream".
    static OggInfo readOggInfo(const char* path);
    // Only the identification header (channels, sample rate, version), read from the
    // stream's current position; the same exceptions. Used on the first bytes of an
    // upload, so a converter knows the stream's rate before decoding it.
    static OggInfo readIdentification(FILE* stream);

    // 2 channels at 44 100 samples per second: the decoder's output is CD audio.
    bool isCDAudio() const { return channels == 2 && sampleRate == 44100; }
    // Whole seconds of sound (total samples over the sample rate).
    int lengthSeconds() const;

private:
    void walkPages(FILE* stream);
};
