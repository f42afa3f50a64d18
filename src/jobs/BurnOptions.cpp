// Reset values of the burn options.
#include "jobs/BurnOptions.h"

// Reads protocol without changing it: level 1 turns closeCD, joliet and rockRidge on, 0 or 2 turns
// them off. The constructor runs this while protocol is still 0.
void BurnOptions::reset()
{
    bool levelOne = protocol == 1;
    acceptKey = "";
    blankTOC = false;
    bootImage = "";
    burnOffline = false;
    closeCD = levelOne;
    copies = 1;
    dao = false;
    dvdVideo = false;
    format = false;
    hfs = false;
    hideContents = false;
    joliet = levelOne;
    laserOff = false;
    medium = "";
    notify = "";
    overburn = false;
    rejectEmptyCD = false;
    rejectWithoutUserID = false;
    rockRidge = levelOne;
    speed = 0;
    verify = false;
    volumeID = "";
    writeProtection = "";
}
