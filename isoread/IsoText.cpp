// Text helpers of the ISO 9660 reader.
#include "isoread/IsoText.h"

// Turns fixed-width descriptor fields and big-endian UCS-2 names into std::string, trimming blanks
// and NULs at the end of the text while those inside it stay.
std::string IsoText::field(const uint8_t* bytes, size_t length)
{
    while (length > 0 && (bytes[length - 1] == ' ' || bytes[length - 1] == 0))
        --length;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::string IsoText::fromUcs2(const uint8_t* bytes, size_t length)
{
    std::string out;
    for (size_t i = 0; i + 1 < length; i += 2) {
        unsigned c = (unsigned(bytes[i]) << 8) | bytes[i + 1];
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < length) {
            unsigned low = (unsigned(bytes[i + 2]) << 8) | bytes[i + 3];
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600, written as F0 9F 98 80.
                unsigned full = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                out += char(0xF0 | (full >> 18));
                out += char(0x80 | ((full >> 12) & 0x3F));
                out += char(0x80 | ((full >> 6) & 0x3F));
                out += char(0x80 | (full & 0x3F));
                // Steps over the low half; the loop's own step passes the high half.
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner also ends up here and becomes a three-byte sequence.
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == 0))
        out.pop_back();
    return out;
}
