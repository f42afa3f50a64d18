// The sector interface the ISO 9660 reader reads from: an image file, a device, a virtual disc.
#pragma once

#include <cstddef>
#include <cstdint>

// A medium as a row of 2048-byte sectors numbered as on the disc (absolute sector
// numbers: the directory records of a later session point at absolute sectors).
// Implementations: FileBlockSource (an image file or a block device); the drive
// simulator supplies one for its virtual discs.
class BlockSource {
public:
    static constexpr uint32_t SECTOR_SIZE = 2048;
    // endSector() of a source whose length is not known (a drive without size).
    static constexpr uint64_t UNKNOWN_END = UINT64_MAX;

    virtual ~BlockSource() = default;

    // Reads `count` sectors starting at absolute sector `sector` into `buffer`, which
    // holds count * SECTOR_SIZE bytes. A last sector that the source holds only in
    // part is completed with zero bytes. Throws IsoError* when any requested sector
    // cannot be read (before the source's first sector, at or past endSector(), an
    // I/O error); the buffer content is then undefined.
    virtual void readSectors(uint64_t sector, uint32_t count, uint8_t* buffer) = 0;

    // The first absolute sector this source holds (0 for a whole disc or image; the
    // session start for a lone image made with mkisofs "-C a,b", whose byte 0 is sector b).
    virtual uint64_t firstSector() const = 0;

    // One past the last absolute sector the source holds (a partial last sector
    // counts), or UNKNOWN_END.
    virtual uint64_t endSector() const = 0;

    // The number of bytes the source holds from firstSector() on, or UINT64_MAX when
    // not known. For an image file: its file size.
    virtual uint64_t byteSize() const = 0;

    // A name for messages (the path of the file or device).
    virtual const char* name() const = 0;
};
