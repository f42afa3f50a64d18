// The sectors of a virtual disc for the ISO 9660 reader, with the drive locked for reading
// while they are read; can spoil one sector to play a disc that does not match its source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DiscImage.h"
#include "LockedDrive.h"
#include "isoread/BlockSource.h"

class SimBlockSource : public BlockSource {
public:
    // Takes over the locked drive (a shared lock) and reads its disc; `name` is the device
    // path for messages. Throws IsoError* when the drive holds no readable medium.
    SimBlockSource(std::unique_ptr<LockedDrive> locked, const std::string& name);

    void readSectors(uint64_t sector, uint32_t count, uint8_t* buffer) override;
    uint64_t firstSector() const override { return 0; }
    uint64_t endSector() const override { return end_; }
    uint64_t byteSize() const override { return end_ * SECTOR_SIZE; }
    const char* name() const override { return name_.c_str(); }

    // From now on, the first byte of `sector` reads inverted.
    void spoil(uint64_t sector) { spoiled_ = static_cast<int64_t>(sector); }
    const LockedDrive& locked() const { return *locked_; }

private:
    std::unique_ptr<LockedDrive> locked_;
    std::unique_ptr<DiscImage> disc_;
    std::string name_;
    uint64_t end_;
    int64_t spoiled_ = -1;
};
