// The verify program's command line: compare a medium with its source, or read its ISO header.
#pragma once

#include "helpers/verify/MediumOpener.h"

#include <cstdio>

// Exit statuses of the verify program.
enum VerifyStatus {
    VERIFY_MATCH = 0, // the medium matches (or the header was printed)
    VERIFY_DIFFERENT = 1, // differences were found ("error:" lines)
    VERIFY_USAGE = 2, // bad arguments
    VERIFY_FAILED = 3, // the medium or the reference could not be read
    VERIFY_CANCELLED = 4 // the cancel file appeared
};

// Runs one verify command line:
//   [maxSpeed=N] reference device       compare (reference: directory, image file or device)
//   -readISOHeader startSector device   prints "preparer ID = " + the preparer text
// Writes its lines to `out` (one write per line, flushed): progress "N MB, P%" at
// least once a second, "error: ..." per difference, and a last line that sums up.
// Watches for the cancel file "/tmp/Pyxcancel-" + getpid() at least once a second;
// when it appears it is removed and the run ends within a second with
// VERIFY_CANCELLED. argv[0] is the program name. Returns the exit status.
int runVerifyCommand(int argc, char** argv, MediumOpener& opener, int outFd = 1);
