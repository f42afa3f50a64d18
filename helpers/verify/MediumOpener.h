// How the verify program turns a device or image path into sectors it can read.
#pragma once

#include "isoread/BlockSource.h"

#include <memory>
#include <string>

// An opened medium: its sectors and where its last session starts.
struct OpenedMedium {
    std::unique_ptr<BlockSource> source;
    // Absolute sector of the last session's start (0 for a single-session medium).
    uint64_t lastSessionStart = 0;
};

// Opens the medium and reference paths for VerifyCommand. Pyxverify uses
// DeviceMediumOpener (files and real drives); the drive simulator's verify program
// supplies one that maps its device paths to its virtual discs.
class MediumOpener {
public:
    virtual ~MediumOpener() = default;

    // Opens `path` (a block device or an image file) for reading. Throws IsoError*
    // with a message for the user when it cannot be opened. `maxSpeed` > 0 asks a
    // real drive to read at most at that speed (ignored where it means nothing).
    virtual OpenedMedium open(const std::string& path, int maxSpeed) = 0;
};
