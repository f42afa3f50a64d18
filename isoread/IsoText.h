// Text helpers of the ISO 9660 reader: descriptor fields and Joliet UCS-2 names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Internal to isoread.
class IsoText {
public:
    // The bytes as text with trailing blanks (and NULs) removed.
    static std::string field(const uint8_t* bytes, size_t length);
    // Big-endian UCS-2 (Joliet; surrogate pairs as UTF-16) into UTF-8; an odd last
    // byte is ignored; trailing blanks and NULs removed.
    static std::string fromUcs2(const uint8_t* bytes, size_t length);
    // Little-endian halves of the ISO 9660 both-endian numbers.
    static uint32_t le32(const uint8_t* p)
    {
        return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
    }
    static uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
};
