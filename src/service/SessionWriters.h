// What the protocol session reads of the writer table, the status slots and the
// results of the drive detection and tool checks, in one place.
#pragma once

#include "foundation/String.h"

class SessionWriters {
public:
    // The number of configured writers.
    static int count();
    // The highest speed of writer for the medium index of WriterEntry (0: cannot write it).
    static int maxSpeed(int writer, int medium);
    // The highest CD-R speed of all drives, at least 1.
    static int maxWriteSpeed();
    // A drive can read CDs (copying possible).
    static bool cdReaderAvailable();
    // The mkisofs in use takes UTF-8 file names.
    static bool mkisofsWithUTF8();

    // Takes the slot's pending line into out (size bytes, terminated) and clears it;
    // false when there is none.
    static bool takePendingLine(int slot, char* out, int size);
    // Places line as the slot's pending line (replacing one not yet taken).
    static void placePendingLine(int slot, const char* line);
    // The medium type last seen in the slot's writer, as a new heap String.
    static String* mediumTypeOf(int slot);
};
