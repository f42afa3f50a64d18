// The burn options switched on by a command of the same name.
#include "service/FlagOptions.h"

#include <strings.h>

// Ties each command name to a BurnOptions member through a pointer to member, so one entry serves
// to read or set that flag in any BurnOptions object.
const std::vector<FlagOption>& flagOptions()
{
    // Built once, on the first call, and never changed, so the pointers findFlagOption() hands out
    // into it stay valid.
    static const std::vector<FlagOption> options = {
        {"setBlankTOC", &BurnOptions::blankTOC},
        {"setBurnOffline", &BurnOptions::burnOffline},
        {"setCloseCD", &BurnOptions::closeCD},
        {"setDAO", &BurnOptions::dao},
        {"setDVDVideo", &BurnOptions::dvdVideo},
        {"setFormat", &BurnOptions::format},
        {"setHFS", &BurnOptions::hfs},
        {"setHideContents", &BurnOptions::hideContents},
        {"setJoliet", &BurnOptions::joliet},
        {"setLaserOff", &BurnOptions::laserOff},
        {"setOverburn", &BurnOptions::overburn},
        {"setRejectEmptyCD", &BurnOptions::rejectEmptyCD},
        {"setRejectWithoutUserID", &BurnOptions::rejectWithoutUserID},
        {"setRockRidge", &BurnOptions::rockRidge},
        {"setVerify", &BurnOptions::verify},
    };
    return options;
}

const FlagOption* findFlagOption(const char* command)
{
    // Compares whole names without regard to case: "setdao" finds setDAO, "setDA" finds nothing.
    for (const FlagOption& flag : flagOptions())
        if (strcasecmp(flag.command, command) == 0)
            return &flag;
    return nullptr;
}
