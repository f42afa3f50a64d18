// Hands an optical drive's device node to a user.
#include "helpers/rootgate/DeviceGate.h"

#include "helpers/rootgate/IdeDeviceList.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr unsigned SCSI_CDROM_MAJOR = 11;

// The IDE majors in the order of their interface pairs: hda/hdb on 3, hdc/hdd on 22, ...
const struct {
    unsigned major;
    char first;
} IDE_MAJORS[] = {{3, 'a'}, {22, 'c'}, {33, 'e'}, {34, 'g'}, {56, 'i'},
                  {57, 'k'}, {88, 'm'}, {89, 'o'}, {90, 'q'}, {91, 's'}};

} // namespace

std::string DeviceGate::ideName(unsigned major, unsigned minor) {
    if (minor % 64 != 0 || minor / 64 > 1)
        return "";
    for (const auto& ide : IDE_MAJORS)
        if (ide.major == major)
            return std::string("hd") + char(ide.first + minor / 64);
    return "";
}

DeviceGate::Result DeviceGate::prepare(const std::string& device, uid_t uid, uid_t callerUid, std::string& message,
                                       const std::string& procIde) {
    if (callerUid != 0 && uid != callerUid) {
        message = "refused: uid " + std::to_string(uid) + " is not your own";
        return REFUSED;
    }
    char resolved[PATH_MAX];
    // Run as root, realpath sees what the caller may not: one message for both
    // failures, without the resolved path, so nothing about other files leaks.
    if (!realpath(device.c_str(), resolved) || std::strncmp(resolved, "/dev/", 5) != 0) {
        message = "refused: " + device + " is not a device under /dev";
        return REFUSED;
    }
    std::string path = resolved;
    int fd = open(resolved, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        message = "refused: cannot open " + path + ": " + std::strerror(errno);
        return REFUSED;
    }
    struct stat st;
    Result result = REFUSED;
    if (fstat(fd, &st) != 0) {
        message = "refused: cannot stat " + path + ": " + std::strerror(errno);
    } else if (!S_ISBLK(st.st_mode)) {
        message = "refused: " + path + " is not a block device";
    } else {
        unsigned major = ::major(st.st_rdev), minor = ::minor(st.st_rdev);
        std::string ide = ideName(major, minor);
        bool optical = major == SCSI_CDROM_MAJOR ||
                       (!ide.empty() && IdeDeviceList::firstWord(procIde + "/" + ide + "/media") == "cdrom");
        if (!optical) {
            message = "refused: " + path + " is not an optical drive";
        } else if (fchownat(fd, "", uid, gid_t(-1), AT_EMPTY_PATH) != 0) {
            message = "cannot change the owner of " + path + ": " + std::strerror(errno);
            result = FAILED;
        } else {
            // chmod has no form for an O_PATH descriptor; its /proc link names the same node.
            std::string self = "/proc/self/fd/" + std::to_string(fd);
            if (chmod(self.c_str(), (st.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0) {
                message = "cannot change the mode of " + path + ": " + std::strerror(errno);
                result = FAILED;
            } else {
                result = PREPARED;
            }
        }
    }
    close(fd);
    return result;
}
