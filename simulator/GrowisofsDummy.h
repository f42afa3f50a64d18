// growisofs-dummy: growisofs 7.1 on the virtual DVD drives, running the real mkisofs.
#pragma once

#include <string>
#include <vector>

#include "MachineRoom.h"
#include "Pace.h"

class LockedDrive;

class GrowisofsDummy {
public:
    // Runs one growisofs command line; returns the exit status (150 for bad usage, 128 +
    // errno for failures, as the real tool).
    int run(int argc, char** argv);

private:
    int write(LockedDrive& locked);
    // Starts the mkisofs of the environment variable MKISOFS with `args`; its standard
    // output is the returned descriptor; with `previous` >= 0 that descriptor is its fd 3.
    int startMkisofs(const std::vector<std::string>& args, int previous, int& pid);

    bool append_ = false;
    std::string device_;
    std::string imagePath_;
    bool imageMode_ = false;
    bool dryRun_ = false, overburn_ = false, notray_ = false, dvdCompat_ = false;
    int speed_ = 0;
    std::vector<std::string> mkisofsArgs_;
    MachineRoom room_;
    Pace pace_;
};
