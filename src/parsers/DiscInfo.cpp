// The medium record of a writer status slot.
#include "parsers/DiscInfo.h"

DiscInfo::DiscInfo()
{
    reset();
}

void DiscInfo::reset()
{
    // The marks for "unknown" differ by field: -1 here, because 0 already means a medium with
    // tracks, but -2 for manufIndex.
    isBlank = -1;
    blocksTotal = 0;
    blocksFree = 0;
    blocksRemaining = 0;
    sectorSize = 2048;
    imageSectors = 0;
    singleSession = 0;
    erasable = 0;
    imageKB = 0;
    firstTrackData = 0;
    lastSessionStart = -1;
    nextWritable = -1;
    manufIndex = -2;
    mediumType = "CD-R";
    preparerId = "";
    writeSpeed = 1;
}
