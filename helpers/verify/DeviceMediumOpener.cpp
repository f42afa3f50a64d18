// Opens image files and real drives for the verify program.
#include "helpers/verify/DeviceMediumOpener.h"

#include "helpers/common/OpticalDrive.h"
#include "isoread/FileBlockSource.h"
#include "isoread/IsoError.h"
#include "isoread/IsoImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens paths as sector sources, in two stages. In a set-user-id program openDrivesAndDropRights
// has to run first: it opens the optical drives named on the command line, keeps their descriptors
// in opened_ and then gives up the extra rights. A later open looks its path up in that map and
// works on a duplicate, so the stored descriptors stay valid until the destructor closes them.
// Other paths are opened with whatever rights the process has by then.
DeviceMediumOpener::~DeviceMediumOpener()
{
    for (auto& entry : opened_)
        ::close(entry.second);
}

bool DeviceMediumOpener::openDrivesAndDropRights(int argc, char** argv, std::string& message)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (geteuid() == uid && getegid() == gid)
        return true;
    for (int i = 1; i < argc; ++i) {
        std::string resolved;
        // An argument given twice is opened once; a second open would overwrite the first
        // descriptor in the map and leak it.
        if (opened_.count(argv[i]) || !OpticalDrive::isOpticalDrivePath(argv[i], resolved))
            continue;
        int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st;
        // The node checked must be the node opened.
        if (fd >= 0 &&
            (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) ||
                !OpticalDrive::isOpticalDrive(st.st_rdev))) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0)
            opened_[argv[i]] = fd;
    }
    // This must come before the user id changes, because a process without root rights may not set
    // its groups. EPERM is accepted for a process that never had that right.
    if (setgroups(0, nullptr) != 0 && errno != EPERM) {
        message = std::string("cannot drop supplementary groups: ") + std::strerror(errno);
        return false;
    }
    // The group goes first, since the right to change it is lost with the user id. Setting the
    // real, effective and saved ids together leaves no saved id to switch back to.
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
        message = std::string("cannot give up root rights: ") + std::strerror(errno);
        return false;
    }
    // Tries to become root again and expects to fail. A caller who is root already keeps those
    // rights, so the test is skipped for uid 0.
    if (uid != 0 && (setuid(0) == 0 || geteuid() == 0)) {
        message = "root rights could not be given up";
        return false;
    }
    return true;
}

OpenedMedium DeviceMediumOpener::open(const std::string& path, int maxSpeed)
{
    std::unique_ptr<FileBlockSource> file;
    auto preopened = opened_.find(path);
    if (preopened != opened_.end()) {
        // The duplicate lets the same path be opened more than once. dup does not carry over the
        // close-on-exec flag, hence the fcntl below.
        int fd = ::dup(preopened->second);
        if (fd < 0)
            throw new IsoError("cannot open " + path + ": " + std::strerror(errno));
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        file.reset(new FileBlockSource(fd, path));
    } else {
        file.reset(new FileBlockSource(path));
    }
    OpenedMedium medium;
    if (file->isBlockDevice()) {
        // The result is ignored, so a drive that refuses the speed is still read.
        if (maxSpeed > 0)
            ::ioctl(file->fd(), CDROM_SELECT_SPEED, maxSpeed);
        struct cdrom_multisession session = {};
        session.addr_format = CDROM_LBA;
        if (::ioctl(file->fd(), CDROMMULTISESSION, &session) == 0) {
            // Without xa_flag the drive reports no multisession address, and the start stays 0.
            if (session.xa_flag)
                medium.lastSessionStart = uint64_t(session.addr.lba);
            medium.source = std::move(file);
            return medium;
        }
    }
    // An image file, or a block device that is no drive (a loop device, say).
    try {
        medium.lastSessionStart = IsoImage::lastSessionStart(*file);
    } catch (IsoError* e) {
        delete e; // no ISO 9660 volume at all: the compare says so itself
    }
    medium.source = std::move(file);
    return medium;
}
