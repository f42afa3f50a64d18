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

namespace {

// While it lives the effective user is the caller's, so that a path is looked up with
// no more rights than the caller has: what lies behind a folder the caller cannot
// search stays unknown to it. A root caller, or a run without set-user-id, keeps its
// rights as they are.
class CallerRights {
public:
    explicit CallerRights(uid_t caller)
    {
        if (caller != 0 && geteuid() == 0) {
            ok_ = seteuid(caller) == 0;
            dropped_ = ok_;
        }
    }
    ~CallerRights() { restore(); }
    CallerRights(const CallerRights&) = delete;
    CallerRights& operator=(const CallerRights&) = delete;
    bool ok() const { return ok_; }
    // Back to root (a failure shows when the change of owner fails).
    void restore()
    {
        if (dropped_ && seteuid(0) == 0)
            dropped_ = false;
    }

private:
    bool ok_ = true;
    bool dropped_ = false;
};

// The caller's path, looked up with the caller's rights, as an O_PATH descriptor of the
// node under /dev it names (its resolved path in `resolved`); -1 when there is none.
int openUnderDev(const std::string& device, uid_t callerUid, std::string& resolved)
{
    CallerRights rights(callerUid);
    char buffer[PATH_MAX];
    if (!rights.ok() || !realpath(device.c_str(), buffer) || std::strncmp(buffer, "/dev/", 5) != 0)
        return -1;
    resolved = buffer;
    return open(buffer, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

DeviceGate::Result DeviceGate::prepare(const std::string& device, uid_t uid, uid_t callerUid,
    std::string& message, const std::string& procIde)
{
    if (callerUid != 0 && uid != callerUid) {
        message = "refused: uid " + std::to_string(uid) + " is not your own";
        return REFUSED;
    }
    // Every refused path gets this one message, naming only what the caller gave: the
    // reason would tell what exists where.
    const std::string refused = "refused: " + device + " is not an optical drive under /dev";
    std::string path;
    int fd = openUnderDev(device, callerUid, path);
    if (fd < 0) {
        message = refused;
        return REFUSED;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) ||
        !OpticalDrive::isOpticalDrive(st.st_rdev, procIde)) {
        close(fd);
        message = refused;
        return REFUSED;
    }
    // From here on the messages may name the node: the caller reached it itself.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    Result result = PREPARED;
    if (fchownat(fd, "", uid, gid_t(-1), AT_EMPTY_PATH) != 0) {
        message = "cannot change the owner of " + path + ": " + std::strerror(errno);
        result = FAILED;
    } else if (chmod(self.c_str(), (st.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0) {
        // chmod has no form for an O_PATH descriptor; its /proc link names the same node.
        message = "cannot change the mode of " + path + ": " + std::strerror(errno);
        result = FAILED;
    }
    close(fd);
    return result;
}
