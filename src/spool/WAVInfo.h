// The header reader for WAV files and the record it fills.
#pragma once

class WAVInfo {
public:
    int format = 0;
    int channels = 0;
    int sampleRate = 0;
    int bytesPerSecond = 0;
    int blockAlign = 0;
    int dataSize = 0;

    // Reads the canonical 44-byte header of the file at path (the chunk names "fmt "
    // and "data" are not checked). Throws new Exception "Cannot open " + path,
    // "is not a WAV" (short file, no "RIFF"/"WAVE"), "has an invalid format" (not PCM).
    static WAVInfo readWAVInfo(const char* path);
    // The same over 44 bytes in memory (n is how many are there).
    static WAVInfo parse(const unsigned char* header, int n);

    // 2 channels of 16 bits at 44 100 samples per second: can be written as it is.
    bool isCDAudio() const;
    // Whole seconds of sound (data size over bytes per second; 0 when that is 0).
    int lengthSeconds() const;
};
