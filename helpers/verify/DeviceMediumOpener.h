// Opens image files and real drives for the verify program.
#pragma once

#include "helpers/verify/MediumOpener.h"

#include <map>
#include <string>

// A block device is asked for its last session (CDROMMULTISESSION) and, with
// maxSpeed, for a read speed (CDROM_SELECT_SPEED). In an image file, or a block
// device that is no drive, the last session is found by following the sessions'
// volume descriptors (IsoImage::lastSessionStart).
class DeviceMediumOpener : public MediumOpener {
public:
    ~DeviceMediumOpener() override;

    OpenedMedium open(const std::string& path, int maxSpeed) override;

    // Installed set-user-id root, the program may use root rights only to read an
    // optical drive: for every argument that names one, opens it now (as root); then
    // gives up root for good (real user and group), so that the reference, the tree
    // and any other path are read with the caller's own rights. Without set-user-id
    // rights it changes nothing. Returns false (with `message`) when the rights could
    // not be given up; the program must then stop.
    bool openDrivesAndDropRights(int argc, char** argv, std::string& message);

private:
    // Drives opened before the rights were given up, by argument text; owned.
    std::map<std::string, int> opened_;
};
