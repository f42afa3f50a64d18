// Opens image files and real drives for the verify program.
#pragma once

#include "helpers/verify/MediumOpener.h"

// A block device is asked for its last session (CDROMMULTISESSION) and, with
// maxSpeed, for a read speed (CDROM_SELECT_SPEED); devices that are no drive ignore
// both. In an image file the last session is found by following the sessions'
// volume descriptors (IsoImage::lastSessionStart).
class DeviceMediumOpener : public MediumOpener {
public:
    OpenedMedium open(const std::string& path, int maxSpeed) override;
};
