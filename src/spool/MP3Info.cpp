// Reads the first MPEG audio frame header: version, layer, bit rate, rate, channels.
#include "spool/MP3Info.h"

#include "foundation/Exception.h"

#include <cstdio>
#include <sys/stat.h>

namespace {
// ISO/IEC 11172-3 and 13818-3, kbit/s by bit-rate index 1 to 14 (0 is "free").
const int BitRates[2][3][15] = {
    {
        // MPEG-1
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}, // layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}, // layer III
    },
    {
        // MPEG-2 (lower sampling frequencies)
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}, // layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}, // layer II
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}, // layer III
    },
};

// Indexed by version - 1 and the two rate bits of the header; the bit value 3 has no entry and is
// handled where the table is read.
const int SampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
}

// Gives 0 for values outside the table, including layer 0 from an unknown layer. The "free" index
// 0 gives 1, so that the byte rate is not 0. Version 1, layer 3, index 9 gives 128.
int MP3Info::bitRateFor(int version, int layer, int index)
{
    if (version < 1 || version > 2 || layer < 1 || layer > 3 || index < 0 || index > 14)
        return 0;
    if (index == 0)
        return 1;
    return BitRates[version - 1][layer - 1][index];
}

MP3Info MP3Info::readMP3Info(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        throw new Exception(String::EMPTY + "Cannot open " + path);
    MP3Info info;
    int offset = 0;
    int b1 = 0, b2 = 0, b3 = 0;
    // A mismatched byte is not tried again as the start of a header: a simple scan.
    for (;;) {
        int b0 = fgetc(f);
        if (b0 == EOF)
            break;
        if (b0 != 0xFF) {
            offset += 1;
            continue;
        }
        b1 = fgetc(f);
        if (b1 == EOF)
            break;
        // Together with the 0xFF before it, a second byte from 0xF0 up makes the twelve set bits
        // that begin a frame.
        if (b1 <= 0xEF) {
            offset += 2;
            continue;
        }
        b2 = fgetc(f);
        if (b2 == EOF)
            break;
        // The upper four bits are the bit-rate index; refusing 15 here keeps it within the table.
        if (b2 > 0xEF) {
            offset += 3;
            continue;
        }
        b3 = fgetc(f);
        if (b3 == EOF)
            break;
        info.offset = offset;
        // For the header FF FB 90 00: FB has bit 0x08 set, so version 1, and 0x02 gives layer 3;
        // 90 gives index 9, 128 kbit/s, and rate bits 0, 44100 Hz; 00 means two channels.
        info.version = (b1 & 0x08) ? 1 : 2;
        switch (b1 & 0x06) {
        case 0x06:
            info.layer = 1;
            break;
        case 0x04:
            info.layer = 2;
            break;
        case 0x02:
            info.layer = 3;
            break;
        default:
            info.layer = 0;
            break;
        }
        info.bitRate = bitRateFor(info.version, info.layer, b2 >> 4);
        int rateBits = (b2 & 0x0C) >> 2;
        info.sampleRate = rateBits == 3 ? -1 : SampleRates[info.version - 1][rateBits];
        info.channels = (b3 & 0xC0) == 0xC0 ? 1 : 2;
        fclose(f);
        struct stat st;
        info.fileSize = stat(path, &st) == 0 ? static_cast<int>(st.st_size) : 0;
        // 1000 bits divided by 8: 128 kbit/s are 16000 bytes per second.
        info.bytesPerSecond = info.bitRate * 125;
        return info;
    }
    fclose(f);
    throw new Exception("is not a MP3");
}

int MP3Info::lengthSeconds() const
{
    if (bytesPerSecond <= 0 || fileSize <= offset)
        return 0;
    // Takes the first frame's bit rate for the whole file: 4800000 bytes after the offset at 16000
    // per second give 300 seconds, rounded down.
    return (fileSize - offset) / bytesPerSecond;
}
