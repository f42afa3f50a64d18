// What is known of the medium in a writer and of the copy being written (one per
// writer status slot; written by the tool parsers and the burn pipeline).
#pragma once

#include "foundation/String.h"

class DiscInfo {
public:
    // All fields at their reset values.
    DiscInfo();
    // Back to the reset values (done at creation and at every reservation).
    void reset();

    int isBlank; // 1 no track, 0 tracks, -1 unknown
    int blocksTotal; // "Blocks total": capacity in blocks
    int blocksFree; // "Blocks current": free before this write
    int blocksRemaining; // "Blocks remaining": free after this write
    int sectorSize; // "Current Secsize"
    int imageSectors; // size of the image to write, in 2048-byte sectors
    int singleSession; // 1 single-session write, 0 multi-session
    int erasable; // 1 for a rewritable medium
    int imageKB; // kilobytes of image written so far
    int firstTrackData; // 1 when track 1 of a copy source is a data track
    int lastSessionStart; // first number of the multi-session information, -1 unknown
    int nextWritable; // second number of the multi-session information, -1 unknown
    int manufIndex; // "Manuf. index", -2 unknown
    String mediumType; // one of the eight medium type names, "CD-R" at reset
    String preparerId; // preparer text of the medium's ISO header
    int writeSpeed; // speed announced by cdrecord when writing starts
};
