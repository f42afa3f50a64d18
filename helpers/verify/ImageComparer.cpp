// Compares a medium byte by byte with an image file or another medium.
#include "helpers/verify/ImageComparer.h"

#include "isoread/IsoError.h"
#include "isoread/IsoVolume.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {
// Finds where a medium departs from its reference and reports the places as runs of sectors.
// compare walks the length in chunks; compareChunk settles an equal chunk with one memcmp and
// otherwise hands each sector's result to noteSector, which grows or closes the current run.
// flushRun turns that run into an error line. A run may span chunks, so sectors must arrive in
// ascending order and compare flushes before each return.
constexpr uint32_t S = BlockSource::SECTOR_SIZE;
}

ImageComparer::ImageComparer(
    BlockSource& reference, BlockSource& medium, VerifyReporter& reporter, VerifyMonitor& monitor)
    : reference_(reference), medium_(medium), reporter_(reporter), monitor_(monitor)
{
}

uint64_t ImageComparer::length()
{
    uint64_t size = reference_.byteSize();
    uint8_t d[S];
    try {
        // An IsoError here is not fatal: the length falls back to the reference's byte size.
        reference_.readSectors(16, 1, d);
        IsoVolume primary(d, 16);
        uint64_t volume = primary.volumeSpaceSize() * S;
        // UINT64_MAX means the size is unknown, so the volume's own figure is taken. Bytes of the
        // reference beyond its volume are not compared.
        if (size == UINT64_MAX || volume <= size)
            return volume;
        reporter_.line("the reference is shorter than its ISO 9660 volume; comparing all of its " +
            std::to_string(size) + " bytes");
        return size;
    } catch (IsoError* e) {
        delete e;
    }
    if (size == UINT64_MAX)
        throw new IsoError(std::string("cannot tell the length of ") + reference_.name() +
            ": no ISO 9660 volume and no size");
    return size;
}

void ImageComparer::flushRun()
{
    if (!inRun_)
        return;
    inRun_ = false;
    // runEnd_ is one past the last differing sector, so a run of one sector has runStart_ + 1 ==
    // runEnd_.
    if (runStart_ + 1 == runEnd_)
        reporter_.error("sector " + std::to_string(runStart_) + " differs (first at byte " +
            std::to_string(runFirstByte_) + ")");
    else
        reporter_.error("sectors " + std::to_string(runStart_) + " to " +
            std::to_string(runEnd_ - 1) + " differ (first at byte " +
            std::to_string(runFirstByte_) + ")");
}

void ImageComparer::noteSector(uint64_t sector, bool differs, uint64_t firstByte)
{
    if (!differs) {
        flushRun();
        return;
    }
    // Only a direct neighbour extends the run, and runFirstByte_ keeps the value from its first
    // sector. If sectors 5 and 6 differ and 7 does not, the run is 5 up to 7 exclusive and is
    // reported as "sectors 5 to 6".
    if (inRun_ && runEnd_ == sector) {
        runEnd_ = sector + 1;
        return;
    }
    flushRun();
    inRun_ = true;
    runStart_ = sector;
    runEnd_ = sector + 1;
    runFirstByte_ = firstByte;
}

void ImageComparer::compareChunk(
    uint64_t sector, uint32_t count, uint64_t bytes, uint8_t* ref, uint8_t* med)
{
    if (std::memcmp(ref, med, size_t(bytes)) == 0) {
        flushRun();
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        size_t begin = size_t(i) * S;
        // The last sector may be partial. With 5000 bytes left, count is 3 and the third sector is
        // compared over 904 bytes only; the rest of the buffer does not belong to the comparison.
        size_t end = std::min<size_t>(begin + S, size_t(bytes));
        if (begin >= end)
            break;
        bool differs = std::memcmp(ref + begin, med + begin, end - begin) != 0;
        // The search below needs no bound, because memcmp has already shown that a differing byte
        // exists before end.
        size_t first = begin;
        if (differs)
            while (ref[first] == med[first])
                ++first;
        noteSector(sector + i, differs, sector * S + first);
    }
}

bool ImageComparer::compare()
{
    const uint64_t total = length();
    monitor_.startProgress(total);
    std::vector<uint8_t> ref(size_t(CHUNK_SECTORS) * S), med(size_t(CHUNK_SECTORS) * S);
    uint64_t done = 0;
    while (done < total) {
        if (monitor_.cancelled() || reporter_.tooManyErrors()) {
            flushRun();
            return false;
        }
        // Exact division: every chunk but the last is a whole number of sectors.
        uint64_t sector = done / S;
        uint64_t bytes = std::min<uint64_t>(uint64_t(CHUNK_SECTORS) * S, total - done);
        uint32_t count = uint32_t((bytes + S - 1) / S);
        reference_.readSectors(sector, count, ref.data());
        // Checked before the medium is read, so a medium that is too short gives one clear error
        // instead of one for each sector past its end. The return value is true because the
        // compare was not cut short by a cancel or by the error limit.
        if (medium_.endSector() != BlockSource::UNKNOWN_END &&
            sector + count > medium_.endSector()) {
            flushRun();
            reporter_.error(std::string("the medium ends at sector ") +
                std::to_string(medium_.endSector()) + ", the reference goes on to sector " +
                std::to_string((total + S - 1) / S));
            return true;
        }
        // A failed read throws before compareChunk has noted anything for this chunk, so the
        // sector by sector retry below reports nothing twice.
        try {
            medium_.readSectors(sector, count, med.data());
            compareChunk(sector, count, bytes, ref.data(), med.data());
        } catch (IsoError* e) {
            delete e;
            // Find the unreadable sectors one by one so the report says where they are.
            for (uint32_t i = 0; i < count && !reporter_.tooManyErrors(); ++i) {
                uint64_t inChunk = uint64_t(i) * S;
                uint64_t sectorBytes = std::min<uint64_t>(S, bytes - inChunk);
                try {
                    medium_.readSectors(sector + i, 1, med.data() + inChunk);
                    compareChunk(
                        sector + i, 1, sectorBytes, ref.data() + inChunk, med.data() + inChunk);
                } catch (IsoError* bad) {
                    std::unique_ptr<IsoError> owned(bad);
                    // Closes the pending run first, which keeps the error lines in sector order
                    // and stops a run from reaching across an unreadable sector.
                    flushRun();
                    reporter_.error(bad->message());
                }
            }
        }
        // Unreadable sectors count as done too, so the progress can still reach the total.
        done += bytes;
        monitor_.addDone(bytes);
    }
    flushRun();
    return true;
}
