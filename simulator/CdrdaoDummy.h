// cdrdao-dummy: cdrdao 1.2.4's on-the-fly disc copy between two virtual drives.
#pragma once

#include "MachineRoom.h"
#include "Pace.h"

class CdrdaoDummy {
public:
    // Runs "copy [options]" (and "version"); returns the exit status.
    int run(int argc, char** argv);

private:
    MachineRoom room_;
    Pace pace_;
};
