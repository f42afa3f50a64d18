// Reads the canonical WAV header: format, channels, rate and data size.
#include "spool/WAVInfo.h"

#include "foundation/Exception.h"

#include <cstdio>
#include <cstring>

namespace {
// Fills a WAVInfo from little-endian fields at fixed offsets in the first 44 bytes. readWAVInfo
// loads the bytes and leaves the header checks to parse; isCDAudio and lengthSeconds then work on
// the stored fields alone.
const int HeaderBytes = 44;

int le16(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}
int le32(const unsigned char* p)
{
    return static_cast<int>(static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8) |
        (static_cast<unsigned>(p[2]) << 16) | (static_cast<unsigned>(p[3]) << 24));
}
}

WAVInfo WAVInfo::parse(const unsigned char* header, int n)
{
    if (n < HeaderBytes || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        throw new Exception("is not a WAV");
    WAVInfo info;
    info.format = le16(header + 20);
    if (info.format != 1)
        throw new Exception("has an invalid format");
    info.channels = le16(header + 22);
    info.sampleRate = le32(header + 24);
    info.bytesPerSecond = le32(header + 28);
    info.blockAlign = le16(header + 32);
    info.dataSize = le32(header + 40);
    return info;
}

WAVInfo WAVInfo::readWAVInfo(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        throw new Exception(String::EMPTY + "Cannot open " + path);
    unsigned char header[HeaderBytes];
    int n = static_cast<int>(fread(header, 1, sizeof header, f));
    fclose(f);
    // A short file gives n below 44, which parse rejects before it looks at the bytes.
    return parse(header, n);
}

bool WAVInfo::isCDAudio() const
{
    // With 2 channels and a blockAlign of 4 this gives 4 * 8 / 2 = 16 bits. Testing channels first
    // also keeps the division from a zero.
    return channels == 2 && blockAlign * 8 / channels == 16 && sampleRate == 44100;
}

int WAVInfo::lengthSeconds() const
{
    if (bytesPerSecond <= 0 || dataSize <= 0)
        return 0;
    return dataSize / bytesPerSecond;
}
