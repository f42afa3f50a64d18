// A BlockSource over bytes in memory.
#include "MemoryBlockSource.h"

#include "isoread/IsoError.h"

#include <cstring>
#include <string>

void MemoryBlockSource::readSectors(uint64_t sector, uint32_t count, uint8_t* buffer)
{
    // Comparing `count` with what is left, once `sector` is known to be inside, avoids a sum that
    // could wrap around.
    if (sector < firstSector_ || sector >= endSector() || count > endSector() - sector)
        throw new IsoError(
            "cannot read sector " + std::to_string(sector) + " of memory: outside the medium");
    sectorsRead_ += count;
    uint64_t offset = (sector - firstSector_) * SECTOR_SIZE;
    size_t wanted = size_t(count) * SECTOR_SIZE;
    // The last sector may be partly filled; its missing bytes are returned as zeros.
    size_t available = size_t(std::min<uint64_t>(wanted, bytes_.size() - offset));
    std::memcpy(buffer, bytes_.data() + offset, available);
    std::memset(buffer + available, 0, wanted - available);
}
