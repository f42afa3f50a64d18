// Tells whether a device number is an optical drive.
#include "helpers/common/OpticalDrive.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

constexpr unsigned SCSI_CDROM_MAJOR = 11;

// The IDE majors in the order of their interface pairs: hda/hdb on 3, hdc/hdd on 22, ...
const struct {
    unsigned major;
    char first;
} IDE_MAJORS[] = {{3, 'a'}, {22, 'c'}, {33, 'e'}, {34, 'g'}, {56, 'i'}, {57, 'k'}, {88, 'm'},
    {89, 'o'}, {90, 'q'}, {91, 's'}};

std::string firstWord(const std::string& path)
{
    std::ifstream in(path);
    std::string line, word;
    if (std::getline(in, line))
        std::istringstream(line) >> word;
    return word;
}

} // namespace

std::string OpticalDrive::ideName(unsigned major, unsigned minor)
{
    // Each IDE major covers two drives of 64 minors: minor 0 is the first whole disc, 64 the
    // second, and the rest are partitions. Major 22 with minor 64 gives 'c' + 1, so "hdd"; minor
    // 65 gives "".
    if (minor % 64 != 0 || minor / 64 > 1)
        return "";
    for (const auto& ide : IDE_MAJORS)
        if (ide.major == major)
            return std::string("hd") + char(ide.first + minor / 64);
    return "";
}

bool OpticalDrive::isOpticalDrive(dev_t device, const std::string& procIde)
{
    unsigned major = ::major(device), minor = ::minor(device);
    if (major == SCSI_CDROM_MAJOR)
        return true;
    std::string ide = ideName(major, minor);
    // The name is tested first because an empty one would build a path without a drive in it. A
    // media file that cannot be read yields "", which counts as not optical.
    return !ide.empty() && firstWord(procIde + "/" + ide + "/media") == "cdrom";
}

bool OpticalDrive::isOpticalDrivePath(
    const std::string& path, std::string& resolved, const std::string& procIde)
{
    char buffer[PATH_MAX];
    // The prefix is compared after resolving, so "/dev/../etc/x" fails while a link elsewhere that
    // leads into /dev passes.
    if (!realpath(path.c_str(), buffer) || std::strncmp(buffer, "/dev/", 5) != 0)
        return false;
    resolved = buffer;
    struct stat st;
    return lstat(buffer, &st) == 0 && S_ISBLK(st.st_mode) && isOpticalDrive(st.st_rdev, procIde);
}
