// Reads the Vorbis identification header and the sample count of the last Ogg page.
#include "spool/OggInfo.h"

#include "foundation/Exception.h"

#include <cstring>
#include <sys/stat.h>

namespace {
// Reads a little-endian number of n bytes; false at the end of the stream.
bool readLE(FILE* f, int n, uint64_t& value)
{
    value = 0;
    for (int i = 0; i < n; i++) {
        int c = fgetc(f);
        if (c == EOF)
            return false;
        value |= static_cast<uint64_t>(c) << (8 * i);
    }
    return true;
}

// A simple search: after a mismatch the search goes on with the next byte (the
// mismatched byte is not tried as the first byte of a match). previous gets the byte
// read just before the match began (-1 when the match starts the stream).
bool find(FILE* f, const char* pattern, int n, int& previous)
{
    int matched = 0;
    int last = -1;
    int before = -1;
    for (;;) {
        int c = fgetc(f);
        if (c == EOF)
            return false;
        if (c == static_cast<unsigned char>(pattern[matched])) {
            if (matched == 0)
                before = last;
            matched++;
            if (matched == n) {
                previous = before;
                return true;
            }
        } else {
            matched = 0;
        }
        last = c;
    }
}
}

OggInfo OggInfo::readIdentification(FILE* f)
{
    OggInfo info;
    for (;;) {
        int previous = -1;
        if (!find(f, "vorbis", 6, previous))
            throw new Exception("no Vorbis identification header");
        if (previous == 1)
            break;
    }
    uint64_t v;
    if (!readLE(f, 4, v))
        throw new Exception("Unexpected end of input stream");
    if (v > 0)
        throw new Exception("unknown vorbis_version %u", static_cast<unsigned>(v));
    info.vorbisVersion = 0;
    if (!readLE(f, 1, v))
        throw new Exception("Unexpected end of input stream");
    info.channels = static_cast<int>(v);
    if (!readLE(f, 4, v))
        throw new Exception("Unexpected end of input stream");
    info.sampleRate = static_cast<int>(static_cast<uint32_t>(v));
    return info;
}

void OggInfo::walkPages(FILE* f)
{
    static const char capture[5] = {'O', 'g', 'g', 'S', 0};
    for (;;) {
        int previous;
        if (!find(f, capture, 5, previous))
            return;
        int type = fgetc(f);
        if (type == EOF)
            return;
        uint64_t granule;
        if (!readLE(f, 8, granule))
            return;
        if (type & 0x06)
            totalSamples = static_cast<int64_t>(granule);
    }
}

OggInfo OggInfo::readOggInfo(const char* path)
{
    struct stat st;
    int size = stat(path, &st) == 0 ? static_cast<int>(st.st_size) : 0;
    FILE* f = fopen(path, "rb");
    if (!f)
        throw new Exception(String::EMPTY + "Cannot open " + path);
    OggInfo info;
    try {
        info = readIdentification(f);
    } catch (Exception*) {
        fclose(f);
        throw;
    }
    info.fileSize = size;
    info.scanStart = size - ScanBytes;
    if (info.scanStart >= 0 && ftell(f) >= 0)
        fseek(f, info.scanStart, SEEK_SET);
    info.walkPages(f);
    fclose(f);
    return info;
}

int OggInfo::lengthSeconds() const
{
    if (sampleRate <= 0 || totalSamples <= 0)
        return 0;
    return static_cast<int>(totalSamples / sampleRate);
}
