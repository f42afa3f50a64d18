// dvd+rw-mediainfo-dummy: dvd+rw-mediainfo 7.1 on the virtual drives (the medium's
// profile and its disc status), so that simulation tells a blank DVD from a written one
// the way the real tool does.
#pragma once

#include "MachineRoom.h"

class MediainfoDummy {
public:
    // Runs "device"; prints the inquiry, the mounted medium and the disc status and
    // returns 0; without a medium ":-( no media mounted, exiting..." and 150.
    int run(int argc, char** argv);

private:
    MachineRoom room_;
};
