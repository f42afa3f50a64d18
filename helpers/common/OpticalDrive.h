// Tells whether a device number is an optical drive (what the set-user-id helpers may touch).
#pragma once

#include <string>
#include <sys/types.h>

class OpticalDrive {
public:
    // True for a SCSI CD-ROM (major 11) and for an IDE device whose media kind in
    // `procIde`/<name>/media is "cdrom".
    static bool isOpticalDrive(dev_t device, const std::string& procIde = "/proc/ide");
    // True when `path`, symbolic links resolved, is a block device under "/dev" that
    // is an optical drive; `resolved` receives the resolved path.
    static bool isOpticalDrivePath(
        const std::string& path, std::string& resolved, const std::string& procIde = "/proc/ide");
    // The IDE name ("hdc") of a whole-disc IDE device number, "" for any other.
    static std::string ideName(unsigned major, unsigned minor);
};
