// The writer table's record and the medium type names.
#include "queues/WriterEntry.h"

#include <cstring>

// Turns medium type names into indexes and judges from a drive's speeds per index what it can
// write; the names must stand in the order of MediumIndex, since a name's position here is its
// index into maxSpeed.
const char* const WriterEntry::mediumTypeNames[WriterEntry::NumMediumTypes] = {
    "CD", "CD-R", "CD-RW", "DVD", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};

int WriterEntry::mediumTypeIndex(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int m = 0; m < NumMediumTypes; m++)
        if (strcmp(name, mediumTypeNames[m]) == 0)
            return m;
    return -1;
}

WriterEntry::WriterEntry()
{
    for (int m = 0; m < NumMediumTypes; m++)
        maxSpeed[m] = 0;
}

bool WriterEntry::canWrite() const
{
    // CD and DVD are left out, so a drive with speeds for those two alone is no writer.
    static const int writable[] = {CD_R, CD_RW, DVD_R, DVD_RW, DVD_PLUS_R, DVD_PLUS_RW};
    for (int m : writable)
        if (maxSpeed[m] > 0)
            return true;
    return false;
}

bool WriterEntry::canWriteDvd() const
{
    static const int writable[] = {DVD_R, DVD_RW, DVD_PLUS_R, DVD_PLUS_RW};
    for (int m : writable)
        if (maxSpeed[m] > 0)
            return true;
    return false;
}
