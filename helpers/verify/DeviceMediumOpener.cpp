// Opens image files and real drives for the verify program.
#include "helpers/verify/DeviceMediumOpener.h"

#include "isoread/FileBlockSource.h"
#include "isoread/IsoError.h"
#include "isoread/IsoImage.h"

#include <linux/cdrom.h>
#include <sys/ioctl.h>

OpenedMedium DeviceMediumOpener::open(const std::string& path, int maxSpeed) {
    std::unique_ptr<FileBlockSource> file(new FileBlockSource(path));
    OpenedMedium medium;
    if (file->isBlockDevice()) {
        if (maxSpeed > 0)
            ::ioctl(file->fd(), CDROM_SELECT_SPEED, maxSpeed);
        struct cdrom_multisession session = {};
        session.addr_format = CDROM_LBA;
        if (::ioctl(file->fd(), CDROMMULTISESSION, &session) == 0 && session.xa_flag)
            medium.lastSessionStart = uint64_t(session.addr.lba);
    } else {
        try {
            medium.lastSessionStart = IsoImage::lastSessionStart(*file);
        } catch (IsoError* e) {
            delete e; // no ISO 9660 volume at all: the compare says so itself
        }
    }
    medium.source = std::move(file);
    return medium;
}
