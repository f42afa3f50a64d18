// dvd+rw-mediainfo-dummy: the medium report of dvd+rw-mediainfo 7.1 for a virtual drive.
#include "MediainfoDummy.h"

#include <memory>
#include <string>

#include "LockedDrive.h"
#include "Output.h"
#include "SimError.h"

namespace {
// The MMC profile of each medium type, as the real tool names it.
struct Profile {
    const char* type;
    int number;
    const char* name;
};
// DVD-RW is absent because its profile depends on whether the disc is formatted; run() sets it
// separately. A type found in neither place is reported under its own name with number 0.
const Profile kProfiles[] = {
    {"CD-ROM", 0x08, "CD-ROM"},
    {"CD-R", 0x09, "CD-R"},
    {"CD-RW", 0x0A, "CD-RW"},
    {"DVD-R", 0x11, "DVD-R Sequential"},
    {"DVD+RW", 0x1A, "DVD+RW"},
    {"DVD+R", 0x1B, "DVD+R"},
};

// A disc with no session reads as blank (a formatted but empty DVD+RW as well, so that it
// can be written afresh); a closed one as complete.
const char* discStatus(const Medium& m)
{
    // Tested first, because an empty disc in overwrite mode would otherwise be reported as
    // complete.
    if (m.isBlank())
        return "blank";
    return m.closed_ || m.overwriteMode() || m.isPressed() ? "complete" : "appendable";
}
} // namespace

int MediainfoDummy::run(int argc, char** argv)
{
    if (argc != 2) {
        Output::err("usage: %s /dev/dvd\n", argv[0]);
        return 1;
    }
    std::string device = argv[1];
    try {
        int index = room_.resolveDevice(device);
        if (index < 0) {
            Output::err("%s: unable to open: No such file or directory\n", device.c_str());
            return 128 + 2;
        }
        // A shared lock lets other readers run alongside but waits for a tool that is writing. It
        // is released on every return below.
        LockedDrive locked(room_, index, false);
        const Drive& d = locked.drive();
        // Printed before the medium check, so an empty drive still identifies itself. Each field
        // is padded or cut to its fixed width of 8, 16 or 4 characters.
        Output::out("INQUIRY:                [%-8.8s][%-16.16s][%-4.4s]\n", d.vendor_.c_str(),
            d.product_.c_str(), d.revision_.c_str());
        if (!d.mediumReady()) {
            Output::err(":-( no media mounted, exiting...\n");
            return 150;
        }
        const Medium& m = d.medium_;
        std::string name = m.type_;
        int number = 0;
        for (const Profile& p : kProfiles)
            if (m.type_ == p.type)
                name = p.name, number = p.number;
        if (m.type_ == "DVD-RW") {
            number = m.formatted_ ? 0x13 : 0x14;
            name = m.formatted_ ? "DVD-RW Restricted Overwrite" : "DVD-RW Sequential";
        }
        Output::out("GET [CURRENT] CONFIGURATION:\n Mounted Media:         %Xh, %s\n", number,
            name.c_str());
        // KB/s of single speed, for DVD and CD. At a maximum speed of 8, a DVD shows
        // 8.0x1385=11080KB/s.
        int unit = m.isDVD() ? 1385 : 176;
        Output::out(" Current Write Speed:   %d.0x%d=%dKB/s\n", d.maxSpeed(m.type_), unit,
            d.maxSpeed(m.type_) * unit);
        Output::out("READ DISC INFORMATION:\n Disc status:           %s\n", discStatus(m));
        // A disc that is not closed counts one more session, the one still open to writing: two
        // recorded sessions show as 3, and a disc with none as 1.
        Output::out(" Number of Sessions:    %zu\n", m.sessions_.size() + (m.closed_ ? 0 : 1));
        Output::out(" State of Last Session: %s\n",
            m.isBlank()     ? "empty"
                : m.closed_ ? "complete"
                            : "incomplete");
        return 0;
    } catch (SimError* error) {
        // Errors are thrown as pointers, so the handler owns the object; it is freed on return,
        // after the exit status has been read from it.
        std::unique_ptr<SimError> owned(error);
        Output::err("%s\n", error->message().c_str());
        return error->exitStatus();
    }
}
