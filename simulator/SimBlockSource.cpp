// The sectors of a virtual disc for the ISO 9660 reader.
#include "SimBlockSource.h"

#include "isoread/IsoError.h"

SimBlockSource::SimBlockSource(std::unique_ptr<LockedDrive> locked, const std::string& name)
    : locked_(std::move(locked)), name_(name), end_(0)
{
    const Drive& d = locked_->drive();
    // The drive is already locked by the caller, so this answer holds while the object keeps the
    // lock.
    if (!d.mediumReady())
        throw new IsoError("cannot open " + name + ": No medium found");
    end_ = static_cast<uint64_t>(d.medium_.dataEnd());
    disc_.reset(new DiscImage(locked_->discImagePath(), false));
}

void SimBlockSource::readSectors(uint64_t sector, uint32_t count, uint8_t* buffer)
{
    // Refuses the whole request if any part passes the end, naming its last sector: with end 100,
    // four sectors from 98 report 101.
    if (sector + count > end_)
        throw new IsoError("cannot read sector " + std::to_string(sector + count - 1) + " of " +
            name_ + ": Input/output error");
    disc_->read(
        static_cast<long>(sector), static_cast<long>(count), reinterpret_cast<char*>(buffer));
    // Negative means nothing is spoiled. With sector 20 spoiled, a read of 8 from 16 inverts the
    // first byte of its fifth sector.
    if (spoiled_ >= 0 && static_cast<uint64_t>(spoiled_) >= sector &&
        static_cast<uint64_t>(spoiled_) < sector + count)
        buffer[(static_cast<uint64_t>(spoiled_) - sector) * SECTOR_SIZE] ^= 0xff;
}
