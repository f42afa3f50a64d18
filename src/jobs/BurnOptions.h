// The choices a client makes for its next job, with their reset values.
#pragma once

#include "foundation/String.h"

// A plain record: set by the option commands, read by the jobs.
struct BurnOptions {
    // Keys and the volume ID are cut to this many characters.
    static const int MaxKeyLength = 32;

    // The protocol level announced with "setProtocol"; 0 until then. Not reset.
    int protocol = 0;
    String acceptKey;
    bool blankTOC = false;
    String bootImage;
    bool burnOffline = false;
    bool closeCD = false;
    int copies = 1;
    bool dao = false;
    bool dvdVideo = false;
    bool format = false;
    bool hfs = false;
    bool hideContents = false;
    bool joliet = false;
    bool laserOff = false;
    String medium;
    String notify; // "setNotify": the address mailed when the job ends; empty: none
    bool overburn = false;
    bool rejectEmptyCD = false;
    bool rejectWithoutUserID = false;
    bool rockRidge = false;
    int speed = 0; // 0: none chosen
    bool verify = false;
    String volumeID;
    String writeProtection;

    BurnOptions() { reset(); }
    // Every field but `protocol` back to its reset value; closeCD, joliet and rockRidge
    // are on at protocol level 1 (the old clients expect them), off otherwise.
    void reset();
};
