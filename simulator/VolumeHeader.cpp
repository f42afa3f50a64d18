// The few facts of an ISO 9660 primary volume descriptor that drives need.
#include "VolumeHeader.h"

#include <cstring>
#include <vector>

#include "DiscImage.h"

namespace {
// Only trailing blanks and NULs go; blanks inside the text stay, and a field of nothing else
// becomes empty.
std::string field(const char* block, int offset, int length)
{
    std::string text(block + offset, static_cast<size_t>(length));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}
} // namespace

VolumeHeader::VolumeHeader(const DiscImage& disc, long sessionStart)
{
    std::vector<char> block(DiscImage::kBlockSize);
    // The descriptors start 16 blocks into the session. The limit of 32 blocks ends the scan on a
    // disc whose set has no terminator.
    for (long lba = sessionStart + 16; lba < sessionStart + 16 + 32; lba++) {
        disc.read(lba, 1, block.data());
        if (std::memcmp(block.data() + 1, "CD001", 5) != 0)
            return;
        unsigned char type = static_cast<unsigned char>(block[0]);
        if (type == 1) {
            parse(block.data());
            return;
        }
        // Type 255 terminates the set, so found_ stays false if no primary descriptor came before
        // it.
        if (type == 255)
            return;
    }
}

VolumeHeader::VolumeHeader(const char* block)
{
    if (std::memcmp(block + 1, "CD001", 5) == 0 && static_cast<unsigned char>(block[0]) == 1)
        parse(block);
}

void VolumeHeader::parse(const char* block)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(block);
    found_ = true;
    // Assembled byte by byte, lowest first, so host byte order does not matter: 10 01 00 00 (hex)
    // gives 16 + 256 = 272 blocks.
    volumeBlocks_ = static_cast<long>(b[80]) | static_cast<long>(b[81]) << 8 |
        static_cast<long>(b[82]) << 16 | static_cast<long>(b[83]) << 24;
    volumeId_ = field(block, 40, 32);
    preparer_ = field(block, 446, 128);
}
