// Compares a medium byte by byte with an image file or another medium.
#pragma once

#include "helpers/verify/VerifyMonitor.h"
#include "helpers/verify/VerifyReporter.h"
#include "isoread/BlockSource.h"

#include <cstdint>

// The length compared is the reference's ISO 9660 volume (the volume space size of
// its primary volume descriptor at sector 16), or all of it when it has none (or
// when the file is shorter than its volume says). Runs of differing sectors are
// reported as one "error:" line each; unreadable sectors of the medium likewise.
// Reads in fixed chunks (memory stays flat).
class ImageComparer {
public:
    // 128 KiB: both buffers stay in the processor cache, which beats larger reads.
    static constexpr uint32_t CHUNK_SECTORS = 64;

    ImageComparer(BlockSource& reference, BlockSource& medium, VerifyReporter& reporter,
        VerifyMonitor& monitor);

    // The number of bytes that will be compared. Throws IsoError* when the length of
    // the reference cannot be told (no volume descriptor and no size).
    uint64_t length();
    // Returns false when the compare stopped early (cancel, too many differences).
    // Throws IsoError* when the reference cannot be read.
    bool compare();

private:
    void flushRun();
    void noteSector(uint64_t sector, bool differs, uint64_t firstByte);
    void compareChunk(uint64_t sector, uint32_t count, uint64_t bytes, uint8_t* ref, uint8_t* med);

    BlockSource& reference_;
    BlockSource& medium_;
    VerifyReporter& reporter_;
    VerifyMonitor& monitor_;
    // The run of differing sectors being collected.
    bool inRun_ = false;
    uint64_t runStart_ = 0, runEnd_ = 0, runFirstByte_ = 0;
};
