// The IDE devices the kernel lists under /proc/ide: path, media kind and driver.
#pragma once

#include <string>
#include <vector>

struct IdeDevice {
    std::string path; // "/dev/hdc"
    std::string media; // "cdrom", "disk", ...
    std::string driver; // first word of the driver file: "ide-cdrom"
};

class IdeDeviceList {
public:
    // The devices "hd[a-z]" below `procIde` that have both a "media" and a "driver"
    // file, sorted by name. An absent or unreadable folder gives an empty list.
    static std::vector<IdeDevice> list(const std::string& procIde = "/proc/ide");
    // The first word of the first line of a file, "" when it cannot be read.
    static std::string firstWord(const std::string& path);
};
