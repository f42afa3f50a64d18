// Parses primary and supplementary (Joliet) volume descriptors.
#include "isoread/IsoVolume.h"

#include "isoread/IsoDirectoryParser.h"
#include "isoread/IsoError.h"
#include "isoread/IsoText.h"

#include <cstring>

// Checks signature and type first, then settles whether the descriptor is Joliet, because that
// decides how the texts and the root record are decoded.
IsoVolume::IsoVolume(const uint8_t* d, uint64_t sector) : sector_(sector)
{
    if (std::memcmp(d + 1, "CD001", 5) != 0 || (d[0] != 1 && d[0] != 2))
        throw new IsoError("no ISO 9660 volume descriptor at sector " + std::to_string(sector));
    // Joliet: a supplementary descriptor with a UCS-2 escape sequence (levels 1 to 3).
    joliet_ =
        d[0] == 2 && d[88] == '%' && d[89] == '/' && (d[90] == '@' || d[90] == 'C' || d[90] == 'E');
    // Needs joliet_ to be set already; it picks the decoder for each text field.
    auto text = [&](size_t offset, size_t length) {
        return joliet_ ? IsoText::fromUcs2(d + offset, length) : IsoText::field(d + offset, length);
    };
    systemId_ = text(8, 32);
    volumeId_ = text(40, 32);
    publisherId_ = text(318, 128);
    preparerId_ = text(446, 128);
    applicationId_ = text(574, 128);
    volumeSpaceSize_ = IsoText::le32(d + 80);
    uint16_t blockSize = IsoText::le16(d + 128);
    // Other block sizes are refused because volumeSpaceSize_ is handed out as a count of 2048-byte
    // sectors.
    if (blockSize != 2048)
        throw new IsoError("unsupported logical block size " + std::to_string(blockSize) +
            " at sector " + std::to_string(sector));
    // The record is embedded in the descriptor at byte 156.
    root_ = IsoDirectoryParser::parseRootRecord(d + 156, joliet_);
}
