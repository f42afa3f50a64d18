// One record of the writer table: how to address a drive, its image file, its name
// and its highest speed for each medium type. Filled by drive detection.
#pragma once

#include "foundation/String.h"

class WriterEntry {
public:
    // The eight medium types, always in this order; maxSpeed is indexed by it.
    static constexpr int NumMediumTypes = 8;
    enum MediumIndex { CD = 0, CD_R, CD_RW, DVD, DVD_R, DVD_RW, DVD_PLUS_R, DVD_PLUS_RW };
    // "CD", "CD-R", "CD-RW", "DVD", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW".
    static const char* const mediumTypeNames[NumMediumTypes];
    // Index of name (exact comparison), -1 when it is none of the eight. An empty
    // medium type of a request counts as "CD-R"; that is the caller's business.
    static int mediumTypeIndex(const char* name);

    WriterEntry();

    // True when the drive can write some medium (any speed but "CD" above 0).
    bool canWrite() const;
    // True when the drive can write some DVD medium; a drive that writes none is a
    // reader (canWrite false) or a CD writer.
    bool canWriteDvd() const;

    String devArg; // "dev=%s" argument of cdrecord and cdrdao ("0,1,0", "ATAPI:0,0,0", "/dev/hdc")
    String configKey; // prefix of the drive's items: configKey + "." + medium type
    String blockDevice; // block device for growisofs, dvd+rw-*, the verify program
    String imageFile; // spoolDir + "/cdimage" + index + ".iso"
    String typeName; // vendor and product, or the inquiry's identification
    String mediaText; // writable types joined by ", ", "-" when none
    int maxSpeed[NumMediumTypes]; // 0: cannot write that type
};
