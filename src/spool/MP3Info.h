// The header reader for MPEG audio files and the record it fills.
#pragma once

class MP3Info {
public:
    int channels = 0;
    int sampleRate = 0; // -1 for the reserved rate bits
    int bytesPerSecond = 0; // bit rate x 125
    int fileSize = 0; // 0 when the file cannot be stat'ed
    int offset = 0; // where the first frame header starts
    int version = 0; // 1 (MPEG-1) or 2 (MPEG-2)
    int layer = 0; // 1 to 3, 0 for the reserved layer bits
    int bitRate = 0; // kbit/s; 1 for the "free" index, 0 for the reserved layer

    // Finds the first frame header of the file at path and decodes it. Throws new
    // Exception "Cannot open " + path, "is not a MP3" (no frame header before the end).
    static MP3Info readMP3Info(const char* path);

    // The standard bit rate in kbit/s for version, layer and bit-rate index (0 to 14):
    // 1 for index 0 ("free"), 0 for the reserved layer or an index out of range.
    static int bitRateFor(int version, int layer, int index);

    // Whole seconds of sound estimated from the file size and bit rate.
    int lengthSeconds() const;
};
