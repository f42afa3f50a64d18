// How the simulator's verify program opens its media.
#include "SimMediumOpener.h"

#include <memory>

#include "SimBlockSource.h"
#include "SimError.h"
#include "isoread/FileBlockSource.h"
#include "isoread/IsoError.h"
#include "isoread/IsoImage.h"

OpenedMedium SimMediumOpener::open(const std::string& path, int /*maxSpeed*/)
{
    OpenedMedium opened;
    int index = room_.resolveDevice(path);
    // A path that is no virtual drive is read as an ordinary image file, except under /dev/, where
    // it is refused so that no real device is opened.
    if (index < 0) {
        if (path.compare(0, 5, "/dev/") == 0)
            throw new IsoError("cannot open " + path + ": No such device");
        opened.source.reset(new FileBlockSource(path));
        opened.lastSessionStart = IsoImage::lastSessionStart(*opened.source);
        return opened;
    }
    std::unique_ptr<LockedDrive> locked;
    try {
        locked.reset(new LockedDrive(room_, index, false));
    } catch (SimError* error) {
        std::unique_ptr<SimError> owned(error);
        // Turns the lock failure into the error type used for the other failures to open.
        throw new IsoError("cannot open " + path + ": " + error->message());
    }
    // The fault and the session start must be read before the lock moves into the source, which
    // leaves locked empty.
    bool spoil = locked->drive().fault_ == "verify-mismatch";
    long sessionStart =
        locked->drive().mediumReady() ? locked->drive().medium_.lastSessionStart() : 0;
    std::unique_ptr<SimBlockSource> source(new SimBlockSource(std::move(locked), path));
    if (spoil) {
        // The first sector of file data reads wrong, so a tree compare and an image
        // compare both find the difference; without files, the last sector does.
        uint64_t target = source->endSector() > 0 ? source->endSector() - 1 : 0;
        try {
            IsoImage image(*source, static_cast<uint64_t>(sessionStart));
            // The maximum value stands for "no file found yet"; the walk lowers it to the smallest
            // first sector of a non-empty file.
            uint64_t best = UINT64_MAX;
            image.walk([&](const std::string&, const IsoEntry& entry) {
                if (!entry.isDirectory() && entry.size() > 0 && entry.firstSector() < best)
                    best = entry.firstSector();
            });
            if (best != UINT64_MAX)
                target = best;
        } catch (IsoError* error) {
            // A disc that cannot be read as ISO 9660 keeps the last sector as its target.
            delete error;
        }
        // Spoiling follows the walk, so the directory search itself reads unchanged data.
        source->spoil(target);
    }
    opened.source = std::move(source);
    opened.lastSessionStart = static_cast<uint64_t>(sessionStart);
    return opened;
}
