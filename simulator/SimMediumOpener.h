// How the simulator's verify program opens its media: device paths of the machine room map
// to virtual discs, anything else is an image file.
#pragma once

#include "MachineRoom.h"
#include "helpers/verify/MediumOpener.h"

class SimMediumOpener : public MediumOpener {
public:
    explicit SimMediumOpener(const MachineRoom& room) : room_(room) { }
    // "/dev/scd" + N, "/dev/sr" + N or a drive address open drive N's disc (with the fault
    // "verify-mismatch" one data sector reads wrong); other paths open as files. Throws IsoError*.
    OpenedMedium open(const std::string& path, int maxSpeed) override;

private:
    const MachineRoom& room_;
};
