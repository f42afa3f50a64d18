// Hands an optical drive's device node to a user.
#include "helpers/rootgate/DeviceGate.h"

#include "helpers/common/OpticalDrive.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        bool optical = OpticalDrive::isOpticalDrive(st.st_rdev, procIde);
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
