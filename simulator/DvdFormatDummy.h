// dvd+rw-format-dummy: formats (and blanks) the rewritable DVDs of the virtual drives.
#pragma once

#include "MachineRoom.h"
#include "Pace.h"

class DvdFormatDummy {
public:
    // Runs "[-force[=full]] [-blank[=full]] device"; returns the exit status.
    int run(int argc, char** argv);

private:
    MachineRoom room_;
    Pace pace_;
};
