// A BlockSource over bytes in memory, for hand-made and damaged test images.
#pragma once

#include "isoread/BlockSource.h"

#include <vector>

class MemoryBlockSource : public BlockSource {
public:
    explicit MemoryBlockSource(std::vector<uint8_t> bytes, uint64_t firstSector = 0)
        : bytes_(std::move(bytes)), firstSector_(firstSector)
    {
    }

    void readSectors(uint64_t sector, uint32_t count, uint8_t* buffer) override;
    uint64_t firstSector() const override { return firstSector_; }
    uint64_t endSector() const override
    {
        return firstSector_ + (bytes_.size() + SECTOR_SIZE - 1) / SECTOR_SIZE;
    }
    uint64_t byteSize() const override { return bytes_.size(); }
    const char* name() const override { return "memory"; }

    // Sectors read so far (a reader that loops would read without end).
    uint64_t sectorsRead() const { return sectorsRead_; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t firstSector_;
    uint64_t sectorsRead_ = 0;
};
